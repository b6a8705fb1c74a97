// Converters from text sources: text to integers, floats, decimals and Boolean, each case run
// without IgnoreConvertErrors (canary kept on failure) and with it (the substitute), and from
// every text source type.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/TestTools.h"
#include "core/FMTBcd.h"
#include "memdata/MemDataHeap.h"
#include "typemap/QVDataConverterReaders.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

template <typename T>
std::string Hex(T V) {
  return test::ToHex(&V, sizeof(T));
}
std::string HexExt(long double V) { return test::ToHex(&V, 10); }
std::string HexFmt(const char* Text) {
  TBcd b;
  EXPECT_TRUE(TryStrToBcd(Text, b));
  return test::ToHex(&b, sizeof b);
}

struct TCase {
  const char* Text;
  TConvertProcedure Proc;  // the String source form
  int32_t DestLen, DestScale;
  TConvertStatus Status;
  std::string Written;  // hex; under IgnoreConvertErrors for a failing case
  int Plain = -1;       // the status without IgnoreConvertErrors where it differs
  bool WritesAnyway = false;
};

// The same procedure for the other three text sources, by name.
TConvertProcedure Sibling(TConvertProcedure Proc, const char* Prefix) {
  std::string name = C::ProcedureName(Proc);
  name.replace(0, 6, Prefix);  // "String"
  for (const TConverterProcedureInfo& info : C::ProcedureTable())
    if (name == info.Name) return info.Procedure;
  return nullptr;
}

void RunCase(const TCase& c) {
  const std::string text = c.Text;
  const std::u16string wide(text.begin(), text.end());  // ASCII cases
  TStringHeap heap;
  char* block = heap.AllocStr(text.c_str(), static_cast<int32_t>(text.size()));
  char16_t* wideBlock =
      static_cast<char16_t*>(heap.NewBuf(static_cast<int32_t>(2 * wide.size() + 2)));
  std::memcpy(wideBlock, wide.c_str(), 2 * wide.size() + 2);
  struct TForm {
    const char* Prefix;
    const void* Source;
  } forms[] = {{"String", text.c_str()},
               {"ExtString", &block},
               {"WideString", wide.c_str()},
               {"ExtWideString", &wideBlock}};
  for (const TForm& f : forms) {
    const TConvertProcedure proc = Sibling(c.Proc, f.Prefix);
    ASSERT_NE(proc, nullptr);
    SCOPED_TRACE(testing::Message() << C::ProcedureName(proc) << " \"" << c.Text << "\"");
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(ignore ? "ignored" : "not ignored");
      uint8_t dest[48];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      info.Source = f.Source;
      info.SourceLen = static_cast<int32_t>(text.size());
      info.Dest = dest;
      info.DestLen = c.DestLen;
      info.DestScale = c.DestScale;
      info.IgnoreConvertErrors = ignore;
      const int want = !ignore && c.Plain >= 0 ? c.Plain : int(c.Status);
      EXPECT_EQ(int(proc(info)), want);
      const size_t n = c.Written.size() / 2;
      if (c.Status == csSuccess || ignore || c.WritesAnyway)
        EXPECT_EQ(test::ToHex(dest, n), c.Written);
      else
        EXPECT_EQ(dest[0], 0xCC);
      EXPECT_EQ(dest[n], 0xCC);
    }
  }
  heap.DisposeBuf(block);
  heap.DisposeBuf(wideBlock);
}

#define P(name) &C::name

