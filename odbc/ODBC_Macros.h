// The ODBC escape translator: outer joins, LIKE escapes, date, time, timestamp and GUID
// literals and scalar functions ({oj ...}, {escape ...}, {d ...}, {fn ...}) read from lexer
// tokens and written back as the database's SQL; the SQLite translator with its function table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Rtl.h"
#include "memdata/QVParser.h"

namespace tvx {

class TODBCConnection;

// Deeper nesting of clauses and parentheses than this raises EEscapeDepth.
inline constexpr int32_t cMaxEscapeDepth = 256;

// Escape clauses or parentheses nested deeper than cMaxEscapeDepth (the statement reports it
// as 42000).
class EEscapeDepth : public Exception {
 public:
  using Exception::Exception;
};

// The base translator keeps every clause's content; KeepEscapeSyntax writes the braces back.
// Texts are read with the connection's lexer class. Posts nothing: lexer failures and
// EEscapeDepth leave as exceptions.
class TODBCMacros {
 public:
  // Connection may be null (no current catalog or user then).
  explicit TODBCMacros(TODBCConnection* Connection, const TParserClass& ParserClass);
  virtual ~TODBCMacros() = default;
  TODBCMacros(const TODBCMacros&) = delete;
  TODBCMacros& operator=(const TODBCMacros&) = delete;

  virtual bool KeepEscapeSyntax() const { return false; }
  virtual void TranslateScalarFunction(std::string& Text, const std::string& Name,
                                       const std::string& Args);
  virtual void TranslateConvert(std::string& Text, const std::string& Value,
                                const std::string& TypeName);
  virtual void TranslateOuterJoin(std::string& Text, TParser& Lexer);
  virtual void TranslateLikeEscape(std::string& Text, TParser& Lexer);
  virtual void TranslateDateLiteral(std::string& Text, TParser& Lexer);
  virtual void TranslateTimeLiteral(std::string& Text, TParser& Lexer);
  virtual void TranslateTimestampLiteral(std::string& Text, TParser& Lexer);
  virtual void TranslateGuidLiteral(std::string& Text, TParser& Lexer);
  virtual void TranslateFunctionEscape(std::string& Text, TParser& Lexer);

  // The whole SQL text with every escape clause translated; a clause without a translation
  // ({call ...}, an unknown word) keeps its text. This is what SQLNativeSql answers and what
  // the statement hands to the command.
  std::string TranslateSQL(const std::string& Text);

  // The lexer stands just after a "{": reads and translates one clause up to and including its
  // "}". Text stays empty for a clause this class does not translate.
  void TranslateEscape(std::string& Text, TParser& Lexer);
  // Copies tokens up to the closing "}" (not copied) or the end, translating nested clauses;
  // with UntilParen, up to and including the ")" that closes an already read "(".
  void TranslateTokens(std::string& Text, TParser& Lexer, bool UntilParen);
  // Reads a parenthesised argument list; false when it does not close.
  bool SplitFunctionArgs(TParser& Lexer, std::vector<std::string>& Args);
  // SplitFunctionArgs over Text; false and Args empty when the list does not close. Rest
  // receives what follows the closing ")".
  bool ParseArgList(std::vector<std::string>& Args, const std::string& Text,
                    std::string* Rest = nullptr);
  // Two parts around the first Keyword outside parentheses, each trimmed, "NULL" when empty.
  void SplitAtKeyword(std::vector<std::string>& Parts, const std::string& Text,
                      std::string_view Keyword);
  // The ODBC SQL type code of a CONVERT target ("SQL_VARCHAR(20)": 12, Rest "(20)"); 0 for an
  // unknown name.
  static int16_t ParseSQLTypeName(std::string_view Text, std::string& Rest);

  // A lexer of the connection's class over Text: blanks returned, quotes and text case kept.
  std::unique_ptr<TParser> CreateLexer(std::string Text) const;

 protected:
  TODBCConnection* GetConnection() const noexcept { return FConnection; }
  // The content of a clause: TranslateTokens up to its "}".
  std::string ReadContent(TParser& Lexer);
  // Keep-syntax wrapping: "{" + Head + Content + "}" or Content.
  std::string Wrap(std::string_view Head, const std::string& Content) const;

 private:
  friend class TEscapeDepthGuard;
  // A nested clause: its translation, or its own text when it has none.
  std::string TranslateNested(TParser& Lexer);
  // TranslateEscape; false when no translator took the clause (Head: the word read).
  bool TranslateEscapeHead(std::string& Text, TParser& Lexer, std::string& Head);

  TODBCConnection* FConnection;
  const TParserClass& FParserClass;
  int32_t FDepth = 0;
};

// The SQLite translator: scalar functions and CONVERT from one table, literals as quoted
// texts.
class TODBCSqliteMacros : public TODBCMacros {
 public:
  using TODBCMacros::TODBCMacros;

  void TranslateScalarFunction(std::string& Text, const std::string& Name,
                               const std::string& Args) override;
  void TranslateConvert(std::string& Text, const std::string& Value,
                        const std::string& TypeName) override;
  void TranslateDateLiteral(std::string& Text, TParser& Lexer) override;
  void TranslateTimeLiteral(std::string& Text, TParser& Lexer) override;
  void TranslateTimestampLiteral(std::string& Text, TParser& Lexer) override;
  void TranslateGuidLiteral(std::string& Text, TParser& Lexer) override;
};

// One scalar function the SQLite translator knows: its ODBC name, argument count, SQLite form
// ("%1".."%9" stand for the arguments; an empty form has its own code) and its bit in the info
// type Info (49 numeric, 50 string, 51 system, 52 date and time).
struct TSqliteScalarFunction {
  std::string_view Name;
  int8_t ArgCount;
  std::string_view Form;
  uint16_t Info;
  uint32_t Bit;
};
std::span<const TSqliteScalarFunction> SqliteScalarFunctions();
// The mask of info type 49 to 52: the bits of the functions translated.
uint32_t SqliteFunctionMask(uint16_t InfoType);
// The SQL_CVT_* mask of the targets that TranslateConvert writes.
uint32_t SqliteConvertMask();

// Appends Piece, with a blank first when the last character of Text and the first of Piece
// could read as one token ("a"+"b", "/"+"*", "'"+"'"): a translation never joins with its
// neighbours into another token.
void AppendSeparated(std::string& Text, std::string_view Piece);

// Text as an SQL string literal: in single quotes, quotes inside doubled.
std::string QuoteSQLString(std::string_view Text);

}  // namespace tvx
