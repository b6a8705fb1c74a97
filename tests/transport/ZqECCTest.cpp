// Named curves: the generator of every curve, point checks, RFC 6979 ECDSA vectors, ECDH
// agreement, and the strict DER form of the signature.
#include <gtest/gtest.h>

#include <functional>

#include "core/QVHash.h"
#include "tests/transport/ZqKeyTestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/crypto/ZqECC.h"

namespace tvx {
namespace {

using test::Hex;
using test::HexOf;

void ExpectBadPoint(const TZqECCurve& Curve, const std::vector<uint8_t>& Data) {
  try {
    Curve.DecodePoint(Data);
    ADD_FAILURE() << "accepted " << HexOf(Data);
  } catch (const EZqError& e) {
    EXPECT_EQ(static_cast<int>(e.Code), static_cast<int>(TZqErrorCode::seWrongECPointFormat));
  }
}

std::vector<uint8_t> Sha(TZqHashAlgorithm Hash, std::string_view Text) {
  return CipherFactory::CreateHash(Hash)->ComputeHash(
      std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

TEST(ZqECC, GeneratorOfEveryCurve) {
  struct TSize {
    TZqECName Name;
    size_t Encoded;
  };
  const TSize sizes[] = {{TZqECName::secp256r1, 65},
                         {TZqECName::secp521r1, 133},
                         {TZqECName::sect571r1, 145},
                         {TZqECName::secp160r1, 41}};
  for (int32_t i = 1; i < cZqECNameCount; ++i) {
    const auto name = static_cast<TZqECName>(i);
    SCOPED_TRACE(i);
    const TZqECCurve& c = TZqECCurve::Get(name);
    const auto enc = c.EncodePoint(c.Generator());
    EXPECT_EQ(enc.size(), static_cast<size_t>(1 + 2 * c.ByteSize()));
    for (const auto& s : sizes) {
      if (s.Name == name) {
        EXPECT_EQ(enc.size(), s.Encoded);
      }
    }
    const TZqECPoint g = c.DecodePoint(enc);
    EXPECT_EQ(c.EncodePoint(g), enc);
    EXPECT_TRUE(c.Multiply(g, c.Order()).IsInfinity());
    EXPECT_FALSE(c.Multiply(g, TBigInteger::Subtract(c.Order(), 1)).IsInfinity());
  }
  try {
    TZqECCurve::Get(TZqECName::x25519);
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(static_cast<int>(e.Code), static_cast<int>(TZqErrorCode::seInvalidEllipticCurveName));
  }
}

TEST(ZqECC, MalformedPointsRefused) {
  const TZqECCurve& c = TZqECCurve::Get(TZqECName::secp256r1);
  const auto g = c.EncodePoint(c.Generator());
  auto yPlus1 = g;
  yPlus1.back() ^= 1;
  auto compressed = std::vector<uint8_t>(g.begin(), g.begin() + 33);
  compressed[0] = 0x02;
  auto xIsP = Hex("04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
  xIsP.insert(xIsP.end(), g.begin() + 33, g.end());
  // X = Gx + p: the same residue, not below the field size (does not fit 32 bytes either way).
  auto prefix05 = g;
  prefix05[0] = 0x05;
  for (const auto& bad : {yPlus1, std::vector<uint8_t>(g.begin() + 1, g.end()), compressed, xIsP,
                          prefix05, std::vector<uint8_t>(g.begin(), g.end() - 1),
                          std::vector<uint8_t>(65, 0), std::vector<uint8_t>{}}) {
    ExpectBadPoint(c, bad);
  }
  // A binary curve with cofactor 2: a point of the curve outside the order-n subgroup.
  const TZqECCurve& k163 = TZqECCurve::Get(TZqECName::sect163k1);
  // (0, sqrt(b)) = (0, 1) lies on y^2 + xy = x^3 + x^2 + 1 and has order 2.
  std::vector<uint8_t> order2(1 + 2 * 21, 0);
  order2[0] = 0x04;
  order2.back() = 1;
  ExpectBadPoint(k163, order2);
}

TEST(ZqECC, Rfc6979Vectors) {
  struct TCase {
    TZqECName Curve;
    TZqHashAlgorithm Hash;
    const char* X;
    const char* K;  // empty: checked through r
    const char* R;
    const char* S;
  };
  // clang-format off
  const TCase cases[] = {
    {TZqECName::secp256r1, TZqHashAlgorithm::haSHA2_256,
     "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
     "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
     "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
     "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
    {TZqECName::secp384r1, TZqHashAlgorithm::haSHA2_384,
     "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5", "",
     "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
     "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
    {TZqECName::secp521r1, TZqHashAlgorithm::haSHA2_512,
     "0FAD06DAA62BA3B25D2FB40133DA757205DE67F5BB0018FEE8C86E1B68C7E75CAA896EB32F1F47C70855836A6D16FCC1466F6D8FBEC67DB89EC0C08B0E996B83538", "",
     "C328FAFCBD79DD77850370C46325D987CB525569FB63C5D3BC53950E6D4C5F174E25A1EE9017B5D450606ADD152B534931D7D4E8455CC91F9B15BF05EC36E377FA",
     "617CCE7CF5064806C467F678D3B4080D6F1CC50AF26CA209417308281B68AF282623EAA63E5B5C0723D8B8C37FF0777B1A20F8CCB1DCCC43997F1EE0E44DA4A67A"},
  };
  // clang-format on
  for (const auto& t : cases) {
    SCOPED_TRACE(t.R);
    const TZqECCurve& c = TZqECCurve::Get(t.Curve);
    const TBigInteger x(t.X, 16);
    const auto digest = Sha(t.Hash, "sample");
    if (*t.K) {
      EXPECT_EQ(Rfc6979Nonce(c.Order(), x, digest, t.Hash).ToString(16), t.K);
    }
    TBigInteger r, s;
    c.SignDigest(digest, x, t.Hash, r, s);
    EXPECT_EQ(r.ToString(16), t.R);
    EXPECT_EQ(s.ToString(16), t.S);
    const TZqECPoint pub = c.Multiply(c.Generator(), x);
    EXPECT_TRUE(c.VerifyDigest(digest, pub, r, s));
    EXPECT_FALSE(c.VerifyDigest(Sha(t.Hash, "test"), pub, r, s));
    // r or s of 0 or n, and n + r (the same residue), all fail.
    const TBigInteger zero(0), n = c.Order();
    EXPECT_FALSE(c.VerifyDigest(digest, pub, zero, s));
    EXPECT_FALSE(c.VerifyDigest(digest, pub, r, zero));
    EXPECT_FALSE(c.VerifyDigest(digest, pub, n, s));
    EXPECT_FALSE(c.VerifyDigest(digest, pub, r, n));
    EXPECT_FALSE(c.VerifyDigest(digest, pub, TBigInteger::Add(r, n), s));
    // The DER form round-trips.
    TBigInteger r2, s2;
    ASSERT_TRUE(DecodeDssSignature(EncodeDssSignature(r, s), r2, s2));
    EXPECT_TRUE(r2.Equals(r) && s2.Equals(s));
  }
}

TEST(ZqECC, SharedSecretAgreesOnSeveralCurves) {
  for (auto name : {TZqECName::secp256r1, TZqECName::secp256k1, TZqECName::secp160r1,
                    TZqECName::sect163k1, TZqECName::sect233r1}) {
    SCOPED_TRACE(static_cast<int>(name));
    const TZqECCurve& c = TZqECCurve::Get(name);
    const TBigInteger a = c.GeneratePrivate(ZqRandom()), b = c.GeneratePrivate(ZqRandom());
    EXPECT_TRUE(a.Less(c.Order()) && a.BitCount() > 0);
    const auto pa = c.DecodePoint(c.EncodePoint(c.Multiply(c.Generator(), a)));
    const auto pb = c.DecodePoint(c.EncodePoint(c.Multiply(c.Generator(), b)));
    const auto s1 = c.SharedSecret(pb, a), s2 = c.SharedSecret(pa, b);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1.size(), static_cast<size_t>(c.ByteSize()));
    // ECDSA with a random key and the digest as given.
    const auto digest = Sha(TZqHashAlgorithm::haSHA2_256, "m");
    TBigInteger r, s;
    c.SignDigest(digest, a, TZqHashAlgorithm::haSHA2_256, r, s);
    EXPECT_TRUE(c.VerifyDigest(digest, pa, r, s));
    EXPECT_FALSE(c.VerifyDigest(digest, pb, r, s));
  }
}

TEST(ZqECC, StrictSignatureDer) {
  TBigInteger r, s;
  // clang-format off
  const struct { const char* Der; bool Valid; } cases[] = {
    {"3006020101020102", true},
    {"3006020181020102", false},      // negative r
    {"300702020001020102", false},    // non-minimal integer
    {"30070200020102", false},        // empty integer content... wrong length too
    {"3006020101020102" "00", false}, // trailing byte
    {"308106020101020102", false},    // non-minimal length
    {"3007020101020102", false},      // length past the end
    {"3106020101020102", false},      // not a SEQUENCE
    {"300702020080020102", true},     // 0x80 needs its zero byte
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeDssSignature(Hex(c.Der), r, s), c.Valid) << c.Der;
  }
  EXPECT_EQ(HexOf(EncodeDssSignature(TBigInteger(0x80), TBigInteger(1))), "300702020080020101");
}

}  // namespace
}  // namespace tvx
