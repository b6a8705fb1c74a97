/*
 * These tests check a block-based item allocator, from the byte layout of its headers up to the
 * release of whole blocks. A block is a 20-byte header followed by slots, and a slot is a 44-byte
 * item header followed by RecordSize bytes of data. AllocItem takes slots from the free list and
 * FreeItem puts them back, while a used count in the block header decides when a linked block is
 * released. Linked blocks hang on FirstBlock and free slots on FirstFree, and the tests follow
 * both lists directly. RecordSize has to be set before the first allocation, because slot
 * addresses are computed from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/Rtl.h"
#include "memdata/MemDataBlock.h"

namespace tvx {
namespace {

// Checks the list while counting it: the first slot must have no predecessor, later ones must
// point back to the slot just visited, and each must carry the free marker. A broken link is
// reported but does not stop the walk.
size_t FreeListLength(const TBlockManager& m) {
  size_t n = 0;
  const uint8_t* prev = nullptr;
  for (PItemHeader p = m.FirstFree; p; p = TItemHeader::GetNext(p)) {
    EXPECT_EQ(TItemHeader::GetPrev(p), prev);
    EXPECT_EQ(TItemHeader::GetMarker(p), TItemHeader::MarkerFree);
    prev = p;
    ++n;
  }
  return n;
}

// Follows the Next links from FirstBlock, so a stand-alone block is not counted.
size_t BlockCount(const TBlockManager& m) {
  size_t n = 0;
  for (PBlockHeader b = m.FirstBlock; b; b = TBlockHeader::GetNext(b)) ++n;
  return n;
}

TEST(BlockManagerTest, HeaderLayout) {
  EXPECT_EQ(TItemHeader::Size, 44u);
  EXPECT_EQ(TBlockHeader::Size, 20u);
  uint8_t raw[TItemHeader::Size] = {};
  // The order field is stored low byte first: 0x01020304 puts 0x04 at offset 34 and 0x01 at offset
  // 37. The fields touched here fill offsets 32 to 43 without a gap, which is why the header ends
  // at 44.
  TItemHeader::SetOrder(raw + 0, 0x01020304);
  EXPECT_EQ(raw[34], 0x04);
  EXPECT_EQ(raw[37], 0x01);
  TItemHeader::SetFetchOrder(raw, -1);
  EXPECT_EQ(raw[38], 0xFF);
  EXPECT_EQ(raw[41], 0xFF);
  TItemHeader::SetMarker(raw, 0xEE);
  EXPECT_EQ(raw[42], 0xEE);
  // The raw numbers expected from here on pin the enum values as well as the offsets, so
  // reordering one of these enums fails the test.
  TItemHeader::SetFilterResult(raw, fsOmitted);
  EXPECT_EQ(raw[43], 2);
  TItemHeader::SetStatus(raw, isDeleted);
  TItemHeader::SetUpdateResult(raw, urNone);
  EXPECT_EQ(raw[32], 3);
  EXPECT_EQ(raw[33], 5);
}

// An allocation from an empty manager creates a block of 25 slots and hands them out from the
// highest index down. With RecordSize 10 a slot is 54 bytes, so slot 24 starts at 20 + 24 * 54 =
// 1316 bytes into the block.
TEST(BlockManagerTest, AllocItemTakesSlotsFromTheEndOfANewBlock) {
  TBlockManager m;
  m.RecordSize = 10;
  PItemHeader first = m.AllocItem();
  ASSERT_NE(m.FirstBlock, nullptr);
  PBlockHeader b = m.FirstBlock;
  EXPECT_EQ(TBlockHeader::GetItemCount(b), 25);
  EXPECT_EQ(TBlockHeader::GetUsedItems(b), 1);
  EXPECT_EQ(first, TBlockHeader::ItemAt(b, 24, 10));
  EXPECT_EQ(first, b + 20 + 24 * (44 + 10));
  EXPECT_EQ(TItemHeader::GetMarker(first), TItemHeader::MarkerUsed);
  EXPECT_EQ(TItemHeader::GetBlock(first), b);
  PItemHeader second = m.AllocItem();
  EXPECT_EQ(second, TBlockHeader::ItemAt(b, 23, 10));
  EXPECT_EQ(TBlockHeader::GetUsedItems(b), 2);
  EXPECT_EQ(FreeListLength(m), 23u);
  EXPECT_EQ(TItemHeader::GetPrev(m.FirstFree), nullptr);
  // The second call brings the used count to 0. That releases the block and also takes its 25
  // slots off the free list, so both list heads end up null.
  m.FreeItem(second);
  m.FreeItem(first);
  EXPECT_EQ(m.FirstBlock, nullptr);
  EXPECT_EQ(m.FirstFree, nullptr);
}

TEST(BlockManagerTest, FreeingAllItemsInAnyOrderFreesTheBlockOnTheLastCall) {
  for (unsigned seed : {1u, 7u, 42u}) {
    SCOPED_TRACE(seed);
    TBlockManager m;
    m.RecordSize = 3;
    // Two blocks: the second block's items must stay on the free list when the first goes.
    std::vector<PItemHeader> items;
    // 30 items need two blocks: 25 come from the first and 5 from the second, which leaves 20
    // slots of the second block free.
    for (int i = 0; i < 30; ++i) items.push_back(m.AllocItem());
    ASSERT_EQ(BlockCount(m), 2u);
    PBlockHeader firstBlock = TItemHeader::GetBlock(items[0]);
    std::vector<PItemHeader> own(items.begin(), items.begin() + 25);
    for (PItemHeader it : own) ASSERT_EQ(TItemHeader::GetBlock(it), firstBlock);
    std::shuffle(own.begin(), own.end(), std::mt19937(seed));
    // The block count is tested before each call, so the block has to survive 24 frees and go on
    // the 25th.
    for (size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(BlockCount(m), 2u);
      m.FreeItem(own[i]);
    }
    EXPECT_EQ(BlockCount(m), 1u);
    // The memory behind own[0] is released by now. The pointer serves as an address to look up and
    // must not be dereferenced.
    EXPECT_FALSE(m.ContainsItem(own[0]));
    // The free list holds only the 20 free slots of the block that is left.
    EXPECT_EQ(FreeListLength(m), 20u);
    for (PItemHeader p = m.FirstFree; p; p = TItemHeader::GetNext(p))
      EXPECT_EQ(TItemHeader::GetBlock(p), m.FirstBlock);
    // Five items of the remaining block are still in use; FreeAllBlocks releases the block
    // regardless and empties the free list.
    m.FreeAllBlocks();
    EXPECT_EQ(m.FirstBlock, nullptr);
    EXPECT_EQ(m.FirstFree, nullptr);
  }
}

TEST(BlockManagerTest, FreeingAnItemTwiceIsAnAssertion) {
  TBlockManager m;
  m.RecordSize = 0;
  // The second item keeps the block alive after the first is freed. Without it the repeated call
  // would get a pointer into released memory.
  PItemHeader a = m.AllocItem();
  PItemHeader b = m.AllocItem();
  m.FreeItem(a);
  EXPECT_THROW(m.FreeItem(a), EAssertionFailed);
  m.FreeItem(b);
}

TEST(BlockManagerTest, BlockSizeIsCheckedOnEveryPath) {
  struct TCase {
    uint16_t Items;
    int32_t RecordSize;
    int64_t Expected;  // -1: raises
  };
  // The size is 20 + Items * (44 + RecordSize). 200 rows of 10700000 give 2140008820, which fits a
  // signed 32-bit integer (2147483647), while 201 rows give 2150708864 and are refused. 65535 rows
  // fit with 32724 bytes each (2147450900) but not with 32725.
  const TCase cases[] = {
      {200, 10700000, 2140008820},
      {201, 10700000, -1},
      {25, 10, 20 + 25 * 54},
      {0, 5, 20},
      {100, 30000000, -1},  // wraps in 32 bits; checked below 200 items too
      {65535, 32724, 20 + 65535LL * (44 + 32724)},
      {65535, 32725, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Items << " x " << c.RecordSize);
    if (c.Expected < 0) {
      // EAssertionFailed has its own handler ahead of Exception, so an assertion is reported as
      // the wrong kind of error instead of being compared by its message.
      try {
        TBlockManager::CalcBlockSize(c.Items, c.RecordSize);
        ADD_FAILURE() << "no exception";
      } catch (const EAssertionFailed&) {
        ADD_FAILURE() << "assertion instead of the size exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Memory can't be allocated for " + std::to_string(c.Items) +
                                 " rows, size of " + std::to_string(c.RecordSize) + " each");
      }
    } else {
      EXPECT_EQ(static_cast<int64_t>(TBlockManager::CalcBlockSize(c.Items, c.RecordSize)),
                c.Expected);
    }
  }
  // AllocBlock and ReAllocBlock use the same check and leave the lists unchanged.
  TBlockManager m;
  m.RecordSize = 10700000;
  PBlockHeader b = nullptr;
  EXPECT_THROW(m.AllocBlock(b, 201), Exception);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(m.FirstBlock, nullptr);
  // The small record size lets a block of 2 * 144 + 20 = 308 bytes be made first. Raising
  // RecordSize afterwards makes the re-allocation to 100 rows fail on its size.
  m.RecordSize = 100;
  m.AllocBlock(b, 2);
  m.RecordSize = 30000000;
  // Kept for comparison: a refused ReAllocBlock must leave both the caller's pointer and
  // FirstBlock on the old block.
  PBlockHeader same = b;
  try {
    m.ReAllocBlock(b, 100);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Memory can't be allocated for 100 rows, size of 30000000 each");
  }
  EXPECT_EQ(b, same);
  EXPECT_EQ(m.FirstBlock, same);
}

TEST(BlockManagerTest, LinkedStandAloneAndReAllocatedBlocks) {
  TBlockManager m;
  m.RecordSize = 8;
  PBlockHeader b1, b2, b3, alone;
  m.AllocBlock(b1, 4);
  m.AllocBlock(b2, 4);
  m.AllocBlock(b3, 4);
  // The last argument makes the block stand-alone: it gets no neighbours and FirstBlock does not
  // move to it.
  m.AllocBlock(alone, 3, true);
  // Newest first.
  EXPECT_EQ(m.FirstBlock, b3);
  EXPECT_EQ(TBlockHeader::GetNext(b3), b2);
  EXPECT_EQ(TBlockHeader::GetNext(b2), b1);
  EXPECT_EQ(TBlockHeader::GetPrev(b1), b2);
  EXPECT_EQ(TBlockHeader::GetPrev(b3), nullptr);
  EXPECT_EQ(TBlockHeader::GetNext(alone), nullptr);
  EXPECT_EQ(TBlockHeader::GetPrev(alone), nullptr);
  EXPECT_EQ(BlockCount(m), 3u);

  // Re-allocating the middle block keeps its place in the list and resets UsedItems.
  TBlockHeader::SetUsedItems(b2, 4);
  PBlockHeader old2 = b2;
  m.ReAllocBlock(b2, 10);
  EXPECT_EQ(TBlockHeader::GetItemCount(b2), 10);
  EXPECT_EQ(TBlockHeader::GetUsedItems(b2), 0);
  EXPECT_EQ(TBlockHeader::GetNext(b3), b2);
  EXPECT_EQ(TBlockHeader::GetPrev(b1), b2);
  EXPECT_EQ(TBlockHeader::GetPrev(b2), b3);
  // Slot 9 exists only after the block has grown from 4 to 10 slots.
  EXPECT_TRUE(m.ContainsItem(TBlockHeader::ItemAt(b2, 9, 8)));
  (void)old2;
  // Re-allocating the head moves FirstBlock.
  m.ReAllocBlock(b3, 2);
  EXPECT_EQ(m.FirstBlock, b3);
  EXPECT_EQ(TBlockHeader::GetPrev(b2), b3);

  // ContainsItem answers only for slot starts of held blocks.
  EXPECT_TRUE(m.ContainsItem(TBlockHeader::ItemAt(b1, 0, 8)));
  EXPECT_TRUE(m.ContainsItem(TBlockHeader::ItemAt(b1, 3, 8)));
  EXPECT_FALSE(m.ContainsItem(TBlockHeader::ItemAt(b1, 0, 8) + 1));
  EXPECT_FALSE(m.ContainsItem(b1));
  // Stand-alone blocks are found too, although they are not in the list that starts at FirstBlock.
  EXPECT_TRUE(m.ContainsItem(TBlockHeader::ItemAt(alone, 2, 8)));
  EXPECT_FALSE(m.ContainsItem(nullptr));

  // Freeing a stand-alone block leaves the list as it is.
  m.FreeBlock(alone, true);
  EXPECT_EQ(BlockCount(m), 3u);
  // Freeing the middle joins the neighbours.
  PItemHeader inB2 = TBlockHeader::ItemAt(b2, 0, 8);
  m.FreeBlock(b2);
  EXPECT_EQ(TBlockHeader::GetNext(b3), b1);
  EXPECT_EQ(TBlockHeader::GetPrev(b1), b3);
  EXPECT_FALSE(m.ContainsItem(inB2));
  // Freeing the head moves FirstBlock.
  m.FreeBlock(b3);
  EXPECT_EQ(m.FirstBlock, b1);
  EXPECT_EQ(TBlockHeader::GetPrev(b1), nullptr);

  // FreeAllBlocks frees only linked blocks.
  m.AllocBlock(alone, 1, true);
  m.FreeAllBlocks();
  EXPECT_EQ(m.FirstBlock, nullptr);
  EXPECT_TRUE(m.ContainsItem(TBlockHeader::ItemAt(alone, 0, 8)));
  // FreeAllBlocks passed this block over, so it is released by its own call with the stand-alone
  // flag.
  m.FreeBlock(alone, true);
}

TEST(BlockManagerTest, FetchedBlockBehavesLikeOneFilledItemByItem) {
  // The fetch path fills a linked block itself: used rows marked in use, short-fetch slots
  // marked free and pushed onto the free list.
  TBlockManager m;
  m.RecordSize = 6;
  PBlockHeader b;
  m.AllocBlock(b, 5);
  std::vector<PItemHeader> rows;
  for (size_t i = 0; i < 5; ++i) {
    PItemHeader it = TBlockHeader::ItemAt(b, i, m.RecordSize);
    // The item has to know its block: FreeItem gets nothing but the item, and the check on extra
    // below reads this link.
    TItemHeader::SetBlock(it, b);
    if (i < 3) {
      TItemHeader::SetMarker(it, TItemHeader::MarkerUsed);
      rows.push_back(it);
    } else {
      TItemHeader::SetMarker(it, TItemHeader::MarkerFree);
      // Pushes the slot at the front. The old head is read and linked back before FirstFree is
      // overwritten, otherwise the rest of the list would be lost. Slot 3 goes in first and slot 4
      // ends up as the head.
      TItemHeader::SetPrev(it, nullptr);
      TItemHeader::SetNext(it, m.FirstFree);
      if (m.FirstFree) TItemHeader::SetPrev(m.FirstFree, it);
      m.FirstFree = it;
    }
  }
  // The count must match the slots marked used. AllocItem raises it to 4, and the four FreeItem
  // calls at the end bring it to 0, which releases the block.
  TBlockHeader::SetUsedItems(b, 3);
  // Record copies.
  const uint8_t rec[6] = {1, 2, 3, 4, 5, 6};
  m.PutRecord(rows[0], rec);
  m.CopyRecord(rows[0], rows[1]);
  uint8_t out[6] = {};
  m.GetRecord(rows[1], out);
  EXPECT_EQ(std::memcmp(out, rec, 6), 0);
  EXPECT_EQ(TBlockManager::GetRecordAddress(rows[1]), rows[1] + 44);
  // An item of the free slots is served next.
  PItemHeader extra = m.AllocItem();
  EXPECT_EQ(TItemHeader::GetBlock(extra), b);
  rows.push_back(extra);
  for (PItemHeader it : rows) m.FreeItem(it);
  EXPECT_EQ(m.FirstBlock, nullptr);
  EXPECT_EQ(m.FirstFree, nullptr);
}

TEST(BlockManagerTest, StandAloneItemsNeverJoinTheFreeList) {
  TBlockManager m;
  m.RecordSize = 4;
  PBlockHeader alone;
  m.AllocBlock(alone, 2, true);
  PItemHeader it = TBlockHeader::ItemAt(alone, 0, 4);
  // The slot is taken into use by hand, with its block, its marker and the used count set
  // together.
  TItemHeader::SetBlock(it, alone);
  TItemHeader::SetMarker(it, TItemHeader::MarkerUsed);
  TBlockHeader::SetUsedItems(alone, 1);
  // The count drops to 0, yet the block stays and its slot is not put on the free list. Releasing
  // the block is left to the caller.
  m.FreeItem(it);
  EXPECT_EQ(m.FirstFree, nullptr);
  EXPECT_EQ(TBlockHeader::GetUsedItems(alone), 0);
  EXPECT_TRUE(m.ContainsItem(it));
  m.FreeBlock(alone, true);
}

// Freeing or re-sizing a block whose slots are on the free list takes them off the list: the
// items handed out afterwards all lie in live blocks.
TEST(BlockManagerTest, FreedAndReAllocatedBlocksLeaveNoSlotOnTheFreeList) {
  for (const bool ReAlloc : {false, true}) {
    SCOPED_TRACE(ReAlloc ? "ReAllocBlock" : "FreeBlock");
    TBlockManager m;
    m.RecordSize = 8;
    PItemHeader a = m.AllocItem();
    PItemHeader b = m.AllocItem();
    m.FreeItem(b);  // b's slot and the untouched ones wait on the free list
    PBlockHeader block = TItemHeader::GetBlock(a);
    if (ReAlloc)
      m.ReAllocBlock(block, 3);
    else
      m.FreeBlock(block);
    for (PItemHeader f = m.FirstFree; f; f = TItemHeader::GetNext(f))
      EXPECT_TRUE(m.ContainsItem(f));
    // 30 items are more than the 25 slots of a new block plus the 3 of the re-allocated one, so
    // the loop also runs through block creation.
    for (int i = 0; i < 30; ++i) {
      PItemHeader item = m.AllocItem();
      // ASSERT leaves the test before GetBlock could read an item that lies in released memory.
      ASSERT_TRUE(m.ContainsItem(item));
      EXPECT_NE(TItemHeader::GetBlock(item), nullptr);
    }
  }
}

}  // namespace
}  // namespace tvx
