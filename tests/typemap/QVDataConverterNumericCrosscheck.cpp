// The general text of floating values, BCD text and FMTBCD to Float against Python's decimal
// module: each value's exact binary value is rounded there independently of to_chars.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/FMTBcd.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

// Runs the script from a temporary directory, passes Input to its standard input and returns what
// it prints. A nonzero exit code is recorded as a failure but does not stop the caller, which goes
// on to compare whatever output there is.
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

// Per line a kind and a value: "D bits" (double), "S bits" (single), "X significand exponent"
// (extended), "B count" (ten-thousandths), "F text" (a decimal, answered as the bits of the
// nearest double). Floating values: rounded to 17, 10 or 21 digits half even, then (17 and 21)
// to 15 half up, laid out fixed for exponents -5 to N - 1, else scientific.
constexpr const char* kScript = R"PY(
import sys, struct
from decimal import Decimal, getcontext, ROUND_HALF_EVEN, ROUND_HALF_UP
getcontext().prec = 600
getcontext().Emax = 999999
getcontext().Emin = -999999
def round_sig(d, n, mode):
    return d.quantize(Decimal(1).scaleb(d.adjusted() - n + 1), rounding=mode)
def general(d, pre, n):
    neg = d < 0
    d = abs(d)
    if pre: d = round_sig(d, pre, ROUND_HALF_EVEN)
    if pre != n: d = round_sig(d, n, ROUND_HALF_UP)
    E = d.adjusted()
    digits = "".join(map(str, d.as_tuple().digits)).rstrip("0") or "0"
    if -6 < E < n:
        if E >= 0:
            whole = (digits + "0" * n)[:E + 1]
            frac = digits[E + 1:]
            s = whole + ("." + frac if frac else "")
        else:
            s = "0." + "0" * (-E - 1) + digits
    else:
        s = digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "E" + ("-" if E < 0 else "") + str(abs(E))
    return ("-" if neg else "") + s
for line in sys.stdin:
    k, *a = line.split()
    if k == "D":
        x = struct.unpack("<d", bytes.fromhex(a[0]))[0]
        print(general(Decimal(x), 17, 15))
    elif k == "S":
        x = struct.unpack("<f", bytes.fromhex(a[0]))[0]
        print(general(Decimal(x), 10, 10))
    elif k == "X":
        d = Decimal(int(a[0])) * (Decimal(2) ** int(a[1]))
        print(general(d, 21, 15))
    elif k == "B":
        v = int(a[0])
        t = format(Decimal(v) / Decimal(10000), "f")
        if "." in t: t = t.rstrip("0").rstrip(".")
        print(t)
    elif k == "F":
        print(struct.pack("<d", float(Decimal(a[0]))).hex())
)PY";

std::string HexOf(const void* P, size_t N) { return test::ToHex(P, N); }

// Converts one value and returns its text. DestLen goes in as the capacity, 70, and comes back as
// the length written, which sets the size of the returned string. Value is passed by address, so T
// must have the memory layout that Proc reads.
template <typename T>
std::string TextOf(TConvertProcedure Proc, const T& Value) {
  char dest[80];
  TConvertInfo info;
  info.Source = &Value;
  info.Dest = dest;
  info.DestLen = 70;
  EXPECT_EQ(Proc(info), csSuccess);
  return std::string(dest, static_cast<size_t>(info.DestLen));
}

