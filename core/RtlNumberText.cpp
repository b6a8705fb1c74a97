// Number and Boolean text of the run-time for the value converters.
#include "core/RtlNumberText.h"

#include <charconv>
#include <cmath>

#include "core/Rtl.h"
#include "core/RtlStrings.h"

namespace tvx {

namespace {

// Converts text to integers, extended floats and Booleans, and floats back to text. Both integer
// parsers hand the text to one scanner, which yields sign, magnitude and whether a radix prefix
// was present, then apply their own range rule. The Boolean parser tries integer, then float, then
// the two words. Failure is reported through the result, and Value is written only on success.
constexpr size_t cMaxIntegerText = 256;

// Sign, radix and magnitude of an integer text; false when it is none or overflows 64 bits.
bool ScanInteger(std::string_view s, bool& Negative, bool& Radix, uint64_t& Mag) noexcept {
  if (s.size() >= cMaxIntegerText) return false;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  Negative = false;
  // The sign comes before the radix prefix, so "-$10" gives -16.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) Negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size()) {
    const char c = s[i];
    if (c == '$' || c == 'x' || c == 'X') {
      base = 16;
      ++i;
    } else if (c == '&') {
      base = 8;
      ++i;
    } else if (c == '%') {
      base = 2;
      ++i;
    } else if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      base = 16;
      i += 2;
    }
  }
  Radix = base != 10;
  // A sign or prefix without digits, such as "-" or "0x", is no number.
  if (i >= s.size()) return false;
  Mag = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // The scan above takes hexadecimal digits for any radix; this refuses "12" after "%" or "A" in
    // decimal text.
    if (d >= base) return false;
    // Tests before multiplying, since the product would wrap silently. In decimal,
    // 18446744073709551615 passes and 18446744073709551616 fails at its last digit.
    if (Mag > (UINT64_MAX - d) / base) return false;
    Mag = Mag * base + d;
  }
  return true;
}

}  // namespace

bool TryTextToInt64(std::string_view Text, int64_t& Value) noexcept {
  bool negative, radix;
  uint64_t mag;
  if (!ScanInteger(Text, negative, radix, mag)) return false;
  if (negative) {
    // The negative side reaches one further than the positive: 2^63 is accepted, and the unsigned
    // subtraction below turns it into INT64_MIN.
    if (mag > (uint64_t{1} << 63)) return false;
    Value = static_cast<int64_t>(0 - mag);
  } else {
    if (!radix && mag > static_cast<uint64_t>(INT64_MAX)) return false;
    Value = static_cast<int64_t>(mag);
  }
  return true;
}

bool TryTextToUInt64(std::string_view Text, uint64_t& Value) noexcept {
  bool negative, radix;
  uint64_t mag;
  // "-0" is accepted as zero; other negative numbers are refused.
  if (!ScanInteger(Text, negative, radix, mag) || (negative && mag != 0)) return false;
  Value = mag;
  return true;
}

bool TryTextToExtended(std::string_view Text, long double& Value, char DecimalSeparator) noexcept {
  // A copy in the form from_chars reads: '.' as the mark, no leading sign.
  char buf[cMaxIntegerText * 4];
  // Each input character puts at most one character into buf, so this size test bounds the writes
  // below.
  if (Text.empty() || Text.size() >= sizeof buf) return false;
  size_t i = 0;
  bool negative = false;
  if (Text[0] == '+' || Text[0] == '-') {
    negative = Text[0] == '-';
    i = 1;
  }
  size_t n = 0, digits = 0;
  bool mark = false, exponent = false;
  for (; i < Text.size(); ++i) {
    char c = Text[i];
    if (c >= '0' && c <= '9') {
      if (!exponent) ++digits;
    } else if (c == DecimalSeparator && !mark && !exponent) {
      mark = true;
      c = '.';
    } else if ((c == 'e' || c == 'E') && !exponent && digits > 0) {
      exponent = true;
      buf[n++] = 'e';
      if (i + 1 < Text.size() && (Text[i + 1] == '+' || Text[i + 1] == '-')) buf[n++] = Text[++i];
      // Catches both "1e" and "1e+", as a sign has already been stepped over.
      if (i + 1 >= Text.size()) return false;  // an exponent needs digits
      continue;
    } else {
      return false;
    }
    buf[n++] = c;
  }
  if (digits == 0) return false;
  long double v = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, v, std::chars_format::general);
  // On a range error from_chars still reports the end of the number and leaves v unchanged, so
  // this check comes first.
  if (end != buf + n) return false;
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the exponent's sign and size.
    const bool tiny = exponent && std::string_view(buf, n).find("e-") != std::string_view::npos;
    // "1e-9999" becomes zero and "1e9999" infinity; the sign is applied afterwards.
    v = tiny ? 0.0L : HUGE_VALL;
  } else if (ec != std::errc()) {
    return false;
  }
  Value = negative ? -v : v;
  return true;
}

bool TryTextToBoolean(std::string_view Text, bool& Value, char DecimalSeparator) noexcept {
  int64_t i;
  long double x;
  // Radix texts such as "$0" are settled here; decimal integers too large for 64 bits go on to the
  // float parser.
  if (TryTextToInt64(Text, i)) {
    Value = i != 0;
  } else if (TryTextToExtended(Text, x, DecimalSeparator)) {
    Value = x != 0;
  } else if (SameText(Text, "True")) {
    Value = true;
  } else if (SameText(Text, "False")) {
    Value = false;
  } else {
    return false;
  }
  return true;
}

std::string FloatToGeneralText(long double Value, char DecimalSeparator) {
  std::string text = Format("%g", {static_cast<double>(Value)});
  // The exponent without a plus sign and leading zeros: 1E20, 1E-5.
  const size_t e = text.find('E');
  if (e != std::string::npos) {
    // For "1E+020" the plus goes first, then the leading zeros, leaving "1E20". The loop keeps the
    // last digit, so a zero exponent stays "0".
    size_t i = e + 1;
    if (i < text.size() && text[i] == '+') text.erase(i, 1);
    if (i < text.size() && text[i] == '-') ++i;
    while (i + 1 < text.size() && text[i] == '0') text.erase(i, 1);
  }
  if (DecimalSeparator != '.')
    for (char& c : text)
      if (c == '.') c = DecimalSeparator;
  return text;
}

}  // namespace tvx
