// Keyset-driven and dynamic cursors: which queries are read by key and which fall back to a
// static cursor with 01S02, rows read by key against the engine's own answer, changes by
// another connection seen on fetch, rows that vanish, parameters, and the shape check.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_GetInfo.h"
#include "odbc/ODBC_Keyset.h"
#include "odbc/ODBC_Params.h"
#include "odbc/ODBC_SetPos.h"
#include "odbc/ODBC_Statement.h"
#include "sqlite/LiteParser.h"

namespace tvx::test {
namespace {

SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}
SQLPOINTER Num(SQLULEN V) { return reinterpret_cast<SQLPOINTER>(V); }

// Every row of Sql on the database at Path, read by the engine on a connection of its own:
// the columns joined by '|', NULL as "NULL".
std::vector<std::string> EngineRows(const std::string& Path, const std::string& Setup,
                                    const std::string& Sql) {
  std::vector<std::string> Rows;
  sqlite3* Db = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      (Setup.empty() || sqlite3_exec(Db, Setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)) {
    sqlite3_stmt* Stmt = nullptr;
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr) == SQLITE_OK)
      while (sqlite3_step(Stmt) == SQLITE_ROW) {
        std::string Row;
        for (int I = 0; I < sqlite3_column_count(Stmt); ++I) {
          if (I) Row += '|';
          const unsigned char* V = sqlite3_column_text(Stmt, I);
          Row += V ? reinterpret_cast<const char*>(V) : "NULL";
        }
        Rows.push_back(Row);
      }
    sqlite3_finalize(Stmt);
  }
  sqlite3_close(Db);
  return Rows;
}
std::vector<std::string> EngineRows(const std::string& Path, const std::string& Sql) {
  return EngineRows(Path, "", Sql);
}

// Sql run on the database at Path by a connection of its own: another writer.
void Write(const std::string& Path, const std::string& Sql) {
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* Error = nullptr;
  EXPECT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error), SQLITE_OK)
      << (Error ? Error : "");
  sqlite3_free(Error);
  sqlite3_close(Db);
}

class KeysetTest : public ConnectFixture {
 protected:
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("k.db")), SQL_SUCCESS) << DbcDiag();
    Write(Path(),
          "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT);"
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30) "
          "INSERT INTO t SELECT x, 'b' || x FROM c;"
          "CREATE TABLE n(x INTEGER, y TEXT); INSERT INTO n VALUES (1, 'p'), (1, 'p'), (2, NULL);"
          "CREATE TABLE w(k TEXT PRIMARY KEY, v) WITHOUT ROWID;"
          "INSERT INTO w VALUES ('x', 1), ('y', 2.5), ('z', NULL);"
          "CREATE TABLE c(p INTEGER, q INTEGER, r, PRIMARY KEY(p, q));"
          "INSERT INTO c VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, x'00ff');"
          "CREATE VIEW v AS SELECT a, b FROM t;"
          "CREATE TABLE \"x]y\"(k INTEGER PRIMARY KEY, \"b\"\"c\" TEXT);"
          "INSERT INTO \"x]y\" VALUES (1, 'p'), (2, 'q');");
    Stmt = NewStatement();
  }
  std::string Path() const { return File("k.db"); }
  SQLHSTMT NewStatement() const {
    SQLHANDLE H = nullptr;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &H), SQL_SUCCESS);
    return H;
  }
  SQLRETURN Attr(SQLINTEGER Attribute, SQLULEN Value) const {
    return SetStmtAttrExport(Stmt, Attribute, Num(Value));
  }
  SQLULEN GetAttr(SQLINTEGER Attribute) const {
    SQLULEN Value = 0xA5A5;
    EXPECT_EQ(GetStmtAttrExport(Stmt, Attribute, &Value), SQL_SUCCESS);
    return Value;
  }
  SQLRETURN Exec(const std::string& SQL) const {
    return ExecDirectExport(Stmt, Text(SQL), SQL_NTS);
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  std::string State() const { return StmtDiag().substr(0, 5); }
  // The current row's columns as text, as EngineRows writes them.
  std::string Row() const {
    SQLSMALLINT Count = 0;
    EXPECT_EQ(NumResultColsExport(Stmt, &Count), SQL_SUCCESS);
    std::string Out;
    for (SQLUSMALLINT C = 1; C <= Count; ++C) {
      char Buf[256] = {};
      SQLLEN Ind = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(GetDataExport(Stmt, C, SQL_C_CHAR, Buf, sizeof Buf, &Ind)))
          << StmtDiag();
      if (C > 1) Out += '|';
      Out += Ind == SQL_NULL_DATA ? "NULL" : Buf;
    }
    return Out;
  }
  // SQLFetchScroll one row at a time; the row, or "-" for SQL_NO_DATA.
  std::string Scroll(SQLSMALLINT Orientation, SQLLEN Offset = 0) const {
    const SQLRETURN Rc = FetchScrollExport(Stmt, Orientation, Offset);
    if (Rc == SQL_NO_DATA) return "-";
    EXPECT_TRUE(SQL_SUCCEEDED(Rc)) << StmtDiag();
    return Row();
  }
  std::vector<std::string> FetchAll() const {
    std::vector<std::string> Rows;
    for (SQLRETURN Rc; (Rc = FetchExport(Stmt)) != SQL_NO_DATA;) {
      if (!SQL_SUCCEEDED(Rc)) {
        ADD_FAILURE() << StmtDiag();
        break;
      }
      Rows.push_back(Row());
    }
    return Rows;
  }
  std::vector<std::string> EngineRowsAttached(const std::string& Sql) const {
    return EngineRows(Path(), "ATTACH DATABASE '" + File("aux.db") + "' AS aux", Sql);
  }
  TQVRecordSet& RecordSet() const { return Object<TODBCStatement>(Stmt).GetRecordSet(); }
  // A fresh table h of the keys 1 to Rows, and the statement closed and given a cursor type
  // and rowset size.
  void NumbersCursor(int Rows, SQLULEN Type, SQLULEN RowsetSize) const {
    Write(Path(),
          "DROP TABLE IF EXISTS h; CREATE TABLE h(a INTEGER PRIMARY KEY);"
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
              std::to_string(Rows) + ") INSERT INTO h SELECT x FROM c;");
    EXPECT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Type), SQL_SUCCESS);
    EXPECT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, RowsetSize), SQL_SUCCESS);
  }

  SQLHSTMT Stmt = nullptr;
};

