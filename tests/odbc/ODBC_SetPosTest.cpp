// Positioned operations: SQLSetPos refresh, update and delete on rowset rows of a static cursor,
// SQLBulkOperations adding rows from bound arrays, columns at execution, the C types of new
// values, their checks, conflicts and transactions.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Connect.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Params.h"
#include "odbc/ODBC_SetPos.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

// The cast drops const because the ODBC entry points take a plain SQLCHAR pointer. The result
// points into S, so it is valid only while that string lives: a temporary passed here lasts to the
// end of the full expression, which covers the call it is an argument of.
SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}

// Integer attributes travel through the pointer parameter as the value itself, not as an address,
// so Num(3) is the number 3 in pointer form.
SQLPOINTER Num(SQLULEN V) { return reinterpret_cast<SQLPOINTER>(V); }

// Stmt holds the cursor under test, while Other prepares tables and reads them back, so that
// checks don't disturb Stmt's cursor or its diagnostics. A, B and Status are column-wise arrays
// with one element per rowset row: row number N of a positioned call belongs to index N - 1. The
// driver writes them on a fetch and reads A and B, with their indicators, as the new values of an
// update or add.
class SetPosTest : public ConnectFixture {
 protected:
  void SetUp() override {
    ConnectFixture::SetUp();
    // Both statements belong to Dbc and so share its transaction: Other sees what Stmt changed
    // even before a commit.
    ASSERT_EQ(DriverConnect(Open("p.db")), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  }
  SQLRETURN Exec(SQLHSTMT H, const std::string& SQL) const {
    return ExecDirectExport(H, Text(SQL), SQL_NTS);
  }
  // A failed ASSERT leaves only this helper, and the calling test goes on with the failure
  // recorded. The close lets Other run its next statement; its result is ignored because a
  // statement such as INSERT leaves no cursor to close.
  void Run(const std::string& SQL) const {
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Other, SQL))) << SQL << ": " << Diag(SQL_HANDLE_STMT, Other);
    CloseCursorExport(Other);
  }
  // The rows of a query on another statement, columns joined by '|', rows by ';'.
  std::string Rows(SQLHSTMT H, const std::string& SQL) const {
    // EXPECT is used because ASSERT returns without a value, which a function returning a string
    // cannot do.
    EXPECT_TRUE(SQL_SUCCEEDED(Exec(H, SQL))) << Diag(SQL_HANDLE_STMT, H);
    SQLSMALLINT Cols = 0;
    NumResultColsExport(H, &Cols);
    std::string Out;
    // The loop ends on an error as well as at the end of the data, so a fetch that fails shows up
    // as rows absent from the returned text.
    while (SQL_SUCCEEDED(FetchExport(H))) {
      if (!Out.empty()) Out += ";";
      for (SQLSMALLINT C = 1; C <= Cols; ++C) {
        char Buf[256] = {};
        SQLLEN Ind = 0;
        // One call per column reads at most 255 characters and the terminator, which is enough for
        // the short values compared here.
        GetDataExport(H, static_cast<SQLUSMALLINT>(C), SQL_C_CHAR, Buf, sizeof Buf, &Ind);
        if (C > 1) Out += "|";
        // NULL is known by its indicator alone. The text "null" stands for it in the result, so a
        // stored string 'null' would look the same.
        Out += Ind == SQL_NULL_DATA ? "null" : Buf;
      }
    }
    CloseCursorExport(H);
    return Out;
  }
  // Sorting by a keeps the expected strings independent of the order in which rows were written.
  std::string Table() const { return Rows(Other, "SELECT a, b FROM t ORDER BY a"); }
  SQLRETURN Attr(SQLINTEGER Attribute, SQLPOINTER Value) const {
    return SetStmtAttrExport(Stmt, Attribute, Value);
  }
  // Relies on the diagnostic text starting with the five-character SQLSTATE.
  std::string State() const { return Diag(SQL_HANDLE_STMT, Stmt).substr(0, 5); }
  std::string Message() const { return Diag(SQL_HANDLE_STMT, Stmt); }

  // A static cursor over t with a 3-row rowset bound to A and B.
  void OpenRowset(const std::string& SQL = "SELECT a, b FROM t ORDER BY a") {
    // The cursor type has to be set before the statement runs, since ODBC refuses to change it on
    // an open cursor. Attributes and bindings outlast a close, so a second call after
    // CloseCursorExport just sets them again.
    ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(3)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, A, 0, AInd), SQL_SUCCESS);
    // The buffer length is that of one element, 32 bytes, and is also the distance from one row's
    // text to the next.
    ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, B, sizeof B[0], BInd), SQL_SUCCESS);
    ASSERT_EQ(Exec(Stmt, SQL), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, Stmt);
    // This first fetch gives the positioned calls a current rowset. It also overwrites A, B and
    // the indicators, so tests must set new values after calling OpenRowset, not before.
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  }
  void SetB(int Row, const char* Value) {
    // B[Row] has 32 bytes, so Value may have at most 31 characters. The indicator must be reset
    // because the fetch left the old value's length in it: after "two" it is 3, and "zwei" would
    // be taken as "zwe".
    std::strcpy(B[Row], Value);
    BInd[Row] = SQL_NTS;
  }
  // Bookmarks on, the bookmark column bound to Marks.
  void UseBookmarks() {
    // Must be called before OpenRowset, because bookmarks cannot be switched on while a cursor is
    // open. Marks then serves both ways: fetches and adds write it, and the bookmark operations
    // read from it which rows to act on.
    ASSERT_EQ(Attr(SQL_ATTR_USE_BOOKMARKS, Num(SQL_UB_VARIABLE)), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 0, SQL_C_VARBOOKMARK, Marks, sizeof Marks[0], MarkInd),
              SQL_SUCCESS);
  }
  std::vector<int> Statuses() const { return {Status[0], Status[1], Status[2]}; }

  SQLHSTMT Stmt = nullptr;
  SQLHSTMT Other = nullptr;
  int32_t A[3] = {};
  SQLLEN AInd[3] = {};
  char B[3][32] = {};
  SQLLEN BInd[3] = {};
  // The driver keeps a pointer to this array and writes through it on later calls, so it has to
  // live as long as the statement uses it.
  SQLUSMALLINT Status[3] = {};
  uint64_t Marks[3] = {};
  SQLLEN MarkInd[3] = {};
};

