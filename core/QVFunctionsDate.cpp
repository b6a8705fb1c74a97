// Local offset, day-number arithmetic, tick counts, zone names and HTTP dates.
#include "core/QVFunctionsDate.h"

#include <sys/time.h>

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "core/QVFunctionsStr.h"
#include "core/RtlStrings.h"

namespace tvx {

namespace {

// Offset is a sign followed by hhmm, five characters in all. TimeZoneToOffset cuts it at fixed
// positions, so new entries must keep that form.
struct TZoneEntry {
  const char* Name;
  const char* Offset;
};

// RFC 5322 obsolete zone names: they win over the general table.
// clang-format off
constexpr TZoneEntry cRfc5322Zones[] = {
    {"UT", "+0000"},  {"GMT", "+0000"}, {"EST", "-0500"}, {"EDT", "-0400"}, {"CST", "-0600"},
    {"CDT", "-0500"}, {"MST", "-0700"}, {"MDT", "-0600"}, {"PST", "-0800"}, {"PDT", "-0700"},
};
// clang-format on

// Searched in order; of a name listed twice only the first entry counts.
// clang-format off
constexpr TZoneEntry cZones[] = {
    {"A", "+0100"}, {"ACDT", "+1030"}, {"ACST", "+0930"}, {"ACT", "+0800"}, {"ADT", "-0300"},
    {"AEDT", "+1100"}, {"AEST", "+1000"}, {"AFT", "+0430"}, {"AKDT", "-0800"},
    {"AKST", "-0900"}, {"AMST", "-0300"}, {"AMST", "+0500"}, {"AMT", "-0400"},
    {"AMT", "+0400"}, {"ART", "-0300"}, {"AST", "-0400"}, {"AST", "+0300"}, {"AWDT", "+0900"},
    {"AWST", "+0800"}, {"AZOST", "-0100"}, {"AZT", "+0400"}, {"B", "+0200"}, {"BDT", "+0800"},
    {"BIOT", "+0600"}, {"BIT", "-1200"}, {"BOT", "-0400"}, {"BRT", "-0300"}, {"BST", "+0100"},
    {"BST", "+0600"}, {"BTT", "+0600"}, {"C", "+0300"}, {"CAT", "+0200"}, {"CCT", "+0630"},
    {"CDT", "+1030"}, {"CDT", "-0500"}, {"CEDT", "+0200"}, {"CEST", "+0200"}, {"CET", "+0100"},
    {"CHADT", "+1345"}, {"CHAST", "+1245"}, {"CHOT", "+0800"}, {"ChST", "+1000"},
    {"CHUT", "+1000"}, {"CIST", "-0800"}, {"CIT", "+0800"}, {"CKT", "-1000"},
    {"CLST", "-0300"}, {"CLT", "-0400"}, {"COST", "-0400"}, {"COT", "-0500"}, {"CST", "+1030"},
    {"CST", "+0930"}, {"CST", "-0600"}, {"CST", "+0800"}, {"CST", "-0500"}, {"CT", "+0800"},
    {"CVT", "-0100"}, {"CWST", "+0845"}, {"CXT", "+0700"}, {"D", "+0400"}, {"DAVT", "+0700"},
    {"DDUT", "+1000"}, {"DFT", "+0100"}, {"E", "+0500"}, {"EASST", "-0500"}, {"EAST", "-0600"},
    {"EAT", "+0300"}, {"ECT", "-0400"}, {"ECT", "-0500"}, {"EDT", "+1100"}, {"EDT", "-0400"},
    {"EEDT", "+0300"}, {"EEST", "+0300"}, {"EET", "+0200"}, {"EGST", "+0000"},
    {"EGT", "-0100"}, {"EIT", "+0900"}, {"EST", "+1100"}, {"EST", "+1000"}, {"EST", "-0500"},
    {"F", "+0600"}, {"FET", "+0300"}, {"FJT", "+1200"}, {"FKST", "-0300"}, {"FKST", "-0300"},
    {"FKT", "-0400"}, {"FNT", "-0200"}, {"G", "+0700"}, {"GALT", "-0600"}, {"GAMT", "-0900"},
    {"GET", "+0400"}, {"GFT", "-0300"}, {"GILT", "+1200"}, {"GIT", "-0900"}, {"GMT", "+0000"},
    {"GST", "-0200"}, {"GST", "+0400"}, {"GYT", "-0400"}, {"H", "+0800"}, {"HAA", "-0300"},
    {"HAC", "-0500"}, {"HADT", "-0900"}, {"HAE", "-0400"}, {"HAEC", "+0200"}, {"HAP", "-0700"},
    {"HAR", "-0600"}, {"HAST", "-1000"}, {"HAT", "-0230"}, {"HAY", "-0800"}, {"HKT", "+0800"},
    {"HMT", "+0500"}, {"HNA", "-0400"}, {"HNC", "-0600"}, {"HNE", "-0500"}, {"HNP", "-0800"},
    {"HNR", "-0700"}, {"HNT", "-0330"}, {"HNY", "-0900"}, {"HOVT", "+0700"}, {"HST", "-1000"},
    {"I", "+0900"}, {"ICT", "+0700"}, {"IDT", "+0300"}, {"IOT", "+0300"}, {"IRDT", "+0430"},
    {"IRKT", "+0900"}, {"IRST", "+0330"}, {"IST", "+0100"}, {"IST", "+0530"}, {"IST", "+0200"},
    {"JST", "+0900"}, {"K", "+1000"}, {"KGT", "+0600"}, {"KOST", "+1100"}, {"KRAT", "+0700"},
    {"KST", "+0900"}, {"L", "+1100"}, {"LHST", "+1030"}, {"LHST", "+1100"}, {"LINT", "+1400"},
    {"M", "+1200"}, {"MAGT", "+1200"}, {"MART", "-0930"}, {"MAWT", "+0500"}, {"MDT", "-0600"},
    {"MEHSZ", "+0300"}, {"MEST", "+0200"}, {"MESZ", "+0200"}, {"MET", "+0100"},
    {"MEZ", "+0100"}, {"MHT", "+1200"}, {"MIST", "+1100"}, {"MIT", "-0930"}, {"MMT", "+0630"},
    {"MSD", "+0400"}, {"MSK", "+0300"}, {"MST", "-0700"}, {"MST", "+0800"}, {"MST", "+0630"},
    {"MUT", "+0400"}, {"MVT", "+0500"}, {"MYT", "+0800"}, {"N", "-0100"}, {"NCT", "+1100"},
    {"NDT", "-0230"}, {"NFT", "+1130"}, {"NPT", "+0545"}, {"NST", "-0330"}, {"NT", "-0330"},
    {"NUT", "-1100"}, {"NZDT", "+1300"}, {"NZST", "+1200"}, {"O", "-0200"}, {"OMST", "+0700"},
    {"ORAT", "+0500"}, {"P", "-0300"}, {"PDT", "-0700"}, {"PET", "-0500"}, {"PETT", "+1200"},
    {"PGT", "+1000"}, {"PHOT", "+1300"}, {"PKT", "+0500"}, {"PMDT", "-0200"},
    {"PMST", "-0300"}, {"PONT", "+1100"}, {"PST", "-0800"}, {"PST", "+0800"},
    {"PYST", "-0300"}, {"PYT", "-0400"}, {"Q", "-0400"}, {"R", "-0500"}, {"RET", "+0400"},
    {"ROTT", "-0300"}, {"S", "-0600"}, {"SAKT", "+1100"}, {"SAMT", "+0400"}, {"SAST", "+0200"},
    {"SBT", "+1100"}, {"SCT", "+0400"}, {"SGT", "+0800"}, {"SLST", "+0530"}, {"SRT", "-0300"},
    {"SST", "-1100"}, {"SST", "+0800"}, {"SYOT", "+0300"}, {"T", "-0700"}, {"TAHT", "-1000"},
    {"THA", "+0700"}, {"TFT", "+0500"}, {"TJT", "+0500"}, {"TKT", "+1300"}, {"TLT", "+0900"},
    {"TMT", "+0500"}, {"TOT", "+1300"}, {"TVT", "+1200"}, {"U", "-0800"}, {"UCT", "+0000"},
    {"ULAT", "+0800"}, {"UT", "+0000"}, {"UTC", "+0000"}, {"UYST", "-0200"}, {"UYT", "-0300"},
    {"UZT", "+0500"}, {"V", "-0900"}, {"VET", "-0430"}, {"VLAT", "+1000"}, {"VOLT", "+0400"},
    {"VOST", "+0600"}, {"VUT", "+1100"}, {"W", "-1000"}, {"WAKT", "+1200"}, {"WAST", "+0200"},
    {"WAT", "+0100"}, {"WDT", "+0900"}, {"WEDT", "+0100"}, {"WEST", "+0100"}, {"WET", "+0000"},
    {"WIT", "+0700"}, {"WST", "+0900"}, {"WST", "+0800"}, {"X", "-1100"}, {"Y", "-1200"},
    {"YAKT", "+1000"}, {"YEKT", "+0600"}, {"Z", "+0000"},
};
// clang-format on
static_assert(sizeof(cZones) / sizeof(cZones[0]) == 245);

// Indexed by DayOfWeek - 1, so Sunday must stay first.
constexpr std::array<const char*, 7> cDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> cMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month names for reading, row by row (upper case; accented letters as Windows-1252 bytes).
// clang-format off
constexpr const char* cMonthTable[8][12] = {
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"", "", "", "", "", "JUNE", "JULY", "", "SEPT", "", "", ""},
    {"ENO", "FBRO", "MZO", "AB", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"", "", "MRZ", "", "MAI", "", "", "", "", "OKT", "", "DEZ"},
    {"", "", "MRT", "", "MEI", "", "", "", "", "OKT", "", ""},
    {"", "", "", "", "MAJ", "", "", "AVG", "", "", "", ""},
    {"JANV", "F\xC9V", "MARS", "AVR", "MAI", "JUIN", "JUIL", "AO\xDB", "SEPT", "", "",
     "D\xC9" "C"},
    {"", "F\xC9VR", "", "", "", "", "JUI", "AO\xDBT", "", "", "", ""},
};
// clang-format on

bool IsBlankChar(char C) { return static_cast<unsigned char>(C) <= ' '; }

// Upper case for ASCII and the Windows-1252 letters; UTF-8 Latin-1 letters become their
// single-byte form first.
std::string FoldName(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(S[i]);
    // A UTF-8 pair starting with C3 folds into one byte by adding 40 hex to the second: C3 A9
    // becomes E9, and the step below turns that into C9, the form used in cMonthTable.
    if (c == 0xC3 && i + 1 < S.size()) {
      const unsigned char n = static_cast<unsigned char>(S[i + 1]);
      if (n >= 0x80 && n <= 0xBF) {
        c = static_cast<unsigned char>(n + 0x40);
        ++i;
      }
    }
    // Both letter ranges lie 32 above their capitals. F7 is the division sign, not a letter, and
    // stays as it is.
    if (c >= 'a' && c <= 'z')
      c = static_cast<unsigned char>(c - 32);
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
      c = static_cast<unsigned char>(c - 32);
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Strips spaces only, not tabs or other control characters. The result is a view into the caller's
// text and must not outlive it.
std::string_view TrimLeftSpaces(std::string_view S) {
  while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
  return S;
}

// Removes and returns the text up to the first Sep (all of S when there is none).
std::string_view TakeField(std::string_view& S, char Sep) {
  // Without a separator p is npos, so substr returns the whole text and S becomes empty. With '-',
  // "06-Nov-94" yields "06" and leaves "Nov-94".
  const size_t p = S.find(Sep);
  std::string_view field = S.substr(0, p);
  S = p == std::string_view::npos ? std::string_view() : S.substr(p + 1);
  return field;
}

}  // namespace

// tm_gmtoff includes any daylight saving time in force at this moment. Callers that convert
// another date therefore apply today's offset, not the one valid on that date.
int32_t GetUtcOffsetSeconds() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<int32_t>(local.tm_gmtoff);
}

