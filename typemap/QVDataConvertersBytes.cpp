// Converters from byte values (Bytes, VarBytes, ExtBytes, ExtVarBytes): numbers, dates and
// timestamps as the raw image of the destination, text as the bytes themselves, raw copies,
// byte arrays, blobs, and GUID text in hexadecimal. A VarBytes length word is unsigned.
#include <string>

#include "core/QVTimeStamp.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;
using C = TDataConverters;

constexpr int64_t cDateDelta = 693594;  // 1899-12-30

constexpr bool IsVar(uint16_t S) noexcept { return S == fdtVarBytes || S == fdtExtVarBytes; }

// The bytes of a source and their count L; a heap slot without a block holds none.
template <uint16_t S>
std::basic_string_view<uint8_t> SourceBytes(const TConvertInfo& Info) noexcept {
  const void* p = Info.Source;
  if constexpr (S == fdtExtBytes || S == fdtExtVarBytes) p = LoadPtrAt<const void>(p, 0);
  if (!p) return {};
  const auto* b = static_cast<const uint8_t*>(p);
  if constexpr (IsVar(S)) return {b + 2, LoadAt<uint16_t>(p, 0)};
  return {b, static_cast<size_t>(Info.SourceLen > 0 ? Info.SourceLen : 0)};
}

// The image rule: all R bytes when L is R, else csInvalidBinaryValue and, ignored, the first
// min(L, R) bytes over the destination's first bytes.
TConvertStatus CopyImage(std::basic_string_view<uint8_t> Bytes, void* Dest, size_t R,
                         bool Ignore) noexcept {
  if (Bytes.size() == R) {
    std::memcpy(Dest, Bytes.data(), R);
    return csSuccess;
  }
  if (Ignore && !Bytes.empty()) std::memcpy(Dest, Bytes.data(), std::min(Bytes.size(), R));
  return csInvalidBinaryValue;
}

template <uint16_t S>
struct TBytesSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const auto bytes = SourceBytes<S>(Info);
    const bool ignore = Info.IgnoreConvertErrors;
    const int32_t count = static_cast<int32_t>(bytes.size());
    if constexpr (D == fdtBoolean) {
      uint16_t word = 0;
      const TConvertStatus s = CopyImage(bytes, &word, 2, ignore);
      WriteBoolean(Info, word != 0);
      return s;
    } else if constexpr (D == fdtDate || D == fdtTime) {
      TConvertStatus s = CopyImage(bytes, Info.Dest, 4, ignore);
      if (s != csSuccess && !ignore) return s;
      if (LoadAt<int32_t>(Info.Dest, 0) < 0) {
        s = csInvalidDateTimeValue;
        if (ignore)
          StoreAt<int32_t>(Info.Dest, 0, D == fdtDate ? static_cast<int32_t>(cDateDelta) : 0);
      }
      return s;
    } else if constexpr (D == fdtDateTime) {
      TConvertStatus s = CopyImage(bytes, Info.Dest, 8, ignore);
      if (s != csSuccess && !ignore) return s;
      if (s == csSuccess) {
        // NaN, infinities and 2^31 days or more have no (day, milliseconds) pair.
        const double v = std::trunc(LoadAt<double>(Info.Dest, 0));
        if (!(v >= 0 && v < 2147483648.0 * 86400000.0)) s = csInvalidDateTimeValue;
      }
      if (s != csSuccess && ignore) StoreAt<double>(Info.Dest, 0, cDateDelta * 86400000.0);
      return s;
    } else if constexpr (D == fdtSQLTimeStamp || D == fdtSQLTimeStampOffset) {
      constexpr size_t r = ImageSize<D>();
      if (bytes.size() != r && !ignore) return csInvalidBinaryValue;
      TSQLTimeStampOffset work{};
      std::memcpy(&work, bytes.data(), std::min(bytes.size(), r));
      TConvertStatus check;
      if constexpr (D == fdtSQLTimeStamp) {
        TSQLTimeStamp first;
        std::memcpy(&first, &work, sizeof first);
        check = C::ValidateSQLTimeStamp(first);
        std::memcpy(&work, &first, sizeof first);
      } else {
        check = C::ValidateSQLTimeStampOffset(work);
      }
      if (check == csSuccess || ignore) std::memcpy(Info.Dest, &work, r);
      return bytes.size() != r ? csInvalidBinaryValue : check;
    } else if constexpr (D == fdtString || D == fdtExtString) {
      int32_t len = count;
      if constexpr (!IsVar(S))
        while (len > 0 && bytes[static_cast<size_t>(len - 1)] == 0) --len;
      TConvertStatus s;
      if constexpr (D == fdtString)
        s = C::CopyToString(bytes.data(), Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                            Info.DestLen, ignore);
      else
        s = C::CopyToExtString(Info.StringHeap, bytes.data(), Info.SourceOffset, len, Info.Dest,
                               Info.DestOffset, Info.DestLen, ignore);
      Info.SourceLen = len;
      return s;
    } else if constexpr (D == fdtWideString || D == fdtExtWideString) {
      // Units little-endian; an odd last byte is a unit with a zero high byte.
      int32_t bytesUsed = count;
      if constexpr (!IsVar(S)) {
        if (bytesUsed % 2 == 0 || bytes[static_cast<size_t>(bytesUsed - 1)] == 0) {
          bytesUsed -= bytesUsed % 2;
          while (bytesUsed >= 2 && bytes[static_cast<size_t>(bytesUsed - 1)] == 0 &&
                 bytes[static_cast<size_t>(bytesUsed - 2)] == 0)
            bytesUsed -= 2;
        }
      }
      char16_t buffer[256];
      std::u16string heap;
      int32_t len = (bytesUsed + 1) / 2;
      char16_t* units = buffer;
      if (static_cast<size_t>(len) > std::size(buffer)) {
        heap.resize(static_cast<size_t>(len));
        units = heap.data();
      }
      if (len > 0) {
        units[len - 1] = 0;
        std::memcpy(units, bytes.data(), static_cast<size_t>(bytesUsed));
      }
      TConvertStatus s;
      if constexpr (D == fdtWideString)
        s = C::CopyToWideString(units, Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                                Info.DestLen, ignore);
      else
        s = C::CopyToExtWideString(Info.StringHeap, units, Info.SourceOffset, len, Info.Dest,
                                   Info.DestOffset, Info.DestLen, ignore);
      Info.SourceLen = len;
      return s;
    } else if constexpr (D >= fdtBytes && D <= fdtExtVarBytes) {
      int32_t len = count;
      TConvertStatus s;
      if constexpr (D == fdtBytes)
        s = C::CopyToBytes(bytes.data(), Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                           Info.DestLen, ignore);
      else if constexpr (D == fdtVarBytes)
        s = C::CopyToVarBytes(bytes.data(), Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                              Info.DestLen, ignore);
      else if constexpr (D == fdtExtBytes)
        s = C::CopyToExtBytes(Info.StringHeap, bytes.data(), Info.SourceOffset, len, Info.Dest,
                              Info.DestOffset, Info.DestLen, ignore);
      else
        s = C::CopyToExtVarBytes(Info.StringHeap, bytes.data(), Info.SourceOffset, len, Info.Dest,
                                 Info.DestOffset, Info.DestLen, ignore);
      Info.SourceLen = len;
      return s;
    } else if constexpr (D == fdtVariant) {
      const int32_t from = Info.SourceOffset > 0 ? Info.SourceOffset : 0;
      const int32_t n = count > from ? count - from : 0;
      LoadPtrAt<TVariantObject>(Info.Dest, 0)->Value =
          Variant::FromBytes({bytes.data() + (n > 0 ? from : 0), static_cast<size_t>(n)});
      Info.SourceLen = n;
      return csSuccess;
    } else if constexpr (D == fdtBlob) {
      int32_t len = count;
      const TConvertStatus s = C::WriteBytesToBlob(bytes.data(), Info.SourceOffset, len, Info.Dest,
                                                   Info.DestOffset, Info.DestLen, ignore);
      Info.SourceLen = len;
      return s;
    } else if constexpr (D == fdtGuid) {
      int32_t len = count;
      return C::BytesToGUIDText(bytes.data(), len, Info.Dest, Info.DestLen, ignore);
    } else {
      return CopyImage(bytes, Info.Dest, ImageSize<D>(), ignore);
    }
  }
};

}  // namespace

