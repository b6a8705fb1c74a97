// Poly1305 in radix 2^64: with r1 a multiple of 4, r1 * 2^128 = (r1 / 4) * 2^130 is
// congruent to 5 (r1 / 4), so a block costs five 64 x 64 products and one carry pass.
#include "core/QVCipherPoly1305.h"

#include <cstring>

#include "core/QVHashAlgorithm.h"

namespace tvx {

namespace {

using u128 = unsigned __int128;

inline uint64_t Le64(const uint8_t* P) {
  uint64_t v;
  std::memcpy(&v, P, 8);
  return v;  // the build targets little-endian x86-64
}

}  // namespace

void TPoly1305::Start(const uint8_t* Key) {
  // Clamping clears the top four bits of each 32-bit part, which leaves headroom in the 128-bit
  // sums, and the low two bits of R[1], which makes r1 >> 2 exact in Blocks.
  R[0] = Le64(Key) & 0x0FFFFFFC0FFFFFFFull;
  R[1] = Le64(Key + 8) & 0x0FFFFFFC0FFFFFFCull;
  S[0] = Le64(Key + 16);
  S[1] = Le64(Key + 24);
  H[0] = H[1] = H[2] = 0;
}

void TPoly1305::Blocks(const uint8_t* Data, size_t Count) {
  // The wide form takes whole 64-byte groups and leaves its result in H, so the loop below carries
  // on from there: of 208 bytes it does 192 and leaves one block.
  if (Wide && Count >= 128) {
    const size_t done = Poly1305BlocksAVX2(*this, Data, Count);
    Data += done;
    Count -= done;
  }
  const uint64_t r0 = R[0], r1 = R[1], s1 = r1 + (r1 >> 2);
  uint64_t h0 = H[0], h1 = H[1], h2 = H[2];
  for (; Count >= 16; Data += 16, Count -= 16) {
    u128 t = u128(h0) + Le64(Data);
    h0 = static_cast<uint64_t>(t);
    t = u128(h1) + Le64(Data + 8) + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    // The 1 is the 2^128 added to each block.
    h2 += static_cast<uint64_t>(t >> 64) + 1;
    const u128 d0 = u128(h0) * r0 + u128(h1) * s1;
    u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s1;
    // h2 is only a few bits and r0 is below 2^60, so 64 bits are enough.
    uint64_t d2 = h2 * r0;
    h0 = static_cast<uint64_t>(d0);
    d1 += static_cast<uint64_t>(d0 >> 64);
    h1 = static_cast<uint64_t>(d1);
    d2 += static_cast<uint64_t>(d1 >> 64);
    // Bits from 2^130 up fold back times 5.
    h2 = d2 & 3;
    // With d2 = 13, h2 keeps 1 and 3 * 5 = 15 is added at the bottom.
    t = u128(d2 >> 2) * 5 + h0;
    h0 = static_cast<uint64_t>(t);
    t = u128(h1) + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    h2 += static_cast<uint64_t>(t >> 64);
  }
  H[0] = h0;
  H[1] = h1;
  H[2] = h2;
}

void TPoly1305::Update(const uint8_t* Data, size_t Count) {
  // Nothing is buffered between calls, so a split at anything but a multiple of 16 changes the
  // tag.
  const size_t whole = Count & ~size_t(15);
  Blocks(Data, whole);
  if (Count > whole) {
    uint8_t block[16] = {};
    std::memcpy(block, Data + whole, Count - whole);
    Blocks(block, 16);
    WipeMemory(block, sizeof(block));
  }
}

void TPoly1305::Finish(uint8_t* Tag) {
  uint64_t h0 = H[0], h1 = H[1], h2 = H[2];
  // h below 2^130 + small; then h - p taken when h + 5 reaches 2^130.
  u128 t = u128(h2 >> 2) * 5 + h0;
  h2 &= 3;
  h0 = static_cast<uint64_t>(t);
  t = u128(h1) + static_cast<uint64_t>(t >> 64);
  h1 = static_cast<uint64_t>(t);
  h2 += static_cast<uint64_t>(t >> 64);
  t = u128(h0) + 5;
  const uint64_t g0 = static_cast<uint64_t>(t);
  t = u128(h1) + static_cast<uint64_t>(t >> 64);
  const uint64_t g1 = static_cast<uint64_t>(t);
  const uint64_t g2 = h2 + static_cast<uint64_t>(t >> 64);
  // For h = 2^130 - 5, g2 is 4, the mask is all ones and the result is 0.
  const uint64_t mask = uint64_t(0) - (g2 >> 2);  // all ones when h >= p
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  t = u128(h0) + S[0];
  const uint64_t f0 = static_cast<uint64_t>(t);
  // The carry out is dropped, as the tag is taken modulo 2^128.
  const uint64_t f1 = h1 + S[1] + static_cast<uint64_t>(t >> 64);
  std::memcpy(Tag, &f0, 8);
  std::memcpy(Tag + 8, &f1, 8);
  // This clears the key too, so Start must run before the next message.
  Wipe();
}

void TPoly1305::Wipe() {
  WipeMemory(H, sizeof(H));
  WipeMemory(R, sizeof(R));
  WipeMemory(S, sizeof(S));
}

}  // namespace tvx
