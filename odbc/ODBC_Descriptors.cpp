// The descriptor handle, its records and the descriptor class.
#include "odbc/ODBC_Descriptors.h"

#include <algorithm>
#include <cstring>

#include "access/QVAccessFields.h"
#include "access/QVAccessSQLInfo.h"
#include "access/QVAccessTables.h"
#include "core/Rtl.h"
#include "memdata/MemDataTypes.h"
#include "sqlite/LiteClasses.h"

namespace tvx {

namespace {

inline constexpr TResString SInvalidDescType{"odbc_common.sinvaliddesctype",
                                             "Internal error: invalid Descriptor type"};
inline constexpr TResString SInvalidDescIndex{"odbc_common.sinvaliddescindex",
                                              "Internal error: invalid Descriptor index"};
inline constexpr TResString SInternalError{"odbc_common.sinternalerror", "%s: Internal error"};

constexpr bool IsCharType(int16_t T) {
  return T == SQL_CHAR || T == SQL_VARCHAR || T == SQL_LONGVARCHAR;
}
constexpr bool IsWideCharType(int16_t T) {
  return T == SQL_WCHAR || T == SQL_WVARCHAR || T == SQL_WLONGVARCHAR;
}
constexpr bool IsIntervalType(int16_t T) {
  return T >= SQL_INTERVAL_YEAR && T <= SQL_INTERVAL_MINUTE_TO_SECOND;
}
// SQL_NUMERIC, SQL_DECIMAL, SQL_FLOAT, SQL_REAL, SQL_DOUBLE.
constexpr bool IsNumericType(int16_t T) {
  return T >= SQL_NUMERIC && T <= SQL_DOUBLE && T != 4 && T != 5;
}
constexpr bool IsIntegerType(int16_t T) {
  return T == SQL_INTEGER || T == SQL_SMALLINT || T == SQL_TINYINT || T == SQL_BIGINT;
}
// The time kinds that carry fractional seconds: time, timestamp and the intervals with seconds.
constexpr bool HasSecondsPrecision(int16_t T) {
  return T == SQL_TIME || T == SQL_TIMESTAMP || T == SQL_TYPE_TIME || T == SQL_TYPE_TIMESTAMP ||
         T == SQL_INTERVAL_SECOND || T == SQL_INTERVAL_DAY_TO_SECOND ||
         T == SQL_INTERVAL_HOUR_TO_SECOND || T == SQL_INTERVAL_MINUTE_TO_SECOND;
}
// The concise types whose SQL_DESC_PRECISION a record keeps.
constexpr bool KeepsPrecision(int16_t T) {
  return IsNumericType(T) || IsIntegerType(T) || HasSecondsPrecision(T) || T == SQL_C_DEFAULT;
}
constexpr bool KeepsScale(int16_t T) { return IsNumericType(T) || T == SQL_C_DEFAULT; }

const TODBCDescriptorsClass& ClassOf(const TODBCBaseDescriptor& Record) {
  TODBCDescriptors* Owner = Record.GetDescriptors();
  return Owner ? Owner->GetClass() : TODBCDescriptorsClass::Instance();
}

const TODBCMetaData& MetaDataOf(const TODBCBaseDescriptor& Record) {
  TODBCDescriptors* Owner = Record.GetDescriptors();
  return Owner ? Owner->GetMetaData() : TODBCMetaData::Empty();
}

int32_t ODBCVersionOf(const TODBCBaseDescriptor& Record) {
  TODBCDescriptors* Owner = Record.GetDescriptors();
  return Owner ? Owner->GetConnection().GetODBCVersion() : SQL_OV_ODBC3;
}

int64_t VariantOrZero(const Variant& V) { return V.IsNull() || V.IsEmpty() ? 0 : V.AsInt64(); }

void* Advance(const void* Base, uint64_t Offset) {
  if (!Base) return nullptr;
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(Base) + Offset);
}

}  // namespace

const TODBCMetaData& TODBCMetaData::Empty() {
  static const TODBCMetaData Answers;
  return Answers;
}

// ---------------------------------------------------------------------------------------------
// TODBCDescriptor

int16_t TODBCDescriptor::GetConciseType() const {
  if (Type == SQL_DATETIME) return static_cast<int16_t>(90 + IntervalCode);
  if (Type == SQL_INTERVAL) return static_cast<int16_t>(100 + IntervalCode);
  return Type;
}

