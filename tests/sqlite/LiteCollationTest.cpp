// Collations on a raw engine connection: UniNoCase equality and order in both text modes,
// replacing, refusals while a statement uses one, and throwing comparisons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/QVFunctionsEncoding.h"
#include "sqlite/LiteCollation.h"
#include "tests/sqlite/LiteTestDb.h"

namespace tvx {
namespace {

using namespace tvx::test;

struct TCollationDb {
  TDb Db;
  TLiteConnectionLink Link;
  TSQLiteCollationManager Collations{Link};
  explicit TCollationDb(bool AnsiTextEncoding = false)
      : Db(OpenDb()), Link{Db.get(), false, AnsiTextEncoding} {
    Collations.RegisterDefaultCollations();
  }
};

TEST(LiteCollation, UniNoCaseComparesCaseInsensitivelyInBothTextModes) {
  // clang-format off
  const std::pair<const char*, int> Cases[] = {
    {"'abc' = 'ABC'", 1},
    {"'äbc' = 'ÄBC'", 1},
    {"'σας' = 'ΣΑΣ'", 1},
    {"'привет' = 'ПРИВЕТ'", 1},
    {"'a' < 'B'", 1},
    {"'ab' < 'abc'", 1},
    {"'' < 'a'", 1},
    {"'abc' = 'abd'", 0},
    {"'z' < 'Ä'", 1},
    {"'ä' = 'a'", 0},  // no accent folding
  };
  // clang-format on
  for (bool Ansi : {false, true}) {
    TCollationDb C(Ansi);
    EXPECT_EQ(C.Collations.Collations().First()->TextEncoding(), Ansi ? SQLITE_UTF8 : SQLITE_UTF16);
    for (const auto& [Expr, Expected] : Cases) {
      // 8-bit mode texts are in the process code page: the UTF-8 literals stay ASCII there.
      if (Ansi && std::any_of(Expr, Expr + std::strlen(Expr), [](char Ch) { return Ch & 0x80; }))
        continue;
      SCOPED_TRACE(testing::Message() << Expr << " ansi " << Ansi);
      std::string Sql = std::string("SELECT ") + Expr;
      Sql.insert(Sql.find(' ', 8), " COLLATE UniNoCase");
      EXPECT_EQ(Value(C.Db.get(), Sql).Int, Expected) << Sql;
    }
  }
}

TEST(LiteCollation, WideCollationReadsEightBitTextInTheProcessCodePage) {
  TCollationDb C(true);
  TStmt Stmt =
      Prepare(C.Db.get(), "SELECT ?1 = ?2 COLLATE UniNoCase, ?1 = ?2, ?1 = ?3 COLLATE UniNoCase");
  const std::string Upper = Utf8ToAnsi("ÄRGER"), Lower = Utf8ToAnsi("ärger"),
                    Other = Utf8ToAnsi("örger");
  sqlite3_bind_text(Stmt.get(), 1, Upper.data(), int(Upper.size()), SQLITE_STATIC);
  sqlite3_bind_text(Stmt.get(), 2, Lower.data(), int(Lower.size()), SQLITE_STATIC);
  sqlite3_bind_text(Stmt.get(), 3, Other.data(), int(Other.size()), SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(Stmt.get()), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(Stmt.get(), 0), 1);
  EXPECT_EQ(sqlite3_column_int(Stmt.get(), 1), 0);
  EXPECT_EQ(sqlite3_column_int(Stmt.get(), 2), 0);  // not both read as one malformed "?"
}

TEST(LiteCollation, UniNoCaseCompareByCodeUnit) {
  // clang-format off
  const struct { std::u16string_view A, B; int Expected; } Cases[] = {
    {u"", u"", 0},
    {u"abc", u"ABC", 0},
    {u"a", u"B", -1},
    {u"B", u"a", 1},
    {u"ab", u"abc", -1},
    {u"ÿ", u"Ÿ", 0},          // U+00FF upper-cases beyond Latin-1
    {u"ǆ", u"Ǆ", 0},
    {u"\U0001F600", u"\U0001F600", 0},
    {u"\xD83D", u"\xD83E", -1},  // lone surrogate halves compare as they are
    {u"\uFFFF", u"a", 1},       // unsigned 16-bit order
  };
  // clang-format on
  for (const auto& C : Cases) EXPECT_EQ(UniNoCaseCompare(C.A, C.B), C.Expected);
}

TEST(LiteCollation, IndexOrderFollowsUniNoCase) {
  TCollationDb C;
  Exec(C.Db.get(),
       "CREATE TABLE w(s TEXT COLLATE UniNoCase PRIMARY KEY);"
       "INSERT INTO w VALUES ('beta'), ('Alpha'), ('ALPHABET'), ('Ärger'), ('zeta')");
  EXPECT_EQ(Column(C.Db.get(), "SELECT s FROM w ORDER BY s"),
            (std::vector<std::string>{"Alpha", "ALPHABET", "beta", "zeta", "Ärger"}));
  // The primary key treats case variants as one value.
  sqlite3_stmt* Stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(C.Db.get(), "INSERT INTO w VALUES ('BETA')", -1, &Stmt, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_step(Stmt), SQLITE_CONSTRAINT);
  sqlite3_finalize(Stmt);
}

TEST(LiteCollation, ReplacingFreesTheEarlierAndUnregisterRemoves) {
  TCollationDb C;
  auto Sentinel = std::make_shared<int>(0);
  C.Collations.RegisterCollation(
      "rev", [Sentinel](std::string_view A, std::string_view B) { return B.compare(A); });
  EXPECT_EQ(Value(C.Db.get(), "SELECT 'a' < 'b' COLLATE rev").Int, 0);
  C.Collations.RegisterAnsiCollation(
      "rev", [](std::string_view A, std::string_view B) { return A.compare(B); });
  EXPECT_EQ(Sentinel.use_count(), 1);
  EXPECT_EQ(Value(C.Db.get(), "SELECT 'a' < 'b' COLLATE rev").Int, 1);
  EXPECT_EQ(C.Collations.Collations().Count(), 2);

  C.Collations.UnRegisterDefaultCollations();
  EXPECT_EQ(C.Collations.FindCollation("UniNoCase"), nullptr);
  EXPECT_EQ(PrepareError(C.Db.get(), "SELECT 'a' = 'A' COLLATE UniNoCase"),
            "no such collation sequence: UniNoCase");
}

TEST(LiteCollation, AThrowingComparisonGivesByteOrder) {
  TCollationDb C;
  C.Collations.RegisterCollation(
      "bad", [](std::string_view, std::string_view) -> int { throw EConvertError("no order"); });
  Exec(C.Db.get(), "CREATE TABLE t(s); INSERT INTO t VALUES ('b'), ('B'), ('a'), ('ab'), ('A')");
  EXPECT_EQ(Column(C.Db.get(), "SELECT s FROM t ORDER BY s COLLATE bad"),
            (std::vector<std::string>{"A", "B", "a", "ab", "b"}));
}

TEST(LiteCollation, ReplacingWhileInUseIsRefused) {
  TCollationDb C;
  Exec(C.Db.get(), "CREATE TABLE t(s); INSERT INTO t VALUES ('b'), ('a'), ('c')");
  TCustomLiteCollationDesc* Old = C.Collations.FindCollation("UniNoCase");
  TStmt Stmt = Prepare(C.Db.get(), "SELECT s FROM t ORDER BY s COLLATE UniNoCase");
  ASSERT_EQ(sqlite3_step(Stmt.get()), SQLITE_ROW);
  try {
    C.Collations.RegisterWideCollation("UniNoCase", UniNoCaseCompare);
    FAIL() << "no exception";
  } catch (const ESQLiteError& E) {
    EXPECT_EQ(E.ErrorCode, SQLITE_BUSY);
    EXPECT_NE(std::string(E.what()).find("active statements"), std::string::npos) << E.what();
  }
  EXPECT_THROW(C.Collations.UnRegisterDefaultCollations(), ESQLiteError);
  EXPECT_EQ(C.Collations.FindCollation("UniNoCase"), Old);
  EXPECT_EQ(C.Collations.Collations().Count(), 1);
  Stmt.reset();
  EXPECT_EQ(Value(C.Db.get(), "SELECT 'x' = 'X' COLLATE UniNoCase").Int, 1);
  C.Collations.UnRegisterDefaultCollations();
  EXPECT_EQ(C.Collations.Collations().Count(), 0);
}

}  // namespace
}  // namespace tvx
