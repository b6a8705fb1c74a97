// Positioned operations: SQLSetPos (position, refresh, update, delete, add) and SQLBulkOperations
// (add) on the rowset of an open cursor. Each changed row runs the generated statement with its
// values bound, inside a savepoint of its own; the cached rows of a scrollable cursor follow.
#include "odbc/ODBC_SetPos.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "access/QVAccessCommand.h"
#include "access/QVAccessConnection.h"
#include "memdata/MemDataBlock.h"
#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

// The savepoint of one row's statement; its name is quoted when sent.
constexpr const char* cRowSavepoint = "SAVEPOINT \"tvx_setpos_row\"";
constexpr const char* cReleaseRow = "RELEASE SAVEPOINT \"tvx_setpos_row\"";
constexpr const char* cRollbackRow = "ROLLBACK TO SAVEPOINT \"tvx_setpos_row\"";

bool IsBusy(TStatementState State) noexcept {
  return State == ssInactive || State == ssNeedParamData || State == ssBoundParams ||
         State == ssParamDataAvailable || State == ssNeedColumnData || State == ssBoundColumns;
}

template <typename T>
T LoadAs(const void* Data) noexcept {
  T Value;
  std::memcpy(&Value, Data, sizeof Value);
  return Value;
}

SQLLEN LoadLen(const void* Data) noexcept { return Data ? LoadAs<SQLLEN>(Data) : 0; }

// A record buffer of the cursor's record set, freed with its per-record objects unless they
// were handed to a cached record (Release) or only borrowed (Borrowed).
class TRowBuffer {
 public:
  TRowBuffer(TQVRecordSet& Rs, bool Borrowed) : FRs(Rs), FBuf(Rs.AllocRecBuf()) {
    if (!Borrowed) {
      FRs.InitRecord(FBuf);
      FRs.CreateComplexFields(FBuf, true);
      FOwnsObjects = true;
    }
  }
  TRowBuffer(const TRowBuffer&) = delete;
  TRowBuffer& operator=(const TRowBuffer&) = delete;
  ~TRowBuffer() {
    if (FOwnsObjects) FRs.FreeComplexFields(FBuf, true);
    TQVRecordSet::FreeRecBuf(FBuf);
  }
  uint8_t* Get() const noexcept { return FBuf; }
  void Release() noexcept { FOwnsObjects = false; }

 private:
  TQVRecordSet& FRs;
  uint8_t* FBuf;
  bool FOwnsObjects = false;
};

}  // namespace

// The work of one SQLSetPos or SQLBulkOperations call on a statement with an open cursor.
class TODBCSetPos {
 public:
  explicit TODBCSetPos(TODBCStatement& Stmt) : S(Stmt), Rs(Stmt.GetRecordSet()) {}

  SQLRETURN SetPos(SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation, SQLUSMALLINT LockType);
  SQLRETURN Bulk(SQLSMALLINT Operation);

 private:
  // State checks shared by both exports; false when posted.
  bool CheckState();
  SQLRETURN Run(SQLUSMALLINT Operation);
  bool IsRowIgnored(uint64_t Row) const;
  // The rowset entry of Row takes the item its bound bookmark names; false (the status and
  // 01S01 posted) when the bookmark is zero or names no row of the result.
  bool PositionByBookmark(uint64_t Row);
  void CopyRowStatus(uint64_t Row);
  void RefreshRow(uint64_t Row);
  void ChangeRow(uint64_t Row, _TStatementType Kind);
  // New values of Row from the bound columns into Buffer; columns left out are marked Ignored.
  // False when a value could not be read (posted for the row and column).
  bool ReadBoundColumns(uint64_t Row, uint8_t* Buffer, bool KeepFetched);
  bool ReadColumn(uint64_t Row, int32_t Column, const TAppDesc& App, TQVFieldDesc& Field,
                  uint8_t* Buffer);
  // Runs the generated statement of Kind inside the row's savepoint; the rows it affected, or
  // -1 when no statement could be generated.
  int64_t ExecuteRowStatement(_TStatementType Kind);
  void ClearIgnored() noexcept;
  // Puts the record set where the next fetch expects it: on the rowset's last row, or past
  // the last remaining row when the rowset's last row is gone.
  void RestoreCursor();

