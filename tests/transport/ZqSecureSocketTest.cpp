// Secure connections: time-out conversion, the plain/secure switch and its errors, the data
// callbacks, the end of the data on the socket's receiving thread (a close without
// close_notify, records behind close_notify) against an in-process TLS server, and cancelling
// a connect.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/transport/LoopbackServer.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "transport/tls/ZqSecureSocket.h"
#include "transport/tls/ZqServerHandshakeLayer.h"
#include "transport/tls/ZqSocketController.h"

namespace tvx {
namespace {

using namespace test;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using E = TZqErrorCode;

// These tests exercise TSecureConnection through lambdas that stand for the transport, and
// TSecureSocket through loopback listeners whose handlers play the proxy or the TLS server.
// TTlsPeer runs a server-side TSecureController over the accepted descriptor and hands it to a
// script that decides how the data ends, while the test body acts as the client and observes the
// outcome. The lambdas and threads capture locals by reference, so those locals must outlive every
// callback and join. Text passed through Bytes is only viewed, so the string must live until the
// call returns.
std::span<const uint8_t> Bytes(const std::string& Text) {
  return {reinterpret_cast<const uint8_t*>(Text.data()), Text.size()};
}

TEST(ZqSecureSocket, TimeoutConversion) {
  const struct {
    int32_t Seconds;
    int32_t Stored;
    // Milliseconds saturate instead of overflowing: 2147483 s gives 2147483000, which fits, while
    // 2147484 s would give 2147484000, above the int32 maximum of 2147483647, and is clamped to
    // it.
    int32_t Milliseconds;
    // The channel gets whole seconds from the clamped milliseconds, so 2147483647 ms becomes
    // 2147483 s. Zero and negative input reach the channel as 0, although the connection itself
    // stores the int32 maximum.
    int32_t ChannelSeconds;
  } cases[] = {{0, 2147483647, 2147483647, 0},
               {-5, 2147483647, 2147483647, 0},
               {1, 1, 1000, 1},
               {2147483, 2147483, 2147483000, 2147483},
               {2147484, 2147484, 2147483647, 2147483},
               {2147483647, 2147483647, 2147483647, 2147483}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seconds);
    TSecureConnection connection;
    connection.SetTimeout(c.Seconds);
    EXPECT_EQ(connection.GetTimeout(), c.Stored);
    EXPECT_EQ(connection.GetSecurityOptions().Timeout, c.Milliseconds);
    TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", 1, TIPVersion::ivIPv4);
    socket.SetTimeout(c.Seconds);
    EXPECT_EQ(socket.GetTimeout(), c.Stored);
    EXPECT_EQ(socket.GetSecurityOptions().Timeout, c.Milliseconds);
    EXPECT_EQ(socket.GetVio()->GetReceiveTimeout(), c.ChannelSeconds);
    EXPECT_EQ(socket.GetVio()->GetSendTimeout(), c.ChannelSeconds);
  }
}

TEST(ZqSecureSocket, CallbackConnectionModesAndErrors) {
  TSecureConnection c;
  std::string sent;
  int closes = 0;
  // The callback receives a base pointer with an offset, so the payload starts at B + O; appending
  // from B would pick up the wrong bytes.
  c.OnSendDataToTarget = [&](const uint8_t* B, int32_t O, int32_t N) {
    sent.append(reinterpret_cast<const char*>(B + O), static_cast<size_t>(N));
  };
  c.OnClose = [&](TCustomSecureConnection*) { ++closes; };
  // Plain: the bytes go straight to the target.
  c.Connect();
  EXPECT_TRUE(c.GetConnected());
  // Offset 1 and count 3 select "abc" out of "xabcx", so an ignored offset or count would show up
  // in the sent text.
  EXPECT_EQ(c.Write(Bytes("xabcx"), 1, 3), 3);
  EXPECT_EQ(sent, "abc");
  // Offset 2 plus count 2 is 4, past the 3 bytes given, so the range check throws.
  EXPECT_THROW(c.Write(Bytes("abc"), 2, 2), EZqError);
  try {
    c.Renegotiate();
    ADD_FAILURE() << "renegotiated without a controller";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, E::seConnectionNotSecure);
  }
  // Secure without the receive callback: the handshake cannot start.
  try {
    // On a connected connection this starts the handshake at once rather than just setting a flag,
    // which is why the missing callback is reported here.
    c.SetIsSecure(true);
    ADD_FAILURE() << "no error";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, E::seEventHandlerNotDefined);
    EXPECT_NE(e.Message.find("OnReceiveDataFromSource"), std::string::npos) << e.Message;
  }
  // A failed switch puts the flag back, so the connection does not claim to be secure without a
  // session.
  EXPECT_FALSE(c.GetIsSecure());
  c.Close();
  // The failed handshake and the explicit close together raise OnClose exactly once.
  EXPECT_EQ(closes, 1);
  // Secure before any controller: "Socket error", kept as the last exception.
  c.SetIsSecure(true);
  try {
    c.Write(Bytes("abc"), 0, 3);
    ADD_FAILURE() << "no error";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message, "Socket error");
  }
  ASSERT_TRUE(c.GetLastException());
  EXPECT_EQ(c.GetLastException()->Message, "Socket error");
  uint8_t buffer[4];
  // The kept exception is not thrown again here: with no controller, a read without waiting just
  // returns 0.
  EXPECT_EQ(c.ReadNoWait(buffer, 0, 4), 0);
}

