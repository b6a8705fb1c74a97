// Hexadecimal text over fuzzed bytes and text: bytes written as hex read back; any text reads
// into ceil(length / 2) bytes; a separator (one UTF-8 character) stands between the pairs.
//
// Input: a separator length byte, the separator, then the data.
#include <cstdint>
#include <string>

#include "core/QVFunctionsHex.h"
#include "core/Rtl.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

void Check(fuzz::TFuzzInput& In) {
  const std::string separator = In.Bytes(In.Below(4));
  const std::string rest = In.Rest();
  const TBytes data(rest.begin(), rest.end());
  const std::string what = "'" + fuzz::Escaped(rest) + "'";

  const std::string hex = BytesToHex(data);
  TVX_FUZZ_CHECK(hex.size() == 2 * data.size(), what);
  TBytes back{1, 2, 3};
  HexToBytes(back, hex);
  TVX_FUZZ_CHECK(back == data, what + " as hex '" + hex + "' reads back as other bytes");

  // Any text reads into ceil(length / 2) bytes.
  TBytes read;
  HexToBytes(read, rest);
  TVX_FUZZ_CHECK(read.size() == (rest.size() + 1) / 2,
                 what + " read into " + std::to_string(read.size()));

  try {
    const std::string joined = BytesToHexSep(data, separator);
    const std::string shown =
        what + " joined by '" + fuzz::Escaped(separator) + "': '" + fuzz::Escaped(joined) + "'";
    if (data.size() < 2) {
      TVX_FUZZ_CHECK(joined == hex, shown);
    } else {
      // The same separator between every two pairs.
      const size_t gaps = data.size() - 1;
      TVX_FUZZ_CHECK(joined.size() >= hex.size() && (joined.size() - hex.size()) % gaps == 0,
                     shown);
      const size_t step = (joined.size() - hex.size()) / gaps;
      TVX_FUZZ_CHECK(step >= 1 && step <= separator.size(), shown);
      const std::string sep = joined.substr(2, step);
      std::string rebuilt = hex.substr(0, 2);
      for (size_t i = 1; i < data.size(); ++i) rebuilt += sep + hex.substr(2 * i, 2);
      TVX_FUZZ_CHECK(rebuilt == joined, shown);
    }
  } catch (const Exception&) {
    TVX_FUZZ_CHECK(separator.empty(),
                   "BytesToHexSep raised for '" + fuzz::Escaped(separator) + "'");
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  tvx::Check(in);
  return 0;
}
