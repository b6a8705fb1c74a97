// TSQLiteRecordSet: executing its command, describing the result columns, type resolution and
// type detection from the first values.
#include "sqlite/LiteRecordSet.h"

#include <dlfcn.h>

#include <cstring>

#include "core/RtlStrings.h"
#include "memdata/MemDataBlob.h"
#include "sqlite/LiteConsts.h"

namespace tvx {

namespace {

std::string AsciiUpper(std::string_view S) {
  std::string r(S);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// An engine entry outside the binding table: the built-in one in Direct mode, else the client
// library's by name; nil when the library lacks it.
template <typename TFn>
TFn OptionalEntry(const TSQLite3API& Api, TFn BuiltIn, const char* Name) {
  if (Api.Direct) return BuiltIn;
  return Api.LibHandle ? reinterpret_cast<TFn>(dlsym(Api.LibHandle, Name)) : nullptr;
}

}  // namespace

void TSQLiteDataClass::GetDateFromBuf(const void* Buf, void* Date, bool HasParent,
                                      TDateFormat Format) const {
  if (Format != dfMSecs) return TDataClass::GetDateFromBuf(Buf, Date, HasParent, Format);
  try {
    TDataClass::GetDateFromBuf(Buf, Date, HasParent, dfMSecs);
  } catch (const Exception&) {
    TDataClass::GetDateFromBuf(Buf, Date, HasParent, dfDateTime);
  }
}

const TSQLiteDataClass& TSQLiteDataClass::Instance() {
  static const TSQLiteDataClass instance;
  return instance;
}

const TQVTableInfoClass& TSQLiteCommand::StaticTableInfoClass() {
  return TQVTableInfoClassOf<TSQLiteTableInfo>::Instance();
}

TSQLiteRecordSet::TSQLiteRecordSet(TCreateKey Key) : TQVRecordSet(Key) {
  FetchAllRows = false;
  FetchRows = 25;
}

Owned<TQVRecordSet> TSQLiteRecordSet::Create() { return MakeRecordSet<TSQLiteRecordSet>(); }

const TQVRecordSetClass& TSQLiteConnection::GetRecordSetClass() const {
  return TQVRecordSetClassOf<TSQLiteRecordSet>::Instance();
}

TSQLiteRecordSet::~TSQLiteRecordSet() { ReleaseBlobPool(); }

void TSQLiteRecordSet::Destroy() {
  TQVRecordSet::Destroy();
  ReleaseBlobPool();
}

void TSQLiteRecordSet::CreateCommand() { SetCommand(TSQLiteCommand::Create()); }

void TSQLiteRecordSet::SetCommand(Owned<TQVCommand> Value) {
  TQVRecordSet::SetCommand(std::move(Value));
  FCommand = static_cast<TSQLiteCommand*>(Command.get());
}

TSQLiteConnection& TSQLiteRecordSet::LiteConnection() const {
  TSQLiteConnection* c = FCommand ? FCommand->GetSQLiteConnection() : nullptr;
  if (!c) throw Exception(LiteConsts::SConnectionNotDefined);
  return *c;
}

TSQLite3API& TSQLiteRecordSet::API() const { return LiteConnection().GetAPI(); }

bool TSQLiteRecordSet::ProvidesColumnOrigins() const { return API().IsMetaDataAPIAvailable(); }

bool TSQLiteRecordSet::StatementIsReadOnly() const {
  sqlite3_stmt* stmt = FCommand->GetStatement();
  if (!stmt) return true;
  const auto fn = OptionalEntry(API(), &sqlite3_stmt_readonly, "sqlite3_stmt_readonly");
  return fn && fn(stmt) != 0;
}

int32_t TSQLiteRecordSet::StatementPrepareCount(sqlite3_stmt* Stmt) const {
  const auto fn = OptionalEntry(API(), &sqlite3_stmt_status, "sqlite3_stmt_status");
  return fn ? fn(Stmt, SQLITE_STMTSTATUS_REPREPARE, 0) : 0;
}

bool TSQLiteRecordSet::NeedInitFields() {
  if (TQVRecordSet::NeedInitFields()) return true;
  // The engine compiles a statement again when the schema changed under it, and the result's
  // columns may have changed with it.
  sqlite3_stmt* stmt = FCommand->GetStatement();
  return stmt && FCommand->CommandType == ctCursor &&
         (stmt != FDescribedStmt || StatementPrepareCount(stmt) != FDescribedPrepares);
}

void TSQLiteRecordSet::InternalPrepare() {
  TQVRecordSet::InternalPrepare();
  sqlite3_stmt* stmt = FCommand->GetStatement();
  FCommand->CommandType = (stmt && API().sqlite3_column_count(stmt) > 0) || FCommand->IsRowsPragma
                              ? ctCursor
                              : ctStatement;
}

void TSQLiteRecordSet::InternalClose() {
  FPendingError = nullptr;
  FStepFailed = false;
  FReaders.clear();
  FReadersHeld = false;
  FValueNotes.clear();
  if (FCommand->GetCursorState() > csPrepared) {
    FCommand->SetCursorState(csPrepared);
    // A statement stepped but not to its end holds its locks, and a change with RETURNING keeps
    // the transaction from ending, until it is reset.
    FCommand->ResetStatement();
  }
  TQVRecordSet::InternalClose();
  ReleaseBlobPool();
  if (!Prepared) FCommand->Unprepare();
}

void TSQLiteRecordSet::ExplicitInitFields() {
  InExplicitInitFields = true;
  try {
    TQVRecordSet::ExplicitInitFields();
  } catch (...) {
    InExplicitInitFields = false;
    throw;
  }
  InExplicitInitFields = false;
}

void TSQLiteRecordSet::SetToEnd() {
  FetchAll();
  TQVRecordSet::SetToEnd();
}

bool TSQLiteRecordSet::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prFieldsAsLiterals:
      FieldsAsLiterals = PropAsBoolean(Value);
      return true;
    case prUnknownAsString:
      UnknownAsString = PropAsBoolean(Value);
      return true;
    case prDetectFieldTypes:
      DetectFieldTypes = PropAsBoolean(Value);
      return true;
    default:
      return TQVRecordSet::SetProp(Prop, Value);
  }
}

