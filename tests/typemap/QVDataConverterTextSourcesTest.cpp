// Converters from text sources: text to integers, floats, decimals and Boolean, each case run
// without IgnoreConvertErrors (canary kept on failure) and with it (the substitute), and from
// every text source type.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "common/TestTools.h"
#include "core/FMTBcd.h"
#include "core/QVTimeStamp.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "memdata/MemDataRaw.h"
#include "typemap/QVDataConverterHelpers.h"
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
      {"9223372036854775807.5", P(StringToInt64), 0, 0, csFractionTruncated,
       Hex<int64_t>(INT64_MAX)},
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

// A number text of 256 characters or more is invalid for every number destination, not read
// from its first 255 characters.
TEST(TextSources, OverlongNumberText) {
  const std::string longZeros = std::string(300, '0') + "1";
  const std::string longFraction = "0." + std::string(300, '0') + "5";
  for (const std::string& text : {longZeros, longFraction}) {
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(testing::Message() << text.size() << (ignore ? " ignored" : ""));
      uint8_t dest[34];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      info.Source = text.c_str();
      info.SourceLen = static_cast<int32_t>(text.size());
      info.Dest = dest;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(C::StringToFMTBCD(info), csInvalidNumericValue);
      EXPECT_EQ(C::StringToBCD(info), csInvalidNumericValue);
      EXPECT_EQ(C::StringToFloat(info), csInvalidNumericValue);
      EXPECT_EQ(C::StringToInt32(info), csInvalidIntegerValue);
    }
  }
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

// Decimal integer texts of every length against from_chars: digits up to a zero byte, blanks
// and a sign before them, anything else invalid, the int64 and uint64 ranges.
TEST(TextSources, DecimalIntegersMatchFromChars) {
  std::mt19937_64 gen(20240106);
  const auto pick = [&](int N) { return static_cast<int>(gen() % static_cast<uint64_t>(N)); };
  for (int i = 0; i < 200000; ++i) {
    std::string t(static_cast<size_t>(pick(3)), pick(2) ? ' ' : '\t');
    const bool negative = pick(3) == 0;
    if (negative || pick(4) == 0) t += negative ? '-' : '+';
    std::string digits;
    const int count = pick(24);
    for (int k = 0; k < count; ++k) digits += static_cast<char>('0' + pick(10));
    if (pick(8) == 0 && count > 0) {
      // A blank first would be a leading blank: only later ones are foreign.
      const int at = pick(count);
      digits[static_cast<size_t>(at)] = "a/:\0 "[pick(at > 0 ? 5 : 4)];
    }
    t += digits;
    // The reference: the digits up to a zero byte, all of them decimal, within uint64.
    const std::string head = digits.substr(0, digits.find('\0'));
    uint64_t mag = 0;
    const auto r = std::from_chars(head.data(), head.data() + head.size(), mag);
    const bool valid = !head.empty() && r.ec == std::errc() && r.ptr == head.data() + head.size();
    uint64_t u = 0;
    EXPECT_EQ(convert::ReadUnsignedText(t, u), valid && !negative) << t;
    if (valid && !negative) {
      EXPECT_EQ(u, mag) << t;
    }
    int64_t v = 0;
    const bool fits = valid && mag <= (negative ? uint64_t(1) << 63 : uint64_t(INT64_MAX));
    EXPECT_EQ(convert::ReadIntegerText(t, v), fits) << t;
    if (fits) {
      EXPECT_EQ(v, static_cast<int64_t>(negative ? 0 - mag : mag)) << t;
    }
  }
}

