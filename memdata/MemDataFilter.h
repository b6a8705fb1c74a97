// Filter expressions: the tokenizer TBoolParser over the shared lexer, the expression tree,
// and the conditions that parse and own one (TFilter, TConstraint, TFieldConstraint ...).
// Every node of a tree is in its condition's chain (Nodes) and is freed only through it, so a
// node shared by two parents (the operand of BETWEEN) is freed once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/Variant.h"
#include "memdata/QVParser.h"

namespace tvx {

class TData;
class TFieldDesc;

inline constexpr TResString SIllegalFilter{"daconsts.sillegalfilter", "Illegal filter expression"};
inline constexpr TResString SIllegalAggregate{"daconsts.sillegalaggregate",
                                              "Illegal aggregate expression"};
inline constexpr TResString SIllegalInternalCalc{"daconsts.sillegalinternalcalc",
                                                 "Illegal internal calc expression"};
inline constexpr TResString SIllegalConstraint{"daconsts.sillegalconstraint",
                                               "Illegal constraint expression"};
inline constexpr TResString SInvalidIndexFieldNames{"daconsts.sinvalidindexfieldnames",
                                                    "Invalid IndexFieldNames format!"};

// Token codes of the filter language.
// clang-format off
inline constexpr int32_t fcEqual = 1, fcMore = 2, fcLess = 3, fcMoreEqual = 4, fcLessEqual = 5,
    fcNoEqual = 6, fcOpen = 7, fcListOpen = 8, fcClose = 9, fcMinus = 10, fcPlus = 11, fcMul = 12,
    fcDiv = 13, fcBracketOpen = 14, fcBracketClose = 15;
inline constexpr int32_t fkAND = 16, fkFALSE = 17, fkIS = 18, fkLIKE = 19, fkNOT = 20,
    fkNULL = 21, fkOR = 22, fkTRUE = 23, fkIN = 24, fkLOWER = 25, fkUPPER = 26, fkBETWEEN = 27,
    fkYEAR = 28, fkMONTH = 29, fkDAY = 30, fkHOUR = 31, fkMINUTE = 32, fkSECOND = 33,
    fkGETDATE = 34, fkDATE = 35, fkTIME = 36, fkTRIM = 37, fkTRIMLEFT = 38, fkTRIMRIGHT = 39;
// clang-format on

// The operator and keyword tables of the filter language, built on first use.
const TLexemList& FilterSymbolTable();
const TLexemList& FilterKeywordTable();

// The tokenizer of filter texts and IndexFieldNames.
class TBoolParser : public TParser {
 public:
  explicit TBoolParser(std::string Text);
  void InitParser() override;
  bool IsStringQuote(char Ch) const override;
  // Two single quotes in a row are one character of the string.
  void ToRightQuote(char Quote) override;

  bool NoStringQuotes = false;
};

enum TExpressionType : uint8_t {
  ntUnknown = 0,
  ntEqual = 1,
  ntMore = 2,
  ntLess = 3,
  ntMoreEqual = 4,
  ntLessEqual = 5,
  ntNoEqual = 6,
  ntAnd = 7,
  ntOr = 8,
  ntNot = 9,
  ntField = 10,
  ntValue = 11,
  ntTrue = 12,
  ntFalse = 13,
  ntLike = 14,
  ntNotLike = 15,
  ntIn = 16,
  ntNotIn = 17,
  ntLower = 18,
  ntUpper = 19,
  ntBetween = 20,
  ntNotBetween = 21,
  ntYear = 22,
  ntMonth = 23,
  ntDay = 24,
  ntHour = 25,
  ntMinute = 26,
  ntSecond = 27,
  ntDate = 28,
  ntTime = 29,
  ntTrim = 30,
  ntTrimLeft = 31,
  ntTrimRight = 32,
  ntPlus = 33,
  ntMinus = 34,
  ntMul = 35,
  ntDiv = 36,
  ntMatch = 37,
  ntGlob = 38,
  ntRegExp = 39,
  ntIsNull = 40,
  ntIsNotNull = 41
};

class TExpressionNode {
 public:
  TExpressionNode* NextNode = nullptr;
  TExpressionType NodeType = ntUnknown;
  // For an ntField or ntValue node: the function node applied to its value, or nil.
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;
  bool UsesCalcFields = false;
};

// One parsed expression over the fields of a store.
class TCondition {
 public:
  TCondition(TData* AData, std::string AText);
  virtual ~TCondition();
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  [[noreturn]] virtual void RaiseError() = 0;
  virtual TFieldDesc* GetField(std::string_view Name);
  virtual void Parse();
  virtual void Clear();

  TData* Data;
  TExpressionNode* Root = nullptr;
  TExpressionNode* Nodes = nullptr;
  TBoolParser* Parser = nullptr;
  int32_t Code = lcEnd;
  std::string Lexeme;
  std::string Text;

 protected:
  TExpressionNode* NewNode(TExpressionType NodeType);

 private:
  void Next();
  TExpressionNode* Expression();
  TExpressionNode* AndTerm();
  TExpressionNode* Comparison();
  TExpressionNode* Additive();
  TExpressionNode* Multiplicative();
  TExpressionNode* Primary();
  TExpressionNode* FieldNode(const std::string& Name);
  TExpressionNode* ValueList();
  TExpressionNode* Binary(TExpressionType NodeType, TExpressionNode* L, TExpressionNode* R);
};

class TFilter : public TCondition {
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

class TAggregateExpression : public TCondition {
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

class TInternalCalcExpression : public TCondition {
 public:
  using TCondition::TCondition;
  [[noreturn]] void RaiseError() override;
};

class TConstraint : public TCondition {
 public:
  TConstraint(TData* AData, std::string AText, std::string AErrorMessage, bool DoParse);
  [[noreturn]] void RaiseError() override;
  void Parse() override;
  void Clear() override;
  [[noreturn]] void RaiseConstraintError() const;

  std::string ErrorMessage;
  std::string FieldAlias;
  bool UsesOtherFields = false;
};

// A constraint on one field: it may call that field by one name of its own (VALUE > 0).
class TFieldConstraint : public TConstraint {
 public:
  TFieldConstraint(TData* AData, std::string AText, std::string AErrorMessage, TFieldDesc* Field,
                   bool DoParse);
  TFieldDesc* GetField(std::string_view Name) override;

  TFieldDesc* ConstraintField;
};

// LIKE: "%" and "*" match any run, "_" one character (a whole UTF-8 sequence), a backslash
// makes the next wildcard or backslash literal. O(|Value| x |Pattern|) with one backtrack.
bool MatchLike(std::string_view Value, std::string_view Pattern);

}  // namespace tvx
