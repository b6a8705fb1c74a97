// The update-SQL generator's row statements: INSERT, UPDATE, DELETE, refresh, quick refresh and
// the check for deleted rows, the names and markers they write, and the null and change tests.
#include "access/DASQLGenerator.h"

#include <charconv>

#include "access/QVAccessConnection.h"
#include "access/QVAccessRecordSet.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataBlob.h"

namespace tvx {

namespace {

[[noreturn]] void GeneratorAssert(std::string_view Text, int32_t Line = __builtin_LINE()) {
  throw EAssertionFailed(Format("%s, line %d", {DASQLGeneratorConsts::Unit, Line}), Text);
}

// The field a child field belongs to at the top of its parents.
TFieldDesc* TopParent(TFieldDesc* Field) {
  while (Field->GetParentField()) Field = Field->GetParentField();
  return Field;
}

bool IsBlobField(const TFieldDesc* Field) { return Field->IsBlob(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Service

void TSQLGeneratorService::RaiseError(const std::string& Message) { throw Exception(Message); }

// ---------------------------------------------------------------------------------------------
// Set-up and helpers

TDASQLGenerator::TDASQLGenerator(const TSQLGeneratorServiceClass& ServiceClass)
    : Service(ServiceClass.Create()) {}

void TDASQLGenerator::SetRecordSet(TQVRecordSet* Value) {
  RecordSet = Value;
  Command = Value ? Value->GetCommand() : nullptr;
}

TQVConnection* TDASQLGenerator::GetConnection() const {
  return Command ? Command->GetConnection() : nullptr;
}

TSQLInfo& TDASQLGenerator::GetSQLInfo() const {
  return Command ? Command->GetSQLInfo() : DefaultSQLInfo();
}

const TParserClass& TDASQLGenerator::GetParserClass() const {
  if (Command)
    if (const TParserClass* P = Command->GetParserClass()) return *P;
  return TParserClassOf<TSQLParser>::Instance();
}

bool TDASQLGenerator::GetQuoteNamesProp() const { return Command && Command->QuoteNames; }

bool TDASQLGenerator::GetFieldsInfoFlags() const {
  return RecordSet && (RecordSet->RecordSetFlag81 || RecordSet->RecordSetFlag30);
}

void TDASQLGenerator::NormalizeName(std::string& Result, const std::string& Name) const {
  const TSQLInfo& Info = GetSQLInfo();
  Result = GetQuoteNamesProp() || Info.QuotesNeeded(Name) ? Info.QuoteDefault(Name) : Name;
}

void TDASQLGenerator::GetFieldSQLName(std::string& Name, TFieldDesc* Field, bool Qualify) {
  if (auto* Desc = dynamic_cast<TQVFieldDesc*>(Field)) {
    if (Desc->ActualName.empty()) Desc->ActualName = Desc->Name;
    Desc->GetActualNameQuoted(Name, GetSQLInfo(), GetQuoteNamesProp());
  } else {
    NormalizeName(Name, Field->ActualName.empty() ? Field->Name : Field->ActualName);
  }
  if (!Qualify || !RecordSet || !RecordSet->TablesInfo || RecordSet->TablesInfo->Count() == 1)
    return;
  auto* Desc = dynamic_cast<TQVFieldDesc*>(Field);
  if (!Desc || !Desc->TableInfo) return;
  const std::string& Prefix = Desc->TableInfo->GetTableAlias().empty()
                                  ? Desc->TableInfo->GetTableName()
                                  : Desc->TableInfo->GetTableAlias();
  Name = GetSQLInfo().NormalizeName(Prefix, GetQuoteNamesProp(), false) + "." + Name;
}

std::string TDASQLGenerator::QualifiedName(TFieldDesc* Field) {
  std::string Name;
  GetFieldSQLName(Name, Field, true);
  return Name;
}

void TDASQLGenerator::GetFieldTableName(std::string& Name, TFieldDesc* Field) {
  Name.clear();
  if (auto* Desc = dynamic_cast<TQVFieldDesc*>(Field))
    if (Desc->TableInfo) Desc->TableInfo->GetTableNameFull(Name);
}

std::string TDASQLGenerator::TableSQLName() const {
  std::string Name;
  TableInfo->GetTableNameFull(Name);
  return GetSQLInfo().NormalizeName(Name, GetQuoteNamesProp(), false);
}

bool TDASQLGenerator::IsIdentity(const TFieldDesc* Field) const {
  return RecordSet && Field == RecordSet->IdentityField;
}

uint8_t* TDASQLGenerator::GetNewRecBuf() {
  if (!FBuffersTaken) {
    FNewRecBuf = Service->GetNewRecBuf();
    FOldRecBuf = Service->GetOldRecBuf();
    FBuffersTaken = true;
  }
  return FNewRecBuf;
}

uint8_t* TDASQLGenerator::GetOldRecBuf() {
  GetNewRecBuf();
  return FOldRecBuf;
}

std::string TDASQLGenerator::GetGeneratedSQL() const {
  std::string SQL;
  SQL.reserve(static_cast<size_t>(Head.Length() + FieldList.Length() + Middle.Length() +
                                  ValueList.Length() + Condition.Length() + Tail.Length()));
  for (const AnsiStringBuilder* B : {&Head, &FieldList, &Middle, &ValueList, &Condition, &Tail})
    SQL += B->ToString();
  return SQL;
}

void TDASQLGenerator::Clear() {
  for (AnsiStringBuilder* B : {&Head, &FieldList, &Middle, &ValueList, &Condition, &Tail})
    B->SetLength(0);
  EncryptedAliases.clear();
  FBuffersTaken = false;
  FNewRecBuf = nullptr;
  FOldRecBuf = nullptr;
}

std::string TDASQLGenerator::GetFromClause(const std::string& SQL) const {
  return tvx::GetFromClause(SQL, GetParserClass(), false, "&");
}
std::string TDASQLGenerator::GetWhereClause(const std::string& SQL) const {
  return tvx::GetWhereClause(SQL, GetParserClass(), false, "&");
}
std::string TDASQLGenerator::AddWhereCondition(const std::string& SQL,
                                               const std::string& ACondition) const {
  return tvx::AddWhereCondition(SQL, ACondition, GetParserClass(), false, "&");
}
std::string TDASQLGenerator::AddWhereConditionEx(const std::string& SQL,
                                                 const std::string& ACondition) const {
  return tvx::AddWhereConditionEx(SQL, ACondition, GetParserClass(), false, "&");
}
std::string TDASQLGenerator::SetOrderByClause(const std::string& SQL,
                                              const std::string& Fields) const {
  return tvx::SetOrderByClause(SQL, Fields, GetParserClass());
}

// ---------------------------------------------------------------------------------------------
// Null and change tests

bool TDASQLGenerator::FieldIsNullInBuf(TFieldDesc* Field, bool UseNew, TData& Data, uint8_t* NewBuf,
                                       uint8_t* OldBuf) {
  uint8_t* Buf = UseNew ? NewBuf : OldBuf;
  if (!Buf) return true;
  if (Field->GetObjectType()) {
    // A structured value is null when every child field behind it is.
    for (int32_t i = 0; i < Data.Fields->Count(); ++i) {
      TFieldDesc* Child = Data.Fields->Items(i);
      if (Child && Child != Field && Child->GetParentField() && TopParent(Child) == Field &&
          !Data.GetNull(Child, Buf))
        return false;
    }
    return true;
  }
  return Data.GetNull(Field, Buf);
}

bool TDASQLGenerator::IsFieldNull(TFieldDesc* Field, bool UseNew) {
  return FieldIsNullInBuf(Field, UseNew, *RecordSet, GetNewRecBuf(), GetOldRecBuf());
}

bool TDASQLGenerator::FieldModifiedInBuf(TFieldDesc* Field, TData& Data, uint8_t* NewBuf,
                                         uint8_t* OldBuf) {
  if (!NewBuf || !OldBuf) return NewBuf != OldBuf;
  if (IsBlobField(Field)) {
    TSharedObject* NewBlob = TData::GetObjectFromBuf(NewBuf + Field->DataOffset);
    TSharedObject* OldBlob = TData::GetObjectFromBuf(OldBuf + Field->DataOffset);
    if (Data.InApplyUpdates) return NewBlob != OldBlob;
    if (auto* Blob = dynamic_cast<TBlob*>(OldBlob); Blob && Blob->HasRollback()) return true;
    return Service->IsFieldChanged(Field);
  }
  if (Field->GetObjectType()) {
    for (int32_t i = 0; i < Data.Fields->Count(); ++i) {
      TFieldDesc* Child = Data.Fields->Items(i);
      if (Child && Child != Field && Child->GetParentField() && TopParent(Child) == Field &&
          FieldModifiedInBuf(Child, Data, NewBuf, OldBuf))
        return true;
    }
    return false;
  }
  const bool NewNull = Data.GetNull(Field, NewBuf);
  const bool OldNull = Data.GetNull(Field, OldBuf);
  if (NewNull || OldNull) return NewNull != OldNull;
  return Data.CompareRecordFields(NewBuf, OldBuf, Field, coOrdinalCompare) != 0;
}

bool TDASQLGenerator::IsFieldModified(TFieldDesc* Field) {
  return FieldModifiedInBuf(Field, *RecordSet, GetNewRecBuf(), GetOldRecBuf());
}

// ---------------------------------------------------------------------------------------------
// Names and markers

void TDASQLGenerator::GetDecoratedParamName(std::string& Name, const std::string& Base) {
  Name = "_" + Base;
}

void TDASQLGenerator::ParamMarker(std::string& Marker, TDAParamsInfo&) { Marker = "?"; }

TDAParamInfo* TDASQLGenerator::GenerateParamName(TDAParamsInfo& ParamsInfo,
                                                 AnsiStringBuilder& Builder, TFieldDesc* Field,
                                                 _TStatementType StatementType,
                                                 TParamDirection ParamType, int32_t Index,
                                                 bool IsOld, bool ForceNew) {
  const TSQLInfo& Info = GetSQLInfo();
  std::string Name = Field->Name;
  if (!Info.ParamQuoteAllowed() && !UseUnnamedParams())
    for (char& C : Name)
      if (C == ' ') C = '_';
  std::string Prefix = IsOld ? "Old_" : "";
  if (StatementType == _stRefresh && Service->NeedIndexedParamName(Name)) Index = 1;
  if (Index >= 0) Prefix = "P_" + IntToStr(Index) + "_" + Prefix;
  const bool TooLong = static_cast<int64_t>(Prefix.size() + Name.size()) > MaxParamNameLength();
  const bool Kept = !(TooLong || (!Info.ParamQuoteAllowed() && Info.QuotesNeeded(Name)));
  Name = Kept ? Prefix + Name : Prefix + IntToStr(Field->FieldNo);
  if (Info.ParamQuoteAllowed() && (GetQuoteNamesProp() || (Kept && Info.QuotesNeeded(Field->Name))))
    Name = Info.QuoteDefault(Name);

  const int32_t Start = Builder.Length() + 1;
  if (UseUnnamedParams()) {
    std::string Marker;
    ParamMarker(Marker, ParamsInfo);
    Builder.Append(Marker);
  } else {
    Builder.Append(ParamPrefix());
    Builder.Append(Name);
  }
  if (!ForceNew) {
    for (int32_t i = 0; i < ParamsInfo.Count(); ++i) {
      TDAParamInfo* Existing = ParamsInfo.GetItem(i);
      if (Existing->FieldDesc == Field && Existing->ParamName == Name) {
        if (ParamType == pdInputOutput) Existing->ParamType = pdInputOutput;
        return Existing;
      }
    }
  }
  TDAParamInfo* Record = ParamsInfo.Add();
  Record->FieldDesc = Field;
  Record->Old = IsOld;
  Record->ParamName = Name;
  Record->ParamType = ParamType;
  Record->SQLBuilder = &Builder;
  Record->StartPosition = Start;
  Record->EndPosition = Builder.Length() + 1;
  return Record;
}

int32_t TDASQLGenerator::ParamNameToFieldIndex(const std::string& Name) {
  if (Name.size() < 2 || Name[0] != '_') return -1;
  int32_t Value = -1;
  const char* First = Name.data() + 1;
  const char* Last = Name.data() + Name.size();
  const auto [End, Error] = std::from_chars(First, Last, Value);
  // Digits beyond the int32 range, a sign or other characters give no index.
  if (Error != std::errc() || End != Last || *First < '0' || *First > '9') return -1;
  return Value;
}

// ---------------------------------------------------------------------------------------------
// Statement parts

void TDASQLGenerator::AddFieldToInsertList(TDAParamsInfo& ParamsInfo, TFieldDesc* Field,
                                           int32_t Index) {
  if (FieldList.Length() > 0) {
    FieldList.Append(", ");
    ValueList.Append(", ");
  }
  std::string Name;
  GetFieldSQLName(Name, Field, false);
  FieldList.Append(Name);
  GenerateParamName(ParamsInfo, ValueList, Field, _stInsert, pdInput, Index, false, true);
}

void TDASQLGenerator::AddFieldToUpdateSet(TDAParamsInfo& ParamsInfo, TFieldDesc* Field,
                                          bool ModifiedOnly, int32_t Index) {
  if ((ModifiedOnly || IsIdentity(Field)) && !IsFieldModified(Field)) return;
  if (FieldList.Length() > 0) FieldList.Append(", ");
  std::string Name;
  GetFieldSQLName(Name, Field, false);
  FieldList.Append(Name);
  FieldList.Append(" = ");
  GenerateParamName(ParamsInfo, FieldList, Field, _stUpdate, pdInput, Index, false, true);
}

void TDASQLGenerator::AddFieldToRefreshList(TFieldDesc* Field) {
  if (FieldList.Length() > 0) FieldList.Append(", ");
  std::string Name;
  GetFieldSQLName(Name, Field, false);
  FieldList.Append(Name);
  RefreshListBuilt = true;
  if (FFlagNoNullTests) return;
  int32_t Position = -1;
  for (int32_t i = 0; i < RecordSet->Fields->Count(); ++i)
    if (RecordSet->Fields->Items(i) == Field) Position = i;
  std::string Alias;
  GetDecoratedParamName(Alias, IntToStr(Position));
  FieldList.Append(" AS ");
  FieldList.Append(Alias);
  if (auto* Desc = dynamic_cast<TQVFieldDesc*>(Field); Desc && Desc->EncryptMethod)
    EncryptedAliases += ";" + Alias;
}

void TDASQLGenerator::AddFieldToCondition(TDAParamsInfo& ParamsInfo, AnsiStringBuilder& Builder,
                                          TFieldDesc* Field, _TStatementType StatementType,
                                          int32_t Index) {
  if (Builder.Length() > 0) Builder.Append(" AND ");
  if (!Field) GeneratorAssert("Field");
  std::string Name;
  GetFieldSQLName(Name, Field, StatementType == _stRefresh && GetFieldsInfoFlags());
  Builder.Append(Name);
  if (!FFlagNoNullTests && IsFieldNull(Field, StatementType != _stRefresh)) {
    Builder.Append(" IS NULL");
    return;
  }
  Builder.Append(" = ");
  const bool IsOld =
      StatementType != _stRefresh || (RecordSet->CachedUpdates && !RecordSet->InApplyUpdates);
  GenerateParamName(ParamsInfo, Builder, Field, StatementType, pdInput, Index, IsOld, true);
}

void TDASQLGenerator::GenerateConditions(TDAParamsInfo& ParamsInfo, AnsiStringBuilder& Builder,
                                         _TStatementType StatementType,
                                         const TFieldDescArray& KeyFields,
                                         const TFieldDescArray& DataFields, int32_t Index) {
  if (!KeyFields.empty()) {
    for (TFieldDesc* Field : KeyFields)
      AddFieldToCondition(ParamsInfo, Builder, Field, StatementType, Index);
    return;
  }
  if (RecordSet->IdentityField) {
    AddFieldToCondition(ParamsInfo, Builder, RecordSet->IdentityField, StatementType, Index);
    return;
  }
  bool Any = false;
  for (TFieldDesc* Field : DataFields) {
    if (IsBlobField(Field)) continue;
    AddFieldToCondition(ParamsInfo, Builder, Field, StatementType, Index);
    Any = true;
  }
  if (!Any) Service->RaiseError(ResText(DAConsts::SNoKeyFields));
}

// ---------------------------------------------------------------------------------------------
// Row statements

void TDASQLGenerator::GenerateInsertSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray&,
                                        const TFieldDescArray& DataFields, bool ModifiedOnly,
                                        int32_t Index) {
  for (TFieldDesc* Field : DataFields) {
    if (auto* Desc = dynamic_cast<TQVFieldDesc*>(Field); Desc && Desc->Ignored) continue;
    if (ModifiedOnly || IsIdentity(Field)) {
      const bool Taken = !IsFieldNull(Field, false) || RecordSet->GetNullBit(Field, GetOldRecBuf());
      if (!Taken) continue;
    }
    AddFieldToInsertList(ParamsInfo, Field, Index);
  }
  Head.Append("INSERT INTO " + TableSQLName() + "\n  (");
  Middle.Append(")\nVALUES\n  (");
  Tail.Append(")");
}

void TDASQLGenerator::GenerateUpdateSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray& KeyFields,
                                        const TFieldDescArray& DataFields, bool ModifiedOnly,
                                        int32_t Index) {
  for (TFieldDesc* Field : DataFields) {
    if (auto* Desc = dynamic_cast<TQVFieldDesc*>(Field); Desc && Desc->Ignored) continue;
    AddFieldToUpdateSet(ParamsInfo, Field, ModifiedOnly, Index);
  }
  if (FieldList.Length() == 0) {
    ParamsInfo.Clear();
    return;
  }
  Head.Append("UPDATE " + TableSQLName() + "\nSET\n  ");
  Middle.Append("\nWHERE\n  ");
  GenerateConditions(ParamsInfo, Condition, _stUpdate, KeyFields, DataFields, Index);
}

void TDASQLGenerator::GenerateDeleteSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray& KeyFields,
                                        const TFieldDescArray& DataFields, int32_t Index) {
  Head.Append("DELETE FROM " + TableSQLName() + "\nWHERE\n  ");
  GenerateConditions(ParamsInfo, Condition, _stDelete, KeyFields, DataFields, Index);
}

void TDASQLGenerator::GenerateRefreshSelect(const TFieldDescArray& KeyFields,
                                            const TFieldDescArray& DataFields) {
  Head.Append("SELECT ");
  for (TFieldDesc* Field : DataFields.empty() ? KeyFields : DataFields)
    AddFieldToRefreshList(Field);
}

void TDASQLGenerator::GenerateRefreshFrom() {
  Middle.Append(TableSQLName());
  if (!TableInfo->GetTableAlias().empty()) {
    std::string Alias;
    NormalizeName(Alias, TableInfo->GetTableAlias());
    Middle.Append(" " + Alias);
  }
}

void TDASQLGenerator::GenerateRefreshSQL(TDAParamsInfo& ParamsInfo,
                                         const TFieldDescArray& KeyFields,
                                         const TFieldDescArray& DataFields) {
  GenerateConditions(ParamsInfo, Condition, _stRefresh, KeyFields, DataFields, -1);
  if (!GetFieldsInfoFlags()) {
    GenerateRefreshSelect(KeyFields, DataFields);
    Middle.Append(" FROM ");
    GenerateRefreshFrom();
    Middle.Append("\nWHERE\n  ");
    return;
  }
  const std::string Text = Condition.ToString();
  Condition.SetLength(0);
  std::string SQL;
  if (Text.empty()) {
    Service->GetFinalSQL(SQL);
  } else {
    Service->GetBaseSQL(SQL);
    SQL = KeyFields.empty() ? AddWhereCondition(SQL, "\n  " + Text)
                            : AddWhereConditionEx(SQL, "\n  " + Text);
  }
  Head.Append(SQL);
}

void TDASQLGenerator::GenerateRefreshQuickSQL(TDAParamsInfo& ParamsInfo,
                                              const TFieldDescArray& KeyFields,
                                              const TFieldDescArray& DataFields) {
  GenerateConditions(ParamsInfo, Condition, _stRefreshQuick, KeyFields, DataFields, -1);
  const std::string Text = Condition.ToString();
  Condition.SetLength(0);
  std::string SQL;
  Service->GetFinalSQL(SQL);
  Head.Append(AddWhereCondition(SQL, Text));
}

void TDASQLGenerator::GenerateRefreshCheckDeletedSQL(const TFieldDescArray& KeyFields,
                                                     const TFieldDescArray&) {
  std::string SQL;
  Service->GetFinalSQL(SQL);
  std::string Order;
  Head.Append("SELECT ");
  for (size_t i = 0; i < KeyFields.size(); ++i) {
    TFieldDesc* Field = KeyFields[i];
    const std::string Name = QualifiedName(Field);
    if (i > 0) {
      FieldList.Append(", ");
      Order += ", ";
    }
    FieldList.Append(Name);
    Order += Name;
    if (!SameText(Field->ActualName, Field->Name)) {
      std::string Alias;
      NormalizeName(Alias, Field->Name);
      FieldList.Append(" AS " + Alias);
    }
  }
  Middle.Append(" FROM " + GetFromClause(SQL));
  const std::string Where = GetWhereClause(SQL);
  if (!Where.empty()) Middle.Append(" WHERE " + Where);
  Middle.Append(" ORDER BY " + Order);
}

void TDASQLGenerator::GenerateSQL(std::string& SQL, TDAParamsInfo& ParamsInfo,
                                  _TStatementType StatementType, bool ModifiedOnly, int32_t Index) {
  RefreshListBuilt = false;
  if (!RecordSet) GeneratorAssert("RecordSet");
  SQL.clear();
  if (RecordSet->UpdatingTableIndex == -1) return;
  TKeyAndDataFields Fields;
  RecordSet->GetKeyAndDataFields(Fields, StatementType == _stRefresh && GetFieldsInfoFlags() &&
                                             RecordSet->TablesInfo->Count() != 1);
  TableInfo = RecordSet->GetUpdatingTableInfo();
  if (!TableInfo || TableInfo->GetTableName().empty())
    Service->RaiseError(ResText(DAConsts::SBadTableInfoName));
  Clear();
  ParamsInfo.Clear();
  switch (StatementType) {
    case _stInsert:
      GenerateInsertSQL(ParamsInfo, Fields.KeyFieldDescs, Fields.DataFieldDescs, ModifiedOnly,
                        Index);
      break;
    case _stUpdate:
      GenerateUpdateSQL(ParamsInfo, Fields.KeyFieldDescs, Fields.DataFieldDescs, ModifiedOnly,
                        Index);
      break;
    case _stDelete:
      GenerateDeleteSQL(ParamsInfo, Fields.KeyFieldDescs, Fields.DataFieldDescs, Index);
      break;
    case _stLock:
      GenerateLockSQL(ParamsInfo, Fields.KeyFieldDescs, Fields.DataFieldDescs, Index);
      break;
    case _stRefresh:
      GenerateRefreshSQL(ParamsInfo, Fields.KeyFieldDescs, Fields.DataFieldDescs);
      break;
    case _stRefreshQuick:
      GenerateRefreshQuickSQL(ParamsInfo, Fields.KeyFieldDescs, Fields.DataFieldDescs);
      break;
    case _stRefreshCheckDeleted:
      GenerateRefreshCheckDeletedSQL(Fields.KeyFieldDescs, Fields.DataFieldDescs);
      break;
    case _stRecCount: {
      std::string Count;
      GenerateRecCountSQL(Count, true);
      break;
    }
    default:
      Service->RaiseError(ResText(DAConsts::SBadStatementType));
  }
  SQL = GetGeneratedSQL();
}

}  // namespace tvx
