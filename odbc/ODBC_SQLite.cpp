// The SQLite environment and driver-information classes; library start and stop.
#include "odbc/ODBC_SQLite.h"

#include "odbc/ODBCDataTypeMap.h"
#include "sqlite/LiteCodec.h"
#include "sqlite/LiteDataTypeMap.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

std::string TODBCSQLiteDriverInfoClass::GetVersion() const { return TVX_DRIVER_VERSION; }

const TODBCSQLiteDriverInfoClass& TODBCSQLiteDriverInfoClass::Instance() {
  static const TODBCSQLiteDriverInfoClass Class;
  return Class;
}

const TSQLODBCConverterManagerClass& TODBCSqliteEnvironmentClass::GetConverterManagerClass() const {
  return TSQLODBCConverterManager::Instance();
}

const TODBCSqliteEnvironmentClass& TODBCSqliteEnvironmentClass::Instance() {
  static const TODBCSqliteEnvironmentClass Class;
  return Class;
}

bool StartDriver() noexcept {
  try {
    InitQVDataTypeMap();
    LiteDataTypeMapStart();
    LiteCodecRegister();  // the engine's page hooks, before its first open
    LiveHandles();
    RegisterDriver(TODBCSqliteEnvironmentClass::Instance());
    return true;
  } catch (...) {
    UnregisterDriver();
    LiteDataTypeMapStop();
    DoneQVDataTypeMap();
    return false;
  }
}

void StopDriver() noexcept {
  FreeLiveHandles();
  UnregisterDriver();
  LiteDataTypeMapStop();
  DoneQVDataTypeMap();
  LiteEngineShutdown();
}

}  // namespace tvx
