/*
 * Exercises the Variant value type: the type code a constructor yields, sharing and splitting of
 * storage, conversion, comparison, arithmetic and user-defined types. Many tests are tables whose
 * rows already run the constructor or operator under test while they are built, and a loop then
 * checks the outcome. Custom types get their code on construction and are found through a registry
 * shared by all threads; the values call back into the type object, so it must outlive them. The
 * threaded tests count mismatches in an atomic and assert after the joins.
 */
#include "core/Variant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace tvx {
namespace {

// The code follows the C++ type of the argument, not the size of the value: int64_t(-5) stays
// varInt64 although it would fit a byte. A float is the odd one out and is widened to varDouble.
// Text goes by character type: char gives varString, char16_t gives varOleStr, and varUString is
// made through FromUString.
TEST(Variant, IntegersTakeTheCodeOfTheirWidth) {
  struct Case {
    Variant V;
    TVarType Code;
  };
  const Case cases[] = {
      {Variant(int8_t(-5)), varShortInt},  {Variant(int16_t(-5)), varSmallint},
      {Variant(int32_t(-5)), varInteger},  {Variant(int64_t(-5)), varInt64},
      {Variant(uint8_t(5)), varByte},      {Variant(uint16_t(5)), varWord},
      {Variant(uint32_t(5)), varLongWord}, {Variant(uint64_t(5)), varUInt64},
      {Variant(1.5f), varDouble},          {Variant(1.5), varDouble},
      {Variant(true), varBoolean},         {Variant(TCurrency::FromScaled(15000)), varCurrency},
      {Variant::FromDate(1.5), varDate},   {Variant("abc"), varString},
      {Variant(u"abc"), varOleStr},        {Variant::FromUString(u"abc"), varUString},
      {Variant::Null(), varNull},          {Variant(), varEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeAsText(c.Code));
    EXPECT_EQ(c.V.VarType(), c.Code);
  }
  EXPECT_EQ(Variant(int64_t(-5)).AsInt64(), -5);
  // True is stored as -1, not 1. Arithmetic builds on this: 6 * True gives -6.
  EXPECT_EQ(Variant(true).Data().VBoolean, -1);
}

TEST(Variant, CopiesShareStringsAndAreIndependentValues) {
  Variant a(std::string(100, 'x'));
  Variant b = a;
  EXPECT_EQ(a.StringView().data(), b.StringView().data());  // one block, counted
  // Assigning to a gives up only a's share of the block; b still holds the characters.
  a = Variant("other");
  EXPECT_EQ(b.AsString(), std::string(100, 'x'));
  EXPECT_EQ(a.AsString(), "other");
  Variant moved = std::move(b);
  // A moved-from Variant is empty by contract, not merely in some valid state.
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(moved.StringView().size(), 100u);
  // the characters are zero-terminated in place
  EXPECT_EQ(moved.StringView().data()[100], '\0');
  // Wide text is turned into UTF-8 and back: each accented letter is one UTF-16 unit but two bytes
  // in the narrow form.
  Variant w(u"\u00e9t\u00e9");
  EXPECT_EQ(w.AsString(), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Variant("\xC3\xA9t\xC3\xA9").AsWideString(), u"\u00e9t\u00e9");
}

TEST(Variant, ByteArraysHaveCode0x2011AndCopyOnWrite) {
  const uint8_t bytes[] = {1, 2, 3};
  Variant a = Variant::FromBytes(bytes);
  // The number is written out instead of the constant, so that a change to the constant's value is
  // caught here.
  EXPECT_EQ(a.VarType(), 0x2011);
  EXPECT_EQ(a.ArrayLowBound(1), 0);
  // Bounds are inclusive, so three bytes run from 0 to 2. The empty array below keeps the low
  // bound 0 and has -1 as its high bound, which gives -1 - 0 + 1 = 0 elements.
  EXPECT_EQ(a.ArrayHighBound(1), 2);
  Variant b = a;
  // Asking for write access is what separates b from the block it shares with a; without that step
  // the 9 would show up in a as well.
  static_cast<uint8_t*>(b.ArrayDataForWrite())[0] = 9;
  EXPECT_EQ(a.AsBytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(b.AsBytes(), (std::vector<uint8_t>{9, 2, 3}));
  Variant empty = Variant::FromBytes({});
  EXPECT_EQ(empty.VarType(), varByteArray);
  EXPECT_EQ(empty.ArrayHighBound(1), -1);
  EXPECT_EQ(empty.ArrayElementCount(), 0u);
  // a nil byte array (raw data from a custom source) copies as an empty one
  Variant nil;
  // Tag and pointer are set by hand, bypassing the constructors, to get an array code with no
  // block behind it. Copying must not follow the null pointer.
  nil.Data().VType = varByteArray;
  nil.Data().VArray = nullptr;
  const Variant nilCopy = nil;
  EXPECT_EQ(nilCopy.VarType(), varByteArray);
  EXPECT_EQ(nilCopy.ArrayElementCount(), 0u);
  EXPECT_EQ(nilCopy.ArrayData(), nullptr);
}

TEST(Variant, CreateVarArrayBoundsAndElements) {
  Variant v;
  // Bounds come in low, high pairs, one pair per dimension: 1..3 and -1..0 give 3 x 2 = 6
  // elements.
  const int32_t bounds[] = {1, 3, -1, 0};
  CreateVarArray(v, bounds, varInteger);
  EXPECT_EQ(v.VarType(), varArray | varInteger);
  EXPECT_EQ(v.ArrayDimCount(), 2);
  // Dimensions are numbered from 1, so 2 asks for the pair -1..0.
  EXPECT_EQ(v.ArrayLowBound(2), -1);
  EXPECT_EQ(v.ArrayElementCount(), 6u);
  // The value is converted to the array's element type on the way in, so the text is stored as the
  // integer 42. Elements not yet written read as 0.
  v.PutElement({3, 0}, Variant("42"));
  EXPECT_EQ(v.GetElement({3, 0}).AsInteger(), 42);
  EXPECT_EQ(v.GetElement({1, -1}).AsInteger(), 0);
  EXPECT_THROW(v.GetElement({4, 0}), EVariantBadIndexError);
  // Storing goes through the same range check as a conversion: 2^40 does not fit a varInteger
  // element.
  EXPECT_THROW(v.PutElement({1, 0}, Variant(int64_t(1) << 40)), EVariantOverflowError);

  // A high bound of 0 under a low bound of 2 would mean 0 - 2 + 1 = -1 elements.
  const int32_t bad[] = {2, 0};
  EXPECT_THROW(CreateVarArray(v, bad, varByte), EVariantArrayCreateError);
  const int32_t one[] = {0, 1};
  // The bounds 0..1 are valid here, so the refusal comes from the element type alone.
  EXPECT_THROW(CreateVarArray(v, one, varDispatch), EVariantArrayCreateError);

  // Elements are Variants themselves, which lets one array hold a number, a text and Null side by
  // side.
  Variant list = VarArrayOf({Variant(1), Variant("a"), Variant::Null()});
  EXPECT_EQ(list.VarType(), varArray | varVariant);
  EXPECT_EQ(list.GetElement({1}).AsString(), "a");
  Variant copy = list;
  // Copy on write also covers arrays of Variants: the element is replaced in copy's own block, and
  // list still reads 1.
  copy.PutElement({0}, Variant(7));
  EXPECT_EQ(list.GetElement({0}).AsInteger(), 1);
  EXPECT_EQ(copy.GetElement({0}).AsInteger(), 7);

  // an array replaced by one of its own elements, moved or copied
  Variant outer = VarArrayOf({Variant(std::string(40, 'm')), Variant(2)});
  // The source lives inside the block that outer is about to release. The assignment must take the
  // value out first, or it would read from freed memory.
  outer = std::move(static_cast<Variant*>(outer.ArrayDataForWrite())[0]);
  EXPECT_EQ(outer.AsString(), std::string(40, 'm'));
  outer = VarArrayOf({Variant(std::string(40, 'c'))});
  // The copying form has the same hazard: the new share of the string has to be taken before the
  // array, and with it the element, is dropped.
  outer = static_cast<Variant*>(outer.ArrayDataForWrite())[0];
  EXPECT_EQ(outer.AsString(), std::string(40, 'c'));
}

// A readable value that is too large or too small for the target raises the overflow error, which
// is distinct from the cast error for unreadable input. Rounding comes before the check:
// 2147483646.5 becomes 2147483646 and fits, while 2147483647.5 becomes 2147483648, one past the
// 32-bit maximum.
TEST(Variant, NarrowingChecksTheRange) {
  struct Case {
    Variant V;
    TVarType Target;
    bool Fits;
  };
  // Currency is a 64-bit count of ten-thousandths, so it ends near 922337203685477.58. The text
  // -9.2233720369E14 means -922337203690000 and lies outside, -9.22337203685477E14 just inside.
  // For floating targets only values that are too large fail; 1e-400, too small for a double, is
  // accepted.
  const Case cases[] = {
      {Variant(127), varShortInt, true},
      {Variant(128), varShortInt, false},
      {Variant(-129), varShortInt, false},
      {Variant(32767), varSmallint, true},
      {Variant(40000), varSmallint, false},
      {Variant(int64_t(1) << 31), varInteger, false},
      {Variant(-1), varByte, false},
      {Variant(256), varByte, false},
      {Variant(65535), varWord, true},
      {Variant(int64_t(1) << 32), varLongWord, false},
      {Variant(uint64_t(1) << 63), varInt64, false},
      {Variant(-1), varUInt64, false},
      {Variant(2147483647.5), varInteger, false},
      {Variant(2147483646.5), varInteger, true},
      {Variant(1e300), varInt64, false},
      {Variant(std::nan("")), varInteger, false},
      {Variant("300"), varByte, false},
      {Variant("99999999999999999999"), varUInt64, false},
      {Variant(1e300), varCurrency, false},
      {Variant(int64_t(1) << 62), varCurrency, false},
      {Variant(1e300), varSingle, false},
      {Variant(3.0e38), varSingle, true},
      // text beyond the ranges, with and without an exponent
      {Variant("-9.2233720369E14"), varCurrency, false},
      {Variant("9.2233720369E14"), varCurrency, false},
      {Variant("-9.22337203685477E14"), varCurrency, true},
      {Variant("1e400"), varDouble, false},
      {Variant("-1e400"), varSingle, false},
      {Variant("1e-400"), varDouble, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.V.AsString() + " -> " + VarTypeAsText(c.Target));
    if (c.Fits)
      EXPECT_NO_THROW(c.V.AsType(c.Target));
    else
      EXPECT_THROW(c.V.AsType(c.Target), EVariantOverflowError);
  }
  // The short accessor applies the same check as AsType, and its message names the source type
  // before the target.
  try {
    Variant(300).AsByte();
    FAIL();
  } catch (const EVariantOverflowError& e) {
    EXPECT_EQ(e.Message,
              "Range check error while converting variant of type (Integer) into type (Byte)");
  }
}

TEST(Variant, ConversionsFollowTheValueRules) {
  // floating to integer: nearest, halves to even
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
  // Currency rounds by the same rule as doubles: 2.5 goes to 2 and -3.5 to -4, both the even
  // neighbour.
  EXPECT_EQ(Variant(TCurrency::FromScaled(25000)).AsInteger(), 2);
  EXPECT_EQ(Variant(TCurrency::FromScaled(-35000)).AsInteger(), -4);
  // text to integer
  EXPECT_EQ(Variant(" -12").AsInteger(), -12);
  // The prefix selects the base: $ and 0x are hexadecimal, & is octal (1 x 8 + 7 = 15) and % is
  // binary (4 + 1 = 5).
  EXPECT_EQ(Variant("$ff").AsInteger(), 255);
  EXPECT_EQ(Variant("0x10").AsInteger(), 16);
  EXPECT_EQ(Variant("&17").AsInteger(), 15);
  EXPECT_EQ(Variant("%101").AsInteger(), 5);
  // Leading blanks are accepted, as in " -12" above, but trailing ones are not.
  EXPECT_THROW(Variant("12 ").AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant("1.5").AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantTypeCastError);
  // An empty Variant counts as 0, whereas Null has no numeric value and raises.
  EXPECT_EQ(Variant().AsInteger(), 0);
  // text to floating
  EXPECT_DOUBLE_EQ(Variant("1,234.5e1").AsDouble(), 12345.0);
  // 256 ones make about 1.1E255, well within a double, so it is the length of the text that is
  // refused, and with a cast error rather than an overflow.
  EXPECT_THROW(Variant(std::string(256, '1')).AsDouble(), EVariantTypeCastError);
  EXPECT_THROW(Variant("nan").AsDouble(), EVariantTypeCastError);
  // Boolean
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  // Besides the words for true and false, numeric text is accepted, and a value other than zero
  // counts as true.
  EXPECT_TRUE(Variant("2.5").AsBoolean());
  EXPECT_THROW(Variant("yes").AsBoolean(), EVariantTypeCastError);
  // currency from text and double is exact to four places
  EXPECT_EQ(Variant("12.34565").AsCurrency().Scaled, 123456);
  // The lowest amount is INT64_MIN ten-thousandths. The positive range ends one unit earlier, at
  // .5807, so the same digits without the sign overflow on the next line.
  EXPECT_EQ(Variant("-922337203685477.5808").AsCurrency().Scaled, INT64_MIN);
  EXPECT_THROW(Variant("922337203685477.5808").AsCurrency(), EVariantOverflowError);
  EXPECT_EQ(Variant(1.25).AsCurrency().Scaled, 12500);
  // the exponent form is exact too (0.00015 is no double)
  struct CurrencyCase {
    const char* Text;
    int64_t Scaled;
  };
  // Ties go to the even unit here too: 1.00015 is 10001.5 units and becomes 10002, while
  // 100.025E-2 is 10002.5 and also becomes 10002. A comma is skipped, so "1,2e1" reads as 12e1 =
  // 120. An extreme exponent is harmless when the digits are zero or the result vanishes.
  const CurrencyCase currencies[] = {
      {"1.00015e0", 10002},  {"0.00015e0", 2},       {"0.00015", 2},
      {"100.025E-2", 10002}, {"-1.00025e0", -10002}, {"1e5", 1000000000},
      {"0.6e-4", 1},         {"0.4e-4", 0},          {"1e-999999", 0},
      {"0e999999", 0},       {"1,2e1", 1200000},     {"-9.22337203685477E14", -9223372036854770000},
  };
  for (const CurrencyCase& c : currencies) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Variant(c.Text).AsCurrency().Scaled, c.Scaled);
  }
  // Nonzero digits with a huge exponent are readable but too large, hence an overflow. The two
  // texts below are not complete numbers, hence cast errors.
  EXPECT_THROW(Variant("1e999999").AsCurrency(), EVariantOverflowError);
  EXPECT_THROW(Variant("1e").AsCurrency(), EVariantTypeCastError);
  EXPECT_THROW(Variant("1e5x").AsCurrency(), EVariantTypeCastError);
  // text forms
  EXPECT_EQ(Variant(0.1).AsString(), "0.1");
  // The exponent has no plus sign and no padding, unlike Format's %g, which writes the same value
  // as 1E020.
  EXPECT_EQ(Variant(1e20).AsString(), "1E20");
  EXPECT_EQ(Variant(1.5e-7).AsString(), "1.5E-7");
  EXPECT_EQ(Variant(1.0 / 3).AsString(), "0.333333333333333");
  EXPECT_EQ(Variant(TCurrency::FromScaled(-15000)).AsString(), "-1.5");
  EXPECT_EQ(Variant(TCurrency::FromScaled(12345)).AsString(), "1.2345");
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant(uint64_t(UINT64_MAX)).AsString(), "18446744073709551615");
  EXPECT_EQ(Variant::Null().AsString(), "");
  // Day 0 is 1899-12-30, so 1.5 is noon of the following day. A value within day 0, such as 0.75
  // below, prints its time alone.
  EXPECT_EQ(Variant::FromDate(1.5).AsString(), "1899-12-31 12:00:00");
  EXPECT_DOUBLE_EQ(Variant("1899-12-31 12:00:00").AsDateTime(), 1.5);
  EXPECT_EQ(Variant::FromDate(0.75).AsString(), "18:00:00");
  // byte arrays only convert to bytes
  EXPECT_THROW(Variant(1).AsBytes(), EVariantTypeCastError);
  try {
    Variant("abc").AsInteger();
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_EQ(e.Message, "Could not convert variant of type (String) into type (Integer)");
  }
}

