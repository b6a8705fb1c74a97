// RSA: PKCS#1 v1.5 and PSS signatures, PKCS#1 v1.5 encryption, their errors, and the
// fault check of the private operation.
#include <gtest/gtest.h>

#include <functional>

#include "core/QVHash.h"
#include "tests/transport/ZqKeyTestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/crypto/ZqRSA.h"

namespace tvx {
namespace {

using test::Hex;

// A throwaway 2048-bit key.
// clang-format off
const char* cN = "b6e0e23915380c317519661c4ba59e587e02edaeca8d87a7ca0b415cdc0f214c19e65c52ac46e7eab1986f86af9fc0885024e6340734d5eff8cd3e13e330123b20ef5be8881dd68776f6db810e783f44cba75faeee26e3b9923c2db25c399c8cef8baaf5e90dd316097675e588371371b7476e8b31eb39c90027fa883e70de5e8091962991d94446ad3ba4b757bcf2d214d4278d784a65d948de672a601cfb651dd277bcc5732d7c19da35e5e2f9d96c0af5f46801ff03e8f8484679b591ed5d790b48943df0deb2aaf04e494b27114809c14535560f93df97184ae1865da5470933d76ed5c4a2cd83657772908e3ab690f01468056e81e39b59df056ce961a7";
const char* cE = "10001";
const char* cD = "40e29c513d8693c8ee6fb30b8209829b8a2616d7a7f53c36db984fba1737e50bffba7c7236beb7a54d1ab52337e7b9e3836ffc1f649929f8c93164ffa0615b6e903a6cc51d9a5c95d6af3265615167bd4c76979bd4d28684be6e4c965663787886bb6ace72405def192f671827d2c6bad798e80f4a085809c95ce5e676250cb82683330c5d34cfd559186f1615889f5dc20626e7dd94f17f9dcadb7bf055746e11a8e6d0053b0dea78e873ea3eb920d9764425cdd9c24704fb3b5a64ab826796fd062dc7a96d132d44dbf6c1c208f0d2e3ce727c70f07d00b48c6ec446a8a30aa26e66072ee4de2b35943f7e96f722c3430ddd2f906e321877bdace5ece70595";
const char* cP = "fce7fddab42cba4af7d28c9274fad32aae830a87edb283e210876cee3f2d800df26aab2034ea11ede25d5fbf51746b5793ced69fedb3788f6dd3a6dbce2890ed8043c67b6c2bba857b0e3e314b774b414d643aef9ffd587e48cab4abb159a96ca4e9cf3eeeabe9341cb1cbeb1bf21b399f1ee551cf349785b581bb67f5a16005";
const char* cQ = "b91d97526f8b176be16298bf25209098cd5ca58bad35a07c52936abe709e4f93c3e63a5b1717fcfb4e97906f967fb9eb19e95b7d7e87d02af0a8c20850006c1aed5813b615554caa79bcf9d1a6615c045c9eda23c3977ca5f05f984e2897149817a98788ade281f78ecb2cb6310aa97d16f918b318ce49213e0e903a98c1a6bb";
// clang-format on

TZqRSAKeyData TestKey(bool Private = true) {
  TZqRSAKeyData k;
  k.N = TBigInteger(cN, 16);
  k.E = TBigInteger(cE, 16);
  if (Private) {
    k.D = TBigInteger(cD, 16);
    k.P = TBigInteger(cP, 16);
    k.Q = TBigInteger(cQ, 16);
    k.CompleteCRT();
  }
  return k;
}

void ExpectCode(TZqErrorCode Code, const std::function<void()>& Call) {
  try {
    Call();
    ADD_FAILURE() << "no exception";
  } catch (const EZqError& e) {
    EXPECT_EQ(static_cast<int>(e.Code), static_cast<int>(Code)) << e.Message;
  }
}

std::vector<uint8_t> Digest(TZqHashAlgorithm Hash, std::string_view Text) {
  auto h = CipherFactory::CreateHash(Hash);
  return h->ComputeHash(std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

TEST(ZqRSA, PKCS1SignaturesEveryDigest) {
  const auto key = TestKey(), pub = TestKey(false);
  EXPECT_EQ(key.N.BitCount(), 2048);
  for (auto hash :
       {TZqHashAlgorithm::haMD5, TZqHashAlgorithm::haSHA1, TZqHashAlgorithm::haSHA2_224,
        TZqHashAlgorithm::haSHA2_256, TZqHashAlgorithm::haSHA2_384, TZqHashAlgorithm::haSHA2_512}) {
    SCOPED_TRACE(static_cast<int>(hash));
    const auto d = Digest(hash, "sample");
    const auto sig = ZqRSA::SignPKCS1(key, hash, d, ZqRandom());
    ASSERT_EQ(sig.size(), 256u);
    // Deterministic padding: the same signature every time.
    EXPECT_EQ(sig, ZqRSA::SignPKCS1(key, hash, d, ZqRandom()));
    EXPECT_TRUE(ZqRSA::VerifyPKCS1(pub, hash, d, sig));
    auto bad = sig;
    bad[100] ^= 1;
    EXPECT_FALSE(ZqRSA::VerifyPKCS1(pub, hash, d, bad));
    EXPECT_FALSE(ZqRSA::VerifyPKCS1(pub, hash, Digest(hash, "other"), sig));
    EXPECT_FALSE(ZqRSA::VerifyPKCS1(pub, TZqHashAlgorithm::haNone, d, sig));
    EXPECT_FALSE(
        ZqRSA::VerifyPKCS1(pub, hash, d, std::vector<uint8_t>(sig.begin() + 1, sig.end())));
  }
  // The MD5 || SHA-1 digest of TLS 1.0/1.1 goes in without a DigestInfo.
  std::vector<uint8_t> both = Digest(TZqHashAlgorithm::haMD5, "x");
  const auto sha = Digest(TZqHashAlgorithm::haSHA1, "x");
  both.insert(both.end(), sha.begin(), sha.end());
  const auto sig = ZqRSA::SignPKCS1(key, TZqHashAlgorithm::haNone, both, ZqRandom());
  EXPECT_TRUE(ZqRSA::VerifyPKCS1(pub, TZqHashAlgorithm::haNone, both, sig));
  const auto block = ZqRSA::PublicOp(pub, sig);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 1);
  EXPECT_EQ(block[256 - 37], 0);
  EXPECT_TRUE(std::equal(both.begin(), both.end(), block.end() - 36));
  // A digest of the wrong size is refused.
  ExpectCode(TZqErrorCode::seInvalidInputArgs,
             [&] { ZqRSA::SignPKCS1(key, TZqHashAlgorithm::haSHA2_256, sha, ZqRandom()); });
}

TEST(ZqRSA, PSS) {
  const auto key = TestKey(), pub = TestKey(false);
  struct TCase {
    TZqHashAlgorithm Hash;
    int32_t Salt;
  };
  for (const TCase c :
       {TCase{TZqHashAlgorithm::haSHA2_256, 32}, TCase{TZqHashAlgorithm::haSHA2_384, 48},
        TCase{TZqHashAlgorithm::haSHA2_512, 64}, TCase{TZqHashAlgorithm::haSHA1, 0}}) {
    SCOPED_TRACE(c.Salt);
    ZqRSA::TZqPSSSettings s{c.Hash, c.Hash, c.Salt, 1};
    const auto d = Digest(c.Hash, "sample");
    const auto sig = ZqRSA::SignPSS(key, s, d, ZqRandom());
    EXPECT_TRUE(ZqRSA::VerifyPSS(pub, s, d, sig));
    if (c.Salt > 0) {
      EXPECT_NE(sig, ZqRSA::SignPSS(key, s, d, ZqRandom()));  // random salt
    }
    auto bad = sig;
    bad[0] ^= 0x40;
    EXPECT_FALSE(ZqRSA::VerifyPSS(pub, s, d, bad));
    auto otherSalt = s;
    otherSalt.SaltLength = c.Salt + 1;
    EXPECT_FALSE(ZqRSA::VerifyPSS(pub, otherSalt, d, sig));
    auto trailer2 = s;
    trailer2.TrailerField = 2;
    EXPECT_FALSE(ZqRSA::VerifyPSS(pub, trailer2, d, sig));
    ExpectCode(TZqErrorCode::seInvalidInputArgs,
               [&] { ZqRSA::SignPSS(key, trailer2, d, ZqRandom()); });
  }
  // A salt that does not fit the 2048-bit block.
  ZqRSA::TZqPSSSettings big{TZqHashAlgorithm::haSHA2_256, TZqHashAlgorithm::haSHA2_256,
                            256 - 32 - 1, 1};
  const auto d = Digest(TZqHashAlgorithm::haSHA2_256, "sample");
  ExpectCode(TZqErrorCode::seInvalidInputArgs, [&] { ZqRSA::SignPSS(key, big, d, ZqRandom()); });
  big.SaltLength = 256 - 32 - 2;  // the largest that fits
  EXPECT_TRUE(ZqRSA::VerifyPSS(pub, big, d, ZqRSA::SignPSS(key, big, d, ZqRandom())));
}

TEST(ZqRSA, EncryptionAndItsErrors) {
  const auto key = TestKey(), pub = TestKey(false);
  for (size_t len : {0u, 1u, 48u, 245u}) {
    std::vector<uint8_t> msg(len);
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(i * 7 + 1);
    const auto c = ZqRSA::EncryptPKCS1(pub, msg, ZqRandom());
    EXPECT_EQ(c.size(), 256u);
    EXPECT_EQ(ZqRSA::DecryptPKCS1(key, c, ZqRandom()), msg);
  }
  const auto c = ZqRSA::EncryptPKCS1(pub, std::vector<uint8_t>(48, 3), ZqRandom());
  ExpectCode(TZqErrorCode::seInvalidInputArgs,
             [&] { ZqRSA::EncryptPKCS1(pub, std::vector<uint8_t>(246, 1), ZqRandom()); });
  ExpectCode(TZqErrorCode::seCannotDecryptData, [&] { ZqRSA::DecryptPKCS1(pub, c, ZqRandom()); });
  ExpectCode(TZqErrorCode::seErrorEncryptingData, [&] {
    ZqRSA::DecryptPKCS1(key, std::vector<uint8_t>(c.begin() + 1, c.end()), ZqRandom());
  });
  // Blocks that decrypt but are not type 2 padding: every one the same error.
  auto block = [](uint8_t B0, uint8_t B1, size_t ZeroAt) {
    std::vector<uint8_t> em(256, 0x55);
    em[0] = B0;
    em[1] = B1;
    if (ZeroAt < 256) em[ZeroAt] = 0;
    return em;
  };
  for (const auto& em :
       {block(0, 1, 100), block(1, 2, 100), block(0, 2, 9), block(0, 2, 256), block(0, 0, 100)}) {
    const auto bad = ZqRSA::PublicOp(pub, em);
    ExpectCode(TZqErrorCode::seIPCorruptData, [&] { ZqRSA::DecryptPKCS1(key, bad, ZqRandom()); });
  }
  // The shortest padding that is allowed: eight bytes.
  EXPECT_EQ(ZqRSA::DecryptPKCS1(key, ZqRSA::PublicOp(pub, block(0, 2, 10)), ZqRandom()).size(),
            245u);
  ExpectCode(TZqErrorCode::seIPCorruptData,
             [&] { ZqRSA::DecryptPKCS1(key, std::vector<uint8_t>(256, 0xFF), ZqRandom()); });
}

TEST(ZqRSA, PrivateOperationChecksItsResult) {
  auto key = TestKey();
  key.DP = TBigInteger::Add(key.DP, TBigInteger(2));  // a faulty CRT half
  const auto d = Digest(TZqHashAlgorithm::haSHA2_256, "sample");
  ExpectCode(TZqErrorCode::seInternalError,
             [&] { ZqRSA::SignPKCS1(key, TZqHashAlgorithm::haSHA2_256, d, ZqRandom()); });
}

}  // namespace
}  // namespace tvx
