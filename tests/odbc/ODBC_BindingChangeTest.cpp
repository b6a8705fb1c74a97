// Fetch and execution plans stand while the bindings are unchanged; every way an application
// can change a binding between two fetches or two executions must reach the next one.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <string>

#include "ConnectFixture.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Params.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

// These tests bind application buffers on one statement, run a fetch or an execution so that the
// driver has its plans, apply one change taken from a table of cases, then run again and check
// where the data went or came from. The case lambdas receive the fixture and work on its shared
// state: the statement, an optional explicit descriptor, a second statement sharing it, the buffer
// rows and the bind offset. The statement is reused for the cases of a test, so each loop pass
// first restores default attributes and bindings to Rows[0]. The order matters: the binding must
// stand before the first run, and the buffers or the table are emptied before the second, so that
// what is found afterwards comes from the second run alone. An explicit descriptor is detached and
// freed at the end of its case.
SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}

// Integer attributes and descriptor fields travel in a pointer-typed argument; the number is the
// pointer's value and nothing is read through it.
SQLPOINTER Int(intptr_t N) { return reinterpret_cast<SQLPOINTER>(N); }

// One row of a row-wise binding.
struct TRow {
  // Eight bytes is the buffer length given with each binding of A, ample for the two-character
  // texts used here and their terminator.
  char A[8];
  SQLLEN LenA;
  SQLINTEGER X;
  SQLLEN LenX;
};

// Both records of an application descriptor bound to R.
void Rec(SQLHDESC D, TRow& R) {
  // One variable serves as both length and indicator pointer, which is also what SQLBindCol and
  // SQLBindParameter do with their single length argument. A record made here is therefore
  // comparable with one made by those calls.
  ASSERT_EQ(SetDescRec(D, 1, SQL_C_CHAR, 0, 8, 0, 0, R.A, &R.LenA, &R.LenA), SQL_SUCCESS);
  ASSERT_EQ(SetDescRec(D, 2, SQL_C_LONG, 0, 4, 0, 0, &R.X, &R.LenX, &R.LenX), SQL_SUCCESS);
}

class BindingChangeTest : public ConnectFixture {
 public:
  // The base set-up comes first because connecting and allocating the statement both need its
  // connection handle.
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("b.db")), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    // Explicit is still set here only if a test ended early, since a case that runs through clears
    // it. The descriptor was allocated on the connection, so it goes before the base takes that
    // down.
    if (Explicit) FreeHandle(SQL_HANDLE_DESC, Explicit);
    ConnectFixture::TearDown();
  }
  SQLRETURN Exec(const std::string& SQL) const {
    return ExecDirectExport(Stmt, Text(SQL), SQL_NTS);
  }
  // V is either an integer wrapped by Int or a real address, such as &Offset or a descriptor
  // handle, depending on the attribute.
  SQLRETURN Attr(SQLINTEGER A, SQLPOINTER V) const { return SetStmtAttrExport(Stmt, A, V); }
  SQLHDESC Desc(SQLINTEGER A) const {
    SQLHDESC D = nullptr;
    // This returns the descriptor in use at the moment of the call: the implicit one, or an
    // explicit one that has been attached. D stays null if the call writes nothing.
    GetStmtAttrExport(Stmt, A, &D);
    return D;
  }
  SQLHDESC NewDesc() {
    // The handle is kept in the fixture so that later lambdas and the clean-up find it. A second
    // call in one case would overwrite the first handle. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    EXPECT_EQ(AllocHandle(SQL_HANDLE_DESC, Dbc, &Explicit), SQL_SUCCESS);
    return Explicit;
  }
  SQLHSTMT NewSharer() {
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Sharer), SQL_SUCCESS);
    return Sharer;
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  // Zeroed rows make an empty text and a zero length the sign that nothing was written since.
  void Clear() { std::memset(Rows, 0, sizeof Rows); }

  SQLHSTMT Stmt = nullptr;
  SQLHDESC Explicit = nullptr;
  SQLHSTMT Sharer = nullptr;  // a second statement sharing the explicit descriptor
  // Four rows leave space for a landing two rows on, and for neighbours that must stay untouched.
  TRow Rows[4] = {};
  // The driver is given this variable's address and reads it at a later fetch or execution, so it
  // has to outlive the lambda that sets it.
  SQLLEN Offset = 0;
};

