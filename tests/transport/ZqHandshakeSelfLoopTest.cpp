// Our client against our server in memory, SSL 3.0 to TLS 1.3: versions, suites and key
// kinds with data both ways, resumption, HelloRetryRequest, client certificates,
// renegotiation and KeyUpdate, refusals, a faulty RSA pre-master secret and a ClientHello
// split over two records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/transport/ZqSelfLoopTestTools.h"
#include "transport/tls/ZqSSLExtensions.h"

namespace tvx::test {
namespace {

using A = TZqAlertDescription;
using E = TZqErrorCode;
using G = TZqKExNamedGroupType;

TBytes Pattern(size_t Count, uint8_t Seed) {
  TBytes out(Count);
  for (size_t i = 0; i < Count; ++i) out[i] = static_cast<uint8_t>(i * 31 + Seed);
  return out;
}

std::string Describe(const TLoopFailure& F) {
  if (!F.Failed) return "ok";
  return (F.Alert ? "alert " + std::to_string(static_cast<int>(F.Description)) + " " : "") +
         std::to_string(static_cast<int>(F.Code)) + " " + F.Message;
}

// One client and one server connection. The loop is made at the handshake, so both sides'
// options may still change after construction.
struct TPair {
  TPair(TZqSSLProtocols ClientProtocols, std::vector<CA> ClientSuites,
        const TServerSetup& Setup = {})
      : ClientSetup(ClientProtocols, std::move(ClientSuites)), Server(Setup) {}

  bool Handshake(const THandshakeLayerClass& ClientClass = ClientHandshakeLayerClass()) {
    Loop = std::make_unique<TSelfLoop>(ClientSetup.Options, Server.Options, ClientClass);
    const bool done = Loop->Handshake();
    if (!done)
      Trace =
          "client " + Describe(Loop->ClientFailure) + "; server " + Describe(Loop->ServerFailure);
    return done;
  }
  // Data both ways; true when each side read what the other sent.
  bool Exchange(size_t Count) {
    const TBytes up = Pattern(Count, 1), down = Pattern(Count, 7);
    return Loop->Transfer(true, up) == up && Loop->Transfer(false, down) == down;
  }
  // The client presents the test PKI's client certificate.
  void WithClientCertificate(const std::string& Name) {
    ClientCertificate = Pki(Name);
    ClientCertificate->SetPrivateKey(PkiKey(Name));
    ClientSetup.Options.OnCertificateRequest = [this](const TZqDistinguishedNameList*,
                                                      std::vector<TZqCertificate*>& List) {
      List = {ClientCertificate.get(), Server.Inter.get()};
    };
  }
  // The session the client keeps for its next connection.
  void SaveSession(TZqSSLSessionInfo& Saved) {
    Loop->ClientLayer().GetSessionInfo().AssignTo(Saved);
    Saved.RemoteCertificate = nullptr;
    Saved.SetResumable(true);
  }

