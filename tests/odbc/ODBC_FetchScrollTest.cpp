// Rowsets: SQLFetchScroll's positioning on static and forward-only cursors, SQLExtendedFetch,
// row and column-wise bound arrays with their statuses, SQL_ATTR_MAX_ROWS and bookmarks.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Statement.h"
#include "sqlite/LiteClasses.h"

namespace tvx::test {
namespace {

// Drops const because the ODBC entry points take a mutable SQLCHAR*. The result points into S's
// own buffer, so it lives no longer than S: a temporary such as Text(Numbers(3)) works inside a
// call, since it lasts to the end of the full expression, but a stored pointer would dangle.
SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}

// SQLSetStmtAttr passes integers in its pointer argument, so the number itself becomes the pointer
// value and is not an address to read. Attributes that do take an address, such as
// SQL_ATTR_ROW_STATUS_PTR, get it without Num.
SQLPOINTER Num(SQLULEN V) { return reinterpret_cast<SQLPOINTER>(V); }

// The rows 1..Count of one integer column.
std::string Numbers(int Count) {
  // The seed row 1 is unconditional and the recursion adds x + 1 while x < Count: Count 3 gives 1,
  // 2, 3. A Count below 1 would still give the one row 1.
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
         std::to_string(Count) + ") SELECT x FROM c";
}

// GoogleTest builds a new fixture object for each test, so attributes and bindings set on Stmt do
// not reach the next test. Within one test they stay until changed, which is why tests that loop
// over cursor types or layouts unbind, close or reset between passes.
class FetchScrollTest : public ConnectFixture {
 protected:
  // The order is fixed: the base fixture first, then the connection, then the statement, because
  // ODBC allocates a statement only on a connected handle. A failed ASSERT here leaves SetUp, and
  // GoogleTest then skips the test body.
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("s.db")), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }
  // SQL_NTS makes the driver find the length by the terminating zero that c_str() supplies. The
  // code is returned unchecked, so a caller can also expect a failure.
  SQLRETURN Exec(const std::string& SQL) const {
    return ExecDirectExport(Stmt, Text(SQL), SQL_NTS);
  }
  // Value is either a number packed by Num or an address. An address is kept by the statement and
  // used at later fetches, so the variable behind it has to stay alive until the attribute is
  // replaced or set to nullptr.
  SQLRETURN Attr(SQLINTEGER Attribute, SQLPOINTER Value) const {
    return SetStmtAttrExport(Stmt, Attribute, Value);
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  // Relies on the diagnostic text opening with the five-character SQLSTATE. With no diagnostic the
  // text is empty and substr(0, 5) gives an empty string rather than throwing.
  std::string State() const { return StmtDiag().substr(0, 5); }
  // Every diagnostic record as "SQLSTATE row column".
  std::set<std::string> Records() const {
    // A set makes the comparison independent of the order of the records, and it folds equal
    // entries into one, so it does not show how often a record was raised.
    std::set<std::string> Seen;
    // Diagnostic records are numbered from 1 and their count is not asked for: the loop ends at
    // the first number for which SQLGetDiagField does not succeed, which is the SQL_NO_DATA past
    // the last record.
    for (SQLSMALLINT N = 1;; ++N) {
      SQLLEN Row = 0;
      // The row number is an SQLLEN and the column number an SQLINTEGER. The driver writes the
      // full width of the field, so these types must not be swapped or merged.
      SQLINTEGER Column = 0;
      // Five characters and the terminating zero.
      SQLCHAR Sqlstate[6] = {};
      if (!SQL_SUCCEEDED(GetDiagField(SQL_HANDLE_STMT, Stmt, N, SQL_DIAG_SQLSTATE, Sqlstate,
                                      sizeof Sqlstate, nullptr)))
        return Seen;
      GetDiagField(SQL_HANDLE_STMT, Stmt, N, SQL_DIAG_ROW_NUMBER, &Row, 0, nullptr);
      GetDiagField(SQL_HANDLE_STMT, Stmt, N, SQL_DIAG_COLUMN_NUMBER, &Column, 0, nullptr);
      // Rows count from 1 within the rowset, not within the result: "22003 2 1" is the rowset's
      // second row, column 1. A record that belongs to no row or column shows -1 for both, as in
      // "01S01 -1 -1".
      Seen.insert(reinterpret_cast<char*>(Sqlstate) + (" " + std::to_string(Row)) + " " +
                  std::to_string(Column));
    }
  }

  // Some tests free this handle and allocate another in the middle, so the helpers read the member
  // at each call. A new handle starts without the old one's attributes and bindings, and these
  // have to be set again.
  SQLHSTMT Stmt = nullptr;
};

// One cursor over the rows 1 to 10 is driven through a table of steps with a rowset of four. Each
// step starts from the position the step before it left, so inserting, removing or reordering a
// step changes what the following ones must expect.
TEST_F(FetchScrollTest, StaticCursorMovesByTheScrollingRules) {
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(4)), SQL_SUCCESS);
  int32_t Values[4];
  SQLLEN Ind[4];
  // The driver writes one status per row of the rowset, so this array, like Values and Ind, needs
  // as many elements as SQL_ATTR_ROW_ARRAY_SIZE.
  SQLUSMALLINT Status[4];
  // Starts at a count that no step expects, so a fetch that leaves it unwritten fails at the first
  // step.
  SQLULEN Fetched = 99;
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, Values, 0, Ind), SQL_SUCCESS);
  ASSERT_EQ(Exec(Numbers(10)), SQL_SUCCESS) << StmtDiag();

  // SQL_FETCH_RELATIVE counts from the first row of the current rowset: after ABSOLUTE 3 the
  // offset 2 starts at row 5, and -1 from there at row 4. A negative ABSOLUTE offset counts from
  // the end: -2 of 10 rows starts at row 9 and leaves a rowset of two.
  struct TStep {
    SQLSMALLINT Orientation;
    // The smallest and the largest SQLLEN test the position arithmetic: the smallest has no
    // positive counterpart, and adding a row number to the largest overflows. Both have to come
    // out as a position outside the result, SQL_NO_DATA.
    SQLLEN Offset;
    // A rowset cut short by the end of the result is still SQL_SUCCESS, as with rows 9 and 10.
    // SQL_NO_DATA is for a rowset without rows.
    SQLRETURN Rc;
    // Holds 0 for the steps that return SQL_NO_DATA; it is not compared there, because the loop
    // below reads values only for R < Fetched.
    int32_t First;  // the rowset's first value
    SQLULEN Fetched;
  };
  // clang-format off
  const TStep Steps[] = {
      {SQL_FETCH_FIRST,     0, SQL_SUCCESS,  1, 4},
      {SQL_FETCH_NEXT,      0, SQL_SUCCESS,  5, 4},
      {SQL_FETCH_NEXT,      0, SQL_SUCCESS,  9, 2},
      {SQL_FETCH_NEXT,      0, SQL_NO_DATA,  0, 0},
      {SQL_FETCH_PRIOR,     0, SQL_SUCCESS,  7, 4},   // after the end: the last rowset
      {SQL_FETCH_PRIOR,     0, SQL_SUCCESS,  3, 4},
      {SQL_FETCH_PRIOR,     0, SQL_SUCCESS,  1, 4},   // fewer than a rowset before: the first
      {SQL_FETCH_PRIOR,     0, SQL_NO_DATA,  0, 0},   // before the start
      {SQL_FETCH_NEXT,      0, SQL_SUCCESS,  1, 4},
      {SQL_FETCH_LAST,      0, SQL_SUCCESS,  7, 4},
      {SQL_FETCH_ABSOLUTE, -2, SQL_SUCCESS,  9, 2},
      {SQL_FETCH_ABSOLUTE,  0, SQL_NO_DATA,  0, 0},
      {SQL_FETCH_ABSOLUTE,  3, SQL_SUCCESS,  3, 4},
      {SQL_FETCH_RELATIVE,  2, SQL_SUCCESS,  5, 4},
      {SQL_FETCH_RELATIVE, -1, SQL_SUCCESS,  4, 4},
      {SQL_FETCH_RELATIVE,  0, SQL_SUCCESS,  4, 4},
      {SQL_FETCH_RELATIVE, 20, SQL_NO_DATA,  0, 0},
      {SQL_FETCH_ABSOLUTE, 11, SQL_NO_DATA,  0, 0},
      {SQL_FETCH_ABSOLUTE, std::numeric_limits<SQLLEN>::min(), SQL_NO_DATA, 0, 0},
      {SQL_FETCH_RELATIVE, std::numeric_limits<SQLLEN>::max(), SQL_NO_DATA, 0, 0},
      {SQL_FETCH_ABSOLUTE, 10, SQL_SUCCESS, 10, 1},
  };
  // clang-format on
  for (const TStep& S : Steps) {
    SCOPED_TRACE(testing::Message() << "orientation " << S.Orientation << " offset " << S.Offset);
    // Clears what the previous step left. RELATIVE 0 expects the rows 4 to 7 that are already in
    // the array, so without this a fetch that wrote nothing would pass.
    std::memset(Values, 0, sizeof Values);
    EXPECT_EQ(FetchScrollExport(Stmt, S.Orientation, S.Offset), S.Rc) << StmtDiag();
    // The count is also written when there is no data, as 0.
    EXPECT_EQ(Fetched, S.Fetched);
    // Runs over all four slots and not only the fetched ones. For the rowset of rows 9 and 10 the
    // slots 0 and 1 are SQL_ROW_SUCCESS and the slots 2 and 3 must turn to SQL_ROW_NOROW; after
    // SQL_NO_DATA all four must.
    for (SQLULEN R = 0; R < 4; ++R) {
      if (R < S.Fetched) {
        EXPECT_EQ(Values[R], S.First + static_cast<int32_t>(R));
        EXPECT_EQ(Status[R], SQL_ROW_SUCCESS);
      } else {
        EXPECT_EQ(Status[R], SQL_ROW_NOROW);
      }
    }
  }
  // SQLGetData reads the rowset's first row.
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, 6), SQL_SUCCESS);
  // The rowset at this point is rows 6 to 9, so 6 is its first row. Column 1 is still bound, which
  // does not keep a static cursor from serving it to SQLGetData.
  int32_t V = 0;
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &V, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(V, 6);
  // Status and Fetched are locals, while the statement outlives this function: both addresses are
  // taken back before they go out of scope.
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
}

