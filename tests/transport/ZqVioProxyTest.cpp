// TCP channels through proxies: a scripted loopback proxy checks every byte of the SOCKS 4,
// 4a, 5 and HTTP CONNECT handshakes and answers with grants or refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "LoopbackServer.h"
#include "common/TestTools.h"
#include "transport/vio/ZqVio.h"

namespace tvx {
namespace {

using test::TLoopbackServer;

// One step of the proxy's script: the bytes it expects, then the bytes it answers.
struct TStep {
  // How the bytes are read depends on this text: one that ends in a blank line is read up to the
  // blank line, another by its exact length. An empty one ends the script, and its Reply is not
  // sent.
  std::string Expect;
  std::string Reply;
};

// Gives the port in network byte order, high byte first: 8080 is 0x1F90 and becomes the bytes 0x1F
// and 0x90.
std::string Port2(int Port) {
  return {static_cast<char>((Port >> 8) & 0xFF), static_cast<char>(Port & 0xFF)};
}

const std::string cTunnel = "TUNNEL";

// Runs the steps; after the last one sends cTunnel in the same write as the reply when
// Grant is set. Mismatches are collected for the test to check.
class TScriptedProxy {
 public:
  // The script starts again at its first step for each connection, since Run keeps its position in
  // a local variable.
  TScriptedProxy(std::vector<TStep> Steps, bool Grant)
      : FSteps(std::move(Steps)),
        FGrant(Grant),
        FServer("127.0.0.1", [this](int Fd) { Run(Fd); }) {}

  int Port() const { return FServer.Port(); }
  // Run works on the server's side while the test waits in Connect, so the text is copied under
  // the lock that Run takes to append to it.
  std::string Mismatch() {
    std::lock_guard<std::mutex> lock(FLock);
    return FMismatch;
  }
  // What arrived when a step expected nothing (an empty Expect reads for 300 ms).
  std::string Unexpected() {
    std::lock_guard<std::mutex> lock(FLock);
    return FUnexpected;
  }
  int Accepted() const { return FServer.Accepted(); }

 private:
  // Plays the script on one connection. A mismatch or an empty Expect ends it early, and the
  // client then finds the connection closed instead of getting a reply.
  void Run(int Fd) {
    for (size_t i = 0; i < FSteps.size(); ++i) {
      const TStep& step = FSteps[i];
      if (step.Expect.empty()) {
        // A single byte is enough to show that the client sent something it should have held back.
        std::string got = test::ReadBytes(Fd, 1, 300);
        std::lock_guard<std::mutex> lock(FLock);
        FUnexpected += got;
        return;
      }
      // An HTTP request is read to its end whatever its length, so a wrong one is reported whole.
      // A SOCKS message has no end mark and is read by count; a byte too many then turns up as a
      // mismatch in the next step.
      std::string got = step.Expect.ends_with("\r\n\r\n") ? test::ReadUntil(Fd, "\r\n\r\n")
                                                          : test::ReadBytes(Fd, step.Expect.size());
      if (got != step.Expect) {
        std::lock_guard<std::mutex> lock(FLock);
        // Shown in hex because SOCKS messages contain zeros and other unprintable bytes.
        FMismatch += "step " + std::to_string(i) + ": got " + test::ToHex(got) + " want " +
                     test::ToHex(step.Expect) + "\n";
        return;
      }
      bool last = i + 1 == FSteps.size();
      test::WriteAll(Fd, step.Reply + (last && FGrant ? cTunnel : std::string()));
    }
    // After a grant the connection plays the target behind the proxy and echoes what it gets.
    // Without one Run returns here, which lets a test see the connection end after a short reply.
    if (FGrant) test::Echo(Fd);
  }

