// Parameters through their exports: the argument checks of SQLBindParameter, SQLNumParams and
// SQLDescribeParam, the values the engine stores for each binding (read back with typeof and
// hex on the same file), parameter arrays with their status arrays, and data at execution.
#include <gtest/gtest.h>

#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Params.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

// ODBC entry points take their input text as a non-const SQLCHAR*, so the const is cast away. The
// result points into S: a temporary string made for the argument lives until the end of the full
// expression, which covers the call, but a stored result would dangle.
SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}

// Runs Sql on the file with a connection of its own: the first row's columns joined by '|'.
std::string Query(const std::string& Path, const std::string& Sql) { return QueryRow(Path, Sql); }

// Each test starts with one connected handle Dbc on p.db and one free statement Stmt. Results are
// read back through Rows on a connection of its own, so a test sees what the driver has committed,
// not what its own connection has pending. The transaction tests below depend on that.
class ParamsTest : public ConnectFixture {
 protected:
  // The base fixture has to be set up first, as DriverConnect needs the handles it makes. A failed
  // ASSERT here keeps the test body from running, so no test goes on with a null Stmt.
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("p.db")), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }
  // Returns the raw code instead of asserting, because callers expect different ones: SQL_SUCCESS
  // for a CREATE, SQL_NO_DATA for a DELETE on an empty table, or an error.
  SQLRETURN Exec(const std::string& SQL) const {
    return ExecDirectExport(Stmt, Text(SQL), SQL_NTS);
  }
  // A literal passed here becomes a std::string that dies when the call ends, while the tests
  // execute the text later. The driver must therefore not go back to this pointer after the
  // prepare.
  SQLRETURN Prepare(const std::string& SQL) const {
    return PrepareExport(Stmt, Text(SQL), SQL_NTS);
  }
  // A fresh table t and the statement prepared on Insert.
  void Table(const std::string& Columns, const std::string& Insert) {
    // The bindings of an earlier case go first: their buffers may be locals that no longer exist,
    // and the new text has markers of its own. Statement attributes such as the paramset size,
    // status pointer or bind offset are not reset here, so a test that sets them takes them back
    // itself where it matters. The ASSERTs below leave only this helper; the calling test goes on.
    FreeStmtExport(Stmt, SQL_RESET_PARAMS);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec("DROP TABLE IF EXISTS t")));
    ASSERT_EQ(Exec("CREATE TABLE t (" + Columns + ")"), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(Prepare(Insert), SQL_SUCCESS) << StmtDiag();
  }
  // The arguments are in the order of SQLBindParameter except Direction, which comes last so that
  // input parameters can leave it out. Value and Length are only remembered by the binding and
  // read at execution, so both have to outlive the next ExecuteExport.
  SQLRETURN Bind(SQLUSMALLINT Number, SQLSMALLINT CType, SQLSMALLINT SQLType, SQLULEN Size,
                 SQLSMALLINT Digits, void* Value, SQLLEN BufferLength, SQLLEN* Length,
                 SQLSMALLINT Direction = SQL_PARAM_INPUT) const {
    return BindParameterExport(Stmt, Number, Direction, CType, SQLType, Size, Digits, Value,
                               BufferLength, Length);
  }
  // Integer attributes travel inside the pointer argument, so this overload casts the number
  // itself. The one below passes a real address or nullptr. A plain literal 0 would fit both
  // overloads equally well and not compile; write SQLULEN{0} or nullptr.
  SQLRETURN SetAttr(SQLINTEGER Attribute, SQLULEN Value) const {
    return SetStmtAttrExport(Stmt, Attribute, reinterpret_cast<SQLPOINTER>(Value));
  }
  SQLRETURN SetAttr(SQLINTEGER Attribute, void* Value) const {
    return SetStmtAttrExport(Stmt, Attribute, Value);
  }
  // With no record to read the text is empty; the tables below use this by comparing the whole
  // text with "" when they expect no diagnostic, so an unexpected record shows up in full.
  std::string StmtDiag(SQLSMALLINT Record = 1) const { return Diag(SQL_HANDLE_STMT, Stmt, Record); }
  // The diagnostic text begins with the five characters of the SQLSTATE. Only the first record is
  // looked at, and an empty text gives an empty state.
  std::string State() const { return StmtDiag().substr(0, 5); }
  // Row and column of diagnostic record Record.
  std::pair<SQLLEN, SQLINTEGER> DiagPlace(SQLSMALLINT Record = 1) const {
    // -99 is neither a row or column number nor one of the negative values ODBC defines for these
    // fields, so a field the driver did not write is recognised.
    SQLLEN Row = -99;
    SQLINTEGER Column = -99;
    GetDiagField(SQL_HANDLE_STMT, Stmt, Record, SQL_DIAG_ROW_NUMBER, &Row, 0, nullptr);
    GetDiagField(SQL_HANDLE_STMT, Stmt, Record, SQL_DIAG_COLUMN_NUMBER, &Column, 0, nullptr);
    return {Row, Column};
  }
  // Without an argument this counts the rows of t, the usual check that a refused execution has
  // stored nothing. Columns of the row come back joined by '|', which is the form the expected
  // strings use.
  std::string Rows(const std::string& Sql = "SELECT count(*) FROM t") const {
    return Query(File("p.db"), Sql);
  }
  // Runs SQL on a second statement of the connection, made at the first call.
  void OtherSql(const char* SQL) {
    if (!Other) {
      ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
    }
    const SQLRETURN Rc = ExecDirectExport(Other, Text(SQL), SQL_NTS);
    // SQL_NO_DATA is a normal answer here: a DELETE that finds no rows returns it.
    ASSERT_TRUE(Rc == SQL_SUCCESS || Rc == SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, Other);
  }

  SQLHSTMT Stmt = nullptr;
  // Filled by OtherSql at its first call. Some tests declare a local of the same name, which hides
  // this one; those must not mix the two.
  SQLHSTMT Other = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Checks

TEST_F(ParamsTest, BindParameterChecksInOrder) {
  SQLINTEGER V = 0;
  SQLLEN N = 0;
  // State is the expected SQLSTATE, or "" where the binding has to be accepted.
  struct TCase {
    SQLUSMALLINT Number;
    SQLSMALLINT Direction, CType, SQLType;
    SQLULEN Size;
    SQLSMALLINT Digits;
    SQLLEN BufferLength;
    const char* State;
  };
  // The second row is wrong in number, direction, C type, SQL type and buffer length at once and
  // still has to answer 07009, which fixes that the number is checked first. The later rows break
  // one argument each and mark the limits: a numeric precision of 64 passes and 65 does not, a
  // scale may equal the precision (64, 64) but not exceed it (10, 11), and a timestamp takes 9
  // fractional digits but not 10.
  const TCase Cases[] = {
      {0, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, 0, "07009"},
      {0, 8, 3, 13, 0, 0, -1, "07009"},  // the number comes first
      {1, 8, SQL_C_SLONG, SQL_INTEGER, 0, 0, 0, "HY105"},
      {1, 16, SQL_C_SLONG, SQL_INTEGER, 0, 0, 0, "HY105"},
      {1, 1, 3, SQL_INTEGER, 0, 0, 0, "HY003"},
      {1, 1, SQL_C_SLONG, 13, 0, 0, 0, "HY004"},
      {1, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, -1, "HY090"},
      {1, 1, SQL_C_CHAR, SQL_DECIMAL, 10, 70, 0, "HY104"},
      {1, 1, SQL_C_CHAR, SQL_NUMERIC, 65, 0, 0, "HY104"},
      {1, 1, SQL_C_CHAR, SQL_NUMERIC, 10, 11, 0, "HY104"},
      {1, 1, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 29, 10, 0, "HY104"},
      {1, 1, SQL_C_CHAR, SQL_NUMERIC, 64, 64, 0, ""},
      {1, 1, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, 0, ""},
  };
  // All rows go to the same statement without a reset between them, so a refused binding must also
  // leave the statement fit for the next call.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Number) + "/" + std::to_string(C.SQLType) + "/" + C.State);
    const SQLRETURN Rc =
        Bind(C.Number, C.CType, C.SQLType, C.Size, C.Digits, &V, C.BufferLength, &N, C.Direction);
    if (*C.State) {
      EXPECT_EQ(Rc, SQL_ERROR);
      EXPECT_EQ(State(), C.State);
    } else {
      EXPECT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
    }
  }
}

