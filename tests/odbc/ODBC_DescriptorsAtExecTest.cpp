// The descriptor exports while a statement waits for data at execution: every descriptor the
// statement has or uses answers HY010 until the data is in or the run is cancelled, and the run
// goes on with the bindings it started with.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Params.h"
#include "odbc/ODBC_SetPos.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {
namespace {

SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}
SQLPOINTER Num(SQLULEN V) { return reinterpret_cast<SQLPOINTER>(V); }

class DescriptorsAtExecTest : public ConnectFixture {
 protected:
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("d.db")), SQL_SUCCESS) << DbcDiag();
    Stmt = NewStatement();
    Other = NewStatement();
    Run("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)");
    Run("INSERT INTO t VALUES (1, 'one'), (2, 'two')");
  }
  // SQL on the other statement; a change of no rows answers SQL_NO_DATA.
  void Run(const std::string& SQL) const {
    const SQLRETURN Rc = Exec(Other, SQL);
    ASSERT_TRUE(SQL_SUCCEEDED(Rc) || Rc == SQL_NO_DATA)
        << SQL << ": " << Diag(SQL_HANDLE_STMT, Other);
  }
  SQLHSTMT NewStatement() const {
    SQLHANDLE H = nullptr;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &H), SQL_SUCCESS);
    return H;
  }
  SQLHDESC NewDescriptor() const {
    SQLHANDLE H = nullptr;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_DESC, Dbc, &H), SQL_SUCCESS);
    return H;
  }
  static SQLRETURN Exec(SQLHSTMT H, const std::string& SQL) {
    return ExecDirectExport(H, Text(SQL), SQL_NTS);
  }
  SQLHDESC Descriptor(SQLHSTMT H, SQLINTEGER Attribute) const {
    SQLHDESC Desc = nullptr;
    EXPECT_EQ(GetStmtAttrExport(H, Attribute, &Desc), SQL_SUCCESS);
    return Desc;
  }
  std::vector<SQLHDESC> DescriptorsOf(SQLHSTMT H) const {
    return {Descriptor(H, SQL_ATTR_APP_ROW_DESC), Descriptor(H, SQL_ATTR_APP_PARAM_DESC),
            Descriptor(H, SQL_ATTR_IMP_ROW_DESC), Descriptor(H, SQL_ATTR_IMP_PARAM_DESC)};
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }
  std::string Table() const {
    std::string Out;
    EXPECT_TRUE(SQL_SUCCEEDED(Exec(Other, "SELECT a, b FROM t ORDER BY a")));
    while (SQL_SUCCEEDED(FetchExport(Other))) {
      char A[32] = {}, B[64] = {};
      SQLLEN Ind = 0;
      GetDataExport(Other, 1, SQL_C_CHAR, A, sizeof A, &Ind);
      GetDataExport(Other, 2, SQL_C_CHAR, B, sizeof B, &Ind);
      Out += std::string(Out.empty() ? "" : ";") + A + "|" + (Ind == SQL_NULL_DATA ? "null" : B);
    }
    CloseCursorExport(Other);
    return Out;
  }

  // The state of each descriptor export on Desc: "" when it succeeded, else its SQLSTATE.
  struct TAnswers {
    std::string GetField, GetRec, SetField, SetRec, CopyFrom, CopyInto;
    bool operator==(const TAnswers&) const = default;
    friend void PrintTo(const TAnswers& A, std::ostream* Out) {
      *Out << "{" << A.GetField << "," << A.GetRec << "," << A.SetField << "," << A.SetRec << ","
           << A.CopyFrom << "," << A.CopyInto << "}";
    }
  };
  TAnswers Answers(SQLHDESC Desc) const {
    auto Outcome = [](SQLRETURN Rc, SQLHDESC Where) {
      return SQL_SUCCEEDED(Rc) ? std::string() : Diag(SQL_HANDLE_DESC, Where).substr(0, 5);
    };
    TAnswers A;
    SQLSMALLINT Count = -1;
    A.GetField = Outcome(GetDescField(Desc, 0, SQL_DESC_COUNT, &Count, 0, nullptr), Desc);
    SQLCHAR Name[32];
    SQLSMALLINT Length = 0, Type = 0, SubType = 0, Precision = 0, Scale = 0, Nullable = 0;
    SQLLEN Octets = 0;
    A.GetRec = Outcome(GetDescRec(Desc, 1, Name, sizeof Name, &Length, &Type, &SubType, &Octets,
                                  &Precision, &Scale, &Nullable),
                       Desc);
    // A field every kind of descriptor takes.
    A.SetField =
        Outcome(SetDescField(Desc, 0, SQL_DESC_ARRAY_STATUS_PTR, FStatus, SQL_IS_POINTER), Desc);
    A.SetRec = Outcome(SetDescRec(Desc, 1, SQL_C_CHAR, 0, sizeof FSpare, 0, 0, FSpare,
                                  &FSpareLength, &FSpareLength),
                       Desc);
    const SQLHDESC Spare = NewDescriptor();
    A.CopyFrom = Outcome(CopyDesc(Desc, Spare), Spare);
    A.CopyInto = Outcome(CopyDesc(Spare, Desc), Desc);
    FreeHandle(SQL_HANDLE_DESC, Spare);
    return A;
  }

  SQLHSTMT Stmt = nullptr;
  SQLHSTMT Other = nullptr;
  // The buffers the setters name; mutable, as the answers are asked of const helpers.
  mutable SQLUSMALLINT FStatus[4] = {};
  mutable char FSpare[16] = {};
  mutable SQLLEN FSpareLength = 0;
};