  TClientSetup ClientSetup;
  TServerConfig Server;
  std::shared_ptr<TZqCertificate> ClientCertificate;
  std::unique_ptr<TSelfLoop> Loop;
  std::string Trace;
};

TServerSetup WithLeaf(const char* Leaf,
                      TZqSSLProtocols Protocols = {P::spTls1, P::spTls11, P::spTls12, P::spTls13}) {
  TServerSetup s;
  s.Leaf = Leaf;
  s.Protocols = Protocols;
  return s;
}

// Counts the ClientHellos the server accepted.
void CountHellos(TServerSetup& Setup, int& Count) {
  Setup.Adjust = [&Count](TZqSecurityOptions& O) {
    O.OnAfterClientHelloMessage = [&Count](void*, bool&) { ++Count; };
  };
}

const TZqSSLProtocols cSsl3{P::spSsl3};
const TZqSSLProtocols cTls1{P::spTls1};
const TZqSSLProtocols cTls11{P::spTls11};
const TZqSSLProtocols cTls12{P::spTls12};
const TZqSSLProtocols cTls13{P::spTls12, P::spTls13};
const TZqSSLProtocols cUpTo12{P::spSsl3, P::spTls1, P::spTls11, P::spTls12};

TEST(ZqHandshakeSelfLoop, VersionsSuitesAndKeys) {
  struct TRow {
    TZqSSLProtocols Client, Server;
    CA Suite;
    const char* Leaf;
    P Protocol;
    size_t Data;
  };
  const TZqSSLProtocols all{P::spTls1, P::spTls11, P::spTls12, P::spTls13};
  constexpr size_t cMB = 1 << 20;
  const std::vector<TRow> rows = {
      {cSsl3, cSsl3, CA::caRSA_AES_128_CBC_SHA, "leaf-rsa", P::spSsl3, cMB},
      {cSsl3, cSsl3, CA::caRSA_3DES_168_CBC_SHA, "leaf-rsa", P::spSsl3, cMB},
      {cSsl3, cSsl3, CA::caRSA_RC4_128_MD5, "leaf-rsa", P::spSsl3, cMB},
      {cSsl3, cSsl3, CA::caDHE_RSA_AES_256_CBC_SHA, "leaf-rsa", P::spSsl3, 1000},
      // A client that also offers TLS 1.0-1.2 to an SSL 3.0 server, and the other way round.
      {cUpTo12, cSsl3, CA::caRSA_AES_128_CBC_SHA, "leaf-rsa", P::spSsl3, 1000},
      {cSsl3, cUpTo12, CA::caRSA_AES_128_CBC_SHA, "leaf-rsa", P::spSsl3, 1000},
      {cTls1, all, CA::caECDHE_RSA_AES_128_CBC_SHA, "leaf-rsa", P::spTls1, 70000},
      {cTls1, all, CA::caECDHE_ECDSA_AES_256_CBC_SHA, "leaf-p256", P::spTls1, 1000},
      {cTls1, all, CA::caDHE_RSA_AES_128_CBC_SHA, "leaf-rsa", P::spTls1, 1000},
      {cTls11, all, CA::caRSA_AES_256_CBC_SHA, "leaf-rsa", P::spTls11, 70000},
      {cTls11, all, CA::caECDHE_ECDSA_AES_128_CBC_SHA, "leaf-p384", P::spTls11, 1000},
      {cTls12, all, CA::caECDHE_RSA_AES_128_GCM_SHA256, "leaf-rsa", P::spTls12, 70000},
      {cTls12, all, CA::caECDHE_ECDSA_AES_256_GCM_SHA384, "leaf-p256", P::spTls12, 1000},
      {cTls12, all, CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, "leaf-pss", P::spTls12, 1000},
      {cTls12, all, CA::caDHE_RSA_AES_128_GCM_SHA256, "leaf-rsa", P::spTls12, 1000},
      {cTls12, all, CA::caRSA_AES_256_CBC_SHA256, "leaf-rsa", P::spTls12, 1000},
      {cTls12, cUpTo12, CA::caECDHE_RSA_AES_256_CBC_SHA384, "leaf-rsa", P::spTls12, 1000},
      {cTls13, all, CA::caAES_128_GCM_SHA256, "leaf-rsa", P::spTls13, 70000},
      {cTls13, all, CA::caAES_256_GCM_SHA384, "leaf-p384", P::spTls13, 1000},
      {cTls13, all, CA::caCHACHA20_POLY1305_SHA256, "leaf-ed25519", P::spTls13, 1000},
      {cTls13, all, CA::caAES_128_GCM_SHA256, "leaf-p256", P::spTls13, 1000},
      {cTls13, all, CA::caAES_256_GCM_SHA384, "leaf-pss", P::spTls13, 1000},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::string(TCipherSuites::CipherAlgorithmToName(r.Suite)) + " " + r.Leaf);
    TPair pair(r.Client, {r.Suite}, WithLeaf(r.Leaf, r.Server));
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    EXPECT_EQ(pair.Loop->ClientLayer().GetProtocol(), r.Protocol);
    EXPECT_EQ(pair.Loop->ServerLayer().GetProtocol(), r.Protocol);
    EXPECT_EQ(pair.Loop->ServerLayer().GetSessionInfo().CipherAlgorithm, r.Suite);
    EXPECT_EQ(pair.Loop->ClientLayer().GetSessionInfo().CipherAlgorithm, r.Suite);
    ASSERT_NE(pair.Loop->ClientLayer().GetPeerCertificate(), nullptr);
    EXPECT_TRUE(pair.Exchange(r.Data));
  }
}

TEST(ZqHandshakeSelfLoop, SuiteAndGroupChoices) {
  struct TRow {
    const char* Name;
    TZqSSLProtocols Client, Server;
    std::vector<CA> Suites;
    std::vector<G> Groups;  // preset in the client's hello, empty: its own list
    CA Chosen;
  };
  const std::vector<TRow> rows = {
      {"client order",
       cTls13,
       cTls13,
       {CA::caAES_128_GCM_SHA256, CA::caAES_256_GCM_SHA384},
       {},
       CA::caAES_128_GCM_SHA256},
      {"no SHA-256 MAC under SSL 3.0",
       cUpTo12,
       cSsl3,
       {CA::caRSA_AES_128_CBC_SHA256, CA::caRSA_AES_128_CBC_SHA},
       {},
       CA::caRSA_AES_128_CBC_SHA},
      {"DHE on the client's first finite-field group",
       cTls12,
       cTls13,
       {CA::caDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256},
       {G::kex_ffDHE3072, G::kex_x25519},
       CA::caDHE_RSA_AES_128_GCM_SHA256},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TPair pair(r.Client, r.Suites, WithLeaf("leaf-rsa", r.Server));
    if (!r.Groups.empty()) {
      auto* groups = pair.ClientSetup.Hello.FindOrAdd<TTLSSupportedGroupsExtension>();
      for (G g : r.Groups) groups->AddGroup(g);
    }
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    EXPECT_EQ(pair.Loop->ServerLayer().GetSessionInfo().CipherAlgorithm, r.Chosen);
    EXPECT_TRUE(pair.Exchange(100));
  }
}

// The ServerKeyExchange carries the 3072-bit prime of the client's first finite-field group.
TEST(ZqHandshakeSelfLoop, DheGroupOnTheWire) {
  TPair pair(cTls12, {CA::caDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256});
  auto* groups = pair.ClientSetup.Hello.FindOrAdd<TTLSSupportedGroupsExtension>();
  groups->AddGroup(G::kex_ffDHE3072);
  groups->AddGroup(G::kex_x25519);
  TBytes sent;
  pair.Loop = std::make_unique<TSelfLoop>(pair.ClientSetup.Options, pair.Server.Options);
  pair.Loop->Relay = [&sent](bool ToServer, TWire& Wire) {
    if (ToServer) return;
    const TBytes b = Wire.Take();
    sent.insert(sent.end(), b.begin(), b.end());
    Wire.Put(b.data(), static_cast<int32_t>(b.size()));
  };
  ASSERT_TRUE(pair.Loop->Handshake());
  EXPECT_EQ(pair.Loop->ServerLayer().GetSessionInfo().CipherAlgorithm,
            CA::caDHE_RSA_AES_128_GCM_SHA256);
  const TBytes prime = {0x01, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAD, 0xF8};
  EXPECT_NE(std::search(sent.begin(), sent.end(), prime.begin(), prime.end()), sent.end());
}

TEST(ZqHandshakeSelfLoop, Refusals) {
  struct TRow {
    const char* Name;
    TZqSSLProtocols Client, Server;
    std::vector<CA> Suites;
    std::function<void(TPair&)> Setup;
    bool Alert;
    A Description;
    E Code;
  };
  const std::vector<TRow> rows = {
      // Anonymous suites are never chosen: no ServerKeyExchange is written for them.
      {"anonymous suite only",
       cTls12,
       cTls13,
       {CA::caAnon_AES_128_CBC_SHA},
       {},
       true,
       A::adHandshakeFailure,
       E::seVerifyEncAlgFailed},
      {"SHA-256 MAC under SSL 3.0",
       cUpTo12,
       cSsl3,
       {CA::caRSA_AES_128_CBC_SHA256},
       {},
       true,
       A::adHandshakeFailure,
       E::seVerifyEncAlgFailed},
      {"extended master secret required",
       cTls12,
       cTls13,
       {CA::caECDHE_RSA_AES_128_GCM_SHA256},
       [](TPair& p) {
         p.ClientSetup.Hello.Remove<TTLSExtendedMasterSecretExtension>();
         p.Server.Options.ExtendedMasterSecretMode = TZqExtendedMasterSecretMode::emsmRequire;
       },
       true,
       A::adHandshakeFailure,
       E::seExtendedMasterSecretModeRequired},
      {"no common version",
       cSsl3,
       cTls13,
       {CA::caRSA_AES_128_CBC_SHA},
       {},
       false,
       A::adCloseNotify,
       E::seNotAgreeOnProtocol},
      // A certificate for servers only is no client's.
      {"serverAuth-only client certificate",
       cTls13,
       cTls13,
       {CA::caAES_128_GCM_SHA256},
       [](TPair& p) {
         p.Server.Options.RequestClientCertificate = true;
         p.WithClientCertificate("leaf-rsa");
       },
       true,
       A::adBadCertificate,
       E::seCertKeyUsageNotValid},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TServerSetup setup;
    setup.Protocols = r.Server;
    TPair pair(r.Client, r.Suites, setup);
    if (r.Setup) r.Setup(pair);
    EXPECT_FALSE(pair.Handshake());
    const TLoopFailure& f = pair.Loop->ServerFailure;
    ASSERT_TRUE(f.Failed);
    EXPECT_EQ(f.Alert, r.Alert);
    if (r.Alert) {
      EXPECT_EQ(f.Description, r.Description);
      EXPECT_EQ(pair.Loop->ClientFailure.Code, E::seFailureAlert) << pair.Trace;
    }
    EXPECT_EQ(f.Code, r.Code) << f.Message;
  }
  // A client enabling SSL 3.0 alone has no SHA-256 suite to offer.
  TPair pair(cSsl3, {CA::caRSA_AES_128_CBC_SHA256});
  try {
    pair.Handshake();
    ADD_FAILURE() << "a hello went out";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, E::seInvalidCipherAlgorithm);
  }
}

