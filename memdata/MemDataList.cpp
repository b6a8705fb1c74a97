// TMemData: the item list, navigation, record numbers, visibility, bookmarks and the write
// paths of records when updates are not cached.
#include "memdata/MemDataList.h"

#include <cstdlib>
#include <cstring>

#include "memdata/MemDataConsts.h"
#include "memdata/MemDataFilter.h"

namespace tvx {

namespace {

// Starts at 1; the first store filled takes 2.
std::atomic<int32_t> GRefreshCounter{1};

using H = TItemHeader;

// Keeps the records of a store as a doubly linked list of items and moves a cursor over it,
// skipping those the filters hide. Writes go through the current item: the record is stored, moved
// to its sorted place if there are sort columns, then counted and renumbered by ChangeRecNo. A
// record's number is its stored order plus the shared RecNoOffset, so a change near the start need
// not touch the whole list. OmitRecord decides visibility for navigation, counting and numbering
// alike, and caches its answer in the item, so whatever can change that answer has to reset it. A
// store attached to a source shares the source's items and leaves freeing them to it.
constexpr std::string_view SNoCurrentItem = "No current item";

// Sets a flag for a scope, then gives it back its old value.
class TFlagHold {
 public:
  // Holds can nest: an inner one finds the flag already true and leaves it true, and the outermost
  // restores the first value.
  explicit TFlagHold(bool& Flag) : FFlag(Flag), FOld(Flag) { FFlag = true; }
  ~TFlagHold() { FFlag = FOld; }
  TFlagHold(const TFlagHold&) = delete;
  TFlagHold& operator=(const TFlagHold&) = delete;

