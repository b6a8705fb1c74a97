// Calendar arithmetic, time stamps, the system clock and the date-time text parser.
#include "core/RtlDateTime.h"

#include <sys/time.h>

#include <cmath>
#include <ctime>

#include "core/RtlStrings.h"

namespace tvx {

namespace {

// Converts between TDateTime values, calendar fields and time stamps, reads the system clock and
// parses date-time text. Calendar work uses a day number in which 0001-01-01 is 1, and DateDelta
// shifts it to the zero day of TDateTime. Below zero the whole part counts backwards while the
// fraction's magnitude still counts forwards through the day, so encoding and decoding must both
// follow that rule. For text, TryStrToDateTime has TryScanDateTimeText split date from time and
// scan each part, then encodes the fields. The Try functions return false on bad input where their
// plain counterparts raise EConvertError.
constexpr std::array<int32_t, 12> cMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Date and time parts combined with the negative-day rule.
TDateTime Combine(TDateTime Date, TDateTime Time) { return Date >= 0 ? Date + Time : Date - Time; }

}  // namespace

// Counts years from March, so that the leap day falls at the end of a year. The arguments are not
// checked here; TryEncodeDate does that first. For 0001-01-01, y is 0, doy is (153 * 10 + 2) / 5 =
// 306 and the result is 306 - 305 = 1.
int64_t CivilToDayNumber(int32_t Year, int32_t Month, int32_t Day) {
  // Days from 0000-03-01 over the 400-year cycle, shifted to 0001-01-01 = 1.
  const int64_t y = static_cast<int64_t>(Year) - (Month <= 2 ? 1 : 0);
  // Rounds down for negative years as well: y = -1 gives era -1 and yoe 399, so yoe stays within 0
  // .. 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The term with 153 is the number of days before the month, counted from March: 0 for March, 31
  // for April, 61 for May.
  const int64_t doy = (153 * (Month > 2 ? Month - 3 : Month + 9) + 2) / 5 + Day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 305;
}

// The inverse of CivilToDayNumber, with the same March-based years and the same 305-day shift.
void DayNumberToCivil(int64_t DayNo, int32_t& Year, int32_t& Month, int32_t& Day) {
  const int64_t z = DayNo + 305;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of a
  // 400-year cycle: doe = 146096 gives 145999 / 365 = 399, where without it 146000 / 365 would
  // give year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so their civil year is one higher.
  Year = static_cast<int32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  Month = static_cast<int32_t>(m);
  Day = static_cast<int32_t>(d);
}

bool IsLeapYear(int32_t Year) {
  return (Year % 4 == 0) && ((Year % 100 != 0) || (Year % 400 == 0));
}

int32_t DaysInMonth(int32_t Year, int32_t Month) {
  if (Month < 1 || Month > 12) return 0;
  if (Month == 2 && IsLeapYear(Year)) return 29;
  return cMonthDays[static_cast<size_t>(Month - 1)];
}

int32_t DayOfWeek(TDateTime DT) {
  const int32_t d = DateTimeToTimeStamp(DT).Date;
  // Day number 1 is a Monday and gives 2, so the result runs from 1 for Sunday to 7 for Saturday.
  // The second modulo keeps negative day numbers in that range: -1 gives 7.
  return ((d % 7) + 7) % 7 + 1;
}

bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Date) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
      Day > DaysInMonth(Year, Month))
    return false;
  Date = static_cast<TDateTime>(CivilToDayNumber(Year, Month, Day) - DateDelta);
  return true;
}

TDateTime EncodeDate(int32_t Year, int32_t Month, int32_t Day) {
  TDateTime result = 0;
  if (!TryEncodeDate(Year, Month, Day, result))
    throw EConvertError(SDateEncodeError, {Year, Month, Day});
  return result;
}

