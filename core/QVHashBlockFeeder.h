// The block buffering and end padding that the MD2, MD4, MD5, SHA-1 and SHA-2 digests share
// (private to the digest sources).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/QVHashAlgorithm.h"

namespace tvx {

// Gathers a message into whole blocks of BlockSize bytes and hands every run of them to
// Transform(const uint8_t* Blocks, size_t BlockCount) at once. Pad ends a Merkle-Damgard
// message: 0x80, zeros, and the length in bits in the block's last LengthSize bytes (8 or 16),
// in the digest's byte order. The buffer is wiped when the feeder goes.
template <size_t BlockSize, size_t LengthSize = 8>
class TBlockFeeder {
  static_assert(LengthSize == 8 || LengthSize == 16);

 public:
  TBlockFeeder() = default;
  TBlockFeeder(const TBlockFeeder&) = delete;
  TBlockFeeder& operator=(const TBlockFeeder&) = delete;
  ~TBlockFeeder() { WipeMemory(FBuffer, sizeof(FBuffer)); }

  void Reset() noexcept {
    FCount = 0;
    std::memset(FBuffer, 0, sizeof(FBuffer));
  }
  // Bytes fed so far.
  uint64_t Count() const noexcept { return FCount; }
  // Sets the byte count as if Count bytes had been fed (the buffer keeps what it holds); lets a
  // test reach the length field of a message of several GiB.
  void SetCount(uint64_t Count) noexcept { FCount = Count; }
  // Bytes waiting in the buffer for their block to fill.
  size_t Used() const noexcept { return static_cast<size_t>(FCount % BlockSize); }

  template <typename TTransform>
  void Feed(std::span<const uint8_t> Data, TTransform&& Transform) {
    const uint8_t* p = Data.data();
    size_t n = Data.size();
    if (p == nullptr || n == 0) return;
    size_t used = Used();
    FCount += n;
    if (used > 0) {
      const size_t k = std::min(BlockSize - used, n);
      std::memcpy(FBuffer + used, p, k);
      used += k;
      p += k;
      n -= k;
      if (used < BlockSize) return;
      Transform(FBuffer, size_t{1});
    }
    if (const size_t blocks = n / BlockSize; blocks > 0) {
      Transform(p, blocks);
      p += blocks * BlockSize;
      n -= blocks * BlockSize;
    }
    if (n > 0) std::memcpy(FBuffer, p, n);
  }

  template <bool BigEndianLength, typename TTransform>
  void Pad(TTransform&& Transform) {
    size_t used = Used();
    FBuffer[used++] = 0x80;
    if (used > BlockSize - LengthSize) {
      std::memset(FBuffer + used, 0, BlockSize - used);
      Transform(FBuffer, size_t{1});
      used = 0;
    }
    std::memset(FBuffer + used, 0, BlockSize - used);
    const uint64_t bits = FCount << 3;
    if constexpr (BigEndianLength) {
      WriteUInt64BE(FBuffer, BlockSize - 8, bits);
      if constexpr (LengthSize == 16) WriteUInt64BE(FBuffer, BlockSize - 16, FCount >> 61);
    } else {
      WriteUInt64(FBuffer, BlockSize - 8, bits);
      if constexpr (LengthSize == 16) WriteUInt64(FBuffer, BlockSize - 16, FCount >> 61);
    }
    Transform(FBuffer, size_t{1});
  }

 private:
  uint64_t FCount = 0;
  uint8_t FBuffer[BlockSize] = {};
};

}  // namespace tvx
