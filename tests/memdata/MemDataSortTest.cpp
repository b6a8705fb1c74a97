// Sorting by IndexFieldNames: the column grammar, record order, and keeping records in order
// through inserts, updates and cached updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "memdata/MemDataFilter.h"
#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace tvx {
namespace {

using H = TItemHeader;
using test::MessageOf;

class TSortStore : public test::TSpecStore<> {
 public:
  explicit TSortStore(TCreateKey Key)
      : TSpecStore(Key, {{"ID", fdtInt32},
                         {"Name", fdtString, 20},
                         {"Date", fdtInt32},
                         {"My Field", fdtInt32},
                         {"A", fdtInt32}}) {}
};

class SortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = TData::Create<TSortStore>();
    S->Open();
    Buf = S->AllocRecBuf();
  }
  void TearDown() override {
    TData::FreeRecBuf(Buf);
    S.reset();
  }
  TFieldDesc* F(const char* Name) { return S->FieldByName(Name); }
  uint8_t* Fill(int32_t Id, const char* Name) {
    S->InitRecord(Buf);
    S->PutField(F("ID"), Buf, &Id, 0);
    if (Name) S->PutField(F("Name"), Buf, Name, static_cast<uint16_t>(std::strlen(Name)));
    return Buf;
  }
  void Append(int32_t Id, const char* Name) {
    S->SetToEnd();
    S->AddRecord(Fill(Id, Name));
  }
  int32_t IdOf(PItemHeader P) {
    return LoadAt<int32_t>(H::Data(P), static_cast<size_t>(F("ID")->DataOffset));
  }
  // IDs in list order, with a check that the record numbers run 1 .. n.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> R;
    int32_t n = 0;
    for (PItemHeader P = S->FirstItem; P; P = H::GetNext(P)) {
      if (S->OmitRecord(P)) continue;
      R.push_back(IdOf(P));
      EXPECT_EQ(H::GetOrder(P) + S->RecNoOffset, ++n);
    }
    return R;
  }
  void Set(const std::string& Text) { S->SetIndexFieldNames(Text); }
  // Edits the current record's Name and posts it.
  void PostName(const char* Name) {
    uint8_t* Edit = S->AllocRecBuf();
    S->GetRecord(Edit);
    S->EditRecord(Edit);
    S->PutField(F("Name"), Edit, Name, static_cast<uint16_t>(std::strlen(Name)));
    S->PostRecord(Edit);
    TData::FreeRecBuf(Edit);
  }
  std::string SetError(const std::string& Text) {
    return MessageOf<Exception>([&] { S->SetIndexFieldNames(Text); });
  }

  TDataPtr<TSortStore> S;
  uint8_t* Buf = nullptr;
};

TEST_F(SortTest, IndexFieldNamesGrammar) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Fields;
    std::vector<bool> Descending;
    std::vector<TSortType> Types;
  };
  const TCase Cases[] = {
      {"Name DESC; ID", {"Name", "ID"}, {true, false}, {stCaseSensitive, stCaseSensitive}},
      {"[Date] CIS", {"Date"}, {false}, {stCaseInsensitive}},
      {"Name, , ID ASC BIN", {"Name", "ID"}, {false, false}, {stCaseSensitive, stBinary}},
      {"name", {"Name"}, {false}, {stCaseSensitive}},
      {"NAME desc", {"Name"}, {true}, {stCaseSensitive}},
      {"'My Field'", {"My Field"}, {false}, {stCaseSensitive}},
      {"A DESC CIS", {"A"}, {true}, {stCaseInsensitive}},
      {"A CIS DESC", {"A"}, {true}, {stCaseInsensitive}},
      {"  ", {}, {}, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    Set(C.Text);
    ASSERT_EQ(S->IndexFields->Count(), static_cast<int32_t>(C.Fields.size()));
    for (int32_t i = 0; i < S->IndexFields->Count(); ++i) {
      const TSortColumn* Col = S->IndexFields->Items(i);
      EXPECT_EQ(Col->Field->Name, C.Fields[static_cast<size_t>(i)]);
      EXPECT_EQ(Col->Descending, C.Descending[static_cast<size_t>(i)]);
      EXPECT_EQ(Col->SortType, C.Types[static_cast<size_t>(i)]);
    }
  }
  for (const char* Bad : {"Date", "A DESC ASC", "A CIS BIN", "Name DESC DESC", "Name -", "(A)"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(SetError(Bad), "Invalid IndexFieldNames format!");
  }
}

TEST_F(SortTest, UnknownFieldKeepsColumnsAndLeavesTheListUnsorted) {
  Append(1, "b");
  Append(2, "a");
  EXPECT_EQ(SetError("Name; X"), "Field X not found");
  EXPECT_EQ(S->IndexFields->Count(), 1);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2}));
}

TEST_F(SortTest, NullsFirstAscendingLastDescending) {
  Append(1, "b");
  Append(2, nullptr);
  Append(3, "a");
  Set("Name");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{2, 3, 1}));
  Set("Name DESC");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 3, 2}));
}

