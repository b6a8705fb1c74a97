// Converters from Date, Time and DateTime values to the other date forms, SQL timestamps,
// bytes and variants; each case runs without IgnoreConvertErrors and with it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/TestTools.h"
#include "core/QVFunctionsDate.h"
#include "core/QVTimeStamp.h"
#include "memdata/MemDataBlob.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

template <typename T>
std::string Hex(T V) {
  return test::ToHex(&V, sizeof(T));
}
std::string Stamp(uint16_t Y, uint16_t M, uint16_t D, uint16_t H, uint16_t N, uint16_t S,
                  uint32_t F) {
  const TSQLTimeStamp t{Y, M, D, H, N, S, F};
  return test::ToHex(&t, sizeof t);
}

constexpr double cDay0 = 693594.0 * 86400000.0;

struct TCase {
  const char* Name;
  TConvertProcedure Proc;
  std::string Source;  // hex of the exchange form
  TConvertStatus Status;
  std::string Written;  // hex; under IgnoreConvertErrors for a failing case
};

#define P(name) #name, &C::name

TEST(DateSources, ExchangeFormsAndTimeStamps) {
  const TCase cases[] = {
      {P(DateToDateTime), Hex<int32_t>(1), csSuccess, Hex(86400000.0)},
      {P(DateToDateTime), Hex<int32_t>(0), csInvalidDateTimeValue, Hex(cDay0)},
      {P(TimeToDateTime), Hex<int32_t>(90000000), csSuccess, Hex(cDay0 + 90000000)},
      {P(TimeToDateTime), Hex<int32_t>(-1), csInvalidDateTimeValue, Hex(cDay0)},
      {P(DateToSQLTimeStamp), Hex<int32_t>(693594), csSuccess, Stamp(1899, 12, 30, 0, 0, 0, 0)},
      {P(DateToSQLTimeStamp), Hex<int32_t>(738890), csSuccess, Stamp(2024, 1, 5, 0, 0, 0, 0)},
      {P(DateToSQLTimeStamp), Hex<int32_t>(0), csInvalidDateTimeValue,
       Stamp(1899, 12, 30, 0, 0, 0, 0)},
      {P(TimeToSQLTimeStamp), Hex<int32_t>(45296789), csSuccess,
       Stamp(1899, 12, 30, 12, 34, 56, 789000000)},
      {P(TimeToSQLTimeStamp), Hex<int32_t>(90000000), csSuccess, Stamp(1899, 12, 31, 1, 0, 0, 0)},
      {P(DateTimeToSQLTimeStamp), Hex(738890.0 * 86400000 + 37230500), csSuccess,
       Stamp(2024, 1, 5, 10, 20, 30, 500000000)},
      {P(DateTimeToSQLTimeStamp), Hex(1.0 * 86400000), csSuccess, Stamp(1, 1, 1, 0, 0, 0, 0)},
      {P(DateTimeToSQLTimeStamp), Hex(3652060.0 * 86400000), csInvalidDateTimeValue,
       Stamp(1899, 12, 30, 0, 0, 0, 0)},  // past 9999-12-31
      {P(DateTimeToSQLTimeStamp), Hex(std::nan("")), csInvalidDateTimeValue,
       Stamp(1899, 12, 30, 0, 0, 0, 0)},
      {P(DateTimeToDate), Hex(cDay0 + 0.9), csSuccess, Hex<int32_t>(693594)},
      {P(DateTimeToDate), Hex(cDay0 + 1), csDataTruncated, Hex<int32_t>(693594)},
      {P(DateTimeToDate), Hex(-1.0), csInvalidDateTimeValue, Hex<int32_t>(0)},
      {P(DateTimeToDate), Hex(-86400001.0), csInvalidDateTimeValue, Hex<int32_t>(693594)},
      {P(DateTimeToDate), Hex(1e300), csInvalidDateTimeValue, Hex<int32_t>(693594)},
      {P(DateTimeToTime), Hex(1000.0), csSuccess, Hex<int32_t>(1000)},
      {P(DateTimeToTime), Hex(cDay0 + 5), csSuccess, Hex<int32_t>(5)},
      {P(DateTimeToTime), Hex(738890.0 * 86400000 + 5), csDataTruncated, Hex<int32_t>(5)},
      {P(DateToVarBytes), Hex<int32_t>(738890), csSuccess, "0400" + Hex<int32_t>(738890)},
      {P(DateTimeToBytes), Hex(1.5), csSuccess, Hex(1.5)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = test::FromHex(c.Source);
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(ignore ? "ignored" : "not ignored");
      uint8_t dest[40];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      info.Source = source.data();
      info.Dest = dest;
      info.DestLen = 8;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(int(c.Proc(info)), int(c.Status));
      const size_t n = c.Written.size() / 2;
      if (c.Status == csSuccess || ignore)
        EXPECT_EQ(test::ToHex(dest, n), c.Written);
      else
        EXPECT_EQ(dest[0], 0xCC);
      EXPECT_EQ(dest[n], 0xCC);
    }
  }
}

TEST(DateSources, RaisesOutsideTheDayFraction) {
  const double oneSecond = 1000;
  TSQLTimeStamp ts;
  TConvertInfo info;
  info.Source = &oneSecond;
  info.Dest = &ts;
  try {
    C::DateTimeToSQLTimeStamp(info);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.1000' is not a valid timestamp");
  }
  TVariantObject* object = new TVariantObject();
  const int32_t zero = 0;
  TConvertInfo v;
  v.Source = &zero;
  v.Dest = &object;
  try {
    C::DateToVariant(v);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.0' is not a valid timestamp");
  }
  const int32_t day = 693595;
  v.Source = &day;
  EXPECT_EQ(C::DateToVariant(v), csSuccess);
  EXPECT_EQ(object->Value.VarType(), 7);
  EXPECT_EQ(object->Value.AsDouble(), 1.0);
  object->Release();
}

// The zone label is the process's local offset; TZ=Asia/Kathmandu runs as its own entry.
TEST(DateSources, OffsetLabelsTheLocalZone) {
  const int32_t day = 738890;
  TSQLTimeStampOffset o{};
  TConvertInfo info;
  info.Source = &day;
  info.Dest = &o;
  EXPECT_EQ(C::DateToSQLTimeStampOffset(info), csSuccess);
  const int32_t m = GetUtcOffsetMinutes();
  EXPECT_EQ(o.TimeZoneHour, m / 60);
  EXPECT_EQ(std::abs(o.TimeZoneMinute), std::abs(m) % 60);
  EXPECT_EQ(o.Year, 2024);
  if (const char* tz = std::getenv("TZ"); tz && std::string(tz) == "Asia/Kathmandu") {
    EXPECT_EQ(o.TimeZoneHour, 5);
    EXPECT_EQ(o.TimeZoneMinute, 45);
  }
}

}  // namespace
}  // namespace tvx
