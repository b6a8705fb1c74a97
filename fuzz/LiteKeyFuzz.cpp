// Keys in SQL text and file names: the hexadecimal key decoding, the key parameters of a file
// name made by the engine, the masking of key values in URI text, and the client-mode
// recognition of key statements. Input: text; for the file name, lines "name=value" after
// the first line.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqlite/LiteKeySql.h"
#include "sqlite/engine/LiteGlue.h"

namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "LiteKeyFuzz: %s\n", What);
  std::abort();
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

void CheckHex(const std::string& Text) {
  char buf[40];
  const int n = sqlite3CodecHexKey(Text.c_str(), buf);
  size_t digits = 0;
  while (digits < 80 && digits < Text.size() && HexValue(Text[digits]) >= 0) ++digits;
  Check(n == static_cast<int>(digits / 2), "hex byte count");
  for (int i = 0; i < n; ++i) {
    const int b = HexValue(Text[2 * i]) * 16 + HexValue(Text[2 * i + 1]);
    Check(static_cast<unsigned char>(buf[i]) == b, "hex byte");
  }
}

void CheckMask(const std::string& Text) {
  char* masked = LiteGlueMaskUri(Text.c_str());
  if (masked == nullptr) return;
  // Every key value of the masked text is the mask or empty, and nothing else changed length
  // but the values.
  int start = 0, length = 0, spans = 0;
  for (int next = 0; (next = LiteGlueUriKeySpan(masked, next, &start, &length)) >= 0; ++spans) {
    Check(length == 0 || (length == 5 && std::memcmp(masked + start, "*****", 5) == 0),
          "a key value left unmasked");
  }
  int before = 0;
  for (int next = 0; (next = LiteGlueUriKeySpan(Text.c_str(), next, &start, &length)) >= 0;)
    ++before;
  Check(before == spans, "masking changed the parameters");
  Check(!tvx::LiteUriRequestsKey(Text) || before > 0, "key request without a key parameter");
  sqlite3_free(masked);
}

void CheckFileName(const std::string& Text) {
  std::vector<std::string> parts;
  size_t from = Text.find('\n');
  if (from == std::string::npos) return;
  for (++from; from <= Text.size() && parts.size() < 16;) {
    size_t end = Text.find('\n', from);
    if (end == std::string::npos) end = Text.size();
    const std::string line = Text.substr(from, end - from);
    const size_t eq = line.find('=');
    parts.push_back(line.substr(0, eq));
    parts.push_back(eq == std::string::npos ? "" : line.substr(eq + 1));
    from = end + 1;
  }
  std::vector<const char*> params;
  for (const auto& p : parts) params.push_back(p.c_str());
  sqlite3_filename name = sqlite3_create_filename(
      "fuzz.db", "", "", static_cast<int>(params.size() / 2), params.data());
  if (name == nullptr) return;
  char buf[40];
  const void* key = nullptr;
  int length = 0;
  const int found = sqlite3CodecUriKey(name, buf, &key, &length);
  const char* hex = sqlite3_uri_parameter(name, "hexkey");
  const char* plain = sqlite3_uri_parameter(name, "key");
  const char* text = sqlite3_uri_parameter(name, "textkey");
  Check(found == ((hex && *hex) || plain || text), "key parameter presence");
  if (found && hex && *hex) {
    Check(key == buf && length == sqlite3CodecHexKey(hex, buf), "hexkey decoded");
  } else if (found && plain) {
    Check(key == plain && length == static_cast<int>(std::strlen(plain)), "key taken whole");
  } else if (found) {
    Check(key == text && length == -1, "textkey up to its zero byte");
  }
  sqlite3_free_filename(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  const std::string first = text.substr(0, text.find('\n'));
  CheckHex(first.c_str());
  CheckMask(std::string(first.c_str()));
  CheckFileName(text);
  (void)tvx::LiteSqlRequestsKey(text);
  return 0;
}