TEST_F(SetPosTest, UpdateRefreshAndDeleteRowsetRows) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  OpenRowset();
  SetB(1, "zwei");
  // Row 2 is index 1. The update writes each bound column, a included; A[1] still holds the
  // fetched 2, so the key stays the same.
  ASSERT_EQ(SetPosExport(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  // Only the row operated on gets a new status; its neighbours keep the one from the fetch.
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_UPDATED, SQL_ROW_SUCCESS}));
  SQLLEN Count = 0;
  ASSERT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
  EXPECT_EQ(Count, 1);
  EXPECT_EQ(Table(), "1|one;2|zwei;3|three");

  // Refresh writes the cached row, which took the new values, back into the buffers.
  SetB(1, "scratch");
  A[1] = 99;
  ASSERT_EQ(SetPosExport(Stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  EXPECT_STREQ(B[1], "zwei");
  EXPECT_EQ(A[1], 2);

  ASSERT_EQ(SetPosExport(Stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  EXPECT_EQ(Status[2], SQL_ROW_DELETED);
  EXPECT_EQ(Table(), "1|one;2|zwei");
  // Gone from the cursor as well.
  EXPECT_EQ(SetPosExport(Stmt, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(State(), "HY109");
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  // With row 3 removed the cursor has two rows, so the third place of the first rowset is empty.
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_NOROW}));
  EXPECT_STREQ(B[1], "zwei");
}

TEST_F(SetPosTest, NextRowsetFollowsADeletedLastRow) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five')");
  OpenRowset();
  ASSERT_EQ(SetPosExport(Stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  // The next rowset must start at key 4. Stepping three places from the start of the shrunken
  // cursor 1, 2, 4, 5 would land on 5 and skip 4.
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(A[0], 4);
  EXPECT_EQ(A[1], 5);
  EXPECT_EQ(Status[2], SQL_ROW_NOROW);
}

TEST_F(SetPosTest, ArgumentAndStateChecks) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  // A fresh statement, then one that is only prepared.
  EXPECT_EQ(SetPosExport(Stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  // The checks follow the statement's life: before anything is prepared the answer is a sequence
  // error, HY010; once prepared but without an open cursor it is 24000.
  ASSERT_EQ(PrepareExport(Stmt, Text("SELECT a, b FROM t"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SetPosExport(Stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  // An executed statement without a result set has no cursor either, so it answers 24000 too. Its
  // row 9 is removed below to keep the later comparison of the table simple.
  ASSERT_EQ(Exec(Stmt, "INSERT INTO t VALUES (9, 'nine')"), SQL_SUCCESS);
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  Run("DELETE FROM t WHERE a = 9");

  // A forward-only cursor cannot be positioned.
  ASSERT_EQ(Exec(Stmt, "SELECT a, b FROM t ORDER BY a"), SQL_SUCCESS);
  // No cursor type has been set on Stmt yet, so this runs with the ODBC default, forward-only.
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS);
  EXPECT_EQ(SetPosExport(Stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(State(), "HY109");
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);

  OpenRowset();
  struct TCase {
    SQLSETPOSIROW Row;
    SQLUSMALLINT Operation, Lock;
    const char* State;
  };
  // Row 0 means the whole rowset, which SQL_POSITION cannot take, and row 4 lies past a rowset of
  // three. 65537 is 65536 + 1: cut to 16 bits it would become 1, and the call would change or
  // delete the first row instead of failing. Operation 9 and lock 5 are values ODBC does not
  // define.
  const TCase Cases[] = {
      {0, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY109"},
      {4, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY107"},
      {65537, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY107"},
      {65537, SQL_DELETE, SQL_LOCK_NO_CHANGE, "HY107"},
      {1, 9, SQL_LOCK_NO_CHANGE, "HY092"},
      {1, SQL_UPDATE, 5, "HY092"},
  };
  // Puts a visible new value in row 1, so an update wrongly carried out by one of the cases would
  // show in the table afterwards.
  SetB(0, "changed");
  for (const TCase& C : Cases) {
    EXPECT_EQ(SetPosExport(Stmt, C.Row, C.Operation, C.Lock), SQL_ERROR) << C.Row;
    EXPECT_EQ(State(), C.State) << C.Row << " " << C.Operation;
  }
  EXPECT_EQ(Table(), "1|one;2|two;3|three");
  // This cursor was opened without bookmarks, so an operation that names rows by them is refused.
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
  EXPECT_EQ(State(), "HY092");
  // Lock types 1 and 2 act as no change; position is fine on any rowset row.
  EXPECT_EQ(SetPosExport(Stmt, 3, SQL_POSITION, SQL_LOCK_EXCLUSIVE), SQL_SUCCESS);
  EXPECT_EQ(SetPosExport(Stmt, 2, SQL_POSITION, SQL_LOCK_UNLOCK), SQL_SUCCESS);
  // SQLGetData reads the positioned row.
  char Buf[16] = {};
  SQLLEN Ind = 0;
  // The last successful position was row 2, so "two" is expected and not "three" from the call
  // before. The column is also bound, and the driver still lets it be read.
  ASSERT_EQ(GetDataExport(Stmt, 2, SQL_C_CHAR, Buf, sizeof Buf, &Ind), SQL_SUCCESS);
  EXPECT_STREQ(Buf, "two");

  SQLHSTMT Freed = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Freed), SQL_SUCCESS);
  ASSERT_EQ(FreeHandle(SQL_HANDLE_STMT, Freed), SQL_SUCCESS);
  // Only the return code is checked: an invalid handle carries no diagnostics to read.
  EXPECT_EQ(SetPosExport(Freed, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_INVALID_HANDLE);
  EXPECT_EQ(BulkOperationsExport(Freed, SQL_ADD), SQL_INVALID_HANDLE);
}

TEST_F(SetPosTest, ChangesThatHitNoRowOrSeveralAreUndone) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  OpenRowset();
  // The row is deleted through the other statement after the fetch, so the static cursor still
  // holds it while the table does not. The update then matches no row, which is reported as a
  // cursor operation conflict, 01001.
  Run("DELETE FROM t WHERE a = 2");
  SetB(1, "zwei");
  EXPECT_EQ(SetPosExport(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01001");
  EXPECT_EQ(Status[1], SQL_ROW_ERROR);
  // Shows that a failed update leaves the cached row alone: if the new value had been taken over,
  // the refresh would bring back "zwei".
  ASSERT_EQ(SetPosExport(Stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_STREQ(B[1], "two");  // the cached row as it was
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);

  // Two identical rows of a table without a key: one statement would change both.
  Run("CREATE TABLE d (a INTEGER, b TEXT)");
  Run("INSERT INTO d VALUES (7, 'same'), (7, 'same')");
  OpenRowset("SELECT a, b FROM d");
  // Both operations run on the same open rowset. This works because the failed update leaves table
  // and cached row at 7|same, so the delete again matches two rows.
  for (SQLUSMALLINT Operation : {SQL_UPDATE, SQL_DELETE}) {
    SetB(0, "other");
    EXPECT_EQ(SetPosExport(Stmt, 1, Operation, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01001");
    EXPECT_EQ(Status[0], SQL_ROW_ERROR);
    // Both rows still being there shows that the change was taken back after it turned out to
    // touch two rows.
    EXPECT_EQ(Rows(Other, "SELECT a, b FROM d"), "7|same;7|same");
  }
}

TEST_F(SetPosTest, WholeRowsetHonoursTheOperationArray) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  OpenRowset();
  // The driver reads this array through the pointer at each call with row number 0. Here the first
  // row is passed over and keeps its fetch status, while rows 2 and 3 are deleted.
  SQLUSMALLINT Operations[3] = {SQL_ROW_IGNORE, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
  ASSERT_EQ(Attr(SQL_ATTR_ROW_OPERATION_PTR, Operations), SQL_SUCCESS);
  ASSERT_EQ(SetPosExport(Stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_DELETED}));
  EXPECT_EQ(Table(), "1|one");
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);

  // One row of three fails: the call warns and the other two are done.
  Run("INSERT INTO t VALUES (2, 'two'), (3, 'three')");
  // Without an operation array, every row of the rowset takes part again.
  ASSERT_EQ(Attr(SQL_ATTR_ROW_OPERATION_PTR, nullptr), SQL_SUCCESS);
  OpenRowset();
  // Done after the fetch, so row 2 is still in the rowset and its update finds nothing to change.
  Run("DELETE FROM t WHERE a = 2");
  SetB(0, "eins");
  SetB(1, "zwei");
  SetB(2, "drei");
  EXPECT_EQ(SetPosExport(Stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  // The failure of row 2 neither stops row 3 nor undoes row 1.
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_UPDATED, SQL_ROW_ERROR, SQL_ROW_UPDATED}));
  EXPECT_EQ(Table(), "1|eins;3|drei");
}

TEST_F(SetPosTest, AddRowsFromBoundArrays) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT DEFAULT 'dflt')");
  Run("INSERT INTO t VALUES (1, 'one')");
  OpenRowset();
  // SQL_ADD takes as many rows from the arrays as the rowset size, here three, although the fetch
  // before found only one row.
  A[0] = 10;
  A[1] = 11;
  A[2] = 12;
  // For a fixed-size type the indicator is no length, but it must not hold a marker such as
  // SQL_NULL_DATA.
  AInd[0] = AInd[1] = AInd[2] = 0;
  SetB(0, "ten");
  SetB(1, "eleven");
  // An ignored column is left out of the insert, so the table fills in its default, 'dflt'.
  BInd[2] = SQL_COLUMN_IGNORE;
  ASSERT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_SUCCESS) << Message();
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_ADDED, SQL_ROW_ADDED, SQL_ROW_ADDED}));
  SQLLEN Count = 0;
  ASSERT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
  EXPECT_EQ(Count, 3);
  EXPECT_EQ(Table(), "1|one;10|ten;11|eleven;12|dflt");
  // The static cursor holds the added rows, each with the values it was added with.
  std::multiset<std::string> Seen;
  // Four rows in rowsets of three take two fetches. The second has two empty places whose buffers
  // may hold old values, hence the status check. A multiset is used so that the order of the added
  // rows doesn't matter but a row held twice would show.
  for (SQLSMALLINT Orientation = SQL_FETCH_FIRST;
       SQL_SUCCEEDED(FetchScrollExport(Stmt, Orientation, 0)); Orientation = SQL_FETCH_NEXT)
    for (int R = 0; R < 3; ++R)
      if (Status[R] != SQL_ROW_NOROW)
        Seen.insert(std::to_string(A[R]) + "|" + (BInd[R] == SQL_NULL_DATA ? "null" : B[R]));
  // Key 12 reads null here but 'dflt' in the table: the cursor keeps what the application supplied
  // and does not read the default back.
  EXPECT_EQ(Seen, (std::multiset<std::string>{"1|one", "10|ten", "11|eleven", "12|null"}));

  // A key clash fails that row only.
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  OpenRowset();
  A[0] = 20;
  // Key 10 was added above, so the middle row breaks the primary key.
  A[1] = 10;
  A[2] = 21;
  for (int R = 0; R < 3; ++R) SetB(R, "x");
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_ADDED, SQL_ROW_ERROR, SQL_ROW_ADDED}));
  // Four rows from before plus the two that succeeded.
  EXPECT_EQ(Rows(Other, "SELECT count(*) FROM t"), "6");
}

TEST_F(SetPosTest, AddedRowsGetBookmarksOfTheCursor) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one')");
  UseBookmarks();
  OpenRowset();
  for (int R = 0; R < 3; ++R) {
    A[R] = 20 + R;
    SetB(R, "added");
  }
  ASSERT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_SUCCESS) << Message();
  // A bookmark's value is the driver's business; the test relies only on its being non-zero and
  // different for each row.
  EXPECT_NE(Marks[0], 0u);
  EXPECT_NE(Marks[1], Marks[0]);
  // The bookmark of the second added row fetches it.
  uint64_t Wanted = Marks[1];
  ASSERT_EQ(Attr(SQL_ATTR_FETCH_BOOKMARK_PTR, &Wanted), SQL_SUCCESS);
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << Message();
  // The rowset starts at the bookmarked row, the second one added: 20 + 1.
  EXPECT_EQ(A[0], 21);
  EXPECT_EQ(Marks[0], Wanted);
}

