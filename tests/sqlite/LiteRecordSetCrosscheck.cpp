// The record set and the SQLite converters against independent tools: Debian's Python (its
// sqlite3 and calendar modules) and the sqlite3 shell.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>

#include "sqlite/LiteRecordSet.h"
#include "tests/common/TestTools.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;
using H = TItemHeader;

class TCrossConnection : public TSQLiteConnection {
 public:
  static Owned<TCrossConnection> Create() { return Constructed(new TCrossConnection()); }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override { throw Exception("none"); }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("none");
  }

 protected:
  TCrossConnection() = default;
};

class LiteRecordSetCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    InitQVDataTypeMap();
    LiteDataTypeMapStart();
    Path = (fs::temp_directory_path() /
            ("tvx_litecross_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
               .string();
    fs::remove(Path);
    Python = DebianPython();
  }
  void TearDown() override {
    fs::remove(Path);
    LiteDataTypeMapStop();
    DoneQVDataTypeMap();
  }
  std::string Py(const std::string& Code) {
    const TCommandResult r = RunCommand(Python + " -c " + ShellQuote(Code) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::string out = r.Output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  Owned<TCrossConnection> Connect(bool BigInt) {
    auto c = TCrossConnection::Create();
    c->Database = Path;
    c->ForceCreateDatabase = true;
    c->IntegerAsBigInt = BigInt;
    c->Connect("");
    return c;
  }
  Owned<TQVRecordSet> Query(TSQLiteConnection& C, const std::string& SQL) {
    Owned<TQVRecordSet> rs = TSQLiteRecordSet::Create();
    rs->SetConnection(&C);
    rs->SetSQL(SQL);
    return rs;
  }

  std::string Path;
  std::string Python;
};

TEST_F(LiteRecordSetCrosscheck, PreparedReturningInsertRunsOnce) {
  if (Python.empty()) GTEST_SKIP() << "Debian's Python is not installed";
  {
    auto c = Connect(false);
    Owned<TQVCommand> cmd = c->GetCommandClass().Create();
    cmd->SetConnection(c.get());
    cmd->SetSQL("CREATE TABLE t(a INTEGER)");
    cmd->Execute();
    auto rs = Query(*c, "INSERT INTO t VALUES(1) RETURNING *");
    rs->ExplicitInitFields();
    rs->Open();
    rs->Close();
    c->Disconnect();
  }
  EXPECT_EQ(Py("import sqlite3; print(sqlite3.connect('" + Path +
               "').execute('SELECT count(*) FROM t').fetchone()[0])"),
            "1");
}

TEST_F(LiteRecordSetCrosscheck, WideIntegersReadWhole) {
  if (Python.empty()) GTEST_SKIP() << "Debian's Python is not installed";
  Py("import sqlite3; d = sqlite3.connect('" + Path +
     "'); d.execute('CREATE TABLE t(i INTEGER)'); d.execute('INSERT INTO t VALUES(?)', (2**40,)); "
     "d.commit()");
  auto c = Connect(true);
  auto rs = Query(*c, "SELECT i FROM t");
  rs->Open();
  rs->GetNextRecord(nullptr);
  Variant v;
  rs->GetFieldAsVariant(rs->Fields->Items(0), H::Data(rs->GetCurrentItem()), v);
  EXPECT_EQ(std::to_string(v.AsInt64()), Py("print(2**40)"));
  rs->Close();
  c->Disconnect();
}

TEST_F(LiteRecordSetCrosscheck, UnixSecondsOf2040) {
  if (Python.empty()) GTEST_SKIP() << "Debian's Python is not installed";
  const TOnDemandConverter* c = LiteConverterManager().GetOnDemandConverter(fdtInt64, fdtDateTime);
  ASSERT_NE(c, nullptr);
  const double ms = TimeStampToMSecs(DateTimeToTimeStamp(EncodeDate(2040, 1, 1)));
  int64_t s = 0;
  TConvertInfo ci;
  ci.Source = &ms;
  ci.Dest = &s;
  ASSERT_EQ(c->ReverseConverter(ci), csSuccess);
  EXPECT_EQ(std::to_string(s),
            Py("import calendar; print(calendar.timegm((2040, 1, 1, 0, 0, 0)))"));
}

TEST_F(LiteRecordSetCrosscheck, FloatLiteralsReadBackInTheShell) {
  if (!HaveTool("sqlite3")) GTEST_SKIP() << "the sqlite3 shell is not installed";
  struct TCase {
    double Value;
    const char* Expression;
  };
  for (const TCase& c :
       {TCase{0.1, "0.1"}, TCase{1e308, "1e308"}, TCase{1.0 / 3, "1.0/3"},
        TCase{-2.5e-300, "-2.5e-300"}, TCase{123456789012345.67, "123456789012345.67"}}) {
    const std::string literal = LiteDoubleLiteral(c.Value);
    SCOPED_TRACE(literal);
    const TCommandResult r = RunCommand(
        "sqlite3 :memory: " + ShellQuote("SELECT " + literal + " = " + c.Expression) + " 2>&1");
    EXPECT_EQ(r.Output, "1\n");
  }
}

}  // namespace
}  // namespace tvx::test
