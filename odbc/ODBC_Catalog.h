// The catalog functions' answers: the type-information list, the result layouts and their
// builder, the entry operations that turn catalog arguments into names, and the argument text
// helpers. The SQLite rows come from odbc/ODBC_CatalogSQLite.h.
#pragma once

#include <sql.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Variant.h"
#include "odbc/ODBC_MetaData.h"

namespace tvx {

class TODBCStatement;

// A catalog name argument: absent, or a text (possibly empty).
using TCatalogArg = std::optional<std::string>;

// One row of the type-information list: the 19 columns of SQLGetTypeInfo, then the field
// data types the row describes by preference.
struct TODBCTypeInfo {
  std::string TypeName;
  int16_t DataType = 0;
  Variant ColumnSize;
  Variant LiteralPrefix;
  Variant LiteralSuffix;
  Variant CreateParams;
  int16_t Nullable = 0;
  int16_t CaseSensitive = 0;
  int16_t Searchable = 0;
  Variant UnsignedAttribute;
  Variant FixedPrecScale;
  Variant AutoUniqueValue;
  Variant LocalTypeName;
  Variant MinimumScale;
  Variant MaximumScale;
  int16_t SQLDataType = 0;
  Variant SQLDatetimeSub;
  Variant NumPrecRadix;
  Variant IntervalPrecision;
  std::vector<uint16_t> InternalTypes;
};
using TODBCTypeInfos = std::vector<TODBCTypeInfo>;

enum TODBCMetaDataKind : uint8_t {
  mkSchemas,
  mkTables,
  mkTablePrivileges,
  mkColumnPrivileges,
  mkColumns,
  mkPrimaryKeys,
  mkForeignKeys,
  mkSpecialColumns,
  mkStatistics,
  mkProcedures,
  mkProcedureColumns
};

// The results a catalog call answers with; each has its fixed column layout.
enum TODBCCatalogResult : uint8_t {
  crTypeInfo,
  crTables,
  crTablePrivileges,
  crColumns,
  crColumnPrivileges,
  crPrimaryKeys,
  crForeignKeys,
  crSpecialColumns,
  crStatistics,
  crProcedures,
  crProcedureColumns
};

// Column kinds of the layouts.
enum TCatalogColumnKind : uint8_t { ckText128, ckText3, ckFixedText1, ckInt16, ckInt32 };

struct TCatalogColumn {
  const char* Name;
  TCatalogColumnKind Kind;
};

// The columns of one result, in order.
std::span<const TCatalogColumn> CatalogLayout(TODBCCatalogResult Result);

// True when S holds "%" anywhere, or an "_" that is its first character or does not follow a
// "\".
bool HasWildcards(std::string_view S);
// A comma-separated list as quoted SQL strings: "TABLE, VIEW" and "'TABLE','VIEW'" both give
// "'TABLE','VIEW'"; apostrophes in the text are dropped.
void ToQuotedList(std::string& Result, std::string_view Text);
// Appends one condition on a catalog argument to Where: Column LIKE 'value' EscapeClause with
// UseLike and MetadataId off, else Column = 'value' (MetadataId: both sides upper-cased); the
// value is quoted with its quotes doubled.
void AddCondition(std::string& Where, std::string_view Column, std::string_view Value, bool UseLike,
                  bool MetadataId, std::string_view EscapeClause);
// The TableType argument of SQLTables as its list of type names: apostrophes removed, split at
// every ",", each part trimmed; an empty text is "%".
std::vector<std::string> SplitTableTypes(std::string_view Text);

// The stored records of a finished result, to open the same answer again without building it;
// kept only where no record points into its record set's store.
struct TCatalogRecords {
  bool Kept = false;
  std::vector<size_t> Longest;  // of each column's texts
  size_t RecordSize = 0;
  size_t RowCount = 0;
  std::vector<uint8_t> Images;  // RowCount records of RecordSize bytes
};

// The base of a connection's catalog object: everything that does not depend on the database.
// Built through Create, which runs the virtual InitTypeInfo once the object is complete. The
// type mapping runs on the descriptor class; the object owns no handle of the connection.
class TODBCCatalogMetaData : public TODBCMetaData {
 public:
  // Without a connection: the size rules only, and the type list's "UNKNOWN" row is missing.
  TODBCCatalogMetaData() = default;
  explicit TODBCCatalogMetaData(TODBCConnection& Connection);
  ~TODBCCatalogMetaData() override;

