// The descriptor handle (TODBCDescriptors) with its header fields, its records (application,
// implementation parameter, implementation row and bookmark records), the descriptor class
// with its type maps, and the work of the descriptor exports.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_DataTypeMap.h"
#include "odbc/ODBC_MetaData.h"

namespace tvx {

class TQVFieldDesc;
class TSQLInfo;
class TODBCBaseDescriptor;
struct TODBCDescriptorsClass;

// ---------------------------------------------------------------------------------------------
// Records

enum TODBCRecordKind : uint8_t { rkApplication, rkParameter, rkRow };

// The class of the records a descriptor creates.
struct TODBCRecordClass {
  virtual ~TODBCRecordClass() = default;
  virtual std::unique_ptr<TODBCBaseDescriptor> Create(TODBCDescriptors* Owner) const = 0;
};

template <typename T>
struct TODBCRecordClassOf final : TODBCRecordClass {
  std::unique_ptr<TODBCBaseDescriptor> Create(TODBCDescriptors* Owner) const override {
    return std::make_unique<T>(Owner);
  }
  static const TODBCRecordClassOf& Instance() {
    static const TODBCRecordClassOf instance;
    return instance;
  }
};

// One column or parameter of a descriptor. The getters answer the fields SQL_DESC_CONCISE_TYPE,
// SQL_DESC_DATETIME_INTERVAL_CODE, SQL_DESC_LENGTH, SQL_DESC_NUM_PREC_RADIX,
// SQL_DESC_OCTET_LENGTH, SQL_DESC_PRECISION, SQL_DESC_SCALE, SQL_DESC_UNSIGNED (not IsSigned),
// SQL_DESC_DATETIME_INTERVAL_PRECISION and SQL_DESC_TYPE.
class TODBCBaseDescriptor {
 public:
  explicit TODBCBaseDescriptor(TODBCDescriptors* Owner) noexcept : FDescriptors(Owner) {}
  virtual ~TODBCBaseDescriptor() = default;
  TODBCBaseDescriptor(const TODBCBaseDescriptor&) = delete;
  TODBCBaseDescriptor& operator=(const TODBCBaseDescriptor&) = delete;

  TODBCDescriptors* GetDescriptors() const noexcept { return FDescriptors; }
  virtual TODBCRecordKind GetRecordKind() const noexcept = 0;

  virtual bool AssignFrom(const TODBCBaseDescriptor& /*Source*/) { return true; }
  virtual int16_t GetConciseType() const = 0;
  virtual int16_t GetDateTimeIntervalCode() const = 0;
  virtual int64_t GetLength() const = 0;
  virtual int32_t GetNumPrecRadix() const = 0;
  virtual int64_t GetOctetLength() const = 0;
  virtual int16_t GetPrecision() const = 0;
  virtual int16_t GetScale() const = 0;
  virtual bool IsSigned() const = 0;
  virtual int32_t GetDateTimeIntervalPrecision() const = 0;
  virtual int16_t GetType() const = 0;

 private:
  TODBCDescriptors* FDescriptors;  // the owner; null for a record on its own
};

// A record that keeps its own type fields: application and parameter records.
class TODBCDescriptor : public TODBCBaseDescriptor {
 public:
  explicit TODBCDescriptor(TODBCDescriptors* Owner) noexcept : TODBCBaseDescriptor(Owner) {}
  ~TODBCDescriptor() override = default;

  bool AssignFrom(const TODBCBaseDescriptor& Source) override;
  int16_t GetConciseType() const override;
  int16_t GetDateTimeIntervalCode() const override { return IntervalCode; }
  int64_t GetLength() const override;
  int32_t GetNumPrecRadix() const override;
  int64_t GetOctetLength() const override;
  int16_t GetPrecision() const override;
  int16_t GetScale() const override;
  bool IsSigned() const override;
  int32_t GetDateTimeIntervalPrecision() const override;
  int16_t GetType() const override { return Type; }
  // SQL_DESC_FIXED_PREC_SCALE: true for the exact and approximate numeric types.
  bool GetFixedPrecScale() const;
  int16_t GetDataType() const noexcept { return DataType; }
  int16_t GetSubType() const noexcept { return SubType; }

