// Converters between the ODBC date and time structures and the core date, time, date-time and
// SQL timestamp values, text and bytes. The core forms: a day number (693594 is 1899-12-30),
// milliseconds of the day, and milliseconds since 0001-01-01 as a double.
#include <cmath>

#include "core/QVTimeStamp.h"
#include "odbc/ODBCDataTypeMapValues.h"

namespace tvx::odbcconv {

namespace {

using C = TDataConverters;

constexpr int32_t cDateDelta = 693594;
constexpr int64_t cMSecsPerDay = 86400000;
constexpr int32_t cLastDay = 3652059;  // 9999-12-31

// A date structure as a day number: 0000-00-00 is 1899-12-30; anything else invalid gives
// csInvalidDateTimeValue with that same day.
TConvertStatus DateDay(const TSQLDateStruct& D, int32_t& Day) noexcept {
  Day = cDateDelta;
  if (D.year == 0 && D.month == 0 && D.day == 0) return csSuccess;
  TDateTime v = 0;
  if (!TryEncodeDateValue(D.year, D.month, D.day, v)) return csInvalidDateTimeValue;
  Day = static_cast<int32_t>(v) + cDateDelta;
  return csSuccess;
}

TConvertStatus TimeMSecs(const TSQLTimeStruct& T, int32_t& MSecs) noexcept {
  MSecs = 0;
  TDateTime v = 0;
  if (T.hour == 0 && T.minute == 0 && T.second == 0) return csSuccess;
  if (!TryEncodeTimeValue(T.hour, T.minute, T.second, 0, v)) return csInvalidDateTimeValue;
  MSecs = T.hour * 3600000 + T.minute * 60000 + T.second * 1000;
  return csSuccess;
}

void StoreDate(void* Dest, TDateTime Value) {
  uint16_t y, m, d;
  DecodeDate(Value, y, m, d);
  StoreAt(Dest, 0, TSQLDateStruct{static_cast<SQLSMALLINT>(y), m, d});
}

void StoreTime(void* Dest, int32_t MSecs) noexcept {
  MSecs %= static_cast<int32_t>(cMSecsPerDay);
  StoreAt(Dest, 0,
          TSQLTimeStruct{static_cast<SQLUSMALLINT>(MSecs / 3600000),
                         static_cast<SQLUSMALLINT>(MSecs / 60000 % 60),
                         static_cast<SQLUSMALLINT>(MSecs / 1000 % 60)});
}

// The parse format of text sources: short date, a blank, long time.
std::string_view ParseFormat(const TConvertInfo& Info, convert::TNumberText& Buffer) noexcept {
  const TFormatSettings& s = convert::SettingsOf(Info);
  Buffer.Add(s.ShortDateFormat);
  Buffer.Add(' ');
  Buffer.Add(s.LongTimeFormat);
  return Buffer.View();
}

struct TDateFamily {
  // From the structure A (151 or 152) to B.
  template <uint16_t A, uint16_t B>
  static TConvertStatus Out(TConvertInfo& Info) {
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (IsBinaryCode(B)) {
      return WriteImage(Info, B, Info.Source, 6);
    } else if constexpr (A == fdtODBCDate) {
      const auto date = LoadAt<TSQLDateStruct>(Info.Source, 0);
      if constexpr (B == fdtSQLTimeStamp) {
        StoreAt(Info.Dest, 0,
                TSQLTimeStamp{static_cast<uint16_t>(date.year), date.month, date.day, 0, 0, 0, 0});
        return csSuccess;
      } else {
        int32_t day;
        const TConvertStatus s = DateDay(date, day);
        if (s != csSuccess && !ignore) return s;
        if constexpr (B == fdtDate) {
          StoreAt<int32_t>(Info.Dest, 0, day);
        } else if constexpr (B == fdtDateTime) {
          StoreAt<double>(Info.Dest, 0, static_cast<double>(day) * cMSecsPerDay);
        } else {
          std::string text;
          const TConvertStatus f = C::DateToText(&day, text, {}, convert::SettingsOf(Info));
          return Worst(Worst(s, f), WriteTextTo(Info, B, text));
        }
        return s;
      }
    } else {
      const auto time = LoadAt<TSQLTimeStruct>(Info.Source, 0);
      if constexpr (B == fdtSQLTimeStamp) {
        StoreAt(Info.Dest, 0, TSQLTimeStamp{0, 0, 0, time.hour, time.minute, time.second, 0});
        return csSuccess;
      } else {
        int32_t ms;
        const TConvertStatus s = TimeMSecs(time, ms);
        if (s != csSuccess && !ignore) return s;
        if constexpr (B == fdtTime) {
          StoreAt<int32_t>(Info.Dest, 0, ms);
        } else if constexpr (B == fdtDateTime) {
          StoreAt<double>(Info.Dest, 0, static_cast<double>(cDateDelta) * cMSecsPerDay + ms);
        } else {
          std::string text;
          const TConvertStatus f = C::TimeToText(&ms, 0, text, {}, convert::SettingsOf(Info));
          return Worst(Worst(s, f), WriteTextTo(Info, B, text));
        }
        return s;
      }
    }
  }

