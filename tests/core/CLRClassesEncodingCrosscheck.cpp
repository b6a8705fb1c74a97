// The code-page and UTF conversions against iconv(1) and Python's codecs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/TestTools.h"
#include "core/CLRClassesEncoding.h"
#include "core/QVFunctionsEncoding.h"

namespace tvx {
namespace {

using test::FromHex;
using test::ShellQuote;
using test::ToHex;

// One row drives both tools, which name the same code page differently. The text is held as UTF-8
// hex, so the source and the command line stay plain ASCII. The UTF-16 names state their byte
// order, because iconv would put a byte order mark before plain "UTF-16" output.
struct TSample {
  int32_t CodePage;
  const char* IconvName;
  const char* PythonName;
  const char* Utf8Hex;  // text that the code page can represent
};

// Ж ж а б в Ё ё № ; 日本語テキスト、ｶﾀｶﾅＡＢ ; 中文繁體字測試 ; café €‚ƒ ; Viêt Nam đ ; A 😀 Ω
const TSample Samples[] = {
    {1251, "CP1251", "cp1251", "d096d0b6d0b0d0b1d0b220d081d19120e2849620414243"},
    {932, "CP932", "cp932",
     "e697a5e69cace8aa9ee38386e382ade382b9e38388e38081efbdb6efbe80efbdb6efbe85efbca1efbca2"},
    {950, "CP950", "cp950", "e4b8ade69687e7b981e9ab94e5ad97e6b8ace8a9a6"},
    {1252, "CP1252", "cp1252", "636166c3a920e282ace2809ac692"},
    {1258, "CP1258", "cp1258", "5669c3aa74204e616d20c491"},
    {1201, "UTF-16BE", "utf-16-be", "41f09f988020cea9"},
    {1200, "UTF-16LE", "utf-16-le", "41f09f988020cea9"},
};

std::string Bytes(const TBytes& b) { return std::string(b.begin(), b.end()); }

TEST(EncodingCrosscheck, IconvAgreesInBothDirections) {
  if (!test::HaveTool("iconv")) GTEST_SKIP() << "iconv is not installed";
  for (const auto& s : Samples) {
    SCOPED_TRACE(s.IconvName);
    std::string text = FromHex(s.Utf8Hex);
    auto expected = test::RunCommandWithInput(
        std::string("iconv -f UTF-8 -t ") + ShellQuote(s.IconvName), text);
    // A failed tool run ends the test here, before its output could be taken for the expected
    // bytes.
    ASSERT_EQ(expected.ExitCode, 0);
    // The returned object is shared, so the test does not delete it.
    Encoding* enc = Encoding::GetEncoding(s.CodePage);
    TBytes ours = enc->GetBytes(text);
    EXPECT_EQ(ToHex(Bytes(ours)), ToHex(expected.Output));
    auto back = test::RunCommandWithInput(
        std::string("iconv -t UTF-8 -f ") + ShellQuote(s.IconvName), expected.Output);
    ASSERT_EQ(back.ExitCode, 0);
    // Decoding starts from iconv's bytes, not from ours, so a wrong encoding cannot hide a
    // matching mistake in decoding.
    TBytes input(expected.Output.begin(), expected.Output.end());
    EXPECT_EQ(ToHex(enc->GetString(input)), ToHex(back.Output));
    EXPECT_EQ(enc->GetWideString(input), DecodeUtf8(back.Output));
  }
}

TEST(EncodingCrosscheck, PythonCodecsAgree) {
  std::string py = test::DebianPython();
  if (py.empty()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const char* script =
      "import sys\n"
      "cp, text = sys.argv[1], bytes.fromhex(sys.argv[2]).decode('utf-8')\n"
      "enc = text.encode(cp)\n"
      "print(enc.hex())\n"
      "print(enc.decode(cp).encode('utf-8').hex())\n";
  for (const auto& s : Samples) {
    SCOPED_TRACE(s.PythonName);
    auto r =
        test::RunCommand(py + " -c " + ShellQuote(script) + " " + s.PythonName + " " + s.Utf8Hex);
    ASSERT_EQ(r.ExitCode, 0);
    // The script prints the encoded bytes first and the decoded text second; the cut at the line
    // break keeps the encoded bytes.
    std::string encHex = r.Output.substr(0, r.Output.find('\n'));
    Encoding* enc = Encoding::GetEncoding(s.CodePage);
    std::string text = FromHex(s.Utf8Hex);
    TBytes ours = enc->GetBytes(text);
    EXPECT_EQ(ToHex(Bytes(ours)), encHex);
    std::string plain = FromHex(encHex);
    // Our decoding must return the sample itself, so a new row needs a text that survives the
    // round trip through its code page.
    EXPECT_EQ(ToHex(enc->GetString(TBytes(plain.begin(), plain.end()))), s.Utf8Hex);
  }
}

TEST(EncodingCrosscheck, Utf8MatchesPythonOnRandomText) {
  std::string py = test::DebianPython();
  if (py.empty()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  // The fixed seed repeats the same text in every run.
  std::mt19937 rng(11);
  std::u16string w;
  for (int i = 0; i < 3000; ++i) {
    uint32_t c;
    // The four cases stand for UTF-8 lengths of one to four bytes. The third stops at U+D7FF,
    // because surrogate values are not characters.
    switch (rng() % 4) {
      case 0:
        c = rng() % 0x80;
        break;
      case 1:
        c = 0x80 + rng() % 0x780;
        break;
      case 2:
        c = 0x800 + rng() % (0xD800 - 0x800);
        break;
      default:
        c = 0x10000 + rng() % 0x100000;
        break;
    }
    if (c < 0x10000) {
      w += char16_t(c);
    } else {
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      w += char16_t(0xD800 + ((c - 0x10000) >> 10));
      w += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  // The text goes through standard input as bytes, since it may contain zero characters, which a
  // command-line argument cannot carry.
  TBytes le = Encoding::Unicode()->GetBytesWide(w);
  const char* script =
      "import sys\n"
      "data = sys.stdin.buffer.read()\n"
      "print(data.decode('utf-16-le').encode('utf-8').hex())\n";
  auto r = test::RunCommandWithInput(py + " -c " + ShellQuote(script), Bytes(le));
  ASSERT_EQ(r.ExitCode, 0);
  std::string utf8 = EncodeUtf8(w);
  // Python's print ends its line with a line break, so one is added to our side.
  EXPECT_EQ(ToHex(utf8) + "\n", r.Output);
  EXPECT_EQ(DecodeUtf8(utf8), w);
}

}  // namespace
}  // namespace tvx
