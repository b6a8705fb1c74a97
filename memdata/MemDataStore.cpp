// TData: lifecycle, field list, unique names, clones, per-record objects, the editing
// bracket and bookmarks.
#include "memdata/MemDataStore.h"

#include <algorithm>
#include <cstring>

#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataFilter.h"
#include "memdata/MemDataObjects.h"

namespace tvx {

namespace {

// The separator of the suffixes that make duplicate field names unique.
constexpr std::string_view cFieldNameSuffix = "_";

// Frees a record buffer from AllocRecBuf when the scope ends.
struct TRecBufFree {
  void operator()(uint8_t* P) const noexcept { TRecordLayout::FreeRecBuf(P); }
};
using TRecBufOwner = std::unique_ptr<uint8_t, TRecBufFree>;

// Clears a flag when the scope ends.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

void TDataDeleter::operator()(TData* Data) const noexcept {
  if (!Data) return;
  if (!Data->FDestroyed) {
    Data->FDestroyed = true;
    try {
      Data->Destroy();
    } catch (...) {
      // A destructor cannot report; the structures are freed below regardless.
    }
  }
  delete Data;
}

TData::TData(TCreateKey) {}

TData::~TData() {
  // Reached without Destroy only when Create itself failed; free what the base owns.
  Clones.reset();
  ClonesLock.reset();
}

void TData::Destroy() {
  FDestroyed = true;
  Close();
  // A closed clone is still listed by its source, and a closed source still names its
  // clones: unlink both ways so neither keeps a pointer to a freed store. A clone leaves the
  // shared fields to its source.
  const bool Clone = HasSource();
  if (Source) {
    Source->RemoveClone(this);
    Source = nullptr;
  }
  if (Clones)
    for (TData* Other : *Clones) Other->Source = nullptr;
  if (!Clone) ClearFields();
  FreeDataStructures();
  Clones.reset();
  ClonesLock.reset();
}

// ---- lifecycle ----

void TData::InternalOpen(bool) {}

void TData::InitData() {
  Bof = true;
  Eof = true;
  RecordCount = 0;
  RecNoOffset = 0;
}

void TData::CreateDataStructures() {
  FFieldsRef = std::make_shared<TFieldDescs>();
  Fields = FFieldsRef.get();
  FStringHeapRef = std::make_shared<TStringHeap>();
  StringHeap = FStringHeapRef.get();
  FFilterRef.reset();
  Filter = nullptr;
}

void TData::FreeDataStructures() {
  if (HasSource()) return;
  FFieldsRef.reset();
  Fields = nullptr;
  FStringHeapRef.reset();
  StringHeap = nullptr;
  FFilterRef.reset();
  Filter = nullptr;
}

void TData::FetchRecordData(uint8_t*, TFieldDesc*) {}

void TData::SyncWithSource() {
  if (!Source) return;
  Bof = Source->Bof;
  Eof = Source->Eof;
  RecordCount = Source->RecordCount;
  SyncClones();
}

void TData::CalcRecordSize() { Layout.CalcRecordSize(*Fields); }

std::string TData::GetArrayFieldName(TObjectType*, int32_t Index) {
  return "[" + IntToStr(Index) + "]";
}

int32_t TData::GetIndicatorSize() const {
  return (Fields ? Fields->Count() : 0) * GetIndicatorItemSize();
}

void TData::DoInsertRecord() {
  if (OnInsertRecord) OnInsertRecord();
}
void TData::DoDeleteRecord() {
  if (OnDeleteRecord) OnDeleteRecord();
}
void TData::DoUpdateRecord() {
  if (OnUpdateRecord) OnUpdateRecord();
}
void TData::DoRevertRecord() {
  if (OnRevertRecord) OnRevertRecord();
}
void TData::DoAfterApplyUpdates() {
  if (OnAfterApplyUpdates) OnAfterApplyUpdates();
}
void TData::DoBeforeCancelUpdates() {
  if (OnBeforeCancelUpdates) OnBeforeCancelUpdates();
}
void TData::DoAfterApplyRecords() {
  if (OnAfterApplyRecords) OnAfterApplyRecords();
}
void TData::DoApplyRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem) {
  if (OnApplyRecord) OnApplyRecord(UpdateKind, Action, LastItem);
}

void TData::SetFilterText(std::string_view Text) {
  if (HasSource()) return;
  if (!Filter) {
    FFilterRef = std::make_shared<TFilter>(this, std::string());
    Filter = FFilterRef.get();
  }
  Filter->Text = std::string(Text);
  if (Active) Filter->Parse();
}

std::string TData::GetFilterText() const { return Filter ? Filter->Text : std::string(); }

TExpressionNode* TData::GetFilterExpression() const { return Filter ? Filter->Root : nullptr; }

void TData::DropFilterTree() noexcept {
  if (Filter) Filter->Clear();
}

void TData::Prepare() {
  InternalPrepare();
  Prepared = true;
}

void TData::UnPrepare() {
  if (!Prepared) return;
  Prepared = false;
  if (AutoInitFields) ClearFields();
  InternalUnPrepare();
}

void TData::Reopen() {
  Close();
  Open();
}

void TData::Open() {
  if (Active) return;
  try {
    InitData();
    InternalOpen();
    if (Filter && !Trim(Filter->Text).empty()) {
      try {
        Filter->Parse();
      } catch (...) {
        InternalClose();
        throw;
      }
    }
  } catch (...) {
    FreeData();
    DropFilterTree();
    throw;
  }
  Active = true;
}

void TData::Close() {
  std::exception_ptr Failure;
  if (Active) {
    try {
      CloseClones();
      if (HasSource())
        DetachFromSource();
      else
        InternalClose();
    } catch (...) {
      Failure = std::current_exception();
    }
  }
  Active = false;
  FreeData();
  // A clone still attached (closed while inactive) must not clear its source's fields.
  if (AutoInitFields && !Prepared && !HasSource()) ClearFields();
  DropFilterTree();
  if (Failure) std::rethrow_exception(Failure);
}

void TData::SetToBegin() {
  Bof = true;
  Eof = false;
}

void TData::SetToEnd() {
  Eof = true;
  Bof = false;
}

void TData::SetCacheRecBuf(uint8_t* ANewBuf, uint8_t* AOldBuf) {
  NewCacheRecBuf = ANewBuf;
  OldCacheRecBuf = AOldBuf;
}

void TData::SetCachedUpdates(bool Value) {
  if (CachedUpdates == Value) return;
  if (!Value) CancelUpdates();
  CachedUpdates = Value;
  SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) | ItemTypeBit(isAppended));
}