int32_t GetUtcOffsetMinutes() { return GetUtcOffsetSeconds() / 60; }

// The day and the fraction are added separately because in a negative TDateTime the fraction still
// runs forward: -1.25 is 06:00 on day -1. B is a plain signed duration, so its fraction keeps its
// sign.
TDateTime DateTimeAdd(TDateTime A, TDateTime B) {
  double d = std::trunc(A) + std::trunc(B);
  double f = std::fabs(A - std::trunc(A)) + (B - std::trunc(B));
  // Borrows or carries one day to bring f back into 0 to 1. For -1.25 plus -0.5, d = -1 and f =
  // -0.25 become -2 and 0.75, which is 18:00 on day -2.
  if (f < 0) {
    d -= 1;
    f += 1;
  } else if (f >= 1) {
    d += 1;
    f -= 1;
  }
  // On a negative day the fraction is subtracted to rebuild the encoding: d = -2 with f = 0.75
  // gives -2.75.
  return d >= 0 ? d + f : d - f;
}

TDateTime DateTimeAddClamped(TDateTime A, TDateTime B) {
  // Later times on a negative day are smaller numbers, so the bound carries the end of the day.
  // With -693593 alone, the other times of that first day would be clamped to midnight.
  constexpr TDateTime cLowest = -693593.99999999;
  const TDateTime r = DateTimeAdd(A, B);
  return r < cLowest ? cLowest : r;
}

