// Converters from Date (day number), Time (milliseconds of the day) and DateTime (day number
// times 86400000 plus milliseconds, a double) to the other date forms, SQL timestamps, texts,
// bytes and variants. The values stay (day, milliseconds) pairs in integers.
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;

constexpr int64_t cMSecsPerDay = 86400000;
constexpr int64_t cDateDelta = 693594;  // 1899-12-30
constexpr int64_t cLastDay = 3652059;   // 9999-12-31

struct TPair {
  int64_t Day;
  int64_t MSecs;
};

// A DateTime truncated to whole milliseconds and split; NaN, infinities and values beyond
// int64 decode as invalid. An invalid part is replaced (day 693594, 0 ms).
bool DecodeDateTime(const void* Source, TPair& Pair) noexcept {
  const double v = LoadAt<double>(Source, 0);
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) {
    Pair = {cDateDelta, 0};
    return false;
  }
  const int64_t n = static_cast<int64_t>(v);
  Pair = {n / cMSecsPerDay, n % cMSecsPerDay};
  bool valid = true;
  if (Pair.Day < 0) {
    Pair.Day = cDateDelta;
    valid = false;
  }
  if (Pair.MSecs < 0) {
    Pair.MSecs = 0;
    valid = false;
  }
  return valid;
}

// Day 0 has no day-fraction value: the timestamp conversion error, as the record store gives.
void CheckDayFraction(const TPair& Pair) {
  if (Pair.Day > 0 && Pair.MSecs >= 0) return;
  TimeStampToDateTime(
      TTimeStamp{static_cast<int32_t>(Pair.MSecs), static_cast<int32_t>(Pair.Day)});  // raises
}

// Calendar fields of a valid pair for the formatter (milliseconds beyond a day carry on).
TDateTimeFields PairFields(TPair Pair) {
  Pair.Day += Pair.MSecs / cMSecsPerDay;
  Pair.MSecs %= cMSecsPerDay;
  TDateTimeFields f;
  DayNumberToCivil(Pair.Day, f.Year, f.Month, f.Day);
  f.Hour = static_cast<int32_t>(Pair.MSecs / 3600000);
  f.Minute = static_cast<int32_t>(Pair.MSecs / 60000 % 60);
  f.Second = static_cast<int32_t>(Pair.MSecs / 1000 % 60);
  f.Fractions = static_cast<uint32_t>(Pair.MSecs % 1000) * 1000000u;
  return f;
}

// The calendar date and clock time of a valid pair; false past 9999-12-31.
bool PairToSQLTimeStamp(const TPair& Pair, TSQLTimeStamp& Stamp) {
  if (Pair.Day + Pair.MSecs / cMSecsPerDay > cLastDay) return false;
  const TDateTimeFields f = PairFields(Pair);
  Stamp = {static_cast<uint16_t>(f.Year),
           static_cast<uint16_t>(f.Month),
           static_cast<uint16_t>(f.Day),
           static_cast<uint16_t>(f.Hour),
           static_cast<uint16_t>(f.Minute),
           static_cast<uint16_t>(f.Second),
           f.Fractions};
  return true;
}

enum class TDateKind { Date, Time, DateTime };