TCompareOptions TData::GetSortCompareOptions(const TSortColumn& SortColumn) {
  switch (SortColumn.SortType) {
    case stCaseInsensitive:
      return coCaseInsensitive;
    case stBinary:
      return coOrdinalCompare;
    default:
      return 0;
  }
}

// ---- fields ----

void TData::InitFields() {
  InternalInitFields();
  CalcRecordSize();
  Layout.LayoutCalcFields(*Fields);
  PlanFields();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::ClearFields() {
  if (Fields) Fields->Clear();
  if (OnFieldsChanged) OnFieldsChanged();
}

void TData::InternalInitFields() {
  if (AutoInitFields) {
    TOnFieldsChanged Saved = std::move(OnFieldsChanged);
    OnFieldsChanged = nullptr;
    try {
      ClearFields();
    } catch (...) {
      OnFieldsChanged = std::move(Saved);
      throw;
    }
    OnFieldsChanged = std::move(Saved);
    InternalInitFieldDescs();
    if (OnGetCachedFields) OnGetCachedFields();
    MakeFieldNamesUnique();
  }
  HasBlobFields = false;
  HasComplexFields = false;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    const TFieldDesc* Field = Fields->Items(i);
    if (!Field) continue;
    HasBlobFields = HasBlobFields || Field->IsBlob();
    HasComplexFields = HasComplexFields || Field->HasSharedObject();
  }
}

