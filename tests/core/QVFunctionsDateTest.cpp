/*
 * Checks HTTP date text in both directions, zone, day and month names, and arithmetic on dates
 * held as day counts from 1899-12-30. Before that day the fraction is still a time of day, so
 * -1.25 means 1899-12-29 06:00. Parsing leaves the zone text in the caller's string and does not
 * apply it; turning a zone into an offset is a separate step. Expectations that involve local time
 * are built from the current UTC offset, so they do not depend on one particular TZ.
 */
#include "core/QVFunctionsDate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tvx {
namespace {

const TDateTime KMoment = EncodeDateTime(1994, 11, 6, 8, 49, 37, 0);

// ParseHttpDate takes its string in and out: it consumes the date and time and leaves the zone
// text, with outer blanks removed, which Rest holds.
TEST(QVFunctionsDate, ParseHttpDateForms) {
  struct TCase {
    const char* Text;
    TDateTime Expected;
    const char* Rest;
  };
  // Two-digit years split at 50: 49 gives 2049 and 50 gives 1950, while the four-digit 0999 is
  // taken literally. 12 AM is midnight. The day name is not compared with the date: "Mon" is
  // accepted for 0999-01-01, which HttpDateText below formats as "Tue".
  const TCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", KMoment, "GMT"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", KMoment, "GMT"},
      {"Sun Nov  6 08:49:37 1994", KMoment, ""},
      {"  Sun,06 Nov 1994 08:49:37 +0100  ", KMoment, "+0100"},
      {"06 Nov 1994 08:49:37 GMT", KMoment, "GMT"},
      {"Sun, 06 Nov 1994 08.49.37 GMT", KMoment, "GMT"},
      {"Sun, 06 nov 1994 08:49:37 PM GMT", EncodeDateTime(1994, 11, 6, 20, 49, 37, 0), "GMT"},
      {"Sun, 06 Nov 1994 12:00:00 AM EST", EncodeDate(1994, 11, 6), "EST"},
      {"Sun, 06 Nov 1994 08:49:37PM", EncodeDateTime(1994, 11, 6, 20, 49, 37, 0), ""},
      // A zone name that contains AM or PM is no designator.
      {"Sun, 06 Nov 1994 08:49:37 AMT", KMoment, "AMT"},
      {"Sun, 06 Nov 1994 08:49:37 PMDT", KMoment, "PMDT"},
      {"Thu, 01 Jan 2049 00:00:00 GMT", EncodeDate(2049, 1, 1), "GMT"},
      {"Thu, 01-Jan-49 00:00:00 GMT", EncodeDate(2049, 1, 1), "GMT"},
      {"Sun, 01-Jan-50 00:00:00 GMT", EncodeDate(1950, 1, 1), "GMT"},
      {"Mon, 01 Jan 0999 10:00:00 GMT", EncodeDateTime(999, 1, 1, 10, 0, 0, 0), "GMT"},
      {"Fri, 29 Dec 1899 06:00:00 GMT", -1.25, "GMT"},
      {"3 F\xC3\xA9vr 2020", EncodeDate(2020, 2, 3), ""},
      {"3 MRZ 2020 10:00", EncodeDateTime(2020, 3, 3, 10, 0, 0, 0), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string s = c.Text;
    TDateTime dt = -1;
    // ASSERT leaves the whole test, so the rows after a text that fails to parse are not run.
    ASSERT_TRUE(ParseHttpDate(s, dt));
    EXPECT_NEAR(dt, c.Expected, 1e-9);
    EXPECT_EQ(s, c.Rest);
  }
  const char* bad[] = {"",
                       "   ",
                       "Sun, 31 Feb 1994 08:49:37 GMT",
                       "Sun, 06 Nov 1994 25:00:00 GMT",
                       "Sun Nov 6 08:49:37 year",
                       "Sun, 06 Foo 1994 08:49:37 GMT"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    std::string s = b;
    // Starts at a value other than 0 to show that a failed parse resets the output.
    TDateTime dt = 7;
    EXPECT_FALSE(ParseHttpDate(s, dt));
    EXPECT_EQ(dt, 0);
    EXPECT_EQ(HttpDateToDateTime(b), 0);
  }
  // The +0100 is dropped, not applied: the result stays at 08:49:37.
  EXPECT_NEAR(HttpDateToDateTime("Sun, 06 Nov 1994 08:49:37 +0100"), KMoment, 1e-9);
}

