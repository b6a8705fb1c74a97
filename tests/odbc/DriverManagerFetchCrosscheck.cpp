// Reading results through unixODBC's driver manager, with the driver registered in private
// odbcinst.ini and odbc.ini files: bound row and status arrays through the C API, pyodbc's
// fetchall and cursor.description, DBD::ODBC's LongReadLen, and isql's select output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/TestTools.h"
#include "odbc/OdbcLibrary.h"

namespace {

using tvx::test::TOdbcLibrary;

// The suite has its own directory, its own data source tvx-fetch and one database, fetch.db,
// shared by the tests that connect to it. There is no SetUp: only the two C API tests load a
// library into the process, each on its own, and the client tests just run a program under
// ClientEnv. Tables stay in fetch.db between tests, so their names must differ.
class DriverManagerFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = new tvx::test::TTempDir();
    // Each stream is a temporary that closes its file at the end of the statement, before any ODBC
    // call can read it.
    std::ofstream(*Dir / "odbcinst.ini")
        << "[Torvex SQLite]\nThreading=0\nDriver=" << TVX_DRIVER_LIBRARY << "\n";
    std::ofstream(*Dir / "odbc.ini")
        << "[tvx-fetch]\nDriver=Torvex SQLite\nDatabase=" << (*Dir / "fetch.db").string()
        << "\nForceCreateDatabase=True\n";
    // Must happen before the driver manager is first used, since these variables lead it to the
    // private files. A value already present is replaced.
    setenv("ODBCSYSINI", Dir->Path().c_str(), 1);
    setenv("ODBCINI", (*Dir / "odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  static std::string ClientEnv() { return tvx::test::ClientEnv(); }
  static tvx::test::TTempDir* Dir;
};

tvx::test::TTempDir* DriverManagerFetch::Dir = nullptr;

// A C program's view: column-wise arrays of three rows with status and rows-fetched arrays.
TEST_F(DriverManagerFetch, RowAndStatusArraysThroughTheCApi) {
  // Declared outside the try block so that the library stays loaded to the end of the test, past
  // the last handle.
  std::unique_ptr<TOdbcLibrary> Manager;
  try {
    Manager = std::make_unique<TOdbcLibrary>("libodbc.so.2", false);
  } catch (const std::exception& E) {
    GTEST_SKIP() << "no driver manager: " << E.what();
  }
// Defined inside the test because it refers to the local variable Manager, and undefined again so
// that the next test can define it over its own library.
#define TVX_DM_FN(Name) auto Name = reinterpret_cast<decltype(&::Name)>(Manager->Symbol(#Name))
  TVX_DM_FN(SQLExecDirect);
  TVX_DM_FN(SQLSetStmtAttr);
  TVX_DM_FN(SQLBindCol);
  TVX_DM_FN(SQLFetch);
  TVX_DM_FN(SQLFetchScroll);
  TVX_DM_FN(SQLFreeStmt);
  TVX_DM_FN(SQLDisconnect);
#undef TVX_DM_FN
  SQLHENV Env = Manager->NewEnvironment();
  SQLHDBC Dbc = Manager->NewConnection(Env);
  ASSERT_EQ(Manager->SQLConnect(Dbc, (SQLCHAR*)"tvx-fetch", SQL_NTS, nullptr, 0, nullptr, 0),
            SQL_SUCCESS)
      << Manager->Diag(SQL_HANDLE_DBC, Dbc);
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Manager->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"CREATE TABLE a(i INTEGER, s TEXT)", SQL_NTS),
            SQL_SUCCESS);
  // Each row has a purpose: one that fits its buffer, one null, one too long, and a fourth that
  // leaves the second rowset only partly filled.
  ASSERT_EQ(SQLExecDirect(Stmt,
                          (SQLCHAR*)"INSERT INTO a VALUES (1, 'one'), (2, NULL), "
                                    "(3, 'three and more'), (4, 'four')",
                          SQL_NTS),
            SQL_SUCCESS);
  SQLINTEGER I[3];
  // Six bytes hold five characters and the terminator, so 'three and more' is cut to "three".
  char S[3][6];
  SQLLEN IInd[3], SInd[3];
  SQLUSMALLINT Status[3];
  SQLULEN Fetched = 0;
  // From here each fetch fills up to three rows. The driver keeps the addresses of Status and
  // Fetched and writes to them at fetch time, so they must live as long as the statement uses
  // them.
  ASSERT_EQ(SQLSetStmtAttr(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(Stmt, SQL_ATTR_ROW_STATUS_PTR, Status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(Stmt, 1, SQL_C_SLONG, I, 0, IInd), SQL_SUCCESS);
  // The length given is that of one element, which is also the step between rows: the text of row
  // r, counted from 0, goes to S[r], 6 * r bytes from the start.
  ASSERT_EQ(SQLBindCol(Stmt, 2, SQL_C_CHAR, S, sizeof S[0], SInd), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"SELECT i, s FROM a ORDER BY i", SQL_NTS), SQL_SUCCESS)
      << Manager->Diag(SQL_HANDLE_STMT, Stmt);
  // One cut value is enough to turn the whole fetch into SQL_SUCCESS_WITH_INFO with state 01004.
  // Only the status array tells which row it was, here the third.
  EXPECT_EQ(SQLFetch(Stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Manager->Diag(SQL_HANDLE_STMT, Stmt).substr(0, 5), "01004");
  EXPECT_EQ(Fetched, 3u);
  EXPECT_EQ(Status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(Status[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(Status[2], SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(I[2], 3);
  EXPECT_STREQ(S[0], "one");
  // For a null only the indicator is meaningful, so S[1] is not looked at.
  EXPECT_EQ(SInd[1], SQL_NULL_DATA);
  EXPECT_STREQ(S[2], "three");
  // The indicator reports the full length of the value, 14 characters, not the 5 that were stored.
  EXPECT_EQ(SInd[2], 14);
  // SQLFetchScroll carries on from where SQLFetch stopped. Only row 4 is left, so Fetched is 1 and
  // the other places are marked SQL_ROW_NOROW; their buffers must not be read as data.
  EXPECT_EQ(SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(Fetched, 1u);
  EXPECT_EQ(I[0], 4);
  EXPECT_EQ(Status[1], SQL_ROW_NOROW);
  EXPECT_EQ(SQLFetch(Stmt), SQL_NO_DATA);
  EXPECT_EQ(SQLFreeStmt(Stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(Dbc), SQL_SUCCESS);
  EXPECT_EQ(Manager->SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  EXPECT_EQ(Manager->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
}

// A C program editing a static cursor in place: SQLSetPos update and delete, SQLBulkOperations
// add, an add with a column at execution, through the driver manager and with the driver
// loaded directly.
TEST_F(DriverManagerFetch, PositionedChangesThroughTheCApi) {
  // The same steps and the same expected results serve both passes, so any difference the manager
  // makes shows as a failure in one of them.
  for (const bool Direct : {false, true}) {
    SCOPED_TRACE(Direct ? "driver loaded directly" : "through unixODBC");
    std::unique_ptr<TOdbcLibrary> Lib;
    try {
      Lib = std::make_unique<TOdbcLibrary>(Direct ? TVX_DRIVER_LIBRARY : "libodbc.so.2", false);
    } catch (const std::exception& E) {
      // GTEST_SKIP returns from the whole test, so without libodbc the first pass ends it and the
      // direct pass does not run either.
      GTEST_SKIP() << "no driver manager: " << E.what();
    }
// Bound to the Lib of this pass: the pointers have to be looked up again in each pass because they
// come from a different library.
#define TVX_DM_FN(Name) auto Name = reinterpret_cast<decltype(&::Name)>(Lib->Symbol(#Name))
    TVX_DM_FN(SQLExecDirect);
    TVX_DM_FN(SQLSetStmtAttr);
    TVX_DM_FN(SQLBindCol);
    TVX_DM_FN(SQLFetchScroll);
    TVX_DM_FN(SQLSetPos);
    TVX_DM_FN(SQLBulkOperations);
    TVX_DM_FN(SQLParamData);
    TVX_DM_FN(SQLPutData);
    TVX_DM_FN(SQLCloseCursor);
    TVX_DM_FN(SQLFetch);
    TVX_DM_FN(SQLGetData);
    TVX_DM_FN(SQLFreeStmt);
    TVX_DM_FN(SQLDisconnect);
#undef TVX_DM_FN
    SQLHENV Env = Lib->NewEnvironment();
    SQLHDBC Dbc = Lib->NewConnection(Env);
    // One file per pass; a shared one would make the second CREATE TABLE fail.
    const std::string File = (*Dir / (Direct ? "setpos-direct.db" : "setpos-dm.db")).string();
    // In the direct pass no manager is there to resolve the DRIVER key, so the driver itself has
    // to accept it in the string.
    const std::string Text =
        "DRIVER={Torvex SQLite};Database=" + File + ";ForceCreateDatabase=True";
    ASSERT_TRUE(SQL_SUCCEEDED(Lib->SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Text.c_str(), SQL_NTS,
                                                    nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
        << Lib->Diag(SQL_HANDLE_DBC, Dbc);
    // Stmt holds the cursor that is edited; Check creates the table beforehand and reads the
    // result afterwards.
    SQLHANDLE Stmt = nullptr, Check = nullptr;
    ASSERT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    ASSERT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Check), SQL_SUCCESS);
    ASSERT_EQ(
        SQLExecDirect(Check, (SQLCHAR*)"CREATE TABLE p(i INTEGER PRIMARY KEY, s TEXT)", SQL_NTS),
        SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(Check, (SQLCHAR*)"INSERT INTO p VALUES (1, 'a'), (2, 'b'), (3, 'c')",
                            SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(Check, SQL_CLOSE), SQL_SUCCESS);
    SQLINTEGER I[3];
    char S[3][8];
    SQLLEN IInd[3], SInd[3];
    SQLUSMALLINT Status[3];
    ASSERT_EQ(SQLSetStmtAttr(Stmt, SQL_ATTR_CURSOR_TYPE,
                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS)
        << Lib->Diag(SQL_HANDLE_STMT, Stmt);
    ASSERT_EQ(SQLSetStmtAttr(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(Stmt, SQL_ATTR_ROW_STATUS_PTR, Status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(Stmt, 1, SQL_C_SLONG, I, 0, IInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(Stmt, 2, SQL_C_CHAR, S, sizeof S[0], SInd), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(Stmt, (SQLCHAR*)"SELECT i, s FROM p ORDER BY i", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    // A positioned update takes its new values from the bound buffers. I[1] still holds the
    // fetched key 2, so only the text changes, and the indicator now acts as the input length,
    // with SQL_NTS meaning up to the terminator.
    std::strcpy(S[1], "B");
    SInd[1] = SQL_NTS;
    // Row numbers in SQLSetPos count from 1 within the rowset, so row 2 is array index 1.
    EXPECT_EQ(SQLSetPos(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << Lib->Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(Status[1], SQL_ROW_UPDATED);
    EXPECT_EQ(SQLSetPos(Stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
        << Lib->Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(Status[2], SQL_ROW_DELETED);
    // SQL_ADD through SQLBulkOperations inserts one row for each of the three array places, so all
    // three keys must be new to the table. SQL_COLUMN_IGNORE leaves s out for the rows 8 and 9,
    // which then get the column's default, null.
    I[0] = 7;
    std::strcpy(S[0], "g");
    SInd[0] = SQL_NTS;
    SInd[1] = SInd[2] = SQL_COLUMN_IGNORE;
    I[1] = 8;
    I[2] = 9;
    EXPECT_EQ(SQLBulkOperations(Stmt, SQL_ADD), SQL_SUCCESS) << Lib->Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(Status[0], SQL_ROW_ADDED);
    // A column at execution: SQLParamData names its buffer, SQLPutData sends it in pieces.
    I[0] = 10;
    // Marks the text of the first place as supplied later, so the buffer S[0] is not read for its
    // value. Only its address still matters, as the token below.
    SInd[0] = SQL_LEN_DATA_AT_EXEC(0);
    // With a row number of 1 SQLSetPos adds just that one place, unlike the bulk call above.
    // SQL_NEED_DATA means the insert is pending until the value has been sent.
    EXPECT_EQ(SQLSetPos(Stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA)
        << Lib->Diag(SQL_HANDLE_STMT, Stmt);
    SQLPOINTER Token = nullptr;
    EXPECT_EQ(SQLParamData(Stmt, &Token), SQL_NEED_DATA) << Lib->Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(Token, S[0]);
    // The pieces are joined in the order sent: one byte by explicit length, then a terminated
    // string, making "xyz".
    EXPECT_EQ(SQLPutData(Stmt, (SQLPOINTER) "x", 1), SQL_SUCCESS);
    EXPECT_EQ(SQLPutData(Stmt, (SQLPOINTER) "yz", SQL_NTS), SQL_SUCCESS);
    // No column is left to ask for, so this call completes the insert and returns its result.
    EXPECT_EQ(SQLParamData(Stmt, &Token), SQL_SUCCESS) << Lib->Diag(SQL_HANDLE_STMT, Stmt);
    EXPECT_EQ(Status[0], SQL_ROW_ADDED);
    EXPECT_EQ(SQLCloseCursor(Stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(Check, SQL_CLOSE), SQL_SUCCESS);

    // Folds the table into one string in key order, with a dash for null, so that a single
    // comparison covers all the changes.
    ASSERT_EQ(SQLExecDirect(Check,
                            (SQLCHAR*)"SELECT group_concat(i || ':' || ifnull(s, '-'), ' ') "
                                      "FROM (SELECT i, s FROM p ORDER BY i)",
                            SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(Check), SQL_SUCCESS);
    char All[64] = {};
    SQLLEN AllInd = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(Check, 1, SQL_C_CHAR, All, sizeof All, &AllInd)));
    // Row 1 is untouched, 2 was updated, 3 is gone, 7 to 9 came from the bulk add and 10 from the
    // pieces.
    EXPECT_STREQ(All, "1:a 2:B 7:g 8:- 9:- 10:xyz");
    EXPECT_EQ(SQLFreeStmt(Check, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(Stmt, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(Dbc), SQL_SUCCESS);
    EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
    EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
  }
}

TEST_F(DriverManagerFetch, PyodbcFetchall) {
  if (!tvx::test::HavePythonModule("pyodbc")) GTEST_SKIP() << "pyodbc is not installed";
  const auto Script = std::filesystem::path(TVX_TEST_DATA_DIR).parent_path() / "clients/fetch.py";
  auto Run = tvx::test::RunCommand(ClientEnv() + tvx::test::DebianPython() + " " +
                                   tvx::test::ShellQuote(Script.string()) + " tvx-fetch 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // "clef " and the musical sign count as 6 characters, so a character beyond 16 bits arrives as
  // one and not as two halves. The lengths 50000 and 100000 in the second row show that long
  // values come back whole.
  EXPECT_EQ(Run.Output,
            "column i int 10 True\n"
            "column r float 15 True\n"
            "column t str 2147483647 True\n"
            "column b bytearray 2147483647 True\n"
            "column n str 2147483647 True\n"
            "column d datetime 29 True\n"
            "row int 1 | float 2.5 | str 6 clef \\U0001d11e | bytes 3 00ff10 | None | "
            "datetime 2024-02-29T13:45:06.123456\n"
            "row int 2 | float -0.25 | str 50000 \\u20ac\\u20ac\\u20ac\\u20ac\\u20ac\\u20ac | "
            "bytes 100000 000000 | None | None\n");
}

TEST_F(DriverManagerFetch, PerlDbiLongReadLen) {
  if (tvx::test::RunCommand("perl -MDBD::ODBC -e 1 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "DBD::ODBC is not installed";
  const auto Script = std::filesystem::path(TVX_TEST_DATA_DIR).parent_path() / "clients/fetch.pl";
  auto Run = tvx::test::RunCommand(ClientEnv() + "perl " + tvx::test::ShellQuote(Script.string()) +
                                   " tvx-fetch 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // With a limit below the value's length the cut is reported as an error with 01004 and not
  // passed over in silence; above it both values arrive in full, 5 and 2000 long.
  EXPECT_EQ(Run.Output, "below: error 01004\nabove: 1:5 2:2000\n");
}

// isql sizes its columns by the display sizes: a VARCHAR(8) column is 8 wide, not 300.
TEST_F(DriverManagerFetch, IsqlSelect) {
  if (!tvx::test::HaveTool("isql")) GTEST_SKIP() << "isql is not installed";
  std::ofstream(*Dir / "select.sql") << "CREATE TABLE q(id INTEGER, name VARCHAR(8))\n"
                                        "INSERT INTO q VALUES (1, 'apple'), (2, 'banana')\n"
                                        "SELECT id, name FROM q ORDER BY id\n";
  auto Run = tvx::test::RunCommand(ClientEnv() + "isql -v tvx-fetch < " +
                                   tvx::test::ShellQuote((*Dir / "select.sql").string()) + " 2>&1");
  // The padding is the point of this check: "apple" with three spaces and "banana" with two both
  // make 8.
  EXPECT_NE(Run.Output.find("| 1          | apple   |"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("| 2          | banana  |"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("SQLRowCount returns"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("2 rows fetched"), std::string::npos) << Run.Output;
}

}  // namespace
