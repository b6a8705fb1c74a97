// Calendar encoding and decoding against Python's datetime.
#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVFunctionsDate.h"
#include "core/RtlDateTime.h"

namespace tvx {
namespace {

// For "F y m d h n s ms": the date-time value, the day number, the weekday (1 = Sunday) and
// the RFC 1123 text. For "V value": the calendar fields of the value's moment (the whole
// part toward zero names the day, the exact magnitude of the fraction is the time of day)
// rounded to the millisecond, halves up, carrying into the next day through datetime.
constexpr const char* KScript = R"PY(
import sys, datetime, email.utils, fractions, math
EPOCH = datetime.date(1899, 12, 30)
for line in sys.stdin:
    p = line.split()
    if p[0] == 'F':
        y, m, d, h, n, s, ms = map(int, p[1:])
        dt = datetime.datetime(y, m, d, h, n, s, ms * 1000)
        days = (dt.date() - EPOCH).days
        frac = (h * 3600000 + n * 60000 + s * 1000 + ms) / 86400000
        value = days + frac if days >= 0 else days - frac
        wd = dt.isoweekday() % 7 + 1
        http = email.utils.format_datetime(dt.replace(microsecond=0, tzinfo=datetime.timezone.utc), usegmt=True).replace(' ', '_')
        print(repr(value), dt.date().toordinal(), wd, http)
    else:
        v = fractions.Fraction(float(p[1]))
        whole = int(v)
        ms = math.floor(abs(v - whole) * 86400000 + fractions.Fraction(1, 2))
        day = datetime.datetime.combine(datetime.date.fromordinal(693594 + whole), datetime.time())
        t = day + datetime.timedelta(milliseconds=ms)
        print(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond // 1000)
)PY";

struct TFields {
  int32_t Y, M, D, H, N, S, MS;
};

TEST(RtlDateTimeCrosscheck, RandomDatesAgreeWithPython) {
  const std::string python = test::DebianPython();
  if (python.empty()) GTEST_SKIP() << "Debian's python3 is not installed";
  std::mt19937_64 rng(20261227);
  std::uniform_int_distribution<int32_t> year(1, 9999), month(1, 12), hour(0, 23), minsec(0, 59),
      msec(0, 999);
  constexpr int KCount = 10000;
  std::vector<TFields> fields;
  std::vector<double> values;
  std::ostringstream input;
  for (int i = 0; i < KCount; ++i) {
    TFields f{year(rng), month(rng), 1, hour(rng), minsec(rng), minsec(rng), msec(rng)};
    // A quarter of the cases lie around 1899-12-30, where the negative-day rule matters.
    if (i % 4 == 0) f.Y = 1890 + static_cast<int32_t>(rng() % 20);
    f.D = 1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(DaysInMonth(f.Y, f.M)));
    fields.push_back(f);
    input << "F " << f.Y << ' ' << f.M << ' ' << f.D << ' ' << f.H << ' ' << f.N << ' ' << f.S
          << ' ' << f.MS << '\n';
  }
  std::uniform_real_distribution<double> anyValue(MinDateTime + 1, 2958464.0), nearEpoch(-3.0, 3.0);
  for (int i = 0; i < KCount; ++i) {
    double v = (i % 4 == 0) ? nearEpoch(rng) : anyValue(rng);
    // Near midnight, where the fraction rounds up into the next day.
    if (i % 10 == 1) v = std::trunc(v) + (v < 0 ? -0.99999999999 : 0.99999999999);
    if (i % 10 == 3)  // a quarter to three quarters of the day's last millisecond
      v = std::trunc(v) + (v < 0 ? -1 : 1) * (86399999.25 + (i % 6) * 0.1) / MSecsPerDay;
    values.push_back(v);
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof(buf), v);
    input << "V " << std::string(buf, res.ptr) << '\n';
  }
  const test::TCommandResult r =
      test::RunCommandWithInput(python + " -c " + test::ShellQuote(KScript), input.str());
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  std::istringstream out(r.Output);
  int mismatches = 0;
  for (int i = 0; i < KCount && mismatches < 20; ++i) {
    const TFields& f = fields[static_cast<size_t>(i)];
    std::string valueText, http;
    int32_t ordinal = 0, weekday = 0;
    ASSERT_TRUE(out >> valueText >> ordinal >> weekday >> http);
    double expected = 0;
    std::from_chars(valueText.data(), valueText.data() + valueText.size(), expected);
    const TDateTime v = EncodeDateTime(f.Y, f.M, f.D, f.H, f.N, f.S, f.MS);
    uint16_t y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    const TTimeStamp ts = DateTimeToTimeStamp(v);
    const bool same = v == expected && y == f.Y && m == f.M && d == f.D && h == f.H && n == f.N &&
                      s == f.S && ms == f.MS && ts.Date == ordinal &&
                      ts.Time == ((f.H * 60 + f.N) * 60 + f.S) * 1000 + f.MS &&
                      DayOfWeek(v) == weekday && DateTimeToHttpGmt(v) == [&] {
                        std::string t = http;
                        for (char& c : t) c = c == '_' ? ' ' : c;
                        return t;
                      }();
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "fields " << f.Y << '-' << f.M << '-' << f.D << ' ' << f.H << ':' << f.N
                    << ':' << f.S << '.' << f.MS << ": value " << v << " (python " << valueText
                    << "), decoded " << y << '-' << m << '-' << d << ' ' << h << ':' << n << ':'
                    << s << '.' << ms << ", day " << ts.Date << " (python " << ordinal
                    << "), weekday " << DayOfWeek(v) << " (python " << weekday << ")";
    }
  }
  for (int i = 0; i < KCount && mismatches < 20; ++i) {
    TFields e{};
    ASSERT_TRUE(out >> e.Y >> e.M >> e.D >> e.H >> e.N >> e.S >> e.MS);
    const double v = values[static_cast<size_t>(i)];
    uint16_t y, m, d, h, n, s, ms;
    DecodeDateTime(v, y, m, d, h, n, s, ms);
    if (y != e.Y || m != e.M || d != e.D || h != e.H || n != e.N || s != e.S || ms != e.MS ||
        h > 23) {
      ++mismatches;
      ADD_FAILURE() << "value " << v << " decoded " << y << '-' << m << '-' << d << ' ' << h << ':'
                    << n << ':' << s << '.' << ms << ", python " << e.Y << '-' << e.M << '-' << e.D
                    << ' ' << e.H << ':' << e.N << ':' << e.S << '.' << e.MS;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tvx
