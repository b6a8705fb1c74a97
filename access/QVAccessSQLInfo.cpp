// The SQL dialect object: quoting and normalising names, splitting object names, and the table
// and select-list analyses of a SELECT over the shared lexer.
#include "access/QVAccessSQLInfo.h"

#include <algorithm>

#include "core/RtlStrings.h"

namespace tvx {

namespace {

// Symbol codes of the SQL lexer.
constexpr int32_t cLeftBracket = 8;
constexpr int32_t cRightBracket = 9;
constexpr int32_t cStar = 10;
constexpr int32_t cComma = 12;
constexpr int32_t cDot = 14;
// The prefix keyword a provider may allow before a table name.
constexpr int32_t cTablePrefixKeyword = 133;
// Nested bracketed table lists deeper than this are skipped whole rather than read.
constexpr int32_t cMaxTableListDepth = 64;

// A positive code outside the symbol range counts as a keyword, so zero and negative codes never
// do. The analyses accept keywords where a name may stand.
bool IsKeywordCode(int32_t Code) { return Code > 0 && !TParser::IsSymbolCode(Code); }

// Compares bytes with the ASCII ranges, so the locale has no influence. With icUpper or icLower a
// letter of the other case is refused, which makes a name such as Emp need quotes in a dialect
// that folds case.
bool IsAsciiLetter(char Ch, TIdentCase Case) {
  const bool upper = Ch >= 'A' && Ch <= 'Z';
  const bool lower = Ch >= 'a' && Ch <= 'z';
  switch (Case) {
    case icUpper:
      return upper;
    case icLower:
      return lower;
    default:
      return upper || lower;
  }
}

// The current token of a parser, read with GetNext.
struct TTokenReader {
  explicit TTokenReader(TSQLParser& AParser) : Parser(AParser) {}

  TSQLParser& Parser;
  // Until the first Next the reader stands at lcEnd and a loop over it would stop at once, so an
  // analysis calls Next before it starts.
  int32_t Code = lcEnd;
  std::string Lexem;

  void Next() { Code = Parser.GetNext(Lexem); }
  // From the first token inside a bracket to its closing ")" (or the end).
  void SkipToClosingBracket() {
    // The opening bracket is already consumed, so the count starts at 1. For "a ( b ) )" it runs
    // 1, 2, 1, 0 and stops on the last bracket, which is left for the caller to consume.
    int32_t depth = 1;
    for (; Code != lcEnd; Next()) {
      if (Code == cLeftBracket) {
        ++depth;
      } else if (Code == cRightBracket && --depth == 0) {
        return;
      }
    }
  }
};

// BeginUpdate / EndUpdate of a tables list around an analysis.
struct TTablesUpdate {
  explicit TTablesUpdate(TQVTablesInfo& Tables) : FTables(Tables) { FTables.BeginUpdate(); }
  // Runs on the early returns and on a lexer exception too, so BeginUpdate and EndUpdate stay
  // paired. A copy would end the update twice, hence the deleted copy operations.
  ~TTablesUpdate() { FTables.EndUpdate(); }
  TTablesUpdate(const TTablesUpdate&) = delete;
  TTablesUpdate& operator=(const TTablesUpdate&) = delete;

