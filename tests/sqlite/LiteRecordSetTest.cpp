// SQLite type codes and converters, the record set's description and type resolution, and the
// row fetch into records and bound buffers, on database files of the built-in engine.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/FMTBcd.h"
#include "memdata/MemDataBlob.h"
#include "sqlite/LiteRecordSet.h"
#include "tests/sqlite/LiteTestDb.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;
using H = TItemHeader;

class TypeMapEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    InitQVDataTypeMap();
    LiteDataTypeMapStart();
  }
  void TearDown() override {
    LiteDataTypeMapStop();
    DoneQVDataTypeMap();
  }
};
[[maybe_unused]] ::testing::Environment* const gEnv =
    ::testing::AddGlobalTestEnvironment(new TypeMapEnvironment);

class TRsConnection : public TSQLiteConnection {
 public:
  static Owned<TRsConnection> Create() { return Constructed(new TRsConnection()); }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override {
    throw Exception("no loader in the tests");
  }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("no metadata in the tests");
  }

 protected:
  TRsConnection() = default;
};

// Counts the blocks read.
class TCountingRecordSet : public TSQLiteRecordSet {
 public:
  using TSQLiteRecordSet::TSQLiteRecordSet;
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TCountingRecordSet>(); }
  void InternalFetchBlock(PBlockHeader Block, bool FetchBack, int32_t& Rows) override {
    Rows = 0;
    try {
      TSQLiteRecordSet::InternalFetchBlock(Block, FetchBack, Rows);
    } catch (...) {
      BlockRows.push_back(-1);
      throw;
    }
    BlockRows.push_back(Rows);
  }
  std::vector<int32_t> BlockRows;
};

Owned<TCountingRecordSet> AsCounting(Owned<TQVRecordSet> R) {
  return Owned<TCountingRecordSet>(static_cast<TCountingRecordSet*>(R.release()));
}

class LiteRecordSet : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = (fs::temp_directory_path() /
            ("tvx_literecordset_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
               .string();
    fs::remove(Path);
    Conn = TRsConnection::Create();
    Conn->Database = Path;
    Conn->ForceCreateDatabase = true;
  }
  void TearDown() override {
    if (Conn->Connected) Conn->Disconnect();
    fs::remove(Path);
  }

  void Connect() {
    if (!Conn->Connected) Conn->Connect("");
  }
  void Exec(const std::string& SQL) {
    Connect();
    Owned<TQVCommand> cmd = Conn->GetCommandClass().Create();
    cmd->SetConnection(Conn.get());
    cmd->SetSQL(SQL);
    cmd->Execute();
  }
  Owned<TCountingRecordSet> Query(const std::string& SQL, bool Open = true) {
    Connect();
    Owned<TCountingRecordSet> rs = AsCounting(TCountingRecordSet::Create());
    rs->SetConnection(Conn.get());
    rs->SetSQL(SQL);
    if (Open) rs->Open();
    return rs;
  }
  static TQVFieldDesc* Field(TSQLiteRecordSet& Rs, int32_t I) {
    return static_cast<TQVFieldDesc*>(Rs.Fields->Items(I));
  }
  // Field I of every row, from the first.
  static std::vector<Variant> Column(TSQLiteRecordSet& Rs, int32_t I) {
    std::vector<Variant> values;
    Rs.SetToBegin();
    for (Rs.GetNextRecord(nullptr); !Rs.GetEof(); Rs.GetNextRecord(nullptr)) {
      Variant v;
      Rs.GetFieldAsVariant(Rs.Fields->Items(I), H::Data(Rs.GetCurrentItem()), v);
      values.push_back(v);
    }
    return values;
  }
  static uint8_t* Current(TSQLiteRecordSet& Rs) { return H::Data(Rs.GetCurrentItem()); }
  // Hands a field a direct buffer of rows Stride bytes apart (a room of -1: none), with lengths
  // LenStride bytes apart when Lens is given.
  static void HandBuffer(TQVFieldDesc* F, void* Data, int64_t Stride, int64_t Room = -1,
                         int64_t* Lens = nullptr, int64_t LenStride = 0) {
    F->ExtDataBuf = Data;
    F->ExtDataSize = Stride;
    F->ExtDataRoom = Room;
    F->ExtLenBuf = Lens;
    F->ExtLenSize = LenStride;
  }

  std::string Path;
  Owned<TRsConnection> Conn;
};

// ---------------------------------------------------------------------------------------------
// Type codes and converters

TEST(LiteDataTypeMap, DeclaredNamesAndStorageClasses) {
  struct TCase {
    const char* Name;
    bool BigInt;
    uint16_t Code;
  };
  const TCase cases[] = {
      {"INTEGER", false, 601},
      {"INTEGER", true, 611},
      {"INT", false, 609},
      {"BIGINT", false, 611},
      {"UNSIGNED BIG INT", false, 612},
      {"INT8", false, 612},
      {"INT64", false, 612},
      {"VARCHAR", false, 616},
      {"CHARACTER VARYING", false, 615},
      {"integer", false, 605},
      {"SMALLINT UNSIGNED", false, 608},
      {"MEDIUMTEXT", false, 603},
      {"DATETIME2", false, 605},
      {"POINT", false, 609},
      {"NVARCHAR", false, 616},
      {"DOUBLE PRECISION", false, 619},
      {"TIMESTAMP WITH TIME ZONE", false, 605},
      {"TIMESTAMPTZ", false, 632},
      {"", false, 605},
      {"NULL", false, 605},
      {"INT2", false, 608},
      {"TINYINT", false, 606},
      {"MEDIUMINT", false, 610},
      {"BOOLEAN", false, 624},
      {"NUMERIC", false, 620},
      {"CURRENCY", false, 623},
      {"GUID", false, 633},
      {"CLOB", false, 617},
      {"FLOAT", false, 618},
      {"REAL", false, 602},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TLiteConverterManager::GetDBTypeByName(c.Name, c.BigInt), c.Code);
  }
  const uint16_t classes[] = {601, 618, 603, 604, 605};
  for (int32_t sc = 1; sc <= 5; ++sc)
    EXPECT_EQ(TLiteConverterManager::GetDBTypeByStorageClass(sc, false), classes[sc - 1]);
  EXPECT_EQ(TLiteConverterManager::GetDBTypeByStorageClass(1, true), 611);
  EXPECT_THROW(TLiteConverterManager::GetDBTypeByStorageClass(6, false), EAssertionFailed);
  EXPECT_TRUE(TLiteConverterManager::IsUnsignedDBType(612));
  EXPECT_FALSE(TLiteConverterManager::IsUnsignedDBType(611));
  ASSERT_NE(DBTypeInfos().FindTypeInfo(632), nullptr);
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(632)->Name, "Timestamp with time zone");
  EXPECT_TRUE(DBTypeInfos().FindTypeInfo(620)->ScaleAllowed);
}

TEST(LiteDataTypeMap, FetchConverters) {
  TConverterManager core;
  TLiteConverterManager& lite = LiteConverterManager();
  EXPECT_EQ(lite.GetFetchConverters().GetCount() - core.GetFetchConverters().GetCount(), 333);
  EXPECT_EQ(lite.GetDBProvider(), 600);
  EXPECT_NE(lite.GetFetchConverter(630, -1, -1, fdtDate), nullptr);
  EXPECT_EQ(lite.GetFetchConverter(629, -1, -1, fdtDateTime), nullptr);
  // Ranges and read-as types.
  const TFetchConverter* c = lite.GetFetchConverter(615, 70000, -1, fdtWideString);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DataType, fdtWideMemo);
  EXPECT_EQ(lite.GetFetchConverter(620, 12, 0, fdtInt16)->DataType, fdtInt64);
  EXPECT_EQ(lite.GetFetchConverter(620, 12, 2, fdtInt16), nullptr);
  EXPECT_EQ(lite.GetFetchConverter(633, -1, -1, fdtString)->DataType, fdtGuid);
  EXPECT_EQ(lite.GetFetchConverter(602, -1, -1, fdtString), nullptr);
  // The mapping rules of the provider ask this manager.
  TLiteMapRules rules;
  EXPECT_EQ(&rules.ClassType().GetConverterManager(), &lite);
}

// Milliseconds since 0001-01-01 of a date-time.
double ExchangeOf(TDateTime DT) { return TimeStampToMSecs(DateTimeToTimeStamp(DT)); }

TEST(LiteDataTypeMap, NumberDateTimeConverters) {
  TLiteConverterManager& lite = LiteConverterManager();
  const double epoch = ExchangeOf(EncodeDate(1970, 1, 1));
  auto run = [](TConvertProcedure P, const void* Src, void* Dest) {
    TConvertInfo ci;
    ci.Source = Src;
    ci.Dest = Dest;
    return P(ci);
  };
  const TOnDemandConverter* i32 = lite.GetOnDemandConverter(fdtInt32, fdtDateTime);
  const TOnDemandConverter* i64 = lite.GetOnDemandConverter(fdtInt64, fdtDateTime);
  const TOnDemandConverter* flt = lite.GetOnDemandConverter(fdtFloat, fdtDateTime);
  ASSERT_TRUE(i32 && i64 && flt);
  double ms = 0;
  const int32_t zero = 0;
  EXPECT_EQ(run(i32->Converter, &zero, &ms), csSuccess);
  EXPECT_EQ(ms, epoch);
  const double julian = 2440587.5;
  EXPECT_EQ(run(flt->Converter, &julian, &ms), csSuccess);
  EXPECT_EQ(ms, epoch);
  double back = 0;
  EXPECT_EQ(run(flt->ReverseConverter, &epoch, &back), csSuccess);
  EXPECT_EQ(back, 2440587.5);
  int32_t s32 = 7;
  EXPECT_EQ(run(i32->ReverseConverter, &epoch, &s32), csSuccess);
  EXPECT_EQ(s32, 0);

  // 2040-01-01: beyond 32 bits, whole in 64 (Python: calendar.timegm((2040,1,1,0,0,0))).
  const double y2040 = ExchangeOf(EncodeDate(2040, 1, 1)) + 999;  // the milliseconds drop
  s32 = 7;
  EXPECT_EQ(run(i32->ReverseConverter, &y2040, &s32), csValueOverflow);
  EXPECT_EQ(s32, 7);
  int64_t s64 = 0;
  EXPECT_EQ(run(i64->ReverseConverter, &y2040, &s64), csSuccess);
  EXPECT_EQ(s64, 2208988800);
  EXPECT_EQ(run(i64->Converter, &s64, &ms), csSuccess);
  EXPECT_EQ(ms, y2040 - 999);
  const double nan = std::nan("");
  EXPECT_EQ(run(flt->Converter, &nan, &ms), csInvalidDateTimeValue);
}

