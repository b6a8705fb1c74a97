/*
 * Checks the string helpers: hashing, splitting, dequoting, searching, character sets, stepping
 * over UTF-8, and a few unrelated utilities. The hash is compared with a byte-by-byte reference
 * written here, which is itself first checked against published values. Positions in strings count
 * from 1 with 0 for not found, while list indexes count from 0 with -1 for not found. Most other
 * cases are tables of input and expected result, run in a loop that names the failing row.
 */
#include "core/QVFunctionsStr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace tvx {
namespace {

// Reference hashlittle of lookup3 (byte-at-a-time path), with the factor applied to the
// length in the initial value as a parameter: 1 is the published algorithm, 4 this system's.
uint32_t RefRot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Absorbs 12-byte blocks into a, b and c, adds the remaining bytes, then runs a final mix and
// returns c. The caller must supply length readable bytes at k; with length 0 the pointer is not
// read.
uint32_t RefHashLittle(const uint8_t* k, size_t length, uint32_t initval, uint32_t lengthFactor) {
  uint32_t a, b, c;
  // Unsigned arithmetic wraps modulo 2^32 as the algorithm requires. With factor 4, a 2-byte input
  // adds 8 here.
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) * lengthFactor + initval;
  // Strictly greater than 12, so a last full block goes to the switch and gets the final mix. 24
  // bytes take one round here and leave 12.
  while (length > 12) {
    a += k[0];
    a += static_cast<uint32_t>(k[1]) << 8;
    a += static_cast<uint32_t>(k[2]) << 16;
    // Bytes are joined in little-endian order whatever the host or alignment. The cast matters: a
    // uint8_t promotes to signed int, and shifting a value of 0x80 or more by 24 would reach the
    // sign bit.
    a += static_cast<uint32_t>(k[3]) << 24;
    b += k[4];
    b += static_cast<uint32_t>(k[5]) << 8;
    b += static_cast<uint32_t>(k[6]) << 16;
    b += static_cast<uint32_t>(k[7]) << 24;
    c += k[8];
    c += static_cast<uint32_t>(k[9]) << 8;
    c += static_cast<uint32_t>(k[10]) << 16;
    c += static_cast<uint32_t>(k[11]) << 24;
    // mix(a, b, c)
    a -= c;
    // Each step reads values the previous one has just changed, so neither the order nor the
    // rotation counts can be altered without changing the hash.
    a ^= RefRot(c, 4);
    c += b;
    b -= a;
    b ^= RefRot(a, 6);
    a += c;
    c -= b;
    c ^= RefRot(b, 8);
    b += a;
    a -= c;
    a ^= RefRot(c, 16);
    c += b;
    b -= a;
    b ^= RefRot(a, 19);
    a += c;
    c -= b;
    c ^= RefRot(b, 4);
    b += a;
    // Length and pointer move together, so k[0] in the switch below is the first byte not yet
    // absorbed.
    length -= 12;
    k += 12;
  }
  // Enters at the number of bytes left and falls through to the first one: with 3 left, k[2], k[1]
  // and k[0] go into a, while b and c get nothing.
  switch (length) {
    case 12:
      c += static_cast<uint32_t>(k[11]) << 24;
      [[fallthrough]];
    case 11:
      c += static_cast<uint32_t>(k[10]) << 16;
      [[fallthrough]];
    case 10:
      c += static_cast<uint32_t>(k[9]) << 8;
      [[fallthrough]];
    case 9:
      c += k[8];
      [[fallthrough]];
    case 8:
      b += static_cast<uint32_t>(k[7]) << 24;
      [[fallthrough]];
    case 7:
      b += static_cast<uint32_t>(k[6]) << 16;
      [[fallthrough]];
    case 6:
      b += static_cast<uint32_t>(k[5]) << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += static_cast<uint32_t>(k[3]) << 24;
      [[fallthrough]];
    case 3:
      a += static_cast<uint32_t>(k[2]) << 16;
      [[fallthrough]];
    case 2:
      a += static_cast<uint32_t>(k[1]) << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      break;
    // Reached only for empty input, since the loop leaves 1 to 12 bytes of any other. The initial
    // value is returned without the final mix.
    case 0:
      return c;
  }
  // final(a, b, c)
  c ^= b;
  c -= RefRot(b, 14);
  a ^= c;
  a -= RefRot(c, 11);
  b ^= a;
  b -= RefRot(a, 25);
  c ^= b;
  c -= RefRot(b, 16);
  a ^= c;
  a -= RefRot(c, 4);
  b ^= a;
  b -= RefRot(a, 14);
  c ^= b;
  c -= RefRot(b, 24);
  return c;
}

