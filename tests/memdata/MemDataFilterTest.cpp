// Filter expressions: parsing into trees, evaluation on records, constraints, and the store
// filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/RtlDateTime.h"
#include "memdata/MemDataFilter.h"
#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace tvx {
namespace {

using H = TItemHeader;
using test::MessageOf;

// A store with a fixed set of fields for the expressions to use. "Order Date" contains a blank and
// can be reached in an expression as [Order Date].
class TFilterStore : public test::TSpecStore<> {
 public:
  explicit TFilterStore(TCreateKey Key)
      : TSpecStore(Key, {{"ID", fdtInt32},
                         {"Name", fdtString, 20},
                         {"Price", fdtFloat},
                         {"Amount", fdtInt32},
                         {"OrderDate", fdtDateTime},
                         {"Order Date", fdtDateTime},
                         {"X", fdtInt32},
                         {"A", fdtInt32},
                         {"B", fdtInt32},
                         {"C", fdtInt32}}) {}
  // Counts the calls of the close hook, which lets StoreFilter see that a failed Open is cleaned
  // up.
  int InternalCloseCalls = 0;
  void InternalClose() override { ++InternalCloseCalls; }
};

// The tree as text: (L op R), functions as F(x), values as written, arrays as [a, b].
std::string Print(const TExpressionNode* N);

// Array elements that are int64 or double are prefixed with their type, so the trees also show how
// list numbers were stored. Strings are quoted without escaping, so a value holding a quote prints
// as 'it's'.
std::string ValueText(const Variant& V) {
  if (V.IsNull()) return "NULL";
  if (V.IsArray()) {
    std::string S = "[";
    for (size_t i = 0; i < V.ArrayElementCount(); ++i) {
      const Variant E = V.GetElement({static_cast<int32_t>(i)});
      S += (i ? ", " : "") +
           std::string(E.VarType() == varInt64    ? "int64 "
                       : E.VarType() == varDouble ? "double "
                                                  : "") +
           ValueText(E);
    }
    return S + "]";
  }
  if (V.IsString()) return "'" + V.AsString() + "'";
  return V.AsString();
}

// Default nodes take their text from Ops by the number of their NodeType, so the table must follow
// the order of the enum. A type above 17 needs a case of its own, or the lookup runs past the end.
std::string Print(const TExpressionNode* N) {
  static const char* const Ops[] = {
      "?",   "=", ">", "<", ">=", "<=",   "<>",       "AND", "OR",
      "NOT", "",  "",  "",  "",   "LIKE", "NOT LIKE", "IN",  "NOT IN"};
  static const char* const Funcs[] = {"LOWER", "UPPER"};
  if (!N) return "nil";
  std::string S;
  switch (N->NodeType) {
    case ntField:
    case ntValue: {
      S = N->NodeType == ntField ? N->FieldDesc->Name : ValueText(N->Value);
      // A function is kept as the left operand of the field or value it applies to, not as a
      // parent node. UPPER(Name) is a Name node with an ntUpper node on its left.
      if (N->LeftOperand) {
        const auto T = N->LeftOperand->NodeType;
        // Works because ntUpper directly follows ntLower in the enum.
        const std::string F = T == ntLower || T == ntUpper ? Funcs[T - ntLower]
                              : T == ntYear                ? "YEAR"
                                                           : "FN" + std::to_string(T);
        S = F + "(" + S + ")";
      }
      return S;
    }
    case ntNot:
      return "NOT " + Print(N->LeftOperand);
    case ntPlus:
      return "(" + Print(N->LeftOperand) + " + " + Print(N->RightOperand) + ")";
    case ntMinus:
      return "(" + Print(N->LeftOperand) + " - " + Print(N->RightOperand) + ")";
    case ntMul:
      return "(" + Print(N->LeftOperand) + " * " + Print(N->RightOperand) + ")";
    case ntDiv:
      return "(" + Print(N->LeftOperand) + " / " + Print(N->RightOperand) + ")";
    default:
      return "(" + Print(N->LeftOperand) + " " + Ops[N->NodeType] + " " + Print(N->RightOperand) +
             ")";
  }
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = TData::Create<TFilterStore>();
    S->Open();
  }
  // Parses against the open store and returns the printed tree, so a test can compare the
  // structure as one string.
  std::string Parse(const std::string& Text) {
    TFilter F(S.get(), Text);
    F.Parse();
    return Print(F.Root);
  }
  std::string ParseError(const std::string& Text) {
    return MessageOf<Exception>([&] { Parse(Text); });
  }
  TFieldDesc* F(const char* Name) { return S->FieldByName(Name); }
  // Appends a record: Name, Price (null when NaN), Amount, ID.
  void Add(int32_t Id, const char* Name, double Price = 1.0, int32_t Amount = 1) {
    uint8_t* Buf = S->AllocRecBuf();
    S->InitRecord(Buf);
    S->PutField(F("ID"), Buf, &Id, 0);
    if (Name) S->PutField(F("Name"), Buf, Name, static_cast<uint16_t>(std::strlen(Name)));
    // NaN is the one value that differs from itself, so passing NaN leaves Price null.
    if (Price == Price) S->PutField(F("Price"), Buf, &Price, 0, false, true);
    S->PutField(F("Amount"), Buf, &Amount, 0);
    // Moves to the end first, so that records keep the order of the Add calls and Matching returns
    // the IDs in that order.
    S->SetToEnd();
    S->AddRecord(Buf);
    // The buffer still belongs to this helper after AddRecord and is released here.
    TData::FreeRecBuf(Buf);
  }
  // Tests the expression on the records directly instead of setting it as the store's filter, so
  // records stay visible between calls.
  std::vector<int32_t> Matching(const std::string& Text) {
    TFilter Flt(S.get(), Text);
    Flt.Parse();
    std::vector<int32_t> Ids;
    for (PItemHeader P = S->FirstItem; P; P = H::GetNext(P)) {
      // Evaluation reads field values from FilterRecBuf, so it has to point at the record's data
      // before the call.
      S->FilterRecBuf = H::Data(P);
      if (TData::IsTrue(S->EvaluateExpression(Flt.Root)))
        Ids.push_back(LoadAt<int32_t>(H::Data(P), static_cast<size_t>(F("ID")->DataOffset)));
    }
    return Ids;
  }
  TDataPtr<TFilterStore> S;
};