TEST(ZqSecureSocket, SocketArgumentsAndTunnel) {
  EXPECT_THROW(TSecureSocket::CreateOverVio(nullptr, false), EZqError);
  // An enabled HTTP tunnel needs the tunnel's factory.
  THttpOptions http;
  http.Enabled = true;
  // The factory is static state shared by all sockets in the process, so this test needs it unset
  // at the start for the next expectation to hold.
  ASSERT_EQ(TSecureSocket::GetHttpTunnelFactory(), nullptr);
  EXPECT_THROW(TSecureSocket(&http, nullptr, "", "localhost", 443, TIPVersion::ivIPv4),
               NotSupportedException);
  // Static storage lets the factory lambda use the string without capturing it.
  static std::string seen;
  TSecureSocket::SetHttpTunnelFactory([](const THttpOptions& H, const TProxyOptions&,
                                         const std::string& Host, int32_t Port,
                                         TIPVersion) -> std::unique_ptr<TQVVio> {
    seen = H.Url + " " + Host + ":" + std::to_string(Port);
    TProxyOptions none;
    return std::make_unique<TQVVioTcp>(none, "", Host, Port, TIPVersion::ivIPv4);
  });
  http.Url = "http://tunnel.example/t.php";
  {
    TSecureSocket socket(&http, nullptr, "", "db.example", 5432, TIPVersion::ivIPv4);
    // The constructor itself calls the factory, passing the target host and port unchanged
    // alongside the tunnel URL; nothing is connected yet.
    EXPECT_EQ(seen, "http://tunnel.example/t.php db.example:5432");
    EXPECT_FALSE(socket.GetConnected());
  }
  // Without this reset the factory would stay installed for every later test in the process.
  TSecureSocket::SetHttpTunnelFactory(nullptr);
  // A channel that is not a TCP one answers the address queries empty.
  http.Enabled = false;
  TSecureSocket plain(&http, nullptr, "", "127.0.0.1", ClosedPort(), TIPVersion::ivIPv4);
  EXPECT_EQ(plain.GetRemotePort(), 0);
  EXPECT_THROW(plain.Connect(), SocketException);
  EXPECT_FALSE(plain.GetConnected());
}

