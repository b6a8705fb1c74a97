/*
 * Checks conversions between 8-bit text, UTF-16 and encoded bytes against fixed values, written
 * mostly as hex so that malformed input can be spelled out too. It starts with the encoding
 * objects, which are shared between callers and threads, and their range forms, which write into a
 * caller's buffer. It then turns to the UTF-8 functions below them: whole strings, single
 * characters, cut blocks and buffers of limited size. Byte swapping and the choice of a code page
 * from the locale come last; the locale test changes the environment of the whole process and puts
 * it back.
 */
#include "core/CLRClassesEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/TestTools.h"
#include "core/QVFunctionsEncoding.h"

namespace tvx {
namespace {

using test::FromHex;
using test::ToHex;

// Builds a string from raw bytes, which need not be valid UTF-8.
std::string U8(std::string_view hex) { return FromHex(hex); }

TEST(EncodingShared, DefaultIsTheUtf8ObjectAndCodePagesMapToSharedInstances) {
  // These checks compare addresses: a code page number and the named accessor must lead to the
  // same object, not just to one that behaves alike.
  EXPECT_EQ(Encoding::Default(), Encoding::UTF8());
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
  EXPECT_NE(dynamic_cast<UTF8Encoding*>(Encoding::Default()), nullptr);
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::ASCII());
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte);
  EXPECT_FALSE(Encoding::UTF8()->IsSingleByte);
  EXPECT_FALSE(Encoding::Unicode()->IsSingleByte);
}

TEST(EncodingShared, CodePageCacheReturnsOneInstancePerCodePageAcrossThreads) {
  // The threads write to separate elements of a vector that no longer changes its size, so they
  // need no lock; the joins come before the reading.
  std::vector<Encoding*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = Encoding::GetEncoding(1251); });
  for (auto& t : threads) t.join();
  for (Encoding* e : seen) EXPECT_EQ(e, seen[0]);
  auto* cp = dynamic_cast<CodePageEncoding*>(seen[0]);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->CodePage(), 1251);
  EXPECT_TRUE(cp->IsSingleByte);
  // Code page 932 mixes one-byte and two-byte characters, so it must not count as single-byte.
  EXPECT_FALSE(dynamic_cast<CodePageEncoding*>(Encoding::GetEncoding(932))->IsSingleByte);
  EXPECT_THROW(Encoding::GetEncoding(123456), EEncodingError);
}

// Threads convert at once through shared code-page objects (one iconv pair each, used under
// its lock) and through the locale's converter, which the first of them creates.
TEST(EncodingShared, ConvertersAreSharedAcrossThreads) {
  // The threads add up mismatches in an atomic counter, and one check after the join reports them.
  std::atomic<int> bad{0};
  test::RunTogether(4, [&](int) {
    for (int i = 0; i < 500; ++i) {
      if (test::ToHex(Encoding::GetEncoding(1251)->GetBytes(U8("d096d0b0"))) != "c6e0") ++bad;
      if (Encoding::GetEncoding(932)->GetString(test::HexBytes("82a0")) != U8("e38182")) ++bad;
      TCodePageConverter& locale = GetLocaleTextEncoding();
      if (locale.GetByteString(u"abc") != "abc") ++bad;
      if (AnsiToUtf8(Utf8ToAnsi("plain")) != "plain") ++bad;
    }
  });
  EXPECT_EQ(bad.load(), 0);
}

TEST(EncodingUtf16, BigAndLittleEndianBytes) {
  EXPECT_EQ(test::ToHex(Encoding::BigEndianUnicode()->GetBytesWide(u"AB")), "00410042");
  EXPECT_EQ(test::ToHex(Encoding::Unicode()->GetBytesWide(u"AB")), "41004200");
  // 8-bit text is read as UTF-8 first.
  EXPECT_EQ(test::ToHex(Encoding::Unicode()->GetBytes(U8("d096"))), "1604");
  // The two bytes d0 96 are one character, U+0416, so the result is one unit and differs from the
  // line above only in byte order.
  EXPECT_EQ(test::ToHex(Encoding::BigEndianUnicode()->GetBytes(U8("d096"))), "0416");
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetWideString(test::HexBytes("00410042")), u"AB");
  EXPECT_EQ(Encoding::Unicode()->GetString(test::HexBytes("16044100")), U8("d09641"));
  // An odd last byte is not used.
  EXPECT_EQ(Encoding::Unicode()->GetWideStringRange(test::HexBytes("410042"), 0, 3), u"A");
  // A negative count gives the largest int32 instead of a negative result; 0x7FFFFFFF is also what
  // 0xFFFFFFFE, the unsigned form of -2, yields when halved.
  EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(-2), int32_t(0x7FFFFFFF));
  EXPECT_EQ(Encoding::Unicode()->GetMaxByteCount(5), 10);
}

