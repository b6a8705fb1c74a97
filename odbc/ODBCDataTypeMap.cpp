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

TODBCInterval UnpackODBCInterval(const TSQLIntervalStruct& Packed) noexcept {
  // The packed record: kind at 0 (8 bits), sign at 1 (16 bits), the five slots from 3.
  const auto* p = reinterpret_cast<const uint8_t*>(&Packed);
  TODBCInterval v;
  v.Kind = LoadAt<uint8_t>(p, 0);
  v.Sign = LoadAt<int16_t>(p, 1);
  for (size_t i = 0; i < 5; ++i) v.Slot[i] = LoadAt<uint32_t>(p, 3 + 4 * i);
  return v;
}

TSQLIntervalStruct PackODBCInterval(const TODBCInterval& Value) noexcept {
  TSQLIntervalStruct packed;
  auto* p = reinterpret_cast<uint8_t*>(&packed);
  StoreAt<uint8_t>(p, 0, static_cast<uint8_t>(Value.Kind));
  StoreAt<int16_t>(p, 1, Value.Sign);
  for (size_t i = 0; i < 5; ++i) StoreAt<uint32_t>(p, 3 + 4 * i, Value.Slot[i]);
  return packed;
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
