// Packed BCD conversions: text, floating point and integers.
#include "core/FMTBcd.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tvx {

namespace {

// A decimal value as its digit characters: Int (no leading zeros) and Frac.
struct TDecimal {
  // May be set on a zero value; BcdFromDecimal, BcdToStr and BcdCompare each discard the sign of a
  // zero themselves.
  bool Neg = false;
  // Empty when the value is below 1, so callers supply their own "0" where text is needed.
  std::string Int;
  std::string Frac;
};

// Reads the digits of a BCD; false for a nibble above 9 or a precision above 64.
bool DecimalOf(const TBcd& B, TDecimal& D) {
  // Fraction holds 64 nibbles, so a larger precision would index past its end.
  if (B.Precision > 64) return false;
  const int32_t p = B.Precision, places = BcdPlaces(B);
  std::string all;
  all.reserve(p);
  for (int32_t i = 0; i < p; ++i) {
    const uint8_t dg = BcdDigit(B, i);
    if (dg > 9) return false;
    all.push_back(char('0' + dg));
  }
  // With more places than digits the missing zeros are put back: digits 12 with 4 places become
  // Frac "0012", that is 0.0012.
  if (places >= p) {
    D.Int.clear();
    D.Frac = std::string(static_cast<size_t>(places - p), '0') + all;
  } else {
    D.Int = all.substr(0, static_cast<size_t>(p - places));
    D.Frac = all.substr(static_cast<size_t>(p - places));
  }
  // Only integer zeros go. Those at the front of Frac carry place value, and BcdCompare depends on
  // Int having none when it compares lengths.
  const size_t nz = D.Int.find_first_not_of('0');
  D.Int.erase(0, nz == std::string::npos ? D.Int.size() : nz);
  D.Neg = BcdIsNegative(B);
  return true;
}

bool IsZeroDecimal(const TDecimal& D) {
  return D.Int.empty() && D.Frac.find_first_not_of('0') == std::string::npos;
}

// Builds a BCD from the digits (leading integer zeros already dropped).
bool BcdFromDecimal(TDecimal D, TBcd& Out) {
  // trailing fraction zeros may go when there is no room for them
  while (!D.Frac.empty() && D.Frac.back() == '0' &&
         (D.Frac.size() > 63 || D.Int.size() + D.Frac.size() > 64))
    D.Frac.pop_back();
  // 63 is the most the six places bits can hold, 64 the most digits Fraction can hold. What is
  // still too long after the trimming ends in a nonzero digit or has too many integer digits, so
  // it is refused rather than rounded.
  if (D.Frac.size() > 63 || D.Int.size() + D.Frac.size() > 64) return false;
  std::string digits = D.Int + D.Frac;
  if (digits.empty()) digits = "0";
  // Clears the unused nibbles as well; SetBcdDigit keeps the other half of each byte, so it needs
  // defined contents to start from.
  std::memset(&Out, 0, sizeof(Out));
  Out.Precision = static_cast<uint8_t>(digits.size());
  for (size_t i = 0; i < digits.size(); ++i)
    SetBcdDigit(Out, static_cast<int32_t>(i), uint8_t(digits[i] - '0'));
  // Zeros after the point count as stored digits: 0.05 has Int "" and Frac "05", giving precision
  // 2 and places 2.
  Out.SignSpecialPlaces = static_cast<uint8_t>(D.Frac.size());
  if (D.Neg && !IsZeroDecimal(D)) Out.SignSpecialPlaces |= BcdSignBit;
  return true;
}

// Splits the text into digit strings without going through binary, so no digit is lost. Sep and
// '.' are both accepted, but only one of them once; a second one ends the digits and fails the
// parse. Size limits are left to BcdFromDecimal.
bool ParseDecimal(std::string_view S, char Sep, TDecimal& D) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  if (S.size() > 1024) return false;
  size_t i = 0;
  D = TDecimal();
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) D.Neg = S[i++] == '-';
  bool inFrac = false, any = false;
  for (; i < S.size(); ++i) {
    const char c = S[i];
    if (c >= '0' && c <= '9') {
      (inFrac ? D.Frac : D.Int).push_back(c);
      // Requires one digit on either side of the point: "5." and ".5" pass, "." and "-" do not.
      any = true;
    } else if (!inFrac && (c == Sep || c == '.')) {
      inFrac = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  if (i < S.size()) {
    if (S[i] != 'e' && S[i] != 'E') return false;
    ++i;
    bool eneg = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) eneg = S[i++] == '-';
    if (i >= S.size()) return false;
    int32_t e = 0;
    for (; i < S.size(); ++i) {
      if (S[i] < '0' || S[i] > '9') return false;
      e = e * 10 + (S[i] - '0');
      // Stops before e can overflow and bounds the zeros inserted below.
      if (e > 1000) return false;
    }
    if (eneg) e = -e;
    std::string all = D.Int + D.Frac;
    // The exponent moves the point within the joined digits. "1.5e2" gives "15" with the point at
    // 3, padded to "150" with an empty Frac; "5e-3" gives the point at -2, so two zeros go in
    // front and Frac becomes "005".
    int64_t point = static_cast<int64_t>(D.Int.size()) + e;
    if (point < 0) {
      all.insert(0, static_cast<size_t>(-point), '0');
      point = 0;
    } else if (point > static_cast<int64_t>(all.size())) {
      all.append(static_cast<size_t>(point) - all.size(), '0');
    }
    D.Int = all.substr(0, static_cast<size_t>(point));
    D.Frac = all.substr(static_cast<size_t>(point));
  }
  // Runs after the exponent shift, which can bring zeros of the old integer part or fraction to
  // the front, as in "0.05e2".
  const size_t nz = D.Int.find_first_not_of('0');
  D.Int.erase(0, nz == std::string::npos ? D.Int.size() : nz);
  return true;
}