  template <typename T>
  static std::unique_ptr<T> Create(TODBCConnection& Connection) {
    auto Result = std::make_unique<T>(Connection);
    Result->InitTypeInfo();
    return Result;
  }

  TODBCConnection& Connection() const noexcept { return *GetConnection(); }

  // ---- the type-information list ----
  virtual void InitTypeInfo();
  void AddTypeInfo(const std::string& TypeName, int16_t DataType, const Variant& LiteralPrefix,
                   const Variant& LiteralSuffix, const Variant& CreateParams, int16_t Nullable,
                   int16_t CaseSensitive, int16_t Searchable, const Variant& UnsignedAttribute,
                   const Variant& FixedPrecScale, const Variant& AutoUniqueValue,
                   const Variant& MinimumScale, const Variant& MaximumScale,
                   const Variant& IntervalPrecision);
  void AddTypeInfoEx(const std::string& TypeName, int16_t DataType, const Variant& LiteralPrefix,
                     const Variant& LiteralSuffix, const Variant& CreateParams, int16_t Nullable,
                     int16_t CaseSensitive, int16_t Searchable, const Variant& UnsignedAttribute,
                     const Variant& FixedPrecScale, const Variant& AutoUniqueValue,
                     const Variant& MinimumScale, const Variant& MaximumScale,
                     const Variant& IntervalPrecision, std::vector<uint16_t> InternalTypes);
  const TODBCTypeInfos& GetTypeInfos() const noexcept { return FTypeInfos; }
  int32_t FindTypeInfoIndex(int32_t SQLType, int16_t DataType, int64_t Size) const override;
  TODBCTypeInfoAnswers GetTypeInfoAnswers(int32_t Index) const override;
  // 91-93 and 9-11 follow the connection's ODBC version.
  int16_t MapDateTimeType(int16_t SQLType) const;
  int16_t SQLTypeOfDataType(uint16_t DataType, uint16_t SubDataType) const;
  static int16_t GetVerboseType(int16_t ConciseType, Variant& SubCode);
  static std::string GetDefaultCatalogName() { return "default"; }
  static std::string GetDefaultSchemaName() { return "default"; }

  // ---- the database-specific rows ----
  virtual void GetSupportedTableTypes(std::vector<std::string>& Types);
  virtual void GetCatalogListSQL(std::string& SQL, std::string& SortFields, int32_t& ColumnIndex);
  virtual void ListTableTypes(TODBCStatement& Stmt);
  virtual void ListCatalogs(TODBCStatement& Stmt);
  virtual void ListSchemas(TODBCStatement& Stmt);
  virtual void GetTables(TODBCStatement& Stmt, const std::string& Catalog,
                         const std::string& Schema, const std::string& TableName,
                         const std::vector<std::string>& TableTypes);
  virtual void GetTablePrivileges(TODBCStatement& Stmt, const std::string& Catalog,
                                  const std::string& Schema, const std::string& TableName);
  virtual void GetColumns(TODBCStatement& Stmt, const std::string& Catalog,
                          const std::string& Schema, const std::string& TableName,
                          const std::string& ColumnName);
  virtual void GetColumnPrivileges(TODBCStatement& Stmt, const std::string& Catalog,
                                   const std::string& Schema, const std::string& TableName,
                                   const std::string& ColumnName);
  virtual void GetPrimaryKeys(TODBCStatement& Stmt, const std::string& Catalog,
                              const std::string& Schema, const std::string& TableName);
  virtual void GetForeignKeys(TODBCStatement& Stmt, const std::string& PKCatalog,
                              const std::string& PKSchema, const std::string& PKTableName,
                              const std::string& FKCatalog, const std::string& FKSchema,
                              const std::string& FKTableName);
  virtual void GetSpecialColumns(TODBCStatement& Stmt, uint16_t IdentifierType,
                                 const std::string& Catalog, const std::string& Schema,
                                 const std::string& TableName, uint16_t Scope, uint16_t Nullable);
  virtual void GetStatistics(TODBCStatement& Stmt, const std::string& Catalog,
                             const std::string& Schema, const std::string& TableName,
                             uint16_t Unique, uint16_t Reserved);
  virtual void GetProcedures(TODBCStatement& Stmt, const std::string& Catalog,
                             const std::string& Schema, const std::string& ProcName);
  virtual void GetProcedureColumns(TODBCStatement& Stmt, const std::string& Catalog,
                                   const std::string& Schema, const std::string& ProcName,
                                   const std::string& ColumnName);
  // The key columns of a table, separated by ";".
  virtual void ResolveTableName(std::string& KeyList, TODBCStatement& Stmt,
                                const std::string& Catalog, const std::string& Schema,
                                const std::string& TableName);
  virtual bool SupportsCatalogFunction(TODBCMetaDataKind Kind) const;

