/*
 * Checks date-time values stored as a double, where the whole part counts days from 1899-12-30 and
 * the fraction is the time of day. Known values are run through encoding and decoding, then
 * through time stamps, day numbers, text parsing and formatting. Values before the epoch get
 * special attention, because there the fraction's magnitude still counts forward from the start of
 * the day. For example, -1.25 is 06:00 on 1899-12-29, not 18:00 on the day before.
 */
#include "core/RtlDateTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvx {
namespace {

// One moment as calendar fields and as its value; each case is checked in both directions.
struct TDateCase {
  int32_t Year, Month, Day, Hour, Min, Sec, MSec;
  TDateTime Value;
};

TEST(RtlDateTime, EncodeDecodeKnownValues) {
  // The two negative fractions show the rule before the epoch: -1.25 and -1.75 share the whole
  // part -1 and so the day 1899-12-29, with 0.25 giving 06:00 and 0.75 giving 18:00. The last two
  // rows are the first and last days of the accepted years, 1 to 9999.
  const TDateCase cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},   {1899, 12, 31, 12, 0, 0, 0, 1.5},
      {1899, 12, 29, 6, 0, 0, 0, -1.25}, {1899, 12, 29, 18, 0, 0, 0, -1.75},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},     {2000, 2, 29, 0, 0, 0, 0, 36585.0},
      {1, 1, 1, 0, 0, 0, 0, -693593.0},  {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  for (const TDateCase& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Min, c.Sec, c.MSec), c.Value);
    uint16_t y, m, d, h, n, s, ms;
    DecodeDateTime(c.Value, y, m, d, h, n, s, ms);
    EXPECT_EQ(y, c.Year);
    EXPECT_EQ(m, c.Month);
    EXPECT_EQ(d, c.Day);
    EXPECT_EQ(h, c.Hour);
    EXPECT_EQ(n, c.Min);
    EXPECT_EQ(s, c.Sec);
    EXPECT_EQ(ms, c.MSec);
  }
}

TEST(RtlDateTime, InvalidPartsAreRejectedWithMessages) {
  TDateTime v = 0;
  // 1900 divides by 100 but not by 400 and has no 29 February, while 2000 has one.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(2021, 13, 1, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
  try {
    EncodeDate(2021, 2, 29);
    FAIL();
  } catch (const EConvertError& e) {
    // The message shows the parts as plain numbers without leading zeros.
    EXPECT_EQ(e.Message, "2021-2-29 is not a valid date specification");
  }
  try {
    EncodeTime(1, 60, 3, 4);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "1:60:3.4 is not a valid time specification");
  }
}

TEST(RtlDateTime, RoundingNeverGives2400) {
  // Just below midnight rounds to the next calendar day 00:00:00.000, on both sides of the
  // epoch: before it the whole part names the day and the fraction counts forward from its
  // start, so -1.9999999999 is 1899-12-29 23:59:59.99... and rounds to 1899-12-30.
  struct TCase {
    TDateTime Value;
    int32_t Date;  // day number, 0001-01-01 = 1
  };
  // With -0.9999999999 the whole part is 0, so the day is 1899-12-30 itself and the carry leads to
  // DateDelta + 1. With -1.9999999999 the day is DateDelta - 1 and the carry leads to DateDelta.
  const TCase cases[] = {
      {0.9999999999, DateDelta + 1},  {1.9999999999, DateDelta + 2},
      {-1.9999999999, DateDelta},     {-2.9999999999, DateDelta - 1},
      {-0.9999999999, DateDelta + 1}, {45000.9999999999, DateDelta + 45001},
      {-693593.9999999999, 2},        {2958464.9999999999, 3652059},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    uint16_t y, m, d, h, n, s, ms;
    DecodeDateTime(c.Value, y, m, d, h, n, s, ms);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(ms, 0);
    const TTimeStamp ts = DateTimeToTimeStamp(c.Value);
    EXPECT_EQ(ts.Time, 0);
    EXPECT_EQ(ts.Date, c.Date);
    // The expected calendar fields are worked out from the day number, so that the decoded fields
    // and the time stamp have to agree on the same day.
    int32_t ey = 0, em = 0, ed = 0;
    DayNumberToCivil(c.Date, ey, em, ed);
    EXPECT_EQ(y, ey);
    EXPECT_EQ(m, em);
    EXPECT_EQ(d, ed);
  }
  // Half a millisecond before midnight carries; less does not.
  EXPECT_EQ(DateTimeToTimeStamp(-1 - 86399999.4 / MSecsPerDay).Time, 86399999);
  EXPECT_EQ(DateTimeToTimeStamp(-1 - 86399999.6 / MSecsPerDay).Date, DateDelta);
}

