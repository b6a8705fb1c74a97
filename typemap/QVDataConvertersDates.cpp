// Converters from Date (day number), Time (milliseconds of the day) and DateTime (day number
// times 86400000 plus milliseconds, a double) to the other date forms, SQL timestamps, bytes
// and variants. The values stay (day, milliseconds) pairs in integers.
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

// The calendar date and clock time of a valid pair (milliseconds beyond a day carry on);
// false past 9999-12-31.
bool PairToSQLTimeStamp(TPair Pair, TSQLTimeStamp& Stamp) noexcept {
  Pair.Day += Pair.MSecs / cMSecsPerDay;
  Pair.MSecs %= cMSecsPerDay;
  if (Pair.Day > cLastDay) return false;
  int32_t y, m, d;
  DayNumberToCivil(Pair.Day, y, m, d);
  const int64_t ms = Pair.MSecs;
  Stamp = {static_cast<uint16_t>(y),
           static_cast<uint16_t>(m),
           static_cast<uint16_t>(d),
           static_cast<uint16_t>(ms / 3600000),
           static_cast<uint16_t>(ms / 60000 % 60),
           static_cast<uint16_t>(ms / 1000 % 60),
           static_cast<uint32_t>(ms % 1000) * 1000000u};
  return true;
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
  TVX_BIND(S, R, Variant)

TVX_DAY_DESTS(Date, TDateSource)
TVX_BIND(Date, TDateSource, DateTime)
TVX_DAY_DESTS(Time, TTimeSource)
TVX_BIND(Time, TTimeSource, DateTime)
TVX_DAY_DESTS(DateTime, TDateTimeSource)
TVX_BIND(DateTime, TDateTimeSource, Date)
TVX_BIND(DateTime, TDateTimeSource, Time)
// clang-format on

}  // namespace tvx