// Each query under each cursor type: read by key where one table's keys identify its rows,
// else static with 01S02; either way the rows are the engine's own.
TEST_F(KeysetTest, QueriesReadByKeyOrStatic) {
  struct TCase {
    const char* Query;
    bool ByKey;
  };
  // clang-format off
  const TCase Cases[] = {
      {"SELECT a, b FROM t", true},
      {"SELECT * FROM t WHERE a > 3 ORDER BY b DESC", true},
      {"SELECT b, a FROM t AS x WHERE x.a % 7 = 0", true},
      {"SELECT a, b || '!' AS e FROM main.t", true},
      {"SELECT a FROM \"t\" WHERE a < 3", true},
      {"SELECT [a], `b` FROM [t] WHERE a > 27", true},
      {"SELECT k, \"b\"\"c\" FROM \"x]y\" WHERE k > 1", true},  // quotes inside the names
      {"SELECT a FROM t;", false},
      {"SELECT rowid, x, y FROM n", true},
      {"SELECT * FROM w", true},
      {"SELECT r, q, p FROM c ORDER BY r", true},
      {"SELECT a FROM t WHERE a IN (SELECT max(a) FROM t)", true},
      {"SELECT b FROM t", false},                      // the key is not in the result
      {"SELECT x, y FROM n", false},                   // no key at all
      {"SELECT * FROM v", false},                      // a view
      {"SELECT t.a, u.b FROM t JOIN t AS u ON u.a = t.a + 1", false},
      {"SELECT t.a, u.b FROM t, t AS u WHERE u.a = t.a", false},
      {"SELECT a, count(*) FROM t", false},
      {"SELECT count(*) FROM t", false},
      {"SELECT DISTINCT a FROM t", false},
      {"SELECT a FROM t GROUP BY a", false},
      {"SELECT a FROM t UNION SELECT a FROM t", false},
      {"SELECT a FROM t LIMIT 5", false},
      {"SELECT a FROM (SELECT a FROM t)", false},
      {"WITH s AS (SELECT a FROM t) SELECT a FROM s", false},
      {"SELECT a, sum(a) OVER () FROM t", false},
      {"SELECT 1", false},
  };
  // clang-format on
  for (const SQLULEN Type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.Query) + (Type == SQL_CURSOR_DYNAMIC ? " dynamic" : " keyset"));
      ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
      ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Type), SQL_SUCCESS);
      const SQLRETURN Rc = Exec(C.Query);
      if (C.ByKey) {
        EXPECT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
        EXPECT_EQ(GetAttr(SQL_ATTR_CURSOR_TYPE), Type);
        EXPECT_EQ(GetAttr(SQL_ATTR_CURSOR_SENSITIVITY), SQL_SENSITIVE);
        EXPECT_EQ(RecordSet().SmartFetchState, sfDataByKey);
        // The key queries described into a list of their own: the result's fields still
        // name tables of the record set.
        TQVRecordSet& Rs = RecordSet();
        for (int32_t I = 0; I < Rs.Fields->Count(); ++I) {
          const TQVTableInfo* Table = static_cast<TQVFieldDesc*>(Rs.Fields->Items(I))->TableInfo;
          bool Known = !Table;
          for (int32_t T = 0; T < Rs.TablesInfo->Count(); ++T)
            Known = Known || Rs.TablesInfo->GetItem(T) == Table;
          EXPECT_TRUE(Known) << Rs.Fields->Items(I)->Name;
        }
      } else {
        EXPECT_EQ(Rc, SQL_SUCCESS_WITH_INFO) << StmtDiag();
        EXPECT_EQ(State(), "01S02");
        EXPECT_EQ(GetAttr(SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
        EXPECT_EQ(GetAttr(SQL_ATTR_CURSOR_SENSITIVITY), SQL_INSENSITIVE);
      }
      EXPECT_EQ(FetchAll(), EngineRows(Path(), C.Query));
    }
  }
}

