// The number readers of the text converters: integer, unsigned integer, decimal (extended),
// BCD (TBcd) and Boolean. Each reads an 8-bit view in place, allocates nothing, raises nothing
// and answers whether the text is valid.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/FMTBcd.h"

namespace tvx::convert {

// Bytes of 0x20 and below dropped from both ends.
std::string_view TrimNumberText(std::string_view Text) noexcept;

// Blanks and tabs, a sign, a base prefix ("$", "x", "X", "0x", "0X" hexadecimal, "%" binary,
// "&" octal) and digits up to a zero byte. Decimal values must fit int64; prefixed values may
// reach 2^64 - 1 and are taken as two's complement.
bool ReadIntegerText(std::string_view Text, int64_t& Value) noexcept;
// The same without "-", every base up to 2^64 - 1.
bool ReadUnsignedText(std::string_view Text, uint64_t& Value) noexcept;
// Digits, a "." and an exponent, or "Inf" / "Nan"; rounded to 28 significant digits (halves
// to even), then to the nearest extended. Separators: a "," makes the text invalid.
bool ReadDecimalText(std::string_view Text, long double& Value) noexcept;
// The common short form read as the float converters read it (the first "," or "." taken as
// the point, then ReadDecimalText), with the same value: trimmed, a sign, digits with one point,
// at most 19 significant digits, an exponent of at most four digits, the power within 10^+-27.
// False for any other text, valid or not: the caller then takes the general path.
bool ReadShortDecimal(std::string_view Text, long double& Value) noexcept;
// The double and the single nearest to a decimal text that a reader above read as X. X rounded
// once more is nearest unless X lies exactly halfway between two of the narrower values (the
// extended rounding may have moved it there); then the text decides. Text as the reader took
// it: trimmed here, its first "," or "." the point.
double NearestDouble(long double X, std::string_view Text) noexcept;
float NearestSingle(long double X, std::string_view Text) noexcept;
// ReadDecimalText without the separator check and trimming.
bool ReadDecimalNumber(std::string_view Text, long double& Value) noexcept;
// A decimal of at most 64 digits and 63 places with "." and an exponent below 1000; an empty
// or blank text is zero (the all-zero record).
bool ReadBcdText(std::string_view Text, TBcd& Value) noexcept;
// A number (true when not zero), or "TRUE" / "FALSE" in any case.
bool ReadBooleanText(std::string_view Text, bool& Value) noexcept;

}  // namespace tvx::convert
