/*
 * Checks trimming, case changes, comparison, substrings and integer text for byte strings, and
 * partly for UTF-16 strings. Two families are kept apart: the plain functions fold only ASCII
 * letters and compare code by code, while the Ansi and Wide ones follow the locale and fold
 * accented and Cyrillic letters too. Positions in substring calls count from 1. The last test runs
 * the locale-aware compares on several threads at once.
 */
#include "core/Rtl.h"
#include "core/RtlStrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/TestTools.h"

namespace tvx {
namespace {

TEST(RtlStrings, TrimRemovesControlsAndBlanks) {
  // Everything up to and including the blank, code 32, is trimmed at both ends; blanks in the
  // middle stay.
  EXPECT_EQ(Trim(std::string_view("\t\r\n a b \x01\x1f ")), "a b");
  EXPECT_EQ(TrimLeft(std::string_view("  x  ")), "x  ");
  EXPECT_EQ(TrimRight(std::string_view("  x  ")), "  x");
  EXPECT_EQ(Trim(std::string_view(" \xC2\xA0 ")), "\xC2\xA0");  // bytes above 32 stay
  EXPECT_EQ(Trim(std::string_view("   ")), "");
  EXPECT_EQ(Trim(std::u16string_view(u"\t\u00e9 ")), u"\u00e9");
  // The explicit length is needed because the text begins with a zero, which would otherwise end
  // it at once.
  std::string withZero("\0a\0", 3);
  EXPECT_EQ(Trim(std::string_view(withZero)), "a");
}

TEST(RtlStrings, AsciiCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(UpperCase(std::string_view("abz_AZ{\xC3\xA9}")), "ABZ_AZ{\xC3\xA9}");
  // The characters @ and [ sit directly before A and after Z, so they catch a letter range that is
  // off by one.
  EXPECT_EQ(LowerCase(std::string_view("ABZ@[\xC3\x89]")), "abz@[\xC3\x89]");
  EXPECT_EQ(UpperCase(std::u16string_view(u"a\u00e9")), u"A\u00e9");
}

TEST(RtlStrings, OrdinalCompares) {
  // Str is the expected case-sensitive result and Text the one with case folded. Results are
  // exactly -1, 0 or 1, so the swapped call must give the exact negative.
  struct TCase {
    const char* A;
    const char* B;
    int Str;
    int Text;
  } cases[] = {
      {"abc", "abc", 0, 0},    {"abc", "ABC", 1, 0}, {"ab", "abc", -1, -1},
      {"a_", "A", 1, 1},       {"_", "a", -1, 1},  // 'a' folds to 'A' (0x41), below '_' (0x5F)
      {"\xC3\xA9", "e", 1, 1},                     // bytes compare unsigned
      {"", "", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " / " + c.B);
    EXPECT_EQ(CompareStr(c.A, c.B), c.Str);
    EXPECT_EQ(CompareStr(c.B, c.A), -c.Str);
    EXPECT_EQ(CompareText(c.A, c.B), c.Text);
    EXPECT_EQ(CompareText(c.B, c.A), -c.Text);
    EXPECT_EQ(SameText(c.A, c.B), c.Text == 0);
  }
  // The accented letter is the same on both sides; only the ASCII letter differs in case.
  EXPECT_EQ(CompareText(std::u16string_view(u"\u00e9a"), std::u16string_view(u"\u00e9A")), 0);
  EXPECT_TRUE(SameText(std::u16string_view(u"Key"), std::u16string_view(u"KEY")));
}

TEST(RtlStrings, LocaleComparesFoldCaseBeyondAscii) {
  EXPECT_FALSE(RtlLocaleName().empty());
  EXPECT_EQ(AnsiCompareText("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0);  // été / ÉTÉ
  EXPECT_TRUE(AnsiSameText("\xD0\xB6", "\xD0\x96"));                        // ж / Ж
  EXPECT_NE(AnsiCompareStr("\xC3\xA9", "\xC3\x89"), 0);
  EXPECT_EQ(AnsiCompareStr("abc", "abc"), 0);
  EXPECT_EQ(AnsiCompareStr("ab", "abc"), -1);
  EXPECT_EQ(WideCompareText(u"\u00e9T\u00e9", u"\u00c9t\u00c9"), 0);
  // The emoji takes two UTF-16 units, which must be kept together while the letter after it is
  // folded.
  EXPECT_TRUE(WideSameText(u"\U0001F600x", u"\U0001F600X"));
  // The sharp s has no single capital here and stays as it is, so the text does not grow to SS.
  // The literal is split because the e after \x9F would otherwise be read as another hexadecimal
  // digit.
  EXPECT_EQ(AnsiUpperCase("stra\xC3\x9F"
                          "e \xC3\xA9"),
            "STRA\xC3\x9F"
            "E \xC3\x89");
  EXPECT_EQ(AnsiLowerCase("\xD0\x96\xC3\x89Z"), "\xD0\xB6\xC3\xA9z");
  EXPECT_EQ(WideUpperCase(u"\u00e9\U0001F600a"), u"\u00c9\U0001F600A");
  EXPECT_EQ(WideLowerCase(u"\u0416"), u"\u0436");
  // A malformed byte survives a case change unchanged.
  EXPECT_EQ(AnsiUpperCase("a\xFF"
                          "b"),
            "A\xFF"
            "B");
}

TEST(RtlStrings, LocaleCompareIsAConsistentOrder) {
  // The words include accented, empty and zero-containing strings. Every pair is compared both
  // ways, since sorting relies on an order that reverses when its arguments are swapped.
  std::vector<std::string> words = {
      "b", "a", "\xC3\xA9", "A", "ab", "", "Z", std::string("a\0b", 3), std::string("a\0c", 3)};
  for (const std::string& x : words)
    for (const std::string& y : words) {
      SCOPED_TRACE(x + "|" + y);
      EXPECT_EQ(AnsiCompareStr(x, y), -AnsiCompareStr(y, x));
      EXPECT_EQ(AnsiCompareText(x, y), -AnsiCompareText(y, x));
    }
  // Text after an embedded zero still counts.
  EXPECT_EQ(AnsiCompareStr(std::string("a\0b", 3), std::string("a\0c", 3)), -1);
  // Equal up to the end of the shorter text, the longer one is greater, even when its extra
  // character is a zero.
  EXPECT_EQ(AnsiCompareStr(std::string("a\0", 2), "a"), 1);
  std::sort(words.begin(), words.end(),
            [](const std::string& x, const std::string& y) { return AnsiCompareStr(x, y) < 0; });
  EXPECT_EQ(words.front(), "");
}

TEST(RtlStrings, Substrings) {
  // Pos counts from 1 and gives 0 when nothing is found, as it does for an empty search text.
  EXPECT_EQ(Pos("lo", "hello lo"), 4);
  EXPECT_EQ(Pos("x", "hello"), 0);
  EXPECT_EQ(Pos("", "hello"), 0);
  EXPECT_EQ(Copy(std::string_view("hello"), 2, 3), "ell");
  // A start below 1 is taken as 1 without shortening the count, so two characters are returned. A
  // count past the end is cut, and a start past the end or a negative count gives an empty string.
  EXPECT_EQ(Copy(std::string_view("hello"), 0, 2), "he");
  EXPECT_EQ(Copy(std::string_view("hello"), 4, 100), "lo");
  EXPECT_EQ(Copy(std::string_view("hello"), 6, 1), "");
  EXPECT_EQ(Copy(std::string_view("hello"), 2, -1), "");
  EXPECT_EQ(Copy(std::u16string_view(u"hello"), 5, 1), u"o");
  EXPECT_TRUE(StartsText("SEL", "select 1"));
  EXPECT_FALSE(StartsStr("SEL", "select 1"));
  EXPECT_TRUE(EndsText(".DB", "main.db"));
  // The suffix comes first and is longer than the text, so the check must not reach before the
  // text's start.
  EXPECT_FALSE(EndsText("long.db", ".db"));
  EXPECT_TRUE(ContainsText("Hello World", "o w"));
  EXPECT_FALSE(ContainsStr("Hello World", "o w"));
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(QuotedStr("a\"b", '"'), "\"a\"\"b\"");
}

TEST(RtlStrings, IntegerText) {
  // The lowest value is written as a difference because its digits without the sign do not fit a
  // signed 64-bit literal.
  EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(UIntToStr(18446744073709551615ULL), "18446744073709551615");
  EXPECT_EQ(IntToHex(0xBEEF, 8), "0000BEEF");
  // The second argument is a minimum width: short values get zeros in front, longer ones are never
  // cut.
  EXPECT_EQ(IntToHex(0xABCDEF, 2), "ABCDEF");
  // Negative values show 32 bits, or 64 for 64-bit types.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  // A 16-bit value is widened to 32 bits first, so -2 shows eight digits although four were asked
  // for.
  EXPECT_EQ(IntToHex(int16_t{-2}, 4), "FFFFFFFE");
  EXPECT_EQ(IntToHex(int64_t{-1}, 4), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0xFFFFFFFFu, 2), "FFFFFFFF");

  // Hexadecimal text may fill all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 is one too
  // large and is refused. A sign is accepted before the prefix but not after it.
  struct TCase {
    const char* Text;
    bool Ok;
    int32_t Value;
  } cases[] = {
      {"42", true, 42},
      {"  -17", true, -17},
      {"+5", true, 5},
      {"$FF", true, 255},
      {"0x10", true, 16},
      {"x1f", true, 31},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"12 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"1e3", false, 0},
      {"--1", false, 0},
      {"$", false, 0},
      {"0x-1", false, 0},
      {"1.0", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value);
    }
    // The default -99 is not the value of any valid case, so a wrongly refused text cannot pass
    // unnoticed.
    EXPECT_EQ(StrToIntDef(c.Text, -99), c.Ok ? c.Value : -99);
  }
  int64_t v64 = 0;
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", v64));
  EXPECT_EQ(v64, INT64_MIN);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", v64));
  uint64_t u64 = 0;
  EXPECT_TRUE(TryStrToUInt64("18446744073709551615", u64));
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_FALSE(TryStrToUInt64("-1", u64));
  try {
    StrToInt("12a");
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'12a' is not a valid integer value");
  }
  // A lone x is a hexadecimal prefix without digits and so is no number.
  EXPECT_THROW(StrToInt64("x"), EConvertError);
}

// The first locale-aware compares of the process run on several threads at once: the locale
// object is created once and each thread's scratch buffers are its own.
TEST(RtlStrings, LocaleComparesFromSeveralThreads) {
  // The counter is atomic because the threads add to it at the same time.
  std::atomic<int> bad{0};
  test::RunTogether(4, [&](int) {
    for (int i = 0; i < 2000; ++i) {
      // With case folded, abc comes before ABD because c is less than d.
      if (AnsiCompareText("abc", "ABD") >= 0 || AnsiCompareStr("b", "a") <= 0) ++bad;
      if (WideCompareText(u"xyz", u"XYZ") != 0) ++bad;
    }
  });
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tvx