TEST(Variant, ByReferenceReadsTheTarget) {
  Variant target(5);
  Variant ref = Variant::ByRef(&target);
  EXPECT_EQ(ref.VarType(), varVariant | varByRef);
  // The reference looks at its target on each read, not when it is made: AsInteger now converts
  // the new text, and IsString reports the target's type. The target must therefore outlive the
  // reference.
  target = Variant("17");
  EXPECT_EQ(ref.AsInteger(), 17);
  EXPECT_TRUE(ref.IsString());
  int32_t raw = 99;
  Variant rawRef = Variant::ByRef(varInteger, &raw);
  EXPECT_EQ(rawRef.AsInt64(), 99);
  // Converting to the type already referred to still drops the by-reference flag and gives a plain
  // value.
  EXPECT_EQ(rawRef.AsType(varInteger).VarType(), varInteger);
  // A non-const array decays to char*, which must select the text constructor rather than convert
  // to bool.
  char text[] = "abc";
  EXPECT_EQ(Variant(text).VarType(), varString);
  Variant copy = rawRef;  // copies the reference
  raw = 100;
  EXPECT_EQ(copy.AsInteger(), 100);
}

TEST(Variant, CompareByValue) {
  EXPECT_TRUE(Variant(1) == Variant(1.0));
  EXPECT_TRUE(Variant(uint64_t(UINT64_MAX)) == Variant(uint64_t(UINT64_MAX)));
  // Both operands have the same 64 bits, so comparing after a cast to either type would call them
  // equal; the signs have to be considered first.
  EXPECT_EQ(VarCompareValue(Variant(int64_t(-1)), Variant(uint64_t(UINT64_MAX))), vcLessThan);
  EXPECT_TRUE(Variant(TCurrency::FromScaled(10000)) == Variant(1));
  EXPECT_TRUE(Variant("abc") == Variant(u"abc"));
  EXPECT_EQ(VarCompareValue(Variant("abc"), Variant("abd")), vcLessThan);
  EXPECT_TRUE(Variant("12") == Variant(12));
  EXPECT_TRUE(Variant() == Variant(""));
  // Null equals itself and sorts below a number, so an ordering over values that include Null
  // stays defined.
  EXPECT_TRUE(Variant::Null() == Variant::Null());
  EXPECT_FALSE(Variant::Null() == Variant(0));
  EXPECT_EQ(VarCompareValue(Variant::Null(), Variant(0)), vcLessThan);
  EXPECT_THROW(VarCompareValue(Variant("x"), Variant(1)), EVariantTypeCastError);
  // The same pair raises in VarCompareValue; VarSameValue turns the failed conversion into "not
  // equal".
  EXPECT_FALSE(VarSameValue(Variant("x"), Variant(1)));
  EXPECT_THROW(VarCompareValue(Variant::FromBytes({}), Variant(1)), EVariantInvalidOpError);
}

