/*
 * Exercises the SQL timestamp records, plain and with a zone offset, through validation,
 * comparison, conversion to and from TDateTime and UTC, parsing and formatting. Most tests walk a
 * table of literal records built by small helpers, compare results byte for byte and put the
 * current row into the failure trace. An offset record holds local wall-clock fields plus the
 * zone, so UTC is the local time minus the offset. The last test mutates sample texts with a fixed
 * random seed and sends whatever the parsers accept back through validation, formatting or
 * conversion.
 */
#include "core/QVTimeStamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/TestValues.h"
#include "core/QVFunctionsDate.h"

namespace tvx {
namespace {

using test::TS;

// Takes the date and time fields from TS and appends the zone without checking it, so illegal
// zones such as +14:30 can be built. The minutes follow the sign of a non-zero hour: -5 with 30
// means -05:30. With hour 0 the minute carries the sign itself, so -00:30 is written as 0, -30.
TSQLTimeStampOffset TSO(int y, int mo, int d, int h, int mi, int s, uint32_t f, int zh, int zm) {
  const TSQLTimeStamp b = TS(y, mo, d, h, mi, s, f);
  return TSQLTimeStampOffset{b.Year,
                             b.Month,
                             b.Day,
                             b.Hour,
                             b.Minute,
                             b.Second,
                             b.Fractions,
                             static_cast<int16_t>(zh),
                             static_cast<int16_t>(zm)};
}

// Compares raw bytes, so all fields must match, the fraction included.
bool Same(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
// Stricter than CompareSQLTimeStampOffsets: 10:00 +02:00 and 08:00 +00:00 are the same instant
// there, but differ here because the stored fields differ.
bool Same(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Nine z print the whole nanosecond fraction. The numeric specifiers do not validate, so this also
// works in the trace of an invalid value such as month 13.
std::string Text(const TSQLTimeStamp& t) {
  return SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzzzzzzzz", t);
}

// Turns the outcome into text so that one table can hold good and bad rows: "ok" when nothing is
// raised, otherwise the message. An exception of another type is not caught and fails the test.
std::string CheckMessage(const TSQLTimeStamp& t) {
  try {
    CheckSQLTimeStamp(t);
  } catch (const EConvertError& e) {
    return e.Message;
  }
  return "ok";
}

std::string CheckMessage(const TSQLTimeStampOffset& t) {
  try {
    CheckSQLTimeStampOffset(t);
  } catch (const EConvertError& e) {
    return e.Message;
  }
  return "ok";
}

// The offsets matter beyond layout: ZoneNormalisationRoundTrips copies a plain timestamp over the
// front of an offset record, which works because the zone fields start at byte 16, right after the
// 4-byte fraction at 12.
TEST(QVTimeStamp, Layout) {
  EXPECT_EQ(offsetof(TSQLTimeStamp, Fractions), 12u);
  EXPECT_EQ(offsetof(TSQLTimeStampOffset, TimeZoneHour), 16u);
  EXPECT_EQ(offsetof(TSQLTimeStampOffset, TimeZoneMinute), 18u);
  EXPECT_TRUE(IsSQLTimeStampBlank(NullSQLTimeStamp));
  // A single nanosecond is enough to make a value non-blank, although CheckSQLTimeStamp accepts
  // such a value without looking at the fraction.
  EXPECT_FALSE(IsSQLTimeStampBlank(TS(0, 0, 0, 0, 0, 0, 1)));
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(NullSQLTimeStampOffset));
  EXPECT_FALSE(IsSQLTimeStampOffsetBlank(TSO(0, 0, 0, 0, 0, 0, 0, 0, -30)));
}

TEST(QVTimeStamp, Checks) {
  // The message depends on which part is wrong. A bad date is quoted back in the text, while a bad
  // hour, minute or fraction gives the general message. A fraction of 1000000000 is a full second
  // and therefore one too many.
  const std::pair<TSQLTimeStamp, const char*> cases[] = {
      {NullSQLTimeStamp, "ok"},
      {TS(0, 0, 0, 12, 30, 0), "ok"},  // time only
      {TS(2021, 2, 28), "ok"},         // date only
      {TS(2020, 2, 29, 23, 59, 59, 999999999), "ok"},
      {TS(0, 0, 0, 0, 0, 0, 5), "ok"},  // the fraction alone is not looked at
      {TS(2021, 2, 29), "Invalid date/timestamp : '2021-02-29 00:00:00'"},
      {TS(2021, 13, 1), "Invalid date/timestamp : '2021-13-01 00:00:00'"},
      {TS(2021, 0, 1), "Invalid date/timestamp : '2021-00-01 00:00:00'"},
      {TS(2021, 2, 28, 24, 0, 0), "Invalid SQL date/time values"},
      {TS(2021, 2, 28, 10, 60, 0), "Invalid SQL date/time values"},
      {TS(2021, 2, 28, 10, 0, 0, 1000000000), "Invalid SQL date/time values"},
  };
  for (const auto& [t, expected] : cases) {
    SCOPED_TRACE(Text(t));
    EXPECT_EQ(CheckMessage(t), expected);
  }
  // Here a bad date also gives the general message, unlike the plain check. Zone hours run from
  // -14 to 14, with no minutes beyond +14:00, and a negative minute next to a positive hour is
  // rejected.
  const std::pair<TSQLTimeStampOffset, const char*> offsets[] = {
      {NullSQLTimeStampOffset, "ok"},
      {TSO(2021, 6, 1, 12, 0, 0, 0, -14, 0), "ok"},
      {TSO(2021, 6, 1, 12, 0, 0, 0, 14, 0), "ok"},
      {TSO(2021, 6, 1, 12, 0, 0, 0, -5, 30), "ok"},
      {TSO(2021, 6, 1, 12, 0, 0, 0, 0, -30), "ok"},
      {TSO(0, 0, 0, 0, 0, 0, 0, 2, 0), "ok"},
      {TSO(2021, 6, 1, 12, 0, 0, 0, 14, 30), "Invalid SQL date/time values"},
      {TSO(2021, 6, 1, 12, 0, 0, 0, -15, 0), "Invalid SQL date/time values"},
      {TSO(2021, 6, 1, 12, 0, 0, 0, 5, 60), "Invalid SQL date/time values"},
      {TSO(2021, 6, 1, 12, 0, 0, 0, 5, -30), "Invalid SQL date/time values"},
      {TSO(2021, 2, 29, 12, 0, 0, 0, 0, 0), "Invalid SQL date/time values"},
      {TSO(2021, 6, 1, 24, 0, 0, 0, 0, 0), "Invalid SQL date/time values"},
  };
  for (const auto& [t, expected] : offsets) {
    SCOPED_TRACE(t.TimeZoneHour);
    EXPECT_EQ(CheckMessage(t), expected);
  }
  // The validity test is narrower than the check above on the western side: -12:00 is its limit,
  // so -13:00 fails here although CheckSQLTimeStampOffset accepts even -14:00. The parser tests
  // below expect the narrower range.
  EXPECT_TRUE(IsValidSQLTimeStampOffset(TSO(2021, 6, 1, 12, 0, 0, 0, 14, 0)));
  EXPECT_TRUE(IsValidSQLTimeStampOffset(TSO(2021, 6, 1, 12, 0, 0, 0, -12, 0)));
  EXPECT_FALSE(IsValidSQLTimeStampOffset(TSO(2021, 6, 1, 12, 0, 0, 0, -13, 0)));
  EXPECT_FALSE(IsValidSQLTimeStamp(TS(2021, 2, 29)));
  EXPECT_TRUE(IsValidSQLTimeStamp(TS(2021, 2, 0)));  // a zero day is not tested
}

TEST(QVTimeStamp, Compare) {
  EXPECT_EQ(CompareSQLTimeStamps(TS(2020, 1, 1, 0, 0, 0, 5), TS(2020, 1, 1, 0, 0, 0, 6)), -1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2020, 1, 1, 0, 0, 0, 999999999), TS(2020, 1, 1)), 1);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2020, 1, 1, 1), TS(2020, 1, 1, 1)), 0);
  EXPECT_EQ(CompareSQLTimeStamps(TS(2019, 12, 31), TS(2020, 1, 1)), -1);
  // Guards the unsigned reading of the year: as a signed 16-bit number 0xFFFF would be -1 and sort
  // before year 1.
  EXPECT_EQ(CompareSQLTimeStamps(TS(0xFFFF, 1, 1), TS(1, 1, 1)), 1);

  struct TCase {
    TSQLTimeStampOffset A, B;
    int Sign;
  };
  // Sign is the expected order after both sides are brought to UTC: 03:00 at -05:00 becomes 08:00
  // and equals 08:00 at +00:00. Without a date the clock simply wraps, so 00:30 at +01:00 equals
  // 23:30 and no day is borrowed.
  const TCase cases[] = {
      {TSO(2020, 1, 1, 10, 0, 0, 0, 2, 0), TSO(2020, 1, 1, 8, 0, 0, 0, 0, 0), 0},
      {TSO(2020, 1, 1, 3, 0, 0, 0, -5, 0), TSO(2020, 1, 1, 8, 0, 0, 0, 0, 0), 0},
      {TSO(2020, 1, 1, 0, 30, 0, 0, 1, 0), TSO(2019, 12, 31, 23, 30, 0, 0, 0, 0), 0},
      {TSO(2020, 1, 1, 8, 0, 0, 0, 0, 30), TSO(2020, 1, 1, 7, 30, 0, 0, 0, 0), 0},
      {TSO(2020, 1, 1, 8, 0, 0, 0, 0, -30), TSO(2020, 1, 1, 8, 30, 0, 0, 0, 0), 0},
      {TSO(2020, 1, 1, 10, 0, 0, 1, 2, 0), TSO(2020, 1, 1, 8, 0, 0, 0, 0, 0), 1},
      {TSO(2020, 1, 1, 10, 0, 0, 0, 3, 0), TSO(2020, 1, 1, 8, 0, 0, 0, 0, 0), -1},
      // Time-only values with a zone shift within the day.
      {TSO(0, 0, 0, 10, 0, 0, 0, 2, 0), TSO(0, 0, 0, 8, 0, 0, 0, 0, 0), 0},
      {TSO(0, 0, 0, 0, 30, 0, 0, 1, 0), TSO(0, 0, 0, 23, 30, 0, 0, 0, 0), 0},
  };
  for (const TCase& c : cases) {
    // The trace itself converts A, so a row added here must have a date that encodes or a zero
    // date. A date that does not exist is tested separately after the loop.
    SCOPED_TRACE(Text(SQLTimeStampOffsetToUTC(c.A)));
    const int32_t r = CompareSQLTimeStampOffsets(c.A, c.B);
    // Just the sign is compared, so the function may return any magnitude. Swapping the operands
    // must flip the sign, and equal values must stay 0 both ways.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign);
    const int32_t back = CompareSQLTimeStampOffsets(c.B, c.A);
    EXPECT_EQ((back > 0) - (back < 0), -c.Sign);
  }
  EXPECT_THROW(
      CompareSQLTimeStampOffsets(TSO(2021, 2, 29, 1, 0, 0, 0, 1, 0), NullSQLTimeStampOffset),
      EConvertError);
}

