// Format over fuzzed format strings and arguments: a result or EConvertError, nothing else;
// and one generated conversion of a fuzzed value reads back as that value (integers exactly,
// floating values within the precision asked), padded to the width asked.
//
// Input: a mode byte; mode 0: the format string with a fixed set of arguments; otherwise a
// value, a conversion letter, flags, width and precision.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Rtl.h"
#include "core/RtlStrings.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

size_t Utf8Chars(const std::string& S) {
  size_t n = 0;
  for (unsigned char c : S) n += (c & 0xC0) != 0x80;
  return n;
}

void FreeFormat(fuzz::TFuzzInput& In) {
  int64_t i64 = 0;
  double d = 0;
  const std::string raw = In.Bytes(16);
  std::memcpy(&i64, raw.data(), std::min<size_t>(raw.size(), 8));
  if (raw.size() > 8) std::memcpy(&d, raw.data() + 8, std::min<size_t>(raw.size() - 8, 8));
  const std::string str = In.Bytes(In.Below(12));
  // A bounded format string: each conversion may pad to a megabyte.
  const std::string format = In.Bytes(256);
  try {
    (void)Format(format, {static_cast<int32_t>(i64), i64, static_cast<uint64_t>(i64), d, str,
                          static_cast<const void*>(str.data()), static_cast<uint16_t>(i64)});
  } catch (const EConvertError&) {
  }
}

void OneConversion(fuzz::TFuzzInput& In) {
  static const char types[] = {'d', 'u', 'x', 'e', 'f', 'g', 'n', 'D', 'X', 'E'};
  const char type = In.Pick(types);
  const bool left = In.Bool();
  const int width = static_cast<int>(In.Below(40));
  const int prec = static_cast<int>(In.Below(20)) - 1;  // -1: none
  const std::string raw = In.Bytes(8);
  uint64_t bits = 0;
  std::memcpy(&bits, raw.data(), raw.size());
  std::string spec = "%";
  if (left) spec += '-';
  if (width > 0) spec += std::to_string(width);
  if (prec >= 0) spec += "." + std::to_string(prec);
  spec += type;

  const char lower = static_cast<char>(type | 0x20);
  const bool integral = lower == 'd' || lower == 'u' || lower == 'x';
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  const int64_t v = static_cast<int64_t>(bits);
  const std::string out = integral ? Format(spec, {v}) : Format(spec, {d});
  const std::string core = Trim(out);
  const std::string what = spec + " of " + (integral ? std::to_string(v) : std::to_string(d)) +
                           " gave '" + fuzz::Escaped(out) + "'";
  TVX_FUZZ_CHECK(Utf8Chars(out) == std::max<size_t>(width, Utf8Chars(core)), what);
  TVX_FUZZ_CHECK(out.empty() || (left ? out.front() != ' ' : out.back() != ' '), what);
  if (lower == 'd') {
    int64_t back = 0;
    TVX_FUZZ_CHECK(TryStrToInt64(core, back) && back == v, what);
  } else if (lower == 'u' || lower == 'x') {
    uint64_t back = 0;
    TVX_FUZZ_CHECK(TryStrToUInt64(lower == 'x' ? "$" + core : core, back) && back == bits, what);
  } else if (std::isfinite(d)) {
    std::string digits;
    for (char c : core)
      if (c != ',') digits.push_back(c);  // thousands separators of "n"
    double back = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), back);
    TVX_FUZZ_CHECK(r.ptr == digits.data() + digits.size(), what);
    // The rounded text of a value at either end of the double range may lie beyond it.
    if (r.ec == std::errc::result_out_of_range && (std::fabs(d) > 1e308 || std::fabs(d) < 1e-300))
      return;
    TVX_FUZZ_CHECK(r.ec == std::errc(), what);
    const bool fixed = (lower == 'f' || lower == 'n') && std::fabs(d) < 1e18;
    // Fixed text beyond 18 integer digits is written in exponent form with 15 digits.
    const bool exponent = lower == 'e' || lower == 'g';
    // "g" shows at most 15 significant digits, "e" at most 18.
    int p = !fixed && !exponent ? 15 : prec < 0 ? (fixed ? 2 : 15) : std::min(prec, 18);
    if (lower == 'g' && p > 15) p = 15;
    double tolerance;
    if (fixed)
      tolerance = 0.5 * std::pow(10.0, -p) + std::fabs(d) * 1e-15;
    else  // significant digits; "e" and "g" keep at least one
      tolerance = std::fabs(d) * 0.5 * std::pow(10.0, 1 - std::max(p, 1)) * 1.0000001 +
                  std::fabs(d) * 1e-15;
    TVX_FUZZ_CHECK(std::fabs(back - d) <= tolerance || std::fabs(back - d) <= 1e-300, what);
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  if (in.Byte() % 2 == 0)
    tvx::FreeFormat(in);
  else
    tvx::OneConversion(in);
  return 0;
}
