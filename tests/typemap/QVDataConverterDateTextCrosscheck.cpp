// Date-times through their text and back against Python's datetime: random values from
// 0001 to 9999 written by DateTimeToString under "yyyy-mm-dd hh:nn:ss.zzz", the text checked
// by datetime, then read back into Date, Time, DateTime and SQLTimeStamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVTimeStamp.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

// Per line "day ms text": answers per line "y m d h n s ms" of datetime's reading of the pair,
// or "text <expected>" when the text differs from datetime's.
constexpr const char* kScript = R"PY(
import sys
from datetime import date, datetime, timedelta
for line in sys.stdin:
    day, ms, text = line.rstrip("\n").split(" ", 2)
    v = datetime.combine(date.fromordinal(int(day)), datetime.min.time()) + timedelta(milliseconds=int(ms))
    want = "%04d-%02d-%02d %02d:%02d:%02d.%03d" % (v.year, v.month, v.day, v.hour, v.minute,
                                                    v.second, v.microsecond // 1000)
    if text != want:
        print("text", want)
    else:
        print(v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond // 1000)
)PY";

std::string RunPython(const std::string& Input) {
  test::TTempDir dir;
  const auto path = dir / "check.py";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(kScript, f);
  std::fclose(f);
  const auto r = test::RunCommandWithInput(
      test::DebianPython() + " " + test::ShellQuote(path.string()), Input);
  EXPECT_EQ(r.ExitCode, 0);
  return r.Output;
}

TConvertInfo TextInfo(const std::string& Text, void* Dest) {
  TConvertInfo info;
  info.Source = Text.data();
  info.SourceLen = static_cast<int32_t>(Text.size());
  info.Dest = Dest;
  info.IgnoreConvertErrors = true;  // a date-time text into Date or Time drops a part
  return info;
}

TEST(DateTextCrosscheck, RandomDateTimesThroughText) {
  constexpr int kCount = 10000;
  std::mt19937_64 rng(20261227);
  std::uniform_int_distribution<int32_t> days(1, 3652059);  // 0001-01-01 .. 9999-12-31
  std::uniform_int_distribution<int32_t> msecs(0, 86399999);
  std::vector<std::pair<int32_t, int32_t>> values;
  std::vector<std::string> texts;
  std::string input;
  for (int i = 0; i < kCount; ++i) {
    const int32_t day = days(rng), ms = i % 10 == 0 ? 0 : msecs(rng);
    const double dt = double(day) * 86400000.0 + ms;
    char buffer[64] = {};
    TConvertInfo info;
    info.Source = &dt;
    info.Dest = buffer;
    info.DestLen = 63;
    info.Format = "yyyy-mm-dd hh:nn:ss.zzz";
    ASSERT_EQ(C::DateTimeToString(info), csSuccess) << day << " " << ms;
    values.emplace_back(day, ms);
    texts.emplace_back(buffer);
    input += std::to_string(day) + " " + std::to_string(ms) + " " + buffer + "\n";
  }
  std::istringstream answers(RunPython(input));
  int mismatches = 0;
  for (int i = 0; i < kCount && mismatches < 10; ++i) {
    const auto [day, ms] = values[size_t(i)];
    const std::string& text = texts[size_t(i)];
    std::string first;
    answers >> first;
    if (first == "text") {
      std::string want;
      answers >> want;
      ADD_FAILURE() << day << " " << ms << ": '" << text << "', datetime '" << want << "'";
      ++mismatches;
      continue;
    }
    int y = std::stoi(first), m, d, h, n, s, z;
    answers >> m >> d >> h >> n >> s >> z;
    SCOPED_TRACE(text);
    int32_t gotDay = 0, gotMs = -1;
    double gotDt = 0;
    TSQLTimeStamp ts{};
    TConvertInfo a = TextInfo(text, &gotDay);
    C::StringToDate(a);
    TConvertInfo b = TextInfo(text, &gotMs);
    C::StringToTime(b);
    TConvertInfo c = TextInfo(text, &gotDt);
    EXPECT_EQ(C::StringToDateTime(c), csSuccess);
    TConvertInfo e = TextInfo(text, &ts);
    EXPECT_EQ(C::StringToSQLTimeStamp(e), csSuccess);
    const bool same = gotDay == day && gotMs == ms && gotDt == double(day) * 86400000.0 + ms &&
                      ts.Year == y && ts.Month == m && ts.Day == d && ts.Hour == h &&
                      ts.Minute == n && ts.Second == s && ts.Fractions == uint32_t(z) * 1000000u;
    EXPECT_TRUE(same) << "day " << gotDay << " ms " << gotMs << " stamp " << ts.Year << "-"
                      << ts.Month << "-" << ts.Day << " " << ts.Hour << ":" << ts.Minute << ":"
                      << ts.Second << "." << ts.Fractions;
    mismatches += same ? 0 : 1;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tvx
