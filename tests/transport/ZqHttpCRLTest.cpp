// The CRL download over the HTTP client: GetCRL fetches a distribution point's CRL from a
// server on 127.0.0.1 once allowed, asks nothing when not, and a download is capped.
#include <gtest/gtest.h>

#include "tests/transport/ZqCertificateTestTools.h"
#include "tests/transport/ZqHttpTestTools.h"
#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

using namespace test;

class ZqHttpCRL : public ::testing::Test {
 protected:
  void SetUp() override {
    TZqCRLList::ClearCache();
    ZqHttpRegisterCRLDownloader();
  }
  void TearDown() override {
    ZqHttpUnregisterCRLDownloader();
    TZqCRLList::ClearCache();
  }
};

std::string Answer(const TBytes& Body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\nContent-Length: " +
         std::to_string(Body.size()) + "\r\n\r\n" + std::string(Body.begin(), Body.end());
}

TEST_F(ZqHttpCRL, GetCRLDownloadsFromTheDistributionPoint) {
  TRecordingServer server({{Answer(ReadFileBytes(cPki + "/inter.crl.der"))}});
  const auto point = UrlPoint(server.Url("/inter.crl"));
  std::shared_ptr<TZqCRL> crl;
  // Not allowed: no request arrives.
  EXPECT_FALSE(TZqCRLList::GetCRL(nullptr, nullptr, false, nullptr, *point, {}, false, crl));
  EXPECT_EQ(server.Accepted(), 0);

  ASSERT_TRUE(TZqCRLList::GetCRL(nullptr, nullptr, true, nullptr, *point, {}, false, crl));
  EXPECT_EQ(crl->GetIssuer(), "Torvex Test Intermediate");
  EXPECT_TRUE(crl->IsRevoked(*Pki("revoked")));
  EXPECT_FALSE(crl->IsRevoked(*Pki("leaf-rsa")));
  EXPECT_TRUE(server.Request(0).starts_with("GET /inter.crl HTTP/1.1\r\n"));
  // The cache answers the next time.
  EXPECT_TRUE(TZqCRLList::GetCRL(nullptr, nullptr, true, nullptr, *point, {}, false, crl));
  EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(ZqHttpCRL, DownloadsFailOnErrorsAndOversizedBodies) {
  TRecordingServer server({
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((16 << 20) + 1) + "\r\n\r\n" +
       std::string((16 << 20) + 1, 'c')},
  });
  try {
    ZqHttpDownloadCRL(server.Url("/missing.crl"), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 404);
  }
  try {
    ZqHttpDownloadCRL(server.Url("/huge.crl"), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message, "Protocol error: message length is invalid");
  }
  // A proxy from the caller's options is used: the tunnel's CONNECT names the origin.
  TRecordingServer proxy({{"HTTP/1.1 200 OK\r\n\r\n"}, {Answer({1, 2, 3})}});
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = proxy.Port();
  EXPECT_EQ(ZqHttpDownloadCRL("http://crl.test/x.crl", &options), (TBytes{1, 2, 3}));
  EXPECT_TRUE(proxy.Request(0).starts_with("CONNECT crl.test:80 HTTP/1.1\r\n"));
}

}  // namespace
}  // namespace tvx
