// The packed BCD number: text, floating, integer and currency conversions, comparison and
// the BCD variant type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Currency.h"
#include "core/Rtl.h"
#include "core/RtlDateTime.h"
#include "core/Variant.h"

namespace tvx {

// Precision: number of digits (1 to 64). SignSpecialPlaces: bit 7 sign (1 negative), bit 6
// special value, bits 0-5 the number of digits after the decimal point. Fraction: the
// digits as nibbles, the first digit in the high nibble of byte 0.
struct TBcd {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
};
static_assert(sizeof(TBcd) == 34);

inline constexpr int32_t MaxFMTBcdFractionSize = 64;
inline constexpr uint8_t BcdSignBit = 0x80;
inline constexpr uint8_t BcdSpecialBit = 0x40;
inline constexpr uint8_t BcdPlacesMask = 0x3F;

TVX_DECLARE_EXCEPTION(EBcdException, EConvertError);
TVX_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException);

inline constexpr TResString SInvalidBcdValue{"fmtbcd.sinvalidbcdvalue",
                                             "'%s' is not a valid BCD value"};
inline constexpr TResString SBcdOverflow{"fmtbcd.sbcdoverflow", "BCD overflow"};
inline constexpr TResString SInvalidBcdDigits{"fmtbcd.sinvalidbcddigits", "Invalid BCD digits"};

// Digit access (no checks: Index < 64).
inline uint8_t BcdDigit(const TBcd& B, int32_t Index) {
  const uint8_t b = B.Fraction[Index >> 1];
  return (Index & 1) ? (b & 0x0F) : (b >> 4);
}
inline void SetBcdDigit(TBcd& B, int32_t Index, uint8_t Digit) {
  uint8_t& b = B.Fraction[Index >> 1];
  b = (Index & 1) ? uint8_t((b & 0xF0) | Digit) : uint8_t((b & 0x0F) | (Digit << 4));
}
inline bool BcdIsNegative(const TBcd& B) { return (B.SignSpecialPlaces & BcdSignBit) != 0; }
inline int32_t BcdPlaces(const TBcd& B) { return B.SignSpecialPlaces & BcdPlacesMask; }

// The value 0 with one digit and no places.
TBcd NullBcd();

// Text: an optional sign, digits with DecimalSeparator (or '.'), an optional exponent;
// blanks around it are allowed. Leading integer zeros are dropped; the precision is the
// count of the remaining digits (at least 1) and the places the count of fraction digits.
// Fails for other text and for values that need more than 64 digits or 63 places
// (trailing fraction zeros beyond that are dropped).
bool TryStrToBcd(std::string_view S, TBcd& Bcd,
                 const TFormatSettings& Settings = DefaultFormatSettings());
// Raises EBcdException SInvalidBcdValue.
TBcd StrToBcd(std::string_view S, const TFormatSettings& Settings = DefaultFormatSettings());
// Digits with DecimalSeparator; leading zeros and trailing fraction zeros dropped; "0" for zero.
// Raises EBcdException SInvalidBcdDigits for a nibble above 9 or a precision above 64.
std::string BcdToStr(const TBcd& Bcd, const TFormatSettings& Settings = DefaultFormatSettings());

// Through the general text form of at most 15 significant digits. Raises EBcdException for
// NaN and infinities.
TBcd DoubleToBcd(double Value);
double BcdToDouble(const TBcd& Bcd);
TBcd IntegerToBcd(int64_t Value);
// The value rounded to an integer (halves away from zero) or, with Truncate, cut toward
// zero; EBcdOverflowException beyond the int64 range.
int64_t BcdToInt64(const TBcd& Bcd, bool Truncate = false);
// The same rounding or cut into a 128-bit integer; false beyond 30 integer digits.
bool BcdToInt128(const TBcd& Bcd, bool Truncate, __int128& Value);
// -1, 0 or 1 as the sign of A - B.
int32_t BcdCompare(const TBcd& A, const TBcd& B);

// The BCD variant type: a variant holding its own copy of a TBcd.
TVarType VarFMTBcd();
Variant VarFMTBcdCreate(const TBcd& Bcd);
void VarFMTBcdCreate(Variant& Dest, const TBcd& Bcd);
bool VarIsFMTBcd(const Variant& V);
// A BCD variant gives its value; numbers, text and Booleans are converted; other types raise
// EVariantTypeCastError.
TBcd VarToBcd(const Variant& V);

}  // namespace tvx
