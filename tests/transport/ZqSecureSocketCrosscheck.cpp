// The secure socket against `openssl s_server`: connect, handshake, write and read over its own
// TCP channel, with the handshake started by IsSecure on an open channel or by Connect; a read
// that times out; the receive-buffer cap on a 64 MiB download; and what the peer starts after
// the handshake (KeyUpdate, post-handshake authentication, renegotiation), which the socket's
// receiving thread answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/TestTools.h"
#include "core/QVHash.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/tls/ZqSecureSocket.h"
#include "transport/tls/ZqSocketController.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;

class ZqSecureSocketCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  }
};

const std::vector<CA> cSuites = {CA::caAES_128_GCM_SHA256, CA::caCHACHA20_POLY1305_SHA256,
                                 CA::caECDHE_RSA_AES_128_GCM_SHA256,
                                 CA::caECDHE_ECDSA_AES_128_GCM_SHA256};

// A socket to 127.0.0.1:Port whose options are Setup's (root trusted, "localhost" checked).
std::unique_ptr<TSecureSocket> MakeSocket(TClientSetup& Setup, int Port) {
  auto s =
      std::make_unique<TSecureSocket>(nullptr, nullptr, "", "127.0.0.1", Port, TIPVersion::ivIPv4);
  s->SetTimeout(10);
  s->AssignSecurityOptions(Setup.Options);
  return s;
}

std::string WriteAndRead(TSecureSocket& Socket, const std::string& Line) {
  Socket.Write(std::span(reinterpret_cast<const uint8_t*>(Line.data()), Line.size()), 0,
               static_cast<int32_t>(Line.size()));
  std::string got(Line.size(), '\0');
  const int32_t n = Socket.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), got.size()), 0,
                                static_cast<int32_t>(got.size()));
  got.resize(static_cast<size_t>(n));
  return got;
}

TEST_F(ZqSecureSocketCrosscheck, HandshakeSendReceive) {
  const struct {
    const char* Flags;
    const char* Key;
    P Protocol;
    bool SecureBeforeConnect;
  } cases[] = {{"-tls1_3", "p256", P::spTls13, false},
               {"-tls1_3", "rsa", P::spTls13, true},
               {"-tls1_2", "rsa", P::spTls12, false},
               {"-tls1_2", "p256", P::spTls12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Flags) + " " + c.Key);
    TServer server(c.Key, c.Flags);
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
    auto socket = MakeSocket(setup, server.Port);
    std::atomic<bool> closed{false};
    socket->SetOnClose([&](TCustomSecureConnection*) { closed = true; });
    try {
      if (c.SecureBeforeConnect) {
        socket->SetIsSecure(true);
        socket->Connect();
      } else {
        socket->Connect();
        EXPECT_FALSE(socket->GetController());
        socket->SetIsSecure(true);
      }
      ASSERT_TRUE(socket->GetController());
      ASSERT_TRUE(socket->GetSessionInfo());
      EXPECT_EQ(socket->GetSessionInfo()->Protocol, c.Protocol);
      EXPECT_EQ(socket->GetRemotePort(), server.Port);
      EXPECT_EQ(WriteAndRead(*socket, "abc\n"), "cba\n");
      // A second exchange runs over the receive armed again by the first.
      EXPECT_EQ(WriteAndRead(*socket, "hello world\n"), "dlrow olleh\n");
      socket->Shutdown();
      socket->Close();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
    }
    // The receiving thread may be the one closing the channel (the peer answered close_notify).
    for (int i = 0; i < 200 && !closed; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(socket->GetConnected());
  }
}

TEST_F(ZqSecureSocketCrosscheck, FailedHandshakeKeepsError) {
  // The server's leaf is for another name: the handshake fails, no controller is left, and
  // the error stays readable.
  TServer server("rsa", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
  setup.Options.HostName = "other.example";
  auto socket = MakeSocket(setup, server.Port);
  socket->Connect();
  EXPECT_THROW(socket->SetIsSecure(true), EZqError);
  EXPECT_FALSE(socket->GetIsSecure());
  EXPECT_FALSE(socket->GetController());
  ASSERT_TRUE(socket->GetLastException());
  EXPECT_TRUE(InheritsFromName(socket->GetLastException(), "EZqError"));
  EXPECT_FALSE(socket->GetConnected());
}

std::span<uint8_t> Span(std::string& Text) {
  return {reinterpret_cast<uint8_t*>(Text.data()), Text.size()};
}

TEST_F(ZqSecureSocketCrosscheck, PartialReadThenTimeout) {
  TServer server("rsa", "-tls1_3");
  ASSERT_TRUE(server.Peer.Ready());
  TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
  auto socket = MakeSocket(setup, server.Port);
  socket->SetTimeout(1);
  socket->SetIsSecure(true);
  socket->Connect();
  const std::string line = "abcd\n";
  socket->Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 0, 5);
  // Five bytes come back and then nothing: the read returns what it has.
  std::string got(10, '\0');
  EXPECT_EQ(socket->Read(Span(got), 0, 10), 5);
  EXPECT_EQ(got.substr(0, 5), "dcba\n");
  EXPECT_EQ(socket->GetLastException(), nullptr);
  try {
    socket->Read(Span(got), 0, 10);
    ADD_FAILURE() << "no time-out";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, TZqErrorCode::seTimeoutSession);
  }
  ASSERT_TRUE(socket->GetLastException());
  EXPECT_EQ(socket->GetLastException()->Message, "Session timed out");
  // A time-out is not the end: the connection still carries data.
  EXPECT_EQ(WriteAndRead(*socket, "xy\n"), "yx\n");
}

