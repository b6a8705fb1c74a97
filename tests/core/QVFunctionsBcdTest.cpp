/*
 * Exercises the packed decimal type TBcd from its digit-level measures up to its use inside a
 * Variant, and then the text form of GUIDs. The first tests build values from a digit string and a
 * count of places, so the stored layout is under direct control. Later ones build most values
 * through StrToBcd and read them back with BcdToStr, so they depend on that text conversion being
 * right. Most tests are tables of cases or short runs of checks, with SCOPED_TRACE naming the
 * failing row. No state is shared between tests.
 */
#include "core/QVFunctionsBcd.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/TestValues.h"
#include "core/FMTBcd.h"
#include "core/QVFunctionsGuid.h"

namespace tvx {
namespace {

using test::Bcd;
using test::Digits;

// Precision and scale count significant digits, not stored ones: leading zeros and trailing zeros
// behind the point are left out. "1230" with 2 places is 12.30, so the last 0 drops and precision
// 3, scale 1 remain. Zeros before the point do count, which is why 100 has precision 3.
TEST(Bcd, Measures) {
  struct Case {
    const char* Digits;
    int Places;
    int32_t Precision;
    int32_t Scale;
    bool Integral;
  };
  const Case cases[] = {
      {"100", 0, 3, 0, true},    // 100
      {"050", 3, 1, 2, false},   // 0.050: only the 5 is significant
      {"1230", 2, 3, 1, false},  // 12.30
      {"15", 1, 2, 1, false},    // 1.5
      {"150", 2, 2, 1, false},   // 1.50
      {"1200", 2, 2, 0, true},   // 12.00
      {"000", 1, 0, 0, true},    // zero
      {"0", 0, 0, 0, true},
      {"0012", 0, 2, 0, true},  // leading zeros do not count
      {"5", 2, 1, 0, false},    // places beyond the precision: scale 0, not integral
      {"0", 2, 0, 0, true},
      {"1000000000000000000000000000000000000000000000000000000000000001", 10, 64, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Digits) + "/" + std::to_string(c.Places));
    const TBcd b = Bcd(c.Digits, c.Places);
    EXPECT_EQ(BcdPrecision(b), c.Precision);
    EXPECT_EQ(BcdScale(b), c.Scale);
    EXPECT_EQ(BcdIsIntegral(b), c.Integral);
  }
  EXPECT_TRUE(BcdIsZero(Bcd("000", 1, true)));
  EXPECT_FALSE(BcdIsZero(Bcd("001", 1)));
  // a precision byte above 64 never reads past the digits
  TBcd wild = Bcd("9", 0);
  // The 9 sits in the first digit position and there are no places, so every digit within the
  // 64-digit limit counts and the answer is 64, not 200.
  wild.Precision = 200;
  EXPECT_EQ(BcdPrecision(wild), 64);
}

TEST(Bcd, NormalizeAlignsAtThePointAndReportsLoss) {
  struct Case {
    const char* In;
    int InPlaces;
    int Precision, Places;
    const char* Out;
    bool Exact;
  };
  // Digits can be lost at either end. Fitting 12 into one digit without places keeps the 2 and
  // drops the leading 1, which is reported as inexact just like a cut fraction. Widening 123.456
  // to 8 digits with 4 places leaves 4 integer digits, giving 0123 and 4560.
  const Case cases[] = {
      {"123456", 3, 5, 2, "12345", false},  // 123.456 -> 123.45
      {"123456", 3, 6, 3, "123456", true},  // unchanged
      {"123456", 3, 2, 0, "23", false},     // 23
      {"123456", 3, 8, 4, "01234560", true},
      {"123000", 3, 3, 0, "123", true},  // dropped zeros lose nothing
      {"0012", 2, 2, 2, "12", true},     // leading zeros dropped
      {"12", 0, 1, 0, "2", false},
      {"5", 2, 3, 2, "005", true},  // 0.05 held as one digit with two places
      {"000", 0, 0, 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.In) + " -> " + std::to_string(c.Precision) + "," +
                 std::to_string(c.Places));
    TBcd out;
    // Filling the output with 0xEE makes leftovers visible: a nibble that NormalizeBcd fails to
    // write reads as 14 instead of 0.
    std::memset(&out, 0xEE, sizeof(out));
    EXPECT_EQ(NormalizeBcd(Bcd(c.In, c.InPlaces, true), out, c.Precision, c.Places), c.Exact);
    EXPECT_EQ(Digits(out), c.Out);
    EXPECT_EQ(out.Precision, c.Precision);
    // Every input is built negative, so the 0x80 sign bit must survive beside the places, even
    // when the digits are all zero.
    EXPECT_EQ(out.SignSpecialPlaces, c.Places | 0x80);
    // nibbles behind the last digit are clear
    for (int i = c.Precision; i < 64; ++i) EXPECT_EQ(BcdDigit(out, i), 0) << i;
  }
  // precision 65 leaves the output untouched
  TBcd out;
  std::memset(&out, 0xEE, sizeof(out));
  EXPECT_FALSE(NormalizeBcd(Bcd("1", 0), out, 65, 0));
  EXPECT_EQ(out.Precision, 0xEE);
  // The precision of 10 is acceptable here; the 64 places alone cause the refusal, and again the
  // output keeps its fill.
  EXPECT_FALSE(NormalizeBcd(Bcd("1", 0), out, 10, 64));
  EXPECT_EQ(out.Precision, 0xEE);
  // 64 digits is the limit, in place
  TBcd b = Bcd("1", 0);
  // Source and destination are the same object, so the digits must not be overwritten before they
  // are read. One integer digit plus 63 places uses all 64 digits.
  EXPECT_TRUE(NormalizeBcd(b, b, 64, 63));
  EXPECT_EQ(BcdDigit(b, 0), 1);
  EXPECT_EQ(BcdPrecision(b), 1);
  EXPECT_EQ(BcdScale(b), 0);
}

