// The driver through unixODBC's driver manager: registered in private odbcinst.ini and odbc.ini
// files (never /etc), reached by the plain C API and by isql, pyodbc and Perl DBI clients.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "common/TestTools.h"
#include "odbc/OdbcLibrary.h"

namespace {

using tvx::test::TOdbcLibrary;

// The driver manager puts its own "[unixODBC]" before a driver's message.
constexpr std::string_view cNotSupported = "[Torvex][ODBC]Driver does not support this function";

class DriverManager : public ::testing::Test {
 protected:
  // Both variables are set before the first driver-manager call of the process.
  static void SetUpTestSuite() {
    Dir = new tvx::test::TTempDir();
    std::ofstream(*Dir / "odbcinst.ini") << "[Torvex SQLite]\n"
                                            "Description=Torvex ODBC driver for SQLite\n"
                                            "Driver="
                                         << TVX_DRIVER_LIBRARY << "\n";
    std::ofstream(*Dir / "odbc.ini") << "[tvx-test]\n"
                                        "Driver=Torvex SQLite\n"
                                        "Database="
                                     << (*Dir / "test.db").string() << "\n";
    setenv("ODBCSYSINI", Dir->Path().c_str(), 1);
    setenv("ODBCINI", (*Dir / "odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    try {
      Manager = std::make_unique<TOdbcLibrary>("libodbc.so.2", false);
    } catch (const std::exception& E) {
      GTEST_SKIP() << "no driver manager: " << E.what();
    }
  }
  // What a client command starts with. A sanitized driver needs the sanitizer runtime loaded
  // first in the client's process; the clients' own leaks are not the driver's.
  static std::string ClientEnv() {
#if defined(__SANITIZE_ADDRESS__)
    std::ifstream Maps("/proc/self/maps");
    for (std::string Line; std::getline(Maps, Line);) {
      size_t At = Line.find('/');
      if (At != std::string::npos && Line.find("/libasan.so", At) != std::string::npos)
        return "env LD_PRELOAD=" + tvx::test::ShellQuote(Line.substr(At)) +
               " ASAN_OPTIONS=detect_leaks=0 ";
    }
#endif
    return {};
  }
  static std::string Clients() {
    return (std::filesystem::path(TVX_TEST_DATA_DIR).parent_path() / "clients/").string();
  }
  // The driver's IM001 record, as the driver manager passes it on.
  void ExpectNotSupported(SQLHDBC Dbc) const {
    std::string Record = Manager->Diag(SQL_HANDLE_DBC, Dbc);
    EXPECT_EQ(Record.substr(0, 6), "IM001|") << Record;
    EXPECT_TRUE(Record.ends_with(cNotSupported)) << Record;
    EXPECT_EQ(Record.find("[Driver Manager]"), std::string::npos) << Record;
  }
  // The output of a client, checked for the driver's own IM001 answer.
  static void ExpectDriverAnswer(const std::string& Output) {
    EXPECT_NE(Output.find("IM001"), std::string::npos) << Output;
    EXPECT_NE(Output.find("[Torvex][ODBC]Driver does not support this function"), std::string::npos)
        << Output;
    EXPECT_EQ(Output.find("[unixODBC][Driver Manager]"), std::string::npos) << Output;
  }

  static tvx::test::TTempDir* Dir;
  std::unique_ptr<TOdbcLibrary> Manager;
};

tvx::test::TTempDir* DriverManager::Dir = nullptr;

TEST_F(DriverManager, DriverIsRegistered) {
  if (!tvx::test::HaveTool("odbcinst")) GTEST_SKIP() << "odbcinst is not installed";
  auto Drivers = tvx::test::RunCommand("odbcinst -q -d");
  EXPECT_EQ(Drivers.ExitCode, 0);
  EXPECT_NE(Drivers.Output.find("[Torvex SQLite]"), std::string::npos) << Drivers.Output;
  auto Sources = tvx::test::RunCommand("odbcinst -q -s");
  EXPECT_NE(Sources.Output.find("[tvx-test]"), std::string::npos) << Sources.Output;
}

TEST_F(DriverManager, ConnectReachesTheDriver) {
  SQLHENV Env = Manager->NewEnvironment();
  ASSERT_NE(Env, nullptr);
  SQLHDBC Dbc = Manager->NewConnection(Env);
  ASSERT_NE(Dbc, nullptr);
  EXPECT_EQ(Manager->SQLConnect(Dbc, (SQLCHAR*)"tvx-test", SQL_NTS, nullptr, 0, nullptr, 0),
            SQL_ERROR);
  ExpectNotSupported(Dbc);
  std::string Text = "DRIVER={Torvex SQLite};Database=" + (*Dir / "other.db").string();
  SQLSMALLINT Length = 0;
  EXPECT_EQ(Manager->SQLDriverConnect(Dbc, nullptr, (SQLCHAR*)Text.c_str(), SQL_NTS, nullptr, 0,
                                      &Length, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  ExpectNotSupported(Dbc);
  EXPECT_EQ(Manager->SQLFreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  EXPECT_EQ(Manager->SQLFreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
}

TEST_F(DriverManager, Isql) {
  if (!tvx::test::HaveTool("isql")) GTEST_SKIP() << "isql is not installed";
  auto Run = tvx::test::RunCommand(ClientEnv() + "isql -v tvx-test < " +
                                   tvx::test::ShellQuote(Clients() + "select.sql") + " 2>&1");
  ExpectDriverAnswer(Run.Output);
  EXPECT_NE(Run.Output.find("[ISQL]ERROR: Could not SQLConnect"), std::string::npos) << Run.Output;
}

TEST_F(DriverManager, Pyodbc) {
  if (!tvx::test::HavePythonModule("pyodbc")) GTEST_SKIP() << "pyodbc is not installed";
  auto Run =
      tvx::test::RunCommand(ClientEnv() + tvx::test::DebianPython() + " " +
                            tvx::test::ShellQuote(Clients() + "connect.py") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output.rfind("failed:", 0), 0u) << Run.Output;
  ExpectDriverAnswer(Run.Output);
}

TEST_F(DriverManager, PerlDbi) {
  if (tvx::test::RunCommand("perl -MDBD::ODBC -e 1 2>/dev/null").ExitCode != 0)
    GTEST_SKIP() << "DBD::ODBC is not installed";
  auto Run = tvx::test::RunCommand(
      ClientEnv() + "perl " + tvx::test::ShellQuote(Clients() + "connect.pl") + " tvx-test 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(Run.Output.rfind("failed: IM001", 0), 0u) << Run.Output;
  ExpectDriverAnswer(Run.Output);
}

}  // namespace