TEST(ZqSecureSocket, CancelDuringConnectClosesChannel) {
  // An HTTP proxy that accepts and never answers: the connect waits on its reply.
  TLoopbackServer proxy("127.0.0.1", [](int Fd) { WaitForPeerClose(Fd, 20000); });
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = proxy.Port();
  options.ResolveDNS = false;  // the proxy resolves the name
  TSecureSocket socket(nullptr, &options, "", "db.example", 443, TIPVersion::ivIPv4);
  // The time-out is twice the 10 s limit checked below, so a connect that merely timed out cannot
  // pass for a cancelled one.
  socket.SetTimeout(20);
  int closes = 0;
  socket.SetOnClose([&](TCustomSecureConnection*) { ++closes; });
  TZqCancellationToken token;
  // Waits up to 500 × 10 ms = 5 s for the proxy to accept, then 100 ms more so that the connect
  // can get as far as waiting for the reply. If nothing is accepted, the token is still cancelled
  // and the connect is not left waiting on this thread.
  std::thread canceller([&] {
    for (int i = 0; i < 500 && proxy.Accepted() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  // Cancelling closes the channel under a blocked read, so the failure may surface as a
  // cancellation, a socket error or a TLS error; the test accepts all three.
  bool failed = false;
  try {
    socket.Connect(&token);
  } catch (const OperationCanceledException&) {
    failed = true;
  } catch (const SocketException&) {
    failed = true;
  } catch (const EZqError&) {
    failed = true;
  }
  // The thread uses the token and the proxy by reference, and destroying a std::thread that is
  // still joinable terminates the process.
  canceller.join();
  EXPECT_TRUE(failed);
  EXPECT_EQ(proxy.Accepted(), 1);
  // Well before the 20 s time-out: the cancellation woke the connect.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(socket.GetConnected());
  EXPECT_TRUE(token.IsCancellationRequested());
}

// A TLS 1.3 server on an accepted descriptor with the rsa leaf; after the handshake Script
// runs with the controller. While Hold is set, what the controller sends collects in Held.
struct TTlsPeer {
  using TScript = std::function<void(TSecureController&, int Fd, TTlsPeer&)>;

  // Builds the server options, ties the controller to the descriptor through two callbacks,
  // completes the handshake in Connect and only then runs Script. The controller and the peer live
  // on this stack frame, so Script must not keep references to them.
  static void Serve(int Fd, const TScript& Script) {
    TTlsPeer peer;
    TZqSecurityOptions options;
    // The options store plain pointers to these objects and the controller points to the options.
    // Declaring the controller last means it is destroyed first, while everything it refers to
    // still exists.
    TTLSHelloExtensions received, answer;
    options.ConnectionEnd = TZqSSLConnectionEnd::ceServer;
    options.Protocols = {P::spTls13};
    options.SetCipherSuites(std::vector<CA>{CA::caAES_128_GCM_SHA256});
    options.ClientHelloExtensions = &received;
    options.ServerHelloExtensions = &answer;
    options.Timeout = 5000;
    auto leaf = Pki("leaf-rsa");
    leaf->SetPrivateKey(PkiKey("leaf-rsa"));
    auto inter = Pki("inter");
    options.OnCertificateRequest = [&](const TZqDistinguishedNameList*,
                                       std::vector<TZqCertificate*>& List) {
      // The list holds raw pointers still owned by the two locals above. The leaf comes first,
      // since TLS expects the sender's own certificate at the head of the chain.
      List = {leaf.get(), inter.get()};
    };
    TSecureController controller(&options, TServerHandshakeLayer::Class());
    controller.OnSendData = [Fd, &peer](const uint8_t* B, int32_t O, int32_t N) {
      std::string bytes(reinterpret_cast<const char*>(B + O), static_cast<size_t>(N));
      if (peer.Hold)
        peer.Held += bytes;
      else
        WriteAll(Fd, bytes);
    };
    controller.OnReceiveData = [Fd](uint8_t* B, int32_t O, int32_t N) -> int32_t {
      pollfd p{Fd, POLLIN, 0};
      // A wait of 5 s without data returns 0, the same value recv gives when the client has
      // closed, so the controller sees both as the end of input.
      if (poll(&p, 1, 5000) <= 0) return 0;
      return static_cast<int32_t>(recv(Fd, B + O, static_cast<size_t>(N), 0));
    };
    try {
      controller.Connect();
      Script(controller, Fd, peer);
    } catch (const std::exception&) {
      // The client's side of the test reports what went wrong.
    }
  }

  // Clearing this does not flush Held; the script has to write the collected bytes itself.
  bool Hold = false;
  std::string Held;
};

void SendText(TSecureController& Controller, const std::string& Text) {
  Controller.Send(reinterpret_cast<const uint8_t*>(Text.data()), 0,
                  static_cast<int32_t>(Text.size()));
}

TEST(ZqSecureSocket, EndOfDataOnReceivingThread) {
  enum TEnding { eCloseWithoutNotify, eDataAfterCloseNotify, eCloseNotify };
  const struct {
    const char* Name;
    TEnding Ending;
    // Only data behind close_notify counts as an error; a bare TCP close is expected to read as an
    // ordinary end.
    bool Error;
  } cases[] = {{"TCP close without close_notify", eCloseWithoutNotify, false},
               {"records behind close_notify", eDataAfterCloseNotify, true},
               {"close_notify", eCloseNotify, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoopbackServer server("127.0.0.1", [&](int Fd) {
      TTlsPeer::Serve(Fd, [&](TSecureController& Controller, int Socket, TTlsPeer& Peer) {
        SendText(Controller, "abc");
        // Gives the client time to take "abc" before the ending arrives, so the two are handled
        // separately.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (c.Ending == eCloseWithoutNotify) return;
        // close_notify and, for the faulty peer, a record behind it in one write.
        Peer.Hold = true;
        Controller.Shutdown();
        if (c.Ending == eDataAfterCloseNotify) SendText(Controller, "late");
        Peer.Hold = false;
        // The alert and the "late" record leave together, so the client cannot act on close_notify
        // and close before the record is on its way.
        WriteAll(Socket, Peer.Held);
        // Keeps the TCP connection open until the client closes it, so that the client reacts to
        // close_notify and not to a TCP close.
        WaitForPeerClose(Socket, 3000);
      });
    });
    TClientSetup setup({P::spTls12, P::spTls13}, {CA::caAES_128_GCM_SHA256});
    TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", server.Port(), TIPVersion::ivIPv4);
    socket.SetTimeout(5);
    socket.AssignSecurityOptions(setup.Options);
    // Set before connecting, this only arms TLS; the handshake then runs inside Connect.
    socket.SetIsSecure(true);
    socket.Connect();
    ASSERT_TRUE(socket.GetController());
    std::string got(3, '\0');
    EXPECT_EQ(socket.Read(std::span(reinterpret_cast<uint8_t*>(got.data()), 3), 0, 3), 3);
    EXPECT_EQ(got, "abc");
    // The receiving thread closes the controller; reading then reports the end or the error.
    for (int i = 0; i < 300 && !socket.GetController()->IsClosed(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(socket.GetController()->IsClosed());
    uint8_t buffer[16];
    if (c.Error) {
      ASSERT_TRUE(socket.GetLastException());
      // The error occurs on the receiving thread, where no caller can catch it, so it is stored
      // and then thrown by the next read below.
      EXPECT_EQ(socket.GetLastException()->Message, "Data sent after shutdown");
      try {
        socket.ReadNoWait(buffer, 0, 16);
        ADD_FAILURE() << "no error";
      } catch (const EZqError& e) {
        EXPECT_EQ(e.Code, E::seDataSentAfterShutdown);
      }
    } else {
      EXPECT_EQ(socket.GetLastException(), nullptr);
      EXPECT_EQ(socket.ReadNoWait(buffer, 0, 16), 0);
      // Checked again because reading at a normal end must not itself record an exception.
      EXPECT_EQ(socket.GetLastException(), nullptr);
    }
    socket.Close();
  }
}

}  // namespace
}  // namespace tvx