// A keyset keeps the rows it has read; a dynamic cursor reads a row again when the fetch comes
// back to it. Both see the new values of rows not read yet, lose rows deleted since, and know
// only the keys read at the opening.
TEST_F(KeysetTest, ChangesOfAnotherWriterShowOnFetch) {
  for (const SQLULEN Type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    SCOPED_TRACE(Type == SQL_CURSOR_DYNAMIC ? "dynamic" : "keyset");
    Write(Path(),
          "UPDATE t SET b = 'b' || a; DELETE FROM t WHERE a > 30;"
          "INSERT OR IGNORE INTO t VALUES (27, 'b27');");
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Type), SQL_SUCCESS);
    ASSERT_EQ(Exec("SELECT a, b FROM t ORDER BY a"), SQL_SUCCESS) << StmtDiag();
    // The first window of rows is read: 1 to 25.
    EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 1), "1|b1");
    Write(Path(),
          "UPDATE t SET b = 'new' WHERE a IN (5, 28); DELETE FROM t WHERE a = 27;"
          "INSERT INTO t VALUES (31, 'b31')");
    EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 26), "26|b26");
    EXPECT_EQ(Scroll(SQL_FETCH_NEXT), "28|new");  // 27 is gone
    EXPECT_EQ(Scroll(SQL_FETCH_LAST), "30|b30");  // 31 came after the keys
    EXPECT_EQ(Scroll(SQL_FETCH_NEXT), "-");
    EXPECT_EQ(Scroll(SQL_FETCH_ABSOLUTE, 5), Type == SQL_CURSOR_DYNAMIC ? "5|new" : "5|b5");
    EXPECT_EQ(Object<TODBCStatement>(Stmt).GetCursorRowCount(), 29);
  }
}

// Rows deleted before the fetch reaches them: a rowset takes the rows still there, and when
// every row behind the current one is gone the cursor is at its end.
TEST_F(KeysetTest, VanishedRowsLeaveTheRowset) {
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, 4), SQL_SUCCESS);
  int32_t Values[4] = {};
  SQLLEN Ind[4] = {};
  SQLUSMALLINT Status[4] = {};
  SQLULEN Fetched = 0;
  ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(Status)), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLULEN>(&Fetched)), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, Values, 0, Ind), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT a FROM t WHERE a <= 6 ORDER BY a"), SQL_SUCCESS) << StmtDiag();
  Write(Path(), "DELETE FROM t WHERE a IN (1, 3, 5, 6)");
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Fetched, 2u);
  EXPECT_EQ(Values[0], 2);
  EXPECT_EQ(Values[1], 4);
  const SQLUSMALLINT Expected[4] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_NOROW, SQL_ROW_NOROW};
  for (int I = 0; I < 4; ++I) EXPECT_EQ(Status[I], Expected[I]) << I;
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);

  // The last rows vanish while the cursor stands before them.
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT a FROM t ORDER BY a"), SQL_SUCCESS) << StmtDiag();
  // The first window reads the rows of the first 25 keys; the 26th, 30, is not read yet.
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Values[0], 2);
  ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, 25), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Values[0], 29);  // four of the first 29 are gone
  Write(Path(), "DELETE FROM t WHERE a = 30");
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Values[0], 29);

  // Three windows of vanished rows up to a row still there: the last one, or one whose rows
  // behind it vanished as well.
  Write(Path(), "CREATE TABLE h(a INTEGER PRIMARY KEY)");
  struct TFar {
    const char* Vanished;
    int32_t Left;
  };
  for (const TFar& Far :
       {TFar{"a BETWEEN 2 AND 99", 100}, TFar{"a BETWEEN 2 AND 97 OR a > 98", 98}}) {
    SCOPED_TRACE(Far.Vanished);
    Write(Path(),
          "DELETE FROM h; WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
          "WHERE x < 100) INSERT INTO h SELECT x FROM c;");
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Exec("SELECT a FROM h ORDER BY a"), SQL_SUCCESS) << StmtDiag();
    Write(Path(), std::string("DELETE FROM h WHERE ") + Far.Vanished);
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Values[0], 1);
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Values[0], Far.Left);
    EXPECT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  }
}

