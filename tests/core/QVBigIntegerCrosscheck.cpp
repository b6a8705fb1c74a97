// Big-integer conversions against Python's integers.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "common/TestTools.h"
#include "core/FMTBcd.h"
#include "core/QVBigInteger.h"

namespace tvx {
namespace {

// For each input line "hex radix", Python prints: decimal, upper-case hex, little-endian
// bytes in hex, and the value in the radix.
constexpr const char* kScript = R"PY(
import sys
D = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
def base(v, r):
    if v == 0: return "0"
    s = ""
    while v: v, m = divmod(v, r); s = D[m] + s
    return s
for line in sys.stdin:
    h, r = line.split()
    v = int.from_bytes(bytes.fromhex(h), "big")
    n = max(1, (v.bit_length() + 7) // 8)
    print(v, format(v, "X"), v.to_bytes(n, "little").hex(), base(v, int(r)))
)PY";

// Runs the script with the input on its stdin and returns its output split into lines. A bad exit
// code is only recorded with EXPECT, as ASSERT cannot be used in a function that returns a value,
// so the caller has to check the number of lines before indexing them.
std::vector<std::string> RunPython(const std::string& input) {
  test::TTempDir dir;
  const auto script = dir / "check.py";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(kScript, f);
  // Closing flushes the buffered text, so the script is complete on disk before Python opens it.
  std::fclose(f);
  const auto r = test::RunCommandWithInput(
      test::DebianPython() + " " + test::ShellQuote(script.string()), input);
  EXPECT_EQ(r.ExitCode, 0);
  std::vector<std::string> lines;
  std::istringstream in(r.Output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(BigIntegerCrosscheck, RandomValuesThroughBytesAndText) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  std::mt19937_64 rng(20261227);
  struct Value {
    std::vector<uint8_t> Bytes;
    int32_t Radix;
  };
  std::vector<Value> values;
  std::string input;
  for (int i = 0; i < 1000; ++i) {
    Value v;
    v.Bytes.resize(rng() % 41);  // 0 to 40 bytes, some with leading zeros
    for (auto& b : v.Bytes) b = static_cast<uint8_t>(rng());
    if (!v.Bytes.empty() && rng() % 4 == 0) v.Bytes[0] = 0;
    // Gives 2 to 36, the radixes that the script's 36-digit alphabet can express.
    v.Radix = 2 + static_cast<int32_t>(rng() % 35);
    // An empty array is sent as "00", because the script splits each line into exactly two fields.
    // Both sides must then agree on zero.
    input += (v.Bytes.empty() ? std::string("00") : test::ToHex(v.Bytes.data(), v.Bytes.size())) +
             " " + std::to_string(v.Radix) + "\n";
    values.push_back(std::move(v));
  }
  const std::vector<std::string> lines = RunPython(input);
  // The loop below indexes lines by value number, so a short reply has to stop the test here.
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::string dec, hex, le, inRadix;
    fields >> dec >> hex >> le >> inRadix;
    SCOPED_TRACE(dec);
    // The array is read most significant byte first, as the script does with "big".
    const TBigInteger v(values[i].Bytes);
    EXPECT_EQ(v.ToString(), dec);
    EXPECT_EQ(v.ToString(16), hex);
    EXPECT_EQ(v.ToString(values[i].Radix), inRadix);
    const auto bytes = v.GetBytes();
    // GetBytes is little-endian and minimal: input 00 12 34 comes back as 34 12, 80 stays one byte
    // with no sign byte added, and zero is a single 00.
    EXPECT_EQ(test::ToHex(bytes.data(), bytes.size()), le);
    // text back to bytes, in both signs
    const TBigInteger back(dec, 10);
    EXPECT_TRUE(back.Equals(v));
    EXPECT_EQ(TBigInteger(inRadix, values[i].Radix).GetBigEndianBytes(), v.GetBigEndianBytes());
    // Zero is left out because it has no negative form: IsNegative and the strict Less below could
    // not hold for it.
    if (dec != "0") {
      const TBigInteger neg("-" + dec, 10);
      EXPECT_TRUE(neg.IsNegative());
      EXPECT_EQ(neg.ToString(), "-" + dec);
      EXPECT_EQ(neg.ToString(16), "-" + hex);
      EXPECT_TRUE(neg.Abs().Equals(v));
      EXPECT_TRUE(neg.Less(v));
    }
  }
}

TEST(BigIntegerCrosscheck, ThirtyTwoDigitBcdInChunks) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  std::mt19937_64 rng(32);
  std::string input;
  std::vector<std::string> digits;
  for (int i = 0; i < 200; ++i) {
    std::string s;
    // The first 100 strings have exactly 32 digits, the others 1 to 64, so lengths on both sides
    // of 32 occur.
    const size_t n = i < 100 ? 32 : 1 + rng() % 64;
    for (size_t k = 0; k < n; ++k) s.push_back(char('0' + rng() % 10));
    // A non-zero first digit lets the printed decimal equal s exactly; a leading zero would be
    // lost in the number.
    s[0] = char('1' + rng() % 9);
    digits.push_back(s);
    // the digits as a big-endian integer for the script: through Python's own parse
    input += s + "\n";
  }
  test::TTempDir dir;
  const auto script = dir / "bcd.py";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs("import sys\nfor l in sys.stdin:\n    print(format(int(l), 'X'))\n", f);
  std::fclose(f);
  const auto r = test::RunCommandWithInput(
      test::DebianPython() + " " + test::ShellQuote(script.string()), input);
  ASSERT_EQ(r.ExitCode, 0);
  std::istringstream out(r.Output);
  for (const std::string& s : digits) {
    std::string hex;
    // Replies come in the order of digits. If the output ends early, hex stays empty and the
    // comparison fails.
    std::getline(out, hex);
    SCOPED_TRACE(s);
    // places do not change the magnitude
    const TBcd bcd = StrToBcd(s.substr(0, s.size() / 2) + "." + s.substr(s.size() / 2));
    // For the digits 12345 the BCD was parsed from "12.345", and for a single 7 from ".7"; the
    // results must still be 12345 and 7.
    const TBigInteger v = TBigInteger::CreateFromBCD(bcd);
    EXPECT_EQ(v.ToString(16), hex);
    EXPECT_EQ(v.ToString(), s);
  }
}

}  // namespace
}  // namespace tvx
