// The statement handle: construction, descriptors, cursor state and the statement attributes.
#include "odbc/ODBC_Statement.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "access/QVAccessCommand.h"
#include "core/Rtl.h"
#include "odbc/ODBC_Params.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SNoCoreConnection{"odbc_statement.snocoreconnection", "The connection has no core connection for statements"};
inline constexpr TResString SSetARDs{"odbc_statement.ssetards", "Internal error on set ARDs"};
inline constexpr TResString SSetAPDs{"odbc_statement.ssetapds", "Internal error on set APDs"};
// clang-format on

// Cursor type as the handle keeps it, from and to the ODBC constants.
constexpr uint8_t cCursorFromODBC[] = {0, 2, 3, 1};  // FORWARD_ONLY, KEYSET, DYNAMIC, STATIC
// Indexed by the handle's own cursor type, the inverse of cCursorFromODBC: SQL_CURSOR_STATIC (3)
// is kept as 1, and entry 1 here gives SQL_CURSOR_STATIC back. Reordering one table means
// reordering the other, and the FCursorType comparisons too.
constexpr SQLULEN cCursorToODBC[] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC,
                                     SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC};

// ODBC passes integer attributes by value inside the pointer argument, so the pointer's bits are
// the number and must not be dereferenced.
SQLULEN AsValue(SQLPOINTER Value) { return reinterpret_cast<SQLULEN>(Value); }

// Writes a full SQLULEN whatever the attribute, so the caller's variable must be that wide. memcpy
// puts no alignment demand on Target, which must not be null.
void Store(SQLPOINTER Target, SQLULEN Value) { std::memcpy(Target, &Value, sizeof Value); }
// Stores the pointer itself, not what it points to. Callers of the integer overload pass a real
// SQLULEN, because a bare 0 would fit both overloads and not compile.
void Store(SQLPOINTER Target, const void* Value) { std::memcpy(Target, &Value, sizeof Value); }

// Raised by an attribute setter: posted by SetAttr and the call fails.
struct EAttrState {
  TSQLState State;
};

}  // namespace

// TODBCBookmarks

uint64_t TODBCBookmarks::GetBookmark(const void* Item) {
  // One lookup serves both cases. For a new item the current list length becomes its number; since
  // entry 0 is taken from the start, the first item gets 1, the second 2. A known item keeps the
  // number it had.
  const auto [At, Added] = FIndex.try_emplace(Item, FItems.size());
  if (Added) FItems.push_back(Item);
  return At->second;
}

// Unknown items are ignored, so forgetting the same item twice does no harm.
void TODBCBookmarks::Forget(const void* Item) {
  const auto At = FIndex.find(Item);
  if (At == FIndex.end()) return;
  // The slot is emptied rather than removed, since erasing it would shift the numbers of later
  // items. With items 1, 2 and 3, forgetting 2 leaves 3 valid, GetItem(2) gives null, and the next
  // new item gets 4.
  FItems[At->second] = nullptr;
  FIndex.erase(At);
}

// TODBCSQLGeneratorService

uint8_t* TODBCSQLGeneratorService::GetNewRecBuf() {
  // Null until the service has been given its statement, which Initialize does right after
  // creating the generator.
  return Statement ? Statement->GetFetchedRowBuffer() : nullptr;
}

uint8_t* TODBCSQLGeneratorService::GetOldRecBuf() {
  return Statement ? Statement->GetCurrentRowBuffer() : nullptr;
}

// SQL is overwritten in every case: without a statement or a command it comes back empty instead
// of keeping its former content.
void TODBCSQLGeneratorService::GetBaseSQL(std::string& SQL) {
  TQVCommand* Command = Statement ? Statement->GetRecordSet().GetCommand() : nullptr;
  SQL = Command ? Command->GetSQL() : std::string();
}

// TODBCStatementClass

TODBCRef<TODBCStatement> TODBCStatementClass::Create(TODBCConnection& Owner) const {
  // Two steps, because virtual calls made inside the constructor would not reach the overrides of
  // a derived statement.
  auto Stmt = TODBCRef<TODBCStatement>::Adopt(new TODBCStatement(Owner));
  Stmt->Initialize();
  return Stmt;
}