// Follows one statement through its states: without a text the four calls are sequence errors
// (HY010), after a prepare the markers can be counted and described, and with only one of two
// parameters bound the execution is still refused.
TEST_F(ParamsTest, NumParamsAndDescribeParam) {
  SQLSMALLINT Count = -1;
  SQLPOINTER Token = nullptr;
  char Byte = 0;
  // A fresh statement has no text.
  EXPECT_EQ(NumParamsExport(Stmt, &Count), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(ParamDataExport(Stmt, &Token), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(PutDataExport(Stmt, &Byte, 1), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(DescribeParamExport(Stmt, 1, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");

  ASSERT_EQ(Exec("CREATE TABLE t (a, b)"), SQL_SUCCESS);
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  EXPECT_EQ(NumParamsExport(Stmt, &Count), SQL_SUCCESS);
  EXPECT_EQ(Count, 2);
  // The output pointers are optional: a null one is skipped and the call still succeeds, here and
  // in the DescribeParam call with four nulls further down.
  EXPECT_EQ(NumParamsExport(Stmt, nullptr), SQL_SUCCESS);
  SQLSMALLINT Type = 0, Digits = -1, Nullable = -1;
  SQLULEN Size = 0;
  EXPECT_EQ(DescribeParamExport(Stmt, 1, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS);
  // SQLite has no declared type for a marker, so an unbound parameter is reported with fixed
  // values, a nullable SQL_WVARCHAR of 4000, whatever the statement does with it.
  EXPECT_EQ(Type, SQL_WVARCHAR);
  EXPECT_EQ(Size, 4000u);
  EXPECT_EQ(Digits, 0);
  EXPECT_EQ(Nullable, SQL_NULLABLE);
  EXPECT_EQ(DescribeParamExport(Stmt, 2, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // The text has two markers, so 0 and 3 are the nearest numbers outside the range on either side.
  for (SQLUSMALLINT Bad : {0, 3}) {
    EXPECT_EQ(DescribeParamExport(Stmt, Bad, &Type, &Size, &Digits, &Nullable), SQL_ERROR);
    EXPECT_EQ(State(), "07009");
  }
  // A bound parameter describes its binding.
  SQL_TIMESTAMP_STRUCT Ts{};
  // Only parameter 2 is bound. That is enough to have it described by its binding, and it leaves
  // parameter 1 open for the 07002 check at the end.
  ASSERT_EQ(Bind(2, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, &Ts, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(DescribeParamExport(Stmt, 2, &Type, &Size, &Digits, &Nullable), SQL_SUCCESS);
  EXPECT_EQ(Type, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(Size, 29u);
  EXPECT_EQ(Digits, 9);
  // Without its bindings an execution is refused.
  EXPECT_EQ(ExecuteExport(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "07002");
}

// ---------------------------------------------------------------------------------------------
// Values

TEST_F(ParamsTest, ValuesReachTheEngineAsBound) {
  // One row is one execution of an INSERT with a single parameter: what is bound, into which
  // column type, and what typeof and hex read back. hex works on the text form of a number, so the
  // integer 42 is expected as 3432.
  struct TCase {
    const char* Name;
    SQLSMALLINT CType, SQLType;
    SQLULEN Size;
    SQLSMALLINT Digits;
    std::vector<uint8_t> Value;  // the C value's bytes
    SQLLEN Length;               // through StrLen_or_Ind
    // Binds a null pointer in place of the value. It is legal with length 0, which stores an empty
    // text, and HY009 with a length of 3.
    bool NullPointer;
    // An empty string declares the column without a type. SQLite then applies no affinity, and the
    // stored type is the one the driver bound.
    const char* Column;  // the declared type of the one column
    // Two values are special: nullptr stands for the timestamp text in TsHex, and "length" means
    // that only the length is compared.
    const char* Stored;  // typeof|hex, or the SQLSTATE of the failure
  };
  auto Bytes = [](const auto& V) {
    std::vector<uint8_t> B(sizeof V);
    std::memcpy(B.data(), &V, sizeof V);
    return B;
  };
  auto Str = [](const std::string& S) { return std::vector<uint8_t>(S.begin(), S.end()); };
  // One unit, one unit and a surrogate pair, so 4 UTF-16 units for 3 characters. As UTF-8 they
  // take 1, 3 and 4 bytes: 61, E282AC and F09D849E.
  const std::u16string Wide = u"a\u20AC\U0001D11E";
  std::vector<uint8_t> WideBytes(Wide.size() * 2);
  std::memcpy(WideBytes.data(), Wide.data(), WideBytes.size());
  // UTF-16 in little-endian byte order: 'x', the high surrogate D800 with no partner, 'y'. The
  // unpaired unit is expected as the replacement character U+FFFD, EFBFBD in UTF-8, while its
  // neighbours stay intact.
  std::vector<uint8_t> LoneSurrogate = {'x', 0, 0x00, 0xD8, 'y', 0};
  // The fraction field counts nanoseconds, so 123456000 is .123456 of a second. The stored text is
  // expected without the trailing zeros, even with 9 digits bound.
  SQL_TIMESTAMP_STRUCT Ts{2024, 1, 2, 3, 4, 5, 123456000};
  SQL_TIMESTAMP_STRUCT BadTs{2024, 13, 2, 3, 4, 5, 0};
  SQL_TIMESTAMP_STRUCT Feb30{2023, 2, 30, 25, 61, 0, 0};
  SQL_DATE_STRUCT Date{2024, 2, 29};
  SQL_TIMESTAMP_STRUCT WithTime{2024, 2, 29, 1, 0, 0, 0};
  // The sum is 0.30000000000000004, not 0.3. The text form SQLite gives to hex shows only 0.3, so
  // the loop adds an exact comparison for this case.
  const double Sum = 0.1 + 0.2;
  // Precision 4, scale 2 and sign 0, which means negative. The value bytes are little-endian:
  // 0x04E2 is 1250, and with two decimals that is -12.50.
  SQL_NUMERIC_STRUCT Numeric{4, 2, 0, {0xE2, 0x04}};  // -12.50
  SQL_TIME_STRUCT BadTime{25, 0, 0};
  SQLGUID Guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const std::string Long(10000, 'x');
  // The hex form of "2024-01-02 03:04:05.123456", shared by the two cases that store Ts as a
  // timestamp and as text.
  const std::string TsHex = "323032342D30312D30322030333A30343A30352E313233343536";
  // A character column size counts characters, and each may take four bytes of UTF-8: VARCHAR(10)
  // accepts 40 bytes and refuses 41 with 22001. Size 0 and the largest size both let 10000 bytes
  // through. The same bad timestamp gives 22007 when bound as a timestamp and 22008 when bound as
  // text, and a date refuses a time part instead of dropping it.
  const TCase Cases[] = {
      {"ulong to integer", SQL_C_ULONG, SQL_INTEGER, 0, 0, Bytes(uint32_t{4294967295u}), 0, false,
       "INTEGER", "integer|34323934393637323935"},
      {"sbigint out of integer", SQL_C_SBIGINT, SQL_INTEGER, 0, 0, Bytes(int64_t{3000000000}), 0,
       false, "INTEGER", "22003"},
      {"stinyint to tinyint", SQL_C_STINYINT, SQL_TINYINT, 0, 0, Bytes(int8_t{-128}), 0, false,
       "INTEGER", "integer|2D313238"},
      {"double to wvarchar, real column", SQL_C_DOUBLE, SQL_WVARCHAR, 0, 0, Bytes(Sum), 0, false,
       "REAL", "real|302E33"},
      {"double to integer", SQL_C_DOUBLE, SQL_INTEGER, 0, 0, Bytes(2.5), 0, false, "INTEGER",
       "01S07"},
      {"wchar to wvarchar", SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, WideBytes, SQL_NTS, false, "TEXT",
       "text|61E282ACF09D849E"},
      {"no terminating zero", SQL_C_CHAR, SQL_VARCHAR, 10, 0, Str("abc"), SQL_NTS, false, "TEXT",
       "text|616263"},
      {"lone surrogate", SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, LoneSurrogate, 6, false, "TEXT",
       "text|78EFBFBD79"},
      {"char to varchar(10), 40 bytes", SQL_C_CHAR, SQL_VARCHAR, 10, 0, Str(std::string(40, 'a')),
       40, false, "TEXT", "length"},
      {"char to varchar(10), 41 bytes", SQL_C_CHAR, SQL_VARCHAR, 10, 0, Str(std::string(41, 'a')),
       41, false, "TEXT", "22001"},
      {"column size 0", SQL_C_CHAR, SQL_VARCHAR, 0, 0, Str(Long), SQL_NTS, false, "TEXT", "length"},
      {"largest column size", SQL_C_CHAR, SQL_LONGVARCHAR, ~SQLULEN{0}, 0, Str(Long), SQL_NTS,
       false, "TEXT", "length"},
      {"empty without a buffer", SQL_C_CHAR, SQL_VARCHAR, 10, 0, {}, 0, true, "TEXT", "text|"},
      {"length 3 without a buffer", SQL_C_CHAR, SQL_VARCHAR, 10, 0, {}, 3, true, "TEXT", "HY009"},
      {"binary to wvarchar",
       SQL_C_BINARY,
       SQL_WVARCHAR,
       10,
       0,
       {0x00, 0xFF, 0x00},
       3,
       false,
       "TEXT",
       "blob|00FF00"},
      {"timestamp to timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, Bytes(Ts), 0,
       false, "TEXT", nullptr},
      {"timestamp to wvarchar", SQL_C_TYPE_TIMESTAMP, SQL_WVARCHAR, 40, 0, Bytes(Ts), 0, false,
       "TEXT", nullptr},
      {"month 13 to timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, Bytes(BadTs), 0,
       false, "TEXT", "22007"},
      {"month 13 to wvarchar", SQL_C_TYPE_TIMESTAMP, SQL_WVARCHAR, 40, 0, Bytes(BadTs), 0, false,
       "TEXT", "22008"},
      {"february 30th", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 0, Bytes(Feb30), 0, false,
       "TEXT", "22007"},
      {"date to date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, Bytes(Date), 0, false, "TEXT",
       "text|323032342D30322D3239"},
      {"time part to date", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, 10, 0, Bytes(WithTime), 0, false,
       "TEXT", "22008"},
      {"bad date text", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, Str("2023-02-30"), SQL_NTS, false, "TEXT",
       "22018"},
      {"date text", SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0, Str(" 2023-02-28 "), SQL_NTS, false,
       "TEXT", "text|323032332D30322D32382030303A30303A3030"},
      {"text to integer", SQL_C_CHAR, SQL_INTEGER, 0, 0, Str("x1"), SQL_NTS, false, "INTEGER",
       "22018"},
      {"decimal text", SQL_C_CHAR, SQL_DECIMAL, 10, 2, Str("12.50"), SQL_NTS, false, "",
       "text|31322E3530"},
      {"length -5", SQL_C_SLONG, SQL_INTEGER, 0, 0, Bytes(int32_t{1}), -5, false, "INTEGER",
       "07S01"},
      {"length -7", SQL_C_CHAR, SQL_VARCHAR, 10, 0, Str("abc"), -7, false, "TEXT", "HY090"},
      {"numeric structure", SQL_C_NUMERIC, SQL_NUMERIC, 4, 2, Bytes(Numeric), 0, false, "",
       "text|2D31322E3530"},
      {"float to varchar", SQL_C_FLOAT, SQL_VARCHAR, 20, 0, Bytes(0.1f), 0, false, "TEXT",
       "text|302E31"},
      {"hour 25", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, Bytes(BadTime), 0, false, "TEXT", "22007"},
      {"guid", SQL_C_GUID, SQL_GUID, 36, 0, Bytes(Guid), 0, false, "TEXT",
       "text|30313032303330342D303530362D303730382D303930412D304230433044304530463130"},
      {"default C type", SQL_C_DEFAULT, SQL_INTEGER, 0, 0, Bytes(int32_t{42}), 0, false, "INTEGER",
       "integer|3432"},
      {"null", SQL_C_SLONG, SQL_INTEGER, 0, 0, Bytes(int32_t{1}), SQL_NULL_DATA, false, "INTEGER",
       "null|"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A table per case gives the column its declared type. The call also drops the previous
    // binding, which pointed into the Value of the last round.
    Table(std::string("v ") + C.Column, "INSERT INTO t VALUES (?)");
    // A writable copy that lives until the end of the round, because the binding only keeps the
    // address and ExecuteExport reads it later.
    std::vector<uint8_t> Value = C.Value;
    Value.resize(Value.size() + 2);  // room for a terminating zero character
    // Past the buffer length: a text without its zero must stop at its buffer's end.
    if (std::string(C.Name) == "no terminating zero") Value[3] = 'x';
    SQLLEN Length = C.Length;
    // The buffer length is the size of the original bytes, without the two added ones. In the case
    // without a terminating zero, the buffer therefore ends after "abc" although an 'x' follows it
    // in memory, and reading on would store "abcx".
    ASSERT_EQ(Bind(1, C.CType, C.SQLType, C.Size, C.Digits, C.NullPointer ? nullptr : Value.data(),
                   static_cast<SQLLEN>(C.Value.size()), &Length),
              SQL_SUCCESS)
        << StmtDiag();
    // 99 is no parameter status, so a status the driver did not write fails the comparison below.
    SQLUSMALLINT Status = 99;
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, &Status), SQL_SUCCESS);
    const SQLRETURN Rc = ExecuteExport(Stmt);
    const std::string Stored = C.Stored ? C.Stored : "text|" + TsHex;
    // The length alone does not tell a SQLSTATE from a stored value, as "text|" and "null|" have
    // five characters too. The missing '|' decides.
    if (Stored.size() == 5 && Stored.find('|') == std::string::npos) {  // an SQLSTATE
      EXPECT_EQ(State(), Stored);
      if (Stored == "01S07") {
        EXPECT_EQ(Rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(Status, SQL_PARAM_SUCCESS_WITH_INFO);
        // 01S07 is a warning: the row is written, with 2.5 cut to 2.
        EXPECT_EQ(Rows("SELECT typeof(v), v FROM t"), "integer|2");
      } else {
        EXPECT_EQ(Rc, SQL_ERROR);
        EXPECT_EQ(Status, SQL_PARAM_ERROR);
        // Even a single set is numbered: the record names row 1 and parameter 1.
        EXPECT_EQ(DiagPlace(), std::make_pair(SQLLEN{1}, SQLINTEGER{1}));
        EXPECT_EQ(Rows(), "0");
      }
    } else {
      EXPECT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
      EXPECT_EQ(Status, SQL_PARAM_SUCCESS);
      const std::string Got = Rows("SELECT typeof(v), hex(v) FROM t");
      if (Stored == "length") {  // long texts: their length
        // The long values are ASCII, so the number of characters SQLite counts equals the number
        // of bytes bound.
        EXPECT_EQ(Rows("SELECT length(v) FROM t"), std::to_string(C.Value.size()));
      } else {
        EXPECT_EQ(Got, Stored);
      }
    }
    if (std::string(C.Name) == "double to wvarchar, real column") {
      // The comparison inside SQLite is on the full double, so it fails if the value passed
      // through a shortened text on its way.
      EXPECT_EQ(Rows("SELECT v = 0.30000000000000004 FROM t"), "1");
    }
  }
}

// The plan's fast conversions give what the general one gives, for the bindings that take
// them, and the bindings they do not fit keep the general one.
TEST(ParamsPlan, FastConversionsMatchTheGeneralOne) {
  // Needs no database: it calls the plan and the conversion directly. Fast is the shortcut that
  // PlanValueConversion is expected to choose for the pair of types.
  struct TCase {
    int16_t CType, SQLType;
    TParamFast Fast;
  };
  // A shortcut fits where no value can fall out of range: a 32-bit integer into BIGINT is taken as
  // it is, while SBIGINT to INTEGER, SLONG to SMALLINT and UBIGINT to BIGINT need a range check
  // and keep the general path. So do conversions between numbers and text, and UTF-16.
  const TCase Cases[] = {
      {SQL_C_SBIGINT, SQL_BIGINT, pfInt64},  {SQL_C_SBIGINT, SQL_INTEGER, pfNone},
      {SQL_C_SLONG, SQL_INTEGER, pfInt32},   {SQL_C_SLONG, SQL_BIGINT, pfInt32},
      {SQL_C_SLONG, SQL_SMALLINT, pfNone},   {SQL_C_UBIGINT, SQL_BIGINT, pfNone},
      {SQL_C_DOUBLE, SQL_DOUBLE, pfDouble},  {SQL_C_DOUBLE, SQL_NUMERIC, pfDouble},
      {SQL_C_DOUBLE, SQL_VARCHAR, pfNone},   {SQL_C_CHAR, SQL_VARCHAR, pfText},
      {SQL_C_CHAR, SQL_INTEGER, pfNone},     {SQL_C_BINARY, SQL_VARBINARY, pfBytes},
      {SQL_C_BINARY, SQL_WVARCHAR, pfBytes}, {SQL_C_WCHAR, SQL_WVARCHAR, pfNone},
  };
  const int64_t Integers[] = {0, -1, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
  // Negative zero and NaN are here because the usual comparison cannot judge them; see the memcmp
  // below.
  const double Reals[] = {0.1 + 0.2, -0.0, 1e308, std::numeric_limits<double>::quiet_NaN()};
  const std::string Texts[] = {"", "abc", std::string(11, 'x')};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "C type " << C.CType << " to " << C.SQLType);
    TParamPlan Fast;
    ASSERT_TRUE(PlanValueConversion(C.CType, C.SQLType, 0, 0, Fast));
    EXPECT_EQ(Fast.Fast, C.Fast);
    // The limit is set by hand, before the plan is copied, so that both plans carry it. The
    // 11-byte text then exceeds it in both, while the empty one and "abc" fit.
    Fast.MaxUnits = 10;
    // The two plans differ in nothing but Fast, so a difference in the results can only come from
    // the shortcut.
    TParamPlan General = Fast;
    General.Fast = pfNone;
    std::vector<std::string> Inputs;
    if (Fast.FixedSize == 8 || Fast.FixedSize == 4)
      for (int64_t I : Integers) {
        std::string Bytes(Fast.FixedSize, '\0');
        if (Fast.Source == psDouble) {
          const double D = static_cast<double>(I);
          std::memcpy(Bytes.data(), &D, sizeof D);
        } else {
          // For a 4-byte type only the lower half of each integer is copied. INT32_MIN and
          // INT32_MAX arrive as they are, INT64_MIN becomes 0 and INT64_MAX becomes -1, which are
          // valid inputs as well.
          std::memcpy(Bytes.data(), &I, Fast.FixedSize);  // the low bytes on x86-64
        }
        Inputs.push_back(Bytes);
      }
    if (Fast.Source == psDouble)
      for (double D : Reals) Inputs.emplace_back(reinterpret_cast<const char*>(&D), sizeof D);
    // A plan without a fixed size takes text or bytes. The same three strings serve characters,
    // binary data and UTF-16, since what counts is that both plans answer alike.
    if (!Fast.FixedSize) Inputs.assign(std::begin(Texts), std::end(Texts));
    for (const std::string& In : Inputs) {
      const auto* Data = reinterpret_cast<const uint8_t*>(In.data());
      TParamValue A, B;
      const TSQLState SA = ConvertParamValue(Fast, Data, static_cast<int64_t>(In.size()), A);
      const TSQLState SB = ConvertParamValue(General, Data, static_cast<int64_t>(In.size()), B);
      // The states must agree for refused input too, for example for the text of 11 bytes.
      ASSERT_EQ(SA, SB) << In.size() << " bytes";
      // States above cLastWarning are errors and leave no value to compare. Warnings go on, as
      // they come with a converted value.
      if (SA > cLastWarning) continue;
      EXPECT_EQ(A.Kind, B.Kind);
      EXPECT_EQ(A.Integer, B.Integer);
      // Compared bit by bit: NaN is unequal to itself under ==, and -0.0 equals 0.0, so == would
      // both report a false difference and miss a lost sign.
      EXPECT_EQ(std::memcmp(&A.Real, &B.Real, sizeof A.Real), 0);
      // Data can be null for a value without bytes, and a std::string must not be built from a
      // null pointer.
      EXPECT_EQ(std::string(A.Data ? A.Data : "", A.Size),
                std::string(B.Data ? B.Data : "", B.Size));
    }
  }
}

// Interval structures: their literal text into character and interval types (another kind of
// the same class converted first), a single field into exact numbers.
TEST_F(ParamsTest, IntervalsReachTheEngine) {
  // Builds a day-to-second interval; kinds with fewer fields use the same structure and leave the
  // others 0. F is in millionths of a second: 500000 prints as .5 and 50000 as .05. Sign 1 makes
  // the interval negative.
  auto DaySecond = [](SQLINTERVAL Kind, SQLUINTEGER D, SQLUINTEGER H, SQLUINTEGER M, SQLUINTEGER S,
                      SQLUINTEGER F, SQLSMALLINT Sign = 0) {
    SQL_INTERVAL_STRUCT I{};
    I.interval_type = Kind;
    I.interval_sign = Sign;
    I.intval.day_second = {D, H, M, S, F};
    return I;
  };
  // The year-month class uses the other member of the intval union, so the kind and the member
  // have to match.
  auto YearMonth = [](SQLINTERVAL Kind, SQLUINTEGER Y, SQLUINTEGER M, SQLSMALLINT Sign = 0) {
    SQL_INTERVAL_STRUCT I{};
    I.interval_type = Kind;
    I.interval_sign = Sign;
    I.intval.year_month = {Y, M};
    return I;
  };
  struct TCase {
    SQLSMALLINT CType, SQLType;
    SQL_INTERVAL_STRUCT Value;
    const char* Column;
    const char* Stored;  // typeof|value, or the SQLSTATE (01S07: stored as well)
  };
  // The literals are written without padding ('1 2:3:4.5', '5:0') and carry the sign before the
  // quote. Only an interval of one field goes into an exact number. Losing a field (2:30 into
  // HOUR) is 22015, as is a month of 12 beside a year; 300 hours do not fit TINYINT (22003).
  // Several fields into an integer, a change between the year-month and day-time classes, and
  // DOUBLE, BIT or GUID targets are 07006.
  const TCase Cases[] = {
      {SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND,
       DaySecond(SQL_IS_DAY_TO_SECOND, 1, 2, 3, 4, 500000), "TEXT",
       "text|{INTERVAL '1 2:3:4.5' DAY TO SECOND}"},
      {SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_VARCHAR, YearMonth(SQL_IS_YEAR_TO_MONTH, 3, 2, 1), "TEXT",
       "text|{INTERVAL -'3-2' YEAR TO MONTH}"},
      {SQL_C_INTERVAL_SECOND, SQL_WVARCHAR, DaySecond(SQL_IS_SECOND, 0, 0, 0, 30, 50000), "TEXT",
       "text|{INTERVAL '30.05' SECOND}"},
      {SQL_C_DEFAULT, SQL_INTERVAL_MINUTE, DaySecond(SQL_IS_MINUTE, 0, 0, 45, 0, 0), "TEXT",
       "text|{INTERVAL '45' MINUTE}"},
      {SQL_C_INTERVAL_HOUR, SQL_INTERVAL_HOUR_TO_MINUTE, DaySecond(SQL_IS_HOUR, 0, 5, 0, 0, 0),
       "TEXT", "text|{INTERVAL '5:0' HOUR TO MINUTE}"},
      {SQL_C_INTERVAL_MONTH, SQL_INTEGER, YearMonth(SQL_IS_MONTH, 0, 7), "INTEGER", "integer|7"},
      {SQL_C_INTERVAL_MONTH, SQL_BIGINT, YearMonth(SQL_IS_MONTH, 0, 7, 1), "INTEGER", "integer|-7"},
      {SQL_C_INTERVAL_SECOND, SQL_NUMERIC, DaySecond(SQL_IS_SECOND, 0, 0, 0, 30, 500000), "NUMERIC",
       "real|30.5"},
      {SQL_C_INTERVAL_SECOND, SQL_INTEGER, DaySecond(SQL_IS_SECOND, 0, 0, 0, 30, 500000), "INTEGER",
       "01S07|integer|30"},
      {SQL_C_INTERVAL_HOUR, SQL_TINYINT, DaySecond(SQL_IS_HOUR, 0, 300, 0, 0, 0), "INTEGER",
       "22003"},
      {SQL_C_INTERVAL_HOUR_TO_MINUTE, SQL_INTERVAL_HOUR,
       DaySecond(SQL_IS_HOUR_TO_MINUTE, 0, 2, 30, 0, 0), "TEXT", "22015"},
      {SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_VARCHAR, YearMonth(SQL_IS_YEAR_TO_MONTH, 3, 12), "TEXT",
       "22015"},
      {SQL_C_INTERVAL_HOUR_TO_MINUTE, SQL_INTEGER, DaySecond(SQL_IS_HOUR_TO_MINUTE, 0, 2, 30, 0, 0),
       "INTEGER", "07006"},
      {SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_DAY, YearMonth(SQL_IS_YEAR_TO_MONTH, 3, 2),
       "TEXT", "07006"},
      {SQL_C_INTERVAL_DAY, SQL_DOUBLE, DaySecond(SQL_IS_DAY, 4, 0, 0, 0, 0), "REAL", "07006"},
      {SQL_C_INTERVAL_DAY, SQL_BIT, DaySecond(SQL_IS_DAY, 1, 0, 0, 0, 0), "INTEGER", "07006"},
      {SQL_C_INTERVAL_MINUTE, SQL_GUID, DaySecond(SQL_IS_MINUTE, 0, 0, 1, 0, 0), "TEXT", "07006"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.CType) + " to " + std::to_string(C.SQLType));
    Table(std::string("v ") + C.Column, "INSERT INTO t VALUES (?)");
    SQL_INTERVAL_STRUCT Value = C.Value;
    SQLLEN Length = 0;  // ignored: the structure has its fixed size
    // The binding has to succeed for every row, also for the pairs of types that cannot be
    // converted; those are refused with 07006 by the execution.
    ASSERT_EQ(Bind(1, C.CType, C.SQLType, 0, 0, &Value, 0, &Length), SQL_SUCCESS) << StmtDiag();
    const SQLRETURN Rc = ExecuteExport(Stmt);
    const std::string Stored = C.Stored;
    // No stored value in the table is five characters long, so the length is enough to pick out
    // the errors.
    if (Stored.size() == 5) {
      EXPECT_EQ(Rc, SQL_ERROR);
      EXPECT_EQ(State(), Stored);
      EXPECT_EQ(Rows(), "0");
    } else if (Stored.starts_with("01S07|")) {
      EXPECT_EQ(Rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(State(), "01S07");
      // Skips the six characters "01S07|" to get at the stored value.
      EXPECT_EQ(Rows("SELECT typeof(v), v FROM t"), Stored.substr(6));
    } else {
      EXPECT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
      EXPECT_EQ(Rows("SELECT typeof(v), v FROM t"), Stored);
    }
  }

  // The last case refused its binding at execution: nothing of it stays for the next run.
  ASSERT_EQ(FreeStmtExport(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  // SQL_NO_DATA says two things: the statement runs again after the refused binding was reset, and
  // the table was empty because the last case had stored nothing.
  EXPECT_EQ(Exec("DELETE FROM t"), SQL_NO_DATA) << StmtDiag();

  // An array of structures steps by their 28 bytes.
  Table("k INTEGER, v TEXT", "INSERT INTO t VALUES (?, ?)");
  SQLINTEGER Keys[3] = {1, 2, 3};
  SQL_INTERVAL_STRUCT Values[3] = {DaySecond(SQL_IS_DAY_TO_SECOND, 1, 2, 3, 4, 500000),
                                   DaySecond(SQL_IS_DAY_TO_SECOND, 5, 6, 7, 8, 0),
                                   DaySecond(SQL_IS_DAY_TO_SECOND, 9, 10, 11, 12, 250000, 1)};
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{3}), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, Keys, 0, nullptr), SQL_SUCCESS);
  // The buffer length is 0, so the step from one structure to the next has to come from the fixed
  // size of the C type. A wrong step would garble the second and third literal.
  ASSERT_EQ(
      Bind(2, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, 0, 6, Values, 0, nullptr),
      SQL_SUCCESS)
      << StmtDiag();
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Rows("SELECT group_concat(v, ';') FROM (SELECT v FROM t ORDER BY k)"),
            "{INTERVAL '1 2:3:4.5' DAY TO SECOND};{INTERVAL '5 6:7:8' DAY TO SECOND};"
            "{INTERVAL -'9 10:11:12.25' DAY TO SECOND}");
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
}

// Between executions of one prepared statement, each way an application can move its buffers
// without a new plan (another SQLBindParameter, the APD's pointers, the bind type, the bind
// offset, the paramset size) is read from where it now points.
TEST_F(ParamsTest, MovedBuffersAreReadAtTheirNewPlace) {
  Table("a INTEGER, b TEXT", "INSERT INTO t VALUES (?, ?)");
  // The application parameter descriptor behind Stmt. Writing its fields moves the buffers without
  // another SQLBindParameter, which is the quieter way a statement's pointers can change.
  SQLHDESC Apd = nullptr;
  ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_APP_PARAM_DESC, &Apd), SQL_SUCCESS);
  // Four slots of each, so that a row-wise stride of 8 bytes and an offset stay inside.
  SQLINTEGER First[4] = {1, 2, 3, 4}, Second[4] = {5, 6, 7, 8};
  // TextB is laid out so that each place it can be read from is recognisable: "wx" at byte 0, "ij"
  // at byte 8 and "qr" at byte 16. Its 31 characters and the zero fill the 32 bytes exactly.
  char TextA[16] = "abc", TextB[32] = "wxyz1234ijklmnopqrstuvwxyzABCDE";
  // LenA and LenB give different lengths for the same text, so the result tells which array was
  // read: three characters for LenA, two for LenB.
  SQLLEN LenA[4] = {3, 3, 3, 3}, LenB[4] = {2, 2, 2, 2}, Null[4] = {SQL_NULL_DATA, 0, 0, 0};
  SQLLEN Offset = 0;
  // Column-wise, a second set's text starts at byte 16 (the buffer length); row-wise, at 8.
  auto Field = [&](SQLSMALLINT Record, SQLSMALLINT Id, void* Value) {
    ASSERT_EQ(SetDescField(Apd, Record, Id, Value, 0), SQL_SUCCESS) << StmtDiag();
  };
  struct TCase {
    const char* Change;
    std::function<void()> Apply;
    const char* Rows;  // the rows this execution adds, a:b
  };
  // The steps build on each other. Binding Second turns 1 into 5, TextB with LenA gives "wxy", and
  // LenB cuts it to "wx". With two sets column-wise, set 2 reads Second[1] = 6 and the text at
  // byte 16, "qr". Row-wise with a stride of 8 bytes it reads Second[2] = 7 and the text at byte
  // 8, "ij".
  const TCase Cases[] = {
      {"as bound", [] {}, "1:abc"},
      {"again unchanged", [] {}, "1:abc"},
      {"SQLBindParameter on another buffer",
       [&] { ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, Second, 0, nullptr), SQL_SUCCESS); },
       "5:abc"},
      {"SQL_DESC_DATA_PTR", [&] { Field(2, SQL_DESC_DATA_PTR, TextB); }, "5:wxy"},
      {"SQL_DESC_OCTET_LENGTH_PTR", [&] { Field(2, SQL_DESC_OCTET_LENGTH_PTR, LenB); }, "5:wx"},
      {"SQL_DESC_INDICATOR_PTR", [&] { Field(2, SQL_DESC_INDICATOR_PTR, Null); }, "5:N"},
      {"SQL_DESC_INDICATOR_PTR back", [&] { Field(2, SQL_DESC_INDICATOR_PTR, LenB); }, "5:wx"},
      {"bind offset",
       [&] {
         // Every pointer moves by the 8 bytes: the third integer, the second length.
         Offset = 8;
         // The statement keeps the address of Offset and reads the number at each execution. That
         // is why the next step can undo the move by assigning the variable, with no call to the
         // driver.
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, &Offset), SQL_SUCCESS);
       },
       "7:ij"},
      {"bind offset value", [&] { Offset = 0; }, "5:wx"},
      {"paramset size",
       [&] { ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{2}), SQL_SUCCESS); }, "5:wx,6:qr"},
      {"row-wise bind type",
       [&] { ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, SQLULEN{8}), SQL_SUCCESS); }, "5:wx,7:ij"},
  };
  ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, First, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 16, 0, TextA, 16, LenA), SQL_SUCCESS);
  // The highest rowid seen so far. Rows are never removed in this test, so reading only the rowids
  // above it isolates what the latest execution added.
  int64_t Seen = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Change);
    C.Apply();
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Rows("SELECT group_concat(coalesce(a, 'N') || ':' || coalesce(b, 'N'), ',') FROM "
                   "(SELECT a, b FROM t WHERE rowid > " +
                   std::to_string(Seen) + " ORDER BY rowid)"),
              C.Rows);
    Seen = std::stoll(Rows("SELECT max(rowid) FROM t"));
  }
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
}

