// Binary-field polynomial arithmetic against a plain bit-by-bit reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/QVBigInteger.h"

namespace tvx {
namespace {

using TBits = std::vector<uint32_t>;  // little-endian words

// Reference: carry-less product and remainder, one bit at a time.
TBits RefMul(const TBits& a, const TBits& b) {
  // Degrees add, so the two word counts together hold any product. Terms are combined by XOR,
  // without carries: 3 times 3 is 5, as the two middle terms cancel.
  TBits r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size() * 32; ++i)
    if ((a[i / 32] >> (i % 32)) & 1)
      for (size_t j = 0; j < b.size() * 32; ++j)
        if ((b[j / 32] >> (j % 32)) & 1) r[(i + j) / 32] ^= 1u << ((i + j) % 32);
  return r;
}

// Clears the set bits from the top down to degree m by XORing in the field polynomial shifted to
// each. The largest exponent must come first in exps. With exps {3, 1, 0} and a = 16, bit 4 is
// set, so bits 4, 2 and 1 flip and 6 remains.
TBits RefMod(TBits a, const std::vector<int32_t>& exps) {
  const int m = exps[0];
  for (int bit = static_cast<int>(a.size()) * 32 - 1; bit >= m; --bit)
    if ((a[static_cast<size_t>(bit) / 32] >> (bit % 32)) & 1)
      for (int32_t e : exps) {
        // For e equal to m this is the bit itself, which clears it; the other exponents land
        // lower, so one downward pass is enough.
        const int t = bit - m + e;
        a[static_cast<size_t>(t) / 32] ^= 1u << (t % 32);
      }
  // The length is unchanged, so high words may be zero; callers compare values, not word counts.
  return a;
}

// FromWords takes the most significant word first, the reverse of TBits.
TBigInteger Poly(const TBits& w) {
  std::vector<uint32_t> msFirst(w.rbegin(), w.rend());
  return TBigInteger::FromWords(msFirst);
}

TBigInteger FieldPoly(const std::vector<int32_t>& exps) {
  TBigInteger f(0);
  for (int32_t e : exps) f.SetBit(e);
  return f;
}

// Returns a random polynomial of degree below m. For m = 163 that is 6 words, with the top one
// masked by 7 to keep bits 160 to 162.
TBits RandomBelow(std::mt19937& rng, int m) {
  TBits w(static_cast<size_t>(m / 32 + 1));
  for (auto& x : w) x = rng();
  w.back() &= (1u << (m % 32)) - 1;
  return w;
}

TEST(QVBigIntegerGF2m, ExponentLists) {
  TBigInteger f163 = FieldPoly({163, 7, 6, 3, 0});
  EXPECT_EQ(TBigInteger::GetPolyExponents(f163), (std::vector<int32_t>{163, 7, 6, 3, 0}));
  TBigInteger f233 = FieldPoly({233, 74, 0});
  EXPECT_EQ(TBigInteger::GetPolyExponents(f233), (std::vector<int32_t>{233, 74, 0}));
  // Four terms are refused, while the three and five terms above are accepted.
  TBigInteger four = FieldPoly({163, 7, 6, 0});
  try {
    TBigInteger::BuildPolyExponents(four);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
  // The refused build must not leave a partial list behind.
  EXPECT_TRUE(four.PolyExponents.empty());
  // A reduction without an exponent list is refused.
  EXPECT_THROW(TBigInteger::PolyReduce(TBigInteger(5), four), Exception);

  // One object may carry both caches: a Barrett constant does not stand for the exponent
  // list, nor the list for the constant.
  TBigInteger both = FieldPoly({163, 7, 6, 3, 0});
  TBigInteger::PrepareBarrett(both);
  EXPECT_EQ(TBigInteger::GetPolyExponents(both), (std::vector<int32_t>{163, 7, 6, 3, 0}));
  TBigInteger other = FieldPoly({233, 74, 0});
  TBigInteger::BuildPolyExponents(other);
  TBigInteger::PrepareBarrett(other);
  // Bit 300 lies above the degree 233 of the modulus, so the result needs a real reduction.
  TBigInteger big(0);
  big.SetBit(300);
  EXPECT_TRUE(TBigInteger::BarrettReduce(big, other).Equals(TBigInteger::Modulo(big, other)));
}

TEST(QVBigIntegerGF2m, WordProducts) {
  uint32_t h, l;
  CarrylessMul32(3, 3, h, l);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(l, 5u);
  // Bit 31 times x is bit 32, which must move into the high word.
  CarrylessMul32(0x80000000u, 2, h, l);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(l, 0u);
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const uint32_t a0 = rng(), a1 = rng(), b0 = rng(), b1 = rng();
    // The reference takes low words first, whereas CarrylessMul64 takes each high word before its
    // low word and writes r from the lowest word up.
    const TBits ref = RefMul({a0, a1}, {b0, b1});
    uint32_t r[4];
    CarrylessMul64(a1, a0, b1, b0, r);
    ASSERT_EQ(TBits(r, r + 4), ref);
    CarrylessMul32(a0, b0, h, l);
    const TBits ref32 = RefMul({a0}, {b0});
    ASSERT_EQ(l, ref32[0]);
    ASSERT_EQ(h, ref32[1]);
  }
  // The values sit around byte boundaries. Zero is handled apart because __builtin_clz(0) is
  // undefined.
  for (uint32_t w : {0u, 1u, 2u, 255u, 256u, 65535u, 65536u, 0xFFFFFFu, 0x1000000u, 0xFFFFFFFFu})
    EXPECT_EQ(BitLength32(w), w == 0 ? 0 : 32 - __builtin_clz(w)) << w;
}

TEST(QVBigIntegerGF2m, ReduceMultiplySquareInvert) {
  const std::vector<std::vector<int32_t>> fields = {
      {163, 7, 6, 3, 0}, {233, 74, 0}, {283, 12, 7, 5, 0}, {409, 87, 0}, {571, 10, 5, 2, 0}};
  std::mt19937 rng(11);
  for (const auto& exps : fields) {
    SCOPED_TRACE(exps[0]);
    TBigInteger f = FieldPoly(exps);
    TBigInteger::BuildPolyExponents(f);
    // x^m reduces to the rest of f.
    TBigInteger xm(0);
    xm.SetBit(exps[0]);
    // Adding f to x^m cancels the leading term. For degree 163 this leaves bits 7, 6, 3 and 0,
    // that is 0xC9.
    TBigInteger rest = FieldPoly(std::vector<int32_t>(exps.begin() + 1, exps.end()));
    EXPECT_TRUE(TBigInteger::PolyReduce(xm, f).Equals(rest));
    for (int i = 0; i < 100; ++i) {
      const TBits a = RandomBelow(rng, exps[0]), b = RandomBelow(rng, exps[0]);
      const TBigInteger pa = Poly(a), pb = Poly(b);
      const TBigInteger ref = Poly(RefMod(RefMul(a, b), exps));
      ASSERT_TRUE(TBigInteger::PolyMulMod(pa, pb, f).Equals(ref));
      // An equal value in a separate object, so the square is compared with a product of two
      // distinct objects; the next check passes the same object twice.
      const TBigInteger copy(pa);
      ASSERT_TRUE(TBigInteger::PolySquareMod(pa, f).Equals(TBigInteger::PolyMulMod(pa, copy, f)));
      ASSERT_TRUE(TBigInteger::PolyMulMod(pa, pa, f).Equals(Poly(RefMod(RefMul(a, a), exps))));
      // Reduction of a long product word by word equals the bitwise reference.
      const TBits wide = RefMul(RefMul(a, b), a);
      ASSERT_TRUE(TBigInteger::PolyReduce(Poly(wide), f).Equals(Poly(RefMod(wide, exps))));
      // Zero cannot be a divisor.
      if (pb.Equals(TBigInteger(0))) continue;
      const TBigInteger q = TBigInteger::PolyDivMod(pa, pb, f);
      // The quotient times the divisor must give back the dividend, so no reference division is
      // needed.
      ASSERT_TRUE(TBigInteger::PolyMulMod(q, pb, f).Equals(TBigInteger::PolyReduce(pa, f)));
    }
  }
}

TEST(QVBigIntegerGF2m, InverseOfRandomElements) {
  TBigInteger f = FieldPoly({163, 7, 6, 3, 0});
  TBigInteger::BuildPolyExponents(f);
  std::mt19937 rng(3);
  const TBigInteger one(1);
  for (int i = 0; i < 1000; ++i) {
    TBigInteger a = Poly(RandomBelow(rng, 163));
    // Zero has no inverse and is replaced here; its refusal is checked after the loop.
    if (a.Equals(TBigInteger(0))) a = TBigInteger(1);
    const TBigInteger inv = TBigInteger::PolyInverseMod(a, f);
    ASSERT_TRUE(TBigInteger::PolyMulMod(a, inv, f).Equals(one)) << a.ToString(16);
  }
  EXPECT_TRUE(TBigInteger::PolyInverseMod(one, f).Equals(one));
  try {
    TBigInteger::PolyInverseMod(TBigInteger(0), f);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
}

}  // namespace
}  // namespace tvx