const TODBCStatementClass& TODBCStatementClass::Instance() {
  // A function-local static is built on first use, and C++ guarantees one construction even when
  // several threads arrive together.
  static const TODBCStatementClass Class;
  return Class;
}

// TODBCStatement

TODBCStatement::TODBCStatement(TODBCConnection& Owner) : TODBCObject(cHandleType, &Owner) {}

// Also has to cope with a statement whose Initialize threw halfway, so the record set and each
// descriptor are tested before use.
TODBCStatement::~TODBCStatement() {
  FPendingSetPos.reset();  // its row buffers belong to the record set
  if (FRecordSet) {
    try {
      FRecordSet->Close();
      FRecordSet->UnPrepare();
    } catch (...) {  // the connection may be gone already; nothing to report to
    }
    // FGenerator is declared after FRecordSet and is therefore destroyed first; without this the
    // record set would hold a dangling pointer during its own destruction.
    FRecordSet->SQLGenerator = nullptr;
  }
  // Each descriptor is cut off from the statement before it is freed, so one that outlives this
  // call through another reference does not point back to a destroyed statement.
  for (TODBCRef<TODBCDescriptors>* Desc :
       {&FImplicitARD, &FImplicitAPD, &FImplicitIRD, &FImplicitIPD})
    if (*Desc) {
      (*Desc)->SetStatement(nullptr);
      (*Desc)->Free();
    }
}

// The order matters: the record sets come first because the generator, the options and the query
// timeout work on them, and FARD and FAPD can be set only once the implicit descriptors exist.
// Without a core connection it throws before anything is created.
void TODBCStatement::Initialize() {
  TODBCConnection& Conn = GetConnection();
  TQVConnection* Core = Conn.GetCoreConnection();
  if (!Core) throw Exception(SNoCoreConnection);
  FRecordSet = GetRecordSetClass().Create();
  FRecordSet->FetchAllRows = false;
  FRecordSet->SetConnection(Core);
  FUpdateRecordSet = GetRecordSetClass().Create();
  FUpdateRecordSet->SetConnection(Core);
  InitRecordSetOptions();
  FGenerator = GetSQLGeneratorClass().Create(
      TSQLGeneratorServiceClassOf<TODBCSQLGeneratorService>::Instance());
  FGenerator->SetRecordSet(FRecordSet.get());
  FGenerator->Tag = FUpdateRecordSet.get();
  // The cast is valid because the generator was created just above with this very service class.
  // Until this assignment the service answers with null buffers and empty SQL.
  static_cast<TODBCSQLGeneratorService&>(FGenerator->GetService()).Statement = this;
  FRecordSet->SQLGenerator = FGenerator.get();
  // Routes the record set's question for key columns to RequestKeyFields; the second argument is
  // not used. The captured this stays valid as the statement owns the record set.
  FRecordSet->OnGetKeyFieldNames = [this](const std::string& Table, const std::string&) {
    return RequestKeyFields(Table);
  };

  auto NewDesc = [&](TODBCDescriptorType Kind) {
    TODBCRef<TODBCDescriptors> Desc = TODBCDescriptorsClass::Instance().Create(Conn, Kind);
    AttachDescriptor(*Desc);
    Desc->Register();
    return Desc;
  };
  FImplicitARD = NewDesc(dtARD);
  FImplicitAPD = NewDesc(dtAPD);
  FImplicitIRD = NewDesc(dtIRD);
  FImplicitIPD = NewDesc(dtIPD);
  // FARD and FAPD are plain pointers that start at the implicit descriptors and may later be
  // switched to explicit ones; the references in FImplicitARD and FImplicitAPD keep the fallbacks
  // alive.
  FARD = FImplicitARD.Get();
  FAPD = FImplicitAPD.Get();
  // The timeout is stored on the record set's command and nowhere in the statement; if there is no
  // command at this point, the setting is dropped.
  SetQueryTimeout(Conn.GetQueryTimeout());
  FMetadataId = Conn.GetMetadataID();
}

