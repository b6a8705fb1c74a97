// The parameters of a statement: the binding plan decided from the descriptors once per
// execution, the parameter sets of an execution (one core batch, or one execution per set),
// data at execution, and the work of the parameter exports.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "odbc/ODBC_Errors.h"
#include "odbc/ODBC_Statement.h"
#include "sqlite/LiteCommand.h"

namespace tvx {

class TAppDesc;
class TIPDesc;

// How a value is read from the application's buffer.
enum TParamSource : uint8_t {
  psChar,      // UTF-8 bytes
  psWChar,     // UTF-16 units
  psBinary,    // bytes
  psSigned,    // a signed integer of Width bytes
  psUnsigned,  // an unsigned integer of Width bytes
  psFloat,
  psDouble,
  psDate,
  psTime,
  psTimestamp,
  psNumeric,
  psGuid,
  psInterval,  // SQL_INTERVAL_STRUCT of the kind in Width
};

// What the engine receives, by the parameter's SQL type.
enum TParamTarget : uint8_t {
  ptText,
  ptBlob,
  ptInteger,  // within Min..Max
  ptReal,
  ptNumeric,  // exact: integers as integers, decimal text as checked text
  ptDate,
  ptTime,
  ptTimestamp,
};

// The conversions read without the general switch: values that always reach the engine as
// they are, decided with the plan.
enum TParamFast : uint8_t {
  pfNone,
  pfInt32,   // a 32-bit signed integer into a range that holds every one
  pfInt64,   // a 64-bit signed integer into the 64-bit range
  pfDouble,  // a double into a real or numeric target
  pfText,    // UTF-8 into a character target
  pfBytes,   // bytes, which go unchanged
};

// A value ready for the engine; text and bytes point into the application's buffer or into
// the parameter's scratch buffer.
struct TParamValue {
  // vkUnread: not read yet, or not kept (it must be read from its set again).
  enum TKind : uint8_t { vkUnread, vkNull, vkInteger, vkReal, vkText, vkBlob } Kind = vkUnread;
  int64_t Integer = 0;
  double Real = 0;
  const char* Data = nullptr;
  size_t Size = 0;
};

// The binding of one parameter as decided for an execution.
struct TParamPlan {
  int32_t Number = 0;  // 1-based
  int16_t CType = 0;
  TParamSource Source = psChar;
  uint8_t Width = 0;  // bytes of an integer source; the kind (1-13) of an interval source
  TParamTarget Target = ptText;
  TParamFast Fast = pfNone;
  uint8_t IntervalKind = 0;  // the kind of an interval SQL type, whose text an interval takes
  bool Output = false;       // SQL_PARAM_OUTPUT: nothing is read, the engine gets NULL
  int64_t Min = 0;           // integer targets
  uint64_t Max = 0;          //
  uint64_t MaxUnits = 0;     // text and byte targets, in source units; 0 without limit
  uint64_t FixedSize = 0;    // the C type's size; 0 for text and bytes
  uint64_t BufferLength = 0;
  // The pointers as bound, and the addresses of set 0 with the bind offset added (null where
  // the pointer as bound is null).
  const uint8_t* DataBase = nullptr;
  const uint8_t* IndicatorBase = nullptr;
  const uint8_t* LengthBase = nullptr;
  const uint8_t* Data = nullptr;
  const uint8_t* Indicator = nullptr;
  const uint8_t* Length = nullptr;
  uint64_t DataStride = 0;
  uint64_t LengthStride = 0;
  // Data at execution of the current set: the pieces joined, in the C type's form.
  std::string Pieces;
  uint32_t PieceCount = 0;
  bool PieceNull = false;
  // The value read for set ReadySet, bound without reading it again.
  TParamValue Ready;
  uint64_t ReadySet = UINT64_MAX;
  // Converted text of the value bound last, and UTF-16 text moved to an aligned place; both
  // keep their room from set to set.
  std::string Scratch;
  std::u16string Wide;
};

// Reads a value of Length bytes (SQL_NTS resolved by the caller) at Data in the plan's form
// and converts it for the engine: ssSuccess, a warning (01S07) with the value, or the error.
TSQLState ConvertParamValue(TParamPlan& Plan, const uint8_t* Data, int64_t Length,
                            TParamValue& Value);

// Decides how values of CType reach the engine's form of SQLType: source, width, target and
// the C type's fixed size (SQL_C_DEFAULT: the default C type of DataType and SubType). False
// when no conversion exists.
bool PlanValueConversion(int16_t CType, int16_t SQLType, uint16_t DataType, uint16_t SubType,
                         TParamPlan& Plan);
// The fast conversion of a decided plan (pfNone where its values need the general one).
TParamFast FastPathOf(const TParamPlan& Plan);
// Reads one value at Data with the length its indicator gave (SQL_NTS ends at the zero within
// the plan's BufferLength; fixed-size types take their size) and converts it.
TSQLState ReadBufferValue(TParamPlan& Plan, const uint8_t* Data, int64_t Length,
                          TParamValue& Value);
// Data at execution: one piece appended to the plan's pieces (HY019 for a second piece of a
// fixed-size type, HY020 for a null joined with another), and the joined pieces converted (no
// piece or a null piece: NULL).
void ResetPieces(TParamPlan& Plan) noexcept;
TSQLState AppendPiece(TParamPlan& Plan, const void* Data, int64_t Length);
TSQLState ReadPieces(TParamPlan& Plan, TParamValue& Value);

// What a plan is decided from: the binding fields of a parameter's APD and IPD records.
struct TParamBindingKey {
  const void* Data = nullptr;
  const void* Indicator = nullptr;
  const void* Length = nullptr;
  int64_t OctetLength = 0, AppLength = 0, ImpLength = 0, ValueSize = 0;
  int16_t AppType = 0, AppCode = 0, ImpType = 0, ImpCode = 0, Precision = 0, Scale = 0;
  int16_t DataType = 0, ParameterType = 0;
  bool operator==(const TParamBindingKey&) const = default;
};

class TODBCParams final : public TSQLiteParamBinder {
 public:
  explicit TODBCParams(TODBCStatement& Stmt) : FStmt(Stmt) {}

