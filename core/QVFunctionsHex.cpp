// Hexadecimal text of bytes and back.
#include "core/QVFunctionsHex.h"

#include "core/QVBase64.h"

namespace tvx {

namespace {

constexpr char cHexDigits[] = "0123456789abcdef";

// The value of an accepted character ("0" .. "f"), or -1 for one outside that range.
inline int HexValue(char C) {
  if (C < '0' || C > 'f') return -1;
  if (C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a') return C - 'a' + 10;
  return 0;
}

}  // namespace

std::string BytesToHex(std::span<const uint8_t> Data) {
  std::string r(Data.size() * 2, '\0');
  for (size_t i = 0; i < Data.size(); ++i) {
    r[2 * i] = cHexDigits[Data[i] >> 4];
    r[2 * i + 1] = cHexDigits[Data[i] & 15];
  }
  return r;
}

std::string BytesToHexSep(std::span<const uint8_t> Data, std::string_view Separator) {
  if (Separator.empty()) throw Exception(QVBase64Consts::SInvalidInputArgs);
  if (Data.empty()) return {};
  // The first character of the UTF-8 text: its lead byte and the continuation bytes behind it.
  size_t sepLen = 1;
  while (sepLen < Separator.size() && (uint8_t(Separator[sepLen]) & 0xC0) == 0x80) ++sepLen;
  const std::string_view sep = Separator.substr(0, sepLen);
  std::string r;
  r.reserve(Data.size() * (2 + sepLen));
  for (size_t i = 0; i < Data.size(); ++i) {
    if (i > 0) r.append(sep);
    r.push_back(cHexDigits[Data[i] >> 4]);
    r.push_back(cHexDigits[Data[i] & 15]);
  }
  return r;
}

void HexToBytes(TBytes& Data, std::string_view S) {
  size_t n = S.size();
  Data.assign(n / 2 + (n % 2), 0);
  size_t pos = 0, out = 0;
  if (n % 2 == 1) {
    int v = HexValue(S[0]);
    if (v < 0) return;
    Data[out++] = uint8_t(v);
    pos = 1;
  }
  for (; pos + 1 < n; pos += 2) {
    int hi = HexValue(S[pos]), lo = HexValue(S[pos + 1]);
    if (hi < 0 || lo < 0) return;
    Data[out++] = uint8_t((hi << 4) | lo);
  }
}

}  // namespace tvx
