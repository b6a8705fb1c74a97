// Date, time and SQL timestamp text under fuzzed format settings: an accepted text formats and
// parses back to the same value; FromUTC(ToUTC(x)) = x for timestamps with an offset; fuzzed
// format strings and raw timestamp records format without a crash (EConvertError allowed).
//
// Input: a mode byte, a settings byte, then the text, format or record of the mode.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/QVFunctionsDate.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

TFormatSettings Settings(uint8_t B) {
  static const char dateSeps[] = {'-', '/', '.'};
  static const char timeSeps[] = {':', '.'};
  static const char decimals[] = {'.', ','};
  static const char* const shortDates[] = {"yyyy-mm-dd", "dd/mm/yyyy", "mm/dd/yyyy", "d.m.yy"};
  TFormatSettings s;
  s.DateSeparator = dateSeps[B % 3];
  s.TimeSeparator = timeSeps[(B >> 2) & 1];
  s.DecimalSeparator = decimals[(B >> 3) & 1];
  s.ShortDateFormat = shortDates[(B >> 4) & 3];
  if (B & 0x40) {
    s.TimeAMString = "vorm.";
    s.TimePMString = "nachm.";
  }
  return s;
}

// Settings whose written form reads back without ambiguity.
bool Unambiguous(const TFormatSettings& S) {
  return S.TimeSeparator != '.' && S.DateSeparator != S.TimeSeparator &&
         S.DecimalSeparator != S.DateSeparator;
}

std::string Show(const TSQLTimeStamp& T) {
  return std::to_string(T.Year) + "-" + std::to_string(T.Month) + "-" + std::to_string(T.Day) +
         " " + std::to_string(T.Hour) + ":" + std::to_string(T.Minute) + ":" +
         std::to_string(T.Second) + "." + std::to_string(T.Fractions);
}

bool Same(const TSQLTimeStamp& A, const TSQLTimeStamp& B) {
  return std::memcmp(&A, &B, sizeof A) == 0;
}

constexpr std::string_view cFullFormat = "yyyy/mm/dd hh:nn:ss.zzzzzzzzz";

void DateTimeText(const std::string& Text, const TFormatSettings& S) {
  TDateTime dt = 0;
  if (!TryStrToDateTime(Text, dt, S) || !Unambiguous(S)) return;
  const std::string out = FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", dt, S);
  TDateTime back = 0;
  TVX_FUZZ_CHECK(TryStrToDateTime(out, back, S),
                 "'" + fuzz::Escaped(Text) + "' was read, its form '" + out + "' is not");
  TVX_FUZZ_CHECK(FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", back, S) == out,
                 "'" + fuzz::Escaped(Text) + "' gives '" + out + "', which reads as another value");
}

void ScannedFields(const std::string& Text, const TFormatSettings& S) {
  TDateTimeText scanned;
  if (!TryScanDateTimeText(Text, S, scanned) || !Unambiguous(S)) return;
  if (scanned.FractionCut) return;  // the digits dropped are not in the fields
  std::string format;
  if (scanned.HasDate) format = "yyyy/mm/dd";
  if (scanned.HasDate && scanned.HasTime) format += ' ';
  if (scanned.HasTime) format += "hh:nn:ss.zzzzzzzzz";
  const std::string out = FormatDateTimeFields(format, scanned.Fields, S);
  TDateTimeText again;
  const auto& f = scanned.Fields;
  const auto& g = again.Fields;
  TVX_FUZZ_CHECK(TryScanDateTimeText(out, S, again) && again.HasDate == scanned.HasDate &&
                     again.HasTime == scanned.HasTime && g.Year == f.Year && g.Month == f.Month &&
                     g.Day == f.Day && g.Hour == f.Hour && g.Minute == f.Minute &&
                     g.Second == f.Second && g.Fractions == f.Fractions,
                 "'" + fuzz::Escaped(Text) + "' scanned, written as '" + out + "'");
}

void SQLTimeStampText(const std::string& Text, const TFormatSettings& S) {
  TSQLTimeStamp ts{};
  if (!TryStrToSQLTimeStampFmt(Text, ts, S) || !Unambiguous(S)) return;
  const std::string out = SQLTimeStampToStr(cFullFormat, ts, S);
  TSQLTimeStamp back{};
  TVX_FUZZ_CHECK(TryStrToSQLTimeStampFmt(out, back, S) && Same(back, ts),
                 "'" + fuzz::Escaped(Text) + "' is " + Show(ts) + ", written '" + out +
                     "', read back as " + Show(back));
}