  // ExecuteParamSet: every parameter set of the APD, from the start or resumed after data
  // at execution.
  void Execute();
  // SQLParamData: the next parameter of the current set that waits for data.
  bool NextDataAtExec(SQLPOINTER& Token);
  // SQLPutData: one piece of the current parameter.
  void PutData(SQLPOINTER Data, SQLLEN Length);
  void ClearProgress() noexcept;
  // SQLParamData's own state changes: all data supplied, or the streams read.
  void SetState(TStatementState State) noexcept;
  // The plans are checked again in full at the next execution.
  void ForgetPlanKey() noexcept { FKeyIPD = nullptr; }

  bool BindRow(TSQLiteCommand& Command, sqlite3_stmt* Statement, int32_t First, int32_t Count,
               int32_t Row) override;
  int32_t BoundParamCount() const override { return static_cast<int32_t>(FPlans.size()); }

 private:
  // The plans of the statement's Count parameters.
  bool BuildPlans(int32_t Count);
  [[gnu::noinline]] bool RebuildPlans(int32_t Count);
  bool BuildPlan(int32_t Number, TAppDesc& App, TIPDesc& Imp, TParamPlan& Plan);
  void ResolveAddresses(uint64_t Offset);
  bool IsIgnored(uint64_t Set) const;
  void SetStatus(uint64_t Set, SQLUSMALLINT Status) const;
  void StoreProcessed(uint64_t Count) const;
  bool IsAtExec(const TParamPlan& Plan, uint64_t Set) const;
  bool AnyAtExec() const;
  // Reads and checks the values of Set, posting per-set records; the highest state.
  TSQLState PutParamSet(uint64_t Set);
  // Reads, checks and binds each value of the current set in one step; false (nothing posted)
  // for a set PutParamSet must read.
  bool BindPlainRow(TSQLiteCommand& Command, sqlite3_stmt* Statement, int32_t First, int32_t Count);
  TSQLState CheckAtExecValues(uint64_t Set);
  TSQLState ReadAndKeep(TParamPlan& Plan, uint64_t Set, int64_t Length, bool Null);
  // Set's value of Plan; Length and Null as the set's length and indicator give them.
  TSQLState ReadValue(TParamPlan& Plan, uint64_t Set, int64_t Length, bool Null,
                      TParamValue& Value);
  TSQLState ReadValue(TParamPlan& Plan, uint64_t Set, TParamValue& Value);
  void SizeCoreParams(int32_t Count);
  // How the execution runs (batch, thin path, values copied), decided again only when the
  // command was compiled again, the plans changed or more than one set is executed.
  void DecideExecution();
  bool DecisionStands(const TODBCConnection& Conn) const;
  // StartTransactionIfNeeded, answered at once while the transaction is open.
  bool StartTransaction(TODBCConnection& Conn);
  bool ReadBatchColumns(bool& Ignored);
  void RunBatch();
  void RunSets();
  // One set of a prepared change without rows, run on the engine command itself.
  bool DirectChange() const;
  bool PlainSetAllowed() const;
  bool ExecuteChange(bool Plain);
  void StopSets() const;
  void WriteOutputs(uint64_t Set);

