// The update-SQL generator: row statements and their marker records, refresh forms, parameter
// names, the derived queries and the key-value statements of smart fetch.
#include <gtest/gtest.h>

#include "tests/access/GeneratorFixture.h"

namespace tvx::test {
namespace {

TEST(DASQLGeneratorTest, RowStatementsAndTheirMarkers) {
  TGeneratorFixture X;
  X.Put("A", Variant(1));
  X.Put("B", Variant(std::string("x")));

  EXPECT_EQ(X.Generate(_stInsert), "INSERT INTO T\n  (A, B)\nVALUES\n  (?, ?)");
  ASSERT_EQ(X.Info.Count(), 2);
  const int32_t Starts[] = {1, 4};
  for (int32_t i = 0; i < 2; ++i) {
    const TDAParamInfo* P = X.Info.GetItem(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(P->FieldDesc, X.RS.Fields->Items(i));
    EXPECT_FALSE(P->Old);
    EXPECT_EQ(P->ParamType, pdInput);
    EXPECT_EQ(P->SQLBuilder, &X.Generator->ValueList);
    EXPECT_EQ(P->StartPosition, Starts[i]);
    EXPECT_EQ(P->EndPosition, Starts[i] + 1);
  }

  EXPECT_EQ(X.Generate(_stUpdate), "UPDATE T\nSET\n  A = ?, B = ?\nWHERE\n  A = ?");
  ASSERT_EQ(X.Info.Count(), 3);
  EXPECT_TRUE(X.Info.GetItem(2)->Old);
  EXPECT_EQ(X.Info.GetItem(2)->ParamName, "Old_A");
  EXPECT_EQ(X.Info.GetItem(2)->SQLBuilder, &X.Generator->Condition);

  // Modified only: nothing changed gives no statement, a changed B only B.
  EXPECT_EQ(X.Generate(_stUpdate, true), "");
  EXPECT_EQ(X.Info.Count(), 0);
  X.RS.PutFieldAsVariant(X.F("B"), X.NewBuf, Variant(std::string("y")));
  EXPECT_EQ(X.Generate(_stUpdate, true), "UPDATE T\nSET\n  B = ?\nWHERE\n  A = ?");

  EXPECT_EQ(X.Generate(_stDelete), "DELETE FROM T\nWHERE\n  A = ?");
  ASSERT_EQ(X.Info.Count(), 1);
  EXPECT_TRUE(X.Info.GetItem(0)->Old);

  // A null key: IS NULL, no marker, no record.
  X.RS.SetNull(X.F("A"), X.OldBuf, true);
  X.RS.SetNull(X.F("A"), X.NewBuf, true);
  EXPECT_EQ(X.Generate(_stDelete), "DELETE FROM T\nWHERE\n  A IS NULL");
  EXPECT_EQ(X.Info.Count(), 0);

  // An ignored field is left out.
  static_cast<TQVFieldDesc*>(X.F("B"))->Ignored = true;
  EXPECT_EQ(X.Generate(_stInsert), "INSERT INTO T\n  (A)\nVALUES\n  (?)");
}

TEST(DASQLGeneratorTest, IdentityFieldInInsert) {
  TGeneratorFixture X;
  X.RS.SetProp(prKeyFields, Variant(std::string()));
  X.RS.IdentityData = true;
  X.RS.SetIdentityField(X.F("A"));
  X.Put("B", Variant(std::string("x")));
  // Null in the old buffer: left out, unless its extra null bit says it was set to null.
  EXPECT_EQ(X.Generate(_stInsert), "INSERT INTO T\n  (B)\nVALUES\n  (?)");
  X.Put("A", Variant(7));
  EXPECT_EQ(X.Generate(_stInsert), "INSERT INTO T\n  (A, B)\nVALUES\n  (?, ?)");
  // With no key fields the identity field identifies the row.
  EXPECT_EQ(X.Generate(_stDelete), "DELETE FROM T\nWHERE\n  A = ?");
}

TEST(DASQLGeneratorTest, ConditionWithoutKeys) {
  TGeneratorFixture X({{"A", fdtInt32}, {"B", fdtString, 20}, {"C", fdtBlob}});
  X.RS.SetProp(prKeyFields, Variant(std::string()));
  X.RS.OnGetKeyFieldNames = [](const std::string&, const std::string&) { return std::string(); };
  X.Put("A", Variant(1));
  X.Put("B", Variant(std::string("x")));
  // Every data field that is no blob.
  EXPECT_EQ(X.Generate(_stDelete), "DELETE FROM T\nWHERE\n  A = ? AND B = ?");

  TGeneratorFixture Blobs({{"C", fdtBlob}});
  Blobs.RS.SetProp(prKeyFields, Variant(std::string()));
  Blobs.RS.OnGetKeyFieldNames = X.RS.OnGetKeyFieldNames;
  EXPECT_EQ(MessageOf([&] { Blobs.Generate(_stDelete); }), "Key fields not found");
}

TEST(DASQLGeneratorTest, ErrorsAndNoUpdatingTable) {
  TGeneratorFixture X;
  for (_TStatementType Type : {_stQuery, _stCustom, _stBatchUpdate}) {
    SCOPED_TRACE(static_cast<int>(Type));
    EXPECT_EQ(MessageOf([&] { X.Generate(Type); }), "Bad statement type");
  }
  X.RS.TablesInfo->GetItem(0)->SetTableName("");
  EXPECT_EQ(MessageOf([&] { X.Generate(_stInsert); }), "TableInfo name must be provided");

  TGeneratorFixture None;
  None.RS.UpdatingTableIndex = -1;
  for (int Type = _stQuery; Type <= _stRecCount; ++Type) {
    SCOPED_TRACE(Type);
    EXPECT_EQ(None.Generate(static_cast<_TStatementType>(Type)), "");
  }
}

TEST(DASQLGeneratorTest, RefreshForms) {
  TGeneratorFixture X;
  X.Put("A", Variant(1));
  X.Put("B", Variant(std::string("x")));
  EXPECT_EQ(X.Generate(_stRefresh), "SELECT A AS _0, B AS _1 FROM T\nWHERE\n  A = ?");
  EXPECT_TRUE(X.Generator->GetRefreshListBuilt());

  X.Service.BaseSQL = "SELECT A, B FROM T WHERE B > 0";
  X.Service.FinalSQL = "SELECT A, B FROM T WHERE B > 0";
  X.RS.SetProp(prRecordSetFlag81, Variant(true));
  EXPECT_EQ(X.Generate(_stRefresh), "SELECT A, B FROM T WHERE  \n  A = ?");
  X.RS.SetProp(prRecordSetFlag81, Variant(false));
  EXPECT_EQ(X.Generate(_stRefreshQuick), "SELECT A, B FROM T WHERE (B > 0) AND A = ? ");
  EXPECT_EQ(X.Generate(_stRefreshCheckDeleted), "SELECT A FROM T WHERE B > 0 ORDER BY A");
  EXPECT_EQ(X.Generate(_stRecCount), "SELECT COUNT(*) FROM (SELECT A, B FROM T WHERE B > 0)");
}

TEST(DASQLGeneratorTest, ParameterNames) {
  TGeneratorFixture X({{"A", fdtInt32}, {"NAME", fdtString, 20}, {"FIRST NAME", fdtString, 20}});
  X.RS.GetCommand()->OwnSQLInfo = TNoQuotedParamsInfo::Create(X.RS.GetCommand()->GetParserClass());
  X.RS.SetProp(prKeyFields, Variant(std::string("FIRST NAME")));
  X.Put("FIRST NAME", Variant(std::string("x")));
  X.Put("A", Variant(1));
  X.Put("NAME", Variant(std::string("n")));
  X.Generate(_stDelete);
  ASSERT_EQ(X.Info.Count(), 1);
  EXPECT_EQ(X.Info.GetItem(0)->ParamName, "Old_3");

  AnsiStringBuilder Builder(16);
  TDAParamsInfo Infos;
  const auto Name = [&](TDASQLGenerator& G, const char* Field, int32_t Index) {
    Builder.SetLength(0);
    return G.GenerateParamName(Infos, Builder, X.F(Field), _stUpdate, pdInput, Index, true, true)
        ->ParamName;
  };
  EXPECT_EQ(Name(*X.Generator, "A", 2), "P_2_Old_A");
  EXPECT_EQ(Builder.ToString(), "?");

  TGeneratorFixture Named(
      {{"A", fdtInt32}, {"NAME", fdtString, 20}, {"FIRST NAME", fdtString, 20}});
  Named.RS.GetCommand()->OwnSQLInfo =
      TNoQuotedParamsInfo::Create(Named.RS.GetCommand()->GetParserClass());
  struct TNamedGenerator : TDASQLGenerator {
    explicit TNamedGenerator(const TSQLGeneratorServiceClass& C) : TDASQLGenerator(C) {}
    bool UseUnnamedParams() const override { return false; }
  };
  // Named markers: blanks become "_", the marker is the prefix and the name.
  TNamedGenerator NamedGen(TSQLGeneratorServiceClassOf<TTestService>::Instance());
  NamedGen.SetRecordSet(&Named.RS);
  const TDAParamInfo* R =
      NamedGen.GenerateParamName(Infos, Builder = AnsiStringBuilder(16), Named.F("FIRST NAME"),
                                 _stUpdate, pdInput, -1, true, true);
  EXPECT_EQ(R->ParamName, "Old_FIRST_NAME");
  EXPECT_EQ(Builder.ToString(), ":Old_FIRST_NAME");

  TGeneratorFixture Short({{"A", fdtInt32}, {"NAME", fdtString, 20}},
                          TDASQLGeneratorClassOf<TShortNamesGenerator>::Instance());
  Builder.SetLength(0);
  EXPECT_EQ(
      Short.Generator
          ->GenerateParamName(Infos, Builder, Short.F("NAME"), _stUpdate, pdInput, -1, true, true)
          ->ParamName,
      "Old_2");

  const std::pair<const char*, int32_t> Aliases[] = {{"_12", 12},          {"_", -1},  {"_x1", -1},
                                                     {"_99999999999", -1}, {"12", -1}, {"_-1", -1}};
  for (const auto& [Text, Index] : Aliases) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(X.Generator->ParamNameToFieldIndex(Text), Index);
  }
}

TEST(DASQLGeneratorTest, DerivedQueries) {
  TGeneratorFixture X;
  std::string SQL;
  X.Generator->GenerateTableSQL(SQL, "T", "");
  EXPECT_EQ(SQL, "SELECT * FROM T\n");
  X.Generator->GenerateTableSQL(SQL, "T", " ID ");
  EXPECT_EQ(SQL, "SELECT * FROM T\nORDER BY ID\n");
  X.Service.FinalSQL = "SELECT A FROM T";
  X.Generator->GenerateRecCountSQL(SQL, false);
  EXPECT_EQ(SQL, "SELECT COUNT(*) FROM (SELECT A FROM T)");
  X.Service.BaseSQL.clear();
  EXPECT_EQ(MessageOf([&] { X.Generator->GenerateRecCountSQL(SQL, true); }),
            "No SQL statement provided");
  X.Generator->GenerateEmptyTableSQL(SQL, "T");
  EXPECT_EQ(SQL, "DELETE FROM T");
  X.Generator->GenerateSelectValues(SQL, "1, 2");
  EXPECT_EQ(SQL, "SELECT 1, 2");
  X.RS.SavedSQL = "SELECT A FROM T";
  X.Generator->GenerateEmptyResultSQL(SQL);
  EXPECT_EQ(SQL, "SELECT A FROM T\nWHERE 1=0 ");

  struct TCase {
    const char* Query;
    bool PrefetchB;
    const char* KeyOnly;
  };
  const TCase Cases[] = {
      {"WITH X AS (SELECT 1) SELECT A, B FROM T", false, "WITH X AS (SELECT 1) SELECT A FROM T"},
      {"WITH X AS (SELECT 1) SELECT A, B FROM T", true, "WITH X AS (SELECT 1) SELECT A, B FROM T"},
      {"SELECT (SELECT 1 FROM U), B FROM T WHERE A > 1", false, "SELECT A FROM T WHERE A > 1"},
      {"SELECT 1", false, ""},
      {"UPDATE T SET A = 1", false, ""},
      {"WITH X AS (SELECT 1) INSERT INTO T SELECT A, B FROM X", false, ""},
      {"WITH X AS (SELECT 1) DELETE FROM T WHERE A IN (SELECT * FROM X)", false, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Query);
    X.RS.SavedSQL = C.Query;
    TFieldDescArray Prefetched;
    if (C.PrefetchB) Prefetched.push_back(X.F("B"));
    X.Generator->GenerateSmartFetchKeyOnlySQL(SQL, Prefetched);
    EXPECT_EQ(SQL, C.KeyOnly);
  }
  X.RS.SetProp(prKeyFields, Variant(std::string()));
  X.RS.OnGetKeyFieldNames = [](const std::string&, const std::string&) { return std::string(); };
  EXPECT_EQ(MessageOf([&] { X.Generator->GenerateSmartFetchKeyOnlySQL(SQL, {}); }),
            "Key fields not found");
}

// Appends a row (A, B) to the fixture's record set; the item takes the buffer's objects.
void AppendRow(TGeneratorFixture& X, const Variant& A, const Variant& B = Variant::Null()) {
  uint8_t* Buf = X.RS.AllocRecBuf();
  std::memset(Buf, 0, static_cast<size_t>(X.RS.Layout.RecordSize));
  X.RS.InitRecord(Buf);
  X.RS.CreateComplexFields(Buf, true);
  if (!A.IsNull()) X.RS.PutFieldAsVariant(X.F("A"), Buf, A);
  if (!B.IsNull()) X.RS.PutFieldAsVariant(X.F("B"), Buf, B);
  X.RS.AppendRecord(Buf);
  TData::FreeRecBuf(Buf);
}

TEST(DASQLGeneratorTest, KeyValuesCondition) {
  struct TCase {
    const char* Query;
    std::vector<Variant> Keys;
    const char* Statement;
    std::vector<std::string> MarkerNames;  // in statement order; "" for a user marker
  };
  const TCase Cases[] = {
      {"SELECT A, B FROM T",
       {Variant(1), Variant(2), Variant(3)},
       "SELECT A, B FROM T\nWHERE  ((A=?) OR (A=?) OR (A=?)) ",
       {"P_0_A", "P_1_A", "P_2_A"}},
      {"SELECT A, B FROM T",
       {Variant(1), Variant::Null()},
       "SELECT A, B FROM T\nWHERE  ((A=?) OR (A IS NULL)) ",
       {"P_0_A"}},
      {"SELECT * FROM T WHERE X = ? GROUP BY Y HAVING COUNT(*) > ?",
       {Variant(5)},
       "SELECT * FROM T WHERE (X = ?) AND  ((A=?))  GROUP BY Y HAVING COUNT(*) > ?",
       {"", "P_0_A", ""}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Query);
    TGeneratorFixture X;
    for (const Variant& Key : C.Keys) AppendRow(X, Key);
    TQVCommand& Cmd = *X.RS.GetCommand();
    Cmd.SetSQL(C.Query);
    const int32_t UserParams = Cmd.Params.Count();
    TSmartFetchInfo Info;
    X.RS.GetKeyFieldDescs(Info.KeyFieldDescs);
    Info.ParamsInfo.Assign(Cmd.ParamsInfo);
    X.Generator->GenerateSmartFetchDataSQL(Cmd.FinalSQL, Info);
    std::string SQL;
    TDAParamsInfo Markers;
    X.Generator->GenerateKeyValuesCondition(SQL, Info, Markers, X.RS.GetFirstItem(),
                                            static_cast<int32_t>(C.Keys.size()));
    EXPECT_EQ(SQL, C.Statement);
    ASSERT_EQ(Markers.Count(), static_cast<int32_t>(C.MarkerNames.size()));
    ASSERT_EQ(Cmd.Params.Count(),
              UserParams + static_cast<int32_t>(C.MarkerNames.size()) -
                  static_cast<int32_t>(std::count(C.MarkerNames.begin(), C.MarkerNames.end(), "")));
    size_t From = 0;
    for (int32_t i = 0; i < Markers.Count(); ++i) {
      const TDAParamInfo* M = Markers.GetItem(i);
      SCOPED_TRACE(i);
      // Absolute positions, in statement order, each on a "?".
      From = SQL.find('?', From);
      EXPECT_EQ(M->StartPosition, static_cast<int32_t>(From) + 1);
      ++From;
      EXPECT_EQ(M->SQLBuilder, nullptr);
      const std::string& Expected = C.MarkerNames[static_cast<size_t>(i)];
      if (!Expected.empty()) {
        EXPECT_EQ(M->ParamName, Expected);
        // P_<row>_A holds that row's key.
        const size_t Row = static_cast<size_t>(Expected[2] - '0');
        EXPECT_EQ(M->ParamRef->GetValue().AsInteger(), C.Keys[Row].AsInteger());
      }
      EXPECT_EQ(Cmd.Params.GetItem(i), M->ParamRef);
    }
  }

  TGeneratorFixture X;
  TSmartFetchInfo Info;
  EXPECT_EQ(MessageOf([&] { X.Generator->GenerateSmartFetchDataSQL("DELETE FROM T", Info); }),
            "Only SELECT statement is allowed");
  EXPECT_THROW(X.Generator->GenerateSmartFetchDataSQL("DELETE FROM T", Info), ESmartFetchError);
}

TEST(DASQLGeneratorTest, TwoKeyFieldsBracketEachPart) {
  TGeneratorFixture X;
  X.RS.SetProp(prKeyFields, Variant(std::string("A; B")));
  AppendRow(X, Variant(1), Variant(std::string("b")));
  TSmartFetchInfo Info;
  X.RS.GetKeyFieldDescs(Info.KeyFieldDescs);
  X.Generator->GenerateSmartFetchDataSQL("SELECT A, B FROM T", Info);
  std::string SQL;
  TDAParamsInfo Markers;
  X.Generator->GenerateKeyValuesCondition(SQL, Info, Markers, X.RS.GetFirstItem(), 1);
  EXPECT_EQ(SQL, "SELECT A, B FROM T\nWHERE  (((A=?) AND (B=?))) ");
  ASSERT_EQ(Markers.Count(), 2);
  EXPECT_EQ(Markers.GetItem(1)->ParamRef->GetValue().AsString(), "b");
}

TEST(DASQLGeneratorTest, CloneMakesTheSameClassWithItsOwnService) {
  TGeneratorFixture X({{"A", fdtInt32}}, TDASQLGeneratorClassOf<TShortNamesGenerator>::Instance());
  Owned<TSQLGenerator> Copy = X.Generator->Clone();
  auto* Same = dynamic_cast<TShortNamesGenerator*>(Copy.get());
  ASSERT_NE(Same, nullptr);
  EXPECT_NE(&Same->GetService(), &X.Generator->GetService());
  EXPECT_NE(dynamic_cast<TTestService*>(&Same->GetService()), nullptr);
  EXPECT_EQ(Same->GetRecordSet(), &X.RS);
}

}  // namespace
}  // namespace tvx::test
