// CAST-128 (RFC 2144) with 40- to 128-bit keys: 12 rounds up to 80 bits, 16 above.
#pragma once

#include <cstdint>
#include <span>

#include "core/QVSymmetricAlgorithm.h"
#include "core/Rtl.h"

namespace tvx {

class TCipher_Cast128 : public TSymmetricAlgorithm {
 public:
  TCipher_Cast128();
  ~TCipher_Cast128() override = default;

  TVX_CIPHER_CLASS_NAME(TCipher_Cast128)
  // Block 8, key 40..128 bits in steps of 8, context 128 bytes (16 masking, 16 rotation keys).
  static TCipherInfo StaticInfo();

  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;

  int32_t GetRounds() const { return Rounds; }

 private:
  int32_t Rounds = 16;
};

}  // namespace tvx
