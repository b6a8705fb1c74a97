// AES-NI and PCLMULQDQ kernels of TCipher_Rijndael. Every function here runs only after
// Available() said yes; each is compiled for those instructions through target attributes.
#include "core/QVCipherRijndaelNI.h"

#include <immintrin.h>

#include <cstring>

#include "core/QVHashAlgorithm.h"

#define TVX_NI __attribute__((target("aes,pclmul,ssse3,sse4.1")))

namespace tvx::RijndaelNI {

bool Available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

namespace {

struct TKeys {
  __m128i K[15];
};

TVX_NI inline void LoadKeys(const uint32_t* Key, int Rounds, TKeys& K) {
  for (int r = 0; r <= Rounds; ++r)
    K.K[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Key + 4 * r));
}

TVX_NI inline __m128i Enc1(const TKeys& K, int Rounds, __m128i X) {
  X = _mm_xor_si128(X, K.K[0]);
  for (int r = 1; r < Rounds; ++r) X = _mm_aesenc_si128(X, K.K[r]);
  return _mm_aesenclast_si128(X, K.K[Rounds]);
}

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

TVX_NI inline __m128i Load(const uint8_t* P) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
}
TVX_NI inline void Store(uint8_t* P, __m128i V) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(P), V);
}

}  // namespace

TVX_NI void EncryptBlocks(const uint32_t* EncKey, int Rounds, uint8_t* Data, size_t Blocks) {
  TKeys k;
  LoadKeys(EncKey, Rounds, k);
  size_t i = 0;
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
    prev = Enc1(k, Rounds, _mm_xor_si128(Load(Data + 16 * i), prev));
    Store(Data + 16 * i, prev);
  }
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
    for (int j = 0; j < 8; ++j) x[j] = c[j] = Load(Data + 16 * (i + j));
    Dec8(k, Rounds, x);
    Store(Data + 16 * i, _mm_xor_si128(x[0], prev));
    for (int j = 1; j < 8; ++j) Store(Data + 16 * (i + j), _mm_xor_si128(x[j], c[j - 1]));
    prev = c[7];
  }
  for (; i < Blocks; ++i) {
    const __m128i c = Load(Data + 16 * i);
    Store(Data + 16 * i, _mm_xor_si128(Dec1(k, Rounds, c), prev));
    prev = c;
  }
  Store(Chain, prev);
}