// Each value adds one line to input and one result to ours or sums, and the script answers line by
// line in the same order. The "F" lines have to come last, because all of ours is compared before
// sums. Something added to one list but not to the input would shift every later comparison.
TEST(NumericCrosscheck, FloatTextBCDTextAndFMTBCDToFloat) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  // The fixed seed gives the same values on each run, so a mismatch can be reproduced.
  std::mt19937_64 rng(2101);
  std::string input;
  std::vector<std::string> ours;
  auto addDouble = [&](double x) {
    // Random bit patterns include NaN and infinity, and the neighbours of the edges reach infinity
    // above DBL_MAX and zero below DBL_TRUE_MIN. These are left out of both lists, since the
    // script rounds by the position of the first digit.
    if (!std::isfinite(x) || x == 0) return;
    input += "D " + HexOf(&x, 8) + "\n";
    ours.push_back(TextOf(&TDataConverters::FloatToString, x));
  };
  // Layout edges, carries and halfway cases beside random bit patterns.
  const double edges[] = {DBL_MAX,
                          DBL_MIN,
                          DBL_TRUE_MIN,
                          1e15,
                          1e15 - 1,
                          999999999999999.5,
                          9.999999999999995e14,
                          1e-5,
                          1e-6,
                          9.9999999999999995e-6,
                          0.5,
                          0.1,
                          0.3,
                          0.1 + 0.2,
                          123456789012345.6,
                          1.0000000000000005,
                          2.5e-300};
  // Each edge is tried with both signs and with the doubles next to it on either side, so a
  // rounding or layout limit that is off by one step shows up.
  for (double e : edges) {
    addDouble(e);
    addDouble(-e);
    addDouble(std::nextafter(e, 0.0));
    addDouble(std::nextafter(e, INFINITY));
  }
  for (int i = 0; i < 100000; ++i) {
    double x;
    if (i % 2 == 0) {
      x = std::bit_cast<double>(static_cast<uint64_t>(rng()));
    } else {  // magnitudes where fixed and scientific meet, digits that round at the 15th
      // e runs from -22 to 21. The integer has up to 17 digits and is scaled by 10^(e - 16), so
      // the magnitudes stay below 10^(e + 1) and cross both layout limits, at exponents -5 and 14.
      const int e = static_cast<int>(rng() % 44) - 22;
      x = static_cast<double>(rng() % 100000000000000000ull) * std::pow(10.0, e - 16);
      if (rng() % 2) x = -x;
    }
    addDouble(x);
  }
  for (int i = 0; i < 20000; ++i) {
    const float x = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    if (!std::isfinite(x) || x == 0) continue;
    input += "S " + HexOf(&x, 4) + "\n";
    ours.push_back(TextOf(&TDataConverters::SingleToString, x));
  }
  for (int i = 0; i < 20000; ++i) {
    // Setting the top bit normalizes the significand, as the extended format requires, and keeps
    // all 64 bits in use. With exponents from -263 to 136 the values lie between 2^-200 and 2^200.
    // The script gets significand and exponent as integers and so rebuilds the exact value.
    const uint64_t sig = rng() | (uint64_t(1) << 63);
    const int exp = static_cast<int>(rng() % 400) - 200 - 63;
    const long double x = std::ldexp(static_cast<long double>(sig), exp);
    uint8_t bytes[16] = {};
    // Only 10 bytes carry the value; the padding of a long double is not copied.
    std::memcpy(bytes, &x, 10);
    input += "X " + std::to_string(sig) + " " + std::to_string(exp) + "\n";
    ours.push_back(TextOf(&TDataConverters::ExtendedToString, bytes));
  }
  for (int i = 0; i < 20000; ++i) {
    // The shift by 0 to 63 bits keeps the sign and spreads the magnitudes, from full 64-bit values
    // down to 0 and -1. Without it nearly all values would have 18 or 19 digits.
    const int64_t v = static_cast<int64_t>(rng()) >> (rng() % 64);
    input += "B " + std::to_string(v) + "\n";
    ours.push_back(TextOf(&TDataConverters::BCDToString, v));
  }
  // FMTBCD to Float: the nearest double or one unit in the last place off.
  std::vector<double> sums;
  const size_t firstFmt = ours.size();
  for (int i = 0; i < 20000; ++i) {
    std::string text = rng() % 2 ? "-" : "";
    // Up to 29 digits on each side of the point. An empty whole part is written as "0", and the
    // point is left out when no fraction follows.
    const int whole = static_cast<int>(rng() % 30), fraction = static_cast<int>(rng() % 30);
    for (int k = 0; k < whole; ++k) text += static_cast<char>('0' + rng() % 10);
    if (whole == 0) text += '0';
    if (fraction > 0) text += '.';
    for (int k = 0; k < fraction; ++k) text += static_cast<char>('0' + rng() % 10);
    TBcd bcd;
    ASSERT_TRUE(TryStrToBcd(text, bcd)) << text;
    double d = 0;
    TConvertInfo info;
    info.Source = &bcd;
    info.Dest = &d;
    EXPECT_EQ(TDataConverters::FMTBCDToFloat(info), csSuccess);
    // Kept as numbers and not as text, because this comparison allows a neighbouring double.
    sums.push_back(d);
    input += "F " + text + "\n";
  }
  std::istringstream out(RunPython(kScript, input));
  int mismatches = 0;
  std::string line;
  for (size_t i = 0; i < ours.size(); ++i) {
    std::getline(out, line);
    // The counter rises for each mismatch, but only the first ten are printed, so a systematic
    // error does not flood the log. The final check sees the full count.
    if (line != ours[i] && ++mismatches <= 10)
      ADD_FAILURE() << "line " << i << ": ours " << ours[i] << ", Python " << line;
  }
  for (size_t i = 0; i < sums.size(); ++i) {
    std::getline(out, line);
    double nearest;
    const std::string bytes = test::FromHex(line);
    // A missing or damaged line gives another size, and the test stops here before eight bytes are
    // copied from a shorter string.
    ASSERT_EQ(bytes.size(), 8u);
    std::memcpy(&nearest, bytes.data(), 8);
    const double d = sums[i];
    // An exact match is fine, and so is the next double on either side of the nearest one.
    if (d != nearest && std::nextafter(nearest, INFINITY) != d &&
        std::nextafter(nearest, -INFINITY) != d && ++mismatches <= 20)
      ADD_FAILURE() << "FMTBCD " << firstFmt + i << ": ours " << d << ", nearest " << nearest;
  }
  EXPECT_EQ(mismatches, 0);
}

