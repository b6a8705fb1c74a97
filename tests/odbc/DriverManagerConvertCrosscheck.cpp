// Decimal, date, time and UUID values through pyodbc and unixODBC's driver manager, with the
// driver registered in private odbcinst.ini and odbc.ini files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/TestTools.h"
#include "odbc/OdbcLibrary.h"

namespace {

TEST(DriverManagerConvert, PyodbcValuesBothWays) {
  if (!tvx::test::HavePythonModule("pyodbc")) GTEST_SKIP() << "pyodbc is not installed";
  tvx::test::TTempDir Dir;
  const std::string Db = (Dir / "convert.db").string();
  std::ofstream(Dir / "odbcinst.ini")
      << "[Torvex SQLite]\nThreading=0\nDriver=" << TVX_DRIVER_LIBRARY << "\n";
  std::ofstream(Dir / "odbc.ini") << "[tvx-convert]\nDriver=Torvex SQLite\nDatabase=" << Db
                                  << "\nForceCreateDatabase=True\n";
  setenv("ODBCSYSINI", Dir.Path().c_str(), 1);
  setenv("ODBCINI", (Dir / "odbc.ini").c_str(), 1);
  const auto Script = std::filesystem::path(TVX_TEST_DATA_DIR).parent_path() / "clients/convert.py";
  auto Run = tvx::test::RunCommand(tvx::test::ClientEnv() + tvx::test::DebianPython() + " " +
                                   tvx::test::ShellQuote(Script.string()) + " tvx-convert " +
                                   tvx::test::ShellQuote(Db) + " 2>&1");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  // Decimals travel as their positional text; a UUID is stored as upper-case text and read as
  // text; dates and times keep their own types.
  const std::string Guid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  EXPECT_EQ(Run.Output,
            "stored real 123.45 -12345678901234567890.123456789 2024-02-29 13:45:06 " + Guid +
                "\n"
                "stored real -0.05 0.0000000000000000000000000000005 1999-12-31 00:00:00 None\n"
                "read float 123.45 str -12345678901234567890.123456789 date 2024-02-29 "
                "time 13:45:06 str " +
                Guid +
                "\n"
                "read float -0.05 str 0.0000000000000000000000000000005 date 1999-12-31 "
                "time 00:00:00 NoneType None\n"
                "types float str date time str\n");
}

}  // namespace
