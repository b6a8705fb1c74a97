// GF(2^128) arithmetic of GCM on PCLMULQDQ, shared by the AES-NI kernels (private to the
// cipher's sources). A field element sits in a register as its block read as one
// big-endian number (the block byte-reflected), as the white papers on carry-less
// multiplication for GCM describe; products are reduced after a shift left by one bit.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define TVX_NI __attribute__((target("aes,pclmul,ssse3,sse4.1")))

namespace tvx::RijndaelNI {

TVX_NI inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TVX_NI inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Carry-less 128 x 128 -> 256-bit product.
TVX_NI inline void ClMul(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
  __m128i t0 = _mm_clmulepi64_si128(a, b, 0x00);
  __m128i t1 = _mm_clmulepi64_si128(a, b, 0x10);
  __m128i t2 = _mm_clmulepi64_si128(a, b, 0x01);
  __m128i t3 = _mm_clmulepi64_si128(a, b, 0x11);
  t1 = _mm_xor_si128(t1, t2);
  lo = _mm_xor_si128(t0, _mm_slli_si128(t1, 8));
  hi = _mm_xor_si128(t3, _mm_srli_si128(t1, 8));
}

// The reflected product shifted left by one bit and reduced modulo x^128 + x^7 + x^2 + x + 1.
TVX_NI inline __m128i Reduce(__m128i lo, __m128i hi) {
  __m128i c7 = _mm_srli_epi32(lo, 31);
  __m128i c8 = _mm_srli_epi32(hi, 31);
  lo = _mm_slli_epi32(lo, 1);
  hi = _mm_slli_epi32(hi, 1);
  __m128i c9 = _mm_srli_si128(c7, 12);
  c8 = _mm_slli_si128(c8, 4);
  c7 = _mm_slli_si128(c7, 4);
  lo = _mm_or_si128(lo, c7);
  hi = _mm_or_si128(hi, c8);
  hi = _mm_or_si128(hi, c9);

  __m128i a = _mm_slli_epi32(lo, 31);
  __m128i b = _mm_slli_epi32(lo, 30);
  __m128i c = _mm_slli_epi32(lo, 25);
  a = _mm_xor_si128(a, b);
  a = _mm_xor_si128(a, c);
  b = _mm_srli_si128(a, 4);
  a = _mm_slli_si128(a, 12);
  lo = _mm_xor_si128(lo, a);
  __m128i d = _mm_srli_epi32(lo, 1);
  __m128i e = _mm_srli_epi32(lo, 2);
  __m128i f = _mm_srli_epi32(lo, 7);
  d = _mm_xor_si128(d, e);
  d = _mm_xor_si128(d, f);
  d = _mm_xor_si128(d, b);
  lo = _mm_xor_si128(lo, d);
  return _mm_xor_si128(hi, lo);
}

TVX_NI inline __m128i GfMul(__m128i a, __m128i b) {
  __m128i lo, hi;
  ClMul(a, b, lo, hi);
  return Reduce(lo, hi);
}

TVX_NI inline __m128i Reflect(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Karatsuba sums of several products, reduced once: Lo, Hi and Mid collect a.lo*h.lo,
// a.hi*h.hi and (a.lo^a.hi)*(h.lo^h.hi); K holds h.lo^h.hi in its low half.
struct TGhashSums {
  __m128i Lo, Hi, Mid;
};

TVX_NI inline void SumsStart(TGhashSums& S) { S.Lo = S.Hi = S.Mid = _mm_setzero_si128(); }

TVX_NI inline void SumsAdd(TGhashSums& S, __m128i A, __m128i H, __m128i K) {
  S.Lo = _mm_xor_si128(S.Lo, _mm_clmulepi64_si128(A, H, 0x00));
  S.Hi = _mm_xor_si128(S.Hi, _mm_clmulepi64_si128(A, H, 0x11));
  const __m128i fold = _mm_xor_si128(A, _mm_shuffle_epi32(A, 0x4E));
  S.Mid = _mm_xor_si128(S.Mid, _mm_clmulepi64_si128(fold, K, 0x00));
}

TVX_NI inline __m128i SumsReduce(const TGhashSums& S) {
  const __m128i mid = _mm_xor_si128(S.Mid, _mm_xor_si128(S.Lo, S.Hi));
  return Reduce(_mm_xor_si128(S.Lo, _mm_slli_si128(mid, 8)),
                _mm_xor_si128(S.Hi, _mm_srli_si128(mid, 8)));
}

}  // namespace tvx::RijndaelNI
