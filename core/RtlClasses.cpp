// Base classes of the run-time.
#include "core/RtlClasses.h"

#include "core/RtlOwners.h"

namespace tvx {

// Copies objects by asking both sides of an assignment, and keeps an ordered list of owned items.
// An Assign that is not overridden passes control to the source's AssignTo; the default there
// returns to the destination only to raise EConvertError, so an unknown pair ends in an error
// instead of a loop. Adding, deleting and clearing call Notify for the item concerned, and every
// structural change then ends in Update, which is held back while FUpdateCount is above zero.
void TPersistent::Assign(const TPersistent& Source) { Source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& Dest) const { Dest.RaiseAssignError(this); }

void TPersistent::RaiseAssignError(const TPersistent* Source) const {
  throw EConvertError(SAssignError, {Source ? Source->ClassName() : "nil", ClassName()});
}

void AssignPersistent(const TPersistent* Source, TPersistent& Dest) {
  if (Source == nullptr) Dest.RaiseAssignError(nullptr);
  Dest.Assign(*Source);
}

// ---------------------------------------------------------------------------------------------
// TCollectionItem

int32_t TCollectionItem::GetIndex() const { return FCollection ? FCollection->IndexOf(this) : -1; }

// An item in no collection ignores the call. Otherwise Move checks Value and raises EListError
// when it is out of range.
void TCollectionItem::SetIndex(int32_t Value) {
  int32_t cur = GetIndex();
  if (cur >= 0 && cur != Value) {
    FCollection->Move(cur, Value);
  }
}

void TCollectionItem::Changed(bool AllItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AllItems ? nullptr : this);
}

// ---------------------------------------------------------------------------------------------
// TCollection

TCollection::~TCollection() {
  // Items go without notifications: the derived part of the collection is already gone.
  FUpdateCount = 1;
  FItems.clear();
}

size_t TCollection::Check(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return static_cast<size_t>(Index);
}

TCollectionItem* TCollection::InsertItem(size_t Index, std::unique_ptr<TCollectionItem> Item) {
  TCollectionItem* item = Item.get();
  item->FCollection = this;
  // The counter is not reset by Clear, so the ID of a removed item is not given to a later one.
  item->FID = FNextID++;
  FItems.insert(FItems.begin() + static_cast<ptrdiff_t>(Index), std::move(Item));
  Notify(item, cnAdded);
  Changed();
  return item;
}

TCollectionItem* TCollection::Add() { return InsertItem(FItems.size(), FItemClass->Create(this)); }

TCollectionItem* TCollection::Insert(int32_t Index) {
  // Index may equal Count here, which appends; Check would refuse that position.
  if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
  return InsertItem(static_cast<size_t>(Index), FItemClass->Create(this));
}

TCollectionItem* TCollection::GetItem(int32_t Index) const { return FItems[Check(Index)].get(); }

void TCollection::SetItem(int32_t Index, const TCollectionItem& Value) {
  FItems[Check(Index)]->Assign(Value);
}

void TCollection::Delete(int32_t Index) {
  size_t i = Check(Index);
  // Notify must run before the erase, which destroys the item.
  Notify(FItems[i].get(), cnDeleting);
  FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(i));
  Changed();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  TUpdateScope<TCollection> scope(*this);
  while (!FItems.empty()) {
    Notify(FItems.back().get(), cnDeleting);
    FItems.pop_back();
  }
}

TCollectionItem* TCollection::FindItemID(int32_t ID) const {
  for (const auto& item : FItems)
    if (item->FID == ID) return item.get();
  return nullptr;
}

int32_t TCollection::IndexOf(const TCollectionItem* Item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item) return static_cast<int32_t>(i);
  return -1;
}

void TCollection::Move(int32_t CurIndex, int32_t NewIndex) {
  size_t from = Check(CurIndex);
  size_t to = Check(NewIndex);
  if (from == to) return;
  // The local pointer owns the item while it is out of the list. NewIndex is the final position:
  // Move(0, 2) on A B C D gives B C A D.
  std::unique_ptr<TCollectionItem> item = std::move(FItems[from]);
  FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(from));
  FItems.insert(FItems.begin() + static_cast<ptrdiff_t>(to), std::move(item));
  Changed();
}

void TCollection::EndUpdate() {
  // An unmatched call leaves the counter at zero but still reports Update.
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Assign(const TPersistent& Source) {
  const auto* source = dynamic_cast<const TCollection*>(&Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Without this test, Clear would destroy the very items about to be copied.
  if (source == this) return;
  TUpdateScope<TCollection> scope(*this);
  Clear();
  for (const auto& item : source->FItems) Add()->Assign(*item);
}

}  // namespace tvx
