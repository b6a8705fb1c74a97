// Positioned operations: SQLSetPos (position, refresh, update, delete, add) and SQLBulkOperations
// on the rowset of an open cursor. New values are read from the bound columns first (columns
// at execution through SQLParamData and SQLPutData); then each changed row runs the generated
// statement with its values bound, inside a savepoint of its own, and the cached rows of a
// scrollable cursor follow.
#include "odbc/ODBC_SetPos.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessCommand.h"
#include "access/QVAccessConnection.h"
#include "memdata/MemDataBlock.h"
#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Params.h"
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

// The new values of one rowset row, read before any row's statement runs.
struct TPendingRow {
  std::unique_ptr<TRowBuffer> Buffer;
  std::vector<TQVFieldDesc*> Ignored;  // left out of the statement
  std::vector<int32_t> Due;            // columns at execution, in order
  bool Work = false;                   // positioned, not ignored and its values read
};

// The work of one SQLSetPos or SQLBulkOperations call on a statement with an open cursor; kept
// by the statement while columns at execution are due.
class TODBCSetPos {
 public:
  explicit TODBCSetPos(TODBCStatement& Stmt) : S(Stmt), Rs(Stmt.GetRecordSet()) {}
  // Work dropped while columns are due (cancelled, cursor closed, statement freed) gives the
  // rowset's rows back the items and statuses they had.
  ~TODBCSetPos();
  TODBCSetPos(const TODBCSetPos&) = delete;
  TODBCSetPos& operator=(const TODBCSetPos&) = delete;

  static SQLRETURN SetPos(TODBCStatement& Stmt, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                          SQLUSMALLINT LockType);
  static SQLRETURN Bulk(TODBCStatement& Stmt, SQLSMALLINT Operation);
  // SQLParamData and SQLPutData while columns at execution are due.
  static SQLRETURN ParamData(TODBCStatement& Stmt, SQLPOINTER* Value);
  static SQLRETURN PutData(TODBCStatement& Stmt, SQLPOINTER Data, SQLLEN Length);

 private:
  SQLRETURN DoSetPos(SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation, SQLUSMALLINT LockType);
  SQLRETURN DoBulk(SQLSMALLINT Operation);
  // SQL_NEED_DATA keeps the work with the statement.
  static SQLRETURN Keep(TODBCStatement& Stmt, std::unique_ptr<TODBCSetPos, TSetPosDeleter> Work,
                        SQLRETURN Result);
  // State checks shared by both exports; false when posted.
  bool CheckState();
  // Positions the rows and reads their new values; SQL_NEED_DATA when columns are due, else
  // the result of Finish.
  SQLRETURN Run(SQLUSMALLINT Operation);
  // Runs the operation on every row that was read.
  SQLRETURN Finish();
  bool IsRowIgnored(uint64_t Row) const;
  // The rowset entry of Row takes the item its bound bookmark names; false (the status and
  // 01S01 posted) when the bookmark is zero or names no row of the result.
  bool PositionByBookmark(uint64_t Row);
  void CopyRowStatus(uint64_t Row);
  void RefreshRow(uint64_t Row);
  void ChangeRow(uint64_t Row, _TStatementType Kind, TPendingRow& Pending);
  // New values of Row from the bound columns into its buffer; columns left out and columns at
  // execution are noted. False when a value could not be read (posted for the row and column).
  bool ReadBoundColumns(uint64_t Row, TPendingRow& Pending);
  bool ReadColumn(uint64_t Row, int32_t Column, const TAppDesc& App, TQVFieldDesc& Field,
                  TPendingRow& Pending);
  // How values of the bound C type reach the column; null (07006 posted) without a path.
  TParamPlan* ColumnPlan(uint64_t Row, int32_t Column, const TAppDesc& App, TQVFieldDesc& Field);
  // Stores a converted value in the field; warnings are posted for the row and column.
  bool StoreValue(uint64_t Row, int32_t Column, TQVFieldDesc& Field, uint8_t* Buffer,
                  TSQLState State, const TParamValue& Value);
  // The next column at execution and its token; the pieces of the one before are stored first.
  bool NextColumn(SQLPOINTER& Token);
  void CompleteColumn();
  // Posts a diagnostic of the reading stage for Row (0-based) and keeps it: the call that ends
  // an operation that waited for columns posts again what the calls before it answered.
  void Note(uint64_t Row, int32_t Column, TSQLState State, std::string_view Message = {});
  void RepostNotes(size_t Count);
  // Runs the generated statement of Kind inside the row's savepoint; the rows it affected, or
  // -1 when no statement could be generated.
  int64_t ExecuteRowStatement(_TStatementType Kind);
  void ClearIgnored() noexcept;
  // Puts the record set where the next fetch expects it: on the rowset's last row, or past
  // the last remaining row when the rowset's last row is gone.
  void RestoreCursor();
  TPendingRow& Pending(uint64_t Row) { return FRows[Row - FFirst]; }

