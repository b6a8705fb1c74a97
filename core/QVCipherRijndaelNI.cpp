// AES-NI and PCLMULQDQ kernels of TCipher_Rijndael. Every function here runs only after
// Available() said yes; each is compiled for those instructions through target attributes.
#include "core/QVCipherRijndaelNI.h"

#include <immintrin.h>

#include <cstring>

#include "core/QVCipherRijndaelClmul.h"
#include "core/QVHashAlgorithm.h"

namespace tvx::RijndaelNI {

// Encrypts and decrypts whole 16-byte AES blocks in place, in ECB, CBC and counter mode, with the
// CPU's AES instructions. The entry points first copy the round keys into a local TKeys; where
// blocks do not depend on each other they take eight per pass and finish the remaining blocks, at
// most seven, one at a time. CBC encryption is serial, because each block needs the cipher text
// before it. Chain and Counter are written back at the end, so a message can be split over several
// calls at block boundaries; nothing else is kept between calls.
bool Available() {
  __builtin_cpu_init();
  // SSE4.1 is required too, because CounterXor builds its counter blocks with the insert
  // instructions of that set.
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

namespace {

// Fifteen slots hold the longest AES schedule, 14 rounds plus the key XORed in first. With Rounds
// = 10 only K[0] to K[10] are filled, and the rest stay uninitialized.
struct TKeys {
  __m128i K[15];
};

// Key counts in 32-bit words, so round 10 starts at word 40, which is byte 160. The loads accept
// any alignment.
TVX_NI inline void LoadKeys(const uint32_t* Key, int Rounds, TKeys& K) {
  for (int r = 0; r <= Rounds; ++r)
    K.K[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Key + 4 * r));
}

TVX_NI inline __m128i Enc1(const TKeys& K, int Rounds, __m128i X) {
  X = _mm_xor_si128(X, K.K[0]);
  for (int r = 1; r < Rounds; ++r) X = _mm_aesenc_si128(X, K.K[r]);
  return _mm_aesenclast_si128(X, K.K[Rounds]);
}

// The aesdec instruction expects the equivalent inverse schedule: keys in order of use, so K[0] is
// the last encryption key, with the middle ones already passed through InvMixColumns. Encryption
// keys given here would produce wrong plain text.
TVX_NI inline __m128i Dec1(const TKeys& K, int Rounds, __m128i X) {
  X = _mm_xor_si128(X, K.K[0]);
  for (int r = 1; r < Rounds; ++r) X = _mm_aesdec_si128(X, K.K[r]);
  return _mm_aesdeclast_si128(X, K.K[Rounds]);
}

// Eight independent blocks per round, so that the AES units stay busy; the blocks stay in
// registers.
TVX_NI inline void Enc8(const TKeys& K, int Rounds, __m128i (&X)[8]) {
  __m128i x0 = _mm_xor_si128(X[0], K.K[0]), x1 = _mm_xor_si128(X[1], K.K[0]),
          x2 = _mm_xor_si128(X[2], K.K[0]), x3 = _mm_xor_si128(X[3], K.K[0]),
          x4 = _mm_xor_si128(X[4], K.K[0]), x5 = _mm_xor_si128(X[5], K.K[0]),
          x6 = _mm_xor_si128(X[6], K.K[0]), x7 = _mm_xor_si128(X[7], K.K[0]);
  for (int r = 1; r < Rounds; ++r) {
    const __m128i key = K.K[r];
    x0 = _mm_aesenc_si128(x0, key);
    x1 = _mm_aesenc_si128(x1, key);
    x2 = _mm_aesenc_si128(x2, key);
    x3 = _mm_aesenc_si128(x3, key);
    x4 = _mm_aesenc_si128(x4, key);
    x5 = _mm_aesenc_si128(x5, key);
    x6 = _mm_aesenc_si128(x6, key);
    x7 = _mm_aesenc_si128(x7, key);
  }
  const __m128i last = K.K[Rounds];
  X[0] = _mm_aesenclast_si128(x0, last);
  X[1] = _mm_aesenclast_si128(x1, last);
  X[2] = _mm_aesenclast_si128(x2, last);
  X[3] = _mm_aesenclast_si128(x3, last);
  X[4] = _mm_aesenclast_si128(x4, last);
  X[5] = _mm_aesenclast_si128(x5, last);
  X[6] = _mm_aesenclast_si128(x6, last);
  X[7] = _mm_aesenclast_si128(x7, last);
}

// Takes the same decryption schedule as Dec1 and gives the same result for each block.
TVX_NI inline void Dec8(const TKeys& K, int Rounds, __m128i (&X)[8]) {
  __m128i x0 = _mm_xor_si128(X[0], K.K[0]), x1 = _mm_xor_si128(X[1], K.K[0]),
          x2 = _mm_xor_si128(X[2], K.K[0]), x3 = _mm_xor_si128(X[3], K.K[0]),
          x4 = _mm_xor_si128(X[4], K.K[0]), x5 = _mm_xor_si128(X[5], K.K[0]),
          x6 = _mm_xor_si128(X[6], K.K[0]), x7 = _mm_xor_si128(X[7], K.K[0]);
  for (int r = 1; r < Rounds; ++r) {
    const __m128i key = K.K[r];
    x0 = _mm_aesdec_si128(x0, key);
    x1 = _mm_aesdec_si128(x1, key);
    x2 = _mm_aesdec_si128(x2, key);
    x3 = _mm_aesdec_si128(x3, key);
    x4 = _mm_aesdec_si128(x4, key);
    x5 = _mm_aesdec_si128(x5, key);
    x6 = _mm_aesdec_si128(x6, key);
    x7 = _mm_aesdec_si128(x7, key);
  }
  const __m128i last = K.K[Rounds];
  X[0] = _mm_aesdeclast_si128(x0, last);
  X[1] = _mm_aesdeclast_si128(x1, last);
  X[2] = _mm_aesdeclast_si128(x2, last);
  X[3] = _mm_aesdeclast_si128(x3, last);
  X[4] = _mm_aesdeclast_si128(x4, last);
  X[5] = _mm_aesdeclast_si128(x5, last);
  X[6] = _mm_aesdeclast_si128(x6, last);
  X[7] = _mm_aesdeclast_si128(x7, last);
}

}  // namespace

TVX_NI void EncryptBlocks(const uint32_t* EncKey, int Rounds, uint8_t* Data, size_t Blocks) {
  TKeys k;
  LoadKeys(EncKey, Rounds, k);
  size_t i = 0;
  // Written as i + 8 <= Blocks because Blocks - 8 would wrap for short input. With 19 blocks,
  // passes start at 0 and 8, and blocks 16 to 18 go through the single-block loop.
  for (; i + 8 <= Blocks; i += 8) {
    __m128i x[8];
    for (int j = 0; j < 8; ++j) x[j] = Load(Data + 16 * (i + j));
    Enc8(k, Rounds, x);
    for (int j = 0; j < 8; ++j) Store(Data + 16 * (i + j), x[j]);
  }
  for (; i < Blocks; ++i) Store(Data + 16 * i, Enc1(k, Rounds, Load(Data + 16 * i)));
}

TVX_NI void DecryptBlocks(const uint32_t* DecKey, int Rounds, uint8_t* Data, size_t Blocks) {
  TKeys k;
  LoadKeys(DecKey, Rounds, k);
  size_t i = 0;
  for (; i + 8 <= Blocks; i += 8) {
    __m128i x[8];
    for (int j = 0; j < 8; ++j) x[j] = Load(Data + 16 * (i + j));
    Dec8(k, Rounds, x);
    for (int j = 0; j < 8; ++j) Store(Data + 16 * (i + j), x[j]);
  }
  for (; i < Blocks; ++i) Store(Data + 16 * i, Dec1(k, Rounds, Load(Data + 16 * i)));
}

TVX_NI void EncryptCBC(const uint32_t* EncKey, int Rounds, uint8_t* Chain, uint8_t* Data,
                       size_t Blocks) {
  TKeys k;
  LoadKeys(EncKey, Rounds, k);
  __m128i prev = Load(Chain);
  for (size_t i = 0; i < Blocks; ++i) {
    // The new cipher block is both the output and the next chaining value, so this loop cannot be
    // widened to eight blocks as decryption is.
    prev = Enc1(k, Rounds, _mm_xor_si128(Load(Data + 16 * i), prev));
    Store(Data + 16 * i, prev);
  }
  // Chain now holds the last cipher block, or its old value when Blocks is 0.
  Store(Chain, prev);
}

TVX_NI void DecryptCBC(const uint32_t* DecKey, int Rounds, uint8_t* Chain, uint8_t* Data,
                       size_t Blocks) {
  TKeys k;
  LoadKeys(DecKey, Rounds, k);
  __m128i prev = Load(Chain);
  size_t i = 0;
  for (; i + 8 <= Blocks; i += 8) {
    __m128i c[8], x[8];
    // The cipher blocks are kept in c because the stores below overwrite them in Data, and each is
    // still needed to unmask the block after it.
    for (int j = 0; j < 8; ++j) x[j] = c[j] = Load(Data + 16 * (i + j));
    Dec8(k, Rounds, x);
    // The first block of a group chains to the last cipher block of the previous group, or to
    // Chain at the start.
    Store(Data + 16 * i, _mm_xor_si128(x[0], prev));
    for (int j = 1; j < 8; ++j) Store(Data + 16 * (i + j), _mm_xor_si128(x[j], c[j - 1]));
    prev = c[7];
  }
  for (; i < Blocks; ++i) {
    // Read before the store, since prev must become the cipher text and not the plain text that
    // replaces it.
    const __m128i c = Load(Data + 16 * i);
    Store(Data + 16 * i, _mm_xor_si128(Dec1(k, Rounds, c), prev));
    prev = c;
  }
  Store(Chain, prev);
}

namespace {

// Counter blocks in order, advancing Counter as the cipher's IncrementCounter does.
struct TCounter {
  // Bytes is the counter in memory order; Lo and Low32 are native copies of its tail. Only the
  // copy that the mode uses is kept in step with Bytes, the other goes stale, so Inc32 must not
  // change after Init.
  uint8_t Bytes[16];
  bool Inc32;
  uint64_t Lo;  // bytes 8..15 (CTR) as a number
  uint32_t Low32;

