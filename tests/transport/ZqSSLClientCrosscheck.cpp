// The TLS client component and pooled secure connections against `openssl s_server`: plain
// connect then TLS, the server_name sent, a client certificate chosen by the server's CA list,
// the TLS connection reused through the pool, and the handshake through HTTP CONNECT and
// SOCKS 5 proxies (tinyproxy, microsocks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/TestTools.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/http/ZqSecureConnection.h"
#include "transport/tls/ZqSSLClient.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;

// Each test starts a TLoggedServer, points a client at it through one of the Setup overloads,
// opens the connection and then turns TLS on as a separate step. The server runs with -rev and
// sends every line back reversed, so a correct answer proves that data passed both ways. What the
// client sent in the handshake is read from the server's log with WaitLog. The fixture owns the
// certificate storage, which clients and pool parameters refer to by pointer, so it has to outlive
// them.
class ZqSSLClientCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so no test starts without the
    // tool.
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    auto ca = Pki("ca");
    // The item name is the link between storage and client: both Setup overloads ask for the root
    // under this name.
    ca->SetItemName("ca");
    Storage.GetCertificates().Add(ca);
  }
  // A client for localhost:Port that trusts the test root through the storage.
  void Setup(TZqSSLClient& C, int Port) {
    C.SetHostName("localhost");
    C.SetPort(Port);
    C.SetTimeout(10);
    // Only the address is passed, so certificates a test adds to Storage later belong to the same
    // store the client uses.
    C.SetStorage(&Storage);
    C.SetCACertName("ca");
  }
  // Secure parameters for localhost:Port with the same trust.
  void Setup(TZqSecureConnectionParameters& K, int Port) {
    K.Hostname = "localhost";
    K.Port = Port;
    K.Timeout = 10;
    K.IsSecure = true;
    K.SSLOptions.SetStorage(&Storage);
    K.SSLOptions.CACertificateName = "ca";
  }
  // GoogleTest builds a new fixture for each test, so client certificates added by one test are
  // not there in the next.
  TZqStorage Storage;
};

// s_server on a free port with its output in a file. The readiness probe takes one of its
// -naccept connections.
struct TLoggedServer {
  // The sleep gives s_server a standard input that stays open and silent for up to 60 seconds.
  // Both output streams go to the log. Since the probe uses up one accept, "-naccept 2" in Extra
  // leaves a single connection for the test.
  TLoggedServer(const std::string& Extra, const std::string& Key = "p256")
      : Port(ClosedPort()),
        Log(std::string(::testing::TempDir()) + "s_server_" + std::to_string(Port) + ".log"),
        Peer(std::make_unique<TPeerProcess>(
            std::vector<std::string>{
                "sh", "-c",
                "sleep 60 | exec openssl s_server -accept 127.0.0.1:" + std::to_string(Port) +
                    " -cert " + cPki + "/leaf-" + Key + ".pem -key " + cPki + "/leaf-" + Key +
                    ".key -cert_chain " + cPki + "/inter.pem -rev -tlsextdebug " + Extra + " > " +
                    Log + " 2>&1"},
            Port)) {}
  bool Ready() const { return Peer && Peer->Ready(); }
  // After this Ready gives false, but Log keeps its path and WaitLog can still read the file.
  void Stop() { Peer.reset(); }
  // The log once it holds Text, or what it holds after 5 s.
  std::string WaitLog(const std::string& Text) {
    std::string s;
    // 100 rounds of 50 ms make the 5 seconds. The file is opened anew each time because another
    // process is still writing it; a file that cannot be opened counts as empty text.
    for (int i = 0; i < 100; ++i) {
      std::ifstream f(Log);
      std::stringstream b;
      b << f.rdbuf();
      s = b.str();
      if (s.find(Text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
  }
  // Members are initialised in this order, and the initialisers depend on it: Log contains Port,
  // and the command line of Peer contains both.
  int Port;
  std::string Log;
  std::unique_ptr<TPeerProcess> Peer;
};

// The reversed line is as long as the one sent, with the newline still last, so the same size
// serves for the answer. There is one Read: a short answer comes back as a shorter string, and a
// negative count as an empty one, so the caller's comparison fails.
std::string Exchange(TZqSSLClient& C, const std::string& Line) {
  C.Write(std::span(reinterpret_cast<const uint8_t*>(Line.data()), Line.size()), 0,
          static_cast<int32_t>(Line.size()));
  std::string got(Line.size(), '\0');
  int32_t n = C.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), got.size()), 0,
                     static_cast<int32_t>(got.size()));
  got.resize(static_cast<size_t>(std::max(n, 0)));
  return got;
}