// May return exponent form such as "1e+20", which ParseDecimal understands. to_chars ignores the
// locale, so the point is '.' and DoubleToBcd passes that separator.
std::string GeneralText(double V) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), V, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

}  // namespace

TBcd NullBcd() {
  TBcd b;
  std::memset(&b, 0, sizeof(b));
  b.Precision = 1;
  return b;
}

bool TryStrToBcd(std::string_view S, TBcd& Bcd, const TFormatSettings& Settings) {
  TDecimal d;
  const char sep = Settings.DecimalSeparator ? Settings.DecimalSeparator : '.';
  if (!ParseDecimal(S, sep, d)) return false;
  // Built in a local so that Bcd keeps its old value when the text is rejected.
  TBcd out;
  if (!BcdFromDecimal(std::move(d), out)) return false;
  Bcd = out;
  return true;
}

TBcd StrToBcd(std::string_view S, const TFormatSettings& Settings) {
  TBcd b;
  if (!TryStrToBcd(S, b, Settings)) throw EBcdException(SInvalidBcdValue, {S});
  return b;
}

std::string BcdToStr(const TBcd& Bcd, const TFormatSettings& Settings) {
  TDecimal d;
  if (!DecimalOf(Bcd, d)) throw EBcdException(SInvalidBcdDigits);
  while (!d.Frac.empty() && d.Frac.back() == '0') d.Frac.pop_back();
  // Tested before the sign is written, so a negative zero prints as "0" and not "-0".
  if (d.Int.empty() && d.Frac.empty()) return "0";
  std::string s = d.Neg ? "-" : "";
  s += d.Int.empty() ? "0" : d.Int;
  if (!d.Frac.empty()) {
    s += Settings.DecimalSeparator ? Settings.DecimalSeparator : '.';
    s += d.Frac;
  }
  return s;
}

TBcd DoubleToBcd(double Value) {
  if (!std::isfinite(Value)) throw EBcdException(SInvalidBcdValue, {GeneralText(Value)});
  TDecimal d;
  TBcd b;
  const std::string text = GeneralText(Value);
  // 1e300 would need 301 digits and 1e-70 would need 70 places, so both raise the overflow
  // exception.
  if (!ParseDecimal(text, '.', d) || !BcdFromDecimal(std::move(d), b))
    throw EBcdOverflowException(SBcdOverflow);
  return b;
}

double BcdToDouble(const TBcd& Bcd) {
  TDecimal d;
  if (!DecimalOf(Bcd, d)) throw EBcdException(SInvalidBcdDigits);
  // Both sides of the point get at least one digit, and '.' is fixed because from_chars takes no
  // other separator.
  std::string s = (d.Int.empty() ? "0" : d.Int) + "." + (d.Frac.empty() ? "0" : d.Frac);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return d.Neg ? -v : v;
}

TBcd IntegerToBcd(int64_t Value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), Value);
  TDecimal d;
  // The results of both steps can be ignored: an int64 has at most 19 digits, plain decimal text
  // always parses, and it fits the 64 digits.
  ParseDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), '.', d);
  TBcd b;
  BcdFromDecimal(std::move(d), b);
  return b;
}

bool BcdToInt128(const TBcd& Bcd, bool Truncate, __int128& Value) {
  TDecimal d;
  if (!DecimalOf(Bcd, d)) throw EBcdException(SInvalidBcdDigits);
  // Thirty digits stay well inside the 128-bit range, so neither the loop nor the rounding step
  // can overflow.
  if (d.Int.size() > 30) return false;
  __int128 v = 0;
  for (char c : d.Int) v = v * 10 + (c - '0');
  // The first fraction digit alone decides, and the sign is applied afterwards: 2.5 gives 3, -2.5
  // gives -3 and 2.49 gives 2.
  if (!Truncate && !d.Frac.empty() && d.Frac[0] >= '5') ++v;
  Value = d.Neg ? -v : v;
  return true;
}

int64_t BcdToInt64(const TBcd& Bcd, bool Truncate) {
  __int128 v;
  if (!BcdToInt128(Bcd, Truncate, v) || v < INT64_MIN || v > INT64_MAX)
    throw EBcdOverflowException(SBcdOverflow);
  return static_cast<int64_t>(v);
}

int32_t BcdCompare(const TBcd& A, const TBcd& B) {
  TDecimal a, b;
  if (!DecimalOf(A, a) || !DecimalOf(B, b)) throw EBcdException(SInvalidBcdDigits);
  const bool za = IsZeroDecimal(a), zb = IsZeroDecimal(b);
  // Zero gets sign 0 whatever its sign bit says, so -0 equals 0. Different signs settle the result
  // without looking at digits.
  const int sa = za ? 0 : (a.Neg ? -1 : 1), sb = zb ? 0 : (b.Neg ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int mag = 0;
  // Without leading zeros the longer integer part is the larger one, and at equal length character
  // order is numeric order.
  if (a.Int.size() != b.Int.size()) {
    mag = a.Int.size() < b.Int.size() ? -1 : 1;
  } else {
    const int c = a.Int.compare(b.Int);
    if (c != 0) {
      mag = c < 0 ? -1 : 1;
    } else {
      const size_t n = std::max(a.Frac.size(), b.Frac.size());
      // Padding to a common length makes 0.5 and 0.50 compare equal.
      a.Frac.resize(n, '0');
      b.Frac.resize(n, '0');
      const int f = a.Frac.compare(b.Frac);
      mag = f < 0 ? -1 : (f > 0 ? 1 : 0);
    }
  }
  // Magnitudes order the other way below zero: for -3 and -2 mag is 1 and the result -1.
  return sa < 0 ? -mag : mag;
}

}  // namespace tvx
