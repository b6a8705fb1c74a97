// Converters from SQL timestamps (with and without a zone) to the date forms, the other
// timestamp form, texts, memos, bytes and blobs. Values move as (day number, milliseconds)
// pairs on the calendar; an offset timestamp is moved to the local zone by whole minutes on the
// calendar, so dates before 1899-12-30 shift the same way as later ones.
#include <string>

#include "core/QVFunctionsDate.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;
using C = TDataConverters;

constexpr int64_t cMSecsPerDay = 86400000;
constexpr int64_t cDateDelta = 693594;  // 1899-12-30

struct TPair {
  int64_t Day;
  int64_t MSecs;
};

bool IsBlank(const TSQLTimeStamp& T) noexcept {
  return !T.Year && !T.Month && !T.Day && !T.Hour && !T.Minute && !T.Second && !T.Fractions;
}

// The pair of a timestamp; the null timestamp is 1899-12-30 00:00. A date or time part that
// has no day-fraction value (no date with a time, a year above 9999, a second of 1000 ms or
// more) raises the date or time specification error.
TPair StampPair(const TSQLTimeStamp& T) {
  if (IsBlank(T)) return {cDateDelta, 0};
  const int32_t ms = static_cast<int32_t>(T.Fractions / 1000000u);
  TDateTime unused;
  if (!T.Year || !T.Month || !T.Day || !TryEncodeDate(T.Year, T.Month, T.Day, unused) ||
      !TryEncodeTime(T.Hour, T.Minute, T.Second, ms, unused))
    return {cDateDelta, static_cast<int64_t>(SQLTimeStampToDateTime(T))};  // raises
  return {CivilToDayNumber(T.Year, T.Month, T.Day),
          ((T.Hour * 60 + T.Minute) * 60 + T.Second) * 1000LL + ms};
}

// Minutes east of UTC; at zone hour 0 the minute carries the sign.
int32_t ZoneMinutes(const TSQLTimeStampOffset& T) noexcept {
  const int32_t minute = T.TimeZoneMinute < 0 ? -T.TimeZoneMinute : T.TimeZoneMinute;
  if (T.TimeZoneHour < 0) return T.TimeZoneHour * 60 - minute;
  if (T.TimeZoneHour > 0) return T.TimeZoneHour * 60 + minute;
  return T.TimeZoneMinute;
}

TSQLTimeStamp FirstPart(const TSQLTimeStampOffset& T) noexcept {
  TSQLTimeStamp r;
  std::memcpy(&r, &T, sizeof r);
  return r;
}

// The stored clock time moved to the local zone; the Fractions stay the source's.
TSQLTimeStamp ShiftToLocal(const TSQLTimeStampOffset& T) {
  TPair p = StampPair(FirstPart(T));
  const int64_t ms =
      p.Day * cMSecsPerDay + p.MSecs + (GetUtcOffsetMinutes() - ZoneMinutes(T)) * 60000LL;
  p = {ms / cMSecsPerDay, ms % cMSecsPerDay};
  if (p.MSecs < 0) {
    p.MSecs += cMSecsPerDay;
    --p.Day;
  }
  int32_t y, m, d;
  DayNumberToCivil(p.Day, y, m, d);
  TSQLTimeStamp r;
  // A year outside 0..65535 cannot be held; it stays invalid (year 0) for the checks after.
  r.Year = static_cast<uint16_t>(y >= 0 && y <= 65535 ? y : 0);
  r.Month = static_cast<uint16_t>(m);
  r.Day = static_cast<uint16_t>(d);
  r.Hour = static_cast<uint16_t>(p.MSecs / 3600000);
  r.Minute = static_cast<uint16_t>(p.MSecs / 60000 % 60);
  r.Second = static_cast<uint16_t>(p.MSecs / 1000 % 60);
  r.Fractions = T.Fractions;
  return r;
}

// Whether Format writes a time field (letters outside quotes); an empty format or "c" writes
// none at midnight.
bool WritesTimeField(std::string_view Format) noexcept {
  char quote = 0;
  for (char c : Format) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    switch (c | 0x20) {
      case 'h':
      case 'n':
      case 's':
      case 'z':
      case 't':
        return true;
      default:
        break;
    }
  }
  return false;
}

// Date, Time, DateTime from a timestamp without a zone.
template <uint16_t D>
TConvertStatus WriteDayForm(TConvertInfo& Info, const TSQLTimeStamp& Source) {
  TSQLTimeStamp work = Source;
  TConvertStatus status = C::ValidateSQLTimeStamp(work);
  const TPair p = status == csSuccess ? StampPair(work) : TPair{cDateDelta, 0};
  if constexpr (D == fdtDate) {
    if (status == csSuccess && p.MSecs != 0) status = csDataTruncated;
  } else if constexpr (D == fdtTime) {
    if (status == csSuccess && p.Day != 0 && p.Day != cDateDelta) status = csDataTruncated;
  }
  if (status != csSuccess && !Info.IgnoreConvertErrors) return status;
  if constexpr (D == fdtDate)
    StoreAt<int32_t>(Info.Dest, 0, static_cast<int32_t>(p.Day));
  else if constexpr (D == fdtTime)
    StoreAt<int32_t>(Info.Dest, 0, static_cast<int32_t>(p.MSecs));
  else
    StoreAt<double>(Info.Dest, 0, static_cast<double>(p.Day * cMSecsPerDay + p.MSecs));
  return status;
}