// A saved session of a version the client no longer enables is not resumed: the client makes
// a full handshake under its own versions, never the saved one.
TEST(ZqHandshakeSelfLoop, SavedSessionOfDisabledVersion) {
  struct TRow {
    const char* Name;
    TZqSSLProtocols Saved;
    CA SavedSuite;
  };
  const std::vector<TRow> rows = {
      {"SSL 3.0", cSsl3, CA::caRSA_AES_128_CBC_SHA},
      {"TLS 1.3", cTls13, CA::caAES_128_GCM_SHA256},
  };
  const TZqSSLProtocols now{P::spTls1, P::spTls11, P::spTls12};
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TServerSetup setup = WithLeaf("leaf-rsa", {P::spSsl3, P::spTls1, P::spTls12, P::spTls13});
    setup.TicketCount = 1;
    TPair first(r.Saved, {r.SavedSuite}, setup);
    ASSERT_TRUE(first.Handshake()) << first.Trace;
    ASSERT_TRUE(first.Exchange(10));
    TZqSSLSessionInfo saved;
    first.SaveSession(saved);

    TPair second(now, {r.SavedSuite, CA::caECDHE_RSA_AES_128_GCM_SHA256}, setup);
    second.ClientSetup.Options.ResumeSessionInfo = &saved;
    ASSERT_TRUE(second.Handshake()) << second.Trace;
    EXPECT_EQ(second.Loop->ClientLayer().GetProtocol(), P::spTls12);
    EXPECT_EQ(second.Loop->ServerLayer().GetProtocol(), P::spTls12);
    EXPECT_FALSE(second.Loop->ClientLayer().GetAbbreviated());
    EXPECT_TRUE(second.Exchange(100));
  }
}