 private:
  TQVTablesInfo& FTables;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Classes and the default instance

Owned<TSQLInfo> TSQLInfoClass::Create(const TParserClass* ParserClass) const {
  return TSQLInfo::Create(ParserClass);
}

const TSQLInfoClass& TSQLInfoClass::Instance() {
  static const TSQLInfoClass instance;
  return instance;
}

TSQLInfo& DefaultSQLInfo() {
  // Built with a null parser class: quoting and name handling work, while the two statement
  // analyses end in the assertion of CreateSQLParser.
  static const Owned<TSQLInfo> instance = TSQLInfoClass::Instance().Create(nullptr);
  return *instance;
}

// ---------------------------------------------------------------------------------------------
// Quoting

bool TSQLInfo::IsQuoted(std::string_view Value) const {
  // The length test keeps a lone quote character from counting as its own opening and closing
  // quote; it also lets callers cut one character off both ends.
  return Value.size() > 1 && Value.front() == LeftQuote() && Value.back() == RightQuote();
}

std::string TSQLInfo::Quote(std::string_view Value, char Left, char Right) const {
  if (IsQuoted(Value)) {
    // Already one quoted name only when no single right quote stands inside: "a" OR "b" is
    // quoted at both ends but is no name.
    const char right = RightQuote();
    const std::string_view inner = Value.substr(1, Value.size() - 2);
    bool single = true;
    for (size_t i = 0; i < inner.size() && single; ++i) {
      // Walks the inner text by pairs. In "a""b" the two middle quotes are skipped together and
      // the value is returned as it is; in "a" OR "b" the quote behind a stands alone, so the
      // whole text is quoted again.
      if (inner[i] != right) continue;
      if (i + 1 < inner.size() && inner[i + 1] == right)
        ++i;
      else
        single = false;
    }
    if (single) return std::string(Value);
  }
  std::string result;
  result.reserve(Value.size() + 2);
  result += Left;
  for (const char ch : Value) {
    result += ch;
    // The closing quote alone is doubled, since it is the one that could end the name early: with
    // brackets, a]b becomes [a]]b].
    if (ch == Right) result += Right;
  }
  result += Right;
  return result;
}

std::string TSQLInfo::UnQuote(std::string_view Value) const {
  if (!IsQuoted(Value)) return std::string(Value);
  const char right = RightQuote();
  const std::string_view inner = Value.substr(1, Value.size() - 2);
  std::string result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    // The first quote of a pair has been copied and the second is stepped over, so a""b inside the
    // quotes gives a"b. A right quote without a partner is copied as it stands.
    if (inner[i] == right && i + 1 < inner.size() && inner[i + 1] == right) ++i;
  }
  return result;
}

bool TSQLInfo::FirstCharQuotesNeed(char Ch, TIdentCase Case) const {
  // Stricter than the test for later characters: a digit, "$" or "_" in front already calls for
  // quotes, so 1a needs them and a1 does not.
  return !IsAsciiLetter(Ch, Case);
}

bool TSQLInfo::NextCharQuotesNeed(char Ch, TIdentCase Case) const {
  // The cast makes bytes of non-ASCII characters compare as 128 to 255 also where char is signed.
  if (static_cast<unsigned char>(Ch) > 127) return true;
  if (Ch == '$' || Ch == '_' || (Ch >= '0' && Ch <= '9')) return false;
  return !IsAsciiLetter(Ch, Case);
}

bool TSQLInfo::QuotesNeeded(std::string_view Value) const {
  if (Value.empty()) return false;
  const TIdentCase identCase = IdentCase();
  // The first character has its own rule, so the loop below starts at index 1. Both rules are
  // virtual, and a derived dialect can change one without the other.
  if (FirstCharQuotesNeed(Value[0], identCase)) return true;
  for (size_t i = 1; i < Value.size(); ++i)
    if (NextCharQuotesNeed(Value[i], identCase)) return true;
  return false;
}

std::string TSQLInfo::ToStringConst(std::string_view Value) const { return QuotedStr(Value); }

// ---------------------------------------------------------------------------------------------
// Names

std::string TSQLInfo::NormalizeName(std::string_view Value, bool QuoteNames,
                                    bool UnQuoteNames) const {
  return NormalizeNameEx(Value, LeftQuote(), RightQuote(), QuoteNames, UnQuoteNames);
}

std::string TSQLInfo::NormalizePart(std::string_view Part, char Left, char Right, bool QuoteNames,
                                    bool UnQuoteNames) const {
  // An empty part stays empty instead of becoming a pair of quotes, so "a..b" keeps its two dots
  // and its missing middle part.
  if (Part.empty()) return {};
  std::string part(Part);
  // Folding comes before the test for needed quotes because that test judges letters by case:
  // under icUpper, emp would need quotes but EMP does not. A quoted part keeps its case, as the
  // quotes make it significant.
  if (!QuoteNames && !IsQuoted(part)) {
    const TIdentCase identCase = IdentCase();
    if (identCase == icUpper)
      part = UpperCase(part);
    else if (identCase == icLower)
      part = LowerCase(part);
  }
  if (UnQuoteNames || (!QuoteNames && !QuotesNeeded(part))) {
    part = UnQuote(part);
    // With both flags set, quotes come off first and return where the bare name needs them: under
    // icUpper "EMP" becomes EMP, while "my col" is quoted again.
    if (QuoteNames && QuotesNeeded(part)) part = Quote(part, Left, Right);
    return part;
  }
  return Quote(part, Left, Right);
}

std::string TSQLInfo::NormalizeNameEx(std::string_view Value, char Left, char Right,
                                      bool QuoteNames, bool UnQuoteNames) const {
  // The parts one after the other (a loop, so a name of many dots needs no deep recursion).
  std::string result;
  std::string_view rest = Value;
  for (bool first = true;; first = false) {
    // The separating dot: after a quoted first part the dot behind its closing quote (doubled
    // quotes inside are skipped), otherwise the first dot.
    size_t dot = std::string_view::npos;
    // A part counts as quoted when it starts with the Left that was passed in. In "a.b".c the dot
    // at index 2 is passed over; the quote at index 4 is followed by a dot, so the cut is at index
    // 5.
    if (!rest.empty() && rest.front() == Left) {
      for (size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] != Right) continue;
        if (i + 1 < rest.size() && rest[i + 1] == Right) {
          ++i;
        } else if (i + 1 < rest.size() && rest[i + 1] == '.') {
          dot = i + 1;
          break;
        }
      }
    } else {
      dot = rest.find('.');
    }
    if (!first) result += '.';
    // Without a dot the length is npos and substr takes the whole rest, which is the last part.
    result += NormalizePart(rest.substr(0, dot), Left, Right, QuoteNames, UnQuoteNames);
    if (dot == std::string_view::npos) break;
    // A trailing dot leaves an empty rest and one more round, so "a." comes back as "a." and not
    // as "a".
    rest = rest.substr(dot + 1);
  }
  return result;
}

