// RC4 as a stream cipher in 32-byte blocks. cmECB is the plain RC4 stream; cmCBC chains the
// blocks around the key stream. The authenticated mode is refused.
#pragma once

#include <cstdint>
#include <span>

#include "core/QVSymmetricAlgorithm.h"
#include "core/Rtl.h"

namespace tvx {

class TCipher_RC4 : public TSymmetricAlgorithm {
 public:
  TCipher_RC4();
  ~TCipher_RC4() override;

  TVX_CIPHER_CLASS_NAME(TCipher_RC4)
  // Block 32, key 40..2048 bits in steps of 8, context 512 bytes (the permutation, then the
  // permutation as the key schedule left it).
  static TCipherInfo StaticInfo();

  // Count bytes (32 when Count is 0) XORed with the continuing key stream.
  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override;
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override;
  // Chain := IV, and the key stream restarts at its beginning.
  void ResetChain() override;
  void Clear() override;
  // 1: SetIV with Count 0 does nothing.
  size_t OutputBlockSize() const override { return 1; }

  // RC4 has no authenticator: cmGCM raises SGCMCannotBeUsed (at SetMode on a keyed object,
  // at key setup in cmGCM, and before any data are touched).
  void AuthSetup() override;
  void AuthStart() override;

 private:
  uint8_t I = 0;
  uint8_t J = 0;
  uint8_t SavedI = 0;
  uint8_t SavedJ = 0;
};

}  // namespace tvx