TEST_F(FilterTest, ParseTrees) {
  struct TCase {
    std::string Text;
    std::string Tree;
  };
  // AND binds tighter than OR, BETWEEN turns into two comparisons and IS NULL into a comparison
  // with NULL. A minus sign before a field becomes a multiplication by -1, and the commas in a
  // list are optional. In "NOT Name LIKE 'A%'" the NOT node covers just Name and is the left
  // operand of LIKE; otherwise the tree would print as NOT (Name LIKE 'A%').
  const TCase Cases[] = {
      {"A = 1 AND B = 2 OR C = 3", "(((A = 1) AND (B = 2)) OR (C = 3))"},
      {"X BETWEEN 1 AND 5", "((X >= 1) AND (X <= 5))"},
      {"X NOT BETWEEN 1 AND 5", "((X < 1) OR (X > 5))"},
      {"X IN (1, 2.5, -3, 'a')", "(X IN [int64 1, double 2.5, int64 -3, 'a'])"},
      {"X IN (1 2)", "(X IN [int64 1, int64 2])"},
      {"X IS NULL", "(X = NULL)"},
      {"X IS NOT NULL", "(X <> NULL)"},
      {"UPPER(Name) = 'ABC'", "(UPPER(Name) = 'ABC')"},
      {"[Order Date] = 1", "(Order Date = 1)"},
      {"NOT Name LIKE 'A%'", "(NOT Name LIKE 'A%')"},
      {"Name NOT LIKE 'A%'", "(Name NOT LIKE 'A%')"},
      {"-A + 2 * B > 'it''s'", "(((-1 * A) + (2 * B)) > 'it's')"},
      {"  ", "nil"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(Parse(C.Text), C.Tree);
  }
}

TEST_F(FilterTest, ParseErrors) {
  // Brackets are not accepted inside a function call. Date is refused as a syntax error and does
  // not get the message for an unknown field, which Q gets below.
  for (const char* Bad : {"X IN ()", "X IS 5", "A = 1 B", "UPPER([Name]) = 'ABC'", "Date = 1",
                          "X NOT 5", "(A = 1", "A = ", "X BETWEEN 1 5", "X IN 1"}) {
    SCOPED_TRACE(Bad);
    EXPECT_EQ(ParseError(Bad), "Illegal filter expression");
  }
  EXPECT_EQ(ParseError("Q = 1"), "Field Q not found");
  // With false as the last argument the constructor does not parse, so the error comes from the
  // explicit Parse call.
  TConstraint C(S.get(), "A = 1 B", "msg", false);
  EXPECT_EQ(MessageOf<Exception>([&] { C.Parse(); }), "Illegal constraint expression");
  // A failed parse leaves no partial tree behind.
  EXPECT_EQ(C.Root, nullptr);
}

TEST_F(FilterTest, FieldConstraintNamesItsFieldByAnAlias) {
  // The store has no field called VALUE, so the name stands for the constrained field Amount. With
  // true as the last argument the tree exists as soon as the object is built.
  TFieldConstraint C(S.get(), "VALUE > 0", "Amount must be positive", F("Amount"), true);
  ASSERT_NE(C.Root, nullptr);
  EXPECT_EQ(C.Root->LeftOperand->FieldDesc, F("Amount"));
  EXPECT_FALSE(C.UsesOtherFields);
  // VALUE already stands for Amount, so a second unknown name is an error, raised from the
  // constructor.
  EXPECT_EQ(MessageOf<Exception>([&] {
              TFieldConstraint D(S.get(), "VALUE > 0 AND OTHER < 5", "m", F("Amount"), true);
            }),
            "Field OTHER not found");
  // ID is a real field of the store other than Amount, which sets the flag.
  TFieldConstraint E(S.get(), "Amount > ID", "m", F("Amount"), true);
  EXPECT_TRUE(E.UsesOtherFields);
}

TEST_F(FilterTest, Evaluation) {
  Add(1, "Abc");
  Add(2, "abc");
  Add(3, "aBc");
  Add(4, "b");
  // An empty name and, in the next record, a null one: IS NULL has to match both.
  Add(5, "");
  Add(6, nullptr, 2.0, -3);
  // The name holds a real percent sign for the escape tests, and Amount 0 gives the 0 / 0 case.
  Add(7, "a%", 3.0, 0);
  Add(8, "a\\b");
  struct TCase {
    std::string Text;
    std::vector<int32_t> Ids;
  };
  // The = operator and IN treat % and _ in text as wildcards, and letter case counts, so 'A%'
  // finds just record 1. Ordering comparisons with NULL match nothing. Division by zero does not
  // raise: a positive Amount acts as larger than 5, -3 as smaller than -5, and 0 / 0 in record 7
  // matches neither < 0 nor >= 0. A backslash makes the next wildcard literal; before an ordinary
  // letter it stands for itself, so both backslash patterns find record 8.
  const TCase Cases[] = {
      {"Name = 'A%'", {1}},
      {"Name = 'a_c'", {2, 3}},
      {"Name <> 'A%'", {2, 3, 4, 5, 6, 7, 8}},
      {"Name LIKE 'a\\%'", {7}},
      {"Name LIKE 'a\\\\b'", {8}},
      {"Name LIKE 'a\\b'", {8}},
      {"Name LIKE '%'", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"Name LIKE '_'", {4}},
      {"Name LIKE 'a%'", {2, 3, 7, 8}},
      {"NOT Name LIKE 'A%'", {2, 3, 4, 5, 6, 7, 8}},
      {"Name NOT LIKE 'A%'", {2, 3, 4, 5, 6, 7, 8}},
      {"Price > NULL", {}},
      {"Price < NULL", {}},
      {"Name IS NULL", {5, 6}},
      {"Amount / 0 > 5", {1, 2, 3, 4, 5, 8}},
      {"Amount / 0 < -5", {6}},
      {"Amount / 0 < 0 OR Amount / 0 >= 0", {1, 2, 3, 4, 5, 6, 8}},
      {"UPPER(Name) = 'ABC'", {1, 2, 3}},
      {"Name IN ('A%', 'b')", {1, 4}},
      {"ID IN (1, 2, 3)", {1, 2, 3}},
      {"ID NOT IN (1, 2, 3)", {4, 5, 6, 7, 8}},
      {"Price NOT IN (1, 2, 3)", {}},
      {"ID BETWEEN 2 AND 4", {2, 3, 4}},
      {"ID * 2 = 8 OR ID - 1 = 6", {4, 7}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(Matching(C.Text), C.Ids);
  }
  // Now = takes the percent sign literally and finds just the record named "a%", while LIKE keeps
  // its wildcards.
  S->FilterNoPartialCompare = true;
  EXPECT_EQ(Matching("Name = 'A%'"), std::vector<int32_t>{});
  EXPECT_EQ(Matching("Name = 'a%'"), std::vector<int32_t>{7});
  EXPECT_EQ(Matching("Name LIKE 'A%'"), std::vector<int32_t>{1});
  S->FilterNoPartialCompare = false;
  S->FilterCaseInsensitive = true;
  EXPECT_EQ(Matching("Name LIKE 'a%'"), (std::vector<int32_t>{1, 2, 3, 7, 8}));
  S->FilterCaseInsensitive = false;
}

TEST_F(FilterTest, NullInAndLongPatterns) {
  uint8_t* Buf = S->AllocRecBuf();
  S->InitRecord(Buf);  // X is null
  S->SetToEnd();
  S->AddRecord(Buf);
  TData::FreeRecBuf(Buf);
  TFilter Flt(S.get(), "X NOT IN (1, 2, 3)");
  Flt.Parse();
  S->FilterRecBuf = H::Data(S->FirstItem);
  // A null X counts as not being in the list, so NOT IN holds for it.
  EXPECT_TRUE(TData::IsTrue(S->EvaluateExpression(Flt.Root)));

  // A matcher that tried every split between the wildcards would hardly finish on 10000 letters
  // when the final b is missing. The test therefore needs MatchLike to limit its backtracking.
  const std::string Many(10000, 'a');
  EXPECT_FALSE(MatchLike(Many, "%a%a%a%a%a%a%a%a%a%a%b"));
  EXPECT_TRUE(MatchLike(Many + "b", "%a%a%a%a%a%a%a%a%a%a%b"));
  struct TCase {
    const char* Value;
    const char* Pattern;
    bool Match;
  };
  // An underscore takes one character, not one byte: C3 A9 is a single letter in UTF-8. It needs a
  // character to match, while % also accepts nothing, and * works like %. One literal is split
  // before its "c" because the compiler would otherwise read that letter as part of the hex
  // escape.
  const TCase Cases[] = {
      {"", "%", true},
      {"", "_", false},
      {"ab", "a%b", true},
      {"axxb", "a%b", true},
      {"abc", "a%b", false},
      {"a\xC3\xA9"
       "c",
       "a_c", true},
      {"a\\x", "a\\\\_", true},
      {"abc", "*c", true},
      {"abc", "a*", true},
      {"ab", "abc", false},
      {"abc", "ab", false},
      {"a%", "a\\%", true},
      {"ab", "a\\%", false},
      {"\xC3\xA9", "_", true},
      {"x\xC3\xA9y", "%_y", true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Value) + " / " + C.Pattern);
    EXPECT_EQ(MatchLike(C.Value, C.Pattern), C.Match);
  }
}

TEST_F(FilterTest, DatesAndFunctions) {
  uint8_t* Buf = S->AllocRecBuf();
  S->InitRecord(Buf);
  const TDateTime When = EncodeDateTime(2020, 5, 17, 10, 30, 0, 0);
  S->PutFieldAsVariant(F("OrderDate"), Buf, Variant::FromDate(When));
  S->SetToEnd();
  S->AddRecord(Buf);
  TData::FreeRecBuf(Buf);
  S->FilterRecBuf = H::Data(S->FirstItem);
  // Parses the text anew on each call and evaluates it on the one record that FilterRecBuf was set
  // to above.
  auto Holds = [&](const std::string& Text) {
    TFilter Flt(S.get(), Text);
    Flt.Parse();
    return TData::IsTrue(S->EvaluateExpression(Flt.Root));
  };
  // In this format mm is the month and nn the minutes. The text is turned back into a date for the
  // comparison, which tells 10:30:00 from 10:30:01 below.
  const std::string Text = FormatDateTime("yyyy-mm-dd hh:nn:ss", When);
  EXPECT_TRUE(Holds("OrderDate = '" + Text + "'"));
  EXPECT_TRUE(Holds("YEAR(OrderDate) = 2020"));
  EXPECT_TRUE(Holds("MONTH(OrderDate) = 5 AND DAY(OrderDate) = 17 AND HOUR(OrderDate) = 10"));
  EXPECT_FALSE(Holds("OrderDate = '2020-05-17 10:30:01'"));
  // Text that is not a date raises an exception and is not simply treated as unequal.
  EXPECT_THROW(Holds("OrderDate = 'no date'"), Exception);
}

TEST_F(FilterTest, FieldConstraintSeesTheNewValue) {
  TFieldConstraint C(S.get(), "VALUE > 0", "Amount must be positive", F("Amount"), true);
  // The descriptor holds a plain pointer to a local object. The store outlives this test body, so
  // the pointer is cleared again before C goes away.
  F("Amount")->Constraint = &C;
  uint8_t* Buf = S->AllocRecBuf();
  S->InitRecord(Buf);
  const int32_t Old = 5;
  const int32_t Bad = -1;
  S->PutField(F("Amount"), Buf, &Old, 0);
  // The constraint runs before the value is written, which is why the buffer still holds 5
  // afterwards.
  EXPECT_EQ(MessageOf<Exception>([&] { S->PutField(F("Amount"), Buf, &Bad, 0); }),
            "Amount must be positive");
  EXPECT_EQ(LoadAt<int32_t>(Buf, static_cast<size_t>(F("Amount")->DataOffset)), 5)
      << "nothing stored";
  // A stored negative value does not block a good new one: the new value is checked.
  StoreAt<int32_t>(Buf, static_cast<size_t>(F("Amount")->DataOffset), -7);
  const int32_t Good = 9;
  EXPECT_NO_THROW(S->PutField(F("Amount"), Buf, &Good, 0));
  F("Amount")->Constraint = nullptr;

  // An empty expression gives no tree, and such a constraint passes.
  TConstraint NoTree(S.get(), "", "never", true);
  TConstraint First(S.get(), "Amount > 100", "first fails", true);
  TConstraint Second(S.get(), "Amount > 1000", "second fails", true);
  // Null entries are skipped. Amount is 9 here, so First and Second would both fail; the check
  // stops at the first failure and raises its message.
  const std::vector<TConstraint*> List = {nullptr, &NoTree, &First, &Second};
  EXPECT_EQ(MessageOf<Exception>([&] { S->CheckConstraints(Buf, &List); }), "first fails");
  S->CheckConstraint(F("Amount"), Buf, &Good, 0, &NoTree);  // passes
  // A null list is accepted and means there is nothing to check.
  S->CheckConstraints(Buf, nullptr);
  TData::FreeRecBuf(Buf);
}

TEST_F(FilterTest, StoreFilter) {
  for (int32_t i = 1; i <= 6; ++i) Add(i, i % 2 ? "odd" : "even");
  S->SetFilterText("Name = 'odd'");
  ASSERT_NE(S->GetFilterExpression(), nullptr) << "parsed at once on an open store";
  // Applies the new filter to the stored records, after which RecordCount covers just the three
  // odd ones.
  S->FilterUpdated();
  EXPECT_EQ(S->RecordCount, 3);
  std::vector<int32_t> RecNos;
  S->SetToBegin();
  // The first step happens before the test of Eof, since SetToBegin stands in front of the first
  // record. Eof becomes true on the step past the last visible one.
  for (S->GetNextRecord(nullptr); !S->GetEof(); S->GetNextRecord(nullptr))
    RecNos.push_back(S->GetRecNo());
  // Record numbers count visible records, so IDs 1, 3 and 5 are numbered 1, 2 and 3.
  EXPECT_EQ(RecNos, (std::vector<int32_t>{1, 2, 3}));

  S->Close();
  EXPECT_EQ(S->GetFilterExpression(), nullptr) << "Close drops the tree";
  EXPECT_EQ(S->GetFilterText(), "Name = 'odd'") << "and keeps the text";
  // The store is closed, so the text is stored without being parsed and the unknown field comes up
  // at Open.
  S->SetFilterText("Q = 1");
  // Read just before Open, because the Close above may already have raised the counter.
  const int Closes = S->InternalCloseCalls;
  EXPECT_EQ(MessageOf<Exception>([&] { S->Open(); }), "Field Q not found");
  EXPECT_FALSE(S->Active);
  // The failed Open has to undo itself: the close hook runs once, the store is inactive and no
  // items are left.
  EXPECT_EQ(S->InternalCloseCalls, Closes + 1);
  EXPECT_EQ(S->FirstItem, nullptr);
}

}  // namespace
}  // namespace tvx
