// The fetch path through its exports: SQLFetch of single rows, SQLGetData in pieces and into
// fixed-size targets, SQLDescribeCol and SQLColAttribute, with their errors.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

// Drops the const because the ODBC entry points take plain SQLCHAR pointers. The result points
// into S, so it lives just as long as S does. A temporary, as in Text("SELECT 1"), lasts to the
// end of the full expression and so covers the call it is passed to.
SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}

// Writes N bytes in memory order, high nibble before low. A number therefore shows its byte order:
// the 32-bit integer 42 reads "2A000000" on a little-endian machine, which is how the expected
// values below are written.
std::string Hex(const void* P, size_t N) {
  static const char* D = "0123456789ABCDEF";
  std::string S;
  for (size_t I = 0; I < N; ++I) {
    const uint8_t B = static_cast<const uint8_t*>(P)[I];
    S += D[B >> 4];
    S += D[B & 15];
  }
  return S;
}

// Gives each test a connected Dbc from the base fixture and one statement on it. Bindings and
// statement attributes persist on Stmt between executions, so a test that reuses it has to undo
// whatever points into variables about to go out of scope.
class FetchTest : public ConnectFixture {
 protected:
  // The base SetUp comes first because the connection made here uses the handles it prepares. If
  // an assertion in here fails, gtest skips the test body, so no test runs with a null Stmt.
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("f.db")), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }
  // Returns the raw code and checks nothing, so the caller decides whether a warning or an error
  // is acceptable.
  SQLRETURN Exec(const std::string& SQL) const {
    return ExecDirectExport(Stmt, Text(SQL), SQL_NTS);
  }
  // Runs a query and moves to its first row.
  void Select(const std::string& SQL) const {
    // ODBC refuses to execute on a statement whose cursor is still open, so the previous one is
    // closed first. The result is ignored because the first Select of a test has no cursor to
    // close.
    CloseCursorExport(Stmt);
    // A failed ASSERT leaves this helper but not the calling test, which goes on and fails at its
    // next check. SQL_SUCCEEDED also lets SQL_SUCCESS_WITH_INFO through here, while the fetch
    // below must be a plain success; a column left bound to a short buffer would break that.
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(SQL))) << SQL << ": " << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << SQL << ": " << StmtDiag();
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  // The diagnostic text starts with the five-character SQLSTATE. With no diagnostic the text is
  // empty, and substr at position 0 then gives an empty state, not an exception.
  std::string State() const { return StmtDiag().substr(0, 5); }

  SQLHSTMT Stmt = nullptr;
};

// Reads one column by repeated calls until its pieces are used up. After a cut piece the next call
// goes on where the last one stopped, and once the last piece is delivered a further call gives
// SQL_NO_DATA.
TEST_F(FetchTest, GetDataReturnsLongValuesInPieces) {
  // Length is what was left of the value before the call, not what the call delivered. Ten
  // characters into 4-byte buffers give 3 characters and a zero per call, so the lengths run 10,
  // 7, 4, 1.
  struct TPiece {
    SQLRETURN Rc;
    SQLLEN Length;
  };
  struct TCase {
    const char* Value;  // SQL expression of the one column
    SQLSMALLINT CType;
    SQLLEN BufferLength;
    std::vector<TPiece> Pieces;
    const char* Joined;  // hex of the pieces joined, terminating zeros left out
  };
  const SQLRETURN I = SQL_SUCCESS_WITH_INFO, S = SQL_SUCCESS;
  // The mixed text has characters of 1, 2, 3 and 4 bytes in UTF-8, 10 bytes in all, and 5 units
  // (10 bytes) in UTF-16. Pieces are cut by size and may split a character: the second wide piece
  // ends with D834 and the third holds DD1E, the two halves of one surrogate pair. The number
  // 12345 is an expression here and comes in pieces; a BIGINT column is held to a stricter rule in
  // IntegersThatDoNotFitTheirTextAreOutOfRange.
  const std::vector<TCase> Cases = {
      {"'abcdefghij'", SQL_C_CHAR, 4, {{I, 10}, {I, 7}, {I, 4}, {S, 1}}, "6162636465666768696A"},
      {"x'00010203040506070809'",
       SQL_C_BINARY,
       4,
       {{I, 10}, {I, 6}, {S, 2}},
       "00010203040506070809"},
      {"'a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E'",
       SQL_C_CHAR,
       4,
       {{I, 10}, {I, 7}, {I, 4}, {S, 1}},
       "61C3A9E282ACF09D849E"},
      {"'a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E'",
       SQL_C_WCHAR,
       6,
       {{I, 10}, {I, 6}, {S, 2}},
       "6100E900AC2034D81EDD"},
      {"b FROM bytes", SQL_C_CHAR, 100, {{S, 4}}, "41424344"},
      {"b FROM bytes", SQL_C_WCHAR, 6, {{I, 8}, {S, 4}}, "4100420043004400"},
      {"12345", SQL_C_CHAR, 3, {{I, 5}, {I, 3}, {S, 1}}, "3132333435"},
  };
  // A binary column reads as hex digits into character targets.
  ASSERT_EQ(Exec("CREATE TABLE bytes(b BLOB)"), SQL_SUCCESS) << StmtDiag();
  // Two bytes, read as the four characters "ABCD". The expected bytes are thus the codes 41 42 43
  // 44, not AB CD.
  ASSERT_EQ(Exec("INSERT INTO bytes VALUES(x'ABCD')"), SQL_SUCCESS) << StmtDiag();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Value) + " as " + std::to_string(C.CType));
    Select(std::string("SELECT ") + C.Value);
    std::string Joined;
    // Bytes taken by the terminating zero in the target: one for narrow text, two for wide, none
    // for binary. They count against the buffer but not in the reported length.
    const size_t Zero = C.CType == SQL_C_CHAR ? 1 : C.CType == SQL_C_WCHAR ? 2 : 0;
    for (const TPiece& P : C.Pieces) {
      // Four guard bytes follow the part of the buffer that the call is told about. Filling
      // everything with 0xEE makes both a missing terminator and a write beyond BufferLength
      // visible.
      std::vector<uint8_t> Buf(static_cast<size_t>(C.BufferLength) + 4, 0xEE);
      // A length that no check below expects, so a call that leaves Len alone is noticed.
      SQLLEN Len = -7;
      ASSERT_EQ(GetDataExport(Stmt, 1, C.CType, Buf.data(), C.BufferLength, &Len), P.Rc)
          << StmtDiag();
      EXPECT_EQ(Len, P.Length);
      if (P.Rc == I) {
        EXPECT_EQ(State(), "01004");
      }
      const size_t Room = static_cast<size_t>(C.BufferLength) - Zero;
      // Len may be more than was delivered, hence the minimum. In the first case the first call
      // has Len 10 and Room 3, so 3 bytes count; the last has Len 1, so 1 byte counts.
      const size_t Got = std::min(static_cast<size_t>(Len), Room);
      Joined += Hex(Buf.data(), Got);
      // The terminator must directly follow the data, in a last piece that does not fill the
      // buffer as well as in a cut one.
      for (size_t K = 0; K < Zero; ++K) EXPECT_EQ(Buf[Got + K], 0) << "terminating zero";
      EXPECT_EQ(Buf[static_cast<size_t>(C.BufferLength)], 0xEE) << "written past the buffer";
    }
    EXPECT_EQ(Joined, C.Joined);
    char Buf[8];
    SQLLEN Len = -7;
    // The whole value has been delivered, so there is nothing left even though this buffer has
    // room.
    EXPECT_EQ(GetDataExport(Stmt, 1, C.CType, Buf, sizeof Buf, &Len), SQL_NO_DATA);
  }
}

// Checks that the first call already reports the full UTF-16 length of a long text, although its
// buffer takes a small part, and that the pieces add up to the whole value.
TEST_F(FetchTest, CutWideValueReportsItsWholeLengthFirst) {
  // 100,000 euro signs: 300,000 UTF-8 bytes, 200,000 bytes of UTF-16.
  ASSERT_EQ(Exec("CREATE TABLE w(t TEXT)"), SQL_SUCCESS) << StmtDiag();
  // In SQLite's printf a precision on %c repeats the character, which gives 100,000 x. The replace
  // then turns each into a three-byte euro sign, so the statement text itself stays short.
  ASSERT_EQ(Exec("INSERT INTO w SELECT replace(printf('%.*c', 100000, 'x'), 'x', '\xE2\x82\xAC')"),
            SQL_SUCCESS)
      << StmtDiag();
  Select("SELECT t FROM w");
  // 2048 units of two bytes are the 4096 bytes passed below. One unit goes to the terminating
  // zero, so a full piece carries 2047 characters.
  std::vector<SQLWCHAR> Buf(2048);
  SQLLEN Len = 0;
  ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_WCHAR, Buf.data(), 4096, &Len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Len, 200000);
  EXPECT_EQ(Buf[0], 0x20AC);
  // Starts with the 2047 units that the call above has already delivered.
  size_t Units = 2047;
  SQLRETURN Rc;
  // 100,000 is 48 times 2047 plus 1744, so 47 more full pieces and one of 1744 units follow before
  // SQL_NO_DATA. The assertion on Rc leaves the loop on an error, which would otherwise repeat
  // without end.
  while ((Rc = GetDataExport(Stmt, 1, SQL_C_WCHAR, Buf.data(), 4096, &Len)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(Rc));
    // Len is in bytes and counts all that is left, so it is halved and limited to the 2047 units
    // that one piece can hold.
    Units += std::min<size_t>(static_cast<size_t>(Len) / 2, 2047);
    EXPECT_EQ(Buf[0], 0x20AC);
  }
  EXPECT_EQ(Units, 100000u);
}

// A caller may ask for the length with a buffer of size 0, allocate, and then read. The first call
// must therefore not use up any of the value.
TEST_F(FetchTest, ZeroBufferWritesNothingAndTheNextCallStartsOver) {
  Select("SELECT 'abc'");
  // With no zero byte in the buffer, a terminator written in spite of the size 0 would show in
  // Buf[0].
  char Buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  SQLLEN Len = 0;
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, 0, &Len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01004");
  EXPECT_EQ(Len, 3);
  EXPECT_EQ(Buf[0], '#');
  // The read position has not moved: the value comes from its first character, and as a plain
  // success.
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_SUCCESS);
  EXPECT_STREQ(Buf, "abc");
}

