// ChaCha20 key-stream kernels of TCipher_Chacha20Poly1305 (private to the cipher's sources):
// 4 blocks per SSSE3 step, 8 per AVX2 step, the state words spread across the lanes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx::ChaChaSIMD {

bool Ssse3Available();
bool Avx2Available();

// Data[0 .. 64 Blocks) xor= the ChaCha20 blocks of State (the 16 little-endian words of
// RFC 8439) with the block counter Counter, Counter + 1, ... (modulo 2^32) in word 12.
void XorSSSE3(const uint8_t* State, uint32_t Counter, uint8_t* Data, size_t Blocks);
void XorAVX2(const uint8_t* State, uint32_t Counter, uint8_t* Data, size_t Blocks);

}  // namespace tvx::ChaChaSIMD
