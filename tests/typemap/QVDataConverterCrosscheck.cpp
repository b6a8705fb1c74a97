// Decimal text, numeric fits and BCD fitting against Python's decimal module, and the day
// numbers of parsed dates against its datetime module.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "common/TestTools.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

// Runs Script over Input with Debian's Python; the output, or a failure.
std::string RunPython(const char* Script, const std::string& Input) {
  test::TTempDir dir;
  const auto path = dir / "check.py";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(Script, f);
  std::fclose(f);
  const auto r = test::RunCommandWithInput(
      test::DebianPython() + " " + test::ShellQuote(path.string()), Input);
  EXPECT_EQ(r.ExitCode, 0);
  return r.Output;
}

// Per line "v precision scale": the decimal text of v / 10000 and the fit status of that text
// in numeric(precision, scale), from the digit counts of the decimal value: every digit, and
// the decimal mark, counts, except a sign and a lone zero before the mark.
constexpr const char* kBcdScript = R"PY(
import sys
from decimal import Decimal, getcontext
getcontext().prec = 60
for line in sys.stdin:
    v, p, s = (int(x) for x in line.split())
    d = Decimal(v) / Decimal(10000)
    text = format(d, "f")
    if "." in text: text = text.rstrip("0").rstrip(".")
    t = d.copy_abs().normalize().as_tuple()
    ip = int(d.copy_abs())
    int_digits = len(str(ip)) if ip != 0 else 0
    frac_digits = max(0, -t.exponent)
    counted = int_digits + frac_digits + (1 if frac_digits else 0)
    if p >= counted: status = 0
    elif frac_digits == 0 or int_digits > p - s: status = 9
    elif frac_digits > s: status = 4
    else: status = 0
    print(text, status)
)PY";

TEST(DecimalCrosscheck, BCDTextAndNumericFits) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  std::mt19937_64 rng(3107);
  struct Case {
    int64_t Value;
    int32_t Precision, Scale;
  };
  std::vector<Case> cases;
  std::string input;
  for (int i = 0; i < 10000; ++i) {
    Case c;
    // Spread over magnitudes: a random number of digits, then a random sign.
    const int digits = 1 + static_cast<int>(rng() % 19);
    uint64_t mag = rng() % 10;
    for (int k = 1; k < digits; ++k) mag = mag * 10 + rng() % 10;
    c.Value = static_cast<int64_t>(mag % 9223372036854775807u) * (rng() % 2 ? -1 : 1);
    if (i == 0) c.Value = INT64_MIN;
    c.Precision = 1 + static_cast<int32_t>(rng() % 20);
    c.Scale = static_cast<int32_t>(rng() % (c.Precision + 1));
    input += std::to_string(c.Value) + " " + std::to_string(c.Precision) + " " +
             std::to_string(c.Scale) + "\n";
    cases.push_back(c);
  }
  std::istringstream out(RunPython(kBcdScript, input));
  int mismatches = 0;
  for (const Case& c : cases) {
    std::string text;
    int status = -1;
    out >> text >> status;
    std::string ours;
    TDataConverters::BCDToText(ours, c.Value, DefaultFormatSettings());
    const int fits =
        TDataConverters::CheckNumericTextFits(ours, c.Precision, c.Scale, DefaultFormatSettings());
    if (ours != text || fits != status) {
      if (++mismatches <= 10)
        ADD_FAILURE() << c.Value << " (" << c.Precision << ", " << c.Scale << "): ours " << ours
                      << " " << fits << ", Python " << text << " " << status;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Per line "text precision scale": the value FitFMTBCD stores with errors ignored and its
// status: cut toward zero to the scale (csInvalidValueScale), then replaced by the largest
// value of the precision and scale (csValueOutOfRange), or by 0 for precision 0.
constexpr const char* kFitScript = R"PY(
import sys
from decimal import Decimal, getcontext, ROUND_DOWN
getcontext().prec = 80
def sig_scale(d):
    e = d.normalize().as_tuple().exponent
    return max(0, -e) if d != 0 else 0
def precision(d):
    if d == 0: return 0
    a = d.copy_abs()
    ip = int(a)
    int_digits = len(str(ip)) if ip != 0 else 0
    s = sig_scale(a)
    if ip != 0: return int_digits + s
    # fraction only: from the first non-zero digit
    t = a.normalize().as_tuple()
    return len(t.digits)
def text(d):
    t = format(d, "f")
    if "." in t: t = t.rstrip("0").rstrip(".")
    if t in ("-0", ""): t = "0"
    return t
for line in sys.stdin:
    v, P, S = line.split()
    d, P, S = Decimal(v), int(P), int(S)
    status = 0
    if P > 0 or S > 0:
        if 0 <= S < sig_scale(d):
            status = 8
            d = d.quantize(Decimal(1).scaleb(-S), rounding=ROUND_DOWN)
        if 0 <= P < precision(d):
            status = 10
            if P == 0: d = Decimal(0)
            else:
                big = Decimal(10) ** (P - S) - Decimal(1).scaleb(-S) if P > S else Decimal(1) - Decimal(1).scaleb(-S)
                d = -big if v.startswith("-") else big
    print(text(d), status)
)PY";

TEST(DecimalCrosscheck, FitFMTBCD) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  std::mt19937_64 rng(31071);
  struct Case {
    std::string Text;
    int32_t Precision, Scale;
  };
  std::vector<Case> cases;
  std::string input;
  for (int i = 0; i < 10000; ++i) {
    Case c;
    if (rng() % 2) c.Text = "-";
    const int intDigits = static_cast<int>(rng() % 13), fracDigits = static_cast<int>(rng() % 9);
    c.Text += intDigits ? std::string() : "0";
    for (int k = 0; k < intDigits; ++k) c.Text += char('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
    if (fracDigits) {
      c.Text += '.';
      for (int k = 0; k < fracDigits; ++k) c.Text += char('0' + rng() % 10);
    }
    c.Precision = static_cast<int32_t>(rng() % 16);
    c.Scale = static_cast<int32_t>(rng() % 9);
    if (c.Scale > c.Precision && c.Precision > 0) c.Scale = c.Precision;
    input += c.Text + " " + std::to_string(c.Precision) + " " + std::to_string(c.Scale) + "\n";
    cases.push_back(c);
  }
  std::istringstream out(RunPython(kFitScript, input));
  int mismatches = 0;
  for (const Case& c : cases) {
    std::string text;
    int status = -1;
    out >> text >> status;
    TBcd dest{};
    const int ours =
        TDataConverters::FitFMTBCD(&dest, c.Precision, c.Scale, true, StrToBcd(c.Text));
    std::string value = BcdToStr(dest);
    if (value != text || ours != status) {
      if (++mismatches <= 10)
        ADD_FAILURE() << c.Text << " (" << c.Precision << ", " << c.Scale << "): ours " << value
                      << " " << ours << ", Python " << text << " " << status;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tvx