// Gives the descriptor what it needs from the statement as callbacks. All four kinds get the
// metadata and the current catalog; the implementation row descriptor also gets a hook that
// prepares the statement on demand.
void TODBCStatement::AttachDescriptor(TODBCDescriptors& Desc) {
  TODBCStatementLink Link;
  TODBCConnection& Conn = GetConnection();
  Link.MetaData = Conn.GetMetaData();
  // Captures the connection object itself, not the local reference, so the callback remains usable
  // after this method returns. The catalog is asked for at each call because it can change.
  Link.CurrentCatalog = [&Conn] { return Conn.GetCurrentCatalog(); };
  if (Desc.GetKind() == dtIRD) {
    Link.PrepareRowDescriptor = [this](TODBCDescriptors& Target) {
      // Without SQL text there are no columns to describe, so HY007 is posted on the descriptor,
      // the handle the application called with.
      if (FState == ssInactive) {
        Target.PostState(ssHY007);
        return false;
      }
      // True at once when no preparation is outstanding. Otherwise the deferred one runs now, and
      // a failure is posted on the descriptor as well as on the statement.
      return !FDeferredPrepare || DoDeferredPrepare(&Target);
    };
  }
  Desc.SetStatement(this, std::move(Link));
}

TODBCConnection& TODBCStatement::GetConnection() const noexcept {
  return *static_cast<TODBCConnection*>(GetOwner());
}

const TQVRecordSetClass& TODBCStatement::GetRecordSetClass() const {
  TQVConnection* Core = GetConnection().GetCoreConnection();
  if (!Core) throw Exception(SNoCoreConnection);
  return Core->GetRecordSetClass();
}

const TDASQLGeneratorClass& TODBCStatement::GetSQLGeneratorClass() const {
  return TDASQLGeneratorClassOf<TDASQLGenerator>::Instance();
}

void TODBCStatement::InitRecordSetOptions() {
  FRecordSet->SetProp(prFlatBuffers, Variant(false));
  FUpdateRecordSet->SetProp(prFlatBuffers, Variant(false));
}

int32_t TODBCStatement::GetQueryTimeout() const {
  // 0, which ODBC reads as no timeout, is returned when there is no command or it does not supply
  // the property.
  Variant Value;
  if (!FRecordSet->GetCommand() || !FRecordSet->GetCommand()->GetProp(prCommandTimeout, Value))
    return 0;
  return Value.AsInteger();
}

void TODBCStatement::SetQueryTimeout(int32_t Seconds) {
  if (FRecordSet->GetCommand())
    FRecordSet->GetCommand()->SetProp(prCommandTimeout, Variant(Seconds));
}

// Exceptions are swallowed since the method is noexcept and one that escaped would end the
// process. The record set is tested too, as it is empty before Initialize.
void TODBCStatement::InterruptEngine() noexcept {
  try {
    if (TQVCommand* Command = FRecordSet ? FRecordSet->GetCommand() : nullptr) Command->BreakExec();
  } catch (...) {
  }
}

int32_t TODBCStatement::GetParamCount() const {
  TQVCommand* Command = FRecordSet->GetCommand();
  return Command ? Command->Params.Count() : 0;
}

int64_t TODBCStatement::GetCursorRowCount() const {
  return FRecordSet ? FRecordSet->GetRecordCount() : 0;
}

// Descriptors

void TODBCStatement::SetARD(TODBCDescriptors* Desc) {
  // CheckAppDescriptor already refuses a descriptor of another connection with HY024, so on the
  // SetAttr path this exception is not reached; it guards other callers.
  if (Desc && &Desc->GetConnection() != &GetConnection()) throw Exception(SSetARDs);
  // Null means going back to the implicit descriptor, so FARD is not null once Initialize has run.
  FARD = Desc ? Desc : FImplicitARD.Get();
  ForgetPlanKeys();
}

void TODBCStatement::SetAPD(TODBCDescriptors* Desc) {
  if (Desc && &Desc->GetConnection() != &GetConnection()) throw Exception(SSetAPDs);
  FAPD = Desc ? Desc : FImplicitAPD.Get();
  ForgetPlanKeys();
}

