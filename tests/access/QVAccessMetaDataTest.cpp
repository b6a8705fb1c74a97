// Catalog base: kind dispatch and the two self-describing kinds, result layouts, the
// restriction helpers and the row helper, over a provider whose record set is the fake one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/QVAccessMetaData.h"
#include "common/TestTools.h"
#include "memdata/MemDataBlob.h"
#include "tests/access/AccessFakes.h"

namespace tvx {
namespace {

using test::MessageOf;
using test::TFakeConnection;
using test::TFakeRecordSet;

// Answers the provider kinds by noting which one was asked and returning the kind's empty
// result store.
class TTestMetaData : public TQVMetaData {
 public:
  static Owned<TTestMetaData> Create() { return Constructed(new TTestMetaData()); }

  Owned<TQVRecordSet> CreateRecordSet() override { return TFakeRecordSet::Create(); }
  TMemData& GetTables(const TStrValueStringList& R) override {
    return Answer("tables", R, &TQVMetaData::CreateTablesFields);
  }
  TMemData& GetColumns(const TStrValueStringList& R) override {
    return Answer("columns", R, &TQVMetaData::CreateColumnsFields);
  }
  TMemData& GetProcedures(const TStrValueStringList& R) override {
    return Answer("procedures", R, &TQVMetaData::CreateProceduresFields);
  }
  TMemData& GetProcedureParameters(const TStrValueStringList& R) override {
    return Answer("procedureparameters", R, &TQVMetaData::CreateProcedureParametersFields);
  }
  TMemData& GetIndexes(const TStrValueStringList& R) override {
    return Answer("indexes", R, &TQVMetaData::CreateIndexesFields);
  }
  TMemData& GetIndexColumns(const TStrValueStringList& R) override {
    return Answer("indexcolumns", R, &TQVMetaData::CreateIndexColumnsFields);
  }
  TMemData& GetConstraints(const TStrValueStringList& R) override {
    return Answer("constraints", R, &TQVMetaData::CreateConstraintsFields);
  }

  using TQVMetaData::CreateResultFields;

  std::string Asked;
  std::string AskedRestriction;
  bool FailMidRow = false;

