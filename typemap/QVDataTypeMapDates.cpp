// Date, time and timestamp conversions of the converter helpers: text forms of the record
// store's date and time values, the parsers with an explicit format and the timestamp checks.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/QVFunctionsDate.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataRaw.h"
#include "typemap/QVDataConverterHelpers.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

namespace {

// "." and the first Digits digits of a zero-padded Width-digit Value.
void AppendFraction(std::string& Text, uint32_t Value, int32_t Width, int32_t Digits) {
  // With no digits asked for, not even the point is written. Digits are cut, not rounded: 789 with
  // Width 3 and Digits 2 gives ".78", and 7 gives ".00". A count above Width stops at Width.
  if (Digits <= 0) return;
  std::string digits = std::to_string(Value);
  // Without the leading zeros the fraction would change its value: 5 ms must read "005", not "5".
  if (static_cast<int32_t>(digits.size()) < Width)
    digits.insert(0, static_cast<size_t>(Width - static_cast<int32_t>(digits.size())), '0');
  Text += '.';
  Text += digits.substr(0, static_cast<size_t>(std::min(Digits, Width)));
}

// FormatDateTime that answers false instead of raising (day names of a date out of range).
bool TryFormat(std::string& Text, std::string_view Format, TDateTime DT,
               const TFormatSettings& Settings) {
  try {
    Text = FormatDateTime(Format, DT, Settings);
    return true;
  } catch (const Exception&) {
    // A failure leaves an empty text, not the caller's previous one.
    Text.clear();
    return false;
  }
}

// Format under the default settings, else the settings' own format.
bool TryFormatWith(std::string& Text, std::string_view Format, std::string_view Own, TDateTime DT,
                   const TFormatSettings& Settings) {
  // The caller's Settings count only when Format is empty. An explicit Format runs under the
  // default settings, so its separators do not follow Settings.
  return Format.empty() ? TryFormat(Text, Own, DT, Settings)
                        : TryFormat(Text, Format, DT, DefaultFormatSettings());
}

// Date-time 0 has no time part, so this is midnight in the settings' long time format. The text
// forms below append it because the general "c" format leaves the time out at exactly midnight.
std::string MidnightText(const TFormatSettings& Settings) {
  return FormatDateTime(Settings.LongTimeFormat, 0, Settings);
}

// The settings of a parse with Format: a copy of ParseFormatSettings with the formats and the
// separators the format implies.
TFormatSettings SettingsFor(std::string_view Format, bool Date, bool Time) {
  TFormatSettings s = ParseFormatSettings();
  if (Date && Time) {
    // The first blank divides the format: "yyyy-mm-dd hh:nn:ss" gives the date format "yyyy-mm-dd"
    // and the time format "hh:nn:ss". Without a blank the whole format is the date's and the time
    // format is empty.
    const size_t blank = Format.find(' ');
    s.ShortDateFormat = std::string(Format.substr(0, blank));
    s.LongTimeFormat = blank == std::string_view::npos ? "" : std::string(Format.substr(blank + 1));
  } else if (Date) {
    s.ShortDateFormat = std::string(Format);
  } else {
    s.LongTimeFormat = std::string(Format);
  }
  // Formats without '-' get '.', even "dd/mm/yyyy". That works because CompleteDatePart accepts
  // '/', '-' and '.' in the text and joins the numbers again with this separator.
  s.DateSeparator = Format.find('-') != std::string_view::npos ? '-' : '.';
  s.DecimalSeparator = '.';
  return s;
}

// The date part of a text parsed with a format, completed for the unit's parse settings (a
// two-digit-year window of 0): a single number is the day of the current month and year, and a
// year of one or two digits lies in the current century. Anything else is left to the parser.
std::string CompleteDatePart(std::string_view Text, const TFormatSettings& Settings) {
  std::string_view date = Text, rest;
  // A time separator marks a time part, and the last blank before it is the border to the date: "5
  // 10:30" splits into "5" and " 10:30". The blank stays with the time so that it can be appended
  // unchanged.
  const size_t time = Text.find(Settings.TimeSeparator);
  if (time != std::string_view::npos) {
    const size_t blank = Text.rfind(' ', time);
    if (blank == std::string_view::npos) return std::string(Text);  // a time alone
    date = Text.substr(0, blank);
    rest = Text.substr(blank);
  }
  // These are views into Text, so they stay valid only as long as the caller's string does.
  std::string_view numbers[3];
  size_t count = 0, i = 0;
  while (i < date.size()) {
    const char c = date[i];
    if (c == ' ') {
      ++i;
    } else if (c >= '0' && c <= '9') {
      const size_t from = i;
      while (i < date.size() && date[i] >= '0' && date[i] <= '9') ++i;
      // A fourth number means this is no plain date, so the text goes to the parser as it came.
      if (count == 3) return std::string(Text);
      numbers[count++] = date.substr(from, i - from);
    } else if (c == Settings.DateSeparator || c == '-' || c == '/' || c == '.') {
      // Separators are only skipped, never counted, so mixed or repeated ones pass: "1/2-2024"
      // still yields three numbers.
      ++i;
    } else {
      // Other characters, such as the letters of a month name, end the completion and leave the
      // text as it is.
      return std::string(Text);
    }
  }
  // Two numbers, as in "5.3", are ambiguous and stay untouched, as does a text without numbers.
  if (count != 1 && count != 3) return std::string(Text);
  uint16_t year, month, day;
  // The missing fields come from today's date, so the result for a short text depends on the day
  // of the call.
  DecodeDate(tvx::Date(), year, month, day);
  // Field order from the first d, m and y of the short date format (any case).
  char order[3] = {'d', 'm', 'y'};
  size_t n = 0;
  for (const char f : Settings.ShortDateFormat) {
    const char l = static_cast<char>(f >= 'A' && f <= 'Z' ? f + 32 : f);
    // A letter counts only the first time, so "yyyy-mm-dd" gives y, m, d. The search covers just
    // the n entries found so far; the initial values of the array do not take part.
    if ((l == 'd' || l == 'm' || l == 'y') && std::memchr(order, l, n) == nullptr && n < 3)
      order[n++] = l;
  }
  // A format that lacks one of the three letters gives no field order to build on.
  if (n < 3) return std::string(Text);
  std::string fields[3];
  // For "dd.mm.yyyy" on a day in June 2024, the text "15" becomes "15.6.2024".
  if (count == 1) {
    for (size_t k = 0; k < 3; ++k)
      fields[k] = order[k] == 'd'   ? std::string(numbers[0])
                  : order[k] == 'm' ? std::to_string(month)
                                    : std::to_string(year);
  } else {
    // A first number of three or more digits can only be the year, whatever the format's order
    // says. No other number is then taken for a year, so the day in "2024-03-05" is not expanded
    // by mistake.
    const bool yearFirst = numbers[0].size() >= 3;
    for (size_t k = 0; k < 3; ++k) {
      fields[k] = std::string(numbers[k]);
      const bool isYear = yearFirst ? k == 0 : order[k] == 'y';
      // In 2024 the century is 2024 / 100 * 100 = 2000, so "24" becomes 2024 and "99" becomes
      // 2099, not 1999. Years of three or more digits stay as written.
      if (isYear && numbers[k].size() <= 2)
        fields[k] = std::to_string(year / 100 * 100 + std::atoi(fields[k].c_str()));
    }
  }
  std::string out =
      fields[0] + Settings.DateSeparator + fields[1] + Settings.DateSeparator + fields[2];
  out += rest;
  return out;
}

bool TryParse(std::string_view Text, std::string_view Format, bool Date, bool Time,
              TDateTime& Value) {
  // Without a format the text goes to the parser under the default settings and is not completed:
  // a lone day number gets no month and year here.
  if (Format.empty()) return TryStrToDateTime(Trim(Text), Value, DefaultFormatSettings());
  const TFormatSettings settings = SettingsFor(Format, Date, Time);
  return TryStrToDateTime(CompleteDatePart(Trim(Text), settings), Value, settings);
}

// The pair of a parsed value, or of the date-time 0 after a failure with IgnoreErrors.
bool ParsedPair(bool Ok, TDateTime Value, bool IgnoreErrors, TTimeStamp& Pair,
                TConvertStatus& Status) {
  // Status keeps the failure even when IgnoreErrors lets the caller store a substitute. A false
  // result means that Pair was not set and the caller must leave its destination alone.
  Status = Ok ? csSuccess : csInvalidDateTimeValue;
  if (!Ok && !IgnoreErrors) return false;
  Pair = DateTimeToTimeStamp(Ok ? Value : 0);
  return true;
}

// A validated timestamp as a date-time; a time-only value lies on 1899-12-30.
bool TryValidToDateTime(const TSQLTimeStamp& TS, TDateTime& DT) {
  TDateTime date = 0, time = 0;
  // A stamp with no date fields skips the encoding, because year, month and day 0 would be
  // refused; date then stays 0.
  if ((TS.Year || TS.Month || TS.Day) && !TryEncodeDate(TS.Year, TS.Month, TS.Day, date))
    return false;
  // Fractions are nanoseconds, cut to whole milliseconds: 123456789 becomes 123. A value of 10^9
  // or more yields 1000 ms or more and is refused.
  if (!TryEncodeTime(TS.Hour, TS.Minute, TS.Second, static_cast<int32_t>(TS.Fractions / 1000000),
                     time))
    return false;
  // Before day 0 the fraction of a date-time still counts forward from midnight, so it must be
  // subtracted: 1899-12-29 06:00 is -1 - 0.25 = -1.25.
  DT = date >= 0 ? date + time : date - time;
  return true;
}

// The zone offset of a record in minutes east of UTC.
int32_t ZoneMinutes(const TSQLTimeStampOffset& TS) {
  // With a non-zero hour the hour alone gives the sign and the minute only its size: -5 and 30
  // make -330. With hour 0 the minute has its own sign, so 0 and -30 make -30.
  const int32_t minute = std::abs(TS.TimeZoneMinute);
  if (TS.TimeZoneHour < 0) return TS.TimeZoneHour * 60 - minute;
  if (TS.TimeZoneHour > 0) return TS.TimeZoneHour * 60 + minute;
  return TS.TimeZoneMinute;
}

// The copy relies on TSQLTimeStampOffset starting with the same fields in the same layout as
// TSQLTimeStamp. The copies in the other direction further down need this too, so the two records
// must change together.
TSQLTimeStamp FirstPart(const TSQLTimeStampOffset& TS) {
  TSQLTimeStamp r;
  std::memcpy(&r, &TS, sizeof r);
  return r;
}

// The pair of date-time 0, used as the substitute for values that cannot be converted.
TTimeStamp ZeroPair() { return TTimeStamp{0, DateDelta}; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text forms

void TDataConverterHelpers::FitDateTimeFormat(std::string& Result, std::string_view Format,
                                              int32_t Len) {
  // Shortens a format by one cut at its end: the AM/PM marker, or else trailing z's and their
  // point. Nothing else is removed, so the result can still be longer than Len.
  int32_t c = static_cast<int32_t>(Format.size());
  if (c <= Len) {
    Result = std::string(Format);
    return;
  }
  auto endsWith = [&](std::string_view Tail) {
    return Format.size() >= Tail.size() && Format.substr(Format.size() - Tail.size()) == Tail;
  };
  // The longer markers are tested first, and the comparison is case-sensitive. The length test
  // keeps a format that consists of the marker alone from being cut to nothing.
  if (c > 5 && endsWith("AM/PM")) {
    c -= 5;
  } else if (c > 4 && endsWith("AMPM")) {
    c -= 4;
  } else if (c > 3 && endsWith("A/P")) {
    c -= 3;
  } else {
    while (c > Len && c > 0 && Format[static_cast<size_t>(c - 1)] == 'z') --c;
    // A point left without its z's is dropped as well. "hh:nn:ss.zzz" with Len 10 becomes
    // "hh:nn:ss.z", but with Len 9 it becomes "hh:nn:ss".
    if (c > 0 && Format[static_cast<size_t>(c - 1)] == '.') --c;
  }
  // Trimming removes the blank that stood before a marker: "hh:nn AM/PM" ends as "hh:nn".
  Result = Trim(Format.substr(0, static_cast<size_t>(c)));
}

TConvertStatus TDataConverterHelpers::DateToText(const void* Source, std::string& Text,
                                                 std::string_view Format,
                                                 const TFormatSettings& Settings) {
  const int32_t day = LoadAt<int32_t>(Source, 0);
  Text.clear();
  // Day numbers count from 1, so 0 and negative values are refused, with Text already empty.
  if (day <= 0) return csInvalidDateTimeValue;
  const TDateTime dt = TimeStampToDateTime(TTimeStamp{0, day});
  return TryFormatWith(Text, Format, Settings.ShortDateFormat, dt, Settings)
             ? csSuccess
             : csInvalidDateTimeValue;
}

TConvertStatus TDataConverterHelpers::TimeToText(const void* Source, int32_t FracDigits,
                                                 std::string& Text, std::string_view Format,
                                                 const TFormatSettings& Settings) {
  const int32_t ms = LoadAt<int32_t>(Source, 0);
  Text.clear();
  if (ms < 0) return csInvalidDateTimeValue;
  // DateDelta places the time on date-time 0, so the value formatted is a pure time of day.
  const TDateTime dt = TimeStampToDateTime(TTimeStamp{ms, DateDelta});
  if (!TryFormatWith(Text, Format, Settings.LongTimeFormat, dt, Settings))
    return csInvalidDateTimeValue;
  // The fraction is added here and not by the format: 45296789 ms is 12:34:56.789, and FracDigits
  // 2 appends ".78".
  AppendFraction(Text, static_cast<uint32_t>(ms % 1000), 3, FracDigits);
  return csSuccess;
}

TConvertStatus TDataConverterHelpers::DateTimeToText(const void* Source, int32_t FracDigits,
                                                     std::string& Text, std::string_view Format,
                                                     const TFormatSettings& Settings) {
  TTimeStamp pair;
  Text.clear();
  // The pair holds substitutes after an error, so the status must be looked at before formatting.
  const TConvertStatus status = MSecsToDayTimeChecked(Source, pair);
  if (status != csSuccess) return status;
  const TDateTime dt = TimeStampToDateTime(pair);
  if (!TryFormatWith(Text, Format, "c", dt, Settings)) return csInvalidDateTimeValue;
  if (pair.Time == 0) Text += ' ' + MidnightText(Settings);
  AppendFraction(Text, static_cast<uint32_t>(pair.Time % 1000), 3, FracDigits);
  return csSuccess;
}

TConvertStatus TDataConverterHelpers::SQLTimeStampToText(const void* Source, int32_t FracDigits,
                                                         std::string& Text, std::string_view Format,
                                                         const TFormatSettings& Settings) {
  TSQLTimeStamp ts;
  // The bytes are copied out because a raw record buffer need not be aligned for the struct.
  std::memcpy(&ts, Source, sizeof ts);
  try {
    Text = SQLTimeStampToStr(Format, ts, Settings);
  } catch (const Exception&) {
    Text.clear();
    return csInvalidSQLTimeStampValue;
  }
  if (ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 && ts.Fractions == 0)
    Text += ' ' + MidnightText(Settings);
  // Nine places, as Fractions are nanoseconds: 5000000 is padded to "005000000", and three digits
  // give ".005".
  AppendFraction(Text, ts.Fractions, 9, FracDigits);
  return csSuccess;
}

TConvertStatus TDataConverterHelpers::SQLTimeStampOffsetToText(const void* Source,
                                                               int32_t FracDigits,
                                                               std::string& Text,
                                                               std::string_view Format,
                                                               const TFormatSettings& Settings) {
  TSQLTimeStampOffset ts;
  std::memcpy(&ts, Source, sizeof ts);
  // The date and time are written as stored, without a shift to the local zone; the offset follows
  // as text.
  const TSQLTimeStamp local = FirstPart(ts);
  const TConvertStatus status = SQLTimeStampToText(&local, FracDigits, Text, Format, Settings);
  // The sign is the hour's, or the minute's when the hour is 0 (-00:30).
  const bool negative = ts.TimeZoneHour < 0 || (ts.TimeZoneHour == 0 && ts.TimeZoneMinute < 0);
  // The sign is written once, in front, so both numbers are used without theirs: -5 and 30 give "
  // -05:30".
  const std::string hour = std::to_string(std::abs(ts.TimeZoneHour));
  const std::string minute = std::to_string(std::abs(ts.TimeZoneMinute));
  Text += negative ? " -" : " +";
  Text += (hour.size() < 2 ? "0" : "") + hour + ':' + (minute.size() < 2 ? "0" : "") + minute;
  return status;
}

// ---------------------------------------------------------------------------------------------
// Parsing

bool TDataConverterHelpers::TryParseDate(std::string_view Text, std::string_view Format,
                                         TDateTime& Value) {
  return TryParse(Text, Format, true, false, Value);
}

bool TDataConverterHelpers::TryParseTime(std::string_view Text, std::string_view Format,
                                         TDateTime& Value) {
  return TryParse(Text, Format, false, true, Value);
}

bool TDataConverterHelpers::TryParseDateTime(std::string_view Text, std::string_view Format,
                                             TDateTime& Value) {
  return TryParse(Text, Format, true, true, Value);
}

TConvertStatus TDataConverterHelpers::TextToDate(std::string_view Text, std::string_view Format,
                                                 void* Dest, bool IgnoreErrors) {
  TDateTime v = 0;
  TTimeStamp pair;
  TConvertStatus status;
  const bool ok = TryParseDate(Text, Format, v);
  // When this returns, Dest has not been written.
  if (!ParsedPair(ok, v, IgnoreErrors, pair, status)) return status;
  // A time of day in the text does not fail the conversion: the day is stored and the loss
  // reported. After an ignored error the earlier status stays.
  if (status == csSuccess && pair.Time != 0) status = csDataTruncated;
  StoreAt<int32_t>(Dest, 0, pair.Date);
  return status;
}

TConvertStatus TDataConverterHelpers::TextToTime(std::string_view Text, std::string_view Format,
                                                 void* Dest, bool IgnoreErrors) {
  TDateTime v = 0;
  TTimeStamp pair;
  TConvertStatus status;
  const bool ok = TryParseTime(Text, Format, v);
  if (!ParsedPair(ok, v, IgnoreErrors, pair, status)) return status;
  // Only the time is kept; a date in the text is dropped without a status of its own.
  StoreAt<int32_t>(Dest, 0, pair.Time);
  return status;
}

TConvertStatus TDataConverterHelpers::TextToDateTime(std::string_view Text, std::string_view Format,
                                                     void* Dest, bool IgnoreErrors) {
  TDateTime v = 0;
  TTimeStamp pair;
  TConvertStatus status;
  const bool ok = TryParseDateTime(Text, Format, v);
  if (!ParsedPair(ok, v, IgnoreErrors, pair, status)) return status;
  // The record store holds a date-time as a double count of milliseconds, the form
  // MSecsToDayTimeChecked reads back.
  StoreAt<double>(Dest, 0, TimeStampToMSecs(pair));
  return status;
}

bool TDataConverterHelpers::SplitFractionText(std::string_view Text,
                                              const TFormatSettings& Settings,
                                              std::string& MainText, int32_t& Fraction) {
  MainText = std::string(Text);
  Fraction = 0;
  // Searches from the right for the decimal separator. Reaching a blank or a time separator first
  // means that there is no fraction, and MainText stays the whole text.
  for (size_t i = Text.size(); i-- > 0;) {
    const char c = Text[i];
    if (c == ' ' || c == Settings.TimeSeparator) return true;
    if (c != Settings.DecimalSeparator) continue;
    // The point may also be the date separator. Without a blank before it, as in "05.03.2024", it
    // belongs to the date and must not be cut off.
    if (Text.substr(0, i).find(' ') == std::string_view::npos) return true;
    const std::string_view digits = Text.substr(i + 1);
    int32_t value = 0;
    for (size_t k = 0; k < digits.size(); ++k) {
      const char d = digits[k];
      // Digits past the ninth are still checked, so a stray character there also fails the parse.
      if (d < '0' || d > '9') return false;
      if (k >= 9) continue;  // below a nanosecond: nine digits are kept
      value = value * 10 + (d - '0');
    }
    // Scales the digits to nanoseconds: "25" becomes 250000000. With nine digits at most, the
    // value stays within int32_t.
    for (size_t k = digits.size(); k < 9; ++k) value *= 10;
    MainText = std::string(Text.substr(0, i));
    Fraction = value;
    return true;
  }
  return true;
}

bool TDataConverterHelpers::TryParseSQLTimeStamp(std::string_view Text, std::string_view Format,
                                                 TSQLTimeStamp& Value) {
  if (Format.empty()) return TryStrToSQLTimeStamp(Trim(Text), Value, 3);
  const TFormatSettings settings = SettingsFor(Format, true, true);
  std::string main;
  int32_t fraction;
  // The fraction is taken off first and put back after the parse, so its nanoseconds come straight
  // from the text and not through a date-time.
  if (!SplitFractionText(Text, settings, main, fraction)) {
    Value = NullSQLTimeStamp;
    return false;
  }
  const bool ok =
      TryStrToSQLTimeStampFmt(CompleteDatePart(Trim(main), settings), Value, settings, 3);
  Value.Fractions = static_cast<uint32_t>(fraction);
  return ok;
}

TConvertStatus TDataConverterHelpers::TextToSQLTimeStamp(std::string_view Text,
                                                         std::string_view Format, void* Dest,
                                                         bool IgnoreErrors) {
  TSQLTimeStamp ts = NullSQLTimeStamp;
  TConvertStatus status = csSuccess;
  if (!TryParseSQLTimeStamp(Text, Format, ts)) {
    status = csInvalidDateTimeValue;
    if (!IgnoreErrors) return status;
    // An ignored error stores the stamp of date-time 0 and still returns the failure status.
    ts = DateTimeToSQLTimeStamp(0);
  }
  std::memcpy(Dest, &ts, sizeof ts);
  return status;
}

TConvertStatus TDataConverterHelpers::TextToSQLTimeStampOffset(std::string_view Text,
                                                               std::string_view Format, void* Dest,
                                                               bool IgnoreErrors) {
  TSQLTimeStamp ts;
  const TConvertStatus status = TextToSQLTimeStamp(Text, Format, &ts, IgnoreErrors);
  // ts has not been filled in this case, so it must not be read.
  if (status != csSuccess && !IgnoreErrors) return status;
  // The zero initialisation sets the zone to +00:00; the copy below covers only the date and time
  // fields.
  TSQLTimeStampOffset r{};
  std::memcpy(&r, &ts, sizeof ts);
  std::memcpy(Dest, &r, sizeof r);
  return status;
}

// ---------------------------------------------------------------------------------------------
// Timestamp checks and day-time pairs

TConvertStatus TDataConverterHelpers::ValidateSQLTimeStamp(TSQLTimeStamp& Value) {
  const TSQLTimeStamp& v = Value;
  // Each part is checked only when one of its fields is set, so a time alone and an all-zero stamp
  // are both valid. Fractions are not looked at.
  const bool date = v.Year || v.Month || v.Day;
  const bool time = v.Hour || v.Minute || v.Second;
  if (!date && !time) return csSuccess;
  bool ok = true;
  // A partly filled date, such as a year without a day, fails. The month is tested before
  // DaysInMonth is called, so that function sees only 1 to 12. 2023-02-29 fails, as 29 > 28.
  if (date)
    ok = v.Year && v.Month && v.Day && v.Month <= 12 && v.Day <= DaysInMonth(v.Year, v.Month);
  if (ok && time) ok = v.Hour <= 23 && v.Minute <= 59 && v.Second <= 59;
  if (ok) return csSuccess;
  // The caller's value is overwritten on failure; use CopyValidSQLTimeStamp when the original is
  // still needed.
  Value = DateTimeToSQLTimeStamp(0);
  return csInvalidSQLTimeStampValue;
}

TConvertStatus TDataConverterHelpers::ValidateSQLTimeStampOffset(TSQLTimeStampOffset& Value) {
  TSQLTimeStamp first = FirstPart(Value);
  const TConvertStatus status = ValidateSQLTimeStamp(first);
  // Copied back before the status is tested, so that a replaced date and time also reach Value on
  // failure.
  std::memcpy(&Value, &first, sizeof first);
  if (status != csSuccess) return status;
  const int16_t minute = Value.TimeZoneMinute;
  // A negative minute is allowed only with hour 0, where it carries the sign: 0 and -30 pass, -5
  // and -30 do not. The range of the hour is not checked.
  const bool ok =
      (minute >= 0 && minute <= 59) || (Value.TimeZoneHour == 0 && minute >= -59 && minute < 0);
  if (ok) return csSuccess;
  // Only the minute is reset; the date, the time and the zone hour remain.
  Value.TimeZoneMinute = 0;
  return csInvalidSQLTimeStampValue;
}

TConvertStatus TDataConverterHelpers::CopyValidSQLTimeStamp(const TSQLTimeStamp& Source,
                                                            TSQLTimeStamp& Dest) {
  Dest = Source;
  return ValidateSQLTimeStamp(Dest);
}

TConvertStatus TDataConverterHelpers::CopyValidSQLTimeStampOffset(const TSQLTimeStampOffset& Source,
                                                                  TSQLTimeStampOffset& Dest) {
  Dest = Source;
  return ValidateSQLTimeStampOffset(Dest);
}

TConvertStatus TDataConverterHelpers::MSecsToDayTimeChecked(const void* Source, TTimeStamp& Value) {
  const double ms = LoadAt<double>(Source, 0);
  // NaN and infinity have no day or time, so they must be caught before the split into integers.
  if (!std::isfinite(ms)) {
    Value = ZeroPair();
    return csInvalidDateTimeValue;
  }
  Value = MSecsToTimeStamp(std::trunc(ms));
  TConvertStatus status = csSuccess;
  if (Value.Date <= 0) {  // day 0 is no date either, and would not convert back
    // The day and the time are replaced independently, so a bad day keeps a good time of day.
    // Value is usable after an error too, but only the status tells that it was altered.
    Value.Date = DateDelta;
    status = csInvalidDateTimeValue;
  }
  if (Value.Time < 0) {
    Value.Time = 0;
    status = csInvalidDateTimeValue;
  }
  return status;
}

// Nanoseconds come from DateTimeToSQLTimeStamp itself (milliseconds x 10^6).
void TDataConverterHelpers::DayTimeToSQLTimeStamp(const TTimeStamp& Value, TSQLTimeStamp& Dest) {
  // An invalid pair silently becomes the stamp of date-time 0. A caller that must report it has to
  // check the pair first.
  const bool valid = Value.Date > 0 && Value.Time >= 0;
  Dest = DateTimeToSQLTimeStamp(valid ? TimeStampToDateTime(Value) : 0);
}

void TDataConverterHelpers::DayTimeToSQLTimeStampOffset(const TTimeStamp& Value,
                                                        TSQLTimeStampOffset& Dest) {
  TSQLTimeStamp ts;
  DayTimeToSQLTimeStamp(Value, ts);
  SQLTimeStampToLocalOffset(ts, Dest);
}

// The local zone; below an hour the minute carries the sign.
void TDataConverterHelpers::SQLTimeStampToLocalOffset(const TSQLTimeStamp& Source,
                                                      TSQLTimeStampOffset& Dest) {
  const int32_t m = GetUtcOffsetMinutes();
  std::memcpy(&Dest, &Source, sizeof Source);
  Dest.TimeZoneHour = static_cast<int16_t>(m / 60);
  // The reverse of ZoneMinutes. An offset of -330 gives -5 and 30; -30 gives 0 and -30, as the
  // remainder keeps the sign of m.
  Dest.TimeZoneMinute = static_cast<int16_t>(Dest.TimeZoneHour == 0 ? m % 60 : std::abs(m) % 60);
}

void TDataConverterHelpers::SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& Source,
                                                      TSQLTimeStamp& Dest) {
  TDateTime dt;
  // There is no status here: a stamp that cannot be encoded is converted as date-time 0.
  if (!TryValidToDateTime(FirstPart(Source), dt)) dt = 0;
  // Adds the difference of the two offsets as a part of a day: 12:00 at +02:00 in a local zone of
  // +05:00 moves by (300 - 120) / 1440 = 0.125 and becomes 15:00.
  dt += (GetUtcOffsetMinutes() - ZoneMinutes(Source)) / static_cast<double>(MinsPerDay);
  Dest = DateTimeToSQLTimeStamp(dt);
  // A date-time would lose the nanoseconds. Offsets are whole minutes, so the source's fraction is
  // still right after the shift.
  Dest.Fractions = Source.Fractions;
}

TConvertStatus TDataConverterHelpers::SQLTimeStampToDayTime(const TSQLTimeStamp& Source,
                                                            TTimeStamp& Value) {
  TSQLTimeStamp valid;
  TConvertStatus status = CopyValidSQLTimeStamp(Source, valid);
  TDateTime dt;
  // Encoding can fail even after the check, for example on Fractions of 10^9 or more, which the
  // validation does not test.
  if (status == csSuccess && !TryValidToDateTime(valid, dt)) status = csInvalidSQLTimeStampValue;
  Value = status == csSuccess ? DateTimeToTimeStamp(dt) : ZeroPair();
  return status;
}

TConvertStatus TDataConverterHelpers::SQLTimeStampOffsetToDayTime(const TSQLTimeStampOffset& Source,
                                                                  TTimeStamp& Value) {
  TSQLTimeStampOffset valid;
  TConvertStatus status = CopyValidSQLTimeStampOffset(Source, valid);
  TDateTime dt;
  if (status == csSuccess && !TryValidToDateTime(FirstPart(valid), dt))
    status = csInvalidSQLTimeStampValue;
  // dt is set only on success, so the error leaves before the zone shift uses it.
  if (status != csSuccess) {
    Value = ZeroPair();
    return status;
  }
  dt += (GetUtcOffsetMinutes() - ZoneMinutes(valid)) / static_cast<double>(MinsPerDay);
  Value = DateTimeToTimeStamp(dt);
  return status;
}

TConvertStatus TDataConverterHelpers::SQLTimeStampToDayNumber(const TSQLTimeStamp& Source,
                                                              int32_t& Dest) {
  TTimeStamp pair;
  const TConvertStatus status = SQLTimeStampToDayTime(Source, pair);
  // Dest is written after an error as well and then holds DateDelta, the day of the zero pair.
  Dest = pair.Date;
  return status == csSuccess && pair.Time != 0 ? csDataTruncated : status;
}

TConvertStatus TDataConverterHelpers::SQLTimeStampToTimeOfDay(const TSQLTimeStamp& Source,
                                                              int32_t& Dest) {
  TTimeStamp pair;
  const TConvertStatus status = SQLTimeStampToDayTime(Source, pair);
  Dest = pair.Time;
  // DateDelta is the day of a time without a date, so nothing is lost there. A real date such as
  // 2024-03-05 is dropped and reported as truncated, while an earlier error keeps its own status.
  return status == csSuccess && pair.Date != 0 && pair.Date != DateDelta ? csDataTruncated : status;
}

}  // namespace tvx