void TSQLInfo::SplitObjectName(std::string_view Name, TSQLObjectInfo& Info) const {
  // Clears all four parts first, so what the name lacks is empty and not left over from an earlier
  // call.
  Info = TSQLObjectInfo();
  std::string* const parts[] = {&Info.Name, &Info.Schema, &Info.Catalog};
  size_t found = 0;
  const auto take = [&](std::string_view Part) {
    // Parts arrive from right to left. For db.dbo.emp, emp goes to Name, dbo to Schema and db to
    // Catalog; a fourth part is counted but stored nowhere.
    if (found < std::size(parts)) *parts[found] = Part;
    ++found;
  };
  const char left = LeftQuote();
  const char right = RightQuote();
  bool inQuotes = false;
  size_t end = Name.size();
  // The decrement inside the condition lets the unsigned index run down to 0 and makes an empty
  // name skip the loop.
  for (size_t i = Name.size(); i-- > 0;) {
    const char ch = Name[i];
    // Read backwards, a right quote opens a quoted stretch and a left quote closes it. Where both
    // are the same character, inQuotes decides which of the two it is, and a doubled quote toggles
    // twice, which leaves the state as it was.
    if (!inQuotes && ch == right) {
      inQuotes = true;
    } else if (inQuotes && ch == left) {
      inQuotes = false;
    } else if (!inQuotes && ch == '.') {
      take(Name.substr(i + 1, end - i - 1));
      end = i;
    }
  }
  take(Name.substr(0, end));
}

void TSQLInfo::NamesToList(std::string& Text, const std::vector<std::string>& List, bool Normalize,
                           std::string_view Separator) const {
  Text.clear();
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0) Text += Separator;
    Text += Normalize ? NormalizeName(List[i], false, false) : List[i];
  }
}

void TSQLInfo::NamesFromList(std::string_view Text, std::vector<std::string>& List,
                             bool Normalize) const {
  List.clear();
  const std::string text = Trim(Text);
  size_t start = 0;
  // The bound includes text.size(), where a last empty piece is cut and then dropped. The next
  // start is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t stop = text.find_first_of(",;", start);
    if (stop == std::string::npos) stop = text.size();
    std::string piece = Trim(std::string_view(text).substr(start, stop - start));
    if (Normalize) piece = NormalizeName(piece, false, true);
    if (!piece.empty()) List.push_back(std::move(piece));
    start = stop + 1;
  }
}