// SQLite enforces no declared length: values longer than their column's declared or default
// length arrive whole, in text, wide and binary targets, bound or read by SQLGetData.
TEST_F(FetchTest, ValuesLongerThanTheirColumnArriveWhole) {
  // 30 characters are 90 bytes of UTF-8 and 60 of UTF-16, so both byte counts and the character
  // count are above the declared 20.
  std::string Euros;
  for (int I = 0; I < 30; ++I) Euros += "\xE2\x82\xAC";
  const std::string Long(12000, 'q');
  // Each declared length is shorter than its value: 30 characters in each VARCHAR(20), 10 bytes in
  // VARBINARY(4), 9 characters in NCHAR(2).
  ASSERT_EQ(Exec("CREATE TABLE v(s VARCHAR(20), e VARCHAR(20), b VARBINARY(4), w NCHAR(2))"),
            SQL_SUCCESS)
      << StmtDiag();
  ASSERT_EQ(Exec("INSERT INTO v VALUES('abcdefghijklmnopqrstuvwxyz0123', '" + Euros +
                 "', x'00112233445566778899', 'wide text')"),
            SQL_SUCCESS)
      << StmtDiag();
  const std::u16string WideEuros(30, u'\u20AC');
  // Want holds the exact bytes expected in the buffer, without a terminator. Wide text is stored
  // as its raw bytes, and the binary value is built with an explicit length because it begins with
  // a zero byte.
  struct TRun {
    std::string Column;
    SQLSMALLINT CType;
    std::string Want;
  };
  // The last entry is an expression, not a table column: 6000 zero bytes as hex are 12,000
  // characters of '0', read without a declared length behind them.
  const std::vector<TRun> Runs = {
      {"s", SQL_C_CHAR, "abcdefghijklmnopqrstuvwxyz0123"},
      {"e", SQL_C_CHAR, Euros},
      {"e", SQL_C_WCHAR, std::string(reinterpret_cast<const char*>(WideEuros.data()), 60)},
      {"b", SQL_C_BINARY, std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99", 10)},
      {"w", SQL_C_CHAR, "wide text"},
      {"substr(hex(zeroblob(6000)), 1, 12000)", SQL_C_CHAR, std::string(12000, '0')},
  };
  // Large enough for the longest value, 12,000 characters, with its terminator.
  std::vector<char> Buf(16384);
  for (const TRun& R : Runs) {
    SCOPED_TRACE(R.Column);
    const SQLLEN Terminator = R.CType == SQL_C_CHAR ? 1 : R.CType == SQL_C_WCHAR ? 2 : 0;
    // Read by SQLGetData.
    Select("SELECT " + R.Column + " FROM v");
    SQLLEN Len = 0;
    ASSERT_EQ(GetDataExport(Stmt, 1, R.CType, Buf.data(), static_cast<SQLLEN>(Buf.size()), &Len),
              SQL_SUCCESS)
        << StmtDiag();
    EXPECT_EQ(Len, static_cast<SQLLEN>(R.Want.size()));
    EXPECT_EQ(std::string(Buf.data(), R.Want.size()), R.Want);
    // Bound, with room for all but the last unit: cut, and the whole length told.
    CloseCursorExport(Stmt);
    // For text the room equals the value's size, which leaves none for the terminator and costs
    // the last unit: "wide text" has 9 bytes, and 9 bytes hold 8 characters and a zero. Binary
    // data has no terminator, so one byte is taken off instead, 9 for the 10-byte value.
    const SQLLEN Room = static_cast<SQLLEN>(R.Want.size()) - (Terminator ? 0 : 1);
    ASSERT_EQ(BindColExport(Stmt, 1, R.CType, Buf.data(), Room, &Len), SQL_SUCCESS);
    ASSERT_EQ(Exec("SELECT " + R.Column + " FROM v"), SQL_SUCCESS);
    EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(State(), "01004");
    EXPECT_EQ(Len, static_cast<SQLLEN>(R.Want.size()));
    // A null target unbinds the column. Otherwise the next round's Select would fetch into this
    // short binding and return a warning, and the bound Len would be a variable of a round that is
    // over.
    ASSERT_EQ(BindColExport(Stmt, 1, R.CType, nullptr, 0, nullptr), SQL_SUCCESS);
  }
  // The describe keeps the declared length.
  CloseCursorExport(Stmt);
  ASSERT_EQ(Exec("SELECT e FROM v"), SQL_SUCCESS);
  SQLULEN Size = 0;
  ASSERT_EQ(DescribeColExport(Stmt, 1, nullptr, 0, nullptr, nullptr, &Size, nullptr, nullptr),
            SQL_SUCCESS);
  // The stored value has 30 characters, so the reported 20 comes from the declaration and not from
  // the data.
  EXPECT_EQ(Size, 20u);
}

// Text columns of unknown length: described as variable-length strings under "Unknown As
// String" (long strings without it), and read whole either way, past 8192 bytes and past 65535.
TEST_F(FetchTest, TextOfUnknownLengthArrivesWhole) {
  // Column a has no type at all, v is a VARCHAR without length and m is TEXT. The option changes
  // how the first two are described; m is expected as a long string either way.
  ASSERT_EQ(Exec("CREATE TABLE u(n INTEGER PRIMARY KEY, a, v VARCHAR, m TEXT)"), SQL_SUCCESS)
      << StmtDiag();
  // 8193 is the first size above 8192, and 70,000 is above 65,535.
  const std::vector<size_t> Sizes = {8193, 70000};
  for (size_t Size : Sizes) {
    // The closing '!' marks the true end of the value, so lost or misplaced characters at the tail
    // cannot go unnoticed in a run of equal letters.
    const std::string Value = "'" + std::string(Size - 1, 'q') + "!'";
    ASSERT_EQ(Exec("INSERT INTO u(a, v, m) VALUES(" + Value + ", " + Value + ", " + Value + ")"),
              SQL_SUCCESS)
        << StmtDiag();
  }
  std::vector<char> Buf(100000);
  for (const bool UnknownAsString : {true, false}) {
    SCOPED_TRACE(UnknownAsString ? "Unknown As String" : "long text");
    // A statement takes the option when it is made.
    Conn().SetProp(prUnknownAsString, Variant(UnknownAsString));
    // The fixture's Stmt was made before the property was set, so each round makes its own
    // statement and frees it at the end.
    SQLHSTMT Q = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Q), SQL_SUCCESS);
    // StmtDiag reads the fixture's statement; this one reads the diagnostics of Q.
    const auto QDiag = [&] { return Diag(SQL_HANDLE_STMT, Q); };
    ASSERT_EQ(ExecDirectExport(Q, Text("SELECT a, v, m FROM u ORDER BY n"), SQL_NTS), SQL_SUCCESS)
        << QDiag();
    const SQLSMALLINT Unknown = UnknownAsString ? SQL_VARCHAR : SQL_LONGVARCHAR;
    const SQLSMALLINT Expected[] = {Unknown, Unknown, SQL_LONGVARCHAR};
    for (SQLUSMALLINT Col = 1; Col <= 3; ++Col) {
      SQLSMALLINT Type = 0;
      ASSERT_EQ(DescribeColExport(Q, Col, nullptr, 0, nullptr, &Type, nullptr, nullptr, nullptr),
                SQL_SUCCESS);
      EXPECT_EQ(Type, Expected[Col - 1]) << "column " << Col;
    }
    // Rows were inserted in the order of Sizes and the query sorts by the key n, so the row sizes
    // come back in the same order.
    for (size_t Size : Sizes) {
      ASSERT_EQ(FetchExport(Q), SQL_SUCCESS) << QDiag();
      for (SQLUSMALLINT Col = 1; Col <= 3; ++Col) {
        SQLLEN Len = 0;
        ASSERT_EQ(
            GetDataExport(Q, Col, SQL_C_CHAR, Buf.data(), static_cast<SQLLEN>(Buf.size()), &Len),
            SQL_SUCCESS)
            << QDiag();
        EXPECT_EQ(Len, static_cast<SQLLEN>(Size)) << "column " << Col;
        // Compared inside EXPECT_TRUE so that a failure does not print two strings of up to 70,000
        // characters.
        EXPECT_TRUE(std::string(Buf.data()) == std::string(Size - 1, 'q') + "!")
            << "column " << Col;
      }
    }
    EXPECT_EQ(FetchExport(Q), SQL_NO_DATA);
    EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, Q), SQL_SUCCESS);
  }
}