// The text of a date, time or date-time. A format (fitted to a positive DestLen) is read under
// the process settings; without one the call's settings give the short date, the long time or
// "c". A date-time at midnight whose text shows no time gets the midnight text, then
// SourceScale digits of its milliseconds. An invalid source stores the empty text.
template <uint16_t D, TDateKind K>
TConvertStatus WriteDateText(TConvertInfo& Info, const TPair& Pair, bool Valid) {
  if (!Valid) return WriteText<D>(Info, "", csInvalidDateTimeValue, csValueOverflow);
  if constexpr (K == TDateKind::DateTime) CheckDayFraction(Pair);  // day 0 raises
  std::string format;
  if (Info.DestLen > 0)
    TDataConverters::FitDateTimeFormat(format, Info.Format, Info.DestLen);
  else
    format = Info.Format;
  const TFormatSettings& settings = SettingsOf(Info);
  const TDateTimeFields fields = PairFields(Pair);
  constexpr auto mode = TDateTimeFormatMode::Converter;
  bool timeWritten = false;
  std::string text;
  if (!format.empty()) {
    text = FormatDateTimeFields(format, fields, DefaultFormatSettings(), mode, &timeWritten);
  } else {
    const std::string_view own = K == TDateKind::Date   ? std::string_view(settings.ShortDateFormat)
                                 : K == TDateKind::Time ? std::string_view(settings.LongTimeFormat)
                                                        : std::string_view("c");
    if (!own.empty()) text = FormatDateTimeFields(own, fields, settings, mode, &timeWritten);
  }
  if constexpr (K == TDateKind::DateTime) {
    if (Pair.MSecs == 0 && !timeWritten) {
      text += ' ';
      if (!settings.LongTimeFormat.empty())
        text += FormatDateTimeFields(settings.LongTimeFormat, fields, settings, mode);
    }
    if (Info.SourceScale > 0) {
      const auto ms = static_cast<uint32_t>(Pair.MSecs % 1000);
      const char digits[3] = {static_cast<char>('0' + ms / 100),
                              static_cast<char>('0' + ms / 10 % 10),
                              static_cast<char>('0' + ms % 10)};
      text += '.';
      text.append(digits, static_cast<size_t>(Info.SourceScale < 3 ? Info.SourceScale : 3));
    }
  }
  return WriteText<D>(Info, text, csSuccess, csValueOverflow);
}

template <uint16_t D>
TConvertStatus WriteStamp(TConvertInfo& Info, TPair Pair, bool Valid) {
  TSQLTimeStamp stamp;
  if (Valid) {
    CheckDayFraction(Pair);
    Valid = PairToSQLTimeStamp(Pair, stamp);
  }
  if (!Valid) {
    if (!Info.IgnoreConvertErrors) return csInvalidDateTimeValue;
    if (!PairToSQLTimeStamp(Pair, stamp) || Pair.Day <= 0)
      PairToSQLTimeStamp({cDateDelta, 0}, stamp);
  }
  if constexpr (D == fdtSQLTimeStamp) {
    std::memcpy(Info.Dest, &stamp, sizeof stamp);
  } else {
    TSQLTimeStampOffset offset;
    TDataConverters::SQLTimeStampToLocalOffset(stamp, offset);
    std::memcpy(Info.Dest, &offset, sizeof offset);
  }
  return Valid ? csSuccess : csInvalidDateTimeValue;
}

TConvertStatus WriteDateVariant(TConvertInfo& Info, const TPair& Pair) {
  const TDateTime value = TimeStampToDateTime(
      TTimeStamp{static_cast<int32_t>(Pair.MSecs), static_cast<int32_t>(Pair.Day)});
  LoadPtrAt<TVariantObject>(Info.Dest, 0)->Value = Variant::FromDate(value);
  return csSuccess;
}

// Date (IsTime false) or Time sources: an exchange form of 4 bytes.
template <bool IsTime>
struct TDayOrTimeSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const int32_t v = LoadAt<int32_t>(Info.Source, 0);
    const TPair pair = IsTime ? TPair{cDateDelta, v} : TPair{v, 0};
    const bool valid = IsTime ? v >= 0 : v > 0;
    if constexpr (D == fdtDateTime) {
      if (!valid && !Info.IgnoreConvertErrors) return csInvalidDateTimeValue;
      const TPair p = valid ? pair : TPair{cDateDelta, 0};
      StoreAt<double>(Info.Dest, 0, static_cast<double>(p.Day * cMSecsPerDay + p.MSecs));
      return valid ? csSuccess : csInvalidDateTimeValue;
    } else if constexpr (D == fdtSQLTimeStamp || D == fdtSQLTimeStampOffset) {
      return WriteStamp<D>(Info, valid ? pair : TPair{cDateDelta, 0}, valid);
    } else if constexpr (IsBytesKind(D)) {
      return WriteBytes<D>(Info, Info.Source, 4);
    } else if constexpr (IsTextKind(D) || IsMemoKind(D)) {
      return WriteDateText < D, IsTime ? TDateKind::Time : TDateKind::Date > (Info, pair, valid);
    } else {
      static_assert(D == fdtVariant);
      return WriteDateVariant(Info, pair);  // an invalid value raises
    }
  }
};
using TDateSource = TDayOrTimeSource<false>;
using TTimeSource = TDayOrTimeSource<true>;