TEST(HashLittle, ReferenceMatchesPublishedVectors) {
  // The published lookup3 self-test values, to trust the reference above.
  const auto* text = reinterpret_cast<const uint8_t*>("Four score and seven years ago");
  EXPECT_EQ(RefHashLittle(text, 0, 0, 1), 0xdeadbeefu);
  EXPECT_EQ(RefHashLittle(text, 30, 0, 1), 0x17770551u);
  // Same text with only the initial value changed, which shows that initval takes part in the
  // result.
  EXPECT_EQ(RefHashLittle(text, 30, 1, 1), 0xcd628161u);
}

TEST(HashLittle, AgreesWithReferenceForLengthsAndAlignments) {
  // A null pointer is accepted when the length is 0.
  EXPECT_EQ(HashLittle(nullptr, 0, 0), 0xDEADBEEFu);
  EXPECT_EQ(HashLittle("", 0, 5), 0xDEADBEEFu + 5);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The 8 spare bytes leave room for the offsets: the furthest read ends at 3 + 64 = 67.
  std::vector<uint8_t> storage(64 + 8);
  for (uint8_t& b : storage) b = static_cast<uint8_t>(rng());
  // Chosen around the 12-byte block edges (11, 12, 13, then 23, 24, 25, then 36, 37), where the
  // loop hands over to the tail.
  const size_t lengths[] = {1, 2, 3, 4, 5, 11, 12, 13, 23, 24, 25, 31, 36, 37, 64};
  const uint32_t inits[] = {0, 1, 0x9E3779B9u};
  for (size_t len : lengths)
    for (size_t offset = 0; offset < 4; ++offset)
      for (uint32_t init : inits) {
        SCOPED_TRACE(testing::Message()
                     << "len " << len << " offset " << offset << " init " << init);
        const uint8_t* p = storage.data() + offset;
        EXPECT_EQ(HashLittle(p, len, init), RefHashLittle(p, len, init, 4));
      }
  // The same bytes at two alignments hash alike.
  std::vector<uint8_t> copy(storage.begin() + 1, storage.begin() + 1 + 31);
  EXPECT_EQ(HashLittle(copy.data(), 31, 3), HashLittle(storage.data() + 1, 31, 3));
}

TEST(HashLittle, StringForms) {
  const std::string s = "Four score and seven years ago";
  EXPECT_EQ(HashAnsiString(s, 0),
            RefHashLittle(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 0, 4));
  EXPECT_EQ(HashAnsiString("", 9), 0xDEADBEEFu + 9);
  EXPECT_EQ(
      HashBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 2),
      HashAnsiString(s, 2));
  // One UTF-16 unit is 2 bytes, little endian: the initial value uses length 2 (8 after shift).
  const uint8_t le[] = {0x41, 0x04};
  EXPECT_EQ(HashWideString(u"\u0441", 0), RefHashLittle(le, 2, 0, 4));
  const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE};
  // This character is stored as the surrogates D83D DE00, so the hash sees 4 bytes, not one
  // character.
  EXPECT_EQ(HashWideString(u"\U0001F600", 1), RefHashLittle(pair, 4, 1, 4));
}

