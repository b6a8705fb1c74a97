// Value builders shared by the test suites: BCD numbers from their digit text, and SQL
// timestamps from their fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/FMTBcd.h"
#include "core/QVTimeStamp.h"

namespace tvx::test {

// A BCD from its digit text and places, e.g. Bcd("12345", 2) is 123.45.
inline TBcd Bcd(std::string_view Digits, int Places, bool Negative = false) {
  TBcd b;
  std::memset(&b, 0, sizeof(b));
  b.Precision = static_cast<uint8_t>(Digits.size());
  b.SignSpecialPlaces = static_cast<uint8_t>(Places | (Negative ? 0x80 : 0));
  for (size_t i = 0; i < Digits.size(); ++i)
    SetBcdDigit(b, static_cast<int32_t>(i), static_cast<uint8_t>(Digits[i] - '0'));
  return b;
}

// The digit nibbles of a BCD as text.
inline std::string Digits(const TBcd& B) {
  std::string s;
  for (int i = 0; i < B.Precision; ++i) s.push_back(static_cast<char>('0' + BcdDigit(B, i)));
  return s;
}

inline TSQLTimeStamp TS(int Y, int Mo, int D, int H = 0, int Mi = 0, int S = 0, uint32_t F = 0) {
  return TSQLTimeStamp{static_cast<uint16_t>(Y),
                       static_cast<uint16_t>(Mo),
                       static_cast<uint16_t>(D),
                       static_cast<uint16_t>(H),
                       static_cast<uint16_t>(Mi),
                       static_cast<uint16_t>(S),
                       F};
}

}  // namespace tvx::test
