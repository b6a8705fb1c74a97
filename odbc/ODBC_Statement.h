// The statement handle: its states, attributes, implicit descriptors and core record set, the
// SQL text processing, preparation and execution, and the work of the statement exports.
#pragma once

#include <sql.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/DASQLGenerator.h"
#include "access/QVAccessRecordSet.h"
#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Fetch.h"

namespace tvx {

class TODBCParams;
class TODBCSetPos;

// Frees a positioned operation kept while its columns at execution are due.
struct TSetPosDeleter {
  void operator()(TODBCSetPos* Work) const noexcept;
};

enum TStatementState : uint8_t {
  ssInactive,            // no SQL text
  ssSqlParsed,           // text processed and handed to the core; also after a cursor closes
  ssPrepared,            // prepared in the core record set
  ssNeedParamData,       // waits for data-at-execution parameters
  ssBoundParams,         // every data-at-execution parameter of the set supplied
  ssExecuted,            // executed, no cursor open
  ssParamDataAvailable,  // streamed output parameters wait to be read
  ssFetching,            // a cursor is open
  ssNeedColumnData,      // a positioned operation waits for data-at-execution columns
  ssBoundColumns,        // every data-at-execution column supplied
  ssFetched,             // a forward-only cursor reached its end
};

// A run waits for data from the application: it reads the bindings it started with.
inline bool IsDataDue(TStatementState State) {
  return State == ssNeedParamData || State == ssParamDataAvailable || State == ssNeedColumnData;
}

// Bookmark numbers for the record items of one result; entry 0 is never a valid bookmark.
// The index beside the list finds an item's number without a scan.
class TODBCBookmarks {
 public:
  TODBCBookmarks() { Clear(); }
  void Clear() {
    FItems.clear();
    FItems.push_back(nullptr);
    FIndex.clear();
  }
  uint64_t GetBookmark(const void* Item);
  const void* GetItem(uint64_t Bookmark) const noexcept {
    return Bookmark < FItems.size() ? FItems[Bookmark] : nullptr;
  }
  size_t Count() const noexcept { return FItems.size() - 1; }
  // Item was removed from the result: its number names nothing from now on.
  void Forget(const void* Item);

 private:
  std::vector<const void*> FItems;
  std::unordered_map<const void*, uint64_t> FIndex;
};

// Connects the core SQL generator of positioned operations to the statement's row buffers and
// SQL text.
class TODBCSQLGeneratorService : public TSQLGeneratorService {
 public:
  static Owned<TSQLGeneratorService> Create() {
    return Constructed<TSQLGeneratorService>(new TODBCSQLGeneratorService());
  }
  const char* ClassName() const noexcept override { return "TODBCSQLGeneratorService"; }
  const TSQLGeneratorServiceClass& GetClass() const override {
    return TSQLGeneratorServiceClassOf<TODBCSQLGeneratorService>::Instance();
  }
  // The current row as it was fetched (its old values).
  uint8_t* GetNewRecBuf() override;
  // The current row's buffer in the row set, which holds the values to write.
  uint8_t* GetOldRecBuf() override;
  void GetBaseSQL(std::string& SQL) override;
  void GetFinalSQL(std::string& SQL) override { GetBaseSQL(SQL); }

  TODBCStatement* Statement = nullptr;

 private:
  TODBCSQLGeneratorService() = default;
};

struct TODBCStatementClass {
  virtual ~TODBCStatementClass() = default;
  // A new, initialised, unregistered statement of this class.
  virtual TODBCRef<TODBCStatement> Create(TODBCConnection& Owner) const;
  static const TODBCStatementClass& Instance();
};

class TODBCStatement : public TODBCObject {
 public:
  static constexpr SQLSMALLINT cHandleType = SQL_HANDLE_STMT;

  explicit TODBCStatement(TODBCConnection& Owner);
  ~TODBCStatement() override;
  // The construction steps that call virtual operations; run by the class's Create.
  virtual void Initialize();

  TODBCConnection& GetConnection() const noexcept;
  TCallLock* GetCallLock() noexcept final {
    return static_cast<TODBCConnection*>(GetOwner())->GetCallLock();
  }

  // Core classes and options.
  virtual const TQVRecordSetClass& GetRecordSetClass() const;
  virtual const TDASQLGeneratorClass& GetSQLGeneratorClass() const;
  virtual void InitRecordSetOptions();
  int32_t GetQueryTimeout() const;
  void SetQueryTimeout(int32_t Seconds);
  virtual bool DefersPrepare() const { return true; }
  virtual bool PreparesDeferredOnExecute() const { return true; }
  // Stops a running engine call; safe from a thread that does not hold the call lock.
  virtual void InterruptEngine() noexcept;
  // SQLCancel while another thread holds the call lock: interrupts only while this statement
  // runs an engine call, so the engine handle cannot be closed under the interrupt.
  void RequestCancel() noexcept;