// SQL_ATTR_MAX_ROWS caps the keys read at the opening; the rows come by key as ever.
TEST_F(KeysetTest, MaxRowsCapsTheKeys) {
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC), SQL_SUCCESS);
  ASSERT_EQ(Attr(SQL_ATTR_MAX_ROWS, 7), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT a, b FROM t ORDER BY a DESC"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Object<TODBCStatement>(Stmt).GetCursorRowCount(), 7);
  EXPECT_EQ(FetchAll(), EngineRows(Path(), "SELECT a, b FROM t ORDER BY a DESC LIMIT 7"));
}

// Markers of the WHERE clause go with every statement read by key, with the values of the
// execution: rows read by key later do not look at the application's buffers again. A marker
// elsewhere keeps the cursor static. The prepared statement reads by key on each execution.
TEST_F(KeysetTest, ParametersAndReexecution) {
  ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC), SQL_SUCCESS);
  int32_t From = 20;
  char Skip[8] = "b25";
  SQLLEN Len = 0, SkipLen = SQL_NTS;
  ASSERT_EQ(
      PrepareExport(Stmt, Text("SELECT a, b FROM t WHERE a > ? AND b <> ? ORDER BY a"), SQL_NTS),
      SQL_SUCCESS);
  ASSERT_EQ(
      BindParameterExport(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &From, 0, &Len),
      SQL_SUCCESS);
  ASSERT_EQ(BindParameterExport(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, Skip,
                                sizeof Skip, &SkipLen),
            SQL_SUCCESS);
  for (const int32_t Value : {3, 26}) {
    SCOPED_TRACE(Value);
    From = Value;
    std::strcpy(Skip, "b25");
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(RecordSet().SmartFetchState, sfDataByKey);
    From = 1000;
    std::strcpy(Skip, "b29");
    EXPECT_EQ(FetchAll(),
              EngineRows(Path(), "SELECT a, b FROM t WHERE a > " + std::to_string(Value) +
                                     " AND b <> 'b25' ORDER BY a"));
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  }

  SQLHSTMT Other = NewStatement();
  ASSERT_EQ(SetStmtAttrExport(Other, SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_KEYSET_DRIVEN)),
            SQL_SUCCESS);
  ASSERT_EQ(BindParameterExport(Other, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &From, 0,
                                &Len),
            SQL_SUCCESS);
  EXPECT_EQ(ExecDirectExport(Other, Text("SELECT a, ? FROM t"), SQL_NTS), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, Other).substr(0, 5), "01S02");
  FreeHandle(SQL_HANDLE_STMT, Other);
}

