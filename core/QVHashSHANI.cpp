// SHA-256 compression on the SHA extensions; runs only after Available() said yes.
#include "core/QVHashSHANI.h"

#include <cpuid.h>
#include <immintrin.h>

// Enables these instruction sets per function, so Available() is still compiled for the build's
// baseline.
#define TVX_SHANI __attribute__((target("sha,sse4.1,ssse3")))

namespace tvx::HashSHANI {

// clang-format off
alignas(16) const uint32_t cSha256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};
// clang-format on

bool Available() {
  // __builtin_cpu_supports reads data that this call fills; it matters when Available() runs
  // before the static constructors.
  __builtin_cpu_init();
  // The SHA extensions are CPUID leaf 7, EBX bit 29: asked directly, since not every
  // compiler's __builtin_cpu_supports knows them.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid_count returns 0 when the CPU has no leaf 7, and then ebx is not looked at.
  const bool sha = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 29)) != 0;
  return sha && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
}

TVX_SHANI void Sha256Compress(uint32_t* State, const uint8_t* Data, size_t Blocks) {
  // Reverses the bytes of each 32-bit word, as SHA-256 reads its message big-endian: bytes 61 62
  // 63 80 become 0x61626380.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The rounds instruction keeps the state as ABEF and CDGH.
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(State + 4));
  // From low to high lane, tmp becomes B A D C and state1 H G F E; the alignr then gives F E B A
  // and the blend H G D C.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  state1 = _mm_shuffle_epi32(state1, 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);

  for (size_t b = 0; b < Blocks; ++b, Data += 64) {
    // The block's input state, added back after its 64 rounds.
    const __m128i save0 = state0, save1 = state1;
    __m128i w[4];
    for (int g = 0; g < 16; ++g) {
      // w is a ring of four groups, and cur is the oldest slot: at g = 4, w[0] holds W0..W3 and
      // receives W16..W19.
      __m128i& cur = w[g & 3];
      if (g < 4) {
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * g)),
                               byteSwap);
      } else {
        // W[4g..4g+3] from the four previous groups.
        const __m128i w4 = w[g & 3], w3 = w[(g + 1) & 3], w2 = w[(g + 2) & 3], w1 = w[(g + 3) & 3];
        // msg1 adds sigma0 of W[t-15] to W[t-16], the alignr supplies W[t-7] (W9..W12 at g = 4),
        // and msg2 adds sigma1 of W[t-2], including the words it has just made.
        cur = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(w4, w3), _mm_alignr_epi8(w1, w2, 4)), w1);
      }
      __m128i msg =
          _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(cSha256 + 4 * g)));
      // Two rounds use the low two words of msg and return the new ABEF; the old ABEF serves as
      // the new CDGH. The second call swaps the roles back.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }

  // Undoes the lane order of the entry: A B E F and G H C D recombine into A B C D and E F G H.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State + 4), state1);
}

}  // namespace tvx::HashSHANI
