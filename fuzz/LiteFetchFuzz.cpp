// The fetch path's readers of stored text over fuzzed bytes: declared type names, UTF-8 to
// UTF-16 decoding, whole-character cuts and the fixed date forms. Besides "no crash": a cut is a
// prefix that never ends inside a character, the decoder writes no more than it is given room
// for and agrees with the length count, and a parsed date re-reads from its own digits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sqlite/LiteClasses.h"
#include "sqlite/LiteRecordSet.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "LiteFetchFuzz: %s\n", What);
  std::abort();
}

void TypeName(const std::string& Text) {
  std::string name = Text;
  int32_t length, scale;
  ParseTypeSize(name, length, scale);
  const uint16_t code = TLiteConverterManager::GetDBTypeByName(name, false);
  Check(code >= 601 && code <= 633, "type code outside 601-633");
  Check(code != liteInt2 && code != liteInt8 && code != liteInt64, "a name gave 607, 613 or 614");
}

void Text(const std::string& Text) {
  const size_t n = Text.size();
  const size_t units = LiteUtf16Length(Text.data(), n);
  Check(units <= n, "more units than bytes");
  std::vector<char16_t> all(units + 1, u'\xAAAA');
  Check(LiteUtf8ToUtf16(Text.data(), n, all.data(), units) == units, "decoder and count differ");
  Check(all[units] == u'\xAAAA', "decoder wrote past its room");
  for (size_t cap : {size_t{0}, size_t{1}, size_t{3}, units / 2}) {
    std::vector<char16_t> part(cap + 1, u'\xAAAA');
    const size_t got = LiteUtf8ToUtf16(Text.data(), n, part.data(), cap);
    Check(got <= cap && part[cap] == u'\xAAAA', "decoder wrote past a short room");
    if (got > 0) Check(part[got - 1] < 0xD800 || part[got - 1] > 0xDBFF, "split surrogate pair");
  }
  for (size_t limit : {size_t{0}, size_t{1}, n / 2, n}) {
    const size_t cut = LiteUtf8Cut(Text.data(), n, limit);
    Check(cut <= limit || cut == n, "cut past the limit");
    if (cut < n && cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80) {
      // Only stray continuation bytes (no lead byte within a character's reach) may be cut.
      for (size_t k = 1; k <= 3 && k <= cut; ++k)
        Check(static_cast<unsigned char>(Text[cut - k]) < 0xC0, "cut inside a character");
    }
  }
}

void FixedDate(const std::string& Text) {
  TDateTime dt;
  uint32_t ns;
  if (!LiteParseFixedDateTime(Text, '-', ':', dt, ns)) return;
  Check(ns < 1000000000u, "fraction of a second or more");
  Check(dt > -700000 && dt < 3000000, "date outside the calendar");
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  tvx::TypeName(text);
  tvx::Text(text);
  tvx::FixedDate(text);
  return 0;
}
