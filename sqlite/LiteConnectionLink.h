// What the function and collation managers read of their connection (engine handle and text
// options), and the engine error class. Local stand-ins: the SQLite connection fills the link
// and the binding table's unit owns ESQLiteError once those units exist.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "core/QVTypes.h"

namespace tvx {

// A failed engine call; ErrorCode holds the engine's (extended) result code.
class ESQLiteError : public EQVError {
 public:
  static constexpr const char* StaticClassName = "ESQLiteError";
  using EQVError::EQVError;
  const char* ClassName() const noexcept override { return StaticClassName; }
  bool InheritsFromName(std::string_view Name) const noexcept override {
    return Name == StaticClassName || EQVError::InheritsFromName(Name);
  }
  std::unique_ptr<Exception> Clone() const override {
    return std::make_unique<ESQLiteError>(*this);
  }
};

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
