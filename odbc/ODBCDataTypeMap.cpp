// The registration of the ODBC converters and the interval structure's loads and stores.
#include "odbc/ODBCDataTypeMap.h"

#include "odbc/ODBCDataTypeMapValues.h"
#include "sqlite/LiteDataTypeMap.h"

namespace tvx {

TODBCInterval LoadODBCInterval(const void* Buffer) noexcept {
  TODBCInterval v;
  v.Kind = LoadAt<uint32_t>(Buffer, 0);
  v.Sign = LoadAt<int16_t>(Buffer, 4);
  for (size_t i = 0; i < 5; ++i) v.Slot[i] = LoadAt<uint32_t>(Buffer, 8 + 4 * i);
  return v;
}

void StoreODBCInterval(void* Buffer, const TODBCInterval& Value) noexcept {
  StoreAt<uint32_t>(Buffer, 0, Value.Kind);
  StoreAt<int16_t>(Buffer, 4, Value.Sign);
  StoreAt<uint16_t>(Buffer, 6, 0);
  for (size_t i = 0; i < 5; ++i) StoreAt<uint32_t>(Buffer, 8 + 4 * i, Value.Slot[i]);
}

void TSQLODBCConverterManager::RegisterConverters(TConverterManager& Manager) const {
  odbcconv::RegisterIntervalConverters(Manager);
  odbcconv::RegisterNumericConverters(Manager);
  odbcconv::RegisterBitConverters(Manager);
  odbcconv::RegisterDateTimeConverters(Manager);
  odbcconv::RegisterGuidBinaryConverters(Manager);
  RegisterGuidConverters(Manager);
}

void TSQLODBCConverterManager::RegisterGuidConverters(TConverterManager& Manager) const {
  odbcconv::RegisterGuidTextConverters(Manager);
}

void TSQLODBCConverterManager::RegisterConverters() const {
  TConverterManager& manager = TLiteMapRulesClass::Instance().GetConverterManager();
  // A start that finds the manager of an earlier one already holds the entries.
  if (manager.GetOnDemandConverter(fdtODBCNumeric, fdtODBCNumeric)) return;
  RegisterConverters(manager);
}

const TSQLODBCConverterManager& TSQLODBCConverterManager::Instance() {
  static const TSQLODBCConverterManager Class;
  return Class;
}

}  // namespace tvx