struct TDateTimeSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    TPair pair;
    const bool valid = DecodeDateTime(Info.Source, pair);
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (D == fdtDate || D == fdtTime) {
      TConvertStatus status = csSuccess;
      if (!valid)
        status = csInvalidDateTimeValue;
      else if (D == fdtDate ? pair.MSecs != 0 : pair.Day != 0 && pair.Day != cDateDelta)
        status = csDataTruncated;
      if (status != csSuccess && !ignore) return status;
      const int64_t v = D == fdtDate ? pair.Day : pair.MSecs;
      if (!std::in_range<int32_t>(v)) {
        if (ignore) StoreAt<int32_t>(Info.Dest, 0, static_cast<int32_t>(cDateDelta));
        return csInvalidDateTimeValue;
      }
      StoreAt<int32_t>(Info.Dest, 0, static_cast<int32_t>(v));
      return status;
    } else if constexpr (D == fdtSQLTimeStamp || D == fdtSQLTimeStampOffset) {
      return WriteStamp<D>(Info, pair, valid);
    } else if constexpr (IsBytesKind(D)) {
      return WriteBytes<D>(Info, Info.Source, 8);
    } else if constexpr (IsTextKind(D) || IsMemoKind(D)) {
      return WriteDateText<D, TDateKind::DateTime>(Info, pair, valid);
    } else {
      static_assert(D == fdtVariant);
      if (!valid && !ignore) return csInvalidDateTimeValue;
      if (valid) CheckDayFraction(pair);
      if (pair.Day > INT32_MAX) {
        if (!ignore) return csInvalidDateTimeValue;
        pair = {cDateDelta, 0};
      }
      WriteDateVariant(Info, pair);
      return valid && pair.Day <= INT32_MAX ? csSuccess : csInvalidDateTimeValue;
    }
  }
};

}  // namespace

// clang-format off
#define TVX_DAY_DESTS(S, R) \
  TVX_BIND(S, R, SQLTimeStamp) \
  TVX_BIND(S, R, SQLTimeStampOffset) \
  TVX_BIND(S, R, Bytes) \
  TVX_BIND(S, R, VarBytes) \
  TVX_BIND(S, R, ExtBytes) \
  TVX_BIND(S, R, ExtVarBytes) \
  TVX_BIND(S, R, Blob) \
  TVX_BIND(S, R, Variant) \
  TVX_BIND(S, R, String) \
  TVX_BIND(S, R, ExtString) \
  TVX_BIND(S, R, WideString) \
  TVX_BIND(S, R, ExtWideString) \
  TVX_BIND(S, R, Memo) \
  TVX_BIND(S, R, WideMemo)

TVX_DAY_DESTS(Date, TDateSource)
TVX_BIND(Date, TDateSource, DateTime)
TVX_DAY_DESTS(Time, TTimeSource)
TVX_BIND(Time, TTimeSource, DateTime)
TVX_DAY_DESTS(DateTime, TDateTimeSource)
TVX_BIND(DateTime, TDateTimeSource, Date)
TVX_BIND(DateTime, TDateTimeSource, Time)
// clang-format on

}  // namespace tvx