 private:
  bool& FFlag;
  const bool FOld;
};

}  // namespace

// fetch_add gives the value before the addition, hence the + 1. Relaxed order is enough, since the
// counter only has to give distinct numbers and guards no other data.
int32_t NextRefreshNumber() noexcept {
  return GRefreshCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CurrentRefreshCounter() noexcept { return GRefreshCounter.load(std::memory_order_relaxed); }

TMemData::TMemData(TCreateKey Key) : TData(Key) {}

TMemData::~TMemData() { FreeCalcRecBufs(); }

// ---- lifecycle ----

void TMemData::CreateDataStructures() {
  TData::CreateDataStructures();
  FIndexFieldsRef = std::make_shared<TSortColumns>();
  IndexFields = FIndexFieldsRef.get();
  FBlockManagerRef = std::make_shared<TBlockManager>();
  BlockManager = FBlockManagerRef.get();
  BlockManager->RecordSize = Layout.RecordSize;
}

// Only a store without a source drops its index columns and block manager here; an attached one
// leaves the shared structures alone.
void TMemData::FreeDataStructures() {
  if (!HasSource()) {
    FIndexFieldsRef.reset();
    IndexFields = nullptr;
    FBlockManagerRef.reset();
    BlockManager = nullptr;
    RecordNoCache.clear();
  }
  TData::FreeDataStructures();
}

void TMemData::InitData() {
  TData::InitData();
  FirstItem = nullptr;
  LastItem = nullptr;
  CurrentItem = nullptr;
  FirstCacheItem = nullptr;
  LastCacheItem = nullptr;
  FetchedRows = 0;
  FetchOrderSaved = false;
  if (!HasSource()) {
    // A new number for each filling makes bookmarks of the earlier one fail the comparison, so
    // their item pointers are not followed.
    RefreshNumber = NextRefreshNumber();
    RecordNoCache.clear();
  }
}

// Field objects are released first, then the cache entries, and the blocks last, because the items
// are read from those blocks. With a source, nothing is freed and only this store's own pointers
// and counters are reset.
void TMemData::FreeData() {
  if (!HasSource() && BlockManager) {
    bool OneByOne = false;
    bool HeapStrings = false;
    for (int32_t i = 0; Fields && i < Fields->Count(); ++i) {
      const TFieldDesc* Field = Fields->Items(i);
      if (!Field || !Field->HasSharedObject()) continue;
      const uint16_t T = Field->GetDataType();
      if (T == fdtExtString || T == fdtExtWideString || T == fdtExtVarBytes)
        HeapStrings = true;
      else
        OneByOne = true;
    }
    if (HeapStrings && StringHeap) {
      // Clearing the heap frees its pages at once, but not its large blocks.
      if (StringHeap->HasLargeBlocks())
        OneByOne = true;
      else
        StringHeap->Clear();
    }
    if (OneByOne) {
      for (PItemHeader Item = FirstItem; Item; Item = H::GetNext(Item))
        FreeComplexFields(ItemData(Item), true);
      // A rollback item is not in the main list and is reached only through its cache entry, so
      // its fields are released before the entries are freed.
      for (TCacheItem* Entry = FirstCacheItem; Entry; Entry = Entry->Next)
        if (PItemHeader Rollback = H::GetRollbackItem(Entry->Item))
          FreeComplexFields(ItemData(Rollback), true);
    }
    while (FirstCacheItem) {
      TCacheItem* Entry = FirstCacheItem;
      // The head moves on before the entry is freed, as Next cannot be read afterwards.
      FirstCacheItem = Entry->Next;
      FreeCacheItem(Entry);
    }
    LastCacheItem = nullptr;
    if (StringHeap) StringHeap->Clear();
    BlockManager->FreeAllBlocks();
  }
  InitData();
}

void TMemData::SyncWithSource() {
  if (auto* S = dynamic_cast<TMemData*>(Source)) {
    FetchOrderSaved = S->FetchOrderSaved;
    FirstItem = S->FirstItem;
    LastItem = S->LastItem;
  }
  TData::SyncWithSource();
}

// Copies the source's list ends and caches and shares its block manager and index columns through
// shared pointers, so these live as long as either store holds them. The cursor is not taken over:
// it starts with no current item. A source that is not a TMemData gets only the base handling.
void TMemData::AttachToSource(TData* ASource) {
  TData::AttachToSource(ASource);
  auto* S = dynamic_cast<TMemData*>(ASource);
  if (!S) return;
  FBlockManagerRef = S->FBlockManagerRef;
  BlockManager = S->BlockManager;
  FirstItem = S->FirstItem;
  LastItem = S->LastItem;
  FirstCacheItem = S->FirstCacheItem;
  LastCacheItem = S->LastCacheItem;
  RecordNoCache = S->RecordNoCache;
  FIndexFieldsRef = S->FIndexFieldsRef;
  IndexFields = S->IndexFields;
  IndexFieldNames = S->IndexFieldNames;
  FetchOrderSaved = S->FetchOrderSaved;
  RefreshNumber = S->RefreshNumber;
  CurrentItem = nullptr;
  Active = true;
}

void TMemData::DetachFromSource() {
  Active = false;
  TData::DetachFromSource();
}

void TMemData::InitFields() {
  TData::InitFields();
  // Set after the base has initialised the fields, since the block manager must cut its items to
  // the record size of the current layout.
  BlockManager->RecordSize = Layout.RecordSize;
  UpdateIndexFields();
}

void TMemData::ClearFields() {
  if (!HasSource()) ClearIndexFields();
  TData::ClearFields();
}

// The size has to be recalculated before it is handed to the block manager.
void TMemData::UpdateBlockRecordSize() {
  CalcRecordSize();
  PlanFields();
  BlockManager->RecordSize = Layout.RecordSize;
}

// The number cache is dropped first. An active filter text then causes a full recheck and
// renumbering, and the items are sorted last.
void TMemData::Reopen() {
  TData::Reopen();
  RecordNoCache.clear();
  if (!GetFilterText().empty()) FilterUpdated();
  if (HasSortColumns()) SortItems();
}

// Reports that there are no further rows to load; SetRecNo and DeleteRecord call it when they
// reach the last item.
bool TMemData::FetchBlock(bool) { return false; }

void TMemData::InitSortColumn(TSortColumn& Column) {
  Column.Descending = false;
  Column.SortType = stCaseSensitive;
}

// Allocates the buffer on first use, zero-filled and large enough for the record followed by its
// calculated fields, and returns the same one from then on. It stays owned by the store until
// FreeCalcRecBufs.
uint8_t* TMemData::CalcRecBuf(uint8_t*& Buf) {
  if (!Buf) {
    const size_t Size = static_cast<size_t>(Layout.RecordSize) +
                        static_cast<size_t>(Layout.CalcAreaSize > 0 ? Layout.CalcAreaSize : 0);
    // calloc may return null for a size of 0, which would pass for lack of memory, so at least one
    // byte is requested.
    Buf = static_cast<uint8_t*>(std::calloc(Size ? Size : 1, 1));
    if (!Buf) RaiseOutOfMemory();
  }
  return Buf;
}

// The pointers are reset so that the next CalcRecBuf allocates again with the sizes valid then,
// and a second call here does nothing.
void TMemData::FreeCalcRecBufs() noexcept {
  std::free(CalcRecBuf1);
  std::free(CalcRecBuf2);
  CalcRecBuf1 = nullptr;
  CalcRecBuf2 = nullptr;
}

// ---- items ----

void TMemData::InitItem(PItemHeader Item) {
  H::SetRollbackItem(Item, nullptr);
  H::SetStatus(Item, isUnmodified);
  H::SetUpdateResult(Item, urNone);
  H::SetFilterResult(Item, fsNotChecked);
  H::SetOrder(Item, 0);
  H::SetFetchOrder(Item, 0);
}

// Links a new item before the current one, or at the end when the cursor is at Eof; at Bof it
// becomes the first. Its order stays 0 until ChangeRecNo numbers it. The caller sets CurrentItem
// to the result.
PItemHeader TMemData::InsertItem() {
  if (GetEof()) return AppendItem();
  if (GetBof()) CurrentItem = FirstItem;
  PItemHeader Item = BlockManager->AllocItem();
  InitItem(Item);
  H::SetNext(Item, CurrentItem);
  if (CurrentItem) {
    PItemHeader Prev = H::GetPrev(CurrentItem);
    H::SetPrev(Item, Prev);
    if (Prev) H::SetNext(Prev, Item);
    H::SetPrev(CurrentItem, Item);
  } else {
    H::SetPrev(Item, nullptr);
  }
  if (FirstItem == CurrentItem) FirstItem = Item;
  if (!LastItem) LastItem = Item;
  return Item;
}

// Numbers the item itself, one above the last, so rows added in sequence need no renumbering. The
// cursor is not moved.
PItemHeader TMemData::AppendItem() {
  PItemHeader Item = BlockManager->AllocItem();
  InitItem(Item);
  if (LastItem) {
    H::SetNext(LastItem, Item);
    H::SetOrder(Item, H::GetOrder(LastItem) + 1);
  } else {
    FirstItem = Item;
    H::SetOrder(Item, 1);
  }
  H::SetPrev(Item, LastItem);
  H::SetNext(Item, nullptr);
  LastItem = Item;
  return Item;
}

// For an item that is outside the list: nothing is unlinked here, and the slot is returned even if
// releasing the fields fails.
void TMemData::ReleaseItem(PItemHeader Item) noexcept {
  try {
    FreeComplexFields(ItemData(Item), true);
  } catch (...) {
    // A release failure must not keep the slot from going back.
  }
  BlockManager->FreeItem(Item);
}

// Unlinks the item before releasing its fields and its slot. A cursor on it moves to the next
// item, or to the prior one if it was the last; when the list becomes empty, both Bof and Eof are
// set. Counting and renumbering are left to the caller.
void TMemData::DeleteItem(PItemHeader Item) {
  if (!Item) return;
  PItemHeader Prev = H::GetPrev(Item);
  PItemHeader Next = H::GetNext(Item);
  if (Item == FirstItem) {
    if (Item == LastItem) {
      FirstItem = nullptr;
      LastItem = nullptr;
      CurrentItem = nullptr;
      Bof = true;
      Eof = true;
    } else {
      FirstItem = Next;
      H::SetPrev(Next, nullptr);
      if (CurrentItem == Item) CurrentItem = FirstItem;
    }
  } else if (Item == LastItem) {
    LastItem = Prev;
    H::SetNext(Prev, nullptr);
    if (CurrentItem == Item) CurrentItem = LastItem;
  } else {
    if (CurrentItem == Item) CurrentItem = Next;
    H::SetNext(Prev, Next);
    H::SetPrev(Next, Prev);
  }
  FreeComplexFields(ItemData(Item), true);
  BlockManager->FreeItem(Item);
}

// Does not ask the filter, so a hidden record can become current this way. On failure the cursor
// and both flags stay as they were.
bool TMemData::GotoItem(PItemHeader Item) {
  // The item's block may be gone with its last item: ask the manager before reading it.
  if (!Item || !BlockManager->ContainsItem(Item) || H::GetMarker(Item) != H::MarkerUsed)
    return false;
  CurrentItem = Item;
  Bof = false;
  Eof = false;
  return true;
}

// The current item is accepted at once. For others the whole list may be walked, since an item can
// be in use in a block without being linked into the list, as a rollback copy is.
bool TMemData::IsItemValid(PItemHeader Item) {
  if (!Item) return false;
  if (Item == CurrentItem) return true;
  if (!BlockManager->ContainsItem(Item)) return false;
  for (PItemHeader P = FirstItem; P; P = H::GetNext(P))
    if (P == Item) return H::GetMarker(Item) == H::MarkerUsed;
  return false;
}

// ---- positioning and reading ----

void TMemData::PrefetchWalk(PItemHeader Item, PItemHeader Next) const noexcept {
  __builtin_prefetch(Next);
  __builtin_prefetch(Next + 64);
  // Items of a block are mostly linked slot by slot (the free list hands them out in order, a
  // fetch fills them in order): when this step goes to the neighbouring slot, the slots a few
  // steps further along the run are requested as well, so the walk does not wait at each step.
  const intptr_t Stride = static_cast<intptr_t>(H::Size) + Layout.RecordSize;
  const intptr_t Step = reinterpret_cast<intptr_t>(Next) - reinterpret_cast<intptr_t>(Item);
  // The guess holds only for neighbouring slots. A negative step, from a backward walk, is
  // followed just the same.
  if (Step != Stride && Step != -Stride) return;
  uint8_t* Block = H::GetBlock(Item);
  const intptr_t First = reinterpret_cast<intptr_t>(Block) + TBlockHeader::Size;
  const intptr_t End = First + TBlockHeader::GetItemCount(Block) * Stride;
  // Only the two farthest slots are requested, as nearer ones were requested by earlier steps of
  // the same run.
  for (intptr_t k = cWalkAhead - 1; k <= cWalkAhead; ++k) {
    const intptr_t Ahead = reinterpret_cast<intptr_t>(Next) + k * Step;
    // A slot outside the block is skipped, as the next block need not lie beside it in memory.
    if (Ahead < First || Ahead >= End) continue;
    uint8_t* P = Block + (Ahead - reinterpret_cast<intptr_t>(Block));
    __builtin_prefetch(P);
    __builtin_prefetch(P + 64);
  }
}

// The position is before the first record, so there is no current item until GetNextRecord. In an
// empty list Eof is left alone and may stay set together with Bof.
void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  Bof = true;
  if (FirstItem) Eof = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  Eof = true;
  if (FirstItem) Bof = false;
}

// From Bof it starts at the first item, otherwise after the current one, and passes over hidden
// records. Running off the end leaves no current item and sets Eof, and RecBuf is then not
// written. A null RecBuf only moves the cursor.
void TMemData::GetNextRecord(uint8_t* RecBuf) {
  if (GetEof()) return;
  if (GetBof()) {
    Bof = false;
    CurrentItem = FirstItem;
  } else {
    CurrentItem = CurrentItem ? H::GetNext(CurrentItem) : FirstItem;
  }
  // Asked once before the loop, so that a walk without filters does not call OmitRecord for each
  // item.
  const bool Tests = HasFilterTests();
  while (CurrentItem && Tests && OmitRecord(CurrentItem)) CurrentItem = H::GetNext(CurrentItem);
  // A walk reads the next item soon: start loading it.
  if (CurrentItem)
    if (PItemHeader Next = H::GetNext(CurrentItem)) PrefetchWalk(CurrentItem, Next);
  if (!CurrentItem)
    Eof = true;
  else if (RecBuf)
    GetRecord(RecBuf);
}

// The mirror of GetNextRecord: it starts from the last item at Eof and ends in Bof.
void TMemData::GetPriorRecord(uint8_t* RecBuf) {
  if (GetBof()) return;
  if (GetEof()) {
    Eof = false;
    CurrentItem = LastItem;
  } else {
    CurrentItem = CurrentItem ? H::GetPrev(CurrentItem) : LastItem;
  }
  const bool Tests = HasFilterTests();
  while (CurrentItem && Tests && OmitRecord(CurrentItem)) CurrentItem = H::GetPrev(CurrentItem);
  if (CurrentItem)
    if (PItemHeader Prev = H::GetPrev(CurrentItem)) PrefetchWalk(CurrentItem, Prev);
  if (!CurrentItem)
    Bof = true;
  else if (RecBuf)
    GetRecord(RecBuf);
}

void TMemData::GetRecord(uint8_t* RecBuf) {
  if (GetEof() || GetBof()) return;
  // A hidden current record is passed over by moving forwards, so reading can change the cursor.
  // FReadCurrent turns this off while a record is edited or posted.
  if (!CurrentItem || (!FReadCurrent && HasFilterTests() && OmitRecord(CurrentItem))) {
    GetNextRecord(RecBuf);
    return;
  }
  if (RecBuf) BlockManager->GetRecord(CurrentItem, RecBuf);
}

int32_t TMemData::GetRecNo() { return CurrentItem ? H::GetOrder(CurrentItem) + RecNoOffset : 0; }

// Uses the number cache if there is one, where a Value beyond its end leaves no current item.
// Otherwise it walks from whichever of the first, last and current items looks nearest. If the
// walk finds no such record, the cursor stays where it was.
void TMemData::SetRecNo(int32_t Value) {
  if (!FirstItem || Value < 1) return;
  if (!RecordNoCache.empty()) {
    CurrentItem = static_cast<size_t>(Value) <= RecordNoCache.size()
                      ? RecordNoCache[static_cast<size_t>(Value - 1)]
                      : nullptr;
    return;
  }
  PItemHeader Start = CurrentItem ? CurrentItem : FirstItem;
  // Hidden records at the end have order 0, so the last visible one is used to measure distance.
  PItemHeader Last = LastItem;
  while (Last && OmitRecord(Last)) Last = H::GetPrev(Last);
  if (!Last) return;
  auto N = [this](PItemHeader X) { return H::GetOrder(X) + RecNoOffset; };
  auto Dist = [Value](int32_t n) { return n > Value ? n - Value : Value - n; };
  // A hidden current item carries no record number to steer by.
  const bool StartHidden = OmitRecord(Start);
  PItemHeader P;
  bool Forward;
  // With the cursor on 50 and the last record 100, Value 3 is 97 and 47 away from them, so the
  // walk starts at the first item. Value 60 is 40 and 10 away, so it starts at the cursor and goes
  // forwards.
  if (Value < Dist(N(Last)) && (StartHidden || Value < Dist(N(Start)))) {
    P = FirstItem;
    Forward = true;
  } else {
    P = StartHidden || Dist(N(Last)) < Dist(N(Start)) ? Last : Start;
    Forward = N(P) < Value;
  }
  while (P) {
    // The visibility test is needed as well: a hidden record has order 0, and adding RecNoOffset
    // can make that equal to Value.
    if (N(P) == Value && !OmitRecord(P)) {
      CurrentItem = P;
      return;
    }
    if (Forward) {
      if (!H::GetNext(P)) FetchBlock(false);
      P = H::GetNext(P);
    } else {
      P = H::GetPrev(P);
    }
  }
}

// ---- writing ----

void TMemData::PutRecord(uint8_t* RecBuf) {
  if (!CurrentItem) MemDataAssert(SNoCurrentItem);
  RecordNoCache.clear();
  // The new values may give another filter result, so the cached one must not survive the write.
  H::SetFilterResult(CurrentItem, fsNotChecked);
  BlockManager->PutRecord(CurrentItem, RecBuf);
}

// Puts the record in the list in a fixed order: link, write, sort, set the status, count,
// renumber. ChangeRecNo relies on the item being in its final place and on RecordCount already
// including it.
void TMemData::AddRecord(uint8_t* RecBuf) {
  PItemHeader Old = CurrentItem;
  CurrentItem = InsertItem();
  PutRecord(RecBuf);
  if (HasBlobFields) {
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* Field = Fields->Items(i);
      if (!Field || !Field->IsBlob() || Field->HasParent()) continue;
      if (auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(RecBuf + Field->DataOffset)))
        Blob->Commit();
    }
  }
  if (HasSortColumns()) {
    // Inserted before Old; without one, at the end (move back) or first (move on).
    const int32_t r =
        Old ? CompareRecords(RecBuf, ItemData(Old)) : (H::GetPrev(CurrentItem) ? -1 : 1);
    MoveSortedRecord(r);
  }
  if (CachedUpdates && !LocalUpdate) {
    // Set before the visibility test below, because with cached updates the status itself can hide
    // a record.
    H::SetStatus(CurrentItem, isAppended);
    H::SetUpdateResult(CurrentItem, urNone);
  }
  if (!OmitRecord(CurrentItem)) ++RecordCount;
  ChangeRecNo(CurrentItem, roInsert);
}