// Comparing by way of double would lose low bits: UINT64_MAX rounds up to 2^64 and would appear
// equal to 18446744073709551616.0. Integer text outside the 64-bit range is ordered, not rejected.
// Fractions count as well, so -1 is below -0.5, and NaN ranks below the integer.
TEST(Variant, IntegersCompareExactlyWithFloatsAndText) {
  struct Case {
    Variant A, B;
    TVarCompareResult Result;
  };
  const Case cases[] = {
      // 2^53 + 1 is no double: the integer is not rounded to one
      {Variant(int64_t(9007199254740993)), Variant(9007199254740992.0), vcGreaterThan},
      {Variant(9007199254740992.0), Variant(int64_t(9007199254740993)), vcLessThan},
      {Variant(uint64_t(UINT64_MAX)), Variant(18446744073709551616.0), vcLessThan},
      {Variant(int64_t(INT64_MIN)), Variant(-9223372036854775808.0), vcEqual},
      {Variant("-9223372036854775809"), Variant(int64_t(INT64_MIN)), vcLessThan},
      {Variant(int64_t(INT64_MIN)), Variant("-9223372036854775809"), vcGreaterThan},
      {Variant("18446744073709551616"), Variant(uint64_t(UINT64_MAX)), vcGreaterThan},
      {Variant(2), Variant(2.5), vcLessThan},
      {Variant(0), Variant(-0.5), vcGreaterThan},
      {Variant(-1), Variant(-0.5), vcLessThan},
      {Variant(3), Variant::FromSingle(3.0f), vcEqual},
      {Variant(1), Variant(std::nan("")), vcGreaterThan},
      {Variant::FromDate(2.0), Variant(2), vcEqual},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(VarCompareValue(cases[i].A, cases[i].B), cases[i].Result);
  }
}

