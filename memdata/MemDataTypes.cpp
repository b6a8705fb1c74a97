// Data-type predicates, field placement and the record layout.
#include "memdata/MemDataTypes.h"

#include <cstdlib>

#include "core/Rtl.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataFields.h"

namespace tvx {

namespace {

// Only the upper end is capped; a negative size passes through unchanged.
int32_t Saturate(int64_t Size) noexcept {
  return Size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(Size);
}

}  // namespace

// Codes at or beyond the set's size are dropped without an error.
TFieldTypeSet MakeFieldTypeSet(std::initializer_list<uint16_t> Codes) {
  TFieldTypeSet set;
  for (uint16_t c : Codes)
    if (c < set.size()) set.set(c);
  return set;
}

const TDataClass& TDataClass::Default() {
  static const TDataClass instance;
  return instance;
}

// Length counts only for the plain string, wide string and byte types; for the others the size is
// fixed. An fdtWideString of Length 10 takes 2 * 10 + 4 = 24 bytes.
int32_t TDataClass::GetBufferSize(uint16_t DataType, int32_t Length) const {
  // Widened first, because 2 * l + 4 can pass the 32-bit range: Length 2147483647 gives
  // 4294967298, which Saturate turns into 2147483647.
  const int64_t l = Length;
  switch (DataType) {
    case fdtString:
      return Saturate(l + 3);
    case fdtExtString:
    case fdtExtWideString:
    case fdtExtVarBytes:
      return 10;
    case fdtWideString:
      return Saturate(2 * l + 4);
    case fdtReserved5:
    case fdtReserved6:
      return 8;
    case fdtInt8:
    case fdtInt16:
    case fdtUInt8:
    case fdtUInt16:
    case fdtBoolean:
      return 2;
    case fdtInt32:
    case fdtUInt32:
    case fdtSingle:
      return 4;
    case fdtInt64:
    case fdtUInt64:
    case fdtFloat:
    case fdtCurrency:
    case fdtBCD:
    case fdtDate:
    case fdtTime:
    case fdtDateTime:
      return 8;
    case fdtExtended:
      return 10;
    case fdtFMTBCD:
      return 34;
    case fdtSQLTimeStamp:
      return 16;
    case fdtSQLTimeStampOffset:
      return 20;
    case fdtBytes:
    case fdtVarBytes:
      return Saturate(l + 2);
    case fdtExtBytes:
    case fdtBlob:
    case fdtMemo:
    case fdtWideMemo:
    case fdtVariant:
    case fdtObject:
    case fdtObjectRef:
    case fdtArray:
    case fdtObjectTable:
      return 8;
    case fdtGuid:
      return 41;
    case fdtODBCDate:
    case fdtODBCTime:
      return 6;
    case fdtODBCNumeric:
    case fdtODBCDecimal:
      return 19;
    case fdtODBCGuid:
      return 16;
    case fdtODBCBit:
      return 1;
    // An unknown code gets an 8-byte slot rather than an error.
    default:
      return 8;
  }
}

bool TDataClass::IsBlobDataType(uint16_t DataType) const {
  return DataType == fdtBlob || DataType == fdtMemo || DataType == fdtWideMemo;
}

// With this answer IsBlobFieldType comes down to IsBlobDataType.
bool TDataClass::IsComplexDataType(uint16_t) const { return false; }

bool TDataClass::IsBlobFieldType(uint16_t DataType) const {
  return IsBlobDataType(DataType) || IsComplexDataType(DataType);
}

bool TDataClass::IsSharedObjectDataType(uint16_t DataType) const {
  switch (DataType) {
    case fdtExtString:
    case fdtExtWideString:
    case fdtExtVarBytes:
    case fdtVariant:
      return true;
    default:
      return IsBlobFieldType(DataType);
  }
}

// The range test relies on the numeric order of the type codes, so a code added between fdtString
// and fdtReserved6 counts as having a length.
bool TDataClass::HasValueLen(uint16_t DataType) const {
  return (DataType >= fdtString && DataType <= fdtReserved6) || DataType == fdtBytes ||
         DataType == fdtVarBytes || DataType == fdtExtVarBytes || DataType == fdtGuid;
}

// Counts every list entry, including calculated and child fields that get no room in the data
// part.
int32_t TRecordLayout::GetIndicatorSize(const TFieldDescs& Fields) {
  return Fields.Count() * GetIndicatorItemSize();
}

namespace {

// Places Field at Start (aligning inline UTF-16 strings to even offsets); answers the bytes
// taken, the alignment byte included.
int64_t PlaceField(TFieldDesc& Field, int64_t Start) {
  int64_t offset = Start;
  int64_t align = 0;
  // With Start 13 and Size 24, Offset becomes 14 and the result is 25, so the next field starts at
  // 38.
  if (Field.GetDataType() == fdtWideString && (offset & 1) != 0) {
    ++offset;
    align = 1;
  }
  if (offset > INT32_MAX) throw Exception(SRecordTooLarge);
  Field.Offset = static_cast<int32_t>(offset);
  // A value with a length keeps it in the two bytes before its data.
  Field.DataOffset = Field.HasValueLen() ? Field.Offset + 2 : Field.Offset;
  return static_cast<int64_t>(Field.Size) + align;
}

// Throws where Saturate would cap, since a capped total would no longer cover the offsets already
// handed out.
int32_t CheckedSize(int64_t Size) {
  if (Size > INT32_MAX) throw Exception(SRecordTooLarge);
  return static_cast<int32_t>(Size);
}

}  // namespace

// Lays out the data first and the indicators after it, padding the total to an even size.
void TRecordLayout::CalcRecordSize(TFieldDescs& Fields) {
  int64_t dataSize = 0;
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    TFieldDesc* field = Fields.Items(i);
    if (!field || field->FieldDescKind == fdkCalculated || field->HasParent()) continue;
    dataSize += PlaceField(*field, dataSize);
  }
  DataSize = CheckedSize(dataSize);
  int64_t recordSize = dataSize + GetIndicatorSize(Fields);
  if (recordSize & 1) ++recordSize;
  RecordSize = CheckedSize(recordSize);
}