  TODBCStatement& S;
  TQVRecordSet& Rs;
  uint64_t FFirst = 0, FLast = 0;
  bool FAllRows = false;
  bool FByBookmark = false;
  bool FChanged = false;
  int64_t FRowCount = 0;
  std::vector<TQVFieldDesc*> FIgnored;
};

bool TODBCSetPos::CheckState() {
  const TStatementState State = S.GetState();
  if (IsBusy(State)) {
    S.PostState(ssHY010);
    return false;
  }
  if (State < ssFetching) {
    S.PostState(ss24000);
    return false;
  }
  return true;
}

SQLRETURN TODBCSetPos::SetPos(SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                              SQLUSMALLINT LockType) {
  if (Operation > SQL_ADD || LockType > SQL_LOCK_UNLOCK) return Fail(S, ssHY092);
  if (!CheckState()) return SQL_ERROR;
  // The engine locks the whole database, so every lock type acts as SQL_LOCK_NO_CHANGE.
  const uint64_t Size = S.FRowset.Rows.size();
  if (RowNumber > Size) return Fail(S, ssHY107);
  if (S.FCursorType == 0) return Fail(S, ssHY109);
  if (RowNumber == 0 && Operation == SQL_POSITION) return Fail(S, ssHY109);
  FAllRows = RowNumber == 0;
  FFirst = FAllRows ? 0 : RowNumber - 1;
  FLast = FAllRows ? (Size ? Size - 1 : 0) : RowNumber - 1;
  if (Size == 0) return Fail(S, ssHY109);
  if (Operation != SQL_ADD && !FAllRows) {
    const TODBCRowStatus& Entry = S.FRowset.Rows[FFirst];
    if (!Entry.Item || Entry.Status == SQL_ROW_DELETED || Entry.Status == SQL_ROW_NOROW)
      return Fail(S, ssHY109);
  }
  if (Operation == SQL_POSITION) {
    S.FCurrentRow = FFirst;
    S.FCurrentItem = S.FRowset.Rows[FFirst].Item;
    S.GetDataState().Reset();
    return SQL_SUCCESS;
  }
  return Run(Operation);
}

SQLRETURN TODBCSetPos::Bulk(SQLSMALLINT Operation) {
  if (Operation < SQL_ADD || Operation > SQL_FETCH_BY_BOOKMARK) return Fail(S, ssHY092);
  if (Operation != SQL_ADD && !S.UsesBookmarks()) return Fail(S, ssHY092);
  if (!CheckState()) return SQL_ERROR;
  const uint64_t Size = std::max<uint64_t>(S.GetARD().GetArraySize(), 1);
  FAllRows = true;
  FFirst = 0;
  FLast = Size - 1;
  // Statuses for rows that were never fetched.
  if (S.FRowset.Rows.size() < Size) S.FRowset.Rows.resize(Size);
  FByBookmark = Operation != SQL_ADD;
  switch (Operation) {
    case SQL_UPDATE_BY_BOOKMARK:
      return Run(SQL_UPDATE);
    case SQL_DELETE_BY_BOOKMARK:
      return Run(SQL_DELETE);
    case SQL_FETCH_BY_BOOKMARK:
      return Run(SQL_REFRESH);
    default:
      return Run(SQL_ADD);
  }
}