void TMemData::InsertRecord(uint8_t* RecBuf) {
  // Runs before the list is touched, so an exception from it leaves the items unchanged.
  if (!CachedUpdates) DoInsertRecord();
  AddRecord(RecBuf);
  if (CachedUpdates && !LocalUpdate) {
    // Created after AddRecord, which makes the new item the current one.
    auto* Entry = new TCacheItem();
    Entry->Item = CurrentItem;
    AddCacheItem(Entry);
  }
}

void TMemData::AppendRecord(uint8_t* RecBuf) {
  // At Eof InsertItem appends; with sort columns the record can still be moved from there.
  SetToEnd();
  InsertRecord(RecBuf);
}

void TMemData::UpdateRecord(uint8_t* RecBuf) {
  if (!CurrentItem) MemDataAssert(SNoCurrentItem);
  // Before the cache marks the record updated, which can show a deleted one.
  const bool WasVisible = !OmitRecord(CurrentItem);
  if (!CachedUpdates)
    DoUpdateRecord();
  else if (!LocalUpdate)
    UpdateCachedRecord(CurrentItem);
  InPost = false;
  // Compared before PutRecord, while the item still holds the old values. The sign of the result
  // tells MoveSortedRecord which way the record has to go.
  const int32_t r = HasSortColumns() ? CompareRecords(RecBuf, ItemData(CurrentItem)) : 0;
  PutRecord(RecBuf);
  if (r != 0) {
    MoveSortedRecord(r);
    ChangeRecNo(nullptr, roFull);
  } else if (WasVisible != !OmitRecord(CurrentItem)) {
    // Shown or hidden by the write: the records after it change their numbers, and the count.
    ChangeRecNo(nullptr, roFull);
  }
}