TEST_F(SortTest, RandomRecordsMatchAStableSort) {
  struct TRow {
    int32_t Id;
    std::string Name;
  };
  std::mt19937 Rng(15);
  std::vector<TRow> Rows;
  std::vector<int32_t> Perm(10000);
  for (int32_t i = 0; i < 10000; ++i) Perm[static_cast<size_t>(i)] = i;
  std::shuffle(Perm.begin(), Perm.end(), Rng);
  for (int32_t Id : Perm) {
    std::string Name(1 + Rng() % 3, 'a');
    for (char& c : Name) c = "aAbB_"[Rng() % 5];
    Rows.push_back({Id, Name});
    Append(Id, Name.c_str());
  }
  Set("Name BIN; ID DESC");
  std::stable_sort(Rows.begin(), Rows.end(), [](const TRow& A, const TRow& B) {
    if (A.Name != B.Name) return A.Name < B.Name;
    return A.Id > B.Id;
  });
  std::vector<int32_t> Want;
  for (const TRow& R : Rows) Want.push_back(R.Id);
  EXPECT_EQ(Ids(), Want);
}

TEST_F(SortTest, SameTextClearedTextAndPlacedRecords) {
  Append(3, "c");
  Append(1, "a");
  Append(2, "b");
  Set("Name");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
  // Changing a key behind the store's back, then the same text: nothing is re-sorted.
  StoreAt<char>(H::Data(S->FirstItem), static_cast<size_t>(F("Name")->DataOffset), 'z');
  Set("Name");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
  StoreAt<char>(H::Data(S->FirstItem), static_cast<size_t>(F("Name")->DataOffset), 'a');

  S->SetToBegin();
  S->AddRecord(Fill(4, "bb"));  // lands in place
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 4, 3}));
  Append(0, "0");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{0, 1, 2, 4, 3}));

  Set("");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{3, 1, 2, 0, 4})) << "fetch order, inserted ones last";
}

// The fetch order is saved by the first sort, not by a renumbering before it: a record that a
// filter hid for a while goes back to its place.
TEST_F(SortTest, FilterBeforeTheFirstSortKeepsTheFetchOrder) {
  for (int32_t i = 1; i <= 5; ++i) Append(i, std::string(1, static_cast<char>('a' + i)).c_str());
  S->FilterFunc = [&](uint8_t* R) {
    return LoadAt<int32_t>(R, static_cast<size_t>(F("ID")->DataOffset)) != 2;
  };
  S->FilterUpdated();
  S->FilterFunc = nullptr;
  S->FilterUpdated();
  Set("Name DESC");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{5, 4, 3, 2, 1}));
  Set("");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(SortTest, RaisedKeyMovesToTheEnd) {
  for (int32_t i = 1; i <= 5; ++i) Append(i, std::string(1, static_cast<char>('a' + i)).c_str());
  Set("Name");
  S->SetRecNo(2);
  ASSERT_EQ(IdOf(S->CurrentItem), 2);
  PostName("zz");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 3, 4, 5, 2}));
  EXPECT_EQ(S->GetRecNo(), 5);
}

// A post runs without the filter event; the renumbering of a moved record must not count the
// records that the event hides.
TEST_F(SortTest, PostingUnderAFilterEventKeepsTheCount) {
  for (int32_t i = 1; i <= 5; ++i) Append(i, std::string(1, static_cast<char>('a' + i)).c_str());
  S->OnFilter = [&](uint8_t* R) {
    return LoadAt<int32_t>(R, static_cast<size_t>(F("ID")->DataOffset)) % 2 == 1;
  };
  S->FilterUpdated();
  Set("Name");
  S->SetRecNo(1);
  ASSERT_EQ(IdOf(S->CurrentItem), 1);
  PostName("zz");
  EXPECT_EQ(Ids(), (std::vector<int32_t>{3, 5, 1}));
  EXPECT_EQ(S->RecordCount, 3);
}

TEST_F(SortTest, CachedUpdatesKeepTheOrder) {
  for (int32_t i = 1; i <= 4; ++i) Append(i, std::string(1, static_cast<char>('a' + i)).c_str());
  Set("Name");
  S->SetCachedUpdates(true);
  S->OnApplyRecord = [this](TUpdateRecKind, TUpdateRecAction& Action, bool) {
    // The handler rewrites the key of the record it applies.
    S->PutField(F("Name"), S->NewCacheRecBuf, "a", 1);
    Action = urApplied;
  };
  uint8_t* NewBuf = S->AllocRecBuf();
  uint8_t* OldBuf = S->AllocRecBuf();
  S->SetCacheRecBuf(NewBuf, OldBuf);
  S->SetRecNo(3);  // ID 3, "d"
  uint8_t* Edit = S->AllocRecBuf();
  S->GetRecord(Edit);
  S->EditRecord(Edit);
  S->PutField(F("Name"), Edit, "z", 1);
  S->PostRecord(Edit);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 4, 3}));
  S->CancelUpdates();
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3, 4})) << "the reverted record is back in place";

  S->SetRecNo(4);  // ID 4, "e"
  S->GetRecord(Edit);
  S->EditRecord(Edit);
  S->PutField(F("Name"), Edit, "f", 1);
  S->PostRecord(Edit);
  S->ApplyUpdates(7);  // the handler makes it "a"
  EXPECT_EQ(Ids(), (std::vector<int32_t>{4, 1, 2, 3}));
  S->SetCacheRecBuf(nullptr, nullptr);
  TData::FreeRecBuf(Edit);
  TData::FreeRecBuf(NewBuf);
  TData::FreeRecBuf(OldBuf);
}