// Rows[0] bound column-wise (array size 1) to "r0".."r9" and 0..9; one fetch has made the
// plans, then the change, then the second fetch must write where the new binding says.
TEST_F(BindingChangeTest, EachChangeBetweenFetchesReachesTheNextFetch) {
  ASSERT_EQ(Exec("CREATE TABLE t(a TEXT, x INTEGER)"), SQL_SUCCESS) << StmtDiag();
  // The recursion adds rows while i is below 9, so i runs from 0 to 9 and the table holds ten
  // rows, enough for two fetches of two rows.
  ASSERT_EQ(Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
                 "INSERT INTO t SELECT 'r' || i, i FROM n"),
            SQL_SUCCESS)
      << StmtDiag();
  // A null Before keeps the plain binding to Rows[0]. A null Check means that table row 1 must
  // land whole in the one row given by Landing.
  struct TCase {
    const char* Name;
    std::function<void(BindingChangeTest&)> Before;  // binding set up before the first fetch
    std::function<void(BindingChangeTest&)> Change;
    std::function<void(BindingChangeTest&)> Check;  // after the second fetch
  };
  // The row-wise layout is set before the first fetch, so that the array size is the only thing
  // the case changes afterwards.
  auto RowWise = [](BindingChangeTest& T) {
    ASSERT_EQ(T.Attr(SQL_ATTR_ROW_BIND_TYPE, Int(sizeof(TRow))), SQL_SUCCESS);
  };
  // For cases where no row, several rows or only parts of a row land, the A buffers alone are
  // compared; an empty string means that row was not written.
  auto Texts = [](const char* R0, const char* R1, const char* R2, const char* R3) {
    return [=](BindingChangeTest& T) {
      const char* Want[] = {R0, R1, R2, R3};
      for (size_t I = 0; I < 4; ++I) EXPECT_STREQ(T.Rows[I].A, Want[I]) << I;
    };
  };
  // Row 1 of the table landed in Rows[At] only.
  auto InRow = [](size_t At, const char* A, SQLINTEGER X) {
    return [=](BindingChangeTest& T) {
      for (size_t I = 0; I < 4; ++I) {
        SCOPED_TRACE(I);
        if (I == At) {
          EXPECT_STREQ(T.Rows[I].A, A);
          // The length is the text's byte count without the terminator, 2 for "r1". LenX is not
          // checked because column 2 is bound without a length pointer in several cases.
          EXPECT_EQ(T.Rows[I].LenA, static_cast<SQLLEN>(std::strlen(A)));
          EXPECT_EQ(T.Rows[I].X, X);
        } else {
          EXPECT_STREQ(T.Rows[I].A, "");
          EXPECT_EQ(T.Rows[I].LenA, 0);
        }
      }
    };
  };
  // clang-format off
  const TCase Cases[] = {
    {"BindCol", nullptr, [](BindingChangeTest& T) {
       // Binding a bound column again replaces its buffer. Column 2 passes a buffer length of 0,
       // as a fixed-size C type carries its own length.
       ASSERT_EQ(BindColExport(T.Stmt, 1, SQL_C_CHAR, T.Rows[1].A, 8, &T.Rows[1].LenA), SQL_SUCCESS);
       ASSERT_EQ(BindColExport(T.Stmt, 2, SQL_C_SLONG, &T.Rows[1].X, 0, nullptr), SQL_SUCCESS);
     }, nullptr},
    {"SetDescField data and length pointers", nullptr, [](BindingChangeTest& T) {
       // The implicit descriptor is changed directly, without any statement call, so the next
       // fetch has to notice a change made on the descriptor itself.
       SQLHDESC D = T.Desc(SQL_ATTR_APP_ROW_DESC);
       ASSERT_EQ(SetDescField(D, 1, SQL_DESC_DATA_PTR, T.Rows[1].A, 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(D, 1, SQL_DESC_OCTET_LENGTH_PTR, &T.Rows[1].LenA, 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(D, 1, SQL_DESC_INDICATOR_PTR, &T.Rows[1].LenA, 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_DATA_PTR, &T.Rows[1].X, 0), SQL_SUCCESS);
     }, nullptr},
    {"SetDescRec", nullptr, [](BindingChangeTest& T) {
       SQLHDESC D = T.Desc(SQL_ATTR_APP_ROW_DESC);
       Rec(D, T.Rows[1]);
     }, nullptr},
    {"SQLCopyDesc onto the ARD", nullptr, [](BindingChangeTest& T) {
       SQLHDESC D = T.NewDesc();
       Rec(D, T.Rows[1]);
       // The copy puts the explicit descriptor's records into the implicit one; the statement goes
       // on using the same descriptor handle, now with other contents.
       ASSERT_EQ(CopyDesc(D, T.Desc(SQL_ATTR_APP_ROW_DESC)), SQL_SUCCESS);
     }, nullptr},
    {"explicit ARD", nullptr, [](BindingChangeTest& T) {
       SQLHDESC D = T.NewDesc();
       Rec(D, T.Rows[1]);
       ASSERT_EQ(T.Attr(SQL_ATTR_APP_ROW_DESC, D), SQL_SUCCESS);
     }, nullptr},
    {"explicit ARD changed while in use", [](BindingChangeTest& T) {
       SQLHDESC D = T.NewDesc();
       Rec(D, T.Rows[0]);
       ASSERT_EQ(T.Attr(SQL_ATTR_APP_ROW_DESC, D), SQL_SUCCESS);
     }, [](BindingChangeTest& T) {
       // The descriptor is already attached and only its handle is touched here. The statement
       // that uses it gets no call between its two fetches.
       ASSERT_EQ(SetDescField(T.Explicit, 1, SQL_DESC_DATA_PTR, T.Rows[1].A, 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(T.Explicit, 1, SQL_DESC_INDICATOR_PTR, &T.Rows[1].LenA, 0),
                 SQL_SUCCESS);
       ASSERT_EQ(SetDescField(T.Explicit, 1, SQL_DESC_OCTET_LENGTH_PTR, &T.Rows[1].LenA, 0),
                 SQL_SUCCESS);
       ASSERT_EQ(SetDescField(T.Explicit, 2, SQL_DESC_DATA_PTR, &T.Rows[1].X, 0), SQL_SUCCESS);
     }, nullptr},
    {"explicit ARD rebound through another statement", [](BindingChangeTest& T) {
       SQLHDESC D = T.NewDesc();
       Rec(D, T.Rows[0]);
       ASSERT_EQ(T.Attr(SQL_ATTR_APP_ROW_DESC, D), SQL_SUCCESS);
       // Both statements now use one descriptor, so a column bound through Sharer is a column
       // bound for Stmt as well.
       ASSERT_EQ(SetStmtAttrExport(T.NewSharer(), SQL_ATTR_APP_ROW_DESC, D), SQL_SUCCESS);
     }, [](BindingChangeTest& T) {
       ASSERT_EQ(BindColExport(T.Sharer, 1, SQL_C_CHAR, T.Rows[1].A, 8, &T.Rows[1].LenA),
                 SQL_SUCCESS);
       ASSERT_EQ(BindColExport(T.Sharer, 2, SQL_C_SLONG, &T.Rows[1].X, 0, nullptr), SQL_SUCCESS);
     }, nullptr},
    {"explicit ARD freed: the implicit one's binding again", [](BindingChangeTest& T) {
       // The implicit descriptor is bound to Rows[1] before the explicit one, bound to Rows[0],
       // hides it. Freeing the explicit one brings the implicit binding back, so row 0 lands in
       // Rows[0] and row 1 in Rows[1].
       ASSERT_EQ(BindColExport(T.Stmt, 1, SQL_C_CHAR, T.Rows[1].A, 8, &T.Rows[1].LenA),
                 SQL_SUCCESS);
       ASSERT_EQ(BindColExport(T.Stmt, 2, SQL_C_SLONG, &T.Rows[1].X, 0, nullptr), SQL_SUCCESS);
       SQLHDESC D = T.NewDesc();
       Rec(D, T.Rows[0]);
       ASSERT_EQ(T.Attr(SQL_ATTR_APP_ROW_DESC, D), SQL_SUCCESS);
     }, [](BindingChangeTest& T) {
       ASSERT_EQ(FreeHandle(SQL_HANDLE_DESC, T.Explicit), SQL_SUCCESS);
       // Cleared so that the loop's clean-up does not free the handle again.
       T.Explicit = nullptr;
     }, nullptr},
    {"bind offset pointer", nullptr, [](BindingChangeTest& T) {
       // The offset is added to the bound data and length addresses. The address of Rows[0].A plus
       // sizeof(TRow) is that of Rows[1].A, so one value moves both columns.
       T.Offset = sizeof(TRow);
       ASSERT_EQ(T.Attr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &T.Offset), SQL_SUCCESS);
     }, nullptr},
    {"bind offset value, no call", [](BindingChangeTest& T) {
       // The pointer is installed with the value 0 for the first fetch. The change then writes
       // only the variable, and two row sizes lead to Rows[2].
       T.Offset = 0;
       ASSERT_EQ(T.Attr(SQL_ATTR_ROW_BIND_OFFSET_PTR, &T.Offset), SQL_SUCCESS);
     }, [](BindingChangeTest& T) { T.Offset = 2 * sizeof(TRow); },
     nullptr},
    {"descriptor bind offset field", nullptr, [](BindingChangeTest& T) {
       T.Offset = sizeof(TRow);
       // The offset pointer is a header field of the descriptor, hence record number 0.
       ASSERT_EQ(SetDescField(T.Desc(SQL_ATTR_APP_ROW_DESC), 0, SQL_DESC_BIND_OFFSET_PTR,
                              &T.Offset, 0), SQL_SUCCESS);
     }, nullptr},
    {"SQLFreeStmt SQL_UNBIND", nullptr, [](BindingChangeTest& T) {
       // With nothing bound the fetch still succeeds and moves on, but writes to no buffer.
       ASSERT_EQ(FreeStmtExport(T.Stmt, SQL_UNBIND), SQL_SUCCESS);
     }, Texts("", "", "", "")},
    {"concise type and buffer of a record", nullptr, [](BindingChangeTest& T) {
       SQLHDESC D = T.Desc(SQL_ATTR_APP_ROW_DESC);
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_CONCISE_TYPE, Int(SQL_C_CHAR), 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_OCTET_LENGTH, Int(8), 0), SQL_SUCCESS);
       // The data pointer is set last because under the ODBC rules changing a field such as the
       // type can unbind the record. Column 1 keeps its place and gives "r1" in Rows[0]; the
       // integer 1 arrives as the text "1" in Rows[1].A.
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_DATA_PTR, T.Rows[1].A, 0), SQL_SUCCESS);
     }, Texts("r1", "1", "", "")},
    {"row array size", RowWise, [](BindingChangeTest& T) {
       // The first fetch took row 0 alone, so the second starts at row 1 and brings rows 1 and 2
       // into Rows[0] and Rows[1].
       ASSERT_EQ(T.Attr(SQL_ATTR_ROW_ARRAY_SIZE, Int(2)), SQL_SUCCESS);
     }, Texts("r1", "r2", "", "")},
    {"row bind type", [](BindingChangeTest& T) {
       ASSERT_EQ(T.Attr(SQL_ATTR_ROW_BIND_TYPE, Int(sizeof(TRow))), SQL_SUCCESS);
       ASSERT_EQ(T.Attr(SQL_ATTR_ROW_ARRAY_SIZE, Int(2)), SQL_SUCCESS);
     }, [](BindingChangeTest& T) {
       // The first fetch consumes r0 and r1. With the stride doubled, r2 lands in Rows[0] and r3
       // two elements on, in Rows[2].
       ASSERT_EQ(T.Attr(SQL_ATTR_ROW_BIND_TYPE, Int(2 * sizeof(TRow))), SQL_SUCCESS);
     }, Texts("r2", "", "r3", "")},
  };
  // clang-format on
  // Where row 1 lands for each case: Rows[1], but two rows on for the offset value.
  const size_t Landing[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 0, 0, 0, 0};
  static_assert(std::size(Landing) == std::size(Cases));
  for (size_t C = 0; C < std::size(Cases); ++C) {
    SCOPED_TRACE(Cases[C].Name);
    // Results of these two calls are ignored, as there may be nothing open or bound. Setting the
    // descriptor attribute to null then puts the implicit descriptor back.
    FreeStmtExport(Stmt, SQL_CLOSE);
    FreeStmtExport(Stmt, SQL_UNBIND);
    ASSERT_EQ(Attr(SQL_ATTR_APP_ROW_DESC, nullptr), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_BIND_TYPE, Int(SQL_BIND_BY_COLUMN)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_ROW_ARRAY_SIZE, Int(1)), SQL_SUCCESS);
    Clear();
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_CHAR, Rows[0].A, 8, &Rows[0].LenA), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_SLONG, &Rows[0].X, 0, nullptr), SQL_SUCCESS);
    if (Cases[C].Before) Cases[C].Before(*this);
    ASSERT_EQ(Exec("SELECT a, x FROM t ORDER BY x"), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    EXPECT_STREQ(Rows[0].A, "r0");
    EXPECT_EQ(Rows[0].X, 0);
    // Without this the first fetch's values would still be in Rows[0], and a row written to the
    // old place would be hard to tell from one left over.
    Clear();
    Cases[C].Change(*this);
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    (Cases[C].Check ? Cases[C].Check : InRow(Landing[C], "r1", 1))(*this);
    // The sharing statement goes first, so that it no longer uses the descriptor when that is
    // freed.
    if (Sharer) {
      FreeHandle(SQL_HANDLE_STMT, Sharer);
      Sharer = nullptr;
    }
    if (Explicit) {
      ASSERT_EQ(Attr(SQL_ATTR_APP_ROW_DESC, nullptr), SQL_SUCCESS);
      FreeHandle(SQL_HANDLE_DESC, Explicit);
      Explicit = nullptr;
    }
  }
}

