// Loader: the INSERT it prepares, the row order of PutColumnData, when rows are sent, the
// parameter clean-up between rows, held blobs, columns from a table; and the alerter base.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "access/QVAccessLoader.h"
#include "common/TestTools.h"
#include "memdata/MemDataBlob.h"
#include "tests/access/AccessFakes.h"
#include "tests/access/LoaderFakes.h"

namespace tvx {
namespace {

using test::MessageOf;
using test::TFakeColumn;
using test::TFakeConnection;
using test::TFakeRecordSet;
using test::TRecordingCommand;
using test::TTestLoader;

// A table's fields as the record set describes them: the columns noted for the table name in
// its SQL, with those whose names start with "RO_" read-only. The last SQL is noted.
class TTableRecordSet : public TFakeRecordSet {
 public:
  explicit TTableRecordSet(TCreateKey Key) : TFakeRecordSet(Key) {}
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TTableRecordSet>(); }
  static std::string& LastSQL() {
    static std::string sql;
    return sql;
  }
  void InternalOpen(bool KeepFields) override {
    LastSQL() = GetSQL();
    Columns = {{"ID", fdtInt32},
               {"NAME", fdtString, 30},
               {"RO_STAMP", fdtInt64},
               {"AMOUNT", fdtFloat},
               {"DATA", fdtBlob}};
    TFakeRecordSet::InternalOpen(KeepFields);
  }
  void InternalInitFieldDescs() override {
    TFakeRecordSet::InternalInitFieldDescs();
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      TFieldDesc* f = Fields->Items(i);
      f->ActualFieldNo = i + 1;
      f->ReadOnly = f->Name.starts_with("RO_");
    }
  }
};

class TTableConnection : public TFakeConnection {
 public:
  static Owned<TTableConnection> Create() { return Constructed(new TTableConnection()); }
  const TQVRecordSetClass& GetRecordSetClass() const override {
    return TQVRecordSetClassOf<TTableRecordSet>::Instance();
  }

 protected:
  TTableConnection() = default;
};

void AddColumn(TQVLoader& L, const char* Name, uint16_t DataType, int32_t Size = 0) {
  test::AddLoaderColumn(L, Name, DataType, Size);
}

// Each execution's values as text: "~" for null, "blob:" and the bytes for a blob.
std::vector<std::vector<std::string>> AsText(const std::vector<std::vector<Variant>>& Rows) {
  std::vector<std::vector<std::string>> text;
  for (const auto& row : Rows) {
    std::vector<std::string>& out = text.emplace_back();
    for (const Variant& v : row) {
      if (v.IsNull())
        out.push_back("~");
      else if (v.IsByteArray()) {
        const std::vector<uint8_t> bytes = v.AsBytes();
        out.push_back("blob:" + std::string(bytes.begin(), bytes.end()));
      } else
        out.push_back(v.AsString());
    }
  }
  return text;
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    L = TTestLoader::Create();
    L->TableName = "T";
    AddColumn(*L, "ID", fdtInt32);
    AddColumn(*L, "NAME", fdtString, 20);
  }
  TTestLoader& Simple() { return static_cast<TTestLoader&>(*L); }
  std::vector<std::vector<std::string>> Executed() { return AsText(Simple().Cmd().Executed); }
  void Put(int32_t Col, int32_t Row, const Variant& V) { L->PutColumnData(Col, Row, V); }

  Owned<TQVLoader> L;
};

TEST_F(Loader, PrepareBuildsOneInsertWithInputParameters) {
  L->Prepare();
  TRecordingCommand& cmd = Simple().Cmd();
  EXPECT_EQ(cmd.GetSQL(), "INSERT INTO T(ID,NAME) VALUES (?,?)");
  EXPECT_EQ(cmd.FinalSQL, cmd.GetSQL());
  EXPECT_TRUE(cmd.KeepSQLUnparsed);
  EXPECT_TRUE(cmd.GetPrepared());
  ASSERT_EQ(cmd.Params.Count(), 2);
  const std::pair<uint16_t, int32_t> expected[] = {{fdtInt32, 0}, {fdtString, 20}};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TParamDesc* p = cmd.Params.GetItem(i);
    EXPECT_EQ(p->GetDataType(), expected[i].first);
    EXPECT_EQ(p->GetSize(), expected[i].second);
    EXPECT_EQ(p->GetParamType(), pdInput);
  }
  EXPECT_EQ(L->LastRow, -1);
  EXPECT_EQ(L->LoadedRows, 0);
}

