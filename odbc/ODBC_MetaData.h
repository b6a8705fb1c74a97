// The catalog object of a connection (the catalog functions' answers), in the least form the
// descriptors need so far: its size rules and its type list, answered by virtual operations
// that the catalog fills in.
#pragma once

#include <cstdint>
#include <string>

#include "core/Variant.h"

namespace tvx {

class TODBCConnection;

// What one row of the type list tells a described column or parameter.
struct TODBCTypeInfoAnswers {
  std::string TypeName;
  std::string LocalTypeName;
  std::string LiteralPrefix;  // empty where the row has Null
  std::string LiteralSuffix;
  int16_t CaseSensitive = 0;
  int16_t Searchable = 0;
};

// Until the catalog fills them, the size rules answer 0 or Null and the type list has only its
// "UNKNOWN" row (index 0), whose answers are empty. Owned by its connection and never one of
// its child handles.
class TODBCMetaData {
 public:
  TODBCMetaData() = default;  // the answers of no connection (Empty)
  explicit TODBCMetaData(TODBCConnection& Connection) : FConnection(&Connection) {}
  virtual ~TODBCMetaData() = default;
  TODBCMetaData(const TODBCMetaData&) = delete;
  TODBCMetaData& operator=(const TODBCMetaData&) = delete;

  // The column size of a value of SQLType (COLUMN_SIZE, SQL_DESC_LENGTH of a result column).
  virtual int32_t GetColumnSize(int16_t /*SQLType*/, int32_t /*Length*/, int32_t /*Scale*/,
                                bool /*Unsigned*/) const {
    return 0;
  }
  // The characters needed to display a value (SQL_DESC_DISPLAY_SIZE).
  virtual int32_t GetBufferLength(int16_t /*SQLType*/, int32_t /*Length*/, int32_t /*Scale*/,
                                  bool /*Unsigned*/) const {
    return 0;
  }
  // The transfer octet length; Null where the type has none.
  virtual void GetTypeColumnSize(Variant& Value, int16_t /*SQLType*/, int32_t /*Length*/) const {
    Value = Null();
  }
  // The radix of the type's precision; Null where it has none.
  virtual void GetNumPrecRadix(Variant& Value, int16_t /*SQLType*/) const { Value = Null(); }

  // The index of the type-list row that best describes a column or parameter.
  virtual int32_t FindTypeInfoIndex(int32_t /*SQLType*/, int16_t /*DataType*/,
                                    int64_t /*Size*/) const {
    return 0;
  }
  virtual TODBCTypeInfoAnswers GetTypeInfoAnswers(int32_t /*Index*/) const { return {}; }

  // The answers of a descriptor that no catalog object is attached to.
  static const TODBCMetaData& Empty();

  // The owning connection; nullptr for Empty.
  TODBCConnection* GetConnection() const noexcept { return FConnection; }

 private:
  TODBCConnection* FConnection = nullptr;
};

}  // namespace tvx