TDateTime UtcToLocal(TDateTime DT) {
  // The cast keeps the division in floating point; an offset of 3600 seconds adds 1/24 of a day.
  return DateTimeAddClamped(DT, static_cast<double>(GetUtcOffsetSeconds()) / SecsPerDay);
}

TDateTime NthWeekdayOfMonth(int32_t Year, int32_t Month, int32_t DayOfWeekNo, int32_t Week,
                            int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec) {
  if (Week <= 4) {
    TDateTime x = EncodeDateTime(Year, Month, 1, Hour, Min, Sec, MSec);
    // DayOfWeek counts from 1 for Sunday while DayOfWeekNo counts from 0, hence the - 1. If the
    // 1st is a Wednesday, the second Sunday gives 0 - 3 + 7 + 7 = 11 days, which is the 12th.
    int32_t d = DayOfWeekNo - (DayOfWeek(x) - 1);
    if (d < 0) d += 7;
    d += 7 * (Week - 1);
    if (d > 0) x = IncDay(x, d);
    return x;
  }
  // Any Week above 4 starts at the last day of the month and steps back. If the 31st is a
  // Wednesday, the last Sunday is 3 days earlier, the 28th.
  TDateTime x = EncodeDateTime(Year, Month, DaysInMonth(Year, Month), Hour, Min, Sec, MSec);
  int32_t d = (DayOfWeek(x) - 1) - DayOfWeekNo;
  if (d < 0) d += 7;
  if (d > 0) x = IncDay(x, -d);
  return x;
}

