// SQLGetData keeps what a column and C type resolve to from row to row: another C type on the
// same column, a binding changed between rows and a new result set on the same handle each
// take what fits them; values at the edge of their buffer arrive as the general path gives them.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConnectFixture.h"
#include "access/QVAccessFields.h"
#include "core/QVFunctionsHex.h"
#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}

std::string Hex(const void* P, size_t N) { return BytesToHex({static_cast<const uint8_t*>(P), N}); }

// One SQLGetData call and what it must give: the return code, the length and the bytes of the
// target up to the length (with a character target's terminating zero).
struct TRead {
  SQLUSMALLINT Column;
  SQLSMALLINT CType;
  SQLRETURN Rc;
  SQLLEN Length;
  const char* Bytes;  // hex; "" where nothing is compared
};

class GetDataPlanTest : public ConnectFixture {
 protected:
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("g.db")), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    Run({"CREATE TABLE p(n INTEGER PRIMARY KEY, i INTEGER, s VARCHAR(10), b BLOB)",
         "INSERT INTO p VALUES(1, 1, 'one', x'01'), (2, 2, 'two', x'0202'), "
         "(3, 3, 'three', x'030303')",
         "CREATE TABLE e(v VARCHAR(10), m TEXT, b BLOB)",
         "INSERT INTO e VALUES('abc', 'abc', x'0A0B0C')"});
  }
  // Runs SQL on a handle of its own, so that the statement under test starts afresh.
  void Run(const std::vector<std::string>& SQL) const {
    SQLHSTMT Other = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
    for (const std::string& One : SQL)
      ASSERT_EQ(ExecDirectExport(Other, Text(One), SQL_NTS), SQL_SUCCESS)
          << One << ": " << Diag(SQL_HANDLE_STMT, Other);
    ASSERT_EQ(FreeHandle(SQL_HANDLE_STMT, Other), SQL_SUCCESS);
  }
  SQLRETURN Exec(const std::string& SQL) const {
    return ExecDirectExport(Stmt, Text(SQL), SQL_NTS);
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  std::string State() const { return StmtDiag().substr(0, 5); }

  // Runs R on the current row with a 32-byte buffer.
  void Check(const TRead& R) const {
    SCOPED_TRACE("column " + std::to_string(R.Column) + " as " + std::to_string(R.CType));
    uint8_t Buf[32];
    std::memset(Buf, 0xEE, sizeof Buf);
    SQLLEN Len = -7;
    ASSERT_EQ(GetDataExport(Stmt, R.Column, R.CType, Buf, sizeof Buf, &Len), R.Rc) << StmtDiag();
    if (R.Rc != SQL_SUCCESS) return;
    EXPECT_EQ(Len, R.Length);
    const size_t N = std::strlen(R.Bytes) / 2;
    if (N) {
      EXPECT_EQ(Hex(Buf, N), R.Bytes);
    }
  }

  SQLHSTMT Stmt = nullptr;
};

TEST_F(GetDataPlanTest, AnotherCTypeOnTheSameColumnTakesItsOwnPlan) {
  const SQLRETURN S = SQL_SUCCESS, None = SQL_NO_DATA;
  // Per row; a column read again after another one starts over.
  const std::vector<std::vector<TRead>> Rows = {
      {{2, SQL_C_SLONG, S, 4, "01000000"},
       {3, SQL_C_CHAR, S, 3, "6f6e6500"},
       {2, SQL_C_CHAR, S, 1, "3100"},
       {2, SQL_C_SLONG, None, 0, ""},
       {3, SQL_C_WCHAR, S, 6, "6f006e0065000000"},
       {4, SQL_C_BINARY, S, 1, "01"},
       {3, SQL_C_CHAR, S, 3, "6f6e6500"},
       {4, SQL_C_CHAR, S, 2, "303100"}},
      {{2, SQL_C_CHAR, S, 1, "3200"},
       {3, SQL_C_BINARY, S, 3, "74776f"},
       {4, SQL_C_WCHAR, S, 8, "3000320030003200"},
       {2, SQL_C_DOUBLE, S, 8, "0000000000000040"},
       {3, SQL_C_CHAR, S, 3, "74776f00"}},
      {{2, SQL_C_UTINYINT, S, 1, "03"},
       {3, SQL_C_DEFAULT, S, 5, "746872656500"},
       {4, SQL_C_DEFAULT, S, 3, "030303"},
       {2, SQL_C_DEFAULT, S, 4, "03000000"},
       {2, SQL_C_DEFAULT, None, 0, ""}},
  };
  ASSERT_EQ(Exec("SELECT n, i, s, b FROM p ORDER BY n"), SQL_SUCCESS) << StmtDiag();
  for (size_t Row = 0; Row < Rows.size(); ++Row) {
    SCOPED_TRACE("row " + std::to_string(Row + 1));
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    for (const TRead& R : Rows[Row]) Check(R);
  }
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
}

