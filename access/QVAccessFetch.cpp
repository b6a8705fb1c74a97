// The record set's block fetch, navigation over fetched blocks and direct-buffer addresses.
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "access/QVAccessFields.h"
#include "access/QVAccessRecordSet.h"

namespace tvx {

namespace {
using H = TItemHeader;
using B = TBlockHeader;
}  // namespace

const TFieldDescClass& TQVRecordSet::GetFieldDescClass() const {
  return TQVFieldDescClass::Instance();
}

bool TQVRecordSet::FetchBlock(bool FetchBack) {
  if (HasSource()) {
    auto* Origin = dynamic_cast<TQVRecordSet*>(Source);
    return Origin ? Origin->FetchBlock(FetchBack) : false;
  }
  // Clones on other threads fetch through this store; the lock exists once a clone does.
  std::unique_lock<std::mutex> Guard;
  if (Clones && !Clones->empty() && ClonesLock) Guard = std::unique_lock<std::mutex>(*ClonesLock);
  bool Result = false;
  const TCursorState State = Command->GetCursorState();
  if (State != csInactive && State != csFetched) {
    bool Cancel = false;
    DoBeforeFetch(Cancel);
    if (Cancel) return false;
    try {
      Result = Fetch(FetchBack);
    } catch (...) {
      (FetchBack ? Bof : Eof) = true;
      try {
        DoAfterFetch();
      } catch (...) {
        // The fetch's error is the one to report.
      }
      throw;
    }
    DoAfterFetch();
  }
  if (Command->GetCursorState() == csFetched && FreeStatementWhenFetched()) {
    const TCommandType Kept = Command->CommandType;
    InternalUnPrepare();
    Command->CommandType = Kept;
    Prepared = false;
  }
  return Result;
}

void TQVRecordSet::DoBeforeFetch(bool& Cancel) {
  if (FetchCanceled) throw Exception(DAConsts::SOpeningWasCanceled);
  Cancel = false;
  if (OnBeforeFetch) OnBeforeFetch(Cancel);
  const TCursorState State = Command->GetCursorState();
  if (Cancel && (State == csFetching || State == csFetchingAll)) Command->SetCursorState(csFetched);
}

void TQVRecordSet::DoAfterFetch() {
  if (OnAfterFetch) OnAfterFetch();
  if (Clones)
    for (TData* Clone : *Clones) Clone->SyncWithSource();
}

void TQVRecordSet::InitFetchedBlock(PBlockHeader Block) {
  const int32_t RecSize = BlockManager->RecordSize;
  const uint16_t Count = B::GetItemCount(Block);
  for (uint16_t i = 0; i < Count; ++i) {
    PItemHeader Item = B::ItemAt(Block, i, RecSize);
    H::SetBlock(Item, Block);
    // Object slots must read nil until the provider fills them.
    if (HasComplexFields || HasBlobFields)
      std::memset(H::Data(Item), 0, static_cast<size_t>(RecSize));
    else if (ExtraNullBitsOffset >= 0)
      std::memset(H::Data(Item) + ExtraNullBitsOffset, 0,
                  static_cast<size_t>((Fields->Count() - 1) / 8 + 1));
  }
}

namespace {

// Whether a record holds an object its fields' release would free: a heap string, blob or
// variant in one of its slots, or a mapped field (whose stored view the release reads). A
// uni-directional block usually holds none once its text and blobs go straight to bound
// buffers, and then the per-field release walk is skipped.
bool RecordHoldsObjects(const TFieldDescs& Fields, const uint8_t* RecBuf) noexcept {
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const auto* Field = static_cast<const TQVFieldDesc*>(Fields.Items(i));
    if (!Field || !Field->HasSharedObject() || Field->HasParent() ||
        Field->FieldDescKind == fdkCalculated)
      continue;
    if (Field->MapConverter || LoadPtrAt<void>(RecBuf + Field->DataOffset, 0)) return true;
  }
  return false;
}

}  // namespace

void TQVRecordSet::ReleaseBlockObjects(PBlockHeader Block, int32_t Rows) {
  ReleaseItemObjects(Block, 0, Rows);
}

