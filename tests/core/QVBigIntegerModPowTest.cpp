// Modular exponentiation on every kernel path: known values, the constant-time form against
// the plain one, and (run under valgrind memcheck) that the constant-time form never
// branches or indexes on its base or exponent while the plain form does.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/TestTools.h"
#include "core/QVBigInteger.h"
#include "core/QVBigIntegerMont.h"

namespace tvx {
namespace {

TBigInteger N(const char* Text) { return TBigInteger(Text, 10); }

// The explicit kernels. mpAuto is left out, since which kernel it picks would not show in a test
// name; the thread test below mixes it in by hand.
const TModPowPath KPaths[] = {mpGeneric, mpMulx};
const char* PathName(TModPowPath P) { return P == mpMulx ? "MULX" : "generic"; }

// Returns a positive value of exactly Bits bits, so Bits must be at least 1. Words are drawn least
// significant first and reversed at the end. For Bits = 130 that is 5 words, the last masked with
// 3 and or-ed with 2, so bit 129 is the highest set. With Odd false the lowest bit stays as drawn.
TBigInteger RandomOf(std::mt19937_64& Rng, int Bits, bool Odd) {
  std::vector<uint32_t> w(static_cast<size_t>((Bits + 31) / 32));
  for (auto& x : w) x = static_cast<uint32_t>(Rng());
  // Skipped for whole words: with Bits % 32 equal to 0 the mask would be (1 << 0) - 1 = 0 and
  // would wipe the top word.
  if (Bits % 32) w.back() &= (1u << (Bits % 32)) - 1;
  w.back() |= 1u << ((Bits - 1) % 32);
  if (Odd) w[0] |= 1;
  // FromWords takes the most significant word first, hence the reversed copy.
  return TBigInteger::FromWords(std::vector<uint32_t>(w.rbegin(), w.rend()));
}

// Runs each TEST_P once per kernel. The skip sits in SetUp so that a test body never starts on a
// kernel the CPU cannot execute.
class ModPowPaths : public ::testing::TestWithParam<TModPowPath> {
 protected:
  void SetUp() override {
    if (!BigMont::PathAvailable(GetParam()))
      GTEST_SKIP() << "CPU has no BMI2/ADX (MULX, ADCX, ADOX)";
  }
};

TEST_P(ModPowPaths, KnownValues) {
  struct TCase {
    const char *Base, *Exp, *Mod, *Want;
  };
  // Edge rows: exponent 0 gives 1, modulus 1 gives 0, and a negative modulus counts by its
  // magnitude. For 12^7 mod 35: 12^2 = 4, 12^4 = 16, 12^6 = 64 = 29, and 29 * 12 = 348 = 33. The
  // modulus 1000000008 is 8 * 125000001, so it has both a power of two and an odd part.
  const TCase cases[] = {
      {"4", "13", "497", "445"},
      {"123456789", "0", "1000000007", "1"},
      {"0", "5", "1000000007", "0"},
      {"1", "99999999999", "1000000007", "1"},
      {"7", "3", "1", "0"},
      {"2", "100", "1000000007", "976371285"},
      {"3", "200", "1024", "161"},             // even modulus: a power of two
      {"5", "117", "1000000008", "59031629"},  // even modulus with an odd part
      {"1000000008", "2", "1000000007", "1"},  // base above the modulus
      {"12", "7", "-35", "33"},                // |m|
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Base) + "^" + c.Exp + " mod " + c.Mod);
    EXPECT_EQ(TBigInteger::ModPow(N(c.Base), N(c.Exp), N(c.Mod), GetParam()).ToString(), c.Want);
    EXPECT_EQ(TBigInteger::ModPowSecret(N(c.Base), N(c.Exp), N(c.Mod), GetParam()).ToString(),
              c.Want);
  }
  // Both forms share one signature, so a list of function pointers can drive them. A negative base
  // is refused with the same text as a negative exponent.
  for (auto f : {TBigInteger::ModPow, TBigInteger::ModPowSecret}) {
    EXPECT_EQ(test::MessageOf([&] { f(N("-2"), N("3"), N("7"), GetParam()); }),
              "Only positive exponent is allowed");
    EXPECT_EQ(test::MessageOf([&] { f(N("2"), N("-3"), N("7"), GetParam()); }),
              "Only positive exponent is allowed");
    EXPECT_THROW(f(N("2"), N("3"), N("0"), GetParam()), EDivByZero);
  }
}

// Every limb count class (the fixed 16 and 32, run-time others, even moduli through the
// split) agrees with the generic plain form, whose values the crosscheck ties to Python.
TEST_P(ModPowPaths, SecretFormAndPathsAgreeWithGenericPlainForm) {
  // The fixed seed gives each kernel's run the same operands, as long as the order of the draws
  // below stays the same.
  std::mt19937_64 rng(77);
  struct TShape {
    int ModBits, ExpBits, BaseBits;
    bool Odd;
  };
  const TShape shapes[] = {{1024, 1024, 1024, true}, {2048, 2048, 2100, true},
                           {1500, 300, 1400, true},  {64, 64, 60, true},
                           {2048, 17, 2048, true},   {1024, 1024, 1000, false},
                           {2048, 64, 2048, false},  {130, 130, 300, false}};
  for (const TShape& s : shapes) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::to_string(s.ModBits) + "-bit modulus, odd " + std::to_string(s.Odd));
      const TBigInteger m = RandomOf(rng, s.ModBits, s.Odd);
      const TBigInteger e = RandomOf(rng, s.ExpBits, false);
      const TBigInteger b = RandomOf(rng, s.BaseBits, false);
      // The reference is always the generic plain form. In the mpGeneric run the first check
      // therefore compares a path with itself, and the ModPowSecret check is the one that tells
      // something.
      const std::string want = TBigInteger::ModPow(b, e, m, mpGeneric).ToString(16);
      EXPECT_EQ(TBigInteger::ModPow(b, e, m, GetParam()).ToString(16), want);
      EXPECT_EQ(TBigInteger::ModPowSecret(b, e, m, GetParam()).ToString(16), want);
    }
  }
}