// Both roles are checked separately because one explicit descriptor may serve as row and parameter
// descriptor of the same statement.
void TODBCStatement::ReleaseDescriptor(const TODBCDescriptors& Desc) noexcept {
  if (FARD == &Desc) FARD = FImplicitARD.Get();
  if (FAPD == &Desc) FAPD = FImplicitAPD.Get();
  ForgetPlanKeys();
}

// A descriptor put in place of another may sit at the freed one's address with the same epoch,
// so the plans are checked again in full after every change of descriptor.
void TODBCStatement::ForgetPlanKeys() noexcept {
  FRowset.ForgetPlanKey();
  if (FParams) FParams->ForgetPlanKey();
}

// Cursor

void TODBCStatement::ResetFetchState() {
  FCurrentItem = nullptr;
  FCurrentRow = 0;
  FRowset.Clear();
  FRowCount = -1;
  FGetData.Reset();
  if (FBookmarks) FBookmarks->Clear();
}

void TODBCStatement::CloseCursor() {
  // Goes before the record set is closed because the waiting operation's row buffers belong to
  // that record set.
  FPendingSetPos.reset();
  std::exception_ptr Failure;
  try {
    FRecordSet->Close();
  } catch (...) {
    // The failure is held back so that the fetch state and FState are reset even if closing fails;
    // it is thrown again at the end. Otherwise the statement would still claim an open cursor.
    Failure = std::current_exception();
  }
  ResetFetchState();
  // While the record set remains prepared its column descriptions still hold and are kept for the
  // next execution.
  if (!FRecordSet->Prepared) FImplicitIRD->SetCount(0);
  // A statement that never had text stays inactive: executing it must still be refused.
  if (FState != ssInactive) FState = ssSqlParsed;
  if (Failure) std::rethrow_exception(Failure);
}

void TODBCStatement::BreakExecution() {
  if (TQVCommand* Command = FRecordSet->GetCommand()) Command->BreakExec();
  FRecordSet->BreakFetch();
}

// Abandons a data-at-execution exchange and returns to the state before it: waiting parameters go
// back to ssPrepared, waiting columns to ssFetching with the cursor still open, unread output
// parameters to ssExecuted. Other states stay as they are.
void TODBCStatement::CancelDataAtExec() {
  if (FParams) FParams->ClearProgress();
  FPendingSetPos.reset();
  switch (FState) {
    case ssParamDataAvailable:
      FState = ssExecuted;
      break;
    case ssNeedParamData:
      FState = ssPrepared;
      break;
    case ssNeedColumnData:
      FState = ssFetching;
      break;
    default:
      break;
  }
}

bool TODBCStatement::MoreResults() {
  // An execution yields one result here, so asking for the next one discards the open cursor and
  // reports that there is none.
  if (FRecordSet->Active) CloseCursor();
  return false;
}

void TODBCStatement::ApplyCursorType() {
  // Keyset-driven and dynamic cursors read the keys first and rows by key; a dynamic one lets
  // go of a window's rows when it reads the next, so it reads a row again when the fetch
  // comes back to it.
  if (FCursorType >= 2) {
    // Has to be set before the record set opens, as it decides whether keys or whole rows are read
    // first. Release of rows is switched on for type 3 only, so a keyset-driven cursor (2) keeps
    // the rows it has read.
    FRecordSet->SmartFetchState = sfMetaInfo;
    FRecordSet->SetProp(prSmartFetchReleaseRows, Variant(FCursorType == 3));
  } else {
    FRecordSet->SmartFetchState = sfNone;
  }
  // Direct buffers are limited to forward-only cursors without bookmarks; every other combination
  // turns them off, even if an earlier execution had them on.
  FRecordSet->SetDirectBuffers(FUseBookmarks == 0 && FCursorType == 0);
}

uint64_t TODBCStatement::GetFetchRows() const {
  const uint64_t Rows = FARD->GetArraySize();
  const int32_t Least = GetConnection().GetFetchRows();
  // With an array size of 10 and a connection setting of 25, a keyset-driven cursor reads blocks
  // of 25, a static one blocks of 10. A setting of 0 or less is ignored.
  if (FCursorType >= 2 && Least > 0) return std::max(Rows, static_cast<uint64_t>(Least));
  return Rows;
}

