// Throughput of the system's SHA-256 and AES-256 (CBC, CTR, GCM) against OpenSSL's EVP on
// the same machine; prints the ratio OpenSSL / ours for each pair after the runs. Both sides
// do the same work per message: the cipher key is set once and the IV reset per message, the
// digest restarts per message.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "core/QVCipher.h"
#include "core/QVHash.h"

namespace {

using namespace tvx;

const TBytes kKey(32, 0x42);
const TBytes kIV(16, 0x24);

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Sha256_Ours(benchmark::State& state) {
  TBytes data(static_cast<size_t>(state.range(0)), 0x5A);
  THash_SHA2_256 h;
  for (auto _ : state) benchmark::DoNotOptimize(h.ComputeHash(data));
  SetBytes(state);
}

void Sha256_OpenSSL(benchmark::State& state) {
  TBytes data(static_cast<size_t>(state.range(0)), 0x5A);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[32];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  SetBytes(state);
}

void AesMine(benchmark::State& state, TCipherMode mode, bool hw) {
  TBytes data(static_cast<size_t>(state.range(0)), 0x5A);
  TCipher_Rijndael aes;
  aes.SetUseHardware(hw);
  aes.SetMode(mode);
  aes.SetKey(kKey);
  for (auto _ : state) {
    aes.SetIV(std::span<const uint8_t>(kIV.data(), mode == cmGCM ? 12 : 16));
    aes.Encrypt(data);
    if (mode == cmGCM) benchmark::DoNotOptimize(aes.GetTag());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void AesPeer(benchmark::State& state, const EVP_CIPHER* cipher, bool gcm) {
  TBytes data(static_cast<size_t>(state.range(0)), 0x5A);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, cipher, kKey.data(), kIV.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  unsigned char tag[16];
  int len = 0;
  for (auto _ : state) {
    // The IV alone, as SetIV on our side: the key schedule stays.
    EVP_EncryptInit_ex2(ctx, nullptr, nullptr, kIV.data(), nullptr);
    EVP_EncryptUpdate(ctx, data.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, data.data() + len, &len);
    if (gcm) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(4096)->Arg(65536); }

BENCHMARK(Sha256_Ours)->Apply(Sizes);
BENCHMARK(Sha256_OpenSSL)->Apply(Sizes);
BENCHMARK_CAPTURE(AesMine, Aes256Cbc_Ours, cmCBC, true)->Apply(Sizes);
BENCHMARK_CAPTURE(AesMine, Aes256Cbc_Portable, cmCBC, false)->Apply(Sizes);
BENCHMARK_CAPTURE(AesPeer, Aes256Cbc_OpenSSL, EVP_aes_256_cbc(), false)->Apply(Sizes);
BENCHMARK_CAPTURE(AesMine, Aes256Ctr_Ours, cmCTR, true)->Apply(Sizes);
BENCHMARK_CAPTURE(AesMine, Aes256Ctr_Portable, cmCTR, false)->Apply(Sizes);
BENCHMARK_CAPTURE(AesPeer, Aes256Ctr_OpenSSL, EVP_aes_256_ctr(), false)->Apply(Sizes);
BENCHMARK_CAPTURE(AesMine, Aes256Gcm_Ours, cmGCM, true)->Apply(Sizes);
BENCHMARK_CAPTURE(AesMine, Aes256Gcm_Portable, cmGCM, false)->Apply(Sizes);
BENCHMARK_CAPTURE(AesPeer, Aes256Gcm_OpenSSL, EVP_aes_256_gcm(), true)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  // "AesMine/Aes256Cbc_Ours/4096" pairs with "AesPeer/Aes256Cbc_OpenSSL/4096", the portable
  // runs likewise; the digest runs differ only in the suffix.
  tvx::bench::TRatioReporter reporter(
      "bytes_per_second", 1e6, "MB/s",
      [](const std::string& name) {
        for (const char* mine : {"_Ours", "_Portable"}) {
          std::string peer = tvx::bench::ReplacedName(name, mine, "_OpenSSL");
          if (peer.empty()) continue;
          if (peer.rfind("AesMine", 0) == 0) peer.replace(0, 7, "AesPeer");
          return peer;
        }
        return std::string();
      },
      "OpenSSL / ours, each keyed once, the IV reset per message; digests restart per message");
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
