// Converters from integer, Boolean, floating, BCD and FMTBCD sources: each case runs without
// IgnoreConvertErrors (a failure leaves the canary bytes) and with it (the substitute).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/FMTBcd.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "memdata/MemDataRaw.h"
#include "typemap/QVDataConverters.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {
namespace {

using C = TDataConverters;

// A source value in its stored form.
struct TValue {
  std::vector<uint8_t> Bytes;
};
template <typename T>
TValue Of(T V) {
  TValue v;
  v.Bytes.resize(sizeof(T) < 2 ? 2 : sizeof(T));
  std::memcpy(v.Bytes.data(), &V, sizeof(T));
  return v;
}
TValue Ext(long double V) {
  TValue v;
  v.Bytes.resize(10);
  std::memcpy(v.Bytes.data(), &V, 10);
  return v;
}
TValue Bcd(int64_t V) { return Of<int64_t>(V); }
TValue Fmt(const char* Text) {
  TBcd b;
  EXPECT_TRUE(TryStrToBcd(Text, b));
  return Of(b);
}
TValue Bool(int16_t W) { return Of<int16_t>(W); }
// A hand-built record: digits (as text, no point), places, sign.
TValue FmtRaw(const char* Digits, int Places, bool Negative = false) {
  TBcd b{};
  const int n = static_cast<int>(std::strlen(Digits));
  for (int i = 0; i < n; ++i) SetBcdDigit(b, i, static_cast<uint8_t>(Digits[i] - '0'));
  b.Precision = static_cast<uint8_t>(n);
  b.SignSpecialPlaces = static_cast<uint8_t>((Negative ? BcdSignBit : 0) | Places);
  return Of(b);
}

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
std::string HexFmtRaw(const char* Digits, int Places, bool Negative = false) {
  const TValue v = FmtRaw(Digits, Places, Negative);
  return test::ToHex(v.Bytes.data(), v.Bytes.size());
}

constexpr uint8_t cCanary = 0xCC;

// Fixed-size destinations: the bytes written (the substitute for a failing case).
struct TFixedCase {
  const char* Name;
  TConvertProcedure Proc;
  TValue Source;
  int32_t DestLen, DestScale;
  TConvertStatus Status;
  std::string Written;  // hex; under IgnoreConvertErrors for a failing case
  bool WritesAnyway = false;
  int Plain = -1;  // the status without IgnoreConvertErrors where it differs
};

void RunFixed(const TFixedCase& c) {
  SCOPED_TRACE(c.Name);
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignored" : "not ignored");
    uint8_t dest[48];
    std::memset(dest, cCanary, sizeof dest);
    TConvertInfo info;
    info.Source = c.Source.Bytes.data();
    info.Dest = dest;
    info.DestLen = c.DestLen;
    info.DestScale = c.DestScale;
    info.IgnoreConvertErrors = ignore;
    EXPECT_EQ(int(c.Proc(info)), !ignore && c.Plain >= 0 ? c.Plain : int(c.Status));
    const size_t n = c.Written.size() / 2;
    if (c.Status == csSuccess || ignore || c.WritesAnyway) {
      EXPECT_EQ(test::ToHex(dest, n), c.Written);
    } else {
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(dest[i], cCanary) << "byte " << i;
    }
    EXPECT_EQ(dest[n], cCanary) << "written past the value";
  }
}

#define P(name) #name, &C::name

