// What the ODBC converter families share: reading text and binary sources, writing text and
// binary destinations, and adding a pair of entries (both directions) to a manager.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/QVFunctionsEncoding.h"
#include "memdata/MemDataRaw.h"
#include "odbc/ODBCDataTypeMap.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx::odbcconv {

constexpr bool IsTextCode(uint16_t C) noexcept { return C >= fdtString && C <= fdtExtWideString; }
constexpr bool IsBinaryCode(uint16_t C) noexcept { return C >= fdtBytes && C <= fdtExtVarBytes; }
constexpr bool IsNumericCode(uint16_t C) noexcept {
  return C == fdtODBCNumeric || C == fdtODBCDecimal;
}
constexpr bool IsIntervalCode(uint16_t C) noexcept {
  return C >= fdtODBCIntervalYear && C <= fdtODBCIntervalMinuteToSecond;
}

// The 8-bit text of a source of code 1 to 4 (UTF-16 turned into UTF-8): in place, or in the
// buffer; only a text beyond the buffer takes the heap.
struct TTextBuffer {
  char Data[512];
  std::string Heap;
};

template <uint16_t S>
std::string_view SourceText(const TConvertInfo& Info, TTextBuffer& Store) {
  const void* p = Info.Source;
  if constexpr (S == fdtExtString || S == fdtExtWideString) p = LoadPtrAt<const void>(p, 0);
  if (!p) return {};
  if constexpr (S == fdtString || S == fdtExtString || S == fdtGuid) {
    const char* text = static_cast<const char*>(p);
    return {text, Info.SourceLen < 0 ? std::strlen(text) : static_cast<size_t>(Info.SourceLen)};
  } else {
    const char16_t* text = static_cast<const char16_t*>(p);
    uint32_t units = 0;
    if (Info.SourceLen < 0)
      while (text[units] != 0) ++units;
    else
      units = static_cast<uint32_t>(Info.SourceLen);
    const uint32_t bytes = UnicodeToUtf8Safe(nullptr, 0, text, units);
    char* dest = Store.Data;
    if (bytes > sizeof Store.Data) {
      Store.Heap.resize(bytes);
      dest = Store.Heap.data();
    }
    return {dest, UnicodeToUtf8Safe(dest, bytes, text, units)};
  }
}

// A text into a destination of code 1 to 4; csStringTruncated when cut.
inline TConvertStatus WriteTextTo(TConvertInfo& Info, uint16_t D, std::string_view Text) {
  return convert::WriteAnsiText(Info, D, Text, csSuccess, csStringTruncated);
}

// The bytes of a binary source: 27 and 29 by the source length, 28 and 30 by their length word
// (29 and 30 through the heap slot).
template <uint16_t S>
std::basic_string_view<uint8_t> SourceBytes(const TConvertInfo& Info) noexcept {
  const void* p = Info.Source;
  if constexpr (S == fdtExtBytes || S == fdtExtVarBytes) p = LoadPtrAt<const void>(p, 0);
  if (!p) return {};
  const auto* b = static_cast<const uint8_t*>(p);
  if constexpr (S == fdtVarBytes || S == fdtExtVarBytes) return {b + 2, LoadAt<uint16_t>(p, 0)};
  return {b, static_cast<size_t>(Info.SourceLen > 0 ? Info.SourceLen : 0)};
}

// A structure image of Size bytes from a binary source: exactly Size bytes, else
// csInvalidBinaryValue and, with the flag on, the first bytes that are there.
template <uint16_t S>
TConvertStatus ReadImage(TConvertInfo& Info, void* Dest, size_t Size) noexcept {
  const auto bytes = SourceBytes<S>(Info);
  if (bytes.size() == Size) {
    std::memcpy(Dest, bytes.data(), Size);
    return csSuccess;
  }
  if (Info.IgnoreConvertErrors && !bytes.empty())
    std::memcpy(Dest, bytes.data(), std::min(bytes.size(), Size));
  return csInvalidBinaryValue;
}

// A structure image into a binary destination (27 to 30).
inline TConvertStatus WriteImage(TConvertInfo& Info, uint16_t D, const void* Image, int32_t Size) {
  return convert::WriteRawBytes(Info, D, Image, Size);
}

inline TConvertStatus Worst(TConvertStatus A, TConvertStatus B) noexcept { return A > B ? A : B; }

inline void AddPair(TConverterManager& M, uint16_t A, uint16_t B, TConvertProcedure AB,
                    TConvertProcedure BA, TCalcSizeFunc Size = nullptr) {
  M.AddOnDemandConverter(A, B, AB, BA, Size, Size);
  M.AddOnDemandConverter(B, A, BA, AB, Size, Size);
}

// The pairs (A, B) for each B of a family F with F::Out<A, B> and F::In<B, A>; BCD and FMTBCD
// carry the zero size converters.
template <class F, uint16_t A, uint16_t... Bs>
void AddPairs(TConverterManager& M) {
  (AddPair(M, A, Bs, &F::template Out<A, Bs>, &F::template In<Bs, A>,
           (Bs == fdtBCD || Bs == fdtFMTBCD) ? &TSizeConverters::ZeroSize : nullptr),
   ...);
}

// The families' registrations, in the order of the table.
void RegisterIntervalConverters(TConverterManager& M);
void RegisterNumericConverters(TConverterManager& M);
void RegisterBitConverters(TConverterManager& M);
void RegisterDateTimeConverters(TConverterManager& M);
void RegisterGuidBinaryConverters(TConverterManager& M);
void RegisterGuidTextConverters(TConverterManager& M);

}  // namespace tvx::odbcconv
