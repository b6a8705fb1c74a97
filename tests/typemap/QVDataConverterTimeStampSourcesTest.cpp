// Converters from SQL timestamps: the date forms with validation and truncation, the raises of
// values without a day-fraction value, texts with scale, midnight and zone, the zone shifts
// (under TZ=Etc/GMT-1, local +60), bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/TestTools.h"
#include "common/TestValues.h"
#include "core/QVFunctionsDate.h"
#include "core/QVTimeStamp.h"
#include "memdata/MemDataHeap.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

using test::TS;
TSQLTimeStampOffset Offset(const TSQLTimeStamp& T, int ZH, int ZM) {
  TSQLTimeStampOffset o;
  std::memcpy(&o, &T, sizeof T);
  o.TimeZoneHour = static_cast<int16_t>(ZH);
  o.TimeZoneMinute = static_cast<int16_t>(ZM);
  return o;
}

TEST(TimeStampSources, DayForms) {
  constexpr double cDay = 86400000.0;
  // clang-format off
  const struct {
    TSQLTimeStamp Value; TConvertProcedure Proc; TConvertStatus Status; double Written;
  } cases[] = {
    {TS(0, 0, 0), C::SQLTimeStampToDate, csSuccess, 693594},
    {TS(0, 0, 0), C::SQLTimeStampToDateTime, csSuccess, 693594 * cDay},
    {TS(2021, 2, 29, 10), C::SQLTimeStampToDate, csInvalidSQLTimeStampValue, 693594},
    {TS(2021, 2, 29, 10), C::SQLTimeStampToTime, csInvalidSQLTimeStampValue, 0},
    {TS(2021, 2, 29, 10), C::SQLTimeStampToDateTime, csInvalidSQLTimeStampValue,
     693594 * cDay},
    {TS(2020, 13, 1), C::SQLTimeStampToDate, csInvalidSQLTimeStampValue, 693594},
    {TS(2020, 1, 1, 24), C::SQLTimeStampToTime, csInvalidSQLTimeStampValue, 0},
    {TS(2020, 2, 29), C::SQLTimeStampToDate, csSuccess, 737484},
    {TS(2020, 1, 1, 12, 0, 0, 500000000), C::SQLTimeStampToDateTime, csSuccess,
     737425 * cDay + 43200500},
    {TS(2020, 1, 1, 12, 0, 0, 500000000), C::SQLTimeStampToDate, csDataTruncated, 737425},
    {TS(2020, 1, 1, 0, 0, 0, 999999), C::SQLTimeStampToDate, csSuccess, 737425},
    {TS(1899, 12, 30, 8, 30), C::SQLTimeStampToTime, csSuccess, 30600000},
    {TS(2020, 1, 1, 8, 30), C::SQLTimeStampToTime, csDataTruncated, 30600000},
    // Before 1899-12-30 the time of day still counts forwards.
    {TS(1899, 12, 29, 6), C::SQLTimeStampToDateTime, csSuccess, 693593 * cDay + 21600000},
    {TS(1, 1, 1, 0, 0, 1), C::SQLTimeStampToDateTime, csSuccess, cDay + 1000},
  };
  // clang-format on
  for (const auto& c : cases) {
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << C::ProcedureName(c.Proc) << " " << c.Value.Year << "-" << c.Value.Month << "-"
                   << c.Value.Day << " " << c.Value.Hour << (ignore ? " ignored" : ""));
      uint8_t dest[8];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      info.Source = &c.Value;
      info.Dest = dest;
      info.IgnoreConvertErrors = ignore;
      ASSERT_EQ(c.Proc(info), c.Status);
      if (c.Status != csSuccess && !ignore) {
        EXPECT_EQ(test::ToHex(dest, 8), std::string(16, 'c'));
      } else if (c.Proc == C::SQLTimeStampToDateTime) {
        double v;
        std::memcpy(&v, dest, 8);
        EXPECT_EQ(v, c.Written);
      } else {
        int32_t v;
        std::memcpy(&v, dest, 4);
        EXPECT_EQ(v, static_cast<int32_t>(c.Written));
      }
    }
  }
}

TEST(TimeStampSources, ValuesWithoutADayFractionRaise) {
  uint8_t dest[8];
  TConvertInfo info;
  info.Dest = dest;
  const TSQLTimeStamp noDate = TS(0, 0, 0, 8);
  info.Source = &noDate;
  try {
    C::SQLTimeStampToDate(info);
    ADD_FAILURE() << "no raise";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "0-0-0 is not a valid date specification");
  }
  const TSQLTimeStamp longSecond = TS(2020, 1, 1, 10, 0, 0, 1500000000);
  info.Source = &longSecond;
  EXPECT_THROW(C::SQLTimeStampToDateTime(info), Exception);
}

