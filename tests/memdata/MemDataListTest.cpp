// The record list: navigation, record numbers, items and bookmarks, visibility
// and cached updates, on a store of (ID int32, Name string, Data blob) records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace tvx {
namespace {

using H = TItemHeader;

// FetchBlock counts its calls and delivers nothing, so the list holds just the records a test
// adds, while a test can still see that more were asked for.
class TListStore : public test::TSpecStore<> {
 public:
  explicit TListStore(TCreateKey Key)
      : TSpecStore(Key, {{"ID", fdtInt32}, {"Name", fdtString, 20}, {"Data", fdtBlob}}) {}
  int FetchCalls = 0;

  bool FetchBlock(bool) override {
    ++FetchCalls;
    return false;
  }
};

// One store and one record buffer serve a whole test. Fields are addressed by index: F(0) is ID,
// F(1) is Name and F(2) is Data.
class RecordListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = TData::Create<TListStore>();
    S->Open();
    Buf = S->AllocRecBuf();
  }
  void TearDown() override {
    TData::FreeRecBuf(Buf);
    S.reset();
  }
  TFieldDesc* F(int i) { return S->Fields->Items(i); }
  // A fresh buffer holding ID and Name; the store's AddRecord takes over its
  // objects.
  uint8_t* Fill(int32_t Id, const std::string& Name = "") {
    // The result is the shared Buf, so the next Fill overwrites it; hand it to the store before
    // filling again. The complex fields are created before the values are put. An empty Name
    // becomes "r" and the ID, such as "r5".
    S->InitRecord(Buf);
    S->CreateComplexFields(Buf, true);
    S->PutField(F(0), Buf, &Id, 0);
    const std::string N = Name.empty() ? "r" + std::to_string(Id) : Name;
    S->PutField(F(1), Buf, N.data(), static_cast<uint16_t>(N.size()));
    return Buf;
  }
  void Add(int32_t Id) { S->AddRecord(Fill(Id)); }
  void AppendIds(int32_t From, int32_t To) {
    for (int32_t i = From; i <= To; ++i) {
      // AddRecord inserts before the current record, so without moving to the end first the new
      // record would not become the last one.
      S->SetToEnd();
      Add(i);
    }
  }
  int32_t IdOf(PItemHeader Item) {
    return LoadAt<int32_t>(H::Data(Item), static_cast<size_t>(F(0)->DataOffset));
  }
  // -1 stands for no current item, which keeps comparisons with real IDs failing cleanly instead
  // of reading through null.
  int32_t CurrentId() { return S->CurrentItem ? IdOf(S->CurrentItem) : -1; }
  // Record numbers of the visible items in list order.
  std::vector<int32_t> RecNos() {
    std::vector<int32_t> R;
    // Follows the links directly and so leaves the current position alone. An item stores its
    // order without the list-wide offset, and the record number is the sum of both.
    for (PItemHeader P = S->FirstItem; P; P = H::GetNext(P))
      if (!S->OmitRecord(P)) R.push_back(H::GetOrder(P) + S->RecNoOffset);
    return R;
  }
  std::vector<int32_t> VisibleIds() {
    std::vector<int32_t> R;
    // Moves the current position and leaves it at Eof, so callers have to seek again before using
    // CurrentItem. SetToBegin stands before the first record, which makes the first GetNextRecord
    // land on it.
    S->SetToBegin();
    for (S->GetNextRecord(nullptr); !S->GetEof(); S->GetNextRecord(nullptr))
      R.push_back(CurrentId());
    return R;
  }
  PItemHeader ItemAt(int Index) {
    // Index counts from 0 over all items of the list, hidden and deleted ones included, so it
    // differs from a record number as soon as something is hidden. Past the end the result is
    // null.
    PItemHeader P = S->FirstItem;
    while (P && Index-- > 0) P = H::GetNext(P);
    return P;
  }

  TDataPtr<TListStore> S;
  uint8_t* Buf = nullptr;
};

std::vector<int32_t> Range(int32_t From, int32_t To) {
  // Both ends are included. With To below From the result is empty, which the mixed test relies on
  // when its model has no records: Range(1, 0).
  std::vector<int32_t> R;
  for (int32_t i = From; i <= To; ++i) R.push_back(i);
  return R;
}

// ---- navigation ----