TEST(EncodingUtf16, RangeChecksRaiseAndWriteNothing) {
  // Three bytes hold one UTF-16 unit but not two, so "AB" with its four bytes must fail before the
  // first byte is written.
  TBytes dst(3, 0xEE);
  EXPECT_THROW(Encoding::Unicode()->GetBytesWideRange(u"AB", 1, 2, dst, 0),
               EArgumentOutOfRangeException);
  EXPECT_EQ(test::ToHex(dst), "eeeeee");
  EXPECT_THROW(Encoding::BigEndianUnicode()->GetBytesWideRange(u"AB", 2, 2, dst, 0),
               EArgumentOutOfRangeException);
  // Text positions count from 1, so 0 is out of range. Byte positions in the calls below count
  // from 0.
  EXPECT_THROW(Encoding::Unicode()->GetBytesWideRange(u"AB", 0, 1, dst, 0),
               EArgumentOutOfRangeException);
  EXPECT_THROW(Encoding::Unicode()->GetWideStringRange(dst, 2, 2), EArgumentOutOfRangeException);
  EXPECT_THROW(Encoding::Unicode()->GetWideStringRange(dst, -1, 2), EArgumentOutOfRangeException);
  // Position 2 is "B", and its two bytes go to offset 1, filling the buffer exactly.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytesWideRange(u"AB", 2, 1, dst, 1), 2);
  EXPECT_EQ(test::ToHex(dst), "ee0042");
}

TEST(EncodingUtf8, BytesAreTheStringsOwn) {
  std::string latin1 = U8("e9ff00");  // not UTF-8: returned unconverted
  EXPECT_EQ(test::ToHex(Encoding::UTF8()->GetBytes(latin1)), "e9ff00");
  EXPECT_EQ(Encoding::UTF8()->GetString(test::HexBytes("e9ff00")), latin1);
  EXPECT_EQ(Encoding::UTF8()->GetStringRange(test::HexBytes("616263"), 1, 2), "bc");
  EXPECT_EQ(test::ToHex(Encoding::UTF8()->GetBytesWide(u"\u0416\U0001F600")), "d096f09f9880");
  // Three bytes per UTF-16 unit is enough: a surrogate pair takes four bytes for its two units.
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(4), 12);
  TBytes dst(4, 0);
  // Three characters from position 2, "bcd", land at offset 1; the byte before them keeps its
  // zero.
  EXPECT_EQ(Encoding::UTF8()->GetBytesRange("abcdef", 2, 3, dst, 1), 3);
  EXPECT_EQ(test::ToHex(dst), "00626364");
  EXPECT_EQ(Encoding::UTF8()->GetBytesRange("abcdef", 2, 0, dst, 1), 0);
}

