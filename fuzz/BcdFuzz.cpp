// BCD numbers from fuzzed text and raw records: text that reads as a BCD is written and reads
// back as an equal value; raw records (any precision, sign, places and nibbles, as a stored
// record may hold) convert or raise the BCD errors, and what converts to text reads back.
//
// Input: a mode byte, a settings byte, then the text or the 34-byte record.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/FMTBcd.h"
#include "core/QVBigInteger.h"
#include "core/QVFunctionsBcd.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

std::string Show(const TBcd& B) {
  std::string s = std::to_string(B.Precision) + "/" + std::to_string(B.SignSpecialPlaces) + ":";
  for (uint8_t b : B.Fraction) s += Format("%.2x", {b});
  return s;
}

template <typename F>
void Quiet(F Fn) {
  try {
    Fn();
  } catch (const EBcdException&) {
  }
}

void Reread(const TBcd& B, const TFormatSettings& S, const std::string& What) {
  std::string text;
  try {
    text = BcdToStr(B, S);
  } catch (const EBcdException&) {
    return;  // invalid digits or precision
  }
  TBcd back;
  TVX_FUZZ_CHECK(TryStrToBcd(text, back, S),
                 What + " is written as '" + text + "', which does not read back");
  TVX_FUZZ_CHECK(BcdCompare(back, B) == 0 && BcdToStr(back, S) == text,
                 What + " written as '" + text + "' reads back as " + Show(back));
}

void FromText(const std::string& Text, const TFormatSettings& S) {
  TBcd b;
  if (!TryStrToBcd(Text, b, S)) return;
  const std::string what = "'" + fuzz::Escaped(Text) + "' (" + Show(b) + ")";
  TVX_FUZZ_CHECK(
      b.Precision >= 1 && b.Precision <= MaxFMTBcdFractionSize && BcdPlaces(b) <= b.Precision,
      what);
  Reread(b, S, what);
}

void FromRecord(const std::string& Raw, const TFormatSettings& S) {
  TBcd b;
  std::memset(&b, 0, sizeof b);
  std::memcpy(&b, Raw.data(), std::min(Raw.size(), sizeof b));
  const std::string what = Show(b);
  Reread(b, S, what);
  // The measures and conversions answer or raise a BCD error for bad digits.
  Quiet([&] { (void)BcdPrecision(b); });
  Quiet([&] { (void)BcdScale(b); });
  Quiet([&] { (void)BcdIsIntegral(b); });
  Quiet([&] { (void)BcdIsZero(b); });
  Quiet([&] {
    TCurrency c;
    (void)TryBcdToCurrency(b, c);
  });
  Quiet([&] {
    TBcd normal;
    (void)NormalizeBcd(b, normal, b.Precision, BcdPlaces(b));
  });
  Quiet([&] { (void)BcdToInt64(b, (b.Fraction[0] & 1) != 0); });
  Quiet([&] {
    const double d = BcdToDouble(b);
    if (std::isfinite(d)) (void)DoubleToBcd(d);
  });
  Quiet([&] { (void)BcdCompare(b, NullBcd()); });
  try {
    (void)TBigInteger::CreateFromBCD(b);
  } catch (const Exception&) {  // "Invalid input arguments"
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  const uint8_t mode = in.Byte();
  tvx::TFormatSettings settings;
  if (in.Bool()) settings.DecimalSeparator = ',';
  const std::string rest = in.Rest();
  if (mode % 2 == 0)
    tvx::FromText(rest, settings);
  else
    tvx::FromRecord(rest, settings);
  return 0;
}
