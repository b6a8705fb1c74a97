// The ODBC numeric structure against Python's integers and decimals.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "common/TestTools.h"
#include "memdata/MemUtils.h"

namespace tvx {
namespace {

// For each line "digits scale sign", Python prints the 16 little-endian magnitude bytes in
// hex and the decimal text of the scaled value.
constexpr const char* kScript = R"PY(
import sys
from decimal import Decimal, getcontext
getcontext().prec = 100
for line in sys.stdin:
    digits, scale, sign = line.split()
    v = int(digits)
    text = format(Decimal(v).scaleb(-int(scale)), "f")
    if sign == "0" and v != 0: text = "-" + text
    print(v.to_bytes(16, "little").hex(), text)
)PY";

TEST(MemUtilsCrosscheck, RandomNumericsThroughBcdAndText) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  std::mt19937_64 rng(118);
  struct Value {
    std::string Digits;
    int Scale;
    bool Negative;
  };
  std::vector<Value> values;
  std::string input;
  for (int i = 0; i < 1000; ++i) {
    Value v;
    const size_t n = 1 + rng() % 38;  // up to 38 digits always fits 16 bytes
    for (size_t k = 0; k < n; ++k) v.Digits.push_back(char('0' + rng() % 10));
    v.Scale = static_cast<int>(rng() % (n + 3));
    v.Negative = rng() % 2 == 0;
    input += v.Digits + " " + std::to_string(v.Scale) + " " + (v.Negative ? "0" : "1") + "\n";
    values.push_back(v);
  }
  test::TTempDir dir;
  const auto script = dir / "numeric.py";
  FILE* f = std::fopen(script.c_str(), "w");
  std::fputs(kScript, f);
  std::fclose(f);
  const auto r = test::RunCommandWithInput(
      test::DebianPython() + " " + test::ShellQuote(script.string()), input);
  ASSERT_EQ(r.ExitCode, 0);
  std::istringstream out(r.Output);
  for (const Value& v : values) {
    std::string hex, text;
    out >> hex >> text;
    SCOPED_TRACE(v.Digits + " scale " + std::to_string(v.Scale));
    // digits and places into a BCD, as the record store holds it
    std::string bcdText = v.Digits;
    if (v.Scale >= static_cast<int>(bcdText.size()))
      bcdText.insert(0, static_cast<size_t>(v.Scale) - bcdText.size() + 1, '0');
    if (v.Scale > 0) bcdText.insert(bcdText.size() - static_cast<size_t>(v.Scale), ".");
    if (v.Negative) bcdText.insert(0, "-");
    const TBcd bcd = StrToBcd(bcdText);
    DB_NUMERIC num;
    BcdToDBNumeric(num, bcd);
    EXPECT_EQ(test::ToHex(num.val, 16), hex);
    // the places of the BCD may differ from the scale when leading zeros were dropped: the
    // text compares by value
    std::string back;
    DBNumericToStr(back, num);
    EXPECT_EQ(BcdCompare(StrToBcd(back), StrToBcd(text)), 0) << back << " vs " << text;
    TBcd again;
    DBNumericToBcd(again, num);
    EXPECT_EQ(BcdCompare(again, bcd), 0);
  }
}

}  // namespace
}  // namespace tvx