// clang-format off
#define TVX_BYTES_DESTS(S) \
  TVX_BIND(S, TBytesSource<fdt##S>, Int8) TVX_BIND(S, TBytesSource<fdt##S>, UInt8) \
  TVX_BIND(S, TBytesSource<fdt##S>, Int16) TVX_BIND(S, TBytesSource<fdt##S>, UInt16) \
  TVX_BIND(S, TBytesSource<fdt##S>, Int32) TVX_BIND(S, TBytesSource<fdt##S>, UInt32) \
  TVX_BIND(S, TBytesSource<fdt##S>, Int64) TVX_BIND(S, TBytesSource<fdt##S>, UInt64) \
  TVX_BIND(S, TBytesSource<fdt##S>, Single) TVX_BIND(S, TBytesSource<fdt##S>, Float) \
  TVX_BIND(S, TBytesSource<fdt##S>, Extended) TVX_BIND(S, TBytesSource<fdt##S>, BCD) \
  TVX_BIND(S, TBytesSource<fdt##S>, FMTBCD) TVX_BIND(S, TBytesSource<fdt##S>, Boolean) \
  TVX_BIND(S, TBytesSource<fdt##S>, Date) TVX_BIND(S, TBytesSource<fdt##S>, Time) \
  TVX_BIND(S, TBytesSource<fdt##S>, DateTime) TVX_BIND(S, TBytesSource<fdt##S>, SQLTimeStamp) \
  TVX_BIND(S, TBytesSource<fdt##S>, SQLTimeStampOffset) \
  TVX_BIND(S, TBytesSource<fdt##S>, String) TVX_BIND(S, TBytesSource<fdt##S>, ExtString) \
  TVX_BIND(S, TBytesSource<fdt##S>, WideString) TVX_BIND(S, TBytesSource<fdt##S>, ExtWideString) \
  TVX_BIND(S, TBytesSource<fdt##S>, Bytes) TVX_BIND(S, TBytesSource<fdt##S>, VarBytes) \
  TVX_BIND(S, TBytesSource<fdt##S>, ExtBytes) TVX_BIND(S, TBytesSource<fdt##S>, ExtVarBytes) \
  TVX_BIND(S, TBytesSource<fdt##S>, Variant) TVX_BIND(S, TBytesSource<fdt##S>, Blob) \
  TVX_BIND(S, TBytesSource<fdt##S>, Guid)

TVX_BYTES_DESTS(Bytes)
TVX_BYTES_DESTS(VarBytes)
TVX_BYTES_DESTS(ExtBytes)
TVX_BYTES_DESTS(ExtVarBytes)
// clang-format on

}  // namespace tvx