bool TSQLiteRecordSet::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prUnknownAsString:
      Value = Variant(UnknownAsString);
      return true;
    case prDetectFieldTypes:
      Value = Variant(DetectFieldTypes);
      return true;
    default:
      return TQVRecordSet::GetProp(Prop, Value);
  }
}

// ---------------------------------------------------------------------------------------------
// Executing

void TSQLiteRecordSet::ExecuteCommand(int32_t Iters, int32_t Offset) {
  FPendingError = nullptr;
  FStepFailed = false;
  FCommand->LoadDateTimeFormats();
  FCommand->InRecordSetExecute = true;
  const bool wasUnprepared = !FCommand->GetPrepared();
  try {
    if (wasUnprepared) InternalPrepare();
    try {
      TQVRecordSet::ExecuteCommand(Iters, Offset);
      if (FCommand->CommandType == ctCursor)
        FCommand->SetCursorState(FCommand->GetLastStepResult() == SQLITE_DONE ? csFetched
                                                                              : csExecuted);
    } catch (...) {
      if (wasUnprepared) FCommand->Unprepare();
      throw;
    }
    if (FCommand->CommandType != ctCursor && wasUnprepared) FCommand->Unprepare();
  } catch (...) {
    FCommand->InRecordSetExecute = false;
    if (FCommand->OnBatchExecuted) {
      try {
        FCommand->OnBatchExecuted(false);
      } catch (...) {  // NOLINT(bugprone-empty-catch): the execution's own error is reported
      }
    }
    throw;
  }
  FCommand->InRecordSetExecute = false;
  if (FCommand->OnBatchExecuted) FCommand->OnBatchExecuted(true);
}

// ---------------------------------------------------------------------------------------------
// Describing