TEST_F(RecordListTest, EmptyStoreAndInsertPositions) {
  S->GetNextRecord(nullptr);
  EXPECT_TRUE(S->GetEof());
  S->GetPriorRecord(nullptr);
  EXPECT_TRUE(S->GetBof());
  S->SetToBegin();
  EXPECT_TRUE(S->Eof) << "an empty list keeps Eof";

  Add(1);
  EXPECT_EQ(S->FirstItem, S->LastItem);
  EXPECT_EQ(S->GetRecNo(), 1);
  EXPECT_EQ(S->RecordCount, 1);

  S->SetToEnd();
  Add(2);  // appended
  S->SetToBegin();
  Add(0);  // inserted first
  EXPECT_EQ(VisibleIds(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(RecNos(), (std::vector<int32_t>{1, 2, 3}));

  // From behind the last record one step back lands on it.
  S->SetToEnd();
  S->GetPriorRecord(nullptr);
  ASSERT_EQ(CurrentId(), 2);
  S->DeleteRecord();
  EXPECT_EQ(CurrentId(), 1) << "deleting the last makes the new last current";
  EXPECT_EQ(S->RecordCount, 2);
  // The list is 0, 1 with 1 current. Deleting 1 makes 0 current, and deleting 0 empties the list,
  // where Bof and Eof hold together.
  S->DeleteRecord();
  S->DeleteRecord();
  EXPECT_EQ(S->FirstItem, nullptr);
  EXPECT_TRUE(S->GetBof() && S->GetEof());
  EXPECT_EQ(S->RecordCount, 0);
}

TEST_F(RecordListTest, GetRecordOfAHiddenCurrentRecordMovesOn) {
  AppendIds(1, 3);
  // The filter reads this list by reference, but its answers are cached in the items, so
  // FilterUpdated has to follow each change made here.
  std::vector<int32_t> Hidden;
  S->OnFilter = [&](uint8_t* R) {
    const int32_t Id = LoadAt<int32_t>(R, static_cast<size_t>(F(0)->DataOffset));
    for (int32_t h : Hidden)
      if (h == Id) return false;
    return true;
  };
  S->SetToBegin();
  S->GetNextRecord(nullptr);
  S->GetNextRecord(nullptr);
  ASSERT_EQ(CurrentId(), 2);
  Hidden = {2};
  S->FilterUpdated();
  EXPECT_EQ(S->RecordCount, 2);
  // Record 2 is still current but hidden, so GetRecord steps forward to 3 and copies that one.
  S->GetRecord(Buf);
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(LoadAt<int32_t>(Buf, static_cast<size_t>(F(0)->DataOffset)), 3);

  Hidden = {2, 3};
  S->FilterUpdated();
  // A marker value that no record has, so a write to the buffer would show.
  StoreAt<int32_t>(Buf, static_cast<size_t>(F(0)->DataOffset), 77);
  S->GetRecord(Buf);
  EXPECT_TRUE(S->GetEof());
  EXPECT_EQ(LoadAt<int32_t>(Buf, static_cast<size_t>(F(0)->DataOffset)), 77)
      << "the buffer is not written at Eof";
}

// ---- numbers ----

TEST_F(RecordListTest, InsertAndDeleteRenumberOnlyTheShorterSide) {
  AppendIds(1, 10);
  std::vector<int32_t> Orders;
  for (PItemHeader P = S->FirstItem; P; P = H::GetNext(P)) Orders.push_back(H::GetOrder(P));
  S->SetRecNo(2);
  ASSERT_EQ(CurrentId(), 2);
  Add(100);  // before the second
  // Record 2 has one record before it and nine from it on, so the front is renumbered. The offset
  // rises to 1, the first item drops to order 0 and the new one takes 1. The old second keeps
  // order 2 and now reads 2 + 1 = 3.
  EXPECT_EQ(S->RecNoOffset, 1);
  EXPECT_EQ(RecNos(), Range(1, 11));
  EXPECT_EQ(H::GetOrder(ItemAt(0)), 0);
  EXPECT_EQ(H::GetOrder(ItemAt(1)), 1);
  for (int i = 2; i < 11; ++i) EXPECT_EQ(H::GetOrder(ItemAt(i)), Orders[i - 1]) << i;
  // Appends after the offset changed number only the new records.
  AppendIds(11, 12);
  // New records must be stored with the offset taken off: the twelfth gets order 11, since 11 + 1
  // = 12.
  EXPECT_EQ(RecNos(), Range(1, 13));
  EXPECT_EQ(S->RecNoOffset, 1);
  EXPECT_EQ(H::GetOrder(ItemAt(1)), 1);
}

TEST_F(RecordListTest, DeletingTheSecondRenumbersOnlyTheFirstAndTheNewSecond) {
  AppendIds(1, 10);
  S->SetRecNo(2);
  S->DeleteRecord();
  EXPECT_EQ(CurrentId(), 3);
  // The mirror image of the insert: the offset falls to -1 and the items behind keep their orders.
  // The first item gets order 2 and reads 2 - 1 = 1; the item at index 2 keeps 4 and reads 3.
  EXPECT_EQ(S->RecNoOffset, -1);
  EXPECT_EQ(RecNos(), Range(1, 9));
  EXPECT_EQ(H::GetOrder(ItemAt(0)), 2);
  EXPECT_EQ(H::GetOrder(ItemAt(1)), 3);
  for (int i = 2; i < 9; ++i) EXPECT_EQ(H::GetOrder(ItemAt(i)), i + 2) << i;
  AppendIds(11, 11);
  EXPECT_EQ(RecNos(), Range(1, 10));
  EXPECT_EQ(S->RecordCount, 10);
}

TEST_F(RecordListTest, SetRecNoOutsideTheRecordsKeepsThePosition) {
  AppendIds(1, 10);
  S->SetRecNo(4);
  ASSERT_EQ(CurrentId(), 4);
  struct TCase {
    int32_t RecNo;
    int32_t Id;
  };
  // The numbers 0, 11 and -3 name no record and leave record 4 current; 10 and 1 are the ends of
  // the valid range.
  for (const TCase C : {TCase{0, 4}, TCase{11, 4}, TCase{-3, 4}, TCase{10, 10}, TCase{1, 1}}) {
    SCOPED_TRACE(C.RecNo);
    S->SetRecNo(C.RecNo);
    EXPECT_EQ(CurrentId(), C.Id);
  }
  S->SetRecNo(4);
  // The loop above already walked off the end once, so the counter starts again from zero here.
  S->FetchCalls = 0;
  S->SetRecNo(11);
  EXPECT_GE(S->FetchCalls, 1) << "walking off the end asks for more records first";
  EXPECT_EQ(CurrentId(), 4);
}

// Every visible record is reached by its number and reads it back; the count
// matches.
void ExpectNumbersMatch(TListStore& S, size_t IdOffset, const std::vector<int32_t>& Ids) {
  // Seeks by number for each expected ID, so it moves the current record and leaves the last one
  // current. The ID offset is passed in because this function stands outside the fixture.
  EXPECT_EQ(S.RecordCount, static_cast<int32_t>(Ids.size()));
  for (size_t k = 0; k < Ids.size(); ++k) {
    SCOPED_TRACE(k + 1);
    S.SetRecNo(static_cast<int32_t>(k + 1));
    ASSERT_NE(S.CurrentItem, nullptr);
    EXPECT_EQ(S.GetRecNo(), static_cast<int32_t>(k + 1));
    EXPECT_EQ(LoadAt<int32_t>(H::Data(S.CurrentItem), IdOffset), Ids[k]);
  }
}

// Appends mixed with inserts and deletes at either end and in the middle keep the numbers
// 1..N in list order: unfiltered, with a filter event, and sorted on a key that puts new
// records anywhere.
TEST_F(RecordListTest, MixedInsertsAppendsAndDeletesKeepNumbers) {
  enum TMode { mPlain, mFiltered, mSorted };
  // The three modes share one store. Closing it and clearing the filter and the index removes what
  // the previous mode left, and the new filter or index is set while the list is still empty.
  for (const TMode Mode : {mPlain, mFiltered, mSorted}) {
    SCOPED_TRACE(Mode == mPlain ? "unfiltered" : Mode == mFiltered ? "filtered" : "sorted");
    S->Close();
    S->OnFilter = nullptr;
    S->SetIndexFieldNames("");
    S->Open();
    if (Mode == mFiltered)
      S->OnFilter = [&](uint8_t* R) {
        return LoadAt<int32_t>(R, static_cast<size_t>(F(0)->DataOffset)) % 7 != 3;
      };
    if (Mode == mSorted) S->SetIndexFieldNames("Name");
    // A unique sort key per ID, in an order unrelated to the IDs.
    auto Key = [](int32_t Id) {
      // 7919 and 100003 are both prime, so IDs below 100003 never share a key. Padding to six
      // digits makes text order equal number order: ID 1 gives "007919" and ID 13 gives 102947 %
      // 100003, "002944", which sorts before it.
      std::string K = std::to_string(Id * 7919 % 100003);
      return std::string(6 - K.size(), '0') + K;
    };
    std::vector<int32_t> Model;  // the visible IDs in list order
    // A fixed seed makes the run repeatable, so a failing step number can be reached again. The
    // generator relies on unsigned wraparound and uses the upper bits, as the low bits of such a
    // generator repeat quickly.
    uint32_t Seed = 12345;
    auto Next = [&Seed](uint32_t N) {
      Seed = Seed * 1103515245u + 12345u;
      return (Seed >> 16) % N;
    };
    // Must state the same rule as the OnFilter above, or the model and the list drift apart.
    auto Visible = [&](int32_t Id) { return Mode != mFiltered || Id % 7 != 3; };
    auto Place = [&](int32_t Id, int32_t At) {
      // A hidden record takes no place in the model. In sorted mode the wanted position is
      // ignored, since the key alone decides where the store puts the record.
      if (!Visible(Id)) return;
      if (Mode == mSorted)
        At = static_cast<int32_t>(
            std::lower_bound(Model.begin(), Model.end(), Id,
                             [&](int32_t A, int32_t B) { return Key(A) < Key(B); }) -
            Model.begin());
      Model.insert(Model.begin() + At, Id);
    };
    int32_t Id = 0;
    for (int Step = 0; Step < 400; ++Step) {
      const uint32_t Op = Next(10);
      const auto n = static_cast<int32_t>(Model.size());
      // Of ten outcomes five append, three insert and two delete, so the list grows. An empty
      // model forces an append: there is no record to pick, and Next(0) would divide by zero.
      if (Op < 5 || n == 0) {  // append
        S->SetToEnd();
        ++Id;
        S->AddRecord(Fill(Id, Key(Id)));
        Place(Id, n);
      } else if (Op < 8) {  // insert before a visible record
        // At is a 0-based index into the model, and the matching record number is At + 1.
        const int32_t At = static_cast<int32_t>(Next(static_cast<uint32_t>(n)));
        S->SetRecNo(At + 1);
        ++Id;
        S->AddRecord(Fill(Id, Key(Id)));
        Place(Id, At);
      } else {  // delete a visible record
        const int32_t At = static_cast<int32_t>(Next(static_cast<uint32_t>(n)));
        S->SetRecNo(At + 1);
        S->DeleteRecord();
        Model.erase(Model.begin() + At);
      }
      // Checked after each step, so the failure names the operation that broke the numbering and
      // not a later one.
      ASSERT_EQ(RecNos(), Range(1, static_cast<int32_t>(Model.size()))) << "step " << Step;
    }
    // Makes sure the run really built up a list; with few records the checks would prove little.
    EXPECT_GT(Model.size(), 50u);
    ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), Model);
  }
}