  // Each setter that changes a value drops the binding first; an equal value changes nothing.
  void SetType(int16_t T);
  void SetConciseType(int16_t T);
  void SetDateTimeIntervalCode(int16_t C);
  void SetLength(int64_t L);
  virtual void SetOctetLength(int64_t O);
  void SetPrecision(int16_t P);
  void SetScale(int16_t S);
  void SetDateTimeIntervalPrecision(int32_t P);
  void SetDataType(int16_t DT, int16_t ST);

  virtual void ResetBinding() {}
  // Whether Code is a type of this record class (C types or SQL types).
  virtual bool IsValidType(int16_t Code) const = 0;
  // The verbose type is valid and precision and scale are within the descriptor class's limits.
  virtual bool IsConsistent();

  int64_t ValueSize = 0;  // the size a value may take in the bound buffer
  int16_t Type = SQL_C_DEFAULT;
  int16_t IntervalCode = 0;
  int64_t Length = -1;      // -1: not set
  int64_t OctetLength = 0;  // -1: not set
  int16_t Precision = 0;
  int16_t Scale = 0;
  int32_t IntervalPrecision = 0;
  int16_t DataType = 0;
  int16_t SubType = 0;

 protected:
  int16_t MaxPrecision() const;
  int16_t MaxScale() const;
};

// An application record (ARD, APD and explicit descriptors): the C type and the buffers.
class TAppDesc : public TODBCDescriptor {
 public:
  explicit TAppDesc(TODBCDescriptors* Owner) noexcept : TODBCDescriptor(Owner) {}
  TODBCRecordKind GetRecordKind() const noexcept override { return rkApplication; }

  void ResetBinding() override { DataPointer = nullptr; }
  bool IsValidType(int16_t Code) const override { return IsValidCType(Code); }
  // A C type of fixed size has that octet length whatever is given or derived.
  int64_t GetOctetLength() const override;
  void SetOctetLength(int64_t O) override;
  using TODBCDescriptor::IsConsistent;
  // The data-pointer setter with the consistency check; false leaves DataPointer unchanged.
  bool IsConsistent(void* NewDataPointer);
  bool AssignFrom(const TODBCBaseDescriptor& Source) override;

  // The buffers of row Row (0-based) of an array, with the bind type and bind offset of the
  // descriptor; null when the pointer is not set.
  void* GetDataAddress(uint64_t Row) const;
  void* GetIndicatorAddress(uint64_t Row) const;
  void* GetOctetLengthAddress(uint64_t Row) const;

  // The per-row states kept for the statement. The array grows only to the rows that a fetch or
  // execution uses (at most the descriptor's array size), never to the array size at once.
  uint8_t* UseRowStates(uint64_t Rows);
  void ClearRowStates() noexcept;
  size_t RowStateCount() const noexcept { return FRowStates.size(); }

  void* DataPointer = nullptr;
  void* IndicatorPointer = nullptr;
  void* OctetLengthPointer = nullptr;

 private:
  friend class TODBCDescriptors;
  std::vector<uint8_t> FRowStates;
};

// An implementation parameter record: the SQL type, direction and name of a parameter.
class TIPDesc : public TODBCDescriptor {
 public:
  static constexpr int16_t cUndetermined = 255;

  explicit TIPDesc(TODBCDescriptors* Owner) noexcept : TODBCDescriptor(Owner) {
    DataType = cUndetermined;
    Type = 0;
  }
  TODBCRecordKind GetRecordKind() const noexcept override { return rkParameter; }

  void ResetBinding() override;
  bool IsValidType(int16_t Code) const override { return IsValidSQLType(Code); }
  bool IsConsistent() override;
  bool AssignFrom(const TODBCBaseDescriptor& Source) override;

