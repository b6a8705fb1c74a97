// Names quoted and string literals written by TSQLInfo, read back by an independent SQLite
// (Debian's Python sqlite3 module) on a scratch database.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "access/QVAccessSQLInfo.h"
#include "common/TestTools.h"

namespace tvx {
namespace {

// Runs the statements (one a line; "Q " lines print their rows' first values as hex) on the
// database and answers the printed lines.
std::vector<std::string> RunSqlite(const std::string& Database, const std::string& Script) {
  static const char* const runner =
      "import sqlite3, sys\n"
      "con = sqlite3.connect(sys.argv[1])\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    if line.startswith('Q '):\n"
      "        for row in con.execute(line[2:]):\n"
      "            print(str(row[0]).encode('utf-8').hex())\n"
      "    elif line:\n"
      "        con.execute(line)\n"
      "con.commit()\n";
  const test::TCommandResult r =
      test::RunCommandWithInput(test::DebianPython() + " -c " + test::ShellQuote(runner) + " " +
                                    test::ShellQuote(Database) + " 2>&1",
                                Script);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::vector<std::string> lines;
  std::istringstream in(r.Output);
  for (std::string line; std::getline(in, line);) lines.push_back(test::FromHex(line));
  return lines;
}

class SQLInfoCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HavePythonModule("sqlite3"))
      GTEST_SKIP() << "Debian's /usr/bin/python3 with sqlite3 is not installed";
  }
  test::TTempDir FDir;
};

TEST_F(SQLInfoCrosscheck, QuotedNamesCreateExactlyThoseTables) {
  const TSQLInfo& info = DefaultSQLInfo();
  const std::vector<std::string> names = {"1x", "a b", "q\"t"};  // in SQLite's name order
  std::string script;
  for (const std::string& name : names)
    script += "CREATE TABLE " + info.NormalizeName(name, true, false) + " (v)\n";
  script += "Q SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name\n";
  EXPECT_EQ(RunSqlite((FDir / "names.db").string(), script), names);
}

TEST_F(SQLInfoCrosscheck, StringConstantsReadBackAsTheirTexts) {
  const TSQLInfo& info = DefaultSQLInfo();
  const std::vector<std::string> texts = {"it's", "''", "a\"b"};
  std::string script;
  for (const std::string& text : texts) script += "Q SELECT " + info.ToStringConst(text) + "\n";
  EXPECT_EQ(RunSqlite((FDir / "consts.db").string(), script), texts);
}

}  // namespace
}  // namespace tvx
