// Field descriptors and the descriptor list.
#include "memdata/MemDataFields.h"

#include "core/Rtl.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataObjects.h"

namespace tvx {

std::unique_ptr<TFieldDesc> TFieldDescClass::Create(const TDataClass& dataClass) const {
  return std::make_unique<TFieldDesc>(dataClass);
}

const TFieldDescClass& TFieldDescClass::Default() {
  static const TFieldDescClass instance;
  return instance;
}

TFieldDesc::TFieldDesc(const TDataClass& dataClass) : FDataClass(&dataClass) {}

TFieldDesc::~TFieldDesc() { TSharedObject::Release(FObjectType); }

void TFieldDesc::SetDataType(uint16_t value) {
  FDataType = value;
  FIsBlob = FDataClass->IsBlobDataType(value);
  FIsComplex = FDataClass->IsComplexDataType(value);
  FHasBlobOrComplex = FDataClass->IsBlobFieldType(value);
  FHasSharedObject = FDataClass->IsSharedObjectDataType(value);
  FHasValueLen = FDataClass->HasValueLen(value);
}

void TFieldDesc::Assign(const TFieldDesc& source) {
  Name = source.Name;
  ActualName = source.ActualName;
  SetDataType(source.FDataType);
  SetSubDataType(source.FSubDataType);
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  FieldNo = source.FieldNo;
  FIsBlob = source.FIsBlob;
  FIsComplex = source.FIsComplex;
  FHasBlobOrComplex = source.FHasBlobOrComplex;
  FHasSharedObject = source.FHasSharedObject;
  FHasValueLen = source.FHasValueLen;
}

void TFieldDesc::SetObjectType(TObjectType* value) { AssignShared(FObjectType, value); }

TFieldDesc* TFieldDescs::FindField(std::string_view name) const {
  for (const auto& f : FItems)
    if (f && !f->HasParent() && AnsiSameText(f->Name, name)) return f.get();
  for (const auto& f : FItems)
    if (f && ((f->HasParent() && AnsiSameText(f->Name, name)) || AnsiSameText(f->ActualName, name)))
      return f.get();
  return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(std::string_view name) const {
  TFieldDesc* f = FindField(name);
  if (!f) throw Exception(SFieldNotFound, {name});
  return f;
}

TFieldDesc* TFieldDescs::FieldByActualFieldNo(int32_t no) const noexcept {
  for (const auto& f : FItems)
    if (f && f->ActualFieldNo == no) return f.get();
  return nullptr;
}

int32_t TFieldDescs::CompareByName(TFieldDesc* item1, TFieldDesc* item2) {
  if (item1 == item2) return 0;
  const int32_t r = AnsiCompareText(item1->Name, item2->Name);
  if (r != 0) return r;
  item1->HasDuplicateName = true;
  item2->HasDuplicateName = true;
  return static_cast<int32_t>(item1->FieldNo) - static_cast<int32_t>(item2->FieldNo);
}

}  // namespace tvx