TEST_F(FetchScrollTest, RefusedOrientationsAndStates) {
  // Prepared only: no cursor.
  ASSERT_EQ(PrepareExport(Stmt, Text(Numbers(3)), SQL_NTS), SQL_SUCCESS);
  // This fetch fails without using up the preparation: the SQLExecute that follows runs the same
  // prepared query.
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  // Each case is refused on the same open cursor, one after the other. A refusal must not move or
  // close it, which the successful SQL_FETCH_NEXT after the loop confirms.
  struct TCase {
    SQLSMALLINT Orientation;
    const char* State;
  };
  // A forward-only cursor goes only forward; 7 is no orientation.
  for (const TCase& C : {TCase{SQL_FETCH_PRIOR, "HY106"}, TCase{SQL_FETCH_FIRST, "HY106"},
                         TCase{7, "HY106"}, TCase{SQL_FETCH_BOOKMARK, "HY106"}}) {
    SCOPED_TRACE(C.Orientation);
    EXPECT_EQ(FetchScrollExport(Stmt, C.Orientation, 0), SQL_ERROR);
    EXPECT_EQ(State(), C.State);
  }
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << "the cursor is intact";
  // ODBC does not let the cursor type or the use of bookmarks change while a cursor is open, so
  // the cursor is closed before each of these attributes is set below.
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);

  // Static: a bookmark fetch needs bookmarks, then a bookmark to go to.
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
  ASSERT_EQ(Exec(Numbers(3)), SQL_SUCCESS);
  // The cursor is scrollable now, yet the orientation is still refused with HY106, because
  // bookmarks are off for this statement.
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY106");
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_USE_BOOKMARKS, Num(SQL_UB_VARIABLE)), SQL_SUCCESS);
  ASSERT_EQ(Exec(Numbers(3)), SQL_SUCCESS);
  // With bookmarks on, the orientation is accepted and the check moves on to the bookmark itself.
  // No SQL_ATTR_FETCH_BOOKMARK_PTR is set, so the state becomes HY111 instead of HY106.
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY111");
}

// The query yields 100 rows and the limit is 10. Both cursor types run, since a forward-only
// cursor reads row by row while a static one reads its result at execution, and the limit must
// hold in either case.
TEST_F(FetchScrollTest, MaxRowsEndsTheResult) {
  for (SQLULEN Cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
    SCOPED_TRACE(Cursor);
    ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(Cursor)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_MAX_ROWS, Num(10)), SQL_SUCCESS);
    ASSERT_EQ(Exec(Numbers(100)), SQL_SUCCESS) << StmtDiag();
    // The array size is left at its default of one row, so the number of successful fetches is the
    // number of rows.
    int Rows = 0;
    while (FetchExport(Stmt) == SQL_SUCCESS) ++Rows;
    EXPECT_EQ(Rows, 10);
    // The loop above stops at any code other than SQL_SUCCESS. This further fetch tells the end of
    // the result from an error, and shows that the end is stable.
    EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  }
}

// Column-wise arrays: a cut text, an integer that does not fit, a NULL; the other rows and
// columns arrive.
TEST_F(FetchScrollTest, ColumnWiseArraysReportEachRow) {
  ASSERT_EQ(Exec("CREATE TABLE t(i BIGINT, s TEXT)"), SQL_SUCCESS);
  // 2147483648 is one more than int32_t can hold but fits uint32_t; -1 is the reverse. With column
  // i selected twice and bound to both types, row 2 fails in column 1 only and row 3 in column 3
  // only.
  ASSERT_EQ(Exec("INSERT INTO t VALUES(1, 'ab'), (2147483648, 'abcdefgh'), (-1, NULL), (4, 'x')"),
            SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(4)), SQL_SUCCESS);
  int32_t I[4] = {};
  uint32_t U[4] = {};
  // In column-wise binding the buffer length given to SQLBindCol is also the distance between
  // rows, so each inner array must be exactly the 4 bytes bound below.
  char S[4][4];
  std::memset(S, '#', sizeof S);
  SQLLEN IInd[4], UInd[4], SInd[4];
  SQLUSMALLINT Status[4];
  SQLULEN Fetched = 0;
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, I, 0, IInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, S, 4, SInd), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i, s, i FROM t ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  // Bound after the execution: a binding counts from the next fetch on, so it need not exist when
  // the query runs.
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_ULONG, U, 0, UInd), SQL_SUCCESS);
  // Two of the four rows fail, and the call still answers SQL_SUCCESS_WITH_INFO. It becomes
  // SQL_ERROR when all the rows fail, as EveryRowFailing shows.
  EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO) << StmtDiag();
  EXPECT_EQ(Fetched, 4u);
  // Row 2 has both a truncation warning and a conversion error, and the error decides its status.
  const SQLUSMALLINT Want[4] = {SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_ERROR, SQL_ROW_SUCCESS};
  for (int R = 0; R < 4; ++R) EXPECT_EQ(Status[R], Want[R]) << R;
  EXPECT_EQ(I[0], 1);
  EXPECT_EQ(I[2], -1);
  EXPECT_EQ(I[3], 4);
  EXPECT_EQ(U[0], 1u);
  // A failed row is not abandoned: column 1 of row 2 did not convert, yet columns 2 and 3 of the
  // same row are delivered.
  EXPECT_EQ(U[1], 2147483648u);
  EXPECT_STREQ(S[0], "ab");
  // Four bytes hold three characters and the terminating zero. The indicator tells 8, the length
  // before the cut, so an application can size a larger buffer.
  EXPECT_STREQ(S[1], "abc");
  EXPECT_EQ(SInd[1], 8) << "the whole length";
  EXPECT_EQ(SInd[2], SQL_NULL_DATA);
  EXPECT_STREQ(S[3], "x");
  // The diagnostics name their row and column.
  const std::set<std::string> Seen = Records();
  EXPECT_EQ(Seen, (std::set<std::string>{"22003 2 1", "01004 2 2", "22003 3 3"}));
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
}

// A value its column's type cannot hold (2^40 in an INTEGER column) fails its row and column;
// the rows after it arrive, also through SQLGetData.
TEST_F(FetchScrollTest, ValueBeyondItsColumnTypeFailsOnlyItsRow) {
  ASSERT_EQ(Exec("CREATE TABLE n(i INTEGER)"), SQL_SUCCESS);
  // SQLite stores any 64-bit integer in an INTEGER column, so the insert succeeds and the value's
  // size matters only when the row is read.
  ASSERT_EQ(Exec("INSERT INTO n VALUES(1), (1099511627776), (3)"), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(3)), SQL_SUCCESS);
  int32_t I[3] = {};
  SQLLEN Ind[3];
  SQLUSMALLINT Status[3];
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, I, 0, Ind), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i FROM n ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO) << StmtDiag();
  EXPECT_EQ(Records(), (std::set<std::string>{"22003 2 1"}));
  EXPECT_EQ(Status[1], SQL_ROW_ERROR);
  EXPECT_EQ(I[0], 1);
  EXPECT_EQ(I[2], 3);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);

  // A null target with a null indicator unbinds column 1, so the second half reads the values by
  // SQLGetData alone.
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(1)), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i FROM n ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  // Without a binding nothing is converted at the fetch: it succeeds for all three rows, and the
  // second row's error appears only when SQLGetData asks for the value. The third row shows that
  // this error leaves the cursor usable.
  const SQLRETURN Want[] = {SQL_SUCCESS, SQL_ERROR, SQL_SUCCESS};
  for (SQLRETURN Rc : Want) {
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    int32_t V = 0;
    SQLLEN Len = 0;
    EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &V, 0, &Len), Rc);
    if (Rc == SQL_ERROR) {
      EXPECT_EQ(State(), "22003");
    }
  }
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
}

