// Run-time date and time services: the day-number date-time, calendar encoding and
// decoding, the millisecond time stamp, format settings, formatting and parsing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Rtl.h"

namespace tvx {

// Days since 1899-12-30 00:00; the fraction is the time of day. Before that day the whole
// part is negative and the magnitude of the fraction is the time of day (-1.25 is
// 1899-12-29 06:00).
using TDateTime = double;

inline constexpr int32_t HoursPerDay = 24;
inline constexpr int32_t MinsPerDay = 24 * 60;
inline constexpr int32_t SecsPerDay = 24 * 60 * 60;
inline constexpr int32_t MSecsPerDay = 24 * 60 * 60 * 1000;
// The day number (0001-01-01 = 1) of 1899-12-30.
inline constexpr int32_t DateDelta = 693594;
// 0001-01-01 00:00 and 9999-12-31 23:59:59.999.
inline constexpr TDateTime MinDateTime = -693593.0;
inline constexpr TDateTime MaxDateTime = 2958465.99999999;

// Milliseconds of the day and day number (0001-01-01 = 1).
struct TTimeStamp {
  int32_t Time;
  int32_t Date;
};

inline constexpr TResString SDateEncodeError = {"rtldatetime.sdateencodeerror",
                                                "%d-%d-%d is not a valid date specification"};
inline constexpr TResString STimeEncodeError = {"rtldatetime.stimeencodeerror",
                                                "%d:%d:%d.%d is not a valid time specification"};
inline constexpr TResString SInvalidTimeStamp = {"rtldatetime.sinvalidtimestamp",
                                                 "'%d.%d' is not a valid timestamp"};
inline constexpr TResString SInvalidDateTime = {"rtldatetime.sinvaliddatetime",
                                                "'%s' is not a valid date and time"};
inline constexpr TResString SInvalidDateTimeStamp = {"rtldatetime.sinvaliddatetimestamp",
                                                     "Invalid date/timestamp : '%s'"};
inline constexpr TResString SIllegalFormatChar = {"rtldatetime.sillegalformatchar",
                                                  "Illegal character in format string"};

// Calendar (proleptic Gregorian, years 1 to 9999).
bool IsLeapYear(int32_t Year);
// Days of the month; 0 for a month outside 1 to 12.
int32_t DaysInMonth(int32_t Year, int32_t Month);
// 1 = Sunday to 7 = Saturday.
int32_t DayOfWeek(TDateTime DT);

// The day number (0001-01-01 = 1) of a month 1 to 12 and a day of any year, and back; years
// before 0001 included, for values shifted over the calendar's edge.
int64_t CivilToDayNumber(int32_t Year, int32_t Month, int32_t Day);
void DayNumberToCivil(int64_t DayNo, int32_t& Year, int32_t& Month, int32_t& Day);

bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Date);
// Raises EConvertError SDateEncodeError.
TDateTime EncodeDate(int32_t Year, int32_t Month, int32_t Day);
bool TryEncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec, TDateTime& Time);
// Raises EConvertError STimeEncodeError.
TDateTime EncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec);
// The time is added to a date from 1899-12-30 on and subtracted from an earlier one.
bool TryEncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Min,
                       int32_t Sec, int32_t MSec, TDateTime& DT);
TDateTime EncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Min,
                         int32_t Sec, int32_t MSec);
