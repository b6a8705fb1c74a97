// BCD measures and re-expression, currency to BCD and back, powers of ten.
#pragma once

#include <cstdint>

#include "core/Currency.h"
#include "core/FMTBcd.h"
#include "core/Variant.h"  // CreateVarArray

namespace tvx {

// 10^N: exact table values up to 1e18, products of 1e18 above.
double PowerOfTen(uint32_t N);

// Significant digits: from the first non-zero digit through the later of the last non-zero
// digit and the last integer digit; 0 when every digit is zero.
int32_t BcdPrecision(const TBcd& B);
// Fraction digits up to the last non-zero one; 0 without places, for a zero fraction, and
// when the places exceed the precision.
int32_t BcdScale(const TBcd& B);
// True when every fraction digit is zero.
bool BcdIsIntegral(const TBcd& B);
// True when all 32 digit bytes are zero (sign and places are not looked at).
bool BcdIsZero(const TBcd& B);
// OutBcd := InBcd with Precision digits and Places places, aligned at the decimal point and
// cut without rounding. False when a non-zero digit was dropped; False with OutBcd untouched
// when Precision is above 64 or below 0, or Places is outside 0 to 63.
bool NormalizeBcd(const TBcd& InBcd, TBcd& OutBcd, int32_t Precision, int32_t Places);

// Precision 32, 4 places.
void CurrencyToBcd(TCurrency Value, TBcd& B);
// The value rounded to 4 places (halves away from zero); False beyond the currency range
// or for a BCD with invalid digits.
bool TryBcdToCurrency(const TBcd& B, TCurrency& Value);
// Raises EBcdOverflowException SBcdOverflow where TryBcdToCurrency fails.
TCurrency BcdToCurrency(const TBcd& B);

}  // namespace tvx
