// What the function and collation managers read of their connection (engine handle and text
// options); the SQLite connection fills the link.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "sqlite/LiteError.h"

namespace tvx {

// The connection as the managers see it. Handle is nullptr while not connected; the
// connection sets and clears it as it connects and disconnects.
struct TLiteConnectionLink {
  sqlite3* Handle = nullptr;
  bool UseUnicode = false;        // prUseUnicode
  bool AnsiTextEncoding = false;  // prAnsiTextEncoding

  bool Connected() const noexcept { return Handle != nullptr; }
  // Engine text encoding of functions and collations: UTF-16 unless the connection talks
  // 8-bit text without Unicode strings.
  int32_t TextEncoding() const noexcept {
    return UseUnicode || !AnsiTextEncoding ? SQLITE_UTF16 : SQLITE_UTF8;
  }
};

}  // namespace tvx
