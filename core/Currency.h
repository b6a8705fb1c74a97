// The currency value: a signed 64-bit count of ten-thousandths.
#pragma once

#include <compare>
#include <cstdint>

namespace tvx {

struct TCurrency {
  int64_t Scaled = 0;  // the value times 10,000

  static constexpr TCurrency FromScaled(int64_t Scaled) { return TCurrency{Scaled}; }
  static constexpr int64_t Scale = 10000;

  friend constexpr bool operator==(TCurrency, TCurrency) = default;
  friend constexpr auto operator<=>(TCurrency, TCurrency) = default;
};

static_assert(sizeof(TCurrency) == 8);

inline constexpr TCurrency MinCurrency = TCurrency::FromScaled(INT64_MIN);
inline constexpr TCurrency MaxCurrency = TCurrency::FromScaled(INT64_MAX);

}  // namespace tvx
