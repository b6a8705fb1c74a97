// The driver through unixODBC's driver manager: registered in private odbcinst.ini and odbc.ini
// files (never /etc), reached by the plain C API and by isql, pyodbc and Perl DBI clients.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "common/TestTools.h"
#include "odbc/OdbcLibrary.h"

namespace {

using tvx::test::TOdbcLibrary;

// The driver manager puts its own "[unixODBC]" before a driver's message.
constexpr std::string_view cNotFound =
    "[Torvex][ODBC]Data source name not found and no default driver specified";

// The suite shares one private directory and one database behind the data source tvx-test, while
// each test gets its own loaded libodbc and its own handles. SetUpTestSuite writes the ini files,
// SetUp loads the library, and C API tests bracket their work with Connect and Close; client tests
// only start child processes. Tables stay in test.db from one test to the next, so a new test must
// pick table names that no other test or client script creates.
class DriverManager : public ::testing::Test {
 protected:
  // Both variables are set before the first driver-manager call of the process.
  static void SetUpTestSuite() {
    // Owned by the suite: made before the first test and deleted in TearDownTestSuite, so files
    // that one test leaves behind are still there for the next.
    Dir = new tvx::test::TTempDir();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it. The bracketed section name is the key that the Driver line in
    // odbc.ini and each DRIVER={...} string must match exactly.
    std::ofstream(*Dir / "odbcinst.ini") << "[Torvex SQLite]\n"
                                            "Description=Torvex ODBC driver for SQLite\n"
                                            "Threading=0\n"
                                            "Driver="
                                         << TVX_DRIVER_LIBRARY << "\n";
    // ForceCreateDatabase lets the first connection to tvx-test create test.db. Without it a
    // missing file fails with 08001, as other.db does in ConnectAndDriverConnect.
    std::ofstream(*Dir / "odbc.ini") << "[tvx-test]\n"
                                        "Driver=Torvex SQLite\n"
                                        "Database="
                                     << (*Dir / "test.db").string()
                                     << "\n"
                                        "ForceCreateDatabase=True\n";
    // ODBCSYSINI names the directory that holds odbcinst.ini, ODBCINI the odbc.ini file itself.
    // The last argument replaces values already set in the environment, so a developer's own ODBC
    // setup is not picked up. DriverIsRegistered runs odbcinst without ClientEnv and depends on
    // inheriting both.
    setenv("ODBCSYSINI", Dir->Path().c_str(), 1);
    setenv("ODBCINI", (*Dir / "odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    try {
      // A failed load surfaces as an exception and is turned into a skip. Skipping in SetUp keeps
      // the test body from running, but TearDown still runs; it then finds Dbc and Env null and so
      // never touches the empty Manager.
      Manager = std::make_unique<TOdbcLibrary>("libodbc.so.2", false);
    } catch (const std::exception& E) {
      GTEST_SKIP() << "no driver manager: " << E.what();
    }
  }
  static std::string ClientEnv() { return tvx::test::ClientEnv(); }
  static std::string Clients() {
    // The result ends in a slash, so callers append a bare script name. TVX_TEST_DATA_DIR must not
    // end in a slash itself: parent_path would then drop only that slash and the scripts would be
    // sought inside the data directory.
    return (std::filesystem::path(TVX_TEST_DATA_DIR).parent_path() / "clients/").string();
  }
  // The driver's own answer, not the driver manager's.
  static void ExpectDriverAnswer(const std::string& Output) {
    // Errors raised by the manager itself carry both tags, whereas a driver's message passed
    // through has only the first. The search therefore covers both tags together.
    EXPECT_EQ(Output.find("[unixODBC][Driver Manager]"), std::string::npos) << Output;
  }
  // Builds a connection string that needs no data source, for a file in the suite's directory. It
  // leaves out the key that creates a database, so connecting fails while the file is missing
  // unless the caller appends ";Force Create Database=True".
  std::string DriverString(const std::string& Name) const {
    return "DRIVER={Torvex SQLite};Database=" + (*Dir / Name).string();
  }
  // After a complete Close both handles are null and nothing happens here. Otherwise the order is
  // disconnect, connection, environment, because a handle cannot be freed while what depends on it
  // is alive. Results are ignored: the test may have stopped before SQLConnect succeeded, and then
  // the disconnect fails without harm to the steps after it.
  void TearDown() override {
    // A test that stopped early still lets go of its handles.
    if (Dbc) {
      Disconnect(Dbc);
      Manager->SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    }
    if (Env) Manager->SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }

  // Env and Dbc, the connection made to the data source tvx-test.
  void Connect() {
    // Looked up and checked before any handle exists, so TearDown can call Disconnect whenever Dbc
    // is set.
    Disconnect = reinterpret_cast<decltype(&::SQLDisconnect)>(Manager->Symbol("SQLDisconnect"));
    ASSERT_NE(Disconnect, nullptr);
    Env = Manager->NewEnvironment();
    ASSERT_NE(Env, nullptr);
    Dbc = Manager->NewConnection(Env);
    ASSERT_NE(Dbc, nullptr);
    // SQL_NTS says the name is null-terminated; user and password are passed as null with length
    // 0.
    ASSERT_EQ(Manager->SQLConnect(Dbc, (SQLCHAR*)"tvx-test", SQL_NTS, nullptr, 0, nullptr, 0),
              SQL_SUCCESS)
        << Manager->Diag(SQL_HANDLE_DBC, Dbc);
  }
  // Frees Dbc, disconnected first when Connected, and Env; each step must succeed.
  void Close(bool Connected = true) {
    // Callers pass false when the last connection attempt failed, since disconnecting an
    // unconnected handle is an error. The checks are EXPECTs, so one failed step does not keep the
    // later ones from running.
    if (Connected) {
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Manager->Diag(SQL_HANDLE_DBC, Dbc);
    }
    EXPECT_EQ(Manager->SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
    EXPECT_EQ(Manager->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    // Resetting both keeps TearDown from freeing the same handles a second time.
    Dbc = nullptr;
    Env = nullptr;
  }

  static tvx::test::TTempDir* Dir;
  // A member, so it is destroyed after TearDown has run and the library stays loaded while handles
  // are being freed.
  std::unique_ptr<TOdbcLibrary> Manager;
  // decltype takes only the type from the ODBC header and does not refer to the function at link
  // time; the address comes from Symbol.
  decltype(&::SQLDisconnect) Disconnect = nullptr;
  SQLHENV Env = nullptr;
  SQLHDBC Dbc = nullptr;
};

// A function of the driver manager by its own name and type.
#define TVX_DM_FN(Name) auto Name = reinterpret_cast<decltype(&::Name)>(Manager->Symbol(#Name))

tvx::test::TTempDir* DriverManager::Dir = nullptr;

TEST_F(DriverManager, DriverIsRegistered) {
  if (!tvx::test::HaveTool("odbcinst")) GTEST_SKIP() << "odbcinst is not installed";
  // The listing is read from the private odbcinst.ini, so finding the section shows that the
  // environment variables took effect as well as that the file parses.
  auto Drivers = tvx::test::RunCommand("odbcinst -q -d");
  EXPECT_EQ(Drivers.ExitCode, 0);
  EXPECT_NE(Drivers.Output.find("[Torvex SQLite]"), std::string::npos) << Drivers.Output;
  auto Sources = tvx::test::RunCommand("odbcinst -q -s");
  EXPECT_NE(Sources.Output.find("[tvx-test]"), std::string::npos) << Sources.Output;
}

TEST_F(DriverManager, ConnectAndDriverConnect) {
  // An ASSERT inside Connect returns only from Connect. The wrapper is what stops the test body;
  // without it the code below would go on with null handles.
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_TRUE(std::filesystem::exists(*Dir / "test.db"));
  // Disconnecting leaves Dbc allocated, and the same handle then serves the three SQLDriverConnect
  // attempts below.
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
  // A DRIVER key: the completed string comes back, and the database must exist.
  std::string Text = DriverString("other.db");
  SQLCHAR Out[1024] = {};
  SQLSMALLINT Length = 0;
  EXPECT_EQ(Manager->SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Text.c_str(), SQL_NTS, Out,
                                      sizeof Out, &Length, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  std::string Record = Manager->Diag(SQL_HANDLE_DBC, Dbc);
  // Diag puts the SQLSTATE first, then a bar, then the message. Checking the start and the end
  // separately pins the state and the driver's own text while leaving room for a prefix the
  // manager adds between them.
  EXPECT_TRUE(Record.starts_with("08001|")) << Record;
  EXPECT_TRUE(Record.ends_with("[Torvex][ODBC][SQLite]unable to open database file")) << Record;
  // The key is written with spaces here and without them in odbc.ini; the driver is expected to
  // take both spellings.
  Text += ";Force Create Database=True";
  EXPECT_EQ(Manager->SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Text.c_str(), SQL_NTS, Out,
                                      sizeof Out, &Length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS)
      << Manager->Diag(SQL_HANDLE_DBC, Dbc);
  std::string Completed(reinterpret_cast<char*>(Out));
  // The reported length does not count the terminator, so it must equal the length of the text in
  // Out. This holds only while the completed string fits the 1024 bytes; a longer one would be cut
  // and its full length reported.
  EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Completed.size()));
  EXPECT_NE(Completed.find("Force Create Database=True"), std::string::npos) << Completed;
  EXPECT_TRUE(std::filesystem::exists(*Dir / "other.db"));
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
  // With DRIVER first in the string the manager loads the driver at once, and it is the driver
  // that looks for the missing DSN. The IM002 answer must therefore end in the driver's own text,
  // cNotFound.
  Text = "DRIVER={Torvex SQLite};DSN=missing";
  EXPECT_EQ(Manager->SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Text.c_str(), SQL_NTS, nullptr, 0,
                                      &Length, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  Record = Manager->Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_TRUE(Record.starts_with("IM002|")) << Record;
  EXPECT_TRUE(Record.ends_with(cNotFound)) << Record;
  // The last attempt failed, so there is no connection to end.
  Close(false);
}

TEST_F(DriverManager, Isql) {
  if (!tvx::test::HaveTool("isql")) GTEST_SKIP() << "isql is not installed";
  // With empty input isql connects, finds no statement and leaves, so the output is about the
  // connection alone. The redirection of stderr puts diagnostics into the same text.
  auto Run = tvx::test::RunCommand(ClientEnv() + "isql -v tvx-test < /dev/null 2>&1");
  EXPECT_NE(Run.Output.find("Connected!"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Output.find("[ISQL]ERROR"), std::string::npos) << Run.Output;
  ExpectDriverAnswer(Run.Output);
}

// The statement exports through libodbc's C API.
TEST_F(DriverManager, StatementThroughTheCApi) {
  // Each use declares a local variable with the ODBC function's own name, so the calls below go to
  // the loaded libodbc. The macro needs the :: in its decltype because the new local name is
  // already in scope inside its own initializer.
  TVX_DM_FN(SQLPrepare);
  TVX_DM_FN(SQLExecDirect);
  TVX_DM_FN(SQLNumResultCols);
  TVX_DM_FN(SQLRowCount);
  TVX_DM_FN(SQLCancel);
  TVX_DM_FN(SQLFreeStmt);
  ASSERT_NO_FATAL_FAILURE(Connect());
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Manager->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  // Preparing is expected to succeed even though the table does not exist. The engine's error
  // appears at the next call, which needs to know the result's columns.
  EXPECT_EQ(SQLPrepare(Stmt, (SQLCHAR*)"select * from nosuch", SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT Columns = -1;
  EXPECT_EQ(SQLNumResultCols(Stmt, &Columns), SQL_ERROR);
  EXPECT_EQ(Manager->Diag(SQL_HANDLE_STMT, Stmt),
            "HY000|[Torvex][ODBC][SQLite]no such table: nosuch");
  EXPECT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"CREATE TABLE c(a INTEGER)", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"INSERT INTO c VALUES (1)", SQL_NTS), SQL_SUCCESS)
      << Manager->Diag(SQL_HANDLE_STMT, Stmt);
  // Neither a real count nor the usual -1 for an unknown one, so a call that leaves Rows untouched
  // is noticed.
  SQLLEN Rows = -9;
  EXPECT_EQ(SQLRowCount(Stmt, &Rows), SQL_SUCCESS);
  EXPECT_EQ(Rows, 1);
  EXPECT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"SELECT a FROM c", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLNumResultCols(Stmt, &Columns), SQL_SUCCESS);
  EXPECT_EQ(Columns, 1);
  EXPECT_EQ(SQLCancel(Stmt), SQL_SUCCESS);
  // SQL_DROP frees the statement handle itself, unlike SQL_CLOSE, so Stmt must not be used after
  // this.
  EXPECT_EQ(SQLFreeStmt(Stmt, SQL_DROP), SQL_SUCCESS);
  // The refusal leaves Dbc valid and connected, which Close relies on right after.
  EXPECT_EQ(Manager->SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_ERROR);  // still connected
  Close();
}

// A keyset-driven cursor through the driver manager: rows another statement deletes or changes
// after the opening show so on fetch; a view falls back to a static cursor with 01S02.
TEST_F(DriverManager, KeysetCursorThroughTheCApi) {
  TVX_DM_FN(SQLExecDirect);
  TVX_DM_FN(SQLSetStmtAttr);
  TVX_DM_FN(SQLGetStmtAttr);
  TVX_DM_FN(SQLBindCol);
  TVX_DM_FN(SQLFetchScroll);
  TVX_DM_FN(SQLFreeStmt);
  ASSERT_NO_FATAL_FAILURE(Connect());
  SQLHANDLE Stmt = nullptr, Writer = nullptr;
  // Two statements share one connection: Stmt keeps the cursor open while Writer changes the table
  // underneath it.
  ASSERT_EQ(Manager->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  ASSERT_EQ(Manager->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Writer), SQL_SUCCESS);
  auto Run = [&](const char* SQL) {
    EXPECT_EQ(SQLExecDirect(Writer, (SQLCHAR*)SQL, SQL_NTS), SQL_SUCCESS)
        << SQL << " " << Manager->Diag(SQL_HANDLE_STMT, Writer);
  };
  Run("CREATE TABLE k(a INTEGER PRIMARY KEY, b TEXT)");
  // The recursion counts x from 1 to 30, giving the rows (1, 'b1') to (30, 'b30').
  Run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30) "
      "INSERT INTO k SELECT x, 'b' || x FROM c");
  Run("CREATE VIEW kv AS SELECT a, b FROM k");
  // The cursor type has to be set before the statement is executed. It is an integer carried in
  // the pointer argument, not the address of one.
  ASSERT_EQ(SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE,
                           reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0),
            SQL_SUCCESS);
  SQLINTEGER A = 0;
  char B[16] = {};
  SQLLEN AInd = 0, BInd = 0;
  // These bindings outlive SQL_CLOSE, so each later fetch, those on the view included, writes into
  // A and B without binding again.
  ASSERT_EQ(SQLBindCol(Stmt, 1, SQL_C_SLONG, &A, 0, &AInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(Stmt, 2, SQL_C_CHAR, B, sizeof B, &BInd), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"SELECT a, b FROM k ORDER BY a", SQL_NTS), SQL_SUCCESS)
      << Manager->Diag(SQL_HANDLE_STMT, Stmt);
  SQLULEN Type = 0;
  // Read back because a driver may put another cursor type in place of the one asked for; for a
  // plain table it must stay keyset-driven.
  EXPECT_EQ(SQLGetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, &Type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Type, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  EXPECT_EQ(SQLFetchScroll(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(A, 1);
  // Both changes come after the cursor was opened and touch rows it has not fetched yet.
  Run("DELETE FROM k WHERE a = 29");
  Run("UPDATE k SET b = 'new' WHERE a = 30");
  // Position 28 still holds a = 28. The next fetch passes over the deleted 29 and lands on 30,
  // where B shows the text as updated, and one more step runs off the end.
  EXPECT_EQ(SQLFetchScroll(Stmt, SQL_FETCH_ABSOLUTE, 28), SQL_SUCCESS);
  EXPECT_EQ(A, 28);
  EXPECT_EQ(SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(A, 30);
  EXPECT_STREQ(B, "new");
  EXPECT_EQ(SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  // The open cursor must be closed before Stmt can execute again. The handle, the bindings and the
  // requested cursor type remain.
  EXPECT_EQ(SQLFreeStmt(Stmt, SQL_CLOSE), SQL_SUCCESS);

  // The statement still asks for a keyset-driven cursor. State 01S02 says that an option value was
  // changed, and reading the attribute back names the type actually in use.
  EXPECT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"SELECT a, b FROM kv", SQL_NTS), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Manager->Diag(SQL_HANDLE_STMT, Stmt).substr(0, 6), "01S02|");
  EXPECT_EQ(SQLGetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE, &Type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  // A static cursor can still scroll, so jumping to the last row works.
  EXPECT_EQ(SQLFetchScroll(Stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(A, 30);
  EXPECT_EQ(SQLFreeStmt(Stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(Writer, SQL_DROP), SQL_SUCCESS);
  Close();
}

// isql is an ODBC 2 client: engine errors read as S1000.
TEST_F(DriverManager, IsqlStatements) {
  if (!tvx::test::HaveTool("isql")) GTEST_SKIP() << "isql is not installed";
  // isql takes each line as one statement. The escapes are the two UTF-8 bytes of an accented e;
  // the second escape ends only because the l after it is not a hexadecimal digit.
  std::ofstream(*Dir / "isql.sql") << "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)\n"
                                      "INSERT INTO t VALUES (1, 'h\xC3\xA9llo')\n"
                                      "UPDATE t SET b = 'x' WHERE a = 99\n"
                                      "SELECT * FROM nosuch\n";
  auto Run = tvx::test::RunCommand(ClientEnv() + "isql -v tvx-test < " +
                                   tvx::test::ShellQuote((*Dir / "isql.sql").string()) + " 2>&1");
  EXPECT_NE(Run.Output.find("Connected!"), std::string::npos) << Run.Output;
  // One entry per statement: the CREATE reports 0, the INSERT 1, the UPDATE 0 since no row has a =
  // 99, and the SELECT fails in the engine.
  const std::string Expected[] = {"SQLRowCount returns 0", "SQLRowCount returns 1",
                                  "SQLRowCount returns 0",
                                  "[S1000][Torvex][ODBC][SQLite]no such table: nosuch"};
  size_t At = 0;
  for (const std::string& Line : Expected) {
    // Each search starts where the last match ended, which At += Line.size() takes care of. The
    // entries must therefore appear in this order, and the two "returns 0" entries cannot both
    // match the same text.
    At = Run.Output.find(Line, At);
    ASSERT_NE(At, std::string::npos) << Line << "\n" << Run.Output;
    At += Line.size();
  }
  ExpectDriverAnswer(Run.Output);
  // Where the sqlite3 tool exists, it reads the file without the driver, so a count of 1 shows
  // that the INSERT reached the database.
  if (tvx::test::HaveTool("sqlite3")) {
    auto Count =
        tvx::test::RunCommand("sqlite3 " + tvx::test::ShellQuote((*Dir / "test.db").string()) +
                              " 'SELECT count(*) FROM t'");
    EXPECT_EQ(Count.Output, "1\n");
  }
}

TEST_F(DriverManager, PyodbcStatements) {
  if (!tvx::test::HavePythonModule("pyodbc")) GTEST_SKIP() << "pyodbc is not installed";
  auto Run =
      tvx::test::RunCommand(ClientEnv() + tvx::test::DebianPython() + " " +
                            tvx::test::ShellQuote(Clients() + "statements.py") + " tvx-test " +
                            tvx::test::ShellQuote((*Dir / "test.db").string()) + " 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // The whole output is compared, stderr included, so any extra warning fails the test. The
  // function name at the end of the error shows that pyodbc goes through the wide-character entry
  // point, unlike the narrow calls of the C API tests.
  EXPECT_EQ(Run.Output,
            "insert 1\nupdate 0\nfailed: HY000 [HY000] [Torvex][ODBC][SQLite]no such table: nosuch "
            "(0) (SQLExecDirectW)\nrows 1001\n");
}

TEST_F(DriverManager, Pyodbc) {
  if (!tvx::test::HavePythonModule("pyodbc")) GTEST_SKIP() << "pyodbc is not installed";
  // Target is either a data source name or a full connection string. Quoting is needed for the
  // latter, because its semicolons and spaces would otherwise be taken apart by the shell.
  const auto Run = [&](const std::string& Target) {
    return tvx::test::RunCommand(ClientEnv() + tvx::test::DebianPython() + " " +
                                 tvx::test::ShellQuote(Clients() + "connect.py") + " " +
                                 tvx::test::ShellQuote(Target) + " 2>&1");
  };
  auto Dsn = Run("tvx-test");
  EXPECT_EQ(Dsn.ExitCode, 0) << Dsn.Output;
  EXPECT_EQ(Dsn.Output, "connected\n");
  auto Missing = Run(DriverString("py.db"));
  // rfind with position 0 can match only at the very start, so this is a prefix test. The file
  // check that follows makes sure a refused connection leaves no empty database behind.
  EXPECT_EQ(Missing.Output.rfind("failed: 08001", 0), 0u) << Missing.Output;
  EXPECT_FALSE(std::filesystem::exists(*Dir / "py.db"));
  // The same file as in the failed attempt, so only the added key can account for the different
  // result.
  auto Created = Run(DriverString("py.db") + ";Force Create Database=True");
  EXPECT_EQ(Created.Output, "connected\n");
  EXPECT_TRUE(std::filesystem::exists(*Dir / "py.db"));
  auto NoSource = Run("DRIVER={Torvex SQLite};DSN=missing");
  EXPECT_EQ(NoSource.Output.rfind("failed: IM002", 0), 0u) << NoSource.Output;
  EXPECT_NE(NoSource.Output.find(cNotFound), std::string::npos) << NoSource.Output;
  // The two outputs are joined so that one search covers both failures.
  ExpectDriverAnswer(Missing.Output + NoSource.Output);
}

TEST_F(DriverManager, PerlDbiStatements) {
  // Loading the module and doing nothing gives a non-zero exit code when either perl or DBD::ODBC
  // is absent.
  if (tvx::test::RunCommand("perl -MDBD::ODBC -e 1 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "DBD::ODBC is not installed";
  auto Run =
      tvx::test::RunCommand(ClientEnv() + "perl " +
                            tvx::test::ShellQuote(Clients() + "statements.pl") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // Only the start is pinned here and the "done" line further down; what follows the engine's
  // message in between is not compared.
  EXPECT_EQ(
      Run.Output.rfind("insert 1\nfailed: HY000 [Torvex][ODBC][SQLite]no such table: nosuch", 0),
      0u)
      << Run.Output;
  EXPECT_NE(Run.Output.find("\ndone\n"), std::string::npos) << Run.Output;
  // A plain return rather than a skip: the checks above already count, and the row count is an
  // additional one.
  if (!tvx::test::HavePythonModule("sqlite3")) return;
  // The Python code sits inside single quotes for the shell, so it may contain only double quotes.
  // The database path goes in as an argument instead of being pasted into the code.
  auto Count = tvx::test::RunCommand(tvx::test::DebianPython() +
                                     " -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1])"
                                     ".execute(\"SELECT count(*) FROM d\").fetchone()[0])' " +
                                     tvx::test::ShellQuote((*Dir / "test.db").string()));
  EXPECT_EQ(Count.Output, "1\n");
}

TEST_F(DriverManager, PyodbcGetInfo) {
  if (!tvx::test::HavePythonModule("pyodbc")) GTEST_SKIP() << "pyodbc is not installed";
  auto Run =
      tvx::test::RunCommand(ClientEnv() + tvx::test::DebianPython() + " " +
                            tvx::test::ShellQuote(Clients() + "getinfo.py") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output, "SQLite\n03.51\nTrue\n");
}

TEST_F(DriverManager, PerlDbiGetInfo) {
  if (tvx::test::RunCommand("perl -MDBD::ODBC -e 1 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "DBD::ODBC is not installed";
  // DBD::ODBC asks 77, 6, 7, 17, 18, 30, 10003 and 91 while it connects; none may fail.
  auto Run = tvx::test::RunCommand(
      ClientEnv() + "perl " + tvx::test::ShellQuote(Clients() + "getinfo.pl") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output, "SQLite\n03.42.0000\n00.01.0000\n");
}

TEST_F(DriverManager, PerlDbi) {
  if (tvx::test::RunCommand("perl -MDBD::ODBC -e 1 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "DBD::ODBC is not installed";
  auto Run = tvx::test::RunCommand(
      ClientEnv() + "perl " + tvx::test::ShellQuote(Clients() + "connect.pl") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output, "connected\n");
}

// Catalog arguments through libodbc's C API: the driver's refusals reach the application.
TEST_F(DriverManager, CatalogArgumentsThroughTheCApi) {
  TVX_DM_FN(SQLColumns);
  TVX_DM_FN(SQLPrimaryKeys);
  TVX_DM_FN(SQLExecDirect);
  TVX_DM_FN(SQLFetch);
  TVX_DM_FN(SQLCloseCursor);
  ASSERT_NO_FATAL_FAILURE(Connect());
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Manager->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  // The argument that holds "main" is the schema, which the driver refuses with HYC00, optional
  // feature not implemented.
  EXPECT_EQ(
      SQLColumns(Stmt, nullptr, 0, (SQLCHAR*)"main", SQL_NTS, (SQLCHAR*)"%", SQL_NTS, nullptr, 0),
      SQL_ERROR);
  EXPECT_EQ(Manager->Diag(SQL_HANDLE_STMT, Stmt).substr(0, 6), "HYC00|");
  // Here the table name is required, and a null one is answered with HY009.
  EXPECT_EQ(SQLPrimaryKeys(Stmt, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Manager->Diag(SQL_HANDLE_STMT, Stmt).substr(0, 6), "HY009|");
  // A table that does not exist is no error for a catalog function: it returns an empty result,
  // and the first fetch says SQL_NO_DATA. The empty result is still an open cursor and has to be
  // closed.
  ASSERT_EQ(SQLColumns(Stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"nosuch", SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(Stmt), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(Stmt), SQL_SUCCESS) << Manager->Diag(SQL_HANDLE_STMT, Stmt);
  // A cursor is open.
  ASSERT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_SUCCESS);
  // A catalog function opens a result of its own on the statement, so with the SELECT still open
  // it must fail with 24000 and not replace that result.
  EXPECT_EQ(SQLColumns(Stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(Manager->Diag(SQL_HANDLE_STMT, Stmt).substr(0, 6), "24000|");
  // The SELECT's cursor was never closed; freeing the handle ends it too, before Close
  // disconnects.
  EXPECT_EQ(Manager->SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  Close();
}

// The catalog through the clients: each reads its own tables of the shared test database.
TEST_F(DriverManager, PyodbcCatalog) {
  if (!tvx::test::HavePythonModule("pyodbc")) GTEST_SKIP() << "pyodbc is not installed";
  auto Run =
      tvx::test::RunCommand(ClientEnv() + tvx::test::DebianPython() + " " +
                            tvx::test::ShellQuote(Clients() + "catalog.py") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  const std::string Expected =
      "tables [('main', 'ct', 'TABLE'), ('main', 'pt', 'TABLE')]\n"
      "columns [('id', 4, 'INTEGER', 1, None), ('name', 12, 'VARCHAR(30)', 0, \"'x'\"), "
      "('at', 93, 'TIMESTAMP', 1, None), ('a', 4, 'INTEGER', 1, None), ('b', -1, 'TEXT', 1, "
      "None)]\n"
      "primaryKeys [('a', 1), ('b', 2)]\n"
      "foreignKeys [('a', 'a', 1), ('b', 'b', 2)]\n"
      "statistics [(None, None, None), ('ct_name', 'name', 0)]\n"
      "timestamp TIMESTAMP 29 9\n"
      "types True\n";
  // Comparing a prefix of the same length leaves the line about microseconds for the separate
  // check below.
  EXPECT_EQ(Run.Output.substr(0, Expected.size()), Expected) << Run.Output;
  // The microseconds need parameters, which the driver may not bind yet.
  const std::string Rest = Run.Output.substr(std::min(Expected.size(), Run.Output.size()));
  // IM001 means the driver does not support the function. The skip covers only this last line: a
  // failed check above still fails the test.
  if (Rest == "microseconds failed: IM001\n") GTEST_SKIP() << "no parameters: " << Rest;
  EXPECT_EQ(Rest, "microseconds 2024-05-06 07:08:09.123456\n");
}

TEST_F(DriverManager, PerlDbiCatalog) {
  if (tvx::test::RunCommand("perl -MDBD::ODBC -e 1 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "DBD::ODBC is not installed";
  auto Run = tvx::test::RunCommand(
      ClientEnv() + "perl " + tvx::test::ShellQuote(Clients() + "catalog.pl") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output,
            "tables cc pp\ncolumns x:4 y:-1\nprimary a\nforeign pp.a-cc.x\n"
            "statistics table cc_y:y\ntypes many TIMESTAMP 29\ndone\n");
}

TEST_F(DriverManager, IsqlHelp) {
  if (!tvx::test::HaveTool("isql")) GTEST_SKIP() << "isql is not installed";
  std::ofstream(*Dir / "help.sql") << "CREATE TABLE helped(k INTEGER PRIMARY KEY, v TEXT)\n"
                                      "help\n"
                                      "help helped\n";
  // The -b option drops the prompts and -d, separates the fields with commas, so rows can be
  // matched as plain text. An empty place between two commas is a null or empty field.
  auto Run = tvx::test::RunCommand(ClientEnv() + "isql -v -b -d, tvx-test < " +
                                   tvx::test::ShellQuote((*Dir / "help.sql").string()) + " 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  const std::string Expected[] = {"main,,helped,TABLE,", "main,,helped,k,4,INTEGER,10,4,0,10,1,",
                                  "main,,helped,v,-1,TEXT,2147483647,2147483647,,,1,"};
  // Each row is looked for anywhere in the output, since the table listing can also hold tables
  // that other tests left in test.db.
  for (const std::string& Line : Expected)
    EXPECT_NE(Run.Output.find(Line), std::string::npos) << Line << "\n" << Run.Output;
  ExpectDriverAnswer(Run.Output);
}

// Parameters through the clients: executemany with fast_executemany off and on (the same
// values and storage classes both ways), long values sent at execution, DBD::ODBC's UTF-8
// text, a 70 kB value and execute_array, and a C client's arrays and data at execution.
TEST_F(DriverManager, PyodbcParameters) {
  if (!tvx::test::HavePythonModule("pyodbc")) GTEST_SKIP() << "pyodbc is not installed";
  // A data source and a file of its own, so the script's tables stay out of the shared test.db.
  const std::string Db = (*Dir / "params.db").string();
  // Append mode keeps the tvx-test section, which the other tests need. The new section is seen
  // because the client runs as a new process that reads the file from the start.
  std::ofstream(*Dir / "odbc.ini", std::ios::app)
      << "[tvx-params]\nDriver=Torvex SQLite\n"
      << "Database=" << Db << "\nForceCreateDatabase=True\n";
  auto Run = tvx::test::RunCommand(ClientEnv() + tvx::test::DebianPython() + " " +
                                   tvx::test::ShellQuote(Clients() + "params.py") + " tvx-params " +
                                   tvx::test::ShellQuote(Db) + " 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // pyodbc sends datetime fractions only as far as the driver's type list tells it: all six
  // digits without fast_executemany, none with it (an SQLite parameter has no described type).
  const std::string Start =
      "slow 3\nfast 3\nsame\ninteger 1 real 3.00000000000000044408e-01 "
      "text blob null text '2024-01-02 03:04:05";
  EXPECT_EQ(Run.Output.rfind(Start, 0), 0u) << Run.Output;
  EXPECT_NE(Run.Output.find("\ndates '2024-01-02 03:04:05.123456' '2024-01-02 03:04:05'\n"),
            std::string::npos)
      << Run.Output;
  EXPECT_NE(Run.Output.find("\ntext 1\nreal 1\ndecimal integer 12 text -3.25\n"
                            "fast decimal HY009\nbatches 3 1,2,4,5\n"
                            "long True True 100000 102400\n"),
            std::string::npos)
      << Run.Output;
}

TEST_F(DriverManager, PerlDbiParameters) {
  if (tvx::test::RunCommand("perl -MDBD::ODBC -e 1 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "DBD::ODBC is not installed";
  auto Run = tvx::test::RunCommand(
      ClientEnv() + "perl " + tvx::test::ShellQuote(Clients() + "params.pl") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output, "utf8 same\nlong 70000\narray undef failed tuple 3\nrows 5\n");
}

#ifdef TVX_PARAMS_CLIENT
// Built only when TVX_PARAMS_CLIENT gives the path of the client program.
TEST_F(DriverManager, CClientParameterArraysAndDataAtExecution) {
  auto Run = tvx::test::RunCommand(ClientEnv() + tvx::test::ShellQuote(TVX_PARAMS_CLIENT) +
                                   " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // In the "ignored" case the middle set is left out and two rows arrive. In the "long" and
  // "unique" cases one set fails, the second and the third as the number after @ says, and no row
  // at all remains, not even from the sets before it. The first at-execution value arrives whole
  // as abcde.
  EXPECT_EQ(Run.Output,
            "three rc=0 status=0,0,0 processed=3\nthree rows=3\n"
            "ignored rc=0 status=0,7,0 processed=3\nignored rows=2\n"
            "long rc=-1 status=7,5,7 processed=3 22001@2\nlong rows=0\n"
            "unique rc=-1 status=7,7,5,7,7 processed=5 HY000@3\nunique rows=0\n"
            "at-exec rc=0 asked=2 rows=2\nat-exec values=1abcde,2f\n");
}
#endif

#undef TVX_DM_FN

}  // namespace
