// The ODBC value converters through a converter manager: the registration table, dates and
// times, numeric, GUID and bit, the interval text form, interval conversions and the 28-byte
// interval layout in application arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/QVTimeStamp.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "odbc/ODBCDataTypeMap.h"
#include "odbc/ODBC_SQLite.h"
#include "sqlite/LiteDataTypeMap.h"

namespace tvx {
namespace {

using DC = TSQLODBCDataConverters;

class ODBCConverters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitQVDataTypeMap();
    Manager = new TConverterManager();
    Standard = Manager->GetOnDemandConverters().GetCount();
    TSQLODBCConverterManager::Instance().RegisterConverters(*Manager);
  }
  static void TearDownTestSuite() {
    delete Manager;
    Manager = nullptr;
  }

  // Runs the registered converter of (S, D); fails the test when there is none.
  static TConvertStatus Run(uint16_t S, uint16_t D, TConvertInfo& Info) {
    TOnDemandConverter* c = Manager->GetOnDemandConverter(S, D);
    EXPECT_NE(c, nullptr) << S << " -> " << D;
    if (!c) return csInvalidDataMapping;
    if (!Info.FormatSettings) Info.FormatSettings = &Settings;
    return c->Converter(Info);
  }

  // Source and destination buffers with a canary byte pattern.
  template <typename S>
  static TConvertInfo Info(const S& Source, void* Dest, int32_t DestLen = 0, bool Ignore = false) {
    TConvertInfo i;
    i.Source = &Source;
    i.SourceLen = sizeof(S);
    i.Dest = Dest;
    i.DestLen = DestLen;
    i.IgnoreConvertErrors = Ignore;
    return i;
  }
  static TConvertInfo TextInfo(const std::string& Text, void* Dest, int32_t DestLen = 0,
                               bool Ignore = false) {
    TConvertInfo i;
    i.Source = Text.data();
    i.SourceLen = static_cast<int32_t>(Text.size());
    i.Dest = Dest;
    i.DestLen = DestLen;
    i.IgnoreConvertErrors = Ignore;
    return i;
  }

  static int32_t DayOf(int Y, int M, int D) {
    TDateTime v = 0;
    EXPECT_TRUE(TryEncodeDateValue(Y, M, D, v));
    return static_cast<int32_t>(v) + 693594;
  }

  static inline TConverterManager* Manager = nullptr;
  static inline int32_t Standard = 0;
  static inline TFormatSettings Settings;
};

TEST_F(ODBCConverters, RegistrationTable) {
  EXPECT_EQ(Manager->GetOnDemandConverters().GetCount() - Standard, cODBCConverterCount);
  int32_t crossKinds = 0;
  for (uint16_t a = 160; a <= 172; ++a)
    for (uint16_t b = 160; b <= 172; ++b)
      crossKinds += Manager->GetOnDemandConverter(a, b) != nullptr;
  EXPECT_EQ(crossKinds, 156);
  const std::pair<uint16_t, uint16_t> found[] = {{153, 153}, {154, 153}, {153, 154}, {160, 166},
                                                 {166, 1},   {31, 156},  {156, 14},  {14, 156},
                                                 {155, 1},   {1, 155},   {165, 153}, {172, 30}};
  for (auto [s, d] : found)
    EXPECT_NE(Manager->GetOnDemandConverter(s, d), nullptr) << s << "," << d;
  const std::pair<uint16_t, uint16_t> absent[] = {{151, 152}, {160, 160}, {166, 9}, {156, 31}};
  for (auto [s, d] : absent)
    EXPECT_EQ(Manager->GetOnDemandConverter(s, d), nullptr) << s << "," << d;
  // A converter is the reverse of the other direction's; BCD and FMTBCD carry the zero sizes.
  TOnDemandConverter* ab = Manager->GetOnDemandConverter(153, 9);
  TOnDemandConverter* ba = Manager->GetOnDemandConverter(9, 153);
  EXPECT_EQ(ab->Converter, ba->ReverseConverter);
  EXPECT_EQ(ab->ReverseConverter, ba->Converter);
  EXPECT_EQ(Manager->GetOnDemandConverter(156, 19)->CalcLength, &TSizeConverters::ZeroSize);
  EXPECT_EQ(Manager->GetOnDemandConverter(156, 9)->CalcLength, nullptr);
}

TEST(ODBCConverterRegistration, IntoTheSQLiteManagerAtStart) {
  InitQVDataTypeMap();
  LiteDataTypeMapStart();
  EXPECT_EQ(LiteConverterManager().GetOnDemandConverter(153, 153), nullptr);
  TODBCSqliteEnvironmentClass::Instance().GetConverterManagerClass().RegisterConverters();
  EXPECT_NE(LiteConverterManager().GetOnDemandConverter(153, 153), nullptr);
  EXPECT_NE(LiteConverterManager().GetOnDemandConverter(1, 169), nullptr);
  LiteDataTypeMapStop();
}

// ---- dates and times ------------------------------------------------------------------------