// One prepared insert run again and again on one row-wise binding of the four plain kinds
// (integer, double, text, bytes): each run takes the lengths, indicators and values it finds,
// also after a run refused a value or asked for data at execution, and a binding changed
// between two runs (address, type, length pointer, bind offset, array size) reaches the next.
TEST_F(ParamsTest, PlainRunsTakeEachRunsLengthsAndValues) {
  Table("i INTEGER, r REAL, s TEXT, b BLOB", "INSERT INTO t VALUES (?, ?, ?, ?)");
  // One parameter set of the row-wise binding: each value lies next to its length or indicator,
  // and the stride is the size of the whole structure, padding included.
  struct TRow {
    SQLBIGINT I;
    SQLLEN IInd;
    double R;
    char S[24];
    SQLLEN SLen;
    unsigned char B[24];
    SQLLEN BLen;
  } Slots[2] = {{
                    1,
                    0,
                    0.5,
                    "abc",
                    3,
                    {1, 2},
                    2,
                },
                {2, 0, 2.5, "second", 6, {9}, 1}};
  // The bindings point into slot 0. Slot 1 is reached only by the bind offset or as the second set
  // of an array, so its values in a result prove which of the two was applied.
  TRow& Row = Slots[0];
  SQLBIGINT OtherI = 42;
  char IText[8] = "77";
  SQLLEN ITextLen = SQL_NTS, OtherLen = 1, Offset = 0;
  SQLUSMALLINT Status[2] = {99, 99};
  SQLHDESC Apd = nullptr;
  ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_APP_PARAM_DESC, &Apd), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Status), SQL_SUCCESS);
  // Set before the single runs as well. With one set and no offset the stride does not matter, and
  // it is in place when the paramset size becomes 2.
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, SQLULEN{sizeof(TRow)}), SQL_SUCCESS);
  // Used again later to bring all four parameters back to slot 0. The real value has no length
  // pointer, so it can never be null.
  auto BindAll = [&] {
    ASSERT_EQ(Bind(1, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &Row.I, 0, &Row.IInd), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &Row.R, 0, nullptr), SQL_SUCCESS);
    // VARCHAR(4) and VARBINARY(4) take up to 16 bytes.
    ASSERT_EQ(Bind(3, SQL_C_CHAR, SQL_VARCHAR, 4, 0, Row.S, sizeof Row.S, &Row.SLen), SQL_SUCCESS);
    ASSERT_EQ(Bind(4, SQL_C_BINARY, SQL_VARBINARY, 4, 0, Row.B, sizeof Row.B, &Row.BLen),
              SQL_SUCCESS);
  };
  BindAll();
  struct TRun {
    const char* Name;
    std::function<void()> Apply;
    SQLRETURN Result;
    const char* State;  // the first record's SQLSTATE, "" for none
    SQLUSMALLINT Status;
    const char* Stored;  // the rows the run added, quoted and joined
  };
  // The steps build on each other, so a change stays until another one replaces it. The text limit
  // is 4 characters or 16 bytes, which makes 17 fail with 22001. After three refused runs, an
  // empty one and one with data at execution, the plain run reads "wxyz" with length 3 and has to
  // store 'wxy' and nothing of the earlier lengths.
  const TRun Runs[] = {
      {"as bound", [] {}, SQL_SUCCESS, "", SQL_PARAM_SUCCESS, "1|0.5|'abc'|X'0102'"},
      {"terminated text", [&] { std::strcpy(Row.S, "wxyz"), Row.SLen = SQL_NTS; }, SQL_SUCCESS, "",
       SQL_PARAM_SUCCESS, "1|0.5|'wxyz'|X'0102'"},
      {"null indicator", [&] { Row.IInd = SQL_NULL_DATA; }, SQL_SUCCESS, "", SQL_PARAM_SUCCESS,
       "NULL|0.5|'wxyz'|X'0102'"},
      {"text too long", [&] { Row.IInd = 0, Row.SLen = 17; }, SQL_ERROR, "22001", SQL_PARAM_ERROR,
       ""},
      {"default parameter", [&] { Row.SLen = SQL_DEFAULT_PARAM; }, SQL_ERROR, "07S01",
       SQL_PARAM_ERROR, ""},
      {"negative length", [&] { Row.SLen = -7; }, SQL_ERROR, "HY090", SQL_PARAM_ERROR, ""},
      {"empty text and bytes", [&] { Row.SLen = 0, Row.BLen = 0; }, SQL_SUCCESS, "",
       SQL_PARAM_SUCCESS, "1|0.5|''|X''"},
      {"at execution", [&] { Row.SLen = SQL_DATA_AT_EXEC, Row.BLen = 2; }, SQL_NEED_DATA, "",
       SQL_PARAM_SUCCESS, "1|0.5|'pq'|X'0102'"},
      {"plain again", [&] { Row.SLen = 3, Row.I = 3; }, SQL_SUCCESS, "", SQL_PARAM_SUCCESS,
       "3|0.5|'wxy'|X'0102'"},
      {"another C type",
       [&] {
         // The same column now takes its integer from the text "77", so the run cannot go on with
         // the conversion chosen for the 8-byte integer.
         ASSERT_EQ(Bind(1, SQL_C_CHAR, SQL_BIGINT, 0, 0, IText, sizeof IText, &ITextLen),
                   SQL_SUCCESS);
       },
       SQL_SUCCESS, "", SQL_PARAM_SUCCESS, "77|0.5|'wxy'|X'0102'"},
      {"another address",
       [&] {
         ASSERT_EQ(Bind(1, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &OtherI, 0, nullptr), SQL_SUCCESS);
       },
       SQL_SUCCESS, "", SQL_PARAM_SUCCESS, "42|0.5|'wxy'|X'0102'"},
      {"another length pointer",
       [&] {
         // Only the length pointer of parameter 3 moves, to a 1, so "wxyz" is stored as 'w'. The
         // data pointer stays.
         ASSERT_EQ(SetDescField(Apd, 3, SQL_DESC_OCTET_LENGTH_PTR, &OtherLen, 0), SQL_SUCCESS);
       },
       SQL_SUCCESS, "", SQL_PARAM_SUCCESS, "42|0.5|'w'|X'0102'"},
      {"bind offset",
       [&] {
         // Takes back the other address and the other length pointer first. The offset is added to
         // every bound pointer, so all of them have to point into slot 0 to land in slot 1.
         BindAll();
         Offset = sizeof(TRow);
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, &Offset), SQL_SUCCESS);
       },
       SQL_SUCCESS, "", SQL_PARAM_SUCCESS, "2|2.5|'second'|X'09'"},
      {"bind offset value", [&] { Offset = 0; }, SQL_SUCCESS, "", SQL_PARAM_SUCCESS,
       "3|0.5|'wxy'|X'0102'"},
      {"two sets", [&] { ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{2}), SQL_SUCCESS); },
       SQL_SUCCESS, "", SQL_PARAM_SUCCESS, "3|0.5|'wxy'|X'0102',2|2.5|'second'|X'09'"},
      {"one set again",
       [&] {
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
         Row.I = 4;
       },
       SQL_SUCCESS, "", SQL_PARAM_SUCCESS, "4|0.5|'wxy'|X'0102'"},
  };
  int64_t Seen = 0;
  for (const TRun& Run : Runs) {
    SCOPED_TRACE(Run.Name);
    Run.Apply();
    Status[0] = 99;
    EXPECT_EQ(ExecuteExport(Stmt), Run.Result) << StmtDiag();
    // For a run without diagnostics the whole text is compared with "", so a stray record is shown
    // with its message.
    EXPECT_EQ(Run.State[0] ? State() : StmtDiag(), Run.State);
    // The run that asks for data is finished here: the first SQLParamData names the parameter,
    // SQLPutData delivers "pq", and the second SQLParamData executes the insert. The checks after
    // the block then hold for it as for the other runs.
    if (Run.Result == SQL_NEED_DATA) {
      SQLPOINTER Token = nullptr;
      ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA);
      // The token is the value pointer given to the binding. Its content "wxyz" is not used as
      // data in this run.
      EXPECT_EQ(Token, Row.S);
      ASSERT_EQ(PutDataExport(Stmt, const_cast<char*>("pq"), 2), SQL_SUCCESS);
      ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS) << StmtDiag();
    }
    EXPECT_EQ(Status[0], Run.Status);
    SQLLEN Count = -99;
    EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
    // The comma joins rows and occurs in none of the values, so its presence in the expected text
    // means two rows. An empty text means a refused run, which counts 0.
    EXPECT_EQ(Count, Run.Stored[0] ? (std::strchr(Run.Stored, ',') ? 2 : 1) : 0);
    // group_concat over no rows gives NULL, which ifnull turns into the empty text expected for a
    // refused run.
    EXPECT_EQ(Rows("SELECT ifnull(group_concat(quote(i) || '|' || quote(r) || '|' || quote(s) || "
                   "'|' || quote(b), ','), '') FROM (SELECT * FROM t WHERE rowid > " +
                   std::to_string(Seen) + " ORDER BY rowid)"),
              Run.Stored);
    Seen = std::stoll(Rows("SELECT ifnull(max(rowid), 0) FROM t"));
  }
}