// ---------------------------------------------------------------------------------------------
// ResolveFieldType

TEST_F(LiteRecordSet, ResolveFieldType) {
  struct TCase {
    const char* Name;
    uint16_t DBType;
    int32_t DBLength, DBScale;
    bool Unicode, Flat, Long, FMTBCD, BCD, UnknownAsString;
    uint16_t DataType, SubDataType;
    int32_t Length, Scale;
    bool Fixed;
  };
  const TCase cases[] = {
      {"VARCHAR(20)", 616, 20, -1, false, true, true, false, false, false, fdtString, 1, 80, 0,
       false},
      {"VARCHAR(20) unicode", 616, 20, -1, true, true, true, false, false, false, fdtWideString, 1,
       20, 0, false},
      {"VARCHAR(20) not flat", 616, 20, -1, false, false, true, false, false, false, fdtExtString,
       1, 80, 0, false},
      {"VARCHAR(300) short", 616, 300, -1, false, true, false, false, false, false, fdtMemo, 1, 300,
       0, false},
      {"VARCHAR(9000)", 616, 9000, -1, false, true, true, false, false, false, fdtMemo, 1, 9000, 0,
       false},
      {"CHAR(10) 8-bit", 615, 10, -1, false, true, true, false, false, false, fdtString, 5, 40, 0,
       true},
      {"CHAR(10)", 615, 10, -1, true, true, true, false, false, false, fdtWideString, 5, 10, 0,
       true},
      {"TEXT", 603, -1, -1, false, true, true, false, false, false, fdtMemo, 0, 0, 0, false},
      {"NUMERIC(10,2) FMTBCD", 620, 10, 2, false, true, true, true, false, false, fdtFMTBCD, 0, 10,
       2, false},
      {"NUMERIC(10,2) BCD", 620, 10, 2, false, true, true, false, true, false, fdtBCD, 0, 10, 2,
       false},
      {"NUMERIC(10,2)", 620, 10, 2, false, true, true, false, false, false, fdtFloat, 0, 10, 2,
       false},
      {"DECIMAL(40,10) FMTBCD", 621, 40, 10, false, true, true, true, false, false, fdtFMTBCD, 0,
       32, 10, false},
      {"NUMERIC(20,6) BCD", 620, 20, 6, false, true, true, false, true, false, fdtBCD, 0, 18, 4,
       false},
      {"TIMESTAMP", 630, -1, -1, false, true, true, false, false, false, fdtSQLTimeStamp, 0, 0, 9,
       false},
      {"GUID", 633, -1, -1, false, true, true, false, false, false, fdtGuid, 0, 38, 0, false},
      {"no type", 605, -1, -1, false, true, true, false, false, false, fdtMemo, 0, 0, 0, false},
      // Unknown as string: held whole in a memo whose ext sub type describes it as a string.
      {"no type, unknown as string", 605, -1, -1, false, true, true, false, false, true, fdtMemo,
       fdtExtString, 8192, 0, false},
      {"no type, unknown as string, unicode", 605, -1, -1, true, false, true, false, false, true,
       fdtWideMemo, fdtExtWideString, 8192, 0, false},
      {"VARCHAR, unknown as string", 616, -1, -1, false, false, true, false, false, true, fdtMemo,
       fdtExtString, 8192, 0, false},
      {"VARCHAR(0)", 616, 0, -1, false, true, true, false, false, false, fdtMemo, fdtExtString,
       8192, 0, false},
      {"CHAR, unknown as string", 615, -1, -1, false, true, true, false, false, true, fdtMemo,
       fdtExtString, 8192, 0, true},
      {"VARCHAR", 616, -1, -1, true, true, true, false, false, false, fdtWideMemo, 1, 0, 0, false},
      {"VARBINARY(40) not flat", 626, 40, -1, false, false, true, false, false, false,
       fdtExtVarBytes, 0, 40, 0, false},
      {"VARBINARY", 626, -1, -1, false, true, true, false, false, false, fdtBlob, 0, 0, 0, false},
  };
  auto rs = Query("", false);
  Conn->MaxCharLength = 4;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Conn->UseUnicode = c.Unicode;
    Conn->EnableFMTBCD = c.FMTBCD;
    Conn->EnableBCD = c.BCD;
    rs->FlatBuffers = c.Flat;
    rs->LongStrings = c.Long;
    rs->UnknownAsString = c.UnknownAsString;
    uint16_t dt = 0, sub = 0;
    int32_t len = 0, scale = 0;
    bool fixed = false;
    rs->ResolveFieldType("F", c.DBType, c.DBLength, c.DBScale, dt, sub, len, scale, fixed);
    EXPECT_EQ(dt, c.DataType);
    EXPECT_EQ(sub, c.SubDataType);
    EXPECT_EQ(len, c.Length);
    EXPECT_EQ(scale, c.Scale);
    EXPECT_EQ(fixed, c.Fixed);
  }
}

// ---------------------------------------------------------------------------------------------
// Description

TEST_F(LiteRecordSet, DescribesNamesTablesAndFlags) {
  Conn->IntegerAsBigInt = true;
  Exec("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(20) NOT NULL, x)");
  Exec("CREATE TABLE k(a INT, b INT, PRIMARY KEY(a, b))");
  Exec("INSERT INTO t(name, x) VALUES('a', 1)");
  auto rs = Query("SELECT id, name AS n, x, 1+1 AS e FROM t");
  ASSERT_EQ(rs->Fields->Count(), 4);
  TQVFieldDesc* id = Field(*rs, 0);
  EXPECT_TRUE(id->IsKey);
  EXPECT_TRUE(id->IsAutoIncrement);
  EXPECT_EQ(id->GetDataType(), fdtFMTBCD);
  EXPECT_EQ(id->GetSubDataType(), fdtInt64);
  TQVFieldDesc* name = Field(*rs, 1);
  EXPECT_EQ(name->Name, "n");
  EXPECT_EQ(name->ActualName, "name");
  EXPECT_TRUE(name->Required);
  EXPECT_FALSE(name->Nullable);
  EXPECT_EQ(name->DBType, 616);
  ASSERT_NE(name->TableInfo, nullptr);
  std::string full;
  name->TableInfo->GetTableNameFull(full);
  EXPECT_EQ(full, "main.t");
  EXPECT_EQ(Field(*rs, 2)->DBType, 605);
  EXPECT_EQ(Field(*rs, 3)->DBType, 611);  // the storage class of the value it holds
  EXPECT_EQ(Field(*rs, 3)->ActualName, "e");
  EXPECT_EQ(rs->GetIdentityField(), id);
  rs->Close();

  auto join = Query("SELECT t.name, k.a, k.b FROM t, k");
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(Field(*join, i)->Nullable) << i;
  EXPECT_TRUE(Field(*join, 1)->IsKey);
  EXPECT_FALSE(Field(*join, 1)->IsAutoIncrement);
  EXPECT_EQ(static_cast<TSQLiteTableInfo*>(Field(*join, 1)->TableInfo)->KeyFieldCount, 2);
}

TEST_F(LiteRecordSet, ClientLibraryDescribesAsDirectMode) {
  Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v VARCHAR(10), d TIMESTAMP, n NUMERIC(8,2))");
  auto describe = [&](bool Direct) {
    if (Conn->Connected) Conn->Disconnect();
    Conn->SetProp(prDirect, Variant(Direct));
    Conn->ClientLibrary = Direct ? "" : "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";
    auto rs = Query("SELECT id, v, d, n, v || 'x' AS e FROM t");
    std::string list;
    for (int32_t i = 0; i < rs->Fields->Count(); ++i) {
      const TQVFieldDesc* f = Field(*rs, i);
      list += f->Name + "/" + f->ActualName + "/" + std::to_string(f->DBType) + "/" +
              std::to_string(f->GetDataType()) + "/" + std::to_string(f->Length) + "/" +
              std::to_string(f->IsKey) + ";";
    }
    rs->Close();
    return list;
  };
  if (!fs::exists("/usr/lib/x86_64-linux-gnu/libsqlite3.so.0"))
    GTEST_SKIP() << "Debian's libsqlite3 is not installed";
  const std::string direct = describe(true);
  EXPECT_EQ(describe(false), direct);
  EXPECT_NE(direct.find("v/v/616/1/40/0"), std::string::npos) << direct;
}

TEST_F(LiteRecordSet, DescribingDoesNotRunAWritingStatement) {
  Exec("CREATE TABLE t(a INTEGER)");
  auto rs = Query("INSERT INTO t VALUES(1) RETURNING *", false);
  rs->ExplicitInitFields();
  ASSERT_EQ(rs->Fields->Count(), 1);
  EXPECT_EQ(Field(*rs, 0)->Name, "a");
  rs->Open();
  rs->Close();
  auto count = Query("SELECT count(*) FROM t");
  EXPECT_EQ(Column(*count, 0).at(0).AsInteger(), 1);

  // A reading statement is run to describe its expressions.
  auto read = Query("SELECT 2.5 AS r", false);
  read->ExplicitInitFields();
  EXPECT_EQ(Field(*read, 0)->DBType, 618);
}

