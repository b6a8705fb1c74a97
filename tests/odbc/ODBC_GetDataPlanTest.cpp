// SQLGetData keeps what a column and C type resolve to from row to row: another C type on the
// same column, a binding changed between rows and a new result set on the same handle each
// take what fits them; values at the edge of their buffer arrive as the general path gives them.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ConnectFixture.h"
#include "access/QVAccessFields.h"
#include "core/QVFunctionsHex.h"
#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_SetPos.h"
#include "odbc/ODBC_Statement.h"
#include "sqlite/LiteRecordSet.h"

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

// The direct copies against the general read: one value of the block that the record could not
// hold (out of its field's range) sends every read of the block the general way. The same
// rows read by the same calls give the same return codes, states, lengths and bytes, the
// buffer's surroundings included, piece by piece.
TEST_F(GetDataPlanTest, DirectCopiesGiveWhatTheGeneralReadGives) {
  // Every value fits its field: the record holds it as it came.
  const std::string Rows[] = {
      "0, 0, 0.0, '', '', x'', 0, 0",
      "1, 1, 0.5, 'a', 'a', x'00', 1, 1",
      "-1, -1, -1.5, 'h\xC3\xA9llo', '\xE6\x97\xA5\xE6\x9C\xAC', x'0001020304', -1, -1.5",
      "127, 127, 3.4e38, 'ab' || char(0) || 'cd', 'x' || char(0), zeroblob(300), 127, 3.4e38",
      "128, 128, 1e39, CAST(x'FF41' AS TEXT), CAST(x'C3' AS TEXT), x'FF', 128, 1e39",
      "255, 255, -1e300, 123, 4.5, 'text in a blob column', 255, -1e300",
      "256, 256, 1e-50, x'6162', x'00', 7, 256, 1e-50",
      "32767, 32767, 1, 'twelve chars', '" + std::string(300, 'w') + "', x'0a0b', 32767, 1",
      "-32769, -32769, -0.0, 'x', 'y', x'01', -32768, -0.0",
      "2147483647, 2147483647, 2.5, '1', '2', x'02', 2, 2.5",
      "4000000000, -2147483648, 1e308, '-3', '4', x'03', 3, 1e308",
      "-4000000000, 65535, -3.5e38, '0.5', '', x'', 4, -3.5e38",
      "9223372036854775807, 65536, 9.2e18, '', '', x'', 5, 9.2e18",
      "-9223372036854775808, -65536, -9.2e18, '', '', x'', 6, -9.2e18",
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"};
  Run(
      {"CREATE TABLE v(n INTEGER PRIMARY KEY, i BIGINT, k INTEGER, r REAL, s VARCHAR(12), t TEXT, "
       "b BLOB, h SMALLINT, f FLOAT)"});
  for (size_t N = 0; N < std::size(Rows); ++N)
    Run({"INSERT INTO v VALUES(" + std::to_string(N + 1) + ", " + Rows[N] + ")"});
  // A value out of its field's range, noted beside the record.
  Run({"INSERT INTO v VALUES(99, 0, 4294967295, 0, '', '', x'', 0, 0)"});
  const SQLSMALLINT CTypes[] = {
      SQL_C_SLONG,    SQL_C_ULONG,    SQL_C_LONG,    SQL_C_SSHORT,  SQL_C_USHORT, SQL_C_SHORT,
      SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_BIT,    SQL_C_FLOAT,
      SQL_C_DOUBLE,   SQL_C_CHAR,     SQL_C_WCHAR,   SQL_C_BINARY,  SQL_C_DEFAULT};
  // Room and the target's offset in an aligned buffer; the last without an indicator.
  const struct {
    SQLLEN BufferLength;
    size_t At;
    bool Indicator;
  } Targets[] = {{0, 0, true}, {1, 0, true},  {2, 0, true},  {3, 0, true},    {7, 0, true},
                 {7, 1, true}, {64, 0, true}, {64, 1, true}, {1000, 0, true}, {64, 0, false}};
  const SQLUSMALLINT Columns = 9;

  auto FixedSize = [](SQLSMALLINT CType) -> size_t {
    switch (CType) {
      case SQL_C_CHAR:
      case SQL_C_WCHAR:
      case SQL_C_BINARY:
        return 0;
      case SQL_C_STINYINT:
      case SQL_C_UTINYINT:
      case SQL_C_BIT:
        return 1;
      case SQL_C_SSHORT:
      case SQL_C_USHORT:
      case SQL_C_SHORT:
        return 2;
      case SQL_C_SBIGINT:
      case SQL_C_UBIGINT:
      case SQL_C_DOUBLE:
        return 8;
      default:
        return 4;
    }
  };
  // The calls of one read on the current row, as text; reading column 1 first starts the column
  // over. Then, where not 0, is the C type of the calls after the first, into 64 bytes.
  auto Reads = [&](SQLHSTMT H, SQLUSMALLINT Column, SQLSMALLINT CType, SQLLEN Room, size_t At,
                   bool Indicator, SQLSMALLINT Then) {
    std::string Out;
    int32_t Key = 0;
    EXPECT_EQ(GetDataExport(H, 1, SQL_C_SLONG, &Key, 0, nullptr), SQL_SUCCESS);
    for (int Call = 0; Call < 4; ++Call) {
      alignas(16) uint8_t Buf[1100];
      std::memset(Buf, 0xEE, sizeof Buf);
      SQLLEN Len = -7;
      if (Call == 1 && Then) {
        CType = Then;
        Room = 64;
      }
      const SQLRETURN Rc =
          GetDataExport(H, Column, CType, Buf + At, Room, Indicator ? &Len : nullptr);
      Out += std::to_string(Rc) + ' ';
      if (Rc != SQL_SUCCESS && Rc != SQL_NO_DATA)
        Out += Diag(SQL_HANDLE_STMT, H).substr(0, 5) + ' ';
      Out += std::to_string(Len) + ' ' +
             Hex(Buf, At + static_cast<size_t>(std::max<SQLLEN>(Room, 16)) + 8) + '\n';
      // Nothing before the target or past its room (a fixed-size target's own size).
      const size_t Fixed = FixedSize(CType);
      const size_t End = At + (Fixed ? Fixed : static_cast<size_t>(Room));
      if (CType != SQL_C_DEFAULT &&
          (Hex(Buf, At) != std::string(2 * At, 'e') || Hex(Buf + End, 8) != "eeeeeeeeeeeeeeee"))
        Out += "written outside the target\n";
      if (Rc != SQL_SUCCESS_WITH_INFO) break;
    }
    return Out;
  };

  // The direct copies on a forward-only and on a static cursor; the general read on a static one
  // whose block holds the noted value.
  SQLHSTMT Cursors[3] = {Stmt, nullptr, nullptr};
  const SQLULEN Types[3] = {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC, SQL_CURSOR_STATIC};
  for (size_t C = 0; C < 3; ++C) {
    if (!Cursors[C]) {
      ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Cursors[C]), SQL_SUCCESS);
    }
    ASSERT_EQ(
        SetStmtAttrExport(Cursors[C], SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(Types[C])),
        SQL_SUCCESS);
    const std::string Select =
        std::string("SELECT n, i, k, r, s, t, b, h, f FROM v") + (C < 2 ? " WHERE n < 99" : "");
    ASSERT_EQ(ExecDirectExport(Cursors[C], Text(Select), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, Cursors[C]);
  }
  const SQLHSTMT General = Cursors[2];

  size_t Compared = 0, Differ = 0;
  for (size_t Row = 1; Row <= std::size(Rows); ++Row) {
    for (SQLHSTMT H : Cursors) {
      ASSERT_EQ(FetchExport(H), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, H);
      const auto& Rs =
          static_cast<const TSQLiteRecordSet&>(Object<TODBCStatement>(H).GetRecordSet());
      ASSERT_EQ(Rs.HasValueNotes(), H == General) << "only the general reads' block has a note";
    }
    for (SQLUSMALLINT Column = 2; Column <= Columns; ++Column)
      for (const SQLSMALLINT CType : CTypes)
        for (const auto& T : Targets)
          // A piece cut short, then the rest asked for in another C type.
          for (const SQLSMALLINT Then : {0, SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_SLONG}) {
            if (Then && (T.BufferLength != 3 || Then == CType)) continue;
            const std::string Want =
                Reads(General, Column, CType, T.BufferLength, T.At, T.Indicator, Then);
            for (size_t C = 0; C < 2; ++C) {
              const std::string Got =
                  Reads(Cursors[C], Column, CType, T.BufferLength, T.At, T.Indicator, Then);
              ++Compared;
              EXPECT_EQ(Got.find("outside"), std::string::npos) << Got;
              if (Got == Want) continue;
              if (++Differ <= 10)
                ADD_FAILURE() << (C ? "static" : "forward-only") << " row " << Row << " column "
                              << Column << " as " << CType << " into " << T.BufferLength << " at "
                              << T.At << (T.Indicator ? "" : " without an indicator")
                              << ", then as " << Then << "\ndirect:\n"
                              << Got << "general:\n"
                              << Want;
            }
          }
  }
  EXPECT_EQ(Differ, 0u) << "of " << Compared;
  for (size_t C = 1; C < 3; ++C) EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, Cursors[C]), SQL_SUCCESS);
}