TEST_F(ZqSecureSocketCrosscheck, ReceiveBufferCap) {
  // 64 MiB served by s_server -WWW, not read for 2 s: receiving pauses at the cap, and the
  // file then arrives whole.
  const std::string dir = testing::TempDir() + "/socket-cap-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string file(64u << 20, '\0');
  uint32_t x = 2463534242u;
  for (char& ch : file) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ch = static_cast<char>(x);
  }
  std::ofstream(dir + "/big.bin", std::ios::binary)
      .write(file.data(), std::streamsize(file.size()));
  const int port = ClosedPort();
  TPeerProcess peer(WwwServerCommand(dir, port), port);
  ASSERT_TRUE(peer.Ready());
  TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
  auto socket = MakeSocket(setup, port);
  socket->SetIsSecure(true);
  socket->Connect();
  const std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
  socket->Write(std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()), 0,
                static_cast<int32_t>(request.size()));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto* controller = static_cast<TSecureSocketController*>(socket->GetController());
  EXPECT_TRUE(controller->IsReceivePaused());
  const int32_t held = socket->GetAvailable();
  EXPECT_GE(held, TSecureSocketController::cMaxBuffered);
  // At most one receive's worth (and the rest of its last record) above the cap.
  EXPECT_LE(held,
            TSecureSocketController::cMaxBuffered + TSecureSocketController::cReceiveSize + 16384);
  std::string received;
  std::string chunk(256u << 10, '\0');
  for (;;) {
    const int32_t n = socket->ReadNoWait(Span(chunk), 0, static_cast<int32_t>(chunk.size()));
    if (n <= 0) break;
    received.append(chunk, 0, static_cast<size_t>(n));
  }
  const size_t body = received.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(received.compare(0, 15, "HTTP/1.0 200 ok"), 0) << received.substr(0, body);
  received.erase(0, body + 4);
  EXPECT_EQ(received.size(), file.size());
  THash_SHA2_256 a, b;
  EXPECT_EQ(
      a.ComputeHash(std::span(reinterpret_cast<const uint8_t*>(received.data()), received.size())),
      b.ComputeHash(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size())));
  std::filesystem::remove_all(dir);
}

