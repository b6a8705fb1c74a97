// X25519 (RFC 7748) and Ed25519 (RFC 8032) against the RFCs' vectors, and the rejections.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/transport/ZqKeyTestTools.h"
#include "transport/crypto/ZqCurve25519.h"

namespace tvx {
namespace {

using test::Hex;
using test::HexOf;

std::vector<uint8_t> X25519Of(const std::vector<uint8_t>& K, const std::vector<uint8_t>& U) {
  std::vector<uint8_t> r(32);
  Curve25519::X25519(r.data(), K.data(), U.data());
  return r;
}

TEST(ZqCurve25519, X25519Vectors) {
  struct TCase {
    const char* Scalar;
    const char* U;
    const char* Result;
  };
  // clang-format off
  const TCase cases[] = {
    {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    // RFC 7748 6.1: both sides of the exchange.
    {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Scalar);
    EXPECT_EQ(HexOf(X25519Of(Hex(c.Scalar), Hex(c.U))), c.Result);
  }
  // The public keys of 6.1 from the base point.
  const struct {
    const char* Private;
    const char* Public;
  } keys[] = {{"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
               "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
              {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
               "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"}};
  for (const auto& k : keys) {
    std::vector<uint8_t> pub(32);
    Curve25519::X25519Base(pub.data(), Hex(k.Private).data());
    EXPECT_EQ(HexOf(pub), k.Public);
  }
}

TEST(ZqCurve25519, X25519Iterated) {
  std::vector<uint8_t> k(32, 0), u(32, 0);
  k[0] = u[0] = 9;
  for (int i = 1; i <= 1000; ++i) {
    auto r = X25519Of(k, u);
    u = k;
    k = r;
    if (i == 1) {
      EXPECT_EQ(HexOf(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(HexOf(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(ZqCurve25519, X25519MasksTopBitOfU) {
  auto k = Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  auto u = Hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  auto withTop = u;
  withTop[31] |= 0x80;
  EXPECT_EQ(HexOf(X25519Of(k, u)), HexOf(X25519Of(k, withTop)));
  // u = 0 (a small-order point) gives the all-zero result that callers refuse.
  EXPECT_EQ(HexOf(X25519Of(k, std::vector<uint8_t>(32, 0))), std::string(64, '0'));
}

struct TEdCase {
  const char* Secret;
  const char* Public;
  const char* Message;
  const char* Signature;
};

// clang-format off
const TEdCase cEdCases[] = {
  {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
   "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
   "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
  {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
   "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
   "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
   "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
   "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};
// clang-format on

TEST(ZqCurve25519, Ed25519Vectors) {
  for (const auto& c : cEdCases) {
    SCOPED_TRACE(c.Public);
    const auto seed = Hex(c.Secret), msg = Hex(c.Message);
    std::vector<uint8_t> pub(32), sig(64);
    Curve25519::Ed25519PublicKey(pub.data(), seed.data());
    EXPECT_EQ(HexOf(pub), c.Public);
    Curve25519::Ed25519Sign(sig.data(), msg, seed.data(), pub.data());
    EXPECT_EQ(HexOf(sig), c.Signature);
    EXPECT_TRUE(Curve25519::Ed25519Verify(sig, msg, pub.data()));
  }
}

// Adds L to the little-endian S half of a signature.
void AddGroupOrder(std::vector<uint8_t>& Sig) {
  const auto l = Hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    carry += Sig[32 + i] + l[i];
    Sig[32 + i] = static_cast<uint8_t>(carry);
    carry >>= 8;
  }
}

TEST(ZqCurve25519, Ed25519Rejections) {
  for (const auto& c : cEdCases) {
    SCOPED_TRACE(c.Public);
    const auto pub = Hex(c.Public), msg = Hex(c.Message), good = Hex(c.Signature);
    auto plusL = good;
    AddGroupOrder(plusL);  // the same point equation, S not canonical
    EXPECT_FALSE(Curve25519::Ed25519Verify(plusL, msg, pub.data()));
    for (size_t bit : {0u, 255u, 256u, 511u}) {
      auto flipped = good;
      flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(Curve25519::Ed25519Verify(flipped, msg, pub.data())) << "bit " << bit;
    }
    auto otherMsg = msg;
    otherMsg.push_back(0);
    EXPECT_FALSE(Curve25519::Ed25519Verify(good, otherMsg, pub.data()));
    EXPECT_FALSE(Curve25519::Ed25519Verify(std::vector<uint8_t>(good.begin(), good.end() - 1), msg,
                                           pub.data()));
  }
  // A non-canonical y (p itself) does not decode.
  auto p = Hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(Curve25519::Ed25519ValidPublicKey(p.data()));
  EXPECT_TRUE(Curve25519::Ed25519ValidPublicKey(Hex(cEdCases[0].Public).data()));
  // y = 1 with the sign bit set: x = 0 has no negative form.
  auto negZero = Hex("0100000000000000000000000000000000000000000000000000000000000080");
  EXPECT_FALSE(Curve25519::Ed25519ValidPublicKey(negZero.data()));
}

}  // namespace
}  // namespace tvx
