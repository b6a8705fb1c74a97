// The provider-neutral SQL command (TQVCommand): the SQL text and the final text sent to the
// database, the parameter-marker scan, statement classification and batch execution with its
// transaction and savepoint handling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "access/QVAccessFields.h"
#include "access/QVAccessSQLInfo.h"
#include "access/QVAccessTables.h"
#include "access/QVAccessTypes.h"
#include "memdata/QVParser.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

class TQVConnection;
class TQVCommand;
class TQVTransaction;

// The class-level factories of a command class.
struct TQVCommandClass {
  virtual ~TQVCommandClass() = default;
  virtual Owned<TQVCommand> Create() const = 0;
  virtual const TQVTableInfoClass& GetTableInfoClass() const {
    return TQVTableInfoClass::Instance();
  }
  virtual const TSQLInfoClass& GetSQLInfoClass() const { return TSQLInfoClass::Instance(); }
  // Every provider answers its own SQL parser class; the base fails an assertion.
  virtual const TParserClass* GetParserClass() const;
  virtual const TParamDescClass& GetParamDescClass() const { return TParamDescClass::Instance(); }
  virtual const TQVMapRulesClass& GetMapRulesClass() const { return TQVMapRulesClass::Instance(); }
};

// The class of command T (static Create()). T may supply any of the static factories
// StaticTableInfoClass, StaticSQLInfoClass, StaticParserClass, StaticParamDescClass and
// StaticMapRulesClass; the others are the base's.
template <typename T>
struct TQVCommandClassOf : TQVCommandClass {
  Owned<TQVCommand> Create() const override { return T::Create(); }
  const TQVTableInfoClass& GetTableInfoClass() const override {
    if constexpr (requires { T::StaticTableInfoClass(); }) return T::StaticTableInfoClass();
    return TQVCommandClass::GetTableInfoClass();
  }
  const TSQLInfoClass& GetSQLInfoClass() const override {
    if constexpr (requires { T::StaticSQLInfoClass(); }) return T::StaticSQLInfoClass();
    return TQVCommandClass::GetSQLInfoClass();
  }
  const TParserClass* GetParserClass() const override {
    if constexpr (requires { T::StaticParserClass(); }) return T::StaticParserClass();
    return TQVCommandClass::GetParserClass();
  }
  const TParamDescClass& GetParamDescClass() const override {
    if constexpr (requires { T::StaticParamDescClass(); }) return T::StaticParamDescClass();
    return TQVCommandClass::GetParamDescClass();
  }
  const TQVMapRulesClass& GetMapRulesClass() const override {
    if constexpr (requires { T::StaticMapRulesClass(); }) return T::StaticMapRulesClass();
    return TQVCommandClass::GetMapRulesClass();
  }
  static const TQVCommandClassOf& Instance() {
    static const TQVCommandClassOf instance;
    return instance;
  }
};

using TBatchExecutedEvent = std::function<void(bool Success)>;

class TQVCommand : public TQVObject {
 public:
  ~TQVCommand() override;
  const char* ClassName() const noexcept override { return "TQVCommand"; }

  // This object's class; every concrete command answers its TQVCommandClassOf.
  virtual const TQVCommandClass& GetClass() const = 0;
  const TParserClass* GetParserClass() const { return GetClass().GetParserClass(); }

  virtual Owned<TSQLInfo> CreateSQLInfo();
  // Called after each "?" written for a parameter; empty in the base.
  virtual void ParamMarkerWritten(std::string& Builder, TParser& Parser, TParamDesc* Param);
  // True when the token after a marker (Code; PrevCode before the marker) is no parameter name.
  virtual bool IsNotParamToken(int32_t Code, int32_t PrevCode) const;
  virtual void CreateBatchCommand();
  virtual std::string GetBatchSQL(int32_t Iters, int32_t Offset);
  virtual int32_t GetBatchIters(int32_t Iters) { return Iters; }
  virtual bool NeedBatchTransaction() const { return false; }
  virtual bool NeedBatchSavepoint() const { return false; }
  virtual void ExecuteBatchRows(int32_t Iters, int32_t Offset);
  virtual void Prepare();
  virtual void Unprepare();
  virtual bool GetPrepared() const = 0;
  virtual void Execute() = 0;
  virtual void ExecuteBatch(int32_t Iters, int32_t Offset);
  virtual void ReleaseStatement() {}
  virtual void SetConnection(TQVConnection* Value) { FConnection = Value; }
  virtual void SetTransaction(TQVTransaction* Value) { (void)Value; }
  virtual TCursorState GetCursorState() const = 0;
  virtual void SetCursorState(TCursorState Value) = 0;
  virtual void SetSQL(const std::string& Value);
  // The parameter scan: markers ":name", ":1", ":@x", ':"q"' and "?" become "?" (or Prefix and
  // the name when Params is nil), with one ParamsInfo record per marker.
  virtual std::string ParseSQL(const std::string& ASQL, TParamDescs* AParams,
                               std::string_view Prefix = {});
  virtual TParsedSQLType DetectSQLType() { return ParseSQLType(FinalSQL); }
  virtual TParsedSQLType ParseSQLType(const std::string& Text);
  virtual bool IsValidBatchSQL();
  virtual bool IsSupportedParamDataType(uint16_t DataType) const { return DataType < 34; }
  virtual TParamDesc* AddParam();
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;
  virtual void BreakExec() {}

  TQVConnection* GetConnection() const { return FConnection; }
  const std::string& GetSQL() const { return SQL; }
  void ReParseSQL() { FinalSQL = ParseSQL(SQL, &Params); }
  void ClearParams() { Params.Clear(); }
  void AddParamPosition(std::string_view Name, int32_t StartPosition, int32_t EndPosition,
                        TParamDesc* Param);
  TSQLInfo& GetSQLInfo();
  TQVCommand* GetBatchCommand() const { return BatchCommand.get(); }
  TParsedSQLType GetSQLType() const { return ParsedSQLType; }
  // "SAVEPOINT_BU_" and 16 upper-case hex digits naming this object.
  std::string BatchSavepointName() const;

  Owned<TSQLInfo> OwnSQLInfo;
  TQVCommand* ParentCommand = nullptr;
  Owned<TQVCommand> BatchCommand;
  TCommandType CommandType = ctUnknown;
  std::string FinalSQL;
  std::string SQL;
  TParsedSQLType ParsedSQLType = qtUnparsed;
  TParsedSQLType& SQLType = ParsedSQLType;
  TParamDescs Params;
  TDAParamsInfo ParamsInfo;
  bool AutoCommit = false;
  TBatchExecutedEvent OnBatchExecuted;
  bool AutoCreateParams = true;
  bool KeepSQLUnparsed = false;
  bool QuoteNames = false;
  bool TrimFixedChar = false;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
  int32_t BatchIters = 1;
  int32_t BatchOffset = 0;
  int32_t BatchExecuted = 0;

 protected:
  TQVCommand() = default;

 private:
  void HandleMarker(TParser& Parser, const std::string& ASQL, std::string& Builder,
                    TParamDescs* AParams, std::string_view Prefix, int32_t PrevCode, int32_t Index,
                    size_t MarkerStart);

  TQVConnection* FConnection = nullptr;
};

}  // namespace tvx