// The float converters' short-form reader gives exactly what the general path gives (trim, the
// first "," or "." made the point, ReadDecimalText), and leaves every other form to it.
TEST(TextSources, ShortDecimalMatchesGeneralPath) {
  const auto general = [](std::string_view Text, long double& V) {
    std::string t(convert::TrimNumberText(Text));
    const size_t mark = t.find_first_of(",.");
    if (mark != std::string::npos) t[mark] = '.';
    return t.size() < 256 && convert::ReadDecimalText(t, V);
  };
  const auto same = [&](const std::string& Text) {
    long double fast = 1, slow = 2;
    if (!convert::ReadShortDecimal(Text, fast)) return false;
    EXPECT_TRUE(general(Text, slow)) << Text;
    EXPECT_EQ(HexExt(fast), HexExt(slow)) << Text;
    return true;
  };
  for (const char* text :
       {"0", "-0", "+0.000e5", "007.50", "1,5", " \t42\t ", "-.5", "5.", "9999999999999999999",
        "9223372036854775808e-27", "1e27", "1E-27", "0.000001234567890123456789", "-1.5e+0003"})
    EXPECT_TRUE(same(text)) << text;
  // Other forms, valid or not: the general path decides.
  long double v = 0;
  for (const char* text : {"",
                           ".",
                           "-",
                           "E5",
                           "1E",
                           "1E+",
                           "inf",
                           "Nan",
                           "1.5,",
                           "1,2,3",
                           "1..2",
                           "12345678901234567890",
                           "1.0000000000000000000",
                           "1e28",
                           "1e-28",
                           "1e00001",
                           "- 1",
                           "1 e5",
                           "0x10",
                           "1e5x"})
    EXPECT_FALSE(convert::ReadShortDecimal(text, v)) << text;

  // Random texts from the pieces of the form.
  std::mt19937_64 gen(20240105);
  const auto pick = [&](int N) { return static_cast<int>(gen() % static_cast<uint64_t>(N)); };
  const auto digits = [&](int N) {
    std::string d;
    for (int i = 0; i < N; ++i) d.push_back(static_cast<char>('0' + pick(10)));
    return d;
  };
  int fast = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string t(static_cast<size_t>(pick(3)), ' ');
    t += std::string("  +-")[static_cast<size_t>(pick(4))];
    t += std::string(static_cast<size_t>(pick(3)), '0') + digits(pick(14));
    if (pick(3)) t += pick(4) ? '.' : ',';
    t += digits(pick(12));
    if (pick(2)) {
      t += pick(2) ? 'e' : 'E';
      if (pick(2)) t += pick(2) ? '-' : '+';
      t += digits(pick(5));
    }
    if (pick(40) == 0)
      t.insert(static_cast<size_t>(pick(static_cast<int>(t.size()) + 1)), 1, ",.x -"[pick(5)]);
    if (same(t)) ++fast;
  }
  EXPECT_GT(fast, 100000);
}