TEST_F(ODBCConverters, DateAndTimeStructures) {
  const TSQLDateStruct zero{0, 0, 0}, bad{2023, 2, 30};
  int32_t day = -1;
  auto i = Info(zero, &day);
  EXPECT_EQ(Run(151, 21, i), csSuccess);
  EXPECT_EQ(day, 693594);
  char text[40] = {};
  i = Info(zero, text, 30);
  EXPECT_EQ(Run(151, 1, i), csSuccess);
  EXPECT_STREQ(text, "1899-12-30");
  i = Info(bad, &day);
  EXPECT_EQ(Run(151, 21, i), csInvalidDateTimeValue);
  // With the flag on the text of an invalid date is still reported as invalid.
  i = Info(bad, text, 30, true);
  EXPECT_EQ(Run(151, 1, i), csInvalidDateTimeValue);

  int32_t ms = -1;
  const TSQLTimeStruct midnight{0, 0, 0}, late{24, 0, 0}, t{10, 20, 30};
  i = Info(midnight, &ms);
  EXPECT_EQ(Run(152, 22, i), csSuccess);
  EXPECT_EQ(ms, 0);
  i = Info(late, &ms);
  EXPECT_EQ(Run(152, 22, i), csInvalidDateTimeValue);
  double dt = 0;
  i = Info(t, &dt);
  EXPECT_EQ(Run(152, 23, i), csSuccess);
  EXPECT_EQ(dt, 693594.0 * 86400000 + 37230000);

  // A day number of 0 has no date: the conversion exception.
  const int32_t dayZero = 0;
  TSQLDateStruct d{};
  i = Info(dayZero, &d);
  EXPECT_THROW(Run(21, 151, i), Exception);
}

TEST_F(ODBCConverters, DateTimeAndTimeStampSources) {
  const TSQLDateStruct canaryDate{7, 7, 7};
  const TSQLTimeStruct canaryTime{7, 7, 7};
  const double may6 = DayOf(2024, 5, 6) * 86400000.0 + 37230000;  // 10:20:30
  TSQLDateStruct d = canaryDate;
  TSQLTimeStruct t = canaryTime;
  auto i = Info(may6, &d);
  EXPECT_EQ(Run(23, 151, i), csDataTruncated);
  EXPECT_EQ(d.year, 7);  // nothing written
  i = Info(may6, &t);
  EXPECT_EQ(Run(23, 152, i), csDataTruncated);
  EXPECT_EQ(t.hour, 7);
  i = Info(may6, &d, 0, true);
  EXPECT_EQ(Run(23, 151, i), csDataTruncated);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 5);
  EXPECT_EQ(d.day, 6);
  const double base = 693594.0 * 86400000 + 37230500;  // 1899-12-30 10:20:30.5
  i = Info(base, &t);
  EXPECT_EQ(Run(23, 152, i), csSuccess);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 20);
  EXPECT_EQ(t.second, 30);

  struct TCase {
    TSQLTimeStamp Source;
    uint16_t Dest;
    TConvertStatus Status;
    bool Written;
  };
  const TCase cases[] = {
      {{2024, 5, 6, 0, 0, 0, 250000000}, 151, csSuccess, true},
      {{2024, 5, 6, 0, 0, 1, 0}, 151, csDataTruncated, true},
      {{1899, 12, 30, 8, 0, 0, 0}, 152, csSuccess, true},
      {{2024, 1, 1, 8, 0, 0, 0}, 152, csDataTruncated, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source.Year * 100 + c.Source.Second);
    uint8_t out[6];
    std::memset(out, 0xEE, sizeof out);
    i = Info(c.Source, out);
    EXPECT_EQ(Run(24, c.Dest, i), c.Status);
    EXPECT_EQ(out[0] != 0xEE, c.Written);
    if (c.Written && c.Dest == 151) {
      EXPECT_EQ(LoadAt<TSQLDateStruct>(out).year, 2024);
      EXPECT_EQ(LoadAt<TSQLDateStruct>(out).day, 6);
    } else if (c.Written) {
      EXPECT_EQ(LoadAt<TSQLTimeStruct>(out).hour, 8);
    }
  }
}

TEST_F(ODBCConverters, DateTextAndBytes) {
  TSQLDateStruct d{};
  std::string s = "2024-05-06";
  auto i = TextInfo(s, &d);
  EXPECT_EQ(Run(1, 151, i), csSuccess);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 5);
  EXPECT_EQ(d.day, 6);
  s = "2023-02-30";
  i = TextInfo(s, &d);
  EXPECT_EQ(Run(1, 151, i), csInvalidDateTimeValue);
  // A time part dropped from a date, a date part from a time: written only with the flag.
  s = "2024-05-07 10:20:30";
  i = TextInfo(s, &d);
  EXPECT_EQ(Run(1, 151, i), csDataTruncated);
  EXPECT_EQ(d.day, 6);
  i = TextInfo(s, &d, 0, true);
  EXPECT_EQ(Run(1, 151, i), csDataTruncated);
  EXPECT_EQ(d.day, 7);
  TSQLTimeStruct t{};
  s = "10:20:30";
  i = TextInfo(s, &t);
  EXPECT_EQ(Run(1, 152, i), csSuccess);
  EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 102030);

  // Seven bytes for a six-byte structure.
  const uint8_t seven[7] = {0xE8, 0x07, 5, 0, 6, 0, 9};
  i = Info(seven, &d);
  EXPECT_EQ(Run(27, 151, i), csInvalidBinaryValue);
  i = Info(seven, &d, 0, true);
  EXPECT_EQ(Run(27, 151, i), csInvalidBinaryValue);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.day, 6);

  // A date into five bytes.
  const TSQLDateStruct date{2024, 5, 6};
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  i = Info(date, out, 5);
  EXPECT_EQ(Run(151, 27, i), csBinaryTruncated);
  EXPECT_EQ(out[0], 0xEE);
  i = Info(date, out, 5, true);
  EXPECT_EQ(Run(151, 27, i), csBinaryTruncated);
  EXPECT_EQ(std::memcmp(out, &date, 5), 0);
  EXPECT_EQ(out[5], 0xEE);
  std::memset(out, 0xEE, sizeof out);
  i = Info(date, out, 5, true);
  EXPECT_EQ(Run(151, 28, i), csBinaryTruncated);
  EXPECT_EQ(LoadAt<uint16_t>(out), 5);
  EXPECT_EQ(std::memcmp(out + 2, &date, 5), 0);
}

