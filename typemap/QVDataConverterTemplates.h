// The destination writers that the value converters share: one writer per destination kind,
// called with a small value read from the source. Everything here works on the conversion
// record and stack buffers only (heap, blob and variant destinations take their one block).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "core/FMTBcd.h"
#include "core/QVFunctionsBcd.h"
#include "core/RtlDateTime.h"
#include "core/Variant.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataConvert.h"
#include "memdata/MemDataRaw.h"
#include "memdata/MemDataTypes.h"
#include "typemap/QVDataConverters.h"

namespace tvx::convert {

static_assert(std::numeric_limits<long double>::digits == 64, "Extended is the x87 80-bit type");
inline constexpr size_t cExtendedSize = 10;

// The C++ type of an integer destination.
template <uint16_t D>
struct TIntegerOf;
template <>
struct TIntegerOf<fdtInt8> {
  using T = int8_t;
};
template <>
struct TIntegerOf<fdtUInt8> {
  using T = uint8_t;
};
template <>
struct TIntegerOf<fdtInt16> {
  using T = int16_t;
};
template <>
struct TIntegerOf<fdtUInt16> {
  using T = uint16_t;
};
template <>
struct TIntegerOf<fdtInt32> {
  using T = int32_t;
};
template <>
struct TIntegerOf<fdtUInt32> {
  using T = uint32_t;
};
template <>
struct TIntegerOf<fdtInt64> {
  using T = int64_t;
};
template <>
struct TIntegerOf<fdtUInt64> {
  using T = uint64_t;
};

constexpr bool IsIntegerKind(uint16_t D) noexcept { return D >= fdtInt8 && D <= fdtUInt64; }
constexpr bool IsTextKind(uint16_t D) noexcept { return D >= fdtString && D <= fdtExtWideString; }
constexpr bool IsMemoKind(uint16_t D) noexcept { return D == fdtMemo || D == fdtWideMemo; }
constexpr bool IsBytesKind(uint16_t D) noexcept { return D >= fdtBytes && D <= fdtBlob; }

// The size of a fixed-size destination's in-memory image.
template <uint16_t D>
constexpr size_t ImageSize() noexcept {
  if constexpr (D == fdtInt8 || D == fdtUInt8) return 1;
  if constexpr (D == fdtInt16 || D == fdtUInt16 || D == fdtBoolean) return 2;
  if constexpr (D == fdtInt32 || D == fdtUInt32 || D == fdtSingle || D == fdtDate || D == fdtTime)
    return 4;
  if constexpr (D == fdtExtended) return cExtendedSize;
  if constexpr (D == fdtFMTBCD) return 34;
  if constexpr (D == fdtSQLTimeStamp) return 16;
  if constexpr (D == fdtSQLTimeStampOffset) return 20;
  return 8;  // Int64, UInt64, Float, Currency, BCD, DateTime
}

inline const TFormatSettings& SettingsOf(const TConvertInfo& Info) noexcept {
  return Info.FormatSettings ? *Info.FormatSettings : DefaultFormatSettings();
}

inline long double LoadExtended(const void* Source) noexcept {
  long double x = 0;
  std::memcpy(&x, Source, cExtendedSize);
  return x;
}
inline void StoreExtended(void* Dest, long double Value) noexcept {
  std::memcpy(Dest, &Value, cExtendedSize);
}

// A number text built on the stack; long enough for any number text with its padding.
struct TNumberText {
  static constexpr int32_t cCapacity = 256;
  char Data[cCapacity];
  int32_t Len = 0;
  void Add(char C) noexcept {
    if (Len < cCapacity) Data[Len++] = C;
  }
  void Add(std::string_view S) noexcept {
    for (char c : S) Add(c);
  }
  std::string_view View() const noexcept { return {Data, static_cast<size_t>(Len)}; }
};

// Decimal digits of an integer (a "-" for a negative one).
template <typename T>
void AddIntegerText(TNumberText& Text, T Value) noexcept {
  uint64_t mag;
  if constexpr (std::is_signed_v<T>) {
    if (Value < 0) {
      Text.Add('-');
      mag = 0 - static_cast<uint64_t>(Value);
    } else {
      mag = static_cast<uint64_t>(Value);
    }
  } else {
    mag = Value;
  }
  char digits[20];
  int32_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  while (n > 0) Text.Add(digits[--n]);
}

// ---------------------------------------------------------------------------------------------
// Integer destinations: the value when the range holds it, else csValueOutOfRange and, when
// errors are ignored, the nearer bound.

template <uint16_t D, typename V>
TConvertStatus WriteInteger(TConvertInfo& Info, V Value) noexcept {
  using T = typename TIntegerOf<D>::T;
  if (std::in_range<T>(Value)) {
    StoreAt<T>(Info.Dest, 0, static_cast<T>(Value));
    return csSuccess;
  }
  if (Info.IgnoreConvertErrors)
    StoreAt<T>(
        Info.Dest, 0,
        std::cmp_less(Value, 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
  return csValueOutOfRange;
}

// A value known to lie outside every 64-bit range, on the side of Negative.
template <uint16_t D>
TConvertStatus WriteIntegerBeyond(TConvertInfo& Info, bool Negative) noexcept {
  using T = typename TIntegerOf<D>::T;
  if (Info.IgnoreConvertErrors)
    StoreAt<T>(Info.Dest, 0,
               Negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
  return csValueOutOfRange;
}

// Floating destinations: rounded to the destination's format.
template <uint16_t D, typename V>
void WriteFloat(TConvertInfo& Info, V Value) noexcept {
  if constexpr (D == fdtSingle)
    StoreAt<float>(Info.Dest, 0, static_cast<float>(Value));
  else if constexpr (D == fdtFloat)
    StoreAt<double>(Info.Dest, 0, static_cast<double>(Value));
  else
    StoreExtended(Info.Dest, static_cast<long double>(Value));
}

inline void WriteBoolean(TConvertInfo& Info, bool Value) noexcept {
  StoreAt<int16_t>(Info.Dest, 0, Value ? int16_t(-1) : int16_t(0));
}

// fdtBCD from an integer: ten-thousandths within +-922337203685477, then the places check.
template <typename V>
TConvertStatus WriteBCDFromInteger(TConvertInfo& Info, V Value) noexcept {
  constexpr int64_t cLimit = 922337203685477;
  if (std::cmp_greater(Value, cLimit) || std::cmp_less(Value, -cLimit)) {
    if (Info.IgnoreConvertErrors)
      StoreAt<int64_t>(Info.Dest, 0, (std::cmp_less(Value, 0) ? -cLimit : cLimit) * 10000);
    return csValueOutOfRange;
  }
  return TDataConverters::ApplyDestScale(static_cast<int64_t>(Value) * 10000, Info.Dest,
                                         Info.DestLen, Info.DestScale, Info.IgnoreConvertErrors);
}

// Fraction digits up to the last non-zero one, counting the implied zeros of a record whose
// places exceed its digits (0.05 held as the digit 5 with 2 places has 2).
inline int32_t FractionDigits(const TBcd& Bcd) noexcept {
  const int32_t p = Bcd.Precision > 64 ? 64 : Bcd.Precision, places = BcdPlaces(Bcd);
  if (places == 0) return 0;
  const int32_t first = p - places;  // index of the first fraction digit; below 0: implied zeros
  for (int32_t i = p - 1; i >= 0 && i >= first; --i)
    if (BcdDigit(Bcd, i) != 0) return i - first + 1;
  return 0;
}

// Digits from the first to the last non-zero one (1200 counts 2, 0 counts 0).
inline int32_t SignificantDigits(const TBcd& Bcd) noexcept {
  const int32_t p = Bcd.Precision > 64 ? 64 : Bcd.Precision;
  int32_t first = -1, last = -1;
  for (int32_t i = 0; i < p; ++i)
    if (BcdDigit(Bcd, i) != 0) {
      if (first < 0) first = i;
      last = i;
    }
  return first < 0 ? 0 : last - first + 1;
}

// The TBcd of an integer: its digits, no places, the sign bit for a negative value; 34 zero
// bytes for 0.
template <typename V>
TBcd IntegerBcd(V Value) noexcept {
  TBcd bcd;
  std::memset(&bcd, 0, sizeof bcd);
  TNumberText text;
  AddIntegerText(text, Value);
  int32_t from = 0;
  if (text.Data[0] == '-') {
    bcd.SignSpecialPlaces = BcdSignBit;
    from = 1;
  }
  if (text.Len - from == 1 && text.Data[from] == '0') return TBcd{};
  for (int32_t i = from; i < text.Len; ++i)
    SetBcdDigit(bcd, i - from, static_cast<uint8_t>(text.Data[i] - '0'));
  bcd.Precision = static_cast<uint8_t>(text.Len - from);
  return bcd;
}

// fdtFMTBCD from an integer record (no places, so the places step never applies): within the
// precision as it is; above it csValueOutOfRange and, ignored, the largest value of the
// destination's precision and scale.
TConvertStatus WriteFMTBCDFromInteger(TConvertInfo& Info, const TBcd& Bcd) noexcept;

// ---------------------------------------------------------------------------------------------
// Text destinations. Fit: the number-text fit status decided beforehand (preferred to the
// copy's); Overflow: what a text longer than the room reports in place of csStringTruncated.

TConvertStatus WriteAnsiText(TConvertInfo& Info, uint16_t Kind, std::string_view Text,
                             TConvertStatus Fit, TConvertStatus Overflow);

template <uint16_t D>
TConvertStatus WriteText(TConvertInfo& Info, std::string_view Text, TConvertStatus Fit,
                         TConvertStatus Overflow) {
  return WriteAnsiText(Info, D, Text, Fit, Overflow);
}

// Pads a number text to Scale fraction digits (the separator added when there is none).
void PadNumberText(TNumberText& Text, int32_t Scale, char Sep) noexcept;
// The number-text fit check against DestLen: csValueOverflow when the part before the first
// separator does not fit (or there is none), csFractionTruncated when only fraction digits are
// lost.
TConvertStatus FitNumberText(std::string_view Text, int32_t DestLen, char Sep) noexcept;

// ---------------------------------------------------------------------------------------------
// Byte and blob destinations: the Count raw bytes of a value.

TConvertStatus WriteRawBytes(TConvertInfo& Info, uint16_t Kind, const void* Bytes, int32_t Count);

template <uint16_t D>
TConvertStatus WriteBytes(TConvertInfo& Info, const void* Bytes, int32_t Count) {
  return WriteRawBytes(Info, D, Bytes, Count);
}

// The variant destination: the slot's TVariantObject takes the value.
template <typename V>
TConvertStatus WriteVariant(TConvertInfo& Info, V Value) {
  TVariantObject* object = LoadPtrAt<TVariantObject>(Info.Dest, 0);
  object->Value = Variant(Value);
  return csSuccess;
}

// ---------------------------------------------------------------------------------------------
// The general text of floating values: Digits significant digits (10 for Single, 15 for the
// others), the separator Sep; fixed notation for exponents -5 to Digits - 1, else scientific.

void AddFloatText(TNumberText& Text, float Value, char Sep) noexcept;
void AddFloatText(TNumberText& Text, double Value, char Sep) noexcept;
void AddFloatText(TNumberText& Text, long double Value, char Sep) noexcept;

// Text destinations through the copy routines, which apply SourceOffset and the room.
template <uint16_t D, typename U>
TConvertStatus CopyText(TConvertInfo& Info, std::basic_string_view<U> Text) {
  int32_t len = static_cast<int32_t>(Text.size());
  const bool ignore = Info.IgnoreConvertErrors;
  TConvertStatus s;
  if constexpr (D == fdtString)
    s = TDataConverters::CopyToString(Text.data(), Info.SourceOffset, len, Info.Dest,
                                      Info.DestOffset, Info.DestLen, ignore);
  else if constexpr (D == fdtExtString)
    s = TDataConverters::CopyToExtString(Info.StringHeap, Text.data(), Info.SourceOffset, len,
                                         Info.Dest, Info.DestOffset, Info.DestLen, ignore);
  else if constexpr (D == fdtWideString)
    s = TDataConverters::CopyToWideString(Text.data(), Info.SourceOffset, len, Info.Dest,
                                          Info.DestOffset, Info.DestLen, ignore);
  else
    s = TDataConverters::CopyToExtWideString(Info.StringHeap, Text.data(), Info.SourceOffset, len,
                                             Info.Dest, Info.DestOffset, Info.DestLen, ignore);
  Info.SourceLen = len;
  return s;
}

// The String or WideString procedure of a value destination.
template <bool Wide, uint16_t D>
TConvertProcedure TextProcedure() {
#define TVX_TEXT_PROC(Dest)     \
  if constexpr (D == fdt##Dest) \
    return Wide ? TDataConverters::WideStringTo##Dest : TDataConverters::StringTo##Dest;
  TVX_TEXT_PROC(Int8)
  TVX_TEXT_PROC(UInt8)
  TVX_TEXT_PROC(Int16)
  TVX_TEXT_PROC(UInt16)
  TVX_TEXT_PROC(Int32)
  TVX_TEXT_PROC(UInt32)
  TVX_TEXT_PROC(Int64)
  TVX_TEXT_PROC(UInt64)
  TVX_TEXT_PROC(Single)
  TVX_TEXT_PROC(Float)
  TVX_TEXT_PROC(Extended)
  TVX_TEXT_PROC(BCD)
  TVX_TEXT_PROC(FMTBCD)
  TVX_TEXT_PROC(Boolean)
  TVX_TEXT_PROC(Date)
  TVX_TEXT_PROC(Time)
  TVX_TEXT_PROC(DateTime)
  TVX_TEXT_PROC(SQLTimeStamp)
  TVX_TEXT_PROC(SQLTimeStampOffset)
#undef TVX_TEXT_PROC
  return nullptr;
}

// Binds the procedure S##To##D to the reader R's instantiation for destination D.
// clang-format off
#define TVX_BIND(S, R, D)                                               \
  TConvertStatus TDataConverters::S##To##D(TConvertInfo& ConvertInfo) { \
    return R::To<fdt##D>(ConvertInfo);                                  \
  }
// clang-format on

}  // namespace tvx::convert