// Decoding rounds the value to the millisecond first, so 23:59:59.9999 is the next day's
// 00:00:00.000. A value before 0001-01-01 (or not finite) decodes to 0-0-0.
void DecodeDate(TDateTime DT, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime DT, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
void DecodeDateTime(TDateTime DT, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour,
                    uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
// The date (day number) with Days added, keeping the time of day.
TDateTime IncDay(TDateTime DT, int32_t Days);

TTimeStamp DateTimeToTimeStamp(TDateTime DT);
// Raises EConvertError SInvalidTimeStamp (Date, Time) when Time < 0 or Date <= 0.
TDateTime TimeStampToDateTime(const TTimeStamp& TS);
// Milliseconds since 0000-12-31 (day 0) to a time stamp and back.
TTimeStamp MSecsToTimeStamp(double MSecs);
double TimeStampToMSecs(const TTimeStamp& TS);

// Local date and time from the system clock and the process TZ.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Locale conventions for date, time and number text. A zero separator writes nothing.
struct TFormatSettings {
  char DateSeparator = '-';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, mmmm d, yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  // Sunday first.
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};

  // US conventions: "MM/dd/yyyy", "/", "hh:nn:ss" with English names.
  static TFormatSettings Invariant();
};

// The process default settings: the member defaults above (ISO dates, English names),
// never taken from the process locale.
const TFormatSettings& DefaultFormatSettings();

// Calendar fields for the formatter and the parser; Fractions in nanoseconds.
struct TDateTimeFields {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  uint32_t Fractions = 0;
};

// Expands a date-time format string over the fields. Tokens (case-insensitive letters):
// y yy (2-digit year), yyy+ (4 digits), m mm (month), mmm mmmm (names), d dd, ddd dddd
// (day names), ddddd (short date), dddddd (long date), h hh, n nn (m after h), s ss,
// z.. (leading digits of the nine-digit fraction), t (short time), tt (long time),
// c (short date, and long time when the time is not zero), am/pm a/p ampm (12-hour),
// aaa aaaa (day names), / and : (separators), "..." and '...' (literal text).
// Day-name tokens on a date that cannot be encoded raise EConvertError SDateEncodeError.
std::string FormatDateTimeFields(std::string_view Format, const TDateTimeFields& Fields,
                                 const TFormatSettings& Settings);

// The value converters' reading of a format. Converter differs from Standard in: z is the
// milliseconds without leading zeros and zz or longer three digits; f is the short date, a
// blank and the long time; am/pm, a/p or ampm anywhere outside quotes puts every hour token of
// the format on the 12-hour clock; any other a token raises EConvertError SIllegalFormatChar.
enum class TDateTimeFormatMode : uint8_t { Standard, Converter };
// TimeWritten, when given, reports whether an hour, minute, second or millisecond field was
// written (also through c, f, t and tt).
std::string FormatDateTimeFields(std::string_view Format, const TDateTimeFields& Fields,
                                 const TFormatSettings& Settings, TDateTimeFormatMode Mode,
                                 bool* TimeWritten = nullptr);
// An empty format means "c".
std::string FormatDateTime(std::string_view Format, TDateTime DT,
                           const TFormatSettings& Settings = DefaultFormatSettings());

// Date-time text as the parser reads it.
struct TDateTimeText {
  TDateTimeFields Fields;  // Fractions in ns; date fields 0 without a date part
  bool HasDate = false;
  bool HasTime = false;
  bool FractionCut = false;  // non-zero fraction digits beyond the ninth were dropped
};

// Reads "date", "time" or "date time". The date part ends at the last blank (or a "T"
// between digits) before the first time separator; its two or three numbers follow the
// order of ShortDateFormat (a first number of three or more digits means year-month-day)
// and are separated by DateSeparator, "-", "/" or "."; a two-digit year is 2000-2049 below
// 50, else 1900-1999; a missing year is the current year. The time is h:n[:s[.f]] with
// TimeSeparator and DecimalSeparator (or "."), optionally followed by the AM or PM
// designator of the settings (or "AM"/"PM", any case), with or without a blank.
// Fields are range-checked (a valid date, hour < 24 or 1 to 12 with a designator).
bool TryScanDateTimeText(std::string_view S, const TFormatSettings& Settings, TDateTimeText& Out);
// A text without a date part gives a time on 1899-12-30 (the date 0).
bool TryStrToDateTime(std::string_view S, TDateTime& DT,
                      const TFormatSettings& Settings = DefaultFormatSettings());
// Raises EConvertError SInvalidDateTime.
TDateTime StrToDateTime(std::string_view S,
                        const TFormatSettings& Settings = DefaultFormatSettings());

}  // namespace tvx
