// Field and parameter descriptions: mapped type and length, copies, read-only marks by table,
// quoted names; parameter values, value arrays, blob objects and encryption on assignment.
#include "access/QVAccessFields.h"

#include <algorithm>
#include <utility>

#include "core/RtlStrings.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataShared.h"
#include "memdata/MemDataTypes.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

namespace {

// The shared object a by-reference item holds; nil for any other value.
TSharedObject* HeldObject(const Variant& Item) {
  return Item.VarType() == varByRef ? TSharedObject::FromVariant(Item) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQVFieldDesc

uint16_t TQVFieldDesc::GetLength() const {
  return MapConverter != nullptr ? static_cast<uint16_t>(MapLength) : TFieldDesc::GetLength();
}

uint16_t TQVFieldDesc::GetDataType() const {
  return MapConverter != nullptr ? MapConverter->DestType : TFieldDesc::GetDataType();
}

void TQVFieldDesc::Assign(const TFieldDesc& Source) {
  const auto* source = dynamic_cast<const TQVFieldDesc*>(&Source);
  if (source == nullptr) QVAccessAssert("Source is not a TQVFieldDesc");
  TFieldDesc::Assign(Source);
  // A copy reads the same column as its source.
  ActualFieldNo = source->ActualFieldNo;
  DBType = source->DBType;
  DBLength = source->DBLength;
  DBScale = source->DBScale;
  MapRule = source->MapRule;
  MapLength = source->GetLength();
  MapScale = source->MapScale;
  MapHasValueLen = source->MapHasValueLen;
  MapConverter = source->MapConverter;
}

void TQVFieldDesc::SetReadOnlyByTable(bool AReadOnly, const TQVTableInfo* Table) {
  if (FieldDescKind != fdkData) return;
  if (AReadOnly) {
    if (TableInfo == nullptr || TableInfo != Table) ReadOnly = true;
    return;
  }
  ReadOnly = false;
  // Fields of other tables never block an update of this one.
  if (TableInfo == nullptr || TableInfo != Table) Required = false;
}

void TQVFieldDesc::GetActualNameQuoted(std::string& Name, const TSQLInfo& SQLInfo,
                                       bool QuoteAlways) {
  std::string& cached = QuotedActualName[QuoteAlways ? 1 : 0];
  if (cached.empty())
    cached = QuoteAlways || SQLInfo.QuotesNeeded(ActualName) ? SQLInfo.QuoteDefault(ActualName)
                                                             : ActualName;
  Name = cached;
}

// ---------------------------------------------------------------------------------------------
// TParamDesc

Owned<TParamDesc> TParamDescClass::Create() const { return TParamDesc::Create(); }

const TParamDescClass& TParamDescClass::Instance() {
  static const TParamDescClass instance;
  return instance;
}

TParamDesc::~TParamDesc() { ReleaseAll(); }

void TParamDesc::BeforeDestruction() { ReleaseAll(); }

void TParamDesc::ReleaseAll() {
  ClearValue();
  for (Variant& item : FValues) ReleaseHeld(item);
  TSharedObject::Release(FEncryptedBlob);
  FEncryptedBlob = nullptr;
  FreeValuesArray();
  if (FValueObject != nullptr) {
    if (HeldObject(FValue) == FValueObject) FValue = Variant::Null();
    TSharedObject::Release(std::exchange(FValueObject, nullptr));
  }
}

void TParamDesc::ReleaseHeld(Variant& Item) {
  if (TSharedObject* obj = HeldObject(Item)) {
    Item = Variant::Null();
    obj->Release();
  }
}

void TParamDesc::CheckIndex(int32_t Index) const {
  if (Index < 0 || (Index >= 1 && Index >= FValueCount)) throw ERangeError(DAConsts::SInvalidIndex);
}

void TParamDesc::CreateValuesArray() {
  if (FValueCount >= 2) FValues.assign(static_cast<size_t>(FValueCount), Variant());
}

void TParamDesc::FreeValuesArray() {
  ClearValue();
  FValues.clear();
}

bool TParamDesc::IsBlobType() const {
  return FDataType == fdtBlob || FDataType == fdtMemo || FDataType == fdtWideMemo ||
         FDataType == fdtObject;
}

bool TParamDesc::GetItemNull(int32_t Index) {
  if (FValueCount < 2) return FIsNull;
  CheckIndex(Index);
  const Variant& item = FValues[static_cast<size_t>(Index)];
  if (IsBlobType()) {
    auto* blob = dynamic_cast<TBlob*>(HeldObject(item));
    return blob == nullptr || blob->IsNull();
  }
  return item.IsEmpty() || item.IsNull();
}

void TParamDesc::SetItemNull(int32_t Index, bool Value) {
  if (!Value) return;
  if (FValueCount < 2) {
    SetNull(true);
    return;
  }
  CheckIndex(Index);
  Variant& item = FValues[static_cast<size_t>(Index)];
  if (IsBlobType()) {
    if (auto* blob = dynamic_cast<TBlob*>(HeldObject(item))) blob->Clear();
  } else {
    item.Clear();
  }
}

TSharedObject* TParamDesc::GetItemObject(int32_t Index) {
  CheckIndex(Index);
  return HeldObject(*GetItemAddress(Index));
}

void TParamDesc::SetItemObject(int32_t Index, TSharedObject* Obj) {
  CheckIndex(Index);
  Variant& item = *GetItemAddress(Index);
  if (HeldObject(item) == Obj && Obj != nullptr) return;
  if (FValueCount < 2) {
    // A single value owns only the reference taken here: the blob object and a value stored
    // by SetValue are held without a count of their own.
    TSharedObject* counted = std::exchange(FValueObject, Obj);
    if (Obj != nullptr)
      Obj->AddRef()->GetAsVariant(item);
    else
      item = Variant::Null();
    TSharedObject::Release(counted);
    return;
  }
  ReleaseHeld(item);
  if (Obj != nullptr)
    Obj->AddRef()->GetAsVariant(item);
  else
    item = Variant::Null();
}

Variant TParamDesc::GetItemValue(int32_t Index) { return *GetItemAddress(Index); }

void TParamDesc::SetItemValue(int32_t Index, const Variant& Value) {
  CheckIndex(Index);
  Variant stored = Value;
  if (FEncryptMethod) EncryptValue(stored, FDataType, Value);
  if (FValueCount < 2) {
    FValue = std::move(stored);
    FIsNull = FValue.IsEmpty() || FValue.IsNull();
  } else {
    // Every object an item holds is counted, so that ClearValue releases each exactly once.
    Variant& item = FValues[static_cast<size_t>(Index)];
    if (TSharedObject* obj = HeldObject(stored)) obj->AddRef();
    ReleaseHeld(item);
    item = std::move(stored);
  }
}

void TParamDesc::Assign(const TParamDesc& Source) {
  FName = Source.FName;
  FDataType = Source.FDataType;
  FSubDataType = Source.FSubDataType;
  FParamType = Source.FParamType;
  FSize = Source.FSize;
  FIsNull = Source.FIsNull;
  FParamFlagA = Source.FParamFlagA;
  FConvertEOL = Source.FConvertEOL;
  FParamFlagB = Source.FParamFlagB;
}

void TParamDesc::Clear() {
  if (FValueCount >= 2) SetArraySize(1);
  if (FBlobObject != nullptr) FBlobObject->Clear();
}

void TParamDesc::SetDataType(uint16_t Value) {
  if (Value == FDataType) return;
  ClearValue();
  if (FValueCount >= 2) {
    FreeValuesArray();
    FDataType = Value;
    CreateValuesArray();
    return;
  }
  FDataType = Value;
}

void TParamDesc::SetArraySize(int32_t Count) {
  if (Count == FValueCount) return;
  FreeValuesArray();
  FValueCount = Count;
  CreateValuesArray();
}

void TParamDesc::SetSize(int32_t Value) {
  if (Value == FSize) return;
  if (FValueCount >= 2) {
    FreeValuesArray();
    FSize = Value;
    CreateValuesArray();
    return;
  }
  FSize = Value;
}

void TParamDesc::SetValue(const Variant& Value) {
  if (Value.IsByRef() && Value.Deref().IsArray() &&
      Value.Deref().ArrayElementType() == varVariant) {
    SetObject(Value.Deref());
    return;
  }
  if (FEncryptMethod) {
    Variant stored = Value;
    EncryptValue(stored, FDataType, Value);
    FValue = std::move(stored);
  } else {
    FValue = Value;
  }
  FIsNull = FValue.IsEmpty() || FValue.IsNull();
}

void TParamDesc::SetValue(Variant&& Value) {
  if (FEncryptMethod || Value.IsByRef()) {
    SetValue(static_cast<const Variant&>(Value));
    return;
  }
  FValue = std::move(Value);
  FIsNull = FValue.IsEmpty() || FValue.IsNull();
}

void TParamDesc::SetObject(const Variant& ArrayRef) {
  const Variant& array = ArrayRef.Deref();
  FreeValuesArray();
  const auto n = static_cast<int32_t>(array.ArrayElementCount());
  FValues.clear();
  const int32_t low = n > 0 ? array.ArrayLowBound(1) : 0;
  for (int32_t i = 0; i < n; ++i) {
    FValues.push_back(array.GetElement({low + i}));
    if (TSharedObject* obj = HeldObject(FValues.back())) obj->AddRef();
  }
  FValueCount = n;
  if (n < 2) {
    FValue = n == 1 ? FValues[0] : Variant();
    if (n == 1 && HeldObject(FValues[0]) != nullptr) HeldObject(FValues[0])->Release();
    FValues.clear();
  }
  FIsNull = false;
}

Variant* TParamDesc::GetItemAddress(int32_t Index) {
  CheckIndex(Index);
  if (FValueCount < 2) return &FValue;
  return &FValues[static_cast<size_t>(Index)];
}

void TParamDesc::CreateBlobObjects() {
  if (!IsBlobType()) return;
  if (FValueCount >= 2) {
    for (int32_t i = 0; i < FValueCount; ++i) {
      if (GetItemObject(i) != nullptr) continue;
      auto* blob = new TBlob(FDataType == fdtWideMemo);
      SetItemObject(i, blob);
      blob->Release();  // the item keeps the only reference
    }
    return;
  }
  if (FBlobObject == nullptr) {
    FBlobObject = new TBlob(FDataType == fdtWideMemo);
    SetBlobObject(FBlobObject);
  }
}

void TParamDesc::ClearValue() {
  if (!IsBlobType()) return;
  if (FValueCount >= 2) {
    for (Variant& item : FValues) ReleaseHeld(item);
    return;
  }
  if (FBlobObject != nullptr) {
    // The value refers to the object without a count of its own.
    if (HeldObject(FValue) == FBlobObject) FValue = Variant::Null();
    FBlobObject->Release();
    FBlobObject = nullptr;
  }
}

TSharedObject* TParamDesc::GetObject() { return HeldObject(FValue); }

void TParamDesc::SetBlobObject(TBlob* Blob) {
  TBlob* held = FEncryptMethod ? EncryptBlobValue(FDataType, Blob) : Blob;
  if (held == nullptr) {
    FValue = Variant::Null();
    return;
  }
  held->GetAsVariant(FValue);
}

void TParamDesc::SetNull(bool Value) {
  FIsNull = Value;
  if (FValue.IsByRef() || FValueCount != 1) return;
  FValue = Value ? Variant::Null() : Variant();
}

void TParamDesc::EncryptValue(Variant& Dest, uint16_t ADataType, const Variant& Value) {
  if (!FEncryptMethod) QVAccessAssert("EncryptMethod is not set");
  if (VarIsEmpty(Value) || VarIsNull(Value)) {
    Dest = Value;
    return;
  }
  const Variant& v = Value.Deref();
  // The plain bytes at their full length: a value may hold zero bytes.
  std::string text;
  std::u16string wide;
  TBytes bytes;
  const void* data = nullptr;
  uint32_t length = 0;
  uint16_t kind = fdtBytes;
  switch (ADataType) {
    case fdtString:
    case fdtExtString:
      kind = fdtString;
      text = v.AsString();
      data = text.data();
      length = static_cast<uint32_t>(text.size());
      break;
    case fdtWideString:
    case fdtExtWideString:
      kind = fdtWideString;
      wide = v.AsWideString();
      data = wide.data();
      length = static_cast<uint32_t>(wide.size() * 2);
      break;
    case fdtBytes:
    case fdtVarBytes:
    case fdtExtVarBytes:
      if (v.IsByteArray()) {
        bytes = v.AsBytes();
        data = bytes.data();
        length = static_cast<uint32_t>(bytes.size());
        break;
      }
      [[fallthrough]];
    case fdtBlob:
    case fdtMemo:
    case fdtWideMemo:
      text = v.AsString();
      data = text.data();
      length = static_cast<uint32_t>(text.size());
      break;
    default:
      throw Exception(DAConsts::SEncryptionNotSupported, {IntToStr(ADataType)});
  }
  Variant result;
  FEncryptMethod(result, data, kind, length);
  Dest = length == 0 ? Value : std::move(result);
}

TBlob* TParamDesc::EncryptBlobValue(uint16_t ADataType, TBlob* Blob) {
  if (!FEncryptMethod) QVAccessAssert("EncryptMethod is not set");
  if (Blob == nullptr) return nullptr;
  if (ADataType != fdtBlob && ADataType != fdtMemo && ADataType != fdtWideMemo)
    throw Exception(DAConsts::SEncryptionNotSupported, {IntToStr(ADataType)});
  TSharedObject::Release(FEncryptedBlob);
  FEncryptedBlob = Blob->Clone();
  const TBytes bytes = Blob->GetAsBytes();
  const uint16_t kind = ADataType == fdtBlob ? fdtBytes : Blob->IsUnicode() ? fdtWideMemo : fdtMemo;
  Variant result;
  auto length = static_cast<uint32_t>(bytes.size());
  FEncryptMethod(result, bytes.data(), kind, length);
  if (length != 0) FEncryptedBlob->SetAsBytes(result.AsBytes());
  return FEncryptedBlob;
}

// ---------------------------------------------------------------------------------------------
// Lists

void TParamDescs::RaiseIndexError(int32_t Index) { throw EListError(SListIndexError, {Index}); }

int32_t TParamDescs::IndexOfName(std::string_view Name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TParamDesc* p = FItems[static_cast<size_t>(i)].get();
    if (p != nullptr && SameText(p->GetName(), Name)) return i;
  }
  return -1;
}

TParamDesc* TParamDescs::FindParam(std::string_view Name) const {
  const int32_t i = IndexOfName(Name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TParamDesc* TParamDescs::ParamByName(std::string_view Name) const {
  TParamDesc* p = FindParam(Name);
  if (p == nullptr) QVAccessAssert("Parameter not found");
  return p;
}

int32_t TParamDescs::IndexOf(const TParamDesc* Param) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Param) return static_cast<int32_t>(i);
  return -1;
}

void TParamDescs::Remove(const TParamDesc* Param) {
  const int32_t Index = IndexOf(Param);
  if (Index >= 0) FItems.erase(FItems.begin() + Index);
}

void TParamDescs::Reorder(const std::vector<TParamDesc*>& Order) {
  std::vector<Owned<TParamDesc>> Result;
  Result.reserve(FItems.size());
  for (TParamDesc* Param : Order) {
    const int32_t Index = IndexOf(Param);
    if (Index >= 0) Result.push_back(std::move(FItems[static_cast<size_t>(Index)]));
  }
  for (auto& Item : FItems)
    if (Item) Result.push_back(std::move(Item));
  FItems = std::move(Result);
}

TDAParamInfo* TDAParamsInfo::Add() {
  FItems.push_back(std::make_unique<TDAParamInfo>());
  return FItems.back().get();
}

void TDAParamsInfo::Assign(const TDAParamsInfo& Source) {
  if (&Source == this) return;
  FItems.clear();
  for (const auto& Item : Source.FItems) FItems.push_back(std::make_unique<TDAParamInfo>(*Item));
}

void TDAParamsInfo::Delete(int32_t Index) {
  GetItem(Index);
  FItems.erase(FItems.begin() + Index);
}

void TDAParamsInfo::SortByPosition() {
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto& A, const auto& B) {
    return A->StartPosition < B->StartPosition;
  });
}

TDAParamInfo* TDAParamsInfo::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(SListIndexError, {Index});
  return FItems[static_cast<size_t>(Index)].get();
}

}  // namespace tvx