// A prepared change follows the connection's transaction mode from run to run: autocommit
// switched on and off between runs, SQLEndTran, and a transaction ended by SQL on another
// statement of the connection, after which the next run begins a transaction of its own.
TEST_F(ParamsTest, PreparedChangeFollowsTheTransactionMode) {
  Table("i INTEGER", "INSERT INTO t VALUES (?)");
  SQLBIGINT I = 0;
  ASSERT_EQ(Bind(1, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &I, 0, nullptr), SQL_SUCCESS);
  // Hides the fixture's member of the same name. It is freed at the end of the test.
  SQLHSTMT Other = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  // The mode is a number carried in the pointer argument of the attribute call.
  auto AutoCommit = [&](bool On) {
    ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                       On ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                   0),
              SQL_SUCCESS);
  };
  auto Run = [&](SQLBIGINT Value) {
    I = Value;
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  };
  auto EndTran = [&](SQLSMALLINT How) {
    ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, How), SQL_SUCCESS);
  };
  auto Sql = [&](const char* Text_) {
    ASSERT_EQ(ExecDirectExport(Other, Text(Text_), SQL_NTS), SQL_SUCCESS)
        << Diag(SQL_HANDLE_STMT, Other);
  };
  struct TStep {
    const char* Name;
    std::function<void()> Apply;
    const char* Committed;  // the rows another connection reads afterwards
  };
  // Rows are read by another connection, so 4 stays unseen until the commit. COMMIT on the other
  // statement ends the transaction behind the prepared insert's back; the rollback of 6 shows that
  // the next run had opened a new one and was not committed by itself. Switching autocommit on
  // commits the pending 7. ROLLBACK by SQL drops 9, and 10 runs in the transaction after it.
  const TStep Steps[] = {
      {"autocommit", [&] { Run(1); }, "1"},
      {"off, rolled back", [&] { AutoCommit(false), Run(2), Run(3), EndTran(SQL_ROLLBACK); }, "1"},
      {"off, open", [&] { Run(4); }, "1"},
      {"committed", [&] { EndTran(SQL_COMMIT); }, "1,4"},
      {"committed by SQL", [&] { Run(5), Sql("COMMIT"); }, "1,4,5"},
      {"a new transaction", [&] { Run(6), EndTran(SQL_ROLLBACK); }, "1,4,5"},
      {"switched on", [&] { Run(7), AutoCommit(true); }, "1,4,5,7"},
      {"on again", [&] { Run(8); }, "1,4,5,7,8"},
      {"rolled back by SQL", [&] { AutoCommit(false), Run(9), Sql("ROLLBACK"), Run(10); },
       "1,4,5,7,8"},
      {"the run after", [&] { EndTran(SQL_COMMIT); }, "1,4,5,7,8,10"},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.Name);
    Step.Apply();
    EXPECT_EQ(Rows("SELECT group_concat(i, ',') FROM (SELECT i FROM t ORDER BY i)"),
              Step.Committed);
  }
  FreeHandle(SQL_HANDLE_STMT, Other);
}

// One handle whose statement and bindings change under it between runs of a prepared change:
// a table altered or made again with other types, another type or SQL type on the same
// number (through SQLBindParameter or the IPD), the parameters reset and bound again, a
// cancel, an array run between single runs, and a status array set then taken away. Each run
// stores what its own statement and bindings say (typeof and hex of the rows).
TEST_F(ParamsTest, PlainRunsFollowTheStatementAndItsBindings) {
  Table("i INTEGER, s TEXT", "INSERT INTO t VALUES (?, ?)");
  SQLHDESC Ipd = nullptr;
  ASSERT_EQ(GetStmtAttrExport(Stmt, SQL_ATTR_IMP_PARAM_DESC, &Ipd), SQL_SUCCESS);
  // Three slots each, column-wise, for the array run.
  SQLBIGINT I[3] = {1, 2, 3};
  SQLLEN IInd[3] = {0, 0, 0};
  char S[3][8] = {"a", "b", "c"};
  SQLLEN SLen[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  // An accented letter and a surrogate pair: three UTF-16 units that become the six bytes C3A9
  // F09D849E in UTF-8.
  const std::u16string Wide = u"\u00E9\U0001D11E";
  // The array is zeroed and longer than the text, so the text bound with SQL_NTS has its
  // terminating zero.
  char16_t W[8] = {};
  std::memcpy(W, Wide.data(), Wide.size() * 2);
  SQLLEN WLen = SQL_NTS;
  unsigned char B[3] = {0x00, 0xFF, 0x00};
  SQLLEN BLen = 3;
  SQLUSMALLINT Status[3] = {99, 99, 99};
  SQLULEN Processed = 0;
  SQLUSMALLINT Operations[1] = {SQL_PARAM_IGNORE};
  // Takes the SQL type as its argument and always binds the same C buffer, so only the target of
  // the conversion changes.
  auto BindI = [&](SQLSMALLINT SQLType) {
    ASSERT_EQ(Bind(1, SQL_C_SBIGINT, SQLType, 0, 0, I, 0, IInd), SQL_SUCCESS);
  };
  auto BindS = [&] {
    ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 1, 0, S, sizeof S[0], SLen), SQL_SUCCESS);
  };
  BindI(SQL_BIGINT);
  BindS();
  struct TStep {
    const char* Name;
    std::function<void()> Apply;
    SQLRETURN Result;
    const char* State;   // the first record's SQLSTATE, "" for none
    const char* Stored;  // the rows the run added: typeof and hex of each column
  };
  // Values and bindings carry over from step to step, while the rows are deleted after each. An
  // added column makes the two values too few for the table, and dropping it lets the same
  // prepared text run again. A text column turns the integer 3 into "3" (hex 33), and an INTEGER
  // column turns the text "4" into a number. The reset has to bring 07002 although the earlier
  // runs had all values.
  const TStep Steps[] = {
      {"as bound", [] {}, SQL_SUCCESS, "", "integer:1|text:61"},
      {"a column added by another statement",
       [&] { OtherSql("ALTER TABLE t ADD COLUMN x DEFAULT 9"), I[0] = 2; }, SQL_ERROR, "HY000", ""},
      {"the column dropped again", [&] { OtherSql("ALTER TABLE t DROP COLUMN x"); }, SQL_SUCCESS,
       "", "integer:2|text:61"},
      {"the table made again with other types",
       [&] {
         // The prepared text is the same, but the affinities are now swapped. What is stored has
         // to follow the new table, not the one the statement was prepared on.
         OtherSql("DROP TABLE t"), OtherSql("CREATE TABLE t (i TEXT, s INTEGER)");
         I[0] = 3, std::strcpy(S[0], "4");
       },
       SQL_SUCCESS, "", "text:33|integer:4"},
      {"a value out of range of the IPD's new type",
       [&] {
         // Columns without a type keep the bound type as it is, so from here on the result shows
         // directly what the driver bound.
         OtherSql("DROP TABLE t"), OtherSql("CREATE TABLE t (i, s)");
         I[0] = 3000000000;
         // Changes the SQL type through the implementation parameter descriptor, with no new
         // binding. 3000000000 fits BIGINT but not INTEGER, whose largest value is 2147483647, so
         // a run still using the old type would succeed instead of failing with 22003.
         ASSERT_EQ(SetDescField(Ipd, 1, SQL_DESC_CONCISE_TYPE,
                                reinterpret_cast<SQLPOINTER>(SQLLEN{SQL_INTEGER}), 0),
                   SQL_SUCCESS)
             << StmtDiag();
       },
       SQL_ERROR, "22003", ""},
      {"the IPD's type back", [&] { BindI(SQL_BIGINT); }, SQL_SUCCESS, "",
       "integer:3000000000|text:34"},
      {"UTF-16 text on the same number",
       [&] {
         ASSERT_EQ(Bind(2, SQL_C_WCHAR, SQL_WVARCHAR, 4, 0, W, sizeof W, &WLen), SQL_SUCCESS);
       },
       SQL_SUCCESS, "", "integer:3000000000|text:C3A9F09D849E"},
      {"bytes to a character type",
       [&] {
         // Binary data stays a blob although the SQL type is a character type; the zero bytes in
         // it survive.
         ASSERT_EQ(Bind(2, SQL_C_BINARY, SQL_VARCHAR, 4, 0, B, sizeof B, &BLen), SQL_SUCCESS);
       },
       SQL_SUCCESS, "", "integer:3000000000|blob:00FF00"},
      {"empty bytes, then a null integer", [&] { BLen = 0, IInd[0] = SQL_NULL_DATA; }, SQL_SUCCESS,
       "", "null:NULL|blob:"},
      {"parameters reset", [&] { FreeStmtExport(Stmt, SQL_RESET_PARAMS); }, SQL_ERROR, "07002", ""},
      {"bound again, empty text",
       [&] { BindI(SQL_BIGINT), BindS(), IInd[0] = 0, I[0] = 5, SLen[0] = 0; }, SQL_SUCCESS, "",
       "integer:5|text:"},
      {"the engine made read-only", [&] { OtherSql("PRAGMA query_only = 1"), I[0] = 9; }, SQL_ERROR,
       "HY000", ""},
      {"writable again, a database attached", [&] { OtherSql("ATTACH ':memory:' AS aux"); },
       SQL_SUCCESS, "", "integer:9|text:"},
      {"detached", [&] { OtherSql("DETACH aux"), I[0] = 5; }, SQL_SUCCESS, "", "integer:5|text:"},
      {"cancelled between runs", [&] { CancelExport(Stmt), I[0] = 6, SLen[0] = SQL_NTS; },
       SQL_SUCCESS, "", "integer:6|text:34"},
      {"three sets with statuses",
       [&] {
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{3}), SQL_SUCCESS);
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Status), SQL_SUCCESS);
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed), SQL_SUCCESS);
       },
       SQL_SUCCESS, "", "integer:6|text:34,integer:2|text:62,integer:3|text:63"},
      {"one set, no status array",
       [&] {
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, SQLULEN{1}), SQL_SUCCESS);
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr), SQL_SUCCESS);
         // The pointers have just been taken away, and the variables are filled with 99 again. Any
         // later write through the old addresses shows in the checks at the end of the test.
         Status[0] = Status[1] = Status[2] = 99, Processed = 99, I[0] = 7;
       },
       SQL_SUCCESS, "", "integer:7|text:34"},
      {"the set ignored",
       [&] {
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, Operations), SQL_SUCCESS);
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Status), SQL_SUCCESS);
       },
       SQL_NO_DATA, "", ""},
      {"no operation array",
       [&] {
         // Looks at the status written by the step before, the run whose only set was ignored. It
         // has to happen here, before the pointer is taken away and the value goes back to 99.
         EXPECT_EQ(Status[0], SQL_PARAM_UNUSED);
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, nullptr), SQL_SUCCESS);
         ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
         Status[0] = 99;
       },
       SQL_SUCCESS, "", "integer:7|text:34"},
      {"a text too long after a plain value", [&] { I[0] = 8, std::strcpy(S[0], "12345"); },
       SQL_ERROR, "22001", ""},
      {"the next run binds each value again", [&] { std::strcpy(S[0], "1234"); }, SQL_SUCCESS, "",
       "integer:8|text:31323334"},
      // The same markers and bindings in a text of two statements, then in one again.
      {"two statements in a new text",
       [&] {
         // The markers are numbered through both statements: the first insert takes the integer 8,
         // the second takes the text "1234" as parameter 2. Two rows come out of one execution and
         // count together.
         ASSERT_EQ(Prepare("INSERT INTO t VALUES (?, 'x'); INSERT INTO t VALUES (?, 'y')"),
                   SQL_SUCCESS)
             << StmtDiag();
       },
       SQL_SUCCESS, "", "integer:8|text:78,text:31323334|text:79"},
      {"one statement again",
       [&] { ASSERT_EQ(Prepare("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS) << StmtDiag(); },
       SQL_SUCCESS, "", "integer:8|text:31323334"},
  };
  // Numbers quoted, text and bytes in hex; the rows are taken away after each run, on a
  // writable engine.
  const std::string Stored =
      "SELECT ifnull(group_concat(typeof(i) || ':' || iif(typeof(i) IN ('text', 'blob'), hex(i), "
      "quote(i)) || '|' || typeof(s) || ':' || iif(typeof(s) IN ('text', 'blob'), hex(s), "
      "quote(s)), ','), '') FROM (SELECT * FROM t ORDER BY rowid)";
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.Name);
    Step.Apply();
    EXPECT_EQ(ExecuteExport(Stmt), Step.Result) << StmtDiag();
    EXPECT_EQ(Step.State[0] ? State() : StmtDiag(), Step.State);
    EXPECT_EQ(Rows(Stored), Step.Stored);
    // A run that reached its sets counts the rows it added (none for a set in error).
    if (std::strcmp(Step.State, "07002") != 0) {
      SQLLEN Count = -99;
      EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
      // Rows in the expected text are joined by commas, and typeof, hex and quoted integers
      // contain none, so commas plus one is the number of rows. An error step expects an empty
      // text and a count of 0.
      EXPECT_EQ(Count,
                Step.Stored[0]
                    ? std::count(Step.Stored, Step.Stored + std::strlen(Step.Stored), ',') + 1
                    : 0);
    }
    // Has to come before the DELETE, which the engine would refuse while query_only is still on.
    // In the other steps it changes nothing.
    OtherSql("PRAGMA query_only = 0");
    OtherSql("DELETE FROM t");
  }
  // The array run wrote its statuses; the single runs after it wrote none.
  EXPECT_EQ(Status[0] + Status[1] + Status[2], 3 * 99);
  EXPECT_EQ(Processed, 99u);
}