// INSERT INTO p VALUES(?, ?) with Rows[0] bound; one execution has made the plans, then the
// change, then the second execution must read where the new binding says.
TEST_F(BindingChangeTest, EachChangeBetweenExecutionsReachesTheNextExecution) {
  ASSERT_EQ(Exec("CREATE TABLE p(a TEXT, x INTEGER)"), SQL_SUCCESS) << StmtDiag();
  // A separate statement empties the table between the two executions, because running the DELETE
  // on Stmt would replace its prepared insert.
  SQLHSTMT Other = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Other), SQL_SUCCESS);
  struct TCase {
    const char* Name;
    std::function<void(BindingChangeTest&)> Change;
    const char* Stored;  // what the second execution inserted; null: it fails with 07002
  };
  auto Bind = [](BindingChangeTest& T, SQLUSMALLINT N, TRow& R) {
    // Both parameters have a length pointer. For the integer it only matters as a null indicator,
    // and the 0 stored in LenX does not mean null.
    ASSERT_EQ(N == 1 ? BindParameterExport(T.Stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8,
                                           0, R.A, 8, &R.LenA)
                     : BindParameterExport(T.Stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0,
                                           0, &R.X, 0, &R.LenX),
              SQL_SUCCESS)
        << T.StmtDiag();
  };
  // clang-format off
  const TCase Cases[] = {
    {"BindParameter", [&](BindingChangeTest& T) { Bind(T, 1, T.Rows[1]); Bind(T, 2, T.Rows[1]); },
     "b1:11"},
    {"SetDescField data pointers", [](BindingChangeTest& T) {
       SQLHDESC D = T.Desc(SQL_ATTR_APP_PARAM_DESC);
       // Only the data addresses move; the length is still read from Rows[0], which holds SQL_NTS
       // like the other rows, so the text is measured up to its terminator.
       ASSERT_EQ(SetDescField(D, 1, SQL_DESC_DATA_PTR, T.Rows[1].A, 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_DATA_PTR, &T.Rows[1].X, 0), SQL_SUCCESS);
     }, "b1:11"},
    {"SetDescField APD type", [](BindingChangeTest& T) {
       SQLHDESC D = T.Desc(SQL_ATTR_APP_PARAM_DESC);
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_CONCISE_TYPE, Int(SQL_C_CHAR), 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_OCTET_LENGTH, Int(8), 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_DATA_PTR, T.Rows[3].A, 0), SQL_SUCCESS);
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_OCTET_LENGTH_PTR, &T.Rows[3].LenA, 0), SQL_SUCCESS);
       // Parameter 2 is now read as text from Rows[3], which holds "42", while parameter 1 still
       // reads "a0" from Rows[0]. The parameter's SQL type stays integer.
       ASSERT_EQ(SetDescField(D, 2, SQL_DESC_INDICATOR_PTR, &T.Rows[3].LenA, 0), SQL_SUCCESS);
     }, "a0:42"},
    {"SetDescRec", [](BindingChangeTest& T) { Rec(T.Desc(SQL_ATTR_APP_PARAM_DESC), T.Rows[1]); },
     "b1:11"},
    {"SQLCopyDesc onto the APD", [&](BindingChangeTest& T) {
       SQLHDESC D = T.NewDesc();
       Rec(D, T.Rows[1]);
       ASSERT_EQ(CopyDesc(D, T.Desc(SQL_ATTR_APP_PARAM_DESC)), SQL_SUCCESS);
     }, "b1:11"},
    {"explicit APD", [&](BindingChangeTest& T) {
       SQLHDESC D = T.NewDesc();
       Rec(D, T.Rows[1]);
       ASSERT_EQ(T.Attr(SQL_ATTR_APP_PARAM_DESC, D), SQL_SUCCESS);
     }, "b1:11"},
    {"SQL_RESET_PARAMS", [](BindingChangeTest& T) {
       ASSERT_EQ(FreeStmtExport(T.Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
     }, nullptr},
    {"param bind offset pointer", [](BindingChangeTest& T) {
       T.Offset = sizeof(TRow);
       ASSERT_EQ(T.Attr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, &T.Offset), SQL_SUCCESS);
     }, "b1:11"},
    {"param bind offset value, no call", [](BindingChangeTest& T) {
       // The loop has already installed the pointer with the value 0. Two row sizes lead to
       // Rows[2], whose contents are "c2" and 22.
       T.Offset = 2 * sizeof(TRow);
     }, "c2:22"},
    {"paramset size and param bind type", [](BindingChangeTest& T) {
       ASSERT_EQ(T.Attr(SQL_ATTR_PARAM_BIND_TYPE, Int(sizeof(TRow))), SQL_SUCCESS);
       // Row-wise binding with two parameter sets reads Rows[0] and then Rows[1], so one execution
       // inserts two rows.
       ASSERT_EQ(T.Attr(SQL_ATTR_PARAMSET_SIZE, Int(2)), SQL_SUCCESS);
     }, "a0:0,b1:11"},
  };
  // clang-format on
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    FreeStmtExport(Stmt, SQL_CLOSE);
    FreeStmtExport(Stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(Attr(SQL_ATTR_APP_PARAM_DESC, nullptr), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_PARAM_BIND_TYPE, Int(SQL_PARAM_BIND_BY_COLUMN)), SQL_SUCCESS);
    ASSERT_EQ(Attr(SQL_ATTR_PARAMSET_SIZE, Int(1)), SQL_SUCCESS);
    // The offset case without a call starts at offset 0 through the pointer.
    const bool ValueOnly = std::string(C.Name) == "param bind offset value, no call";
    Offset = 0;
    ASSERT_EQ(Attr(SQL_ATTR_PARAM_BIND_OFFSET_PTR, ValueOnly ? &Offset : nullptr), SQL_SUCCESS);
    // Deleting from an empty table may answer SQL_NO_DATA, so just an error counts as failure. The
    // direct execution has to come before the prepare below, which it would otherwise undo.
    ASSERT_NE(Exec("DELETE FROM p"), SQL_ERROR) << StmtDiag();
    const char* Texts[] = {"a0", "b1", "c2", "42"};
    for (size_t I = 0; I < 4; ++I) {
      std::strcpy(Rows[I].A, Texts[I]);
      Rows[I].LenA = SQL_NTS;
      // The numbers are 0, 11, 22 and 33, so a stored pair such as "b1:11" shows that both values
      // came from the same row.
      Rows[I].X = static_cast<SQLINTEGER>(11 * I);
      Rows[I].LenX = 0;
    }
    ASSERT_EQ(PrepareExport(Stmt, Text("INSERT INTO p VALUES(?, ?)"), SQL_NTS), SQL_SUCCESS);
    Bind(*this, 1, Rows[0]);
    Bind(*this, 2, Rows[0]);
    ASSERT_EQ(ExecuteExport(Stmt), SQL_SUCCESS) << StmtDiag();
    // The check goes through the database file and not through Stmt, whose prepared insert must
    // survive until the second execution.
    ASSERT_EQ(QueryRow(File("b.db"), "SELECT group_concat(a || ':' || x) FROM p"), "a0:0");
    ASSERT_EQ(QueryRow(File("b.db"), "SELECT count(*) FROM p"), "1");
    // Emptied by another statement: this one keeps its prepared insert and its plans.
    ASSERT_NE(ExecDirectExport(Other, Text("DELETE FROM p"), SQL_NTS), SQL_ERROR);
    C.Change(*this);
    if (!C.Stored) {
      EXPECT_EQ(ExecuteExport(Stmt), SQL_ERROR);
      // The diagnostic text begins with the five characters of the SQLSTATE.
      EXPECT_EQ(StmtDiag().substr(0, 5), "07002");
    } else {
      EXPECT_TRUE(SQL_SUCCEEDED(ExecuteExport(Stmt))) << StmtDiag();
      // Ordering by rowid gives the order of insertion, which the two-row case needs for
      // "a0:0,b1:11".
      EXPECT_EQ(QueryRow(File("b.db"),
                         "SELECT group_concat(a || ':' || x) FROM (SELECT * FROM p "
                         "ORDER BY rowid)"),
                C.Stored);
    }
    if (Explicit) {
      // The statement goes back to its implicit descriptor before the explicit one is freed.
      ASSERT_EQ(Attr(SQL_ATTR_APP_PARAM_DESC, nullptr), SQL_SUCCESS);
      FreeHandle(SQL_HANDLE_DESC, Explicit);
      Explicit = nullptr;
    }
  }
}

}  // namespace
}  // namespace tvx::test
