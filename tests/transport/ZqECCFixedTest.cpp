// The fixed-limb constant-time product against the general ladder on every prime curve with
// a = -3, for random, edge and out-of-range scalars and for points other than the generator.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "transport/crypto/ZqECC.h"

namespace tvx {
namespace {

bool SamePoint(const TZqECCurve& C, const TZqECPoint& A, const TZqECPoint& B) {
  const TZqECPoint a = C.Normalize(A), b = C.Normalize(B);
  if (a.IsInfinity() || b.IsInfinity()) return a.IsInfinity() == b.IsInfinity();
  return a.X.Equals(&b.X) && a.Y.Equals(&b.Y);
}

TBigInteger RandomBelowBits(std::mt19937_64& Rng, int32_t Bits) {
  std::vector<uint8_t> bytes(static_cast<size_t>((Bits + 7) / 8));
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(Rng());
  if (Bits % 8) bytes[0] &= static_cast<uint8_t>((1u << (Bits % 8)) - 1);
  return TBigInteger(std::span<const uint8_t>(bytes));
}

TBigInteger PowerOfTwo(int32_t Bits) {
  std::vector<uint8_t> bytes(static_cast<size_t>(Bits / 8 + 1));
  bytes[0] = static_cast<uint8_t>(1u << (Bits % 8));
  return TBigInteger(std::span<const uint8_t>(bytes));
}

TEST(ZqECCFixed, AgreesWithTheLadder) {
  std::mt19937_64 rng(521);
  const TZqECName fixed[] = {TZqECName::secp160r1, TZqECName::secp160r2, TZqECName::secp192r1,
                             TZqECName::secp224r1, TZqECName::secp256r1, TZqECName::secp384r1,
                             TZqECName::secp521r1};
  for (const TZqECName name : fixed) {
    const TZqECCurve& c = TZqECCurve::Get(name);
    SCOPED_TRACE(static_cast<int>(name));
    ASSERT_TRUE(c.HasFixedArithmetic());
    const TZqECPoint g = c.Generator();
    const TBigInteger& n = c.Order();
    const int32_t bits = (c.FieldBits() + 3) / 4 * 4;
    const TZqECPoint q = c.MultiplyLadder(g, TBigInteger(7));
    std::vector<TBigInteger> scalars = {
        TBigInteger(0),
        TBigInteger(1),
        TBigInteger(2),
        TBigInteger(15),
        TBigInteger(16),
        TBigInteger::Subtract(n, TBigInteger(1)),
        n,
        TBigInteger::Add(n, TBigInteger(1)),
        TBigInteger::Subtract(PowerOfTwo(bits), TBigInteger(1)),  // the widest fixed scalar
    };
    for (int i = 0; i < 12; ++i) scalars.push_back(RandomBelowBits(rng, n.BitCount()));
    for (const TBigInteger& k : scalars) {
      SCOPED_TRACE(k.ToString(16));
      EXPECT_TRUE(SamePoint(c, c.Multiply(g, k), c.MultiplyLadder(g, k)));
      EXPECT_TRUE(SamePoint(c, c.Multiply(q, k), c.MultiplyLadder(q, k)));
    }
    EXPECT_TRUE(c.Multiply(g, n).IsInfinity());
    EXPECT_TRUE(c.Multiply(g, TBigInteger(0)).IsInfinity());
    // (n - 1) G is -G.
    const TZqECPoint minus = c.Normalize(c.Multiply(g, TBigInteger::Subtract(n, TBigInteger(1))));
    EXPECT_TRUE(minus.X.Equals(&g.X));
    EXPECT_FALSE(minus.Y.Equals(&g.Y));
    // A scalar past the fixed width takes the ladder and still agrees.
    const TBigInteger wide = TBigInteger::Add(PowerOfTwo(bits + 3), TBigInteger(5));
    EXPECT_TRUE(SamePoint(c, c.Multiply(g, wide), c.MultiplyLadder(g, wide)));
  }
  // Curves with another a keep the ladder.
  EXPECT_FALSE(TZqECCurve::Get(TZqECName::secp256k1).HasFixedArithmetic());
  EXPECT_FALSE(TZqECCurve::Get(TZqECName::sect233r1).HasFixedArithmetic());
}

}  // namespace
}  // namespace tvx