  // SQL text, preparation and execution.
  void ProcessSQL(std::string Text);
  virtual void SetSQL(const std::string& Text);
  virtual void DetectStatementKind();
  virtual void CountParamMarkers();
  virtual void Prepare();
  virtual void ExecuteParamSet();
  virtual void AfterExecute() {}
  void ExecuteAndOpen(int32_t Iterations);
  bool ReturnsResultSet() const;
  void ExecuteRecordSet(TQVRecordSet& Rs, int32_t Iterations);
  void DescribeResultColumns();
  void ApplyCursorType();
  void ApplyFetchMode();
  // Rows per block: for cursors read by key at least the connection's fetch-rows setting.
  uint64_t GetFetchRows() const;
  // Keyset-driven and dynamic cursors (odbc/ODBC_Keyset.cpp). The key columns of a table of
  // the result, from the catalog: the record set's key-field request.
  std::string RequestKeyFields(const std::string& TableName);
  // Gives a prepared query read by key its key fields; false when the cursor became static.
  bool SetSmartFetchKeyFields();
  void OpenByKey();
  void LimitFetch(bool& Stop);
  // The deferred preparation of the exports: false when it failed, the failure posted on the
  // statement and on Report (the handle of the call) when given.
  bool DoDeferredPrepare(TODBCObject* Report = nullptr);
  // SQLExecute, SQLExecDirect: the execution and its return code.
  SQLRETURN ExecuteStatement();

  // Cursor.
  // Positions the cursor and fills the rowset; false when it posted why it could not.
  bool FetchRowset(TFetchKind Kind, int64_t Offset);
  // Block size and direct-buffer mode for the ARD's array size (before every fetch).
  void ApplyRowsetSize();
  const TODBCRowset& GetRowset() const noexcept { return FRowset; }
  std::vector<TODBCColumnPlan>& GetColumnPlans() noexcept { return FRowset.Plans; }
  TODBCRowset& GetRowsetForPlans() noexcept { return FRowset; }
  bool UsesBookmarks() const noexcept { return FUseBookmarks != 0; }
  uint64_t GetRowsetSize() const noexcept { return FRowsetSize; }
  TODBCGetDataState& GetDataState() noexcept { return FGetData; }
  void CloseCursor();
  void ResetFetchState();
  void BreakExecution();
  void CancelDataAtExec();
  virtual bool MoreResults();
  // Catalog results (odbc/ODBC_CatalogResult.cpp): the cursor and preparation dropped, then
  // columns added one by one and the built result opened as the cursor.
  void ResetCursor();
  void AddCatalogColumn(const std::string& Name, uint16_t DataType, int32_t Size) {
    AddCatalogColumnEx(Name, DataType, Size, 0);
  }
  void AddCatalogColumnEx(const std::string& Name, uint16_t DataType, int32_t Size,
                          uint16_t SubType);
  void SetCatalogResultOpen(bool Open);
  // Text after a LIKE pattern of catalog SQL.
  virtual std::string GetLikeEscapeClause() const { return {}; }
  bool GetMetadataId() const noexcept { return FMetadataId; }
  virtual bool IsDataModification() const { return FIsModification; }
  int32_t GetParamCount() const;
  // The parameter bindings and sets of executions.
  TODBCParams& GetParams();

  // Attributes; each posts its outcome.
  void GetAttr(SQLINTEGER Attribute, SQLPOINTER Value);
  void SetAttr(SQLINTEGER Attribute, SQLPOINTER Value);

  // Descriptors.
  TODBCDescriptors& GetARD() const noexcept { return *FARD; }
  TODBCDescriptors& GetAPD() const noexcept { return *FAPD; }
  TODBCDescriptors& GetIRD() const noexcept { return *FImplicitIRD; }
  TODBCDescriptors& GetIPD() const noexcept { return *FImplicitIPD; }
  TODBCDescriptors& GetImplicitARD() const noexcept { return *FImplicitARD; }
  TODBCDescriptors& GetImplicitAPD() const noexcept { return *FImplicitAPD; }
  void SetARD(TODBCDescriptors* Desc);
  void SetAPD(TODBCDescriptors* Desc);
  void ForgetPlanKeys() noexcept;
  // Desc, an explicit descriptor, is being freed: where the statement uses it as its
  // application row or parameter descriptor, its implicit one takes its place. Called under
  // the connection's child-list lock.
  virtual void ReleaseDescriptor(const TODBCDescriptors& Desc) noexcept;

  TStatementState GetState() const noexcept { return FState; }
  bool IsDeferredPrepare() const noexcept { return FDeferredPrepare; }
  // SQLPrepare of a class that defers: the first execute or describe prepares.
  void DeferPrepare() noexcept { FDeferredPrepare = true; }
  bool IsQueryText() const noexcept { return FIsQuery; }
  bool IsModification() const noexcept { return FIsModification; }
  bool HasProcCall() const noexcept { return FHasProcCall; }
  bool ProcReturnsValue() const noexcept { return FProcReturnsValue; }
  const std::string& GetProcName() const noexcept { return FProcName; }
  const std::vector<std::string>& GetProcArgs() const noexcept { return FProcArgs; }
  TQVRecordSet& GetRecordSet() const noexcept { return *FRecordSet; }
  // Rows affected by the last execution.
  int64_t GetRowCount() const { return FRowCount; }
  // Records of the result's record set.
  int64_t GetCursorRowCount() const;
  uint8_t GetCursorType() const noexcept { return FCursorType; }
  uint64_t GetMaxRows() const noexcept { return FMaxRows; }
  const void* GetCurrentItem() const noexcept { return FCurrentItem; }
  TODBCBookmarks* GetBookmarks() const noexcept { return FBookmarks.get(); }
  TDASQLGenerator& GetGenerator() const noexcept { return *FGenerator; }
  // The buffers of positioned operations: the current row as fetched, and one per row-set row.
  uint8_t* GetFetchedRowBuffer() const noexcept { return FFetchedRowBuffer; }
  uint8_t* GetCurrentRowBuffer() const noexcept {
    return FCurrentRow < FRowBuffers.size() ? FRowBuffers[FCurrentRow] : nullptr;
  }