 private:
  TTestMetaData() = default;
  TMemData& Answer(const char* Kind, const TStrValueStringList& R, void (TQVMetaData::*Fields)()) {
    Asked = Kind;
    AskedRestriction = R.GetValue("TABLE_NAME");
    (this->*Fields)();
    GetResult().Open();
    if (FailMidRow) {
      // A provider that fails while it writes a row with a memo value.
      GetResultHelper().AllocBuffer();
      GetResultHelper().InitRecord();
      GetResultHelper().SetFieldValue(GetResult().Fields->Count(), Variant("unfinished"));
      throw Exception("pragma failed");
    }
    return GetResult();
  }
};

// Rows of a result as text, one string per row, fields joined with "|" (null as "~").
std::vector<std::string> Rows(TQVMetaData& M) {
  TDataHelper& h = M.GetResultHelper();
  h.AllocBuffer();
  std::vector<std::string> rows;
  const int32_t fields = M.GetResult().Fields->Count();
  while (h.NextRecord()) {
    std::string row;
    for (int32_t f = 1; f <= fields; ++f) {
      Variant v;
      h.GetFieldValue(v, f);
      if (f > 1) row += "|";
      row += v.IsNull() ? "~" : v.AsString();
    }
    rows.push_back(row);
  }
  return rows;
}

class MetaData : public ::testing::Test {
 protected:
  void SetUp() override {
    Conn = TFakeConnection::Create();
    M = TTestMetaData::Create();
  }
  void TearDown() override {
    M.reset();
    Conn.reset();
  }
  TMemData& Get(std::string_view Kind, std::vector<std::string> Lines = {}) {
    Restrictions.Clear();
    Restrictions.AddStrings(Lines);
    return M->GetMetaData(Conn.get(), nullptr, Kind, Restrictions);
  }
  Owned<TFakeConnection> Conn;
  Owned<TTestMetaData> M;
  TStrValueStringList Restrictions;
};

const std::vector<std::string> cSortedKinds = {
    "Columns",       "ConstraintColumns",   "Constraints", "IndexColumns", "Indexes",
    "MetaDataKinds", "ProcedureParameters", "Procedures",  "Restrictions", "Tables"};

TEST_F(MetaData, RecordSetIsSetUpForCatalogQueries) {
  TQVRecordSet& rs = M->GetRecordSet();
  ASSERT_NE(rs.MapRules, nullptr);
  EXPECT_FALSE(rs.MapRules->MappingEnabled);
  EXPECT_TRUE(rs.FetchAllRows);
  EXPECT_FALSE(rs.FlatBuffers);
  EXPECT_FALSE(M->GetResult().AutoInitFields);
  EXPECT_EQ(M->GetRestrictionOperator(), "=");
  // A request hands the connection on to the record set.
  Get("");
  EXPECT_EQ(rs.GetConnection(), Conn.get());
}

TEST_F(MetaData, KindsListIsSortedAndStandsBeforeItsFirstRow) {
  for (const char* kind : {"", " MetaDataKinds ", "metadatakinds", "\tMETADATAKINDS\n"}) {
    SCOPED_TRACE(kind);
    TMemData& result = Get(kind);
    EXPECT_TRUE(result.GetBof());
    EXPECT_EQ(result.Fields->Count(), 1);
    EXPECT_EQ(Rows(*M), cSortedKinds);
  }
}

TEST_F(MetaData, ProviderKindsAreDispatchedByTrimmedLowerCaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"TABLES", "tables"},           {" Columns ", "columns"},
      {"procedures", "procedures"},   {"ProcedureParameters", "procedureparameters"},
      {"INDEXES", "indexes"},         {"IndexColumns", "indexcolumns"},
      {"constraints", "constraints"},
  };
  for (const auto& [kind, asked] : cases) {
    SCOPED_TRACE(kind);
    M->Asked.clear();
    Get(kind, {"TABLE_NAME=t1"});
    EXPECT_EQ(M->Asked, asked);
    EXPECT_EQ(M->AskedRestriction, "t1");
  }
}

