// The client handshake against `openssl s_server` (TLS 1.0 to 1.2): full handshakes over the
// RSA, DHE and ECDHE exchanges with the test PKI's chain checked, data both ways, resumption by
// session id and by ticket, and refused peers (foreign root, wrong name, short DH prime).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/TestTools.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using E = TZqErrorCode;

class ZqClientHandshakeCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  }
};

struct TSuiteCase {
  const char* Key;
  const char* Server;
  P Protocol;
  CA Suite;
};

TEST_F(ZqClientHandshakeCrosscheck, FullHandshakesCarryData) {
  // clang-format off
  const TSuiteCase cases[] = {
      {"rsa",  "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256",     P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {"p256", "-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305",   P::spTls12, CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256},
      {"rsa",  "-tls1_2 -cipher DHE-RSA-AES256-GCM-SHA384",       P::spTls12, CA::caDHE_RSA_AES_256_GCM_SHA384},
      {"p256", "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA",          P::spTls12, CA::caECDHE_ECDSA_AES_128_CBC_SHA},
      {"p384", "-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384",   P::spTls12, CA::caECDHE_ECDSA_AES_256_GCM_SHA384},
      {"pss",  "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256",     P::spTls12, CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {"rsa",  "-tls1_2 -cipher AES128-SHA256",                   P::spTls12, CA::caRSA_AES_128_CBC_SHA256},
      {"rsa",  "-tls1_1 -cipher ECDHE-RSA-AES128-SHA:@SECLEVEL=0", P::spTls11, CA::caECDHE_RSA_AES_128_CBC_SHA},
      {"rsa",  "-tls1 -cipher DHE-RSA-AES128-SHA:@SECLEVEL=0",     P::spTls1,  CA::caDHE_RSA_AES_128_CBC_SHA},
  };
  // clang-format on
  for (const TSuiteCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + c.Server);
    TServer server(c.Key, c.Server);
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls1, P::spTls11, P::spTls12}, {c.Suite});
    TTcpClient client(setup.Options, server.Port);
    ASSERT_TRUE(client.Connected);
    ExpectEcho(client);
    TClientHandshakeLayer& layer = client.Layer();
    EXPECT_EQ(layer.GetProtocol(), c.Protocol);
    EXPECT_EQ(layer.GetSessionInfo().CipherAlgorithm, c.Suite);
    ASSERT_NE(layer.GetPeerCertificate(), nullptr);
    EXPECT_EQ(layer.GetSessionInfo().RemoteCertificate, layer.GetPeerCertificate());
    EXPECT_TRUE(layer.GetSessionInfo().ExtendedMasterSecret);
  }
}

// The first connection's session, as a client component keeps it for the next one.
void SaveSession(TClientHandshakeLayer& Layer, TZqSSLSessionInfo& Saved) {
  Layer.GetSessionInfo().AssignTo(Saved);
  Saved.RemoteCertificate = nullptr;  // it goes with the first connection
  Saved.SetResumable(true);
}

