// Pointer arithmetic and byte helpers.
#include "core/QVFunctionsMem.h"

#include "core/CLRClassesMemory.h"

namespace tvx {

int32_t PtrCompare(const void* P1, const void* P2) {
  // The addresses are compared as integers because the relational operators give no specified
  // order for pointers into unrelated objects.
  auto a = reinterpret_cast<uintptr_t>(P1);
  auto b = reinterpret_cast<uintptr_t>(P2);
  return a > b ? 1 : (a < b ? -1 : 0);
}

int32_t PtrCompareAt(const void* P1, int64_t Offset1, const void* P2, int64_t Offset2) {
  return PtrCompare(PtrOffset(P1, Offset1), PtrOffset(P2, Offset2));
}

int MemCompare(const void* A, const void* B, size_t Count) {
  auto* a = static_cast<const uint8_t*>(A);
  auto* b = static_cast<const uint8_t*>(B);
  // Bytes compare as unsigned, so 0x80 ranks above 0x7F. A Count of 0 gives 0 without reading
  // either pointer.
  for (size_t i = 0; i < Count; ++i)
    if (a[i] != b[i]) return int(a[i]) - int(b[i]);
  return 0;
}

int64_t ReadInt64BE(std::span<const uint8_t> Data, int32_t Offset) {
  // Must precede the loop, since indexing a span checks nothing by itself.
  CheckByteRange(Offset, 8, Data.size());
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | Data[size_t(Offset) + size_t(i)];
  return int64_t(v);
}

}  // namespace tvx
