// ModPow and the constant-time ModPowSecret on every kernel path against Python's pow on
// random operands: odd and even moduli of 1024 and 2048 bits, exponents of 1 to 2048 bits,
// bases above the modulus, bases 0 and 1.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/TestTools.h"
#include "core/QVBigInteger.h"
#include "core/QVBigIntegerMont.h"

namespace tvx {
namespace {

const char* KScript = R"PY(
import random
rnd = random.Random(58)
for i in range(300):
    mbits = (1024, 2048)[i % 2]
    m = rnd.getrandbits(mbits) | (1 << (mbits - 1))
    m = m | 1 if i % 4 < 2 else m & ~1
    e = rnd.getrandbits((1, 2, 64, 1024, 2048)[i // 4 % 5]) | 1
    b = (0, 1)[i % 2] if i % 25 == 7 else rnd.getrandbits(mbits + rnd.choice((-64, 0, 64)))
    print('%x %x %x %x' % (b, e, m, pow(b, e, m)))
)PY";

TEST(QVBigIntegerModPowCrosscheck, PythonPow) {
  const std::string py = test::DebianPython();
  if (py.empty()) GTEST_SKIP() << "Debian's python3 not found";
  const auto r = test::RunCommand(py + " -c " + test::ShellQuote(KScript) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::istringstream lines(r.Output);
  std::string b, e, m, want;
  int count = 0;
  while (lines >> b >> e >> m >> want) {
    SCOPED_TRACE("case " + std::to_string(count) + " m=" + m.substr(0, 16));
    const TBigInteger B(b, 16), E(e, 16), M(m, 16);
    const std::string w = TBigInteger(want, 16).ToString(16);
    for (TModPowPath path : {mpGeneric, mpMulx}) {
      if (!BigMont::PathAvailable(path)) continue;  // the paths test names the missing feature
      SCOPED_TRACE(path == mpMulx ? "MULX" : "generic");
      ASSERT_EQ(TBigInteger::ModPow(B, E, M, path).ToString(16), w);
      ASSERT_EQ(TBigInteger::ModPowSecret(B, E, M, path).ToString(16), w);
    }
    ++count;
  }
  EXPECT_EQ(count, 300);
}

}  // namespace
}  // namespace tvx
