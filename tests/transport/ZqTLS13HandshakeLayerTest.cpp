// The TLS 1.3 protocol object on a handshake layer: the RFC 8448 handshake through its
// transcript (the trace's Certificate, CertificateVerify and both Finished), the
// HelloRetryRequest transcript, Finished alerts, CertificateRequest and Certificate contexts,
// CertificateVerify schemes and refusals with the test PKI's keys, and tickets with binders.
#include <gtest/gtest.h>

#include "core/QVHash.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTls13TraceData.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLS13HandshakeLayer.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {
namespace {

using test::Hex;
namespace trace = test::rfc8448;
using E = TZqSSLConnectionEnd;
using CA = TZqSSLCipherAlgorithm;
using A = TZqAlertDescription;
using C = TZqErrorCode;
using S = TZqSSLSignatureScheme;

// One end with a TLS 1.3 protocol object on the session's suite.
struct TEnd13 {
  explicit TEnd13(E Side, CA Suite = CA::caAES_128_GCM_SHA256) : End(Side) {
    THandshakeLayer& layer = End.Layer->GetHandshakeLayer();
    layer.GetSessionInfo().CipherAlgorithm = Suite;
    layer.SetProtocol(std::make_unique<TTls13HandshakeProtocol>(&layer, Side));
    P = dynamic_cast<TTls13HandshakeProtocol*>(layer.GetProtocolService());
  }
  void Add(const char* Message) { P->AddToTranscript(Hex(Message)); }
  void Add(const TBytes& Message) { P->AddToTranscript(Message); }
  test::TRecordEnd End;
  TTls13HandshakeProtocol* P = nullptr;
};

TBytes Bytes(const THandshakeMessage& M) {
  return TBytes(M.GetBytes().begin(), M.GetBytes().end());
}

// A finished writer of Type whose body Write produces.
TBytes Build(TZqHandshakeType Type, const std::function<void(THandshakeMessage&)>& Write) {
  THandshakeMessage m;
  m.Init(Type);
  Write(m);
  m.Finish();
  return Bytes(m);
}

TBytes Body(const char* Message) {
  const TBytes m = Hex(Message);
  return TBytes(m.begin() + 4, m.end());
}

TEST(Tls13Protocol, Rfc8448HandshakeThroughTheTranscript) {
  TTls13HandshakeProtocol::Register();
  EXPECT_EQ(THandshakeProtocolService::FindProtocolClass(TZqSSLProtocol::spTls13),
            &THandshakeProtocolClassOf<TTls13HandshakeProtocol>::Instance());
  const auto& def = TCipherSuites::GetCipherDefinition(CA::caAES_128_GCM_SHA256);
  for (E side : {E::ceClient, E::ceServer}) {
    SCOPED_TRACE(side == E::ceClient ? "client" : "server");
    TEnd13 e(side);
    ASSERT_NE(e.P, nullptr);
    EXPECT_EQ(e.P->GetProtocol(), TZqSSLProtocol::spTls13);
    EXPECT_EQ(e.P->CreateHandshakeHash()->GetHashSize(), 32);
    e.Add(trace::cClientHello);
    e.Add(trace::cServerHello);
    e.P->ComputeEarlySecret({});
    e.P->ComputeHandshakeSecrets(Hex(trace::cSharedSecret));
    auto keys = e.P->CreateCipherSuite(def, TCipherPart::cpBoth);
    EXPECT_EQ(keys->WriteIV, side == E::ceClient ? Hex("5b d3 c7 1b 83 6e 0b 76 bb 73 26 5f")
                                                 : Hex("5d 31 3e b2 67 12 76 ee 13 00 0b 30"));
    e.Add(trace::cEncryptedExtensions);

    // The server's certificate carries the empty context a client expects.
    TBytes certMessage = Hex(trace::cCertificate);
    THandshakeProtocolService::TCertificates certs;
    if (side == E::ceClient) {
      THandshakeMessage reader(certMessage, 0);
      e.P->ReadCertificate(reader, certs);
      ASSERT_EQ(certs.size(), 1u);
      EXPECT_EQ(certs[0]->GetSubject(), "rsa");
    }
    e.Add(certMessage);
    if (side == E::ceClient) {
      // rsa_pss_rsae_sha256 over the trace's transcript.
      TBytes cv = Hex(trace::cCertificateVerify);
      THandshakeMessage reader(cv, 0);
      EXPECT_NO_THROW(e.P->VerifyCertificateVerify(reader, certs[0].get()));
    }
    e.Add(trace::cCertificateVerify);

    const TBytes serverFinished = Body(trace::cServerFinished);
    if (side == E::ceServer) {
      EXPECT_EQ(Build(TZqHandshakeType::htFinished, [&](auto& m) { e.P->WriteFinished(m); }),
                Hex(trace::cServerFinished));
    } else {
      EXPECT_NO_THROW(e.P->VerifyFinished(serverFinished));
    }
    EXPECT_TRUE(e.P->GetSchedule().ServerHandshakeTrafficSecret.empty());
    e.Add(trace::cServerFinished);
    e.P->ComputeApplicationSecrets();

    if (side == E::ceClient) {
      EXPECT_EQ(Build(TZqHandshakeType::htFinished, [&](auto& m) { e.P->WriteFinished(m); }),
                Hex(trace::cClientFinished));
    } else {
      EXPECT_NO_THROW(e.P->VerifyFinished(Body(trace::cClientFinished)));
    }
    e.Add(trace::cClientFinished);
    e.P->ComputeResumptionSecret();
    EXPECT_EQ(e.P->GetSchedule().ResumptionMasterSecret,
              Hex("7d f2 35 f2 03 1d 2a 05 12 87 d0 2b 02 41 b0 bf"
                  "da f8 6c c8 56 23 1f 2d 5a ba 46 c4 34 ec 19 6c"));
    // The 1.3 secrets never reach the base's master secret.
    EXPECT_TRUE(e.P->GetMasterSecret().empty());

    // The section 4 binder over the resumed hello, by offset and count.
    TEnd13 resumed(side);
    TBytes binder;
    const TBytes hello = Hex(trace::cResumedHelloPrefix);
    const TBytes framed = test::Concat({TBytes(3, 0xEE), hello});
    resumed.P->ComputeBinder(binder, framed, 3, static_cast<int32_t>(hello.size()),
                             e.P->GetSchedule().ResumptionMasterSecret, Hex("00 00"));
    EXPECT_EQ(binder, Hex(trace::cResumedBinder));
    test::ExpectZqCode([&] { resumed.P->ComputeBinder(binder, framed, 4, 477, {}, {}); },
                       C::seInvalidInputArgs);
  }
}

TEST(Tls13Protocol, HelloRetryTranscriptIsOneMessageHash) {
  for (CA suite : {CA::caAES_128_GCM_SHA256, CA::caAES_256_GCM_SHA384}) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(suite));
    TEnd13 e(E::ceClient, suite);
    const TBytes hello = Hex(trace::cClientHello);
    e.Add(hello);
    e.P->SaveHandshakeHash();
    const TBytes hash = e.P->GetTranscriptHash();
    EXPECT_EQ(e.P->GetSavedHandshakeHash(), hash);
    EXPECT_EQ(hash, e.P->CreateHandshakeHash()->ComputeHash(hello));
    e.P->ApplyHelloRetryTranscript();
    TBytes expected{254, 0, 0, static_cast<uint8_t>(hash.size())};
    expected.insert(expected.end(), hash.begin(), hash.end());
    EXPECT_EQ(TBytes(e.P->GetTranscript().begin(), e.P->GetTranscript().end()), expected);
    EXPECT_EQ(e.P->GetTranscriptHash(), e.P->CreateHandshakeHash()->ComputeHash(expected));
  }
}

