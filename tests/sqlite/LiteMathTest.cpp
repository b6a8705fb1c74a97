// The 22 math functions through SQL: values and storage classes, failures, RAND's seeding.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <random>

#include "sqlite/LiteFunction.h"
#include "sqlite/LiteMath.h"
#include "tests/sqlite/LiteTestDb.h"

namespace tvx {
namespace {

using namespace tvx::test;

struct TMathDb {
  TDb Db = OpenDb();
  TLiteConnectionLink Link{Db.get()};
  TSQLiteFunctionManager Functions{Link};
  TMathDb() { RegisterMathFunctions(Functions); }
};

TEST(LiteMath, RegistersTheTwentyTwoFunctions) {
  TMathDb M;
  // clang-format off
  const std::pair<const char*, int32_t> Expected[] = {
    {"COS", 1}, {"SIN", 1}, {"TAN", 1}, {"COT", 1}, {"ACOS", 1}, {"ASIN", 1}, {"ATAN", 1},
    {"ATAN2", 2}, {"DEGREES", 1}, {"RADIANS", 1}, {"TRUNCATE", 2}, {"ROUND", 2},
    {"CEILING", 1}, {"FLOOR", 1}, {"MOD", 2}, {"POWER", 2}, {"SQRT", 1}, {"SIGN", 1},
    {"RAND", 0}, {"EXP", 1}, {"LOG", 1}, {"LOG10", 1},
  };
  // clang-format on
  ASSERT_EQ(M.Functions.Functions().Count(), 22);
  for (int32_t i = 0; i < 22; ++i) {
    EXPECT_EQ(M.Functions.Functions()[i]->Name(), Expected[i].first);
    EXPECT_EQ(M.Functions.Functions()[i]->ParamCount(), Expected[i].second);
  }
}

struct TMathCase {
  const char* Sql;
  int Type;  // SQLITE_FLOAT, SQLITE_INTEGER or SQLITE_NULL
  double Expected;
};

TEST(LiteMath, ValuesAndStorageClasses) {
  TMathDb M;
  const double Pi = std::acos(-1.0);
  // clang-format off
  const TMathCase Cases[] = {
    {"COS(NULL)", SQLITE_NULL, 0},
    {"ATAN2(1, NULL)", SQLITE_NULL, 0},
    {"MOD(NULL, 2)", SQLITE_NULL, 0},
    {"TRUNCATE(NULL, 2)", SQLITE_NULL, 0},
    {"COS(0)", SQLITE_FLOAT, 1},
    {"SIN(0)", SQLITE_FLOAT, 0},
    {"TAN(0)", SQLITE_FLOAT, 0},
    {"COT(1)", SQLITE_FLOAT, 1 / std::tan(1.0)},
    {"ATAN(1)", SQLITE_FLOAT, Pi / 4},
    {"ATAN2(1, 1)", SQLITE_FLOAT, Pi / 4},
    {"ATAN2(0, -1)", SQLITE_FLOAT, Pi},
    {"DEGREES(3.141592653589793)", SQLITE_FLOAT, 180},
    {"RADIANS(180)", SQLITE_FLOAT, 3.141592653589793},
    {"TRUNCATE(-2.567, 2)", SQLITE_FLOAT, -2.56},
    {"TRUNCATE(2.567, 0)", SQLITE_FLOAT, 2},
    {"TRUNCATE(1234.5, -2)", SQLITE_FLOAT, 1200},
    {"TRUNCATE(1e300, 2)", SQLITE_FLOAT, 1e300},
    {"ROUND(1.5, 0)", SQLITE_FLOAT, 2},
    {"ROUND(2.5, 0)", SQLITE_FLOAT, 2},
    {"ROUND(3.5, 0)", SQLITE_FLOAT, 4},
    {"ROUND(-2.5, 0)", SQLITE_FLOAT, -2},
    {"ROUND(2.675, 2)", SQLITE_FLOAT, 2.67},
    {"ROUND(1e300, 5)", SQLITE_FLOAT, 1e300},
    {"ROUND(12345.678, 400)", SQLITE_FLOAT, 12345.678},
    {"CEILING(-0.5)", SQLITE_INTEGER, 0},
    {"FLOOR(-0.5)", SQLITE_INTEGER, -1},
    {"CEILING(2)", SQLITE_INTEGER, 2},
    {"CEILING(3e9)", SQLITE_INTEGER, 3e9},
    {"FLOOR(-3000000000.5)", SQLITE_INTEGER, -3000000001},
    {"CEILING(1e19)", SQLITE_FLOAT, 1e19},
    {"POWER(2, -2)", SQLITE_FLOAT, 0.25},
    {"POWER(0, 0)", SQLITE_FLOAT, 1},
    {"POWER(0, 3)", SQLITE_FLOAT, 0},
    {"POWER(-2, 3)", SQLITE_FLOAT, -8},
    {"POWER(2, 0.5)", SQLITE_FLOAT, std::sqrt(2.0)},
    {"MOD(-7, 3)", SQLITE_INTEGER, -1},
    {"MOD(7, -3)", SQLITE_INTEGER, 1},
    {"MOD(7.5, 3)", SQLITE_INTEGER, 2},
    {"MOD(-9223372036854775808, -1)", SQLITE_INTEGER, 0},
    {"SIGN(-3)", SQLITE_INTEGER, -1},
    {"SIGN(0)", SQLITE_INTEGER, 0},
    {"SIGN(0.6)", SQLITE_INTEGER, 1},
    {"SIGN(0.4)", SQLITE_INTEGER, 1},
    {"SIGN(-0.4)", SQLITE_INTEGER, -1},
    {"SIGN(4294967296)", SQLITE_INTEGER, 1},
    {"SQRT(16)", SQLITE_FLOAT, 4},
    {"ACOS(1)", SQLITE_FLOAT, 0},
    {"ACOS(-1)", SQLITE_FLOAT, Pi},
    {"ACOS(0)", SQLITE_FLOAT, Pi / 2},
    {"ASIN(1)", SQLITE_FLOAT, Pi / 2},
    {"EXP(0)", SQLITE_FLOAT, 1},
    {"LOG(1)", SQLITE_FLOAT, 0},
    {"LOG10(1000)", SQLITE_FLOAT, 3},
    {"SQRT('  2.25 ')", SQLITE_FLOAT, 1.5},
    {"sqrt(9)", SQLITE_FLOAT, 3},
  };
  // clang-format on
  for (const TMathCase& C : Cases) {
    SCOPED_TRACE(C.Sql);
    TValue V = Value(M.Db.get(), std::string("SELECT ") + C.Sql);
    ASSERT_EQ(V.ErrorCode, 0) << V.Text;
    EXPECT_EQ(V.Type, C.Type);
    if (C.Type == SQLITE_INTEGER) {
      EXPECT_EQ(V.Int, static_cast<int64_t>(C.Expected));
    } else if (C.Type == SQLITE_FLOAT) {
      EXPECT_TRUE(WithinUlps(V.Real, C.Expected)) << V.Real;
    }
  }
}

TEST(LiteMath, FailuresEndTheStatementWithTheFunctionsMessage) {
  TMathDb M;
  // clang-format off
  const char* Cases[][2] = {
    {"POWER(-8, 1.0/3)", "POWER: argument out of domain"},
    {"SQRT(-1)", "SQRT: argument out of domain"},
    {"LOG(0)", "LOG: argument out of domain"},
    {"LOG10(-1)", "LOG10: argument out of domain"},
    {"ACOS(2)", "ACOS: argument out of domain"},
    {"ASIN(-1.5)", "ASIN: argument out of domain"},
    {"COT(0)", "COT: division by zero"},
    {"MOD(1, 0)", "MOD: division by zero"},
    {"MOD(1, 0.4)", "MOD: division by zero"},
    {"MOD(1e30, 7)", "MOD: result out of range"},
    {"POWER(0, -1)", "POWER: division by zero"},
    {"EXP(1000)", "EXP: result out of range"},
    {"POWER(10, 400)", "POWER: result out of range"},
    {"POWER(10, 1e10)", "POWER: result out of range"},
    {"DEGREES(1e308)", "DEGREES: result out of range"},
    {"COS(9e999)", "COS: argument out of domain"},
    {"LOG(9e999)", "LOG: result out of range"},
    {"CEILING(9e999)", "CEILING: result out of range"},
    {"ROUND(9e999, 1)", "ROUND: result out of range"},
    {"COS('abc')", "COS: argument is not a number"},
    {"COS('')", "COS: argument is not a number"},
    {"COS('1.5x')", "COS: argument is not a number"},
    {"SQRT('nan')", "SQRT: argument is not a number"},
    {"COS(x'01')", "COS: argument is not a number"},
  };
  // clang-format on
  for (const auto& C : Cases) {
    SCOPED_TRACE(C[0]);
    TValue V = Value(M.Db.get(), std::string("SELECT ") + C[0]);
    EXPECT_EQ(V.ErrorCode, SQLITE_ERROR);
    EXPECT_EQ(V.Text, C[1]);
  }
}

TEST(LiteMath, RandIsInTheUnitIntervalAndReseededAtEachConnect) {
  TMathDb M;
  for (int i = 0; i < 2000; ++i) {
    TValue V = Value(M.Db.get(), "SELECT RAND()");
    ASSERT_EQ(V.Type, SQLITE_FLOAT);
    ASSERT_GE(V.Real, 0.0);
    ASSERT_LT(V.Real, 1.0);
  }
  // Two connects within one second: retried when the second changes in between.
  for (int Attempt = 0; Attempt < 5; ++Attempt) {
    std::time_t Before = std::time(nullptr);
    TMathDb A;
    double First = Value(A.Db.get(), "SELECT RAND()").Real;
    TMathDb B;
    double Second = Value(B.Db.get(), "SELECT RAND()").Real;
    if (std::time(nullptr) != Before) continue;
    EXPECT_EQ(First, Second);
    std::mt19937 Reference(static_cast<uint32_t>(Before));
    EXPECT_EQ(First, static_cast<double>(Reference()) * 0x1p-32);
    return;
  }
  FAIL() << "no two connects within one second";
}

}  // namespace
}  // namespace tvx