TEST(QVFunctionsDate, HttpDateText) {
  EXPECT_EQ(DateTimeToHttpGmt(KMoment), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(DateTimeToHttpGmt(-1.25), "Fri, 29 Dec 1899 06:00:00 GMT");
  // This form pads the day to two digits and the year to four; DateTimeToHttpStr below writes the
  // day unpadded.
  EXPECT_EQ(DateTimeToHttpGmt(EncodeDate(999, 1, 1)), "Tue, 01 Jan 0999 00:00:00 GMT");
  const std::string local = DateTimeToHttpStr(KMoment, true);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The prefix
  // is 25 characters long, so the zone starts at index 25.
  EXPECT_EQ(local.rfind("Sun, 6 Nov 1994 08:49:37 ", 0), 0u) << local;
  EXPECT_EQ(local.substr(25), FormatZone(GetUtcOffsetMinutes(), true));
  // Round trip through the parser.
  std::string s = DateTimeToHttpGmt(KMoment);
  TDateTime dt = 0;
  ASSERT_TRUE(ParseHttpDate(s, dt));
  EXPECT_NEAR(dt, KMoment, 1e-9);
  // Day -693593 is 0001-01-01, so -700000 lies before year 1 and cannot be formatted.
  EXPECT_THROW(DateTimeToHttpGmt(-700000.0), EAssertionFailed);
}

TEST(QVFunctionsDate, ZonesAndOffsets) {
  EXPECT_EQ(FormatZone(-90, false), "-0130");
  EXPECT_EQ(FormatZone(0, true), "GMT");
  EXPECT_EQ(FormatZone(0, false), "+0000");
  EXPECT_EQ(FormatZone(330, true), "+0530");
  EXPECT_EQ(TwoDigits(5), "05");
  EXPECT_EQ(TwoDigits(59), "59");
  struct TZone {
    const char* Text;
    double Hours;
  };
  // Names match in any letter case, and just the first word counts. Unknown names and malformed or
  // out-of-range offsets give 0, which a caller cannot tell from GMT.
  const TZone zones[] = {
      {"+05:30", 5.5},
      {"-0800", -8},
      {"+01", 1},
      {"GMT", 0},
      {"UT", 0},
      // RFC 5322 names win over the Australian entries of the table.
      {"EST", -5},
      {"EDT", -4},
      {"CST", -6},
      {"CDT", -5},
      {"MST", -7},
      {"MDT", -6},
      {"PST", -8},
      {"PDT", -7},
      {"est", -5},
      {"ACDT", 10.5},
      {"NPT", 5.75},
      {"IST", 1},
      {"chst", 10},
      {"HAT", -2.5},
      {"  CET  trailing", 1},
      {"Nowhere", 0},
      {"", 0},
      {"+5:30", 0},
      {"+2500", 0},
      {"+ab00", 0},
  };
  for (const TZone& z : zones) {
    SCOPED_TRACE(z.Text);
    // Offsets are fractions of a day, so "+05:30" is 5.5 / 24.
    EXPECT_NEAR(TimeZoneToOffset(z.Text), z.Hours / 24, 1e-12);
  }
  // An unknown name gives "-0000", which as text still differs from the "+0000" of a known zero
  // offset.
  EXPECT_EQ(ZoneNameToOffset("Nowhere"), "-0000");
  EXPECT_EQ(ZoneNameToOffset("AMST"), "-0300");
  // Days count from Sunday = 1, and 0 means not found; the full name "Sunday" is not accepted.
  EXPECT_EQ(DayNameToIndex("sun"), 1);
  EXPECT_EQ(DayNameToIndex("SAT"), 7);
  EXPECT_EQ(DayNameToIndex("Sunday"), 0);
  // Accented names are accepted both as Latin-1 bytes (C9) and as UTF-8 (C3 89). One literal is
  // split before its "C" because a hex escape would otherwise absorb that letter as another digit.
  const std::pair<const char*, int32_t> months[] = {
      {"", 0},
      {"jan", 1},
      {"Sept", 9},
      {"AGTO", 8},
      {"okt", 10},
      {"MEI", 5},
      {"avg", 8},
      {"F\xC9V", 2},
      {"f\xe9vr", 2},
      {"ao\xc3\xbbt", 8},
      {"D\xC3\x89"
       "C",
       12},
      {"January", 0},
      {"X", 0},
  };
  for (const auto& [name, month] : months) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MonthNameToIndex(name), month);
  }
  EXPECT_TRUE(IsInteger("  -42"));
  EXPECT_TRUE(IsInteger("9223372036854775807"));
  EXPECT_FALSE(IsInteger("9223372036854775808"));
  EXPECT_FALSE(IsInteger("12a"));
  EXPECT_FALSE(IsInteger(""));
}