TEST(Tls13Protocol, FinishedAlertsGoOut) {
  struct TCase {
    size_t Size;
    bool Flip;
    A Description;
    C Code;
  };
  const TCase cases[] = {{31, false, A::adDecodeError, C::seInvalidMessage},
                         {48, false, A::adDecodeError, C::seInvalidMessage},
                         {32, true, A::adDecryptError, C::seHashVerificationNotCorrespond}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    TEnd13 server(E::ceServer), client(E::ceClient);
    for (TEnd13* e : {&server, &client}) {
      e->Add(trace::cClientHello);
      e->P->ComputeEarlySecret({});
      e->P->ComputeHandshakeSecrets(TBytes(32, 5));
    }
    TBytes fin = Build(TZqHandshakeType::htFinished, [&](auto& m) { server.P->WriteFinished(m); });
    fin.erase(fin.begin(), fin.begin() + 4);
    fin.resize(c.Size, 0);
    if (c.Flip) fin[0] ^= 0x80;
    test::ExpectAlert(
        client.End, [&] { client.P->VerifyFinished(fin); }, c.Description, c.Code);
  }
}

TEST(Tls13Protocol, RequestContextsAndAuthorities) {
  TEnd13 server(E::ceServer), client(E::ceClient);
  const TBytes request = Build(TZqHandshakeType::htCertificateRequest,
                               [&](auto& m) { server.P->WriteCertificateRequest(m, nullptr); });
  ASSERT_EQ(server.P->GetOwnRequestContext().size(), 16u);
  // Context, then signature_algorithms with the schemes a 1.3 CertificateVerify may use.
  EXPECT_EQ(TBytes(request.begin() + 21, request.end()),
            Hex("001a 000d 0016 0014 0403 0503 0603 0804 0805 0806 0809 080a 080b 0807"));
  {
    THandshakeMessage reader(request, 0);
    auto names = client.P->ReadCertificateRequest(reader);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->GetCount(), 0);
  }
  EXPECT_EQ(client.P->GetPeerRequestContext(), server.P->GetOwnRequestContext());
  EXPECT_EQ(client.P->GetPeerSignatureSchemes(),
            TTls13HandshakeProtocol::CertificateVerifySchemes());

  // The client's answer echoes the context, with or without a certificate.
  const auto leaf = test::Pki("leaf-rsa");
  for (const std::vector<TZqCertificate*>& list :
       {std::vector<TZqCertificate*>{}, std::vector<TZqCertificate*>{leaf.get(), nullptr}}) {
    const TBytes answer = Build(TZqHandshakeType::htCertificate,
                                [&](auto& m) { client.P->WriteCertificate(m, list); });
    EXPECT_EQ(TBytes(answer.begin() + 4, answer.begin() + 21),
              test::Concat({Hex("10"), server.P->GetOwnRequestContext()}));
    THandshakeMessage reader(answer, 0);
    THandshakeProtocolService::TCertificates certs;
    server.P->ReadCertificate(reader, certs);
    ASSERT_EQ(certs.size(), list.empty() ? 0u : 1u);
    if (!certs.empty()) {
      EXPECT_EQ(certs[0]->GetRawData(), leaf->GetRawData());
      EXPECT_EQ(certs[0]->GetItemName(), "0");
    }
  }

  // A context other than the one sent, on either side, and broken entries.
  const TBytes der = leaf->GetRawData();
  const auto entry = [&](const TBytes& Context, uint32_t Total, uint32_t Length) {
    return Build(TZqHandshakeType::htCertificate, [&](auto& m) {
      m.WriteBytes8(Context);
      m.WriteUInt24(Total);
      m.WriteUInt24(Length);
      m.WriteBytes(der);
      m.WriteUInt16(0);
    });
  };
  const auto n = static_cast<uint32_t>(der.size());
  const struct {
    const char* Name;
    TEnd13* Reader;
    TBytes Message;
  } bad[] = {{"server context to a client", &client, entry(TBytes(16, 1), n + 5, n)},
             {"client echoes another", &server, entry(TBytes(16, 1), n + 5, n)},
             {"client echoes none", &server, entry({}, n + 5, n)},
             {"total past the body", &client, entry({}, n + 6, n)},
             {"entry past the body", &client, entry({}, n + 5, n + 3)}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Name);
    THandshakeMessage reader(b.Message, 0);
    THandshakeProtocolService::TCertificates certs;
    test::ExpectAlert(
        b.Reader->End, [&] { b.Reader->P->ReadCertificate(reader, certs); }, A::adDecodeError,
        C::seInvalidMessage);
  }

  // certificate_authorities (47): the names come back.
  TBytes name;
  test::Pki("root")->GetSubjectName().Encode(name);
  const auto withAuthorities = [&](const TBytes& Data) {
    return Build(TZqHandshakeType::htCertificateRequest, [&](auto& m) {
      m.WriteByte(0);
      m.WriteUInt16(static_cast<uint16_t>(Data.size() + 4));
      m.WriteUInt16(47);
      m.WriteBytes16(Data);
    });
  };
  const TBytes list = test::Concat(
      {TBytes{static_cast<uint8_t>((name.size() + 2) >> 8), static_cast<uint8_t>(name.size() + 2),
              static_cast<uint8_t>(name.size() >> 8), static_cast<uint8_t>(name.size())},
       name});
  {
    const TBytes msg = withAuthorities(list);
    THandshakeMessage reader(msg, 0);
    auto names = client.P->ReadCertificateRequest(reader);
    ASSERT_EQ(names->GetCount(), 1);
    TBytes back;
    names->GetName(0)->Encode(back);
    EXPECT_EQ(back, name);
    EXPECT_TRUE(client.P->GetPeerRequestContext().empty());
  }
  TBytes shortList = list;
  shortList[1] ^= 1;
  const TBytes msg = withAuthorities(shortList);
  THandshakeMessage reader(msg, 0);
  test::ExpectAlert(
      client.End, [&] { client.P->ReadCertificateRequest(reader); }, A::adDecodeError,
      C::seInvalidMessage);
}

