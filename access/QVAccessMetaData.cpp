// The provider-neutral catalog: the kind tables (dispatch, listed kinds, result columns,
// restriction names), the two self-describing kinds, the restriction helpers and TDataHelper.
#include "access/QVAccessMetaData.h"

#include <algorithm>

#include "access/QVAccessConnection.h"
#include "access/QVAccessSQLInfo.h"
#include "core/RtlStrings.h"

namespace tvx {

namespace {

// ---------------------------------------------------------------------------------------------
// Kind tables

using TKindHandler = TMemData& (*)(TQVMetaData&, const TStrValueStringList&);

struct TKindEntry {
  std::string_view Name;
  TKindHandler Handler;
};

// clang-format off
// Every kind a request may name, compared with the trimmed, lower-cased request.
const TKindEntry cDispatch[] = {
    {"", [](TQVMetaData& M, const TStrValueStringList&) -> TMemData& { return M.GetMetaDataKinds(); }},
    {"metadatakinds", [](TQVMetaData& M, const TStrValueStringList&) -> TMemData& { return M.GetMetaDataKinds(); }},
    {"restrictions", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetRestrictions(R); }},
    {"tables", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetTables(R); }},
    {"columns", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetColumns(R); }},
    {"procedures", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetProcedures(R); }},
    {"procedureparameters", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetProcedureParameters(R); }},
    {"indexes", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetIndexes(R); }},
    {"indexcolumns", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetIndexColumns(R); }},
    {"constraints", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetConstraints(R); }},
    {"constraintcolumns", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetConstraintColumns(R); }},
    {"databases", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetDatabases(R); }},
    {"datatypes", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetDataTypes(R); }},
    {"users", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetUsers(R); }},
    {"roles", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetRoles(R); }},
    {"userdefinedtypes", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetUserDefinedTypes(R); }},
    {"packages", [](TQVMetaData& M, const TStrValueStringList& R) -> TMemData& { return M.GetPackages(R); }},
};

// The kinds the MetaDataKinds answer lists (it sorts them without regard to case).
const std::string_view cListedKinds[] = {
    "MetaDataKinds", "Restrictions", "Tables", "Columns", "Procedures", "ProcedureParameters",
    "Indexes", "IndexColumns", "Constraints", "ConstraintColumns",
};

// Result columns per kind; a length of 0 leaves the field's Length unset.
const TMetaDataColumn cMetaDataKindsColumns[] = {{"METADATA_NAME", fdtString, 50}};
const TMetaDataColumn cRestrictionsColumns[] = {
    {"METADATA_NAME", fdtString, 50}, {"RESTRICTION_NAME", fdtString, 50}};
const TMetaDataColumn cTablesColumns[] = {
    {"TABLE_CATALOG", fdtString, 100}, {"TABLE_SCHEMA", fdtString, 100},
    {"TABLE_NAME", fdtString, 100}, {"TABLE_TYPE", fdtString, 50}};
const TMetaDataColumn cColumnsColumns[] = {
    {"TABLE_CATALOG", fdtString, 100}, {"TABLE_SCHEMA", fdtString, 100},
    {"TABLE_NAME", fdtString, 100}, {"COLUMN_NAME", fdtString, 100},
    {"POSITION", fdtInt32, 0}, {"DATA_TYPE", fdtString, 50},
    {"DATA_LENGTH", fdtInt32, 0}, {"DATA_PRECISION", fdtInt32, 0},
    {"DATA_SCALE", fdtInt32, 0}, {"NULLABLE", fdtInt32, 0},
    {"DEFAULT_VALUE", fdtMemo, 0}};
const TMetaDataColumn cProceduresColumns[] = {
    {"PROCEDURE_CATALOG", fdtString, 100}, {"PROCEDURE_SCHEMA", fdtString, 100},
    {"PROCEDURE_NAME", fdtString, 100}, {"PROCEDURE_TYPE", fdtString, 50}};
const TMetaDataColumn cProcedureParametersColumns[] = {
    {"PROCEDURE_CATALOG", fdtString, 100}, {"PROCEDURE_SCHEMA", fdtString, 100},
    {"PROCEDURE_NAME", fdtString, 100}, {"PARAMETER_NAME", fdtString, 100},
    {"POSITION", fdtInt32, 0}, {"DIRECTION", fdtString, 10},
    {"DATA_TYPE", fdtString, 50}, {"DATA_LENGTH", fdtInt32, 0},
    {"DATA_PRECISION", fdtInt32, 0}, {"DATA_SCALE", fdtInt32, 0}};