// ---- numeric --------------------------------------------------------------------------------

unsigned __int128 Mag(const TSQLNumericStruct& N) {
  unsigned __int128 m = 0;
  for (int i = 15; i >= 0; --i) m = (m << 8) | N.val[i];
  return m;
}

TEST_F(ODBCConverters, TextToNumeric) {
  struct TCase {
    const char* Text;
    int32_t P, S;
    TConvertStatus Status;
    uint64_t Magnitude;
    int Scale, Precision, Sign;
  };
  const TCase cases[] = {
      {"  -00123.450  ", 10, 3, csSuccess, 123450, 3, 10, 0},
      {"123.456", 10, 2, csFractionTruncated, 12345, 2, 5, 1},
      {"1.2.3", 10, 1, csInvalidNumericValue, 12, 1, 2, 1},
      {"12a", 10, 1, csInvalidNumericValue, 12, 0, 2, 1},
      {"1.", 10, 1, csInvalidNumericValue, 1, 0, 1, 1},
      {".5", 10, 1, csSuccess, 5, 1, 10, 1},
      {"12345", 4, 0, csValueOutOfRange, 1234, 0, 4, 1},
      {"0", 0, 0, csSuccess, 0, 0, 0, 1},
      {"+7,25", 5, 3, csSuccess, 7250, 3, 5, 1},
      {"99999999999999999999999999999999999999", 38, 0, csSuccess, 0, 0, 38, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TSQLNumericStruct n;
    EXPECT_EQ(DC::TextToNumeric(c.Text, c.P, c.S, n), c.Status);
    if (c.Magnitude != 0) {
      EXPECT_EQ(Mag(n), c.Magnitude);
    }
    EXPECT_EQ(n.scale, c.Scale);
    EXPECT_EQ(n.precision, c.Precision);
    EXPECT_EQ(n.sign, c.Sign);
  }
  // 38 nines: the magnitude is 10^38 - 1.
  TSQLNumericStruct n;
  DC::TextToNumeric("99999999999999999999999999999999999999", 38, 0, n);
  unsigned __int128 e38 = 1;
  for (int k = 0; k < 38; ++k) e38 *= 10;
  EXPECT_TRUE(Mag(n) == e38 - 1);
}

TSQLNumericStruct Numeric(unsigned __int128 M, int8_t Scale, uint8_t Sign) {
  TSQLNumericStruct n{};
  n.precision = 38;
  n.scale = Scale;
  n.sign = Sign;
  for (int i = 0; i < 16; ++i, M >>= 8) n.val[i] = static_cast<uint8_t>(M);
  return n;
}

TEST_F(ODBCConverters, NumericToNumbers) {
  const TSQLNumericStruct oneHalf = Numeric(15, 1, 1);
  int32_t i32 = 77;
  auto i = Info(oneHalf, &i32);
  EXPECT_EQ(Run(153, 9, i), csFractionTruncated);
  EXPECT_EQ(i32, 77);
  i = Info(oneHalf, &i32, 0, true);
  EXPECT_EQ(Run(153, 9, i), csFractionTruncated);
  EXPECT_EQ(i32, 1);
  uint8_t bit = 9;
  i = Info(oneHalf, &bit, 0, true);
  EXPECT_EQ(Run(154, 156, i), csFractionTruncated);
  EXPECT_EQ(bit, 1);

  // 2^63 positive, and a high half with its top bit set: out of range, never the low half.
  const unsigned __int128 two63 = static_cast<unsigned __int128>(1) << 63;
  int64_t i64 = 77;
  for (const TSQLNumericStruct& n :
       {Numeric(two63, 0, 1), Numeric((static_cast<unsigned __int128>(0x80) << 120) | 5, 0, 1)}) {
    i = Info(n, &i64, 0, true);
    EXPECT_EQ(Run(153, 10, i), csValueOutOfRange);
    EXPECT_EQ(i64, 0);
  }
  const TSQLNumericStruct minTwo63 = Numeric(two63, 0, 0);
  i = Info(minTwo63, &i64);
  EXPECT_EQ(Run(153, 10, i), csSuccess);
  EXPECT_EQ(i64, INT64_MIN);
  const TSQLNumericStruct fiveHundred = Numeric(5, -2, 1);
  i = Info(fiveHundred, &i64);
  EXPECT_EQ(Run(153, 10, i), csSuccess);
  EXPECT_EQ(i64, 500);

  int8_t i8 = 0;
  const TSQLNumericStruct plus300 = Numeric(300, 0, 1), minus300 = Numeric(300, 0, 0);
  i = Info(plus300, &i8);
  EXPECT_EQ(Run(153, 7, i), csValueOutOfRange);
  i = Info(plus300, &i8, 0, true);
  EXPECT_EQ(Run(153, 7, i), csValueOutOfRange);
  EXPECT_EQ(i8, 127);
  i = Info(minus300, &i8, 0, true);
  EXPECT_EQ(Run(153, 7, i), csValueOutOfRange);
  EXPECT_EQ(i8, -128);

  double f = 0;
  const TSQLNumericStruct neg = Numeric(12345, 2, 0);
  i = Info(neg, &f);
  EXPECT_EQ(Run(153, 16, i), csSuccess);
  EXPECT_DOUBLE_EQ(f, -123.45);
}

TEST_F(ODBCConverters, NumbersToNumeric) {
  TSQLNumericStruct n{};
  const int64_t minusFive = -5;
  auto i = Info(minusFive, &n, 10, false);
  i.DestScale = 2;
  EXPECT_EQ(Run(10, 153, i), csSuccess);
  EXPECT_EQ(n.sign, 0);
  EXPECT_EQ(Mag(n), 500u);
  EXPECT_EQ(n.scale, 2);
  EXPECT_EQ(n.precision, 38);

  const uint64_t top = UINT64_MAX;
  i = Info(top, &n);
  EXPECT_EQ(Run(14, 153, i), csSuccess);
  uint64_t back = 0;
  i = Info(n, &back);
  EXPECT_EQ(Run(153, 14, i), csSuccess);
  EXPECT_EQ(back, UINT64_MAX);

  // Floats through their positional shortest text.
  struct TCase {
    double Value;
    int32_t P, S;
    TConvertStatus Status;
    const char* Text;
  };
  const TCase cases[] = {
      {1e20, 38, 0, csSuccess, "100000000000000000000"},
      {1e-7, 38, 7, csSuccess, "0.0000001"},
      {0.1, 10, 1, csSuccess, "0.1"},
      {-2.5, 10, 0, csFractionTruncated, "-2"},
      {1e40, 38, 0, csValueOutOfRange, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    std::memset(&n, 0, sizeof n);
    i = Info(c.Value, &n, c.P, true);
    i.DestScale = c.S;
    EXPECT_EQ(Run(16, 153, i), c.Status);
    if (c.Text) {
      std::string text;
      DC::NumericToText(n, '.', text);
      EXPECT_EQ(text, c.Text);
    }
  }
  // A Single 1.5 and a Currency-coded double.
  const float single = 1.5f;
  i = Info(single, &n, 5, false);
  i.DestScale = 1;
  EXPECT_EQ(Run(15, 154, i), csSuccess);
  EXPECT_EQ(Mag(n), 15u);
}

TEST_F(ODBCConverters, NumericText) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  const TSQLNumericStruct n = Numeric(15, 1, 0);
  char text[20] = {};
  auto i = Info(n, text, 19);
  i.FormatSettings = &comma;
  EXPECT_EQ(Run(153, 1, i), csSuccess);
  EXPECT_STREQ(text, "-1,5");
  const struct {
    TSQLNumericStruct N;
    const char* Text;
  } cases[] = {{Numeric(5, 3, 1), "0.005"},
               {Numeric(0, 2, 0), "0.00"},
               {Numeric(7, -2, 1), "700"},
               {Numeric(0, 0, 0), "0"}};
  for (const auto& c : cases) {
    std::string s;
    DC::NumericToText(c.N, '.', s);
    EXPECT_EQ(s, c.Text);
  }
  // Numeric to numeric refits to the destination's precision and scale.
  TSQLNumericStruct out{};
  const TSQLNumericStruct v = Numeric(12345, 2, 1);
  i = Info(v, &out, 10, true);
  i.DestScale = 0;
  EXPECT_EQ(Run(153, 154, i), csFractionTruncated);
  EXPECT_EQ(Mag(out), 123u);
}

// ---- GUID and bit ---------------------------------------------------------------------------

TEST_F(ODBCConverters, GuidAndBit) {
  TSQLGuid g;
  std::memset(&g, 0x55, sizeof g);
  std::string s = "abc";
  auto i = TextInfo(s, &g);
  EXPECT_EQ(Run(1, 155, i), csInvalidGUIDValue);
  EXPECT_EQ(g.Data1, 0x55555555u);
  i = TextInfo(s, &g, 0, true);
  EXPECT_EQ(Run(1, 155, i), csInvalidGUIDValue);
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(&g, zero, 16), 0);
  s = " 01234567-89ab-cdef-0123-456789abcdef ";
  i = TextInfo(s, &g);
  EXPECT_EQ(Run(1, 155, i), csSuccess);
  EXPECT_EQ(g.Data1, 0x01234567u);
  EXPECT_EQ(g.Data4[7], 0xEF);
  char text[40] = {};
  i = Info(g, text, 39);
  EXPECT_EQ(Run(155, 1, i), csSuccess);
  EXPECT_STREQ(text, "{01234567-89AB-CDEF-0123-456789ABCDEF}");

  uint8_t bit = 9;
  s = " 7 ";
  i = TextInfo(s, &bit);
  EXPECT_EQ(Run(1, 156, i), csSuccess);
  EXPECT_EQ(bit, 1);
  s = "x";
  i = TextInfo(s, &bit);
  EXPECT_EQ(Run(1, 156, i), csInvalidBooleanValue);
  TBlob* blob = new TBlob(false);
  blob->Write(0, 2, "\1\1");
  i = Info(blob, &bit);
  EXPECT_EQ(Run(31, 156, i), csInvalidBlobValue);
  blob->Release();
  const uint8_t b200 = 200, b1 = 1;
  int8_t i8 = 0;
  i = Info(b200, &i8);
  EXPECT_EQ(Run(156, 7, i), csSuccess);
  EXPECT_EQ(i8, -56);
  char t2[4] = {};
  i = Info(b1, t2, 3);
  EXPECT_EQ(Run(156, 1, i), csSuccess);
  EXPECT_STREQ(t2, "1");
  int16_t boolean = 0;
  i = Info(b1, &boolean);
  EXPECT_EQ(Run(156, 26, i), csSuccess);
  EXPECT_EQ(boolean, -1);

  // Variants: out as an unsigned byte, in by the variant's Boolean rules.
  TVariantObject* object = new TVariantObject();
  i = Info(b200, &object);
  EXPECT_EQ(Run(156, 34, i), csSuccess);
  EXPECT_EQ(object->Value.VarType(), varByte);
  EXPECT_EQ(object->Value.AsInt64(), 200);
  object->Value = Variant(std::string_view("maybe"));
  bit = 9;
  i = Info(object, &bit);
  EXPECT_EQ(Run(34, 156, i), csInvalidBooleanValue);
  EXPECT_EQ(bit, 9);
  object->Value = Variant(int32_t(5));
  i = Info(object, &bit);
  EXPECT_EQ(Run(34, 156, i), csSuccess);
  EXPECT_EQ(bit, 1);
  object->Release();
}

