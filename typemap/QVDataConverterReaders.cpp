// The number readers of the text converters.
#include "typemap/QVDataConverterReaders.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

namespace tvx::convert {

namespace {

constexpr size_t cMaxNumberText = 256;

// 10^0 to 10^27, each exact in the 64-bit significand.
constexpr auto cPowers = [] {
  std::array<long double, 28> p{};
  p[0] = 1;
  for (size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
  return p;
}();

int DigitValue(char C) noexcept {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return 99;
}

// Eight bytes, the first in the lowest, that are all ASCII digits; and their value.
static_assert(std::endian::native == std::endian::little);
bool IsEightDigits(uint64_t V) noexcept {
  return ((V & 0xF0F0F0F0F0F0F0F0) | (((V + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}
uint64_t EightDigitsValue(uint64_t V) noexcept {
  V -= 0x3030303030303030;
  V = V * 10 + (V >> 8);  // pairs of digits
  constexpr uint64_t cMask = 0x000000FF000000FF;
  constexpr uint64_t cHigh = 100 + (1000000ULL << 32), cLow = 1 + (10000ULL << 32);
  return ((V & cMask) * cHigh + ((V >> 16) & cMask) * cLow) >> 32;
}

// The sign, prefix and digits of an integer text: Negative, Prefixed and the magnitude; false
// for an invalid text or a magnitude beyond 2^64 - 1.
bool ScanInteger(std::string_view Text, bool& Negative, bool& Prefixed, uint64_t& Mag) noexcept {
  if (Text.size() >= cMaxNumberText) return false;
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && (Text[i] == ' ' || Text[i] == '\t')) ++i;
  Negative = false;
  if (i < n && (Text[i] == '+' || Text[i] == '-')) Negative = Text[i++] == '-';
  unsigned base = 10;
  Prefixed = true;
  if (i < n && (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < n && Text[i] == '%') {
    base = 2;
    ++i;
  } else if (i < n && Text[i] == '&') {
    base = 8;
    ++i;
  } else {
    Prefixed = false;
  }
  Mag = 0;
  bool digits = false;
  if (base == 10) {
    // The common base on its own, in a local accumulator (the text's bytes may alias Mag):
    // up to sixteen digits eight at a time (below 10^16, nothing to check), then one by one.
    constexpr uint64_t cLimit = UINT64_MAX / 10;  // 1844674407370955161, remainder 5
    uint64_t m = 0;
    const size_t first = i;
    for (int k = 0; k < 2 && n - i >= 8; ++k) {
      uint64_t eight;
      std::memcpy(&eight, Text.data() + i, 8);
      if (!IsEightDigits(eight)) break;
      m = m * 100000000 + EightDigitsValue(eight);
      i += 8;
    }
    for (; i < n && Text[i] != '\0'; ++i) {
      const unsigned d = static_cast<unsigned char>(Text[i]) - static_cast<unsigned>('0');
      if (d > 9 || m > cLimit || (m == cLimit && d > UINT64_MAX % 10)) return false;
      m = m * 10 + d;
    }
    Mag = m;
    return i != first;
  }
  for (; i < n && Text[i] != '\0'; ++i) {
    const unsigned d = static_cast<unsigned>(DigitValue(Text[i]));
    if (d >= base) return false;
    if (__builtin_mul_overflow(Mag, base, &Mag) || __builtin_add_overflow(Mag, d, &Mag))
      return false;
    digits = true;
  }
  return digits;
}

// Significant digits of a decimal number, rounded to 28 with halves to even.
struct TDecimalDigits {
  char D[32];
  int32_t N = 0;        // digits held (no leading zeros)
  int64_t Exp = 0;      // value = 0.D * 10^Exp ... as integer D * 10^Exp
  bool Round = false;   // digit 29 decides
  char Next = '0';      // the 29th digit
  bool Sticky = false;  // a non-zero digit after the 29th
};

// M * 10^E10 for M of at most 19 digits and |E10| <= 27: significand and power are exact in
// the extended format, so one x87 operation rounds correctly.
long double ExactDecimal(uint64_t M, int64_t E10) noexcept {
  const long double p = cPowers[static_cast<size_t>(E10 < 0 ? -E10 : E10)];
  return E10 < 0 ? static_cast<long double>(M) / p : static_cast<long double>(M) * p;
}

bool IsDecimalDigit(char C) noexcept { return static_cast<unsigned char>(C - '0') <= 9; }

// The decimal digits from P on, eight at a time where they can be, added to M (which wraps past
// 19 digits: the caller counts them); answers the end of the digits.
const char* AddDigits(const char* P, const char* End, uint64_t& M) noexcept {
  uint64_t m = M;
  for (uint64_t eight; End - P >= 8; P += 8) {
    std::memcpy(&eight, P, 8);
    if (!IsEightDigits(eight)) break;
    m = m * 100000000 + EightDigitsValue(eight);
  }
  for (; P != End && IsDecimalDigit(*P); ++P) m = m * 10 + static_cast<uint64_t>(*P - '0');
  M = m;
  return P;
}

// X (an x87 extended value) lies exactly halfway between two neighbouring values of T, so that
// rounding it to T could differ from rounding the decimal it came from.
template <typename T>
bool IsHalfwayOf(long double X) noexcept {
  uint64_t mant;  // the significand with its explicit integer bit: X = mant * 2^(e - 63)
  uint16_t signExp;
  std::memcpy(&mant, &X, 8);
  std::memcpy(&signExp, reinterpret_cast<const char*>(&X) + 8, 2);
  const int biased = signExp & 0x7FFF;
  if (biased == 0 || biased == 0x7FFF || mant == 0) return false;
  const int e = biased - 16383;
  constexpr int cDigits = std::numeric_limits<T>::digits;
  constexpr int cMinExp = std::numeric_limits<T>::min_exponent - 1;
  // The significand bits below T's last place; more of them in T's denormal range.
  const int drop = 64 - cDigits + (e < cMinExp ? cMinExp - e : 0);
  if (drop > 64) return false;  // below half of T's smallest denormal: zero either way
  if (drop == 64) return mant == uint64_t(1) << 63;
  return (mant & ((uint64_t(1) << drop) - 1)) == uint64_t(1) << (drop - 1);
}

template <typename T>
T NearestOf(long double X, std::string_view Text) noexcept {
  if (IsHalfwayOf<T>(X)) {
    Text = TrimNumberText(Text);
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    char buf[cMaxNumberText];
    if (Text.size() < sizeof buf) {
      std::memcpy(buf, Text.data(), Text.size());
      char* const end = buf + Text.size();
      for (char* c = buf; c != end; ++c)
        if (*c == ',' || *c == '.') {
          *c = '.';
          break;
        }
      T v;
      const auto r = std::from_chars(buf, end, v);
      if (r.ec == std::errc() && r.ptr == end) return v;
    }
  }
  return static_cast<T>(X);
}

}  // namespace

std::string_view TrimNumberText(std::string_view Text) noexcept {
  size_t b = 0, e = Text.size();
  while (b < e && static_cast<unsigned char>(Text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(Text[e - 1]) <= 0x20) --e;
  return Text.substr(b, e - b);
}

bool ReadIntegerText(std::string_view Text, int64_t& Value) noexcept {
  bool negative, prefixed;
  uint64_t mag;
  if (!ScanInteger(Text, negative, prefixed, mag)) return false;
  if (!prefixed && mag > (negative ? uint64_t(1) << 63 : uint64_t(INT64_MAX))) return false;
  Value = static_cast<int64_t>(negative ? 0 - mag : mag);
  return true;
}

bool ReadUnsignedText(std::string_view Text, uint64_t& Value) noexcept {
  bool negative, prefixed;
  uint64_t mag;
  if (!ScanInteger(Text, negative, prefixed, mag) || negative) return false;
  Value = mag;
  return true;
}

bool ReadDecimalNumber(std::string_view Text, long double& Value) noexcept {
  if (Text.size() >= cMaxNumberText) return false;
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && Text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  const auto lower = [](char C) { return static_cast<char>(C >= 'A' && C <= 'Z' ? C + 32 : C); };
  if (i >= n ||
      !((Text[i] >= '0' && Text[i] <= '9') || Text[i] == '.' || Text[i] == 'E' || Text[i] == 'e')) {
    if (n - i != 3) return false;
    const char w[3] = {lower(Text[i]), lower(Text[i + 1]), lower(Text[i + 2])};
    if (std::memcmp(w, "inf", 3) == 0) {
      Value = negative ? -__builtin_infl() : __builtin_infl();
      return true;
    }
    if (std::memcmp(w, "nan", 3) == 0) {
      Value = __builtin_nanl("");
      return true;
    }
    return false;
  }
  TDecimalDigits d;
  int64_t pointShift = 0;  // digits held after the point
  uint64_t m = 0;          // the first 19 digits held, for the exact path
  auto addDigit = [&d, &pointShift, &m](char C, bool Fraction) {
    if (d.N == 0 && C == '0') {
      if (Fraction) ++pointShift;
      return;
    }
    if (d.N < 28) {
      if (d.N < 19) m = m * 10 + static_cast<uint64_t>(C - '0');
      d.D[d.N++] = C;
      if (Fraction) ++pointShift;
    } else {
      if (!d.Round) {
        d.Round = true;
        d.Next = C;
      } else if (C != '0') {
        d.Sticky = true;
      }
      if (!Fraction) --pointShift;  // an integer digit beyond the 28th scales the value
    }
  };
  for (; i < n && Text[i] >= '0' && Text[i] <= '9'; ++i) addDigit(Text[i], false);
  if (i < n && Text[i] == '.') {
    for (++i; i < n && Text[i] >= '0' && Text[i] <= '9'; ++i) addDigit(Text[i], true);
  }
  int64_t exp = 0;
  if (i < n && (Text[i] == 'E' || Text[i] == 'e')) {
    ++i;
    if (i >= n) return false;
    bool negExp = false;
    if (Text[i] == '+' || Text[i] == '-') negExp = Text[i++] == '-';
    for (; i < n; ++i) {
      if (Text[i] < '0' || Text[i] > '9') return false;
      if (exp < 100000) exp = exp * 10 + (Text[i] - '0');
    }
    if (negExp) exp = -exp;
  }
  if (i != n) return false;
  if (d.N == 0) {
    Value = negative ? -0.0L : 0.0L;
    return true;
  }
  // Halves to even at the 28th digit.
  if (d.Round && (d.Next > '5' || (d.Next == '5' && (d.Sticky || (d.D[d.N - 1] - '0') % 2)))) {
    int32_t k = d.N - 1;
    while (k >= 0 && d.D[k] == '9') d.D[k--] = '0';
    if (k < 0) {
      d.D[0] = '1';
      for (int32_t j = 1; j < d.N; ++j) d.D[j] = '0';
      --pointShift;
    } else {
      ++d.D[k];
    }
  }
  const int64_t e10 = exp - pointShift;
  long double v;
  if (d.N <= 19 && e10 >= -27 && e10 <= 27) {
    v = ExactDecimal(m, e10);
  } else {
    char buf[64];
    std::memcpy(buf, d.D, static_cast<size_t>(d.N));
    size_t len = static_cast<size_t>(d.N);
    buf[len++] = 'e';
    const auto r = std::to_chars(buf + len, buf + sizeof buf, e10);
    len = static_cast<size_t>(r.ptr - buf);
    v = 0;
    const auto res = std::from_chars(buf, buf + len, v, std::chars_format::scientific);
    if (res.ec == std::errc::result_out_of_range) {
      // Beyond the range: infinity; below the smallest denormal: zero.
      v = e10 > 0 ? __builtin_infl() : 0.0L;
    }
  }
  Value = negative ? -v : v;
  return true;
}

bool ReadShortDecimal(std::string_view Text, long double& Value) noexcept {
  Text = TrimNumberText(Text);
  if (Text.size() >= cMaxNumberText) return false;
  const char* p = Text.data();
  const char* const end = p + Text.size();
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // The digits after the leading zeros build M; a 20th significant digit leaves the text to the
  // general reader, which rounds it.
  uint64_t m = 0;
  const char* const whole = p;
  while (p != end && *p == '0') ++p;
  const char* sig = p;
  p = AddDigits(p, end, m);
  int64_t digits = p - sig;
  bool any = p != whole;
  int64_t shift = 0;  // digits after the point
  if (p != end && (*p == '.' || *p == ',')) {
    const char* const fraction = ++p;
    if (digits == 0)
      while (p != end && *p == '0') ++p;
    sig = p;
    p = AddDigits(p, end, m);
    digits += p - sig;
    shift = p - fraction;
    any = any || p != fraction;
  }
  if (!any || digits > 19) return false;
  int64_t exp = 0;
  if (p != end && (*p == 'E' || *p == 'e')) {
    ++p;
    bool negExp = false;
    if (p != end && (*p == '+' || *p == '-')) negExp = *p++ == '-';
    const char* const first = p;
    while (p != end && IsDecimalDigit(*p) && p - first < 4) exp = exp * 10 + (*p++ - '0');
    if (p == first) return false;
    if (negExp) exp = -exp;
  }
  if (p != end) return false;
  const int64_t e10 = exp - shift;
  if (digits == 0) {
    Value = negative ? -0.0L : 0.0L;
    return true;
  }
  if (e10 < -27 || e10 > 27) return false;
  const long double v = ExactDecimal(m, e10);
  Value = negative ? -v : v;
  return true;
}

double NearestDouble(long double X, std::string_view Text) noexcept {
  return NearestOf<double>(X, Text);
}

float NearestSingle(long double X, std::string_view Text) noexcept {
  return NearestOf<float>(X, Text);
}

bool ReadDecimalText(std::string_view Text, long double& Value) noexcept {
  if (Text.find(',') != std::string_view::npos) return false;
  return ReadDecimalNumber(TrimNumberText(Text), Value);
}

bool ReadBcdText(std::string_view Text, TBcd& Value) noexcept {
  if (Text.size() > 255) Text = Text.substr(0, 255);
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && Text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  char digits[256];
  int32_t count = 0, whole = -1;  // whole: digits before the point, -1 without a point
  for (; i < n && Text[i] != ' '; ++i) {
    const char c = Text[i];
    if (c >= '0' && c <= '9') {
      digits[count++] = c;
    } else if (c == '.' && whole < 0) {
      whole = count;
    } else {
      break;
    }
  }
  int64_t exp = 0;
  if (i < n && (Text[i] == 'E' || Text[i] == 'e')) {
    ++i;
    bool negExp = false;
    if (i < n && (Text[i] == '+' || Text[i] == '-')) negExp = Text[i++] == '-';
    bool any = false;
    for (; i < n && Text[i] >= '0' && Text[i] <= '9'; ++i) {
      exp = exp * 10 + (Text[i] - '0');
      if (exp >= 1000) return false;
      any = true;
    }
    if (!any) return false;
    if (negExp) exp = -exp;
  }
  for (; i < n; ++i)
    if (Text[i] != ' ') return false;
  // Digits d[from, to) with the point after position point (may lie outside).
  int64_t point = (whole < 0 ? count : whole) + exp;
  int32_t from = 0, to = count;
  while (from < to && digits[from] == '0') {
    ++from;
  }
  point -= from;
  while (to > from && digits[to - 1] == '0' && to - from > point) --to;
  std::memset(&Value, 0, sizeof Value);
  const int64_t held = to - from;
  if (held == 0) return true;
  int64_t zerosBefore = 0, zerosAfter = 0, places;
  if (point >= held) {
    zerosAfter = point - held;
    places = 0;
  } else if (point <= 0) {
    zerosBefore = -point;
    places = held + zerosBefore;
  } else {
    places = held - point;
  }
  const int64_t precision = zerosBefore + held + zerosAfter;
  if (precision > 64 || places > 63) return false;
  int32_t k = 0;
  for (int64_t z = 0; z < zerosBefore; ++z) SetBcdDigit(Value, k++, 0);
  for (int32_t j = from; j < to; ++j)
    SetBcdDigit(Value, k++, static_cast<uint8_t>(digits[j] - '0'));
  for (int64_t z = 0; z < zerosAfter; ++z) SetBcdDigit(Value, k++, 0);
  Value.Precision = static_cast<uint8_t>(precision);
  Value.SignSpecialPlaces = static_cast<uint8_t>((negative ? BcdSignBit : 0) | places);
  return true;
}

bool ReadBooleanText(std::string_view Text, bool& Value) noexcept {
  char upper[cMaxNumberText];
  if (Text.size() < cMaxNumberText) {
    for (size_t i = 0; i < Text.size(); ++i)
      upper[i] = Text[i] >= 'a' && Text[i] <= 'z' ? static_cast<char>(Text[i] - 32) : Text[i];
    const std::string_view u(upper, Text.size());
    long double v;
    if (ReadDecimalNumber(u, v) || ReadDecimalText(Text, v)) {
      Value = v != 0;
      return true;
    }
    if (u == "TRUE" || u == "FALSE") {
      Value = u == "TRUE";
      return true;
    }
  }
  return false;
}

}  // namespace tvx::convert
