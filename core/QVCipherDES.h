// DES (FIPS 46-3) and Triple DES in the encrypt-decrypt-encrypt form.
#pragma once

#include <cstdint>
#include <span>

#include "core/QVSymmetricAlgorithm.h"
#include "core/Rtl.h"

namespace tvx {

class TCipher_1DES : public TSymmetricAlgorithm {
 public:
  TCipher_1DES();
  ~TCipher_1DES() override = default;

  TVX_CIPHER_CLASS_NAME(TCipher_1DES)
  // Block 8, key 64 bits only, context 256 bytes (encryption then decryption subkeys).
  static TCipherInfo StaticInfo();

  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;

 protected:
  explicit TCipher_1DES(const TCipherInfo& Info);
  // Writes the 16 encryption subkeys of an 8-byte key to Enc and the reversed ones to Dec
  // (128 bytes each, two words per round).
  static void MakeSchedule(const uint8_t* Key, uint32_t* Enc, uint32_t* Dec);
  // Runs the 16 rounds with one schedule on the block at Data (big-endian halves).
  static void Crypt(const uint32_t* Schedule, uint8_t* Data);
  // Three schedules in a row, without the inner permutations.
  static void Crypt3(const uint32_t* K1, const uint32_t* K2, const uint32_t* K3, uint8_t* Data);
};

class TCipher_3DES : public TCipher_1DES {
 public:
  TCipher_3DES();
  ~TCipher_3DES() override = default;

  TVX_CIPHER_CLASS_NAME(TCipher_3DES)
  // Block 8, key 128 or 192 bits (K1 K2, K3 := K1; or K1 K2 K3), context 768 bytes.
  static TCipherInfo StaticInfo();

  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;
};

}  // namespace tvx