// The search moves on by one character after each match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& S, const std::string& Part) {
  size_t n = 0;
  for (size_t at = S.find(Part); at != std::string::npos; at = S.find(Part, at + 1)) ++n;
  return n;
}

// One host_name "localhost": list length 2, type 1, name length 2, 9 bytes.
const std::string cOneServerName = "\"server name\" (id=0), len=14";

TEST_F(ZqSSLClientCrosscheck, PlainConnectThenTLS) {
  for (const char* flags : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(flags);
    // The flag holds the server to one version while the client offers both, so the negotiated
    // protocol must follow the server.
    TLoggedServer server(std::string("-naccept 2 ") + flags);
    ASSERT_TRUE(server.Ready());
    TZqSSLClient c;
    Setup(c, server.Port);
    // The server answers the close_notify by closing; when the receiving thread sees that
    // first, it closes the connection and fires the event there, just after Disconnect.
    std::atomic<int> disconnects{0};
    c.AfterDisconnect = [&](TZqSSLClient&) { ++disconnects; };
    try {
      c.Connect();
      EXPECT_TRUE(c.GetConnected());
      EXPECT_FALSE(c.GetIsSecure());
      // Plain-connected: the protocols may still change; the host may not.
      c.SetProtocols(TZqSSLProtocols{P::spTls12, P::spTls13});
      // Written out as a try block so that the exact message can be compared.
      try {
        c.SetHostName("other");
        ADD_FAILURE() << "changed";
      } catch (const EZqError& e) {
        EXPECT_EQ(e.Message, "Changing an option is not allowed when the client is open");
      }
      // The handshake runs over the open connection and is complete when the call returns, as the
      // session is examined right after. From here on the protocols are locked as well.
      c.SetIsSecure(true);
      EXPECT_TRUE(c.GetIsSecure());
      EXPECT_THROW(c.SetProtocols(TZqSSLProtocols{P::spTls13}), EZqError);
      ASSERT_NE(c.GetSessionInfo(), nullptr);
      EXPECT_EQ(c.GetSessionInfo()->Protocol,
                std::string(flags) == "-tls1_3" ? P::spTls13 : P::spTls12);
      EXPECT_EQ(Exchange(c, "hello\n"), "olleh\n");
      EXPECT_EQ(c.GetRemotePort(), server.Port);
      c.Disconnect();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
    EXPECT_FALSE(c.GetConnected());
    // Waits up to 2 seconds, as the event may still be on its way from the receiving thread. The
    // count must then be exactly 1, whichever thread closed the connection.
    for (int i = 0; i < 200 && disconnects.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(disconnects.load(), 1);
    std::string log = server.WaitLog("server name");
    // The server prints each extension it receives. The first count shows that the name was sent
    // once, the second that the extension held one name and nothing more.
    EXPECT_EQ(Count(log, "\"server name\""), 1u) << log;
    EXPECT_EQ(Count(log, cOneServerName), 1u) << log;
  }
}

TEST_F(ZqSSLClientCrosscheck, ReadDrainsDecryptedBytesAfterThePeerClosed) {
  TLoggedServer server("-naccept 2 -tls1_3");
  ASSERT_TRUE(server.Ready());
  TZqSSLClient c;
  Setup(c, server.Port);
  c.Connect();
  c.SetIsSecure(true);
  const std::string line = "abcdef\n";
  c.Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0,
          static_cast<int32_t>(line.size()));
  // The answer must have reached the client before the server is stopped; otherwise the test would
  // depend on timing.
  ASSERT_TRUE(c.WaitForData(5000));
  // The server goes away; what was decrypted stays readable.
  server.Stop();
  // Gives the client up to 2 seconds to notice the close, so that the reads below meet a
  // connection that has ended.
  for (int i = 0; i < 100 && c.GetConnected(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string got(16, '\0');
  int32_t n = c.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), got.size()), 0, 7);
  EXPECT_EQ(got.substr(0, static_cast<size_t>(std::max(n, 0))), "fedcba\n");
  // All 7 bytes are gone now, so a further read returns 0 and neither waits nor throws.
  EXPECT_EQ(c.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), got.size()), 0, 1), 0);
}