// ---- intervals ------------------------------------------------------------------------------

TODBCInterval Interval(uint32_t Kind, std::initializer_list<uint32_t> Slots, int16_t Sign = 0) {
  TODBCInterval v;
  v.Kind = Kind;
  v.Sign = Sign;
  int k = 0;
  for (uint32_t s : Slots) v.Slot[k++] = s;
  return v;
}

TEST_F(ODBCConverters, IntervalTextFormat) {
  struct TCase {
    TODBCInterval V;
    int32_t K, L;
    const char* Text;
    TConvertStatus Status;
  };
  const TCase cases[] = {
      {Interval(7, {3, 2}), 7, 100, "{INTERVAL '3-2' YEAR TO MONTH}", csSuccess},
      {Interval(7, {3, 2}, 1), 7, 100, "{INTERVAL -'3-2' YEAR TO MONTH}", csSuccess},
      {Interval(6, {0, 0, 0, 30, 0}), 6, 100, "{INTERVAL '30' SECOND}", csSuccess},
      {Interval(6, {0, 0, 0, 30, 500000}), 6, 100, "{INTERVAL '30.5' SECOND}", csSuccess},
      {Interval(6, {0, 0, 0, 30, 50000}), 6, 100, "{INTERVAL '30.05' SECOND}", csSuccess},
      {Interval(10, {1, 2, 3, 4, 500000}, 1), 10, 100, "{INTERVAL -'1 2:3:4.5' DAY TO SECOND}",
       csSuccess},
      {Interval(7, {5}), 1, 100, "{INTERVAL '5' YEAR}", csSuccess},
      {Interval(1, {5}), 1, 10, "{INTERVAL '5' YEAR}", csValueOverflow},
      {Interval(6, {0, 0, 0, 30, 500000}), 6, 15, "{INTERVAL '30.5' SECOND}", csFractionTruncated},
      {Interval(6, {0, 0, 0, 30, 500000}), 6, 12, "{INTERVAL '30.5' SECOND}", csValueOverflow},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string text;
    EXPECT_EQ(DC::IntervalToText(c.V, c.K, c.L, text), c.Status);
    EXPECT_EQ(text, c.Text);
  }
  // Through the converter: cut with the fraction status, not written without the flag.
  std::string out(10, 'x');
  uint8_t buf[cODBCIntervalSize];
  StoreODBCInterval(buf, Interval(6, {0, 0, 0, 30, 500000}));
  TConvertInfo i;
  i.Source = buf;
  i.SourceScale = 6;
  i.Dest = out.data();
  i.DestLen = 5;
  EXPECT_EQ(Run(165, 1, i), csValueOverflow);
  EXPECT_EQ(out, std::string(10, 'x'));
}