// A prepared record set executed again after the schema changed under its statement: the
// engine compiles the statement again, and the fields follow the new result as a record set
// described afresh sees it, in Direct and in client-library mode.
TEST_F(LiteRecordSet, PreparedStatementFollowsASchemaChange) {
  struct TCase {
    const char* Name;
    const char* Before;
    const char* Change;
    const char* Query;
  };
  const TCase cases[] = {
      {"another type", "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1)",
       "DROP TABLE t; CREATE TABLE t(a VARCHAR(8)); INSERT INTO t VALUES('five')",
       "SELECT * FROM t"},
      {"fewer columns", "CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES(1, 'x')",
       "DROP TABLE t; CREATE TABLE t(b REAL); INSERT INTO t VALUES(2.5)", "SELECT * FROM t"},
      {"more columns", "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1)",
       "DROP TABLE t; CREATE TABLE t(c TEXT, d INTEGER, e REAL); "
       "INSERT INTO t VALUES('five', 5, 5.5)",
       "SELECT * FROM t"},
      {"view redefined", "CREATE VIEW v AS SELECT 1 AS x",
       "DROP VIEW v; CREATE VIEW v AS SELECT 'y' AS y, 2.5 AS z", "SELECT * FROM v"},
      {"column added", "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1)",
       "ALTER TABLE t ADD COLUMN b VARCHAR(4) DEFAULT 'dflt'", "SELECT * FROM t"},
  };
  // The fields as "name/type/length" and the first row's values.
  const auto Shape = [&](TSQLiteRecordSet& Rs) {
    std::string text;
    for (int32_t i = 0; i < Rs.Fields->Count(); ++i) {
      const TQVFieldDesc* f = Field(Rs, i);
      text += f->Name + "/" + std::to_string(f->GetDataType()) + "/" + std::to_string(f->Length) +
              "=" + Column(Rs, i).at(0).AsString() + ";";
    }
    return text;
  };
  const bool client = fs::exists("/usr/lib/x86_64-linux-gnu/libsqlite3.so.0");
  for (const bool direct : {true, false}) {
    if (!direct && !client) continue;  // Debian's libsqlite3 is not installed
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << (direct ? "" : ", client library"));
      if (Conn->Connected) Conn->Disconnect();
      fs::remove(Path);
      Conn->SetProp(prDirect, Variant(direct));
      Conn->ClientLibrary = direct ? "" : "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";
      Exec(c.Before);
      auto rs = Query(c.Query, false);
      rs->Prepare();
      rs->Open();
      const std::string before = Shape(*rs);
      rs->Close();
      Exec(c.Change);
      rs->Open();
      auto fresh = Query(c.Query);
      const std::string after = Shape(*fresh);
      fresh->Close();
      EXPECT_NE(after, before);
      EXPECT_EQ(Shape(*rs), after);
      rs->Close();
      // Executed again with nothing changed, it keeps that description.
      rs->Open();
      EXPECT_EQ(Shape(*rs), after);
      rs->Close();
      rs->UnPrepare();
    }
  }
}

TEST_F(LiteRecordSet, DetectsTypesFromTheFirstValues) {
  Exec("CREATE TABLE t(n INTEGER PRIMARY KEY, x)");
  Exec("INSERT INTO t(x) VALUES(NULL), (NULL), (3.5), ('a')");
  auto rs = Query("SELECT x FROM t ORDER BY n", false);
  rs->SetProp(prDetectFieldTypes, Variant(true));
  rs->Open();
  EXPECT_EQ(Field(*rs, 0)->DBType, 618);
  EXPECT_EQ(Field(*rs, 0)->GetDataType(), fdtFloat);
  const std::vector<Variant> values = Column(*rs, 0);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_TRUE(values[0].IsNull());
  EXPECT_EQ(values[2].AsDouble(), 3.5);
}

TEST_F(LiteRecordSet, StatementWithoutRows) {
  Exec("CREATE TABLE t(a)");
  auto rs = Query("DELETE FROM t", false);
  try {
    rs->ExplicitInitFields();
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "SQL statement doesn't return rows");
  }
}

// ---------------------------------------------------------------------------------------------
// Blocks

TEST_F(LiteRecordSet, BlocksAndTheEndOfTheCursor) {
  Exec("CREATE TABLE t(a INTEGER)");
  Exec(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 26) "
      "INSERT INTO t SELECT i FROM c");
  struct TCase {
    int32_t Rows;
    std::vector<int32_t> Blocks;
  };
  for (const TCase& c : {TCase{0, {}}, TCase{25, {25}}, TCase{26, {25, 1}}}) {
    SCOPED_TRACE(c.Rows);
    auto rs = Query("SELECT a FROM t WHERE a <= " + std::to_string(c.Rows));
    EXPECT_EQ(Column(*rs, 0).size(), static_cast<size_t>(c.Rows));
    EXPECT_EQ(rs->BlockRows, c.Blocks);
  }
}

TEST_F(LiteRecordSet, RowsBeforeAStepErrorStay) {
  Exec("CREATE TABLE t(a INTEGER)");
  Exec(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 40) "
      "INSERT INTO t SELECT i FROM c");
  // abs() of the smallest integer fails the step of row 30.
  auto rs = Query("SELECT CASE WHEN a < 30 THEN a ELSE abs(-9223372036854775807 - 1) END FROM t");
  int32_t seen = 0;
  EXPECT_THROW(
      {
        for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) ++seen;
      },
      ESQLiteError);
  EXPECT_EQ(seen, 29);
  EXPECT_EQ(rs->BlockRows, (std::vector<int32_t>{25, 4, -1}));
}

// The engine code fail_at(n) raises for n = 4 (0: none).
int gFailCode = 0;
void FailAt(sqlite3_context* Ctx, int, sqlite3_value** Args) {
  if (gFailCode != 0 && sqlite3_value_int(Args[0]) == 4) {
    sqlite3_result_error(Ctx, "fail_at raised", -1);
    sqlite3_result_error_code(Ctx, gFailCode);
  } else {
    sqlite3_result_int(Ctx, 1);
  }
}

// A failed step halts the statement, and the engine runs a halted statement anew when it is
// stepped again: the cursor ends with the error, whatever its code (a busy one too), on the
// general block fetch and on the in-place refill, and only a new execution reads from row 1.
TEST_F(LiteRecordSet, StepErrorEndsTheCursor) {
  Exec("CREATE TABLE t(n INTEGER)");
  Exec("INSERT INTO t VALUES(1), (2), (3), (4), (5), (6)");
  ASSERT_EQ(sqlite3_create_function(Conn->GetAPI().Handle, "fail_at", 1, SQLITE_UTF8, nullptr,
                                    FailAt, nullptr, nullptr),
            SQLITE_OK);
  struct TCase {
    int Code;
    bool UniDirectional;
    bool InPlace;  // the blocks after the first are refilled in place (RefetchBlock)
  };
  for (const TCase& c : {TCase{SQLITE_ERROR, false, false}, TCase{SQLITE_ERROR, true, false},
                         TCase{SQLITE_ERROR, true, true}, TCase{SQLITE_BUSY, true, false},
                         TCase{SQLITE_BUSY, true, true}, TCase{SQLITE_LOCKED, false, false},
                         TCase{SQLITE_CONSTRAINT, true, true}}) {
    SCOPED_TRACE(testing::Message() << "code " << c.Code << ", uni " << c.UniDirectional
                                    << ", in place " << c.InPlace);
    gFailCode = c.Code;
    auto rs = Query("SELECT n FROM t WHERE fail_at(n)", false);
    rs->UniDirectional = c.UniDirectional;
    rs->FetchRows = 2;
    int32_t ints[2] = {};
    if (c.InPlace) {
      rs->SetDirectBuffers(true);
      rs->BlockRowsInPlace = true;
    }
    rs->Prepare();
    if (c.InPlace) HandBuffer(Field(*rs, 0), ints, sizeof(int32_t));
    // Each block read as "rows:last value", or "error", or "end".
    const auto Block = [&] {
      const int32_t last =
          c.InPlace ? ints[rs->RowsFetched - 1]
                    : LoadAt<int32_t>(H::Data(rs->GetLastItem()), Field(*rs, 0)->DataOffset);
      return std::to_string(rs->RowsFetched) + ":" + std::to_string(last);
    };
    const auto Next = [&](bool First) {
      try {
        const int32_t inPlace = !First && c.InPlace ? rs->RefetchBlock() : -1;
        if (inPlace > 0 || (inPlace < 0 && rs->FetchBlock(false))) return Block();
        return std::string("end");
      } catch (const ESQLiteError& E) {
        EXPECT_EQ(E.ErrorCode & 0xff, c.Code);
        EXPECT_NE(std::string(E.what()).find("fail_at raised"), std::string::npos) << E.what();
        return std::string("error");
      }
    };
    rs->Open();
    std::vector<std::string> blocks;
    if (!c.InPlace) blocks.push_back(Block());  // the opening read the first block
    while (blocks.size() < 5) blocks.push_back(Next(blocks.empty()));
    EXPECT_EQ(blocks, (std::vector<std::string>{"2:2", "1:3", "error", "end", "end"}));
    if (!c.UniDirectional) {
      // The rows read before the error stay.
      std::vector<int64_t> kept;
      for (const Variant& v : Column(*rs, 0)) kept.push_back(v.AsInt64());
      EXPECT_EQ(kept, (std::vector<int64_t>{1, 2, 3}));
    }
    rs->Close();
    gFailCode = 0;
    rs->Open();
    int32_t rows = c.InPlace ? 0 : rs->RowsFetched;
    while (rs->FetchBlock(false)) rows += rs->RowsFetched;
    EXPECT_EQ(rows, 6);
    rs->Close();
    rs->UnPrepare();
  }
}

