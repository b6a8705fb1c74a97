// TCP channels through independent proxies on loopback: tinyproxy (HTTP CONNECT with Basic
// credentials), microsocks (SOCKS 5 with a user) and dante (SOCKS 4 and 5), each tunnelling
// to an echo listener of the test. A missing program skips its test.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "LoopbackServer.h"
#include "PeerProcess.h"
#include "common/TestTools.h"
#include "transport/vio/ZqVio.h"

namespace tvx {
namespace {

using test::TLoopbackServer;
using test::TPeerProcess;

// Opens TCP channels through real proxy programs started on loopback and checks that what is
// written comes back from an echo listener behind the proxy. Each test chooses a port nobody
// listens on, starts the program there, waits until it is ready and then passes its routes to a
// shared helper that connects, writes a text and reads it back. The routes vary the protocol, the
// side that resolves the target name and the credentials. Two tests also connect without valid
// credentials and expect a SocketException. The proxy has to be ready before the first route is
// tried.
struct TRoute {
  const char* Name;
  TQVSocksVersion Version;
  // When true the channel resolves Target itself and hands the proxy an address; when false the
  // proxy gets the text of Target as it stands.
  bool ResolveDNS;
  std::string Target;
  std::string User, Password;
};

// Connects through the proxy on ProxyPort to Echo and checks a round trip.
void ExpectTunnel(const TRoute& R, int ProxyPort, const TLoopbackServer& Echo) {
  SCOPED_TRACE(R.Name);
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = ProxyPort;
  options.SocksVersion = R.Version;
  options.ResolveDNS = R.ResolveDNS;
  options.Username = R.User;
  options.Password = R.Password;
  TQVVioTcp vio(options, "torvex-test", R.Target, Echo.Port(), TIPVersion::ivIPv4);
  vio.SetTimeout(5);
  // In a helper, a failed ASSERT returns only from the helper. The calling test goes on with its
  // next route, and the trace above tells which route failed.
  ASSERT_NO_THROW(vio.Connect());
  // The route's name is part of the payload, so a reply can be matched to its route: "through
  // tinyproxy by name" makes 25 bytes out and 25 back.
  const std::string text = std::string("through ") + R.Name;
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_EQ(vio.Write(bytes, 0, static_cast<int32_t>(bytes.size())),
            static_cast<int32_t>(text.size()));
  std::vector<uint8_t> back(text.size());
  EXPECT_EQ(vio.Read(back, 0, static_cast<int32_t>(back.size())),
            static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

TEST(ZqVioProxyPeers, TinyproxyConnectWithBasicAuth) {
  if (!test::HaveTool("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  test::TTempDir dir;
  // Chosen before the program starts, because the same number goes into the configuration, the
  // readiness check and the channel's options.
  int port = test::ClosedPort();
  {
    // The inner scope closes the stream, which flushes the file to disk before the proxy is
    // started and reads it.
    std::ofstream conf(dir / "tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
         << "BasicAuth user pass\nAllow 127.0.0.1\nLogLevel Critical\n";
  }
  TPeerProcess proxy({"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, port);
  ASSERT_TRUE(proxy.Ready());
  TLoopbackServer echo("127.0.0.1", [](int Fd) { test::Echo(Fd); });
  // svNoSocks makes the channel speak HTTP CONNECT. The credentials repeat the BasicAuth line of
  // the configuration, and both have to change together.
  ExpectTunnel({"tinyproxy by address", svNoSocks, true, "127.0.0.1", "user", "pass"}, port, echo);
  ExpectTunnel({"tinyproxy by name", svNoSocks, false, "127.0.0.1", "user", "pass"}, port, echo);

  // Without credentials tinyproxy asks for them (407); with a wrong password this version
  // answers 401. Either way the refusal carries the status and never the password.
  struct TCase {
    const char* User;
    const char* Password;
    std::vector<int32_t> Codes;
  };
  const TCase cases[] = {{"", "", {407}}, {"user", "wrong-secret", {401, 407}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Password);
    TProxyOptions options;
    options.Hostname = "127.0.0.1";
    options.Port = port;
    options.Username = c.User;
    options.Password = c.Password;
    TQVVioTcp vio(options, "", "127.0.0.1", echo.Port(), TIPVersion::ivIPv4);
    vio.SetTimeout(5);
    try {
      vio.Connect();
      // Records the failure without leaving the test, so the second case still runs.
      ADD_FAILURE() << "the tunnel opened without valid credentials";
    } catch (const SocketException& e) {
      // For an HTTP proxy the exception's ErrorCode is the status of the reply, so it can be
      // compared with 401 and 407 directly.
      EXPECT_NE(std::find(c.Codes.begin(), c.Codes.end(), e.ErrorCode), c.Codes.end())
          << e.ErrorCode;
      EXPECT_NE(e.Message.find(std::to_string(e.ErrorCode)), std::string::npos) << e.Message;
      // An empty password is skipped: find would report it at position 0 of any message and the
      // check would fail for no reason.
      if (*c.Password) {
        EXPECT_EQ(e.Message.find(c.Password), std::string::npos);
      }
    }
  }
}

TEST(ZqVioProxyPeers, MicrosocksSocks5WithUser) {
  if (!test::HaveTool("microsocks")) GTEST_SKIP() << "microsocks is not installed";
  int port = test::ClosedPort();
  // The user and password given here are the ones the two routes below log in with; the last
  // channel of the test differs from them in the password alone.
  TPeerProcess proxy(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "user", "-P", "pass"},
      port);
  ASSERT_TRUE(proxy.Ready());
  TLoopbackServer echo("127.0.0.1", [](int Fd) { test::Echo(Fd); });
  ExpectTunnel({"microsocks by name", svSocks5, false, "localhost", "user", "pass"}, port, echo);
  ExpectTunnel({"microsocks by address", svSocks5, true, "127.0.0.1", "user", "pass"}, port, echo);
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = port;
  options.SocksVersion = svSocks5;
  options.Username = "user";
  options.Password = "nope";
  TQVVioTcp vio(options, "", "127.0.0.1", echo.Port(), TIPVersion::ivIPv4);
  vio.SetTimeout(5);
  // Only the exception's type is checked here, not its code or text.
  EXPECT_THROW(vio.Connect(), SocketException);
}

TEST(ZqVioProxyPeers, DanteSocks4And5) {
  // The daemon is installed under either of two names; the first one found is started, and an
  // empty string means neither is there.
  std::string dante = test::HaveTool("danted") ? "danted" : test::HaveTool("sockd") ? "sockd" : "";
  if (dante.empty()) GTEST_SKIP() << "dante-server is not installed";
  test::TTempDir dir;
  int port = test::ClosedPort();
  {
    std::ofstream conf(dir / "sockd.conf");
    // Both rule blocks are needed: the client rule admits the TCP connection, the socks rule
    // permits the request made on it. The method "none" fits the routes below, which carry no
    // user.
    conf << "logoutput: " << (dir / "sockd.log").string() << "\n"
         << "internal: 127.0.0.1 port = " << port << "\nexternal: 127.0.0.1\n"
         << "socksmethod: none\nclientmethod: none\nuser.unprivileged: nobody\n"
         << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
         << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n}\n";
  }
  TPeerProcess proxy({dante, "-f", (dir / "sockd.conf").string(), "-N", "1"}, port);
  ASSERT_TRUE(proxy.Ready());
  TLoopbackServer echo("127.0.0.1", [](int Fd) { test::Echo(Fd); });
  // A plain SOCKS 4 request has room for four address bytes only, so localhost is resolved on this
  // side for this route.
  ExpectTunnel({"dante socks4", svSocks4, true, "localhost", "", ""}, port, echo);
  ExpectTunnel({"dante socks5 by address", svSocks5, true, "127.0.0.1", "", ""}, port, echo);
  ExpectTunnel({"dante socks5 by name", svSocks5, false, "localhost", "", ""}, port, echo);
}

}  // namespace
}  // namespace tvx
