// Hex helpers shared by the key and algorithm tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/TestTools.h"

namespace tvx::test {

inline std::vector<uint8_t> Hex(std::string_view Text) {
  const std::string s = FromHex(Text);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::string HexOf(const std::vector<uint8_t>& Bytes) {
  return ToHex(Bytes.data(), Bytes.size());
}

}  // namespace tvx::test