// Must run after CalcRecordSize: calculated fields sit behind the record, so their offsets start
// at RecordSize.
void TRecordLayout::LayoutCalcFields(TFieldDescs& Fields) {
  int64_t calcDataSize = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    TFieldDesc* field = Fields.Items(i);
    if (!field || field->FieldDescKind != fdkCalculated) continue;
    calcDataSize += PlaceField(*field, RecordSize + calcDataSize);
    // Calculated fields are numbered from 1 among themselves, whatever their place in the list.
    field->ActualFieldNo = ++n;
  }
  CalcDataSize = CheckedSize(calcDataSize);
  int64_t area = static_cast<int64_t>(n) * GetIndicatorItemSize() + calcDataSize;
  if (area > 0 && (area & 1)) ++area;
  CalcAreaSize = CheckedSize(area);
}

// The buffer is uninitialised and covers RecordSize only, not CalcAreaSize. An empty layout still
// asks for one byte, so a null result means that memory ran out.
uint8_t* TRecordLayout::AllocRecBuf() const {
  void* p = std::malloc(RecordSize > 0 ? static_cast<size_t>(RecordSize) : 1);
  if (!p) RaiseOutOfMemory();
  return static_cast<uint8_t*>(p);
}

void TRecordLayout::FreeRecBuf(uint8_t* RecBuf) noexcept { std::free(RecBuf); }

bool HasFields(const TFieldDescs& Fields, const TFieldTypeSet& FieldTypes) {
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    // The size check keeps a type code outside the set from reaching test.
    const TFieldDesc* field = Fields.Items(i);
    if (field && field->GetDataType() < FieldTypes.size() && FieldTypes.test(field->GetDataType()))
      return true;
  }
  return false;
}

}  // namespace tvx
