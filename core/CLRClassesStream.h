// MemoryStream: a minimal growable byte stream over a byte array.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

using TBytes = std::vector<uint8_t>;

namespace StreamConsts {
inline constexpr TResString SStreamReadPastEnd{"clrclasses.sstreamreadpastend",
                                               "Read past the end of the stream (position %d)"};
inline constexpr TResString SStreamTooLarge{"clrclasses.sstreamtoolarge",
                                            "Stream size out of range (%d)"};
}  // namespace StreamConsts

class MemoryStream {
 public:
  // A buffer of Capacity zero bytes; position and size 0.
  explicit MemoryStream(int32_t Capacity = 0);

  // Empties the buffer and resets position and size.
  void Clear();
  // Ensures a capacity of at least Value (growing by half), then size := Value.
  void Grow(int32_t Value);
  // Grow(Value) when Value exceeds the size; then position := Value.
  void SetLength(int32_t Value);
  // Up to Count bytes from the position into Buffer + Offset; returns the bytes read.
  int32_t Read(void* Buffer, int32_t Offset, int32_t Count);
  // The same into a byte array; raises EArgumentOutOfRangeException past its end.
  int32_t Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  // The byte at the position; raises EArgumentOutOfRangeException past the end.
  uint8_t ReadByte();
  void Write(const void* Buffer, int32_t Offset, int32_t Count);
  // Raises EArgumentOutOfRangeException for a range outside Buffer.
  void Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count);
  void WriteByte(uint8_t B);
  // Origin 0: from the start; 1: from the position; 2: Offset before the end of the buffer.
  // The position is clamped to the buffer; returns it.
  int32_t Seek(int32_t Offset, int32_t Origin);
  // The buffer itself (its length is the capacity).
  TBytes& GetBuffer() { return FData; }
  // A copy of the first Position bytes.
  TBytes ToArray() const;

  int32_t Position() const { return FPosition; }
  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return int32_t(FData.size()); }

 private:
  // Makes room for Count bytes at the position.
  void Reserve(int64_t End);

  TBytes FData;
  int32_t FPosition = 0;
  int32_t FSize = 0;
};

}  // namespace tvx
