// SQL clause helpers: read or rewrite the FROM, WHERE and ORDER BY clauses of a SELECT by
// scanning it with a dialect parser. Each returns a new string; the input is not changed.
#include <algorithm>

#include "core/RtlStrings.h"
#include "memdata/QVParser.h"

namespace tvx {

namespace {

// These must equal the codes the parser's symbol table gives "(", ")" and ";", because every scan
// below counts bracket depth and finds the statement end by them.
constexpr int32_t cOpen = 8;
constexpr int32_t cClose = 9;
constexpr int32_t cSemicolon = 17;

const TSQLParser* AsSQL(const TParser& P) { return dynamic_cast<const TSQLParser*>(&P); }

// Only a TSQLParser carries a clause list. For another parser this is false for every code, so no
// keyword ends a clause and the scan runs on.
bool IsClauseCode(const TParser& P, int32_t Code) {
  const TSQLParser* S = AsSQL(P);
  return S && S->IsClause(Code);
}

// Moves past the statement's top-level SELECT (after a WITH list when there is one).
bool ToSelect(TParser& P) {
  int32_t Code = P.ToLexemAny({lxWITH, lxSELECT});
  // The bodies of a WITH list stand in brackets, so skipping brackets passes their inner SELECTs
  // and stops at the main one.
  if (Code == lxWITH) Code = P.ToLexem(lxSELECT, true);
  return Code == lxSELECT;
}

// Tracks the bracket depth and whether the previous token was the macro text.
struct TScanState {
  int32_t Depth = 0;
  bool AfterMacro = false;
  // Call it after the token has been examined: TopLevel() must describe the state left by the
  // tokens before it. With MacroText "&", the WHERE in "&WHERE" is therefore not taken as a
  // clause, and the flag lasts for that one token. A string literal with the same text does not
  // count as the macro.
  void Step(int32_t Code, const std::string& Lexem, std::string_view MacroText) {
    if (Code == cOpen) ++Depth;
    if (Code == cClose) --Depth;
    AfterMacro = Code != lcString && !MacroText.empty() && Lexem == MacroText;
  }
  bool TopLevel() const noexcept { return Depth == 0 && !AfterMacro; }
};

// Characters of S from the 1-based Start up to the 0-based end offset End.
std::string Slice(const std::string& S, int64_t Start, int64_t End) {
  // Start is 1-based and End 0-based, so the length is End - Start + 1: Slice("abcdef", 3, 5)
  // gives "cde". End equal to Start - 1 is a valid empty range.
  if (Start < 1 || End < Start - 1) return {};
  const auto From = static_cast<size_t>(Start - 1);
  if (From >= S.size()) return {};
  return S.substr(From, static_cast<size_t>(End - Start + 1));
}

// Text with Count characters deleted from the 1-based Index and Insert put there.
void Splice(std::string& Text, int64_t Index, int64_t Count, std::string_view Insert) {
  // Index and Count are clamped to the text, so an index past the end appends and a negative count
  // deletes nothing.
  const size_t At = std::min(static_cast<size_t>(std::max<int64_t>(Index - 1, 0)), Text.size());
  const size_t N = std::min(static_cast<size_t>(std::max<int64_t>(Count, 0)), Text.size() - At);
  Text.replace(At, N, Insert);
}

}  // namespace

std::string GetClause(const std::string& SQL, const TParserClass& ParserClass, bool OmitComment,
                      int32_t ClauseCode, std::string_view MacroText) {
  std::unique_ptr<TParser> P = ParserClass.Create(SQL);
  P->OmitComment = OmitComment;
  if (!ToSelect(*P)) return {};
  TScanState State;
  int64_t Start = -1;
  std::string Lexem;
  for (;;) {
    const int32_t Code = P->GetNext(Lexem);
    if (Code == lcEnd) break;
    if (State.TopLevel() && Code != cOpen && Code != cClose) {
      if (Code == ClauseCode && Start < 0) {
        // GetCurrPos() is the 0-based offset just after the keyword; adding 2 makes it 1-based and
        // skips one separator. In "SELECT a FROM t" FROM ends at offset 13, so Start is 15, the
        // "t". A repeated ClauseCode neither moves Start nor ends the clause.
        Start = P->GetCurrPos() + 2;
      } else if (Code != ClauseCode && IsClauseCode(*P, Code)) {
        // Un-reads the keyword, so that GetCurrPos() below excludes it from the slice.
        P->Back();
        break;
      }
    }
    State.Step(Code, Lexem, MacroText);
  }
  if (Start < 0) return {};
  return Slice(SQL, Start, P->GetCurrPos());
}

std::string GetFromClause(const std::string& SQL, const TParserClass& ParserClass, bool OmitComment,
                          std::string_view MacroText) {
  return GetClause(SQL, ParserClass, OmitComment, lxFROM, MacroText);
}

std::string GetWhereClause(const std::string& SQL, const TParserClass& ParserClass,
                           bool OmitComment, std::string_view MacroText) {
  return GetClause(SQL, ParserClass, OmitComment, lxWHERE, MacroText);
}

std::string GetOrderByClause(const std::string& SQL, const TParserClass& ParserClass) {
  std::unique_ptr<TParser> P = ParserClass.Create(SQL);
  P->OmitComment = true;
  if (!ToSelect(*P)) return {};
  // An ORDER inside brackets, as in a subquery or a window definition, is passed over.
  if (P->ToLexem(lxORDER, true) != lxORDER) return {};
  if (P->GetNextCode() != lxBY) return {};
  const int64_t Start = P->GetCurrPos() + 2;
  int32_t Depth = 0;
  for (;;) {
    const int32_t Code = P->GetNextCode();
    if (Code == lcEnd) break;
    if (Code == cOpen) ++Depth;
    if (Code == cClose) --Depth;
    // OFFSET is tested by itself, so it ends the list whether or not the dialect's clause list
    // holds it.
    if (Depth == 0 && (Code == lxOFFSET || IsClauseCode(*P, Code))) {
      P->Back();
      break;
    }
  }
  return Trim(Slice(SQL, Start, P->GetCurrPos()));
}

void InsertWhereCondition(const std::string& SQL, std::string& Condition,
                          const TParserClass& ParserClass, bool OmitComment,
                          std::string_view MacroText, int64_t& WherePos, int64_t& EndPos) {
  WherePos = -1;
  EndPos = -1;
  std::unique_ptr<TParser> P = ParserClass.Create(SQL);
  P->OmitComment = OmitComment;
  if (!ToSelect(*P)) return;
  TScanState State;
  bool HasWhere = false;
  bool FromSeen = false;
  int32_t PrevCode = lcEnd;
  std::string Lexem;
  for (;;) {
    const int32_t Code = P->GetNext(Lexem);
    if (Code == lcEnd) {
      // At the end the previous position is the end of the text. After a final ";" the position
      // one token earlier is used, so the condition lands before the ";".
      EndPos = PrevCode == cSemicolon ? P->GetPrevPrevPos() : P->GetPrevPos();
      break;
    }
    if (State.TopLevel() && Code != cOpen && Code != cClose) {
      if (Code == lxWHERE) {
        HasWhere = true;
        WherePos = P->GetCurrPos() + 2;
      } else if (Code == lxFROM) {
        FromSeen = true;
      } else if (FromSeen && IsClauseCode(*P, Code)) {
        EndPos = P->GetPrevPos();
        break;
      }
    }
    State.Step(Code, Lexem, MacroText);
    PrevCode = Code;
  }
  // Three results: no WHERE, a WHERE with nothing after it, and a WHERE with a condition. In the
  // first two WherePos becomes EndPos + 1, and callers read EndPos < WherePos as "insert only,
  // there is nothing to bracket or replace".
  if (!HasWhere) {
    Condition = "\nWHERE " + Condition + " ";
    WherePos = EndPos + 1;
  } else if (EndPos < WherePos) {
    Condition = " " + Condition;
    WherePos = EndPos + 1;
  } else if (PrevCode == lcComment) {
    // The line break closes a "--" comment at the end of the old condition, which would otherwise
    // swallow the bracket and the new condition.
    Condition = "\n) AND " + Condition + " ";
  } else {
    Condition = ") AND " + Condition + " ";
  }
}

std::string AddWhereCondition(const std::string& SQL, const std::string& Condition,
                              const TParserClass& ParserClass, bool OmitComment,
                              std::string_view MacroText) {
  std::string Result = SQL;
  if (Trim(Condition).empty()) return Result;
  std::string Decorated = Condition;
  int64_t WherePos = -1;
  int64_t EndPos = -1;
  InsertWhereCondition(SQL, Decorated, ParserClass, OmitComment, MacroText, WherePos, EndPos);
  if (WherePos == -1) return Result;
  // The later position is changed first, since inserting "(" would shift EndPos by one. "SELECT a
  // FROM t WHERE x" has WherePos and EndPos 23: ") AND c " goes in at 24, then "(" at 23, giving
  // "WHERE (x) AND c ".
  Splice(Result, EndPos + 1, 0, Decorated);
  if (EndPos >= WherePos) Splice(Result, WherePos, 0, "(");
  return Result;
}

std::string AddWhereConditionEx(const std::string& SQL, const std::string& Condition,
                                const TParserClass& ParserClass, bool OmitComment,
                                std::string_view MacroText) {
  std::string Result = SQL;
  if (Trim(Condition).empty()) return Result;
  std::string Decorated = Condition;
  int64_t WherePos = -1;
  int64_t EndPos = -1;
  InsertWhereCondition(SQL, Decorated, ParserClass, OmitComment, MacroText, WherePos, EndPos);
  if (WherePos == -1) return Result;
  // A replaced condition uses the plain Condition, because Decorated then starts with the ") AND"
  // meant for joining.
  if (EndPos >= WherePos)
    Splice(Result, WherePos, EndPos - WherePos + 1, " " + Condition);
  else
    Splice(Result, WherePos, 0, Decorated);
  return Result;
}

namespace {

// Keeps the 0-based start of the current run of blanks and of a ";" token; true for a blank.
bool TakeBlank(const TParser& P, int32_t Code, int64_t& BlankStart, int64_t& SemicolonAt) {
  if (Code == lcBlank) {
    if (BlankStart < 0) BlankStart = P.GetPrevPos();
    return true;
  }
  // Any other non-blank token clears SemicolonAt, so at the end it is set only if ";" was the last
  // token apart from blanks. The caller resets BlankStart after each non-blank token.
  SemicolonAt = Code == cSemicolon ? P.GetPrevPos() : -1;
  return false;
}

// Deletes the old clause (Start up to BlankStart) and inserts the new one; Keyword is the
// clause's leading text for a statement without it.
std::string ReplaceClause(const std::string& SQL, int64_t Start, int64_t BlankStart, bool Found,
                          const std::string& Body, const std::string& Keyword) {
  std::string Result = SQL;
  // Start is 1-based, with 0 for no old clause; BlankStart is the 0-based end. Start 16 and
  // BlankStart 23 delete 8 characters, the " WHERE x" of "SELECT a FROM t WHERE x ORDER BY a", and
  // the blank before ORDER remains.
  if (Start > 0) Splice(Result, Start, BlankStart - Start + 1, "");
  if (Body.empty()) return Result;
  if (!Found) {
    Start = BlankStart + 1;
    std::string Insert = Keyword + Body;
    // If the text before the insertion point holds a carriage return, the new clause starts on its
    // own line.
    if (Result.substr(0, static_cast<size_t>(std::max<int64_t>(Start, 0))).find('\r') !=
        std::string::npos)
      Insert = "\n " + Insert;
    Splice(Result, Start, 0, Insert);
  } else {
    Splice(Result, Start, 0, Body);
  }
  return Result;
}

}  // namespace

std::string SetWhereClause(const std::string& SQL, const std::string& Condition,
                           const TParserClass& ParserClass, bool OmitComment) {
  std::unique_ptr<TParser> P = ParserClass.Create(SQL);
  // Blanks must arrive as tokens here, since the start of a blank run marks where a clause ends.
  // Set this before the first token is read.
  P->OmitBlank = false;
  P->OmitComment = OmitComment;
  if (!ToSelect(*P)) return SQL;
  int32_t Depth = 0;
  int64_t BlankStart = -1;
  int64_t Start = 0;
  bool Found = false;
  int32_t Code = lcEnd;
  int64_t SemicolonAt = -1;
  for (;;) {
    Code = P->GetNextCode();
    if (Code == lcEnd) break;
    if (TakeBlank(*P, Code, BlankStart, SemicolonAt)) continue;
    if (Depth == 0 && Code == lxWHERE && !Found) {
      Found = true;
      if (!Condition.empty()) {
        // When replacing, the keyword and its following blank stay, and Start is the first
        // character of the old condition.
        if (P->GetNextCode() != lcBlank) P->Back();
        Start = P->GetCurrPos() + 1;
      } else {
        // When removing, Start goes back to the blanks before WHERE, so they disappear with the
        // clause.
        Start = BlankStart >= 0 ? BlankStart + 1 : P->GetPrevPos() + 1;
      }
    } else if (Depth == 0 && Code != lxWHERE && IsClauseCode(*P, Code)) {
      // A keyword straight after the clause: the clause ends just before it.
      if (BlankStart < 0) BlankStart = P->GetPrevPos();
      break;
    }
    if (Code == cOpen) ++Depth;
    if (Code == cClose) --Depth;
    BlankStart = -1;
  }
  // A closing ";" stays behind the clause.
  if (Code == lcEnd && SemicolonAt >= 0) BlankStart = SemicolonAt;
  if (Code == lcEnd && BlankStart < 0) BlankStart = static_cast<int64_t>(SQL.size());
  return ReplaceClause(SQL, Start, BlankStart, Found, Condition, " WHERE ");
}

std::string SetOrderByClause(const std::string& SQL, const std::string& Fields,
                             const TParserClass& ParserClass) {
  std::string NewFields = Fields;
  std::replace(NewFields.begin(), NewFields.end(), ';', ',');
  std::unique_ptr<TParser> P = ParserClass.Create(SQL);
  P->OmitBlank = false;
  P->OmitComment = true;
  if (!ToSelect(*P)) return SQL;
  const TSQLParser* S = AsSQL(*P);
  int32_t Depth = 0;
  int32_t CaseDepth = 0;
  int64_t BlankStart = -1;
  int64_t Start = 0;
  bool Found = false;
  bool InList = false;
  int32_t Code = lcEnd;
  int64_t SemicolonAt = -1;
  for (;;) {
    Code = P->GetNextCode();
    if (Code == lcEnd) break;
    if (TakeBlank(*P, Code, BlankStart, SemicolonAt)) continue;
    if (Code == lxCASE) ++CaseDepth;
    if (Code == lxEND && CaseDepth > 0) --CaseDepth;
    // Codes from 100 up are keywords, and one outside brackets and CASE ends the list. DESC
    // belongs to an item. END needs its own exception because CaseDepth has already dropped to 0
    // on the END that closes a CASE.
    if (InList && Depth == 0 && CaseDepth == 0 && Code >= 100 && Code != lxDESC && Code != lxEND) {
      // Keeps the one character before the keyword as separator, however long the blank run is.
      BlankStart = P->GetPrevPos() - 1;
      break;
    }
    if (!InList && Depth == 0 && Code == lxORDER) {
      const int64_t OrderStart = BlankStart >= 0 ? BlankStart + 1 : P->GetPrevPos() + 1;
      // ORDER counts only when a blank and BY follow; otherwise the last token read is put back
      // and the scan goes on.
      if (P->GetNextCode() == lcBlank && P->GetNextCode() == lxBY) {
        Found = true;
        InList = true;
        if (!NewFields.empty()) {
          if (P->GetNextCode() != lcBlank) P->Back();
          Start = P->GetCurrPos() + 1;
        } else {
          Start = OrderStart;
        }
      } else {
        P->Back();
      }
    } else if (!InList && Depth == 0 && S && S->CompareClauses(Code, lxORDER) == 1) {
      if (BlankStart < 0) BlankStart = P->GetPrevPos();
      break;
    }
    if (Code == cOpen) ++Depth;
    // Depth stops at 0, so an unmatched ")" does not hide the keywords after it.
    if (Code == cClose && Depth > 0) --Depth;
    BlankStart = -1;
  }
  if (Code == lcEnd) {
    if (SemicolonAt >= 0)
      BlankStart = SemicolonAt;
    else if (BlankStart < 0)
      BlankStart = static_cast<int64_t>(SQL.size());
  }
  return ReplaceClause(SQL, Start, BlankStart, Found, NewFields, " ORDER BY ");
}

}  // namespace tvx
