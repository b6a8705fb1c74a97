// The escape translator: the base clauses, argument lists and type names, the nesting limit,
// and the SQLite translations run on the engine.
#include <gtest/gtest.h>

#include <set>

#include "ConnectFixture.h"
#include "odbc/ODBC_Macros.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteParser.h"

namespace tvx::test {
namespace {

const TParserClass& Lite() { return TParserClassOf<TLiteParser>::Instance(); }

class KeepingMacros : public TODBCMacros {
 public:
  using TODBCMacros::TODBCMacros;
  bool KeepEscapeSyntax() const override { return true; }
};

TEST(ODBCMacros, BaseClauses) {
  TODBCMacros Macros(nullptr, Lite());
  KeepingMacros Keeping(nullptr, Lite());
  struct Case {
    const char* In;
    const char* Base;
    const char* Kept;
  } const Cases[] = {
      {"{oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}", " t1 LEFT OUTER JOIN t2 ON t1.a = t2.a",
       "{oj t1 LEFT OUTER JOIN t2 ON t1.a = t2.a}"},
      {"x LIKE 'a\\%' {escape '\\'}", "x LIKE 'a\\%' ESCAPE  '\\'", "x LIKE 'a\\%' {escape '\\'}"},
      {"{fn UCASE({fn LTRIM(name)})}", "UCASE(LTRIM(name))", "{fn UCASE({fn LTRIM(name)})}"},
      {"SELECT {d '2024-01-31'}", "SELECT  '2024-01-31'", "SELECT {d '2024-01-31'}"},
      {"SELECT '{fn x}'", "SELECT '{fn x}'", "SELECT '{fn x}'"},
      {"{call p}", "{call p}", "{call p}"},
      {"{foo x} AND y", "{foo x} AND y", "{foo x} AND y"},
      // An unknown clause inside another keeps its own braces.
      {"{fn UCASE({foo x})} + 1", "UCASE({foo x}) + 1", "{fn UCASE({foo x})} + 1"},
      // An unclosed clause runs to the end.
      {"SELECT {fn UCASE(a) FROM t", "SELECT UCASE(a) FROM t", "SELECT {fn UCASE(a) FROM t}"},
      // A comment inside a clause reads as one blank.
      {"{fn f(a/**/b)}", "f(a b)", "{fn f(a b)}"},
      {"no escape at all -- {", "no escape at all -- {", "no escape at all -- {"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(Macros.TranslateSQL(C.In), C.Base);
    EXPECT_EQ(Keeping.TranslateSQL(C.In), C.Kept);
  }
  // TranslateEscape itself leaves a clause it does not know empty.
  for (const char* In : {"call p}", "foo x}", "'x'}"}) {
    auto Lexer = Macros.CreateLexer(In);
    std::string Text = "x";
    Macros.TranslateEscape(Text, *Lexer);
    EXPECT_EQ(Text, "") << In;
  }
}

TEST(ODBCMacros, ArgumentListsKeywordsAndTypeNames) {
  TODBCMacros Macros(nullptr, Lite());
  std::vector<std::string> Args;
  using V = std::vector<std::string>;
  EXPECT_TRUE(Macros.ParseArgList(Args, "(a, (b, c), {fn NOW()})"));
  EXPECT_EQ(Args, (V{"a", " (b, c)", " NOW()"}));
  Macros.ParseArgList(Args, "f(a,,b)");
  EXPECT_EQ(Args, (V{"a", "NULL", "b"}));
  Macros.ParseArgList(Args, "f(a,)");
  EXPECT_EQ(Args, (V{"a", "NULL"}));
  EXPECT_TRUE(Macros.ParseArgList(Args, "f()"));
  EXPECT_TRUE(Args.empty());
  EXPECT_FALSE(Macros.ParseArgList(Args, "f(a, (b"));
  EXPECT_TRUE(Args.empty());
  std::string Rest;
  EXPECT_TRUE(Macros.ParseArgList(Args, "(x) || 'y'", &Rest));
  EXPECT_EQ(Rest, " || 'y'");

  std::vector<std::string> Parts;
  Macros.SplitAtKeyword(Parts, "x FROM y", "FROM");
  EXPECT_EQ(Parts, (V{"x", "y"}));
  Macros.SplitAtKeyword(Parts, "x y", "FROM");
  EXPECT_EQ(Parts, (V{"x y", "NULL"}));
  // Only a keyword outside parentheses splits.
  Macros.SplitAtKeyword(Parts, "(a IN (1)) in b", "IN");
  EXPECT_EQ(Parts, (V{"(a IN (1))", "b"}));
  Macros.SplitAtKeyword(Parts, "'IN' IN b", "in");
  EXPECT_EQ(Parts, (V{"'IN'", "b"}));

  struct TypeCase {
    const char* Text;
    int16_t Code;
    const char* Rest;
  } const Types[] = {{"SQL_VARCHAR(20)", 12, "(20)"},
                     {" sql_type_date ", 91, ""},
                     {"SQL_CHARACTER", 0, ""},
                     {"SQL_GUID", -11, ""},
                     {"SQL_NUMERIC (10, 2)", 2, "(10, 2)"}};
  for (const TypeCase& C : Types) {
    EXPECT_EQ(TODBCMacros::ParseSQLTypeName(C.Text, Rest), C.Code) << C.Text;
    EXPECT_EQ(Rest, C.Rest) << C.Text;
  }
}

TEST(ODBCMacros, NestingIsLimited) {
  TODBCSqliteMacros Macros(nullptr, Lite());
  for (const char* Unit : {"{fn ", "{fn f(", "{fn f((", "{oj "}) {
    std::string Text;
    for (int I = 0; I < 100000; ++I) Text += Unit;
    EXPECT_THROW(Macros.TranslateSQL(Text), EEscapeDepth) << Unit;
  }
  // Within the limit the text translates, and the translator is usable again after a failure.
  std::string Text, Expected;
  for (int I = 0; I < 60; ++I) Text += "{fn UCASE(";
  Text += "'a'";
  for (int I = 0; I < 60; ++I) Text += ")}";
  EXPECT_NO_THROW(Expected = Macros.TranslateSQL(Text));
  EXPECT_EQ(Expected.find('{'), std::string::npos);
  EXPECT_EQ(Macros.TranslateSQL("{fn UCASE('a')}"), "upper(('a'))");
}

// The SQLite translations, run by the connection's engine.
class SqliteMacrosTest : public ConnectFixture {
 protected:
  void SetUp() override {
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS) << DbcDiag();
    Conn().SetUserName("o'brien");  // a quote in the name stays inside the literal
    Db = dynamic_cast<TSQLiteConnection&>(*Conn().GetCoreConnection()).GetAPI().Handle;
    ASSERT_NE(Db, nullptr);
  }

  // "type:value" of the single column of SELECT <Escape translated>; Params bind the "?".
  std::string Run(const std::string& Escape, std::vector<std::string> Params = {}) {
    const std::string SQL = "SELECT " + Conn().GetMacros().TranslateSQL(Escape);
    sqlite3_stmt* Stmt = nullptr;
    if (sqlite3_prepare_v2(Db, SQL.c_str(), -1, &Stmt, nullptr) != SQLITE_OK)
      return std::string("error:") + sqlite3_errmsg(Db) + " in " + SQL;
    if (sqlite3_bind_parameter_count(Stmt) != static_cast<int>(Params.size())) {
      sqlite3_finalize(Stmt);
      return "markers:" + SQL;
    }
    for (size_t I = 0; I < Params.size(); ++I)
      sqlite3_bind_text(Stmt, static_cast<int>(I + 1), Params[I].c_str(), -1, SQLITE_TRANSIENT);
    std::string Result;
    if (sqlite3_step(Stmt) == SQLITE_ROW) {
      static const char* const Types[] = {"", "int", "real", "text", "blob", "null"};
      const int Type = sqlite3_column_type(Stmt, 0);
      const auto* Text = sqlite3_column_text(Stmt, 0);
      Result = std::string(Types[Type]) + ":" + (Text ? reinterpret_cast<const char*>(Text) : "");
    } else {
      Result = std::string("error:") + sqlite3_errmsg(Db) + " in " + SQL;
    }
    sqlite3_finalize(Stmt);
    return Result;
  }

  sqlite3* Db = nullptr;
};

struct TEngineCase {
  const char* Escape;
  const char* Value;
};
// At least one case for every function of the translator's table (checked below).
// clang-format off
const TEngineCase cEngineCases[] = {
    {"{fn ABS(-3)}", "int:3"}, {"{fn ACOS(1)}", "real:0.0"}, {"{fn ASIN(0)}", "real:0.0"},
    {"{fn ATAN(0)}", "real:0.0"}, {"{fn ATAN2(0, 1)}", "real:0.0"}, {"{fn CEILING(-0.5)}", "int:0"},
    {"{fn COS(0)}", "real:1.0"}, {"{fn COT(1) > 0.64}", "int:1"}, {"{fn EXP(0)}", "real:1.0"},
    {"{fn FLOOR(-0.5)}", "int:-1"}, {"{fn LOG(1)}", "real:0.0"}, {"{fn MOD(-7,3)}", "int:-1"},
    {"{fn SIGN(-3)}", "int:-1"}, {"{fn SIN(0)}", "real:0.0"}, {"{fn SQRT(4)}", "real:2.0"},
    {"{fn TAN(0)}", "real:0.0"}, {"{fn PI()}", "real:3.14159265358979"},
    {"{fn RAND()} < 1", "int:1"}, {"{fn DEGREES(0)}", "real:0.0"}, {"{fn LOG10(100)}", "real:2.0"},
    {"{fn POWER(2, -2)}", "real:0.25"}, {"{fn RADIANS(0)}", "real:0.0"},
    {"{fn ROUND(2.5, 0)}", "real:2.0"}, {"{fn TRUNCATE(-2.567, 2)}", "real:-2.56"},

    {"{fn UCASE('abc')}", "text:ABC"}, {"{fn LCASE('AbC')}", "text:abc"},
    {"{fn LEFT('abcdef',2)}", "text:ab"}, {"{fn RIGHT('abcdef',2)}", "text:ef"},
    {"{fn RIGHT('abc',0)}", "text:"}, {"{fn RIGHT('abc',5)}", "text:abc"},
    {"{fn LENGTH('ab  ')}", "int:2"}, {"{fn LOCATE('c','abcabc')}", "int:3"},
    {"{fn INSERT('abcdef',2,3,'XY')}", "text:aXYef"}, {"{fn REPEAT('ab',3)}", "text:ababab"},
    {"{fn SPACE(3)} || 'x'", "text:   x"}, {"{fn POSITION('c' IN 'abc')}", "int:3"},
    {"{fn OCTET_LENGTH('\xC3\xA9')}", "int:2"}, {"{fn BIT_LENGTH('\xC3\xA9')}", "int:16"},
    {"{fn CHAR_LENGTH('\xC3\xA9')}", "int:1"}, {"{fn CHARACTER_LENGTH('ab')}", "int:2"},
    {"{fn SOUNDEX('Robert')}", "text:R163"}, {"{fn ASCII('A')}", "int:65"},
    {"{fn CHAR(66)}", "text:B"}, {"{fn LTRIM('  a')}", "text:a"}, {"{fn RTRIM('a  ')} || '|'", "text:a|"},
    {"{fn REPLACE('aXa','X','-')}", "text:a-a"}, {"{fn SUBSTRING('abcdef',2,3)}", "text:bcd"},
    {"{fn CONCAT('a', 'b')}", "text:ab"},

    {"{fn DATABASE()}", "text:main"}, {"{fn USER()}", "text:o'brien"},
    {"{fn IFNULL(NULL, 2)}", "int:2"},

    {"{fn DAYOFWEEK({d '2024-01-31'})}", "int:4"}, {"{fn DAYNAME({d '2024-01-31'})}", "text:Wednesday"},
    {"{fn EXTRACT(YEAR FROM {d '2024-01-31'})}", "int:2024"},
    {"{fn EXTRACT(day FROM {d '2024-01-31'})}", "int:31"},
    {"{fn DAYOFYEAR({d '2024-02-01'})}", "int:32"}, {"{fn HOUR({ts '2024-01-31 10:20:30'})}", "int:10"},
    {"{fn MINUTE({t '10:20:30'})}", "int:20"}, {"{fn SECOND({t '10:20:30'})}", "int:30"},
    {"{fn MONTH({d '2024-11-30'})}", "int:11"}, {"{fn YEAR({d '1999-01-01'})}", "int:1999"},
    {"{fn DAYOFMONTH({d '2024-01-07'})}", "int:7"}, {"{fn QUARTER({d '2024-11-30'})}", "int:4"},
    {"{fn MONTHNAME({d '2024-02-01'})}", "text:February"},
    {"length({fn NOW()})", "int:19"}, {"length({fn CURDATE()})", "int:10"},
    {"length({fn CURTIME()})", "int:8"}, {"{fn CURRENT_DATE()} = date('now','localtime')", "int:1"},
    {"length({fn CURRENT_TIME()})", "int:8"}, {"length({fn CURRENT_TIMESTAMP()})", "int:19"},

    {"{fn CONVERT('12.5', SQL_DOUBLE)}", "real:12.5"}, {"{fn CONVERT(12.7, SQL_INTEGER)}", "int:12"},
    {"{fn CONVERT(12, SQL_VARCHAR(20))}", "text:12"}, {"{fn CONVERT('2024-01-31 10:00:00', SQL_TYPE_DATE)}", "text:2024-01-31"},
    {"{fn CONVERT('1.50', SQL_NUMERIC)}", "real:1.5"}, {"typeof({fn CONVERT('ab', SQL_BINARY)})", "text:blob"},
    {"{guid '6f9619ff-8b86-d011-b42d-00c04fc964ff'}", "text:{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
    {"{ts ' 2024-01-31 10:20:30 '}", "text:2024-01-31 10:20:30"},
    // Trailing text after the argument list is kept.
    {"{fn UCASE('a') || 'b'}", "text:Ab"},
};
// clang-format on

TEST_F(SqliteMacrosTest, TranslationsRunOnTheEngine) {
  for (const TEngineCase& C : cEngineCases) EXPECT_EQ(Run(C.Escape), C.Value) << C.Escape;
  // Every function whose bit the masks report has a case that runs.
  for (const TSqliteScalarFunction& F : SqliteScalarFunctions()) {
    const std::string Call = "{fn " + std::string(F.Name) + "(";
    bool Found = false;
    for (const TEngineCase& C : cEngineCases)
      Found = Found || std::string_view(C.Escape).find(Call) != std::string_view::npos;
    EXPECT_TRUE(Found) << F.Name;
  }
}

TEST_F(SqliteMacrosTest, UntranslatedFunctionsReachTheEngineAsWritten) {
  EXPECT_EQ(Run("{fn DIFFERENCE('a','b')}").rfind("error:no such function: DIFFERENCE", 0), 0u);
  EXPECT_EQ(Run("{fn LOCATE('a','b',2)}").rfind("error:no such function: LOCATE", 0), 0u);
  EXPECT_EQ(Run("{fn WEEK({d '2024-01-31'})}").rfind("error:no such function: WEEK", 0), 0u);
  // CONVERT to a type without a form keeps its base form.
  EXPECT_EQ(Conn().GetMacros().TranslateSQL("{fn CONVERT(x, SQL_GUID)}"), "CONVERT(x, SQL_GUID)");
}

TEST_F(SqliteMacrosTest, EscapeArgumentsCannotChangeTheStatement) {
  // Literals are quoted again: a quote inside cannot end them.
  EXPECT_EQ(Run("{d 'it''s'}"), "text:it's");
  // A literal clause that holds more than one string stays as written (the engine rejects it).
  EXPECT_EQ(Conn().GetMacros().TranslateSQL("{d '2024-01-31' || (SELECT 1)}"),
            "{d '2024-01-31' || (SELECT 1)}");
  EXPECT_EQ(Conn().GetMacros().TranslateSQL("{guid 'x'' OR 1=1 --'}"), "{guid 'x'' OR 1=1 --'}");
  // A translation never joins with its neighbours into another token (a longer number or
  // name, one string, or a comment that swallows the rest).
  TODBCMacros& M = Conn().GetMacros();
  EXPECT_EQ(M.TranslateSQL("SELECT 1{fn PI()}2"), "SELECT 1 3.141592653589793 2");
  EXPECT_EQ(M.TranslateSQL("SELECT 'a'{d '2024-01-31'}'b'"), "SELECT 'a' '2024-01-31' 'b'");
  EXPECT_EQ(M.TranslateSQL("SELECT {fn UCASE({d 'x'}'y')}"), "SELECT upper(('x' 'y'))");
  EXPECT_EQ(M.TranslateSQL("SELECT {fn DATABASE()'x'}"), "SELECT 'main' 'x'");
  EXPECT_EQ(M.TranslateSQL("SELECT 2/{fn */ 3}, ?"), "SELECT 2/ * / 3, ?");
  EXPECT_EQ(M.TranslateSQL("{fn PI()}{fn PI()}"), "3.141592653589793 3.141592653589793");
  // Arguments keep their own precedence.
  EXPECT_EQ(Run("{fn MOD(5+2, 3)}"), "int:1");
  EXPECT_EQ(Run("{fn RIGHT('abcdef', 1+1)}"), "text:ef");
  // Reordered or repeated arguments with "?" markers: the markers stay once each, in the order
  // written.
  EXPECT_EQ(Run("{fn LOCATE(?, ?)}", {"c", "abcabc"}), "int:3");
  EXPECT_EQ(Run("{fn RIGHT(?, ?)}", {"abcdef", "2"}), "text:ef");
  EXPECT_EQ(Run("{fn POSITION(? IN ?)}", {"c", "abc"}), "int:3");
  EXPECT_EQ(Run("{fn INSERT(?, ?, 3, ?)}", {"abcdef", "2", "XY"}), "text:aXYef");
  EXPECT_EQ(Run("{fn REPEAT(?, 2)}", {"ab"}), "text:abab");
}

}  // namespace
}  // namespace tvx::test
