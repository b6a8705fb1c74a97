// Decimal texts to the numeric structure's magnitude bytes and back, against Python's decimal.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "common/TestTools.h"
#include "odbc/ODBCDataTypeMap.h"

namespace tvx {
namespace {

// Per line "text P S": the status of reading text into numeric(P, S) (0, or 10 when the digits
// with S places exceed P), then for 0 the sign byte, the magnitude and the canonical text.
constexpr const char* kScript = R"PY(
import sys
from decimal import Decimal, getcontext
getcontext().prec = 80
for line in sys.stdin:
    text, p, s = line.split()
    p, s = int(p), int(s)
    d = Decimal(text)
    ip = int(abs(d))
    int_digits = len(str(ip)) if ip != 0 else 0
    if int_digits + s > p:
        print(10)
        continue
    mag = int(abs(d).scaleb(s))
    sign = 0 if text.startswith("-") else 1
    canon = format(abs(d).quantize(Decimal(1).scaleb(-s)), "f")
    if d != 0 and sign == 0: canon = "-" + canon
    print(0, sign, mag, canon)
)PY";

std::string MagnitudeText(const TSQLNumericStruct& N) {
  unsigned __int128 m = 0;
  for (int i = 15; i >= 0; --i) m = (m << 8) | N.val[i];
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return s;
}

TEST(NumericCrosscheck, DecimalTextToMagnitudeAndBack) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  std::mt19937_64 rng(4141);
  const auto below = [&](int N) { return static_cast<int>(rng() % static_cast<uint64_t>(N)); };
  std::string input, ours;
  for (int n = 0; n < 10000; ++n) {
    const int a = below(39), b = below(39 - a);
    std::string text = below(3) == 0 ? "-" : "";
    if (below(5) == 0) text += "00";
    for (int k = 0; k < a; ++k)
      text += static_cast<char>('0' + (k == 0 ? 1 + below(9) : below(10)));
    if (a == 0) text += '0';
    if (b > 0) {
      text += '.';
      for (int k = 0; k < b; ++k) text += static_cast<char>('0' + below(10));
    }
    const int s = std::min(38, b + below(3));
    const int p = std::max(1, std::min(38, a + s - 1 + below(4)));
    input += text + " " + std::to_string(p) + " " + std::to_string(s) + "\n";
    TSQLNumericStruct num;
    const TConvertStatus status = TSQLODBCDataConverters::TextToNumeric(text, p, s, num);
    if (status != csSuccess) {
      ours += std::to_string(status) + "\n";
      continue;
    }
    std::string back;
    TSQLODBCDataConverters::NumericToText(num, '.', back);
    ours += "0 " + std::to_string(num.sign) + " " + MagnitudeText(num) + " " + back + "\n";
  }
  test::TTempDir dir;
  const auto path = dir / "check.py";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(kScript, f);
  std::fclose(f);
  const auto r = test::RunCommandWithInput(
      test::DebianPython() + " " + test::ShellQuote(path.string()), input);
  ASSERT_EQ(r.ExitCode, 0);
  std::istringstream expected(r.Output), got(ours), lines(input);
  std::string e, g, l;
  int mismatches = 0, compared = 0, exact = 0;
  while (std::getline(expected, e) && std::getline(got, g) && std::getline(lines, l)) {
    ++compared;
    exact += e[0] == '0';
    if (e != g && ++mismatches <= 5) ADD_FAILURE() << l << ": python " << e << ", ours " << g;
  }
  EXPECT_EQ(compared, 10000);
  EXPECT_GT(exact, 5000);  // most texts fit, the rest overflow the precision
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tvx
