// The VAES and VPCLMULQDQ kernel of AES-GCM: sixteen counter blocks per step, two per 256-bit
// register, with the GHASH of the sixteen blocks before them (encryption) or of the same
// cipher blocks (decryption) folded in between the rounds and one reduction per step. The
// blocks left over go through the AES-NI kernel. Runs only after VaesAvailable() said yes.
#include <cpuid.h>

#include <cstring>

#include "core/QVCipherRijndaelClmul.h"
#include "core/QVCipherRijndaelGCM.h"

#define TVX_VAES __attribute__((target("vaes,vpclmulqdq,avx2,aes,pclmul,ssse3,sse4.1")))
#define TVX_VAES_INLINE TVX_VAES inline __attribute__((always_inline))

namespace tvx::RijndaelGCM {

bool VaesAvailable() {
  __builtin_cpu_init();
  // VAES is CPUID leaf 7, ECX bit 9, asked directly: not every compiler's
  // __builtin_cpu_supports knows it.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool vaes = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9)) != 0;
  return vaes && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
}

namespace {

using Y = __m256i;

struct TKeys {
  Y K[15];
};

TVX_VAES_INLINE void LoadKeys(const uint32_t* Key, int Rounds, TKeys& k) {
  for (int r = 0; r <= Rounds; ++r)
    k.K[r] =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Key + 4 * r)));
}

TVX_VAES_INLINE Y LoadY(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const Y*>(p));
}
TVX_VAES_INLINE void StoreY(uint8_t* p, Y v) { _mm256_storeu_si256(reinterpret_cast<Y*>(p), v); }