TEST(QVTimeStamp, ZoneNormalisationRoundTrips) {
  // The rows push the shift across a day, a leap day and a year boundary, to the first day of year
  // 1, and onto a value without a date.
  const TSQLTimeStampOffset values[] = {
      TSO(2020, 1, 1, 0, 30, 0, 0, 1, 0),     TSO(2020, 12, 31, 23, 30, 5, 7, -5, 30),
      TSO(2020, 3, 1, 0, 10, 0, 0, 0, 30),    TSO(2020, 3, 1, 0, 10, 0, 0, 0, -30),
      TSO(2024, 2, 29, 23, 59, 0, 0, -12, 0), TSO(2021, 6, 1, 12, 0, 0, 0, 14, 0),
      TSO(1, 1, 1, 0, 10, 0, 0, 1, 0),        TSO(0, 0, 0, 0, 10, 0, 0, 0, -45),
      TSO(2021, 6, 1, 12, 0, 0, 0, -5, -30),
  };
  for (const TSQLTimeStampOffset& x : values) {
    const TSQLTimeStamp utc = SQLTimeStampOffsetToUTC(x);
    SCOPED_TRACE(Text(utc));
    TSQLTimeStampOffset y = x;
    // Replaces the date and time fields of y with the UTC ones and leaves the zone of x in place,
    // which is the input SQLTimeStampOffsetFromUTC needs to find the local time again.
    std::memcpy(&y, &utc, sizeof utc);
    EXPECT_TRUE(Same(SQLTimeStampOffsetFromUTC(y),
                     TS(x.Year, x.Month, x.Day, x.Hour, x.Minute, x.Second, x.Fractions)));
  }
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(2020, 1, 1, 0, 30, 0, 0, 1, 0))),
            "2019-12-31 23:30:00.000000000");
  // 00:10 minus 30 minutes is 23:40 of the day before, which is 29 February because 2020 is a leap
  // year.
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(2020, 3, 1, 0, 10, 0, 0, 0, 30))),
            "2020-02-29 23:40:00.000000000");
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(2020, 3, 1, 0, 10, 0, 0, 0, -30))),
            "2020-03-01 00:40:00.000000000");
  EXPECT_EQ(Text(SQLTimeStampOffsetFromUTC(TSO(2020, 12, 31, 23, 30, 0, 0, 5, 30))),
            "2021-01-01 05:00:00.000000000");
  // The 30 minutes count westward together with the -5 hours, so 23:30 plus 5:30 gives 05:00 on
  // the next day and also moves the year.
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(2020, 12, 31, 23, 30, 0, 0, -5, 30))),
            "2021-01-01 05:00:00.000000000");
  // With a zero date the time wraps from 00:10 to 23:10 and the date stays zero.
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(TSO(0, 0, 0, 0, 10, 0, 0, 1, 0))),
            "0000-00-00 23:10:00.000000000");
}