TEST(QVFunctionsDate, DayArithmetic) {
  struct TCase {
    TDateTime A, B, Expected;
  };
  // The first row in steps: -1.25 lies 0.75 days before day 0, adding 0.5 leaves 0.25 before it,
  // and that is day -1 at 18:00, written -1.75. Plain addition would give -0.75.
  const TCase cases[] = {
      {-1.25, 0.5, -1.75},  // 1899-12-29 06:00 + 12 h
      {-1.75, 0.5, 0.25},   // crossing the epoch forward
      {1.25, -0.5, 0.75},  {-1.25, -0.5, -2.75}, {10.5, 2.25, 12.75}, {-10.5, 3, -7.5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.A);
    EXPECT_NEAR(DateTimeAdd(c.A, c.B), c.Expected, 1e-12);
  }
  // Two days before 0001-01-01 12:00 would leave the supported range, so the result stops at the
  // numerically lowest value of that first day.
  EXPECT_NEAR(DateTimeAddClamped(-693593.5, -2), -693593.99999999, 1e-12);
  EXPECT_NEAR(UtcToLocal(KMoment), KMoment + GetUtcOffsetSeconds() / 86400.0, 1e-9);

  // Transition rules: last Sunday of March 2024 at 02:00, second Sunday of March 2024.
  EXPECT_NEAR(NthWeekdayOfMonth(2024, 3, 0, 5, 2, 0, 0, 0), EncodeDateTime(2024, 3, 31, 2, 0, 0, 0),
              1e-9);
  EXPECT_NEAR(NthWeekdayOfMonth(2024, 3, 0, 2, 2, 0, 0, 0), EncodeDateTime(2024, 3, 10, 2, 0, 0, 0),
              1e-9);
  EXPECT_NEAR(NthWeekdayOfMonth(2024, 11, 0, 1, 2, 0, 0, 0),
              EncodeDateTime(2024, 11, 3, 2, 0, 0, 0), 1e-9);
  // 5 means the last such weekday, not strictly the fifth: October 2024 has four Sundays, and the
  // 27th is the fourth. Weekday 0 is Sunday.
  EXPECT_NEAR(NthWeekdayOfMonth(2024, 10, 0, 5, 3, 0, 0, 0),
              EncodeDateTime(2024, 10, 27, 3, 0, 0, 0), 1e-9);
  EXPECT_NEAR(NthWeekdayOfMonth(2024, 9, 0, 1, 0, 0, 0, 0),  // September 1st is a Sunday
              EncodeDate(2024, 9, 1), 1e-9);
  EXPECT_NEAR(NthWeekdayOfMonth(2024, 6, 0, 5, 0, 0, 0, 0),  // June 30th is a Sunday
              EncodeDate(2024, 6, 30), 1e-9);
  EXPECT_NEAR(NthWeekdayOfMonth(1899, 12, 5, 5, 6, 0, 0, 0), -1.25, 1e-9);  // last Friday
}

TEST(QVFunctionsDate, Ticks) {
  const int64_t t0 = GetTickCountMs();
  EXPECT_GT(t0, 1577836800000);  // after 2020-01-01
  EXPECT_GE(TickDiff(t0, GetTickCountMs()), 0);
  // The unsigned form survives a counter wrap: 16 ticks up to the wrap and 16 after it make 0x20.
  // The signed form below keeps a negative difference.
  EXPECT_EQ(TickDiff(uint32_t{0xFFFFFFF0u}, uint32_t{0x10u}), 0x20u);
  EXPECT_EQ(TickDiff(int64_t{100}, int64_t{40}), -60);
}

}  // namespace
}  // namespace tvx
