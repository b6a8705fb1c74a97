// Record set: options, block fetch and navigation, cancel and errors, open failures,
// direct-buffer mode, over the fake provider that reads rows from a vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "access/QVAccessConnection.h"
#include "common/TestTools.h"
#include "tests/access/AccessFakes.h"

namespace tvx {
namespace {

using test::MessageOf;
using test::TFakeCommand;
using test::TFakeConnection;
using test::TFakeRecordSet;
using H = TItemHeader;
using B = TBlockHeader;

class RecordSet : public ::testing::Test {
 protected:
  // Also called again inside a test for a fresh pair: the record set goes before its connection.
  void SetUp() override {
    Rs.reset();
    Conn = TFakeConnection::Create();
    Owned<TQVRecordSet> made = TFakeRecordSet::Create();
    Rs.reset(static_cast<TFakeRecordSet*>(made.release()));
    Rs->SetConnection(Conn.get());
    Rs->SetSQL("SELECT a FROM t");
  }
  void SetRows(int32_t Count) {
    Rs->Rows.clear();
    for (int32_t i = 1; i <= Count; ++i) Rs->Rows.push_back({Variant(i)});
  }
  int32_t Current() {
    Variant v;
    Rs->GetFieldAsVariant(Rs->Fields->Items(0), H::Data(Rs->GetCurrentItem()), v);
    return v.AsInteger();
  }
  // Every value held, first to last item.
  std::vector<int32_t> Held() {
    std::vector<int32_t> values;
    for (PItemHeader Item = Rs->GetFirstItem(); Item; Item = H::GetNext(Item)) {
      Variant v;
      Rs->GetFieldAsVariant(Rs->Fields->Items(0), H::Data(Item), v);
      values.push_back(v.AsInteger());
    }
    return values;
  }
  std::vector<int32_t> WalkAll() {
    std::vector<int32_t> values;
    for (Rs->GetNextRecord(nullptr); !Rs->GetEof(); Rs->GetNextRecord(nullptr))
      values.push_back(Current());
    return values;
  }
  int BlockCount() {
    int n = 0;
    for (PBlockHeader b = Rs->BlockManager->FirstBlock; b; b = B::GetNext(b)) ++n;
    return n;
  }
  // No entry of the free-item list is a slot in use.
  bool FreeListClean() {
    for (PItemHeader Item = Rs->BlockManager->FirstFree; Item; Item = H::GetNext(Item))
      if (H::GetMarker(Item) != H::MarkerFree) return false;
    return true;
  }
  static std::vector<int32_t> Range(int32_t From, int32_t To) {
    std::vector<int32_t> v;
    for (int32_t i = From; i <= To; ++i) v.push_back(i);
    return v;
  }