// Row-wise binding with a bind offset: row R lives at base + offset + R * row size.
TEST_F(FetchScrollTest, RowWiseArraysUseTheBindOffset) {
  struct TRow {
    int32_t I;
    int32_t Pad;
    char S[8];
    SQLLEN SInd;
  };
  static_assert(sizeof(TRow) == 24);
  // Not a multiple of 8, so the indicators land on unaligned addresses: row 0's SInd is at byte
  // 116 of the buffer. The driver has to write such addresses, and RowAt reads them back by
  // memcpy.
  constexpr SQLLEN cOffset = 100;
  // 100 bytes of offset and three rows of 24 make 172 bytes. The fill value 0xEE makes a write in
  // front of the first row visible.
  std::vector<uint8_t> Buffer(cOffset + 3 * sizeof(TRow), 0xEE);
  SQLLEN Offset = cOffset;
  SQLLEN NullOctets = 77;
  ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_TYPE, Num(sizeof(TRow))), SQL_SUCCESS);
  // The statement gets the address of the offset and not its value. At a fetch the offset is added
  // to the data pointers and to the indicator pointers alike.
  ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &Offset), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(3)), SQL_SUCCESS);
  // Base is the start of the buffer, 100 bytes before the first real row. The bound addresses are
  // right only together with the offset.
  auto* Base = reinterpret_cast<TRow*>(Buffer.data());
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, &Base->I, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, Base->S, sizeof Base->S, &Base->SInd), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT 10, 'a' UNION ALL SELECT 20, NULL UNION ALL SELECT 30, 'ccc'"),
            SQL_SUCCESS)
      << StmtDiag();
  EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  auto RowAt = [&](size_t R) {
    TRow Row;
    std::memcpy(&Row, Buffer.data() + cOffset + R * sizeof(TRow), sizeof Row);
    return Row;
  };
  EXPECT_EQ(RowAt(0).I, 10);
  EXPECT_STREQ(RowAt(0).S, "a");
  EXPECT_EQ(RowAt(1).SInd, SQL_NULL_DATA);
  EXPECT_EQ(RowAt(2).I, 30);
  EXPECT_STREQ(RowAt(2).S, "ccc");
  EXPECT_EQ(RowAt(2).SInd, 3);
  EXPECT_EQ(Buffer[cOffset - 1], 0xEE) << "nothing before the offset";
  (void)NullOctets;
}

// Every row failing: SQLFetchScroll answers SQL_ERROR; SQLExtendedFetch succeeds with 01S01
// and reads the rows' warnings as success.
TEST_F(FetchScrollTest, EveryRowFailing) {
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
  // SQLExtendedFetch takes its rowset size from SQL_ROWSET_SIZE and SQLFetchScroll from
  // SQL_ATTR_ROW_ARRAY_SIZE. This test calls both functions, so both are set.
  ASSERT_EQ(Attr(SQL_ROWSET_SIZE, Num(2)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(2)), SQL_SUCCESS);
  // int16_t ends at 32767, so 100000, 200000 and 300000 fail in rows 1 to 3, and only row 4 with
  // the value 1 converts.
  int16_t Small[2];
  char Short[2][2];
  SQLLEN Ind[2], SInd[2];
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SSHORT, Small, 0, Ind), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT 100000, 'abc' UNION ALL SELECT 200000, 'abc' UNION ALL "
                 "SELECT 300000, 'abc' UNION ALL SELECT 1, 'abc'"),
            SQL_SUCCESS)
      << StmtDiag();
  // The error does not hold the cursor back: it now stands on rows 1 and 2, and the SQL_FETCH_NEXT
  // below reads rows 3 and 4.
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_ERROR);
  EXPECT_EQ(State(), "22003");

  // Rows 3 and 4: row 3 fails, row 4 is cut (a warning).
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, Short, 2, SInd), SQL_SUCCESS);
  SQLULEN Count = 0;
  SQLUSMALLINT Status[2] = {99, 99};
  EXPECT_EQ(ExtendedFetchExport(Stmt, SQL_FETCH_NEXT, 0, &Count, Status), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Count, 2u);
  EXPECT_EQ(Status[0], SQL_ROW_ERROR);
  EXPECT_EQ(Status[1], SQL_ROW_SUCCESS) << "a warning reads as success beside an error row";
  // Rows 3 and 4 of the result are rows 1 and 2 of this rowset. Each row's cut text has its own
  // 01004, the failed row too, and 01S01 is about the rowset as a whole, hence -1 for row and
  // column.
  EXPECT_EQ(Records(),
            (std::set<std::string>{"22003 1 1", "01004 1 2", "01004 2 2", "01S01 -1 -1"}));
  // All rows failing through SQLExtendedFetch: still success with information.
  EXPECT_EQ(ExtendedFetchExport(Stmt, SQL_FETCH_FIRST, 0, &Count, Status), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Status[0], SQL_ROW_ERROR);
  EXPECT_EQ(Status[1], SQL_ROW_ERROR);
  SQLULEN Size = 0;
  GetStmtAttrExport(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, &Size);
  EXPECT_EQ(Size, 2u) << "the array size is restored";
}

TEST_F(FetchScrollTest, BookmarksFindTheirRows) {
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_USE_BOOKMARKS, Num(SQL_UB_VARIABLE)), SQL_SUCCESS);
  // 100000 rows in blocks of 1000 are 100 full rowsets. The reading loop depends on that: it takes
  // cBlock rows from each successful fetch and does not look at a fetched count.
  constexpr int cRows = 100000;
  constexpr SQLULEN cBlock = 1000;
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(cBlock)), SQL_SUCCESS);
  std::vector<uint64_t> Marks(cBlock);
  std::vector<int32_t> Values(cBlock);
  std::vector<SQLLEN> MarkLen(cBlock);
  // Column 0 is the bookmark column. It is bound like a data column with room for 8 bytes per row,
  // which gives an array of uint64_t.
  ASSERT_EQ(BindColExport(Stmt, 0, SQL_C_VARBOOKMARK, Marks.data(), 8, MarkLen.data()),
            SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, Values.data(), 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec(Numbers(cRows)), SQL_SUCCESS) << StmtDiag();
  // Indexed by the row's own value, 1 to cRows, so slot 0 stays unused.
  std::vector<uint64_t> ByRow(cRows + 1);
  std::set<uint64_t> Distinct;
  SQLRETURN Rc;
  while ((Rc = FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS)
    for (SQLULEN R = 0; R < cBlock; ++R) {
      ByRow[static_cast<size_t>(Values[R])] = Marks[R];
      Distinct.insert(Marks[R]);
      ASSERT_EQ(MarkLen[R], 8);
    }
  EXPECT_EQ(Rc, SQL_NO_DATA) << StmtDiag();
  EXPECT_EQ(Distinct.size(), static_cast<size_t>(cRows));
  // Looks into the statement object itself: 100000 distinct values could also come from a table
  // that holds spare entries, which this count rules out.
  EXPECT_EQ(Object<TODBCStatement>(Stmt).GetBookmarks()->Count(), static_cast<size_t>(cRows))
      << "each row got one bookmark";

  // Back to a row by its bookmark, rowset of one.
  ASSERT_EQ(BindColExport(Stmt, 0, SQL_C_VARBOOKMARK, nullptr, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(1)), SQL_SUCCESS);
  // The attribute below stores the address of Target. The loop at the end only assigns a new value
  // to it, and the next bookmark fetch uses that value without setting the attribute again.
  uint64_t Target = ByRow[54321];
  ASSERT_EQ(Attr(SQL_ATTR_FETCH_BOOKMARK_PTR, &Target), SQL_SUCCESS);
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Values[0], 54321);
  // The offset counts from the bookmarked row and not from the current one. Both are row 54321
  // here, so the result is 54323.
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_BOOKMARK, 2), SQL_SUCCESS);
  EXPECT_EQ(Values[0], 54323) << "an offset from the bookmarked row";
  // Column 0 through SQLGetData: the row's bookmark, 8 bytes; a text target is refused.
  uint64_t Mark = 0;
  SQLLEN Len = 0;
  EXPECT_EQ(GetDataExport(Stmt, 0, SQL_C_VARBOOKMARK, &Mark, sizeof Mark, &Len), SQL_SUCCESS);
  EXPECT_EQ(Mark, ByRow[54323]);
  EXPECT_EQ(Len, 8);
  char Buf[32];
  EXPECT_EQ(GetDataExport(Stmt, 0, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "HY003");
  // Neither value is accepted as the bookmark of a row. They must end in an error rather than in
  // SQL_NO_DATA, which would read as a position outside the result.
  for (uint64_t Bad : {uint64_t{0}, uint64_t{cRows + 5}}) {
    Target = Bad;
    EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
    EXPECT_EQ(State(), "HY111");
  }
  ASSERT_EQ(Attr(SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr), SQL_SUCCESS);
}

