// SQL timestamp records: checks, comparison, zone normalisation, conversions and parsing.
#include "core/QVTimeStamp.h"

#include <cstdlib>

#include "core/QVFunctionsDate.h"

namespace tvx {

namespace {

// Signed offset of a zone in minutes (see TSQLTimeStampOffset for the sign rule).
int32_t OffsetMinutes(int16_t Hour, int16_t Minute) {
  const int32_t m = std::abs(static_cast<int32_t>(Minute));
  if (Hour > 0) return Hour * 60 + m;
  if (Hour < 0) return Hour * 60 - m;
  return Minute;
}

bool DateIsZero(const TSQLTimeStamp& Ts) { return Ts.Year == 0 && Ts.Month == 0 && Ts.Day == 0; }

bool DatePartValid(const TSQLTimeStamp& Ts) {
  return Ts.Year != 0 && Ts.Month != 0 && Ts.Day != 0 && Ts.Month <= 12 &&
         Ts.Day <= DaysInMonth(Ts.Year, Ts.Month);
}

// Moves the wall-clock time by Delta minutes, carrying into the date.
TSQLTimeStamp ShiftMinutes(const TSQLTimeStamp& Ts, int32_t Delta) {
  TSQLTimeStamp r = Ts;
  if (Delta == 0) return r;
  int64_t mins = static_cast<int64_t>(Ts.Hour) * 60 + Ts.Minute + Delta;
  if (DateIsZero(Ts)) {
    // A time without a date wraps within the day.
    mins = ((mins % MinsPerDay) + MinsPerDay) % MinsPerDay;
  } else {
    // Year 0 is the one before 0001, where a shifted 0001-01-01 lands.
    if (Ts.Month < 1 || Ts.Month > 12 || Ts.Day < 1 || Ts.Day > DaysInMonth(Ts.Year, Ts.Month))
      EncodeDate(Ts.Year, Ts.Month, Ts.Day);  // raises the date encoding error
    int64_t days = CivilToDayNumber(Ts.Year, Ts.Month, Ts.Day);
    int64_t carry = mins / MinsPerDay;
    mins -= carry * MinsPerDay;
    if (mins < 0) {
      mins += MinsPerDay;
      --carry;
    }
    days += carry;
    int32_t y = 0, m = 0, d = 0;
    DayNumberToCivil(days, y, m, d);
    r.Year = static_cast<uint16_t>(y);
    r.Month = static_cast<uint16_t>(m);
    r.Day = static_cast<uint16_t>(d);
  }
  r.Hour = static_cast<uint16_t>(mins / 60);
  r.Minute = static_cast<uint16_t>(mins % 60);
  return r;
}

TSQLTimeStamp Base(const TSQLTimeStampOffset& Ts) {
  return TSQLTimeStamp{Ts.Year, Ts.Month, Ts.Day, Ts.Hour, Ts.Minute, Ts.Second, Ts.Fractions};
}

int32_t Sign(int64_t V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

bool ZoneValid(int16_t Hour, int16_t Minute, int16_t MinHour, int16_t MaxHour) {
  if (Hour < MinHour || Hour > MaxHour) return false;
  if (Minute < -59 || Minute > 59) return false;
  if (Minute < 0 && Hour > 0) return false;  // a west minute with an east hour
  if ((Hour == 14 || Hour == -14) && Minute != 0) return false;
  return true;
}

std::string ValueText(const TSQLTimeStamp& Ts) {
  return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d",
                {Ts.Year, Ts.Month, Ts.Day, Ts.Hour, Ts.Minute, Ts.Second});
}

// The fields of scanned text as a timestamp; a text without a date lies on 1899-12-30.
bool FromText(std::string_view S, const TFormatSettings& Settings, TSQLTimeStamp& Ts) {
  TDateTimeText text;
  if (!TryScanDateTimeText(S, Settings, text) || text.FractionCut) return false;
  const TDateTimeFields& f = text.Fields;
  if (text.HasDate) {
    Ts.Year = static_cast<uint16_t>(f.Year);
    Ts.Month = static_cast<uint16_t>(f.Month);
    Ts.Day = static_cast<uint16_t>(f.Day);
  } else {
    Ts.Year = 1899;
    Ts.Month = 12;
    Ts.Day = 30;
  }
  Ts.Hour = static_cast<uint16_t>(f.Hour);
  Ts.Minute = static_cast<uint16_t>(f.Minute);
  Ts.Second = static_cast<uint16_t>(f.Second);
  Ts.Fractions = f.Fractions;
  return true;
}

// A zone text after its sign: hh, hh:mm or hhmm.
bool ParseZone(std::string_view S, int32_t& Hour, int32_t& Minute) {
  auto digit = [](char C) { return C >= '0' && C <= '9'; };
  Hour = Minute = 0;
  size_t i = 0;
  while (i < S.size() && i < 2 && digit(S[i])) Hour = Hour * 10 + (S[i++] - '0');
  if (i == 0) return false;
  if (i == S.size()) return Hour < 24;
  size_t j = i;
  if (S[j] == ':') ++j;
  const size_t start = j;
  while (j < S.size() && j - start < 2 && digit(S[j])) Minute = Minute * 10 + (S[j++] - '0');
  if (j - start != 2 || j != S.size()) return false;
  if (start == i && i != 2) return false;  // hhmm needs two hour digits
  return Hour < 24 && Minute < 60;
}

}  // namespace

bool IsSQLTimeStampBlank(const TSQLTimeStamp& TS) {
  return TS.Year == 0 && TS.Month == 0 && TS.Day == 0 && TS.Hour == 0 && TS.Minute == 0 &&
         TS.Second == 0 && TS.Fractions == 0;
}

bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& TS) {
  return IsSQLTimeStampBlank(Base(TS)) && TS.TimeZoneHour == 0 && TS.TimeZoneMinute == 0;
}