// The positioned operations on a cursor read by key, for both kinds: update, refresh and
// delete a row of the rowset, add a row, and fetch by bookmark.
TEST_F(KeysetTest, PositionedOperations) {
  for (const SQLULEN Type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    SCOPED_TRACE(Type == SQL_CURSOR_DYNAMIC ? "dynamic" : "keyset");
    Write(Path(),
          "DELETE FROM t; INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three'), "
          "(4, 'four');");
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
    int32_t A[3] = {};
    SQLLEN AInd[3] = {};
    char B[3][16] = {};
    SQLLEN BInd[3] = {};
    uint64_t Marks[3] = {};
    SQLLEN MarkInd[3] = {};
    SQLUSMALLINT Status[3] = {};
    ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Type), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(Status)), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 0, SQL_C_VARBOOKMARK, Marks, sizeof Marks[0], MarkInd),
              SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, A, 0, AInd), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, B, sizeof B[0], BInd), SQL_SUCCESS);
    ASSERT_EQ(Exec("SELECT a, b FROM t ORDER BY a"), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << StmtDiag();
    const uint64_t Three = Marks[2];

    std::strcpy(B[1], "zwei");
    BInd[1] = SQL_NTS;
    ASSERT_EQ(SetPosExport(Stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Status[1], SQL_ROW_UPDATED);
    std::strcpy(B[1], "scratch");
    ASSERT_EQ(SetPosExport(Stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << StmtDiag();
    EXPECT_STREQ(B[1], "zwei");
    ASSERT_EQ(SetPosExport(Stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Status[0], SQL_ROW_DELETED);
    A[0] = 9;
    std::strcpy(B[0], "nine");
    BInd[0] = SQL_NTS;
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS);
    ASSERT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(EngineRows(Path(), "SELECT a, b FROM t ORDER BY a"),
              (std::vector<std::string>{"2|zwei", "3|three", "4|four", "9|nine"}));

    ASSERT_EQ(Attr(SQL_ATTR_FETCH_BOOKMARK_PTR, reinterpret_cast<SQLULEN>(&Three)), SQL_SUCCESS);
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(A[0], 3);
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << StmtDiag();
    EXPECT_STREQ(B[0], "zwei");
    ASSERT_EQ(Attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF), SQL_SUCCESS);
  }
}

// Queries that read by key could get wrong: every one gives the engine's own rows in the
// engine's order, read by key or static.
TEST_F(KeysetTest, ReadByKeyKeepsTheQuerysRows) {
  Write(Path(),
        "CREATE TABLE \"q\"\"t\"(\"k\"\"y\" INTEGER PRIMARY KEY, \"v w\" TEXT);"
        "INSERT INTO \"q\"\"t\" VALUES (1, 'one'), (2, 'two');"
        "CREATE TABLE kw(\"select\" INTEGER PRIMARY KEY, \"from\" TEXT);"
        "INSERT INTO kw VALUES (1, 'x'), (2, 'y');"
        "CREATE TABLE p(k TEXT PRIMARY KEY, v); "
        "INSERT INTO p VALUES ('x', 0);"
        "INSERT INTO p SELECT NULL, a FROM t;"
        "CREATE TABLE cn(p INTEGER, q INTEGER, r, PRIMARY KEY(p, q));"
        "INSERT INTO cn VALUES (NULL, 1, 'a'), (NULL, 1, 'b'), (2, 1, 'c');");
  // Reads main's schema first: a statement on aux alone would not see main's new tables.
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("SELECT count(*) FROM main.t"))) << StmtDiag();
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("ATTACH DATABASE '" + File("aux.db") + "' AS aux"))) << StmtDiag();
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("CREATE TABLE aux.t(a INTEGER, b TEXT PRIMARY KEY)")))
      << StmtDiag();
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("INSERT INTO aux.t VALUES (1, 'x'), (1, 'y'), (2, 'z')")));
  // clang-format off
  const char* const Queries[] = {
      "SELECT a, json_group_array(b) FROM t",
      "SELECT a, json_group_object(a, b) FROM t WHERE a < 10",
      "SELECT a, -a AS b FROM t ORDER BY b",
      "SELECT a AS b, b AS a FROM t ORDER BY a",
      "SELECT a, b FROM t ORDER BY 2 DESC",
      "SELECT a, b FROM aux.t",
      "SELECT b, a FROM aux.t ORDER BY b",
      "SELECT \"k\"\"y\", \"v w\" FROM \"q\"\"t\" ORDER BY 1",
      "SELECT k, v FROM p ORDER BY v",
      "SELECT \"select\", \"from\" FROM kw",
      "SELECT p, q, r FROM cn ORDER BY r",
      "SELECT _rowid_, x FROM n",
      "SELECT a, 'x FROM y' FROM t WHERE b <> 'LIMIT 1' ORDER BY a",
  };
  // clang-format on
  for (const SQLULEN Type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    for (const char* Query : Queries) {
      SCOPED_TRACE(std::string(Query) + (Type == SQL_CURSOR_DYNAMIC ? " dynamic" : " keyset"));
      ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
      ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, Type), SQL_SUCCESS);
      const SQLRETURN Rc = Exec(Query);
      EXPECT_TRUE(SQL_SUCCEEDED(Rc)) << StmtDiag();
      if (!SQL_SUCCEEDED(Rc)) continue;
      EXPECT_EQ(FetchAll(), EngineRowsAttached(Query));
    }
  }
}

