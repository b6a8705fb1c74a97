// Full TLS 1.3 handshakes (X25519, a P-256 leaf with its intermediate, chain and host name
// checked) against one `openssl s_server -tls1_3 -groups X25519 -num_tickets 0 -quiet`: our
// secure socket, and an in-process libssl client doing what s_client does, in the same run;
// the ratio OpenSSL / ours is printed after the runs. The test PKI is made at start into a
// temporary folder by the test suite's script.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqSecureSocket.h"

extern char** environ;

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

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

pid_t Spawn(std::vector<std::string> Argv) {
  std::vector<char*> argv;
  for (auto& a : Argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// The PKI and the server, made once for the run.
struct TFixture {
  TFixture() {
    Pki = (std::filesystem::temp_directory_path() / ("tvx-tls-bench-" + std::to_string(getpid())))
              .string();
    const pid_t make = Spawn({"sh", TVX_PKI_SCRIPT, Pki});
    int status = 0;
    if (make < 0 || waitpid(make, &status, 0) != make || status != 0)
      throw std::runtime_error("the PKI script failed");
    Port = FreePort();
    Server =
        Spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(Port), "-tls1_3",
               "-groups", "X25519", "-num_tickets", "0", "-cert", Pki + "/leaf-p256.pem", "-key",
               Pki + "/leaf-p256.key", "-cert_chain", Pki + "/inter.pem", "-quiet"});
    for (int i = 0; i < 100; ++i) {
      // s_server takes this probe as a client that gave up, and serves the next one.
      const int fd = ConnectLoopback(Port);
      if (fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("s_server did not start");
  }
  ~TFixture() {
    if (Server > 0) {
      kill(Server, SIGTERM);
      waitpid(Server, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(Pki, ignored);
  }
  std::string Pki;
  int Port = 0;
  pid_t Server = -1;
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
