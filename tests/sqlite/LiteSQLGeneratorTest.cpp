// The SQLite generator: LIMIT forms of the table query, the record count without ORDER BY, the
// query that describes a result and the INSERT fallback to every field.
#include <gtest/gtest.h>

#include "sqlite/LiteSQLGenerator.h"
#include "tests/access/GeneratorFixture.h"

namespace tvx::test {
namespace {

TEST(LiteSQLGeneratorTest, TableQuery) {
  TGeneratorFixture X({{"a", fdtInt32}},
                      TDASQLGeneratorClassOf<TCustomLiteSQLGenerator>::Instance());
  auto& G = static_cast<TCustomLiteSQLGenerator&>(*X.Generator);
  EXPECT_EQ(G.Limit, -1);
  EXPECT_EQ(G.Offset, 0);
  struct TCase {
    const char* Table;
    const char* Order;
    int32_t Limit;
    int32_t Offset;
    const char* SQL;
  };
  const TCase Cases[] = {
      {"t", "a DESC", 10, 20, "SELECT * FROM t ORDER BY a DESC LIMIT 20, 10"},
      {"t", "", -1, 0, "SELECT * FROM t"},
      {"t", "", -1, 5, "SELECT * FROM t LIMIT 5, -1"},
      {"t", "", 3, 0, "SELECT * FROM t LIMIT 0, 3"},
      {"my table", "", -1, 0, "SELECT * FROM [my table]"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    G.Limit = C.Limit;
    G.Offset = C.Offset;
    std::string SQL;
    G.GenerateTableSQL(SQL, C.Table, C.Order);
    EXPECT_EQ(SQL, C.SQL);
  }
  // A clone is of the same class with the defaults.
  Owned<TSQLGenerator> Copy = G.Clone();
  auto* Same = dynamic_cast<TCustomLiteSQLGenerator*>(Copy.get());
  ASSERT_NE(Same, nullptr);
  EXPECT_EQ(Same->Limit, -1);
}

TEST(LiteSQLGeneratorTest, CountAndEmptyResult) {
  TGeneratorFixture X({{"a", fdtInt32}},
                      TDASQLGeneratorClassOf<TCustomLiteSQLGenerator>::Instance());
  std::string SQL;
  X.Service.FinalSQL = "SELECT * FROM t ORDER BY a";
  X.Generator->GenerateRecCountSQL(SQL, false);
  EXPECT_EQ(SQL, "SELECT count(*) FROM (SELECT * FROM t)");
  X.Service.BaseSQL = "SELECT a FROM t WHERE a > 1";
  X.Generator->GenerateRecCountSQL(SQL, true);
  EXPECT_EQ(SQL, "SELECT count(*) FROM (SELECT a FROM t WHERE a > 1)");
  X.Service.BaseSQL.clear();
  EXPECT_EQ(MessageOf([&] { X.Generator->GenerateRecCountSQL(SQL, true); }),
            "No SQL statement provided");

  X.RS.SetSQL("SELECT a FROM t");
  X.Generator->GenerateEmptyResultSQL(SQL);
  EXPECT_EQ(SQL, "SELECT * FROM (SELECT a FROM t) LIMIT 1");
}

TEST(LiteSQLGeneratorTest, InsertFallsBackToEveryField) {
  TGeneratorFixture X({{"a", fdtInt32}, {"b", fdtInt32}},
                      TDASQLGeneratorClassOf<TCustomLiteSQLGenerator>::Instance());
  // Modified only, and nothing set: every field instead of none.
  EXPECT_EQ(X.Generate(_stInsert, true), "INSERT INTO T\n  (a, b)\nVALUES\n  (?, ?)");
  EXPECT_EQ(X.Info.Count(), 2);
  X.Put("b", Variant(2));
  EXPECT_EQ(X.Generate(_stInsert, true), "INSERT INTO T\n  (b)\nVALUES\n  (?)");
  EXPECT_EQ(X.Info.Count(), 1);
}

}  // namespace
}  // namespace tvx::test