  // The type-list row of the parameter, looked up once.
  int32_t GetTypeInfoIndex();
  TODBCTypeInfoAnswers GetTypeInfo();
  const std::string& GetName() const noexcept { return Name; }
  void SetName(std::string N) { Name = std::move(N); }
  int16_t GetParameterType() const noexcept { return ParameterType; }
  void SetParameterType(int16_t P);
  int16_t GetUnnamed() const noexcept { return Name.empty() ? SQL_UNNAMED : SQL_NAMED; }

  int32_t TypeInfoIndex = -1;  // -1: not looked up
  std::string Name;
  int16_t ParameterType = 0;
};

// An implementation row record: everything comes from the core field description of the
// result column, which the statement sets when it describes the result.
class TIRDesc : public TODBCBaseDescriptor {
 public:
  explicit TIRDesc(TODBCDescriptors* Owner) noexcept : TODBCBaseDescriptor(Owner) {}
  TODBCRecordKind GetRecordKind() const noexcept override { return rkRow; }

  int16_t GetConciseType() const override;
  int16_t GetDateTimeIntervalCode() const override;
  int64_t GetLength() const override;
  int32_t GetNumPrecRadix() const override;
  int64_t GetOctetLength() const override;
  int16_t GetPrecision() const override;
  int16_t GetScale() const override;
  bool IsSigned() const override;
  int32_t GetDateTimeIntervalPrecision() const override;
  int16_t GetType() const override;

  // SQL_DESC_LENGTH and SQL_DESC_DISPLAY_SIZE from the catalog's size rules.
  virtual int64_t GetColumnSize() const;
  virtual int64_t GetDisplaySize() const;
  // The column attributes of SQLGetDescField and SQLColAttribute (numeric and text fields).
  virtual int64_t GetNumericAttribute(SQLSMALLINT FieldIdentifier);
  virtual std::string GetTextAttribute(SQLSMALLINT FieldIdentifier);
  virtual int16_t GetNullable() const;

  int32_t GetTypeInfoIndex();

  int32_t TypeInfoIndex = -1;  // -1: not looked up
  TQVFieldDesc* Field = nullptr;

 protected:
  void GetTableNames(std::string& Catalog, std::string& Schema, std::string& Table);
};

// The implementation record of bookmark column 0.
class TIBookmarkDesc : public TIRDesc {
 public:
  explicit TIBookmarkDesc(TODBCDescriptors* Owner) noexcept : TIRDesc(Owner) {}

  int16_t GetConciseType() const override { return SQL_BINARY; }
  int16_t GetDateTimeIntervalCode() const override { return 0; }
  int64_t GetLength() const override { return 8; }
  int32_t GetNumPrecRadix() const override { return 0; }
  int64_t GetOctetLength() const override { return 8; }
  int16_t GetPrecision() const override { return 0; }
  int16_t GetScale() const override { return 0; }
  bool IsSigned() const override { return false; }
  int32_t GetDateTimeIntervalPrecision() const override { return 0; }
  int16_t GetType() const override { return SQL_BINARY; }
  int64_t GetColumnSize() const override { return 8; }
  int64_t GetDisplaySize() const override { return 8; }
  int64_t GetNumericAttribute(SQLSMALLINT FieldIdentifier) override;
  std::string GetTextAttribute(SQLSMALLINT /*FieldIdentifier*/) override { return {}; }
  int16_t GetNullable() const override { return 0; }
};

// ---------------------------------------------------------------------------------------------
// The descriptor handle

// What the descriptors of a statement read from it; the statement fills this when it attaches
// its implicit descriptors. Unset members leave the defaults named.
struct TODBCStatementLink {
  // Before an IRD is read: no SQL text posts HY007, a deferred prepare runs. Posts on the
  // descriptor and answers false when the call must stop. Unset: the read goes on.
  std::function<bool(TODBCDescriptors&)> PrepareRowDescriptor;
  // Lets the result determine its updating table before the table names of a column are read.
  std::function<void()> DetermineUpdatingTable;
  // The connection's current catalog and schema, for columns whose table names have none.
  std::function<std::string()> CurrentCatalog;
  std::function<std::string()> CurrentSchema;
  // The catalog object: size rules and type list. Unset: TODBCMetaData::Empty().
  const TODBCMetaData* MetaData = nullptr;
  // Split full table names (the connection's) and normalise each part (the command's).
  // Unset: the process-wide SQLite dialect.
  const TSQLInfo* ConnectionSQLInfo = nullptr;
  const TSQLInfo* CommandSQLInfo = nullptr;
};

class TODBCDescriptors : public TODBCObject {
 public:
  static constexpr SQLSMALLINT cHandleType = SQL_HANDLE_DESC;