// A real busy answer past the last row: a change with RETURNING commits when it is stepped past
// its rows, and a reader on another connection keeps the commit from taking the file. The
// engine rolls the change back and halts the statement; the cursor ends there rather than
// running the change a second time.
TEST_F(LiteRecordSet, BusyCommitAfterTheLastRowEndsTheCursor) {
  Exec("CREATE TABLE t(n INTEGER)");
  Exec("INSERT INTO t VALUES(1), (2), (3)");
  Conn->Disconnect();
  Conn->BusyTimeout = 0;  // neither the engine's handler nor the command's retry waits
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* read = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT n FROM t", -1, &read, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);  // holds the file's shared lock
  auto rs = Query("DELETE FROM t RETURNING n", false);
  rs->UniDirectional = true;
  rs->FetchRows = 2;
  rs->Open();
  std::vector<int64_t> seen;
  const auto Collect = [&] {
    for (int32_t r = 0; r < rs->RowsFetched; ++r) {
      Variant v;
      PItemHeader item = rs->GetFirstItem();
      for (int32_t i = 0; i < r; ++i) item = H::GetNext(item);
      rs->GetFieldAsVariant(Field(*rs, 0), H::Data(item), v);
      seen.push_back(v.AsInt64());
    }
  };
  Collect();
  ASSERT_TRUE(rs->FetchBlock(false));
  Collect();  // the last row; the step past it met the busy commit
  try {
    rs->FetchBlock(false);
    ADD_FAILURE() << "no error";
  } catch (const ESQLiteError& E) {
    EXPECT_EQ(E.ErrorCode & 0xff, SQLITE_BUSY) << E.what();
    // Halted, not waiting to go on: a further step would run the change anew.
    EXPECT_EQ(sqlite3_stmt_busy(rs->GetLiteCommand()->GetStatement()), 0);
  }
  EXPECT_FALSE(rs->FetchBlock(false));
  EXPECT_FALSE(rs->FetchBlock(false));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  rs->Close();
  sqlite3_finalize(read);
  sqlite3_close(reader);
  // The change was rolled back, once.
  auto count = Query("SELECT count(*) FROM t");
  EXPECT_EQ(Column(*count, 0).at(0).AsInteger(), 3);
}

// ---------------------------------------------------------------------------------------------
// Values

TEST_F(LiteRecordSet, ValuesByFieldType) {
  Conn->EnableBCD = true;
  Exec(
      "CREATE TABLE t(b NUMERIC(10,2), i, f BOOL, g GUID, s VARCHAR(3), bl BLOB, "
      "ts TIMESTAMP, big INTEGER)");
  Exec(
      "INSERT INTO t VALUES(3.99, 7, 2, x'00112233445566778899AABBCCDDEEFF', "
      "'a' || char(228, 228, 228, 228, 228, 228, 228), NULL, '2021-03-04 05:06:07.25', 5)");
  Exec("INSERT INTO t VALUES(1, 1, 0, x'0102030405', 'abc', x'00', '2021-03-04', 6)");
  Conn->GetMapRules().AddRule("", 605, -1, -1, -1, -1, fdtExtended, -1, -1, false, "");
  auto rs = Query("SELECT * FROM t");
  rs->GetNextRecord(nullptr);
  uint8_t* rec = Current(*rs);
  auto slot = [&](int32_t I) { return rec + Field(*rs, I)->DataOffset; };
  auto len = [&](int32_t I) {
    return LoadAt<uint16_t>(rec, static_cast<size_t>(Field(*rs, I)->Offset));
  };

  ASSERT_EQ(Field(*rs, 0)->GetDataType(), fdtBCD);
  EXPECT_EQ(LoadAt<int64_t>(slot(0), 0), 39900);
  ASSERT_EQ(Field(*rs, 1)->GetDataType(), fdtExtended);
  long double e = 0;
  std::memcpy(&e, slot(1), 10);
  EXPECT_EQ(e, 7.0L);
  EXPECT_EQ(LoadAt<uint16_t>(slot(2), 0), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot(3)), len(3)),
            "{33221100-5544-7766-8899-AABBCCDDEEFF}");
  // 12 bytes fit, the seventh ä would be split: 11 bytes stay.
  ASSERT_EQ(Field(*rs, 4)->Length, 12);
  EXPECT_EQ(len(4), 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot(4))),
            "a\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4");
  EXPECT_EQ(rec[rs->Layout.DataSize + 5], 1);
  auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(slot(5)));
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->GetSize(), 0u);
  TSQLTimeStamp ts;
  std::memcpy(&ts, slot(6), sizeof ts);
  EXPECT_EQ(ts.Year, 2021);
  EXPECT_EQ(ts.Second, 7);
  EXPECT_EQ(ts.Fractions, 250000000u);

  rs->GetNextRecord(nullptr);
  rec = Current(*rs);
  EXPECT_EQ(len(3), 0);  // a 5-byte blob is no GUID
  EXPECT_EQ(rec[rs->Layout.DataSize + 3], 0);
  EXPECT_EQ(static_cast<TBlob*>(TData::GetObjectFromBuf(slot(5)))->GetSize(), 1u);
}

TEST_F(LiteRecordSet, FMTBCDValuesFromEveryStorageClass) {
  Conn->EnableFMTBCD = true;
  Exec("CREATE TABLE t(n INTEGER PRIMARY KEY, v NUMERIC(30,20))");
  Exec("INSERT INTO t(v) VALUES(12), (3.25), ('123.456'), (1.5e-15), (-0.1)");
  auto rs = Query("SELECT v FROM t ORDER BY n");
  ASSERT_EQ(Field(*rs, 0)->GetDataType(), fdtFMTBCD);
  const char* expected[] = {"12", "3.25", "123.456", "0.0000000000000015", "-0.1"};
  int32_t row = 0;
  for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr), ++row) {
    TBcd bcd;
    std::memcpy(&bcd, Current(*rs) + Field(*rs, 0)->DataOffset, sizeof bcd);
    ASSERT_LT(row, 5);
    EXPECT_EQ(BcdToStr(bcd, TFormatSettings{}), expected[row]);
  }
  EXPECT_EQ(row, 5);
}

TEST_F(LiteRecordSet, OwnMappingRulesChooseTheFetchType) {
  Exec("CREATE TABLE t(d TIMESTAMP, e DATETIME)");
  Exec("INSERT INTO t VALUES('2021-03-04 05:06:07', '2021-03-04 05:06:07')");
  auto rs = Query("SELECT d, e FROM t", false);
  ASSERT_NE(rs->MapRules, nullptr);
  EXPECT_STREQ(rs->MapRules->ClassName(), "TLiteMapRules");
  rs->MapRules->AddRule("", 630, -1, -1, -1, -1, fdtDate, -1, -1, false, "");
  // DATETIME has no converter to DateTime: the rule is there but not taken.
  rs->MapRules->AddRule("e", 629, -1, -1, -1, -1, fdtDateTime, -1, -1, false, "");
  rs->Open();
  EXPECT_EQ(Field(*rs, 0)->GetDataType(), fdtDate);
  EXPECT_EQ(Field(*rs, 1)->GetDataType(), fdtDateTime);  // its own default type
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(LoadAt<double>(Current(*rs) + Field(*rs, 0)->DataOffset, 0), EncodeDate(2021, 3, 4));
}

// Texts and blobs of every length from 0 to 140 arrive whole in their records, texts ending
// in their zero, whatever length the row before them in the same record had.
TEST_F(LiteRecordSet, ShortTextsAndBlobsOfEveryLengthArriveWhole) {
  constexpr int32_t cLongest = 140;
  Exec("CREATE TABLE t(n INTEGER PRIMARY KEY, s VARCHAR(140), b BLOB)");
  std::vector<std::string> texts;
  Exec("BEGIN");
  for (int32_t k = 0; k <= cLongest; ++k) {
    // Long and short in turn: 140, 0, 139, 1, ...
    const int32_t size = k % 2 ? k / 2 : cLongest - k / 2;
    std::string text;
    for (int32_t i = 0; i < size; ++i) text.push_back(static_cast<char>('A' + (i * 7 + size) % 26));
    texts.push_back(text);
    Exec("INSERT INTO t VALUES(" + std::to_string(k) + ", '" + text + "', CAST('" + text +
         "' AS BLOB))");
  }
  Exec("COMMIT");
  auto rs = Query("SELECT s, b FROM t ORDER BY n", false);
  rs->UniDirectional = true;
  rs->FetchRows = 3;
  rs->Open();
  TQVFieldDesc* s = Field(*rs, 0);
  TQVFieldDesc* b = Field(*rs, 1);
  ASSERT_EQ(s->GetDataType(), fdtString);
  size_t k = 0;
  for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr), ++k) {
    ASSERT_LT(k, texts.size());
    SCOPED_TRACE(testing::Message() << "length " << texts[k].size());
    const uint8_t* rec = Current(*rs);
    EXPECT_EQ(LoadAt<uint16_t>(rec, static_cast<size_t>(s->Offset)), texts[k].size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + s->DataOffset)), texts[k]);
    auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + b->DataOffset));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->GetAsString(), texts[k]);
  }
  EXPECT_EQ(k, texts.size());
  rs->Close();
}