void TSQLiteRecordSet::InternalInitFieldDescs() {
  FReaders.clear();
  // Smart fetch describes its key queries into a scratch field list: their tables, updating
  // table and identity field are the scratch list's own, and the record set's stay.
  if (SmartFetchState == sfKeyOnly || SmartFetchState == sfDataByKey) {
    Owned<TQVTablesInfo> Own = std::move(TablesInfo);
    TablesInfo = TQVTablesInfo::Create(FCommand->GetClass().GetTableInfoClass());
    TQVTableInfo* const OwnUpdating = UpdatingTableInfo;
    TQVFieldDesc* const OwnIdentity = IdentityField;
    struct TRestore {
      TSQLiteRecordSet& Rs;
      Owned<TQVTablesInfo>& Own;
      TQVTableInfo* Updating;
      TQVFieldDesc* Identity;
      ~TRestore() {
        Rs.TablesInfo = std::move(Own);
        Rs.UpdatingTableInfo = Updating;
        Rs.IdentityField = Identity;
        Rs.SetIdentityField(Identity);
      }
    } Restore{*this, Own, OwnUpdating, OwnIdentity};
    DescribeResult();
    return;
  }
  DescribeResult();
}

void TSQLiteRecordSet::DescribeResult() {
  const TCursorState state = FCommand->GetCursorState();
  const bool describeOnly = InExplicitInitFields;
  if (state == csInactive && FCommand->CommandType != ctStatement) {
    InternalPrepare();
    // Executing to describe runs the statement: only a statement that changes nothing may.
    if (describeOnly && FCommand->CommandType == ctCursor && StatementIsReadOnly())
      ExecuteCommand(1, 0);
  }
  if (FCommand->CommandType != ctCursor) throw Exception(LiteRecordSetConsts::SNotRows);

  TQVTablesInfo& tables = *TablesInfo;
  tables.BeginUpdate();
  try {
    tables.Clear();
    UpdatingTableInfo = nullptr;
    if (!ProvidesColumnOrigins()) {
      tables.SetCaseSensitive(false);
      LiteConnection().GetSQLInfo().ParseTablesInfo(
          FCommand->FinalSQL.empty() ? FCommand->SQL : FCommand->FinalSQL, tables);
    }
    const int32_t count = API().sqlite3_column_count(FCommand->GetStatement());
    NeedTypeDetection = false;
    CreateFieldDescs(count);
    if (DetectFieldTypes && NeedTypeDetection) DetectTypesFromData();
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      auto* field = static_cast<TQVFieldDesc*>(Fields->Items(i));
      if (DetectFieldTypes && static_cast<size_t>(i) < DetectedTypes.size() &&
          DetectedTypes[static_cast<size_t>(i)] > 0) {
        const auto code = static_cast<uint16_t>(DetectedTypes[static_cast<size_t>(i)]);
        if (field->GetDataType() == fdtGuid) {
          uint16_t sub = 0;
          DBTypeToDataType(code, sub);
          field->SetSubDataType(DBTypeToDataType(code, sub));
        } else {
          field->DBType = code;
          SetFieldType(*field);
        }
      }
      if (auto* t = static_cast<TSQLiteTableInfo*>(field->TableInfo); t && t->KeyFieldCount > 1)
        field->IsAutoIncrement = false;
      if (tables.GetCount() > 1) field->Nullable = true;
      if (field->Nullable) field->Required = false;
    }
    if (!UpdatingTable.empty()) UpdatingTableInfo = tables.FindByName(UpdatingTable);
    if (!UpdatingTableInfo && tables.GetCount() > 0) UpdatingTableInfo = tables.GetItem(0);
  } catch (...) {
    tables.EndUpdate();
    throw;
  }
  tables.EndUpdate();
  DetectIdentityField();

  FDescribedStmt = nullptr;
  if (state == csInactive) {
    FCommand->Unprepare();
    if (describeOnly) ReleaseCommandStatement();
  } else if (sqlite3_stmt* stmt = FCommand->GetStatement()) {
    FDescribedStmt = stmt;
    FDescribedPrepares = StatementPrepareCount(stmt);
  }
}

