// The SSSE3 ChaCha20 kernel: four blocks per step, each 128-bit register holding one state
// word of the four blocks; the rotations by 16 and 8 are byte shuffles. Runs only after
// Ssse3Available() said yes.
#include <immintrin.h>

#include <cstring>

#include "core/QVCipherChaCha20SIMD.h"

// XORs the ChaCha20 key stream into a buffer in place. XorSSSE3 has Blocks4 fill a stack buffer
// with four blocks of key stream, XORs in as many as are still wanted and wipes the buffer at the
// end. Blocks4 mixes the words with Quarter, then uses Transpose to get from one word per register
// back to the byte order of the blocks. No state is kept between calls, so the caller carries the
// counter forward.
#define TVX_SSSE3 __attribute__((target("ssse3")))
#define TVX_SSSE3_INLINE TVX_SSSE3 inline __attribute__((always_inline))

namespace tvx::ChaChaSIMD {

bool Ssse3Available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

namespace {

using V = __m128i;

TVX_SSSE3_INLINE V Rot16(V x) {
  // Each word takes its bytes 2, 3, 0, 1 (lowest first), so 0x11223344 becomes 0x33441122.
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
TVX_SSSE3_INLINE V Rot8(V x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
}
template <int N>
TVX_SSSE3_INLINE V Rot(V x) {
  return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

TVX_SSSE3_INLINE void Quarter(V& a, V& b, V& c, V& d) {
  a = _mm_add_epi32(a, b);
  d = Rot16(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = Rot<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(a, b);
  d = Rot8(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = Rot<7>(_mm_xor_si128(b, c));
}

// Rows A..D (word i of blocks 0..3) become block 0..3's four words.
TVX_SSSE3_INLINE void Transpose(V& a, V& b, V& c, V& d) {
  const V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const V t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// The key stream of four blocks from Counter into Out (256 bytes).
TVX_SSSE3_INLINE void Blocks4(const uint8_t* State, uint32_t Counter, uint8_t* Out) {
  V s[16], x[16];
  for (int i = 0; i < 16; ++i) {
    uint32_t w;
    std::memcpy(&w, State + 4 * i, 4);
    s[i] = _mm_set1_epi32(static_cast<int>(w));
  }
  // The counter replaces word 12 of State. Each lane wraps on its own with no carry into word 13:
  // 0xFFFFFFFE gives 0xFFFFFFFE, 0xFFFFFFFF, 0, 1.
  s[12] = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(Counter)), _mm_set_epi32(3, 2, 1, 0));
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int r = 0; r < 10; ++r) {
    Quarter(x[0], x[4], x[8], x[12]);
    Quarter(x[1], x[5], x[9], x[13]);
    Quarter(x[2], x[6], x[10], x[14]);
    Quarter(x[3], x[7], x[11], x[15]);
    // The second four calls work on the diagonals of the 4 x 4 state, the first four on its
    // columns.
    Quarter(x[0], x[5], x[10], x[15]);
    Quarter(x[1], x[6], x[11], x[12]);
    Quarter(x[2], x[7], x[8], x[13]);
    Quarter(x[3], x[4], x[9], x[14]);
  }
  // Without adding the input state back, the rounds could be run backwards from the key stream to
  // the key.
  for (int i = 0; i < 16; ++i) x[i] = _mm_add_epi32(x[i], s[i]);
  for (int g = 0; g < 4; ++g) {
    Transpose(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
    for (int b = 0; b < 4; ++b)
      _mm_storeu_si128(reinterpret_cast<V*>(Out + 64 * b + 16 * g), x[4 * g + b]);
  }
}

}  // namespace

TVX_SSSE3 void XorSSSE3(const uint8_t* State, uint32_t Counter, uint8_t* Data, size_t Blocks) {
  alignas(16) uint8_t ks[256];
  while (Blocks > 0) {
    Blocks4(State, Counter, ks);
    // A short tail still generates four blocks but uses only n of them: 5 blocks run as 4, then 1.
    const size_t n = Blocks < 4 ? Blocks : 4;
    for (size_t i = 0; i < n * 64; i += 16) {
      V* p = reinterpret_cast<V*>(Data + i);
      _mm_storeu_si128(
          p, _mm_xor_si128(_mm_loadu_si128(p), _mm_load_si128(reinterpret_cast<const V*>(ks + i))));
    }
    Data += n * 64;
    Blocks -= n;
    Counter += 4;
  }
  std::memset(ks, 0, sizeof(ks));
  // Makes the compiler assume ks is read here, so it can't drop the memset as a dead store.
  asm volatile("" : : "r"(ks) : "memory");
}

}  // namespace tvx::ChaChaSIMD
