// The SQLite generator's queries.
#include "sqlite/LiteSQLGenerator.h"

#include "access/QVAccessRecordSet.h"
#include "core/RtlStrings.h"
#include "sqlite/LiteClasses.h"

namespace tvx {

void TCustomLiteSQLGenerator::GenerateTableSQL(std::string& SQL, const std::string& TableName,
                                               const std::string& OrderFields) {
  SQL = "SELECT * FROM " + LiteSQLInfo().NormalizeName(TableName, GetQuoteNamesProp(), false);
  if (!OrderFields.empty()) SQL += " ORDER BY " + OrderFields;
  if (Limit != -1 || Offset != 0) SQL += " LIMIT " + IntToStr(Offset) + ", " + IntToStr(Limit);
}

void TCustomLiteSQLGenerator::GenerateRecCountSQL(std::string& SQL, bool UseBaseSQL) {
  std::string Query;
  if (UseBaseSQL)
    GetService().GetBaseSQL(Query);
  else
    GetService().GetFinalSQL(Query);
  if (Query.empty()) GetService().RaiseError(ResText(DAConsts::SEmptySQLStatement));
  Query = SetOrderByClause(Query, "");
  Clear();
  Head.Append("SELECT count(*) FROM (");
  FieldList.Append(Query);
  Middle.Append(")");
  SQL = GetGeneratedSQL();
}

void TCustomLiteSQLGenerator::GenerateEmptyResultSQL(std::string& SQL) {
  const TQVRecordSet* RS = GetRecordSet();
  const std::string& Query = RS->SavedSQL.empty() ? RS->GetSQL() : RS->SavedSQL;
  SQL = "SELECT * FROM (" + Query + ") LIMIT 1";
}

void TCustomLiteSQLGenerator::GenerateInsertSQL(TDAParamsInfo& ParamsInfo,
                                                const TFieldDescArray& KeyFields,
                                                const TFieldDescArray& DataFields,
                                                bool ModifiedOnly, int32_t Index) {
  TDASQLGenerator::GenerateInsertSQL(ParamsInfo, KeyFields, DataFields, ModifiedOnly, Index);
  if (FieldList.Length() > 0) return;
  // Nothing to write: insert every field instead.
  Clear();
  ParamsInfo.Clear();
  TDASQLGenerator::GenerateInsertSQL(ParamsInfo, KeyFields, DataFields, false, Index);
}

}  // namespace tvx