SQLRETURN TODBCSetPos::Run(SQLUSMALLINT Operation) {
  const uint64_t SavedRow = S.FCurrentRow;
  const void* SavedItem = S.FCurrentItem;
  TODBCConnection& Conn = S.GetConnection();
  if (Operation != SQL_REFRESH) Conn.StartTransactionIfNeeded();
  FRowCount = 0;
  for (uint64_t Row = FFirst; Row <= FLast && Row < S.FRowset.Rows.size(); ++Row) {
    TODBCRowStatus& Entry = S.FRowset.Rows[Row];
    const bool Positioned =
        FByBookmark ? PositionByBookmark(Row)
                    : Operation == SQL_ADD || (Entry.Item && Entry.Status != SQL_ROW_DELETED &&
                                               Entry.Status != SQL_ROW_NOROW);
    if (Positioned && !IsRowIgnored(Row)) {
      S.FCurrentRow = Row;
      S.FCurrentItem = Entry.Item;
      Entry.Status = SQL_ROW_ERROR;
      try {
        switch (Operation) {
          case SQL_REFRESH:
            RefreshRow(Row);
            break;
          case SQL_UPDATE:
            ChangeRow(Row, _stUpdate);
            break;
          case SQL_DELETE:
            ChangeRow(Row, _stDelete);
            break;
          default:
            ChangeRow(Row, _stInsert);
            break;
        }
      } catch (const std::exception& E) {
        ClearIgnored();
        S.AddError(static_cast<int64_t>(Row) + 1, -1, ssHY000, E.what());
      }
    }
    CopyRowStatus(Row);
  }
  S.FRowCount = FRowCount;
  if (Operation == SQL_REFRESH && S.GetIRD().RowsProcessedPointer)
    *static_cast<SQLULEN*>(S.GetIRD().RowsProcessedPointer) = static_cast<SQLULEN>(FRowCount);
  // The position the call found, unless its row was removed.
  S.FCurrentRow = SavedRow;
  S.FCurrentItem = SavedRow < S.FRowset.Rows.size() ? S.FRowset.Rows[SavedRow].Item : SavedItem;
  RestoreCursor();
  S.GetDataState().Reset();
  if (FChanged) {
    try {
      Conn.CommitOnAutoCommit();
    } catch (const std::exception& E) {
      S.PostError(ssHY000, E.what());
    }
  }
  const SQLRETURN Result = SQLReturnFromState(S.GetMaxState());
  if (FAllRows && Result == SQL_ERROR) return SQL_SUCCESS_WITH_INFO;
  return Result;
}

bool TODBCSetPos::PositionByBookmark(uint64_t Row) {
  TODBCRowStatus& Entry = S.FRowset.Rows[Row];
  const auto* App = static_cast<const TAppDesc*>(S.GetARD().GetBookmarkRecordIfAny());
  uint64_t Bookmark = 0;
  if (App && App->DataPointer) Bookmark = LoadAs<uint64_t>(App->GetDataAddress(Row));
  const void* Item = Bookmark ? S.GetBookmarks()->GetItem(Bookmark) : nullptr;
  // A bookmark of a block the cursor let go, or of a row removed since, names nothing.
  if (Item && !Rs.IsItemValid(static_cast<PItemHeader>(const_cast<void*>(Item)))) {
    S.GetBookmarks()->Forget(Item);
    Item = nullptr;
  }
  Entry.Item = Item;
  if (!Item) {
    Entry.Status = Bookmark ? SQL_ROW_ERROR : SQL_ROW_NOROW;
    S.AddError(static_cast<int64_t>(Row) + 1, -1, ss01S01, {});
    return false;
  }
  return true;
}

bool TODBCSetPos::IsRowIgnored(uint64_t Row) const {
  if (!FAllRows) return false;
  const auto* Operations = static_cast<const SQLUSMALLINT*>(S.GetARD().ArrayStatusPointer);
  return Operations && Operations[Row] == SQL_ROW_IGNORE;
}

void TODBCSetPos::CopyRowStatus(uint64_t Row) {
  auto* Statuses = static_cast<SQLUSMALLINT*>(S.GetIRD().ArrayStatusPointer);
  if (!Statuses || Row >= S.GetARD().GetArraySize()) return;
  if (Statuses[Row] != SQL_ROW_DELETED) Statuses[Row] = S.FRowset.Rows[Row].Status;
}

void TODBCSetPos::RefreshRow(uint64_t Row) {
  TODBCRowStatus& Entry = S.FRowset.Rows[Row];
  if (!Rs.GotoItem(static_cast<PItemHeader>(const_cast<void*>(Entry.Item)))) {
    S.AddError(static_cast<int64_t>(Row) + 1, -1, ss24000, {});
    return;
  }
  TSQLState Worst = ssSuccess;
  if (S.FRetrieveData) Worst = WriteBoundColumns(S, Entry.Item, Row, false);
  ++FRowCount;
  Entry.Status = Worst == ssSuccess                       ? SQL_ROW_SUCCESS
                 : SQLReturnFromState(Worst) == SQL_ERROR ? SQL_ROW_ERROR
                                                          : SQL_ROW_SUCCESS_WITH_INFO;
}

