// TMemData: the record store that keeps its records as items in blocks, linked into one
// doubly linked list from FirstItem to LastItem, with the current position, record numbers
// (item Order + RecNoOffset, renumbered only on the shorter side of a change), visibility
// under filters cached per item, bookmarks, the write paths and cached updates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/QVTypes.h"
#include "memdata/MemDataBlock.h"
#include "memdata/MemDataStore.h"

namespace tvx {

enum TReorderOption : uint8_t { roInsert = 0, roDelete = 1, roFull = 2 };

// One entry of the cache list of cached updates.
class TCacheItem {
 public:
  PItemHeader Item = nullptr;
  PItemHeader RestoreItem = nullptr;  // values before the first apply, for RestoreUpdates
  TCacheItem* Next = nullptr;
};

using TRecordNoCache = std::vector<PItemHeader>;
using TSortColumns = TQVObjectList<TSortColumn>;

// The number of the latest filling of any store; each InitData of a store that is not a
// clone takes the next one. Stores on several threads draw from it at once.
int32_t NextRefreshNumber() noexcept;
int32_t CurrentRefreshCounter() noexcept;

class TMemData : public TData {
 public:
  explicit TMemData(TCreateKey Key);
  ~TMemData() override;

  // ---- virtual operations this class introduces, in slot order ----
  virtual void InitItem(PItemHeader Item);
  virtual void DeleteItem(PItemHeader Item);
  virtual void CheckIndexFieldNames() {}
  virtual void InitSortColumn(TSortColumn& Column);
  virtual bool ReservedHookA() { return false; }
  virtual bool ReservedHookB(int16_t& A, std::string& B, int32_t& C, int32_t& D) {
    A = 0;
    B.clear();
    C = -1;
    D = -1;
    return false;
  }
  virtual bool FetchBlock(bool FetchBack);
  virtual void SetIndexFieldNames(std::string_view Value);
  virtual void SortItems();

