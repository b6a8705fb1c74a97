/*
 * Checks Base64 and hex conversion against fixed tables and round trips. Base64 is tried at
 * several levels: whole arrays, ranges, caller-supplied buffers that report how much was used, and
 * streams that must agree with the one-shot result. An in-memory stream stands in for files and
 * can deliver short reads, and its one position serves reading and writing alike. The stream
 * inputs are sized to cross the decoder's chunk edges, where groups of four characters are split.
 */
#include "core/QVBase64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "common/TestTools.h"
#include "core/QVFunctionsHex.h"
#include "core/RtlStreams.h"

namespace tvx {
namespace {

TBytes B(std::string_view s) { return TBytes(s.begin(), s.end()); }
std::string S(const TBytes& b) { return std::string(b.begin(), b.end()); }

// A byte stream over a vector, reading at most MaxRead bytes a call.
class TVectorStream {
 public:
  explicit TVectorStream(TBytes data = {}, int64_t maxRead = 1 << 30)
      : Data(std::move(data)), MaxRead(maxRead) {}
  // May return less than asked for, limited by MaxRead and by what is left; 0 means the end. The
  // signed comparison also covers a position that SetSize has left behind the end.
  int64_t Read(void* p, int64_t n) {
    int64_t k = std::min({n, MaxRead, int64_t(Data.size()) - Pos});
    if (k <= 0) return 0;
    std::memcpy(p, Data.data() + Pos, size_t(k));
    Pos += k;
    return k;
  }
  // Overwrites in place and grows the vector only when passing its end, so older content behind
  // the written bytes stays until SetSize cuts it.
  void Write(const void* p, int64_t n) {
    if (Pos + n > int64_t(Data.size())) Data.resize(size_t(Pos + n));
    std::memcpy(Data.data() + Pos, p, size_t(n));
    Pos += n;
  }
  int64_t GetPosition() const { return Pos; }
  void SetSize(int64_t n) { Data.resize(size_t(n)); }

