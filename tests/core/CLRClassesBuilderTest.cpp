/*
 * Checks the narrow and wide string builders by their text, their length and often their exact
 * capacity. When an addition does not fit, the expected new capacity is the length needed plus
 * half the old capacity, and the tests reach that rule through appending, inserting, replacing and
 * setting the length. Shortening a builder keeps its buffer, so later calls can meet old
 * characters again. The rest covers rejected ranges, which must leave the text as it was, and
 * harmless inputs such as a null builder or a negative repeat count.
 */
#include "core/CLRClassesBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvx {
namespace {

TEST(StringBuilder, AppendCharGrowthSequence) {
  AnsiStringBuilder b(0);
  std::vector<int32_t> caps;
  // The fifth character finds 4 of 4 places used, so the capacity becomes 4 + 1 + 2 = 7; the
  // eighth makes it 7 + 1 + 3 = 11.
  for (char c : std::string("abcdefghij")) {
    b.AppendChar(c);
    caps.push_back(b.Capacity());
  }
  // L + 1 + C div 2 whenever the buffer is full.
  EXPECT_EQ(caps, (std::vector<int32_t>{1, 2, 4, 4, 7, 7, 7, 11, 11, 11}));
  EXPECT_EQ(b.ToString(), "abcdefghij");
  EXPECT_EQ(b.Length(), 10);
}

TEST(StringBuilder, AppendAndInsertGrowth) {
  struct TCase {
    int32_t Capacity;
    const char* Initial;
    const char* Appended;
    int32_t ExpectedCapacity;
  };
  // In the second row 3 + 10 = 13 characters fit into 16, so the capacity stays. In the last row
  // half of 0 adds nothing, which leaves exactly the one place needed.
  const TCase cases[] = {
      {4, "", "0123456789", 12},  // 0 + 10 + 4 div 2
      {16, "abc", "0123456789", 16},
      {10, "abcdefgh", "xyz", 16},  // 8 + 3 + 5
      {0, "", "x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Appended);
    AnsiStringBuilder b(c.Capacity);
    b.Append(c.Initial);
    b.Append(c.Appended);
    EXPECT_EQ(b.Capacity(), c.ExpectedCapacity);
    EXPECT_EQ(b.ToString(), std::string(c.Initial) + c.Appended);
  }
  AnsiStringBuilder ins(4);
  ins.Append("abcd");
  ins.Insert(2, "XY");  // 4 + 2 + 2
  EXPECT_EQ(ins.Capacity(), 8);
  EXPECT_EQ(ins.ToString(), "abXYcd");
  // An index equal to the length is allowed and appends. The two inserts bring the length from 6
  // to 8.
  ins.Insert(6, "!");
  ins.Insert(0, "<");
  EXPECT_EQ(ins.ToString(), "<abXYcd!");
}

TEST(StringBuilder, SetLengthDropsASeparatorAndExposesStaleCharacters) {
  AnsiStringBuilder b(16);
  b.Append("a, b, ");
  // Only the length changes here; the comma and blank stay in the buffer, which is why lengthening
  // to 6 below brings them back.
  b.SetLength(b.Length() - 2);
  EXPECT_EQ(b.ToString(), "a, b");
  EXPECT_EQ(b.Capacity(), 16);
  // Chars checks its index against the capacity, not the length, so a position just past the text
  // can be read.
  EXPECT_EQ(b.Chars(b.Length()), ',');  // stale buffer character
  EXPECT_EQ(b.Chars(15), '\0');         // never used
  EXPECT_EQ(b.Chars(16), '\0');         // at the capacity
  EXPECT_EQ(b.Chars(-1), '\0');
  b.SetLength(6);
  EXPECT_EQ(b.ToString(), "a, b, ");
  // The free space (12) is compared with the new length itself: 13 + 6 + 16 div 2.
  b.SetLength(13);
  EXPECT_EQ(b.Capacity(), 27);
  EXPECT_EQ(b.ToString(), std::string("a, b, ") + std::string(7, '\0'));
  b.SetLength(0);
  EXPECT_EQ(b.ToString(), "");
  EXPECT_EQ(b.Capacity(), 27);
  EXPECT_THROW(b.SetLength(-1), EArgumentOutOfRangeException);
}

TEST(StringBuilder, ReplaceGrowsByTheExtraCharacters) {
  AnsiStringBuilder b(2);
  b.Append("aaa");  // 0 + 3 + 1
  EXPECT_EQ(b.Capacity(), 4);
  // The first replacement brings the length from 3 to 4 and fits; the second needs a fifth place
  // and triggers the growth; the third fits into 7.
  b.Replace("a", "aa");  // grows once: 4 + 1 + 2
  EXPECT_EQ(b.Capacity(), 7);
  EXPECT_EQ(b.ToString(), "aaaaaa");
}

TEST(StringBuilder, ReplaceTable) {
  struct TCase {
    const char* Text;
    const char* Old;
    const char* New;
    const char* Expected;
  };
  // The search goes on behind the inserted text and matches do not overlap: in "ababab" the first
  // "aba" becomes "c" and the remaining "bab" holds no further match.
  const TCase cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},  // each original a once
      {"xabyab", "ab", "", "xy"},
      {"xabyab", "ab", "cd", "xcdycd"},
      {"abcabc", "bc", "X", "aXaX"},
      {"abc", "abcd", "Z", "abc"},  // longer than the text
      {"abc", "", "Z", "abc"},      // empty pattern changes nothing
      {"Abc", "a", "z", "Abc"},     // case-sensitive
      {"aXbXc", "X", "<->", "a<->b<->c"},
      {"ababab", "aba", "c", "cbab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " / " + c.Old + " / " + c.New);
    // The small capacity makes the longer texts grow the buffer while they are appended.
    AnsiStringBuilder b(2);
    b.Append(c.Text);
    b.Replace(c.Old, c.New);
    EXPECT_EQ(b.ToString(), c.Expected);
    EXPECT_EQ(b.Length(), int32_t(std::string(c.Expected).size()));
  }
}

TEST(StringBuilder, RangeChecks) {
  AnsiStringBuilder b(4);
  b.Append("abc");
  EXPECT_THROW(b.Insert(4, "x"), EArgumentOutOfRangeException);
  EXPECT_THROW(b.Insert(-1, "x"), EArgumentOutOfRangeException);
  // Source positions count from 0: 3 + 3 reaches past the five characters of "hello".
  EXPECT_THROW(b.AppendChars("hello", 3, 3), EArgumentOutOfRangeException);
  EXPECT_THROW(b.AppendChars("hello", -1, 1), EArgumentOutOfRangeException);
  const char arr[] = {'p', 'q', 'r'};
  EXPECT_THROW(b.AppendArray(arr, 1, 3), EArgumentOutOfRangeException);
  EXPECT_EQ(b.ToString(), "abc");
  b.AppendChars("hello", 1, 3);
  b.AppendArray(arr, 1, 2);
  // With a count of 0 the start is not checked, so 100 raises nothing.
  b.AppendChars("ignored", 100, 0);
  EXPECT_EQ(b.ToString(), "abcellqr");
}

TEST(StringBuilder, BuildersAndRepeats) {
  AnsiStringBuilder a(0), other(0);
  a.AppendBuilder(nullptr);
  a.AppendBuilder(&other);
  EXPECT_EQ(a.Length(), 0);
  other.Append("xy");
  a.AppendBuilder(&other);
  // Source and target are the same buffer, and "xy" must be doubled once to "xyxy", not copied on
  // into its own growing end.
  a.AppendBuilder(&a);  // itself
  a.AppendCharRepeat('-', 3);
  a.AppendCharRepeat('-', -2);
  a.Append('!');
  EXPECT_EQ(a.ToString(), "xyxy---!");
  // The start text is longer than the given capacity of 2 and must still be kept whole.
  AnsiStringBuilder withValue("start", 2);
  EXPECT_EQ(withValue.ToString(), "start");
}

TEST(StringBuilder, WideBuilder) {
  WideStringBuilder w(0);
  w.Append(u"\u0416\u0436");
  w.AppendChar(u'!');
  w.AppendCharRepeat(u'\u00E9', 2);
  w.Insert(1, u"-");
  // Both accented letters turn into two characters, which gives the four at the end.
  w.Replace(u"\u00E9", u"ee");
  EXPECT_EQ(w.ToString(), u"\u0416-\u0436!eeee");
  EXPECT_EQ(w.Chars(0), u'\u0416');
  w.SetLength(2);
  EXPECT_EQ(w.ToString(), u"\u0416-");
}

}  // namespace
}  // namespace tvx
