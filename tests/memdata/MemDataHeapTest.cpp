#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Rtl.h"
#include "memdata/MemDataHeap.h"

namespace tvx {
namespace {

TEST(StringHeapTest, FirstSmallBlockLayout) {
  TStringHeap h;
  EXPECT_TRUE(h.Empty());
  EXPECT_EQ(h.NewBuf(0), nullptr);
  EXPECT_EQ(h.NewBuf(-5), nullptr);
  EXPECT_TRUE(h.Empty());
  EXPECT_EQ(h.Root(), nullptr);

  void* p = h.NewBuf(1);
  ASSERT_NE(h.Root(), nullptr);
  EXPECT_FALSE(h.Empty());
  EXPECT_EQ(static_cast<uint8_t*>(p) - h.Root(), 14);
  EXPECT_EQ(TStringHeap::GetBlockSize(p), 8);
  EXPECT_EQ(TStringHeap::GetRefWord(p), 101);
  EXPECT_EQ(h.FreeSpace(), 16362);
  // The raw header bytes: little-endian size 8 then reference word 101.
  const uint8_t* hdr = static_cast<uint8_t*>(p) - 6;
  const uint8_t expected[6] = {8, 0, 0, 0, 101, 0};
  EXPECT_EQ(std::memcmp(hdr, expected, 6), 0);
  // Blocks are carved back to back.
  void* q = h.NewBuf(9);
  EXPECT_EQ(static_cast<uint8_t*>(q) - static_cast<uint8_t*>(p), 8 + 6);
  EXPECT_EQ(TStringHeap::GetBlockSize(q), 16);
}

TEST(StringHeapTest, SmallAndLargeClasses) {
  TStringHeap h;
  void* a = h.NewBuf(2000);
  EXPECT_EQ(TStringHeap::GetBlockSize(a), 2000);
  EXPECT_FALSE(h.HasLargeBlocks());
  h.DisposeBuf(a);
  EXPECT_EQ(h.SmallTab(250), a);
  EXPECT_EQ(TStringHeap::GetRefWord(a), 100);
  void* big = h.NewBuf(2001);
  EXPECT_EQ(TStringHeap::GetBlockSize(big), 2001);
  EXPECT_EQ(TStringHeap::GetRefWord(big), 101);
  EXPECT_TRUE(h.HasLargeBlocks());
  EXPECT_EQ(h.SmallTab(250), a);  // not served from the free list
  h.DisposeBuf(big);
}

TEST(StringHeapTest, FreedBlocksAreReusedLastFreedFirstServed) {
  TStringHeap h;
  void* five = h.NewBuf(5);
  void* other = h.NewBuf(3);
  h.DisposeBuf(five);
  h.DisposeBuf(other);
  // Class 1 holds other, then five.
  void* r1 = h.NewBuf(8);
  EXPECT_EQ(r1, other);
  EXPECT_EQ(TStringHeap::GetRefWord(r1), 101);
  void* r2 = h.NewBuf(1);
  EXPECT_EQ(r2, five);
  EXPECT_EQ(h.SmallTab(1), nullptr);
  h.DisposeBuf(r1);
  h.DisposeBuf(r2);
}

TEST(StringHeapTest, ReferenceWord) {
  TStringHeap h;
  void* p = h.NewBuf(10);
  TStringHeap::AddRef(p);
  EXPECT_EQ(TStringHeap::GetRefWord(p), 102);
  h.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::GetRefWord(p), 101);
  h.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::GetRefWord(p), 100);
  EXPECT_EQ(h.SmallTab(2), p);
  try {
    h.DisposeBuf(p);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message.find("DisposeBuf failed"), std::string::npos);
    EXPECT_NE(e.Message.find("MemData"), std::string::npos);
  }
  EXPECT_EQ(TStringHeap::GetRefWord(p), 100);
  EXPECT_THROW(TStringHeap::AddRef(p), EAssertionFailed);
  h.DisposeBuf(nullptr);
  TStringHeap::AddRef(nullptr);
}

TEST(StringHeapTest, ReferenceWordOverflowRaisesInsteadOfWrapping) {
  TStringHeap h;
  void* p = h.NewBuf(4);
  for (int i = 101; i < 0xFFFF; ++i) TStringHeap::AddRef(p);
  EXPECT_EQ(TStringHeap::GetRefWord(p), 0xFFFF);
  EXPECT_THROW(TStringHeap::AddRef(p), Exception);
  try {
    TStringHeap::AddRef(p);
  } catch (const EAssertionFailed&) {
    ADD_FAILURE() << "an overflow is no assertion";
  } catch (const Exception&) {
  }
  EXPECT_EQ(TStringHeap::GetRefWord(p), 0xFFFF);
  // Every reference taken can still be released; the last one frees the block.
  for (int i = 0xFFFF; i > 101; --i) h.DisposeBuf(p);
  EXPECT_EQ(TStringHeap::GetRefWord(p), 101);
  h.DisposeBuf(p);
  EXPECT_EQ(h.SmallTab(1), p);
}