TEST(Variant, Arithmetic) {
  struct Case {
    // Computed while the table is built, so an operator that throws ends the test before the loop
    // starts.
    Variant Result;
    TVarType Code;
    const char* Text;
  };
  // The operand types choose the result type: small integers add up as varInt64, currency and
  // dates win over integers, and the difference of two dates is a plain number of days. Two texts
  // are joined, but text with a number is added: "12" + 1 = 13. Currency products round ties to
  // even: 0.0001 x 0.5 is half a unit and gives 0, 0.0003 x 0.5 is 1.5 units and gives 0.0002.
  const Case cases[] = {
      {Variant(2) + Variant(int8_t(3)), varInt64, "5"},
      {Variant(INT64_MAX) - Variant(-1), varDouble,
       "9.22337203685478E18"},  // overflow goes to double
      {Variant(6) * Variant(true), varInt64, "-6"},
      {Variant(7) / Variant(2), varDouble, "3.5"},
      {Variant(1.5) + Variant(1), varDouble, "2.5"},
      {Variant("ab") + Variant(u"c"), varOleStr, "abc"},
      {Variant("ab") + Variant("c"), varString, "abc"},
      {Variant("ab") + Variant(), varString, "ab"},
      {Variant("12") + Variant(1), varDouble, "13"},
      {Variant(TCurrency::FromScaled(15000)) * Variant(TCurrency::FromScaled(15000)), varCurrency,
       "2.25"},
      {Variant(TCurrency::FromScaled(1)) * Variant(TCurrency::FromScaled(5000)), varCurrency, "0"},
      {Variant(TCurrency::FromScaled(3)) * Variant(TCurrency::FromScaled(5000)), varCurrency,
       "0.0002"},
      {Variant(TCurrency::FromScaled(15000)) + Variant(2), varCurrency, "3.5"},
      {Variant::FromDate(1.5) + Variant(1), varDate, "1900-01-01 12:00:00"},
      {Variant::FromDate(3.0) - Variant::FromDate(1.5), varDouble, "1.5"},
      {Variant::Null() + Variant(1), varNull, ""},
      {Variant(1) / Variant(0), varDouble, "INF"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].Result.VarType(), cases[i].Code);
    EXPECT_EQ(cases[i].Result.AsString(), cases[i].Text);
  }
  // Unlike integers, which move to double on overflow, currency has no wider type to go to and
  // raises.
  EXPECT_THROW(Variant(MaxCurrency) + Variant(TCurrency::FromScaled(1)), EVariantOverflowError);
  EXPECT_THROW(Variant("x") * Variant(2), EVariantTypeCastError);
  EXPECT_THROW(Variant::FromBytes({}) + Variant(1), EVariantInvalidOpError);
}