TEST(QVTimeStamp, DateTimeConversions) {
  // Fractions count nanoseconds, so 5 milliseconds become 5000000.
  EXPECT_TRUE(Same(DateTimeToSQLTimeStamp(EncodeDateTime(2020, 5, 6, 7, 8, 9, 5)),
                   TS(2020, 5, 6, 7, 8, 9, 5000000)));
  // In a negative TDateTime the whole part selects the day and the fraction still counts forward
  // from midnight: -1 is 1899-12-29 and .25 is 06:00.
  EXPECT_TRUE(Same(DateTimeToSQLTimeStamp(-1.25), TS(1899, 12, 29, 6)));
  EXPECT_EQ(SQLTimeStampToDateTime(NullSQLTimeStamp), 0);
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(TS(1899, 12, 29, 6)), -1.25);
  // The fraction is cut to whole milliseconds, not rounded: 5999999 nanoseconds give 5 ms.
  EXPECT_DOUBLE_EQ(SQLTimeStampToDateTime(TS(2020, 5, 6, 7, 8, 9, 5999999)),
                   EncodeDateTime(2020, 5, 6, 7, 8, 9, 5));
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2020, 5, 6, 7, 8, 9, 1000000000)), EConvertError);
  // A time without a date passes CheckSQLTimeStamp but has no TDateTime, because the zero date
  // does not encode. The completely blank value is the exception and gives 0.
  EXPECT_THROW(SQLTimeStampToDateTime(TS(0, 0, 0, 12)), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TS(2021, 2, 29)), EConvertError);
  // The zone is stored beside the value and does not shift it: midnight stays midnight here and on
  // the way back.
  const TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(EncodeDate(2020, 1, 2), -3, 30);
  EXPECT_TRUE(Same(o, TSO(2020, 1, 2, 0, 0, 0, 0, -3, 30)));
  EXPECT_DOUBLE_EQ(SQLTimeStampOffsetToDateTime(o), EncodeDate(2020, 1, 2));
  EXPECT_EQ(SQLTimeStampOffsetToDateTime(NullSQLTimeStampOffset), 0);
  // Millisecond rounding never produces 24:00:00.
  const TSQLTimeStamp late = DateTimeToSQLTimeStamp(EncodeDate(2020, 1, 1) + 0.99999999999);
  // The fraction is less than a microsecond short of a full day, so it rounds to 24 hours, which
  // has to carry into the next date.
  EXPECT_TRUE(Same(late, TS(2020, 1, 2)));
}