// Under "String Types" a VARCHAR without length is still described as a string of 8192
// characters, and a bound buffer gets the value's whole length and as much as it holds; a
// VARCHAR(4) is fetched as it is without the rule.
TEST_F(FetchTest, StringTypesKeepTheDescribedSizeAndTheWholeLength) {
  ASSERT_EQ(Exec("CREATE TABLE s(n INTEGER PRIMARY KEY, v VARCHAR, w VARCHAR(4))"), SQL_SUCCESS)
      << StmtDiag();
  // With the 16-byte buffers below, 3 characters fit and 70,000 are cut. Both sizes are stored in
  // w too, although it is declared as VARCHAR(4).
  const std::vector<size_t> Sizes = {3, 70000};
  for (size_t Size : Sizes) {
    const std::string Value = "'" + std::string(Size - 1, 'q') + "!'";
    ASSERT_EQ(Exec("INSERT INTO s(v, w) VALUES(" + Value + ", " + Value + ")"), SQL_SUCCESS)
        << StmtDiag();
  }
  std::vector<std::pair<SQLLEN, std::string>> Plain;  // w without a rule, row by row
  // "Default" has to come first: it fills Plain, and the two later modes are compared with what it
  // recorded.
  for (const char* Mode : {"Default", "Ansi", "Unicode"}) {
    SCOPED_TRACE(Mode);
    const bool Rule = *Mode != 'D';
    // The option is part of the connection string, so each mode needs a new connection. In ODBC a
    // disconnect also frees the statements of the connection, so the fixture's Stmt must not be
    // used from here on.
    ASSERT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
    ASSERT_EQ(DriverConnect(Open("f.db") + ";String Types=" + Mode), SQL_SUCCESS) << DbcDiag();
    SQLHSTMT Q = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Q), SQL_SUCCESS);
    const auto QDiag = [&] { return Diag(SQL_HANDLE_STMT, Q); };
    ASSERT_EQ(ExecDirectExport(Q, Text("SELECT v, w FROM s ORDER BY n"), SQL_NTS), SQL_SUCCESS)
        << QDiag();
    if (Rule) {
      const SQLSMALLINT Varchar = *Mode == 'U' ? SQL_WVARCHAR : SQL_VARCHAR;
      // The two sizes come from different sources: 8192 is the default for the VARCHAR without
      // length, 4 is the declared length of w, whatever the rows contain.
      const SQLULEN Described[] = {8192, 4};
      for (SQLUSMALLINT Col = 1; Col <= 2; ++Col) {
        SQLSMALLINT Type = 0;
        SQLULEN ColumnSize = 0;
        ASSERT_EQ(
            DescribeColExport(Q, Col, nullptr, 0, nullptr, &Type, &ColumnSize, nullptr, nullptr),
            SQL_SUCCESS);
        EXPECT_EQ(Type, Varchar) << "column " << Col;
        EXPECT_EQ(ColumnSize, Described[Col - 1]) << "column " << Col;
      }
    }
    // Room for 15 characters and the terminator, small enough to cut the long value.
    char V[16] = {}, W[16] = {};
    SQLLEN VLen = 0, WLen = 0;
    ASSERT_EQ(BindColExport(Q, 1, SQL_C_CHAR, V, sizeof V, &VLen), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Q, 2, SQL_C_CHAR, W, sizeof W, &WLen), SQL_SUCCESS);
    for (size_t Row = 0; Row < Sizes.size(); ++Row) {
      const size_t Size = Sizes[Row];
      const std::string Whole = std::string(Size - 1, 'q') + "!";
      const SQLRETURN Rc = FetchExport(Q);
      // Both columns hold a value of the same size. At 3 characters the row is a plain success; at
      // 70,000 the cut in v alone is enough to make it a warning.
      EXPECT_EQ(Rc, Size < sizeof V ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << QDiag();
      EXPECT_EQ(VLen, static_cast<SQLLEN>(Size));
      // substr stops at the end of a short string: the 3-character value is expected whole, the
      // long one as its first 15 characters.
      EXPECT_EQ(std::string(V), Whole.substr(0, sizeof V - 1));
      // For w the test fixes no result of its own. It records the length and content that the run
      // without a rule gives and requires the same under "Ansi" and "Unicode".
      if (!Rule) {
        Plain.emplace_back(WLen, W);
      } else if (Row < Plain.size()) {
        EXPECT_EQ(WLen, Plain[Row].first) << "row " << Row;
        EXPECT_EQ(std::string(W), Plain[Row].second) << "row " << Row;
      }
    }
    EXPECT_EQ(FetchExport(Q), SQL_NO_DATA);
    EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, Q), SQL_SUCCESS);
  }
  // The comparisons above are skipped for rows missing from Plain. This check makes sure that both
  // rows were recorded, so the later modes had something to be compared with.
  EXPECT_EQ(Plain.size(), Sizes.size());
}

// NULL can be reported through the length pointer alone, so reading it without one is an error.
// The failed call does not use the value up: the next one, with an indicator, succeeds, and the
// one after that finds no more data.
TEST_F(FetchTest, NullNeedsAnIndicator) {
  Select("SELECT NULL");
  char Buf[8];
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  SQLLEN Ind = 0;
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Ind), SQL_SUCCESS);
  EXPECT_EQ(Ind, SQL_NULL_DATA);
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Ind), SQL_NO_DATA);
}

// Reads values into targets of fixed size. The buffer length passed is 0, because ODBC ignores it
// for such types and the C type alone decides how much is written. A successful read uses the
// value up, so a second one gives SQL_NO_DATA.
TEST_F(FetchTest, FixedTargetsConvertOnceAndCheckTheirRange) {
  struct TCase {
    const char* Value;
    SQLSMALLINT CType;
    SQLRETURN Rc;
    const char* State;   // "" for none
    const char* Result;  // hex of the target, little-endian
  };
  // The range cases lie just outside their targets where that is possible: 2147483648 is one above
  // the largest 32-bit signed integer, and -1 is one below the unsigned range. 4000000000 is
  // EE6B2800 in hex and appears as 00 28 6B EE in memory. Losing a fraction is a warning (2.75
  // gives 2), losing whole digits is an error.
  const std::vector<TCase> Cases = {
      {"42", SQL_C_SLONG, SQL_SUCCESS, "", "2A000000"},
      {"-2", SQL_C_SSHORT, SQL_SUCCESS, "", "FEFF"},
      {"2147483648", SQL_C_SLONG, SQL_ERROR, "22003", ""},
      {"-1", SQL_C_ULONG, SQL_ERROR, "22003", ""},
      {"4000000000", SQL_C_ULONG, SQL_SUCCESS, "", "00286BEE"},
      {"1099511627776", SQL_C_SBIGINT, SQL_SUCCESS, "", "0000000000010000"},
      {"300", SQL_C_UTINYINT, SQL_ERROR, "22003", ""},
      {"1.5", SQL_C_DOUBLE, SQL_SUCCESS, "", "000000000000F83F"},
      {"1.5", SQL_C_FLOAT, SQL_SUCCESS, "", "0000C03F"},
      {"2.75", SQL_C_SLONG, SQL_SUCCESS_WITH_INFO, "01S07", "02000000"},
      {"'12'", SQL_C_SLONG, SQL_SUCCESS, "", "0C000000"},
      {"'abc'", SQL_C_SLONG, SQL_ERROR, "22018", ""},
      {"1", SQL_C_BIT, SQL_SUCCESS, "", "01"},
      {"2", SQL_C_BIT, SQL_ERROR, "22003", ""},
      {"1e300", SQL_C_FLOAT, SQL_ERROR, "22003", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Value) + " as " + std::to_string(C.CType));
    Select(std::string("SELECT ") + C.Value);
    uint8_t Buf[16];
    // The fill serves as a guard: the largest target has 8 bytes, so Buf[N] is still inside the
    // 16-byte buffer.
    std::memset(Buf, 0xEE, sizeof Buf);
    SQLLEN Len = -7;
    ASSERT_EQ(GetDataExport(Stmt, 1, C.CType, Buf, 0, &Len), C.Rc) << StmtDiag();
    if (*C.State) {
      EXPECT_EQ(State(), C.State);
    }
    // After an error no result bytes or length are expected, so the remaining checks do not apply.
    if (C.Rc == SQL_ERROR) continue;
    // Two hex digits stand for one byte, so "2A000000" means a target of 4 bytes, which must also
    // be the length told.
    const size_t N = std::strlen(C.Result) / 2;
    EXPECT_EQ(Hex(Buf, N), C.Result);
    EXPECT_EQ(Buf[N], 0xEE) << "written past the target";
    EXPECT_EQ(Len, static_cast<SQLLEN>(N));
    EXPECT_EQ(GetDataExport(Stmt, 1, C.CType, Buf, 0, &Len), SQL_NO_DATA) << "read twice";
  }
}

// Whole numbers read as text are their decimal digits, narrow and wide, bound or not.
TEST_F(FetchTest, IntegersAsTextAreTheirDigits) {
  ASSERT_EQ(Exec("CREATE TABLE n(i BIGINT, k SMALLINT)"), SQL_SUCCESS) << StmtDiag();
  // The BIGINT values include both ends of the 64-bit range. The lowest has no positive
  // counterpart in 64 bits, so a conversion that negates first and then writes digits would fail
  // on it.
  ASSERT_EQ(Exec("INSERT INTO n VALUES(0, 7), (-5, -32768), (9223372036854775807, 32767), "
                 "(-9223372036854775808, 0)"),
            SQL_SUCCESS)
      << StmtDiag();
  const std::vector<std::pair<std::string, std::string>> Want = {{"0", "7"},
                                                                 {"-5", "-32768"},
                                                                 {"9223372036854775807", "32767"},
                                                                 {"-9223372036854775808", "0"}};
  char Bound[32];
  SQLLEN BoundLen = 0;
  // Column 2 is bound before the execution and column 1 is read by SQLGetData, so each row passes
  // through both ways of delivery.
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, Bound, sizeof Bound, &BoundLen), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i, k FROM n ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  for (const auto& [I, K] : Want) {
    SCOPED_TRACE(I);
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    EXPECT_EQ(std::string(Bound), K);
    EXPECT_EQ(BoundLen, static_cast<SQLLEN>(K.size()));
    char Narrow[32];
    SQLLEN Len = 0;
    ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Narrow, sizeof Narrow, &Len), SQL_SUCCESS);
    EXPECT_EQ(std::string(Narrow), I);
    EXPECT_EQ(Len, static_cast<SQLLEN>(I.size()));
  }
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  // Of the four rows just the one with the lowest 64-bit value is below -5.
  Select("SELECT i FROM n WHERE i < -5");
  char16_t Wide[32];
  SQLLEN Len = 0;
  ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_WCHAR, Wide, sizeof Wide, &Len), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(Wide), u"-9223372036854775808");
  // Lengths are in bytes: a sign and 19 digits are 20 units of two bytes.
  EXPECT_EQ(Len, 40);
}