// s_server in its interactive mode with -msg, its output in a file; Commands (shell lines such
// as "sleep 2; echo k") feed its input, timed from its start.
struct TInteractiveServer {
  TInteractiveServer(const std::string& Key, const std::string& Flags, const std::string& Commands)
      : Port(ClosedPort()),
        Output(testing::TempDir() + "/s_server-" + std::to_string(Port) + ".txt"),
        Peer({"sh", "-c",
              "(" + Commands + "; sleep 60) | exec stdbuf -o0 openssl s_server -accept 127.0.0.1:" +
                  std::to_string(Port) + " -cert " + cPki + "/leaf-" + Key + ".pem -key " + cPki +
                  "/leaf-" + Key + ".key -cert_chain " + cPki + "/inter.pem -msg " + Flags + " > " +
                  Output + " 2>&1"},
             Port) {}
  ~TInteractiveServer() { std::filesystem::remove(Output); }
  std::string Text() const {
    std::ifstream in(Output);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits up to 10 s for Needle in the output.
  bool WaitFor(const std::string& Needle) const {
    for (int i = 0; i < 200; ++i) {
      if (Text().find(Needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Lines of -msg output of one direction ("<<<" received, ">>>" sent) naming Message last.
  int Count(const std::string& Direction, const std::string& Message) const {
    std::istringstream in(Text());
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(Direction) && line.ends_with("], " + Message)) ++n;
    return n;
  }

  int Port;
  std::string Output;
  TPeerProcess Peer;
};

// Reads until Text has arrived (or 10 s passed); returns what came.
std::string ReadUntil(TSecureSocket& Socket, const std::string& Text) {
  std::string got, chunk(256, '\0');
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(Text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    try {
      const int32_t n = Socket.ReadNoWait(Span(chunk), 0, static_cast<int32_t>(chunk.size()));
      if (n <= 0) break;
      got.append(chunk, 0, static_cast<size_t>(n));
    } catch (const EZqError& e) {
      if (e.Code != TZqErrorCode::seTimeoutSession) throw;
    }
  }
  return got;
}

void WriteLine(TSecureSocket& Socket, const std::string& Line) {
  Socket.Write(std::span(reinterpret_cast<const uint8_t*>(Line.data()), Line.size()), 0,
               static_cast<int32_t>(Line.size()));
}

TEST_F(ZqSecureSocketCrosscheck, Tls13KeyUpdates) {
  // The server updates its keys (k) and then asks for ours (K); our Renegotiate asks for the
  // server's. Data keeps flowing both ways.
  TInteractiveServer server("p256", "-tls1_3",
                            "sleep 2; echo k; sleep 0.3; echo K; sleep 0.3; echo after-update");
  ASSERT_TRUE(server.Peer.Ready());
  TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
  auto socket = MakeSocket(setup, server.Port);
  socket->SetTimeout(2);
  try {
    socket->SetIsSecure(true);
    socket->Connect();
    WriteLine(*socket, "one\n");
    EXPECT_NE(ReadUntil(*socket, "after-update\n").find("after-update\n"), std::string::npos);
    EXPECT_EQ(server.Count(">>>", "KeyUpdate"), 2);
    // Our answer to K.
    EXPECT_EQ(server.Count("<<<", "KeyUpdate"), 1);
    socket->Renegotiate();
    WriteLine(*socket, "two\n");
    EXPECT_TRUE(server.WaitFor("two"));
    EXPECT_EQ(server.Count("<<<", "KeyUpdate"), 2);
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message << "\n" << server.Text();
  }
}

TEST_F(ZqSecureSocketCrosscheck, Tls13PostHandshakeAuthentication) {
  TInteractiveServer server("rsa", "-tls1_3 -CAfile " + cPki + "/ca.pem", "sleep 2; echo c");
  ASSERT_TRUE(server.Peer.Ready());
  TClientSetup setup({P::spTls12, P::spTls13}, cSuites);
  setup.Hello.FindOrAdd<TTLSPostHandshakeAuthExtension>();
  auto cert = Pki("client-rsa");
  cert->SetPrivateKey(PkiKey("client-rsa"));
  auto inter = Pki("inter");
  int requests = 0;
  setup.Options.OnCertificateRequest = [&](const TZqDistinguishedNameList*,
                                           std::vector<TZqCertificate*>& List) {
    ++requests;
    List = {cert.get(), inter.get()};
  };
  auto socket = MakeSocket(setup, server.Port);
  try {
    socket->SetIsSecure(true);
    socket->Connect();
    EXPECT_TRUE(server.WaitFor(">>> TLS 1.3, Handshake [length"));
    // The request is answered on the receiving thread; data written afterwards arrives.
    for (int i = 0; i < 100 && server.Count("<<<", "Finished") < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteLine(*socket, "ping\n");
    EXPECT_TRUE(server.WaitFor("ping"));
  } catch (const Exception& e) {
    const Exception* stored = socket->GetLastException();
    ADD_FAILURE() << e.Message << " / " << (stored ? stored->Message : "") << "\n" << server.Text();
  }
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(server.Count(">>>", "CertificateRequest"), 1);
  EXPECT_EQ(server.Count("<<<", "Certificate"), 1);
  EXPECT_EQ(server.Count("<<<", "CertificateVerify"), 1);
  EXPECT_EQ(server.Count("<<<", "Finished"), 2) << server.Text();
}

TEST_F(ZqSecureSocketCrosscheck, Tls12Renegotiation) {
  const struct {
    const char* Name;
    const char* Flags;
    const char* Commands;
    bool Ours;
    int ServerHellos;
  } cases[] = {{"server asks (r)", "-tls1_2", "sleep 2; echo r; sleep 1; echo after", false, 2},
               {"ours refused", "-tls1_2", "sleep 2; echo after", true, 1},
               {"ours allowed", "-tls1_2 -client_renegotiation", "sleep 2; echo after", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TInteractiveServer server("rsa", c.Flags, c.Commands);
    ASSERT_TRUE(server.Peer.Ready());
    TClientSetup setup({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    auto socket = MakeSocket(setup, server.Port);
    socket->SetTimeout(3);
    try {
      socket->SetIsSecure(true);
      socket->Connect();
      if (c.Ours) socket->Renegotiate();
      // Written while our renegotiation may still run: Write waits for it.
      WriteLine(*socket, "ping\n");
      EXPECT_TRUE(server.WaitFor("ping"));
      EXPECT_NE(ReadUntil(*socket, "after\n").find("after\n"), std::string::npos);
      WriteLine(*socket, "pong\n");
      EXPECT_TRUE(server.WaitFor("pong"));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message << "\n" << server.Text();
    }
    EXPECT_EQ(server.Count("<<<", "ClientHello"), 2);
    EXPECT_EQ(server.Count(">>>", "ServerHello"), c.ServerHellos);
    if (!c.Ours) {
      EXPECT_EQ(server.Count(">>>", "HelloRequest"), 1);
    }
    if (c.ServerHellos == 1) {
      EXPECT_NE(server.Text().find("no_renegotiation"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tvx
