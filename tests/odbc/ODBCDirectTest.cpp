// The driver library loaded directly (dlopen, no driver manager): its exports, the handle
// check of every export, the environment, diagnostics read back, and SQLGetFunctions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/TestTools.h"
#include "odbc/OdbcLibrary.h"

namespace {

using tvx::test::TOdbcLibrary;

// One export, called with the handle under test and neutral other arguments.
struct TExportCase {
  const char* Name;
  SQLUSMALLINT FunctionId;
  SQLSMALLINT HandleType;  // the kind of handle the export checks
  SQLRETURN (*Call)(void* Fn, SQLHANDLE Handle);
};

#define TVX_CALL(Name, ...) \
  [](void* Fn, SQLHANDLE H) { return reinterpret_cast<decltype(&::Name)>(Fn)(__VA_ARGS__); }
#define TVX_CASE(Name, Id, Type, ...) \
  { #Name, Id, Type, TVX_CALL(Name, __VA_ARGS__) }

SQLHANDLE Out;
SQLSMALLINT Small;
SQLINTEGER Int;
SQLLEN Len;
SQLULEN ULen;
SQLUSMALLINT USmall[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
SQLCHAR Text[64];
SQLPOINTER Ptr;

// clang-format off
const TExportCase cExports[] = {
    TVX_CASE(SQLAllocHandle, 1001, SQL_HANDLE_ENV, SQL_HANDLE_DBC, H, &Out),
    TVX_CASE(SQLBindCol, 4, SQL_HANDLE_STMT, H, 1, SQL_C_CHAR, Text, 10, &Len),
    TVX_CASE(SQLBindParameter, 72, SQL_HANDLE_STMT, H, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, Text, 10, &Len),
    TVX_CASE(SQLBulkOperations, 24, SQL_HANDLE_STMT, H, SQL_ADD),
    TVX_CASE(SQLCancel, 5, SQL_HANDLE_STMT, H),
    TVX_CASE(SQLCloseCursor, 1003, SQL_HANDLE_STMT, H),
    TVX_CASE(SQLColAttribute, 6, SQL_HANDLE_STMT, H, 1, SQL_DESC_NAME, Text, sizeof Text, &Small, &Len),
    TVX_CASE(SQLColumnPrivileges, 56, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, Text, SQL_NTS, nullptr, 0),
    TVX_CASE(SQLColumns, 40, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, Text, SQL_NTS, nullptr, 0),
    TVX_CASE(SQLConnect, 7, SQL_HANDLE_DBC, H, Text, SQL_NTS, nullptr, 0, nullptr, 0),
    TVX_CASE(SQLCopyDesc, 1004, SQL_HANDLE_DESC, H, H),
    TVX_CASE(SQLDescribeCol, 8, SQL_HANDLE_STMT, H, 1, Text, sizeof Text, &Small, &Small, &ULen, &Small, &Small),
    TVX_CASE(SQLDescribeParam, 58, SQL_HANDLE_STMT, H, 1, &Small, &ULen, &Small, &Small),
    TVX_CASE(SQLDisconnect, 9, SQL_HANDLE_DBC, H),
    TVX_CASE(SQLDriverConnect, 41, SQL_HANDLE_DBC, H, nullptr, Text, SQL_NTS, nullptr, 0, &Small, SQL_DRIVER_NOPROMPT),
    TVX_CASE(SQLEndTran, 1005, SQL_HANDLE_DBC, SQL_HANDLE_DBC, H, SQL_COMMIT),
    TVX_CASE(SQLExecDirect, 11, SQL_HANDLE_STMT, H, Text, SQL_NTS),
    TVX_CASE(SQLExecute, 12, SQL_HANDLE_STMT, H),
    TVX_CASE(SQLExtendedFetch, 59, SQL_HANDLE_STMT, H, SQL_FETCH_NEXT, 0, &ULen, USmall),
    TVX_CASE(SQLFetch, 13, SQL_HANDLE_STMT, H),
    TVX_CASE(SQLFetchScroll, 1021, SQL_HANDLE_STMT, H, SQL_FETCH_NEXT, 0),
    TVX_CASE(SQLForeignKeys, 60, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, Text, SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
    TVX_CASE(SQLFreeHandle, 1006, SQL_HANDLE_DBC, SQL_HANDLE_DBC, H),
    TVX_CASE(SQLFreeStmt, 16, SQL_HANDLE_STMT, H, SQL_CLOSE),
    TVX_CASE(SQLGetConnectAttr, 1007, SQL_HANDLE_DBC, H, SQL_ATTR_AUTOCOMMIT, &Int, 0, nullptr),
    TVX_CASE(SQLGetCursorName, 17, SQL_HANDLE_STMT, H, Text, sizeof Text, &Small),
    TVX_CASE(SQLGetData, 43, SQL_HANDLE_STMT, H, 1, SQL_C_CHAR, Text, sizeof Text, &Len),
    TVX_CASE(SQLGetDescField, 1008, SQL_HANDLE_DESC, H, 0, SQL_DESC_COUNT, &Small, 0, nullptr),
    TVX_CASE(SQLGetDescRec, 1009, SQL_HANDLE_DESC, H, 1, Text, sizeof Text, &Small, &Small, &Small, &Len, &Small, &Small, &Small),
    TVX_CASE(SQLGetDiagField, 1010, SQL_HANDLE_DBC, SQL_HANDLE_DBC, H, 0, SQL_DIAG_NUMBER, &Int, 0, nullptr),
    TVX_CASE(SQLGetDiagRec, 1011, SQL_HANDLE_DBC, SQL_HANDLE_DBC, H, 1, Text, &Int, Text, sizeof Text, &Small),
    TVX_CASE(SQLGetEnvAttr, 1012, SQL_HANDLE_ENV, H, SQL_ATTR_ODBC_VERSION, &Int, 0, nullptr),
    TVX_CASE(SQLGetFunctions, 44, SQL_HANDLE_DBC, H, SQL_API_ODBC3_ALL_FUNCTIONS, USmall),
    TVX_CASE(SQLGetInfo, 45, SQL_HANDLE_DBC, H, SQL_DRIVER_VER, Text, sizeof Text, &Small),
    TVX_CASE(SQLGetStmtAttr, 1014, SQL_HANDLE_STMT, H, SQL_ATTR_CURSOR_TYPE, &Len, 0, nullptr),
    TVX_CASE(SQLGetTypeInfo, 47, SQL_HANDLE_STMT, H, SQL_ALL_TYPES),
    TVX_CASE(SQLMoreResults, 61, SQL_HANDLE_STMT, H),
    TVX_CASE(SQLNativeSql, 62, SQL_HANDLE_DBC, H, Text, SQL_NTS, Text, sizeof Text, &Int),
    TVX_CASE(SQLNumParams, 63, SQL_HANDLE_STMT, H, &Small),
    TVX_CASE(SQLNumResultCols, 18, SQL_HANDLE_STMT, H, &Small),
    TVX_CASE(SQLParamData, 48, SQL_HANDLE_STMT, H, &Ptr),
    TVX_CASE(SQLPrepare, 19, SQL_HANDLE_STMT, H, Text, SQL_NTS),
    TVX_CASE(SQLPrimaryKeys, 65, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, Text, SQL_NTS),
    TVX_CASE(SQLProcedureColumns, 66, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
    TVX_CASE(SQLProcedures, 67, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, nullptr, 0),
    TVX_CASE(SQLPutData, 49, SQL_HANDLE_STMT, H, Text, 1),
    TVX_CASE(SQLRowCount, 20, SQL_HANDLE_STMT, H, &Len),
    TVX_CASE(SQLSetConnectAttr, 1016, SQL_HANDLE_DBC, H, SQL_ATTR_AUTOCOMMIT, nullptr, 0),
    TVX_CASE(SQLSetCursorName, 21, SQL_HANDLE_STMT, H, Text, SQL_NTS),
    TVX_CASE(SQLSetDescField, 1017, SQL_HANDLE_DESC, H, 1, SQL_DESC_TYPE, nullptr, 0),
    TVX_CASE(SQLSetDescRec, 1018, SQL_HANDLE_DESC, H, 1, SQL_CHAR, 0, 10, 0, 0, Text, &Len, &Len),
    TVX_CASE(SQLSetEnvAttr, 1019, SQL_HANDLE_ENV, H, SQL_ATTR_ODBC_VERSION, TOdbcLibrary::VersionValue(SQL_OV_ODBC3), 0),
    TVX_CASE(SQLSetPos, 68, SQL_HANDLE_STMT, H, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE),
    TVX_CASE(SQLSetStmtAttr, 1020, SQL_HANDLE_STMT, H, SQL_ATTR_CURSOR_TYPE, nullptr, 0),
    TVX_CASE(SQLSpecialColumns, 52, SQL_HANDLE_STMT, H, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, Text, SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE),
    TVX_CASE(SQLStatistics, 53, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, Text, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
    TVX_CASE(SQLTablePrivileges, 70, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, Text, SQL_NTS),
    TVX_CASE(SQLTables, 54, SQL_HANDLE_STMT, H, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
};
// clang-format on

class DriverDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    Lib = std::make_unique<TOdbcLibrary>(TVX_DRIVER_LIBRARY);
    Env = Lib->NewEnvironment();
    ASSERT_NE(Env, nullptr);
    Dbc = Lib->NewConnection(Env);
    ASSERT_NE(Dbc, nullptr);
  }
  void TearDown() override {
    if (Env) {
      EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    }
  }
  void* Fn(const char* Name) const {
    void* F = Lib->Symbol(Name);
    EXPECT_NE(F, nullptr) << Name;
    return F;
  }

  std::unique_ptr<TOdbcLibrary> Lib;
  SQLHENV Env = nullptr;
  SQLHDBC Dbc = nullptr;
};

TEST_F(DriverDirect, DynamicSymbolsAreExactlyTheExports) {
  if (!tvx::test::HaveTool("nm")) GTEST_SKIP() << "nm is not installed";
  auto Nm =
      tvx::test::RunCommand("nm -D --defined-only " + tvx::test::ShellQuote(TVX_DRIVER_LIBRARY));
  ASSERT_EQ(Nm.ExitCode, 0);
  std::set<std::string> Found;
  std::istringstream Lines(Nm.Output);
  for (std::string Line; std::getline(Lines, Line);) {
    std::istringstream Fields(Line);
    std::string Address, Type, Name;
    Fields >> Address >> Type >> Name;
    EXPECT_EQ(Type, "T") << Line;
    Found.insert(Name);
  }
  std::set<std::string> Wanted{"ConfigDSN"};
  for (const TExportCase& E : cExports) Wanted.insert(E.Name);
  EXPECT_EQ(Wanted.size(), 59u);
  EXPECT_EQ(Found, Wanted);
}

TEST_F(DriverDirect, EveryExportRefusesNullFreedAndWrongKindHandles) {
  // A record on each live handle, to see that a refused call neither clears nor adds.
  ASSERT_EQ(Lib->SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, TOdbcLibrary::VersionValue(4), 0),
            SQL_ERROR);
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_ERROR);
  const std::string EnvRecord = Lib->Diag(SQL_HANDLE_ENV, Env);
  const std::string DbcRecord = Lib->Diag(SQL_HANDLE_DBC, Dbc);
  ASSERT_EQ(EnvRecord, "HY024|[Torvex][ODBC]Invalid attribute value");
  ASSERT_EQ(DbcRecord, "08003|[Torvex][ODBC]Connection not open");

  SQLHENV FreedEnv = Lib->NewEnvironment();
  SQLHDBC FreedDbc = Lib->NewConnection(FreedEnv);
  ASSERT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, FreedEnv), SQL_SUCCESS);

  for (const TExportCase& E : cExports) {
    SCOPED_TRACE(E.Name);
    void* F = Fn(E.Name);
    if (!F) continue;
    std::vector<SQLHANDLE> Bad{nullptr, FreedEnv, FreedDbc};
    if (E.HandleType != SQL_HANDLE_ENV) Bad.push_back(Env);
    if (E.HandleType != SQL_HANDLE_DBC) Bad.push_back(Dbc);
    for (SQLHANDLE H : Bad) EXPECT_EQ(E.Call(F, H), SQL_INVALID_HANDLE) << H;
    EXPECT_EQ(Lib->DiagCount(SQL_HANDLE_ENV, Env), 1);
    EXPECT_EQ(Lib->Diag(SQL_HANDLE_ENV, Env), EnvRecord);
    EXPECT_EQ(Lib->DiagCount(SQL_HANDLE_DBC, Dbc), 1);
    EXPECT_EQ(Lib->Diag(SQL_HANDLE_DBC, Dbc), DbcRecord);
  }
}

TEST_F(DriverDirect, ExportsNotBuiltYetAnswerIM001OnTheirHandle) {
  const char* cBuilt[] = {"SQLAllocHandle",    "SQLFreeHandle",     "SQLGetDiagField",
                          "SQLGetDiagRec",     "SQLGetEnvAttr",     "SQLSetEnvAttr",
                          "SQLGetFunctions",   "SQLConnect",        "SQLDriverConnect",
                          "SQLDisconnect",     "SQLEndTran",        "SQLNativeSql",
                          "SQLGetConnectAttr", "SQLSetConnectAttr", "SQLGetInfo"};
  for (const TExportCase& E : cExports) {
    if (E.HandleType != SQL_HANDLE_DBC) continue;
    if (std::find_if(std::begin(cBuilt), std::end(cBuilt), [&](const char* B) {
          return std::strcmp(B, E.Name) == 0;
        }) != std::end(cBuilt))
      continue;
    SCOPED_TRACE(E.Name);
    EXPECT_EQ(E.Call(Fn(E.Name), Dbc), SQL_ERROR);
    EXPECT_EQ(Lib->Diag(SQL_HANDLE_DBC, Dbc),
              "IM001|[Torvex][ODBC]Driver does not support this function");
    EXPECT_EQ(Lib->DiagCount(SQL_HANDLE_DBC, Dbc), 1);
  }
  auto EndTran = reinterpret_cast<decltype(&::SQLEndTran)>(Fn("SQLEndTran"));
  EXPECT_EQ(EndTran(SQL_HANDLE_ENV, Env, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(EndTran(SQL_HANDLE_STMT, Dbc, SQL_COMMIT), SQL_ERROR);
}

TEST_F(DriverDirect, GetInfoNamesTheLoadedLibrary) {
  auto GetInfo = reinterpret_cast<decltype(&::SQLGetInfo)>(Fn("SQLGetInfo"));
  char Text[256] = {};
  SQLSMALLINT Length = 0;
  struct Case {
    SQLUSMALLINT Type;
    const char* Answer;
  } const Cases[] = {{SQL_DRIVER_NAME, "libtorvexodbcsqlite.so"},
                     {SQL_DRIVER_VER, "00.01.0000"},
                     {SQL_DRIVER_ODBC_VER, "03.51"},
                     {SQL_DBMS_NAME, "SQLite"}};
  for (const Case& C : Cases) {
    EXPECT_EQ(GetInfo(Dbc, C.Type, Text, sizeof Text, &Length), SQL_SUCCESS) << C.Type;
    EXPECT_STREQ(Text, C.Answer);
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(strlen(C.Answer)));
  }
}

TEST_F(DriverDirect, ConfigDSNAndEnvironmentAllocationEdges) {
  auto ConfigDSN = reinterpret_cast<BOOL (*)(HWND, WORD, LPCSTR, LPCSTR)>(Fn("ConfigDSN"));
  EXPECT_EQ(ConfigDSN(nullptr, 1, "Torvex SQLite", "DSN=x\0"), 0);
  EXPECT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);
  SQLHANDLE H = reinterpret_cast<SQLHANDLE>(1);
  EXPECT_EQ(Lib->SQLAllocHandle(5, Env, &H), SQL_ERROR);
  EXPECT_EQ(Lib->DiagCount(SQL_HANDLE_ENV, Env), 0);
  EXPECT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_DBC, Env, nullptr), SQL_ERROR);
  EXPECT_EQ(Lib->Diag(SQL_HANDLE_ENV, Env), "HY009|[Torvex][ODBC]Invalid use of null pointer");
  EXPECT_EQ(Lib->SQLFreeHandle(5, Env), SQL_ERROR);
  // Statements and descriptors need an open connection.
  for (SQLSMALLINT Type : {SQL_HANDLE_STMT, SQL_HANDLE_DESC}) {
    H = reinterpret_cast<SQLHANDLE>(1);
    EXPECT_EQ(Lib->SQLAllocHandle(Type, Dbc, &H), SQL_ERROR);
    EXPECT_EQ(H, nullptr);
    EXPECT_EQ(Lib->Diag(SQL_HANDLE_DBC, Dbc), "08003|[Torvex][ODBC]Connection not open");
  }
}

