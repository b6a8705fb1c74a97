// Values in the application's ODBC structures through whole statements: numeric, date, GUID
// and bit parameters stored by the engine, and the same values read back through SQLGetData
// and bound columns, with the descriptor's precision and scale and the SQLSTATEs of bad values.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Params.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}

uint64_t Magnitude(const SQL_NUMERIC_STRUCT& N) {
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I) V = (V << 8) | N.val[I];
  return V;
}

class ConvertTest : public ConnectFixture {
 protected:
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("c.db")), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }
  SQLRETURN Exec(const std::string& SQL) const {
    return ExecDirectExport(Stmt, Text(SQL), SQL_NTS);
  }
  // Runs a query and moves to its first row.
  void Select(const std::string& SQL) const {
    CloseCursorExport(Stmt);
    FreeStmtExport(Stmt, SQL_UNBIND);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(SQL))) << SQL << ": " << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << SQL << ": " << StmtDiag();
  }
  SQLRETURN Bind(SQLUSMALLINT Number, SQLSMALLINT CType, SQLSMALLINT SQLType, SQLULEN Size,
                 SQLSMALLINT Digits, void* Value, SQLLEN* Length = nullptr) const {
    return BindParameterExport(Stmt, Number, SQL_PARAM_INPUT, CType, SQLType, Size, Digits, Value,
                               0, Length);
  }
  // The first row of Sql, read by a connection of its own: columns joined by '|'.
  std::string Stored(const std::string& Sql) const { return QueryRow(File("c.db"), Sql); }
  SQLHDESC Ard() const {
    SQLHDESC Desc = nullptr;
    GetStmtAttrExport(Stmt, SQL_ATTR_APP_ROW_DESC, &Desc);
    return Desc;
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  std::string State() const { return StmtDiag().substr(0, 5); }

  SQLHSTMT Stmt = nullptr;
};