TEST(EncodingUtf8, RangeIntoABufferOneByteShortRaisesInvalidBufferLength) {
  // The two characters take 2 + 3 bytes, and only four are left behind offset 1. The filler shows
  // that not even the first character, which would fit, is written.
  TBytes dst(5, 0xEE);  // "Ж€" needs 5 bytes from index 1
  try {
    Encoding::UTF8()->GetBytesWideRange(u"\u0416\u20AC", 1, 2, dst, 1);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid buffer length");
  }
  EXPECT_EQ(test::ToHex(dst), "eeeeeeeeee");
  // Here the 8-bit form meets the same limit: three bytes are wanted at offset 3 of 5.
  EXPECT_THROW(Encoding::UTF8()->GetBytesRange("abc", 1, 3, dst, 3), Exception);
  EXPECT_EQ(test::ToHex(dst), "eeeeeeeeee");
  EXPECT_EQ(Encoding::UTF8()->GetBytesWideRange(u"\u0416\u20AC", 1, 2, dst, 0), 5);
  EXPECT_EQ(test::ToHex(dst), "d096e282ac");
  // A bad source range raises a different exception from a short buffer: positions 2 and 3 are
  // asked of a two-character text.
  EXPECT_THROW(Encoding::UTF8()->GetBytesWideRange(u"ab", 2, 2, dst, 0),
               EArgumentOutOfRangeException);
  EXPECT_THROW(Encoding::UTF8()->GetBytesRange("ab", 0, 1, dst, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(Encoding::UTF8()->GetStringRange(dst, 4, 2), EArgumentOutOfRangeException);
}

TEST(EncodingCodePage, Cp1251AndCp932) {
  CodePageEncoding cp1251(1251);
  EXPECT_EQ(test::ToHex(cp1251.GetBytes(U8("d096"))), "c6");  // Ж
  EXPECT_EQ(test::ToHex(cp1251.GetBytesWide(u"\u0416\u0436A")), "c6e641");
  EXPECT_EQ(cp1251.GetWideString(test::HexBytes("c6e641")), u"\u0416\u0436A");
  EXPECT_EQ(cp1251.GetString(test::HexBytes("c6")), U8("d096"));
  // Unmappable characters become "?".
  EXPECT_EQ(test::ToHex(cp1251.GetBytesWide(u"\u4E2D\U0001F600x")), "3f3f78");
  EXPECT_TRUE(cp1251.GetBytesWide(u"").empty());
  CodePageEncoding cp932(932);
  EXPECT_EQ(test::ToHex(cp932.GetBytesWide(u"\u65E5\u672C")), "93fa967b");
  EXPECT_EQ(cp932.GetWideString(test::HexBytes("93fa967b41")), u"\u65E5\u672CA");
  // A converter that holds back the last character for composition still delivers it.
  CodePageEncoding cp1258(1258);
  EXPECT_EQ(cp1258.GetWideString(test::HexBytes("61")), u"a");
  EXPECT_EQ(cp1258.GetWideString(test::HexBytes("5669ea744e616df0")), u"Vi\u00EAtNam\u0111");
  // A cut double-byte character at the end decodes as "?".
  EXPECT_EQ(cp932.GetWideString(test::HexBytes("4193")), u"A?");
}

TEST(EncodingCodePage, ConverterRangeChecksRaiseEncodingErrors) {
  CodePageEncoding cp1251(1251);
  TBytes dst(2, 0xEE);
  // Position 2 with count 2 picks the last two characters, which become e6 and 41 and fill the
  // buffer.
  EXPECT_EQ(cp1251.GetBytesWideRange(u"\u0416\u0436A", 2, 2, dst, 0), 2);
  EXPECT_EQ(test::ToHex(dst), "e641");
  // Unlike the UTF-16 and UTF-8 objects above, the code-page object reports short buffers and bad
  // ranges alike as EEncodingError.
  EXPECT_THROW(cp1251.GetBytesWideRange(u"abc", 1, 3, dst, 0), EEncodingError);  // too small
  EXPECT_THROW(cp1251.GetBytesWideRange(u"abc", 0, 1, dst, 0), EEncodingError);
  EXPECT_THROW(cp1251.GetBytesWideRange(u"abc", 3, 2, dst, 0), EEncodingError);
  // Offset 3 lies behind the end of the two-byte buffer, so it fails whatever the count.
  EXPECT_THROW(cp1251.GetBytesWideRange(u"abc", 1, 1, dst, 3), EEncodingError);
  TBytes empty;
  EXPECT_THROW(cp1251.GetBytesWideRange(u"abc", 1, 1, empty, 0), EEncodingError);
  // The failed calls must have left the bytes of the first successful one in place.
  EXPECT_EQ(test::ToHex(dst), "e641");
  EXPECT_THROW(cp1251.GetWideStringRange(dst, 1, 2), EEncodingError);
  // A count of 0 converts nothing and returns 0 without raising.
  EXPECT_EQ(cp1251.GetBytesWideRange(u"abc", 1, 0, dst, 0), 0);
}

// The bytes of a block that form whole characters, as a stream reader cuts its blocks.
TEST(EncodingBoundaries, CompleteByteCountLeavesAnIncompleteCharacter) {
  UTF8Encoding utf8;  // an instance of its own, not the shared default
  struct TCase {
    const Encoding* Enc;
    const char* Hex;
    // Bytes from the start of the block that can be converted now; the rest has to be joined with
    // the next block.
    size_t Want;
  } cases[] = {
      {&utf8, "41e282ac", 4},                    // A and a whole euro sign
      {&utf8, "41e282", 1},                      // the euro sign cut after two bytes
      {&utf8, "f09f98", 0},                      // only a cut four-byte sequence
      {Encoding::Unicode(), "410042", 2},        // odd length: the half unit waits
      {Encoding::Unicode(), "41003dd8", 2},      // a high surrogate waits for its low half
      {Encoding::Unicode(), "41003dd800de", 6},  // a whole surrogate pair
      {Encoding::BigEndianUnicode(), "0041d83d", 2},
      {Encoding::BigEndianUnicode(), "0041d83dde00", 6},
      {Encoding::ASCII(), "41424344", 4},
      {Encoding::GetEncoding(1251), "c6e6", 2},
      {Encoding::GetEncoding(932), "93fa20967b", 3},  // up to the last blank
      {Encoding::GetEncoding(932), "93fa96", 3},      // no blank: all of it
      {Encoding::GetEncoding(12000), "41000000420000", 4},
  };
  // For code page 932, "93fa20967b" ends its usable part after the blank at index 2, giving 3,
  // although the two bytes behind it form a character. For 12000 the units are four bytes long, so
  // seven bytes hold one whole unit and the answer is 4.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Hex);
    const std::string bytes = FromHex(c.Hex);
    EXPECT_EQ(c.Enc->GetCompleteByteCount(std::span<const uint8_t>(
                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
              c.Want);
  }
}

TEST(EncodingConvert, SameEncodingCopiesOtherwiseReencodes) {
  TBytes src = test::HexBytes("e9ff41");
  // The range counts bytes from 0. The byte ff is not valid UTF-8 and must come through unchanged.
  EXPECT_EQ(test::ToHex(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), src, 1, 2)), "ff41");
  EXPECT_EQ(test::ToHex(
                Encoding::Convert(Encoding::UTF8(), Encoding::Unicode(), test::HexBytes("d09641"))),
            "16044100");
  EXPECT_EQ(test::ToHex(Encoding::Convert(Encoding::Unicode(), Encoding::BigEndianUnicode(),
                                          test::HexBytes("16044100"))),
            "04160041");
  EXPECT_EQ(test::ToHex(Encoding::Convert(Encoding::UTF8(), Encoding::GetEncoding(1251),
                                          test::HexBytes("d096"))),
            "c6");
  // The range is checked even when source and target encoding are the same: 2 + 2 exceeds three
  // bytes.
  EXPECT_THROW(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), src, 2, 2),
               EArgumentOutOfRangeException);
}

