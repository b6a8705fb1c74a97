// A TLS client for the client handshake suites: the options and hello lists a client component
// would set up, trusting the test PKI's root and checking "localhost", and a controller over a
// TCP connection to a peer on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/transport/LoopbackServer.h"
#include "tests/transport/PeerProcess.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/tls/ZqClientHandshakeLayer.h"
#include "transport/tls/ZqHandshakeProtocol.h"

namespace tvx::test {

// Options of one client connection; the hello lists live here, as a client component keeps
// them.
struct TClientSetup {
  TClientSetup(TZqSSLProtocols Protocols, std::vector<TZqSSLCipherAlgorithm> Suites) {
    Hello.FindOrAdd<TTLSRenegotiationIndicationExtension>();
    Hello.FindOrAdd<TTLSExtendedMasterSecretExtension>();
    Hello.FindOrAdd<TTLSSessionTicketExtension>();
    Hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    Configure(Options, Protocols, std::move(Suites));
  }
  // Points Target at this setup's lists and root.
  void Configure(TZqSecurityOptions& Target, TZqSSLProtocols Protocols,
                 std::vector<TZqSSLCipherAlgorithm> Suites) {
    Target.ConnectionEnd = TZqSSLConnectionEnd::ceClient;
    Target.Protocols = Protocols;
    Target.CipherSuites = std::move(Suites);
    Target.CACertificate = Ca.get();
    Target.HostName = "localhost";
    Target.Timeout = 10000;
    Target.ClientHelloExtensions = &Hello;
    Target.ServerHelloExtensions = &Received;
  }
  std::shared_ptr<TZqCertificate> Ca = Pki("ca");
  TTLSHelloExtensions Hello;
  TTLSHelloExtensions Received;
  TZqSecurityOptions Options;
};

// A controller whose owner feeds it: Pump reads what the transport has and processes it (the
// secure socket's pending receive does this on its own thread).
class TPumpedController : public TSecureController {
 public:
  using TSecureController::TSecureController;
  void Pump() {
    ReadFromTransport(0);
    ProcessIncomingAndFlush();
  }
};

// A controller with a client handshake layer over a blocking TCP connection (reads give up
// after 10 s, which ends the connection).
class TTcpClient {
 public:
  TTcpClient(TZqSecurityOptions& Options, int Port) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Connected = connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    Controller = std::make_unique<TPumpedController>(&Options, ClientHandshakeLayerClass());
    Controller->OnSendData = [this](const uint8_t* B, int32_t O, int32_t C) {
      Sent += C;
      while (C > 0) {
        const ssize_t n = send(FFd, B + O, static_cast<size_t>(C), MSG_NOSIGNAL);
        if (n <= 0) throw EZqError(TZqErrorCode::seConnectionClosed);
        O += static_cast<int32_t>(n);
        C -= static_cast<int32_t>(n);
      }
    };
    Controller->OnReceiveData = [this](uint8_t* B, int32_t O, int32_t C) -> int32_t {
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return 0;
      const ssize_t n = recv(FFd, B + O, static_cast<size_t>(C), 0);
      return n < 0 ? 0 : static_cast<int32_t>(n);
    };
  }
  ~TTcpClient() {
    Controller.reset();
    close(FFd);
  }
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  TClientHandshakeLayer& Layer() {
    return static_cast<TClientHandshakeLayer&>(Controller->GetRecordLayer().GetHandshakeLayer());
  }
  void Write(const std::string& Text) {
    Controller->Send(reinterpret_cast<const uint8_t*>(Text.data()), 0,
                     static_cast<int32_t>(Text.size()));
  }
  // Up to Count bytes, at least the first record's worth.
  std::string Read(int32_t Count) {
    std::string out(static_cast<size_t>(Count), '\0');
    const int32_t n = Controller->Receive(reinterpret_cast<uint8_t*>(out.data()), 0, Count);
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
  }

  bool Connected = false;
  int64_t Sent = 0;
  std::unique_ptr<TPumpedController> Controller;

 private:
  int FFd = -1;
};

// s_server on a free port with the leaf of Key and the intermediate; its input stays open so
// that it keeps serving. Extra is appended to the command line.
struct TServer {
  TServer(const std::string& Key, const std::string& Extra)
      : Port(ClosedPort()),
        Peer({"sh", "-c",
              "sleep 60 | exec openssl s_server -accept 127.0.0.1:" + std::to_string(Port) +
                  " -cert " + cPki + "/leaf-" + Key + ".pem -key " + cPki + "/leaf-" + Key +
                  ".key -cert_chain " + cPki + "/inter.pem -rev " + Extra},
             Port) {}
  int Port;
  TPeerProcess Peer;
};

// The command line of an s_server that serves the files of Dir over TLS 1.3 with the RSA leaf
// and the intermediate.
inline std::vector<std::string> WwwServerCommand(const std::string& Dir, int Port) {
  return {"sh", "-c",
          "cd " + Dir + " && exec openssl s_server -accept 127.0.0.1:" + std::to_string(Port) +
              " -WWW -tls1_3 -cert " + cPki + "/leaf-rsa.pem -key " + cPki +
              "/leaf-rsa.key -cert_chain " + cPki + "/inter.pem"};
}

// "abc" out, and what comes back (the reversed line).
inline std::string RoundTrip(TTcpClient& Client) {
  Client.Write("abc\n");
  std::string got;
  while (got.size() < 4) {
    const std::string part = Client.Read(16);
    if (part.empty()) break;
    got += part;
  }
  return got;
}

// Handshake, then "abc" comes back reversed; the connection ends with close_notify, so that
// the server keeps the session.
inline void ExpectEcho(TTcpClient& Client) {
  try {
    Client.Controller->Connect();
    EXPECT_EQ(RoundTrip(Client), "cba\n");
    Client.Controller->Shutdown();
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message;
  }
}

}  // namespace tvx::test
