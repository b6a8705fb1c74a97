// The date-part escapes (DAYOFWEEK, DAYOFYEAR, QUARTER, DAYNAME, MONTHNAME) of random dates from
// 1900 to 2100, run on the engine, against Debian Python's datetime.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "ConnectFixture.h"
#include "odbc/ODBC_Macros.h"
#include "sqlite/LiteClasses.h"

namespace tvx::test {
namespace {

class DatePartsCrosscheck : public ConnectFixture {};

TEST_F(DatePartsCrosscheck, MatchPythonDatetime) {
  if (DebianPython().empty()) GTEST_SKIP() << "Debian's Python is not installed";
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS) << DbcDiag();
  sqlite3* Db = dynamic_cast<TSQLiteConnection&>(*Conn().GetCoreConnection()).GetAPI().Handle;
  const std::string Query =
      "SELECT d, " +
      Conn().GetMacros().TranslateSQL(
          "{fn DAYOFWEEK(d)} || ' ' || {fn DAYOFYEAR(d)} || ' ' || {fn QUARTER(d)} || ' ' || "
          "{fn DAYNAME(d)} || ' ' || {fn MONTHNAME(d)}") +
      " FROM (SELECT date('1900-01-01', ?1 || ' days') AS d)";
  sqlite3_stmt* Stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(Db, Query.c_str(), -1, &Stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(Db) << " in " << Query;
  std::mt19937 Random(20240131);
  std::uniform_int_distribution<int> Days(0, 73413);  // 1900-01-01 .. 2100-12-31
  std::string Dates, Ours;
  for (int I = 0; I < 200; ++I) {
    sqlite3_reset(Stmt);
    sqlite3_bind_int(Stmt, 1, Days(Random));
    ASSERT_EQ(sqlite3_step(Stmt), SQLITE_ROW);
    const std::string Date = reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 0));
    Dates += Date + "\n";
    Ours += Date + " " + reinterpret_cast<const char*>(sqlite3_column_text(Stmt, 1)) + "\n";
  }
  sqlite3_finalize(Stmt);
  const char* Script =
      "import sys, datetime\n"
      "for line in sys.stdin.read().split():\n"
      "    d = datetime.date.fromisoformat(line)\n"
      "    print(line, d.isoweekday() % 7 + 1, d.timetuple().tm_yday, (d.month + 2) // 3,\n"
      "          d.strftime('%A'), d.strftime('%B'))\n";
  auto Run = RunCommandWithInput(
      "LC_ALL=C " + DebianPython() + " -c " + ShellQuote(Script) + " 2>&1", Dates);
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Ours, Run.Output);
}

}  // namespace
}  // namespace tvx::test
