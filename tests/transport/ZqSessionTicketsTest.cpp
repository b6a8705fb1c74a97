// Session tickets sealed by this library: size, integrity of every byte, what comes back,
// key rotation and the lifetime bound, with an injected clock.
#include <gtest/gtest.h>

#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {
namespace {

int64_t gNow = 1700000000;
int64_t FakeClock() { return gNow; }

class SessionTickets : public ::testing::Test {
 protected:
  void SetUp() override {
    TSessionTickets::Clock = FakeClock;
    TSessionTickets::ClearTicketKeys();
    gNow = 1700000000;
    Info.CipherAlgorithm = TZqSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256;
    Info.SessionId = test::Hex("0102030405");
    Info.SetMasterSecret(TBytes(48, 0x6D));
  }
  void TearDown() override {
    TSessionTickets::ClearTicketKeys();
    TSessionTickets::Clock = Saved;
  }
  // The ticket as a client hands it back: only its bytes.
  bool Unseal(const TBytes& Bytes, TZqSSLSessionInfo& Out) {
    TZqNewSessionTicket t;
    t.Ticket = Bytes;
    return TSessionTickets::UnsealTicket(Options, t, Out);
  }
  TBytes Seal() {
    return TSessionTickets::SealTicket(Options, Info, TZqSSLProtocol::spTls12)->Ticket;
  }

  int64_t (*Saved)() = TSessionTickets::Clock;
  TZqSecurityOptions Options;
  TZqSSLSessionInfo Info;
};

TEST_F(SessionTickets, SealedTicketRoundTripsAndEveryByteCounts) {
  const TBytes sealed = Seal();
  ASSERT_EQ(sealed.size(), 192u);
  TZqSSLSessionInfo out;
  ASSERT_TRUE(Unseal(sealed, out));
  EXPECT_EQ(out.Protocol, TZqSSLProtocol::spTls12);
  EXPECT_EQ(out.CipherAlgorithm, Info.CipherAlgorithm);
  EXPECT_EQ(out.SessionId, Info.SessionId);
  EXPECT_EQ(out.GetMasterSecret(), Info.GetMasterSecret());
  EXPECT_EQ(out.TicketNonce, test::Hex("0000000000000000"));
  EXPECT_EQ(Info.TicketNonceCounter, 1u);
  // The master secret is not readable in the sealed bytes.
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), Info.GetMasterSecret().begin(),
                        Info.GetMasterSecret().begin() + 8),
            sealed.end());
  for (size_t i = 0; i < sealed.size(); ++i) {
    TBytes bad = sealed;
    bad[i] ^= 0x01;
    TZqSSLSessionInfo o;
    EXPECT_FALSE(Unseal(bad, o)) << "byte " << i;
  }
  TZqSSLSessionInfo o;
  EXPECT_FALSE(Unseal(TBytes(sealed.begin(), sealed.end() - 1), o));
}

TEST_F(SessionTickets, KeysRotateOnceAndTheLifetimeBounds) {
  Options.SessionTicketLifetime = 604800;
  const TBytes old = Seal();
  gNow += TSessionTickets::cKeyLifetime + 1;
  Seal();  // first rotation: the old ticket's key is the previous one
  TZqSSLSessionInfo o;
  EXPECT_TRUE(Unseal(old, o));
  gNow += TSessionTickets::cKeyLifetime + 1;
  Seal();  // second rotation: its key is gone
  EXPECT_FALSE(Unseal(old, o));

  Options.SessionTicketLifetime = 600;
  const TBytes fresh = Seal();
  gNow += 600;
  EXPECT_TRUE(Unseal(fresh, o));
  gNow += 1;
  EXPECT_FALSE(Unseal(fresh, o));
}

TEST_F(SessionTickets, HandlersReplaceTheBuiltInKeys) {
  int asked = 0;
  Options.OnGetTicketNameAndPassword = [&](void*, TBytes& Name, TBytes& Key) {
    ++asked;
    Name.assign(16, 0xAA);
    Key.assign(16, 0xBB);
  };
  Options.OnGetPasswordByTicketName = [&](void*, const TBytes& Ticket, TBytes& Key) {
    if (Ticket.size() >= 16 && Ticket[0] == 0xAA) Key.assign(16, 0xBB);
  };
  const TBytes sealed = Seal();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(TBytes(sealed.begin(), sealed.begin() + 16), TBytes(16, 0xAA));
  TZqSSLSessionInfo o;
  EXPECT_TRUE(Unseal(sealed, o));
  Options.OnGetTicketNameAndPassword = [](void*, TBytes& Name, TBytes& Key) {
    Name.assign(15, 0);
    Key.assign(16, 0);
  };
  test::ExpectZqCode([&] { Seal(); }, TZqErrorCode::seInternalError);
}

}  // namespace
}  // namespace tvx