// The engine holds the application's text and bytes without a copy for the run only: buffers
// freed after a run are not read by anything the handle or its connection does next (a schema
// change, commits, a new text on the handle), and a query on the same handle keeps the values
// of its execution while the buffers change before the fetch.
TEST_F(ParamsTest, BuffersAreNotReadAfterTheirRun) {
  Table("s TEXT, b BLOB", "INSERT INTO t VALUES (?, ?)");
  ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_AUTOCOMMIT_OFF}), 0),
            SQL_SUCCESS);
  SQLLEN SLen = SQL_NTS, BLen = 3;
  // The buffers are on the heap and die with the lambda while the statement is still bound to
  // them. Anything that looks at the old pointers afterwards reads freed memory. The next call
  // binds new buffers before it executes.
  auto RunOnHeap = [&](const char* Value) {
    auto Str = std::make_unique<char[]>(16);
    auto Bytes = std::make_unique<unsigned char[]>(16);
    std::strcpy(Str.get(), Value);
    std::memcpy(Bytes.get(), Value, 3);
    ASSERT_EQ(Bind(1, SQL_C_CHAR, SQL_VARCHAR, 0, 0, Str.get(), 16, &SLen), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, SQL_C_BINARY, SQL_VARBINARY, 0, 0, Bytes.get(), 16, &BLen), SQL_SUCCESS);
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  };  // the buffers are freed here, still bound
  RunOnHeap("abc");
  // Runs in the open transaction on the other statement and changes the schema under the prepared
  // insert, so the engine has reason to touch that statement again while its last buffers are
  // gone.
  OtherSql("CREATE INDEX ts ON t (s)");
  ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  RunOnHeap("def");
  // The rollback below takes back both this column and the row "def", so the prepared insert meets
  // the old schema once more and "def" is missing from the result.
  OtherSql("ALTER TABLE t ADD COLUMN x DEFAULT 1");
  ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  SQLSMALLINT Count = -1;
  // Asking for the markers must not need the bound values, whose buffers are freed at this point.
  EXPECT_EQ(NumParamsExport(Stmt, &Count), SQL_SUCCESS);
  EXPECT_EQ(Count, 2);
  RunOnHeap("ghi");
  ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT group_concat(s || hex(b), ',') FROM t"), "abc616263,ghi676869");

  // A query on the same handle reads its values at the execution.
  char Key[8] = "ghi";
  SLen = SQL_NTS;
  // A new text on the handle while its bindings still point to freed buffers. They are replaced
  // before the execution, as the prepare itself must not read them.
  ASSERT_EQ(Prepare("SELECT ?, hex(?)"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(Bind(1, SQL_C_CHAR, SQL_VARCHAR, 0, 0, Key, sizeof Key, &SLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 0, 0, Key, sizeof Key, &SLen), SQL_SUCCESS);
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  // Overwritten after the execution and before the fetch. The row has to show "ghi", the value at
  // the time of the execution, even though the engine produces rows as they are fetched.
  std::strcpy(Key, "xyz");
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  char Got[16] = "";
  ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Got, sizeof Got, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(Got, "ghi");
  ASSERT_EQ(GetDataExport(Stmt, 2, SQL_C_CHAR, Got, sizeof Got, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(Got, "676869");

  // So does a change that returns rows, prepared in place of the query.
  std::strcpy(Key, "jkl");
  // The cursor of the query is still open and has to be closed before the handle takes another
  // text. The bindings to Key stay and serve the two markers of the insert.
  ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?, ?) RETURNING s, hex(b)"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  std::strcpy(Key, "xyz");
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Got, sizeof Got, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(Got, "jkl");
  ASSERT_EQ(GetDataExport(Stmt, 2, SQL_C_CHAR, Got, sizeof Got, nullptr), SQL_SUCCESS);
  // Both columns come from the same buffer: "jkl" as text and as its bytes 6A6B6C, not the "xyz"
  // written before the fetch.
  EXPECT_STREQ(Got, "6A6B6C");
}

// ---------------------------------------------------------------------------------------------
// Arrays

// One prepared change executed again and again: each run reports its own outcome (row count,
// SQL_NO_DATA, a conversion or constraint error and its status), survives a schema change and a
// rollback, and the handle still prepares a query afterwards.
TEST_F(ParamsTest, ReexecutedChangeReportsEachRun) {
  // UNIQUE on the integer gives an error that only the engine can find, beside the conversion
  // errors the driver finds itself.
  Table("i INTEGER UNIQUE, s TEXT", "INSERT INTO t (i, s) VALUES (?, ?)");
  char Key[8] = "";
  char Value[8] = "v";
  SQLLEN KeyLength = SQL_NTS, ValueLength = SQL_NTS;
  SQLUSMALLINT Status = 99;
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, &Status), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_CHAR, SQL_INTEGER, 0, 0, Key, sizeof Key, &KeyLength), SQL_SUCCESS);
  // VARCHAR(1) holds up to 4 bytes of UTF-8.
  ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 1, 0, Value, sizeof Value, &ValueLength), SQL_SUCCESS);
  SQLHSTMT Other = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  // One execution with its values and outcome. Before is SQL that changes the schema between two
  // runs of the same prepared insert.
  struct TRun {
    const char* Key;
    const char* Value;
    const char* Before;  // run on the other statement first, when set
    SQLRETURN Result;
    const char* State;  // the first record's SQLSTATE, "" for none
    SQLUSMALLINT Status;
    SQLLEN RowCount;  // -1: not asked
  };
  // clang-format off
  const TRun Runs[] = {
      {"1", "a", nullptr, SQL_SUCCESS, "", SQL_PARAM_SUCCESS, 1},
      {"2", "b", nullptr, SQL_SUCCESS, "", SQL_PARAM_SUCCESS, 1},
      {"2", "c", nullptr, SQL_ERROR, "HY000", SQL_PARAM_ERROR, -1},       // UNIQUE
      {"x", "d", nullptr, SQL_ERROR, "22018", SQL_PARAM_ERROR, -1},       // not a number
      {"3", "toolong", nullptr, SQL_ERROR, "22001", SQL_PARAM_ERROR, -1},  // VARCHAR(1)
      {"3.5", "e", nullptr, SQL_SUCCESS_WITH_INFO, "01S07", SQL_PARAM_SUCCESS_WITH_INFO, 1},
      {"4", "f", "ALTER TABLE t ADD COLUMN x INTEGER DEFAULT 7", SQL_SUCCESS, "", SQL_PARAM_SUCCESS, 1},
      {"5", "g", "CREATE INDEX ts ON t (s)", SQL_SUCCESS, "", SQL_PARAM_SUCCESS, 1},
  };
  // clang-format on
  for (const TRun& Run : Runs) {
    SCOPED_TRACE(std::string(Run.Key) + " " + Run.Value);
    if (Run.Before) {
      ASSERT_EQ(ExecDirectExport(Other, Text(Run.Before), SQL_NTS), SQL_SUCCESS)
          << Diag(SQL_HANDLE_STMT, Other);
    }
    std::strcpy(Key, Run.Key);
    std::strcpy(Value, Run.Value);
    // Set back before every run, so that each run has to write its own status and not leave the
    // one before it standing.
    Status = 99;
    EXPECT_EQ(ExecuteExport(Stmt), Run.Result) << StmtDiag();
    EXPECT_EQ(Run.State[0] ? State() : StmtDiag(), Run.State);
    EXPECT_EQ(Status, Run.Status);
    SQLLEN Count = -99;
    if (Run.RowCount >= 0) {
      EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
      EXPECT_EQ(Count, Run.RowCount);
    }
  }
  // The refused runs left nothing: no second 2, no "x" and no "toolong". The key "3.5" was stored
  // as 3 with a warning. The added column gives 7 to the rows written before it as well, since
  // SQLite applies the default to existing rows.
  EXPECT_EQ(Rows("SELECT group_concat(i || s || ifnull(x, '-'), ',') FROM t"),
            "1a7,2b7,3e7,4f7,5g7");
  FreeHandle(SQL_HANDLE_STMT, Other);

  // Inside the application's transaction: the runs go with its rollback.
  ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_AUTOCOMMIT_OFF}), 0),
            SQL_SUCCESS);
  // Both runs succeed inside the open transaction and disappear with its rollback, so the count
  // goes back to the five rows from before.
  for (const char* K : {"6", "7"}) {
    std::strcpy(Key, K);
    EXPECT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  }
  ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Rows(), "5");

  // A change that touches nothing answers SQL_NO_DATA with a count of 0, then counts again.
  ASSERT_EQ(Prepare("UPDATE t SET s = ? WHERE i <= ?"), SQL_SUCCESS) << StmtDiag();
  // The markers have swapped their meaning: the text is now parameter 1 and the key parameter 2,
  // so both are bound again.
  ASSERT_EQ(Bind(1, SQL_C_CHAR, SQL_VARCHAR, 4, 0, Value, sizeof Value, &ValueLength), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_INTEGER, 0, 0, Key, sizeof Key, &KeyLength), SQL_SUCCESS);
  struct TUpdate {
    const char* Key;
    SQLRETURN Result;
    SQLLEN RowCount;
  };
  // The keys in the table are 1, 2, 3, 4 and 5: none is <= 0 or <= -1, two are <= 2. The third run
  // shows that the count of 2 does not linger after a successful run.
  for (const TUpdate& Run : {TUpdate{"0", SQL_NO_DATA, 0}, TUpdate{"2", SQL_SUCCESS, 2},
                             TUpdate{"-1", SQL_NO_DATA, 0}}) {
    std::strcpy(Key, Run.Key);
    std::strcpy(Value, "u");
    EXPECT_EQ(ExecuteExport(Stmt), Run.Result) << StmtDiag();
    SQLLEN Count = -99;
    EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
    EXPECT_EQ(Count, Run.RowCount) << Run.Key;
  }
  ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT count(*) FROM t WHERE s = 'u'"), "2");

  // The same handle then runs a query with a cursor.
  ASSERT_EQ(Prepare("SELECT s FROM t WHERE i = ?"), SQL_SUCCESS) << StmtDiag();
  // Parameter 1 was the text of the UPDATE and becomes the key. The second binding is left over,
  // and the query with its single marker has to run in spite of it.
  ASSERT_EQ(Bind(1, SQL_C_CHAR, SQL_INTEGER, 0, 0, Key, sizeof Key, &KeyLength), SQL_SUCCESS);
  std::strcpy(Key, "4");
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  char Got[8] = "";
  SQLLEN GotLength = 0;
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_CHAR, Got, sizeof Got, &GotLength), SQL_SUCCESS);
  EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_STREQ(Got, "f");
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
}