TEST_F(MetaData, KindsTheBaseDoesNotAnswerAreUnsupported) {
  for (const char* kind : {"databases", "datatypes", "users", "roles", "userdefinedtypes",
                           "packages", "constraintcolumns", "foo", "tables2", "table"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(MessageOf([&] { Get(kind); }), "Unsupported metadata kind");
  }
}

TEST_F(MetaData, RestrictionsOfOneKindUnderEitherName) {
  const std::vector<std::string> tables = {"tables|TABLE_CATALOG", "tables|TABLE_SCHEMA",
                                           "tables|TABLE_NAME", "tables|TABLE_TYPE"};
  for (const char* line :
       {"METAINFO_NAME=Tables", "METADATA_NAME=Tables", "metadata_name= TABLES "}) {
    SCOPED_TRACE(line);
    TMemData& result = Get("Restrictions", {line});
    EXPECT_TRUE(result.GetBof());
    EXPECT_EQ(Rows(*M), tables);
  }
  Get("restrictions", {"METADATA_NAME=metadatakinds"});
  EXPECT_TRUE(Rows(*M).empty());
  Get("restrictions", {"METADATA_NAME=restrictions"});
  EXPECT_EQ(Rows(*M), std::vector<std::string>{"restrictions|METADATA_NAME"});
}

TEST_F(MetaData, RestrictionsOfEveryKindInListOrder) {
  Get("Restrictions");
  const std::vector<std::string> rows = Rows(*M);
  ASSERT_EQ(rows.size(), 35u);
  // Rows per kind, in the sorted kinds order.
  const std::pair<const char*, size_t> counts[] = {{"Columns", 4},
                                                   {"ConstraintColumns", 5},
                                                   {"Constraints", 5},
                                                   {"IndexColumns", 4},
                                                   {"Indexes", 4},
                                                   {"MetaDataKinds", 0},
                                                   {"ProcedureParameters", 4},
                                                   {"Procedures", 4},
                                                   {"Restrictions", 1},
                                                   {"Tables", 4}};
  size_t at = 0;
  for (const auto& [kind, count] : counts) {
    for (size_t i = 0; i < count; ++i, ++at)
      EXPECT_EQ(rows[at].substr(0, rows[at].find('|')), kind) << at;
  }
  EXPECT_EQ(rows.front(), "Columns|TABLE_CATALOG");
  EXPECT_EQ(rows[9], "Constraints|TABLE_CATALOG");
  EXPECT_EQ(rows.back(), "Tables|TABLE_TYPE");
}

struct TLayoutCase {
  const char* Kind;
  void (TQVMetaData::*Create)();
  std::vector<TMetaDataColumn> Columns;
};

TEST_F(MetaData, EveryKindHasItsColumnLayout) {
  const TLayoutCase cases[] = {
      {"MetaDataKinds",
       &TQVMetaData::CreateMetaDataKindsFields,
       {{"METADATA_NAME", fdtString, 50}}},
      {"Restrictions",
       &TQVMetaData::CreateRestrictionsFields,
       {{"METADATA_NAME", fdtString, 50}, {"RESTRICTION_NAME", fdtString, 50}}},
      {"Tables",
       &TQVMetaData::CreateTablesFields,
       {{"TABLE_CATALOG", fdtString, 100},
        {"TABLE_SCHEMA", fdtString, 100},
        {"TABLE_NAME", fdtString, 100},
        {"TABLE_TYPE", fdtString, 50}}},
      {"Columns",
       &TQVMetaData::CreateColumnsFields,
       {{"TABLE_CATALOG", fdtString, 100},
        {"TABLE_SCHEMA", fdtString, 100},
        {"TABLE_NAME", fdtString, 100},
        {"COLUMN_NAME", fdtString, 100},
        {"POSITION", fdtInt32, 0},
        {"DATA_TYPE", fdtString, 50},
        {"DATA_LENGTH", fdtInt32, 0},
        {"DATA_PRECISION", fdtInt32, 0},
        {"DATA_SCALE", fdtInt32, 0},
        {"NULLABLE", fdtInt32, 0},
        {"DEFAULT_VALUE", fdtMemo, 0}}},
      {"Procedures",
       &TQVMetaData::CreateProceduresFields,
       {{"PROCEDURE_CATALOG", fdtString, 100},
        {"PROCEDURE_SCHEMA", fdtString, 100},
        {"PROCEDURE_NAME", fdtString, 100},
        {"PROCEDURE_TYPE", fdtString, 50}}},
      {"ProcedureParameters",
       &TQVMetaData::CreateProcedureParametersFields,
       {{"PROCEDURE_CATALOG", fdtString, 100},
        {"PROCEDURE_SCHEMA", fdtString, 100},
        {"PROCEDURE_NAME", fdtString, 100},
        {"PARAMETER_NAME", fdtString, 100},
        {"POSITION", fdtInt32, 0},
        {"DIRECTION", fdtString, 10},
        {"DATA_TYPE", fdtString, 50},
        {"DATA_LENGTH", fdtInt32, 0},
        {"DATA_PRECISION", fdtInt32, 0},
        {"DATA_SCALE", fdtInt32, 0}}},
      {"Indexes",
       &TQVMetaData::CreateIndexesFields,
       {{"TABLE_CATALOG", fdtString, 100},
        {"TABLE_SCHEMA", fdtString, 100},
        {"TABLE_NAME", fdtString, 100},
        {"INDEX_CATALOG", fdtString, 100},
        {"INDEX_SCHEMA", fdtString, 100},
        {"INDEX_NAME", fdtString, 100},
        {"UNIQUE", fdtInt32, 0}}},
      {"IndexColumns",
       &TQVMetaData::CreateIndexColumnsFields,
       {{"TABLE_CATALOG", fdtString, 100},
        {"TABLE_SCHEMA", fdtString, 100},
        {"TABLE_NAME", fdtString, 100},
        {"INDEX_CATALOG", fdtString, 100},
        {"INDEX_SCHEMA", fdtString, 100},
        {"INDEX_NAME", fdtString, 100},
        {"COLUMN_NAME", fdtString, 100},
        {"COLUMN_POSITION", fdtInt32, 0},
        {"SORT_ORDER", fdtString, 4}}},
      {"Constraints",
       &TQVMetaData::CreateConstraintsFields,
       {{"TABLE_CATALOG", fdtString, 100},
        {"TABLE_SCHEMA", fdtString, 100},
        {"TABLE_NAME", fdtString, 100},
        {"CONSTRAINT_NAME", fdtString, 100},
        {"CONSTRAINT_TYPE", fdtString, 100},
        {"INDEX_CATALOG", fdtString, 100},
        {"INDEX_SCHEMA", fdtString, 100},
        {"INDEX_NAME", fdtString, 100}}},
      {"ConstraintColumns",
       &TQVMetaData::CreateConstraintColumnsFields,
       {{"TABLE_CATALOG", fdtString, 100},
        {"TABLE_SCHEMA", fdtString, 100},
        {"TABLE_NAME", fdtString, 100},
        {"CONSTRAINT_NAME", fdtString, 100},
        {"COLUMN_NAME", fdtString, 100},
        {"COLUMN_POSITION", fdtInt32, 0}}},
      {"Databases", &TQVMetaData::CreateDatabasesFields, {{"DATABASE_NAME", fdtString, 100}}},
  };
  for (const TLayoutCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    ((*M).*c.Create)();
    TFieldDescs& fields = *M->GetResult().Fields;
    ASSERT_EQ(fields.Count(), static_cast<int32_t>(c.Columns.size()));
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TFieldDesc* f = fields.Items(i);
      const TMetaDataColumn& e = c.Columns[static_cast<size_t>(i)];
      EXPECT_EQ(f->Name, e.Name);
      EXPECT_EQ(f->ActualName, e.Name);
      EXPECT_EQ(f->GetDataType(), e.DataType) << e.Name;
      EXPECT_EQ(f->Length, e.Length) << e.Name;
      EXPECT_EQ(f->FieldNo, i + 1);
    }
  }
}