// Every storage class the engine can hand a field of each common kind reads as the engine's
// own column calls tell, in re-used records of a uni-directional set as in a scrollable one:
// numbers by their 64-bit or double answer (a 32-bit one range-checked), texts by their bytes
// cut at a whole character, blobs and memos by their bytes.
TEST_F(LiteRecordSet, EveryStorageClassReadsAsTheEngineAnswers) {
  Exec(
      "CREATE TABLE t(n INTEGER PRIMARY KEY, i INTEGER, g BIGINT, r REAL, s VARCHAR(20), m TEXT,"
      " o BLOB)");
  // Each value goes into every column; the column's affinity decides what is stored.
  const char* const values[] = {
      "NULL", "0", "12", "-7", "2147483647", "2147483648", "-2147483649", "9223372036854775807",
      "1e300", "-1e300", "3.75", "-0.0", "0.5", "'12abc'", "''", "'abc'", "' 42 '", "x''",
      "x'3132'", "x'00ff41'", "printf('%.31c', 'x')", "printf('%.32c', 'y')",
      "printf('%.33c', 'z')", "printf('%.80c', 'v')", "printf('%.81c', 'w')",
      // Longer than the field's 80 bytes, with a character across the cut or just before it.
      "'a' || replace(printf('%.40c', 'x'), 'x', char(228))",
      "replace(printf('%.27c', 'x'), 'x', char(8364))", "printf('%.79c', 'x') || char(228)",
      "printf('%.78c', 'x') || char(228, 228)", "replace(printf('%.21c', 'x'), 'x', char(128512))",
      "x'C3'", "printf('%.79c', 'x') || x'C3A4'", "zeroblob(33)",
      "x'4142434445464748494a4b4c4d4e4f50515253'"};
  Exec("BEGIN");
  int32_t n = 0;
  for (const char* v : values) {
    const std::string s = v;
    Exec("INSERT INTO t VALUES(" + std::to_string(++n) + ", " + s + ", " + s + ", " + s + ", " + s +
         ", " + s + ", " + s + ")");
  }
  Exec("COMMIT");

  // A value as text: "null", "range" (out of range, noted), or its kind and content.
  const auto bytes = [](const void* P, size_t N) {
    return std::string(static_cast<const char*>(P), N);
  };
  const auto real = [](double D) {
    uint64_t bits;
    std::memcpy(&bits, &D, sizeof bits);
    return "f" + std::to_string(bits);
  };
  const auto cutAt = [](const std::string& S, size_t Limit) {
    if (S.size() <= Limit) return S;
    size_t keep = Limit;
    while (keep > 0 && (static_cast<unsigned char>(S[keep]) & 0xC0) == 0x80) --keep;
    return S.substr(0, keep);
  };

  // What the engine answers, column by column.
  std::vector<std::string> want;
  {
    TDb db = OpenDb(Path);
    TStmt stmt = Prepare(db.get(), "SELECT i, g, r, s, m, o FROM t ORDER BY n");
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
      sqlite3_stmt* st = stmt.get();
      for (int c = 0; c < 6; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_NULL) {
          want.push_back("null");
          continue;
        }
        switch (c) {
          case 0: {
            const int64_t v = sqlite3_column_int64(st, c);
            want.push_back(v < INT32_MIN || v > INT32_MAX ? "range" : "i" + std::to_string(v));
            break;
          }
          case 1:
            want.push_back("i" + std::to_string(sqlite3_column_int64(st, c)));
            break;
          case 2:
            want.push_back(real(sqlite3_column_double(st, c)));
            break;
          case 3:
          case 4: {
            const auto* p = sqlite3_column_text(st, c);
            const std::string text = bytes(p, static_cast<size_t>(sqlite3_column_bytes(st, c)));
            want.push_back("s" + (c == 3 ? cutAt(text, 80) : text));
            break;
          }
          default: {
            const void* p = sqlite3_column_blob(st, c);
            want.push_back("s" + bytes(p, static_cast<size_t>(sqlite3_column_bytes(st, c))));
          }
        }
      }
    }
  }
  ASSERT_EQ(want.size(), std::size(values) * 6);

  // Refetch: a uni-directional set read block by block, each later block refilled in place.
  enum TMode { mScrollable, mUniDirectional, mRefetch };
  const auto read = [&](TMode Mode, bool Flat, int32_t Rows) {
    auto rs = Query("SELECT i, g, r, s, m, o FROM t ORDER BY n", false);
    rs->UniDirectional = Mode != mScrollable;
    rs->BlockRowsInPlace = Mode == mRefetch;
    rs->FetchRows = Rows;
    rs->FlatBuffers = Flat;
    rs->SetNoteValueLimits(true);
    rs->Open();
    const uint16_t types[] = {fdtInt32, fdtInt64, fdtFloat, Flat ? fdtString : fdtExtString,
                              fdtMemo,  fdtBlob};
    for (int32_t f = 0; f < 6; ++f) EXPECT_EQ(Field(*rs, f)->GetDataType(), types[f]) << f;
    EXPECT_EQ(Field(*rs, 3)->Length, 80);
    std::vector<std::string> got;
    const auto record = [&](uint8_t* Rec) {
      for (int32_t f = 0; f < 6; ++f) {
        TQVFieldDesc* field = Field(*rs, f);
        const uint8_t* data = Rec + field->DataOffset;
        if (rs->GetNull(field, Rec)) {
          const auto* note = rs->FindValueNote(Rec, field);
          got.push_back(note && note->OutOfRange ? "range" : "null");
          continue;
        }
        switch (f) {
          case 0:
            got.push_back("i" + std::to_string(LoadAt<int32_t>(data, 0)));
            break;
          case 1:
            got.push_back("i" + std::to_string(LoadAt<int64_t>(data, 0)));
            break;
          case 2:
            got.push_back(real(LoadAt<double>(data, 0)));
            break;
          case 3: {
            const auto size = LoadAt<uint16_t>(Rec, static_cast<size_t>(field->Offset));
            const char* text =
                Flat ? reinterpret_cast<const char*>(data) : LoadAt<const char*>(data, 0);
            // The text ends in its zero.
            EXPECT_EQ(text[size], 0);
            got.push_back("s" + bytes(text, size));
            break;
          }
          default: {
            auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(data));
            got.push_back(blob ? "s" + blob->GetAsString() : "no blob");
          }
        }
      }
    };
    if (Mode == mRefetch) {
      std::vector<int32_t> answers;
      for (int32_t rows = rs->FetchBlock(false) ? rs->RowsFetched : 0; rows > 0;) {
        PItemHeader item = rs->GetFirstItem();
        for (int32_t r = 0; r < rows; ++r, item = H::GetNext(item)) record(H::Data(item));
        const int32_t answer = rs->RefetchBlock();
        answers.push_back(answer);
        rows = answer >= 0 ? answer : (rs->FetchBlock(false) ? rs->RowsFetched : 0);
      }
      // Every block after the first was refilled in place.
      EXPECT_GT(answers.size(), 2u);
      EXPECT_EQ(std::count(answers.begin(), answers.end(), -1), 1);
    } else {
      for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr))
        record(Current(*rs));
    }
    rs->Close();
    return got;
  };
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(testing::Message() << "flat " << flat);
    EXPECT_EQ(read(mScrollable, flat, 25), want);
    for (const int32_t rows : {1, 2, 3}) {
      EXPECT_EQ(read(mUniDirectional, flat, rows), want) << rows;
      EXPECT_EQ(read(mRefetch, flat, rows), want) << "refetched " << rows;
    }
  }
}

TEST_F(LiteRecordSet, WideTextIsCutAtWholeCharacters) {
  Conn->UseUnicode = true;
  Exec("CREATE TABLE t(s VARCHAR(100), e VARCHAR(3), m TEXT)");
  std::string longText;
  for (int i = 0; i < 70000; ++i) longText += "\xC3\xA9";
  Exec("INSERT INTO t VALUES('" + longText + "', 'ab\xF0\x9F\x98\x80', '" + longText + "')");
  auto rs = Query("SELECT * FROM t");
  rs->GetNextRecord(nullptr);
  uint8_t* rec = Current(*rs);
  ASSERT_EQ(Field(*rs, 0)->GetDataType(), fdtWideString);
  EXPECT_EQ(LoadAt<uint16_t>(rec, static_cast<size_t>(Field(*rs, 0)->Offset)), 100);
  EXPECT_EQ(LoadAt<char16_t>(rec + Field(*rs, 0)->DataOffset, 99 * 2), u'\u00E9');
  // The surrogate pair does not fit in 3 units: it is left out whole.
  EXPECT_EQ(LoadAt<uint16_t>(rec, static_cast<size_t>(Field(*rs, 1)->Offset)), 2);
  auto* memo = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + Field(*rs, 2)->DataOffset));
  EXPECT_EQ(memo->GetSize(), 140000u);
}

// Text of unknown length is never cut: past 8192 bytes and past the 16-bit lengths of a
// record's strings, in 8-bit and UTF-16 records, with and without Unknown As String.
TEST_F(LiteRecordSet, TextOfUnknownLengthArrivesWhole) {
  Exec("CREATE TABLE t(n INTEGER PRIMARY KEY, a, v VARCHAR, c CHAR)");
  std::vector<std::string> texts = {"x", std::string(8193, 'y')};
  std::string accented;
  for (int i = 0; i < 40000; ++i) accented += i % 2 ? "\xC3\xA9" : "z";  // 60,000 bytes
  texts.push_back(accented + accented);
  for (const std::string& text : texts)
    Exec("INSERT INTO t(a, v, c) VALUES('" + text + "', '" + text + "', '" + text + "')");
  for (const bool unicode : {false, true}) {
    for (const bool unknownAsString : {true, false}) {
      SCOPED_TRACE(testing::Message() << (unicode ? "unicode" : "8-bit")
                                      << (unknownAsString ? ", unknown as string" : ""));
      Conn->UseUnicode = unicode;
      auto rs = Query("SELECT a, v, c FROM t ORDER BY n", false);
      rs->UnknownAsString = unknownAsString;
      rs->Open();
      for (int32_t i = 0; i < 3; ++i) {
        TQVFieldDesc* f = Field(*rs, i);
        EXPECT_EQ(f->GetDataType(), unicode ? fdtWideMemo : fdtMemo) << f->Name;
        if (unknownAsString) {
          EXPECT_EQ(f->GetSubDataType(), unicode ? fdtExtWideString : fdtExtString) << f->Name;
          EXPECT_EQ(f->Length, 8192) << f->Name;
        }
        const std::vector<Variant> values = Column(*rs, i);
        ASSERT_EQ(values.size(), texts.size());
        for (size_t k = 0; k < texts.size(); ++k)
          EXPECT_TRUE(values[k].AsString() == texts[k])
              << f->Name << " row " << k << ": " << values[k].AsString().size() << " bytes";
      }
    }
  }
}

