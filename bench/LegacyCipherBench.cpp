// Throughput of the legacy ciphers that encrypt database pages and values (Triple DES,
// Blowfish, CAST-128 and RC4 in CBC, RC4 also as the plain stream) and of ChaCha20-Poly1305,
// against OpenSSL's EVP (legacy provider) on the same machine; prints the ratio OpenSSL / ours.
// Both sides do the same work per message: the key is set once, the IV reset per message.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "core/QVCipher.h"

namespace {

using namespace tvx;

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Ours(benchmark::State& state, const TSymmetricAlgorithmClass& cls, TCipherMode mode,
          size_t keyBytes) {
  TBytes data(static_cast<size_t>(state.range(0)), 0x5A);
  std::unique_ptr<TSymmetricAlgorithm> owner = cls.Create();
  TSymmetricAlgorithm& c = *owner;
  c.SetMode(mode);
  c.SetKey(TBytes(keyBytes, 0x42));
  const TBytes iv(static_cast<size_t>(c.GetBlockSize()), 0x24);
  for (auto _ : state) {
    if (mode == cmGCM) {
      c.SetIV(std::span<const uint8_t>(iv.data(), 12));
    } else {
      c.SetIV(std::span<const uint8_t>(iv.data(), 8));
    }
    c.Encrypt(data);
    if (mode == cmGCM) benchmark::DoNotOptimize(c.GetTag());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void Peer(benchmark::State& state, const char* name, size_t keyBytes, bool aead) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)deflt;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("cipher not available");
    return;
  }
  TBytes data(static_cast<size_t>(state.range(0)), 0x5A), out(data.size() + 64);
  const TBytes key(keyBytes, 0x42), iv(16, 0x24);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(keyBytes));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The key once, as our side does; each message only resets the IV.
  EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr);
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    if (aead) {
      unsigned char tag[16];
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
      benchmark::DoNotOptimize(tag);
    }
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  SetBytes(state);
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(4096)->Arg(65536); }

BENCHMARK_CAPTURE(Ours, TripleDesCbc_Ours, SymmetricClass<TCipher_3DES>(), cmCBC, 24)->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, TripleDesCbc_OpenSSL, "DES-EDE3-CBC", 24, false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, BlowfishCbc_Ours, SymmetricClass<TCipher_Blowfish>(), cmCBC, 32)
    ->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, BlowfishCbc_OpenSSL, "BF-CBC", 32, false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, Cast128Cbc_Ours, SymmetricClass<TCipher_Cast128>(), cmCBC, 16)
    ->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, Cast128Cbc_OpenSSL, "CAST5-CBC", 16, false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, Rc4Stream_Ours, SymmetricClass<TCipher_RC4>(), cmECB, 16)->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, Rc4Stream_OpenSSL, "RC4", 16, false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, ChaCha20Poly1305_Ours, SymmetricClass<TCipher_Chacha20Poly1305>(), cmGCM,
                  32)
    ->Apply(Sizes);
BENCHMARK_CAPTURE(Peer, ChaCha20Poly1305_OpenSSL, "ChaCha20-Poly1305", 32, true)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  // "Ours<...>/X_Ours/size" pairs with "Peer/X_OpenSSL/size".
  tvx::bench::TRatioReporter reporter(
      "bytes_per_second", 1e6, "MB/s",
      [](const std::string& name) {
        const auto slash = name.find('/');
        if (slash == std::string::npos) return std::string();
        return tvx::bench::ReplacedName("Peer" + name.substr(slash), "_Ours", "_OpenSSL");
      },
      "OpenSSL / ours, each keyed once, the IV reset per message");
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
