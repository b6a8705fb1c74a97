// The loader base, the INSERT-per-row loader and the alerter base.
#include "access/QVAccessLoader.h"

#include "access/QVAccessConnection.h"
#include "access/QVAccessRecordSet.h"
#include "access/QVAccessSQLInfo.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataShared.h"

namespace tvx {

// ---------------------------------------------------------------------------------------------
// TQVLoaderColumns

int32_t TQVLoaderColumns::IndexOfName(std::string_view Name) const {
  const std::string name = AnsiUpperCase(Name);
  for (int32_t i = 0; i < Count(); ++i)
    if (AnsiUpperCase(Items(i)->Name) == name) return i;
  return -1;
}

TQVLoaderColumn* TQVLoaderColumns::FindColumn(std::string_view Name) const {
  const int32_t i = IndexOfName(Name);
  return i >= 0 ? Items(i) : nullptr;
}

TQVLoaderColumn* TQVLoaderColumns::ColumnByName(std::string_view Name) const {
  TQVLoaderColumn* column = FindColumn(Name);
  if (column == nullptr) throw Exception(QVLoaderConsts::SInvalidColumnName);
  return column;
}

// ---------------------------------------------------------------------------------------------
// TQVLoader

bool TQVLoader::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prQuoteNames:
      QuoteNames = PropAsBoolean(Value);
      return true;
    case prLoaderNullParams:
      NullParamsAfterRow = PropAsBoolean(Value);
      return true;
    default:
      return TQVObject::SetProp(Prop, Value);
  }
}

bool TQVLoader::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prQuoteNames:
      Value = Variant(QuoteNames);
      return true;
    case prLoaderNullParams:
      Value = Variant(NullParamsAfterRow);
      return true;
    default:
      return TQVObject::GetProp(Prop, Value);
  }
}

void TQVLoader::FillColumn(TQVLoaderColumn& Column, const TFieldDesc& Field) const {
  Column.ActualFieldNo = Field.ActualFieldNo;
  Column.Name = Field.Name;
  Column.SetDataType(Field.GetDataType());
  Column.SubDataType = Field.GetSubDataType();
  const uint16_t type = Field.GetDataType();
  // Integers, floats, currency and the decimals; the extended float keeps a size.
  const bool numeric =
      (type >= fdtInt8 && type <= fdtFloat) || (type >= fdtCurrency && type <= fdtFMTBCD);
  if (numeric) {
    Column.Precision = Field.GetLength();
    Column.Scale = Field.Scale;
  } else {
    Column.Size = Field.GetLength();
    Column.DataSize = Field.Size;
  }
}

void TQVLoader::DoPutColumnData(int32_t, int32_t, const Variant&) {}

void TQVLoader::CheckTableName() const {
  if (Trim(TableName).empty()) throw Exception(DAConsts::STableNameNotDefined);
}

void TQVLoader::Prepare() {
  SharedObjectsHeld = false;
  CheckTableName();
  Reset();
  DoPrepare();
}

void TQVLoader::Reset() {
  LastRow = -1;
  LoadedRows = 0;
}

void TQVLoader::CheckPutColumnData(int32_t Col, int32_t Row) {
  if (Col < 0 || Col >= Columns.Count()) throw Exception(QVLoaderConsts::SInvalidColumnNumber);
  // The current row or the next one; a row already sent takes no more values.
  const int64_t current = int64_t{LastRow} + 1;
  if (Row < 1 || (Row != current && Row != current + 1) || Row <= LoadedRows)
    throw Exception(QVLoaderConsts::SInvalidRowNumber);
  if (!IsPutColumnDataAllowed()) throw Exception(QVLoaderConsts::SPutColumnDataNotAllowed);
}

void TQVLoader::PutColumnData(int32_t Col, int32_t Row, const Variant& Value) {
  CheckPutColumnData(Col, Row);
  LastRow = Row - 1;
  DoPutColumnData(Col, Row, Value);
}

void TQVLoader::CancelPendingRow() {
  if (RowPending()) --LastRow;
}

template <typename TFunc>
void TQVLoader::WithTableFields(TFunc&& Func) {
  CheckTableName();
  if (Connection == nullptr) QVAccessAssert("Connection is not set");
  Owned<TQVRecordSet> recordSet = Connection->GetRecordSetClass().Create();
  recordSet->SetConnection(Connection);
  recordSet->SetTransaction(Transaction);
  recordSet->SetProp(prFetchAll, Variant(true));
  // The name is normalised like the INSERT's: quoted where it needs quotes, so that a blank or
  // any other character cannot change the statement.
  TQVCommand* command = recordSet->GetCommand();
  const TSQLInfo& info = command != nullptr ? command->GetSQLInfo() : Connection->GetSQLInfo();
  recordSet->SetSQL("SELECT * FROM " + info.NormalizeName(TableName, false, false) + " WHERE 1=0");
  recordSet->Open();
  Func(*recordSet);
  // The owner closes and frees the record set also when an exception passes.
  recordSet->Close();
}

void TQVLoader::CreateColumnsFromTable() {
  CheckTableName();
  Columns.Clear();
  WithTableFields([this](TQVRecordSet& RecordSet) {
    for (int32_t i = 0; i < RecordSet.Fields->Count(); ++i) {
      const TFieldDesc* field = RecordSet.Fields->Items(i);
      if (field == nullptr || (SkipReadOnlyFields && field->ReadOnly)) continue;
      std::unique_ptr<TQVLoaderColumn> column = GetColumnClass().Create();
      FillColumn(*column, *field);
      Columns.Add(std::move(column));
    }
  });
}