TEST_F(ODBCConverters, IntervalTextParse) {
  struct TCase {
    const char* Text;
    int32_t K;
    TConvertStatus Status;
    TODBCInterval Expected;
  };
  const TODBCInterval ym = Interval(7, {3, 2});
  const TODBCInterval ds = Interval(10, {1, 2, 3, 4, 500000}, 1);
  const TCase cases[] = {
      {"{INTERVAL '3-2' YEAR TO MONTH}", 7, csSuccess, ym},
      {"INTERVAL '3-2' YEAR TO MONTH", 7, csSuccess, ym},
      {"'3-2' YEAR TO MONTH", 7, csSuccess, ym},
      {"3-2", 7, csSuccess, ym},
      {"{interval '3-2' year to month}", 7, csSuccess, ym},
      {"{INTERVAL '3-2' YEAR TO MONTH}", 8, csInvalidIntervalValue, ym},
      {"3-2", 8, csInvalidIntervalValue, ym},
      {"5", 1, csSuccess, Interval(1, {5})},
      {"5", 2, csSuccess, Interval(2, {0, 5})},
      {"5", 5, csSuccess, Interval(5, {0, 0, 5})},
      {"5", 6, csSuccess, Interval(6, {0, 0, 0, 5})},
      {"5", 7, csInvalidIntervalValue, Interval(1, {5})},
      {"'5' MONTH", 2, csSuccess, Interval(2, {0, 5})},
      {"'5' MONTH", 1, csInvalidIntervalValue, Interval(2, {0, 5})},
      {"10:20", 11, csSuccess, Interval(11, {0, 10, 20})},
      {"10:20", 13, csSuccess, Interval(13, {0, 0, 10, 20})},
      {"-'1 2:3:4.5' DAY TO SECOND", 10, csSuccess, ds},
      {"-'1 2:3:4.5' DAY TO SECOND(2, 3)", 10, csSuccess, ds},
      {"'4.05' SECOND", 6, csSuccess, Interval(6, {0, 0, 0, 4, 50000})},
      {"'1.1234567' SECOND", 6, csSuccess, Interval(6, {0, 0, 0, 1, 123456})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " K=" + std::to_string(c.K));
    TODBCInterval v;
    EXPECT_EQ(DC::TextToInterval(c.Text, c.K, v), c.Status);
    if (c.Status != csSuccess) continue;
    EXPECT_EQ(v.Kind, c.Expected.Kind);
    EXPECT_EQ(v.Sign, c.Expected.Sign);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(v.Slot[s], c.Expected.Slot[s]) << "slot " << s;
  }
  for (const char* bad : {"'-3-2'", "'3' YEAR(x)", "2147483648", "3-2 YEAR", "", "{INTERVAL",
                          "'1 2' DAY TO", "'1' FOO", "1 2 3 4 5 6 7 8 9"}) {
    TODBCInterval v;
    EXPECT_EQ(DC::TextToInterval(bad, 1, v), csInvalidIntervalValue) << bad;
    EXPECT_EQ(DC::TextToInterval(bad, 7, v), csInvalidIntervalValue) << bad;
  }
  // Text, structure, text again: "4.05" comes back as "4.05".
  TODBCInterval v;
  ASSERT_EQ(DC::TextToInterval("'4.05' SECOND", 6, v), csSuccess);
  std::string text;
  DC::IntervalToText(v, 6, 100, text);
  EXPECT_EQ(text, "{INTERVAL '4.05' SECOND}");
}