int64_t GetTickCountMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Widened before the multiplication, so the milliseconds do not overflow where time_t is 32
  // bits. The source is the wall clock, so setting the system time moves the ticks.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Unsigned subtraction works modulo 2^32: from FFFFFFF0 to 00000010 hex it gives 32, provided the
// true interval is shorter than one full wrap.
uint32_t TickDiff(uint32_t Start, uint32_t Finish) { return Finish - Start; }

int64_t TickDiff(int64_t Start, int64_t Finish) { return Finish - Start; }

// Compares the whole of S, so "Sunday" gives 0; ParseHttpDate passes just the first three letters.
int32_t DayNameToIndex(std::string_view S) {
  for (size_t i = 0; i < cDayNames.size(); ++i)
    if (SameText(S, cDayNames[i])) return static_cast<int32_t>(i + 1);
  return 0;
}

int32_t MonthNameToIndex(std::string_view S) {
  if (S.empty()) return 0;
  // The table is stored folded, so the input is folded once and compared byte for byte. The column
  // gives the month: "mai" matches column 4 and returns 5. Empty cells are skipped.
  const std::string folded = FoldName(S);
  for (const auto& row : cMonthTable)
    for (size_t m = 0; m < 12; ++m)
      if (row[m][0] != '\0' && folded == row[m]) return static_cast<int32_t>(m + 1);
  return 0;
}