// Each kind of change without rows leaves the statement executed with no cursor: no columns,
// no further results, fetch and close refused, and the count of the run itself.
TEST_F(ParamsTest, ChangeKindsLeaveNoCursor) {
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("CREATE TABLE t (i INTEGER PRIMARY KEY, s TEXT)")));
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("CREATE TABLE log (n INTEGER)")));
  // Two log rows for each inserted row, the new key and a 0. They let the test tell rows counted
  // by the statement from rows written by its trigger.
  ASSERT_TRUE(
      SQL_SUCCEEDED(Exec("CREATE TRIGGER tl AFTER INSERT ON t BEGIN "
                         "INSERT INTO log VALUES (new.i); INSERT INTO log VALUES (0); END")));
  SQLINTEGER Key = 0;
  ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Key, 0, nullptr), SQL_SUCCESS);
  struct TCase {
    const char* Sql;
    SQLINTEGER Key;
    bool Direct;  // SQLExecDirect, else SQLPrepare and SQLExecute
    SQLRETURN Result;
    SQLLEN RowCount;
  };
  // clang-format off
  const TCase Cases[] = {
      {"INSERT INTO t (i, s) VALUES (?, 'a')", 1, false, SQL_SUCCESS, 1},  // trigger rows not counted
      {"INSERT INTO t (i, s) VALUES (?, 'b')", 2, true, SQL_SUCCESS, 1},
      {"INSERT INTO t (i, s) SELECT i + ?, s FROM t", 10, false, SQL_SUCCESS, 2},
      {"INSERT INTO t (i, s) SELECT i, s FROM t WHERE i > ?", 100, false, SQL_NO_DATA, 0},
      {"INSERT INTO t (i, s) VALUES (?, 'c') ON CONFLICT (i) DO UPDATE SET s = 'u'", 1, false, SQL_SUCCESS, 1},
      {"INSERT OR REPLACE INTO t (i, s) VALUES (?, 'r') /* RETURNING */", 2, false, SQL_SUCCESS, 1},
      {"UPDATE t SET s = 'x' WHERE i > ? -- RETURNING i", 10, true, SQL_SUCCESS, 2},
      {"DELETE FROM t WHERE i = ?", 99, false, SQL_NO_DATA, 0},
      {"DELETE FROM t WHERE i >= ?", 11, true, SQL_SUCCESS, 2},
  };
  // clang-format on
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    // The binding to Key was made once, before the first text, and serves all cases, prepared or
    // direct. Only the value behind it changes.
    Key = Case.Key;
    if (Case.Direct) {
      EXPECT_EQ(Exec(Case.Sql), Case.Result) << StmtDiag();
    } else {
      ASSERT_EQ(Prepare(Case.Sql), SQL_SUCCESS) << StmtDiag();
      EXPECT_EQ(ExecuteExport(Stmt), Case.Result) << StmtDiag();
    }
    SQLLEN Count = -99;
    EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
    EXPECT_EQ(Count, Case.RowCount);
    SQLSMALLINT Columns = -1;
    EXPECT_EQ(NumResultColsExport(Stmt, &Columns), SQL_SUCCESS);
    EXPECT_EQ(Columns, 0);
    // With no result columns there is no cursor, so fetching and closing are both an invalid
    // cursor state (24000). The word RETURNING inside an SQL comment must not make the driver
    // treat a change as a query; two cases carry it.
    EXPECT_EQ(FetchExport(Stmt), SQL_ERROR);
    EXPECT_EQ(State(), "24000");
    EXPECT_EQ(CloseCursorExport(Stmt), SQL_ERROR);
    EXPECT_EQ(State(), "24000");
    EXPECT_EQ(MoreResultsExport(Stmt), SQL_NO_DATA);
  }
  EXPECT_EQ(Rows("SELECT group_concat(i || s, ',') FROM (SELECT * FROM t ORDER BY i)"), "1u,2r");
  // Five rows went through the insert trigger, with the keys 1, 2, 11, 12 and again 2 from the
  // REPLACE. That makes 10 log rows and a sum of 28. The insert that ended in DO UPDATE fired
  // none.
  EXPECT_EQ(Rows("SELECT count(*), sum(n) FROM log"), "10|28");

  // A failing run counts no rows of its own, and the next run counts again.
  ASSERT_EQ(Prepare("INSERT INTO t (i, s) VALUES (?, 'f')"), SQL_SUCCESS) << StmtDiag();
  // The second 5 violates the primary key. Its count has to be 0 and not the 1 of the run before,
  // and the 6 shows that the statement still works.
  for (const auto& [K, Result, RowCount] :
       {std::tuple{5, SQL_SUCCESS, SQLLEN{1}}, std::tuple{5, SQL_ERROR, SQLLEN{0}},
        std::tuple{6, SQL_SUCCESS, SQLLEN{1}}}) {
    Key = K;
    EXPECT_EQ(ExecuteExport(Stmt), Result) << StmtDiag();
    SQLLEN Count = -99;
    EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
    EXPECT_EQ(Count, RowCount) << K;
  }
}

// An ODBC 2 application is told of an untouched row set by the count alone.
TEST_F(ParamsTest, ChangeOfNoRowsUnderOdbc2Succeeds) {
  SQLHENV Env2 = nullptr;
  // A second connection to the same file, under an environment that asks for ODBC 2 behaviour. The
  // table is made on the fixture's connection and seen here once it is committed.
  SQLHDBC Dbc2 = ConnectOdbc2("p.db", Env2);
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("CREATE TABLE t (i INTEGER)")));
  ASSERT_TRUE(SQL_SUCCEEDED(Exec("INSERT INTO t VALUES (1)")));
  SQLHSTMT S = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc2, &S), SQL_SUCCESS);
  ASSERT_EQ(PrepareExport(S, Text("UPDATE t SET i = i + 1 WHERE i = ?"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER Key = 0;
  ASSERT_EQ(
      BindParameterExport(S, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &Key, 0, nullptr),
      SQL_SUCCESS);
  // Key 9 matches nothing and key 1 matches the only row. Both runs answer SQL_SUCCESS, where the
  // ODBC 3 tests expect SQL_NO_DATA for the first.
  for (const auto& [K, RowCount] : {std::pair{9, SQLLEN{0}}, std::pair{1, SQLLEN{1}}}) {
    Key = K;
    EXPECT_EQ(ExecuteExport(S), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, S);
    SQLLEN Count = -99;
    EXPECT_EQ(RowCountExport(S, &Count), SQL_SUCCESS);
    EXPECT_EQ(Count, RowCount) << K;
  }
  FreeHandle(SQL_HANDLE_ENV, Env2);
}

// What the driver writes during an array execution. The statement is given the addresses of both
// members, so the object has to live as long as they are set there.
struct TArrayRun {
  std::vector<SQLUSMALLINT> Status;
  SQLULEN Processed = 0;
};

// Holds the arrays of a run as members, because the bindings refer to them beyond the end of
// RunSets. Every call refills them and binds again, as a vector may move its storage when it is
// assigned.
class ParamsArrayTest : public ParamsTest {
 protected:
  // Column-wise sets of (integer, text) with the status and processed pointers.
  SQLRETURN RunSets(const std::vector<int32_t>& Ints, const std::vector<std::string>& Texts,
                    TArrayRun& Run, const std::vector<SQLUSMALLINT>& Operations = {}) {
    const size_t N = Ints.size();
    FInts = Ints;
    // Each text has a slot of 64 zeroed bytes. The lengths say SQL_NTS, so a text may have at most
    // 63 bytes to keep its terminating zero. Texts needs at least as many entries as Ints.
    FText.assign(N * 64, 0);
    FLengths.assign(N, SQL_NTS);
    for (size_t I = 0; I < N; ++I) std::memcpy(&FText[I * 64], Texts[I].data(), Texts[I].size());
    FOperations = Operations;
    Run.Status.assign(N, 99);
    EXPECT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, N), SQL_SUCCESS);
    EXPECT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Run.Status.data()), SQL_SUCCESS);
    EXPECT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Run.Processed), SQL_SUCCESS);
    // Without operations the pointer is set to null, so that an array from an earlier call does
    // not go on skipping sets.
    EXPECT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR,
                      FOperations.empty() ? nullptr : static_cast<void*>(FOperations.data())),
              SQL_SUCCESS);
    EXPECT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, FInts.data(), 0, nullptr), SQL_SUCCESS);
    // The buffer length of 64 is also the step from one text to the next. The column size of 10
    // allows 40 bytes, so a text of 41 is refused although it fits its slot.
    EXPECT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, FText.data(), 64, FLengths.data()),
              SQL_SUCCESS);
    return ExecuteExport(Stmt);
  }
  SQLLEN RowCount() const {
    SQLLEN N = -9;
    RowCountExport(Stmt, &N);
    return N;
  }

  std::vector<int32_t> FInts;
  std::vector<char> FText;
  std::vector<SQLLEN> FLengths;
  std::vector<SQLUSMALLINT> FOperations;
};

TEST_F(ParamsArrayTest, BatchSetsAndTheirStatuses) {
  using S = std::vector<SQLUSMALLINT>;
  const std::string L41(41, 'x');
  // The statuses are the ODBC numbers: 0 success, 5 error, 6 success with a warning, 7 not used.
  // In Operations, 1 skips the set.
  struct TCase {
    const char* Name;
    std::vector<int32_t> Ints;
    std::vector<std::string> Texts;
    S Operations;
    SQLRETURN Rc;
    S Status;
    int64_t Rows;
    const char* State;  // of the first record, with its row
    SQLLEN Row;
  };
  // A batch is all or nothing: one bad set leaves no rows, and the others read 7, also those
  // before it. In the last error case set 2 repeats the key 1 but is ignored, so the violation
  // comes from set 4. Its row number counts the ignored set too.
  const TCase Cases[] = {
      {"three sets", {1, 2, 3}, {"a", "b", "c"}, {}, SQL_SUCCESS, S{0, 0, 0}, 3, "", 0},
      {"one ignored", {1, 2, 3}, {"a", "b", "c"}, {0, 1, 0}, SQL_SUCCESS, S{0, 7, 0}, 2, "", 0},
      {"set 2 too long", {1, 2, 3}, {"a", L41, "c"}, {}, SQL_ERROR, S{7, 5, 7}, 0, "22001", 2},
      {"unique violation at set 3",
       {1, 2, 1, 4, 5},
       {"a", "b", "c", "d", "e"},
       {},
       SQL_ERROR,
       S{7, 7, 5, 7, 7},
       0,
       "HY000",
       3},
      {"ignored before the violation",
       {1, 1, 2, 1},
       {"a", "b", "c", "d"},
       {0, 1, 0, 0},
       SQL_ERROR,
       S{7, 7, 7, 5},
       0,
       "HY000",
       4},
      {"warnings do not stop",
       {1, 2, 3},
       {"a", "b", "c"},
       {},
       SQL_SUCCESS_WITH_INFO,
       S{0, 6, 0},
       3,
       "01S07",
       2},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The warning case needs a value with a fraction, which RunSets cannot bind. It sets up its
    // own arrays, and the integers in the table only supply the number of sets.
    const bool Fraction = std::string(C.State) == "01S07";
    Table("i INTEGER UNIQUE, s TEXT", "INSERT INTO t VALUES (?, ?)");
    TArrayRun Run;
    SQLRETURN Rc;
    if (Fraction) {
      // 2.5 into SQL_INTEGER in set 2.
      double Reals[3] = {1, 2.5, 3};
      Run.Status.assign(3, 99);
      SQLLEN Lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
      char Texts[3][4] = {"a", "b", "c"};
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Run.Status.data()), SQL_SUCCESS);
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Run.Processed), SQL_SUCCESS);
      ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, nullptr), SQL_SUCCESS);
      ASSERT_EQ(Bind(1, SQL_C_DOUBLE, SQL_INTEGER, 0, 0, Reals, 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 10, 0, Texts, 4, Lengths), SQL_SUCCESS);
      Rc = ExecuteExport(Stmt);
    } else {
      Rc = RunSets(C.Ints, C.Texts, Run, C.Operations);
    }
    EXPECT_EQ(Rc, C.Rc) << StmtDiag();
    EXPECT_EQ(Run.Status, C.Status);
    // All sets count as processed, the ignored ones and those of a failed batch included.
    EXPECT_EQ(Run.Processed, C.Ints.size());
    EXPECT_EQ(Rows(), std::to_string(C.Rows));
    if (*C.State) {
      EXPECT_EQ(State(), C.State);
      EXPECT_EQ(DiagPlace().first, C.Row);
      if (C.Rc == SQL_ERROR && std::string(C.State) == "22001") {
        // One record for one bad value: the sets marked as unused get no records of their own.
        EXPECT_EQ(DiagCount(SQL_HANDLE_STMT, Stmt), 1);
        EXPECT_EQ(DiagPlace().second, 2);  // the text parameter
      }
    } else {
      EXPECT_EQ(RowCount(), C.Rows);
    }
  }
}

