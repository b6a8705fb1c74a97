// The AVX2 ChaCha20 kernel: eight blocks per step, each 256-bit register holding one state
// word of the eight blocks; the rotations by 16 and 8 are byte shuffles. Fewer than eight
// blocks left go through the SSSE3 kernel. Runs only after Avx2Available() said yes.
#include <immintrin.h>

#include <cstring>

#include "core/QVCipherChaCha20SIMD.h"

#define TVX_AVX2 __attribute__((target("avx2")))
#define TVX_AVX2_INLINE TVX_AVX2 inline __attribute__((always_inline))

namespace tvx::ChaChaSIMD {

bool Avx2Available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

namespace {

using Y = __m256i;

TVX_AVX2_INLINE Y Rot16(Y x) {
  return _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(_mm_set_epi8(
                                    13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2)));
}
TVX_AVX2_INLINE Y Rot8(Y x) {
  return _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(_mm_set_epi8(
                                    14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3)));
}
template <int N>
TVX_AVX2_INLINE Y Rot(Y x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

TVX_AVX2_INLINE void Quarter(Y& a, Y& b, Y& c, Y& d) {
  a = _mm256_add_epi32(a, b);
  d = Rot16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = Rot<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b);
  d = Rot8(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = Rot<7>(_mm256_xor_si256(b, c));
}

// Within each 128-bit half: rows A..D (word i of four blocks) become the blocks' four words.
TVX_AVX2_INLINE void Transpose(Y& a, Y& b, Y& c, Y& d) {
  const Y t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
  const Y t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t1);
  b = _mm256_unpackhi_epi64(t0, t1);
  c = _mm256_unpacklo_epi64(t2, t3);
  d = _mm256_unpackhi_epi64(t2, t3);
}

TVX_AVX2_INLINE void Xor32(uint8_t* P, Y K) {
  Y* p = reinterpret_cast<Y*>(P);
  _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), K));
}

// Eight blocks from Counter XORed into Data (512 bytes).
TVX_AVX2_INLINE void Blocks8(const uint8_t* State, uint32_t Counter, uint8_t* Data) {
  Y s[16], x[16];
  for (int i = 0; i < 16; ++i) {
    uint32_t w;
    std::memcpy(&w, State + 4 * i, 4);
    s[i] = _mm256_set1_epi32(static_cast<int>(w));
  }
  s[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(Counter)),
                           _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int r = 0; r < 10; ++r) {
    Quarter(x[0], x[4], x[8], x[12]);
    Quarter(x[1], x[5], x[9], x[13]);
    Quarter(x[2], x[6], x[10], x[14]);
    Quarter(x[3], x[7], x[11], x[15]);
    Quarter(x[0], x[5], x[10], x[15]);
    Quarter(x[1], x[6], x[11], x[12]);
    Quarter(x[2], x[7], x[8], x[13]);
    Quarter(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], s[i]);
  for (int g = 0; g < 4; ++g) Transpose(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
  // x[4g + b] holds words 4g .. 4g+3 of block b (low half) and of block b + 4 (high half).
  for (int b = 0; b < 4; ++b) {
    Xor32(Data + 64 * b, _mm256_permute2x128_si256(x[b], x[4 + b], 0x20));
    Xor32(Data + 64 * b + 32, _mm256_permute2x128_si256(x[8 + b], x[12 + b], 0x20));
    Xor32(Data + 64 * (b + 4), _mm256_permute2x128_si256(x[b], x[4 + b], 0x31));
    Xor32(Data + 64 * (b + 4) + 32, _mm256_permute2x128_si256(x[8 + b], x[12 + b], 0x31));
  }
}

}  // namespace

TVX_AVX2 void XorAVX2(const uint8_t* State, uint32_t Counter, uint8_t* Data, size_t Blocks) {
  for (; Blocks >= 8; Blocks -= 8, Data += 512, Counter += 8) Blocks8(State, Counter, Data);
  if (Blocks > 0) XorSSSE3(State, Counter, Data, Blocks);
}

}  // namespace tvx::ChaChaSIMD