void TData::MakeFieldNamesUnique() {
  std::vector<TFieldDesc*> List;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* Field = Fields->Items(i);
    if (Field && !Field->GetParentField()) List.push_back(Field);
  }
  // CompareByName marks equal names HasDuplicateName as it orders them.
  std::stable_sort(List.begin(), List.end(), [](TFieldDesc* A, TFieldDesc* B) {
    return TFieldDescs::CompareByName(A, B) < 0;
  });
  for (size_t i = 1; i < List.size(); ++i)
    if (AnsiCompareText(List[i - 1]->Name, List[i]->Name) == 0) {
      List[i - 1]->HasDuplicateName = true;
      List[i]->HasDuplicateName = true;
    }
  int32_t n = 0;
  const TFieldDesc* Prev = nullptr;
  for (TFieldDesc* Field : List) {
    if (!Field->HasDuplicateName && !Field->Name.empty()) {
      n = 0;
      Prev = Field;
      continue;
    }
    if (n > 1 && Prev) {
      std::string Base = Prev->Name;
      const std::string Suffix = std::string(cFieldNameSuffix) + IntToStr(n - 1);
      if (Base.size() >= Suffix.size() &&
          Base.compare(Base.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
        Base.resize(Base.size() - Suffix.size());
      if (!SameText(Base, Field->Name)) n = 0;
    }
    if (n == 0 && !Field->Name.empty()) {
      // The first of its group keeps its name.
    } else {
      std::string Candidate = Field->Name + std::string(cFieldNameSuffix) + IntToStr(n);
      while (FindField(Candidate)) {
        ++n;
        Candidate = Field->Name + std::string(cFieldNameSuffix) + IntToStr(n);
      }
      Field->Name = Candidate;
    }
    ++n;
    Prev = Field;
  }
}

void TData::InitObjectFields(TObjectType* ObjectType, TFieldDesc* Parent) {
  if (!ObjectType) return;
  const bool ByAttribute =
      ObjectType->DataType == fdtObject || ObjectType->DataType == fdtObjectTable;
  const int32_t Elements = ByAttribute ? 1
                           : SingleArrayElement
                               ? 1
                               : std::min<int32_t>(std::max<int32_t>(ObjectType->Size, 0), 100);
  for (int32_t e = 0; e < Elements; ++e) {
    for (int32_t a = 0; a < ObjectType->GetAttributeCount(); ++a) {
      TAttribute* Attr = ObjectType->GetAttribute(a);
      std::unique_ptr<TFieldDesc> Child = CreateFieldDesc();
      Child->SetParentField(Parent);
      Child->Name = ByAttribute ? Attr->Name : GetArrayFieldName(ObjectType, e);
      if (!Parent)
        Child->ActualName = Child->Name;
      else if (ByAttribute)
        Child->ActualName = Parent->ActualName + "." + Child->Name;
      else
        Child->ActualName = Parent->ActualName + Child->Name;
      Child->SetDataType(Attr->DataType);
      Child->Size = Attr->Size;
      Child->Fixed = Attr->Fixed;
      Child->Length = Attr->Length;
      Child->SetObjectType(Attr->GetObjectType());
      Child->FieldNo = static_cast<uint16_t>(Fields->Count() + 1);
      if (Parent) Child->ReadOnly = Parent->ReadOnly;
      TFieldDesc* Added = Child.get();
      Fields->Add(std::move(Child));
      if (Attr->DataType == fdtObject || Attr->DataType == fdtArray)
        InitObjectFields(Attr->GetObjectType(), Added);
    }
  }
}

// ---- clones ----

void TData::AttachToSource(TData* ASource) {
  Close();
  if (!ASource) return;
  FreeDataStructures();
  try {
    FFieldsRef = ASource->FFieldsRef;
    Fields = ASource->Fields;
    FStringHeapRef = ASource->FStringHeapRef;
    StringHeap = ASource->StringHeap;
    FFilterRef = ASource->FFilterRef;
    Filter = ASource->Filter;
    Prepared = ASource->Prepared;
    HasBlobFields = ASource->HasBlobFields;
    HasComplexFields = ASource->HasComplexFields;
    Layout.DataSize = ASource->Layout.DataSize;
    Layout.RecordSize = ASource->Layout.RecordSize;
    Layout.CalcDataSize = ASource->Layout.CalcDataSize;
    Layout.CalcAreaSize = ASource->Layout.CalcAreaSize;
    RecNoOffset = ASource->RecNoOffset;
    RecordCount = ASource->RecordCount;
    Bof = ASource->Bof;
    Eof = ASource->Eof;
    Source = ASource;
    ASource->AddClone(this);
  } catch (...) {
    DetachFromSource();
    throw;
  }
}

void TData::DetachFromSource() {
  if (!Source) return;
  TData* Old = Source;
  Source = nullptr;
  try {
    Old->RemoveClone(this);
  } catch (...) {
    CreateDataStructures();
    throw;
  }
  CreateDataStructures();
}

void TData::AddClone(TData* Clone) {
  if (!Clones) Clones = std::make_unique<std::vector<TData*>>();
  // Made here, not on first use: clones on several threads take it at once.
  if (!ClonesLock) ClonesLock = std::make_unique<std::mutex>();
  Clones->push_back(Clone);
}

void TData::RemoveClone(TData* Clone) {
  if (!Clones) return;
  auto It = std::find(Clones->begin(), Clones->end(), Clone);
  if (It != Clones->end()) Clones->erase(It);
}

void TData::SyncClones() {
  if (!Clones) return;
  for (TData* Clone : std::vector<TData*>(*Clones)) Clone->SyncWithSource();
}

void TData::ResyncClones() {
  if (!Clones) return;
  for (TData* Clone : std::vector<TData*>(*Clones)) Clone->Resync();
}

void TData::CloseClones() {
  if (!Clones || Clones->empty()) return;
  std::unique_lock<std::mutex> Guard;
  if (ClonesLock) Guard = std::unique_lock<std::mutex>(*ClonesLock);
  // Closing a clone removes it from the list: walk a copy, last to first.
  const std::vector<TData*> Snapshot(*Clones);
  for (auto It = Snapshot.rbegin(); It != Snapshot.rend(); ++It) {
    TData* Clone = *It;
    if (Clone->OnSourceClose)
      Clone->OnSourceClose();
    else
      Clone->Close();
  }
}

void TData::TransferDataStructures(TData* Target) {
  if (!Target || Target == this) return;
  Target->AttachToSource(this);
  Target->Source = nullptr;
  RemoveClone(Target);
  FFieldsRef.reset();
  FStringHeapRef.reset();
  FFilterRef.reset();
  Fields = nullptr;
  StringHeap = nullptr;
  Filter = nullptr;
  CreateDataStructures();
}

void TData::AppendBlankRecord() {
  TRecBufOwner RecBuf(AllocRecBuf());
  InitRecord(RecBuf.get());
  AppendRecord(RecBuf.get());
}

// ---- per-record objects ----

TSharedObject* TData::GetObjectFromBuf(const void* Address) noexcept {
  return TSharedObject::FromHandle(LoadAt<void*>(Address));
}

void TData::SetObjectToBuf(void* Address, TSharedObject* Object) noexcept {
  StoreAt<void*>(Address, 0, Object ? Object->GetHandle() : nullptr);
}

namespace {

bool IsHeapType(uint16_t DataType) noexcept {
  return DataType == fdtExtString || DataType == fdtExtWideString || DataType == fdtExtVarBytes;
}

// The fields the per-record object loops visit.
bool VisitsObject(const TFieldDesc* Field, bool WithBlobs) noexcept {
  return Field && Field->HasSharedObject() && !Field->HasParent() &&
         Field->FieldDescKind != fdkCalculated && (WithBlobs || !Field->IsBlob());
}

}  // namespace

void TData::CreateComplexField(uint8_t* RecBuf, TFieldDesc* Field) {
  uint8_t* Slot = RecBuf + Field->DataOffset;
  switch (Field->GetDataType()) {
    case fdtExtString:
    case fdtExtWideString:
    case fdtExtVarBytes:
      StorePtrAt(Slot, 0, nullptr);
      break;
    case fdtBlob:
    case fdtMemo:
    case fdtWideMemo: {
      TBlob* Blob = TCompressedBlob::CreatePaired(Field->GetDataType() == fdtWideMemo, FBlobRun);
      Blob->SetCached(true);
      SetObjectToBuf(Slot, Blob);
      break;
    }
    case fdtVariant:
      SetObjectToBuf(Slot, new TVariantObject());
      break;
    default:
      break;
  }
}

void TData::MakeRecordPlan() {
  TRecordPlan& Plan = FRecordPlan;
  // Read first: a change made while the plan is made leaves it stale.
  const uint32_t Generation = TFieldDesc::Generation();
  const int32_t Count = Fields->Count();
  // Current only once whole: a failed allocation leaves it to be made again.
  Plan.List = nullptr;
  Plan.NullFieldNos.clear();
  Plan.Objects.clear();
  for (int32_t i = 0; i < Count; ++i) {
    TFieldDesc* Field = Fields->Items(i);
    if (!Field || Field->HasParent() || Field->FieldDescKind == fdkCalculated) continue;
    Plan.NullFieldNos.push_back(Field->FieldNo);
    if (Field->HasSharedObject()) Plan.Objects.push_back(Field);
  }
  Plan.Generation = Generation;
  Plan.Count = Count;
  Plan.List = Fields;
}

void TData::CreateComplexFields(uint8_t* RecBuf, bool WithBlobs) {
  if (!HasComplexFields || HasSource()) return;
  // By index: a hook that changes a descriptor remakes the plan under the loop.
  const std::vector<TFieldDesc*>& Objects = RecordPlan().Objects;
  for (size_t i = 0; i < Objects.size(); ++i)
    if (TFieldDesc* Field = Objects[i]; WithBlobs || !Field->IsBlob())
      CreateComplexField(RecBuf, Field);
}

void TData::AddRefComplexFields(uint8_t* RecBuf, bool CreateMissing) {
  if (!HasComplexFields || HasSource()) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* Field = Fields->Items(i);
    if (!VisitsObject(Field, true)) continue;
    uint8_t* Slot = RecBuf + Field->DataOffset;
    if (IsHeapType(Field->GetDataType())) {
      TStringHeap::AddRef(LoadPtrAt<void>(Slot, 0));
    } else if (TSharedObject* Obj = GetObjectFromBuf(Slot)) {
      Obj->AddRef();
    } else if (CreateMissing) {
      CreateComplexField(RecBuf, Field);
    }
  }
}

