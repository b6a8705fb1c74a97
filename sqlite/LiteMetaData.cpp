// The SQLite schema answers: sqlite_master and the pragma table-valued functions, each asked
// with one constant statement and the names bound as parameters, so that no name read from a
// database file or given by a caller can change what runs.
#include "sqlite/LiteMetaData.h"

#include <algorithm>
#include <initializer_list>

#include "core/RtlStrings.h"
#include "sqlite/LiteRecordSet.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SRestrictionMustBeSet{"daconsts.srestrictionmustbeset", "%s restriction must be set"};

constexpr const char* cTablesSQL = "SELECT name, type FROM sqlite_master WHERE %s lower(type) IN (%s) ORDER BY name";
constexpr const char* cTableNameCondition = "lower(name) = ? AND";
constexpr const char* cTableInfoSQL = "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)";
constexpr const char* cIndexListSQL = "SELECT seq, name, \"unique\" FROM pragma_index_list(?)";
constexpr const char* cIndexInfoSQL = "SELECT seqno, cid, name FROM pragma_index_info(?)";
constexpr const char* cTableSQLText = "SELECT sql FROM sqlite_master WHERE lower(name) = ? AND type = 'table'";
constexpr const char* cForeignKeysSQL = "SELECT id, seq, \"table\", \"from\" FROM pragma_foreign_key_list(?)";

const std::string_view cTableTypes[] = {"table", "view"};
const char* const cConstraintTypes[] = {"PRIMARY KEY", "UNIQUE", "CHECK", "FOREIGN KEY"};
// clang-format on

std::string Restriction(const TStrValueStringList& Restrictions, std::string_view Name) {
  return Trim(Restrictions.GetValue(Name));
}

std::string RequiredTableName(const TStrValueStringList& Restrictions) {
  std::string name = Restriction(Restrictions, "TABLE_NAME");
  if (name.empty()) throw Exception(SRestrictionMustBeSet, {"TABLE_NAME"});
  return name;
}

// The name a pragma looks up: a name written in the dialect's quotes stands for what is
// between them.
std::string PragmaName(std::string_view Name) {
  const TSQLiteInfo& info = LiteSQLInfo();
  return info.IsQuoted(Name) ? info.UnQuote(Name) : std::string(Name);
}

bool ContainsUnique(std::string_view Text) { return Pos("unique", LowerCase(Text)) > 0; }

// Runs one statement on a record set with text parameters.
void OpenQuery(TQVRecordSet& RecordSet, const std::string& SQL,
               std::initializer_list<const std::string*> Values) {
  RecordSet.Close();
  RecordSet.SetSQL(SQL);
  TQVCommand& command = *RecordSet.GetCommand();
  int32_t i = 0;
  for (const std::string* value : Values) {
    TParamDesc* param = command.Params.GetItem(i++);
    param->SetDataType(fdtString);
    param->SetValue(Variant(*value));
  }
  RecordSet.Open();
}

// Reads the rows of an open record set through Helper.
template <typename TFunc>
void ForEachRow(TDataHelper& Helper, TFunc&& Func) {
  Helper.AllocBuffer();
  while (Helper.NextRecord()) Func();
}

Variant FieldValue(TDataHelper& Helper, int32_t FieldNo) {
  Variant v;
  Helper.GetFieldValue(v, FieldNo);
  return v;
}

std::string FieldText(TDataHelper& Helper, int32_t FieldNo) {
  const Variant v = FieldValue(Helper, FieldNo);
  return v.IsNull() || v.IsEmpty() ? std::string() : v.AsString();
}

int64_t FieldInt(TDataHelper& Helper, int32_t FieldNo) {
  const Variant v = FieldValue(Helper, FieldNo);
  return v.IsNull() || v.IsEmpty() ? 0 : v.AsInt64();
}

// A record set of the metadata: engine types as they come, no mapping.
Owned<TQVRecordSet> NewRecordSet() {
  Owned<TQVRecordSet> rs = TSQLiteRecordSet::Create();
  if (rs->MapRules) rs->MapRules->MappingEnabled = false;
  rs->SetProp(prFetchAll, Variant(true));
  rs->SetProp(prFlatBuffers, Variant(false));
  return rs;
}

}  // namespace

Owned<TQVRecordSet> TSQLiteMetaData::CreateRecordSet() { return NewRecordSet(); }

void TSQLiteMetaData::GetMetaDataKindsList(TStringList& List) {
  List = {"MetaDataKinds", "Restrictions", "Tables",      "Columns",
          "Indexes",       "IndexColumns", "Constraints", "ConstraintColumns"};
  std::stable_sort(List.begin(), List.end(), [](const std::string& A, const std::string& B) {
    return CompareText(A, B) < 0;
  });
}

