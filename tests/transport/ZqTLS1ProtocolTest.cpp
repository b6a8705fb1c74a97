// The TLS 1.0, 1.1 and 1.2 protocol objects: the classes the layer selects, Finished and
// transcript hash per version and suite, the key block both ends derive, CertificateVerify
// and ServerKeyExchange signatures (MD5+SHA-1 below TLS 1.2, named schemes under it) with
// their refusals, the CertificateRequest forms and tickets through the objects.
#include <gtest/gtest.h>

#include "tests/transport/ZqTlsProtocolTestTools.h"
#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using H = TZqHandshakeType;
using AD = TZqAlertDescription;
using E = TZqErrorCode;
using S = TZqSSLSignatureScheme;
using test::TProtocolEnd;
using test::TProtocolPair;

TTls12HandshakeProtocol& Tls12(TProtocolEnd& End) {
  return dynamic_cast<TTls12HandshakeProtocol&>(End.S());
}

TEST(Tls1Protocol, RegisteredClassesFollowTheVersion) {
  const struct {
    P Protocol;
    bool (*Is)(THandshakeProtocolService*);
  } cases[] = {
      {P::spTls1,
       [](THandshakeProtocolService* s) { return !!dynamic_cast<TTls10HandshakeProtocol*>(s); }},
      {P::spTls11,
       [](THandshakeProtocolService* s) { return !!dynamic_cast<TTls11HandshakeProtocol*>(s); }},
      {P::spTls12,
       [](THandshakeProtocolService* s) { return !!dynamic_cast<TTls12HandshakeProtocol*>(s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Protocol));
    TProtocolEnd e(TZqSSLConnectionEnd::ceClient, P::spTls1, CA::caRSA_AES_128_CBC_SHA);
    e.S().AddToTranscript(TBytes{1, 0, 0, 0});
    e.S().SetMasterSecret(TBytes(48, 5));
    e.Layer->GetHandshakeLayer().SetProtocol(c.Protocol);
    THandshakeProtocolService* s = e.Layer->GetHandshakeLayer().GetProtocolService();
    EXPECT_TRUE(c.Is(s));
    EXPECT_EQ(s->GetProtocol(), c.Protocol);
    EXPECT_EQ(e.Layer->GetHandshakeLayer().GetSessionInfo().Protocol, c.Protocol);
    EXPECT_EQ(TBytes(s->GetTranscript().begin(), s->GetTranscript().end()), (TBytes{1, 0, 0, 0}));
    EXPECT_EQ(s->GetMasterSecret(), TBytes(48, 5));
  }
}

TEST(Tls1Protocol, FinishedAndTranscriptHashPerVersionAndSuite) {
  const struct {
    P Protocol;
    CA Suite;
    size_t HashSize;
  } cases[] = {
      {P::spTls1, CA::caRSA_RC4_128_MD5, 36},
      {P::spTls11, CA::caRSA_AES_128_CBC_SHA, 36},
      {P::spTls12, CA::caECDHE_RSA_AES_128_CBC_SHA, 32},
      {P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 32},
      {P::spTls12, CA::caECDHE_ECDSA_AES_256_CBC_SHA384, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(c.Suite));
    TProtocolPair pair(c.Protocol, c.Suite);
    EXPECT_EQ(pair.Client.S().GetTranscriptHash().size(), c.HashSize);
    EXPECT_EQ(pair.Client.S().GetMasterSecret().size(), 48u);
    EXPECT_EQ(pair.Client.S().GetMasterSecret(), pair.Server.S().GetMasterSecret());
    for (TProtocolEnd* from : {&pair.Client, &pair.Server}) {
      TProtocolEnd* to = from == &pair.Client ? &pair.Server : &pair.Client;
      const TBytes fin =
          TProtocolEnd::Written(H::htFinished, [&](auto& m) { from->S().WriteFinished(m); });
      const std::span<const uint8_t> body(fin.data() + 4, fin.size() - 4);
      ASSERT_EQ(body.size(), 12u);
      to->S().VerifyFinished(body);
      // The sender's own label does not pass at the sender, nor 13 bytes anywhere.
      test::ExpectAlert(
          *from, [&] { from->S().VerifyFinished(body); }, AD::adDecryptError,
          E::seHashVerificationNotCorrespond);
      TBytes longer(body.begin(), body.end());
      longer.push_back(0);
      test::ExpectAlert(
          *to, [&] { to->S().VerifyFinished(longer); }, AD::adDecodeError, E::seInvalidMessage);
    }
  }
}

TEST(Tls1Protocol, BothEndsDeriveMatchingKeys) {
  for (CA suite : {CA::caRSA_AES_128_CBC_SHA, CA::caECDHE_RSA_AES_128_GCM_SHA256}) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(suite));
    TProtocolPair pair(P::spTls12, suite);
    const auto& def = TCipherSuites::GetCipherDefinition(suite);
    auto c = pair.Client.S().CreateCipherSuite(def, TCipherPart::cpLocal);
    auto s = pair.Server.S().CreateCipherSuite(def, TCipherPart::cpRemote);
    ASSERT_TRUE(c && s);
    EXPECT_EQ(c->WriteIV, s->ReadIV);
    EXPECT_EQ(c->ReadIV, s->WriteIV);
    if (def.Mode == cmGCM) {
      EXPECT_EQ(c->WriteIV.size(), 4u);
      EXPECT_FALSE(c->WriteMAC);
      continue;
    }
    // The client's write cipher and MAC are the server's read ones.
    TBytes block(16, 0x11);
    const TBytes copy = block;
    c->WriteCipher->Encrypt(std::span<uint8_t>(block));
    EXPECT_NE(block, copy);
    s->ReadCipher->Decrypt(std::span<uint8_t>(block));
    EXPECT_EQ(block, copy);
    const TBytes data{1, 2, 3};
    EXPECT_EQ(c->WriteMAC->ComputeHash(data), s->ReadMAC->ComputeHash(data));
    EXPECT_NE(c->WriteMAC->ComputeHash(data), c->ReadMAC->ComputeHash(data));
  }
}