  // ---- entry operations of the exported functions ----
  void OpenTables(TODBCStatement& Stmt, const TCatalogArg& Catalog, const TCatalogArg& Schema,
                  const TCatalogArg& TableName, const TCatalogArg& TableType);
  void OpenTablePrivileges(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                           const TCatalogArg& Schema, const TCatalogArg& TableName);
  void OpenColumns(TODBCStatement& Stmt, const TCatalogArg& Catalog, const TCatalogArg& Schema,
                   const TCatalogArg& TableName, const TCatalogArg& ColumnName);
  void OpenColumnPrivileges(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                            const TCatalogArg& Schema, const TCatalogArg& TableName,
                            const TCatalogArg& ColumnName);
  void OpenPrimaryKeys(TODBCStatement& Stmt, const TCatalogArg& Catalog, const TCatalogArg& Schema,
                       const TCatalogArg& TableName);
  void OpenForeignKeys(TODBCStatement& Stmt, const TCatalogArg& PKCatalog,
                       const TCatalogArg& PKSchema, const TCatalogArg& PKTableName,
                       const TCatalogArg& FKCatalog, const TCatalogArg& FKSchema,
                       const TCatalogArg& FKTableName);
  void OpenSpecialColumns(TODBCStatement& Stmt, uint16_t IdentifierType, const TCatalogArg& Catalog,
                          const TCatalogArg& Schema, const TCatalogArg& TableName, uint16_t Scope,
                          uint16_t Nullable);
  void OpenStatistics(TODBCStatement& Stmt, const TCatalogArg& Catalog, const TCatalogArg& Schema,
                      const TCatalogArg& TableName, uint16_t Unique, uint16_t Reserved);
  void OpenProcedures(TODBCStatement& Stmt, const TCatalogArg& Catalog, const TCatalogArg& Schema,
                      const TCatalogArg& ProcName);
  void OpenProcedureColumns(TODBCStatement& Stmt, const TCatalogArg& Catalog,
                            const TCatalogArg& Schema, const TCatalogArg& ProcName,
                            const TCatalogArg& ColumnName);
  // True when the result holds a row.
  bool OpenTypeInfo(TODBCStatement& Stmt, int16_t DataType);
  void OpenTableTypeList(TODBCStatement& Stmt);
  void OpenDefaultCatalogList(TODBCStatement& Stmt);
  void OpenSchemaList(TODBCStatement& Stmt);

  // ---- building a result ----
  // Starts a result of the given layout on Stmt; rows are kept until FinishCatalogResult lays
  // the columns out, each text column wide enough for its longest value, so nothing is cut.
  void BuildColumns(TODBCStatement& Stmt, TODBCCatalogResult Result);
  // One row in column order; dropped once the statement's SQL_ATTR_MAX_ROWS rows are held.
  void AddRow(TODBCStatement& Stmt, std::span<const Variant> Values);
  void AddRow(TODBCStatement& Stmt, std::initializer_list<Variant> Values) {
    AddRow(Stmt, std::span<const Variant>(Values.begin(), Values.size()));
  }
  // AddRow, the values moved in.
  void MoveRow(TODBCStatement& Stmt, std::span<Variant> Values);
  void AddTypeInfoRow(TODBCStatement& Stmt, const TODBCTypeInfo& Row);
  // Rows held so far by the result being built.
  size_t PendingRowCount() const noexcept { return FRows.size(); }
  // BuildColumns, then FinishCatalogResult: an open result without rows.
  void EmptyResult(TODBCStatement& Stmt, TODBCCatalogResult Result);
  // Lays out the columns, stores the rows and opens the result as the statement's cursor;
  // Capture, when given, receives the records.
  void FinishCatalogResult(TODBCStatement& Stmt, const std::string& SortFields = {},
                           TCatalogRecords* Capture = nullptr);
  // Opens captured records as the result of the layout started by BuildColumns; false (nothing
  // opened) when they do not fit the layout the columns get now.
  bool ReplayCatalogResult(TODBCStatement& Stmt, const TCatalogRecords& Records);
  void FillDefaultNames(TODBCStatement& Stmt, std::span<const int32_t> CatalogColumns,
                        std::span<const int32_t> SchemaColumns,
                        std::span<const bool> CatalogArgEmpty,
                        std::span<const bool> SchemaArgEmpty);