TEST(TextSources, Integers) {
  const std::string tooLong(256, '1');
  const TCase cases[] = {
      {" 42 ", P(StringToInt8), 0, 0, csSuccess, Hex<int8_t>(42)},
      {" 42 ", P(StringToUInt8), 0, 0, csSuccess, Hex<uint8_t>(42)},
      {" 42 ", P(StringToInt16), 0, 0, csSuccess, Hex<int16_t>(42)},
      {" 42 ", P(StringToUInt16), 0, 0, csSuccess, Hex<uint16_t>(42)},
      {" 42 ", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(42)},
      {" 42 ", P(StringToUInt32), 0, 0, csSuccess, Hex<uint32_t>(42)},
      {" 42 ", P(StringToInt64), 0, 0, csSuccess, Hex<int64_t>(42)},
      {" 42 ", P(StringToUInt64), 0, 0, csSuccess, Hex<uint64_t>(42)},
      {"0x1F", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(31)},
      {"$1F", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(31)},
      {"x1F", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(31)},
      {"%101", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(5)},
      {"&17", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(15)},
      {"-$10", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(-16)},
      {"$FFFFFFFFFFFFFFFF", P(StringToInt8), 0, 0, csSuccess, Hex<int8_t>(-1)},
      {"$FFFFFFFFFFFFFFFF", P(StringToUInt64), 0, 0, csSuccess, Hex<uint64_t>(UINT64_MAX)},
      {"300", P(StringToInt8), 0, 0, csValueOutOfRange, Hex<int8_t>(127)},
      {"-300", P(StringToInt8), 0, 0, csValueOutOfRange, Hex<int8_t>(-128)},
      {"12.0", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(12)},
      {"1E3", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(1000)},
      {"12.7", P(StringToInt32), 0, 0, csFractionTruncated, Hex<int32_t>(12)},
      {"300.5", P(StringToInt8), 0, 0, csValueOutOfRange, Hex<int8_t>(127), csFractionTruncated},
      {"1E30", P(StringToInt16), 0, 0, csValueOutOfRange, Hex<int16_t>(0)},
      {"9223372036854775808", P(StringToInt64), 0, 0, csValueOutOfRange, Hex<int64_t>(0)},
      {"-9223372036854775808", P(StringToInt64), 0, 0, csSuccess, Hex<int64_t>(INT64_MIN)},
      {"-5", P(StringToUInt64), 0, 0, csValueOutOfRange, Hex<uint64_t>(0)},
      {"18446744073709551615", P(StringToUInt64), 0, 0, csSuccess, Hex<uint64_t>(UINT64_MAX)},
      {"1,5", P(StringToInt32), 0, 0, csInvalidIntegerValue, Hex<int32_t>(0)},
      {"-INF", P(StringToInt32), 0, 0, csValueOutOfRange, Hex<int32_t>(0)},
      {"Nan", P(StringToInt32), 0, 0, csInvalidIntegerValue, Hex<int32_t>(0)},
      {"", P(StringToInt32), 0, 0, csInvalidIntegerValue, Hex<int32_t>(0)},
      {"$", P(StringToInt32), 0, 0, csInvalidIntegerValue, Hex<int32_t>(0)},
      {"0x", P(StringToInt32), 0, 0, csInvalidIntegerValue, Hex<int32_t>(0)},
      {"0", P(StringToInt32), 0, 0, csSuccess, Hex<int32_t>(0)},
      {"%102", P(StringToInt32), 0, 0, csInvalidIntegerValue, Hex<int32_t>(0)},
      {"$10000000000000000", P(StringToInt64), 0, 0, csInvalidIntegerValue, Hex<int64_t>(0)},
      {tooLong.c_str(), P(StringToInt64), 0, 0, csInvalidIntegerValue, Hex<int64_t>(0)},
  };
  for (const TCase& c : cases) RunCase(c);
}

TEST(TextSources, FloatsDecimalsAndBoolean) {
  const TCase cases[] = {
      {"1,5", P(StringToFloat), 0, 0, csSuccess, Hex(1.5)},
      {"1,234.5", P(StringToFloat), 0, 0, csInvalidNumericValue, Hex(0.0)},
      {"inf", P(StringToFloat), 0, 0, csSuccess, Hex(std::numeric_limits<double>::infinity())},
      {".", P(StringToFloat), 0, 0, csSuccess, Hex(0.0)},
      {"1E", P(StringToFloat), 0, 0, csInvalidNumericValue, Hex(0.0)},
      {"1E+", P(StringToFloat), 0, 0, csSuccess, Hex(1.0)},
      {"0.1", P(StringToFloat), 0, 0, csSuccess, Hex(0.1)},
      {"0.1", P(StringToExtended), 0, 0, csSuccess, HexExt(0.1L)},
      {"-2.5e-3", P(StringToSingle), 0, 0, csSuccess, Hex(-2.5e-3f)},
      {"5E38", P(StringToSingle), 0, 0, csValueOutOfRange, Hex(3.4e38f)},
      {"1E400", P(StringToFloat), 0, 0, csValueOutOfRange, Hex(DBL_MAX)},
      {"1E5000", P(StringToExtended), 0, 0, csSuccess,
       HexExt(std::numeric_limits<long double>::infinity())},
      {"1E-5000", P(StringToExtended), 0, 0, csSuccess, HexExt(0.0L)},
      {"abc", P(StringToFloat), 0, 0, csInvalidNumericValue, Hex(0.0)},
      {"", P(StringToFloat), 0, 0, csInvalidNumericValue, Hex(0.0)},
      {"1.5E2", P(StringToBCD), 0, 0, csSuccess, Hex<int64_t>(1500000)},
      {"", P(StringToBCD), 0, 0, csSuccess, Hex<int64_t>(0)},
      {"1,5", P(StringToBCD), 0, 0, csSuccess, Hex<int64_t>(15000)},
      {"1,234,567", P(StringToBCD), 0, 0, csInvalidNumericValue, Hex<int64_t>(0)},
      // Invalid: the zero of precision 8 and two places under Ignore.
      {"1,234.5", P(StringToFMTBCD), 0, 0, csInvalidNumericValue, "0802" + std::string(64, '0')},
      {"-12.50", P(StringToFMTBCD), 0, 0, csSuccess, HexFmt("-12.5")},
      {"123.456", P(StringToFMTBCD), 5, 2, csInvalidValueScale, HexFmt("123.45")},
      {"1E15", P(StringToBCD), 0, 0, csValueOutOfRange, Hex<int64_t>(INT64_MAX), -1, true},
      {"1.23456", P(StringToBCD), 0, 0, csFractionTruncated, Hex<int64_t>(12345)},
      {"TRUE", P(StringToBoolean), 0, 0, csSuccess, "ffff"},
      {"true", P(StringToBoolean), 0, 0, csSuccess, "ffff"},
      {"False", P(StringToBoolean), 0, 0, csSuccess, "0000"},
      {" 1 ", P(StringToBoolean), 0, 0, csSuccess, "ffff"},
      {"0", P(StringToBoolean), 0, 0, csSuccess, "0000"},
      {"2.5", P(StringToBoolean), 0, 0, csSuccess, "ffff"},
      {"-0", P(StringToBoolean), 0, 0, csSuccess, "0000"},
      {"yes", P(StringToBoolean), 0, 0, csInvalidBooleanValue, "0000"},
      {"", P(StringToBoolean), 0, 0, csInvalidBooleanValue, "0000"},
  };
  for (const TCase& c : cases) RunCase(c);
}

