// Date, time and timestamp conversions of the converter helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/QVFunctionsDate.h"
#include "typemap/QVDataConverters.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {
namespace {

using C = TDataConverters;

class DateConversions : public ::testing::Test {
 protected:
  void SetUp() override { InitQVDataTypeMap(); }
  void TearDown() override { DoneQVDataTypeMap(); }
  const TFormatSettings& S = DefaultFormatSettings();
};

TSQLTimeStamp TS(uint16_t Y, uint16_t M, uint16_t D, uint16_t H = 0, uint16_t N = 0,
                 uint16_t Sec = 0, uint32_t F = 0) {
  return TSQLTimeStamp{Y, M, D, H, N, Sec, F};
}

TEST_F(DateConversions, FitDateTimeFormat) {
  struct Case {
    const char* Format;
    int32_t Len;
    const char* Result;
  };
  for (Case c : {Case{"hh:nn:ss.zzz", 8, "hh:nn:ss"},
                 {"hh:nn:ss.zzz", 10, "hh:nn:ss.z"},
                 {"hh:nn:ss.zzz", 12, "hh:nn:ss.zzz"},
                 {"yyyy-mm-dd hh:nn:ss AM/PM", 20, "yyyy-mm-dd hh:nn:ss"},
                 {"yyyy-mm-dd hh:nn:ss AM/PM", 30, "yyyy-mm-dd hh:nn:ss AM/PM"},
                 {"hh:nn AMPM", 5, "hh:nn"},
                 {"hh:nn A/P", 5, "hh:nn"},
                 {"zzz", 0, ""}}) {
    SCOPED_TRACE(testing::Message() << c.Format << " " << c.Len);
    EXPECT_EQ(C::FitDateTimeFormat(c.Format, c.Len), c.Result);
  }
}

TEST_F(DateConversions, TextForms) {
  std::string t;
  int32_t ms = 3723004;
  EXPECT_EQ(C::TimeToText(&ms, 2, t, "", S), csSuccess);
  EXPECT_EQ(t, "01:02:03.00");
  EXPECT_EQ(C::TimeToText(&ms, 3, t, "", S), csSuccess);
  EXPECT_EQ(t, "01:02:03.004");
  EXPECT_EQ(C::TimeToText(&ms, 0, t, "hh.nn", S), csSuccess);
  EXPECT_EQ(t, "01.02");
  ms = -1;
  EXPECT_EQ(C::TimeToText(&ms, 3, t, "", S), csInvalidDateTimeValue);
  EXPECT_EQ(t, "");

  int32_t day = 693594 + 366;  // 1900-12-31
  EXPECT_EQ(C::DateToText(&day, t, "", S), csSuccess);
  EXPECT_EQ(t, "1900-12-31");
  EXPECT_EQ(C::DateToText(&day, t, "dd.mm.yyyy", S), csSuccess);
  EXPECT_EQ(t, "31.12.1900");
  day = 0;
  EXPECT_EQ(C::DateToText(&day, t, "", S), csInvalidDateTimeValue);
  EXPECT_EQ(t, "");

  // Milliseconds since 0001-01-01: midnight gets the time written out.
  double msecs = 693594.0 * 86400000;
  EXPECT_EQ(C::DateTimeToText(&msecs, 0, t, "", S), csSuccess);
  EXPECT_EQ(t, "1899-12-30 00:00:00");
  msecs += 3723004;
  EXPECT_EQ(C::DateTimeToText(&msecs, 3, t, "", S), csSuccess);
  EXPECT_EQ(t, "1899-12-30 01:02:03.004");
  msecs = -5;
  EXPECT_EQ(C::DateTimeToText(&msecs, 0, t, "", S), csInvalidDateTimeValue);
  msecs = 1000;  // day 0: no date
  EXPECT_EQ(C::DateTimeToText(&msecs, 0, t, "", S), csInvalidDateTimeValue);

  TSQLTimeStamp ts = TS(2020, 1, 1);
  EXPECT_EQ(C::SQLTimeStampToText(&ts, 0, t, "", S), csSuccess);
  EXPECT_EQ(t, "2020-01-01 00:00:00");
  ts = TS(2020, 1, 1, 10, 20, 30, 5000000);
  EXPECT_EQ(C::SQLTimeStampToText(ts, 3, "", S, t), csSuccess);
  EXPECT_EQ(t.substr(t.size() - 4), ".005");

  struct Zone {
    int16_t Hour, Minute;
    const char* Tail;
  };
  for (Zone z : {Zone{-3, 30, "-03:30"},
                 {0, -30, "-00:30"},
                 {3, 30, "+03:30"},
                 {-11, 0, "-11:00"},
                 {0, 0, "+00:00"},
                 {14, 0, "+14:00"}}) {
    SCOPED_TRACE(z.Tail);
    TSQLTimeStampOffset o{2021, 5, 6, 7, 8, 9, 0, z.Hour, z.Minute};
    EXPECT_EQ(C::SQLTimeStampOffsetToText(&o, 0, t, "", S), csSuccess);
    EXPECT_EQ(t, std::string("2021-05-06 07:08:09 ") + z.Tail);
  }
}

TEST_F(DateConversions, TextToDateAndTime) {
  int32_t d = 7;
  EXPECT_EQ(C::TextToDate("2021-03-04 10:00", "yyyy-mm-dd", &d, false), csDataTruncated);
  TDateTime expected;
  ASSERT_TRUE(TryEncodeDate(2021, 3, 4, expected));
  EXPECT_EQ(d, static_cast<int32_t>(expected) + 693594);
  EXPECT_EQ(C::TextToDate(" 04.03.2021 ", "dd.mm.yyyy", &d, false), csSuccess);
  EXPECT_EQ(d, static_cast<int32_t>(expected) + 693594);
  d = 7;
  EXPECT_EQ(C::TextToDate("abc", "", &d, false), csInvalidDateTimeValue);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(C::TextToDate("abc", "", &d, true), csInvalidDateTimeValue);
  EXPECT_EQ(d, 693594);
  int32_t ms = 7;
  EXPECT_EQ(C::TextToTime("2021-03-04 01:02:03", "", &ms, false), csSuccess);
  EXPECT_EQ(ms, 3723000);
  EXPECT_EQ(C::TextToTime("xx", "hh:nn", &ms, true), csInvalidDateTimeValue);
  EXPECT_EQ(ms, 0);
  double msecs = 0;
  EXPECT_EQ(C::TextToDateTime("0001-01-01 00:00:01", "yyyy-mm-dd hh:nn:ss", &msecs, false),
            csSuccess);
  EXPECT_EQ(msecs, 86400000.0 + 1000);
  TDateTime v;
  EXPECT_TRUE(C::TryParseDateTime("30.12.1899 12:00", "dd.mm.yyyy hh:nn", v));
  EXPECT_EQ(v, 0.5);
  // The unit's own settings are not changed by a parse with a format.
  EXPECT_EQ(ParseFormatSettings().ShortDateFormat, DefaultFormatSettings().ShortDateFormat);
  EXPECT_EQ(ParseFormatSettings().DateSeparator, DefaultFormatSettings().DateSeparator);
  EXPECT_TRUE(ParseFormatSettings().LongMonthNames[0].empty());
}

TEST_F(DateConversions, SplitFractionText) {
  struct Case {
    const char* Text;
    bool Ok;
    const char* Main;
    int32_t Fraction;
  };
  const Case cases[] = {
      {"2020-01-01 10:20:30.5", true, "2020-01-01 10:20:30", 500000000},
      {"2020-01-01 10:20:30.123456789", true, "2020-01-01 10:20:30", 123456789},
      {"2020-01-01 10:20:30.1234567890", true, "2020-01-01 10:20:30", 123456789},
      {"2020-01-01 10:20:30.1234567891", true, "2020-01-01 10:20:30", 123456789},  // nine kept
      {"2020-01-01 10:20:30.5x", false, "", 0},
      {"10:20:30.5", true, "10:20:30.5", 0},  // no blank: no fraction
      {"2020-01-01 10:20:30", true, "2020-01-01 10:20:30", 0},
      {"30.12.1899", true, "30.12.1899", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string main;
    int32_t fraction = -1;
    EXPECT_EQ(C::SplitFractionText(c.Text, S, main, fraction), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(main, c.Main);
      EXPECT_EQ(fraction, c.Fraction);
    }
  }
}

TEST_F(DateConversions, TextToTimeStamps) {
  TSQLTimeStamp ts = TS(1, 1, 1);
  EXPECT_EQ(C::TextToSQLTimeStamp("2020-01-02 03:04:05.25", "yyyy-mm-dd hh:nn:ss", &ts, false),
            csSuccess);
  EXPECT_EQ(ts.Day, 2);
  EXPECT_EQ(ts.Second, 5);
  EXPECT_EQ(ts.Fractions, 250000000u);
  EXPECT_EQ(C::TextToSQLTimeStamp("2020-01-02 03:04:05.1x", "yyyy-mm-dd hh:nn:ss", &ts, false),
            csInvalidDateTimeValue);  // an unreadable fraction is a status, not an exception
  EXPECT_EQ(ts.Fractions, 250000000u);
  EXPECT_EQ(C::TextToSQLTimeStamp("nonsense", "", &ts, true), csInvalidDateTimeValue);
  EXPECT_EQ(ts.Year, 1899);
  EXPECT_EQ(ts.Day, 30);
  TSQLTimeStampOffset o{};
  o.TimeZoneHour = 5;
  EXPECT_EQ(C::TextToSQLTimeStampOffset("2020-01-02 03:04:05", "", &o, false), csSuccess);
  EXPECT_EQ(o.Year, 2020);
  EXPECT_EQ(o.TimeZoneHour, 0);
  EXPECT_EQ(o.TimeZoneMinute, 0);
  o.Year = 7;
  EXPECT_EQ(C::TextToSQLTimeStampOffset("x", "", &o, false), csInvalidDateTimeValue);
  EXPECT_EQ(o.Year, 7);
}

TEST_F(DateConversions, Validation) {
  struct Case {
    TSQLTimeStamp Value;
    TConvertStatus Status;
  };
  const Case cases[] = {
      {TS(2021, 2, 29), csInvalidSQLTimeStampValue},
      {TS(2020, 2, 29), csSuccess},
      {TS(2021, 13, 1), csInvalidSQLTimeStampValue},
      {TS(0, 0, 0, 25), csInvalidSQLTimeStampValue},
      {TS(0, 0, 0, 23, 59, 59), csSuccess},
      {TS(0, 0, 0), csSuccess},
      {TS(2021, 0, 1), csInvalidSQLTimeStampValue},
      {TS(2021, 1, 1, 0, 60), csInvalidSQLTimeStampValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value.Year << "-" << c.Value.Month << "-" << c.Value.Day
                                    << " " << c.Value.Hour << ":" << c.Value.Minute);
    TSQLTimeStamp v;
    EXPECT_EQ(C::CopyValidSQLTimeStamp(c.Value, v), c.Status);
    if (c.Status == csSuccess) {
      EXPECT_EQ(std::memcmp(&v, &c.Value, sizeof v), 0);
    } else {
      EXPECT_EQ(v.Year, 1899);
      EXPECT_EQ(v.Month, 12);
      EXPECT_EQ(v.Day, 30);
      EXPECT_EQ(v.Hour, 0);
    }
  }
  struct Zone {
    int16_t Hour, Minute;
    TConvertStatus Status;
    int16_t Kept;
  };
  for (Zone z : {Zone{0, -30, csSuccess, -30},
                 {-3, 30, csSuccess, 30},
                 {-3, -30, csInvalidSQLTimeStampValue, 0},
                 {0, 60, csInvalidSQLTimeStampValue, 0},
                 {0, -60, csInvalidSQLTimeStampValue, 0}}) {
    SCOPED_TRACE(testing::Message() << z.Hour << ":" << z.Minute);
    TSQLTimeStampOffset o{2021, 1, 1, 0, 0, 0, 0, z.Hour, z.Minute};
    EXPECT_EQ(C::ValidateSQLTimeStampOffset(o), z.Status);
    EXPECT_EQ(o.TimeZoneMinute, z.Kept);
  }
}

TEST_F(DateConversions, DayTimePairs) {
  TTimeStamp pair;
  double msecs = -1;
  EXPECT_EQ(C::MSecsToDayTimeChecked(&msecs, pair), csInvalidDateTimeValue);
  EXPECT_EQ(pair.Date, 693594);
  EXPECT_EQ(pair.Time, 0);
  msecs = 693595.0 * 86400000 + 1500.7;
  EXPECT_EQ(C::MSecsToDayTimeChecked(&msecs, pair), csSuccess);
  EXPECT_EQ(pair.Date, 693595);
  EXPECT_EQ(pair.Time, 1500);

  TSQLTimeStamp ts;
  C::DayTimeToSQLTimeStamp(TTimeStamp{3723004, 693595}, ts);
  EXPECT_EQ(ts.Year, 1899);
  EXPECT_EQ(ts.Day, 31);
  EXPECT_EQ(ts.Hour, 1);
  EXPECT_EQ(ts.Fractions, 4000000u);  // milliseconds scaled once, to nanoseconds

  int32_t v = 0;
  EXPECT_EQ(C::SQLTimeStampToDayNumber(TS(1899, 12, 31, 1), v), csDataTruncated);
  EXPECT_EQ(v, 693595);
  EXPECT_EQ(C::SQLTimeStampToDayNumber(TS(1899, 12, 31), v), csSuccess);
  EXPECT_EQ(C::SQLTimeStampToTimeOfDay(TS(0, 0, 0, 1, 2, 3, 4000000), v), csSuccess);
  EXPECT_EQ(v, 3723004);
  EXPECT_EQ(C::SQLTimeStampToTimeOfDay(TS(2000, 1, 1, 1), v), csDataTruncated);
  EXPECT_EQ(C::SQLTimeStampToDayNumber(TS(2021, 2, 29), v), csInvalidSQLTimeStampValue);
  EXPECT_EQ(v, 693594);

  // Offsets: shifting into the local zone and back keeps the value and the nanoseconds.
  TSQLTimeStampOffset local;
  C::SQLTimeStampToLocalOffset(TS(2021, 6, 1, 12, 0, 0, 123456789), local);
  TSQLTimeStamp back;
  C::SQLTimeStampOffsetToLocal(local, back);
  EXPECT_EQ(back.Hour, 12);
  EXPECT_EQ(back.Day, 1);
  EXPECT_EQ(back.Fractions, 123456789u);
  TSQLTimeStampOffset utc{2021, 6, 1, 12, 0, 0, 0, 0, 0};
  TTimeStamp shifted, plain;
  EXPECT_EQ(C::SQLTimeStampOffsetToDayTime(utc, shifted), csSuccess);
  EXPECT_EQ(C::SQLTimeStampToDayTime(TS(2021, 6, 1, 12), plain), csSuccess);
  const int64_t diff = (int64_t{shifted.Date} - plain.Date) * 86400000 + shifted.Time - plain.Time;
  EXPECT_EQ(diff, int64_t{GetUtcOffsetMinutes()} * 60000);
}

}  // namespace
}  // namespace tvx