 protected:
  // A mismatching catalog or schema argument: the result is empty.
  struct TCatalogNames {
    std::string Catalog, Schema;
    bool Mismatch = false;
  };
  enum TCatalogMode : uint8_t { cmA, cmB, cmC };
  enum TSchemaMode : uint8_t { smP, smQ };
  void ResolveCatalog(TCatalogNames& Names, const TCatalogArg& Catalog, TCatalogMode Mode) const;
  void ResolveSchema(TCatalogNames& Names, const TCatalogArg& Schema, TSchemaMode Mode) const;
  std::string PatternName(const TCatalogArg& Arg) const;
  std::string PlainName(const TCatalogArg& Arg) const;
  // The placeholder test of the common steps: any of the arguments is "default".
  bool HasPlaceholder(std::initializer_list<const TCatalogArg*> Args) const;
  // The same for a catalog and schema that count only where the connection supports them.
  bool QualifiedPlaceholder(const TCatalogArg& Catalog, const TCatalogArg& Schema) const;
  void FillDefaults(TODBCStatement& Stmt, const TCatalogNames& Names);
  // The common steps of an entry operation: the support and placeholder tests, the catalog and
  // schema names (a mismatch answers the empty result), Rows, then the default names.
  template <typename F>
  void OpenQualified(TODBCStatement& Stmt, TODBCMetaDataKind Kind, TODBCCatalogResult Result,
                     bool Placeholder, const TCatalogArg& Catalog, TCatalogMode CatalogMode,
                     const TCatalogArg& Schema, TSchemaMode SchemaMode, bool FillNames, F&& Rows);

 private:
  TODBCTypeInfos FTypeInfos;
  // The result being built.
  TODBCCatalogResult FResult = crTables;
  uint64_t FMaxRows = 0;
  std::vector<Variant> FRows;  // row-major, the layout's column count per row
};

// The work of the catalog exports; each runs the common frame on its statement handle.
SQLRETURN TablesExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                       SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                       SQLSMALLINT TableLength, SQLCHAR* Type, SQLSMALLINT TypeLength) noexcept;
SQLRETURN ColumnsExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                        SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                        SQLSMALLINT TableLength, SQLCHAR* Column,
                        SQLSMALLINT ColumnLength) noexcept;
SQLRETURN ColumnPrivilegesExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                                 SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                                 SQLSMALLINT TableLength, SQLCHAR* Column,
                                 SQLSMALLINT ColumnLength) noexcept;
SQLRETURN TablePrivilegesExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                                SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                                SQLSMALLINT TableLength) noexcept;
SQLRETURN PrimaryKeysExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                            SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                            SQLSMALLINT TableLength) noexcept;
SQLRETURN ForeignKeysExport(SQLHSTMT Statement, SQLCHAR* PKCatalog, SQLSMALLINT PKCatalogLength,
                            SQLCHAR* PKSchema, SQLSMALLINT PKSchemaLength, SQLCHAR* PKTable,
                            SQLSMALLINT PKTableLength, SQLCHAR* FKCatalog,
                            SQLSMALLINT FKCatalogLength, SQLCHAR* FKSchema,
                            SQLSMALLINT FKSchemaLength, SQLCHAR* FKTable,
                            SQLSMALLINT FKTableLength) noexcept;
SQLRETURN ProceduresExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                           SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Proc,
                           SQLSMALLINT ProcLength) noexcept;
SQLRETURN ProcedureColumnsExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                                 SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Proc,
                                 SQLSMALLINT ProcLength, SQLCHAR* Column,
                                 SQLSMALLINT ColumnLength) noexcept;
SQLRETURN StatisticsExport(SQLHSTMT Statement, SQLCHAR* Catalog, SQLSMALLINT CatalogLength,
                           SQLCHAR* Schema, SQLSMALLINT SchemaLength, SQLCHAR* Table,
                           SQLSMALLINT TableLength, SQLUSMALLINT Unique,
                           SQLUSMALLINT Reserved) noexcept;
SQLRETURN SpecialColumnsExport(SQLHSTMT Statement, SQLUSMALLINT IdentifierType, SQLCHAR* Catalog,
                               SQLSMALLINT CatalogLength, SQLCHAR* Schema, SQLSMALLINT SchemaLength,
                               SQLCHAR* Table, SQLSMALLINT TableLength, SQLUSMALLINT Scope,
                               SQLUSMALLINT Nullable) noexcept;
SQLRETURN GetTypeInfoExport(SQLHSTMT Statement, SQLSMALLINT DataType) noexcept;

}  // namespace tvx