void TQVRecordSet::ReleaseItemObjects(PBlockHeader Block, int32_t From, int32_t To, bool Filled) {
  if (!HasComplexFields && !HasBlobFields) return;
  const int32_t RecSize = BlockManager->RecordSize;
  for (int32_t i = From; i < To; ++i) {
    PItemHeader Item = B::ItemAt(Block, static_cast<size_t>(i), RecSize);
    // A free slot holds no objects: a block of added records may never have written its bytes.
    if (HasComplexFields && !HasSource() && (Filled || H::GetMarker(Item) == H::MarkerUsed) &&
        RecordHoldsObjects(*Fields, H::Data(Item))) {
      try {
        FreeComplexFields(H::Data(Item), true);
      } catch (...) {
        // A release failure must not keep the block from being re-used or freed.
      }
    }
    std::memset(H::Data(Item), 0, static_cast<size_t>(RecSize));
  }
}

bool TQVRecordSet::Fetch(bool FetchBack) {
  if (SmartFetchState == sfDataByKey) return FetchStandalone(FetchBack);
  if (Command->GetCursorState() < csFetching) Command->SetCursorState(csFetching);
  if (!CanFetch(FetchBack)) return false;

  const uint16_t Count = BlockItemCount();
  PBlockHeader Block = nullptr;
  bool Reused = false;
  bool Allocated = false;
  bool Recycled = false;
  if (BlockManager->FirstBlock && (UniDirectional || UsesBackwardFetch())) {
    Block = BlockManager->FirstBlock;
    Reused = true;
    Recycled = UniDirectional && !FetchBack && B::GetItemCount(Block) == Count &&
               RecycleFetchedBlock(Block);
    if (!Recycled) ReleaseBlockObjects(Block, B::GetItemCount(Block));
    // A short block left its unused items on the free list: they are about to be filled.
    if (BlockManager->FirstFree) BlockManager->DropFreeSlots(Block);
    if (B::GetItemCount(Block) != Count) {
      BlockManager->ReAllocBlock(Block, Count);
      FirstItem = nullptr;
      LastItem = nullptr;
      CurrentItem = nullptr;
      Allocated = true;
    }
  } else {
    BlockManager->AllocBlock(Block, Count);
    Allocated = true;
  }
  if (Allocated && !FetchBuffer) AllocFetchBuffer();

  if (!Recycled) InitFetchedBlock(Block);
  PItemHeader SavedFirst = FirstItem;
  PItemHeader SavedLast = LastItem;
  try {
    FetchingNow = true;
    int32_t Rows = 0;
    InternalFetchBlock(Block, FetchBack, Rows);
    FetchingNow = false;
    if (Rows < 0 || Rows > Count) QVAccessAssert("RowsFetched");
    RowsFetched = Rows;
    // A recycled block's records past the rows read still hold their kept objects.
    if (Recycled) ReleaseItemObjects(Block, Rows, Count);
    DecryptFetchedRows(Block, Rows);
    if (Rows > 0) {
      if (!(BlockRowsInPlace && Reused && !Allocated)) AddFetchedItems(Block, Rows, FetchBack);
      AfterFetchBlock(Block, FetchBack);
      if (IsFetchFinished()) FreeFetchBuffer();
      return true;
    }
    BlockManager->FreeBlock(Block);
    if (Reused) {
      // The rows held were in the freed block.
      FirstItem = nullptr;
      LastItem = nullptr;
      CurrentItem = nullptr;
    }
    FreeFetchBuffer();
    AfterEmptyFetch(FetchBack);
    if (!BlockManager->FirstBlock) InitData();
    return false;
  } catch (const std::exception& E) {
    FetchingNow = false;
    return DropFailedBlock(Block, Reused, SavedFirst, SavedLast, E);
  }
}