void TSQLiteRecordSet::CreateFieldDescs(int32_t Count) {
  DetectedTypes.assign(DetectFieldTypes ? static_cast<size_t>(Count) : 0, -1);
  for (int32_t i = 0; i < Count; ++i) {
    std::unique_ptr<TFieldDesc> f = CreateFieldDesc();
    DescribeColumn(static_cast<TQVFieldDesc&>(*f), i);
    Fields->Add(std::move(f));
  }
}

void TSQLiteRecordSet::DescribeColumn(TQVFieldDesc& Field, int32_t Index) {
  TSQLiteConnection& conn = LiteConnection();
  TSQLite3API& api = conn.GetAPI();
  sqlite3_stmt* stmt = FCommand->GetStatement();
  const bool origins = api.IsMetaDataAPIAvailable();

  Field.FieldNo = static_cast<uint16_t>(Index + 1);
  Field.ActualFieldNo = Index;
  Field.Name = conn.DecodeText(api.sqlite3_column_name(stmt, Index));
  Field.ActualName = origins ? conn.DecodeText(api.sqlite3_column_origin_name(stmt, Index)) : "";
  Field.TableInfo = nullptr;

  std::string database;
  std::string declType;
  if (origins) {
    std::string table = conn.DecodeText(api.sqlite3_column_table_name(stmt, Index));
    database = conn.DecodeText(api.sqlite3_column_database_name(stmt, Index));
    if (!table.empty()) {
      const std::string rawTable = table;
      table = conn.QuoteName(table);
      TQVTableInfo* info = TablesInfo->FindByName(table);
      if (!info) {
        info = TablesInfo->Add();
        info->SetTableName(table);
        info->SetTableNameFull(database.empty() ? table : conn.QuoteName(database) + "." + table);
      }
      Field.TableInfo = info;

      const std::string column =
          !Field.ActualName.empty() && !SameTextAscii(Field.ActualName, Field.Name)
              ? Field.ActualName
              : Field.Name;
      const std::string db = conn.EncodeText(database);
      const std::string tb = conn.EncodeText(rawTable);
      const std::string col = conn.EncodeText(column);
      const char* type = nullptr;
      const char* collation = nullptr;
      int notNull = 0, primaryKey = 0, autoInc = 0;
      if (api.sqlite3_table_column_metadata(api.Handle, db.empty() ? nullptr : db.c_str(),
                                            tb.c_str(), col.c_str(), &type, &collation, &notNull,
                                            &primaryKey, &autoInc) == SQLITE_OK) {
        declType = AsciiUpper(LiteSQLInfo().UnQuote(conn.DecodeText(type)));
        Field.IsKey = primaryKey != 0;
        if (Field.IsKey) ++static_cast<TSQLiteTableInfo*>(info)->KeyFieldCount;
        Field.IsAutoIncrement = autoInc != 0;
        Field.Required = notNull != 0;
        Field.Nullable = notNull == 0;
      }
    }
  }

  if (FieldsAsLiterals) {
    Field.SetDataType(fdtWideMemo);
    Field.SetSubDataType(0);
    Field.Length = 0;
    Field.Scale = 0;
    Field.Fixed = false;
    Field.Size = GetBufferSize(fdtWideMemo, 0);
  } else {
    if (declType.empty())
      declType = AsciiUpper(conn.DecodeText(api.sqlite3_column_decltype(stmt, Index)));
    if (!declType.empty()) {
      int32_t length, scale;
      ParseTypeSize(declType, length, scale);
      Field.DBType = GetDBTypeByName(declType);
      Field.DBLength = length;
      Field.DBScale = scale;
    } else if (!Field.ActualName.empty()) {
      Field.DBType = liteUnknown;
      Field.DBLength = Field.DBScale = -1;
    } else {
      // An expression: the value it holds now tells its type, once the statement has run.
      const bool executed = FCommand->GetCursorState() > csPrepared;
      Field.DBType = executed ? GetDBTypeByStorageClass(api.sqlite3_column_type(stmt, Index))
                              : uint16_t{liteUnknown};
      Field.DBLength = Field.DBScale = -1;
    }
    SetFieldType(Field);
  }
  if (Field.ActualName.empty()) Field.ActualName = Field.Name;

  if (DetectFieldTypes) {
    const bool waits = !FieldsAsLiterals &&
                       (Field.DBType == liteUnknown || Field.DBType == liteGUID) &&
                       !FindFetchConverter(Field.Name, Field.DBType, Field.DBLength, Field.DBScale);
    DetectedTypes[static_cast<size_t>(Index)] = waits ? 0 : -1;
    if (waits) NeedTypeDetection = true;
  }
}