TEST(Bcd, PowerOfTen) {
  EXPECT_EQ(PowerOfTen(0), 1.0);
  EXPECT_EQ(PowerOfTen(18), 1e18);
  // The comparison is exact, so the result must carry the same rounding as this product taken from
  // left to right.
  EXPECT_EQ(PowerOfTen(40), 1e18 * 1e18 * 1e4);
  EXPECT_EQ(PowerOfTen(36), 1e18 * 1e18);
}

TEST(Bcd, CurrencyRoundTripAndRange) {
  TBcd b;
  // Currency is an integer scaled by 10000, so 125000 stands for 12.5 and the BCD form has four
  // places.
  CurrencyToBcd(TCurrency::FromScaled(125000), b);
  EXPECT_EQ(b.Precision, 32);
  EXPECT_EQ(b.SignSpecialPlaces, 4);
  EXPECT_EQ(BcdToStr(b), "12.5");
  EXPECT_EQ(BcdToCurrency(b).Scaled, 125000);
  // INT64_MIN has no positive counterpart in int64_t, so it catches a conversion that simply
  // negates the value before splitting it into digits.
  for (int64_t v : {int64_t(0), int64_t(-1), INT64_MIN, INT64_MAX, int64_t(-125000)}) {
    SCOPED_TRACE(v);
    CurrencyToBcd(TCurrency::FromScaled(v), b);
    EXPECT_EQ(BcdToCurrency(b).Scaled, v);
  }
  // rounding to four places, halves away from zero
  EXPECT_EQ(BcdToCurrency(StrToBcd("1.23455")).Scaled, 12346);
  EXPECT_EQ(BcdToCurrency(StrToBcd("-1.23455")).Scaled, -12346);
  // Only one rounding may happen: going through 1.23455 first would wrongly give 12346.
  EXPECT_EQ(BcdToCurrency(StrToBcd("1.23454999")).Scaled, 12345);
  // beyond the range: reported, never wrapped
  TCurrency c{7};
  // Scaled by 10000 this is 9223372036854775808, one more than INT64_MAX. The negative value below
  // is exactly INT64_MIN and still fits.
  EXPECT_FALSE(TryBcdToCurrency(StrToBcd("922337203685477.5808"), c));
  EXPECT_EQ(c.Scaled, 7);
  EXPECT_TRUE(TryBcdToCurrency(StrToBcd("-922337203685477.5808"), c));
  EXPECT_EQ(c.Scaled, INT64_MIN);
  EXPECT_FALSE(TryBcdToCurrency(StrToBcd("1e30"), c));
  EXPECT_THROW(BcdToCurrency(StrToBcd("99999999999999999999")), EBcdOverflowException);
}