TEST(RtlDateTime, TimeStamps) {
  const TTimeStamp a = DateTimeToTimeStamp(-1.25);
  // The whole part -1 gives 693594 - 1 = 693593, and the fraction gives 0.25 * 86400000 = 21600000
  // milliseconds.
  EXPECT_EQ(a.Date, 693593);
  EXPECT_EQ(a.Time, 21600000);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(a), -1.25);
  // The time comes first in the initializer and the date second: 43200000 is noon, and day 693595
  // is one past the epoch.
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(TTimeStamp{43200000, 693595}), 1.5);
  const TTimeStamp b = MSecsToTimeStamp(TimeStampToMSecs(TTimeStamp{1234, 700000}));
  EXPECT_EQ(b.Date, 700000);
  EXPECT_EQ(b.Time, 1234);
  // Day numbers start at 1, so the first stamp fails on its date; the second has a valid date but
  // a negative time. The message puts the date before the time, so the second reads '1.-1'.
  const TTimeStamp bad[] = {{0, 0}, {-1, 1}};
  for (const TTimeStamp& t : bad) {
    try {
      TimeStampToDateTime(t);
      FAIL();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "'" + std::to_string(t.Date) + "." + std::to_string(t.Time) +
                               "' is not a valid timestamp");
    }
    EXPECT_THROW(TimeStampToMSecs(t), EConvertError);
  }
  // Garbage doubles decode to nothing instead of overflowing.
  uint16_t y, m, d;
  DecodeDate(std::nan(""), y, m, d);
  EXPECT_EQ(y, 0);
  DecodeDate(1e300, y, m, d);
  EXPECT_EQ(y, 0);
}

TEST(RtlDateTime, CalendarHelpers) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  // A month outside 1 to 12 gives 0 days and no exception.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
  EXPECT_EQ(DayOfWeek(EncodeDate(1994, 11, 6)), 1);  // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);      // Monday
  EXPECT_EQ(DayOfWeek(-1.25), 6);                    // 1899-12-29, Friday
  struct TDay {
    int32_t Y, M, D;
    int64_t DayNo;
  };
  // Day numbers go on below 1, with a year 0 and negative years. Year 0 is a leap year of 366
  // days, which is why -1-12-31 is -366 and 29 February of year 0 lies right before 1 March, at
  // -306 and -305.
  const TDay days[] = {{1, 1, 1, 1},       {1899, 12, 30, DateDelta}, {9999, 12, 31, 3652059},
                       {0, 12, 31, 0},     {0, 3, 1, -305},           {0, 2, 29, -306},
                       {-1, 12, 31, -366}, {2000, 3, 1, 730180}};
  for (const TDay& d : days) {
    SCOPED_TRACE(d.DayNo);
    EXPECT_EQ(CivilToDayNumber(d.Y, d.M, d.D), d.DayNo);
    int32_t y = 0, m = 0, dd = 0;
    DayNumberToCivil(d.DayNo, y, m, dd);
    EXPECT_EQ(y, d.Y);
    EXPECT_EQ(m, d.M);
    EXPECT_EQ(dd, d.D);
  }
  // Adding days keeps the time of day across the epoch. -1.25 is 06:00 on 1899-12-29, and two days
  // later 06:00 is 1.25; a plain sum would give 0.75, which is 18:00 on 1899-12-30.
  EXPECT_DOUBLE_EQ(IncDay(-1.25, 2), 1.25);
  EXPECT_DOUBLE_EQ(IncDay(1.25, -2), -1.25);
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LE(Date(), now);
  EXPECT_LT(Time(), 1.0);
}

