// Bytes to and from hexadecimal text (lower-case digits).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvx {

using TBytes = std::vector<uint8_t>;

// Two lower-case digits per byte; "" for no bytes.
std::string BytesToHex(std::span<const uint8_t> Data);
inline std::string BytesToHexStr(std::span<const uint8_t> Data) { return BytesToHex(Data); }
// The same digits with the first character of Separator (a whole UTF-8 character) between
// bytes; raises Exception
// "Invalid input arguments" for an empty Separator.
std::string BytesToHexSep(std::span<const uint8_t> Data, std::string_view Separator);
// Data gets ceil(Length(S) / 2) bytes (an odd first digit stands alone); characters from "0"
// to "f" are accepted (non-digits among them count 0), and conversion stops at the first
// pair holding another character, leaving the remaining bytes 0.
void HexToBytes(TBytes& Data, std::string_view S);

}  // namespace tvx
