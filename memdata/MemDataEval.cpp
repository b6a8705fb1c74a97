// TData: evaluation of filter and constraint expressions on a record buffer, constraint
// checks, and the LIKE matcher.
#include <cmath>
#include <limits>

#include "core/QVFunctionsEncoding.h"
#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"
#include "memdata/MemDataFilter.h"
#include "memdata/MemDataStore.h"
#include "memdata/MemUtils.h"

namespace tvx {

namespace {

// One millisecond as a fraction of a day, the unit of date-time values.
constexpr double cOneMSec = 1.0 / 86400000.0;

// Tells the length of a character from its lead byte: 0xC3 gives 2. A stray continuation byte
// counts as 1, and a sequence cut off at the end is limited to the bytes left. The index i must
// lie within S.
size_t Utf8Length(std::string_view S, size_t i) noexcept {
  const auto Lead = static_cast<uint8_t>(S[i]);
  const size_t n = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
  return std::min(n, S.size() - i);
}

bool IsWildcard(char C) noexcept { return C == '%' || C == '*'; }

bool IsText(const Variant& V) noexcept { return V.IsString(); }
bool IsDate(const Variant& V) noexcept { return V.Deref().VarType() == varDate; }

bool IsDateField(const TExpressionNode* N) noexcept {
  if (!N || N->NodeType != ntField || !N->FieldDesc) return false;
  const uint16_t T = N->FieldDesc->GetDataType();
  return T == fdtDate || T == fdtTime || T == fdtDateTime;
}

bool IsCalcField(const TFieldDesc* F) noexcept {
  return F && (F->FieldDescKind == fdkCalculated || F->FieldDescKind == fdkInternalCalc);
}

// Relies on the arithmetic node types standing next to each other in the enumeration, from ntPlus
// to ntDiv.
bool IsArithmetic(TExpressionType T) noexcept { return T >= ntPlus && T <= ntDiv; }

// A truth value: only a True Boolean (or a non-zero number) counts.
bool Truth(const Variant& V) {
  const Variant& D = V.Deref();
  if (D.IsNull() || D.IsEmpty()) return false;
  if (D.VarType() == varBoolean) return D.AsBoolean();
  if (D.IsNumeric()) return D.AsDouble() != 0;
  return false;
}

// A text read as a date-time with the process's format, else as a variant.
double TextToDateTime(const Variant& V) {
  TDateTime DT = 0;
  if (TryStrToDateTime(V.AsString(), DT)) return DT;
  return V.AsDateTime();
}

double DateOf(const Variant& V) { return IsText(V) ? TextToDateTime(V) : V.AsDateTime(); }

// Removes every unit up to and including the blank, so tabs and line breaks go too. For an
// all-blank text b reaches e first, and the right-hand loop then has nothing left to do.
std::u16string TrimUnits(std::u16string W, bool Left, bool Right) {
  size_t b = 0;
  size_t e = W.size();
  if (Left)
    while (b < e && W[b] <= u' ') ++b;
  if (Right)
    while (e > b && W[e - 1] <= u' ') --e;
  return W.substr(b, e - b);
}

// V must not be null, which OperandValue checks before calling. Node types that are no function
// end in an assertion.
Variant ApplyFunction(TExpressionType F, const Variant& V) {
  switch (F) {
    case ntLower:
      return Variant(AnsiLowerCase(V.AsString()));
    case ntUpper:
      return Variant(AnsiUpperCase(V.AsString()));
    case ntYear:
    case ntMonth:
    case ntDay: {
      uint16_t Y = 0, M = 0, D = 0;
      DecodeDate(DateOf(V), Y, M, D);
      return Variant(static_cast<int32_t>(F == ntYear ? Y : F == ntMonth ? M : D));
    }
    case ntHour:
    case ntMinute:
    case ntSecond: {
      uint16_t H = 0, N = 0, S = 0, MS = 0;
      DecodeTime(DateOf(V), H, N, S, MS);
      return Variant(static_cast<int32_t>(F == ntHour ? H : F == ntMinute ? N : S));
    }
    case ntDate:
      return Variant::FromDate(std::trunc(DateOf(V)));
    case ntTime: {
      const double d = DateOf(V);
      // The sign is dropped because a negative date-time keeps its time as the size of the
      // fraction: -1.25 gives 0.25, which is 06:00.
      return Variant::FromDate(std::fabs(d - std::trunc(d)));
    }
    case ntTrim:
      return Variant(TrimUnits(V.AsWideString(), true, true));
    case ntTrimLeft:
      return Variant(TrimUnits(V.AsWideString(), true, false));
    case ntTrimRight:
      return Variant(TrimUnits(V.AsWideString(), false, true));
    default:
      MemDataAssert("");
  }
}

}  // namespace

// Matches without recursion by remembering only the last wildcard. For "abcbd" against "a%bd" the
// wildcard first takes nothing; "b" fits but "d" fails at "c", so it takes "b", then "c", and the
// rest "bd" matches. Case is significant, so callers wanting otherwise fold both texts first.
bool MatchLike(std::string_view Value, std::string_view Pattern) {
  const size_t n = Value.size();
  const size_t m = Pattern.size();
  size_t i = 0;
  size_t j = 0;
  size_t StarJ = std::string_view::npos;
  size_t StarI = 0;
  while (i < n) {
    if (j < m) {
      const char pc = Pattern[j];
      if (IsWildcard(pc)) {
        StarJ = j++;
        StarI = i;
        continue;
      }
      if (pc == '_') {
        i += Utf8Length(Value, i);
        ++j;
        continue;
      }
      char Literal = pc;
      size_t Step = 1;
      // A backslash escapes only a wildcard, an underscore or another backslash. Before any other
      // character, or at the end of the pattern, it stands for itself.
      if (pc == '\\' && j + 1 < m &&
          (IsWildcard(Pattern[j + 1]) || Pattern[j + 1] == '_' || Pattern[j + 1] == '\\')) {
        Literal = Pattern[j + 1];
        Step = 2;
      }
      if (Literal == Value[i]) {
        ++i;
        j += Step;
        continue;
      }
    }
    // Back to the last wildcard, which takes one more character.
    if (StarJ == std::string_view::npos) return false;
    StarI += Utf8Length(Value, StarI);
    i = StarI;
    j = StarJ + 1;
  }
  while (j < m && IsWildcard(Pattern[j])) ++j;
  // The value is used up, so the pattern must be too, apart from trailing wildcards. An empty
  // value therefore matches "" and "%", but not "_".
  return j == m;
}

// ---- field values ----

Variant TData::ReadFilterField(TFieldDesc* Field) {
  Variant V;
  if (Field == FStandIn.Field) {
    if (!FStandIn.Value) return Variant::Null();
    const auto* P = static_cast<const uint8_t*>(FStandIn.Value);
    switch (Field->GetDataType()) {
      case fdtExtString:
        GetDataAsVariant(P, FStandIn.Len, fdtString, 0, false, Field->Fixed, V, false);
        return V;
      case fdtExtWideString:
        GetDataAsVariant(P, FStandIn.Len, fdtWideString, 0, false, Field->Fixed, V, false);
        return V;
      case fdtVarBytes:
      case fdtExtVarBytes:
        // The first two bytes hold the length and the data follows them.
        GetDataAsVariant(P + 2, LoadAt<uint16_t>(P), fdtVarBytes, 0, false, false, V, false);
        return V;
      case fdtDate:
        return Variant::FromDate(LoadAt<int32_t>(P) - 693594.0);
      case fdtTime:
        return Variant::FromDate(LoadAt<int32_t>(P) / 86400000.0);
      case fdtDateTime:
        return Variant::FromDate(
            TimeStampToDateTime(MSecsToTimeStamp(std::trunc(LoadAt<double>(P)))));
      case fdtVariant:
        return *static_cast<const Variant*>(FStandIn.Value);
      default:
        break;
    }
    GetDataAsVariant(P, FStandIn.Len, Field->GetDataType(), Field->GetSubDataType(), false,
                     Field->Fixed, V, false);
    return V;
  }
  // Reads from FilterRecBuf, which must point to the record under test before any expression is
  // evaluated.
  GetFieldAsVariant(Field, FilterRecBuf, V, InPost);
  return V;
}

// Both flags are only ever set here, never cleared, so one pair can collect over several operands.
// An operand that is neither a field, a value, a NOT nor arithmetic yields a default Variant.
Variant TData::OperandValue(TExpressionNode* Op, bool& UsesCalc, bool& NullCalc) {
  Variant V;
  switch (Op->NodeType) {
    case ntField:
      V = ReadFilterField(Op->FieldDesc);
      if (IsCalcField(Op->FieldDesc)) {
        UsesCalc = true;
        if (V.IsNull()) NullCalc = true;
      }
      break;
    case ntValue:
      V = Op->Value;
      break;
    case ntNot:
      V = EvaluateExpression(Op, UsesCalc);
      break;
    default:
      if (IsArithmetic(Op->NodeType)) V = EvaluateExpression(Op, UsesCalc);
      return V;
  }
  // On a field or value node LeftOperand is no operand but the function to apply, such as ntUpper.
  // Nulls skip the function and stay null.
  if ((Op->NodeType == ntField || Op->NodeType == ntValue) && Op->LeftOperand && !V.IsNull())
    V = ApplyFunction(Op->LeftOperand->NodeType, V);
  return V;
}

// ---- evaluation ----

Variant TData::EvaluateExpression(TExpressionNode* Node) {
  bool UsesCalc = false;
  return EvaluateExpression(Node, UsesCalc);
}

// Walks the tree recursively and answers a Boolean for conditions and a plain value for
// arithmetic. UsesCalc reports back to the caller that a calculated field was read somewhere
// below.
Variant TData::EvaluateExpression(TExpressionNode* Node, bool& UsesCalc) {
  if (!Node) MemDataAssert("");
  const TExpressionType T = Node->NodeType;
  switch (T) {
    case ntAnd:
    case ntOr: {
      if (!Node->LeftOperand || !Node->RightOperand) MemDataAssert("");
      const bool L = Truth(EvaluateExpression(Node->LeftOperand, UsesCalc));
      // The right side is evaluated only if the left one has not decided the result, so its fields
      // are then neither read nor counted in UsesCalc.
      if (T == ntAnd ? !L : L) return Variant(L);
      return Variant(Truth(EvaluateExpression(Node->RightOperand, UsesCalc)));
    }
    case ntNot:
      if (!Node->LeftOperand) MemDataAssert("");
      // Logic is two-valued: a null counts as not true, so NOT over it gives true. With x null, x
      // > 5 is false and NOT (x > 5) is true.
      return Variant(!Truth(EvaluateExpression(Node->LeftOperand, UsesCalc)));
    case ntTrue:
      return Variant(true);
    case ntFalse:
      return Variant(false);
    case ntField:
    case ntValue: {
      bool NullCalc = false;
      Variant V = OperandValue(Node, UsesCalc, NullCalc);
      // A field carrying a function over a null value stays null, as a null calculated one.
      if (V.IsNull() && !(NullCalc || (T == ntField && Node->LeftOperand))) return Variant(false);
      return V;
    }
    default:
      break;
  }
  // Both tests depend on the order of the node types in the enumeration. A new type placed inside
  // one of these ranges would be taken for a comparison.
  const bool Comparison = (T >= ntEqual && T <= ntNoEqual) || (T >= ntLike && T <= ntNotIn);
  if (!Comparison && !IsArithmetic(T)) MemDataAssert("");
  if (!Node->LeftOperand || !Node->RightOperand) MemDataAssert("");

  bool NullCalc = false;
  const bool LikeNot = (T == ntLike || T == ntNotLike) && Node->LeftOperand->NodeType == ntNot;
  // In a LIKE whose left side is a NOT node, the NOT belongs to the whole match. The operand
  // beneath it is fetched instead, and the match result is inverted further down.
  Variant L = LikeNot ? OperandValue(Node->LeftOperand->LeftOperand, UsesCalc, NullCalc)
                      : OperandValue(Node->LeftOperand, UsesCalc, NullCalc);
  Variant R = OperandValue(Node->RightOperand, UsesCalc, NullCalc);

  // A text compared with a date field is parsed as a date-time, so that the two are compared in
  // time and not by spelling. This has to precede the case folding and the choice of comparison,
  // both of which look at whether a side is text.
  if (IsDateField(Node->LeftOperand) && IsText(R)) R = Variant::FromDate(TextToDateTime(R));
  if (IsDateField(Node->RightOperand) && IsText(L)) L = Variant::FromDate(TextToDateTime(L));
  if (FilterCaseInsensitive) {
    if (IsText(L)) L = Variant(AnsiUpperCase(L.AsString()));
    if (IsText(R)) R = Variant(AnsiUpperCase(R.AsString()));
  }

  Variant Result(false);
  if (L.IsNull() || R.IsNull()) {
    // Ordering against a null is false. Equality, LIKE and IN go on with the null, since they have
    // their own handling for it below.
    if (T >= ntMore && T <= ntLessEqual) return Variant(false);
    if (IsArithmetic(T) && UsesCalc) return Variant::Null();
  }
  switch (T) {
    case ntEqual:
    case ntNoEqual:
    case ntLike:
    case ntNotLike:
    case ntIn:
    case ntNotIn: {
      std::vector<Variant> Candidates;
      // Each array element becomes a candidate; any other right side is a single one. An empty
      // array leaves no candidate, so IN is false and NOT IN is true.
      if ((T == ntIn || T == ntNotIn) && R.IsArray()) {
        const size_t Count = R.ArrayElementCount();
        for (size_t k = 0; k < Count; ++k) {
          Variant E = R.GetElement({R.ArrayLowBound(1) + static_cast<int32_t>(k)});
          if (FilterCaseInsensitive && IsText(E)) E = Variant(AnsiUpperCase(E.AsString()));
          Candidates.push_back(std::move(E));
        }
      } else {
        Candidates.push_back(R);
      }
      // Unless FilterNoPartialCompare is set, equality and IN honour wildcards as well: a name
      // equal to 'A%' then finds all names beginning with A.
      const bool Patterns = !FilterNoPartialCompare || T == ntLike || T == ntNotLike;
      const bool BooleanField = Node->LeftOperand->NodeType == ntField &&
                                Node->LeftOperand->FieldDesc &&
                                Node->LeftOperand->FieldDesc->GetDataType() == fdtBoolean;
      bool Match = false;
      for (const Variant& V : Candidates) {
        // LIKE turns a number into text, so 12 matches '1%'. With ntEqual a number against a text
        // skips this branch and is compared by value. Nulls take part as empty text.
        if (Patterns && ((IsText(L) && !IsDate(V)) || (IsText(V) && T != ntEqual))) {
          const std::string LS = L.IsNull() ? std::string() : L.AsString();
          const std::string VS = V.IsNull() ? std::string() : V.AsString();
          Match = MatchLike(LS, VS);
          if (LikeNot) Match = !Match;
        } else if (BooleanField) {
          Match = (L.IsNull() || V.IsNull()) ? VarEquals(L, V) : L.AsBoolean() == V.AsBoolean();
        } else if (IsDate(L) && IsDate(V)) {
          Match = std::fabs(L.AsDateTime() - V.AsDateTime()) < cOneMSec;
        } else {
          Match = VarEquals(L, V);
        }
        if (Match) break;
      }
      // The negation comes after the whole list, so NOT IN holds only if no candidate matched.
      if (T == ntNoEqual || T == ntNotLike || T == ntNotIn) Match = !Match;
      Result = Variant(Match);
      break;
    }
    case ntMore:
    case ntLess:
    case ntMoreEqual:
    case ntLessEqual: {
      // NaN (0 / 0) orders against nothing.
      if ((L.IsFloat() && std::isnan(L.AsDouble())) || (R.IsFloat() && std::isnan(R.AsDouble())))
        return Variant(false);
      const TVarCompareResult C = VarCompareValue(L, R);
      const bool B = T == ntMore        ? C == vcGreaterThan
                     : T == ntLess      ? C == vcLessThan
                     : T == ntMoreEqual ? C != vcLessThan
                                        : C != vcGreaterThan;
      Result = Variant(B);
      break;
    }
    case ntPlus:
      Result = VarAdd(L, R);
      break;
    case ntMinus:
      Result = VarSub(L, R);
      break;
    case ntMul:
      Result = VarMul(L, R);
      break;
    case ntDiv:
      // Dividing by zero gives an infinity or NaN instead of going to VarDiv. 5 / 0 > 100 is then
      // true, while 0 / 0 > 100 is false because of the NaN test on the ordering operators.
      if (!R.IsNull() && R.IsNumeric() && R.AsDouble() == 0 && !L.IsNull() && L.IsNumeric()) {
        const double l = L.AsDouble();
        Result = Variant(l == 0  ? std::numeric_limits<double>::quiet_NaN()
                         : l > 0 ? std::numeric_limits<double>::infinity()
                                 : -std::numeric_limits<double>::infinity());
      } else {
        Result = VarDiv(L, R);
      }
      break;
    default:
      MemDataAssert("");
  }
  // A null result survives only if a calculated field read directly as an operand was null;
  // otherwise it turns into false.
  if (Result.IsNull() && !NullCalc) return Variant(false);
  return Result;
}

void TData::CheckConstraint(TFieldDesc* Field, uint8_t* RecBuf, const void* Value, uint16_t Length,
                            TConstraint* Constraint) {
  FilterRecBuf = RecBuf;
  if (!Constraint || !Constraint->Root) return;
  // The value about to be stored stands in for the field's current one.
  struct TRestore {
    TStandIn& Slot;
    TStandIn Saved;
    ~TRestore() { Slot = Saved; }
  } Restore{FStandIn, FStandIn};
  FStandIn = {Field, Value, Length};
  // Anything but a true result violates the constraint, a null included: with x null, x > 0
  // evaluates to false and raises the error.
  if (!Truth(EvaluateExpression(Constraint->Root))) Constraint->RaiseConstraintError();
}

void TData::CheckConstraints(uint8_t* RecBuf, const std::vector<TConstraint*>* List) {
  if (!List) return;
  for (TConstraint* C : *List) {
    FilterRecBuf = RecBuf;
    if (!C || !C->Root) continue;
    if (!Truth(EvaluateExpression(C->Root))) C->RaiseConstraintError();
  }
}

bool TData::IsTrue(const Variant& Value) { return Truth(Value); }

}  // namespace tvx