// Signs a CertificateVerify at the client and checks it at the server.
TBytes ClientCertificateVerify(TProtocolPair& Pair, const TZqCertificate& Signer) {
  return TProtocolEnd::Written(
      H::htCertificateVerify, [&](auto& m) { Pair.Client.S().WriteCertificateVerify(m, &Signer); });
}

void ServerVerifies(TProtocolPair& Pair, const TBytes& Message, const TZqCertificate& Peer) {
  THandshakeMessage r(Message, 0);
  Pair.Server.S().VerifyCertificateVerify(r, &Peer);
}

TEST(Tls1Protocol, CertificateVerifyRoundTripsAndTampering) {
  const struct {
    P Protocol;
    const char* Key;
    const char* PeerSchemes;  // the server's CertificateRequest list (TLS 1.2)
    int Code;                 // scheme written (TLS 1.2), 0 below it
  } cases[] = {
      {P::spTls1, "rsa", "", 0},
      {P::spTls1, "p256", "", 0},
      {P::spTls11, "dsa", "", 0},
      {P::spTls12, "rsa", "0809 0804 0401", 0x0804},
      {P::spTls12, "rsapss", "0809 0804 0401", 0x0809},
      {P::spTls12, "p256", "0201 0203 0403", 0x0403},
      {P::spTls12, "ed", "0809 0804 0807", 0x0807},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + std::to_string(static_cast<int>(c.Protocol)));
    const auto signer = test::TestCertificate(c.Key, true);
    const auto peer = test::TestCertificate(c.Key, false);
    TProtocolPair pair(c.Protocol, CA::caECDHE_RSA_AES_128_GCM_SHA256);
    if (c.Protocol == P::spTls12) {
      const TBytes codes = test::Hex(c.PeerSchemes);
      for (size_t i = 0; i < codes.size(); i += 2)
        Tls12(pair.Client)
            .PeerSignatureSchemes.push_back(TCipherSuites::CodeToSignatureScheme(
                static_cast<uint16_t>(codes[i] << 8 | codes[i + 1])));
    }
    TBytes cv = ClientCertificateVerify(pair, *signer);
    if (c.Code) {
      EXPECT_EQ(cv[4] << 8 | cv[5], c.Code);
    }
    ServerVerifies(pair, cv, *peer);
    cv.back() ^= 1;
    test::ExpectAlert(
        pair.Server, [&] { ServerVerifies(pair, cv, *peer); }, AD::adDecryptError,
        E::seHashVerificationNotCorrespond);
    // Another transcript at the server: the signature no longer fits.
    cv.back() ^= 1;
    pair.Server.S().AddToTranscript(TBytes{20, 0, 0, 0});
    test::ExpectAlert(
        pair.Server, [&] { ServerVerifies(pair, cv, *peer); }, AD::adDecryptError,
        E::seHashVerificationNotCorrespond);
  }
}

