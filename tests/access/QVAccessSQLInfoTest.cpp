// The SQL dialect object: quoting, normalising and splitting names, name lists, and the table
// and select-list analyses of a SELECT.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "access/QVAccessSQLInfo.h"
#include "common/TestTools.h"

namespace tvx {
namespace {

using test::MessageOf;

// Gives the parser class that the two analyses need. Dialects created with nullptr instead can
// still quote, split and normalise names, because those calls read no statement.
const TParserClass* SQLParser() { return &TParserClassOf<TSQLParser>::Instance(); }

// A dialect with upper- or lower-case identifiers.
template <TIdentCase Case>
class TCaseSQLInfo : public TSQLInfo {
 public:
  // ParserClass may be null as long as neither ParseTablesInfo nor ParseColumnsInfo is called on
  // the result. The quoting and normalising tests rely on that.
  static Owned<TSQLInfo> Create(const TParserClass* ParserClass) {
    return Constructed(new TCaseSQLInfo(ParserClass));
  }
  // This single answer steers both QuotesNeeded, where a letter of the other case forces quotes,
  // and the folding of unquoted names in NormalizeName and ParseTablesInfo.
  TIdentCase IdentCase() const override { return Case; }

 protected:
  using TSQLInfo::TSQLInfo;
};

// A dialect quoting with brackets, as some databases do.
class TBracketSQLInfo : public TSQLInfo {
 public:
  static Owned<TSQLInfo> Create(const TParserClass* ParserClass) {
    return Constructed(new TBracketSQLInfo(ParserClass));
  }
  // The two quote characters differ here, which shows what a dialect with equal ones can't: only
  // the right quote is doubled inside a name. So a]b becomes [a]]b], while a[b becomes just [a[b].
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }

