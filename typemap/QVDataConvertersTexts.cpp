// Converters from the four text types to numbers, Boolean, dates and times.
#include <cfloat>

#include "core/QVFunctionsEncoding.h"
#include "typemap/QVDataConverterReaders.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;

constexpr bool IsWideText(uint16_t S) noexcept {
  return S == fdtWideString || S == fdtExtWideString;
}

// The 8-bit text of a source: read in place, or converted from UTF-16 into Buffer (Heap only
// for a text longer than the buffer). A negative SourceLen measures to the zero unit.
struct TSourceText {
  char Buffer[1024];
  std::string Heap;
};

// The returned view borrows its bytes either from the source slot or from Store, so Store must
// outlive every use of the result. The 8-bit types leave Store untouched.
template <uint16_t S>
std::string_view SourceText(const TConvertInfo& Info, TSourceText& Store) {
  const void* p = Info.Source;
  // For the two Ext types the slot holds a pointer to the text, so one more load is needed. A null
  // pointer gives the empty text, which the parsers below then judge like any other input.
  if constexpr (S == fdtExtString || S == fdtExtWideString) p = LoadPtrAt<const void>(p, 0);
  if (!p) return {};
  if constexpr (!IsWideText(S)) {
    const char* text = static_cast<const char*>(p);
    const size_t len = Info.SourceLen < 0 ? std::strlen(text) : static_cast<size_t>(Info.SourceLen);
    return {text, len};
  } else {
    const char16_t* text = static_cast<const char16_t*>(p);
    uint32_t units = 0;
    if (Info.SourceLen < 0)
      while (text[units] != 0) ++units;
    else
      units = static_cast<uint32_t>(Info.SourceLen);
    // Called without a destination, the encoder only measures; the second call writes. The buffer
    // is chosen between the two, so 1024 bytes still fit on the stack and 1025 go to the heap.
    const uint32_t bytes = UnicodeToUtf8Safe(nullptr, 0, text, units);
    char* dest = Store.Buffer;
    if (bytes > sizeof Store.Buffer) {
      Store.Heap.resize(bytes);
      dest = Store.Heap.data();
    }
    return {dest, UnicodeToUtf8Safe(dest, bytes, text, units)};
  }
}

// Trimmed, its first "," or "." made the decimal point, at most Limit bytes kept in Buffer.
std::string_view DecimalPointText(std::string_view Text, char (&Buffer)[256], size_t Limit) {
  Text = TrimNumberText(Text);
  // Limit keeps the copy below inside the 256-byte Buffer. A cut text is not used as a number:
  // both callers pass 255 and reject any trimmed text of 256 bytes or more.
  if (Text.size() > Limit) Text = Text.substr(0, Limit);
  const size_t mark = Text.find_first_of(",.");
  // Only the first mark counts. "1.5" comes back as a view of the input, "1,5" is copied and
  // becomes "1.5", and "1,234.5" becomes "1.234.5" with the later mark kept.
  if (mark == std::string_view::npos || Text[mark] == '.') return Text;  // nothing to replace
  std::memcpy(Buffer, Text.data(), Text.size());
  for (size_t i = 0; i < Text.size(); ++i)
    if (Buffer[i] == ',' || Buffer[i] == '.') {
      Buffer[i] = '.';
      break;
    }
  return {Buffer, Text.size()};
}

// Reads an exact integer first and falls back to a decimal reading only when that fails, so large
// 64-bit values do not depend on floating precision.
template <uint16_t D>
TConvertStatus TextToInteger(TConvertInfo& Info, std::string_view Raw) noexcept {
  using T = typename TIntegerOf<D>::T;
  using V = std::conditional_t<std::is_same_v<T, uint64_t>, uint64_t, int64_t>;
  const std::string_view text = TrimNumberText(Raw);
  V value = 0;
  TConvertStatus parse = csSuccess;
  bool read;
  if constexpr (std::is_same_v<V, uint64_t>)
    read = ReadUnsignedText(text, value) || ReadUnsignedText(Raw, value);
  else
    read = ReadIntegerText(text, value) || ReadIntegerText(Raw, value);
  if (!read) {
    // In this fallback a reading of 12.7 stores 12 and reports csFractionTruncated.
    long double x;
    constexpr long double cHigh =
        std::is_same_v<V, uint64_t> ? 18446744073709551615.0L : 9223372036854775807.0L;
    constexpr long double cLow = std::is_same_v<V, uint64_t> ? 0.0L : -9223372036854775808.0L;
    if (!ReadDecimalText(text, x) || std::isnan(x)) {
      parse = csInvalidIntegerValue;
    } else if (std::trunc(x) > cHigh || x < cLow) {  // 2^63 - 0.5 truncates into range
      parse = csValueOutOfRange;
    } else {
      const long double t = std::trunc(x);
      value = static_cast<V>(t);
      if (t != x) parse = csFractionTruncated;
    }
  }
  // Without IgnoreConvertErrors even a dropped fraction ends here, with the destination unwritten.
  if (parse != csSuccess && !Info.IgnoreConvertErrors) return parse;
  // V has the width and signedness of a 64-bit T, so no further range check is needed. Narrower
  // types are checked in WriteInteger, which can add a second status.
  if constexpr (sizeof(T) == 8) {
    StoreAt<T>(Info.Dest, 0, static_cast<T>(value));
    return parse;
  } else {
    const TConvertStatus range = WriteInteger<D>(Info, value);
    return MaxByte(parse, range) == parse ? parse : range;
  }
}