TEST(RtlDateTime, ParseText) {
  struct TCase {
    const char* Text;
    bool Ok;
    TDateTime Value;
  };
  const TFormatSettings& fs = DefaultFormatSettings();
  // Text with only a time gives a value on day 0. Digits past the millisecond are cut off, so
  // .123456789 becomes 123. Two-digit years split between 49, read as 2049, and 50, read as 1950.
  // On the 12-hour clock 12:05am is 00:05, and 13:00 PM is refused.
  const TCase cases[] = {
      {"2020-01-02", true, EncodeDate(2020, 1, 2)},
      {"2020-01-02 10:20:30", true, EncodeDateTime(2020, 1, 2, 10, 20, 30, 0)},
      {"  2020-01-02   10:20  ", true, EncodeDateTime(2020, 1, 2, 10, 20, 0, 0)},
      {"2020-01-02T10:20:30.5", true, EncodeDateTime(2020, 1, 2, 10, 20, 30, 500)},
      {"2020-01-02 10:20:30.123456789", true, EncodeDateTime(2020, 1, 2, 10, 20, 30, 123)},
      {"1899-12-29 06:00", true, -1.25},
      {"10:20:05.5", true, EncodeTime(10, 20, 5, 500)},
      {"01:05 PM", true, EncodeTime(13, 5, 0, 0)},
      {"12:05am", true, EncodeTime(0, 5, 0, 0)},
      {"12:05 pm", true, EncodeTime(12, 5, 0, 0)},
      {"49-01-02", true, EncodeDate(2049, 1, 2)},
      {"50-01-02", true, EncodeDate(1950, 1, 2)},
      {"", false, 0},
      {"garbage", false, 0},
      {"2021-02-29", false, 0},
      {"2020-01-02 24:00:00", false, 0},
      {"2020-01-02 10:60", false, 0},
      {"13:00 PM", false, 0},
      {"10:00 XM", false, 0},
      {"2020-01-02-03", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TDateTime v = 0;
    ASSERT_EQ(TryStrToDateTime(c.Text, v, fs), c.Ok);
    if (c.Ok) {
      // The tolerance of 1e-10 days is about 9 microseconds, far below one millisecond.
      EXPECT_NEAR(v, c.Value, 1e-10);
    }
  }
  // The invariant settings put the month first, so 02/03 is 3 February; the day-first format below
  // reads the same digits as 2 March.
  TFormatSettings us = TFormatSettings::Invariant();
  TDateTime v = 0;
  ASSERT_TRUE(TryStrToDateTime("02/03/2021 7:08:09", v, us));
  EXPECT_NEAR(v, EncodeDateTime(2021, 2, 3, 7, 8, 9, 0), 1e-10);
  TFormatSettings de = fs;
  de.DateSeparator = '.';
  de.ShortDateFormat = "dd.mm.yyyy";
  de.DecimalSeparator = ',';
  ASSERT_TRUE(TryStrToDateTime("02.03.2021 07:08:09,25", v, de));
  EXPECT_NEAR(v, EncodeDateTime(2021, 3, 2, 7, 8, 9, 250), 1e-10);
  // One character separating both the date and the time fields.
  TFormatSettings dots = de;
  dots.TimeSeparator = '.';
  ASSERT_TRUE(TryStrToDateTime("02.03.2021 07.08.09,25", v, dots));
  EXPECT_NEAR(v, EncodeDateTime(2021, 3, 2, 7, 8, 9, 250), 1e-10);
  // With one separator for both, the parser must still tell a lone date from a lone time: three
  // fields are taken as a date here, and two fields with PM as a time.
  ASSERT_TRUE(TryStrToDateTime("02.03.2021", v, dots));
  EXPECT_NEAR(v, EncodeDate(2021, 3, 2), 1e-10);
  ASSERT_TRUE(TryStrToDateTime("07.08 PM", v, dots));
  EXPECT_NEAR(v, EncodeTime(19, 8, 0, 0), 1e-10);
  EXPECT_FALSE(TryStrToDateTime("02.03.2021 nonsense", v, dots));
  try {
    StrToDateTime("nope");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'nope' is not a valid date and time");
  }
}

TEST(RtlDateTime, FormatDateTime) {
  const TFormatSettings& fs = DefaultFormatSettings();
  const TDateTime v = EncodeDateTime(2005, 3, 7, 13, 5, 9, 45);
  struct TCase {
    const char* Format;
    const char* Expected;
  };
  // An empty format acts like "c". The slash stands for the date separator of the settings, so it
  // comes out as a dash here, and am/pm turns h into the 12-hour clock. Quoted text is copied
  // literally.
  const TCase cases[] = {
      {"", "2005-03-07 13:05:09"},
      {"c", "2005-03-07 13:05:09"},
      {"yyyy/mm/dd hh:nn:ss.zzz", "2005-03-07 13:05:09.045"},
      {"d mmm yy, dddd", "7 Mar 05, Monday"},
      {"h:nn am/pm", "1:05 pm"},
      {"ddddd", "2005-03-07"},
      {"'at' hh", "at 13"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Format);
    EXPECT_EQ(FormatDateTime(c.Format, v, fs), c.Expected);
  }
  // At exactly midnight "c" leaves out the time part.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2005, 3, 7), fs), "2005-03-07");
  EXPECT_EQ(FormatDateTime("c", -1.25, fs), "1899-12-29 06:00:00");
  EXPECT_EQ(FormatDateTime("c", v, TFormatSettings::Invariant()), "03/07/2005 13:05:09");
}

}  // namespace
}  // namespace tvx
