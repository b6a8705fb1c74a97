// The base escape translator: clause dispatch, token copying, argument lists, keyword split
// and the SQL type names of CONVERT.
#include "odbc/ODBC_Macros.h"

#include <algorithm>

#include "core/RtlStrings.h"

namespace tvx {

namespace {

// clang-format off
inline constexpr TResString SEscapeTooDeep{"odbc_macros.sescapetoodeep", "Escape clauses or parentheses nested deeper than %d levels"};

struct TSQLTypeName { std::string_view Name; int16_t Code; };
constexpr TSQLTypeName cSQLTypeNames[] = {
    {"SQL_BIT", -7}, {"SQL_TINYINT", -6}, {"SQL_SMALLINT", 5}, {"SQL_INTEGER", 4},
    {"SQL_BIGINT", -5}, {"SQL_REAL", 7}, {"SQL_FLOAT", 6}, {"SQL_DOUBLE", 8},
    {"SQL_DECIMAL", 3}, {"SQL_NUMERIC", 2}, {"SQL_CHAR", 1}, {"SQL_VARCHAR", 12},
    {"SQL_LONGVARCHAR", -1}, {"SQL_WCHAR", -8}, {"SQL_WVARCHAR", -9}, {"SQL_WLONGVARCHAR", -10},
    {"SQL_BINARY", -2}, {"SQL_VARBINARY", -3}, {"SQL_LONGVARBINARY", -4}, {"SQL_GUID", -11},
    {"SQL_DATE", 9}, {"SQL_TYPE_DATE", 91}, {"SQL_TIME", 10}, {"SQL_TYPE_TIME", 92},
    {"SQL_TIMESTAMP", 11}, {"SQL_TYPE_TIMESTAMP", 93},
    {"SQL_INTERVAL_YEAR", 101}, {"SQL_INTERVAL_MONTH", 102}, {"SQL_INTERVAL_DAY", 103},
    {"SQL_INTERVAL_HOUR", 104}, {"SQL_INTERVAL_MINUTE", 105}, {"SQL_INTERVAL_SECOND", 106},
    {"SQL_INTERVAL_YEAR_TO_MONTH", 107}, {"SQL_INTERVAL_DAY_TO_HOUR", 108},
    {"SQL_INTERVAL_DAY_TO_MINUTE", 109}, {"SQL_INTERVAL_DAY_TO_SECOND", 110},
    {"SQL_INTERVAL_HOUR_TO_MINUTE", 111}, {"SQL_INTERVAL_HOUR_TO_SECOND", 112},
    {"SQL_INTERVAL_MINUTE_TO_SECOND", 113},
};
// clang-format on

constexpr int32_t cOpenParen = 8, cCloseParen = 9, cComma = 12;

bool IsSymbolText(int32_t Code, const std::string& Lexem, char Ch) {
  return Code == lcSymbol && Lexem.size() == 1 && Lexem[0] == Ch;
}

bool IsWord(int32_t Code) { return Code == lcIdent || Code >= 100; }

std::string Upper(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return R;
}

std::string_view TrimView(std::string_view S) {
  const auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
  return S;
}

// The next token; a comment reads as one blank, so that removing it joins no tokens and no
// line comment can swallow text that a translation puts after it.
int32_t NextToken(TParser& Lexer, std::string& Lexem) {
  const int32_t Code = Lexer.GetNext(Lexem);
  if (Code == lcComment) {
    Lexem = " ";
    return lcBlank;
  }
  return Code;
}

// Sets the lexer's blank mode for one scope.
class TBlankMode {
 public:
  TBlankMode(TParser& Lexer, bool Omit) : FLexer(Lexer), FOld(Lexer.OmitBlank) {
    Lexer.OmitBlank = Omit;
  }
  ~TBlankMode() { FLexer.OmitBlank = FOld; }
  TBlankMode(const TBlankMode&) = delete;
  TBlankMode& operator=(const TBlankMode&) = delete;

