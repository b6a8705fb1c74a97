// Montgomery multiplication and squaring over 64-bit limbs (least significant first), written
// once as templates: FixedS > 0 fixes the limb count at compile time (fully unrollable loops),
// FixedS == 0 takes it at run time. Included by the kernel files only, each of which compiles
// them for its own instruction set. Every function runs the same instructions for every
// value of its operands: no branch and no address depends on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx::BigMont {

using u128 = unsigned __int128;

[[gnu::always_inline]] inline uint64_t Lo64(u128 X) { return static_cast<uint64_t>(X); }
[[gnu::always_inline]] inline uint64_t Hi64(u128 X) { return static_cast<uint64_t>(X >> 64); }

// Out := T - N when T (S limbs and Top above them, below 2N) is at least N, else T; chosen
// by a mask.
[[gnu::always_inline]] inline void FinalSubtract(uint64_t* Out, const uint64_t* T, uint64_t Top,
                                                 const uint64_t* N, size_t S) {
  uint64_t borrow = 0;
  for (size_t j = 0; j < S; ++j) {
    const u128 d = u128(T[j]) - N[j] - borrow;
    Out[j] = Lo64(d);
    borrow = Hi64(d) & 1;
  }
  // Keep T exactly when the subtraction borrowed and there is no top limb.
  const uint64_t keep = uint64_t(0) - (borrow & (Top ^ 1));
  for (size_t j = 0; j < S; ++j) Out[j] = (T[j] & keep) | (Out[j] & ~keep);
}

// Out := A * B / 2^(64 S) mod N (operands below N; Out may be A or B). Product and reduction
// run fused in one pass per limb of B on two carry chains; T holds S + 1 limbs.
template <size_t FixedS>
[[gnu::always_inline]] inline void MontMulT(uint64_t* Out, const uint64_t* A, const uint64_t* B,
                                            const uint64_t* N, uint64_t N0, size_t RunS,
                                            uint64_t* T) {
  const size_t S = FixedS ? FixedS : RunS;
  uint64_t* t = T;
  {
    // First limb of B: t starts empty, so nothing is added from it.
    const uint64_t b0 = B[0];
    u128 x = u128(A[0]) * b0;
    uint64_t c1 = Hi64(x);
    const uint64_t m = Lo64(x) * N0;
    u128 y = u128(m) * N[0] + Lo64(x);
    uint64_t c2 = Hi64(y);
    for (size_t j = 1; j < S; ++j) {
      x = u128(A[j]) * b0 + c1;
      c1 = Hi64(x);
      y = u128(m) * N[j] + Lo64(x) + c2;
      c2 = Hi64(y);
      t[j - 1] = Lo64(y);
    }
    x = u128(c1) + c2;
    t[S - 1] = Lo64(x);
    t[S] = Hi64(x);
  }
  for (size_t i = 1; i < S; ++i) {
    const uint64_t bi = B[i];
    u128 x = u128(A[0]) * bi + t[0];
    uint64_t c1 = Hi64(x);
    const uint64_t m = Lo64(x) * N0;
    u128 y = u128(m) * N[0] + Lo64(x);
    uint64_t c2 = Hi64(y);
    for (size_t j = 1; j < S; ++j) {
      x = u128(A[j]) * bi + t[j] + c1;
      c1 = Hi64(x);
      y = u128(m) * N[j] + Lo64(x) + c2;
      c2 = Hi64(y);
      t[j - 1] = Lo64(y);
    }
    x = u128(t[S]) + c1 + c2;
    t[S - 1] = Lo64(x);
    t[S] = Hi64(x);
  }
  FinalSubtract(Out, t, t[S], N, S);
}

// Out := A^2 / 2^(64 S) mod N: each cross product once, doubled, the squares added, then the
// Montgomery reduction of the 2S limbs. T holds 2S limbs.
template <size_t FixedS>
[[gnu::always_inline]] inline void MontSqrT(uint64_t* Out, const uint64_t* A, const uint64_t* N,
                                            uint64_t N0, size_t RunS, uint64_t* T) {
  const size_t S = FixedS ? FixedS : RunS;
  uint64_t* t = T;
  t[0] = 0;
  t[2 * S - 1] = 0;
  {
    uint64_t c = 0;
    for (size_t j = 1; j < S; ++j) {
      const u128 x = u128(A[0]) * A[j] + c;
      t[j] = Lo64(x);
      c = Hi64(x);
    }
    t[S] = c;
  }
  for (size_t i = 1; i + 1 < S; ++i) {
    uint64_t c = 0;
    const uint64_t ai = A[i];
    for (size_t j = i + 1; j < S; ++j) {
      const u128 x = u128(ai) * A[j] + t[i + j] + c;
      t[i + j] = Lo64(x);
      c = Hi64(x);
    }
    t[i + S] = c;
  }
  uint64_t top = 0;
  for (size_t k = 0; k < 2 * S; ++k) {
    const uint64_t v = t[k];
    t[k] = (v << 1) | top;
    top = v >> 63;
  }
  uint64_t c = 0;
  for (size_t i = 0; i < S; ++i) {
    const u128 sq = u128(A[i]) * A[i];
    u128 x = u128(t[2 * i]) + Lo64(sq) + c;
    t[2 * i] = Lo64(x);
    x = u128(t[2 * i + 1]) + Hi64(sq) + Hi64(x);
    t[2 * i + 1] = Lo64(x);
    c = Hi64(x);
  }
  // Reduction: row i clears limb i; its carry goes into limb i + S together with the carry
  // left over from the row before, so no carry runs further.
  uint64_t extra = 0;
  for (size_t i = 0; i < S; ++i) {
    const uint64_t m = t[i] * N0;
    uint64_t cc = 0;
    for (size_t j = 0; j < S; ++j) {
      const u128 x = u128(m) * N[j] + t[i + j] + cc;
      t[i + j] = Lo64(x);
      cc = Hi64(x);
    }
    const u128 x = u128(t[i + S]) + cc + extra;
    t[i + S] = Lo64(x);
    extra = Hi64(x);
  }
  FinalSubtract(Out, t + S, extra, N, S);
}

// One kernel set: Montgomery product and square for a limb count (fixed or run time).
using TMulFn = void (*)(uint64_t* Out, const uint64_t* A, const uint64_t* B, const uint64_t* N,
                        uint64_t N0, size_t S, uint64_t* T);
using TSqrFn = void (*)(uint64_t* Out, const uint64_t* A, const uint64_t* N, uint64_t N0, size_t S,
                        uint64_t* T);
struct TKernel {
  TMulFn Mul;
  TSqrFn Sqr;
};

// The kernels of each file: fixed ones for 16 and 32 limbs, the run-time one for the rest.
TKernel GenericKernel(size_t S);
TKernel MulxKernel(size_t S);
bool MulxAvailable();

}  // namespace tvx::BigMont