TEST_F(GetDataPlanTest, BindingChangesBetweenRowsReachTheNextCall) {
  // A static cursor reads bound columns too: SQL_ARD_TYPE follows each binding.
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_CURSOR_TYPE,
                              reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC)),
            SQL_SUCCESS)
      << StmtDiag();
  ASSERT_EQ(Exec("SELECT n, i FROM p ORDER BY n"), SQL_SUCCESS) << StmtDiag();
  char Bound[16];
  SQLLEN BoundLen = 0;
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, Bound, sizeof Bound, &BoundLen), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({2, SQL_ARD_TYPE, SQL_SUCCESS, 1, "3100"});
  int32_t Number = 0;
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_SLONG, &Number, 0, &BoundLen), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Number, 2);
  Check({2, SQL_ARD_TYPE, SQL_SUCCESS, 4, "02000000"});
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({2, SQL_ARD_TYPE, SQL_ERROR, 0, ""});
  EXPECT_EQ(State(), "07009") << "no binding left to name the type";
  Check({2, SQL_C_SSHORT, SQL_SUCCESS, 2, "0300"});
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);

  // Forward-only: a column the fetch wrote into its binding only is 07009 until it is unbound.
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_CURSOR_TYPE,
                              reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY)),
            SQL_SUCCESS)
      << StmtDiag();
  ASSERT_EQ(Exec("SELECT n, s FROM p ORDER BY n"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, Bound, sizeof Bound, &BoundLen), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_STREQ(Bound, "one");
  Check({2, SQL_C_CHAR, SQL_ERROR, 0, ""});
  EXPECT_EQ(State(), "07009");
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({2, SQL_C_CHAR, SQL_SUCCESS, 3, "74776f00"});
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, Bound, sizeof Bound, &BoundLen), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_STREQ(Bound, "three");
  Check({2, SQL_C_CHAR, SQL_ERROR, 0, ""});
  EXPECT_EQ(State(), "07009");
}

TEST_F(GetDataPlanTest, NewResultSetsOnTheHandleTakeNewPlans) {
  const SQLRETURN S = SQL_SUCCESS;
  struct TCase {
    const char* SQL;
    std::vector<TRead> Reads;  // of the first row
  };
  // Each text reads its columns with the C types of the one before, over other field types.
  const std::vector<TCase> Cases = {
      {"SELECT s, i FROM p ORDER BY n",
       {{1, SQL_C_CHAR, S, 3, "6f6e6500"}, {2, SQL_C_DEFAULT, S, 4, "01000000"}}},
      {"SELECT i, s FROM p ORDER BY n",
       {{1, SQL_C_CHAR, S, 1, "3100"}, {2, SQL_C_DEFAULT, S, 3, "6f6e6500"}}},
      {"SELECT b, s FROM p ORDER BY n",
       {{1, SQL_C_CHAR, S, 2, "303100"}, {2, SQL_C_DEFAULT, S, 3, "6f6e6500"}}},
      {"SELECT s, b FROM p ORDER BY n",
       {{1, SQL_C_CHAR, S, 3, "6f6e6500"}, {2, SQL_C_DEFAULT, S, 1, "01"}}},
      {"SELECT NULL, i FROM p ORDER BY n",
       {{1, SQL_C_CHAR, S, SQL_NULL_DATA, ""}, {2, SQL_C_DEFAULT, S, 4, "01000000"}}},
  };
  for (const bool More : {false, true}) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.SQL) + (More ? " after SQLMoreResults" : " after SQLCloseCursor"));
      ASSERT_EQ(Exec(C.SQL), SQL_SUCCESS) << StmtDiag();
      ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
      for (const TRead& R : C.Reads) Check(R);
      if (More)
        EXPECT_EQ(MoreResultsExport(Stmt), SQL_NO_DATA);
      else
        EXPECT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    }
  }

  // A catalog answer and a query in turn on the same handle.
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round + 1));
    ASSERT_EQ(TablesExport(Stmt, nullptr, 0, nullptr, 0, Text("p"), SQL_NTS, nullptr, 0),
              SQL_SUCCESS)
        << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    Check({3, SQL_C_CHAR, S, 1, "7000"});
    Check({4, SQL_C_CHAR, S, 5, "5441424c4500"});
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    ASSERT_EQ(Exec("SELECT n, i, s FROM p ORDER BY n"), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    Check({3, SQL_C_CHAR, S, 3, "6f6e6500"});
    Check({4, SQL_C_CHAR, SQL_ERROR, 0, ""});
    EXPECT_EQ(State(), "07009");
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  }
}