std::string ExtractNextItem(std::string_view Text, int32_t& Pos) {
  if (Pos < 1) Pos = 1;
  const auto from = static_cast<size_t>(Pos - 1);
  // An empty result may also be an empty item between two ";", so a caller recognises the end by
  // Pos being past the text. For "ab; cd" Pos goes from 1 to 4 and then to 7, with the items ab
  // and cd.
  if (from >= Text.size()) {
    Pos = static_cast<int32_t>(Text.size()) + 1;
    return {};
  }
  size_t stop = Text.find(';', from);
  if (stop == std::string_view::npos) stop = Text.size();
  // Past the ";" (1-based stop + 2), or one past the end.
  Pos = static_cast<int32_t>(std::min(stop + 2, Text.size() + 1));
  return Trim(Text.substr(from, stop - from));
}

// ---------------------------------------------------------------------------------------------
// Statement analyses

std::unique_ptr<TParser> TSQLInfo::CreateSQLParser(std::string_view SQL) const {
  if (FParserClass == nullptr) QVAccessAssert("ParserClass");
  std::unique_ptr<TParser> parser = FParserClass->Create(std::string(SQL));
  // This check is what allows both analyses to downcast the parser with static_cast.
  if (dynamic_cast<TSQLParser*>(parser.get()) == nullptr) QVAccessAssert("TSQLParser");
  parser->OmitBlank = true;
  parser->OmitComment = true;
  return parser;
}

namespace {

// The table-list reader of ParseTablesInfo.
class TTableListReader {
 public:
  TTableListReader(const TSQLInfo& Info, TTokenReader& Reader, TQVTablesInfo& Tables,
                   bool HasPrefixKeyword, bool AllowAs)
      : FInfo(Info),
        FReader(Reader),
        FTables(Tables),
        FHasPrefixKeyword(HasPrefixKeyword),
        FAllowAs(AllowAs) {}

  // Reads table references up to ")", the end, or (outside brackets) a clause keyword.
  template <typename FHook>
  void Read(bool InBrackets, int32_t Depth, const FHook& AfterTableName) {
    TSQLParser& parser = FReader.Parser;
    // The closing bracket is left unread for the caller that opened it. Inside brackets a clause
    // keyword does not end the list; outside it does, so WHERE stops the reading.
    while (FReader.Code != lcEnd && FReader.Code != cRightBracket &&
           (InBrackets || !parser.IsClause(FReader.Code))) {
      const int32_t code = FReader.Code;
      if (parser.IsTableSeparator(code) || code == cComma) {
        FReader.Next();
        continue;
      }
      if (code == cLeftBracket) {
        FReader.Next();
        // The depth limit bounds the recursion, so a statement with thousands of opening brackets
        // cannot exhaust the stack.
        if (FReader.Code == lxSELECT || FReader.Code == lxWITH || Depth >= cMaxTableListDepth)
          FReader.SkipToClosingBracket();  // a sub-select is not analysed
        else
          Read(true, Depth + 1, AfterTableName);
        if (FReader.Code == lcEnd) return;
        FReader.Next();  // the closing ")"
      } else {
        ReadReference(AfterTableName);
      }
      // The loop advances even when ReadReference found no name and moved nothing, since SkipRest
      // returns True after consuming a separator or comma. It also passes over the alias behind a
      // bracketed sub-select, which is not recorded.
      if (!SkipRest(InBrackets)) return;
    }
  }

 private:
  bool IsNameToken(int32_t Code) const { return Code == lcIdent || IsKeywordCode(Code); }

  template <typename FHook>
  void ReadReference(const FHook& AfterTableName) {
    TSQLParser& parser = FReader.Parser;
    if (FHasPrefixKeyword && FReader.Code == cTablePrefixKeyword) FReader.Next();
    std::string name;
    while (IsNameToken(FReader.Code)) {
      name += FReader.Lexem;
      FReader.Next();
      // A name goes on only behind a dot. In "hr.emp e" the loop joins hr.emp and leaves e to be
      // read as the alias.
      if (FReader.Code != cDot) break;
      name += '.';
      FReader.Next();
    }
    if (name.empty()) return;
    if (FAllowAs && FReader.Code == lxAS) FReader.Next();
    AfterTableName(FReader.Code, FReader.Lexem, name);
    std::string alias;
    // Read after the hook, which may have moved the reader past tokens of its own. A keyword is
    // accepted as an alias unless it joins tables, is ON or starts a clause, so WHERE behind a
    // table is not taken for one.
    const int32_t code = FReader.Code;
    if (code == lcIdent || (IsKeywordCode(code) && !parser.IsTableSeparator(code) && code != lxON &&
                            !parser.IsClause(code))) {
      alias = FReader.Lexem;
      FReader.Next();
    }
    if (FReader.Code == cLeftBracket) return;  // a table function
    // Both names are brought to the minimal form before the search, so emp and EMP are one entry
    // in a dialect that folds case. The same table under a second alias is a separate entry.
    const std::string tableName = FInfo.NormalizeName(name, false, false);
    const std::string tableAlias = FInfo.NormalizeName(alias, false, false);
    if (FTables.FindByNameAndAlias(tableName, tableAlias, false) != nullptr) return;
    TQVTableInfo* item = FTables.Add();
    item->SetTableName(tableName);
    item->SetTableAlias(tableAlias);
  }

