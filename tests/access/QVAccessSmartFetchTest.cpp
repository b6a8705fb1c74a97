// Smart fetch over a provider that answers from a vector of rows: the three open stages,
// windows of rows loaded by key, released rows, prefetched fields, vanished rows and the
// reference counts of buffers sharing a loaded row.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/access/GeneratorFixture.h"

namespace tvx::test {
namespace {

constexpr const char* cQuery = "SELECT A, B, C FROM T";

struct TSmartFetch {
  explicit TSmartFetch(int32_t RowCount, int32_t FetchRows = 2)
      : Owner(TGenRecordSet::Create()),
        RS(static_cast<TGenRecordSet&>(*Owner)),
        Generator(TDASQLGenerator::Create(TSQLGeneratorServiceClassOf<TTestService>::Instance())) {
    RS.Columns = {{"A", fdtInt32}, {"B", fdtString, 20}, {"C", fdtMemo}};
    for (int32_t i = 1; i <= RowCount; ++i)
      RS.Rows.push_back({Variant(i), Variant("b" + IntToStr(i)), Variant("c" + IntToStr(i))});
    RS.TablesInfo->Add()->SetTableName("T");
    RS.ResolveUpdatingTable();
    RS.SetProp(prKeyFields, Variant(std::string("A")));
    RS.SetProp(prFetchRows, Variant(FetchRows));
    RS.SetSQL(cQuery);
    Generator->SetRecordSet(&RS);
    RS.SQLGenerator = Generator.get();
    RS.SmartFetchState = sfMetaInfo;
  }
  ~TSmartFetch() {
    try {
      RS.Close();
    } catch (...) {
    }
  }
  TSmartFetch(const TSmartFetch&) = delete;
  TSmartFetch& operator=(const TSmartFetch&) = delete;

  PItemHeader Item(int32_t No) {
    PItemHeader I = RS.GetFirstItem();
    while (I && TItemHeader::GetOrder(I) != No) I = TItemHeader::GetNext(I);
    return I;
  }
  uint8_t* Rec(int32_t No) { return TItemHeader::Data(Item(No)); }
  uint8_t State(int32_t No) { return RS.GetSmartState(Rec(No)); }
  std::string Read(uint8_t* RecBuf, const char* Field) {
    Variant V;
    RS.GetFieldAsVariant(RS.FieldByName(Field), RecBuf, V);
    return V.IsNull() ? "null" : V.AsString();
  }
  std::vector<int> States() {
    std::vector<int> Result;
    for (PItemHeader I = RS.GetFirstItem(); I; I = TItemHeader::GetNext(I))
      Result.push_back(RS.GetSmartState(TItemHeader::Data(I)));
    return Result;
  }
  // A copy of item No's record, as an owner of the record set reads it.
  uint8_t* Copy(int32_t No) {
    uint8_t* Buf = RS.AllocRecBuf();
    RS.GotoItem(Item(No));
    RS.GetRecord(Buf);
    Copies.push_back(Buf);
    return Buf;
  }
  void FreeCopies() {
    for (uint8_t* Buf : Copies) TData::FreeRecBuf(Buf);
    Copies.clear();
  }