 private:
  TParser& FLexer;
  bool FOld;
};

}  // namespace

// One level of clause or parenthesis nesting.
class TEscapeDepthGuard {
 public:
  explicit TEscapeDepthGuard(TODBCMacros& Macros) : FMacros(Macros) {
    if (++FMacros.FDepth > cMaxEscapeDepth) {
      --FMacros.FDepth;
      throw EEscapeDepth(SEscapeTooDeep, {cMaxEscapeDepth});
    }
  }
  ~TEscapeDepthGuard() { --FMacros.FDepth; }
  TEscapeDepthGuard(const TEscapeDepthGuard&) = delete;
  TEscapeDepthGuard& operator=(const TEscapeDepthGuard&) = delete;

 private:
  TODBCMacros& FMacros;
};

void AppendSeparated(std::string& Text, std::string_view Piece) {
  const auto Delimits = [](char C) {
    return static_cast<unsigned char>(C) <= ' ' || C == '(' || C == ')' || C == ',' || C == ';';
  };
  if (!Text.empty() && !Piece.empty() && !Delimits(Text.back()) && !Delimits(Piece.front()))
    Text += ' ';
  Text += Piece;
}

std::string QuoteSQLString(std::string_view Text) {
  std::string R;
  R.reserve(Text.size() + 2);
  R += '\'';
  for (char C : Text) {
    if (C == '\'') R += '\'';
    R += C;
  }
  R += '\'';
  return R;
}

TODBCMacros::TODBCMacros(TODBCConnection* Connection, const TParserClass& ParserClass)
    : FConnection(Connection), FParserClass(ParserClass) {}

std::unique_ptr<TParser> TODBCMacros::CreateLexer(std::string Text) const {
  std::unique_ptr<TParser> Lexer = FParserClass.Create(std::move(Text));
  Lexer->OmitBlank = false;
  Lexer->OmitComment = false;
  Lexer->QuotedString = true;
  Lexer->Uppercase = false;
  return Lexer;
}

std::string TODBCMacros::Wrap(std::string_view Head, const std::string& Content) const {
  if (!KeepEscapeSyntax()) return Content;
  std::string R = "{";
  R += Head;
  AppendSeparated(R, Content);
  R += '}';
  return R;
}

std::string TODBCMacros::ReadContent(TParser& Lexer) {
  std::string Content;
  TranslateTokens(Content, Lexer, false);
  return Content;
}

void TODBCMacros::TranslateScalarFunction(std::string& Text, const std::string& Name,
                                          const std::string& Args) {
  std::string Call = Name;
  AppendSeparated(Call, Args);
  Text = Wrap("fn ", Call);
}

void TODBCMacros::TranslateConvert(std::string& Text, const std::string& Value,
                                   const std::string& TypeName) {
  Text = Wrap("fn ", "CONVERT(" + Value + "," + TypeName + ")");
}

void TODBCMacros::TranslateOuterJoin(std::string& Text, TParser& Lexer) {
  Text = Wrap("oj", ReadContent(Lexer));
}

void TODBCMacros::TranslateLikeEscape(std::string& Text, TParser& Lexer) {
  const std::string Content = ReadContent(Lexer);
  Text = KeepEscapeSyntax() ? Wrap("escape", Content) : "ESCAPE " + Content;
}

void TODBCMacros::TranslateDateLiteral(std::string& Text, TParser& Lexer) {
  Text = Wrap("d", ReadContent(Lexer));
}

void TODBCMacros::TranslateTimeLiteral(std::string& Text, TParser& Lexer) {
  Text = Wrap("t", ReadContent(Lexer));
}

void TODBCMacros::TranslateTimestampLiteral(std::string& Text, TParser& Lexer) {
  Text = Wrap("ts", ReadContent(Lexer));
}

void TODBCMacros::TranslateGuidLiteral(std::string& Text, TParser& Lexer) {
  Text = Wrap("guid", ReadContent(Lexer));
}

void TODBCMacros::TranslateFunctionEscape(std::string& Text, TParser& Lexer) {
  std::string Lexem;
  int32_t Code;
  {
    TBlankMode Skip(Lexer, true);
    Code = NextToken(Lexer, Lexem);
  }
  if (IsWord(Code)) {
    const std::string Args = ReadContent(Lexer);
    TranslateScalarFunction(Text, Lexem, Args);
    return;
  }
  if (Code == lcEnd) return;
  if (IsSymbolText(Code, Lexem, '}')) {
    Text = "{fn }";  // no function: left for the engine to reject
    return;
  }
  if (IsSymbolText(Code, Lexem, '{')) Lexem = TranslateNested(Lexer);
  AppendSeparated(Lexem, ReadContent(Lexer));
  Text = Wrap("fn ", Lexem);
}

bool TODBCMacros::TranslateEscapeHead(std::string& Text, TParser& Lexer, std::string& Head) {
  TEscapeDepthGuard Depth(*this);
  Text.clear();
  int32_t Code;
  {
    TBlankMode Skip(Lexer, true);
    Code = NextToken(Lexer, Head);
  }
  if (Code != lcIdent && Code < 100) return false;
  const std::string Word = Upper(Head);
  if (Word == "OJ")
    TranslateOuterJoin(Text, Lexer);
  else if (Word == "ESCAPE")
    TranslateLikeEscape(Text, Lexer);
  else if (Word == "D")
    TranslateDateLiteral(Text, Lexer);
  else if (Word == "T")
    TranslateTimeLiteral(Text, Lexer);
  else if (Word == "TS")
    TranslateTimestampLiteral(Text, Lexer);
  else if (Word == "GUID")
    TranslateGuidLiteral(Text, Lexer);
  else if (Word == "FN")
    TranslateFunctionEscape(Text, Lexer);
  else
    return false;
  const int32_t Last = Lexer.GetLastCode();
  if (!Text.empty() && Last != lcEnd && !IsSymbolText(Last, Lexer.GetLexem(), '}'))
    AppendSeparated(Text, ReadContent(Lexer));
  return true;
}

void TODBCMacros::TranslateEscape(std::string& Text, TParser& Lexer) {
  std::string Head;
  TranslateEscapeHead(Text, Lexer, Head);
}

std::string TODBCMacros::TranslateNested(TParser& Lexer) {
  std::string Text, Head;
  // A translator that ran has read its clause, even when it wrote nothing.
  if (TranslateEscapeHead(Text, Lexer, Head)) return Text;
  // A clause without a translation stays as written, so that its "}" does not close the
  // clause around it.
  if (Lexer.GetLastCode() == lcEnd) return "{" + Head;
  Text = "{" + Head;
  AppendSeparated(Text, ReadContent(Lexer));
  if (IsSymbolText(Lexer.GetLastCode(), Lexer.GetLexem(), '}')) Text += '}';
  return Text;
}

void TODBCMacros::TranslateTokens(std::string& Text, TParser& Lexer, bool UntilParen) {
  TEscapeDepthGuard Depth(*this);
  TBlankMode Blanks(Lexer, false);
  Text.clear();
  Text.reserve(256);
  std::string Lexem;
  bool AfterClause = false;  // the next token must not join with a translation
  for (;;) {
    const int32_t Code = NextToken(Lexer, Lexem);
    if (Code == lcEnd) break;
    if (IsSymbolText(Code, Lexem, '{')) {
      AppendSeparated(Text, TranslateNested(Lexer));
      AfterClause = true;
      continue;
    }
    if (IsSymbolText(Code, Lexem, '}')) break;
    if (AfterClause)
      AppendSeparated(Text, Lexem);
    else
      Text += Lexem;
    AfterClause = false;
    if (!UntilParen) continue;
    if (Code == cOpenParen) {
      std::string Inner;
      TranslateTokens(Inner, Lexer, true);
      Text += Inner;
    } else if (Code == cCloseParen) {
      break;
    }
  }
}

bool TODBCMacros::SplitFunctionArgs(TParser& Lexer, std::vector<std::string>& Args) {
  TEscapeDepthGuard Depth(*this);
  TBlankMode Blanks(Lexer, false);
  Args.clear();
  std::string Lexem;
  for (;;) {
    const int32_t Code = NextToken(Lexer, Lexem);
    if (Code == lcEnd || IsSymbolText(Code, Lexem, '}')) return false;
    if (Code == cOpenParen) break;
  }
  std::string Current;
  bool SawComma = false;
  bool AfterClause = false;
  for (;;) {
    const int32_t Code = NextToken(Lexer, Lexem);
    if (Code == lcEnd || IsSymbolText(Code, Lexem, '}')) return false;
    const bool Clause = IsSymbolText(Code, Lexem, '{');
    if (AfterClause && !Clause && Code != cOpenParen && Code != cComma && Code != cCloseParen)
      AppendSeparated(Current, Lexem);
    else if (Clause)
      AppendSeparated(Current, TranslateNested(Lexer));
    else if (Code == cOpenParen) {
      std::string Inner;
      TranslateTokens(Inner, Lexer, true);
      Current += '(';
      Current += Inner;
    } else if (Code == cComma || Code == cCloseParen) {
      if (Code == cComma) SawComma = true;
      if (!TrimView(Current).empty())
        Args.push_back(std::move(Current));
      else if (SawComma)
        Args.emplace_back("NULL");
      Current.clear();
      if (Code == cCloseParen) return true;
    } else {
      Current += Lexem;
    }
    AfterClause = Clause;
  }
}

bool TODBCMacros::ParseArgList(std::vector<std::string>& Args, const std::string& Text,
                               std::string* Rest) {
  std::unique_ptr<TParser> Lexer = CreateLexer(Text);
  if (Rest) Rest->clear();
  if (!SplitFunctionArgs(*Lexer, Args)) {
    Args.clear();
    return false;
  }
  if (!Rest) return true;
  std::string Lexem;
  while (NextToken(*Lexer, Lexem) != lcEnd) *Rest += Lexem;
  return true;
}

void TODBCMacros::SplitAtKeyword(std::vector<std::string>& Parts, const std::string& Text,
                                 std::string_view Keyword) {
  std::unique_ptr<TParser> Lexer = CreateLexer(Text);
  const std::string Key = Upper(Keyword);
  std::string Gathered[2];
  int Part = 0;
  int32_t Depth = 0;
  std::string Lexem;
  for (;;) {
    const int32_t Code = NextToken(*Lexer, Lexem);
    if (Code == lcEnd) break;
    if (Code == cOpenParen) ++Depth;
    if (Code == cCloseParen) --Depth;
    // Only a keyword outside parentheses splits: "POSITION((a IN b) IN c)" searches in c.
    if (Part == 0 && Depth == 0 && IsWord(Code) && Upper(Lexem) == Key) {
      Part = 1;
      continue;
    }
    Gathered[Part] += Lexem;
  }
  Parts.clear();
  for (const std::string& G : Gathered) {
    const std::string_view T = TrimView(G);
    Parts.emplace_back(T.empty() ? std::string_view("NULL") : T);
  }
}

int16_t TODBCMacros::ParseSQLTypeName(std::string_view Text, std::string& Rest) {
  const size_t Paren = Text.find('(');
  const std::string Name = Upper(TrimView(Text.substr(0, Paren)));
  Rest =
      Paren == std::string_view::npos ? std::string() : std::string(TrimView(Text.substr(Paren)));
  for (const TSQLTypeName& Entry : cSQLTypeNames)
    if (Entry.Name == Name) return Entry.Code;
  return 0;
}

std::string TODBCMacros::TranslateSQL(const std::string& Text) {
  if (Text.find('{') == std::string::npos) return Text;
  std::unique_ptr<TParser> Lexer = CreateLexer(Text);
  std::string Result;
  size_t Copied = 0;
  bool AfterTranslation = false;
  // The text between translations; its first character must not join with a translation.
  const auto CopyUpTo = [&](size_t Stop) {
    if (Stop <= Copied) return;
    const std::string_view Gap = std::string_view(Text).substr(Copied, Stop - Copied);
    if (AfterTranslation) {
      AppendSeparated(Result, Gap.substr(0, 1));
      Result.append(Gap.substr(1));
    } else {
      Result.append(Gap);
    }
    Copied = Stop;
  };
  std::string Lexem;
  for (;;) {
    const int32_t Code = NextToken(*Lexer, Lexem);
    if (Code == lcEnd) break;
    if (!IsSymbolText(Code, Lexem, '{')) continue;
    const auto Start = static_cast<size_t>(Lexer->GetPrevPos());
    std::string Translation;
    TranslateEscape(Translation, *Lexer);
    if (Translation.empty()) continue;
    CopyUpTo(Start);
    AppendSeparated(Result, Translation);
    AfterTranslation = true;
    // The lexer stands after the closing "}" or at the end of the text.
    Copied = Lexer->GetLastCode() == lcEnd
                 ? Text.size()
                 : std::min(static_cast<size_t>(Lexer->GetCurrPos()), Text.size());
  }
  CopyUpTo(Text.size());
  return Result;
}

}  // namespace tvx