  TODBCDescriptors(TODBCConnection& Owner, TODBCDescriptorType Kind);
  TODBCDescriptors(const TODBCDescriptorsClass& Class, TODBCConnection& Owner,
                   TODBCDescriptorType Kind);
  ~TODBCDescriptors() override;

  const TODBCDescriptorsClass& GetClass() const noexcept { return FClass; }
  TODBCConnection& GetConnection() const noexcept;
  TCallLock* GetCallLock() noexcept final {
    return static_cast<TODBCConnection*>(GetOwner())->GetCallLock();
  }
  TODBCDescriptorType GetKind() const noexcept { return FKind; }
  // SQL_DESC_ALLOC_USER for an explicit descriptor, SQL_DESC_ALLOC_AUTO for an implicit one.
  int16_t GetAllocType() const noexcept { return FAllocType; }
  bool IsApplicationKind() const noexcept {
    return FKind == dtCustom || FKind == dtARD || FKind == dtAPD;
  }

  // The statement of an implicit descriptor, with what its records read from it.
  TODBCStatement* GetStatement() const noexcept { return FStatement; }
  void SetStatement(TODBCStatement* Statement, TODBCStatementLink Link = {});
  const TODBCStatementLink& GetStatementLink() const noexcept { return FLink; }
  const TODBCMetaData& GetMetaData() const noexcept;

  // Records 1..GetCount are columns or parameters; record 0 always exists.
  int32_t GetCount() const noexcept {
    return FRecords.empty() ? 0 : static_cast<int32_t>(FRecords.size() - 1);
  }
  void SetCount(int32_t N);
  // Raises for an index outside 0..GetCount (inline: the fetch path asks per column and row).
  // A record handed out for writing counts as changed; ReadRecord is the read-only access.
  TODBCBaseDescriptor& GetRecord(int32_t Index) const {
    const TODBCBaseDescriptor& Record = ReadRecord(Index);
    Touch();
    return const_cast<TODBCBaseDescriptor&>(Record);
  }
  const TODBCBaseDescriptor& ReadRecord(int32_t Index) const {
    if (Index < 0 || Index > GetCount()) RaiseInvalidIndex();
    return *FRecords[static_cast<size_t>(Index)];
  }
  TODBCBaseDescriptor* GetBookmarkRecordIfAny() const noexcept { return FBookmarkRecord.get(); }
  TODBCBaseDescriptor& GetBookmarkRecord();
  void FreeBookmarkRecord() noexcept {
    Touch();
    FBookmarkRecord.reset();
  }

  uint64_t GetArraySize() const noexcept { return FArraySize; }
  // Stores N; the per-row arrays of the records are emptied and grow with use.
  void SetArraySize(uint64_t N);
  // SQLCopyDesc: the header fields and the records; false at the first inconsistent record.
  bool CopyFrom(TODBCDescriptors* Source);

  // The version mapping of the date and time type codes under the connection's ODBC version.
  int16_t MapDateTimeTypeToVersion(int16_t Type) const;