// What SQLGetInfo tells of the two kinds is what the tests above show them doing.
TEST_F(KeysetTest, InfoTellsWhatTheCursorsDo) {
  auto Info = [&](SQLUSMALLINT Type) {
    SQLUINTEGER Value = 0;
    EXPECT_EQ(GetInfoExport(Dbc, Type, &Value, sizeof Value, nullptr), SQL_SUCCESS) << Type;
    return Value;
  };
  const SQLUINTEGER Scroll = Info(SQL_SCROLL_OPTIONS);
  EXPECT_EQ(Scroll & (SQL_SO_KEYSET_DRIVEN | SQL_SO_DYNAMIC),
            SQL_SO_KEYSET_DRIVEN | SQL_SO_DYNAMIC);
  struct TCase {
    SQLUSMALLINT Attributes1, Attributes2;
    bool SeesUpdates;
  };
  for (const TCase& C :
       {TCase{SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2, false},
        TCase{SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2, true}}) {
    SCOPED_TRACE(C.Attributes1);
    const SQLUINTEGER One = Info(C.Attributes1);
    const SQLUINTEGER Two = Info(C.Attributes2);
    const SQLUINTEGER Moves = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE;
    const SQLUINTEGER SetPos =
        SQL_CA1_POS_POSITION | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH;
    EXPECT_EQ(One & (Moves | SetPos | SQL_CA1_BULK_ADD), Moves | SetPos | SQL_CA1_BULK_ADD);
    EXPECT_EQ(
        One & (SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE | SQL_CA1_SELECT_FOR_UPDATE),
        0u);
    EXPECT_EQ(Two & SQL_CA2_SENSITIVITY_ADDITIONS, 0u);
    EXPECT_EQ(Two & SQL_CA2_SENSITIVITY_DELETIONS, SQL_CA2_SENSITIVITY_DELETIONS);
    EXPECT_EQ((Two & SQL_CA2_SENSITIVITY_UPDATES) != 0, C.SeesUpdates);
  }
}

TEST(KeysetShape, TextsOfOneTable) {
  struct TCase {
    const char* SQL;
    const char* Table;  // nullptr: not keyable
  };
  // clang-format off
  const TCase Cases[] = {
      {"SELECT a FROM t", "t"},
      {"select a from [my t] as x where x.a = ? order by a desc", "[my t]"},
      {"SELECT a FROM t;", nullptr},
      {"SELECT a FROM main.\"t\" x -- comment\n WHERE (a) IN (SELECT b FROM u GROUP BY b)", "\"t\""},
      {"SELECT (a + 1) * 2 FROM t", "t"},
      {"SELECT a FROM t WHERE a IN (SELECT count(*) FROM u)", "t"},
      {"SELECT a FROM t;;", nullptr},
      {"SELECT a FROM t; SELECT 1", nullptr},
      {"SELECT a FROM t AS", nullptr},
      {"SELECT a FROM main.", nullptr},
      {"SELECT a FROM", nullptr},
      {"SELECT a", nullptr},
      {"SELECT a FROM t x y", nullptr},
      {"SELECT a FROM t NATURAL JOIN u", nullptr},
      {"SELECT a FROM t LEFT JOIN u ON 1", nullptr},
      {"SELECT a FROM t ORDER BY ?", nullptr},
      {"SELECT a FROM t ORDER BY a LIMIT 1", nullptr},
      {"SELECT a FROM t WHERE a = 1 EXCEPT SELECT 1", nullptr},
      {"SELECT a FROM t WINDOW w AS ()", nullptr},
      {"SELECT count (*) FROM t", nullptr},
      {"SELECT max(a) FILTER (WHERE a > 1) FROM t", nullptr},
      {"SELECT ALL a FROM t", "t"},
      {"SELECT a, json_group_array(b) FROM t", nullptr},
      {"SELECT a, -a AS b FROM t ORDER BY b", nullptr},
      {"SELECT a, -a \"B\" FROM t ORDER BY [b] DESC", nullptr},
      {"SELECT a, CASE WHEN a THEN 1 END z FROM t WHERE z > 0", nullptr},
      {"SELECT a, b FROM t ORDER BY 2", nullptr},
      {"SELECT a, b FROM t ORDER BY a, +2", nullptr},
      {"SELECT a AS k, b FROM t AS x ORDER BY x.k, length(b) * 2", "t"},
      {"SELECT a FROM t)", nullptr},
      {"SELECT a FROM (t)", nullptr},
      {"INSERT INTO t SELECT a FROM t", nullptr},
      {"", nullptr},
  };
  // clang-format on
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    std::string Table = "stale";
    const bool Keyable = ParseKeyableQuery(C.SQL, TParserClassOf<TLiteParser>::Instance(), Table);
    EXPECT_EQ(Keyable, C.Table != nullptr);
    if (C.Table) {
      EXPECT_EQ(Table, C.Table);
    }
  }
}