// Runs an interval converter with the interval's kind in the scale of its side.
TConvertStatus RunInterval(uint16_t S, uint16_t D, const void* Source, void* Dest, bool Ignore,
                           int32_t SourceScale, int32_t DestScale, int32_t SourceLen = 0) {
  TConvertInfo i;
  i.Source = Source;
  i.SourceLen = SourceLen;
  i.SourceScale = SourceScale;
  i.Dest = Dest;
  i.DestScale = DestScale;
  i.IgnoreConvertErrors = Ignore;
  TOnDemandConverter* c = nullptr;
  static TConverterManager* m = [] {
    auto* mm = new TConverterManager();
    TSQLODBCConverterManager::Instance().RegisterConverters(*mm);
    return mm;
  }();
  c = m->GetOnDemandConverter(S, D);
  EXPECT_NE(c, nullptr) << S << " -> " << D;
  return c ? c->Converter(i) : csInvalidDataMapping;
}

struct TIntervalBuffer {
  uint8_t Bytes[cODBCIntervalSize];
  TIntervalBuffer() { std::memset(Bytes, 0xEE, sizeof Bytes); }
  explicit TIntervalBuffer(const TODBCInterval& V) { StoreODBCInterval(Bytes, V); }
  TODBCInterval Get() const { return LoadODBCInterval(Bytes); }
  bool Untouched() const {
    for (uint8_t b : Bytes)
      if (b != 0xEE) return false;
    return true;
  }
};