// A whole number is never cut: digits that do not fit their character buffer (its terminating
// zero counted) are 22003, bound or read by SQLGetData, narrow or wide.
TEST_F(FetchTest, IntegersThatDoNotFitTheirTextAreOutOfRange) {
  struct TCase {
    const char* Value;
    SQLSMALLINT CType;
    SQLLEN Room;
    const char* State;  // nil: the digits
  };
  // The pairs stand on either side of the limit. 12345 needs 5 digits and a zero, so 6 bytes
  // narrow and 12 wide; the lowest 64-bit value needs 20 characters and a zero, so 21 bytes do and
  // 20 do not.
  const TCase Cases[] = {
      {"12345", SQL_C_CHAR, 6, nullptr},
      {"12345", SQL_C_CHAR, 5, "22003"},
      {"-5", SQL_C_CHAR, 3, nullptr},
      {"-5", SQL_C_CHAR, 2, "22003"},
      {"-5", SQL_C_CHAR, 0, "22003"},
      {"12345", SQL_C_WCHAR, 12, nullptr},
      {"12345", SQL_C_WCHAR, 11, "22003"},
      {"-9223372036854775808", SQL_C_CHAR, 20, "22003"},
      {"-9223372036854775808", SQL_C_CHAR, 21, nullptr},
  };
  ASSERT_EQ(Exec("CREATE TABLE n(i BIGINT)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO n VALUES(12345), (-5), (-9223372036854775808)"), SQL_SUCCESS);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Value) + " room " + std::to_string(C.Room));
    // The value is its own search key, so the query returns the one row under test.
    const std::string Query = std::string("SELECT i FROM n WHERE i = ") + C.Value;
    // Declared as char16_t so that the storage is aligned for wide text; narrow cases use the same
    // memory through a cast.
    char16_t Buf[32];
    std::memset(Buf, 0, sizeof Buf);
    SQLLEN Len = 0;
    // SQLGetData.
    Select(Query);
    SQLRETURN Rc = GetDataExport(Stmt, 1, C.CType, Buf, C.Room, &Len);
    if (C.State) {
      EXPECT_EQ(Rc, SQL_ERROR);
      EXPECT_EQ(State(), C.State);
    } else {
      ASSERT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
      // Built for narrow cases as well, where the units mean nothing. It still ends inside the
      // buffer, because the 64 bytes were zeroed and the longest text takes 21.
      const std::u16string Wide(Buf);
      // Copying wide units into narrow characters loses nothing here, since the text consists of
      // ASCII digits and a sign.
      const std::string Got = C.CType == SQL_C_CHAR ? std::string(reinterpret_cast<char*>(Buf))
                                                    : std::string(Wide.begin(), Wide.end());
      EXPECT_EQ(Got, C.Value);
    }
    // Bound: the row fails.
    CloseCursorExport(Stmt);
    std::memset(Buf, 0, sizeof Buf);
    ASSERT_EQ(BindColExport(Stmt, 1, C.CType, Buf, C.Room, &Len), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(Exec(Query))) << StmtDiag();
    Rc = FetchExport(Stmt);
    if (C.State) {
      EXPECT_EQ(Rc, SQL_ERROR);
      EXPECT_EQ(State(), C.State);
    } else {
      EXPECT_EQ(Rc, SQL_SUCCESS) << StmtDiag();
    }
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
    // Removes the binding to Buf and Len, which end with this round. Left in place, the fetch in
    // the next Select would write to them.
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
  }
}

// A fractional number into a character target may lose fraction digits (01004, the whole
// length told) but never whole ones: when the sign and the digits before the point do not fit
// with the zero it is 22003 and nothing is written. Text with an exponent has no fraction to
// lose alone; a binary target takes the whole text or nothing.
TEST_F(FetchTest, FractionalNumbersLoseOnlyFractionDigits) {
  struct TCase {
    const char* Column;
    const char* Where;
    SQLSMALLINT CType;
    SQLLEN Room;
    const char* State;  // nil: the whole text
    const char* Piece;  // what the buffer holds (01004), or the whole text
    SQLLEN Length;      // the length told, in bytes
  };
  // With "1234.56" as the text, 6 bytes hold "1234." and the zero, 5 hold "1234", and 4 would lose
  // a whole digit. The sign counts as well: -1234.5 needs 6 bytes where 1234.56 needs 5. 1.5E300
  // gets no shortened form, and the binary target needs exactly its 7 bytes because it takes no
  // zero.
  const TCase Cases[] = {
      {"d", "d > 1000", SQL_C_CHAR, 8, nullptr, "1234.56", 7},
      {"d", "d > 1000", SQL_C_CHAR, 6, "01004", "1234.", 7},
      {"d", "d > 1000", SQL_C_CHAR, 5, "01004", "1234", 7},
      {"d", "d > 1000", SQL_C_CHAR, 4, "22003", nullptr, 0},
      {"d", "d > 1000", SQL_C_CHAR, 0, "22003", nullptr, 0},
      {"d", "d < -1", SQL_C_CHAR, 6, "01004", "-1234", 7},
      {"d", "d < -1", SQL_C_CHAR, 5, "22003", nullptr, 0},
      {"d", "d = -0.5", SQL_C_CHAR, 3, "01004", "-0", 4},
      {"d", "d = -0.5", SQL_C_CHAR, 2, "22003", nullptr, 0},
      {"d", "d = 0.5", SQL_C_CHAR, 2, "01004", "0", 3},
      {"d", "d > 1e100", SQL_C_CHAR, 8, nullptr, "1.5E300", 7},
      {"d", "d > 1e100", SQL_C_CHAR, 7, "22003", nullptr, 0},
      {"d", "d > 1000", SQL_C_WCHAR, 10, "01004", "1234", 14},
      {"d", "d > 1000", SQL_C_WCHAR, 9, "22003", nullptr, 0},
      {"d", "d > 1000", SQL_C_BINARY, 7, nullptr, "1234.56", 7},
      {"d", "d > 1000", SQL_C_BINARY, 6, "22003", nullptr, 0},
      {"n", "d > 1000", SQL_C_CHAR, 5, "01004", "1234", 7},
      {"n", "d > 1000", SQL_C_CHAR, 4, "22003", nullptr, 0},
  };
  ASSERT_EQ(Exec("CREATE TABLE f(d DOUBLE, n NUMERIC(10,2))"), SQL_SUCCESS);
  // The condition d > 1000 matches two rows, 1234.56 and 1.5e300. The test reads the first row of
  // the result, so 1234.56 has to stay ahead of the large value in the table.
  ASSERT_EQ(Exec("INSERT INTO f VALUES(1234.56, 1234.56), (-1234.5, 0), (1.5e300, 0), "
                 "(-0.5, 0), (0.5, 0)"),
            SQL_SUCCESS);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Column) + " where " + C.Where + " type " + std::to_string(C.CType) +
                 " room " + std::to_string(C.Room));
    const std::string Query = std::string("SELECT ") + C.Column + " FROM f WHERE " + C.Where;
    // Splits the cases in two: State is null for a whole value, "01004" for a cut one, and "22003"
    // for a refusal that must leave the target alone.
    const bool Error = C.State && std::strcmp(C.State, "22003") == 0;
    // Reads the buffer up to its terminator, for character targets. Binary cases do not use it, as
    // their data ends without a zero.
    auto Held = [&](const char16_t* Buf) {
      if (C.CType != SQL_C_WCHAR) return std::string(reinterpret_cast<const char*>(Buf));
      const std::u16string Wide(Buf);
      return std::string(Wide.begin(), Wide.end());
    };
    for (const bool Bound : {false, true}) {
      SCOPED_TRACE(Bound ? "bound" : "SQLGetData");
      char16_t Buf[16];
      // The byte 0x55 prints as "55", so an untouched 32-byte buffer is a string of 64 fives.
      std::memset(Buf, 0x55, sizeof Buf);
      SQLLEN Len = -7;
      SQLRETURN Rc;
      // A bound column is converted during the fetch, so the fetch returns the code and state
      // under test. Without a binding, Select must fetch cleanly and SQLGetData does the
      // conversion.
      if (Bound) {
        ASSERT_EQ(BindColExport(Stmt, 1, C.CType, Buf, C.Room, &Len), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(Exec(Query))) << StmtDiag();
        Rc = FetchExport(Stmt);
      } else {
        Select(Query);
        Rc = GetDataExport(Stmt, 1, C.CType, Buf, C.Room, &Len);
      }
      if (Error) {
        EXPECT_EQ(Rc, SQL_ERROR);
        EXPECT_EQ(State(), "22003");
        // Neither the length nor the buffer may change on refusal, so an application cannot
        // mistake the call for a partial result.
        EXPECT_EQ(Len, -7);
        EXPECT_EQ(Hex(Buf, sizeof Buf), std::string(2 * sizeof Buf, '5'));
      } else {
        EXPECT_EQ(Rc, C.State ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << StmtDiag();
        if (C.State) {
          EXPECT_EQ(State(), C.State);
        }
        EXPECT_EQ(Len, C.Length);
        if (C.CType == SQL_C_BINARY)
          EXPECT_EQ(std::string(reinterpret_cast<char*>(Buf), static_cast<size_t>(C.Length)),
                    C.Piece);
        else
          EXPECT_EQ(Held(Buf), C.Piece);
      }
      // A number is data of fixed length: it is not returned in parts, so a call after a cut
      // piece has nothing more (not the rest of the fraction), and the buffer is left alone.
      if (!Bound && C.State && !Error) {
        std::memset(Buf, 0x55, sizeof Buf);
        Len = -7;
        EXPECT_EQ(GetDataExport(Stmt, 1, C.CType, Buf, sizeof Buf, &Len), SQL_NO_DATA);
        EXPECT_EQ(Len, -7);
        EXPECT_EQ(Hex(Buf, sizeof Buf), std::string(2 * sizeof Buf, '5'));
      }
      // After 22003 the value is still there to be read whole with room for it.
      if (!Bound && Error) {
        ASSERT_EQ(GetDataExport(Stmt, 1, C.CType, Buf, sizeof Buf, &Len), SQL_SUCCESS)
            << StmtDiag();
        // The length without terminator is at least the room that was too small. It can be equal:
        // 1.5E300 has 7 characters and failed in 7 bytes because the zero had no place.
        EXPECT_GE(Len, C.Room);
      }
      ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
      ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
    }
  }
}

