// AES (FIPS 197) for 128-, 192- and 256-bit keys, with the GCM authenticator (SP 800-38D).
#pragma once

#include <cstdint>
#include <span>

#include "core/QVCipherRijndaelGCM.h"
#include "core/QVSymmetricAlgorithm.h"

namespace tvx {

// The code paths of TCipher_Rijndael, each giving the same bytes: table-driven AES with
// 4-bit-table GHASH; AES-NI with PCLMULQDQ; and for GCM, VAES with VPCLMULQDQ.
enum TAesPath : uint8_t { apPortable = 0, apAesNi = 1, apVaes = 2 };

// Block 16 bytes; keys of 16, 24 or 32 bytes (default 32); context 480 bytes: the encryption
// round keys (60 words) then the decryption round keys of the equivalent inverse cipher
// (60 words, in the order DecodeBlock uses them). Round-key words hold four state bytes in
// memory order. Where the CPU has AES-NI and PCLMULQDQ, whole blocks of every mode run on
// them with the same results.
class TCipher_Rijndael : public TSymmetricAlgorithm {
 public:
  TCipher_Rijndael();
  ~TCipher_Rijndael() override;

  TVX_CIPHER_CLASS_NAME(TCipher_Rijndael)
  static TCipherInfo StaticInfo();

  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;
  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void Clear() override;

  // GCM: H and its multiples (AuthSetup), the tag mask and AAD (AuthStart), cipher text
  // (AuthUpdate), the 64-bit lengths block (AuthFinish).
  void AuthSetup() override;
  void AuthStart() override;
  void AuthUpdate(const uint8_t* Data, size_t Count) override;
  void AuthFinish(uint64_t DataLength) override;

  // Count 0 or above 16 raises SInvalidIV in every mode. In cmGCM a 12-byte IV becomes
  // IV || 00000001 and any other length goes through GHASH: the pre-counter block J0.
  void SetIV(std::span<const uint8_t> AIV, size_t Offset, size_t Count) override;
  using TSymmetricAlgorithm::SetIV;

  int32_t GetRounds() const { return Rounds; }
  // The path is chosen once per process by CPU feature (the fastest the CPU has); tests and
  // benchmarks can name one per object. A path the CPU lacks runs as the best one below it.
  static bool HardwarePathAvailable();
  static bool PathAvailable(TAesPath Value);
  static TAesPath BestPath();
  void SetUseHardware(bool Value) { SetPath(Value ? BestPath() : apPortable); }
  void SetPath(TAesPath Value);
  TAesPath GetPath() const { return Path; }

 protected:
  size_t TransformBlocksFast(uint8_t* Data, size_t Count, bool Encrypting) override;

 private:
  // X := X * H in GF(2^128), X given as its big-endian halves.
  void GHashMultiply(uint64_t& Hi, uint64_t& Lo) const;
  void GHashBlock(const uint8_t* Data, size_t Count);
  uint32_t* EncKey() { return ContextWords(); }
  uint32_t* DecKey() { return ContextWords() + 60; }

  int32_t Rounds = 0;
  TAesPath Path = apPortable;
  uint64_t GHashHi = 0, GHashLo = 0;  // the GHASH accumulator
  uint64_t HHi = 0, HLo = 0;          // the hash subkey H
  uint64_t HTableHi[16] = {}, HTableLo[16] = {};
  RijndaelGCM::THPowers HPowers{};  // H^16 .. H for the hardware paths
};

}  // namespace tvx
