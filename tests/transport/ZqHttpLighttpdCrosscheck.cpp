// The HTTP client against lighttpd on loopback: files plain and over TLS byte for byte,
// mod_auth Basic and Digest (MD5 and SHA-256) with right and wrong passwords, a CGI body
// streamed in chunks, mod_redirect hops within the server and to another one, and HEAD then
// GET on one kept-alive connection. Each test runs its own lighttpd on a free port from a
// configuration in a temporary folder; the access log (method, path, status, the client's
// port, the connection's request number) shows which requests shared a connection. Without
// lighttpd the tests skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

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

const char* const cSkipReason = "lighttpd is not installed (scripts/setup.sh installs it)";
const std::string cSecret = "secret file\n";

std::string FileContent() {
  std::string content(100000, 0);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  return content;
}

void WriteFile(const std::filesystem::path& Path, const std::string& Text) {
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream f(Path, std::ios::binary);
  f << Text;
}

// One line of the access log.
struct TLogLine {
  std::string Method, Path;
  int Status = 0;
  int ClientPort = 0;
  int RequestOnConnection = 0;  // 0 for a connection's first request
};

// A lighttpd serving a small site from a temporary folder: files, three protected folders
// (Basic, Digest MD5, Digest SHA-256, user "user" with password "secret-pw") and a CGI.
class TLighttpd {
 public:
  // Extra is appended to the configuration (redirect rules, TLS).
  explicit TLighttpd(const std::string& Extra = {}) : FPort(test::ClosedPort()) {
    const auto& d = FDir.Path();
    WriteFile(d / "www/index.txt", "hello");
    WriteFile(d / "www/file.bin", FileContent());
    for (const char* folder : {"basic", "digest", "digest256"})
      WriteFile(d / "www" / folder / "f.txt", cSecret);
    // Five pieces of 8000 bytes ("000…1" to "000…5") with pauses, so that lighttpd sends
    // them as they come.
    WriteFile(d / "www/cgi/stream.sh",
              "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
              "for i in 1 2 3 4 5; do printf '%08000d' $i; sleep 0.1; done\n");
    WriteFile(d / "users", "user:secret-pw\n");
    const std::string dir = d.string();
    std::ostringstream conf;
    conf << "server.modules = (\"mod_accesslog\", \"mod_auth\", \"mod_authn_file\", "
            "\"mod_cgi\", \"mod_redirect\")\n"
         << "server.document-root = \"" << dir << "/www\"\n"
         << "server.bind = \"127.0.0.1\"\nserver.port = " << FPort << "\n"
         << "server.errorlog = \"" << dir << "/error.log\"\n"
         << "server.stream-response-body = 2\n"
         << "accesslog.filename = \"" << dir << "/access.log\"\n"
         << "accesslog.format = \"%m %U %s %{remote}p %k\"\n"
         << "auth.backend = \"plain\"\n"
         << "auth.backend.plain.userfile = \"" << dir << "/users\"\n"
         << "auth.require = (\n"
         << "  \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"torvex\", "
            "\"require\" => \"valid-user\"),\n"
         << "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"torvex\", "
            "\"require\" => \"valid-user\"),\n"
         << "  \"/digest256/\" => (\"method\" => \"digest\", \"algorithm\" => \"SHA-256\", "
            "\"realm\" => \"torvex\", \"require\" => \"valid-user\"))\n"
         << "$HTTP[\"url\"] =~ \"^/cgi/\" { cgi.assign = (\".sh\" => \"/bin/sh\") }\n"
         << Extra;
    WriteFile(d / "lighttpd.conf", conf.str());
    FProcess.emplace(std::vector<std::string>{"lighttpd", "-D", "-f", dir + "/lighttpd.conf"},
                     FPort);
  }

  bool Ready() const { return FProcess && FProcess->Ready(); }
  int Port() const { return FPort; }
  const test::TTempDir& Dir() const { return FDir; }
  std::string Url(const std::string& Path, const std::string& Scheme = "http") const {
    return Scheme + "://" + (Scheme == "https" ? "localhost" : "127.0.0.1") + ":" +
           std::to_string(FPort) + Path;
  }
  // What went wrong, for a failed start.
  std::string ErrorLog() const { return ReadText("error.log"); }

