// The tunnel channel through a real script: the Python fixture under peers/ holds the TCP
// connection to `openssl s_server -tls1_3 -rev`, and a secure socket with enabled HTTP options
// runs TLS over the tunnel through the library's HTTP client, so the independent TLS peer
// checks every byte the tunnel carried. Over an http and an https script URL and through
// tinyproxy as the HTTP proxy; the script refuses wrong credentials.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "common/TestTools.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/http/ZqVioHttp.h"
#include "transport/tls/ZqSecureSocket.h"
#include "transport/tls/ZqTLS13HandshakeLayer.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;

const std::string cScript = std::string(TVX_PEERS_DIR) + "/http_tunnel_script.py";

std::vector<std::string> ScriptArgs(int Port, const std::string& Chain) {
  std::vector<std::string> args = {"/usr/bin/python3", cScript, "--port",     std::to_string(Port),
                                   "--user",           "alice", "--password", "s3cret"};
  if (!Chain.empty()) {
    args.insert(args.end(), {"--cert", Chain, "--key", cPki + "/leaf-rsa.key"});
  }
  return args;
}

// The script on a free port; with a chain file it serves https.
struct TScript {
  explicit TScript(int APort, const std::string& Chain = {})
      : Port(APort), Peer(ScriptArgs(APort, Chain), APort) {}
  int Port;
  TPeerProcess Peer;
};

class ZqVioHttpCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    if (DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    TTls13HandshakeProtocol::Register();
  }

  // 1 MiB of lines out in 64 KiB pieces, each piece's lines back reversed.
  static void ExpectReversedLines(const std::function<void(const std::string&)>& Send,
                                  const std::function<int32_t(uint8_t*, int32_t)>& Receive) {
    constexpr size_t cLine = 64, cChunk = 65536, cTotal = 1048576;
    size_t lineNo = 0;
    for (size_t sent = 0; sent < cTotal; sent += cChunk) {
      std::string out, expected;
      for (size_t i = 0; i < cChunk / cLine; ++i, ++lineNo) {
        std::string line = std::to_string(lineNo) + ":";
        while (line.size() < cLine - 1)
          line += static_cast<char>('a' + (line.size() * 7 + lineNo) % 26);
        out += line + "\n";
        expected += std::string(line.rbegin(), line.rend()) + "\n";
      }
      Send(out);
      std::string got;
      uint8_t buf[16384];
      while (got.size() < expected.size()) {
        int32_t n = Receive(buf, sizeof buf);
        ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
        got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      }
      ASSERT_EQ(got, expected) << "chunk at " << sent;
    }
  }

  // A secure socket whose HTTP options are enabled builds the tunnel over the library's HTTP
  // client, connects plain and switches to TLS.
  static void ExpectSecureSocket(const THttpOptions& Http, const TProxyOptions& Proxy,
                                 int TargetPort) {
    TQVVioHttp::Register();
    TSecureSocket socket(&Http, &Proxy, "", "localhost", TargetPort, TIPVersion::ivIPv4);
    ASSERT_NE(dynamic_cast<TQVVioHttp*>(socket.GetVio()), nullptr);
    socket.SetTimeout(10);
    socket.Connect();
    ASSERT_TRUE(socket.GetConnected());
    TClientSetup setup({P::spTls13}, {CA::caAES_128_GCM_SHA256});
    socket.AssignSecurityOptions(setup.Options);
    socket.SetIsSecure(true);
    ExpectReversedLines(
        [&](const std::string& Out) {
          std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(Out.data()), Out.size());
          ASSERT_EQ(socket.Write(data, 0, static_cast<int32_t>(Out.size())),
                    static_cast<int32_t>(Out.size()));
        },
        [&](uint8_t* B, int32_t C) {
          return socket.ReadNoWait(std::span<uint8_t>(B, static_cast<size_t>(C)), 0, C);
        });
    socket.Shutdown();
    socket.Close();
  }
};

THttpOptions ScriptOptions(const std::string& Url) {
  THttpOptions http;
  http.Enabled = true;
  http.Url = Url;
  http.Username = "alice";
  http.Password = "s3cret";
  return http;
}

TEST_F(ZqVioHttpCrosscheck, SecureSocketThroughTheScript) {
  TServer server("rsa", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TScript script(ClosedPort());
  ASSERT_TRUE(script.Peer.Ready());
  TProxyOptions direct;
  ExpectSecureSocket(ScriptOptions("http://127.0.0.1:" + std::to_string(script.Port) + "/t.php"),
                     direct, server.Port);
}

TEST_F(ZqVioHttpCrosscheck, SecureSocketThroughAnHttpsScript) {
  TServer server("p256", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TTempDir dir;
  const std::string chain = (dir / "chain.pem").string();
  {
    std::ofstream out(chain);
    for (const char* part : {"/leaf-rsa.pem", "/inter.pem"}) {
      std::ifstream in(cPki + part);
      out << in.rdbuf();
    }
  }
  TScript script(ClosedPort(), chain);
  ASSERT_TRUE(script.Peer.Ready());
  // The test PKI is not in the system store: the script's certificate is accepted unchecked.
  THttpOptions http = ScriptOptions("https://localhost:" + std::to_string(script.Port) + "/tunnel");
  http.TrustServerCertificate = true;
  TProxyOptions direct;
  ExpectSecureSocket(http, direct, server.Port);
}

TEST_F(ZqVioHttpCrosscheck, SecureSocketThroughTinyproxy) {
  if (!HaveTool("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  TServer server("ed25519", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TScript script(ClosedPort());
  ASSERT_TRUE(script.Peer.Ready());
  TTempDir dir;
  int proxyPort = ClosedPort();
  {
    std::ofstream conf(dir / "tinyproxy.conf");
    conf << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\n"
         << "BasicAuth user pass\nAllow 127.0.0.1\nLogLevel Critical\n";
  }
  TPeerProcess proxy({"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, proxyPort);
  ASSERT_TRUE(proxy.Ready());
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = proxyPort;
  options.Username = "user";
  options.Password = "pass";
  ExpectSecureSocket(ScriptOptions("http://127.0.0.1:" + std::to_string(script.Port) + "/t"),
                     options, server.Port);
}

TEST_F(ZqVioHttpCrosscheck, WrongCredentialsAreRefused) {
  TScript script(ClosedPort());
  ASSERT_TRUE(script.Peer.Ready());
  THttpOptions http = ScriptOptions("http://127.0.0.1:" + std::to_string(script.Port) + "/t");
  http.Password = "wrong-secret";
  TProxyOptions direct;
  auto vio = std::make_unique<TQVVioHttp>(nullptr, http, direct, "localhost", ClosedPort(),
                                          TIPVersion::ivIPv4);
  vio->SetTimeout(10);
  try {
    vio->Connect();
    ADD_FAILURE() << "connected";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message, "Cannot establish HTTP connection: Unauthorized");
    EXPECT_EQ(e.Message.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace tvx
