// The block manager: record blocks, their items and the free-item list.
#include "memdata/MemDataBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/RtlOwners.h"
#include "memdata/MemDataConsts.h"

namespace tvx {

namespace {

// Hands out fixed-size item slots carved from malloc blocks and gives a block back once its last
// used slot is returned. AllocItem takes the head of one free list threaded through the item
// headers, calling AddFreeBlock when it is empty; FreeItem pushes a slot back or releases the
// whole block. Linked blocks hang off FirstBlock, stand-alone ones sit in FStandAlone, and both
// are in FLiveBlocks with their slot counts. RecordSize fixes the slot stride, so it must not
// change while blocks are held.
TRawBlock<uint8_t> AllocRaw(size_t Size) {
  TRawBlock<uint8_t> p(static_cast<uint8_t*>(std::malloc(Size)));
  if (!p) RaiseOutOfMemory();
  return p;
}

}  // namespace

// Frees the blocks linked from FirstBlock; stand-alone blocks are not on that chain and stay with
// their owners.
TBlockManager::~TBlockManager() { FreeAllBlocks(); }

size_t TBlockManager::CalcBlockSize(uint16_t ItemCount, int32_t ARecordSize) {
  if (ARecordSize < 0) MemDataAssert("Negative RecordSize in TBlockManager");
  // Computed in 64 bits so that a large count times a large record cannot wrap before the limit
  // check. 25 items of 100 bytes give 20 + 25 * 144 = 3620.
  const int64_t size =
      static_cast<int64_t>(TBlockHeader::Size) +
      static_cast<int64_t>(ItemCount) * (static_cast<int64_t>(TItemHeader::Size) + ARecordSize);
  if (size > MaxBlockBytes)
    throw Exception(SMemoryCantBeAllocated,
                    {std::to_string(ItemCount), std::to_string(ARecordSize)});
  return static_cast<size_t>(size);
}

bool TBlockManager::IsStandAlone(const uint8_t* Block) const noexcept {
  return std::find(FStandAlone.begin(), FStandAlone.end(), Block) != FStandAlone.end();
}

void TBlockManager::AllocBlock(PBlockHeader& Block, uint16_t ItemCount, bool StandAlone) {
  const size_t size = CalcBlockSize(ItemCount, RecordSize);
  // Space is reserved before the block is allocated, so the push_back below cannot throw once the
  // block is registered.
  if (StandAlone) FStandAlone.reserve(FStandAlone.size() + 1);
  TRawBlock<uint8_t> owned = AllocRaw(size);
  // Registered while owned still holds the memory: if the map insertion throws, the buffer is
  // freed.
  FLiveBlocks.emplace(owned.get(), ItemCount);
  PBlockHeader b = owned.release();
  TBlockHeader::SetItemCount(b, ItemCount);
  TBlockHeader::SetUsedItems(b, 0);
  if (StandAlone) {
    TBlockHeader::SetPrev(b, nullptr);
    TBlockHeader::SetNext(b, nullptr);
    FStandAlone.push_back(b);
  } else {
    TBlockHeader::SetPrev(b, nullptr);
    TBlockHeader::SetNext(b, FirstBlock);
    if (FirstBlock) TBlockHeader::SetPrev(FirstBlock, b);
    FirstBlock = b;
  }
  Block = b;
}

// Swaps Block for a new one of ItemCount slots in the same list position. Just the block header is
// carried over: records are not copied, the used count restarts at 0 and the new slot headers are
// left unset.
void TBlockManager::ReAllocBlock(PBlockHeader& Block, uint16_t ItemCount) {
  const size_t size = CalcBlockSize(ItemCount, RecordSize);
  PBlockHeader old = Block;
  TRawBlock<uint8_t> owned = AllocRaw(size);
  FLiveBlocks.emplace(owned.get(), ItemCount);
  PBlockHeader b = owned.release();
  // Must come before the erase, because DropFreeSlots looks up the old slot count in FLiveBlocks.
  DropFreeSlots(old);
  FLiveBlocks.erase(old);
  // Brings over the neighbour links, which the lines below use to point both neighbours at the new
  // block.
  std::memcpy(b, old, TBlockHeader::Size);
  TBlockHeader::SetItemCount(b, ItemCount);
  TBlockHeader::SetUsedItems(b, 0);
  if (PBlockHeader prev = TBlockHeader::GetPrev(b)) TBlockHeader::SetNext(prev, b);
  if (PBlockHeader next = TBlockHeader::GetNext(b)) TBlockHeader::SetPrev(next, b);
  if (FirstBlock == old) FirstBlock = b;
  auto it = std::find(FStandAlone.begin(), FStandAlone.end(), old);
  if (it != FStandAlone.end()) *it = b;
  std::free(old);
  Block = b;
}

void TBlockManager::Unlink(PBlockHeader Block) noexcept {
  PBlockHeader prev = TBlockHeader::GetPrev(Block);
  PBlockHeader next = TBlockHeader::GetNext(Block);
  if (prev)
    TBlockHeader::SetNext(prev, next);
  else if (FirstBlock == Block)
    FirstBlock = next;
  if (next) TBlockHeader::SetPrev(next, prev);
}

void TBlockManager::DropFreeSlots(const uint8_t* Block) noexcept {
  auto live = FLiveBlocks.find(Block);
  if (live == FLiveBlocks.end()) return;
  // Same arguments as at allocation, so the size limit cannot throw out of this noexcept method as
  // long as RecordSize is unchanged.
  const uint8_t* end = Block + CalcBlockSize(live->second, RecordSize);
  PItemHeader item = FirstFree;
  while (item) {
    PItemHeader next = TItemHeader::GetNext(item);
    if (item >= Block && item < end) {
      PItemHeader prev = TItemHeader::GetPrev(item);
      if (prev)
        TItemHeader::SetNext(prev, next);
      else
        FirstFree = next;
      if (next) TItemHeader::SetPrev(next, prev);
    }
    item = next;
  }
}

// Frees Block even when some of its items are still in use, so pointers to them must be dropped
// first. Null is ignored.
void TBlockManager::FreeBlock(PBlockHeader Block, bool StandAlone) {
  if (!Block) return;
  DropFreeSlots(Block);
  ReleaseBlock(Block, StandAlone);
}

// Expects the block's free slots to be off the free list already. Membership in FStandAlone wins
// over the flag, which just keeps an unlisted block from being unlinked.
void TBlockManager::ReleaseBlock(PBlockHeader Block, bool StandAlone) {
  FLiveBlocks.erase(Block);
  auto it = std::find(FStandAlone.begin(), FStandAlone.end(), Block);
  if (it != FStandAlone.end())
    FStandAlone.erase(it);
  else if (!StandAlone)
    Unlink(Block);
  std::free(Block);
}

void TBlockManager::FreeAllBlocks() {
  PBlockHeader b = FirstBlock;
  while (b) {
    PBlockHeader next = TBlockHeader::GetNext(b);
    FLiveBlocks.erase(b);
    std::free(b);
    b = next;
  }
  FirstBlock = nullptr;
  // Stand-alone slots never join the free list, so its entries all lay in the blocks just freed.
  FirstFree = nullptr;
}

void TBlockManager::AddFreeBlock() {
  // At least one slot, since AllocItem takes the list head right after this call.
  const uint16_t count = DefaultItemCount ? DefaultItemCount : 1;
  PBlockHeader b;
  AllocBlock(b, count, false);
  // Each slot is pushed at the head, so a block of 3 is handed out in the order 2, 1, 0.
  for (size_t i = 0; i < count; ++i) {
    PItemHeader item = TBlockHeader::ItemAt(b, i, RecordSize);
    TItemHeader::SetBlock(item, b);
    TItemHeader::SetPrev(item, nullptr);
    TItemHeader::SetNext(item, FirstFree);
    TItemHeader::SetMarker(item, TItemHeader::MarkerFree);
    if (FirstFree) TItemHeader::SetPrev(FirstFree, item);
    FirstFree = item;
  }
}

// Changes just the marker in the slot it hands out: Next still holds the old free-list link and
// the record bytes are not cleared, so the caller must initialise the item.
void TBlockManager::AllocItem(PItemHeader& Item) {
  if (!FirstFree) AddFreeBlock();
  PItemHeader head = FirstFree;
  if (TItemHeader::GetMarker(head) != TItemHeader::MarkerFree)
    MemDataAssert("Free item is not marked free");
  TItemHeader::SetMarker(head, TItemHeader::MarkerUsed);
  FirstFree = TItemHeader::GetNext(head);
  if (FirstFree) TItemHeader::SetPrev(FirstFree, nullptr);
  PBlockHeader b = TItemHeader::GetBlock(head);
  TBlockHeader::SetUsedItems(b, static_cast<uint16_t>(TBlockHeader::GetUsedItems(b) + 1));
  Item = head;
}

void TBlockManager::FreeItem(PItemHeader Item) {
  if (TItemHeader::GetMarker(Item) != TItemHeader::MarkerUsed)
    MemDataAssert("Item to free is not marked in use");
  PBlockHeader b = TItemHeader::GetBlock(Item);
  if (!FStandAlone.empty() && IsStandAlone(b)) {
    // The owner of a stand-alone block frees it; its slots never join the free list.
    TItemHeader::SetMarker(Item, TItemHeader::MarkerFree);
    // AllocItem never counts stand-alone slots, so the count may be 0 here and must not wrap to
    // 65535.
    const uint16_t used = TBlockHeader::GetUsedItems(b);
    if (used > 0) TBlockHeader::SetUsedItems(b, static_cast<uint16_t>(used - 1));
    return;
  }
  // Item is the last one in use, so the other slots are all on the free list. They are taken off
  // through their own links, one step per slot, instead of walking the whole list as DropFreeSlots
  // does.
  if (TBlockHeader::GetUsedItems(b) == 1) {
    const uint16_t count = TBlockHeader::GetItemCount(b);
    for (size_t i = 0; i < count; ++i) {
      PItemHeader slot = TBlockHeader::ItemAt(b, i, RecordSize);
      if (slot == Item) continue;
      if (TItemHeader::GetMarker(slot) != TItemHeader::MarkerFree)
        MemDataAssert("Item of a freed block is not marked free");
      PItemHeader prev = TItemHeader::GetPrev(slot);
      PItemHeader next = TItemHeader::GetNext(slot);
      if (prev)
        TItemHeader::SetNext(prev, next);
      else
        FirstFree = next;
      if (next) TItemHeader::SetPrev(next, prev);
    }
    TItemHeader::SetMarker(Item, TItemHeader::MarkerFree);
    ReleaseBlock(b, false);  // its free slots are off the list already
    return;
  }
  // Pushed at the head, so the next AllocItem reuses this slot first.
  TItemHeader::SetMarker(Item, TItemHeader::MarkerFree);
  TItemHeader::SetPrev(Item, nullptr);
  TItemHeader::SetNext(Item, FirstFree);
  if (FirstFree) TItemHeader::SetPrev(FirstFree, Item);
  FirstFree = Item;
  TBlockHeader::SetUsedItems(b, static_cast<uint16_t>(TBlockHeader::GetUsedItems(b) - 1));
}

void TBlockManager::PutRecord(PItemHeader Item, const void* RecBuf) const {
  std::memcpy(TItemHeader::Data(Item), RecBuf, static_cast<size_t>(RecordSize));
}

void TBlockManager::GetRecord(const uint8_t* Item, void* RecBuf) const {
  std::memcpy(RecBuf, TItemHeader::Data(Item), static_cast<size_t>(RecordSize));
}

// Copies raw bytes, object pointers included, without touching reference counts; the caller
// balances those. The items must differ, as memcpy does not allow overlap.
void TBlockManager::CopyRecord(const uint8_t* SourceItem, PItemHeader DestItem) const {
  std::memcpy(TItemHeader::Data(DestItem), TItemHeader::Data(SourceItem),
              static_cast<size_t>(RecordSize));
}

bool TBlockManager::ContainsItem(const void* Address) const noexcept {
  const auto* a = static_cast<const uint8_t*>(Address);
  if (!a || FLiveBlocks.empty()) return false;
  // Finds the first block above the address; the one before it is the only block that can contain
  // it.
  auto it = FLiveBlocks.upper_bound(a);
  if (it == FLiveBlocks.begin()) return false;
  --it;
  const auto base = reinterpret_cast<uintptr_t>(it->first) + TBlockHeader::Size;
  const auto at = reinterpret_cast<uintptr_t>(a);
  const uintptr_t stride = TItemHeader::Size + static_cast<uintptr_t>(RecordSize);
  if (at < base) return false;
  const uintptr_t rel = at - base;
  // True for free slots too, so a caller that needs a used item checks the marker as well. With
  // 56-byte records the stride is 100: block + 220 gives rel 200, slot 2, while block + 230 leaves
  // a remainder of 10 and fails.
  return rel % stride == 0 && rel / stride < it->second;
}

}  // namespace tvx