void TData::FreeComplexField(uint8_t* RecBuf, TFieldDesc* Field) {
  uint8_t* Slot = RecBuf + Field->DataOffset;
  const uint16_t DataType = Field->GetDataType();
  if (IsHeapType(DataType)) {
    // After a heap Clear the pointers are stale.
    if (StringHeap->Empty()) return;
    void* Buf = LoadPtrAt<void>(Slot, 0);
    if (!Buf) return;
    const bool Last = TStringHeap::GetRefWord(Buf) == TStringHeap::RefOne;
    StringHeap->DisposeBuf(Buf);
    if (Last) StorePtrAt(Slot, 0, nullptr);
    return;
  }
  if (DataType >= fdtBlob && DataType <= fdtVariant) {
    TSharedObject* Obj = GetObjectFromBuf(Slot);
    if (!Obj) return;
    const bool Last = Obj->RefCount() == 1;
    Obj->Release();
    if (Last) StorePtrAt(Slot, 0, nullptr);
  }
}

void TData::FreeComplexFields(uint8_t* RecBuf, bool WithBlobs) {
  if (!HasComplexFields || HasSource()) return;
  const std::vector<TFieldDesc*>& Objects = RecordPlan().Objects;
  for (size_t i = 0; i < Objects.size(); ++i)
    if (TFieldDesc* Field = Objects[i]; WithBlobs || !Field->IsBlob())
      FreeComplexField(RecBuf, Field);
}

