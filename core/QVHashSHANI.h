// SHA-256 compression on the SHA extensions (private to the digest sources).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx::HashSHANI {

// The SHA-256 round constants (FIPS 180-4), 16-byte aligned for the kernel's loads.
extern const uint32_t cSha256[64];

// True when the CPU has the SHA extensions and SSE4.1.
bool Available();
// Compresses Blocks 64-byte blocks into the eight state words A..H.
void Sha256Compress(uint32_t* State, const uint8_t* Data, size_t Blocks);

}  // namespace tvx::HashSHANI
