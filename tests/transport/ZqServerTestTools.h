// The server side of the TLS cross-checks: a server connection run on an accepted socket
// with a PKI leaf and the intermediate, and openssl s_client runs against it.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/transport/LoopbackServer.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqSecurityOptions.h"
#include "transport/tls/ZqServerHandshakeLayer.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx::test {

using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;

// Every suite but the anonymous ones.
inline std::vector<CA> AllSuites() {
  std::vector<CA> out;
  for (int i = static_cast<int>(CA::caRSA_RC4_128_MD5); i < cZqSSLCipherAlgorithmCount; ++i)
    out.push_back(static_cast<CA>(i));
  return out;
}

struct TServerSetup {
  std::string Leaf = "leaf-rsa";
  TZqSSLProtocols Protocols{P::spTls1, P::spTls11, P::spTls12, P::spTls13};
  std::vector<CA> Suites = AllSuites();
  uint64_t NamedGroups = cZqDefaultNamedGroups;
  int32_t TicketCount = 0;
  bool RequestClientCertificate = false;
  bool AllowClientRenegotiation = false;
  // The validation handler reports an error for a missing client certificate.
  bool RefuseMissingClientCertificate = false;
  // The CertificateRequest names the test PKI's root.
  bool RootAsAuthority = false;
  // The server sends a HelloRequest once its first handshake is done.
  bool RenegotiateAfterHandshake = false;
  // A relay in front of the server cuts the client's first record into two records.
  bool SplitFirstRecord = false;
  // Last changes to the options.
  std::function<void(TZqSecurityOptions&)> Adjust;
};

// The options of one server connection made from a setup, with hello lists and a chain of
// its own (the answer list keeps the key share, so no two connections share one).
struct TServerConfig {
  explicit TServerConfig(const TServerSetup& Setup) : Leaf(Pki(Setup.Leaf)) {
    Options.ConnectionEnd = TZqSSLConnectionEnd::ceServer;
    Options.Protocols = Setup.Protocols;
    Options.SetCipherSuites(Setup.Suites);
    Options.NamedGroups = TZqKExNamedGroupTypes::FromBits(Setup.NamedGroups);
    Options.ClientHelloExtensions = &Received;
    Options.ServerHelloExtensions = &Answer;
    Options.Timeout = 5000;
    Options.SessionTicketCount = Setup.TicketCount;
    Options.RequestClientCertificate = Setup.RequestClientCertificate;
    Options.AllowClientRenegotiation = Setup.AllowClientRenegotiation;
    if (Setup.RefuseMissingClientCertificate)
      Options.OnServerCertificateValidation = [](void*, TZqCertificate* Certificate,
                                                 const std::vector<TZqCertificate*>&,
                                                 TZqCertificateStatusSet& Errors) {
        if (!Certificate) Errors.Include(csOtherError);
      };
    Options.CACertificate = Root.get();
    Leaf->SetPrivateKey(PkiKey(Setup.Leaf));
    Options.OnCertificateRequest = [this](const TZqDistinguishedNameList*,
                                          std::vector<TZqCertificate*>& List) {
      List = {Leaf.get(), Inter.get()};
    };
    if (Setup.RootAsAuthority) {
      auto name = std::make_unique<TZqDistinguishedName>();
      name->Assign(&Root->GetSubjectName());
      Authorities.Add(std::move(name));
      Options.CertificateAuthorities = &Authorities;
    }
    if (Setup.Adjust) Setup.Adjust(Options);
  }
  TServerConfig(const TServerConfig&) = delete;
  TServerConfig& operator=(const TServerConfig&) = delete;

  std::shared_ptr<TZqCertificate> Root = Pki("root");
  std::shared_ptr<TZqCertificate> Leaf;
  std::shared_ptr<TZqCertificate> Inter = Pki("inter");
  TTLSHelloExtensions Received, Answer;
  TZqDistinguishedNameList Authorities;
  TZqSecurityOptions Options;
};

struct TServerResult {
  bool Done = false;
  std::string Error;
  std::string Received;
  TZqSSLProtocol Protocol = P::spSsl3;
  CA Suite = CA::caNone;
  bool Abbreviated = false;
  std::string PeerSubject;
};