TEST(NumericSources, IntegerDestinations) {
  const TFixedCase cases[] = {
      // Bounds +-1 of each destination from sources that hold them.
      {P(Int16ToInt8), Of<int16_t>(-129), 0, 0, csValueOutOfRange, Hex<int8_t>(-128)},
      {P(Int16ToInt8), Of<int16_t>(-128), 0, 0, csSuccess, Hex<int8_t>(-128)},
      {P(Int16ToInt8), Of<int16_t>(127), 0, 0, csSuccess, Hex<int8_t>(127)},
      {P(Int16ToInt8), Of<int16_t>(128), 0, 0, csValueOutOfRange, Hex<int8_t>(127)},
      {P(Int8ToUInt8), Of<int8_t>(-1), 0, 0, csValueOutOfRange, Hex<uint8_t>(0)},
      {P(Int32ToUInt8), Of<int32_t>(256), 0, 0, csValueOutOfRange, Hex<uint8_t>(255)},
      {P(UInt64ToInt8), Of<uint64_t>(128), 0, 0, csValueOutOfRange, Hex<int8_t>(127)},
      {P(Int32ToInt16), Of<int32_t>(-32769), 0, 0, csValueOutOfRange, Hex<int16_t>(-32768)},
      {P(UInt32ToInt16), Of<uint32_t>(32768), 0, 0, csValueOutOfRange, Hex<int16_t>(32767)},
      {P(Int32ToUInt16), Of<int32_t>(65536), 0, 0, csValueOutOfRange, Hex<uint16_t>(65535)},
      {P(Int16ToUInt16), Of<int16_t>(-1), 0, 0, csValueOutOfRange, Hex<uint16_t>(0)},
      {P(UInt32ToInt32), Of<uint32_t>(4294967295u), 0, 0, csValueOutOfRange,
       Hex<int32_t>(2147483647)},
      {P(Int64ToInt32), Of<int64_t>(-2147483649LL), 0, 0, csValueOutOfRange,
       Hex<int32_t>(INT32_MIN)},
      {P(Int32ToUInt32), Of<int32_t>(-1), 0, 0, csValueOutOfRange, Hex<uint32_t>(0)},
      {P(Int64ToUInt32), Of<int64_t>(4294967296LL), 0, 0, csValueOutOfRange,
       Hex<uint32_t>(4294967295u)},
      {P(UInt64ToInt64), Of<uint64_t>(9223372036854775808ull), 0, 0, csValueOutOfRange,
       Hex<int64_t>(INT64_MAX)},
      {P(UInt64ToInt64), Of<uint64_t>(9223372036854775807ull), 0, 0, csSuccess,
       Hex<int64_t>(INT64_MAX)},
      {P(Int64ToUInt64), Of<int64_t>(-1), 0, 0, csValueOutOfRange, Hex<uint64_t>(0)},
      {P(UInt16ToInt32), Of<uint16_t>(65535), 0, 0, csSuccess, Hex<int32_t>(65535)},
      {P(BooleanToUInt8), Bool(-1), 0, 0, csSuccess, Hex<uint8_t>(1)},
      {P(BooleanToInt64), Bool(1), 0, 0, csSuccess, Hex<int64_t>(1)},
      {P(Int8ToBoolean), Of<int8_t>(-1), 0, 0, csSuccess, "ffff"},
      {P(UInt64ToBoolean), Of<uint64_t>(0), 0, 0, csSuccess, "0000"},
      // Floating sources.
      {P(FloatToInt8), Of(300.5), 0, 0, csFractionTruncated, Hex<int8_t>(127)},
      {P(FloatToInt8), Of(1e30), 0, 0, csValueOutOfRange, Hex<int8_t>(0)},
      {P(FloatToInt32), Of(-2.5), 0, 0, csFractionTruncated, Hex<int32_t>(-2)},
      {P(SingleToUInt16), Of(70000.0f), 0, 0, csValueOutOfRange, Hex<uint16_t>(65535)},
      {P(FloatToInt64), Of(9223372036854775808.0), 0, 0, csValueOutOfRange, Hex<int64_t>(0)},
      {P(FloatToInt64), Of(-9223372036854775808.0), 0, 0, csSuccess, Hex<int64_t>(INT64_MIN)},
      {P(FloatToUInt64), Of(1e19), 0, 0, csSuccess, Hex<uint64_t>(10000000000000000000ull)},
      {P(FloatToUInt64), Of(18446744073709551616.0), 0, 0, csValueOutOfRange, Hex<uint64_t>(0)},
      {P(FloatToUInt64), Of(-0.5), 0, 0, csValueOutOfRange, Hex<uint64_t>(0)},
      {P(FloatToUInt8), Of(-0.5), 0, 0, csFractionTruncated, Hex<uint8_t>(0)},
      {P(ExtendedToUInt64), Ext(18446744073709551615.0L), 0, 0, csSuccess,
       Hex<uint64_t>(UINT64_MAX)},
      // Held exactly by an Extended, 2^63 - 0.5 truncates to the largest Int64.
      {P(ExtendedToInt64), Ext(9223372036854775807.5L), 0, 0, csFractionTruncated,
       Hex<int64_t>(INT64_MAX)},
      {P(ExtendedToInt64), Ext(9223372036854775808.0L), 0, 0, csValueOutOfRange, Hex<int64_t>(0)},
      {P(FloatToInt16), Of(std::nan("")), 0, 0, csInvalidIntegerValue, Hex<int16_t>(0)},
      {P(ExtendedToUInt64), Ext(std::nanl("")), 0, 0, csInvalidIntegerValue, Hex<uint64_t>(0)},
      {P(SingleToInt64), Of(std::numeric_limits<float>::infinity()), 0, 0, csValueOutOfRange,
       Hex<int64_t>(0)},
      {P(FloatToBoolean), Of(-0.0), 0, 0, csSuccess, "0000"},
      {P(FloatToBoolean), Of(std::nan("")), 0, 0, csSuccess, "ffff"},
      // BCD sources.
      {P(BCDToInt16), Bcd(125000), 0, 0, csFractionTruncated, Hex<int16_t>(12)},
      {P(BCDToInt16), Bcd(-125000), 0, 0, csFractionTruncated, Hex<int16_t>(-12)},
      {P(BCDToInt8), Bcd(3000000), 0, 0, csValueOutOfRange, Hex<int8_t>(127)},
      {P(BCDToUInt64), Bcd(-15000), 0, 0, csFractionTruncated, Hex<uint64_t>(0)},
      {P(BCDToUInt64), Bcd(-10000), 0, 0, csValueOutOfRange, Hex<uint64_t>(0)},
      {P(BCDToInt64), Bcd(INT64_MAX), 0, 0, csFractionTruncated, Hex<int64_t>(922337203685477)},
      {P(BCDToBoolean), Bcd(5000), 0, 0, csFractionTruncated, "0000"},
      {P(BCDToBoolean), Bcd(15000), 0, 0, csFractionTruncated, "ffff"},
      // FMTBCD sources.
      {P(FMTBCDToInt32), Fmt("12.7"), 0, 0, csFractionTruncated, Hex<int32_t>(12)},
      {P(FMTBCDToInt32), Fmt("-12.7"), 0, 0, csFractionTruncated, Hex<int32_t>(-12)},
      {P(FMTBCDToInt64), Fmt("1E30"), 0, 0, csValueOutOfRange, Hex<int64_t>(INT64_MAX)},
      {P(FMTBCDToInt8), Fmt("-1E30"), 0, 0, csValueOutOfRange, Hex<int8_t>(-128)},
      {P(FMTBCDToInt64), Fmt("-9223372036854775808"), 0, 0, csSuccess, Hex<int64_t>(INT64_MIN)},
      {P(FMTBCDToInt64), Fmt("-9223372036854775809"), 0, 0, csValueOutOfRange,
       Hex<int64_t>(INT64_MIN)},
      {P(FMTBCDToUInt64), Fmt("18446744073709551615"), 0, 0, csSuccess, Hex<uint64_t>(UINT64_MAX)},
      {P(FMTBCDToUInt64), Fmt("-3"), 0, 0, csValueOutOfRange, Hex<uint64_t>(0)},
      {P(FMTBCDToUInt64), Fmt("-0.5"), 0, 0, csFractionTruncated, Hex<uint64_t>(0)},
      {P(FMTBCDToInt16), FmtRaw("15000", 4), 0, 0, csFractionTruncated, Hex<int16_t>(1)},
      {P(FMTBCDToBoolean), Fmt("0.5"), 0, 0, csFractionTruncated, "0000"},
      {P(FMTBCDToBoolean), Fmt("1E30"), 0, 0, csSuccess, "ffff"},
  };
  for (const TFixedCase& c : cases) RunFixed(c);
}

