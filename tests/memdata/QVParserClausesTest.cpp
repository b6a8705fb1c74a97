// SQL clause helpers over the base SQL dialect.
#include <gtest/gtest.h>

#include <string>

#include "memdata/QVParser.h"

namespace tvx {
namespace {

const TParserClass& SQL() { return TParserClassOf<TSQLParser>::Instance(); }

TEST(SQLClausesTest, Getters) {
  struct TCase {
    std::string Text;
    std::string Where;
    std::string From;
  };
  // A WHERE inside brackets belongs to the sub-select, so it stays within the outer clause's text.
  // The word &WHERE, with the "&" passed to both getters, does not start a clause and remains part
  // of the FROM text. An UPDATE gives empty text for both clauses, even though it has a WHERE.
  const TCase Cases[] = {
      {"SELECT a FROM t WHERE a = 1 ORDER BY b", "a = 1", "t"},
      {"SELECT a FROM t", "", "t"},
      {"SELECT a FROM (SELECT b FROM u WHERE b > 2) x", "", "(SELECT b FROM u WHERE b > 2) x"},
      {"SELECT a FROM t &WHERE", "", "t &WHERE"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = 1) GROUP BY a",
       "a IN (SELECT b FROM u WHERE c = 1)", "t"},
      {"WITH w AS (SELECT 1 AS a) SELECT a FROM w WHERE a = 1", "a = 1", "w"},
      {"UPDATE t SET a = 1 WHERE b = 2", "", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(GetWhereClause(C.Text, SQL(), false, "&"), C.Where);
    EXPECT_EQ(GetFromClause(C.Text, SQL(), false, "&"), C.From);
  }
  // The sort list runs to the end of the statement, LIMIT included, but a UNION ends it.
  EXPECT_EQ(GetOrderByClause("SELECT a FROM t ORDER BY a, b LIMIT 5", SQL()), "a, b LIMIT 5");
  EXPECT_EQ(GetOrderByClause("SELECT a FROM t ORDER BY a UNION SELECT b FROM u", SQL()), "a");
  EXPECT_EQ(GetOrderByClause("SELECT a FROM t", SQL()), "");
}

TEST(SQLClausesTest, AddWhereCondition) {
  struct TCase {
    std::string Text;
    std::string And;
    std::string Replace;
  };
  // And keeps the old condition in brackets, so that an OR inside it could not regroup with the
  // added AND. Replace puts the new condition in its place. Without a WHERE both helpers give the
  // same text, with the new clause on its own line before the semicolon or ORDER BY. Blanks are
  // compared exactly, including the two after WHERE in Replace.
  const TCase Cases[] = {
      {"SELECT a FROM t WHERE a = 1", "SELECT a FROM t WHERE (a = 1) AND b = 2 ",
       "SELECT a FROM t WHERE  b = 2"},
      {"SELECT a FROM t;", "SELECT a FROM t\nWHERE b = 2 ;", "SELECT a FROM t\nWHERE b = 2 ;"},
      {"SELECT a FROM t", "SELECT a FROM t\nWHERE b = 2 ", "SELECT a FROM t\nWHERE b = 2 "},
      {"SELECT a FROM t WHERE a = 1 ORDER BY a",
       "SELECT a FROM t WHERE (a = 1) AND b = 2  ORDER BY a",
       "SELECT a FROM t WHERE  b = 2 ORDER BY a"},
      {"SELECT a FROM t ORDER BY a", "SELECT a FROM t\nWHERE b = 2  ORDER BY a",
       "SELECT a FROM t\nWHERE b = 2  ORDER BY a"},
      {"DELETE FROM t", "DELETE FROM t", "DELETE FROM t"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(AddWhereCondition(C.Text, "b = 2", SQL(), false, "&"), C.And);
    EXPECT_EQ(AddWhereConditionEx(C.Text, "b = 2", SQL(), false, "&"), C.Replace);
    // A condition of blanks alone counts as none and leaves the statement as it was.
    EXPECT_EQ(AddWhereCondition(C.Text, "  ", SQL(), false, "&"), C.Text);
  }
  // A trailing comment closes the bracket on a line of its own.
  EXPECT_EQ(AddWhereCondition("SELECT a FROM t WHERE a = 1 -- x", "b = 2", SQL(), false, "&"),
            "SELECT a FROM t WHERE (a = 1 -- x\n) AND b = 2 ");
}

TEST(SQLClausesTest, SetWhereAndOrderBy) {
  struct TCase {
    std::string Text;
    std::string Arg;
    std::string Out;
  };
  // Unlike the Add helpers, SetWhereClause leaves single blanks around the clause and starts no
  // new line. Removing the clause keeps what follows it, whether ORDER BY or a semicolon, and an
  // INSERT comes back unchanged.
  const TCase Wheres[] = {
      {"SELECT a FROM t WHERE a = 1 ORDER BY b", "", "SELECT a FROM t ORDER BY b"},
      {"SELECT a FROM t WHERE a = 1 ORDER BY b", "c = 3", "SELECT a FROM t WHERE c = 3 ORDER BY b"},
      {"SELECT a FROM t WHERE a = 1", "", "SELECT a FROM t"},
      {"SELECT a FROM t ORDER BY b", "c = 3", "SELECT a FROM t WHERE c = 3 ORDER BY b"},
      {"SELECT a FROM t WHERE a = 1;", "", "SELECT a FROM t;"},
      {"INSERT INTO t VALUES (1)", "c = 3", "INSERT INTO t VALUES (1)"},
  };
  for (const TCase& C : Wheres) {
    SCOPED_TRACE(C.Text + " / " + C.Arg);
    EXPECT_EQ(SetWhereClause(C.Text, C.Arg, SQL(), false), C.Out);
  }
  // The fields arrive separated by semicolons and are written with commas: "b;c" becomes "b,c".
  // The old list goes together with its DESC, and a CASE expression goes as a whole, but LIMIT
  // stays, although GetOrderByClause returns it as part of the list.
  const TCase Orders[] = {
      {"SELECT a FROM t ORDER BY a", "b;c", "SELECT a FROM t ORDER BY b,c"},
      {"SELECT a FROM t ORDER BY a DESC LIMIT 3", "b", "SELECT a FROM t ORDER BY b LIMIT 3"},
      {"SELECT a FROM t ORDER BY a", "", "SELECT a FROM t"},
      {"SELECT a FROM t", "b", "SELECT a FROM t ORDER BY b"},
      {"SELECT a FROM t ORDER BY CASE WHEN a THEN 1 END DESC;", "b", "SELECT a FROM t ORDER BY b;"},
      {"UPDATE t SET a = 1", "b", "UPDATE t SET a = 1"},
  };
  for (const TCase& C : Orders) {
    SCOPED_TRACE(C.Text + " / " + C.Arg);
    EXPECT_EQ(SetOrderByClause(C.Text, C.Arg, SQL()), C.Out);
  }
}

}  // namespace
}  // namespace tvx
