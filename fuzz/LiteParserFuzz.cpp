// The SQLite lexer and the value texts over fuzzed text. Besides "no crash": the lexer always
// reaches the end (or raises its unknown-symbol error) with tokens that lie inside the text,
// ParseTypeSize keeps a prefix of its name, and TextToDateTime either gives a value, sets Failed or
// raises EConvertError.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sqlite/LiteClasses.h"
#include "sqlite/LiteParser.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "LiteParserFuzz: %s\n", What);
  std::abort();
}

void Lex(const std::string& Text) try {
  auto parser = TParser::Create<TLiteParser>(Text);
  std::string lexem;
  int64_t last = -1;
  for (size_t steps = 0;; ++steps) {
    Check(steps <= Text.size() + 1, "the lexer does not move on");
    const int32_t code = parser->GetNext(lexem);
    if (code == lcEnd) break;
    const int64_t pos = parser->GetCurrPos();
    Check(pos > last && pos <= static_cast<int64_t>(Text.size()), "token outside the text");
    last = pos;
  }
} catch (const Exception&) {
  // The lexer's own error for a byte it has no token for (a control character).
}

void Values(const std::string& Text) {
  std::string name = Text;
  int32_t length = 0, scale = 0;
  ParseTypeSize(name, length, scale);
  Check(Text.compare(0, name.size(), name) == 0, "ParseTypeSize changed the name");
  if (Text.find('(') == std::string::npos)
    Check(length == -1 && scale == -1, "a size without brackets");
  for (uint16_t type : {uint16_t(fdtDateTime), uint16_t(fdtDate), uint16_t(fdtTime)}) {
    for (bool unixJulian : {false, true}) {
      uint32_t ns = 0;
      bool failed = false;
      try {
        const TDateTime value =
            TextToDateTime(type, Text, '-', ':', "yyyy-mm-dd", "hh:nn:ss", unixJulian, ns, failed);
        Check(!std::isnan(value), "NaN date");
        Check(ns < 1000000000u, "fraction beyond a second");
        if (failed) Check(value == 0, "a failed text gave a value");
        if (type == fdtTime) Check(value >= 0 && value < 1, "time outside one day");
      } catch (const EConvertError&) {
      }
    }
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  tvx::Lex(text);
  tvx::Values(text);
  return 0;
}