template <uint16_t D>
TConvertStatus WriteStampText(TConvertInfo& Info, bool Offset) {
  const TFormatSettings& settings = SettingsOf(Info);
  std::string format;
  if (Info.DestLen > 0)
    C::FitDateTimeFormat(format, Info.Format, Info.DestLen);
  else
    format = Info.Format;
  std::string text;
  TSQLTimeStampOffset value{};
  std::memcpy(&value, Info.Source, Offset ? sizeof(TSQLTimeStampOffset) : sizeof(TSQLTimeStamp));
  const int32_t scale = Info.SourceScale > 9 ? 9 : Info.SourceScale;
  // The helpers append midnight for a zero time; a format that writes the time has it already.
  const bool midnight =
      !value.Hour && !value.Minute && !value.Second && !value.Fractions && WritesTimeField(format);
  if (midnight) {
    const TSQLTimeStamp first = FirstPart(value);
    try {
      text = SQLTimeStampToStr(format, first, settings);
    } catch (const Exception&) {
      text.clear();
    }
    if (scale > 0) {
      text += '.';
      text.append(static_cast<size_t>(scale), '0');
    }
    if (Offset) {
      std::string zone;
      C::SQLTimeStampOffsetToText(&value, 0, zone, "", settings);
      text += zone.substr(zone.rfind(' '));
    }
  } else if (Offset) {
    C::SQLTimeStampOffsetToText(&value, scale, text, format, settings);
  } else {
    C::SQLTimeStampToText(&value, scale, text, format, settings);
  }
  return WriteAnsiText(Info, D, text, csSuccess, csValueOverflow);
}

template <bool Offset>
struct TStampSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    constexpr int32_t size = Offset ? sizeof(TSQLTimeStampOffset) : sizeof(TSQLTimeStamp);
    if constexpr (D == fdtDate || D == fdtTime || D == fdtDateTime) {
      if constexpr (Offset)
        return WriteDayForm<D>(Info, ShiftToLocal(LoadAt<TSQLTimeStampOffset>(Info.Source, 0)));
      else
        return WriteDayForm<D>(Info, LoadAt<TSQLTimeStamp>(Info.Source, 0));
    } else if constexpr (D == fdtSQLTimeStampOffset) {
      TSQLTimeStamp work = LoadAt<TSQLTimeStamp>(Info.Source, 0);
      const TConvertStatus status = C::ValidateSQLTimeStamp(work);
      if (status != csSuccess && !Info.IgnoreConvertErrors) return status;
      TSQLTimeStampOffset out;
      C::SQLTimeStampToLocalOffset(work, out);
      std::memcpy(Info.Dest, &out, sizeof out);
      return status;
    } else if constexpr (D == fdtSQLTimeStamp) {
      TSQLTimeStampOffset work = LoadAt<TSQLTimeStampOffset>(Info.Source, 0);
      const TConvertStatus status = C::ValidateSQLTimeStampOffset(work);
      if (status != csSuccess && !Info.IgnoreConvertErrors) return status;
      const TSQLTimeStamp out = ShiftToLocal(work);
      std::memcpy(Info.Dest, &out, sizeof out);
      return status;
    } else if constexpr (IsTextKind(D) || IsMemoKind(D)) {
      return WriteStampText<D>(Info, Offset);
    } else {
      static_assert(IsBytesKind(D));
      return WriteBytes<D>(Info, Info.Source, size);
    }
  }
};

}  // namespace

// clang-format off
#define TVX_STAMP_DESTS(S, R) \
  TVX_BIND(S, R, Date) \
  TVX_BIND(S, R, Time) \
  TVX_BIND(S, R, DateTime) \
  TVX_BIND(S, R, String) \
  TVX_BIND(S, R, ExtString) \
  TVX_BIND(S, R, WideString) \
  TVX_BIND(S, R, ExtWideString) \
  TVX_BIND(S, R, Memo) \
  TVX_BIND(S, R, WideMemo) \
  TVX_BIND(S, R, Bytes) \
  TVX_BIND(S, R, VarBytes) \
  TVX_BIND(S, R, ExtBytes) \
  TVX_BIND(S, R, ExtVarBytes) \
  TVX_BIND(S, R, Blob)

TVX_STAMP_DESTS(SQLTimeStamp, TStampSource<false>)
TVX_BIND(SQLTimeStamp, TStampSource<false>, SQLTimeStampOffset)
TVX_STAMP_DESTS(SQLTimeStampOffset, TStampSource<true>)
TVX_BIND(SQLTimeStampOffset, TStampSource<true>, SQLTimeStamp)
// clang-format on

}  // namespace tvx
