// Signatures checked by `openssl pkeyutl`: the 36-byte MD5+SHA-1 digest of TLS 1.0 and 1.1
// signed as it stands (PKCS#1 v1.5 without DigestInfo), and a TLS 1.2 rsa_pss_rsae_sha256
// signature.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/TestTools.h"
#include "transport/tls/ZqMD5SHA1CSP.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {
namespace {

const std::string kKeys = std::string(TVX_TEST_DATA_DIR) + "/keys/";

std::shared_ptr<TZqKey> LoadKey(const std::string& Name) {
  std::ifstream in(kKeys + Name, std::ios::binary);
  TBytes pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto key = std::make_shared<TZqKey>();
  key->LoadFromBytes(pem);
  return key;
}

void WriteFile(const std::string& Path, const TBytes& Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
}

TEST(Tls12SignaturesOpenSsl, Md5Sha1AndPssSignaturesVerify) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  auto key = LoadKey("rsa.pem");
  const TBytes data = {'t', 'r', 'a', 'n', 's', 'c', 'r', 'i', 'p', 't'};
  const std::string dir = ::testing::TempDir();
  // MD5+SHA-1, signed raw.
  TMD5SHA1CryptoServiceProvider csp;
  const TBytes digest = csp.ComputeHash(data);
  ASSERT_EQ(digest.size(), 36u);
  TBytes sig;
  key->SignHash(sig, digest, TZqHashAlgorithm::haNone, TZqPaddingMode::pmPKCS1);
  WriteFile(dir + "md5sha1.bin", digest);
  WriteFile(dir + "md5sha1.sig", sig);
  auto r = test::RunCommand("openssl pkeyutl -verify -pubin -inkey " + kKeys + "rsa_pub.pem" +
                            " -pkeyopt rsa_padding_mode:pkcs1 -in " + dir +
                            "md5sha1.bin -sigfile " + dir + "md5sha1.sig 2>&1");
  EXPECT_NE(r.Output.find("Signature Verified Successfully"), std::string::npos) << r.Output;
  // rsa_pss_rsae_sha256 over the data.
  const TBytes pss =
      TTls12Signatures::Sign(TZqSSLSignatureScheme::ssRSA_PSS_RSAE_SHA256, *key, data);
  WriteFile(dir + "pss.data", data);
  WriteFile(dir + "pss.sig", pss);
  r = test::RunCommand("openssl dgst -sha256 -verify " + kKeys + "rsa_pub.pem" +
                       " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -signature " +
                       dir + "pss.sig " + dir + "pss.data 2>&1");
  EXPECT_NE(r.Output.find("Verified OK"), std::string::npos) << r.Output;
}

}  // namespace
}  // namespace tvx
