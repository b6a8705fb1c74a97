// The tunnel channel through a real script: the Python fixture under peers/ holds the TCP
// connection to `openssl s_server -tls1_3 -rev`, and a TLS client runs over the tunnel, so
// the independent TLS peer checks every byte the tunnel carried. Over an http and an https
// script URL and through tinyproxy as the HTTP proxy; the script refuses wrong credentials.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/TestTools.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "tests/transport/ZqVioHttpTestClient.h"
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

  std::unique_ptr<TQVVioHttp> Tunnel(int ScriptPort, int TargetPort, const TProxyOptions& Proxy,
                                     const std::string& Password = "s3cret",
                                     const std::string& Base = "http://127.0.0.1:") {
    THttpOptions http;
    http.Enabled = true;
    http.Url = Base + std::to_string(ScriptPort) + "/tunnel";
    http.Username = "alice";
    http.Password = Password;
    auto vio =
        std::make_unique<TQVVioHttp>(nullptr, http, Proxy, "localhost", TargetPort,
                                     TIPVersion::ivIPv4, std::make_shared<TTestHttpClient>());
    vio->SetTimeout(10);
    return vio;
  }

  // TLS over the tunnel, then 1 MiB of lines out and each line back reversed.
  void ExpectReversedLines(TQVVioHttp& Vio) {
    TClientSetup setup({P::spTls13}, {CA::caAES_128_GCM_SHA256});
    TSecureController controller(&setup.Options, ClientHandshakeLayerClass());
    controller.OnSendData = [&Vio](const uint8_t* B, int32_t O, int32_t C) {
      std::span<const uint8_t> data(B, static_cast<size_t>(O + C));
      if (Vio.Write(data, O, C) != C) throw SocketException(Vio.GetLastError());
    };
    controller.OnReceiveData = [&Vio](uint8_t* B, int32_t O, int32_t C) -> int32_t {
      return Vio.ReadNoWait(std::span<uint8_t>(B, static_cast<size_t>(O + C)), O, C);
    };
    controller.Connect();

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
      controller.Send(reinterpret_cast<const uint8_t*>(out.data()), 0,
                      static_cast<int32_t>(out.size()));
      std::string got;
      uint8_t buf[16384];
      while (got.size() < expected.size()) {
        int32_t n = controller.Receive(buf, 0, sizeof buf);
        ASSERT_GT(n, 0) << "after " << got.size() << " bytes: " << Vio.GetLastError();
        got.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
      }
      ASSERT_EQ(got, expected) << "chunk at " << sent;
    }
    controller.Shutdown();
  }
};

TEST_F(ZqVioHttpCrosscheck, TlsThroughTheScript) {
  TServer server("rsa", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TScript script(ClosedPort());
  ASSERT_TRUE(script.Peer.Ready());
  TProxyOptions direct;
  auto vio = Tunnel(script.Port, server.Port, direct);
  vio->Connect();
  ASSERT_TRUE(vio->GetConnected());
  EXPECT_GT(vio->GetTunnelPort(), 0);
  EXPECT_EQ(vio->GetPingInterval(), 110000);  // 120 s less the 10 s receive time-out
  ExpectReversedLines(*vio);
  vio->Close();
  EXPECT_FALSE(vio->GetConnected());
}

TEST_F(ZqVioHttpCrosscheck, TlsThroughAnHttpsScript) {
  TServer server("ed25519", "-tls1_3");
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
  TProxyOptions direct;
  auto vio = Tunnel(script.Port, server.Port, direct, "s3cret", "https://localhost:");
  vio->Connect();
  ASSERT_TRUE(vio->GetConnected());
  ExpectReversedLines(*vio);
  vio->Close();
}

TEST_F(ZqVioHttpCrosscheck, TlsThroughTinyproxy) {
  if (!HaveTool("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  TServer server("p256", "-tls1_3");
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
  auto vio = Tunnel(script.Port, server.Port, options);
  vio->Connect();
  ASSERT_TRUE(vio->GetConnected());
  ExpectReversedLines(*vio);
  vio->Close();
}

TEST_F(ZqVioHttpCrosscheck, WrongCredentialsAreRefused) {
  TScript script(ClosedPort());
  ASSERT_TRUE(script.Peer.Ready());
  TProxyOptions direct;
  auto vio = Tunnel(script.Port, ClosedPort(), direct, "wrong-secret");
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