TEST(QVTimeStamp, Parse) {
  struct TCase {
    const char* Text;
    bool Ok;
    TSQLTimeStamp Expected;
  };
  // Fraction digits are scaled to nanoseconds, so .5 becomes 500000000. Digits after the ninth are
  // accepted if they are zeros, so ...7890 passes and ...7891 fails. A time alone gets the date
  // 1899-12-30, day zero of TDateTime, and not a zero date.
  const TCase cases[] = {
      {"2020-01-01 10:20:05.5", true, TS(2020, 1, 1, 10, 20, 5, 500000000)},
      {"2020-01-01 10:20:05.123456789", true, TS(2020, 1, 1, 10, 20, 5, 123456789)},
      {"2020-01-01 10:20:00.000123", true, TS(2020, 1, 1, 10, 20, 0, 123000)},
      {"2020-01-01 10:20:00.1234567890", true, TS(2020, 1, 1, 10, 20, 0, 123456789)},
      {"2020-01-01 10:20:00.1234567891", false, NullSQLTimeStamp},
      {"2020-01-01 10:20:00.0000000000000000000000001", false, NullSQLTimeStamp},
      {"2020-01-01 10:20:05", true, TS(2020, 1, 1, 10, 20, 5)},
      {"2020-01-01", true, TS(2020, 1, 1)},
      {"10:20", true, TS(1899, 12, 30, 10, 20)},
      {"2020-01-01 01:02:03 PM", true, TS(2020, 1, 1, 13, 2, 3)},
      {"garbage", false, NullSQLTimeStamp},
      {"2021-02-29 10:00:00", false, NullSQLTimeStamp},
      {"2021-02-28 24:00:00", false, NullSQLTimeStamp},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Starts from a non-blank value, so the rejected rows also prove that a failed parse clears
    // the result.
    TSQLTimeStamp t = TS(1, 2, 3);
    EXPECT_EQ(TryStrToSQLTimeStamp(c.Text, t, 3), c.Ok);
    EXPECT_TRUE(Same(t, c.Expected)) << Text(t);
  }
  // Empty text is the exception to that: this form returns false and leaves the result alone,
  // while the form taking explicit settings clears it.
  TSQLTimeStamp untouched = TS(1, 2, 3);
  EXPECT_FALSE(TryStrToSQLTimeStamp("", untouched));
  EXPECT_TRUE(Same(untouched, TS(1, 2, 3)));
  EXPECT_FALSE(TryStrToSQLTimeStampFmt("", untouched, DefaultFormatSettings()));
  EXPECT_TRUE(Same(untouched, NullSQLTimeStamp));

  TFormatSettings de = DefaultFormatSettings();
  de.DateSeparator = '.';
  de.ShortDateFormat = "dd.mm.yyyy";
  de.DecimalSeparator = ',';
  TSQLTimeStamp t{};
  ASSERT_TRUE(TryStrToSQLTimeStampFmt("02.03.2021 07:08:09,25", t, de));
  EXPECT_TRUE(Same(t, TS(2021, 3, 2, 7, 8, 9, 250000000)));
  // Leading zeros keep their place value: ,000123 is 123 microseconds, hence 123000 nanoseconds.
  EXPECT_EQ(ExtractFractionDigits("02.03.2021 07:08:09,000123", de), 123000u);
  EXPECT_EQ(ExtractFractionDigits("2020-01-01 10:20:05", DefaultFormatSettings()), 0u);

  try {
    StrToSQLTimeStamp("garbage");
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Could not parse SQL TimeStamp string");
  }
  EXPECT_TRUE(Same(StrToSQLTimeStamp("2020-01-01 10:00"), TS(2020, 1, 1, 10)));
}