bool TQVRecordSet::DropFailedBlock(PBlockHeader Block, bool Reused, PItemHeader SavedFirst,
                                   PItemHeader SavedLast, const std::exception& E) {
  // The rows read before the failure are not linked in yet: their slots are zeroed or filled.
  ReleaseItemObjects(Block, 0, B::GetItemCount(Block), true);
  BlockManager->FreeBlock(Block);
  if (Reused) {
    FirstItem = nullptr;
    LastItem = nullptr;
    CurrentItem = nullptr;
  } else {
    FirstItem = SavedFirst;
    LastItem = SavedLast;
    if (FirstItem) H::SetPrev(FirstItem, nullptr);
    if (LastItem) H::SetNext(LastItem, nullptr);
    if (CurrentItem && !BlockManager->ContainsItem(CurrentItem)) CurrentItem = nullptr;
  }
  if (!BlockManager->FirstBlock) InitData();
  if (!IsFetchErrorHandled(E)) throw;
  return false;
}

int32_t TQVRecordSet::RefetchBlock() {
  PBlockHeader Block = BlockManager->FirstBlock;
  // The cursor has its next row at hand (the end and a held-back error take FetchBlock), and
  // nothing but the provider takes part in the fetch: no clone, event, key window, cipher or
  // free slot of a short block.
  if (!Block || !UniDirectional || !BlockRowsInPlace || HasSource() ||
      (Clones && !Clones->empty()) || SmartFetchState != sfNone || FetchCanceled || OnBeforeFetch ||
      OnAfterFetch || (Encryptor && EncryptedFieldCount != 0) || BlockManager->FirstFree ||
      B::GetItemCount(Block) != BlockItemCount() || Command->GetCursorState() != csFetching)
    return -1;
  int32_t Rows = 0;
  try {
    FetchingNow = true;
    const bool Refilled = RefillFetchedBlock(Block, Rows);
    FetchingNow = false;
    if (!Refilled) return -1;
    if (Rows < 1 || Rows > B::GetItemCount(Block)) QVAccessAssert("RowsFetched");
  } catch (const std::exception& E) {
    FetchingNow = false;
    // As FetchBlock: the cursor is at its end when the error goes on to the caller.
    const bool WasEof = std::exchange(Eof, true);
    DropFailedBlock(Block, true, nullptr, nullptr, E);
    Eof = WasEof;
    return 0;
  }
  RowsFetched = Rows;
  // The records past the rows read still hold the objects the block kept for them.
  if (Rows < B::GetItemCount(Block)) ReleaseItemObjects(Block, Rows, B::GetItemCount(Block));
  AfterFetchBlock(Block, false);
  if (Command->GetCursorState() == csFetched) {
    FreeFetchBuffer();
    if (FreeStatementWhenFetched()) {
      const TCommandType Kept = Command->CommandType;
      InternalUnPrepare();
      Command->CommandType = Kept;
      Prepared = false;
    }
  }
  return Rows;
}