  // Skips the rest of a reference. True after a join keyword or "," (the next reference
  // follows); False at ")", the end, or (outside brackets) a clause keyword.
  bool SkipRest(bool InBrackets) {
    TSQLParser& parser = FReader.Parser;
    while (FReader.Code != lcEnd) {
      const int32_t code = FReader.Code;
      if (code == cLeftBracket) {
        FReader.Next();
        // Brackets are skipped as a unit, so the comma in "ON f(a, b) = 1" does not start a new
        // reference. The reader is then on the closing bracket, and the Next at the loop's end
        // passes it.
        FReader.SkipToClosingBracket();
        if (FReader.Code == lcEnd) return false;
      } else if (parser.IsTableSeparator(code) || code == cComma) {
        FReader.Next();
        return true;
      } else if (code == cRightBracket || (!InBrackets && parser.IsClause(code))) {
        return false;
      }
      FReader.Next();
    }
    return false;
  }

  const TSQLInfo& FInfo;
  TTokenReader& FReader;
  TQVTablesInfo& FTables;
  bool FHasPrefixKeyword;
  bool FAllowAs;
};

}  // namespace

void TSQLInfo::ParseTablesInfo(std::string_view SQL, TQVTablesInfo& TablesInfo) const {
  std::unique_ptr<TParser> owner = CreateSQLParser(SQL);
  auto& parser = static_cast<TSQLParser&>(*owner);
  // Opened after the parser exists, so a failed assertion there does not touch the list; from here
  // on, leaving the method ends the update.
  TTablesUpdate update(TablesInfo);
  int32_t code = parser.ToLexemAny({lxWITH, lxSELECT});
  if (code == lxWITH) code = parser.ToLexemAny({lxSELECT});
  if (code != lxSELECT) return;
  if (parser.ToLexem(lxFROM, true) != lxFROM) return;
  TTokenReader reader(parser);
  reader.Next();
  TTableListReader tables(*this, reader, TablesInfo, HasTablePrefixKeyword(),
                          AllowAsBeforeTableAlias());
  tables.Read(false, 0, [&](int32_t& Code, std::string& Lexem, std::string& Name) {
    AfterTableName(parser, Code, Lexem, Name);
  });
}

