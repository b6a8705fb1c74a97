// The HTTP tunnel channel against a fake HTTP client: the URLs and request settings, the
// session id, the test and script answers, connect failures, the data commands, the
// keep-alive rule on a test clock, and the channel's life cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqVioHttpTestTools.h"
#include "transport/http/ZqVioHttp.h"
#include "transport/tls/ZqSecureSocket.h"

namespace tvx {
namespace {

using test::Eventually;
using test::TFakeAnswer;
using test::TFakeTicks;
using test::TRecordedRequest;
using test::TTunnelFixture;

std::vector<uint8_t> Bytes(size_t N, uint8_t Seed = 1) {
  std::vector<uint8_t> b(N);
  for (size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(Seed + i * 7);
  return b;
}

// ^[0-9]{1,6}_[0-9]{1,6}$
bool IsSessionId(const std::string& Id) {
  size_t bar = Id.find('_');
  auto digits = [](std::string_view S) {
    return !S.empty() && S.size() <= 6 &&
           std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
  };
  return bar != std::string::npos && digits(std::string_view(Id).substr(0, bar)) &&
         digits(std::string_view(Id).substr(bar + 1));
}

// The query after the script URL.
std::string QueryOf(const std::string& Url) {
  size_t at = Url.find('?');
  return at == std::string::npos ? std::string() : Url.substr(at);
}

TEST(ZqVioHttpUrl, ScriptUrlIsNormalized) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/tunnel.php", "http://h/tunnel.php"},
      {"http://h/t", "http://h/t/"},
      {"http://h/t/", "http://h/t/"},
      {"  http://h/t \t", "http://h/t/"},
      {"http://h/T.PHP", "http://h/T.PHP/"},  // the suffix test is case-sensitive
  };
  for (auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(TQVVioHttp::NormalizeScriptUrl(in), out);
  }
}

TEST(ZqVioHttpUrl, CommandsInOrderWithTheirSettings) {
  TTunnelFixture f;
  f.Http.TrustServerCertificate = true;
  f.Client->SetHandler([](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'r') a.Body = "OK:hello";
    return a;
  });
  auto vio = f.Make();
  const std::string id = vio->GetSessionId();
  EXPECT_TRUE(IsSessionId(id)) << id;
  EXPECT_EQ(vio->GetTestUrl(), "https://web.example/tunnel.php?a=t&s=db.example&p=5432&id=" + id);

  vio->Connect();
  ASSERT_TRUE(vio->GetConnected());
  EXPECT_EQ(vio->GetTunnelPort(), 5);
  uint8_t buf[16];
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 5), 5);
  auto data = Bytes(10);
  EXPECT_EQ(vio->Write(data, 0, 10), 10);
  EXPECT_TRUE(vio->WaitForData(1000));
  vio->Close();
  EXPECT_FALSE(vio->GetConnected());

  const std::string expected[] = {
      "?a=c&s=db.example&p=5432&id=" + id + "&port=0",
      "?a=t&s=db.example&p=5432&id=" + id + "&port=0",
      "?a=r&port=5",
      "?a=w&port=5",
      "?a=s&port=5",
      "?a=x&port=5",
  };
  auto log = f.Client->Requests();
  ASSERT_EQ(log.size(), std::size(expected)) << f.Client->Commands();
  for (size_t i = 0; i < log.size(); ++i) {
    const auto& s = log[i].Settings;
    SCOPED_TRACE(s.Url);
    EXPECT_EQ(s.Url.substr(0, s.Url.find('?')), "https://web.example/tunnel.php");
    EXPECT_EQ(QueryOf(s.Url), expected[i]);
    EXPECT_EQ(s.Post, log[i].Command == 'w');
    EXPECT_EQ(log[i].BodySize, log[i].Command == 'w' ? 10u : 0u);
    EXPECT_EQ(s.ContentType, "application/octet-stream");
    EXPECT_TRUE(s.NoCacheNoStore);
    EXPECT_TRUE(s.TrustServerCertificate);
    EXPECT_EQ(s.Username, "alice");
    EXPECT_EQ(s.Password, "s3cret");
  }
  // The time-outs of the commands.
  EXPECT_EQ(log[1].Settings.ReadWriteTimeout, 30);  // t: the connection time-out
  EXPECT_EQ(log[4].Settings.ReadWriteTimeout, 15);  // s
  EXPECT_EQ(log[5].Settings.ReadWriteTimeout, 1);   // x
}

