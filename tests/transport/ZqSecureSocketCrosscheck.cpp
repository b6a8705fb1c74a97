// The secure socket against `openssl s_server`: connect, handshake, write and read over its own
// TCP channel, with the handshake started by IsSecure on an open channel or by Connect.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/tls/ZqSecureSocket.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;

class ZqSecureSocketCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  }
};

const std::vector<CA> cSuites = {CA::caAES_128_GCM_SHA256, CA::caCHACHA20_POLY1305_SHA256,
                                 CA::caECDHE_RSA_AES_128_GCM_SHA256,
                                 CA::caECDHE_ECDSA_AES_128_GCM_SHA256};

// A socket to 127.0.0.1:Port whose options are Setup's (root trusted, "localhost" checked).
std::unique_ptr<TSecureSocket> MakeSocket(TClientSetup& Setup, int Port) {
  auto s =
      std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", Port, TIPVersion::ivIPv4);
  s->SetTimeout(10);
  s->AssignSecurityOptions(Setup.Options);
  return s;
}

std::string WriteAndRead(TSecureSocket& Socket, const std::string& Line) {
  Socket.Write(std::span(reinterpret_cast<const uint8_t*>(Line.data()), Line.size()), 0,
               static_cast<int32_t>(Line.size()));
  std::string got(Line.size(), '\0');
  const int32_t n = Socket.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), got.size()), 0,
                                static_cast<int32_t>(got.size()));
  got.resize(static_cast<size_t>(n));
  return got;
}

TEST_F(ZqSecureSocketCrosscheck, HandshakeSendReceive) {
  const struct {
    const char* Flags;
    const char* Key;
    P Protocol;
    bool SecureBeforeConnect;
  } cases[] = {{"-tls1_3", "p256", P::spTls13, false},
               {"-tls1_3", "rsa", P::spTls13, true},
               {"-tls1_2", "rsa", P::spTls12, false},
               {"-tls1_2", "p256", P::spTls12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Flags) + " " + c.Key);
    TServer server(c.Key, c.Flags);
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
    auto socket = MakeSocket(setup, server.Port);
    bool closed = false;
    socket->SetOnClose([&](TCustomSecureConnection*) { closed = true; });
    try {
      if (c.SecureBeforeConnect) {
        socket->SetIsSecure(true);
        socket->Connect();
      } else {
        socket->Connect();
        EXPECT_FALSE(socket->GetController());
        socket->SetIsSecure(true);
      }
      ASSERT_TRUE(socket->GetController());
      ASSERT_TRUE(socket->GetSessionInfo());
      EXPECT_EQ(socket->GetSessionInfo()->Protocol, c.Protocol);
      EXPECT_EQ(socket->GetRemotePort(), server.Port);
      EXPECT_EQ(WriteAndRead(*socket, "abc\n"), "cba\n");
      // A second exchange runs over the receive armed again by the first.
      EXPECT_EQ(WriteAndRead(*socket, "hello world\n"), "dlrow olleh\n");
      socket->Shutdown();
      socket->Close();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
    EXPECT_TRUE(closed);
    EXPECT_FALSE(socket->GetConnected());
  }
}

TEST_F(ZqSecureSocketCrosscheck, FailedHandshakeKeepsError) {
  // The server's leaf is for another name: the handshake fails, no controller is left, and
  // the error stays readable.
  TServer server("rsa", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
  setup.Options.HostName = "other.example";
  auto socket = MakeSocket(setup, server.Port);
  socket->Connect();
  EXPECT_THROW(socket->SetIsSecure(true), EZqError);
  EXPECT_FALSE(socket->GetIsSecure());
  EXPECT_FALSE(socket->GetController());
  ASSERT_TRUE(socket->GetLastException());
  EXPECT_TRUE(InheritsFromName(socket->GetLastException(), "EZqError"));
  EXPECT_FALSE(socket->GetConnected());
}

}  // namespace
}  // namespace tvx