// A batch of values that each take their C type's plain path (integers, reals, and texts and
// bytes that come with their lengths), read a parameter at a time: their values, nulls and
// edge values reach the engine, and a value too long in any set leaves nothing written, with
// a record for each failing set in order.
TEST_F(ParamsArrayTest, PlainColumnsOfABatch) {
  using S = std::vector<SQLUSMALLINT>;
  constexpr SQLLEN N = SQL_NULL_DATA;
  // Each vector holds one length or indicator per set for its parameter. The values themselves are
  // the same arrays for all cases.
  struct TCase {
    const char* Name;
    std::vector<SQLLEN> IntInd, TextLen, BytesLen;
    S Operations;
    SQLRETURN Rc;
    S Status;
    const char* Stored;
    std::vector<std::pair<SQLLEN, SQLINTEGER>> Places;  // of the records, in order
  };
  // clang-format off
  const TCase Cases[] = {
      {"all written", {0, N, 0, 0}, {4, 0, N, 2}, {3, 0, 1, N}, {}, SQL_SUCCESS, S{0, 0, 0, 0},
       "-9223372036854775808|0.5|'abcd'|X'000102';NULL|-1.5|''|X'';"
       "9223372036854775807|Inf|NULL|X'20';7|0.0|'ab'|NULL", {}},
      {"ignored sets", {0, N, 0, 0}, {4, 9, N, 2}, {3, 9, 1, N}, {0, 1, 0, 1}, SQL_SUCCESS,
       S{0, 7, 0, 7},
       "-9223372036854775808|0.5|'abcd'|X'000102';9223372036854775807|Inf|NULL|X'20'", {}},
      {"text too long in set 3", {0, 0, 0, 0}, {4, 0, 17, 2}, {3, 0, 1, 4}, {}, SQL_ERROR,
       S{7, 7, 5, 7}, "", {{3, 3}}},
      {"bytes in set 1 and text in set 4 too long", {0, 0, 0, 0}, {4, 0, 1, 17}, {17, 0, 1, 4},
       {}, SQL_ERROR, S{5, 7, 7, 5}, "", {{1, 4}, {4, 3}}},
      {"too long in an ignored set", {0, 0, 0, 0}, {4, 17, 1, 2}, {3, 17, 1, 4}, {0, 1, 0, 0},
       SQL_SUCCESS, S{0, 7, 0, 0},
       "-9223372036854775808|0.5|'abcd'|X'000102';9223372036854775807|Inf|'a'|X'20';"
       "7|0.0|'ab'|X'01020304'", {}},
  };
  // clang-format on
  SQLBIGINT Ints[4] = {INT64_MIN, 1, INT64_MAX, 7};
  // The real parameter has no indicator. Infinity goes in as a value of its own and reads back as
  // Inf.
  double Reals[4] = {0.5, -1.5, std::numeric_limits<double>::infinity(), 0.0};
  // Four characters may take 16 bytes: 17 is too long for both.
  char Texts[4][24] = {"abcdefghijklmnopqr", "zzzzzzzzzzzzzzzzzz", "abcdefghijklmnopqr",
                       "abcdefghijklmnopqr"};
  unsigned char Bytes[4][24] = {{0, 1, 2, 3, 4, 5}, {9}, {' ', 1}, {1, 2, 3, 4, 5}};
  // The statement keeps these pointers until the next case sets them again.
  std::vector<SQLLEN> IntInd, TextLen, BytesLen;
  std::vector<SQLUSMALLINT> Operations;
  TArrayRun Run;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Table("a INTEGER, b REAL, c TEXT, d BLOB", "INSERT INTO t VALUES (?, ?, ?, ?)");
    // Copied into the outer vectors first, since the bindings below take the addresses of these
    // and the execution reads through them.
    IntInd = C.IntInd;
    TextLen = C.TextLen;
    BytesLen = C.BytesLen;
    Operations = C.Operations;
    Run.Status.assign(4, 99);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 4), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Run.Status.data()), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Run.Processed), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR,
                      Operations.empty() ? nullptr : static_cast<void*>(Operations.data())),
              SQL_SUCCESS);
    // Parameters 1, 3 and 4 have their indicator arrays, parameter 2 has none. A length of 17 in a
    // set that is ignored must not be looked at, which the last case checks.
    ASSERT_EQ(Bind(1, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Ints, 0, IntInd.data()), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Reals, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(Bind(3, SQL_C_CHAR, SQL_VARCHAR, 4, 0, Texts, 24, TextLen.data()), SQL_SUCCESS);
    ASSERT_EQ(Bind(4, SQL_C_BINARY, SQL_VARBINARY, 4, 0, Bytes, 24, BytesLen.data()), SQL_SUCCESS);
    EXPECT_EQ(ExecuteExport(Stmt), C.Rc) << StmtDiag();
    EXPECT_EQ(Run.Status, C.Status);
    EXPECT_EQ(Run.Processed, 4u);
    // The rows are read in the order of their rowids, so the expected text also fixes that the
    // sets were written in order. Zero rows give an empty text.
    EXPECT_EQ(Rows("SELECT ifnull(group_concat(quote(a) || '|' || quote(b) || '|' || quote(c) || "
                   "'|' || quote(d), ';'), '') FROM (SELECT * FROM t ORDER BY rowid)"),
              C.Stored);
    // A failing batch reports every bad value and does not stop at the first. With bytes too long
    // in set 1 and text too long in set 4 there are two records, at (1, 4) and (4, 3), in the
    // order of the sets.
    ASSERT_EQ(DiagCount(SQL_HANDLE_STMT, Stmt), static_cast<int>(C.Places.size()));
    for (size_t R = 0; R < C.Places.size(); ++R) {
      EXPECT_EQ(DiagPlace(static_cast<SQLSMALLINT>(R + 1)), C.Places[R]) << R;
      EXPECT_EQ(StmtDiag(static_cast<SQLSMALLINT>(R + 1)).substr(0, 5), "22001");
    }
  }
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_OPERATION_PTR, nullptr), SQL_SUCCESS);
}

// In the application's transaction each batch is all or nothing, and the batches before a
// failing one stay until the commit.
TEST_F(ParamsArrayTest, BatchesInsideATransaction) {
  Table("i INTEGER UNIQUE, s TEXT", "INSERT INTO t VALUES (?, ?)");
  ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_AUTOCOMMIT_OFF}), 0),
            SQL_SUCCESS);
  TArrayRun Run;
  EXPECT_EQ(RunSets({1, 2}, {"a", "b"}, Run), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(RunSets({3, 4}, {"c", "d"}, Run), SQL_SUCCESS) << StmtDiag();
  // A failed batch leaves no savepoint of its own on the transaction's stack, however often.
  TODBCRef<TODBCStatement> Object = ValidateHandle<TODBCStatement>(Stmt, false);
  ASSERT_TRUE(Object);
  // The name of the savepoint comes from the statement's own command object and is quoted as an
  // SQL identifier. Releasing it by hand is the probe: it succeeds only if a savepoint of that
  // name is still open.
  const std::string Release =
      "RELEASE SAVEPOINT \"" + Object->GetRecordSet().GetCommand()->BatchSavepointName() + "\"";
  SQLHSTMT Probe = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Probe), SQL_SUCCESS);
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    // Key 5 is new and key 1 is already in the transaction. Set 1 is undone with its batch and
    // reads as unused, and 5 is missing from the committed rows below.
    EXPECT_EQ(RunSets({5, 1}, {"e", "f"}, Run), SQL_ERROR);
    EXPECT_EQ(Run.Status, (std::vector<SQLUSMALLINT>{SQL_PARAM_UNUSED, SQL_PARAM_ERROR}));
  }
  EXPECT_EQ(ExecDirectExport(Probe, Text(Release), SQL_NTS), SQL_ERROR);
  // The text of the error matters as well as the code, because the RELEASE could fail for another
  // reason and hide a savepoint left behind.
  EXPECT_NE(Diag(SQL_HANDLE_STMT, Probe).find("no such savepoint"), std::string::npos)
      << Diag(SQL_HANDLE_STMT, Probe);
  FreeHandle(SQL_HANDLE_STMT, Probe);
  EXPECT_EQ(RunSets({6, 7}, {"g", "h"}, Run), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT group_concat(i, ',') FROM t"), "1,2,3,4,6,7");
  // A batch's savepoint is released into the transaction, never committed: a rollback
  // removes the batches of the transaction, those before and after a failing one.
  EXPECT_EQ(RunSets({8, 9}, {"i", "j"}, Run), SQL_SUCCESS) << StmtDiag();
  // Fails on the committed key 1. The batch after it still runs, so the rollback has something to
  // remove on both sides of the failure.
  EXPECT_EQ(RunSets({10, 1}, {"k", "l"}, Run), SQL_ERROR);
  EXPECT_EQ(RunSets({11, 12}, {"m", "n"}, Run), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Rows("SELECT group_concat(i, ',') FROM t"), "1,2,3,4,6,7");
}

// A change with RETURNING is stepped as a cursor: its sets run one by one, in the application's
// transaction and on their own, and the transaction still ends.
TEST_F(ParamsArrayTest, ReturningChangesRunSetBySet) {
  // The second round starts in the manual mode left by the first, so its table is made inside a
  // transaction. The switch to autocommit below commits it before the sets run.
  for (bool Manual : {true, false}) {
    SCOPED_TRACE(Manual ? "manual commit" : "autocommit");
    Table("i INTEGER UNIQUE, s TEXT", "INSERT INTO t VALUES (?, ?) RETURNING i");
    ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(
                                       SQLULEN{Manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON}),
                                   0),
              SQL_SUCCESS);
    TArrayRun Run;
    EXPECT_EQ(RunSets({1, 2, 3}, {"a", "b", "c"}, Run), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Run.Status, (std::vector<SQLUSMALLINT>{0, 0, 0}));
    EXPECT_EQ(Run.Processed, 3u);
    // The rows returned by the last set leave a cursor open. It is closed before the transaction
    // ends and the table is read from outside.
    EXPECT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS) << StmtDiag();
    if (Manual) {
      ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
    }
    EXPECT_EQ(Rows("SELECT group_concat(i || s, ',') FROM t"), "1a,2b,3c");
  }
}

// Row-wise sets, with a bind offset, and pyodbc's layout: the value pointers bound as small
// offsets from 16, the real base minus 16 as the bind offset, each indicator after its value.
TEST_F(ParamsArrayTest, RowWiseSetsWithABindOffset) {
  struct TRow {
    SQLINTEGER I;
    SQLLEN IInd;
    char S[12];
    SQLLEN SInd;
  };
  for (bool PyodbcLayout : {false, true}) {
    SCOPED_TRACE(PyodbcLayout ? "pyodbc" : "row-wise");
    Table("i INTEGER, s TEXT", "INSERT INTO t VALUES (?, ?)");
    // Four rows for three sets: the first holds 10 and "s0", which would appear in the result if
    // the offset were not applied.
    std::vector<TRow> Sets(4);
    for (int K = 0; K < 4; ++K) {
      Sets[K].I = 10 + K;
      // The null sits in the middle set, so a misplaced indicator would hit a neighbour and change
      // the expected "Ns2".
      Sets[K].IInd = K == 2 ? SQL_NULL_DATA : 0;
      std::snprintf(Sets[K].S, sizeof Sets[K].S, "s%d", K);
      Sets[K].SInd = SQL_NTS;
    }
    // The first row is a dummy one: the offset moves to the second.
    SQLLEN Offset = static_cast<SQLLEN>(sizeof(TRow));
    uint8_t* Base = reinterpret_cast<uint8_t*>(Sets.data());
    auto At = [&](size_t Field) -> uint8_t* {
      // In the second layout the bound pointer is not an address but the number 16 plus the place
      // of the field. It becomes valid only when the offset is added, so nothing may read through
      // it before.
      return PyodbcLayout ? reinterpret_cast<uint8_t*>(16 + Field) : Base + Field;
    };
    // Adds the base minus 16. The 16 cancels out: 16 + field + (base - 16) + one row is the field
    // in the second row, the same address as in the plain layout.
    if (PyodbcLayout) Offset += reinterpret_cast<SQLLEN>(Base) - 16;
    SQLUSMALLINT Status[3] = {9, 9, 9};
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, sizeof(TRow)), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, &Offset), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Status), SQL_SUCCESS);
    ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, At(offsetof(TRow, I)), 0,
                   reinterpret_cast<SQLLEN*>(At(offsetof(TRow, IInd)))),
              SQL_SUCCESS);
    // Row-wise, the buffer length of 12 only bounds the text. The step to the next set is the size
    // of the structure given as the bind type.
    ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 11, 0, At(offsetof(TRow, S)), 12,
                   reinterpret_cast<SQLLEN*>(At(offsetof(TRow, SInd)))),
              SQL_SUCCESS);
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Rows("SELECT group_concat(ifnull(i, 'N') || s, ',') FROM t"), "11s1,Ns2,13s3");
    EXPECT_EQ(Status[0] + Status[1] + Status[2], 0);
    // Table does not reset these two attributes. Left in place, the offset would point to a
    // variable of the finished round, and the bind type would make later bindings step by rows.
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_BIND_TYPE, SQLULEN{SQL_PARAM_BIND_BY_COLUMN}), SQL_SUCCESS);
  }
}

// A query has a result for each set, so the sets cannot go through as one batch. Each is executed
// in turn, and what can be fetched afterwards is the result of the last.
TEST_F(ParamsArrayTest, QuerySetsRunOneByOneAndTheLastCursorStaysOpen) {
  ASSERT_EQ(Exec("CREATE TABLE t (i INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1), (2), (3)"), SQL_SUCCESS);
  ASSERT_EQ(Prepare("SELECT i * 10 FROM t WHERE i = ?"), SQL_SUCCESS);
  SQLINTEGER Keys[3] = {1, 2, 3};
  SQLUSMALLINT Status[3] = {9, 9, 9};
  SQLULEN Processed = 0;
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 3), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Status), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, Keys, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Processed, 3u);
  EXPECT_EQ(Status[0] + Status[1] + Status[2], 0);
  // The application's key changes after the execution: the open cursor keeps its own value.
  Keys[2] = 1;
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
  SQLINTEGER Value = 0;
  ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &Value, 0, nullptr), SQL_SUCCESS);
  // 30 belongs to the key 3 of the last set as it was at the execution; the changed key would give
  // 10.
  EXPECT_EQ(Value, 30);
  // Only the one row of the last set is there. The rows of the first two sets are not added in
  // front of it.
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
}

TEST_F(ParamsArrayTest, PerSetRunStopsAtAnErrorNotAtAWarning) {
  ASSERT_EQ(Exec("CREATE TABLE t (i INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1), (2), (3)"), SQL_SUCCESS);
  ASSERT_EQ(Prepare("SELECT i FROM t WHERE i = ?"), SQL_SUCCESS);
  // One set for each outcome: a plain value, a fraction cut to 2 with a warning, text that is no
  // number, and a good value that is not reached any more.
  char Keys[4][4] = {"1", "2.5", "x", "3"};
  SQLLEN Lengths[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT Status[4] = {9, 9, 9, 9};
  SQLULEN Processed = 0;
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 4), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAM_STATUS_PTR, Status), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_CHAR, SQL_INTEGER, 0, 0, Keys, 4, Lengths), SQL_SUCCESS);
  EXPECT_EQ(ExecuteExport(Stmt), SQL_ERROR);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(Status, Status + 4),
            (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS_WITH_INFO,
                                       SQL_PARAM_ERROR, SQL_PARAM_UNUSED}));
  // Counts the sets up to and including the failing one. This differs from a batch of changes,
  // which reports all of its sets as processed even when it fails.
  EXPECT_EQ(Processed, 3u);
  // Errors come before warnings.
  EXPECT_EQ(StmtDiag(1).substr(0, 5), "22018");
  EXPECT_EQ(DiagPlace(1), std::make_pair(SQLLEN{3}, SQLINTEGER{1}));
  EXPECT_EQ(StmtDiag(2).substr(0, 5), "01S07");
  // The warning of set 2 arose before the error of set 3 but is listed after it, still with its
  // own row number.
  EXPECT_EQ(DiagPlace(2).first, 2);
}

// ---------------------------------------------------------------------------------------------
// Data at execution

class ParamsAtExecTest : public ParamsTest {
 protected:
  // Binds parameter 1 for data at execution and runs SQLExecute to its first SQLParamData.
  void Start(SQLSMALLINT CType, SQLSMALLINT SQLType, const std::string& Column) {
    Table("v " + Column, "INSERT INTO t VALUES (?)");
    // The macro turns the announced length into a negative value, here -110, which marks the
    // parameter as due at execution. The pieces do not have to add up to the announced 10. FLength
    // is a member because a later execution reads it again.
    FLength = SQL_LEN_DATA_AT_EXEC(10);
    // The address of FToken is never read as a value. It only comes back from SQLParamData, so the
    // application can tell which parameter is due.
    ASSERT_EQ(Bind(1, CType, SQLType, 0, 0, &FToken, 0, &FLength), SQL_SUCCESS);
    ASSERT_EQ(ExecuteExport(Stmt), SQL_NEED_DATA) << StmtDiag();
    SQLPOINTER Token = nullptr;
    ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << StmtDiag();
    EXPECT_EQ(Token, &FToken);
  }
  // SQLPutData takes a non-const pointer for data it only reads, hence the cast.
  SQLRETURN Put(const void* Data, SQLLEN Length) const {
    return PutDataExport(Stmt, const_cast<void*>(Data), Length);
  }
  // With one parameter due in a single set, this call ends the data and runs the insert. Its
  // result is therefore the result of the execution, conversion errors included.
  SQLRETURN Finish() const {
    SQLPOINTER Token = nullptr;
    return ParamDataExport(Stmt, &Token);
  }

