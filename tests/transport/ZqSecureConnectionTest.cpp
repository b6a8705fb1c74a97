// Secure connections: the pool key of the parameters, version texts, and the plain connection
// over TCP and over a handed-in channel (closing once, binding, cancelling, read-ahead).
#include "transport/http/ZqSecureConnection.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/CLRClasses.h"
#include "tests/transport/LoopbackServer.h"
#include "tests/transport/ZqSecureConnectionTestTools.h"

namespace tvx {
namespace {

using test::NewMemoryConnection;
using test::TKeepingAcceptor;
using test::TMemoryVio;

// Drops the reference a test holds.
struct TConnectionRef {
  TZqSecureConnection* C;
  ~TConnectionRef() {
    if (C) C->Release();
  }
  TZqSecureConnection* operator->() const { return C; }
};

TEST(ZqSecureConnectionParameters, Defaults) {
  TZqSecureConnectionParameters p;
  EXPECT_EQ(p.MaxPoolSize, 100);
  EXPECT_EQ(p.MinPoolSize, 0);
  EXPECT_EQ(p.ConnectionLifetime, 0);
  EXPECT_FALSE(p.IsSecure);
  EXPECT_EQ(p.IPVersion, TIPVersion::ivIPv4);
  EXPECT_EQ(p.SSLOptions.Protocols,
            (TZqSSLProtocols{TZqSSLProtocol::spTls12, TZqSSLProtocol::spTls13}));
  EXPECT_FALSE(p.IsEqual(nullptr));
}

TEST(ZqSecureConnectionParameters, PoolKey) {
  TZqStorage storage;
  struct TCase {
    const char* Name;
    std::function<void(TZqSecureConnectionParameters&)> Change;
    bool Equal;
  };
  const TCase cases[] = {
      {"host case", [](auto& p) { p.Hostname = "EXAMPLE.org"; }, true},
      {"timeout", [](auto& p) { p.Timeout = 99; }, true},
      {"proxy user case", [](auto& p) { p.ProxyOptions.Username = "BOB"; }, true},
      {"resolve dns", [](auto& p) { p.ProxyOptions.ResolveDNS = false; }, true},
      {"port", [](auto& p) { p.Port = 444; }, false},
      {"ip version", [](auto& p) { p.IPVersion = TIPVersion::ivIPv6; }, false},
      {"bind address", [](auto& p) { p.BindAddress = "127.0.0.2"; }, false},
      {"group", [](auto& p) { p.ConnectionGroupName = "other"; }, false},
      {"user agent", [](auto& p) { p.UserAgent = "agent/2"; }, false},
      {"min pool", [](auto& p) { p.MinPoolSize = 1; }, false},
      {"max pool", [](auto& p) { p.MaxPoolSize = 5; }, false},
      {"lifetime", [](auto& p) { p.ConnectionLifetime = 1000; }, false},
      {"proxy host", [](auto& p) { p.ProxyOptions.Hostname = "proxy2"; }, false},
      {"proxy port", [](auto& p) { p.ProxyOptions.Port = 3129; }, false},
      {"proxy user", [](auto& p) { p.ProxyOptions.Username = "alice"; }, false},
      {"proxy password case", [](auto& p) { p.ProxyOptions.Password = "SECRET"; }, false},
      {"socks", [](auto& p) { p.ProxyOptions.SocksVersion = svSocks5; }, false},
      {"secure", [](auto& p) { p.IsSecure = false; }, false},
      {"trust server", [](auto& p) { p.SSLOptions.Flags.TrustServerCertificate = true; }, false},
      {"self signed", [](auto& p) { p.SSLOptions.Flags.TrustSelfSignedCertificate = true; }, false},
      {"crl", [](auto& p) { p.SSLOptions.Flags.DisableCRLValidation = true; }, false},
      {"ca name", [](auto& p) { p.SSLOptions.CACertificateName = "ca2"; }, false},
      {"client cert", [](auto& p) { p.SSLOptions.ClientCertificateName = "me"; }, false},
      {"protocols",
       [](auto& p) { p.SSLOptions.Protocols = TZqSSLProtocols{TZqSSLProtocol::spTls13}; }, false},
      {"one suite",
       [](auto& p) {
         p.SSLOptions.GetCipherSuites().GetItem(0)->CipherAlgorithm =
             TZqSSLCipherAlgorithm::caAES_128_GCM_SHA256;
       },
       false},
      {"server name", [](auto& p) { p.SSLOptions.ServerName = "alias.example.org"; }, false},
      {"storage", [&storage](auto& p) { p.SSLOptions.SetStorage(&storage); }, false},
      // A handler may accept a certificate the checks refused: its connections stay apart.
      {"validation handler",
       [](auto& p) {
         p.SSLOptions.OnServerCertificateValidation =
             [](void*, TZqCertificate*, const std::vector<TZqCertificate*>&,
                TZqCertificateStatusSet& Errors) { Errors = {}; };
       },
       false},
      {"crl handler",
       [](auto& p) {
         p.SSLOptions.OnObtainCRL = [](void*, const TZqGeneralNames&, bool,
                                       std::shared_ptr<TZqCRL>&) {};
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZqSecureConnectionParameters a;
    a.Hostname = "example.org";
    a.Port = 443;
    a.IsSecure = true;
    a.ProxyOptions.Hostname = "proxy";
    a.ProxyOptions.Port = 3128;
    a.ProxyOptions.Username = "bob";
    a.ProxyOptions.Password = "secret";
    TZqSecureConnectionParameters b;
    b.Assign(a);
    ASSERT_TRUE(a.IsEqual(&b));
    c.Change(b);
    EXPECT_EQ(a.IsEqual(&b), c.Equal);
    EXPECT_EQ(b.IsEqual(&a), c.Equal);
  }
}

TEST(ZqSecureConnectionParameters, AssignCopiesEverythingAndAFreedStorageIsForgotten) {
  TZqSecureConnectionParameters a;
  a.Timeout = 7;
  a.SSLOptions.ServerName = "s";
  a.SSLOptions.Flags.TrustStorageCertificates = true;
  auto storage = std::make_unique<TZqStorage>();
  a.SSLOptions.SetStorage(storage.get());
  TZqSecureConnectionParameters b;
  b.Assign(a);
  EXPECT_EQ(b.Timeout, 7);
  EXPECT_EQ(b.SSLOptions.ServerName, "s");
  EXPECT_TRUE(b.SSLOptions.Flags.TrustStorageCertificates);
  EXPECT_EQ(b.SSLOptions.GetStorage(), storage.get());
  storage.reset();
  EXPECT_EQ(a.SSLOptions.GetStorage(), nullptr);
  EXPECT_EQ(b.SSLOptions.GetStorage(), nullptr);
}

TEST(ZqVersion, ParseAndToString) {
  struct TCase {
    const char* Text;
    int32_t Major, Minor, Build, Revision;
  };
  const TCase good[] = {
      {"1.1", 1, 1, -1, -1},
      {"1.", 1, 0, -1, -1},
      {"1.2.3", 1, 2, 3, -1},
      {"1.2.3.4", 1, 2, 3, 4},
      {"0.134217727", 0, 134217727, -1, -1},
  };
  for (const TCase& c : good) {
    SCOPED_TRACE(c.Text);
    TZqVersion v(9, 9, 9, 9);
    v.Parse(c.Text);
    EXPECT_TRUE(v.IsEqual(TZqVersion(c.Major, c.Minor, c.Build, c.Revision)));
  }
  for (const char* bad : {"2", "", "1.2.3.4.5", "1.a", "1.134217728", "-1.0", "1 .1"}) {
    SCOPED_TRACE(bad);
    TZqVersion v;
    try {
      v.Parse(bad);
      ADD_FAILURE() << "parsed";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "Invalid version format");
    }
  }
  EXPECT_EQ(TZqVersion(1, 1, -1, 5).ToString(), "1.1.5");
  EXPECT_EQ(TZqVersion(1, 0).ToString(), "1.0");
  EXPECT_EQ(TZqVersion(2, 0, 3, 4).ToString(), "2.0.3.4");
}

TEST(ZqWebProxy, AssignCopiesCredentials) {
  TZqWebProxy a;
  a.Address = "p";
  a.Port = 1;
  a.SocksVersion = svSocks4;
  a.GetCredentials().UserName = "u";
  a.GetCredentials().AuthenticationType = watDigest;
  TZqWebProxy b;
  b.Assign(a);
  EXPECT_EQ(b.Address, "p");
  EXPECT_EQ(b.Port, 1);
  EXPECT_EQ(b.SocksVersion, svSocks4);
  EXPECT_EQ(b.GetCredentials().UserName, "u");
  EXPECT_EQ(b.GetCredentials().AuthenticationType, watDigest);
  EXPECT_EQ(TZqWebProxy().Port, 8080);
}

struct PlainTo : TZqSecureConnectionParameters {
  explicit PlainTo(int APort) {
    Hostname = "127.0.0.1";
    Port = APort;
    Timeout = 5;
  }
};

TEST(ZqSecureConnection, PlainConnectionCarriesBytesBothWays) {
  test::TLoopbackServer server("127.0.0.1", [](int Fd) { test::Echo(Fd); });
  TConnectionRef c{TZqSecureConnection::Create()};
  c->Initialize(PlainTo(server.Port()));
  EXPECT_FALSE(c->GetIsAlive());
  c->Connect();
  EXPECT_TRUE(c->GetIsAlive());
  EXPECT_TRUE(c->GetConnected());
  EXPECT_FALSE(c->GetSecureMode());
  EXPECT_EQ(c->GetSessionInfo(), nullptr);
  c->WriteLine("hello");
  std::string line;
  c->ReadLine(line);
  EXPECT_EQ(line, "hello");
  EXPECT_EQ(c->GetRemotePort(), server.Port());
  EXPECT_EQ(c->GetRemoteIP(), "127.0.0.1");
  EXPECT_TRUE(c->CheckIsAlive());
  c->Close();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_FALSE(c->CheckIsAlive());
}

TEST(ZqSecureConnection, CloseActsOnceAndFiresTheCloseHandlerOnce) {
  TMemoryVio* vio = nullptr;
  TConnectionRef c{NewMemoryConnection(TZqSecureConnectionParameters(), &vio)};
  int closes = 0;
  c->SetOnClose({&closes, [](void* Self) { ++*static_cast<int*>(Self); }});
  c->Connect();
  c->Close();
  c->Close();
  c->Abort();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(c->GetIsClosed());
  EXPECT_FALSE(vio->TQVVio::GetConnected());
  EXPECT_FALSE(c->GetConnected());
}

TEST(ZqSecureConnection, InitializeChecks) {
  TConnectionRef c{TZqSecureConnection::Create()};
  c->Initialize(PlainTo(1));
  try {
    c->Initialize(PlainTo(1));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Secure connection is already created");
  }
  try {
    c->InitializeWithChannel(PlainTo(1), std::make_unique<TMemoryVio>());
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Secure connection is already created");
  }
  TConnectionRef d{TZqSecureConnection::Create()};
  try {
    d->InitializeWithChannel(PlainTo(1), nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
}

TEST(ZqSecureConnection, BindAddressIsBoundDuringInitialize) {
  TKeepingAcceptor acceptor;
  PlainTo p(acceptor.Port());
  p.BindAddress = "127.0.0.2";
  TConnectionRef c{TZqSecureConnection::Create()};
  c->Initialize(p);
  // Bound before Connect: the socket already has its local address.
  EXPECT_EQ(c->GetLocalIP(), "127.0.0.2");
  EXPECT_NE(c->GetLocalPort(), 0);
  c->Connect();
  ASSERT_TRUE(acceptor.WaitAccepted(1));
  EXPECT_EQ(acceptor.LastPeerAddress(), "127.0.0.2");
}

TEST(ZqSecureConnection, CancellingDuringConnectClosesTheChannel) {
  // A proxy that accepts and never answers the CONNECT request keeps Connect waiting.
  TKeepingAcceptor proxy;
  PlainTo p(80);
  p.Timeout = 20;
  p.ProxyOptions.ResolveDNS = false;
  p.ProxyOptions.Hostname = "127.0.0.1";
  p.ProxyOptions.Port = proxy.Port();
  TConnectionRef c{TZqSecureConnection::Create()};
  c->Initialize(p);
  TZqCancellationToken token;
  std::atomic<bool> accepted{false};
  std::thread canceller([&] {
    accepted = proxy.WaitAccepted(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(c->Connect(&token));
  canceller.join();
  EXPECT_TRUE(accepted);
  // Well before the 20 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(c->GetIsAlive());
  EXPECT_FALSE(c->GetChannel()->GetConnected());
}

TEST(ZqSecureConnection, ATokenCancelledBeforeConnectStopsIt) {
  TKeepingAcceptor acceptor;
  TConnectionRef c{TZqSecureConnection::Create()};
  c->Initialize(PlainTo(acceptor.Port()));
  TZqCancellationToken token;
  token.Cancel();
  EXPECT_THROW(c->Connect(&token), OperationCanceledException);
  EXPECT_FALSE(c->GetIsAlive());
  EXPECT_FALSE(c->GetChannel()->GetConnected());
}

TEST(ZqSecureConnection, TokenKeepsNoCallbackAfterConnect) {
  TKeepingAcceptor acceptor;
  TConnectionRef c{TZqSecureConnection::Create()};
  c->Initialize(PlainTo(acceptor.Port()));
  {
    TZqCancellationToken token;
    c->Connect(&token);
    token.Cancel();  // would close the channel if the callback were still registered
  }
  EXPECT_TRUE(c->GetChannel()->GetConnected());
  EXPECT_TRUE(c->CheckIsAlive());
}

TEST(ZqSecureConnection, WaitForDataAnswersFromTheReadAheadFirst) {
  TMemoryVio* vio = nullptr;
  TConnectionRef c{NewMemoryConnection(TZqSecureConnectionParameters(), &vio)};
  c->Connect();
  vio->Incoming = "line one\r\nrest";
  std::string line;
  c->ReadLine(line);
  EXPECT_EQ(line, "line one");
  ASSERT_GT(c->GetBufferedCount(), 0);
  int probes = vio->Probes.load();
  EXPECT_TRUE(c->WaitForData(0));
  EXPECT_EQ(vio->Probes.load(), probes);
  // Once the buffer is empty the channel is asked.
  uint8_t buf[16];
  EXPECT_EQ(c->ReadBuffered(std::span<uint8_t>(buf), 0, 16), 4);
  EXPECT_FALSE(c->WaitForData(0));
  EXPECT_GT(vio->Probes.load(), probes);
}

TEST(ZqSecureConnection, AnEarlierReadTimeOutDoesNotFailALaterWrite) {
  TKeepingAcceptor acceptor;
  PlainTo p(acceptor.Port());
  p.Timeout = 1;
  TConnectionRef c{TZqSecureConnection::Create()};
  c->Initialize(p);
  c->Connect();
  uint8_t buf[4];
  EXPECT_EQ(c->ReadNoWait(std::span<uint8_t>(buf), 0, 4), 0);  // times out
  ASSERT_NE(c->GetChannel()->GetLastErrorCode(), 0);
  const uint8_t data[] = {'o', 'k'};
  EXPECT_EQ(c->Write(data, 0, 2), 2);
  ASSERT_TRUE(acceptor.WaitAccepted(1));
  EXPECT_EQ(test::ReadBytes(acceptor.Fd(0), 2), "ok");
}

TEST(ZqSecureConnection, FailuresOfThePlainChannel) {
  TConnectionRef c{TZqSecureConnection::Create()};
  c->Initialize(PlainTo(test::ClosedPort()));
  EXPECT_THROW(c->Connect(), SocketException);
  // No error text of its own: the closed-connection text.
  TMemoryVio* vio = nullptr;
  TConnectionRef m{NewMemoryConnection(TZqSecureConnectionParameters(), &vio)};
  try {
    m->RaiseLastError();
    ADD_FAILURE();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message,
              "Error on data reading from the connection: \r\nAn existing connection was "
              "forcibly closed by the remote host");
  }
  m->Connect();
  m->Abort();
  const uint8_t data[] = {1};
  EXPECT_THROW(m->Write(data, 0, 1), SocketException);
  try {
    m->RaiseLastError();
    ADD_FAILURE();
  } catch (const SocketException& e) {
    EXPECT_NE(e.ErrorCode, 0);
  }
}

TEST(ZqSecureConnection, SessionCallsNeedATLSClient) {
  TConnectionRef c{NewMemoryConnection(TZqSecureConnectionParameters())};
  TZqSSLSessionInfo info;
  auto code = [](const std::function<void()>& F) {
    try {
      F();
    } catch (const EZqError& e) {
      return e.Code;
    }
    return TZqErrorCode::seInternalError;
  };
  EXPECT_EQ(code([&] { c->ResumeSession(nullptr); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(code([&] { c->ResumeSession(&info); }), TZqErrorCode::seConnectionNotSecure);
  EXPECT_EQ(code([&] { c->ResumeSessionFrom(nullptr); }), TZqErrorCode::seInvalidInputArgs);
  EXPECT_EQ(code([&] { c->ResumeSessionFrom(c.C); }), TZqErrorCode::seConnectionNotSecure);
}

TEST(ZqSecureConnectionStream, ReadsAndWritesThroughTheBuffers) {
  TMemoryVio* vio = nullptr;
  TConnectionRef c{NewMemoryConnection(TZqSecureConnectionParameters(), &vio)};
  c->Connect();
  vio->Incoming = "abcdef";
  TZqSecureConnectionStream s(c.C);
  char buf[4];
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(s.Write("xyz", 3), 3);
  EXPECT_EQ(vio->Written, "xyz");
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.Seek(10, soBeginning), 0);
  EXPECT_THROW(TZqSecureConnectionStream(nullptr), EZqError);
}

}  // namespace
}  // namespace tvx