void TODBCStatement::ApplyFetchMode() {
  // A row limit rules out the one-directional mode even for a forward-only cursor. Both properties
  // are written each time so that nothing is left from an earlier cursor type.
  FRecordSet->SetProp(prUniDirectional, Variant(FCursorType == 0 && FMaxRows == 0));
  FRecordSet->SetProp(prFetchAll, Variant(FCursorType == 1));
  if (FMaxRows)
    FRecordSet->OnBeforeFetch = [this](bool& Stop) { LimitFetch(Stop); };
  else
    FRecordSet->OnBeforeFetch = nullptr;
}

// Between fetch blocks: no more rows than SQL_ATTR_MAX_ROWS are read.
void TODBCStatement::LimitFetch(bool& Stop) {
  // A limit beyond INT32_MAX counts as none, which also keeps the cast below within range. Reading
  // rows by key is exempt, as those rows belong to keys already fetched. Zero can occur when the
  // limit is lifted while the hook is still installed.
  if (FMaxRows < 1 || FMaxRows > INT32_MAX || FRecordSet->SmartFetchState == sfDataByKey) return;
  const auto Max = static_cast<int64_t>(FMaxRows);
  const int64_t Have = FRecordSet->GetRecordCount();
  if (Have >= Max) {
    Stop = true;
    return;
  }
  // Shrinks the last block to what is left: with a limit of 100, 75 rows read and blocks of 50,
  // the next block is 25 rows, and the call after it finds 100 and stops.
  if (Max - Have < FRecordSet->FetchRows)
    FRecordSet->SetProp(prFetchRows, Variant(static_cast<int32_t>(Max - Have)));
}

uint64_t TODBCStatement::GetRowNumber() const {
  if (!FCurrentItem) return 0;
  // The 1-based number of the row in the result, as the store numbers its items.
  int64_t RecNo =
      TItemHeader::GetOrder(static_cast<const uint8_t*>(FCurrentItem)) + FRecordSet->RecNoOffset;
  // 0 is the ODBC answer for a row number that cannot be determined, so an order that ends up at 0
  // or below is reported that way too.
  return RecNo > 0 ? static_cast<uint64_t>(RecNo) : 0;
}

void TODBCStatement::SetUseBookmarks(uint8_t Value) {
  if (Value) {
    FImplicitIRD->GetBookmarkRecord();
    // Changing between the two bookmark kinds keeps the existing numbers, so bookmarks already
    // handed out still find their rows; switching off below discards them.
    if (!FBookmarks) FBookmarks = std::make_unique<TODBCBookmarks>();
    FUseBookmarks = Value;
  } else {
    FUseBookmarks = 0;
    FARD->FreeBookmarkRecord();
    FImplicitIRD->FreeBookmarkRecord();
    FBookmarks.reset();
  }
}

// Attributes

void TODBCStatement::CheckCursorAttrState() const {
  // The higher states must be tested first, as they also satisfy the second test. Only ssInactive
  // and ssSqlParsed pass, so the cursor attributes can be changed again after CloseCursor.
  if (FState >= ssExecuted) throw EAttrState{ss24000};
  if (FState >= ssPrepared) throw EAttrState{ssHY011};
}

