// The math functions and UniNoCase against Python's math module and str.upper.
#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "sqlite/LiteCollation.h"
#include "sqlite/LiteFunction.h"
#include "sqlite/LiteMath.h"
#include "tests/sqlite/LiteTestDb.h"

namespace tvx {
namespace {

using namespace tvx::test;

// Runs a Python program on Input and answers its output lines; empty without Python.
std::vector<std::string> PythonLines(const std::string& Program, const std::string& Input) {
  std::string Python = DebianPython();
  if (Python.empty()) return {};
  TCommandResult R = RunCommandWithInput(Python + " -c " + ShellQuote(Program), Input);
  EXPECT_EQ(R.ExitCode, 0) << R.Output;
  std::vector<std::string> Lines;
  std::istringstream Stream(R.Output);
  for (std::string Line; std::getline(Stream, Line);) Lines.push_back(Line);
  return Lines;
}

TEST(LiteMathCrosscheck, ValuesMatchPythonMathWithinOneUlp) {
  if (DebianPython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
  // SQL call and the same call in Python's math module.
  // clang-format off
  const char* Cases[][2] = {
    {"COS(0.5)", "math.cos(0.5)"}, {"COS(-3)", "math.cos(-3)"}, {"COS(100)", "math.cos(100)"},
    {"SIN(0.5)", "math.sin(0.5)"}, {"SIN(1e6)", "math.sin(1e6)"}, {"SIN(-2.25)", "math.sin(-2.25)"},
    {"TAN(0.5)", "math.tan(0.5)"}, {"TAN(-1.2)", "math.tan(-1.2)"},
    {"ACOS(0.3)", "math.acos(0.3)"}, {"ACOS(-0.999)", "math.acos(-0.999)"},
    {"ASIN(0.3)", "math.asin(0.3)"}, {"ASIN(-0.75)", "math.asin(-0.75)"},
    {"ATAN(2)", "math.atan(2)"}, {"ATAN(-1e10)", "math.atan(-1e10)"},
    {"ATAN2(1, 2)", "math.atan2(1, 2)"}, {"ATAN2(-3, -4)", "math.atan2(-3, -4)"},
    {"DEGREES(1)", "math.degrees(1)"}, {"DEGREES(-0.25)", "math.degrees(-0.25)"},
    {"RADIANS(45)", "math.radians(45)"}, {"RADIANS(-720.5)", "math.radians(-720.5)"},
    {"POWER(2, 0.5)", "math.pow(2, 0.5)"}, {"POWER(1.5, 20)", "math.pow(1.5, 20)"},
    {"POWER(7, -3)", "math.pow(7, -3)"}, {"POWER(10, 300)", "math.pow(10, 300)"},
    {"POWER(2.5, 3.7)", "math.pow(2.5, 3.7)"}, {"POWER(-1.1, 101)", "math.pow(-1.1, 101)"},
    {"SQRT(2)", "math.sqrt(2)"}, {"SQRT(1e-300)", "math.sqrt(1e-300)"},
    {"EXP(1)", "math.exp(1)"}, {"EXP(-20.5)", "math.exp(-20.5)"}, {"EXP(700)", "math.exp(700)"},
    {"LOG(2)", "math.log(2)"}, {"LOG(1e300)", "math.log(1e300)"}, {"LOG(0.001)", "math.log(0.001)"},
    {"LOG10(2)", "math.log10(2)"}, {"LOG10(12345.678)", "math.log10(12345.678)"},
    {"LOG10(1e-5)", "math.log10(1e-5)"},
  };
  // clang-format on
  std::string Program = "import math\n";
  for (const auto& C : Cases) Program += std::string("print(repr(float(") + C[1] + ")))\n";
  std::vector<std::string> Expected = PythonLines(Program, "");
  ASSERT_EQ(Expected.size(), std::size(Cases));

  TDb Db = OpenDb();
  TLiteConnectionLink Link{Db.get()};
  TSQLiteFunctionManager Functions(Link);
  RegisterMathFunctions(Functions);
  for (size_t i = 0; i < std::size(Cases); ++i) {
    SCOPED_TRACE(Cases[i][0]);
    double Want = 0;
    std::from_chars(Expected[i].data(), Expected[i].data() + Expected[i].size(), Want);
    TValue V = Value(Db.get(), std::string("SELECT ") + Cases[i][0]);
    ASSERT_EQ(V.Type, SQLITE_FLOAT) << V.Text;
    EXPECT_TRUE(WithinUlps(V.Real, Want)) << V.Real << " vs " << Expected[i];
  }
}

TEST(LiteMathCrosscheck, UniNoCaseOrderMatchesPythonPerUnitUpperCase) {
  if (DebianPython().empty()) GTEST_SKIP() << "no /usr/bin/python3";
  const std::vector<std::string> Words = {
      "zebra",  "Zürich", "apple", "Äpfel", "éclair", "Eclair",  "ÉCOLE", "ångström", "Øre",
      "œuvre",  "Ÿvonne", "ÿes",   "naïve", "NAÏVE",  "çedilla", "Ça",    "ǆungla",   "Ǆem",
      "άλφα",   "Άλφα",   "βήτα",  "ΓΆΜΜΑ", "σοφός",  "ΣΟΦΟΣ",   "ωμέγα", "Ωραίος",   "ίδιος",
      "яблоко", "Яков",   "ёлка",  "Ёж",    "борщ",   "БОРИС",   "жук",   "Жёлудь",   "ѣ",
      "Ѣра",    "a",      "A",     "ab",    "abc",    "ABD",     "",
  };
  // Python's sort key: each code unit upper-cased on its own where that stays one unit.
  const std::string Program =
      "import sys\n"
      "words = sys.stdin.read().split('\\n')[:-1]\n"
      "def key(s):\n"
      "    return [ord(u) if len(u) == 1 else ord(c) for c in s for u in [c.upper()]]\n"
      "for w in sorted(words, key=key):\n"
      "    print(w)\n";
  std::string Input;
  for (const std::string& W : Words) Input += W + "\n";
  std::vector<std::string> Expected = PythonLines(Program, Input);
  ASSERT_EQ(Expected.size(), Words.size());

  TDb Db = OpenDb();
  TLiteConnectionLink Link{Db.get()};
  TSQLiteCollationManager Collations(Link);
  Collations.RegisterDefaultCollations();
  Exec(Db.get(), "CREATE TABLE w(s TEXT)");
  for (const std::string& W : Words) {
    TStmt Stmt = Prepare(Db.get(), "INSERT INTO w VALUES (?)");
    sqlite3_bind_text(Stmt.get(), 1, W.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(Stmt.get()), SQLITE_DONE);
  }
  // Python's sort is stable over the input order; rowid breaks the collation's ties alike.
  std::vector<std::string> Sorted =
      Column(Db.get(), "SELECT s FROM w ORDER BY s COLLATE UniNoCase, rowid");
  for (std::string& S : Sorted)
    if (S == "NULL") S.clear();
  EXPECT_EQ(Sorted, Expected);
}

}  // namespace
}  // namespace tvx