// One TLS server connection on an accepted descriptor: handshake, one line echoed back.
inline void ServeOne(int Fd, const TServerSetup& Setup, TServerResult& Result) {
  TServerConfig config(Setup);
  TSecureController controller(&config.Options, TServerHandshakeLayer::Class());
  controller.OnSendData = [Fd](const uint8_t* Buffer, int32_t Offset, int32_t Count) {
    WriteAll(Fd, std::string(reinterpret_cast<const char*>(Buffer + Offset),
                             static_cast<size_t>(Count)));
  };
  controller.OnReceiveData = [Fd](uint8_t* Buffer, int32_t Offset, int32_t Count) -> int32_t {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return 0;
    return static_cast<int32_t>(recv(Fd, Buffer + Offset, static_cast<size_t>(Count), 0));
  };
  try {
    controller.Connect();
    auto& layer =
        static_cast<TServerHandshakeLayer&>(controller.GetRecordLayer().GetHandshakeLayer());
    Result.Protocol = layer.GetProtocol();
    Result.Suite = layer.GetSessionInfo().CipherAlgorithm;
    Result.Abbreviated = layer.GetAbbreviated();
    if (layer.GetPeerCertificate()) Result.PeerSubject = layer.GetPeerCertificate()->GetSubject();
    Result.Done = true;
    if (Setup.RenegotiateAfterHandshake) controller.Renegotiate();
    uint8_t buffer[256];
    while (Result.Received.find('\n') == std::string::npos) {
      const int32_t got = controller.Receive(buffer, 0, sizeof buffer);
      if (got <= 0) break;
      Result.Received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
    }
    const std::string reply = "pong:" + Result.Received;
    controller.Send(reinterpret_cast<const uint8_t*>(reply.data()), 0,
                    static_cast<int32_t>(reply.size()));
    controller.Shutdown();
  } catch (const std::exception& e) {
    Result.Error = e.what();
  }
}

inline std::string RunCommand(const std::string& Command) {
  std::string out;
  if (FILE* pipe = popen(Command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Carries bytes both ways between Fd and a new connection to 127.0.0.1:Port until either
// side closes or is silent for 5 s. The first record from Fd goes on as two records, its
// fragment cut in the middle.
inline void SplitFirstRecordRelay(int Fd, int Port) {
  const int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(up);
    return;
  }
  const std::string header = ReadBytes(Fd, 5);
  const size_t length = header.size() == 5
                            ? static_cast<uint8_t>(header[3]) << 8 | static_cast<uint8_t>(header[4])
                            : 0;
  const std::string body = ReadBytes(Fd, length);
  if (length > 1 && body.size() == length) {
    const size_t half = length / 2;
    for (const std::string& part : {body.substr(0, half), body.substr(half)}) {
      std::string h = header;
      h[3] = static_cast<char>(part.size() >> 8);
      h[4] = static_cast<char>(part.size());
      WriteAll(up, h + part);
    }
    for (;;) {
      pollfd p[2] = {{Fd, POLLIN, 0}, {up, POLLIN, 0}};
      if (poll(p, 2, 5000) <= 0) break;
      const int from = p[0].revents ? Fd : up;
      char buffer[16384];
      const ssize_t n = recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      WriteAll(from == Fd ? up : Fd, std::string(buffer, static_cast<size_t>(n)));
    }
  }
  close(up);
}

// s_client's output for one connection each, one after the other, to a server made from
// Setup; Results receives the server's view of each.
inline std::vector<std::string> RunClients(const TServerSetup& Setup,
                                           const std::vector<std::string>& Arguments,
                                           std::vector<TServerResult>& Results,
                                           const std::string& Input = "ping\\n") {
  Results.assign(Arguments.size(), {});
  size_t next = 0;
  TLoopbackServer server("127.0.0.1", [&](int Fd) {
    if (next < Results.size()) ServeOne(Fd, Setup, Results[next++]);
  });
  std::unique_ptr<TLoopbackServer> relay;
  if (Setup.SplitFirstRecord)
    relay = std::make_unique<TLoopbackServer>(
        "127.0.0.1", [&](int Fd) { SplitFirstRecordRelay(Fd, server.Port()); });
  const int port = relay ? relay->Port() : server.Port();
  std::vector<std::string> outputs;
  for (const std::string& a : Arguments)
    outputs.push_back(RunCommand(
        "(printf '" + Input + "'; sleep 1) | timeout 15 openssl s_client -connect 127.0.0.1:" +
        std::to_string(port) + " -CAfile " + cPki +
        "/ca.pem -servername localhost -verify_return_error -verify_hostname localhost " + a +
        " 2>&1"));
  return outputs;
}

inline std::string RunClient(const TServerSetup& Setup, const std::string& Arguments,
                             TServerResult& Result, const std::string& Input = "ping\\n") {
  std::vector<TServerResult> results;
  const std::string out = RunClients(Setup, {Arguments}, results, Input).front();
  Result = results.front();
  return out;
}

inline bool Has(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

inline size_t Count(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

}  // namespace tvx::test
