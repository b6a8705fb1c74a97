// Stub until the hardware kernels are in.
#include "QVCipherRijndaelNI.h"

namespace tvx::RijndaelNI {
bool Available() { return false; }
void EncryptBlocks(const uint32_t*, int, uint8_t*, size_t) {}
void DecryptBlocks(const uint32_t*, int, uint8_t*, size_t) {}
void EncryptCBC(const uint32_t*, int, uint8_t*, uint8_t*, size_t) {}
void DecryptCBC(const uint32_t*, int, uint8_t*, uint8_t*, size_t) {}
void CounterXor(const uint32_t*, int, uint8_t*, bool, uint8_t*, size_t) {}
void GHash(uint64_t, uint64_t, uint64_t&, uint64_t&, const uint8_t*, size_t) {}
}  // namespace tvx::RijndaelNI
