// Record items and the blocks that hold them.
//
// An item is a packed 44-byte header followed by RecordSize bytes of record buffer; items live
// back to back behind a packed 20-byte block header. The data-access layer writes fetched rows
// straight into these bytes, so the offsets below are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "memdata/MemDataRaw.h"

namespace tvx {

using PItemHeader = uint8_t*;
using PBlockHeader = uint8_t*;

enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
enum TUpdateRecAction : uint8_t {
  urFail = 0,
  urAbort = 1,
  urSkip = 2,
  urRetry = 3,
  urApplied = 4,
  urNone = 5,
  urSuspended = 6
};
enum TItemFilterState : uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

// Item header layout and accessors.
struct TItemHeader {
  static constexpr size_t oBlock = 0;
  static constexpr size_t oPrev = 8;
  static constexpr size_t oNext = 16;
  static constexpr size_t oRollbackItem = 24;
  static constexpr size_t oStatus = 32;
  static constexpr size_t oUpdateResult = 33;
  static constexpr size_t oOrder = 34;
  static constexpr size_t oFetchOrder = 38;
  static constexpr size_t oMarker = 42;
  static constexpr size_t oFilterResult = 43;
  static constexpr size_t Size = 44;

  static constexpr uint8_t MarkerFree = 0xDD;
  static constexpr uint8_t MarkerUsed = 0xEE;

  static PBlockHeader GetBlock(const uint8_t* Item) noexcept { return LoadPtrAt(Item, oBlock); }
  static void SetBlock(uint8_t* Item, const uint8_t* V) noexcept { StorePtrAt(Item, oBlock, V); }
  static PItemHeader GetPrev(const uint8_t* Item) noexcept { return LoadPtrAt(Item, oPrev); }
  static void SetPrev(uint8_t* Item, const uint8_t* V) noexcept { StorePtrAt(Item, oPrev, V); }
  static PItemHeader GetNext(const uint8_t* Item) noexcept { return LoadPtrAt(Item, oNext); }
  static void SetNext(uint8_t* Item, const uint8_t* V) noexcept { StorePtrAt(Item, oNext, V); }
  static PItemHeader GetRollbackItem(const uint8_t* Item) noexcept {
    return LoadPtrAt(Item, oRollbackItem);
  }
  static void SetRollbackItem(uint8_t* Item, const uint8_t* V) noexcept {
    StorePtrAt(Item, oRollbackItem, V);
  }
  static uint8_t GetStatus(const uint8_t* Item) noexcept { return Item[oStatus]; }
  static void SetStatus(uint8_t* Item, uint8_t V) noexcept { Item[oStatus] = V; }
  static uint8_t GetUpdateResult(const uint8_t* Item) noexcept { return Item[oUpdateResult]; }
  static void SetUpdateResult(uint8_t* Item, uint8_t V) noexcept { Item[oUpdateResult] = V; }
  static int32_t GetOrder(const uint8_t* Item) noexcept { return LoadAt<int32_t>(Item, oOrder); }
  static void SetOrder(uint8_t* Item, int32_t V) noexcept { StoreAt(Item, oOrder, V); }
  static int32_t GetFetchOrder(const uint8_t* Item) noexcept {
    return LoadAt<int32_t>(Item, oFetchOrder);
  }
  static void SetFetchOrder(uint8_t* Item, int32_t V) noexcept { StoreAt(Item, oFetchOrder, V); }
  static uint8_t GetMarker(const uint8_t* Item) noexcept { return Item[oMarker]; }
  static void SetMarker(uint8_t* Item, uint8_t V) noexcept { Item[oMarker] = V; }
  static uint8_t GetFilterResult(const uint8_t* Item) noexcept { return Item[oFilterResult]; }
  static void SetFilterResult(uint8_t* Item, uint8_t V) noexcept { Item[oFilterResult] = V; }
  // The record buffer behind the header.
  static uint8_t* Data(uint8_t* Item) noexcept { return Item + Size; }
  static const uint8_t* Data(const uint8_t* Item) noexcept { return Item + Size; }
};

static_assert(TItemHeader::oPrev == TItemHeader::oBlock + sizeof(void*));
static_assert(TItemHeader::oNext == TItemHeader::oPrev + sizeof(void*));
static_assert(TItemHeader::oRollbackItem == TItemHeader::oNext + sizeof(void*));
static_assert(TItemHeader::oStatus == TItemHeader::oRollbackItem + sizeof(void*));
static_assert(TItemHeader::oOrder == TItemHeader::oUpdateResult + 1);
static_assert(TItemHeader::oFetchOrder == TItemHeader::oOrder + sizeof(int32_t));
static_assert(TItemHeader::oMarker == TItemHeader::oFetchOrder + sizeof(int32_t));
static_assert(TItemHeader::Size == TItemHeader::oFilterResult + 1 && TItemHeader::Size == 44);

// Block header layout and accessors.
struct TBlockHeader {
  static constexpr size_t oItemCount = 0;
  static constexpr size_t oUsedItems = 2;
  static constexpr size_t oPrev = 4;
  static constexpr size_t oNext = 12;
  static constexpr size_t Size = 20;