  // From B to the structure A.
  template <uint16_t B, uint16_t A>
  static TConvertStatus In(TConvertInfo& Info) {
    constexpr bool toDate = A == fdtODBCDate;
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (IsBinaryCode(B)) {
      return ReadImage<B>(Info, Info.Dest, 6);
    } else if constexpr (B == fdtDate) {
      const int32_t day = LoadAt<int32_t>(Info.Source, 0);
      if (day > cLastDay) return csInvalidDateTimeValue;
      StoreDate(Info.Dest, TimeStampToDateTime(0, day));  // raises for day 0 or less
      return csSuccess;
    } else if constexpr (B == fdtTime) {
      const int32_t ms = LoadAt<int32_t>(Info.Source, 0);
      TimeStampToDateTime(ms, cDateDelta);  // raises for negative milliseconds
      TConvertStatus s = csSuccess;
      if (ms >= cMSecsPerDay) {
        s = csDataTruncated;
        if (!ignore) return s;
      }
      StoreTime(Info.Dest, ms);
      return s;
    } else if constexpr (B == fdtDateTime) {
      const double v = std::trunc(LoadAt<double>(Info.Source, 0));
      int64_t day = cDateDelta, ms = 0;
      TConvertStatus s = csSuccess;
      if (!(v >= 0 && v < static_cast<double>(cLastDay + 1) * cMSecsPerDay)) {
        s = csInvalidDateTimeValue;  // negative, beyond 9999 or not a number
      } else {
        day = static_cast<int64_t>(v) / cMSecsPerDay;
        ms = static_cast<int64_t>(v) % cMSecsPerDay;
      }
      if (s != csSuccess && !ignore) return s;
      const TDateTime dt = TimeStampToDateTime(static_cast<int32_t>(ms), static_cast<int32_t>(day));
      s = csSuccess;
      if (toDate ? ms != 0 : day != cDateDelta) {
        s = csDataTruncated;
        if (!ignore) return s;
      }
      if constexpr (toDate)
        StoreDate(Info.Dest, dt);
      else
        StoreTime(Info.Dest, static_cast<int32_t>(ms));
      return s;
    } else if constexpr (B == fdtSQLTimeStamp) {
      const auto ts = LoadAt<TSQLTimeStamp>(Info.Source, 0);
      if constexpr (toDate) {
        // A time part is dropped with a warning; the date is written either way.
        StoreAt(Info.Dest, 0, TSQLDateStruct{static_cast<SQLSMALLINT>(ts.Year), ts.Month, ts.Day});
        return (ts.Hour | ts.Minute | ts.Second) != 0 ? csDataTruncated : csSuccess;
      } else {
        const bool noDate = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
        const bool baseDate = ts.Year == 1899 && ts.Month == 12 && ts.Day == 30;
        TConvertStatus s = csSuccess;
        if (!noDate && !baseDate) {
          s = csDataTruncated;
          if (!ignore) return s;
        }
        StoreAt(Info.Dest, 0, TSQLTimeStruct{ts.Hour, ts.Minute, ts.Second});
        return s;
      }
    } else {
      static_assert(IsTextCode(B));
      TTextBuffer buffer;
      const std::string_view text = SourceText<B>(Info, buffer);
      convert::TNumberText formatBuffer;
      const std::string_view format = ParseFormat(Info, formatBuffer);
      TDateTime v = 0;
      const bool parsed =
          toDate ? C::TryParseDate(text, format, v) : C::TryParseTime(text, format, v);
      TConvertStatus s = csSuccess;
      if (!parsed || !std::isfinite(v)) {
        if (!ignore) return csInvalidDateTimeValue;
        v = 0;
        s = csInvalidDateTimeValue;
      }
      const double whole = std::trunc(v);
      if (s == csSuccess && (toDate ? v != whole : whole != 0)) {
        s = csDataTruncated;
        if (!ignore) return s;
      }
      if constexpr (toDate) {
        StoreDate(Info.Dest, whole);
      } else {
        double frac = std::fabs(v - whole);
        StoreTime(Info.Dest, static_cast<int32_t>(std::llround(frac * cMSecsPerDay)));
      }
      return s;
    }
  }
};

}  // namespace

void RegisterDateTimeConverters(TConverterManager& M) {
  AddPairs<TDateFamily, fdtODBCDate, fdtDate, fdtDateTime, fdtSQLTimeStamp, fdtString,
           fdtWideString, fdtExtString, fdtExtWideString, fdtBytes, fdtVarBytes, fdtExtBytes,
           fdtExtVarBytes>(M);
  AddPairs<TDateFamily, fdtODBCTime, fdtTime, fdtDateTime, fdtSQLTimeStamp, fdtString,
           fdtWideString, fdtExtString, fdtExtWideString, fdtBytes, fdtVarBytes, fdtExtBytes,
           fdtExtVarBytes>(M);
}

}  // namespace tvx::odbcconv