TEST_F(SetPosTest, OperationsOnRowsNamedByBookmarks) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')");
  UseBookmarks();
  OpenRowset();
  // Kept aside because Marks becomes the input of the following operations and is overwritten each
  // time.
  const uint64_t One = Marks[0], Two = Marks[1], Three = Marks[2];

  // Update rows 3 and 1 by their bookmarks, in that order.
  Marks[0] = Three;
  Marks[1] = One;
  // A zero bookmark names no row: its place is passed over with status SQL_ROW_NOROW, and the call
  // returns with info even though the other two rows succeed.
  Marks[2] = 0;
  // Element i of the buffers belongs to the row named by Marks[i], not to rowset row i + 1. The
  // update writes a too, so A[0] must be 3 here; left at 1 it would try to change the key of row
  // 3.
  A[0] = 3;
  SetB(0, "drei");
  A[1] = 1;
  SetB(1, "eins");
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_UPDATED, SQL_ROW_UPDATED, SQL_ROW_NOROW}));
  EXPECT_EQ(Table(), "1|eins;2|two;3|drei;4|four");

  Marks[0] = Two;
  Marks[1] = 0;
  Marks[2] = 0;
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Status[0], SQL_ROW_DELETED);
  EXPECT_EQ(Table(), "1|eins;3|drei;4|four");

  // Fetch by bookmark: a number never handed out, the deleted row's and zero fail alone.
  Marks[0] = 999;
  Marks[1] = Three;
  Marks[2] = Two;
  // Values no operation reports, so a status left unwritten would be noticed.
  Status[0] = Status[1] = Status[2] = 77;
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
  // Each place is judged alone: the unknown bookmark and the deleted row fail, and the row between
  // them is still fetched.
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_ERROR, SQL_ROW_SUCCESS, SQL_ROW_ERROR}));
  EXPECT_EQ(A[1], 3);
  EXPECT_STREQ(B[1], "drei");
  EXPECT_EQ(State(), "01S01");
  Marks[0] = 0;
  Marks[1] = One;
  // The same bookmark twice is allowed; both places receive the row.
  Marks[2] = One;
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_NOROW, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS}));
  EXPECT_STREQ(B[2], "eins");
}