// A fixture leaf with its private key.
std::shared_ptr<TZqCertificate> Signer(const std::string& Name) {
  auto cert = test::Pki(Name);
  cert->SetPrivateKey(test::PkiKey(Name));
  return cert;
}

TEST(Tls13Protocol, CertificateVerifySchemesByKey) {
  struct TCase {
    const char* Leaf;
    std::vector<S> PeerList;  // empty: none received
    uint16_t Code;
  };
  const TCase cases[] = {
      {"leaf-rsa", {}, 0x0804},
      {"leaf-pss", {}, 0x0809},
      {"leaf-p256", {}, 0x0403},
      {"leaf-p384", {}, 0x0503},
      {"leaf-ed25519", {}, 0x0807},
      // The peer's first scheme that fits the key's subtype and curve.
      {"leaf-rsa",
       {S::ssRSA_PKCS1_SHA256, S::ssRSA_PSS_PSS_SHA256, S::ssRSA_PSS_RSAE_SHA512},
       0x0806},
      {"leaf-p256", {S::ssECDSA_SECP384r1_SHA384, S::ssECDSA_SECP256r1_SHA256}, 0x0403},
      {"leaf-p384", {S::ssECDSA_SHA1, S::ssECDSA_SECP384r1_SHA384}, 0x0503},
      // None fits: the key's own default.
      {"leaf-p384", {S::ssRSA_PSS_RSAE_SHA256}, 0x0503}};
  for (const auto& c : cases)
    for (E signer : {E::ceServer, E::ceClient}) {
      SCOPED_TRACE(std::string(c.Leaf) + (signer == E::ceServer ? " by server" : " by client"));
      TEnd13 s(signer), v(signer == E::ceServer ? E::ceClient : E::ceServer);
      TTLSHelloExtensions hello;
      if (!c.PeerList.empty()) {
        // A server reads the ClientHello's list, a client the CertificateRequest's.
        auto* algorithms = hello.FindOrAdd<TTLSSignatureAlgorithmsExtension>();
        for (S x : c.PeerList) algorithms->Add(x);
        if (signer == E::ceServer) {
          s.End.Options.ClientHelloExtensions = &hello;
          v.End.Options.ClientHelloExtensions = &hello;
        } else {
          const TBytes request = Build(TZqHandshakeType::htCertificateRequest, [&](auto& m) {
            m.WriteByte(0);
            m.WriteUInt16(static_cast<uint16_t>(6 + 2 * c.PeerList.size()));
            m.WriteUInt16(13);
            m.WriteUInt16(static_cast<uint16_t>(2 + 2 * c.PeerList.size()));
            algorithms->WriteData(m);
          });
          THandshakeMessage reader(request, 0);
          s.P->ReadCertificateRequest(reader);
        }
      }
      for (TEnd13* e : {&s, &v}) e->Add(trace::cClientHello);
      const auto cert = Signer(c.Leaf);
      const TBytes cv = Build(TZqHandshakeType::htCertificateVerify,
                              [&](auto& m) { s.P->WriteCertificateVerify(m, cert.get()); });
      EXPECT_EQ(cv[4] << 8 | cv[5], c.Code);
      // The verifier offered the scheme (its own ClientHello, or its CertificateRequest's).
      const auto chosen = TCipherSuites::CodeToSignatureScheme(c.Code);
      if (signer == E::ceServer && !c.PeerList.empty() &&
          std::find(c.PeerList.begin(), c.PeerList.end(), chosen) == c.PeerList.end())
        continue;
      THandshakeMessage reader(cv, 0);
      EXPECT_NO_THROW(v.P->VerifyCertificateVerify(reader, test::Pki(c.Leaf).get()));
    }
}

