// The HTTP client against independent peers on loopback: files over TLS from openssl
// s_server, a revoked server certificate whose CRL the client downloads from a server of the
// test, and a recording server of the test through tinyproxy (HTTP CONNECT with Basic
// credentials) and microsocks (SOCKS 5 with a user), where the origin never sees the proxy's
// lines or password. A missing program skips its test.
#include <gtest/gtest.h>

#include <fstream>

#include "PeerProcess.h"
#include "common/TestTools.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "tests/transport/ZqHttpTestTools.h"
#include "tests/transport/ZqHttpTrustTestTools.h"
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
  test::TFixtureTrust trust;
  // The readiness probe took one connection; s_server then serves one at a time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto r =
        TZqHttpWebRequest::CreateForUrl("https://localhost:" + std::to_string(port) + "/file.bin");
    trust.Apply(*r);
    auto response = r->GetResponse();
    EXPECT_TRUE(response->IsSecure());
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_EQ(response->ReadAsString(), content);
  }
}

// A leaf for localhost under the fixture intermediate whose CRL distribution point is CrlUrl,
// written to Dir/Name.pem with the key of the fixture's revoked leaf. With Revoked it takes the
// serial that the intermediate's CRL lists, which makes it revoked as well.
void MakeLeaf(const test::TTempDir& Dir, const std::string& Name, const std::string& CrlUrl,
              bool Revoked) {
  const std::string pki = test::cPki;
  {
    std::ofstream ext(Dir / "ext.cnf");
    ext << "[leaf]\nbasicConstraints = CA:FALSE\n"
        << "keyUsage = critical, digitalSignature, keyEncipherment\n"
        << "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost, IP:127.0.0.1\n"
        << "crlDistributionPoints = URI:" << CrlUrl << "\nauthorityKeyIdentifier = keyid\n";
  }
  std::string serial = "0x7E55";
  if (Revoked) {
    auto r = test::RunCommand("openssl x509 -noout -serial -in " + pki + "/revoked.pem");
    ASSERT_EQ(r.ExitCode, 0);
    ASSERT_TRUE(r.Output.starts_with("serial=")) << r.Output;
    serial = "0x" + r.Output.substr(7, r.Output.find_first_of("\r\n") - 7);
  }
  const std::string out = (Dir / Name).string();
  auto r = test::RunCommand(
      "openssl req -new -key " + pki + "/revoked.key -subj /CN=localhost -out " + out +
      ".csr 2>&1 && openssl x509 -req -in " + out + ".csr -CA " + pki + "/inter.pem -CAkey " + pki +
      "/inter.key -set_serial " + serial + " -days 30 -sha256 -extfile " +
      (Dir / "ext.cnf").string() + " -extensions leaf -out " + out + ".pem 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

// openssl s_server with Dir/Name.pem and the intermediate, serving Dir's files.
TPeerProcess CertServer(const test::TTempDir& Dir, const std::string& Name, int Port) {
  const std::string pki = test::cPki;
  return TPeerProcess(
      {"sh", "-c",
       "cd " + Dir.Path().string() + " && sleep 60 | exec openssl s_server " +
           "-accept 127.0.0.1:" + std::to_string(Port) + " -cert " + Name + ".pem -key " + pki +
           "/revoked.key -cert_chain " + pki + "/inter.pem -WWW -quiet"},
      Port);
}

TEST(ZqHttpRequestPeers, RevokedServerCertificateFoundThroughItsCRL) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  TZqCRLList::ClearCache();
  ZqHttpRegisterCRLDownloader();
  struct TUndo {
    ~TUndo() {
      ZqHttpUnregisterCRLDownloader();
      TZqCRLList::ClearCache();
    }
  } undo;
  const TBytes crl = test::ReadFileBytes(test::cPki + "/inter.crl.der");
  const std::string crlAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\nContent-Length: " +
      std::to_string(crl.size()) + "\r\n\r\n" + std::string(crl.begin(), crl.end());
  TRecordingServer crlServer({{crlAnswer}, {crlAnswer}});
  test::TTempDir dir;
  { std::ofstream(dir / "index.txt") << "hello"; }
  ASSERT_NO_FATAL_FAILURE(MakeLeaf(dir, "revoked-here", crlServer.Url("/inter.crl"), true));
  ASSERT_NO_FATAL_FAILURE(MakeLeaf(dir, "valid-here", crlServer.Url("/inter.crl"), false));
  const int revokedPort = test::ClosedPort();
  TPeerProcess revoked = CertServer(dir, "revoked-here", revokedPort);
  ASSERT_TRUE(revoked.Ready());
  const int validPort = test::ClosedPort();
  TPeerProcess valid = CertServer(dir, "valid-here", validPort);
  ASSERT_TRUE(valid.Ready());

  test::TFixtureTrust trust;
  auto request = [&](int Port, bool AllowLoadCRLByHttp) {
    auto r =
        TZqHttpWebRequest::CreateForUrl("https://localhost:" + std::to_string(Port) + "/index.txt");
    trust.Apply(*r);
    r->GetSSLOptions().Flags.AllowLoadCRLByHttp = AllowLoadCRLByHttp;
    return r;
  };
  auto failure = [](TZqHttpWebRequest& R) {
    try {
      R.GetResponse();
    } catch (const EZqError& e) {
      return e.Code;
    }
    return TZqErrorCode::seInternalError;
  };
  // Not allowed to download: the CRL cannot be had, which fails the check, and no request
  // reaches the CRL server.
  EXPECT_EQ(failure(*request(revokedPort, false)), TZqErrorCode::seCRLNotFound);
  EXPECT_EQ(crlServer.Accepted(), 0);
  // Downloaded: the certificate is revoked.
  EXPECT_EQ(failure(*request(revokedPort, true)), TZqErrorCode::seCertificateIsRevoked);
  ASSERT_EQ(crlServer.Requests().size(), 1u);
  EXPECT_TRUE(crlServer.Request(0).starts_with("GET /inter.crl HTTP/1.1\r\n"));
  // A leaf the CRL does not list passes with the same CRL, now from the cache.
  EXPECT_EQ(request(validPort, true)->GetResponse()->ReadAsString(), "hello");
  EXPECT_EQ(crlServer.Accepted(), 1);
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
