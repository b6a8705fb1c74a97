// Modular exponentiation with odd moduli of 1024 and 2048 bits and full-length exponents:
// TBigInteger::ModPow against OpenSSL's BN_mod_exp and the constant-time ModPowSecret against
// BN_mod_exp_mont_consttime, each pair checked to agree; prints operations per second and the
// ratio OpenSSL / ours after the runs.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <array>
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

const TOperands& Operands(int64_t Bits) {
  static const std::array<TOperands, 2> ops = [] {
    std::mt19937_64 rng(2048);
    auto bytes = [&](size_t n) {
      std::vector<uint8_t> b(n);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      return b;
    };
    auto make = [&](size_t n) {
      TOperands o{bytes(n), bytes(n), bytes(n)};
      o.Modulus[0] |= 0x80;
      o.Modulus[n - 1] |= 1;
      o.Exponent[0] |= 0x80;
      o.Base[0] &= 0x7F;
      return o;
    };
    return std::array<TOperands, 2>{make(128), make(256)};
  }();
  return ops[Bits == 1024 ? 0 : 1];
}

void SetRate(benchmark::State& State) {
  State.counters["ops_per_second"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

template <bool Secret>
void Ours(benchmark::State& State) {
  const TOperands& o = Operands(State.range(0));
  const TBigInteger b(o.Base), e(o.Exponent), m(o.Modulus);
  for (auto _ : State)
    benchmark::DoNotOptimize(Secret ? TBigInteger::ModPowSecret(b, e, m)
                                    : TBigInteger::ModPow(b, e, m));
  SetRate(State);
}

template <bool Secret>
void Peer(benchmark::State& State) {
  const TOperands& o = Operands(State.range(0));
  const int n = static_cast<int>(o.Modulus.size());
  BIGNUM* b = BN_bin2bn(o.Base.data(), n, nullptr);
  BIGNUM* e = BN_bin2bn(o.Exponent.data(), n, nullptr);
  BIGNUM* m = BN_bin2bn(o.Modulus.data(), n, nullptr);
  BIGNUM* r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  for (auto _ : State) {
    if (Secret)
      BN_mod_exp_mont_consttime(r, b, e, m, ctx, nullptr);
    else
      BN_mod_exp(r, b, e, m, ctx);
    benchmark::DoNotOptimize(r);
  }
  // Both sides must agree on the value.
  const TBigInteger B(o.Base), E(o.Exponent), M(o.Modulus);
  const TBigInteger ours =
      Secret ? TBigInteger::ModPowSecret(B, E, M) : TBigInteger::ModPow(B, E, M);
  std::vector<uint8_t> peer(static_cast<size_t>(BN_num_bytes(r)));
  BN_bn2bin(r, peer.data());
  if (ours.GetBigEndianBytes() != peer) State.SkipWithError("results differ");
  BN_CTX_free(ctx);
  BN_free(r);
  BN_free(m);
  BN_free(e);
  BN_free(b);
  SetRate(State);
}

void ModPow_Ours(benchmark::State& State) { Ours<false>(State); }
void ModPow_OpenSSL(benchmark::State& State) { Peer<false>(State); }
void ModPowSecret_Ours(benchmark::State& State) { Ours<true>(State); }
void ModPowSecret_OpenSSL(benchmark::State& State) { Peer<true>(State); }

BENCHMARK(ModPow_Ours)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(ModPow_OpenSSL)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(ModPowSecret_Ours)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(ModPowSecret_OpenSSL)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter reporter("ops_per_second", 1, "op/s", [](const std::string& name) {
    return tvx::bench::ReplacedName(name, "_Ours", "_OpenSSL");
  });
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