TEST(QVTimeStamp, ParseOffset) {
  struct TCase {
    const char* Text;
    bool Ok;
    TSQLTimeStampOffset Expected;
  };
  // The zone may be written as +hh:mm, +hhmm or +hh, and a missing one means 0. For -00:30 the
  // sign moves to the minute, since hour 0 cannot carry it. Trailing blanks and PM must not be
  // mistaken for a zone. Anything outside -12:00 to +14:00, or with single digits as in +5:3, is
  // rejected.
  const TCase cases[] = {
      {"2020-01-01 10:00:00 -05:30", true, TSO(2020, 1, 1, 10, 0, 0, 0, -5, 30)},
      {"2020-01-01 10:00:00 +02:00", true, TSO(2020, 1, 1, 10, 0, 0, 0, 2, 0)},
      {"2020-01-01 10:00:00 -00:30", true, TSO(2020, 1, 1, 10, 0, 0, 0, 0, -30)},
      {"2020-01-01 10:00:00 +00:30", true, TSO(2020, 1, 1, 10, 0, 0, 0, 0, 30)},
      {"2020-01-01 10:00:00   +0545", true, TSO(2020, 1, 1, 10, 0, 0, 0, 5, 45)},
      {"2020-01-01 10:00:00 -08", true, TSO(2020, 1, 1, 10, 0, 0, 0, -8, 0)},
      {"2020-01-01 10:00:00 +14:00", true, TSO(2020, 1, 1, 10, 0, 0, 0, 14, 0)},
      {"2020-01-01 10:00:00.25 +01:00", true, TSO(2020, 1, 1, 10, 0, 0, 250000000, 1, 0)},
      {"2020-01-01 10:00:00", true, TSO(2020, 1, 1, 10, 0, 0, 0, 0, 0)},
      {"2020-01-01 10:00:00  ", true, TSO(2020, 1, 1, 10, 0, 0, 0, 0, 0)},
      {"2020-01-01 10:00:00 PM", true, TSO(2020, 1, 1, 22, 0, 0, 0, 0, 0)},
      {"2020-01-01", true, TSO(2020, 1, 1, 0, 0, 0, 0, 0, 0)},
      {"2020-01-01 10:00:00 +25:00", false, NullSQLTimeStampOffset},
      {"2020-01-01 10:00:00 -13:00", false, NullSQLTimeStampOffset},
      {"2020-01-01 10:00:00 +14:30", false, NullSQLTimeStampOffset},
      {"2020-01-01 10:00:00 +05:60", false, NullSQLTimeStampOffset},
      {"2020-01-01 10:00:00 +5:3", false, NullSQLTimeStampOffset},
      {"2020-01-01 10:00:00 +", false, NullSQLTimeStampOffset},
      {"2020-01-01 10:00:00 x05:00", false, NullSQLTimeStampOffset},
      {"2020-01-01 10:00:00.1234567891 +01:00", false, NullSQLTimeStampOffset},
      {"garbage", false, NullSQLTimeStampOffset},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // All fields are preset, the zone too, so a failed parse that cleared just part of the record
    // would show up.
    TSQLTimeStampOffset t = TSO(1, 2, 3, 4, 5, 6, 7, 8, 9);
    bool ok = false;
    EXPECT_NO_THROW(ok = TryStrToSQLTimeStampOffset(c.Text, t, 3));
    EXPECT_EQ(ok, c.Ok);
    EXPECT_TRUE(Same(t, c.Expected)) << Text(SQLTimeStampOffsetToUTC(t));
  }
  TSQLTimeStampOffset untouched = TSO(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("", untouched));
  EXPECT_EQ(untouched.TimeZoneMinute, 9);
  try {
    StrToSQLTimeStampOffset("2020-01-01 10:00:00 +25:00");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Could not parse SQL TimeStamp Offset string");
  }
  // Explicit settings: day-first dates and a full stop between the time fields.
  TFormatSettings de = DefaultFormatSettings();
  de.DateSeparator = '.';
  de.ShortDateFormat = "dd.mm.yyyy";
  de.TimeSeparator = '.';
  de.DecimalSeparator = ',';
  TSQLTimeStampOffset t{};
  // The full stop separates both the date and the time fields here, so the comma is what marks the
  // fraction.
  ASSERT_TRUE(TryStrToSQLTimeStampOffset("02.03.2021 07.08.09,5 -03:30", t, de));
  EXPECT_TRUE(Same(t, TSO(2021, 3, 2, 7, 8, 9, 500000000, -3, 30)));
  EXPECT_TRUE(
      Same(StrToSQLTimeStampOffset("02.03.2021 07.08", de), TSO(2021, 3, 2, 7, 8, 0, 0, 0, 0)));
  // Year-first text does not fit the day-first short date format, so it raises even though the
  // zone is well formed.
  EXPECT_THROW(StrToSQLTimeStampOffset("2021-03-02 07:08 +01:00", de), EConvertError);
  // Parsing and normalising agree: -00:30 is west of UTC.
  const TSQLTimeStampOffset west = StrToSQLTimeStampOffset("2020-01-01 10:00:00 -00:30");
  EXPECT_EQ(Text(SQLTimeStampOffsetToUTC(west)), "2020-01-01 10:30:00.000000000");
}