// Each way into data at execution, each descriptor of the waiting statement: every export
// answers HY010. Afterwards they answer as ever, and the run wrote the values it was bound to.
TEST_F(DescriptorsAtExecTest, WaitingStatementsDescriptorsAnswerHY010) {
  int32_t A[3] = {10, 11, 12};
  SQLLEN AInd[3] = {};
  char B[3][16] = {};
  SQLLEN BInd[3] = {};
  SQLPOINTER Token = nullptr;
  const std::string Put = "at exec";
  struct TCase {
    const char* Name;
    std::function<void()> Start;   // to the first SQL_NEED_DATA and on as the case says
    std::function<void()> Finish;  // the data in; the run completes
    const char* Table;             // t after Finish
  };
  auto BindInsert = [&] {
    ASSERT_EQ(PrepareExport(Stmt, Text("INSERT INTO t VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(BindParameterExport(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, A, 0,
                                  nullptr),
              SQL_SUCCESS);
    BInd[0] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(BindParameterExport(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, B[0],
                                  sizeof B[0], BInd),
              SQL_SUCCESS);
    ASSERT_EQ(ExecuteExport(Stmt), SQL_NEED_DATA) << StmtDiag();
  };
  auto OpenRowset = [&] {
    ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_CURSOR_TYPE, Num(SQL_CURSOR_STATIC)), SQL_SUCCESS);
    ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, Num(1)), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, A, 0, AInd), SQL_SUCCESS);
    ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_CHAR, B[0], sizeof B[0], BInd), SQL_SUCCESS);
    ASSERT_EQ(Exec(Stmt, "SELECT a, b FROM t ORDER BY a"), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(FetchScrollExport(Stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << StmtDiag();
  };
  auto Supply = [&] {
    ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << StmtDiag();
    ASSERT_EQ(PutDataExport(Stmt, Text(Put), SQL_NTS), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS) << StmtDiag();
  };
  const TCase Cases[] = {
      {"SQLExecute answered SQL_NEED_DATA", BindInsert, Supply, "1|one;2|two;10|at exec"},
      {"SQLParamData named the parameter",
       [&] {
         BindInsert();
         ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << StmtDiag();
       },
       [&] {
         ASSERT_EQ(PutDataExport(Stmt, Text(Put), SQL_NTS), SQL_SUCCESS) << StmtDiag();
         ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS) << StmtDiag();
       },
       "1|one;2|two;10|at exec"},
      {"SQLPutData sent a piece",
       [&] {
         BindInsert();
         ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << StmtDiag();
         ASSERT_EQ(PutDataExport(Stmt, Text("at "), SQL_NTS), SQL_SUCCESS) << StmtDiag();
       },
       [&] {
         ASSERT_EQ(PutDataExport(Stmt, Text("exec"), SQL_NTS), SQL_SUCCESS) << StmtDiag();
         ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS) << StmtDiag();
       },
       "1|one;2|two;10|at exec"},
      {"SQLSetPos(SQL_UPDATE) answered SQL_NEED_DATA",
       [&] {
         OpenRowset();
         BInd[0] = SQL_DATA_AT_EXEC;
         ASSERT_EQ(SetPosExport(Stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA)
             << StmtDiag();
       },
       Supply, "1|at exec;2|two"},
      {"SQLBulkOperations(SQL_ADD) answered SQL_NEED_DATA",
       [&] {
         OpenRowset();
         A[0] = 12;
         AInd[0] = 0;
         BInd[0] = SQL_DATA_AT_EXEC;
         ASSERT_EQ(BulkOperationsExport(Stmt, SQL_ADD), SQL_NEED_DATA) << StmtDiag();
       },
       Supply, "1|one;2|two;12|at exec"},
  };
  const TAnswers Refused{"HY010", "HY010", "HY010", "HY010", "HY010", "HY010"};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Run("DELETE FROM t WHERE a > 2");
    Run("UPDATE t SET b = 'one' WHERE a = 1");
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_UNBIND), SQL_SUCCESS);
    ASSERT_EQ(FreeStmtExport(Stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    A[0] = 10;
    C.Start();
    if (HasFatalFailure()) return;
    const std::vector<SQLHDESC> Descs = DescriptorsOf(Stmt);
    for (SQLHDESC Desc : Descs) EXPECT_EQ(Answers(Desc), Refused) << Desc;
    // So do the statement's own attributes the run reads.
    EXPECT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_PARAMSET_SIZE, Num(2)), SQL_ERROR);
    EXPECT_EQ(StmtDiag().substr(0, 5), "HY010");
    // The other statement's descriptors are not held up.
    SQLSMALLINT Count = -1;
    EXPECT_EQ(GetDescField(Descriptor(Other, SQL_ATTR_APP_PARAM_DESC), 0, SQL_DESC_COUNT, &Count, 0,
                           nullptr),
              SQL_SUCCESS);
    C.Finish();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Table(), C.Table);
    for (SQLHDESC Desc : Descs)
      EXPECT_EQ(GetDescField(Desc, 0, SQL_DESC_COUNT, &Count, 0, nullptr), SQL_SUCCESS) << Desc;
  }
  // The implementation row descriptor keeps its own rules once the statement is free again.
  const SQLHDESC Ird = Descriptor(Stmt, SQL_ATTR_IMP_ROW_DESC);
  const TAnswers IrdAnswers = Answers(Ird);
  EXPECT_EQ(IrdAnswers.SetField, "");
  EXPECT_EQ(IrdAnswers.SetRec, "HY016");
  EXPECT_EQ(IrdAnswers.CopyInto, "HY016");
}