bool TryEncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec, TDateTime& Time) {
  if (Hour < 0 || Hour >= 24 || Min < 0 || Min >= 60 || Sec < 0 || Sec >= 60 || MSec < 0 ||
      MSec >= 1000)
    return false;
  // At most 86399999, which fits 32 bits and keeps Time below one whole day.
  const int32_t ms = Hour * 3600000 + Min * 60000 + Sec * 1000 + MSec;
  Time = static_cast<TDateTime>(ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec) {
  TDateTime result = 0;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, result))
    throw EConvertError(STimeEncodeError, {Hour, Min, Sec, MSec});
  return result;
}

bool TryEncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Min,
                       int32_t Sec, int32_t MSec, TDateTime& DT) {
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(Year, Month, Day, d) || !TryEncodeTime(Hour, Min, Sec, MSec, t)) return false;
  // A date of -2 with a time of 0.25 becomes -2.25, not -1.75.
  DT = Combine(d, t);
  return true;
}

TDateTime EncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Min,
                         int32_t Sec, int32_t MSec) {
  return Combine(EncodeDate(Year, Month, Day), EncodeTime(Hour, Min, Sec, MSec));
}

TTimeStamp DateTimeToTimeStamp(TDateTime DT) {
  // Beyond 9999-12-31 by far, or not a number: no calendar date.
  if (!(std::fabs(DT) * MSecsPerDay < 1e15)) return TTimeStamp{0, 0};
  // The whole days toward zero name the day; the fraction's magnitude is the time of day,
  // rounded on its own: rounding the whole value would carry -1.9999999999 (1899-12-29
  // 23:59:59.99...) to -2, two days back, instead of to the next day's midnight.
  const double whole = std::trunc(DT);
  int64_t date = DateDelta + static_cast<int64_t>(whole);
  int64_t time = static_cast<int64_t>(std::round(std::fabs(DT - whole) * MSecsPerDay));
  // Rounding can reach a full day. For -1.9999999999 the date starts as DateDelta - 1 and the time
  // as 86400000; they become DateDelta and 0.
  if (time >= MSecsPerDay) {
    time -= MSecsPerDay;
    ++date;
  }
  return TTimeStamp{static_cast<int32_t>(time), static_cast<int32_t>(date)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& TS) {
  if (TS.Time < 0 || TS.Date <= 0) throw EConvertError(SInvalidTimeStamp, {TS.Date, TS.Time});
  const int64_t days = static_cast<int64_t>(TS.Date) - DateDelta;
  int64_t ms = days * MSecsPerDay;
  // Before the zero day the time is subtracted, mirroring Combine: one day before it at 06:00 is
  // -86400000 - 21600000 ms, which is -1.25.
  ms = days >= 0 ? ms + TS.Time : ms - TS.Time;
  return static_cast<double>(ms) / MSecsPerDay;
}

// Counts from day number 0, without DateDelta: 129600000 gives Date 1 and Time 43200000. Parts of
// a millisecond are dropped. Zero or negative input is not refused here, though TimeStampToMSecs
// raises an error for the stamp it yields.
TTimeStamp MSecsToTimeStamp(double MSecs) {
  if (!(std::fabs(MSecs) < 1e15)) return TTimeStamp{0, 0};
  TTimeStamp result;
  const double days = std::trunc(MSecs / MSecsPerDay);
  result.Date = static_cast<int32_t>(days);
  result.Time = static_cast<int32_t>(std::trunc(MSecs - days * MSecsPerDay));
  return result;
}

double TimeStampToMSecs(const TTimeStamp& TS) {
  if (TS.Time < 0 || TS.Date <= 0) throw EConvertError(SInvalidTimeStamp, {TS.Date, TS.Time});
  return static_cast<double>(TS.Date) * MSecsPerDay + TS.Time;
}

void DecodeDate(TDateTime DT, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  const TTimeStamp ts = DateTimeToTimeStamp(DT);
  // 3652059 is the day number of 9999-12-31. Days outside the calendar give zero in all three
  // fields instead of an error.
  if (ts.Date <= 0 || ts.Date > 3652059) {
    Year = Month = Day = 0;
    return;
  }
  int32_t y = 0, m = 0, d = 0;
  DayNumberToCivil(ts.Date, y, m, d);
  Year = static_cast<uint16_t>(y);
  Month = static_cast<uint16_t>(m);
  Day = static_cast<uint16_t>(d);
}

// Splits the rounded time of the same stamp that DecodeDate uses, so a value that rounds up to
// midnight gives hour 0 here and the next day there.
void DecodeTime(TDateTime DT, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  int32_t t = DateTimeToTimeStamp(DT).Time;
  Hour = static_cast<uint16_t>(t / 3600000);
  t %= 3600000;
  Min = static_cast<uint16_t>(t / 60000);
  t %= 60000;
  Sec = static_cast<uint16_t>(t / 1000);
  MSec = static_cast<uint16_t>(t % 1000);
}

void DecodeDateTime(TDateTime DT, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour,
                    uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  DecodeDate(DT, Year, Month, Day);
  DecodeTime(DT, Hour, Min, Sec, MSec);
}

// Works on the stamp so that the time of day survives crossing the zero day: -1.25 plus 2 days is
// 1.25, where plain addition would give 0.75. The value is rounded to milliseconds, and a result
// before 0001-01-01 raises EConvertError.
TDateTime IncDay(TDateTime DT, int32_t Days) {
  TTimeStamp ts = DateTimeToTimeStamp(DT);
  ts.Date += Days;
  return TimeStampToDateTime(ts);
}

TDateTime Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  // The clock fields are local time. A leap second is reported as 60, which EncodeTime would
  // refuse, so it is held at 59.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                        static_cast<int32_t>(tv.tv_usec / 1000));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  const TDateTime now = Now();
  // Both parts come from one reading of the clock. The absolute value is the time of day for dates
  // before the zero day too.
  return std::fabs(now - std::trunc(now));
}

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings s;
  s.DateSeparator = '/';
  s.ShortDateFormat = "MM/dd/yyyy";
  s.LongDateFormat = "dddd, dd MMMMM yyyy";
  s.ShortTimeFormat = "HH:nn";
  s.LongTimeFormat = "HH:nn:ss";
  return s;
}

