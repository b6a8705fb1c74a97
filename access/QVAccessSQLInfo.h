// TSQLInfo, what the model knows of a database's SQL dialect without asking the database:
// identifier quotes and case, quoting and normalising of qualified names, string literals,
// splitting object names, and a light analysis of a SELECT's tables and select list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/QVAccessTables.h"
#include "access/QVAccessTypes.h"
#include "memdata/QVParser.h"

namespace tvx {

// The parts of a qualified object name, quotes kept. Extra is not filled by the base.
struct TSQLObjectInfo {
  std::string Name;
  std::string Schema;
  std::string Catalog;
  std::string Extra;
};

class TSQLInfo;

// The class of a dialect object; one static instance per class.
struct TSQLInfoClass {
  virtual ~TSQLInfoClass() = default;
  virtual Owned<TSQLInfo> Create(const TParserClass* ParserClass) const;
  // The class of TSQLInfo itself.
  static const TSQLInfoClass& Instance();
};

// The class of T, which has a static Create(const TParserClass*).
template <typename T>
struct TSQLInfoClassOf final : TSQLInfoClass {
  Owned<TSQLInfo> Create(const TParserClass* ParserClass) const override {
    return T::Create(ParserClass);
  }
  static const TSQLInfoClassOf& Instance() {
    static const TSQLInfoClassOf instance;
    return instance;
  }
};

// The base dialect: '"' quotes, mixed-case identifiers, ':' parameters. A provider derives its
// own class and overrides the answers. Every operation depends only on its arguments, the
// class's answers and the parser class, so one instance may serve several threads.
//
// Quoted names double every right quote inside (a""b is the name a"b); Quote writes that form
// and UnQuote reads it.
class TSQLInfo : public TQVObject {
 public:
  static Owned<TSQLInfo> Create(const TParserClass* ParserClass) {
    return Constructed(new TSQLInfo(ParserClass));
  }
  const char* ClassName() const noexcept override { return "TSQLInfo"; }

  // The lexer class of the statement analyses (null in the unit's default instance).
  const TParserClass* GetParserClass() const { return FParserClass; }

  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual char ParamPrefix() const { return ':'; }
  virtual bool IsCursorStatement(int32_t /*Code*/) const { return false; }
  virtual bool IsReturningSupported() const { return false; }

  // Longer than one character, starting with LeftQuote and ending with RightQuote.
  virtual bool IsQuoted(std::string_view Value) const;
  // Left + Value (every Right inside doubled) + Right; Value unchanged when it already is one
  // quoted name in this class's quotes.
  virtual std::string Quote(std::string_view Value, char Left, char Right) const;
  std::string QuoteDefault(std::string_view Value) const {
    return Quote(Value, LeftQuote(), RightQuote());
  }
  // The name between the quotes (doubled right quotes made single) when IsQuoted, else Value.
  // A derived class that overrides it adds `using TSQLInfo::UnQuote;` to keep the out form.
  virtual std::string UnQuote(std::string_view Value) const;
  void UnQuote(std::string& Result, std::string_view Name) const { Result = UnQuote(Name); }
  // True when an unquoted Value would not read as one identifier of IdentCase; reserved words
  // are not considered. False for an empty text.
  virtual bool QuotesNeeded(std::string_view Value) const;
  std::string QuoteIfNeed(std::string_view Value) const {
    return QuotesNeeded(Value) ? QuoteDefault(Value) : std::string(Value);
  }

  // Each "."-separated part: (False, False) the minimal form (quotes only where needed, case
  // folded), (True, False) every part quoted, (False, True) every quote removed after case
  // folding, (True, True) quotes removed and put back where needed.
  virtual std::string NormalizeName(std::string_view Value, bool QuoteNames,
                                    bool UnQuoteNames) const;
  virtual std::string NormalizeNameEx(std::string_view Value, char Left, char Right,
                                      bool QuoteNames, bool UnQuoteNames) const;
  // The SQL string literal of Value: quotes around, every "'" doubled.
  std::string ToStringConst(std::string_view Value) const;

  // Name, Schema and Catalog from the last three "."-separated parts outside quotes; parts
  // before them are dropped.
  virtual void SplitObjectName(std::string_view Name, TSQLObjectInfo& Info) const;
  // The tables and aliases of the outermost SELECT's FROM clause, added to TablesInfo. Lexer
  // errors pass out; TablesInfo leaves its update mode in any case.
  virtual void ParseTablesInfo(std::string_view SQL, TQVTablesInfo& TablesInfo) const;
  // The columns of the outermost SELECT's select list, appended to Columns.
  virtual void ParseColumnsInfo(std::string_view SQL, TQVColumnsInfo& Columns) const;
  // The items joined with Separator, each normalised (False, False) first when Normalize.
  virtual void NamesToList(std::string& Text, const std::vector<std::string>& List, bool Normalize,
                           std::string_view Separator) const;
  // List becomes the non-empty trimmed pieces of Text cut at "," and ";", each normalised
  // (False, True) when Normalize.
  virtual void NamesFromList(std::string_view Text, std::vector<std::string>& List,
                             bool Normalize) const;

 protected:
  explicit TSQLInfo(const TParserClass* ParserClass) : FParserClass(ParserClass) {}

  // Hooks of the analyses, called with the parser and its current token (which they may move
  // on): after a column reference, and after a table name (Name may be changed).
  virtual void AfterColumnName(TParser& /*Parser*/, int32_t& /*Code*/,
                               std::string& /*Lexem*/) const {}
  virtual void AfterTableName(TParser& /*Parser*/, int32_t& /*Code*/, std::string& /*Lexem*/,
                              std::string& /*Name*/) const {}
  virtual bool FirstCharQuotesNeed(char Ch, TIdentCase Case) const;
  virtual bool NextCharQuotesNeed(char Ch, TIdentCase Case) const;
  virtual bool AllowAsBeforeTableAlias() const { return true; }
  virtual bool HasTablePrefixKeyword() const { return false; }

 private:
  // A parser of the parser class over SQL (an assertion without one, or when it is no SQL
  // lexer).
  std::unique_ptr<TParser> CreateSQLParser(std::string_view SQL) const;
  // One part of NormalizeNameEx.
  std::string NormalizePart(std::string_view Part, char Left, char Right, bool QuoteNames,
                            bool UnQuoteNames) const;

  const TParserClass* FParserClass;
};

// The unit's dialect object without parser class, for code that has neither connection nor
// command; it lives until the process ends.
TSQLInfo& DefaultSQLInfo();

// The trimmed text from the 1-based position Pos up to the next ";" (or the end); Pos moves
// past that ";" (one past the end when there is none).
std::string ExtractNextItem(std::string_view Text, int32_t& Pos);

}  // namespace tvx