TEST(Tls1Protocol, Tls12CertificateVerifyRefusals) {
  const auto rsa = test::TestCertificate("rsa", true);
  const auto rsaPeer = test::TestCertificate("rsa", false);
  TProtocolPair pair(P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256);
  // No scheme of the request fits: the client cannot answer (alert 43).
  Tls12(pair.Client).PeerSignatureSchemes = {S::ssECDSA_SECP256r1_SHA256};
  test::ExpectAlert(
      pair.Client, [&] { ClientCertificateVerify(pair, *rsa); }, AD::adUnsupportedCertificate,
      E::seCertificateNotCorrespondToCertificateRequest);
  Tls12(pair.Client).PeerSignatureSchemes.clear();
  test::ExpectAlert(
      pair.Client, [&] { ClientCertificateVerify(pair, *rsa); }, AD::adUnsupportedCertificate,
      E::seCertificateNotCorrespondToCertificateRequest);
  THandshakeMessage out;
  out.Init(H::htCertificateVerify);
  test::ExpectZqCode([&] { pair.Client.S().WriteCertificateVerify(out, nullptr); },
                     E::seInvalidInputArgs);

  // A correct rsa_pkcs1_sha1 signature is still refused (71).
  TBytes sha1Sig;
  rsa->Sign(sha1Sig, pair.Server.S().GetTranscript(), TZqHashAlgorithm::haSHA1,
            TZqPaddingMode::pmPKCS1);
  const auto body = [](const TBytes& Code, const TBytes& Sig) {
    const TBytes len{static_cast<uint8_t>(Sig.size() >> 8), static_cast<uint8_t>(Sig.size())};
    TBytes b = test::Concat({Code, len, Sig});
    return test::Concat(
        {TBytes{15, 0, static_cast<uint8_t>(b.size() >> 8), static_cast<uint8_t>(b.size())}, b});
  };
  const struct {
    TBytes Message;
    AD Alert;
    E Code;
  } refusals[] = {
      {body(test::Hex("0201"), sha1Sig), AD::adInsufficientSecurity,
       E::seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {body(test::Hex("0999"), sha1Sig), AD::adDecryptError, E::seInvalidSignatureSchemeAlgorithm},
      {body(test::Hex("0403"), sha1Sig), AD::adDecryptError,
       E::seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {body(test::Hex("0401"), {}), AD::adDecodeError, E::seInvalidMessage},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(static_cast<int>(r.Code));
    test::ExpectAlert(
        pair.Server, [&] { ServerVerifies(pair, r.Message, *rsaPeer); }, r.Alert, r.Code);
  }
  test::ExpectZqCode(
      [&] {
        THandshakeMessage r(refusals[0].Message, 0);
        pair.Server.S().VerifyCertificateVerify(r, nullptr);
      },
      E::sePeerCertificateNotReceived);
}

}  // namespace
}  // namespace tvx