int64_t TODBCDescriptor::GetLength() const {
  if (Length != -1) return Length;
  if (OctetLength < 1) return 0;
  if (IsCharType(Type)) return OctetLength - 1;
  if (IsWideCharType(Type)) return OctetLength / 2 - 1;
  return OctetLength;
}

int64_t TODBCDescriptor::GetOctetLength() const {
  if (OctetLength != -1) return OctetLength;
  if (IsCharType(Type)) return Length + 1;
  if (IsWideCharType(Type)) return (Length + 1) * 2;
  return Length;
}

int32_t TODBCDescriptor::GetNumPrecRadix() const {
  return IsNumericType(GetConciseType()) ? 10 : 0;
}

int16_t TODBCDescriptor::GetPrecision() const {
  return KeepsPrecision(GetConciseType()) ? Precision : int16_t{0};
}

int16_t TODBCDescriptor::GetScale() const {
  return KeepsScale(GetConciseType()) ? Scale : int16_t{0};
}

bool TODBCDescriptor::IsSigned() const {
  int16_t Internal = DataType;
  if (GetDescriptors()) {
    int16_t Sub = 0;
    Internal = ClassOf(*this).SQLTypeToDataType(GetConciseType(), Sub);
  }
  return IsSignedDataType(Internal);
}

int32_t TODBCDescriptor::GetDateTimeIntervalPrecision() const {
  return Type == SQL_INTERVAL ? IntervalPrecision : 0;
}

bool TODBCDescriptor::GetFixedPrecScale() const { return IsNumericType(GetConciseType()); }

void TODBCDescriptor::SetType(int16_t T) {
  if (T == Type && T != SQL_C_DEFAULT) return;
  ResetBinding();
  if (T != SQL_DATETIME && T != SQL_INTERVAL) IntervalCode = 0;
  Type = T;
  OctetLength = -1;
  if (T == SQL_CHAR || T == SQL_VARCHAR || T == SQL_WCHAR || T == SQL_WVARCHAR) {
    Length = 1;
    Precision = 0;
  } else if (IsNumericType(T)) {
    Precision = 38;
    Scale = 0;
  } else if (T == SQL_INTERVAL) {
    IntervalPrecision = 2;
  } else {
    Precision = 0;
  }
  if (HasSecondsPrecision(GetConciseType())) Precision = 6;
}

void TODBCDescriptor::SetConciseType(int16_t T) {
  if (T >= SQL_TYPE_DATE && T <= SQL_TYPE_TIMESTAMP) {
    SetDateTimeIntervalCode(static_cast<int16_t>(T - 90));
    SetType(SQL_DATETIME);
  } else if (IsIntervalType(T)) {
    SetDateTimeIntervalCode(static_cast<int16_t>(T - 100));
    SetType(SQL_INTERVAL);
  } else {
    SetDateTimeIntervalCode(0);
    SetType(T);
  }
}

void TODBCDescriptor::SetDateTimeIntervalCode(int16_t C) {
  if (C == IntervalCode) return;
  ResetBinding();
  IntervalCode = C;
}

void TODBCDescriptor::SetLength(int64_t L) {
  if (L == Length) return;
  ResetBinding();
  Length = L;
  OctetLength = -1;
}

void TODBCDescriptor::SetOctetLength(int64_t O) {
  if (O == OctetLength) return;
  ResetBinding();
  OctetLength = O;
  Length = -1;
}

void TODBCDescriptor::SetPrecision(int16_t P) {
  if (!KeepsPrecision(GetConciseType()) || P == Precision) return;
  ResetBinding();
  Precision = P;
}

void TODBCDescriptor::SetScale(int16_t S) {
  if (!KeepsScale(GetConciseType()) || S == Scale) return;
  ResetBinding();
  Scale = S;
}

void TODBCDescriptor::SetDateTimeIntervalPrecision(int32_t P) {
  if (Type != SQL_INTERVAL || P == IntervalPrecision) return;
  ResetBinding();
  IntervalPrecision = P;
}