// A client whose RSA pre-master secret is one byte short.
class TShortPreMasterClient final : public TClientHandshakeLayer {
 public:
  using TClientHandshakeLayer::TClientHandshakeLayer;

 protected:
  void MakeRsaPreMasterSecret(TBytes& PreMaster) override {
    TClientHandshakeLayer::MakeRsaPreMasterSecret(PreMaster);
    PreMaster.pop_back();
  }
};

// The server takes its substitute secret without a word; the mismatch shows only once the
// client's Finished arrives under keys the server does not share.
TEST(ZqHandshakeSelfLoop, ShortRsaPreMasterSecretFailsAtFinished) {
  static const THandshakeLayerClassOf<TShortPreMasterClient> shortClient;
  struct TRow {
    TZqSSLProtocols Protocols;
    CA Suite;
  };
  for (const TRow& r :
       {TRow{cSsl3, CA::caRSA_AES_128_CBC_SHA}, TRow{cTls12, CA::caRSA_AES_128_GCM_SHA256}}) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(r.Suite));
    TPair pair(r.Protocols, {r.Suite}, WithLeaf("leaf-rsa", {P::spSsl3, P::spTls12}));
    EXPECT_FALSE(pair.Handshake(shortClient));
    const TLoopFailure& f = pair.Loop->ServerFailure;
    ASSERT_TRUE(f.Failed);
    EXPECT_TRUE(f.Alert);
    EXPECT_TRUE(f.Description == A::adBadRecordMac || f.Description == A::adDecryptError)
        << pair.Trace;
    // The key exchange and ChangeCipherSpec went through.
    EXPECT_EQ(pair.Loop->ServerLayer().GetState(), TZqHandshakeType::htChangeCipherSpec);
  }
}

