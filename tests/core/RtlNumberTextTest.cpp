// Integer, floating and Boolean text of the run-time, and the general float text.
#include "core/RtlNumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tvx {
namespace {

TEST(RtlNumberText, IntegerText) {
  struct Case {
    const char* Text;
    bool Ok;
    int64_t Value;
  };
  // Hexadecimal takes $, x or 0x, octal & and binary %, so &17 is 8 + 7 = 15 and %101 is 4 + 1 =
  // 5. Hexadecimal may fill all 64 bits, which makes sixteen F digits -1, while decimal text has
  // to fit the signed range. Leading blanks and tabs are skipped, but a trailing blank is refused.
  const Case cases[] = {
      {"12", true, 12},
      {"  \t-12", true, -12},
      {"+7", true, 7},
      {"$FF", true, 255},
      {"xff", true, 255},
      {"X10", true, 16},
      {"0x10", true, 16},
      {"0X1f", true, 31},
      {"&17", true, 15},
      {"%101", true, 5},
      {"-$10", true, -16},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"12 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"&8", false, 0},
      {"%2", false, 0},
      {"1.5", false, 0},
      {"0x", false, 0},
      {"$1FFFFFFFFFFFFFFFF", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    int64_t v = 99;
    EXPECT_EQ(TryTextToInt64(c.Text, v), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value);
    }
  }
  uint64_t u = 0;
  EXPECT_TRUE(TryTextToUInt64("18446744073709551615", u));
  EXPECT_EQ(u, UINT64_MAX);
  // A minus sign is accepted for unsigned text only as long as the value is zero.
  EXPECT_TRUE(TryTextToUInt64("-0", u));
  EXPECT_EQ(u, 0u);
  EXPECT_FALSE(TryTextToUInt64("-1", u));
  EXPECT_FALSE(TryTextToUInt64("18446744073709551616", u));
  // 256 characters and more are refused, 255 accepted.
  int64_t v;
  // 254 blanks and one digit make exactly 255 characters; one more blank reaches the limit.
  EXPECT_TRUE(TryTextToInt64(std::string(254, ' ') + "5", v));
  EXPECT_FALSE(TryTextToInt64(std::string(255, ' ') + "5", v));
}

TEST(RtlNumberText, FloatText) {
  struct Case {
    const char* Text;
    char Sep;
    bool Ok;
    long double Value;
  };
  // Unlike integer text, a leading blank is refused here. Digits may be missing on one side of the
  // separator but not on both, an exponent needs digits, and grouping, hexadecimal, inf and nan
  // are not accepted.
  const Case cases[] = {
      {"1.5", '.', true, 1.5L},    {"1,5", ',', true, 1.5L}, {"-2.25e2", '.', true, -225.0L},
      {"+1E-2", '.', true, 0.01L}, {".5", '.', true, 0.5L},  {"5.", '.', true, 5.0L},
      {"1e19", '.', true, 1e19L},  {"1,5", '.', false, 0},   {"1.234.5", '.', false, 0},
      {"1,234.5", '.', false, 0},  {"", '.', false, 0},      {".", '.', false, 0},
      {"1e", '.', false, 0},       {"e5", '.', false, 0},    {" 1", '.', false, 0},
      {"inf", '.', false, 0},      {"nan", '.', false, 0},   {"0x10", '.', false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    long double x = 0;
    EXPECT_EQ(TryTextToExtended(c.Text, x, c.Sep), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(x, c.Value);
    }
  }
  long double x = 0;
  // An exponent out of range is no parse error: too large gives infinity with the sign kept, too
  // small gives zero.
  ASSERT_TRUE(TryTextToExtended("-1e99999", x, '.'));
  EXPECT_TRUE(std::isinf(x) && x < 0);
  ASSERT_TRUE(TryTextToExtended("1e-99999", x, '.'));
  EXPECT_EQ(x, 0);
}

TEST(RtlNumberText, BooleanAndGeneralText) {
  struct Case {
    const char* Text;
    bool Ok;
    bool Value;
  };
  // The words are matched without regard to case; other text must be a number, where anything but
  // zero is true.
  for (Case c : {Case{"true", true, true},
                 {"TRUE", true, true},
                 {"1", true, true},
                 {"-7", true, true},
                 {"0.5", true, true},
                 {"0", true, false},
                 {"False", true, false},
                 {"yes", false, false},
                 {"", false, false}}) {
    SCOPED_TRACE(c.Text);
    // Starting from the opposite of the expected value proves that a successful call really writes
    // its result.
    bool b = !c.Value;
    EXPECT_EQ(TryTextToBoolean(c.Text, b, '.'), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(b, c.Value);
    }
  }
  EXPECT_EQ(FloatToGeneralText(1.5L, ','), "1,5");
  EXPECT_EQ(FloatToGeneralText(0.1L, '.'), "0.1");
  // General text keeps at most 15 significant digits.
  EXPECT_EQ(FloatToGeneralText(1.0L / 3, '.'), "0.333333333333333");
  EXPECT_EQ(FloatToGeneralText(-1e20L, '.'), "-1E20");
  EXPECT_EQ(FloatToGeneralText(0.0L, '.'), "0");
  EXPECT_EQ(FloatToGeneralText(1.25e-7L, '.'), "1.25E-7");
}

}  // namespace
}  // namespace tvx
