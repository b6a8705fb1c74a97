// Key requests in SQL text and database names. A client library without a page codec ignores
// them silently, so the connection refuses them there instead.
#pragma once

#include <string>
#include <string_view>

namespace tvx {

// One statement: a PRAGMA of the key family ("key", "rekey", "hexkey", "hexrekey", "textkey",
// "textrekey") or "encryption", with or without a schema, or an ATTACH with a KEY clause.
bool LiteSqlRequestsKey(std::string_view Sql);

// A "file:" URI with a key parameter ("key", "hexkey" or "textkey") that has a value.
bool LiteUriRequestsKey(const std::string& Uri);

}  // namespace tvx
