// The SQLite environment and driver-information classes; library start and stop.
#include "odbc/ODBC_SQLite.h"

#include "typemap/QVDataTypeMap.h"

namespace tvx {

std::string TODBCSQLiteDriverInfoClass::GetVersion() const { return TVX_DRIVER_VERSION; }

const TODBCSQLiteDriverInfoClass& TODBCSQLiteDriverInfoClass::Instance() {
  static const TODBCSQLiteDriverInfoClass Class;
  return Class;
}

const TODBCSqliteEnvironmentClass& TODBCSqliteEnvironmentClass::Instance() {
  static const TODBCSqliteEnvironmentClass Class;
  return Class;
}

bool StartDriver() noexcept {
  try {
    InitQVDataTypeMap();
    LiveHandles();
    RegisterDriver(TODBCSqliteEnvironmentClass::Instance());
    return true;
  } catch (...) {
    UnregisterDriver();
    DoneQVDataTypeMap();
    return false;
  }
}

void StopDriver() noexcept {
  FreeLiveHandles();
  UnregisterDriver();
  DoneQVDataTypeMap();
}

}  // namespace tvx