// Whole-list sorts order exactly as CompareRecords does, equal keys in their earlier order:
// several columns, directions, sort types and nulls, and more columns than the per-record keys
// hold (the list is then sorted by CompareRecords itself).
TEST_F(SortTest, ListSortsOrderAsCompareRecords) {
  std::mt19937 Rng(2108);
  for (int32_t Id = 0; Id < 3000; ++Id) {
    std::string Name(Rng() % 3, 'a');
    for (char& c : Name) c = "aAbB "[Rng() % 5];
    Fill(Id, Rng() % 7 == 0 ? nullptr : Name.c_str());
    for (const char* Small : {"Date", "A", "My Field"}) {
      const int32_t v = static_cast<int32_t>(Rng() % 4) - 1;
      if (v >= 0) S->PutField(F(Small), Buf, &v, 0);
    }
    S->SetToEnd();
    S->AddRecord(Buf);
  }
  for (const char* Text :
       {"Name; ID", "Name CIS DESC; A; ID DESC", "A DESC; Name BIN",
        "[Date]; A DESC; Name CIS; 'My Field'", "A; [Date]; 'My Field'; Name DESC; ID"}) {
    SCOPED_TRACE(Text);
    Set("");
    std::vector<PItemHeader> Want;
    for (PItemHeader P = S->FirstItem; P; P = H::GetNext(P)) Want.push_back(P);
    Set(Text);
    std::stable_sort(Want.begin(), Want.end(), [this](PItemHeader A, PItemHeader B) {
      return S->CompareRecords(H::Data(A), H::Data(B)) < 0;
    });
    std::vector<int32_t> WantIds;
    for (PItemHeader P : Want) WantIds.push_back(IdOf(P));
    EXPECT_EQ(Ids(), WantIds);
  }
}

// A provider's own null test and value comparison decide the order of a sort.
class TProviderSortStore : public TSortStore {
 public:
  using TSortStore::TSortStore;
  // A name starting with "-" counts as null.
  bool GetNull(TFieldDesc* Field, uint8_t* RecBuf) override {
    if (Field->Name == "Name" && !TSortStore::GetNull(Field, RecBuf))
      return RecBuf[Field->DataOffset] == '-';
    return TSortStore::GetNull(Field, RecBuf);
  }
  // Integers compare by their last decimal digit.
  int32_t CompareFieldValue(const void* ValueAddr, int32_t ValueLen, uint16_t ValueType,
                            const void* DataBuf, int32_t DataLen, uint16_t FieldType,
                            bool HasParent, bool IsFixed, TCompareOptions Options) override {
    if (ValueType == fdtInt32 && FieldType == fdtInt32) {
      const int32_t a = LoadAt<int32_t>(ValueAddr) % 10;
      const int32_t b = LoadAt<int32_t>(DataBuf) % 10;
      return a < b ? -1 : (a > b ? 1 : 0);
    }
    return TSortStore::CompareFieldValue(ValueAddr, ValueLen, ValueType, DataBuf, DataLen,
                                         FieldType, HasParent, IsFixed, Options);
  }
};

TEST(ProviderSortTest, OverridesDecideTheOrder) {
  auto S = TData::Create<TProviderSortStore>();
  S->Open();
  uint8_t* Buf = S->AllocRecBuf();
  struct TRow {
    int32_t Id;
    const char* Name;
    int32_t A;
  };
  const TRow Rows[] = {{1, "b", 13}, {2, "-x", 11}, {3, "b", 21}, {4, "a", 7}, {5, "-y", 8}};
  for (const TRow& R : Rows) {
    S->InitRecord(Buf);
    S->PutField(S->FieldByName("ID"), Buf, &R.Id, 0);
    S->PutField(S->FieldByName("Name"), Buf, R.Name, static_cast<uint16_t>(std::strlen(R.Name)));
    S->PutField(S->FieldByName("A"), Buf, &R.A, 0);
    S->SetToEnd();
    S->AddRecord(Buf);
  }
  S->SetIndexFieldNames("Name; A");
  std::vector<int32_t> Got;
  for (PItemHeader P = S->FirstItem; P; P = H::GetNext(P))
    Got.push_back(
        LoadAt<int32_t>(H::Data(P), static_cast<size_t>(S->FieldByName("ID")->DataOffset)));
  // The "-" names first as nulls, in the order of A's last digit; then a, then b by that digit.
  EXPECT_EQ(Got, (std::vector<int32_t>{2, 5, 4, 3, 1}));
  TData::FreeRecBuf(Buf);
}

}  // namespace
}  // namespace tvx
