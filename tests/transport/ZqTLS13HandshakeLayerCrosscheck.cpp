// TLS 1.3 CertificateVerify signatures of the test PKI's leaves checked by `openssl dgst` and
// `openssl pkeyutl` over the content RFC 8446 section 4.4.3 defines, rebuilt here.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "core/QVHash.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "tests/transport/ZqRecordTestTools.h"
#include "tests/transport/ZqTls13TraceData.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLS13HandshakeLayer.h"

namespace tvx {
namespace {

using S = TZqSSLSignatureScheme;
using E = TZqSSLConnectionEnd;

TEST(Tls13CertificateVerifyOpenSsl, SignaturesVerify) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct TCase {
    const char* Leaf;
    S Peer;  // the one scheme of the ClientHello's list
    uint16_t Code;
    const char* Check;  // openssl options before -verify; empty: pkeyutl -rawin
  };
  const TCase cases[] = {{"leaf-rsa", S::ssRSA_PSS_RSAE_SHA512, 0x0806,
                          "dgst -sha512 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:64"},
                         {"leaf-pss", S::ssRSA_PSS_PSS_SHA256, 0x0809,
                          "dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
                         {"leaf-p256", S::ssECDSA_SECP256r1_SHA256, 0x0403, "dgst -sha256"},
                         {"leaf-p384", S::ssECDSA_SECP384r1_SHA384, 0x0503, "dgst -sha384"},
                         {"leaf-ed25519", S::ssEd25519, 0x0807, ""}};
  const std::string dir = ::testing::TempDir();
  const TBytes hello = test::Hex(test::rfc8448::cClientHello);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Leaf);
    test::TRecordEnd end(E::ceServer);
    THandshakeLayer& layer = end.Layer->GetHandshakeLayer();
    layer.GetSessionInfo().CipherAlgorithm = TZqSSLCipherAlgorithm::caAES_128_GCM_SHA256;
    layer.SetProtocol(std::make_unique<TTls13HandshakeProtocol>(&layer, E::ceServer));
    auto& p = static_cast<TTls13HandshakeProtocol&>(*layer.GetProtocolService());
    TTLSHelloExtensions clientHello;
    clientHello.FindOrAdd<TTLSSignatureAlgorithmsExtension>()->Add(c.Peer);
    end.Options.ClientHelloExtensions = &clientHello;
    p.AddToTranscript(hello);

    auto cert = test::Pki(c.Leaf);
    cert->SetPrivateKey(test::PkiKey(c.Leaf));
    THandshakeMessage m;
    m.Init(TZqHandshakeType::htCertificateVerify);
    p.WriteCertificateVerify(m, cert.get());
    m.Finish();
    const TBytes cv(m.GetBytes().begin(), m.GetBytes().end());
    ASSERT_GT(cv.size(), 8u);
    EXPECT_EQ(cv[4] << 8 | cv[5], c.Code);
    const TBytes signature(cv.begin() + 8, cv.end());
    EXPECT_EQ(signature.size(), static_cast<size_t>(cv[6] << 8 | cv[7]));

    const std::string context = "TLS 1.3, server CertificateVerify";
    THash_SHA2_256 sha;
    const TBytes hash = sha.ComputeHash(hello);
    const TBytes content =
        test::Concat({TBytes(64, 0x20), TBytes(context.begin(), context.end()), TBytes{0}, hash});
    const std::string base = dir + c.Leaf;
    test::WriteFileBytes(base + ".content", content);
    test::WriteFileBytes(base + ".sig", signature);
    test::RunCommand("openssl x509 -in " + test::cPki + "/" + c.Leaf + ".pem -pubkey -noout > " +
                     base + ".pub");
    const std::string check =
        *c.Check ? std::string("openssl ") + c.Check + " -verify " + base + ".pub -signature " +
                       base + ".sig " + base + ".content 2>&1"
                 : "openssl pkeyutl -verify -pubin -inkey " + base + ".pub -rawin -in " + base +
                       ".content -sigfile " + base + ".sig 2>&1";
    const auto r = test::RunCommand(check);
    EXPECT_NE(r.Output.find("Verified"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("Failure"), std::string::npos) << r.Output;
  }
}

}  // namespace
}  // namespace tvx
