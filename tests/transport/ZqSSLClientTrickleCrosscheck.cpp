// The TLS client against `openssl s_server` through a relay that hands the server's bytes on
// seven at a time: records split across many reads, in the handshake and after it.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/LoopbackServer.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/tls/ZqSSLClient.h"

namespace tvx {
namespace {
using namespace test;

TEST(ZqSSLClientTrickle, ServerBytesInSmallPieces) {
  if (!HaveTool("openssl")) GTEST_SKIP();
  TServer server("p256", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TLoopbackServer relay("127.0.0.1", [&](int Fd) {
    int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p[2] = {{Fd, POLLIN, 0}, {up, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      char buf[4096];
      if (p[0].revents) {
        ssize_t n = recv(Fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        WriteAll(up, std::string(buf, static_cast<size_t>(n)));
      }
      if (p[1].revents) {
        ssize_t n = recv(up, buf, 7, 0);
        if (n <= 0) break;
        WriteAll(Fd, std::string(buf, static_cast<size_t>(n)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    close(up);
  });
  TZqSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(relay.Port());
  c.SetTimeout(10);
  c.GetSecurityOptions().Flags.TrustServerCertificate = true;
  try {
    c.Connect();
    c.SetIsSecure(true);
    std::string line = "abc\n";
    c.Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0, 4);
    std::string got(4, '\0');
    int32_t n = c.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), 4), 0, 4);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(got, "cba\n");
    c.Disconnect();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message;
  }
}
}  // namespace
}  // namespace tvx
