// Big-integer modular exponentiation, inverse and division against Python's integers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/TestTools.h"
#include "core/QVBigInteger.h"

namespace tvx {
namespace {

// Python makes the operands and the expected results in one run; the test then parses one line per
// case and repeats each operation with TBigInteger. A line holds eight hex fields: base, exponent,
// modulus, power, inverse, quotient, remainder and, last, the dividend. The script raises the base
// until it is coprime to the modulus, because pow(a, -1, m) would otherwise raise and end the run.
const char* KScript = R"PY(
import random, sys, math
rnd = random.Random(int(sys.argv[1]))
for i in range(220):
    bits = 2048 if i < 200 else rnd.choice([64, 521, 1000, 4096])
    m = rnd.getrandbits(bits) | (1 << (bits - 1))
    if i % 10 != 9: m |= 1          # mostly odd moduli, some even ones
    a = rnd.getrandbits(bits + rnd.randint(-64, 64))
    e = rnd.getrandbits(bits)
    while math.gcd(a, m) != 1: a += 1
    q = rnd.getrandbits(bits * 2)
    print('%x %x %x %x %x %x %x' % (a, e, m, pow(a, e, m), pow(a, -1, m), q // m, q % m), q and '%x' % q)
)PY";

TEST(QVBigIntegerArithCrosscheck, Python) {
  const std::string py = test::DebianPython();
  if (py.empty()) GTEST_SKIP() << "Debian's python3 not found";
  test::TTempDir dir;
  const auto script = dir / "cases.py";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(KScript, f);
    std::fclose(f);
  }
  // The fixed seed 5 repeats the same cases on each run, and 2>&1 puts a Python traceback into the
  // failure message.
  const auto r = test::RunCommand(py + " " + test::ShellQuote(script.string()) + " 5 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::istringstream lines(r.Output);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string a, e, m, pw, inv, quot, rem, q;
    in >> a >> e >> m >> pw >> inv >> quot >> rem >> q;
    SCOPED_TRACE("case " + std::to_string(count) + " m=" + m.substr(0, 16));
    const TBigInteger A(a, 16), E(e, 16), M(m, 16), Q(q, 16);
    ASSERT_EQ(TBigInteger::ModPow(A, E, M).ToString(16), TBigInteger(pw, 16).ToString(16));
    ASSERT_EQ(TBigInteger::ModInverse(A, M).ToString(16), TBigInteger(inv, 16).ToString(16));
    ASSERT_EQ(TBigInteger::Divide(Q, M).ToString(16), TBigInteger(quot, 16).ToString(16));
    ASSERT_EQ(TBigInteger::Modulo(Q, M).ToString(16), TBigInteger(rem, 16).ToString(16));
    // BarrettReduce needs the constant prepared beforehand. Q has up to twice the bits of M, so it
    // can even exceed M squared.
    TBigInteger mb(M);
    TBigInteger::PrepareBarrett(mb);
    ASSERT_EQ(TBigInteger::BarrettReduce(Q, mb).ToString(16), TBigInteger(rem, 16).ToString(16));
    ++count;
  }
  // Without this count, empty output would pass with nothing compared.
  EXPECT_EQ(count, 220);
}

}  // namespace
}  // namespace tvx
