// The statement handle through the statement exports: states, attributes, prepare and execute,
// row counts, implicit descriptors, cancel from another thread and statements shared by threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ConnectFixture.h"
#include "access/QVAccessCommand.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Params.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

// ODBC entry points take a non-const SQLCHAR*, hence the cast. The result points into S's own
// buffer, so it holds only while S lives. A literal passed as Text("SELECT 1") makes a temporary
// string that lasts until the end of the full expression, which covers the call but not a pointer
// kept afterwards.
SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}
// Integer attribute values travel in the pointer-sized argument of the ODBC setters, so the number
// itself is cast and nothing is pointed to.
SQLPOINTER Ptr(intptr_t V) { return reinterpret_cast<SQLPOINTER>(V); }

// Fixture that gives every test an open connection to s.db and one statement, Stmt. Helpers that
// take a handle treat null as Stmt, so a test names a handle only when it works with a second
// statement.
class StatementTest : public ConnectFixture {
 protected:
  // A failed ASSERT here is fatal in SetUp, so gtest skips the test body and no test runs with a
  // null Stmt after a failed connect.
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("s.db")), SQL_SUCCESS) << DbcDiag();
    Stmt = NewStatement();
  }
  // A null On selects the fixture's own connection. The check is an EXPECT because ASSERT returns
  // without a value and so cannot be used in a function that returns a handle.
  SQLHSTMT NewStatement(SQLHDBC On = nullptr) const {
    SQLHANDLE H = nullptr;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, On ? On : Dbc, &H), SQL_SUCCESS);
    return H;
  }
  SQLRETURN Prepare(const std::string& SQL, SQLHSTMT H = nullptr) const {
    return PrepareExport(H ? H : Stmt, Text(SQL), SQL_NTS);
  }
  SQLRETURN Exec(const std::string& SQL, SQLHSTMT H = nullptr) const {
    return ExecDirectExport(H ? H : Stmt, Text(SQL), SQL_NTS);
  }
  // Runs SQL on a statement of its own, which is then freed.
  void Run(const std::string& SQL) const {
    // The separate handle keeps setup SQL from disturbing the state, attributes and diagnostics of
    // Stmt, so a test may call this between two steps on Stmt. SQL_SUCCEEDED also lets a success
    // with information pass.
    SQLHSTMT H = NewStatement();
    EXPECT_TRUE(SQL_SUCCEEDED(Exec(SQL, H))) << Diag(SQL_HANDLE_STMT, H);
    FreeHandle(SQL_HANDLE_STMT, H);
  }
  std::string StmtDiag(SQLHSTMT H = nullptr) const { return Diag(SQL_HANDLE_STMT, H ? H : Stmt); }
  // The diagnostic text begins with the five-character SQLSTATE, as in "HY000|[Torvex]...". With
  // no record the text is empty and substr(0, 5) gives "", which the case tables use to say that
  // no record is expected.
  std::string State(SQLHSTMT H = nullptr) const { return StmtDiag(H).substr(0, 5); }
  TODBCStatement& Object() const { return tvx::test::Object<TODBCStatement>(Stmt); }
  SQLLEN RowCount() const {
    // The start value must differ from -1, which is a real answer for a SELECT, so that an output
    // left unwritten shows up as -99.
    SQLLEN N = -99;
    EXPECT_EQ(RowCountExport(Stmt, &N), SQL_SUCCESS) << StmtDiag();
    return N;
  }
  // Rc is optional. Without it the return code is dropped, and a call that writes nothing shows
  // itself by returning the fill pattern.
  SQLULEN GetAttr(SQLINTEGER Attribute, SQLRETURN* Rc = nullptr) const {
    // The pattern fills all 64 bits, so a getter that stored only a 32-bit value would leave
    // A5A5A5A5 in the other half and fail the comparison.
    SQLULEN Value = 0xA5A5A5A5A5A5A5A5u;
    SQLRETURN R = GetStmtAttrExport(Stmt, Attribute, &Value);
    if (Rc) *Rc = R;
    return Value;
  }
  SQLRETURN SetAttr(SQLINTEGER Attribute, intptr_t Value) const {
    return SetStmtAttrExport(Stmt, Attribute, Ptr(Value));
  }
  SQLSMALLINT Columns() const {
    SQLSMALLINT N = -1;
    EXPECT_TRUE(SQL_SUCCEEDED(NumResultColsExport(Stmt, &N))) << StmtDiag();
    return N;
  }
  // Counts by file path instead of through Stmt, so the check neither changes the statement's
  // state nor depends on the cursor code being tested.
  int64_t Rows(const std::string& Table = "t") const { return CountRows(File("s.db"), Table); }

  SQLHSTMT Stmt = nullptr;
};