TEST(Tls13Protocol, CertificateVerifyRefusals) {
  const auto rsa = Signer("leaf-rsa");
  const auto p256 = Signer("leaf-p256");
  TEnd13 server(E::ceServer);
  server.Add(trace::cClientHello);
  const TBytes good = Build(TZqHandshakeType::htCertificateVerify,
                            [&](auto& m) { server.P->WriteCertificateVerify(m, rsa.get()); });
  TBytes flipped = good;
  flipped.back() ^= 1;
  const auto cv = [](uint16_t Code, const TBytes& Signature) {
    return Build(TZqHandshakeType::htCertificateVerify, [&](auto& m) {
      m.WriteUInt16(Code);
      m.WriteBytes16(Signature);
    });
  };
  const TBytes junk(64, 0x5A);
  struct TCase {
    const char* Name;
    TBytes Message;
    const TZqCertificate* Certificate;
    bool NarrowOffer;  // the client offered ecdsa_secp256r1_sha256 and rsa_pss_rsae_sha256 only
    A Description;
    C Code;
  };
  const TCase cases[] = {
      {"unknown scheme", cv(0x0999, junk), rsa.get(), false, A::adDecryptError,
       C::seInvalidSignatureSchemeAlgorithm},
      {"empty signature", cv(0x0804, {}), rsa.get(), false, A::adDecodeError, C::seInvalidMessage},
      {"ECDSA for an RSA key", cv(0x0403, junk), rsa.get(), false, A::adDecryptError,
       C::seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"rsa_pkcs1_sha1", cv(0x0201, junk), rsa.get(), false, A::adInsufficientSecurity,
       C::seInvalidHashAlgorithm},
      {"ecdsa_sha1", cv(0x0203, junk), p256.get(), false, A::adInsufficientSecurity,
       C::seInvalidHashAlgorithm},
      {"rsa_pkcs1_sha256", cv(0x0401, junk), rsa.get(), false, A::adIllegalParameter,
       C::seInvalidSignatureSchemeAlgorithm},
      {"P-384 scheme for a P-256 key", cv(0x0503, junk), p256.get(), false, A::adIllegalParameter,
       C::seInvalidSignatureSchemeAlgorithm},
      {"PSS-key scheme for an rsaEncryption key", cv(0x0809, junk), rsa.get(), false,
       A::adIllegalParameter, C::seInvalidSignatureSchemeAlgorithm},
      {"not offered", cv(0x0805, junk), rsa.get(), true, A::adIllegalParameter,
       C::seInvalidSignatureSchemeAlgorithm},
      {"bad signature", flipped, rsa.get(), false, A::adDecryptError,
       C::seHashVerificationNotCorrespond}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TEnd13 client(E::ceClient);
    TTLSHelloExtensions hello;
    if (c.NarrowOffer) {
      auto* algorithms = hello.FindOrAdd<TTLSSignatureAlgorithmsExtension>();
      algorithms->Add(S::ssECDSA_SECP256r1_SHA256);
      algorithms->Add(S::ssRSA_PSS_RSAE_SHA256);
      client.End.Options.ClientHelloExtensions = &hello;
    }
    client.Add(trace::cClientHello);
    THandshakeMessage reader(c.Message, 0);
    test::ExpectAlert(
        client.End, [&] { client.P->VerifyCertificateVerify(reader, c.Certificate); },
        c.Description, c.Code);
  }
  TEnd13 client(E::ceClient);
  client.Add(trace::cClientHello);
  THandshakeMessage reader(good, 0);
  EXPECT_NO_THROW(client.P->VerifyCertificateVerify(reader, rsa.get()));
  THandshakeMessage again(good, 0);
  test::ExpectZqCode([&] { client.P->VerifyCertificateVerify(again, nullptr); },
                     C::sePeerCertificateNotReceived);
  test::ExpectZqCode(
      [&] {
        THandshakeMessage m;
        m.Init(TZqHandshakeType::htCertificateVerify);
        server.P->WriteCertificateVerify(m, nullptr);
      },
      C::seInvalidInputArgs);
  const auto dsa = Signer("leaf-dsa");
  test::ExpectAlert(
      server.End,
      [&] {
        THandshakeMessage m;
        m.Init(TZqHandshakeType::htCertificateVerify);
        server.P->WriteCertificateVerify(m, dsa.get());
      },
      A::adUnsupportedCertificate, C::seCannotSignData);
}

