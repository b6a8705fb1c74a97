// HMAC over any digest: key padding, inner and outer digests.
#include "core/QVHMAC.h"

#include <algorithm>
#include <cstring>

#include "core/QVCryptoConsts.h"
#include "core/QVHash.h"

namespace tvx {

namespace {
constexpr size_t cMaxDigest = 64;  // SHA-512, BLAKE2b
}  // namespace

TKeyedHashAlgorithm::~TKeyedHashAlgorithm() { WipeMemory(KeyValue.data(), KeyValue.size()); }

THMAC::THMAC(const THashAlgorithmClass* HashClass, std::span<const uint8_t> Key) {
  if (HashClass == nullptr) throw Exception(QVCryptoConsts::SInvalidInputArgs);
  HashAlgorithm = HashClass->Create();
  // The SHA-512 family hashes 128-byte blocks, also SHA-512/256 with its 32-byte digest.
  const bool wideBlocks = HashAlgorithm->GetHashSize() > 32 ||
                          dynamic_cast<const THash_SHA2_512*>(HashAlgorithm.get()) != nullptr;
  BlockSizeValue = wideBlocks ? 128 : 64;
  KeyValue.assign(Key.begin(), Key.end());
  const size_t bs = static_cast<size_t>(BlockSizeValue);
  // The key block at its full size from the start: growing it would free a copy of the key
  // unwiped.
  TBytes k(bs, 0);
  if (Key.size() > bs) {
    HashAlgorithm->Initialize();
    TBytes hashed = HashAlgorithm->ComputeHash(Key);
    std::memcpy(k.data(), hashed.data(), std::min(hashed.size(), bs));
    WipeMemory(hashed.data(), hashed.size());
    // The hashed key is the MAC key: do not leave it behind as the digest's last value.
    WipeMemory(HashAlgorithm->HashValue.data(), HashAlgorithm->HashValue.size());
    HashAlgorithm->HashValue.clear();
  } else if (!Key.empty()) {
    std::memcpy(k.data(), Key.data(), Key.size());
  }
  InnerPad.resize(bs);
  OuterPad.resize(bs);
  for (size_t i = 0; i < bs; ++i) {
    InnerPad[i] = static_cast<uint8_t>(k[i] ^ 0x36);
    OuterPad[i] = static_cast<uint8_t>(k[i] ^ 0x5C);
  }
  WipeMemory(k.data(), k.size());
  Initialize();
}

THMAC::~THMAC() {
  WipeMemory(InnerPad.data(), InnerPad.size());
  WipeMemory(OuterPad.data(), OuterPad.size());
}

int32_t THMAC::GetHashSize() const { return HashAlgorithm->GetHashSize(); }

void THMAC::Initialize() {
  HashAlgorithm->Initialize();
  Started = false;
  State = 0;
}

void THMAC::HashCore(std::span<const uint8_t> Data) {
  if (!Started) {
    HashAlgorithm->TransformBlock(InnerPad);
    Started = true;
  }
  HashAlgorithm->TransformBlock(Data);
}

TBytes THMAC::HashFinal() {
  TBytes out(static_cast<size_t>(GetHashSize()));
  HashFinalTo(out);
  return out;
}

void THMAC::HashFinalTo(std::span<uint8_t> Out) {
  const auto size = static_cast<size_t>(GetHashSize());
  CheckCryptoRange(Out.size(), 0, size);
  if (size > cMaxDigest) throw Exception(QVCryptoConsts::SInvalidInputArgs);
  if (!Started) HashAlgorithm->HashCore(InnerPad);
  uint8_t inner[cMaxDigest];
  HashAlgorithm->HashFinalTo(std::span<uint8_t>(inner, size));
  HashAlgorithm->Initialize();
  HashAlgorithm->HashCore(OuterPad);
  HashAlgorithm->HashCore(std::span<const uint8_t>(inner, size));
  HashAlgorithm->HashFinalTo(Out);
  WipeMemory(inner, sizeof inner);
  Started = false;
}

}  // namespace tvx