TEST(NumericSources, FloatingDestinations) {
  const TFixedCase cases[] = {
      {P(Int64ToFloat), Of<int64_t>(9007199254740993), 0, 0, csSuccess, Hex(9007199254740992.0)},
      {P(UInt64ToExtended), Of<uint64_t>(UINT64_MAX), 0, 0, csSuccess,
       HexExt(18446744073709551615.0L)},
      {P(Int32ToSingle), Of<int32_t>(16777217), 0, 0, csSuccess, Hex(16777216.0f)},
      {P(BooleanToFloat), Bool(5), 0, 0, csSuccess, Hex(1.0)},
      {P(SingleToFloat), Of(0.1f), 0, 0, csSuccess, Hex(static_cast<double>(0.1f))},
      {P(FloatToSingle), Of(3.40e38), 0, 0, csSuccess, Hex(3.40e38f)},
      {P(FloatToSingle), Of(3.402e38), 0, 0, csValueOutOfRange, Hex(3.4e38f)},
      {P(FloatToSingle), Of(-1e300), 0, 0, csValueOutOfRange, Hex(-3.4e38f)},
      {P(ExtendedToSingle), Ext(3.5e38L), 0, 0, csValueOutOfRange, Hex(3.4e38f)},
      {P(ExtendedToFloat), Ext(1e400L), 0, 0, csValueOutOfRange,
       Hex(std::numeric_limits<double>::max())},
      {P(ExtendedToFloat), Ext(-1e400L), 0, 0, csValueOutOfRange,
       Hex(-std::numeric_limits<double>::max())},
      {P(ExtendedToFloat), Ext(0.1L), 0, 0, csSuccess, Hex(0.1)},
      {P(FloatToExtended), Of(0.1), 0, 0, csSuccess, HexExt(static_cast<long double>(0.1))},
      {P(BCDToFloat), Bcd(1), 0, 0, csSuccess, Hex(0.0001)},
      {P(BCDToSingle), Bcd(15000), 0, 0, csSuccess, Hex(1.5f)},
      {P(FMTBCDToFloat), Fmt("-123.456"), 0, 0, csSuccess, Hex(-123.456)},
      {P(FMTBCDToFloat), FmtRaw("5", 2), 0, 0, csSuccess, Hex(0.05)},
      {P(FMTBCDToExtended), Fmt("0"), 0, 0, csSuccess, HexExt(0.0L)},
      // Beyond the Single range: out of range with the bound, not an infinity.
      {P(FMTBCDToSingle), Fmt("3E38"), 0, 0, csSuccess, Hex(3e38f)},
      {P(FMTBCDToSingle), Fmt("1E50"), 0, 0, csValueOutOfRange, Hex(3.4e38f)},
      {P(FMTBCDToSingle), Fmt("-3.5E38"), 0, 0, csValueOutOfRange, Hex(-3.4e38f)},
      {P(FMTBCDToFloat), Fmt("1E50"), 0, 0, csSuccess, Hex(1e50)},
  };
  for (const TFixedCase& c : cases) RunFixed(c);
}