void TMemData::DeleteRecord() {
  if (!CurrentItem) MemDataAssert(SNoCurrentItem);
  // On the last item, further rows are asked for before the deletion, so that the cursor has a
  // next record to move to if there is one.
  if (!H::GetNext(CurrentItem)) FetchBlock(false);
  if (CachedUpdates) {
    DeleteCachedRecord();
    return;
  }
  FetchRecordData(ItemData(CurrentItem), nullptr);
  DoDeleteRecord();
  RemoveRecord();
}

// Takes the current item out of the list, undoing its cached change first, and renumbers from the
// item the cursor lands on.
void TMemData::RemoveRecord() {
  if (!CurrentItem) MemDataAssert(SNoCurrentItem);
  PItemHeader Item = CurrentItem;
  // Read before the revert. For an inserted record Item is not touched again after RevertRecord,
  // and the deletion and counting below are skipped.
  const bool Inserted = CachedUpdates && H::GetStatus(Item) == isAppended;
  if (CachedUpdates) RevertRecord();
  if (!Inserted) {
    // Counted as the revert left it.
    const bool Visible = !OmitRecord(Item);
    DeleteItem(Item);
    if (!Visible) {
      // A hidden record had no number: the others keep theirs.
      RecordNoCache.clear();
      SyncClones();
      return;
    }
    // Lowered before ChangeRecNo, which uses the count to choose its direction and, walking back
    // from the end, as the first number.
    --RecordCount;
  }
  ChangeRecNo(CurrentItem, roDelete);
}