// Each character of Delims separates on its own, and empty fields are kept, so n separators give n
// + 1 parts. Empty text is the exception and gives no part at all.
TEST(QVFunctionsStr, SplitString) {
  struct TCase {
    const char* S;
    const char* Delims;
    std::vector<std::string> Parts;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"", ",", {}},
      {",", ",", {"", ""}},
      {"a;b,c", ";,", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
      {",x,", ",", {"", "x", ""}},
      // A non-ASCII delimiter is one whole character: "è" (C3 A8) shares its lead byte with
      // the delimiter "é" (C3 A9) and must not split.
      {"a\xC3\xA9"
       "b\xC3\xA8"
       "c",
       "\xC3\xA9",
       {"a",
        "b\xC3\xA8"
        "c"}},
      {"x\xE2\x82\xAC"
       "y;z",
       ";\xE2\x82\xAC",
       {"x", "y", "z"}},  // € and ;
      {"\xC3\xA9\xC3\xA9", "\xC3\xA9", {"", "", ""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.S);
    // The old entry shows that SplitString replaces the list instead of appending to it.
    std::vector<std::string> parts = {"stale"};
    SplitString(parts, c.S, c.Delims);
    EXPECT_EQ(parts, c.Parts);
  }
}

TEST(QVFunctionsStr, DequotedStr) {
  struct TCase {
    const char* S;
    const char* Expected;
  } cases[] = {
      {"\"ab\"\"c\"", "ab\"c"},  // fully quoted, doubled quote inside
      {"\"abc", "\"abc"},        // unterminated: S back
      {"abc", "abc"},            // unquoted: S back
      {"\"\"", ""},              // two quotes alone
      {"\"ab\"cd", "ab"},        // quoted text followed by more characters
      {"\"\"x", "\"\"x"},        // empty quoted text followed by more: S back
      {"", ""},
      {"\"", ""},
      {"'x'", "'x'"},  // another quote character is plain text
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.S);
    EXPECT_EQ(DequotedStr(c.S, '"'), c.Expected);
  }
  // The quote character is a parameter; inside the quotes a doubled one stands for a single one.
  EXPECT_EQ(DequotedStr("'it''s'", '\''), "it's");
}

TEST(QVFunctionsStr, SearchAndSubstrings) {
  EXPECT_EQ(PosEx("ab", "abcab", 1), 1);
  EXPECT_EQ(PosEx("ab", "abcab", 3), 4);  // ignores the occurrence at 1
  EXPECT_EQ(PosEx("ab", "abcab", 5), 0);
  // A start beyond the end just finds nothing, while a start below 1 throws.
  EXPECT_EQ(PosEx("ab", "abcab", 99), 0);
  EXPECT_EQ(PosEx("", "abc", 2), 0);
  EXPECT_THROW(PosEx("a", "abc", 0), EArgumentOutOfRangeException);
  EXPECT_THROW(PosEx("a", "abc", -5), EArgumentOutOfRangeException);

  EXPECT_EQ(LeftStr("hello", 2), "he");
  EXPECT_EQ(LeftStr("hello", 10), "hello");
  EXPECT_EQ(LeftStr("hello", -1), "");
  EXPECT_EQ(RightStr("hello", 2), "lo");
  EXPECT_EQ(RightStr("hello", 10), "hello");
  EXPECT_EQ(RightStr("hello", 0), "");

  const std::vector<std::string> values = {"a", "b", "B"};
  // The comparison is case-sensitive: "b" at index 1 is passed over.
  EXPECT_EQ(IndexStr("B", values), 2);
  EXPECT_EQ(IndexStr("c", values), -1);
  EXPECT_EQ(IndexStr("y", {"x", "y"}), 1);

  std::string word, rest = "key=value=more";
  // The second argument is input and output: it is cut after the first delimiter, so later ones
  // stay in it. Without a delimiter the whole text becomes the word and the rest is emptied.
  ExtractFirstWord(word, rest, "=");
  EXPECT_EQ(word, "key");
  EXPECT_EQ(rest, "value=more");
  rest = "single";
  ExtractFirstWord(word, rest, "=");
  EXPECT_EQ(word, "single");
  EXPECT_EQ(rest, "");
  // Here the delimiter is the whole string "::", not a set of characters.
  TextBefore(word, "a::b::c", "::");
  EXPECT_EQ(word, "a");
  TextBefore(word, "abc", "::");
  EXPECT_EQ(word, "abc");
}