void TODBCSetPos::ChangeRow(uint64_t Row, _TStatementType Kind) {
  TODBCRowStatus& Entry = S.FRowset.Rows[Row];
  const bool Scrollable = S.FCursorType != 0;
  auto* Item = static_cast<PItemHeader>(const_cast<void*>(Entry.Item));
  if (Kind != _stInsert && !Rs.GotoItem(Item)) {
    S.AddError(static_cast<int64_t>(Row) + 1, -1, ss24000, {});
    return;
  }
  if (!Rs.OnGetKeyFieldNames) {
    // Key columns come from the catalog of the connection.
    TODBCStatement* Stmt = &S;
    Rs.OnGetKeyFieldNames = [Stmt](const std::string& Table, const std::string&) {
      std::string Keys;
      if (auto* Meta = dynamic_cast<TODBCCatalogMetaData*>(Stmt->GetConnection().GetMetaData()))
        Meta->ResolveTableName(Keys, *Stmt, {}, {}, Table);
      return Keys;
    };
  }
  Rs.CheckUpdatingTable();
  // The row as fetched; its per-record objects stay the cached record's.
  TRowBuffer Fetched(Rs, true);
  if (Kind != _stInsert) Rs.GetRecord(Fetched.Get());
  TRowBuffer New(Rs, false);
  struct TBufferLink {
    TODBCStatement& S;
    ~TBufferLink() {
      S.FFetchedRowBuffer = nullptr;
      S.FRowBuffers.clear();
    }
  } Link{S};
  S.FFetchedRowBuffer = Kind == _stInsert ? nullptr : Fetched.Get();
  S.FRowBuffers.assign(Row + 1, nullptr);
  S.FRowBuffers[Row] = New.Get();
  if (Kind != _stDelete && !ReadBoundColumns(Row, New.Get(), Kind == _stUpdate)) {
    ClearIgnored();
    return;
  }
  const int64_t Affected = ExecuteRowStatement(Kind);
  ClearIgnored();
  if (Affected != 1) {
    S.AddError(static_cast<int64_t>(Row) + 1, -1, ss01001, {});
    return;
  }
  ++FRowCount;
  FChanged = true;
  switch (Kind) {
    case _stUpdate:
      if (Scrollable) {
        Rs.GotoItem(Item);
        Rs.FreeComplexFields(TItemHeader::Data(Item), true);
        Rs.UpdateRecord(New.Get());
        New.Release();
      }
      Entry.Status = SQL_ROW_UPDATED;
      break;
    case _stDelete:
      if (TODBCBookmarks* Bookmarks = S.GetBookmarks()) Bookmarks->Forget(Item);
      if (Scrollable) {
        Rs.GotoItem(Item);
        Rs.RemoveRecord();
      }
      Entry.Item = nullptr;
      Entry.Status = SQL_ROW_DELETED;
      break;
    default:
      if (Scrollable) {
        Rs.SetToEnd();
        Rs.AddRecord(New.Get());
        New.Release();
        Entry.Item = Rs.GetCurrentItem();
        if (S.UsesBookmarks()) {
          const TSQLState State = WriteBookmarkColumn(S, Entry.Item, Row);
          if (State != ssSuccess) S.AddError(static_cast<int64_t>(Row) + 1, 0, State, {});
        }
      }
      Entry.Status = SQL_ROW_ADDED;
      break;
  }
}