// Both ends through the same full handshake, so that their resumption secrets agree.
void RunSchedule(TEnd13& End) {
  End.Add(trace::cClientHello);
  End.Add(trace::cServerHello);
  End.P->ComputeEarlySecret({});
  End.P->ComputeHandshakeSecrets(Hex(trace::cSharedSecret));
  End.Add(trace::cServerFinished);
  End.P->ComputeApplicationSecrets();
  End.Add(trace::cClientFinished);
  End.P->ComputeResumptionSecret();
}

// A ClientHello whose body is two bytes and an extension block ending in pre_shared_key.
TBytes PskHello(TTLSHelloExtensions& Extensions,
                const std::function<void(THandshakeMessage&)>& Patch) {
  return Build(TZqHandshakeType::htClientHello, [&](THandshakeMessage& m) {
    m.WriteUInt16(0x0303);
    Extensions.WriteExtensions(m, false, TZqSSLProtocol::spTls12);
    m.Finish();
    Patch(m);
  });
}

// The server's view: extensions read from the hello, then FindResumableTicket.
int32_t ServerFinds(TEnd13& Server, const TBytes& Hello, TZqSSLSessionInfo& Info) {
  THandshakeMessage reader(Hello, 0);
  reader.ReadUInt16();
  TTLSHelloExtensions received;
  received.ReadExtensions(reader, true);
  int32_t index = -2;
  Server.P->FindResumableTicket(reader, &received, Info, index);
  return index;
}

