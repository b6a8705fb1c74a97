// The lexer: symbol and keyword tables, token scanning, and stream mode in blocks.
#include "memdata/QVParser.h"

#include <algorithm>
#include <cstring>

#include "core/CLRClassesEncoding.h"
#include "core/QVFunctionsEncoding.h"
#include "core/RtlDateTime.h"
#include "core/RtlStreams.h"
#include "core/RtlStrings.h"

namespace tvx {

namespace {

constexpr std::string_view QVParserUnit = "QVParser";

// Keeps the unit name in one place for the internal checks of SymbolToken and GetNextCode. It
// throws and does not return, so the code after a call can rely on the checked condition.
[[noreturn]] void ParserAssert(std::string_view Text) {
  throw EAssertionFailed(QVParserUnit, Text);
}

// Folds ASCII letters only ('a' 97 becomes 'A' 65). Bytes from 0x80 up pass unchanged, so UTF-8
// sequences stay intact and the result does not depend on a locale.
char UpAscii(char C) noexcept { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

struct TLexemEntry {
  const char* Text;
  int32_t Code;
};

// Sorts once after the last Add, so the tables below may list their entries in whatever order
// reads best. FindLexem needs the sorted order for its binary search.
void Fill(TLexemList& List, std::initializer_list<TLexemEntry> Entries) {
  for (const TLexemEntry& e : Entries) List.Add(e.Text, e.Code);
  List.Sort();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TLexemList

void TLexemList::Changed() {
  // Taken so that the index is not cleared while BuildIndex is filling it. Pointers handed out
  // earlier by GetLengthIndex are invalid after this.
  std::lock_guard<std::mutex> guard(FLock);
  FIndexBuilt.store(false, std::memory_order_release);
  FLengthIndex.clear();
}

// Groups the item numbers by key length, on first use after a change. The flag is tested once
// without the lock for the common case, and again under it because another thread may have built
// the index in between.
void TLexemList::BuildIndex() const {
  if (FIndexBuilt.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(FLock);
  if (FIndexBuilt.load(std::memory_order_relaxed)) return;
  // Slot n holds the keys of length n. Slot 0 is there from the start and stays empty, which makes
  // MaxLength answer 0 for a list without keys.
  std::vector<std::vector<int32_t>> index(1);
  for (int32_t i = 0; i < Count(); ++i) {
    const size_t n = GetKey(i).size();
    if (n == 0) continue;
    if (index.size() < n + 1) index.resize(n + 1);
    // Items are visited in ascending order, so each slot keeps the sort order of the list, as
    // FindLexem requires.
    index[n].push_back(i);
  }
  FLengthIndex = std::move(index);
  // Set only after the index is in place: a reader that sees true with the acquire load also sees
  // the finished index.
  FIndexBuilt.store(true, std::memory_order_release);
}

// Answers nullptr for a length beyond the longest key, and an empty slot for a shorter length that
// no key has; callers must handle both. The pointer refers to the list's own index and holds until
// the next Changed.
const std::vector<int32_t>* TLexemList::GetLengthIndex(int32_t Length) const {
  BuildIndex();
  if (Length < 0 || static_cast<size_t>(Length) >= FLengthIndex.size()) return nullptr;
  return &FLengthIndex[static_cast<size_t>(Length)];
}

int32_t TLexemList::MaxLength() const {
  BuildIndex();
  return static_cast<int32_t>(FLengthIndex.size()) - 1;
}

// ---------------------------------------------------------------------------------------------
// TClauseList

int32_t TClauseList::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return FItems[static_cast<size_t>(Index)];
}

void TClauseList::SetItem(int32_t Index, int32_t Code) {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  FItems[static_cast<size_t>(Index)] = Code;
}

int32_t TClauseList::Add(int32_t Code) {
  FItems.push_back(Code);
  return Count() - 1;
}

// A linear search giving the first position, or -1. The position carries meaning: CompareClauses
// uses it as the rank of a clause.
int32_t TClauseList::IndexOf(int32_t Code) const noexcept {
  auto it = std::find(FItems.begin(), FItems.end(), Code);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// ---------------------------------------------------------------------------------------------
// Tables

const TLexemList& BaseSymbolLexems() {
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    Fill(*l, {{"!", 1},  {"\"", 2}, {"#", 3},   {"$", 4},  {"%", 5},  {"&", 6},  {"'", 7},
              {"(", 8},  {")", 9},  {"*", 10},  {"+", 11}, {",", 12}, {"-", 13}, {".", 14},
              {"/", 15}, {":", 16}, {";", 17},  {"<", 18}, {"=", 19}, {">", 20}, {"?", 21},
              {"@", 22}, {"[", 23}, {"\\", 24}, {"]", 25}, {"^", 26}, {"_", 27}, {"`", 28}});
    return l;
  }();
  return *list;
}

const TLexemList& BaseKeywordLexems() {
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    Fill(*l, {{"AND", 29}, {"NOT", 30}, {"OR", 31}});
    return l;
  }();
  return *list;
}

// Symbols shared with the base table keep the same codes. A symbol character without an entry
// here, such as "<" or "+", is still scanned, but comes back as lcSymbol with a length of 1.
const TLexemList& SQLSymbolLexems() {
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    Fill(*l, {{"*", 10},
              {",", 12},
              {".", 14},
              {"/", 15},
              {":", 16},
              {";", 17},
              {"=", 19},
              {"(", 8},
              {")", 9},
              {"@", 22},
              {"?", 21}});
    return l;
  }();
  return *list;
}

// Keys must be upper case, because FindLexem folds only the scanned text. The longest key is
// TRANSACTION with 11 characters, so an identifier of 12 or more is rejected by its length alone.
const TLexemList& SQLKeywordLexems() {
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    Fill(*l, {{"ALL", lxALL},
              {"AND", lxAND},
              {"AS", lxAS},
              {"BEGIN", lxBEGIN},
              {"BY", lxBY},
              {"CASE", lxCASE},
              {"COMMIT", lxCOMMIT},
              {"DELETE", lxDELETE},
              {"DESC", lxDESC},
              {"DISTINCT", lxDISTINCT},
              {"ELSE", lxELSE},
              {"END", lxEND},
              {"EXECUTE", lxEXECUTE},
              {"FETCH", lxFETCH},
              {"FOR", lxFOR},
              {"FROM", lxFROM},
              {"FULL", lxFULL},
              {"GROUP", lxGROUP},
              {"HAVING", lxHAVING},
              {"INNER", lxINNER},
              {"INSERT", lxINSERT},
              {"INTO", lxINTO},
              {"IS", lxIS},
              {"JOIN", lxJOIN},
              {"LEFT", lxLEFT},
              {"LIMIT", lxLIMIT},
              {"LOCK", lxLOCK},
              {"MINUS", lxMINUS},
              {"NOT", lxNOT},
              {"OFFSET", lxOFFSET},
              {"ON", lxON},
              {"OR", lxOR},
              {"ORDER", lxORDER},
              {"OUTER", lxOUTER},
              {"RELEASE", lxRELEASE},
              {"RETURNING", lxRETURNING},
              {"RIGHT", lxRIGHT},
              {"ROLLBACK", lxROLLBACK},
              {"SAVEPOINT", lxSAVEPOINT},
              {"SELECT", lxSELECT},
              {"SET", lxSET},
              {"THEN", lxTHEN},
              {"TO", lxTO},
              {"TRANSACTION", lxTRANSACTION},
              {"UNION", lxUNION},
              {"UPDATE", lxUPDATE},
              {"WHEN", lxWHEN},
              {"WHERE", lxWHERE},
              {"WITH", lxWITH},
              {"VALUES", lxVALUES},
              {"CONFLICT", lxCONFLICT}});
    return l;
  }();
  return *list;
}

// The order is significant: CompareClauses ranks two clauses by their positions in this list.
const TClauseList& SQLClauseList() {
  static const TClauseList list{lxWHERE, lxGROUP, lxHAVING, lxUNION, lxINTERSECT, lxMINUS, lxORDER};
  return list;
}

// ---------------------------------------------------------------------------------------------
// TParser

TParser::TParser(std::string AText) : Text(std::move(AText)) {
  // Positions are 32-bit and start at 1, so text beyond INT32_MAX bytes is left out of the scan.
  TextLength = static_cast<int32_t>(std::min<size_t>(Text.size(), INT32_MAX));
  // Virtual calls do not reach a derived class during construction. A derived parser therefore
  // runs its own InitParser from its own constructor, as TSQLParser does.
  TParser::InitParser();
}

TParser::~TParser() = default;

void TParser::InitParser() {
  SymbolLexems = &BaseSymbolLexems();
  KeywordLexems = &BaseKeywordLexems();
  CommentBegin = "/*";
  CommentEnd = "*/";
  DecimalSeparator = DefaultFormatSettings().DecimalSeparator;
  OmitBlank = true;
  Uppercase = true;
  QuotedString = false;
  Reset();
}

void TParser::SetText(std::string AText) {
  // The stream is detached before Reset runs; otherwise Reset would clear the new Text and seek in
  // the old stream.
  FStream = nullptr;
  FBlockSizes.clear();
  FBlockOffset = 0;
  Text = std::move(AText);
  TextLength = static_cast<int32_t>(std::min<size_t>(Text.size(), INT32_MAX));
  Reset();
}

// Puts the scan back to the first character. Positions count from 1 and lines from 0; CurrBegLine
// is the position where the current line begins, so Pos - CurrBegLine is the offset within the
// line.
void TParser::Reset() {
  Pos = PrevPos = 1;
  PrevPrevPos = 1;
  CurrBegLine = PrevBegLine = 1;
  CurrLine = PrevLine = 0;
  LexemPos = -1;
  LexemLength = 0;
  LastCode = lcBlank;
  Lexem.clear();
  FSymbolIndex = -1;
  if (FStream) {
    // Back to the start of the stream.
    Text.clear();
    FBlockSizes.clear();
    FBlockOffset = 0;
    FBytesRead = 0;
    // ReadBlock corrects the total as it decodes, so a second pass has to start from the first
    // estimate again.
    FTotalChars = FInitialTotalChars;
    TextLength = static_cast<int32_t>(std::min<int64_t>(FTotalChars, INT32_MAX));
    FStream->Seek(FStreamStart, soBeginning);
  }
}

// Covers the printable ASCII punctuation and 0x7F, but not 0x5F: the underscore belongs to
// IsAlpha. The cast to unsigned keeps bytes from 0x80 up out of the comparisons where char is
// signed.
bool TParser::IsSymbol(char Ch) const {
  const auto c = static_cast<unsigned char>(Ch);
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) ||
         c == 0x60 || (c >= 0x7B && c <= 0x7F);
}