TEST_F(ZqSSLClientCrosscheck, ClientCertificateNamedByTheServersCAList) {
  // Two private certificates: the intermediate (issued by the root) and the client (issued by
  // the intermediate). The server's CA list decides which one goes.
  for (auto [name, file] : {std::pair{"by-root", "inter"}, std::pair{"by-inter", "client-rsa"}}) {
    auto cert = Pki(file);
    // A certificate can answer the server's request only with its private key, so both candidates
    // get one and the choice rests on the issuer alone.
    cert->SetPrivateKey(PkiKey(file));
    cert->SetItemName(name);
    Storage.GetCertificates().Add(cert);
  }
  struct TCase {
    const char* Flags;
    const char* CAFile;
    const char* Subject;
  };
  // The CA file decides which issuer names the server sends. The root's name selects the
  // intermediate, and the intermediate's name selects the client certificate. With -partial_chain
  // the server accepts a chain that ends at the intermediate, which is not self-signed.
  const TCase cases[] = {
      {"-tls1_3", "ca.pem", "CN = Torvex Test Intermediate"},
      {"-tls1_2", "ca.pem", "CN = Torvex Test Intermediate"},
      {"-tls1_3", "inter.pem -partial_chain", "CN = Test Client"},
      {"-tls1_2", "inter.pem -partial_chain", "CN = Test Client"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.Flags) + " " + t.CAFile);
    TLoggedServer server(std::string("-naccept 2 -Verify 1 -CAfile ") + cPki + "/" + t.CAFile +
                         " " + t.Flags);
    ASSERT_TRUE(server.Ready());
    TZqSSLClient c;
    Setup(c, server.Port);
    try {
      c.Connect();
      c.SetIsSecure(true);
      // In TLS 1.3 the client finishes its handshake before the server has checked the
      // certificate, so only an answered line shows that it was accepted.
      EXPECT_EQ(Exchange(c, "cert\n"), "trec\n");
      c.Disconnect();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
    std::string log = server.WaitLog(t.Subject);
    // Depth 0 is the certificate the client presented. Without it, a subject printed for an issuer
    // higher in the chain could match. The intermediate's subject has an extra OU part, which is
    // put in for that case.
    EXPECT_NE(log.find(std::string("depth=0 C = US, O = Torvex Test, ") +
                       (std::string(t.Subject).find("Intermediate") != std::string::npos
                            ? "OU = Issuing, "
                            : "") +
                       t.Subject),
              std::string::npos)
        << log;
  }
}

TEST_F(ZqSSLClientCrosscheck, PooledTLSConnectionIsReusedAndTrustSettingsSplitThePool) {
  using M = TZqConnectionPoolManager;
  // The pool is shared by the whole process, so connections left by earlier tests are dropped
  // before the count of accepts starts to matter.
  M::Finalize();
  // Three accepts: the probe, the connection used by a and b, and the one for c. A second
  // connection for b would use up the one c needs.
  TLoggedServer server("-naccept 3 -tls1_3");
  ASSERT_TRUE(server.Ready());
  TZqSecureConnectionParameters key;
  Setup(key, server.Port);
  // Connects and turns on TLS only when the connection is not alive, so a reused one goes straight
  // to the data. The newline makes the server answer, and ReadLine leaves it out of the result:
  // "one" gives "eno".
  auto use = [](TZqSecureConnection* C, const std::string& Line) {
    if (!C->GetIsAlive()) {
      C->Connect();
      C->SetSecureMode(true);
    }
    std::string out = Line + "\n";
    C->WriteBuffered(std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()), 0,
                     static_cast<int32_t>(out.size()));
    std::string got;
    C->ReadLine(got);
    return got;
  };
  try {
    TZqSecureConnection* a = M::GetConnection(key);
    EXPECT_EQ(use(a, "one"), "eno");
    EXPECT_TRUE(a->GetSecureMode());
    // The local port identifies the TCP connection. The same port on b shows that the socket
    // itself was reused, which an equal object pointer would not prove.
    int port = a->GetLocalPort();
    // From here the pool may hand the object to someone else, so a is not used again.
    a->ReturnToPool();
    TZqSecureConnection* b = M::GetConnection(key);
    EXPECT_EQ(use(b, "two"), "owt");
    EXPECT_EQ(b->GetLocalPort(), port);
    b->ReturnToPool();
    // A request that trusts any server certificate must not get the strict one's connection.
    TZqSecureConnectionParameters lax;
    // The parameters differ in a single flag, so that flag alone must keep the two requests apart.
    lax.Assign(key);
    lax.SSLOptions.Flags.TrustServerCertificate = true;
    TZqSecureConnection* c = M::GetConnection(lax);
    EXPECT_NE(c, b);
    // A connection that is not yet alive is a new one; use then connects it and runs its own
    // handshake.
    EXPECT_FALSE(c->GetIsAlive());
    // s_server serves one connection at a time: the idle one goes first.
    M::Clear();
    EXPECT_EQ(use(c, "three"), "eerht");
    EXPECT_NE(c->GetLocalPort(), port);
    c->Close();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message;
  }
  // Pooled connections were made from parameters that point at the fixture's Storage, so the pool
  // is emptied while that still exists.
  M::Finalize();
}

