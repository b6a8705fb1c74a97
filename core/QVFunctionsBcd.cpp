// BCD measures and re-expression, currency to BCD and back, powers of ten.
#include "core/QVFunctionsBcd.h"

#include <cstring>

namespace tvx {

namespace {
// A TBcd holds 32 digit bytes, two digits each, so a larger Precision is cut to 64 to keep the
// digit loops inside the record.
int32_t DigitCount(const TBcd& B) { return B.Precision > 64 ? 64 : B.Precision; }
}  // namespace

double PowerOfTen(uint32_t N) {
  // clang-format off
  static constexpr double cTable[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  // clang-format on
  if (N <= 18) return cTable[N];
  double r = 1e18;
  N -= 18;
  // Stops with N between 1 and 18, so the last table index stays in range. For N = 40 the loop
  // runs once, leaving r = 1e36 and N = 4, and the result is 1e36 * 1e4.
  while (N > 18) {
    r *= 1e18;
    N -= 18;
  }
  return r * cTable[N];
}

int32_t BcdPrecision(const TBcd& B) {
  const int32_t p = DigitCount(B);
  int32_t first = -1, last = -1;
  for (int32_t i = 0; i < p; ++i) {
    if (BcdDigit(B, i) != 0) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return 0;
  // Index of the units digit. Trailing integer zeros count but trailing fraction zeros do not:
  // 0100 without places gives 3, and 1200.50 gives 5.
  const int32_t lastInt = p - BcdPlaces(B) - 1;
  return (last > lastInt ? last : lastInt) - first + 1;
}

int32_t BcdScale(const TBcd& B) {
  const int32_t p = DigitCount(B), places = BcdPlaces(B);
  if (places == 0 || places > p) return 0;
  // Scans the fraction from its right end. For 12.3400 the first non-zero digit is at i = 3,
  // giving 3 - (6 - 4) + 1 = 2.
  for (int32_t i = p - 1; i >= p - places; --i)
    if (BcdDigit(B, i) != 0) return i - (p - places) + 1;
  return 0;
}

bool BcdIsIntegral(const TBcd& B) {
  const int32_t p = DigitCount(B), places = BcdPlaces(B);
  const int32_t from = places >= p ? 0 : p - places;
  for (int32_t i = from; i < p; ++i)
    if (BcdDigit(B, i) != 0) return false;
  return true;
}

bool BcdIsZero(const TBcd& B) {
  for (uint8_t b : B.Fraction)
    if (b) return false;
  return true;
}

bool NormalizeBcd(const TBcd& InBcd, TBcd& OutBcd, int32_t Precision, int32_t Places) {
  if (Precision > 64 || Precision < 0 || Places < 0 || Places > 63) return false;
  const TBcd in = InBcd;  // OutBcd may be InBcd
  const int32_t p = DigitCount(in), places = BcdPlaces(in);
  // Digit i of a value with n digits and s places has the weight 10^(n - s - 1 - i).
  bool exact = true;
  TBcd out;
  std::memset(&out, 0, sizeof(out));
  for (int32_t i = 0; i < p; ++i) {
    const uint8_t d = BcdDigit(in, i);
    const int32_t exp = p - places - 1 - i;
    // Target position with the same weight. Taking 12.345 to Precision 6 and Places 2 moves digit
    // 0 to position 2, while the final 5 lands on position 6, outside the result, so 0012.34 is
    // stored and the result is false.
    const int32_t j = Precision - Places - 1 - exp;
    if (j >= 0 && j < Precision)
      SetBcdDigit(out, j, d);
    else if (d != 0)
      exact = false;
  }
  out.Precision = static_cast<uint8_t>(Precision);
  out.SignSpecialPlaces = static_cast<uint8_t>(Places | (in.SignSpecialPlaces & BcdSignBit));
  // Stored even when digits were dropped, so a caller that gets false here still receives the cut
  // value.
  OutBcd = out;
  return exact;
}

void CurrencyToBcd(TCurrency Value, TBcd& B) {
  std::memset(&B, 0, sizeof(B));
  B.Precision = 32;
  B.SignSpecialPlaces = 4;
  // Negating in unsigned arithmetic also yields the magnitude of the lowest int64_t, which has no
  // positive counterpart.
  uint64_t mag = Value.Scaled < 0 ? 0 - static_cast<uint64_t>(Value.Scaled)
                                  : static_cast<uint64_t>(Value.Scaled);
  if (Value.Scaled < 0) B.SignSpecialPlaces |= BcdSignBit;
  for (int32_t i = 31; i >= 0 && mag; --i) {
    SetBcdDigit(B, i, static_cast<uint8_t>(mag % 10));
    mag /= 10;
  }
}

bool TryBcdToCurrency(const TBcd& B, TCurrency& Value) {
  if (B.Precision > 64) return false;
  const int32_t p = B.Precision, places = BcdPlaces(B);
  // value * 10^4, digits beyond the fourth place rounded half away from zero
  unsigned __int128 v = 0;
  // Checking against 2^64 after each step keeps the products and the sum far below the 128-bit
  // range, whatever the exponent.
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 64;
  bool roundUp = false;
  for (int32_t i = 0; i < p; ++i) {
    const uint8_t d = BcdDigit(B, i);
    if (d > 9) return false;
    const int32_t exp = p - places - 1 - i + 4;  // weight of the digit in ten-thousandths
    if (exp < 0) {
      // Only the fifth decimal decides the rounding: 1.23455 gives 12345 and rounds up to 12346.
      if (exp == -1) roundUp = d >= 5;
      continue;
    }
    unsigned __int128 w = d;
    for (int32_t k = 0; k < exp && w; ++k) {
      w *= 10;
      if (w > limit) return false;
    }
    v += w;
    if (v > limit) return false;
  }
  if (roundUp) ++v;
  const bool neg = BcdIsNegative(B) && v != 0;
  // The negative range reaches one unit further than the positive one, so the limit depends on the
  // sign and is tested after rounding.
  const unsigned __int128 max = neg ? (static_cast<unsigned __int128>(1) << 63)
                                    : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (v > max) return false;
  Value = TCurrency::FromScaled(neg ? static_cast<int64_t>(-static_cast<__int128>(v))
                                    : static_cast<int64_t>(v));
  return true;
}

TCurrency BcdToCurrency(const TBcd& B) {
  TCurrency c;
  if (!TryBcdToCurrency(B, c)) throw EBcdOverflowException(SBcdOverflow);
  return c;
}

}  // namespace tvx