// A custom type whose value object is a heap-held integer.
struct TBoxType : TCustomVariantType {
  // Resetting pointer and code after the delete leaves an ordinary empty value, so nothing later
  // can free the integer twice.
  void Clear(TVarData& V) const override {
    delete static_cast<int64_t*>(V.VPointer);
    V.VPointer = nullptr;
    V.VType = varEmpty;
  }
  // Makes a deep copy, so two values never own one integer. Dest's old pointer is overwritten
  // without being freed, so Dest must own nothing on entry. The code is set last: if new throws,
  // Dest is not marked as a box.
  void Copy(TVarData& Dest, const TVarData& Source, bool) const override {
    Dest.VPointer = new int64_t(*static_cast<const int64_t*>(Source.VPointer));
    Dest.VType = VarType();
  }
  // Dereferences both pointers unchecked, so a plain operand has to pass through Cast before it
  // gets here.
  TVarCompareResult Compare(const TVarData& L, const TVarData& R) const override {
    const int64_t a = *static_cast<const int64_t*>(L.VPointer),
                  b = *static_cast<const int64_t*>(R.VPointer);
    return a < b ? vcLessThan : (a > b ? vcGreaterThan : vcEqual);
  }
  // Delivers varInt64 whatever type is requested; the remaining step, such as the one to text in
  // b.AsString(), is left to the caller.
  void CastTo(TVarData& Dest, const TVarData& Source, TVarType) const override {
    Dest.VType = varInt64;
    Dest.VInt64 = *static_cast<const int64_t*>(Source.VPointer);
  }
  void Cast(TVarData& Dest, const TVarData& Source) const override {
    Variant plain;
    plain.Data() = Source;  // borrowed: released below without clearing
    const int64_t v = plain.AsInt64();
    // Source still owns whatever was borrowed. Marking plain as empty keeps its destructor from
    // releasing that content a second time.
    plain.Data().VType = varEmpty;
    Dest.VPointer = new int64_t(v);
    Dest.VType = VarType();
  }
  std::string Name() const override { return "Box"; }
  // The integer allocated here is not freed here; r owns it after Attach, and Clear deletes it.
  Variant Make(int64_t v) const {
    TVarData d{};
    d.VType = VarType();
    d.VPointer = new int64_t(v);
    Variant r;
    r.Attach(d);
    return r;
  }
};