TEST_F(MetaData, ResultFieldSizes) {
  // The size of each type, never below what the store needs for a full-length value (inline
  // text carries a two-byte length; Boolean, Int8 and UInt8 are stored in two bytes).
  struct TSizeCase {
    uint16_t DataType;
    int32_t Length;
    uint16_t StoredLength;
    int32_t Size;
  };
  const TSizeCase cases[] = {
      {fdtString, 100, 100, 103}, {fdtWideString, 10, 10, 24}, {fdtInt32, -1, 0, 4},
      {fdtInt16, 0, 0, 2},        {fdtUInt16, 0, 0, 2},        {fdtMemo, 0, 0, 8},
      {fdtInt8, 0, 0, 2},         {fdtBoolean, 0, 0, 2},       {fdtInt64, 0, 0, 8},
      {fdtFloat, 0, 0, 8},        {fdtExtended, 0, 0, 10},     {fdtSQLTimeStamp, 0, 0, 16},
  };
  M->GetResult().ClearFields();
  for (const TSizeCase& c : cases) M->AddResultField("F", c.DataType, c.Length);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const TFieldDesc* f = M->GetResult().Fields->Items(static_cast<int32_t>(i));
    EXPECT_EQ(f->Length, cases[i].StoredLength);
    EXPECT_GE(f->Size, cases[i].Size);
    EXPECT_EQ(f->Size, std::max(cases[i].Size, f->DataClass().GetBufferSize(
                                                   cases[i].DataType, cases[i].StoredLength)));
  }
}

