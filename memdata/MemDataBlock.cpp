#include "memdata/MemDataBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "memdata/MemDataConsts.h"

namespace tvx {

namespace {

uint8_t* AllocRaw(size_t size) {
  void* p = std::malloc(size);
  if (!p) RaiseOutOfMemory();
  return static_cast<uint8_t*>(p);
}

}  // namespace

TBlockManager::~TBlockManager() { FreeAllBlocks(); }

size_t TBlockManager::CalcBlockSize(uint16_t itemCount, int32_t recordSize) {
  if (recordSize < 0) MemDataAssert("Negative RecordSize in TBlockManager");
  const int64_t size = static_cast<int64_t>(TBlockHeader::Size) +
                       static_cast<int64_t>(itemCount) *
                           (static_cast<int64_t>(TItemHeader::Size) + recordSize);
  if (size > MaxBlockBytes)
    throw Exception(Format(ResText(SMemoryCantBeAllocated),
                           {std::to_string(itemCount), std::to_string(recordSize)}));
  return static_cast<size_t>(size);
}

bool TBlockManager::IsStandAlone(const uint8_t* block) const noexcept {
  return std::find(FStandAlone.begin(), FStandAlone.end(), block) != FStandAlone.end();
}

void TBlockManager::AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standAlone) {
  const size_t size = CalcBlockSize(itemCount, RecordSize);
  if (standAlone) FStandAlone.reserve(FStandAlone.size() + 1);
  PBlockHeader b = AllocRaw(size);
  try {
    FLiveBlocks.emplace(b, itemCount);
  } catch (...) {
    std::free(b);
    throw;
  }
  TBlockHeader::SetItemCount(b, itemCount);
  TBlockHeader::SetUsedItems(b, 0);
  if (standAlone) {
    TBlockHeader::SetPrev(b, nullptr);
    TBlockHeader::SetNext(b, nullptr);
    FStandAlone.push_back(b);
  } else {
    TBlockHeader::SetPrev(b, nullptr);
    TBlockHeader::SetNext(b, FirstBlock);
    if (FirstBlock) TBlockHeader::SetPrev(FirstBlock, b);
    FirstBlock = b;
  }
  block = b;
}

void TBlockManager::ReAllocBlock(PBlockHeader& block, uint16_t itemCount) {
  const size_t size = CalcBlockSize(itemCount, RecordSize);
  PBlockHeader old = block;
  PBlockHeader b = AllocRaw(size);
  try {
    FLiveBlocks.emplace(b, itemCount);
  } catch (...) {
    std::free(b);
    throw;
  }
  DropFreeSlots(old);
  FLiveBlocks.erase(old);
  std::memcpy(b, old, TBlockHeader::Size);
  TBlockHeader::SetItemCount(b, itemCount);
  TBlockHeader::SetUsedItems(b, 0);
  if (PBlockHeader prev = TBlockHeader::GetPrev(b)) TBlockHeader::SetNext(prev, b);
  if (PBlockHeader next = TBlockHeader::GetNext(b)) TBlockHeader::SetPrev(next, b);
  if (FirstBlock == old) FirstBlock = b;
  auto it = std::find(FStandAlone.begin(), FStandAlone.end(), old);
  if (it != FStandAlone.end()) *it = b;
  std::free(old);
  block = b;
}

void TBlockManager::Unlink(PBlockHeader block) noexcept {
  PBlockHeader prev = TBlockHeader::GetPrev(block);
  PBlockHeader next = TBlockHeader::GetNext(block);
  if (prev)
    TBlockHeader::SetNext(prev, next);
  else if (FirstBlock == block)
    FirstBlock = next;
  if (next) TBlockHeader::SetPrev(next, prev);
}

