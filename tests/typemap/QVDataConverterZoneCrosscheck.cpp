// Cross-check of the offset timestamp shifts against Python's zoneinfo and datetime: the local
// zone label equals the zone's offset now, and 10^3 random offset values moved to local time
// equal datetime arithmetic. Meaningful under a TZ set by the CTest entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "common/TestTools.h"
#include "core/QVFunctionsDate.h"
#include "core/QVTimeStamp.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

constexpr const char* kZoneScript = R"PY(
import sys, datetime
from zoneinfo import ZoneInfo
zone = sys.argv[1]
m = int(datetime.datetime.now(ZoneInfo(zone)).utcoffset().total_seconds() // 60)
print(m)
for line in sys.stdin:
    y, mo, d, h, mi, s, zh, zm = (int(x) for x in line.split())
    z = zh * 60 + zm if zh > 0 else (zh * 60 - zm if zh < 0 else zm)
    t = datetime.datetime(y, mo, d, h, mi, s) + datetime.timedelta(minutes=m - z)
    print(t.year, t.month, t.day, t.hour, t.minute, t.second)
)PY";

TEST(ZoneCrosscheck, ShiftsAndLabels) {
  const char* tz = std::getenv("TZ");
  if (!tz || !*tz) GTEST_SKIP() << "run by the CTest entries with TZ set";
  if (test::DebianPython().empty()) GTEST_SKIP() << "/usr/bin/python3 not found";
  std::mt19937 rng(2020);
  std::vector<TSQLTimeStampOffset> values;
  std::ostringstream input;
  for (int i = 0; i < 1000; ++i) {
    TSQLTimeStampOffset v{};
    v.Year = static_cast<uint16_t>(1800 + rng() % 300);
    v.Month = static_cast<uint16_t>(1 + rng() % 12);
    v.Day = static_cast<uint16_t>(1 + rng() % 28);
    v.Hour = static_cast<uint16_t>(rng() % 24);
    v.Minute = static_cast<uint16_t>(rng() % 60);
    v.Second = static_cast<uint16_t>(rng() % 60);
    v.Fractions = rng() % 1000000000u;
    v.TimeZoneHour = static_cast<int16_t>(static_cast<int>(rng() % 27) - 12);
    v.TimeZoneMinute = static_cast<int16_t>(rng() % 60);
    values.push_back(v);
    input << v.Year << ' ' << v.Month << ' ' << v.Day << ' ' << v.Hour << ' ' << v.Minute << ' '
          << v.Second << ' ' << v.TimeZoneHour << ' ' << v.TimeZoneMinute << '\n';
  }
  test::TTempDir dir;
  const auto path = dir / "zones.py";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(kZoneScript, f);
  std::fclose(f);
  const auto r = test::RunCommandWithInput(
      test::DebianPython() + " " + test::ShellQuote(path.string()) + " " + test::ShellQuote(tz),
      input.str());
  ASSERT_EQ(r.ExitCode, 0);
  std::istringstream out(r.Output);
  int m = 0;
  out >> m;
  EXPECT_EQ(GetUtcOffsetMinutes(), m);
  // The label of a timestamp without a zone.
  const TSQLTimeStamp plain{2020, 6, 1, 10, 0, 0, 0};
  TSQLTimeStampOffset labelled{};
  TConvertInfo l;
  l.Source = &plain;
  l.Dest = &labelled;
  ASSERT_EQ(C::SQLTimeStampToSQLTimeStampOffset(l), csSuccess);
  const int label =
      labelled.TimeZoneHour * 60 + (labelled.TimeZoneHour < 0 ? -1 : 1) * labelled.TimeZoneMinute;
  EXPECT_EQ(labelled.TimeZoneHour == 0 ? labelled.TimeZoneMinute : label, m);
  for (const TSQLTimeStampOffset& v : values) {
    int y, mo, d, h, mi, s;
    ASSERT_TRUE(out >> y >> mo >> d >> h >> mi >> s);
    TSQLTimeStamp local{};
    TConvertInfo info;
    info.Source = &v;
    info.Dest = &local;
    ASSERT_EQ(C::SQLTimeStampOffsetToSQLTimeStamp(info), csSuccess);
    EXPECT_EQ((std::vector<int>{local.Year, local.Month, local.Day, local.Hour, local.Minute,
                                local.Second}),
              (std::vector<int>{y, mo, d, h, mi, s}))
        << v.Year << "-" << v.Month << "-" << v.Day << " zone " << v.TimeZoneHour << ":"
        << v.TimeZoneMinute;
    EXPECT_EQ(local.Fractions, v.Fractions);
  }
}

}  // namespace
}  // namespace tvx