TEST_F(MetaData, FullLengthValuesStayInTheirFields) {
  // Each text column holds a value of its full length while its neighbours stay null.
  const std::string name(100, 'n');
  const std::string type(50, 't');
  TMemData& result = M->GetResult();
  M->CreateTablesFields();
  result.Open();
  TDataHelper& h = M->GetResultHelper();
  h.AllocBuffer();
  h.InitRecord();
  h.SetFieldValue(3, Variant(name));
  h.SetFieldValue(4, Variant(type));
  h.AppendRecord();
  result.SetToBegin();
  ASSERT_TRUE(h.NextRecord());
  Variant v;
  for (int32_t f : {1, 2}) {
    h.GetFieldValue(v, f);
    EXPECT_TRUE(v.IsNull()) << f;
  }
  h.GetFieldValue(v, 3);
  EXPECT_EQ(v.AsString(), name);
  h.GetFieldValue(v, 4);
  EXPECT_EQ(v.AsString(), type);
  // A wide text column as the last one, before the null flags.
  result.Close();
  M->CreateResultFields(std::vector<TMetaDataColumn>{{"A", fdtInt32, 0}, {"W", fdtWideString, 10}});
  result.Open();
  h.AllocBuffer();
  h.InitRecord();
  h.SetFieldValue(2, Variant(std::u16string(10, u'\u00e9')));
  h.AppendRecord();
  result.SetToBegin();
  ASSERT_TRUE(h.NextRecord());
  h.GetFieldValue(v, 1);
  EXPECT_TRUE(v.IsNull());
  h.GetFieldValue(v, 2);
  EXPECT_EQ(v.AsWideString(), std::u16string(10, u'\u00e9'));
}

TEST_F(MetaData, LayoutSurvivesOpenAndClose) {
  Get("tables");
  TMemData& result = M->GetResult();
  ASSERT_EQ(result.Fields->Count(), 4);
  result.Close();
  result.Open();
  EXPECT_EQ(result.Fields->Count(), 4);
  EXPECT_EQ(result.Fields->Items(3)->Name, "TABLE_TYPE");
  // The next request replaces the layout.
  Get("columns");
  EXPECT_EQ(result.Fields->Count(), 11);
}

TEST_F(MetaData, AnUnfinishedRowIsDroppedByTheNextRequest) {
  M->FailMidRow = true;
  EXPECT_EQ(MessageOf([&] { Get("columns"); }), "pragma failed");
  M->FailMidRow = false;
  // The sanitizer build checks that the row's memo object is freed, under its own layout.
  Get("tables");
  EXPECT_EQ(M->GetResult().Fields->Count(), 4);
  EXPECT_EQ(Rows(*M).size(), 0u);
  Get("");
  EXPECT_EQ(Rows(*M).size(), 10u);
}

