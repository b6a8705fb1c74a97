// The catalog object of the SQLite connection: its largest lengths (the size rules come from
// the base class), its type list and the catalog rows read from the engine's schema pragmas,
// every name bound as a parameter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/ODBC_Catalog.h"

namespace tvx {

// The deferrability (SQL_INITIALLY_DEFERRED, SQL_INITIALLY_IMMEDIATE, SQL_NOT_DEFERRABLE) of each
// foreign key of a CREATE TABLE text, in declaration order: one entry per REFERENCES clause.
std::vector<int16_t> ForeignKeyDeferrability(std::string_view SQL);

class TODBCSqliteMetaData : public TODBCCatalogMetaData {
 public:
  using TODBCCatalogMetaData::TODBCCatalogMetaData;
  ~TODBCSqliteMetaData() override;

  // SQLite enforces no declared length; these are the sizes reported where none is declared.
  int32_t GetMaxCharLength() const override { return 255; }
  int32_t GetMaxVarCharLength() const override { return 4000; }
  bool ReportMaxSizeForUnknownLength() const override { return true; }

  // The base row, then one row per SQL type a result column can be described as, ordered by
  // DATA_TYPE under the connection's ODBC version.
  void InitTypeInfo() override;
  void GetSupportedTableTypes(std::vector<std::string>& Types) override;
  void GetCatalogListSQL(std::string& SQL, std::string& SortFields, int32_t& ColumnIndex) override;
  void GetTables(TODBCStatement& Stmt, const std::string& Catalog, const std::string& Schema,
                 const std::string& TableName, const std::vector<std::string>& TableTypes) override;
  // The engine keeps no privileges: empty results.
  void GetTablePrivileges(TODBCStatement& Stmt, const std::string& Catalog,
                          const std::string& Schema, const std::string& TableName) override;
  void GetColumns(TODBCStatement& Stmt, const std::string& Catalog, const std::string& Schema,
                  const std::string& TableName, const std::string& ColumnName) override;
  void GetColumnPrivileges(TODBCStatement& Stmt, const std::string& Catalog,
                           const std::string& Schema, const std::string& TableName,
                           const std::string& ColumnName) override;
  void GetPrimaryKeys(TODBCStatement& Stmt, const std::string& Catalog, const std::string& Schema,
                      const std::string& TableName) override;
  void GetForeignKeys(TODBCStatement& Stmt, const std::string& PKCatalog,
                      const std::string& PKSchema, const std::string& PKTableName,
                      const std::string& FKCatalog, const std::string& FKSchema,
                      const std::string& FKTableName) override;
  // SQL_BEST_ROWID: the INTEGER PRIMARY KEY column, else the key columns, else the rowid as a
  // pseudo column (not for WITHOUT ROWID tables and views). SQL_ROWVER: none.
  void GetSpecialColumns(TODBCStatement& Stmt, uint16_t IdentifierType, const std::string& Catalog,
                         const std::string& Schema, const std::string& TableName, uint16_t Scope,
                         uint16_t Nullable) override;
  // A SQL_TABLE_STAT row, then the key columns of each index (unique ones first).
  void GetStatistics(TODBCStatement& Stmt, const std::string& Catalog, const std::string& Schema,
                     const std::string& TableName, uint16_t Unique, uint16_t Reserved) override;
  void ResolveTableName(std::string& KeyList, TODBCStatement& Stmt, const std::string& Catalog,
                        const std::string& Schema, const std::string& TableName) override;

 private:
  struct TColumnsAnswer;
  // The recent SQLColumns answers, the latest first; guarded by the connection's call lock, as
  // every catalog call is. shared_ptr: the type is complete only in its file.
  std::vector<std::shared_ptr<TColumnsAnswer>> FColumnsAnswers;
};

}  // namespace tvx
