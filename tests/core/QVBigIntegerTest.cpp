/*
 * Pins down how TBigInteger stores, converts, compares and changes values, apart from modular
 * exponentiation. The tests share no state; they build small numbers and read them back as words,
 * bytes or text. Words come out least significant first, negative values in two's complement with
 * no more sign words than needed, and the comparison tests rely on that single form. Refused input
 * is checked through the exception's message, so changing a message text breaks these tests.
 */
#include "core/QVBigInteger.h"

#include <gtest/gtest.h>

#include "common/TestTools.h"

#include <cstring>

namespace tvx {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BigInteger, MachineIntegers) {
  const TBigInteger m1(-1);
  EXPECT_EQ(m1.GetWords(), (std::vector<uint32_t>{0xFFFFFFFFu}));
  EXPECT_TRUE(m1.IsNegative());
  // The flag reads the same 64 bits as unsigned, so -1 becomes 2^64 - 1. The top bit is set yet
  // the value is not negative: the sign cannot be told from the words alone.
  const TBigInteger u(-1, true);
  EXPECT_EQ(u.GetWords(), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_FALSE(u.IsNegative());
  EXPECT_EQ(u.ToString(), "18446744073709551615");
  // -2^32 is 0xFFFFFFFF00000000 in 64 bits, so the low word is 0 and the high word carries the
  // sign.
  EXPECT_EQ(TBigInteger(-(int64_t(1) << 32)).GetWords(), (std::vector<uint32_t>{0, 0xFFFFFFFFu}));
  // -(2^31 + 1) needs the sign word as a significant word
  EXPECT_EQ(TBigInteger(-2147483649LL).GetWords(),
            (std::vector<uint32_t>{0x7FFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(TBigInteger(-2147483649LL).AsInt64(), -2147483649LL);
  // 2^32 - 5 = 4294967291. A negative value held in two words, as just above, keeps its sign in
  // AsInt64, so callers must mind the word count.
  EXPECT_EQ(TBigInteger(-5).AsInt64(), 4294967291LL);  // one word, zero-extended
  EXPECT_EQ(TBigInteger(-5).AsInt32(), -5);
  EXPECT_EQ(TBigInteger(INT64_MIN).ToString(), "-9223372036854775808");
  EXPECT_EQ(TBigInteger(INT64_MIN).AsInt64(), INT64_MIN);
  EXPECT_EQ(TBigInteger(0).GetWords(), (std::vector<uint32_t>{0}));
  // A default-constructed number has no words at all, while TBigInteger(0) has one zero word.
  // Reads must cope with both.
  EXPECT_EQ(TBigInteger().WordCount(), 0);
  EXPECT_EQ(TBigInteger().AsInt64(), 0);
  EXPECT_TRUE(TBigInteger().IsZeroOrNegative());
}

TEST(BigInteger, BytesBothWays) {
  // Input bytes are big-endian, and leading zeros do not count towards the word count.
  const Bytes b256 = {0, 0, 1, 0};
  const TBigInteger v(b256);
  EXPECT_EQ(v.ToString(), "256");
  EXPECT_EQ(v.WordCount(), 1);
  EXPECT_EQ(v.GetBigEndianBytes(), (Bytes{1, 0}));
  EXPECT_EQ(v.GetBytes(), (Bytes{0, 1}));
  // A length pads with zeros in front. 256 needs two bytes, so asking for one is refused rather
  // than cut off.
  EXPECT_EQ(v.GetBigEndianBytes(4), (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(test::MessageOf([&] { v.GetBigEndianBytes(1); }), "Invalid input arguments");
  EXPECT_EQ(TBigInteger(Bytes{}).ToString(), "0");
  EXPECT_EQ(TBigInteger(0).GetBigEndianBytes(), (Bytes{0}));
  EXPECT_EQ(TBigInteger(0).GetBytes(), (Bytes{0}));
  EXPECT_EQ(TBigInteger(0).GetBigEndianBytes(3), (Bytes{0, 0, 0}));
  const Bytes five = {9, 1, 2, 3, 4, 5, 9};
  // The arguments are start and count, here the bytes 1 to 5. The next call would end at 3 + 5 =
  // 8, past the 7 bytes there are.
  EXPECT_EQ(TBigInteger(five, 1, 5).ToString(16), "102030405");
  EXPECT_EQ(test::MessageOf([&] { TBigInteger(five, 3, 5); }), "Invalid input arguments");
  EXPECT_EQ(test::MessageOf([&] { TBigInteger(five, -1, 2); }), "Invalid input arguments");
  EXPECT_EQ(test::MessageOf([] { TBigInteger(-1).GetBytes(); }), "Value negative underflow");
  EXPECT_EQ(test::MessageOf([] { TBigInteger(-1).GetBigEndianBytes(); }),
            "Value negative underflow");

  uint8_t buf[6] = {};
  // Writes at offset 2 and returns the number of bytes written; the bytes around them stay 0. From
  // offset 4 the three bytes would end at 7, beyond the 6-byte buffer, which is refused.
  EXPECT_EQ(TBigInteger(0x010203).WriteLittleEndianBytes(buf, 2), 3);
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0, 0, 3, 2, 1, 0}));
  EXPECT_EQ(test::MessageOf([&] { TBigInteger(0x010203).WriteLittleEndianBytes(buf, 4); }),
            "Invalid input arguments");
  const Bytes le = {3, 2, 1, 0, 0};
  // In little-endian input the high zeros stand at the end; they are dropped before the reversal,
  // but a zero value keeps one byte.
  EXPECT_EQ(TBigInteger::LittleEndianToBigEndian(le), (Bytes{1, 2, 3}));
  EXPECT_EQ(TBigInteger::LittleEndianToBigEndian(Bytes{0, 0}), (Bytes{0}));
  EXPECT_EQ(test::MessageOf([&] { TBigInteger::LittleEndianToBigEndian(le, 2, 4); }),
            "Invalid input arguments");
  const uint32_t words[] = {1, 0};
  // FromWords reads the most significant word first, the reverse of GetWords, so {1, 0} is 2^32.
  EXPECT_EQ(TBigInteger::FromWords(words).ToString(16), "100000000");
  EXPECT_EQ(TBigInteger::FromWords({}).ToString(), "0");
}

TEST(BigInteger, Text) {
  struct Case {
    const char* Text;
    int32_t Radix;
    const char* Decimal;
  };
  // White space around the number, leading zeros and either letter case are accepted. In radix 36
  // a z is 35, so "zz" is 35 * 36 + 35 = 1295.
  const Case cases[] = {
      {"ff", 16, "255"},
      {"FF", 16, "255"},
      {"-12", 10, "-12"},
      {"  0007 ", 10, "7"},
      {"\t-7\n", 10, "-7"},
      {"0", 10, "0"},
      {"000", 10, "0"},
      {"zz", 36, "1295"},
      {"-100000000", 16, "-4294967296"},
      {"123456789012345678901234567890", 10, "123456789012345678901234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TBigInteger(c.Text, c.Radix).ToString(), c.Decimal);
  }
  EXPECT_EQ(test::MessageOf([] { TBigInteger("12z", 10); }), "Invalid input arguments");
  EXPECT_EQ(test::MessageOf([] { TBigInteger("19", 8); }), "Invalid input arguments");
  EXPECT_EQ(test::MessageOf([] { TBigInteger("", 10); }), "Invalid input arguments");
  // A minus sign with no value behind it is reported as an underflow, unlike empty text, which is
  // invalid input.
  EXPECT_EQ(test::MessageOf([] { TBigInteger("-0", 10); }), "Value negative underflow");
  EXPECT_EQ(test::MessageOf([] { TBigInteger("-", 10); }), "Value negative underflow");
  EXPECT_EQ(TBigInteger(255).ToString(16), "FF");
  EXPECT_EQ(TBigInteger(-255).ToString(16), "-FF");
  EXPECT_EQ(TBigInteger(5).ToString(2), "101");
  EXPECT_EQ(test::MessageOf([] { TBigInteger(5).ToString(37); }),
            "Radix must be in following range: [2..36]");
  EXPECT_EQ(test::MessageOf([] { TBigInteger(5).ToString(1); }),
            "Radix must be in following range: [2..36]");
}

TEST(BigInteger, Bcd) {
  // The decimal point is ignored: the digits are read as one integer, so 123.45 gives 12345.
  EXPECT_EQ(TBigInteger::CreateFromBCD(StrToBcd("123.45")).ToString(), "12345");
  EXPECT_EQ(TBigInteger::CreateFromBCD(StrToBcd("-7")).ToString(), "7");  // magnitude only
  EXPECT_EQ(TBigInteger::CreateFromBCD(StrToBcd("0.00")).ToString(), "0");
  EXPECT_EQ(TBigInteger::CreateFromBCD(StrToBcd(std::string(64, '9'))).ToString(),
            std::string(64, '9'));
  TBcd bad = StrToBcd("1");
  // 64 digits, tried just above, are accepted; a precision of 65 is refused.
  bad.Precision = 65;
  EXPECT_EQ(test::MessageOf([&] { TBigInteger::CreateFromBCD(bad); }), "Invalid input arguments");
}

TEST(BigInteger, OneFormForEqualValues) {
  // the same negative value reached through different constructions compares equal
  const TBigInteger a(-4294967296LL);
  const TBigInteger b("-4294967296", 10);
  const TBigInteger c("-100000000", 16);
  EXPECT_TRUE(a.Equals(b));
  EXPECT_TRUE(b.Equals(c));
  EXPECT_EQ(a.WordCount(), b.WordCount());
  EXPECT_TRUE(TBigInteger(-1).Equals(TBigInteger("-1", 10)));
  // -1 and 2^64 - 1 come from the same 64-bit argument and must still differ.
  EXPECT_FALSE(TBigInteger(-1).Equals(TBigInteger(-1, true)));
  EXPECT_TRUE(TBigInteger(5).Equals(TBigInteger(5)));
  EXPECT_FALSE(TBigInteger(5).Equals(nullptr));
  EXPECT_TRUE(TBigInteger(5).NotEquals(TBigInteger(6)));

  // Strictly ascending and free of duplicates, because the loops below take the index order as the
  // expected result. A new value must go in at its sorted place. The steps lie around word limits,
  // where two's complement words are easily misordered.
  const TBigInteger values[] = {TBigInteger("-18446744073709551616", 10),
                                TBigInteger(-4294967297LL),
                                TBigInteger(-4294967296LL),
                                TBigInteger(-2147483649LL),
                                TBigInteger(-1),
                                TBigInteger(0),
                                TBigInteger(1),
                                TBigInteger(4294967295LL),
                                TBigInteger(4294967296LL),
                                TBigInteger(-1, true)};
  for (size_t i = 0; i < std::size(values); ++i)
    for (size_t j = 0; j < std::size(values); ++j) {
      SCOPED_TRACE(values[i].ToString() + " vs " + values[j].ToString());
      EXPECT_EQ(values[i].Less(values[j]), i < j);
      EXPECT_EQ(values[i].GreaterOrEqual(values[j]), i >= j);
      EXPECT_EQ(values[i].Equals(values[j]), i == j);
    }
  EXPECT_EQ(TBigInteger::Max(values[0], values[3]).ToString(), values[3].ToString());
  EXPECT_EQ(TBigInteger::Min(values[0], values[3]).ToString(), values[0].ToString());
  EXPECT_EQ(values[0].Abs().ToString(), "18446744073709551616");
  // Negating {0, 0xFFFFFFFF} has to carry out of the zero low word, giving {0, 1}.
  EXPECT_EQ(TBigInteger(-4294967296LL).Abs().GetWords(), (std::vector<uint32_t>{0, 1}));
}

TEST(BigInteger, BitsAndInPlaceOperations) {
  EXPECT_EQ(TBigInteger(0).BitCount(), 0);
  EXPECT_EQ(TBigInteger(1).BitCount(), 1);
  // 2^32 has its single set bit at index 32, so the count is 33.
  EXPECT_EQ(TBigInteger(4294967296LL).BitCount(), 33);
  EXPECT_EQ(test::MessageOf([] { TBigInteger(-3).BitCount(); }), "Value negative underflow");
  const TBigInteger shared(0x123456789LL);
  const int32_t before = shared.WordCount();
  EXPECT_EQ(shared.BitCount(), 33);
  EXPECT_EQ(shared.WordCount(), before);  // a read leaves the value alone
  EXPECT_TRUE(shared.TestBit(0));
  EXPECT_FALSE(shared.TestBit(1));
  // Positions beyond the stored words, and negative ones, read as clear instead of failing.
  EXPECT_FALSE(shared.TestBit(64));
  EXPECT_FALSE(shared.TestBit(-1));
  EXPECT_TRUE(TBigInteger(5).IsOdd());

  TBigInteger v(0);
  // Bit 70 lies in word 70 / 32 = 2 at bit 6, so the number must grow from one word to three.
  v.SetBit(70);
  EXPECT_EQ(v.ToString(16), "400000000000000000");
  EXPECT_EQ(v.WordCount(), 3);
  v.ShiftRightOneInPlace();
  EXPECT_EQ(v.ToString(16), "200000000000000000");
  v.SetZero();
  EXPECT_EQ(v.ToString(), "0");
  EXPECT_EQ(v.WordCount(), 1);
  TBigInteger w(4294967296LL);
  // The bit moves from the high word into the top of the low one, and the emptied high word is
  // dropped. The result stays positive although its top bit is set.
  w.ShiftRightOneInPlace();
  EXPECT_EQ(w.GetWords(), (std::vector<uint32_t>{0x80000000u}));

  TBigInteger copy(shared);
  // Assigning to the copy must not show through in the number it was copied from.
  copy.Assign(TBigInteger(7));
  EXPECT_EQ(copy.ToString(), "7");
  EXPECT_EQ(shared.ToString(16), "123456789");
  TBigInteger moved = std::move(copy);
  EXPECT_EQ(moved.ToString(), "7");
}

}  // namespace
}  // namespace tvx