  Owned<TFakeConnection> Conn;
  Owned<TFakeRecordSet> Rs;
};

TEST_F(RecordSet, OptionsByPropertyId) {
  Rs->SetProp(prFetchAll, Variant(true));
  Rs->SetProp(prUniDirectional, Variant(true));
  Variant v;
  Rs->GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean());
  Rs->SetProp(prFetchAll, Variant(true));  // uni-directional keeps it off
  Rs->GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean());
  Rs->SetProp(prUniDirectional, Variant(false));
  Rs->SetProp(prFetchAllLocked, Variant(true));
  Rs->SetProp(prFetchAll, Variant(true));
  Rs->GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean());

  // The same FetchRows keeps the fetch buffer, another frees it; below 1 is refused.
  Rs->FetchBuffer = std::malloc(4);
  Rs->SetProp(prFetchRows, Variant(int32_t{25}));
  EXPECT_NE(Rs->FetchBuffer, nullptr);
  Rs->SetProp(prFetchRows, Variant(int32_t{30}));
  EXPECT_EQ(Rs->FetchBuffer, nullptr);
  for (int32_t bad : {0, -1, INT32_MIN}) {
    EXPECT_EQ(MessageOf<EConvertError>([&] { Rs->SetProp(prFetchRows, Variant(bad)); }),
              "FetchRows must be 1 or more: " + std::to_string(bad));
    EXPECT_EQ(Rs->FetchRows, 30);
  }

  Rs->SetProp(prAllTablesFieldsInfo, Variant(int32_t{256}));
  Rs->GetProp(prAllTablesFieldsInfo, v);
  EXPECT_EQ(v.AsInteger(), 0);

  struct TStored {
    int32_t Id;
    Variant Value;
  };
  for (const TStored& c : std::vector<TStored>{{prRecordSetFlag30, Variant(true)},
                                               {prRecordSetFlag81, Variant(true)},
                                               {prExtFieldsInfo, Variant(true)},
                                               {prDefaultValues, Variant(true)},
                                               {prFieldsReadOnlyByTable, Variant(true)},
                                               {prExtraNullBits, Variant(true)},
                                               {prKeyFields, Variant(std::string("a;b"))}}) {
    EXPECT_TRUE(Rs->SetProp(c.Id, c.Value)) << c.Id;
    Rs->GetProp(c.Id, v);
    EXPECT_EQ(v.AsString(), c.Value.AsString()) << c.Id;
  }

  Rs->SetProp(prUniDirectional, Variant(true));
  EXPECT_EQ(
      MessageOf<Exception>([&] { Rs->SetProp(prIndexFieldNames, Variant(std::string("A"))); }),
      "IndexFieldNames must be empty when UniDirectional is True");
  EXPECT_THROW(Rs->GetProp(prUniDirectional, v), EAssertionFailed);
  EXPECT_THROW(Rs->SetProp(9999, Variant(true)), EAssertionFailed);
}

TEST_F(RecordSet, AFirstParameterWithSeveralValuesOpensThroughTheBatch) {
  SetRows(2);
  TFakeCommand& command = Rs->FakeCommand();
  command.RecordBatches = true;
  Rs->Open();  // one value: a plain execution
  EXPECT_TRUE(command.Batches.empty());
  EXPECT_EQ(Conn->Executed, 1);
  Rs->Close();
  command.AddParam()->SetArraySize(3);
  command.BatchIters = 3;
  command.BatchOffset = 0;
  Rs->Open();
  EXPECT_EQ(command.Batches, (std::vector<std::pair<int32_t, int32_t>>{{3, 0}}));
  EXPECT_EQ(Conn->Executed, 1);
}

TEST_F(RecordSet, BlocksOfFetchRowsAndTheEndOfTheCursor) {
  struct TCase {
    int32_t Rows;
    std::vector<int32_t> Blocks;  // rows the provider placed, block by block
    int HeldBlocks;
  };
  for (const TCase& c :
       std::vector<TCase>{{60, {25, 25, 10}, 3}, {25, {25, 0}, 1}, {0, {0}, 0}, {1, {1}, 1}}) {
    SetUp();
    SetRows(c.Rows);
    Rs->Open();
    EXPECT_EQ(Rs->BlockRows, std::vector<int32_t>{c.Blocks.front()}) << c.Rows;
    EXPECT_EQ(WalkAll(), Range(1, c.Rows)) << c.Rows;
    EXPECT_EQ(Rs->BlockRows, c.Blocks) << c.Rows;
    EXPECT_EQ(Rs->GetRecordCount(), c.Rows);
    EXPECT_EQ(BlockCount(), c.HeldBlocks) << c.Rows;
    EXPECT_TRUE(Rs->GetEof());
    EXPECT_EQ(Rs->CursorEndReached, c.Rows % 25 != 0) << c.Rows;
    // The fetch buffer goes once the command has no more rows.
    EXPECT_EQ(Rs->FetchBuffer, nullptr);
    EXPECT_TRUE(FreeListClean());
    Rs->Close();
  }
}

