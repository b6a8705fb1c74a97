// Converters from fdtBCD (an int64 of ten-thousandths) and fdtFMTBCD (a TBcd).
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;

// Text of a ten-thousandths count: "-", the whole part, then the separator and up to four
// fraction digits without trailing zeros.
void AddBCDText(TNumberText& Text, int64_t Value, char Sep) noexcept {
  // The magnitude is formed by unsigned subtraction because negating the smallest int64 as a
  // signed value would overflow; unsigned, it comes out as 2^63.
  const uint64_t mag = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  if (Value < 0) Text.Add('-');
  AddIntegerText(Text, mag / 10000);
  uint32_t fraction = static_cast<uint32_t>(mag % 10000);
  if (fraction == 0) return;
  Text.Add(Sep);
  int32_t digits = 4;
  // The early return above guarantees a non-zero fraction, without which this loop would not end.
  // 12500 has the fraction 2500, which shrinks to 25 with digits 2, so the text is "1.25".
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  char d[4];
  // Filling from the right by count keeps the zeros that lead the fraction: 10500 leaves 5 with
  // digits 2, which gives "05" and the text "1.05".
  for (int32_t i = digits - 1; i >= 0; --i) {
    d[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  Text.Add(std::string_view(d, static_cast<size_t>(digits)));
}

// The padded number text into a text or memo destination: the fit status (memos only with a
// positive limit) is preferred to the copy's.
template <uint16_t D>
TConvertStatus WriteDecimalText(TConvertInfo& Info, TNumberText& Text, char Sep) {
  // Padding comes before the fit test, so that the length judged is that of the text really
  // written.
  PadNumberText(Text, Info.SourceScale, Sep);
  const TConvertStatus fit = IsMemoKind(D) && Info.DestLen <= 0
                                 ? csSuccess
                                 : FitNumberText(Text.View(), Info.DestLen, Sep);
  return WriteText<D>(Info, Text.View(), fit, csStringTruncated);
}

// To is compiled once for each destination bound at the end of the namespace. The if constexpr
// chain picks the branch, and the static_assert in the last one stops the build if a destination
// without a branch is bound.
struct TBCDSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const int64_t v = LoadAt<int64_t>(Info.Source, 0);
    // The remainder takes the sign of the count (-15000 gives -5000), so the test is for non-zero
    // and not for positive.
    const bool fraction = v % 10000 != 0;
    if constexpr (IsIntegerKind(D) || D == fdtBoolean) {
      // With errors not ignored this returns before any store, so the destination stays as it was.
      // Otherwise the whole part, cut toward zero (-15000 gives -1), is written and the lost
      // fraction is still reported, ahead of any status from WriteInteger.
      if (fraction && !Info.IgnoreConvertErrors) return csFractionTruncated;
      TConvertStatus r = csSuccess;
      if constexpr (D == fdtBoolean)
        WriteBoolean(Info, v / 10000 != 0);
      else
        r = WriteInteger<D>(Info, v / 10000);
      return fraction ? csFractionTruncated : r;
    } else if constexpr (D == fdtSingle || D == fdtFloat || D == fdtExtended) {
      // The count becomes a double before the division, so counts beyond 2^53 may be rounded even
      // for an Extended destination.
      WriteFloat<D>(Info, static_cast<double>(v) / 10000.0);
      return csSuccess;
    } else if constexpr (D == fdtBCD) {
      return TDataConverters::ApplyDestScale(v, Info.Dest, Info.DestLen, Info.DestScale,
                                             Info.IgnoreConvertErrors);
    } else if constexpr (D == fdtFMTBCD) {
      // Every digit of the count, trailing zeros included, with four places.
      TNumberText digits;
      // A count of 12500 becomes the digits 1, 2, 5, 0, 0 with Precision 5 and 4 places. A count
      // of 5 has Precision 1 and still 4 places, meaning 0.0005, so places may exceed digits. An
      // int64 has at most 19 digits, well within the 64 of a TBcd.
      AddIntegerText(digits, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
      TBcd bcd{};
      for (int32_t i = 0; i < digits.Len; ++i)
        SetBcdDigit(bcd, i, static_cast<uint8_t>(digits.Data[i] - '0'));
      bcd.Precision = static_cast<uint8_t>(digits.Len);
      // The sign bit and the number of places share this one byte.
      bcd.SignSpecialPlaces = static_cast<uint8_t>((v < 0 ? BcdSignBit : 0) | 4);
      return TDataConverters::FitFMTBCD(Info.Dest, Info.DestLen, Info.DestScale,
                                        Info.IgnoreConvertErrors, bcd);
    } else if constexpr (IsTextKind(D) || IsMemoKind(D)) {
      const char sep = SettingsOf(Info).DecimalSeparator;
      TNumberText text;
      AddBCDText(text, v, sep);
      return WriteDecimalText<D>(Info, text, sep);
    } else if constexpr (IsBytesKind(D)) {
      // Byte destinations get the stored int64 itself, not its decimal text.
      return WriteBytes<D>(Info, Info.Source, 8);
    } else {
      static_assert(D == fdtVariant);
      return WriteVariant(Info, static_cast<double>(v) / 10000.0);
    }
  }
};

// A TBcd as read: digit count (at most 64), places, sign.
struct TBcdView {
  TBcd Bcd;
  int32_t Digits, Places, Whole;  // Whole: integer digits held (0 when places >= digits)
  bool Negative;
  explicit TBcdView(const void* Source) noexcept {
    std::memcpy(&Bcd, Source, sizeof Bcd);
    // The clamp keeps the digit loops within the 64 digits a TBcd holds. Bcd.Precision itself is
    // left alone, so ValidDigits can still refuse a larger value.
    Digits = Bcd.Precision > 64 ? 64 : Bcd.Precision;
    Places = BcdPlaces(Bcd);
    Whole = Digits > Places ? Digits - Places : 0;
    Negative = BcdIsNegative(Bcd);
  }
  uint8_t Digit(int32_t I) const noexcept { return BcdDigit(Bcd, I); }
  // Only digits after the whole part are looked at: 2.00 is integral and 1.50 is not. With Whole 0
  // every digit belongs to the fraction.
  bool Integral() const noexcept {
    for (int32_t i = Whole; i < Digits; ++i)
      if (Digit(i) != 0) return false;
    return true;
  }
  // The whole part's magnitude; false when it exceeds 64 bits.
  bool WholeMagnitude(uint64_t& Mag) const noexcept {
    Mag = 0;
    for (int32_t i = 0; i < Whole; ++i) {
      const uint64_t d = Digit(i);
      // The test is rearranged so that it cannot overflow itself. With Mag 1844674407370955161 a
      // next digit 5 passes and gives UINT64_MAX, while a 6 is refused. After a refusal Mag holds
      // only the leading digits and must not be used as the value.
      if (Mag > (UINT64_MAX - d) / 10) return false;
      Mag = Mag * 10 + d;
    }
    return true;
  }
  // Summed from the digits in extended precision: integer digits with powers of ten built up
  // from the units, fraction digits with powers built down by division.
  long double Sum() const noexcept {
    long double sum = 0, power = 1;
    for (int32_t i = Whole - 1; i >= 0; --i) {
      sum += Digit(i) * power;
      power *= 10;
    }
    power = 1;
    const int32_t implied = Places > Digits ? Places - Digits : 0;
    // These are the zeros between the separator and the first stored digit. For the digit 5 with 4
    // places, three divisions happen here and a fourth in the next loop, giving 0.0005.
    for (int32_t k = 0; k < implied; ++k) power /= 10;
    for (int32_t i = Whole; i < Digits; ++i) {
      power /= 10;
      sum += Digit(i) * power;
    }
    return Negative ? -sum : sum;
  }
  // A half-byte above 9 would come out of AddText as a character that is no digit, 10 as ':' for
  // example, so the text branch calls this first.
  bool ValidDigits() const noexcept {
    if (Bcd.Precision > 64) return false;
    for (int32_t i = 0; i < Digits; ++i)
      if (Digit(i) > 9) return false;
    return true;
  }
  // "-" for the sign bit, the integer digits or "0", the separator and exactly Places digits.
  void AddText(TNumberText& Text, char Sep) const noexcept {
    if (Negative) Text.Add('-');
    if (Whole == 0) Text.Add('0');
    for (int32_t i = 0; i < Whole; ++i) Text.Add(static_cast<char>('0' + Digit(i)));
    if (Places == 0) return;
    Text.Add(Sep);
    // Writes the zeros that are implied but not stored: the digit 5 with 4 places gives "0.", then
    // "000", then "5".
    for (int32_t k = Digits; k < Places; ++k) Text.Add('0');
    for (int32_t i = Whole; i < Digits; ++i) Text.Add(static_cast<char>('0' + Digit(i)));
  }
};

struct TFMTBCDSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const TBcdView v(Info.Source);
    if constexpr (IsIntegerKind(D) || D == fdtBoolean) {
      const bool integral = v.Integral();
      if (!integral && !Info.IgnoreConvertErrors) return csFractionTruncated;
      uint64_t mag;
      const bool fits = v.WholeMagnitude(mag);
      TConvertStatus r = csSuccess;
      if constexpr (D == fdtBoolean) {
        // A whole part too large for 64 bits is certainly not zero, so it counts as true without a
        // look at the incomplete mag.
        WriteBoolean(Info, !fits || mag != 0);
      } else if (!fits || (v.Negative && mag > uint64_t(1) << 63)) {
        // No 64-bit integer can carry this value, so only its sign is passed on. A negative
        // magnitude of exactly 2^63 does not come here, since it is the smallest int64.
        r = WriteIntegerBeyond<D>(Info, v.Negative);
      } else if (v.Negative) {
        // Subtracting while still unsigned lets 2^63 become the smallest int64 without signed
        // overflow.
        r = WriteInteger<D>(Info, static_cast<int64_t>(0 - mag));
      } else {
        // Passed as uint64_t, so values from 2^63 up to UINT64_MAX are not mistaken for negative
        // ones.
        r = WriteInteger<D>(Info, mag);
      }
      return integral ? r : csFractionTruncated;
    } else if constexpr (D == fdtSingle) {
      // Up to 1E64 exceeds the Single range: out of range as for the floating sources, not a
      // silent infinity.
      const long double x = v.Sum();
      if (x > 3.4E38L || x < -3.4E38L) {
        if (Info.IgnoreConvertErrors) StoreAt<float>(Info.Dest, 0, x > 0 ? 3.4E38f : -3.4E38f);
        return csValueOutOfRange;
      }
      WriteFloat<D>(Info, x);
      return csSuccess;
    } else if constexpr (D == fdtFloat || D == fdtExtended) {
      WriteFloat<D>(Info, v.Sum());
      return csSuccess;
    } else if constexpr (D == fdtBCD) {
      return TDataConverters::FMTBCDToBCD(v.Bcd, Info.Dest, Info.DestLen, Info.DestScale,
                                          Info.IgnoreConvertErrors);
    } else if constexpr (D == fdtFMTBCD) {
      return TDataConverters::FitFMTBCD(Info.Dest, Info.DestLen, Info.DestScale,
                                        Info.IgnoreConvertErrors, v.Bcd);
    } else if constexpr (IsTextKind(D) || IsMemoKind(D)) {
      // This is reported whether or not errors are ignored, and nothing is written.
      if (!v.ValidDigits()) return csInvalidNumericValue;
      const char sep = SettingsOf(Info).DecimalSeparator;
      TNumberText text;
      v.AddText(text, sep);
      return WriteDecimalText<D>(Info, text, sep);
    } else if constexpr (IsBytesKind(D)) {
      return WriteBytes<D>(Info, Info.Source, static_cast<int32_t>(sizeof(TBcd)));
    } else {
      static_assert(D == fdtVariant);
      return WriteVariant(Info, static_cast<double>(v.Sum()));
    }
  }
};

}  // namespace