// The plans hold across the rows of a block: SQLSetPos moves SQLGetData to each row in turn, in
// any order, with another column bound into the rowset's arrays or not, and over a rowset size
// changed between fetches.
TEST_F(GetDataPlanTest, PositionsWithinABlockReadTheirOwnRow) {
  const char* const Texts[] = {"6f6e6500", "74776f00", "746872656500"};  // one, two, three
  const char* const Blobs[] = {"01", "0202", "030303"};
  for (const SQLULEN Cursor : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN})
    for (const bool BindFirst : {false, true}) {
      SCOPED_TRACE(std::string(Cursor == SQL_CURSOR_STATIC ? "static" : "keyset") +
                   (BindFirst ? ", column 1 bound" : ""));
      ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
      ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
      ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(Cursor)),
                SQL_SUCCESS);
      ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3)),
                SQL_SUCCESS);
      int32_t N[3] = {};
      SQLLEN NLen[3] = {};
      if (BindFirst) {
        ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, N, 0, NLen), SQL_SUCCESS);
      }
      ASSERT_EQ(Exec("SELECT n, i, s, b FROM p ORDER BY n"), SQL_SUCCESS) << StmtDiag();
      ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
      if (BindFirst) {
        EXPECT_EQ(N[2], 3);
      }
      for (const SQLSETPOSIROW Row : {3, 1, 2, 2, 3}) {
        SCOPED_TRACE("row " + std::to_string(Row));
        ASSERT_EQ(SetPosExport(Stmt, Row, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
            << StmtDiag();
        const std::string Int = Hex(&Row, 1) + "000000";
        Check({2, SQL_C_SLONG, SQL_SUCCESS, 4, Int.c_str()});
        Check({3, SQL_C_CHAR, SQL_SUCCESS, static_cast<SQLLEN>(std::strlen(Texts[Row - 1]) / 2 - 1),
               Texts[Row - 1]});
        Check({4, SQL_C_BINARY, SQL_SUCCESS, static_cast<SQLLEN>(Row), Blobs[Row - 1]});
        Check({4, SQL_C_BINARY, SQL_NO_DATA, 0, ""});
      }
      // One row a fetch from here: the plans read the rows of the new rowset.
      ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1)),
                SQL_SUCCESS);
      ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << StmtDiag();
      Check({3, SQL_C_CHAR, SQL_SUCCESS, 3, Texts[1]});
      Check({2, SQL_C_SLONG, SQL_SUCCESS, 4, "02000000"});
    }
}