// Bookmarks stay off here. The same missing setting gives 07006 when column 0 is bound, even
// before a query has run, and 07009 when it is read by SQLGetData from a current row.
TEST_F(FetchScrollTest, BindColumnZeroNeedsBookmarks) {
  uint64_t Mark = 0;
  EXPECT_EQ(BindColExport(Stmt, 0, SQL_C_VARBOOKMARK, &Mark, 8, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "07006");
  ASSERT_EQ(Exec(Numbers(2)), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS);
  EXPECT_EQ(GetDataExport(Stmt, 0, SQL_C_VARBOOKMARK, &Mark, 8, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
}

// A forward-only cursor without bookmarks: the row fetch writes the integer and double
// columns into the bound arrays itself, for column and row-wise binding; the statement sets
// their indicators and copies the text column.
// Direct columns spread over a wide row, bound in rowsets of 1 and 3: a NULL in any bound
// column, the first, the last or one between, reaches its indicator; the others keep lengths.
TEST_F(FetchScrollTest, DirectNullsOfWideRowsReachEveryBoundColumn) {
  constexpr int cColumns = 10;
  ASSERT_EQ(Exec("CREATE TABLE w(c1 INTEGER, c2 INTEGER, c3 INTEGER, c4 INTEGER, c5 INTEGER, "
                 "c6 INTEGER, c7 INTEGER, c8 INTEGER, c9 INTEGER, c10 INTEGER)"),
            SQL_SUCCESS);
  // Row r (0-based) holds NULL in column NullAt[r] (0: none), else column c holds 10r + c.
  const int NullAt[] = {0, 10, 1, 3, 9, 0, 8};
  constexpr int cRows = static_cast<int>(sizeof NullAt / sizeof NullAt[0]);
  // Row and column can be read off each value: row 1 (0-based) has NULL in column 10 and 13 in
  // column 3. A value that arrives in the wrong slot therefore differs from the expected one.
  for (int R = 0; R < cRows; ++R) {
    std::string Values;
    for (int C = 1; C <= cColumns; ++C)
      Values +=
          (C > 1 ? ", " : "") + (C == NullAt[R] ? std::string("NULL") : std::to_string(10 * R + C));
    ASSERT_EQ(Exec("INSERT INTO w VALUES(" + Values + ")"), SQL_SUCCESS) << StmtDiag();
  }
  // The sets are all columns, a tail, the two ends, a middle run and a single column. A NULL in a
  // column left unbound must not disturb the others: with only column 9 bound, row 1 must give 19
  // although its column 10 is NULL.
  const std::vector<std::vector<int>> Bindings = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {3, 4, 5, 6, 7, 8, 9, 10}, {1, 10}, {2, 3, 4, 5}, {9}};
  for (const SQLULEN Size : {SQLULEN{1}, SQLULEN{3}}) {
    for (const std::vector<int>& Columns : Bindings) {
      SCOPED_TRACE("rowset " + std::to_string(Size) + ", " + std::to_string(Columns.size()) +
                   " columns from " + std::to_string(Columns.front()));
      // The first index is the column number itself, so slot 0 is unused; the second has room for
      // the larger rowset of 3.
      SQLINTEGER V[cColumns + 1][3] = {};
      SQLLEN Ind[cColumns + 1][3] = {};
      SQLULEN Fetched = 0;
      // The arrays of the previous pass are gone and this pass may bind fewer columns. Without the
      // unbinding, a fetch would write through the old addresses.
      ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
      ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(Size)), SQL_SUCCESS);
      ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
      for (const int C : Columns)
        ASSERT_EQ(BindColExport(Stmt, static_cast<SQLUSMALLINT>(C), SQL_C_SLONG, V[C], 0, Ind[C]),
                  SQL_SUCCESS);
      ASSERT_EQ(Exec("SELECT * FROM w ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
      int Row = 0;
      // Only SQL_NO_DATA ends the loop; any other code but SQL_SUCCESS stops the test at the
      // ASSERT. With a rowset of 3 the seven rows arrive as 3, 3 and 1, and the short last rowset
      // is still SQL_SUCCESS.
      for (SQLRETURN Rc; (Rc = FetchExport(Stmt)) != SQL_NO_DATA;) {
        ASSERT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
        // K restarts with each rowset and indexes the bound arrays, while Row runs on through the
        // result and indexes NullAt. The ASSERT_LT keeps Row inside NullAt if too many rows
        // arrive.
        for (SQLULEN K = 0; K < Fetched; ++K, ++Row) {
          ASSERT_LT(Row, cRows);
          for (const int C : Columns) {
            SCOPED_TRACE("row " + std::to_string(Row + 1) + " column " + std::to_string(C));
            if (C == NullAt[Row]) {
              EXPECT_EQ(Ind[C][K], SQL_NULL_DATA);
            } else {
              // For a fixed-size type the indicator receives the size of the C type, 4 bytes here,
              // so a non-null value overwrites the zero it started with.
              EXPECT_EQ(Ind[C][K], static_cast<SQLLEN>(sizeof(SQLINTEGER)));
              EXPECT_EQ(V[C][K], 10 * Row + C);
            }
          }
        }
      }
      EXPECT_EQ(Row, cRows);
      ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    }
  }
  ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
}

// A rowset of direct columns only: each row's NULLs and separate indicators are set, a NULL
// without an indicator is 22002 on its row and column, a separate octet length stays untouched.
TEST_F(FetchScrollTest, DirectColumnsSetTheirIndicatorsRowByRow) {
  ASSERT_EQ(Exec("CREATE TABLE h(i INTEGER, t TEXT)"), SQL_SUCCESS);
  // Six rows make two rowsets of three. Each rowset has one NULL in column i, which is bound
  // without an indicator, and the NULLs in column t go to an indicator that exists.
  ASSERT_EQ(Exec("INSERT INTO h VALUES (1, 'a'), (NULL, 'bb'), (3, NULL), (4, 'dddd'), "
                 "(5, NULL), (NULL, NULL)"),
            SQL_SUCCESS)
      << StmtDiag();
  constexpr SQLULEN cRows = 3;
  int32_t I[cRows];
  char T[cRows][8];
  SQLLEN Ind[cRows], Oct[cRows];
  SQLUSMALLINT Status[cRows];
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(cRows)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, I, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, T, 8, Ind), SQL_SUCCESS);
  SQLHDESC ARD = nullptr;
  ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, &ARD), SQL_SUCCESS);
  // SQLBindCol made Ind both indicator and length. This moves the length to Oct, so Ind then
  // receives 0 or SQL_NULL_DATA and Oct the byte count. A deferred pointer field such as this one
  // does not unbind the record, so the data pointer need not be set again.
  ASSERT_EQ(SetDescField(ARD, 2, SQL_DESC_OCTET_LENGTH_PTR, Oct, 0), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i, t FROM h ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  // What one fetch must leave behind. A null T entry means that the text is not compared, as for a
  // NULL value; Record is the only diagnostic expected, so the NULLs with an indicator must raise
  // none.
  struct TBlock {
    SQLUSMALLINT Status[cRows];
    int32_t I[cRows];  // where the row is not an error
    SQLLEN Ind[cRows];
    SQLLEN Oct[cRows];
    const char* T[cRows];
    const char* Record;
  };
  constexpr SQLLEN cUntouched = 99;
  // clang-format off
  const TBlock Blocks[] = {
    {{SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_SUCCESS}, {1, 0, 3}, {0, 0, SQL_NULL_DATA},
     {1, 2, cUntouched}, {"a", "bb", nullptr}, "22002 2 1"},
    {{SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_ERROR}, {4, 5, 0}, {0, SQL_NULL_DATA, SQL_NULL_DATA},
     {4, cUntouched, cUntouched}, {"dddd", nullptr, nullptr}, "22002 3 1"},
  };
  // clang-format on
  const TODBCRowset& Set = Object<TODBCStatement>(Stmt).GetRowset();
  for (const TBlock& B : Blocks) {
    SCOPED_TRACE(B.Record);
    for (SQLULEN R = 0; R < cRows; ++R) {
      // Refilled before each fetch so that the previous block's results cannot pass. Neither 77
      // nor 99 is a length or an indicator expected from a write, so an untouched slot can be told
      // from a written one.
      Ind[R] = 77;
      Oct[R] = cUntouched;
    }
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO) << StmtDiag();
    // Direct tells that this fetch wrote the columns straight into the bound arrays. Without the
    // check the test could pass by the ordinary path and no longer cover the one it is meant for.
    EXPECT_TRUE(Set.Direct);
    EXPECT_EQ(Records(), std::set<std::string>{B.Record});
    for (SQLULEN R = 0; R < cRows; ++R) {
      SCOPED_TRACE(R);
      EXPECT_EQ(Status[R], B.Status[R]);
      // A NULL without an indicator writes no defined value, so the integer of an error row is
      // skipped. Its text is still compared: 'bb' arrives in the failed second row.
      if (B.Status[R] != SQL_ROW_ERROR) {
        EXPECT_EQ(I[R], B.I[R]);
      }
      EXPECT_EQ(Ind[R], B.Ind[R]);
      EXPECT_EQ(Oct[R], B.Oct[R]);
      if (B.T[R]) {
        EXPECT_STREQ(T[R], B.T[R]);
      }
    }
  }
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
}

