// Number parsing, range checks, decimal text and BCD helpers of the value converters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/QVFunctionsBcd.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

// ---------------------------------------------------------------------------------------------
// Number parsing

TEST(NumberParsing, ParseInt64Text) {
  struct Case {
    const char* Text;
    int64_t Value;
    TConvertStatus Status;
  };
  // The prefixes select the base: $ and 0x are hexadecimal, & is octal (1 * 8 + 7 = 15) and % is
  // binary (4 + 1 = 5). A fraction is cut toward zero, so -2.5 gives -2 with a status. 1e19 and
  // -9.3e18 lie just outside the int64 range of about 9.22e18 either way.
  const Case cases[] = {
      {"$FF", 255, csSuccess},
      {"0x10", 16, csSuccess},
      {"&17", 15, csSuccess},
      {"%101", 5, csSuccess},
      {"12 ", 12, csSuccess},  // through the floating path
      {"1e3", 1000, csSuccess},
      {"2.5", 2, csFractionTruncated},
      {"-2.5", -2, csFractionTruncated},
      {"1e19", 0, csValueOutOfRange},
      {"-9.3e18", 0, csValueOutOfRange},
      {"abc", 0, csInvalidIntegerValue},
      {"", 0, csInvalidIntegerValue},
      {"-9223372036854775808", INT64_MIN, csSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // The start value 77 is no expected result, so each case proves that the parser assigns the
    // output. Failures assign 0.
    int64_t v = 77;
    EXPECT_EQ(C::ParseInt64Text(c.Text, v), c.Status);
    EXPECT_EQ(v, c.Value);
  }
  uint64_t u = 77;
  // 1.5e19 is above INT64_MAX but below 2^64, about 1.845e19, while 2e19 is beyond both.
  // UINT64_MAX has to be read digit by digit: a double would round it to 2^64.
  EXPECT_EQ(C::ParseUInt64Text("1.5e19", u), csSuccess);
  EXPECT_EQ(u, 15000000000000000000u);
  EXPECT_EQ(C::ParseUInt64Text("-1", u), csValueOutOfRange);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(C::ParseUInt64Text("2e19", u), csValueOutOfRange);
  EXPECT_EQ(C::ParseUInt64Text("18446744073709551615", u), csSuccess);
  EXPECT_EQ(u, UINT64_MAX);
}

TEST(NumberParsing, TextToIntegers) {
  struct Case {
    TConvertStatus (*Func)(std::string_view, void*, bool) noexcept;
    const char* Text;
    bool Ignore;
    TConvertStatus Status;
    int64_t Stored;  // -999: Dest untouched
  };
  // Without Ignore, any status but success leaves the destination alone. With it, a value outside
  // the target type becomes the nearest bound (40000 gives 32767, -300 gives -128), and a cut
  // fraction keeps its whole part. 1e30 exceeds even int64, so there 0 is stored and not the int32
  // bound.
  const Case cases[] = {
      {&C::TextToInt16, "40000", false, csValueOutOfRange, -999},
      {&C::TextToInt16, "40000", true, csValueOutOfRange, 32767},
      {&C::TextToInt16, " -12 ", false, csSuccess, -12},
      {&C::TextToInt8, "300", true, csValueOutOfRange, 127},
      {&C::TextToInt8, "-300", true, csValueOutOfRange, -128},
      {&C::TextToInt8, "12.7", true, csFractionTruncated, 12},
      {&C::TextToInt8, "12.7", false, csFractionTruncated, -999},
      {&C::TextToInt8, "abc", true, csInvalidIntegerValue, 0},
      {&C::TextToInt8, "abc", false, csInvalidIntegerValue, -999},
      {&C::TextToInt32, "1e30", true, csValueOutOfRange, 0},
      {&C::TextToUInt8, "-1", true, csValueOutOfRange, 0},
      {&C::TextToUInt16, "$FFFF", false, csSuccess, 65535},
      {&C::TextToUInt32, "4294967295", false, csSuccess, 4294967295},
      {&C::TextToUInt32, "4294967296", true, csValueOutOfRange, 4294967295},
      {&C::TextToInt64, "9223372036854775807", false, csSuccess, INT64_MAX},
      {&C::TextToInt64, "2.5", true, csFractionTruncated, 2},
      {&C::TextToInt64, "x", false, csInvalidIntegerValue, -999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Text << " ignore " << c.Ignore);
    // Every destination width is read back through an int64 slot filled with a marker.
    int64_t slot = -999;
    const TConvertStatus s = c.Func(c.Text, &slot, c.Ignore);
    EXPECT_EQ(s, c.Status);
    // The whole slot must still hold the marker. For this reason -999 cannot serve as an expected
    // stored value in the table.
    if (c.Stored == -999) {
      EXPECT_EQ(slot, -999);
      continue;
    }
    // The narrow value sits in the low bytes of the slot, which assumes a little-endian machine;
    // the bytes above still hold the marker and are masked off. The cast to the exact type
    // restores the sign, so 0x80 reads as -128 for int8. A narrow converter added to the table
    // needs its own branch, or the marker bytes would be read as part of the value.
    int64_t got;
    if (c.Func == &C::TextToInt8)
      got = static_cast<int8_t>(slot & 0xFF);
    else if (c.Func == &C::TextToUInt8)
      got = static_cast<uint8_t>(slot & 0xFF);
    else if (c.Func == &C::TextToInt16)
      got = static_cast<int16_t>(slot & 0xFFFF);
    else if (c.Func == &C::TextToUInt16)
      got = static_cast<uint16_t>(slot & 0xFFFF);
    else if (c.Func == &C::TextToInt32)
      got = static_cast<int32_t>(slot & 0xFFFFFFFF);
    else if (c.Func == &C::TextToUInt32)
      got = static_cast<uint32_t>(slot & 0xFFFFFFFF);
    else
      got = slot;
    EXPECT_EQ(got, c.Stored);
  }
  // Tested apart from the table, because UINT64_MAX does not fit the int64 field Stored.
  uint64_t u = 5;
  EXPECT_EQ(C::TextToUInt64("18446744073709551615", &u, false), csSuccess);
  EXPECT_EQ(u, UINT64_MAX);
}

TEST(NumberParsing, TextToFloatsAndBoolean) {
  // The value 9 marks an untouched destination and is put back before the calls that must not
  // write. A lone comma is read as the decimal separator, but a text with both comma and dot is
  // refused, not read as a grouped number.
  float f = 9;
  EXPECT_EQ(C::TextToSingle("1,5", &f, false), csSuccess);
  EXPECT_EQ(f, 1.5f);
  f = 9;
  EXPECT_EQ(C::TextToSingle("1,234.5", &f, false), csInvalidNumericValue);
  EXPECT_EQ(f, 9);
  EXPECT_EQ(C::TextToSingle("1,234.5", &f, true), csInvalidNumericValue);
  EXPECT_EQ(f, 0);
  f = 9;
  EXPECT_EQ(C::TextToSingle("1e39", &f, false), csValueOutOfRange);
  EXPECT_EQ(f, 9);
  // The bound stored for a single is -3.4e38, slightly inside the type's real limit of about
  // -3.4028e38, so a comparison with -FLT_MAX would fail.
  EXPECT_EQ(C::TextToSingle("-1e39", &f, true), csValueOutOfRange);
  EXPECT_EQ(f, -3.4e38f);
  double d = 9;
  EXPECT_EQ(C::TextToDouble(" 2.5e300 ", &d, false), csSuccess);
  EXPECT_EQ(d, 2.5e300);
  // Extended writes exactly 10 bytes.
  uint8_t ext[16];
  std::memset(ext, 0xEE, sizeof ext);
  EXPECT_EQ(C::TextToExtended("0.1", ext, false), csSuccess);
  // Cleared first, because the copy fills just the 10 bytes that carry the value of an x87 long
  // double. The comparison with 0.1L needs full extended precision; a value that had passed
  // through a double would differ.
  long double x = 0;
  std::memcpy(&x, ext, 10);
  EXPECT_EQ(x, 0.1L);
  EXPECT_EQ(ext[10], 0xEE);

  struct Case {
    const char* Text;
    bool Ignore;
    TConvertStatus Status;
    int16_t Stored;
  };
  // True is stored as -1, all bits set, for the word in either case and for nonzero numbers such
  // as 1 and -7. The start value 5 shows when nothing was written.
  for (Case c : {Case{"true", false, csSuccess, -1},
                 {" TRUE ", false, csSuccess, -1},
                 {"1", false, csSuccess, -1},
                 {"-7", false, csSuccess, -1},
                 {"0", false, csSuccess, 0},
                 {"False", false, csSuccess, 0},
                 {"yes", false, csInvalidBooleanValue, 5},
                 {"yes", true, csInvalidBooleanValue, 0}}) {
    SCOPED_TRACE(c.Text);
    int16_t b = 5;
    EXPECT_EQ(C::TextToBoolean(c.Text, &b, c.Ignore), c.Status);
    EXPECT_EQ(b, c.Stored);
  }
  // The dot becomes the given separator and the comma already present stays, so the result has two
  // commas. An empty text stays empty.
  std::string t = "1.234,5";
  C::SetDecimalSeparator(t, ',');
  EXPECT_EQ(t, "1,234,5");
  t = "";
  C::SetDecimalSeparator(t, ',');
  EXPECT_EQ(t, "");
  EXPECT_EQ(MaxByte(3, 9), 9);
}

TEST(RangeChecks, FitAndTrunc) {
  uint8_t b[8];
  // Refills the buffer with 0xAA, so that the byte after the written width shows whether a call
  // stored too much, and the first byte whether it stored at all.
  auto fill = [&] { std::memset(b, 0xAA, sizeof b); };
  fill();
  // Read as signed, 2^63 + 5 would be negative and end at -128. The upper bound 127 shows that the
  // source is compared as unsigned.
  EXPECT_EQ(C::FitUInt64ToInt8((uint64_t{1} << 63) + 5, b, true), csValueOutOfRange);
  EXPECT_EQ(static_cast<int8_t>(b[0]), 127);
  EXPECT_EQ(b[1], 0xAA);  // one byte written
  fill();
  EXPECT_EQ(C::FitInt32ToUInt32(-1, b, false), csValueOutOfRange);
  EXPECT_EQ(b[0], 0xAA);
  // The lower bound of an unsigned target is 0, so -1 becomes 0 and not the 4294967295 that a
  // plain cast would give.
  EXPECT_EQ(C::FitInt32ToUInt32(-1, b, true), csValueOutOfRange);
  uint32_t u32;
  std::memcpy(&u32, b, 4);
  EXPECT_EQ(u32, 0u);
  EXPECT_EQ(b[4], 0xAA);
  EXPECT_EQ(C::FitInt64ToInt16(-40000, b, true), csValueOutOfRange);
  int16_t i16;
  std::memcpy(&i16, b, 2);
  EXPECT_EQ(i16, -32768);
  EXPECT_EQ(C::FitInt64ToUInt64(-1, b, false), csValueOutOfRange);
  EXPECT_EQ(C::FitInt64ToUInt32(4294967295, b, false), csSuccess);
  std::memcpy(&u32, b, 4);
  EXPECT_EQ(u32, 4294967295u);
  // The bits of UINT64_MAX are those of -1 in int64, so the check has to come before the cast.
  EXPECT_EQ(C::FitUInt64ToInt64(UINT64_MAX, b, true), csValueOutOfRange);
  int64_t i64;
  std::memcpy(&i64, b, 8);
  EXPECT_EQ(i64, INT64_MAX);

  struct Case {
    double Value;
    TConvertStatus Signed;
    int64_t SignedValue;
    TConvertStatus Unsigned;
    uint64_t UnsignedValue;
  };
  // 2^63 is exact as a double and one above INT64_MAX. INT64_MAX itself rounds up to 2^63 when
  // converted to double, so a "not greater than" test against it would let this value through. On
  // the negative side -2^63 is INT64_MIN and still fits.
  const double two63 = 9223372036854775808.0;
  const Case cases[] = {
      {two63, csValueOutOfRange, 0, csSuccess, uint64_t{1} << 63},
      {-two63, csSuccess, INT64_MIN, csValueOutOfRange, 0},
      {2.75, csFractionTruncated, 2, csFractionTruncated, 2},
      {-2.75, csFractionTruncated, -2, csValueOutOfRange, 0},
      {18446744073709551616.0, csValueOutOfRange, 0, csValueOutOfRange, 0},
      {NAN, csValueOutOfRange, 0, csValueOutOfRange, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    int64_t s = 5;
    uint64_t u = 5;
    // Range goes before fraction: -2.75 is out of range for the unsigned form, with 0 stored,
    // although the signed form reports a cut fraction and stores -2. NaN counts as out of range in
    // both.
    EXPECT_EQ(C::TruncDoubleToInt64(&c.Value, &s), c.Signed);
    EXPECT_EQ(s, c.SignedValue);
    EXPECT_EQ(C::TruncDoubleToUInt64(&c.Value, &u), c.Unsigned);
    EXPECT_EQ(u, c.UnsignedValue);
  }
  // The 64-bit significand of an extended value holds INT64_MAX exactly. Narrowed to double it
  // would become 2^63 and be out of range.
  long double ext = 9223372036854775807.0L;
  int64_t s = 0;
  EXPECT_EQ(C::TruncExtendedToInt64(&ext, &s), csSuccess);
  EXPECT_EQ(s, INT64_MAX);
  float f = 1.5f;
  uint64_t u = 0;
  EXPECT_EQ(C::TruncSingleToUInt64(&f, &u), csFractionTruncated);
  EXPECT_EQ(u, 1u);
}

// ---------------------------------------------------------------------------------------------
// Decimal text and BCD

TBcd Bcd(const char* Text) { return StrToBcd(Text); }

std::string BcdText(const TBcd& B) { return BcdToStr(B); }

TEST(DecimalText, BCDToText) {
  struct Case {
    int64_t Value;
    const char* Text;
  };
  // The integer counts ten-thousandths: 125000 / 10000 = 12.5, with trailing zeros dropped. -5000
  // has a whole part of 0, so its sign cannot come from that part. INT64_MIN has no positive
  // counterpart in int64, so simply negating it would overflow.
  const Case cases[] = {{0, "0"},
                        {50000, "5"},
                        {125000, "12.5"},
                        {-5000, "-0.5"},
                        {-10000, "-1"},
                        {1, "0.0001"},
                        {-1, "-0.0001"},
                        {INT64_MIN, "-922337203685477.5808"},
                        {INT64_MAX, "922337203685477.5807"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    std::string t;
    C::BCDToText(t, c.Value, DefaultFormatSettings());
    EXPECT_EQ(t, c.Text);
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  std::string t;
  C::BCDToText(t, 125000, comma);
  EXPECT_EQ(t, "12,5");
  int64_t v = 125000;
  // Scale 3 pads the fraction with zeros to three digits, behind the separator from the settings.
  EXPECT_EQ(C::BCDToTextWithScale(&v, 3, t, 10, comma), csSuccess);
  EXPECT_EQ(t, "12,500");
  v = 1234567;
  // The value is 123.4567. Precision 7 with scale 2 leaves 5 whole digits, enough for 123, so just
  // the fraction is too long. Precision 4 leaves 2, and the overflow outranks the lost fraction.
  // The text is still delivered in full.
  EXPECT_EQ(C::CurrencyToText(&v, t, 7, 2), csFractionTruncated);
  EXPECT_EQ(C::CurrencyToText(&v, t, 4, 2), csValueOverflow);
  EXPECT_EQ(t, "123.4567");
}

TEST(DecimalText, FitsAndPadding) {
  const TFormatSettings& s = DefaultFormatSettings();
  struct Fits {
    const char* Text;
    int32_t Precision, Scale;
    TConvertStatus Status;
  };
  // Whole digits may number Precision - Scale. 123.45 fits 5,2 with three; 4,2 allows two and
  // overflows; 5,1 has room for the whole part but not for the second decimal. Neither the sign
  // nor a lone leading zero counts, so -0.123 fits 3,3.
  for (Fits c : {Fits{"123.45", 5, 2, csSuccess},
                 {"123.45", 4, 2, csValueOverflow},
                 {"123.45", 5, 1, csFractionTruncated},
                 {"-0.123", 3, 3, csSuccess},
                 {"123456", 5, 0, csValueOverflow},
                 {"0.5", 1, 1, csSuccess},
                 {"-12.5", 2, 0, csFractionTruncated}}) {
    SCOPED_TRACE(testing::Message() << c.Text << " " << c.Precision << " " << c.Scale);
    EXPECT_EQ(C::CheckNumericTextFits(c.Text, c.Precision, c.Scale, s), c.Status);
  }
  // Here the limit is in characters. Four can hold "12" and part of the fraction, so only decimals
  // are lost; one cannot hold the whole part, which is an overflow. "12345" has no fraction to
  // give up and overflows at four.
  EXPECT_EQ(C::CheckTextFitsLength("12.345", 4, s), csFractionTruncated);
  EXPECT_EQ(C::CheckTextFitsLength("12.345", 1, s), csValueOverflow);
  EXPECT_EQ(C::CheckTextFitsLength("12345", 4, s), csValueOverflow);
  EXPECT_EQ(C::CheckTextFitsLength("12.345", 6, s), csSuccess);
  struct Pad {
    const char* Text;
    int32_t Scale;
    const char* Result;
  };
  // Padding only adds zeros. A fraction longer than the scale stays as it is and still counts as
  // success, as 1.567 at scale 2 shows.
  for (Pad c :
       {Pad{"12", 2, "12.00"}, {"1.5", 3, "1.500"}, {"1.5", 0, "1.5"}, {"1.567", 2, "1.567"}}) {
    SCOPED_TRACE(c.Text);
    std::string t = c.Text;
    EXPECT_EQ(C::PadAndCheckNumericText(t, c.Scale, 20, s), csSuccess);
    EXPECT_EQ(t, c.Result);
  }
}

TEST(DecimalText, NumberTexts) {
  std::string t;
  int8_t i8 = -5;
  C::Int8ToText(t, &i8);
  EXPECT_EQ(t, "-5");
  uint64_t u64 = UINT64_MAX;
  C::UInt64ToText(t, &u64);
  EXPECT_EQ(t, "18446744073709551615");
  // The stored -1 for true is written as "1", not as the number itself.
  int16_t b = -1;
  C::BooleanToText(t, &b);
  EXPECT_EQ(t, "1");
  b = 0;
  C::BooleanToText(t, &b);
  EXPECT_EQ(t, "0");
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  double d = 2.5;
  EXPECT_EQ(C::DoubleToText(&d, t, 10, comma), csSuccess);
  EXPECT_EQ(t, "2,5");
  // The text has 15 significant digits, 17 characters in all. It exceeds the length 5, yet it is
  // delivered uncut; the status alone tells that the fraction does not fit.
  d = 1.0 / 3;
  EXPECT_EQ(C::DoubleToText(&d, t, 5, comma), csFractionTruncated);
  EXPECT_EQ(t, "0,333333333333333");
  EXPECT_EQ(C::DoubleToNumericText(&d, t, 10, 4), csFractionTruncated);
  TBcd bcd = Bcd("-12.5");
  // "-12,50" takes exactly the 6 characters allowed, sign and separator included.
  EXPECT_EQ(C::FMTBCDToTextWithScale(&bcd, 2, t, 6, comma), csSuccess);
  EXPECT_EQ(t, "-12,50");
  EXPECT_EQ(C::FMTBCDToNumericText(&bcd, t, 2, 0), csFractionTruncated);
  bcd.Fraction[0] = 0xFF;  // invalid digits: a status, not an exception
  EXPECT_EQ(C::FMTBCDToNumericText(&bcd, t, 2, 0), csInvalidNumericValue);
}

TEST(BCDConversions, TruncAndScale) {
  // -123456 stands for -12.3456. The cut goes toward zero, giving -12 and not -13.
  int64_t v = -123456, out = 0;
  EXPECT_EQ(C::TruncBCDToInt64(&v, &out), csFractionTruncated);
  EXPECT_EQ(out, -12);
  v = 50000;
  EXPECT_EQ(C::TruncBCDToInt64(&v, &out), csSuccess);
  EXPECT_EQ(out, 5);
  // Unsigned: a negative count is out of range with 0, as for the floating sources.
  const struct {
    int64_t Value;
    TConvertStatus Status;
    uint64_t Out;
  } unsignedCases[] = {{50000, csSuccess, 5},
                       {123456, csFractionTruncated, 12},
                       {INT64_MAX, csFractionTruncated, uint64_t(INT64_MAX) / 10000},
                       {-10000, csValueOutOfRange, 0},
                       {-5000, csValueOutOfRange, 0},
                       {INT64_MIN, csValueOutOfRange, 0}};
  for (const auto& c : unsignedCases) {
    uint64_t u = 77;
    EXPECT_EQ(C::TruncBCDToUInt64(&c.Value, &u), c.Status) << c.Value;
    EXPECT_EQ(u, c.Out) << c.Value;
  }

  struct Scale {
    int64_t Value;
    int32_t DestLen, DestScale;
    bool Ignore;
    TConvertStatus Status;
    int64_t Stored;
  };
  // Scale 2 keeps multiples of 100 ten-thousandths: 123456 becomes 123400, cut toward zero for
  // both signs, and is stored only under Ignore. 123400 loses nothing and succeeds. With DestLen 0
  // the scale is not applied, so 123456 passes despite DestScale 0.
  for (Scale c : {Scale{123456, 10, 2, true, csInvalidValueScale, 123400},
                  {-123456, 10, 2, true, csInvalidValueScale, -123400},
                  {123456, 10, 2, false, csInvalidValueScale, 7},
                  {123456, 0, 0, false, csSuccess, 123456},
                  {123400, 10, 2, false, csSuccess, 123400},
                  {123456, 10, 4, false, csSuccess, 123456}}) {
    SCOPED_TRACE(c.Value);
    int64_t dest = 7;
    EXPECT_EQ(C::ApplyDestScale(c.Value, &dest, c.DestLen, c.DestScale, c.Ignore), c.Status);
    EXPECT_EQ(dest, c.Stored);
  }
  uint64_t ud = 0;
  EXPECT_EQ(C::ApplyDestScaleUnsigned(123456, &ud, 10, 0, true), csInvalidValueScale);
  EXPECT_EQ(ud, 120000u);

  int64_t dest = 7;
  // 1.00000005 is 10000.0005 ten-thousandths. The exact form reports the remainder and stores
  // nothing, while the tolerant form accepts it as 10000. The exact form still takes 12.3456,
  // which has no exact binary representation.
  EXPECT_EQ(C::ExtendedToBCDExact(&dest, 0, 0, false, 1.00000005L), csFractionTruncated);
  EXPECT_EQ(dest, 7);
  EXPECT_EQ(C::ExtendedToBCDTolerant(&dest, 0, 0, false, 1.00000005L), csSuccess);
  EXPECT_EQ(dest, 10000);
  EXPECT_EQ(C::ExtendedToBCDExact(&dest, 0, 0, false, 12.3456L), csSuccess);
  EXPECT_EQ(dest, 123456);
  EXPECT_EQ(C::ExtendedToBCDExact(&dest, 0, 0, false, -0.5L), csSuccess);
  EXPECT_EQ(dest, -5000);
  dest = 7;
  // 1e15 would need 1e19 ten-thousandths, more than int64 can hold. Under Ignore the bound stored
  // is the whole number -922337203685477, without the .5808 that INT64_MIN would add, and NaN
  // gives 0.
  EXPECT_EQ(C::ExtendedToBCDExact(&dest, 0, 0, false, 1e15L), csValueOutOfRange);
  EXPECT_EQ(C::ExtendedToBCDTolerant(&dest, 0, 0, false, 1e15L), csValueOutOfRange);
  EXPECT_EQ(dest, 7);
  EXPECT_EQ(C::ExtendedToBCDTolerant(&dest, 0, 0, true, -1e15L), csValueOutOfRange);
  EXPECT_EQ(dest, -922337203685477 * 10000);
  EXPECT_EQ(C::ExtendedToBCDExact(&dest, 0, 0, true, NAN), csValueOutOfRange);
  EXPECT_EQ(dest, 0);
}

TEST(BCDConversions, FMTBCD) {
  struct ToBCD {
    const char* Value;
    bool Ignore;
    TConvertStatus Status;
    int64_t Stored;  // 7: untouched
  };
  // Digits after the fourth decimal are cut, not rounded (1.23456 gives 12345), and trailing zeros
  // do not count as lost. Out of range differs from a lost fraction: the int64 bound is stored
  // even without Ignore.
  for (ToBCD c : {ToBCD{"1.23456", false, csFractionTruncated, 7},
                  {"1.23456", true, csFractionTruncated, 12345},
                  {"1.0", false, csSuccess, 10000},
                  {"1.230000", false, csSuccess, 12300},
                  {"-922337203685477.5808", false, csSuccess, INT64_MIN},
                  {"1e20", false, csValueOutOfRange, INT64_MAX},
                  {"-1e20", false, csValueOutOfRange, INT64_MIN}}) {
    SCOPED_TRACE(c.Value);
    int64_t dest = 7;
    EXPECT_EQ(C::FMTBCDToBCD(Bcd(c.Value), &dest, 0, 0, c.Ignore), c.Status);
    EXPECT_EQ(dest, c.Stored);
  }
  struct Fit {
    const char* Value;
    int32_t Precision, Scale;
    bool Ignore;
    TConvertStatus Status;
    const char* Stored;  // nullptr: untouched
  };
  // Precision - Scale gives the whole digits. 123.456 fits 5,2 and is cut to 123.45; at 4,2 it
  // needs three where two are allowed and becomes the largest value, 99.99, with the source's
  // sign. Precision 0 with scale 0 means no limit, but precision 0 with scale 2 leaves no room and
  // gives 0.
  for (Fit c : {Fit{"123.456", 5, 2, true, csInvalidValueScale, "123.45"},
                {"123.456", 5, 2, false, csInvalidValueScale, nullptr},
                {"123.456", 4, 2, true, csValueOutOfRange, "99.99"},
                {"-123.456", 4, 2, true, csValueOutOfRange, "-99.99"},
                {"-5", 0, 2, true, csValueOutOfRange, "0"},
                {"123.456", 2, 0, true, csValueOutOfRange, "99"},
                {"0.00161827", 5, 0, true, csInvalidValueScale, "0"},  // below 0.1: cut too
                {"-0.0466", 5, 2, true, csInvalidValueScale, "-0.04"},
                {"123.456", 0, 0, false, csSuccess, "123.456"},
                {"12.5", 5, 2, false, csSuccess, "12.5"}}) {
    SCOPED_TRACE(testing::Message() << c.Value << " " << c.Precision << " " << c.Scale);
    TBcd dest = Bcd("7");
    EXPECT_EQ(C::FitFMTBCD(&dest, c.Precision, c.Scale, c.Ignore, Bcd(c.Value)), c.Status);
    EXPECT_EQ(BcdText(dest), c.Stored ? c.Stored : "7");
  }
  TBcd dest = Bcd("7");
  C::FitFMTBCD(&dest, 0, 2, true, Bcd("-5"));
  // Compared byte by byte, because other encodings of zero would print the same text.
  EXPECT_EQ(std::memcmp(&dest, &C::DefaultFMTBCD, sizeof dest), 0);
  EXPECT_EQ(C::DefaultFMTBCD.Precision, 8);
  EXPECT_EQ(C::DefaultFMTBCD.SignSpecialPlaces, 2);

  int64_t v = 0;
  TBcd big = Bcd("123.4");
  EXPECT_EQ(C::TruncFMTBCDToInt64(&big, &v), csFractionTruncated);
  EXPECT_EQ(v, 123);
  // Below INT64_MIN, and the same value then serves as the negative input of the unsigned form.
  big = Bcd("-99999999999999999999");
  v = 5;
  EXPECT_EQ(C::TruncFMTBCDToInt64(&big, &v), csValueOutOfRange);
  EXPECT_EQ(v, 0);
  uint64_t u = 5;
  EXPECT_EQ(C::TruncFMTBCDToUInt64(&big, &u), csValueOutOfRange);
  EXPECT_EQ(u, 0u);
  // Twenty digits that a conversion by way of double would round to 2^64, out of range.
  big = Bcd("18446744073709551615");
  EXPECT_EQ(C::TruncFMTBCDToUInt64(&big, &u), csSuccess);
  EXPECT_EQ(u, UINT64_MAX);
}

TEST(BCDConversions, TextToDecimals) {
  int64_t v = 7;
  EXPECT_EQ(C::TextToBCD(" 12,5 ", &v, 0, 0, false), csSuccess);
  EXPECT_EQ(v, 125000);
  v = 7;
  EXPECT_EQ(C::TextToBCD("abc", &v, 0, 0, false), csInvalidNumericValue);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(C::TextToBCD("abc", &v, 0, 0, true), csInvalidNumericValue);
  EXPECT_EQ(v, 0);
  TBcd b = Bcd("7");
  // The third decimal of 1.005 is cut to give 1.00, which prints as "1". The next call fails
  // without Ignore and must leave that value in place.
  EXPECT_EQ(C::TextToFMTBCD("1.005", &b, 4, 2, true), csInvalidValueScale);
  EXPECT_EQ(BcdText(b), "1");
  EXPECT_EQ(C::TextToFMTBCD("x", &b, 4, 2, false), csInvalidNumericValue);
  EXPECT_EQ(BcdText(b), "1");
  EXPECT_EQ(C::TextToFMTBCD("x", &b, 4, 2, true), csInvalidNumericValue);
  EXPECT_EQ(std::memcmp(&b, &C::DefaultFMTBCD, sizeof b), 0);
}

}  // namespace
}  // namespace tvx
