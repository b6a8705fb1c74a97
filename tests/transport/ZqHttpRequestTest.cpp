// The HTTP client against a recording server on 127.0.0.1 with canned answers: the bytes of
// requests, the refusals before any connect, status lines and headers, bodies and the pool,
// redirects and retries, Digest, chunked uploads and the limits on what a server sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transport/ZqHttpTestTools.h"
#include "transport/cms/ZqCMS.h"
#include "transport/http/ZqHttp.h"

namespace tvx {
namespace {

using test::TRecordingServer;
using TAnswer = TRecordingServer::TAnswer;

std::string Ok(const std::string& Body = "", const std::string& Extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n" + Extra +
         "\r\n" + Body;
}

template <typename F>
std::string MessageOf(F&& Fn) {
  try {
    Fn();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  return "no exception";
}

// A unique pool group per test, so no test takes another's idle connection.
std::string Group() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Records the sizes written to it.
class TRecordingStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    Sizes.push_back(Count);
    Data.append(static_cast<const char*>(Buffer), static_cast<size_t>(Count));
    return Count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void SetSize(int64_t) override {}
  std::vector<int64_t> Sizes;
  std::string Data;
};

TEST(ZqHttpRequest, RequestBytes) {
  TRecordingServer server({{Ok()}, {Ok()}, {Ok()}, {Ok()}});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  {
    auto r = TZqHttpWebRequest::CreateForUrl("  " + server.Url() + " ");
    r->GetResponse();
  }
  EXPECT_EQ(server.Request(0), "GET / HTTP/1.1\r\n" + host + "Connection: keep-alive\r\n\r\n");
  {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetConnection("CLOSE");
    r->GetCredentials().UserName = "Aladdin";
    r->GetCredentials().Password = "open sesame";
    r->SetUserAgent("tvx");
    r->GetCachePolicy().Level = clReload;
    r->GetCookies() = {"a=1", "b=2"};
    r->GetHeaders().Add("X-Extra", "1");
    r->GetResponse();
    EXPECT_EQ(r->GetConnection(), "keep-alive");
  }
  EXPECT_EQ(
      server.Request(1),
      "GET / HTTP/1.1\r\n" + host +
          "Cache-Control: no-cache\r\nPragma: no-cache\r\n"
          "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
          "Connection: keep-alive\r\nCookie: a=1;b=2\r\nX-Extra: 1\r\nUser-Agent: tvx\r\n\r\n");
  {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->GetCredentials().UserName = "Aladdin";  // no password: no Authorization
    r->SetKeepAlive(false);
    r->SetConnection("keep-alive, Upgrade");
    r->GetResponse();
  }
  EXPECT_EQ(server.Request(2), "GET / HTTP/1.1\r\n" + host + "Connection: Upgrade, close\r\n\r\n");
  {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url("/form"));
    r->SetMethod(rmPOST);
    r->WriteFormData({"a b=c&d", "flag"}, nullptr);
    r->SetContentLength(static_cast<int64_t>(r->GetRequestData().size()));
    r->SetContentType("application/x-www-form-urlencoded");
    r->GetResponse();
  }
  EXPECT_EQ(server.Request(3), "POST /form HTTP/1.1\r\n" + host +
                                   "Connection: keep-alive\r\n"
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: 14\r\n\r\na+b=c%26d&flag");
}

// The further headers keep as name-value text (nothing when there are none) and load back
// through SetText into a request that sends them unchanged.
TEST(ZqHttpRequest, HeadersSaveAndLoadAsNameValueText) {
  TRecordingServer server({{Ok()}});
  auto saved = TZqHttpWebRequest::CreateForUrl(server.Url());
  EXPECT_EQ(saved->GetHeaders().GetNameValueText(), "");
  saved->GetHeaders().Add("X-One", "a=b");
  saved->GetHeaders().Add("X-Empty", "");
  saved->GetHeaders().Add("X-One", "second");
  const std::string text = saved->GetHeaders().GetNameValueText();
  EXPECT_EQ(text, "X-One=a=b\r\nX-Empty=\r\nX-One=second\r\n");

  auto loaded = TZqHttpWebRequest::CreateForUrl(server.Url());
  loaded->GetHeaders().Add("X-Old", "1");
  loaded->GetHeaders().SetText(text);
  loaded->GetResponse();
  EXPECT_EQ(server.Request(0),
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                "\r\nConnection: keep-alive\r\nX-One: a=b\r\nX-Empty: \r\n"
                "X-One: second\r\n\r\n");

  // Bare LF lines and a line without "=" (a name with an empty value) load too; a protected
  // name is refused as Add refuses it.
  TZqWebHeaderCollection plain;
  plain.SetText("A\nB=1\n");
  ASSERT_EQ(plain.Count(), 2);
  EXPECT_EQ(plain.GetKey(0), "A");
  EXPECT_EQ(plain.GetValueFromIndex(0), "");
  EXPECT_EQ(plain.GetValue("B"), "1");
  auto other = TZqHttpWebRequest::CreateForUrl(server.Url());
  EXPECT_EQ(
      MessageOf([&] { other->GetHeaders().SetText("X-A=1\r\nHost=h\r\n"); }),
      "Exception: The 'Host' header must be modified using the appropriate property or method");
}

TEST(ZqHttpRequest, ThroughAnHttpProxyEveryRequestRunsInATunnel) {
  TRecordingServer proxy({{"HTTP/1.1 200 Connection established\r\n\r\n"}, {Ok("x")}});
  auto r = TZqHttpWebRequest::CreateForUrl("http://h/a b.txt?q=1#f");
  r->GetProxy().Address = "127.0.0.1";
  r->GetProxy().Port = proxy.Port();
  r->GetProxy().GetCredentials().UserName = "pu";
  r->GetProxy().GetCredentials().Password = "pp";
  r->GetCredentials().UserName = "u";
  r->GetCredentials().Password = "p";
  r->SetUserAgent("tvx");
  auto response = r->GetResponse();
  EXPECT_EQ(response->ReadAsString(), "x");
  EXPECT_EQ(proxy.Request(0),
            "CONNECT h:80 HTTP/1.1\r\nHost: h\r\nProxy-Connection: keep-alive\r\nPort: 80\r\n"
            "Proxy-Authorization: Basic cHU6cHA=\r\nUser-Agent: tvx\r\n\r\n");
  EXPECT_EQ(proxy.Request(1),
            "GET /a+b.txt?q=1#f HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpw\r\n"
            "Connection: keep-alive\r\nUser-Agent: tvx\r\n\r\n");

  // A refused CONNECT ends the request with the proxy's status; the origin's port is named.
  TRecordingServer refusing(
      {{"HTTP/1.1 407 Proxy Authentication Required\r\n"
        "Content-Length: 4\r\n\r\ndeny"}});
  auto s = TZqHttpWebRequest::CreateForUrl("http://h:8443/");
  s->GetProxy().Address = "127.0.0.1";
  s->GetProxy().Port = refusing.Port();
  try {
    s->GetResponse();
    ADD_FAILURE() << "no exception";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 407);
    EXPECT_EQ(e.ServerMessage, "deny");
  }
  EXPECT_EQ(refusing.Request(0),
            "CONNECT h:8443 HTTP/1.1\r\nHost: h:8443\r\nProxy-Connection: keep-alive\r\n"
            "Port: 8443\r\n\r\n");
}

TEST(ZqHttpRequest, RefusalsBeforeAnyConnect) {
  TRecordingServer server({});
  struct {
    const char* Name;
    std::function<void(TZqHttpWebRequest&)> Setup;
    const char* Message;
  } cases[] = {
      {"get with length", [](TZqHttpWebRequest& r) { r.SetContentLength(0); },
       "HttpException: Cannot send a content-body with the GET verb-type"},
      {"head chunked",
       [](TZqHttpWebRequest& r) {
         r.SetMethod(rmHEAD);
         r.SetSendChunked(true);
       },
       "HttpException: Cannot send a content-body with the HEAD verb-type"},
      {"post without length", [](TZqHttpWebRequest& r) { r.SetMethod(rmPOST); },
       "HttpException: ContentLength must be set for POST or PUT requests"},
      {"chunked encoding alone",
       [](TZqHttpWebRequest& r) {
         r.SetMethod(rmDELETE);
         r.SetTransferEncoding("chunked");
       },
       "HttpException: SendChunked must be set when TransferEncoding is set"},
      {"chunked without source",
       [](TZqHttpWebRequest& r) {
         r.SetMethod(rmPUT);
         r.SetSendChunked(true);
       },
       "HttpException: RequestStream must be assigned when SendChunked is set"},
      {"short buffer",
       [](TZqHttpWebRequest& r) {
         r.SetMethod(rmPUT);
         r.SetContentLength(5);
         r.WriteBuffer(std::vector<uint8_t>{1, 2});
       },
       "HttpException: You must write ContentLength bytes to the request buffer before calling "
       "GetResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    c.Setup(*r);
    EXPECT_EQ(MessageOf([&] { r->GetResponse(); }), c.Message);
    EXPECT_FALSE(r->IsExecuted());
  }
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
  EXPECT_EQ(MessageOf([&] { r->GetHeaders().Add("host", "x"); }),
            "Exception: The 'host' header must be modified using the appropriate property or "
            "method");
  r->SetSendChunked(true);
  EXPECT_EQ(MessageOf([&] { r->SetTransferEncoding("BINARY"); }),
            "ArgumentException: TransferEncoding can not be 'binary' when SendChunked is set");
  EXPECT_EQ(MessageOf([&] { r->WriteBuffer(std::vector<uint8_t>{1}); }),
            "HttpException: You can not write buffered data when SendChunked is set");
  EXPECT_EQ(server.Accepted(), 0);
}

TEST(ZqHttpRequest, StatusLinesAndHeaders) {
  TRecordingServer server({
      {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 abc OK\r\n\r\n", true},
      {"XTTP/1.1 200 OK\r\n\r\n", true},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n0123456789"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n0123456789"},
      {Ok("",
          "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\nLast-Modified: "
          "Sun, 06 Nov 1994 08:49:37 GMT\r\n")},
  });
  {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    auto response = r->GetResponse();
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_EQ(response->ResponseUri, server.Url());
    EXPECT_EQ(response->ProtocolVersion.ToString(), "1.1");
  }
  for (int i = 0; i < 2; ++i) {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    EXPECT_EQ(MessageOf([&] { r->GetResponse(); }), "HttpException: Unknown protocol");
  }
  {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    try {
      r->GetResponse();
      ADD_FAILURE() << "no exception";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, 404);
      EXPECT_EQ(e.Message, "Not Found");
      EXPECT_EQ(e.ServerMessage, "0123456789");
    }
    EXPECT_EQ(r->GetStatus(), scNotFound);
  }
  {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetAllowedStatusCodes({scNotFound});
    auto response = r->GetResponse();
    EXPECT_EQ(response->StatusCode, 404);
  }
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
  auto response = r->GetResponse();
  EXPECT_EQ(response->Cookies, (std::vector<std::string>{"a=1", "Path=/"}));
  EXPECT_EQ(response->Headers->Count(), 4);
  EXPECT_EQ(response->Headers->GetValueFromIndex(2), "b=2");
  EXPECT_EQ(response->GetHeader("content-length"), "0");
  EXPECT_EQ(MessageOf([&] { response->GetHeader("X"); }),
            "Exception: \"X\" header field is not found");
  EXPECT_NEAR(response->GetLastModified(), 34644.36778, 1e-4);
  EXPECT_EQ(MessageOf([&] { r->SetAccept("x"); }),
            "HttpException: The operation is not allowed when the request is executed");
}

TEST(ZqHttpRequest, BodiesAndFraming) {
  const std::string big(70000, 'b');
  TRecordingServer server({
      {Ok(big)},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext\r\nhello\r\n0\r\n"
       "X-Trailer: t\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", true},
  });
  const std::string group = Group();
  auto request = [&] {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetConnectionGroupName(group);
    return r;
  };
  {
    auto r = request();
    auto response = r->GetResponse();
    TRecordingStream out;
    EXPECT_EQ(response->ReadToStream(out), 70000);
    EXPECT_EQ(out.Sizes, (std::vector<int64_t>{32768, 32768, 4464, 0}));
    EXPECT_EQ(out.Data, big);
  }
  {
    auto r = request();
    auto response = r->GetResponse();
    EXPECT_EQ(response->ReadAsString(), "hello");
    EXPECT_EQ(response->GetContentLength(), 5);
    EXPECT_EQ(response->GetHeader("X-Trailer"), "t");
  }
  EXPECT_EQ(server.Accepted(), 1);  // both on one kept-alive connection
  {
    auto r = request();
    auto response = r->GetResponse();
    EXPECT_EQ(MessageOf([&] { response->ReadAsString(); }),
              "HttpException: Protocol error: message is invalid");
  }
  {
    auto r = request();
    auto response = r->GetResponse();
    EXPECT_EQ(MessageOf([&] { response->ReadAsString(); }),
              "HttpException: Protocol error: message length is invalid");
  }
  auto r = request();
  EXPECT_EQ(MessageOf([&] { r->GetResponse(); }),
            "HttpException: Protocol error: message length is invalid");
  // The first connection served until its broken chunk; each broken body closed its own.
  EXPECT_EQ(server.Accepted(), 3);
}