TEST_F(RecordListTest, SetRecNoFromAHiddenCurrentRecordReachesEveryRecord) {
  AppendIds(1, 10);
  S->SetRecNo(6);
  S->FilterFunc = [&](uint8_t* R) {
    return LoadAt<int32_t>(R, static_cast<size_t>(F(0)->DataOffset)) != 6;
  };
  S->FilterUpdated();  // the current record is now hidden and stays current
  ASSERT_EQ(CurrentId(), 6);
  // The hidden record has no number of its own to count from, so this checks that the search still
  // finds records lying before it.
  S->SetRecNo(3);
  EXPECT_EQ(CurrentId(), 3) << "a record before the hidden current one";
  // Now 6 is visible again and the current record 3 is the hidden one.
  S->FilterFunc = [&](uint8_t* R) {
    return LoadAt<int32_t>(R, static_cast<size_t>(F(0)->DataOffset)) != 3;
  };
  S->FilterUpdated();
  S->SetRecNo(1);
  EXPECT_EQ(CurrentId(), 1) << "the first record, from a hidden current one";
}

// Changing whether a record is visible, by a write or a delete, keeps the
// numbers of the others consecutive and the count right.
TEST_F(RecordListTest, VisibilityChangesKeepRecordNumbersConsecutive) {
  // IDs of 50 and above are hidden, so writing a new ID is enough to hide or show a record.
  auto Below50 = [&](uint8_t* R) {
    return LoadAt<int32_t>(R, static_cast<size_t>(F(0)->DataOffset)) < 50;
  };
  // Id is used as a list position, Id - 1, because a hidden record cannot be reached by number.
  // That holds while no record has been removed. Fill brings new objects for the complex fields,
  // so those of the stored record are freed first.
  auto Rewrite = [&](int32_t Id, int32_t NewId) {
    S->GotoItem(ItemAt(Id - 1));
    S->FreeComplexFields(H::Data(S->CurrentItem), true);
    S->UpdateRecord(Fill(NewId));
  };
  {
    SCOPED_TRACE("update hides the second of ten");
    AppendIds(1, 10);
    S->FilterFunc = Below50;
    S->FilterUpdated();
    Rewrite(2, 99);
    ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {1, 3, 4, 5, 6, 7, 8, 9, 10});
  }
  {
    SCOPED_TRACE("update shows it again");
    Rewrite(2, 2);
    ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), Range(1, 10));
  }
  {
    SCOPED_TRACE("deleting a hidden record near the start");
    // ID 98 hides the record again, so the delete below must change neither the count nor a
    // number.
    Rewrite(2, 98);
    S->GotoItem(ItemAt(1));
    S->DeleteRecord();
    ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {1, 3, 4, 5, 6, 7, 8, 9, 10});
  }
  // Posts the current record with a new ID; it stays current.
  auto Post = [&](int32_t NewId) {
    // S->GetRecord would move on from a hidden record, so the copy is taken from the block
    // manager. The new ID is put between EditRecord and PostRecord.
    uint8_t* Edit = S->AllocRecBuf();
    S->BlockManager->GetRecord(S->CurrentItem, Edit);  // also while hidden
    S->EditRecord(Edit);
    S->PutField(F(0), Edit, &NewId, 0);
    S->PostRecord(Edit);
    TData::FreeRecBuf(Edit);
    EXPECT_EQ(CurrentId(), NewId);
  };
  // Moves the same rule from FilterFunc to the OnFilter event. FilterUpdated then works out the
  // answers anew.
  S->FilterFunc = nullptr;
  S->OnFilter = Below50;
  S->FilterUpdated();
  S->SetRecNo(2);
  ASSERT_EQ(CurrentId(), 3);
  // clang-format off
  const struct {
    const char* Name;
    int Index;  // in the list
    int32_t NewId;
    std::vector<int32_t> Ids;
  } Posts[] = {
      {"a post that the filter event rejects", 1, 97, {1, 4, 5, 6, 7, 8, 9, 10}},
      {"a hidden record posted and still rejected", 1, 96, {1, 4, 5, 6, 7, 8, 9, 10}},
      {"a hidden record posted and now accepted", 1, 3, {1, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"a visible record posted and still accepted", 2, 44, {1, 3, 44, 5, 6, 7, 8, 9, 10}},
  };
  // clang-format on
  for (const auto& C : Posts) {
    // The cases build on one another. Index 1 is the record with ID 3: it becomes 97, then 96,
    // then 3 again. Index 2 is the record with ID 4 and becomes 44.
    SCOPED_TRACE(C.Name);
    S->GotoItem(ItemAt(C.Index));
    Post(C.NewId);
    ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), C.Ids);
  }
}

