// RC2 (RFC 2268): 1- to 128-byte keys with a number of effective key bits.
#pragma once

#include <cstdint>
#include <span>

#include "core/QVSymmetricAlgorithm.h"
#include "core/Rtl.h"

namespace tvx {

class TCipher_RC2 : public TSymmetricAlgorithm {
 public:
  TCipher_RC2();
  ~TCipher_RC2() override = default;

  TVX_CIPHER_CLASS_NAME(TCipher_RC2)
  // Block 8, key 8..1024 bits in steps of 8, context 128 bytes (64 expanded key words).
  static TCipherInfo StaticInfo();

  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;

  // The effective key bits of the last key setup (0 before the first). Unless set explicitly,
  // every key setup takes the key's own length in bits.
  int32_t GetEffectiveKeyBits() const { return EffectiveKeyBits; }
  // Fixes the effective key bits (1 to 1024) for the following key setups; 0 returns to
  // deriving them from each key. Raises EArgumentOutOfRangeException outside 0..1024.
  void SetEffectiveKeyBits(int32_t Value);

 private:
  int32_t EffectiveKeyBits = 0;
  bool EffectiveKeyBitsExplicit = false;
};

}  // namespace tvx
