// The record set's updating table, identity field, and the key-field and data-field sets the
// update-SQL generator and the ODBC layer write rows by.
#include "access/QVAccessConnection.h"
#include "access/QVAccessRecordSet.h"
#include "access/QVAccessSQLInfo.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"

namespace tvx {

TSQLInfo& TQVRecordSet::GetSQLInfo() const {
  return Command ? Command->GetSQLInfo() : DefaultSQLInfo();
}

void TQVRecordSet::ResolveUpdatingTable() {
  const std::string Name = GetSQLInfo().NormalizeName(UpdatingTable, false, false);
  UpdatingTableAdded = false;
  if (TablesInfo->Count() > 0) {
    if (Name.empty()) {
      UpdatingTableIndex = 0;
      return;
    }
    int32_t Index = TablesInfo->IndexByName(Name);
    if (Index < 0) Index = TablesInfo->IndexByAlias(Name);
    if (Index < 0) Index = DefaultUpdatingTableIndex(Name);
    if (Index < 0) throw Exception(DAConsts::SBadUpdatingTable, {Name});
    UpdatingTableIndex = Index;
    return;
  }
  if (Name.empty()) {
    UpdatingTableIndex = -1;
    return;
  }
  TablesInfo->Add()->SetTableName(Name);
  UpdatingTableIndex = 0;
  UpdatingTableAdded = true;
}

TQVTableInfo* TQVRecordSet::GetUpdatingTableInfo() const {
  if (!TablesInfo || UpdatingTableIndex < 0 || UpdatingTableIndex >= TablesInfo->Count())
    return nullptr;
  return TablesInfo->GetItem(UpdatingTableIndex);
}

void TQVRecordSet::CheckUpdatingTable() {
  if (UpdatingTableChecked) return;
  ResolveUpdatingTable();
  RequestFieldsInfo();
  DetectIdentityField();
  UpdatingTableChecked = true;
}

void TQVRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  const TQVTableInfo* Table = GetUpdatingTableInfo();
  if (!Table || !Fields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* Field = dynamic_cast<TQVFieldDesc*>(Fields->Items(i));
    if (Field && Field->FieldDescKind == fdkData && Field->IsAutoIncrement &&
        Field->TableInfo == Table) {
      IdentityField = Field;
      return;
    }
  }
}

void TQVRecordSet::DetectKeyFields() {
  FirstKeyField = nullptr;
  if (KeyFields.empty() || !Fields) return;
  int32_t Pos = 1;
  const std::string First = ExtractNextItem(KeyFields, Pos);
  FirstKeyField = FindField(GetSQLInfo().NormalizeName(First, false, true));
}

void TQVRecordSet::ParseKeyFieldNames(TFieldDescArray& AFields, const std::string& Names,
                                      bool RaiseIfMissing) {
  AFields.clear();
  size_t Start = 0;
  while (Start <= Names.size()) {
    size_t End = Names.find(';', Start);
    if (End == std::string::npos) End = Names.size();
    const std::string Piece = Trim(std::string_view(Names).substr(Start, End - Start));
    Start = End + 1;
    if (Piece.empty()) continue;
    const std::string Name = GetSQLInfo().NormalizeName(Piece, false, true);
    if (Name.empty()) continue;
    TFieldDesc* Field = Fields ? FindField(Name) : nullptr;
    if (Field)
      AFields.push_back(Field);
    else if (RaiseIfMissing)
      throw Exception(SFieldNotFound, {Name});
  }
}

void TQVRecordSet::DetectKeyFieldDescs(TFieldDescArray& AFields, bool) {
  AFields.clear();
  const TQVTableInfo* Table = GetUpdatingTableInfo();
  if (!Table) return;
  if (!OnGetKeyFieldNames) QVAccessAssert("OnGetKeyFieldNames");
  ParseKeyFieldNames(AFields, OnGetKeyFieldNames(Table->GetTableName(), ""), false);
}

void TQVRecordSet::DetectDataFieldDescs(TFieldDescArray& AFields, bool ForUpdate) {
  AFields.clear();
  if (!Fields) return;
  const TQVTableInfo* Table = GetUpdatingTableInfo();
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* Field = Fields->Items(i);
    if (!Field) continue;
    while (Field->GetParentField()) Field = Field->GetParentField();
    if (!AFields.empty() && AFields.back() == Field) continue;
    if (Field->FieldDescKind != fdkData) continue;
    auto* Desc = dynamic_cast<TQVFieldDesc*>(Field);
    if (!ForUpdate && (!Desc || Desc->TableInfo != Table)) continue;
    const bool Take = Field == IdentityField ? IdentityIsDataField() : !Field->ReadOnly;
    if (Take) AFields.push_back(Field);
  }
}

void TQVRecordSet::GetKeyFieldDescs(TFieldDescArray& AFields, bool ForUpdate) {
  const size_t Kind = ForUpdate && HasSeparateUpdateKeys() ? 1 : 0;
  if (KeyFieldsCached[Kind]) {
    AFields = KeyFieldsCache[Kind];
    return;
  }
  if (!KeyFields.empty())
    ParseKeyFieldNames(AFields, KeyFields, true);
  else if (!IdentityField)
    DetectKeyFieldDescs(AFields, Kind == 1);
  else
    AFields = {IdentityField};
  KeyFieldsCache[Kind] = AFields;
  KeyFieldsCached[Kind] = true;
}

void TQVRecordSet::GetDataFieldDescs(TFieldDescArray& AFields, bool ForUpdate) {
  const size_t Kind = ForUpdate ? 1 : 0;
  if (DataFieldsCached[Kind]) {
    AFields = DataFieldsCache[Kind];
    return;
  }
  DetectDataFieldDescs(AFields, ForUpdate);
  DataFieldsCache[Kind] = AFields;
  DataFieldsCached[Kind] = true;
}

void TQVRecordSet::GetKeyAndDataFields(TKeyAndDataFields& KeyAndDataFields, bool ForUpdate) {
  GetKeyFieldDescs(KeyAndDataFields.KeyFieldDescs, ForUpdate);
  GetDataFieldDescs(KeyAndDataFields.DataFieldDescs, ForUpdate);
}

void TQVRecordSet::ClearKeyFieldsCache() {
  for (size_t i = 0; i < 2; ++i) {
    KeyFieldsCache[i].clear();
    KeyFieldsCached[i] = false;
  }
}

void TQVRecordSet::ClearUpdatingTableCache() {
  ClearKeyFieldsCache();
  for (size_t i = 0; i < 2; ++i) {
    DataFieldsCache[i].clear();
    DataFieldsCached[i] = false;
  }
  UpdatingTableChecked = false;
  UpdatingTableIndex = -1;
  IdentityField = nullptr;
}

}  // namespace tvx