void TODBCStatement::SetCursorAttr(SQLINTEGER Attribute, SQLULEN Value) {
  CheckCursorAttrState();
  switch (Attribute) {
    case SQL_ATTR_CURSOR_TYPE:
      // Also protects the table lookup below: Value is unsigned, so this one comparison keeps the
      // index within 0 to 3.
      if (Value > SQL_CURSOR_STATIC) throw EAttrState{ssHY024};
      FCursorType = cCursorFromODBC[Value];
      break;
    case SQL_ATTR_CONCURRENCY:
      if (Value < SQL_CONCUR_READ_ONLY || Value > SQL_CONCUR_VALUES) throw EAttrState{ssHY024};
      break;
    case SQL_ATTR_SIMULATE_CURSOR:
      break;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      if (Value > SQL_SCROLLABLE) throw EAttrState{ssHY024};
      // Scrollability is not stored but expressed through the cursor type: switching it on turns a
      // forward-only cursor static and leaves a keyset-driven or dynamic one alone.
      if (Value == SQL_NONSCROLLABLE)
        FCursorType = 0;
      else if (FCursorType == 0)
        FCursorType = 1;
      break;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (Value > SQL_SENSITIVE) throw EAttrState{ssHY024};
      // Insensitive selects static, even for a forward-only cursor. Sensitive selects dynamic
      // unless the cursor is already keyset-driven or dynamic. SQL_UNSPECIFIED changes nothing.
      if (Value == SQL_INSENSITIVE)
        FCursorType = 1;
      else if (Value == SQL_SENSITIVE && FCursorType < 2)
        FCursorType = 3;
      break;
  }
}

// An application descriptor handle given as SQL_ATTR_APP_ROW_DESC or SQL_ATTR_APP_PARAM_DESC.
TODBCDescriptors* TODBCStatement::CheckAppDescriptor(SQLPOINTER Value,
                                                     const TODBCDescriptors& Implicit) {
  if (!Value) return nullptr;
  TODBCRef<TODBCDescriptors> Desc = ValidateHandle<TODBCDescriptors>(Value, false);
  if (!Desc) throw EAttrState{ssHY024};
  // Has to precede the allocation test: the statement's own automatic descriptor is a legal value
  // meaning a return to the default, while an automatic one of another statement gets HY017.
  if (Desc.Get() == &Implicit) return nullptr;
  if (Desc->GetAllocType() == SQL_DESC_ALLOC_AUTO) throw EAttrState{ssHY017};
  if (&Desc->GetConnection() != &GetConnection()) throw EAttrState{ssHY024};
  return Desc.Get();
}