const TFormatSettings& DefaultFormatSettings() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const TFormatSettings settings;
  return settings;
}

// ---------------------------------------------------------------------------------------
// Parser

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }
// Excludes the zero character and, whether char is signed or not, the bytes of multi-byte UTF-8
// characters.
bool IsBlank(char C) { return C > 0 && C <= ' '; }

std::string_view TrimBlanks(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

// A run of at most MaxDigits digits at Pos; false when none.
bool ReadNumber(std::string_view S, size_t& Pos, size_t MaxDigits, int32_t& Value,
                size_t* Digits = nullptr) {
  const size_t start = Pos;
  int32_t v = 0;
  while (Pos < S.size() && IsDigit(S[Pos]) && Pos - start < MaxDigits) {
    v = v * 10 + (S[Pos] - '0');
    ++Pos;
  }
  if (Pos == start) return false;
  // With a limit of 4, "12345" fails instead of being read as 1234 with a 5 left over. Pos has
  // moved by then, but Value is untouched.
  if (Pos < S.size() && IsDigit(S[Pos])) return false;  // longer than allowed
  Value = v;
  if (Digits) *Digits = Pos - start;
  return true;
}

// The order of year, month and day in a date format, as the letters 'Y', 'M', 'D'.
std::array<char, 3> DateOrder(std::string_view Format) {
  // Takes each letter where it first occurs outside quotes, so "MM/dd/yyyy" gives M, D, Y. A
  // format lacking one of the three falls back to Y, M, D.
  std::array<char, 3> order{};
  size_t n = 0;
  bool quoted = false;
  char quote = 0;
  for (char c : Format) {
    if (quoted) {
      if (c == quote) quoted = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      quoted = true;
      quote = c;
      continue;
    }
    const char u = UpCase(c);
    if ((u == 'Y' || u == 'M' || u == 'D') && n < 3) {
      bool seen = false;
      for (size_t i = 0; i < n; ++i) seen = seen || order[i] == u;
      if (!seen) order[n++] = u;
    }
  }
  if (n != 3) return {'Y', 'M', 'D'};
  return order;
}

bool IsDateSeparator(char C, const TFormatSettings& S) {
  return (C != 0 && C == S.DateSeparator) || C == '-' || C == '/' || C == '.';
}

bool ScanDate(std::string_view S, const TFormatSettings& Settings, TDateTimeFields& F) {
  int32_t nums[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  size_t count = 0;
  size_t pos = 0;
  while (true) {
    // Reached when a separator follows the third number, so "1.2.2020." is refused.
    if (count == 3) return false;
    if (!ReadNumber(S, pos, 4, nums[count], &digits[count])) return false;
    ++count;
    if (pos == S.size()) break;
    if (!IsDateSeparator(S[pos], Settings)) return false;
    ++pos;
  }
  if (count < 2) return false;
  int32_t year = 0, month = 0, day = 0;
  size_t yearDigits = 4;
  const std::array<char, 3> order = DateOrder(Settings.ShortDateFormat);
  if (count == 3) {
    std::array<char, 3> use = order;
    // A first number of three or four digits must be the year, so "2021-03-02" is read as year,
    // month, day even under "MM/dd/yyyy".
    if (digits[0] > 2) use = {'Y', 'M', 'D'};
    for (size_t i = 0; i < 3; ++i) {
      if (use[i] == 'Y') {
        year = nums[i];
        yearDigits = digits[i];
      } else if (use[i] == 'M') {
        month = nums[i];
      } else {
        day = nums[i];
      }
    }
  } else {
    // Two numbers follow the format's order with the year left out, and the current year is used:
    // "03/02" under "MM/dd/yyyy" is March 2.
    size_t k = 0;
    for (char c : order) {
      if (c == 'Y') continue;
      if (c == 'M')
        month = nums[k++];
      else
        day = nums[k++];
    }
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(Date(), y, m, d);
    year = y;
  }
  // 49 becomes 2049 and 50 becomes 1950. The digits as written decide, so "0021" stays year 21.
  if (yearDigits <= 2) year += year < 50 ? 2000 : 1900;
  // Only the check matters here; the encoded value is dropped. F is filled after it passes, so
  // February 30 leaves F unchanged.
  TDateTime probe = 0;
  if (!TryEncodeDate(year, month, day, probe)) return false;
  F.Year = year;
  F.Month = month;
  F.Day = day;
  return true;
}

bool ScanTime(std::string_view S, const TFormatSettings& Settings, TDateTimeFields& F,
              bool& FractionCut) {
  const char sep = Settings.TimeSeparator ? Settings.TimeSeparator : ':';
  size_t pos = 0;
  int32_t hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;
  if (!ReadNumber(S, pos, 2, hour)) return false;
  if (pos >= S.size() || S[pos] != sep) return false;
  ++pos;
  if (!ReadNumber(S, pos, 2, minute)) return false;
  if (pos < S.size() && S[pos] == sep) {
    ++pos;
    if (!ReadNumber(S, pos, 2, second)) return false;
    // A fraction is read only after seconds and only when a digit follows the mark. Otherwise the
    // mark stays in the remaining text, which must then match an AM or PM string.
    if (pos < S.size() && (S[pos] == Settings.DecimalSeparator || S[pos] == '.') &&
        pos + 1 < S.size() && IsDigit(S[pos + 1])) {
      ++pos;
      size_t n = 0;
      while (pos < S.size() && IsDigit(S[pos])) {
        // Keeps nine digits, that is nanoseconds, which fit 32 bits; ".5" is padded to 500000000.
        // Later digits are dropped, and FractionCut is set only if one of them is not zero.
        if (n < 9) {
          fraction = fraction * 10 + static_cast<uint32_t>(S[pos] - '0');
        } else if (S[pos] != '0') {
          FractionCut = true;
        }
        ++n;
        ++pos;
      }
      for (; n < 9; ++n) fraction *= 10;
    }
  }
  std::string_view rest = TrimBlanks(S.substr(pos));
  if (!rest.empty()) {
    const bool am = SameText(rest, Settings.TimeAMString) || SameText(rest, "AM");
    const bool pm = !am && (SameText(rest, Settings.TimePMString) || SameText(rest, "PM"));
    if (!am && !pm) return false;
    // With a marker the hour is on the 12-hour clock: 12 AM becomes 0, 12 PM stays 12, 1 PM
    // becomes 13 and 13 PM is refused.
    if (hour > 12) return false;
    if (am && hour == 12) hour = 0;
    if (pm && hour < 12) hour += 12;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  F.Hour = hour;
  F.Minute = minute;
  F.Second = second;
  F.Fractions = fraction;
  return true;
}

}  // namespace

namespace {

bool ScanParts(std::string_view DatePart, std::string_view TimePart,
               const TFormatSettings& Settings, TDateTimeText& Out) {
  // The caller may try a second split after a failed one, so results of the first, such as
  // FractionCut, must not remain. An empty part counts as absent.
  Out = TDateTimeText{};
  if (!DatePart.empty()) {
    if (!ScanDate(DatePart, Settings, Out.Fields)) return false;
    Out.HasDate = true;
  }
  if (!TimePart.empty()) {
    if (!ScanTime(TimePart, Settings, Out.Fields, Out.FractionCut)) return false;
    Out.HasTime = true;
  }
  return Out.HasDate || Out.HasTime;
}

}  // namespace

bool TryScanDateTimeText(std::string_view S, const TFormatSettings& Settings, TDateTimeText& Out) {
  Out = TDateTimeText{};
  const std::string_view s = TrimBlanks(S);
  if (s.empty()) return false;
  const char sep = Settings.TimeSeparator ? Settings.TimeSeparator : ':';
  const size_t timeSep = s.find(sep);
  if (timeSep == std::string_view::npos) return ScanParts(s, {}, Settings, Out);
  // Walks back from the first time separator to the nearest blank, or to a T between digits. In
  // "2021-03-02 07:08 PM" that is the blank before 07; the one before PM lies further on and is
  // not considered.
  for (size_t i = timeSep; i-- > 0;) {
    const char c = s[i];
    if (IsBlank(c) || ((c == 'T' || c == 't') && i > 0 && IsDigit(s[i - 1]) && i + 1 < s.size() &&
                       IsDigit(s[i + 1])))
      return ScanParts(TrimBlanks(s.substr(0, i)), TrimBlanks(s.substr(i + 1)), Settings, Out);
  }
  // Time is tried before date, so with "." as time separator "02.03.21" is the time 02:03:21,
  // while "02.03.2021" fails on its four-digit third number and goes on to the date attempts.
  if (ScanParts({}, s, Settings, Out)) return true;
  // The time separator also separates the date ("02.03.2021 07.08"): the date ends at the
  // first blank, or is the whole text.
  size_t blank = 0;
  while (blank < s.size() && !IsBlank(s[blank])) ++blank;
  if (blank < s.size())
    return ScanParts(s.substr(0, blank), TrimBlanks(s.substr(blank + 1)), Settings, Out);
  return ScanParts(s, {}, Settings, Out);
}

bool TryStrToDateTime(std::string_view S, TDateTime& DT, const TFormatSettings& Settings) {
  TDateTimeText text;
  if (!TryScanDateTimeText(S, Settings, text)) return false;
  const TDateTimeFields& f = text.Fields;
  TDateTime d = 0, t = 0;
  if (text.HasDate && !TryEncodeDate(f.Year, f.Month, f.Day, d)) return false;
  // Nanoseconds are cut to milliseconds, not rounded: 999999999 gives 999, so the value cannot
  // reach the 1000 that TryEncodeTime refuses. Text without a date keeps d at 0 and yields the
  // time alone.
  if (!TryEncodeTime(f.Hour, f.Minute, f.Second, static_cast<int32_t>(f.Fractions / 1000000), t))
    return false;
  DT = Combine(d, t);
  return true;
}

TDateTime StrToDateTime(std::string_view S, const TFormatSettings& Settings) {
  TDateTime result = 0;
  // The message quotes the text as it was passed in, blanks included.
  if (!TryStrToDateTime(S, result, Settings)) throw EConvertError(SInvalidDateTime, {S});
  return result;
}

}  // namespace tvx
