// TMemData: cached updates: the cache list of changed items, rollback copies, apply, commit,
// cancel, revert and restore.
#include <cstdlib>
#include <cstring>

#include "memdata/MemDataConsts.h"
#include "memdata/MemDataList.h"

namespace tvx {

namespace {

using H = TItemHeader;

// Keeps changes to records in a list until they are applied, committed or undone.
// UpdateCachedRecord and DeleteCachedRecord add an entry when an unmodified item changes and set
// its status; an updated item also gets a rollback copy of its earlier content. ApplyUpdates
// passes pending entries to DoApplyRecord and stores the outcome as the item's update result,
// which CommitUpdates reads to drop the applied ones. RevertRecord, CancelUpdates and
// RestoreUpdates go the other way. Record bytes hold counted object references, so copying an item
// into another means adding references or giving up the source's.
constexpr std::string_view SUnmodifiedInCache = "Unmodified item in the cache list";

// A record buffer of the store's size, freed when the scope ends; nil when not needed.
class TScratchBuf {
 public:
  // Borrows Given when there is one and frees nothing then. Otherwise it allocates at least 1
  // byte, because malloc(0) may return null and would be taken for lack of memory.
  TScratchBuf(uint8_t* Given, int32_t Size)
      : FOwn(Given ? nullptr : static_cast<uint8_t*>(std::malloc(Size > 0 ? Size : 1))),
        FBuf(Given ? Given : FOwn) {
    if (!FBuf) RaiseOutOfMemory();
  }
  ~TScratchBuf() { std::free(FOwn); }
  TScratchBuf(const TScratchBuf&) = delete;
  TScratchBuf& operator=(const TScratchBuf&) = delete;
  uint8_t* Get() const noexcept { return FBuf; }