TEST(TimeStampSources, Texts) {
  TStringHeap heap;
  // clang-format off
  const struct {
    TSQLTimeStampOffset Value; bool IsOffset; std::string Format; int32_t Scale, DestLen;
    TConvertStatus Status; std::string Text;
  } cases[] = {
    {Offset(TS(2020, 1, 2, 3, 4, 5, 123456789), 0, 0), false, "", 3, 64, csSuccess,
     "2020-01-02 03:04:05.123"},
    {Offset(TS(2020, 1, 2, 3, 4, 5, 123456789), 0, 0), false, "", 9, 64, csSuccess,
     "2020-01-02 03:04:05.123456789"},
    {Offset(TS(2020, 1, 2, 3, 4, 5, 5000000), 0, 0), false, "", 3, 64, csSuccess,
     "2020-01-02 03:04:05.005"},
    {Offset(TS(2020, 1, 1), 0, 0), false, "", 0, 64, csSuccess, "2020-01-01 00:00:00"},
    // A format that writes the time has midnight once.
    {Offset(TS(2020, 1, 1), 0, 0), false, "yyyy-mm-dd hh:nn:ss", 0, 64, csSuccess,
     "2020-01-01 00:00:00"},
    {Offset(TS(2020, 1, 1), 0, 0), false, "yyyy-mm-dd", 0, 64, csSuccess,
     "2020-01-01 00:00:00"},
    {Offset(TS(2020, 1, 1), 0, 0), false, "", 0, 10, csValueOverflow, "2020-01-01"},
    // The stored clock time with its own zone, nothing shifted.
    {Offset(TS(2020, 6, 1, 10), 2, 0), true, "", 0, 64, csSuccess,
     "2020-06-01 10:00:00 +02:00"},
    {Offset(TS(2020, 6, 1, 10), -3, 30), true, "", 0, 64, csSuccess,
     "2020-06-01 10:00:00 -03:30"},
    {Offset(TS(2020, 6, 1, 10), 5, 45), true, "", 0, 64, csSuccess,
     "2020-06-01 10:00:00 +05:45"},
    {Offset(TS(2020, 6, 1, 10), 0, -30), true, "", 0, 64, csSuccess,
     "2020-06-01 10:00:00 -00:30"},
    {Offset(TS(2020, 6, 1), 1, 0), true, "yyyy-mm-dd hh:nn", 3, 64, csSuccess,
     "2020-06-01 00:00.000 +01:00"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    for (const char* form : {"String", "ExtString", "WideString", "ExtWideString"}) {
      SCOPED_TRACE(form);
      const std::string f = form;
      const bool ext = f.starts_with("Ext"), wide = f.find("Wide") != std::string::npos;
      const std::string name =
          std::string(c.IsOffset ? "SQLTimeStampOffsetTo" : "SQLTimeStampTo") + f;
      TConvertProcedure proc = nullptr;
      for (const TConverterProcedureInfo& p : C::ProcedureTable())
        if (name == p.Name) proc = p.Procedure;
      ASSERT_NE(proc, nullptr);
      for (const bool ignore : {false, true}) {
        char16_t dest[80];
        std::memset(dest, 0xCC, sizeof dest);
        void* slot = nullptr;
        TConvertInfo info;
        info.StringHeap = &heap;
        info.Source = &c.Value;
        info.SourceScale = c.Scale;
        info.Dest = ext ? static_cast<void*>(&slot) : dest;
        info.DestLen = c.DestLen;
        info.Format = c.Format;
        info.IgnoreConvertErrors = ignore;
        ASSERT_EQ(proc(info), c.Status);
        if (c.Status != csSuccess && !ignore) continue;
        const void* out = ext ? slot : dest;
        ASSERT_NE(out, nullptr);
        std::string got;
        for (size_t i = 0; i <= c.Text.size(); ++i)
          got += wide ? static_cast<char>(static_cast<const char16_t*>(out)[i])
                      : static_cast<const char*>(out)[i];
        EXPECT_EQ(got, c.Text + std::string(1, '\0'));
      }
    }
  }
}

// Run with TZ=Etc/GMT-1 by its own CTest entry.
TEST(TimeStampSources, ZoneShifts) {
  if (GetUtcOffsetMinutes() != 60) GTEST_SKIP() << "needs a local offset of +60 minutes";
  // clang-format off
  const struct { TSQLTimeStampOffset Value; TSQLTimeStamp Local; } cases[] = {
    {Offset(TS(2020, 6, 1, 10, 0, 0, 123), 2, 0), TS(2020, 6, 1, 9, 0, 0, 123)},
    {Offset(TS(2020, 6, 1, 10, 0, 0, 999999999), -5, 30), TS(2020, 6, 1, 16, 30, 0, 999999999)},
    {Offset(TS(2020, 6, 1, 10), 0, -30), TS(2020, 6, 1, 11, 30)},
    {Offset(TS(1899, 12, 29, 6), 0, 0), TS(1899, 12, 29, 7)},
    {Offset(TS(2020, 12, 31, 23, 30), 0, 0), TS(2021, 1, 1, 0, 30)},
    {Offset(TS(2020, 3, 1, 0, 30), 5, 45), TS(2020, 2, 29, 19, 45)},
    {Offset(TS(0, 0, 0), 0, 0), TS(1899, 12, 30, 1)},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value.Year << "-" << c.Value.Month << "-" << c.Value.Day
                                    << " " << c.Value.Hour << " zone " << c.Value.TimeZoneHour
                                    << ":" << c.Value.TimeZoneMinute);
    TSQLTimeStamp out{};
    TConvertInfo info;
    info.Source = &c.Value;
    info.Dest = &out;
    ASSERT_EQ(C::SQLTimeStampOffsetToSQLTimeStamp(info), csSuccess);
    EXPECT_EQ(std::memcmp(&out, &c.Local, sizeof out), 0)
        << out.Year << "-" << out.Month << "-" << out.Day << " " << out.Hour << ":" << out.Minute
        << " " << out.Fractions;
  }
  // The null value shifted to 01:00: a time part for Date, 3600000 for Time.
  const TSQLTimeStampOffset null = Offset(TS(0, 0, 0), 0, 0);
  int32_t v = 0;
  TConvertInfo info;
  info.Source = &null;
  info.Dest = &v;
  EXPECT_EQ(C::SQLTimeStampOffsetToDate(info), csDataTruncated);
  EXPECT_EQ(C::SQLTimeStampOffsetToTime(info), csSuccess);
  EXPECT_EQ(v, 3600000);
  // A zone minute outside 0..59: invalid, the minute set to 0 before the shift under Ignore.
  const TSQLTimeStampOffset badZone = Offset(TS(2020, 6, 1, 10), 2, 75);
  TSQLTimeStamp out = TS(1, 1, 1);
  info.Source = &badZone;
  info.Dest = &out;
  EXPECT_EQ(C::SQLTimeStampOffsetToSQLTimeStamp(info), csInvalidSQLTimeStampValue);
  EXPECT_EQ(out.Year, 1);
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(C::SQLTimeStampOffsetToSQLTimeStamp(info), csInvalidSQLTimeStampValue);
  EXPECT_EQ(out.Hour, 9);
  // Without a zone: the same clock time labelled with the local zone.
  const TSQLTimeStamp plain = TS(2020, 6, 1, 10, 0, 0, 7);
  TSQLTimeStampOffset labelled{};
  info.Source = &plain;
  info.Dest = &labelled;
  EXPECT_EQ(C::SQLTimeStampToSQLTimeStampOffset(info), csSuccess);
  EXPECT_EQ(std::memcmp(&labelled, &plain, sizeof plain), 0);
  EXPECT_EQ(labelled.TimeZoneHour, 1);
  EXPECT_EQ(labelled.TimeZoneMinute, 0);
}

TEST(TimeStampSources, BytesAreTheImage) {
  const TSQLTimeStampOffset v = Offset(TS(2023, 2, 29, 1, 2, 3, 4), -3, 30);  // unchecked
  uint8_t dest[24];
  for (const bool offset : {false, true}) {
    const int32_t n = offset ? 20 : 16;
    std::memset(dest, 0xCC, sizeof dest);
    TConvertInfo info;
    info.Source = &v;
    info.Dest = dest;
    info.DestLen = 24;
    EXPECT_EQ((offset ? C::SQLTimeStampOffsetToBytes : C::SQLTimeStampToBytes)(info), csSuccess);
    EXPECT_EQ(std::memcmp(dest, &v, static_cast<size_t>(n)), 0);
    EXPECT_EQ(info.SourceLen, n);
    info.DestLen = n - 1;
    std::memset(dest, 0xCC, sizeof dest);
    EXPECT_EQ((offset ? C::SQLTimeStampOffsetToVarBytes : C::SQLTimeStampToVarBytes)(info),
              csBinaryTruncated);
    EXPECT_EQ(dest[0], 0xCC);
  }
}

}  // namespace
}  // namespace tvx