std::string ZoneNameToOffset(std::string_view S) {
  // The order of the two tables matters: EST gives "-0500" here, although the general table lists
  // "+1100" first for it.
  for (const TZoneEntry& z : cRfc5322Zones)
    if (SameText(S, z.Name)) return z.Offset;
  for (const TZoneEntry& z : cZones)
    if (SameText(S, z.Name)) return z.Offset;
  return "-0000";
}

bool IsInteger(std::string_view S) {
  int64_t v = 0;
  return TryStrToInt64(S, v);
}

TDateTime TimeZoneToOffset(std::string_view S) {
  std::string_view word = TrimLeftSpaces(S);
  // Only the first word counts, so text after the zone is ignored.
  word = word.substr(0, word.find(' '));
  if (word.empty()) return 0;
  std::string zone(word);
  if (zone[0] == '+' || zone[0] == '-') {
    // Brings the short forms to five characters: "+05:30" becomes "+0530" and "-08" becomes
    // "-0800".
    if (zone.size() == 6 && zone[3] == ':')
      zone.erase(3, 1);
    else if (zone.size() == 3)
      zone += "00";
    // Both pairs are tested because the length alone is not enough: "+5:30" also has five
    // characters, but its hour part "5:" is no number.
    if (zone.size() != 5 || !IsInteger(std::string_view(zone).substr(1, 2)) ||
        !IsInteger(std::string_view(zone).substr(3, 2)))
      return 0;
  } else {
    zone = ZoneNameToOffset(zone);
  }
  // Both branches arrive here with a sign and four more characters, so the fixed positions are
  // valid.
  const int32_t hours = StrToIntDef(std::string_view(zone).substr(1, 2), -1);
  const int32_t minutes = StrToIntDef(std::string_view(zone).substr(3, 2), -1);
  TDateTime t = 0;
  if (!TryEncodeTime(hours, minutes, 0, 0, t)) return 0;
  // The sign is applied to the finished time: "-0130" encodes 1.5 hours and returns -0.0625.
  return zone[0] == '-' ? -t : t;
}