void TQVRecordSet::AddFetchedItems(PBlockHeader Block, int32_t Rows, bool FetchBack) {
  const int32_t RecSize = BlockManager->RecordSize;
  const uint16_t Count = B::GetItemCount(Block);
  const bool WasEmpty = FirstItem == nullptr;
  const int32_t LastOrder = LastItem ? H::GetOrder(LastItem) : 0;
  const int32_t FirstOrder = FirstItem ? H::GetOrder(FirstItem) : RecordCount + 1;
  // A re-used block held the rows before these: they are overwritten, so the new rows form
  // the list alone and only their numbers go on from the old ones.
  const auto InBlock = [Block, Count, RecSize](const uint8_t* Item) {
    const auto At = reinterpret_cast<uintptr_t>(Item);
    const auto From = reinterpret_cast<uintptr_t>(Block);
    return At >= From && At < From + TBlockManager::CalcBlockSize(Count, RecSize);
  };
  const bool Replaced = !WasEmpty && InBlock(FirstItem);

  for (int32_t i = 0; i < Rows; ++i) {
    PItemHeader Item = B::ItemAt(Block, static_cast<size_t>(i), RecSize);
    H::SetMarker(Item, H::MarkerUsed);
    InitItem(Item);
  }
  for (int32_t i = Rows; i < Count; ++i) {
    PItemHeader Item = B::ItemAt(Block, static_cast<size_t>(i), RecSize);
    H::SetMarker(Item, H::MarkerFree);
    H::SetStatus(Item, isUnmodified);
    H::SetUpdateResult(Item, urNone);
    H::SetPrev(Item, nullptr);
    H::SetNext(Item, BlockManager->FirstFree);
    if (BlockManager->FirstFree) H::SetPrev(BlockManager->FirstFree, Item);
    BlockManager->FirstFree = Item;
  }
  B::SetUsedItems(Block, static_cast<uint16_t>(Rows));

  PItemHeader First = B::ItemAt(Block, 0, RecSize);
  PItemHeader Last = B::ItemAt(Block, static_cast<size_t>(Rows - 1), RecSize);
  if (FetchBack) {
    // Item 0 is the row just before the first item held; the rest go further back.
    PItemHeader Successor = Replaced ? nullptr : FirstItem;
    int32_t Order = FirstOrder;
    for (int32_t i = 0; i < Rows; ++i) {
      PItemHeader Item = B::ItemAt(Block, static_cast<size_t>(i), RecSize);
      H::SetNext(Item, Successor);
      if (Successor) H::SetPrev(Successor, Item);
      H::SetOrder(Item, --Order);
      Successor = Item;
    }
    FirstItem = Last;
    if (WasEmpty || Replaced) LastItem = First;
  } else {
    PItemHeader Predecessor = (UniDirectional || WasEmpty || Replaced) ? nullptr : LastItem;
    int32_t Order = (UniDirectional || !WasEmpty) ? LastOrder : 0;
    for (int32_t i = 0; i < Rows; ++i) {
      PItemHeader Item = B::ItemAt(Block, static_cast<size_t>(i), RecSize);
      H::SetPrev(Item, Predecessor);
      if (Predecessor) H::SetNext(Predecessor, Item);
      H::SetOrder(Item, ++Order);
      Predecessor = Item;
    }
    if (UniDirectional || WasEmpty || Replaced) FirstItem = First;
    LastItem = Last;
  }
  H::SetPrev(FirstItem, nullptr);
  H::SetNext(LastItem, nullptr);
  ProcessFetchedRows(Block, Rows, FetchBack);
  if (!FetchBack && Rows < Count) CursorEndReached = true;
}

void TQVRecordSet::ProcessFetchedRows(PBlockHeader Block, int32_t Rows, bool FetchBack) {
  if (IsFiltered() && !FetchAllRows) {
    const int32_t RecSize = BlockManager->RecordSize;
    PItemHeader From = B::ItemAt(Block, FetchBack ? static_cast<size_t>(Rows - 1) : 0, RecSize);
    RenumberItems(From, false, FetchBack);
  } else if (!FetchBack && !CursorEndReached) {
    RecordCount += Rows;
  }
}

void TQVRecordSet::GetNextRecord(uint8_t* RecBuf) {
  if (GetEof()) return;
  if (!FirstItem && !FetchBlock(false)) {
    Eof = true;
    return;
  }
  PItemHeader Item = CurrentItem ? H::GetNext(CurrentItem) : FirstItem;
  if (Bof && !CurrentItem) Item = FirstItem;
  const bool Tests = HasFilterTests();
  for (;;) {
    while (Item && Tests && OmitRecord(Item)) Item = H::GetNext(Item);
    if (Item) break;
    PItemHeader PrevLast = LastItem;
    CurrentItem = nullptr;
    if (!FetchBlock(false)) {
      Eof = true;
      return;
    }
    if (UniDirectional || UsesBackwardFetch()) {
      H::SetPrev(FirstItem, nullptr);
      H::SetNext(LastItem, nullptr);
    }
    Item = (PrevLast && !UniDirectional && !UsesBackwardFetch()) ? H::GetNext(PrevLast) : FirstItem;
  }
  CurrentItem = Item;
  Bof = false;
  Eof = false;
  if (RecBuf) GetRecord(RecBuf);
}