// ---- items and bookmarks ----

TEST_F(RecordListTest, GotoItemRefusesFreedItems) {
  AppendIds(1, 3);
  PItemHeader Second = ItemAt(1);
  PItemHeader First = ItemAt(0);
  EXPECT_TRUE(S->GotoItem(Second));
  S->DeleteRecord();
  // Reading the marker of a deleted item works here because other items keep its block alive.
  // After FreeData below the pointers are just passed to the checks and no longer read.
  EXPECT_EQ(H::GetMarker(Second), H::MarkerFree);
  EXPECT_FALSE(S->GotoItem(Second)) << "freed in a live block";
  EXPECT_FALSE(S->IsItemValid(Second));
  EXPECT_TRUE(S->IsItemValid(First));

  S->FreeData();  // every block goes
  EXPECT_FALSE(S->GotoItem(First)) << "its block is gone";
  EXPECT_FALSE(S->IsItemValid(First));
}

TEST_F(RecordListTest, Bookmarks) {
  AppendIds(1, 5);
  S->SetRecNo(3);
  TRecBookmark B1;
  TRecBookmark B2;
  S->GetBookmark(&B1);
  S->GetBookmark(&B2);
  EXPECT_EQ(S->CompareBookmarks(&B1, &B2), 0);
  S->SetRecNo(5);
  TRecBookmark B5;
  S->GetBookmark(&B5);
  // -1 means that the first bookmark lies before the second: record 3 against record 5.
  EXPECT_EQ(S->CompareBookmarks(&B1, &B5), -1);
  S->SetToBookmark(&B1);
  EXPECT_EQ(CurrentId(), 3);

  // After FreeData a bookmark resolves by its record number, never through its
  // old item.
  S->FreeData();
  AppendIds(11, 15);
  // The bookmark was taken at number 3. The new filling has a third record, ID 13, so it is valid
  // again and leads there.
  EXPECT_TRUE(S->BookmarkValid(&B1));
  S->SetToBookmark(&B1);
  EXPECT_EQ(CurrentId(), 13);
  EXPECT_EQ(S->CompareBookmarks(&B1, &B5), -1);

  TRecBookmark B2nd;
  S->SetRecNo(2);
  S->GetBookmark(&B2nd);
  S->OnFilter = [&](uint8_t* R) {
    return LoadAt<int32_t>(R, static_cast<size_t>(F(0)->DataOffset)) != 12;
  };
  // Bookmark B2nd stands on ID 12, the record this filter hides.
  S->FilterUpdated();
  EXPECT_FALSE(S->BookmarkValid(&B2nd)) << "a hidden item's bookmark is not valid";
  EXPECT_FALSE(S->BookmarkValid(nullptr));
}