// A dynamic cursor lets go of a window's rows when it loads the next one, and reads them again
// when it comes back. A rowset that spans two windows, with rows deleted by another statement
// since the first window was read, holds the rows still there, in order, each with its own
// values; the fetches after it go on with the rows behind.
TEST_F(KeysetTest, DynamicRowsetAcrossTwoWindowsSkipsRowsDeletedSince) {
  Write(Path(),
        "CREATE TABLE h(a INTEGER PRIMARY KEY, b TEXT);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 60) "
        "INSERT INTO h SELECT x, 'b' || x FROM c;");
  struct TCase {
    const char* Table;
    const char* Deleted;  // the rows deleted between the two fetches
    SQLLEN Second;        // the absolute row of the spanning rowset
    std::vector<int32_t> Rowset;
  };
  // The first fetch reads the window of rows 1 to 25; t has 30 rows, h 60, so the window that
  // h's row 26 brings holds no row before it.
  const TCase Cases[] = {
      {"t", "24", 23, {23, 25, 26, 27, 28}},      // a row of the window read before
      {"t", "26", 23, {23, 24, 25, 27, 28}},      // a row of the window not read yet
      {"t", "24, 26", 22, {22, 23, 25, 27, 28}},  // one of each
      {"t", "23, 24, 25", 23, {26, 27, 28, 29, 30}},
      {"t", "23, 24, 25, 26, 27, 28, 29, 30", 23, {}},
      {"h", "24, 27", 23, {23, 25, 26, 28, 29}},
      // Of the rows that the window of the rowset's unread part reads only one is left.
      {"t", "26, 28, 29, 30", 24, {24, 25, 27}},
      {"t", "24, 25, 26, 28, 29, 30", 24, {27}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Table) + " without " + C.Deleted);
    Write(Path(), std::string("DELETE FROM t; DELETE FROM h;") +
                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                      "WHERE x < 60) INSERT INTO h SELECT x, 'b' || x FROM c;"
                      "INSERT INTO t SELECT a, b FROM h WHERE a <= 30;");
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, 5), SQL_SUCCESS);
    int32_t A[5] = {};
    SQLLEN AInd[5] = {};
    SQLUSMALLINT Status[5] = {};
    SQLULEN Fetched = 0;
    ASSERT_EQ(Attr(SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(Status)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLULEN>(&Fetched)), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, A, 0, AInd), SQL_SUCCESS);
    const std::string Query = std::string("SELECT a, b FROM ") + C.Table + " ORDER BY a";
    ASSERT_EQ(Exec(Query), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << StmtDiag();
    SQLHSTMT Other = NewStatement();
    const std::string Delete =
        std::string("DELETE FROM ") + C.Table + " WHERE a IN (" + C.Deleted + ")";
    ASSERT_EQ(ExecDirectExport(Other, Text(Delete), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, Other);
    FreeHandle(SQL_HANDLE_STMT, Other);

    const SQLRETURN Rc = FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, C.Second);
    if (C.Rowset.empty()) {
      EXPECT_EQ(Rc, SQL_NO_DATA) << StmtDiag();
      continue;
    }
    ASSERT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(Fetched, C.Rowset.size());
    std::vector<std::string> Rows;
    for (SQLUSMALLINT R = 0; R < Fetched; ++R) {
      EXPECT_EQ(A[R], C.Rowset[R]) << R;
      EXPECT_EQ(Status[R], SQL_ROW_SUCCESS) << R;
      // Each row of the rowset is still there to be read.
      ASSERT_EQ(SetPosExport(Stmt, R + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
          << StmtDiag();
      Rows.push_back(Row());
    }
    for (SQLRETURN Next; (Next = FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA;) {
      ASSERT_EQ(Next, SQL_SUCCESS) << StmtDiag();
      for (SQLUSMALLINT R = 0; R < Fetched; ++R) {
        ASSERT_EQ(SetPosExport(Stmt, R + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
        Rows.push_back(Row());
      }
    }
    EXPECT_EQ(Rows, EngineRows(Path(), std::string("SELECT a, b FROM ") + C.Table + " WHERE a >= " +
                                           std::to_string(C.Rowset[0]) + " ORDER BY a"));
  }
}

// A dynamic cursor lets go of the rows it read; rows deleted far back before it, and every row
// behind it, leave it at its end, not on a row it showed before. A row left far behind it is the
// next one.
TEST_F(KeysetTest, DynamicCursorAfterDeletesOnBothSidesFarBack) {
  struct TCase {
    SQLULEN RowsetSize;
    const char* Deleted;
    std::vector<std::string> Next;  // the rows of the fetches after the cursor's row 250
  };
  const TCase Cases[] = {
      {1, "a > 100", {}},
      {5, "a > 100", {}},
      {1, "a > 100 AND a <> 290", {"290"}},
      {5, "a > 100 AND a NOT IN (280, 290)", {"280", "290"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.RowsetSize) + " rows, deleted " + C.Deleted);
    NumbersCursor(300, SQL_CURSOR_DYNAMIC, C.RowsetSize);
    std::vector<int32_t> A(C.RowsetSize);
    std::vector<SQLLEN> Ind(C.RowsetSize);
    SQLULEN Fetched = 0;
    ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLULEN>(&Fetched)), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, A.data(), 0, Ind.data()), SQL_SUCCESS);
    ASSERT_EQ(Exec("SELECT a FROM h ORDER BY a"), SQL_SUCCESS) << StmtDiag();
    for (SQLULEN Read = 0; Read < 250; Read += C.RowsetSize)
      ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(A[C.RowsetSize - 1], 250);
    Write(Path(), std::string("DELETE FROM h WHERE ") + C.Deleted);
    std::vector<std::string> Next;
    for (SQLRETURN Rc; (Rc = FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0)) != SQL_NO_DATA;) {
      ASSERT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
      ASSERT_LE(Next.size(), 4u) << "the cursor does not reach its end";
      for (SQLULEN R = 0; R < Fetched; ++R) Next.push_back(std::to_string(A[R]));
    }
    EXPECT_EQ(Next, C.Next);
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(A[Fetched - 1], C.Next.empty() ? 100 : std::stoi(C.Next.back()));
  }
}