  // Counts the changes that can alter a binding: records handed out for writing, the record
  // count, the array size, the bind type and the bind offset pointer. A plan made at one value
  // holds while the descriptor and the value stay.
  uint64_t GetEpoch() const noexcept { return FEpoch; }
  void Touch() const noexcept { ++FEpoch; }

  SQLLEN* GetBindOffsetPointer() const noexcept { return FBindOffsetPointer; }
  void SetBindOffsetPointer(SQLLEN* P) noexcept {
    Touch();
    FBindOffsetPointer = P;
  }
  // 0 column-wise, else the row size in bytes.
  int32_t GetBindType() const noexcept { return FBindType; }
  void SetBindType(int32_t T) noexcept {
    Touch();
    FBindType = T;
  }

  void* ArrayStatusPointer = nullptr;
  void* RowsProcessedPointer = nullptr;

 private:
  [[noreturn]] static void RaiseInvalidIndex();

  const TODBCDescriptorsClass& FClass;
  const TODBCRecordClass* FRecordClass = nullptr;
  TODBCStatement* FStatement = nullptr;
  TODBCStatementLink FLink;
  std::vector<std::unique_ptr<TODBCBaseDescriptor>> FRecords;
  std::unique_ptr<TODBCBaseDescriptor> FBookmarkRecord;
  const TODBCDescriptorType FKind;
  int16_t FAllocType;
  uint64_t FArraySize = 1;
  SQLLEN* FBindOffsetPointer = nullptr;
  int32_t FBindType = SQL_BIND_BY_COLUMN;
  mutable uint64_t FEpoch = 1;
};

// The class functions of a descriptor class: its limits, its record class for row descriptors,
// its construction and the type maps.
struct TODBCDescriptorsClass {
  virtual ~TODBCDescriptorsClass() = default;
  virtual int16_t GetMaxPrecision() const { return 64; }
  virtual int16_t GetMaxScale() const { return 32; }
  // Lets a descriptor class adjust the internal type of a parameter for the descriptor's kind.
  virtual void AdjustDataType(TODBCDescriptorType /*Kind*/, int16_t& /*DataType*/,
                              int16_t& /*SubType*/) const {}
  // The sub data type of a result column.
  virtual uint16_t GetFieldSubType(const TQVFieldDesc& Field) const;
  virtual const TODBCRecordClass& GetIRDRecordClass() const;
  // A new, unregistered descriptor of this class.
  virtual TODBCRef<TODBCDescriptors> Create(TODBCConnection& Connection,
                                            TODBCDescriptorType Kind) const;
  virtual int16_t DataTypeToCType(uint16_t DataType, uint16_t SubType) const {
    return tvx::DataTypeToCType(DataType, SubType);
  }
  virtual int16_t SQLTypeToDataType(int16_t SQLType, int16_t& SubType) const {
    return tvx::SQLTypeToDataType(SQLType, SubType);
  }
  virtual int16_t DataTypeToSQLType(uint16_t DataType, uint16_t SubType,
                                    int32_t ODBCVersion) const {
    return tvx::DataTypeToSQLType(DataType, SubType, ODBCVersion);
  }
  static const TODBCDescriptorsClass& Instance();
};

// ---------------------------------------------------------------------------------------------
// The work of the descriptor exports

SQLRETURN GetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                       SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                       SQLINTEGER* StringLength) noexcept;
SQLRETURN SetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                       SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                       SQLINTEGER BufferLength) noexcept;
SQLRETURN GetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                     SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                     SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                     SQLSMALLINT* Scale, SQLSMALLINT* Nullable) noexcept;
SQLRETURN SetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                     SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale,
                     SQLPOINTER Data, SQLLEN* StringLength, SQLLEN* Indicator) noexcept;
SQLRETURN CopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) noexcept;
// SQLFreeHandle(SQL_HANDLE_DESC): HY017 for an implicit descriptor; an explicit one is handed
// back by every statement that uses it, then freed.
SQLRETURN FreeDescriptor(SQLHDESC DescriptorHandle) noexcept;

}  // namespace tvx