TEST(ZqVioHttpUrl, HostNameIsEncodedAndSessionsDiffer) {
  TTunnelFixture f;
  const std::pair<const char*, const char*> cases[] = {
      {"a&b", "s=a%26b&p=1"},
      {"x#y", "s=x%23y&p=1"},
      {"::1", "s=%3A%3A1&p=1"},
      {"db.example", "s=db.example&p=1"},
  };
  std::vector<std::string> ids;
  for (auto& [host, query] : cases) {
    SCOPED_TRACE(host);
    auto vio = f.Make(host, 1);
    EXPECT_NE(vio->GetTestUrl().find(std::string("?a=t&") + query + "&id="), std::string::npos)
        << vio->GetTestUrl();
    EXPECT_TRUE(IsSessionId(vio->GetSessionId())) << vio->GetSessionId();
    ids.push_back(vio->GetSessionId());
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// Hands out fixed 32-bit draws.
class TScriptedRandom final : public IZqRandom {
 public:
  explicit TScriptedRandom(std::vector<uint32_t> Draws) : FDraws(std::move(Draws)) {}
  void RandomizeBytes(std::span<const uint8_t>) override {}
  void RandomBytes(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) override {
    Random(Buffer.data() + Offset, Count);
  }
  void Random(void* Buffer, int32_t Count) override {
    ASSERT_EQ(Count, 4);
    ASSERT_LT(FNext, FDraws.size());
    std::memcpy(Buffer, &FDraws[FNext++], 4);
  }

 private:
  std::vector<uint32_t> FDraws;
  size_t FNext = 0;
};

TEST(ZqVioHttpSession, DrawsAboveTheLastFullRangeAreRejected) {
  // 4294000000 and above would favour the low numbers: they are drawn again.
  TScriptedRandom random({4294967295u, 4294000000u, 123456789u, 4293999999u});
  EXPECT_EQ(NewHttpSessionId(random), "456789_999999");
}

TEST(ZqVioHttpSession, ProxyKindIsPassedOn) {
  const TQVSocksVersion kinds[] = {svNoSocks, svSocks4, svSocks5};
  for (auto kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    TTunnelFixture f;
    f.Proxy.Hostname = "proxy.example";
    f.Proxy.Port = 1080;
    f.Proxy.Username = "pu";
    f.Proxy.Password = "pp";
    f.Proxy.SocksVersion = kind;
    auto vio = f.Make();
    vio->Connect();
    auto log = f.Client->Requests();
    ASSERT_GE(log.size(), 2u);
    const auto& p = log[1].Settings.Proxy;
    EXPECT_EQ(p.Hostname, "proxy.example");
    EXPECT_EQ(p.Port, 1080);
    EXPECT_EQ(p.Username, "pu");
    EXPECT_EQ(p.Password, "pp");
    EXPECT_EQ(p.SocksVersion, kind);
  }
}

TEST(ZqVioHttpAnswers, TestAnswerGivesPortAndPingInterval) {
  struct TCase {
    const char* Text;
    int32_t ReceiveTimeout;
    int32_t Port;
    int32_t Ping;
  };
  const TCase cases[] = {
      {"5\n120\n", 30, 5, 90000},
      {"5\n60\n", 30, 5, 30000},
      {"5\n1\n", 30, 5, 1000},
      {"5\n0\n", 30, 5, 1000},
      {"5\n120\n", 0, 5, 113000},   // no receive time-out counts as 7 s
      {"5\n120\n", 120, 5, 60000},  // 2 x 120 is not below 120: half the interval
      {"5\n99999999\n", 30, 5, 2147483647},
      {" 17 \n 40 \nrest", 30, 17, 20000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t port = -1, ping = -1;
    TQVVioHttp::ParseTestText(c.Text, c.ReceiveTimeout, port, ping);
    EXPECT_EQ(port, c.Port);
    EXPECT_EQ(ping, c.Ping);
  }
  const char* bad[] = {"5\n", "ab\n1\n", "5\nx\n", "5\n1", "\n5\n", "", "5\n\n"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    int32_t port = 0, ping = 0;
    try {
      TQVVioHttp::ParseTestText(text, 30, port, ping);
      ADD_FAILURE() << "no exception";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message, "Invalid HTTP script response on connection");
    }
  }
}

TEST(ZqVioHttpAnswers, MalformedTestAnswerIsSwallowedAndTheAttemptGoesOn) {
  TTunnelFixture f;
  int tests = 0;
  f.Client->SetHandler([&tests](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 't') a.Body = ++tests == 1 ? "OK:5\n" : "OK:6\n60\n";
    return a;
  });
  auto vio = f.Make();
  vio->Connect();
  EXPECT_TRUE(vio->GetConnected());
  EXPECT_EQ(vio->GetTunnelPort(), 6);
  EXPECT_EQ(vio->GetPingInterval(), 30000);
  EXPECT_EQ(f.Client->Count('t'), 2u);
  EXPECT_EQ(f.Client->Count('c'), 1u);
}

TEST(ZqVioHttpAnswers, BadScriptAnswerFailsTheCommandAndClosesTheChannel) {
  const std::pair<const char*, const char*> cases[] = {
      {"ER:", "HTTP script reported error"},
      {"ER:disk full", "disk full"},
      {"XX:oops", "HTTP script unknown error: XX:oops"},
      {"OK", "Invalid script response. Failed to read success flag"},
  };
  for (auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    TTunnelFixture f;
    std::string answer = body;
    f.Client->SetHandler([answer](const TRecordedRequest& R) {
      TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
      if (R.Command == 'w') a.Body = answer;
      return a;
    });
    auto vio = f.Make();
    std::atomic<int> closed{0};
    vio->OnClose = [&closed](TQVVio&) { ++closed; };
    vio->Connect();
    auto data = Bytes(4);
    EXPECT_EQ(vio->Write(data, 0, 4), 0);
    EXPECT_EQ(vio->GetLastError(), message);
    EXPECT_FALSE(vio->GetConnected());
    // The rest of the close runs on the timer thread: the handler fires once.
    EXPECT_TRUE(Eventually([&] { return closed.load() == 1; }));
    EXPECT_EQ(f.Client->Count('x'), 1u);
    vio->Close();
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(f.Client->Count('x'), 1u);
  }
  // The failure texts as such.
  EXPECT_EQ(TQVVioHttp::ScriptFailure("ER:", "").Message, "HTTP script reported error");
  EXPECT_EQ(TQVVioHttp::ScriptFailure("er:", "x").Message, "HTTP script unknown error: er:x");
}

TEST(ZqVioHttpConnect, FailuresEndInCannotEstablish) {
  struct TCase {
    const char* Name;
    TFakeAnswer Connect;
    TFakeAnswer Test;
    const char* Message;
  };
  TFakeAnswer c500;
  c500.Status = 500;
  c500.Reason = "Internal Server Error";
  TFakeAnswer c200;
  TFakeAnswer er;
  er.Body = "ER:";
  TFakeAnswer refused;
  refused.Socket = true;
  refused.Reason = "Connection refused";
  const TCase cases[] = {
      {"connect 500", c500, er, "Cannot establish HTTP connection: Internal Server Error"},
      {"test ER, connect 200", c200, er, "Cannot establish HTTP connection"},
      {"no listener", refused, refused, "Cannot establish HTTP connection: Connection refused"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTunnelFixture f;
    f.Client->SetHandler([&c](const TRecordedRequest& R) {
      return R.Command == 'c' ? c.Connect : R.Command == 't' ? c.Test : TFakeAnswer{};
    });
    auto vio = f.Make();
    try {
      vio->Connect();
      ADD_FAILURE() << "connected";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
    EXPECT_EQ(vio->GetLastError(), c.Message);
    EXPECT_FALSE(vio->GetConnected());
    EXPECT_EQ(f.Client->Count('c'), 3u);
    EXPECT_EQ(f.Client->Count('x'), 0u);
  }
}

TEST(ZqVioHttpConnect, ScriptPasswordNeverInTheError) {
  TTunnelFixture f;
  f.Http.Url = "http://h/t.php";
  f.Client->SetHandler([](const TRecordedRequest& R) {
    TFakeAnswer a;
    a.Status = 401;
    a.Reason = "Unauthorized";
    (void)R;
    return a;
  });
  auto vio = f.Make();
  EXPECT_THROW(vio->Connect(), HttpException);
  EXPECT_EQ(vio->GetLastError().find("s3cret"), std::string::npos);
  EXPECT_EQ(vio->GetLastError(), "Cannot establish HTTP connection: Unauthorized");
}

TEST(ZqVioHttpData, WriteIsSplitIntoTwoMegabytePieces) {
  TTunnelFixture f;
  int writes = 0;
  bool failSecond = false;
  f.Client->SetHandler([&](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'w' && ++writes == 2 && failSecond) {
      a.Status = 500;
      a.Reason = "Internal Server Error";
    }
    return a;
  });
  auto vio = f.Make();
  vio->Connect();
  auto data = Bytes(5242880);
  EXPECT_EQ(vio->Write(data, 0, 5242880), 5242880);
  std::vector<size_t> sizes;
  for (auto& r : f.Client->Requests())
    if (r.Command == 'w') sizes.push_back(r.BodySize);
  EXPECT_EQ(sizes, (std::vector<size_t>{2097152, 2097152, 1048576}));

  writes = 0;
  failSecond = true;
  EXPECT_EQ(vio->Write(data, 0, 5242880), 2097152);
  EXPECT_EQ(vio->GetLastError(), "Internal Server Error");
  EXPECT_TRUE(vio->GetConnected());  // a failed request does not close the tunnel
  EXPECT_EQ(writes, 2);
}

TEST(ZqVioHttpData, ReadsAreServedFromOneAnswer) {
  TTunnelFixture f;
  std::string answer = "OK:" + std::string(300, 'a');
  bool fail = false;
  f.Client->SetHandler([&](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'r') {
      a.Body = answer;
      if (fail) {
        a.Status = 502;
        a.Reason = "Bad Gateway";
      }
    }
    return a;
  });
  auto vio = f.Make();
  vio->Connect();
  uint8_t buf[40000];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vio->ReadNoWait(buf, 0, 100), 100);
  EXPECT_EQ(f.Client->Count('r'), 1u);

  // An answer larger than one read is kept and reported as waiting data.
  answer = "OK:" + std::string(40000, 'b');
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 32768), 32768);
  f.Client->Clear();
  EXPECT_TRUE(vio->WaitForData(0));
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 32768), 40000 - 32768);
  EXPECT_EQ(buf[0], 'b');
  EXPECT_EQ(f.Client->Commands(), "");
  // Nothing waiting: no request.
  EXPECT_FALSE(vio->WaitForData(0));
  EXPECT_EQ(f.Client->Commands(), "");

  fail = true;
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 100), 0);
  EXPECT_EQ(vio->GetLastError(), "Bad Gateway");
  EXPECT_TRUE(vio->GetConnected());
}

