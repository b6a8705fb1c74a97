// The Montgomery kernels for MULX and ADX (BMI2): for 16 and 32 limbs every row
// T += X * V runs on two carry chains at once (ADCX for the low halves of the products,
// ADOX for the high halves), product and reduction rows alternating; other sizes use the
// portable templates compiled for these instructions. Runs only after MulxAvailable() said
// yes.
#include <cpuid.h>

#include <cstring>

#include "core/QVBigIntegerMontKernel.h"

#define TVX_MULX __attribute__((target("bmi2,adx")))

namespace tvx::BigMont {

bool MulxAvailable() {
  // CPUID leaf 7, EBX bits 8 (BMI2) and 19 (ADX), asked directly: not every compiler's
  // __builtin_cpu_supports knows ADX.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 8)) != 0 && (ebx & (1u << 19)) != 0;
}

namespace {

template <size_t FixedS>
TVX_MULX void Mul(uint64_t* Out, const uint64_t* A, const uint64_t* B, const uint64_t* N,
                  uint64_t N0, size_t S, uint64_t* T) {
  MontMulT<FixedS>(Out, A, B, N, N0, S, T);
}

template <size_t FixedS>
TVX_MULX void Sqr(uint64_t* Out, const uint64_t* A, const uint64_t* N, uint64_t N0, size_t S,
                  uint64_t* T) {
  MontSqrT<FixedS>(Out, A, N, N0, S, T);
}

// One limb of a row: T[j] += lo(X[j] * V) on the CF chain and the previous high half (in P)
// on the OF chain; the new high half goes to Q. The loads never wait for a store.
#define TVX_ROW_STEP(j, P, Q)          \
  "mulxq (" #j ")*8(%[x]), %%r8, %%" Q \
  "\n\t"                               \
  "adcxq (" #j                         \
  ")*8(%[t]), %%r8\n\t"                \
  "adoxq %%" P                         \
  ", %%r8\n\t"                         \
  "movq %%r8, (" #j ")*8(%[t])\n\t"
#define TVX_ROW4(j)                \
  TVX_ROW_STEP(j + 0, "r10", "r9") \
  TVX_ROW_STEP(j + 1, "r9", "r10") TVX_ROW_STEP(j + 2, "r10", "r9") TVX_ROW_STEP(j + 3, "r9", "r10")
#define TVX_ROW16(j) TVX_ROW4(j + 0) TVX_ROW4(j + 4) TVX_ROW4(j + 8) TVX_ROW4(j + 12)
#define TVX_ROW_BEGIN "xorl %%eax, %%eax\n\txorl %%r10d, %%r10d\n\t"
// Both chains and the last high half end in T[S] and T[S + 1].
#define TVX_ROW_END             \
  "movq %c[s0](%[t]), %%r8\n\t" \
  "adcxq %%rax, %%r8\n\t"       \
  "adoxq %%r10, %%r8\n\t"       \
  "movq %%r8, %c[s0](%[t])\n\t" \
  "movq %c[s1](%[t]), %%r8\n\t" \
  "adcxq %%rax, %%r8\n\t"       \
  "adoxq %%rax, %%r8\n\t"       \
  "movq %%r8, %c[s1](%[t])\n\t"

// T[0 .. S + 1] += X[0 .. S - 1] * V.
template <size_t S>
TVX_MULX inline void Row(uint64_t* T, const uint64_t* X, uint64_t V) {
  static_assert(S == 16 || S == 32);
  if constexpr (S == 16) {
    asm volatile(TVX_ROW_BEGIN TVX_ROW16(0) TVX_ROW_END
                 :
                 : [t] "r"(T), [x] "r"(X), "d"(V), [s0] "i"(S * 8), [s1] "i"(S * 8 + 8)
                 : "rax", "r8", "r9", "r10", "cc", "memory");
  } else {
    asm volatile(TVX_ROW_BEGIN TVX_ROW16(0) TVX_ROW16(16) TVX_ROW_END
                 :
                 : [t] "r"(T), [x] "r"(X), "d"(V), [s0] "i"(S * 8), [s1] "i"(S * 8 + 8)
                 : "rax", "r8", "r9", "r10", "cc", "memory");
  }
}

// Out := A * B / 2^(64 S) mod N: row i adds A * B[i] and then m * N at T + i, which clears
// limb i; T holds 2S + 2 limbs and only its first S + 1 are set to zero.
template <size_t S>
TVX_MULX void MulAdx(uint64_t* Out, const uint64_t* A, const uint64_t* B, const uint64_t* N,
                     uint64_t N0, size_t, uint64_t* T) {
  std::memset(T, 0, (S + 1) * 8);
  for (size_t i = 0; i < S; ++i) {
    uint64_t* t = T + i;
    t[S + 1] = 0;
    Row<S>(t, A, B[i]);
    Row<S>(t, N, t[0] * N0);
  }
  FinalSubtract(Out, T + S, T[2 * S], N, S);
}

template <size_t S>
TVX_MULX void SqrAdx(uint64_t* Out, const uint64_t* A, const uint64_t* N, uint64_t N0, size_t,
                     uint64_t* T) {
  MulAdx<S>(Out, A, A, N, N0, S, T);
}

}  // namespace

TKernel MulxKernel(size_t S) {
  if (S == 16) return {MulAdx<16>, SqrAdx<16>};
  if (S == 32) return {MulAdx<32>, SqrAdx<32>};
  return {Mul<0>, Sqr<0>};
}

}  // namespace tvx::BigMont