  std::vector<TStep> FSteps;
  bool FGrant;
  std::mutex FLock;
  std::string FMismatch, FUnexpected;
  // Declared last on purpose of order: members are built as declared, so the steps, the flag and
  // the lock exist before a connection can call Run, and the server is destroyed before them.
  TLoopbackServer FServer;
};

struct TProxyCase {
  const char* Name;
  TQVSocksVersion Version;
  bool ResolveDNS;
  std::string User, Password, UserAgent, Target;
  std::vector<TStep> Steps;  // built with the placeholder port 0x1F90 (8080)
  bool Grant;
  // The number the proxy itself gave, whatever the protocol: 0x5B is 91 for SOCKS 4, the reply
  // code 5, the login status 1 or the method 0xFF (255) for SOCKS 5, and the status 407 for HTTP.
  int32_t RefusalCode;  // when not granted
};

// Appears only inside the handshake bytes. The scripted proxy never connects anywhere, so nothing
// has to listen on this port.
constexpr int cTargetPort = 8080;

// The length is given because the literal starts with a zero byte; without it the string would
// come out empty. 0x5A (90) is the grant.
std::string Socks4Grant() { return std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8); }
std::string Socks5Ok() { return std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x1F\x90", 10); }
// Addr has to bring its type byte and, for a name, its length: "\x03\x09" and "localhost", which
// has nine letters.
std::string Socks5Request(const std::string& Addr) {
  return std::string("\x05\x01\x00", 3) + Addr + Port2(cTargetPort);
}

std::vector<TProxyCase> Cases() {
  const std::string lo4("\x7F\x00\x00\x01", 4);
  const std::string lo6 = std::string(15, '\0') + '\x01';
  // The IPv6 case is answered with a host name as the bound address, so the reply has 4 + 1 + 4 +
  // 2 = 11 bytes instead of 10. A client that read a fixed length would leave a byte behind and
  // see it before the tunnel's data. A blank agent must produce no User-Agent line at all.
  return {
      {"socks4",
       svSocks4,
       true,
       "alice",
       "",
       "",
       "localhost",
       {{std::string("\x04\x01", 2) + Port2(cTargetPort) + lo4 + "alice" + '\0', Socks4Grant()}},
       true,
       0},
      {"socks4a",
       svSocks4,
       false,
       "alice",
       "",
       "",
       "localhost",
       {{std::string("\x04\x01", 2) + Port2(cTargetPort) + std::string("\0\0\0\x01", 4) + "alice" +
             '\0' + "localhost" + '\0',
         Socks4Grant()}},
       true,
       0},
      {"socks4 rejected",
       svSocks4,
       true,
       "",
       "",
       "",
       "127.0.0.1",
       {{std::string("\x04\x01", 2) + Port2(cTargetPort) + lo4 + '\0',
         std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8)}},
       false,
       91},
      {"socks5 name",
       svSocks5,
       false,
       "",
       "",
       "",
       "localhost",
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)},
        {Socks5Request(std::string("\x03\x09", 2) + "localhost"), Socks5Ok()}},
       true,
       0},
      {"socks5 ipv4",
       svSocks5,
       true,
       "",
       "",
       "",
       "127.0.0.1",
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)},
        {Socks5Request(std::string("\x01", 1) + lo4), Socks5Ok()}},
       true,
       0},
      {"socks5 ipv6",
       svSocks5,
       true,
       "",
       "",
       "",
       "::1",
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)},
        {Socks5Request(std::string("\x04", 1) + lo6),
         std::string("\x05\x00\x00\x03\x04host\x1F\x90", 11)}},
       true,
       0},
      {"socks5 user",
       svSocks5,
       false,
       "bob",
       "secret",
       "",
       "localhost",
       {{std::string("\x05\x02\x00\x02", 4), std::string("\x05\x02", 2)},
        {std::string("\x01\x03", 2) + "bob" + '\x06' + "secret", std::string("\x01\x00", 2)},
        {Socks5Request(std::string("\x03\x09", 2) + "localhost"), Socks5Ok()}},
       true,
       0},
      {"socks5 refused",
       svSocks5,
       false,
       "",
       "",
       "",
       "localhost",
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)},
        {Socks5Request(std::string("\x03\x09", 2) + "localhost"),
         std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)}},
       false,
       5},
      {"socks5 bad login",
       svSocks5,
       false,
       "bob",
       "wrong",
       "",
       "localhost",
       {{std::string("\x05\x02\x00\x02", 4), std::string("\x05\x02", 2)},
        {std::string("\x01\x03", 2) + "bob" + '\x05' + "wrong", std::string("\x01\x01", 2)}},
       false,
       1},
      {"socks5 no method",
       svSocks5,
       false,
       "",
       "",
       "",
       "localhost",
       {{std::string("\x05\x01\x00", 3), std::string("\x05\xFF", 2)}},
       false,
       255},
      {"connect with agent",
       svNoSocks,
       false,
       "",
       "",
       "X",
       "localhost",
       {{"CONNECT localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\nUser-Agent: X\r\n\r\n",
         "HTTP/1.1 200 Connection established\r\nVia: test\r\n\r\n"}},
       true,
       0},
      {"connect blank agent",
       svNoSocks,
       false,
       "",
       "",
       "  ",
       "localhost",
       {{"CONNECT localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
         "HTTP/1.0 200 OK\r\n\r\n"}},
       true,
       0},
      {"connect resolved",
       svNoSocks,
       true,
       "",
       "",
       "",
       "::1",
       {{"CONNECT [::1]:8080 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"}},
       true,
       0},
      {"connect basic",
       svNoSocks,
       false,
       "user",
       "pass",
       "",
       "localhost",
       {{"CONNECT localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\n"
         "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
         "HTTP/1.1 200 OK\r\n\r\n"}},
       true,
       0},
      {"connect 407",
       svNoSocks,
       false,
       "user",
       "hunter2",
       "",
       "localhost",
       {{"CONNECT localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\n"
         "Proxy-Authorization: Basic dXNlcjpodW50ZXIy\r\n\r\n",
         "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}},
       false,
       407},
  };
}

