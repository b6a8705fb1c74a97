// The handle registry, child lists and diagnostics under calls from several threads at once,
// through the driver library loaded directly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "odbc/OdbcLibrary.h"

namespace {

using tvx::test::TOdbcLibrary;

constexpr int cThreads = 8;

class DriverThreads : public ::testing::Test {
 protected:
  void SetUp() override { Lib = std::make_unique<TOdbcLibrary>(TVX_DRIVER_LIBRARY); }
  std::unique_ptr<TOdbcLibrary> Lib;
};

TEST_F(DriverThreads, ConnectionsComeAndGoWhileDiagnosticsArePostedAndRead) {
  SQLHENV Env = Lib->NewEnvironment();
  ASSERT_NE(Env, nullptr);
  std::atomic<int> Failures{0};
  auto Check = [&](bool Ok) {
    if (!Ok) Failures.fetch_add(1);
  };
  std::vector<std::thread> Threads;
  for (int T = 0; T < cThreads; ++T) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 200; ++I) {
        SQLHANDLE Dbc = nullptr;
        Check(Lib->SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc) == SQL_SUCCESS);
        SQLHANDLE Stmt = nullptr;
        Check(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt) == SQL_ERROR);
        Check(Lib->Diag(SQL_HANDLE_DBC, Dbc) == "08003|[Torvex][ODBC]Connection not open");
        // The environment is shared: its record is there or already cleared by another call.
        Check(Lib->SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, TOdbcLibrary::VersionValue(4), 0) ==
              SQL_ERROR);
        std::string Record = Lib->Diag(SQL_HANDLE_ENV, Env);
        Check(Record.empty() || Record == "HY024|[Torvex][ODBC]Invalid attribute value");
        Check(Lib->SQLFreeHandle(SQL_HANDLE_DBC, Dbc) == SQL_SUCCESS);
      }
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failures.load(), 0);
  SQLINTEGER Version = 0;
  EXPECT_EQ(Lib->SQLGetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, &Version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Version, SQL_OV_ODBC3);
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
}

TEST_F(DriverThreads, AHandleFreedWhileAnotherThreadUsesIt) {
  SQLHENV Env = Lib->NewEnvironment();
  ASSERT_NE(Env, nullptr);
  std::atomic<SQLHANDLE> Current{nullptr};
  std::atomic<bool> Done{false};
  std::atomic<int> Wrong{0}, Answered{0};
  std::vector<std::thread> Users;
  for (int T = 0; T < cThreads - 1; ++T) {
    Users.emplace_back([&] {
      while (!Done.load()) {
        SQLHANDLE Dbc = Current.load();
        if (!Dbc) continue;
        SQLUSMALLINT Supported = 0;
        SQLRETURN Rc = Lib->SQLGetFunctions(Dbc, SQL_API_SQLGETDIAGREC, &Supported);
        if (Rc == SQL_SUCCESS && Supported == SQL_TRUE)
          Answered.fetch_add(1);
        else if (Rc != SQL_INVALID_HANDLE)
          Wrong.fetch_add(1);
        std::string Record = Lib->Diag(SQL_HANDLE_DBC, Dbc);
        if (!Record.empty() && Record != "08003|[Torvex][ODBC]Connection not open")
          Wrong.fetch_add(1);
        SQLHANDLE Stmt = nullptr;
        Rc = Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
        if (Rc != SQL_ERROR && Rc != SQL_INVALID_HANDLE) Wrong.fetch_add(1);
        // Without a pause the users keep the connection's call lock nearly always taken, and
        // the freeing thread waits behind them for seconds on a loaded machine.
        std::this_thread::yield();
      }
    });
  }
  for (int I = 0; I < 2000; ++I) {
    SQLHDBC Dbc = Lib->NewConnection(Env);
    ASSERT_NE(Dbc, nullptr);
    Current.store(Dbc);
    std::this_thread::yield();
    SQLRETURN Rc = Lib->SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    EXPECT_EQ(Rc, SQL_SUCCESS);
  }
  Done.store(true);
  for (auto& T : Users) T.join();
  EXPECT_EQ(Wrong.load(), 0);
  EXPECT_GT(Answered.load(), 0);
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
}

TEST_F(DriverThreads, EnvironmentFreedWhileConnectionsAreAllocated) {
  for (int Round = 0; Round < 50; ++Round) {
    SQLHENV Env = Lib->NewEnvironment();
    ASSERT_NE(Env, nullptr);
    std::vector<std::vector<SQLHANDLE>> Got(cThreads);
    std::atomic<int> Wrong{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < cThreads; ++T) {
      Threads.emplace_back([&, T] {
        for (int I = 0; I < 50; ++I) {
          SQLHANDLE Dbc = nullptr;
          SQLRETURN Rc = Lib->SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
          if (Rc == SQL_SUCCESS)
            Got[T].push_back(Dbc);
          else if (Rc != SQL_INVALID_HANDLE && Rc != SQL_ERROR)
            Wrong.fetch_add(1);
        }
      });
    }
    EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Wrong.load(), 0);
    // Whatever was handed out went with the environment: none of it is live.
    for (auto& List : Got)
      for (SQLHANDLE Dbc : List)
        EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_INVALID_HANDLE);
  }
}

