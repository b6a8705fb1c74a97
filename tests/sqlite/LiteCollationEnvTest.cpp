// UniNoCase's order with the process locale taken from the environment: the order is the
// same whatever LANG says. Run through tvx_env_test entries.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "sqlite/LiteCollation.h"
#include "tests/sqlite/LiteTestDb.h"

namespace tvx {
namespace {

using namespace tvx::test;

TEST(LiteCollationEnv, OrderDoesNotDependOnTheProcessLocale) {
  std::setlocale(LC_ALL, "");
  TDb Db = OpenDb();
  TLiteConnectionLink Link{Db.get()};
  TSQLiteCollationManager Collations(Link);
  Collations.RegisterDefaultCollations();
  Exec(Db.get(),
       "CREATE TABLE w(s TEXT COLLATE UniNoCase);"
       "INSERT INTO w VALUES ('яблоко'), ('Борис'), ('ärger'), ('Zeta'), ('alpha'), ('Ärmel'),"
       " ('ωμέγα'), ('Άλφα'), ('Ёж'), ('ёлка')");
  // By upper-case code unit: ASCII, Ä (C4), Ά (386), Ω (3A9), Ё (401), Б (411), Я (42F).
  EXPECT_EQ(Column(Db.get(), "SELECT s FROM w ORDER BY s"),
            (std::vector<std::string>{"alpha", "Zeta", "ärger", "Ärmel", "Άλφα", "ωμέγα", "Ёж",
                                      "ёлка", "Борис", "яблоко"}));
  EXPECT_EQ(Value(Db.get(), "SELECT 'ärger' = 'ÄRGER' COLLATE UniNoCase").Int, 1);
}

}  // namespace
}  // namespace tvx
