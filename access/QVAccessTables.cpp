// Tables and columns information of a statement.
#include "access/QVAccessTables.h"

#include <algorithm>

#include "core/RtlStrings.h"

namespace tvx {

// ---------------------------------------------------------------------------------------------
// TQVTableInfo

Owned<TQVTableInfo> TQVTableInfoClass::Create(TQVTablesInfo* Owner) const {
  return TQVTableInfo::Create(Owner);
}

// The instance is built on the first call and then shared. A list made with the default argument
// keeps a pointer to it, not a copy.
const TQVTableInfoClass& TQVTableInfoClass::Instance() {
  static const TQVTableInfoClass instance;
  return instance;
}

void TQVTableInfo::GetTableNameFull(std::string& Name) const { Name = FTableName; }

void TQVTableInfo::SetTableNameFull(std::string_view) {}

void TQVTableInfo::SetTableName(std::string_view Value) {
  FTableName = Value;
  // The index holds its own copy of each name, so a changed name stays unknown to it until this
  // rebuild. An item detached by SetItem has no owner and only stores the text.
  if (FOwner) FOwner->RebuildNameIndex();
}

void TQVTableInfo::SetTableAlias(std::string_view Value) {
  FTableAlias = Value;
  if (FOwner) FOwner->RebuildAliasIndex();
}

// ---------------------------------------------------------------------------------------------
// TQVTablesInfo

TQVTablesInfo::~TQVTablesInfo() {
  // Items must not rebuild the indexes of a list that is going.
  for (auto& item : FItems) item->FOwner = nullptr;
}

void TQVTablesInfo::BeginUpdate() { ++FUpdateCount; }

// Calls nest: after two BeginUpdate calls the first EndUpdate lowers the count from 2 to 1 and the
// rebuild returns early; the second reaches 0 and sorts both indexes. Each call must pair with a
// BeginUpdate, as the count is not checked.
void TQVTablesInfo::EndUpdate() {
  --FUpdateCount;
  RebuildIndexes();
}

TQVTableInfo* TQVTablesInfo::Add() { return AddItem(FTableInfoClass->Create(this)); }

TQVTableInfo* TQVTablesInfo::AddItem(Owned<TQVTableInfo> Item) {
  if (!Item) QVAccessAssert("Item");
  Item->FOwner = this;
  // Taken before the push, the count equals the new position: the third item gets 2. Lookups
  // return this stored number.
  Item->FIndex = GetCount();
  FItems.push_back(std::move(Item));
  return FItems.back().get();
}

void TQVTablesInfo::Clear() {
  FItems.clear();
  // The index entries still point at the freed items until this runs. During an update they stay,
  // but Lookup does not read them then.
  RebuildIndexes();
}

TQVTableInfo* TQVTablesInfo::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) RaiseListIndexError(Index);
  return FItems[static_cast<size_t>(Index)].get();
}

Owned<TQVTableInfo> TQVTablesInfo::SetItem(int32_t Index, Owned<TQVTableInfo> Item) {
  if (Index < 0 || Index >= GetCount()) RaiseListIndexError(Index);
  if (!Item) QVAccessAssert("Item");
  Owned<TQVTableInfo>& slot = FItems[static_cast<size_t>(Index)];
  // Here the parameter and the slot own the same object, so ownership is given up before
  // returning; otherwise the parameter would free an item still in the list.
  if (Item.get() == slot.get()) {
    (void)Item.release();  // the list holds it already
    return nullptr;
  }
  Item->FOwner = this;
  Item->FIndex = Index;
  // After the swap Item holds the old table, so the next two lines detach that one and not the new
  // one.
  std::swap(slot, Item);
  Item->FOwner = nullptr;
  Item->FIndex = -1;
  RebuildIndexes();
  return Item;
}

int32_t TQVTablesInfo::IndexOf(const TQVTableInfo* Item) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item) return static_cast<int32_t>(i);
  return -1;
}

void TQVTablesInfo::SetCaseSensitive(bool Value) {
  FCaseSensitive = Value;
  RebuildIndexes();  // the order depends on the comparison
}

bool TQVTablesInfo::SameName(std::string_view A, std::string_view B) const {
  return FCaseSensitive ? A == B : SameText(A, B);
}

void TQVTablesInfo::RebuildIndexes() {
  RebuildNameIndex();
  RebuildAliasIndex();
}