  static uint16_t GetItemCount(const uint8_t* B) noexcept {
    return LoadAt<uint16_t>(B, oItemCount);
  }
  static void SetItemCount(uint8_t* B, uint16_t V) noexcept { StoreAt(B, oItemCount, V); }
  static uint16_t GetUsedItems(const uint8_t* B) noexcept {
    return LoadAt<uint16_t>(B, oUsedItems);
  }
  static void SetUsedItems(uint8_t* B, uint16_t V) noexcept { StoreAt(B, oUsedItems, V); }
  static PBlockHeader GetPrev(const uint8_t* B) noexcept { return LoadPtrAt(B, oPrev); }
  static void SetPrev(uint8_t* B, const uint8_t* V) noexcept { StorePtrAt(B, oPrev, V); }
  static PBlockHeader GetNext(const uint8_t* B) noexcept { return LoadPtrAt(B, oNext); }
  static void SetNext(uint8_t* B, const uint8_t* V) noexcept { StorePtrAt(B, oNext, V); }
  // Item Index (from 0) of a block whose records take RecordSize bytes.
  static PItemHeader ItemAt(uint8_t* B, size_t Index, int32_t RecordSize) noexcept {
    return B + Size + Index * (TItemHeader::Size + static_cast<size_t>(RecordSize));
  }
};

static_assert(TBlockHeader::oPrev == TBlockHeader::oUsedItems + sizeof(uint16_t));
static_assert(TBlockHeader::oNext == TBlockHeader::oPrev + sizeof(void*));
static_assert(TBlockHeader::Size == TBlockHeader::oNext + sizeof(void*) &&
              TBlockHeader::Size == 20);

// Allocates record items in blocks, hands them out one by one from a free list, and frees a
// block as soon as its last item is given back.
class TBlockManager {
 public:
  static constexpr uint16_t DefaultBlockItems = 25;
  // Largest block, in bytes, that may be allocated.
  static constexpr int64_t MaxBlockBytes = 2147483647;

  TBlockManager() = default;
  ~TBlockManager();
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  // Bytes of a block of ItemCount items of RecordSize bytes each; raises the allocation
  // exception when it exceeds MaxBlockBytes.
  static size_t CalcBlockSize(uint16_t ItemCount, int32_t ARecordSize);

  void AllocBlock(PBlockHeader& Block, uint16_t ItemCount, bool StandAlone = false);
  void ReAllocBlock(PBlockHeader& Block, uint16_t ItemCount);
  void FreeBlock(PBlockHeader Block, bool StandAlone = false);
  void FreeAllBlocks();
  void AddFreeBlock();

  void AllocItem(PItemHeader& Item);
  PItemHeader AllocItem() {
    PItemHeader item;
    AllocItem(item);
    return item;
  }
  void FreeItem(PItemHeader Item);

  void PutRecord(PItemHeader Item, const void* RecBuf) const;
  void GetRecord(const uint8_t* Item, void* RecBuf) const;
  static uint8_t* GetRecordAddress(PItemHeader Item) noexcept { return TItemHeader::Data(Item); }
  void CopyRecord(const uint8_t* SourceItem, PItemHeader DestItem) const;

  // True when Address is the start of an item slot of a block this manager holds (linked, or
  // stand-alone and not yet freed). O(log blocks).
  bool ContainsItem(const void* Address) const noexcept;
  // Takes the free-list entries that lie in Block off the list, so no freed slot is handed out.
  void DropFreeSlots(const uint8_t* Block) noexcept;

  int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  uint16_t DefaultItemCount = DefaultBlockItems;

 private:
  void Unlink(PBlockHeader Block) noexcept;
  void ReleaseBlock(PBlockHeader Block, bool StandAlone);
  bool IsStandAlone(const uint8_t* Block) const noexcept;

  // Every block held, by address, with its slot count; and the stand-alone ones.
  std::map<const uint8_t*, uint16_t> FLiveBlocks;
  std::vector<PBlockHeader> FStandAlone;
};

}  // namespace tvx