void TODBCDescriptor::SetDataType(int16_t DT, int16_t ST) {
  DataType = DT;
  SubType = ST;
  ValueSize = GetCTypeSize(GetConciseType());
  if (ValueSize != 0) return;
  if (Length != -1)
    ValueSize = Length * 4;
  else if (DT == fdtString || DT == fdtMemo)
    ValueSize = OctetLength - 1;
  else if (DT == fdtWideString || DT == fdtWideMemo)
    ValueSize = OctetLength / 2 - 1;
  else
    ValueSize = OctetLength;
}

bool TODBCDescriptor::AssignFrom(const TODBCBaseDescriptor& Source) {
  // The type first: setting it resets the length, precision and scale to the type's defaults,
  // which the source's values then replace.
  SetDateTimeIntervalCode(Source.GetDateTimeIntervalCode());
  SetType(Source.GetType());
  SetLength(Source.GetLength());
  SetPrecision(Source.GetPrecision());
  SetScale(Source.GetScale());
  SetDateTimeIntervalPrecision(Source.GetDateTimeIntervalPrecision());
  return true;
}

int16_t TODBCDescriptor::MaxPrecision() const { return ClassOf(*this).GetMaxPrecision(); }
int16_t TODBCDescriptor::MaxScale() const { return ClassOf(*this).GetMaxScale(); }

bool TODBCDescriptor::IsConsistent() {
  bool ValidType;
  if (Type == SQL_DATETIME || Type == SQL_INTERVAL)
    ValidType = true;
  else if ((Type >= SQL_TYPE_DATE && Type <= SQL_TYPE_TIMESTAMP) || IsIntervalType(Type))
    ValidType = false;  // concise codes, never verbose ones
  else
    ValidType = IsValidType(Type);
  return ValidType && Precision >= 0 && Precision <= MaxPrecision() && Scale >= 0 &&
         Scale <= MaxScale();
}

// ---------------------------------------------------------------------------------------------
// TAppDesc

int64_t TAppDesc::GetOctetLength() const {
  int16_t Fixed = GetCTypeSize(GetConciseType());
  return Fixed != 0 ? Fixed : TODBCDescriptor::GetOctetLength();
}

void TAppDesc::SetOctetLength(int64_t O) {
  int16_t Fixed = GetCTypeSize(GetConciseType());
  TODBCDescriptor::SetOctetLength(Fixed != 0 ? Fixed : O);
}

bool TAppDesc::IsConsistent(void* NewDataPointer) {
  TODBCDescriptors* Owner = GetDescriptors();
  bool Check = !DataPointer && (NewDataPointer || (Owner && Owner->GetKind() == dtAPD));
  if (Check) {
    if (!TODBCDescriptor::IsConsistent()) return false;
    int16_t Internal = CTypeToDataType(GetConciseType());
    if (Internal < 0) return false;
    SetDataType(Internal, 0);
  }
  DataPointer = NewDataPointer;
  return true;
}

bool TAppDesc::AssignFrom(const TODBCBaseDescriptor& Source) {
  TODBCDescriptor::AssignFrom(Source);
  if (Source.GetRecordKind() == rkApplication) {
    const auto& App = static_cast<const TAppDesc&>(Source);
    IndicatorPointer = App.IndicatorPointer;
    OctetLengthPointer = App.OctetLengthPointer;
    return IsConsistent(App.DataPointer);
  }
  return IsConsistent(nullptr);
}

namespace {

// Row Row of a buffer at Base: the row size apart row-wise (a bind type), ColumnStride apart
// column-wise; each moved by the bind offset when one is set.
void* RowAddress(const TAppDesc& Record, const void* Base, uint64_t Row, uint64_t ColumnStride) {
  TODBCDescriptors* Owner = Record.GetDescriptors();
  uint64_t Offset = 0;
  uint64_t Stride = ColumnStride;
  if (Owner) {
    if (Owner->GetBindOffsetPointer()) {
      SQLLEN BindOffset;
      std::memcpy(&BindOffset, Owner->GetBindOffsetPointer(), sizeof BindOffset);
      Offset = static_cast<uint64_t>(BindOffset);
    }
    if (Owner->GetBindType() != SQL_BIND_BY_COLUMN)
      Stride = static_cast<uint64_t>(Owner->GetBindType());
  }
  return Advance(Base, Row * Stride + Offset);
}

}  // namespace

void* TAppDesc::GetDataAddress(uint64_t Row) const {
  return RowAddress(*this, DataPointer, Row, static_cast<uint64_t>(GetOctetLength()));
}

