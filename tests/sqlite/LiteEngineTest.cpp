// The built-in engine: version, build settings, extensions, and its symbols kept hidden.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "common/TestTools.h"

namespace {

// Queries the linked SQLite engine directly through its C API, then inspects the driver library's
// symbol table with nm. Most tests open a private in-memory database held by an owning pointer,
// run SQL through small helpers and compare rows as joined text. The helpers report failures
// themselves, so a test reads as a list of statements and expected answers. The symbol test uses
// no database and is skipped without nm.
struct TDbCloser {
  // The v2 form accepts a connection that still has unfinalized statements and delays the real
  // close until they are gone, so a test that stops early can still drop its handle.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using TDb = std::unique_ptr<sqlite3, TDbCloser>;

TDb OpenMemory() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  // The handle is wrapped even when opening failed, since SQLite usually returns one then too and
  // it has to be closed.
  return TDb(db);
}

// Rows of a query, each row's columns joined with "|".
std::vector<std::string> Query(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += '|';
      // A null pointer here means SQL NULL, which is shown as the word NULL and so looks the same
      // as that text. The pointer is good only until the next step, hence the immediate copy into
      // the row.
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  // The loop stops at anything other than a row, so this tells a normal end from an error halfway
  // through.
  EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return rows;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  // A fatal assertion returns from this helper only; the calling test carries on with its next
  // line.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
      << sql << ": " << (err ? err : "");
}

TEST(LiteEngine, VersionAndThreadSafety) {
  EXPECT_STREQ(sqlite3_libversion(), "3.42.0");
  // The number is major * 1000000 + minor * 1000 + patch, so 3.42.0 gives 3042000.
  EXPECT_EQ(sqlite3_libversion_number(), 3042000);
  EXPECT_EQ(sqlite3_threadsafe(), 1);
}

TEST(LiteEngine, CompileOptionsAreTheDriversSettings) {
  auto db = OpenMemory();
  auto options = Query(db.get(), "PRAGMA compile_options");
  for (const char* wanted :
       {"THREADSAFE=1", "ENABLE_COLUMN_METADATA", "ENABLE_FTS3", "ENABLE_RTREE", "SOUNDEX",
        "MAX_ATTACHED=10", "DEFAULT_PAGE_SIZE=4096"}) {
    EXPECT_NE(std::find(options.begin(), options.end(), wanted), options.end()) << wanted;
  }
  for (const char* unwanted :
       {"DIRECT_OVERFLOW_READ", "OMIT_WAL", "UNTESTABLE", "OMIT_LOAD_EXTENSION"}) {
    EXPECT_EQ(std::find(options.begin(), options.end(), unwanted), options.end()) << unwanted;
  }
  EXPECT_EQ(Query(db.get(), "PRAGMA page_size"), std::vector<std::string>{"4096"});
}

TEST(LiteEngine, ExtensionsAnswerQueries) {
  auto db = OpenMemory();
  // Each module gets data with one clear answer: the word quick is in documents 1 and 3, and 25
  // lies only within the second box, which spans 20 to 30.
  Exec(db.get(),
       "CREATE VIRTUAL TABLE docs USING fts3(body);"
       "INSERT INTO docs VALUES ('the quick brown fox'), ('lazy dogs sleep'), ('quick thinking');"
       "CREATE VIRTUAL TABLE boxes USING rtree(id, minx, maxx, miny, maxy);"
       "INSERT INTO boxes VALUES (1, 0, 10, 0, 10), (2, 20, 30, 20, 30);");
  EXPECT_EQ(Query(db.get(), "SELECT rowid FROM docs WHERE body MATCH 'quick' ORDER BY rowid"),
            (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Query(db.get(), "SELECT id FROM boxes WHERE minx <= 25 AND maxx >= 25"),
            std::vector<std::string>{"2"});
  // Array indexes in a JSON path start at 0, so a[1] is the object and not the number 1.
  EXPECT_EQ(Query(db.get(), "SELECT json_extract('{\"a\":[1,{\"b\":\"x\"}]}', '$.a[1].b')"),
            std::vector<std::string>{"x"});
  EXPECT_EQ(Query(db.get(), "SELECT soundex('Robert'), soundex('Rupert'), soundex('Tymczak')"),
            std::vector<std::string>{"R163|R163|T522"});
}

TEST(LiteEngine, AttachLimitIsTen) {
  auto db = OpenMemory();
  // A new limit of -1 changes nothing and just returns the current value.
  EXPECT_EQ(sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, -1), 10);
  // The names a0 to a9 use up all ten places, as main and temp do not count; a10 is the eleventh
  // and must fail.
  for (int i = 0; i < 10; ++i) Exec(db.get(), "ATTACH ':memory:' AS a" + std::to_string(i));
  EXPECT_NE(sqlite3_exec(db.get(), "ATTACH ':memory:' AS a10", nullptr, nullptr, nullptr),
            SQLITE_OK);
}

TEST(LiteEngine, LoadExtensionIsBuiltInButOffByDefault) {
  auto db = OpenMemory();
  // The file does not exist, so the call fails both times and only the message tells the cases
  // apart. At first the engine refuses before trying; once loading is enabled, the error names the
  // file it tried to open.
  const char* sql = "SELECT load_extension('/nonexistent/tvx_no_such_extension')";
  ASSERT_NE(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(std::string(sqlite3_errmsg(db.get())).find("not authorized"), std::string::npos);
  ASSERT_EQ(sqlite3_enable_load_extension(db.get(), 1), SQLITE_OK);
  ASSERT_NE(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_NE(std::string(sqlite3_errmsg(db.get())).find("tvx_no_such_extension"), std::string::npos);
}

TEST(LiteEngine, ColumnMetadataNamesTheOrigin) {
  auto db = OpenMemory();
  Exec(db.get(), "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT name AS n FROM t", -1, &stmt, nullptr), SQLITE_OK);
  // The column is selected under the alias n, yet the origin functions must give the real table
  // and column names.
  EXPECT_STREQ(sqlite3_column_table_name(stmt, 0), "t");
  EXPECT_STREQ(sqlite3_column_origin_name(stmt, 0), "name");
  EXPECT_STREQ(sqlite3_column_database_name(stmt, 0), "main");
  sqlite3_finalize(stmt);
  const char* type = nullptr;
  int notNull = 0, primaryKey = 0;
  ASSERT_EQ(sqlite3_table_column_metadata(db.get(), nullptr, "t", "id", &type, nullptr, &notNull,
                                          &primaryKey, nullptr),
            SQLITE_OK);
  EXPECT_STREQ(type, "INTEGER");
  EXPECT_EQ(primaryKey, 1);
}

TEST(LiteEngine, DriverLibraryKeepsEngineSymbolsHidden) {
  if (!tvx::test::HaveTool("nm")) GTEST_SKIP() << "nm is not installed";
  const std::string lib = tvx::test::ShellQuote(TVX_DRIVER_LIBRARY);
  auto dynamic = tvx::test::RunCommand("nm -D --defined-only " + lib);
  ASSERT_EQ(dynamic.ExitCode, 0);
  // Finding a known export first proves that nm printed a real list; an empty output would satisfy
  // the next check without showing anything.
  EXPECT_NE(dynamic.Output.find(" T ConfigDSN"), std::string::npos) << dynamic.Output;
  EXPECT_EQ(dynamic.Output.find("sqlite3_"), std::string::npos) << dynamic.Output;
  // The engine is inside, as local symbols.
  auto all = tvx::test::RunCommand("nm " + lib);
  ASSERT_EQ(all.ExitCode, 0);
  // A lower-case t marks a local code symbol. Plain nm reads the full symbol table, so this check
  // needs a library that was not stripped.
  EXPECT_NE(all.Output.find(" t sqlite3_libversion\n"), std::string::npos);
}

}  // namespace