// An explicit descriptor in use as the application parameter descriptor of a waiting statement
// is held as the implicit ones are; an explicit one that no waiting statement uses is not. A
// change refused while the data was due leaves the value the run was bound to, and after a
// cancel the descriptor answers again.
TEST_F(DescriptorsAtExecTest, ExplicitDescriptorOfAWaitingStatement) {
  const SQLHDESC Apd = NewDescriptor();
  const SQLHDESC Free = NewDescriptor();
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_APP_PARAM_DESC, Apd), SQL_SUCCESS) << StmtDiag();
  int32_t A = 20, Moved = 99;
  char B[16] = {};
  SQLLEN BInd = SQL_DATA_AT_EXEC;
  ASSERT_EQ(PrepareExport(Stmt, Text("INSERT INTO t VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(
      BindParameterExport(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &A, 0, nullptr),
      SQL_SUCCESS);
  ASSERT_EQ(BindParameterExport(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, B,
                                sizeof B, &BInd),
            SQL_SUCCESS);
  for (const bool Cancel : {true, false}) {
    SCOPED_TRACE(Cancel ? "cancelled" : "completed");
    ASSERT_EQ(ExecuteExport(Stmt), SQL_NEED_DATA) << StmtDiag();
    EXPECT_EQ(SetDescField(Apd, 1, SQL_DESC_DATA_PTR, &Moved, 0), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_DESC, Apd).substr(0, 5), "HY010");
    EXPECT_EQ(CopyDesc(Free, Apd), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_DESC, Apd).substr(0, 5), "HY010");
    EXPECT_EQ(CopyDesc(Apd, Free), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_DESC, Free).substr(0, 5), "HY010");
    EXPECT_EQ(Answers(Free), TAnswers{});
    if (Cancel) {
      ASSERT_EQ(CancelExport(Stmt), SQL_SUCCESS);
      SQLPOINTER Data = nullptr;
      EXPECT_EQ(GetDescField(Apd, 1, SQL_DESC_DATA_PTR, &Data, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(Data, &A);
      continue;
    }
    SQLPOINTER Token = nullptr;
    ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_NEED_DATA) << StmtDiag();
    ASSERT_EQ(PutDataExport(Stmt, Text("twenty"), SQL_NTS), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(ParamDataExport(Stmt, &Token), SQL_SUCCESS) << StmtDiag();
  }
  EXPECT_EQ(Table(), "1|one;2|two;20|twenty");
  EXPECT_EQ(SetDescField(Apd, 1, SQL_DESC_DATA_PTR, &Moved, 0), SQL_SUCCESS);
}

}  // namespace
}  // namespace tvx::test
