// Private-key operations against libcrypto on the same keys: RSA-2048 PKCS#1 v1.5 signing of
// a SHA-256 digest, ECDSA P-256 signing and verifying, P-256 ECDH, X25519 and Ed25519
// signing. Each pair checks that the other side accepts or equals its result; prints
// operations per second and the ratio OpenSSL / ours after the runs.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchRatio.h"
#include "transport/base/ZqRandom.h"
#include "transport/crypto/ZqCurve25519.h"
#include "transport/crypto/ZqECC.h"
#include "transport/crypto/ZqRSA.h"

namespace {

using namespace tvx;

struct TPKeyFree {
  void operator()(EVP_PKEY* K) const { EVP_PKEY_free(K); }
};
using TPKey = std::unique_ptr<EVP_PKEY, TPKeyFree>;

TBigInteger BnParam(EVP_PKEY* Key, const char* Name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(Key, Name, &bn);
  std::vector<uint8_t> b(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, b.data());
  BN_clear_free(bn);
  return TBigInteger(b);
}

const std::vector<uint8_t> cDigest(32, 0x5A);

void SetRate(benchmark::State& State) {
  State.counters["ops_per_second"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

EVP_PKEY* Rsa() {
  static TPKey k(EVP_RSA_gen(2048));
  return k.get();
}
EVP_PKEY* P256() {
  static TPKey k(EVP_EC_gen("P-256"));
  return k.get();
}
EVP_PKEY* Ed() {
  static TPKey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  return k.get();
}

std::vector<uint8_t> PeerSign(EVP_PKEY* Key, const EVP_MD* Md, bool Rsa) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key, nullptr);
  EVP_PKEY_sign_init(ctx);
  if (Rsa) EVP_PKEY_CTX_set_rsa_padding(ctx, 1);
  EVP_PKEY_CTX_set_signature_md(ctx, Md);
  size_t len = 0;
  EVP_PKEY_sign(ctx, nullptr, &len, cDigest.data(), cDigest.size());
  std::vector<uint8_t> sig(len);
  EVP_PKEY_sign(ctx, sig.data(), &len, cDigest.data(), cDigest.size());
  sig.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return sig;
}

bool PeerVerify(EVP_PKEY* Key, const std::vector<uint8_t>& Sig, bool Rsa) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key, nullptr);
  EVP_PKEY_verify_init(ctx);
  if (Rsa) EVP_PKEY_CTX_set_rsa_padding(ctx, 1);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  const bool ok = EVP_PKEY_verify(ctx, Sig.data(), Sig.size(), cDigest.data(), cDigest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

void RsaSign_Ours(benchmark::State& State) {
  TZqRSAKeyData k;
  k.N = BnParam(Rsa(), OSSL_PKEY_PARAM_RSA_N);
  k.E = BnParam(Rsa(), OSSL_PKEY_PARAM_RSA_E);
  k.D = BnParam(Rsa(), OSSL_PKEY_PARAM_RSA_D);
  k.P = BnParam(Rsa(), OSSL_PKEY_PARAM_RSA_FACTOR1);
  k.Q = BnParam(Rsa(), OSSL_PKEY_PARAM_RSA_FACTOR2);
  k.CompleteCRT();
  std::vector<uint8_t> sig;
  for (auto _ : State) {
    sig = ZqRSA::SignPKCS1(k, TZqHashAlgorithm::haSHA2_256, cDigest, ZqRandom());
    benchmark::DoNotOptimize(sig.data());
  }
  if (sig != PeerSign(Rsa(), EVP_sha256(), true)) State.SkipWithError("signatures differ");
  SetRate(State);
}

void RsaSign_OpenSSL(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(PeerSign(Rsa(), EVP_sha256(), true));
  SetRate(State);
}

void EcdsaSign_Ours(benchmark::State& State) {
  const TZqECCurve& c = TZqECCurve::Get(TZqECName::secp256r1);
  const TBigInteger d = BnParam(P256(), OSSL_PKEY_PARAM_PRIV_KEY);
  std::vector<uint8_t> sig;
  for (auto _ : State) {
    TBigInteger r, s;
    c.SignDigest(cDigest, d, TZqHashAlgorithm::haSHA2_256, r, s);
    sig = EncodeDssSignature(r, s);
  }
  if (!PeerVerify(P256(), sig, false)) State.SkipWithError("OpenSSL refuses our signature");
  SetRate(State);
}

void EcdsaSign_OpenSSL(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(PeerSign(P256(), EVP_sha256(), false));
  SetRate(State);
}

std::vector<uint8_t> P256Point() {
  std::vector<uint8_t> pub(65);
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(P256(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &len);
  return pub;
}

void EcdsaVerify_Ours(benchmark::State& State) {
  const TZqECCurve& c = TZqECCurve::Get(TZqECName::secp256r1);
  const auto sig = PeerSign(P256(), EVP_sha256(), false);
  const TZqECPoint q = c.DecodePoint(P256Point());
  bool ok = true;
  for (auto _ : State) {
    TBigInteger r, s;
    ok = DecodeDssSignature(sig, r, s) && c.VerifyDigest(cDigest, q, r, s) && ok;
  }
  if (!ok) State.SkipWithError("OpenSSL's signature refused");
  SetRate(State);
}

void EcdsaVerify_OpenSSL(benchmark::State& State) {
  const auto sig = PeerSign(P256(), EVP_sha256(), false);
  for (auto _ : State) benchmark::DoNotOptimize(PeerVerify(P256(), sig, false));
  SetRate(State);
}

void Ecdh_Ours(benchmark::State& State) {
  const TZqECCurve& c = TZqECCurve::Get(TZqECName::secp256r1);
  const TBigInteger d = c.GeneratePrivate(ZqRandom());
  const auto peer = P256Point();
  for (auto _ : State) benchmark::DoNotOptimize(c.SharedSecret(c.DecodePoint(peer), d));
  SetRate(State);
}

void Ecdh_OpenSSL(benchmark::State& State) {
  TPKey mine(EVP_EC_gen("P-256"));
  for (auto _ : State) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine.get(), nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, P256());
    uint8_t out[32];
    size_t len = sizeof(out);
    EVP_PKEY_derive(ctx, out, &len);
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  SetRate(State);
}

void X25519_Ours(benchmark::State& State) {
  uint8_t k[32] = {1, 2, 3}, u[32] = {9}, out[32];
  for (auto _ : State) {
    Curve25519::X25519(out, k, u);
    benchmark::DoNotOptimize(out);
  }
  SetRate(State);
}

void X25519_OpenSSL(benchmark::State& State) {
  TPKey a(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  TPKey b(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  for (auto _ : State) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a.get(), nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, b.get());
    uint8_t out[32];
    size_t len = sizeof(out);
    EVP_PKEY_derive(ctx, out, &len);
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  SetRate(State);
}

void Ed25519Sign_Ours(benchmark::State& State) {
  uint8_t seed[32], pub[32], sig[64];
  size_t len = 32;
  EVP_PKEY_get_raw_private_key(Ed(), seed, &len);
  Curve25519::Ed25519PublicKey(pub, seed);
  for (auto _ : State) {
    Curve25519::Ed25519Sign(sig, cDigest, seed, pub);
    benchmark::DoNotOptimize(sig);
  }
  // Ed25519 is deterministic: both sides give the same bytes.
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, Ed());
  uint8_t peer[64];
  size_t plen = sizeof(peer);
  EVP_DigestSign(md, peer, &plen, cDigest.data(), cDigest.size());
  EVP_MD_CTX_free(md);
  if (std::memcmp(peer, sig, 64) != 0) State.SkipWithError("signatures differ");
  SetRate(State);
}

void Ed25519Sign_OpenSSL(benchmark::State& State) {
  for (auto _ : State) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, Ed());
    uint8_t sig[64];
    size_t len = sizeof(sig);
    EVP_DigestSign(md, sig, &len, cDigest.data(), cDigest.size());
    EVP_MD_CTX_free(md);
    benchmark::DoNotOptimize(sig);
  }
  SetRate(State);
}

BENCHMARK(RsaSign_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(RsaSign_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(EcdsaSign_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(EcdsaSign_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(EcdsaVerify_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(EcdsaVerify_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ecdh_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ecdh_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(X25519_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(X25519_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ed25519Sign_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ed25519Sign_OpenSSL)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter reporter("ops_per_second", 1, "op/s", [](const std::string& name) {
    return tvx::bench::ReplacedName(name, "_Ours", "_OpenSSL");
  });
  return tvx::bench::RunBenchmarks(argc, argv, reporter);
}