// A handle prepared anew reads the new text's columns, not the plans of the old one.
TEST_F(GetDataPlanTest, ANewPrepareTakesNewPlans) {
  const SQLRETURN S = SQL_SUCCESS;
  ASSERT_EQ(PrepareExport(Stmt, Text("SELECT s, i FROM p WHERE n = 1"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({1, SQL_C_CHAR, S, 3, "6f6e6500"});
  Check({2, SQL_C_SLONG, S, 4, "01000000"});
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(PrepareExport(Stmt, Text("SELECT i, b, s FROM p WHERE n = 3"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({1, SQL_C_CHAR, S, 1, "3300"});
  Check({2, SQL_C_BINARY, S, 3, "030303"});
  Check({3, SQL_C_CHAR, S, 5, "746872656500"});
  // Executed again: the same plans, the same values.
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({1, SQL_C_CHAR, S, 1, "3300"});
  Check({3, SQL_C_WCHAR, S, 10, "7400680072006500650000"});
}

// What the direct copies answer themselves or leave to the general read: the edges of each
// integer and float target, NULL with and without an indicator, empty text and bytes.
TEST_F(GetDataPlanTest, RangesNullsAndEmptyValues) {
  Run({"CREATE TABLE r(n INTEGER PRIMARY KEY, i BIGINT, d REAL, s VARCHAR(8), b BLOB)",
       "INSERT INTO r VALUES(1, 4000000000, 3.4e38, '', x''), (2, -1, 1e39, NULL, NULL), "
       "(3, 2147483647, -1e39, 'a', x'00'), (4, -2147483648, 0.25, '', x''), (5, 256, 0, '', "
       "x'')"});
  struct TCase {
    SQLLEN Row;
    TRead Read;
    const char* State;  // of an error
  };
  const SQLRETURN S = SQL_SUCCESS, E = SQL_ERROR;
  const std::vector<TCase> Cases = {
      {1, {2, SQL_C_SLONG, E, 0, ""}, "22003"},
      {1, {2, SQL_C_ULONG, S, 4, "00286bee"}, ""},
      {1, {2, SQL_C_SBIGINT, S, 8, "00286bee00000000"}, ""},
      {1, {3, SQL_C_FLOAT, S, 4, "9ec97f7f"}, ""},
      {1, {4, SQL_C_CHAR, S, 0, "00"}, ""},
      {1, {4, SQL_C_WCHAR, S, 0, "0000"}, ""},
      {1, {5, SQL_C_BINARY, S, 0, ""}, ""},
      {2, {2, SQL_C_ULONG, E, 0, ""}, "22003"},
      {2, {2, SQL_C_UTINYINT, E, 0, ""}, "22003"},
      {2, {2, SQL_C_STINYINT, S, 1, "ff"}, ""},
      {2, {3, SQL_C_FLOAT, E, 0, ""}, "22003"},
      {2, {3, SQL_C_DOUBLE, S, 8, "1d4a9cf487820748"}, ""},
      {2, {4, SQL_C_CHAR, S, SQL_NULL_DATA, ""}, ""},
      {2, {5, SQL_C_BINARY, S, SQL_NULL_DATA, ""}, ""},
      {3, {2, SQL_C_SLONG, S, 4, "ffffff7f"}, ""},
      {3, {2, SQL_C_SSHORT, E, 0, ""}, "22003"},
      {3, {3, SQL_C_FLOAT, E, 0, ""}, "22003"},
      {4, {2, SQL_C_SLONG, S, 4, "00000080"}, ""},
      {4, {2, SQL_C_ULONG, E, 0, ""}, "22003"},
      {4, {3, SQL_C_FLOAT, S, 4, "0000803e"}, ""},
      {5, {2, SQL_C_UTINYINT, E, 0, ""}, "22003"},
      {5, {2, SQL_C_BIT, E, 0, ""}, "22003"},
      {5, {2, SQL_C_USHORT, S, 2, "0001"}, ""},
  };
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_CURSOR_TYPE,
                              reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC)),
            SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT n, i, d, s, b FROM r"), SQL_SUCCESS) << StmtDiag();
  for (const TCase& C : Cases) {
    SCOPED_TRACE("row " + std::to_string(C.Row));
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, C.Row), SQL_SUCCESS) << StmtDiag();
    Check(C.Read);
    if (C.Read.Rc == SQL_ERROR) {
      EXPECT_EQ(State(), C.State);
    }
  }
  // NULL without an indicator: 22002, and the column is not used up by it.
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << StmtDiag();
  char Buf[8];
  EXPECT_EQ(GetDataExport(Stmt, 4, SQL_C_CHAR, Buf, sizeof Buf, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  Check({4, SQL_C_CHAR, S, SQL_NULL_DATA, ""});
  Check({4, SQL_C_CHAR, SQL_NO_DATA, 0, ""});
}

// SQL_ARD_TYPE follows the ARD however it changes between rows: a field set, a record set, a
// copy from another descriptor, and another descriptor put in its place.
TEST_F(GetDataPlanTest, ARDTypeFollowsEachChangeOfTheDescriptor) {
  const SQLRETURN S = SQL_SUCCESS;
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_CURSOR_TYPE,
                              reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC)),
            SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT n, i FROM p ORDER BY n"), SQL_SUCCESS) << StmtDiag();
  SQLHDESC Ard = nullptr;
  ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, &Ard), SQL_SUCCESS);
  ASSERT_EQ(
      SetDescField(Ard, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), 0),
      SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({2, SQL_ARD_TYPE, S, 1, "3100"});
  ASSERT_EQ(SetDescRec(Ard, 2, SQL_C_SSHORT, 0, 2, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({2, SQL_ARD_TYPE, S, 2, "0200"});

  // An explicit descriptor with SQL_C_DOUBLE, copied onto the ARD, then made the ARD itself.
  SQLHDESC Own = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, Dbc, &Own), SQL_SUCCESS);
  ASSERT_EQ(
      SetDescField(Own, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_DOUBLE), 0),
      SQL_SUCCESS);
  ASSERT_EQ(CopyDesc(Own, Ard), SQL_SUCCESS);
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({2, SQL_ARD_TYPE, S, 8, "0000000000000840"});
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(
      SetDescField(Own, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), 0),
      SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, Own), SQL_SUCCESS) << StmtDiag();
  Check({2, SQL_ARD_TYPE, S, 1, "3100"});
  // And back to the implicit one, which still holds the copy.
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, nullptr), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  Check({2, SQL_ARD_TYPE, S, 8, "0000000000000040"});
  ASSERT_EQ(FreeHandle(SQL_HANDLE_DESC, Own), SQL_SUCCESS);
}

}  // namespace
}  // namespace tvx::test