// Setters report a refusal by throwing EAttrState, which is turned into a diagnostic at the end;
// warnings such as 01S02 are posted directly and the call carries on. Other exceptions pass
// through to the caller.
void TODBCStatement::SetAttr(SQLINTEGER Attribute, SQLPOINTER Value) {
  const SQLULEN N = AsValue(Value);
  try {
    switch (Attribute) {
      case SQL_ATTR_QUERY_TIMEOUT:
        // Clamped before the narrowing: 5000000000 becomes 2147483647 instead of wrapping to some
        // other timeout.
        SetQueryTimeout(static_cast<int32_t>(N > INT32_MAX ? INT32_MAX : N));
        break;
      case SQL_ATTR_MAX_ROWS:
        FMaxRows = N;
        // The new limit is kept even with a cursor open; 01S02 warns the application that the
        // value was not taken as given.
        if (FState >= ssFetching) PostState(ss01S02);
        break;
      case SQL_ATTR_NOSCAN:
      case 1227:
      case 1228:
      case 1230:
        break;
      case SQL_ATTR_MAX_LENGTH:
        // The length is not kept: 01S02 tells the application that another value applies, and
        // GetAttr reports 0, no limit.
        PostState(ss01S02);
        break;
      case SQL_ATTR_ROW_BIND_TYPE:
        FARD->SetBindType(static_cast<int32_t>(N));
        break;
      case SQL_ATTR_CURSOR_TYPE:
      case SQL_ATTR_CONCURRENCY:
      case SQL_ATTR_SIMULATE_CURSOR:
      case SQL_ATTR_CURSOR_SCROLLABLE:
      case SQL_ATTR_CURSOR_SENSITIVITY:
        SetCursorAttr(Attribute, N);
        break;
      case SQL_ROWSET_SIZE:
      case SQL_ATTR_ROW_ARRAY_SIZE:
        // A zero-row rowset would only fail deep inside the next fetch.
        if (N == 0) throw EAttrState{ssHY024};
        // The two sizes are independent: SQL_ROWSET_SIZE stays with the statement for
        // SQLExtendedFetch, the array size lives in the row descriptor and follows it when an
        // explicit one is shared or exchanged.
        if (Attribute == SQL_ROWSET_SIZE)
          FRowsetSize = N;
        else
          FARD->SetArraySize(N);
        break;
      case SQL_ATTR_PARAMSET_SIZE:
        if (N == 0) throw EAttrState{ssHY024};
        FAPD->SetArraySize(N);
        break;
      case SQL_ATTR_RETRIEVE_DATA:
        FRetrieveData = N == SQL_RD_ON;
        break;
      case SQL_ATTR_USE_BOOKMARKS:
        // Tested before the narrowing to eight bits, where 256 would turn into 0 and switch
        // bookmarks off without an error.
        if (N > SQL_UB_VARIABLE) throw EAttrState{ssHY024};
        SetUseBookmarks(static_cast<uint8_t>(N));
        break;
      case SQL_ATTR_ENABLE_AUTO_IPD:
        if (!GetConnection().SupportsAutoIPD()) throw EAttrState{ssHYC00};
        break;
      case SQL_ATTR_FETCH_BOOKMARK_PTR:
        FFetchBookmarkPointer = Value;
        break;
      case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
        FAPD->SetBindOffsetPointer(static_cast<SQLLEN*>(Value));
        break;
      case SQL_ATTR_PARAM_BIND_TYPE:
        FAPD->SetBindType(static_cast<int32_t>(N));
        break;
      case SQL_ATTR_PARAM_OPERATION_PTR:
        FAPD->ArrayStatusPointer = Value;
        break;
      case SQL_ATTR_PARAM_STATUS_PTR:
        // Status and processed-count pointers belong to the implementation descriptors, which
        // cannot be replaced, whereas the operation and bind pointers go to whichever application
        // descriptor is current.
        FImplicitIPD->ArrayStatusPointer = Value;
        break;
      case SQL_ATTR_PARAMS_PROCESSED_PTR:
        FImplicitIPD->RowsProcessedPointer = Value;
        break;
      case SQL_ATTR_ROW_BIND_OFFSET_PTR:
        FARD->SetBindOffsetPointer(static_cast<SQLLEN*>(Value));
        break;
      case SQL_ATTR_ROW_OPERATION_PTR:
        FARD->ArrayStatusPointer = Value;
        break;
      case SQL_ATTR_ROW_STATUS_PTR:
        FImplicitIRD->ArrayStatusPointer = Value;
        break;
      case SQL_ATTR_ROWS_FETCHED_PTR:
        FImplicitIRD->RowsProcessedPointer = Value;
        break;
      case SQL_ATTR_APP_ROW_DESC:
        // A null handle and the statement's own implicit descriptor both arrive as null, which
        // makes SetARD restore the implicit one. A refused handle throws before SetARD runs, so
        // the current descriptor stays.
        SetARD(CheckAppDescriptor(Value, *FImplicitARD));
        break;
      case SQL_ATTR_APP_PARAM_DESC:
        SetAPD(CheckAppDescriptor(Value, *FImplicitAPD));
        break;
      case SQL_ATTR_IMP_ROW_DESC:
      case SQL_ATTR_IMP_PARAM_DESC:
        throw EAttrState{ssHY017};
      case SQL_ATTR_METADATA_ID:
        FMetadataId = N == SQL_TRUE;
        break;
      default:  // SQL_ATTR_ASYNC_ENABLE, SQL_ATTR_KEYSET_SIZE, SQL_ATTR_ROW_NUMBER and others
        throw EAttrState{ssHYC00};
    }
  } catch (const EAttrState& E) {
    PostState(E.State);
  }
}

