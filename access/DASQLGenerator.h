// The update-SQL generator: the statements that write or re-read one row of a record set's
// updating table, the queries derived from the record set's own query, and the smart-fetch
// statements. What it needs of its owner (the row's buffers, the query texts, how errors are
// raised) comes through a service object of the owner's class.
//
// A statement is written into six builders, always joined in the order Head, FieldList,
// Middle, ValueList, Condition, Tail; a line break is a single LF. Each marker it writes gets a
// TDAParamInfo naming its field, whether it takes the old value, and its 1-based position in
// the builder it stands in (SQLBuilder), until GenerateKeyValuesCondition makes them absolute.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "access/QVAccessSQLGenerator.h"
#include "core/CLRClassesBuilder.h"
#include "memdata/MemDataStore.h"

namespace tvx {

class TQVRecordSet;
class TQVCommand;
class TQVConnection;
class TQVTableInfo;
class TSQLInfo;
struct TParserClass;
class TSQLGeneratorService;
class TDASQLGenerator;

namespace DASQLGeneratorConsts {
inline constexpr std::string_view Unit = "DASQLGenerator";
}

enum _TStatementType : uint8_t {
  _stQuery,
  _stInsert,
  _stUpdate,
  _stDelete,
  _stLock,
  _stRefresh,
  _stCustom,
  _stRefreshQuick,
  _stRefreshCheckDeleted,
  _stBatchUpdate,
  _stRecCount
};

struct TSQLGeneratorServiceClass {
  virtual ~TSQLGeneratorServiceClass() = default;
  virtual Owned<TSQLGeneratorService> Create() const = 0;
};

template <typename T>
struct TSQLGeneratorServiceClassOf final : TSQLGeneratorServiceClass {
  Owned<TSQLGeneratorService> Create() const override { return T::Create(); }
  static const TSQLGeneratorServiceClassOf& Instance() {
    static const TSQLGeneratorServiceClassOf instance;
    return instance;
  }
};

// The owner's side of generation. A derived class supplies the buffers and the query texts.
class TSQLGeneratorService : public TQVObject {
 public:
  const char* ClassName() const noexcept override { return "TSQLGeneratorService"; }
  virtual const TSQLGeneratorServiceClass& GetClass() const = 0;

  // The base raises a plain Exception with Message.
  [[noreturn]] virtual void RaiseError(const std::string& Message);
  virtual uint8_t* GetNewRecBuf() = 0;
  virtual uint8_t* GetOldRecBuf() = 0;
  // Asked for a blob without other signs of change; the base answers False.
  virtual bool IsFieldChanged(TFieldDesc* /*Field*/) { return false; }
  virtual bool NeedIndexedParamName(const std::string& /*Name*/) { return false; }
  virtual void GetBaseSQL(std::string& SQL) = 0;
  virtual void GetFinalSQL(std::string& SQL) = 0;

 protected:
  TSQLGeneratorService() = default;
};

struct TDASQLGeneratorClass {
  virtual ~TDASQLGeneratorClass() = default;
  virtual Owned<TDASQLGenerator> Create(const TSQLGeneratorServiceClass& ServiceClass) const = 0;
};

// The class of generator T, which has a static Create(const TSQLGeneratorServiceClass&).
template <typename T>
struct TDASQLGeneratorClassOf final : TDASQLGeneratorClass {
  Owned<TDASQLGenerator> Create(const TSQLGeneratorServiceClass& ServiceClass) const override {
    return T::Create(ServiceClass);
  }
  static const TDASQLGeneratorClassOf& Instance() {
    static const TDASQLGeneratorClassOf instance;
    return instance;
  }
};

class TDASQLGenerator : public TSQLGenerator {
 public:
  static Owned<TDASQLGenerator> Create(const TSQLGeneratorServiceClass& ServiceClass) {
    return Constructed(new TDASQLGenerator(ServiceClass));
  }
  const char* ClassName() const noexcept override { return "TDASQLGenerator"; }
  virtual const TDASQLGeneratorClass& GetClass() const {
    return TDASQLGeneratorClassOf<TDASQLGenerator>::Instance();
  }