bool IsValidSQLTimeStamp(const TSQLTimeStamp& TS) {
  return TS.Month >= 1 && TS.Month <= 12 && TS.Day <= DaysInMonth(TS.Year, TS.Month) &&
         TS.Hour <= 23 && TS.Minute <= 59 && TS.Second <= 59;
}

bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& TS) {
  return IsValidSQLTimeStamp(Base(TS)) && ZoneValid(TS.TimeZoneHour, TS.TimeZoneMinute, -12, 14);
}

void CheckSQLTimeStamp(const TSQLTimeStamp& TS) {
  if (TS.Year == 0 && TS.Month == 0 && TS.Day == 0 && TS.Hour == 0 && TS.Minute == 0 &&
      TS.Second == 0)
    return;
  if (!DateIsZero(TS) && !DatePartValid(TS))
    throw EConvertError(SInvalidDateTimeStamp, {ValueText(TS)});
  if ((TS.Hour != 0 || TS.Minute != 0 || TS.Second != 0) &&
      (TS.Hour > 23 || TS.Minute > 59 || TS.Second > 59))
    throw EConvertError(SInvalidSQLTimeStamp);
  if (TS.Fractions > 999999999) throw EConvertError(SInvalidSQLTimeStamp);
}

void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& TS) {
  const TSQLTimeStamp base = Base(TS);
  if (IsSQLTimeStampBlank(
          TSQLTimeStamp{base.Year, base.Month, base.Day, base.Hour, base.Minute, base.Second, 0}) &&
      TS.TimeZoneHour == 0 && TS.TimeZoneMinute == 0)
    return;
  if (!DateIsZero(base) && !DatePartValid(base)) throw EConvertError(SInvalidSQLTimeStamp);
  if (TS.Hour > 23 || TS.Minute > 59 || TS.Second > 59 ||
      !ZoneValid(TS.TimeZoneHour, TS.TimeZoneMinute, -14, 14) || TS.Fractions > 999999999)
    throw EConvertError(SInvalidSQLTimeStamp);
}

int32_t CompareSQLTimeStamps(const TSQLTimeStamp& A, const TSQLTimeStamp& B) {
  const int32_t diffs[] = {A.Year - B.Year, A.Month - B.Month,   A.Day - B.Day,
                           A.Hour - B.Hour, A.Minute - B.Minute, A.Second - B.Second};
  for (int32_t d : diffs)
    if (d != 0) return Sign(d);
  return Sign(static_cast<int64_t>(A.Fractions) - static_cast<int64_t>(B.Fractions));
}

int32_t CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& A, const TSQLTimeStampOffset& B) {
  const TSQLTimeStamp a = SQLTimeStampOffsetToUTC(A);
  const TSQLTimeStamp b = SQLTimeStampOffsetToUTC(B);
  const int32_t diffs[] = {a.Year - b.Year, a.Month - b.Month,   a.Day - b.Day,
                           a.Hour - b.Hour, a.Minute - b.Minute, a.Second - b.Second};
  for (int32_t d : diffs)
    if (d != 0) return d;
  return Sign(static_cast<int64_t>(a.Fractions) - static_cast<int64_t>(b.Fractions));
}

TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& TS) {
  return ShiftMinutes(Base(TS), -OffsetMinutes(TS.TimeZoneHour, TS.TimeZoneMinute));
}

TSQLTimeStamp SQLTimeStampOffsetFromUTC(const TSQLTimeStampOffset& TS) {
  return ShiftMinutes(Base(TS), OffsetMinutes(TS.TimeZoneHour, TS.TimeZoneMinute));
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime DT) {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDateTime(DT, y, m, d, h, n, s, ms);
  return TSQLTimeStamp{y, m, d, h, n, s, static_cast<uint32_t>(ms) * NSecsPerMSec};
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& TS) {
  if (IsSQLTimeStampBlank(TS)) return 0;
  const TDateTime d = EncodeDate(TS.Year, TS.Month, TS.Day);
  const TDateTime t =
      EncodeTime(TS.Hour, TS.Minute, TS.Second, static_cast<int32_t>(TS.Fractions / NSecsPerMSec));
  return d >= 0 ? d + t : d - t;
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime DT) {
  const int32_t m = GetUtcOffsetMinutes();
  const int16_t hour = static_cast<int16_t>(m / 60);
  int16_t minute = static_cast<int16_t>(std::abs(m) % 60);
  if (hour == 0 && m < 0) minute = static_cast<int16_t>(-minute);
  return DateTimeToSQLTimeStampOffset(DT, hour, minute);
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime DT, int16_t TZHour, int16_t TZMinute) {
  const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(DT);
  return TSQLTimeStampOffset{ts.Year,   ts.Month,     ts.Day, ts.Hour, ts.Minute,
                             ts.Second, ts.Fractions, TZHour, TZMinute};
}

TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& TS) {
  if (IsSQLTimeStampOffsetBlank(TS)) return 0;
  const TSQLTimeStamp base = Base(TS);
  const TDateTime d = EncodeDate(base.Year, base.Month, base.Day);
  const TDateTime t = EncodeTime(base.Hour, base.Minute, base.Second,
                                 static_cast<int32_t>(base.Fractions / NSecsPerMSec));
  return d >= 0 ? d + t : d - t;
}

bool TryStrToSQLTimeStamp(std::string_view S, TSQLTimeStamp& TS, int32_t Digits) {
  if (S.empty()) return false;
  return TryStrToSQLTimeStampFmt(S, TS, DefaultFormatSettings(), Digits);
}

bool TryStrToSQLTimeStampFmt(std::string_view S, TSQLTimeStamp& TS, const TFormatSettings& Settings,
                             [[maybe_unused]] int32_t Digits) {
  TSQLTimeStamp ts = NullSQLTimeStamp;
  if (!FromText(S, Settings, ts) || !IsValidSQLTimeStamp(ts)) {
    TS = NullSQLTimeStamp;
    return false;
  }
  TS = ts;
  return true;
}

TSQLTimeStamp StrToSQLTimeStamp(std::string_view S, int32_t Digits) {
  TSQLTimeStamp ts = NullSQLTimeStamp;
  if (!TryStrToSQLTimeStamp(S, ts, Digits)) throw EConvertError(SCouldNotParseTimeStamp);
  return ts;
}

bool TryStrToSQLTimeStampOffset(std::string_view S, TSQLTimeStampOffset& TS, int32_t Digits) {
  return TryStrToSQLTimeStampOffset(S, TS, DefaultFormatSettings(), Digits);
}

bool TryStrToSQLTimeStampOffset(std::string_view S, TSQLTimeStampOffset& TS,
                                const TFormatSettings& Settings, [[maybe_unused]] int32_t Digits) {
  if (S.empty()) return false;
  std::string_view text = S;
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  std::string_view dateTime = text;
  int32_t zoneHour = 0, zoneMinute = 0;
  bool west = false;
  // The zone is a last word with a sign, after the time.
  const char sep = Settings.TimeSeparator ? Settings.TimeSeparator : ':';
  const size_t lastBlank = text.find_last_of(' ');
  if (lastBlank != std::string_view::npos && lastBlank + 1 < text.size() &&
      (text[lastBlank + 1] == '+' || text[lastBlank + 1] == '-') && text.find(sep) < lastBlank) {
    west = text[lastBlank + 1] == '-';
    dateTime = text.substr(0, lastBlank);
    if (!ParseZone(text.substr(lastBlank + 2), zoneHour, zoneMinute)) {
      TS = NullSQLTimeStampOffset;
      return false;
    }
  }
  TSQLTimeStamp ts = NullSQLTimeStamp;
  if (!FromText(dateTime, Settings, ts)) {
    TS = NullSQLTimeStampOffset;
    return false;
  }
  TSQLTimeStampOffset r{ts.Year,   ts.Month,     ts.Day, ts.Hour, ts.Minute,
                        ts.Second, ts.Fractions, 0,      0};
  if (zoneHour != 0) {
    r.TimeZoneHour = static_cast<int16_t>(west ? -zoneHour : zoneHour);
    r.TimeZoneMinute = static_cast<int16_t>(zoneMinute);
  } else {
    r.TimeZoneMinute = static_cast<int16_t>(west ? -zoneMinute : zoneMinute);
  }
  if (!IsValidSQLTimeStampOffset(r)) {
    TS = NullSQLTimeStampOffset;
    return false;
  }
  TS = r;
  return true;
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view S, int32_t Digits) {
  return StrToSQLTimeStampOffset(S, DefaultFormatSettings(), Digits);
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view S, const TFormatSettings& Settings,
                                            int32_t Digits) {
  TSQLTimeStampOffset ts = NullSQLTimeStampOffset;
  if (!TryStrToSQLTimeStampOffset(S, ts, Settings, Digits))
    throw EConvertError(SCouldNotParseTimeStampOffset);
  return ts;
}

uint32_t ExtractFractionDigits(std::string_view S, const TFormatSettings& Settings,
                               [[maybe_unused]] int32_t Digits) {
  TDateTimeText text;
  if (!TryScanDateTimeText(S, Settings, text)) return 0;
  return text.Fields.Fractions;
}

}  // namespace tvx