TEST_F(ZqSSLClientCrosscheck, ResumingFromATLS13SessionNeedsATicket) {
  for (bool tickets : {false, true}) {
    SCOPED_TRACE(tickets ? "tickets" : "no tickets");
    // Two accepts are enough because only source connects; target is just prepared for resumption.
    TLoggedServer server(std::string("-naccept 2 -tls1_3 -num_tickets ") + (tickets ? "2" : "0"));
    ASSERT_TRUE(server.Ready());
    TZqSecureConnectionParameters key;
    Setup(key, server.Port);
    TZqSecureConnection* source = TZqSecureConnection::Create();
    TZqSecureConnection* target = TZqSecureConnection::Create();
    try {
      source->Initialize(key);
      target->Initialize(key);
      source->Connect();
      source->SetSecureMode(true);
      // Tickets come after the handshake: one exchange lets them arrive.
      source->WriteLine("x");
      std::string line;
      source->ReadLine(line);
      ASSERT_NE(source->GetSessionInfo(), nullptr);
      EXPECT_EQ(source->GetSessionInfo()->GetTickets().GetCount() > 0, tickets);
      TZqSSLClient* t = target->GetSSLClient();
      // The two levels differ: the client's own ResumeSessionFrom throws when the source has no
      // ticket, while the connection's version, called below, carries on without a session.
      if (!tickets) {
        try {
          t->ResumeSessionFrom(source->GetSSLClient());
          ADD_FAILURE() << "resumed";
        } catch (const EZqError& e) {
          EXPECT_EQ(e.Message, "Source client does not have Session ticket");
        }
      }
      target->ResumeSessionFrom(source);
      // With a ticket the target is narrowed to TLS 1.3, the version of the session to resume.
      // Without one it keeps no session and still offers both versions, ready for a full
      // handshake.
      if (tickets) {
        ASSERT_NE(t->GetResumeSessionInfo(), nullptr);
        EXPECT_EQ(t->GetProtocols(), TZqSSLProtocols{P::spTls13});
      } else {
        EXPECT_EQ(t->GetResumeSessionInfo(), nullptr);
        EXPECT_EQ(t->GetProtocols(), (TZqSSLProtocols{P::spTls12, P::spTls13}));
        EXPECT_EQ(t->GetCipherSuites().Count(), 23);
      }
      source->Close();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
    // The releases stand after the handler, so a caught exception does not skip them.
    source->Release();
    target->Release();
  }
}

TEST_F(ZqSSLClientCrosscheck, OverDataCallbacks) {
  TLoggedServer server("-naccept 2 -tls1_2");
  ASSERT_TRUE(server.Ready());
  // The test opens the socket itself; the client gets no descriptor, only the two callbacks below.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  TZqSSLClient c;
  Setup(c, server.Port);
  try {
    TZqSSLClientUtils::AttachDataCallbacks(
        c,
        [fd](uint8_t* Buffer, int32_t Offset, int32_t Count) -> int32_t {
          // What the socket has within 5 s; 0 at the close or the time-out.
          pollfd p{fd, POLLIN, 0};
          // Polling first bounds the wait, as recv alone would block. Errors of poll and recv are
          // also turned into 0, so the client sees the end of the stream. A read may return fewer
          // bytes than Count.
          if (poll(&p, 1, 5000) <= 0) return 0;
          ssize_t n = recv(fd, Buffer + Offset, static_cast<size_t>(Count), 0);
          return n > 0 ? static_cast<int32_t>(n) : 0;
        },
        [fd](const uint8_t* Buffer, int32_t Offset, int32_t Count) {
          WriteAll(fd, std::string(reinterpret_cast<const char*>(Buffer) + Offset,
                                   static_cast<size_t>(Count)));
        });
    // Attaching the callbacks already counts as connected, so Connect is not called and TLS can be
    // turned on at once.
    EXPECT_TRUE(c.GetConnected());
    c.SetIsSecure(true);
    EXPECT_TRUE(c.GetIsSecure());
    EXPECT_EQ(Exchange(c, "callbacks\n"), "skcabllac\n");
    c.Disconnect();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message;
  }
  // The descriptor belongs to the test and is closed after Disconnect, which may still need the
  // callbacks.
  close(fd);
}

TEST_F(ZqSSLClientCrosscheck, DataArrivedEventByCallMode) {
  for (TZqEventCallMode mode : {TZqEventCallMode::ecDirectly, TZqEventCallMode::ecAsynchronous}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TLoggedServer server("-naccept 2 -tls1_3");
    ASSERT_TRUE(server.Ready());
    TZqSSLClient c;
    Setup(c, server.Port);
    c.SetEventsCallMode(mode);
    std::atomic<int> calls{0};
    std::atomic<bool> onCaller{false};
    const auto caller = std::this_thread::get_id();
    // The handler runs on another thread, hence the atomic counters. It counts only calls that
    // find data waiting, and notes whether it ever ran on the test's own thread.
    c.SetOnAsyncReceive([&](TZqSSLClient& Sender) {
      if (&Sender == &c && Sender.Available() > 0) ++calls;
      if (std::this_thread::get_id() == caller) onCaller = true;
    });
    try {
      c.Connect();
      c.SetIsSecure(true);
      const std::string line = "event\n";
      c.Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0, 6);
      // Up to 5 seconds for the first call that finds data.
      for (int i = 0; i < 250 && calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_GT(calls.load(), 0);
      // Holds in both modes: even a direct call comes from the receiving side and not from the
      // thread that wrote the line.
      EXPECT_FALSE(onCaller);
      std::string got(6, '\0');
      // The event only announces the data; all 6 bytes are still there to be read.
      EXPECT_EQ(c.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), 6), 0, 6), 6);
      EXPECT_EQ(got, "tneve\n");
      // Removing the handler before Disconnect keeps later calls away from the local counters it
      // captured.
      c.SetOnAsyncReceive(nullptr);
      c.Disconnect();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
  }
}

