// Handshake dispatch: messages cut from records (spanning, several per record), the
// alignment rules of hellos, EndOfEarlyData, KeyUpdate and Finished, the size limit before
// buffering, the transcript, ChangeCipherSpec and KeyUpdate records.
#include <gtest/gtest.h>

#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using H = TZqHandshakeType;
using P = TZqSSLProtocol;
using AD = TZqAlertDescription;
using E = TZqErrorCode;

// Records what it is handed; a KeyUpdate goes through the base's ProcessKeyUpdate.
class TDispatchLayer final : public THandshakeLayer {
 public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {}
  void Renegotiate() override {}
  void ProcessMessage(THandshakeMessage& M) override {
    Seen.push_back({M.GetMessageType(), M.Remaining()});
    if (M.GetMessageType() == H::htKeyUpdate) ProcessKeyUpdate(M);
  }
  void AnswerMessage(TZqHandshakeType T) override { Answered.push_back(T); }
  std::unique_ptr<TCipherSuite> CreateCipherSuite(TCipherPart) override {
    ++SuitesMade;
    return test::FixedKeys(TZqSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls12,
                           Options->ConnectionEnd);
  }
  bool ChangeCipherSpecAllowed() const override { return CcsAllowed; }
  void UpdateTrafficSecret(bool Local) override { (Local ? LocalUpdates : RemoteUpdates)++; }
  void SetState(H Value) { FState = Value; }
  void Send(TZqHandshakeType T) { OutMessage.Init(T), OutMessage.Finish(); }
  using THandshakeLayer::SendChangeCipherSpec;

  struct TSeen {
    H Type;
    int32_t Length;
    bool operator==(const TSeen&) const = default;
  };
  std::vector<TSeen> Seen;
  std::vector<H> Answered;
  bool CcsAllowed = true;
  int SuitesMade = 0, LocalUpdates = 0, RemoteUpdates = 0;
};

const THandshakeLayerClass& DispatchClass() {
  static const THandshakeLayerClassOf<TDispatchLayer> c;
  return c;
}

struct TEnd : test::TRecordEnd {
  explicit TEnd(P Protocol = P::spTls12)
      : TRecordEnd(TZqSSLConnectionEnd::ceClient, Protocol, DispatchClass()) {}
  TDispatchLayer& D() { return static_cast<TDispatchLayer&>(Layer->GetHandshakeLayer()); }
  // Each piece becomes one unprotected record of the content type.
  void Records(std::initializer_list<TBytes> Pieces,
               TZqContentType Type = TZqContentType::ctHandshake) {
    TBytes wire;
    for (const TBytes& p : Pieces) {
      wire.insert(wire.end(),
                  {cZqContentTypeCodes[static_cast<size_t>(Type)], 3, 3,
                   static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())});
      wire.insert(wire.end(), p.begin(), p.end());
    }
    int32_t needed = 0;
    Feed(wire, needed);
  }
};

TBytes Msg(uint8_t Type, size_t Length, uint8_t Fill = 0xAB) {
  TBytes m(4 + Length, Fill);
  m[0] = Type;
  m[1] = static_cast<uint8_t>(Length >> 16);
  m[2] = static_cast<uint8_t>(Length >> 8);
  m[3] = static_cast<uint8_t>(Length);
  return m;
}

TBytes Slice(const TBytes& B, size_t From, size_t To) {
  return TBytes(B.begin() + static_cast<ptrdiff_t>(From), B.begin() + static_cast<ptrdiff_t>(To));
}

TEST(HandshakeDispatch, MessagesAcrossAndWithinRecords) {
  {
    // A Certificate over three records is reassembled and enters the transcript once.
    TEnd e;
    const TBytes cert = Msg(11, 30000);
    e.Records({Slice(cert, 0, 2), Slice(cert, 2, 16000), Slice(cert, 16000, cert.size())});
    EXPECT_EQ(e.D().Seen, (std::vector<TDispatchLayer::TSeen>{{H::htCertificate, 30000}}));
    EXPECT_EQ(e.D().GetTranscript(), cert);
    EXPECT_EQ(e.D().Answered, std::vector<H>{H::htCertificate});
  }
  {
    // TLS 1.2 ServerHello, Certificate, ServerHelloDone in one record, then a ClientHello that
    // starts a record and continues in the next.
    TEnd e;
    const TBytes flight = test::Concat({Msg(2, 70), Msg(11, 300), Msg(14, 0)});
    e.Records({flight});
    const TBytes hello = Msg(1, 500);
    e.Records({Slice(hello, 0, 100), Slice(hello, 100, hello.size())});
    EXPECT_EQ(e.D().Seen, (std::vector<TDispatchLayer::TSeen>{{H::htServerHello, 70},
                                                              {H::htCertificate, 300},
                                                              {H::htServerHelloDone, 0},
                                                              {H::htClientHello, 500}}));
    EXPECT_EQ(e.D().GetTranscript(), test::Concat({flight, hello}));
    // An unassigned type byte reaches the descendant as htNothing.
    e.Records({Msg(3, 1)});
    EXPECT_EQ(e.D().Seen.back().Type, H::htNothing);
  }
  {
    // HelloRequest and KeyUpdate stay out of the transcript.
    TEnd e(P::spTls13);
    e.Records({Msg(0, 0)});
    e.Records({Msg(24, 1, 0)});
    EXPECT_EQ(e.D().Seen.size(), 2u);
    EXPECT_TRUE(e.D().GetTranscript().empty());
  }
}