TEST(QVTimeStamp, Format) {
  const TFormatSettings& fs = DefaultFormatSettings();
  struct TCase {
    const char* Format;
    TSQLTimeStamp Value;
    const char* Expected;
  };
  // Month 3 and minute 5 differ, so an mm resolved the wrong way shows in the output, and 13 hours
  // tells the 12-hour clock from the 24-hour one.
  const TSQLTimeStamp v = TS(2005, 3, 7, 13, 5, 9, 5000000);
  // mm means minutes after hh with just a separator between, and the month otherwise: hh:mm gives
  // 13:05, but hh x mm gives 13 x 03. An AM/PM designator switches h to the 12-hour clock, where 0
  // is shown as 12. The z run takes leading digits of the nine-digit fraction, so 123 nanoseconds
  // under zzzzzz print 000000. An open quote makes the rest literal, and a month without a name
  // falls back to its number.
  const TCase cases[] = {
      {"", v, "2005-03-07 13:05:09"},
      {"C", v, "2005-03-07 13:05:09"},
      {"c", TS(2005, 3, 7), "2005-03-07"},
      {"hh:mm", v, "13:05"},
      {"hh x mm", v, "13 x 03"},
      {"h:nn AM/PM", v, "1:05 PM"},
      {"h:nn am/pm", TS(2005, 3, 7, 0, 5), "12:05 am"},
      {"h:nn a/p", TS(2005, 3, 7, 12, 5), "12:05 p"},
      {"h:nn ampm", TS(2005, 3, 7, 11, 5), "11:05 AM"},
      {"h:nn", v, "13:05"},
      {"hh 'h:nn am/pm' nn", v, "13 h:nn am/pm 05"},  // no designator outside the quotes
      {"'at' hh", v, "at 13"},
      {"\"yy\" yy", v, "yy 05"},
      {"'unterminated hh", v, "unterminated hh"},
      {"yy", v, "05"},
      {"yyy", v, "2005"},
      {"y", v, "05"},
      {"yyyy", TS(33, 1, 1), "0033"},
      {"zzz", v, "005"},
      {"z", TS(1, 1, 1, 0, 0, 0, 123000000), "1"},
      {"zzzzzzzzz", TS(1, 1, 1, 0, 0, 0, 123456789), "123456789"},
      {"zzzzzzzzzzzz", TS(1, 1, 1, 0, 0, 0, 123456789), "123456789"},
      {"zzzzzz", TS(1, 1, 1, 0, 0, 0, 123), "000000"},
      {"d/m/yy", v, "7-3-05"},
      {"dd mmm mmmm", v, "07 Mar March"},
      {"ddd dddd aaa aaaa", v, "Mon Monday Mon Monday"},
      {"ddddd", v, "2005-03-07"},
      {"dddddd", v, "Monday, March 7, 2005"},
      {"t", v, "13:05"},
      {"tt", v, "13:05:09"},
      {"mmm", TS(2005, 13, 1), "13"},
      {"hh:nn:ss", TS(0, 0, 0, 99, 99, 99), "99:99:99"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Format);
    EXPECT_EQ(SQLTimeStampToStr(c.Format, c.Value, fs), c.Expected);
  }
  // The depth limit: ddddd inside the short date format expands to nothing through C.
  TFormatSettings nested = fs;
  nested.ShortDateFormat = "yyyy ddddd";
  // C expands to the short date format, whose own ddddd would expand to itself again without end.
  // The limit drops that inner one, leaving the year and the blank. The time is zero, so C adds no
  // time part.
  EXPECT_EQ(SQLTimeStampToStr("C", TS(2005, 3, 7), nested), "2005 ");
  EXPECT_EQ(SQLTimeStampToStr("ddddd", TS(2005, 3, 7), nested), "2005 ");
  // Separators that are the zero character write nothing.
  TFormatSettings none = fs;
  none.DateSeparator = '\0';
  none.TimeSeparator = '\0';
  EXPECT_EQ(SQLTimeStampToStr("yyyy/mm/dd hh:nn", v, none), "20050307 1305");
  // Day names need a date that encodes.
  try {
    // Numeric specifiers print whatever the fields hold, but the weekday has to be computed from a
    // real date, and this value has none.
    SQLTimeStampToStr("dddd", TS(0, 0, 0, 10), fs);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "0-0-0 is not a valid date specification");
  }
  // Long output goes through the overflow path intact.
  std::string longFormat, expected;
  // 200 repeats of 11 characters make 2200 characters of format and as many of output.
  for (int i = 0; i < 200; ++i) {
    longFormat += "yyyy-mm-dd|";
    expected += "2005-03-07|";
  }
  EXPECT_EQ(SQLTimeStampToStr(longFormat, v, fs), expected);
  // Position helpers: one byte is one character.
  EXPECT_EQ(BytePosToCharPos("abc", 2), 2);
  // Positions count from 1, and one past the end or below 1 gives 0. Lengths are clamped instead:
  // 5 bytes of a 3-byte text count as 3.
  EXPECT_EQ(BytePosToCharPos("abc", 4), 0);
  EXPECT_EQ(CharPosToBytePos("abc", 0), 0);
  EXPECT_EQ(ByteLenToCharLen("abc", 5), 3);
  EXPECT_EQ(CharLenToByteLen("abc", 0), 0);
  EXPECT_EQ(CharLenToByteLen("abc", 2), 2);
}