// Bookmarks of an earlier filling compare by record number, even where new records now sit in
// their old items' memory in another order.
TEST_F(RecordListTest, BookmarksOfAnEarlierFillingCompareByRecordNumber) {
  AppendIds(1, 5);
  TRecBookmark B[5];
  for (int32_t k = 0; k < 5; ++k) {
    S->SetRecNo(k + 1);
    S->GetBookmark(&B[k]);
  }
  S->FreeData();
  for (int32_t i = 1; i <= 5; ++i) {
    // The new list runs 15, 14, 13, 12, 11, the reverse of the order in which the records were
    // made. Comparing through old item addresses could therefore give the opposite sign.
    S->SetToBegin();
    Add(10 + i);  // each new record goes first
  }
  for (int32_t a = 0; a < 5; ++a)
    for (int32_t b = 0; b < 5; ++b) {
      SCOPED_TRACE(testing::Message() << a + 1 << " against " << b + 1);
      EXPECT_EQ(S->CompareBookmarks(&B[a], &B[b]), a < b ? -1 : (a > b ? 1 : 0));
    }
}

// ---- visibility ----

TEST_F(RecordListTest, FilterEventRunsOncePerItemUnlessNoCache) {
  AppendIds(1, 4);
  int Calls = 0;
  S->OnFilter = [&](uint8_t*) {
    ++Calls;
    return true;
  };
  S->FilterUpdated();
  // The number of calls made by the update is left open; what counts is that the two walks below
  // add none.
  const int AfterUpdate = Calls;
  EXPECT_EQ(VisibleIds(), Range(1, 4));
  EXPECT_EQ(VisibleIds(), Range(1, 4));
  EXPECT_EQ(Calls, AfterUpdate) << "answers are cached in the items";

  S->SetRecNo(2);
  // Frees the stored record's objects before Fill supplies new ones.
  S->FreeComplexFields(H::Data(S->CurrentItem), true);
  S->PutRecord(Fill(2));  // a write resets that item's answer
  Calls = 0;
  VisibleIds();
  EXPECT_EQ(Calls, 1);

  S->SetFilterNoCache();
  Calls = 0;
  VisibleIds();
  VisibleIds();
  // Two walks over four records, asked afresh each time.
  EXPECT_EQ(Calls, 8);
  S->ClearFilterNoCache();
}