TEST(TextSources, LengthsAndWidths) {
  // SourceLen -1 measures to the zero in the source's width.
  int32_t v = 0;
  TConvertInfo info;
  info.Source = u"123";
  info.SourceLen = -1;
  info.Dest = &v;
  EXPECT_EQ(C::WideStringToInt32(info), csSuccess);
  EXPECT_EQ(v, 123);
  info.Source = "-77 ";
  EXPECT_EQ(C::StringToInt32(info), csSuccess);
  EXPECT_EQ(v, -77);
  // Only SourceLen units count.
  info.Source = "1234";
  info.SourceLen = 2;
  EXPECT_EQ(C::StringToInt32(info), csSuccess);
  EXPECT_EQ(v, 12);
  // A non-ASCII character in a wide text is no digit.
  info.Source = u"1\u00e92";
  info.SourceLen = 3;
  EXPECT_EQ(C::WideStringToInt32(info), csInvalidIntegerValue);
  // A long wide text of blanks around a number reads like its 8-bit form.
  const std::u16string padded = std::u16string(3000, u' ') + u"42" + std::u16string(10, u' ');
  info.Source = padded.c_str();
  info.SourceLen = static_cast<int32_t>(padded.size());
  EXPECT_EQ(C::WideStringToInt32(info), csSuccess);
  EXPECT_EQ(v, 42);
}

// The decimal reader against exact expectations: 28-digit rounding, both roundings of the
// fast path and the long path.
TEST(TextSources, DecimalReader) {
  struct Case {
    const char* Text;
    long double Value;
  };
  const Case cases[] = {
      {"0.1", 0.1L},
      {"123456789012345678", 123456789012345678.0L},
      {"1e27", 1e27L},
      {"1e-27", 1e-27L},
      {"1.7976931348623157e308", 1.7976931348623157e308L},
      {"4.9406564584124654e-324", 4.9406564584124654e-324L},
      {"12345678901234567890123456789", 12345678901234567890123456790.0L},
      {"0.00000000000000000000000000000000000000000001", 1e-44L},
  };
  for (const Case& c : cases) {
    long double v = -1;
    EXPECT_TRUE(convert::ReadDecimalText(c.Text, v)) << c.Text;
    EXPECT_EQ(v, c.Value) << c.Text;
  }
  TBcd b;
  EXPECT_TRUE(convert::ReadBcdText("  -0012.3400E1 ", b));
  EXPECT_EQ(test::ToHex(&b, sizeof b), HexFmt("-123.4"));
  EXPECT_TRUE(convert::ReadBcdText("0.05", b));
  EXPECT_EQ(test::ToHex(&b, sizeof b), HexFmt("0.05"));
  for (const char* bad : {"1..2", "1E1000", "1e", "1-2", "1 2", "1,000", "--1", "abc"})
    EXPECT_FALSE(convert::ReadBcdText(bad, b)) << bad;
  EXPECT_FALSE(convert::ReadBcdText("1" + std::string(64, '0'), b));
  EXPECT_TRUE(convert::ReadBcdText(std::string(64, '9'), b));
}

}  // namespace
}  // namespace tvx
