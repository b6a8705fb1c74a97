// Decimal text and BCD: number text with a length or precision check, the ten-thousandths
// count of fdtBCD and the TBcd of fdtFMTBCD.
#include <cmath>
#include <cstring>

#include "core/QVFunctionsBcd.h"
#include "core/RtlNumberText.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataRaw.h"
#include "typemap/QVDataConverterHelpers.h"
#include "typemap/QVDataConverterReaders.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

// A zero value. It is stored when text cannot be parsed and errors are ignored, or when the
// allowed precision is 0, and LargestBcd fills its result over a copy of it.
const TBcd TDataConverterHelpers::DefaultFMTBCD = {8, 2, {}};

namespace {

// Used by the methods that take no Settings parameter. Text they write and text they parse must go
// through the same settings, or the decimal separator would not match.
const TFormatSettings& Defaults() noexcept { return DefaultFormatSettings(); }

int64_t LoadInt64(const void* Source) noexcept { return LoadAt<int64_t>(Source, 0); }

// 1-based position of the first C in Text, 0 when absent.
int32_t PosOf(std::string_view Text, char C) noexcept {
  // Because the result is 1-based, p - 1 is the number of characters before C and size - p the
  // number after it. The length checks below depend on both.
  const size_t p = Text.find(C);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t Length(std::string_view Text) noexcept { return static_cast<int32_t>(Text.size()); }

// Reads a 10-byte Extended. Only ten bytes are taken from Source, which need not be as long as a
// long double; starting from 0 keeps the remaining bytes of x defined.
long double LoadExtended(const void* Source) noexcept {
  long double x = 0;
  std::memcpy(&x, Source, 10);
  return x;
}

template <typename T>
void IntegerText(std::string& Text, const void* Source) {
  Text = std::to_string(LoadAt<T>(Source, 0));
}

// Steps 1 to 4 of the Extended-to-BCD conversions; Tolerance is the largest remainder below a
// ten-thousandth that is dropped silently.
TConvertStatus ExtendedToBCD(void* Dest, int32_t DestLen, int32_t DestScale, bool IgnoreErrors,
                             long double X, int64_t Tolerance) noexcept {
  // The largest whole number whose ten-thousandths count, together with a full fraction, still
  // fits in an int64_t: 922337203685477 * 10000 is just below INT64_MAX.
  constexpr long double cBound = 922337203685477.0L;
  TConvertStatus status = csSuccess;
  // Written as a negated range test because a comparison with NaN is false, so NaN lands here and
  // never reaches the integer casts below.
  if (!(X >= -cBound && X <= cBound)) {  // NaN included
    status = csValueOutOfRange;
    if (!IgnoreErrors) return status;
    // With errors ignored, NaN becomes 0 and anything else is clamped to the bound on its own
    // side. The status still reports the range error.
    X = std::isnan(X) ? 0.0L : (X < 0 ? -cBound : cBound);
  }
  // The whole part is split off first so that scaling by 100000000 touches only the fraction and
  // cannot overflow. For 1.23456, whole is 1 and q is 23456000, counted in hundred-millionths.
  const long double whole = std::trunc(X);
  const int64_t q = static_cast<int64_t>(std::nearbyint((X - whole) * 100000000.0L));
  // The last four of the eight decimals, which the destination cannot hold: 6000 for 1.23456. It
  // carries the sign of X, hence the test on both sides of zero.
  const int64_t rest = q % 10000;
  if ((Tolerance == 0 ? rest != 0 : (rest > Tolerance || rest < -Tolerance))) {
    status = status == csSuccess ? csFractionTruncated : status;
    if (!IgnoreErrors) return status;
  }
  // For 1.23456 this is 1 * 10000 + 2345 = 12345. A fraction that rounds up to 100000000 gives
  // 10000 here and so carries into the whole part by itself.
  const int64_t v = static_cast<int64_t>(whole) * 10000 + q / 10000;
  const TConvertStatus s =
      TDataConverterHelpers::ApplyDestScale(v, Dest, DestLen, DestScale, IgnoreErrors);
  // The earlier error wins over one from the scale check. Where a check above returned early, Dest
  // has not been written.
  return status != csSuccess ? status : s;
}

// The nearest value of Precision digits and Scale places, with the sign of Negative.
TBcd LargestBcd(int32_t Precision, int32_t Scale, bool Negative) {
  // Builds the value as text: precision 5 and scale 2 give 999.99, precision 2 and scale 2 give
  // 0.99. The integer part is a single 0 when the scale uses up all the digits.
  std::string text = Negative ? "-" : "";
  if (Precision - Scale <= 0)
    text += '0';
  else
    text.append(static_cast<size_t>(Precision - Scale), '9');
  if (Scale > 0) {
    // Has to be the separator of the settings passed to TryStrToBcd below, or the text would not
    // parse.
    text += Defaults().DecimalSeparator;
    text.append(static_cast<size_t>(Scale), '9');
  }
  TBcd bcd = TDataConverterHelpers::DefaultFMTBCD;
  TryStrToBcd(text, bcd, Defaults());
  return bcd;
}

// The text of a TBcd; false for invalid digits.
bool TryBcdText(const TBcd& Bcd, std::string& Text, const TFormatSettings& Settings) {
  // Turns the exception of BcdToStr into a result, so that the converters can answer with a
  // status. Text is left empty on failure, not half written.
  try {
    Text = BcdToStr(Bcd, Settings);
    return true;
  } catch (const Exception&) {
    Text.clear();
    return false;
  }
}

}  // namespace

void TDataConverterHelpers::BCDToText(std::string& Text, int64_t Value,
                                      const TFormatSettings& Settings) {
  // Value counts ten-thousandths: 15000 becomes 1.5 and 20000 becomes 2, with no separator when
  // there is no fraction.
  const int64_t r = Value % 10000;
  if (r == 0) {
    Text = std::to_string(Value / 10000);
    return;
  }
  // The magnitude is taken in unsigned arithmetic because INT64_MIN has no positive int64_t
  // counterpart. The sign is added separately, since -5 / 10000 is 0 and would lose it; the result
  // is -0.0005.
  const uint64_t mag = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  // Adding 10000 keeps the leading zeros: a remainder of 5 becomes 10005 and then 0005. The loop
  // that strips trailing zeros must stop at a digit, because a zero remainder has already returned
  // above.
  std::string fraction = std::to_string(10000 + (r < 0 ? -r : r)).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  Text = Value < 0 ? "-" : "";
  Text += std::to_string(mag / 10000);
  Text += Settings.DecimalSeparator;
  Text += fraction;
}

TConvertStatus TDataConverterHelpers::BCDToTextWithScale(const void* Source, int32_t Scale,
                                                         std::string& Text, int32_t Len,
                                                         const TFormatSettings& Settings) {
  BCDToText(Text, LoadInt64(Source), Settings);
  return PadFractionAndCheck(Text, Scale, Len, Settings);
}

TConvertStatus TDataConverterHelpers::CurrencyToText(const void* Source, std::string& Text,
                                                     int32_t Len, int32_t Scale) {
  // Unlike BCDToTextWithScale, this adds no zeros, and Len is passed on as a number of digits, not
  // as a length in characters.
  BCDToText(Text, LoadInt64(Source), Defaults());
  return CheckNumericTextFits(Text, Len, Scale, Defaults());
}

TConvertStatus TDataConverterHelpers::CheckTextFitsLength(
    std::string_view Text, int32_t Len, const TFormatSettings& Settings) noexcept {
  // Sign and separator count as characters. The method only reports; Text is not shortened.
  if (Length(Text) <= Len) return csSuccess;
  const int32_t p = PosOf(Text, Settings.DecimalSeparator);
  // The fit fails for good only if the integer part is too long. For 123.456, a Len of 5 loses
  // decimals only, while a Len of 2 is an overflow because three characters precede the separator.
  return (p == 0 || p - 1 > Len) ? csValueOverflow : csFractionTruncated;
}

TConvertStatus TDataConverterHelpers::CheckNumericTextFits(
    std::string_view Text, int32_t Precision, int32_t Scale,
    const TFormatSettings& Settings) noexcept {
  const int32_t l = Length(Text);
  // Text no longer than Precision passes at once, with sign and separator counted and without a
  // look at Scale.
  if (Precision >= l) return csSuccess;
  // k counts the leading characters that use up no precision: a minus sign and one leading zero.
  // For -0.5 it is 2, so .5 is what gets measured.
  int32_t k = (!Text.empty() && Text[0] == '-') ? 1 : 0;
  if (static_cast<size_t>(k) < Text.size() && Text[static_cast<size_t>(k)] == '0') ++k;
  if (Precision >= l - k) return csSuccess;
  const int32_t p = PosOf(Text, Settings.DecimalSeparator);
  if (p == 0) return csValueOverflow;
  // (p - k) - 1 is the number of integer digits and Precision - Scale the room for them. 1234.5
  // with precision 5 and scale 2 has four digits for three places and overflows.
  if (Precision - Scale < (p - k) - 1) return csValueOverflow;
  // The difference is the number of digits after the separator. 12.3456 with precision 5 and scale
  // 2 has room for its integer part but four decimals for two places, so only the fraction is too
  // long.
  if ((l - k) - (p - k) > Scale) return csFractionTruncated;
  return csSuccess;
}

TConvertStatus TDataConverterHelpers::PadFractionAndCheck(std::string& Text, int32_t Scale,
                                                          int32_t Len,
                                                          const TFormatSettings& Settings) {
  // Scale is a minimum here: 12 with scale 2 becomes 12.00 and 1.5 with scale 4 becomes 1.5000,
  // while a longer fraction stays as it is. A scale of 0 or less adds nothing.
  if (Scale > 0) {
    const int32_t p = PosOf(Text, Settings.DecimalSeparator);
    if (p == 0) {
      Text += Settings.DecimalSeparator;
      Text.append(static_cast<size_t>(Scale), '0');
    } else if (Length(Text) - p < Scale) {
      Text.append(static_cast<size_t>(Scale - (Length(Text) - p)), '0');
    }
  }
  // Checked after padding, so the added zeros count towards Len: 1.5 padded to 1.5000 no longer
  // fits in 4 characters and gives csFractionTruncated.
  return CheckTextFitsLength(Text, Len, Settings);
}

// The integer forms from here to UInt64ToText take no length and return no status, so a caller
// with a limited destination must check the size of Text itself.
void TDataConverterHelpers::Int8ToText(std::string& Text, const void* Source) {
  Text = std::to_string(static_cast<int32_t>(LoadAt<int8_t>(Source, 0)));
}
void TDataConverterHelpers::UInt8ToText(std::string& Text, const void* Source) {
  Text = std::to_string(static_cast<uint32_t>(LoadAt<uint8_t>(Source, 0)));
}
void TDataConverterHelpers::Int16ToText(std::string& Text, const void* Source) {
  IntegerText<int16_t>(Text, Source);
}
void TDataConverterHelpers::UInt16ToText(std::string& Text, const void* Source) {
  IntegerText<uint16_t>(Text, Source);
}
void TDataConverterHelpers::Int32ToText(std::string& Text, const void* Source) {
  IntegerText<int32_t>(Text, Source);
}
void TDataConverterHelpers::UInt32ToText(std::string& Text, const void* Source) {
  IntegerText<uint32_t>(Text, Source);
}
void TDataConverterHelpers::Int64ToText(std::string& Text, const void* Source) {
  IntegerText<int64_t>(Text, Source);
}
void TDataConverterHelpers::UInt64ToText(std::string& Text, const void* Source) {
  IntegerText<uint64_t>(Text, Source);
}

// The three forms with Settings measure characters and use the caller's separator. The NumericText
// forms after them use the default separator and treat Len as a precision.
TConvertStatus TDataConverterHelpers::SingleToText(const void* Source, std::string& Text,
                                                   int32_t Len, const TFormatSettings& Settings) {
  Text = FloatToGeneralText(LoadAt<float>(Source, 0), Settings.DecimalSeparator);
  return CheckTextFitsLength(Text, Len, Settings);
}
TConvertStatus TDataConverterHelpers::DoubleToText(const void* Source, std::string& Text,
                                                   int32_t Len, const TFormatSettings& Settings) {
  Text = FloatToGeneralText(LoadAt<double>(Source, 0), Settings.DecimalSeparator);
  return CheckTextFitsLength(Text, Len, Settings);
}
TConvertStatus TDataConverterHelpers::ExtendedToText(const void* Source, std::string& Text,
                                                     int32_t Len, const TFormatSettings& Settings) {
  Text = FloatToGeneralText(LoadExtended(Source), Settings.DecimalSeparator);
  return CheckTextFitsLength(Text, Len, Settings);
}
TConvertStatus TDataConverterHelpers::SingleToNumericText(const void* Source, std::string& Text,
                                                          int32_t Len, int32_t Scale) {
  Text = FloatToGeneralText(LoadAt<float>(Source, 0), Defaults().DecimalSeparator);
  return CheckNumericTextFits(Text, Len, Scale, Defaults());
}
TConvertStatus TDataConverterHelpers::DoubleToNumericText(const void* Source, std::string& Text,
                                                          int32_t Len, int32_t Scale) {
  Text = FloatToGeneralText(LoadAt<double>(Source, 0), Defaults().DecimalSeparator);
  return CheckNumericTextFits(Text, Len, Scale, Defaults());
}
TConvertStatus TDataConverterHelpers::ExtendedToNumericText(const void* Source, std::string& Text,
                                                            int32_t Len, int32_t Scale) {
  Text = FloatToGeneralText(LoadExtended(Source), Defaults().DecimalSeparator);
  return CheckNumericTextFits(Text, Len, Scale, Defaults());
}

TConvertStatus TDataConverterHelpers::FMTBCDToTextWithScale(const void* Source, int32_t Scale,
                                                            std::string& Text, int32_t Len,
                                                            const TFormatSettings& Settings) {
  TBcd bcd;
  // Copied bytewise into a local, so Source need not be aligned for a TBcd.
  std::memcpy(&bcd, Source, sizeof bcd);
  // Invalid digits end the conversion here, with Text empty and no padding applied.
  if (!TryBcdText(bcd, Text, Settings)) return csInvalidNumericValue;
  return PadFractionAndCheck(Text, Scale, Len, Settings);
}

TConvertStatus TDataConverterHelpers::FMTBCDToNumericText(const void* Source, std::string& Text,
                                                          int32_t Len, int32_t Scale) {
  TBcd bcd;
  std::memcpy(&bcd, Source, sizeof bcd);
  if (!TryBcdText(bcd, Text, Defaults())) return csInvalidNumericValue;
  return CheckNumericTextFits(Text, Len, Scale, Defaults());
}

void TDataConverterHelpers::BooleanToText(std::string& Text, const void* Source) {
  // Reads two bytes and takes any nonzero value as true, so both 1 and -1 give 1.
  Text = LoadAt<int16_t>(Source, 0) != 0 ? "1" : "0";
}

TConvertStatus TDataConverterHelpers::TruncBCDToInt64(const void* Source, void* Dest) noexcept {
  const int64_t v = LoadInt64(Source);
  // Division rounds towards zero: -12345 is stored as -1. The integer is stored even when
  // csFractionTruncated is returned, so that status means a usable but shortened result.
  StoreAt<int64_t>(Dest, 0, v / 10000);
  return v % 10000 != 0 ? csFractionTruncated : csSuccess;
}

TConvertStatus TDataConverterHelpers::TruncBCDToUInt64(const void* Source, void* Dest) noexcept {
  // A negative count has no unsigned value: read as unsigned bits it became a huge number.
  if (LoadInt64(Source) < 0) {
    StoreAt<uint64_t>(Dest, 0, 0);
    return csValueOutOfRange;
  }
  // The count is known not to be negative here, so the unsigned read gives the same number.
  const uint64_t v = LoadAt<uint64_t>(Source, 0);
  StoreAt<uint64_t>(Dest, 0, v / 10000);
  return v % 10000 != 0 ? csFractionTruncated : csSuccess;
}

TConvertStatus TDataConverterHelpers::ExtendedToBCDExact(void* Dest, int32_t DestLen,
                                                         int32_t DestScale, bool IgnoreErrors,
                                                         long double Value) noexcept {
  // With tolerance 0, any remainder left after rounding to eight decimals counts as a lost
  // fraction.
  return ExtendedToBCD(Dest, DestLen, DestScale, IgnoreErrors, Value, 0);
}

TConvertStatus TDataConverterHelpers::ExtendedToBCDTolerant(void* Dest, int32_t DestLen,
                                                            int32_t DestScale, bool IgnoreErrors,
                                                            long double Value) noexcept {
  // The tolerance is in hundred-millionths, so up to 0.000009 is dropped without notice.
  // 1.23450005 leaves a remainder of 5 and succeeds here, while ExtendedToBCDExact reports it.
  return ExtendedToBCD(Dest, DestLen, DestScale, IgnoreErrors, Value, 900);
}

namespace {

template <typename T>
TConvertStatus ApplyScale(T Value, void* Dest, int32_t DestLen, int32_t DestScale,
                          bool IgnoreErrors) noexcept {
  // Length and scale both 0 mean no restriction. From scale 4 on there is nothing to check, as the
  // count holds four decimals, and the upper limit also keeps the index within the divisors used.
  // DestLen serves only in this test; it does not limit the size of the value.
  if ((DestLen > 0 || DestScale > 0) && DestScale >= 0 && DestScale <= 3) {
    const T d =
        static_cast<T>(TDataConverterHelpers::ScaleDivisors[static_cast<size_t>(DestScale)]);
    if (Value % d != 0) {
      // Cuts to a multiple of the divisor, towards zero: with a divisor of 100, 12345 is stored as
      // 12300. If errors are not ignored, Dest stays unwritten.
      if (IgnoreErrors) StoreAt<T>(Dest, 0, Value / d * d);
      return csInvalidValueScale;
    }
  }
  StoreAt<T>(Dest, 0, Value);
  return csSuccess;
}

}  // namespace

TConvertStatus TDataConverterHelpers::ApplyDestScale(int64_t Value, void* Dest, int32_t DestLen,
                                                     int32_t DestScale,
                                                     bool IgnoreErrors) noexcept {
  return ApplyScale(Value, Dest, DestLen, DestScale, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::ApplyDestScaleUnsigned(uint64_t Value, void* Dest,
                                                             int32_t DestLen, int32_t DestScale,
                                                             bool IgnoreErrors) noexcept {
  return ApplyScale(Value, Dest, DestLen, DestScale, IgnoreErrors);
}

namespace {

// The integer text of a TBcd with its fraction dropped; false for invalid digits.
bool TruncatedBcdText(const void* Source, std::string& Text, bool& Integral) {
  TBcd bcd;
  std::memcpy(&bcd, Source, sizeof bcd);
  // Taken from the BCD before the text is cut, because afterwards 12.7 and 12 can no longer be
  // told apart.
  Integral = BcdIsIntegral(bcd);
  if (!TryBcdText(bcd, Text, Defaults())) return false;
  const size_t mark = Text.find(Defaults().DecimalSeparator);
  if (mark != std::string::npos) Text.resize(mark);
  return true;
}

}  // namespace

namespace {

// Beyond the destination's range csValueOutOfRange with 0, not an exception: converters raise
// nothing.
template <typename T, bool (*Parse)(std::string_view, T&) noexcept>
TConvertStatus TruncFMTBCD(const void* Source, void* Dest) noexcept {
  std::string text;
  bool integral;
  T v;
  // The order matters: v has no value until Parse succeeds, and Parse needs the text made by the
  // first call. Invalid digits end up in the same status as a number that is too large.
  if (!TruncatedBcdText(Source, text, integral) || !Parse(text, v)) {
    StoreAt<T>(Dest, 0, 0);
    return csValueOutOfRange;
  }
  StoreAt<T>(Dest, 0, v);
  // The shortened integer is already stored, as in TruncBCDToInt64; the status only tells whether
  // a fraction was dropped.
  return integral ? csSuccess : csFractionTruncated;
}

}  // namespace

TConvertStatus TDataConverterHelpers::TruncFMTBCDToInt64(const void* Source, void* Dest) noexcept {
  return TruncFMTBCD<int64_t, &convert::ReadIntegerText>(Source, Dest);
}

TConvertStatus TDataConverterHelpers::TruncFMTBCDToUInt64(const void* Source, void* Dest) noexcept {
  return TruncFMTBCD<uint64_t, &convert::ReadUnsignedText>(Source, Dest);
}

TConvertStatus TDataConverterHelpers::FMTBCDToBCD(const TBcd& Bcd, void* Dest, int32_t DestLen,
                                                  int32_t DestScale, bool IgnoreErrors) noexcept {
  TConvertStatus status = csSuccess;
  TBcd value = Bcd;
  // The destination counts ten-thousandths, so a fifth decimal cannot be kept. The value is
  // brought to four places only if errors are ignored; otherwise Dest stays unwritten.
  if (convert::FractionDigits(Bcd) > 4) {
    status = csFractionTruncated;
    if (!IgnoreErrors) return status;
    NormalizeBcd(Bcd, value, Bcd.Precision, 4);
  }
  TCurrency c;
  int64_t v;
  if (TryBcdToCurrency(value, c)) {
    v = c.Scaled;
  } else {
    // A value beyond the currency range saturates at the int64_t limit on its own side, and this
    // status replaces an earlier csFractionTruncated.
    status = csValueOutOfRange;
    v = BcdIsNegative(value) ? INT64_MIN : INT64_MAX;
  }
  // Kept apart from status so that a scale mismatch does not hide the earlier, more serious
  // result. The test follows the same rule as ApplyScale.
  TConvertStatus scaleStatus = csSuccess;
  if ((DestLen > 0 || DestScale > 0) && DestScale >= 0 && DestScale <= 3 &&
      v % ScaleDivisors[static_cast<size_t>(DestScale)] != 0) {
    scaleStatus = csInvalidValueScale;
    const int64_t d = ScaleDivisors[static_cast<size_t>(DestScale)];
    if (IgnoreErrors) StoreAt<int64_t>(Dest, 0, v / d * d);
  } else {
    StoreAt<int64_t>(Dest, 0, v);
  }
  return status != csSuccess ? status : scaleStatus;
}

TConvertStatus TDataConverterHelpers::FitFMTBCD(void* Dest, int32_t Precision, int32_t Scale,
                                                bool IgnoreErrors, TBcd Bcd) noexcept {
  TConvertStatus status = csSuccess;
  // With neither a precision nor a scale given, the value is stored unchanged.
  if (Precision > 0 || Scale > 0) {
    int32_t p = BcdPrecision(Bcd);
    const int32_t s = convert::FractionDigits(Bcd);
    if (Scale >= 0 && Scale < s) {
      status = csInvalidValueScale;
      if (!IgnoreErrors) return status;
      // The integer digits plus Scale; a value below 0.1 has fewer significant digits than
      // fraction digits, and p - s + Scale would then be too small (or negative) to hold it.
      TBcd cut = Bcd;
      // For 0.00123, p is 3 and s is 5. With Scale 2, p - s + Scale would be 0, whereas this gives
      // 2. The minimum of 1 covers a Scale of 0 with no integer digits.
      const int32_t intDigits = p > s ? p - s : 0;
      NormalizeBcd(Bcd, cut, intDigits + Scale > 0 ? intDigits + Scale : 1, Scale);
      Bcd = cut;
      // Counted again because the cut changes the number of digits, and the precision check must
      // judge the value that will be stored.
      p = BcdPrecision(Bcd);
    }
    if (Precision >= 0 && Precision < p) {
      // Replaces a scale error from above. 123.456 for precision 4 and scale 2 still has five
      // digits after the cut, so it is out of range and becomes 99.99 if errors are ignored.
      status = csValueOutOfRange;
      if (!IgnoreErrors) return status;
      Bcd = Precision == 0 ? DefaultFMTBCD : LargestBcd(Precision, Scale, BcdIsNegative(Bcd));
    }
  }
  // Writes a whole TBcd, so Dest must have room for sizeof(TBcd) bytes however small the precision
  // is.
  std::memcpy(Dest, &Bcd, sizeof Bcd);
  return status;
}

namespace {

// The text-to-BCD parse of TextToBCD and TextToFMTBCD.
bool ParseDecimalText(std::string_view Text, TBcd& Bcd) {
  std::string text(Text);
  // Must come before the parse, which accepts the default separator. It works on a copy, since
  // Text is a view that cannot be changed.
  TDataConverterHelpers::SetDefaultDecimalSeparator(text);
  text = Trim(text);
  // The limit is applied after trimming, so surrounding blanks do not use up any of the 255
  // characters.
  if (text.size() > 255) text.resize(255);
  return TryStrToBcd(text, Bcd, Defaults());
}

}  // namespace

TConvertStatus TDataConverterHelpers::TextToBCD(std::string_view Text, void* Dest, int32_t DestLen,
                                                int32_t DestScale, bool IgnoreErrors) noexcept {
  TBcd bcd;
  if (ParseDecimalText(Text, bcd)) return FMTBCDToBCD(bcd, Dest, DestLen, DestScale, IgnoreErrors);
  // Stores a zero through the normal path. Its status is dropped because the caller must learn
  // that the text was invalid.
  if (IgnoreErrors) FMTBCDToBCD(DefaultFMTBCD, Dest, DestLen, DestScale, IgnoreErrors);
  return csInvalidNumericValue;
}

TConvertStatus TDataConverterHelpers::TextToFMTBCD(std::string_view Text, void* Dest,
                                                   int32_t DestLen, int32_t DestScale,
                                                   bool IgnoreErrors) noexcept {
  TBcd bcd;
  if (ParseDecimalText(Text, bcd)) return FitFMTBCD(Dest, DestLen, DestScale, IgnoreErrors, bcd);
  if (!IgnoreErrors) return csInvalidNumericValue;
  const TConvertStatus s = FitFMTBCD(Dest, DestLen, DestScale, IgnoreErrors, DefaultFMTBCD);
  // Statuses are compared by their enum order and the higher one is returned, so this method
  // relies on the order in which TConvertStatus declares its values.
  return s > csInvalidNumericValue ? s : csInvalidNumericValue;
}

}  // namespace tvx