// The integer C types of unspecified sign follow the column: an unsigned field reads them as
// unsigned. The SQLite rules make no unsigned fields, so the test gives one its type.
TEST_F(GetDataPlanTest, UnsignedColumnsTakeTheUnsignedCTypes) {
  Run({"CREATE TABLE u(x INTEGER)", "INSERT INTO u VALUES(4000000000), (200)"});
  ASSERT_EQ(Exec("SELECT x FROM u ORDER BY x DESC"), SQL_SUCCESS) << StmtDiag();
  auto& Ird = Object<TODBCStatement>(Stmt).GetIRD();
  TQVFieldDesc* Field = static_cast<const TIRDesc&>(Ird.ReadRecord(1)).Field;
  ASSERT_NE(Field, nullptr);
  ASSERT_EQ(Field->Size, 4) << "an unsigned type of the same width";
  Field->SetDataType(fdtUInt32);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({1, SQL_C_LONG, SQL_SUCCESS, 4, "00286bee"});
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({1, SQL_C_TINYINT, SQL_SUCCESS, 1, "c8"});
  Check({1, SQL_C_SLONG, SQL_NO_DATA, 0, ""});
}

// Values that just fit their buffer, just do not, or reach it at an odd address arrive as the
// pieces of the general path: what was left to return, 01004 while something is.
TEST_F(GetDataPlanTest, ValuesAtTheEdgeOfTheirBuffer) {
  struct TCase {
    const char* Value;  // SQL of the one column
    SQLSMALLINT CType;
    SQLLEN BufferLength;
    size_t At;                    // the target's offset in an aligned buffer
    std::vector<SQLLEN> Lengths;  // of each piece; all but the last with 01004
    const char* Joined;           // hex of the pieces joined, terminating zeros left out
  };
  const std::vector<TCase> Cases = {
      {"v FROM e", SQL_C_CHAR, 4, 0, {3}, "616263"},
      {"v FROM e", SQL_C_CHAR, 3, 0, {3, 1}, "616263"},
      {"m FROM e", SQL_C_CHAR, 4, 0, {3}, "616263"},
      {"m FROM e", SQL_C_CHAR, 3, 0, {3, 1}, "616263"},
      {"b FROM e", SQL_C_BINARY, 3, 0, {3}, "0a0b0c"},
      {"b FROM e", SQL_C_BINARY, 2, 0, {3, 1}, "0a0b0c"},
      {"v FROM e", SQL_C_BINARY, 2, 0, {3, 1}, "616263"},
      {"v FROM e", SQL_C_WCHAR, 8, 0, {6}, "610062006300"},
      {"v FROM e", SQL_C_WCHAR, 7, 0, {6, 2}, "610062006300"},
      {"v FROM e", SQL_C_WCHAR, 8, 1, {6}, "610062006300"},
      {"v FROM e", SQL_C_WCHAR, 4, 1, {6, 4, 2}, "610062006300"},
      {"''", SQL_C_CHAR, 0, 0, {0}, ""},
      {"''", SQL_C_WCHAR, 1, 0, {0}, ""},
      {"x''", SQL_C_BINARY, 0, 0, {0}, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Value) + " as " + std::to_string(C.CType) + " into " +
                 std::to_string(C.BufferLength) + " at " + std::to_string(C.At));
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Exec(std::string("SELECT ") + C.Value), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    const size_t Zero = C.CType == SQL_C_CHAR ? 1 : C.CType == SQL_C_WCHAR ? 2 : 0;
    std::string Joined;
    for (size_t K = 0; K < C.Lengths.size(); ++K) {
      alignas(8) uint8_t Buf[64];
      std::memset(Buf, 0xEE, sizeof Buf);
      uint8_t* Target = Buf + C.At;
      SQLLEN Len = -7;
      const bool Last = K + 1 == C.Lengths.size();
      ASSERT_EQ(GetDataExport(Stmt, 1, C.CType, Target, C.BufferLength, &Len),
                Last ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO)
          << StmtDiag();
      EXPECT_EQ(Len, C.Lengths[K]);
      if (!Last) {
        EXPECT_EQ(State(), "01004");
      }
      const size_t Room =
          static_cast<size_t>(C.BufferLength) / (Zero == 2 ? 2 : 1) * (Zero == 2 ? 2 : 1);
      const size_t Fits = Room >= Zero ? Room - Zero : 0;
      const size_t Got = std::min(static_cast<size_t>(Len), Fits);
      Joined += Hex(Target, Got);
      if (Room >= Zero) {
        for (size_t Z = 0; Z < Zero; ++Z) EXPECT_EQ(Target[Got + Z], 0) << "terminating zero";
      }
      EXPECT_EQ(Target[C.BufferLength], 0xEE) << "written past the buffer";
    }
    EXPECT_EQ(Joined, C.Joined);
    char Buf[8];
    SQLLEN Len = -7;
    EXPECT_EQ(GetDataExport(Stmt, 1, C.CType, Buf, sizeof Buf, &Len), SQL_NO_DATA);
  }
}

}  // namespace
}  // namespace tvx::test
