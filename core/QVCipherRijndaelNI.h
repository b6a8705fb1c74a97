// AES-NI and PCLMULQDQ kernels of TCipher_Rijndael (private to the cipher's sources).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx::RijndaelNI {

// True when the CPU has AES-NI, PCLMULQDQ and SSSE3.
bool Available();

// Round keys as the portable schedule stores them (16 bytes per round, memory order).
void EncryptBlocks(const uint32_t* EncKey, int Rounds, uint8_t* Data, size_t Blocks);
void DecryptBlocks(const uint32_t* DecKey, int Rounds, uint8_t* Data, size_t Blocks);
void EncryptCBC(const uint32_t* EncKey, int Rounds, uint8_t* Chain, uint8_t* Data, size_t Blocks);
void DecryptCBC(const uint32_t* DecKey, int Rounds, uint8_t* Chain, uint8_t* Data, size_t Blocks);
// Counter mode over Counter (16 bytes, advanced in place). Inc32: GCM (increment the last
// four bytes before each block); otherwise CTR (bytes 1..15 big-endian, after each block).
void CounterXor(const uint32_t* EncKey, int Rounds, uint8_t* Counter, bool Inc32, uint8_t* Data,
                size_t Blocks);

}  // namespace tvx::RijndaelNI
