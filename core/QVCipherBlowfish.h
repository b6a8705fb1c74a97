// Blowfish with the standard big-endian block halves (TCipher_Blowfish) and with little-endian
// halves (TCipher_BlowfishLE, which also carries the salted state expansion of bcrypt).
#pragma once

#include <cstdint>
#include <span>

#include "core/QVSymmetricAlgorithm.h"
#include "core/Rtl.h"

namespace tvx {

class TCipher_Blowfish : public TSymmetricAlgorithm {
 public:
  TCipher_Blowfish();
  ~TCipher_Blowfish() override = default;

  TVX_CIPHER_CLASS_NAME(TCipher_Blowfish)
  // Block 8, key 32..448 bits in steps of 8, context 4168 bytes (S-boxes, then the P-array).
  static TCipherInfo StaticInfo();

  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;
};

class TCipher_BlowfishLE : public TSymmetricAlgorithm {
 public:
  TCipher_BlowfishLE();
  ~TCipher_BlowfishLE() override = default;

  TVX_CIPHER_CLASS_NAME(TCipher_BlowfishLE)
  static TCipherInfo StaticInfo();

  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;

  // The salted key expansion of bcrypt. Salt must be a positive multiple of 4 bytes long, else
  // raises SInvalidIV. An uninitialised object loads the initial tables first and ends
  // initialised, its IV the encryption of the zero block. No key-length check.
  void ExpandState(std::span<const uint8_t> Key, std::span<const uint8_t> Salt);
  // The unsalted expansion; needs tables set up by ExpandState or a key.
  void ExpandZeroState(std::span<const uint8_t> Key);
};

}  // namespace tvx