TEST(NumericSources, BCDDestinations) {
  const TFixedCase cases[] = {
      {P(Int64ToBCD), Of<int64_t>(922337203685477), 0, 0, csSuccess,
       Hex<int64_t>(9223372036854770000)},
      {P(Int64ToBCD), Of<int64_t>(922337203685478), 0, 0, csValueOutOfRange,
       Hex<int64_t>(9223372036854770000)},
      {P(Int64ToBCD), Of<int64_t>(-922337203685478), 0, 0, csValueOutOfRange,
       Hex<int64_t>(-9223372036854770000)},
      {P(UInt64ToBCD), Of<uint64_t>(UINT64_MAX), 0, 0, csValueOutOfRange,
       Hex<int64_t>(9223372036854770000)},
      {P(Int8ToBCD), Of<int8_t>(-5), 10, 2, csSuccess, Hex<int64_t>(-50000)},
      {P(BooleanToBCD), Bool(-1), 10, 0, csSuccess, Hex<int64_t>(10000)},
      {P(FloatToBCD), Of(1.23456), 0, 0, csFractionTruncated, Hex<int64_t>(12345)},
      {P(FloatToBCD), Of(1.23456), 10, 2, csFractionTruncated, Hex<int64_t>(12300)},
      {P(FloatToBCD), Of(922337203685478.0), 0, 0, csValueOutOfRange,
       Hex<int64_t>(9223372036854770000)},
      {P(FloatToBCD), Of(std::nan("")), 0, 0, csInvalidNumericValue, Hex<int64_t>(0)},
      {P(SingleToBCD), Of(0.1f), 0, 0, csSuccess, Hex<int64_t>(1000)},
      {P(CurrencyToBCD), Of(1.2345678), 0, 0, csFractionTruncated, Hex<int64_t>(12345)},
      {P(CurrencyToBCD), Of(1.234500009), 0, 0, csSuccess, Hex<int64_t>(12345)},
      {P(FloatToBCD), Of(1.234500009), 0, 0, csFractionTruncated, Hex<int64_t>(12345)},
      {P(BCDToBCD), Bcd(12345), 10, 2, csInvalidValueScale, Hex<int64_t>(12300)},
      {P(BCDToBCD), Bcd(-12345), 10, 2, csInvalidValueScale, Hex<int64_t>(-12300)},
      {P(BCDToBCD), Bcd(15000), 10, 0, csInvalidValueScale, Hex<int64_t>(10000)},
      {P(BCDToBCD), Bcd(15000), 10, 4, csSuccess, Hex<int64_t>(15000)},
      {P(BCDToBCD), Bcd(15000), 0, 0, csSuccess, Hex<int64_t>(15000)},
      {P(FMTBCDToBCDValue), Fmt("1.23456"), 0, 0, csFractionTruncated, Hex<int64_t>(12345)},
      {P(FMTBCDToBCDValue), Fmt("1E15"), 0, 0, csValueOutOfRange, Hex<int64_t>(INT64_MAX), true},
      {P(FMTBCDToBCDValue), Fmt("1.25"), 10, 1, csInvalidValueScale, Hex<int64_t>(12000)},
      {P(FMTBCDToBCDValue), Fmt("-1.25"), 10, 1, csInvalidValueScale, Hex<int64_t>(-12000)},
      // 0.00001 held as one digit with five places has a fraction beyond the fourth place.
      {P(FMTBCDToBCDValue), FmtRaw("1", 5), 0, 0, csFractionTruncated, Hex<int64_t>(0)},
      {P(FMTBCDToBCDValue), FmtRaw("5", 2), 0, 0, csSuccess, Hex<int64_t>(500)},
  };
  for (const TFixedCase& c : cases) RunFixed(c);
}