namespace {

// Counter blocks in order, advancing Counter as the cipher's IncrementCounter does.
struct TCounter {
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
      WriteUInt32BE(Bytes, 12, ++Low32);
      return;
    }
    ++Lo;
    WriteUInt64BE(Bytes, 8, Lo);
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
      ctr.Low32 += 8;
      WriteUInt32BE(ctr.Bytes, 12, ctr.Low32);
    } else if (ctr.Lo <= ~uint64_t{0} - 8) {
      // No carry out of the low eight bytes within these blocks.
      for (int j = 0; j < 8; ++j)
        x[j] = _mm_insert_epi64(base, static_cast<long long>(ByteSwap64(ctr.Lo + j)), 1);
      ctr.Lo += 8;
      WriteUInt64BE(ctr.Bytes, 8, ctr.Lo);
    } else {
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

namespace {

// Carry-less 128 x 128 -> 256-bit product of two byte-reflected field elements (the register
// holds the block as one big-endian number).
TVX_NI inline void ClMul(__m128i A, __m128i B, __m128i& Lo, __m128i& Hi) {
  __m128i t0 = _mm_clmulepi64_si128(A, B, 0x00);
  __m128i t1 = _mm_clmulepi64_si128(A, B, 0x10);
  __m128i t2 = _mm_clmulepi64_si128(A, B, 0x01);
  __m128i t3 = _mm_clmulepi64_si128(A, B, 0x11);
  t1 = _mm_xor_si128(t1, t2);
  Lo = _mm_xor_si128(t0, _mm_slli_si128(t1, 8));
  Hi = _mm_xor_si128(t3, _mm_srli_si128(t1, 8));
}

// The reflected product shifted left by one bit and reduced modulo x^128 + x^7 + x^2 + x + 1.
TVX_NI inline __m128i Reduce(__m128i Lo, __m128i Hi) {
  __m128i c7 = _mm_srli_epi32(Lo, 31);
  __m128i c8 = _mm_srli_epi32(Hi, 31);
  Lo = _mm_slli_epi32(Lo, 1);
  Hi = _mm_slli_epi32(Hi, 1);
  __m128i c9 = _mm_srli_si128(c7, 12);
  c8 = _mm_slli_si128(c8, 4);
  c7 = _mm_slli_si128(c7, 4);
  Lo = _mm_or_si128(Lo, c7);
  Hi = _mm_or_si128(Hi, c8);
  Hi = _mm_or_si128(Hi, c9);

  __m128i a = _mm_slli_epi32(Lo, 31);
  __m128i b = _mm_slli_epi32(Lo, 30);
  __m128i c = _mm_slli_epi32(Lo, 25);
  a = _mm_xor_si128(a, b);
  a = _mm_xor_si128(a, c);
  b = _mm_srli_si128(a, 4);
  a = _mm_slli_si128(a, 12);
  Lo = _mm_xor_si128(Lo, a);
  __m128i d = _mm_srli_epi32(Lo, 1);
  __m128i e = _mm_srli_epi32(Lo, 2);
  __m128i f = _mm_srli_epi32(Lo, 7);
  d = _mm_xor_si128(d, e);
  d = _mm_xor_si128(d, f);
  d = _mm_xor_si128(d, b);
  Lo = _mm_xor_si128(Lo, d);
  return _mm_xor_si128(Hi, Lo);
}

TVX_NI inline __m128i GfMul(__m128i A, __m128i B) {
  __m128i lo, hi;
  ClMul(A, B, lo, hi);
  return Reduce(lo, hi);
}

TVX_NI inline __m128i Reflect(__m128i V) {
  return _mm_shuffle_epi8(V, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

}  // namespace

TVX_NI void GHash(uint64_t HHi, uint64_t HLo, uint64_t& XHi, uint64_t& XLo, const uint8_t* Data,
                  size_t Blocks) {
  const __m128i h1 = _mm_set_epi64x(static_cast<long long>(HHi), static_cast<long long>(HLo));
  __m128i x = _mm_set_epi64x(static_cast<long long>(XHi), static_cast<long long>(XLo));
  size_t i = 0;
  if (Blocks >= 4) {
    // Four blocks per reduction: X' = (X + B0) H^4 + B1 H^3 + B2 H^2 + B3 H.
    const __m128i h2 = GfMul(h1, h1), h3 = GfMul(h2, h1), h4 = GfMul(h3, h1);
    for (; i + 4 <= Blocks; i += 4) {
      const uint8_t* p = Data + 16 * i;
      __m128i lo, hi, l, h;
      ClMul(_mm_xor_si128(x, Reflect(Load(p))), h4, lo, hi);
      ClMul(Reflect(Load(p + 16)), h3, l, h);
      lo = _mm_xor_si128(lo, l);
      hi = _mm_xor_si128(hi, h);
      ClMul(Reflect(Load(p + 32)), h2, l, h);
      lo = _mm_xor_si128(lo, l);
      hi = _mm_xor_si128(hi, h);
      ClMul(Reflect(Load(p + 48)), h1, l, h);
      lo = _mm_xor_si128(lo, l);
      hi = _mm_xor_si128(hi, h);
      x = Reduce(lo, hi);
    }
  }
  for (; i < Blocks; ++i) x = GfMul(_mm_xor_si128(x, Reflect(Load(Data + 16 * i))), h1);
  XHi = static_cast<uint64_t>(_mm_extract_epi64(x, 1));
  XLo = static_cast<uint64_t>(_mm_extract_epi64(x, 0));
}

}  // namespace tvx::RijndaelNI
