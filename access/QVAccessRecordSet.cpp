// The record set's class, its open, execute and close cycle and its options.
#include "access/QVAccessRecordSet.h"

#include <cstdlib>
#include <exception>

#include "access/QVAccessConnection.h"

namespace tvx {

TQVRecordSet::TQVRecordSet(TCreateKey Key) : TMemData(Key) {}

TQVRecordSet::~TQVRecordSet() { std::free(FetchBuffer); }

void TQVRecordSet::AfterConstruction() {
  CreateCommand();
  MapRules =
      (Command ? Command->GetClass().GetMapRulesClass() : TQVMapRulesClass::Instance()).Create();
  TablesInfo = TQVTablesInfo::Create(Command ? Command->GetClass().GetTableInfoClass()
                                             : TQVTableInfoClass::Instance());
}

void TQVRecordSet::Destroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  std::exception_ptr Failure;
  try {
    Close();
  } catch (...) {
    Failure = std::current_exception();
  }
  FreeFetchBuffer();
  try {
    TMemData::Destroy();
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  // The command goes last: the store's close may still reach its statement.
  FreeCommand();
  if (Failure) std::rethrow_exception(Failure);
}

void TQVRecordSet::SetTrimFixedChar(bool Value) {
  TMemData::SetTrimFixedChar(Value);
  if (Command) Command->TrimFixedChar = Value;
}

void TQVRecordSet::InternalPrepare() { Command->Prepare(); }
void TQVRecordSet::InternalUnPrepare() { Command->Unprepare(); }

bool TQVRecordSet::CommandReturnsCursor() const {
  return Command && Command->CommandType == ctCursor;
}

void TQVRecordSet::Prepare() {
  if (Prepared) return;
  TMemData::Prepare();
  if (!CommandReturnsCursor()) return;
  try {
    InitFields();
    Prepared = true;
  } catch (...) {
    Prepared = false;
    InternalUnPrepare();
    throw;
  }
}

void TQVRecordSet::UnPrepare() {
  std::exception_ptr Failure;
  try {
    TMemData::UnPrepare();
  } catch (...) {
    Failure = std::current_exception();
  }
  // Fields kept across the unprepare must not point at the tables that go.
  if (Fields)
    for (int32_t i = 0; i < Fields->Count(); ++i)
      if (auto* Field = dynamic_cast<TQVFieldDesc*>(Fields->Items(i))) Field->TableInfo = nullptr;
  ClearUpdatingTableCache();
  if (TablesInfo) TablesInfo->Clear();
  if (Failure) std::rethrow_exception(Failure);
}

void TQVRecordSet::ResetPrepared() {
  InternalUnPrepare();
  Prepared = false;
}

void TQVRecordSet::ClearFields() {
  NeedReinitFields = false;
  // The cached sets point at the fields that go now.
  for (size_t i = 0; i < 2; ++i) {
    KeyFieldsCache[i].clear();
    KeyFieldsCached[i] = false;
    DataFieldsCache[i].clear();
    DataFieldsCached[i] = false;
  }
  IdentityField = nullptr;
  FirstKeyField = nullptr;
  FConvertField = nullptr;
  TMemData::ClearFields();
}

void TQVRecordSet::InternalOpen(bool KeepFields) {
  FetchCanceled = false;
  CursorEndReached = false;
  try {
    TMemData::InternalOpen(KeepFields);
    Eof = false;
    if (SmartFetchState != sfNone)
      OpenSmartFetch();
    else
      ExecuteAndFetch(KeepFields);
  } catch (...) {
    if (!Prepared) {
      try {
        InternalUnPrepare();
      } catch (...) {
        // The open's own error is the one to report.
      }
    }
    if (Command && Command->GetCursorState() > csExecuteFetchAll)
      Command->SetCursorState(Prepared ? csPrepared : csInactive);
    throw;
  }
}

void TQVRecordSet::ExecuteAndFetch(bool KeepFields) {
  ExecuteCommand(Command->BatchIters, Command->BatchOffset);
  if (!KeepFields || ReinitFieldsAfterExecute()) {
    if (!Prepared || NeedInitFields()) InitSmartFetchFields();
  }
  if (BlockRowsInPlace) return;
  try {
    if (FetchAllRows || SmartFetchState != sfNone)
      FetchAll();
    else
      FetchBlock(false);
  } catch (...) {
    if (OnAfterExecFetch) OnAfterExecFetch(false);
    throw;
  }
  if (OnAfterExecFetch) OnAfterExecFetch(true);
}

void TQVRecordSet::ExecuteCommand(int32_t Iters, int32_t Offset) {
  const bool Batch =
      Iters != 1 || Offset != 0 ||
      (Command->Params.Count() > 0 && Command->Params.GetItem(0)->GetArraySize() > 1);
  if (Batch) {
    Command->ExecuteBatch(Iters, Offset);
  } else {
    Command->BatchIters = 1;
    Command->BatchOffset = 0;
    Command->Execute();
  }
  FetchCanceled = false;
}

void TQVRecordSet::InternalClose() {
  CursorEndReached = false;
  UpdatingTableChecked = false;
  FreeFetchBuffer();
  if (SmartFetchState != sfNone && !SavedSQL.empty()) {
    SmartFetchState = sfMetaInfo;
    const bool Saved = Command->AutoCreateParams;
    Command->AutoCreateParams = false;
    try {
      RemoveSmartFetchParams();
      Command->SetSQL(SavedSQL);
    } catch (...) {
      Command->AutoCreateParams = Saved;
      throw;
    }
    Command->AutoCreateParams = Saved;
    SavedSQL.clear();
  }
}

void TQVRecordSet::Reopen() {
  if (HasSource()) return;
  if (NeedFullReopen()) {
    Close();
    Open();
    return;
  }
  if (Command->GetCursorState() > csPrepared) Command->SetCursorState(csPrepared);
  FreeData();
  InitData();
  if (OnBeforeReopen) OnBeforeReopen();
  InternalOpen(true);
  if (IsFiltered()) FilterUpdated();
}

void TQVRecordSet::FilterUpdated() {
  TMemData::FilterUpdated();
  const TCursorState State = Command ? Command->GetCursorState() : csInactive;
  const bool StillFetching = State < csFetched && State != csInactive;
  if (StillFetching) Eof = false;
}

void TQVRecordSet::CheckIndexFieldNames() {
  if (UniDirectional) throw Exception(DAConsts::SIndexFieldNamesWithUniDirectional);
}

void TQVRecordSet::SortItems() {
  if (!IndexFieldNames.empty()) FetchAll();
  TMemData::SortItems();
}

void TQVRecordSet::FreeFetchBuffer() {
  std::free(FetchBuffer);
  FetchBuffer = nullptr;
  FetchBufferSize = 0;
}

void TQVRecordSet::FetchAll() {
  while (FetchBlock(false)) {
  }
}

bool TQVRecordSet::IsFetchFinished() const {
  if (!Command) QVAccessAssert("Command");
  const TCursorState State = Command->GetCursorState();
  return State == csInactive || State == csFetched;
}

void TQVRecordSet::SetConnection(TQVConnection* Value) { Command->SetConnection(Value); }
void TQVRecordSet::SetTransaction(TQVTransaction* Value) { Command->SetTransaction(Value); }
void TQVRecordSet::SetSQL(const std::string& Value) { Command->SetSQL(Value); }

TQVConnection* TQVRecordSet::GetConnection() const {
  return Command ? Command->GetConnection() : nullptr;
}

const std::string& TQVRecordSet::GetSQL() const {
  static const std::string Empty;
  return Command ? Command->GetSQL() : Empty;
}

void TQVRecordSet::ReleaseCommandStatement() {
  Command->ReleaseStatement();
  Command->SetCursorState(csInactive);
  Command->CommandType = ctUnknown;
}

bool TQVRecordSet::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prUniDirectional:
      UniDirectional = PropAsBoolean(Value);
      if (UniDirectional) FetchAllRows = false;
      return true;
    case prFetchRows: {
      const int32_t Rows = PropAsInteger(Value);
      // 0-item blocks would make a result look empty, negatives reach the block allocation.
      if (Rows < 1) throw EConvertError(QVRecordSetConsts::SInvalidFetchRows, {Rows});
      if (Rows != FetchRows) {
        FreeFetchBuffer();
        FetchRows = Rows;
      }
      return true;
    }
    case prFetchAll:
      if (!FetchAllLocked) FetchAllRows = PropAsBoolean(Value) && !UniDirectional;
      return true;
    case prLongStrings:
      LongStrings = PropAsBoolean(Value);
      return true;
    case prFlatBuffers:
      FlatBuffers = PropAsBoolean(Value);
      return true;
    case prIndexFieldNames: {
      const std::string Names = PropAsString(Value);
      if (!Names.empty()) CheckIndexFieldNames();
      SetIndexFieldNames(Names);
      return true;
    }
    case prRecordSetFlag30:
      RecordSetFlag30 = PropAsBoolean(Value);
      return true;
    case prRecordSetFlag81:
      RecordSetFlag81 = PropAsBoolean(Value);
      return true;
    case prFieldsReadOnlyByTable:
      FieldsReadOnlyByTable = PropAsBoolean(Value);
      return true;
    case prFetchAllLocked:
      FetchAllLocked = PropAsBoolean(Value);
      return true;
    case prExtFieldsInfo:
      ExtFieldsInfo = PropAsBoolean(Value);
      return true;
    case prDefaultValues:
      DefaultValues = PropAsBoolean(Value);
      return true;
    case prAllTablesFieldsInfo:
      AllTablesFieldsInfo = PropAsByte(Value);
      return true;
    case prRecordSetOption41:
      return true;
    case prEncryptedFields:
      EncryptedFields = PropAsString(Value);
      return true;
    case prKeyFields:
      KeyFields = PropAsString(Value);
      ClearKeyFieldsCache();
      return true;
    case prUpdatingTable:
      UpdatingTable = PropAsString(Value);
      ClearUpdatingTableCache();
      if (Active) {
        ResolveUpdatingTable();
        DetectIdentityField();
      }
      return true;
    case prSmartFetchKeyFields:
      SmartFetchKeyFields = PropAsString(Value);
      return true;
    case prSmartFetchReleaseRows:
      SmartFetchReleaseRows = PropAsBoolean(Value);
      return true;
    case prExtraNullBits:
      ExtraNullBits = PropAsBoolean(Value);
      return true;
    default:
      return TQVObject::SetProp(Prop, Value);
  }
}

bool TQVRecordSet::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prFetchAll:
      Value = Variant(FetchAllRows);
      return true;
    case prRecordSetFlag30:
      Value = Variant(RecordSetFlag30);
      return true;
    case prExtFieldsInfo:
      Value = Variant(ExtFieldsInfo);
      return true;
    case prDefaultValues:
      Value = Variant(DefaultValues);
      return true;
    case prAllTablesFieldsInfo:
      Value = Variant(static_cast<int32_t>(AllTablesFieldsInfo));
      return true;
    case prRecordSetFlag81:
      Value = Variant(RecordSetFlag81);
      return true;
    case prFieldsReadOnlyByTable:
      Value = Variant(FieldsReadOnlyByTable);
      return true;
    case prKeyFields:
      Value = Variant(KeyFields);
      return true;
    case prExtraNullBits:
      Value = Variant(ExtraNullBits);
      return true;
    default:
      return TQVObject::GetProp(Prop, Value);
  }
}

}  // namespace tvx