  int FToken = 0;
  SQLLEN FLength = 0;
};

TEST_F(ParamsAtExecTest, PiecesJoinIntoOneValue) {
  Start(SQL_C_CHAR, SQL_VARCHAR, "TEXT");
  for (const char* Piece : {"ab", "cd", "e"}) EXPECT_EQ(Put(Piece, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Finish(), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Rows("SELECT v FROM t"), "abcde");

  struct TCase {
    const char* Name;
    SQLSMALLINT CType, SQLType;
    // Given as std::string because the pieces contain zero bytes. Each goes in with its exact
    // size, not as SQL_NTS.
    std::vector<std::string> Pieces;  // raw bytes of each piece
    const char* Stored;               // typeof|hex
  };
  // 𝄞 is D834 DD1E in UTF-16; € is E2 82 AC in UTF-8.
  std::string WideA(4000, 0), WideB;
  // Fills 1999 units with 'w'; the last two of the 4000 bytes take the first half of the surrogate
  // pair. The second half opens the next piece, so the pair is split between two calls.
  for (size_t I = 0; I < 3998; I += 2) WideA[I] = 'w';
  WideA[3998] = '\x34', WideA[3999] = '\xD8';
  WideB = std::string("\x1E\xDD", 2) + std::string("z\0", 2);
  // An empty piece is a value, not a missing one: it stores an empty text or blob and not NULL.
  // The split cases only work if the pieces are joined before they are converted, as half of a
  // character converted alone would be replaced.
  const TCase Cases[] = {
      {"one empty piece, text", SQL_C_CHAR, SQL_VARCHAR, {""}, "text|"},
      {"one empty piece, bytes", SQL_C_BINARY, SQL_VARBINARY, {""}, "blob|"},
      {"euro split", SQL_C_CHAR, SQL_VARCHAR, {"\xE2", "\x82\xAC", "!"}, "text|E282AC21"},
      {"pair split", SQL_C_WCHAR, SQL_WVARCHAR, {WideA, WideB}, nullptr},
      // "a" D834 DD1E "b" in pieces of 3, 1, 3 and 1 bytes: units split inside too.
      {"odd byte pieces",
       SQL_C_WCHAR,
       SQL_WVARCHAR,
       {std::string("a\0\x34", 3), "\xD8",
        "\x1E\xDD"
        "b",
        std::string(1, '\0')},
       "text|61F09D849E62"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The column has no type, so typeof shows whether the driver bound text or a blob.
    Start(C.CType, C.SQLType, "");
    for (const std::string& P : C.Pieces)
      EXPECT_EQ(Put(P.data(), static_cast<SQLLEN>(P.size())), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Finish(), SQL_SUCCESS) << StmtDiag();
    if (C.Stored) {
      EXPECT_EQ(Rows("SELECT typeof(v), hex(v) FROM t"), C.Stored);
    } else {
      // 1999 letters, the character from the split pair and "z" make 2001 characters. The
      // comparison runs inside SQLite, so the long value need not be read back.
      const std::string Expected = std::string(1999, 'w') + "\xF0\x9D\x84\x9E" + "z";
      EXPECT_EQ(Rows("SELECT v = '" + Expected + "', length(v) FROM t"), "1|2001");
    }
  }
}

TEST_F(ParamsAtExecTest, LongBinaryInSmallPieces) {
  Start(SQL_C_BINARY, SQL_LONGVARBINARY, "BLOB");
  std::string Value(100000, 0);
  // The second term shifts the pattern every 251 bytes, so a piece lost, doubled or swapped
  // changes the content and not only the length.
  for (size_t I = 0; I < Value.size(); ++I) Value[I] = static_cast<char>(I * 7 + I / 251);
  // 100000 is not a multiple of 7: after 14285 full pieces, a last one of 5 bytes remains, which
  // std::min provides.
  for (size_t At = 0; At < Value.size(); At += 7)
    ASSERT_EQ(Put(Value.data() + At, static_cast<SQLLEN>(std::min<size_t>(7, Value.size() - At))),
              SQL_SUCCESS);
  ASSERT_EQ(Finish(), SQL_SUCCESS) << StmtDiag();
  sqlite3* Db = nullptr;
  // Uses SQLite directly so that the blob is compared byte by byte, without a detour through hex
  // text.
  ASSERT_EQ(sqlite3_open_v2(File("p.db").c_str(), &Db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* Q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(Db, "SELECT v FROM t", -1, &Q, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(Q), SQLITE_ROW);
  // Must stop the test on a wrong size, since the memcmp below reads 100000 bytes from the
  // engine's buffer.
  ASSERT_EQ(sqlite3_column_bytes(Q, 0), 100000);
  EXPECT_EQ(std::memcmp(sqlite3_column_blob(Q, 0), Value.data(), Value.size()), 0);
  sqlite3_finalize(Q);
  sqlite3_close(Db);
}

TEST_F(ParamsAtExecTest, PutDataErrorsAndCancel) {
  // A fixed-size value takes one piece.
  Start(SQL_C_SLONG, SQL_INTEGER, "INTEGER");
  const SQLINTEGER One = 1;
  EXPECT_EQ(Put(&One, 4), SQL_SUCCESS);
  // The second piece is refused with HY019, but the first one stays valid: after this and the two
  // bad lengths the value 1 is still stored.
  EXPECT_EQ(Put(&One, 4), SQL_ERROR);
  EXPECT_EQ(State(), "HY019");
  for (SQLLEN Bad : {SQLLEN{-5}, SQLLEN{-7}}) {
    EXPECT_EQ(Put("x", Bad), SQL_ERROR);
    EXPECT_EQ(State(), Bad == -5 ? "07S01" : "HY090");
  }
  EXPECT_EQ(Finish(), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Rows("SELECT typeof(v), v FROM t"), "integer|1");

  // SQLCancel while data is due: the next SQLExecute starts over.
  Start(SQL_C_CHAR, SQL_VARCHAR, "TEXT");
  EXPECT_EQ(Put("lost", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(CancelExport(Stmt), SQL_SUCCESS);
  // The cancel ended the data phase, so nothing is due any more and a piece is out of sequence.
  EXPECT_EQ(Put("x", 1), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  // The prepared text and the binding survive the cancel. The run starts over from an empty value,
  // so "lost" must not appear in front of "kept".
  ASSERT_EQ(ExecuteExport(Stmt), SQL_NEED_DATA);
  SQLPOINTER Token = nullptr;
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA);
  EXPECT_EQ(Put("kept", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Finish(), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Rows("SELECT group_concat(v) FROM t"), "kept");

  // While data is due the bindings stay as the run found them.
  Start(SQL_C_CHAR, SQL_VARCHAR, "TEXT");
  SQLCHAR Other[4] = "new";
  // A new binding now would pull the buffer away from the run that is waiting for its data. The
  // reset below is refused for the same reason, and the run then ends with the old binding.
  EXPECT_EQ(Bind(1, SQL_C_CHAR, SQL_VARCHAR, 10, 0, Other, 4, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(FreeStmtExport(Stmt, SQL_RESET_PARAMS), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(Put("due", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Finish(), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Rows("SELECT v FROM t"), "due");

  // A value too long for its column size fails when the data is complete.
  Table("v TEXT", "INSERT INTO t VALUES (?)");
  // The plain constant announces no length at all, in contrast to the macro used by Start.
  FLength = SQL_DATA_AT_EXEC;
  ASSERT_EQ(Bind(1, SQL_C_CHAR, SQL_VARCHAR, 1, 0, &FToken, 0, &FLength), SQL_SUCCESS);
  ASSERT_EQ(ExecuteExport(Stmt), SQL_NEED_DATA);
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA);
  EXPECT_EQ(Put("12345", SQL_NTS), SQL_SUCCESS);
  // Each piece is accepted as it comes, because the limit holds for the whole value: VARCHAR(1)
  // takes 4 bytes, and "12345" has 5. The error appears only now, and no row is written.
  EXPECT_EQ(Finish(), SQL_ERROR);
  EXPECT_EQ(State(), "22001");
  EXPECT_EQ(Rows(), "0");
}

// A null piece is the whole value: no piece joins it, before or after (HY020).
TEST_F(ParamsAtExecTest, NullPieceJoinsNothing) {
  struct TCase {
    const char* Name;
    bool NullFirst;
    const char* Stored;
  };
  const TCase Cases[] = {{"text then null", false, "text|6162"}, {"null then text", true, "null|"}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Start(SQL_C_CHAR, SQL_VARCHAR, "TEXT");
    EXPECT_EQ(Put(C.NullFirst ? nullptr : "ab", C.NullFirst ? SQL_NULL_DATA : SQL_NTS),
              SQL_SUCCESS);
    // The refused piece does not spoil the one already given. The run still finishes and stores
    // the first piece: "ab" in one case, NULL in the other.
    EXPECT_EQ(Put(C.NullFirst ? "ab" : nullptr, C.NullFirst ? SQL_NTS : SQL_NULL_DATA), SQL_ERROR);
    EXPECT_EQ(State(), "HY020");
    EXPECT_EQ(Finish(), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(Rows("SELECT typeof(v), hex(v) FROM t"), C.Stored);
  }
}

TEST_F(ParamsAtExecTest, EachSetAsksForItsData) {
  Table("i INTEGER, v TEXT", "INSERT INTO t VALUES (?, ?)");
  SQLINTEGER Ints[2] = {1, 2};
  SQLLEN Lengths[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  char Tokens[2][8] = {};
  SQLULEN Processed = 0;
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 2), SQL_SUCCESS);
  ASSERT_EQ(SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ints, 0, nullptr), SQL_SUCCESS);
  // The buffer length of 8 gives the step for the token, so set 2 reports the address Tokens[1].
  // The contents of Tokens are never used as data.
  ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 0, 0, Tokens, 8, Lengths), SQL_SUCCESS);
  ASSERT_EQ(ExecuteExport(Stmt), SQL_NEED_DATA) << StmtDiag();
  SQLPOINTER Token = nullptr;
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA);
  EXPECT_EQ(Token, Tokens[0]);
  EXPECT_EQ(Put("first", SQL_NTS), SQL_SUCCESS);
  // This one call ends the data of set 1 and, as set 2 has a parameter due as well, asks for that
  // one next instead of returning SQL_SUCCESS.
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << StmtDiag();
  EXPECT_EQ(Token, Tokens[1]);
  EXPECT_EQ(Put("second", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Processed, 2u);
  EXPECT_EQ(Rows("SELECT group_concat(i || v, ',') FROM t"), "1first,2second");
}

// A set failing in the engine after an earlier set ran: the count is the earlier set's row, which
// stays (committed, or in the application's transaction).
TEST_F(ParamsAtExecTest, FailingSetCountsWhatStays) {
  for (const bool AutoCommit : {true, false}) {
    SCOPED_TRACE(AutoCommit ? "autocommit" : "manual commit");
    // The table and its old row are always made with autocommit on, whatever the last round left,
    // so that they are committed before the mode under test begins.
    ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_AUTOCOMMIT_ON}), 0),
              SQL_SUCCESS);
    Table("i INTEGER UNIQUE, v TEXT", "INSERT INTO t VALUES (?, ?)");
    ASSERT_EQ(Exec("INSERT INTO t VALUES (7, 'old')"), SQL_SUCCESS) << StmtDiag();
    // The direct execution of the old row has replaced the text prepared by Table, so the insert
    // with markers is prepared again.
    ASSERT_EQ(Prepare("INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS) << StmtDiag();
    const SQLULEN Mode = AutoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(Mode), 0),
              SQL_SUCCESS);
    // Key 7 is already in the table: set 1 succeeds and set 2 violates the unique column.
    SQLINTEGER Ints[2] = {1, 7};
    SQLLEN Lengths[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    char Tokens[2][8] = {};
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 2), SQL_SUCCESS);
    ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ints, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, SQL_C_CHAR, SQL_VARCHAR, 0, 0, Tokens, 8, Lengths), SQL_SUCCESS);
    ASSERT_EQ(ExecuteExport(Stmt), SQL_NEED_DATA) << StmtDiag();
    SQLPOINTER Token = nullptr;
    ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA);
    EXPECT_EQ(Put("a", SQL_NTS), SQL_SUCCESS);
    // Set 1 has run by the time this returns. Since the sets with data at execution run one at a
    // time, its row is not undone when set 2 fails, unlike in a batch of plain sets.
    ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << StmtDiag();
    EXPECT_EQ(Put("b", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(ParamDataExport(Stmt, &Token), SQL_ERROR);
    EXPECT_EQ(State(), "HY000");
    SQLLEN Count = -99;
    EXPECT_EQ(RowCountExport(Stmt, &Count), SQL_SUCCESS);
    // One row from set 1. The failing set adds nothing, and the count must not be lost with the
    // error.
    EXPECT_EQ(Count, 1);
    ASSERT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Rows("SELECT group_concat(i || v, ',') FROM (SELECT * FROM t ORDER BY i)"),
              "1a,7old");
    ASSERT_EQ(SetAttr(SQL_ATTR_PARAMSET_SIZE, 1), SQL_SUCCESS);
  }
}

// ---------------------------------------------------------------------------------------------
// Bad handles

TEST_F(ParamsTest, InvalidHandlesPostNothing) {
  // A connection handle is passed where a statement belongs. The call has to see the wrong kind,
  // answer SQL_INVALID_HANDLE and leave no record on the connection whose handle was misused.
  SQLINTEGER V = 0;
  EXPECT_EQ(
      BindParameterExport(Dbc, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &V, 0, nullptr),
      SQL_INVALID_HANDLE);
  EXPECT_EQ(NumParamsExport(Dbc, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(DescribeParamExport(Dbc, 1, nullptr, nullptr, nullptr, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(ParamDataExport(Dbc, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(PutDataExport(Dbc, &V, 4), SQL_INVALID_HANDLE);
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, Dbc), 0);
  // Keeps the old value of the handle for the calls below, which must recognise it as freed. The
  // member is cleared so that nothing uses it as a live statement afterwards.
  SQLHSTMT Freed = Stmt;
  ASSERT_EQ(FreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  Stmt = nullptr;
  EXPECT_EQ(BindParameterExport(Freed, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &V, 0,
                                nullptr),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(NumParamsExport(Freed, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(ParamDataExport(nullptr, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(PutDataExport(Freed, &V, 4), SQL_INVALID_HANDLE);
}

// Output parameters get no value from the engine: their indicator reads SQL_NULL_DATA.
TEST_F(ParamsTest, OutputParametersReadNull) {
  Table("v", "INSERT INTO t VALUES (?)");
  SQLINTEGER V = 7;
  SQLLEN Indicator = 4;
  // The 7 in the buffer is not sent for a pure output parameter, so the row holds NULL. The
  // execution overwrites the 4 in the indicator with SQL_NULL_DATA.
  ASSERT_EQ(Bind(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &V, 0, &Indicator, SQL_PARAM_OUTPUT),
            SQL_SUCCESS);
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(Indicator, SQL_NULL_DATA);
  EXPECT_EQ(Rows("SELECT typeof(v) FROM t"), "null");
}

}  // namespace
}  // namespace tvx::test