// Row-wise direct columns: the indicators follow the bind offset and the rowset size that
// change between two fetches, and a NULL without an indicator fails its row alone.
TEST_F(FetchScrollTest, RowWiseDirectColumnsFollowOffsetAndRowsetSize) {
  ASSERT_EQ(Exec("CREATE TABLE h(i INTEGER, d REAL, t TEXT)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO h VALUES (1, 1.5, 'a'), (NULL, 2.5, 'bb'), (3, NULL, NULL), "
                 "(4, 4, 'dddd'), (5, NULL, 'e')"),
            SQL_SUCCESS)
      << StmtDiag();
  struct TRow {
    SQLINTEGER I;
    SQLDOUBLE D;
    SQLLEN DInd;
    char T[8];
    SQLLEN TInd;
  };
  // Room for both fetches: two rows first, then three more behind them by means of the bind
  // offset.
  TRow Rows[5];
  std::memset(Rows, 0, sizeof Rows);
  SQLUSMALLINT Status[3];
  SQLULEN Fetched = 0;
  SQLLEN Offset = 0;
  ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_TYPE, Num(sizeof(TRow))), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &Offset), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(2)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
  // No indicator for the integer: the NULL in row 2 has nowhere to go and fails that row with
  // 22002. The double and the text have indicators, so their NULLs in row 3 do not.
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, &Rows[0].I, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_DOUBLE, &Rows[0].D, 0, &Rows[0].DInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_CHAR, Rows[0].T, 8, &Rows[0].TInd), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i, d, t FROM h ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO) << StmtDiag();
  const TODBCRowset& Set = Object<TODBCStatement>(Stmt).GetRowset();
  EXPECT_TRUE(Set.Direct);
  EXPECT_EQ(Records(), std::set<std::string>{"22002 2 1"});
  EXPECT_EQ(Fetched, 2u);
  EXPECT_EQ(Status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(Status[1], SQL_ROW_ERROR);
  // The next rowset lands two rows on, three rows long.
  Offset = 2 * static_cast<SQLLEN>(sizeof(TRow));
  // Changed while the cursor is open: the next fetch takes the new size and continues with row 3.
  // Status was declared with three elements for this.
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(3)), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_TRUE(Set.Direct);
  EXPECT_EQ(Fetched, 3u);
  // The bind offset moves data and indicators only. The statuses of rows 3 to 5 are therefore at
  // Status[0] to Status[2] again, over those of the first fetch.
  for (int R = 0; R < 3; ++R) EXPECT_EQ(Status[R], SQL_ROW_SUCCESS) << R;
  struct TWant {
    SQLINTEGER I;  // row 2 has none: its NULL had no indicator
    SQLDOUBLE D;
    SQLLEN DInd;
    const char* T;
    SQLLEN TInd;
  };
  // clang-format off
  const TWant Want[5] = {
    {1, 1.5, 8, "a", 1}, {0, 2.5, 8, "bb", 2}, {3, 0, SQL_NULL_DATA, nullptr, SQL_NULL_DATA},
    {4, 4.0, 8, "dddd", 4}, {5, 0, SQL_NULL_DATA, "e", 1},
  };
  // clang-format on
  for (int R = 0; R < 5; ++R) {
    SCOPED_TRACE(R);
    if (R != 1) {
      EXPECT_EQ(Rows[R].I, Want[R].I);
    }
    EXPECT_EQ(Rows[R].DInd, Want[R].DInd);
    if (Want[R].DInd != SQL_NULL_DATA) {
      EXPECT_EQ(Rows[R].D, Want[R].D);
    }
    EXPECT_EQ(Rows[R].TInd, Want[R].TInd);
    if (Want[R].T) {
      EXPECT_STREQ(Rows[R].T, Want[R].T);
    }
  }
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
}

TEST_F(FetchScrollTest, DirectBuffersFillTheBoundArrays) {
  ASSERT_EQ(Exec("CREATE TABLE g(i INTEGER, d REAL, t TEXT)"), SQL_SUCCESS);
  // Multiples of 7 are NULL and row 230 holds a number too large for the column's type. 230 is not
  // a multiple of 7, so the two cases do not meet. The doubles and texts have a value in each row.
  ASSERT_EQ(Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 250) "
                 "INSERT INTO g SELECT CASE WHEN x % 7 = 0 THEN NULL WHEN x = 230 THEN "
                 "1099511627776 ELSE x END, x / 4.0, 't' || x FROM c"),
            SQL_SUCCESS)
      << StmtDiag();
  struct TRow {
    int32_t I;
    SQLLEN IInd;
    double D;
    SQLLEN DInd;
    char T[8];
    SQLLEN TInd;
  };
  constexpr SQLULEN cRows = 100;
  // The same data and the same checks run for both layouts. Both sets of buffers exist in each
  // pass; the bindings and the accessor lambdas choose the one in use.
  for (const bool RowWise : {false, true}) {
    SCOPED_TRACE(RowWise ? "row-wise" : "column-wise");
    std::vector<TRow> Rows(cRows);
    std::vector<int32_t> I(cRows);
    std::vector<double> D(cRows);
    std::vector<char> T(cRows * 8);
    std::vector<SQLLEN> IInd(cRows), DInd(cRows), TInd(cRows);
    std::vector<SQLUSMALLINT> Status(cRows);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(cRows)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status.data()), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_TYPE, Num(RowWise ? sizeof(TRow) : SQL_BIND_BY_COLUMN)),
              SQL_SUCCESS);
    if (RowWise) {
      ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, &Rows[0].I, 0, &Rows[0].IInd), SQL_SUCCESS);
      ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_DOUBLE, &Rows[0].D, 0, &Rows[0].DInd), SQL_SUCCESS);
      ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_CHAR, Rows[0].T, 8, &Rows[0].TInd), SQL_SUCCESS);
    } else {
      ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, I.data(), 0, IInd.data()), SQL_SUCCESS);
      ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_DOUBLE, D.data(), 0, DInd.data()), SQL_SUCCESS);
      ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_CHAR, T.data(), 8, TInd.data()), SQL_SUCCESS);
    }
    auto IAt = [&](size_t R) { return RowWise ? Rows[R].I : I[R]; };
    auto IIndAt = [&](size_t R) { return RowWise ? Rows[R].IInd : IInd[R]; };
    auto DAt = [&](size_t R) { return RowWise ? Rows[R].D : D[R]; };
    auto TAt = [&](size_t R) { return std::string(RowWise ? Rows[R].T : &T[R * 8]); };
    ASSERT_EQ(Exec("SELECT i, d, t FROM g ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
    const TODBCRowset& Set = Object<TODBCStatement>(Stmt).GetRowset();
    for (int Block = 0; Block < 3; ++Block) {
      SCOPED_TRACE(Block);
      const SQLRETURN Rc = FetchExport(Stmt);
      // Only the last block contains row 230, so only its fetch carries a warning. The NULLs raise
      // nothing, since column 1 has an indicator.
      EXPECT_EQ(Rc, Block == 2 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << StmtDiag();
      EXPECT_TRUE(Set.Direct);
      // 250 rows in blocks of 100 leave 50 for the third.
      const size_t Count = Block == 2 ? 50 : cRows;
      EXPECT_EQ(Set.Fetched, Count);
      for (size_t R = 0; R < Count; ++R) {
        // The row number in the whole result, counted from 1. Row 230 is block 2 and R = 29, thus
        // row 30 of its rowset, which is the 30 in the record checked after the loop.
        const int X = Block * 100 + static_cast<int>(R) + 1;
        SCOPED_TRACE(X);
        if (X == 230) {
          EXPECT_EQ(Status[R], SQL_ROW_ERROR);
          continue;
        }
        EXPECT_EQ(Status[R], SQL_ROW_SUCCESS);
        if (X % 7 == 0) {
          EXPECT_EQ(IIndAt(R), SQL_NULL_DATA);
        } else {
          EXPECT_EQ(IAt(R), X);
          EXPECT_EQ(IIndAt(R), 4);
        }
        // A quarter of a small integer is exact in binary floating point, so plain equality is
        // enough.
        EXPECT_EQ(DAt(R), X / 4.0);
        EXPECT_EQ(TAt(R), "t" + std::to_string(X));
      }
      // The rowset's first row keeps its number in the result (an export clears the
      // diagnostics, which the last block keeps for below).
      SQLULEN Number = 0;
      if (Block < 2) {
        ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_ROW_NUMBER, &Number), SQL_SUCCESS);
        EXPECT_EQ(Number, static_cast<SQLULEN>(Block * 100 + 1));
      }
      // The value of a column the fetch wrote straight into the array is only there: numbers
      // and text alike.
      int32_t V = 0;
      char Buf[8];
      SQLLEN Len = 0;
      // Done in the middle block only: the failing calls replace the statement's diagnostics, and
      // the last block's record is still needed after the loop.
      if (Block == 1) {
        EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &V, 0, &Len), SQL_ERROR);
        EXPECT_EQ(State(), "07009");
        EXPECT_EQ(GetDataExport(Stmt, 3, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_ERROR);
        EXPECT_EQ(State(), "07009");
      }
    }
    EXPECT_EQ(Records(), (std::set<std::string>{"22003 30 1"}));
    EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    // The vectors bound in this pass die at its end, so their addresses leave the statement first.
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
  }
  // A static cursor keeps every value in its records: SQLGetData reads a bound column too.
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(2)), SQL_SUCCESS);
  // The last pass left the row-wise setting behind. Pair is a plain array, so the distance between
  // rows has to go back to the element size.
  ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_TYPE, Num(SQL_BIND_BY_COLUMN)), SQL_SUCCESS);
  int32_t Pair[2];
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, Pair, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i FROM g ORDER BY rowid"), SQL_SUCCESS);
  // Rows 101 and 102 are not multiples of 7. Pair is bound without an indicator, and a NULL in
  // either row would fail it.
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, 101), SQL_SUCCESS) << StmtDiag();
  int32_t V = 0;
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &V, 0, nullptr), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(V, 101);
  EXPECT_EQ(Pair[1], 102);
}

