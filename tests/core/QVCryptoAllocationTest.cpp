// No allocation per message on the AEAD fast paths (the record layer's shape: 12-byte nonce,
// short AAD, the tag into a caller's span) nor per multiplication in modular exponentiation:
// this executable replaces the global operator new and counts the calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>

#include "core/QVBigInteger.h"
#include "core/QVCipher.h"

namespace {
std::atomic<long> gAllocations{0};
// Out of line, so the compiler does not pair this free with a new-expression it inlined.
[[gnu::noinline]] void Release(void* p) { std::free(p); }
}  // namespace

void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }

namespace tvx {
namespace {

template <class F>
long AllocationsOf(F Body) {
  const long before = gAllocations.load();
  Body();
  return gAllocations.load() - before;
}

void ThousandRecords(TSymmetricAlgorithm& C) {
  const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t aad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 0x17, 3, 3, 0x40, 0};
  C.SetMode(cmGCM);
  C.SetKey(TBytes(32, 0x42));
  TBytes record(16384, 0x5A);
  uint8_t tag[16];
  auto one = [&](bool Encrypting) {
    C.AAD.assign(aad, aad + sizeof(aad));  // reuses the vector's storage
    C.SetIV(std::span<const uint8_t>(nonce, 12));
    if (Encrypting) {
      C.Encrypt(record);
      C.GetTag(tag);
    } else {
      C.SetExpectedTag(std::span<const uint8_t>(tag, 16));
      C.Decrypt(record);
    }
  };
  one(true);  // first message: AAD and ExpectedTag take their storage
  one(false);
  EXPECT_EQ(AllocationsOf([&] {
              for (int i = 0; i < 500; ++i) {
                one(true);
                one(false);
              }
            }),
            0);
  EXPECT_EQ(record, TBytes(16384, 0x5A));
}

TEST(CryptoAllocation, AeadMessagesOnEveryFastPath) {
  for (TAesPath p : {apAesNi, apVaes}) {
    if (!TCipher_Rijndael::PathAvailable(p)) {
      std::printf("[ SKIPPED  ] AES path %d: the CPU lacks it\n", p);
      continue;
    }
    SCOPED_TRACE("AES path " + std::to_string(p));
    TCipher_Rijndael aes;
    aes.SetPath(p);
    ThousandRecords(aes);
  }
  for (TChaChaPath p : {ccSSSE3, ccAVX2}) {
    if (!TCipher_Chacha20Poly1305::PathAvailable(p)) {
      std::printf("[ SKIPPED  ] ChaCha20 path %d: the CPU lacks it\n", p);
      continue;
    }
    SCOPED_TRACE("ChaCha20 path " + std::to_string(p));
    TCipher_Chacha20Poly1305 chacha;
    chacha.SetPath(p);
    ThousandRecords(chacha);
  }
}

// A constant count per exponentiation, however many multiplications the exponent asks for.
TEST(CryptoAllocation, ModPowAllocatesPerCallNotPerMultiplication) {
  std::mt19937_64 rng(3);
  std::vector<uint32_t> w(64);
  for (auto& x : w) x = static_cast<uint32_t>(rng());
  w[0] |= 0x80000000u;
  w.back() |= 1;
  const TBigInteger m = TBigInteger::FromWords(w);
  w[0] &= 0x7FFFFFFFu;
  const TBigInteger b = TBigInteger::FromWords(w);
  const TBigInteger shortExp(int64_t{0x7123456789ABCDEF});
  w[0] |= 0x80000000u;
  const TBigInteger longExp = TBigInteger::FromWords(w);
  for (TModPowPath p : {mpGeneric, mpMulx}) {
    SCOPED_TRACE(p == mpMulx ? "MULX" : "generic");
    for (auto f : {TBigInteger::ModPow, TBigInteger::ModPowSecret}) {
      const long few = AllocationsOf([&] { (void)f(b, shortExp, m, p); });
      const long many = AllocationsOf([&] { (void)f(b, longExp, m, p); });
      EXPECT_EQ(few, many);
      EXPECT_LT(many, 40);
    }
  }
}

}  // namespace
}  // namespace tvx
