// Shared state of the functions and collations used from several connections at once: RAND's
// one generator and UniNoCase's case-mapping locale, created on first use.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(LiteFunctionThreads, FourConnectionsDrawRandAndSortWithUniNoCase) {
  constexpr int cThreads = 4;
  std::atomic<int> Failures{0};
  sqlite3_initialize();  // once, before the threads, as the driver's start does
  RunTogether(cThreads, [&](int Index) {
    TDb Db = OpenDb();
    TLiteConnectionLink Link{Db.get()};
    TSQLiteCollationManager Collations(Link);
    TSQLiteFunctionManager Functions(Link);
    Collations.RegisterDefaultCollations();
    RegisterMathFunctions(Functions);
    Functions.RegisterFunction(
        "tag", 0, [Index](std::span<const Variant>) { return Variant(int64_t(Index)); });
    for (int i = 0; i < 500; ++i) {
      TValue V = Value(Db.get(), "SELECT RAND()");
      if (V.Type != SQLITE_FLOAT || V.Real < 0 || V.Real >= 1) ++Failures;
      if (Value(Db.get(), "SELECT 'Ωμέγα' = 'ΩΜΈΓΑ' COLLATE UniNoCase").Int != 1) ++Failures;
      if (Value(Db.get(), "SELECT tag()").Int != Index) ++Failures;
    }
    std::vector<std::string> Sorted =
        Column(Db.get(),
               "SELECT column1 FROM (VALUES ('b'), ('Ä'), ('A'), ('ä')) "
               "ORDER BY column1 COLLATE UniNoCase, column1");
    if (Sorted != std::vector<std::string>{"A", "b", "Ä", "ä"}) ++Failures;
  });
  EXPECT_EQ(Failures.load(), 0);
}

}  // namespace
}  // namespace tvx
