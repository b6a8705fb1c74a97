// The fixed-limb constant-time product against the general ladder on every prime curve with
// a = -3, for random, edge and out-of-range scalars and for points other than the generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "transport/crypto/ZqECC.h"
#include "transport/crypto/ZqECCFixed.h"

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
    const int32_t bits = (std::max(c.FieldBits(), n.BitCount()) + 3) / 4 * 4;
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

// The fixed arithmetic on its own, from the curves' published domain parameters: every scalar
// below the order fits its width (the 160-bit curves' orders are 161 bits long), (n - 1) G is
// -G, n G is infinity, and (n - 1)^-1 mod n is n - 1.
TEST(ZqECCFixed, EveryScalarBelowTheOrderFits) {
  struct TCase {
    const char *P, *B, *GX, *GY, *N;
  };
  // clang-format off
  const TCase cases[] = {
    {"ffffffffffffffffffffffffffffffff7fffffff", "1c97befc54bd7a8b65acf89f81d4d4adc565fa45",
     "4a96b5688ef573284664698968c38bb913cbfc82", "23a628553168947d59dcc912042351377ac5fb32",
     "100000000000000000001f4c8f927aed3ca752257"},  // secp160r1
    {"fffffffffffffffffffffffffffffffeffffac73", "b4e134d3fb59eb8bab57274904664d5af50388ba",
     "52dcb034293a117e1f4ff11b30f7199d3144ce6d", "feaffef2e331f296e071fa0df9982cfea7d43f2e",
     "100000000000000000000351ee786a818f3a1a16b"},  // secp160r2
    {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
     "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"},  // secp256r1
  };
  // clang-format on
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.P);
    const TBigInteger p(t.P, 16), gx(t.GX, 16), gy(t.GY, 16), n(t.N, 16);
    const auto c = TZqFixedCurve::Create(p, TBigInteger::Subtract(p, TBigInteger(3)),
                                         TBigInteger(t.B, 16), gx, gy, n);
    ASSERT_NE(c, nullptr);
    EXPECT_GE(c->ScalarBits(), n.BitCount());
    const TBigInteger last = TBigInteger::Subtract(n, TBigInteger(1));
    const TBigInteger minusY = TBigInteger::Subtract(p, gy);
    TBigInteger x, y;
    ASSERT_TRUE(c->MultiplyBase(last, x, y));
    EXPECT_TRUE(x.Equals(&gx));
    EXPECT_TRUE(y.Equals(&minusY));
    TBigInteger x2, y2;
    ASSERT_TRUE(c->Multiply(gx, gy, last, x2, y2));
    EXPECT_TRUE(x2.Equals(&gx));
    EXPECT_TRUE(y2.Equals(&minusY));
    EXPECT_FALSE(c->MultiplyBase(n, x, y));
    EXPECT_FALSE(c->Multiply(gx, gy, n, x, y));
    TBigInteger inv;
    ASSERT_TRUE(c->InverseModOrder(last, inv));
    EXPECT_TRUE(inv.Equals(&last));
    EXPECT_FALSE(c->InverseModOrder(TBigInteger(0), inv));
    EXPECT_FALSE(c->InverseModOrder(n, inv));
  }
}

}  // namespace
}  // namespace tvx