void TQVLoader::FillActualFieldNos() {
  WithTableFields([this](TQVRecordSet& RecordSet) {
    for (int32_t i = 0; i < Columns.Count(); ++i) {
      TQVLoaderColumn* column = Columns.Items(i);
      if (column->ActualFieldNo >= 0) continue;
      if (const TFieldDesc* field = RecordSet.FindField(column->Name))
        column->ActualFieldNo = field->ActualFieldNo;
    }
  });
}

// ---------------------------------------------------------------------------------------------
// TQVSimpleLoader

TQVSimpleLoader::~TQVSimpleLoader() { ReleaseHeldObjects(); }

void TQVSimpleLoader::AfterConstruction() {
  CreateCommand();
  if (!Command) QVAccessAssert("CreateCommand set no command");
  Command->SetProp(prKeepSQLUnparsed, Variant(true));
}

std::string TQVSimpleLoader::BuildInsertSQL() {
  const TSQLInfo& info = Command->GetSQLInfo();
  std::string sql;
  sql.reserve(1024);
  sql += "INSERT INTO ";
  sql += info.NormalizeName(TableName, false, false);
  sql += '(';
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    if (i > 0) sql += ',';
    sql += info.NormalizeName(Columns.Items(i)->Name, QuoteNames, false);
  }
  sql += ") VALUES (";
  for (int32_t i = 0; i < Columns.Count(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ')';
  return sql;
}

void TQVSimpleLoader::DoPrepare() {
  Command->Unprepare();
  Command->SetConnection(Connection);
  const std::string sql = BuildInsertSQL();
  const TParamDescClass& paramClass = Command->GetClass().GetParamDescClass();
  for (int32_t i = Command->Params.Count(); i < Columns.Count(); ++i) {
    const TQVLoaderColumn* column = Columns.Items(i);
    Owned<TParamDesc> param = paramClass.Create();
    param->SetCommand(Command.get());
    param->SetDataType(column->DataType);
    param->SetSize(column->Size);
    param->SetParamType(pdInput);
    Command->Params.Add(std::move(param));
  }
  Command->SetSQL(sql);
  Command->Prepare();
}

bool TQVSimpleLoader::IsPutColumnDataAllowed() { return !Command->GetSQL().empty(); }

void TQVSimpleLoader::PutColumnData(int32_t Col, int32_t Row, const Variant& Value) {
  // Checked first, so that a rejected value does not send the pending row.
  CheckPutColumnData(Col, Row);
  if (RowPending() && Row > LastRow + 1) ExecuteRow();
  TQVLoader::PutColumnData(Col, Row, Value);
}

void TQVSimpleLoader::DoPutColumnData(int32_t Col, int32_t, const Variant& Value) {
  TParamDesc* param = Command->Params.GetItem(Col);
  // The parameter keeps a by-reference object without a count of its own: the loader holds
  // one until the row is sent.
  TSharedObject* object = Value.VarType() == varByRef ? TSharedObject::FromVariant(Value) : nullptr;
  if (object != nullptr) FHeld.reserve(FHeld.size() + 1);
  param->SetValue(Value);
  if (object == nullptr) return;
  object->AddRef();
  FHeld.push_back({Col, object});
  SharedObjectsHeld = true;
}

void TQVSimpleLoader::ReleaseHeldObjects() noexcept {
  if (FHeld.empty()) return;
  // First every parameter that still shows one of the objects lets go of it, then each
  // reference goes back once (an object put twice was counted twice).
  for (const THeldObject& held : FHeld) {
    if (!Command || held.Col >= Command->Params.Count()) continue;
    try {
      TParamDesc* param = Command->Params.GetItem(held.Col);
      if (param->GetObject() == held.Object) param->SetValue(Variant::Null());
    } catch (...) {
      // A parameter that cannot be read holds no object of ours.
    }
  }
  for (const THeldObject& held : FHeld) {
    try {
      held.Object->Release();
    } catch (...) {
      // A count that is already wrong is reported by the object itself elsewhere.
    }
  }
  FHeld.clear();
  SharedObjectsHeld = false;
}

void TQVSimpleLoader::ExecuteRow() {
  Command->Execute();
  LoadedRows = LastRow + 1;
  ReleaseHeldObjects();
  if (!NullParamsAfterRow) return;
  for (int32_t i = 0; i < Command->Params.Count(); ++i) Command->Params.GetItem(i)->SetNull(true);
}

void TQVSimpleLoader::Flush() {
  if (RowPending()) ExecuteRow();
}

void TQVSimpleLoader::Reset() {
  TQVLoader::Reset();
  ReleaseHeldObjects();
  Command->ClearParams();
}

void TQVSimpleLoader::Finish() {
  Command->Unprepare();
  Reset();
}

// ---------------------------------------------------------------------------------------------
// TQVAlerter

bool TQVAlerter::SetProp(int32_t Prop, const Variant& Value) {
  if (Prop == prAutoCommit) return true;
  return TQVObject::SetProp(Prop, Value);
}

bool TQVAlerter::GetProp(int32_t Prop, Variant& Value) { return TQVObject::GetProp(Prop, Value); }

}  // namespace tvx
