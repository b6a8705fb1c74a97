// TLiteParser: the SQL lexer with the SQLite keywords, identifiers quoted with '"', '[' ']' or
// the backquote, and LIMIT as a clause.
#pragma once

#include "memdata/QVParser.h"

namespace tvx {

// clang-format off
inline constexpr int32_t lxALTER = 1000, lxCREATE = 1001, lxPRAGMA = 1002, lxTRIGGER = 1003,
                         lxDROP = 1004, lxDEFAULT = 1005, lxINDEX = 1006, lxFOREIGN = 1007,
                         lxTABLE = 1008, lxFIELD = 1009, lxADD = 1010, lxUNIQUE = 1011,
                         lxDATE = 1012, lxTYPE = 1013, lxCHECK = 1014, lxUSER = 1015;
// clang-format on

// The process-wide tables, built on first use and never changed afterwards.
const TLexemList& LiteKeywordLexems();
const TClauseList& LiteClauseList();

class TLiteParser : public TSQLParser {
 public:
  explicit TLiteParser(std::string AText);
  void InitParser() override;
  void ToRightQuote(char Ch) override;
  bool IsIdentQuote(char Ch) const override;
};

}  // namespace tvx