TEST(ZqHttpRequest, WhichAnswersLeaveTheConnectionReusable) {
  const std::string thousand = "Content-Length: 1000\r\n";
  struct {
    const char* Name;
    TZqRequestMethod Method;
    std::vector<TAnswer> Answers;
    int Accepts;  // for the first request and a following GET
  } cases[] = {
      {"HEAD", rmHEAD, {{"HTTP/1.1 200 OK\r\n" + thousand + "\r\n"}, {Ok("z")}}, 1},
      {"204", rmGET, {{"HTTP/1.1 204 No Content\r\n" + thousand + "\r\n"}, {Ok("z")}}, 1},
      {"304", rmGET, {{"HTTP/1.1 304 Not Modified\r\n" + thousand + "\r\n"}, {Ok("z")}}, 1},
      {"100 then 200", rmGET, {{"HTTP/1.1 100 Continue\r\n\r\n" + Ok("y")}, {Ok("z")}}, 1},
      {"unread body", rmGET, {{Ok(std::string(5000, 'u'))}, {Ok("z")}}, 1},
      {"until close", rmGET, {{"HTTP/1.1 200 OK\r\n\r\nyy", true}, {Ok("z")}}, 2},
      {"close asked", rmGET, {{Ok("y", "Connection: close\r\n"), true}, {Ok("z")}}, 2},
      {"HTTP/1.0", rmGET, {{"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\ny", true}, {Ok("z")}}, 2},
      {"large rest", rmGET, {{Ok(std::string(1100000, 'l')), true}, {Ok("z")}}, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingServer server(c.Answers);
    const std::string group = Group() + c.Name;
    {
      auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
      r->SetConnectionGroupName(group);
      r->SetMethod(c.Method);
      auto response = r->GetResponse();
      EXPECT_EQ(response->StatusCode / 100, c.Method == rmHEAD ? 2 : response->StatusCode / 100);
      if (c.Accepts == 1 && std::string(c.Name) == "100 then 200") {
        EXPECT_EQ(response->StatusCode, 200);
        EXPECT_EQ(response->ReadAsString(), "y");
      }
    }
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetConnectionGroupName(group);
    r->SetReadWriteTimeout(3);
    auto response = r->GetResponse();
    EXPECT_EQ(response->ReadAsString(), "z");
    EXPECT_EQ(server.Accepted(), c.Accepts);
    response.reset();
    // The idle connection closes, so the server's wait for another request ends.
    TZqConnectionPoolManager::Clear();
  }
}

TEST(ZqHttpRequest, Redirects) {
  TRecordingServer other({{Ok("there")}});
  TRecordingServer hop({
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 301 Moved\r\nLocation: " + other.Url("/y") + "\r\nContent-Length: 0\r\n\r\n"},
  });
  auto r = TZqHttpWebRequest::CreateForUrl(hop.Url("/start"));
  r->GetCredentials().UserName = "u";
  r->GetCredentials().Password = "p";
  r->GetCookies() = {"c=1"};
  // The caller's own Authorization lines, one of them twice: none may reach another origin.
  r->GetHeaders().Add("Authorization", "Bearer one");
  r->GetHeaders().Add("authorization", "Bearer two");
  auto response = r->GetResponse();
  EXPECT_EQ(response->ReadAsString(), "there");
  EXPECT_EQ(response->ResponseUri, other.Url("/y"));
  const std::string second = hop.Request(1);
  EXPECT_TRUE(
      second.starts_with("GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(hop.Port())))
      << second;
  EXPECT_NE(second.find("Authorization: Basic dTpw\r\n"), std::string::npos) << second;
  EXPECT_NE(second.find("Cookie: s=1\r\n"), std::string::npos) << second;
  EXPECT_NE(second.find("authorization: Bearer two\r\n"), std::string::npos) << second;
  const std::string third = other.Request(0);
  EXPECT_TRUE(third.starts_with("GET /y HTTP/1.1\r\n")) << third;
  EXPECT_EQ(third.find("Authorization"), std::string::npos) << third;
  EXPECT_EQ(third.find("authorization"), std::string::npos) << third;
  EXPECT_EQ(third.find("Cookie"), std::string::npos) << third;
}

TEST(ZqHttpRequest, RedirectsThatRaise) {
  struct {
    const char* Name;
    std::string Answer;
    int32_t Status;
  } cases[] = {
      {"to itself", "HTTP/1.1 302 Found\r\nLocation: URL\r\nContent-Length: 0\r\n\r\n", 302},
      {"no location", "HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n", 301},
      {"use proxy", "HTTP/1.1 305 Use Proxy\r\nLocation: http://127.0.0.1:1/\r\n\r\n", 305},
      {"control characters", "HTTP/1.1 302 Found\r\nLocation: /a\rX: y\r\n\r\n", 302},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingServer server({});
    std::string answer = c.Answer;
    if (const size_t at = answer.find("URL"); at != std::string::npos)
      answer.replace(at, 3, server.Url());
    server.Add({answer});
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    try {
      r->GetResponse();
      ADD_FAILURE() << "no exception";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, c.Status);
    }
    EXPECT_EQ(server.Accepted(), 1);
    EXPECT_EQ(r->GetProxy().Address, "");
  }
}

TEST(ZqHttpRequest, Retries) {
  std::vector<int32_t> waits;
  auto sleeper = [&](int32_t Seconds) { waits.push_back(Seconds); };
  {
    TRecordingServer server(
        {{"HTTP/1.1 503 Busy\r\nRetry-After: 20\r\nContent-Length: 0\r\n\r\n"}});
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetSleeper(sleeper);
    EXPECT_EQ(MessageOf([&] { r->GetResponse(); }), "HttpException: Busy");
    EXPECT_TRUE(waits.empty());
  }
  {
    TRecordingServer server(
        {{"HTTP/1.1 503 Busy\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n"}, {Ok("done")}});
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetSleeper(sleeper);
    EXPECT_EQ(r->GetResponse()->ReadAsString(), "done");
    EXPECT_EQ(waits, (std::vector<int32_t>{2}));
  }
  waits.clear();
  std::vector<TAnswer> bad(11, TAnswer{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"});
  TRecordingServer server(bad);
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
  r->SetSleeper(sleeper);
  try {
    r->GetResponse();
    ADD_FAILURE() << "no exception";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 502);
  }
  EXPECT_EQ(waits, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(server.Accepted(), 11);
}

// RFC 7616 3.9.1, with MD5.
const std::string kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"http-auth@example.org\", "
    "qop=\"auth, auth-int\", algorithm=MD5, "
    "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
    "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\nContent-Length: 6\r\n\r\ndenied";

TEST(ZqHttpRequest, DigestAnswersOneChallenge) {
  TRecordingServer server({{kChallenge}, {Ok("in")}});
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url("/dir/index.html"));
  r->GetCredentials().UserName = "Mufasa";
  r->GetCredentials().Password = "Circle of Life";
  r->SetCnonceSource([](const THashAlgorithmClass&) {
    return std::string("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
  });
  EXPECT_EQ(r->GetResponse()->ReadAsString(), "in");
  EXPECT_NE(server.Request(0).find("Authorization: Basic "), std::string::npos);
  const std::string second = server.Request(1);
  EXPECT_NE(second.find("Authorization: Digest username=\"Mufasa\", "
                        "realm=\"http-auth@example.org\", uri=\"/dir/index.html\", "),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("response=\"8ca523f5e9506fed4657c9700eebdbec\""), std::string::npos);
  EXPECT_NE(second.find("algorithm=MD5\r\n"), std::string::npos);
  EXPECT_EQ(second.find("Basic"), std::string::npos);

  // A second 401 raises, or goes to OnAuthenticationNeeded.
  TRecordingServer twice({{kChallenge}, {kChallenge}});
  auto s = TZqHttpWebRequest::CreateForUrl(twice.Url());
  s->GetCredentials().UserName = "Mufasa";
  s->GetCredentials().Password = "wrong";
  try {
    s->GetResponse();
    ADD_FAILURE() << "no exception";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode, 401);
    EXPECT_EQ(e.ServerMessage, "denied");
  }
  EXPECT_EQ(twice.Requests().size(), 2u);

  TRecordingServer asked({{kChallenge}, {kChallenge}, {Ok("ok")}});
  auto t = TZqHttpWebRequest::CreateForUrl(asked.Url());
  int calls = 0;
  t->SetOnAuthenticationNeeded([&](TZqHttpWebRequest&) { ++calls; });
  EXPECT_EQ(t->GetResponse()->ReadAsString(), "ok");
  EXPECT_EQ(calls, 1);
}

TEST(ZqHttpRequest, ChunkedUpload) {
  TRecordingServer server({{Ok()}, {Ok()}});
  std::string body(40000, 0);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  TZqMemoryStream stream(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url("/up"));
    r->SetMethod(rmPOST);
    r->SetSendChunked(true);
    r->SetRequestStream(&stream);
    std::vector<int64_t> offsets;
    r->SetBeforeSendData([&](TZqHttpWebRequest&, int64_t Offset, int64_t Count, bool&) {
      EXPECT_EQ(Count, -1);
      offsets.push_back(Offset);
    });
    r->GetResponse();
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 16384, 32768}));
  }
  const std::string sent = server.Request(0);
  const size_t start = sent.find("\r\n\r\n") + 4;
  EXPECT_NE(sent.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("Content-Length"), std::string::npos);
  EXPECT_EQ(sent.substr(start), "4000\r\n" + body.substr(0, 16384) + "\r\n4000\r\n" +
                                    body.substr(16384, 16384) + "\r\n1C40\r\n" +
                                    body.substr(32768) + "\r\n0\r\n\r\n");

  auto r = TZqHttpWebRequest::CreateForUrl(server.Url("/up"));
  r->SetMethod(rmPUT);
  r->SetSendChunked(true);
  const std::string piece = "piece";
  int pieces = 0;
  r->SetOnGetNextChunkData([&](TZqHttpWebRequest&, const uint8_t*& Buffer, int32_t& Count) {
    Buffer = reinterpret_cast<const uint8_t*>(piece.data());
    Count = ++pieces <= 2 ? 5 : 0;
  });
  r->SetBeforeSendData(
      [](TZqHttpWebRequest&, int64_t Offset, int64_t, bool& Cancel) { Cancel = Offset > 0; });
  EXPECT_EQ(MessageOf([&] { r->GetResponse(); }),
            "OperationCanceledException: Data sending canceled");
}

