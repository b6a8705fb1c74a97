// Converters from Single, Float (and Currency, the same 8-byte double) and Extended.
#include <cfloat>

#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;

template <typename F>
F ReadFloat(const void* Source) noexcept {
  if constexpr (std::is_same_v<F, long double>)
    return LoadExtended(Source);
  else
    return LoadAt<F>(Source, 0);
}

// sizeof(long double) may count padding, so the Extended's size is fixed at its 10 bytes of data.
// Byte destinations use this as the length to copy.
template <typename F>
constexpr int32_t cRawSize = std::is_same_v<F, long double> ? 10 : static_cast<int32_t>(sizeof(F));

// Truncated toward zero; beyond the 64-bit range (infinities included) the working value is 0.
// NaN has no integer: csInvalidIntegerValue, 0 when errors are ignored.
template <uint16_t D, typename F>
TConvertStatus ValueToInteger(TConvertInfo& Info, F Value) noexcept {
  using T = typename TIntegerOf<D>::T;
  // Widening a float or double to long double is exact, so one set of range checks serves all
  // three sources.
  const long double x = Value;
  const bool ignore = Info.IgnoreConvertErrors;
  // NaN has to be caught first: it compares false with every bound, so it would pass the range
  // tests and reach an integer cast with no defined result.
  if (std::isnan(x)) {
    if (ignore) StoreAt<T>(Info.Dest, 0, 0);
    return csInvalidIntegerValue;
  }
  TConvertStatus status = csSuccess;
  if constexpr (std::is_same_v<T, uint64_t>) {
    // UInt64 has its own branch because values from 2^63 up do not fit the int64_t used below. The
    // bound is 2^64 itself, hence >=. The sign is tested before truncation, so -0.5 is out of
    // range here, whereas the other integer types truncate it to 0 and report csFractionTruncated.
    if (x < 0 || x >= 18446744073709551616.0L) {
      if (ignore) StoreAt<T>(Info.Dest, 0, 0);
      return csValueOutOfRange;
    }
    const long double t = std::trunc(x);
    if (t != x) status = csFractionTruncated;
    if (status != csSuccess && !ignore) return status;
    StoreAt<T>(Info.Dest, 0, static_cast<uint64_t>(t));
    return status;
  } else {
    int64_t i = 0;
    // Against the truncated value: 2^63 - 0.5, held exactly by an Extended, truncates into range.
    if (std::trunc(x) > 9223372036854775807.0L || x < -9223372036854775808.0L) {
      // The value stays 0, so with errors ignored 1E30 is written as 0 and not as the nearest
      // limit.
      status = csValueOutOfRange;
    } else {
      const long double t = std::trunc(x);
      i = static_cast<int64_t>(t);
      if (t != x) status = csFractionTruncated;
    }
    // Leaves before any store when errors count. When they are ignored, 2.5 is stored as 2 and
    // still reported as csFractionTruncated.
    if (status != csSuccess && !ignore) return status;
    if constexpr (std::is_same_v<T, int64_t>) {
      StoreAt<T>(Info.Dest, 0, i);
      return status;
    } else {
      // Narrower types still need their own range check, which WriteInteger makes on the truncated
      // value. An earlier status wins: 300.5 into UInt8 reports csFractionTruncated, though 300
      // does not fit either.
      const TConvertStatus r = WriteInteger<D>(Info, i);
      return status != csSuccess ? status : r;
    }
  }
}

// Into Single: beyond the decimal bound 3.4E38 csValueOutOfRange (the bound when ignored).
template <typename F>
TConvertStatus ValueToSingle(TConvertInfo& Info, F Value) noexcept {
  // Cast to F so that the comparison is made in the source's own type. A float of 3.4E38f equals
  // the bound and passes, while FLT_MAX, about 3.4028E38, is refused. Infinities are refused too,
  // but NaN fails both comparisons and is stored as NaN.
  constexpr F cBound = static_cast<F>(3.4E38L);
  if (Value > cBound || Value < -cBound) {
    if (Info.IgnoreConvertErrors) StoreAt<float>(Info.Dest, 0, Value > 0 ? 3.4E38f : -3.4E38f);
    return csValueOutOfRange;
  }
  StoreAt<float>(Info.Dest, 0, static_cast<float>(Value));
  return csSuccess;
}

// An Extended beyond the double range is out of range, not a silent infinity.
TConvertStatus ValueToDouble(TConvertInfo& Info, long double Value) noexcept {
  const double d = static_cast<double>(Value);
  // A finite value that turns infinite has overflowed, as 1E400 does. An infinity or NaN in the
  // source is no overflow and is stored unchanged.
  if (std::isfinite(Value) && std::isinf(d)) {
    if (Info.IgnoreConvertErrors) StoreAt<double>(Info.Dest, 0, Value > 0 ? DBL_MAX : -DBL_MAX);
    return csValueOutOfRange;
  }
  StoreAt<double>(Info.Dest, 0, d);
  return csSuccess;
}

// Into ten-thousandths; Tolerant drops remainders up to 0.000009 (binary noise of a currency).
template <typename F>
TConvertStatus ValueToBCD(TConvertInfo& Info, F Value, bool Tolerant) noexcept {
  // NaN is settled here, so the two converters below never receive it; infinities do reach them.
  if (std::isnan(Value)) {
    if (Info.IgnoreConvertErrors) StoreAt<int64_t>(Info.Dest, 0, 0);
    return csInvalidNumericValue;
  }
  return Tolerant ? TDataConverters::ExtendedToBCDTolerant(Info.Dest, Info.DestLen, Info.DestScale,
                                                           Info.IgnoreConvertErrors, Value)
                  : TDataConverters::ExtendedToBCDExact(Info.Dest, Info.DestLen, Info.DestScale,
                                                        Info.IgnoreConvertErrors, Value);
}