template <uint16_t D>
TConvertStatus TextToFloat(TConvertInfo& Info, std::string_view Raw) noexcept {
  long double x = 0;
  if (!ReadShortDecimal(Raw, x)) {
    char buf[256];
    const std::string_view text = DecimalPointText(Raw, buf, 255);
    // The size test looks at Raw because text has already been cut to 255 bytes and would hide the
    // excess.
    if (TrimNumberText(Raw).size() >= 256 || !ReadDecimalText(text, x)) {
      if (Info.IgnoreConvertErrors) WriteFloat<D>(Info, 0.0L);
      return csInvalidNumericValue;
    }
  }
  if constexpr (D == fdtSingle) {
    // The limit is 3.4E38, a little below the largest float, so 3.401E38 is refused as well.
    // Infinities also land here, and under IgnoreConvertErrors the signed limit is stored.
    if (x > 3.4E38L || x < -3.4E38L) {
      if (Info.IgnoreConvertErrors) StoreAt<float>(Info.Dest, 0, x > 0 ? 3.4E38f : -3.4E38f);
      return csValueOutOfRange;
    }
  } else if constexpr (D == fdtFloat) {
    // Only a finite value that turns infinite as a double is an overflow. One slightly above
    // DBL_MAX that rounds back to it is accepted, and an infinity passes through.
    if (std::isfinite(x) && (x > DBL_MAX || x < -DBL_MAX) && std::isinf(static_cast<double>(x))) {
      if (Info.IgnoreConvertErrors) StoreAt<double>(Info.Dest, 0, x > 0 ? DBL_MAX : -DBL_MAX);
      return csValueOutOfRange;
    }
  }
  if constexpr (D == fdtSingle)
    WriteFloat<D>(Info, NearestSingle(x, Raw));
  else if constexpr (D == fdtFloat)
    WriteFloat<D>(Info, NearestDouble(x, Raw));
  else
    WriteFloat<D>(Info, x);
  return csSuccess;
}

template <uint16_t D>
TConvertStatus TextToDecimal(TConvertInfo& Info, std::string_view Raw) noexcept {
  char buf[256];
  const std::string_view text = DecimalPointText(Raw, buf, 255);
  TBcd bcd;
  TConvertStatus parse = csSuccess;
  // A longer text is not read from its cut head (a value read from part of its digits).
  if (TrimNumberText(Raw).size() >= 256 || !ReadBcdText(text, bcd)) {
    // When errors are ignored, the default decimal replaces the unreadable text and still goes
    // through the fitting step below, so the destination gets a value of the requested length and
    // scale.
    if (!Info.IgnoreConvertErrors) return csInvalidNumericValue;
    parse = csInvalidNumericValue;
    bcd = TDataConverters::DefaultFMTBCD;
  }
  TConvertStatus s;
  if constexpr (D == fdtBCD)
    s = TDataConverters::FMTBCDToBCD(bcd, Info.Dest, Info.DestLen, Info.DestScale,
                                     Info.IgnoreConvertErrors);
  else
    s = TDataConverters::FitFMTBCD(Info.Dest, Info.DestLen, Info.DestScale,
                                   Info.IgnoreConvertErrors, bcd);
  return MaxByte(parse, s) == parse ? parse : s;
}