void TMemData::EditRecord(uint8_t* RecBuf) {
  // The record being edited is the current one, also when a filter hides it.
  TFlagHold Reading(FReadCurrent);
  TData::EditRecord(RecBuf);
}

// The filter event is taken away while the base posts, so that it cannot hide the record being
// written, and is put back on both the normal and the failing path. Visibility and numbers are
// then settled with the event in place.
void TMemData::PostRecord(uint8_t* RecBuf) {
  // Without a current item, as for a new record, there was nothing hidden, so it counts as
  // visible.
  const bool WasVisible = !CurrentItem || !OmitRecord(CurrentItem);
  TRecordFilter Saved = std::move(OnFilter);
  OnFilter = nullptr;
  try {
    TFlagHold Reading(FReadCurrent);
    TData::PostRecord(RecBuf);
  } catch (...) {
    OnFilter = std::move(Saved);
    throw;
  }
  OnFilter = std::move(Saved);
  if (OnFilter && CurrentItem) {
    // The update counted the record as it saw it without the event (or, seeing no change, as
    // it was), and a sorted update renumbered every record without it; numbers and count are
    // redone with the event unless neither can be off.
    const bool CountedVisible = H::GetFilterResult(CurrentItem) != fsOmitted;
    H::SetFilterResult(CurrentItem, fsNotChecked);
    const bool Visible = !OmitRecord(CurrentItem);
    if (HasSortColumns() || Visible != WasVisible || Visible != CountedVisible)
      ChangeRecNo(nullptr, roFull);
  }
}

