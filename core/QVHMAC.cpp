// HMAC over any digest: key padding, inner and outer digests.
#include "core/QVHMAC.h"

#include <algorithm>
#include <cstring>

#include "core/QVCryptoConsts.h"

namespace tvx {

TKeyedHashAlgorithm::~TKeyedHashAlgorithm() { WipeMemory(KeyValue.data(), KeyValue.size()); }

THMAC::THMAC(const THashAlgorithmClass* HashClass, std::span<const uint8_t> Key) {
  if (HashClass == nullptr) throw Exception(QVCryptoConsts::SInvalidInputArgs);
  HashAlgorithm = HashClass->Create();
  BlockSizeValue = HashAlgorithm->GetHashSize() > 32 ? 128 : 64;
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
  if (!Started) {
    HashAlgorithm->TransformBlock(InnerPad);
    Started = true;
  }
  HashAlgorithm->TransformFinalBlock(std::span<const uint8_t>());
  TBytes inner = HashAlgorithm->HashValue;
  HashAlgorithm->Initialize();
  HashAlgorithm->TransformBlock(OuterPad);
  HashAlgorithm->TransformFinalBlock(inner);
  Started = false;
  return HashAlgorithm->HashValue;
}

}  // namespace tvx