// A connection's string rule (as "String Types" adds) on a VARCHAR without length keeps the
// text whole too; a declared length still bounds the string.
TEST_F(LiteRecordSet, StringRuleOnTextOfUnknownLengthArrivesWhole) {
  Exec("CREATE TABLE t(n INTEGER PRIMARY KEY, v VARCHAR, w VARCHAR(4))");
  const std::vector<std::string> texts = {"x", std::string(8193, 'y'), std::string(70000, 'z')};
  for (const std::string& text : texts)
    Exec("INSERT INTO t(v, w) VALUES('" + text + "', '" + text + "')");
  for (const bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "unicode" : "8-bit");
    if (Conn->Connected) Conn->Disconnect();
    Conn->UseUnicode = unicode;
    Connect();
    Conn->GetMapRules().Clear();
    Conn->GetMapRules().AddRule("", 616, -1, -1, -1, -1, unicode ? fdtWideString : fdtString, -1,
                                -1, false, "");
    auto rs = Query("SELECT v, w FROM t ORDER BY n");
    TQVFieldDesc* v = Field(*rs, 0);
    EXPECT_EQ(v->GetDataType(), unicode ? fdtWideMemo : fdtMemo);
    EXPECT_EQ(v->GetSubDataType(), unicode ? fdtExtWideString : fdtExtString);
    EXPECT_EQ(v->Length, 8192);
    // Four characters: UTF-16 units, or bytes at the connection's bytes per character.
    const size_t room = unicode ? 4 : 4 * static_cast<size_t>(Conn->MaxCharLength);
    const std::vector<Variant> whole = Column(*rs, 0), bounded = Column(*rs, 1);
    ASSERT_EQ(whole.size(), texts.size());
    ASSERT_EQ(bounded.size(), texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
      EXPECT_TRUE(whole[k].AsString() == texts[k])
          << "row " << k << ": " << whole[k].AsString().size() << " bytes";
      EXPECT_EQ(bounded[k].AsString(), texts[k].substr(0, room)) << "row " << k;
    }
  }
  Conn->GetMapRules().Clear();
}

// A blob parameter is bound from its own bytes: each execution reads it as it is then, after
// its content changed in place (one piece and several), after the parameter took another blob
// and the first one was let go, and after a null.
TEST_F(LiteRecordSet, BlobParameterIsReadAsItIsAtEachExecution) {
  Exec("CREATE TABLE t(n INTEGER PRIMARY KEY, b BLOB)");
  struct TRelease {
    void operator()(TSharedObject* Object) const { Object->Release(); }
  };
  std::unique_ptr<TBlob, TRelease> first(new TBlob()), second(new TBlob());
  first->SetPieceSize(4);
  Owned<TQVCommand> cmd = Conn->GetCommandClass().Create();
  cmd->SetConnection(Conn.get());
  cmd->SetSQL("INSERT INTO t(b) VALUES(:b)");
  ASSERT_EQ(cmd->Params.Count(), 1);
  TParamDesc& param = *cmd->Params.GetItem(0);
  param.SetDataType(fdtBlob);
  auto BindBlob = [&](TBlob& Blob) {
    Variant ref;
    Blob.GetAsVariant(ref);
    param.SetValue(ref);
  };
  cmd->Prepare();
  struct TStep {
    const char* Change;
    std::function<void()> Apply;
  };
  const TStep Steps[] = {
      {"one piece",
       [&] {
         first->SetAsString("abc");
         BindBlob(*first);
       }},
      {"the same blob grown into pieces", [&] { first->Write(3, 7, "defghij"); }},
      {"the same blob rewritten", [&] { first->SetAsString("xy"); }},
      {"another blob, the first let go",
       [&] {
         second->SetAsString("0123456789");
         BindBlob(*second);
         first.reset();
       }},
      {"null",
       [&] {
         param.SetValue(Variant::Null());
         second.reset();
       }},
  };
  for (const TStep& S : Steps) {
    SCOPED_TRACE(S.Change);
    S.Apply();
    cmd->Execute();
  }
  cmd->Unprepare();
  auto rs = Query("SELECT coalesce(CAST(b AS TEXT), 'N') FROM t ORDER BY n");
  std::vector<std::string> got;
  for (const Variant& v : Column(*rs, 0)) got.push_back(v.AsString());
  EXPECT_EQ(got, (std::vector<std::string>{"abc", "abcdefghij", "xy", "0123456789", "N"}));
}

TEST_F(LiteRecordSet, NarrowingAndBadDatesFailTheFetch) {
  Exec("CREATE TABLE t(i INTEGER, d DATE)");
  Exec("INSERT INTO t VALUES(1099511627776, '2021-01-02')");
  Exec("CREATE TABLE u(d DATE)");
  Exec("INSERT INTO u VALUES('2021-13-45')");
  try {
    Query("SELECT i FROM t");
    ADD_FAILURE() << "no error";
  } catch (const ERangeError& E) {
    EXPECT_NE(E.Message.find("1099511627776"), std::string::npos) << E.Message;
    EXPECT_NE(E.Message.find(" i "), std::string::npos) << E.Message;
  }
  try {
    Query("SELECT d FROM u");
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message, "'2021-13-45' is not a valid date and time");
  }
  if (Conn->Connected) Conn->Disconnect();
  Conn->IntegerAsBigInt = true;
  auto rs = Query("SELECT i, d FROM t");
  const std::vector<Variant> values = Column(*rs, 0);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].AsInt64(), 1099511627776);
  rs->SetToBegin();
  rs->GetNextRecord(nullptr);
  EXPECT_EQ(LoadAt<double>(Current(*rs) + Field(*rs, 1)->DataOffset, 0), EncodeDate(2021, 1, 2));
}

TEST_F(LiteRecordSet, OffsetTimestampVariantRoundTrip) {
  auto rs = Query("", false);
  TSQLTimeStampOffset ts{};
  ts.Year = 2021;
  ts.Month = 3;
  ts.Day = 4;
  ts.Hour = 5;
  ts.Fractions = 1000;
  ts.TimeZoneHour = -3;
  ts.TimeZoneMinute = -30;
  uint8_t buf[20] = {};
  rs->PutDataAsVariant(buf, nullptr, fdtSQLTimeStampOffset, 0, 0, false,
                       VarSQLTimeStampOffsetCreate(ts), false);
  Variant v;
  rs->GetDataAsVariant(buf, 20, fdtSQLTimeStampOffset, 0, false, false, v, false);
  const TSQLTimeStampOffset back = VarToSQLTimeStampOffset(v);
  EXPECT_EQ(std::memcmp(&back, &ts, sizeof ts), 0);
}

TEST_F(LiteRecordSet, FieldsAsLiterals) {
  auto rs = Query("SELECT 5, 2.5, 'it''s', X'0AFF', NULL, 1e308, 0.1, 1.0/3", false);
  rs->SetProp(prFieldsAsLiterals, Variant(true));
  rs->Open();
  const char16_t* expected[] = {u"5",    u"2.5",    u"'it''s'", u"X'0AFF'",
                                u"NULL", u"1e+308", u"0.1",     u"0.3333333333333333"};
  rs->GetNextRecord(nullptr);
  for (int32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Field(*rs, i)->GetDataType(), fdtWideMemo);
    auto* blob =
        static_cast<TBlob*>(TData::GetObjectFromBuf(Current(*rs) + Field(*rs, i)->DataOffset));
    EXPECT_EQ(blob->GetAsWideString(), expected[i]);
  }
  // Every literal reads back as the value it came from.
  auto check = Query("SELECT 1e+308 = 1e308, 0.1 = 0.1, 0.3333333333333333 = 1.0/3");
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Column(*check, i).at(0).AsInteger(), 1);
}

// ---------------------------------------------------------------------------------------------
// Bound buffers

TEST_F(LiteRecordSet, BoundBuffersTakeValuesAtTheirStride) {
  Conn->UseUnicode = true;
  Exec("CREATE TABLE t(i INTEGER, s VARCHAR(5))");
  Exec("INSERT INTO t VALUES(10, 'a'), (20, 'bc'), (30, NULL), (40, 'def')");
  auto rs = Query("SELECT i, s FROM t", false);
  rs->UniDirectional = true;
  rs->FetchRows = 3;
  rs->SetDirectBuffers(true);
  rs->Prepare();
  constexpr int64_t stride = 24;
  std::vector<uint8_t> ints(stride * 3, 0xEE), texts(stride * 3, 0xEE);
  std::vector<int64_t> lens(6, -9);
  TQVFieldDesc* s = Field(*rs, 1);
  HandBuffer(Field(*rs, 0), ints.data(), stride);
  HandBuffer(s, texts.data(), stride, s->ExtDataRoom, lens.data(), 2 * sizeof(int64_t));
  rs->Open();
  for (int row = 0; row < 3; ++row)
    EXPECT_EQ(LoadAt<int32_t>(ints.data(), row * stride), (row + 1) * 10);
  EXPECT_EQ(lens[0], 2);  // UTF-16 lengths are bytes
  EXPECT_EQ(lens[2], 4);
  EXPECT_EQ(lens[4], -9);  // NULL: the record says so
  EXPECT_EQ(LoadAt<char16_t>(texts.data(), stride + 2), u'c');
  rs->GetNextRecord(nullptr);
  rs->GetNextRecord(nullptr);
  rs->GetNextRecord(nullptr);
  EXPECT_TRUE(rs->GetNull(s, Current(*rs)));
  rs->GetNextRecord(nullptr);  // the second block re-uses the buffers from row 0
  EXPECT_EQ(LoadAt<int32_t>(ints.data(), 0), 40);
  EXPECT_EQ(lens[0], 6);
  rs->Close();
  rs->UnPrepare();
}