// Stores the values as the unchanged state of the record: its cache entry goes, and its status and
// update result are reset before the write.
void TMemData::PutRecordUnmodified(uint8_t* RecBuf) {
  if (!CurrentItem) MemDataAssert(SNoCurrentItem);
  RemoveCacheItem(CurrentItem);
  H::SetStatus(CurrentItem, isUnmodified);
  H::SetUpdateResult(CurrentItem, urNone);
  PutRecord(RecBuf);
}

// ---- filtering and numbering ----

bool TMemData::IsFiltered() const {
  return CachedUpdates || static_cast<bool>(OnFilter) || GetFilterExpression() ||
         static_cast<bool>(FilterFunc);
}

// Says whether an item is hidden, and treats null as hidden. The item's status is tested first,
// then the filters, which read the record through FilterRecBuf; this shared pointer is left on the
// tested record. The answer is kept in the item unless FilterNoCache is set.
bool TMemData::OmitRecord(PItemHeader Item) {
  if (!Item) return true;
  if (!HasFilterTests()) return false;
  // A cached answer is used until something sets it back to fsNotChecked, as PutRecord and
  // ClearFilterResults do.
  if (!FilterNoCache && H::GetFilterResult(Item) != fsNotChecked)
    return H::GetFilterResult(Item) == fsOmitted;
  bool Omit = false;
  if (CachedUpdates && !(FilterItemTypes & ItemTypeBit(H::GetStatus(Item)))) {
    Omit = true;
  } else {
    FilterRecBuf = ItemData(Item);
    TExpressionNode* Root = GetFilterExpression();
    // Stored items have no room for the calculated fields, so a filter that may read them gets a
    // wider buffer. An expression needs it only if it uses such fields, while for the event and
    // the function that cannot be known.
    if (Layout.CalcAreaSize > 0 && (OnFilter || FilterFunc || (Root && Root->UsesCalcFields))) {
      uint8_t* Buf = CalcRecBuf(CalcRecBuf1);
      if (OnGetCachedBuffer)
        OnGetCachedBuffer(Buf, ItemData(Item));
      else
        std::memcpy(Buf, ItemData(Item), static_cast<size_t>(Layout.RecordSize));
      FilterRecBuf = Buf;
    }
    bool UsesCalc = false;
    // A null root result hides the record, as any result but True.
    Omit = (OnFilter && !OnFilter(FilterRecBuf)) || (FilterFunc && !FilterFunc(FilterRecBuf)) ||
           (Root && !IsTrue(EvaluateExpression(Root, UsesCalc))) ||
           (FilterRecordFunc && !FilterRecordFunc(FilterRecBuf));
  }
  if (!FilterNoCache) H::SetFilterResult(Item, Omit ? fsOmitted : fsNotOmitted);
  return Omit;
}

void TMemData::ClearFilterResults() {
  for (PItemHeader Item = FirstItem; Item; Item = H::GetNext(Item))
    H::SetFilterResult(Item, fsNotChecked);
}

// Needed after any change to a filter: it forgets all cached answers, then renumbers and recounts.
void TMemData::FilterUpdated() {
  ClearFilterResults();
  ChangeRecNo(nullptr, roFull);
  // ChangeRecNo returns early for an empty list and leaves the count alone, so it is reset here.
  if (!FirstItem) RecordCount = 0;
  Eof = GetRecordCount() == 0;
}

