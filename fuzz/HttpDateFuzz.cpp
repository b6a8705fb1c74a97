// HTTP dates and zone texts from fuzzed text: a date that parses is written in RFC 1123 form,
// which parses back to the same moment; zone and name look-ups answer without a crash.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/QVFunctionsDate.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

void Check(const std::string& Text) {
  std::string rest = Text;
  TDateTime dt = 1;
  const bool parsed = ParseHttpDate(rest, dt);
  const std::string what = "'" + fuzz::Escaped(Text) + "'";
  TVX_FUZZ_CHECK(parsed || dt == 0, what + " failed without clearing the value");
  TVX_FUZZ_CHECK(HttpDateToDateTime(Text) == dt, what + ": HttpDateToDateTime differs");
  (void)TimeZoneToOffset(rest);
  (void)ZoneNameToOffset(rest);
  (void)MonthNameToIndex(Text);
  (void)DayNameToIndex(Text);
  if (!parsed) return;
  TVX_FUZZ_CHECK(std::isfinite(dt) && dt > MinDateTime - 1 && dt < MaxDateTime + 1,
                 what + " parsed to " + std::to_string(dt));
  const std::string gmt = DateTimeToHttpGmt(dt);
  std::string again = gmt;
  TDateTime back = 0;
  TVX_FUZZ_CHECK(ParseHttpDate(again, back) && again == "GMT",
                 what + " written as '" + gmt + "' does not parse back");
  TVX_FUZZ_CHECK(DateTimeToHttpGmt(back) == gmt,
                 what + " written as '" + gmt + "' reads back as another moment");
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::Check(std::string(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