// Reads declared date and time columns into the ODBC structures, then texts of the same form, then
// a text that is no date.
TEST_F(FetchTest, DateAndTimeTargets) {
  ASSERT_EQ(Exec("CREATE TABLE d(ts TIMESTAMP, d DATE, t TIME, s TEXT)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO d VALUES('2024-02-29 13:45:06.123456', '2024-02-29', '13:45:06', "
                 "'1999-12-31 23:59:59')"),
            SQL_SUCCESS);
  // The timestamp is selected twice because a column that has been read as a structure has no more
  // data. The copy in column 5 can still be read as text.
  Select("SELECT ts, d, t, s, ts FROM d");
  SQL_TIMESTAMP_STRUCT TS{};
  SQLLEN Len = 0;
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_TYPE_TIMESTAMP, &TS, 0, &Len), SQL_SUCCESS) << StmtDiag();
  // Six two-byte fields and a four-byte fraction make up the 16 bytes of the structure.
  EXPECT_EQ(Len, 16);
  EXPECT_EQ(std::vector<int>({TS.year, TS.month, TS.day, TS.hour, TS.minute, TS.second}),
            std::vector<int>({2024, 2, 29, 13, 45, 6}));
  // The fraction counts billionths of a second, so .123456 becomes 123456000.
  EXPECT_EQ(TS.fraction, 123456000u);
  SQL_DATE_STRUCT D{};
  // SQL_C_DEFAULT takes the C type from the column's own type; a DATE column fills a date
  // structure.
  EXPECT_EQ(GetDataExport(Stmt, 2, SQL_C_DEFAULT, &D, 0, &Len), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(std::vector<int>({D.year, D.month, D.day}), std::vector<int>({2024, 2, 29}));
  SQL_TIME_STRUCT T{};
  EXPECT_EQ(GetDataExport(Stmt, 3, SQL_C_TYPE_TIME, &T, 0, &Len), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(std::vector<int>({T.hour, T.minute, T.second}), std::vector<int>({13, 45, 6}));
  // A text in the fixed form; a date target leaves the time of day out (01S07).
  EXPECT_EQ(GetDataExport(Stmt, 4, SQL_C_TYPE_DATE, &D, 0, &Len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01S07");
  EXPECT_EQ(std::vector<int>({D.year, D.month, D.day}), std::vector<int>({1999, 12, 31}));
  char Buf[40];
  EXPECT_EQ(GetDataExport(Stmt, 5, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_SUCCESS);
  // Compares the date and the time to the second, and leaves the form of the fraction open.
  EXPECT_EQ(std::string(Buf).substr(0, 19), "2024-02-29 13:45:06") << Buf;
  Select("SELECT 'not a date'");
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_TYPE_TIMESTAMP, &TS, 0, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "22018");
}

// Numeric structures come from an integer and a fraction; GUIDs come from a text and from a blob,
// which follow different byte rules.
TEST_F(FetchTest, NumericAndGuidTargets) {
  ASSERT_EQ(Exec("CREATE TABLE g(b BLOB)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO g VALUES(x'00112233445566778899AABBCCDDEEFF')"), SQL_SUCCESS);
  Select("SELECT -123, 12.375, '6F9619FF-8B86-D011-B42D-00C04FC964FF', b, 'x' FROM g");
  SQL_NUMERIC_STRUCT Num{};
  SQLLEN Len = 0;
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_NUMERIC, &Num, 0, &Len), SQL_SUCCESS) << StmtDiag();
  // The structure has three one-byte fields (precision, scale, sign) and a 16-byte value.
  EXPECT_EQ(Len, 19);
  // ODBC marks a negative number with sign 0 and a positive one with 1. The value holds the
  // magnitude, lowest byte first, so -123 has 123 in its first byte.
  EXPECT_EQ(Num.sign, 0);
  EXPECT_EQ(Num.scale, 0);
  EXPECT_EQ(Num.val[0], 123);
  // The fraction is cut at the default scale of 0.
  EXPECT_EQ(GetDataExport(Stmt, 2, SQL_C_NUMERIC, &Num, 0, &Len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01S07");
  EXPECT_EQ(Num.sign, 1);
  EXPECT_EQ(Num.val[0], 12);
  SQLGUID Guid{};
  EXPECT_EQ(GetDataExport(Stmt, 3, SQL_C_GUID, &Guid, 0, &Len), SQL_SUCCESS) << StmtDiag();
  // From text, the leading groups are read as numbers, so Data1 compares equal to 6F9619FF
  // whatever the byte order in memory.
  EXPECT_EQ(Guid.Data1, 0x6F9619FFu);
  EXPECT_EQ(Guid.Data2, 0x8B86);
  EXPECT_EQ(Guid.Data4[7], 0xFF);
  EXPECT_EQ(GetDataExport(Stmt, 4, SQL_C_GUID, &Guid, 0, &Len), SQL_SUCCESS) << StmtDiag();
  // From a blob the 16 bytes are copied in their stored order, without the number rule used for
  // text. On a little-endian machine Data1 would therefore be 33221100 here.
  EXPECT_EQ(Hex(&Guid, sizeof Guid), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(GetDataExport(Stmt, 5, SQL_C_GUID, &Guid, 0, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "22018");
}

// A plain number fills the one field of a single-field interval, a text is split over the fields
// of a compound one, and the two errors separate text that is no interval from a number too large
// for its field.
TEST_F(FetchTest, IntervalTargets) {
  ASSERT_EQ(Exec("CREATE TABLE iv(n BIGINT)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO iv VALUES(5000000000)"), SQL_SUCCESS);
  Select("SELECT 42, '3 04:05:06.5', 'soon', n FROM iv");
  SQL_INTERVAL_STRUCT I{};
  SQLLEN Len = 0;
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_INTERVAL_DAY, &I, 0, &Len), SQL_SUCCESS) << StmtDiag();
  // A four-byte type, a two-byte sign with two bytes of padding, and five four-byte fields give 28
  // bytes.
  EXPECT_EQ(Len, 28);
  // The fields are in a union, and interval_type tells which of them holds the value.
  EXPECT_EQ(I.interval_type, SQL_IS_DAY);
  EXPECT_EQ(I.intval.day_second.day, 42u);
  EXPECT_EQ(GetDataExport(Stmt, 2, SQL_C_INTERVAL_DAY_TO_SECOND, &I, 0, &Len), SQL_SUCCESS)
      << StmtDiag();
  // The fraction is in millionths here, not billionths as in a timestamp: .5 is 500000.
  EXPECT_EQ(std::vector<unsigned>({I.intval.day_second.day, I.intval.day_second.hour,
                                   I.intval.day_second.minute, I.intval.day_second.second,
                                   I.intval.day_second.fraction}),
            std::vector<unsigned>({3, 4, 5, 6, 500000}));
  EXPECT_EQ(GetDataExport(Stmt, 3, SQL_C_INTERVAL_HOUR, &I, 0, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "22018");
  // 5,000,000,000 is above 4,294,967,295, the largest value a 32-bit interval field can hold.
  EXPECT_EQ(GetDataExport(Stmt, 4, SQL_C_INTERVAL_MINUTE, &I, 0, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "22015");
}

// Goes through the cursor's states in order: prepared, executed, on a row, past the end. The
// argument checks come while a row is current, so their errors cannot be caused by the cursor.
TEST_F(FetchTest, GetDataChecksItsArgumentsAndTheCursor) {
  ASSERT_EQ(PrepareExport(Stmt, Text("SELECT 1, 'x'"), SQL_NTS), SQL_SUCCESS);
  char Buf[8];
  SQLLEN Len = 0;
  // Before execution the two calls are told apart: reading data is a sequence error, fetching an
  // invalid cursor state.
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  EXPECT_EQ(FetchExport(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "24000") << "no row fetched yet";
  ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS);
  struct TCase {
    SQLUSMALLINT Column;
    SQLSMALLINT CType;
    bool NullTarget;
    SQLLEN BufferLength;
    const char* State;
  };
  // The result has two columns, so 0 and 3 lie just outside it. SQL_ARD_TYPE asks for the type of
  // the column's bound record, and no column is bound here, which gives the same state as a bad
  // column number.
  const std::vector<TCase> Cases = {
      {0, SQL_C_CHAR, false, 8, "07009"}, {3, SQL_C_CHAR, false, 8, "07009"},
      {1, SQL_C_CHAR, true, 8, "HY009"},  {1, SQL_C_CHAR, false, -1, "HY090"},
      {1, 12345, false, 8, "HY003"},      {1, SQL_ARD_TYPE, false, 8, "07009"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.State);
    EXPECT_EQ(
        GetDataExport(Stmt, C.Column, C.CType, C.NullTarget ? nullptr : Buf, C.BufferLength, &Len),
        SQL_ERROR);
    EXPECT_EQ(State(), C.State);
  }
  // Another column and back: each read starts over.
  EXPECT_EQ(GetDataExport(Stmt, 2, SQL_C_DEFAULT, Buf, sizeof Buf, &Len), SQL_SUCCESS);
  EXPECT_STREQ(Buf, "x");
  int32_t V = 0;
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_LONG, &V, 0, &Len), SQL_SUCCESS);
  EXPECT_EQ(V, 1);
  EXPECT_EQ(GetDataExport(Stmt, 2, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_SUCCESS);
  EXPECT_STREQ(Buf, "x");
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
  // A further fetch after the end reports the end again and does not start the query over.
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
  // Column 1 was readable on the last row; past the end there is no current row, and the state is
  // the same as before the first fetch.
  EXPECT_EQ(GetDataExport(Stmt, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
}

// The loop stops at the first code other than SQL_SUCCESS, so an early error would show as missing
// values in Seen. The row count has to be 1 after each row and 0 after the fetch that finds the
// end.
TEST_F(FetchTest, FetchReadsEveryRowThenNoData) {
  ASSERT_EQ(Exec("CREATE TABLE n(i INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO n VALUES(1),(2),(3)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i FROM n ORDER BY i"), SQL_SUCCESS);
  SQLULEN Fetched = 99;
  // The statement keeps this address and writes to it during fetches, so it is set back to null
  // before Fetched goes out of scope.
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
  std::vector<int32_t> Seen;
  while (FetchExport(Stmt) == SQL_SUCCESS) {
    EXPECT_EQ(Fetched, 1u);
    int32_t V = 0;
    ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &V, 0, nullptr), SQL_SUCCESS);
    Seen.push_back(V);
  }
  EXPECT_EQ(Seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Fetched, 0u);
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
}

// Describes prepared statements that have not been executed, first one without a result and then a
// query.
TEST_F(FetchTest, DescribeColAndColAttribute) {
  ASSERT_EQ(Exec("CREATE TABLE d(id INTEGER, name VARCHAR(20))"), SQL_SUCCESS);
  ASSERT_EQ(PrepareExport(Stmt, Text("INSERT INTO d VALUES(1, 'a')"), SQL_NTS), SQL_SUCCESS);
  SQLCHAR Name[64];
  SQLSMALLINT NameLen = 0, Type = 0, Digits = 0, Nullable = 0;
  SQLULEN Size = 0;
  EXPECT_EQ(
      DescribeColExport(Stmt, 1, Name, sizeof Name, &NameLen, &Type, &Size, &Digits, &Nullable),
      SQL_ERROR);
  EXPECT_EQ(State(), "07005");
  SQLLEN Count = -1;
  // An INSERT has no columns to describe, but asking for their number is still valid and gives 0.
  // SQL_DESC_COUNT belongs to the whole result, so the column number passed is not checked against
  // it; the query below is asked with column 0.
  EXPECT_EQ(ColAttributeExport(Stmt, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &Count), SQL_SUCCESS);
  EXPECT_EQ(Count, 0);

  ASSERT_EQ(PrepareExport(Stmt, Text("SELECT id, name AS label FROM d"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(ColAttributeExport(Stmt, 0, SQL_DESC_COUNT, nullptr, 0, nullptr, &Count), SQL_SUCCESS);
  EXPECT_EQ(Count, 2);
  ASSERT_EQ(
      DescribeColExport(Stmt, 2, Name, sizeof Name, &NameLen, &Type, &Size, &Digits, &Nullable),
      SQL_SUCCESS)
      << StmtDiag();
  // The name reported is the alias from the query. The table's own column name is available
  // through SQL_DESC_BASE_COLUMN_NAME, checked further down.
  EXPECT_STREQ(reinterpret_cast<char*>(Name), "label");
  EXPECT_EQ(NameLen, 5);
  EXPECT_EQ(Type, SQL_VARCHAR);
  // Outputs that the caller does not want may be null.
  EXPECT_EQ(
      DescribeColExport(Stmt, 1, Name, sizeof Name, nullptr, &Type, nullptr, nullptr, nullptr),
      SQL_SUCCESS);
  EXPECT_EQ(Type, SQL_INTEGER);
  // A short name buffer: cut, terminated, the full length reported.
  EXPECT_EQ(DescribeColExport(Stmt, 2, Name, 3, &NameLen, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01004");
  // Three bytes hold two characters and the zero, while NameLen still tells all 5 characters of
  // "label".
  EXPECT_STREQ(reinterpret_cast<char*>(Name), "la");
  EXPECT_EQ(NameLen, 5);
  // The two numbers next to the valid range of 1 to 2.
  for (SQLUSMALLINT Bad : {0, 3}) {
    EXPECT_EQ(
        DescribeColExport(Stmt, Bad, Name, sizeof Name, &NameLen, &Type, &Size, &Digits, &Nullable),
        SQL_ERROR);
    EXPECT_EQ(State(), "07009");
    EXPECT_EQ(ColAttributeExport(Stmt, Bad, SQL_DESC_TYPE, nullptr, 0, nullptr, &Count), SQL_ERROR);
    EXPECT_EQ(State(), "07009");
  }
  EXPECT_EQ(DescribeColExport(Stmt, 1, Name, -1, &NameLen, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(State(), "HY090");

  SQLLEN Number = 0;
  EXPECT_EQ(ColAttributeExport(Stmt, 1, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &Number),
            SQL_SUCCESS);
  EXPECT_EQ(Number, SQL_INTEGER);
  EXPECT_EQ(ColAttributeExport(Stmt, 1, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &Number),
            SQL_SUCCESS);
  EXPECT_EQ(Number, SQL_FALSE);
  char Label[64];
  SQLSMALLINT LabelLen = 0;
  EXPECT_EQ(ColAttributeExport(Stmt, 2, SQL_DESC_LABEL, Label, sizeof Label, &LabelLen, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(Label, "label");
  EXPECT_EQ(LabelLen, 5);
  EXPECT_EQ(ColAttributeExport(Stmt, 2, SQL_DESC_BASE_COLUMN_NAME, Label, sizeof Label, &LabelLen,
                               nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(Label, "name");
  // 9999 is no descriptor field; the column number is valid, so the error is about the field
  // alone.
  EXPECT_EQ(ColAttributeExport(Stmt, 2, 9999, Label, sizeof Label, &LabelLen, &Number), SQL_ERROR);
  EXPECT_EQ(State(), "HY091");
}

// What the describe functions report follows the size rules of the column's type.
TEST_F(FetchTest, DescribedSizesFollowTheDeclaredTypes) {
  ASSERT_EQ(Exec("CREATE TABLE z(t TIMESTAMP, v VARCHAR(20), i INTEGER, r REAL, b BLOB)"),
            SQL_SUCCESS);
  ASSERT_EQ(PrepareExport(Stmt, Text("SELECT t, v, i, r, b FROM z"), SQL_NTS), SQL_SUCCESS);
  // Display is the number of characters needed to show a value, Octets the bytes it takes in its
  // default C form.
  struct TCase {
    SQLUSMALLINT Column;
    SQLSMALLINT Type;
    SQLULEN Size;
    SQLSMALLINT Digits;
    SQLLEN Display, Octets;
  };
  // clang-format off
  constexpr TCase Cases[] = {
      {1, SQL_TYPE_TIMESTAMP, 29, 9, 29, 16},
      {2, SQL_VARCHAR,        20, 0, 20, 20},
      {3, SQL_INTEGER,        10, 0, 11,  4},
      {4, SQL_DOUBLE,         15, 0, 24,  8},
  };
  // clang-format on
  for (const TCase& C : Cases) {
    // The timestamp's 29 characters are 19 to the second, a point and 9 fraction digits. An
    // integer has 10 digits but needs 11 places with a sign. REAL is described as SQL_DOUBLE,
    // since SQLite stores such values in 8 bytes.
    SCOPED_TRACE(C.Column);
    // Digits starts at -1 because 0 is a valid answer and must be seen to be written.
    SQLSMALLINT Type = 0, Digits = -1;
    SQLULEN Size = 0;
    ASSERT_EQ(
        DescribeColExport(Stmt, C.Column, nullptr, 0, nullptr, &Type, &Size, &Digits, nullptr),
        SQL_SUCCESS)
        << StmtDiag();
    EXPECT_EQ(Type, C.Type);
    EXPECT_EQ(Size, C.Size);
    EXPECT_EQ(Digits, C.Digits);
    SQLLEN Number = 0;
    EXPECT_EQ(ColAttributeExport(Stmt, C.Column, SQL_DESC_LENGTH, nullptr, 0, nullptr, &Number),
              SQL_SUCCESS);
    EXPECT_EQ(Number, static_cast<SQLLEN>(C.Size));
    EXPECT_EQ(
        ColAttributeExport(Stmt, C.Column, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &Number),
        SQL_SUCCESS);
    EXPECT_EQ(Number, C.Display);
    EXPECT_EQ(
        ColAttributeExport(Stmt, C.Column, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &Number),
        SQL_SUCCESS);
    EXPECT_EQ(Number, C.Octets);
  }
  // A blob of no declared length: the largest binary size, two hex digits per byte shown.
  SQLSMALLINT Type = 0;
  SQLULEN Size = 0;
  SQLLEN Display = 0;
  ASSERT_EQ(DescribeColExport(Stmt, 5, nullptr, 0, nullptr, &Type, &Size, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(ColAttributeExport(Stmt, 5, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &Display),
            SQL_SUCCESS);
  EXPECT_GT(Size, 0u) << Type;
  // For SQL_LONGVARBINARY the display size is limited to 2147483647, the largest signed 32-bit
  // value. With another type it is exactly twice the size.
  EXPECT_EQ(Display, Type == SQL_LONGVARBINARY ? 2147483647 : static_cast<SQLLEN>(2 * Size));
}

// One row with a cut text and one with an integer out of range, to show how a single column's
// trouble affects the code and the status of its row.
TEST_F(FetchTest, BoundColumnsAreWrittenByEachFetch) {
  ASSERT_EQ(Exec("CREATE TABLE b(i INTEGER, s TEXT, d REAL)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO b VALUES(1, 'abcdef', 0.5), (40000, NULL, 2)"), SQL_SUCCESS);
  // A short holds up to 32767, so the 1 of the first row fits and the 40000 of the second does
  // not.
  int16_t I = 0;
  char S[4];
  double D = 0;
  SQLLEN IInd = 0, SInd = 0, DInd = 0;
  SQLUSMALLINT Status = 99;
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SSHORT, &I, 0, &IInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, S, sizeof S, &SInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_DOUBLE, &D, 0, &DInd), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_STATUS_PTR, &Status), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i, s, d FROM b ORDER BY rowid"), SQL_SUCCESS) << StmtDiag();
  // A short text buffer: cut, terminated, the whole length, a warning for the row.
  EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01004");
  EXPECT_EQ(Status, SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(I, 1);
  EXPECT_STREQ(S, "abc");
  EXPECT_EQ(SInd, 6);
  EXPECT_EQ(D, 0.5);
  EXPECT_EQ(DInd, static_cast<SQLLEN>(sizeof(double)));
  // 40000 does not fit the short: the row fails, the other columns are written.
  EXPECT_EQ(FetchExport(Stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22003");
  EXPECT_EQ(Status, SQL_ROW_ERROR);
  // The columns after the failed one were still processed: the text is reported as NULL and the
  // number has its new value.
  EXPECT_EQ(SInd, SQL_NULL_DATA);
  EXPECT_EQ(D, 2.0);
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
}

// Single-row fetches of a forward-only cursor refill one block in place while the bindings
// stand: every change between two fetches (a new buffer, an unbound column, data retrieval
// off and on), NULL after a value and a value after NULL, a cut value, a value out of range,
// the end of the data and a re-execution must come out as a fresh fetch would give them.
TEST_F(FetchTest, SingleRowFetchesFollowEachChangeBetweenThem) {
  ASSERT_EQ(Exec("CREATE TABLE r(n INTEGER, i INTEGER, s TEXT, d REAL)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO r VALUES(1, 1, 'a', 0.5), (2, 2, NULL, 1.5), (3, 3, 'ccc', NULL), "
                 "(4, 4, 'dddddddd', 4.5), (5, 1099511627776, 'e', 5.5), (6, 6, 'ffff', 6.5), "
                 "(7, 7, 'g', 7.5), (8, 8, 'h', 8.5), (9, 9, 'i', 9.5), (10, 10, 'j', 10.5), "
                 "(11, 11, 'k', 11.5)"),
            SQL_SUCCESS);
  // Prepared once and executed twice, so the second execution has to work with the bindings that
  // the first one left behind.
  ASSERT_EQ(PrepareExport(Stmt, Text("SELECT i, s, d FROM r ORDER BY n"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER I = 0;
  char Short[4] = {};
  char Long[16] = {};
  double D = 0;
  SQLLEN IInd = 0, SInd = 0, DInd = 0;
  SQLUSMALLINT Status = 99;
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, &I, 0, &IInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, Short, sizeof Short, &SInd), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_DOUBLE, &D, 0, &DInd), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_STATUS_PTR, &Status), SQL_SUCCESS);
  // The attribute's value is passed in the pointer argument itself; it is not an address.
  const auto Retrieve = [&](SQLULEN On) {
    ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_RETRIEVE_DATA, reinterpret_cast<SQLPOINTER>(On)),
              SQL_SUCCESS);
  };
  // One fetch and all that must be seen after it. Values that the fetch should leave alone are
  // listed as they were, such as I, which is still 4 after row 5 has failed.
  struct TStep {
    std::function<void()> Before;  // the change made before the fetch
    SQLRETURN Rc;
    const char* State;  // of the fetch's first diagnostic, "" none
    SQLUSMALLINT Status;
    SQLINTEGER I;
    const char* Text;  // the text buffer in use, "" when its indicator is SQL_NULL_DATA
    const char* TextBuffer;
    SQLLEN TextInd;
    double D;
    SQLLEN DInd;
  };
  const SQLRETURN OK = SQL_SUCCESS, INFO = SQL_SUCCESS_WITH_INFO;
  const SQLLEN Null = SQL_NULL_DATA, Dbl = sizeof(double);
  // There are 11 steps for 11 rows, so each fetch is tied to one row. The ninth passes over row 9
  // with retrieval off and must leave the buffers as row 8 filled them; the tenth must then show
  // row 10, not the row that was passed over.
  const std::vector<TStep> Steps = {
      {nullptr, OK, "", SQL_ROW_SUCCESS, 1, "a", Short, 1, 0.5, Dbl},
      {nullptr, OK, "", SQL_ROW_SUCCESS, 2, "", Short, Null, 1.5, Dbl},
      {nullptr, OK, "", SQL_ROW_SUCCESS, 3, "ccc", Short, 3, 0, Null},
      {nullptr, INFO, "01004", SQL_ROW_SUCCESS_WITH_INFO, 4, "ddd", Short, 8, 4.5, Dbl},
      // 2^40 does not fit SQL_C_SLONG: the row fails, its other columns arrive.
      {nullptr, SQL_ERROR, "22003", SQL_ROW_ERROR, 4, "e", Short, 1, 5.5, Dbl},
      {[&] { ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, Long, sizeof Long, &SInd), OK); }, OK, "",
       SQL_ROW_SUCCESS, 6, "ffff", Long, 4, 6.5, Dbl},
      // An unbound column keeps what its buffer last took.
      {[&] { ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_DOUBLE, nullptr, 0, nullptr), OK); }, OK, "",
       SQL_ROW_SUCCESS, 7, "g", Long, 1, 6.5, Dbl},
      {nullptr, OK, "", SQL_ROW_SUCCESS, 8, "h", Long, 1, 6.5, Dbl},
      // Without data retrieval the fetch only moves on.
      {[&] { Retrieve(SQL_RD_OFF); }, OK, "", SQL_ROW_SUCCESS, 8, "h", Long, 1, 6.5, Dbl},
      {[&] { Retrieve(SQL_RD_ON); }, OK, "", SQL_ROW_SUCCESS, 10, "j", Long, 1, 6.5, Dbl},
      {nullptr, OK, "", SQL_ROW_SUCCESS, 11, "k", Long, 1, 6.5, Dbl},
  };
  // The second round reads three rows and closes the cursor with rows left. The bindings are not
  // set again, and step 10 has switched data retrieval back on.
  for (int Run = 0; Run < 2; ++Run) {
    SCOPED_TRACE(Run == 0 ? "first execution" : "re-execution");
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
    const size_t Count = Run == 0 ? Steps.size() : 3;
    for (size_t K = 0; K < Count; ++K) {
      const TStep& Step = Steps[K];
      SCOPED_TRACE("fetch " + std::to_string(K + 1));
      // The changes belong to the first execution. Their lambdas refer to the buffers above by
      // reference, and a failed ASSERT inside one leaves just the lambda.
      if (Run == 0 && Step.Before) Step.Before();
      ASSERT_EQ(FetchExport(Stmt), Step.Rc) << StmtDiag();
      EXPECT_EQ(Step.Rc == OK ? "" : State(), Step.State);
      EXPECT_EQ(Status, Step.Status);
      if (Run == 1) {
        // The bindings left by the first execution: the long text buffer, no REAL column.
        EXPECT_EQ(I, Step.I);
        EXPECT_EQ(SInd, Step.TextInd);
        // A NULL is told by the indicator alone; nothing is expected of the text buffer then.
        if (Step.TextInd != Null) {
          EXPECT_STREQ(Long, Step.Text);
        }
        continue;
      }
      EXPECT_EQ(I, Step.I);
      EXPECT_EQ(SInd, Step.TextInd);
      if (Step.TextInd != Null) {
        EXPECT_STREQ(Step.TextBuffer, Step.Text);
      }
      EXPECT_EQ(DInd, Step.DInd);
      if (Step.DInd != Null) {
        EXPECT_EQ(D, Step.D);
      }
    }
    if (Run == 0) {
      EXPECT_STREQ(Short, "e");  // the buffer left at the rebinding keeps its last value
      EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
      EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
    }
    ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS);
  }
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
}

// A step error after some rows of a forward-only cursor, in rowsets of 1 and 2: the rows
// before it arrive, the fetch that meets it fails with the engine's message, and the cursor
// ends there (the engine would run the query again from its first row on a further step).
// A re-execution reads the same rows and meets the same error.
TEST_F(FetchTest, StepErrorEndsTheCursorAfterTheRowsBefore) {
  ASSERT_EQ(Exec("CREATE TABLE e(n INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(Exec("INSERT INTO e VALUES(1), (2), (3), (4), (5)"), SQL_SUCCESS);
  // A table column, so that describing reads no row; the rowid order, so that no sorter
  // steps ahead.
  ASSERT_EQ(PrepareExport(Stmt,
                          Text("SELECT n FROM e WHERE CASE WHEN n = 4 THEN "
                               "abs(n * -2305843009213693952) ELSE 1 END"),
                          SQL_NTS),
            SQL_SUCCESS)
      << StmtDiag();
  // Sized for the larger rowset. With column-wise binding, row R of a rowset goes to N[R], Ind[R]
  // and Status[R].
  SQLINTEGER N[2] = {};
  SQLLEN Ind[2] = {};
  SQLUSMALLINT Status[2] = {};
  SQLULEN Fetched = 0;
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, N, 0, Ind), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_STATUS_PTR, Status), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
  struct TFetch {
    SQLRETURN Rc;
    std::vector<SQLINTEGER> Rows;  // the values of the rows fetched
  };
  const SQLRETURN OK = SQL_SUCCESS, Err = SQL_ERROR, End = SQL_NO_DATA;
  // With rowsets of 2, the second fetch has row 3 in hand when the error comes up. It returns that
  // row as a success, and the error is reported by the fetch after it.
  const std::vector<std::pair<SQLULEN, std::vector<TFetch>>> Cases = {
      {1, {{OK, {1}}, {OK, {2}}, {OK, {3}}, {Err, {}}, {End, {}}, {End, {}}}},
      {2, {{OK, {1, 2}}, {OK, {3}}, {Err, {}}, {End, {}}, {End, {}}}},
  };
  for (const auto& [Size, Fetches] : Cases) {
    // Set while no cursor is open, and passed by value in the pointer argument.
    ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(Size)),
              SQL_SUCCESS);
    for (int Run = 1; Run <= 2; ++Run) {
      SCOPED_TRACE("rowset " + std::to_string(Size) + ", execution " + std::to_string(Run));
      ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
      for (size_t K = 0; K < Fetches.size(); ++K) {
        SCOPED_TRACE("fetch " + std::to_string(K + 1));
        const TFetch& F = Fetches[K];
        // Refilled before each fetch so that a status left by the last one cannot pass for a new
        // one.
        std::fill(std::begin(Status), std::end(Status), SQLUSMALLINT{99});
        ASSERT_EQ(FetchExport(Stmt), F.Rc) << StmtDiag();
        // For n = 4 the product is -9223372036854775808, whose absolute value does not fit 64
        // bits, and the engine reports an integer overflow. For the other rows the condition is 1,
        // which keeps them.
        if (F.Rc == Err) {
          EXPECT_NE(StmtDiag().find("integer overflow"), std::string::npos) << StmtDiag();
          continue;
        }
        // At the end of the data Rows is empty, so the count must be 0 and each status in the
        // rowset SQL_ROW_NOROW.
        ASSERT_EQ(Fetched, F.Rows.size());
        for (size_t R = 0; R < Size; ++R) {
          if (R < F.Rows.size()) {
            EXPECT_EQ(Status[R], SQL_ROW_SUCCESS);
            EXPECT_EQ(Ind[R], static_cast<SQLLEN>(sizeof(SQLINTEGER)));
            EXPECT_EQ(N[R], F.Rows[R]);
          } else {
            EXPECT_EQ(Status[R], SQL_ROW_NOROW);
          }
        }
      }
      // The close must succeed here after an error and an end of data, and the next execution
      // depends on it.
      ASSERT_EQ(CloseCursorExport(Stmt), SQL_SUCCESS) << StmtDiag();
    }
  }
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
}

// Blob values of a forward-only cursor, row after row, as SQLGetData and a bound buffer
// read them: empty after long, NULL after a value, a large value between small ones.
TEST_F(FetchTest, BlobValuesOfEachRowArriveWhole) {
  ASSERT_EQ(Exec("CREATE TABLE bl(n INTEGER, b BLOB)"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(Exec("INSERT INTO bl VALUES(1, x'0102030405'), (2, x''), (3, NULL), (4, x'06'), "
                 "(5, randomblob(70000)), (6, NULL), (7, x''), (8, x'0708')"),
            SQL_SUCCESS)
      << StmtDiag();
  // Each row's value as the engine holds it: its hex, or "<null>".
  std::vector<std::string> Want;
  {
    // A statement of its own, without bindings and with the default row array size. It reads the
    // values as hex text, since row 5 is random and its content cannot be written down in advance.
    SQLHSTMT Raw = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Raw), SQL_SUCCESS);
    ASSERT_EQ(ExecDirectExport(Raw,
                               Text("SELECT CASE WHEN b IS NULL THEN 'x<null>' ELSE 'x' || hex(b) "
                                    "END FROM bl ORDER BY n"),
                               SQL_NTS),
              SQL_SUCCESS);
    // The 70,000-byte blob gives 140,000 hex digits, to which the prefix and the terminator are
    // added.
    std::vector<char> Buf(200000);
    SQLLEN Len = 0;
    while (FetchExport(Raw) == SQL_SUCCESS) {
      ASSERT_EQ(
          GetDataExport(Raw, 1, SQL_C_CHAR, Buf.data(), static_cast<SQLLEN>(Buf.size()), &Len),
          SQL_SUCCESS);
      ASSERT_GE(Len, 0);
      // The query puts an 'x' in front so that an empty blob still gives a text of one character.
      // It is taken off here, which leaves "" for empty and "<null>" for NULL.
      Want.emplace_back(Buf.data() + 1, static_cast<size_t>(Len) - 1);
    }
    FreeHandle(SQL_HANDLE_STMT, Raw);
  }
  ASSERT_EQ(Want.size(), 8u);
  // Turns the outcome of a read into the form used in Want, so that codes, NULL, empty and data
  // can be compared as strings. The number of bytes is limited to the buffer in case the reported
  // length is larger.
  auto Seen = [](SQLRETURN Rc, SQLLEN Len, const std::vector<uint8_t>& B) -> std::string {
    if (!SQL_SUCCEEDED(Rc)) return "rc " + std::to_string(Rc);
    if (Len == SQL_NULL_DATA) return "<null>";
    if (Len < 0) return "length " + std::to_string(Len);
    return "" + Hex(B.data(), static_cast<size_t>(std::min<SQLLEN>(Len, std::ssize(B))));
  };
  std::vector<uint8_t> Buf(100000);
  for (const SQLULEN Rows : {SQLULEN{1}, SQLULEN{3}}) {
    SCOPED_TRACE(testing::Message() << "row array size " << Rows);
    ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(Rows)),
              SQL_SUCCESS);
    // SQLGetData of each row (of the first row of each rowset when there are more).
    ASSERT_EQ(Exec("SELECT n, b FROM bl ORDER BY n"), SQL_SUCCESS) << StmtDiag();
    std::vector<std::string> Got;
    // A warning ends this loop too; rows missing because of it show in the comparison with Firsts.
    while (FetchExport(Stmt) == SQL_SUCCESS) {
      SQLLEN Len = 0;
      const SQLRETURN Rc =
          GetDataExport(Stmt, 2, SQL_C_BINARY, Buf.data(), static_cast<SQLLEN>(Buf.size()), &Len);
      Got.push_back(Seen(Rc, Len, Buf));
    }
    std::vector<std::string> Firsts;
    // Steps by the rowset size: with 3 rows per fetch the first rows are rows 1, 4 and 7, and the
    // last rowset holds just two.
    for (size_t I = 0; I < Want.size(); I += Rows) Firsts.push_back(Want[I]);
    EXPECT_EQ(Got, Firsts);
    CloseCursorExport(Stmt);
    // A bound buffer large enough for every value.
    SQLLEN Ind[3] = {};
    // One block of 100,000 bytes per row. In column-wise binding the bound length is also the
    // distance between rows, so row R starts at R times 100,000.
    std::vector<uint8_t> Bound(100000 * Rows);
    ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_BINARY, Bound.data(), 100000, Ind), SQL_SUCCESS);
    ASSERT_EQ(Exec("SELECT n, b FROM bl ORDER BY n"), SQL_SUCCESS) << StmtDiag();
    Got.clear();
    SQLULEN Fetched = 0;
    ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched), SQL_SUCCESS);
    while (FetchExport(Stmt) == SQL_SUCCESS)
      for (SQLULEN R = 0; R < Fetched; ++R) {
        // Cuts out the row's own block, so that data placed in a neighbour's block would not
        // match.
        std::vector<uint8_t> One(Bound.begin() + static_cast<std::ptrdiff_t>(R * 100000),
                                 Bound.begin() + static_cast<std::ptrdiff_t>((R + 1) * 100000));
        Got.push_back(Seen(SQL_SUCCESS, Ind[R], One));
      }
    EXPECT_EQ(Got, Want);
    ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr), SQL_SUCCESS);
    CloseCursorExport(Stmt);
    // Bound, Ind and Fetched end with this round, so the statement must let go of them before the
    // next round fetches.
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
  }
}