TEST(ZqVioHttpData, AnswerWithoutLengthIsReadToItsEnd) {
  // A read answer delimited by the connection's close, whose rest has not arrived when the
  // first read is full: the rest is read from the same answer, not dropped for a new one.
  TTunnelFixture f;
  int reads = 0;
  f.Client->SetHandler([&](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'r') {
      a.Body = ++reads == 1 ? "OK:" + std::string(40000, 'b') : "OK:next";
      a.Trickle = true;
    }
    return a;
  });
  auto vio = f.Make();
  vio->Connect();
  f.Client->Clear();
  std::vector<uint8_t> buf(40000);
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 32768), 32768);
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 32768), 40000 - 32768);
  EXPECT_EQ(buf[40000 - 32768 - 1], 'b');
  EXPECT_EQ(f.Client->Commands(), "r");
  // The answer has ended: the next read asks again.
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 32768), 4);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "next");
  EXPECT_EQ(f.Client->Commands(), "rr");
}

TEST(ZqVioHttpData, BytesBeforeAFailedReadAreDeliveredAndTheFailureComesNext) {
  // The read answer breaks off after 60 data bytes: those came from the target and are the
  // stream's own, so the read delivers them, and the failure is the next read's answer.
  TTunnelFixture f;
  int reads = 0;
  f.Client->SetHandler([&](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'r') {
      a.Body = ++reads == 1 ? "OK:" + std::string(100, 'p') : "OK:next";
      if (reads == 1) a.FailAfter = 3 + 60;
    }
    return a;
  });
  auto vio = f.Make();
  vio->Connect();
  f.Client->Clear();
  std::vector<uint8_t> buf(200);
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 200), 60);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 60), std::string(60, 'p'));
  EXPECT_EQ(vio->GetLastError(), "");
  EXPECT_TRUE(vio->WaitForData(0));  // the failure is waiting to be read
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 200), 0);
  EXPECT_EQ(vio->GetLastError(), "Protocol error: message length is invalid");
  EXPECT_TRUE(vio->GetConnected());
  EXPECT_EQ(f.Client->Commands(), "r");
  // Reported once; then reads go on as after any failed command.
  EXPECT_FALSE(vio->WaitForData(0));
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 200), 4);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "next");
  EXPECT_EQ(f.Client->Commands(), "rr");

  // A failure before any byte is the read's own answer, as it was.
  f.Client->SetHandler([&](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'r') {
      a.Body = "OK:lost";
      a.FailAfter = 3;
    }
    return a;
  });
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 200), 0);
  EXPECT_EQ(vio->GetLastError(), "Protocol error: message length is invalid");
  EXPECT_FALSE(vio->WaitForData(0));
}