// Each 32-bit word byte-swapped, so the GCM counter counts in word 3 of each half.
TVX_VAES_INLINE Y SwapMaskY() {
  return _mm256_broadcastsi128_si256(
      _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
}

TVX_VAES_INLINE Y ReflectY(Y v) {
  return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(_mm_set_epi8(
                                    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
}

// Sixteen counter blocks (pairs in eight registers) after the swapped counter Cs, already
// XORed with round key 0; Cs moves on by sixteen.
TVX_VAES_INLINE void Counters16(__m128i& Cs, const TKeys& k, Y (&B)[8]) {
  const Y base = _mm256_broadcastsi128_si256(Cs);
  const Y mask = SwapMaskY();
  for (int p = 0; p < 8; ++p)
    B[p] = _mm256_xor_si256(
        _mm256_shuffle_epi8(
            _mm256_add_epi32(base, _mm256_set_epi32(2 * p + 2, 0, 0, 0, 2 * p + 1, 0, 0, 0)), mask),
        k.K[0]);
  Cs = _mm_add_epi32(Cs, _mm_set_epi32(16, 0, 0, 0));
}

TVX_VAES_INLINE void Round16(Y (&B)[8], Y Key) {
  for (int p = 0; p < 8; ++p) B[p] = _mm256_aesenc_epi128(B[p], Key);
}

struct TSumsY {
  Y Lo, Hi, Mid;
};

// Blocks 2P and 2P + 1 of a group of sixteen times H^(16 - 2P) and H^(15 - 2P); the pair 0
// carries the running hash X in its first block.
TVX_VAES_INLINE void FoldY(TSumsY& S, const THPowers& P, Y Pair, int Pi, __m128i X) {
  Y a = ReflectY(Pair);
  if (Pi == 0) a = _mm256_xor_si256(a, _mm256_set_m128i(_mm_setzero_si128(), X));
  const Y h = LoadY(P.Pow[2 * Pi]), kk = LoadY(P.Kar[2 * Pi]);
  S.Lo = _mm256_xor_si256(S.Lo, _mm256_clmulepi64_epi128(a, h, 0x00));
  S.Hi = _mm256_xor_si256(S.Hi, _mm256_clmulepi64_epi128(a, h, 0x11));
  const Y fold = _mm256_xor_si256(a, _mm256_shuffle_epi32(a, 0x4E));
  S.Mid = _mm256_xor_si256(S.Mid, _mm256_clmulepi64_epi128(fold, kk, 0x00));
}

TVX_VAES_INLINE __m128i Lanes(Y v) {
  return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

TVX_VAES_INLINE __m128i ReduceY(const TSumsY& S) {
  const RijndaelNI::TGhashSums s{Lanes(S.Lo), Lanes(S.Hi), Lanes(S.Mid)};
  return RijndaelNI::SumsReduce(s);
}

TVX_VAES_INLINE __m128i Rounds16WithGhash(const TKeys& k, int Rounds, Y (&B)[8], const Y (&C)[8],
                                          const THPowers& P, __m128i X) {
  TSumsY s{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  for (int p = 0; p < 8; ++p) {
    Round16(B, k.K[p + 1]);
    FoldY(s, P, C[p], p, X);
  }
  for (int r = 9; r < Rounds; ++r) Round16(B, k.K[r]);
  for (int p = 0; p < 8; ++p) B[p] = _mm256_aesenclast_epi128(B[p], k.K[Rounds]);
  return ReduceY(s);
}

TVX_VAES_INLINE __m128i LoadX(uint64_t Hi, uint64_t Lo) {
  return _mm_set_epi64x(static_cast<long long>(Hi), static_cast<long long>(Lo));
}

TVX_VAES_INLINE void StoreState(__m128i Cs, __m128i X, uint8_t* Counter, uint64_t& Hi,
                                uint64_t& Lo) {
  RijndaelNI::Store(Counter, _mm_shuffle_epi8(Cs, _mm256_castsi256_si128(SwapMaskY())));
  Hi = static_cast<uint64_t>(_mm_extract_epi64(X, 1));
  Lo = static_cast<uint64_t>(_mm_extract_epi64(X, 0));
}

}  // namespace

TVX_VAES void EncryptVAES(const uint32_t* EncKey, int Rounds, const THPowers& P, uint8_t* Counter,
                          uint64_t& XHi, uint64_t& XLo, uint8_t* Data, size_t Blocks) {
  size_t i = 0;
  if (Blocks >= 16) {
    TKeys k;
    LoadKeys(EncKey, Rounds, k);
    __m128i cs = _mm_shuffle_epi8(RijndaelNI::Load(Counter), _mm256_castsi256_si128(SwapMaskY()));
    __m128i x = LoadX(XHi, XLo);
    Y c[8];
    Counters16(cs, k, c);
    for (int r = 1; r < Rounds; ++r) Round16(c, k.K[r]);
    for (int p = 0; p < 8; ++p) {
      c[p] = _mm256_xor_si256(_mm256_aesenclast_epi128(c[p], k.K[Rounds]), LoadY(Data + 32 * p));
      StoreY(Data + 32 * p, c[p]);
    }
    for (i = 16; i + 16 <= Blocks; i += 16) {
      Y b[8];
      Counters16(cs, k, b);
      x = Rounds16WithGhash(k, Rounds, b, c, P, x);
      for (int p = 0; p < 8; ++p) {
        uint8_t* d = Data + 16 * i + 32 * p;
        c[p] = _mm256_xor_si256(b[p], LoadY(d));
        StoreY(d, c[p]);
      }
    }
    TSumsY s{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (int p = 0; p < 8; ++p) FoldY(s, P, c[p], p, x);
    x = ReduceY(s);
    StoreState(cs, x, Counter, XHi, XLo);
  }
  if (i < Blocks) EncryptNI(EncKey, Rounds, P, Counter, XHi, XLo, Data + 16 * i, Blocks - i);
}

TVX_VAES void DecryptVAES(const uint32_t* EncKey, int Rounds, const THPowers& P, uint8_t* Counter,
                          uint64_t& XHi, uint64_t& XLo, uint8_t* Data, size_t Blocks) {
  size_t i = 0;
  if (Blocks >= 16) {
    TKeys k;
    LoadKeys(EncKey, Rounds, k);
    __m128i cs = _mm_shuffle_epi8(RijndaelNI::Load(Counter), _mm256_castsi256_si128(SwapMaskY()));
    __m128i x = LoadX(XHi, XLo);
    for (; i + 16 <= Blocks; i += 16) {
      Y b[8], c[8];
      for (int p = 0; p < 8; ++p) c[p] = LoadY(Data + 16 * i + 32 * p);
      Counters16(cs, k, b);
      x = Rounds16WithGhash(k, Rounds, b, c, P, x);
      for (int p = 0; p < 8; ++p) StoreY(Data + 16 * i + 32 * p, _mm256_xor_si256(b[p], c[p]));
    }
    StoreState(cs, x, Counter, XHi, XLo);
  }
  if (i < Blocks) DecryptNI(EncKey, Rounds, P, Counter, XHi, XLo, Data + 16 * i, Blocks - i);
}

}  // namespace tvx::RijndaelGCM