TEST(ZqHandshakeSelfLoop, ResumptionByTicket) {
  struct TRow {
    const char* Name;
    TZqSSLProtocols Client;
    CA Suite;
    bool ExtendedMasterSecret;
    bool Resumed;
  };
  const std::vector<TRow> rows = {
      {"TLS 1.3", cTls13, CA::caAES_128_GCM_SHA256, true, true},
      {"TLS 1.2", cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, true, true},
      // A session without extended master secret is never resumed below TLS 1.3.
      {"TLS 1.2 without EMS", cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, false, false},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TServerSetup setup;
    setup.TicketCount = 1;
    TPair first(r.Client, {r.Suite}, setup);
    if (!r.ExtendedMasterSecret)
      first.ClientSetup.Hello.Remove<TTLSExtendedMasterSecretExtension>();
    ASSERT_TRUE(first.Handshake()) << first.Trace;
    ASSERT_TRUE(first.Exchange(10));  // TLS 1.3 tickets come after the handshake
    TZqSSLSessionInfo saved;
    first.SaveSession(saved);
    ASSERT_EQ(saved.GetTickets().GetCount(), 1);

    TPair second(r.Client, {r.Suite}, setup);
    if (!r.ExtendedMasterSecret)
      second.ClientSetup.Hello.Remove<TTLSExtendedMasterSecretExtension>();
    // Below TLS 1.3 the client's component puts the ticket into its hello.
    if (r.Client != cTls13)
      second.ClientSetup.Hello.FindOrAdd<TTLSSessionTicketExtension>()->Ticket =
          saved.GetTickets().GetItem(0)->Ticket;
    second.ClientSetup.Options.ResumeSessionInfo = &saved;
    ASSERT_TRUE(second.Handshake()) << second.Trace;
    EXPECT_EQ(second.Loop->ServerLayer().GetAbbreviated(), r.Resumed);
    EXPECT_EQ(second.Loop->ClientLayer().GetAbbreviated(), r.Resumed);
    EXPECT_EQ(second.Loop->ClientLayer().GetPeerCertificate() == nullptr, r.Resumed);
    EXPECT_TRUE(second.Exchange(100));
  }
}

TEST(ZqHandshakeSelfLoop, TicketCounts) {
  struct TRow {
    TZqSSLProtocols Client;
    CA Suite;
    int32_t Count;
    int32_t Expected;
  };
  const std::vector<TRow> rows = {
      {cTls13, CA::caAES_128_GCM_SHA256, 0, 0},
      {cTls13, CA::caAES_128_GCM_SHA256, 2, 2},
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 0, 0},
      // SSL 3.0 gets no tickets and is promised none.
      {cSsl3, CA::caRSA_AES_128_CBC_SHA, 2, 0},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.Count) + " " + TCipherSuites::CipherAlgorithmToName(r.Suite));
    TServerSetup setup = WithLeaf("leaf-rsa", {P::spSsl3, P::spTls12, P::spTls13});
    setup.TicketCount = r.Count;
    TPair pair(r.Client, {r.Suite}, setup);
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    ASSERT_TRUE(pair.Exchange(10));
    EXPECT_EQ(pair.Loop->ClientLayer().GetSessionInfo().GetTickets().GetCount(), r.Expected);
    if (r.Client != cTls13) {
      EXPECT_EQ(pair.Server.Answer.Find<TTLSSessionTicketExtension>() != nullptr, r.Expected > 0);
    }
  }
}

TEST(ZqHandshakeSelfLoop, HelloRetryRequest) {
  struct TRow {
    const char* Name;
    uint64_t Groups;
    G Chosen;
  };
  const std::vector<TRow> rows = {
      // The client's first share is x25519; the server takes the next curve it lists.
      {"curve", TZqKExNamedGroupTypes{G::kex_secp384r1, G::kex_secp256r1}.Bits(), G::kex_secp384r1},
      {"finite field", TZqKExNamedGroupTypes{G::kex_ffDHE2048}.Bits(), G::kex_ffDHE2048},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    int hellos = 0;
    TServerSetup setup;
    setup.NamedGroups = r.Groups;
    CountHellos(setup, hellos);
    TPair pair(cTls13, {CA::caAES_128_GCM_SHA256}, setup);
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    EXPECT_EQ(hellos, 2);
    const auto* share = pair.Server.Answer.Find<TTLSKeyShareExtension>();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->GetGroup(0), r.Chosen);
    EXPECT_TRUE(pair.Exchange(1000));
  }
}