// The cases run in order on one handle, and the order matters: the second SQLExecute checks the
// state that the SQL_CLOSE just before it leaves behind. A State of "" means the call must leave
// no diagnostic record.
TEST_F(StatementTest, AFreshStatementRefusesWhatNeedsText) {
  SQLSMALLINT N = 7;
  SQLLEN Count = 7;
  struct {
    const char* What;
    std::function<SQLRETURN()> Call;
    SQLRETURN Expected;
    const char* State;
  } const Cases[] = {
      {"SQLExecute", [&] { return ExecuteExport(Stmt); }, SQL_ERROR, "HY010"},
      {"SQLRowCount", [&] { return RowCountExport(Stmt, &Count); }, SQL_ERROR, "HY010"},
      {"SQLNumResultCols", [&] { return NumResultColsExport(Stmt, &N); }, SQL_ERROR, "HY010"},
      {"SQLMoreResults", [&] { return MoreResultsExport(Stmt); }, SQL_NO_DATA, ""},
      {"SQLCloseCursor", [&] { return CloseCursorExport(Stmt); }, SQL_ERROR, "24000"},
      {"SQLGetCursorName", [&] { return CursorNameExport(Stmt); }, SQL_ERROR, "IM001"},
      {"SQLFreeStmt(SQL_CLOSE)", [&] { return FreeStmtExport(Stmt, SQL_CLOSE); }, SQL_SUCCESS, ""},
      // Closing a statement without text must not make it executable.
      {"SQLExecute after SQL_CLOSE", [&] { return ExecuteExport(Stmt); }, SQL_ERROR, "HY010"},
      {"SQLFreeStmt(9)", [&] { return FreeStmtExport(Stmt, 9); }, SQL_ERROR, "HY092"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(C.Call(), C.Expected);
    EXPECT_EQ(State(), C.State);
  }
  EXPECT_EQ(Object().GetState(), ssInactive);
  // N and Count went in as 7 and the calls that received them failed, so 7 here shows that a
  // refused call leaves its output alone.
  EXPECT_EQ(N, 7);
  EXPECT_EQ(Count, 7);
  // SQL_DROP frees the handle itself, so it has to come last. The call after it must be refused as
  // an invalid handle and not reach the old object.
  EXPECT_EQ(FreeStmtExport(Stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(ExecuteExport(Stmt), SQL_INVALID_HANDLE);
}

TEST_F(StatementTest, PrepareDefersTheEngineAndReportsItsErrorsOnDescribe) {
  // Prepare succeeds although the table does not exist, because the text has not yet been compiled
  // by SQLite. Asking for the column count forces that compile, and the engine's message arrives
  // there.
  EXPECT_EQ(Prepare("select * from nosuch"), SQL_SUCCESS) << StmtDiag();
  SQLSMALLINT N = -1;
  EXPECT_EQ(NumResultColsExport(Stmt, &N), SQL_ERROR);
  EXPECT_EQ(StmtDiag(), "HY000|[Torvex][ODBC][SQLite]no such table: nosuch");

  // A control character is refused at prepare time already. The message has no [SQLite] part,
  // unlike the one above, since the driver's own text processing raises it and not the engine.
  EXPECT_EQ(Prepare("SELECT \x01"), SQL_ERROR);
  EXPECT_EQ(StmtDiag(), "42000|[Torvex][ODBC]Syntax error or access violation");

  Run("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)");
  EXPECT_EQ(Prepare("INSERT INTO t VALUES (1, 'x')"), SQL_SUCCESS);
  // Describing a prepared INSERT compiles it and reports zero columns but must not run it, so the
  // table is still empty. The row count is then out of sequence, HY010, because nothing has been
  // executed.
  EXPECT_EQ(Columns(), 0);
  EXPECT_EQ(Rows(), 0);
  SQLLEN Count = 0;
  EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");

  // SQL_NTS is the one negative length with a meaning, so -5 gives HY090. A null text pointer is a
  // different error, HY009.
  EXPECT_EQ(PrepareExport(Stmt, Text("SELECT 1"), -5), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  EXPECT_EQ(PrepareExport(Stmt, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
}

// Uses a plain TEST with handles of its own because the ODBC version is set on the environment,
// before a connection exists. The same engine error that reads as HY000 in the fixture's tests
// must read as S1000 here.
TEST(StatementOdbc2, EngineErrorsReadAsS1000) {
  TTempDir Dir;
  SQLHENV Env = NewEnvironment(SQL_OV_ODBC2);
  SQLHDBC Dbc = NewConnection(Env);
  std::string Conn =
      "DRIVER={Torvex SQLite};Database=" + (Dir / "v2.db").string() + ";Force Create Database=True";
  ASSERT_EQ(DriverConnectExport(Dbc, Text(Conn), SQL_NTS, nullptr, 0, nullptr), SQL_SUCCESS);
  SQLHANDLE H = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &H), SQL_SUCCESS);
  EXPECT_EQ(ExecDirectExport(H, Text("SELECT * FROM nosuch"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, H), "S1000|[Torvex][ODBC][SQLite]no such table: nosuch");
  // An UPDATE that changes nothing is a success under ODBC 2.
  EXPECT_EQ(ExecDirectExport(H, Text("CREATE TABLE t(a)"), SQL_NTS), SQL_SUCCESS);
  // The table is empty, so the UPDATE touches no row. ExecutionAndRowCounts runs an UPDATE without
  // a match on the fixture's connection and expects SQL_NO_DATA for it.
  EXPECT_EQ(ExecDirectExport(H, Text("UPDATE t SET a = 1"), SQL_NTS), SQL_SUCCESS);
  SQLLEN Count = -9;
  EXPECT_EQ(RowCountExport(H, &Count), SQL_SUCCESS);
  EXPECT_EQ(Count, 0);
  FreeHandle(SQL_HANDLE_ENV, Env);
}

// Whether the cursor type can change depends on how far the statement has come: free before the
// compile, HY011 once compiled, 24000 while a cursor is open. The test takes one statement through
// these stages.
TEST_F(StatementTest, CursorAttributesFollowTheState) {
  Run("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)");
  EXPECT_EQ(SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
  EXPECT_EQ(Prepare("SELECT * FROM t"), SQL_SUCCESS);
  // The text is prepared but not compiled yet, so the change is still allowed. The column count on
  // the next line triggers the compile, and from then on the same attribute is refused.
  EXPECT_EQ(SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Columns(), 2);
  EXPECT_EQ(SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY), SQL_ERROR);
  EXPECT_EQ(State(), "HY011");
  EXPECT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  // With the cursor open the new row limit is stored, as the read of 10 shows, but the call warns
  // with 01S02 instead of returning plain success.
  EXPECT_EQ(SetAttr(SQL_ATTR_MAX_ROWS, 10), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01S02");
  EXPECT_EQ(GetAttr(SQL_ATTR_MAX_ROWS), 10u);
  EXPECT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  // 7 is not a cursor type. The refusal must leave the earlier setting in place, so the read still
  // gives the static type.
  EXPECT_EQ(SetAttr(SQL_ATTR_CURSOR_TYPE, 7), SQL_ERROR);
  EXPECT_EQ(State(), "HY024");
  EXPECT_EQ(GetAttr(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
}

TEST_F(StatementTest, AttributeTable) {
  // The cases share one statement, so a value set by one row stays for the rows after it. ReadBack
  // may name another attribute than the one set: making the cursor scrollable must turn the cursor
  // type to static, and asking for a sensitive one must make it dynamic and scrollable. A refused
  // zero for a row, rowset or parameter set size leaves 1 in place, while a maximum length of 100
  // is answered with 01S02 and reads as 0.
  struct {
    SQLINTEGER Attribute;
    intptr_t Value;
    SQLRETURN Rc;
    const char* State;
    SQLINTEGER ReadBack;  // 0: not read
    SQLULEN Expected;
  } const Cases[] = {
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, SQL_SUCCESS, "", SQL_ATTR_CONCURRENCY, 1},
      {SQL_ATTR_CONCURRENCY, 9, SQL_ERROR, "HY024", 0, 0},
      {SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS_WITH_INFO, "01S02", SQL_ATTR_MAX_LENGTH, 0},
      {SQL_ATTR_ASYNC_ENABLE, 1, SQL_ERROR, "HYC00", 0, 0},
      {SQL_ATTR_ROW_NUMBER, 1, SQL_ERROR, "HYC00", 0, 0},
      {SQL_ATTR_KEYSET_SIZE, 1, SQL_ERROR, "HYC00", SQL_ATTR_KEYSET_SIZE, 0},
      {12345, 1, SQL_ERROR, "HYC00", 0, 0},
      {SQL_ATTR_NOSCAN, 1, SQL_SUCCESS, "", SQL_ATTR_NOSCAN, 0},
      {SQL_ATTR_SIMULATE_CURSOR, 1, SQL_SUCCESS, "", SQL_ATTR_SIMULATE_CURSOR, 0},
      {1230, 1, SQL_SUCCESS, "", 1230, 0},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE, SQL_SUCCESS, "", SQL_ATTR_CURSOR_TYPE,
       SQL_CURSOR_STATIC},
      {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, SQL_SUCCESS, "", SQL_ATTR_CURSOR_TYPE,
       SQL_CURSOR_FORWARD_ONLY},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, SQL_SUCCESS, "", SQL_ATTR_CURSOR_TYPE,
       SQL_CURSOR_DYNAMIC},
      {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE, SQL_SUCCESS, "", SQL_ATTR_CURSOR_SCROLLABLE, 1},
      {SQL_ATTR_CURSOR_SENSITIVITY, 3, SQL_ERROR, "HY024", 0, 0},
      {SQL_ATTR_ROW_ARRAY_SIZE, 0, SQL_ERROR, "HY024", SQL_ATTR_ROW_ARRAY_SIZE, 1},
      {SQL_ROWSET_SIZE, 0, SQL_ERROR, "HY024", SQL_ROWSET_SIZE, 1},
      {SQL_ATTR_PARAMSET_SIZE, 0, SQL_ERROR, "HY024", SQL_ATTR_PARAMSET_SIZE, 1},
      {SQL_ATTR_ROW_ARRAY_SIZE, 20, SQL_SUCCESS, "", SQL_ATTR_ROW_ARRAY_SIZE, 20},
      {SQL_ATTR_IMP_ROW_DESC, 0, SQL_ERROR, "HY017", 0, 0},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, SQL_SUCCESS, "", SQL_ATTR_USE_BOOKMARKS, 2},
      {SQL_ATTR_USE_BOOKMARKS, 3, SQL_ERROR, "HY024", 0, 0},
      {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, SQL_SUCCESS, "", SQL_ATTR_RETRIEVE_DATA, 0},
      {SQL_ATTR_METADATA_ID, SQL_TRUE, SQL_SUCCESS, "", SQL_ATTR_METADATA_ID, 1},
      {SQL_ATTR_ENABLE_AUTO_IPD, 1, SQL_ERROR, "HYC00", SQL_ATTR_ENABLE_AUTO_IPD, 0},
      {SQL_ATTR_QUERY_TIMEOUT, 9, SQL_SUCCESS, "", SQL_ATTR_QUERY_TIMEOUT, 9},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Attribute);
    EXPECT_EQ(SetAttr(C.Attribute, C.Value), C.Rc);
    EXPECT_EQ(State(), C.State);
    if (C.ReadBack) {
      SQLRETURN Rc = SQL_ERROR;
      EXPECT_EQ(GetAttr(C.ReadBack, &Rc), C.Expected);  // the whole 64 bits: the canary is gone
      EXPECT_EQ(Rc, SQL_SUCCESS);
    }
  }
  // The row number exists only with an open cursor, and none is open here, hence 24000. With a
  // cursor open but nothing fetched the same read succeeds and gives 0, as ExecutionAndRowCounts
  // checks.
  SQLRETURN Rc = SQL_SUCCESS;
  GetAttr(SQL_ATTR_ROW_NUMBER, &Rc);
  EXPECT_EQ(Rc, SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  GetAttr(SQL_ATTR_ASYNC_ENABLE, &Rc);
  EXPECT_EQ(State(), "HYC00");
  EXPECT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_MAX_ROWS, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
}

TEST_F(StatementTest, ApplicationRowDescriptorAttribute) {
  SQLHANDLE Explicit = nullptr, OtherDesc = nullptr;
  // Explicit belongs to the statement's own connection and OtherDesc to a second one. Only the
  // first may be attached to Stmt.
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, Dbc, &Explicit), SQL_SUCCESS);
  SQLHSTMT Other = NewStatement();
  SQLHDBC Dbc2 = NewConnection(Env);
  ASSERT_EQ(DriverConnectExport(Dbc2, Text(Open("o.db")), SQL_NTS, nullptr, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, Dbc2, &OtherDesc), SQL_SUCCESS);
  // Saved before any change, so the later checks can tell that the statement returned to this very
  // descriptor and not to a new one.
  const SQLULEN Implicit = GetAttr(SQL_ATTR_APP_ROW_DESC);

  EXPECT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, Explicit), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(GetAttr(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(Explicit));
  SQLULEN OtherARD = 0;
  ASSERT_EQ(GetStmtAttrExport(Other, SQL_ATTR_APP_ROW_DESC, &OtherARD), SQL_SUCCESS);
  int NotAHandle = 0;
  // Three handles that must be refused: the implicit descriptor of another statement (HY017), an
  // explicit descriptor of another connection, and the address of a plain int (both HY024). After
  // each refusal the descriptor attached before must still be in use.
  struct {
    SQLPOINTER Value;
    const char* State;
  } const Refused[] = {{reinterpret_cast<SQLPOINTER>(OtherARD), "HY017"},
                       {OtherDesc, "HY024"},
                       {&NotAHandle, "HY024"}};
  for (const auto& C : Refused) {
    EXPECT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, C.Value), SQL_ERROR);
    EXPECT_EQ(State(), C.State);
    EXPECT_EQ(GetAttr(SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLULEN>(Explicit));
  }
  // Setting null detaches the explicit descriptor and brings the implicit one back. Freeing an
  // explicit descriptor that is still attached must have the same effect, or the statement would
  // keep a dangling handle.
  EXPECT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, nullptr), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_APP_ROW_DESC), Implicit);
  EXPECT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, Explicit), SQL_SUCCESS);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, Explicit), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_APP_ROW_DESC), Implicit);
}