TEST_F(RecordSet, ForwardOnlyKeepsOneBlock) {
  SetRows(60);
  Rs->SetProp(prUniDirectional, Variant(true));
  Rs->Open();
  EXPECT_EQ(WalkAll(), Range(1, 60));
  EXPECT_EQ(BlockCount(), 1);
  EXPECT_EQ(Held(), Range(51, 60));
  EXPECT_EQ(H::GetOrder(Rs->GetFirstItem()), 51);
  EXPECT_EQ(Rs->FetchBufferAllocs, 1);
  Rs->GetPriorRecord(nullptr);
  EXPECT_TRUE(Rs->GetBof());
  EXPECT_EQ(Rs->GetCurrentItem(), nullptr);
}

TEST_F(RecordSet, ReusedBlocksAreReallocatedAndTakenOffTheFreeList) {
  // Short blocks while rows remain put their unused items on the free list.
  SetRows(40);
  Rs->MaxRowsPerBlock = 10;
  Rs->SetProp(prUniDirectional, Variant(true));
  Rs->Open();
  EXPECT_NE(Rs->BlockManager->FirstFree, nullptr);
  std::vector<int32_t> seen;
  for (int i = 0; i < 10; ++i) {
    Rs->GetNextRecord(nullptr);
    seen.push_back(Current());
  }
  Rs->MaxRowsPerBlock = 0;
  Rs->SetProp(prFetchRows, Variant(int32_t{7}));  // the next fetch re-allocates
  for (Rs->GetNextRecord(nullptr); !Rs->GetEof(); Rs->GetNextRecord(nullptr))
    seen.push_back(Current());
  EXPECT_EQ(seen, Range(1, 40));
  EXPECT_EQ(B::GetItemCount(Rs->BlockManager->FirstBlock), 7);
  EXPECT_EQ(BlockCount(), 1);
  EXPECT_TRUE(FreeListClean());

  // A re-used short block: the items it fills must not stay on the free list.
  SetUp();
  SetRows(30);
  Rs->MaxRowsPerBlock = 10;
  Rs->SetProp(prUniDirectional, Variant(true));
  Rs->Open();
  for (int i = 0; i < 10; ++i) Rs->GetNextRecord(nullptr);
  Rs->MaxRowsPerBlock = 0;
  Rs->GetNextRecord(nullptr);  // block 2 fills the same block with 20 rows
  EXPECT_EQ(Current(), 11);
  EXPECT_TRUE(FreeListClean());
  std::vector<uint8_t> rec(static_cast<size_t>(Rs->Layout.RecordSize));
  Rs->InitRecord(rec.data());
  Rs->PutFieldAsVariant(Rs->Fields->Items(0), rec.data(), Variant(int32_t{99}));
  Rs->AppendRecord(rec.data());  // takes a free slot, never a row in use
  std::vector<int32_t> expected = Range(11, 30);
  expected.push_back(99);
  EXPECT_EQ(Held(), expected);
}

TEST_F(RecordSet, BlocksAreCappedAtTheItemCountLimit) {
  SetRows(3);
  Rs->SetProp(prFetchRows, Variant(int32_t{70000}));
  Rs->SetProp(prUniDirectional, Variant(true));
  Rs->SetDirectBuffers(true);
  EXPECT_FALSE(Rs->DirectBuffersInForce());
  Rs->Open();
  EXPECT_EQ(B::GetItemCount(Rs->BlockManager->FirstBlock), cMaxBlockItems);
  EXPECT_EQ(WalkAll(), Range(1, 3));
}

TEST_F(RecordSet, DeletingTheBlocksLastRowForwardOnlyFetchesTheNextBlock) {
  SetRows(30);
  Rs->SetProp(prUniDirectional, Variant(true));
  Rs->Open();
  for (int i = 0; i < 25; ++i) Rs->GetNextRecord(nullptr);
  EXPECT_EQ(Current(), 25);
  Rs->DeleteRecord();
  EXPECT_EQ(Current(), 26);
  EXPECT_EQ(Held(), Range(26, 30));
  // Last row of the last block: no next block, the row goes.
  for (int i = 0; i < 4; ++i) Rs->GetNextRecord(nullptr);
  EXPECT_EQ(Current(), 30);
  Rs->DeleteRecord();
  EXPECT_EQ(Held(), Range(26, 29));
}