// Bytes from 0x80 up count as letters, so a name with multi-byte UTF-8 characters stays one
// identifier.
bool TParser::IsAlpha(char Ch) const {
  const auto c = static_cast<unsigned char>(Ch);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool TParser::IsNumber(char Ch) const { return Ch >= '0' && Ch <= '9'; }

bool TParser::IsStringQuote(char Ch) const { return Ch == '\'' || Ch == '"'; }

bool TParser::IsIdentQuote(char) const { return false; }

bool TParser::IsInlineComment(char Ch, int32_t APos) {
  return Ch == '/' && HasChar(APos + 1) && At(APos + 1) == '/';
}

void TParser::SkipLineEnd() {
  // At a CR or LF: one line end (CR LF counts once).
  const char c = At(Pos);
  ++Pos;
  // HasChar loads the next block when the CR is the last character read so far, so a CR LF split
  // over two blocks still counts once.
  if (c == '\r' && HasChar(Pos) && At(Pos) == '\n') ++Pos;
  ++CurrLine;
  CurrBegLine = Pos;
}

// Leaves Pos on the closing quote, or behind the last character when there is none. Stream mode
// takes the other form because the quote may lie in a block that is not loaded yet; that form also
// counts the line ends it passes.
void TParser::ToRightQuote(char Quote) {
  if (FStream) {
    ToRightQuoteLines(Quote);
    return;
  }
  while (Pos <= TextLength && At(Pos) != Quote) ++Pos;
}

void TParser::ToRightQuoteLines(char Quote) {
  while (HasChar(Pos)) {
    const char c = At(Pos);
    if (c == Quote) return;
    if (c == '\r' || c == '\n')
      SkipLineEnd();
    else
      ++Pos;
  }
}

// The gate for reading a character: in stream mode it loads blocks until position P is present, so
// At(P) may follow only after it answers true. Loading appends to Text and may move its storage,
// so pointers into Text must not be kept across a call.
bool TParser::HasChar(int32_t P) {
  if (P < 1) return false;
  // TextLength bounds plain text only. In stream mode it is an estimate, and what is already
  // loaded counts as present.
  if (P <= static_cast<int32_t>(Text.size())) return P <= TextLength || FStream;
  while (FStream && P > static_cast<int32_t>(Text.size()))
    if (!ReadBlock()) return false;
  return P <= static_cast<int32_t>(Text.size());
}

// Asking for the last position first loads all the characters to compare. An empty S does not
// match, so an empty CommentBegin switches block comments off.
bool TParser::Matches(int32_t P, std::string_view S) {
  if (S.empty() || !HasChar(P + static_cast<int32_t>(S.size()) - 1)) return false;
  for (size_t i = 0; i < S.size(); ++i)
    if (At(P + static_cast<int32_t>(i)) != S[i]) return false;
  return true;
}

// Binary search among the keys of exactly this length; the caller must have loaded the whole span.
// For "or" in the SQL keywords the slot is AS, BY, IS, ON, OR, TO: mid 2 gives IS, which is
// smaller, then lo 3 and mid 4 give OR. Answers the item number in the list, not its code, or -1.
int32_t TParser::FindLexem(int32_t Start, int32_t Length, const TLexemList& List) const {
  const std::vector<int32_t>* entry = List.GetLengthIndex(Length);
  if (!entry || entry->empty()) return -1;
  const char* candidate = Text.data() + (Start - 1);
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(entry->size()) - 1;
  while (lo <= hi) {
    const int32_t mid = static_cast<int32_t>(static_cast<uint32_t>(lo + hi) >> 1);
    const int32_t item = (*entry)[static_cast<size_t>(mid)];
    const std::string& key = List.GetKey(item);
    int cmp = 0;
    for (int32_t i = 0; i < Length && cmp == 0; ++i) {
      const auto k = static_cast<unsigned char>(key[static_cast<size_t>(i)]);
      // Compared as unsigned bytes, so that characters from 0x80 up rank above ASCII also where
      // char is signed.
      const auto c = static_cast<unsigned char>(UpAscii(candidate[i]));
      cmp = (k < c) ? -1 : (k > c ? 1 : 0);
    }
    if (cmp < 0)
      lo = mid + 1;
    else if (cmp > 0)
      hi = mid - 1;
    else
      return item;
  }
  return -1;
}

// Takes the longest table entry that starts here. It tries length 1, then 2 and so on, while the
// next character is also a symbol and the table has longer keys. With "<" and "<=" in a table,
// "<=5" first records length 1, then 2, and Pos ends on the 5. Shorter misses do not stop the
// search.
int32_t TParser::SymbolToken(int32_t Start) {
  const int32_t maxLength = SymbolLexems ? SymbolLexems->MaxLength() : 0;
  int32_t best = -1;
  int32_t bestLength = 0;
  for (int32_t len = 1;; ++len) {
    if (SymbolLexems && len <= maxLength) {
      const int32_t item = FindLexem(Start, len, *SymbolLexems);
      if (item >= 0) {
        best = item;
        bestLength = len;
      }
    }
    // HasChar loads the character that the next, longer FindLexem will read.
    if (len >= maxLength || !HasChar(Start + len) || !IsSymbol(At(Start + len))) break;
  }
  LexemPos = Start;
  // No entry of any tried length: one character is consumed, so the scan still moves on, and the
  // caller reads the character itself at LexemPos.
  if (best < 0) {
    Pos = Start + 1;
    LexemLength = 1;
    return lcSymbol;
  }
  Pos = Start + bestLength;
  LexemLength = bestLength;
  FSymbolIndex = best;
  const int32_t code = SymbolLexems->GetValue(best);
  // Codes above 0 mark table entries for GetNextCode and ContainsLexem, so a table may not use 0
  // or below.
  if (code <= 0) ParserAssert("Symbol with a code of 0 or below");
  return code;
}

// Scans one token from Pos and records only its span in LexemPos and LexemLength; GetNextCode
// makes the text and looks up keywords. The tests run in a fixed order: blanks, comments,
// identifiers, numbers, quotes, symbols. Comments must come before symbols, or their opening
// characters would be returned as symbols. At the end it answers lcEnd and LexemPos stays -1.
int32_t TParser::GetNextToken() {
  // Kept as a position in the whole input, unlike Pos and PrevPos, which count within the loaded
  // Text. DropBlocksBefore therefore has no need to shift it.
  PrevPrevPos = FBlockOffset + PrevPos;
  // Blocks are dropped only here, between tokens. The span just scanned and PrevPos stay valid
  // until the next call, which is what Back needs.
  if (FStream) DropBlocksBefore(Pos);
  PrevPos = Pos;
  PrevLine = CurrLine;
  PrevBegLine = CurrBegLine;
  LexemPos = -1;
  LexemLength = 0;
  FSymbolIndex = -1;
  // Runs again only after an omitted comment, since more blanks or another comment may follow it.
  for (;;) {
    if (!HasChar(Pos)) return lcEnd;
    // Blanks and line ends.
    const int32_t blankStart = Pos;
    while (HasChar(Pos)) {
      const char c = At(Pos);
      if (c == ' ' || c == '\t')
        ++Pos;
      else if (c == '\r' || c == '\n')
        SkipLineEnd();
      else
        break;
    }
    // A run of blanks and line ends is returned as one token.
    if (!OmitBlank && Pos > blankStart) {
      LexemPos = blankStart;
      LexemLength = Pos - blankStart;
      return lcBlank;
    }
    if (!HasChar(Pos)) return lcEnd;
    const char ch = At(Pos);
    // Comments.
    bool comment = false;
    const int32_t commentStart = Pos;
    // Stops in front of the line end, which the blank loop then counts. HasChar inside the test
    // loads further blocks as needed.
    if (!NoInlineComment && IsInlineComment(ch, Pos)) {
      while (HasChar(Pos) && At(Pos) != '\r' && At(Pos) != '\n') ++Pos;
      comment = true;
    } else if (Matches(Pos, CommentBegin)) {
      Pos += static_cast<int32_t>(CommentBegin.size());
      for (;;) {
        if (!HasChar(Pos)) break;
        if (Matches(Pos, CommentEnd)) {
          Pos += static_cast<int32_t>(CommentEnd.size());
          break;
        }
        if (At(Pos) == '\r' || At(Pos) == '\n')
          SkipLineEnd();
        else
          ++Pos;
      }
      comment = true;
    }
    if (comment) {
      if (OmitComment) continue;
      LexemPos = commentStart;
      LexemLength = Pos - commentStart;
      return lcComment;
    }
    const int32_t start = Pos;
    if (IsAlpha(ch)) {
      ++Pos;
      while (HasChar(Pos) && (IsAlpha(At(Pos)) || IsNumber(At(Pos)) || At(Pos) == '$')) ++Pos;
      LexemPos = start;
      LexemLength = Pos - start;
      return lcIdent;
    }
    if (IsNumber(ch)) {
      ++Pos;
      while (HasChar(Pos) && IsNumber(At(Pos))) ++Pos;
      // The separator belongs to the number only when a digit follows: "1.5" is one token, while
      // "1.x" gives the number 1, then the symbol and the identifier.
      if (HasChar(Pos + 1) && At(Pos) == DecimalSeparator && IsNumber(At(Pos + 1))) {
        Pos += 2;
        while (HasChar(Pos) && IsNumber(At(Pos))) ++Pos;
      }
      LexemPos = start;
      LexemLength = Pos - start;
      return lcNumber;
    }
    if (IsSymbol(ch)) {
      const bool stringQuote = IsStringQuote(ch);
      if (stringQuote || IsIdentQuote(ch)) {
        ++Pos;
        ToRightQuote(ch);
        const int32_t contentEnd = Pos;  // the closing quote, or past the end
        if (HasChar(Pos)) ++Pos;
        // For 'ab' with its opening quote at 5, contentEnd is 8: without QuotedString the span is
        // position 6, length 8 - 5 - 1 = 2, otherwise position 5, length 4. The scan ends at the
        // first matching quote, so 'a''b' comes back as two strings.
        if (stringQuote && !QuotedString) {
          LexemPos = start + 1;
          LexemLength = contentEnd - start - 1;
        } else {
          // Quoted identifiers keep their quotes in the span, so "select" in quotes does not match
          // the keyword SELECT.
          LexemPos = start;
          LexemLength = Pos - start;
        }
        return stringQuote ? lcString : lcIdent;
      }
      return SymbolToken(start);
    }
    // What gets here is a control character other than tab, CR and LF. The message carries its
    // code and the character itself, for example 0B for byte 0x0B. Pos still stands on it, so a
    // further call raises again.
    char hex[3];
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(ch);
    hex[0] = digits[b >> 4];
    hex[1] = digits[b & 15];
    hex[2] = '\0';
    throw Exception(SUnknownSymbol, {std::string_view(hex, 2), std::string_view(&ch, 1)});
  }
}

// Adds to the token its text in Lexem and, for an identifier found in KeywordLexems, the code of
// the keyword. Symbols take their text from the table.
int32_t TParser::GetNextCode() {
  int32_t code = GetNextToken();
  LastCode = code;  // the core's code: an identifier stays -103 here even when it is a keyword
  if (code > 0 && FSymbolIndex >= 0) {
    Lexem = SymbolLexems->GetKey(FSymbolIndex);
  } else if (LexemPos > 0) {
    // A span of length 0, as from '', gives an empty Lexem.
    Lexem.assign(Text, static_cast<size_t>(LexemPos - 1), static_cast<size_t>(LexemLength));
  } else {
    Lexem.clear();
  }
  if (code == lcIdent && KeywordLexems) {
    if (LexemPos <= 0) ParserAssert("Identifier without a span");
    const int32_t item = FindLexem(LexemPos, LexemLength, *KeywordLexems);
    if (item >= 0) {
      code = KeywordLexems->GetValue(item);
      if (code <= 0) ParserAssert("Keyword with a code of 0 or below");
      // Only keywords are folded; other identifiers keep the case in which they were written.
      if (Uppercase)
        for (char& c : Lexem) c = UpAscii(c);
    }
  }
  return code;
}

int32_t TParser::GetNext(std::string& ALexem) {
  const int32_t code = GetNextCode();
  ALexem = Lexem;
  return code;
}

// Steps back by one token only, since a single previous position is kept; a second call changes
// nothing. Lexem and LastCode still describe the token that was undone.
void TParser::Back() noexcept {
  Pos = PrevPos;
  CurrLine = PrevLine;
  CurrBegLine = PrevBegLine;
}

// Reads on until the given code or the end, and leaves Pos behind the token found. With
// SkipBrackets, a search for lxFROM in "SELECT (SELECT a FROM b) FROM c" passes the inner FROM at
// depth 1 and stops at the outer one.
int32_t TParser::ToLexem(int32_t Code, bool SkipBrackets) {
  int32_t depth = 0;
  for (;;) {
    const int32_t c = GetNextCode();
    if (c == lcEnd) return lcEnd;
    if (SkipBrackets) {
      // The bracket is counted before the comparison, so a search for 9 stops at the bracket that
      // brings the depth back to 0.
      if (c == 8)
        ++depth;
      else if (c == 9)
        --depth;
    }
    if (c == Code && (!SkipBrackets || depth == 0)) return c;
  }
}

int32_t TParser::ToLexemAny(std::span<const int32_t> Codes, bool StopAtUnmatchedBracket) {
  int32_t depth = 0;
  for (;;) {
    const int32_t c = GetNextCode();
    if (c == lcEnd) return lcEnd;
    // Brackets are handled ahead of Codes, so 8 and 9 in Codes have no effect. A closing bracket
    // is answered only when it closes one opened before the search began and the caller asked for
    // that.
    if (c == 8) {
      ++depth;
    } else if (c == 9) {
      --depth;
      if (StopAtUnmatchedBracket && depth < 0) return c;
    } else if (depth == 0 && std::find(Codes.begin(), Codes.end(), c) != Codes.end()) {
      return c;
    }
  }
}

// Searches from Pos onward, not from the start, and leaves Pos behind the match or at the end. It
// works on raw tokens, so keywords arrive as lcIdent and are found by name, while strings and
// comments do not match. Lexem and LastCode are not updated.
bool TParser::ContainsLexem(std::string_view AText) {
  // Clears the search state on each way out, also when GetNextToken raises. The answer is copied
  // before the destructor runs.
  struct TClearSearch {
    TParser* Self;
    ~TClearSearch() {
      Self->FSearchText.clear();
      Self->FSearchFound = false;
    }
  } clear{this};
  FSearchText.assign(AText);
  for (char& c : FSearchText) c = UpAscii(c);
  FSearchFound = false;
  const auto len = static_cast<int32_t>(FSearchText.size());
  for (;;) {
    const int32_t code = GetNextToken();
    if (code == lcEnd) break;
    bool match = false;
    if ((code == lcIdent || code == lcNumber) && LexemLength == len) {
      match = true;
      for (int32_t i = 0; i < len && match; ++i) {
        const char c = At(LexemPos + i);
        match = (code == lcIdent ? UpAscii(c) : c) == FSearchText[static_cast<size_t>(i)];
      }
    } else if (code == lcSymbol) {
      // The length is tested first, so FSearchText[0] is not read as a character of an empty text.
      match = len == 1 && At(LexemPos) == FSearchText[0];
    } else if (code > 0 && FSymbolIndex >= 0) {
      match = SymbolLexems->GetKey(FSymbolIndex) == FSearchText;
    }
    if (match) {
      FSearchFound = true;
      break;
    }
  }
  return FSearchFound;
}

// The reverse lookup by code, in list order; empty when no table is set or no entry has the code.
std::string TParser::GetSymbolText(int32_t Code) const {
  if (!SymbolLexems) return {};
  for (int32_t i = 0; i < SymbolLexems->Count(); ++i)
    if (SymbolLexems->GetValue(i) == Code) return SymbolLexems->GetKey(i);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Stream mode

void TParser::AttachStream(TStream& Stream, int64_t Size, const Encoding* AEncoding) {
  // The stream is not owned and must stay alive while the parser reads from it. Scanning begins at
  // the stream's present position. Pos and the line counters are left as they are; Reset sets them
  // to the start.
  FStream = &Stream;
  FEncoding = AEncoding ? AEncoding : Encoding::Default();
  FStreamStart = Stream.GetPosition();
  const int64_t left = Stream.GetSize() - FStreamStart;
  // A negative Size, or one larger than what remains, means the rest of the stream.
  FStreamSize = (Size < 0 || Size > left) ? std::max<int64_t>(left, 0) : Size;
  // A first estimate: two bytes per character for UTF-16, one for the rest, which ReadBlock
  // corrects as it decodes.
  FTotalChars = FEncoding == Encoding::Unicode() || FEncoding == Encoding::BigEndianUnicode()
                    ? FStreamSize / 2
                    : FStreamSize;
  FInitialTotalChars = FTotalChars;
  TextLength = static_cast<int32_t>(std::min<int64_t>(FTotalChars, INT32_MAX));
  Text.clear();
  FBlockSizes.clear();
  FBlockOffset = 0;
  FBytesRead = 0;
}

// Appends the next block to Text and notes its decoded length for DropBlocksBefore. Answers false
// at the end of the input, which HasChar passes on as the end of the text.
bool TParser::ReadBlock() {
  if (!FStream || FBytesRead >= FStreamSize) return false;
  if (FBlockBuffer.size() < static_cast<size_t>(StreamBlockSize))
    FBlockBuffer.resize(static_cast<size_t>(StreamBlockSize));
  const int64_t want = std::min<int64_t>(StreamBlockSize, FStreamSize - FBytesRead);
  // Seeks each time, because the block may begin before the place where the last read ended: bytes
  // of an incomplete character are read again.
  FStream->Seek(FStreamStart + FBytesRead, soBeginning);
  // A stream may answer fewer bytes than asked before its end (a pipe, a socket): fill the
  // block, so that a character is never split by a short read.
  int64_t got = 0;
  while (got < want) {
    const int64_t n = FStream->Read(FBlockBuffer.data() + got, want - got);
    if (n <= 0) break;
    got += n;
  }
  if (got < want) FStreamSize = FBytesRead + got;  // the stream ended early
  if (got <= 0) return false;
  int64_t used = got;
  const bool last = FBytesRead + got >= FStreamSize;
  std::string block;
  if (FEncoding == Encoding::Default()) {
    // These bytes go into Text as they are, so a character split between two blocks is whole again
    // once the second is appended.
    block.assign(reinterpret_cast<const char*>(FBlockBuffer.data()), static_cast<size_t>(got));
  } else {
    // Leave an incomplete character for the next block.
    if (!last) {
      used = static_cast<int64_t>(FEncoding->GetCompleteByteCount(
          std::span<const uint8_t>(FBlockBuffer.data(), static_cast<size_t>(got))));
      // Without a complete character in the block everything is taken, so that reading still moves
      // forward.
      if (used <= 0) used = got;
    }
    block = FEncoding->GetString(
        std::span<const uint8_t>(FBlockBuffer.data(), static_cast<size_t>(used)));
    if (FEncoding != Encoding::Unicode() && FEncoding != Encoding::BigEndianUnicode()) {
      // The estimate counted one character per byte: 100 bytes that decode to 120 add 20.
      FTotalChars += static_cast<int64_t>(block.size()) - used;
      TextLength = static_cast<int32_t>(std::min<int64_t>(FTotalChars, INT32_MAX));
    }
  }
  FBytesRead += used;
  // A block that decodes to nothing is not the end of the input, so the next one is tried.
  if (block.empty()) return FBytesRead < FStreamSize && ReadBlock();
  if (Text.size() + block.size() > static_cast<size_t>(INT32_MAX)) return false;
  Text += block;
  FBlockSizes.push_back(static_cast<int32_t>(block.size()));
  return true;
}

// Frees whole blocks in front of P and shifts the positions to match. With blocks of 100, 100 and
// 50 and P = 150, the first goes (100 < 150) and the second stays (200 is not below 150); Pos 150
// becomes 50 and FBlockOffset grows by 100, so their sum is unchanged. The last block is always
// kept.
void TParser::DropBlocksBefore(int32_t P) {
  int32_t drop = 0;
  size_t blocks = 0;
  while (blocks + 1 < FBlockSizes.size() && drop + FBlockSizes[blocks] < P) {
    drop += FBlockSizes[blocks];
    ++blocks;
  }
  if (drop == 0) return;
  Text.erase(0, static_cast<size_t>(drop));
  FBlockSizes.erase(FBlockSizes.begin(), FBlockSizes.begin() + static_cast<ptrdiff_t>(blocks));
  FBlockOffset += drop;
  Pos -= drop;
  PrevPos -= drop;
  // May become 0 or negative when the line began in a dropped block; the distance to Pos remains
  // right.
  CurrBegLine -= drop;
  PrevBegLine -= drop;
}

// ---------------------------------------------------------------------------------------------
// TSQLParser

TSQLParser::TSQLParser(std::string AText) : TParser(std::move(AText)) { TSQLParser::InitParser(); }

void TSQLParser::InitParser() {
  // Must come first, since it sets the base tables and the locale's separator that the lines below
  // replace. SQL numbers use a point whatever the locale.
  TParser::InitParser();
  KeywordLexems = &SQLKeywordLexems();
  SymbolLexems = &SQLSymbolLexems();
  ClauseList = &SQLClauseList();
  DecimalSeparator = '.';
}

// "#" and "$" are also symbols for IsSymbol, but GetNextToken tests letters first, so #tmp is
// scanned as one identifier.
bool TSQLParser::IsAlpha(char Ch) const { return TParser::IsAlpha(Ch) || Ch == '#' || Ch == '$'; }

bool TSQLParser::IsStringQuote(char Ch) const { return Ch == '\''; }

bool TSQLParser::IsIdentQuote(char Ch) const { return Ch == '"'; }

bool TSQLParser::IsInlineComment(char Ch, int32_t APos) {
  return Ch == '-' && HasChar(APos + 1) && At(APos + 1) == '-';
}

bool TSQLParser::IsTableSeparator(int32_t Code) const {
  return Code == lxFULL || Code == lxINNER || Code == lxJOIN || Code == lxLEFT || Code == lxOUTER ||
         Code == lxRIGHT;
}

bool TSQLParser::IsClause(int32_t Code) const {
  return ClauseList && ClauseList->IndexOf(Code) >= 0;
}

// Answers -1, 0 or 1 by position in ClauseList, and -2 when either code is not in it: lxWHERE (0)
// against lxORDER (6) gives -1. Callers must test for -2 itself, not just for a negative result.
int32_t TSQLParser::CompareClauses(int32_t Code1, int32_t Code2) const {
  if (!ClauseList) return -2;
  const int32_t i1 = ClauseList->IndexOf(Code1);
  const int32_t i2 = ClauseList->IndexOf(Code2);
  if (i1 < 0 || i2 < 0) return -2;
  return i1 > i2 ? 1 : (i1 < i2 ? -1 : 0);
}

}  // namespace tvx
