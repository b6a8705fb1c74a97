// Big-integer arithmetic and number theory: signed division rules, modular operations,
// Barrett reduction, random bits and primality.
#include <gtest/gtest.h>

#include "common/TestTools.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/QVBigInteger.h"
#include "core/QVRNG.h"

namespace tvx {
namespace {

TBigInteger N(const char* text) { return TBigInteger(text, 10); }
TBigInteger N(int v) { return TBigInteger(static_cast<int64_t>(v)); }
TBigInteger N(long v) { return TBigInteger(static_cast<int64_t>(v)); }
std::string S(const TBigInteger& v) { return v.ToString(); }

TEST(QVBigIntegerArith, SignedArithmetic) {
  struct TCase {
    int64_t A, B;
  };
  const TCase cases[] = {{-7, 2}, {7, -2},           {-7, -2},           {7, 2},
                         {0, 5},  {-1, 5},           {123456789012, 97}, {-4294967296, 4294967295},
                         {1, -1}, {INT64_MIN + 4, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.A) + " " + std::to_string(c.B));
    EXPECT_EQ(S(TBigInteger::Add(N(c.A), N(c.B))), std::to_string(c.A + c.B));
    EXPECT_EQ(S(TBigInteger::Subtract(N(c.A), N(c.B))), std::to_string(c.A - c.B));
    EXPECT_EQ(S(TBigInteger::Divide(N(c.A), N(c.B))), std::to_string(c.A / c.B));
    int64_t m = c.A % c.B;
    if (m < 0) m += c.B < 0 ? -c.B : c.B;
    EXPECT_EQ(S(TBigInteger::Modulo(N(c.A), N(c.B))), std::to_string(m));
  }
  EXPECT_EQ(S(TBigInteger::Divide(N(-7), N(2))), "-3");
  EXPECT_EQ(S(TBigInteger::Modulo(N(-7), N(2))), "1");
  EXPECT_EQ(S(TBigInteger::Modulo(N(-1), N(5))), "4");
  EXPECT_EQ(S(TBigInteger::Modulo(N(7), -2)), "1");
  EXPECT_EQ(S(TBigInteger::Multiply(N("-123456789123456789"), N("987654321987654321"))),
            "-121932631356500531347203169112635269");
  EXPECT_EQ(S(TBigInteger::Negate(N(0))), "0");
  EXPECT_EQ(S(TBigInteger::Negate(N(-5))), "5");
  EXPECT_EQ(S(TBigInteger::ShiftLeft(N(3), 70)), "3541774862152233910272");
  EXPECT_EQ(S(TBigInteger::ShiftRight(N("3541774862152233910272"), 69)), "6");
  EXPECT_EQ(S(TBigInteger::ShiftLeft(N(3), 0)), "3");
  // Large division: (a * b + r) div b = a, mod b = r.
  const TBigInteger a = N("31415926535897932384626433832795028841971693993751058209749445923");
  const TBigInteger b = N("27182818284590452353602874713526624977572470936999595749669676277");
  const TBigInteger r = N("1618033988749894848204586834365638117720309179805762862135");
  const TBigInteger x = TBigInteger::Add(TBigInteger::Multiply(a, b), r);
  EXPECT_EQ(S(TBigInteger::Divide(x, b)), S(a));
  EXPECT_EQ(S(TBigInteger::Modulo(x, b)), S(r));
}

TEST(QVBigIntegerArith, DivisionByZeroRaisesBeforeDividing) {
  EXPECT_THROW(TBigInteger::Divide(N(5), N(0)), EDivByZero);
  EXPECT_THROW(TBigInteger::Modulo(N(5), 0), EDivByZero);
  EXPECT_THROW(TBigInteger::Modulo(N("123456789012345678901234567890"), N(0)), EDivByZero);
  EXPECT_THROW(TBigInteger::ModPow(N(5), N(3), N(0)), EDivByZero);
  EXPECT_THROW(TBigInteger::ModInverse(N(5), N(0)), EDivByZero);
  EXPECT_EQ(test::MessageOf([] { TBigInteger::Divide(N(1), N(0)); }), "Division by zero");
}

TEST(QVBigIntegerArith, BitOperations) {
  EXPECT_EQ(S(TBigInteger::Or(N(0xF0), N(0x0F))), "255");
  EXPECT_EQ(S(TBigInteger::And(N(0xFF), N(0x3C))), "60");
  EXPECT_EQ(S(TBigInteger::Xor(N("18446744073709551615"), N(1))), "18446744073709551614");
  EXPECT_EQ(S(TBigInteger::And(N(-1), N(0x1234))), "4660");
  EXPECT_EQ(S(TBigInteger::Or(N(-256), N(0x0F))), "-241");
  TBigInteger v = N(0x1234);
  TBigInteger::XorInPlace(v, N("4294967296"));
  EXPECT_EQ(S(v), std::to_string(0x100001234LL));
}

TEST(QVBigIntegerArith, ModularOperations) {
  EXPECT_EQ(S(TBigInteger::ModPow(N(4), N(13), N(497))), "445");
  EXPECT_EQ(S(TBigInteger::ModPow(N(4), N(13), N(-497))), "445");
  EXPECT_EQ(S(TBigInteger::ModPow(N(12345), N(0), N(497))), "1");
  EXPECT_EQ(S(TBigInteger::ModPow(N(3), N(200), N(1000))), "1");  // even modulus
  EXPECT_EQ(S(TBigInteger::ModPow(N(2), N(1000), N("1000000007"))), "688423210");
  EXPECT_EQ(test::MessageOf([] { TBigInteger::ModPow(N(4), N(-1), N(497)); }),
            "Only positive exponent is allowed");
  EXPECT_EQ(test::MessageOf([] { TBigInteger::ModPow(N(-4), N(1), N(497)); }),
            "Only positive exponent is allowed");
  EXPECT_EQ(S(TBigInteger::ModInverse(N(3), N(11))), "4");
  EXPECT_EQ(S(TBigInteger::ModInverse(N(1), N(11))), "1");
  EXPECT_EQ(S(TBigInteger::ModInverse(N(-3), N(11))), "7");
  for (int64_t a : {2, 6, 0}) {
    const int64_t m = a == 2 ? 4 : a == 6 ? 9 : 7;
    EXPECT_EQ(test::MessageOf([&] { TBigInteger::ModInverse(N(a), N(m)); }),
              "The BigInteger value has no inverse");
  }
  EXPECT_EQ(S(TBigInteger::Gcd(N(-12), N(18))), "6");
  EXPECT_EQ(S(TBigInteger::Gcd(N(0), N(18))), "18");
}

TEST(QVBigIntegerArith, BarrettReduction) {
  TBigInteger m = N("170141183460469231731687303715884105727");  // 2^127 - 1
  const TBigInteger small = N(12345);
  EXPECT_EQ(test::MessageOf([&] { TBigInteger::BarrettReduce(small, m); }),
            "Invalid input arguments");
  TBigInteger::PrepareBarrett(m);
  EXPECT_EQ(S(TBigInteger::BarrettReduce(small, m)), "12345");
  const TBigInteger mm1 = TBigInteger::Subtract(TBigInteger::Multiply(m, m), 1);
  EXPECT_EQ(S(TBigInteger::BarrettReduce(mm1, m)), S(TBigInteger::Subtract(m, 1)));
  // Many threads reduce by one shared modulus at once; each result is checked.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(t);
      for (int i = 0; i < 500; ++i) {
        const TBigInteger a(static_cast<int64_t>(rng() >> 1)), b(static_cast<int64_t>(rng() >> 1));
        const TBigInteger big = TBigInteger::Multiply(TBigInteger::Multiply(a, b), m);
        const TBigInteger x = TBigInteger::Add(big, TBigInteger::Multiply(a, b));
        if (!TBigInteger::MulMod(TBigInteger::Add(TBigInteger::Multiply(a, m), a), b, m)
                 .Equals(TBigInteger::Modulo(x, m)))
          ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  TBigInteger::ClearBarrett(m);
  EXPECT_THROW(TBigInteger::BarrettReduce(small, m), Exception);
}

TEST(QVBigIntegerArith, RandomBits) {
  TZqRandomLFSR random;
  TBigInteger v;
  for (int32_t bits : {1, 31, 32, 33, 64, 100, 2048}) {
    SCOPED_TRACE(bits);
    v.GenRandomBits(bits, &random);
    EXPECT_EQ(v.BitCount(), bits);
    EXPECT_FALSE(v.IsNegative());
  }
  v.GenRandomBits(33, &random);
  EXPECT_TRUE(v.TestBit(32));
  v.GenRandomBits(64, &random);
  EXPECT_TRUE(v.TestBit(63));
  EXPECT_TRUE(v.TestBit(62));
  EXPECT_EQ(test::MessageOf([&] { v.GenRandomBits(64, nullptr); }), "Internal Error");
  v.GenRandomBits(0, &random);
  EXPECT_EQ(S(v), "0");
}

TEST(QVBigIntegerArith, Primality) {
  for (int64_t x : {0, 1, 4, 561, 1105, 2001, 1999 * 2003}) {
    SCOPED_TRACE(x);
    EXPECT_FALSE(N(x).IsProbablePrime(10));
  }
  // Witnesses never equal the candidate: small primes pass every time.
  for (int run = 0; run < 10000; ++run)
    for (int64_t p : {2, 3, 5, 7, 1999, 2003}) ASSERT_TRUE(N(p).IsProbablePrime(1)) << p;
  EXPECT_TRUE(N("170141183460469231731687303715884105727").IsProbablePrime(20));
  // A large prime and a product of two large primes.
  EXPECT_TRUE(N("999999999999999989").IsProbablePrime(20));
  EXPECT_FALSE(
      TBigInteger::Multiply(N("999999999999999989"), N("1000000000000000003")).IsProbablePrime(20));
  // Confidence 0 skips the rounds.
  EXPECT_TRUE(N(2047).RabinMillerTest(0));
  EXPECT_FALSE(N(2047).RabinMillerTest(20));  // 23 * 89, a strong pseudoprime to base 2
  TZqRandomLFSR random;
  const TBigInteger p = TBigInteger::GenPseudoPrime(256, 20, &random);
  EXPECT_EQ(p.BitCount(), 256);
  EXPECT_TRUE(p.IsOdd());
  // Two bits give 3; fewer leave no prime to find and are refused.
  EXPECT_EQ(S(TBigInteger::GenPseudoPrime(2, 5, &random)), "3");
  for (int32_t bits : {1, 0, -5})
    EXPECT_EQ(test::MessageOf([&] { TBigInteger::GenPseudoPrime(bits, 5, &random); }),
              "Invalid input arguments")
        << bits;
}

// Once the unit's random source is released the primality test has no witnesses and says so
// (in a child process, so the other tests keep their source).
TEST(QVBigIntegerArithDeathTest, ReleasedRandomSourceRaisesInternalError) {
  EXPECT_EXIT(
      {
        ReleaseBigIntegerRandom();
        const std::string m = test::MessageOf([] { N(2003).IsProbablePrime(5); });
        std::_Exit(m == "Internal Error" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The unit's default random source is first reached from several threads at once (the
// primality test draws its witnesses from it): one source, shared under its lock.
TEST(QVBigIntegerArith, DefaultRandomSharedByThreads) {
  const TBigInteger prime = N("170141183460469231731687303715884105727");
  const TBigInteger composite = N("170141183460469231731687303715884105729");
  std::atomic<int> wrong{0};
  test::RunTogether(4, [&](int) {
    for (int i = 0; i < 40; ++i) {
      if (!prime.RabinMillerTest(2) || composite.RabinMillerTest(2)) ++wrong;
      if (BigIntegerDefaultRandom() != BigIntegerDefaultRandom()) ++wrong;
    }
  });
  EXPECT_EQ(wrong, 0);
}

// One object that is both a field polynomial and a modulus: while one thread builds the
// second cache, others keep using the first, and the new one is used only once complete.
TEST(QVBigIntegerArith, SecondCacheBuiltWhileFirstIsInUse) {
  // x^127 + x^1 + 1: three set bits, and an odd modulus.
  const TBigInteger one = N(1);
  const TBigInteger two = N(2);
  const TBigInteger x127 = TBigInteger::ShiftLeft(one, 127);
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    TBigInteger f = TBigInteger::Add(TBigInteger::Add(x127, two), one);
    const TBigInteger fSquaredLess1 = TBigInteger::Subtract(TBigInteger::Multiply(f, f), 1);
    const TBigInteger fLess1 = TBigInteger::Subtract(f, 1);
    const TBigInteger x128 = TBigInteger::ShiftLeft(one, 128);
    // x^128 mod f = x^2 + x
    const TBigInteger polyRef = N(6);
    if (order == 0)
      TBigInteger::BuildPolyExponents(f);
    else
      TBigInteger::PrepareBarrett(f);
    std::atomic<bool> go{false}, built{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (order == 0)
        TBigInteger::PrepareBarrett(f);
      else
        TBigInteger::BuildPolyExponents(f);
      built = true;
    });
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        go = true;
        for (int i = 0; i < 2000 || !built.load(); ++i) {
          // The first cache always works; the second either refuses or answers right.
          try {
            if (!TBigInteger::BarrettReduce(fSquaredLess1, f).Equals(fLess1)) ++wrong;
          } catch (const Exception&) {
            if (order == 1) ++wrong;
          }
          try {
            if (!TBigInteger::PolyReduce(x128, f).Equals(polyRef)) ++wrong;
          } catch (const Exception&) {
            if (order == 0) ++wrong;
          }
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(TBigInteger::BarrettReduce(fSquaredLess1, f).Equals(fLess1));
    EXPECT_TRUE(TBigInteger::PolyReduce(x128, f).Equals(polyRef));
    // Dropping the Barrett constant leaves the exponent list in use.
    TBigInteger::ClearBarrett(f);
    EXPECT_THROW(TBigInteger::BarrettReduce(fSquaredLess1, f), Exception);
    EXPECT_TRUE(TBigInteger::PolyReduce(x128, f).Equals(polyRef));
  }
}

}  // namespace
}  // namespace tvx