// Indicator and length buffers hold 8-byte SQLLEN values column-wise.
void* TAppDesc::GetIndicatorAddress(uint64_t Row) const {
  return RowAddress(*this, IndicatorPointer, Row, sizeof(SQLLEN));
}

void* TAppDesc::GetOctetLengthAddress(uint64_t Row) const {
  return RowAddress(*this, OctetLengthPointer, Row, sizeof(SQLLEN));
}

uint8_t* TAppDesc::UseRowStates(uint64_t Rows) {
  if (TODBCDescriptors* Owner = GetDescriptors()) Rows = std::min(Rows, Owner->GetArraySize());
  if (FRowStates.size() < Rows) FRowStates.resize(static_cast<size_t>(Rows));
  return FRowStates.data();
}

void TAppDesc::ClearRowStates() noexcept { std::fill(FRowStates.begin(), FRowStates.end(), 0); }

// ---------------------------------------------------------------------------------------------
// TIPDesc

void TIPDesc::ResetBinding() {
  TypeInfoIndex = -1;
  DataType = cUndetermined;
}

bool TIPDesc::IsConsistent() {
  if (DataType != cUndetermined) return true;
  if (!TODBCDescriptor::IsConsistent() && Type != 0) return false;
  const TODBCDescriptorsClass& Class = ClassOf(*this);
  int16_t Sub = 0;
  int16_t Internal = Class.SQLTypeToDataType(GetConciseType(), Sub);
  if (Internal < 0) return false;
  if (TODBCDescriptors* Owner = GetDescriptors())
    Class.AdjustDataType(Owner->GetKind(), Internal, Sub);
  SetDataType(Internal, Sub);
  return true;
}

bool TIPDesc::AssignFrom(const TODBCBaseDescriptor& Source) {
  TODBCDescriptor::AssignFrom(Source);
  if (Source.GetRecordKind() == rkParameter) {
    const auto& Param = static_cast<const TIPDesc&>(Source);
    Name = Param.Name;
    SetParameterType(Param.ParameterType);
  } else if (Source.GetRecordKind() == rkRow) {
    const auto& Row = static_cast<const TIRDesc&>(Source);
    Name = Row.Field ? Row.Field->Name : std::string();
  }
  return IsConsistent();
}

int32_t TIPDesc::GetTypeInfoIndex() {
  if (TypeInfoIndex < 0)
    TypeInfoIndex = MetaDataOf(*this).FindTypeInfoIndex(GetConciseType(), SubType, GetLength());
  return TypeInfoIndex;
}

TODBCTypeInfoAnswers TIPDesc::GetTypeInfo() {
  return MetaDataOf(*this).GetTypeInfoAnswers(GetTypeInfoIndex());
}

void TIPDesc::SetParameterType(int16_t P) {
  if (P == ParameterType) return;
  ResetBinding();
  ParameterType = P;
}

// ---------------------------------------------------------------------------------------------
// TIRDesc

int16_t TIRDesc::GetConciseType() const {
  if (!Field) return SQL_UNKNOWN_TYPE;
  const TODBCDescriptorsClass& Class = ClassOf(*this);
  return Class.DataTypeToSQLType(Field->GetDataType(), Class.GetFieldSubType(*Field),
                                 ODBCVersionOf(*this));
}

int16_t TIRDesc::GetType() const {
  int16_t Concise = GetConciseType();
  if (Concise >= SQL_TYPE_DATE && Concise <= SQL_TYPE_TIMESTAMP) return SQL_DATETIME;
  if (IsIntervalType(Concise)) return SQL_INTERVAL;
  return Concise;
}

int16_t TIRDesc::GetDateTimeIntervalCode() const {
  int16_t Verbose = 0;
  Variant Code;
  ConciseTypeToVerboseType(GetConciseType(), Verbose, Code);
  return static_cast<int16_t>(VariantOrZero(Code));
}

int32_t TIRDesc::GetDateTimeIntervalPrecision() const { return GetType() == SQL_INTERVAL ? 2 : 0; }

int64_t TIRDesc::GetLength() const {
  if (!Field) return 0;
  // The record set sizes 8-bit text buffers in bytes (characters times the bytes a character
  // may take); the column's length is its declared one in characters.
  const uint16_t Type = Field->GetDataType();
  if (!Field->MapConverter && Field->DBLength > 0 && Type >= fdtString && Type <= fdtReserved6)
    return Field->DBLength;
  return Field->GetLength();
}