TEST(NumericSources, FMTBCDDestinations) {
  const std::string zero(68, '0');
  const TFixedCase cases[] = {
      {P(Int8ToFMTBCD), Of<int8_t>(0), 0, 0, csSuccess, zero},
      {P(UInt16ToFMTBCD), Of<uint16_t>(1200), 2, 0, csSuccess, HexFmt("1200")},
      {P(Int32ToFMTBCD), Of<int32_t>(123), 2, 0, csValueOutOfRange, HexFmt("99")},
      {P(Int32ToFMTBCD), Of<int32_t>(123), 2, 1, csValueOutOfRange, HexFmt("9.9")},
      {P(Int32ToFMTBCD), Of<int32_t>(-123), 2, 0, csValueOutOfRange, HexFmt("-99")},
      {P(Int32ToFMTBCD), Of<int32_t>(5), 0, 2, csValueOutOfRange, HexFmtRaw("00000000", 2)},
      {P(Int64ToFMTBCD), Of<int64_t>(INT64_MIN), 0, 0, csSuccess, HexFmt("-9223372036854775808")},
      {P(BooleanToFMTBCD), Bool(-1), 0, 0, csSuccess, "010010" + std::string(62, '0')},
      {P(BooleanToFMTBCD), Bool(0), 0, 2, csSuccess, zero},
      {P(BooleanToFMTBCD), Bool(1), 0, 2, csValueOutOfRange, HexFmtRaw("00000000", 2)},
      {P(SingleToFMTBCD), Of(0.1f), 10, 4, csInvalidValueScale, HexFmtRaw("1000", 4)},
      {P(FloatToFMTBCD), Of(0.1), 10, 4, csSuccess, HexFmt("0.1")},
      {P(FloatToFMTBCD), Of(std::numeric_limits<double>::infinity()), 0, 0, csValueOutOfRange,
       HexFmtRaw("00000000", 2)},
      {P(FloatToFMTBCD), Of(1e70), 0, 0, csValueOutOfRange, HexFmtRaw("00000000", 2)},
      {P(FloatToFMTBCD), Of(1.5e-7), 0, 0, csSuccess, HexFmt("0.00000015")},
      {P(BCDToFMTBCD), Bcd(15000), 0, 0, csSuccess, HexFmtRaw("15000", 4)},
      {P(BCDToFMTBCD), Bcd(15000), 2, 1, csSuccess, HexFmtRaw("15000", 4)},
      {P(BCDToFMTBCD), Bcd(125000), 2, 1, csValueOutOfRange, HexFmt("9.9")},
      {P(BCDToFMTBCD), Bcd(5), 0, 0, csSuccess, HexFmtRaw("5", 4)},
      {P(FMTBCDToFMTBCD), Fmt("123.456"), 5, 2, csInvalidValueScale, HexFmtRaw("12345", 2)},
      // Not ignored, the scale step answers first.
      {P(FMTBCDToFMTBCD), Fmt("123.456"), 4, 2, csValueOutOfRange, HexFmt("99.99"), false,
       csInvalidValueScale},
      {P(FMTBCDToFMTBCD), Fmt("-123.456"), 4, 2, csValueOutOfRange, HexFmt("-99.99"), false,
       csInvalidValueScale},
      // 0.00001 into two places: the fraction is cut, not reported as fitting.
      {P(FMTBCDToFMTBCD), FmtRaw("1", 5), 10, 2, csInvalidValueScale, HexFmtRaw("00", 2)},
      {P(FMTBCDToFMTBCD), FmtRaw("5", 2), 10, 2, csSuccess, HexFmtRaw("5", 2)},
  };
  for (const TFixedCase& c : cases) RunFixed(c);
}