TEST(ZqVioHttpData, EmptyReadWaitsForData) {
  TTunnelFixture f;
  int reads = 0;
  f.Client->SetHandler([&](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'r') a.Body = ++reads == 1 ? "OK:" : "OK:late";
    if (R.Command == 's') a.Body = "OK:";
    return a;
  });
  auto vio = f.Make();
  vio->Connect();
  f.Client->Clear();
  uint8_t buf[8];
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 8), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "late");
  EXPECT_EQ(f.Client->Commands(), "rsr");
}

// ---- Keep-alive on the test clock ----

struct TPingFixture : TTunnelFixture {
  std::shared_ptr<TFakeTicks> Ticks = std::make_shared<TFakeTicks>();
  std::mutex Lock;
  std::vector<uint32_t> Pings;
  TFakeAnswer PingAnswer;

  TPingFixture() {
    Client->Ticks = Ticks;
    Client->SetHandler([this](const TRecordedRequest& R) {
      TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
      if (R.Command == 'r') a.Body = "OK:data";
      if (R.Command == 'l') {
        std::lock_guard<std::mutex> lock(Lock);
        Pings.push_back(R.Tick);
        a = PingAnswer;
      }
      return a;
    });
  }
  std::vector<uint32_t> PingTicks() {
    std::lock_guard<std::mutex> lock(Lock);
    return Pings;
  }
};