TEST(ZqHandshakeSelfLoop, ClientCertificates) {
  struct TRow {
    TZqSSLProtocols Client;
    CA Suite;
  };
  const std::vector<TRow> rows = {
      {cSsl3, CA::caRSA_AES_128_CBC_SHA},
      {cTls1, CA::caECDHE_RSA_AES_128_CBC_SHA},
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {cTls13, CA::caAES_128_GCM_SHA256},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(r.Suite));
    TServerSetup setup = WithLeaf("leaf-rsa", {P::spSsl3, P::spTls1, P::spTls12, P::spTls13});
    setup.RequestClientCertificate = true;
    TPair pair(r.Client, {r.Suite}, setup);
    pair.WithClientCertificate("client-rsa");
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    const TZqCertificate* peer = pair.Loop->ServerLayer().GetPeerCertificate();
    ASSERT_NE(peer, nullptr);
    EXPECT_NE(peer->GetSubject().find("Test Client"), std::string::npos) << peer->GetSubject();
    EXPECT_TRUE(pair.Exchange(1000));
  }
}

TEST(ZqHandshakeSelfLoop, Renegotiation) {
  struct TRow {
    const char* Name;
    TZqSSLProtocols Client;
    CA Suite;
    bool ByServer;  // HelloRequest, else the client's own hello
  };
  const std::vector<TRow> rows = {
      {"SSL 3.0 client", cSsl3, CA::caRSA_AES_128_CBC_SHA, false},
      {"TLS 1.0 client", cTls1, CA::caECDHE_RSA_AES_128_CBC_SHA, false},
      {"TLS 1.2 client", cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, false},
      {"TLS 1.2 HelloRequest", cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, true},
      {"SSL 3.0 HelloRequest", cSsl3, CA::caRSA_3DES_168_CBC_SHA, true},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    int hellos = 0;
    TServerSetup setup = WithLeaf("leaf-rsa", {P::spSsl3, P::spTls1, P::spTls12});
    setup.AllowClientRenegotiation = true;
    CountHellos(setup, hellos);
    TPair pair(r.Client, {r.Suite}, setup);
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    ASSERT_TRUE(pair.Exchange(1000));
    (r.ByServer ? pair.Loop->Server : pair.Loop->Client)->Renegotiate();
    pair.Loop->Run();
    EXPECT_TRUE(pair.Loop->Done())
        << Describe(pair.Loop->ClientFailure) << " / " << Describe(pair.Loop->ServerFailure);
    EXPECT_EQ(hellos, 2);
    EXPECT_TRUE(pair.Exchange(1000));
  }
}

// Not allowed: the second hello goes unanswered, without an alert, and the server's data
// still reaches the client.
TEST(ZqHandshakeSelfLoop, RefusedRenegotiationIsIgnored) {
  int hellos = 0;
  TServerSetup setup;
  CountHellos(setup, hellos);
  TPair pair(cTls12, {CA::caECDHE_RSA_AES_128_GCM_SHA256}, setup);
  ASSERT_TRUE(pair.Handshake()) << pair.Trace;
  pair.Loop->Client->Renegotiate();
  pair.Loop->Run();
  EXPECT_FALSE(pair.Loop->ServerFailure.Failed) << Describe(pair.Loop->ServerFailure);
  EXPECT_FALSE(pair.Loop->ClientFailure.Failed) << Describe(pair.Loop->ClientFailure);
  EXPECT_EQ(hellos, 1);
  const TBytes down = Pattern(5000, 3);
  EXPECT_EQ(pair.Loop->Transfer(false, down), down);
}

TEST(ZqHandshakeSelfLoop, KeyUpdateBothWays) {
  for (bool byServer : {false, true}) {
    SCOPED_TRACE(byServer ? "server" : "client");
    TPair pair(cTls13, {CA::caAES_256_GCM_SHA384});
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    ASSERT_TRUE(pair.Exchange(50000));
    TLoopController& asking = byServer ? *pair.Loop->Server : *pair.Loop->Client;
    TLoopController& answering = byServer ? *pair.Loop->Client : *pair.Loop->Server;
    const int64_t before = answering.GetRecordLayer().WriteSequence;
    ASSERT_GT(before, 2);
    asking.Renegotiate();
    pair.Loop->Run();
    EXPECT_TRUE(pair.Loop->Done())
        << Describe(pair.Loop->ClientFailure) << " / " << Describe(pair.Loop->ServerFailure);
    // The answer moved the other side to new keys, so its records count from zero again.
    EXPECT_EQ(answering.GetRecordLayer().WriteSequence, 0);
    EXPECT_EQ(asking.GetRecordLayer().WriteSequence, 0);
    EXPECT_TRUE(pair.Exchange(50000));
  }
}