// Text destinations: the text, SourceLen and DestLen afterwards.
struct TTextCase {
  const char* Name;
  TConvertProcedure Proc;
  TValue Source;
  char Sep;
  int32_t SourceScale, DestLen;
  TConvertStatus Status;
  const char* Text;                            // under IgnoreConvertErrors for a failing case
  int32_t OutSourceLen = -1, OutDestLen = -1;  // -1: not checked
};

void RunText(const TTextCase& c) {
  SCOPED_TRACE(testing::Message() << c.Name << " sep " << c.Sep << " len " << c.DestLen);
  TFormatSettings settings = DefaultFormatSettings();
  settings.DecimalSeparator = c.Sep;
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignored" : "not ignored");
    char dest[80];
    std::memset(dest, '#', sizeof dest);
    TConvertInfo info;
    info.Source = c.Source.Bytes.data();
    info.Dest = dest;
    info.DestLen = c.DestLen;
    info.SourceScale = c.SourceScale;
    info.IgnoreConvertErrors = ignore;
    info.FormatSettings = &settings;
    EXPECT_EQ(int(c.Proc(info)), int(c.Status));
    if (c.Status == csSuccess || ignore) {
      EXPECT_STREQ(dest, c.Text);
      if (c.OutSourceLen >= 0) {
        EXPECT_EQ(info.SourceLen, c.OutSourceLen);
      }
      if (c.OutDestLen >= 0) {
        EXPECT_EQ(info.DestLen, c.OutDestLen);
      }
    } else {
      EXPECT_EQ(dest[0], '#');
    }
  }
}

TEST(NumericSources, IntegerAndBooleanText) {
  const TTextCase cases[] = {
      {P(Int32ToString), Of<int32_t>(-5), '.', 0, 10, csSuccess, "-5", 2, 2},
      {P(Int32ToString), Of<int32_t>(-5), '.', 0, 1, csValueOverflow, "-", 2, 1},
      {P(UInt64ToString), Of<uint64_t>(UINT64_MAX), '.', 0, 30, csSuccess, "18446744073709551615",
       20, 20},
      {P(Int64ToString), Of<int64_t>(INT64_MIN), '.', 0, 30, csSuccess, "-9223372036854775808"},
      {P(UInt32ToString), Of<uint32_t>(4294967295u), '.', 0, 30, csSuccess, "4294967295"},
      {P(BooleanToString), Bool(1), '.', 0, 5, csSuccess, "1", 1, 1},
      {P(BooleanToString), Bool(-1), '.', 0, 0, csValueOverflow, "", 1, 0},
  };
  for (const TTextCase& c : cases) RunText(c);
}

TEST(NumericSources, FloatText) {
  struct Example {
    TValue Value;
    const char* Text;
  };
  const Example examples[] = {
      {Of(123.0), "123"},
      {Of(100.0), "100"},
      {Of(0.1), "0.1"},
      {Of(0.1 + 0.2), "0.3"},
      {Of(123456789012345.0), "123456789012345"},
      {Of(1e15), "1E15"},
      {Of(1234567890123456.0), "1.23456789012346E15"},
      {Of(0.00001), "0.00001"},
      {Of(0.000001), "1E-6"},
      {Of(-1.5e-7), "-1.5E-7"},
      {Of(-0.0), "0"},
      {Of(999999999999999.9), "1E15"},  // the carry raises the exponent
      {Of(std::numeric_limits<double>::infinity()), "+Inf"},
      {Of(-std::numeric_limits<double>::infinity()), "-Inf"},
      {Of(std::nan("")), "Nan"},
      {Of(0.1f), "0.1000000015"},
      {Of(1e9f), "1000000000"},
      {Of(1e10f), "1E10"},
      {Of(123456789.0f), "123456792"},
      {Of(0.00001f), "9.999999747E-6"},
      {Of(262144.03125f), "262144.0312"},
      {Ext(0.1L), "0.1"},
      {Ext(1e4000L), "1E4000"},
      {Ext(-2.5L), "-2.5"},
  };
  for (const Example& e : examples) {
    for (const char sep : {'.', ','}) {
      std::string expected = e.Text;
      for (char& ch : expected)
        if (ch == '.') ch = sep;
      const TConvertProcedure proc = e.Value.Bytes.size() == 4   ? &C::SingleToString
                                     : e.Value.Bytes.size() == 8 ? &C::FloatToString
                                                                 : &C::ExtendedToString;
      RunText({"general text", proc, e.Value, sep, 0, 40, csSuccess, expected.c_str(),
               static_cast<int32_t>(expected.size())});
    }
  }
  const TTextCase fits[] = {
      {P(FloatToString), Of(123.45), '.', 0, 5, csFractionTruncated, "123.4"},
      {P(FloatToString), Of(123.45), '.', 0, 3, csFractionTruncated, "123"},
      {P(FloatToString), Of(123.45), '.', 0, 2, csValueOverflow, "12"},
      {P(FloatToString), Of(12345.0), '.', 0, 4, csValueOverflow, "1234"},
      {P(FloatToString), Of(-1.5), '.', 0, 2, csFractionTruncated, "-1"},
      {P(FloatToString), Of(1.5e20), '.', 0, 3, csFractionTruncated, "1.5"},
      {P(FloatToString), Of(2.5), ',', 0, 2, csFractionTruncated, "2,"},
  };
  for (const TTextCase& c : fits) RunText(c);
}

