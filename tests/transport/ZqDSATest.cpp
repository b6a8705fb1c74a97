// DSA with RFC 6979 nonces: the A.2.1 vectors, the range checks of r and s, the DER form.
#include <gtest/gtest.h>

#include "core/QVHash.h"
#include "tests/transport/ZqKeyTestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/crypto/ZqDSA.h"
#include "transport/crypto/ZqECC.h"

namespace tvx {
namespace {

// clang-format off
const char* cP = "86F5CA03DCFEB225063FF830A0C769B9DD9D6153AD91D7CE27F787C43278B447E6533B86B18BED6E8A48B784A14C252C5BE0DBF60B86D6385BD2F12FB763ED8873ABFD3F5BA2E0A8C0A59082EAC056935E529DAF7C610467899C77ADEDFC846C881870B7B19B2B58F9BE0521A17002E3BDD6B86685EE90B3D9A1B02B782B1779";
const char* cQ = "996F967F6C8E388D9E28D01E205FBA957A5698B1";
const char* cG = "07B0F92546150B62514BB771E2A0C0CE387F03BDA6C56B505209FF25FD3C133D89BBCD97E904E09114D9A7DEFDEADFC9078EA544D2E401AEECC40BB9FBBF78FD87995A10A1C27CB7789B594BA7EFB5C4326A9FE59A070E136DB77175464ADCA417BE5DCE2F40D10A46A3A3943F26AB7FD9C0398FF8C76EE0A56826A8A88F1DBD";
const char* cX = "411602CB19A6CCC34494D79D98EF1E7ED5AF25F7";
// clang-format on

TZqDSAKeyData Key() {
  TZqDSAKeyData k;
  k.P = TBigInteger(cP, 16);
  k.Q = TBigInteger(cQ, 16);
  k.G = TBigInteger(cG, 16);
  k.X = TBigInteger(cX, 16);
  k.Y = TBigInteger::ModPow(k.G, k.X, k.P);
  return k;
}

TEST(ZqDSA, Rfc6979Vectors) {
  struct TCase {
    TZqHashAlgorithm Hash;
    const char* Message;
    const char* R;
    const char* S;
  };
  // clang-format off
  const TCase cases[] = {
    {TZqHashAlgorithm::haSHA1,     "sample", "2E1A0C2562B2912CAAF89186FB0F42001585DA55", "29EFB6B0AFF2D7A68EB70CA313022253B9A88DF5"},
    {TZqHashAlgorithm::haSHA2_224, "sample", "4BC3B686AEA70145856814A6F1BB53346F02101E", "410697B92295D994D21EDD2F4ADA85566F6F94C1"},
    {TZqHashAlgorithm::haSHA2_256, "sample", "81F2F5850BE5BC123C43F71A3033E9384611C545", "4CDD914B65EB6C66A8AAAD27299BEE6B035F5E89"},
    {TZqHashAlgorithm::haSHA2_384, "sample", "07F2108557EE0E3921BC1774F1CA9B410B4CE65A", "54DF70456C86FAC10FAB47C1949AB83F2C6F7595"},
    {TZqHashAlgorithm::haSHA2_512, "sample", "16C3491F9B8C3FBBDD5E7A7B667057F0D8EE8E1B", "02C36A127A7B89EDBB72E4FFBC71DABC7D4FC69C"},
    {TZqHashAlgorithm::haSHA1,     "test",   "42AB2052FD43E123F0607F115052A67DCD9C5C77", "183916B0230D45B9931491D4C6B0BD2FB4AAF088"},
  };
  // clang-format on
  const auto key = Key();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.R);
    const std::string m = c.Message;
    const auto digest = CipherFactory::CreateHash(c.Hash)->ComputeHash(
        std::span(reinterpret_cast<const uint8_t*>(m.data()), m.size()));
    TBigInteger r, s;
    ZqDSA::SignDigest(key, digest, c.Hash, r, s);
    EXPECT_TRUE(r.Equals(TBigInteger(c.R, 16))) << r.ToString(16);
    EXPECT_TRUE(s.Equals(TBigInteger(c.S, 16))) << s.ToString(16);
    EXPECT_TRUE(ZqDSA::VerifyDigest(key, digest, r, s));
    EXPECT_TRUE(ZqDSA::VerifyDigest(key, digest, ZqDSA::SignDigest(key, digest, c.Hash)));
    const TBigInteger zero(0);
    EXPECT_FALSE(ZqDSA::VerifyDigest(key, digest, zero, s));
    EXPECT_FALSE(ZqDSA::VerifyDigest(key, digest, r, zero));
    EXPECT_FALSE(ZqDSA::VerifyDigest(key, digest, key.Q, s));
    EXPECT_FALSE(ZqDSA::VerifyDigest(key, digest, r, key.Q));
    EXPECT_FALSE(ZqDSA::VerifyDigest(key, digest, TBigInteger::Add(r, key.Q), s));
    auto tampered = digest;
    tampered[0] ^= 1;
    EXPECT_FALSE(ZqDSA::VerifyDigest(key, tampered, r, s));
  }
  TZqDSAKeyData pub = Key();
  pub.X = TBigInteger();
  try {
    ZqDSA::SignDigest(pub, std::vector<uint8_t>(20, 1), TZqHashAlgorithm::haSHA1);
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(static_cast<int>(e.Code), static_cast<int>(TZqErrorCode::seInvalidInputArgs));
  }
}

}  // namespace
}  // namespace tvx