// clang-format off
#define TVX_DECIMAL_DESTS(S, R)                                                                   \
  TVX_BIND(S, R, Int8)                                                                            \
  TVX_BIND(S, R, UInt8)                                                                           \
  TVX_BIND(S, R, Int16) TVX_BIND(S, R, UInt16) TVX_BIND(S, R, Int32) TVX_BIND(S, R, UInt32)       \
      TVX_BIND(S, R, Int64) TVX_BIND(S, R, UInt64) TVX_BIND(S, R, Boolean) TVX_BIND(S, R, Single) \
          TVX_BIND(S, R, Float) TVX_BIND(S, R, Extended) TVX_BIND(S, R, FMTBCD)                   \
              TVX_BIND(S, R, String) TVX_BIND(S, R, ExtString) TVX_BIND(S, R, WideString)         \
                  TVX_BIND(S, R, ExtWideString) TVX_BIND(S, R, Memo) TVX_BIND(S, R, WideMemo)     \
                      TVX_BIND(S, R, Bytes) TVX_BIND(S, R, VarBytes) TVX_BIND(S, R, ExtBytes)     \
                          TVX_BIND(S, R, ExtVarBytes) TVX_BIND(S, R, Blob) TVX_BIND(S, R, Variant)
// clang-format on

// clang-format off
TVX_DECIMAL_DESTS(BCD, TBCDSource)
TVX_BIND(BCD, TBCDSource, BCD)
TVX_DECIMAL_DESTS(FMTBCD, TFMTBCDSource)
// clang-format on

TConvertStatus TDataConverters::FMTBCDToBCDValue(TConvertInfo& ConvertInfo) {
  // A named way into the same conversion that the binding table uses for this pair, so both give
  // the same result.
  return TFMTBCDSource::To<fdtBCD>(ConvertInfo);
}

}  // namespace tvx