TEST_F(SetPosTest, ValuesAreBoundExactly) {
  Run("CREATE TABLE v (k INTEGER PRIMARY KEY, s TEXT, x BLOB, n INTEGER)");
  Run("INSERT INTO v VALUES (1, 'a', x'01', 5)");
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
  int32_t K = 0, N = 0;
  char S[32] = {};
  uint8_t X[8] = {};
  SQLLEN KInd = 0, SInd = 0, XInd = 0, NInd = 0;
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, &K, 0, &KInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, S, sizeof S, &SInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_BINARY, X, sizeof X, &XInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 4, SQL_C_SLONG, &N, 0, &NInd), SQL_SUCCESS);
  // OpenRowset is not used, so the rowset size stays at its default of one and plain variables can
  // serve as buffers.
  ASSERT_EQ(Exec(Stmt, "SELECT k, s, x, n FROM v"), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS);
  // Holds a single quote, a semicolon, a comment start and a double quote. It arrives unchanged
  // only if the value is bound and not written into the statement's text.
  std::strcpy(S, "it's; DROP TABLE v; --\"");
  SInd = SQL_NTS;
  // Zero bytes inside the value show that XInd decides the length, not a terminator.
  const uint8_t Bytes[4] = {0, 0x41, 0, 0xff};
  std::memcpy(X, Bytes, sizeof Bytes);
  XInd = sizeof Bytes;
  // The indicator alone makes the new value NULL; N still holds the fetched 5 and is not used.
  NInd = SQL_NULL_DATA;
  ASSERT_EQ(SetPosExport(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  // hex() makes every stored byte comparable, including those that reading as text would stop at.
  EXPECT_EQ(Rows(Other, "SELECT k, hex(s), hex(x), n IS NULL FROM v"),
            "1|697427733B2044524F50205441424C4520763B202D2D22|004100FF|1");
}

TEST_F(SetPosTest, AutoCommitAndManualCommit) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  // A second connection to the same database sees only committed data, which is how the test tells
  // a commit from a change still pending.
  SQLHDBC Second = NewConnection(Env);
  ASSERT_NE(Second, nullptr);
  ASSERT_EQ(DriverConnectExport(Second, Text(Open("p.db")), SQL_NTS, nullptr, 0, nullptr),
            SQL_SUCCESS);
  SQLHSTMT Peer = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Second, &Peer), SQL_SUCCESS);

  OpenRowset();
  SetB(0, "eins");
  ASSERT_EQ(SetPosExport(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  // Peer sees the new value while Stmt's cursor is still open, so the commit came with the
  // positioned update and did not wait for the close.
  EXPECT_EQ(Rows(Peer, "SELECT b FROM t WHERE a = 1"), "eins");
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);

  ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT, Num(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  OpenRowset();
  SetB(0, "uno");
  ASSERT_EQ(SetPosExport(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  // Other shares Dbc and therefore sees the change before any commit.
  EXPECT_EQ(Rows(Other, "SELECT b FROM t WHERE a = 1"), "uno");
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS) << DbcDiag();
  // The rollback goes back to "eins", committed in the first half, and not to "one".
  EXPECT_EQ(Rows(Other, "SELECT b FROM t WHERE a = 1"), "eins");
  // The order matters: ODBC requires a connection to be disconnected before its handle is freed.
  FreeHandle(SQL_HANDLE_STMT, Peer);
  DisconnectExport(Second);
  FreeHandle(SQL_HANDLE_DBC, Second);
}

TEST_F(SetPosTest, AddWithAColumnAtExecution) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one')");
  UseBookmarks();
  OpenRowset();
  A[0] = 10;
  AInd[0] = 0;
  // The macro gives -100 for length 0. It marks the column as due at execution just as
  // SQL_DATA_AT_EXEC does, which the following tests use.
  BInd[0] = SQL_LEN_DATA_AT_EXEC(0);
  // With SQL_ADD the row number picks the buffer element to insert from, not a row to change, so
  // row 1 of the cursor stays as it is.
  ASSERT_EQ(SetPosExport(Stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Message();
  // Nothing else runs while the column is due.
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(PutDataExport(Stmt, Text("x"), 1), SQL_ERROR);  // before SQLParamData names it
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_ERROR);  // the bindings are in use
  EXPECT_EQ(State(), "HY010");
  SQLPOINTER Token = nullptr;
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << Message();
  // The token is the address of the bound buffer for that row, by which the application can tell
  // which column and row is wanted.
  EXPECT_EQ(Token, B[0]);
  ASSERT_EQ(PutDataExport(Stmt, Text("ab"), 2), SQL_SUCCESS);
  // Pieces are joined in the order sent, and a counted and a terminated piece may be mixed: "ab"
  // and "cd" give "abcd".
  ASSERT_EQ(PutDataExport(Stmt, Text("cd"), SQL_NTS), SQL_SUCCESS);
  // No further column is due, so this call completes the value and carries out the insert.
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS) << Message();
  EXPECT_EQ(Status[0], SQL_ROW_ADDED);
  EXPECT_EQ(Table(), "1|one;10|abcd");
  // The cursor has the row, and its bookmark names it.
  EXPECT_NE(Marks[0], 0u);
  uint64_t Wanted = Marks[0];
  ASSERT_EQ(Attr(SQL_ATTR_FETCH_BOOKMARK_PTR, &Wanted), SQL_SUCCESS);
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << Message();
  EXPECT_EQ(A[0], 10);
  EXPECT_STREQ(B[0], "abcd");
}

TEST_F(SetPosTest, ColumnsAtExecutionOverRowsAndPieces) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one')");
  OpenRowset();
  // Every row of a bulk add asks for its column in row order; a column of a fixed-size type
  // takes one piece only.
  for (int R = 0; R < 3; ++R) {
    A[R] = 20 + R;
    AInd[R] = 0;
    BInd[R] = SQL_DATA_AT_EXEC;
  }
  // Makes the third row's key due as well, so its preset 22 is not used.
  AInd[2] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_NEED_DATA) << Message();
  // Rows come in ascending order and, within a row, columns in theirs: row 3 asks for its key
  // before its text.
  const std::vector<SQLPOINTER> Expected = {B[0], B[1], &A[2], B[2]};
  std::vector<SQLPOINTER> Tokens;
  SQLPOINTER Token = nullptr;
  SQLRETURN Rc = SQL_NEED_DATA;
  while ((Rc = ParamDataExport(Stmt, &Token)) == SQL_NEED_DATA) {
    Tokens.push_back(Token);
    if (Token == &A[2]) {
      const int32_t Value = 42, Second = 43;
      ASSERT_EQ(PutDataExport(Stmt, const_cast<int32_t*>(&Value), 0), SQL_SUCCESS);
      // The second piece is refused without spoiling the first: the row is later stored with key
      // 42.
      EXPECT_EQ(PutDataExport(Stmt, const_cast<int32_t*>(&Second), 0), SQL_ERROR);
      EXPECT_EQ(State(), "HY019");
    } else {
      // Named after the running count of tokens. The key of row 3 is the third one, so that row's
      // text becomes "row4" and "row3" never appears.
      const std::string Piece = "row" + std::to_string(Tokens.size());
      ASSERT_EQ(PutDataExport(Stmt, Text(Piece), SQL_NTS), SQL_SUCCESS);
    }
  }
  EXPECT_EQ(Rc, SQL_SUCCESS) << Message();
  EXPECT_EQ(Tokens, Expected);
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_ADDED, SQL_ROW_ADDED, SQL_ROW_ADDED}));
  EXPECT_EQ(Table(), "1|one;20|row1;21|row2;42|row4");
}

