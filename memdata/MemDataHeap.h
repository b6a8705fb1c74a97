// String heap: a small-block allocator for the out-of-buffer string values of a record store.
//
// Every block carries a packed 6-byte header directly before its data: the int32 data size and
// a uint16 reference word (100 free, 101 one owner, +1 per further owner). Blocks of up to
// MaxSmallBlock bytes are carved from 16384-byte pages and recycled through 250 size-class
// free lists; larger blocks are allocated one by one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "memdata/MemDataRaw.h"

namespace tvx {

class TStringHeap {
 public:
  static constexpr int32_t AllocSize = 16384;  // bytes of a page
  static constexpr int32_t BlockSize = 16376;  // usable bytes of a page after its link
  static constexpr int32_t MaxSmallBlock = 2000;
  static constexpr int32_t SmallClassCount = 250;
  static constexpr int32_t HeaderSize = 6;  // size and reference word before the data
  static constexpr int32_t oSize = -6;      // offsets from the data address
  static constexpr int32_t oRefWord = -2;
  static constexpr uint16_t RefNull = 100;  // reference word of a free block
  static constexpr uint16_t RefOne = 101;   // reference word of a block with one owner
  static constexpr uint16_t RefMax = 0xFFFF;

  static_assert(AllocSize - BlockSize == static_cast<int32_t>(sizeof(void*)));
  static_assert(MaxSmallBlock == SmallClassCount * 8);
  static_assert(HeaderSize == static_cast<int32_t>(sizeof(int32_t) + sizeof(uint16_t)));
  static_assert(oRefWord - oSize == static_cast<int32_t>(sizeof(int32_t)));

  TStringHeap() = default;
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // A new block of Size data bytes with one owner; nil when Size <= 0. Not initialised.
  void* NewBuf(int32_t Size);
  // Drops one reference; the last one frees the block. Nil does nothing.
  void DisposeBuf(void* Buf);
  // Adds one reference. Nil does nothing. A block already at the largest count raises.
  static void AddRef(void* Buf);

  // A zero-terminated copy of Len bytes of Source (Len < 0: up to its zero byte); nil for nil.
  char* AllocStr(const char* Source, int32_t Len = -1);
  // As AllocStr after dropping trailing blanks and zero bytes; Len receives the trimmed length.
  char* AllocTrimmedStr(const char* Source, int32_t& Len);
  // A zero-terminated copy of Len UTF-16 code units (Len < 0: up to the zero unit).
  char16_t* AllocWideStr(const char16_t* Source, int32_t Len = -1);
  char16_t* AllocTrimmedWideStr(const char16_t* Source, int32_t& Len);

  // Frees every page and resets the free lists. Large blocks are not tracked and survive.
  void Clear();
  void SetThreadSafe(bool Value);

  bool Empty() const noexcept { return FEmpty; }
  bool HasLargeBlocks() const noexcept { return FHasLargeBlocks; }
  bool ThreadSafe() const noexcept { return FLock != nullptr; }
  int32_t FreeSpace() const noexcept { return FFreeSpace; }
  uint8_t* Root() const noexcept { return FRoot; }
  // Head of the free list of class Index (1 .. 250: blocks of Index * 8 bytes).
  void* SmallTab(int32_t Index) const noexcept { return FSmallTab[static_cast<size_t>(Index)]; }

  // The header fields of a block, read from its data address.
  static int32_t GetBlockSize(const void* Buf) noexcept { return LoadAt<int32_t>(Header(Buf), 0); }
  static uint16_t GetRefWord(const void* Buf) noexcept { return LoadAt<uint16_t>(Header(Buf), 4); }

 private:
  static const uint8_t* Header(const void* Buf) noexcept {
    return static_cast<const uint8_t*>(Buf) + oSize;
  }
  static uint8_t* Header(void* Buf) noexcept { return static_cast<uint8_t*>(Buf) + oSize; }
  static void SetBlockSize(void* Buf, int32_t V) noexcept { StoreAt(Header(Buf), 0, V); }
  static void SetRefWord(void* Buf, uint16_t V) noexcept { StoreAt(Header(Buf), 4, V); }

  void* InternalNewBuf(int32_t Size);
  void InternalDisposeBuf(void* Buf);
  void NewPage();
  void PushFree(int32_t Cls, uint8_t* Data) noexcept;

  std::array<void*, SmallClassCount + 1> FSmallTab{};  // entry 0 unused
  int32_t FFreeSpace = BlockSize;
  uint8_t* FRoot = nullptr;
  bool FEmpty = true;
  bool FHasLargeBlocks = false;
  std::unique_ptr<std::mutex> FLock;
};

}  // namespace tvx