TEST_F(Loader, NamesAreNormalisedAndQuoteNamesReachesColumnsOnly) {
  struct TCase {
    const char* Table;
    bool Quote;
    const char* SQL;
  };
  const TCase cases[] = {
      {"T", true, "INSERT INTO T(\"ID\",\"NAME\") VALUES (?,?)"},
      {"my table", false, "INSERT INTO \"my table\"(ID,NAME) VALUES (?,?)"},
      {"main.T", true, "INSERT INTO main.T(\"ID\",\"NAME\") VALUES (?,?)"},
      {"t(x); DROP TABLE t; --", false,
       "INSERT INTO \"t(x); DROP TABLE t; --\"(ID,NAME) VALUES (?,?)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    L->TableName = c.Table;
    ASSERT_TRUE(L->SetProp(prQuoteNames, Variant(c.Quote)));
    L->Prepare();
    EXPECT_EQ(Simple().Cmd().GetSQL(), c.SQL);
  }
}

TEST_F(Loader, BlankTableNameIsRejected) {
  for (const char* name : {"", "   ", "\t\n"}) {
    SCOPED_TRACE(name);
    L->TableName = name;
    EXPECT_EQ(MessageOf([&] { L->Prepare(); }), "TableName must be defined");
    EXPECT_EQ(MessageOf([&] { L->CreateColumnsFromTable(); }), "TableName must be defined");
  }
  EXPECT_EQ(L->Columns.Count(), 2);
}

TEST_F(Loader, PutColumnDataChecksColumnRowAndState) {
  EXPECT_EQ(MessageOf([&] { Put(0, 1, Variant(1)); }),
            "The PutColumnData method must be called from the OnPutData event only");
  L->Prepare();
  Put(0, 1, Variant(1));
  struct TCase {
    int32_t Col;
    int32_t Row;
    const char* Message;
  };
  const TCase rejected[] = {
      {0, 3, "Invalid row number"},
      {0, 0, "Invalid row number"},
      {0, -1, "Invalid row number"},
      {0, INT32_MAX, "Invalid row number"},
      {2, 1, "Invalid column number"},
      {-1, 2, "Invalid column number"},
      {INT32_MIN, 1, "Invalid column number"},
  };
  for (const TCase& c : rejected) {
    SCOPED_TRACE(testing::Message() << c.Col << "," << c.Row);
    EXPECT_EQ(MessageOf([&] { Put(c.Col, c.Row, Variant(9)); }), c.Message);
    // A rejected value changes nothing and sends nothing.
    EXPECT_EQ(L->LastRow, 0);
    EXPECT_EQ(L->LoadedRows, 0);
    EXPECT_TRUE(Executed().empty());
  }
  Put(1, 1, Variant("one"));
  Put(0, 2, Variant(2));
  EXPECT_EQ(Executed(), (std::vector<std::vector<std::string>>{{"1", "one"}}));
}

TEST_F(Loader, RowsAreSentWhenTheNextBeginsAndOnFlush) {
  L->Prepare();
  L->Flush();
  EXPECT_TRUE(Executed().empty());
  Put(0, 1, Variant(1));
  Put(1, 1, Variant("a"));
  EXPECT_TRUE(Executed().empty());
  Put(0, 2, Variant(2));
  ASSERT_EQ(Executed().size(), 1u);
  EXPECT_EQ(L->LoadedRows, 1);
  Put(1, 2, Variant("b"));
  L->Flush();
  ASSERT_EQ(Executed().size(), 2u);
  // Flush sent row 2: a value for row 3 starts row 3 without sending row 2 again, and row 2
  // takes no more values.
  EXPECT_EQ(MessageOf([&] { Put(0, 2, Variant(22)); }), "Invalid row number");
  Put(0, 3, Variant(3));
  Put(1, 3, Variant("c"));
  EXPECT_EQ(Executed().size(), 2u);
  L->Flush();
  L->Flush();
  EXPECT_EQ(Executed(),
            (std::vector<std::vector<std::string>>{{"1", "a"}, {"2", "b"}, {"3", "c"}}));
  EXPECT_EQ(L->LoadedRows, 3);
}

TEST_F(Loader, ValuesNotPutForARowAreNullOrCarriedOver) {
  const std::pair<bool, const char*> cases[] = {{true, "~"}, {false, "a"}};
  for (const auto& [nullParams, second] : cases) {
    SCOPED_TRACE(nullParams);
    ASSERT_TRUE(L->SetProp(prLoaderNullParams, Variant(nullParams)));
    L->Prepare();
    Simple().Cmd().Executed.clear();
    Put(0, 1, Variant(1));
    Put(1, 1, Variant("a"));
    Put(0, 2, Variant(2));
    L->Flush();
    EXPECT_EQ(Executed(), (std::vector<std::vector<std::string>>{{"1", "a"}, {"2", second}}));
  }
}

TEST_F(Loader, AFailingRowStaysPending) {
  L->Prepare();
  Put(0, 1, Variant(1));
  Simple().Cmd().FailExecute = true;
  EXPECT_EQ(MessageOf([&] { Put(0, 2, Variant(2)); }), "constraint failed");
  EXPECT_EQ(L->LoadedRows, 0);
  EXPECT_EQ(L->LastRow, 0);
  EXPECT_EQ(MessageOf([&] { L->Flush(); }), "constraint failed");
  Simple().Cmd().FailExecute = false;
  L->Flush();
  EXPECT_EQ(Executed(), (std::vector<std::vector<std::string>>{{"1", "~"}}));
  EXPECT_EQ(L->LoadedRows, 1);
}

TEST_F(Loader, BlobPutByReferenceLivesUntilItsRowIsSent) {
  ASSERT_TRUE(L->SetProp(prLoaderNullParams, Variant(false)));
  L->Columns.Items(1)->SetDataType(fdtBlob);
  L->Prepare();
  // Row 1: the test keeps a reference of its own, so the counts show the loader's one.
  auto* first = new TBlob();
  first->SetAsString("first");
  Variant ref;
  first->GetAsVariant(ref);
  Put(0, 1, Variant(1));
  Put(1, 1, ref);
  EXPECT_TRUE(L->SharedObjectsHeld);
  EXPECT_EQ(first->RefCount(), 2);
  // Row 2: the caller lets go at once; the loader's reference keeps the blob for its row.
  auto* second = new TBlob();
  second->SetAsString("second");
  second->GetAsVariant(ref);
  Put(0, 2, Variant(2));
  EXPECT_EQ(first->RefCount(), 1);
  Put(1, 2, ref);
  second->Release();
  // Row 3 puts no blob: with values carried over it still must not show a released one.
  Put(0, 3, Variant(3));
  L->Flush();
  EXPECT_FALSE(L->SharedObjectsHeld);
  EXPECT_EQ(Executed(), (std::vector<std::vector<std::string>>{
                            {"1", "blob:first"}, {"2", "blob:second"}, {"3", "~"}}));
  EXPECT_EQ(first->RefCount(), 1);
  first->Release();

  // A row that is never sent gives its reference back when the loader goes.
  auto* kept = new TBlob();
  kept->GetAsVariant(ref);
  Put(1, 4, ref);
  EXPECT_EQ(kept->RefCount(), 2);
  L.reset();
  EXPECT_EQ(kept->RefCount(), 1);
  kept->Release();
}

TEST_F(Loader, FinishUnpreparesAndClearsTheParameters) {
  L->Prepare();
  Put(0, 1, Variant(1));
  L->Flush();
  L->Finish();
  TRecordingCommand& cmd = Simple().Cmd();
  EXPECT_FALSE(cmd.GetPrepared());
  EXPECT_EQ(cmd.Params.Count(), 0);
  EXPECT_EQ(L->LastRow, -1);
  EXPECT_EQ(L->LoadedRows, 0);
  // Reprepare builds everything again.
  L->Reprepare();
  EXPECT_EQ(cmd.Params.Count(), 2);
  EXPECT_EQ(cmd.Prepares, 2);
}

TEST(LoaderColumns, FillColumnByTypeFamily) {
  struct TCase {
    uint16_t DataType;
    int32_t Precision, Scale, Size, DataSize;
  };
  // Field: Length 10, Scale 2, Size 16.
  const TCase cases[] = {
      {fdtInt32, 10, 2, 0, 0},    {fdtInt8, 10, 2, 0, 0},   {fdtFloat, 10, 2, 0, 0},
      {fdtCurrency, 10, 2, 0, 0}, {fdtFMTBCD, 10, 2, 0, 0}, {fdtExtended, 0, 0, 10, 16},
      {fdtString, 0, 0, 10, 16},  {fdtDate, 0, 0, 10, 16},  {fdtBlob, 0, 0, 10, 16},
  };
  Owned<TQVLoader> loader = TTestLoader::Create();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DataType);
    TFieldDesc field(TDataClass::Default());
    field.Name = "F";
    field.SetDataType(c.DataType);
    field.SetSubDataType(7);
    field.Length = 10;
    field.Scale = 2;
    field.Size = 16;
    field.ActualFieldNo = 4;
    TQVLoaderColumn column;
    loader->FillColumn(column, field);
    EXPECT_EQ(column.Name, "F");
    EXPECT_EQ(column.ActualFieldNo, 4);
    EXPECT_EQ(column.DataType, c.DataType);
    EXPECT_EQ(column.SubDataType, 7);
    EXPECT_EQ(column.Precision, c.Precision);
    EXPECT_EQ(column.Scale, c.Scale);
    EXPECT_EQ(column.Size, c.Size);
    EXPECT_EQ(column.DataSize, c.DataSize);
  }
}

