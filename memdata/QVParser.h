// The table-driven lexer shared by the filter, SQL and connection-string parsers.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/QVTypes.h"
#include "core/Rtl.h"

namespace tvx {

class Encoding;
class TStream;

inline constexpr TResString SUnknownSymbol{"qvparser.sunknownsymbol",
                                           "Parser: The unknown symbol $%s  '%s'"};

// Token codes of the lexer; codes above 0 are symbols and keywords of the parser's tables.
inline constexpr int32_t lcEnd = 0;
inline constexpr int32_t lcSymbol = -102;  // a symbol character not in the symbol table
inline constexpr int32_t lcIdent = -103;   // identifier or quoted identifier
inline constexpr int32_t lcNumber = -105;
inline constexpr int32_t lcString = -106;
inline constexpr int32_t lcBlank = -107;    // only with OmitBlank off
inline constexpr int32_t lcComment = -108;  // only with OmitComment off

// Codes of the SQL keyword table.
inline constexpr int32_t lxALL = 100, lxAND = 101, lxAS = 102, lxBEGIN = 103, lxBY = 104,
                         lxCASE = 105, lxCOMMIT = 106, lxDELETE = 108, lxDESC = 109,
                         lxDISTINCT = 110, lxELSE = 111, lxEND = 112, lxEXECUTE = 113,
                         lxFETCH = 114, lxFOR = 115, lxFROM = 116, lxFULL = 117, lxGROUP = 118,
                         lxHAVING = 119, lxINNER = 120, lxINSERT = 121, lxINTERSECT = 122,
                         lxINTO = 123, lxIS = 124, lxJOIN = 125, lxLEFT = 126, lxLIMIT = 127,
                         lxLOCK = 128, lxMINUS = 129, lxNOT = 130, lxOFFSET = 131, lxON = 132,
                         lxOR = 134, lxORDER = 135, lxOUTER = 137, lxRELEASE = 142,
                         lxRETURNING = 143, lxRIGHT = 144, lxROLLBACK = 145, lxSAVEPOINT = 146,
                         lxSELECT = 147, lxSET = 148, lxTHEN = 149, lxTO = 150, lxTRANSACTION = 151,
                         lxUNION = 152, lxUPDATE = 153, lxWHEN = 154, lxWHERE = 155, lxWITH = 156,
                         lxVALUES = 157, lxCONFLICT = 161;

// A sorted table of lexeme texts (upper case) and their codes, with an index by length.
class TLexemList : public TIntValueStringList {
 public:
  TLexemList() = default;

  // The item indexes of the keys of Length characters, in table order; nil beyond MaxLength.
  const std::vector<int32_t>* GetLengthIndex(int32_t Length) const;
  int32_t MaxLength() const;

 protected:
  void Changed() override;

 private:
  void BuildIndex() const;

  mutable std::mutex FLock;
  mutable std::atomic<bool> FIndexBuilt{false};
  mutable std::vector<std::vector<int32_t>> FLengthIndex;
};

// An ordered list of clause codes.
class TClauseList {
 public:
  TClauseList() = default;
  TClauseList(std::initializer_list<int32_t> Codes) : FItems(Codes) {}
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  int32_t GetItem(int32_t Index) const;
  void SetItem(int32_t Index, int32_t Code);
  int32_t Add(int32_t Code);
  int32_t IndexOf(int32_t Code) const noexcept;

 private:
  std::vector<int32_t> FItems;
};

// The process-wide tables, built on first use and never changed afterwards.
const TLexemList& BaseSymbolLexems();
const TLexemList& BaseKeywordLexems();
const TLexemList& SQLSymbolLexems();
const TLexemList& SQLKeywordLexems();
const TClauseList& SQLClauseList();

// A tokenizer over an 8-bit text (or a stream). Build through Create so that the dialect's
// InitParser runs.
class TParser {
 public:
  static constexpr int32_t StreamBlockSize = 65536;

  // A parser of class T over Text, initialised.
  template <typename T = TParser>
  static std::unique_ptr<T> Create(std::string Text) {
    auto p = std::make_unique<T>(std::move(Text));
    p->InitParser();
    return p;
  }
  // A parser of class T over Size bytes of Stream from its position (-1: to its end),
  // decoded by AEncoding (nil: Encoding::Default()).
  template <typename T = TParser>
  static std::unique_ptr<T> CreateFromStream(TStream& Stream, int64_t Size = -1,
                                             const Encoding* AEncoding = nullptr) {
    auto p = std::make_unique<T>(std::string());
    p->AttachStream(Stream, Size, AEncoding);
    p->InitParser();
    return p;
  }