// PRIOR and LAST step back a rowset's worth of rows before those rows are read; rows deleted
// since are stepped over as well, so the rowset ends right before the one it left, or at the end.
TEST_F(KeysetTest, PriorAndLastStepOverRowsDeletedSince) {
  struct TCase {
    SQLLEN Start;  // the absolute row fetched before the delete
    const char* Deleted;
    SQLSMALLINT Orientation;
    std::vector<int32_t> Rowset, Next;  // the rowset, and the one of a further PRIOR
  };
  const TCase Cases[] = {
      {61, "57, 59", SQL_FETCH_PRIOR, {54, 55, 56, 58, 60}, {49, 50, 51, 52, 53}},
      {61, "56, 57, 58, 59, 60", SQL_FETCH_PRIOR, {51, 52, 53, 54, 55}, {46, 47, 48, 49, 50}},
      // More windows than a few of rows deleted right before the rowset.
      {261, "a BETWEEN 30 AND 260", SQL_FETCH_PRIOR, {25, 26, 27, 28, 29}, {20, 21, 22, 23, 24}},
      {1, "297, 299", SQL_FETCH_LAST, {294, 295, 296, 298, 300}, {289, 290, 291, 292, 293}},
      // Every row from the one stepped back to on deleted: the last rowset still there.
      {61, "a >= 56", SQL_FETCH_PRIOR, {51, 52, 53, 54, 55}, {46, 47, 48, 49, 50}},
      {1, "a > 295", SQL_FETCH_LAST, {291, 292, 293, 294, 295}, {286, 287, 288, 289, 290}},
      // Fewer rows than a rowset before it: the first rowset.
      {6, "2, 4", SQL_FETCH_PRIOR, {1, 3, 5, 6, 7}, {}},
  };
  for (const SQLULEN Type : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::to_string(Type) + " from " + std::to_string(C.Start) + " without " +
                   C.Deleted);
      NumbersCursor(300, Type, 5);
      int32_t A[5] = {};
      SQLLEN Ind[5] = {};
      SQLULEN Fetched = 0;
      ASSERT_EQ(Attr(SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLULEN>(&Fetched)), SQL_SUCCESS);
      ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, A, 0, Ind), SQL_SUCCESS);
      ASSERT_EQ(Exec("SELECT a FROM h ORDER BY a"), SQL_SUCCESS) << StmtDiag();
      // The fetch reads the window from its first row on: the rows before it are not read yet.
      ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_ABSOLUTE, C.Start), SQL_SUCCESS) << StmtDiag();
      const std::string Where =
          std::strchr(C.Deleted, 'a') ? C.Deleted : std::string("a IN (") + C.Deleted + ")";
      Write(Path(), "DELETE FROM h WHERE " + Where);
      auto Rowset = [&](SQLSMALLINT Orientation) {
        std::vector<int32_t> Rows;
        const SQLRETURN Rc = FetchScrollExport(Stmt, Orientation, 0);
        if (Rc == SQL_NO_DATA) return Rows;
        EXPECT_TRUE(SQL_SUCCEEDED(Rc)) << StmtDiag();
        for (SQLULEN R = 0; R < Fetched; ++R) {
          Rows.push_back(A[R]);
          EXPECT_EQ(SetPosExport(Stmt, static_cast<SQLSETPOSIROW>(R + 1), SQL_POSITION,
                                 SQL_LOCK_NO_CHANGE),
                    SQL_SUCCESS);
          EXPECT_EQ(Row(), std::to_string(A[R]));
        }
        return Rows;
      };
      EXPECT_EQ(Rowset(C.Orientation), C.Rowset);
      EXPECT_EQ(Rowset(SQL_FETCH_PRIOR), C.Next);
    }
  }
}

}  // namespace
}  // namespace tvx::test