void TMemData::SetFilterItemTypes(TItemTypes Value) {
  // An unchanged value must not cost a pass over the whole list.
  if (Value == FilterItemTypes) return;
  TData::SetFilterItemTypes(Value);
  if (Active) FilterUpdated();
}

void TMemData::SetFilterRecBuf(uint8_t* RecBuf) {
  // Without a buffer the filter reads the stored values of the current item, or gets null if there
  // is none.
  FilterRecBuf = RecBuf ? RecBuf : (CurrentItem ? ItemData(CurrentItem) : nullptr);
}

// Renumbers after a change at Item, or the whole list for a null Item with roFull. It walks to the
// nearer end: forwards by rewriting the orders that follow, or backwards by rewriting those before
// and shifting RecNoOffset for the rest. Inserts and deletes must have updated RecordCount
// already. Hidden records get order 0, and clones are synchronised afterwards.
void TMemData::ChangeRecNo(PItemHeader Item, TReorderOption Reorder) {
  RecordNoCache.clear();
  int32_t Base = 1;
  if (!Item) {
    if (Reorder != roFull || !FirstItem) return;
    Item = FirstItem;
  } else if (PItemHeader Next = H::GetNext(Item)) {
    Base = H::GetOrder(Next);
  } else if (PItemHeader Prev = H::GetPrev(Item)) {
    Base = H::GetOrder(Prev);
  } else {
    H::SetOrder(Item, OmitRecord(Item) ? 0 : 1);
    RecNoOffset = 0;
    return;
  }
  // An append to an unfiltered list that numbers forwards numbers only the new last item.
  if (Reorder == roInsert && Item == LastItem && (RecordCount + RecNoOffset) / 2 < Base &&
      !HasFilterTests()) {
    H::SetOrder(Item, Base + 1);
    SyncClones();
    return;
  }
  // Only a renumbering with sort columns (the first sort) saves the fetch order; one before it
  // (a filter changed, a record shown or hidden) would save hidden records as 0.
  const bool Save = Reorder == roFull && !FetchOrderSaved && HasSortColumns();
  if (Save) FetchOrderSaved = true;
  // The saved fetch order is the record number (Order alone may be 0 or below for records
  // inserted before others); hidden records keep 0.
  const int32_t SavedOffset = RecNoOffset;
  int32_t Visible = 0;
  auto Number = [&](PItemHeader P, int32_t& n, int32_t Step) {
    const bool Hidden = OmitRecord(P);
    // The old order has to be saved before the lines below overwrite it.
    if (Save) H::SetFetchOrder(P, Hidden ? 0 : H::GetOrder(P) + SavedOffset);
    if (Hidden) {
      H::SetOrder(P, 0);
    } else {
      H::SetOrder(P, n);
      n += Step;
      ++Visible;
    }
  };
  if (Reorder == roFull || (RecordCount + RecNoOffset) / 2 < Base) {
    PItemHeader Before = H::GetPrev(Item);
    while (Before && OmitRecord(Before)) Before = H::GetPrev(Before);
    int32_t n = 1;
    if (Before) {
      n = H::GetOrder(Before) + 1;
    } else {
      // With no visible record before Item, every visible one is numbered afresh from 1, so no
      // offset is needed.
      RecNoOffset = 0;
    }
    for (PItemHeader P = Item; P; P = H::GetNext(P)) Number(P, n, 1);
  } else {
    PItemHeader After = H::GetNext(Item);
    while (After && OmitRecord(After)) After = H::GetNext(After);
    int32_t n = RecordCount;
    if (After) {
      n = H::GetOrder(After) - 1;
      // Inserting before record 2 of 9 gives the new item order 1 and the old first one order 0.
      // With the offset raised to 1 their numbers are 2 and 1, and the record of order 2 becomes
      // number 3 without being touched.
      if (Reorder == roInsert && !OmitRecord(Item)) ++RecNoOffset;
      // Deleting record 2 of 10 starts at old record 3, which keeps order 3, while record 1 gets
      // order 2. With the offset at -1 their numbers are 2 and 1, and all later ones drop by one.
      if (Reorder == roDelete) --RecNoOffset;
    } else {
      // No visible record follows, so the walk numbers every visible one, from RecordCount down to
      // 1.
      RecNoOffset = 0;
    }
    for (PItemHeader P = Item; P; P = H::GetPrev(P)) Number(P, n, -1);
  }
  if (Reorder == roFull) {
    // Walking forwards from the first item counted every record already.
    if (Item != FirstItem) {
      Visible = 0;
      for (PItemHeader P = FirstItem; P; P = H::GetNext(P))
        if (!OmitRecord(P)) ++Visible;
    }
    RecordCount = Visible;
  }
  SyncClones();
}