  // Stops the server, which writes out its access log, and returns the log's lines without
  // the readiness probe (which made no request).
  std::vector<TLogLine> StopAndReadLog() {
    FProcess.reset();
    std::vector<TLogLine> lines;
    std::istringstream in(ReadText("access.log"));
    TLogLine l;
    while (in >> l.Method >> l.Path >> l.Status >> l.ClientPort >> l.RequestOnConnection)
      lines.push_back(l);
    return lines;
  }

 private:
  std::string ReadText(const char* Name) const {
    std::ifstream f(FDir / Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  test::TTempDir FDir;
  int FPort;
  std::optional<TPeerProcess> FProcess;
};

#define TVX_START_LIGHTTPD(server, ...)                         \
  if (!test::HaveTool("lighttpd")) GTEST_SKIP() << cSkipReason; \
  TLighttpd server{__VA_ARGS__};                                \
  ASSERT_TRUE(server.Ready()) << server.ErrorLog()

class ZqHttpLighttpd : public ::testing::Test {
 protected:
  void TearDown() override { TZqConnectionPoolManager::Clear(); }
};

std::unique_ptr<TZqHttpWebRequest> Request(const std::string& Url, const std::string& Group = {},
                                           const std::string& Password = {}) {
  auto r = TZqHttpWebRequest::CreateForUrl(Url);
  r->SetConnectionGroupName(Group);
  if (!Password.empty()) {
    r->GetCredentials().UserName = "user";
    r->GetCredentials().Password = Password;
  }
  return r;
}

TEST_F(ZqHttpLighttpd, HeadThenGetOnOneKeptAliveConnection) {
  TVX_START_LIGHTTPD(server);
  {
    auto head = Request(server.Url("/file.bin"), "lighttpd-head");
    head->SetMethod(rmHEAD);
    auto response = head->GetResponse();
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_EQ(response->GetHeader("Content-Length"), "100000");
    EXPECT_EQ(response->ReadAsString(), "");
  }
  {
    auto get = Request(server.Url("/file.bin"), "lighttpd-head");
    EXPECT_EQ(get->GetResponse()->ReadAsString(), FileContent());
  }
  const auto log = server.StopAndReadLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Method, "HEAD");
  EXPECT_EQ(log[1].Method, "GET");
  EXPECT_EQ(log[1].Status, 200);
  EXPECT_EQ(log[1].ClientPort, log[0].ClientPort);
  EXPECT_EQ(log[1].RequestOnConnection, 1);
}

TEST_F(ZqHttpLighttpd, HttpsFilesOverOneConnection) {
  if (!std::filesystem::exists("/usr/lib/lighttpd/mod_openssl.so"))
    GTEST_SKIP() << "lighttpd's mod_openssl is not installed (package lighttpd-mod-openssl)";
  // The server sends the fixture leaf with its intermediate; the client trusts the root.
  const test::TTempDir keys;
  TBytes pem = test::ReadFileBytes(test::cPki + "/leaf-p256.pem");
  const TBytes inter = test::ReadFileBytes(test::cPki + "/inter.pem");
  pem.insert(pem.end(), inter.begin(), inter.end());
  WriteFile(keys / "server.pem", std::string(pem.begin(), pem.end()));
  TVX_START_LIGHTTPD(server,
                     "server.modules += (\"mod_openssl\")\nssl.engine = \"enable\"\n"
                     "ssl.pemfile = \"" +
                         (keys / "server.pem").string() + "\"\nssl.privkey = \"" + test::cPki +
                         "/leaf-p256.key\"\n");
  test::TFixtureTrust trust;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto r = Request(server.Url("/file.bin", "https"), "lighttpd-tls");
    trust.Apply(*r);
    auto response = r->GetResponse();
    EXPECT_TRUE(response->IsSecure());
    EXPECT_EQ(response->ReadAsString(), FileContent());
  }
  const auto log = server.StopAndReadLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].ClientPort, log[0].ClientPort);
}