int16_t TIRDesc::GetPrecision() const {
  int16_t Concise = GetConciseType();
  if (IsNumericType(Concise) || IsIntegerType(Concise) || IsIntervalType(Concise))
    return static_cast<int16_t>(GetLength());
  return 0;
}

int16_t TIRDesc::GetScale() const {
  int16_t Concise = GetConciseType();
  if (Field && (IsNumericType(Concise) || HasSecondsPrecision(Concise)))
    return static_cast<int16_t>(Field->Scale);
  return 0;
}

bool TIRDesc::IsSigned() const { return Field && IsSignedDataType(Field->GetDataType()); }

int64_t TIRDesc::GetOctetLength() const {
  Variant Value;
  MetaDataOf(*this).GetTypeColumnSize(Value, GetConciseType(), static_cast<int32_t>(GetLength()));
  return VariantOrZero(Value);
}

int32_t TIRDesc::GetNumPrecRadix() const {
  Variant Value;
  MetaDataOf(*this).GetNumPrecRadix(Value, GetConciseType());
  return static_cast<int32_t>(VariantOrZero(Value));
}

int64_t TIRDesc::GetColumnSize() const {
  int32_t Size = MetaDataOf(*this).GetColumnSize(
      GetConciseType(), static_cast<int32_t>(GetLength()), GetScale(), !IsSigned());
  return std::max(Size, 0);
}

int64_t TIRDesc::GetDisplaySize() const {
  return MetaDataOf(*this).GetBufferLength(GetConciseType(), static_cast<int32_t>(GetLength()),
                                           GetScale(), !IsSigned());
}

int16_t TIRDesc::GetNullable() const {
  if (!Field) return SQL_NULLABLE_UNKNOWN;
  return Field->Nullable ? SQL_NULLABLE : SQL_NO_NULLS;
}

int32_t TIRDesc::GetTypeInfoIndex() {
  if (TypeInfoIndex < 0) {
    uint16_t Sub = Field ? ClassOf(*this).GetFieldSubType(*Field) : 0;
    TypeInfoIndex = MetaDataOf(*this).FindTypeInfoIndex(GetConciseType(), static_cast<int16_t>(Sub),
                                                        GetLength());
  }
  return TypeInfoIndex;
}

int64_t TIRDesc::GetNumericAttribute(SQLSMALLINT FieldIdentifier) {
  switch (FieldIdentifier) {
    case SQL_DESC_DISPLAY_SIZE:
      return GetDisplaySize();
    case SQL_DESC_UNSIGNED:
      return IsSigned() ? SQL_FALSE : SQL_TRUE;
    case SQL_DESC_NULLABLE:
      return GetNullable();
    case SQL_DESC_UNNAMED:
      return !Field || Field->Name.empty() ? SQL_UNNAMED : SQL_NAMED;
    case SQL_DESC_ROWVER:
      return SQL_FALSE;
    default:
      break;
  }
  if (!Field) return 0;
  switch (FieldIdentifier) {
    case SQL_DESC_UPDATABLE:
      return Field->ReadOnly ? SQL_ATTR_READONLY : SQL_ATTR_WRITE;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      return Field->IsAutoIncrement ? SQL_TRUE : SQL_FALSE;
    case SQL_DESC_FIXED_PREC_SCALE: {
      uint16_t DT = Field->GetDataType();
      bool Exact = DT == fdtFloat || DT == fdtBCD || DT == fdtFMTBCD || DT == fdtODBCNumeric ||
                   DT == fdtODBCDecimal;
      return Exact && Field->Fixed ? SQL_TRUE : SQL_FALSE;
    }
    case SQL_DESC_CASE_SENSITIVE:
      return MetaDataOf(*this).GetTypeInfoAnswers(GetTypeInfoIndex()).CaseSensitive;
    case SQL_DESC_SEARCHABLE:
      return MetaDataOf(*this).GetTypeInfoAnswers(GetTypeInfoIndex()).Searchable;
    default:
      return 0;
  }
}