TEST_F(ODBCConverters, IntervalNumbers) {
  // MONTH 7 both ways, -7 with sign 1.
  int32_t n = 0;
  TIntervalBuffer month(Interval(2, {0, 7}));
  EXPECT_EQ(RunInterval(161, 9, month.Bytes, &n, false, 2, 0), csSuccess);
  EXPECT_EQ(n, 7);
  for (int32_t value : {7, -7}) {
    TIntervalBuffer out;
    EXPECT_EQ(RunInterval(9, 161, &value, out.Bytes, false, 0, 2), csSuccess);
    EXPECT_EQ(out.Get().Slot[1], 7u);
    EXPECT_EQ(out.Get().Kind, 2u);
    EXPECT_EQ(out.Get().Sign, value < 0 ? 1 : 0);
  }
  // SECOND 30.5: 30 with the fraction status, 30.5 as a float.
  TIntervalBuffer sec(Interval(6, {0, 0, 0, 30, 500000}));
  int64_t i64 = 0;
  EXPECT_EQ(RunInterval(165, 10, sec.Bytes, &i64, true, 6, 0), csFractionTruncated);
  EXPECT_EQ(i64, 30);
  double f = 0;
  EXPECT_EQ(RunInterval(165, 16, sec.Bytes, &f, false, 6, 0), csSuccess);
  EXPECT_DOUBLE_EQ(f, 30.5);
  // 5000000000 to YEAR.
  const int64_t big = 5000000000;
  TIntervalBuffer year;
  EXPECT_EQ(RunInterval(10, 160, &big, year.Bytes, false, 0, 1), csValueOutOfRange);
  EXPECT_TRUE(year.Untouched());
  EXPECT_EQ(RunInterval(10, 160, &big, year.Bytes, true, 0, 1), csValueOutOfRange);
  EXPECT_EQ(year.Get().Slot[0], 4294967295u);
  // An Int32 converter with kind 7 in its scale: nothing written even with the flag.
  const int32_t seven = 7;
  TIntervalBuffer wrong;
  EXPECT_EQ(RunInterval(9, 160, &seven, wrong.Bytes, true, 0, 7), csInvalidDataMapping);
  EXPECT_TRUE(wrong.Untouched());
  // 2.75 to HOUR.
  const double hours = 2.75;
  TIntervalBuffer hour;
  EXPECT_EQ(RunInterval(16, 163, &hours, hour.Bytes, true, 0, 4), csFractionTruncated);
  EXPECT_EQ(hour.Get().Slot[1], 2u);
  // To numeric and BCD.
  TSQLNumericStruct num{};
  TIntervalBuffer day(Interval(3, {12}, 1));
  EXPECT_EQ(RunInterval(162, 153, day.Bytes, &num, false, 3, 0), csSuccess);
  EXPECT_EQ(num.sign, 0);
  EXPECT_EQ(num.val[0], 12);
  int64_t bcd = 0;
  EXPECT_EQ(RunInterval(165, 19, sec.Bytes, &bcd, false, 6, 0), csSuccess);
  EXPECT_EQ(bcd, 305000);
}

TEST_F(ODBCConverters, IntervalTimesAndKinds) {
  struct TTimeCase {
    int32_t MSecs;
    int32_t K;
    TConvertStatus Status;
    TODBCInterval Expected;
  };
  const TTimeCase times[] = {
      {36000000, 4, csSuccess, Interval(4, {0, 10})},
      {37800000, 4, csValueOutOfRange, {}},
      {37800250, 12, csSuccess, Interval(12, {0, 10, 30, 0, 250000})},
      {37800250, 11, csSuccess, Interval(11, {0, 10, 30})},
      {250, 6, csSuccess, Interval(6, {0, 0, 0, 0, 250000})},
  };
  for (const TTimeCase& c : times) {
    SCOPED_TRACE(c.MSecs);
    TIntervalBuffer out;
    EXPECT_EQ(RunInterval(22, 159 + c.K, &c.MSecs, out.Bytes, false, 0, c.K), c.Status);
    if (c.Status != csSuccess) {
      EXPECT_TRUE(out.Untouched());
      continue;
    }
    const TODBCInterval v = out.Get();
    EXPECT_EQ(v.Kind, c.Expected.Kind);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(v.Slot[s], c.Expected.Slot[s]) << "slot " << s;
  }
  // A date-time with a date other than 1899-12-30.
  const double may6 = DayOf(2024, 5, 6) * 86400000.0 + 36000000;
  TIntervalBuffer h;
  EXPECT_EQ(RunInterval(23, 163, &may6, h.Bytes, false, 0, 4), csDataTruncated);
  EXPECT_TRUE(h.Untouched());
  EXPECT_EQ(RunInterval(23, 163, &may6, h.Bytes, true, 0, 4), csDataTruncated);
  EXPECT_EQ(h.Get().Slot[1], 10u);
  // Interval to time: HOUR 25 is no time of day; HOUR TO SECOND carries milliseconds.
  int32_t ms = -1;
  TIntervalBuffer h25(Interval(4, {0, 25}));
  EXPECT_EQ(RunInterval(163, 22, h25.Bytes, &ms, false, 4, 0), csInvalidDateTimeValue);
  TIntervalBuffer hs(Interval(12, {0, 10, 30, 0, 250000}));
  EXPECT_EQ(RunInterval(171, 22, hs.Bytes, &ms, false, 12, 0), csSuccess);
  EXPECT_EQ(ms, 37800250);

  struct TKindCase {
    TODBCInterval Source;
    int32_t S, D;
    TConvertStatus Status;
    TODBCInterval Expected;
  };
  const TKindCase kinds[] = {
      {Interval(10, {1, 2, 3, 4}), 10, 3, csValueOutOfRange, {}},
      {Interval(10, {1, 0, 0, 0, 9}), 10, 3, csSuccess, Interval(3, {1})},
      {Interval(7, {3, 2}), 7, 3, csInvalidDataMapping, {}},
      {Interval(11, {0, 2, 30}), 11, 13, csValueOutOfRange, {}},
      {Interval(11, {0, 0, 30}), 11, 13, csSuccess, Interval(13, {0, 0, 30, 0})},
      {Interval(12, {0, 1, 2, 3, 4}, 1), 12, 10, csSuccess, Interval(10, {0, 1, 2, 3, 4}, 1)},
  };
  for (const TKindCase& c : kinds) {
    SCOPED_TRACE(c.S * 100 + c.D);
    TIntervalBuffer src(c.Source), out;
    EXPECT_EQ(RunInterval(159 + c.S, 159 + c.D, src.Bytes, out.Bytes, false, c.S, c.D), c.Status);
    if (c.Status != csSuccess) {
      EXPECT_TRUE(out.Untouched());
      continue;
    }
    const TODBCInterval v = out.Get();
    EXPECT_EQ(v.Kind, c.Expected.Kind);
    EXPECT_EQ(v.Sign, c.Expected.Sign);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(v.Slot[s], c.Expected.Slot[s]) << "slot " << s;
  }
}

