// The base of every message digest (THashAlgorithm) with its streaming protocol, and the byte
// routines that the digests, ciphers and random generator share.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "core/QVCryptoTransformIntf.h"
#include "core/Rtl.h"

namespace tvx {

// ---- Byte routines ----

inline uint32_t RotateLeft32(uint32_t Value, int32_t Shift) {
  return std::rotl(Value, static_cast<int>(static_cast<uint32_t>(Shift) & 31u));
}
// The low four bits of Value in reverse order (0 to 15).
uint32_t ReverseNibbleBits(uint32_t Value);
inline uint32_t ByteSwap32(uint32_t Value) { return __builtin_bswap32(Value); }
inline uint64_t ByteSwap64(uint64_t Value) { return __builtin_bswap64(Value); }
// Dest[i] := ByteSwap(Source[i]) for Count words; Source and Dest may be the same buffer.
void ByteSwap32Buffer(const void* Source, void* Dest, size_t Count);
void ByteSwap64Buffer(const void* Source, void* Dest, size_t Count);
// XORs Count bytes of Source into Data from byte WordIndex*4. A null Data does nothing.
void XorBlock(void* Data, size_t WordIndex, const void* Source, size_t Count);
// State := (State xor b) * 1664525 + 1 for each byte b, which becomes the top byte of State.
// Returns the final State; a null Buffer returns State unchanged.
uint32_t MixBytes(uint32_t State, void* Buffer, size_t Count);
// 0 when equal; otherwise B[i] - A[i] at the first differing byte. Not constant-time.
int32_t CompareBuffers(const void* A, const void* B, size_t Count);
// True when the Count bytes are equal; the time taken depends on Count only (tag checks).
bool ConstantTimeEqual(const void* A, const void* B, size_t Count);
// Zero-fills memory in a way the compiler does not remove (secrets).
void WipeMemory(void* Data, size_t Count);
// Raises EArgumentOutOfRangeException SInvalidInputArgs unless [Offset, Offset+Count) lies
// inside a buffer of Size bytes.
void CheckCryptoRange(size_t Size, size_t Offset, size_t Count);
// Reverses Buffer[Offset .. Offset+Count) in place.
void ReverseBytes(void* Buffer, size_t Offset, size_t Count);

inline uint32_t ReadUInt32(const void* Buffer, size_t Offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(Buffer) + Offset, 4);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap32(v);
  return v;
}
inline void WriteUInt32(void* Buffer, size_t Offset, uint32_t Value) {
  if constexpr (std::endian::native == std::endian::big) Value = ByteSwap32(Value);
  std::memcpy(static_cast<uint8_t*>(Buffer) + Offset, &Value, 4);
}
inline uint64_t ReadUInt64(const void* Buffer, size_t Offset) {
  uint64_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(Buffer) + Offset, 8);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap64(v);
  return v;
}
inline void WriteUInt64(void* Buffer, size_t Offset, uint64_t Value) {
  if constexpr (std::endian::native == std::endian::big) Value = ByteSwap64(Value);
  std::memcpy(static_cast<uint8_t*>(Buffer) + Offset, &Value, 8);
}
inline uint32_t ReadUInt32BE(const void* Buffer, size_t Offset) {
  return ByteSwap32(ReadUInt32(Buffer, Offset));
}
inline void WriteUInt32BE(void* Buffer, size_t Offset, uint32_t Value) {
  WriteUInt32(Buffer, Offset, ByteSwap32(Value));
}
inline uint64_t ReadUInt64BE(const void* Buffer, size_t Offset) {
  return ByteSwap64(ReadUInt64(Buffer, Offset));
}
inline void WriteUInt64BE(void* Buffer, size_t Offset, uint64_t Value) {
  WriteUInt64(Buffer, Offset, ByteSwap64(Value));
}

// ---- Digests ----

class THashAlgorithm;

// Class reference of a digest: creates one through its constructor without arguments.
struct THashAlgorithmClass {
  virtual ~THashAlgorithmClass() = default;
  virtual std::unique_ptr<THashAlgorithm> Create() const = 0;
  virtual int32_t HashSize() const = 0;
  virtual const char* ClassName() const = 0;
};

template <class T>
struct THashAlgorithmClassOf final : THashAlgorithmClass {
  std::unique_ptr<THashAlgorithm> Create() const override { return std::make_unique<T>(); }
  int32_t HashSize() const override { return T::HashSize(); }
  const char* ClassName() const override { return T::StaticClassName(); }
};

// The class reference of digest T (one instance per class).
template <class T>
const THashAlgorithmClass& HashClass() {
  static const THashAlgorithmClassOf<T> Instance;
  return Instance;
}

// Streaming protocol: Initialize (or a fresh object), any number of TransformBlock calls, one
// TransformFinalBlock, then read HashValue; Initialize again before the next message.
// ComputeHash finishes whatever was fed before it and leaves the object initialised.
// A range outside its buffer raises EArgumentOutOfRangeException.
class THashAlgorithm : public IHashTransform {
 public:
  ~THashAlgorithm() override;

  static const char* StaticClassName() { return "THashAlgorithm"; }
  virtual const char* ClassName() const noexcept { return StaticClassName(); }

  // Feeds bytes into the running state.
  virtual void HashCore(std::span<const uint8_t> Data) = 0;
  // Pads and finishes the running state; does not reset it.
  virtual TBytes HashFinal() = 0;
  // The same into Out (the first GetHashSize() bytes; a shorter Out raises
  // EArgumentOutOfRangeException); the digests of this library write it without allocating.
  virtual void HashFinalTo(std::span<uint8_t> Out);
  // Resets the state for a new message.
  virtual void Initialize() = 0;
  int32_t GetHashSize() const override { return HashSize(); }
  static int32_t HashSize() { return 0; }

  void TransformBlock(std::span<const uint8_t> Data, size_t Offset, size_t Count);
  void TransformBlock(std::span<const uint8_t> Data) { TransformBlock(Data, 0, Data.size()); }
  // Hashes the input range and copies it to Output at OutputOffset (unless it is the same
  // place); returns InputCount.
  size_t TransformBlockWithOutput(std::span<const uint8_t> Input, size_t InputOffset,
                                  size_t InputCount, std::span<uint8_t> Output,
                                  size_t OutputOffset);
  void TransformFinalBlock(std::span<const uint8_t> Data, size_t Offset, size_t Count);
  void TransformFinalBlock(std::span<const uint8_t> Data, size_t Count) {
    TransformFinalBlock(Data, 0, Count);
  }
  void TransformFinalBlock(std::span<const uint8_t> Data) {
    TransformFinalBlock(Data, 0, Data.size());
  }
  TBytes ComputeHash(std::span<const uint8_t> Data) override;
  TBytes ComputeHashRange(std::span<const uint8_t> Data, size_t Offset, size_t Count) override;

  // The digest of the last finished message.
  TBytes HashValue;
  // 1 while a message is being fed through TransformBlock; 0 otherwise.
  int32_t State = 0;

 protected:
  THashAlgorithm() = default;
  THashAlgorithm(const THashAlgorithm&) = default;
  THashAlgorithm& operator=(const THashAlgorithm&) = default;

 private:
  // HashValue := HashFinal, wiping the previous value.
  void FinishHashValue();
};

}  // namespace tvx
