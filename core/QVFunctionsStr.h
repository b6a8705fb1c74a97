// String helpers shared across the system: splitting and searching, dequoting, character
// sets and repeated characters, character stepping, file names of this library, and the
// lookup3 hash. 8-bit strings hold UTF-8 and index their characters from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

// The unit that the QVFunctions areas' assertion failures name.
inline constexpr std::string_view QVFunctionsUnit = "QVFunctions";

namespace QVFunctionsStrConsts {
inline constexpr TResString SInvalidPosExOffset{"qvfunctions.sinvalidposexoffset",
                                                "Invalid search offset (%d)"};
inline constexpr TResString SInvalidCharIndex{"qvfunctions.sinvalidcharindex",
                                              "Character index %d out of range 1..%d"};
}  // namespace QVFunctionsStrConsts

// A set of 8-bit characters: bit n of byte n div 8 (least significant first) stands for n.
struct TSysCharSet {
  uint8_t Bits[32] = {};

  constexpr TSysCharSet() = default;
  // The set of the characters of Chars.
  constexpr TSysCharSet(std::string_view Chars) {
    for (char c : Chars) Include(c);
  }
  constexpr TSysCharSet& Include(char C) {
    auto n = static_cast<uint8_t>(C);
    Bits[n >> 3] = static_cast<uint8_t>(Bits[n >> 3] | (1u << (n & 7)));
    return *this;
  }
  constexpr TSysCharSet& IncludeRange(char First, char Last) {
    for (unsigned n = static_cast<uint8_t>(First); n <= static_cast<uint8_t>(Last); ++n)
      Include(static_cast<char>(n));
    return *this;
  }
  constexpr bool Contains(char C) const {
    auto n = static_cast<uint8_t>(C);
    return (Bits[n >> 3] >> (n & 7)) & 1u;
  }
};

// The first N characters of S (all when shorter; '' for N <= 0).
std::string LeftStr(std::string_view S, int64_t N);
// Copy(S, Length(S) - N + 1, N).
std::string RightStr(std::string_view S, int64_t N);
// The first 1-based position p >= Offset at which SubStr occurs in S, 0 when none (also for
// an empty SubStr or an Offset beyond S). An Offset below 1 raises
// EArgumentOutOfRangeException.
int32_t PosEx(std::string_view SubStr, std::string_view S, int32_t Offset = 1);
// The text of a quoted S with doubled quotes undone; see the rules in the implementation.
std::string DequotedStr(std::string_view S, char Quote);
// The index of the first element equal to S, -1 when none.
int32_t IndexStr(std::string_view S, std::span<const std::string> Values);
int32_t IndexStr(std::string_view S, std::initializer_list<std::string_view> Values);
// Index + the byte length of the UTF-8 character starting at S[Index]: the lead byte and the
// continuation bytes that follow it, up to the length the lead byte announces (a malformed or
// cut sequence is shorter). Index must be 1 .. Length(S), else EAssertionFailed naming
// QVFunctions.
int32_t NextCharIndex(std::string_view S, int32_t Index);
// S = Count copies of C ('' for Count <= 0).
void AnsiStringOfChar(std::string& S, char C, int32_t Count);
std::u16string WideStringOfChar(char16_t C, int32_t Count);
bool CharInSet(char C, const TSysCharSet& Set);
// A 16-bit character is in the set when it is below 256 and its bit is set.
bool CharInSet(char16_t C, const TSysCharSet& Set);
bool CharInString(char C, std::string_view S);
// Splits S at every character of Delimiters; k split points give k + 1 parts, empty parts
// kept; an empty S gives no parts. A non-ASCII delimiter is a whole UTF-8 character: S splits
// where that character occurs, never at a byte inside another character.
void SplitString(std::vector<std::string>& Parts, std::string_view S, std::string_view Delimiters);
// Delimiter in S: Word = the text before its first occurrence, S = the text after it;
// otherwise Word = S and S = ''.
void ExtractFirstWord(std::string& Word, std::string& S, std::string_view Delimiter);
// Word = the text before the first occurrence of Delimiter, or all of S.
void TextBefore(std::string& Word, std::string_view S, std::string_view Delimiter);
int64_t StringLength(std::string_view S);
// Resizes S to N characters (new characters are zero).
void SetStringLength(std::string& S, int64_t N);
// 1 "Hour", 2 "Day", 3 "Month", 4 "True", any other value "False".
std::string EnumValueText(int32_t Kind);
// The file name (without directory) of the shared library or program holding this code, a
// symbolic link resolved; '' when the loader cannot tell.
std::string GetModuleFileName();
// The directory of the same path, with a trailing "/"; '' when unknown.
std::string GetModuleDirectory();
// The largest product of the factors 7, 5, 3 and 2 of A that stays below B (or equals it).
int32_t LargestSmoothFactor(int32_t A, int32_t B);

// Bob Jenkins' lookup3 hashlittle, with Length * 4 in the initial value; independent of the
// alignment of Data.
uint32_t HashLittle(const void* Data, size_t Length, uint32_t InitVal);
uint32_t HashAnsiString(std::string_view S, uint32_t InitVal);
uint32_t HashBytes(std::span<const uint8_t> S, uint32_t InitVal);
// Over the 2 x Length(W) bytes of the UTF-16 units, little endian.
uint32_t HashWideString(std::u16string_view W, uint32_t InitVal);

}  // namespace tvx