// With both limits offered only record_size_limit is answered. The answer never exceeds the
// client's limit, nor the chosen version's largest record (2^14, 2^14 + 1 under TLS 1.3),
// which a client may refuse; under TLS 1.3 the limit counts the content type.
TEST(ZqHandshakeSelfLoop, RecordSizeLimits) {
  struct TRow {
    TZqSSLProtocols Client;
    CA Suite;
    uint16_t Offer;  // the client's limit
    int32_t Own;     // the server's RecordSizeLimit, 0: none
    uint16_t Answer;
    int32_t Plaintext;
  };
  const std::vector<TRow> rows = {
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 2048, 4096, 2048, 2048},
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 2048, 0, 2048, 2048},
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 2048, 1024, 1024, 1024},
      {cTls13, CA::caAES_128_GCM_SHA256, 2048, 0, 2048, 2047},
      {cSsl3, CA::caRSA_AES_128_CBC_SHA, 2048, 4096, 2048, 2048},
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 16385, 0, 16384, 16384},
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 16385, 16385, 16384, 16384},
      {cSsl3, CA::caRSA_AES_128_CBC_SHA, 16385, 0, 16384, 16384},
      {cTls13, CA::caAES_128_GCM_SHA256, 16385, 0, 16385, 16384},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.Offer) + " " + std::to_string(r.Own) + " " +
                 TCipherSuites::CipherAlgorithmToName(r.Suite));
    TServerSetup setup = WithLeaf("leaf-rsa", {P::spSsl3, P::spTls12, P::spTls13});
    const int32_t own = r.Own;
    setup.Adjust = [own](TZqSecurityOptions& O) { O.RecordSizeLimit = own; };
    TPair pair(r.Client, {r.Suite}, setup);
    pair.ClientSetup.Hello.FindOrAdd<TTLSMaxFragmentLengthExtension>()->MaxFragmentLength =
        TZqMaxFragmentLengthType::mfl_2_12;
    pair.ClientSetup.Hello.FindOrAdd<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(r.Offer);
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    EXPECT_EQ(pair.ClientSetup.Received.Find<TTLSMaxFragmentLengthExtension>(), nullptr);
    const auto* answer = pair.ClientSetup.Received.Find<TTLSRecordSizeLimitExtension>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetRecordSizeLimit(), r.Answer);
    EXPECT_EQ(pair.Loop->Client->GetRecordLayer().MaxFragmentLength, r.Plaintext);
    EXPECT_EQ(pair.Loop->Server->GetRecordLayer().MaxFragmentLength, r.Plaintext);
    EXPECT_TRUE(pair.Exchange(20000));
  }
}

// A ClientHello that spans two records is one message.
TEST(ZqHandshakeSelfLoop, ClientHelloSplitOverTwoRecords) {
  struct TRow {
    TZqSSLProtocols Client;
    CA Suite;
  };
  for (const TRow& r :
       {TRow{cSsl3, CA::caRSA_AES_128_CBC_SHA}, TRow{cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256},
        TRow{cTls13, CA::caAES_128_GCM_SHA256}}) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(r.Suite));
    TPair pair(r.Client, {r.Suite}, WithLeaf("leaf-rsa", {P::spSsl3, P::spTls12, P::spTls13}));
    pair.Loop = std::make_unique<TSelfLoop>(pair.ClientSetup.Options, pair.Server.Options);
    bool split = false;
    pair.Loop->Relay = [&split](bool ToServer, TWire& Wire) {
      if (!ToServer || split) return;
      split = true;
      SplitFirstRecord(Wire);
    };
    EXPECT_TRUE(pair.Loop->Handshake());
    EXPECT_TRUE(split);
    EXPECT_TRUE(pair.Exchange(100));
  }
}