TEST(ZqVioHttpKeepAlive, PingAfterNineTenthsOfTheInterval) {
  TPingFixture f;
  f.Ticks->Limit = 160000;
  auto vio = f.Make("db.example", 5432, f.Ticks);
  vio->Connect();
  f.Ticks->Start();
  EXPECT_EQ(vio->GetPingInterval(), 90000);
  ASSERT_TRUE(f.Ticks->WaitParked());
  EXPECT_EQ(f.PingTicks(), (std::vector<uint32_t>{81000}));
  const auto ping = f.Client->Requests().back();
  EXPECT_EQ(ping.Command, 'l');
  EXPECT_EQ(QueryOf(ping.Settings.Url), "?a=l&port=5");
  EXPECT_EQ(ping.Settings.ReadWriteTimeout, 30);
}

TEST(ZqVioHttpKeepAlive, TrafficPostponesThePing) {
  TPingFixture f;
  f.Ticks->Limit = 140000;
  auto vio = f.Make("db.example", 5432, f.Ticks);
  uint8_t buf[8];
  f.Ticks->At(50000, [&] { EXPECT_EQ(vio->ReadNoWait(buf, 0, 4), 4); });
  vio->Connect();
  f.Ticks->Start();
  ASSERT_TRUE(f.Ticks->WaitParked());
  EXPECT_EQ(f.PingTicks(), (std::vector<uint32_t>{135000}));
}

TEST(ZqVioHttpKeepAlive, FailedPingIsRaisedOnceByTheNextCommand) {
  TPingFixture f;
  f.PingAnswer.Status = 500;
  f.PingAnswer.Reason = "Internal Server Error";
  f.Ticks->Limit = 85000;
  auto vio = f.Make("db.example", 5432, f.Ticks);
  vio->Connect();
  f.Ticks->Start();
  ASSERT_TRUE(f.Ticks->WaitParked());
  ASSERT_EQ(f.PingTicks().size(), 1u);
  f.Client->Clear();
  uint8_t buf[8];
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 4), 0);
  EXPECT_EQ(vio->GetLastError(), "Internal Server Error");
  EXPECT_EQ(f.Client->Commands(), "");  // raised before any request
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 4), 4);
  EXPECT_EQ(vio->GetLastError(), "");
  EXPECT_TRUE(vio->GetConnected());
}