TEST_F(RecordSet, FreeBlocksBeforeCurrentKeepsTheCurrentBlock) {
  SetRows(60);
  Rs->Open();
  for (int i = 0; i < 55; ++i) Rs->GetNextRecord(nullptr);
  ASSERT_EQ(BlockCount(), 3);
  Rs->FreeBlocksAfterCurrent();
  EXPECT_EQ(BlockCount(), 1);
  EXPECT_EQ(Held(), Range(51, 60));
  EXPECT_EQ(Current(), 55);
  Rs->GetNextRecord(nullptr);
  EXPECT_EQ(Current(), 56);
  Rs->SetToBegin();
  Rs->FreeBlocksBeforeCurrent();
  EXPECT_EQ(BlockCount(), 0);
  EXPECT_EQ(Rs->GetFirstItem(), nullptr);
}

TEST_F(RecordSet, CancelAndBreak) {
  // BreakFetch during FetchAll: the next block raises.
  SetRows(60);
  Rs->SetProp(prFetchAll, Variant(true));
  Rs->OnAfterFetch = [&] { Rs->BreakFetch(); };
  EXPECT_EQ(MessageOf<Exception>([&] { Rs->Open(); }),
            "Query opening was canceled during data fetching");
  EXPECT_FALSE(Rs->Active);
  EXPECT_EQ(Rs->FakeCommand().State, csInactive);

  // A cancel from OnBeforeFetch while fetching ends the cursor.
  SetUp();
  SetRows(60);
  Rs->Open();
  Rs->OnBeforeFetch = [](bool& Cancel) { Cancel = true; };
  EXPECT_EQ(WalkAll(), Range(1, 25));
  EXPECT_EQ(Rs->FakeCommand().State, csFetched);
  EXPECT_EQ(Rs->BlockRows.size(), 1u);
}

// A provider that can choose to swallow fetch errors.
class TForgivingRecordSet : public TFakeRecordSet {
 public:
  explicit TForgivingRecordSet(TCreateKey Key) : TFakeRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TForgivingRecordSet>(); }
  bool IsFetchErrorHandled(const std::exception&) override { return Handled; }
  bool Handled = true;
};

TEST_F(RecordSet, AFailingBlockIsFreedAndTheListRestored) {
  for (const bool handled : {false, true}) {
    Owned<TQVRecordSet> made = TForgivingRecordSet::Create();
    Rs.reset(static_cast<TFakeRecordSet*>(made.release()));
    static_cast<TForgivingRecordSet&>(*Rs).Handled = handled;
    Rs->SetConnection(Conn.get());
    SetRows(60);
    Rs->FailOnBlock = 2;
    Rs->Open();
    for (int i = 0; i < 25; ++i) Rs->GetNextRecord(nullptr);
    PItemHeader first = Rs->GetFirstItem();
    PItemHeader last = Rs->GetLastItem();
    if (handled) {
      EXPECT_FALSE(Rs->FetchBlock(false));
    } else {
      EXPECT_EQ(MessageOf<Exception>([&] { Rs->FetchBlock(false); }), "fetch failed");
      EXPECT_TRUE(Rs->Eof);
    }
    EXPECT_EQ(BlockCount(), 1);
    EXPECT_EQ(Rs->GetFirstItem(), first);
    EXPECT_EQ(Rs->GetLastItem(), last);
    EXPECT_EQ(H::GetNext(last), nullptr);
    EXPECT_EQ(Held(), Range(1, 25));
    EXPECT_TRUE(FreeListClean());
  }
}