// Works through the text from left to right: weekday, day and month in either order, year and
// time. The parts are cut from local copies, so S is rewritten on success only and keeps its text
// on failure.
bool ParseHttpDate(std::string& S, TDateTime& DT) {
  DT = 0;
  size_t b = 0, e = S.size();
  while (b < e && IsBlankChar(S[b])) ++b;
  while (e > b && IsBlankChar(S[e - 1])) --e;
  std::string text = S.substr(b, e - b);
  if (text.empty()) return false;

  // Only the first three letters are tested, so full weekday names are recognised too. The name is
  // then dropped up to the first space.
  if (text.size() >= 3 && DayNameToIndex(std::string_view(text).substr(0, 3)) > 0) {
    // Gives "Sun,06 Nov 1994" the space that the cut below looks for; otherwise the day number
    // would be dropped together with the weekday.
    if (text.size() > 4 && text[3] == ',' && text[4] != ' ') text.insert(4, " ");
    const size_t sp = text.find(' ');
    text = sp == std::string::npos ? std::string() : text.substr(sp);
  }
  std::string_view s = TrimLeftSpaces(text);

  const size_t firstSpace = s.find(' ');
  const size_t dash = s.find('-');
  // A dash counts as the separator only when it comes before the first space, as in "06-Nov-94
  // 08:49:37 GMT". A dash further on, such as the sign of a zone, leaves the space in place.
  const char sep = (dash != std::string_view::npos && dash > 0 &&
                    (firstSpace == std::string_view::npos || dash < firstSpace))
                       ? '-'
                       : ' ';

  int32_t day = 0, month = 0;
  std::string_view field = TakeField(s, sep);
  // The first field is the month when it is a known month name, as in "Nov 6", and otherwise the
  // day. An unreadable day becomes 1.
  if (MonthNameToIndex(field) == 0) {
    day = StrToIntDef(field, 1);
    s = TrimLeftSpaces(s);
    month = MonthNameToIndex(TakeField(s, sep));
  } else {
    month = MonthNameToIndex(field);
    // asctime pads a one-digit day with a second space, so without this trim the next field would
    // be empty.
    s = TrimLeftSpaces(s);
    day = StrToIntDef(TakeField(s, sep), 1);
  }

  s = TrimLeftSpaces(s);
  // The year ends at a space in both layouts, even when dashes separate day, month and year.
  std::string_view yearWord = TakeField(s, ' ');
  std::string rest;
  if (!IsInteger(yearWord)) {
    // asctime: the time comes before the year.
    const std::string_view timeWord = yearWord;
    s = TrimLeftSpaces(s);
    yearWord = TakeField(s, ' ');
    if (!IsInteger(yearWord)) return false;
    // Puts the time back in front of what followed the year, so one time parser serves both
    // layouts. "08:49:37 1994" leaves 1994 as the year and "08:49:37" as the rest.
    rest = std::string(timeWord) + " " + std::string(s);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  } else {
    rest = std::string(s);
  }
  int32_t year = StrToIntDef(yearWord, -1);
  size_t digits = 0;
  // The century depends on the number of digits written, not on the value: "49" becomes 2049, "50"
  // becomes 1950 and "104" becomes 2004, while "0094" stays as it is.
  for (char c : yearWord) digits += (c >= '0' && c <= '9') ? 1 : 0;
  if (digits == 2)
    year += year < 50 ? 2000 : 1900;
  else if (digits == 3)
    year += 1900;

  TDateTime date = 0;
  // An unknown month name arrives here as month 0, so this call also decides about unreadable
  // months.
  if (!TryEncodeDate(year, month, day, date)) return false;

  std::string_view r = TrimLeftSpaces(rest);
  const size_t restSpace = r.find(' ');
  const size_t dot = r.find('.');
  // A dot before the first space selects the "08.49.37" form. Dots in later words do not affect
  // the choice.
  const char timeSep =
      (dot != std::string_view::npos && (restSpace == std::string_view::npos || dot < restSpace))
          ? '.'
          : ':';
  // Without a separator there is no time: the date stands at midnight and the remaining text, such
  // as "GMT", is handed back as the zone.
  if (r.find(timeSep) != std::string_view::npos) {
    std::string_view timeWord = TakeField(r, ' ');
    // A designator counts only right after the time: attached to it or as the next word.
    bool am = false, pm = false;
    if (timeWord.size() > 2) {
      const std::string_view tail = timeWord.substr(timeWord.size() - 2);
      am = SameText(tail, "AM");
      pm = SameText(tail, "PM");
      if (am || pm) timeWord.remove_suffix(2);
    }
    if (!am && !pm) {
      // The next word is only looked at here. It is taken out of r just when it is AM or PM, so a
      // zone in that place survives.
      std::string_view after = TrimLeftSpaces(r);
      std::string_view next = after.substr(0, after.find(' '));
      am = SameText(next, "AM");
      pm = SameText(next, "PM");
      if (am || pm) {
        r = after;
        TakeField(r, ' ');
      }
    }
    // Each TakeField removes one part, leaving the seconds in timeWord. With "8:30" nothing is
    // left and the seconds are 0.
    int32_t hour = StrToIntDef(TakeField(timeWord, timeSep), 0);
    const int32_t minute = StrToIntDef(TakeField(timeWord, timeSep), 0);
    const int32_t second = StrToIntDef(timeWord, 0);
    // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12, so 12 is added only below 12: 1 PM
    // becomes 13.
    if (am && hour == 12) hour = 0;
    if (pm && hour < 12) hour += 12;
    TDateTime t = 0;
    if (!TryEncodeTime(hour, minute, second, 0, t)) return false;
    // Dates before 1899-12-30 are negative and their time counts away from zero, so it is
    // subtracted.
    date = date >= 0 ? date + t : date - t;
  }
  // r points into the local rest, not into S, so replacing S here leaves the view intact.
  S = std::string(TrimLeftSpaces(r));
  DT = date;
  return true;
}