// Options for a proxy on 127.0.0.1:Port.
TProxyOptions ProxyAt(int Port, TQVSocksVersion Version, bool ResolveDNS,
                      const std::string& User = "", const std::string& Password = "") {
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = Port;
  options.SocksVersion = Version;
  options.ResolveDNS = ResolveDNS;
  options.Username = User;
  options.Password = Password;
  return options;
}

TEST(ZqVioProxy, HandshakesAgainstAScriptedProxy) {
  for (const TProxyCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    TScriptedProxy proxy(c.Steps, c.Grant);
    // Both families are allowed because the table has IPv4 and IPv6 targets. The SOCKS 4 case with
    // localhost must still pick the IPv4 address, the only kind its request can hold.
    TQVVioTcp vio(ProxyAt(proxy.Port(), c.Version, c.ResolveDNS, c.User, c.Password), c.UserAgent,
                  c.Target, cTargetPort, TIPVersion::ivIPBoth);
    // Keeps a handshake that goes wrong from holding up the test for the default time-out.
    vio.SetTimeout(3);
    if (c.Grant) {
      ASSERT_NO_THROW(vio.Connect());
      // Bytes that came with the reply are the tunnel's first bytes.
      std::vector<uint8_t> buf(cTunnel.size());
      EXPECT_EQ(vio.Read(buf, 0, static_cast<int32_t>(buf.size())), 6);
      EXPECT_EQ(std::string(buf.begin(), buf.end()), cTunnel);
      const uint8_t echo[3] = {'a', 'b', 'c'};
      EXPECT_EQ(vio.Write(echo, 0, 3), 3);
      // The buffer still has room for six bytes; only the first three are overwritten, so only
      // those are compared.
      EXPECT_EQ(vio.Read(buf, 0, 3), 3);
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "abc");
    } else {
      try {
        vio.Connect();
        ADD_FAILURE() << "the refusal was taken for a grant";
      } catch (const SocketException& e) {
        EXPECT_EQ(e.ErrorCode, c.RefusalCode) << e.Message;
        // An empty password would be found in any message, so only cases that have one check that
        // it stays out of the text.
        if (!c.Password.empty()) {
          EXPECT_EQ(e.Message.find(c.Password), std::string::npos);
        }
        EXPECT_FALSE(vio.GetConnected());
      }
    }
    // The outcome alone does not show that the request was right; the proxy's own record of the
    // bytes does.
    EXPECT_EQ(proxy.Mismatch(), "");
  }
}

TEST(ZqVioProxy, RefusalTexts) {
  struct TCase {
    TQVSocksVersion Version;
    std::vector<TStep> Steps;
    const char* Message;
  };
  // The texts come from different stages: a quoted HTTP status line, a SOCKS 5 reply code turned
  // into words, and a SOCKS 4 code that is also shown as a number (0x5D is 93). The last three are
  // broken replies: a wrong version byte, a first line that is not HTTP, and one byte where two
  // are due.
  const TCase cases[] = {
      {svNoSocks,
       {{"CONNECT localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
         "HTTP/1.1 403 Forbidden\r\n\r\n"}},
       "The proxy refused the connection: HTTP/1.1 403 Forbidden"},
      {svSocks5,
       {{std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2)},
        {Socks5Request(std::string("\x03\x09", 2) + "localhost"),
         std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)}},
       "SOCKS 5: Connection refused"},
      {svSocks4,
       {{std::string("\x04\x01", 2) + Port2(cTargetPort) + std::string("\0\0\0\x01", 4) + '\0' +
             "localhost" + '\0',
         std::string("\x00\x5D\x00\x00\x00\x00\x00\x00", 8)}},
       "SOCKS 4: request rejected because identd reports a different user-id (93)"},
      {svSocks5,
       {{std::string("\x05\x01\x00", 3), std::string("\x04\x00", 2)}},
       "Invalid reply from the proxy"},
      {svNoSocks,
       {{"CONNECT localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
         "SSH-2.0-OpenSSH\r\n\r\n"}},
       "Invalid reply from the proxy"},
      {svSocks5,
       {{std::string("\x05\x01\x00", 3), std::string("\x05", 1)}},
       "The proxy closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    // With no grant the connection ends after the last reply. The case with the one-byte reply
    // needs that to see a closed connection rather than a time-out.
    TScriptedProxy proxy(c.Steps, false);
    TQVVioTcp vio(ProxyAt(proxy.Port(), c.Version, false), "", "localhost", cTargetPort,
                  TIPVersion::ivIPv4);
    vio.SetTimeout(3);
    EXPECT_EQ(test::MessageOf<SocketException>([&] { vio.Connect(); }), c.Message);
    EXPECT_EQ(proxy.Mismatch(), "");
  }
}