TEST_F(StatementTest, TextProcessing) {
  Run("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)");
  // Only the first question mark is a parameter. The second stands inside a string literal and the
  // third in a comment, so the count is 1.
  EXPECT_EQ(Prepare("SELECT ? , '?' FROM t -- ?"), SQL_SUCCESS);
  EXPECT_EQ(Object().GetParamCount(), 1);
  EXPECT_EQ(Prepare("  SELECT 1  "), SQL_SUCCESS);
  EXPECT_EQ(Object().GetRecordSet().GetCommand()->GetSQL(), "SELECT 1");
  // The marker before "call" sets the returns-a-value flag and is not part of the argument list.
  // The list holds "?" and "1", split at the comma and without the blank.
  EXPECT_EQ(Prepare("{?= call p(?, 1)}"), SQL_SUCCESS);
  EXPECT_TRUE(Object().ProcReturnsValue());
  EXPECT_EQ(Object().GetProcName(), "p");
  EXPECT_EQ(Object().GetProcArgs(), (std::vector<std::string>{"?", "1"}));
  // The call syntax is accepted by prepare above, but running it fails with HY000. The parameter
  // without a binding in the next case is a different failure, 07002, raised at execution.
  EXPECT_EQ(Exec("{call p}"), SQL_ERROR);
  EXPECT_EQ(State(), "HY000");
  EXPECT_EQ(Exec("SELECT ?"), SQL_ERROR);
  EXPECT_EQ(State(), "07002");
  // A 1 MB text runs.
  std::string Long = "SELECT 1 /*" + std::string(1 << 20, 'x') + "*/";
  EXPECT_EQ(Exec(Long), SQL_SUCCESS) << StmtDiag();
}