const TMetaDataColumn cIndexesColumns[] = {
    {"TABLE_CATALOG", fdtString, 100}, {"TABLE_SCHEMA", fdtString, 100},
    {"TABLE_NAME", fdtString, 100}, {"INDEX_CATALOG", fdtString, 100},
    {"INDEX_SCHEMA", fdtString, 100}, {"INDEX_NAME", fdtString, 100},
    {"UNIQUE", fdtInt32, 0}};
const TMetaDataColumn cIndexColumnsColumns[] = {
    {"TABLE_CATALOG", fdtString, 100}, {"TABLE_SCHEMA", fdtString, 100},
    {"TABLE_NAME", fdtString, 100}, {"INDEX_CATALOG", fdtString, 100},
    {"INDEX_SCHEMA", fdtString, 100}, {"INDEX_NAME", fdtString, 100},
    {"COLUMN_NAME", fdtString, 100}, {"COLUMN_POSITION", fdtInt32, 0},
    {"SORT_ORDER", fdtString, 4}};
const TMetaDataColumn cConstraintsColumns[] = {
    {"TABLE_CATALOG", fdtString, 100}, {"TABLE_SCHEMA", fdtString, 100},
    {"TABLE_NAME", fdtString, 100}, {"CONSTRAINT_NAME", fdtString, 100},
    {"CONSTRAINT_TYPE", fdtString, 100}, {"INDEX_CATALOG", fdtString, 100},
    {"INDEX_SCHEMA", fdtString, 100}, {"INDEX_NAME", fdtString, 100}};
const TMetaDataColumn cConstraintColumnsColumns[] = {
    {"TABLE_CATALOG", fdtString, 100}, {"TABLE_SCHEMA", fdtString, 100},
    {"TABLE_NAME", fdtString, 100}, {"CONSTRAINT_NAME", fdtString, 100},
    {"COLUMN_NAME", fdtString, 100}, {"COLUMN_POSITION", fdtInt32, 0}};
const TMetaDataColumn cDatabasesColumns[] = {{"DATABASE_NAME", fdtString, 100}};

struct TRestrictionEntry {
  std::string_view Kind;
  std::span<const std::string_view> Names;
};

const std::string_view cRestrictionsRestrictions[] = {"METADATA_NAME"};
const std::string_view cTablesRestrictions[] = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
const std::string_view cColumnsRestrictions[] = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"};
const std::string_view cProceduresRestrictions[] = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
const std::string_view cProcedureParametersRestrictions[] = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"};
const std::string_view cIndexesRestrictions[] = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
const std::string_view cIndexColumnsRestrictions[] = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
const std::string_view cConstraintsRestrictions[] = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
const std::string_view cConstraintColumnsRestrictions[] = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};

// Restriction names by lower-case kind; any other kind has none.
const TRestrictionEntry cRestrictionLists[] = {
    {"restrictions", cRestrictionsRestrictions},
    {"tables", cTablesRestrictions},
    {"columns", cColumnsRestrictions},
    {"procedures", cProceduresRestrictions},
    {"procedureparameters", cProcedureParametersRestrictions},
    {"indexes", cIndexesRestrictions},
    {"indexcolumns", cIndexColumnsRestrictions},
    {"constraints", cConstraintsRestrictions},
    {"constraintcolumns", cConstraintColumnsRestrictions},
};

// The restriction a client names in a Restrictions request, and the name it was first read
// under, still accepted.
constexpr std::string_view cMetaDataNameRestriction = "METADATA_NAME";
constexpr std::string_view cMetaInfoNameRestriction = "METAINFO_NAME";
// clang-format on

// Size per result-column type; never below what the store's layout needs for the value
// (inline text carries a length word, Boolean and the small integers take two bytes, wide
// numbers, timestamps and BCD more than eight).
int32_t ResultFieldSize(const TFieldDesc& Field, uint16_t DataType, int32_t Length) {
  int32_t size;
  switch (DataType) {
    case fdtString:
      size = Length + 1;
      break;
    case fdtWideString:
      size = (Length + 1) * 2;
      break;
    case fdtInt8:
    case fdtUInt8:
    case fdtBoolean:
      size = 1;
      break;
    case fdtInt16:
    case fdtUInt16:
      size = 2;
      break;
    case fdtInt32:
      size = 4;
      break;
    default:
      size = 8;
      break;
  }
  return std::max(size, Field.DataClass().GetBufferSize(DataType, Length));
}