// A column-wise array of three application structures filled from text, and one of them
// stored back as text.
TEST_F(ODBCConverters, IntervalArrayLayout) {
  uint8_t array[3 * sizeof(SQL_INTERVAL_STRUCT) + 4];
  std::memset(array, 0xEE, sizeof array);
  const std::string text = "{INTERVAL '1 2:3:4.5' DAY TO SECOND}";
  for (int row = 0; row < 3; ++row) {
    TConvertInfo i;
    i.Source = text.data();
    i.SourceLen = static_cast<int32_t>(text.size());
    i.Dest = array + row * sizeof(SQL_INTERVAL_STRUCT);
    i.DestScale = SQL_IS_DAY_TO_SECOND;
    EXPECT_EQ(Run(1, 169, i), csSuccess);
  }
  for (int row = 0; row < 3; ++row) {
    SQL_INTERVAL_STRUCT s;
    std::memcpy(&s, array + row * sizeof s, sizeof s);
    EXPECT_EQ(s.interval_type, SQL_IS_DAY_TO_SECOND);
    EXPECT_EQ(s.interval_sign, 0);
    EXPECT_EQ(s.intval.day_second.day, 1u);
    EXPECT_EQ(s.intval.day_second.hour, 2u);
    EXPECT_EQ(s.intval.day_second.minute, 3u);
    EXPECT_EQ(s.intval.day_second.second, 4u);
    EXPECT_EQ(s.intval.day_second.fraction, 500000u);
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(array[3 * sizeof(SQL_INTERVAL_STRUCT) + k], 0xEE);
  char out[64] = {};
  TConvertInfo back;
  back.Source = array + sizeof(SQL_INTERVAL_STRUCT);
  back.SourceScale = SQL_IS_DAY_TO_SECOND;
  back.Dest = out;
  back.DestLen = 63;
  EXPECT_EQ(Run(169, 1, back), csSuccess);
  EXPECT_EQ(std::string(out), text);
  // The packed record-store form holds the same fields.
  const TODBCInterval v = LoadODBCInterval(array);
  const TSQLIntervalStruct packed = PackODBCInterval(v);
  EXPECT_EQ(packed.interval_type, SQL_IS_DAY_TO_SECOND);
  const uint32_t fraction = packed.intval.day_second.fraction;  // a packed member: copied
  EXPECT_EQ(fraction, 500000u);
  const TODBCInterval unpacked = UnpackODBCInterval(packed);
  EXPECT_EQ(unpacked.Kind, 10u);
  EXPECT_EQ(std::memcmp(unpacked.Slot, v.Slot, sizeof v.Slot), 0);
  // Binary copies move all 28 bytes.
  uint8_t bytes[40];
  TConvertInfo b;
  b.Source = array;
  b.Dest = bytes;
  b.DestLen = 40;
  EXPECT_EQ(Run(169, 27, b), csSuccess);
  EXPECT_EQ(b.SourceLen, 28);
  EXPECT_EQ(std::memcmp(bytes, array, 28), 0);
}

// Heap-held destinations and sources (codes 2, 4, 29, 30): a structure out to the heap and
// back in from the same slot gives the structure again.
TEST_F(ODBCConverters, HeapHeldRoundTrips) {
  TStringHeap heap;
  const TSQLNumericStruct num = Numeric(12345, 2, 0);
  uint8_t interval[cODBCIntervalSize];
  StoreODBCInterval(interval, Interval(10, {1, 2, 3, 4, 500000}, 1));
  TSQLGuid guid;
  ASSERT_TRUE(DC::TextToGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}", guid));
  struct TCase {
    uint16_t Code, Via;
    const void* Value;
    int32_t Size, Scale;
  };
  const TCase cases[] = {
      {153, 2, &num, 19, 2},       {153, 4, &num, 19, 2},      {153, 29, &num, 19, 0},
      {153, 30, &num, 19, 0},      {169, 2, interval, 28, 10}, {169, 4, interval, 28, 10},
      {169, 30, interval, 28, 10}, {155, 4, &guid, 16, 0},     {155, 29, &guid, 16, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code * 100 + c.Via);
    void* block = nullptr;
    TConvertInfo out;
    out.StringHeap = &heap;
    out.Source = c.Value;
    out.SourceScale = c.Scale;
    out.Dest = &block;
    out.DestLen = 100;
    ASSERT_EQ(Run(c.Code, c.Via, out), csSuccess);
    ASSERT_NE(block, nullptr);
    uint8_t back[32];
    std::memset(back, 0, sizeof back);
    TConvertInfo in;
    in.Source = &block;
    in.SourceLen = out.DestLen;  // what the copy wrote
    in.Dest = back;
    in.DestLen = 38;  // the numeric's precision
    in.DestScale = c.Scale;
    EXPECT_EQ(Run(c.Via, c.Code, in), csSuccess);
    EXPECT_EQ(std::memcmp(back, c.Value, static_cast<size_t>(c.Size)), 0);
    heap.DisposeBuf(block);
  }
}

}  // namespace
}  // namespace tvx