// Each side's limit bounds what it receives. A server that asks for smaller records than the
// client's own limit may still send records up to that limit, and the client takes them;
// above the limit the client raises record_overflow.
TEST(ZqHandshakeSelfLoop, RecordSizeLimitBoundsWhatEachSideReceives) {
  struct TRow {
    TZqSSLProtocols Client;
    CA Suite;
    int32_t ServerSends;  // the server's record bound after the handshake
    bool Taken;
  };
  const std::vector<TRow> rows = {
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 2048, true},
      {cTls13, CA::caAES_128_GCM_SHA256, 2047, true},
      {cTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256, 2049, false},
      {cTls13, CA::caAES_128_GCM_SHA256, 2048, false},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::to_string(r.ServerSends) + " " +
                 TCipherSuites::CipherAlgorithmToName(r.Suite));
    TServerSetup setup = WithLeaf("leaf-rsa", {P::spTls12, P::spTls13});
    setup.Adjust = [](TZqSecurityOptions& O) { O.RecordSizeLimit = 1024; };
    TPair pair(r.Client, {r.Suite}, setup);
    pair.ClientSetup.Hello.FindOrAdd<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(2048);
    ASSERT_TRUE(pair.Handshake()) << pair.Trace;
    const auto* answer = pair.ClientSetup.Received.Find<TTLSRecordSizeLimitExtension>();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetRecordSizeLimit(), 1024);
    // The client still sends no more than the server asked for.
    const int32_t sendBound = r.Client.Contains(P::spTls13) ? 1023 : 1024;
    EXPECT_EQ(pair.Loop->Client->GetRecordLayer().MaxFragmentLength, sendBound);
    pair.Loop->Server->GetRecordLayer().MaxFragmentLength = r.ServerSends;
    const TBytes down = Pattern(5000, 3);
    const TBytes got = pair.Loop->Transfer(false, down);
    if (r.Taken) {
      EXPECT_EQ(got, down);
      EXPECT_FALSE(pair.Loop->ClientFailure.Failed) << Describe(pair.Loop->ClientFailure);
    } else {
      EXPECT_TRUE(pair.Loop->ClientFailure.Failed);
      EXPECT_EQ(pair.Loop->ClientFailure.Description, A::adRecordOverflow);
    }
  }
}

// The server's records before ChangeCipherSpec from its first record on, joined into records
// of up to 2^14 bytes, as a server that fragments no unprotected message would send them.
void JoinServerFlight(TWire& Wire) {
  const TBytes bytes = Wire.Take();
  TBytes out, joined;
  size_t at = 0;
  bool first = true;
  while (at + 5 <= bytes.size()) {
    const size_t length = size_t{bytes[at + 3]} << 8 | bytes[at + 4];
    if (bytes[at] == 22 && !first && joined.size() + length <= 16384) {
      joined.insert(joined.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 5),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
    } else {
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
    }
    first = false;
    at += 5 + length;
  }
  const uint8_t header[5] = {22, 3, 3, static_cast<uint8_t>(joined.size() >> 8),
                             static_cast<uint8_t>(joined.size())};
  out.insert(out.end(), header, header + 5);
  out.insert(out.end(), joined.begin(), joined.end());
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  Wire.Put(out.data(), static_cast<int32_t>(out.size()));
}

// Unprotected records are not bound by either limit: a TLS 1.2 server that asked for small
// records may send its certificate in one large record.
TEST(ZqHandshakeSelfLoop, RecordSizeLimitLeavesUnprotectedRecords) {
  TServerSetup setup = WithLeaf("leaf-rsa", {P::spTls12});
  setup.Adjust = [](TZqSecurityOptions& O) { O.RecordSizeLimit = 512; };
  TPair pair(cTls12, {CA::caECDHE_RSA_AES_128_GCM_SHA256}, setup);
  pair.ClientSetup.Hello.FindOrAdd<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(1024);
  pair.Loop = std::make_unique<TSelfLoop>(pair.ClientSetup.Options, pair.Server.Options);
  int flights = 0;
  size_t largest = 0;
  pair.Loop->Relay = [&](bool ToServer, TWire& Wire) {
    if (ToServer || flights++ > 0) return;
    JoinServerFlight(Wire);
    const TBytes bytes = Wire.Take();
    for (size_t at = 0; at + 5 <= bytes.size();
         at += 5 + (size_t{bytes[at + 3]} << 8 | bytes[at + 4]))
      largest = std::max(largest, size_t{bytes[at + 3]} << 8 | bytes[at + 4]);
    Wire.Put(bytes.data(), static_cast<int32_t>(bytes.size()));
  };
  EXPECT_TRUE(pair.Loop->Handshake())
      << Describe(pair.Loop->ClientFailure) << "; " << Describe(pair.Loop->ServerFailure);
  EXPECT_GT(largest, 1024u);
  EXPECT_TRUE(pair.Exchange(5000));
}

}  // namespace
}  // namespace tvx::test