// Text into SQL_C_CHAR and bytes into SQL_C_BINARY go straight into row-wise arrays whose
// stride is not their room: cut to the room (text terminated), the whole length told, 01004
// for the row and column, nothing written past the room or into a 0-byte buffer.
TEST_F(FetchScrollTest, DirectTextAndBytesFillTheirRoomOnly) {
  // SQLite does not enforce the declared length of VARCHAR(4), so the 8-character value is stored
  // whole and must come back with its real length.
  ASSERT_EQ(Exec("CREATE TABLE r(s VARCHAR(4), b BLOB, z VARCHAR(4))"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO r VALUES('ab', x'0102', 'q'), ('abcdefgh', x'01020304050607', ''),"
                 " (NULL, NULL, NULL), ('', x'', 'zz')"),
            SQL_SUCCESS)
      << StmtDiag();
  // The guard bytes directly follow the room of S and of B. The stride, sizeof(TRow), is larger
  // than the room of either column, so a fetch that used the stride as the buffer size would run
  // into them.
  struct TRow {
    char S[6];
    uint8_t SGuard[2];
    uint8_t B[4];
    uint8_t BGuard[4];
    char Z[1];
    SQLLEN SLen, BLen, ZInd;
  };
  constexpr SQLULEN cRows = 4;
  std::vector<TRow> Rows(cRows);
  std::memset(Rows.data(), 0xEE, Rows.size() * sizeof(TRow));
  std::vector<SQLUSMALLINT> Status(cRows);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(cRows)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status.data()), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_TYPE, Num(sizeof(TRow))), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_CHAR, Rows[0].S, 6, &Rows[0].SLen), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_BINARY, Rows[0].B, 4, &Rows[0].BLen), SQL_SUCCESS);
  // A 0-byte text buffer, and an indicator that is not the length.
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_CHAR, Rows[0].Z, 0, &Rows[0].ZInd), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT s, b, z FROM r ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(Object<TODBCStatement>(Stmt).GetRowset().Direct);
  // Column 3 has no room at all. 'q' and 'zz' lose bytes and are reported, but the empty text in
  // row 2 loses none and raises no record, even though its terminating zero is not stored.
  EXPECT_EQ(Records(), (std::set<std::string>{"01004 1 3", "01004 2 1", "01004 2 2", "01004 4 3"}));
  EXPECT_EQ(Status, (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS_WITH_INFO, SQL_ROW_SUCCESS_WITH_INFO,
                                               SQL_ROW_SUCCESS, SQL_ROW_SUCCESS_WITH_INFO}));
  struct TWant {
    const char* S;
    SQLLEN SLen;
    std::vector<uint8_t> B;
    SQLLEN BLen, ZInd;
  };
  // Six bytes of room cut 'abcdefgh' to five characters and the zero, with length 8. The bytes
  // need no terminator, so all four are data, with length 7.
  const TWant Want[cRows] = {{"ab", 2, {1, 2}, 2, 1},
                             {"abcde", 8, {1, 2, 3, 4}, 7, 0},
                             {nullptr, SQL_NULL_DATA, {}, SQL_NULL_DATA, SQL_NULL_DATA},
                             {"", 0, {}, 0, 2}};
  for (size_t R = 0; R < cRows; ++R) {
    SCOPED_TRACE(R);
    const TRow& Row = Rows[R];
    EXPECT_EQ(Row.SLen, Want[R].SLen);
    EXPECT_EQ(Row.BLen, Want[R].BLen);
    EXPECT_EQ(Row.ZInd, Want[R].ZInd);
    if (Want[R].S) {
      EXPECT_STREQ(Row.S, Want[R].S);
    }
    // Compares only as many bytes as the value should have filled; for NULL and for the empty blob
    // that is none.
    EXPECT_EQ(std::vector<uint8_t>(Row.B, Row.B + Want[R].B.size()), Want[R].B);
    EXPECT_EQ(Row.SGuard[0], 0xEE);
    EXPECT_EQ(Row.BGuard[0], 0xEE);
    EXPECT_EQ(static_cast<uint8_t>(Row.Z[0]), 0xEE) << "a 0-byte buffer is not written";
  }
  // The values are in the arrays only.
  char Buf[8];
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
}

// Every change of a binding between two direct fetches reaches the next one: the buffer, its
// room, the C type, the bind offset, a descriptor field, a copied descriptor, an unbinding.
TEST_F(FetchScrollTest, BindingChangesBetweenDirectFetchesAreSeen) {
  ASSERT_EQ(Exec("CREATE TABLE w(t TEXT)"), SQL_SUCCESS);
  // Each text names its row, so each fetch below shows both where it wrote and that no row was
  // skipped or read twice by the change before it.
  ASSERT_EQ(Exec("INSERT INTO w VALUES('row1'), ('row2'), ('row3'), ('row4'), ('row5'), "
                 "('row6'), ('row7'), ('row8')"),
            SQL_SUCCESS);
  char A[8] = {}, B[64] = {};
  SQLLEN LenA = 0;
  SQLLEN LenB[3] = {};  // the bind offset below moves the length too
  SQLHDESC Ard = nullptr;
  ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, &Ard), SQL_SUCCESS);
  SQLLEN Offset = 0;
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_CHAR, A, sizeof A, &LenA), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT t FROM w ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  const TODBCRowset& Set = Object<TODBCStatement>(Stmt).GetRowset();
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_TRUE(Set.Direct);
  EXPECT_STREQ(A, "row1");

  // Another buffer.
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_CHAR, B, sizeof B, LenB), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_STREQ(A, "row1");
  EXPECT_STREQ(B, "row2");
  EXPECT_EQ(LenB[0], 4);

  // A smaller room through the descriptor (which unbinds the record until its data pointer is
  // set again).
  ASSERT_EQ(SetDescField(Ard, 1, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(3), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard, 1, SQL_DESC_DATA_PTR, B, 0), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO);
  // Three bytes hold "ro" and the terminating zero, while the length still tells the 4 bytes of
  // "row3".
  EXPECT_STREQ(B, "ro");
  EXPECT_EQ(LenB[0], 4);

  // The room back, and the bind offset.
  ASSERT_EQ(SetDescField(Ard, 1, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(32), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard, 1, SQL_DESC_DATA_PTR, B, 0), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &Offset), SQL_SUCCESS);
  // Assigned after the address was handed over. The offset is read at the fetch, so no further
  // call is needed.
  Offset = 16;
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_STREQ(B, "ro") << "row 0 without the offset is not written";
  EXPECT_STREQ(B + 16, "row4");
  // The length moves by the same 16 bytes as the data. With an SQLLEN of 8 bytes that is two
  // elements, from LenB[0] to LenB[2].
  EXPECT_EQ(LenB[2], 4);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr), SQL_SUCCESS);

  // The same buffer as bytes: no terminating zero.
  std::memset(B, 'x', sizeof B);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_BINARY, B, 4, LenB), SQL_SUCCESS);
  // "row5" fills the 4 bytes exactly, and that is no truncation for SQL_C_BINARY. As SQL_C_CHAR
  // the same room would lose a character to the terminator.
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(std::string(B, 5), "row5x");

  // A copied descriptor binds the column to A again.
  SQLHDESC Other = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, Dbc, &Other), SQL_SUCCESS);
  SQLLEN LenC = 0;
  ASSERT_EQ(SetDescRec(Other, 1, SQL_C_CHAR, 0, sizeof A, 0, 0, A, &LenC, &LenC), SQL_SUCCESS);
  // The copy replaces the contents of the statement's own row descriptor, which stays the one in
  // use. The next fetch writes to A and LenC although SQLBindCol was not called.
  ASSERT_EQ(CopyDesc(Other, Ard), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_STREQ(A, "row6");
  EXPECT_EQ(LenC, 4);

  // Unbound, the value is in the record again.
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  // With no column bound there is nothing to write straight to, so the row is kept in the record
  // and SQLGetData can read it, unlike after a direct fetch.
  EXPECT_FALSE(Set.Direct);
  EXPECT_STREQ(A, "row6");
  char Buf[8] = {};
  ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, nullptr), SQL_SUCCESS)
      << StmtDiag();
  EXPECT_STREQ(Buf, "row7");
  ASSERT_EQ(FreeHandle(SQL_HANDLE_DESC, Other), SQL_SUCCESS);
}

// A negative octet length is refused, field by field (HY092) and by record (HY021), and the
// binding keeps its room. A length that leaves no room (an absurd SQL_DESC_LENGTH) writes
// nothing: the whole length is told with 01004, on the direct path and on a static cursor.
TEST_F(FetchScrollTest, NegativeOctetLengthIsRefusedAndNoRoomWritesNothing) {
  ASSERT_EQ(Exec("CREATE TABLE v(t TEXT, b BLOB)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO v VALUES('abcdefgh', x'0102030405')"), SQL_SUCCESS);
  SQLHDESC Ard = nullptr;
  ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, &Ard), SQL_SUCCESS);
  // Errors of descriptor calls are recorded on the descriptor handle and not on the statement, so
  // State() would not see them.
  auto DescState = [&] { return Diag(SQL_HANDLE_DESC, Ard).substr(0, 5); };
  for (const SQLULEN Cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
    SCOPED_TRACE(Cursor);
    // Accepted without an open cursor too, as in the first pass, where SQLCloseCursor would answer
    // 24000.
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(Cursor)), SQL_SUCCESS) << StmtDiag();
    uint8_t T[16], B[16];
    std::memset(T, 0xEE, sizeof T);
    std::memset(B, 0xEE, sizeof B);
    SQLLEN TLen = 0, BLen = 0;
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_CHAR, T, sizeof T, &TLen), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_BINARY, B, sizeof B, &BLen), SQL_SUCCESS);
    for (SQLSMALLINT N : {1, 2}) {
      EXPECT_EQ(SetDescField(Ard, N, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(-5), 0),
                SQL_ERROR);
      EXPECT_EQ(DescState(), "HY092");
      EXPECT_EQ(SetDescRec(Ard, N, N == 1 ? SQL_C_CHAR : SQL_C_BINARY, 0, -5, 0, 0, N == 1 ? T : B,
                           N == 1 ? &TLen : &BLen, N == 1 ? &TLen : &BLen),
                SQL_ERROR);
      EXPECT_EQ(DescState(), "HY021");
      SQLLEN Octets = 0;
      ASSERT_EQ(GetDescField(Ard, N, SQL_DESC_OCTET_LENGTH, &Octets, 0, nullptr), SQL_SUCCESS);
      // Both refused calls must leave the record as SQLBindCol set it. The fetch below then shows
      // that the data pointer survived as well, since the values reach T and B.
      EXPECT_EQ(Octets, 16);
    }
    ASSERT_EQ(Exec("SELECT t, b FROM v"), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    EXPECT_STREQ(reinterpret_cast<char*>(T), "abcdefgh");
    EXPECT_EQ(BLen, 5);
    EXPECT_EQ(std::vector<uint8_t>(B, B + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);

    // No room at all.
    std::memset(T, 0xEE, sizeof T);
    std::memset(B, 0xEE, sizeof B);
    for (SQLSMALLINT N : {1, 2}) {
      ASSERT_EQ(SetDescField(Ard, N, SQL_DESC_LENGTH, reinterpret_cast<SQLPOINTER>(-5), 0),
                SQL_SUCCESS);
      // Setting SQL_DESC_LENGTH unbinds the record, so the data pointer is set again; otherwise
      // the fetch would pass over the column instead of meeting a buffer without room.
      ASSERT_EQ(SetDescField(Ard, N, SQL_DESC_DATA_PTR, N == 1 ? T : B, 0), SQL_SUCCESS);
    }
    ASSERT_EQ(Exec("SELECT t, b FROM v"), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO) << StmtDiag();
    EXPECT_EQ(Records(), (std::set<std::string>{"01004 1 1", "01004 1 2"}));
    EXPECT_EQ(TLen, 8);
    EXPECT_EQ(BLen, 5);
    // All 16 bytes are compared, so even a lone terminating zero at the start of T would be found.
    EXPECT_EQ(std::vector<uint8_t>(T, T + sizeof T), std::vector<uint8_t>(sizeof T, 0xEE));
    EXPECT_EQ(std::vector<uint8_t>(B, B + sizeof B), std::vector<uint8_t>(sizeof B, 0xEE));
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
  }
}

