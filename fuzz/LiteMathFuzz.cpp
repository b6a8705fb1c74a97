// The math functions and UniNoCase over fuzzed arguments: the first byte picks a function,
// the rest splits at the first zero byte into two text arguments, bound as text and, when
// they parse, as numbers too. Besides "no crash": a real result is always finite, a failure
// is always SQLITE_ERROR, and UniNoCase is antisymmetric.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sqlite/LiteCollation.h"
#include "sqlite/LiteFunction.h"
#include "sqlite/LiteMath.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "LiteMathFuzz: %s\n", What);
  std::abort();
}

// clang-format off
const char* const cCalls[] = {
  "COS(?1)", "SIN(?1)", "TAN(?1)", "COT(?1)", "ACOS(?1)", "ASIN(?1)", "ATAN(?1)", "ATAN2(?1, ?2)",
  "DEGREES(?1)", "RADIANS(?1)", "TRUNCATE(?1, ?2)", "ROUND(?1, ?2)", "CEILING(?1)", "FLOOR(?1)",
  "MOD(?1, ?2)", "POWER(?1, ?2)", "SQRT(?1)", "SIGN(?1)", "RAND()", "EXP(?1)", "LOG(?1)",
  "LOG10(?1)",
};
// clang-format on

struct TFuzzDb {
  sqlite3* Db = nullptr;
  TLiteConnectionLink Link;
  TSQLiteFunctionManager* Functions = nullptr;
  TSQLiteCollationManager* Collations = nullptr;
  TFuzzDb() {
    sqlite3_open_v2(":memory:", &Db, SQLITE_OPEN_READWRITE, nullptr);
    Link.Handle = Db;
    Functions = new TSQLiteFunctionManager(Link);
    Collations = new TSQLiteCollationManager(Link);
    RegisterMathFunctions(*Functions);
    Collations->RegisterDefaultCollations();
  }
};

void Run(sqlite3* Db, const std::string& Sql, std::string_view A, std::string_view B,
         bool Numeric) {
  sqlite3_stmt* Stmt = nullptr;
  Check(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr) == SQLITE_OK, "prepare");
  for (int i = 1; i <= 2; ++i) {
    std::string_view Arg = i == 1 ? A : B;
    if (Numeric)
      sqlite3_bind_double(Stmt, i, std::strtod(std::string(Arg).c_str(), nullptr));
    else
      sqlite3_bind_text(Stmt, i, Arg.data(), static_cast<int>(Arg.size()), SQLITE_TRANSIENT);
  }
  int Rc = sqlite3_step(Stmt);
  if (Rc == SQLITE_ROW) {
    if (sqlite3_column_type(Stmt, 0) == SQLITE_FLOAT)
      Check(std::isfinite(sqlite3_column_double(Stmt, 0)), "non-finite result");
  } else {
    Check(Rc == SQLITE_ERROR, "failure other than SQLITE_ERROR");
  }
  sqlite3_finalize(Stmt);
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  static TFuzzDb Fuzz;
  if (Size == 0) return 0;
  std::string_view Rest(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  size_t Zero = Rest.find('\0');
  std::string_view A = Rest.substr(0, Zero);
  std::string_view B = Zero == std::string_view::npos ? std::string_view() : Rest.substr(Zero + 1);
  std::string Sql = std::string("SELECT ") + cCalls[Data[0] % std::size(cCalls)];
  Run(Fuzz.Db, Sql, A, B, false);
  Run(Fuzz.Db, Sql, A, B, true);

  std::u16string WA(A.begin(), A.end()), WB(B.begin(), B.end());
  int AB = UniNoCaseCompare(WA, WB), BA = UniNoCaseCompare(WB, WA);
  Check(AB == -BA, "UniNoCase not antisymmetric");
  Run(Fuzz.Db, "SELECT ?1 < ?2 COLLATE UniNoCase", A, B, false);
  return 0;
}
