// A TLS 1.3-only client's handshake as the first of its process (each CTest entry runs in a
// process of its own) against `openssl s_server`: the client handshake layer must find the
// TLS 1.3 protocol object although nothing registered it before.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/tls/ZqSSLClient.h"

namespace tvx {
namespace {

using namespace test;

TEST(ZqSSLClientTls13Only, FirstHandshakeOfTheProcess) {
  if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  TServer server("p256", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TZqSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(server.Port);
  c.SetTimeout(10);
  c.SetProtocols(TZqSSLProtocols{TZqSSLProtocol::spTls13});
  c.GetSecurityOptions().Flags.TrustServerCertificate = true;
  try {
    c.Connect();
    c.SetIsSecure(true);
    ASSERT_NE(c.GetSessionInfo(), nullptr);
    EXPECT_EQ(c.GetSessionInfo()->Protocol, TZqSSLProtocol::spTls13);
    const std::string line = "first\n";
    c.Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0, 6);
    std::string got(6, '\0');
    EXPECT_EQ(c.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), 6), 0, 6), 6);
    EXPECT_EQ(got, "tsrif\n");
    c.Disconnect();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message;
  }
}

}  // namespace
}  // namespace tvx
