// Packed BCD conversions: text, floating point and integers.
#include "core/FMTBcd.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tvx {

namespace {

// A decimal value as its digit characters: Int (no leading zeros) and Frac.
struct TDecimal {
  bool Neg = false;
  std::string Int;
  std::string Frac;
};

// Reads the digits of a BCD; false for a nibble above 9 or a precision above 64.
bool DecimalOf(const TBcd& b, TDecimal& d) {
  if (b.Precision > 64) return false;
  const int32_t p = b.Precision, places = BcdPlaces(b);
  std::string all;
  all.reserve(p);
  for (int32_t i = 0; i < p; ++i) {
    const uint8_t dg = BcdDigit(b, i);
    if (dg > 9) return false;
    all.push_back(char('0' + dg));
  }
  if (places >= p) {
    d.Int.clear();
    d.Frac = std::string(static_cast<size_t>(places - p), '0') + all;
  } else {
    d.Int = all.substr(0, static_cast<size_t>(p - places));
    d.Frac = all.substr(static_cast<size_t>(p - places));
  }
  const size_t nz = d.Int.find_first_not_of('0');
  d.Int.erase(0, nz == std::string::npos ? d.Int.size() : nz);
  d.Neg = BcdIsNegative(b);
  return true;
}

bool IsZeroDecimal(const TDecimal& d) {
  return d.Int.empty() && d.Frac.find_first_not_of('0') == std::string::npos;
}

// Builds a BCD from the digits (leading integer zeros already dropped).
bool BcdFromDecimal(TDecimal d, TBcd& out) {
  // trailing fraction zeros may go when there is no room for them
  while (!d.Frac.empty() && d.Frac.back() == '0' &&
         (d.Frac.size() > 63 || d.Int.size() + d.Frac.size() > 64))
    d.Frac.pop_back();
  if (d.Frac.size() > 63 || d.Int.size() + d.Frac.size() > 64) return false;
  std::string digits = d.Int + d.Frac;
  if (digits.empty()) digits = "0";
  std::memset(&out, 0, sizeof(out));
  out.Precision = static_cast<uint8_t>(digits.size());
  for (size_t i = 0; i < digits.size(); ++i) SetBcdDigit(out, static_cast<int32_t>(i), uint8_t(digits[i] - '0'));
  out.SignSpecialPlaces = static_cast<uint8_t>(d.Frac.size());
  if (d.Neg && !IsZeroDecimal(d)) out.SignSpecialPlaces |= BcdSignBit;
  return true;
}

bool ParseDecimal(std::string_view s, char sep, TDecimal& d) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.size() > 1024) return false;
  size_t i = 0;
  d = TDecimal();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.Neg = s[i++] == '-';
  bool inFrac = false, any = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      (inFrac ? d.Frac : d.Int).push_back(c);
      any = true;
    } else if (!inFrac && (c == sep || c == '.')) {
      inFrac = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    if (i >= s.size()) return false;
    int32_t e = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      e = e * 10 + (s[i] - '0');
      if (e > 1000) return false;
    }
    if (eneg) e = -e;
    std::string all = d.Int + d.Frac;
    int64_t point = static_cast<int64_t>(d.Int.size()) + e;
    if (point < 0) {
      all.insert(0, static_cast<size_t>(-point), '0');
      point = 0;
    } else if (point > static_cast<int64_t>(all.size())) {
      all.append(static_cast<size_t>(point) - all.size(), '0');
    }
    d.Int = all.substr(0, static_cast<size_t>(point));
    d.Frac = all.substr(static_cast<size_t>(point));
  }
  const size_t nz = d.Int.find_first_not_of('0');
  d.Int.erase(0, nz == std::string::npos ? d.Int.size() : nz);
  return true;
}

std::string GeneralText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 15);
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
  if (!ParseDecimal(text, '.', d) || !BcdFromDecimal(std::move(d), b))
    throw EBcdOverflowException(SBcdOverflow);
  return b;
}

double BcdToDouble(const TBcd& Bcd) {
  TDecimal d;
  if (!DecimalOf(Bcd, d)) throw EBcdException(SInvalidBcdDigits);
  std::string s = (d.Int.empty() ? "0" : d.Int) + "." + (d.Frac.empty() ? "0" : d.Frac);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return d.Neg ? -v : v;
}

TBcd IntegerToBcd(int64_t Value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), Value);
  TDecimal d;
  ParseDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), '.', d);
  TBcd b;
  BcdFromDecimal(std::move(d), b);
  return b;
}

bool BcdToInt128(const TBcd& Bcd, bool Truncate, __int128& Value) {
  TDecimal d;
  if (!DecimalOf(Bcd, d)) throw EBcdException(SInvalidBcdDigits);
  if (d.Int.size() > 30) return false;
  __int128 v = 0;
  for (char c : d.Int) v = v * 10 + (c - '0');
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
  const int sa = za ? 0 : (a.Neg ? -1 : 1), sb = zb ? 0 : (b.Neg ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int mag = 0;
  if (a.Int.size() != b.Int.size()) {
    mag = a.Int.size() < b.Int.size() ? -1 : 1;
  } else {
    const int c = a.Int.compare(b.Int);
    if (c != 0) {
      mag = c < 0 ? -1 : 1;
    } else {
      const size_t n = std::max(a.Frac.size(), b.Frac.size());
      a.Frac.resize(n, '0');
      b.Frac.resize(n, '0');
      const int f = a.Frac.compare(b.Frac);
      mag = f < 0 ? -1 : (f > 0 ? 1 : 0);
    }
  }
  return sa < 0 ? -mag : mag;
}

}  // namespace tvx
