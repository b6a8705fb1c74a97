// The byte routines and the streaming protocol of THashAlgorithm.
#include "core/QVHashAlgorithm.h"

#include <string.h>

#include <utility>

#include "core/QVCryptoConsts.h"

namespace tvx {

// Each mask picks one of the four low bits and the shift moves it to its mirrored place; higher
// bits are dropped. 13 (1101) gives 8 + 0 + 2 + 1 = 11 (1011).
uint32_t ReverseNibbleBits(uint32_t Value) {
  return ((Value & 1u) << 3) | ((Value & 2u) << 1) | ((Value & 4u) >> 1) | ((Value & 8u) >> 3);
}

// Count is in 32-bit words, not bytes. Each word is read in full before it is written back, which
// is what lets Source and Dest be the same buffer.
void ByteSwap32Buffer(const void* Source, void* Dest, size_t Count) {
  const auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  for (size_t i = 0; i < Count; ++i) WriteUInt32(d, i * 4, ByteSwap32(ReadUInt32(s, i * 4)));
}

void ByteSwap64Buffer(const void* Source, void* Dest, size_t Count) {
  const auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  for (size_t i = 0; i < Count; ++i) WriteUInt64(d, i * 8, ByteSwap64(ReadUInt64(s, i * 8)));
}

void XorBlock(void* Data, size_t WordIndex, const void* Source, size_t Count) {
  if (Data == nullptr) return;
  auto* d = static_cast<uint8_t*>(Data) + WordIndex * 4;
  const auto* s = static_cast<const uint8_t*>(Source);
  size_t i = 0;
  // Whole 8-byte groups go first, through memcpy so that neither pointer needs alignment, and the
  // byte loop takes the rest: a Count of 20 makes two groups and four single bytes.
  for (; i + 8 <= Count; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, d + i, 8);
    std::memcpy(&b, s + i, 8);
    a ^= b;
    std::memcpy(d + i, &a, 8);
  }
  for (; i < Count; ++i) d[i] ^= s[i];
}

uint32_t MixBytes(uint32_t State, void* Buffer, size_t Count) {
  if (Buffer == nullptr) return State;
  auto* p = static_cast<uint8_t*>(Buffer);
  for (size_t i = 0; i < Count; ++i) {
    // The source byte enters State before its slot is overwritten, so every output byte depends on
    // all bytes before it. From State 0, a byte of 255 makes State 424453876 and the stored byte
    // 25. Passing the returned State to another call continues the same chain.
    State = (State ^ p[i]) * 1664525u + 1u;
    p[i] = static_cast<uint8_t>(State >> 24);
  }
  return State;
}

int32_t CompareBuffers(const void* A, const void* B, size_t Count) {
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  for (size_t i = 0; i < Count; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(b[i]) - static_cast<int32_t>(a[i]);
  return 0;
}

bool ConstantTimeEqual(const void* A, const void* B, size_t Count) {
  const volatile auto* a = static_cast<const volatile uint8_t*>(A);
  const volatile auto* b = static_cast<const volatile uint8_t*>(B);
  uint32_t diff = 0;
  // Differences are gathered with OR instead of returning at the first one, and the volatile reads
  // keep the compiler from cutting the loop short. A Count of 0 compares as equal.
  for (size_t i = 0; i < Count; ++i) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
  return diff == 0;
}

void WipeMemory(void* Data, size_t Count) {
  if (Data != nullptr && Count > 0) explicit_bzero(Data, Count);
}

void ReverseBytes(void* Buffer, size_t Offset, size_t Count) {
  // With a Count of 0, hi would start before lo, so short ranges leave here. An odd Count keeps
  // its middle byte.
  if (Buffer == nullptr || Count < 2) return;
  auto* lo = static_cast<uint8_t*>(Buffer) + Offset;
  auto* hi = lo + Count - 1;
  while (lo < hi) {
    uint8_t t = *lo;
    *lo++ = *hi;
    *hi-- = t;
  }
}

// ---- THashAlgorithm ----

// A digest may be key material (a hashed password): the old value is wiped before it is
// replaced or freed.
THashAlgorithm::~THashAlgorithm() { WipeMemory(HashValue.data(), HashValue.size()); }

// Fallback for digests without their own override, such as THash_Blake2b. It copies as many bytes
// as HashFinal returns, which for BLAKE2b is DigestLength and not GetHashSize. HashValue and State
// stay as they were.
void THashAlgorithm::HashFinalTo(std::span<uint8_t> Out) {
  TBytes value = HashFinal();
  CheckCryptoRange(Out.size(), 0, value.size());
  std::memcpy(Out.data(), value.data(), value.size());
  WipeMemory(value.data(), value.size());
}

void THashAlgorithm::FinishHashValue() {
  TBytes value = HashFinal();
  WipeMemory(HashValue.data(), HashValue.size());
  HashValue = std::move(value);
}

void CheckCryptoRange(size_t Size, size_t Offset, size_t Count) {
  // Subtracting after the first test avoids Offset + Count, which could wrap around. For Size 10
  // and Offset 4, a Count of 6 passes and 7 raises; Offset 10 with Count 0 is still valid.
  if (Offset > Size || Count > Size - Offset)
    throw EArgumentOutOfRangeException(QVCryptoConsts::SInvalidInputArgs);
}

void THashAlgorithm::TransformBlock(std::span<const uint8_t> Data, size_t Offset, size_t Count) {
  CheckCryptoRange(Data.size(), Offset, Count);
  State = 1;
  HashCore(Data.subspan(Offset, Count));
}

size_t THashAlgorithm::TransformBlockWithOutput(std::span<const uint8_t> Input, size_t InputOffset,
                                                size_t InputCount, std::span<uint8_t> Output,
                                                size_t OutputOffset) {
  CheckCryptoRange(Input.size(), InputOffset, InputCount);
  State = 1;
  // Hashing must come before the copy: Output may overlap Input, and the copy could overwrite
  // bytes not yet hashed. The overlap is also why memmove is used below.
  HashCore(Input.subspan(InputOffset, InputCount));
  const uint8_t* src = Input.data() + InputOffset;
  const bool samePlace = OutputOffset <= Output.size() && src == Output.data() + OutputOffset;
  if (InputCount > 0 && !samePlace) {
    CheckCryptoRange(Output.size(), OutputOffset, InputCount);
    std::memmove(Output.data() + OutputOffset, src, InputCount);
  }
  return InputCount;
}

void THashAlgorithm::TransformFinalBlock(std::span<const uint8_t> Data, size_t Offset,
                                         size_t Count) {
  CheckCryptoRange(Data.size(), Offset, Count);
  HashCore(Data.subspan(Offset, Count));
  FinishHashValue();
  State = 0;
}

TBytes THashAlgorithm::ComputeHash(std::span<const uint8_t> Data) {
  return ComputeHashRange(Data, 0, Data.size());
}

TBytes THashAlgorithm::ComputeHashRange(std::span<const uint8_t> Data, size_t Offset,
                                        size_t Count) {
  CheckCryptoRange(Data.size(), Offset, Count);
  HashCore(Data.subspan(Offset, Count));
  FinishHashValue();
  State = 0;
  // Initialize must follow FinishHashValue, since it clears the state that HashFinal reads.
  // TransformFinalBlock leaves this step to the caller.
  Initialize();
  return HashValue;
}

}  // namespace tvx