void TSQLiteRecordSet::SetFieldType(TQVFieldDesc& Field) const {
  uint16_t dataType = 0, subDataType = 0;
  int32_t length = 0, scale = 0;
  bool fixed = false;
  ResolveFieldType(Field.Name, Field.DBType, Field.DBLength, Field.DBScale, dataType, subDataType,
                   length, scale, fixed);
  if (Field.IsKey) NormalizeDataType(dataType, subDataType);
  Field.SetDataType(dataType);
  Field.SetSubDataType(subDataType);
  // The record store keeps lengths and scales in 16 bits.
  Field.Length = static_cast<uint16_t>(length > 65535 ? 65535 : length);
  Field.Scale = static_cast<uint16_t>(scale > 65535 ? 65535 : scale);
  Field.Fixed = fixed;
  Field.Size = GetBufferSize(dataType, Field.Length);
}

void TSQLiteRecordSet::DetectTypesFromData() {
  // Stepping runs the statement once more: only for a statement that changes nothing.
  if (!StatementIsReadOnly()) return;
  TSQLite3API& api = API();
  sqlite3_stmt* stmt = FCommand->GetStatement();
  TSQLiteConnection& conn = LiteConnection();
  // Bindings survive a reset: the statement is read again from its first row.
  api.sqlite3_reset(stmt);
  for (;;) {
    const int32_t rc = api.sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) conn.Check(rc);
    bool sawNull = false;
    for (size_t i = 0; i < DetectedTypes.size(); ++i) {
      if (DetectedTypes[i] != 0) continue;
      const int32_t storage = api.sqlite3_column_type(stmt, static_cast<int32_t>(i));
      if (storage == SQLITE_NULL)
        sawNull = true;
      else
        DetectedTypes[i] = GetDBTypeByStorageClass(storage);
    }
    if (!sawNull) break;
  }
  conn.Check(api.sqlite3_reset(stmt));
  FCommand->SetCursorState(csPrepared);
  const bool batch =
      FCommand->BatchIters != 1 || FCommand->BatchOffset != 0 ||
      (FCommand->Params.Count() > 0 && FCommand->Params.GetItem(0)->GetArraySize() > 1);
  if (batch)
    ExecuteCommand(FCommand->BatchIters, FCommand->BatchOffset);
  else
    ExecuteCommand(1, 0);
}

void TSQLiteRecordSet::DetectIdentityField() {
  IdentityField = nullptr;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* f = static_cast<TQVFieldDesc*>(Fields->Items(i));
    if ((f->IsAutoIncrement || SameTextAscii(f->ActualName, "rowid")) && f->TableInfo &&
        f->TableInfo == UpdatingTableInfo) {
      IdentityField = f;
      break;
    }
  }
  // The core's key fields and generator read the base's identity field.
  SetIdentityField(IdentityField);
}

// ---------------------------------------------------------------------------------------------
// Type resolution

uint16_t TSQLiteRecordSet::GetDBTypeByName(std::string_view TypeName) const {
  return TLiteConverterManager::GetDBTypeByName(TypeName, LiteConnection().IntegerAsBigInt);
}

uint16_t TSQLiteRecordSet::GetDBTypeByStorageClass(int32_t StorageClass) const {
  return TLiteConverterManager::GetDBTypeByStorageClass(StorageClass,
                                                        LiteConnection().IntegerAsBigInt);
}

void TSQLiteRecordSet::RaiseUnknownDataType(const TFieldDesc& Field) {
  throw Exception(LiteRecordSetConsts::SUnknownDataType,
                  {Field.Name, static_cast<int32_t>(Field.GetDataType())});
}