// Per line a decimal text: the bits of the double nearest to it (halves to even; Python's
// division of integers rounds correctly).
constexpr const char* kTextScript = R"PY(
import sys, struct
from fractions import Fraction
for line in sys.stdin:
    print(struct.pack("<d", float(Fraction(line.strip()))).hex())
)PY";

// Unlike the FMTBCD comparison above, no neighbouring double is accepted: text must give the very
// bits that correct rounding gives.
TEST(NumericCrosscheck, TextToFloatIsNearest) {
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  std::mt19937_64 rng(1901);
  std::string input;
  std::vector<std::string> texts;
  std::vector<double> ours;
  for (int i = 0; i < 100000; ++i) {
    // Up to 25 significant digits (the fast path and the long one), exponents within +-250 (no
    // overflow, no denormal).
    const int digits = 1 + static_cast<int>(rng() % 25);
    std::string t = rng() % 2 ? "-" : "";
    // The first digit is never 0, so the text really has the chosen number of significant digits.
    for (int k = 0; k < digits; ++k)
      t += static_cast<char>('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
    const int point = static_cast<int>(rng() % (digits + 1));
    // Counted from the end, so the sign does not matter: "-12345" with point 2 is split three
    // digits before its end, into "-12.345". Point 0 gives a text such as ".12345", and a point
    // equal to digits adds none.
    if (point < digits) t.insert(t.size() - static_cast<size_t>(digits - point), ".");
    t += "e" + std::to_string(static_cast<int>(rng() % 500) - 250);
    double d = 0;
    TConvertInfo info;
    info.Source = t.c_str();
    info.SourceLen = static_cast<int32_t>(t.size());
    info.Dest = &d;
    EXPECT_EQ(TDataConverters::StringToFloat(info), csSuccess) << t;
    ours.push_back(d);
    texts.push_back(t);
    input += t + "\n";
  }
  std::istringstream out(RunPython(kTextScript, input));
  int mismatches = 0;
  std::string line;
  for (size_t i = 0; i < ours.size(); ++i) {
    std::getline(out, line);
    // The script packs its doubles low byte first, so this comparison of raw bytes relies on a
    // little-endian machine.
    if (line != HexOf(&ours[i], 8) && ++mismatches <= 10)
      ADD_FAILURE() << texts[i] << ": ours " << HexOf(&ours[i], 8) << ", Python " << line;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tvx