// A uni-directional record set fills its one block again for each block of rows: the blobs
// its records hold are refilled in place, a blob someone else still holds keeps its content,
// and a short last block, NULLs, empty values and heap strings beside the blobs read as a
// scrollable record set reads them.
TEST_F(LiteRecordSet, UniDirectionalBlocksRefillTheirBlobs) {
  Exec("CREATE TABLE t(n INTEGER, s VARCHAR(8), b BLOB)");
  Exec(
      "INSERT INTO t VALUES(1, 'one', x'0101'), (2, NULL, NULL), (3, 'three', x''), "
      "(4, 'four', x'04040404'), (5, 'five', NULL), (6, '', x'06'), (7, 'seven', x'0707')");
  // Each row's text and blob as read, and row 1's blob as it stands after the last row.
  auto read = [&](bool UniDirectional, bool Flat, int32_t Rows) {
    auto rs = Query("SELECT n, s, b FROM t", false);
    rs->UniDirectional = UniDirectional;
    rs->FetchRows = Rows;
    rs->FlatBuffers = Flat;
    rs->Open();
    TQVFieldDesc* s = Field(*rs, 1);
    TQVFieldDesc* b = Field(*rs, 2);
    TBlob* held = nullptr;  // kept by the test across the next blocks
    std::vector<std::string> seen;
    for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
      uint8_t* rec = Current(*rs);
      Variant v;
      rs->GetFieldAsVariant(s, rec, v);
      auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + b->DataOffset));
      seen.push_back((v.IsNull() ? "<null>" : v.AsString()) + "|" +
                     (rs->GetNull(b, rec) ? "<null>" : blob->GetAsString()));
      if (!held && blob) {
        held = blob;
        held->AddRef();
      }
    }
    if (held) {
      seen.push_back("held " + held->GetAsString());
      TSharedObject::Release(held);
    }
    rs->Close();
    return seen;
  };
  const std::vector<std::string> expected = read(false, true, 25);
  ASSERT_EQ(expected.size(), 8u);
  EXPECT_EQ(expected.front(), "one|\x01\x01");
  EXPECT_EQ(expected.back(), "held \x01\x01");
  struct TCase {
    bool Flat;  // false: the text lives in the string heap
    int32_t Rows;
  };
  const TCase cases[] = {{true, 3}, {false, 3}, {true, 1}, {false, 7}, {true, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flat " << c.Flat << ", block of " << c.Rows);
    EXPECT_EQ(read(true, c.Flat, c.Rows), expected);
  }
}

// A record of a re-used uni-directional block reads byte for byte as a fresh one of a
// scrollable set, whatever the row before it in that record held: a longer or shorter text or
// blob, NULL before a value and a value before NULL, zero beside NULL. Slots holding objects
// (blobs, heap strings) are compared by their values.
TEST_F(LiteRecordSet, ReusedRecordsReadAsFreshOnes) {
  Exec("CREATE TABLE t(n INTEGER PRIMARY KEY, i INTEGER, r REAL, s VARCHAR(10), b BLOB, m TEXT)");
  Exec(
      "INSERT INTO t VALUES(1, 1, 1.5, 'longer tex', x'010203040506', 'a longer memo text'),"
      " (2, NULL, NULL, NULL, NULL, NULL), (3, 0, 0.0, 'ab', x'01', ''),"
      " (4, -5, -2.5, 'abcdefghij', zeroblob(100), 'm'), (5, NULL, NULL, NULL, NULL, NULL),"
      " (6, 7, 3.25, '', x'', 'x'), (7, 2147483647, 1e300, 'z', x'ff', NULL),"
      " (8, -2147483648, -0.0, 'h' || char(228) || 'llo', randomblob(3), 'memo')");
  struct TRead {
    std::vector<std::vector<uint8_t>> Bytes;  // each record, object slots zeroed
    std::vector<std::string> Values;          // every field of every row
  };
  auto read = [&](bool UniDirectional, bool Flat, int32_t Rows) {
    auto rs = Query("SELECT i, r, s, b, m, n FROM t ORDER BY n", false);
    rs->UniDirectional = UniDirectional;
    rs->FetchRows = Rows;
    rs->FlatBuffers = Flat;
    rs->Open();
    EXPECT_EQ(Field(*rs, 4)->GetDataType(), Conn->UseUnicode ? fdtWideMemo : fdtMemo);
    TRead got;
    for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
      const uint8_t* rec = Current(*rs);
      std::vector<uint8_t> bytes(rec, rec + rs->Layout.RecordSize);
      for (int32_t f = 0; f < rs->Fields->Count(); ++f) {
        TQVFieldDesc* field = Field(*rs, f);
        if (field->HasSharedObject())
          std::fill_n(bytes.begin() + field->DataOffset, sizeof(void*), uint8_t{0});
        if (rs->GetNull(field, Current(*rs))) {
          got.Values.push_back("<null>");
        } else if (field->GetDataType() == fdtBlob) {
          auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + field->DataOffset));
          got.Values.push_back(blob->GetAsString());
        } else {
          Variant v;
          rs->GetFieldAsVariant(field, Current(*rs), v);
          got.Values.push_back(v.AsString());
        }
      }
      got.Bytes.push_back(std::move(bytes));
    }
    rs->Close();
    return got;
  };
  // With Unicode the texts are UTF-16 and the memo a wide one, read by the general reader.
  for (const bool unicode : {false, true}) {
    if (Conn->Connected) Conn->Disconnect();
    Conn->UseUnicode = unicode;
    for (const bool flat : {true, false}) {
      const TRead fresh = read(false, flat, 25);
      ASSERT_EQ(fresh.Bytes.size(), 8u);
      for (const int32_t rows : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message()
                     << "unicode " << unicode << ", flat " << flat << ", block of " << rows);
        const TRead reused = read(true, flat, rows);
        EXPECT_EQ(reused.Values, fresh.Values);
        ASSERT_EQ(reused.Bytes.size(), fresh.Bytes.size());
        for (size_t k = 0; k < fresh.Bytes.size(); ++k)
          EXPECT_EQ(reused.Bytes[k], fresh.Bytes[k]) << "row " << k + 1;
      }
    }
  }
}

// The numbers read in place: zero of any storage class is not NULL, the 32-bit limits fit and
// one past them is a range error naming the field and the value, or with noted limits a NULL
// beside the other rows' values.
TEST_F(LiteRecordSet, NumbersTellZeroFromNullAndCheckTheirRange) {
  Exec("CREATE TABLE t(n INTEGER PRIMARY KEY, i INTEGER, r REAL)");
  Exec(
      "INSERT INTO t VALUES(1, 0, 0.0), (2, NULL, NULL), (3, 'abc', 'abc'), (4, x'00', -0.0),"
      " (5, 2147483647, 1.5), (6, -2147483648, -1e300), (7, 3.75, 2), (8, '12', '2.5')");
  auto rs = Query("SELECT i, r FROM t ORDER BY n", false);
  rs->UniDirectional = true;
  rs->FetchRows = 3;
  rs->Open();
  ASSERT_EQ(Field(*rs, 0)->GetDataType(), fdtInt32);
  ASSERT_EQ(Field(*rs, 1)->GetDataType(), fdtFloat);
  struct TRow {
    const char* I;
    const char* R;
  };
  const TRow want[] = {{"0", "0"}, {"<null>", "<null>"},  {"0", "0"},
                       {"0", "0"}, {"2147483647", "1.5"}, {"-2147483648", "-1E300"},
                       {"3", "2"}, {"12", "2.5"}};
  size_t k = 0;
  for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr), ++k) {
    ASSERT_LT(k, std::size(want));
    SCOPED_TRACE(testing::Message() << "row " << k + 1);
    const uint8_t* rec = Current(*rs);
    const bool null = want[k].I == std::string("<null>");
    EXPECT_EQ(rs->GetNull(Field(*rs, 0), const_cast<uint8_t*>(rec)), null);
    EXPECT_EQ(rs->GetNull(Field(*rs, 1), const_cast<uint8_t*>(rec)), null);
    if (null) continue;
    EXPECT_EQ(std::to_string(LoadAt<int32_t>(rec, static_cast<size_t>(Field(*rs, 0)->DataOffset))),
              want[k].I);
    Variant r;
    rs->GetFieldAsVariant(Field(*rs, 1), Current(*rs), r);
    EXPECT_EQ(r.AsString(), want[k].R);
  }
  EXPECT_EQ(k, std::size(want));
  rs->Close();

  Exec("INSERT INTO t VALUES(9, 2147483648, 0), (10, 5, 0), (11, -2147483649, 0)");
  // Blocks of two: the last value out of range is read into a re-used record.
  auto past = [&](bool Noted) {
    auto q = Query("SELECT i FROM t WHERE n >= 9 ORDER BY n", false);
    q->UniDirectional = true;
    q->FetchRows = 2;
    q->SetNoteValueLimits(Noted);
    return q;
  };
  rs = past(false);
  try {
    rs->Open();
    for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
    }
    ADD_FAILURE() << "no error";
  } catch (const ERangeError& E) {
    EXPECT_NE(E.Message.find("2147483648"), std::string::npos) << E.Message;
    EXPECT_NE(E.Message.find(" i "), std::string::npos) << E.Message;
  }
  rs->Close();
  rs = past(true);
  rs->Open();
  std::vector<std::string> seen;
  for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
    const auto* note = rs->FindValueNote(Current(*rs), Field(*rs, 0));
    Variant v;
    rs->GetFieldAsVariant(Field(*rs, 0), Current(*rs), v);
    seen.push_back((v.IsNull() ? "<null>" : v.AsString()) +
                   (note && note->OutOfRange ? " out of range" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"<null> out of range", "5", "<null> out of range"}));
  rs->Close();
}