 private:
  // Declared before FBuf because members are initialised in this order and FBuf reads FOwn.
  uint8_t* FOwn;
  uint8_t* FBuf;
};

}  // namespace

// ---- cache list ----

void TMemData::AddCacheItem(TCacheItem* Entry) {
  // Entries join at the tail, so updates are applied in the order in which the items were first
  // changed.
  Entry->Next = nullptr;
  if (LastCacheItem)
    LastCacheItem->Next = Entry;
  else
    FirstCacheItem = Entry;
  LastCacheItem = Entry;
}

// Does nothing when Item has no entry.
void TMemData::RemoveCacheItem(PItemHeader Item) {
  TCacheItem* Prev = nullptr;
  for (TCacheItem* E = FirstCacheItem; E; Prev = E, E = E->Next) {
    if (E->Item != Item) continue;
    UnlinkCacheItem(Prev, E);
    FreeCacheItem(E);
    return;
  }
}

void TMemData::UnlinkCacheItem(TCacheItem* Prev, TCacheItem* Entry) noexcept {
  if (Prev)
    Prev->Next = Entry->Next;
  else
    FirstCacheItem = Entry->Next;
  // Removing the tail moves it back to Prev, which is null when the list becomes empty.
  if (LastCacheItem == Entry) LastCacheItem = Prev;
}

// Does not touch the list, so an entry must be unlinked before it comes here.
void TMemData::FreeCacheItem(TCacheItem* Entry) {
  if (!Entry) return;
  if (Entry->RestoreItem) ReleaseItem(Entry->RestoreItem);
  delete Entry;
}

PItemHeader TMemData::CopyItemWithObjects(PItemHeader Source) {
  PItemHeader Copy = BlockManager->AllocItem();
  InitItem(Copy);
  BlockManager->CopyRecord(Source, Copy);
  // The raw copy duplicated the object pointers; from here on both items hold a reference of their
  // own.
  AddRefComplexFields(ItemData(Copy));
  return Copy;
}

// ---- recording changes ----

void TMemData::UpdateCachedRecord(PItemHeader Item) {
  // An item with any other status already has its entry, so it is not listed twice.
  if (H::GetStatus(Item) == isUnmodified) {
    auto* Entry = new TCacheItem();
    Entry->Item = Item;
    AddCacheItem(Entry);
  }
  // An insert that has not been applied stays an insert however often it is edited, and needs no
  // rollback copy. Once applied, a further edit turns it into an update.
  const bool InsertedPending =
      H::GetStatus(Item) == isAppended && H::GetUpdateResult(Item) != urApplied;
  if (!InsertedPending) {
    H::SetStatus(Item, isUpdated);
    // Copied just once, so later edits do not overwrite the content from before the first one.
    if (!H::GetRollbackItem(Item)) {
      PItemHeader Rollback = CopyItemWithObjects(Item);
      H::SetRollbackItem(Item, Rollback);
      // The blob both share keeps its old content only as its rollback: hand that content to
      // a blob of the rollback copy's own.
      for (int32_t i = 0; HasBlobFields && i < Fields->Count(); ++i) {
        TFieldDesc* Field = Fields->Items(i);
        if (!Field || !Field->IsBlob() || Field->HasParent()) continue;
        uint8_t* Slot = ItemData(Rollback) + Field->DataOffset;
        auto* Blob = static_cast<TBlob*>(GetObjectFromBuf(Slot));
        if (!Blob || Blob != GetObjectFromBuf(ItemData(Item) + Field->DataOffset) ||
            !Blob->HasRollback())
          continue;
        TBlob* Old = Blob->Clone(true);
        SetObjectToBuf(Slot, Old);
        Blob->Commit();
        // Drops the reference that CopyItemWithObjects took for the rollback copy, whose slot now
        // holds the clone.
        Blob->Release();
      }
    }
  }
  // Makes the item pending again, even if an earlier change to it was applied.
  H::SetUpdateResult(Item, urNone);
}

void TMemData::DeleteCachedRecord() {
  PItemHeader Item = CurrentItem;
  if (LocalUpdate) {
    RemoveRecord();
    return;
  }
  const uint8_t Status = H::GetStatus(Item);
  if (Status == isDeleted) return;
  // Taken before the status changes, so that it can be compared with the visibility afterwards.
  const bool WasVisible = !OmitRecord(Item);
  bool Removed = false;
  PItemHeader Prev = nullptr;
  PItemHeader Next = nullptr;
  bool Remembered = false;
  if (Status == isUnmodified) {
    auto* Entry = new TCacheItem();
    Entry->Item = Item;
    AddCacheItem(Entry);
    H::SetStatus(Item, isDeleted);
    H::SetUpdateResult(Item, urNone);
  } else if (Status == isAppended && H::GetUpdateResult(Item) != urApplied) {
    // The insert was never applied, so there is nothing to delete later: entry and item both go at
    // once.
    RemoveCacheItem(Item);
    DeleteItem(Item);
    Removed = true;
  } else {
    // RevertItemChanges may move the item in the sort order, so its neighbours are noted first to
    // find the old position again.
    Prev = H::GetPrev(Item);
    Next = H::GetNext(Item);
    Remembered = true;
    if (Status == isUpdated) RevertItemChanges(Item);
    H::SetStatus(Item, isDeleted);
    H::SetUpdateResult(Item, urNone);
    H::SetOrder(Item, 0);
  }
  // The status change may alter the filter's answer, so the stored one is dropped before
  // OmitRecord is asked.
  if (CurrentItem) H::SetFilterResult(CurrentItem, fsNotChecked);
  const bool Visible = !Removed && !OmitRecord(Item);
  if (Remembered) {
    // Selects whatever now stands at the old position. In A, B, C with B deleted, B stays current
    // if it did not move; if its old content sorts last, C becomes current.
    if (Prev)
      CurrentItem = H::GetNext(Prev) ? H::GetNext(Prev) : LastItem;
    else
      CurrentItem = Next && H::GetPrev(Next) ? H::GetPrev(Next) : FirstItem;
  }
  if (WasVisible && !Visible) {
    --RecordCount;
    ChangeRecNo(CurrentItem, roDelete);
  } else if (Visible) {
    // Shown now, or still shown where deleted records are: numbered again.
    ChangeRecNo(nullptr, roFull);
  } else {
    // Hidden before and after: no number changes.
    RecordNoCache.clear();
    SyncClones();
  }
}

void TMemData::RevertItemChanges(PItemHeader Item) {
  PItemHeader Rollback = H::GetRollbackItem(Item);
  if (!Rollback) return;
  for (int32_t i = 0; HasBlobFields && i < Fields->Count(); ++i) {
    TFieldDesc* Field = Fields->Items(i);
    if (!Field || !Field->IsBlob() || Field->HasParent()) continue;
    uint8_t* RollbackSlot = ItemData(Rollback) + Field->DataOffset;
    auto* Mine = static_cast<TBlob*>(GetObjectFromBuf(ItemData(Item) + Field->DataOffset));
    auto* Theirs = static_cast<TBlob*>(GetObjectFromBuf(RollbackSlot));
    if (!Mine || !Theirs || Mine == Theirs) continue;
    // The field keeps its blob object, with the old content.
    Mine->SetData(Theirs->GetData());
    // The rollback slot takes its own reference to Mine. It survives the release of Item's fields
    // below and passes back to Item with the copied bytes.
    Mine->AddRef();
    SetObjectToBuf(RollbackSlot, Mine);
    Theirs->Release();
  }
  // Compared before the copy overwrites Item; MoveSortedRecord needs the result to know how the
  // record's place changed.
  const int32_t r = HasSortColumns() ? CompareRecords(ItemData(Rollback), ItemData(Item)) : 0;
  FreeComplexFields(ItemData(Item), true);
  BlockManager->CopyRecord(Rollback, Item);
  BlockManager->FreeItem(Rollback);  // its references now belong to Item
  H::SetRollbackItem(Item, nullptr);
  // The reverted item moves, whichever item is current.
  if (r != 0) MoveSortedRecord(r, Item);
}

// Undoes one change according to the item's status. The caller unlinks the entry first, since an
// appended item is deleted here, and frees it afterwards.
void TMemData::RevertCacheItem(PItemHeader Item) {
  switch (H::GetStatus(Item)) {
    case isUpdated:
      RevertItemChanges(Item);
      [[fallthrough]];
    case isUnmodified:
      H::SetStatus(Item, isUnmodified);
      H::SetUpdateResult(Item, urNone);
      H::SetFilterResult(Item, fsNotChecked);
      break;
    case isAppended: {
      const bool Visible = !OmitRecord(Item);
      DeleteItem(Item);
      if (Visible) --RecordCount;
      break;
    }
    // The content needs no work: DeleteCachedRecord already reverted an updated record when it was
    // deleted.
    case isDeleted:
      H::SetStatus(Item, isUnmodified);
      H::SetUpdateResult(Item, urNone);
      H::SetFilterResult(Item, fsNotChecked);
      ++RecordCount;
      break;
    default:
      break;
  }
  DoRevertRecord();
}

// Undoes the cached change of the current record; without an entry for it, nothing happens.
void TMemData::RevertRecord() {
  if (!CurrentItem) return;
  TCacheItem* Prev = nullptr;
  for (TCacheItem* E = FirstCacheItem; E; Prev = E, E = E->Next) {
    if (E->Item != CurrentItem) continue;
    UnlinkCacheItem(Prev, E);
    RevertCacheItem(E->Item);
    FreeCacheItem(E);
    // The record is shown, hidden or gone again: the numbers after it change.
    ChangeRecNo(nullptr, roFull);
    return;
  }
}

// ---- applying ----

void TMemData::ApplyUpdates(TUpdateRecKinds Kinds) {
  if (!CachedUpdates) return;
  PItemHeader OldCurrent = CurrentItem;
  TScratchBuf NewBuf(NewCacheRecBuf, Layout.RecordSize);
  TScratchBuf OldBuf(OldCacheRecBuf, Layout.RecordSize);
  InApplyUpdates = true;
  TCacheItem* Suspended = nullptr;
  bool Resorted = false;
  TCacheItem* E = FirstCacheItem;
  // The handler may remove the entry being applied. This compares addresses without reading
  // through Entry, so it can be asked about a freed one.
  auto InList = [this](const TCacheItem* Entry) {
    for (TCacheItem* P = FirstCacheItem; P; P = P->Next)
      if (P == Entry) return true;
    return false;
  };
  // An outcome other than urSuspended also settles the suspended run before it: if A and B were
  // suspended and C is applied, all three are marked urApplied.
  auto Record = [&](TCacheItem* Entry, TUpdateRecAction Action) {
    if (Action != urSuspended && Suspended)
      for (TCacheItem* P = Suspended; P && P != Entry; P = P->Next)
        H::SetUpdateResult(P->Item, Action);
    H::SetUpdateResult(Entry->Item, Action);
  };
  while (E) {
    PItemHeader Item = E->Item;
    if (H::GetUpdateResult(Item) == urApplied) {
      E = E->Next;
      continue;
    }
    // Read before the handler runs, as E may be gone afterwards.
    TCacheItem* Next = E->Next;
    CurrentItem = Item;
    // Stays urFail, and is recorded as such, when Kinds leaves this entry's kind out or the
    // handler throws before setting it.
    TUpdateRecAction Action = urFail;
    const uint8_t Status = H::GetStatus(Item);
    bool Last = true;
    // Last means that no later entry has the same status. For updated, deleted, updated it is
    // false, true, true.
    for (TCacheItem* P = Next; P; P = P->Next)
      if (H::GetStatus(P->Item) == Status) {
        Last = false;
        break;
      }
    try {
      switch (Status) {
        case isUpdated:
          if (!(Kinds & (1u << ukUpdate))) break;
          BlockManager->GetRecord(Item, NewBuf.Get());
          BlockManager->GetRecord(H::GetRollbackItem(Item), OldBuf.Get());
          DoApplyRecord(ukUpdate, Action, Last);
          if (Action != urSkip) {
            // Compared before PutRecord, because the handler may have changed sort fields in the
            // new buffer.
            const int32_t r = HasSortColumns() ? CompareRecords(NewBuf.Get(), ItemData(Item)) : 0;
            BlockManager->PutRecord(Item, NewBuf.Get());
            PItemHeader Rollback = H::GetRollbackItem(Item);
            // Keeps the rollback content from before the first apply, so RestoreUpdates can bring
            // it back; later applies leave it alone.
            if (!E->RestoreItem) E->RestoreItem = CopyItemWithObjects(Rollback);
            // The rollback copy now takes the applied content: its old references are released,
            // the bytes copied, and new references added for them.
            FreeComplexFields(ItemData(Rollback), true);
            BlockManager->CopyRecord(Item, Rollback);
            AddRefComplexFields(ItemData(Rollback));
            if (r != 0) {
              MoveSortedRecord(r, Item);
              Resorted = true;
            }
          }
          break;
        case isAppended:
          if (!(Kinds & (1u << ukInsert))) break;
          BlockManager->GetRecord(Item, NewBuf.Get());
          BlockManager->GetRecord(Item, OldBuf.Get());
          DoApplyRecord(ukInsert, Action, Last);
          {
            const int32_t r = HasSortColumns() ? CompareRecords(NewBuf.Get(), ItemData(Item)) : 0;
            BlockManager->PutRecord(Item, NewBuf.Get());
            if (r != 0) {
              MoveSortedRecord(r, Item);
              Resorted = true;
            }
          }
          break;
        case isDeleted:
          if (!(Kinds & (1u << ukDelete))) break;
          BlockManager->GetRecord(Item, NewBuf.Get());
          BlockManager->GetRecord(Item, OldBuf.Get());
          DoApplyRecord(ukDelete, Action, Last);
          break;
        default:
          MemDataAssert(SUnmodifiedInCache);
      }
    } catch (...) {
      // The outcome is stored if the entry still exists, and the failing record stays current for
      // whoever catches the exception.
      if (InList(E)) Record(E, Action);
      InApplyUpdates = false;
      CurrentItem = Item;
      throw;
    }
    if (!InList(E)) {
      E = Next;
      continue;
    }
    Record(E, Action);
    switch (Action) {
      case urSuspended:
        if (!Suspended) Suspended = E;
        E = Next;
        break;
      case urRetry:
        // Goes back to the start of the suspended run, or repeats this same entry when there is
        // none. With A and B suspended and C answering urRetry, the loop resumes at A.
        if (Suspended) E = Suspended;
        Suspended = nullptr;
        break;
      default:
        Suspended = nullptr;
        E = Next;
        break;
    }
  }
  DoAfterApplyRecords();
  InApplyUpdates = false;
  // A handler may have freed the old current item. ContainsItem must come first, since the marker
  // can be read only if the block is still held.
  const bool OldLive = !OldCurrent || (BlockManager->ContainsItem(OldCurrent) &&
                                       H::GetMarker(OldCurrent) == H::MarkerUsed);
  if (OldLive) CurrentItem = OldCurrent;
  // Renumbering waits until here so that it runs once, however many records moved.
  if (Resorted) ChangeRecNo(nullptr, roFull);
  DoAfterApplyUpdates();
}

void TMemData::CommitUpdates() {
  // The mask is tested as 1 << kind, so 7 selects bits 0 to 2.
  if (GetUpdatesPending()) ApplyUpdates(7);
  InApplyUpdates = true;
  bool Committed = false;
  // Committed records may leave or enter the item-state filter, or the list.
  auto Renumber = [&] {
    if (!Committed) return;
    ChangeRecNo(nullptr, roFull);
    if (!FirstItem) RecordCount = 0;
  };
  try {
    TCacheItem* Prev = nullptr;
    TCacheItem* E = FirstCacheItem;
    while (E) {
      TCacheItem* Next = E->Next;
      PItemHeader Item = E->Item;
      if (H::GetUpdateResult(Item) != urApplied) {
        // An entry that was not applied stays listed and becomes the predecessor for the next
        // unlink.
        Prev = E;
        E = Next;
        continue;
      }
      if (PItemHeader Rollback = H::GetRollbackItem(Item)) {
        ReleaseItem(Rollback);
        H::SetRollbackItem(Item, nullptr);
      }
      UnlinkCacheItem(Prev, E);
      if (H::GetStatus(Item) == isDeleted) {
        // A deleted record leaves the store here; until now it was just marked.
        DeleteItem(Item);
      } else {
        H::SetStatus(Item, isUnmodified);
        H::SetUpdateResult(Item, urNone);
        H::SetFilterResult(Item, fsNotChecked);  // the item-state filter may answer otherwise now
      }
      Committed = true;
      FreeCacheItem(E);
      E = Next;
    }
  } catch (...) {
    InApplyUpdates = false;
    Renumber();
    throw;
  }
  InApplyUpdates = false;
  Renumber();
}

void TMemData::CancelUpdates() {
  if (!FirstCacheItem) return;
  DoBeforeCancelUpdates();
  while (FirstCacheItem) {
    TCacheItem* E = FirstCacheItem;
    // The entry is taken off before its item is reverted, so DoRevertRecord never runs with the
    // reverted item's entry still in the list.
    FirstCacheItem = E->Next;
    if (!FirstCacheItem) LastCacheItem = nullptr;
    RevertCacheItem(E->Item);
    FreeCacheItem(E);
  }
  LastCacheItem = nullptr;
  ChangeRecNo(nullptr, roFull);
}

// Makes applied but uncommitted changes pending again. The rollback copies get back their content
// from before the first apply; the items keep their current data.
void TMemData::RestoreUpdates() {
  if (!CachedUpdates) return;
  for (TCacheItem* E = FirstCacheItem; E; E = E->Next) {
    PItemHeader Rollback = H::GetRollbackItem(E->Item);
    if (E->RestoreItem && Rollback) {
      FreeComplexFields(ItemData(Rollback), true);
      BlockManager->CopyRecord(E->RestoreItem, Rollback);
      BlockManager->FreeItem(E->RestoreItem);  // its references now belong to the rollback
      E->RestoreItem = nullptr;
    }
    H::SetUpdateResult(E->Item, urNone);
  }
}

// Failed, skipped and suspended entries count as pending too; urApplied alone does not.
bool TMemData::GetUpdatesPending() {
  for (TCacheItem* E = FirstCacheItem; E; E = E->Next)
    if (H::GetUpdateResult(E->Item) != urApplied) return true;
  return false;
}

// Unlike GetUpdatesPending, leaves out inserted records.
bool TMemData::GetCachedChangesPending() {
  for (TCacheItem* E = FirstCacheItem; E; E = E->Next) {
    const uint8_t S = H::GetStatus(E->Item);
    if ((S == isUpdated || S == isDeleted) && H::GetUpdateResult(E->Item) != urApplied) return true;
  }
  return false;
}

TItemStatus TMemData::GetUpdateStatus() {
  return CurrentItem ? static_cast<TItemStatus>(H::GetStatus(CurrentItem)) : isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem ? static_cast<TUpdateRecAction>(H::GetUpdateResult(CurrentItem)) : urNone;
}

void TMemData::GetOldRecord(uint8_t* RecBuf) {
  if (GetEof() || GetBof() || !CurrentItem) return;
  // Called to step past a filtered-out record; what it writes to RecBuf is overwritten below if
  // there is still a current item.
  if (OmitRecord(CurrentItem)) GetNextRecord(RecBuf);
  if (!CurrentItem) return;
  PItemHeader Rollback = H::GetRollbackItem(CurrentItem);
  // A record without a rollback copy has no earlier content, so its current bytes are returned.
  BlockManager->GetRecord(Rollback ? Rollback : CurrentItem, RecBuf);
}

}  // namespace tvx
