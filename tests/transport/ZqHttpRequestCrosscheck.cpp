// The HTTP client against independent peers on loopback: files over TLS from openssl
// s_server, and a recording server of the test through tinyproxy (HTTP CONNECT with Basic
// credentials) and microsocks (SOCKS 5 with a user), where the origin never sees the proxy's
// lines or password. A missing program skips its test.
#include <gtest/gtest.h>

#include <fstream>

#include "PeerProcess.h"
#include "common/TestTools.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "tests/transport/ZqHttpTestTools.h"
#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

using test::TPeerProcess;
using test::TRecordingServer;

const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

TEST(ZqHttpRequestPeers, HttpsFileFromOpensslServer) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  test::TTempDir dir;
  std::string content(100000, 0);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  {
    std::ofstream f(dir / "file.bin", std::ios::binary);
    f << content;
  }
  const int port = test::ClosedPort();
  const std::string pki = test::cPki;
  TPeerProcess server(
      {"sh", "-c",
       "cd " + dir.Path().string() + " && sleep 60 | exec openssl s_server -accept 127.0.0.1:" +
           std::to_string(port) + " -cert " + pki + "/leaf-p256.pem -key " + pki +
           "/leaf-p256.key -cert_chain " + pki + "/inter.pem -WWW -quiet"},
      port);
  ASSERT_TRUE(server.Ready());
  TZqStorage storage;
  auto ca = test::Pki("ca");
  ca->SetItemName("ca");
  storage.GetCertificates().Add(ca);
  // The readiness probe took one connection; s_server then serves one at a time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto r =
        TZqHttpWebRequest::CreateForUrl("https://localhost:" + std::to_string(port) + "/file.bin");
    r->GetSSLOptions().SetStorage(&storage);
    r->GetSSLOptions().CACertificateName = "ca";
    auto response = r->GetResponse();
    EXPECT_TRUE(response->IsSecure());
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_EQ(response->ReadAsString(), content);
  }
}

TEST(ZqHttpRequestPeers, TinyproxyTunnelWithBasicAuth) {
  if (!test::HaveTool("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  test::TTempDir dir;
  const int port = test::ClosedPort();
  {
    std::ofstream conf(dir / "tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\n"
         << "BasicAuth user secret-pw\nAllow 127.0.0.1\nLogLevel Critical\n";
  }
  TPeerProcess proxy({"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, port);
  ASSERT_TRUE(proxy.Ready());
  TRecordingServer origin({{kAnswer}, {kAnswer}});
  for (const char* group : {"", "tinyproxy-pooled"}) {
    SCOPED_TRACE(group);
    auto r = TZqHttpWebRequest::CreateForUrl(origin.Url("/file.txt"));
    r->SetConnectionGroupName(group);
    r->GetProxy().Address = "127.0.0.1";
    r->GetProxy().Port = port;
    r->GetProxy().GetCredentials().UserName = "user";
    r->GetProxy().GetCredentials().Password = "secret-pw";
    EXPECT_EQ(r->GetResponse()->ReadAsString(), "hello");
  }
  TZqConnectionPoolManager::Clear();
  for (const auto& request : origin.Requests()) {
    EXPECT_TRUE(request.starts_with("GET /file.txt HTTP/1.1\r\n")) << request;
    EXPECT_EQ(request.find("Proxy-"), std::string::npos) << request;
    EXPECT_EQ(request.find(ZqBasicLine("user", "secret-pw").substr(6)), std::string::npos)
        << request;
  }

  auto r = TZqHttpWebRequest::CreateForUrl(origin.Url());
  r->GetProxy().Address = "127.0.0.1";
  r->GetProxy().Port = port;
  r->GetProxy().GetCredentials().UserName = "user";
  r->GetProxy().GetCredentials().Password = "wrong-secret";
  try {
    r->GetResponse();
    ADD_FAILURE() << "the tunnel opened without valid credentials";
  } catch (const HttpException& e) {
    EXPECT_TRUE(e.StatusCode == 401 || e.StatusCode == 407) << e.StatusCode;
    EXPECT_EQ(e.Message.find("wrong-secret"), std::string::npos);
  }
  EXPECT_EQ(origin.Requests().size(), 2u);
}

TEST(ZqHttpRequestPeers, MicrosocksSocks5) {
  if (!test::HaveTool("microsocks")) GTEST_SKIP() << "microsocks is not installed";
  const int port = test::ClosedPort();
  TPeerProcess proxy(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "user", "-P", "pass"},
      port);
  ASSERT_TRUE(proxy.Ready());
  TRecordingServer origin({{kAnswer}});
  auto r = TZqHttpWebRequest::CreateForUrl(origin.Url("/s"));
  r->GetProxy().Address = "127.0.0.1";
  r->GetProxy().Port = port;
  r->GetProxy().SocksVersion = svSocks5;
  r->GetProxy().GetCredentials().UserName = "user";
  r->GetProxy().GetCredentials().Password = "pass";
  EXPECT_EQ(r->GetResponse()->ReadAsString(), "hello");
  const std::string request = origin.Request(0);
  EXPECT_EQ(request, "GET /s HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.Port()) +
                         "\r\nConnection: keep-alive\r\n\r\n");
}

}  // namespace
}  // namespace tvx