TEST(NumericSources, DecimalText) {
  const TTextCase cases[] = {
      {P(BCDToString), Bcd(125000), ',', 2, 10, csSuccess, "12,50", 5, 5},
      {P(BCDToString), Bcd(125000), ',', 2, 3, csFractionTruncated, "12,"},
      {P(BCDToString), Bcd(125000), ',', 2, 1, csValueOverflow, "1"},
      {P(BCDToString), Bcd(-5000), '.', 0, 10, csSuccess, "-0.5"},
      {P(BCDToString), Bcd(30000), '.', 0, 10, csSuccess, "3"},
      {P(BCDToString), Bcd(30000), '.', 4, 10, csSuccess, "3.0000"},
      {P(BCDToString), Bcd(INT64_MIN), '.', 0, 30, csSuccess, "-922337203685477.5808"},
      {P(BCDToString), Bcd(1), '.', 0, 30, csSuccess, "0.0001"},
      {P(FMTBCDToString), FmtRaw("1250", 2), '.', 0, 10, csSuccess, "12.50"},
      {P(FMTBCDToString), FmtRaw("1250", 2), '.', 3, 10, csSuccess, "12.500"},
      {P(FMTBCDToString), FmtRaw("1250", 2), ',', 0, 10, csSuccess, "12,50"},
      {P(FMTBCDToString), FmtRaw("1", 2), '.', 0, 10, csSuccess, "0.01"},
      {P(FMTBCDToString), FmtRaw("125", 0, true), '.', 0, 10, csSuccess, "-125"},
      {P(FMTBCDToString), FmtRaw("1250", 2), '.', 0, 4, csFractionTruncated, "12.5"},
  };
  for (const TTextCase& c : cases) RunText(c);
}

// Heap, blob, byte and variant destinations.
struct THeapSlot {
  TStringHeap Heap;
  void* Block = nullptr;
  ~THeapSlot() {
    if (Block) Heap.DisposeBuf(Block);
  }
};

TEST(NumericSources, ByteDestinations) {
  const TFixedCase cases[] = {
      {P(Int16ToBytes), Of<int16_t>(300), 2, 0, csSuccess, "2c01"},
      {P(Int16ToBytes), Of<int16_t>(300), 1, 0, csBinaryTruncated, "2c"},
      {P(Int32ToVarBytes), Of<int32_t>(1), 10, 0, csSuccess, "040001000000"},
      {P(Int8ToBytes), Of<int8_t>(-1), 4, 0, csSuccess, "ff"},
      {P(BooleanToBytes), Bool(-1), 4, 0, csSuccess, "0100"},
      {P(BooleanToBytes), Bool(1), 1, 0, csBinaryTruncated, "01"},
      {P(FloatToBytes), Of(1.5), 4, 0, csBinaryTruncated, Hex(1.5).substr(0, 8)},
      {P(ExtendedToBytes), Ext(1.0L), 10, 0, csSuccess, HexExt(1.0L)},
      {P(BCDToBytes), Bcd(10000), 8, 0, csSuccess, "1027000000000000"},
      {P(FMTBCDToBytes), Fmt("1.5"), 2, 0, csBinaryTruncated, HexFmt("1.5").substr(0, 4)},
  };
  for (const TFixedCase& c : cases) RunFixed(c);

  // Heap-held bytes replace the slot's block.
  THeapSlot s;
  s.Block = s.Heap.AllocStr("old");
  const void* old = s.Block;
  const TValue t = Bool(-1);
  TConvertInfo info;
  info.StringHeap = &s.Heap;
  info.Source = t.Bytes.data();
  info.Dest = &s.Block;
  info.DestLen = 1;
  EXPECT_EQ(C::BooleanToExtVarBytes(info), csBinaryTruncated);
  EXPECT_EQ(s.Block, old);  // not ignored: the old block stays
  info.DestLen = 8;
  EXPECT_EQ(C::BooleanToExtVarBytes(info), csSuccess);
  EXPECT_EQ(test::ToHex(s.Block, 4), "02000100");
  const TValue f = Of(2.0);
  info.Source = f.Bytes.data();
  info.DestLen = 8;
  EXPECT_EQ(C::FloatToExtBytes(info), csSuccess);
  EXPECT_EQ(info.DestLen, 8);
  EXPECT_EQ(test::ToHex(s.Block, 8), Hex(2.0));
}