TEST(Variant, CustomTypesRegisterCopyCompareAndCast) {
  TBoxType box;
  EXPECT_GE(box.VarType(), varFirstCustom);
  EXPECT_EQ(FindCustomVariantType(box.VarType()), &box);
  Variant a = box.Make(41);
  Variant b = a;
  // Different pointers show that Copy made its own integer, so the write through b below cannot
  // reach a.
  EXPECT_NE(a.Data().VPointer, b.Data().VPointer);
  *static_cast<int64_t*>(b.Data().VPointer) = 42;
  EXPECT_EQ(a.AsInt64(), 41);
  EXPECT_EQ(b.AsString(), "42");
  EXPECT_EQ(VarCompareValue(a, b), vcLessThan);
  EXPECT_TRUE(a == Variant(41));  // the plain side is cast into the custom type
  // A round trip through both hooks: Cast boxes the 7, CastTo unboxes it again.
  EXPECT_EQ(Variant(7).AsType(box.VarType()).AsInt64(), 7);
  EXPECT_TRUE(a.IsCustom());
  EXPECT_EQ(VarTypeAsText(box.VarType()), "Box");
  {
    // Registered while box is alive, so it must receive another code. It is dropped at the end of
    // the block.
    TBoxType second;
    EXPECT_NE(second.VarType(), box.VarType());
  }
  // If second held this neighbouring code, the lookup must not return the destroyed object.
  EXPECT_EQ(FindCustomVariantType(box.VarType() + 1), nullptr);
}