  Owned<TQVRecordSet> Owner;
  TGenRecordSet& RS;
  Owned<TDASQLGenerator> Generator;
  std::vector<uint8_t*> Copies;
};

TEST(QVAccessSmartFetchTest, OpenRunsThreeStagesAndKeepsKeysOnly) {
  TSmartFetch X(5);
  X.RS.Open();
  EXPECT_EQ(X.RS.SmartFetchState, sfDataByKey);
  EXPECT_EQ(X.RS.Cmd().Executed,
            (std::vector<std::string>{"SELECT A, B, C FROM T\nWHERE 1=0 ", "SELECT A FROM T"}));
  EXPECT_EQ(X.RS.GetRecordCount(), 5);
  EXPECT_EQ(X.States(), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(static_cast<TQVFieldDesc*>(X.RS.FieldByName("A"))->KeyQueryField);
  EXPECT_FALSE(static_cast<TQVFieldDesc*>(X.RS.FieldByName("B"))->KeyQueryField);

  // Reading B of row 3 loads rows 3 and 4 by key.
  EXPECT_EQ(X.Read(X.Rec(3), "B"), "b3");
  EXPECT_EQ(X.States(), (std::vector<int>{0, 0, 1, 1, 0}));
  EXPECT_EQ(X.RS.Cmd().Executed.back(), "SELECT A, B, C FROM T\nWHERE  ((A=?) OR (A=?)) ");
  EXPECT_EQ(X.Read(X.Rec(4), "C"), "c4");
  EXPECT_EQ(X.RS.Cmd().Executed.size(), 3u);

  // The last row: the window takes the row before it; the previous window is released.
  EXPECT_EQ(X.Read(X.Rec(5), "B"), "b5");
  EXPECT_EQ(X.States(), (std::vector<int>{0, 0, 0, 1, 1}));
  EXPECT_EQ(X.Read(X.Rec(1), "B"), "b1");
  EXPECT_EQ(X.States(), (std::vector<int>{1, 1, 0, 0, 0}));
  // The key parameters of a window replace those of the one before.
  EXPECT_EQ(X.RS.GetCommand()->Params.Count(), 2);

  // Closing gives the command its SQL back; opening again repeats the stages.
  X.RS.Close();
  EXPECT_EQ(X.RS.GetCommand()->SQL, cQuery);
  EXPECT_EQ(X.RS.GetCommand()->Params.Count(), 0);
  EXPECT_EQ(X.RS.SmartFetchState, sfMetaInfo);
  X.RS.Open();
  EXPECT_EQ(X.RS.SmartFetchState, sfDataByKey);
  EXPECT_EQ(X.Read(X.Rec(2), "B"), "b2");
}

TEST(QVAccessSmartFetchTest, RowsStayWithoutRelease) {
  TSmartFetch X(6);
  X.RS.SetProp(prSmartFetchReleaseRows, Variant(false));
  X.RS.Open();
  X.Read(X.Rec(1), "B");
  X.Read(X.Rec(5), "B");
  EXPECT_EQ(X.States(), (std::vector<int>{1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(X.Read(X.Rec(2), "C"), "c2");
  EXPECT_EQ(X.RS.Cmd().Executed.size(), 4u);
}

TEST(QVAccessSmartFetchTest, PrefetchedFieldsReadWithoutLoading) {
  TSmartFetch X(4);
  X.RS.SetProp(prSmartFetchKeyFields, Variant(std::string("B")));
  X.RS.Open();
  EXPECT_EQ(X.RS.Cmd().Executed.back(), "SELECT A, B FROM T");
  EXPECT_EQ(X.Read(X.Rec(2), "B"), "b2");
  EXPECT_EQ(X.Read(X.Rec(2), "A"), "2");
  EXPECT_EQ(X.States(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(X.Read(X.Rec(2), "C"), "c2");
  EXPECT_EQ(X.States(), (std::vector<int>{0, 1, 1, 0}));

  // Without prefetched fields even a key field loads the row.
  TSmartFetch Y(4);
  Y.RS.Open();
  EXPECT_EQ(Y.Read(Y.Rec(1), "A"), "1");
  EXPECT_EQ(Y.States(), (std::vector<int>{1, 1, 0, 0}));
}

TEST(QVAccessSmartFetchTest, VanishedRowsLeaveTheStore) {
  // Read through a copy: the copy gets the next row in place of the vanished one.
  TSmartFetch X(5);
  X.RS.Open();
  X.RS.Rows.erase(X.RS.Rows.begin() + 1);  // row 2 goes after the key query
  uint8_t* Buf = X.Copy(2);
  bool Resynced = false;
  X.RS.OnResync = [&] { Resynced = true; };
  EXPECT_EQ(X.Read(Buf, "B"), "b3");
  EXPECT_TRUE(Resynced);
  EXPECT_EQ(X.RS.GetRecordCount(), 4);
  std::vector<int32_t> Orders;
  for (PItemHeader I = X.RS.GetFirstItem(); I; I = TItemHeader::GetNext(I))
    Orders.push_back(TItemHeader::GetOrder(I));
  EXPECT_EQ(Orders, (std::vector<int32_t>{1, 2, 3, 4}));
  X.RS.ReleaseRecord(Buf);
  X.FreeCopies();

  // With prefetched key fields the reader is told; so is a reader of the item's own record.
  TSmartFetch Y(5);
  Y.RS.SetProp(prSmartFetchKeyFields, Variant(std::string("A")));
  Y.RS.Open();
  Y.RS.Rows.erase(Y.RS.Rows.begin() + 2);
  EXPECT_EQ(MessageOf([&] { Y.Read(Y.Rec(3), "B"); }), "Record is not found");
  EXPECT_EQ(Y.RS.GetRecordCount(), 4);

  // Without them a reader of the vanished item's own record is told too: that record is gone.
  TSmartFetch W(3);
  W.RS.Open();
  W.RS.Rows.erase(W.RS.Rows.begin());
  EXPECT_EQ(MessageOf([&] { W.Read(W.Rec(1), "B"); }), "Record is not found");
  EXPECT_EQ(W.RS.GetRecordCount(), 2);
  EXPECT_EQ(W.Read(W.Rec(1), "B"), "b2");

  // Every row of the window gone.
  TSmartFetch Z(1);
  Z.RS.Open();
  Z.RS.Rows.clear();
  uint8_t* Only = Z.Copy(1);
  EXPECT_EQ(MessageOf([&] { Z.Read(Only, "B"); }), "Record is not found");
  EXPECT_EQ(Z.RS.GetRecordCount(), 0);
  Z.FreeCopies();
}

// A user marker behind the key condition keeps its parameter from window to window.
TEST(QVAccessSmartFetchTest, UserParametersSurviveTheKeyParameters) {
  TSmartFetch X(4);
  X.RS.SetSQL("SELECT A, B, C FROM T GROUP BY A, B, C HAVING A > :Low");
  TParamDesc* Low = X.RS.GetCommand()->Params.GetItem(0);
  Low->SetValue(Variant(0));
  X.RS.Open();
  X.Read(X.Rec(1), "B");
  EXPECT_EQ(X.Read(X.Rec(4), "B"), "b4");
  TQVCommand& Cmd = *X.RS.GetCommand();
  EXPECT_EQ(Cmd.FinalSQL,
            "SELECT A, B, C FROM T\nWHERE  ((A=?) OR (A=?))  GROUP BY A, B, C HAVING A > ?");
  ASSERT_EQ(Cmd.Params.Count(), 3);
  EXPECT_EQ(Cmd.Params.GetItem(0)->GetName(), "P_0_A");
  EXPECT_EQ(Cmd.Params.GetItem(2), Low);
  EXPECT_EQ(Low->GetValue().AsInteger(), 0);
  X.RS.Close();
  ASSERT_EQ(Cmd.Params.Count(), 1);
  EXPECT_EQ(Cmd.Params.GetItem(0), Low);
  EXPECT_EQ(Cmd.ParamsInfo.Count(), 1);
  EXPECT_EQ(Cmd.ParamsInfo.GetItem(0)->ParamRef, Low);
}

TEST(QVAccessSmartFetchTest, ReopenRunsTheStagesAgain) {
  TSmartFetch X(3);
  X.RS.Open();
  X.Read(X.Rec(1), "B");
  X.RS.Reopen();
  EXPECT_EQ(X.RS.SmartFetchState, sfDataByKey);
  EXPECT_EQ(X.States(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(X.Read(X.Rec(3), "C"), "c3");
}

TEST(QVAccessSmartFetchTest, ManyVanishedRowsDoNotRecurse) {
  TSmartFetch X(10001, 1);
  X.RS.Open();
  X.RS.Rows.erase(X.RS.Rows.begin(), X.RS.Rows.begin() + 10000);
  uint8_t* Buf = X.Copy(1);
  EXPECT_EQ(X.Read(Buf, "B"), "b10001");
  EXPECT_EQ(X.RS.GetRecordCount(), 1);
  X.RS.ReleaseRecord(Buf);
  X.FreeCopies();
}

TEST(QVAccessSmartFetchTest, Failures) {
  {
    TSmartFetch X(3);
    X.RS.ChangedLayoutColumn = "B";
    X.RS.Open();
    EXPECT_EQ(MessageOf([&] { X.Read(X.Rec(1), "B"); }),
              "Fields of received result set do not correspond to fields of source dataset");
    EXPECT_FALSE(X.RS.FetchingByKeys);
  }
  {
    TSmartFetch X(3);
    X.RS.SetProp(prKeyFields, Variant(std::string()));
    X.RS.OnGetKeyFieldNames = [](const std::string&, const std::string&) { return std::string(); };
    EXPECT_EQ(MessageOf([&] { X.RS.Open(); }), "Key fields not found");
    EXPECT_EQ(X.RS.GetCommand()->SQL, cQuery);
  }
  for (const char* Stage : {"1=0", "SELECT A FROM T"}) {
    SCOPED_TRACE(Stage);
    TSmartFetch X(3);
    X.RS.Cmd().FailOn = Stage;
    EXPECT_EQ(MessageOf([&] { X.RS.Open(); }), "execute failed");
    EXPECT_EQ(X.RS.GetCommand()->SQL, cQuery);
    EXPECT_EQ(X.RS.SmartFetchState, sfMetaInfo);
  }
  {
    TSmartFetch X(3);
    X.RS.SetProp(prSmartFetchKeyFields, Variant(std::string("Z")));
    EXPECT_EQ(MessageOf([&] { X.RS.Open(); }), "Field Z not found");
  }
}

// A block whose read fails after some rows lets go of those rows' objects, both in a plain
// fetch and in a window loaded by key (whose block's slots are not marked in use yet).
TEST(QVAccessSmartFetchTest, FailedBlockReleasesTheRowsRead) {
  for (const bool Smart : {false, true}) {
    SCOPED_TRACE(Smart);
    TSmartFetch X(4, 3);
    if (Smart) {
      X.RS.Open();
      X.RS.FailAtRow = 2;
      EXPECT_EQ(MessageOf([&] { X.Read(X.Rec(1), "C"); }), "fetch failed");
    } else {
      X.RS.SmartFetchState = sfNone;
      X.RS.FailAtRow = 2;
      EXPECT_EQ(MessageOf([&] { X.RS.Open(); }), "fetch failed");
    }
    ASSERT_EQ(X.RS.Held.size(), 2u);
    for (TSharedObject* Object : X.RS.Held) {
      EXPECT_EQ(Object->RefCount(), 1);
      TSharedObject::Release(Object);
    }
  }
}

// Buffers sharing one loaded row count in its row slot; whichever goes last frees the values.
TEST(QVAccessSmartFetchTest, SharedRowReferences) {
  for (const bool WindowFirst : {false, true}) {
    SCOPED_TRACE(WindowFirst);
    TSmartFetch X(4);
    X.RS.Open();
    std::vector<uint8_t*> Bufs;
    for (int i = 0; i < 200; ++i) Bufs.push_back(X.Copy(1));
    for (uint8_t* Buf : Bufs) EXPECT_EQ(X.Read(Buf, "C"), "c1");
    const int32_t Slot = X.RS.GetRowSlot(X.Rec(1));
    ASSERT_GE(Slot, 0);
    EXPECT_EQ(X.RS.RowSlots[static_cast<size_t>(Slot)].Count, 301u);
    std::shuffle(Bufs.begin(), Bufs.end(), std::mt19937(7));
    if (WindowFirst) {
      X.Read(X.Rec(3), "B");  // the window of rows 1 and 2 is released, row 1 stays shared
      EXPECT_EQ(X.State(1), 2);
      EXPECT_EQ(X.RS.RowSlots[static_cast<size_t>(Slot)].Count, 300u);
    }
    for (uint8_t* Buf : Bufs) X.RS.ReleaseRecord(Buf);
    if (!WindowFirst) {
      EXPECT_EQ(X.RS.RowSlots[static_cast<size_t>(Slot)].Count, 101u);
      X.Read(X.Rec(3), "B");
    }
    EXPECT_EQ(X.State(1), 0);
    EXPECT_EQ(X.RS.GetRowSlot(X.Rec(1)), -1);
    EXPECT_EQ(X.RS.RowSlots[static_cast<size_t>(Slot)].InUse, 0);
    // The row loads again.
    EXPECT_EQ(X.Read(X.Rec(1), "C"), "c1");
    X.FreeCopies();
  }
}

}  // namespace
}  // namespace tvx::test