std::string TIRDesc::GetTextAttribute(SQLSMALLINT FieldIdentifier) {
  if (!Field) return {};
  switch (FieldIdentifier) {
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
      return Field->Name;
    case SQL_DESC_BASE_COLUMN_NAME:
      return Field->ActualName;
    case SQL_DESC_TYPE_NAME:
      return MetaDataOf(*this).GetTypeInfoAnswers(GetTypeInfoIndex()).TypeName;
    case SQL_DESC_LOCAL_TYPE_NAME:
      return MetaDataOf(*this).GetTypeInfoAnswers(GetTypeInfoIndex()).LocalTypeName;
    case SQL_DESC_LITERAL_PREFIX:
      return MetaDataOf(*this).GetTypeInfoAnswers(GetTypeInfoIndex()).LiteralPrefix;
    case SQL_DESC_LITERAL_SUFFIX:
      return MetaDataOf(*this).GetTypeInfoAnswers(GetTypeInfoIndex()).LiteralSuffix;
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME: {
      std::string Catalog, Schema, Table;
      GetTableNames(Catalog, Schema, Table);
      if (FieldIdentifier == SQL_DESC_SCHEMA_NAME) return Schema;
      if (FieldIdentifier == SQL_DESC_CATALOG_NAME) return Catalog;
      return Table;
    }
    default:
      return {};
  }
}

void TIRDesc::GetTableNames(std::string& Catalog, std::string& Schema, std::string& Table) {
  Catalog.clear();
  Schema.clear();
  Table.clear();
  TODBCDescriptors* Owner = GetDescriptors();
  const TODBCStatementLink* Link = Owner ? &Owner->GetStatementLink() : nullptr;
  if (Link && Link->DetermineUpdatingTable) Link->DetermineUpdatingTable();
  if (!Field || !Field->TableInfo) return;
  std::string FullName;
  Field->TableInfo->GetTableNameFull(FullName);
  const TSQLInfo& Splitter =
      Link && Link->ConnectionSQLInfo ? *Link->ConnectionSQLInfo : LiteSQLInfo();
  const TSQLInfo& Normaliser = Link && Link->CommandSQLInfo ? *Link->CommandSQLInfo : LiteSQLInfo();
  TSQLObjectInfo Parts;
  Splitter.SplitObjectName(FullName, Parts);
  // The parts without their quotes: these are names, not SQL text.
  Table = Normaliser.NormalizeName(Parts.Name, false, true);
  Schema = Normaliser.NormalizeName(Parts.Schema, false, true);
  Catalog = Normaliser.NormalizeName(Parts.Catalog, false, true);
  if (Schema.empty() && Link && Link->CurrentSchema) Schema = Link->CurrentSchema();
  if (Catalog.empty() && Link && Link->CurrentCatalog) Catalog = Link->CurrentCatalog();
}