void TBlockManager::DropFreeSlots(const uint8_t* block) noexcept {
  auto live = FLiveBlocks.find(block);
  if (live == FLiveBlocks.end()) return;
  const uint8_t* end = block + CalcBlockSize(live->second, RecordSize);
  PItemHeader item = FirstFree;
  while (item) {
    PItemHeader next = TItemHeader::GetNext(item);
    if (item >= block && item < end) {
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

void TBlockManager::FreeBlock(PBlockHeader block, bool standAlone) {
  if (!block) return;
  DropFreeSlots(block);
  ReleaseBlock(block, standAlone);
}

void TBlockManager::ReleaseBlock(PBlockHeader block, bool standAlone) {
  FLiveBlocks.erase(block);
  auto it = std::find(FStandAlone.begin(), FStandAlone.end(), block);
  if (it != FStandAlone.end())
    FStandAlone.erase(it);
  else if (!standAlone)
    Unlink(block);
  std::free(block);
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
  FirstFree = nullptr;
}

void TBlockManager::AddFreeBlock() {
  const uint16_t count = DefaultItemCount ? DefaultItemCount : 1;
  PBlockHeader b;
  AllocBlock(b, count, false);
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

void TBlockManager::AllocItem(PItemHeader& item) {
  if (!FirstFree) AddFreeBlock();
  PItemHeader head = FirstFree;
  if (TItemHeader::GetMarker(head) != TItemHeader::MarkerFree)
    MemDataAssert("Free item is not marked free");
  TItemHeader::SetMarker(head, TItemHeader::MarkerUsed);
  FirstFree = TItemHeader::GetNext(head);
  if (FirstFree) TItemHeader::SetPrev(FirstFree, nullptr);
  PBlockHeader b = TItemHeader::GetBlock(head);
  TBlockHeader::SetUsedItems(b, static_cast<uint16_t>(TBlockHeader::GetUsedItems(b) + 1));
  item = head;
}

void TBlockManager::FreeItem(PItemHeader item) {
  if (TItemHeader::GetMarker(item) != TItemHeader::MarkerUsed)
    MemDataAssert("Item to free is not marked in use");
  PBlockHeader b = TItemHeader::GetBlock(item);
  if (!FStandAlone.empty() && IsStandAlone(b)) {
    // The owner of a stand-alone block frees it; its slots never join the free list.
    TItemHeader::SetMarker(item, TItemHeader::MarkerFree);
    const uint16_t used = TBlockHeader::GetUsedItems(b);
    if (used > 0) TBlockHeader::SetUsedItems(b, static_cast<uint16_t>(used - 1));
    return;
  }
  if (TBlockHeader::GetUsedItems(b) == 1) {
    const uint16_t count = TBlockHeader::GetItemCount(b);
    for (size_t i = 0; i < count; ++i) {
      PItemHeader slot = TBlockHeader::ItemAt(b, i, RecordSize);
      if (slot == item) continue;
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
    TItemHeader::SetMarker(item, TItemHeader::MarkerFree);
    ReleaseBlock(b, false);  // its free slots are off the list already
    return;
  }
  TItemHeader::SetMarker(item, TItemHeader::MarkerFree);
  TItemHeader::SetPrev(item, nullptr);
  TItemHeader::SetNext(item, FirstFree);
  if (FirstFree) TItemHeader::SetPrev(FirstFree, item);
  FirstFree = item;
  TBlockHeader::SetUsedItems(b, static_cast<uint16_t>(TBlockHeader::GetUsedItems(b) - 1));
}

void TBlockManager::PutRecord(PItemHeader item, const void* recBuf) const {
  std::memcpy(TItemHeader::Data(item), recBuf, static_cast<size_t>(RecordSize));
}

void TBlockManager::GetRecord(const uint8_t* item, void* recBuf) const {
  std::memcpy(recBuf, TItemHeader::Data(item), static_cast<size_t>(RecordSize));
}

void TBlockManager::CopyRecord(const uint8_t* sourceItem, PItemHeader destItem) const {
  std::memcpy(TItemHeader::Data(destItem), TItemHeader::Data(sourceItem),
              static_cast<size_t>(RecordSize));
}

bool TBlockManager::ContainsItem(const void* address) const noexcept {
  const auto* a = static_cast<const uint8_t*>(address);
  if (!a || FLiveBlocks.empty()) return false;
  auto it = FLiveBlocks.upper_bound(a);
  if (it == FLiveBlocks.begin()) return false;
  --it;
  const auto base = reinterpret_cast<uintptr_t>(it->first) + TBlockHeader::Size;
  const auto at = reinterpret_cast<uintptr_t>(a);
  const uintptr_t stride = TItemHeader::Size + static_cast<uintptr_t>(RecordSize);
  if (at < base) return false;
  const uintptr_t rel = at - base;
  return rel % stride == 0 && rel / stride < it->second;
}

}  // namespace tvx