  explicit TParser(std::string AText);
  virtual ~TParser();
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  virtual void InitParser();
  virtual bool IsSymbol(char Ch) const;
  virtual bool IsAlpha(char Ch) const;
  virtual bool IsNumber(char Ch) const;
  virtual bool IsStringQuote(char Ch) const;
  virtual void ToRightQuoteLines(char Quote);
  virtual void ToRightQuote(char Quote);
  virtual bool IsIdentQuote(char Ch) const;
  virtual bool IsInlineComment(char Ch, int32_t APos);
  virtual void Reset();
  // The next token's code and text.
  virtual int32_t GetNext(std::string& ALexem);

  void SetText(std::string AText);
  int32_t GetNextCode();
  void Back() noexcept;
  // Reads tokens until Code or the end; with SkipBrackets Code counts only outside brackets.
  int32_t ToLexem(int32_t Code, bool SkipBrackets = false);
  // Reads tokens until one of Codes outside brackets, an unmatched ")" when asked, or the end.
  int32_t ToLexemAny(std::span<const int32_t> Codes, bool StopAtUnmatchedBracket = false);
  int32_t ToLexemAny(std::initializer_list<int32_t> Codes, bool StopAtUnmatchedBracket = false) {
    return ToLexemAny(std::span<const int32_t>(Codes.begin(), Codes.size()),
                      StopAtUnmatchedBracket);
  }
  // True when the rest of the text holds a token whose whole text is Text.
  bool ContainsLexem(std::string_view AText);

  static bool IsSymbolCode(int32_t Code) noexcept { return Code >= 1 && Code <= 28; }
  std::string GetSymbolText(int32_t Code) const;
  // The item index of the table key equal to Length characters from Start (1-based), or -1.
  int32_t FindLexem(int32_t Start, int32_t Length, const TLexemList& List) const;

  // 0-based offsets into the whole text.
  int64_t GetCurrPos() const noexcept { return FBlockOffset + Pos - 1; }
  int64_t GetPrevPos() const noexcept { return FBlockOffset + PrevPos - 1; }
  int64_t GetPrevPrevPos() const noexcept { return PrevPrevPos - 1; }
  int64_t GetCurrLine() const noexcept { return CurrLine; }
  int64_t GetPrevLine() const noexcept { return PrevLine; }
  int32_t GetCurrCol() const noexcept { return Pos - CurrBegLine; }
  int32_t GetPrevCol() const noexcept { return PrevPos - PrevBegLine; }
  TStream* GetStream() const noexcept { return FStream; }
  const std::string& GetLexem() const noexcept { return Lexem; }
  int32_t GetLastCode() const noexcept { return LastCode; }

  bool OmitBlank = true;
  bool OmitComment = false;
  bool NoInlineComment = false;
  bool Uppercase = true;
  bool QuotedString = false;
  char DecimalSeparator = '.';
  std::string CommentBegin = "/*";
  std::string CommentEnd = "*/";
  const TLexemList* SymbolLexems = nullptr;
  const TLexemList* KeywordLexems = nullptr;

 protected:
  // The core: one token code; sets the lexeme span.
  int32_t GetNextToken();
  // True when the character at 1-based position P exists (stream mode reads on demand).
  bool HasChar(int32_t P);
  char At(int32_t P) const noexcept { return Text[static_cast<size_t>(P - 1)]; }
  void SkipLineEnd();

  std::string Text;
  int32_t TextLength = 0;
  int32_t Pos = 1;
  int32_t PrevPos = 1;
  int64_t PrevPrevPos = 1;
  int64_t CurrLine = 0;
  int64_t PrevLine = 0;
  int32_t CurrBegLine = 1;
  int32_t PrevBegLine = 1;
  int32_t LexemPos = -1;
  int32_t LexemLength = 0;
  int32_t LastCode = lcBlank;
  std::string Lexem;

 private:
  void AttachStream(TStream& Stream, int64_t Size, const Encoding* AEncoding);
  bool ReadBlock();
  void DropBlocksBefore(int32_t P);
  bool Matches(int32_t P, std::string_view S);
  int32_t SymbolToken(int32_t Start);

