// SHA-256 compression on the SHA extensions (private to the digest sources).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx::HashSHANI {

// True when the CPU has the SHA extensions and SSE4.1.
bool Available();
// Compresses Blocks 64-byte blocks into the eight state words A..H.
void Sha256Compress(uint32_t* State, const uint8_t* Data, size_t Blocks);

}  // namespace tvx::HashSHANI
