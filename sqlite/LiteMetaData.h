// TSQLiteMetaData, the schema answers of an SQLite database (tables, columns, indexes,
// constraints and their columns), and ParseCreateTable, which reads the constraints of a table
// from its CREATE TABLE text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessMetaData.h"

namespace tvx {

// ---------------------------------------------------------------------------------------------
// CREATE TABLE parser

enum TConstraintType : uint8_t { ctPrimaryKey, ctUnique, ctCheck, ctForeignKey };

// One column of a table definition; only Name is filled by the parser.
struct TColumnInfo {
  std::string Name;  // unquoted
  std::string DataType;
  std::string DefaultValue;
  int32_t Length = -1;
  int32_t Scale = -1;
  uint32_t Flags = 0;
};

// A column of a constraint: its index in TTableMembers::Columns.
struct TIndexColumnInfo {
  int32_t ColumnIndex = 0;
  bool IsDesc = false;
};

struct TConstraintInfo {
  TConstraintType Kind = ctPrimaryKey;
  std::string Name;
  std::vector<TIndexColumnInfo> Columns;
};

struct TTableMembers {
  std::vector<TColumnInfo> Columns;
  std::vector<TConstraintInfo> Constraints;
};

// Picks the column names and the PRIMARY KEY, UNIQUE, CHECK and FOREIGN KEY constraints (with
// the columns they name) out of one CREATE TABLE text, and names each constraint after the
// lower-cased TableName. It validates nothing and raises nothing: a text of another shape
// yields fewer members, or none.
void ParseCreateTable(std::string_view SQL, const std::string& TableName, TTableMembers& Members);

// ---------------------------------------------------------------------------------------------
// Metadata

class TSQLiteRecordSet;

// Every statement it runs is one constant text; table and index names go in as bound
// parameters of the pragma table-valued functions.
class TSQLiteMetaData : public TQVMetaData {
 public:
  static Owned<TQVMetaData> Create() { return Constructed<TQVMetaData>(new TSQLiteMetaData()); }
  const char* ClassName() const noexcept override { return "TSQLiteMetaData"; }

  Owned<TQVRecordSet> CreateRecordSet() override;
  void GetMetaDataKindsList(TStringList& List) override;
  void CreateColumnsFields() override;
  TMemData& GetTables(const TStrValueStringList& Restrictions) override;
  TMemData& GetColumns(const TStrValueStringList& Restrictions) override;
  TMemData& GetProcedures(const TStrValueStringList& Restrictions) override;
  TMemData& GetProcedureParameters(const TStrValueStringList& Restrictions) override;
  TMemData& GetIndexes(const TStrValueStringList& Restrictions) override;
  TMemData& GetIndexColumns(const TStrValueStringList& Restrictions) override;
  TMemData& GetConstraints(const TStrValueStringList& Restrictions) override;
  TMemData& GetConstraintColumns(const TStrValueStringList& Restrictions) override;

 protected:
  TSQLiteMetaData() = default;

 private:
  // The table's CREATE TABLE text parsed into Members; false when there is none.
  bool ParseTable(const std::string& TableName, TTableMembers& Members);
  // Opens the result store for filling.
  void OpenResult();
  // Closes the record set and hands the result back before its first row.
  TMemData& CloseResult();
};

}  // namespace tvx
