// The TLS PRFs against `openssl kdf TLS1-PRF`: MD5-SHA1 (with an odd secret), SHA256 and
// SHA384, as master secrets of the suites that pick them.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;

TBytes OpenSslPrf(const std::string& Digest, const TBytes& Secret, const std::string& Label,
                  const TBytes& Seed, int Length) {
  TBytes labelSeed(Label.begin(), Label.end());
  labelSeed.insert(labelSeed.end(), Seed.begin(), Seed.end());
  auto r = test::RunCommand("openssl kdf -keylen " + std::to_string(Length) + " -kdfopt digest:" +
                            Digest + " -kdfopt hexsecret:" + test::ToHex(Secret) +
                            " -kdfopt hexseed:" + test::ToHex(labelSeed) + " TLS1-PRF 2>&1");
  return test::Hex(r.Output);
}

TEST(Tls1PrfOpenSsl, MasterSecretsMatch) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct TCase {
    P Protocol;
    CA Suite;
    const char* Digest;
    size_t SecretSize;
  };
  const TCase cases[] = {{P::spTls1, CA::caRSA_3DES_168_CBC_SHA, "MD5-SHA1", 48},
                         {P::spTls11, CA::caRSA_AES_128_CBC_SHA, "MD5-SHA1", 5},
                         {P::spTls12, CA::caECDHE_RSA_AES_128_CBC_SHA, "SHA256", 48},
                         {P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, "SHA256", 32},
                         {P::spTls12, CA::caECDHE_ECDSA_AES_256_CBC_SHA384, "SHA384", 48}};
  TBytes randoms(64);
  for (size_t i = 0; i < 64; ++i) randoms[i] = static_cast<uint8_t>(0xC0 ^ i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Digest + std::string(" ") + TCipherSuites::CipherAlgorithmToName(c.Suite));
    TBytes secret(c.SecretSize);
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 13 + 5);
    const auto hash = TCipherSuites::GetCipherDefinition(c.Suite).Hash;
    TBytes ours =
        TTls1KeySchedule::ComputeMasterSecret(c.Protocol, secret, "master secret", randoms, hash);
    EXPECT_EQ(ours, OpenSslPrf(c.Digest, secret, "master secret", randoms, 48));
  }
}

}  // namespace
}  // namespace tvx
