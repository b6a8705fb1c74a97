// The AES-NI and PCLMULQDQ kernel of AES-GCM: eight counter blocks per step go through the
// AES rounds while the GHASH of the eight blocks before them (encryption) or of the same
// eight cipher blocks (decryption) is folded in between the rounds, with one reduction per
// step; the powers of H come precomputed per key. Runs only after the AES-NI probe said yes.
#include <cstring>

#include "core/QVCipherRijndaelClmul.h"
#include "core/QVCipherRijndaelGCM.h"

#define TVX_NI_INLINE TVX_NI inline __attribute__((always_inline))

namespace tvx::RijndaelGCM {

using namespace RijndaelNI;

namespace {

struct TKeys {
  __m128i K[15];
};

TVX_NI_INLINE void LoadKeys(const uint32_t* Key, int Rounds, TKeys& k) {
  for (int r = 0; r <= Rounds; ++r)
    k.K[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Key + 4 * r));
}

// Counter blocks are kept with each 32-bit word byte-swapped, so that the GCM counter (the
// last four bytes, big-endian) counts in word 3 and wraps modulo 2^32 as inc32 does.
TVX_NI_INLINE __m128i SwapMask() {
  return _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
}

TVX_NI_INLINE void Counters8(__m128i& Cs, const TKeys& k, __m128i (&B)[8]) {
  const __m128i mask = SwapMask();
  for (int j = 0; j < 8; ++j)
    B[j] = _mm_xor_si128(_mm_shuffle_epi8(_mm_add_epi32(Cs, _mm_set_epi32(j + 1, 0, 0, 0)), mask),
                         k.K[0]);
  Cs = _mm_add_epi32(Cs, _mm_set_epi32(8, 0, 0, 0));
}

TVX_NI_INLINE void Round8(__m128i (&B)[8], __m128i Key) {
  for (int j = 0; j < 8; ++j) B[j] = _mm_aesenc_si128(B[j], Key);
}

// Block J of a group of eight (J = 0 carries the running hash X) times H^(8 - J).
TVX_NI_INLINE void Fold(TGhashSums& S, const THPowers& P, __m128i Block, int J, __m128i X) {
  __m128i a = Reflect(Block);
  if (J == 0) a = _mm_xor_si128(a, X);
  SumsAdd(S, a, Load(P.Pow[8 + J]), Load(P.Kar[8 + J]));
}

// The rounds of eight blocks with the GHASH of C folded in between; returns the new hash.
TVX_NI_INLINE __m128i Rounds8WithGhash(const TKeys& k, int Rounds, __m128i (&B)[8],
                                       const __m128i (&C)[8], const THPowers& P, __m128i X) {
  TGhashSums s;
  SumsStart(s);
  for (int j = 0; j < 8; ++j) {
    Round8(B, k.K[j + 1]);
    Fold(s, P, C[j], j, X);
  }
  for (int r = 9; r < Rounds; ++r) Round8(B, k.K[r]);
  for (int j = 0; j < 8; ++j) B[j] = _mm_aesenclast_si128(B[j], k.K[Rounds]);
  return SumsReduce(s);
}

TVX_NI_INLINE __m128i Encrypt1(const TKeys& k, int Rounds, __m128i x) {
  x = _mm_xor_si128(x, k.K[0]);
  for (int r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, k.K[r]);
  return _mm_aesenclast_si128(x, k.K[Rounds]);
}

TVX_NI_INLINE __m128i Next1(__m128i& Cs) {
  Cs = _mm_add_epi32(Cs, _mm_set_epi32(1, 0, 0, 0));
  return _mm_shuffle_epi8(Cs, SwapMask());
}

TVX_NI_INLINE __m128i GhashOne(const THPowers& P, __m128i X, __m128i Cipher) {
  return GfMul(_mm_xor_si128(X, Reflect(Cipher)), Load(P.Pow[15]));
}

TVX_NI_INLINE __m128i LoadX(uint64_t Hi, uint64_t Lo) {
  return _mm_set_epi64x(static_cast<long long>(Hi), static_cast<long long>(Lo));
}

TVX_NI_INLINE void StoreX(__m128i X, uint64_t& Hi, uint64_t& Lo) {
  Hi = static_cast<uint64_t>(_mm_extract_epi64(X, 1));
  Lo = static_cast<uint64_t>(_mm_extract_epi64(X, 0));
}

}  // namespace