// Dates and times: the parse format is the settings' short date format, a blank and the long
// time format.
template <uint16_t D>
TConvertStatus TextToDateTimeKind(TConvertInfo& Info, std::string_view Text) {
  const TFormatSettings& settings = SettingsOf(Info);
  std::string format;
  format.reserve(settings.ShortDateFormat.size() + settings.LongTimeFormat.size() + 1);
  format += settings.ShortDateFormat;
  format += ' ';
  format += settings.LongTimeFormat;
  // The combined format is passed even for a pure date or time destination; choosing the wanted
  // part is left to the called parser.
  const bool ignore = Info.IgnoreConvertErrors;
  if constexpr (D == fdtDate)
    return TDataConverters::TextToDate(Text, format, Info.Dest, ignore);
  else if constexpr (D == fdtTime)
    return TDataConverters::TextToTime(Text, format, Info.Dest, ignore);
  else if constexpr (D == fdtDateTime)
    return TDataConverters::TextToDateTime(Text, format, Info.Dest, ignore);
  else if constexpr (D == fdtSQLTimeStamp)
    return TDataConverters::TextToSQLTimeStamp(Text, format, Info.Dest, ignore);
  else
    return TDataConverters::TextToSQLTimeStampOffset(Text, format, Info.Dest, ignore);
}

template <uint16_t S>
struct TTextSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    // Declared before raw and kept for the whole call, because raw may point into it.
    TSourceText store;
    // SourceOffset is not applied: the value is parsed from the start of the text.
    const std::string_view raw = SourceText<S>(Info, store);
    // This relies on the enumerators from fdtDate to fdtSQLTimeStampOffset being contiguous. A new
    // kind placed between them would end in the last branch of TextToDateTimeKind, the offset
    // timestamp.
    if constexpr (D >= fdtDate && D <= fdtSQLTimeStampOffset) {
      return TextToDateTimeKind<D>(Info, raw);
    } else if constexpr (IsIntegerKind(D)) {
      return TextToInteger<D>(Info, raw);
    } else if constexpr (D == fdtSingle || D == fdtFloat || D == fdtExtended) {
      return TextToFloat<D>(Info, raw);
    } else if constexpr (D == fdtBCD || D == fdtFMTBCD) {
      return TextToDecimal<D>(Info, raw);
    } else {
      // A destination bound without a branch of its own stops the build here.
      static_assert(D == fdtBoolean);
      bool v;
      if (ReadBooleanText(TrimNumberText(raw), v)) {
        WriteBoolean(Info, v);
        return csSuccess;
      }
      if (Info.IgnoreConvertErrors) WriteBoolean(Info, false);
      return csInvalidBooleanValue;
    }
  }
};

}  // namespace

// clang-format off
#define TVX_TEXT_VALUES(S) \
  TVX_BIND(S, TTextSource<fdt##S>, Int8) \
  TVX_BIND(S, TTextSource<fdt##S>, UInt8) \
  TVX_BIND(S, TTextSource<fdt##S>, Int16) \
  TVX_BIND(S, TTextSource<fdt##S>, UInt16) \
  TVX_BIND(S, TTextSource<fdt##S>, Int32) \
  TVX_BIND(S, TTextSource<fdt##S>, UInt32) \
  TVX_BIND(S, TTextSource<fdt##S>, Int64) \
  TVX_BIND(S, TTextSource<fdt##S>, UInt64) \
  TVX_BIND(S, TTextSource<fdt##S>, Single) \
  TVX_BIND(S, TTextSource<fdt##S>, Float) \
  TVX_BIND(S, TTextSource<fdt##S>, Extended) \
  TVX_BIND(S, TTextSource<fdt##S>, BCD) \
  TVX_BIND(S, TTextSource<fdt##S>, FMTBCD) \
  TVX_BIND(S, TTextSource<fdt##S>, Boolean) \
  TVX_BIND(S, TTextSource<fdt##S>, Date) \
  TVX_BIND(S, TTextSource<fdt##S>, Time) \
  TVX_BIND(S, TTextSource<fdt##S>, DateTime) \
  TVX_BIND(S, TTextSource<fdt##S>, SQLTimeStamp) \
  TVX_BIND(S, TTextSource<fdt##S>, SQLTimeStampOffset)

// Each line binds one source to 19 destinations. A new destination needs both an entry in the
// macro and a branch in To.
TVX_TEXT_VALUES(String)
TVX_TEXT_VALUES(ExtString)
TVX_TEXT_VALUES(WideString)
TVX_TEXT_VALUES(ExtWideString)
// clang-format on

}  // namespace tvx
