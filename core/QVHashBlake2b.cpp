// BLAKE2b (RFC 7693).
#include <algorithm>
#include <cstring>

#include "core/QVCryptoConsts.h"
#include "core/QVHash.h"

namespace tvx {

namespace {

// The BLAKE2b initialisation vector (the SHA-512 initial hash value).
// clang-format off
constexpr uint64_t cBlake2bIV[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};
// clang-format on

// clang-format off
constexpr uint8_t cBlake2bSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};
// clang-format on

inline void G(uint64_t* V, int A, int B, int C, int D, uint64_t X, uint64_t Y) {
  // One mixing step over a column or diagonal of V: two rounds of add, xor and rotate, the first
  // taking in message word X and the second Y. Each line uses the results of the lines above, so
  // their order is fixed. Additions wrap modulo 2^64.
  V[A] = V[A] + V[B] + X;
  V[D] = std::rotr(V[D] ^ V[A], 32);
  V[C] = V[C] + V[D];
  V[B] = std::rotr(V[B] ^ V[C], 24);
  V[A] = V[A] + V[B] + Y;
  V[D] = std::rotr(V[D] ^ V[A], 16);
  V[C] = V[C] + V[D];
  V[B] = std::rotr(V[B] ^ V[C], 63);
}

}  // namespace

THash_Blake2b::THash_Blake2b() {
  std::memcpy(IV, cBlake2bIV, sizeof(IV));
  // The length must be set before Initialize, which mixes it into H[0].
  DigestLength = 64;
  THash_Blake2b::Initialize();
}

THash_Blake2b::~THash_Blake2b() {
  WipeMemory(H, sizeof(H));
  WipeMemory(BlockBuffer, sizeof(BlockBuffer));
}

// Drops the key along with the buffered data, so a keyed digest needs SetKey again for each
// message, also after ComputeHash, which ends with this call.
void THash_Blake2b::Initialize() {
  std::memset(BlockBuffer, 0, sizeof(BlockBuffer));
  BufferUsed = 0;
  Count = 0;
  std::memcpy(H, IV, sizeof(H));
  // The digest length is part of the starting state (0x01010020 for 32 bytes), so a shorter digest
  // is not a prefix of the 64-byte one.
  H[0] ^= 0x01010000u ^ static_cast<uint64_t>(DigestLength);
}

void THash_Blake2b::SetDigestLength(int32_t Length) {
  if (Length < 1 || Length > 64)
    throw EArgumentOutOfRangeException(QVCryptoConsts::SInvalidInputArgs);
  DigestLength = Length;
  Initialize();
}

void THash_Blake2b::SetKey(std::span<const uint8_t> Key) {
  if (Key.size() > 64) throw Exception(QVCryptoConsts::SInvalidInputArgs);
  if (Key.empty()) return;
  // The key length fills the second-lowest byte, next to the digest length: a 32-byte key with a
  // 64-byte digest makes the combined value 0x01012040.
  H[0] ^= static_cast<uint64_t>(Key.size()) << 8;
  std::memset(BlockBuffer, 0, sizeof(BlockBuffer));
  std::memcpy(BlockBuffer, Key.data(), Key.size());
  // The zero-padded key counts as a full first block of 128 bytes. It stays in the buffer
  // uncompressed because, if no data follow, HashFinal must compress it as the last block.
  BufferUsed = 128;
  Count = 128;
}

void THash_Blake2b::Compress(const uint8_t* Block, bool Last) {
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = ReadUInt64(Block, static_cast<size_t>(i) * 8);
  for (int i = 0; i < 8; ++i) {
    v[i] = H[i];
    v[i + 8] = IV[i];
  }
  // Count must already include the message bytes of this block, so callers raise it before calling
  // Compress.
  v[12] ^= Count;
  // Inverting this word marks the final block and sets it apart from an ordinary block with the
  // same content and count.
  if (Last) v[14] = ~v[14];
  for (int r = 0; r < 12; ++r) {
    const uint8_t* s = cBlake2bSigma[r];
    // The first four calls mix the columns of the 4 by 4 state and the next four its diagonals, so
    // that a change spreads across the columns.
    G(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    G(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    G(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    G(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    G(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    G(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    G(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    G(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) H[i] ^= v[i] ^ v[i + 8];
}

void THash_Blake2b::HashCore(std::span<const uint8_t> Data) {
  const uint8_t* p = Data.data();
  size_t n = Data.size();
  if (p == nullptr || n == 0) return;
  // A full buffer is compressed only when more data follow it.
  if (BufferUsed == 128) {
    // Count is not raised here: it took in these bytes when they were buffered, or when SetKey
    // stored the key.
    Compress(BlockBuffer, false);
    BufferUsed = 0;
  }
  if (BufferUsed > 0) {
    // With 100 bytes waiting and 50 arriving, k is 28: the block fills and is compressed, and the
    // other 22 bytes go on below.
    size_t k = std::min<size_t>(128 - BufferUsed, n);
    std::memcpy(BlockBuffer + BufferUsed, p, k);
    BufferUsed += k;
    Count += k;
    p += k;
    n -= k;
    if (n == 0) return;
    Compress(BlockBuffer, false);
    BufferUsed = 0;
  }
  // The strict comparison holds back 1 to 128 bytes for HashFinal. 256 bytes compress one block
  // and buffer 128; 300 compress two and buffer 44.
  while (n > 128) {
    Count += 128;
    Compress(p, false);
    p += 128;
    n -= 128;
  }
  std::memcpy(BlockBuffer, p, n);
  BufferUsed = n;
  Count += n;
}

TBytes THash_Blake2b::HashFinal() {
  // The padding is not added to Count, which stays at the true message length. An empty unkeyed
  // message compresses one zero block with Count 0.
  std::memset(BlockBuffer + BufferUsed, 0, 128 - BufferUsed);
  Compress(BlockBuffer, true);
  uint8_t out[64];
  for (int i = 0; i < 8; ++i) WriteUInt64(out, static_cast<size_t>(i) * 8, H[i]);
  // The state is written out as little-endian words and cut to length: 20 bytes take H[0], H[1]
  // and the low half of H[2].
  TBytes result(out, out + DigestLength);
  WipeMemory(out, sizeof(out));
  return result;
}

}  // namespace tvx