  void Init(const uint8_t* C, bool AInc32) {
    std::memcpy(Bytes, C, 16);
    Inc32 = AInc32;
    Lo = ReadUInt64BE(Bytes, 8);
    Low32 = ReadUInt32BE(Bytes, 12);
  }
  void Step() {
    if (Inc32) {
      // Wraps from FFFFFFFF to 0 with no carry into bytes 0 to 11.
      WriteUInt32BE(Bytes, 12, ++Low32);
      return;
    }
    ++Lo;
    WriteUInt64BE(Bytes, 8, Lo);
    // Lo has wrapped, so the carry moves into byte 7 and upward, stopping at the first byte that
    // does not become zero. Bytes 6 and 7 of 00 FF become 01 00. Byte 0 never changes.
    if (Lo == 0)
      for (int i = 7; i >= 1; --i)
        if (++Bytes[i] != 0) break;
  }
};

}  // namespace

TVX_NI void CounterXor(const uint32_t* EncKey, int Rounds, uint8_t* Counter, bool Inc32,
                       uint8_t* Data, size_t Blocks) {
  TKeys k;
  LoadKeys(EncKey, Rounds, k);
  TCounter ctr;
  ctr.Init(Counter, Inc32);
  size_t i = 0;
  // Returns the next counter block and advances the state, so calls must be made in block order.
  auto next = [&ctr]() TVX_NI {
    if (ctr.Inc32) ctr.Step();  // GCM: increment before use
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctr.Bytes));
    if (!ctr.Inc32) ctr.Step();  // CTR: after use
    return v;
  };
  for (; i + 8 <= Blocks; i += 8) {
    __m128i x[8];
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctr.Bytes));
    if (ctr.Inc32) {
      // Blocks use Low32 + 1 .. Low32 + 8 (modulo 2^32) in the last four bytes.
      for (int j = 0; j < 8; ++j)
        x[j] = _mm_insert_epi32(base, static_cast<int>(ByteSwap32(ctr.Low32 + 1u + j)), 3);
      // With Low32 = FFFFFFFE the eight blocks use FFFFFFFF, 0, 1 and so on up to 6, and Low32
      // ends as 6, the last value used.
      ctr.Low32 += 8;
      WriteUInt32BE(ctr.Bytes, 12, ctr.Low32);
    } else if (ctr.Lo <= ~uint64_t{0} - 8) {
      // No carry out of the low eight bytes within these blocks.
      for (int j = 0; j < 8; ++j)
        x[j] = _mm_insert_epi64(base, static_cast<long long>(ByteSwap64(ctr.Lo + j)), 1);
      // The blocks used Lo to Lo + 7, so the state now holds the first unused value, unlike the
      // GCM branch, which leaves the last one used.
      ctr.Lo += 8;
      WriteUInt64BE(ctr.Bytes, 8, ctr.Lo);
    } else {
      // Lo is within eight of wrapping, so the blocks are stepped singly to let the carry through.
      // If three values remain before the wrap, three blocks use them and the other five start
      // from Lo = 0 with the carry applied.
      for (int j = 0; j < 8; ++j) x[j] = next();
    }
    Enc8(k, Rounds, x);
    for (int j = 0; j < 8; ++j) {
      uint8_t* p = Data + 16 * (i + j);
      Store(p, _mm_xor_si128(Load(p), x[j]));
    }
  }
  for (; i < Blocks; ++i) {
    uint8_t* p = Data + 16 * i;
    Store(p, _mm_xor_si128(Load(p), Enc1(k, Rounds, next())));
  }
  std::memcpy(Counter, ctr.Bytes, 16);
}

}  // namespace tvx::RijndaelNI