bool TODBCSetPos::ReadBoundColumns(uint64_t Row, uint8_t* Buffer, bool KeepFetched) {
  TODBCDescriptors& ARD = S.GetARD();
  TODBCDescriptors& IRD = S.GetIRD();
  bool Ok = true;
  for (int32_t N = 1; N <= IRD.GetCount(); ++N) {
    auto& Col = static_cast<TIRDesc&>(IRD.GetRecord(N));
    TQVFieldDesc* Field = Col.Field;
    if (!Field) continue;
    const TAppDesc* App = N <= ARD.GetCount() ? &static_cast<TAppDesc&>(ARD.GetRecord(N)) : nullptr;
    const bool Bound =
        App && (App->DataPointer || App->OctetLengthPointer || App->IndicatorPointer);
    const bool Ignore = !Bound || (App->OctetLengthPointer &&
                                   LoadLen(App->GetOctetLengthAddress(Row)) == SQL_COLUMN_IGNORE);
    if (Ignore) {
      // Left out of the statement; an updated cached row keeps the value it had.
      if (!Field->Ignored) {
        Field->Ignored = true;
        FIgnored.push_back(Field);
      }
      if (KeepFetched && !Rs.GetNull(Field, S.FFetchedRowBuffer)) {
        Variant Value;
        Rs.GetFieldAsVariant(Field, S.FFetchedRowBuffer, Value);
        Rs.PutFieldAsVariant(Field, Buffer, Value);
      }
      continue;
    }
    if (!ReadColumn(Row, N, *App, *Field, Buffer)) Ok = false;
  }
  return Ok;
}

bool TODBCSetPos::ReadColumn(uint64_t Row, int32_t Column, const TAppDesc& App, TQVFieldDesc& Field,
                             uint8_t* Buffer) {
  auto Post = [&](TSQLState State) {
    S.AddError(static_cast<int64_t>(Row) + 1, Column, State, {});
    return false;
  };
  const void* Indicator = App.IndicatorPointer ? App.GetIndicatorAddress(Row) : nullptr;
  const void* OctetLength = App.OctetLengthPointer ? App.GetOctetLengthAddress(Row) : nullptr;
  SQLLEN Length = OctetLength ? LoadLen(OctetLength) : SQL_NTS;
  if (Indicator && LoadLen(Indicator) == SQL_NULL_DATA) {
    Rs.PutFieldAsVariant(&Field, Buffer, Variant::Null());
    return true;
  }
  if (Length == SQL_DATA_AT_EXEC || Length <= SQL_LEN_DATA_AT_EXEC_OFFSET) return Post(ssHYC00);
  const void* Data = App.DataPointer ? App.GetDataAddress(Row) : nullptr;
  SQLSMALLINT CType = App.GetConciseType();
  if (CType == SQL_C_DEFAULT) CType = SQL_C_CHAR;
  const bool Variable = CType == SQL_C_CHAR || CType == SQL_C_BINARY;
  if (!Data && !(Variable && Length == 0)) return Post(ssHY009);
  if (Variable && Length != SQL_NTS && Length < 0) return Post(ssHY090);
  Variant Value;
  switch (CType) {
    case SQL_C_CHAR: {
      const char* Text = static_cast<const char*>(Data);
      size_t Count = 0;
      if (Length == SQL_NTS)
        Count = Text ? std::strlen(Text) : 0;
      else
        Count = static_cast<size_t>(Length);
      Value = Variant(std::string(Text ? Text : "", Count));
      break;
    }
    case SQL_C_BINARY: {
      const auto* Bytes = static_cast<const uint8_t*>(Data);
      const size_t Count = Length == SQL_NTS ? 0 : static_cast<size_t>(Length);
      Value = Variant::FromBytes(std::span<const uint8_t>(Bytes, Bytes ? Count : 0));
      break;
    }
    case SQL_C_SLONG:
    case SQL_C_LONG:
      Value = Variant(LoadAs<int32_t>(Data));
      break;
    case SQL_C_ULONG:
      Value = Variant(static_cast<int64_t>(LoadAs<uint32_t>(Data)));
      break;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      Value = Variant(static_cast<int32_t>(LoadAs<int16_t>(Data)));
      break;
    case SQL_C_USHORT:
      Value = Variant(static_cast<int32_t>(LoadAs<uint16_t>(Data)));
      break;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      Value = Variant(static_cast<int32_t>(LoadAs<int8_t>(Data)));
      break;
    case SQL_C_UTINYINT:
    case SQL_C_BIT:
      Value = Variant(static_cast<int32_t>(LoadAs<uint8_t>(Data)));
      break;
    case SQL_C_SBIGINT:
      Value = Variant(LoadAs<int64_t>(Data));
      break;
    case SQL_C_DOUBLE:
      Value = Variant(LoadAs<double>(Data));
      break;
    case SQL_C_FLOAT:
      Value = Variant(static_cast<double>(LoadAs<float>(Data)));
      break;
    default:
      return Post(ssHYC00);
  }
  Rs.PutFieldAsVariant(&Field, Buffer, Value);
  return true;
}

