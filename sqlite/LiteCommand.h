// TSQLiteCommand: one SQL text of one or more statements run on the engine with bound
// parameters, and its parameter description TSQLiteParamDesc.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "access/QVAccessCommand.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteDataTypeMap.h"

namespace tvx {

class TBlob;

class TSQLiteParamDesc : public TParamDesc {
 public:
  static Owned<TParamDesc> Create() { return Constructed(new TSQLiteParamDesc()); }
  const char* ClassName() const noexcept override { return "TSQLiteParamDesc"; }

  // The name the engine knows the parameter by (the marker's name without ':').
  std::string BindName;

 protected:
  TSQLiteParamDesc() = default;
};

struct TSQLiteParamDescClass final : TParamDescClass {
  Owned<TParamDesc> Create() const override { return TSQLiteParamDesc::Create(); }
  static const TSQLiteParamDescClass& Instance() {
    static const TSQLiteParamDescClass instance;
    return instance;
  }
};

class TSQLiteCommand;

// Binds the values of one batch row straight from where the caller keeps them, in place of
// the parameters' variants: engine parameters 1..Count from parameters First.. of row Row.
// False refuses the row's values before anything of the execution has run: the command then
// stops without a step (ValuesRefused). A binder refuses only for a one-statement text
// (SingleStatement), whose one statement is bound before anything runs.
class TSQLiteParamBinder {
 public:
  virtual ~TSQLiteParamBinder() = default;
  virtual bool BindRow(TSQLiteCommand& Command, sqlite3_stmt* Statement, int32_t First,
                       int32_t Count, int32_t Row) = 0;
  // The parameters it binds, from the first; the command binds those behind them (markers a
  // generated text adds, as the key values of a cursor read by key) from their own values.
  virtual int32_t BoundParamCount() const = 0;
};

// UTF-16 to UTF-8 into Out (room for 3 bytes per unit); lone surrogates become U+FFFD.
size_t EncodeUtf8Into(std::u16string_view W, char* Out);

class TSQLiteCommand : public TQVCommand {
 public:
  static Owned<TQVCommand> Create() { return Constructed(new TSQLiteCommand()); }
  ~TSQLiteCommand() override;
  const char* ClassName() const noexcept override { return "TSQLiteCommand"; }
  const TQVCommandClass& GetClass() const override;
  static const TSQLInfoClass& StaticSQLInfoClass();
  static const TParserClass* StaticParserClass();
  static const TParamDescClass& StaticParamDescClass() { return TSQLiteParamDescClass::Instance(); }
  static const TQVMapRulesClass& StaticMapRulesClass() { return TLiteMapRulesClass::Instance(); }
  // The record sets' table entries are TSQLiteTableInfo (defined with the record set).
  static const TQVTableInfoClass& StaticTableInfoClass();

  void CreateBatchCommand() override {}
  bool NeedBatchTransaction() const override { return true; }
  bool NeedBatchSavepoint() const override { return true; }
  void ExecuteBatchRows(int32_t Iters, int32_t Offset) override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() const override { return Statement != nullptr; }
  void Execute() override;
  void ReleaseStatement() noexcept override;
  void SetConnection(TQVConnection* Value) override;
  TCursorState GetCursorState() const override { return CursorState; }
  void SetCursorState(TCursorState Value) override { CursorState = Value; }
  void SetSQL(const std::string& Value) override;
  std::string ParseSQL(const std::string& ASQL, TParamDescs* AParams,
                       std::string_view Prefix = {}) override;
  TParsedSQLType DetectSQLType() override;
  // Stored procedures are not supported: always raises.
  [[noreturn]] void CreateProcCall(std::string& ASQL, const std::string& Name, bool NeedDescribe,
                                   bool IsQuery);
  bool GetProp(int32_t Prop, Variant& Value) override;
  void BreakExec() override;
  void LoadDateTimeFormats() {}

  void CheckError(int32_t ResultCode) { Connection->Check(ResultCode); }
  void BindParam(int32_t Index, uint16_t DataType, uint16_t SubDataType, bool IsNull,
                 const Variant& Value);
  // The values the binder gives for batch row Row become the parameters' own values, and the
  // binder is dropped: statements run from this text after the call has returned (a cursor
  // read by key) bind what the execution bound, not the application's buffers of later.
  void TakeBinderValues(int32_t Row);

  TSQLiteConnection* GetSQLiteConnection() const { return Connection; }
  sqlite3_stmt* GetStatement() const { return Statement; }
  int32_t GetLastStepResult() const { return LastStepResult; }
  int32_t GetRowsAffected() const { return RowsAffected; }
  // The prepared text is one statement.
  bool SingleStatement() const noexcept { return Statement && Tail == TextStart && Remaining == 0; }
  // Resets the statement and drops the blobs bound without a copy.
  void ResetStatement();

  TCursorState CursorState = csInactive;
  // When set, parameter values come from the binder, not from Params' values.
  TSQLiteParamBinder* ParamBinder = nullptr;
  int32_t LastStepResult = 0;
  int32_t RowsAffected = 0;
  // The last execution stopped before its step: the binder refused the values.
  bool ValuesRefused = false;
  // A number unique in the process for each statement compiled: a caller's decision made on
  // one compiled statement holds while the stamp stays.
  uint64_t PrepareStamp = 0;
  bool InRecordSetExecute = false;
  bool IsRowsPragma = false;
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:nn:ss";

 protected:
  TSQLiteCommand() = default;

  void InternalPrepare();
  void InternalExecute();
  bool BindParams(int32_t Row);
  void BindParamValue(int32_t Index, TParamDesc& Param, int32_t Row);
  bool BindPlainValue(int32_t Index, uint16_t DataType, const Variant& Value);
  void BindText(int32_t Index, const char* Text, size_t Length);
  void BindWideText(int32_t Index, std::u16string_view Text);
  void BindTextValue(int32_t Index, const Variant& Value);
  void BindBlobValue(int32_t Index, const Variant& Value);
  void ReleaseBoundBlobs() noexcept;
  // Keeps a reference to the blob bound without a copy at Index.
  void HoldBoundBlob(int32_t Index, TBlob* Blob);
  // Retries Call while the database is busy or locked, up to the busy timeout in seconds.
  template <typename F>
  int32_t RetryBusy(F&& Call);

 private:
  TSQLiteConnection* Connection = nullptr;
  sqlite3_stmt* Statement = nullptr;
  std::string TextBuffer;
  const char* TextStart = "";
  const char* Tail = "";
  const char* NextTail = nullptr;
  int32_t Remaining = 0;
  // Nameless '?' markers bound by the earlier statements of the text in this pass.
  int32_t NamelessBound = 0;
  std::vector<char> Utf8Buffer;
  // The blobs bound without a copy, by parameter index - 1 (nil where none).
  std::vector<TBlob*> BoundBlobs;
};

}  // namespace tvx