TEST(LoaderColumns, LookupByName) {
  TQVLoaderColumns columns;
  for (const char* name : {"Id", "Name", "name"}) {
    auto c = std::make_unique<TQVLoaderColumn>();
    c->Name = name;
    columns.Add(std::move(c));
  }
  EXPECT_EQ(columns.IndexOfName("NAME"), 1);
  EXPECT_EQ(columns.IndexOfName("id"), 0);
  EXPECT_EQ(columns.IndexOfName("x"), -1);
  EXPECT_EQ(columns.FindColumn("x"), nullptr);
  EXPECT_EQ(columns.ColumnByName("iD"), columns.GetItem(0));
  EXPECT_EQ(MessageOf([&] { columns.ColumnByName("missing"); }), "Invalid column name");
  columns.SetItem(0, std::make_unique<TQVLoaderColumn>());
  EXPECT_EQ(columns.IndexOfName("Id"), -1);
}

TEST(LoaderProps, OwnIdsBothWaysOthersAssert) {
  Owned<TQVLoader> loader = TTestLoader::Create();
  Variant v;
  ASSERT_TRUE(loader->GetProp(prQuoteNames, v));
  EXPECT_FALSE(v.AsBoolean());
  ASSERT_TRUE(loader->GetProp(prLoaderNullParams, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(loader->SetProp(prQuoteNames, Variant(true)));
  EXPECT_TRUE(loader->SetProp(prLoaderNullParams, Variant(false)));
  loader->GetProp(prQuoteNames, v);
  EXPECT_TRUE(v.AsBoolean());
  loader->GetProp(prLoaderNullParams, v);
  EXPECT_FALSE(v.AsBoolean());
  for (int32_t id : {1, 5, 20, 94, 96, 1017}) {
    SCOPED_TRACE(id);
    const std::string set = MessageOf<EAssertionFailed>([&] { loader->SetProp(id, Variant(1)); });
    EXPECT_NE(set.find(std::to_string(id)), std::string::npos) << set;
    EXPECT_NE(set.find("QVAccess"), std::string::npos) << set;
    EXPECT_NE(MessageOf<EAssertionFailed>([&] { loader->GetProp(id, v); }), "(no exception)");
  }
}

class LoaderTable : public ::testing::Test {
 protected:
  void SetUp() override {
    Conn = TTableConnection::Create();
    L = TTestLoader::Create();
    L->SetConnection(Conn.get());
    L->TableName = "my table";
  }
  void TearDown() override {
    L.reset();
    Conn.reset();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < L->Columns.Count(); ++i) names.push_back(L->Columns.Items(i)->Name);
    return names;
  }
  Owned<TTableConnection> Conn;
  Owned<TQVLoader> L;
};

TEST_F(LoaderTable, ColumnsFromTheTableSkipReadOnlyFields) {
  AddColumn(*L, "OLD", fdtInt32);
  L->CreateColumnsFromTable();
  EXPECT_EQ(TTableRecordSet::LastSQL(), "SELECT * FROM \"my table\" WHERE 1=0");
  EXPECT_EQ(Names(), (std::vector<std::string>{"ID", "NAME", "AMOUNT", "DATA"}));
  const TQVLoaderColumn* name = L->Columns.ColumnByName("name");
  EXPECT_EQ(name->DataType, fdtString);
  EXPECT_EQ(name->Size, 30);
  EXPECT_EQ(name->ActualFieldNo, 2);
  L->SkipReadOnlyFields = false;
  L->CreateColumnsFromTable();
  EXPECT_EQ(Names(), (std::vector<std::string>{"ID", "NAME", "RO_STAMP", "AMOUNT", "DATA"}));
  // The record sets made on the way are freed.
  EXPECT_EQ(test::RecordSetCounters().Created - test::RecordSetCounters().Freed, 0);
  L->Prepare();
  EXPECT_EQ(static_cast<TTestLoader&>(*L).Cmd().GetSQL(),
            "INSERT INTO \"my table\"(ID,NAME,RO_STAMP,AMOUNT,DATA) VALUES (?,?,?,?,?)");
}

TEST_F(LoaderTable, ActualFieldNosAreFilledByName) {
  AddColumn(*L, "amount", fdtFloat);
  AddColumn(*L, "MISSING", fdtInt32);
  AddColumn(*L, "ID", fdtInt32);
  L->Columns.Items(2)->ActualFieldNo = 9;
  L->FillActualFieldNos();
  EXPECT_EQ(L->Columns.Items(0)->ActualFieldNo, 4);
  EXPECT_EQ(L->Columns.Items(1)->ActualFieldNo, -1);
  EXPECT_EQ(L->Columns.Items(2)->ActualFieldNo, 9);
  EXPECT_EQ(L->Columns.Count(), 3);
}

TEST_F(LoaderTable, AFailingOpenFreesTheRecordSet) {
  Conn->FailOpen = true;
  const int before = test::RecordSetCounters().Freed;
  EXPECT_EQ(MessageOf([&] { L->CreateColumnsFromTable(); }), "open failed");
  EXPECT_EQ(test::RecordSetCounters().Freed, before + 1);
}

class TTestAlerter : public TQVAlerter {
 public:
  static Owned<TTestAlerter> Create() { return Constructed(new TTestAlerter()); }
  void Start() override { Active = true; }
  void Stop() override { Active = false; }
  void SendEvent(const std::string&, const std::string&) override {}

 private:
  TTestAlerter() = default;
};

TEST(Alerter, OnlyId5IsAcceptedAndNothingIsRead) {
  Owned<TTestAlerter> alerter = TTestAlerter::Create();
  EXPECT_TRUE(alerter->EventNames.empty());
  alerter->EventNames.push_back("changed");
  EXPECT_TRUE(alerter->SetProp(prAutoCommit, Variant(true)));
  EXPECT_FALSE(alerter->GetActive());
  alerter->Start();
  EXPECT_TRUE(alerter->GetActive());
  Variant v;
  for (int32_t id : {1, 4, 6, 21, 95}) {
    SCOPED_TRACE(id);
    EXPECT_NE(MessageOf<EAssertionFailed>([&] { alerter->SetProp(id, Variant(1)); }),
              "(no exception)");
  }
  for (int32_t id : {1, 5, 21}) {
    SCOPED_TRACE(id);
    EXPECT_NE(MessageOf<EAssertionFailed>([&] { alerter->GetProp(id, v); }), "(no exception)");
  }
}

}  // namespace
}  // namespace tvx
