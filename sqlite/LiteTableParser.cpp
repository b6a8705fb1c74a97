// ParseCreateTable: a walk over the SQLite lexer's tokens of one CREATE TABLE text that picks
// out the column names and the table's constraints with their columns.
#include <memory>

#include "core/RtlStrings.h"
#include "sqlite/LiteMetaData.h"
#include "sqlite/LiteParser.h"

namespace tvx {

namespace {

constexpr int32_t cLeftBracket = 8, cRightBracket = 9, cComma = 12;

bool IsWord(int32_t Code) { return Code == lcIdent || Code >= 100; }

// The name a quoted identifier stands for: "..." and `...` with their doubled quote made
// single, [...] as it stands; anything else unchanged.
std::string UnQuoteName(std::string_view Token) {
  if (Token.size() < 2) return std::string(Token);
  const char first = Token.front();
  const char close = first == '[' ? ']' : first;
  if ((first != '"' && first != '`' && first != '[') || Token.back() != close)
    return std::string(Token);
  const std::string_view inner = Token.substr(1, Token.size() - 2);
  std::string name;
  name.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    name += inner[i];
    if (first != '[' && inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return name;
}

// The token stream; the lexer's error for a byte it has no token for ends the text.
class TTokens {
 public:
  explicit TTokens(std::string_view SQL)
      : FSQL(SQL), FParser(TParser::Create<TLiteParser>(std::string(SQL))) {
    FParser->Uppercase = false;
  }
  int32_t Next() {
    if (FEnded) return lcEnd;
    try {
      const int32_t code = FParser->GetNext(Lexem);
      if (code == lcEnd) FEnded = true;
      // The lexer ends a quoted name at a doubled quote ("a""b"): the pieces are joined again.
      while (code == lcIdent && Lexem.size() >= 2 && (Lexem[0] == '"' || Lexem[0] == '`') &&
             Lexem.back() == Lexem[0] && NextCharIs(Lexem[0])) {
        std::string piece;
        if (FParser->GetNext(piece) != lcIdent) break;
        Lexem += piece;
      }
      return code;
    } catch (const Exception&) {
      FEnded = true;
      Lexem.clear();
      return lcEnd;
    }
  }
  void Back() noexcept { FParser->Back(); }
  std::string Lower() const { return LowerCase(Lexem); }

  std::string Lexem;

 private:
  bool NextCharIs(char Ch) const {
    const int64_t at = FParser->GetCurrPos();
    return at >= 0 && static_cast<size_t>(at) < FSQL.size() && FSQL[static_cast<size_t>(at)] == Ch;
  }

  std::string_view FSQL;
  std::unique_ptr<TLiteParser> FParser;
  bool FEnded = false;
};

class TTableParser {
 public:
  TTableParser(std::string_view SQL, TTableMembers& Members) : FTokens(SQL), FMembers(Members) {}

  void Run() {
    int32_t code;
    do code = FTokens.Next();
    while (code != lcEnd && code != cLeftBracket);
    if (code == lcEnd) return;
    ReadColumns();
  }

 private:
  static bool StartsTableConstraint(std::string_view Lower) {
    return Lower == "constraint" || Lower == "primary" || Lower == "foreign" || Lower == "check" ||
           Lower == "unique";
  }

  void AddColumnConstraint(TConstraintType Kind) {
    TConstraintInfo c;
    c.Kind = Kind;
    c.Columns.push_back({static_cast<int32_t>(FMembers.Columns.size()) - 1, false});
    FMembers.Constraints.push_back(std::move(c));
  }

  // Applies the bracket and comma rules to Code; answers what comes next.
  enum TStep : uint8_t { stGoOn, stNextDefinition, stStop };
  TStep Structure(int32_t Code) {
    switch (Code) {
      case lcEnd:
        return stStop;
      case cComma:
        return FDepth == 0 ? stNextDefinition : stGoOn;
      case cLeftBracket:
        ++FDepth;
        return stGoOn;
      case cRightBracket:
        if (FDepth == 0) return stStop;
        --FDepth;
        return stGoOn;
      default:
        return stGoOn;
    }
  }

  void ReadColumns() {
    for (;;) {
      const int32_t code = FTokens.Next();
      if (!IsWord(code)) return;
      if (StartsTableConstraint(FTokens.Lower())) return ReadTableConstraints();
      TColumnInfo& column = FMembers.Columns.emplace_back();
      column.Name = UnQuoteName(FTokens.Lexem);
      FDepth = 0;
      if (!ReadDefinition()) return;
    }
  }

  // The tokens after a column's name; false when the table ends.
  bool ReadDefinition() {
    for (;;) {
      int32_t code = FTokens.Next();
      if (IsWord(code)) {
        const std::string word = FTokens.Lower();
        if (word == "primary") {
          AddColumnConstraint(ctPrimaryKey);
          FTokens.Next();  // KEY
          code = FTokens.Next();
        } else if (word == "unique") {
          AddColumnConstraint(ctUnique);
        } else if (word == "default") {
          code = FTokens.Next();
        }
      }
      switch (Structure(code)) {
        case stGoOn:
          break;
        case stNextDefinition:
          return true;
        case stStop:
          return false;
      }
    }
  }

  void ReadTableConstraints() {
    for (;;) {
      if (FTokens.Lower() == "constraint") {
        int32_t code;
        do {
          code = FTokens.Next();
        } while (code != lcEnd && !(IsWord(code) && StartsTableConstraint(FTokens.Lower()) &&
                                    FTokens.Lower() != "constraint"));
        if (code == lcEnd) return;
      }
      const std::string word = FTokens.Lower();
      int32_t code;
      do code = FTokens.Next();
      while (code != lcEnd && code != cLeftBracket);
      if (code == lcEnd) return;
      TConstraintInfo c;
      c.Kind = word == "primary"   ? ctPrimaryKey
               : word == "unique"  ? ctUnique
               : word == "foreign" ? ctForeignKey
                                   : ctCheck;
      ReadConstraintColumns(c);
      FMembers.Constraints.push_back(std::move(c));
      // The rest of the constraint.
      FDepth = 0;
      for (;;) {
        code = FTokens.Next();
        if (code == lcEnd) return;
        if (code == cComma && FDepth == 0) break;
        if (code == cRightBracket && FDepth == 0) return;
        if (code == cLeftBracket) ++FDepth;
        if (code == cRightBracket) --FDepth;
      }
      if (FTokens.Next() == lcEnd) return;
    }
  }

  // The bracketed list after the constraint's word, up to its own closing bracket: every token
  // that names a column adds that column. Nested brackets (a CHECK expression) are counted.
  void ReadConstraintColumns(TConstraintInfo& C) {
    int32_t depth = 0;
    for (;;) {
      int32_t code = FTokens.Next();
      if (code == lcEnd) return;
      if (code == cRightBracket) {
        if (depth == 0) return;
        --depth;
        continue;
      }
      if (code == cLeftBracket) {
        ++depth;
        continue;
      }
      if (code == cComma) continue;
      const int32_t index = FindColumn(LowerCase(UnQuoteName(FTokens.Lexem)));
      if (index < 0) continue;
      TIndexColumnInfo column{index, false};
      code = FTokens.Next();
      if (code == cLeftBracket || code == cRightBracket)
        FTokens.Back();
      else
        column.IsDesc = FTokens.Lower() == "desc";
      C.Columns.push_back(column);
    }
  }

  int32_t FindColumn(const std::string& Lower) const {
    for (size_t i = 0; i < FMembers.Columns.size(); ++i)
      if (LowerCase(FMembers.Columns[i].Name) == Lower) return static_cast<int32_t>(i);
    return -1;
  }

  TTokens FTokens;
  TTableMembers& FMembers;
  int32_t FDepth = 0;
};

}  // namespace

void ParseCreateTable(std::string_view SQL, const std::string& TableName, TTableMembers& Members) {
  Members.Columns.clear();
  Members.Constraints.clear();
  TTableParser(SQL, Members).Run();
  const std::string table = LowerCase(TableName);
  for (TConstraintInfo& c : Members.Constraints) {
    static constexpr const char* cPrefix[] = {"pk_", "u_", "c_", "fk_"};
    c.Name = cPrefix[c.Kind] + table;
    if (c.Kind == ctPrimaryKey) continue;
    for (const TIndexColumnInfo& column : c.Columns)
      c.Name += "_" + LowerCase(Members.Columns[static_cast<size_t>(column.ColumnIndex)].Name);
  }
}

}  // namespace tvx