TEST(Tls13Protocol, TicketsAndBinders) {
  TEnd13 server(E::ceServer), client(E::ceClient);
  RunSchedule(server);
  RunSchedule(client);
  const TBytes resumption = server.P->GetSchedule().ResumptionMasterSecret;
  ASSERT_EQ(client.P->GetSchedule().ResumptionMasterSecret, resumption);
  // Both layers drop the handshake's secrets once it is done; tickets and KeyUpdate still work.
  for (TEnd13* e : {&server, &client}) {
    const TBytes application = e->P->GetSchedule().ClientApplicationTrafficSecret;
    e->P->ClearSecrets();
    EXPECT_TRUE(e->P->GetTranscript().empty());
    EXPECT_TRUE(e->P->GetSchedule().BinderKey.empty());
    EXPECT_EQ(e->P->GetSchedule().ResumptionMasterSecret, resumption);
    e->P->UpdateClientTrafficSecret();
    EXPECT_NE(e->P->GetSchedule().ClientApplicationTrafficSecret, application);
    EXPECT_EQ(e->P->GetSchedule().ClientApplicationTrafficSecret.size(), 32u);
  }

  TZqSSLSessionInfo& issued = server.End.Layer->GetHandshakeLayer().GetSessionInfo();
  const TBytes nst = Build(TZqHandshakeType::htNewSessionTicket,
                           [&](auto& m) { server.P->WriteNewSessionTicket(m, issued); });
  EXPECT_EQ(issued.GetMasterSecret(), resumption);
  TZqSSLSessionInfo session;
  {
    THandshakeMessage reader(nst, 0);
    client.P->ReadNewSessionTicket(reader, session);
  }
  ASSERT_EQ(session.GetTickets().GetCount(), 1);
  auto* ticket = dynamic_cast<TZqNewSessionTicketExt*>(session.GetTickets().GetItem(0));
  ASSERT_NE(ticket, nullptr);
  EXPECT_EQ(ticket->Lifetime, 600u);
  EXPECT_EQ(ticket->Nonce.size(), 8u);
  EXPECT_EQ(ticket->Ticket.size(), 192u);
  EXPECT_LE(GetLocalUnixTime() - ticket->CreationTime, 2);
  EXPECT_EQ(session.GetMasterSecret(), resumption);
  // Lifetime, age add, nonce, ticket, no extensions.
  EXPECT_EQ(nst.size(), 4u + 4 + 4 + 1 + 8 + 2 + 192 + 2);

  // A truncated ticket message leaves the session as it was.
  {
    const TBytes cut = Build(TZqHandshakeType::htNewSessionTicket, [&](auto& m) {
      m.WriteBytes(TBytes(nst.begin() + 4, nst.end() - 3));
    });
    THandshakeMessage reader(cut, 0);
    EXPECT_THROW(client.P->ReadNewSessionTicket(reader, session), EZqError);
    EXPECT_EQ(session.GetTickets().GetCount(), 1);
  }

  // One identity: the client's binder opens the ticket on the server.
  TTLSHelloExtensions offer;
  auto* psk = offer.FindOrAdd<TTLSPreSharedKeyExtension>();
  psk->AddIdentity(*ticket);
  TEnd13 resumingClient(E::ceClient);
  const TBytes hello = PskHello(offer, [&](THandshakeMessage& m) {
    resumingClient.P->WritePskBinders(m, session.GetMasterSecret(), ticket->Nonce);
  });
  {
    TEnd13 resumingServer(E::ceServer);
    TZqSSLSessionInfo info;
    EXPECT_EQ(ServerFinds(resumingServer, hello, info), 0);
    EXPECT_EQ(info.GetMasterSecret(), resumption);
    EXPECT_EQ(info.CipherAlgorithm, CA::caAES_128_GCM_SHA256);
    EXPECT_EQ(resumingServer.P->GetSchedule().BinderFinishedKey,
              resumingClient.P->GetSchedule().BinderFinishedKey);
    EXPECT_EQ(resumingServer.P->GetSchedule().ChainSecret,
              resumingClient.P->GetSchedule().ChainSecret);
  }
  {
    // A changed binder byte: no resumption, and the early secret is dropped.
    TBytes tampered = hello;
    tampered.back() ^= 1;
    TEnd13 resumingServer(E::ceServer);
    TZqSSLSessionInfo info;
    EXPECT_EQ(ServerFinds(resumingServer, tampered, info), -1);
    EXPECT_TRUE(resumingServer.P->GetSchedule().ChainSecret.empty());
  }

  // Two identities: the first does not unseal, the second's binder is good.
  TTLSHelloExtensions two;
  auto* psk2 = two.FindOrAdd<TTLSPreSharedKeyExtension>();
  TZqNewSessionTicket foreign;
  foreign.Ticket = TBytes(192, 0x42);
  foreign.CreationTime = ticket->CreationTime;
  foreign.Lifetime = 600;
  psk2->AddIdentity(foreign);
  psk2->AddIdentity(*ticket);
  const TBytes twoHello = PskHello(two, [&](THandshakeMessage& m) {
    const int32_t binders = 2 + 2 * 33;
    TBytes binder;
    resumingClient.P->ComputeBinder(binder, m.GetBytes(), 0, m.GetEndPos() - binders,
                                    session.GetMasterSecret(), ticket->Nonce);
    for (size_t i = 0; i < binder.size(); ++i)
      m.SetByteAt(binder[i], m.GetEndPos() - 32 + static_cast<int32_t>(i));
  });
  TEnd13 resumingServer(E::ceServer);
  TZqSSLSessionInfo info;
  EXPECT_EQ(ServerFinds(resumingServer, twoHello, info), 1);

  // Without a pre_shared_key extension nothing is resumed.
  int32_t index = 0;
  THandshakeMessage reader(twoHello, 0);
  resumingServer.P->FindResumableTicket(reader, nullptr, info, index);
  EXPECT_EQ(index, -1);
}

}  // namespace
}  // namespace tvx