TDateTime HttpDateToDateTime(std::string_view S) {
  // ParseHttpDate replaces its argument with the remaining text, so it works on a copy.
  std::string s(S);
  TDateTime dt = 0;
  return ParseHttpDate(s, dt) ? dt : 0;
}

TDateTime HttpDateToLocal(std::string_view S) {
  std::string s(S);
  TDateTime dt = 0;
  // After this call s holds the zone text. Subtracting that zone gives UTC and adding the local
  // offset gives local time: 08:49:37 +0100 at a local offset of 120 minutes becomes 09:49:37. A
  // missing zone counts as UTC.
  if (!ParseHttpDate(s, dt)) return 0;
  // Day-number arithmetic, so that dates before 1899-12-30 move the right way too.
  return DateTimeAdd(dt,
                     static_cast<double>(GetUtcOffsetMinutes()) / MinsPerDay - TimeZoneToOffset(s));
}

std::string FormatZone(int32_t OffsetMinutes, bool UseGmt) {
  if (OffsetMinutes == 0 && UseGmt) return "GMT";
  // The sign is written separately, so hours and minutes come from a non-negative value. Widening
  // first lets even the lowest int32_t be negated.
  const int64_t a = OffsetMinutes < 0 ? -static_cast<int64_t>(OffsetMinutes) : OffsetMinutes;
  std::string out(1, OffsetMinutes < 0 ? '-' : '+');
  out += TwoDigits(static_cast<int32_t>(a / 60));
  out += TwoDigits(static_cast<int32_t>(a % 60));
  return out;
}

std::string TwoDigits(int32_t N) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof(buf), N);
  std::string s(buf, res.ptr);
  // Only 0 to 9 are padded; negative numbers and those with more digits are written in full.
  if (N >= 0 && s.size() < 2) s.insert(0, "0");
  return s;
}

std::string DateTimeToHttpStr(TDateTime DT, bool UseGmt) {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDateTime(DT, y, m, d, h, n, s, ms);
  const int32_t dow = DayOfWeek(DT);
  // Keeps both table indices below in range; a value outside them raises instead of reading past
  // the name tables.
  if (dow < 1 || dow > 7 || m < 1 || m > 12)
    throw EAssertionFailed(QVFunctionsUnit, ResText(QVFunctionsDateConsts::SInvalidHttpDate));
  // Day and year are written without padding. The zone is the offset in force now, and "GMT"
  // appears only when that offset is 0 and UseGmt is set.
  return Format("%s, %d %s %d %s:%s:%s %s",
                {cDayNames[static_cast<size_t>(dow - 1)], d, cMonthNames[m - 1u], y, TwoDigits(h),
                 TwoDigits(n), TwoDigits(s), FormatZone(GetUtcOffsetMinutes(), UseGmt)});
}

std::string DateTimeToHttpGmt(TDateTime DT) {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDateTime(DT, y, m, d, h, n, s, ms);
  const int32_t dow = DayOfWeek(DT);
  if (dow < 1 || dow > 7 || m < 1 || m > 12)
    throw EAssertionFailed(QVFunctionsUnit, ResText(QVFunctionsDateConsts::SInvalidHttpDate));
  // No zone conversion happens here, the text GMT is fixed. Unlike DateTimeToHttpStr, the day is
  // padded to two digits and the year to four, so 994 becomes "0994".
  return Format("%s, %s %s %.4d %s:%s:%s GMT",
                {cDayNames[static_cast<size_t>(dow - 1)], TwoDigits(d), cMonthNames[m - 1u], y,
                 TwoDigits(h), TwoDigits(n), TwoDigits(s)});
}

}  // namespace tvx
