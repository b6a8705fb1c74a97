// The string heap: pages of small blocks by size class, large blocks, reference words.
#include "memdata/MemDataHeap.h"

#include <cstdlib>
#include <cstring>

#include "core/RtlOwners.h"
#include "memdata/MemDataConsts.h"

namespace tvx {

namespace {

// Hands out and takes back reference-counted blocks for string values. A request is rounded up to
// a class of 8-byte units and served from that class's free list or, failing that, cut from the
// newest page; requests above MaxSmallBlock go straight to malloc. The copying functions build
// zero-terminated strings on top of NewBuf, and DisposeBuf recycles a block when its last
// reference goes. Clear returns the pages as a whole, so no pointer to a small block may be used
// after it.
constexpr int32_t MinBlockRoom = TStringHeap::HeaderSize + 8;  // header and the smallest class

// Holds the heap's lock, when there is one, for the scope.
class THeapGuard {
 public:
  explicit THeapGuard(std::mutex* Lock) : FLock(Lock) {
    if (FLock) FLock->lock();
  }
  ~THeapGuard() {
    if (FLock) FLock->unlock();
  }
  THeapGuard(const THeapGuard&) = delete;
  THeapGuard& operator=(const THeapGuard&) = delete;

 private:
  std::mutex* FLock;
};

// Leaves room for the header, so that adding HeaderSize to a checked size stays within int32.
int32_t CheckedBufSize(int64_t Size) {
  if (Size > INT32_MAX - TStringHeap::HeaderSize) RaiseOutOfMemory();
  return static_cast<int32_t>(Size);
}

}  // namespace

TStringHeap::~TStringHeap() { Clear(); }

// The first 8 bytes link to the previous page, which is how Clear finds them all. FFreeSpace
// counts back from the page's end: the next header goes at AllocSize - FFreeSpace, which is offset
// 8 on a new page.
void TStringHeap::NewPage() {
  TRawBlock<uint8_t> page(static_cast<uint8_t*>(std::malloc(AllocSize)));
  if (!page) RaiseOutOfMemory();
  StorePtrAt(page.get(), 0, FRoot);
  FRoot = page.release();
  FFreeSpace = BlockSize;
}

// The link is kept in the data bytes of the free block, which even the smallest class has room
// for, so its header stays intact.
void TStringHeap::PushFree(int32_t Cls, uint8_t* Data) noexcept {
  StorePtrAt(Data, 0, FSmallTab[static_cast<size_t>(Cls)]);
  FSmallTab[static_cast<size_t>(Cls)] = Data;
}

void* TStringHeap::NewBuf(int32_t Size) {
  if (Size <= 0) return nullptr;
  THeapGuard guard(FLock.get());
  return InternalNewBuf(Size);
}

void* TStringHeap::InternalNewBuf(int32_t Size) {
  FEmpty = false;
  // Rounds up: 1 to 8 bytes give class 1, 13 bytes class 2, 2000 bytes class 250, and 2001 bytes
  // class 251, which counts as large.
  const int32_t cls = static_cast<int32_t>((static_cast<int64_t>(Size) + 7) / 8);
  if (cls > SmallClassCount) {
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(Size) + HeaderSize));
    if (!block) RaiseOutOfMemory();
    uint8_t* data = block + HeaderSize;
    SetBlockSize(data, Size);
    SetRefWord(data, RefOne);
    FHasLargeBlocks = true;
    return data;
  }
  // A listed block still has its size from when it was carved, and its word RefNull, so adding one
  // gives RefOne.
  if (void* head = FSmallTab[static_cast<size_t>(cls)]) {
    FSmallTab[static_cast<size_t>(cls)] = LoadPtrAt<void>(head, 0);
    SetRefWord(head, static_cast<uint16_t>(GetRefWord(head) + 1));
    return head;
  }
  const int32_t bytes = cls * 8;
  if (!FRoot) {
    NewPage();
  } else if (FFreeSpace < bytes + HeaderSize) {
    // The rest of the old page is kept as a free block. With 50 bytes left, (50 - 6) / 8 gives
    // class 5: 40 data bytes after the header, and 4 bytes go unused.
    if (FFreeSpace >= MinBlockRoom) {
      uint8_t* tail = FRoot + (AllocSize - FFreeSpace) + HeaderSize;
      const int32_t tailClass = (FFreeSpace - HeaderSize) / 8;
      SetBlockSize(tail, tailClass * 8);
      SetRefWord(tail, RefNull);
      PushFree(tailClass, tail);
    }
    // The tail may now be in a free list, so if NewPage raises, a later request must not carve it
    // again.
    FFreeSpace = 0;
    NewPage();
  }
  uint8_t* data = FRoot + (AllocSize - FFreeSpace) + HeaderSize;
  SetBlockSize(data, bytes);
  FFreeSpace -= bytes + HeaderSize;
  SetRefWord(data, RefOne);
  // Fewer than 14 bytes cannot hold another block. If at least 8 are left, this block takes 8 of
  // them and moves up one class, and its stored size says so when it is disposed of.
  if (FFreeSpace < MinBlockRoom) {
    if (FFreeSpace >= 8 && bytes + 8 <= MaxSmallBlock) SetBlockSize(data, bytes + 8);
    FFreeSpace = 0;
    NewPage();
  }
  return data;
}