  // ---- overrides ----
  void InitData() override;
  void FreeData() override;
  void CreateDataStructures() override;
  void FreeDataStructures() override;
  void SyncWithSource() override;
  bool GetEof() const override { return Eof && !CurrentItem; }
  bool GetBof() const override { return Bof && !CurrentItem; }
  int32_t GetRecNo() override;
  void SetRecNo(int32_t Value) override;
  bool GetUpdatesPending() override;
  void SetFilterItemTypes(TItemTypes Value) override;
  void Reopen() override;
  void AttachToSource(TData* ASource) override;
  void DetachFromSource() override;
  void InitFields() override;
  void ClearFields() override;
  void GetRecord(uint8_t* RecBuf) override;
  void GetNextRecord(uint8_t* RecBuf) override;
  void GetPriorRecord(uint8_t* RecBuf) override;
  void PutRecord(uint8_t* RecBuf) override;
  void AppendRecord(uint8_t* RecBuf) override;
  void InsertRecord(uint8_t* RecBuf) override;
  void UpdateRecord(uint8_t* RecBuf) override;
  void DeleteRecord() override;
  void EditRecord(uint8_t* RecBuf) override;
  void PostRecord(uint8_t* RecBuf) override;
  void SetToBegin() override;
  void SetToEnd() override;
  void GetBookmark(TRecBookmark* Bookmark) override;
  void SetToBookmark(TRecBookmark* Bookmark) override;
  bool BookmarkValid(TRecBookmark* Bookmark) override;
  int32_t CompareBookmarks(TRecBookmark* Bookmark1, TRecBookmark* Bookmark2) override;
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  bool GetCachedChangesPending() override;
  void ApplyUpdates(TUpdateRecKinds Kinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  void GetOldRecord(uint8_t* RecBuf) override;
  void FilterUpdated() override;
  void SetFilterRecBuf(uint8_t* RecBuf) override;

  // ---- items ----
  PItemHeader GetFirstItem() const noexcept { return FirstItem; }
  PItemHeader GetLastItem() const noexcept { return LastItem; }
  PItemHeader GetCurrentItem() const noexcept { return CurrentItem; }
  int32_t GetRefreshNumber() const noexcept { return RefreshNumber; }
  PItemHeader InsertItem();
  PItemHeader AppendItem();
  // False for an item that is no longer in use or not of this store; nothing changes then.
  bool GotoItem(PItemHeader Item);
  bool IsItemValid(PItemHeader Item);
  // The record number of Item's place; a visible item's is Order + RecNoOffset.
  static uint8_t* ItemData(PItemHeader Item) noexcept { return TItemHeader::Data(Item); }

  // ---- writing, filtering and numbering ----
  void AddRecord(uint8_t* RecBuf);
  void RemoveRecord();
  void PutRecordUnmodified(uint8_t* RecBuf);
  bool OmitRecord(PItemHeader Item);
  // False when no test can hide a record, so navigation need not ask OmitRecord.
  bool HasFilterTests() const noexcept {
    return CachedUpdates || OnFilter || FilterFunc || FilterRecordFunc || GetFilterExpression();
  }
  bool IsFiltered() const;
  void ClearFilterResults();
  void ChangeRecNo(PItemHeader Item, TReorderOption Reorder);
  void RenumberItems(PItemHeader Item, bool NoCount, bool Backward);
  void BuildRecordNoCache(int32_t& Count);
  void NotifyItems(PItemHeader FromItem, PItemHeader ToItem);
  void UpdateBlockRecordSize();
  bool HasSortColumns() const noexcept { return IndexFields && !IndexFields->Empty(); }

  // ---- sorting ----
  void UpdateIndexFields();
  void ClearIndexFields();
  // Negative, 0 or positive by the sort columns.
  int32_t CompareRecords(uint8_t* RecBuf1, uint8_t* RecBuf2);
  // Moves Item (nil: the current item) towards its sorted place.
  void MoveSortedRecord(int32_t Direction, PItemHeader Item = nullptr);
  void ExchangeItems(PItemHeader Item1, PItemHeader Item2);

  // ---- cache list ----
  void AddCacheItem(TCacheItem* Entry);
  void RemoveCacheItem(PItemHeader Item);
  void FreeCacheItem(TCacheItem* Entry);
  void RevertCacheItem(PItemHeader Item);
  void RevertItemChanges(PItemHeader Item);

  // ---- state ----
  TCacheItem* FirstCacheItem = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  int32_t RefreshNumber = 0;
  TSortColumns* IndexFields = nullptr;  // owned through FIndexFieldsRef, shared with clones
  uint8_t* CalcRecBuf1 = nullptr;
  uint8_t* CalcRecBuf2 = nullptr;
  TRecordNoCache RecordNoCache;
  std::string IndexFieldNames;
  int32_t FetchedRows = 0;
  bool FetchOrderSaved = false;
  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;
  TBlockManager* BlockManager = nullptr;  // owned through FBlockManagerRef, shared with clones

 protected:
  void AfterCreate() override { InitData(); }
  // A scratch buffer of RecordSize + CalcAreaSize bytes, allocated on first need.
  uint8_t* CalcRecBuf(uint8_t*& Buf);
  void FreeCalcRecBufs() noexcept;

 private:
  void UpdateCachedRecord(PItemHeader Item);
  void DeleteCachedRecord();
  // The item holds a copy of another item's record with references of its own.
  PItemHeader CopyItemWithObjects(PItemHeader Source);
  void ReleaseItem(PItemHeader Item) noexcept;
  void RelinkItems(const std::vector<PItemHeader>& Items);
  // Starts loading Next, where a walk steps from Item, and the items further along its run.
  void PrefetchWalk(PItemHeader Item, PItemHeader Next) const noexcept;
  static constexpr intptr_t cWalkAhead = 12;
  // Sorts Items by the sort columns the way CompareRecords orders them, from keys read once
  // per record; False (Items untouched) when a column needs CompareRecords itself.
  bool SortByKeys(std::vector<PItemHeader>& Items);
  static constexpr int32_t cMaxKeyColumns = 4;
  // Takes Entry (which follows Prev, or heads the list) off the cache list.
  void UnlinkCacheItem(TCacheItem* Prev, TCacheItem* Entry) noexcept;

  std::shared_ptr<TBlockManager> FBlockManagerRef;
  std::shared_ptr<TSortColumns> FIndexFieldsRef;
  // Set while the editing bracket reads the current record: GetRecord then reads it even when
  // it is hidden, instead of moving on.
  bool FReadCurrent = false;
};

}  // namespace tvx