 protected:
  Owned<TQVRecordSet> FRecordSet;
  Owned<TQVRecordSet> FUpdateRecordSet;
  Owned<TDASQLGenerator> FGenerator;
  uint8_t* FFetchedRowBuffer = nullptr;
  std::vector<uint8_t*> FRowBuffers;

 private:
  void ParseProcedureCall(TParser& Lexer, const std::string& Text);
  void TranslateEscapes(std::string& Text);
  void CheckCursorAttrState() const;
  // The cursor cannot be read by key: it runs static, with 01S02.
  void FallBackToStatic();
  void SetCursorAttr(SQLINTEGER Attribute, SQLULEN Value);
  void SetUseBookmarks(uint8_t Value);
  TODBCDescriptors* CheckAppDescriptor(SQLPOINTER Value, const TODBCDescriptors& Implicit);
  void AttachDescriptor(TODBCDescriptors& Desc);
  uint64_t GetRowNumber() const;

  TODBCRef<TODBCDescriptors> FImplicitARD, FImplicitAPD, FImplicitIRD, FImplicitIPD;
  TODBCDescriptors* FARD = nullptr;
  TODBCDescriptors* FAPD = nullptr;
  std::unique_ptr<TODBCBookmarks> FBookmarks;
  TStatementState FState = ssInactive;
  uint8_t FCursorType = 0;  // 0 forward-only, 1 static, 2 keyset-driven, 3 dynamic
  uint64_t FMaxRows = 0;
  uint64_t FRowsetSize = 1;  // SQL_ROWSET_SIZE of SQLExtendedFetch
  bool FRetrieveData = true;
  bool FMetadataId = false;
  uint8_t FUseBookmarks = 0;
  SQLPOINTER FFetchBookmarkPointer = nullptr;
  int64_t FRowCount = -1;
  TODBCRowset FRowset;
  uint64_t FCurrentRow = 0;
  const void* FCurrentItem = nullptr;
  TODBCGetDataState FGetData;
  bool FDeferredPrepare = false;
  bool FIsQuery = false;
  bool FIsModification = false;
  bool FHasProcCall = false;
  bool FProcReturnsValue = false;
  std::string FProcName;
  std::vector<std::string> FProcArgs;
  // Whether an execution or preparation runs, and the SQLCancel calls between their look at it
  // and their interrupt: a run's end waits for those, so no interrupt reaches a later statement.
  std::atomic<bool> FEngineRunning{false};
  std::atomic<int32_t> FCancelsInFlight{0};
  std::unique_ptr<TODBCParams> FParams;
  // A positioned operation waiting for columns at execution (ssNeedColumnData).
  std::unique_ptr<TODBCSetPos, TSetPosDeleter> FPendingSetPos;
  friend class TEngineRun;
  friend class TODBCParams;
  friend class TODBCSetPos;
};

// The work of the statement exports; each runs the common frame on its handle.
SQLRETURN PrepareExport(SQLHSTMT Statement, SQLCHAR* Text, SQLINTEGER TextLength) noexcept;
SQLRETURN ExecDirectExport(SQLHSTMT Statement, SQLCHAR* Text, SQLINTEGER TextLength) noexcept;
SQLRETURN ExecuteExport(SQLHSTMT Statement) noexcept;
SQLRETURN NumResultColsExport(SQLHSTMT Statement, SQLSMALLINT* ColumnCount) noexcept;
SQLRETURN RowCountExport(SQLHSTMT Statement, SQLLEN* RowCount) noexcept;
SQLRETURN FreeStmtExport(SQLHSTMT Statement, SQLUSMALLINT Option) noexcept;
SQLRETURN CancelExport(SQLHSTMT Statement) noexcept;
SQLRETURN CloseCursorExport(SQLHSTMT Statement) noexcept;
SQLRETURN MoreResultsExport(SQLHSTMT Statement) noexcept;
SQLRETURN CursorNameExport(SQLHSTMT Statement) noexcept;
SQLRETURN GetStmtAttrExport(SQLHSTMT Statement, SQLINTEGER Attribute, SQLPOINTER Value) noexcept;
SQLRETURN SetStmtAttrExport(SQLHSTMT Statement, SQLINTEGER Attribute, SQLPOINTER Value) noexcept;

}  // namespace tvx
