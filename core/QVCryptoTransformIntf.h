// The two interfaces of the crypto classes: digests (IHashTransform) and ciphers
// (ICryptoTransform). An object is shared by std::shared_ptr to the interface or held
// directly by its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvx {

using TBytes = std::vector<uint8_t>;

// {2FA7F01B-FBAF-4357-A302-596DA966CD45}
class IHashTransform {
 public:
  virtual ~IHashTransform() = default;
  virtual TBytes ComputeHash(std::span<const uint8_t> Data) = 0;
  virtual TBytes ComputeHashRange(std::span<const uint8_t> Data, size_t Offset, size_t Count) = 0;
  virtual int32_t GetHashSize() const = 0;
};

// {AE5FFE08-1D09-4452-91C8-122B05513FEB}
// The direction (encrypt or decrypt) is the one chosen by the object's last CreateEncryptor or
// CreateDecryptor call; TransformFinalBlock is the same as TransformBlock (nothing is reset).
class ICryptoTransform {
 public:
  virtual ~ICryptoTransform() = default;
  // Transforms Data[Offset .. Offset+Count) in place.
  virtual void TransformBlock(std::span<uint8_t> Data, size_t Offset, size_t Count) = 0;
  // Transforms Input[InputOffset .. +InputCount) into Output at OutputOffset; returns InputCount.
  virtual size_t TransformBlockWithOutput(std::span<const uint8_t> Input, size_t InputOffset,
                                          size_t InputCount, std::span<uint8_t> Output,
                                          size_t OutputOffset) = 0;
  virtual void TransformFinalBlock(std::span<uint8_t> Data, size_t Offset, size_t Count) = 0;
  virtual void SetIV(std::span<const uint8_t> IV, size_t Offset, size_t Count) = 0;
  virtual size_t OutputBlockSize() const = 0;
};

}  // namespace tvx