// A step failing in a fresh block, midway in a re-used one, or at once in a recycled one
// leaves the rows before it whole and lets go of every blob the blocks held (the leak check of
// the sanitizer build sees the rest).
TEST_F(LiteRecordSet, StepErrorInAnyBlockKeepsTheRowsBefore) {
  Exec("CREATE TABLE t(n INTEGER, s TEXT, b BLOB)");
  Exec(
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 9) "
      "INSERT INTO t SELECT i, 'text ' || i, randomblob(i * 10) FROM c");
  for (const bool UniDirectional : {true, false}) {
    for (const int32_t Failing : {2, 5, 7}) {
      SCOPED_TRACE(testing::Message() << "uni " << UniDirectional << ", row " << Failing);
      auto rs = Query("SELECT n, s, b, CASE WHEN n < " + std::to_string(Failing) +
                          " THEN n ELSE abs(-9223372036854775807 - 1) END FROM t",
                      false);
      rs->UniDirectional = UniDirectional;
      rs->FetchRows = 3;
      std::vector<std::string> seen;
      EXPECT_THROW(
          {
            rs->Open();
            for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
              uint8_t* rec = Current(*rs);
              Variant s;
              rs->GetFieldAsVariant(Field(*rs, 1), rec, s);
              auto* blob =
                  static_cast<TBlob*>(TData::GetObjectFromBuf(rec + Field(*rs, 2)->DataOffset));
              seen.push_back(s.AsString() + "|" + std::to_string(blob ? blob->GetSize() : -1));
            }
          },
          ESQLiteError);
      // The failed step ended the cursor: no row follows the error.
      EXPECT_FALSE(rs->FetchBlock(false));
      ASSERT_EQ(seen.size(), static_cast<size_t>(Failing - 1));
      for (int32_t i = 1; i < Failing; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i - 1)],
                  "text " + std::to_string(i) + "|" + std::to_string(i * 10));
      rs->Close();
    }
  }
}

// A uni-directional block refilled in place (RefetchBlock) reads what FetchBlock reads: bound
// numbers and text at their stride, refilled blobs (a blob held elsewhere keeps its content),
// a short last block, and the end; it stands aside (-1) where the general fetch must run.
TEST_F(LiteRecordSet, RefetchBlockReadsAsFetchBlockDoes) {
  Exec("CREATE TABLE t(i INTEGER, s VARCHAR(8), b BLOB)");
  Exec(
      "INSERT INTO t VALUES(1, 'a', x'01'), (2, NULL, NULL), (3, 'ccc', x''), "
      "(4, 'dddd', x'0404'), (5, 'e', x'05050505')");
  // Every row as "i|s|b" (b in bytes), block by block, reading each later block with Refetch.
  const auto Read = [&](bool Refetch, std::vector<int32_t>& Answers) {
    auto rs = Query("SELECT i, s, b FROM t", false);
    rs->UniDirectional = true;
    rs->FetchRows = 2;
    rs->SetDirectBuffers(true);
    rs->BlockRowsInPlace = true;
    rs->Prepare();
    constexpr int64_t stride = 16;
    std::vector<uint8_t> ints(stride * 2, 0xEE), texts(stride * 2, 0xEE);
    std::vector<int64_t> lens(2, -9);
    TQVFieldDesc* t = Field(*rs, 1);
    TQVFieldDesc* b = Field(*rs, 2);
    HandBuffer(Field(*rs, 0), ints.data(), stride);
    HandBuffer(t, texts.data(), stride, stride, lens.data(), sizeof(int64_t));
    rs->Open();
    std::vector<std::string> seen;
    TBlob* held = nullptr;  // the first blob, kept by the test across the next blocks
    // A block read in place comes with the first fetch, not with the opening.
    for (int32_t rows = rs->FetchBlock(false) ? rs->RowsFetched : 0; rows > 0;) {
      PItemHeader item = rs->GetFirstItem();
      for (int32_t r = 0; r < rows; ++r, item = H::GetNext(item)) {
        const uint8_t* rec = H::Data(item);
        auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + b->DataOffset));
        if (!held && blob && blob->GetSize() > 0) {
          held = blob;
          held->AddRef();
        }
        const bool nullText = rs->BoundValueIsNull(rec, t);
        seen.push_back(
            std::to_string(LoadAt<int32_t>(ints.data(), r * stride)) + "|" +
            (nullText ? "<null>"
                      : std::string(reinterpret_cast<const char*>(texts.data()) + r * stride,
                                    static_cast<size_t>(lens[r]))) +
            "|" +
            (rs->GetNull(b, const_cast<uint8_t*>(rec)) ? std::string("<null>")
                                                       : std::to_string(blob->GetSize())));
      }
      const int32_t answer = Refetch ? rs->RefetchBlock() : -1;
      Answers.push_back(answer);
      rows = answer >= 0 ? answer : (rs->FetchBlock(false) ? rs->RowsFetched : 0);
    }
    // Past the end the short way stands aside, and the general fetch finds nothing.
    EXPECT_EQ(rs->RefetchBlock(), -1);
    EXPECT_FALSE(rs->FetchBlock(false));
    EXPECT_NE(held, nullptr);
    if (held) {
      EXPECT_EQ(held->GetAsString(), std::string(1, '\x01'));
      held->Release();
    }
    rs->Close();
    rs->UnPrepare();
    return seen;
  };
  std::vector<int32_t> general, refetched;
  const std::vector<std::string> expected = {"1|a|1", "2|<null>|<null>", "3|ccc|0", "4|dddd|2",
                                             "5|e|4"};
  EXPECT_EQ(Read(false, general), expected);
  EXPECT_EQ(Read(true, refetched), expected);
  // Blocks 2 and 3 came the short way (the last one short); at the end it stood aside.
  EXPECT_EQ(refetched, (std::vector<int32_t>{2, 1, -1}));

  // A scrollable record set never takes the short way.
  auto rs = Query("SELECT i FROM t");
  rs->FetchRows = 2;
  EXPECT_EQ(rs->RefetchBlock(), -1);
  rs->Close();
}

// A blob refilled in its record: an empty value is an empty blob, NULL a null one, and the
// room of one large value is not held for the small, empty and NULL values after it.
TEST_F(LiteRecordSet, RefilledBlobsTellEmptyFromNullAndLetLargeRoomGo) {
  Exec("CREATE TABLE t(n INTEGER, b BLOB)");
  Exec(
      "INSERT INTO t VALUES(1, x'01'), (2, zeroblob(1000000)), (3, x'02'), (4, randomblob(600000)),"
      " (5, x''), (6, zeroblob(1000000)), (7, NULL), (8, x'0303')");
  auto rs = Query("SELECT n, b FROM t ORDER BY n", false);
  rs->UniDirectional = true;
  rs->FetchRows = 1;
  rs->Open();
  TQVFieldDesc* b = Field(*rs, 1);
  struct TRow {
    bool Null;
    uint32_t Size;
  };
  const TRow want[] = {{false, 1}, {false, 1000000}, {false, 1}, {false, 600000},
                       {false, 0}, {false, 1000000}, {true, 0},  {false, 2}};
  size_t i = 0;
  for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr), ++i) {
    ASSERT_LT(i, std::size(want));
    SCOPED_TRACE(testing::Message() << "row " << i + 1);
    uint8_t* rec = Current(*rs);
    auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + b->DataOffset));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(rs->GetNull(b, rec), want[i].Null);
    EXPECT_EQ(blob->IsNull(), want[i].Null);
    EXPECT_EQ(blob->GetSize(), want[i].Size);
    size_t room = 0;
    for (PPieceHeader p = blob->GetFirstPiece(); p; p = TPieceHeader::GetNext(p))
      room += static_cast<size_t>(TPieceHeader::GetSize(p));
    EXPECT_LE(room, std::max<size_t>(65536, 2 * want[i].Size));
  }
  EXPECT_EQ(i, std::size(want));
  rs->Close();
}

// ---------------------------------------------------------------------------------------------
// Helpers of the hot path

TEST(LiteFetchText, CutsAndDecodes) {
  struct TCase {
    const char* Text;
    size_t Limit, Kept;
  };
  const TCase cuts[] = {{"abc", 5, 3},
                        {"abc", 2, 2},
                        {"a\xC3\xA4", 2, 1},
                        {"a\xC3\xA4", 3, 3},
                        {"\xF0\x9F\x98\x80", 3, 0},
                        {"\x80\x80\x80\x80\x80", 2, 2}};
  for (const TCase& c : cuts) EXPECT_EQ(LiteUtf8Cut(c.Text, std::strlen(c.Text), c.Limit), c.Kept);
  char16_t out[8];
  EXPECT_EQ(LiteUtf8ToUtf16("a\xF0\x9F\x98\x80", 5, out, 2), 1u);
  EXPECT_EQ(LiteUtf8ToUtf16("a\xF0\x9F\x98\x80", 5, out, 3), 3u);
  EXPECT_EQ(out[1], 0xD83D);
  EXPECT_EQ(out[2], 0xDE00);
  EXPECT_EQ(LiteUtf8ToUtf16("\xC0\xAF\xED\xA0\x80", 5, out, 8), 5u);  // overlong, surrogate
  EXPECT_EQ(out[0], 0xFFFD);
  EXPECT_EQ(LiteUtf16Length("\xC0\xAF\xED\xA0\x80", 5), 5u);
  EXPECT_EQ(LiteUtf16Length("a\xF0\x9F\x98\x80\xC3\xA4", 7), 4u);
}

TEST(LiteFetchText, FixedDateForms) {
  TDateTime dt;
  uint32_t ns;
  ASSERT_TRUE(LiteParseFixedDateTime("2021-03-04 05:06:07.25", '-', ':', dt, ns));
  EXPECT_EQ(ns, 250000000u);
  EXPECT_DOUBLE_EQ(dt, EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 0));
  ASSERT_TRUE(LiteParseFixedDateTime("12:00:00", '-', ':', dt, ns));
  EXPECT_EQ(dt, 0.5);
  for (const char* bad : {"2021-13-45", "2021-3-4", "2021-03-04x", "25:00:00", "2021-03-04 05:06",
                          "2021-03-04 05:06:07.", ""})
    EXPECT_FALSE(LiteParseFixedDateTime(bad, '-', ':', dt, ns)) << bad;
  EXPECT_EQ(LiteDoubleLiteral(5.0), "5.0");
  EXPECT_EQ(LiteDoubleLiteral(-1.0 / 0.0), "-1e999");
}

}  // namespace
}  // namespace tvx::test
