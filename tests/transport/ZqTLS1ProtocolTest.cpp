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

// Signature schemes as a client's signature_algorithms extension.
void Offer(TTLSHelloExtensions& List, std::string_view Codes) {
  auto* ext = List.FindOrAdd<TTLSSignatureAlgorithmsExtension>();
  const TBytes codes = test::Hex(Codes);
  for (size_t i = 0; i < codes.size(); i += 2) {
    const S scheme =
        TCipherSuites::CodeToSignatureScheme(static_cast<uint16_t>(codes[i] << 8 | codes[i + 1]));
    if (scheme != cZqUnknownSignatureScheme) ext->Add(scheme);  // ed448 and the like
  }
}

const TBytes cParams = test::Hex("03 0017 04 1122334455");

TBytes ServerKeyExchange(TProtocolPair& Pair, const TZqCertificate* Signer) {
  return TProtocolEnd::Written(H::htServerKeyExchange, [&](auto& m) {
    m.WriteBytes(cParams);
    Pair.Server.S().WriteKeyExchangeSignature(m, Signer);
  });
}

void ClientVerifies(TProtocolPair& Pair, const TBytes& Message, const TZqCertificate* Peer) {
  THandshakeMessage r(Message, 0);
  r.Skip(static_cast<int32_t>(cParams.size()));
  Pair.Client.S().VerifyKeyExchangeSignature(r, Peer);
  EXPECT_EQ(r.Remaining(), 0);
}

TEST(Tls1Protocol, ServerKeyExchangeSchemesRoundTripsAndTampering) {
  const char* openssl = "0403 0503 0603 0807 0808 0809 080a 080b 0804 0805 0806 0401 0501 0601";
  const struct {
    P Protocol;
    const char* Key;
    const char* Offered;  // nullptr: no signature_algorithms extension
    int Code;             // scheme written (TLS 1.2)
  } cases[] = {
      {P::spTls1, "rsa", nullptr, 0},
      {P::spTls11, "p256", nullptr, 0},
      {P::spTls12, "rsa", "0809 0804 0401", 0x0804},
      {P::spTls12, "rsa", nullptr, 0x0401},
      {P::spTls12, "p256", nullptr, 0x0403},
      {P::spTls12, "rsapss", openssl, 0x0809},
      {P::spTls12, "p256", openssl, 0x0403},
      {P::spTls12, "ed", openssl, 0x0807},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + (c.Offered ? c.Offered : "-"));
    const auto signer = test::TestCertificate(c.Key, true);
    const auto peer = test::TestCertificate(c.Key, false);
    TProtocolPair pair(c.Protocol, CA::caECDHE_RSA_AES_128_GCM_SHA256);
    TTLSHelloExtensions hello;
    if (c.Offered) {
      Offer(hello, c.Offered);
      pair.Client.Options.ClientHelloExtensions = pair.Server.Options.ClientHelloExtensions =
          &hello;
    }
    TBytes ske = ServerKeyExchange(pair, signer.get());
    if (c.Code) {
      EXPECT_EQ(ske[4 + cParams.size()] << 8 | ske[5 + cParams.size()], c.Code);
    }
    ClientVerifies(pair, ske, peer.get());
    ske[5] ^= 1;  // a parameter byte
    test::ExpectAlert(
        pair.Client, [&] { ClientVerifies(pair, ske, peer.get()); }, AD::adDecryptError,
        E::seHashVerificationNotCorrespond);
    pair.Client.Options.ClientHelloExtensions = pair.Server.Options.ClientHelloExtensions = nullptr;
  }
}