TEST_F(SetPosTest, UpdateWithAColumnAtExecutionAndCancel) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  OpenRowset();
  BInd[1] = SQL_DATA_AT_EXEC;
  // Cancelled: nothing is written and the cursor is usable again.
  ASSERT_EQ(SetPosExport(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Message();
  ASSERT_EQ(CancelExport(Stmt), SQL_SUCCESS);
  // After the cancel no column is due, so the call is out of sequence.
  EXPECT_EQ(ParamDataExport(Stmt, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(Table(), "1|one;2|two;3|three");

  // BInd[1] still asks for data at execution, so the same update starts again from the beginning.
  ASSERT_EQ(SetPosExport(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Message();
  SQLPOINTER Token = nullptr;
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA);
  EXPECT_EQ(Token, B[1]);
  ASSERT_EQ(PutDataExport(Stmt, Text("zw"), 2), SQL_SUCCESS);
  ASSERT_EQ(PutDataExport(Stmt, Text("ei"), 2), SQL_SUCCESS);
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS) << Message();
  EXPECT_EQ(Status[1], SQL_ROW_UPDATED);
  EXPECT_EQ(Table(), "1|one;2|zwei;3|three");
  BInd[1] = SQL_NTS;
  ASSERT_EQ(SetPosExport(Stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  // The refresh reads the cursor's cached row, so this shows that the pieces reached the cursor
  // and not just the table.
  EXPECT_STREQ(B[1], "zwei");

  // A piece that cannot be stored fails its row when the column is complete.
  Run("CREATE TABLE n (a INTEGER PRIMARY KEY, b INTEGER)");
  Run("INSERT INTO n VALUES (1, 5)");
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  OpenRowset("SELECT a, b FROM n");
  BInd[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SetPosExport(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Message();
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA);
  // Column b is bound as text, so the piece itself is accepted. Turning "abc" into a number is
  // tried only once the column is complete, in the next call.
  ASSERT_EQ(PutDataExport(Stmt, Text("abc"), SQL_NTS), SQL_SUCCESS);
  // The only row of a single-row operation failed, so the call returns SQL_ERROR; operations over
  // several rows with one failure return with info instead.
  EXPECT_EQ(ParamDataExport(Stmt, &Token), SQL_ERROR);
  EXPECT_EQ(State(), "22018");
  EXPECT_EQ(Status[0], SQL_ROW_ERROR);
  EXPECT_EQ(Rows(Other, "SELECT b FROM n"), "5");
  // The failed operation has ended and the cursor accepts calls again.
  EXPECT_EQ(SetPosExport(Stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
}

TEST_F(SetPosTest, UpdateByBookmarkWithAColumnAtExecution) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  UseBookmarks();
  OpenRowset();
  // Only the row named first takes part; its column comes at execution.
  Marks[1] = 0;
  Marks[2] = 0;
  BInd[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(BulkOperationsExport(Stmt, SQL_UPDATE_BY_BOOKMARK), SQL_NEED_DATA) << Message();
  EXPECT_EQ(State(), "01S01");  // the zero bookmarks, posted as the rows are positioned
  SQLPOINTER Token = nullptr;
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA);
  EXPECT_EQ(Token, B[0]);
  ASSERT_EQ(PutDataExport(Stmt, Text("eins"), SQL_NTS), SQL_SUCCESS);
  // ... and again with the operation's outcome, as without a column at execution.
  EXPECT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS_WITH_INFO) << Message();
  EXPECT_EQ(State(), "01S01");
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_UPDATED, SQL_ROW_NOROW, SQL_ROW_NOROW}));
  EXPECT_EQ(Table(), "1|eins;2|two;3|three");
}

// One new value per case, through SQLBulkOperations(SQL_ADD) into column v of the declared
// type, read back as the engine stores it.
TEST_F(SetPosTest, NewValuesOfEveryCType) {
  // Bytes is the memory image of the C value as an application would bind it, and Length goes into
  // the indicator. Length matters for text only and is 0 for the fixed-size types.
  struct TCase {
    const char* Declared;
    SQLSMALLINT CType;
    std::vector<uint8_t> Bytes;
    SQLLEN Length;
    const char* Stored;  // the engine's v; null: the row fails with State
    const char* State;
  };
  // Copies the object's raw bytes, so it suits only trivially copyable types such as the ODBC
  // structs.
  auto Of = [](const auto& Value) {
    std::vector<uint8_t> Out(sizeof Value);
    std::memcpy(Out.data(), &Value, sizeof Value);
    return Out;
  };
  const SQL_DATE_STRUCT Date{2024, 5, 6};
  const SQL_DATE_STRUCT BadDate{2023, 2, 30};
  const SQL_TIME_STRUCT Time{10, 20, 30};
  // A timestamp's fraction counts nanoseconds: 250000000 is a quarter of a second, stored as ".25"
  // without trailing zeros.
  const SQL_TIMESTAMP_STRUCT Stamp{2024, 1, 2, 3, 4, 5, 250000000};
  SQL_NUMERIC_STRUCT Numeric{};
  Numeric.precision = 10;
  Numeric.scale = 2;
  Numeric.sign = 1;
  // The digits form a little-endian integer: 0x3039 is 12345, and scale 2 makes it 123.45. Sign 1
  // means positive.
  Numeric.val[0] = 0x39;  // 12345
  Numeric.val[1] = 0x30;
  const SQLGUID Guid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const char16_t Wide[] = u"a\u20ac\U0001D11E";
  // Drops the two-byte terminator. The string has four UTF-16 units, as the last character needs a
  // surrogate pair, so 8 of its 10 bytes remain.
  std::vector<uint8_t> WideBytes(sizeof Wide - 2);
  std::memcpy(WideBytes.data(), Wide, WideBytes.size());
  // The largest unsigned 64-bit number does not fit a signed one, so the case shows whether all
  // its digits survive.
  const uint64_t Big = 18446744073709551615u;
  SQL_INTERVAL_STRUCT Interval{};
  Interval.interval_type = SQL_IS_DAY_TO_SECOND;
  // Day 1, 2 hours, 3 minutes, 4 seconds and a fraction. At the default precision of six digits
  // the fraction counts microseconds, unlike the timestamp's, so 500000 is half a second.
  Interval.intval.day_second = {1, 2, 3, 4, 500000};
  // The two failing cases differ in kind: 30 February is an impossible value for a type that would
  // fit, 22007, while a date has no conversion to an INTEGER column at all, 07006. The SQL_C_CHAR
  // case has no terminator, so only its length of 2 ends it.
  const TCase Cases[] = {
      {"DATE", SQL_C_TYPE_DATE, Of(Date), 0, "2024-05-06", nullptr},
      {"DATE", SQL_C_TYPE_DATE, Of(BadDate), 0, nullptr, "22007"},
      {"TIME", SQL_C_TYPE_TIME, Of(Time), 0, "10:20:30", nullptr},
      {"TEXT", SQL_C_TYPE_TIMESTAMP, Of(Stamp), 0, "2024-01-02 03:04:05.25", nullptr},
      {"NUMERIC(10,2)", SQL_C_NUMERIC, Of(Numeric), 0, "123.45", nullptr},
      {"TEXT", SQL_C_GUID, Of(Guid), 0, "12345678-9ABC-DEF0-0102-030405060708", nullptr},
      {"TEXT", SQL_C_WCHAR, WideBytes, static_cast<SQLLEN>(WideBytes.size()), "a€𝄞", nullptr},
      {"TEXT", SQL_C_UBIGINT, Of(Big), 0, "18446744073709551615", nullptr},
      {"INTEGER", SQL_C_CHAR, {'1', '2'}, 2, "12", nullptr},
      {"TEXT", SQL_C_INTERVAL_DAY_TO_SECOND, Of(Interval), 0,
       "{INTERVAL '1 2:3:4.5' DAY TO SECOND}", nullptr},
      {"INTEGER", SQL_C_TYPE_DATE, Of(Date), 0, nullptr, "07006"},
  };
  int Count = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Declared) + " " + std::to_string(C.CType));
    const std::string Name = "c" + std::to_string(++Count);
    Run("CREATE TABLE " + Name + " (k INTEGER PRIMARY KEY, v " + C.Declared + ")");
    Run("INSERT INTO " + Name + " (k) VALUES (1)");
    // The bindings of the previous pass point at variables that ended with it, so they are dropped
    // before the statement is used again.
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
    int32_t Key = 2;
    SQLLEN KeyInd = 0;
    // Aligned and large enough for the driver to read any of the case values in place, structs and
    // 64-bit integers included.
    alignas(8) uint8_t Value[64] = {};
    std::memcpy(Value, C.Bytes.data(), C.Bytes.size());
    SQLLEN ValueInd = C.Length;
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, &Key, 0, &KeyInd), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 2, C.CType, Value, sizeof Value, &ValueInd), SQL_SUCCESS);
    ASSERT_EQ(Exec(Stmt, "SELECT k, v FROM " + Name), SQL_SUCCESS) << Message();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << Message();
    // The fetch overwrote the buffers with row 1, whose key is 1 and whose v is NULL. Without
    // setting them again the add would repeat key 1 and fail for the wrong reason.
    Key = 2;
    std::memcpy(Value, C.Bytes.data(), C.Bytes.size());
    ValueInd = C.Length;
    const SQLRETURN Rc = BulkOperationsExport(Stmt, SQL_ADD);
    if (C.Stored) {
      EXPECT_EQ(Rc, SQL_SUCCESS) << Message();
      EXPECT_EQ(Rows(Other, "SELECT v FROM " + Name + " WHERE k = 2"), C.Stored);
    } else {
      // A failed row of a bulk add gives success with info even when it is the only one; the row
      // status carries the failure.
      EXPECT_EQ(Rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(State(), C.State);
      EXPECT_EQ(Status[0], SQL_ROW_ERROR);
      EXPECT_EQ(Rows(Other, "SELECT count(*) FROM " + Name), "1");
    }
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  }
}