// Random text built from the characters the parsers look at: the Try forms never raise, and
// whatever they accept is valid and reads back the same after formatting.
TEST(QVTimeStamp, ParsersSurviveRandomText) {
  // Repeated characters are drawn more often, which favours the separators and signs that steer
  // the parsers.
  const std::string alphabet = "0123456789::::--++..  ,/TAMPZamp";
  const std::string seeds[] = {"2020-01-01 10:00:00.5 +01:00", "Sun, 06 Nov 1994 08:49:37 GMT",
                               "1899-12-29 06:00 PM", "12:30:59.123456789 -00:30"};
  // The standard fixes the output of mt19937 for a given seed, and the values are reduced with a
  // plain remainder, so a failing text comes up again on the next run.
  std::mt19937 rng(7);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[static_cast<size_t>(i) % 4];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // The test for empty text protects the remainder below: an erase can remove the last
    // character, and a size of 0 would divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    SCOPED_TRACE(text);
    TSQLTimeStamp ts{};
    TSQLTimeStampOffset tso{};
    TDateTime dt = 0;
    bool ok = false;
    ASSERT_NO_THROW(ok = TryStrToSQLTimeStamp(text, ts));
    if (ok) {
      ++accepted;
      ASSERT_TRUE(IsValidSQLTimeStamp(ts));
      TSQLTimeStamp back{};
      // The nine fraction digits make the text lossless, so the second parse must restore
      // identical bytes. A time-only input works as well, because parsing already gave it the date
      // 1899-12-30.
      ASSERT_TRUE(
          TryStrToSQLTimeStamp(SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzzzzzzzz", ts), back));
      ASSERT_TRUE(Same(back, ts));
    }
    ASSERT_NO_THROW(ok = TryStrToSQLTimeStampOffset(text, tso));
    if (ok) {
      ASSERT_TRUE(IsValidSQLTimeStampOffset(tso));
      // The validity range lies inside the range of the check, so an accepted value must pass both
      // and must also normalise to UTC without raising.
      ASSERT_NO_THROW(CheckSQLTimeStampOffset(tso));
      ASSERT_NO_THROW(SQLTimeStampOffsetToUTC(tso));
    }
    ASSERT_NO_THROW(ok = TryStrToDateTime(text, dt));
    if (ok) {
      // The accepted range is half open: MinDateTime itself is allowed, MaxDateTime is not.
      ASSERT_GE(dt, MinDateTime);
      ASSERT_LT(dt, MaxDateTime);
    }
    // The HTTP date parser gets its own copy, so text reaches the next call unchanged. For these
    // two calls the results are ignored; the test is that they do not raise.
    std::string rest = text;
    ASSERT_NO_THROW(ParseHttpDate(rest, dt));
    ASSERT_NO_THROW(TimeZoneToOffset(text));
  }
  // Keeps the test from passing emptily: if the plain parser rejected nearly everything, the
  // round-trip checks above would hardly run.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace tvx