void TStringHeap::DisposeBuf(void* Buf) {
  if (!Buf) return;
  THeapGuard guard(FLock.get());
  InternalDisposeBuf(Buf);
}

void TStringHeap::InternalDisposeBuf(void* Buf) {
  const uint16_t ref = GetRefWord(Buf);
  if (ref < RefOne) MemDataAssert("DisposeBuf failed");
  if (ref > RefOne) {
    SetRefWord(Buf, static_cast<uint16_t>(ref - 1));
    return;
  }
  // The stored size decides the class, as it can be larger than the size that was asked for.
  const int32_t size = GetBlockSize(Buf);
  const int64_t cls = (static_cast<int64_t>(size) + 7) / 8;
  if (cls <= 0) MemDataAssert("SmallTab in DisposeBuf failed");
  SetRefWord(Buf, RefNull);
  if (cls <= SmallClassCount)
    PushFree(static_cast<int32_t>(cls), static_cast<uint8_t*>(Buf));
  else
    std::free(Header(Buf));
}

void TStringHeap::AddRef(void* Buf) {
  if (!Buf) return;
  const uint16_t ref = GetRefWord(Buf);
  if (ref < RefOne) MemDataAssert("AddRefStr failed");
  if (ref == RefMax) throw Exception(SStrHeapRefOverflow);
  SetRefWord(Buf, static_cast<uint16_t>(ref + 1));
}

char* TStringHeap::AllocStr(const char* Source, int32_t Len) {
  if (!Source) return nullptr;
  if (Len < 0) Len = CheckedBufSize(static_cast<int64_t>(std::strlen(Source)));
  auto* dest = static_cast<char*>(NewBuf(CheckedBufSize(static_cast<int64_t>(Len) + 1)));
  std::memcpy(dest, Source, static_cast<size_t>(Len));
  dest[Len] = '\0';
  return dest;
}

// Only the end is trimmed: "ab" followed by two blanks, passed with Len -1, is measured as 4 and
// comes back with Len 2.
char* TStringHeap::AllocTrimmedStr(const char* Source, int32_t& Len) {
  if (!Source) return nullptr;
  if (Len < 0) Len = CheckedBufSize(static_cast<int64_t>(std::strlen(Source)));
  while (Len > 0 && (Source[Len - 1] == ' ' || Source[Len - 1] == '\0')) --Len;
  return AllocStr(Source, Len);
}

char16_t* TStringHeap::AllocWideStr(const char16_t* Source, int32_t Len) {
  if (!Source) return nullptr;
  if (Len < 0) {
    size_t n = 0;
    while (Source[n] != 0) ++n;
    Len = CheckedBufSize(static_cast<int64_t>(n));
  }
  // Two bytes for each unit and two for the terminator: 3 units take 8 bytes.
  const int32_t bytes = CheckedBufSize(2 * static_cast<int64_t>(Len) + 2);
  auto* dest = static_cast<char16_t*>(NewBuf(bytes));
  std::memcpy(dest, Source, 2 * static_cast<size_t>(Len));
  StoreAt<char16_t>(dest, 2 * static_cast<size_t>(Len), u'\0');
  return dest;
}

char16_t* TStringHeap::AllocTrimmedWideStr(const char16_t* Source, int32_t& Len) {
  if (!Source) return nullptr;
  if (Len < 0) {
    size_t n = 0;
    while (Source[n] != 0) ++n;
    Len = CheckedBufSize(static_cast<int64_t>(n));
  }
  while (Len > 0 && (Source[Len - 1] == u' ' || Source[Len - 1] == u'\0')) --Len;
  return AllocWideStr(Source, Len);
}

void TStringHeap::Clear() {
  THeapGuard guard(FLock.get());
  if (FEmpty) return;
  uint8_t* page = FRoot;
  while (page) {
    uint8_t* prev = LoadPtrAt(page, 0);
    std::free(page);
    page = prev;
  }
  FRoot = nullptr;
  FFreeSpace = BlockSize;
  // The listed blocks lay inside the pages just freed, so the lists must be emptied with them.
  FSmallTab.fill(nullptr);
  FEmpty = true;
  FHasLargeBlocks = false;
}

void TStringHeap::SetThreadSafe(bool Value) {
  if (Value) {
    if (FLock) MemDataAssert("SetThreadSafe");
    FLock = std::make_unique<std::mutex>();
  } else {
    FLock.reset();
  }
}

}  // namespace tvx