  // ---- the queries of the record set (DASQLGeneratorQueries.cpp) ----
  Owned<TSQLGenerator> Clone() override;
  void GenerateTableSQL(std::string& SQL, const std::string& TableName,
                        const std::string& OrderFields) override;
  void GenerateRecCountSQL(std::string& SQL, bool UseBaseSQL) override;
  void GenerateSelectValues(std::string& SQL, const std::string& ValuesList) override;
  void GenerateEmptyTableSQL(std::string& SQL, const std::string& TableName) override;
  void GenerateEmptyResultSQL(std::string& SQL) override;
  void GenerateSmartFetchKeyOnlySQL(std::string& SQL,
                                    const TFieldDescArray& PrefetchedFields) override;
  void GenerateKeyValuesCondition(std::string& SQL, TSmartFetchInfo& Info,
                                  TDAParamsInfo& ParamsInfo, PItemHeader FirstItem,
                                  int32_t Count) override;
  void GenerateSmartFetchDataSQL(const std::string& SQL, TSmartFetchInfo& Info) override;

  // ---- row statements ----
  virtual void Clear();
  virtual bool FieldIsNullInBuf(TFieldDesc* Field, bool UseNew, TData& Data, uint8_t* NewBuf,
                                uint8_t* OldBuf);
  virtual bool IsFieldNull(TFieldDesc* Field, bool UseNew);
  virtual bool FieldModifiedInBuf(TFieldDesc* Field, TData& Data, uint8_t* NewBuf, uint8_t* OldBuf);
  virtual bool IsFieldModified(TFieldDesc* Field);
  virtual void GetFieldTableName(std::string& Name, TFieldDesc* Field);
  virtual void GetDecoratedParamName(std::string& Name, const std::string& Base);
  virtual int32_t MaxParamNameLength() const { return 2147483647; }
  virtual char ParamPrefix() const { return ':'; }
  virtual bool UseUnnamedParams() const { return UnnamedParams; }
  virtual void ParamMarker(std::string& Marker, TDAParamsInfo& ParamsInfo);
  // Names the parameter, writes its marker to Builder and answers its record.
  virtual TDAParamInfo* GenerateParamName(TDAParamsInfo& ParamsInfo, AnsiStringBuilder& Builder,
                                          TFieldDesc* Field, _TStatementType StatementType,
                                          TParamDirection ParamType, int32_t Index, bool IsOld,
                                          bool ForceNew);
  virtual void AddFieldToInsertList(TDAParamsInfo& ParamsInfo, TFieldDesc* Field, int32_t Index);
  virtual void AddFieldToUpdateSet(TDAParamsInfo& ParamsInfo, TFieldDesc* Field, bool ModifiedOnly,
                                   int32_t Index);
  virtual void AddFieldToRefreshList(TFieldDesc* Field);
  virtual void AddFieldToCondition(TDAParamsInfo& ParamsInfo, AnsiStringBuilder& Builder,
                                   TFieldDesc* Field, _TStatementType StatementType, int32_t Index);
  virtual void GenerateInsertSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray& KeyFields,
                                 const TFieldDescArray& DataFields, bool ModifiedOnly,
                                 int32_t Index);
  virtual void GenerateUpdateSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray& KeyFields,
                                 const TFieldDescArray& DataFields, bool ModifiedOnly,
                                 int32_t Index);
  virtual void GenerateDeleteSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray& KeyFields,
                                 const TFieldDescArray& DataFields, int32_t Index);
  virtual void GenerateLockSQL(TDAParamsInfo&, const TFieldDescArray&, const TFieldDescArray&,
                               int32_t) {}
  virtual void GenerateRefreshSelect(const TFieldDescArray& KeyFields,
                                     const TFieldDescArray& DataFields);
  virtual void GenerateRefreshFrom();
  virtual void GenerateRefreshSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray& KeyFields,
                                  const TFieldDescArray& DataFields);
  virtual void GenerateRefreshQuickSQL(TDAParamsInfo& ParamsInfo, const TFieldDescArray& KeyFields,
                                       const TFieldDescArray& DataFields);
  virtual void GenerateRefreshCheckDeletedSQL(const TFieldDescArray& KeyFields,
                                              const TFieldDescArray& DataFields);
  virtual void GenerateConditions(TDAParamsInfo& ParamsInfo, AnsiStringBuilder& Builder,
                                  _TStatementType StatementType, const TFieldDescArray& KeyFields,
                                  const TFieldDescArray& DataFields, int32_t Index);
  // The position behind "_" of a refresh alias, -1 for anything else.
  virtual int32_t ParamNameToFieldIndex(const std::string& Name);
  // The entry point for row statements; ParamsInfo receives one record per marker.
  virtual void GenerateSQL(std::string& SQL, TDAParamsInfo& ParamsInfo,
                           _TStatementType StatementType, bool ModifiedOnly = false,
                           int32_t Index = -1);

  // ---- helpers ----
  void SetRecordSet(TQVRecordSet* Value);
  TQVRecordSet* GetRecordSet() const { return RecordSet; }
  TQVCommand* GetCommand() const { return Command; }
  TSQLGeneratorService& GetService() const { return *Service; }
  TQVConnection* GetConnection() const;
  TSQLInfo& GetSQLInfo() const;
  const TParserClass& GetParserClass() const;
  bool GetQuoteNamesProp() const;
  bool GetFieldsInfoFlags() const;
  void NormalizeName(std::string& Result, const std::string& Name) const;
  void GetFieldSQLName(std::string& Name, TFieldDesc* Field, bool Qualify);
  uint8_t* GetNewRecBuf();
  uint8_t* GetOldRecBuf();
  std::string GetGeneratedSQL() const;
  TParamDesc* AddParam(TDAParamsInfo& ParamsInfo, AnsiStringBuilder& Builder, TFieldDesc* Field,
                       _TStatementType StatementType, TParamDirection ParamType, int32_t Index);
  // The data type, size and value handling of a parameter that carries Field's value.
  void DescribeParam(TParamDesc& Param, TFieldDesc* Field) const;
  std::string GetFromClause(const std::string& SQL) const;
  std::string GetWhereClause(const std::string& SQL) const;
  std::string AddWhereCondition(const std::string& SQL, const std::string& Condition) const;
  std::string AddWhereConditionEx(const std::string& SQL, const std::string& Condition) const;
  std::string SetOrderByClause(const std::string& SQL, const std::string& Fields) const;

  // The owner's second record set; not used here.
  TQVObject* Tag = nullptr;
  const std::string& GetEncryptedAliases() const { return EncryptedAliases; }
  bool GetRefreshListBuilt() const { return RefreshListBuilt; }

  AnsiStringBuilder Head{100};
  AnsiStringBuilder FieldList{100};
  AnsiStringBuilder Middle{100};
  AnsiStringBuilder ValueList{100};
  AnsiStringBuilder Condition{100};
  AnsiStringBuilder Tail{100};

 protected:
  explicit TDASQLGenerator(const TSQLGeneratorServiceClass& ServiceClass);

  // The table name of TableInfo as statements write it.
  std::string TableSQLName() const;
  // The qualified name of Field as its table's alias (or name) and a dot, then its column.
  std::string QualifiedName(TFieldDesc* Field);
  bool IsIdentity(const TFieldDesc* Field) const;

  Owned<TSQLGeneratorService> Service;
  TQVRecordSet* RecordSet = nullptr;
  TQVCommand* Command = nullptr;
  TQVTableInfo* TableInfo = nullptr;
  uint8_t* FNewRecBuf = nullptr;
  uint8_t* FOldRecBuf = nullptr;
  bool FBuffersTaken = false;
  // Nothing sets it: conditions test nulls and refresh lists alias every field.
  bool FFlagNoNullTests = false;
  bool UnnamedParams = true;
  std::string EncryptedAliases;
  bool RefreshListBuilt = false;
};

}  // namespace tvx
