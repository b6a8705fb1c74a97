// The catalog object of a connection (the catalog functions' answers): the size rules per SQL
// type and the type list, answered by virtual operations that a database's class refines.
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

// The size rules are complete here (a database's class overrides the largest lengths); until
// the catalog fills it, the type list has only its "UNKNOWN" row (index 0), whose answers are
// empty. Owned by its connection and never one of
// its child handles.
class TODBCMetaData {
 public:
  TODBCMetaData() = default;  // the answers of no connection (Empty)
  explicit TODBCMetaData(TODBCConnection& Connection) : FConnection(&Connection) {}
  virtual ~TODBCMetaData() = default;
  TODBCMetaData(const TODBCMetaData&) = delete;
  TODBCMetaData& operator=(const TODBCMetaData&) = delete;

  // Largest lengths, used where a column declares none. The defaults refer to each other
  // through these virtuals, so overriding the char or varchar length moves the others.
  virtual int32_t GetMaxCharLength() const { return GetMaxVarCharLength(); }
  virtual int32_t GetMaxWCharLength() const { return GetMaxCharLength(); }
  virtual int32_t GetMaxBinaryLength() const { return GetMaxCharLength(); }
  virtual int32_t GetMaxVarCharLength() const { return 0; }
  virtual int32_t GetMaxWVarCharLength() const { return GetMaxVarCharLength(); }
  virtual int32_t GetMaxVarBinaryLength() const { return GetMaxVarCharLength(); }
  virtual int32_t GetMaxLongVarCharLength() const { return 2147483647; }
  virtual int32_t GetMaxWLongVarCharLength() const;
  virtual int32_t GetMaxLongVarBinaryLength() const { return GetMaxLongVarCharLength(); }
  // Whether a column of unknown type and length reports the largest long text size.
  virtual bool ReportMaxSizeForUnknownLength() const { return false; }

  // The column size of a value of SQLType (COLUMN_SIZE, SQL_DESC_LENGTH of a result column).
  virtual int32_t GetColumnSize(int16_t SQLType, int32_t Length, int32_t Scale,
                                bool Unsigned) const;
  // The characters needed to display a value (SQL_DESC_DISPLAY_SIZE).
  virtual int32_t GetBufferLength(int16_t SQLType, int32_t Length, int32_t Scale,
                                  bool Unsigned) const;
  // The column size of a type with no declared length (COLUMN_SIZE of the type list).
  virtual int32_t GetDisplaySize(int16_t SQLType) const {
    return GetColumnSize(SQLType, 0, 0, true);
  }
  // The transfer octet length; Null where the type has none, a 64-bit integer for the doubled
  // wide-text lengths.
  virtual void GetTypeColumnSize(Variant& Value, int16_t SQLType, int32_t Length) const;
  // The decimal digits of the type; Null where it has none.
  virtual void GetDecimalDigits(Variant& Value, int16_t SQLType, int32_t Scale) const;
  // The radix of the type's precision; Null where it has none.
  virtual void GetNumPrecRadix(Variant& Value, int16_t SQLType) const;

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