TEST_F(ZqClientHandshakeCrosscheck, ResumesBySessionIdAndByTicket) {
  for (const bool ticket : {false, true}) {
    SCOPED_TRACE(ticket ? "ticket" : "session id");
    TServer server("rsa", ticket ? "-tls1_2" : "-tls1_2 -no_ticket");
    ASSERT_TRUE(server.Peer.Ready());
    TZqSSLSessionInfo saved;
    {
      TClientSetup setup({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
      TTcpClient first(setup.Options, server.Port);
      ExpectEcho(first);
      SaveSession(first.Layer(), saved);
    }
    ASSERT_EQ(saved.GetMasterSecret().size(), 48u);
    EXPECT_EQ(saved.GetTickets().GetCount() > 0, ticket);
    EXPECT_EQ(saved.SessionId.empty(), ticket);

    TClientSetup setup({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    if (ticket)
      setup.Hello.Find<TTLSSessionTicketExtension>()->Ticket =
          saved.GetTickets().GetItem(0)->Ticket;
    setup.Options.ResumeSessionInfo = &saved;
    TTcpClient second(setup.Options, server.Port);
    ExpectEcho(second);
    // An abbreviated handshake: no Certificate came, the saved secret stayed in force.
    EXPECT_TRUE(second.Layer().GetAbbreviated());
    EXPECT_EQ(second.Layer().GetPeerCertificate(), nullptr);
  }
}

TEST_F(ZqClientHandshakeCrosscheck, RefusedServers) {
  struct TCase {
    const char* Name;
    const char* Key;
    const char* Trust;  // the client's CA certificate; null: the system store alone
    const char* Host;
    E Code;
  };
  // clang-format off
  const TCase cases[] = {
      {"unknown root",  "rsa", nullptr, "localhost",  E::seCertNotTrusted},
      {"other root",    "rsa", "root2", "localhost",  E::seCertSignatureNotValid},
      {"other name",    "rsa", "ca",    "other.test", E::seInvalidSubjectName},
      {"other address", "rsa", "ca",    "127.0.0.2",  E::seInvalidSubjectName},
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TServer server(c.Key, "-tls1_2");
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    auto trust = c.Trust ? Pki(c.Trust) : nullptr;
    setup.Options.CACertificate = trust.get();
    setup.Options.HostName = c.Host;
    TTcpClient client(setup.Options, server.Port);
    try {
      client.Controller->Connect();
      ADD_FAILURE() << "connected";
    } catch (const EZqAlertError& e) {
      EXPECT_EQ(e.Code, c.Code) << e.Message;
      EXPECT_EQ(e.Description, TZqAlertDescription::adBadCertificate);
    }
  }
  // An address literal matches the leaf's iPAddress entry.
  TServer server("rsa", "-tls1_2");
  ASSERT_TRUE(server.Peer.Ready());
  TClientSetup setup({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
  setup.Options.HostName = "127.0.0.1";
  TTcpClient client(setup.Options, server.Port);
  ExpectEcho(client);
}

TEST_F(ZqClientHandshakeCrosscheck, ClientCertificateOnRequest) {
  // The server demands a certificate under the test root: with one the handshake completes
  // (the server checked our chain and CertificateVerify), without one it refuses.
  for (const bool withCertificate : {true, false}) {
    SCOPED_TRACE(withCertificate ? "certificate" : "none");
    TServer server("rsa", "-tls1_2 -Verify 1 -CAfile " + cPki + "/ca.pem");
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    auto leaf = Pki("client-rsa");
    leaf->SetPrivateKey(PkiKey("client-rsa"));
    auto inter = Pki("inter");
    int requests = 0;
    setup.Options.OnCertificateRequest = [&](const TZqDistinguishedNameList* Names,
                                             std::vector<TZqCertificate*>& List) {
      ++requests;
      EXPECT_NE(Names, nullptr);
      if (withCertificate) List = {leaf.get(), inter.get()};
    };
    TTcpClient client(setup.Options, server.Port);
    if (withCertificate) {
      ExpectEcho(client);
      EXPECT_TRUE(client.Layer().GetSendClientCertificate());
    } else {
      try {
        client.Controller->Connect();
        client.Write("abc\n");
        client.Read(16);
        ADD_FAILURE() << "connected";
      } catch (const EZqError& e) {
        EXPECT_EQ(e.Code, E::seFailureAlert);
        EXPECT_EQ(e.Message, "The other side has sent a failure alert: [40]");
      }
    }
    EXPECT_EQ(requests, 1);
  }
}

TEST_F(ZqClientHandshakeCrosscheck, SecureRenegotiation) {
  // OpenSSL 3 refuses a client's renegotiation with a no_renegotiation warning unless told
  // otherwise: the attempt ends with the old keys in force, so data keeps flowing and a later
  // attempt may start again.
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    TServer server("rsa", allowed ? "-tls1_2 -client_renegotiation" : "-tls1_2");
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    TTcpClient client(setup.Options, server.Port);
    try {
      client.Controller->Connect();
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        client.Controller->Renegotiate();
        // Without a receiving thread the new handshake (or its refusal) is driven here: data
        // waits until it is over.
        while (client.Layer().IsKeyRefreshPending() || client.Layer().IsHandshaking() ||
               client.Layer().GetState() != TZqHandshakeType::htFinished)
          client.Controller->Pump();
        EXPECT_EQ(RoundTrip(client), "cba\n");
        EXPECT_FALSE(client.Layer().IsHandshaking());
        EXPECT_EQ(client.Layer().GetState(), TZqHandshakeType::htFinished);
      }
      EXPECT_TRUE(setup.Hello.Find<TTLSRenegotiationIndicationExtension>()->SecureRenegotiation);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
  }
}

TEST_F(ZqClientHandshakeCrosscheck, ShortDiffieHellmanPrime) {
  if (!std::filesystem::exists(cPki + "/dh1024.pem")) GTEST_SKIP() << "no dh1024.pem";
  for (const int32_t minimum : {2048, 1024}) {
    SCOPED_TRACE(minimum);
    TServer server("rsa", "-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0 -dhparam " + cPki +
                              "/dh1024.pem");
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls12}, {CA::caDHE_RSA_AES_128_GCM_SHA256});
    setup.Options.MinDHEKeyLength = minimum;
    TTcpClient client(setup.Options, server.Port);
    if (minimum == 2048) {
      try {
        client.Controller->Connect();
        ADD_FAILURE() << "connected";
      } catch (const EZqError& e) {
        EXPECT_EQ(e.Code, E::seErrorDiffieHelmanKeyLength) << e.Message;
      }
    } else {
      ExpectEcho(client);
    }
  }
}

}  // namespace
}  // namespace tvx