  TBytes Data;
  int64_t Pos = 0;
  int64_t MaxRead;
};

TEST(Base64, EncodeTable) {
  struct TCase {
    const char* Plain;
    const char* Text;
  };
  const TCase cases[] = {
      {"", ""},         {"a", "YQ=="},       {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
      {"\xff", "/w=="}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(S(TBase64::Encode(B(c.Plain))), c.Text);
  }
  EXPECT_EQ(S(TBase64::EncodeRange(B("xabcx"), 1, 3)), "YWJj");
  EXPECT_THROW(TBase64::EncodeRange(B("abc"), 1, 3), EArgumentOutOfRangeException);
  TBytes out(6, '.');
  int32_t n = 0;
  // The output starts at index 1, and the dots at both ends show that only n = 4 characters were
  // written.
  TBase64::EncodeBuffer(B("ab"), 0, 2, out, 1, n);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(S(out), ".YWI=.");
  // Four bytes need two groups, eight characters, but out holds six.
  EXPECT_THROW(TBase64::EncodeBuffer(B("abcd"), 0, 4, out, 0, n), EArgumentOutOfRangeException);
}

TEST(Base64, DecodeTable) {
  struct TCase {
    const char* Text;
    const char* Plain;
  };
  // Characters outside the alphabet are skipped, padding is optional, and the first "=" ends the
  // text. A lone "Y" carries only six bits, less than a byte, and yields nothing.
  const TCase cases[] = {
      {"YWJj", "abc"},
      {"YW\r\nJj", "abc"},
      {"YQ", "a"},
      {"YQ==", "a"},
      {"YWI", "ab"},
      {"YWJj=ZZZZ", "abc"},
      {" Y W J j ", "abc"},
      {"", ""},
      {"Y\x80WJj\xff", "abc"},
      {"/w==", "\xff"},
      {"Y", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(S(TBase64::Decode(B(c.Text))), c.Plain);
  }
}

TEST(Base64, DecodeBufferCountsCompleteGroupsAndTheRest) {
  TBytes out(16, 0);
  int32_t outCount = -1, rest = -1;
  bool finished = false;
  TBase64::DecodeBuffer(B("YWJjZG"), 0, 6, out, 2, outCount, rest, finished);
  EXPECT_EQ(outCount, 3);  // the incomplete group is not counted
  EXPECT_EQ(rest, 2);
  EXPECT_FALSE(finished);
  EXPECT_EQ(S(TBytes(out.begin() + 2, out.begin() + 5)), "abc");
  // Rest counts from the end of the given range, not of the array.
  finished = false;
  TBase64::DecodeBuffer(B("==YWJjZGVmY=="), 2, 9, out, 0, outCount, rest, finished);
  EXPECT_EQ(outCount, 6);
  EXPECT_EQ(rest, 1);
  EXPECT_FALSE(finished);
  EXPECT_EQ(S(TBytes(out.begin(), out.begin() + 6)), "abcdef");
  // Unlike DecodeBuffer, DecodeRange also decodes an incomplete last group: the range is "YWJjZA",
  // and "ZA" adds the "d".
  EXPECT_EQ(S(TBase64::DecodeRange(B("==YWJjZA==YW"), 2, 6)), "abcd");
  EXPECT_THROW(TBase64::DecodeRange(B("YWJj"), 1, 4), EArgumentOutOfRangeException);
  // The "=" ends decoding, and the padded group still adds its byte, so outCount is 4. Rest is 8,
  // because it counts from the start of that group: "ZA==YWJj".
  TBase64::DecodeBuffer(B("YWJjZA==YWJj"), 0, 12, out, 0, outCount, rest, finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(outCount, 4);
  EXPECT_EQ(rest, 8);
  int32_t written = 0, consumed = 0;
  bool endMark = false;
  TBase64::DecodeBlock(B("YW Jj Y"), 0, 7, out, 0, written, consumed, endMark);
  EXPECT_EQ(written, 3);
  // The blank inside the group counts as consumed; the blank and "Y" after it are left over.
  EXPECT_EQ(consumed, 5);
  TBytes tiny(2);
  EXPECT_THROW(TBase64::DecodeBuffer(B("YWJj"), 0, 4, tiny, 0, outCount, rest, finished),
               EArgumentOutOfRangeException);
}

TEST(Base64, StreamsMatchTheOneShotConversions) {
  std::mt19937 rng(7);
  TBytes plain(200000);
  for (auto& b : plain) b = uint8_t(rng());
  // Reads of 4096 bytes are no multiple of 3, so the encoder has to collect full groups across
  // reads, or padding would appear in the middle of the text.
  TVectorStream src(plain, 4096), enc;
  TBase64::EncodeStream(&src, &enc);
  EXPECT_EQ(enc.Data, TBase64::Encode(plain));  // chunks are multiples of 3: one padding

  // Line breaks every 76 characters put groups across the 65,535-byte chunk edges.
  TBytes text;
  for (size_t i = 0; i < enc.Data.size(); ++i) {
    text.push_back(enc.Data[i]);
    if (i % 76 == 75) {
      text.push_back('\r');
      text.push_back('\n');
    }
  }
  ASSERT_GT(text.size(), 65535u * 2);
  // A line with its break takes 78 characters and 65535 = 840 * 78 + 15. 15 % 4 = 3, so three
  // characters of a group lie before the edge and one after it.
  ASSERT_NE((65535 % 78) % 4, 0);  // a group straddles the first chunk edge
  // The destination starts with 300000 bytes, more than the 200000 decoded, so the result matches
  // only if the stream is shortened.
  TVectorStream in(text), dec(B(std::string(300000, 'x')));
  TBase64::DecodeStream(&in, &dec);
  EXPECT_EQ(dec.Data, TBase64::Decode(text));
  EXPECT_EQ(dec.Data, plain);  // and the destination was cut at its position
}

TEST(Base64, StreamDecoderAlwaysAdvances) {
  // A chunk without one complete group: blanks, with a group split across chunks.
  TBytes text(70000, ' ');
  // "YW" are the last two bytes of the first 65,535-byte chunk and "Jj" fall into the next. A
  // decoder that stepped only past complete groups would stay at the first chunk.
  text[65533] = 'Y';
  text[65534] = 'W';
  text[65535] = 'J';
  text[69999] = 'j';
  TVectorStream in(text), out;
  TBase64::DecodeStream(&in, &out);
  EXPECT_EQ(S(out.Data), "abc");

  TVectorStream blanks(TBytes(70000, ' ')), none;
  TBase64::DecodeStream(&blanks, &none);
  EXPECT_TRUE(none.Data.empty());

  // The end mark stops the whole stream, so the second group is not decoded.
  TVectorStream stop(B("YWJj=YWJj")), stopped;
  TBase64::DecodeStream(&stop, &stopped);
  EXPECT_EQ(S(stopped.Data), "abc");
}

TEST(Base64, StreamsOverFileStreams) {
  test::TTempDir dir;
  std::string plainName = (dir / "plain.bin").string(), textName = (dir / "text.b64").string();
  TBytes plain(70001);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 31 + 7);
  {
    TFileStream f(plainName, fmCreate);
    f.WriteBuffer(plain.data(), int64_t(plain.size()));
  }
  {
    // The block closes both files before the text is opened again below.
    TFileStream src(plainName, fmOpenRead), dst(textName, fmCreate);
    TBase64::EncodeStream(&src, &dst);
  }
  TFileStream text(textName, fmOpenReadWrite);
  TBytes encoded(size_t(text.GetSize()));
  text.ReadBuffer(encoded.data(), int64_t(encoded.size()));
  EXPECT_EQ(encoded, TBase64::Encode(plain));
  text.SetPosition(0);
  TFileStream back((dir / "out.bin").string(), fmCreate);
  TBytes longer(80000, 'x');  // content behind the decoded bytes is cut off
  back.WriteBuffer(longer.data(), int64_t(longer.size()));
  // Writing begins at the current position; without this step the decoded bytes would follow the
  // 80000 old ones.
  back.SetPosition(0);
  TBase64::DecodeStream(static_cast<TStream*>(&text), static_cast<TStream*>(&back));
  EXPECT_EQ(back.GetSize(), int64_t(plain.size()));
  back.SetPosition(0);
  TBytes decoded(plain.size());
  back.ReadBuffer(decoded.data(), int64_t(decoded.size()));
  EXPECT_EQ(decoded, plain);
}

TEST(Base64, StreamArgumentsAreChecked) {
  TVectorStream a, b;
  // The unary plus turns each lambda into a function pointer, giving the list one common type.
  for (auto call : {+[](TVectorStream*x, TVectorStream*y) { TBase64::EncodeStream(x, y); },
                    +[](TVectorStream*x, TVectorStream*y) { TBase64::DecodeStream(x, y); }}) {
    // The pairs are one stream used as both source and destination, a null destination and a null
    // source.
    for (auto [x, y] : {std::pair{&a, &a}, std::pair{&a, (TVectorStream*)nullptr},
                        std::pair{(TVectorStream*)nullptr, &b}}) {
      try {
        call(x, y);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Invalid input arguments");
      }
    }
  }
}

TEST(Hex, BytesToHexAndSeparators) {
  EXPECT_EQ(BytesToHex(TBytes{}), "");
  EXPECT_EQ(BytesToHex(TBytes{0x00, 0xAB, 0x7F}), "00ab7f");
  EXPECT_EQ(BytesToHexStr(TBytes{0xFF}), "ff");
  EXPECT_EQ(BytesToHexSep(TBytes{1, 2, 3}, ":-"), "01:02:03");
  EXPECT_EQ(BytesToHexSep(TBytes{0xDE}, " "), "de");
  EXPECT_EQ(BytesToHexSep(TBytes{}, " "), "");
  // The first character of a UTF-8 separator is taken whole.
  EXPECT_EQ(BytesToHexSep(TBytes{1, 2, 3}, "\u00b7-"), "01\u00b702\u00b703");
  EXPECT_EQ(BytesToHexSep(TBytes{0xAB, 0xCD}, "\U0001F600"), "ab\U0001F600cd");
  try {
    // An empty separator is rejected even for one byte, where none would be written.
    BytesToHexSep(TBytes{1}, "");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
}

TEST(Hex, HexToBytesTable) {
  struct TCase {
    const char* Text;
    const char* Hex;
  };
  // An odd length is read as if a zero digit stood in front: "abc" becomes 0a bc. A character
  // outside "0".."f" ends the conversion, and its pair and all later ones stay zero, so "12zz34"
  // gives 120000.
  const TCase cases[] = {
      {"abc", "0abc"},
      {"0g12", "0000"},
      {"", ""},
      {"ABcd", "abcd"},
      {"1", "01"},
      {"12zz34", "120000"},
      {"0123456789abcdef", "0123456789abcdef"},
      {"1G", "10"},  // "G" lies inside "0".."f" and counts 0
      {"1:", "10"},  // so does ":"
      {"g1", "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Old content of a different length shows that the array is resized and none of it survives.
    TBytes data = {9, 9, 9};
    HexToBytes(data, c.Text);
    EXPECT_EQ(test::ToHex(data.data(), data.size()), c.Hex);
  }
}

}  // namespace
}  // namespace tvx
