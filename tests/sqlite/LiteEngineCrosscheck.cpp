// Files written by the built-in engine and by Debian's sqlite3 program read the same in both.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "common/TestTools.h"

namespace {

using tvx::test::RunCommand;
using tvx::test::ShellQuote;

// Checks file compatibility in both directions: one engine writes a database, and the other opens
// the same file and reads it. Every test has its own temporary directory, and the writing side has
// finished with the file before the reading side starts. The tests are skipped where the
// command-line program is not installed.
class LiteEngineCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tvx::test::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  }
  std::string Cli(const std::string& sql) {
    // Quoting keeps the path and the SQL one shell argument each. Error text is merged into the
    // output, so it appears in the failure message.
    auto r = RunCommand("sqlite3 -batch " + ShellQuote(FPath) + " " + ShellQuote(sql) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
  }
  tvx::test::TTempDir FDir;
  // Built from FDir, so it must stay declared after it.
  std::string FPath = (FDir / "cross.db").string();
};

TEST_F(LiteEngineCrosscheck, EngineWritesCliReads) {
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(FPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
      SQLITE_OK);
  const char* sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, data BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO t SELECT i, 'name ' || i, i * 0.5, randomblob(i % 300) FROM n;"
      "INSERT INTO t VALUES (9999, 'Grüße, 世界', -1.25, x'00ff10');";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // Closing the last connection moves the WAL content into the main file. SQLITE_OK also shows
  // that no statement was left open.
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);

  EXPECT_EQ(Cli("PRAGMA integrity_check"), "ok\n");
  // Row 9999 is left out, so the sum is 0.5 * (5000 * 5001 / 2) = 6251250.
  EXPECT_EQ(Cli("SELECT count(*), sum(amount) FROM t WHERE id < 9999"), "5000|6251250.0\n");
  EXPECT_EQ(Cli("SELECT name, amount, hex(data) FROM t WHERE id = 9999"),
            "Grüße, 世界|-1.25|00FF10\n");
}

TEST_F(LiteEngineCrosscheck, CliWritesEngineReads) {
  // Zero padding makes text order follow number order: key1000 is the greatest key, whereas
  // unpadded key999 would beat it. The squares of 1 to 1000 add up to 1000 * 1001 * 2001 / 6 =
  // 333833500.
  Cli("CREATE TABLE t(k TEXT PRIMARY KEY, v INTEGER);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO t SELECT printf('key%04d', i), i * i FROM n;");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(FPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(v), max(k) FROM t", -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), 1000);
  EXPECT_EQ(sqlite3_column_int64(stmt, 1), 333833500);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), "key1000");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