// An empty text or blob after a long one reads as empty, NULL as NULL, in either text form.
TEST_F(FetchTest, EmptyValuesAreNotNull) {
  ASSERT_EQ(Exec("CREATE TABLE e(n INTEGER, s TEXT, b BLOB)"), SQL_SUCCESS) << StmtDiag();
  ASSERT_EQ(Exec("INSERT INTO e VALUES(1, 'abcdef', x'0102'), (2, '', x''), (3, NULL, NULL), "
                 "(4, '', x'')"),
            SQL_SUCCESS)
      << StmtDiag();
  // Text lengths in characters for the four rows. The empty values stand once after a long value
  // and once after NULL, so a length kept from the row before would be noticed.
  const SQLLEN Want[] = {6, 0, SQL_NULL_DATA, 0};
  for (const SQLSMALLINT CType : {SQL_C_CHAR, SQL_C_WCHAR}) {
    SCOPED_TRACE(CType);
    ASSERT_EQ(Exec("SELECT s, b FROM e ORDER BY n"), SQL_SUCCESS) << StmtDiag();
    for (const SQLLEN W : Want) {
      ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
      char Buf[32];
      SQLLEN Len = 99;
      ASSERT_EQ(GetDataExport(Stmt, 1, CType, Buf, sizeof Buf, &Len), SQL_SUCCESS) << StmtDiag();
      // Only a positive length doubles for wide text: 6 becomes 12, while 0 and SQL_NULL_DATA stay
      // as they are.
      EXPECT_EQ(Len, W > 0 && CType == SQL_C_WCHAR ? 2 * W : W);
      ASSERT_EQ(GetDataExport(Stmt, 2, SQL_C_BINARY, Buf, sizeof Buf, &Len), SQL_SUCCESS)
          << StmtDiag();
      // The blob of the first row has 2 bytes; in the other rows it is empty or NULL just like the
      // text.
      EXPECT_EQ(Len, W > 0 ? 2 : W);
    }
    EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
    CloseCursorExport(Stmt);
  }
}