void TQVRecordSet::GetPriorRecord(uint8_t* RecBuf) {
  if (UniDirectional) {
    Bof = true;
    CurrentItem = nullptr;
    return;
  }
  if (!UsesBackwardFetch()) {
    TMemData::GetPriorRecord(RecBuf);
    return;
  }
  if (GetBof()) return;
  PItemHeader Item = CurrentItem ? H::GetPrev(CurrentItem) : LastItem;
  const bool Tests = HasFilterTests();
  for (;;) {
    while (Item && Tests && OmitRecord(Item)) Item = H::GetPrev(Item);
    if (Item) break;
    CurrentItem = nullptr;
    if (!FetchBlock(true)) {
      Bof = true;
      return;
    }
    H::SetPrev(FirstItem, nullptr);
    H::SetNext(LastItem, nullptr);
    Item = LastItem;
  }
  CurrentItem = Item;
  Bof = false;
  Eof = false;
  if (RecBuf) GetRecord(RecBuf);
}

void TQVRecordSet::DeleteRecord() {
  if (!UniDirectional || !CurrentItem || H::GetNext(CurrentItem)) {
    TMemData::DeleteRecord();
    return;
  }
  // The block's last row: the next block overwrites this one, so fetch in its place.
  DoDeleteRecord();
  PItemHeader Item = CurrentItem;
  H::SetOrder(Item, H::GetOrder(Item) - 1);
  CurrentItem = nullptr;
  if (FetchBlock(false) && FirstItem) {
    CurrentItem = FirstItem;
    Bof = false;
    Eof = false;
    return;
  }
  // No more rows: the deleted row goes from the block it is still in.
  if (BlockManager->ContainsItem(Item) && H::GetMarker(Item) == H::MarkerUsed) {
    CurrentItem = Item;
    RemoveRecord();
  }
}

void TQVRecordSet::FreeBlocksBeforeCurrent() {
  if (!CurrentItem) {
    for (PBlockHeader Block = BlockManager->FirstBlock; Block; Block = B::GetNext(Block))
      ReleaseBlockObjects(Block, B::GetItemCount(Block));
    BlockManager->FreeAllBlocks();
    FirstItem = nullptr;
    LastItem = nullptr;
    return;
  }
  PBlockHeader Current = H::GetBlock(CurrentItem);
  // Find the block's first item before the older blocks, which its predecessor is in, go.
  PItemHeader First = CurrentItem;
  while (H::GetPrev(First) && H::GetBlock(H::GetPrev(First)) == Current) First = H::GetPrev(First);
  H::SetPrev(First, nullptr);
  PBlockHeader Block = B::GetNext(Current);
  while (Block) {
    PBlockHeader Older = B::GetNext(Block);
    ReleaseBlockObjects(Block, B::GetItemCount(Block));
    BlockManager->FreeBlock(Block);
    Block = Older;
  }
  FirstItem = First;
}

void TQVRecordSet::InternalFetchBlock(PBlockHeader, bool, int32_t& ARowsFetched) {
  ARowsFetched = 0;
}

void* TQVRecordSet::GetExtDataAddress(const TFieldDesc* Field, int32_t Row) const noexcept {
  if (!Field || Row < 0 || Row >= FetchRows || !DirectBuffersInForce()) return nullptr;
  const auto* Desc = static_cast<const TQVFieldDesc*>(Field);
  if (!Desc->ExtDataBuf) return nullptr;
  return static_cast<uint8_t*>(Desc->ExtDataBuf) +
         static_cast<size_t>(Row) * static_cast<size_t>(Desc->ExtDataSize);
}

void TQVRecordSet::StoreExtLength(const TFieldDesc* Field, int32_t Row,
                                  int64_t Length) const noexcept {
  if (!Field || Row < 0 || Row >= FetchRows || !DirectBuffersInForce()) return;
  const auto* Desc = static_cast<const TQVFieldDesc*>(Field);
  if (!Desc->ExtLenBuf) return;
  uint8_t* At = reinterpret_cast<uint8_t*>(Desc->ExtLenBuf) +
                static_cast<size_t>(Row) * static_cast<size_t>(Desc->ExtLenSize);
  std::memcpy(At, &Length, sizeof Length);
}

}  // namespace tvx
