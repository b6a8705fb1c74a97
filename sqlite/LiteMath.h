// The 22 math functions every connection offers (COS ... LOG10), computed in extended
// precision with explicit domain and range checks: none ever answers NaN or infinity.
#pragma once

#include <cstdint>

#include "core/Rtl.h"

namespace tvx {

class TSQLiteFunctionManager;

namespace LiteMathConsts {
inline constexpr TResString SNotANumber{"litemath.snotanumber", "%s: argument is not a number"};
inline constexpr TResString SDomainError{"litemath.sdomainerror", "%s: argument out of domain"};
inline constexpr TResString SDivByZero{"litemath.sdivbyzero", "%s: division by zero"};
inline constexpr TResString SOverflow{"litemath.soverflow", "%s: result out of range"};
}  // namespace LiteMathConsts

// A domain or range failure of a math function.
TVX_DECLARE_EXCEPTION(EMathError, Exception);

// Adds the 22 functions to Manager (replacing engine built-ins of the same name and argument
// count), then reseeds RAND's generator with the current Unix time in seconds.
void RegisterMathFunctions(TSQLiteFunctionManager& Manager);

// RAND's generator is one for the process, locked; reseeding it is what a connect does.
void SeedMathRandom(uint32_t Seed);

}  // namespace tvx
