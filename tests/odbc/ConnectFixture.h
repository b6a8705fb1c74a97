// The connection tests' frame: the driver started in the test process, handles allocated
// through the exports' work functions, the installer-library stand-in with a private ini file,
// and readers of diagnostics and of database files.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "common/TestTools.h"
#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_Connect.h"
#include "odbc/ODBC_SQLite.h"
#include "odbc/ODBC_Statement.h"

namespace tvx::test {

// Library start and stop, once per test executable.
struct TDriverStart : ::testing::Environment {
  void SetUp() override { ASSERT_TRUE(StartDriver()); }
  void TearDown() override { StopDriver(); }
};
inline ::testing::Environment* const DriverStart =
    ::testing::AddGlobalTestEnvironment(new TDriverStart);

inline SQLHENV NewEnvironment(SQLINTEGER Version = SQL_OV_ODBC3) {
  SQLHANDLE Env = SQL_NULL_HANDLE;
  if (AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env) != SQL_SUCCESS) return nullptr;
  Guarded<TODBCEnvironment>(Env, [&](TODBCEnvironment& E) {
    E.SetODBCVersion(Version);
    return SQL_SUCCESS;
  });
  return Env;
}

inline SQLHDBC NewConnection(SQLHENV Env) {
  SQLHANDLE Dbc = SQL_NULL_HANDLE;
  if (AllocHandle(SQL_HANDLE_DBC, Env, &Dbc) != SQL_SUCCESS) return nullptr;
  return Dbc;
}

template <typename T>
T& Object(SQLHANDLE Handle) {
  TODBCRef<T> Ref = ValidateHandle<T>(Handle, false);
  if (!Ref) throw std::runtime_error("not a live handle");
  return *Ref;  // the handle stays live until the test frees it
}

// Record RecNumber as "<state>|<message>", or "" when there is none.
inline std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle, SQLSMALLINT RecNumber = 1) {
  SQLCHAR State[6] = {};
  SQLCHAR Message[1024] = {};
  SQLINTEGER Native = -1;
  SQLSMALLINT Length = 0;
  if (!SQL_SUCCEEDED(
          GetDiagRec(Type, Handle, RecNumber, State, &Native, Message, sizeof Message, &Length)))
    return {};
  return std::string(reinterpret_cast<char*>(State)) + "|" + reinterpret_cast<char*>(Message);
}

inline SQLINTEGER DiagCount(SQLSMALLINT Type, SQLHANDLE Handle) {
  SQLINTEGER Count = -1;
  if (GetDiagField(Type, Handle, 0, SQL_DIAG_NUMBER, &Count, 0, nullptr) != SQL_SUCCESS) return -1;
  return Count;
}

// The rows of a table in a database file, read by a connection of its own; -1 on failure.
inline int64_t CountRows(const std::string& Path, const std::string& Table) {
  sqlite3* Db = nullptr;
  int64_t Count = -1;
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Stmt = nullptr;
    std::string Sql = "SELECT count(*) FROM " + Table;
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(Stmt) == SQLITE_ROW)
      Count = sqlite3_column_int64(Stmt, 0);
    sqlite3_finalize(Stmt);
  }
  sqlite3_close(Db);
  return Count;
}

// The first row of Sql on the database file at Path, read by a connection of its own: the
// columns joined by '|', NULL as "NULL"; "<error>" when the statement cannot run.
inline std::string QueryRow(const std::string& Path, const std::string& Sql) {
  sqlite3* Db = nullptr;
  std::string Out = "<error>";
  if (sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* Stmt = nullptr;
    if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr) == SQLITE_OK) {
      Out.clear();
      if (sqlite3_step(Stmt) == SQLITE_ROW)
        for (int I = 0; I < sqlite3_column_count(Stmt); ++I) {
          if (I) Out += '|';
          const unsigned char* V = sqlite3_column_text(Stmt, I);
          Out += V ? reinterpret_cast<const char*>(V) : "NULL";
        }
    }
    sqlite3_finalize(Stmt);
  }
  sqlite3_close(Db);
  return Out;
}

// One environment and one connection, the environment's installer library the stand-in
// reading Dir/odbc.ini.
class ConnectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TVX_STUB_ODBCINI", Ini().c_str(), 1);
    WriteIni("");
    Env = NewEnvironment();
    ASSERT_NE(Env, nullptr);
    Object<TODBCEnvironment>(Env).GetDSNReader().SetLibName(TVX_INSTALLER_STUB_A);
    Dbc = NewConnection(Env);
    ASSERT_NE(Dbc, nullptr);
  }
  void TearDown() override {
    if (Env) FreeHandle(SQL_HANDLE_ENV, Env);
  }

  std::string Ini() const { return (Dir / "odbc.ini").string(); }
  void WriteIni(const std::string& Text) const { std::ofstream(Ini()) << Text; }
  std::string File(const std::string& Name) const { return (Dir / Name).string(); }
  TODBCConnection& Conn() const { return Object<TODBCConnection>(Dbc); }

  SQLRETURN DriverConnect(const std::string& Text, SQLCHAR* Out = nullptr,
                          SQLSMALLINT OutLength = 0, SQLSMALLINT* Length = nullptr) const {
    return DriverConnectExport(Dbc, (SQLCHAR*)Text.c_str(), SQL_NTS, Out, OutLength, Length);
  }
  SQLRETURN Connect(const std::string& DSN) const {
    return ConnectExport(Dbc, (SQLCHAR*)DSN.c_str(), SQL_NTS, nullptr, 0, nullptr, 0);
  }
  std::string DbcDiag(SQLSMALLINT RecNumber = 1) const {
    return Diag(SQL_HANDLE_DBC, Dbc, RecNumber);
  }
  // A connection string opening Name in Dir, created when missing.
  std::string Open(const std::string& Name) const {
    return "DRIVER={Torvex SQLite};Database=" + File(Name) + ";Force Create Database=True";
  }

  // A second environment declaring ODBC 2 and its connection opened on Name; the caller frees
  // the environment.
  SQLHDBC ConnectOdbc2(const std::string& Name, SQLHENV& Env2) const {
    Env2 = NewEnvironment(SQL_OV_ODBC2);
    Object<TODBCEnvironment>(Env2).GetDSNReader().SetLibName(TVX_INSTALLER_STUB_A);
    SQLHDBC Dbc2 = NewConnection(Env2);
    const std::string Text = Open(Name);
    EXPECT_EQ(DriverConnectExport(Dbc2, (SQLCHAR*)Text.c_str(), SQL_NTS, nullptr, 0, nullptr),
              SQL_SUCCESS);
    return Dbc2;
  }

  TTempDir Dir;
  SQLHENV Env = nullptr;
  SQLHDBC Dbc = nullptr;
};

}  // namespace tvx::test