// Through the general text with the default separator; a text that is no TBcd (infinities,
// NaN, 1E64 and above, digits beyond the 64th place) is csValueOutOfRange.
template <typename F>
TConvertStatus ValueToFMTBCD(TConvertInfo& Info, F Value) noexcept {
  // The same settings write the text and parse it back. If the two separators differed, values
  // with a fraction would not parse.
  const TFormatSettings& defaults = DefaultFormatSettings();
  TNumberText text;
  AddFloatText(text, Value, defaults.DecimalSeparator);
  TBcd bcd;
  TConvertStatus status = csSuccess;
  if (!std::isfinite(Value) || !TryStrToBcd(text.View(), bcd, defaults)) {
    if (!Info.IgnoreConvertErrors) return csValueOutOfRange;
    status = csValueOutOfRange;
    bcd = TDataConverters::DefaultFMTBCD;
  }
  // The fit also runs for the substitute value, so the destination is filled when errors are
  // ignored. The earlier csValueOutOfRange is then returned in place of the fit's own status.
  const TConvertStatus s = TDataConverters::FitFMTBCD(Info.Dest, Info.DestLen, Info.DestScale,
                                                      Info.IgnoreConvertErrors, bcd);
  return status != csSuccess ? status : s;
}

// F fixes how the source is read and To picks the branch for the destination. The bindings below
// leave out each type to itself, and give each source the other two floating types separately from
// the shared list.
template <typename F>
struct TFloatSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const F x = ReadFloat<F>(Info.Source);
    if constexpr (IsIntegerKind(D)) {
      return ValueToInteger<D>(Info, x);
    } else if constexpr (D == fdtSingle) {
      return ValueToSingle(Info, x);
    } else if constexpr (D == fdtFloat && std::is_same_v<F, long double>) {
      // Only an Extended can exceed the double range, so only it needs the checked path; the
      // remaining pairs widen and cannot overflow.
      return ValueToDouble(Info, x);
    } else if constexpr (D == fdtFloat || D == fdtExtended) {
      WriteFloat<D>(Info, x);
      return csSuccess;
    } else if constexpr (D == fdtBoolean) {
      // NaN differs from 0 and so counts as true; negative zero equals 0 and counts as false.
      WriteBoolean(Info, x != 0);
      return csSuccess;
    } else if constexpr (D == fdtBCD) {
      return ValueToBCD(Info, x, false);
    } else if constexpr (D == fdtFMTBCD) {
      return ValueToFMTBCD(Info, x);
    } else if constexpr (IsTextKind(D) || IsMemoKind(D)) {
      const char sep = SettingsOf(Info).DecimalSeparator;
      TNumberText text;
      AddFloatText(text, x, sep);
      // A memo without a positive limit has no length to fit, so the test is skipped. Unlike the
      // decimal sources, the text is not padded to a scale first.
      const TConvertStatus fit = IsMemoKind(D) && Info.DestLen <= 0
                                     ? csSuccess
                                     : FitNumberText(text.View(), Info.DestLen, sep);
      return WriteText<D>(Info, text.View(), fit, csStringTruncated);
    } else if constexpr (IsBytesKind(D)) {
      // The bytes are copied from the source as stored and not from x, so no conversion touches
      // them.
      return WriteBytes<D>(Info, Info.Source, cRawSize<F>);
    } else {
      static_assert(D == fdtVariant);
      return WriteVariant(Info, static_cast<double>(x));
    }
  }
};

}  // namespace

// Destinations every floating source has.
// clang-format off
#define TVX_FLOAT_DESTS(S, R)                                                                   \
  TVX_BIND(S, R, Int8)                                                                          \
  TVX_BIND(S, R, UInt8)                                                                         \
  TVX_BIND(S, R, Int16) TVX_BIND(S, R, UInt16) TVX_BIND(S, R, Int32) TVX_BIND(S, R, UInt32)     \
      TVX_BIND(S, R, Int64) TVX_BIND(S, R, UInt64) TVX_BIND(S, R, Boolean) TVX_BIND(S, R, BCD)  \
          TVX_BIND(S, R, FMTBCD) TVX_BIND(S, R, String) TVX_BIND(S, R, ExtString)               \
              TVX_BIND(S, R, WideString) TVX_BIND(S, R, ExtWideString) TVX_BIND(S, R, Memo)     \
                  TVX_BIND(S, R, WideMemo) TVX_BIND(S, R, Bytes) TVX_BIND(S, R, VarBytes)       \
                      TVX_BIND(S, R, ExtBytes) TVX_BIND(S, R, ExtVarBytes) TVX_BIND(S, R, Blob) \
                          TVX_BIND(S, R, Variant)
// clang-format on

// clang-format off
TVX_FLOAT_DESTS(Single, TFloatSource<float>)
TVX_BIND(Single, TFloatSource<float>, Float) TVX_BIND(Single, TFloatSource<float>, Extended)
TVX_FLOAT_DESTS(Float, TFloatSource<double>)
TVX_BIND(Float, TFloatSource<double>, Single) TVX_BIND(Float, TFloatSource<double>, Extended)
TVX_FLOAT_DESTS(Extended, TFloatSource<long double>)
TVX_BIND(Extended, TFloatSource<long double>, Single)
TVX_BIND(Extended, TFloatSource<long double>, Float)
    // clang-format on

    TConvertStatus TDataConverters::CurrencyToBCD(TConvertInfo& ConvertInfo) {
  // Reads the same 8-byte double as the Float source, but this is the one caller that asks for the
  // tolerant conversion; the bound Float to BCD converter uses the exact one.
  return ValueToBCD(ConvertInfo, LoadAt<double>(ConvertInfo.Source, 0), true);
}

}  // namespace tvx
