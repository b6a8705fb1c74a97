// AEAD in the shape of TLS records: the key set once; per message a 12-byte nonce, 13 bytes of
// additional data, the payload, and the tag written out (encryption) or checked (decryption).
// AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 on the fastest path (and the others, for
// information) against OpenSSL's EVP in the same shape at 1, 16 and 64 KiB; each run checks
// that its cipher text and tag equal OpenSSL's. Prints the ratio OpenSSL / ours at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "core/QVCipher.h"

namespace {

using namespace tvx;

enum TAead { aAes128, aAes256, aChaCha };

const uint8_t KNonce[12] = {0, 0, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
const uint8_t KAad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 0x17, 3, 3, 0x40, 0};

TBytes KeyOf(TAead A) { return TBytes(A == aAes128 ? 16 : 32, 0x42); }

const EVP_CIPHER* EvpOf(TAead A) {
  return A == aAes128   ? EVP_aes_128_gcm()
         : A == aAes256 ? EVP_aes_256_gcm()
                        : EVP_chacha20_poly1305();
}

// OpenSSL's cipher text and tag of the payload, the reference each run checks.
void PeerSeal(TAead A, TBytes& Data, uint8_t (&TagOut)[16]) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const TBytes key = KeyOf(A);
  int len = 0;
  EVP_EncryptInit_ex(ctx, EvpOf(A), nullptr, key.data(), KNonce);
  EVP_EncryptUpdate(ctx, nullptr, &len, KAad, sizeof(KAad));
  EVP_EncryptUpdate(ctx, Data.data(), &len, Data.data(), static_cast<int>(Data.size()));
  EVP_EncryptFinal_ex(ctx, Data.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, TagOut);
  EVP_CIPHER_CTX_free(ctx);
}

std::unique_ptr<TSymmetricAlgorithm> Make(TAead A, int Path) {
  std::unique_ptr<TSymmetricAlgorithm> c;
  if (A == aChaCha) {
    auto p = std::make_unique<TCipher_Chacha20Poly1305>();
    p->SetPath(static_cast<TChaChaPath>(Path < 0 ? TCipher_Chacha20Poly1305::BestPath() : Path));
    c = std::move(p);
  } else {
    auto p = std::make_unique<TCipher_Rijndael>();
    p->SetPath(static_cast<TAesPath>(Path < 0 ? TCipher_Rijndael::BestPath() : Path));
    c = std::move(p);
  }
  c->SetMode(cmGCM);
  c->SetKey(KeyOf(A));
  c->AAD.assign(KAad, KAad + sizeof(KAad));
  return c;
}

void SetBytes(benchmark::State& State) {
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

// Path -1: the fastest the CPU has.
void Ours(benchmark::State& State, TAead A, int Path, bool Encrypting) {
  const size_t n = static_cast<size_t>(State.range(0));
  TBytes plain(n, 0x5A), want = plain;
  uint8_t wantTag[16], tag[16];
  PeerSeal(A, want, wantTag);
  auto c = Make(A, Path);
  TBytes buf(n);
  if (Encrypting) {
    for (auto _ : State) {
      std::memcpy(buf.data(), plain.data(), n);
      c->SetIV(std::span<const uint8_t>(KNonce, 12));
      c->Encrypt(buf);
      c->GetTag(tag);
      benchmark::ClobberMemory();
    }
    if (buf != want || std::memcmp(tag, wantTag, 16) != 0)
      State.SkipWithError("cipher text or tag differs from OpenSSL's");
  } else {
    c->SetExpectedTag(std::span<const uint8_t>(wantTag, 16));
    for (auto _ : State) {
      std::memcpy(buf.data(), want.data(), n);
      c->SetIV(std::span<const uint8_t>(KNonce, 12));
      c->Decrypt(buf);  // raises on a wrong tag
      benchmark::ClobberMemory();
    }
    if (buf != plain) State.SkipWithError("plain text differs");
  }
  SetBytes(State);
}

void Peer(benchmark::State& State, TAead A, bool Encrypting) {
  const size_t n = static_cast<size_t>(State.range(0));
  TBytes plain(n, 0x5A), want = plain;
  uint8_t wantTag[16], tag[16];
  PeerSeal(A, want, wantTag);
  const TBytes key = KeyOf(A);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (Encrypting)
    EVP_EncryptInit_ex(ctx, EvpOf(A), nullptr, key.data(), nullptr);
  else
    EVP_DecryptInit_ex(ctx, EvpOf(A), nullptr, key.data(), nullptr);
  TBytes buf(n);
  int len = 0;
  bool ok = true;
  for (auto _ : State) {
    if (Encrypting) {
      std::memcpy(buf.data(), plain.data(), n);
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, KNonce);
      EVP_EncryptUpdate(ctx, nullptr, &len, KAad, sizeof(KAad));
      EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(n));
      EVP_EncryptFinal_ex(ctx, buf.data() + len, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    } else {
      std::memcpy(buf.data(), want.data(), n);
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, KNonce);
      EVP_DecryptUpdate(ctx, nullptr, &len, KAad, sizeof(KAad));
      EVP_DecryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(n));
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, wantTag);
      ok = EVP_DecryptFinal_ex(ctx, buf.data() + len, &len) > 0 && ok;
    }
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || buf != (Encrypting ? want : plain) ||
      (Encrypting && std::memcmp(tag, wantTag, 16) != 0))
    State.SkipWithError("OpenSSL's round trip differs");
  SetBytes(State);
}

void Sizes(benchmark::internal::Benchmark* B) { B->Arg(1024)->Arg(16384)->Arg(65536); }

#define TVX_AEAD_ROWS(Name, A, Fast, Mid)                                  \
  BENCHMARK_CAPTURE(Ours, Name##Seal_Ours, A, -1, true)->Apply(Sizes);     \
  BENCHMARK_CAPTURE(Ours, Name##Seal_##Mid, A, Fast, true)->Apply(Sizes);  \
  BENCHMARK_CAPTURE(Ours, Name##Seal_Portable, A, 0, true)->Apply(Sizes);  \
  BENCHMARK_CAPTURE(Peer, Name##Seal_OpenSSL, A, true)->Apply(Sizes);      \
  BENCHMARK_CAPTURE(Ours, Name##Open_Ours, A, -1, false)->Apply(Sizes);    \
  BENCHMARK_CAPTURE(Ours, Name##Open_##Mid, A, Fast, false)->Apply(Sizes); \
  BENCHMARK_CAPTURE(Ours, Name##Open_Portable, A, 0, false)->Apply(Sizes); \
  BENCHMARK_CAPTURE(Peer, Name##Open_OpenSSL, A, false)->Apply(Sizes);

TVX_AEAD_ROWS(Aes128Gcm, aAes128, apAesNi, AesNi)
TVX_AEAD_ROWS(Aes256Gcm, aAes256, apAesNi, AesNi)
TVX_AEAD_ROWS(ChaCha20Poly1305, aChaCha, ccSSSE3, SSSE3)

}  // namespace

int main(int argc, char** argv) {
  // "Ours/Aes128GcmSeal_AesNi/16384" pairs with "Peer/Aes128GcmSeal_OpenSSL/16384".
  tvx::bench::TRatioReporter reporter("bytes_per_second", 1e6, "MB/s", [](const std::string& name) {
    for (const char* mine : {"_Ours", "_AesNi", "_SSSE3", "_Portable"}) {
      std::string peer = tvx::bench::ReplacedName(name, mine, "_OpenSSL");
      if (peer.empty()) continue;
      if (peer.rfind("Ours", 0) == 0) peer.replace(0, 4, "Peer");
      return peer;
    }
    return std::string();
  });
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
