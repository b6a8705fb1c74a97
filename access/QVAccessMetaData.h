// TQVMetaData, the provider-neutral catalog: a request names a kind ("tables", "columns", ...)
// and restrictions as NAME=value lines; the answer is an in-memory result store with fixed
// columns per kind, positioned before its first row. TDataHelper writes and reads rows of a
// store through one record buffer with values as variants.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessRecordSet.h"
#include "access/QVAccessTypes.h"
#include "core/QVTypes.h"
#include "core/Variant.h"
#include "memdata/MemDataList.h"

namespace tvx {

class TQVConnection;
class TQVTransaction;
class TQVMetaData;

// ---------------------------------------------------------------------------------------------
// TDataHelper

// Rows are written as InitRecord, SetFieldValue per column, AppendRecord, and read with
// NextRecord and GetFieldValue. Field numbers count from 1. The store is not owned.
class TDataHelper {
 public:
  explicit TDataHelper(TData& AData) : FData(&AData) {}
  ~TDataHelper();
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  // A record buffer of the store's current layout (the old one is freed).
  void AllocBuffer();
  void FreeBuffer() noexcept;
  // All fields null; per-record objects (blobs included) created when the layout needs them.
  void InitRecord();
  // The buffer's per-record objects pass to the appended record.
  void AppendRecord();
  // The next record into the buffer; False at the end of the data.
  bool NextRecord();
  void GetFieldValue(Variant& Value, int32_t FieldNo);
  void SetFieldValue(int32_t FieldNo, const Variant& Value);

  TData& GetData() const noexcept { return *FData; }
  uint8_t* GetBuffer() const noexcept { return FBuffer; }

 private:
  TFieldDesc* FieldOf(int32_t FieldNo) const;
  // Frees the per-record objects that InitRecord created and no record took over.
  void DropOwnObjects() noexcept;

  TData* FData;
  uint8_t* FBuffer = nullptr;
  bool FOwnsObjects = false;
};

// ---------------------------------------------------------------------------------------------
// TQVMetaData

// One result column of a kind: name, field data type and length (0: not set).
struct TMetaDataColumn {
  const char* Name;
  uint16_t DataType;
  int32_t Length;
};

// A source and a destination field number for CopyRecordFields.
struct TFieldNoPair {
  int32_t SourceFieldNo;
  int32_t DestFieldNo;
};

using TStringList = std::vector<std::string>;

struct TQVMetaDataClass {
  virtual ~TQVMetaDataClass() = default;
  virtual Owned<TQVMetaData> Create() const = 0;
};

template <typename T>
struct TQVMetaDataClassOf final : TQVMetaDataClass {
  Owned<TQVMetaData> Create() const override { return T::Create(); }
  static const TQVMetaDataClassOf& Instance() {
    static const TQVMetaDataClassOf instance;
    return instance;
  }
};

// A provider derives from it, supplies CreateRecordSet and the Get operations of the kinds it
// answers, and builds through Constructed so that CreateRecordSet runs once the object is
// complete. Each request closes the result store and the record set, redefines the result
// columns and reopens the store: the store of the previous request is then invalid.
class TQVMetaData : public TQVObject {
 public:
  ~TQVMetaData() override;
  const char* ClassName() const noexcept override { return "TQVMetaData"; }

  // The entry point: the result store of the kind LowerCase(Trim(MetaDataKind)).
  TMemData& GetMetaData(TQVConnection* Connection, TQVTransaction* Transaction,
                        std::string_view MetaDataKind, const TStrValueStringList& Restrictions);

