// Cases that run under a given TZ (see tests/core/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/TestTools.h"
#include "core/QVFunctionsDate.h"
#include "core/QVTimeStamp.h"

namespace tvx {
namespace {

// A plain day count with no zone attached; each case decides whether it stands for UTC or for
// local time.
const TDateTime KMoment = EncodeDateTime(1994, 11, 6, 8, 49, 37, 0);

// Empty when the process runs under the zone (and its data is installed), else the reason.
std::string ZoneMissing(const char* name, bool needsData) {
  const char* tz = std::getenv("TZ");
  if (!tz || std::string(tz) != name) return std::string("runs with TZ=") + name;
  // C libraries commonly fall back to UTC when a named zone has no data file, so without this
  // check the case would fail on a wrong offset instead of being skipped.
  if (needsData && !std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / name))
    return std::string("time-zone data for ") + name + " is not installed";
  return {};
}

// Has to be a macro: GTEST_SKIP returns from the function it is expanded in, and that must be the
// test body.
#define REQUIRE_ZONE(name, needsData)                         \
  do {                                                        \
    const std::string missing = ZoneMissing(name, needsData); \
    if (!missing.empty()) GTEST_SKIP() << missing;            \
  } while (0)

// The offset that date(1) reports now, in minutes.
int32_t SystemOffsetMinutes() {
  const test::TCommandResult r = test::RunCommand("date +%z");
  // INT32_MIN equals no real offset, so a failed command makes the comparison fail. Five
  // characters cover a text like "+0530"; a line end after it is ignored.
  if (r.ExitCode != 0 || r.Output.size() < 5) return INT32_MIN;
  const int32_t h = (r.Output[1] - '0') * 10 + (r.Output[2] - '0');
  const int32_t m = (r.Output[3] - '0') * 10 + (r.Output[4] - '0');
  // The sign applies to the whole sum: "-0330" gives -(3 * 60 + 30) = -210.
  return (r.Output[0] == '-' ? -1 : 1) * (h * 60 + m);
}

TEST(DateEnv, Kolkata) {
  REQUIRE_ZONE("Asia/Kolkata", true);
  EXPECT_EQ(GetUtcOffsetSeconds(), 19800);
  EXPECT_EQ(GetUtcOffsetMinutes(), 330);
  EXPECT_NEAR(UtcToLocal(KMoment), KMoment + 5.5 / 24, 1e-9);
  EXPECT_NEAR(HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT"), KMoment + 5.5 / 24, 1e-9);
  // 08:49:37 +0530 is 03:19:37 UTC, and the local zone adds the same 5:30 back.
  EXPECT_NEAR(HttpDateToLocal("Sun, 06 Nov 1994 08:49:37 +0530"), KMoment, 1e-9);
  // Before 1899-12-30 the time of day still moves forward.
  EXPECT_NEAR(HttpDateToLocal("Fri, 29 Dec 1899 06:00:00 GMT"), -1 - 11.5 / 24, 1e-9);
  // A failed parse yields a bare 0; the zone offset is not added to it.
  EXPECT_EQ(HttpDateToLocal("not a date"), 0);
  EXPECT_EQ(DateTimeToHttpStr(KMoment, true), "Sun, 6 Nov 1994 08:49:37 +0530");
  const TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(KMoment);
  EXPECT_EQ(o.TimeZoneHour, 5);
  EXPECT_EQ(o.TimeZoneMinute, 30);
  EXPECT_EQ(SQLTimeStampToStr("hh:nn", SQLTimeStampOffsetToUTC(o)), "03:19");
}

TEST(DateEnv, StJohns) {
  REQUIRE_ZONE("America/St_Johns", true);
  const int32_t m = GetUtcOffsetMinutes();
  // -210 is standard time and -150 daylight time; which one holds depends on the day of the run.
  EXPECT_TRUE(m == -210 || m == -150) << m;
  EXPECT_EQ(m, SystemOffsetMinutes());
  const TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(KMoment);
  EXPECT_EQ(o.TimeZoneHour, m / 60);  // -3 or -2
  // The minutes stay positive here because the hour is not zero and already carries the sign.
  EXPECT_EQ(o.TimeZoneMinute, 30);
  EXPECT_EQ(FormatZone(m, true), m == -210 ? "-0330" : "-0230");
  EXPECT_EQ(DateTimeToHttpStr(KMoment, false).substr(25), FormatZone(m, false));
  // Back to UTC and into the zone again.
  const TSQLTimeStamp utc = SQLTimeStampOffsetToUTC(o);
  TSQLTimeStampOffset again = o;
  // Overwrites just the leading timestamp with the UTC one and keeps the zone fields of o. This
  // needs TSQLTimeStampOffset to begin with the layout of TSQLTimeStamp.
  std::memcpy(&again, &utc, sizeof utc);
  EXPECT_EQ(SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss", SQLTimeStampOffsetFromUTC(again)),
            "1994-11-06 08:49:37");
}

// A POSIX zone 30 minutes west of UTC: the sign lives in the minute field.
TEST(DateEnv, HalfHourWest) {
  REQUIRE_ZONE("<-0030>0:30", false);
  EXPECT_EQ(GetUtcOffsetMinutes(), -30);
  const TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(KMoment);
  EXPECT_EQ(o.TimeZoneHour, 0);
  EXPECT_EQ(o.TimeZoneMinute, -30);
  EXPECT_EQ(SQLTimeStampToStr("hh:nn", SQLTimeStampOffsetToUTC(o)), "09:19");
  EXPECT_EQ(FormatZone(GetUtcOffsetMinutes(), true), "-0030");
  EXPECT_NEAR(UtcToLocal(KMoment), KMoment - 0.5 / 24, 1e-9);
}

TEST(DateEnv, Utc) {
  REQUIRE_ZONE("UTC", false);
  EXPECT_EQ(GetUtcOffsetSeconds(), 0);
  EXPECT_EQ(DateTimeToHttpStr(KMoment, true), "Sun, 6 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(DateTimeToHttpStr(KMoment, false), "Sun, 6 Nov 1994 08:49:37 +0000");
  EXPECT_NEAR(HttpDateToLocal("Fri, 29 Dec 1899 06:00:00 +0100"), -1 - 5.0 / 24, 1e-9);
  // 00:30 +0100 is 23:30 UTC on the day before, so the date moves to day -1 and the time is
  // counted away from zero: -1 - 23.5 / 24.
  EXPECT_NEAR(HttpDateToLocal("Sat, 30 Dec 1899 00:30:00 +0100"), -1 - 23.5 / 24, 1e-9);
  const TSQLTimeStampOffset o = DateTimeToSQLTimeStampOffset(KMoment);
  EXPECT_EQ(o.TimeZoneHour, 0);
  EXPECT_EQ(o.TimeZoneMinute, 0);
}

}  // namespace
}  // namespace tvx
