// String services of the run-time: trimming, ASCII case, ordinal and locale-aware comparison,
// integer text and the small substring helpers. 8-bit strings hold UTF-8; 16-bit strings
// UTF-16. Character positions given to Pos and Copy count from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tvx {

// Trimming: characters with codes 0 to 32 (controls and the blank) are removed.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::u16string Trim(std::u16string_view s);
std::u16string TrimLeft(std::u16string_view s);
std::u16string TrimRight(std::u16string_view s);

// ASCII case: only the letters a to z and A to Z change.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
std::u16string UpperCase(std::u16string_view s);
std::u16string LowerCase(std::u16string_view s);
inline char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char LoCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Ordinal comparisons; results are -1, 0 or 1. CompareStr compares bytes (a prefix is
// smaller); CompareText folds a to z to A to Z first, other bytes compare by value.
int CompareStr(std::string_view s1, std::string_view s2);
int CompareText(std::string_view s1, std::string_view s2);
bool SameStr(std::string_view s1, std::string_view s2);
bool SameText(std::string_view s1, std::string_view s2);
int CompareStr(std::u16string_view s1, std::u16string_view s2);
int CompareText(std::u16string_view s1, std::u16string_view s2);
bool SameText(std::u16string_view s1, std::u16string_view s2);

// Locale-aware comparison and case, with the process's private collation and character-type
// locale (chosen once from LC_ALL, LC_COLLATE / LC_CTYPE and LANG; "C.UTF-8" when none or
// "C" is set). The process locale is never changed. Results are -1, 0 or 1.
int AnsiCompareStr(std::string_view s1, std::string_view s2);
int AnsiCompareText(std::string_view s1, std::string_view s2);
bool AnsiSameStr(std::string_view s1, std::string_view s2);
bool AnsiSameText(std::string_view s1, std::string_view s2);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
int WideCompareStr(std::u16string_view s1, std::u16string_view s2);
int WideCompareText(std::u16string_view s1, std::u16string_view s2);
bool WideSameStr(std::u16string_view s1, std::u16string_view s2);
bool WideSameText(std::u16string_view s1, std::u16string_view s2);
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);
// The name of the private locale in use (for diagnostics and tests).
std::string RtlLocaleName();

// Substrings with 1-based positions. Pos: the first position of sub in s, 0 when absent or
// when sub is empty. Copy: up to count characters from index (an index below 1 counts as 1).
int32_t Pos(std::string_view sub, std::string_view s);
std::string Copy(std::string_view s, int64_t index, int64_t count);
std::u16string Copy(std::u16string_view s, int64_t index, int64_t count);
bool StartsStr(std::string_view prefix, std::string_view s);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsStr(std::string_view suffix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
bool ContainsStr(std::string_view s, std::string_view sub);
bool ContainsText(std::string_view s, std::string_view sub);
// Quote + s + Quote, every quote inside doubled.
std::string QuotedStr(std::string_view s, char quote = '\'');

// Integer text. StrTo* accept leading blanks, a sign and the hex prefixes "$", "0x" and "x";
// anything else (trailing blanks included) fails: the Try forms answer False, the others
// raise EConvertError "'<text>' is not a valid integer value".
std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hexadecimal, at least digits digits.
std::string IntToHex(uint64_t value, int digits);
// A signed value shows its two's complement in 32 bits, or 64 for a 64-bit type
// (IntToHex(-1, 2) is "FFFFFFFF").
template <typename T>
  requires(std::is_integral_v<T> && std::is_signed_v<T>)
std::string IntToHex(T value, int digits) {
  if constexpr (sizeof(T) <= 4)
    return IntToHex(uint64_t{static_cast<uint32_t>(static_cast<int32_t>(value))}, digits);
  else
    return IntToHex(static_cast<uint64_t>(value), digits);
}
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
bool TryStrToUInt64(std::string_view s, uint64_t& value);
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);

}  // namespace tvx