int64_t TODBCSetPos::ExecuteRowStatement(_TStatementType Kind) {
  TDASQLGenerator& Generator = S.GetGenerator();
  std::string SQL;
  TDAParamsInfo Info;
  Generator.GenerateSQL(SQL, Info, Kind);
  if (SQL.empty()) return -1;
  TQVRecordSet& Update = *S.FUpdateRecordSet;
  Update.Close();
  Update.UnPrepare();
  Update.SetSQL(SQL);
  TQVCommand& Command = *Update.GetCommand();
  Command.Params.Clear();
  for (int32_t I = 0; I < Info.Count(); ++I) {
    TDAParamInfo* Record = Info.GetItem(I);
    TFieldDesc* Field = Record->FieldDesc;
    TParamDesc* Param = Command.AddParam();
    Param->SetName(Record->ParamName);
    Param->SetParamType(pdInput);
    Generator.DescribeParam(*Param, Field);
    uint8_t* Source = Record->Old ? S.FFetchedRowBuffer : S.GetCurrentRowBuffer();
    if (!Source || Rs.GetNull(Field, Source)) {
      Param->SetNull(true);
    } else if (Field->IsBlob()) {
      Param->SetBlobObject(
          static_cast<TBlob*>(TData::GetObjectFromBuf(Source + Field->DataOffset)));
    } else {
      Variant Value;
      Rs.GetFieldAsVariant(Field, Source, Value);
      Param->SetValue(Value);
    }
  }
  TQVConnection& Core = *Rs.GetConnection();
  Core.ExecSQL(cRowSavepoint);
  int64_t Affected = 0;
  try {
    S.ExecuteRecordSet(Update, 1);
    Variant Rows;
    Command.GetProp(prRowsAffected, Rows);
    Affected = Rows.IsNull() ? 0 : Rows.AsInt64();
  } catch (...) {
    Core.ExecSQL(cRollbackRow);
    Core.ExecSQL(cReleaseRow);
    throw;
  }
  // A statement that hit no row or several leaves nothing behind.
  if (Affected != 1) Core.ExecSQL(cRollbackRow);
  Core.ExecSQL(cReleaseRow);
  return Affected;
}

void TODBCSetPos::RestoreCursor() {
  const TODBCRowset& Set = S.FRowset;
  const uint64_t Fetched = std::min<uint64_t>(Set.Fetched, Set.Rows.size());
  for (uint64_t Row = Fetched; Row-- > 0;) {
    auto* Item = static_cast<PItemHeader>(const_cast<void*>(Set.Rows[Row].Item));
    if (!Item || !Rs.GotoItem(Item)) continue;
    if (Row + 1 < Fetched) Rs.GetNextRecord(nullptr);
    return;
  }
}

void TODBCSetPos::ClearIgnored() noexcept {
  for (TQVFieldDesc* Field : FIgnored) Field->Ignored = false;
  FIgnored.clear();
}

SQLRETURN SetPosExport(SQLHSTMT Statement, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                       SQLUSMALLINT LockType) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) {
    return TODBCSetPos(Stmt).SetPos(RowNumber, Operation, LockType);
  });
}

SQLRETURN BulkOperationsExport(SQLHSTMT Statement, SQLSMALLINT Operation) noexcept {
  return Guarded<TODBCStatement>(
      Statement, [&](TODBCStatement& Stmt) { return TODBCSetPos(Stmt).Bulk(Operation); });
}

}  // namespace tvx