TEST(ZqVioHttpKeepAlive, BadPingAnswerClosesOnTheTimerThread) {
  TPingFixture f;
  f.PingAnswer.Body = "ER:gone";
  f.Ticks->Limit = 85000;
  auto vio = f.Make("db.example", 5432, f.Ticks);
  std::atomic<int> closed{0};
  vio->OnClose = [&closed](TQVVio&) { ++closed; };
  vio->Connect();
  f.Ticks->Start();
  EXPECT_TRUE(Eventually([&] { return closed.load() == 1; }));
  EXPECT_FALSE(vio->GetConnected());
  EXPECT_EQ(f.Client->Count('x'), 1u);
  // The stopped timer is joined by the next connect, which opens the tunnel again.
  f.PingAnswer.Body = "OK:";
  vio->Connect();
  EXPECT_TRUE(vio->GetConnected());
  vio->Close();
  EXPECT_EQ(closed.load(), 2);
}

// ---- Life cycle ----

TEST(ZqVioHttpLifecycle, IPVersionIsFixedWhileConnected) {
  TTunnelFixture f;
  auto vio = f.Make();
  vio->SetIPVersion(TIPVersion::ivIPv6);
  vio->Connect();
  EXPECT_EQ(f.Client->Requests()[0].Settings.IPVersion, TIPVersion::ivIPv6);
  try {
    vio->SetIPVersion(TIPVersion::ivIPv4);
    ADD_FAILURE() << "no exception";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message, "Cannot change TCP/IP version for the active connection");
    EXPECT_EQ(e.ErrorCode, 0);
  }
  EXPECT_EQ(vio->GetLastError(), "Cannot change TCP/IP version for the active connection");
  EXPECT_EQ(vio->GetIPVersion(), TIPVersion::ivIPv6);
  vio->Close();
  vio->SetIPVersion(TIPVersion::ivIPv4);
  EXPECT_EQ(vio->GetIPVersion(), TIPVersion::ivIPv4);
}

TEST(ZqVioHttpLifecycle, CloseIgnoresErrorsAndConnectWorksAgain) {
  TTunnelFixture f;
  f.Client->SetHandler([](const TRecordedRequest& R) {
    TFakeAnswer a = test::TFakeHttpClient::DefaultAnswer(R);
    if (R.Command == 'x') {
      a.Status = 500;
      a.Reason = "Internal Server Error";
    }
    return a;
  });
  auto vio = f.Make();
  const std::string id = vio->GetSessionId();
  vio->Connect();
  EXPECT_NO_THROW(vio->Close());
  EXPECT_FALSE(vio->GetConnected());
  vio->Close();
  EXPECT_EQ(f.Client->Count('x'), 1u);
  // Commands of a closed channel send nothing.
  uint8_t buf[4];
  f.Client->Clear();
  EXPECT_EQ(vio->ReadNoWait(buf, 0, 4), 0);
  EXPECT_EQ(vio->Write(std::span<const uint8_t>(buf), 0, 4), 0);
  EXPECT_EQ(f.Client->Commands(), "");

  vio->Connect();
  EXPECT_TRUE(vio->GetConnected());
  EXPECT_EQ(vio->GetSessionId(), id);
  auto log = f.Client->Requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[0].Settings.Url.find("&id=" + id + "&port=0"), std::string::npos);
  EXPECT_NE(log[1].Settings.Url.find("&id=" + id + "&port=5"), std::string::npos);
}

TEST(ZqVioHttpLifecycle, SecureSocketBuildsTheTunnelWhenEnabled) {
  TQVVioHttp::Register();
  TTunnelFixture f;
  TSecureSocket tunnel(&f.Http, &f.Proxy, "", "db.example", 5432, TIPVersion::ivIPBoth);
  auto* vio = dynamic_cast<TQVVioHttp*>(tunnel.GetVio());
  ASSERT_NE(vio, nullptr);
  EXPECT_EQ(vio->GetScriptUrl(), "https://web.example/tunnel.php");
  EXPECT_FALSE(tunnel.GetConnected());
  f.Http.Enabled = false;
  TSecureSocket plain(&f.Http, &f.Proxy, "", "db.example", 5432, TIPVersion::ivIPBoth);
  EXPECT_NE(dynamic_cast<TQVVioTcp*>(plain.GetVio()), nullptr);
}

TEST(ZqVioHttpLifecycle, ThreadsHaveLargeStacksAndSwallowFailures) {
  std::atomic<size_t> stack{0};
  {
    TQVHttpThread t([&stack] {
      pthread_attr_t attr;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        stack = size;
        pthread_attr_destroy(&attr);
      }
      throw std::runtime_error("dropped");
    });
  }
  EXPECT_GE(stack.load(), TQVHttpThread::cStackSize);
}

}  // namespace
}  // namespace tvx