TEST_F(RecordListTest, PostingARejectedRecordKeepsItCurrent) {
  AppendIds(1, 3);
  S->OnFilter = [&](uint8_t* R) {
    return LoadAt<int32_t>(R, static_cast<size_t>(F(0)->DataOffset)) < 50;
  };
  S->FilterUpdated();
  S->SetRecNo(2);
  uint8_t* Edit = S->AllocRecBuf();
  S->GetRecord(Edit);
  S->EditRecord(Edit);
  const int32_t Id = 99;
  S->PutField(F(0), Edit, &Id, 0);
  S->PostRecord(Edit);
  TData::FreeRecBuf(Edit);
  // The posted record is now hidden but stays current, and the count falls from 3 to 2. VisibleIds
  // comes last because it moves the position.
  EXPECT_EQ(CurrentId(), 99);
  EXPECT_EQ(S->RecordCount, 2);
  EXPECT_EQ(VisibleIds(), (std::vector<int32_t>{1, 3}));
}

// ---- cached updates ----

class CachedUpdatesTest : public RecordListTest {
 protected:
  // The three records are added before cached updates are switched on, so they start out
  // unmodified and without cache entries. The handler logs the kind and the current item's ID for
  // each call, then takes the next entry of Answers, or urApplied once none is left.
  void SetUp() override {
    RecordListTest::SetUp();
    AppendIds(1, 3);
    S->SetCachedUpdates(true);
    S->OnApplyRecord = [this](TUpdateRecKind Kind, TUpdateRecAction& Action, bool) {
      Applied.push_back({Kind, IdOf(S->CurrentItem)});
      if (Raise) throw Exception("apply failed");
      Action = Answers.empty() ? urApplied : Answers.front();
      if (!Answers.empty()) Answers.erase(Answers.begin());
    };
  }
  // RecNo must name a visible record, as SetRecNo would otherwise keep the old position and the
  // wrong record would be edited. An empty Blob leaves the Data field alone.
  void Update(int32_t RecNo, int32_t NewId, const std::string& Blob = "") {
    S->SetRecNo(RecNo);
    uint8_t* Edit = S->AllocRecBuf();
    S->GetRecord(Edit);
    S->EditRecord(Edit);
    S->PutField(F(0), Edit, &NewId, 0);
    if (!Blob.empty())
      S->WriteBlobField(F(2), Edit, 0, static_cast<uint32_t>(Blob.size()), Blob.data());
    S->PostRecord(Edit);
    TData::FreeRecBuf(Edit);
  }
  void Insert(int32_t Id) {
    S->SetToEnd();
    S->InsertRecord(Fill(Id));
  }
  void Delete(int32_t RecNo) {
    // With cached updates a stored record is just marked as deleted: it keeps its place in the
    // list and stays current until a commit or a revert.
    S->SetRecNo(RecNo);
    S->DeleteRecord();
  }
  std::vector<uint8_t> Results() {
    // Results come in cache order, which is the order in which the changes were made and not the
    // list order.
    std::vector<uint8_t> R;
    for (TCacheItem* E = S->FirstCacheItem; E; E = E->Next)
      R.push_back(H::GetUpdateResult(E->Item));
    return R;
  }
  int CacheCount() {
    int n = 0;
    for (TCacheItem* E = S->FirstCacheItem; E; E = E->Next) ++n;
    return n;
  }
  struct TApplied {
    TUpdateRecKind Kind;
    int32_t Id;
    // Lets whole vectors of applied records be compared in one check.
    bool operator==(const TApplied&) const = default;
  };
  std::vector<TApplied> Applied;
  std::vector<TUpdateRecAction> Answers;
  bool Raise = false;
};

TEST_F(CachedUpdatesTest, InsertThenUpdateAppliesOneInsert) {
  Insert(4);
  Update(4, 40);
  // The update folds into the pending insert: the record stays appended and needs no rollback
  // copy, as it had no earlier stored state.
  EXPECT_EQ(H::GetStatus(S->CurrentItem), isAppended);
  EXPECT_EQ(H::GetRollbackItem(S->CurrentItem), nullptr);
  // The argument is a mask with one bit per kind, as in 1u << ukDelete; 7 selects insert, update
  // and delete.
  S->ApplyUpdates(7);
  EXPECT_EQ(Applied, (std::vector<TApplied>{{ukInsert, 40}}));
}

TEST_F(CachedUpdatesTest, InsertThenDeleteAppliesNothing) {
  Insert(4);
  EXPECT_EQ(S->RecordCount, 4);
  Delete(4);
  // The record was never applied, so insert and delete cancel out and the cache entry goes with
  // the record.
  EXPECT_EQ(CacheCount(), 0);
  EXPECT_EQ(S->RecordCount, 3);
  S->ApplyUpdates(7);
  EXPECT_TRUE(Applied.empty());
}

// Deleting a record that a filter hides changes no count and no number, whatever its state.
TEST_F(CachedUpdatesTest, DeletingAHiddenRecordKeepsCountAndNumbers) {
  // The list is now 10, 2, 3, 4, of which the filter leaves 2 and 3.
  Insert(4);
  Update(1, 10);
  S->FilterFunc = [&](uint8_t* R) {
    return LoadAt<int32_t>(R, static_cast<size_t>(F(0)->DataOffset)) < 4;
  };
  S->FilterUpdated();
  ASSERT_EQ(S->RecordCount, 2);
  // clang-format off
  const struct {
    const char* Name;
    int Index;  // in the list
  } Cases[] = {{"inserted", 3}, {"updated", 0}};
  // clang-format on
  for (const auto& C : Cases) {
    // The inserted record at index 3 goes first, so index 0 still names the updated one. Deleting
    // that one brings back its old ID 1, which the filter accepts, yet it must stay uncounted
    // because it is now deleted.
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(S->GotoItem(ItemAt(C.Index)));
    S->DeleteRecord();
    ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {2, 3});
  }
}

