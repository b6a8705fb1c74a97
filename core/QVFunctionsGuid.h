// GUIDs and their text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Rtl.h"

namespace tvx {

struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
  friend bool operator==(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16);

inline constexpr TResString SInvalidGUID{"sysconst.sinvalidguid", "'%s' is not a valid GUID value"};

// The 38-character form in braces, or the 36 characters without; upper-case digits.
std::string GuidToStr(const TGUID& G, bool WithBraces = true);
// Parses the 38-character form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} (digits in either case).
bool TryStrToGuid(std::string_view S, TGUID& G);
// Raises EConvertError SInvalidGUID.
TGUID StrToGuid(std::string_view S);

}  // namespace tvx