void TData::CopyComplexField(uint8_t* SourceRecBuf, uint8_t* DestRecBuf, TFieldDesc* Field) {
  const uint16_t DataType = Field->GetDataType();
  const uint8_t* SrcSlot = SourceRecBuf + Field->DataOffset;
  uint8_t* DestSlot = DestRecBuf + Field->DataOffset;
  if (IsHeapType(DataType)) {
    const uint8_t* Src = LoadPtrAt(SrcSlot, 0);
    const uint16_t Len = LoadAt<uint16_t>(SourceRecBuf, static_cast<size_t>(Field->Offset));
    if (!Src) {
      StorePtrAt(DestSlot, 0, nullptr);
      StoreAt<uint16_t>(DestRecBuf, static_cast<size_t>(Field->Offset), 0);
      return;
    }
    int32_t Bytes = Len;
    if (DataType == fdtExtString) Bytes = Len + 1;
    if (DataType == fdtExtWideString) Bytes = (Len + 1) * 2;
    void* Copy = StringHeap->NewBuf(Bytes);
    if (Bytes > 0) std::memcpy(Copy, Src, static_cast<size_t>(Bytes));
    StorePtrAt(DestSlot, 0, Copy);
    StoreAt<uint16_t>(DestRecBuf, static_cast<size_t>(Field->Offset), Len);
    return;
  }
  if (DataType == fdtVariant) {
    auto* From = static_cast<TVariantObject*>(GetObjectFromBuf(SrcSlot));
    auto* To = static_cast<TVariantObject*>(GetObjectFromBuf(DestSlot));
    if (From && To) To->Value = From->Value;
  }
}