TEST(HandshakeDispatch, RefusedPlacesAndSizes) {
  struct TCase {
    const char* Name;
    P Protocol;
    std::vector<TBytes> Records;
    AD Alert;
    E Code;
  };
  const TBytes cert = Msg(11, 40);
  const TCase cases[] = {
      {"TLS 1.3 Finished with a message after it",
       P::spTls13,
       {test::Concat({Msg(20, 32), Msg(4, 10)})},
       AD::adUnexpectedMessage,
       E::seUnexpectedPacketType},
      {"TLS 1.3 ServerHello with a partial message after it",
       P::spTls13,
       {test::Concat({Msg(2, 40), TBytes{8, 0}})},
       AD::adUnexpectedMessage,
       E::seUnexpectedPacketType},
      {"ServerHello after a Certificate",
       P::spTls12,
       {test::Concat({cert, Msg(2, 40)})},
       AD::adUnexpectedMessage,
       E::seUnexpectedPacketType},
      {"Finished after the tail of a spanning message",
       P::spTls12,
       {Slice(cert, 0, 10), test::Concat({Slice(cert, 10, cert.size()), Msg(20, 12)})},
       AD::adUnexpectedMessage,
       E::seUnexpectedPacketType},
      {"2 MiB header",
       P::spTls12,
       {TBytes{1, 0x20, 0, 0}},
       AD::adDecodeError,
       E::seInvalidMessageLength},
      {"Certificate above 1 MiB",
       P::spTls12,
       {TBytes{11, 0x10, 0, 1}},
       AD::adDecodeError,
       E::seInvalidMessageLength},
      {"KeyUpdate value 2",
       P::spTls13,
       {Msg(24, 1, 2)},
       AD::adIllegalParameter,
       E::seInvalidMessage},
      {"KeyUpdate of two bytes",
       P::spTls13,
       {Msg(24, 2, 0)},
       AD::adDecodeError,
       E::seInvalidMessage},
      {"empty handshake record", P::spTls12, {TBytes{}}, AD::adDecodeError, E::seInvalidMessage},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TEnd e(t.Protocol);
    test::ExpectAlert(
        e,
        [&] {
          for (const TBytes& r : t.Records) e.Records({r});
        },
        t.Alert, t.Code);
  }
  // 1 MiB of Certificate is waited for.
  TEnd e;
  e.Records({TBytes{11, 0x10, 0, 0}});
  EXPECT_TRUE(e.D().Seen.empty());
}

TEST(HandshakeDispatch, ChangeCipherSpecRecords) {
  {
    // TLS 1.3: ignored after a ServerHello, refused after EncryptedExtensions.
    TEnd e(P::spTls13);
    e.D().SetState(H::htServerHello);
    e.Records({TBytes{1}}, TZqContentType::ctChangeCipherSpec);
    EXPECT_FALSE(e.Layer->HasReadCipher());
    e.D().SetState(H::htEncryptedExtensions);
    test::ExpectAlert(
        e, [&] { e.Records({TBytes{1}}, TZqContentType::ctChangeCipherSpec); },
        AD::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
  {
    TEnd e;
    test::ExpectAlert(
        e,
        [&] {
          e.Records({TBytes{1, 1}}, TZqContentType::ctChangeCipherSpec);
        },
        AD::adDecodeError, E::seInvalidMessage);
    TEnd early;  // an alert ends the connection: a new one for each case
    early.D().CcsAllowed = false;
    test::ExpectAlert(
        early, [&] { early.Records({TBytes{1}}, TZqContentType::ctChangeCipherSpec); },
        AD::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
  {
    // Below TLS 1.3 it installs the pending read keys, and the state says so.
    TEnd e;
    e.Records({TBytes{1}}, TZqContentType::ctChangeCipherSpec);
    EXPECT_TRUE(e.Layer->HasReadCipher());
    EXPECT_EQ(e.D().GetState(), H::htChangeCipherSpec);
    // Sending: one record per handshake, then the write keys of the same pending suite.
    e.D().SendChangeCipherSpec();
    e.D().SendChangeCipherSpec();
    EXPECT_EQ(e.Drain(), test::Hex("14 03 03 00 01 01"));
    EXPECT_TRUE(e.Layer->HasWriteCipher());
    EXPECT_EQ(e.D().SuitesMade, 1);
  }
}

TEST(HandshakeDispatch, KeyUpdateMovesThePeerKeys) {
  TEnd e(P::spTls13);
  e.D().StartKeyRefresh();  // nothing while handshaking
  EXPECT_FALSE(e.D().IsKeyRefreshPending());
  e.Layer->SetHandshaking(false);
  e.Records({Msg(24, 1, 1)});
  EXPECT_TRUE(e.D().IsKeyUpdateRequested());
  EXPECT_EQ(e.D().RemoteUpdates, 1);
  EXPECT_TRUE(e.Layer->HasReadCipher());
  // Our own refresh sends KeyUpdate(update_requested) and then installs new write keys.
  e.D().StartKeyRefresh();
  EXPECT_TRUE(e.D().IsKeyRefreshPending());
  EXPECT_EQ(e.Drain(), test::Hex("16 03 03 00 05 18 00 00 01 01"));
  EXPECT_EQ(e.D().LocalUpdates, 1);
  EXPECT_TRUE(e.Layer->HasWriteCipher());
  e.D().StartKeyRefresh();  // one at a time
  EXPECT_EQ(e.D().LocalUpdates, 1);
}

}  // namespace
}  // namespace tvx