// Text to Float and Single gives the nearest value of the text itself, also where the extended
// value read first lies halfway between two doubles (or singles) and a second rounding would
// pick the wrong one: texts a double or single formats to must read back as that value.
TEST(TextSources, FloatsAreNearestToTheText) {
  const auto nearestDouble = [](std::string T) {
    for (char& c : T)
      if (c == ',') c = '.';
    double d = 0;
    EXPECT_EQ(std::from_chars(T.data(), T.data() + T.size(), d).ec, std::errc()) << T;
    return d;
  };
  const auto viaConverter = [](const std::string& T, TConvertProcedure Proc, void* Dest) {
    TConvertInfo info;
    info.Source = T.data();
    info.SourceLen = static_cast<int32_t>(T.size());
    info.Dest = Dest;
    return Proc(info);
  };
  // Shortest texts of doubles (the short form and the exponent beyond 10^27), one with a
  // comma; 2^53 + 1 plus a little; the double halfway 1 + 2^-53 plus a little; the
  // denormal halfway 2^-1075 plus a little.
  for (const char* text :
       {"-1.706777165336792e-07", "-2.522923758208279e-228", "7.257868702803973e-208",
        "3.81349208894303e+232", "-3,268675172706407e+282", "4.849442821778338e-43",
        "9007199254740993.0000000001",
        "1.000000000000000111022302462515654042363166809082031250000001",
        "2.4703282292062327208828439643411068618252990130716238221279284125034e-324"}) {
    const double want = nearestDouble(text);
    double got = 0;
    EXPECT_EQ(viaConverter(text, &C::StringToFloat, &got), csSuccess) << text;
    EXPECT_EQ(Hex(got), Hex(want)) << text;
    got = 0;
    EXPECT_EQ(TDataConverterHelpers::TextToDouble(text, &got, false), csSuccess) << text;
    EXPECT_EQ(Hex(got), Hex(want)) << text;
  }
  // The single halfway 1 + 2^-24 plus a little: 1 + 2^-23, not 1.
  const std::string single = "1.00000005960464477539062500000001";
  float f = 0;
  EXPECT_EQ(viaConverter(single, &C::StringToSingle, &f), csSuccess);
  EXPECT_EQ(f, 1.0f + FLT_EPSILON);
  f = 0;
  EXPECT_EQ(TDataConverterHelpers::TextToSingle(single, &f, false), csSuccess);
  EXPECT_EQ(f, 1.0f + FLT_EPSILON);

  // Random doubles through their shortest texts (about one in 10,000 read back wrong when
  // the extended value was rounded again).
  std::mt19937_64 gen(20241228);
  int wrong = 0;
  for (int i = 0; i < 300000; ++i) {
    const uint64_t bits = gen();
    double v;
    std::memcpy(&v, &bits, 8);
    if (!std::isfinite(v)) continue;
    char buf[32];
    const std::string text(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    double got = 0;
    if (viaConverter(text, &C::StringToFloat, &got) != csSuccess || std::memcmp(&got, &v, 8) != 0) {
      if (++wrong <= 5) ADD_FAILURE() << text << " read as " << Hex(got);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(TextSources, TextCopies) {
  // Same width: "Hello" into three characters.
  char dest[16];
  std::memset(dest, '#', sizeof dest);
  TConvertInfo info;
  info.Source = "Hello";
  info.SourceLen = 5;
  info.Dest = dest;
  info.DestLen = 3;
  EXPECT_EQ(C::StringToString(info), csStringTruncated);
  EXPECT_EQ(dest[0], '#');
  info.DestLen = 3;
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(C::StringToString(info), csStringTruncated);
  EXPECT_STREQ(dest, "Hel");
  EXPECT_EQ(info.DestLen, 3);

  // Width change: the offset counts UTF-16 units of the converted text.
  char16_t wide[16];
  TConvertInfo w;
  w.Source = "Gr\u00fc\u00dfe";
  w.SourceLen = 7;
  w.SourceOffset = 2;
  w.Dest = wide;
  w.DestLen = 10;
  EXPECT_EQ(C::StringToWideString(w), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"\u00fc\u00dfe");
  EXPECT_EQ(w.SourceLen, 3);
  // SourceLen -1 measures to the zero on a width change too (not an empty text).
  w.SourceLen = -1;
  w.SourceOffset = 0;
  w.DestLen = 10;
  EXPECT_EQ(C::StringToWideString(w), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"Gr\u00fc\u00dfe");
  TConvertInfo n;
  n.Source = u"Gr\u00fc\u00dfe";
  n.SourceLen = 5;
  n.Dest = dest;
  n.DestLen = 10;
  EXPECT_EQ(C::WideStringToString(n), csSuccess);
  EXPECT_STREQ(dest, "Gr\u00fc\u00dfe");
  EXPECT_EQ(n.DestLen, 7);

  // Bytes: UTF-16 units as little-endian pairs.
  uint8_t bytes[8];
  std::memset(bytes, 0xCC, sizeof bytes);
  TConvertInfo b;
  b.Source = u"ab";
  b.SourceLen = 2;
  b.Dest = bytes;
  b.DestLen = 3;
  EXPECT_EQ(C::WideStringToBytes(b), csBinaryTruncated);
  EXPECT_EQ(bytes[0], 0xCC);
  EXPECT_EQ(b.SourceLen, 4);  // bytes
  b.SourceLen = 2;
  b.DestLen = 3;
  b.IgnoreConvertErrors = true;
  EXPECT_EQ(C::WideStringToBytes(b), csBinaryTruncated);
  EXPECT_EQ(test::ToHex(bytes, 4), "610062cc");
  b.SourceLen = 2;
  b.DestLen = 4;
  b.IgnoreConvertErrors = false;
  EXPECT_EQ(C::WideStringToBytes(b), csSuccess);
  EXPECT_EQ(test::ToHex(bytes, 4), "61006200");
  EXPECT_EQ(b.DestLen, 4);
  TConvertInfo v;
  v.Source = "abc";
  v.SourceLen = 3;
  v.Dest = bytes;
  v.DestLen = 8;
  EXPECT_EQ(C::StringToVarBytes(v), csSuccess);
  EXPECT_EQ(test::ToHex(bytes, 5), "0300616263");

  // Heap bytes replace the slot's block.
  TStringHeap heap;
  void* block = heap.AllocStr("old");
  TConvertInfo h;
  h.StringHeap = &heap;
  h.Source = "abc";
  h.SourceLen = 3;
  h.Dest = &block;
  h.DestLen = 10;
  EXPECT_EQ(C::StringToExtVarBytes(h), csSuccess);
  EXPECT_EQ(test::ToHex(block, 5), "0300616263");
  heap.DisposeBuf(block);

  // GUIDs: braces added, case kept; anything else is invalid.
  char guid[40];
  std::memset(guid, '#', sizeof guid);
  TConvertInfo g;
  g.Source = "8A7B3C2D-1E0F-4A5B-9C8D-7E6F5A4B3C2D";
  g.SourceLen = 36;
  g.Dest = guid;
  g.DestLen = 38;
  EXPECT_EQ(C::StringToGuid(g), csSuccess);
  EXPECT_STREQ(guid, "{8A7B3C2D-1E0F-4A5B-9C8D-7E6F5A4B3C2D}");
  EXPECT_EQ(g.DestLen, 38);
  g.Source = u"{8a7b3c2d-1e0f-4a5b-9c8d-7e6f5a4b3c2d}";
  g.SourceLen = 38;
  EXPECT_EQ(C::WideStringToGuid(g), csSuccess);
  EXPECT_STREQ(guid, "{8a7b3c2d-1e0f-4a5b-9c8d-7e6f5a4b3c2d}");
  g.Source = "xyz";
  g.SourceLen = 3;
  EXPECT_EQ(C::StringToGuid(g), csInvalidGUIDValue);
  EXPECT_STREQ(guid, "{8a7b3c2d-1e0f-4a5b-9c8d-7e6f5a4b3c2d}");
  g.IgnoreConvertErrors = true;
  EXPECT_EQ(C::StringToGuid(g), csInvalidGUIDValue);
  EXPECT_STREQ(guid, "{00000000-0000-0000-0000-000000000000}");

  // Memos and blobs.
  TBlob* blob = new TBlob(false);
  TConvertInfo m;
  m.Source = "abc";
  m.SourceLen = 3;
  m.Dest = &blob;
  EXPECT_EQ(C::StringToBlob(m), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "abc");
  EXPECT_FALSE(blob->IsUnicode());
  EXPECT_THROW(C::StringToWideMemo(m), EAssertionFailed);  // 8-bit content
  m.Source = u"ab";
  m.SourceLen = 2;
  m.DestOffset = 1;
  m.DestLen = 0;
  EXPECT_EQ(C::WideStringToBlob(m), csSuccess);  // units as bytes from byte 2
  EXPECT_EQ(test::ToHex(blob->GetAsString()), "616261006200");
  blob->Release();
  TBlob* wideBlob = new TBlob(true);
  TConvertInfo wm;
  wm.Source = u"\u00fcber";
  wm.SourceLen = 4;
  wm.Dest = &wideBlob;
  EXPECT_EQ(C::WideStringToWideMemo(wm), csSuccess);
  EXPECT_EQ(wideBlob->GetAsWideString(), u"\u00fcber");
  EXPECT_THROW(C::WideStringToMemo(wm), EAssertionFailed);  // UTF-16 content
  wideBlob->Release();

  // Variants hold the whole text whatever SourceOffset says.
  TVariantObject* object = new TVariantObject();
  TConvertInfo var;
  var.Source = u"hi";
  var.SourceLen = 2;
  var.SourceOffset = 1;
  var.Dest = &object;
  EXPECT_EQ(C::WideStringToVariant(var), csSuccess);
  EXPECT_EQ(object->Value.VarType(), 0x102);
  var.Source = "hey";
  var.SourceLen = 3;
  EXPECT_EQ(C::StringToVariant(var), csSuccess);
  EXPECT_EQ(object->Value.VarType(), 0x100);
  object->Release();
}

// A text cut to the room under IgnoreErrors keeps whole characters: no UTF-8 sequence or
// surrogate pair is split, on a width change or between UTF-16 texts.
TEST(TextSources, TextCutKeepsWholeCharacters) {
  struct Case {
    const char* Name;
    bool WideSource, WideDest;
    const void* Source;
    int32_t SourceOffset, DestLen;
    std::u16string Expected;  // the destination's text as UTF-16
  };
  const Case cases[] = {
      {"narrowed, two-byte character at the cut", true, false, u"Gr\u00fc\u00dfe", 0, 3, u"Gr"},
      {"narrowed, four-byte character at the cut", true, false, u"a\U0001F600b", 0, 4, u"a"},
      {"narrowed, after an offset", true, false, u"Gr\u00fc\u00dfe", 2, 3, u"\u00fc"},
      {"narrowed, cut on a boundary", true, false, u"Gr\u00fc\u00dfe", 0, 4, u"Gr\u00fc"},
      {"widened, pair at the cut", false, true,
       "a\xF0\x9F\x98\x80"
       "b",
       0, 2, u"a"},
      {"UTF-16, pair at the cut", true, true, u"a\U0001F600b", 0, 2, u"a"},
      {"UTF-16, pair after the cut", true, true, u"a\U0001F600b", 0, 3, u"a\U0001F600"},
      {"UTF-16, nothing whole fits", true, true, u"\U0001F600", 0, 1, u""},
  };
  for (const Case& c : cases) {
    char narrow[32];
    char16_t wide[32];
    std::memset(narrow, '#', sizeof narrow);
    std::memset(wide, 0x23, sizeof wide);
    TConvertInfo info;
    info.Source = c.Source;
    info.SourceLen = -1;
    info.SourceOffset = c.SourceOffset;
    info.Dest = c.WideDest ? static_cast<void*>(wide) : static_cast<void*>(narrow);
    info.DestLen = c.DestLen;
    info.IgnoreConvertErrors = true;
    const TConvertStatus s =
        c.WideSource ? (c.WideDest ? C::WideStringToWideString(info) : C::WideStringToString(info))
                     : C::StringToWideString(info);
    EXPECT_EQ(s, csStringTruncated) << c.Name;
    if (c.WideDest) {
      EXPECT_EQ(std::u16string(wide), c.Expected) << c.Name;
    } else {
      // Read back through the width change: a split sequence would come back as "?".
      TConvertInfo back;
      back.Source = narrow;
      back.SourceLen = -1;
      char16_t round[32];
      back.Dest = round;
      back.DestLen = 31;
      ASSERT_EQ(C::StringToWideString(back), csSuccess) << c.Name;
      EXPECT_EQ(std::u16string(round), c.Expected) << c.Name;
    }
    EXPECT_EQ(info.DestLen, c.WideDest ? static_cast<int32_t>(std::u16string(wide).size())
                                       : static_cast<int32_t>(std::strlen(narrow)))
        << c.Name;
  }
}

// The day number (0001-01-01 = 1) of the 5th of the current month.
int32_t FifthOfThisMonth() {
  using namespace std::chrono;
  const year_month_day today{floor<days>(system_clock::now())};
  const sys_days fifth{today.year() / today.month() / 5};
  return static_cast<int32_t>(fifth.time_since_epoch().count()) + 719163;
}

// Texts to dates and times under the parse format yyyy-mm-dd hh:nn:ss.
TEST(TextSources, DatesAndTimes) {
  TFormatSettings settings = DefaultFormatSettings();
  settings.ShortDateFormat = "yyyy-mm-dd";
  settings.LongTimeFormat = "hh:nn:ss";
  const double day2024 = 738890.0 * 86400000.0;
  struct Case {
    const char* Text;
    TConvertProcedure Proc;
    TConvertStatus Status;
    std::string Written;  // hex; under IgnoreConvertErrors for a failing case
    bool WritesAnyway = false;
  };
  auto stamp = [](uint16_t Y, uint16_t M, uint16_t D, uint16_t H, uint16_t N, uint16_t S,
                  uint32_t F) {
    TSQLTimeStamp t{Y, M, D, H, N, S, F};
    return test::ToHex(&t, sizeof t);
  };
  const std::string fallbackStamp = stamp(1899, 12, 30, 0, 0, 0, 0);
  const Case cases[] = {
      {"2024-01-05", P(StringToDate), csSuccess, Hex<int32_t>(738890)},
      {"2024-01-05 10:20:30", P(StringToDate), csDataTruncated, Hex<int32_t>(738890), true},
      {"2024-01-05 00:00:00", P(StringToDate), csSuccess, Hex<int32_t>(738890)},
      {"10:20", P(StringToTime), csSuccess, Hex<int32_t>(37200000)},
      {"10:20:30", P(StringToTime), csSuccess, Hex<int32_t>(37230000)},
      {"25:00", P(StringToTime), csInvalidDateTimeValue, Hex<int32_t>(0)},
      {"2024-01-05 10:20:30", P(StringToDateTime), csSuccess, Hex(day2024 + 37230000)},
      {"2024-01-05 10:20:30.5", P(StringToDateTime), csSuccess, Hex(day2024 + 37230500)},
      {"2024-01-05 10:20:30.5", P(StringToSQLTimeStamp), csSuccess,
       stamp(2024, 1, 5, 10, 20, 30, 500000000)},
      {"2024-01-05 10:20:30.123456789", P(StringToSQLTimeStamp), csSuccess,
       stamp(2024, 1, 5, 10, 20, 30, 123456789)},
      {"2024-01-05 10:20:30.1234567891", P(StringToSQLTimeStamp), csSuccess,
       stamp(2024, 1, 5, 10, 20, 30, 123456789)},
      {"2024-01-05 10:20:30.1x", P(StringToSQLTimeStamp), csInvalidDateTimeValue, fallbackStamp},
      {"2024-01-05 10:20:30", P(StringToSQLTimeStampOffset), csSuccess,
       stamp(2024, 1, 5, 10, 20, 30, 0) + "00000000"},
      {"24-1-5", P(StringToDate), csSuccess, Hex<int32_t>(738890)},
      {"abc", P(StringToDate), csInvalidDateTimeValue, Hex<int32_t>(693594)},
      {"abc", P(StringToTime), csInvalidDateTimeValue, Hex<int32_t>(0)},
      {"abc", P(StringToDateTime), csInvalidDateTimeValue, Hex(693594.0 * 86400000.0)},
      {"abc", P(StringToSQLTimeStamp), csInvalidDateTimeValue, fallbackStamp},
      {"abc", P(StringToSQLTimeStampOffset), csInvalidDateTimeValue, fallbackStamp + "00000000"},
      {"", P(StringToDate), csInvalidDateTimeValue, Hex<int32_t>(693594)},
      {"10:20:30.5", P(StringToTime), csSuccess, Hex<int32_t>(37230500)},
      {"10:20:30.1239", P(StringToTime), csSuccess, Hex<int32_t>(37230123)},
      {"99-1-1", P(StringToDate), csSuccess, Hex<int32_t>(766280)},  // the current century
      {"5", P(StringToDate), csSuccess, Hex<int32_t>(FifthOfThisMonth())},
  };
  for (const Case& c : cases) {
    const std::string text = c.Text;
    const std::u16string wide(text.begin(), text.end());
    for (const bool isWide : {false, true}) {
      const TConvertProcedure proc = isWide ? Sibling(c.Proc, "WideString") : c.Proc;
      SCOPED_TRACE(testing::Message() << C::ProcedureName(proc) << " \"" << c.Text << "\"");
      for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignored" : "not ignored");
        uint8_t dest[32];
        std::memset(dest, 0xCC, sizeof dest);
        TConvertInfo info;
        info.Source = isWide ? static_cast<const void*>(wide.c_str()) : text.c_str();
        info.SourceLen = static_cast<int32_t>(text.size());
        info.Dest = dest;
        info.FormatSettings = &settings;
        info.IgnoreConvertErrors = ignore;
        EXPECT_EQ(int(proc(info)), int(c.Status));
        const size_t n = c.Written.size() / 2;
        if (c.Status == csSuccess || ignore || c.WritesAnyway)
          EXPECT_EQ(test::ToHex(dest, n), c.Written);
        else
          EXPECT_EQ(dest[0], 0xCC);
        EXPECT_EQ(dest[n], 0xCC);
      }
    }
  }
  // The date separator follows the format: "." unless it holds "-".
  settings.ShortDateFormat = "dd/mm/yyyy";
  int32_t day = 0;
  TConvertInfo info;
  info.Source = "05.01.2024";
  info.SourceLen = 10;
  info.Dest = &day;
  info.FormatSettings = &settings;
  EXPECT_EQ(C::StringToDate(info), csSuccess);
  EXPECT_EQ(day, 738890);
}

}  // namespace
}  // namespace tvx
