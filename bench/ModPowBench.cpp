// Modular exponentiation with a 2048-bit modulus (full 2048-bit exponent, odd modulus as in
// RSA): the system's TBigInteger::ModPow against OpenSSL's BN_mod_exp; prints operations per
// second of both and the ratio OpenSSL / ours after the runs.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <random>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "core/QVBigInteger.h"

namespace {

using namespace tvx;

struct TOperands {
  std::vector<uint8_t> Base, Exponent, Modulus;
};

const TOperands& Operands() {
  static const TOperands ops = [] {
    std::mt19937_64 rng(2048);
    auto bytes = [&](size_t n) {
      std::vector<uint8_t> b(n);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      return b;
    };
    TOperands o{bytes(256), bytes(256), bytes(256)};
    o.Modulus[0] |= 0x80;
    o.Modulus[255] |= 1;
    o.Base[0] &= 0x7F;
    return o;
  }();
  return ops;
}

void ModPow_Ours(benchmark::State& state) {
  const TOperands& o = Operands();
  const TBigInteger b(o.Base), e(o.Exponent), m(o.Modulus);
  for (auto _ : state) benchmark::DoNotOptimize(TBigInteger::ModPow(b, e, m));
  state.counters["ops_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void ModPow_OpenSSL(benchmark::State& state) {
  const TOperands& o = Operands();
  BIGNUM* b = BN_bin2bn(o.Base.data(), 256, nullptr);
  BIGNUM* e = BN_bin2bn(o.Exponent.data(), 256, nullptr);
  BIGNUM* m = BN_bin2bn(o.Modulus.data(), 256, nullptr);
  BIGNUM* r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : state) {
    BN_mod_exp(r, b, e, m, ctx);
    benchmark::DoNotOptimize(r);
  }
  // Both sides must agree on the value.
  const TBigInteger ours = TBigInteger::ModPow(TBigInteger(o.Base), TBigInteger(o.Exponent),
                                               TBigInteger(o.Modulus));
  std::vector<uint8_t> peer(static_cast<size_t>(BN_num_bytes(r)));
  BN_bn2bin(r, peer.data());
  if (ours.GetBigEndianBytes() != peer) state.SkipWithError("results differ");
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(m);
  BN_free(e);
  BN_free(b);
  state.counters["ops_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(ModPow_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ModPow_OpenSSL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter reporter("ops_per_second", 1, "op/s", [](const std::string& name) {
    return tvx::bench::ReplacedName(name, "_Ours", "_OpenSSL");
  });
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