// A provider whose cursor moves both ways over Rows: it keeps one block, the rows [Low, High),
// and fetches the rows before it on demand, nearest first.
class TBackwardRecordSet : public TFakeRecordSet {
 public:
  explicit TBackwardRecordSet(TCreateKey Key) : TFakeRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TBackwardRecordSet>(); }
  bool UsesBackwardFetch() const override { return true; }
  bool CanFetch(bool FetchBack) override { return FetchBack ? Low > 0 : High < Rows.size(); }
  void InternalFetchBlock(PBlockHeader Block, bool FetchBack, int32_t& ARowsFetched) override {
    const uint16_t Count = B::GetItemCount(Block);
    // The new window starts where the old one ended, on the side the fetch goes to.
    if (FetchBack)
      High = Low;
    else
      Low = High;
    int32_t Row = 0;
    for (; Row < Count && (FetchBack ? Low > 0 : High < Rows.size()); ++Row) {
      const size_t Index = FetchBack ? --Low : High++;
      uint8_t* Rec = H::Data(B::ItemAt(Block, static_cast<size_t>(Row), BlockManager->RecordSize));
      InitRecord(Rec);
      PutFieldAsVariant(Fields->Items(0), Rec, Rows[Index][0]);
    }
    ARowsFetched = Row;
  }
  size_t Low = 0;
  size_t High = 0;
};

TEST_F(RecordSet, BackwardFetchWalksBothWaysInOneBlock) {
  Owned<TQVRecordSet> made = TBackwardRecordSet::Create();
  Rs.reset(static_cast<TFakeRecordSet*>(made.release()));
  Rs->SetConnection(Conn.get());
  SetRows(60);
  Rs->Open();
  EXPECT_EQ(WalkAll(), Range(1, 60));
  EXPECT_EQ(Held(), Range(51, 60));
  // Back from the end through two fetches of the rows before the block; each row keeps its
  // number, and the block holds the rows of the last fetch only.
  std::vector<int32_t> back;
  for (Rs->GetPriorRecord(nullptr); !Rs->GetBof(); Rs->GetPriorRecord(nullptr)) {
    back.push_back(Current());
    EXPECT_EQ(Rs->GetRecNo(), Current());
  }
  std::vector<int32_t> expected = Range(1, 60);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(back, expected);
  EXPECT_EQ(BlockCount(), 1);
  EXPECT_EQ(Held(), Range(1, 25));
  EXPECT_EQ(H::GetPrev(Rs->GetFirstItem()), nullptr);
  EXPECT_EQ(H::GetNext(Rs->GetLastItem()), nullptr);
  EXPECT_TRUE(FreeListClean());
  // Forward again after fetching back: the list is the new block's rows, numbered on.
  std::vector<int32_t> again;
  for (Rs->GetNextRecord(nullptr); !Rs->GetEof(); Rs->GetNextRecord(nullptr)) {
    again.push_back(Current());
    EXPECT_EQ(Rs->GetRecNo(), Current());
  }
  EXPECT_EQ(again, Range(1, 60));
  EXPECT_EQ(BlockCount(), 1);
  EXPECT_TRUE(FreeListClean());
}