// The pieces of Text between commas, trimmed.
template <typename TFunc>
void ForEachPiece(std::string_view Text, TFunc&& Func) {
  size_t start = 0;
  for (;;) {
    const size_t comma = Text.find(',', start);
    Func(Trim(Text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDataHelper

TDataHelper::~TDataHelper() { FreeBuffer(); }

void TDataHelper::AllocBuffer() {
  FreeBuffer();
  FBuffer = FData->AllocRecBuf();
}

void TDataHelper::DropOwnObjects() noexcept {
  if (!FOwnsObjects || FBuffer == nullptr) return;
  FOwnsObjects = false;
  try {
    FData->FreeComplexFields(FBuffer, true);
  } catch (...) {
    // A release that fails leaves nothing to undo here.
  }
}

void TDataHelper::FreeBuffer() noexcept {
  DropOwnObjects();
  if (FBuffer == nullptr) return;
  TData::FreeRecBuf(FBuffer);
  FBuffer = nullptr;
}

void TDataHelper::InitRecord() {
  if (FBuffer == nullptr) QVAccessAssert("The record buffer is not allocated");
  DropOwnObjects();
  FData->InitRecord(FBuffer);
  if (FData->HasComplexFields) {
    FData->CreateComplexFields(FBuffer, true);
    FOwnsObjects = true;
  }
}

void TDataHelper::AppendRecord() {
  if (FBuffer == nullptr) QVAccessAssert("The record buffer is not allocated");
  FData->AppendRecord(FBuffer);
  // The record now holds the buffer's objects.
  FOwnsObjects = false;
}

bool TDataHelper::NextRecord() {
  if (FBuffer == nullptr) QVAccessAssert("The record buffer is not allocated");
  DropOwnObjects();
  FData->GetNextRecord(FBuffer);
  return !FData->GetEof();
}

TFieldDesc* TDataHelper::FieldOf(int32_t FieldNo) const {
  if (FBuffer == nullptr) QVAccessAssert("The record buffer is not allocated");
  if (FieldNo < 1 || FieldNo > FData->Fields->Count()) throw ERangeError(DAConsts::SInvalidIndex);
  return FData->Fields->Items(FieldNo - 1);
}

void TDataHelper::GetFieldValue(Variant& Value, int32_t FieldNo) {
  Value.Clear();
  FData->GetFieldAsVariant(FieldOf(FieldNo), FBuffer, Value);
}

void TDataHelper::SetFieldValue(int32_t FieldNo, const Variant& Value) {
  FData->PutFieldAsVariant(FieldOf(FieldNo), FBuffer, Value);
}

// ---------------------------------------------------------------------------------------------
// TQVMetaData: life

TQVMetaData::TQVMetaData() : FMemData(TData::Create<TMemData>()) {
  // The columns a request defines must survive the store's Open.
  FMemData->AutoInitFields = false;
  FMemDataHelper = std::make_unique<TDataHelper>(*FMemData);
}

TQVMetaData::~TQVMetaData() {
  FRecordSetHelper.reset();
  FMemDataHelper.reset();
  FRecordSet.reset();
  FMemData.reset();
}

void TQVMetaData::AfterConstruction() {
  FRecordSet = CreateRecordSet();
  if (!FRecordSet) QVAccessAssert("CreateRecordSet answered no record set");
  if (FRecordSet->MapRules) FRecordSet->MapRules->MappingEnabled = false;
  FRecordSet->SetProp(prFetchAll, Variant(true));
  FRecordSet->SetProp(prFlatBuffers, Variant(false));
  FRecordSetHelper = std::make_unique<TDataHelper>(*FRecordSet);
}

void TQVMetaData::RaiseUnsupportedKind() { throw Exception(DAConsts::SUnsupportedMetaDataKind); }

// ---------------------------------------------------------------------------------------------
// Requests

TMemData& TQVMetaData::GetMetaData(TQVConnection* Connection, TQVTransaction* Transaction,
                                   std::string_view MetaDataKind,
                                   const TStrValueStringList& Restrictions) {
  // A row left unfinished by an earlier request frees its objects under the layout it has.
  FMemDataHelper->FreeBuffer();
  FRecordSetHelper->FreeBuffer();
  FMemData->Close();
  FRecordSet->Close();
  FRecordSet->SetConnection(Connection);
  FRecordSet->SetTransaction(Transaction);
  return InternalGetMetaData(LowerCase(Trim(MetaDataKind)), Restrictions);
}

TMemData& TQVMetaData::InternalGetMetaData(std::string_view Kind,
                                           const TStrValueStringList& Restrictions) {
  for (const TKindEntry& entry : cDispatch)
    if (entry.Name == Kind) return entry.Handler(*this, Restrictions);
  RaiseUnsupportedKind();
}

void TQVMetaData::GetMetaDataKindsList(TStringList& List) {
  List.assign(std::begin(cListedKinds), std::end(cListedKinds));
  std::stable_sort(List.begin(), List.end(), [](const std::string& A, const std::string& B) {
    return CompareText(A, B) < 0;
  });
}

void TQVMetaData::GetRestrictionsList(TStringList& List, std::string_view Kind) {
  List.clear();
  for (const TRestrictionEntry& entry : cRestrictionLists)
    if (entry.Kind == Kind) {
      List.assign(entry.Names.begin(), entry.Names.end());
      return;
    }
}

void TQVMetaData::GetMetaDataKindNames(TStringList& List) {
  TStringList kinds;
  GetMetaDataKindsList(kinds);
  List = std::move(kinds);
}

void TQVMetaData::GetRestrictionNames(TStringList& List, std::string_view Kind) {
  TStringList names;
  GetRestrictionsList(names, LowerCase(Trim(Kind)));
  List = std::move(names);
}

TMemData& TQVMetaData::GetMetaDataKinds() {
  TStringList kinds;
  GetMetaDataKindNames(kinds);
  CreateMetaDataKindsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  for (const std::string& kind : kinds) {
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(1, Variant(kind));
    FMemDataHelper->AppendRecord();
  }
  FMemData->SetToBegin();
  return *FMemData;
}

TMemData& TQVMetaData::GetRestrictions(const TStrValueStringList& Restrictions) {
  // The advertised restriction name first; the older name still selects a kind.
  std::string name = Trim(Restrictions.GetValue(cMetaDataNameRestriction));
  if (name.empty()) name = Trim(Restrictions.GetValue(cMetaInfoNameRestriction));
  name = LowerCase(name);
  CreateRestrictionsFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
  const auto addRows = [this](const std::string& Kind, std::string_view KindText) {
    TStringList names;
    GetRestrictionNames(names, Kind);
    for (const std::string& restriction : names) {
      FMemDataHelper->InitRecord();
      FMemDataHelper->SetFieldValue(1, Variant(KindText));
      FMemDataHelper->SetFieldValue(2, Variant(restriction));
      FMemDataHelper->AppendRecord();
    }
  };
  if (!name.empty()) {
    addRows(name, name);
  } else {
    TStringList kinds;
    GetMetaDataKindNames(kinds);
    for (const std::string& kind : kinds) addRows(kind, kind);
  }
  FMemData->SetToBegin();
  return *FMemData;
}

TMemData& TQVMetaData::GetConstraintColumns(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TMemData& TQVMetaData::GetDatabases(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TMemData& TQVMetaData::GetDataTypes(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TMemData& TQVMetaData::GetUsers(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TMemData& TQVMetaData::GetRoles(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TMemData& TQVMetaData::GetUserDefinedTypes(const TStrValueStringList&) { RaiseUnsupportedKind(); }
TMemData& TQVMetaData::GetPackages(const TStrValueStringList&) { RaiseUnsupportedKind(); }

// ---------------------------------------------------------------------------------------------
// Result columns

void TQVMetaData::AddResultField(std::string_view Name, uint16_t DataType, int32_t Length) {
  auto field = std::make_unique<TFieldDesc>(FRecordSet->DataClass());
  field->Name = Name;
  field->ActualName = Name;
  field->SetDataType(DataType);
  if (Length > 0) field->Length = static_cast<uint16_t>(std::min(Length, int32_t{UINT16_MAX}));
  field->Size = ResultFieldSize(*field, DataType, field->Length);
  field->FieldNo = static_cast<uint16_t>(FMemData->Fields->Count() + 1);
  FMemData->Fields->Add(std::move(field));
}

void TQVMetaData::CreateResultFields(std::span<const TMetaDataColumn> Columns) {
  // The buffer belongs to the old layout.
  FMemDataHelper->FreeBuffer();
  FMemData->ClearFields();
  for (const TMetaDataColumn& column : Columns)
    AddResultField(column.Name, column.DataType, column.Length);
  FMemData->InitFields();
}

void TQVMetaData::CreateMetaDataKindsFields() { CreateResultFields(cMetaDataKindsColumns); }
void TQVMetaData::CreateRestrictionsFields() { CreateResultFields(cRestrictionsColumns); }
void TQVMetaData::CreateTablesFields() { CreateResultFields(cTablesColumns); }
void TQVMetaData::CreateColumnsFields() { CreateResultFields(cColumnsColumns); }
void TQVMetaData::CreateProceduresFields() { CreateResultFields(cProceduresColumns); }
void TQVMetaData::CreateProcedureParametersFields() {
  CreateResultFields(cProcedureParametersColumns);
}
void TQVMetaData::CreateIndexesFields() { CreateResultFields(cIndexesColumns); }
void TQVMetaData::CreateIndexColumnsFields() { CreateResultFields(cIndexColumnsColumns); }
void TQVMetaData::CreateConstraintsFields() { CreateResultFields(cConstraintsColumns); }
void TQVMetaData::CreateConstraintColumnsFields() { CreateResultFields(cConstraintColumnsColumns); }
void TQVMetaData::CreateDatabasesFields() { CreateResultFields(cDatabasesColumns); }

// ---------------------------------------------------------------------------------------------
// Helpers

void TQVMetaData::CopyRecordFields(std::span<const int32_t> SourceFieldNos,
                                   std::span<const int32_t> DestFieldNos) {
  if (SourceFieldNos.size() != DestFieldNos.size())
    QVAccessAssert("CopyRecordFields: the field number lists differ in length");
  Variant value;
  for (size_t i = 0; i < SourceFieldNos.size(); ++i) {
    FRecordSetHelper->GetFieldValue(value, SourceFieldNos[i]);
    FMemDataHelper->SetFieldValue(DestFieldNos[i], value);
  }
}

void TQVMetaData::CopyRecordFields(std::span<const TFieldNoPair> Pairs) {
  Variant value;
  for (const TFieldNoPair& pair : Pairs) {
    FRecordSetHelper->GetFieldValue(value, pair.SourceFieldNo);
    FMemDataHelper->SetFieldValue(pair.DestFieldNo, value);
  }
}

void TQVMetaData::ParseTypesList(std::vector<bool>& Flags, std::string_view Text,
                                 std::span<const std::string_view> Names) {
  Flags.assign(Names.size(), Text.empty());
  if (Text.empty()) return;
  std::vector<std::string> upper;
  upper.reserve(Names.size());
  for (std::string_view name : Names) upper.push_back(AnsiUpperCase(name));
  ForEachPiece(Text, [&](const std::string& Piece) {
    const std::string piece = AnsiUpperCase(Piece);
    for (size_t i = 0; i < upper.size(); ++i)
      if (upper[i] == piece) {
        Flags[i] = true;
        break;
      }
  });
}

void TQVMetaData::ParseRestrictionList(std::string_view Text, TStringList& List) {
  List.clear();
  ForEachPiece(Text, [&](const std::string& Piece) {
    if (!Piece.empty()) List.push_back(AnsiUpperCase(Piece));
  });
  std::stable_sort(List.begin(), List.end(), [](const std::string& A, const std::string& B) {
    return AnsiCompareText(A, B) < 0;
  });
  List.erase(
      std::unique(List.begin(), List.end(),
                  [](const std::string& A, const std::string& B) { return AnsiSameText(A, B); }),
      List.end());
  if (List.empty()) List.emplace_back();
}

void TQVMetaData::AddRestrictionCondition(std::string& WhereText, std::string_view ColumnName,
                                          std::string_view Value, bool AllowNull) {
  if (Value.empty() && !AllowNull) return;
  TQVCommand* command = FRecordSet->GetCommand();
  const TSQLInfo& info = command != nullptr ? command->GetSQLInfo() : DefaultSQLInfo();
  const std::string v = info.NormalizeName(Value, false, true);
  if (!AllowNull && v.empty()) return;
  if (!WhereText.empty()) WhereText += " AND ";
  WhereText += ColumnName;
  if (Value.empty()) {
    WhereText += " IS NULL";
    return;
  }
  WhereText += ' ';
  WhereText += FOperator;
  WhereText += ' ';
  WhereText += QuotedStr(v);
}

}  // namespace tvx
