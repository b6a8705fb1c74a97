// Date and time helpers: the local UTC offset, day-number arithmetic that stays correct
// before 1899-12-30, time-zone transition days, tick counts, and HTTP dates with zone names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/RtlDateTime.h"

namespace tvx {

namespace QVFunctionsDateConsts {
inline constexpr TResString SInvalidHttpDate{"qvfunctions.sinvalidhttpdate",
                                             "Invalid date for an HTTP date"};
}  // namespace QVFunctionsDateConsts

// The process's offset of local time from UTC now, positive east of Greenwich (process TZ).
int32_t GetUtcOffsetSeconds();
// GetUtcOffsetSeconds div 60 (truncated).
int32_t GetUtcOffsetMinutes();

// A + B where the fraction of a negative A counts forward from the start of its day.
TDateTime DateTimeAdd(TDateTime A, TDateTime B);
// DateTimeAdd, not below 0001-01-01 23:59:59.
TDateTime DateTimeAddClamped(TDateTime A, TDateTime B);
// DT moved by the local offset.
TDateTime UtcToLocal(TDateTime DT);
// The Week-th (1 to 4; 5 or more: the last) DayOfWeek (0 = Sunday) of the month at the time.
TDateTime NthWeekdayOfMonth(int32_t Year, int32_t Month, int32_t DayOfWeek, int32_t Week,
                            int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec);

// Milliseconds since 1970-01-01 00:00 UTC.
int64_t GetTickCountMs();
// Finish - Start; the 32-bit form wraps around.
uint32_t TickDiff(uint32_t Start, uint32_t Finish);
int64_t TickDiff(int64_t Start, int64_t Finish);
// The transport layer's names: the tick as unsigned 32 bits, and the interval across one wrap.
inline uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCountMs()); }
inline uint32_t GetTickInterval(uint32_t Start, uint32_t Finish) { return TickDiff(Start, Finish); }

// 1 (Sun) to 7 (Sat) for the three-letter day names, any case; 0 otherwise.
int32_t DayNameToIndex(std::string_view S);
// The month number of an English, Spanish, German, Dutch, Scandinavian/Slavic or French
// month name or abbreviation (accented letters as Windows-1252 bytes or UTF-8); 0 otherwise.
int32_t MonthNameToIndex(std::string_view S);
// The offset ("+hhmm"/"-hhmm") of a zone name; the RFC 5322 names (UT, GMT, EST, EDT, CST,
// CDT, MST, MDT, PST, PDT) first, then the general table; "-0000" when unknown.
std::string ZoneNameToOffset(std::string_view S);
// S is a decimal 64-bit integer (leading blanks and a sign allowed).
bool IsInteger(std::string_view S);
// The offset of a zone text ("+05:30", "-08", "+0100" or a name) as a fraction of a day,
// positive east; 0 when it cannot be read.
TDateTime TimeZoneToOffset(std::string_view S);

// Reads an RFC 1123, RFC 850 or asctime date (and looser forms). On success DT is the date
// and time read (no zone applied), S holds what follows the time (normally the zone) and the
// result is true; otherwise DT = 0 and false.
bool ParseHttpDate(std::string& S, TDateTime& DT);
// The DT of ParseHttpDate, 0 when it fails; the zone is ignored.
TDateTime HttpDateToDateTime(std::string_view S);
// The moment of an HTTP date in local time, 0 when it does not parse.
TDateTime HttpDateToLocal(std::string_view S);

// "GMT" for 0 with UseGmt, else a sign and hhmm: -90 gives "-0130".
std::string FormatZone(int32_t OffsetMinutes, bool UseGmt);
// N with two digits (5 gives "05").
std::string TwoDigits(int32_t N);
// "Sun, 6 Nov 1994 08:49:37 +0100": DT is local time, written with the local offset.
std::string DateTimeToHttpStr(TDateTime DT, bool UseGmt);
// RFC 1123 "Sun, 06 Nov 1994 08:49:37 GMT" (a four-digit year); DT is UTC.
std::string DateTimeToHttpGmt(TDateTime DT);
inline std::string DateTimeToHttpDate(TDateTime DT) { return DateTimeToHttpGmt(DT); }

}  // namespace tvx