TEST(QVFunctionsStr, CharactersAndSets) {
  TSysCharSet digits;
  digits.IncludeRange('0', '9');
  EXPECT_TRUE(CharInSet('5', digits));
  EXPECT_FALSE(CharInSet('a', digits));
  constexpr TSysCharSet blanks(" \t");
  EXPECT_TRUE(CharInSet('\t', blanks));
  // The set holds one bit per character value: tab is 9 = 1 * 8 + 1. The blank, 32, falls in byte
  // 4 and does not disturb this one.
  EXPECT_EQ(blanks.Bits[1], 0x02);  // bit 9 is bit 1 of byte 1
  TSysCharSet high;
  // Where char is signed this value is negative, so the set has to treat it as 233 to find its
  // bit.
  high.Include('\xE9');
  EXPECT_TRUE(CharInSet('\xE9', high));
  EXPECT_TRUE(CharInSet(u'\u00e9', high));
  EXPECT_FALSE(CharInSet(u'\u01e9', high));  // above 255, though its low byte is in the set
  EXPECT_TRUE(CharInString('c', "abc"));
  EXPECT_FALSE(CharInString('d', "abc"));

  std::string s = "old";
  AnsiStringOfChar(s, '*', 3);
  EXPECT_EQ(s, "***");
  AnsiStringOfChar(s, '*', -1);
  EXPECT_EQ(s, "");
  EXPECT_EQ(WideStringOfChar(u'\u00e9', 2), u"\u00e9\u00e9");
  EXPECT_EQ(StringLength("abc"), 3);
  // s is empty at this point, so this call lengthens it.
  SetStringLength(s, 2);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(EnumValueText(1), "Hour");
  EXPECT_EQ(EnumValueText(4), "True");
  EXPECT_EQ(EnumValueText(0), "False");
  EXPECT_EQ(EnumValueText(9), "False");
}

TEST(QVFunctionsStr, NextCharIndexStepsOverUtf8) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  int32_t i = 1;
  std::vector<int32_t> steps;
  // The bound is needed because an index past the end throws. The steps add 1, 2, 3, 4 and 1
  // bytes, which ends at 12, one past the 11 bytes.
  while (i <= static_cast<int32_t>(s.size())) {
    steps.push_back(i);
    i = NextCharIndex(s, i);
  }
  EXPECT_EQ(steps, (std::vector<int32_t>{1, 2, 4, 7, 11}));
  EXPECT_EQ(i, 12);
  EXPECT_EQ(NextCharIndex("\xF0\x9F", 1), 3);  // a cut sequence stops at the end
  EXPECT_EQ(NextCharIndex("\x80x", 1), 2);     // a stray continuation byte is one step
  // A lead byte without its continuation bytes does not swallow the characters after it.
  EXPECT_EQ(NextCharIndex("\xC3"
                          "a",
                          1),
            2);
  // E2 announces three bytes but only one continuation byte follows, so the step covers two and
  // stops on the "1". The literal is split to keep that digit out of the hex escape.
  EXPECT_EQ(NextCharIndex("\xE2\x82"
                          "1",
                          1),
            3);
  EXPECT_EQ(NextCharIndex("\xF0\x9F\x98"
                          "12",
                          1),
            4);
  // Written as try and catch because EXPECT_THROW would not give access to the message.
  try {
    NextCharIndex("abc", 4);
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message.find("QVFunctions"), std::string::npos);
  }
  EXPECT_THROW(NextCharIndex("abc", 0), EAssertionFailed);
}

// The rows fit a greedy product of the primes 7, 5, 3 and 2, tried from the largest down while the
// result stays within B. So 36 with limit 12 gives 3 * 3 = 9, since 9 * 2 exceeds 12, although 12
// also divides 36. Likewise 210 with 50 gives 7 * 5 = 35, not 42. With no usable factor, or A = 0,
// the result is 1.
TEST(QVFunctionsStr, LargestSmoothFactor) {
  struct TCase {
    int32_t A, B, Expected;
  } cases[] = {{36, 10, 9}, {36, 36, 36}, {36, 12, 9}, {7, 100, 7},   {11, 100, 1},
               {1, 5, 1},   {0, 5, 1},    {64, 10, 8}, {210, 50, 35}, {1024, 1000, 512}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.A << ", " << c.B);
    EXPECT_EQ(LargestSmoothFactor(c.A, c.B), c.Expected);
  }
}

TEST(QVFunctionsStr, ModuleFileName) {
  // In a test program the code lives in the executable itself.
  std::string name = GetModuleFileName();
  std::string dir = GetModuleDirectory();
  EXPECT_EQ(name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
  // Must stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
}

}  // namespace
}  // namespace tvx
