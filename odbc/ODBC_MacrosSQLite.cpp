// The SQLite escape translator: the scalar-function table behind both the translation and the
// function masks of SQLGetInfo, CONVERT targets, and the literal forms.
#include <sqlext.h>

#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_Macros.h"

namespace tvx {

namespace {

constexpr uint16_t cNum = SQL_NUMERIC_FUNCTIONS, cStr = SQL_STRING_FUNCTIONS,
                   cSys = SQL_SYSTEM_FUNCTIONS, cTD = SQL_TIMEDATE_FUNCTIONS;

// "#1".."#9" stand for the arguments, each written in parentheses. An empty form is built in
// TranslateScalarFunction.
// clang-format off
constexpr TSqliteScalarFunction cFunctions[] = {
    {"ABS", 1, "abs(#1)", cNum, SQL_FN_NUM_ABS},
    {"ACOS", 1, "ACOS(#1)", cNum, SQL_FN_NUM_ACOS},
    {"ASIN", 1, "ASIN(#1)", cNum, SQL_FN_NUM_ASIN},
    {"ATAN", 1, "ATAN(#1)", cNum, SQL_FN_NUM_ATAN},
    {"ATAN2", 2, "ATAN2(#1,#2)", cNum, SQL_FN_NUM_ATAN2},
    {"CEILING", 1, "CEILING(#1)", cNum, SQL_FN_NUM_CEILING},
    {"COS", 1, "COS(#1)", cNum, SQL_FN_NUM_COS},
    {"COT", 1, "COT(#1)", cNum, SQL_FN_NUM_COT},
    {"EXP", 1, "EXP(#1)", cNum, SQL_FN_NUM_EXP},
    {"FLOOR", 1, "FLOOR(#1)", cNum, SQL_FN_NUM_FLOOR},
    {"LOG", 1, "LOG(#1)", cNum, SQL_FN_NUM_LOG},
    {"MOD", 2, "MOD(#1,#2)", cNum, SQL_FN_NUM_MOD},
    {"SIGN", 1, "SIGN(#1)", cNum, SQL_FN_NUM_SIGN},
    {"SIN", 1, "SIN(#1)", cNum, SQL_FN_NUM_SIN},
    {"SQRT", 1, "SQRT(#1)", cNum, SQL_FN_NUM_SQRT},
    {"TAN", 1, "TAN(#1)", cNum, SQL_FN_NUM_TAN},
    {"PI", 0, "3.141592653589793", cNum, SQL_FN_NUM_PI},
    {"RAND", 0, "RAND()", cNum, SQL_FN_NUM_RAND},
    {"DEGREES", 1, "DEGREES(#1)", cNum, SQL_FN_NUM_DEGREES},
    {"LOG10", 1, "LOG10(#1)", cNum, SQL_FN_NUM_LOG10},
    {"POWER", 2, "POWER(#1,#2)", cNum, SQL_FN_NUM_POWER},
    {"RADIANS", 1, "RADIANS(#1)", cNum, SQL_FN_NUM_RADIANS},
    {"ROUND", 2, "ROUND(#1,#2)", cNum, SQL_FN_NUM_ROUND},
    {"TRUNCATE", 2, "TRUNCATE(#1,#2)", cNum, SQL_FN_NUM_TRUNCATE},

    {"CONCAT", 2, "(#1||#2)", cStr, SQL_FN_STR_CONCAT},
    {"INSERT", 4, "(substr(#1,1,#2-1)||#4||substr(#1,#2+#3))", cStr, SQL_FN_STR_INSERT},
    {"LEFT", 2, "substr(#1,1,#2)", cStr, SQL_FN_STR_LEFT},
    {"LTRIM", 1, "ltrim(#1)", cStr, SQL_FN_STR_LTRIM},
    {"LENGTH", 1, "length(rtrim(#1))", cStr, SQL_FN_STR_LENGTH},
    {"LOCATE", 2, "instr(#2,#1)", cStr, SQL_FN_STR_LOCATE_2},
    {"LCASE", 1, "lower(#1)", cStr, SQL_FN_STR_LCASE},
    {"REPEAT", 2, "replace(hex(zeroblob(#2)),'00',#1)", cStr, SQL_FN_STR_REPEAT},
    {"REPLACE", 3, "replace(#1,#2,#3)", cStr, SQL_FN_STR_REPLACE},
    {"RIGHT", 2, "substr(#1,-#2,#2)", cStr, SQL_FN_STR_RIGHT},
    {"RTRIM", 1, "rtrim(#1)", cStr, SQL_FN_STR_RTRIM},
    {"SUBSTRING", 3, "substr(#1,#2,#3)", cStr, SQL_FN_STR_SUBSTRING},
    {"UCASE", 1, "upper(#1)", cStr, SQL_FN_STR_UCASE},
    {"ASCII", 1, "unicode(#1)", cStr, SQL_FN_STR_ASCII},
    {"CHAR", 1, "char(#1)", cStr, SQL_FN_STR_CHAR},
    {"SOUNDEX", 1, "soundex(#1)", cStr, SQL_FN_STR_SOUNDEX},
    {"SPACE", 1, "replace(hex(zeroblob(#1)),'00',' ')", cStr, SQL_FN_STR_SPACE},
    {"BIT_LENGTH", 1, "(length(CAST(#1 AS BLOB))*8)", cStr, SQL_FN_STR_BIT_LENGTH},
    {"CHAR_LENGTH", 1, "length(#1)", cStr, SQL_FN_STR_CHAR_LENGTH},
    {"CHARACTER_LENGTH", 1, "length(#1)", cStr, SQL_FN_STR_CHARACTER_LENGTH},
    {"OCTET_LENGTH", 1, "length(CAST(#1 AS BLOB))", cStr, SQL_FN_STR_OCTET_LENGTH},
    {"POSITION", 1, "", cStr, SQL_FN_STR_POSITION},

    {"USER", 0, "", cSys, SQL_FN_SYS_USERNAME},
    {"DATABASE", 0, "", cSys, SQL_FN_SYS_DBNAME},
    {"IFNULL", 2, "ifnull(#1,#2)", cSys, SQL_FN_SYS_IFNULL},

    {"NOW", 0, "datetime('now','localtime')", cTD, SQL_FN_TD_NOW},
    {"CURDATE", 0, "date('now','localtime')", cTD, SQL_FN_TD_CURDATE},
    {"DAYOFMONTH", 1, "CAST(strftime('%d',#1) AS INTEGER)", cTD, SQL_FN_TD_DAYOFMONTH},
    {"DAYOFWEEK", 1, "(CAST(strftime('%w',#1) AS INTEGER)+1)", cTD, SQL_FN_TD_DAYOFWEEK},
    {"DAYOFYEAR", 1, "CAST(strftime('%j',#1) AS INTEGER)", cTD, SQL_FN_TD_DAYOFYEAR},
    {"MONTH", 1, "CAST(strftime('%m',#1) AS INTEGER)", cTD, SQL_FN_TD_MONTH},
    {"QUARTER", 1, "((CAST(strftime('%m',#1) AS INTEGER)+2)/3)", cTD, SQL_FN_TD_QUARTER},
    {"YEAR", 1, "CAST(strftime('%Y',#1) AS INTEGER)", cTD, SQL_FN_TD_YEAR},
    {"CURTIME", 0, "time('now','localtime')", cTD, SQL_FN_TD_CURTIME},
    {"HOUR", 1, "CAST(strftime('%H',#1) AS INTEGER)", cTD, SQL_FN_TD_HOUR},
    {"MINUTE", 1, "CAST(strftime('%M',#1) AS INTEGER)", cTD, SQL_FN_TD_MINUTE},
    {"SECOND", 1, "CAST(strftime('%S',#1) AS INTEGER)", cTD, SQL_FN_TD_SECOND},
    {"DAYNAME", 1, "CASE CAST(strftime('%w',#1) AS INTEGER) WHEN 0 THEN 'Sunday' WHEN 1 THEN 'Monday' WHEN 2 THEN 'Tuesday' WHEN 3 THEN 'Wednesday' WHEN 4 THEN 'Thursday' WHEN 5 THEN 'Friday' WHEN 6 THEN 'Saturday' END", cTD, SQL_FN_TD_DAYNAME},
    {"MONTHNAME", 1, "CASE CAST(strftime('%m',#1) AS INTEGER) WHEN 1 THEN 'January' WHEN 2 THEN 'February' WHEN 3 THEN 'March' WHEN 4 THEN 'April' WHEN 5 THEN 'May' WHEN 6 THEN 'June' WHEN 7 THEN 'July' WHEN 8 THEN 'August' WHEN 9 THEN 'September' WHEN 10 THEN 'October' WHEN 11 THEN 'November' WHEN 12 THEN 'December' END", cTD, SQL_FN_TD_MONTHNAME},
    {"CURRENT_DATE", 0, "date('now','localtime')", cTD, SQL_FN_TD_CURRENT_DATE},
    {"CURRENT_TIME", 0, "time('now','localtime')", cTD, SQL_FN_TD_CURRENT_TIME},
    {"CURRENT_TIMESTAMP", 0, "datetime('now','localtime')", cTD, SQL_FN_TD_CURRENT_TIMESTAMP},
    {"EXTRACT", 1, "", cTD, SQL_FN_TD_EXTRACT},
};

// EXTRACT fields and their strftime forms.
struct TExtractField { std::string_view Field; std::string_view Function; };
constexpr TExtractField cExtractFields[] = {
    {"YEAR", "YEAR"}, {"MONTH", "MONTH"}, {"DAY", "DAYOFMONTH"},
    {"HOUR", "HOUR"}, {"MINUTE", "MINUTE"}, {"SECOND", "SECOND"},
};

// CONVERT targets by SQL type code, with their SQL_CVT_* bit.
struct TConvertTarget { int16_t Code; uint32_t Bit; std::string_view Form; };
constexpr TConvertTarget cConvertTargets[] = {
    {SQL_CHAR, SQL_CVT_CHAR, "CAST(#1 AS TEXT)"},
    {SQL_VARCHAR, SQL_CVT_VARCHAR, "CAST(#1 AS TEXT)"},
    {SQL_LONGVARCHAR, SQL_CVT_LONGVARCHAR, "CAST(#1 AS TEXT)"},
    {SQL_WCHAR, SQL_CVT_WCHAR, "CAST(#1 AS TEXT)"},
    {SQL_WVARCHAR, SQL_CVT_WVARCHAR, "CAST(#1 AS TEXT)"},
    {SQL_WLONGVARCHAR, SQL_CVT_WLONGVARCHAR, "CAST(#1 AS TEXT)"},
    {SQL_BIT, SQL_CVT_BIT, "CAST(#1 AS INTEGER)"},
    {SQL_TINYINT, SQL_CVT_TINYINT, "CAST(#1 AS INTEGER)"},
    {SQL_SMALLINT, SQL_CVT_SMALLINT, "CAST(#1 AS INTEGER)"},
    {SQL_INTEGER, SQL_CVT_INTEGER, "CAST(#1 AS INTEGER)"},
    {SQL_BIGINT, SQL_CVT_BIGINT, "CAST(#1 AS INTEGER)"},
    {SQL_REAL, SQL_CVT_REAL, "CAST(#1 AS REAL)"},
    {SQL_FLOAT, SQL_CVT_FLOAT, "CAST(#1 AS REAL)"},
    {SQL_DOUBLE, SQL_CVT_DOUBLE, "CAST(#1 AS REAL)"},
    {SQL_NUMERIC, SQL_CVT_NUMERIC, "CAST(#1 AS NUMERIC)"},
    {SQL_DECIMAL, SQL_CVT_DECIMAL, "CAST(#1 AS NUMERIC)"},
    {SQL_BINARY, SQL_CVT_BINARY, "CAST(#1 AS BLOB)"},
    {SQL_VARBINARY, SQL_CVT_VARBINARY, "CAST(#1 AS BLOB)"},
    {SQL_LONGVARBINARY, SQL_CVT_LONGVARBINARY, "CAST(#1 AS BLOB)"},
    {SQL_DATE, SQL_CVT_DATE, "date(#1)"},
    {SQL_TYPE_DATE, SQL_CVT_DATE, "date(#1)"},
    {SQL_TIME, SQL_CVT_TIME, "time(#1)"},
    {SQL_TYPE_TIME, SQL_CVT_TIME, "time(#1)"},
    {SQL_TIMESTAMP, SQL_CVT_TIMESTAMP, "datetime(#1)"},
    {SQL_TYPE_TIMESTAMP, SQL_CVT_TIMESTAMP, "datetime(#1)"},
};
// clang-format on

std::string UpperText(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return R;
}

std::string_view Trimmed(std::string_view S) {
  const auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
  return S;
}

const TSqliteScalarFunction* FindFunction(std::string_view Name, size_t ArgCount) {
  for (const TSqliteScalarFunction& F : cFunctions)
    if (F.Name == Name && static_cast<size_t>(F.ArgCount) == ArgCount) return &F;
  return nullptr;
}

// One SQL string literal ('…' with '' for a quote): its value; false for anything else.
bool DecodeStringLiteral(std::string_view Text, std::string& Value) {
  Value.clear();
  if (Text.size() < 2 || Text.front() != '\'' || Text.back() != '\'') return false;
  for (size_t I = 1; I + 1 < Text.size(); ++I) {
    if (Text[I] == '\'') {
      if (I + 2 >= Text.size() || Text[I + 1] != '\'') return false;
      ++I;
    }
    Value += Text[I];
  }
  return true;
}

bool IsGuidText(std::string_view S) {
  if (S.size() != 36) return false;
  for (size_t I = 0; I < S.size(); ++I) {
    const char C = S[I];
    if (I == 8 || I == 13 || I == 18 || I == 23) {
      if (C != '-') return false;
    } else if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::span<const TSqliteScalarFunction> SqliteScalarFunctions() { return cFunctions; }

uint32_t SqliteFunctionMask(uint16_t InfoType) {
  uint32_t Mask = 0;
  for (const TSqliteScalarFunction& F : cFunctions)
    if (F.Info == InfoType) Mask |= F.Bit;
  return Mask;
}

uint32_t SqliteConvertMask() {
  uint32_t Mask = 0;
  for (const TConvertTarget& T : cConvertTargets) Mask |= T.Bit;
  return Mask;
}

namespace {

// Whether Text holds a "?" parameter marker outside strings and comments.
bool HasParamMarker(const TODBCMacros& Macros, const std::string& Text) {
  if (Text.find('?') == std::string::npos) return false;
  std::unique_ptr<TParser> Lexer = Macros.CreateLexer(Text);
  std::string Lexem;
  for (;;) {
    const int32_t Code = Lexer->GetNext(Lexem);
    if (Code == lcEnd) return false;
    if (Code == 21) return true;
  }
}

// Form with "#k" replaced by Name(k).
template <typename F>
std::string Substitute(std::string_view Form, F&& Name) {
  std::string R;
  for (size_t I = 0; I < Form.size(); ++I) {
    if (Form[I] == '#' && I + 1 < Form.size() && Form[I + 1] >= '1' && Form[I + 1] <= '9') {
      R += Name(static_cast<size_t>(Form[I + 1] - '1'));
      ++I;
    } else {
      R += Form[I];
    }
  }
  return R;
}

// The form over the arguments, each in parentheses. Where the form repeats or reorders
// arguments and one of them holds a "?" marker, the markers would no longer stand in the
// application's order (or would count twice): the arguments are then evaluated once, in their
// written order, in a subquery, and the form reads them by name.
std::string ApplyForm(const TODBCMacros& Macros, std::string_view Form,
                      const std::vector<std::string>& Args) {
  std::vector<size_t> Uses;
  Substitute(Form, [&](size_t K) {
    Uses.push_back(K);
    return std::string();
  });
  bool InOrderOnce = true;
  for (size_t I = 0; I < Uses.size(); ++I)
    if (Uses[I] != I) InOrderOnce = false;
  bool Markers = false;
  if (!InOrderOnce)
    for (const std::string& A : Args) Markers = Markers || HasParamMarker(Macros, A);
  if (!Markers)
    return Substitute(Form, [&](size_t K) {
      return K < Args.size() ? "(" + Args[K] + ")" : std::string("NULL");
    });
  const auto Alias = [](size_t K) { return "\"tvx$" + std::to_string(K + 1) + "\""; };
  std::string R = "(SELECT " + Substitute(Form, Alias) + " FROM (SELECT ";
  for (size_t K = 0; K < Args.size(); ++K) {
    if (K) R += ",";
    R += "(" + Args[K] + ") AS " + Alias(K);
  }
  R += "))";
  return R;
}

}  // namespace

void TODBCSqliteMacros::TranslateScalarFunction(std::string& Text, const std::string& Name,
                                                const std::string& Args) {
  const std::string Upper = UpperText(Name);
  std::vector<std::string> List;
  std::string Rest;
  // "{fn CURDATE}" has no argument list at all; a list that does not close keeps the base
  // form.
  // Text before the "(" would be lost by the argument split: such a call keeps its base form.
  const std::string_view Shown = Trimmed(Args);
  const bool Parsed = Shown.empty() || (Shown.front() == '(' && ParseArgList(List, Args, &Rest));
  const TSqliteScalarFunction* F = Parsed ? FindFunction(Upper, List.size()) : nullptr;
  if (Upper == "CONVERT" && Parsed && List.size() == 2) {
    TranslateConvert(Text, List[0], List[1]);
    AppendSeparated(Text, Rest);
    return;
  }
  if (!F) {
    TODBCMacros::TranslateScalarFunction(Text, Name, Args);
    return;
  }
  if (!F->Form.empty()) {
    Text = ApplyForm(*this, F->Form, List);
    AppendSeparated(Text, Rest);
    return;
  }
  std::vector<std::string> Parts;
  if (Upper == "POSITION") {
    SplitAtKeyword(Parts, List[0], "IN");
    Text = ApplyForm(*this, "instr(#2,#1)", Parts);
    AppendSeparated(Text, Rest);
    return;
  }
  if (Upper == "EXTRACT") {
    SplitAtKeyword(Parts, List[0], "FROM");
    const std::string Field = UpperText(Parts[0]);
    for (const TExtractField& E : cExtractFields)
      if (E.Field == Field) {
        Text = ApplyForm(*this, FindFunction(E.Function, 1)->Form, {Parts[1]});
        AppendSeparated(Text, Rest);
        return;
      }
    TODBCMacros::TranslateScalarFunction(Text, Name, Args);
    return;
  }
  // DATABASE() and USER(): the connection's names as literals.
  TODBCConnection* Conn = GetConnection();
  std::string Value;
  if (Conn) Value = Upper == "DATABASE" ? Conn->GetCurrentCatalog() : Conn->GetUserName();
  Text = QuoteSQLString(Value);
  AppendSeparated(Text, Rest);
}

void TODBCSqliteMacros::TranslateConvert(std::string& Text, const std::string& Value,
                                         const std::string& TypeName) {
  std::string TypeRest;
  const int16_t Code = ParseSQLTypeName(TypeName, TypeRest);
  for (const TConvertTarget& T : cConvertTargets)
    if (T.Code == Code) {
      Text = ApplyForm(*this, T.Form, {Value});
      return;
    }
  TODBCMacros::TranslateConvert(Text, Value, TypeName);
}

namespace {

// The clause as written: the engine rejects it.
std::string Unchanged(std::string_view Head, const std::string& Content) {
  std::string R = "{" + std::string(Head);
  AppendSeparated(R, Content);
  return R + "}";
}

// The literal of a {d}, {t} or {ts} clause: one string, blanks trimmed inside and out, quoted
// again, so that nothing in it can end the literal. Anything else stays as written.
std::string LiteralText(std::string_view Head, const std::string& Content) {
  std::string Value;
  if (!DecodeStringLiteral(Trimmed(Content), Value)) return Unchanged(Head, Content);
  return QuoteSQLString(Trimmed(Value));
}

}  // namespace

void TODBCSqliteMacros::TranslateDateLiteral(std::string& Text, TParser& Lexer) {
  Text = LiteralText("d", ReadContent(Lexer));
}

void TODBCSqliteMacros::TranslateTimeLiteral(std::string& Text, TParser& Lexer) {
  Text = LiteralText("t", ReadContent(Lexer));
}

void TODBCSqliteMacros::TranslateTimestampLiteral(std::string& Text, TParser& Lexer) {
  Text = LiteralText("ts", ReadContent(Lexer));
}

void TODBCSqliteMacros::TranslateGuidLiteral(std::string& Text, TParser& Lexer) {
  std::string Value;
  const std::string Content = ReadContent(Lexer);
  Text = Unchanged("guid", Content);
  if (!DecodeStringLiteral(Trimmed(Content), Value)) return;
  std::string_view Guid = Trimmed(Value);
  if (Guid.size() == 38 && Guid.front() == '{' && Guid.back() == '}') Guid = Guid.substr(1, 36);
  if (!IsGuidText(Guid)) return;
  Text = QuoteSQLString("{" + UpperText(Guid) + "}");
}

}  // namespace tvx
