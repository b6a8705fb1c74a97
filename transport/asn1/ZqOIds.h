// The object-identifier name table: display names of the OIDs that names, extended key
// usages, access descriptions and policy qualifiers show; other OIDs show dotted.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tvx {

struct TZqOIdName {
  std::string_view OId;
  std::string_view Name;
};

// The whole table, in look-up order.
std::span<const TZqOIdName> ZqOIdNames();

// The display name of a dotted OID; "" when the table has none.
std::string OIdToName(std::string_view OId);
// The dotted OID of the first entry whose name equals Name ignoring case; "" when none.
std::string NameToOId(std::string_view Name);

}  // namespace tvx
