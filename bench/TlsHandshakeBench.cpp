// Full TLS 1.3 handshakes (X25519, a P-256 leaf with its intermediate, chain and host name
// checked) against one `openssl s_server -tls1_3 -groups X25519 -num_tickets 0 -quiet`: our
// secure socket, and an in-process libssl client doing what s_client does, in the same run;
// the ratio OpenSSL / ours is printed after the runs. The test PKI is made at start into a
// temporary folder by the test suite's script.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "tests/transport/LoopbackServer.h"
#include "tests/transport/PeerProcess.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqSecureSocket.h"

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;

int ConnectLoopback(int Port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The PKI and the server, made once for the run.
struct TFixture {
  TFixture() : Pki(MakePki()), Port(test::ClosedPort()), Server(ServerArgs(Pki, Port), Port) {
    if (!Server.Ready()) throw std::runtime_error("s_server did not start");
  }
  ~TFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(Pki, ignored);
  }
  static std::string MakePki() {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("tvx-tls-bench-" + std::to_string(getpid())))
            .string();
    if (std::system(("sh " TVX_PKI_SCRIPT " " + dir + " > /dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("the PKI script failed");
    return dir;
  }
  static std::vector<std::string> ServerArgs(const std::string& Pki, int Port) {
    return {"openssl",
            "s_server",
            "-accept",
            "127.0.0.1:" + std::to_string(Port),
            "-tls1_3",
            "-groups",
            "X25519",
            "-num_tickets",
            "0",
            "-cert",
            Pki + "/leaf-p256.pem",
            "-key",
            Pki + "/leaf-p256.key",
            "-cert_chain",
            Pki + "/inter.pem",
            "-quiet"};
  }
  std::string Pki;
  int Port;
  test::TPeerProcess Server;  // its start probe counts as a client that gave up
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

void SetRate(benchmark::State& State) {
  State.counters["handshakes_per_second"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_Handshake13_Ours(benchmark::State& State) {
  TFixture& f = Fixture();
  std::ifstream in(f.Pki + "/ca.pem", std::ios::binary);
  const TBytes pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TZqCertificate ca;
  ca.LoadFromBytes(pem);
  // The hello lists a client component keeps.
  TTLSHelloExtensions hello, received;
  hello.FindOrAdd<TTLSRenegotiationIndicationExtension>();
  hello.FindOrAdd<TTLSExtendedMasterSecretExtension>();
  hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  TZqSecurityOptions options;
  options.Protocols = {TZqSSLProtocol::spTls12, TZqSSLProtocol::spTls13};
  options.CipherSuites = {CA::caAES_128_GCM_SHA256, CA::caECDHE_ECDSA_AES_128_GCM_SHA256};
  options.CACertificate = &ca;
  options.HostName = "localhost";
  options.ClientHelloExtensions = &hello;
  options.ServerHelloExtensions = &received;
  for (auto _ : State) {
    TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", f.Port, TIPVersion::ivIPv4);
    socket.SetTimeout(10);
    socket.AssignSecurityOptions(options);
    socket.SetIsSecure(true);
    socket.Connect();
    socket.Close();
  }
  SetRate(State);
}

void BM_Handshake13_OpenSSL(benchmark::State& State) {
  TFixture& f = Fixture();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set1_groups_list(ctx.get(), "X25519");
  SSL_CTX_load_verify_locations(ctx.get(), (f.Pki + "/ca.pem").c_str(), nullptr);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  for (auto _ : State) {
    const int fd = ConnectLoopback(f.Port);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    SSL_set1_host(ssl.get(), "localhost");
    if (SSL_connect(ssl.get()) != 1) State.SkipWithError("SSL_connect failed");
    ssl.reset();
    close(fd);
  }
  SetRate(State);
}

BENCHMARK(BM_Handshake13_Ours)->UseRealTime();
BENCHMARK(BM_Handshake13_OpenSSL)->UseRealTime();

}  // namespace
}  // namespace tvx

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter reporter(
      "handshakes_per_second", 1.0, "handshakes/s",
      [](const std::string& name) { return tvx::bench::ReplacedName(name, "_Ours", "_OpenSSL"); });
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