void OffsetText(const std::string& Text) {
  TSQLTimeStampOffset x{};
  if (!TryStrToSQLTimeStampOffset(Text, x)) return;
  const std::string what = "'" + fuzz::Escaped(Text) + "'";
  // The zone written back: a sign and hh:mm (a sign on the minutes when the hour is 0).
  const int minutes = x.TimeZoneHour * 60 + (x.TimeZoneHour < 0 ? -1 : 1) * x.TimeZoneMinute;
  const int m = minutes < 0 ? -minutes : minutes;
  const TSQLTimeStamp local{x.Year, x.Month, x.Day, x.Hour, x.Minute, x.Second, x.Fractions};
  std::string zone = (minutes < 0 || x.TimeZoneMinute < 0) ? "-" : "+";
  zone += TwoDigits(m / 60) + ":" + TwoDigits(m % 60);
  const std::string out = SQLTimeStampToStr(cFullFormat, local) + " " + zone;
  TSQLTimeStampOffset back{};
  TVX_FUZZ_CHECK(TryStrToSQLTimeStampOffset(out, back) && std::memcmp(&back, &x, sizeof x) == 0,
                 what + " written as '" + out + "' reads back as another value");
  TSQLTimeStamp utc;
  try {
    utc = SQLTimeStampOffsetToUTC(x);
  } catch (const EConvertError&) {
    return;  // moved out of the calendar
  }
  const TSQLTimeStampOffset y{utc.Year,      utc.Month,      utc.Day,
                              utc.Hour,      utc.Minute,     utc.Second,
                              utc.Fractions, x.TimeZoneHour, x.TimeZoneMinute};
  TSQLTimeStamp again;
  try {
    again = SQLTimeStampOffsetFromUTC(y);
  } catch (const EConvertError&) {
    fuzz::Fail(__FILE__, __LINE__, "FromUTC(ToUTC(x)) = x", what + ": FromUTC raised");
  }
  TVX_FUZZ_CHECK(Same(again, local),
                 what + ": " + Show(local) + " to UTC " + Show(utc) + " and back " + Show(again));
}

void RawRecord(fuzz::TFuzzInput& In, const TFormatSettings& S) {
  TSQLTimeStamp ts{};
  const std::string raw = In.Bytes(sizeof ts);
  std::memcpy(&ts, raw.data(), raw.size());
  const std::string format = In.Bytes(64);
  try {
    (void)SQLTimeStampToStr(format, ts, S);
  } catch (const EConvertError&) {
  }
  try {  // the converters' reading of the same format
    const TDateTimeFields fields{ts.Year,   ts.Month,  ts.Day,      ts.Hour,
                                 ts.Minute, ts.Second, ts.Fractions};
    bool timeWritten = false;
    (void)FormatDateTimeFields(format, fields, S, TDateTimeFormatMode::Converter, &timeWritten);
  } catch (const EConvertError&) {
  }
  if (!IsValidSQLTimeStamp(ts) || ts.Day < 1 || ts.Year < 1 || ts.Year > 9999 ||
      ts.Fractions > 999999999)
    return;
  const TDateTime dt = SQLTimeStampToDateTime(ts);
  TSQLTimeStamp cut = ts;
  cut.Fractions -= cut.Fractions % NSecsPerMSec;
  TVX_FUZZ_CHECK(Same(DateTimeToSQLTimeStamp(dt), cut),
                 Show(ts) + " to a date-time and back gives " + Show(DateTimeToSQLTimeStamp(dt)));
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  const uint8_t mode = in.Byte();
  const tvx::TFormatSettings settings = tvx::Settings(in.Byte());
  switch (mode % 5) {
    case 0:
      tvx::DateTimeText(in.Rest(), settings);
      break;
    case 1:
      tvx::ScannedFields(in.Rest(), settings);
      break;
    case 2:
      tvx::SQLTimeStampText(in.Rest(), settings);
      break;
    case 3:
      tvx::OffsetText(in.Rest());
      break;
    default:
      tvx::RawRecord(in, settings);
      break;
  }
  return 0;
}
