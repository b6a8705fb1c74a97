// Montgomery exponentiation over 64-bit limbs for TBigInteger: a fast form for public
// exponents and a constant-time form for secret ones, on the generic or the MULX kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/QVBigInteger.h"

namespace tvx::BigMont {

// Whether Path can run on this CPU (mpAuto and mpGeneric always can).
bool PathAvailable(TModPowPath Path);
// mpAuto resolved once per process: the fastest path the CPU has.
TModPowPath ResolvePath(TModPowPath Path);

// Base^Exp mod M for an odd M > 1 and Base < M; words least significant first, no zero top
// word. Variable time: for public exponents.
std::vector<uint32_t> PowOdd(std::span<const uint32_t> Base, std::span<const uint32_t> Exp,
                             std::span<const uint32_t> M, TModPowPath Path);

// Out (M.size() words) := Base^Exp mod M for any M > 0 (M's top word non-zero). Base may
// be any length. The instructions run and the addresses read depend only on the lengths of
// Base, Exp and M and on M's value, never on the values of Base and Exp.
void PowSecret(std::span<const uint32_t> Base, std::span<const uint32_t> Exp,
               std::span<const uint32_t> M, std::span<uint32_t> Out, TModPowPath Path);

}  // namespace tvx::BigMont