  TODBCStatement& FStmt;
  // The record set's command as the SQLite command the values are bound to, found once.
  const TQVCommand* FCoreCommand = nullptr;
  TSQLiteCommand* FCommand = nullptr;
  std::vector<TParamPlan> FPlans;
  // The bindings the plans were decided from; the plans stay while these are unchanged.
  std::vector<TParamBindingKey> FKeys;
  const void* FKeyAPD = nullptr;
  int64_t FKeyBindType = -1;
  // The parameter descriptors' epochs at the last check; while both stand the keys are not read.
  const void* FKeyIPD = nullptr;
  uint64_t FKeyAPDEpoch = 0;
  uint64_t FKeyIPDEpoch = 0;
  // The bind offset the plans' addresses were resolved with.
  uint64_t FAddressOffset = 0;
  bool FAddressesValid = false;
  // The sets a batch executes, when some are ignored.
  std::vector<uint64_t> FUsedSets;
  // The values set by set, as a batch's check read them.
  std::vector<TParamValue> FBatchValues;
  uint64_t FSetCount = 1;
  uint64_t FSet = 0;       // ParamSetIndex
  int32_t FPutNumber = 0;  // PutDataNumber
  int64_t FRowTotal = 0;
  bool FBatch = false;
  bool FDirect = false;      // a change without rows on a writable connection: ExecuteChange
  bool FHasOutputs = false;  // a plan of an output parameter
  bool FStarted = false;     // this execution started the connection's transaction
  bool FCopyValues = false;  // a query reads its parameters again while it is fetched
  // Every plan takes its values as they stand (a fast conversion, or an output parameter).
  bool FPlainPlans = false;
  // The sets of a single-statement direct change may be bound straight from the buffers.
  bool FPlain = false;
  // The current set is bound straight from the buffers (BindPlainRow).
  bool FPlainSet = false;
  // The core parameters are sized for one set since the last decision.
  bool FCoreSingle = false;
  // Counts the times the plans were decided; a decision names the count it was made at.
  uint64_t FPlansVersion = 0;
  // The connection's own transaction and the engine, as the last decision found them.
  TQVTransaction* FTransaction = nullptr;
  TSQLite3API* FEngine = nullptr;
  bool FDecided = false;
  uint64_t FDecidedPlans = 0;
  uint64_t FDecidedStamp = 0;
  TParsedSQLType FDecidedType = qtUnparsed;
  bool FReadOnlyMode = false;
  bool FDecidedReadOnly = false;
};

// The work of the parameter exports.
SQLRETURN BindParameterExport(SQLHSTMT Statement, SQLUSMALLINT ParameterNumber,
                              SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                              SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                              SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValue,
                              SQLLEN BufferLength, SQLLEN* StrLenOrInd) noexcept;
SQLRETURN NumParamsExport(SQLHSTMT Statement, SQLSMALLINT* ParameterCount) noexcept;
SQLRETURN DescribeParamExport(SQLHSTMT Statement, SQLUSMALLINT ParameterNumber,
                              SQLSMALLINT* DataType, SQLULEN* ParameterSize,
                              SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) noexcept;
SQLRETURN ParamDataExport(SQLHSTMT Statement, SQLPOINTER* Value) noexcept;
SQLRETURN PutDataExport(SQLHSTMT Statement, SQLPOINTER Data, SQLLEN StrLenOrInd) noexcept;

}  // namespace tvx
