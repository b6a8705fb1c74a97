// One-pass AES-GCM kernels of TCipher_Rijndael (private to the cipher's sources): counter
// mode and GHASH in the same loop over the caller's buffer, on AES-NI with PCLMULQDQ (8
// blocks per step) or VAES with VPCLMULQDQ (16 blocks per step, two per instruction).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx::RijndaelGCM {

// The powers of the hash subkey for one key, highest first: Pow[i] = H^(16 - i) in the
// register form of the GHASH kernels, Kar[i] its Karatsuba half (low ^ high in each half).
struct THPowers {
  alignas(32) uint8_t Pow[16][16];
  alignas(32) uint8_t Kar[16][16];
};

// True when the CPU has VAES, VPCLMULQDQ and AVX2 besides AES-NI.
bool VaesAvailable();

// P := the powers of H (big-endian halves, as TCipher_Rijndael keeps it).
void ComputePowers(uint64_t HHi, uint64_t HLo, THPowers& P);

// X := GHASH of Blocks whole blocks from X (big-endian halves).
void GHash(const THPowers& P, uint64_t& XHi, uint64_t& XLo, const uint8_t* Data, size_t Blocks);

// GCM over Blocks whole blocks in place: before each block the last four bytes of Counter
// (big-endian) are incremented modulo 2^32 and its encryption is XORed into the block; the
// cipher text goes into X. Counter is left as after the last block.
void EncryptNI(const uint32_t* EncKey, int Rounds, const THPowers& P, uint8_t* Counter,
               uint64_t& XHi, uint64_t& XLo, uint8_t* Data, size_t Blocks);
void DecryptNI(const uint32_t* EncKey, int Rounds, const THPowers& P, uint8_t* Counter,
               uint64_t& XHi, uint64_t& XLo, uint8_t* Data, size_t Blocks);
void EncryptVAES(const uint32_t* EncKey, int Rounds, const THPowers& P, uint8_t* Counter,
                 uint64_t& XHi, uint64_t& XLo, uint8_t* Data, size_t Blocks);
void DecryptVAES(const uint32_t* EncKey, int Rounds, const THPowers& P, uint8_t* Counter,
                 uint64_t& XHi, uint64_t& XLo, uint8_t* Data, size_t Blocks);

}  // namespace tvx::RijndaelGCM
