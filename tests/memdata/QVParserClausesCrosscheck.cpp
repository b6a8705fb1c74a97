// The clause helpers' rewritten statements are valid SQL: Debian's sqlite3 prepares each one
// (EXPLAIN) on a small schema, over joins, sub-selects and comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestTools.h"
#include "memdata/QVParser.h"

namespace tvx {
namespace {

const TParserClass& SQL() { return TParserClassOf<TSQLParser>::Instance(); }

TEST(SQLClausesCrosscheck, RewrittenStatementsPrepareInSqlite) {
  if (!test::HaveTool("sqlite3")) GTEST_SKIP() << "sqlite3 not found";
  const std::vector<std::string> Statements = {
      "SELECT a FROM t",
      "SELECT a FROM t;",
      "SELECT a FROM t WHERE a = 1",
      "SELECT a FROM t WHERE a = 1 ORDER BY b",
      "SELECT t.a, u.d FROM t JOIN u ON u.a = t.a WHERE t.b > 0 ORDER BY u.d DESC",
      "SELECT t.a, b, c FROM t LEFT JOIN u ON u.a = t.a GROUP BY t.a HAVING count(*) > 1",
      "SELECT a FROM (SELECT a, b, c FROM t WHERE b = 2) x WHERE x.a IN (SELECT a FROM u)",
      "SELECT a FROM t WHERE a = 1 -- trailing comment",
      "SELECT /* c1 */ a FROM t /* c2 */ WHERE a = 1 /* c3 */ ORDER BY a",
      "WITH w AS (SELECT a, b, c FROM t WHERE a > 0) SELECT a FROM w ORDER BY a",
      "SELECT a FROM t ORDER BY CASE WHEN a > 1 THEN 1 ELSE 2 END DESC, b",
      "SELECT a, b, c FROM t UNION SELECT a, d, d FROM u",
      "SELECT a FROM t ORDER BY a LIMIT 3",
  };
  std::vector<std::string> Rewritten;
  for (const std::string& S : Statements) {
    // The condition names c, a column of t and not of u, so the bare name stays unambiguous in the
    // joins.
    Rewritten.push_back(AddWhereCondition(S, "c = 3", SQL(), false, "&"));
    Rewritten.push_back(AddWhereConditionEx(S, "c = 3", SQL(), false, "&"));
    Rewritten.push_back(SetWhereClause(S, "c = 3", SQL(), false));
    // An empty condition has to take out the keyword as well as its text, since a WHERE with
    // nothing behind it would not prepare. The empty sort list below does the same for ORDER BY.
    Rewritten.push_back(SetWhereClause(S, "", SQL(), false));
    Rewritten.push_back(SetOrderByClause(S, "b;c", SQL()));
    Rewritten.push_back(SetOrderByClause(S, "", SQL()));
  }
  for (const std::string& R : Rewritten) {
    SCOPED_TRACE(R);
    // The line break before the closing semicolon matters for a statement that ends in a --
    // comment: on the same line the semicolon would belong to the comment. EXPLAIN has the
    // statement compiled, so empty tables are enough to resolve its names.
    const std::string Script =
        "CREATE TABLE t(a, b, c); CREATE TABLE u(a, d);\nEXPLAIN " + R + "\n;\n";
    const test::TCommandResult Out =
        test::RunCommandWithInput("sqlite3 -bail :memory: 2>&1", Script);
    EXPECT_EQ(Out.ExitCode, 0) << Out.Output;
    // Without its first letter the word matches both "Error" and "error"; 2>&1 puts sqlite3's
    // messages into Output.
    EXPECT_EQ(Out.Output.find("rror"), std::string::npos) << Out.Output;
  }
}

}  // namespace
}  // namespace tvx
