// ChaCha20 (RFC 8439) in 64-byte blocks with the Poly1305 authenticator: cmCTR is the ChaCha20
// stream from the current counter, cmGCM the AEAD_CHACHA20_POLY1305 construction. The other
// modes are no standard construction and are refused.
#pragma once

#include <cstdint>
#include <span>

#include "core/QVCipherPoly1305.h"
#include "core/QVSymmetricAlgorithm.h"
#include "core/Rtl.h"

namespace tvx {

// The code paths of ChaCha20 in TCipher_Chacha20Poly1305, each giving the same bytes: one
// block at a time; 4 blocks per SSSE3 step; 8 blocks per AVX2 step.
enum TChaChaPath : uint8_t { ccPortable = 0, ccSSSE3 = 1, ccAVX2 = 2 };

class TCipher_Chacha20Poly1305 : public TSymmetricAlgorithm {
 public:
  TCipher_Chacha20Poly1305();
  ~TCipher_Chacha20Poly1305() override;

  TVX_CIPHER_CLASS_NAME(TCipher_Chacha20Poly1305)
  // Block 64, key 256 bits only, context 64 bytes. The IV array is the ChaCha20 state:
  // constants, key, block counter (word 12), nonce (words 13 to 15).
  static TCipherInfo StaticInfo();

  // The 20 rounds over the 64 bytes at Data, plus the state words.
  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;
  // The first 12 of at least 12 bytes become the nonce (fewer raise SInvalidIV); the counter
  // stays.
  void SetIV(std::span<const uint8_t> AIV, size_t Offset, size_t Count) override;
  using TSymmetricAlgorithm::SetIV;
  // Word 12 + 1 modulo 2^32.
  void IncrementCounter() override;
  void Clear() override;

  void AuthStart() override;
  void AuthUpdate(const uint8_t* Data, size_t Count) override;
  void AuthFinish(uint64_t DataLength) override;

  // The path is chosen once per process by CPU feature; tests and benchmarks can name one
  // per object. A path the CPU lacks runs as the best one below it. Poly1305 runs in 64-bit
  // limbs on every path but the portable one, which keeps its 26-bit limbs as the reference.
  static bool PathAvailable(TChaChaPath Value);
  static TChaChaPath BestPath();
  void SetUseHardware(bool Value) { SetPath(Value ? BestPath() : ccPortable); }
  void SetPath(TChaChaPath Value);
  TChaChaPath GetPath() const { return Path; }

 protected:
  // Refuses cmECB and cmCBC before any data are touched; on the SIMD paths runs the whole
  // blocks of cmCTR and cmGCM (MACing each piece right after it is encrypted).
  size_t TransformBlocksFast(uint8_t* Data, size_t Count, bool Encrypting) override;

 private:
  void PolyBlock(const uint8_t* Block, uint32_t HighBit);

  uint32_t PolyH[5] = {};  // accumulator, 26-bit limbs
  uint32_t PolyR[5] = {};  // clamped r, 26-bit limbs
  uint32_t PolyS[4] = {};
  TChaChaPath Path = ccPortable;
  TPoly1305 Poly64;  // the authenticator of the SIMD paths
};

}  // namespace tvx