void TData::CopyComplexFields(uint8_t* SourceRecBuf, uint8_t* DestRecBuf, bool WithBlobs) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* Field = Fields->Items(i);
    if (VisitsObject(Field, WithBlobs)) CopyComplexField(SourceRecBuf, DestRecBuf, Field);
  }
}

TSharedObject* TData::GetFieldObject(TFieldDesc* Field, uint8_t* RecBuf) {
  // A top-level blob's slot holds its handle whether or not the value is null: GetField would
  // only copy it. GetNull still runs for what a store does on it (loading, the indicator).
  if (Field->IsBlob() && !Field->HasParent()) {
    if (FValueHooks & vhGetNull)
      GetNull(Field, RecBuf);
    else
      TData::GetNull(Field, RecBuf);
    return GetObjectFromBuf(RecBuf + Field->DataOffset);
  }
  void* Handle = nullptr;
  uint16_t Len = 0;
  bool IsBlank = false;
  GetField(Field, RecBuf, &Handle, Len, false, IsBlank);
  return TSharedObject::FromHandle(Handle);
}

// ---- editing bracket ----

void TData::EditRecord(uint8_t* RecBuf) {
  TRecBufOwner Temp(AllocRecBuf());
  FetchRecordData(RecBuf, nullptr);
  GetRecord(Temp.get());
  CreateComplexFields(Temp.get(), false);
  CopyComplexFields(RecBuf, Temp.get(), false);
  PutRecord(Temp.get());
}

namespace {

// Every blob of a record buffer, for Commit and Cancel.
template <typename F>
void ForEachBlob(TData& Data, uint8_t* RecBuf, F&& Action) {
  if (!Data.HasBlobFields) return;
  for (int32_t i = 0; i < Data.Fields->Count(); ++i) {
    TFieldDesc* Field = Data.Fields->Items(i);
    if (!Field || !Field->IsBlob() || Field->HasParent() || Field->FieldDescKind == fdkCalculated)
      continue;
    if (auto* Blob = static_cast<TBlob*>(TData::GetObjectFromBuf(RecBuf + Field->DataOffset)))
      Action(*Blob);
  }
}

}  // namespace

void TData::PostRecord(uint8_t* RecBuf) {
  TFlagScope Posting(InPost);
  TRecBufOwner Temp(AllocRecBuf());
  GetRecord(Temp.get());
  UpdateRecord(RecBuf);
  ForEachBlob(*this, RecBuf, [](TBlob& Blob) { Blob.Commit(); });
  FreeComplexFields(Temp.get(), false);
}

void TData::CancelRecord(uint8_t* RecBuf) {
  ForEachBlob(*this, RecBuf, [](TBlob& Blob) { Blob.Cancel(); });
  FreeComplexFields(RecBuf, false);
}

// ---- bookmarks ----

void TData::GetBookmark(TRecBookmark* Bookmark) {
  if (Bookmark) Bookmark->RecNo = GetRecNo();
}

void TData::SetToBookmark(TRecBookmark* Bookmark) {
  if (Bookmark && Bookmark->RecNo != -1) SetRecNo(Bookmark->RecNo);
}

bool TData::BookmarkValid(TRecBookmark* Bookmark) { return Bookmark && Bookmark->RecNo != -1; }

int32_t TData::CompareBookmarks(TRecBookmark* Bookmark1, TRecBookmark* Bookmark2) {
  if (!Bookmark1 && !Bookmark2) return 0;
  if (!Bookmark1) return 1;
  if (!Bookmark2) return -1;
  if (Bookmark1->RecNo < Bookmark2->RecNo) return -1;
  return Bookmark1->RecNo > Bookmark2->RecNo ? 1 : 0;
}

}  // namespace tvx