TEST(Bcd, TextConversions) {
  struct Case {
    const char* Text;
    const char* Digits;
    int Places;
    bool Negative;
    const char* Back;
  };
  // The stored digits keep what the text wrote, so 1.50 holds "150" and only BcdToStr trims it. An
  // exponent moves the point and pads with zeros where needed: 12E-3 becomes 012 with 3 places.
  // The sign of -0 is dropped.
  const Case cases[] = {
      {"123.45", "12345", 2, false, "123.45"},
      {"-0.05", "05", 2, true, "-0.05"},
      {"0", "0", 0, false, "0"},
      {"-0", "0", 0, false, "0"},
      {" 007 ", "7", 0, false, "7"},
      {"1.50", "150", 2, false, "1.5"},
      {"1.5e2", "150", 0, false, "150"},
      {"12E-3", "012", 3, false, "0.012"},
      {"+.5", "5", 1, false, "0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TBcd b = StrToBcd(c.Text);
    EXPECT_EQ(Digits(b), c.Digits);
    EXPECT_EQ(BcdPlaces(b), c.Places);
    EXPECT_EQ(BcdIsNegative(b), c.Negative);
    EXPECT_EQ(BcdToStr(b), c.Back);
  }
  TBcd b;
  for (const char* bad : {"", "-", "1.2.3", "1e", "abc", "1 2", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TryStrToBcd(bad, b));
  }
  EXPECT_THROW(StrToBcd("x"), EBcdException);
  // 64 digits fit, 65 do not; trailing fraction zeros beyond the room are dropped
  EXPECT_TRUE(TryStrToBcd(std::string(64, '9'), b));
  EXPECT_FALSE(TryStrToBcd(std::string(65, '9'), b));
  // The integer digit leaves room for 63 places, so the last three zeros can go without changing
  // the value.
  EXPECT_TRUE(TryStrToBcd("1." + std::string(63, '0') + "000", b));
  EXPECT_EQ(BcdToStr(b), "1");
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(BcdToStr(StrToBcd("12,5", comma), comma), "12,5");

  EXPECT_DOUBLE_EQ(BcdToDouble(StrToBcd("-123.45")), -123.45);
  EXPECT_EQ(BcdToStr(DoubleToBcd(0.1)), "0.1");
  EXPECT_EQ(BcdToStr(DoubleToBcd(-1.5e-7)), "-0.00000015");
  EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::infinity()), EBcdException);
  // Halves round away from zero by default, giving -3; passing true cuts the fraction off and
  // gives -2.
  EXPECT_EQ(BcdToInt64(StrToBcd("-2.5")), -3);
  EXPECT_EQ(BcdToInt64(StrToBcd("-2.5"), true), -2);
  EXPECT_EQ(BcdToInt64(IntegerToBcd(INT64_MIN)), INT64_MIN);
  EXPECT_THROW(BcdToInt64(StrToBcd("9223372036854775808")), EBcdOverflowException);
  // Comparison goes by value, so trailing zeros do not matter, and between two negatives the
  // larger magnitude is the smaller number.
  EXPECT_EQ(BcdCompare(StrToBcd("1.50"), StrToBcd("1.5")), 0);
  EXPECT_EQ(BcdCompare(StrToBcd("-2"), StrToBcd("1")), -1);
  EXPECT_EQ(BcdCompare(StrToBcd("-2"), StrToBcd("-10")), 1);
  EXPECT_EQ(BcdCompare(StrToBcd("0.001"), StrToBcd("0")), 1);
  TBcd bad = StrToBcd("1");
  // A nibble can hold 12, which is no decimal digit; the conversion to text must raise instead of
  // printing it.
  SetBcdDigit(bad, 0, 12);
  EXPECT_THROW(BcdToStr(bad), EBcdException);
}