// With SQL_RD_OFF a fetch positions only: the bound buffers stay as they were.
TEST_F(FetchScrollTest, RetrieveDataOffLeavesTheBuffers) {
  char T[8];
  int32_t I[2];
  SQLLEN TLen = 77, ILen[2] = {77, 77};
  for (const SQLULEN Rows : {SQLULEN{1}, SQLULEN{2}}) {
    SCOPED_TRACE(Rows);
    std::memset(T, 'x', sizeof T);
    I[0] = I[1] = -1;
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(Rows)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_RETRIEVE_DATA, Num(SQL_RD_OFF)), SQL_SUCCESS);
    // For the rowset of two, T is split into two cells of 4 bytes, enough for "abc" and its zero.
    // The same 8 bytes serve both passes.
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_CHAR, T, Rows == 1 ? sizeof T : 4, &TLen), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_SLONG, I, 0, ILen), SQL_SUCCESS);
    ASSERT_EQ(Exec("SELECT 'abc', 5 UNION ALL SELECT 'de', 6"), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(std::string(T, sizeof T), std::string(sizeof T, 'x'));
    EXPECT_EQ(I[0], -1);
    EXPECT_EQ(TLen, 77);
    EXPECT_EQ(ILen[0], 77);
    // The row is current: SQLGetData reads it.
    char Buf[8] = {};
    // Both columns are bound, but the fetch did not write them into the buffers, so the value is
    // still there to be read. With a rowset of two it is the first row's.
    ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, nullptr), SQL_SUCCESS)
        << StmtDiag();
    EXPECT_STREQ(Buf, "abc");
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_RETRIEVE_DATA, Num(SQL_RD_ON)), SQL_SUCCESS);
  }
}

// The array size may change after the execution: the first rowset has the new size.
TEST_F(FetchScrollTest, ArraySizeSetAfterTheExecution) {
  for (SQLULEN Cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
    SCOPED_TRACE(Cursor);
    ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(Cursor)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(1)), SQL_SUCCESS);
    // Executed with an array size of 1 and no binding. The size of 4 and the bound column both
    // come afterwards and must apply to the first fetch.
    ASSERT_EQ(Exec(Numbers(10)), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(4)), SQL_SUCCESS);
    int32_t V[4] = {};
    SQLULEN Fetched = 0;
    ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, V, 0, nullptr), SQL_SUCCESS);
    // Ten rows in fours: the rowsets start at rows 1, 5 and 9, and the last has two rows.
    const SQLULEN Want[] = {4, 4, 2};
    for (int Set = 0; Set < 3; ++Set) {
      ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
      EXPECT_EQ(Fetched, Want[Set]);
      EXPECT_EQ(V[0], Set * 4 + 1);
    }
    EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
  }
}

TEST_F(FetchScrollTest, WrongHandlesAreRefusedWithoutDiagnostics) {
  SQLULEN Count = 0;
  SQLUSMALLINT Status[2];
  SQLHSTMT Freed = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Freed), SQL_SUCCESS);
  ASSERT_EQ(FreeHandle(SQL_HANDLE_STMT, Freed), SQL_SUCCESS);
  // The casts give the list one element type. The four kinds of wrong handle are null, a
  // connection, an environment and a statement already freed; each must be recognised before
  // anything is read or written through it.
  for (SQLHANDLE H : {static_cast<SQLHANDLE>(nullptr), static_cast<SQLHANDLE>(Dbc),
                      static_cast<SQLHANDLE>(Env), static_cast<SQLHANDLE>(Freed)}) {
    EXPECT_EQ(FetchScrollExport(H, SQL_FETCH_NEXT, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(ExtendedFetchExport(H, SQL_FETCH_NEXT, 0, &Count, Status), SQL_INVALID_HANDLE);
  }
  // A refused handle has no place for a diagnostic, and the error must not be put on the
  // connection instead.
  EXPECT_EQ(DbcDiag(), "");
}

// The engine code fail_at(n) raises for n = 4.
int gFailCode = SQLITE_ERROR;
// Returns 1 for other arguments, so as a WHERE condition it keeps those rows and raises the error
// only when the scan reaches n = 4.
void FailAt(sqlite3_context* Ctx, int, sqlite3_value** Args) {
  if (sqlite3_value_int(Args[0]) == 4) {
    sqlite3_result_error(Ctx, "fail_at raised", -1);
    // Must follow sqlite3_result_error, which sets the code to SQLITE_ERROR; in the other order
    // gFailCode would be lost.
    sqlite3_result_error_code(Ctx, gFailCode);
  } else {
    sqlite3_result_int(Ctx, 1);
  }
}

// An engine error in the step to row 4 of a forward-only cursor: the rowsets before it arrive
// whole, the fetch that meets it answers SQL_ERROR with the engine's message, and the cursor
// is then at its end (no row of NULLs, no second run from row 1), bound or read by SQLGetData,
// refilled in place or not, whatever the engine's code; a new execution reads from row 1.
TEST_F(FetchScrollTest, StepErrorEndsTheForwardOnlyCursor) {
  ASSERT_EQ(Exec("CREATE TABLE e(n INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO e VALUES(1), (2), (3), (4), (5), (6)"), SQL_SUCCESS);
  // SQL functions belong to one SQLite connection, so fail_at has to be registered on the handle
  // the driver itself uses. The cast to a reference throws if the core connection is of another
  // type.
  sqlite3* Db = dynamic_cast<TSQLiteConnection&>(*Conn().GetCoreConnection()).GetAPI().Handle;
  ASSERT_EQ(
      sqlite3_create_function(Db, "fail_at", 1, SQLITE_UTF8, nullptr, FailAt, nullptr, nullptr),
      SQLITE_OK);
  // For n = 4 the product is 4 * -2^61 = -2^63, the smallest 64-bit integer. It has no positive
  // counterpart, so abs() raises "integer overflow". The CASE keeps the other rows away from that
  // expression.
  const std::string Overflow =
      "SELECT n FROM e WHERE CASE WHEN n = 4 THEN abs(n * -2305843009213693952) ELSE 1 END";
  const std::string Raised = "SELECT n FROM e WHERE fail_at(n)";
  struct TCase {
    const std::string* Query;
    // 0 stands for the query that fails by itself. It leaves gFailCode alone and selects "integer
    // overflow" as the expected message.
    int Code;
    SQLULEN Size;
    bool Bound;  // else SQLGetData reads each row
    std::vector<std::string> Fetches;
  };
  const std::string Err = "-1 HY000";
  const TCase Cases[] = {
      {&Overflow, 0, 1, true, {"0 [0:1]", "0 [0:2]", "0 [0:3]", Err, "100", "100"}},
      {&Overflow, 0, 1, false, {"0 [0:1]", "0 [0:2]", "0 [0:3]", Err, "100", "100"}},
      {&Overflow, 0, 2, true, {"0 [0:1 0:2]", "0 [0:3 3:-]", Err, "100", "100"}},
      {&Overflow, 0, 3, true, {"0 [0:1 0:2 0:3]", Err, "100", "100"}},
      {&Raised, SQLITE_ERROR, 1, true, {"0 [0:1]", "0 [0:2]", "0 [0:3]", Err, "100", "100"}},
      {&Raised, SQLITE_BUSY, 1, true, {"0 [0:1]", "0 [0:2]", "0 [0:3]", Err, "100", "100"}},
      {&Raised, SQLITE_LOCKED, 2, true, {"0 [0:1 0:2]", "0 [0:3 3:-]", Err, "100", "100"}},
      {&Raised, SQLITE_BUSY, 1, false, {"0 [0:1]", "0 [0:2]", "0 [0:3]", Err, "100", "100"}},
      {&Raised, SQLITE_BUSY, 3, true, {"0 [0:1 0:2 0:3]", Err, "100", "100"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << *C.Query << ", code " << C.Code << ", size " << C.Size
                                    << (C.Bound ? ", bound" : ", SQLGetData"));
    if (C.Code) gFailCode = C.Code;
    // A fresh handle for each case drops the bindings, which point to arrays of the previous pass,
    // and the cursor that was left open.
    FreeHandle(SQL_HANDLE_STMT, Stmt);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Num(C.Size)), SQL_SUCCESS);
    SQLUSMALLINT Status[3] = {};
    SQLULEN Fetched = 0;
    SQLINTEGER N[3] = {};
    SQLLEN Ind[3] = {};
    ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
    if (C.Bound) {
      ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, N, 0, Ind), SQL_SUCCESS);
    }
    ASSERT_EQ(ExecDirectExport(Stmt, Text(*C.Query), SQL_NTS), SQL_SUCCESS) << StmtDiag();
    // Each fetch as "code [status:value ...]", a value not written as "-".
    std::vector<std::string> Seen;
    for (size_t F = 0; F < C.Fetches.size(); ++F) {
      // The table's values are positive, so a negative N means that nothing was written; 9 is
      // likewise a status that no fetch is expected to store.
      std::fill(std::begin(N), std::end(N), -1);
      std::fill(std::begin(Status), std::end(Status), SQLUSMALLINT{9});
      const SQLRETURN Rc = FetchExport(Stmt);
      std::string Line = std::to_string(Rc);
      if (Rc == SQL_ERROR) {
        // The state and the message are read before the SQLGetData below, whose own failure
        // replaces the diagnostics.
        Line += " " + State();
        EXPECT_TRUE(StmtDiag().find(C.Code ? "fail_at raised" : "integer overflow") !=
                    std::string::npos)
            << StmtDiag();
        // No row to read: the failed fetch left none current.
        SQLINTEGER Value = -1;
        EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &Value, 0, nullptr), SQL_ERROR);
        EXPECT_EQ(Value, -1);
      } else if (Rc == SQL_SUCCESS) {
        if (!C.Bound) {
          EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &N[0], 0, nullptr), SQL_SUCCESS);
        }
        Line += " [";
        // Goes up to the array size and not to Fetched, so the slots after a short rowset appear
        // in the line with their status.
        for (SQLULEN R = 0; R < C.Size; ++R)
          Line += (R ? " " : "") + std::to_string(Status[R]) + ":" +
                  (N[R] < 0 ? std::string("-") : std::to_string(N[R]));
        Line += "]";
      }
      Seen.push_back(Line);
    }
    EXPECT_EQ(Seen, C.Fetches);
    // Executed again, the statement reads from its first row.
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    ASSERT_EQ(ExecDirectExport(Stmt, Text(*C.Query), SQL_NTS), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    if (!C.Bound) {
      EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &N[0], 0, nullptr), SQL_SUCCESS);
    }
    // N was set to -1 before the last fetch of the loop, so this 1 can only come from the new
    // execution.
    EXPECT_EQ(N[0], 1);
  }
  // A static cursor reads the whole result when it executes: the execution fails, and there is
  // no cursor to fetch from.
  FreeHandle(SQL_HANDLE_STMT, Stmt);
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
  ASSERT_EQ(ExecDirectExport(Stmt, Text(Overflow), SQL_NTS), SQL_ERROR);
  EXPECT_NE(StmtDiag().find("integer overflow"), std::string::npos) << StmtDiag();
  // Asked twice, so that the first refused fetch is seen to leave the statement in the same state.
  for (int F = 0; F < 2; ++F) {
    EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_EQ(State(), "24000");
  }
}