TVX_NI void ComputePowers(uint64_t HHi, uint64_t HLo, THPowers& P) {
  const __m128i h = LoadX(HHi, HLo);
  __m128i p = h;
  for (int i = 15; i >= 0; --i) {
    Store(P.Pow[i], p);
    Store(P.Kar[i], _mm_xor_si128(p, _mm_shuffle_epi32(p, 0x4E)));
    p = GfMul(p, h);
  }
}

TVX_NI void GHash(const THPowers& P, uint64_t& XHi, uint64_t& XLo, const uint8_t* Data,
                  size_t Blocks) {
  __m128i x = LoadX(XHi, XLo);
  size_t i = 0;
  for (; i + 8 <= Blocks; i += 8) {
    TGhashSums s;
    SumsStart(s);
    for (int j = 0; j < 8; ++j) Fold(s, P, Load(Data + 16 * (i + j)), j, x);
    x = SumsReduce(s);
  }
  for (; i < Blocks; ++i) x = GhashOne(P, x, Load(Data + 16 * i));
  StoreX(x, XHi, XLo);
}

TVX_NI void EncryptNI(const uint32_t* EncKey, int Rounds, const THPowers& P, uint8_t* Counter,
                      uint64_t& XHi, uint64_t& XLo, uint8_t* Data, size_t Blocks) {
  TKeys k;
  LoadKeys(EncKey, Rounds, k);
  __m128i cs = _mm_shuffle_epi8(Load(Counter), SwapMask());
  __m128i x = LoadX(XHi, XLo);
  size_t i = 0;
  if (Blocks >= 8) {
    // The first eight blocks without GHASH; each later step hashes the eight before it.
    __m128i c[8];
    Counters8(cs, k, c);
    for (int r = 1; r < Rounds; ++r) Round8(c, k.K[r]);
    for (int j = 0; j < 8; ++j) {
      c[j] = _mm_xor_si128(_mm_aesenclast_si128(c[j], k.K[Rounds]), Load(Data + 16 * j));
      Store(Data + 16 * j, c[j]);
    }
    for (i = 8; i + 8 <= Blocks; i += 8) {
      __m128i b[8];
      Counters8(cs, k, b);
      x = Rounds8WithGhash(k, Rounds, b, c, P, x);
      for (int j = 0; j < 8; ++j) {
        uint8_t* p = Data + 16 * (i + j);
        c[j] = _mm_xor_si128(b[j], Load(p));
        Store(p, c[j]);
      }
    }
    TGhashSums s;
    SumsStart(s);
    for (int j = 0; j < 8; ++j) Fold(s, P, c[j], j, x);
    x = SumsReduce(s);
  }
  for (; i < Blocks; ++i) {
    uint8_t* p = Data + 16 * i;
    const __m128i c = _mm_xor_si128(Encrypt1(k, Rounds, Next1(cs)), Load(p));
    Store(p, c);
    x = GhashOne(P, x, c);
  }
  Store(Counter, _mm_shuffle_epi8(cs, SwapMask()));
  StoreX(x, XHi, XLo);
}

TVX_NI void DecryptNI(const uint32_t* EncKey, int Rounds, const THPowers& P, uint8_t* Counter,
                      uint64_t& XHi, uint64_t& XLo, uint8_t* Data, size_t Blocks) {
  TKeys k;
  LoadKeys(EncKey, Rounds, k);
  __m128i cs = _mm_shuffle_epi8(Load(Counter), SwapMask());
  __m128i x = LoadX(XHi, XLo);
  size_t i = 0;
  for (; i + 8 <= Blocks; i += 8) {
    __m128i b[8], c[8];
    for (int j = 0; j < 8; ++j) c[j] = Load(Data + 16 * (i + j));
    Counters8(cs, k, b);
    x = Rounds8WithGhash(k, Rounds, b, c, P, x);
    for (int j = 0; j < 8; ++j) Store(Data + 16 * (i + j), _mm_xor_si128(b[j], c[j]));
  }
  for (; i < Blocks; ++i) {
    uint8_t* p = Data + 16 * i;
    const __m128i c = Load(p);
    x = GhashOne(P, x, c);
    Store(p, _mm_xor_si128(Encrypt1(k, Rounds, Next1(cs)), c));
  }
  Store(Counter, _mm_shuffle_epi8(cs, SwapMask()));
  StoreX(x, XHi, XLo);
}

}  // namespace tvx::RijndaelGCM
