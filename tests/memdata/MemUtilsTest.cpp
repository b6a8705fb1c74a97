/*
 * Runs the record store's value helpers on hand-picked inputs and checks exact results, edge cases
 * and error messages. The early tests cover dates, variants, raw buffers and hex. The later ones
 * follow a number between three forms: DB_NUMERIC, a 16-byte little-endian magnitude with
 * precision, scale and sign; TBcd; and text or double. Round trips compare by value, because the
 * same number may carry different zeros in its text. Several tests reuse one buffer or result
 * variable from line to line, so moving a call can change what the next expectation sees.
 */
#include "memdata/MemUtils.h"

#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "common/TestValues.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "core/QVFunctionsBcd.h"

namespace tvx {
namespace {

using test::Digits;

// Builds a numeric from a 64-bit magnitude. The copy fills the low eight bytes of val, which needs
// a little-endian host, and the clearing before it leaves the upper eight at zero. Sign 1 is
// positive and 0 negative. Precision is stored as given, even when the magnitude has more digits.
DB_NUMERIC Numeric(uint64_t magnitude, uint8_t precision, uint8_t scale, uint8_t sign = 1) {
  DB_NUMERIC n;
  std::memset(&n, 0, sizeof(n));
  n.precision = precision;
  n.scale = scale;
  n.sign = sign;
  std::memcpy(n.val, &magnitude, 8);
  return n;
}

TEST(MemUtils, TimeStampsAndDates) {
  // The arguments are milliseconds, then the day number. Day 693594 is date zero, so 693595 with
  // 43200000 ms (half a day) gives 1.5. Before date zero the time moves the value away from zero:
  // 693593 gives -1 and then -1.5, not -0.5.
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(43200000, 693595), 1.5);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(43200000, 693593), -1.5);
  // Day 0 and negative milliseconds are both refused. The message prints the day before the time,
  // the reverse of the argument order.
  EXPECT_EQ(test::MessageOf([] { TimeStampToDateTime(0, 0); }), "'0.0' is not a valid timestamp");
  EXPECT_EQ(test::MessageOf([] { TimeStampToDateTime(-1, 1); }), "'1.-1' is not a valid timestamp");
  TDateTime v = 99;
  EXPECT_TRUE(TryEncodeDateValue(2000, 2, 29, v));
  EXPECT_DOUBLE_EQ(v, 36585);
  EXPECT_FALSE(TryEncodeDateValue(1900, 2, 29, v));
  EXPECT_TRUE(TryEncodeDateValue(1899, 12, 30, v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(TryEncodeDateValue(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDateValue(10000, 1, 1, v));
  EXPECT_FALSE(TryEncodeTimeValue(24, 0, 0, 0, v));
  EXPECT_TRUE(TryEncodeTimeValue(18, 0, 0, 0, v));
  EXPECT_DOUBLE_EQ(v, 0.75);
  // 1899-12-29 is day -1, and six hours add 0.25 to its magnitude, giving -1.25.
  EXPECT_DOUBLE_EQ(EncodeDateTimeValue(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_EQ(test::MessageOf([] { EncodeDateTimeValue(2001, 2, 29, 0, 0, 0, 0); }),
            "Invalid argument to date encode");
}

TEST(MemUtils, VarEquals) {
  const uint8_t ab[] = {1, 2};
  const uint8_t ac[] = {1, 3};
  struct Case {
    Variant A, B;
    bool Equal;
  };
  // An empty string differs from an unassigned variant, and Null equals Null but not 0. Byte
  // arrays match on length and content, and do not match a string of the same bytes. A numeric
  // string equals its number, while "x" against 12 gives false instead of a conversion error.
  const Case cases[] = {
      {Variant(""), Variant(), false},
      {Variant(), Variant(""), false},
      {Variant(""), Variant(u""), true},
      {Variant::Null(), Variant::Null(), true},
      {Variant::Null(), Variant(0), false},
      {Variant::FromBytes(ab), Variant::FromBytes(ab), true},
      {Variant::FromBytes(ab), Variant::FromBytes(ac), false},
      {Variant::FromBytes(ab), Variant::FromBytes(std::span<const uint8_t>(ab, 1)), false},
      {Variant::FromBytes({}), Variant::FromBytes({}), true},
      {Variant::FromBytes(ab), Variant("\x01\x02"), false},
      {Variant("abc"), Variant(u"abc"), true},
      {Variant("abc"), Variant("ABC"), false},
      {Variant("12"), Variant(12), true},
      {Variant("x"), Variant(12), false},
      {Variant(1), Variant(1.0), true},
      {Variant(), Variant(), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(VarEquals(cases[i].A, cases[i].B), cases[i].Equal);
  }
  Variant nil;  // a nil byte array equals an empty one
  // Type and pointer are set by hand to get a byte-array variant with no array behind it.
  nil.Data().VType = varByteArray;
  nil.Data().VArray = nullptr;
  EXPECT_TRUE(VarEquals(nil, Variant::FromBytes({})));
  EXPECT_TRUE(VarEquals(Variant::FromBytes({}), nil));
  EXPECT_FALSE(VarEquals(nil, Variant::FromBytes(ab)));
  const Variant shared = Variant::FromBytes(ab);
  EXPECT_TRUE(VarEquals(shared, Variant(shared)));
  Variant dest;
  VarCopyValue(dest, shared);
  EXPECT_TRUE(VarEquals(dest, shared));
  EXPECT_TRUE(EmptyOleVariant().IsEmpty());
  const TGUID g1{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  TGUID g2 = g1;
  EXPECT_TRUE(IsEqualGuidValue(g1, g2));
  // Changing the last of the sixteen bytes shows that the comparison reaches the end of the GUID.
  g2.D4[7] = 0;
  EXPECT_FALSE(IsEqualGuidValue(g1, g2));
}

TEST(MemUtils, BuffersAndTrims) {
  char buf[8];
  std::memset(buf, 'x', sizeof(buf));
  CopyFromAnsiChars("", buf, 3);  // an empty string gives zeros, never a read past it
  EXPECT_EQ(std::string(buf, 4), std::string("\0\0\0x", 4));
  // Index 2 still holds a zero from the call above, so the check shows that nothing was written
  // behind the two copied characters, not that a terminator was added.
  CopyFromAnsiChars("abc", buf, 2);
  EXPECT_EQ(std::string(buf, 3), std::string("ab\0", 3));
  char16_t wbuf[4] = {9, 9, 9, 9};
  // The letter and its zero take four bytes, matching the count of 4; the third unit keeps its 9.
  CopyFromWideChars(u"A", wbuf, 4);
  EXPECT_EQ(wbuf[0], u'A');
  EXPECT_EQ(wbuf[1], 0);
  EXPECT_EQ(wbuf[2], 9);

  std::vector<uint8_t> bytes;
  BytesFromBuffer(bytes, "abc", 3);
  EXPECT_EQ(bytes.size(), 3u);
  // A negative size empties the result instead of raising an error.
  BytesFromBuffer(bytes, "abc", -1);
  EXPECT_TRUE(bytes.empty());
  BytesFromBufferZ(bytes, "abc", 3);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  std::vector<uint8_t> dst(4, 0);
  CopyBytes(bytes, 1, dst, 2, 2);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0, 0, 'b', 'c'}));
  // Both ranges are checked against arrays of four bytes: 3 + 2 overruns the source here, and the
  // destination in the next call.
  EXPECT_THROW(CopyBytes(bytes, 3, dst, 0, 2), EArgumentOutOfRangeException);
  EXPECT_THROW(CopyBytes(bytes, 0, dst, 3, 2), EArgumentOutOfRangeException);
  void* ord = AllocOrdinalBuffer();
  FillBuffer(ord, 8, 0xAB);
  EXPECT_EQ(static_cast<uint8_t*>(ord)[7], 0xAB);
  FreeOrdinalBuffer(ord);

  char16_t w[8];
  EXPECT_EQ(StrCopyW(w, u"hey"), w);
  EXPECT_EQ(std::u16string(w), u"hey");
  // The limit leaves out the terminator, so the destination needs room for limit + 1 units. A
  // limit of 0 still writes the zero.
  StrLCopyW(w, u"hello", 0);
  EXPECT_EQ(w[0], 0);
  StrLCopyW(w, u"hello", 3);
  EXPECT_EQ(std::u16string(w), u"hel");
  EXPECT_EQ(WideStrLength(u"hello"), 5);
  EXPECT_EQ(WideStrLength(nullptr), 0);

  // Blanks and zeros both count as trailing filler, even when mixed. Of the five characters
  // passed, two remain, a zero replaces the blank at index 2, and '#' lies outside the length.
  char t[6] = {'a', 'b', ' ', 0, ' ', '#'};
  EXPECT_EQ(TrimRightBuffer(t, 5), 2);
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[5], '#');
  char full[3] = {'a', 'b', '#'};
  EXPECT_EQ(TrimRightBuffer(full, 2), 2);
  EXPECT_EQ(full[2], '#');  // nothing dropped: nothing written behind the buffer
  std::string s;
  // A length of -1 means the text runs up to its terminating zero.
  TrimRightString(s, "ab  ", -1);
  EXPECT_EQ(s, "ab");
  TrimRightString(s, "   ", 3);
  EXPECT_EQ(s, "");
  char16_t wt[4] = {u'a', u' ', 0, u'#'};
  EXPECT_EQ(TrimRightBufferW(wt, 3), 1);
  std::u16string ws;
  TrimRightStringW(ws, u"xy ", -1);
  EXPECT_EQ(ws, u"xy");

  EXPECT_EQ(CompareWideBuf(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(CompareWideBuf(u"abcX", u"abcY", 4), -1);
  EXPECT_EQ(CompareWideBufText(u"ABC", u"abd", 3), -1);
  EXPECT_EQ(CompareWideStrText(u"ABC", u"abc"), 0);
  EXPECT_EQ(CompareWideStr(u"b", u"a"), 1);
  EXPECT_EQ(CompareAnsiChars("a", "b"), -1);
  EXPECT_EQ(CompareAnsiCharsText("A", "a"), 0);
  EXPECT_EQ(CompareAnsiStr("b", "a"), 1);
  EXPECT_EQ(CompareAnsiStrText("abc", "ABC"), 0);
}

TEST(MemUtils, HexAndByteOrder) {
  uint8_t out[4] = {};
  EXPECT_EQ(HexToBinAnsi("0aFf", out, 2), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  // 'G' lies between '0' and 'f' without being a hex digit, so it counts as 0 and "1G" gives 0x10.
  // 'z' lies beyond 'f' and ends the conversion before its byte is counted.
  EXPECT_EQ(HexToBinAnsi("1G", out, 1), 1);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(HexToBinAnsi("1z", out, 1), 0);
  EXPECT_EQ(HexToBinAnsi("12345", out, 3), 2);  // stops at the terminating zero
  // Source and destination may be the same buffer: byte 0 comes from characters 0 and 1, byte 1
  // from characters 2 and 3, so writing does not overtake reading.
  char inPlace[] = "A1B2";
  EXPECT_EQ(HexToBinAnsi(inPlace, inPlace, 2), 2);
  EXPECT_EQ(static_cast<uint8_t>(inPlace[0]), 0xA1);
  EXPECT_EQ(static_cast<uint8_t>(inPlace[1]), 0xB2);
  EXPECT_EQ(HexToBinWide(u"0aFf", out, 2), 2);
  EXPECT_EQ(out[1], 0xFF);
  // a unit above 0x7F reads as '?', which lies in the range and counts as 0
  EXPECT_EQ(HexToBinWide(u"\u0130F", out, 1), 1);
  EXPECT_EQ(out[0], 0x0F);
  const uint8_t bin[] = {0x0A, 0xFF};
  // Two digits per byte fill the array exactly, leaving no room for a terminator, hence the
  // explicit length when the string is built.
  char hex[4];
  BinToHexAnsi(bin, hex, 2);
  EXPECT_EQ(std::string(hex, 4), "0AFF");
  char16_t whex[4];
  BinToHexWide(bin, whex, 2);
  EXPECT_EQ(std::u16string(whex, 4), u"0AFF");
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(MemUtils, NumericToText) {
  struct Case {
    uint64_t Magnitude;
    uint8_t Scale, Sign;
    const char* Text;
  };
  // Scale 7 pads the five digits of 12345 to 0.0012345. Zero keeps its decimals, as in 0.000, and
  // prints no minus even with sign 0.
  const Case cases[] = {
      {12345, 2, 1, "123.45"},
      {12345, 7, 1, "0.0012345"},
      {12345, 2, 0, "-123.45"},
      {0, 3, 1, "0.000"},
      {0, 0, 0, "0"},
      {12345, 5, 1, "0.12345"},
      {12345, 0, 1, "12345"},
      {100, 1, 1, "10.0"},
      {UINT64_MAX, 0, 1, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string s;
    DBNumericToStr(s, Numeric(c.Magnitude, 38, c.Scale, c.Sign));
    EXPECT_EQ(s, c.Text);
  }
  DB_NUMERIC big = Numeric(0, 38, 0);
  // All sixteen bytes set make 2^128 - 1, which the 64-bit helper cannot express.
  std::memset(big.val, 0xFF, 16);
  std::string s;
  DBNumericToStr(s, big);
  EXPECT_EQ(s, "340282366920938463463374607431768211455");
  TSQLNumericStruct odbc;
  // The byte copy relies on both structures having the same layout.
  std::memcpy(&odbc, &big, sizeof(odbc));
  DBNumericToStr(s, odbc);
  EXPECT_EQ(s, "340282366920938463463374607431768211455");
}

TEST(MemUtils, NumericToBcdKeepsTheValue) {
  TBcd b;
  DBNumericToBcd(b, Numeric(12345, 5, 2));
  EXPECT_EQ(Digits(b), "12345");
  EXPECT_EQ(BcdPlaces(b), 2);
  EXPECT_EQ(BcdToStr(b), "123.45");
  // a precision smaller than the value keeps every digit
  DBNumericToBcd(b, Numeric(12345, 3, 2));
  EXPECT_EQ(BcdToStr(b), "123.45");
  DBNumericToBcd(b, Numeric(12345, 10, 2, 0));
  EXPECT_EQ(BcdToStr(b), "-123.45");
  EXPECT_EQ(b.Precision, 10);
  DBNumericToBcd(b, Numeric(5, 1, 3));
  EXPECT_EQ(BcdToStr(b), "0.005");
  EXPECT_EQ(BcdScale(b), 3);
  DBNumericToBcd(b, Numeric(0, 5, 3, 0));  // zero: precision 8, two places, positive
  EXPECT_EQ(b.Precision, 8);
  EXPECT_EQ(b.SignSpecialPlaces, 2);
  EXPECT_TRUE(BcdIsZero(b));
  // A magnitude of 1 does not help here: the declared precision of 65, and then the scale of 64,
  // are themselves refused.
  EXPECT_EQ(test::MessageOf([&] { DBNumericToBcd(b, Numeric(1, 65, 0)); }), "Numeric overflow");
  EXPECT_EQ(test::MessageOf([&] { DBNumericToBcd(b, Numeric(1, 10, 64)); }), "Numeric overflow");
}

TEST(MemUtils, BcdToNumericAndRoundTrips) {
  DB_NUMERIC n;
  EXPECT_EQ(test::MessageOf([&] { BcdToDBNumeric(n, StrToBcd(std::string(40, '9'))); }),
            "Numeric overflow");
  // 2^128 - 1 fits, 2^128 does not
  BcdToDBNumeric(n, StrToBcd("340282366920938463463374607431768211455"));
  // Byte 15 is the most significant one. Both numbers around this limit have 39 digits, so a digit
  // count alone could not tell them apart.
  EXPECT_EQ(n.val[15], 0xFF);
  EXPECT_EQ(test::MessageOf(
                [&] { BcdToDBNumeric(n, StrToBcd("340282366920938463463374607431768211456")); }),
            "Numeric overflow");

  const char* texts[] = {"0",        "1",          "-1",
                         "123.45",   "-0.0012345", "99999999999999999999",
                         "0.000001", "-42.5",      "12345678901234567890123456789012345678",
                         "1.5"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    const TBcd b = StrToBcd(t);
    BcdToDBNumeric(n, b);
    EXPECT_EQ(n.precision, b.Precision);
    EXPECT_EQ(n.scale, BcdPlaces(b));
    std::string text;
    DBNumericToStr(text, n);
    EXPECT_EQ(BcdCompare(StrToBcd(text), b), 0) << text;
    TBcd back;
    DBNumericToBcd(back, n);
    EXPECT_EQ(BcdCompare(back, b), 0);
    EXPECT_DOUBLE_EQ(DBNumericToDouble(n), BcdToDouble(b));
    TSQLNumericStruct odbc;
    BcdToDBNumeric(odbc, b);
    EXPECT_EQ(odbc.sign, n.sign);
    EXPECT_EQ(std::memcmp(odbc.val, n.val, 16), 0);
  }
  const double doubles[] = {0.0, 1.5, -123.45, 1e-7, 12345678.875, -0.1};
  for (double d : doubles) {
    SCOPED_TRACE(d);
    // With precision and scale both 0, the value decides its own places: 12345678.875 keeps its
    // three decimals.
    DoubleToDBNumeric(n, 0, 0, d);
    EXPECT_DOUBLE_EQ(DBNumericToDouble(n), d);
  }
  DoubleToDBNumeric(n, 10, 2, 1.005);
  std::string text;
  DBNumericToStr(text, n);
  EXPECT_EQ(text, "1.00");  // 1.005 is slightly below 1.005 as a double
  // A given scale also pads: -2.5 at scale 3 becomes -2.500.
  DoubleToDBNumeric(n, 10, 3, -2.5);
  DBNumericToStr(text, n);
  EXPECT_EQ(text, "-2.500");
  EXPECT_EQ(n.scale, 3);
  EXPECT_THROW(DoubleToDBNumeric(n, 0, 0, std::nan("")), EBcdException);
}

}  // namespace
}  // namespace tvx