TEST(ZqVioProxy, OverlongFieldsAndControlCharactersAreRefusedBeforeSending) {
  struct TCase {
    const char* Name;
    TQVSocksVersion Version;
    std::string User, Password, UserAgent, Target;
  };
  // SOCKS 5 stores each length in one byte, so 255 is the most and 256 is one too many. In SOCKS 4
  // a zero ends a field, so "a\0b" would be cut after the first letter. In an HTTP request a line
  // break inside a value would start a header line of its own.
  const TCase cases[] = {
      {"socks5 user", svSocks5, std::string(256, 'u'), "p", "", "localhost"},
      {"socks5 password", svSocks5, "u", std::string(256, 'p'), "", "localhost"},
      {"socks5 host", svSocks5, "", "", "", std::string(256, 'h')},
      {"connect agent", svNoSocks, "", "", "X\r\nEvil: 1", "localhost"},
      {"connect host", svNoSocks, "", "", "", "host\r\nX-Evil: 1"},
      {"socks4a host", svSocks4, "", "", "", std::string("a\0b", 3)},
      {"socks4 user", svSocks4, std::string("u\0v", 3), "", "", "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The single step with an empty Expect makes the proxy record whatever arrives.
    TScriptedProxy proxy({{"", ""}}, false);
    TQVVioTcp vio(ProxyAt(proxy.Port(), c.Version, false, c.User, c.Password), c.UserAgent,
                  c.Target, cTargetPort, TIPVersion::ivIPv4);
    // The type of the exception is left open; what counts is that Connect fails and nothing was
    // sent.
    EXPECT_ANY_THROW(vio.Connect());
    vio.Close();
    // Let the proxy's read of 300 ms see the close.
    for (int i = 0; i < 40 && proxy.Accepted() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Longer than the proxy's read of 300 ms, so that read has ended and stored its result before
    // it is looked at.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(proxy.Unexpected(), "");
  }
}

TEST(ZqVioProxy, ProxyFlagWithoutSocksConnectsDirectly) {
  TLoopbackServer target("127.0.0.1", [](int Fd) { test::Echo(Fd); });
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  // With nothing listening at the proxy's port, Connect can succeed only if it goes straight to
  // the target.
  options.Port = test::ClosedPort();  // a dead proxy
  options.ProxyFlag = true;
  TQVVioTcp vio(options, "", "127.0.0.1", target.Port(), TIPVersion::ivIPv4);
  ASSERT_NO_THROW(vio.Connect());
  EXPECT_EQ(vio.GetRemotePort(), target.Port());
  // With SOCKS the flag does not apply: the dead proxy is tried.
  options.SocksVersion = svSocks5;
  TQVVioTcp socks(options, "", "127.0.0.1", target.Port(), TIPVersion::ivIPv4);
  try {
    socks.Connect();
    FAIL() << "connected around the SOCKS proxy";
  } catch (const SocketException& e) {
    // 111 is ECONNREFUSED on Linux, here from the proxy's port, since the target itself is
    // listening.
    EXPECT_EQ(e.ErrorCode, 111);
  }
}

TEST(ZqVioProxy, OverlongConnectReplyIsCut) {
  // The status line alone would be a grant, but the header of 70000 letters passes the limit of
  // 65536 bytes before the blank line comes, and the length decides.
  TScriptedProxy proxy({{"CONNECT localhost:8080 HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"}},
                       false);
  TQVVioTcp vio(ProxyAt(proxy.Port(), svNoSocks, false), "", "localhost", cTargetPort,
                TIPVersion::ivIPv4);
  EXPECT_EQ(test::MessageOf<SocketException>([&] { vio.Connect(); }),
            "The proxy reply is longer than 65536 bytes");
}

}  // namespace
}  // namespace tvx