// Escape clauses reach the engine translated; nesting past the translator's depth is 42000.
TEST_F(StatementTest, EscapesAreTranslated) {
  EXPECT_EQ(Exec("CREATE TABLE u AS SELECT {fn UCASE('abc')} AS x, {d '2024-01-31'} AS d, "
                 "{fn CONVERT(12, SQL_VARCHAR)} AS c"),
            SQL_SUCCESS)
      << StmtDiag();
  // A separate read-only SQLite connection reads the stored values, so the check does not pass
  // through the driver's own conversions. typeof shows that the date and the converted 12 were
  // stored as text and not as a number.
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(File("s.db").c_str(), &Db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* Row = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(Db, "SELECT x, typeof(x), d, typeof(d), c, typeof(c) FROM u", -1,
                               &Row, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(Row), SQLITE_ROW);
  std::string Got;
  for (int I = 0; I < 6; ++I)
    Got += std::string(reinterpret_cast<const char*>(sqlite3_column_text(Row, I))) + "|";
  sqlite3_finalize(Row);
  sqlite3_close(Db);
  EXPECT_EQ(Got, "ABC|text|2024-01-31|text|12|text|");

  // Opens 100000 clauses and closes none, 400000 characters of nesting. The translator has to stop
  // with a syntax error and not recurse until the stack runs out.
  std::string Deep;
  for (int I = 0; I < 100000; ++I) Deep += "{fn ";
  EXPECT_EQ(Exec("SELECT " + Deep), SQL_ERROR);
  EXPECT_EQ(State(), "42000");
}

TEST_F(StatementTest, ExecutionAndRowCounts) {
  Run("CREATE TABLE t(a INTEGER, b TEXT)");
  EXPECT_EQ(Exec("INSERT INTO t VALUES (1, 'x')"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(RowCount(), 1);
  // The INSERT left no cursor open, so there is nothing to close and the call fails with 24000.
  // SQLFreeStmt with SQL_CLOSE is the lenient form, which succeeds even on a fresh statement.
  EXPECT_EQ(CloseCursorExport(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  // A cancel with nothing running breaks nothing later: the SELECT below still opens.
  EXPECT_EQ(CancelExport(Stmt), SQL_SUCCESS);
  Run("INSERT INTO t VALUES (2, 'y')");
  Run("INSERT INTO t VALUES (3, 'z')");
  // The table holds three rows by now and both updates touch all of them, so the count is the sum
  // over the whole text: 3 + 3 = 6.
  EXPECT_EQ(Exec("UPDATE t SET a = 1; UPDATE t SET a = 2"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(RowCount(), 6);
  // Under ODBC 3 a searched UPDATE that matches no row returns SQL_NO_DATA. It still counts as
  // executed, so the row count can be read and is 0.
  EXPECT_EQ(Exec("UPDATE t SET a = 1 WHERE a = 99"), SQL_NO_DATA);
  EXPECT_EQ(RowCount(), 0);
  EXPECT_EQ(Exec("SELECT * FROM t"), SQL_SUCCESS) << StmtDiag();
  // A forward-only SELECT does not know its size before it has been read, and -1 is how ODBC
  // reports an unknown count.
  EXPECT_EQ(RowCount(), -1);
  EXPECT_EQ(Columns(), 2);
  // Open cursor, no row fetched yet: no current row.
  SQLRETURN Rc = SQL_ERROR;
  EXPECT_EQ(GetAttr(SQL_ATTR_ROW_NUMBER, &Rc), 0u);
  EXPECT_EQ(Rc, SQL_SUCCESS);
  EXPECT_EQ(Exec("SELECT 1"), SQL_ERROR);  // the cursor is still open
  EXPECT_EQ(State(), "24000");
  // SQLCancel on an open cursor closes it.
  EXPECT_EQ(CancelExport(Stmt), SQL_SUCCESS);
  // The cancel closes the cursor but keeps the text, so the state is parsed and not inactive, and
  // the next execution is accepted.
  EXPECT_EQ(Object().GetState(), ssSqlParsed);
  EXPECT_EQ(Exec("SELECT * FROM t"), SQL_SUCCESS) << StmtDiag();
  // No second result follows, and the call also ends the current one. The row count then has no
  // executed result to describe and is refused with HY010.
  EXPECT_EQ(MoreResultsExport(Stmt), SQL_NO_DATA);
  SQLLEN Count = 0;
  EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");

  // Executed twice on one preparation.
  EXPECT_EQ(Prepare("INSERT INTO t VALUES (5, 'w')"), SQL_SUCCESS);
  EXPECT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  // Remembers the address of the command object. Finding the same address after the second
  // execution shows that the prepared command was used again and not rebuilt. Both runs insert, so
  // the three earlier rows become 5.
  const void* Compiled = Object().GetRecordSet().GetCommand();
  EXPECT_TRUE(Object().GetRecordSet().Prepared);
  EXPECT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Object().GetRecordSet().GetCommand(), Compiled);
  EXPECT_EQ(Rows(), 5);

  // Null outputs are not written.
  EXPECT_EQ(NumResultColsExport(Stmt, nullptr), SQL_SUCCESS);
  EXPECT_EQ(RowCountExport(Stmt, nullptr), SQL_SUCCESS);
}

TEST_F(StatementTest, MaxRowsStopsTheStaticCursorsRead) {
  Run("CREATE TABLE t(a INTEGER)");
  // The recursive query starts at 1 and adds 1 while x is below 100, so the table receives the
  // rows 1 to 100.
  Run("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100) "
      "INSERT INTO t SELECT x FROM c");
  // A static cursor reads its rows when it opens, so its row count is known at once. With a limit
  // of 10 the read stops at 10 of the 100 rows. A limit of 0 means no limit, and the second run
  // gets all 100.
  EXPECT_EQ(SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
  EXPECT_EQ(SetAttr(SQL_ATTR_MAX_ROWS, 10), SQL_SUCCESS);
  EXPECT_EQ(Exec("SELECT a FROM t"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Object().GetCursorRowCount(), 10);
  EXPECT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(SetAttr(SQL_ATTR_MAX_ROWS, 0), SQL_SUCCESS);
  EXPECT_EQ(Exec("SELECT a FROM t"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Object().GetCursorRowCount(), 100);
}

// Setting the keyset type succeeds without a warning. The replacement happens when the query over
// the view is executed: the call succeeds with 01S02, and the attribute then reads as the static
// type actually in use.
TEST_F(StatementTest, KeysetCursorRunsStatic) {
  Run("CREATE TABLE t(a INTEGER PRIMARY KEY)");
  Run("CREATE VIEW v AS SELECT a FROM t");
  EXPECT_EQ(SetAttr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_SUCCESS);
  EXPECT_EQ(Exec("SELECT * FROM v"), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01S02");
  EXPECT_EQ(GetAttr(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
}

TEST_F(StatementTest, TransactionsOfExecutionAndPrepare) {
  Run("CREATE TABLE t(a INTEGER)");
  // With autocommit off the INSERT opens a transaction and leaves it open, so the rollback must
  // take the row away again.
  ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT, Ptr(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  EXPECT_EQ(Exec("INSERT INTO t VALUES (1)"), SQL_SUCCESS) << StmtDiag();
  EXPECT_TRUE(Conn().InTransaction());
  EXPECT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Rows(), 0);
  // A prepare that fails gives back the transaction it opened.
  EXPECT_EQ(Prepare("SELECT * FROM nosuch"), SQL_SUCCESS);
  EXPECT_EQ(ExecuteExport(Stmt), SQL_ERROR);
  EXPECT_FALSE(Conn().InTransaction());
}

TEST_F(StatementTest, ImplicitDescriptors) {
  std::vector<SQLULEN> Handles;
  for (SQLINTEGER A : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                       SQL_ATTR_IMP_PARAM_DESC}) {
    Handles.push_back(GetAttr(A));
    EXPECT_TRUE(PinHandle(reinterpret_cast<void*>(Handles.back())));
  }
  // std::unique detects only neighbouring duplicates, so the handles are sorted first. It returns
  // the end iterator when nothing was removed, which proves the four descriptors are four
  // different handles.
  std::sort(Handles.begin(), Handles.end());
  EXPECT_EQ(std::unique(Handles.begin(), Handles.end()), Handles.end());
  auto ARD = reinterpret_cast<SQLHDESC>(GetAttr(SQL_ATTR_APP_ROW_DESC));
  // An implicit descriptor belongs to its statement and cannot be freed on its own. The record is
  // left on the descriptor handle, not on the statement.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, ARD), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, ARD).substr(0, 5), "HY017");

  auto IRD = reinterpret_cast<SQLHDESC>(GetAttr(SQL_ATTR_IMP_ROW_DESC));
  SQLSMALLINT Count = -1;
  // Without text there is nothing to describe, so the row descriptor answers HY007. After the
  // prepare below, reading the same field runs the deferred compile and gives 2.
  EXPECT_EQ(GetDescField(IRD, 0, SQL_DESC_COUNT, &Count, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, IRD).substr(0, 5), "HY007");
  Run("CREATE TABLE t(a INTEGER, b TEXT)");
  EXPECT_EQ(Prepare("SELECT a, b FROM t"), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(IRD, 0, SQL_DESC_COUNT, &Count, 0, nullptr), SQL_SUCCESS)
      << Diag(SQL_HANDLE_DESC, IRD);
  EXPECT_EQ(Count, 2);
  // The driver fills the implementation row descriptor, so the application may not change a
  // column's type there. The status array pointer below is one of the header fields it may set.
  EXPECT_EQ(SetDescField(IRD, 1, SQL_DESC_CONCISE_TYPE, Ptr(SQL_INTEGER), 0), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, IRD).substr(0, 5), "HY016");
  SQLUSMALLINT Status[4];
  EXPECT_EQ(SetDescField(IRD, 0, SQL_DESC_ARRAY_STATUS_PTR, Status, 0), SQL_SUCCESS);
  // Copying onto this descriptor would overwrite the description as well, so it is refused. The
  // record is on the target handle, IRD, and not on the source.
  EXPECT_EQ(CopyDesc(ARD, IRD), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DESC, IRD).substr(0, 5), "HY016");
}

// A read of the row descriptor runs the deferred prepare; the statement's records of an earlier
// call are not the outcome of that prepare, and the descriptor reports the prepare's own failure.
TEST_F(StatementTest, RowDescriptorReadIgnoresTheStatementsEarlierRecords) {
  Run("CREATE TABLE t(a INTEGER, b TEXT)");
  auto IRD = reinterpret_cast<SQLHDESC>(GetAttr(SQL_ATTR_IMP_ROW_DESC));
  struct TCase {
    const char* SQL;
    SQLRETURN Want;
    const char* Message;  // what the descriptor's record says, for a failing prepare
  };
  const TCase Cases[] = {{"SELECT a, b FROM t", SQL_SUCCESS, nullptr},
                         {"SELECT * FROM nosuch", SQL_ERROR, "no such table"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    ASSERT_EQ(Prepare(C.SQL), SQL_SUCCESS) << StmtDiag();
    // A statement call that fails leaves its record until the next call on the statement.
    SQLCHAR Buffer[8];
    SQLLEN Length = 0;
    // The text is prepared but not executed, so reading a column must fail. That plants a record
    // on the statement, and the assertion that Earlier is not empty makes sure the later
    // comparison really tests something.
    ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buffer, sizeof Buffer, &Length), SQL_ERROR);
    const std::string Earlier = StmtDiag();
    ASSERT_FALSE(Earlier.empty());
    SQLSMALLINT Count = -1;
    // This read runs the compile. The first text must succeed with 2 columns and no descriptor
    // record despite the old statement error, while the second must report the missing table.
    EXPECT_EQ(GetDescField(IRD, 0, SQL_DESC_COUNT, &Count, 0, nullptr), C.Want)
        << Diag(SQL_HANDLE_DESC, IRD);
    if (C.Want == SQL_SUCCESS) {
      EXPECT_EQ(Count, 2);
      EXPECT_EQ(DiagCount(SQL_HANDLE_DESC, IRD), 0);
    } else {
      EXPECT_NE(Diag(SQL_HANDLE_DESC, IRD).find(C.Message), std::string::npos)
          << Diag(SQL_HANDLE_DESC, IRD);
    }
    // The descriptor call leaves the statement's own record in place.
    EXPECT_EQ(StmtDiag(), Earlier);
  }
}

// Bookmarks number item pointers from 1 in the order they are first seen, and a known pointer gets
// its old number back. Number 0, a number past the last one and the largest 64-bit value all give
// null. After Clear the numbering restarts, so B, which was 2, becomes 1.
TEST(ODBCBookmarks, NumbersItemsFromOne) {
  TODBCBookmarks Marks;
  int A = 0, B = 0;
  EXPECT_EQ(Marks.GetItem(0), nullptr);
  EXPECT_EQ(Marks.GetBookmark(&A), 1u);
  EXPECT_EQ(Marks.GetBookmark(&B), 2u);
  EXPECT_EQ(Marks.GetBookmark(&A), 1u);
  EXPECT_EQ(Marks.GetItem(2), &B);
  EXPECT_EQ(Marks.GetItem(3), nullptr);
  EXPECT_EQ(Marks.GetItem(static_cast<uint64_t>(-1)), nullptr);
  Marks.Clear();
  EXPECT_EQ(Marks.GetItem(1), nullptr);
  EXPECT_EQ(Marks.GetBookmark(&B), 1u);
}

TEST_F(StatementTest, GeneratorServesTheStatement) {
  TDASQLGenerator& Generator = Object().GetGenerator();
  EXPECT_STREQ(Generator.ClassName(), "TCustomLiteSQLGenerator");
  // The generator and the record set refer to each other. Both directions are checked, because a
  // link to another statement's object would build SQL from the wrong query.
  EXPECT_EQ(Generator.GetRecordSet(), &Object().GetRecordSet());
  EXPECT_EQ(Object().GetRecordSet().SQLGenerator, &Generator);
  EXPECT_EQ(Prepare("SELECT 1 AS a"), SQL_SUCCESS);
  std::string Base, Final;
  // Nothing has been added to the query, so the base text and the final text are both exactly the
  // prepared text.
  Generator.GetService().GetBaseSQL(Base);
  Generator.GetService().GetFinalSQL(Final);
  EXPECT_EQ(Base, "SELECT 1 AS a");
  EXPECT_EQ(Final, Base);
  // No positioned operation runs: no row buffers.
  EXPECT_EQ(Generator.GetService().GetNewRecBuf(), nullptr);
  EXPECT_EQ(Generator.GetService().GetOldRecBuf(), nullptr);
}

// ---- threads ----------------------------------------------------------------------------------

using StatementThreads = StatementTest;

TEST_F(StatementThreads, CancelFromAnotherThreadInterruptsTheRunningCall) {
  // The launch policy forces a real thread. A deferred task would start only when its result is
  // asked for, and there would be nothing to cancel. Counting to a billion keeps the engine busy
  // long enough.
  auto Running = std::async(std::launch::async, [&] {
    return Exec(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000)"
        " SELECT count(*) FROM c");
  });
  // Cancels until the call ends: an interrupt that lands before the engine starts is repeated.
  SQLRETURN CancelRc = SQL_SUCCESS;
  // Each round waits up to 10 ms for the call to end and then cancels again, so 6000 rounds give
  // it about a minute. The assertion below stops the test before get() could block on a call that
  // never ended.
  for (int I = 0;
       I < 6000 && Running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
       ++I) {
    SQLRETURN Rc = CancelExport(Stmt);
    if (Rc != SQL_SUCCESS) CancelRc = Rc;
  }
  ASSERT_EQ(Running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(CancelRc, SQL_SUCCESS);
  EXPECT_EQ(Running.get(), SQL_ERROR);
  EXPECT_EQ(StmtDiag(), "HY008|[Torvex][ODBC]Operation canceled");
}

// A cancel that saw a run going has interrupted before the run's call returns: it never lands
// in the next statement the application runs on the connection.
TEST_F(StatementThreads, ACancelNeverReachesTheNextStatement) {
  // Both temporary tables belong to this one connection, which the two statements share, so an
  // interrupt that arrives late could hit the second statement's INSERT.
  Run("CREATE TEMP TABLE a(x INTEGER)");
  Run("CREATE TEMP TABLE c(x INTEGER)");
  SQLHSTMT Other = NewStatement();
  std::atomic<bool> Done{false};
  std::thread Canceller([&] {
    while (!Done.load()) CancelExport(Stmt);
  });
  int Interrupted = 0, OtherFailures = 0;
  constexpr int cRuns = 2000;
  for (int I = 0; I < cRuns; ++I) {
    // The cancelled statement's own outcome varies (its diagnostics are cleared by each
    // SQLCancel as well).
    if (Exec("INSERT INTO a VALUES (1)") != SQL_SUCCESS) ++Interrupted;
    // Nobody cancels this statement, so each of its 2000 runs has to succeed. ADD_FAILURE does not
    // leave the function, which matters here: returning while Canceller is still joinable would
    // terminate the process.
    if (Exec("INSERT INTO c VALUES (1)", Other) != SQL_SUCCESS) {
      ADD_FAILURE() << StmtDiag(Other);
      ++OtherFailures;
    }
  }
  // The flag must be set before the join, or the loop in the thread would never end. The count is
  // read after the join, when no cancel can be running any more.
  Done = true;
  Canceller.join();
  EXPECT_EQ(OtherFailures, 0) << Interrupted << " runs of the cancelled statement interrupted";
  SQLHSTMT Count = NewStatement();
  ASSERT_EQ(Exec("SELECT count(*) FROM c", Count), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Count), SQL_SUCCESS);
  SQLBIGINT N = 0;
  ASSERT_EQ(GetDataExport(Count, 1, SQL_C_SBIGINT, &N, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(N, cRuns);
  FreeHandle(SQL_HANDLE_STMT, Count);
  FreeHandle(SQL_HANDLE_STMT, Other);
}

// SQLCancel from another thread while a statement's value comes at execution, and on a handle
// of the same connection that is allocated and freed meanwhile: a row is written whole or not
// at all, each written row was reported as written, and the freed handle is only refused.
TEST_F(StatementThreads, CancelsDuringDataAtExecutionAndOnFreedHandles) {
  Run("CREATE TEMP TABLE d(s TEXT)");
  ASSERT_EQ(Prepare("INSERT INTO d VALUES (?)"), SQL_SUCCESS) << StmtDiag();
  // The binding keeps the address of this variable and reads it at each execution, so it has to
  // outlive the loop. The value pointer 1 in the call below is not an address but a token that
  // SQLParamData hands back.
  SQLLEN AtExec = SQL_DATA_AT_EXEC;
  ASSERT_EQ(BindParameterExport(Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0,
                                reinterpret_cast<SQLPOINTER>(1), 0, &AtExec),
            SQL_SUCCESS);
  // Holds the handle of the short-lived statement for the cancelling thread. It is left in place
  // on purpose after the handle has been freed: odd rounds clear it then, even rounds leave it
  // until the next round stores a new one, so cancels also meet a dead handle.
  std::atomic<SQLHSTMT> Freed{nullptr};
  std::atomic<bool> Done{false};
  std::thread Canceller([&] {
    while (!Done.load()) {
      CancelExport(Stmt);
      if (SQLHSTMT H = Freed.load()) CancelExport(H);
    }
  });
  int Written = 0;
  for (int I = 0; I < 400; ++I) {
    SQLHSTMT Passing = NewStatement();
    Freed = Passing;
    SQLPOINTER Token = nullptr;
    // Each step may find its sequence cancelled: the next run starts again from SQLExecute.
    if (ExecuteExport(Stmt) == SQL_NEED_DATA && ParamDataExport(Stmt, &Token) == SQL_NEED_DATA &&
        PutDataExport(Stmt, const_cast<char*>("abc"), 3) == SQL_SUCCESS &&
        PutDataExport(Stmt, const_cast<char*>("def"), 3) == SQL_SUCCESS) {
      // The last SQLParamData has no more values to ask for and runs the INSERT with the joined
      // text "abcdef". Only this result decides whether the row counts as written.
      const SQLRETURN Rc = ParamDataExport(Stmt, &Token);
      if (SQL_SUCCEEDED(Rc)) ++Written;
    }
    FreeHandle(SQL_HANDLE_STMT, Passing);
    if (I % 2) Freed = nullptr;
  }
  Done = true;
  Canceller.join();
  SQLHSTMT Count = NewStatement();
  // The first count takes every row, the second only rows with the full value, because a CASE
  // without a match gives null and count skips nulls. Equal numbers mean that no row holds just
  // "abc".
  ASSERT_EQ(Exec("SELECT count(*), count(CASE WHEN s = 'abcdef' THEN 1 END) FROM d", Count),
            SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Count), SQL_SUCCESS);
  SQLBIGINT All = -1, Whole = -1;
  ASSERT_EQ(GetDataExport(Count, 1, SQL_C_SBIGINT, &All, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(GetDataExport(Count, 2, SQL_C_SBIGINT, &Whole, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(All, Whole);
  EXPECT_EQ(All, Written);
  FreeHandle(SQL_HANDLE_STMT, Count);
}

TEST_F(StatementThreads, EightConnectionsInsertOnTheirOwnFiles) {
  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  // T is captured by value because the loop changes it while the threads start. By reference,
  // several threads could open the same file.
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&, T] {
      SQLHDBC D = NewConnection(Env);
      std::string Name = "f" + std::to_string(T) + ".db";
      if (DriverConnectExport(D, Text(Open(Name)), SQL_NTS, nullptr, 0, nullptr) != SQL_SUCCESS) {
        ++Failures;
        return;
      }
      SQLHANDLE H = nullptr;
      AllocHandle(SQL_HANDLE_STMT, D, &H);
      if (ExecDirectExport(H, Text("PRAGMA synchronous = OFF"), SQL_NTS) == SQL_ERROR) ++Failures;
      ExecDirectExport(H, Text("CREATE TABLE t(a INTEGER)"), SQL_NTS);
      for (int I = 0; I < 1000; ++I)
        if (ExecDirectExport(H, Text("INSERT INTO t VALUES (" + std::to_string(I) + ")"),
                             SQL_NTS) != SQL_SUCCESS)
          ++Failures;
      FreeHandle(SQL_HANDLE_DBC, D);
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failures, 0);
  for (int T = 0; T < 8; ++T)
    EXPECT_EQ(CountRows(File("f" + std::to_string(T) + ".db"), "t"), 1000);
}

// Statements compiled on several connections at once each get a stamp of their own: a handle
// that alternates two prepared changes of different shapes never runs one with the decision
// made for the other.
TEST_F(StatementThreads, PreparedChangesOnFourConnectionsKeepTheirOwnDecisions) {
  std::atomic<int> Failures{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      SQLHDBC D = NewConnection(Env);
      const std::string Name = "d" + std::to_string(T) + ".db";
      if (DriverConnectExport(D, Text(Open(Name)), SQL_NTS, nullptr, 0, nullptr) != SQL_SUCCESS) {
        ++Failures;
        return;
      }
      SQLHANDLE H = nullptr;
      AllocHandle(SQL_HANDLE_STMT, D, &H);
      ExecDirectExport(H, Text("CREATE TABLE one(a INTEGER)"), SQL_NTS);
      ExecDirectExport(H, Text("CREATE TABLE two(a INTEGER, b TEXT)"), SQL_NTS);
      SQLBIGINT A = 0;
      char B[8] = "b";
      SQLLEN BLength = 1;
      // Anything but plain SQL_SUCCESS is counted, including a success with information. The
      // atomic counter collects failures from the worker threads, and the test checks it after the
      // join.
      auto Ok = [&](SQLRETURN Rc) {
        if (Rc != SQL_SUCCESS) ++Failures;
      };
      for (int I = 0; I < 150; ++I) {
        A = I;
        // The first statement is executed twice and the second once per round, both reading A at
        // execution time through the bound address.
        Ok(PrepareExport(H, Text("INSERT INTO one VALUES (?)"), SQL_NTS));
        Ok(BindParameterExport(H, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &A, 0,
                               nullptr));
        Ok(ExecuteExport(H));
        Ok(ExecuteExport(H));
        Ok(PrepareExport(H, Text("INSERT INTO two VALUES (?, ?)"), SQL_NTS));
        // Only parameter 2 is bound here. Parameter 1 keeps the binding to A made for the other
        // statement, since a new prepare does not drop bindings. The reset at the end of the round
        // removes both.
        Ok(BindParameterExport(H, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, B, sizeof B,
                               &BLength));
        Ok(ExecuteExport(H));
        FreeStmtExport(H, SQL_RESET_PARAMS);
      }
      FreeHandle(SQL_HANDLE_DBC, D);
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failures, 0);
  for (int T = 0; T < 4; ++T) {
    const std::string Path = File("d" + std::to_string(T) + ".db");
    // The values 0 to 149 add up to 11175. Table one receives each value twice, giving 300 rows
    // and 22350, and table two receives it once, giving 150 rows and 11175.
    EXPECT_EQ(QueryRow(Path, "SELECT count(*), sum(a) FROM one"), "300|22350");
    EXPECT_EQ(QueryRow(Path, "SELECT count(*), sum(a), min(b), max(b) FROM two"), "150|11175|b|b");
  }
}

TEST_F(StatementThreads, TwoStatementsShareOneConnection) {
  Run("CREATE TABLE t(a INTEGER)");
  std::atomic<int> Failures{0};
  auto Work = [&] {
    SQLHSTMT H = NewStatement();
    for (int I = 0; I < 200; ++I) {
      if (ExecDirectExport(H, Text("INSERT INTO t VALUES (1)"), SQL_NTS) != SQL_SUCCESS) ++Failures;
      if (ExecDirectExport(H, Text("SELECT count(*) FROM t"), SQL_NTS) != SQL_SUCCESS) ++Failures;
      // The SELECT leaves its cursor open, and the next INSERT on this handle would be refused
      // with 24000 without this close. Two threads with 200 inserts each leave 400 rows.
      if (FreeStmtExport(H, SQL_CLOSE) != SQL_SUCCESS) ++Failures;
    }
    FreeHandle(SQL_HANDLE_STMT, H);
  };
  std::thread A(Work), B(Work);
  A.join();
  B.join();
  EXPECT_EQ(Failures, 0);
  EXPECT_EQ(Rows(), 400);
}

// Two statements share an explicit row descriptor: one thread fetches through the first while
// another rebinds the shared column through the second. Each fetch writes its row into the one
// buffer bound at that moment, and only the fetching thread's calls write the buffers.
TEST_F(StatementThreads, AnExplicitRowDescriptorRebindsUnderAnotherStatementsFetches) {
  Run("CREATE TABLE t(a INTEGER)");
  Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
      "INSERT INTO t SELECT i FROM n");
  SQLHDESC Shared = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, Dbc, &Shared), SQL_SUCCESS);
  SQLHSTMT Other = NewStatement();
  // Once both statements use the same descriptor, a column bound through Other also decides where
  // a fetch on Stmt writes.
  for (SQLHSTMT H : {Stmt, Other})
    ASSERT_EQ(SetStmtAttrExport(H, SQL_ATTR_APP_ROW_DESC, Shared), SQL_SUCCESS);
  SQLINTEGER Buffers[2] = {-1, -1};
  // Binds before the threads start, so the very first fetch already has a target.
  ASSERT_EQ(BindColExport(Other, 1, SQL_C_SLONG, &Buffers[0], 0, nullptr), SQL_SUCCESS);
  std::atomic<int> Failures{0};
  std::atomic<bool> Done{false};
  std::thread Fetcher([&] {
    for (int Pass = 0; Pass < 20; ++Pass) {
      if (ExecDirectExport(Stmt, Text("SELECT a FROM t ORDER BY a"), SQL_NTS) != SQL_SUCCESS)
        ++Failures;
      for (SQLINTEGER Want = 1; Want <= 50; ++Want) {
        // The rows run from 1 to 50, so -1 can never be a fetched value. After the fetch exactly
        // one buffer must hold the wanted row and the other must still be -1. A row written to
        // both or to neither counts as a failure.
        Buffers[0] = Buffers[1] = -1;
        if (FetchExport(Stmt) != SQL_SUCCESS) ++Failures;
        const bool InFirst = Buffers[0] == Want && Buffers[1] == -1;
        const bool InSecond = Buffers[1] == Want && Buffers[0] == -1;
        if (!InFirst && !InSecond) ++Failures;
      }
      if (FetchExport(Stmt) != SQL_NO_DATA) ++Failures;
      if (FreeStmtExport(Stmt, SQL_CLOSE) != SQL_SUCCESS) ++Failures;
    }
    // Set once all passes are over, so the rebinding goes on during every fetch.
    Done = true;
  });
  std::thread Binder([&] {
    for (int I = 0; !Done; ++I) {
      SQLINTEGER* Target = &Buffers[I % 2];
      if (BindColExport(Other, 1, SQL_C_SLONG, Target, 0, nullptr) != SQL_SUCCESS) ++Failures;
      SQLPOINTER Data = nullptr;
      // Reads the pointer back while fetches are running. It must be one of the two buffer
      // addresses and not null or a half-written value.
      if (GetDescField(Shared, 1, SQL_DESC_DATA_PTR, &Data, 0, nullptr) != SQL_SUCCESS) ++Failures;
      if (Data != &Buffers[0] && Data != &Buffers[1]) ++Failures;
    }
  });
  Fetcher.join();
  Binder.join();
  EXPECT_EQ(Failures, 0);
  // Stmt is still attached to Shared when it is freed. That is allowed: the statement goes back to
  // its implicit descriptor, as ApplicationRowDescriptorAttribute checks.
  FreeHandle(SQL_HANDLE_STMT, Other);
  FreeHandle(SQL_HANDLE_DESC, Shared);
}

// New text replaces the old result's description: a statement that returns no rows, run on a
// handle whose last statement was a SELECT, has no columns (an application decides by the count
// whether a result set follows).
TEST_F(StatementTest, NewTextDropsTheOldResultsColumns) {
  Run("CREATE TABLE t(a INTEGER, b TEXT)");
  // Four ways to replace the text: run directly, prepared only, prepared and executed, and run
  // directly with an engine error. The old columns must be gone in all four, including the failed
  // one.
  struct {
    const char* What;
    std::function<SQLRETURN()> Call;
    SQLRETURN Expected;
  } const Cases[] = {
      {"SQLExecDirect INSERT", [&] { return Exec("INSERT INTO t VALUES (1, 'x')"); }, SQL_SUCCESS},
      {"SQLPrepare INSERT", [&] { return Prepare("INSERT INTO t VALUES (2, 'y')"); }, SQL_SUCCESS},
      {"SQLPrepare and SQLExecute INSERT",
       [&] {
         EXPECT_EQ(Prepare("INSERT INTO t VALUES (3, 'z')"), SQL_SUCCESS);
         return ExecuteExport(Stmt);
       },
       SQL_SUCCESS},
      {"failed SQLExecDirect", [&] { return Exec("SELECT * FROM nosuch"); }, SQL_ERROR},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    ASSERT_EQ(Exec("SELECT a, b, 3 FROM t"), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(Columns(), 3);
    // The cursor has to be closed first, or the new text would be refused with 24000. Closing
    // keeps the old SELECT's text, so it is the new text that must drop the three columns.
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(C.Call(), C.Expected) << StmtDiag();
    SQLSMALLINT N = -1;
    // The call itself must succeed even after the failed SELECT, with 0 written over the -1. The
    // row descriptor is checked too, so that both ways of asking for the column count agree.
    EXPECT_TRUE(SQL_SUCCEEDED(NumResultColsExport(Stmt, &N))) << StmtDiag();
    EXPECT_EQ(N, 0);
    EXPECT_EQ(Object().GetIRD().GetCount(), 0);
  }
}

}  // namespace
}  // namespace tvx::test
