// Checks of safe-array result codes.
#pragma once

#include <cstdint>

namespace tvx {

// Safe-array result codes.
inline constexpr int32_t VAR_BADINDEX = static_cast<int32_t>(0x8002000Bu);
inline constexpr int32_t VAR_ARRAYISLOCKED = static_cast<int32_t>(0x8002000Du);

// Answers Code when it is >= 0; otherwise raises ESafeArrayBoundsError "Variant array bounds
// error" for VAR_BADINDEX, ESafeArrayLockedError "Variant array locked" for VAR_ARRAYISLOCKED
// and ESafeArrayError with the default text for any other negative code, each with the code.
int32_t SafeArrayCheck(int32_t Code);

}  // namespace tvx