void TSQLInfo::ParseColumnsInfo(std::string_view SQL, TQVColumnsInfo& Columns) const {
  std::unique_ptr<TParser> owner = CreateSQLParser(SQL);
  auto& parser = static_cast<TSQLParser&>(*owner);
  parser.QuotedString = true;
  // A SELECT found first is handed back so that the next search finds it again; after WITH the
  // search simply runs on to a SELECT.
  if (parser.ToLexemAny({lxWITH, lxSELECT}) != lxWITH) parser.Back();
  if (parser.ToLexemAny({lxSELECT}) != lxSELECT) return;

  TTokenReader reader(parser);
  // The star counts as a name, so * and e.* become columns named *. FROM is excluded because it
  // ends the select list.
  const auto isNameToken = [](int32_t Code) {
    return Code == lcIdent || Code == cStar || (IsKeywordCode(Code) && Code != lxFROM);
  };
  // Tokens after which an identifier or keyword is an alias.
  const auto precedesAlias = [](int32_t Code) {
    return Code == lcIdent || Code == lcNumber || Code == lcString || Code == cRightBracket ||
           IsKeywordCode(Code);
  };
  reader.Next();
  for (;;) {
    while (parser.IsSelectModifier(reader.Code)) reader.Next();
    std::string name;
    std::string table;
    std::string alias;
    std::string expression;
    bool isExpression = false;
    int32_t previous = lcEnd;
    if (isNameToken(reader.Code)) {
      name = reader.Lexem;
      previous = reader.Code;
      reader.Next();
      // Allows up to four parts: a.b.c.d gives table a.b.c and name d. A further dot is left to
      // the loop below, which turns the column into an expression.
      for (int step = 0; step < 3 && reader.Code == cDot; ++step) {
        reader.Next();
        if (!isNameToken(reader.Code)) {
          // "a." and no name: the rest is an expression that keeps the dot.
          expression = (table.empty() ? name : table + "." + name) + ".";
          isExpression = true;
          previous = cDot;
          break;
        }
        table = table.empty() ? name : table + "." + name;
        name = reader.Lexem;
        previous = reader.Code;
        reader.Next();
      }
      if (!isExpression) {
        AfterColumnName(parser, reader.Code, reader.Lexem);
        if (reader.Code == lxAS) {
          reader.Next();
          if (reader.Code != lcEnd) {
            // Behind AS the next token is the alias whatever its kind, so a string literal is
            // accepted as well. This stays provisional: if more tokens follow, the loop below puts
            // the text back into the expression.
            alias = reader.Lexem;
            previous = reader.Code;
            reader.Next();
          }
        } else if (reader.Code == lcIdent ||
                   (IsKeywordCode(reader.Code) && reader.Code != lxFROM)) {
          alias = reader.Lexem;
          previous = reader.Code;
          reader.Next();
        }
      }
    }
    // Whatever follows up to "," or FROM outside brackets makes the column an expression.
    int32_t depth = 0;
    std::string candidate;
    bool haveCandidate = false;
    // The depth test keeps "f(a, b)" one column, and a FROM inside brackets, as in extract(year
    // from d), does not end the list.
    while (reader.Code != lcEnd &&
           !(depth == 0 && (reader.Code == cComma || reader.Code == lxFROM))) {
      const int32_t code = reader.Code;
      if (!isExpression) {
        // The reference read so far starts the text; an alias taken for it joins the text.
        expression = table.empty() ? name : table + "." + name;
        expression += alias;
        alias.clear();
        isExpression = true;
      }
      // AS outside brackets is not part of the text. Kept as the previous token, it lets the name
      // behind it become the alias candidate.
      if (depth == 0 && code == lxAS) {
        previous = code;
        reader.Next();
        continue;
      }
      if (haveCandidate) {
        expression += candidate;  // more tokens follow: it was no alias
        haveCandidate = false;
      }
      // A possible alias is held back until the column ends. For "a + b c" the text grows to a+b,
      // c waits as the candidate and becomes the alias; had another token followed, c would have
      // joined the text.
      if (depth == 0 && (code == lcIdent || IsKeywordCode(code)) && precedesAlias(previous)) {
        candidate = reader.Lexem;
        haveCandidate = true;
      } else {
        expression += reader.Lexem;
      }
      if (code == cLeftBracket)
        ++depth;
      else if (code == cRightBracket && depth > 0)
        --depth;
      previous = code;
      reader.Next();
    }
    if (haveCandidate) alias = candidate;
    // NULL as a plain reference is the null constant, in any letter case.
    if (!isExpression && table.empty() && !name.empty() && parser.IsNullKeyword(UpperCase(name))) {
      isExpression = true;
      expression = "NULL";
    }
    // An item without content, as between the commas of "a,,b", adds no column.
    if (isExpression ? !expression.empty() : !name.empty()) {
      Owned<TQVColumnInfo> column = TQVColumnInfo::Create();
      if (isExpression) {
        column->Expression = expression;
      } else {
        // Folded where unquoted and stored without quotes. A star passes unchanged, because in
        // this mode nothing is quoted.
        column->Name = NormalizeName(name, false, true);
        column->Table = NormalizeName(table, false, true);
      }
      column->TableIndex = -1;
      column->Alias = NormalizeName(alias, false, true);
      Columns.Add(std::move(column));
    }
    if (reader.Code != cComma) break;
    reader.Next();
  }
}

}  // namespace tvx
