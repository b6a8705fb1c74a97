// The handshake layer's session side: what its construction takes from the options, the
// first protocol object, when a ChangeCipherSpec may come, and the Certificate and Finished
// messages it sends through the protocol object.
#include <gtest/gtest.h>

#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using H = TZqHandshakeType;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using End = TZqSSLConnectionEnd;

// The base's own rules and messages, nothing scripted.
class TSessionLayer final : public THandshakeLayer {
 public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {}
  void Renegotiate() override {}
  void ProcessMessage(THandshakeMessage&) override {}
  void AnswerMessage(TZqHandshakeType) override {}
  void SetState(H Value) { FState = Value; }
};

const THandshakeLayerClass& SessionClass() {
  static const THandshakeLayerClassOf<TSessionLayer> c;
  return c;
}

struct TEnd : test::TRecordEnd {
  explicit TEnd(End Side, P Protocol = P::spTls12) : TRecordEnd(Side, Protocol, SessionClass()) {}
  TSessionLayer& L() { return static_cast<TSessionLayer&>(Layer->GetHandshakeLayer()); }
  // A fresh handshake layer that reads the options as they are now.
  void Rebuild() { Layer->Reset(); }
};

TEST(LayersSession, ConstructionReadsTheOptions) {
  TEnd e(End::ceServer);
  TZqSSLSessionInfo resume;
  resume.CipherAlgorithm = CA::caECDHE_RSA_AES_128_GCM_SHA256;
  resume.SessionId = TBytes(32, 7);
  e.Options.ResumeSessionInfo = &resume;
  e.Options.SessionTicketLifetime = 700000;
  e.Options.Protocols = {P::spSsl3, P::spTls11, P::spTls12};
  e.Rebuild();
  // A session that is not resumable is not taken over.
  EXPECT_TRUE(e.L().GetSessionInfo().SessionId.empty());
  EXPECT_EQ(e.L().GetSessionInfo().CipherAlgorithm, CA::caNone);
  EXPECT_EQ(e.Options.SessionTicketLifetime, 604800);
  // The lowest enabled version with a class (SSL 3.0 has none here).
  EXPECT_EQ(e.L().GetProtocol(), P::spTls11);
  ASSERT_NE(e.L().GetProtocolService(), nullptr);
  EXPECT_EQ(e.L().GetProtocolService()->GetProtocol(), P::spTls11);

  resume.SetResumable(true);
  e.Rebuild();
  EXPECT_EQ(e.L().GetSessionInfo().SessionId, TBytes(32, 7));
  EXPECT_EQ(e.L().GetSessionInfo().CipherAlgorithm, CA::caECDHE_RSA_AES_128_GCM_SHA256);
  e.Options.ResumeSessionInfo = nullptr;
}

TEST(LayersSession, ChangeCipherSpecFollowsTheFlight) {
  const struct {
    End Side;
    bool Abbreviated, PeerCertificate;
    H Allowed;
  } cases[] = {
      {End::ceServer, true, false, H::htClientHello},
      {End::ceServer, false, true, H::htCertificateVerify},
      {End::ceServer, false, false, H::htClientKeyExchange},
      {End::ceClient, true, false, H::htServerHello},
      {End::ceClient, false, false, H::htServerHelloDone},
  };
  const H states[] = {
      H::htClientHello,       H::htServerHello,       H::htNewSessionTicket, H::htServerHelloDone,
      H::htClientKeyExchange, H::htCertificateVerify, H::htFinished,         H::htNothing};
  for (const auto& c : cases) {
    TEnd e(c.Side);
    e.L().SetAbbreviated(c.Abbreviated);
    if (c.PeerCertificate) e.L().SetPeerCertificate(std::make_unique<TZqCertificate>());
    for (H s : states) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(c.Side) << c.Abbreviated
                                        << c.PeerCertificate << " state " << static_cast<int>(s));
      e.L().SetState(s);
      const bool ticket = c.Side == End::ceClient && s == H::htNewSessionTicket;
      EXPECT_EQ(e.L().ChangeCipherSpecAllowed(), s == c.Allowed || ticket);
    }
  }
}

TEST(LayersSession, CertificateAndFinishedGoThroughTheProtocolObject) {
  for (End side : {End::ceClient, End::ceServer}) {
    SCOPED_TRACE(static_cast<int>(side));
    TEnd e(side);
    TTLSHelloExtensions hello;
    auto* reneg = hello.FindOrAdd<TTLSRenegotiationIndicationExtension>();
    (side == End::ceClient ? e.Options.ClientHelloExtensions : e.Options.ServerHelloExtensions) =
        &hello;
    e.L().GetSessionInfo().CipherAlgorithm = CA::caECDHE_RSA_AES_128_GCM_SHA256;
    e.L().GetProtocolService()->SetMasterSecret(TBytes(48, 1));

    e.L().SendCertificate({});
    EXPECT_EQ(e.L().GetTranscript(), test::Hex("0B000003 000000"));
    EXPECT_FALSE(e.L().GetFinishedSent());
    e.L().SendFinished();
    const TBytes transcript = e.L().GetTranscript();
    ASSERT_EQ(transcript.size(), 7u + 16u);
    const TBytes verify(transcript.begin() + 11, transcript.end());
    EXPECT_EQ(side == End::ceClient ? reneg->ClientVerifyData : reneg->ServerVerifyData, verify);
    EXPECT_TRUE(e.L().GetFinishedSent());
    // Both went out as handshake records, in order.
    const TBytes sent = e.Drain();
    EXPECT_EQ(test::RecordLengths(sent), (std::vector<int>{7, 16}));
    e.Options.ClientHelloExtensions = e.Options.ServerHelloExtensions = nullptr;
  }
}

}  // namespace
}  // namespace tvx