TEST(ZqHttpRequest, LimitsOnWhatAServerSends) {
  std::string manyLines;
  while (manyLines.size() < 2u << 20) manyLines += "X-Filler: " + std::string(1000, 'b') + "\r\n";
  const std::vector<std::string> answers = {
      "HTTP/1.1 200 OK\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
      "HTTP/1.1 200 OK\r\n" + manyLines + "\r\n",
  };
  for (const auto& a : answers) {
    TRecordingServer server({{a}});
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    EXPECT_EQ(MessageOf([&] { r->GetResponse(); }),
              "HttpException: Protocol error: message is invalid");
  }
  TRecordingServer server(
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20000000000\r\nxx"}, {Ok("z")}});
  const std::string group = Group();
  {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetConnectionGroupName(group);
    auto response = r->GetResponse();
    EXPECT_EQ(MessageOf([&] { response->ReadAsBytes(); }),
              "HttpException: Protocol error: message is invalid");
  }
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
  r->SetConnectionGroupName(group);
  r->SetReadWriteTimeout(3);
  EXPECT_EQ(r->GetResponse()->ReadAsString(), "z");
  EXPECT_EQ(server.Accepted(), 2);
  TZqConnectionPoolManager::Clear();
}

TEST(ZqHttpRequest, ExecutedRequestsAndDisconnect) {
  TRecordingServer server({{Ok("1")}, {Ok("2")}});
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
  auto other = TZqHttpWebRequest::CreateForUrl(server.Url());
  EXPECT_EQ(MessageOf([&] { r->ResumeSessionFrom(*other); }),
            "HttpException: The operation is not allowed when the request is not executed");
  r->SetMethod(rmPOST);
  r->WriteBuffer(std::vector<uint8_t>{'a', 'b', 'c', 'd'});
  r->SetContentLength(2);
  EXPECT_EQ(r->GetRequestData(), (TBytes{'a', 'b'}));
  EXPECT_EQ(r->GetResponse()->ReadAsString(), "1");
  EXPECT_TRUE(r->IsExecuted());
  EXPECT_FALSE(r->IsSecure());
  for (auto setter : std::vector<std::function<void()>>{
           [&] { r->SetKeepAlive(false); }, [&] { r->SetRequestUri("http://x/"); },
           [&] { r->SetReadWriteTimeout(1); }, [&] { r->GetResponse(); }}) {
    EXPECT_EQ(MessageOf(setter),
              "HttpException: The operation is not allowed when the request is executed");
  }
  // ResumeSessionFrom needs a TLS session, which a plain connection has none of.
  EXPECT_THROW(other->ResumeSessionFrom(*r), HttpException);
  r->Disconnect();
  EXPECT_FALSE(r->IsExecuted());
  r->WriteBuffer(std::vector<uint8_t>{'x', 'y'});
  EXPECT_EQ(r->GetResponse()->ReadAsString(), "2");
  EXPECT_EQ(server.Request(0).substr(server.Request(0).size() - 6), "\r\n\r\nab");
  EXPECT_EQ(server.Request(1).substr(server.Request(1).size() - 6), "\r\n\r\nxy");
}

TEST(ZqHttpRequest, DisconnectLeavesAPooledConnectionToItsNextUser) {
  TRecordingServer server({{Ok("1")}, {Ok("2")}, {Ok("3")}});
  const std::string group = Group();
  auto request = [&] {
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    r->SetConnectionGroupName(group);
    return r;
  };
  auto first = request();
  EXPECT_EQ(first->GetResponse()->ReadAsString(), "1");  // back in the pool
  auto second = request();
  auto response = second->GetResponse();
  first->Disconnect();  // must not close what the second request now uses
  EXPECT_EQ(response->ReadAsString(), "2");
  response.reset();
  EXPECT_EQ(request()->GetResponse()->ReadAsString(), "3");
  EXPECT_EQ(server.Accepted(), 1);
  TZqConnectionPoolManager::Clear();
}

TEST(ZqHttpRequest, ContentLengthIsOneDecimalNumber) {
  const std::string invalid = "HttpException: Protocol error: message length is invalid";
  struct {
    const char* Name;
    std::string Answer;
    std::string Result;  // the body, or the failure
  } cases[] = {
      {"hex", "HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n0123456789abcdef", invalid},
      {"dollar hex", "HTTP/1.1 200 OK\r\nContent-Length: $5\r\n\r\nhello", invalid},
      {"sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", invalid},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 10\r\n\r\nhello",
       invalid},
      {"too large", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhello",
       invalid},
      {"same twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length:  5 \r\n\r\nhello",
       "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingServer server({{c.Answer, true}});
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    std::string result;
    const std::string message = MessageOf([&] { result = r->GetResponse()->ReadAsString(); });
    EXPECT_EQ(message == "no exception" ? result : message, c.Result);
  }
}

TEST(ZqHttpRequest, LineBreaksNeverSplitTheRequest) {
  struct {
    const char* Name;
    std::function<void(TZqHttpWebRequest&)> Setup;
    const char* Message;
  } cases[] = {
      {"header value",
       [](TZqHttpWebRequest& r) { r.GetHeaders().Add("X-A", "1\r\nX-Injected: 1"); },
       "HttpException: The 'X-A' header holds a line break or NUL character"},
      {"header name", [](TZqHttpWebRequest& r) { r.GetHeaders().Add("X-Injected: 1\nX-A", "1"); },
       "HttpException: The 'X-Injected: 1\nX-A' header holds a line break or NUL character"},
      {"user agent", [](TZqHttpWebRequest& r) { r.SetUserAgent("tvx\r\nX-Injected: 1"); },
       "HttpException: The 'User-Agent' header holds a line break or NUL character"},
      {"cookie", [](TZqHttpWebRequest& r) { r.GetCookies() = {"a=1\r\nX-Injected: 1"}; },
       "HttpException: The 'Cookie' header holds a line break or NUL character"},
      {"host", [](TZqHttpWebRequest& r) { r.SetHost("h\nX-Injected: 1"); },
       "HttpException: The 'Host' header holds a line break or NUL character"},
      {"nul", [](TZqHttpWebRequest& r) { r.SetReferer(std::string("a\0b", 3)); },
       "HttpException: The 'Referer' header holds a line break or NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingServer server({{Ok()}});
    auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
    c.Setup(*r);
    EXPECT_EQ(MessageOf([&] { r->GetResponse(); }), c.Message);
    EXPECT_EQ(server.Accepted(), 0);
  }
  // An address, as a certificate's CRL distribution point may carry one.
  for (const std::string path :
       {"/a\r\nX-Injected: 1\r\n\r\nGET /b", "/a?q=\nb", "/a#\rb", "/a\tb"}) {
    SCOPED_TRACE(path);
    TRecordingServer server({{Ok()}, {Ok()}});
    EXPECT_EQ(MessageOf([&] { TZqHttpWebRequest::CreateForUrl(server.Url(path))->GetResponse(); }),
              "HttpException: The request's address holds a control character");
    EXPECT_EQ(MessageOf([&] { ZqHttpDownloadCRL(server.Url(path), nullptr); }),
              "HttpException: The request's address holds a control character");
    EXPECT_EQ(server.Accepted(), 0);
  }
  // A user name that would break out of the Digest answer's quotes and line.
  TRecordingServer server({{kChallenge}, {Ok()}});
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url());
  r->GetCredentials().UserName = "Mufasa\r\nX-Injected: 1";
  r->GetCredentials().Password = "Circle of Life";
  // The answer is refused before it is sent; the request ends with the 401 it could not meet.
  EXPECT_EQ(MessageOf([&] { r->GetResponse(); }), "HttpException: Unauthorized");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Request(0).find("X-Injected"), std::string::npos);
}

