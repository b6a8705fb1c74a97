// The HTTP client against a recording server, on what an answer must hold before it counts:
// a head cut off by the close, interim answers without end, a proxy's 401 to the tunnel's
// CONNECT, and what the address and the request target carry into the Host line and the
// Digest answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/QVBase64.h"
#include "core/QVFunctionsHex.h"
#include "core/QVHash.h"
#include "tests/transport/ZqHttpTestTools.h"
#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

using test::TRecordingServer;

std::string Ok(const std::string& Body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// The body, or the class and message of what GetResponse or the body's reading raised.
std::string Outcome(TZqHttpWebRequest& Request) {
  try {
    return "body " + Request.GetResponse()->ReadAsString();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
}

const std::string cInvalid = "HttpException: Protocol error: message is invalid";
const std::string cInvalidLength = "HttpException: Protocol error: message length is invalid";

// An answer ends where its framing says, never where the connection happens to close: a head
// without its blank line, or a chunked body without its last chunk, is not a whole answer, and
// neither a status nor a body may come of it. A body whose last chunk came is whole although
// the close cuts its trailer section.
TEST(ZqHttpExchange, AnAnswerCutOffByTheCloseFails) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
  struct {
    const char* Name;
    std::string Answer;
    std::string Outcome;
  } cases[] = {
      {"status line", "HTTP/1.1 200 OK", cInvalid},
      {"within a header", "HTTP/1.1 200 OK\r\nX-One: 1", cInvalid},
      {"after a header", "HTTP/1.1 200 OK\r\nX-One: 1\r\n", cInvalid},
      {"no body expected", "HTTP/1.1 204 No Content\r\nX-One: 1\r\n", cInvalid},
      {"error status", "HTTP/1.1 404 Not Found\r\nX-One: 1\r\n", cInvalid},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: /x", cInvalid},
      {"last chunk size", chunked + "0", cInvalidLength},
      {"trailer", chunked + "0\r\nX-Sum: 1", "body hello"},
      {"trailer end", chunked + "0\r\n", "body hello"},
      // Whole answers: a body without length does end at the close.
      {"whole, body to the close", "HTTP/1.1 200 OK\r\nX-One: 1\r\n\r\nrest", "body rest"},
      {"whole, empty body", "HTTP/1.1 200 OK\r\n\r\n", "body "},
      {"whole, bare line feeds", "HTTP/1.1 200 OK\nX-One: 1\n\nrest", "body rest"},
      {"whole, chunked", chunked + "0\r\nX-Sum: 1\r\n\r\n", "body hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingServer server({{c.Answer, true}, {Ok("second"), true}});
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url("/a"));
    r->SetReadWriteTimeout(5);
    EXPECT_EQ(Outcome(*r), c.Outcome);
    // Nothing of a broken head stands as the request's status.
    if (c.Outcome == cInvalid) {
      EXPECT_EQ(r->GetStatusCode(), 0);
    }
    EXPECT_EQ(server.Requests().size(), 1u);  // no redirect followed, nothing sent again
  }
}

// Interim answers before the final one share one budget, the size of a header block: a few
// pass, a server that never stops sending them does not keep the client reading for ever.
TEST(ZqHttpExchange, InterimAnswersAreBounded) {
  const std::string continued = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
  std::string endless;
  while (endless.size() <= static_cast<size_t>(cZqHttpMaxHeaderBlock))
    endless += "HTTP/1.1 102 Processing\r\n\r\n";
  struct {
    const char* Name;
    std::string Answer;
    std::string Outcome;
  } cases[] = {
      {"a few", continued + hints + continued + Ok("final"), "body final"},
      {"endless", endless + Ok("final"), cInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingServer server({{c.Answer}});
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    EXPECT_EQ(Outcome(*r), c.Outcome);
  }
}

// A proxy asks for its own credentials with 407. A 401 to the tunnel's CONNECT is no
// challenge of the origin: answering it would send a Digest of the origin's credentials over
// the proxy's nonce into the tunnel.
TEST(ZqHttpExchange, AProxys401ToConnectFailsTheTunnel) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"proxy\", nonce=\"n1\", "
      "qop=\"auth\"\r\nContent-Length: 6\r\n\r\ndenied";
  TRecordingServer proxy({{challenge},
                          {"HTTP/1.1 200 Connection established\r\n\r\n"},
                          {Ok("origin")},
                          {Ok("origin")}});
  auto r = TZqHttpWebRequest::CreateForUrl("http://h/a");
  r->GetProxy().Address = "127.0.0.1";
  r->GetProxy().Port = proxy.Port();
  r->GetCredentials().UserName = "Mufasa";
  r->GetCredentials().Password = "Circle of Life";
  int asked = 0;
  r->SetOnAuthenticationNeeded([&](TZqHttpWebRequest&) { ++asked; });
  try {
    r->GetResponse();
    ADD_FAILURE() << "no exception";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 401);
    EXPECT_EQ(e.ServerMessage, "denied");
  }
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_TRUE(proxy.Request(0).starts_with("CONNECT h:80 HTTP/1.1\r\n"));
  EXPECT_EQ(proxy.Request(0).find("Authorization"), std::string::npos);
}

// The host follows the authority's last "@" (RFC 3986 3.2): a raw "@" in the password stays
// in the credentials and never reaches the Host line or the connect.
TEST(ZqHttpExchange, TheHostFollowsTheLastAt) {
  TRecordingServer server({{Ok("in")}});
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
  auto r = TZqHttpWebRequest::CreateForUrl("http://user:p@ss@" + hostPort + "/x");
  EXPECT_EQ(Outcome(*r), "body in");
  const std::string sent = server.Request(0);
  EXPECT_TRUE(sent.starts_with("GET /x HTTP/1.1\r\nHost: " + hostPort + "\r\n")) << sent;
  const std::string basic = "user:p@ss";
  const TBytes token =
      TBase64::Encode(std::span(reinterpret_cast<const uint8_t*>(basic.data()), basic.size()));
  EXPECT_NE(sent.find("Authorization: Basic " + std::string(token.begin(), token.end())),
            std::string::npos)
      << sent;
}

// The Digest uri is a quoted-string: a '"' or '\' of the request target stands as a quoted
// pair there, while the hash takes the target as the request line carries it.
TEST(ZqHttpExchange, TheDigestUriIsQuoted) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
      "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
  TRecordingServer server({{challenge}, {Ok("in")}});
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url("/a\"b\\c"));
  r->GetCredentials().UserName = "u";
  r->GetCredentials().Password = "p";
  r->SetCnonceSource([](const THashAlgorithmClass&) { return std::string("cn"); });
  EXPECT_EQ(Outcome(*r), "body in");
  const std::string second = server.Request(1);
  ASSERT_TRUE(second.starts_with("GET /a\"b\\c HTTP/1.1\r\n")) << second;
  auto md5 = [](const std::string& S) {
    auto h = HashClass<THash_MD5>().Create();
    return BytesToHex(
        h->ComputeHash(std::span(reinterpret_cast<const uint8_t*>(S.data()), S.size())));
  };
  const std::string response = md5(md5("u:r:p") + ":n:00000001:cn:auth:" + md5("GET:/a\"b\\c"));
  EXPECT_NE(second.find("Authorization: Digest username=\"u\", realm=\"r\", "
                        "uri=\"/a\\\"b\\\\c\", nonce=\"n\", qop=auth, nc=00000001, "
                        "cnonce=\"cn\", response=\"" +
                        response + "\""),
            std::string::npos)
      << second;
}

}  // namespace
}  // namespace tvx
