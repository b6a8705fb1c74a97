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
std::string Trim(std::string_view S);
std::string TrimLeft(std::string_view S);
std::string TrimRight(std::string_view S);
std::u16string Trim(std::u16string_view S);
std::u16string TrimLeft(std::u16string_view S);
std::u16string TrimRight(std::u16string_view S);

// ASCII case: only the letters a to z and A to Z change.
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);
std::u16string UpperCase(std::u16string_view S);
std::u16string LowerCase(std::u16string_view S);
inline char UpCase(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }
inline char LoCase(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

// Ordinal comparisons; results are -1, 0 or 1. CompareStr compares bytes (a prefix is
// smaller); CompareText folds a to z to A to Z first, other bytes compare by value.
int CompareStr(std::string_view S1, std::string_view S2);
int CompareText(std::string_view S1, std::string_view S2);
bool SameStr(std::string_view S1, std::string_view S2);
bool SameText(std::string_view S1, std::string_view S2);
int CompareStr(std::u16string_view S1, std::u16string_view S2);
int CompareText(std::u16string_view S1, std::u16string_view S2);
bool SameText(std::u16string_view S1, std::u16string_view S2);

// Locale-aware comparison and case, with the process's private collation and character-type
// locale (chosen once from LC_ALL, LC_COLLATE / LC_CTYPE and LANG; "C.UTF-8" when none or
// "C" is set). The process locale is never changed. Results are -1, 0 or 1.
int AnsiCompareStr(std::string_view S1, std::string_view S2);
int AnsiCompareText(std::string_view S1, std::string_view S2);
bool AnsiSameStr(std::string_view S1, std::string_view S2);
bool AnsiSameText(std::string_view S1, std::string_view S2);
std::string AnsiUpperCase(std::string_view S);
std::string AnsiLowerCase(std::string_view S);
int WideCompareStr(std::u16string_view S1, std::u16string_view S2);
int WideCompareText(std::u16string_view S1, std::u16string_view S2);
bool WideSameStr(std::u16string_view S1, std::u16string_view S2);
bool WideSameText(std::u16string_view S1, std::u16string_view S2);
std::u16string WideUpperCase(std::u16string_view S);
std::u16string WideLowerCase(std::u16string_view S);
// The name of the private locale in use (for diagnostics and tests).
std::string RtlLocaleName();

// Substrings with 1-based positions. Pos: the first position of sub in s, 0 when absent or
// when sub is empty. Copy: up to count characters from index (an index below 1 counts as 1).
int32_t Pos(std::string_view Sub, std::string_view S);
std::string Copy(std::string_view S, int64_t Index, int64_t Count);
std::u16string Copy(std::u16string_view S, int64_t Index, int64_t Count);
bool StartsStr(std::string_view Prefix, std::string_view S);
bool StartsText(std::string_view Prefix, std::string_view S);
bool EndsStr(std::string_view Suffix, std::string_view S);
bool EndsText(std::string_view Suffix, std::string_view S);
bool ContainsStr(std::string_view S, std::string_view Sub);
bool ContainsText(std::string_view S, std::string_view Sub);
// Quote + s + Quote, every quote inside doubled.
std::string QuotedStr(std::string_view S, char Quote = '\'');

// Integer text. StrTo* accept leading blanks, a sign and the hex prefixes "$", "0x" and "x";
// anything else (trailing blanks included) fails: the Try forms answer False, the others
// raise EConvertError "'<text>' is not a valid integer value".
std::string IntToStr(int64_t Value);
std::string UIntToStr(uint64_t Value);
// Upper-case hexadecimal, at least digits digits.
std::string IntToHex(uint64_t Value, int Digits);
// A signed value shows its two's complement in 32 bits, or 64 for a 64-bit type
// (IntToHex(-1, 2) is "FFFFFFFF").
template <typename T>
requires(std::is_integral_v<T>&& std::is_signed_v<T>) std::string IntToHex(T Value, int Digits) {
  if constexpr (sizeof(T) <= 4)
    return IntToHex(uint64_t{static_cast<uint32_t>(static_cast<int32_t>(Value))}, Digits);
  else
    return IntToHex(static_cast<uint64_t>(Value), Digits);
}
bool TryStrToInt(std::string_view S, int32_t& Value);
bool TryStrToInt64(std::string_view S, int64_t& Value);
bool TryStrToUInt64(std::string_view S, uint64_t& Value);
int32_t StrToInt(std::string_view S);
int64_t StrToInt64(std::string_view S);
int32_t StrToIntDef(std::string_view S, int32_t Def);
int64_t StrToInt64Def(std::string_view S, int64_t Def);

}  // namespace tvx