// Threads register and drop their own custom types while others copy and compare values of
// a shared one: every registration gets a distinct code and lookups never see a torn slot.
TEST(Variant, CustomTypeRegistryAcrossThreads) {
  TBoxType shared;
  const Variant sharedValue = shared.Make(5);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        // Built and destroyed on each pass, so registering and dropping overlap constantly with
        // the lookups made by the other threads.
        TBoxType mine;
        if (mine.VarType() == shared.VarType()) ++bad;
        if (FindCustomVariantType(mine.VarType()) != &mine) ++bad;
        if (FindCustomVariantType(shared.VarType()) != &shared) ++bad;
        const Variant copy = sharedValue;
        // The two values belong to different custom types, so one side has to be converted before
        // they compare equal. The temporary box is gone at the end of the statement, before its
        // type mine is.
        if (copy.AsInt64() != 5 || VarCompareValue(copy, mine.Make(5)) != vcEqual) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// Copies of one string and one array travel to other threads, which read, copy, drop and
// write them (copy on write): the counted blocks stay intact and the original unchanged.
TEST(Variant, SharedStringAndArrayBlocksAcrossThreads) {
  const Variant text(std::string(64, 'q'));
  const Variant wide(std::u16string(32, u'w'));
  const uint8_t bytes[] = {1, 2, 3, 4};
  const Variant array = Variant::FromBytes(bytes);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // These copies take shares of the three blocks while other threads do the same, so the
        // share counts must be updated atomically.
        Variant s = text, w = wide, a = array;
        Variant s2 = s;
        if (s2.StringView() != std::string(64, 'q') || w.OleStrView().size() != 32) ++bad;
        // Each thread writes its own value, 10 to 13, and none of them occurs in the original. A
        // block that was not split would show a foreign number here or in the check after the
        // joins.
        static_cast<uint8_t*>(a.ArrayDataForWrite())[0] = static_cast<uint8_t>(t + 10);
        if (a.AsBytes()[0] != t + 10) ++bad;
        // Drops one share while s2 still holds another, which mixes releases with the copying in
        // other threads.
        s = Variant(i);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(array.AsBytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(text.AsString(), std::string(64, 'q'));
}

}  // namespace
}  // namespace tvx