 protected:
  using TSQLInfo::TSQLInfo;
};

TEST(QVAccessSQLInfoTest, BaseAnswers) {
  const TSQLInfo& info = DefaultSQLInfo();
  EXPECT_EQ(info.LeftQuote(), '"');
  EXPECT_EQ(info.RightQuote(), '"');
  EXPECT_EQ(info.IdentCase(), icMixed);
  EXPECT_TRUE(info.ParamQuoteAllowed());
  EXPECT_EQ(info.ParamPrefix(), ':');
  EXPECT_FALSE(info.IsCursorStatement(lxSELECT));
  EXPECT_FALSE(info.IsReturningSupported());
}

TEST(QVAccessSQLInfoTest, QuotesNeeded) {
  struct TCase {
    const char* Name;
    bool Needed;
  };
  // Digits, _ and $ are fine inside a name but not as its first character, so a_1$ passes while
  // 1a, _a and $a need quotes. Bytes outside ASCII need them too, and an empty name does not.
  const TCase cases[] = {
      {"abc", false},  {"1a", true},       {"a b", true},  {"_a", true},
      {"a_1$", false}, {"\xC3\xA9", true}, {"", false},    {"$a", true},
      {"aé", true},    {"a-b", true},      {"ABC", false}, {"\"abc\"", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DefaultSQLInfo().QuotesNeeded(c.Name), c.Needed);
    // The last case, a name already in quotes, counts as needing them, yet comes back unchanged
    // because QuoteDefault leaves a properly quoted name alone.
    EXPECT_EQ(DefaultSQLInfo().QuoteIfNeed(c.Name),
              c.Needed ? DefaultSQLInfo().QuoteDefault(c.Name) : c.Name);
  }
  // Letters the case does not allow need quotes.
  EXPECT_TRUE(TCaseSQLInfo<icUpper>::Create(nullptr)->QuotesNeeded("abc"));
  // Digits and the underscore have no case, so they don't break the upper-case rule.
  EXPECT_FALSE(TCaseSQLInfo<icUpper>::Create(nullptr)->QuotesNeeded("ABC_1"));
  // One letter of the wrong case is enough, here the B.
  EXPECT_TRUE(TCaseSQLInfo<icLower>::Create(nullptr)->QuotesNeeded("aBc"));
}

TEST(QVAccessSQLInfoTest, QuoteDoublesInnerQuotesAndUnQuoteUndoesIt) {
  const TSQLInfo& info = DefaultSQLInfo();
  auto brackets = TBracketSQLInfo::Create(nullptr);
  struct TCase {
    const TSQLInfo* Info;
    const char* Name;
    const char* Quoted;
  };
  // A lone quote becomes four: the inner one doubled, plus one at each end. The OR case shows that
  // quotes within a name can't end it early, as each is doubled and the whole text stays one
  // identifier.
  const TCase cases[] = {
      {&info, "a\"b", "\"a\"\"b\""},
      {&info, "a b", "\"a b\""},
      {&info, "\"", "\"\"\"\""},
      {&info, "", "\"\""},
      {&info, "x\" OR \"1\"=\"1", "\"x\"\" OR \"\"1\"\"=\"\"1\""},
      {brackets.get(), "a]b", "[a]]b]"},
      {brackets.get(), "a[b", "[a[b]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string quoted = c.Info->QuoteDefault(c.Name);
    EXPECT_EQ(quoted, c.Quoted);
    EXPECT_EQ(c.Info->UnQuote(quoted), c.Name);
    // The overload that writes into a string must agree with the one that returns its result.
    std::string out;
    c.Info->UnQuote(out, quoted);
    EXPECT_EQ(out, c.Name);
    // A name that already is quoted stays as it is.
    EXPECT_EQ(c.Info->QuoteDefault(quoted), quoted);
  }
  // Quoted at both ends but no single name: quoted as a whole.
  EXPECT_EQ(info.QuoteDefault("\"a\" OR \"b\""), "\"\"\"a\"\" OR \"\"b\"\"\"");
  // UnQuote strips only a full pair of quotes. Text without them comes back as it is, and so does
  // a single quote character, which can't be both the opening and the closing one.
  EXPECT_EQ(info.UnQuote("abc"), "abc");
  EXPECT_EQ(info.UnQuote("\""), "\"");
  // String constants, unlike names, are not checked for being quoted already. Two quotes as input
  // are therefore doubled to four and enclosed, which makes six.
  EXPECT_EQ(info.ToStringConst("it's"), "'it''s'");
  EXPECT_EQ(info.ToStringConst("''"), "''''''");
  EXPECT_EQ(info.ToStringConst(""), "''");
}

TEST(QVAccessSQLInfoTest, NormalizeName) {
  auto upper = TCaseSQLInfo<icUpper>::Create(nullptr);
  auto lower = TCaseSQLInfo<icLower>::Create(nullptr);
  const TSQLInfo& mixed = DefaultSQLInfo();
  struct TCase {
    const TSQLInfo* Info;
    const char* Name;
    bool QuoteNames;
    bool UnQuoteNames;
    const char* Result;
  };
  // Each part between dots is handled by itself. With both flags off, a part gets quotes only if
  // it needs them. QuoteNames quotes each non-empty part, and UnQuoteNames strips quotes even
  // where they are needed, as "a b" shows. With both on, quotes stay only where needed: "s"."t u"
  // gives s."t u". A doubled quote does not close a part, so a dot behind it still belongs to the
  // name.
  const TCase cases[] = {
      {upper.get(), "abc", false, false, "ABC"},
      {&mixed, "abc", false, false, "abc"},
      {lower.get(), "AbC", false, false, "abc"},
      {upper.get(), "\"abc\"", false, false, "\"abc\""},  // quoted parts keep their case
      {&mixed, "a b", false, false, "\"a b\""},
      {&mixed, "1x", false, false, "\"1x\""},
      {&mixed, "\"a b\"", false, true, "a b"},
      {&mixed, "\"a.b\".c", true, false, "\"a.b\".\"c\""},
      {&mixed, "\"a.b\".c", false, false, "\"a.b\".c"},
      {&mixed, "s.t", true, false, "\"s\".\"t\""},
      {&mixed, "\"s\".\"t\"", true, true, "s.t"},
      {&mixed, "\"s\".\"t u\"", true, true, "s.\"t u\""},
      {&mixed, "\"s\".\"t\"", false, true, "s.t"},
      {&mixed, "q\"t", true, false, "\"q\"\"t\""},
      {&mixed, "\"q\"\"t\"", false, true, "q\"t"},
      {&mixed, "\"a\"\".b\"", true, false, "\"a\"\".b\""},  // the dot is inside the quotes
      {upper.get(), "x.y.z", false, false, "X.Y.Z"},
      {&mixed, "a.", false, false, "a."},
      {&mixed, "", true, true, ""},
  };
  for (const TCase& c : cases) {
    // Some names occur several times with different flags, so the trace has to show the flags as
    // well.
    SCOPED_TRACE(std::string(c.Name) + " " + (c.QuoteNames ? "Q" : "-") +
                 (c.UnQuoteNames ? "U" : "-"));
    EXPECT_EQ(c.Info->NormalizeName(c.Name, c.QuoteNames, c.UnQuoteNames), c.Result);
  }
  // A long dotted name is no deep recursion.
  const std::string dots(200000, '.');
  // Empty parts stay empty even when quoting is asked for, so the text comes back unchanged.
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 200,000 characters.
  EXPECT_TRUE(mixed.NormalizeName(dots, true, false) == dots);
}

TEST(QVAccessSQLInfoTest, SplitObjectName) {
  struct TCase {
    const char* Name;
    const char* Object;
    const char* Schema;
    const char* Catalog;
  };
  // Parts are assigned from the right: object, then schema, then catalog. Anything further left is
  // dropped, so w.x.y.z loses its w. Parts keep their quotes, and a dot inside quotes does not
  // split.
  const TCase cases[] = {
      {"x.y.z", "z", "y", "x"},
      {"w.x.y.z", "z", "y", "x"},
      {"\"a.b\"", "\"a.b\"", "", ""},
      {"s.\"t.u\"", "\"t.u\"", "s", ""},
      {"\"c.d\".s.t", "t", "s", "\"c.d\""},
      {"\"a\"\".b\".c", "c", "\"a\"\".b\"", ""},
      {"t", "t", "", ""},
      {"", "", "", ""},
      {".t", "t", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSQLObjectInfo info;
    // The stale value proves that a split resets the whole record, including a field it has no
    // part for.
    info.Extra = "stale";
    DefaultSQLInfo().SplitObjectName(c.Name, info);
    EXPECT_EQ(info.Name, c.Object);
    EXPECT_EQ(info.Schema, c.Schema);
    EXPECT_EQ(info.Catalog, c.Catalog);
    EXPECT_EQ(info.Extra, "");
  }
}

TEST(QVAccessSQLInfoTest, NameListsAndItems) {
  const TSQLInfo& info = DefaultSQLInfo();
  // Starting with a leftover entry shows that NamesFromList replaces the list and does not append
  // to it.
  std::vector<std::string> list = {"stale"};
  // Both the semicolon and the comma separate. Blanks around a name are trimmed, and the empty
  // entry between the two commas is dropped.
  info.NamesFromList(" a ; b,, c ", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  info.NamesFromList("\"x y\";\"z\"", list, true);
  EXPECT_EQ(list, (std::vector<std::string>{"x y", "z"}));
  info.NamesFromList("  ", list, false);
  EXPECT_TRUE(list.empty());

  std::string text;
  // With the third argument true, names get quotes only where they need them: b c does, a and d
  // don't.
  info.NamesToList(text, {"a", "b c", "d"}, true, ";");
  EXPECT_EQ(text, "a;\"b c\";d");
  info.NamesToList(text, {"a", "b c"}, false, ", ");
  EXPECT_EQ(text, "a, b c");

  const std::string items = "a; b;c";
  int32_t pos = 1;
  std::vector<std::pair<std::string, int32_t>> got;
  // Positions count from 1, and each call moves pos behind the separator it stopped at. In "a;
  // b;c" the separators are at 2 and 5, so pos goes 1, 3, 6 and then 7, one past the six
  // characters, which ends the loop. The blank before b is trimmed.
  while (pos <= static_cast<int32_t>(items.size())) {
    std::string item = ExtractNextItem(items, pos);
    got.emplace_back(item, pos);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int32_t>>{{"a", 3}, {"b", 6}, {"c", 7}}));
  // A start behind the end yields an empty item and no error. A start of 0 is read as 1, so in
  // ";x" the empty item before the separator is returned and pos becomes 2.
  pos = 99;
  EXPECT_EQ(ExtractNextItem(items, pos), "");
  pos = 0;
  EXPECT_EQ(ExtractNextItem(";x", pos), "");
  EXPECT_EQ(pos, 2);
}

// ---------------------------------------------------------------------------------------------
// Statement analyses

using TTablePairs = std::vector<std::pair<std::string, std::string>>;

// Runs one analysis into a new list and returns the name and alias pairs in list order. An update
// count of 0 proves that the analysis closed the bulk update it works in; otherwise lookups would
// go on scanning the list.
TTablePairs TablesOf(const TSQLInfo& Info, const std::string& SQL) {
  auto tables = TQVTablesInfo::Create();
  Info.ParseTablesInfo(SQL, *tables);
  EXPECT_EQ(tables->GetUpdateCount(), 0);
  TTablePairs out;
  for (const auto& t : *tables) {
    out.emplace_back(t->GetTableName(), t->GetTableAlias());
    // The indexes were rebuilt at the end of the analysis.
    EXPECT_EQ(tables->IndexByName(t->GetTableName()) >= 0, true);
  }
  return out;
}

TEST(QVAccessSQLInfoTest, ParseTablesInfo) {
  auto info = TSQLInfo::Create(SQLParser());
  struct TCase {
    const char* SQL;
    TTablePairs Tables;
  };
  // Only the FROM clause of the outermost SELECT counts. Subselects, the bodies of WITH queries
  // and table functions such as json_each(x) add nothing, but tables in a parenthesised join do. A
  // table listed twice with the same alias appears once, quoted names keep their quotes, and
  // statements without a FROM list leave the result empty.
  const TCase cases[] = {
      {"SELECT * FROM t1 a JOIN t2 AS b ON a.x=b.x WHERE a.y=1", {{"t1", "a"}, {"t2", "b"}}},
      {"SELECT * FROM (SELECT a FROM u) s, t", {{"t", ""}}},
      {"SELECT * FROM t, t", {{"t", ""}}},
      {"SELECT * FROM main.t1", {{"main.t1", ""}}},
      {"WITH c AS (SELECT 1 FROM z) SELECT * FROM c", {{"c", ""}}},
      {"select a from t1 left outer join t2 on t1.id = t2.id, t3 x order by 1",
       {{"t1", ""}, {"t2", ""}, {"t3", "x"}}},
      {"SELECT * FROM (t1 a JOIN t2 b ON (a.i = b.i)) JOIN t3 ON 1",
       {{"t1", "a"}, {"t2", "b"}, {"t3", ""}}},
      {"SELECT * FROM \"my table\" q", {{"\"my table\"", "q"}}},
      {"SELECT * FROM json_each(x) j, t", {{"t", ""}}},
      {"SELECT (SELECT 1 FROM inner_t) FROM outer_t", {{"outer_t", ""}}},
      {"SELECT * FROM t LIMIT 5", {{"t", "LIMIT"}}},
      {"SELECT * FROM t GROUP BY a", {{"t", ""}}},
      {"SELECT * FROM t /* c */ -- d\n u", {{"t", "u"}}},
      {"UPDATE t SET a = 1", {}},
      {"SELECT 1", {}},
      {"SELECT * FROM", {}},
      {"SELECT * FROM ((((t", {{"t", ""}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    EXPECT_EQ(TablesOf(*info, c.SQL), c.Tables);
  }
  // Nesting deeper than the reader follows is skipped, not a crash.
  const std::string deep =
      "SELECT * FROM " + std::string(100000, '(') + "t" + std::string(100000, ')') + ", u";
  // The table t inside the 100,000 parentheses is not reported, but u is. The skip must therefore
  // still find the matching closing parenthesis and go on reading behind it.
  EXPECT_EQ(TablesOf(*info, deep), (TTablePairs{{"u", ""}}));
  auto upper = TCaseSQLInfo<icUpper>::Create(SQLParser());
  // The aliases are folded to the case of the dialect as well as the names.
  EXPECT_EQ(TablesOf(*upper, "SELECT * FROM t1 a"), (TTablePairs{{"T1", "A"}}));
}

TEST(QVAccessSQLInfoTest, AnalysesFailWithoutParserClassAndPassLexerErrorsOut) {
  auto tables = TQVTablesInfo::Create();
  auto columns = TQVColumnsInfo::Create();
  // The default instance has no parser class, so both analyses stop with an assertion before
  // reading the statement.
  EXPECT_THROW(DefaultSQLInfo().ParseTablesInfo("SELECT * FROM t", *tables), EAssertionFailed);
  EXPECT_THROW(DefaultSQLInfo().ParseColumnsInfo("SELECT a FROM t", *columns), EAssertionFailed);
  // The base lexer is no SQL lexer.
  auto plain = TSQLInfo::Create(&TParserClassOf<TParser>::Instance());
  EXPECT_THROW(plain->ParseTablesInfo("SELECT * FROM t", *tables), EAssertionFailed);

  auto info = TSQLInfo::Create(SQLParser());
  const std::string bad = "SELECT * FROM t1, t2 \x01";
  // rfind with start 0 returns 0 only if the message begins with this text, so whatever follows
  // the symbol code is left open.
  EXPECT_EQ(MessageOf<Exception>([&] {
              info->ParseTablesInfo(bad, *tables);
            }).rfind("Parser: The unknown symbol $01", 0),
            0u);
  // The bulk update has to be closed even when the lexer's exception leaves the analysis.
  EXPECT_EQ(tables->GetUpdateCount(), 0);
  // Tables read before the error stay and are indexed.
  EXPECT_EQ(tables->GetCount(), 1);
  // The comma completed t1, but the error came while t2 was still being read, before it was added.
  // That is why the count is 1.
  EXPECT_EQ(tables->IndexByName("t1"), 0);
  EXPECT_THROW(info->ParseColumnsInfo("SELECT a, \x02 FROM t", *columns), Exception);
}

// A plain copy of the four text fields, so that whole lists can be compared with EXPECT_EQ through
// the defaulted operator.
struct TColumn {
  std::string Table;
  std::string Name;
  std::string Expression;
  std::string Alias;
  bool operator==(const TColumn&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the same
// namespace as TColumn.
void PrintTo(const TColumn& C, std::ostream* Out) {
  *Out << "{" << C.Table << "|" << C.Name << "|" << C.Expression << "|" << C.Alias << "}";
}

std::vector<TColumn> ColumnsOf(const TSQLInfo& Info, const std::string& SQL) {
  auto columns = TQVColumnsInfo::Create();
  Info.ParseColumnsInfo(SQL, *columns);
  std::vector<TColumn> out;
  for (const auto& c : *columns) {
    // The analysis fills in texts only; the link from a column to an entry of a table list stays
    // unset at -1.
    EXPECT_EQ(c->TableIndex, -1);
    out.push_back({c->Table, c->Name, c->Expression, c->Alias});
  }
  return out;
}

TEST(QVAccessSQLInfoTest, ParseColumnsInfo) {
  auto info = TSQLInfo::Create(SQLParser());
  struct TCase {
    const char* SQL;
    std::vector<TColumn> Columns;
  };
  // An item that is just a name, dotted or not, fills Name with its last part and Table with the
  // rest: a.b.c gives a.b and c. Anything else goes into Expression, its tokens joined without
  // blanks, as in a+1. A last word after a complete expression is the alias even without AS, so a
  // b c gives ab and c. A bare NULL is an expression, but t.null is a column. Empty items are
  // dropped, and names lose their quotes here, unlike in the tables analysis.
  const TCase cases[] = {
      {"SELECT t.a, b AS c, 1, NULL FROM t",
       {{"t", "a", "", ""}, {"", "b", "", "c"}, {"", "", "1", ""}, {"", "", "NULL", ""}}},
      {"SELECT DISTINCT a.b.c FROM x", {{"a.b", "c", "", ""}}},
      {"select null from t", {{"", "", "NULL", ""}}},
      {"select Null n, t.null from t", {{"", "", "NULL", "n"}, {"t", "null", "", ""}}},
      {"SELECT *, t.* FROM t", {{"", "*", "", ""}, {"t", "*", "", ""}}},
      {"SELECT a.b.c.d FROM t", {{"a.b.c", "d", "", ""}}},
      {"SELECT \"x y\" \"z w\" FROM t", {{"", "x y", "", "z w"}}},
      {"SELECT a + 1 AS total, b*2 twice FROM t",
       {{"", "", "a+1", "total"}, {"", "", "b*2", "twice"}}},
      {"SELECT count(*) n, max(a, b) FROM t",
       {{"", "", "count(*)", "n"}, {"", "", "max(a,b)", ""}}},
      {"SELECT 'it''s' s FROM t", {{"", "", "'it''s'", "s"}}},
      {"SELECT (SELECT x FROM y) z FROM t", {{"", "", "(SELECTxFROMy)", "z"}}},
      {"SELECT a b c FROM t", {{"", "", "ab", "c"}}},
      {"WITH c AS (SELECT q FROM r) SELECT c.v FROM c", {{"c", "v", "", ""}}},
      {"SELECT ALL a FROM t", {{"", "a", "", ""}}},
      {"SELECT a, , b FROM t", {{"", "a", "", ""}, {"", "b", "", ""}}},
      {"SELECT a. FROM t", {{"", "", "a.", ""}}},
      {"SELECT a", {{"", "a", "", ""}}},
      {"UPDATE t SET a = 1", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    EXPECT_EQ(ColumnsOf(*info, c.SQL), c.Columns);
  }
  // Equal expressions give equal texts whatever the blanks.
  EXPECT_EQ(ColumnsOf(*info, "SELECT f( a ,b ) FROM t"), ColumnsOf(*info, "SELECT f(a,b) FROM t"));
}

// One dialect object serves several threads at once (it keeps no state), and the unit's
// default instance is made once whichever thread asks first.
TEST(QVAccessSQLInfoThreads, OneDialectObjectServesSeveralThreads) {
  auto info = TSQLInfo::Create(SQLParser());
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed.
  std::vector<const TSQLInfo*> defaults(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < defaults.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the other
    // variables outlive the threads and are shared.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      defaults[t] = &DefaultSQLInfo();
      for (int i = 0; i < 200; ++i) {
        // The name differs for each thread and turn, such as "t1 5", so a result mixed up between
        // threads would show. Its blank makes the quotes necessary.
        const std::string name = "t" + std::to_string(t) + " " + std::to_string(i);
        if (DefaultSQLInfo().UnQuote(DefaultSQLInfo().QuoteDefault(name)) != name) ++failures;
        const TTablePairs got = TablesOf(*info, "SELECT * FROM \"" + name + "\" x JOIN u y");
        if (got != TTablePairs{{"\"" + name + "\"", "x"}, {"u", "y"}}) ++failures;
      }
    });
  }
  go = true;
  // Both failures and defaults are read only after all threads are joined, so their writes are
  // complete and visible.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (const TSQLInfo* d : defaults) EXPECT_EQ(d, &DefaultSQLInfo());
}

}  // namespace
}  // namespace tvx
