// Certificates against libcrypto on the system store's ISRG roots: DER parsing (ours loads
// names, serial and validity; d2i_X509 decodes the whole structure) and the check of a
// self-signature (RSA-4096 with SHA-256 for X1, ECDSA P-384 for X2), plus subject look-ups
// in a file storage over the whole CA folder once its index is built. Each verification
// pair checks that both sides accept the signature; prints operations per second and the
// ratio OpenSSL / ours after the runs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/BenchRatio.h"
#include "transport/x509/ZqCertificates.h"

namespace {

using namespace tvx;

TBytes DerOf(const std::string& PemFile) {
  std::ifstream in(PemFile, std::ios::binary);
  const TBytes pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TZqCertificate c;
  c.LoadFromBytes(pem);
  return c.GetRawData();
}

const TBytes& X1() {
  static const TBytes der = DerOf("/etc/ssl/certs/ISRG_Root_X1.pem");
  return der;
}
const TBytes& X2() {
  static const TBytes der = DerOf("/etc/ssl/certs/ISRG_Root_X2.pem");
  return der;
}

struct TX509Free {
  void operator()(X509* X) const { X509_free(X); }
};
using TX509 = std::unique_ptr<X509, TX509Free>;

TX509 Decode(const TBytes& Der) {
  const unsigned char* p = Der.data();
  TX509 x(d2i_X509(nullptr, &p, static_cast<long>(Der.size())));
  if (!x) throw std::runtime_error("d2i_X509");
  return x;
}

void SetRate(benchmark::State& State) {
  State.counters["ops_per_second"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_Parse_Ours(benchmark::State& State) {
  for (auto _ : State) {
    TZqCertificate c;
    c.SetRawData(X1());
    benchmark::DoNotOptimize(c.GetSerialNumber());
  }
  SetRate(State);
}
BENCHMARK(BM_Parse_Ours);

void BM_Parse_OpenSSL(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(Decode(X1()));
  SetRate(State);
}
BENCHMARK(BM_Parse_OpenSSL);

void SelfSignedOurs(benchmark::State& State, const TBytes& Der) {
  TZqCertificate c;
  c.SetRawData(Der);
  auto key = c.GetKey();
  if (!c.VerifySignatureWith(*key)) State.SkipWithError("our verification failed");
  for (auto _ : State) benchmark::DoNotOptimize(c.VerifySignatureWith(*key));
  SetRate(State);
}

void SelfSignedOpenSSL(benchmark::State& State, const TBytes& Der) {
  TX509 x = Decode(Der);
  EVP_PKEY* key = X509_get0_pubkey(x.get());
  if (X509_verify(x.get(), key) != 1) State.SkipWithError("OpenSSL refused the signature");
  for (auto _ : State) benchmark::DoNotOptimize(X509_verify(x.get(), key));
  SetRate(State);
}

void BM_SelfSignedRsa_Ours(benchmark::State& State) { SelfSignedOurs(State, X1()); }
void BM_SelfSignedRsa_OpenSSL(benchmark::State& State) { SelfSignedOpenSSL(State, X1()); }
void BM_SelfSignedEc_Ours(benchmark::State& State) { SelfSignedOurs(State, X2()); }
void BM_SelfSignedEc_OpenSSL(benchmark::State& State) { SelfSignedOpenSSL(State, X2()); }
BENCHMARK(BM_SelfSignedRsa_Ours);
BENCHMARK(BM_SelfSignedRsa_OpenSSL);
BENCHMARK(BM_SelfSignedEc_Ours);
BENCHMARK(BM_SelfSignedEc_OpenSSL);

void BM_StoreLookUp(benchmark::State& State) {
  TZqFileStorage storage;
  storage.SetPath("/etc/ssl/certs");
  storage.SetCertificateExt("0");
  TZqCertificate wanted;
  wanted.SetRawData(X2());
  if (!storage.GetCertificates().FindBySubjectName(wanted.GetSubjectName()))
    State.SkipWithError("ISRG Root X2 not in the store");
  for (auto _ : State)
    benchmark::DoNotOptimize(storage.GetCertificates().FindBySubjectName(wanted.GetSubjectName()));
  SetRate(State);
}
BENCHMARK(BM_StoreLookUp);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter reporter("ops_per_second", 1, "op/s", [](const std::string& name) {
    return tvx::bench::ReplacedName(name, "_Ours", "_OpenSSL");
  });
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