TEST(ZqHttpRequest, DigestAnswersAgainAfterARedirect) {
  TRecordingServer server({{kChallenge},
                           {"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"},
                           {kChallenge},
                           {Ok("in")}});
  auto r = TZqHttpWebRequest::CreateForUrl(server.Url("/dir/index.html"));
  r->GetCredentials().UserName = "Mufasa";
  r->GetCredentials().Password = "Circle of Life";
  EXPECT_EQ(r->GetResponse()->ReadAsString(), "in");
  ASSERT_EQ(server.Requests().size(), 4u);
  EXPECT_NE(server.Request(1).find("uri=\"/dir/index.html\""), std::string::npos);
  // The answer for the old target is not sent to the new one; the new challenge gets its own.
  EXPECT_EQ(server.Request(2).find("Authorization"), std::string::npos) << server.Request(2);
  EXPECT_NE(server.Request(3).find("Authorization: Digest username=\"Mufasa\""), std::string::npos);
  EXPECT_NE(server.Request(3).find("uri=\"/next\""), std::string::npos) << server.Request(3);
}

TEST(ZqHttpRequest, AnySuccessfulConnectOpensTheTunnel) {
  for (const char* status : {"200 Connection established", "204 No Content"}) {
    SCOPED_TRACE(status);
    TRecordingServer proxy({{"HTTP/1.1 " + std::string(status) + "\r\n\r\n"}, {Ok("x")}});
    auto r = TZqHttpWebRequest::CreateForUrl("http://h/a");
    r->GetProxy().Address = "127.0.0.1";
    r->GetProxy().Port = proxy.Port();
    auto response = r->GetResponse();
    EXPECT_EQ(response->StatusCode, 200);
    EXPECT_EQ(response->ReadAsString(), "x");
    EXPECT_TRUE(proxy.Request(1).starts_with("GET /a HTTP/1.1\r\n")) << proxy.Request(1);
  }
}