TEST(Bcd, VariantType) {
  const TBcd b = StrToBcd("-123.45");
  Variant v = VarFMTBcdCreate(b);
  EXPECT_TRUE(VarIsFMTBcd(v));
  EXPECT_GE(v.VarType(), varFirstCustom);
  Variant copy = v;
  // The copy owns separate storage, so clearing v below must leave its value intact.
  EXPECT_NE(copy.Data().VPointer, v.Data().VPointer);
  v.Clear();
  EXPECT_EQ(copy.AsString(), "-123.45");
  EXPECT_DOUBLE_EQ(copy.AsDouble(), -123.45);
  EXPECT_EQ(copy.AsCurrency().Scaled, -1234500);
  EXPECT_EQ(copy.AsInteger(), -123);
  // -123 lies outside the byte range 0 to 255.
  EXPECT_THROW(copy.AsByte(), EVariantOverflowError);
  EXPECT_TRUE(copy == Variant("-123.45"));
  EXPECT_TRUE(copy == Variant(-123.45));
  EXPECT_EQ(VarCompareValue(copy, Variant(0)), vcLessThan);
  // This value is above INT64_MAX; a detour through a signed integer would turn it into -1.
  EXPECT_EQ(BcdToStr(VarToBcd(Variant(uint64_t(UINT64_MAX)))), "18446744073709551615");
  EXPECT_EQ(BcdToStr(VarToBcd(Variant(TCurrency::FromScaled(15)))), "0.0015");
  EXPECT_EQ(BcdToStr(VarToBcd(Variant("2.50"))), "2.5");
  EXPECT_THROW(VarToBcd(Variant::Null()), EVariantTypeCastError);
  const Variant cast = Variant(5).AsType(VarFMTBcd());
  EXPECT_TRUE(VarIsFMTBcd(cast));
  EXPECT_EQ(cast.AsString(), "5");
}

TEST(Guid, Text) {
  // The first three fields print as whole numbers and the eight bytes in order, split into two and
  // six. With braces that makes 32 hex digits, 4 dashes and 2 braces, or 38 characters.
  const TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xAB, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
  EXPECT_EQ(GuidToStr(g), "{0123ABCD-4567-89EF-ABCD-0123456789AB}");
  EXPECT_EQ(GuidToStr(g, false), "0123ABCD-4567-89EF-ABCD-0123456789AB");
  EXPECT_EQ(GuidToStr(g).size(), 38u);
  EXPECT_EQ(GuidToStr(g, false).size(), 36u);
  TGUID back{};
  EXPECT_TRUE(TryStrToGuid("{0123abcd-4567-89ef-abcd-0123456789ab}", back));
  EXPECT_EQ(back, g);
  EXPECT_TRUE(TryStrToGuid(GuidToStr(g), back));
  EXPECT_EQ(back, g);
  // Parsing requires the braces, so the short form from GuidToStr(g, false) does not read back.
  // The other rows have a missing digit, a non-hex letter, a wrong separator and no text at all.
  for (const char* bad :
       {"{0123ABCD-4567-89EF-ABCD-0123456789A}", "0123ABCD-4567-89EF-ABCD-0123456789AB",
        "{0123ABCD-4567-89EF-ABCD-0123456789AG}", "{0123ABCD+4567-89EF-ABCD-0123456789AB}", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TryStrToGuid(bad, back));
  }
  EXPECT_THROW(StrToGuid("x"), EConvertError);
}

}  // namespace
}  // namespace tvx