  TODBCStatement& S;
  TQVRecordSet& Rs;
  SQLUSMALLINT FOperation = SQL_POSITION;
  uint64_t FFirst = 0, FLast = 0;
  bool FAllRows = false;
  bool FByBookmark = false;
  bool FChanged = false;
  int64_t FRowCount = 0;
  uint64_t FSavedRow = 0;
  const void* FSavedItem = nullptr;
  std::vector<TPendingRow> FRows;        // FFirst to FLast
  std::vector<TODBCRowStatus> FEntries;  // the rowset's rows FFirst to FLast before the call
  bool FDue = false;                     // waiting for columns at execution
  // One plan per column (index column - 1), decided on the column's first value.
  std::vector<TParamPlan> FPlans;
  std::vector<TQVFieldDesc*> FIgnored;
  // The column at execution that takes SQLPutData's pieces (0: none yet) and where the scan
  // for the next one goes on.
  int32_t FPutColumn = 0;
  uint64_t FPutRow = 0;
  size_t FPutIndex = 0;
  struct TNote {
    uint64_t Row;
    int32_t Column;
    TSQLState State;
    std::string Message;
  };
  std::vector<TNote> FNotes;
};

TODBCSetPos::~TODBCSetPos() {
  if (!FDue) return;
  std::vector<TODBCRowStatus>& Rows = S.FRowset.Rows;
  for (size_t I = 0; I < FEntries.size() && FFirst + I < Rows.size(); ++I)
    Rows[FFirst + I] = FEntries[I];
}

void TSetPosDeleter::operator()(TODBCSetPos* Work) const noexcept { delete Work; }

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