TEST(Utf8Codec, DecodeTable) {
  struct TCase {
    const char* Hex;
    std::u16string Expected;
  };
  // A malformed sequence gives one "?" for its whole length, not one per byte: the six bytes of
  // the last long form still give a single "?". In "e28241" the broken sequence ends before 41, so
  // the "A" is kept.
  const TCase cases[] = {
      {"41", u"A"},
      {"c080", u"?"},    // overlong two-byte form
      {"e080af", u"?"},  // overlong three-byte form
      {"eda080", u"?"},  // surrogate range
      {"efbfbe", u"?"},  // above U+FFFD
      {"efbfbd", u"\uFFFD"},
      {"f09f9880", u"\U0001F600"},  // four bytes: a surrogate pair
      {"f4908080", u"?"},           // above U+10FFFF
      {"f0808080", u"?"},           // overlong four-byte form
      {"80", u"?"},                 // stray continuation
      {"f888808080", u"?"},         // five-byte form
      {"fc8480808080", u"?"},       // six-byte form
      {"e282", u"?"},               // cut by the end
      {"e28241", u"?A"},            // cut by an ASCII byte
      {"d096e282ac", u"\u0416\u20AC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Hex);
    EXPECT_EQ(DecodeUtf8(U8(c.Hex)), c.Expected);
  }
}

TEST(Utf8Codec, EncodeDropsUnpairedSurrogates) {
  EXPECT_EQ(ToHex(EncodeUtf8(u"A\u00E9\u20AC\U0001F600")), "41c3a9e282acf09f9880");
  // One high half stands before a letter and one low half at the end, so both kinds of unpaired
  // surrogate are tried.
  std::u16string lone = u"a";
  lone += char16_t(0xD800);
  lone += u"b";
  lone += char16_t(0xDC00);
  EXPECT_EQ(EncodeUtf8(lone), "ab");
  std::u16string all;
  // Steps of 7 keep the loop short while still passing through the one-byte to four-byte ranges.
  // Since 7 * 9362 is 0xFFFE, it also meets one of the two characters that do not come back.
  for (uint32_t c = 0; c < 0x110000; c += 7) {
    // Surrogate values are left out, because encoding would drop them when unpaired and the sizes
    // below would differ.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all += char16_t(c);
    } else {
      all += char16_t(0xD800 + ((c - 0x10000) >> 10));
      all += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  std::u16string back = DecodeUtf8(EncodeUtf8(all));
  // U+FFFE and U+FFFF decode as "?"; every other character comes back.
  ASSERT_EQ(back.size(), all.size());
  // Positions can be compared one to one, since a character replaced by "?" still takes one unit.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] < 0xFFFE) {
      ASSERT_EQ(back[i], all[i]) << i;
    }
}

TEST(Utf8Buffers, IncompleteTailAndLastCharStart) {
  struct TCase {
    const char* Hex;
    int32_t Tail;
    int32_t LastStart;
  };
  // Tail counts the bytes of an unfinished sequence at the end; LastStart is the index where the
  // last character begins, or -1 for an empty text. "41f09f98" has three of four bytes behind the
  // "A", hence 3 and 1. With eight continuation bytes and no lead byte, the last byte counts as a
  // character of its own, at index 7.
  const TCase cases[] = {
      {"", 0, -1},        {"41", 0, 0},
      {"41e282", 2, 1},  // A + first two bytes of a three-byte sequence
      {"e282ac", 0, 0},  // complete
      {"41f09f98", 3, 1}, {"41f09f9880", 0, 1},
      {"41d0", 1, 1},     {"8080808080808080", 0, 7},  // no lead byte in the window
      {"41828282", 0, 0},                              // continuation bytes after ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Hex);
    std::string s = U8(c.Hex);
    EXPECT_EQ(Utf8IncompleteTail(s.data(), int32_t(s.size())), c.Tail);
    EXPECT_EQ(Utf8LastCharStart(s.data(), int32_t(s.size())), c.LastStart);
  }
}

TEST(Utf8Buffers, OneCharacterStepsAgreeWithTheWholeStringConversions) {
  struct TCase {
    const char* Hex;
    size_t Bytes;  // of the first character
    int Units;
  };
  // Malformed or cut sequences count one unit, for the "?" that stands for them, while their byte
  // counts differ: "f09f98" is passed over as three bytes, but "e28241" as two, because the 41
  // belongs to the next character.
  const TCase utf8[] = {
      {"41", 1, 1},           {"c3a9", 2, 1},   {"e282ac", 3, 1},   {"f09f9880", 4, 2},
      {"f09f98", 3, 1},       {"e28241", 2, 1}, {"80", 1, 1},       {"ff41", 1, 1},
      {"c080", 2, 1},         {"eda080", 3, 1}, {"f4908080", 4, 1}, {"f888808080", 5, 1},
      {"fe8080808080", 6, 1},
  };
  for (const TCase& c : utf8) {
    SCOPED_TRACE(c.Hex);
    const std::string s = U8(c.Hex);
    int units = 0;
    EXPECT_EQ(Utf8CharStep(s.data(), s.size(), units), c.Bytes);
    EXPECT_EQ(units, c.Units);
    // Walking the whole text gives what DecodeUtf8 makes of it.
    size_t total = 0;
    // The walk relies on a step of at least one byte, even on malformed input; a step of 0 would
    // never end it.
    for (size_t i = 0; i < s.size();) {
      i += Utf8CharStep(s.data() + i, s.size() - i, units);
      total += size_t(units);
    }
    EXPECT_EQ(total, DecodeUtf8(s).size());
  }
  // Besides whole characters, the list holds lone halves, at the end and before an "x". That
  // letter also ends the hex escape, as it is not a hex digit.
  const std::u16string texts[] = {u"a",      u"\u00e9",  u"\u20ac", u"\U0001F600",
                                  u"\xD83D", u"\xDE00x", u"\xD83Dx"};
  for (const std::u16string& w : texts) {
    size_t total = 0;
    for (size_t i = 0; i < w.size();) {
      // The odd start value would spoil the total if the function left the byte count unset; an
      // unpaired half must set it to 0.
      size_t bytes = 99;
      const size_t taken = Utf16CharStep(w.data() + i, w.size() - i, bytes);
      EXPECT_TRUE(taken == 1 || taken == 2);
      i += taken;
      total += bytes;
    }
    EXPECT_EQ(total, EncodeUtf8(w).size());
  }
  size_t bytes = 0;
  const char16_t pair[2] = {0xD83D, 0xDE00};
  // With both halves present, one step takes two units and reports the four bytes of their UTF-8
  // form.
  EXPECT_EQ(Utf16CharStep(pair, 2, bytes), 2u);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(Utf16CharStep(pair, 1, bytes), 1u);  // the low half is not available
  EXPECT_EQ(bytes, 0u);
}

TEST(Utf8Buffers, UnicodeToUtf8SafeKeepsTheLastCharacterWhole) {
  const std::u16string src = u"ab\U0001F600";  // 4 units
  char buf[16];
  struct TCase {
    uint32_t Max;
    const char* Expected;
  };
  // Max is in bytes. At 5 the letters take two, the pair would need four more, and "?" takes its
  // place, giving three bytes. At 2 both letters would fit, but the text is cut, so the last place
  // goes to "?" and "b" is lost.
  const TCase cases[] = {
      {16, "6162f09f9880"}, {6, "6162f09f9880"},  // exactly enough
      {5, "61623f"},                              // the pair does not fit: "?"
      {3, "61623f"},        {2, "613f"},         {1, "3f"}, {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Max);
    // The filler makes a write at or behind Max visible in the loop below.
    std::memset(buf, 0x7E, sizeof(buf));
    uint32_t n = UnicodeToUtf8Safe(buf, c.Max, src.data(), uint32_t(src.size()));
    EXPECT_EQ(ToHex(buf, n), c.Expected);
    for (size_t i = c.Max; i < sizeof(buf); ++i) ASSERT_EQ(buf[i], 0x7E) << "wrote past the end";
  }
  // A text cut before its last character ends with "?": the last character never follows
  // the gap.
  const std::u16string plain = u"ABCDE";
  // Five letters fit into exactly 5 bytes and need no mark. With 4, the fourth letter gives way to
  // "?".
  const TCase cut[] = {{6, "4142434445"}, {5, "4142434445"}, {4, "4142433f"}, {3, "41423f"}};
  for (const auto& c : cut) {
    SCOPED_TRACE(c.Max);
    std::memset(buf, 0x7E, sizeof(buf));
    uint32_t n = UnicodeToUtf8Safe(buf, c.Max, plain.data(), uint32_t(plain.size()));
    EXPECT_EQ(ToHex(buf, n), c.Expected);
    for (size_t i = c.Max; i < sizeof(buf); ++i) ASSERT_EQ(buf[i], 0x7E) << "wrote past the end";
  }
  // Without a buffer the function returns the size needed: 1 + 1 + 4 bytes.
  EXPECT_EQ(UnicodeToUtf8Safe(nullptr, 0, src.data(), uint32_t(src.size())), 6u);
  EXPECT_EQ(UnicodeToUtf8Safe(buf, 16, src.data(), 0), 0u);
  // The buffer function stops before a character that does not fit and terminates.
  EXPECT_EQ(UnicodeToUtf8Buffer(buf, 5, src.data(), uint32_t(src.size())), 3u);
  // The returned 3 includes the closing zero: after "ab", the pair's four bytes do not fit into a
  // buffer of 5.
  EXPECT_EQ(ToHex(buf, 3), "616200");
}

TEST(Utf8Buffers, Utf8ToUnicodeSafeKeepsTheLastCharacterWhole) {
  const std::string src = U8("61d096f09f9880");  // a Ж 😀
  char16_t buf[8];
  struct TCase {
    uint32_t Max;
    std::u16string Expected;
  };
  // Max is in UTF-16 units here. At 3 one unit is left for a character that needs two, so "?"
  // fills it; at 2 no unit is left and the text ends without a mark.
  const TCase cases[] = {
      {8, u"a\u0416\U0001F600"},
      {4, u"a\u0416\U0001F600"},
      {3, u"a\u0416?"},
      {2, u"a\u0416"},
      {1, u"a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Max);
    std::fill(std::begin(buf), std::end(buf), u'~');
    uint32_t n = Utf8ToUnicodeSafe(buf, c.Max, src.data(), uint32_t(src.size()));
    EXPECT_EQ(std::u16string(buf, n), c.Expected);
    for (size_t i = c.Max; i < 8; ++i) ASSERT_EQ(buf[i], u'~') << "wrote past the end";
  }
  // A text cut before its last character ends with "?" while room remains.
  const std::string gap = U8("61f09f988062");  // a 😀 b
  // In this direction whole characters come before the mark: with 3 units "a" and the pair fill
  // the buffer and the missing "b" goes unmarked, whereas UnicodeToUtf8Safe gives up its last
  // letter for "?".
  const TCase cut[] = {{4, u"a😀b"}, {3, u"a😀"}, {2, u"a?"}, {1, u"a"}};
  for (const auto& c : cut) {
    SCOPED_TRACE(c.Max);
    std::fill(std::begin(buf), std::end(buf), u'~');
    uint32_t n = Utf8ToUnicodeSafe(buf, c.Max, gap.data(), uint32_t(gap.size()));
    EXPECT_EQ(std::u16string(buf, n), c.Expected);
    for (size_t i = c.Max; i < 8; ++i) ASSERT_EQ(buf[i], u'~') << "wrote past the end";
  }
  // Again the size needed, now in units: 1 + 1 + 2 for the pair.
  EXPECT_EQ(Utf8ToUnicodeSafe(nullptr, 0, src.data(), uint32_t(src.size())), 4u);
  EXPECT_EQ(Utf8ToUnicodeSafe(buf, 8, src.data(), 0), 0u);
}

TEST(ByteSwap, SwapsEveryUnitWhateverTheCount) {
  // The counts include zero, a single byte, odd lengths and both sides of 8 and 16, so leftovers
  // behind larger blocks would show up.
  for (size_t n = 0; n <= 19; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> src(n), dst(n, 0xEE), inPlace(n);
    for (size_t i = 0; i < n; ++i) src[i] = uint8_t(i + 1);
    inPlace = src;
    SwapByteOrder16Copy(src.data(), dst.data(), n);
    SwapByteOrder16(inPlace.data(), n);
    for (size_t i = 0; i + 1 < n; i += 2) {
      EXPECT_EQ(dst[i], src[i + 1]);
      EXPECT_EQ(dst[i + 1], src[i]);
    }
    // An odd last byte has no partner and must stay as it was when swapping in place. For the
    // copying form the test leaves that byte open.
    if (n % 2) {
      EXPECT_EQ(inPlace[n - 1], src[n - 1]);
    }
    for (size_t i = 0; i + 1 < n; i += 2) EXPECT_EQ(inPlace[i], dst[i]);
  }
}

// Sets the locale variables for one scope and restores them after.
class TLocaleVars {
 public:
  // A null argument removes the variable, while "" sets it to an empty text; the cases below need
  // that difference. The change applies to the whole process, so no other thread should read or
  // change the environment meanwhile.
  TLocaleVars(const char* LcAll, const char* LcCtype, const char* Lang) {
    const char* values[3] = {LcAll, LcCtype, Lang};
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(Names[i]);
      // The old value is copied, because the pointer from getenv may no longer hold it once setenv
      // has run.
      FSaved[i] = old ? std::optional<std::string>(old) : std::nullopt;
      if (values[i])
        setenv(Names[i], values[i], 1);
      else
        unsetenv(Names[i]);
    }
  }
  ~TLocaleVars() {
    for (int i = 0; i < 3; ++i) {
      // A variable that was absent before is removed again, not left behind as an empty one.
      if (FSaved[i])
        setenv(Names[i], FSaved[i]->c_str(), 1);
      else
        unsetenv(Names[i]);
    }
  }

 private:
  // The order matches the constructor's arguments and the slots of FSaved.
  static constexpr const char* Names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::optional<std::string> FSaved[3];
};

TEST(LocaleCodePage, LocaleNameFromTheEnvironment) {
  struct TCase {
    const char* LcAll;
    const char* LcCtype;
    const char* Lang;
    const char* Name;
  };
  // The first variable that is set and not empty wins, in the order LC_ALL, LC_CTYPE, LANG. A name
  // with a code set gets "utf8" in its place and loses a modifier such as "@latin"; a name without
  // one, like "pt_BR", stays as it is.
  const TCase cases[] = {
      {nullptr, nullptr, nullptr, "en_US"},
      {nullptr, nullptr, "de_DE.ISO-8859-1", "de_DE.utf8"},  // the code set becomes utf8
      {nullptr, nullptr, "pt_BR", "pt_BR"},
      {nullptr, nullptr, "sr_RS.UTF-8@latin", "sr_RS.utf8"},
      {"", "", "ja_JP.eucJP", "ja_JP.utf8"},  // empty variables do not count
      {nullptr, "ru_RU.KOI8-R", "en_US.UTF-8", "ru_RU.utf8"},
      {"zh_TW.Big5", "ru_RU.UTF-8", "en_US.UTF-8", "zh_TW.utf8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The object lives for one pass of the loop, so the old values are back before the next row
    // saves them.
    TLocaleVars vars(c.LcAll, c.LcCtype, c.Lang);
    EXPECT_EQ(GetLocaleName(), c.Name);
  }
}

TEST(LocaleCodePage, NameTable) {
  struct TCase {
    const char* Name;
    int32_t CodePage;
  };
  // The language decides in most rows, without regard to case, code set or modifier; names with no
  // match, such as "C", fall back to 1252. Chinese also depends on the territory: TW, HK and MO
  // give 950, the other Chinese rows 936. "zu_ZA" makes sure that a leading "z" alone is not taken
  // for Chinese.
  const TCase cases[] = {
      {"en_US", 1252},     {"C", 1252},          {"POSIX", 1252},        {"pt_BR", 1252},
      {"", 1252},          {"ru_RU.utf8", 1251}, {"ru", 1251},           {"RU_ru", 1251},
      {"ja_JP.utf8", 932}, {"ko_KR", 949},       {"th_TH", 874},         {"vi_VN", 1258},
      {"pl_PL", 1250},     {"el_GR", 1253},      {"he_IL", 1255},        {"ar_EG", 1256},
      {"tr_TR", 1254},     {"lt_LT", 1257},      {"zh_TW", 950},         {"zh_TW.utf8", 950},
      {"zh_HK", 950},      {"zh_HK.utf8", 950},  {"zh_MO", 950},         {"zh_CN.utf8", 936},
      {"zh_SG", 936},      {"zh", 936},          {"zu_ZA", 1252},        {"sr_RS@latin", 1252},
      {"ru.utf8", 1251},   {"de_DE@euro", 1252}, {"zh_TW@radical", 950},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(GetCodePageForLocale(c.Name), c.CodePage);
  }
}

}  // namespace
}  // namespace tvx