  // ---- virtual operations ----
  virtual Owned<TQVRecordSet> CreateRecordSet() = 0;
  virtual TMemData& InternalGetMetaData(std::string_view Kind,
                                        const TStrValueStringList& Restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void GetMetaDataKindsList(TStringList& List);
  virtual TMemData& GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  virtual void GetRestrictionsList(TStringList& List, std::string_view Kind);
  virtual TMemData& GetRestrictions(const TStrValueStringList& Restrictions);
  virtual void CreateTablesFields();
  virtual TMemData& GetTables(const TStrValueStringList& Restrictions) = 0;
  virtual void CreateColumnsFields();
  virtual TMemData& GetColumns(const TStrValueStringList& Restrictions) = 0;
  virtual void CreateProceduresFields();
  virtual TMemData& GetProcedures(const TStrValueStringList& Restrictions) = 0;
  virtual void CreateProcedureParametersFields();
  virtual TMemData& GetProcedureParameters(const TStrValueStringList& Restrictions) = 0;
  virtual void CreateIndexesFields();
  virtual TMemData& GetIndexes(const TStrValueStringList& Restrictions) = 0;
  virtual void CreateIndexColumnsFields();
  virtual TMemData& GetIndexColumns(const TStrValueStringList& Restrictions) = 0;
  virtual void CreateConstraintsFields();
  virtual TMemData& GetConstraints(const TStrValueStringList& Restrictions) = 0;
  virtual void CreateConstraintColumnsFields();
  virtual TMemData& GetConstraintColumns(const TStrValueStringList& Restrictions);
  virtual TMemData& GetDatabases(const TStrValueStringList& Restrictions);
  virtual void CreateDatabasesFields();
  virtual TMemData& GetDataTypes(const TStrValueStringList& Restrictions);
  virtual TMemData& GetUsers(const TStrValueStringList& Restrictions);
  virtual TMemData& GetRoles(const TStrValueStringList& Restrictions);
  virtual TMemData& GetUserDefinedTypes(const TStrValueStringList& Restrictions);
  virtual TMemData& GetPackages(const TStrValueStringList& Restrictions);

  // ---- helpers for providers ----
  void GetMetaDataKindNames(TStringList& List);
  void GetRestrictionNames(TStringList& List, std::string_view Kind);
  // Appends a column to the result store's field list; its field number is its place from 1.
  void AddResultField(std::string_view Name, uint16_t DataType, int32_t Length);
  // Field SourceFieldNos[i] of the record-set helper's buffer into field DestFieldNos[i] of the
  // result helper's buffer; the two lists must be of equal length.
  void CopyRecordFields(std::span<const int32_t> SourceFieldNos,
                        std::span<const int32_t> DestFieldNos);
  void CopyRecordFields(std::span<const TFieldNoPair> Pairs);
  // One flag per name: all True for an empty text, else True for the names that a
  // comma-separated piece names (trimmed, compared upper-cased, locale-aware).
  static void ParseTypesList(std::vector<bool>& Flags, std::string_view Text,
                             std::span<const std::string_view> Names);
  // The distinct non-empty comma-separated pieces, trimmed and upper-cased, sorted; one empty
  // entry when there are none.
  static void ParseRestrictionList(std::string_view Text, TStringList& List);
  // Appends "Column = 'value'" (the value unquoted as a name, its single quotes doubled) or,
  // for an empty value with AllowNull, "Column IS NULL"; " AND " joins it to earlier text.
  void AddRestrictionCondition(std::string& WhereText, std::string_view ColumnName,
                               std::string_view Value, bool AllowNull);

  TMemData& GetResult() const noexcept { return *FMemData; }
  TDataHelper& GetResultHelper() const noexcept { return *FMemDataHelper; }
  TQVRecordSet& GetRecordSet() const noexcept { return *FRecordSet; }
  TDataHelper& GetRecordSetHelper() const noexcept { return *FRecordSetHelper; }
  const std::string& GetRestrictionOperator() const noexcept { return FOperator; }

 protected:
  TQVMetaData();
  // The provider's record set, with mapping off, fetch-all on and flat buffers off.
  void AfterConstruction() override;

  // Empties the result store's field list, adds Columns and lays the fields out.
  void CreateResultFields(std::span<const TMetaDataColumn> Columns);
  // Raises "Unsupported metadata kind".
  [[noreturn]] static void RaiseUnsupportedKind();

 private:
  TDataPtr<TMemData> FMemData;
  std::unique_ptr<TDataHelper> FMemDataHelper;
  Owned<TQVRecordSet> FRecordSet;
  std::unique_ptr<TDataHelper> FRecordSetHelper;
  std::string FOperator = "=";
};

}  // namespace tvx