TEST(Tls1Protocol, ServerKeyExchangeRefusals) {
  const auto rsa = test::TestCertificate("rsa", true);
  const auto rsaPeer = test::TestCertificate("rsa", false);
  const auto ed = test::TestCertificate("ed", true);
  {
    // A client that offered SHA-1 only gets the server's default scheme, which it never
    // offered: 71 (the default list has no SHA-1 either).
    TProtocolPair pair(P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256);
    TTLSHelloExtensions hello;
    Offer(hello, "0201");
    pair.Client.Options.ClientHelloExtensions = pair.Server.Options.ClientHelloExtensions = &hello;
    const TBytes ske = ServerKeyExchange(pair, rsa.get());
    EXPECT_EQ(ske[4 + cParams.size()] << 8 | ske[5 + cParams.size()], 0x0401);
    test::ExpectAlert(
        pair.Client, [&] { ClientVerifies(pair, ske, rsaPeer.get()); }, AD::adInsufficientSecurity,
        E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
    pair.Client.Options.ClientHelloExtensions = pair.Server.Options.ClientHelloExtensions = nullptr;
  }
  TProtocolPair pair(P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256);
  // Scheme codes in front of a signature: unknown, the wrong key type, SHA-1.
  const struct {
    const char* Code;
    AD Alert;
    E Error;
  } codes[] = {
      {"0999", AD::adDecryptError, E::seInvalidSignatureSchemeAlgorithm},
      {"0403", AD::adDecryptError, E::seHashVerificationNotCorrespond},
      {"0201", AD::adInsufficientSecurity,
       E::seCertificateNotCorrespondToRequiredSignatureAlgorithms},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.Code);
    const TBytes body = test::Concat({cParams, test::Hex(c.Code), test::Hex("0001 00")});
    const TBytes msg = test::Concat({TBytes{12, 0, 0, static_cast<uint8_t>(body.size())}, body});
    test::ExpectAlert(
        pair.Client, [&] { ClientVerifies(pair, msg, rsaPeer.get()); }, c.Alert, c.Error);
  }
  // Ed25519 has no default scheme; no certificate at all.
  test::ExpectAlert(
      pair.Server, [&] { ServerKeyExchange(pair, ed.get()); }, AD::adUnsupportedCertificate,
      E::seCannotSignData);
  test::ExpectZqCode([&] { ServerKeyExchange(pair, nullptr); }, E::seServerCertificateNotSpecified);
  test::ExpectZqCode(
      [&] {
        ClientVerifies(
            pair, test::Concat({TBytes{12, 0, 0, static_cast<uint8_t>(cParams.size())}, cParams}),
            nullptr);
      },
      E::seServerCertificateNotReceived);
  TProtocolPair old(P::spTls1, CA::caRSA_AES_128_CBC_SHA);
  test::ExpectAlert(
      old.Server, [&] { ServerKeyExchange(old, nullptr); }, AD::adHandshakeFailure,
      E::seServerCertificateNotSpecified);
}

TEST(Tls1Protocol, CertificateRequestFormAndTicketsThroughTheObjects) {
  for (P p : {P::spTls1, P::spTls12}) {
    SCOPED_TRACE(static_cast<int>(p));
    TProtocolPair pair(p, CA::caECDHE_RSA_AES_128_GCM_SHA256);
    const TBytes cr = TProtocolEnd::Written(H::htCertificateRequest, [&](auto& m) {
      pair.Server.S().WriteCertificateRequest(m, nullptr);
    });
    THandshakeMessage r(cr, 0);
    const auto names = pair.Client.S().ReadCertificateRequest(r);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->GetCount(), 0);
    if (p == P::spTls12) {
      EXPECT_EQ(cr.size(), 4u + 3 + 28 + 2);
      EXPECT_EQ(Tls12(pair.Client).PeerSignatureSchemes, TTls12Signatures::Accepted());
    } else {
      EXPECT_EQ(cr, test::Hex("0D000005 02 01 40 0000"));
    }
  }

  TProtocolPair pair(P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256);
  TZqSSLSessionInfo& serverInfo = pair.Server.Layer->GetHandshakeLayer().GetSessionInfo();
  serverInfo.CipherAlgorithm = CA::caECDHE_RSA_AES_128_GCM_SHA256;
  const TBytes nst = TProtocolEnd::Written(H::htNewSessionTicket, [&](auto& m) {
    pair.Server.S().WriteNewSessionTicket(m, serverInfo);
  });
  THandshakeMessage r(nst, 0);
  TZqSSLSessionInfo clientInfo;
  pair.Client.S().ReadNewSessionTicket(r, clientInfo);
  ASSERT_EQ(clientInfo.GetTickets().GetCount(), 1);
  const TZqNewSessionTicket& ticket = *clientInfo.GetTickets().GetItem(0);
  EXPECT_EQ(ticket.Lifetime, static_cast<uint32_t>(pair.Client.Options.SessionTicketLifetime));
  EXPECT_EQ(ticket.Ticket.size(), 192u);
  EXPECT_EQ(clientInfo.GetMasterSecret(), pair.Client.S().GetMasterSecret());

  // A later server finds the session again from the offered ticket; a damaged one is ignored.
  TProtocolEnd later(TZqSSLConnectionEnd::ceServer, P::spTls12, CA::caNone);
  for (bool damaged : {false, true}) {
    TTLSHelloExtensions hello;
    hello.FindOrAdd<TTLSSessionTicketExtension>()->Ticket = ticket.Ticket;
    if (damaged) hello.Find<TTLSSessionTicketExtension>()->Ticket[100] ^= 1;
    TZqSSLSessionInfo found;
    int32_t index = 5;
    later.S().FindResumableTicket(r, &hello, found, index);
    EXPECT_EQ(index, damaged ? -1 : 0);
    if (!damaged) {
      EXPECT_EQ(found.CipherAlgorithm, CA::caECDHE_RSA_AES_128_GCM_SHA256);
      EXPECT_EQ(later.S().GetMasterSecret(), pair.Server.S().GetMasterSecret());
    }
  }
  int32_t index = 5;
  TZqSSLSessionInfo none;
  later.S().FindResumableTicket(r, nullptr, none, index);
  EXPECT_EQ(index, -1);
}

}  // namespace
}  // namespace tvx