// 12345 at scale 2 stored as 123.45; read back at the ARD's precision and scale, or at the
// default scale 0 (the fraction cut, 01S07) where the column has no record.
TEST_F(ConvertTest, NumericParameterAndTheReadsAtEachScale) {
  ASSERT_EQ(Exec("CREATE TABLE n(v NUMERIC(10,2), w NUMERIC(10,2))"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(PrepareExport(Stmt, Text("INSERT INTO n VALUES(?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQL_NUMERIC_STRUCT Positive{10, 2, 1, {0x39, 0x30}};
  SQL_NUMERIC_STRUCT Negative{10, 2, 0, {0x39, 0x30}};
  ASSERT_EQ(Bind(1, SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, &Positive), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(Bind(2, SQL_C_NUMERIC, SQL_NUMERIC, 10, 2, &Negative), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Stored("SELECT typeof(v), v, w FROM n"), "real|123.45|-123.45");
  FreeStmtExport(Stmt, SQL_RESET_PARAMS);

  Select("SELECT v, w FROM n");
  SQLHDESC Desc = Ard();
  ASSERT_NE(Desc, nullptr);
  ASSERT_EQ(SetDescField(Desc, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_NUMERIC), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Desc, 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(10), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Desc, 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  SQL_NUMERIC_STRUCT Num{};
  SQLLEN Len = 0;
  ASSERT_EQ(GetDataExport(Stmt, 1, SQL_ARD_TYPE, &Num, sizeof Num, &Len), SQL_SUCCESS)
      << StmtDiag();
  EXPECT_EQ(Len, 19);
  EXPECT_EQ(Num.precision, 10);
  EXPECT_EQ(Num.scale, 2);
  EXPECT_EQ(Num.sign, 1);
  EXPECT_EQ(Magnitude(Num), 12345u);
  Num = {};
  EXPECT_EQ(GetDataExport(Stmt, 2, SQL_C_NUMERIC, &Num, sizeof Num, &Len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01S07");
  EXPECT_EQ(Num.scale, 0);
  EXPECT_EQ(Num.sign, 0);
  EXPECT_EQ(Magnitude(Num), 123u);

  // A bound column reads at its record's precision and scale too.
  Select("SELECT w FROM n");
  CloseCursorExport(Stmt);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_NUMERIC, &Num, sizeof Num, &Len), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(10), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(1), 0),
            SQL_SUCCESS);
  ASSERT_EQ(SetDescField(Ard(), 1, SQL_DESC_DATA_PTR, &Num, 0), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT w FROM n"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01S07");
  EXPECT_EQ(Num.scale, 1);
  EXPECT_EQ(Num.sign, 0);
  EXPECT_EQ(Magnitude(Num), 1234u);
}

// Texts and stored values read as SQL_C_TYPE_DATE: an impossible calendar date is 22018, not a
// date rolled over into the next month.
TEST_F(ConvertTest, DateTargetsOfTextsAndDateColumns) {
  ASSERT_EQ(Exec("CREATE TABLE d(v DATE)"), SQL_SUCCESS) << StmtDiag();
  struct TCase {
    const char* Value;
    SQLRETURN Rc;  // of the text, and of the DATE column unless ColumnRc says otherwise
    const char* State;
    int Year, Month, Day;
    SQLRETURN ColumnRc = SQL_SUCCESS_WITH_INFO + 1;
  };
  const std::vector<TCase> Cases = {
      {"2023-02-30", SQL_ERROR, "22018", 0, 0, 0},
      {"2023-13-01", SQL_ERROR, "22018", 0, 0, 0},
      {"2023-02-28x", SQL_ERROR, "22018", 0, 0, 0},
      {"2024-02-29", SQL_SUCCESS, "", 2024, 2, 29},
      // The DATE column's reader keeps the date alone.
      {"2023-02-28 10:00:00", SQL_SUCCESS_WITH_INFO, "01S07", 2023, 2, 28, SQL_SUCCESS},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Value);
    CloseCursorExport(Stmt);
    const SQLRETURN Deleted = Exec("DELETE FROM d");
    ASSERT_TRUE(Deleted == SQL_SUCCESS || Deleted == SQL_NO_DATA) << StmtDiag();
    ASSERT_EQ(Exec(std::string("INSERT INTO d VALUES('") + C.Value + "')"), SQL_SUCCESS)
        << StmtDiag();
    for (const bool Column : {true, false}) {
      SCOPED_TRACE(Column ? "DATE column" : "text");
      // A bad value fails its own read only: the row arrives, the other column with it.
      Select(Column ? "SELECT v, 7 FROM d" : "SELECT CAST(v AS TEXT), 7 FROM d");
      const bool Plain = Column && C.ColumnRc != SQL_SUCCESS_WITH_INFO + 1;
      SQL_DATE_STRUCT D{};
      SQLLEN Len = 0;
      EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_TYPE_DATE, &D, sizeof D, &Len),
                Plain ? C.ColumnRc : C.Rc);
      EXPECT_EQ(State(), Plain ? "" : C.State);
      EXPECT_EQ(std::vector<int>({D.year, D.month, D.day}),
                std::vector<int>({C.Year, C.Month, C.Day}));
      SQLINTEGER Seven = 0;
      EXPECT_EQ(GetDataExport(Stmt, 2, SQL_C_SLONG, &Seven, 0, &Len), SQL_SUCCESS);
      EXPECT_EQ(Seven, 7);
      // The stored text is not lost.
      if (C.Rc == SQL_ERROR) {
        char Buf[32] = {};
        CloseCursorExport(Stmt);
        Select(Column ? "SELECT v FROM d" : "SELECT CAST(v AS TEXT) FROM d");
        EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_SUCCESS);
        EXPECT_STREQ(Buf, C.Value);
      }
    }
  }
}

// A GUID parameter stores its braceless text; that text in either case or braced, and 16
// bytes in a BLOB, read back as the same structure through SQLGetData and a bound column.
TEST_F(ConvertTest, GuidBothWays) {
  ASSERT_EQ(Exec("CREATE TABLE g(t TEXT, u UNIQUEIDENTIFIER, b BLOB)"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(PrepareExport(Stmt, Text("INSERT INTO g VALUES(?, ?, NULL)"), SQL_NTS), SQL_SUCCESS);
  const SQLGUID Guid{0x6F9619FF, 0x8B86, 0xD011, {0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF}};
  SQLGUID In = Guid;
  ASSERT_EQ(Bind(1, SQL_C_GUID, SQL_GUID, 36, 0, &In), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(Bind(2, SQL_C_GUID, SQL_GUID, 36, 0, &In), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  FreeStmtExport(Stmt, SQL_RESET_PARAMS);
  EXPECT_EQ(Stored("SELECT typeof(t), t, u = t FROM g"),
            "text|6F9619FF-8B86-D011-B42D-00C04FC964FF|1");

  ASSERT_EQ(Exec("UPDATE g SET b = x'FF19966F868B11D0B42D00C04FC964FF'"), SQL_SUCCESS);
  const std::string Query = "SELECT t, u, b, lower(t), '{' || t || '}' FROM g";
  Select(Query);
  for (SQLUSMALLINT Column = 1; Column <= 5; ++Column) {
    SCOPED_TRACE(Column);
    SQLGUID Out{};
    SQLLEN Len = 0;
    ASSERT_EQ(GetDataExport(Stmt, Column, SQL_C_GUID, &Out, sizeof Out, &Len), SQL_SUCCESS)
        << StmtDiag();
    EXPECT_EQ(Len, 16);
    EXPECT_EQ(std::memcmp(&Out, &Guid, sizeof Guid), 0);
  }

  SQLGUID Bound[5]{};
  SQLLEN Len[5]{};
  CloseCursorExport(Stmt);
  for (SQLUSMALLINT Column = 1; Column <= 5; ++Column)
    ASSERT_EQ(BindColExport(Stmt, Column, SQL_C_GUID, &Bound[Column - 1], sizeof(SQLGUID),
                            &Len[Column - 1]),
              SQL_SUCCESS);
  ASSERT_EQ(Exec(Query), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  for (int I = 0; I < 5; ++I) {
    EXPECT_EQ(Len[I], 16);
    EXPECT_EQ(std::memcmp(&Bound[I], &Guid, sizeof Guid), 0) << I;
  }
}

// SQL_C_BIT parameters store 0 and 1; values read as SQL_C_BIT follow the SQL-to-C rules: a
// fraction is cut (01S07), outside [0, 2) is 22003, a text that is no number 22018.
TEST_F(ConvertTest, BitParametersAndTargets) {
  ASSERT_EQ(Exec("CREATE TABLE b(v BIT, i INTEGER)"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(PrepareExport(Stmt, Text("INSERT INTO b VALUES(?, ?)"), SQL_NTS), SQL_SUCCESS);
  unsigned char Bit = 0;
  ASSERT_EQ(Bind(1, SQL_C_BIT, SQL_BIT, 1, 0, &Bit), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(Bind(2, SQL_C_BIT, SQL_INTEGER, 0, 0, &Bit), SQL_SUCCESS) << StmtDiag();
  for (unsigned char V : {1, 0}) {
    Bit = V;
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  }
  FreeStmtExport(Stmt, SQL_RESET_PARAMS);
  EXPECT_EQ(Stored("SELECT group_concat(typeof(v) || ':' || v || ':' || i, ',') FROM b"),
            "integer:1:1,integer:0:0");

  // Integer targets share the rules: whole digits lost are 22003, a fraction cut 01S07.
  struct TCase {
    const char* Value;
    SQLSMALLINT CType;
    SQLRETURN Rc;
    const char* State;
    int Result;  // the target's first byte, -1 when nothing is written
  };
  const std::vector<TCase> Cases = {
      {"v FROM b WHERE rowid = 1", SQL_C_BIT, SQL_SUCCESS, "", 1},
      {"v FROM b WHERE rowid = 2", SQL_C_BIT, SQL_SUCCESS, "", 0},
      {"v FROM b WHERE rowid = 1", SQL_C_STINYINT, SQL_SUCCESS, "", 1},
      {"v FROM b WHERE rowid = 1", SQL_C_CHAR, SQL_SUCCESS, "", '1'},
      {"v FROM b WHERE rowid = 2", SQL_C_WCHAR, SQL_SUCCESS, "", '0'},
      {"i FROM b WHERE rowid = 1", SQL_C_BIT, SQL_SUCCESS, "", 1},
      {"'1'", SQL_C_BIT, SQL_SUCCESS, "", 1},
      {"1.5", SQL_C_BIT, SQL_SUCCESS_WITH_INFO, "01S07", 1},
      {"0.25", SQL_C_BIT, SQL_SUCCESS_WITH_INFO, "01S07", 0},
      {"2", SQL_C_BIT, SQL_ERROR, "22003", -1},
      {"-1", SQL_C_BIT, SQL_ERROR, "22003", -1},
      {"-0.5", SQL_C_BIT, SQL_ERROR, "22003", -1},
      {"'x'", SQL_C_BIT, SQL_ERROR, "22018", -1},
      {"127.5", SQL_C_STINYINT, SQL_SUCCESS_WITH_INFO, "01S07", 127},
      {"-128.5", SQL_C_STINYINT, SQL_SUCCESS_WITH_INFO, "01S07", 0x80},
      {"128", SQL_C_STINYINT, SQL_ERROR, "22003", -1},
      {"255.9", SQL_C_UTINYINT, SQL_SUCCESS_WITH_INFO, "01S07", 255},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Value) + " as " + std::to_string(C.CType));
    Select(std::string("SELECT ") + C.Value);
    unsigned char Out[8];
    std::memset(Out, 0xEE, sizeof Out);
    SQLLEN Len = 0;
    EXPECT_EQ(GetDataExport(Stmt, 1, C.CType, Out, sizeof Out, &Len), C.Rc);
    EXPECT_EQ(State(), C.State);
    EXPECT_EQ(Out[0], C.Result < 0 ? 0xEE : C.Result);
  }
}

}  // namespace
}  // namespace tvx::test
