// The SQLite classes of the ODBC layer: the environment class at the root of the class
// factories, the driver information, and the library's start and stop.
#pragma once

#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_Consts.h"

namespace tvx {

struct TODBCSQLiteDriverInfoClass : TODBCDriverInfoClass {
  std::string_view GetDBMSName() const override { return "SQLite"; }
  // The project version, three numbers.
  std::string GetVersion() const override;
  static const TODBCSQLiteDriverInfoClass& Instance();
};

struct TODBCSqliteEnvironmentClass : TODBCEnvironmentClass {
  // The SQLite connection class takes this place once connections open databases.
  const TODBCConnectionClass& GetConnectionClass() const override {
    return TODBCConnectionClass::Instance();
  }
  const TODBCDriverInfoClass& GetDriverInfoClass() const override {
    return TODBCSQLiteDriverInfoClass::Instance();
  }
  // Registers the ODBC converters into the SQLite converter manager.
  const TSQLODBCConverterManagerClass& GetConverterManagerClass() const override;
  std::string_view DbmsName() const override { return "SQLite"; }
  std::string_view GetAltCompatDbmsName() const override { return "MySQL"; }
  static const TODBCSqliteEnvironmentClass& Instance();
};

// Library start: the live-handle registry, then RegisterDriver with the SQLite environment.
// Never sets the process locale. False when the start failed; every SQLAllocHandle for an
// environment then fails.
bool StartDriver() noexcept;
// Library stop: frees the handles still live and forgets the environment class.
void StopDriver() noexcept;

}  // namespace tvx