uint16_t TSQLiteRecordSet::DBTypeToDataType(uint16_t DBType, uint16_t& SubDataType) const {
  SubDataType = 0;
  switch (DBType) {
    case liteInteger:
    case liteInt:
    case liteMediumInt:
      return fdtInt32;
    case liteReal: {
      const bool asDouble = FCommand && FCommand->GetSQLiteConnection()
                                ? FCommand->GetSQLiteConnection()->RealAsDouble
                                : true;
      SubDataType = asDouble ? fdtFloat : fdtSingle;
      return SubDataType;
    }
    case liteText:
    case liteCLOB:
      return fdtMemo;
    case liteBLOB:
      return fdtBlob;
    case liteTinyInt:
    case liteSmallInt:
      return fdtInt16;
    case liteBigInt:
    case liteUnsignedBigInt:
      return fdtInt64;
    case liteChar:
      SubDataType = fdtReserved5;
      return fdtString;
    case liteVarChar:
      SubDataType = fdtString;
      return fdtString;
    case liteFloat:
    case liteDouble:
      SubDataType = fdtFloat;
      return fdtFloat;
    case liteNumeric:
    case liteDecimal:
    case liteNumber: {
      const TSQLiteConnection* c = FCommand ? FCommand->GetSQLiteConnection() : nullptr;
      if (FCommand && (FCommand->EnableFMTBCD || (c && c->EnableFMTBCD))) return fdtFMTBCD;
      if (FCommand && (FCommand->EnableBCD || (c && c->EnableBCD))) return fdtBCD;
      return fdtFloat;
    }
    case liteMoney:
      return fdtCurrency;
    case liteBool:
    case liteBit:
      return fdtBoolean;
    case liteBinary:
    case liteVarBinary:
      return fdtVarBytes;
    case liteDate:
      return fdtDate;
    case liteTime:
      return fdtTime;
    case liteDateTime:
      SubDataType = fdtDateTime;
      return fdtDateTime;
    case liteTimestamp:
      return fdtSQLTimeStamp;
    case liteTimestampTZ:
      return fdtSQLTimeStampOffset;
    case liteGUID:
      return fdtGuid;
    default:
      return 0;
  }
}

void TSQLiteRecordSet::NormalizeDataType(uint16_t& DataType, uint16_t& SubDataType) const {
  switch (DataType) {
    case fdtWideString:
      DataType = fdtString;
      break;
    case fdtReserved6:
      DataType = fdtReserved5;
      break;
    case fdtInt64:
      DataType = fdtFMTBCD;
      SubDataType = fdtInt64;
      break;
    case fdtWideMemo:
      DataType = fdtMemo;
      break;
    default:
      break;
  }
}

const TFetchConverter* TSQLiteRecordSet::FindFetchConverter(std::string_view FieldName,
                                                            uint16_t DBType, int32_t DBLength,
                                                            int32_t DBScale) const {
  // The base's order (own rules by name, the connection's by name, own by type, the
  // connection's by type), served by the SQLite converters.
  if (IsEncryptedFieldName(FieldName)) return nullptr;
  const TQVMapRule* rule = FindMapRule(FieldName, DBType, DBLength, DBScale);
  return rule ? LiteConverterManager().GetFetchConverter(DBType, DBLength, DBScale, rule->FieldType)
              : nullptr;
}