// Reverting one record puts it back among the numbered records.
TEST_F(CachedUpdatesTest, RevertingOneRecordRenumbers) {
  Delete(2);
  ASSERT_EQ(CurrentId(), 2) << "the deleted record stays current";
  S->RevertRecord();
  ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {1, 2, 3});
  Insert(4);
  S->GotoItem(ItemAt(1));
  Delete(2);
  // The deleted record 2 still takes up index 1, so the inserted one is found at index 3.
  S->GotoItem(ItemAt(3));
  S->RevertRecord();  // the inserted record goes
  ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {1, 3});
}

// Without cached filter answers, a write that shows a deleted record counts it as with them.
TEST_F(CachedUpdatesTest, PostingADeletedRecordWithoutAnswerCacheCountsIt) {
  S->SetFilterNoCache();
  Delete(2);
  ASSERT_EQ(S->RecordCount, 2);
  uint8_t* Edit = S->AllocRecBuf();
  // The deleted record is current but hidden, and S->GetRecord would move on to the next visible
  // one.
  S->BlockManager->GetRecord(S->CurrentItem, Edit);
  S->EditRecord(Edit);
  const int32_t Id = 20;
  S->PutField(F(0), Edit, &Id, 0);
  S->PostRecord(Edit);
  TData::FreeRecBuf(Edit);
  ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {1, 20, 3});
  S->ClearFilterNoCache();
}

// Where deleted records are shown, deleting one keeps it numbered.
TEST_F(CachedUpdatesTest, DeletedRecordsShownKeepTheirNumbers) {
  S->SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) |
                        ItemTypeBit(isAppended) | ItemTypeBit(isDeleted));
  Update(2, 20);
  Delete(2);
  // Deleting the updated record restores its old values, so its ID reads 2 again and not 20.
  ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {1, 2, 3});
}

// A view of the changed records only: committed records leave it, counted out.
TEST_F(CachedUpdatesTest, CommittedRecordsLeaveAViewOfChangedRecords) {
  Update(2, 20);
  Insert(4);
  S->SetFilterItemTypes(ItemTypeBit(isUpdated) | ItemTypeBit(isAppended));
  ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {20, 4});
  // Both entries become unmodified, a state this view does not include, so the count must fall
  // from 2 to 0.
  S->CommitUpdates();
  EXPECT_EQ(S->RecordCount, 0);
  EXPECT_TRUE(VisibleIds().empty());

  // Deleted records shown until the commit removes them, the last one included.
  S->SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isDeleted));
  ASSERT_EQ(S->RecordCount, 4);
  // Deleted records stay in this view and keep their numbers, so the loop can count upwards;
  // otherwise the later records would move down after each delete.
  for (int32_t RecNo = 1; RecNo <= 4; ++RecNo) Delete(RecNo);
  ExpectNumbersMatch(*S, static_cast<size_t>(F(0)->DataOffset), {1, 20, 3, 4});
  S->CommitUpdates();
  EXPECT_EQ(S->FirstItem, nullptr);
  EXPECT_EQ(S->RecordCount, 0);
}

TEST_F(CachedUpdatesTest, UpdateThenDeleteRevertsAndAppliesOneDelete) {
  Update(2, 20, "new");
  Delete(2);
  EXPECT_EQ(H::GetStatus(S->CurrentItem), isDeleted);
  EXPECT_EQ(IdOf(S->CurrentItem), 2) << "the old values are back";
  // The deleted record is still in the list but no longer counted.
  EXPECT_EQ(S->RecordCount, 2);
  S->ApplyUpdates(7);
  // The pending update is dropped, and the handler sees the ID the record had before it, 2.
  EXPECT_EQ(Applied, (std::vector<TApplied>{{ukDelete, 2}}));
}

TEST_F(CachedUpdatesTest, KindsAndSkip) {
  Update(1, 10);
  Insert(4);
  Delete(2);
  S->ApplyUpdates(1u << ukDelete);
  // The unselected update and insert are marked urFail. That cannot come from the handler, which
  // answers urApplied while Answers is empty.
  EXPECT_EQ(Results(), (std::vector<uint8_t>{urFail, urFail, urApplied}));

  Applied.clear();
  Answers = {urSkip};
  S->ApplyUpdates(1u << ukUpdate);
  EXPECT_EQ(Results()[0], urSkip);
  PItemHeader Item = S->FirstCacheItem->Item;
  EXPECT_EQ(IdOf(Item), 10);
  ASSERT_NE(H::GetRollbackItem(Item), nullptr);
  EXPECT_EQ(IdOf(H::GetRollbackItem(Item)), 1) << "urSkip keeps the rollback copy";
}

