// Secrets never reach the heap's free list unwiped: this executable replaces the global
// operator new and delete, and while a test watches a byte pattern, every freed block is
// searched for it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/QVCipher.h"
#include "core/QVHMAC.h"
#include "core/QVHash.h"

namespace {

std::atomic<bool> gWatching{false};
unsigned char gPattern[64];
size_t gPatternLength = 0;
std::atomic<int> gFreedWithPattern{0};

void CheckFreed(void* p) {
  if (p == nullptr || !gWatching.load(std::memory_order_relaxed)) return;
  const size_t n = malloc_usable_size(p);
  if (n >= gPatternLength && memmem(p, n, gPattern, gPatternLength) != nullptr)
    gFreedWithPattern.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  CheckFreed(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  CheckFreed(p);
  std::free(p);
}

namespace tvx {
namespace {

// Counts the freed blocks that still hold Secret while Body runs.
template <class F>
int FreedBlocksHolding(const TBytes& Secret, F Body) {
  std::memcpy(gPattern, Secret.data(), Secret.size());
  gPatternLength = Secret.size();
  gFreedWithPattern = 0;
  gWatching = true;
  Body();
  gWatching = false;
  return gFreedWithPattern.load();
}

TBytes Pattern(size_t n, uint8_t seed) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 37);
  return b;
}

TEST(QVCryptoWipe, HmacKeysAndHashedKeys) {
  for (const auto* cls :
       {&HashClass<THash_SHA2_256>(), &HashClass<THash_SHA2_512>(), &HashClass<THash_MD5>()}) {
    SCOPED_TRACE(cls->ClassName());
    const TBytes shortKey = Pattern(20, 1);
    EXPECT_EQ(FreedBlocksHolding(shortKey,
                                 [&] {
                                   THMAC mac(cls, shortKey);
                                   mac.ComputeHash(shortKey);
                                 }),
              0)
        << "key shorter than the block";
    // A key longer than the block is replaced by its digest: the digest is the secret.
    const TBytes longKey = Pattern(300, 2);
    const TBytes hashedKey = cls->Create()->ComputeHash(longKey);
    EXPECT_EQ(FreedBlocksHolding(hashedKey, [&] { THMAC mac(cls, longKey); }), 0)
        << "hashed long key";
  }
}

TEST(QVCryptoWipe, DigestValues) {
  // A digest of a password is key material: neither the next message nor the destructor may
  // free it unwiped.
  const TBytes password = Pattern(23, 4);
  for (const auto* cls : {&HashClass<THash_SHA2_256>(), &HashClass<THash_SHA2_512>(),
                          &HashClass<THash_Blake2b>(), &HashClass<THash_MD2>()}) {
    SCOPED_TRACE(cls->ClassName());
    const TBytes digest = cls->Create()->ComputeHash(password);
    EXPECT_EQ(FreedBlocksHolding(digest,
                                 [&] {
                                   auto h = cls->Create();
                                   h->TransformFinalBlock(password);
                                   h->Initialize();
                                   h->TransformFinalBlock(TBytes(5, 0));
                                 }),
              0);
  }
}

TEST(QVCryptoWipe, CipherKeys) {
  // AES's first round key is the key itself; GenerateKey's random key goes the same way.
  const TBytes key = Pattern(32, 3);
  EXPECT_EQ(FreedBlocksHolding(key,
                               [&] {
                                 auto aes = std::make_unique<TCipher_Rijndael>();
                                 aes->SetMode(cmGCM);
                                 aes->SetKey(key);
                                 TBytes data(100, 7);
                                 aes->Encrypt(data);
                                 aes->SetKey(TBytes(16, 9));  // re-keying wipes the old schedule
                               }),
            0);
}

}  // namespace
}  // namespace tvx