TEST(NumericSources, HeapTextMemoAndVariant) {
  THeapSlot s;
  const TValue v = Of<int32_t>(-42);
  TConvertInfo info;
  info.StringHeap = &s.Heap;
  info.Source = v.Bytes.data();
  info.Dest = &s.Block;
  info.DestLen = 10;
  EXPECT_EQ(C::Int32ToExtWideString(info), csSuccess);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(s.Block)), u"-42");
  info.DestLen = 10;
  EXPECT_EQ(C::Int32ToExtString(info), csSuccess);
  EXPECT_STREQ(static_cast<const char*>(s.Block), "-42");

  char16_t wide[8];
  TConvertInfo w;
  const TValue pi = Of(3.25);
  w.Source = pi.Bytes.data();
  w.Dest = wide;
  w.DestLen = 7;
  EXPECT_EQ(C::FloatToWideString(w), csSuccess);
  EXPECT_EQ(std::u16string(wide), u"3.25");

  TBlob* blob = new TBlob(false);
  TConvertInfo m;
  const TValue x = Of(123.45);
  m.Source = x.Bytes.data();
  m.Dest = &blob;
  m.DestLen = 0;
  EXPECT_EQ(C::FloatToMemo(m), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "123.45");
  m.DestLen = 5;
  EXPECT_EQ(C::FloatToMemo(m), csFractionTruncated);
  EXPECT_EQ(blob->GetAsString(), "123.45");  // not ignored: unchanged
  m.DestLen = 5;
  m.IgnoreConvertErrors = true;
  EXPECT_EQ(C::FloatToMemo(m), csFractionTruncated);
  EXPECT_EQ(blob->GetAsString(), "123.4");
  const TValue b = Bcd(125000);
  m.Source = b.Bytes.data();
  m.DestLen = 0;
  m.IgnoreConvertErrors = false;
  EXPECT_EQ(C::BCDToMemo(m), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "12.5");
  const TValue i = Of<int8_t>(7);
  m.Source = i.Bytes.data();
  m.DestLen = 0;
  m.SourceOffset = 0;
  EXPECT_THROW(C::Int8ToWideMemo(m), EAssertionFailed);  // an 8-bit memo with content
  blob->Release();

  TVariantObject* object = new TVariantObject();
  TConvertInfo var;
  var.Dest = &object;
  const TValue i64 = Of<int64_t>(-7);
  var.Source = i64.Bytes.data();
  EXPECT_EQ(C::Int64ToVariant(var), csSuccess);
  EXPECT_EQ(object->Value.VarType(), 20);
  EXPECT_EQ(object->Value.AsInt64(), -7);
  const TValue t = Bool(1);
  var.Source = t.Bytes.data();
  EXPECT_EQ(C::BooleanToVariant(var), csSuccess);
  EXPECT_EQ(object->Value.VarType(), 11);
  const TValue e = Ext(1.0L);
  var.Source = e.Bytes.data();
  EXPECT_EQ(C::ExtendedToVariant(var), csSuccess);
  EXPECT_EQ(object->Value.VarType(), 5);
  EXPECT_EQ(object->Value.AsDouble(), 1.0);
  const TValue u8 = Of<uint8_t>(200);
  var.Source = u8.Bytes.data();
  EXPECT_EQ(C::UInt8ToVariant(var), csSuccess);
  EXPECT_EQ(object->Value.VarType(), 17);
  object->Release();
}

TEST(NumericSources, EveryBodyIsMarkedImplemented) {
  const TConvertProcedure procs[] = {&C::Int8ToBlob,       &C::BooleanToWideMemo, &C::CurrencyToBCD,
                                     &C::FMTBCDToBCDValue, &C::ExtendedToFloat,   &C::BCDToBCD};
  for (TConvertProcedure p : procs) EXPECT_TRUE(C::IsImplemented(p)) << C::ProcedureName(p);
}

}  // namespace
}  // namespace tvx
