// The TLS 1.0 to 1.2 protocol objects against the openssl CLI: master secrets (plain and
// extended) and Finished data against `openssl kdf TLS1-PRF` over digests from `openssl dgst`,
// and the signatures the objects write (MD5+SHA-1 CertificateVerify, SHA-1 ECDSA and
// rsa_pss_rsae_sha256 ServerKeyExchange) verified by `openssl pkeyutl` and `openssl dgst`.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/ZqTlsProtocolTestTools.h"
#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using H = TZqHandshakeType;
using test::TProtocolEnd;
using test::TProtocolPair;

const std::string cKeys = std::string(TVX_TEST_DATA_DIR) + "/keys/";

std::string Scratch(const std::string& Name) { return ::testing::TempDir() + "tls1proto-" + Name; }

void WriteFile(const std::string& Path, std::span<const uint8_t> Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
}

TBytes OpenSslPrf(const std::string& Digest, const TBytes& Secret, const std::string& Label,
                  const TBytes& Seed, int Length) {
  const TBytes labelSeed = test::Concat({TBytes(Label.begin(), Label.end()), Seed});
  auto r = test::RunCommand("openssl kdf -keylen " + std::to_string(Length) + " -kdfopt digest:" +
                            Digest + " -kdfopt hexsecret:" + test::ToHex(Secret) +
                            " -kdfopt hexseed:" + test::ToHex(labelSeed) + " TLS1-PRF 2>&1");
  return test::Hex(r.Output);
}

// openssl dgst of a file, as bytes ("md5", "sha1", "sha384", ...).
TBytes OpenSslDigest(const std::string& Name, const std::string& Path) {
  auto r = test::RunCommand("openssl dgst -" + Name + " -r " + Path + " 2>&1");
  return test::Hex(r.Output.substr(0, r.Output.find(' ')));
}

TEST(Tls1ProtocolOpenSsl, MasterSecretAndFinishedMatch) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  const struct {
    P Protocol;
    CA Suite;
    const char* Digest;  // PRF digest
    bool Extended;
  } cases[] = {
      {P::spTls1, CA::caRSA_AES_128_CBC_SHA, "MD5-SHA1", false},
      {P::spTls11, CA::caRSA_AES_128_CBC_SHA, "MD5-SHA1", true},
      {P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, "SHA256", true},
      {P::spTls12, CA::caECDHE_ECDSA_AES_256_CBC_SHA384, "SHA384", false},
      {P::spTls12, CA::caECDHE_ECDSA_AES_256_CBC_SHA384, "SHA384", true},
  };
  TBytes transcript(700);
  for (size_t i = 0; i < transcript.size(); ++i) transcript[i] = static_cast<uint8_t>(i * 7);
  const std::string file = Scratch("transcript");
  WriteFile(file, transcript);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Digest) + (c.Extended ? " extended" : ""));
    TProtocolEnd e(TZqSSLConnectionEnd::ceClient, c.Protocol, c.Suite);
    e.Layer->GetHandshakeLayer().SetExtendedMasterSecret(c.Extended);
    e.S().AddToTranscript(transcript);
    const TBytes pms(48, 0x03);
    e.S().ComputeMasterSecret(pms);
    // The transcript hash: MD5 then SHA-1 below TLS 1.2, else the PRF's digest.
    const std::string digest = c.Digest;
    const TBytes hash =
        digest == "MD5-SHA1"
            ? test::Concat({OpenSslDigest("md5", file), OpenSslDigest("sha1", file)})
            : OpenSslDigest(digest == "SHA256" ? "sha256" : "sha384", file);
    const auto randoms = e.Layer->GetHandshakeLayer().GetRandoms();
    const TBytes master = c.Extended ? OpenSslPrf(digest, pms, "extended master secret", hash, 48)
                                     : OpenSslPrf(digest, pms, "master secret",
                                                  TBytes(randoms.begin(), randoms.end()), 48);
    ASSERT_EQ(master.size(), 48u);
    EXPECT_EQ(e.S().GetMasterSecret(), master);
    const TBytes fin =
        TProtocolEnd::Written(H::htFinished, [&](auto& m) { e.S().WriteFinished(m); });
    EXPECT_EQ(TBytes(fin.begin() + 4, fin.end()),
              OpenSslPrf(digest, master, "client finished", hash, 12));
  }
}

TEST(Tls1ProtocolOpenSsl, SignaturesVerify) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  TBytes transcript(300, 0x5A);
  const std::string data = Scratch("data"), sig = Scratch("sig"), digest = Scratch("digest");

  // TLS 1.0 CertificateVerify, RSA: PKCS#1 over MD5 || SHA-1 of the transcript, no DigestInfo.
  {
    TProtocolPair pair(P::spTls1, CA::caRSA_AES_128_CBC_SHA, transcript);
    const auto rsa = test::TestCertificate("rsa", true);
    const TBytes cv = TProtocolEnd::Written(H::htCertificateVerify, [&](auto& m) {
      pair.Client.S().WriteCertificateVerify(m, rsa.get());
    });
    WriteFile(sig, std::span<const uint8_t>(cv).subspan(6));
    WriteFile(data, transcript);
    WriteFile(digest, test::Concat({OpenSslDigest("md5", data), OpenSslDigest("sha1", data)}));
    auto r = test::RunCommand("openssl pkeyutl -verify -pubin -inkey " + cKeys + "rsa_pub.pem" +
                              " -pkeyopt rsa_padding_mode:pkcs1 -in " + digest + " -sigfile " +
                              sig + " 2>&1");
    EXPECT_NE(r.Output.find("Signature Verified Successfully"), std::string::npos) << r.Output;
  }
  // ServerKeyExchange signatures over client random, server random and the parameters.
  const struct {
    P Protocol;
    const char* Key;
    const char* Dgst;  // openssl dgst options
  } cases[] = {
      {P::spTls1, "p256", "-sha1"},
      {P::spTls12, "p256", "-sha256"},
      {P::spTls12, "rsa", "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
  };
  const TBytes params = test::Concat({test::Hex("03 0017 41"), TBytes(65, 4)});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + c.Dgst);
    TProtocolPair pair(c.Protocol, CA::caECDHE_RSA_AES_128_GCM_SHA256);
    TTLSHelloExtensions hello;
    hello.FindOrAdd<TTLSSignatureAlgorithmsExtension>()->Add(
        TZqSSLSignatureScheme::ssRSA_PSS_RSAE_SHA256);
    pair.Server.Options.ClientHelloExtensions = &hello;
    const auto signer = test::TestCertificate(c.Key, true);
    const TBytes ske = TProtocolEnd::Written(H::htServerKeyExchange, [&](auto& m) {
      m.WriteBytes(params);
      pair.Server.S().WriteKeyExchangeSignature(m, signer.get());
    });
    const size_t sigAt = 4 + params.size() + (c.Protocol == P::spTls12 ? 2 : 0) + 2;
    WriteFile(sig, std::span<const uint8_t>(ske).subspan(sigAt));
    const auto randoms = pair.Server.Layer->GetHandshakeLayer().GetRandoms();
    WriteFile(data, test::Concat({TBytes(randoms.begin(), randoms.end()), params}));
    auto r = test::RunCommand("openssl dgst " + std::string(c.Dgst) + " -verify " + cKeys + c.Key +
                              "_pub.pem -signature " + sig + " " + data + " 2>&1");
    EXPECT_NE(r.Output.find("Verified OK"), std::string::npos) << r.Output;
    pair.Server.Options.ClientHelloExtensions = nullptr;
  }
}

}  // namespace
}  // namespace tvx