// A plain numbering pass without offset or cache handling. Forwards it continues from the visible
// record before Item and, unless NoCount is set, adds each visible record to RecordCount, so the
// caller must set the starting count. Backwards it counts down from Item's own order and never
// counts.
void TMemData::RenumberItems(PItemHeader Item, bool NoCount, bool Backward) {
  if (!Item) return;
  int32_t n = 1;
  if (Backward) {
    n = H::GetOrder(Item);
  } else {
    PItemHeader Before = H::GetPrev(Item);
    while (Before && OmitRecord(Before)) Before = H::GetPrev(Before);
    if (Before) n = H::GetOrder(Before) + 1;
  }
  for (PItemHeader P = Item; P; P = Backward ? H::GetPrev(P) : H::GetNext(P)) {
    if (OmitRecord(P)) continue;
    H::SetOrder(P, Backward ? n-- : n++);
    if (!NoCount && !Backward) ++RecordCount;
  }
}

// Lists the visible items in order, so that record number n is entry n - 1, and SetRecNo then
// needs no walk. Any change of numbering clears the list, and an empty one is rebuilt here.
void TMemData::BuildRecordNoCache(int32_t& Count) {
  if (RecordNoCache.empty()) {
    RecordNoCache.reserve(static_cast<size_t>(GetRecordCount() > 0 ? GetRecordCount() : 0));
    for (PItemHeader P = FirstItem; P; P = H::GetNext(P))
      if (!OmitRecord(P)) RecordNoCache.push_back(P);
  }
  Count = static_cast<int32_t>(RecordNoCache.size());
}

// Runs the event once per item from FromItem to ToItem, both included, with null standing for the
// first and last item. It does nothing if there are calculated fields, whose values OmitRecord
// obtains in a separate buffer.
void TMemData::NotifyItems(PItemHeader FromItem, PItemHeader ToItem) {
  if (!OnGetCachedBuffer || Layout.CalcAreaSize > 0) return;
  PItemHeader Last = ToItem ? ToItem : LastItem;
  for (PItemHeader P = FromItem ? FromItem : FirstItem; P; P = H::GetNext(P)) {
    OnGetCachedBuffer(ItemData(P), nullptr);
    if (P == Last) break;
  }
}

// ---- bookmarks ----

void TMemData::GetBookmark(TRecBookmark* Bookmark) {
  if (!Bookmark) return;
  Bookmark->RefreshNumber = RefreshNumber;
  Bookmark->Item = CurrentItem;
  // -1 marks a bookmark taken without a current record, which BookmarkValid does not accept as a
  // number.
  Bookmark->RecNo = CurrentItem ? GetRecNo() : -1;
}

void TMemData::SetToBookmark(TRecBookmark* Bookmark) {
  // The item pointer is tried only if the bookmark is from this filling; otherwise, or if the item
  // is gone, the base positions by what else the bookmark holds.
  if (Bookmark && Bookmark->RefreshNumber == RefreshNumber && Bookmark->Item &&
      GotoItem(Bookmark->Item))
    return;
  TData::SetToBookmark(Bookmark);
}

bool TMemData::BookmarkValid(TRecBookmark* Bookmark) {
  if (!Bookmark) return false;
  // The order of the tests matters: the marker lies in the item's memory and may be read only once
  // the block manager has confirmed the item.
  const bool Current = Bookmark->RefreshNumber == RefreshNumber && Bookmark->Item &&
                       BlockManager->ContainsItem(Bookmark->Item) &&
                       H::GetMarker(Bookmark->Item) == H::MarkerUsed;
  bool Valid = Bookmark->RecNo != -1 && Bookmark->RecNo <= RecordCount;
  if (!Valid && Current) {
    const int32_t Order = H::GetOrder(Bookmark->Item);
    Valid = Order != -1 && Order <= RecordCount;
  }
  // A number within range is not enough under a filter: the bookmarked item itself must be
  // visible.
  if (Valid && Current && IsFiltered()) Valid = !OmitRecord(Bookmark->Item);
  return Valid;
}

int32_t TMemData::CompareBookmarks(TRecBookmark* Bookmark1, TRecBookmark* Bookmark2) {
  if (Bookmark1 && Bookmark2 && Bookmark1->Item && Bookmark2->Item) {
    // The same item in the same filling is equal even if it has since been deleted, as nothing is
    // read from it.
    if (Bookmark1->RefreshNumber == Bookmark2->RefreshNumber && Bookmark1->Item == Bookmark2->Item)
      return 0;
    // Orders are read only from items still in use by this filling: after FreeData another
    // record may sit in an old item's memory.
    auto Live = [this](const TRecBookmark* B) {
      return B->RefreshNumber == RefreshNumber && BlockManager->ContainsItem(B->Item) &&
             H::GetMarker(B->Item) == H::MarkerUsed;
    };
    if (Live(Bookmark1) && Live(Bookmark2)) {
      // Orders can be compared without RecNoOffset, since it would add the same amount to both.
      const int32_t A = H::GetOrder(Bookmark1->Item);
      const int32_t B = H::GetOrder(Bookmark2->Item);
      return A < B ? -1 : (A > B ? 1 : 0);
    }
  }
  return TData::CompareBookmarks(Bookmark1, Bookmark2);
}

}  // namespace tvx