  // Stream mode: the kept blocks are concatenated in Text; FBlockSizes holds their sizes.
  TStream* FStream = nullptr;
  const Encoding* FEncoding = nullptr;
  int64_t FStreamStart = 0;
  int64_t FStreamSize = 0;
  int64_t FBytesRead = 0;
  int64_t FTotalChars = 0;
  int64_t FInitialTotalChars = 0;
  int64_t FBlockOffset = 0;
  std::vector<int32_t> FBlockSizes;
  std::vector<uint8_t> FBlockBuffer;
  int32_t FSymbolIndex = -1;  // table item of the last symbol token
  // ContainsLexem state.
  std::string FSearchText;
  bool FSearchFound = false;
};

// The SQL dialect: SQL keywords and symbols, identifiers may hold "#" and "$", double-quoted
// identifiers, "--" comments and the ordered clause list.
class TSQLParser : public TParser {
 public:
  // Set up for SQL already, also when built without Create.
  explicit TSQLParser(std::string AText);

  void InitParser() override;
  bool IsAlpha(char Ch) const override;
  bool IsStringQuote(char Ch) const override;
  bool IsIdentQuote(char Ch) const override;
  bool IsInlineComment(char Ch, int32_t APos) override;

  virtual bool IsTableSeparator(int32_t Code) const;
  virtual bool IsNotStringLiteral(int32_t Code) const { return Code != lcString; }
  virtual bool IsSelectModifier(int32_t Code) const { return Code == lxALL || Code == lxDISTINCT; }
  virtual bool IsFunctionOrConst(int32_t) const { return false; }
  virtual bool IsNullKeyword(std::string_view ALexem) const { return ALexem == "NULL"; }
  virtual bool IsQuasiKeyword(int32_t) const { return false; }

  bool IsClause(int32_t Code) const;
  // -2 when either is no clause; else the sign of their distance in the clause list.
  int32_t CompareClauses(int32_t Code1, int32_t Code2) const;

  const TClauseList* ClauseList = nullptr;
};

// A parser class reference: creates an initialised parser of its class.
struct TParserClass {
  virtual ~TParserClass() = default;
  virtual std::unique_ptr<TParser> Create(std::string Text) const = 0;
  virtual std::unique_ptr<TParser> CreateFromStream(TStream& Stream, int64_t Size = -1,
                                                    const Encoding* AEncoding = nullptr) const = 0;
};

// The class reference of parser class T.
template <typename T>
struct TParserClassOf final : TParserClass {
  std::unique_ptr<TParser> Create(std::string Text) const override {
    return TParser::Create<T>(std::move(Text));
  }
  std::unique_ptr<TParser> CreateFromStream(TStream& Stream, int64_t Size = -1,
                                            const Encoding* AEncoding = nullptr) const override {
    return TParser::CreateFromStream<T>(Stream, Size, AEncoding);
  }
  static const TParserClass& Instance() {
    static const TParserClassOf instance;
    return instance;
  }
};

// SQL clause helpers (QVParserClauses.cpp). Positions are 1-based string indexes; MacroText
// is a lexeme that disqualifies a clause keyword directly after it (callers pass "&").
std::string GetClause(const std::string& SQL, const TParserClass& ParserClass, bool OmitComment,
                      int32_t ClauseCode, std::string_view MacroText);
std::string GetFromClause(const std::string& SQL, const TParserClass& ParserClass, bool OmitComment,
                          std::string_view MacroText);
std::string GetWhereClause(const std::string& SQL, const TParserClass& ParserClass,
                           bool OmitComment, std::string_view MacroText);
// The ORDER BY list, trimmed.
std::string GetOrderByClause(const std::string& SQL, const TParserClass& ParserClass);
// Where a new condition goes (WherePos and EndPos -1 without a SELECT); Condition comes back
// decorated for insertion.
void InsertWhereCondition(const std::string& SQL, std::string& Condition,
                          const TParserClass& ParserClass, bool OmitComment,
                          std::string_view MacroText, int64_t& WherePos, int64_t& EndPos);
// Condition joined to the WHERE clause by AND, or a new WHERE clause.
std::string AddWhereCondition(const std::string& SQL, const std::string& Condition,
                              const TParserClass& ParserClass, bool OmitComment,
                              std::string_view MacroText);
// The WHERE condition replaced by Condition, or a new WHERE clause.
std::string AddWhereConditionEx(const std::string& SQL, const std::string& Condition,
                                const TParserClass& ParserClass, bool OmitComment,
                                std::string_view MacroText);
// The WHERE clause replaced, or removed when Condition is empty.
std::string SetWhereClause(const std::string& SQL, const std::string& Condition,
                           const TParserClass& ParserClass, bool OmitComment);
// The ORDER BY list replaced (";" in Fields becomes ","), or the clause removed when empty.
std::string SetOrderByClause(const std::string& SQL, const std::string& Fields,
                             const TParserClass& ParserClass);

}  // namespace tvx