TEST_F(DriverDirect, ConnectionBeforeTheVersionIsDeclared) {
  SQLHENV Fresh = Lib->NewEnvironment(0);
  ASSERT_NE(Fresh, nullptr);
  SQLHANDLE H = reinterpret_cast<SQLHANDLE>(1);
  EXPECT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_DBC, Fresh, &H), SQL_ERROR);
  EXPECT_EQ(H, nullptr);
  // No version declared is not ODBC 3: the ODBC 2 code of HY010 is read.
  EXPECT_EQ(Lib->Diag(SQL_HANDLE_ENV, Fresh), "S1010|[Torvex][ODBC]Function sequence error");
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Fresh), SQL_SUCCESS);
}

TEST_F(DriverDirect, EnvironmentAttributes) {
  struct TCase {
    SQLINTEGER Attribute;
    SQLRETURN Rc;
    SQLINTEGER Value;
    const char* State;
  };
  const TCase cGets[] = {
      {SQL_ATTR_ODBC_VERSION, SQL_SUCCESS, SQL_OV_ODBC3, ""},
      {SQL_ATTR_CP_MATCH, SQL_SUCCESS, 0, ""},
      {1065, SQL_SUCCESS, 1, ""},
      {SQL_ATTR_OUTPUT_NTS, SQL_SUCCESS, 1, ""},
      {SQL_ATTR_CONNECTION_POOLING, SQL_ERROR, -7, "HYC00"},
      {12345, SQL_ERROR, -7, "HYC00"},
  };
  for (const TCase& C : cGets) {
    SCOPED_TRACE(C.Attribute);
    SQLINTEGER Value = -7;
    EXPECT_EQ(Lib->SQLGetEnvAttr(Env, C.Attribute, &Value, 0, nullptr), C.Rc);
    EXPECT_EQ(Value, C.Value);
    EXPECT_EQ(Lib->Diag(SQL_HANDLE_ENV, Env).substr(0, 5), C.State);
  }
  EXPECT_EQ(Lib->SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(Lib->Diag(SQL_HANDLE_ENV, Env).substr(0, 5), "HY009");

  struct TSet {
    SQLINTEGER Attribute;
    intptr_t Value;
    SQLRETURN Rc;
    SQLINTEGER VersionAfter;
    const char* State;
  };
  const TSet cSets[] = {
      {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, SQL_SUCCESS, 2, ""},
      {SQL_ATTR_ODBC_VERSION, 4, SQL_ERROR, 2, "S1009"},  // read under ODBC 2
      {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3_80, SQL_SUCCESS, 380, ""},
      {SQL_ATTR_ODBC_VERSION, 0, SQL_ERROR, 380, "HY024"},
      {SQL_ATTR_ODBC_VERSION, 1, SQL_ERROR, 380, "HY024"},
      {SQL_ATTR_ODBC_VERSION, (int64_t{1} << 32) | 3, SQL_SUCCESS, 3, ""},  // low 32 bits
      {SQL_ATTR_CP_MATCH, SQL_CP_RELAXED_MATCH, SQL_SUCCESS, 3, ""},
      {SQL_ATTR_OUTPUT_NTS, SQL_FALSE, SQL_SUCCESS, 3, ""},
      {SQL_ATTR_CONNECTION_POOLING, SQL_CP_ONE_PER_DRIVER, SQL_ERROR, 3, "HYC00"},
  };
  for (const TSet& C : cSets) {
    SCOPED_TRACE(std::to_string(C.Attribute) + "=" + std::to_string(C.Value));
    EXPECT_EQ(Lib->SQLSetEnvAttr(Env, C.Attribute, reinterpret_cast<SQLPOINTER>(C.Value), 0), C.Rc);
    EXPECT_EQ(Lib->Diag(SQL_HANDLE_ENV, Env).substr(0, 5), C.State);
    SQLINTEGER Version = 0;
    EXPECT_EQ(Lib->SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(Version, C.VersionAfter);
  }
}

TEST_F(DriverDirect, DiagRecOutputs) {
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_ERROR);
  SQLCHAR State[8];
  std::memset(State, 0xAA, sizeof State);
  SQLINTEGER Native = 12345;
  SQLCHAR Message[16];
  SQLSMALLINT Length = 0;
  EXPECT_EQ(Lib->SQLGetDiagRec(SQL_HANDLE_DBC, Dbc, 0, State, &Native, Message, 16, &Length),
            SQL_NO_DATA);
  EXPECT_EQ(Lib->SQLGetDiagRec(SQL_HANDLE_DBC, Dbc, 2, State, &Native, Message, 16, &Length),
            SQL_NO_DATA);
  EXPECT_EQ(Lib->SQLGetDiagRec(SQL_HANDLE_DBC, Dbc, 1, State, &Native, Message, 10, &Length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::memcmp(State, "08003\0\xAA\xAA", 8), 0);
  EXPECT_EQ(Native, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(Message), "[Torvex][");
  EXPECT_EQ(Length, 33);  // "[Torvex][ODBC]Connection not open"
  EXPECT_EQ(Lib->SQLGetDiagRec(SQL_HANDLE_DBC, Dbc, 1, nullptr, nullptr, Message, -1, &Length),
            SQL_ERROR);
  EXPECT_EQ(Lib->SQLGetDiagRec(SQL_HANDLE_DBC, Dbc, 1, nullptr, nullptr, nullptr, 0, &Length),
            SQL_SUCCESS);
  EXPECT_EQ(Lib->SQLGetDiagRec(9, Dbc, 1, State, &Native, Message, 16, &Length), SQL_ERROR);
  // Read as often as wanted; the next call on the handle clears them.
  EXPECT_EQ(Lib->Diag(SQL_HANDLE_DBC, Dbc), "08003|[Torvex][ODBC]Connection not open");
  EXPECT_EQ(Lib->Diag(SQL_HANDLE_DBC, Dbc), "08003|[Torvex][ODBC]Connection not open");
  SQLUSMALLINT Supported = 0;
  EXPECT_EQ(Lib->SQLGetFunctions(Dbc, SQL_API_SQLCONNECT, &Supported), SQL_SUCCESS);
  EXPECT_EQ(Lib->DiagCount(SQL_HANDLE_DBC, Dbc), 0);
  EXPECT_EQ(Lib->Diag(SQL_HANDLE_DBC, Dbc), "");
}

TEST_F(DriverDirect, DiagFields) {
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_ERROR);
  SQLINTEGER Native = 77;
  EXPECT_EQ(Lib->SQLGetDiagField(SQL_HANDLE_DBC, Dbc, 1, SQL_DIAG_NATIVE, &Native, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(Native, 0);
  struct TCase {
    SQLSMALLINT RecNumber;
    SQLSMALLINT Identifier;
    SQLRETURN Rc;
    const char* Text;  // for string fields
  };
  const TCase cCases[] = {
      {1, SQL_DIAG_SQLSTATE, SQL_SUCCESS, "08003"},
      {1, SQL_DIAG_MESSAGE_TEXT, SQL_SUCCESS, "[Torvex][ODBC]Connection not open"},
      {1, SQL_DIAG_CLASS_ORIGIN, SQL_SUCCESS, "ODBC 3.0"},
      {1, SQL_DIAG_SUBCLASS_ORIGIN, SQL_SUCCESS, "ODBC 3.0"},
      {1, SQL_DIAG_CONNECTION_NAME, SQL_SUCCESS, ""},
      {1, SQL_DIAG_SERVER_NAME, SQL_SUCCESS, ""},
      {2, SQL_DIAG_SQLSTATE, SQL_NO_DATA, nullptr},
      {0, SQL_DIAG_SQLSTATE, SQL_ERROR, nullptr},
      {-1, SQL_DIAG_MESSAGE_TEXT, SQL_ERROR, nullptr},
      {0, SQL_DIAG_RETURNCODE, SQL_ERROR, nullptr},
      {0, SQL_DIAG_ROW_COUNT, SQL_ERROR, nullptr},  // a statement field asked of a connection
      {0, SQL_DIAG_CURSOR_ROW_COUNT, SQL_ERROR, nullptr},
      {0, SQL_DIAG_DYNAMIC_FUNCTION, SQL_ERROR, nullptr},
      {1, 9999, SQL_ERROR, nullptr},
  };
  for (const TCase& C : cCases) {
    SCOPED_TRACE(C.Identifier);
    SQLCHAR Buffer[64] = "unchanged";
    SQLSMALLINT Length = -1;
    EXPECT_EQ(Lib->SQLGetDiagField(SQL_HANDLE_DBC, Dbc, C.RecNumber, C.Identifier, Buffer,
                                   sizeof Buffer, &Length),
              C.Rc);
    if (C.Text) {
      EXPECT_STREQ(reinterpret_cast<char*>(Buffer), C.Text);
      EXPECT_EQ(Length, static_cast<SQLSMALLINT>(std::strlen(C.Text)));
    }
  }
  SQLINTEGER Number = 0;
  EXPECT_EQ(Lib->SQLGetDiagField(SQL_HANDLE_DBC, Dbc, 0, SQL_DIAG_NUMBER, &Number, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(Number, 1);
  SQLCHAR Small[4];
  SQLSMALLINT Length = 0;
  EXPECT_EQ(Lib->SQLGetDiagField(SQL_HANDLE_DBC, Dbc, 1, SQL_DIAG_MESSAGE_TEXT, Small, sizeof Small,
                                 &Length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(Small), "[To");
  EXPECT_EQ(Length, 33);
  // Still there: reading never clears.
  EXPECT_EQ(Lib->DiagCount(SQL_HANDLE_DBC, Dbc), 1);
}

TEST_F(DriverDirect, OdbcTwoStatesOnAConnection) {
  SQLHENV Env2 = Lib->NewEnvironment(SQL_OV_ODBC2);
  SQLHDBC Dbc2 = Lib->NewConnection(Env2);
  ASSERT_NE(Dbc2, nullptr);
  EXPECT_EQ(Lib->SQLGetFunctions(Dbc2, SQL_API_SQLCONNECT, nullptr), SQL_ERROR);
  EXPECT_EQ(Lib->Diag(SQL_HANDLE_DBC, Dbc2), "S1009|[Torvex][ODBC]Invalid use of null pointer");
  SQLCHAR State[6];
  EXPECT_EQ(Lib->SQLGetDiagField(SQL_HANDLE_DBC, Dbc2, 1, SQL_DIAG_SQLSTATE, State, sizeof State,
                                 nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(State), "S1009");
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Env2), SQL_SUCCESS);
  // The connection went with its environment.
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_DBC, Dbc2), SQL_INVALID_HANDLE);
}

TEST_F(DriverDirect, GetFunctionsMatchesTheExports) {
  struct TApi {
    SQLUSMALLINT Id;
    const char* Name;
  };
  // Every function id of the ODBC headers, exported or not.
  // clang-format off
  const TApi cApis[] = {
      {1, "SQLAllocConnect"}, {2, "SQLAllocEnv"}, {3, "SQLAllocStmt"}, {10, "SQLError"},
      {14, "SQLFreeConnect"}, {15, "SQLFreeEnv"}, {22, "SQLSetParam"}, {23, "SQLTransact"},
      {42, "SQLGetConnectOption"}, {46, "SQLGetStmtOption"}, {50, "SQLSetConnectOption"},
      {51, "SQLSetStmtOption"}, {55, "SQLBrowseConnect"}, {57, "SQLDataSources"},
      {64, "SQLParamOptions"}, {69, "SQLSetScrollOptions"}, {71, "SQLDrivers"},
      {73, "SQLAllocHandleStd"}, {1002, "SQLBindParam"}, {1022, "SQLCancelHandle"},
  };
  // clang-format on
  std::vector<TApi> All(std::begin(cApis), std::end(cApis));
  for (const TExportCase& E : cExports) All.push_back({E.FunctionId, E.Name});

  SQLUSMALLINT Bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  std::memset(Bitmap, 0xFF, sizeof Bitmap);
  ASSERT_EQ(Lib->SQLGetFunctions(Dbc, SQL_API_ODBC3_ALL_FUNCTIONS, Bitmap), SQL_SUCCESS);
  SQLUSMALLINT Array[100];
  std::memset(Array, 0xFF, sizeof Array);
  ASSERT_EQ(Lib->SQLGetFunctions(Dbc, SQL_API_ALL_FUNCTIONS, Array), SQL_SUCCESS);

  int BitsSet = 0;
  for (SQLUSMALLINT W : Bitmap)
    for (int B = 0; B < 16; ++B) BitsSet += (W >> B) & 1;
  int Exported = 0;
  for (const TApi& A : All) {
    SCOPED_TRACE(A.Name);
    bool Found = Lib->Symbol(A.Name) != nullptr;
    Exported += Found;
    bool Wanted = Found && A.Id != SQL_API_SQLGETCURSORNAME && A.Id != SQL_API_SQLSETCURSORNAME;
    EXPECT_EQ(SQL_FUNC_EXISTS(Bitmap, A.Id) == SQL_TRUE, Wanted);
    if (A.Id < 100) {
      EXPECT_EQ(Array[A.Id], Wanted ? SQL_TRUE : SQL_FALSE);
    }
    SQLUSMALLINT One = 7;
    EXPECT_EQ(Lib->SQLGetFunctions(Dbc, A.Id, &One), SQL_SUCCESS);
    EXPECT_EQ(One, Wanted ? SQL_TRUE : SQL_FALSE);
  }
  EXPECT_EQ(Exported, 58);
  EXPECT_EQ(BitsSet, 56);  // nothing beyond the exports
  int ArraySet = 0;
  for (SQLUSMALLINT V : Array) ArraySet += V;
  EXPECT_EQ(ArraySet, 38);  // the exports below 100 less the two cursor-name functions
}

TEST(DriverReload, WorksAfterUnloadAndReload) {
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    auto Lib = std::make_unique<TOdbcLibrary>(TVX_DRIVER_LIBRARY);
    SQLHENV Env = Lib->NewEnvironment();
    ASSERT_NE(Env, nullptr);
    SQLHDBC Dbc = Lib->NewConnection(Env);
    ASSERT_NE(Dbc, nullptr);
    SQLHANDLE Stmt = nullptr;
    EXPECT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_ERROR);
    EXPECT_EQ(Lib->Diag(SQL_HANDLE_DBC, Dbc), "08003|[Torvex][ODBC]Connection not open");
    // Left live on purpose: unloading frees what the application left.
    Lib.reset();
    std::ifstream Maps("/proc/self/maps");
    std::string All((std::istreambuf_iterator<char>(Maps)), std::istreambuf_iterator<char>());
    EXPECT_EQ(All.find("libtorvexodbcsqlite.so"), std::string::npos) << "still mapped";
  }
}

TEST(DriverReload, AProcessThatExitsWithTheLibraryLoadedAndHandlesLive) {
  // No unload: the process's static destructors run before the library's stop, which then
  // frees the handles left live from a registry that must still be whole.
  EXPECT_EXIT(
      {
        static TOdbcLibrary Lib(TVX_DRIVER_LIBRARY, false);
        SQLHENV Env = Lib.NewEnvironment();
        SQLHDBC Dbc = Env ? Lib.NewConnection(Env) : nullptr;
        std::exit(Dbc ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A statement on a new connection to Db that has read the first of two rows; with Pending, the
// connection is out of autocommit with an insert not committed, so the database's rollback
// journal exists until the connection closes. Null on failure.
SQLHSTMT OpenCursor(const TOdbcLibrary& Lib, const std::string& Db, bool Pending) {
  auto ExecDirect = reinterpret_cast<decltype(&::SQLExecDirect)>(Lib.Symbol("SQLExecDirect"));
  auto Fetch = reinterpret_cast<decltype(&::SQLFetch)>(Lib.Symbol("SQLFetch"));
  auto SetAttr = reinterpret_cast<decltype(&::SQLSetConnectAttr)>(Lib.Symbol("SQLSetConnectAttr"));
  SQLHENV Env = Lib.NewEnvironment();
  SQLHDBC Dbc = Env ? Lib.NewConnection(Env) : nullptr;
  const std::string Connect = "Database=" + Db + ";ForceCreateDatabase=True";
  SQLHANDLE Stmt = nullptr;
  auto Run = [&](const char* Sql) {
    return SQL_SUCCEEDED(ExecDirect(Stmt, (SQLCHAR*)Sql, SQL_NTS));
  };
  bool Ok = Dbc && ExecDirect && Fetch && SetAttr &&
            SQL_SUCCEEDED(Lib.SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Connect.c_str(), SQL_NTS,
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)) &&
            Lib.SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt) == SQL_SUCCESS &&
            Run("CREATE TABLE t(a INTEGER, b TEXT)") &&
            Run("INSERT INTO t VALUES (1, 'one'), (2, 'two')");
  if (Ok && Pending)
    Ok = SQL_SUCCEEDED(SetAttr(Dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)) &&
         Run("INSERT INTO t VALUES (3, 'three')");
  Ok = Ok && Run("SELECT * FROM t") && Fetch(Stmt) == SQL_SUCCESS;
  return Ok ? Stmt : nullptr;
}

TEST(DriverReload, AProcessThatExitsWithAnOpenConnectionAndCursor) {
  // The static objects that closing a database uses are gone when the stop runs at an exit.
  tvx::test::TTempDir Dir;
  const std::string Db = (Dir / "exit.db").string();
  EXPECT_EXIT(
      {
        static TOdbcLibrary Lib(TVX_DRIVER_LIBRARY, false);
        std::exit(OpenCursor(Lib, Db, true) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DriverReload, AProcessThatExitsWhileAnotherThreadIsInsideACall) {
  // The stop at an exit must not wait for the call lock of a call that never ends.
  tvx::test::TTempDir Dir;
  const std::string Db = (Dir / "busy.db").string();
  EXPECT_EXIT(
      {
        static TOdbcLibrary Lib(TVX_DRIVER_LIBRARY, false);
        SQLHSTMT Stmt = OpenCursor(Lib, Db, false);
        auto ExecDirect = reinterpret_cast<decltype(&::SQLExecDirect)>(Lib.Symbol("SQLExecDirect"));
        if (!Stmt) std::exit(3);
        static std::atomic<bool> Started{false};
        std::thread([=] {
          Started.store(true);
          ExecDirect(Stmt,
                     (SQLCHAR*)"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                               "SELECT count(*) FROM c",
                     SQL_NTS);
        }).detach();
        while (!Started.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well inside the query
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DriverReload, UnloadWithAnOpenConnectionAndCursorThenLoadAgain) {
  // In a child: the handles left open keep the library mapped, which the other tests of this
  // process would see.
  tvx::test::TTempDir Dir;
  const std::string First = (Dir / "first.db").string(), Second = (Dir / "second.db").string();
  EXPECT_EXIT(
      {
        bool Ok = true;
        for (const std::string& Db : {First, Second}) {
          TOdbcLibrary Lib(TVX_DRIVER_LIBRARY);
          Ok = Ok && OpenCursor(Lib, Db, true);
        }
        std::exit(Ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