TEST(MetaDataHelpers, ParseTypesList) {
  const std::string_view names[] = {"TABLE", "VIEW", "SYSTEM TABLE"};
  struct TCase {
    const char* Text;
    std::vector<bool> Flags;
  };
  const TCase cases[] = {
      {"table, VIEW", {true, true, false}}, {"", {true, true, true}},
      {"x", {false, false, false}},         {" system table ,,nothing", {false, false, true}},
      {"VIEW", {false, true, false}},       {",", {false, false, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<bool> flags{true};
    TQVMetaData::ParseTypesList(flags, c.Text, names);
    EXPECT_EQ(flags, c.Flags);
  }
}

TEST(MetaDataHelpers, ParseRestrictionList) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"b, a,,a", {"A", "B"}}, {"", {""}}, {" , ,", {""}}, {"Main,temp,MAIN", {"MAIN", "TEMP"}},
      {"one", {"ONE"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    TStringList list{"stale"};
    TQVMetaData::ParseRestrictionList(text, list);
    EXPECT_EQ(list, expected);
  }
}

TEST_F(MetaData, AddRestrictionCondition) {
  std::string where;
  M->AddRestrictionCondition(where, "NAME", "O'Brien", false);
  EXPECT_EQ(where, "NAME = 'O''Brien'");
  M->AddRestrictionCondition(where, "TYPE", "\"Quoted\"", false);
  EXPECT_EQ(where, "NAME = 'O''Brien' AND TYPE = 'Quoted'");
  M->AddRestrictionCondition(where, "X", "", false);
  EXPECT_EQ(where, "NAME = 'O''Brien' AND TYPE = 'Quoted'");
  M->AddRestrictionCondition(where, "X", "", true);
  EXPECT_EQ(where, "NAME = 'O''Brien' AND TYPE = 'Quoted' AND X IS NULL");

  const std::pair<const char*, const char*> single[] = {
      {"\"Quoted\"", "NAME = 'Quoted'"},
      {"a'; DROP TABLE t; --", "NAME = 'a''; DROP TABLE t; --'"},
      {"\"it\"\"s\"", "NAME = 'it\"s'"},
      {"main.t", "NAME = 'main.t'"},
      {"\"\"", ""},
  };
  for (const auto& [value, expected] : single) {
    SCOPED_TRACE(value);
    std::string text;
    M->AddRestrictionCondition(text, "NAME", value, false);
    EXPECT_EQ(text, expected);
  }
}

TEST_F(MetaData, HelperWritesAndReadsRowsWithBlobs) {
  TMemData& result = M->GetResult();
  M->CreateColumnsFields();
  result.Open();
  TDataHelper& h = M->GetResultHelper();
  h.AllocBuffer();
  for (int32_t i = 1; i <= 3; ++i) {
    h.InitRecord();
    h.SetFieldValue(3, Variant("t" + std::to_string(i)));
    h.SetFieldValue(5, Variant(i));
    if (i != 2) h.SetFieldValue(11, Variant("default " + std::to_string(i)));
    h.AppendRecord();
  }
  // A row begun and then given up frees its objects (the sanitizer build checks).
  h.InitRecord();
  h.SetFieldValue(11, Variant("dropped"));
  h.InitRecord();
  result.SetToBegin();
  std::vector<std::string> rows;
  Variant v;
  while (h.NextRecord()) {
    std::string row;
    for (int32_t f : {3, 5, 11}) {
      h.GetFieldValue(v, f);
      row += (v.IsNull() ? std::string("~") : v.AsString()) + ";";
    }
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"t1;1;default 1;", "t2;2;~;", "t3;3;default 3;"}));
  EXPECT_FALSE(h.NextRecord());
  EXPECT_THROW(h.GetFieldValue(v, 12), ERangeError);
  EXPECT_THROW(h.GetFieldValue(v, 0), ERangeError);
  h.FreeBuffer();
  EXPECT_THROW(h.InitRecord(), EAssertionFailed);
}

TEST_F(MetaData, CopyRecordFieldsCopiesThePairs) {
  auto& rs = static_cast<TFakeRecordSet&>(M->GetRecordSet());
  rs.Columns = {{"ID", fdtInt32}, {"NAME", fdtString, 20}, {"NOTE", fdtString, 20}};
  rs.SetConnection(Conn.get());
  rs.SetSQL("SELECT id, name, note FROM t");
  Conn->Results["SELECT id, name, note FROM t"] = {{Variant(7), Variant("seven"), Variant::Null()}};
  rs.Open();
  TDataHelper& source = M->GetRecordSetHelper();
  source.AllocBuffer();
  ASSERT_TRUE(source.NextRecord());

  M->CreateTablesFields();
  M->GetResult().Open();
  TDataHelper& dest = M->GetResultHelper();
  dest.AllocBuffer();
  dest.InitRecord();
  const TFieldNoPair pairs[] = {{2, 3}, {1, 4}, {3, 1}};
  M->CopyRecordFields(pairs);
  const int32_t from[] = {2};
  const int32_t to[] = {2};
  M->CopyRecordFields(from, to);
  dest.AppendRecord();
  M->GetResult().SetToBegin();
  EXPECT_EQ(Rows(*M), std::vector<std::string>{"~|seven|seven|7"});

  const int32_t longer[] = {1, 2};
  EXPECT_THROW(M->CopyRecordFields(longer, to), EAssertionFailed);
  EXPECT_FALSE(source.NextRecord());
}

}  // namespace
}  // namespace tvx