// Checks the binding calls through their effect on the statement's row descriptor, whose count is
// the highest bound column and not the number of bindings.
TEST_F(FetchTest, BindColChecksAndUnbinds) {
  TODBCDescriptors& ARD = Object<TODBCStatement>(Stmt).GetARD();
  int32_t A = 0, B = 0;
  EXPECT_EQ(BindColExport(Stmt, 0, SQL_C_SLONG, &A, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "07006");
  EXPECT_EQ(BindColExport(Stmt, 1, 12345, &A, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY003");
  EXPECT_EQ(BindColExport(Stmt, 1, SQL_C_CHAR, &A, -1, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "HY090");
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, &A, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_SLONG, &B, 0, nullptr), SQL_SUCCESS);
  // Columns 1 and 3 are bound and 2 is not, yet the count is 3.
  EXPECT_EQ(ARD.GetCount(), 3);
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ARD.GetCount(), 1) << "unbinding the last record drops the unbound ones below";
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_SLONG, &B, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  // Unbinding a column below the highest one leaves the count alone, because column 3 is still
  // bound.
  EXPECT_EQ(ARD.GetCount(), 3);
  // A bound column that the result does not have is left alone.
  ASSERT_EQ(Exec("SELECT 7"), SQL_SUCCESS) << StmtDiag();
  EXPECT_EQ(FetchExport(Stmt), SQL_SUCCESS);
  // B is bound to column 3 and the result has one column, so the fetch succeeds without writing to
  // it.
  EXPECT_EQ(B, 0);
}

// Tries a null handle and a live handle of another kind. The second shows that the handle's type
// is checked, not just whether it is set.
TEST_F(FetchTest, WrongHandlesAreRefusedWithoutDiagnostics) {
  char Buf[8];
  SQLLEN Len = 0;
  SQLSMALLINT N = 0;
  for (SQLHANDLE H : {static_cast<SQLHANDLE>(nullptr), static_cast<SQLHANDLE>(Dbc)}) {
    EXPECT_EQ(FetchExport(H), SQL_INVALID_HANDLE);
    EXPECT_EQ(BindColExport(H, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_INVALID_HANDLE);
    EXPECT_EQ(GetDataExport(H, 1, SQL_C_CHAR, Buf, sizeof Buf, &Len), SQL_INVALID_HANDLE);
    EXPECT_EQ(DescribeColExport(H, 1, nullptr, 0, &N, nullptr, nullptr, nullptr, nullptr),
              SQL_INVALID_HANDLE);
    EXPECT_EQ(ColAttributeExport(H, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &Len),
              SQL_INVALID_HANDLE);
  }
  // The connection handle was passed where a statement belongs, and the refusal must not leave a
  // diagnostic on it either.
  EXPECT_EQ(DbcDiag(), "");
}

}  // namespace
}  // namespace tvx::test
