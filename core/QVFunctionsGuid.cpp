// GUIDs and their text form.
#include "core/QVFunctionsGuid.h"

namespace tvx {

namespace {
// Letters of either case are accepted, and -1 is free to mean failure because valid digits give 0
// to 15.
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Builds the number with the most significant digit first and checks no bounds, so the caller must
// have verified the length of S.
bool ReadHex(std::string_view S, size_t Pos, size_t Digits, uint64_t& Out) {
  Out = 0;
  for (size_t i = 0; i < Digits; ++i) {
    const int v = HexValue(S[Pos + i]);
    if (v < 0) return false;
    Out = (Out << 4) | static_cast<uint64_t>(v);
  }
  return true;
}
}  // namespace

std::string GuidToStr(const TGUID& G, bool WithBraces) {
  std::string s = Format(
      "%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x",
      {G.D1, G.D2, G.D3, G.D4[0], G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]});
  // Format writes the hex letters in lower case; the dashes and decimal digits fall outside the
  // tested range and stay as they are.
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
  return WithBraces ? "{" + s + "}" : s;
}

bool TryStrToGuid(std::string_view S, TGUID& G) {
  // The length test comes first, so the fixed positions below and those ReadHex visits are all in
  // range.
  if (S.size() != 38 || S[0] != '{' || S[37] != '}' || S[9] != '-' || S[14] != '-' ||
      S[19] != '-' || S[24] != '-')
    return false;
  // Parsing fills a local copy, which leaves G untouched when a later digit fails.
  TGUID g;
  uint64_t v;
  if (!ReadHex(S, 1, 8, v)) return false;
  g.D1 = static_cast<uint32_t>(v);
  if (!ReadHex(S, 10, 4, v)) return false;
  g.D2 = static_cast<uint16_t>(v);
  if (!ReadHex(S, 15, 4, v)) return false;
  g.D3 = static_cast<uint16_t>(v);
  // Start of each digit pair; the step from 22 to 25 skips the dash at 24.
  static constexpr size_t cD4[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(S, cD4[i], 2, v)) return false;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  G = g;
  return true;
}

TGUID StrToGuid(std::string_view S) {
  TGUID g;
  if (!TryStrToGuid(S, g)) throw EConvertError(SInvalidGUID, {S});
  return g;
}

}  // namespace tvx
