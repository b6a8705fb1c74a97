// Files made through the key pragmas, ATTACH and VACUUM, read by Debian's sqlite3 shell: the
// encrypted ones fail there, the plain ones (no key, an empty key, rekey to empty, VACUUM
// INTO) pass its integrity check with their rows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/TestTools.h"
#include "sqlite/LiteCodec.h"

namespace fs = std::filesystem;
using namespace tvx;
using namespace tvx::test;

namespace {

TEST(LiteKeySqlCrosscheck, TheShellReadsThePlainFilesOnly) {
  if (!HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 shell not installed";
  LiteCodecRegister();
  const fs::path dir = fs::temp_directory_path() / ("tvx-keyshell-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto path = [&](const char* Name) { return (dir / Name).string(); };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path("main.db").c_str(), &db), SQLITE_OK);
  const std::string sql =
      "PRAGMA encryption=AES256; PRAGMA key='x';"
      "CREATE TABLE t(v); INSERT INTO t VALUES('one'), ('two');"
      "ATTACH '" +
      path("keyed.db") +
      "' AS k KEY 'abc'; CREATE TABLE k.t(v);"
      "INSERT INTO k.t SELECT v FROM t; DETACH k;"
      "ATTACH '" +
      path("emptykey.db") +
      "' AS e KEY ''; CREATE TABLE e.t(v);"
      "INSERT INTO e.t SELECT v FROM t; DETACH e;"
      "ATTACH '" +
      path("nokey.db") +
      "' AS n; CREATE TABLE n.t(v);"
      "INSERT INTO n.t SELECT v FROM t; DETACH n;"
      "VACUUM INTO '" +
      path("export.db") +
      "';"
      "ATTACH '" +
      path("rekeyed.db") +
      "' AS r KEY 'r'; CREATE TABLE r.t(v);"
      "INSERT INTO r.t SELECT v FROM t; PRAGMA r.rekey=''; DETACH r;";
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_close(db);

  struct TCase {
    const char* Name;
    bool Plain;
  };
  const TCase cases[] = {{"main.db", false}, {"keyed.db", false}, {"emptykey.db", true},
                         {"nokey.db", true}, {"export.db", true}, {"rekeyed.db", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto r = RunCommand("sqlite3 " + ShellQuote(path(c.Name)) +
                              " 'PRAGMA integrity_check; SELECT count(*) FROM t' 2>&1");
    if (c.Plain) {
      EXPECT_EQ(r.Output, "ok\n2\n");
    } else {
      EXPECT_TRUE(r.Output.find("file is not a database") != std::string::npos ||
                  r.Output.find("malformed") != std::string::npos)
          << r.Output;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