TEST_F(ZqHttpLighttpd, BasicAndDigestWithRightAndWrongPasswords) {
  TVX_START_LIGHTTPD(server);
  struct TCase {
    const char* Path;
    const char* Password;
    int Status;    // 0: the file comes
    int Requests;  // what lighttpd saw: Basic is sent at once, Digest answers one challenge
  };
  // clang-format off
  const TCase cases[] = {
      {"/basic/f.txt",     "secret-pw", 0,   1},
      {"/basic/f.txt",     "wrong-pw",  401, 1},
      {"/basic/f.txt",     "",          401, 1},
      {"/digest/f.txt",    "secret-pw", 0,   2},
      {"/digest/f.txt",    "wrong-pw",  401, 2},
      {"/digest256/f.txt", "secret-pw", 0,   2},
      {"/digest256/f.txt", "wrong-pw",  401, 2},
  };
  // clang-format on
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Path) + " " + c.Password);
    auto r = Request(server.Url(c.Path), {}, c.Password);
    try {
      auto response = r->GetResponse();
      EXPECT_EQ(c.Status, 0);
      EXPECT_EQ(response->ReadAsString(), cSecret);
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, c.Status) << e.Message;
      EXPECT_EQ(e.Message.find("wrong-pw"), std::string::npos);
      EXPECT_NE(e.ServerMessage.find("401"), std::string::npos) << e.ServerMessage;
    }
    seen += static_cast<size_t>(c.Requests);
  }
  const auto log = server.StopAndReadLog();
  ASSERT_EQ(log.size(), seen);
  // A right Digest answer is the second request, after the challenge.
  size_t at = 0;
  for (const auto& c : cases) {
    for (int i = 0; i < c.Requests; ++i, ++at) {
      const bool last = i + 1 == c.Requests;
      EXPECT_EQ(log[at].Path, c.Path);
      EXPECT_EQ(log[at].Status, last && c.Status == 0 ? 200 : 401) << c.Path << " " << c.Password;
    }
  }
}

TEST_F(ZqHttpLighttpd, StreamedCgiBodyArrivesChunked) {
  TVX_START_LIGHTTPD(server);
  std::string expected;
  for (char i = '1'; i <= '5'; ++i) expected += std::string(7999, '0') + i;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto response = Request(server.Url("/cgi/stream.sh"), "lighttpd-cgi")->GetResponse();
    EXPECT_TRUE(response->GetChunked());
    EXPECT_EQ(response->ReadAsString(), expected);
    EXPECT_EQ(response->GetContentLength(), static_cast<int64_t>(expected.size()));
  }
  // The body ended at its last chunk, so the second request used the same connection.
  const auto log = server.StopAndReadLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].ClientPort, log[0].ClientPort);
  EXPECT_EQ(log[1].RequestOnConnection, 1);
}

TEST_F(ZqHttpLighttpd, RedirectsWithinTheServerAndToAnother) {
  TRecordingServer other({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere"}});
  TVX_START_LIGHTTPD(server,
                     "url.redirect = (\"^/moved$\" => \"/basic/f.txt\", "
                     "\"^/away$\" => \"" +
                         other.Url("/landed") +
                         "\")\n"
                         "$HTTP[\"url\"] == \"/found\" { url.redirect = (\"\" => "
                         "\"/index.txt\"), url.redirect-code = 302 }\n");
  struct TCase {
    const char* Path;
    std::string Body;
    std::string Landed;
  };
  const TCase cases[] = {
      // Same origin: the Basic credentials go along, or the protected file would be refused.
      {"/moved", cSecret, server.Url("/basic/f.txt")},
      {"/found", "hello", server.Url("/index.txt")},
      {"/away", "there", other.Url("/landed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    auto r = Request(server.Url(c.Path), {}, "secret-pw");
    r->GetCookies().push_back("session=1");
    auto response = r->GetResponse();
    EXPECT_EQ(response->ReadAsString(), c.Body);
    EXPECT_EQ(response->ResponseUri, c.Landed);
  }
  // The other origin got neither the credentials nor the cookie.
  ASSERT_EQ(other.Requests().size(), 1u);
  const std::string landed = other.Request(0);
  EXPECT_TRUE(landed.starts_with("GET /landed HTTP/1.1\r\n")) << landed;
  EXPECT_EQ(landed.find("Authorization"), std::string::npos) << landed;
  EXPECT_EQ(landed.find("Cookie"), std::string::npos) << landed;

  const auto log = server.StopAndReadLog();
  ASSERT_EQ(log.size(), 5u);
  const std::pair<const char*, int> expected[] = {
      {"/moved", 301}, {"/basic/f.txt", 200}, {"/found", 302}, {"/index.txt", 200}, {"/away", 301}};
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].Path, expected[i].first);
    EXPECT_EQ(log[i].Status, expected[i].second);
  }
}

}  // namespace
}  // namespace tvx
