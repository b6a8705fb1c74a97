// Filter expressions: token tables, TBoolParser and the recursive-descent parser of the
// conditions.
#include "memdata/MemDataFilter.h"

#include <charconv>

#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataStore.h"

namespace tvx {

namespace {

// Turns the text of filters, constraints and similar conditions into a tree of expression nodes.
// Parse reads one token ahead into Code and Lexeme and descends from Expression through AndTerm,
// Comparison, Additive and Multiplicative to Primary, so the deeper a method lies, the tighter its
// operators bind. Each of these starts with Code on its first token and leaves it on the token
// after its last. The condition owns its nodes through the NextNode chain, while operand pointers
// and Root only refer to them. Derived conditions supply their own error and, for a field
// constraint, their own name lookup.
struct TLexemPair {
  const char* Text;
  int32_t Code;
};

std::unique_ptr<TLexemList> MakeTable(std::initializer_list<TLexemPair> Pairs) {
  auto List = std::make_unique<TLexemList>();
  for (const TLexemPair& P : Pairs) List->Add(P.Text, P.Code);
  List->Sort();
  List->GetLengthIndex(1);  // builds the length index now, before any parser reads it
  return List;
}

// Tries an integer first and returns 1, else a double and returns 0. The whole text must be used
// up, so "12" gives an integer, while "1.5" stops at the point and becomes a double. An integer
// beyond 64 bits, such as 9223372036854775808, also ends up as a double. The plus sign is skipped
// by hand because from_chars does not accept one.
int64_t ParseNumberText(const std::string& S, char Separator, Variant& Value) {
  int64_t i = 0;
  const char* End = S.data() + S.size();
  auto [P, Ec] = std::from_chars(S.data() + (!S.empty() && S[0] == '+' ? 1 : 0), End, i);
  if (Ec == std::errc() && P == End) {
    Value = Variant(i);
    return 1;
  }
  std::string T = S;
  if (!T.empty() && T[0] == '+') T.erase(0, 1);
  for (char& c : T)
    if (c == Separator) c = '.';
  double d = 0;
  auto [Q, Ec2] = std::from_chars(T.data(), T.data() + T.size(), d);
  if (T.empty() || Ec2 != std::errc() || Q != T.data() + T.size())
    throw EConvertError(Format("'%s' is not a valid floating point value", {S}));
  Value = Variant(d);
  return 0;
}

}  // namespace

// Built on the first call and then shared by the parsers, which keep only a pointer to it.
const TLexemList& FilterSymbolTable() {
  static const std::unique_ptr<TLexemList> Table = MakeTable({{"=", fcEqual},
                                                              {">", fcMore},
                                                              {"<", fcLess},
                                                              {">=", fcMoreEqual},
                                                              {"<=", fcLessEqual},
                                                              {"<>", fcNoEqual},
                                                              {"(", fcOpen},
                                                              {")", fcClose},
                                                              {"-", fcMinus},
                                                              {"+", fcPlus},
                                                              {"*", fcMul},
                                                              {"/", fcDiv},
                                                              {"[", fcBracketOpen},
                                                              {"]", fcBracketClose}});
  return *Table;
}

const TLexemList& FilterKeywordTable() {
  static const std::unique_ptr<TLexemList> Table =
      MakeTable({{"AND", fkAND},         {"FALSE", fkFALSE},       {"IS", fkIS},
                 {"LIKE", fkLIKE},       {"NOT", fkNOT},           {"NULL", fkNULL},
                 {"OR", fkOR},           {"TRUE", fkTRUE},         {"IN", fkIN},
                 {"LOWER", fkLOWER},     {"UPPER", fkUPPER},       {"BETWEEN", fkBETWEEN},
                 {"YEAR", fkYEAR},       {"MONTH", fkMONTH},       {"DAY", fkDAY},
                 {"HOUR", fkHOUR},       {"MINUTE", fkMINUTE},     {"SECOND", fkSECOND},
                 {"GETDATE", fkGETDATE}, {"DATE", fkDATE},         {"TIME", fkTIME},
                 {"TRIM", fkTRIM},       {"TRIMLEFT", fkTRIMLEFT}, {"TRIMRIGHT", fkTRIMRIGHT}});
  return *Table;
}

// ---- TBoolParser ----

TBoolParser::TBoolParser(std::string Text) : TParser(std::move(Text)) {}

void TBoolParser::InitParser() {
  TParser::InitParser();
  SymbolLexems = &FilterSymbolTable();
  KeywordLexems = &FilterKeywordTable();
}

// Inside a bracketed name a quote is an ordinary character, so Primary turns quoting off while it
// reads one.
bool TBoolParser::IsStringQuote(char Ch) const {
  return !NoStringQuotes && TParser::IsStringQuote(Ch);
}

// Leaves Pos on the closing quote, or just past the text if there is none. A doubled '' is stepped
// over as a pair, so 'it''s' does not end after "it"; both quotes stay in the lexeme for Primary
// to reduce to one.
void TBoolParser::ToRightQuote(char Quote) {
  while (Pos <= TextLength) {
    if (At(Pos) == '\'' && Pos + 1 <= TextLength && At(Pos + 1) == '\'') {
      Pos += 2;
      continue;
    }
    if (At(Pos) == Quote) return;
    ++Pos;
  }
}

// ---- conditions ----

TCondition::TCondition(TData* AData, std::string AText) : Data(AData), Text(std::move(AText)) {}

TCondition::~TCondition() {
  // Clear is virtual but a destructor runs the base's; the chain is all that owns memory.
  TExpressionNode* N = Nodes;
  while (N) {
    TExpressionNode* Next = N->NextNode;
    delete N;
    N = Next;
  }
}

TFieldDesc* TCondition::GetField(std::string_view Name) { return Data->FindField(Name); }

// Root points into the chain, so it has to go with the nodes.
void TCondition::Clear() {
  while (Nodes) {
    TExpressionNode* Next = Nodes->NextNode;
    delete Nodes;
    Nodes = Next;
  }
  Root = nullptr;
}

// Links the node into the chain at once, so a parse that raises halfway leaves nothing unowned.
// The newest node comes first.
TExpressionNode* TCondition::NewNode(TExpressionType NodeType) {
  auto* N = new TExpressionNode();
  N->NodeType = NodeType;
  N->NextNode = Nodes;
  Nodes = N;
  return N;
}

// Overwrites Lexeme, so a caller that still needs the token's text must copy it first.
void TCondition::Next() { Code = Parser->GetNext(Lexeme); }

// Blank text is valid and leaves Root null. Parser points to a local object and is reset on both
// ways out. Root is set last, so it never refers to a partly parsed tree.
void TCondition::Parse() {
  Clear();
  if (Trim(Text).empty()) return;
  std::unique_ptr<TBoolParser> P = TParser::Create<TBoolParser>(Text);
  Parser = P.get();
  try {
    Next();
    TExpressionNode* R = Expression();
    // Tokens left over are an error: in "A = 1 B" the expression ends before B.
    if (Code != lcEnd) RaiseError();
    // Walks the ownership chain instead of the tree, which reaches every field wherever it is
    // nested. Only the root node carries the flag.
    for (TExpressionNode* N = Nodes; N; N = N->NextNode)
      if (N->NodeType == ntField && N->FieldDesc &&
          (N->FieldDesc->FieldDescKind == fdkCalculated ||
           N->FieldDesc->FieldDescKind == fdkInternalCalc))
        R->UsesCalcFields = true;
    Root = R;
  } catch (...) {
    Parser = nullptr;
    Clear();
    throw;
  }
  Parser = nullptr;
}

TExpressionNode* TCondition::Binary(TExpressionType NodeType, TExpressionNode* L,
                                    TExpressionNode* R) {
  TExpressionNode* N = NewNode(NodeType);
  N->LeftOperand = L;
  N->RightOperand = R;
  return N;
}

// AndTerm takes all the ANDs first, so A OR B AND C becomes A OR (B AND C).
TExpressionNode* TCondition::Expression() {
  TExpressionNode* L = AndTerm();
  while (Code == fkOR) {
    Next();
    L = Binary(ntOr, L, AndTerm());
  }
  return L;
}

TExpressionNode* TCondition::AndTerm() {
  TExpressionNode* L = Comparison();
  while (Code == fkAND) {
    Next();
    L = Binary(ntAnd, L, Comparison());
  }
  return L;
}

// Takes at most one comparison, so the second sign in A = B = C is left over and Parse raises.
TExpressionNode* TCondition::Comparison() {
  TExpressionNode* L = Additive();
  if (Code >= fcEqual && Code <= fcNoEqual) {
    // The cast needs the codes from fcEqual to fcNoEqual to have the same numbers as their node
    // types; keep both enums in step.
    const auto T = static_cast<TExpressionType>(Code);
    Next();
    return Binary(T, L, Additive());
  }
  bool Negated = false;
  switch (Code) {
    case fkIS: {
      Next();
      TExpressionType T = ntEqual;
      if (Code == fkNOT) {
        T = ntNoEqual;
        Next();
      }
      if (Code != fkNULL) RaiseError();
      // Code is still on NULL here; Primary builds the null operand and moves past it.
      return Binary(T, L, Primary());
    }
    // This is the NOT after an operand, as in A NOT IN (1, 2); a leading NOT is handled by
    // Primary.
    case fkNOT:
      Next();
      Negated = true;
      if (Code != fkLIKE && Code != fkIN && Code != fkBETWEEN) RaiseError();
      break;
    default:
      break;
  }
  switch (Code) {
    case fkLIKE:
      Next();
      return Binary(Negated ? ntNotLike : ntLike, L, Additive());
    case fkIN:
      Next();
      if (Code != fcOpen) RaiseError();
      return Binary(Negated ? ntNotIn : ntIn, L, ValueList());
    case fkBETWEEN: {
      Next();
      auto IsBound = [this] { return Code == lcNumber || Code == lcString || Code == fcMinus; };
      if (Negated && !IsBound()) RaiseError();
      // Additive never consumes AND, so it stops at the one that separates the bounds.
      TExpressionNode* Low = Additive();
      if (Code != fkAND) RaiseError();
      Next();
      if (!IsBound()) RaiseError();
      TExpressionNode* High = Additive();
      // There is no node type for BETWEEN: A BETWEEN 2 AND 5 becomes A >= 2 AND A <= 5, and the
      // negated form A < 2 OR A > 5. Both comparisons share the node L, so nodes must be freed
      // through the chain and not by walking operands.
      if (Negated) return Binary(ntOr, Binary(ntLess, L, Low), Binary(ntMore, L, High));
      return Binary(ntAnd, Binary(ntMoreEqual, L, Low), Binary(ntLessEqual, L, High));
    }
    default:
      return L;
  }
}

// The loop groups to the left: 10 - 4 - 3 is (10 - 4) - 3, which is 3.
TExpressionNode* TCondition::Additive() {
  TExpressionNode* L = Multiplicative();
  while (Code == fcPlus || Code == fcMinus) {
    const TExpressionType T = Code == fcPlus ? ntPlus : ntMinus;
    Next();
    L = Binary(T, L, Multiplicative());
  }
  return L;
}

TExpressionNode* TCondition::Multiplicative() {
  TExpressionNode* L = Primary();
  while (Code == fcMul || Code == fcDiv) {
    const TExpressionType T = Code == fcMul ? ntMul : ntDiv;
    Next();
    L = Binary(T, L, Primary());
  }
  return L;
}

TExpressionNode* TCondition::FieldNode(const std::string& Name) {
  // GetField may be overridden, so a name that is not in the store can still resolve, as in
  // TFieldConstraint.
  TFieldDesc* F = GetField(Name);
  if (!F) throw Exception(SFieldNotFound, {Name});
  TExpressionNode* N = NewNode(ntField);
  N->FieldDesc = F;
  return N;
}

TExpressionNode* TCondition::Primary() {
  switch (Code) {
    case lcString: {
      TExpressionNode* N = NewNode(ntValue);
      std::string S;
      for (size_t i = 0; i < Lexeme.size(); ++i) {
        S.push_back(Lexeme[i]);
        // Skips the second quote of a pair, so it''s becomes it's.
        if (Lexeme[i] == '\'' && i + 1 < Lexeme.size() && Lexeme[i + 1] == '\'') ++i;
      }
      N->Value = Variant(S);
      Next();
      return N;
    }
    case lcNumber: {
      TExpressionNode* N = NewNode(ntValue);
      ParseNumberText(Lexeme, Parser->DecimalSeparator, N->Value);
      Next();
      return N;
    }
    case lcIdent: {
      std::string Name = Lexeme;
      Next();
      // Joins a dotted name, so A . B is looked up as "A.B".
      while (Code == lcSymbol && Lexeme == ".") {
        Next();
        if (Code != lcIdent) RaiseError();
        Name += "." + Lexeme;
        Next();
      }
      return FieldNode(Name);
    }
    case fcBracketOpen: {
      // Both switches must be set before Next reads the first token of the name, so that blanks
      // and quotes in [Order No] are kept as text. They are set back before the Next after the
      // bracket, and also when reading raises, because the rest of the text needs normal scanning.
      Parser->OmitBlank = false;
      Parser->NoStringQuotes = true;
      std::string Name;
      try {
        Next();
        while (Code != fcBracketClose && Code != lcEnd) {
          Name += Lexeme;
          Next();
        }
      } catch (...) {
        Parser->OmitBlank = true;
        Parser->NoStringQuotes = false;
        throw;
      }
      Parser->OmitBlank = true;
      Parser->NoStringQuotes = false;
      if (Code != fcBracketClose) RaiseError();
      Next();
      return FieldNode(Name);
    }
    case fcOpen: {
      Next();
      TExpressionNode* N = Expression();
      if (Code != fcClose) RaiseError();
      Next();
      return N;
    }
    // Negation is a product with -1 that takes just the next primary: -A + B becomes (-1 * A) + B.
    // A second minus directly after the first is refused.
    case fcMinus: {
      Next();
      if (Code != lcIdent && Code != lcNumber && Code != fcOpen && Code != fcPlus) RaiseError();
      TExpressionNode* MinusOne = NewNode(ntValue);
      MinusOne->Value = Variant(int64_t{-1});
      return Binary(ntMul, MinusOne, Primary());
    }
    case fcPlus:
      Next();
      if (Code != lcIdent && Code != lcNumber && Code != fcOpen && Code != fcPlus &&
          Code != fcMinus)
        RaiseError();
      return Primary();
    case fkNOT: {
      Next();
      TExpressionNode* N = NewNode(ntNot);
      // NOT covers only the next primary, so a whole comparison is negated with parentheses, as in
      // NOT (A = 1).
      N->LeftOperand = Primary();
      return N;
    }
    case fkTRUE:
    case fkFALSE: {
      TExpressionNode* N = NewNode(ntValue);
      // Code must be read before Next replaces it.
      N->Value = Variant(Code == fkTRUE);
      Next();
      return N;
    }
    case fkNULL: {
      TExpressionNode* N = NewNode(ntValue);
      N->Value = Variant::Null();
      Next();
      return N;
    }
    case fkGETDATE: {
      TExpressionNode* N = NewNode(ntValue);
      // The time is taken while parsing, so the node keeps that moment until the text is parsed
      // again.
      N->Value = Variant::FromDate(Now());
      Next();
      return N;
    }
    default:
      break;
  }
  static constexpr struct {
    int32_t Code;
    TExpressionType Type;
  } cFunctions[] = {{fkLOWER, ntLower},        {fkUPPER, ntUpper},   {fkYEAR, ntYear},
                    {fkMONTH, ntMonth},        {fkDAY, ntDay},       {fkHOUR, ntHour},
                    {fkMINUTE, ntMinute},      {fkSECOND, ntSecond}, {fkDATE, ntDate},
                    {fkTIME, ntTime},          {fkTRIM, ntTrim},     {fkTRIMLEFT, ntTrimLeft},
                    {fkTRIMRIGHT, ntTrimRight}};
  for (const auto& F : cFunctions) {
    if (F.Code != Code) continue;
    Next();
    if (Code != fcOpen) RaiseError();
    Next();
    // The argument has to start with a plain identifier or a string; a bracketed name or a nested
    // function raises.
    if (Code != lcIdent && Code != lcString) RaiseError();
    TExpressionNode* Arg = Primary();
    if (Code != fcClose) RaiseError();
    Next();
    // The link runs from argument to function: UPPER(Name) returns the field node for Name, with
    // an ntUpper node as its LeftOperand. Code that reads the tree has to look for the function
    // there.
    Arg->LeftOperand = NewNode(F.Type);
    return Arg;
  }
  RaiseError();
  return nullptr;  // not reached: RaiseError raises
}

// Reads the list after IN, from its opening parenthesis, into one value node holding a variant
// array.
TExpressionNode* TCondition::ValueList() {
  const char SavedSeparator = Parser->DecimalSeparator;
  // The comma separates items here. With a decimal comma (1,5) could be read as one number; with
  // the point it is 1 and 5.
  Parser->DecimalSeparator = '.';
  std::vector<Variant> Items;
  try {
    Next();
    while (Code != fcClose) {
      if (Code == lcEnd) RaiseError();
      // Commas are merely skipped, so they add no items of their own.
      if (Code == lcSymbol && Lexeme == ",") {
        Next();
        continue;
      }
      std::string Sign;
      if (Code == fcMinus || Code == fcPlus) {
        Sign = Lexeme;
        Next();
      }
      if (Code == lcString) {
        Items.emplace_back(Sign + Lexeme);
      } else if (Code == lcNumber) {
        Variant V;
        ParseNumberText(Sign + Lexeme, '.', V);
        Items.push_back(std::move(V));
      } else {
        RaiseError();
      }
      Next();
    }
  } catch (...) {
    Parser->DecimalSeparator = SavedSeparator;
    throw;
  }
  // Restored before Next reads the token after the list, which follows the parser's own separator
  // again.
  Parser->DecimalSeparator = SavedSeparator;
  // An empty list is refused, which also keeps the upper bound below from being -1. Three items
  // give the bounds 0 and 2.
  if (Items.empty()) RaiseError();
  Next();
  const int32_t Bounds[] = {0, static_cast<int32_t>(Items.size()) - 1};
  TExpressionNode* N = NewNode(ntValue);
  N->Value = VarArrayCreate(Bounds, varVariant);
  for (size_t i = 0; i < Items.size(); ++i)
    N->Value.PutElement({static_cast<int32_t>(i)}, Items[i]);
  return N;
}

// The parsing methods go on as if their check had passed, so an override of RaiseError must throw
// and not return.
void TFilter::RaiseError() { throw Exception(SIllegalFilter); }
void TAggregateExpression::RaiseError() { throw Exception(SIllegalAggregate); }
void TInternalCalcExpression::RaiseError() { throw Exception(SIllegalInternalCalc); }

// During construction virtual calls reach only this class, so a derived class with its own
// GetField passes false and parses in its own constructor.
TConstraint::TConstraint(TData* AData, std::string AText, std::string AErrorMessage, bool DoParse)
    : TCondition(AData, std::move(AText)), ErrorMessage(std::move(AErrorMessage)) {
  if (DoParse) Parse();
}

void TConstraint::RaiseError() { throw Exception(SIllegalConstraint); }

void TConstraint::Parse() {
  // GetField may set the flag during the parse, so it has to be cleared beforehand.
  UsesOtherFields = false;
  TCondition::Parse();
}

void TConstraint::Clear() {
  TCondition::Clear();
  UsesOtherFields = false;
  FieldAlias.clear();
}

// Raises the message given at construction, unlike RaiseError, which reports text that cannot be
// parsed.
void TConstraint::RaiseConstraintError() const { throw Exception(ErrorMessage); }

TFieldConstraint::TFieldConstraint(TData* AData, std::string AText, std::string AErrorMessage,
                                   TFieldDesc* Field, bool DoParse)
    : TConstraint(AData, std::move(AText), std::move(AErrorMessage), false),
      ConstraintField(Field) {
  // Parsed here, once GetField dispatches to this class.
  if (DoParse) Parse();
}

// A real field comes first. The first unknown name becomes an alias for the constrained field: if
// the store has no field Value, both uses in Value > 0 AND Value < 10 resolve to ConstraintField.
// A second, different unknown name returns null, and FieldNode then raises.
TFieldDesc* TFieldConstraint::GetField(std::string_view Name) {
  if (TFieldDesc* F = Data->FindField(Name)) {
    // Without a constrained field, every real field counts as another one.
    if (!ConstraintField || !AnsiSameText(Name, ConstraintField->Name)) UsesOtherFields = true;
    return F;
  }
  if (FieldAlias.empty()) FieldAlias = std::string(Name);
  return AnsiSameText(Name, FieldAlias) ? ConstraintField : nullptr;
}

}  // namespace tvx
