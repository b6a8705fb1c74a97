// Pointer arithmetic and byte helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvx {

// P advanced by Offset bytes (no check).
inline void* PtrOffset(void* P, int64_t Offset) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(P) + uintptr_t(Offset));
}
inline const void* PtrOffset(const void* P, int64_t Offset) {
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(P) + uintptr_t(Offset));
}
// P1 - P2 in bytes.
inline int64_t PtrSubtract(const void* P1, const void* P2) {
  return int64_t(reinterpret_cast<uintptr_t>(P1) - reinterpret_cast<uintptr_t>(P2));
}
// 1, -1 or 0 comparing the addresses as unsigned numbers.
int32_t PtrCompare(const void* P1, const void* P2);
// The same for P1 + Offset1 and P2 + Offset2.
int32_t PtrCompareAt(const void* P1, int64_t Offset1, const void* P2, int64_t Offset2);
// V with its four bytes in reverse order.
inline uint32_t ReverseBytes32(uint32_t V) { return __builtin_bswap32(V); }

// 0 when the Count bytes are equal, else the difference of the first differing pair.
int MemCompare(const void* A, const void* B, size_t Count);
// The 8 bytes at Data[Offset], most significant first; raises EArgumentOutOfRangeException
// past the end.
int64_t ReadInt64BE(std::span<const uint8_t> Data, int32_t Offset);

}  // namespace tvx
