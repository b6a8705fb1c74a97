// The 4-way AVX2 form of Poly1305: lane j of each register holds one 26-bit limb of an
// accumulator that takes every fourth block, multiplied by r^4 per step; at the end the
// lanes are multiplied by r^4, r^3, r^2 and r and summed, which equals the block-by-block
// result. Runs only on CPUs with AVX2 (the caller's path says so).
#include <immintrin.h>

#include <cstring>

#include "core/QVCipherPoly1305.h"
#include "core/QVHashAlgorithm.h"

#define TVX_AVX2 __attribute__((target("avx2")))
#define TVX_AVX2_INLINE TVX_AVX2 inline __attribute__((always_inline))

namespace tvx {

namespace {

using u128 = unsigned __int128;
using Y = __m256i;
constexpr uint64_t KMask = 0x3FFFFFF;

// H[0] + H[1] 2^64 + H[2] 2^128 as five 26-bit limbs (the top one may be wider).
void ToLimbs(const uint64_t* H, uint64_t (&L)[5]) {
  L[0] = H[0] & KMask;
  L[1] = (H[0] >> 26) & KMask;
  L[2] = ((H[0] >> 52) | (H[1] << 12)) & KMask;
  L[3] = (H[1] >> 14) & KMask;
  L[4] = (H[1] >> 40) | (H[2] << 24);
}

// D (limb sums below 2^61) carried and put back into radix 2^64, partly reduced.
void FromSums(uint64_t (&D)[5], uint64_t* H) {
  for (int i = 0; i < 4; ++i) {
    D[i + 1] += D[i] >> 26;
    D[i] &= KMask;
  }
  D[0] += (D[4] >> 26) * 5;
  D[4] &= KMask;
  D[1] += D[0] >> 26;
  D[0] &= KMask;
  const u128 t = u128(D[0]) + (u128(D[1]) << 26) + (u128(D[2]) << 52);
  const u128 t2 = (t >> 64) + (u128(D[3]) << 14) + (u128(D[4]) << 40);
  H[0] = static_cast<uint64_t>(t);
  H[1] = static_cast<uint64_t>(t2);
  H[2] = static_cast<uint64_t>(t2 >> 64);
}

// A * B mod 2^130 - 5 on 26-bit limbs (any values below 2^130 + a little).
void MulLimbs(const uint64_t (&A)[5], const uint64_t (&B)[5], uint64_t (&Out)[5]) {
  uint64_t d[5] = {};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const uint64_t p = A[i] * B[j];
      if (i + j < 5)
        d[i + j] += p;
      else
        d[i + j - 5] += p * 5;
    }
  uint64_t h[3];
  FromSums(d, h);
  ToLimbs(h, Out);
}

TVX_AVX2_INLINE Y Lanes(const uint64_t (&L)[4]) {
  return _mm256_set_epi64x(static_cast<long long>(L[3]), static_cast<long long>(L[2]),
                           static_cast<long long>(L[1]), static_cast<long long>(L[0]));
}

// Four blocks as 26-bit limbs, block j in lane j, each with 2^128 added.
TVX_AVX2_INLINE void LoadBlocks(const uint8_t* P, Y (&M)[5]) {
  const Y a = _mm256_loadu_si256(reinterpret_cast<const Y*>(P));
  const Y b = _mm256_loadu_si256(reinterpret_cast<const Y*>(P + 32));
  const Y lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
  const Y hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
  const Y mask = _mm256_set1_epi64x(KMask);
  M[0] = _mm256_and_si256(lo, mask);
  M[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
  M[2] =
      _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
  M[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
  M[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
}

// D := H * R with S = 5 R, lane by lane, limb sums without carrying.
TVX_AVX2_INLINE void Mul(const Y (&H)[5], const Y (&R)[5], const Y (&S)[5], Y (&D)[5]) {
  for (int k = 0; k < 5; ++k) {
    Y d = _mm256_setzero_si256();
    for (int i = 0; i < 5; ++i) {
      const int j = k - i;
      d = _mm256_add_epi64(d, _mm256_mul_epu32(H[i], j >= 0 ? R[j] : S[j + 5]));
    }
    D[k] = d;
  }
}

TVX_AVX2_INLINE void Carry(Y (&D)[5], Y (&H)[5]) {
  const Y mask = _mm256_set1_epi64x(KMask);
  for (int i = 0; i < 4; ++i) {
    D[i + 1] = _mm256_add_epi64(D[i + 1], _mm256_srli_epi64(D[i], 26));
    H[i] = _mm256_and_si256(D[i], mask);
  }
  const Y c = _mm256_srli_epi64(D[4], 26);
  H[4] = _mm256_and_si256(D[4], mask);
  H[0] = _mm256_add_epi64(H[0], _mm256_add_epi64(c, _mm256_slli_epi64(c, 2)));
  H[1] = _mm256_add_epi64(H[1], _mm256_srli_epi64(H[0], 26));
  H[0] = _mm256_and_si256(H[0], mask);
}

}  // namespace

TVX_AVX2 size_t Poly1305BlocksAVX2(TPoly1305& P, const uint8_t* Data, size_t Count) {
  const size_t groups = Count / 64;
  if (groups < 2) return 0;
  uint64_t r[4][5], h[5];
  const uint64_t r64[3] = {P.R[0], P.R[1], 0};
  ToLimbs(r64, r[0]);  // r, r^2, r^3, r^4
  MulLimbs(r[0], r[0], r[1]);
  MulLimbs(r[1], r[0], r[2]);
  MulLimbs(r[2], r[0], r[3]);
  ToLimbs(P.H, h);
  Y r4[5], s4[5], rr[5], ss[5], acc[5], m[5], d[5];
  for (int k = 0; k < 5; ++k) {
    r4[k] = _mm256_set1_epi64x(static_cast<long long>(r[3][k]));
    s4[k] = _mm256_set1_epi64x(static_cast<long long>(r[3][k] * 5));
    const uint64_t pw[4] = {r[3][k], r[2][k], r[1][k], r[0][k]};  // lane j: r^(4 - j)
    rr[k] = Lanes(pw);
    const uint64_t pw5[4] = {pw[0] * 5, pw[1] * 5, pw[2] * 5, pw[3] * 5};
    ss[k] = Lanes(pw5);
    const uint64_t h0[4] = {h[k], 0, 0, 0};
    acc[k] = Lanes(h0);
  }
  LoadBlocks(Data, m);
  for (int k = 0; k < 5; ++k) acc[k] = _mm256_add_epi64(acc[k], m[k]);
  for (size_t g = 1; g < groups; ++g) {
    Mul(acc, r4, s4, d);
    Carry(d, acc);
    LoadBlocks(Data + 64 * g, m);
    for (int k = 0; k < 5; ++k) acc[k] = _mm256_add_epi64(acc[k], m[k]);
  }
  Mul(acc, rr, ss, d);
  uint64_t sums[5];
  for (int k = 0; k < 5; ++k) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<Y*>(lanes), d[k]);
    sums[k] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  FromSums(sums, P.H);
  WipeMemory(r, sizeof(r));
  WipeMemory(h, sizeof(h));
  WipeMemory(sums, sizeof(sums));
  return groups * 64;
}

}  // namespace tvx