// Only a 2xx opens the tunnel. A 101 or a redirect is the proxy's answer, not the origin's:
// the request fails with the proxy's status and is never sent, nor is the Location followed.
TEST(ZqHttpRequest, ANonSuccessfulConnectFailsTheRequest) {
  struct {
    const char* Answer;
    int32_t Status;
  } cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", 101},
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n", 302},
      {"HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 301},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    TRecordingServer proxy({{c.Answer}, {Ok("x")}, {Ok("x")}});
    auto r = TZqHttpWebRequest::CreateForUrl("http://h/a");
    r->GetProxy().Address = "127.0.0.1";
    r->GetProxy().Port = proxy.Port();
    try {
      r->GetResponse();
      ADD_FAILURE() << "no exception";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusCode, c.Status);
    }
    EXPECT_EQ(r->GetStatusCode(), c.Status);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Request(0).starts_with("CONNECT h:80 HTTP/1.1\r\n"));
    EXPECT_EQ(proxy.Accepted(), 1);
  }
}

TEST(ZqHttpRequest, ALocationWithoutSchemeKeepsTheCurrentOne) {
  // "//host/path" names another host under the current scheme: from https it must not fall
  // back to plain http. A scheme other than http shows which one the next hop takes.
  TRecordingServer other({{Ok("there")}});
  TRecordingServer hop({{"HTTP/1.1 302 Found\r\nLocation: //127.0.0.1:" +
                         std::to_string(other.Port()) + "/y\r\nContent-Length: 0\r\n\r\n"}});
  auto r = TZqHttpWebRequest::CreateForUrl("ws://127.0.0.1:" + std::to_string(hop.Port()) + "/");
  auto response = r->GetResponse();
  EXPECT_EQ(response->ReadAsString(), "there");
  EXPECT_EQ(response->ResponseUri, "ws://127.0.0.1:" + std::to_string(other.Port()) + "/y");
}

}  // namespace
}  // namespace tvx
