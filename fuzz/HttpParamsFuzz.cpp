// Fuzz target: the HTTP client's text routines over arbitrary text. ParseURL's parts put
// back together (with the separators the split drops) give the input again; the list and
// field routines agree with a plain count of separators; ParseParams keeps only named pairs;
// UrlEncode's output decodes back to the input and holds only safe characters; a version text
// either parses to components whose text is the input's canonical form or raises
// EConvertError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzTools.h"
#include "transport/http/ZqHttp.h"
#include "transport/http/ZqSecureConnection.h"

namespace {

using namespace tvx;
using P = TZqHttpParser;

void CheckURL(const std::string& Url) {
  std::string s, u, pw, h, port, path, doc, par, q, f;
  P::ParseURL(Url, s, u, pw, h, port, path, doc, par, q, f);
  bool rebuilt = false;
  for (int choice = 0; choice < 16 && !rebuilt; ++choice) {
    const bool slashes = choice & 1, at = choice & 2, colon = choice & 4, filled = choice & 8;
    if (filled && path != "/") continue;
    std::string r = s + (slashes ? "//" : "");
    if (at) r += u + (colon ? ":" + pw : std::string()) + "@";
    r += h + port + (filled ? std::string() : path) + doc + par + q + f;
    rebuilt = r == Url;
  }
  TVX_FUZZ_CHECK(rebuilt, fuzz::Escaped(Url));
  TVX_FUZZ_CHECK(!path.empty() && (s.empty() || s.back() == ':'), fuzz::Escaped(Url));
}

void CheckLists(const std::string& Text, char Separator) {
  const int32_t fields = P::CountFields(Text, Separator);
  std::string joined, field;
  for (int32_t i = 1; i <= fields; ++i) {
    P::GetField(field, Text, Separator, i);
    joined += (i > 1 ? std::string(1, Separator) : std::string()) + field;
  }
  TVX_FUZZ_CHECK(joined == Text, fuzz::Escaped(Text));
  P::GetField(field, Text, Separator, fields + 1);
  TVX_FUZZ_CHECK(field.empty(), fuzz::Escaped(Text));

  std::vector<std::string> parts;
  P::SplitList(parts, Text, Separator);
  TVX_FUZZ_CHECK(parts.size() <= static_cast<size_t>(fields), fuzz::Escaped(Text));
  for (const auto& p : parts)
    TVX_FUZZ_CHECK(p.empty() || (static_cast<uint8_t>(p.front()) > ' ' &&
                                 static_cast<uint8_t>(p.back()) > ' '),
                   fuzz::Escaped(Text));
}

void CheckParams(const std::string& Text) {
  const auto list = P::ParseParams(Text);
  for (int32_t i = 0; i < list->Count(); ++i)
    TVX_FUZZ_CHECK(!list->GetKey(i).empty(), fuzz::Escaped(Text));
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

void CheckEncode(const std::string& Text) {
  std::string encoded;
  UrlEncode(encoded, Text, nullptr);
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%') {
      const int hi = i + 2 < encoded.size() ? HexValue(encoded[i + 1]) : -1;
      const int lo = hi >= 0 ? HexValue(encoded[i + 2]) : -1;
      TVX_FUZZ_CHECK(lo >= 0, fuzz::Escaped(encoded));
      decoded += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_';
      TVX_FUZZ_CHECK(safe, fuzz::Escaped(encoded));
      decoded += c;
    }
  }
  TVX_FUZZ_CHECK(decoded == Text, fuzz::Escaped(Text));
  UrlEncode(encoded, Text, Encoding::GetEncoding(28591));  // must not raise
}

void CheckVersion(const std::string& Text) {
  TZqVersion v;
  try {
    v.Parse(Text);
  } catch (const EConvertError&) {
    return;
  }
  TVX_FUZZ_CHECK(v.Major >= 0 && v.Minor >= 0 && v.Build >= -1 && v.Revision >= -1,
                 fuzz::Escaped(Text));
  TZqVersion again;
  again.Parse(v.ToString());
  TVX_FUZZ_CHECK(again.IsEqual(v), fuzz::Escaped(Text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text(reinterpret_cast<const char*>(Data), Size);
  CheckURL(text);
  CheckLists(text, ',');
  CheckLists(text, ';');
  CheckParams(text);
  CheckEncode(text);
  CheckVersion(text);
  std::string r;
  P::ReplaceListItem(r, text, "b", "x");
  P::ReplaceListItem(r, text, "b", "");
  (void)P::ListContains("b", text);
  std::string name, value;
  P::SplitHeader(text, name, value);
  return 0;
}