void TSQLiteRecordSet::ResolveFieldType(std::string_view FieldName, uint16_t DBType,
                                        int32_t DBLength, int32_t DBScale, uint16_t& DataType,
                                        uint16_t& SubDataType, int32_t& Length, int32_t& Scale,
                                        bool& Fixed) const {
  const TSQLiteConnection* conn = FCommand ? FCommand->GetSQLiteConnection() : nullptr;
  const bool unicode = conn && conn->UseUnicode;
  DataType = DBTypeToDataType(DBType, SubDataType);
  // A string of unknown length is held whole in a memo: a record's strings have 16-bit lengths
  // and a fixed room, and the engine's texts have neither limit.
  bool unknownLengthString = false;
  if (const TFetchConverter* fc = FindFetchConverter(FieldName, DBType, DBLength, DBScale)) {
    DataType = fc->DataType;
    // A rule's string of unknown length is held whole too.
    if (DBLength <= 0 && (DataType == fdtString || DataType == fdtWideString)) {
      DataType = DataType == fdtString ? fdtMemo : fdtWideMemo;
      unknownLengthString = true;
    }
  } else {
    if (DataType == 0) DataType = fdtString;
    if (DataType == fdtVarBytes && DBLength <= 0) DataType = fdtBlob;
    if (DataType == fdtString &&
        (DBLength > 8000 || (DBLength >= 255 && DBLength <= 8000 && !LongStrings) ||
         (DBLength < 0 && !UnknownAsString))) {
      DataType = fdtMemo;
    } else if (DataType == fdtString && DBLength <= 0) {
      DataType = fdtMemo;
      unknownLengthString = true;
    }
    if (unicode) {
      if (DataType == fdtString) DataType = fdtWideString;
      if (DataType == fdtMemo) DataType = fdtWideMemo;
    }
  }
  Fixed = IsFixedCharDBType(DBType);
  Length = DBLength < 0 ? 0 : DBLength;
  Scale = DBScale >= 0 ? DBScale : (DataType == fdtSQLTimeStamp ? 9 : 0);
  if (unknownLengthString) {
    // Described as the string of 8192 characters that unknown lengths take: the ext sub type
    // marks the memo that stands for a variable-length string.
    SubDataType = DataType == fdtWideMemo ? fdtExtWideString : fdtExtString;
    Length = 8192;
  }
  if (!unicode && (DataType == fdtString || DataType == fdtWideString || DataType == fdtReserved5 ||
                   DataType == fdtReserved6)) {
    const int32_t perChar =
        conn ? (conn->MaxCharLength > 0 ? conn->MaxCharLength
                                        : const_cast<TSQLiteConnection*>(conn)->GetMaxCharLength())
             : 1;
    const int64_t l = static_cast<int64_t>(Length) * perChar;
    Length = l > INT32_MAX ? INT32_MAX : static_cast<int32_t>(l);
  }
  switch (DataType) {
    case fdtVarBytes:
      if (Length >= 32 && !FlatBuffers) DataType = fdtExtVarBytes;
      break;
    case fdtFMTBCD:
      if (Length < 1 || Length > 32) Length = 32;
      if (Scale > Length) Scale = Length;
      break;
    case fdtBCD:
      if (Length < 1 || Length > 18) Length = 18;
      if (Scale > 4) Scale = 4;
      break;
    case fdtGuid:
      Length = 38;
      break;
    case fdtString:
    case fdtWideString:
      if (Length <= 0) Length = 8192;
      if (!FlatBuffers && Length >= 32)
        DataType = DataType == fdtString ? fdtExtString : fdtExtWideString;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Variants of the offset timestamp

void TSQLiteRecordSet::GetDataAsVariant(const void* DataBuf, uint16_t DataLen, uint16_t DataType,
                                        uint16_t SubDataType, bool HasParent, bool IsFixed,
                                        Variant& Value, bool UseRollback) {
  if (DataType == fdtSQLTimeStampOffset) {
    TSQLTimeStampOffset ts;
    std::memcpy(&ts, DataBuf, sizeof ts);
    VarSQLTimeStampOffsetCreate(Value, ts);
    return;
  }
  TQVRecordSet::GetDataAsVariant(DataBuf, DataLen, DataType, SubDataType, HasParent, IsFixed, Value,
                                 UseRollback);
}

void TSQLiteRecordSet::PutDataAsVariant(uint8_t* DataBuf, uint8_t* LenAddr, uint16_t DataType,
                                        uint16_t Len, uint16_t Scale, bool HasParent,
                                        const Variant& Value, bool NoRound) {
  if (DataType == fdtSQLTimeStampOffset) {
    const TSQLTimeStampOffset ts = VarToSQLTimeStampOffset(Value);
    std::memcpy(DataBuf, &ts, sizeof ts);
    return;
  }
  TQVRecordSet::PutDataAsVariant(DataBuf, LenAddr, DataType, Len, Scale, HasParent, Value, NoRound);
}

}  // namespace tvx