void TQVTablesInfo::RebuildNameIndex() { RebuildIndex(FNameIndex, &TQVTableInfo::FTableName); }

void TQVTablesInfo::RebuildAliasIndex() { RebuildIndex(FAliasIndex, &TQVTableInfo::FTableAlias); }

// Key selects the member to sort by, so one routine serves both names and aliases.
void TQVTablesInfo::RebuildIndex(TIndex& Index, const std::string TQVTableInfo::*Key) {
  if (FUpdateCount > 0) return;
  Index.clear();
  Index.reserve(FItems.size());
  for (const auto& item : FItems) Index.emplace_back(item.get()->*Key, item.get());
  const bool exact = FCaseSensitive;
  // A stable sort keeps equal keys in list order. Without case sensitivity, Orders, Items, ORDERS
  // sorts as Items (1), Orders (0), ORDERS (2), and a search for "orders" lands on position 0.
  std::stable_sort(Index.begin(), Index.end(), [exact](const auto& A, const auto& B) {
    return (exact ? CompareStr(A.first, B.first) : CompareText(A.first, B.first)) < 0;
  });
}

int32_t TQVTablesInfo::Lookup(const TIndex& Index, const std::string TQVTableInfo::*Key,
                              std::string_view Text) const {
  // The indexes may be stale during an update, so the list itself is searched.
  if (FUpdateCount > 0) {
    for (const auto& item : FItems)
      if (SameName(item.get()->*Key, Text)) return item->FIndex;
    return -1;
  }
  // The search must compare the same way as the sort in RebuildIndex, or the binary search would
  // miss entries.
  const bool exact = FCaseSensitive;
  const auto it = std::lower_bound(
      Index.begin(), Index.end(), Text, [exact](const auto& Entry, std::string_view T) {
        return (exact ? CompareStr(Entry.first, T) : CompareText(Entry.first, T)) < 0;
      });
  // lower_bound gives the first entry not below Text, which may be a different name, hence the
  // equality test.
  return it != Index.end() && SameName(it->first, Text) ? it->second->FIndex : -1;
}

int32_t TQVTablesInfo::IndexByName(std::string_view Name) const {
  return Lookup(FNameIndex, &TQVTableInfo::FTableName, Name);
}

int32_t TQVTablesInfo::IndexByAlias(std::string_view Alias) const {
  return Lookup(FAliasIndex, &TQVTableInfo::FTableAlias, Alias);
}

TQVTableInfo* TQVTablesInfo::FindByName(std::string_view Name) const {
  const int32_t i = IndexByName(Name);
  // This relies on each item's stored index matching its place in FItems.
  return i >= 0 ? FItems[static_cast<size_t>(i)].get() : nullptr;
}

TQVTableInfo* TQVTablesInfo::FindByNameAndAlias(std::string_view Name, std::string_view Alias,
                                                bool StrictAlias) const {
  for (const auto& item : FItems) {
    if (!SameName(item->FTableName, Name)) continue;
    // List order decides, not the closeness of the match: with Orders without alias before Orders
    // aliased "o", a search for "o" returns the first unless StrictAlias is set.
    if (SameName(item->FTableAlias, Alias) || (!StrictAlias && item->FTableAlias.empty()))
      return item.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TQVColumnsInfo

size_t TQVColumnsInfo::Check(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return static_cast<size_t>(Index);
}

TQVColumnInfo* TQVColumnsInfo::GetItem(int32_t Index) const { return FItems[Check(Index)].get(); }

TQVColumnInfo* TQVColumnsInfo::Add(Owned<TQVColumnInfo> Item) {
  if (!Item) QVAccessAssert("Item");
  FItems.push_back(std::move(Item));
  return FItems.back().get();
}

TQVColumnInfo* TQVColumnsInfo::Insert(int32_t Index, Owned<TQVColumnInfo> Item) {
  // Index equal to Count is allowed and appends, which is why Check is not used here.
  if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
  if (!Item) QVAccessAssert("Item");
  return FItems.insert(FItems.begin() + Index, std::move(Item))->get();
}

void TQVColumnsInfo::Delete(int32_t Index) {
  // Erasing frees the column and moves later ones down by one, so pointers to it and positions
  // after it no longer hold.
  FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(Check(Index)));
}

}  // namespace tvx
