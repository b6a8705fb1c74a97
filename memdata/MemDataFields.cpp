// Field descriptors and the descriptor list.
#include "memdata/MemDataFields.h"

#include "core/Rtl.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataObjects.h"

namespace tvx {

// Creates field descriptors, derives their type flags and finds them by name or number. A new type
// takes its flags from the data class given at construction. Setting a type, copying attributes or
// destroying a descriptor moves one generation counter shared by all descriptors, so a store can
// tell that its record plan is stale. Lookups walk the list in order and pass over nil entries.
std::unique_ptr<TFieldDesc> TFieldDescClass::Create(const TDataClass& DataClass) const {
  return std::make_unique<TFieldDesc>(DataClass);
}

const TFieldDescClass& TFieldDescClass::Default() {
  static const TFieldDescClass instance;
  return instance;
}

TFieldDesc::TFieldDesc(const TDataClass& DataClass) : FDataClass(&DataClass) {}

// A store's record plan may still name a descriptor that goes.
TFieldDesc::~TFieldDesc() { Touch(); }

void TFieldDesc::SetDataType(uint16_t Value) {
  FDataType = Value;
  FIsBlob = FDataClass->IsBlobDataType(Value);
  FIsComplex = FDataClass->IsComplexDataType(Value);
  FHasBlobOrComplex = FDataClass->IsBlobFieldType(Value);
  FHasSharedObject = FDataClass->IsSharedObjectDataType(Value);
  FHasValueLen = FDataClass->HasValueLen(Value);
  // The kind was planned for the old type, so the field goes back to the per-value hooks until the
  // store plans again.
  FPlainKind = pkNone;
  Touch();
}

void TFieldDesc::Assign(const TFieldDesc& Source) {
  Name = Source.Name;
  ActualName = Source.ActualName;
  SetDataType(Source.FDataType);
  SetSubDataType(Source.FSubDataType);
  Length = Source.Length;
  Scale = Source.Scale;
  Size = Source.Size;
  Offset = Source.Offset;
  DataOffset = Source.DataOffset;
  Required = Source.Required;
  FieldNo = Source.FieldNo;
  // Source may have another data class, so its flags replace those SetDataType has just derived
  // from this one's predicates.
  FIsBlob = Source.FIsBlob;
  FIsComplex = Source.FIsComplex;
  FHasBlobOrComplex = Source.FHasBlobOrComplex;
  FHasSharedObject = Source.FHasSharedObject;
  FHasValueLen = Source.FHasValueLen;
  Touch();
}

void TFieldDesc::SetObjectType(TObjectType* Value) {
  FObjectType = TSharedRef<TObjectType>::Share(Value);
}

TFieldDesc* TFieldDescs::FindField(std::string_view Name) const {
  for (const auto& f : FItems)
    if (f && !f->HasParent() && AnsiSameText(f->Name, Name)) return f.get();
  // A child's Name and an ActualName rank equally here, so the earlier entry wins.
  for (const auto& f : FItems)
    if (f && ((f->HasParent() && AnsiSameText(f->Name, Name)) || AnsiSameText(f->ActualName, Name)))
      return f.get();
  return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(std::string_view Name) const {
  TFieldDesc* f = FindField(Name);
  if (!f) throw Exception(SFieldNotFound, {Name});
  return f;
}

TFieldDesc* TFieldDescs::FieldByActualFieldNo(int32_t No) const noexcept {
  for (const auto& f : FItems)
    if (f && f->ActualFieldNo == No) return f.get();
  return nullptr;
}

int32_t TFieldDescs::CompareByName(TFieldDesc* Item1, TFieldDesc* Item2) {
  // A sort may compare an entry with itself, which must not mark it as a duplicate.
  if (Item1 == Item2) return 0;
  const int32_t r = AnsiCompareText(Item1->Name, Item2->Name);
  if (r != 0) return r;
  Item1->HasDuplicateName = true;
  Item2->HasDuplicateName = true;
  // FieldNo has 16 bits, so the difference cannot overflow: 2 against 5 gives -3.
  return static_cast<int32_t>(Item1->FieldNo) - static_cast<int32_t>(Item2->FieldNo);
}

}  // namespace tvx
