// The SQLite lexer and its keyword and clause tables.
#include "sqlite/LiteParser.h"

#include <memory>

namespace tvx {

const TLexemList& LiteKeywordLexems() {
  static const std::unique_ptr<TLexemList> list = [] {
    auto l = std::make_unique<TLexemList>();
    const TLexemList& base = SQLKeywordLexems();
    for (int32_t i = 0; i < base.Count(); ++i) l->Add(base.GetKey(i), base.GetValue(i));
    // clang-format off
    static constexpr struct { const char* Text; int32_t Code; } cAdded[] = {
        {"ALTER", lxALTER}, {"CREATE", lxCREATE}, {"PRAGMA", lxPRAGMA}, {"TRIGGER", lxTRIGGER},
        {"DROP", lxDROP}, {"DEFAULT", lxDEFAULT}, {"INDEX", lxINDEX}, {"FOREIGN", lxFOREIGN},
        {"TABLE", lxTABLE}, {"FIELD", lxFIELD}, {"ADD", lxADD}, {"UNIQUE", lxUNIQUE},
        {"DATE", lxDATE}, {"TYPE", lxTYPE}, {"CHECK", lxCHECK}, {"USER", lxUSER}};
    // clang-format on
    for (const auto& entry : cAdded)
      if (l->IndexOf(entry.Text) < 0) l->Add(entry.Text, entry.Code);
    // ORDER is in the base list with the same code already.
    l->Sort();
    return l;
  }();
  return *list;
}

const TClauseList& LiteClauseList() {
  static const TClauseList list = [] {
    TClauseList l;
    const TClauseList& base = SQLClauseList();
    for (int32_t i = 0; i < base.Count(); ++i) l.Add(base.GetItem(i));
    l.Add(lxLIMIT);
    return l;
  }();
  return list;
}

TLiteParser::TLiteParser(std::string AText) : TSQLParser(std::move(AText)) {
  TLiteParser::InitParser();
}

void TLiteParser::InitParser() {
  TSQLParser::InitParser();
  KeywordLexems = &LiteKeywordLexems();
  ClauseList = &LiteClauseList();
}

void TLiteParser::ToRightQuote(char Ch) { TSQLParser::ToRightQuote(Ch == '[' ? ']' : Ch); }

bool TLiteParser::IsIdentQuote(char Ch) const { return Ch == '"' || Ch == '[' || Ch == '`'; }

}  // namespace tvx
