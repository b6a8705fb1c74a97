// Poly1305 (RFC 8439) in radix 2^64 with 128-bit products: the authenticator of
// TCipher_Chacha20Poly1305 on its fast paths (private to the cipher's sources).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx {

struct TPoly1305 {
  uint64_t H[3] = {};  // accumulator: H[0] + H[1] 2^64 + H[2] 2^128, partly reduced
  uint64_t R[2] = {};  // clamped r
  uint64_t S[2] = {};  // s
  bool Wide = false;   // runs long runs of blocks 4-way on AVX2 (the CPU has it)

  // r and s from the 32-byte one-time key; the accumulator cleared.
  void Start(const uint8_t* Key);
  // Whole 16-byte blocks, each with 2^128 added.
  void Blocks(const uint8_t* Data, size_t Count);
  // Count bytes: whole blocks, then a last shorter one zero-padded to 16 (and still with 2^128).
  void Update(const uint8_t* Data, size_t Count);
  // Full reduction modulo 2^130 - 5 without a branch on the value, plus s, into Tag.
  void Finish(uint8_t* Tag);
  void Wipe();
};

// The 4-way AVX2 form over whole 64-byte groups of Data (at least two); answers the bytes
// done (0 for fewer than 128).
size_t Poly1305BlocksAVX2(TPoly1305& P, const uint8_t* Data, size_t Count);

}  // namespace tvx