TEST(StringHeapTest, AllocStrings) {
  TStringHeap h;
  struct TCase {
    std::string Source;
    std::string Expected;
  };
  const TCase trimmed[] = {
      {std::string("ab  \0\0", 6), "ab"},
      {"    ", ""},
      {"x", "x"},
      {std::string(" a\0b ", 5), std::string(" a\0b", 4)},
  };
  for (const TCase& c : trimmed) {
    int32_t len = static_cast<int32_t>(c.Source.size());
    char* s = h.AllocTrimmedStr(c.Source.data(), len);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(len, static_cast<int32_t>(c.Expected.size()));
    EXPECT_EQ(std::string(s, static_cast<size_t>(len)), c.Expected);
    EXPECT_EQ(s[len], '\0');
    EXPECT_GE(TStringHeap::GetBlockSize(s), len + 1);
  }
  int32_t len = 7;
  EXPECT_EQ(h.AllocTrimmedStr(nullptr, len), nullptr);
  EXPECT_EQ(len, 7);
  EXPECT_EQ(h.AllocStr(nullptr), nullptr);
  char* z = h.AllocStr("hello");
  EXPECT_STREQ(z, "hello");
  char* part = h.AllocStr("hello", 2);
  EXPECT_STREQ(part, "he");

  char16_t* w = h.AllocWideStr(u"wide");
  EXPECT_EQ(std::u16string(w), u"wide");
  EXPECT_EQ(TStringHeap::GetBlockSize(w), 16);  // 10 bytes in class 2
  int32_t wl = 6;
  char16_t* wt = h.AllocTrimmedWideStr(u"ab \0  ", wl);
  EXPECT_EQ(wl, 2);
  EXPECT_EQ(std::u16string(wt), u"ab");
}

TEST(StringHeapTest, PageTailsAndAbsorbedBytes) {
  // Fill a page with 2000-byte blocks: 8 blocks take 16048 bytes, leaving 328; the ninth does
  // not fit, so the tail becomes a free block of class (328 - 6) / 8 = 40 and a new page starts.
  TStringHeap h;
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(h.NewBuf(2000));
  EXPECT_EQ(h.FreeSpace(), 16376 - 8 * 2006);
  uint8_t* firstPage = h.Root();
  void* ninth = h.NewBuf(2000);
  EXPECT_NE(h.Root(), firstPage);
  EXPECT_EQ(LoadPtrAt(h.Root(), 0), firstPage);
  void* tail = h.SmallTab(40);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(tail), firstPage + 8 + 8 * 2006 + 6);
  EXPECT_EQ(TStringHeap::GetBlockSize(tail), 320);
  EXPECT_EQ(TStringHeap::GetRefWord(tail), 100);
  EXPECT_EQ(h.NewBuf(320), tail);
  (void)ninth;

  // A block leaving 8 to 13 bytes absorbs 8 of them and a new page starts at once:
  // after 8 blocks of 2000 bytes 328 are left; a 312-byte block leaves 10.
  TStringHeap g;
  for (int i = 0; i < 8; ++i) g.NewBuf(2000);
  uint8_t* page = g.Root();
  void* last = g.NewBuf(312);
  EXPECT_EQ(TStringHeap::GetBlockSize(last), 320);
  EXPECT_NE(g.Root(), page);
  EXPECT_EQ(g.FreeSpace(), 16376);
  g.DisposeBuf(last);
  EXPECT_EQ(g.SmallTab(40), last);
}

TEST(StringHeapTest, ClearFreesPagesButNotLargeBlocks) {
  TStringHeap h;
  void* big = h.NewBuf(5000);
  std::memset(big, 'x', 5000);
  EXPECT_FALSE(h.Empty());
  h.Clear();
  EXPECT_TRUE(h.Empty());
  EXPECT_FALSE(h.HasLargeBlocks());
  EXPECT_EQ(TStringHeap::GetRefWord(big), 101);
  h.Clear();
  h.DisposeBuf(big);

  h.NewBuf(3);
  h.Clear();
  EXPECT_EQ(h.Root(), nullptr);
  EXPECT_EQ(h.FreeSpace(), 16376);
  EXPECT_EQ(h.SmallTab(1), nullptr);
}

TEST(StringHeapTest, ThreadSafeSwitch) {
  TStringHeap h;
  h.SetThreadSafe(true);
  EXPECT_TRUE(h.ThreadSafe());
  EXPECT_THROW(h.SetThreadSafe(true), EAssertionFailed);
  void* p = h.NewBuf(3);
  h.DisposeBuf(p);
  h.SetThreadSafe(false);
  EXPECT_FALSE(h.ThreadSafe());
}

// With the lock switched on, threads allocate, share and free strings of one heap at once
// (each block's references belong to its thread) and every block keeps its own text.
TEST(StringHeapTest, ThreadSafeHeapServesSeveralThreads) {
  TStringHeap h;
  h.SetThreadSafe(true);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<char*> mine;
      for (int i = 0; i < 2000; ++i) {
        const std::string text =
            std::to_string(t) + ":" + std::string(static_cast<size_t>(i % 300), 'x');
        char* s = h.AllocStr(text.c_str());
        mine.push_back(s);
        if (i % 3 == 0) {
          TStringHeap::AddRef(s);
          h.DisposeBuf(s);
        }
        if (text != s) ++bad;
        if (mine.size() > 50) {
          for (char* p : mine) h.DisposeBuf(p);
          mine.clear();
        }
      }
      for (char* p : mine) h.DisposeBuf(p);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// Clear holds the lock for its whole work, the emptiness test included, so it may run while
// another thread allocates (blocks it has not yet used may be freed by the Clear).
TEST(StringHeapTest, ThreadSafeClearWhileAllocating) {
  TStringHeap h;
  h.SetThreadSafe(true);
  std::atomic<bool> done{false};
  std::thread alloc([&] {
    for (int i = 0; i < 2000; ++i) h.NewBuf(8 + i % 64);
    done = true;
  });
  while (!done.load()) h.Clear();
  alloc.join();
  h.Clear();
  EXPECT_TRUE(h.Empty());
}

}  // namespace
}  // namespace tvx