void TSQLiteMetaData::CreateColumnsFields() {
  TQVMetaData::CreateColumnsFields();
  AddResultField("PRIMARY_KEY", fdtInt32, 0);
  GetResult().InitFields();
}

void TSQLiteMetaData::OpenResult() {
  GetResult().Open();
  GetResultHelper().AllocBuffer();
}

TMemData& TSQLiteMetaData::CloseResult() {
  GetRecordSetHelper().FreeBuffer();
  GetRecordSet().Close();
  GetResult().SetToBegin();
  return GetResult();
}

TMemData& TSQLiteMetaData::GetProcedures(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TMemData& TSQLiteMetaData::GetProcedureParameters(const TStrValueStringList&) {
  RaiseUnsupportedKind();
}

TMemData& TSQLiteMetaData::GetTables(const TStrValueStringList& Restrictions) {
  const std::string name = Restriction(Restrictions, "TABLE_NAME");
  std::vector<bool> selected;
  ParseTypesList(selected, LowerCase(Restriction(Restrictions, "TABLE_TYPE")), cTableTypes);
  // Only the fixed type names enter the text.
  std::string types;
  for (size_t i = 0; i < selected.size(); ++i)
    if (selected[i]) types += (types.empty() ? "'" : ", '") + std::string(cTableTypes[i]) + "'";
  if (types.empty()) types = "''";
  CreateTablesFields();
  OpenResult();
  const std::string lower = LowerCase(PragmaName(name));
  if (name.empty())
    OpenQuery(GetRecordSet(), Format(cTablesSQL, {"", types}), {});
  else
    OpenQuery(GetRecordSet(), Format(cTablesSQL, {cTableNameCondition, types}), {&lower});
  TDataHelper& rs = GetRecordSetHelper();
  TDataHelper& out = GetResultHelper();
  ForEachRow(rs, [&] {
    out.InitRecord();
    out.SetFieldValue(3, FieldValue(rs, 1));
    out.SetFieldValue(4, FieldValue(rs, 2));
    out.AppendRecord();
  });
  return CloseResult();
}

TMemData& TSQLiteMetaData::GetColumns(const TStrValueStringList& Restrictions) {
  const std::string table = RequiredTableName(Restrictions);
  const std::string column = LowerCase(Restriction(Restrictions, "COLUMN_NAME"));
  CreateColumnsFields();
  OpenResult();
  const std::string pragmaName = PragmaName(table);
  OpenQuery(GetRecordSet(), cTableInfoSQL, {&pragmaName});
  TDataHelper& rs = GetRecordSetHelper();
  TDataHelper& out = GetResultHelper();
  ForEachRow(rs, [&] {
    const std::string name = FieldText(rs, 2);
    if (!column.empty() && LowerCase(name) != column) return;
    out.InitRecord();
    out.SetFieldValue(3, Variant(table));
    out.SetFieldValue(4, Variant(name));
    out.SetFieldValue(5, Variant(static_cast<int32_t>(FieldInt(rs, 1) + 1)));
    std::string typeName = FieldText(rs, 3);
    int32_t length = -1, scale = -1;
    ParseTypeSize(typeName, length, scale);
    out.SetFieldValue(6, Variant(typeName));
    if (scale != -1) {
      out.SetFieldValue(8, Variant(length));
      out.SetFieldValue(9, Variant(scale));
    } else if (length != -1) {
      out.SetFieldValue(7, Variant(length));
    }
    out.SetFieldValue(10, Variant(static_cast<int32_t>(1 - FieldInt(rs, 4))));
    out.SetFieldValue(11, FieldValue(rs, 5));
    out.SetFieldValue(12, Variant(static_cast<int32_t>(FieldInt(rs, 6))));
    out.AppendRecord();
  });
  return CloseResult();
}

TMemData& TSQLiteMetaData::GetIndexes(const TStrValueStringList& Restrictions) {
  const std::string table = RequiredTableName(Restrictions);
  const std::string index = Restriction(Restrictions, "INDEX_NAME");
  CreateIndexesFields();
  OpenResult();
  const std::string pragmaName = PragmaName(table);
  OpenQuery(GetRecordSet(), cIndexListSQL, {&pragmaName});
  TDataHelper& rs = GetRecordSetHelper();
  TDataHelper& out = GetResultHelper();
  ForEachRow(rs, [&] {
    const std::string name = FieldText(rs, 2);
    if (!index.empty() && name != index) return;
    out.InitRecord();
    out.SetFieldValue(3, Variant(table));
    out.SetFieldValue(6, Variant(name));
    out.SetFieldValue(7, Variant(static_cast<int32_t>(FieldInt(rs, 3))));
    out.AppendRecord();
  });
  return CloseResult();
}

TMemData& TSQLiteMetaData::GetIndexColumns(const TStrValueStringList& Restrictions) {
  const std::string table = RequiredTableName(Restrictions);
  const std::string index = Restriction(Restrictions, "INDEX_NAME");
  const std::string unique = Restriction(Restrictions, "UNIQUE");
  CreateIndexColumnsFields();
  OpenResult();
  const std::string pragmaName = PragmaName(table);
  OpenQuery(GetRecordSet(), cIndexListSQL, {&pragmaName});
  // The index list stays open while a second record set reads each index's columns.
  Owned<TQVRecordSet> columns = CreateRecordSet();
  columns->SetConnection(GetRecordSet().GetConnection());
  TDataHelper columnsHelper(*columns);
  TDataHelper& rs = GetRecordSetHelper();
  TDataHelper& out = GetResultHelper();
  ForEachRow(rs, [&] {
    const std::string name = FieldText(rs, 2);
    if (!index.empty() && name != index) return;
    const std::string u = FieldText(rs, 3);
    const bool isUnique = u == "1" || ContainsUnique(u);
    if (unique == "1") {
      if (!isUnique) return;
    } else if (!unique.empty() && unique != "0") {
      return;
    } else if (u != "0" && ContainsUnique(u)) {
      return;
    }
    columnsHelper.FreeBuffer();
    OpenQuery(*columns, cIndexInfoSQL, {&name});
    ForEachRow(columnsHelper, [&] {
      out.InitRecord();
      out.SetFieldValue(3, Variant(table));
      out.SetFieldValue(6, Variant(name));
      out.SetFieldValue(7, FieldValue(columnsHelper, 3));
      out.SetFieldValue(8, Variant(static_cast<int32_t>(FieldInt(columnsHelper, 1) + 1)));
      out.SetFieldValue(9, Variant(std::string("ASC")));
      out.AppendRecord();
    });
    columnsHelper.FreeBuffer();
    columns->Close();
  });
  return CloseResult();
}

bool TSQLiteMetaData::ParseTable(const std::string& TableName, TTableMembers& Members) {
  const std::string lower = LowerCase(PragmaName(TableName));
  OpenQuery(GetRecordSet(), cTableSQLText, {&lower});
  TDataHelper& rs = GetRecordSetHelper();
  rs.AllocBuffer();
  std::string text;
  if (rs.NextRecord()) text = FieldText(rs, 1);
  rs.FreeBuffer();
  GetRecordSet().Close();
  if (Trim(text).empty()) return false;
  ParseCreateTable(text, TableName, Members);
  return true;
}

TMemData& TSQLiteMetaData::GetConstraints(const TStrValueStringList& Restrictions) {
  const std::string table = RequiredTableName(Restrictions);
  CreateConstraintsFields();
  OpenResult();
  TDataHelper& out = GetResultHelper();
  TTableMembers members;
  if (ParseTable(table, members))
    for (const TConstraintInfo& c : members.Constraints) {
      if (c.Kind == ctForeignKey) continue;
      out.InitRecord();
      out.SetFieldValue(3, Variant(table));
      out.SetFieldValue(4, Variant(c.Name));
      out.SetFieldValue(5, Variant(std::string(cConstraintTypes[c.Kind])));
      out.AppendRecord();
    }
  const std::string pragmaName = PragmaName(table);
  OpenQuery(GetRecordSet(), cForeignKeysSQL, {&pragmaName});
  TDataHelper& rs = GetRecordSetHelper();
  bool first = true;
  int64_t previous = 0;
  ForEachRow(rs, [&] {
    const int64_t id = FieldInt(rs, 1);
    if (!first && id == previous) return;
    first = false;
    previous = id;
    out.InitRecord();
    out.SetFieldValue(3, Variant(table));
    out.SetFieldValue(4, Variant("fk_" + table + "_" + std::to_string(id)));
    out.SetFieldValue(5, Variant(std::string(cConstraintTypes[ctForeignKey])));
    out.AppendRecord();
  });
  return CloseResult();
}

TMemData& TSQLiteMetaData::GetConstraintColumns(const TStrValueStringList& Restrictions) {
  const std::string table = RequiredTableName(Restrictions);
  const std::string constraint = Restriction(Restrictions, "CONSTRAINT_NAME");
  CreateConstraintColumnsFields();
  OpenResult();
  TDataHelper& out = GetResultHelper();
  TTableMembers members;
  if (ParseTable(table, members))
    for (const TConstraintInfo& c : members.Constraints) {
      if (c.Kind == ctForeignKey || (!constraint.empty() && !SameText(c.Name, constraint)))
        continue;
      int32_t position = 0;
      for (const TIndexColumnInfo& column : c.Columns) {
        out.InitRecord();
        out.SetFieldValue(3, Variant(table));
        out.SetFieldValue(4, Variant(c.Name));
        out.SetFieldValue(5,
                          Variant(members.Columns[static_cast<size_t>(column.ColumnIndex)].Name));
        out.SetFieldValue(6, Variant(int64_t{++position}));
        out.AppendRecord();
      }
    }
  const std::string pragmaName = PragmaName(table);
  OpenQuery(GetRecordSet(), cForeignKeysSQL, {&pragmaName});
  TDataHelper& rs = GetRecordSetHelper();
  ForEachRow(rs, [&] {
    const std::string name = "fk_" + table + "_" + std::to_string(FieldInt(rs, 1));
    if (!constraint.empty() && !SameText(name, constraint)) return;
    out.InitRecord();
    out.SetFieldValue(3, Variant(table));
    out.SetFieldValue(4, Variant(name));
    out.SetFieldValue(5, FieldValue(rs, 4));
    out.SetFieldValue(6, Variant(FieldInt(rs, 2) + 1));
    out.AppendRecord();
  });
  return CloseResult();
}

// ---------------------------------------------------------------------------------------------
// Extended field information of the record set

namespace {

struct TColumnDefault {
  std::string Name;
  Variant DefaultValue;
};

// An entry without a table index belongs to the table its qualifier names, or to any table
// when it has none.
bool BelongsTo(const TQVColumnInfo& Column, const TQVTableInfo& Table, int32_t Index) {
  if (Column.TableIndex != -1) return Column.TableIndex == Index;
  return Column.Table.empty() || SameText(Column.Table, Table.GetTableName()) ||
         SameText(Column.Table, Table.GetTableAlias());
}

}  // namespace

void TSQLiteRecordSet::FillExtFieldsInfo(TQVTablesInfo& Tables, TQVColumnsInfo& Columns) {
  Owned<TQVMetaData> metaData;
  std::vector<TColumnDefault> answer;
  // Entries made for a "*"; a later table's columns follow them.
  std::vector<const TQVColumnInfo*> expanded;
  const auto isExpanded = [&](int32_t Index) {
    return Index < Columns.Count() &&
           std::find(expanded.begin(), expanded.end(), Columns.Items(Index)) != expanded.end();
  };
  for (int32_t t = 0; t < Tables.Count(); ++t) {
    const TQVTableInfo& table = *Tables.Items(t);
    const bool updating = &table == UpdatingTableInfo;
    if (!AllTablesFieldsInfo && !updating) continue;
    if (!metaData) metaData = TSQLiteMetaData::Create();
    TStrValueStringList restrictions;
    restrictions.Add("TABLE_NAME", table.GetTableName());
    TMemData& data = metaData->GetMetaData(GetConnection(), nullptr, "columns", restrictions);
    answer.clear();
    {
      TDataHelper reader(data);
      reader.AllocBuffer();
      while (reader.NextRecord()) {
        TColumnDefault& row = answer.emplace_back();
        Variant name;
        reader.GetFieldValue(name, 4);
        row.Name = name.AsString();
        reader.GetFieldValue(row.DefaultValue, 11);
      }
    }
    const bool withDefaults = DefaultValues && updating;
    const auto defaultText = [](const Variant& Value) {
      return Value.IsNull() || Value.IsEmpty() ? std::string() : Value.AsString();
    };
    for (int32_t i = 0; i < Columns.Count(); ++i) {
      TQVColumnInfo& column = *Columns.Items(i);
      if (!BelongsTo(column, table, t)) continue;
      if (column.Name == "*") {
        int32_t at = i;
        while (isExpanded(at + 1)) ++at;
        for (const TColumnDefault& row : answer) {
          Owned<TQVColumnInfo> added = TQVColumnInfo::Create();
          added->Name = row.Name;
          added->TableIndex = t;
          added->Table = column.Table;
          if (withDefaults) added->DefaultValue = defaultText(row.DefaultValue);
          expanded.push_back(Columns.Insert(++at, std::move(added)));
        }
        i = at;
      } else if (!column.Name.empty() && (column.TableIndex == -1 || withDefaults)) {
        for (const TColumnDefault& row : answer)
          if (SameText(row.Name, column.Name)) {
            if (DefaultValues) column.DefaultValue = defaultText(row.DefaultValue);
            column.TableIndex = t;
            break;
          }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The connection's metadata class

const TQVMetaDataClass& TSQLiteConnection::GetMetaDataClass() const {
  return TQVMetaDataClassOf<TSQLiteMetaData>::Instance();
}

}  // namespace tvx