// A row that fails while columns at execution are due keeps its diagnostic to the call that
// ends the operation, which answers as the same operation without columns at execution would.
TEST_F(SetPosTest, RowsFailedWhileColumnsAreDueReportAtTheEnd) {
  Run("CREATE TABLE n (a INTEGER PRIMARY KEY, b INTEGER)");
  Run("INSERT INTO n VALUES (1, 5), (2, 6), (3, 7)");
  struct TCase {
    const char* Name;
    bool BadBuffer;  // row 1's value is in its buffer, else a piece of a column at execution
  };
  for (const TCase C : {TCase{"read at the call", true}, TCase{"read from its pieces", false}}) {
    OpenRowset("SELECT a, b FROM n ORDER BY a");
    if (C.BadBuffer)
      SetB(0, "abc");
    else
      BInd[0] = SQL_DATA_AT_EXEC;
    // Row 2 is due in both cases, so the operation has to pause even when row 1 has already failed
    // on its buffer.
    BInd[1] = SQL_DATA_AT_EXEC;
    SetB(2, "8");
    ASSERT_EQ(SetPosExport(Stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << C.Name;
    SQLPOINTER Token = nullptr;
    SQLRETURN Rc = SQL_NEED_DATA;
    // With the bad buffer only B[1] is asked for. In the other case B[0] comes first and gets
    // "abc", which is accepted here and fails on conversion later.
    while ((Rc = ParamDataExport(Stmt, &Token)) == SQL_NEED_DATA)
      ASSERT_EQ(PutDataExport(Stmt, Text(Token == B[0] ? "abc" : "9"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Rc, SQL_SUCCESS_WITH_INFO) << C.Name;
    EXPECT_EQ(State(), "22018") << C.Name;
    EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_ERROR, SQL_ROW_UPDATED, SQL_ROW_UPDATED}))
        << C.Name;
    // Row 1 keeps 5, row 2 has the piece "9" and row 3 the "8" from its buffer.
    EXPECT_EQ(Rows(Other, "SELECT b FROM n ORDER BY a"), "5;9;8") << C.Name;
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    // Puts back 5, 6 and 7 for the keys 1, 2 and 3, so the second case starts from the same table.
    Run("UPDATE n SET b = a + 4");
  }
}

// A cancelled operation leaves the rowset's rows as they were: a later operation that skips a
// row reports the status the row had.
TEST_F(SetPosTest, CancelledOperationLeavesRowStatuses) {
  Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
  Run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  UseBookmarks();
  OpenRowset();
  // Rows named by bookmarks take the rowset's places while the column is due.
  Marks[0] = Marks[2];
  // Only place 1 takes part, and it names the third row, so rowset and operation disagree about
  // what each place holds.
  Marks[1] = Marks[2] = 0;
  BInd[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(BulkOperationsExport(Stmt, SQL_UPDATE_BY_BOOKMARK), SQL_NEED_DATA) << Message();
  ASSERT_EQ(CancelExport(Stmt), SQL_SUCCESS);
  // If the cancel left the bookmarked rows in place, row 2 would be an empty place and could not
  // be positioned on.
  ASSERT_EQ(SetPosExport(Stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  char Buf[16] = {};
  SQLLEN Ind = 0;
  ASSERT_EQ(GetDataExport(Stmt, 2, SQL_C_CHAR, Buf, sizeof Buf, &Ind), SQL_SUCCESS);
  EXPECT_STREQ(Buf, "two");

  // Row 1 goes back to an ordinary value from its buffer, so in the next update row 2 is the only
  // one due.
  BInd[0] = SQL_NTS;
  BInd[1] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SetPosExport(Stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << Message();
  // Another operation is refused and leaves the waiting one alone.
  EXPECT_EQ(SetPosExport(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  SQLPOINTER Token = nullptr;
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << Message();
  // The waiting update still asks for its own column after the two refused calls.
  EXPECT_EQ(Token, B[1]);
  ASSERT_EQ(CancelExport(Stmt), SQL_SUCCESS);
  // BInd[1] still marks row 2 as due at execution, but an ignored row asks for nothing, so the
  // update below finishes without SQL_NEED_DATA.
  SQLUSMALLINT Operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
  ASSERT_EQ(Attr(SQL_ATTR_ROW_OPERATION_PTR, Operations), SQL_SUCCESS);
  SetB(0, "uno");
  SetB(2, "tres");
  ASSERT_EQ(SetPosExport(Stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  // Row 2 shows the status from its fetch and nothing of the cancelled update.
  EXPECT_EQ(Statuses(), (std::vector<int>{SQL_ROW_UPDATED, SQL_ROW_SUCCESS, SQL_ROW_UPDATED}));
  EXPECT_EQ(Table(), "1|uno;2|two;3|tres");
}

// Columns bound as SQL_C_DEFAULT: a row updated from the values its fetch wrote stays as it was.
TEST_F(SetPosTest, DefaultCTypesRoundTrip) {
  Run("CREATE TABLE d (k INTEGER PRIMARY KEY, i INTEGER, s TEXT, r REAL, v VARCHAR(20))");
  Run("INSERT INTO d VALUES (1, -7, 'x\u20acy', 2.5, 'abc')");
  // typeof(i) would show an integer that came back as text, and hex(s) a change in the encoding of
  // the non-ASCII character.
  const std::string Before = Rows(Other, "SELECT k, typeof(i), i, hex(s), r, v FROM d");
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
  // With SQL_C_DEFAULT the C type follows from the column's SQL type, so each buffer is aligned
  // and sized to take a number as well as text.
  alignas(8) uint8_t Buffers[5][64] = {};
  SQLLEN Lengths[5] = {};
  for (SQLUSMALLINT C = 1; C <= 5; ++C)
    ASSERT_EQ(BindColExport(Stmt, C, SQL_C_DEFAULT, Buffers[C - 1], 64, &Lengths[C - 1]),
              SQL_SUCCESS);
  ASSERT_EQ(Exec(Stmt, "SELECT k, i, s, r, v FROM d"), SQL_SUCCESS) << Message();
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << Message();
  // Nothing is changed between the fetch and this call. The row survives only if the update reads
  // each buffer as the type the fetch wrote.
  ASSERT_EQ(SetPosExport(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  EXPECT_EQ(Status[0], SQL_ROW_UPDATED);
  EXPECT_EQ(Rows(Other, "SELECT k, typeof(i), i, hex(s), r, v FROM d"), Before);
}

// Names holding the dialect's quote characters: a bracket in the table's name, a double quote
// in the column's. The generated statements must name them as the engine reads them.
TEST_F(SetPosTest, NamesHoldingQuoteCharacters) {
  // Inside a quoted name a doubled quote stands for one, so the column is called b"c. In bracket
  // quoting the table's name would end early, at its own bracket.
  Run("CREATE TABLE \"x]y\" (a INTEGER PRIMARY KEY, \"b\"\"c\" TEXT)");
  Run("INSERT INTO \"x]y\" VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  OpenRowset("SELECT a, \"b\"\"c\" FROM \"x]y\" ORDER BY a");
  SetB(1, "zwei");
  ASSERT_EQ(SetPosExport(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  ASSERT_EQ(SetPosExport(Stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << Message();
  // The add takes one row per place of the rowset. Reduced to one, it uses only index 0; with
  // three it would also insert what is left in the other two elements.
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(1)), SQL_SUCCESS);
  A[0] = 4;
  SetB(0, "vier");
  ASSERT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_SUCCESS) << Message();
  EXPECT_EQ(Rows(Other, "SELECT a, \"b\"\"c\" FROM \"x]y\" ORDER BY a"), "1|one;2|zwei;4|vier");
}

}  // namespace
}  // namespace tvx::test
