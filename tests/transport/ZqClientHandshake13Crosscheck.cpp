// The TLS 1.3 client handshake against `openssl s_server -tls1_3`: the three suites over every
// key kind of the test PKI, a HelloRetryRequest for another group, and ticket resumption.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/tls/ZqTLS13HandshakeLayer.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using G = TZqKExNamedGroupType;

class ZqClientHandshake13Crosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    TTls13HandshakeProtocol::Register();
  }
};

const std::vector<CA> cTls13Suites = {CA::caAES_128_GCM_SHA256, CA::caAES_256_GCM_SHA384,
                                      CA::caCHACHA20_POLY1305_SHA256};

TEST_F(ZqClientHandshake13Crosscheck, SuitesAndKeys) {
  const struct {
    const char* Name;
    CA Suite;
  } suites[] = {{"TLS_AES_128_GCM_SHA256", CA::caAES_128_GCM_SHA256},
                {"TLS_AES_256_GCM_SHA384", CA::caAES_256_GCM_SHA384},
                {"TLS_CHACHA20_POLY1305_SHA256", CA::caCHACHA20_POLY1305_SHA256}};
  for (const auto& s : suites)
    for (const char* key : {"rsa", "p256", "p384", "ed25519", "pss"}) {
      SCOPED_TRACE(std::string(s.Name) + " " + key);
      TServer server(key, std::string("-tls1_3 -ciphersuites ") + s.Name);
      ASSERT_TRUE(server.Peer.Ready());
      TClientSetup setup({P::spTls12, P::spTls13}, cTls13Suites);
      TTcpClient client(setup.Options, server.Port);
      ExpectEcho(client);
      EXPECT_EQ(client.Layer().GetProtocol(), P::spTls13);
      EXPECT_EQ(client.Layer().GetSessionInfo().CipherAlgorithm, s.Suite);
      EXPECT_NE(client.Layer().GetPeerCertificate(), nullptr);
    }
}

TEST_F(ZqClientHandshake13Crosscheck, HelloRetryRequestForAnotherGroup) {
  TServer server("p256", "-tls1_3 -groups P-256");
  ASSERT_TRUE(server.Peer.Ready());
  TClientSetup setup({P::spTls12, P::spTls13}, cTls13Suites);
  TTcpClient client(setup.Options, server.Port);
  ExpectEcho(client);
  // The second hello listed the server's group alone, with one share for it.
  const auto* groups = setup.Hello.Find<TTLSSupportedGroupsExtension>();
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(groups->GetCount(), 1);
  EXPECT_EQ(groups->GetGroup(0), G::kex_secp256r1);
  const auto* shares = setup.Hello.Find<TTLSKeyShareExtension>();
  ASSERT_NE(shares, nullptr);
  ASSERT_EQ(shares->GetCount(), 1);
  EXPECT_EQ(shares->GetGroup(0), G::kex_secp256r1);
}

TEST_F(ZqClientHandshake13Crosscheck, ResumesByTicket) {
  // One client's lists serve both connections, as a client component keeps them.
  TServer server("rsa", "-tls1_3 -num_tickets 2");
  ASSERT_TRUE(server.Peer.Ready());
  TClientSetup setup({P::spTls12, P::spTls13}, cTls13Suites);
  TZqSSLSessionInfo saved;
  {
    TTcpClient first(setup.Options, server.Port);
    ExpectEcho(first);
    first.Layer().GetSessionInfo().AssignTo(saved);
    saved.RemoteCertificate = nullptr;
    saved.SetResumable(true);
  }
  ASSERT_GT(saved.GetTickets().GetCount(), 0);
  setup.Options.ResumeSessionInfo = &saved;
  TTcpClient second(setup.Options, server.Port);
  ExpectEcho(second);
  EXPECT_TRUE(second.Layer().GetAbbreviated());
  EXPECT_EQ(second.Layer().GetPeerCertificate(), nullptr);
}

}  // namespace
}  // namespace tvx
