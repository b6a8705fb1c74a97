// Data-type predicates, field placement and the record layout.
#include "memdata/MemDataTypes.h"

#include <cstdlib>

#include "core/Rtl.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataFields.h"

namespace tvx {

namespace {

int32_t Saturate(int64_t size) noexcept {
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

}  // namespace

TFieldTypeSet MakeFieldTypeSet(std::initializer_list<uint16_t> codes) {
  TFieldTypeSet set;
  for (uint16_t c : codes)
    if (c < set.size()) set.set(c);
  return set;
}

const TDataClass& TDataClass::Default() {
  static const TDataClass instance;
  return instance;
}

int32_t TDataClass::GetBufferSize(uint16_t dataType, int32_t length) const {
  const int64_t l = length;
  switch (dataType) {
    case fdtString: return Saturate(l + 3);
    case fdtExtString:
    case fdtExtWideString:
    case fdtExtVarBytes: return 10;
    case fdtWideString: return Saturate(2 * l + 4);
    case fdtReserved5:
    case fdtReserved6: return 8;
    case fdtInt8:
    case fdtInt16:
    case fdtUInt8:
    case fdtUInt16:
    case fdtBoolean: return 2;
    case fdtInt32:
    case fdtUInt32:
    case fdtSingle: return 4;
    case fdtInt64:
    case fdtUInt64:
    case fdtFloat:
    case fdtCurrency:
    case fdtBCD:
    case fdtDate:
    case fdtTime:
    case fdtDateTime: return 8;
    case fdtExtended: return 10;
    case fdtFMTBCD: return 34;
    case fdtSQLTimeStamp: return 16;
    case fdtSQLTimeStampOffset: return 20;
    case fdtBytes:
    case fdtVarBytes: return Saturate(l + 2);
    case fdtExtBytes:
    case fdtBlob:
    case fdtMemo:
    case fdtWideMemo:
    case fdtVariant:
    case fdtObject:
    case fdtObjectRef:
    case fdtArray:
    case fdtObjectTable: return 8;
    case fdtGuid: return 41;
    case fdtODBCDate:
    case fdtODBCTime: return 6;
    case fdtODBCNumeric:
    case fdtODBCDecimal: return 19;
    case fdtODBCGuid: return 16;
    case fdtODBCBit: return 1;
    default: return 8;
  }
}

bool TDataClass::IsBlobDataType(uint16_t dataType) const {
  return dataType == fdtBlob || dataType == fdtMemo || dataType == fdtWideMemo;
}

bool TDataClass::IsComplexDataType(uint16_t) const { return false; }

bool TDataClass::IsBlobFieldType(uint16_t dataType) const {
  return IsBlobDataType(dataType) || IsComplexDataType(dataType);
}

bool TDataClass::IsSharedObjectDataType(uint16_t dataType) const {
  switch (dataType) {
    case fdtExtString:
    case fdtExtWideString:
    case fdtExtVarBytes:
    case fdtVariant: return true;
    default: return IsBlobFieldType(dataType);
  }
}

bool TDataClass::HasValueLen(uint16_t dataType) const {
  return (dataType >= fdtString && dataType <= fdtReserved6) || dataType == fdtBytes ||
         dataType == fdtVarBytes || dataType == fdtExtVarBytes || dataType == fdtGuid;
}

int32_t TRecordLayout::GetIndicatorSize(const TFieldDescs& fields) {
  return fields.Count() * GetIndicatorItemSize();
}

namespace {

// Places Field at Start (aligning inline UTF-16 strings to even offsets); answers the bytes
// taken, the alignment byte included.
int64_t PlaceField(TFieldDesc& field, int64_t start) {
  int64_t offset = start;
  int64_t align = 0;
  if (field.GetDataType() == fdtWideString && (offset & 1) != 0) {
    ++offset;
    align = 1;
  }
  if (offset > INT32_MAX) throw Exception(SRecordTooLarge);
  field.Offset = static_cast<int32_t>(offset);
  field.DataOffset = field.HasValueLen() ? field.Offset + 2 : field.Offset;
  return static_cast<int64_t>(field.Size) + align;
}

int32_t CheckedSize(int64_t size) {
  if (size > INT32_MAX) throw Exception(SRecordTooLarge);
  return static_cast<int32_t>(size);
}

}  // namespace

void TRecordLayout::CalcRecordSize(TFieldDescs& fields) {
  int64_t dataSize = 0;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    if (!field || field->FieldDescKind == fdkCalculated || field->HasParent()) continue;
    dataSize += PlaceField(*field, dataSize);
  }
  DataSize = CheckedSize(dataSize);
  int64_t recordSize = dataSize + GetIndicatorSize(fields);
  if (recordSize & 1) ++recordSize;
  RecordSize = CheckedSize(recordSize);
}

void TRecordLayout::LayoutCalcFields(TFieldDescs& fields) {
  int64_t calcDataSize = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    if (!field || field->FieldDescKind != fdkCalculated) continue;
    calcDataSize += PlaceField(*field, RecordSize + calcDataSize);
    field->ActualFieldNo = ++n;
  }
  CalcDataSize = CheckedSize(calcDataSize);
  int64_t area = static_cast<int64_t>(n) * GetIndicatorItemSize() + calcDataSize;
  if (area > 0 && (area & 1)) ++area;
  CalcAreaSize = CheckedSize(area);
}

uint8_t* TRecordLayout::AllocRecBuf() const {
  void* p = std::malloc(RecordSize > 0 ? static_cast<size_t>(RecordSize) : 1);
  if (!p) RaiseOutOfMemory();
  return static_cast<uint8_t*>(p);
}

void TRecordLayout::FreeRecBuf(uint8_t* recBuf) noexcept { std::free(recBuf); }

bool HasFields(const TFieldDescs& fields, const TFieldTypeSet& fieldTypes) {
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TFieldDesc* field = fields.Items(i);
    if (field && field->GetDataType() < fieldTypes.size() && fieldTypes.test(field->GetDataType()))
      return true;
  }
  return false;
}

}  // namespace tvx