// Threads run queries and read results on one statement of a connected connection while the
// main thread frees the statement, or disconnects and frees the connection: each call waits for
// the call lock, answers on the handle as it finds it or with SQL_INVALID_HANDLE once it is
// gone, and reads only the rows the table holds.
TEST_F(DriverThreads, StatementFreedWhileOtherThreadsQueryAndFetch) {
  auto ExecDirect = reinterpret_cast<decltype(&::SQLExecDirect)>(Lib->Symbol("SQLExecDirect"));
  auto Fetch = reinterpret_cast<decltype(&::SQLFetch)>(Lib->Symbol("SQLFetch"));
  auto GetData = reinterpret_cast<decltype(&::SQLGetData)>(Lib->Symbol("SQLGetData"));
  auto Disconnect = reinterpret_cast<decltype(&::SQLDisconnect)>(Lib->Symbol("SQLDisconnect"));
  ASSERT_TRUE(ExecDirect && Fetch && GetData && Disconnect);
  tvx::test::TTempDir Dir;
  const std::string Connect =
      "Database=" + (Dir / "threads.db").string() + ";ForceCreateDatabase=True";
  SQLHENV Env = Lib->NewEnvironment();
  ASSERT_NE(Env, nullptr);
  constexpr int cRows = 40;
  std::atomic<int> Rows{0};
  for (int Round = 0; Round < 24; ++Round) {
    SCOPED_TRACE(Round);
    SQLHDBC Dbc = Lib->NewConnection(Env);
    ASSERT_NE(Dbc, nullptr);
    ASSERT_TRUE(
        SQL_SUCCEEDED(Lib->SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Connect.c_str(), SQL_NTS,
                                            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    SQLHANDLE Stmt = nullptr;
    ASSERT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    if (Round == 0) {
      ASSERT_EQ(ExecDirect(Stmt,
                           (SQLCHAR*)"CREATE TABLE t AS WITH RECURSIVE c(a) AS (SELECT 1 UNION "
                                     "ALL SELECT a + 1 FROM c WHERE a < 40) SELECT a FROM c",
                           SQL_NTS),
                SQL_SUCCESS);
    }
    std::atomic<bool> Gone{false};
    std::vector<std::thread> Users;
    for (int T = 0; T < cThreads - 1; ++T) {
      Users.emplace_back([&, T] {
        // Another thread's query may close or reopen the cursor between two calls, so an
        // error is an answer too; anything else is not.
        auto Check = [&](SQLRETURN Rc) {
          if (Rc != SQL_SUCCESS && Rc != SQL_SUCCESS_WITH_INFO && Rc != SQL_NO_DATA &&
              Rc != SQL_ERROR && Rc != SQL_INVALID_HANDLE)
            ADD_FAILURE() << "return code " << Rc;
          return Rc;
        };
        for (bool Freed = false; !Freed;) {
          Freed = Gone.load();
          SQLRETURN Rc = Check(ExecDirect(Stmt, (SQLCHAR*)"SELECT a FROM t", SQL_NTS));
          while (Rc != SQL_INVALID_HANDLE && Rc != SQL_ERROR && Rc != SQL_NO_DATA) {
            Rc = Check(Fetch(Stmt));
            if (Rc != SQL_SUCCESS) break;
            SQLINTEGER Value = -1;
            SQLLEN Indicator = 0;
            if (Check(GetData(Stmt, 1, SQL_C_SLONG, &Value, 0, &Indicator)) == SQL_SUCCESS) {
              if (Value < 1 || Value > cRows)
                ADD_FAILURE() << "value " << Value << " indicator " << Indicator;
              Rows.fetch_add(1);
            }
          }
          // Once the free has returned, the handle is gone for every call.
          if (Freed && Rc != SQL_INVALID_HANDLE)
            ADD_FAILURE() << "return code " << Rc << " on a freed handle, thread " << T;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Round % 2) {
      EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
      Gone.store(true);
      for (auto& U : Users) U.join();
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
    } else {
      EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
      Gone.store(true);
      for (auto& U : Users) U.join();
    }
    EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_INVALID_HANDLE);
    EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  }
  EXPECT_GT(Rows.load(), 0);
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
}

// One thread runs a query on a statement and reads its rows while another thread cancels the
// same statement once per run, a little later each time, so that the cancels sweep the run: an
// interrupt may end the execution, or a step of the open cursor after it, or the cancel closes
// the cursor. Each of those is an error; a read that succeeds must still give the row's value,
// never a NULL, and no row follows an error. The reader goes on fetching after an error, as a loop
// that skips failed rows would.
TEST_F(DriverThreads, StatementCancelledWhileAnotherThreadQueriesAndFetches) {
  auto ExecDirect = reinterpret_cast<decltype(&::SQLExecDirect)>(Lib->Symbol("SQLExecDirect"));
  auto Fetch = reinterpret_cast<decltype(&::SQLFetch)>(Lib->Symbol("SQLFetch"));
  auto GetData = reinterpret_cast<decltype(&::SQLGetData)>(Lib->Symbol("SQLGetData"));
  auto Cancel = reinterpret_cast<decltype(&::SQLCancel)>(Lib->Symbol("SQLCancel"));
  auto CloseCursor = reinterpret_cast<decltype(&::SQLCloseCursor)>(Lib->Symbol("SQLCloseCursor"));
  auto Disconnect = reinterpret_cast<decltype(&::SQLDisconnect)>(Lib->Symbol("SQLDisconnect"));
  ASSERT_TRUE(ExecDirect && Fetch && GetData && Cancel && CloseCursor && Disconnect);
  tvx::test::TTempDir Dir;
  const std::string Connect =
      "Database=" + (Dir / "cancel.db").string() + ";ForceCreateDatabase=True";
  SQLHENV Env = Lib->NewEnvironment();
  ASSERT_NE(Env, nullptr);
  SQLHDBC Dbc = Lib->NewConnection(Env);
  ASSERT_NE(Dbc, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(Lib->SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Connect.c_str(), SQL_NTS,
                                                  nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(Lib->SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  constexpr int cRows = 50;
  ASSERT_EQ(ExecDirect(Stmt, (SQLCHAR*)"CREATE TABLE t(a INTEGER NOT NULL)", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(Stmt,
                       (SQLCHAR*)"INSERT INTO t WITH RECURSIVE c(a) AS (SELECT 1 UNION ALL "
                                 "SELECT a + 1 FROM c WHERE a < 50) SELECT a FROM c",
                       SQL_NTS),
            SQL_SUCCESS);
  auto* Query = (SQLCHAR*)"SELECT a FROM t";
  // The cancels' delays range over a little more than an undisturbed execution takes here.
  using TClock = std::chrono::steady_clock;
  constexpr int cTimed = 20;
  const TClock::time_point Start = TClock::now();
  for (int I = 0; I < cTimed; ++I) {
    ASSERT_EQ(ExecDirect(Stmt, Query, SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(CloseCursor(Stmt), SQL_SUCCESS);
  }
  const auto Span = (TClock::now() - Start) * 3 / (2 * cTimed);
  constexpr int cRounds = 2000, cSteps = 100;
  std::atomic<int> Go{-1}, Cancelled{-1};
  int Rows = 0, Failed = 0;
  std::thread Canceller([&] {
    for (int Round = 0; Round < cRounds; ++Round) {
      while (Go.load() < Round) std::this_thread::yield();
      const TClock::time_point Due = TClock::now() + Span * (Round % cSteps) / cSteps;
      while (TClock::now() < Due) {
      }
      EXPECT_EQ(Cancel(Stmt), SQL_SUCCESS);
      Cancelled.store(Round);
    }
  });
  auto Answer = [](SQLRETURN Rc, const char* Call) {
    if (Rc != SQL_SUCCESS && Rc != SQL_SUCCESS_WITH_INFO && Rc != SQL_NO_DATA && Rc != SQL_ERROR)
      ADD_FAILURE() << Call << " returned " << Rc;
    return Rc;
  };
  for (int Round = 0; Round < cRounds; ++Round) {
    Go.store(Round);
    if (Answer(ExecDirect(Stmt, Query, SQL_NTS), "SQLExecDirect") == SQL_ERROR) ++Failed;
    // The rows come in order, and after an error there is no row but an end.
    SQLINTEGER Expected = 1;
    bool Ended = false;
    for (int I = 0; I < cRows + 2; ++I) {
      SQLRETURN Rc = Answer(Fetch(Stmt), "SQLFetch");
      if (Rc == SQL_ERROR) ++Failed;
      if (Rc == SQL_ERROR || Rc == SQL_NO_DATA) Ended = true;
      if (!SQL_SUCCEEDED(Rc)) continue;
      if (Ended) ADD_FAILURE() << "round " << Round << ": a row after the end, fetch " << I;
      SQLINTEGER Value = -1;
      SQLLEN Indicator = 0;
      Rc = Answer(GetData(Stmt, 1, SQL_C_SLONG, &Value, 0, &Indicator), "SQLGetData");
      if (!SQL_SUCCEEDED(Rc)) continue;
      if (Indicator != sizeof(SQLINTEGER) || Value != Expected++)
        ADD_FAILURE() << "round " << Round << ": SQLGetData returned " << Rc << ", value " << Value
                      << ", indicator " << Indicator;
      ++Rows;
    }
    while (Cancelled.load() < Round) std::this_thread::yield();
    CloseCursor(Stmt);  // the cancel may have closed it already
  }
  Canceller.join();
  EXPECT_GT(Rows, 0);
  EXPECT_GT(Failed, 0);
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_STMT, Stmt), SQL_SUCCESS);
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS);
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  EXPECT_EQ(Lib->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
}

}  // namespace
