// Big integers from fuzzed text and bytes: a number read in a radix from 2 to 36 is written in
// that radix and in decimal and reads back as the same value; bad text raises the documented
// errors only; unsigned big-endian bytes give back their magnitude.
//
// Input: a radix byte, then the text or the bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/QVBigInteger.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

void FromText(const std::string& Text, int32_t Radix) {
  const std::string what = "'" + fuzz::Escaped(Text) + "' in radix " + std::to_string(Radix);
  std::unique_ptr<TBigInteger> v;
  try {
    v = std::make_unique<TBigInteger>(Text, Radix);
  } catch (const Exception&) {
    return;  // "Invalid input arguments" or "Value negative underflow"
  }
  for (const int32_t radix : {Radix, 10, 16, 2, 36}) {
    const std::string text = v->ToString(radix);
    const TBigInteger back(text, radix);
    TVX_FUZZ_CHECK(back.Equals(*v), what + " written in radix " + std::to_string(radix) + " as '" +
                                        text + "' reads back as '" + back.ToString(radix) + "'");
  }
  // The magnitude's bytes give back the absolute value.
  const TBigInteger magnitude = v->Abs();
  const TBigInteger fromBytes(magnitude.GetBigEndianBytes());
  TVX_FUZZ_CHECK(fromBytes.Equals(magnitude),
                 what + ": bytes of the magnitude read back as " + fromBytes.ToString());
}

void FromBytes(const std::string& Raw) {
  const std::vector<uint8_t> bytes(Raw.begin(), Raw.end());
  const TBigInteger v(bytes);
  TVX_FUZZ_CHECK(!v.IsNegative(), "unsigned bytes gave a negative value");
  size_t lead = 0;
  while (lead + 1 < bytes.size() && bytes[lead] == 0) ++lead;
  std::vector<uint8_t> expected(bytes.begin() + static_cast<std::ptrdiff_t>(lead), bytes.end());
  if (expected.empty()) expected.push_back(0);
  const std::vector<uint8_t> back = v.GetBigEndianBytes();
  TVX_FUZZ_CHECK(back == expected, "'" + fuzz::Escaped(Raw) + "' gives back other bytes");
  const TBigInteger again(v.ToString(16), 16);
  TVX_FUZZ_CHECK(again.Equals(v), "'" + fuzz::Escaped(Raw) + "' in hex reads back differently");
  // Little-endian bytes are the same bytes reversed.
  std::vector<uint8_t> little = v.GetBytes();
  TVX_FUZZ_CHECK(std::vector<uint8_t>(little.rbegin(), little.rend()) == expected,
                 "little-endian bytes differ");
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  const uint8_t mode = in.Byte();
  const std::string rest = in.Bytes(512);  // the conversions are quadratic
  if (mode < 0xF0)
    tvx::FromText(rest, 2 + mode % 35);
  else
    tvx::FromBytes(rest);
  return 0;
}
