// The compression interface of the transport and its zlib placeholder, which refuses every
// operation: no peer of this library negotiates compression.
#pragma once

#include <cstdint>
#include <span>

#include "core/QVCryptoTransformIntf.h"

namespace tvx {

class IZqCompression {
 public:
  virtual ~IZqCompression() = default;
  virtual TBytes Compress(std::span<const uint8_t> Data, int32_t Offset, int32_t Count) = 0;
  virtual TBytes Decompress(std::span<const uint8_t> Data, int32_t Offset, int32_t Count) = 0;
};

// Both operations raise NotSupportedException "Operation is not implemented".
class TZqZCompression final : public IZqCompression {
 public:
  TBytes Compress(std::span<const uint8_t> Data, int32_t Offset, int32_t Count) override;
  TBytes Decompress(std::span<const uint8_t> Data, int32_t Offset, int32_t Count) override;
};

}  // namespace tvx
