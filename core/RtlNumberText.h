// Number and Boolean text of the run-time for the value converters: integer text with radix
// prefixes, floating text into an extended value, Boolean text and the general float text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

// Integer text: optional leading blanks and tabs, an optional "+" or "-", an optional radix
// prefix ("$", "x", "X", "0x", "0X" hexadecimal, "&" octal, "%" binary), then at least one
// digit of that radix and nothing else. Texts of 256 or more characters are refused. A radix
// text may give the two's complement form of a negative int64 ("$FFFFFFFFFFFFFFFF" is -1).
bool TryTextToInt64(std::string_view Text, int64_t& Value) noexcept;
bool TryTextToUInt64(std::string_view Text, uint64_t& Value) noexcept;

// Floating text: an optional sign, decimal digits with DecimalSeparator as the one decimal
// mark (at least one digit), an optional exponent ("e" or "E", an optional sign, digits). No
// blanks, group separators, infinities or NaNs. A value beyond the extended range gives an
// infinity of its sign, one below it zero.
bool TryTextToExtended(std::string_view Text, long double& Value, char DecimalSeparator) noexcept;

// Boolean text: a number (non-zero is True) or "True" / "False" in any letter case.
bool TryTextToBoolean(std::string_view Text, bool& Value, char DecimalSeparator) noexcept;

// The general float text: at most 15 significant digits, the exponent form ("1.5E20") where
// the magnitude needs it, DecimalSeparator as the decimal mark; "NAN", "INF", "-INF".
std::string FloatToGeneralText(long double Value, char DecimalSeparator);

}  // namespace tvx
