// The driver-information class behind SQL_DRIVER_VER and the DBMS name, the ODBC reserved
// keywords, and the data-at-execution length rule.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tvx {

// Class functions of a driver-information class: one static instance per class.
struct TODBCDriverInfoClass {
  virtual ~TODBCDriverInfoClass() = default;
  virtual std::string_view GetDBMSName() const = 0;
  // The driver's version as decimal numbers separated by points.
  virtual std::string GetVersion() const = 0;
};

// The 235 ODBC reserved keywords, upper case.
std::span<const std::string_view> ODBCReservedWords();

// The length indicator that announces data at execution for Length bytes.
constexpr int64_t LenDataAtExec(int64_t Length) {
  // Unsigned, so that no length overflows.
  return static_cast<int64_t>(0 - static_cast<uint64_t>(Length) - 100);
}

}  // namespace tvx