// The generator's result becomes part of the test name, where gtest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(, ModPowPaths, ::testing::ValuesIn(KPaths),
                         [](const auto& Info) { return std::string(PathName(Info.param)); });

// Copies just the first WordCount() words. The test can then mark the copy undefined without
// touching the number's own storage.
std::vector<uint32_t> WordsOf(const TBigInteger& X) {
  return std::vector<uint32_t>(X.Words().begin(), X.Words().begin() + X.WordCount());
}

// Errors that memcheck reports while F runs with the words in Secret marked undefined.
template <class F>
unsigned ErrorsWhileUndefined(std::vector<std::vector<uint32_t>*> Secret, F Body) {
  // Marking changes memcheck's record of which bits are valid, not the data, so Body still
  // computes with the real numbers. A jump or address that depends on them is then reported. Sizes
  // are in bytes, 4 per word.
  for (auto* v : Secret) VALGRIND_MAKE_MEM_UNDEFINED(v->data(), v->size() * 4);
  // The counter covers the whole process so far, so only the difference belongs to Body.
  const unsigned before = VALGRIND_COUNT_ERRORS;
  Body();
  const unsigned after = VALGRIND_COUNT_ERRORS;
  for (auto* v : Secret) VALGRIND_MAKE_MEM_DEFINED(v->data(), v->size() * 4);
  return after - before;
}

TEST(QVBigIntegerModPow, SecretFormIsConstantTimeUnderMemcheck) {
  // Outside valgrind the client requests do nothing and the error count stays 0, so the EXPECT_GT
  // further down would fail.
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "runs under valgrind memcheck (its own CTest entry)";
  std::mt19937_64 rng(5);
  for (TModPowPath path : KPaths) {
    // Uses continue, because GTEST_SKIP would leave the test and drop the remaining kernels.
    if (!BigMont::PathAvailable(path)) {
      std::printf("[ SKIPPED  ] %s path: CPU (as valgrind presents it) has no BMI2/ADX\n",
                  PathName(path));
      continue;
    }
    for (bool odd : {true, false}) {
      SCOPED_TRACE(std::string(PathName(path)) + (odd ? " odd" : " even") + " modulus");
      const TBigInteger mod = RandomOf(rng, 1024, odd);
      const std::vector<uint32_t> m = WordsOf(mod);
      std::vector<uint32_t> b = WordsOf(RandomOf(rng, 1024, false));
      std::vector<uint32_t> e = WordsOf(RandomOf(rng, 1024, false));
      // RandomOf sets bit 1023 in both numbers. The shift clears it in b, so b < 2^1023 <= mod.
      b.back() >>= 1;  // below the modulus for the plain form
      std::vector<uint32_t> out(m.size());
      EXPECT_EQ(ErrorsWhileUndefined({&b, &e}, [&] { BigMont::PowSecret(b, e, m, out, path); }),
                0u);
      // The result is computed from undefined words and so counts as undefined itself. Without
      // this the comparison at the end of the loop would raise reports of its own.
      VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size() * 4);
      if (!odd) continue;
      // The plain form on the same operands is reported, so the check bites.
      std::vector<uint32_t> plain;
      EXPECT_GT(ErrorsWhileUndefined({&b, &e}, [&] { plain = BigMont::PowOdd(b, e, m, path); }),
                0u);
      VALGRIND_MAKE_MEM_DEFINED(plain.data(), plain.size() * 4);
      while (out.size() > 1 && out.back() == 0) out.pop_back();
      // out has the full width of the modulus, so its high zero words are dropped first to match
      // the length of plain.
      EXPECT_EQ(out, plain);
    }
  }
}

TEST(QVBigIntegerModPow, FirstUseFromSeveralThreads) {
  const TBigInteger m = N("1000000007"), b = N("123456789"), e = N("987654321");
  const std::string want = "652541198";
  // Holds the threads until all eight exist, so that their first calls overlap as closely as
  // possible.
  std::atomic<bool> go{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 20; ++i) {
        // t + i picks the kernel: 0 gives mpAuto, 1 mpMulx, 2 mpGeneric, 3 mpAuto again, so
        // threads differ at the same step.
        const TModPowPath p = (t + i) % 3 == 0 ? mpAuto : KPaths[(t + i) % 2];
        if (TBigInteger::ModPow(b, e, m, p).ToString() != want) ++bad;
        if (TBigInteger::ModPowSecret(b, e, m, p).ToString() != want) ++bad;
      }
    });
  }
  go = true;
  // The lambdas hold references to locals of this test, so the threads must be joined before it
  // returns and before bad is read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tvx