TEST_F(CachedUpdatesTest, SuspendedRunsAndRetry) {
  Update(1, 10);
  Update(2, 20);
  Update(3, 30);
  Insert(4);
  // The final urApplied settles the three suspended entries before it as well, so all four end up
  // applied.
  Answers = {urSuspended, urSuspended, urSuspended, urApplied};
  S->ApplyUpdates(7);
  EXPECT_EQ(Results(), (std::vector<uint8_t>(4, urApplied)));

  // Makes the applied entries pending again, so the same four changes can run a second time.
  S->RestoreUpdates();
  Applied.clear();
  // Records 10 and 20 are suspended, then the retry at 30 goes back to the start of the suspended
  // run. So 10, 20 and 30 come again, followed by 4: seven calls for four changes.
  Answers = {urSuspended, urSuspended, urRetry, urApplied, urApplied, urApplied, urApplied};
  S->ApplyUpdates(7);
  std::vector<int32_t> Ids;
  for (const TApplied& A : Applied) Ids.push_back(A.Id);
  EXPECT_EQ(Ids, (std::vector<int32_t>{10, 20, 30, 10, 20, 30, 4}));
  EXPECT_EQ(Results(), (std::vector<uint8_t>(4, urApplied)));
}

TEST_F(CachedUpdatesTest, RaisingHandlerKeepsResultsSoFar) {
  Update(1, 10);
  Update(2, 20);
  Update(3, 30);
  Answers = {urApplied};
  S->OnApplyRecord = [this](TUpdateRecKind, TUpdateRecAction& Action, bool) {
    if (IdOf(S->CurrentItem) == 20) throw Exception("apply failed");
    Action = urApplied;
  };
  // Starts from a position other than the failing record, so the check below shows that the
  // exception leaves the failing record current.
  S->SetRecNo(3);
  EXPECT_THROW(S->ApplyUpdates(7), Exception);
  // The first result is kept, the raising entry counts as failed and the third was not reached.
  EXPECT_EQ(Results(), (std::vector<uint8_t>{urApplied, urFail, urNone}));
  EXPECT_EQ(IdOf(S->CurrentItem), 20);
  EXPECT_FALSE(S->InApplyUpdates);
}

TEST_F(CachedUpdatesTest, CommitKeepsFailedEntriesAndRestoreMakesPending) {
  Update(1, 10);
  Update(2, 20);
  Answers = {urFail, urApplied, urFail};
  S->ApplyUpdates(7);
  S->CommitUpdates();
  // The applied update of 20 leaves the cache and its record becomes unmodified. The failed one
  // stays as the single entry, first and last at once.
  ASSERT_EQ(CacheCount(), 1);
  EXPECT_EQ(IdOf(S->FirstCacheItem->Item), 10);
  EXPECT_EQ(S->LastCacheItem, S->FirstCacheItem);
  EXPECT_EQ(H::GetStatus(ItemAt(1)), isUnmodified);

  Answers = {urApplied};
  S->ApplyUpdates(7);
  // Nothing is pending although the entry is still cached: it leaves the cache with a commit, not
  // with the apply.
  EXPECT_FALSE(S->GetUpdatesPending());
  // Before the apply the rollback held 1; the apply moved the applied 10 into
  // it.
  PItemHeader Item = S->FirstCacheItem->Item;
  EXPECT_EQ(IdOf(H::GetRollbackItem(Item)), 10);
  S->RestoreUpdates();
  EXPECT_TRUE(S->GetUpdatesPending());
  EXPECT_EQ(IdOf(H::GetRollbackItem(Item)), 1);
}

TEST_F(CachedUpdatesTest, CancelShowsDeletedRecordsAndRestoresBlobs) {
  S->SetRecNo(1);
  S->GetRecord(Buf);
  // The record is not put back after this write. The text reaches the stored record through the
  // blob object that Buf shares with it.
  S->WriteBlobField(F(2), Buf, 0, 3, "old");
  S->GetBlob(F(2), Buf)->Commit();
  Update(1, 10, "new");
  // The item stays in place through the update and the cancel, so this pointer serves for the
  // checks before and after.
  PItemHeader Item = ItemAt(0);
  ASSERT_NE(H::GetRollbackItem(Item), nullptr);
  auto* OldBlob = static_cast<TBlob*>(
      TData::GetObjectFromBuf(H::Data(H::GetRollbackItem(Item)) + F(2)->DataOffset));
  EXPECT_EQ(OldBlob->GetAsString(), "old") << "the rollback copy keeps the blob's old content";
  Delete(3);
  EXPECT_EQ(S->RecordCount, 2);
  S->CancelUpdates();
  // Record 3 counts again once its delete is cancelled, and record 1 has its old ID back.
  EXPECT_EQ(S->RecordCount, 3);
  EXPECT_EQ(VisibleIds(), Range(1, 3));
  // Looked up again in the record itself, since the cancel may have changed which blob object it
  // holds.
  auto* Blob = static_cast<TBlob*>(TData::GetObjectFromBuf(H::Data(Item) + F(2)->DataOffset));
  EXPECT_EQ(Blob->GetAsString(), "old");
  EXPECT_EQ(CacheCount(), 0);
}

}  // namespace
}  // namespace tvx