TEST_F(ZqSSLClientCrosscheck, ThroughProxies) {
  struct TCase {
    const char* Tool;
    TQVSocksVersion Socks;
  };
  for (const TCase& t : {TCase{"tinyproxy", svNoSocks}, TCase{"microsocks", svSocks5}}) {
    SCOPED_TRACE(t.Tool);
    // Moves on to the next proxy, because a skip here would end the whole test and leave the other
    // one untried.
    if (!HaveTool(t.Tool)) {
      std::cout << t.Tool << " is not installed: skipped\n";
      continue;
    }
    TLoggedServer server("-naccept 2 -tls1_3");
    ASSERT_TRUE(server.Ready());
    int proxyPort = ClosedPort();
    std::vector<std::string> argv;
    std::string conf =
        std::string(::testing::TempDir()) + "tinyproxy_" + std::to_string(proxyPort) + ".conf";
    if (t.Socks == svNoSocks) {
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before the proxy starts and reads it.
      std::ofstream(conf) << "Port " << proxyPort << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                          << "Timeout 30\nMaxClients 4\n";
      argv = {"tinyproxy", "-d", "-c", conf};
    } else {
      // This proxy demands a user name and password, and the client options below must carry the
      // same pair.
      argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxyPort),
              "-u",         "tv", "-P",        "pw"};
    }
    // The proxy has a port of its own and is probed like the server, so a failed connect later is
    // not just a slow start.
    TPeerProcess proxy(argv, proxyPort);
    ASSERT_TRUE(proxy.Ready());
    TZqSSLClient c;
    Setup(c, server.Port);
    TProxyOptions p;
    p.Hostname = "127.0.0.1";
    p.Port = proxyPort;
    // Without a SOCKS version the client asks the proxy for a tunnel through HTTP CONNECT.
    p.SocksVersion = t.Socks;
    if (t.Socks == svSocks5) {
      p.Username = "tv";
      p.Password = "pw";
    }
    c.SetProxyOptions(p);
    try {
      c.Connect();
      // TLS runs inside the tunnel, end to end with the server, so host name and trust are checked
      // as on a direct connection.
      c.SetIsSecure(true);
      ASSERT_NE(c.GetSessionInfo(), nullptr);
      EXPECT_EQ(c.GetSessionInfo()->Protocol, P::spTls13);
      EXPECT_EQ(Exchange(c, "proxied\n"), "deixorp\n");
      c.Disconnect();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
  }
}

}  // namespace
}  // namespace tvx