// Value must point to a variable of SQLULEN or pointer size. An attribute that cannot be answered
// posts its state and leaves that variable untouched.
void TODBCStatement::GetAttr(SQLINTEGER Attribute, SQLPOINTER Value) {
  switch (Attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
      return Store(Value, static_cast<SQLULEN>(GetQueryTimeout()));
    case SQL_ATTR_MAX_ROWS:
      return Store(Value, static_cast<SQLULEN>(FMaxRows));
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_SIMULATE_CURSOR:
    case 1230:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_KEYSET_SIZE:
      return Store(Value, SQLULEN{0});
    case SQL_ATTR_ROW_BIND_TYPE:
      return Store(Value, static_cast<SQLULEN>(FARD->GetBindType()));
    case SQL_ATTR_CURSOR_TYPE:
      // The mask keeps the index inside the four entries of the table.
      return Store(Value, cCursorToODBC[FCursorType & 3]);
    case SQL_ATTR_CONCURRENCY:
      return Store(Value, SQLULEN{SQL_CONCUR_READ_ONLY});
    case SQL_ROWSET_SIZE:
      return Store(Value, static_cast<SQLULEN>(FRowsetSize));
    case SQL_ATTR_RETRIEVE_DATA:
      return Store(Value, SQLULEN{FRetrieveData ? 1u : 0u});
    case SQL_ATTR_USE_BOOKMARKS:
      return Store(Value, SQLULEN{FUseBookmarks});
    case SQL_ATTR_ROW_NUMBER:
      // Needs an open cursor; ssFetched, the state of a forward-only cursor at its end, is refused
      // as well. With a cursor open but no current row the answer is 0.
      if (FState != ssFetching) return PostState(ss24000);
      return Store(Value, static_cast<SQLULEN>(GetRowNumber()));
    case SQL_ATTR_ENABLE_AUTO_IPD:
      return Store(Value, SQLULEN{GetConnection().SupportsAutoIPD() ? 1u : 0u});
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      return Store(Value, FFetchBookmarkPointer);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      return Store(Value, FAPD->GetBindOffsetPointer());
    case SQL_ATTR_PARAM_BIND_TYPE:
      return Store(Value, static_cast<SQLULEN>(FAPD->GetBindType()));
    case SQL_ATTR_PARAM_OPERATION_PTR:
      return Store(Value, FAPD->ArrayStatusPointer);
    case SQL_ATTR_PARAM_STATUS_PTR:
      return Store(Value, FImplicitIPD->ArrayStatusPointer);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      return Store(Value, FImplicitIPD->RowsProcessedPointer);
    case SQL_ATTR_PARAMSET_SIZE:
      return Store(Value, static_cast<SQLULEN>(FAPD->GetArraySize()));
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      return Store(Value, FARD->GetBindOffsetPointer());
    case SQL_ATTR_ROW_OPERATION_PTR:
      return Store(Value, FARD->ArrayStatusPointer);
    case SQL_ATTR_ROW_STATUS_PTR:
      return Store(Value, FImplicitIRD->ArrayStatusPointer);
    case SQL_ATTR_ROWS_FETCHED_PTR:
      return Store(Value, FImplicitIRD->RowsProcessedPointer);
    case SQL_ATTR_ROW_ARRAY_SIZE:
      return Store(Value, static_cast<SQLULEN>(FARD->GetArraySize()));
    case SQL_ATTR_APP_ROW_DESC:
      // The handle given out is the descriptor's address, which CheckAppDescriptor accepts again
      // when the application passes it back.
      return Store(Value, static_cast<const void*>(FARD));
    case SQL_ATTR_APP_PARAM_DESC:
      return Store(Value, static_cast<const void*>(FAPD));
    case SQL_ATTR_IMP_ROW_DESC:
      return Store(Value, static_cast<const void*>(FImplicitIRD.Get()));
    case SQL_ATTR_IMP_PARAM_DESC:
      return Store(Value, static_cast<const void*>(FImplicitIPD.Get()));
    case SQL_ATTR_METADATA_ID:
      return Store(Value, SQLULEN{FMetadataId ? 1u : 0u});
    case SQL_ATTR_CURSOR_SENSITIVITY:
      // Derived from the cursor type: forward-only and static report 1, SQL_INSENSITIVE;
      // keyset-driven and dynamic report 2, SQL_SENSITIVE.
      return Store(Value, SQLULEN{FCursorType < 2 ? 1u : 2u});
    case SQL_ATTR_CURSOR_SCROLLABLE:
      return Store(Value, SQLULEN{FCursorType == 0 ? 0u : 1u});
    default:  // SQL_ATTR_ASYNC_ENABLE, SQL_ATTR_GET_BOOKMARK and others
      return PostState(ssHYC00);
  }
}

}  // namespace tvx