// Clones on several threads fetch through their source at the same time; the source's clone
// lock keeps its block list and the provider's cursor whole.
TEST_F(RecordSet, ClonesOnSeveralThreadsFetchThroughTheSource) {
  constexpr int32_t cRows = 2000;
  constexpr int32_t cFetchRows = 7;
  SetRows(cRows);
  Rs->SetProp(prFetchRows, Variant(cFetchRows));
  Rs->Open();
  std::vector<Owned<TFakeRecordSet>> clones;
  for (int i = 0; i < 4; ++i) {
    Owned<TQVRecordSet> made = TFakeRecordSet::Create();
    clones.emplace_back(static_cast<TFakeRecordSet*>(made.release()));
    clones.back()->AttachToSource(Rs.get());
  }
  std::atomic<int32_t> fetched{0};
  std::atomic<int32_t> failures{0};
  std::vector<std::thread> threads;
  for (Owned<TFakeRecordSet>& clone : clones)
    threads.emplace_back([&fetched, &failures, Clone = clone.get()] {
      try {
        while (Clone->FetchBlock(false)) ++fetched;
      } catch (...) {
        ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // The block of the open, then one per fetch through a clone.
  EXPECT_EQ(fetched + 1, (cRows + cFetchRows - 1) / cFetchRows);
  EXPECT_EQ(Held(), Range(1, cRows));
  EXPECT_EQ(Rs->GetRecordCount(), cRows);
  for (Owned<TFakeRecordSet>& clone : clones) EXPECT_EQ(clone->GetRecordCount(), cRows);
  EXPECT_EQ(Rs->FakeCommand().State, csFetched);
}

TEST_F(RecordSet, AFailedOpenResetsTheCommand) {
  struct TCase {
    bool Prepared;
    TCursorState After;
  };
  for (const TCase& c : {TCase{false, csInactive}, TCase{true, csPrepared}}) {
    SetUp();
    SetRows(60);
    Rs->FailOnBlock = 1;
    if (c.Prepared) Rs->Prepare();
    EXPECT_EQ(MessageOf<Exception>([&] { Rs->Open(); }), "fetch failed");
    EXPECT_EQ(Rs->FakeCommand().State, c.After);
    EXPECT_FALSE(Rs->Active);
  }
  // Reopen runs the command again and keeps the fields.
  SetUp();
  SetRows(3);
  Rs->Open();
  const TFieldDesc* field = Rs->Fields->Items(0);
  Rs->Reopen();
  EXPECT_EQ(Rs->Fields->Items(0), field);
  EXPECT_EQ(WalkAll(), Range(1, 3));
  EXPECT_EQ(Conn->Executed, 2);  // the open and the reopen
}

TEST_F(RecordSet, DirectBuffersTakeBoundValuesWhileForwardOnly) {
  struct TCase {
    bool UniDirectional;
    bool InForce;
  };
  for (const TCase& c : {TCase{true, true}, TCase{false, false}}) {
    SetUp();
    Rs->Columns = {{"I", fdtInt32}, {"S", fdtString, 20}, {"U", fdtInt32}};
    for (int32_t i = 0; i < 6; ++i)
      Rs->Rows.push_back(
          {Variant(i * 10), Variant(std::string("row") + std::to_string(i)), Variant(i)});
    Rs->SetProp(prFetchRows, Variant(int32_t{4}));
    Rs->SetProp(prUniDirectional, Variant(c.UniDirectional));
    Rs->SetDirectBuffers(true);
    std::vector<int32_t> ints(4, -1);
    std::vector<char> texts(4 * 24, '\0');
    std::vector<int64_t> lengths(4, -1);
    Rs->Prepare();
    auto* fi = static_cast<TQVFieldDesc*>(Rs->Fields->Items(0));
    auto* fs = static_cast<TQVFieldDesc*>(Rs->Fields->Items(1));
    fi->ExtDataBuf = ints.data();
    fi->ExtDataSize = 4;
    fs->ExtDataBuf = texts.data();
    fs->ExtDataSize = 24;
    fs->ExtLenBuf = lengths.data();
    fs->ExtLenSize = 8;
    EXPECT_EQ(Rs->DirectBuffersInForce(), c.InForce);
    Rs->Open();
    if (c.InForce) {
      EXPECT_EQ(ints, (std::vector<int32_t>{0, 10, 20, 30}));
      for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(std::string(&texts[static_cast<size_t>(row) * 24], 4),
                  "row" + std::to_string(row));
        EXPECT_EQ(lengths[static_cast<size_t>(row)], 4);
      }
      EXPECT_EQ(Rs->GetExtDataAddress(fi, 4), nullptr);
    } else {
      EXPECT_EQ(ints, std::vector<int32_t>(4, -1));
      EXPECT_EQ(Rs->GetExtDataAddress(fi, 0), nullptr);
    }
    // The unbound field, and the null marks, are in the record.
    Rs->GetNextRecord(nullptr);
    Rs->GetNextRecord(nullptr);
    Variant v;
    Rs->GetFieldAsVariant(Rs->Fields->Items(2), H::Data(Rs->GetCurrentItem()), v);
    EXPECT_EQ(v.AsInteger(), 1);
    EXPECT_FALSE(Rs->GetNull(fi, H::Data(Rs->GetCurrentItem())));
  }
}

}  // namespace
}  // namespace tvx
