// Bulk TLS 1.3 (TLS_AES_128_GCM_SHA256) over loopback: 256 MiB each way in 16 KiB writes,
// TZqSSLClient against a libssl client, both talking to the same in-process libssl server
// thread in the same run. The ratio printed at the end is libssl's rate divided by ours
// (target: at most 1.3 per direction).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "transport/tls/ZqSSLClient.h"

namespace {

using namespace tvx;

constexpr size_t cStep = 16384;
constexpr size_t cTotal = size_t{256} << 20;

enum TDirection : uint8_t { dUpload, dDownload };

// A self-signed P-256 certificate and a server context for it (the clients do not check it:
// the handshake is not what is measured).
struct TServerContext {
  TServerContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    Ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(Ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(Ctx, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_use_certificate(Ctx, cert);
    SSL_CTX_use_PrivateKey(Ctx, key);
    SSL_CTX_set_num_tickets(Ctx, 0);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~TServerContext() { SSL_CTX_free(Ctx); }
  SSL_CTX* Ctx;
};

TServerContext& Server() {
  static TServerContext context;
  return context;
}

// Accepts one connection on a thread and moves cTotal bytes in Direction (reading them for an
// upload, writing them for a download), then waits for the client's close.
class TServerThread {
 public:
  explicit TServerThread(TDirection Direction) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&a), len) < 0 || listen(FListener, 1) < 0)
      throw std::runtime_error("listen");
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    FThread = std::thread([this, Direction] { Run(Direction); });
  }
  ~TServerThread() {
    FThread.join();
    close(FListener);
  }
  int Port = 0;

 private:
  void Run(TDirection Direction) {
    int fd = accept(FListener, nullptr, nullptr);
    if (fd < 0) return;
    SSL* ssl = SSL_new(Server().Ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::vector<uint8_t> buf(cStep, 0x5A);
      size_t done = 0;
      while (done < cTotal) {
        int n = Direction == dUpload ? SSL_read(ssl, buf.data(), static_cast<int>(buf.size()))
                                     : SSL_write(ssl, buf.data(), static_cast<int>(cStep));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      uint8_t b;
      SSL_read(ssl, &b, 1);  // until the client closes
    }
    SSL_free(ssl);
    close(fd);
  }

  int FListener = -1;
  std::thread FThread;
};

// The seconds of one transfer of cTotal bytes through Step (which returns the bytes moved, 0
// or less at the end); a short transfer is an error.
template <typename F>
bool Transfer(benchmark::State& State, F&& Step) {
  auto start = std::chrono::steady_clock::now();
  size_t done = 0;
  while (done < cTotal) {
    int n = Step();
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  State.SetIterationTime(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  if (done == cTotal) return true;
  State.SkipWithError("short transfer");
  return false;
}

void Ours(benchmark::State& State) {
  const auto direction = static_cast<TDirection>(State.range(0));
  std::vector<uint8_t> buf(cStep, 0xA5);
  for (auto _ : State) {
    TServerThread server(direction);
    TZqSSLClient c;
    c.SetHostName("127.0.0.1");
    c.SetPort(server.Port);
    c.SetTimeout(60);
    c.SetProtocols(TZqSSLProtocols{TZqSSLProtocol::spTls13});
    c.GetCipherSuites().Clear();
    c.GetCipherSuites().Add(TZqSSLCipherAlgorithm::caAES_128_GCM_SHA256);
    c.GetSecurityOptions().Flags.TrustServerCertificate = true;
    c.GetSecurityOptions().Flags.DisableCRLValidation = true;
    try {
      c.Connect();
      c.SetIsSecure(true);
      bool ok = Transfer(State, [&] {
        return direction == dUpload ? c.Write(buf, 0, static_cast<int32_t>(cStep))
                                    : c.ReadNoWait(buf, 0, static_cast<int32_t>(cStep));
      });
      c.Disconnect();
      if (!ok) break;
    } catch (const Exception& e) {
      State.SkipWithError(e.Message.c_str());
      break;
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * cTotal));
}

void Libssl(benchmark::State& State) {
  const auto direction = static_cast<TDirection>(State.range(0));
  std::vector<uint8_t> buf(cStep, 0xA5);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
  for (auto _ : State) {
    TServerThread server(direction);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server.Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* ssl = SSL_new(ctx);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1;
    if (!ok) State.SkipWithError("libssl connect");
    if (ok)
      ok = Transfer(State, [&] {
        return direction == dUpload ? SSL_write(ssl, buf.data(), static_cast<int>(cStep))
                                    : SSL_read(ssl, buf.data(), static_cast<int>(cStep));
      });
    SSL_shutdown(ssl);
    SSL_free(ssl);
    shutdown(fd, SHUT_RDWR);
    close(fd);
    if (!ok) break;
  }
  SSL_CTX_free(ctx);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * cTotal));
}

BENCHMARK(Ours)->Arg(dUpload)->Arg(dDownload)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(Libssl)->Arg(dUpload)->Arg(dDownload)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Server();  // the key and certificate are made before any handshake
  tvx::bench::TRatioReporter reporter(
      "bytes_per_second", 1 << 20, "MiB/s",
      [](const std::string& Name) {
        return Name.rfind("Ours", 0) == 0 ? "Libssl" + Name.substr(4) : std::string();
      },
      "libssl / ours, 0 upload, 1 download");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