SQLRETURN TODBCSetPos::DoSetPos(SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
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

SQLRETURN TODBCSetPos::DoBulk(SQLSMALLINT Operation) {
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
  FOperation = Operation;
  FSavedRow = S.FCurrentRow;
  FSavedItem = S.FCurrentItem;
  const bool Reads = Operation == SQL_UPDATE || Operation == SQL_ADD;
  if (S.FRowset.Rows.empty()) return Fail(S, ssHY109);
  const uint64_t Last = std::min<uint64_t>(FLast, S.FRowset.Rows.size() - 1);
  FRows.clear();
  FRows.resize(Last - FFirst + 1);
  FEntries.assign(S.FRowset.Rows.begin() + static_cast<ptrdiff_t>(FFirst),
                  S.FRowset.Rows.begin() + static_cast<ptrdiff_t>(Last) + 1);
  FPlans.clear();
  FPlans.resize(static_cast<size_t>(std::max(S.GetIRD().GetCount(), 0)));
  bool Due = false;
  for (uint64_t Row = FFirst; Row <= Last; ++Row) {
    TODBCRowStatus& Entry = S.FRowset.Rows[Row];
    const bool Positioned =
        FByBookmark ? PositionByBookmark(Row)
                    : Operation == SQL_ADD || (Entry.Item && Entry.Status != SQL_ROW_DELETED &&
                                               Entry.Status != SQL_ROW_NOROW);
    if (!Positioned || IsRowIgnored(Row)) continue;
    TPendingRow& Values = Pending(Row);
    Values.Work = true;
    Entry.Status = SQL_ROW_ERROR;
    if (!Reads) continue;
    try {
      Values.Work = ReadBoundColumns(Row, Values);
    } catch (const std::exception& E) {
      Values.Work = false;
      Note(Row, -1, ssHY000, E.what());
    }
    Due = Due || (Values.Work && !Values.Due.empty());
  }
  FLast = Last;
  if (Due) {
    FDue = true;
    S.FState = ssNeedColumnData;
    FPutRow = FFirst;
    return SQL_NEED_DATA;
  }
  return Finish();
}

SQLRETURN TODBCSetPos::Finish() {
  FDue = false;
  S.FState = ssFetching;
  TODBCConnection& Conn = S.GetConnection();
  if (FOperation != SQL_REFRESH) Conn.StartTransactionIfNeeded();
  FRowCount = 0;
  for (uint64_t Row = FFirst; Row <= FLast; ++Row) {
    TPendingRow& Values = Pending(Row);
    if (Values.Work) {
      TODBCRowStatus& Entry = S.FRowset.Rows[Row];
      S.FCurrentRow = Row;
      S.FCurrentItem = Entry.Item;
      try {
        switch (FOperation) {
          case SQL_REFRESH:
            RefreshRow(Row);
            break;
          case SQL_UPDATE:
            ChangeRow(Row, _stUpdate, Values);
            break;
          case SQL_DELETE:
            ChangeRow(Row, _stDelete, Values);
            break;
          default:
            ChangeRow(Row, _stInsert, Values);
            break;
        }
      } catch (const std::exception& E) {
        ClearIgnored();
        S.AddError(static_cast<int64_t>(Row) + 1, -1, ssHY000, E.what());
      }
      Values.Buffer.reset();
    }
    CopyRowStatus(Row);
  }
  S.FRowCount = FRowCount;
  if (FOperation == SQL_REFRESH && S.GetIRD().RowsProcessedPointer)
    *static_cast<SQLULEN*>(S.GetIRD().RowsProcessedPointer) = static_cast<SQLULEN>(FRowCount);
  // The position the call found, unless its row was removed.
  S.FCurrentRow = FSavedRow;
  S.FCurrentItem = FSavedRow < S.FRowset.Rows.size() ? S.FRowset.Rows[FSavedRow].Item : FSavedItem;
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
    Note(Row, -1, ss01S01);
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

void TODBCSetPos::ChangeRow(uint64_t Row, _TStatementType Kind, TPendingRow& Pending) {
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
  if (!Pending.Buffer) Pending.Buffer = std::make_unique<TRowBuffer>(Rs, false);
  TRowBuffer& New = *Pending.Buffer;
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
  for (TQVFieldDesc* Field : Pending.Ignored) {
    // Left out of the statement; an updated cached row keeps the value it had.
    if (!Field->Ignored) {
      Field->Ignored = true;
      FIgnored.push_back(Field);
    }
    if (Kind == _stUpdate && !Rs.GetNull(Field, Fetched.Get())) {
      Variant Value;
      Rs.GetFieldAsVariant(Field, Fetched.Get(), Value);
      Rs.PutFieldAsVariant(Field, New.Get(), Value);
    }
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

bool TODBCSetPos::ReadBoundColumns(uint64_t Row, TPendingRow& Pending) {
  TODBCDescriptors& ARD = S.GetARD();
  TODBCDescriptors& IRD = S.GetIRD();
  Pending.Buffer = std::make_unique<TRowBuffer>(Rs, false);
  bool Ok = true;
  for (int32_t N = 1; N <= IRD.GetCount(); ++N) {
    auto& Col = static_cast<TIRDesc&>(IRD.GetRecord(N));
    TQVFieldDesc* Field = Col.Field;
    if (!Field) continue;
    const TAppDesc* App = N <= ARD.GetCount() ? &static_cast<TAppDesc&>(ARD.GetRecord(N)) : nullptr;
    const bool Bound =
        App && (App->DataPointer || App->OctetLengthPointer || App->IndicatorPointer);
    if (!Bound || (App->OctetLengthPointer &&
                   LoadLen(App->GetOctetLengthAddress(Row)) == SQL_COLUMN_IGNORE)) {
      Pending.Ignored.push_back(Field);
      continue;
    }
    if (!ReadColumn(Row, N, *App, *Field, Pending)) Ok = false;
  }
  return Ok;
}

TParamPlan* TODBCSetPos::ColumnPlan(uint64_t Row, int32_t Column, const TAppDesc& App,
                                    TQVFieldDesc& Field) {
  TParamPlan& Plan = FPlans[static_cast<size_t>(Column - 1)];
  if (Plan.Number == 0) {
    const int16_t SQLType = S.GetIRD().GetRecord(Column).GetConciseType();
    if (!PlanValueConversion(App.GetConciseType(), SQLType, Field.GetDataType(),
                             Field.GetSubDataType(), Plan)) {
      Note(Row, Column, ss07006);
      return nullptr;
    }
    const int64_t Octets = App.GetOctetLength();
    Plan.BufferLength = Octets > 0 ? static_cast<uint64_t>(Octets) : 0;
    Plan.Number = Column;
  }
  return &Plan;
}

bool TODBCSetPos::StoreValue(uint64_t Row, int32_t Column, TQVFieldDesc& Field, uint8_t* Buffer,
                             TSQLState State, const TParamValue& Value) {
  if (State != ssSuccess) Note(Row, Column, State);
  if (State > cLastWarning) return false;
  switch (Value.Kind) {
    case TParamValue::vkInteger:
      Rs.PutFieldAsVariant(&Field, Buffer, Variant(Value.Integer));
      break;
    case TParamValue::vkReal:
      Rs.PutFieldAsVariant(&Field, Buffer, Variant(Value.Real));
      break;
    case TParamValue::vkText:
      Rs.PutFieldAsVariant(&Field, Buffer, Variant(std::string(Value.Data, Value.Size)));
      break;
    case TParamValue::vkBlob:
      Rs.PutFieldAsVariant(&Field, Buffer,
                           Variant::FromBytes(std::span<const uint8_t>(
                               reinterpret_cast<const uint8_t*>(Value.Data), Value.Size)));
      break;
    default:
      Rs.PutFieldAsVariant(&Field, Buffer, Variant::Null());
      break;
  }
  return true;
}

bool TODBCSetPos::ReadColumn(uint64_t Row, int32_t Column, const TAppDesc& App, TQVFieldDesc& Field,
                             TPendingRow& Pending) {
  const void* Indicator = App.IndicatorPointer ? App.GetIndicatorAddress(Row) : nullptr;
  const void* OctetLength = App.OctetLengthPointer ? App.GetOctetLengthAddress(Row) : nullptr;
  uint8_t* Buffer = Pending.Buffer->Get();
  if (Indicator && LoadLen(Indicator) == SQL_NULL_DATA) {
    Rs.PutFieldAsVariant(&Field, Buffer, Variant::Null());
    return true;
  }
  TParamPlan* Plan = ColumnPlan(Row, Column, App, Field);
  if (!Plan) return false;
  const SQLLEN Length = OctetLength ? LoadLen(OctetLength) : SQL_NTS;
  if (Length == SQL_DATA_AT_EXEC || Length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
    // Stays null until SQLPutData supplies it.
    Pending.Due.push_back(Column);
    return true;
  }
  if (Length == SQL_DEFAULT_PARAM) {
    Note(Row, Column, ssHY090);
    return false;
  }
  const auto* Data =
      static_cast<const uint8_t*>(App.DataPointer ? App.GetDataAddress(Row) : nullptr);
  TParamValue Value;
  const TSQLState State = ReadBufferValue(*Plan, Data, Length, Value);
  return StoreValue(Row, Column, Field, Buffer, State, Value);
}

bool TODBCSetPos::NextColumn(SQLPOINTER& Token) {
  if (FPutColumn) CompleteColumn();
  for (; FPutRow <= FLast; ++FPutRow, FPutIndex = 0) {
    TPendingRow& Row = Pending(FPutRow);
    if (!Row.Work || FPutIndex >= Row.Due.size()) continue;
    FPutColumn = Row.Due[FPutIndex++];
    ResetPieces(FPlans[static_cast<size_t>(FPutColumn - 1)]);
    // The token is the column's value pointer as bound for the row.
    Token = static_cast<TAppDesc&>(S.GetARD().GetRecord(FPutColumn)).GetDataAddress(FPutRow);
    return true;
  }
  return false;
}

void TODBCSetPos::CompleteColumn() {
  const int32_t Column = FPutColumn;
  FPutColumn = 0;
  TPendingRow& Row = Pending(FPutRow);
  TQVFieldDesc& Field = *static_cast<TIRDesc&>(S.GetIRD().GetRecord(Column)).Field;
  TParamPlan& Plan = FPlans[static_cast<size_t>(Column - 1)];
  TParamValue Value;
  const TSQLState State = ReadPieces(Plan, Value);
  // A value that cannot be stored fails its row; the others go on.
  if (!StoreValue(FPutRow, Column, Field, Row.Buffer->Get(), State, Value)) Row.Work = false;
  ResetPieces(Plan);
}

void TODBCSetPos::Note(uint64_t Row, int32_t Column, TSQLState State, std::string_view Message) {
  S.AddError(static_cast<int64_t>(Row) + 1, Column, State, Message);
  FNotes.push_back({Row, Column, State, std::string(Message)});
}

void TODBCSetPos::RepostNotes(size_t Count) {
  for (size_t I = 0; I < Count && I < FNotes.size(); ++I) {
    const TNote& Kept = FNotes[I];
    S.AddError(static_cast<int64_t>(Kept.Row) + 1, Kept.Column, Kept.State, Kept.Message);
  }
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

SQLRETURN TODBCSetPos::Keep(TODBCStatement& Stmt, std::unique_ptr<TODBCSetPos, TSetPosDeleter> Work,
                            SQLRETURN Result) {
  if (Result == SQL_NEED_DATA) Stmt.FPendingSetPos = std::move(Work);
  return Result;
}

SQLRETURN TODBCSetPos::SetPos(TODBCStatement& Stmt, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                              SQLUSMALLINT LockType) {
  std::unique_ptr<TODBCSetPos, TSetPosDeleter> Work(new TODBCSetPos(Stmt));
  const SQLRETURN Result = Work->DoSetPos(RowNumber, Operation, LockType);
  return Keep(Stmt, std::move(Work), Result);
}

SQLRETURN TODBCSetPos::Bulk(TODBCStatement& Stmt, SQLSMALLINT Operation) {
  std::unique_ptr<TODBCSetPos, TSetPosDeleter> Work(new TODBCSetPos(Stmt));
  const SQLRETURN Result = Work->DoBulk(Operation);
  return Keep(Stmt, std::move(Work), Result);
}

SQLRETURN TODBCSetPos::ParamData(TODBCStatement& Stmt, SQLPOINTER* Value) {
  if (Stmt.FState != ssNeedColumnData || !Stmt.FPendingSetPos) return Fail(Stmt, ssHY010);
  // What the calls before this one posted; their diagnostics are gone by now.
  const size_t Earlier = Stmt.FPendingSetPos->FNotes.size();
  SQLPOINTER Token = nullptr;
  if (Stmt.FPendingSetPos->NextColumn(Token)) {
    if (Value) *Value = Token;
    return SQL_NEED_DATA;
  }
  // Every column supplied: the pending operation runs, and its buffers go with it.
  std::unique_ptr<TODBCSetPos, TSetPosDeleter> Work = std::move(Stmt.FPendingSetPos);
  Stmt.FState = ssBoundColumns;
  Work->RepostNotes(Earlier);
  return Work->Finish();
}

SQLRETURN TODBCSetPos::PutData(TODBCStatement& Stmt, SQLPOINTER Data, SQLLEN Length) {
  TODBCSetPos* Work = Stmt.FPendingSetPos.get();
  if (Stmt.FState != ssNeedColumnData || !Work || !Work->FPutColumn) return Fail(Stmt, ssHY010);
  const TSQLState State =
      AppendPiece(Work->FPlans[static_cast<size_t>(Work->FPutColumn - 1)], Data, Length);
  if (State != ssSuccess) Stmt.PostState(State);
  return SQLReturnFromState(Stmt.GetMaxState());
}

SQLRETURN SetPosExport(SQLHSTMT Statement, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                       SQLUSMALLINT LockType) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) {
    return TODBCSetPos::SetPos(Stmt, RowNumber, Operation, LockType);
  });
}

SQLRETURN BulkOperationsExport(SQLHSTMT Statement, SQLSMALLINT Operation) noexcept {
  return Guarded<TODBCStatement>(
      Statement, [&](TODBCStatement& Stmt) { return TODBCSetPos::Bulk(Stmt, Operation); });
}

SQLRETURN SetPosParamData(TODBCStatement& Stmt, SQLPOINTER* Value) {
  return TODBCSetPos::ParamData(Stmt, Value);
}

SQLRETURN SetPosPutData(TODBCStatement& Stmt, SQLPOINTER Data, SQLLEN Length) {
  return TODBCSetPos::PutData(Stmt, Data, Length);
}

}  // namespace tvx