// A prepared query executed again after the schema changed under it: the engine compiles it
// again, and SQLNumResultCols, SQLDescribeCol and the values follow the new result as a
// statement executing it afresh sees it. A bound column past the new count has no column.
TEST_F(FetchScrollTest, PreparedQueryFollowsASchemaChange) {
  // Before builds the schema the query is prepared on, and Change alters it under the prepared
  // statement. Query is run both by that statement and by a new one, whose result is the expected
  // one.
  struct TCase {
    const char* Name;
    const char* Before;
    const char* Change;
    const char* Query;
  };
  const TCase Cases[] = {
      {"another type", "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1)",
       "DROP TABLE t; CREATE TABLE t(a VARCHAR(8)); INSERT INTO t VALUES('five')",
       "SELECT * FROM t"},
      {"fewer columns",
       "CREATE TABLE t(a INTEGER, b TEXT, c INTEGER); INSERT INTO t VALUES(1, 'x', 3)",
       "DROP TABLE t; CREATE TABLE t(b REAL); INSERT INTO t VALUES(2.5)", "SELECT * FROM t"},
      {"more columns", "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1)",
       "DROP TABLE t; CREATE TABLE t(c TEXT, d INTEGER, e REAL); "
       "INSERT INTO t VALUES('five', 5, 5.5)",
       "SELECT * FROM t"},
      {"view redefined",
       "CREATE TABLE t(p INTEGER, q VARCHAR(6)); INSERT INTO t VALUES(7, 'seven'); "
       "CREATE VIEW v AS SELECT p AS x FROM t",
       "DROP VIEW v; CREATE VIEW v AS SELECT q AS y, p AS z FROM t", "SELECT * FROM v"},
      {"column added", "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1)",
       "ALTER TABLE t ADD COLUMN b VARCHAR(4) DEFAULT 'dflt'", "SELECT * FROM t"},
  };
  // Every column as "name/SQL type/size=value" of the first row; the fetch's code first.
  const auto Shape = [](SQLHSTMT S) {
    SQLSMALLINT Count = -1;
    if (NumResultColsExport(S, &Count) != SQL_SUCCESS) return std::string("no count");
    // The fetch comes before the columns are described and read, because SQLGetData needs a
    // current row. Shape therefore consumes a row and needs a newly opened cursor.
    std::string Text = std::to_string(FetchExport(S)) + ":";
    for (SQLSMALLINT C = 1; C <= Count; ++C) {
      SQLCHAR Name[64] = {};
      SQLSMALLINT NameLength = 0, Type = 0, Digits = 0, Nullable = 0;
      SQLULEN Size = 0;
      if (DescribeColExport(S, static_cast<SQLUSMALLINT>(C), Name, sizeof Name, &NameLength, &Type,
                            &Size, &Digits, &Nullable) != SQL_SUCCESS)
        return Text + " describe failed";
      char Value[64] = {};
      SQLLEN Length = 0;
      const SQLRETURN Rc =
          GetDataExport(S, static_cast<SQLUSMALLINT>(C), SQL_C_CHAR, Value, sizeof Value, &Length);
      // Each value is read as text whatever its type, and a failed read becomes "rc" with its
      // code. Two results can thus be compared as strings, including their failures.
      Text += " " + std::string(reinterpret_cast<char*>(Name)) + "/" + std::to_string(Type) + "/" +
              std::to_string(Size) + "=" + (SQL_SUCCEEDED(Rc) ? Value : "rc " + std::to_string(Rc));
    }
    return Text;
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Other runs the schema statements, so Stmt stays prepared on the old schema; Fresh compiles
    // the query only after the change and supplies the reference.
    SQLHSTMT Other = nullptr, Fresh = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Fresh), SQL_SUCCESS);
    // The cases share one database and the names t and v, so the objects of the previous case have
    // to go first.
    ASSERT_EQ(
        ExecDirectExport(Other, Text("DROP VIEW IF EXISTS v; DROP TABLE IF EXISTS t"), SQL_NTS),
        SQL_SUCCESS);
    ASSERT_EQ(ExecDirectExport(Other, Text(C.Before), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, Other);
    FreeHandle(SQL_HANDLE_STMT, Stmt);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    ASSERT_EQ(PrepareExport(Stmt, Text(C.Query), SQL_NTS), SQL_SUCCESS) << StmtDiag();
    SQLINTEGER Third = -1;
    // Not an indicator a fetch would store, so a length as well as SQL_NULL_DATA, which is -1,
    // would be noticed.
    SQLLEN ThirdInd = -7;
    const bool Bound = std::string(C.Name) == "fewer columns";
    if (Bound) {
      ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_SLONG, &Third, 0, &ThirdInd), SQL_SUCCESS);
    }
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
    const std::string Before = Shape(Stmt);
    // SQLite refuses to drop a table while a query is still reading it, so the cursor is closed
    // before the change.
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    ASSERT_EQ(ExecDirectExport(Other, Text(C.Change), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, Other);
    // Executed without preparing again: the driver has to notice the new result by itself.
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
    if (Bound) {
      // Column 3 is gone: its buffer and indicator are left as they were.
      Third = -1;
      ThirdInd = -7;
      EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
      EXPECT_EQ(Third, -1);
      EXPECT_EQ(ThirdInd, -7);
      // The table has one row and the fetch above took it. Shape makes its own first fetch, so the
      // query is executed again.
      ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
      ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
    }
    ASSERT_EQ(ExecDirectExport(Fresh, Text(C.Query), SQL_NTS), SQL_SUCCESS);
    const std::string After = Shape(Fresh);
    // Makes sure that the change is visible in the result at all; otherwise a statement still
    // working with the old columns would pass the next comparison.
    EXPECT_NE(After, Before);
    EXPECT_EQ(Shape(Stmt), After);
    FreeHandle(SQL_HANDLE_STMT, Other);
    FreeHandle(SQL_HANDLE_STMT, Fresh);
  }
}

}  // namespace
}  // namespace tvx::test
