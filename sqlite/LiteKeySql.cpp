// A small scanner of SQLite's tokens (blanks, comments, quoted names and strings, words and
// single characters), enough to find the statement kind and a KEY clause.
#include "sqlite/LiteKeySql.h"

#include <strings.h>
#include <array>
#include <cstring>

#include "sqlite/engine/LiteGlue.h"

namespace tvx {

namespace {

enum TTokenKind : uint8_t { tkWord, tkQuoted, tkString, tkSymbol };

struct TToken {
  std::string_view Text;  // a quoted token without its quotes
  TTokenKind Kind = tkSymbol;
};

bool IsWordChar(char Ch) {
  const auto c = static_cast<unsigned char>(Ch);
  return c >= 0x80 || c == '_' || c == '$' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

class TScanner {
 public:
  explicit TScanner(std::string_view Text) : FText(Text) {}

  // The next token; false at the end of the text.
  bool Next(TToken& Token) {
    SkipBlanks();
    if (FPos >= FText.size()) return false;
    const char ch = FText[FPos];
    if (ch == '\'' || ch == '"' || ch == '`' || ch == '[') {
      const char close = ch == '[' ? ']' : ch;
      const size_t start = ++FPos;
      while (FPos < FText.size()) {
        if (FText[FPos] == close) {
          // A doubled quote stands for one (not inside brackets).
          if (close != ']' && FPos + 1 < FText.size() && FText[FPos + 1] == close) {
            FPos += 2;
            continue;
          }
          break;
        }
        ++FPos;
      }
      Token.Text = FText.substr(start, FPos - start);
      Token.Kind = ch == '\'' ? tkString : tkQuoted;
      if (FPos < FText.size()) ++FPos;
      return true;
    }
    const size_t start = FPos;
    if (IsWordChar(ch)) {
      while (FPos < FText.size() && IsWordChar(FText[FPos])) ++FPos;
      Token.Kind = tkWord;
    } else {
      ++FPos;
      Token.Kind = tkSymbol;
    }
    Token.Text = FText.substr(start, FPos - start);
    return true;
  }

 private:
  void SkipBlanks() {
    while (FPos < FText.size()) {
      if (static_cast<unsigned char>(FText[FPos]) <= ' ') {
        ++FPos;
      } else if (FText.compare(FPos, 2, "--") == 0) {
        const size_t end = FText.find('\n', FPos);
        FPos = end == std::string_view::npos ? FText.size() : end + 1;
      } else if (FText.compare(FPos, 2, "/*") == 0) {
        const size_t end = FText.find("*/", FPos + 2);
        FPos = end == std::string_view::npos ? FText.size() : end + 2;
      } else {
        return;
      }
    }
  }

  std::string_view FText;
  size_t FPos = 0;
};

bool SameWord(std::string_view Text, const char* Word) {
  return Text.size() == std::strlen(Word) && strncasecmp(Text.data(), Word, Text.size()) == 0;
}

bool IsName(const TToken& Token) { return Token.Kind == tkWord || Token.Kind == tkQuoted; }

bool IsKeyPragmaName(std::string_view Name) {
  static constexpr std::array cNames = {"key",     "rekey",     "hexkey",    "hexrekey",
                                        "textkey", "textrekey", "encryption"};
  for (const char* name : cNames) {
    if (SameWord(Name, name)) return true;
  }
  return false;
}

// PRAGMA [schema.]name ...
bool PragmaRequestsKey(TScanner& Scanner) {
  TToken name;
  if (!Scanner.Next(name) || !IsName(name)) return false;
  TToken dot;
  if (Scanner.Next(dot) && dot.Kind == tkSymbol && dot.Text == ".") {
    if (!Scanner.Next(name) || !IsName(name)) return false;
  }
  return IsKeyPragmaName(name.Text);
}

// ATTACH [DATABASE] file AS name KEY key: a KEY word after the name, outside parentheses.
bool AttachRequestsKey(TScanner& Scanner) {
  TToken token;
  int depth = 0;
  int afterAs = -1;  // tokens since AS at depth 0
  while (Scanner.Next(token)) {
    if (token.Kind == tkSymbol) {
      if (token.Text == "(") ++depth;
      if (token.Text == ")") --depth;
    }
    if (depth != 0) continue;
    if (afterAs < 0) {
      if (token.Kind == tkWord && SameWord(token.Text, "AS")) afterAs = 0;
      continue;
    }
    if (++afterAs >= 2 && token.Kind == tkWord && SameWord(token.Text, "KEY")) return true;
  }
  return false;
}

}  // namespace

bool LiteSqlRequestsKey(std::string_view Sql) {
  TScanner scanner(Sql);
  TToken first;
  if (!scanner.Next(first) || first.Kind != tkWord) return false;
  if (SameWord(first.Text, "PRAGMA")) return PragmaRequestsKey(scanner);
  if (SameWord(first.Text, "ATTACH")) return AttachRequestsKey(scanner);
  return false;
}

bool LiteUriRequestsKey(const std::string& Uri) {
  int start = 0, length = 0;
  for (int next = 0; (next = LiteGlueUriKeySpan(Uri.c_str(), next, &start, &length)) >= 0;) {
    if (length > 0) return true;
  }
  return false;
}

}  // namespace tvx
