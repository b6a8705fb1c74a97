// The server side of the TLS cross-checks: a server connection run on an accepted socket
// with a PKI leaf and the intermediate, and openssl s_client runs against it.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/transport/LoopbackServer.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqSecurityOptions.h"
#include "transport/tls/ZqServerHandshakeLayer.h"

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
  TZqSecurityOptions options;
  TTLSHelloExtensions received, answer;
  options.ConnectionEnd = TZqSSLConnectionEnd::ceServer;
  options.Protocols = Setup.Protocols;
  options.SetCipherSuites(Setup.Suites);
  options.NamedGroups = TZqKExNamedGroupTypes::FromBits(Setup.NamedGroups);
  options.ClientHelloExtensions = &received;
  options.ServerHelloExtensions = &answer;
  options.Timeout = 5000;
  options.SessionTicketCount = Setup.TicketCount;
  options.RequestClientCertificate = Setup.RequestClientCertificate;
  options.AllowClientRenegotiation = Setup.AllowClientRenegotiation;
  if (Setup.RefuseMissingClientCertificate)
    options.OnServerCertificateValidation = [](void*, TZqCertificate* Certificate,
                                               const std::vector<TZqCertificate*>&,
                                               TZqCertificateStatusSet& Errors) {
      if (!Certificate) Errors.Include(csOtherError);
    };
  auto root = Pki("root");
  options.CACertificate = root.get();
  auto leaf = Pki(Setup.Leaf);
  leaf->SetPrivateKey(PkiKey(Setup.Leaf));
  auto inter = Pki("inter");
  options.OnCertificateRequest = [&](const TZqDistinguishedNameList*,
                                     std::vector<TZqCertificate*>& List) {
    List = {leaf.get(), inter.get()};
  };
  TSecureController controller(&options, TServerHandshakeLayer::Class());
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
  std::vector<std::string> outputs;
  for (const std::string& a : Arguments)
    outputs.push_back(RunCommand(
        "(printf '" + Input + "'; sleep 1) | timeout 15 openssl s_client -connect 127.0.0.1:" +
        std::to_string(server.Port()) + " -CAfile " + cPki +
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