int64_t TIBookmarkDesc::GetNumericAttribute(SQLSMALLINT FieldIdentifier) {
  switch (FieldIdentifier) {
    case SQL_DESC_DISPLAY_SIZE:
      return 8;
    case SQL_DESC_UNNAMED:
      return SQL_UNNAMED;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// TODBCDescriptors

TODBCDescriptors::TODBCDescriptors(TODBCConnection& Owner, TODBCDescriptorType Kind)
    : TODBCDescriptors(TODBCDescriptorsClass::Instance(), Owner, Kind) {}

TODBCDescriptors::TODBCDescriptors(const TODBCDescriptorsClass& Class, TODBCConnection& Owner,
                                   TODBCDescriptorType Kind)
    : TODBCObject(cHandleType, &Owner),
      FClass(Class),
      FKind(Kind),
      FAllocType(Kind == dtCustom ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO) {
  switch (Kind) {
    case dtCustom:
    case dtARD:
    case dtAPD:
      FRecordClass = &TODBCRecordClassOf<TAppDesc>::Instance();
      break;
    case dtIRD:
      FRecordClass = &Class.GetIRDRecordClass();
      break;
    case dtIPD:
      FRecordClass = &TODBCRecordClassOf<TIPDesc>::Instance();
      break;
    default:
      throw Exception(SInvalidDescType);
  }
  SetCount(0);
}

TODBCDescriptors::~TODBCDescriptors() {
  for (auto& Record : FRecords)
    if (Record && Record->GetRecordKind() != rkRow)
      static_cast<TODBCDescriptor&>(*Record).ResetBinding();
}

TODBCConnection& TODBCDescriptors::GetConnection() const noexcept {
  return *static_cast<TODBCConnection*>(GetOwner());
}

void TODBCDescriptors::SetStatement(TODBCStatement* Statement, TODBCStatementLink Link) {
  FStatement = Statement;
  FLink = std::move(Link);
}

const TODBCMetaData& TODBCDescriptors::GetMetaData() const noexcept {
  return FLink.MetaData ? *FLink.MetaData : TODBCMetaData::Empty();
}

void TODBCDescriptors::SetCount(int32_t N) {
  if (N < 0) throw Exception(SInvalidDescIndex);
  Touch();
  size_t Wanted = static_cast<size_t>(N) + 1;
  if (FRecords.size() > Wanted) {
    FRecords.resize(Wanted);
    return;
  }
  FRecords.reserve(Wanted);
  while (FRecords.size() < Wanted) FRecords.push_back(FRecordClass->Create(this));
}

void TODBCDescriptors::RaiseInvalidIndex() { throw Exception(SInvalidDescIndex); }

TODBCBaseDescriptor& TODBCDescriptors::GetBookmarkRecord() {
  Touch();
  if (!FBookmarkRecord) {
    if (FKind == dtARD)
      FBookmarkRecord = std::make_unique<TAppDesc>(this);
    else if (FKind == dtIRD)
      FBookmarkRecord = std::make_unique<TIBookmarkDesc>(this);
    else
      throw Exception(SInternalError, {"TODBCDescriptors"});
  }
  return *FBookmarkRecord;
}

void TODBCDescriptors::SetArraySize(uint64_t N) {
  Touch();
  auto Adjust = [](TODBCBaseDescriptor* Record) {
    if (!Record || Record->GetRecordKind() != rkApplication) return;
    auto& App = static_cast<TAppDesc&>(*Record);
    int16_t Fixed = GetCTypeSize(App.GetConciseType());
    if (!IsCharOrBinarySQLType(App.Type) && Fixed > 0) {
      // Stored directly: the binding stays, as the size is what the C type has anyway.
      App.OctetLength = Fixed;
      App.Length = -1;
    }
    // Emptied, not sized to N: the rows in use are grown to as a fetch or execution needs.
    App.FRowStates.clear();
    App.FRowStates.shrink_to_fit();
  };
  for (auto& Record : FRecords) Adjust(Record.get());
  Adjust(FBookmarkRecord.get());
  FArraySize = N;
}

bool TODBCDescriptors::CopyFrom(TODBCDescriptors* Source) {
  // A descriptor copied onto itself keeps what it has (emptying it first would lose it).
  if (!Source || Source == this) return true;
  Touch();
  ArrayStatusPointer = Source->ArrayStatusPointer;
  FBindOffsetPointer = Source->FBindOffsetPointer;
  FBindType = Source->FBindType;
  RowsProcessedPointer = Source->RowsProcessedPointer;
  SetCount(0);
  SetArraySize(Source->FArraySize);
  SetCount(Source->GetCount());
  for (int32_t I = 0; I <= GetCount(); ++I)
    if (!GetRecord(I).AssignFrom(Source->GetRecord(I))) return false;
  return true;
}

int16_t TODBCDescriptors::MapDateTimeTypeToVersion(int16_t Type) const {
  return tvx::MapDateTimeTypeToVersion(Type, GetConnection().GetODBCVersion());
}

// ---------------------------------------------------------------------------------------------
// TODBCDescriptorsClass

uint16_t TODBCDescriptorsClass::GetFieldSubType(const TQVFieldDesc& Field) const {
  return Field.GetSubDataType();
}

const TODBCRecordClass& TODBCDescriptorsClass::GetIRDRecordClass() const {
  return TODBCRecordClassOf<TIRDesc>::Instance();
}

TODBCRef<TODBCDescriptors> TODBCDescriptorsClass::Create(TODBCConnection& Connection,
                                                         TODBCDescriptorType Kind) const {
  return TODBCRef<TODBCDescriptors>::Adopt(new TODBCDescriptors(*this, Connection, Kind));
}

const TODBCDescriptorsClass& TODBCDescriptorsClass::Instance() {
  static const TODBCDescriptorsClass Class;
  return Class;
}

}  // namespace tvx
