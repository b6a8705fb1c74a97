// Scalars never reach the heap's free list unwiped in the fixed-limb curve arithmetic.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/FreedBlockWatch.h"
#include "transport/crypto/ZqECC.h"
#include "transport/crypto/ZqECCFixed.h"

namespace tvx {
namespace {

// The freed blocks that still hold the low 16 bytes of K (in the little-endian order of its
// words) while Body runs.
template <class F>
int FreedBlocksHolding(const TBigInteger& K, F Body) {
  const std::vector<uint8_t> bytes = K.GetBytes();
  return test::FreedBlocksHolding(std::span<const uint8_t>(bytes.data(), 16), Body);
}

// The scalar of a product and the value inverted mod n (an ECDSA nonce) on the P-256 domain.
TEST(ZqECCFixedWipe, ScalarsAreWipedBeforeTheirBlocksAreFreed) {
  const TBigInteger p("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", 16);
  const TBigInteger b("5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b", 16);
  const TBigInteger gx("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296", 16);
  const TBigInteger gy("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5", 16);
  const TBigInteger n("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 16);
  const auto c = TZqFixedCurve::Create(p, TBigInteger::Subtract(p, TBigInteger(3)), b, gx, gy, n);
  ASSERT_NE(c, nullptr);
  std::mt19937_64 rng(256);
  std::vector<uint8_t> raw(32);
  for (uint8_t& v : raw) v = static_cast<uint8_t>(rng());
  raw[0] &= 0x7F;  // below n
  const TBigInteger k{std::span<const uint8_t>(raw)};
  TBigInteger x, y, inv;
  c->MultiplyBase(TBigInteger(1), x, y);  // the generator table is built outside the watch
  bool done[3] = {};
  EXPECT_EQ(FreedBlocksHolding(k, [&] { done[0] = c->MultiplyBase(k, x, y); }), 0);
  EXPECT_EQ(FreedBlocksHolding(k, [&] { done[1] = c->Multiply(gx, gy, k, x, y); }), 0);
  EXPECT_EQ(FreedBlocksHolding(k, [&] { done[2] = c->InverseModOrder(k, inv); }), 0);
  for (const bool d : done) EXPECT_TRUE(d);
  // Nor does k^-1 itself reach a freed block on its way out.
  const TBigInteger expected = TBigInteger::ModPow(k, TBigInteger::Subtract(n, TBigInteger(2)), n);
  TBigInteger again;
  EXPECT_EQ(FreedBlocksHolding(expected, [&] { c->InverseModOrder(k, again); }), 0);
  EXPECT_TRUE(again.Equals(&expected));
}

}  // namespace
}  // namespace tvx
