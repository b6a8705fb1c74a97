// The date-time format-string expander shared by FormatDateTime and the SQL timestamps.
#include <charconv>
#include <cstring>

#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"

namespace tvx {

namespace {

bool StartsWithText(std::string_view S, size_t Pos, std::string_view What) {
  return StartsText(What, S.substr(Pos));
}

// Whether Format names am/pm, a/p or ampm outside quotes.
bool NamesDesignator(std::string_view Format) {
  char quote = 0;
  for (size_t i = 0; i < Format.size() && Format[i] != '\0'; ++i) {
    const char c = Format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if ((c == 'A' || c == 'a') &&
               (StartsWithText(Format, i, "AM/PM") || StartsWithText(Format, i, "A/P") ||
                StartsWithText(Format, i, "AMPM"))) {
      return true;
    }
  }
  return false;
}

class TDateTimeFormatter {
 public:
  TDateTimeFormatter(const TDateTimeFields& Fields, const TFormatSettings& Settings,
                     TDateTimeFormatMode Mode)
      : FFields(Fields), FSettings(Settings), FConverter(Mode == TDateTimeFormatMode::Converter) {}

  void Expand(std::string_view Format);
  bool TimeWritten() const { return FTimeWritten; }

  std::string Result() {
    std::string result;
    result.reserve(FOverflow.size() + FCount);
    result.append(FOverflow);
    result.append(FBuffer, FCount);
    return result;
  }

 private:
  // Output goes to a fixed buffer; a full buffer moves out to the overflow in one step.
  void Append(const char* Data, size_t Len) {
    if (FCount + Len > sizeof(FBuffer)) {
      FOverflow.reserve(FOverflow.size() + FCount + Len);
      FOverflow.append(FBuffer, FCount);
      FOverflow.append(Data, Len);
      FCount = 0;
      return;
    }
    std::memcpy(FBuffer + FCount, Data, Len);
    FCount += Len;
  }
  void Append(std::string_view S) { Append(S.data(), S.size()); }
  void Append(char C) { Append(&C, 1); }

  void AppendNumber(int64_t Value, size_t MinDigits) {
    char digits[24];
    const bool negative = Value < 0;
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(-(Value + 1)) + 1 : static_cast<uint64_t>(Value);
    const auto res = std::to_chars(digits, digits + sizeof(digits), magnitude);
    const size_t len = static_cast<size_t>(res.ptr - digits);
    if (negative) Append('-');
    for (size_t i = len; i < MinDigits; ++i) Append('0');
    Append(digits, len);
  }

  int32_t DayOfWeekIndex(bool& Cached, int32_t& Dow) const {
    if (!Cached) {
      Dow = DayOfWeek(EncodeDate(FFields.Year, FFields.Month, FFields.Day));
      Cached = true;
    }
    return Dow;
  }

  void AppendMonthName(bool LongName) {
    if (FFields.Month < 1 || FFields.Month > 12) {
      AppendNumber(FFields.Month, 1);
      return;
    }
    const size_t i = static_cast<size_t>(FFields.Month - 1);
    Append(LongName ? FSettings.LongMonthNames[i] : FSettings.ShortMonthNames[i]);
  }

  const TDateTimeFields& FFields;
  const TFormatSettings& FSettings;
  const bool FConverter;
  bool FTwelveHour = false;  // converter form: the 12-hour clock of the enclosing format
  bool FTimeWritten = false;
  char FBuffer[256];
  size_t FCount = 0;
  int FDepth = 0;
  std::string FOverflow;
};

void TDateTimeFormatter::Expand(std::string_view Format) {
  if (FDepth >= 2) return;
  ++FDepth;
  char lastToken = ' ';
  bool twelveHour = FConverter && (FTwelveHour || NamesDesignator(Format));
  const bool outerTwelveHour = FTwelveHour;
  FTwelveHour = twelveHour;
  bool dowCached = false;
  int32_t dow = 0;
  size_t i = 0;
  const size_t len = Format.size();
  while (i < len && Format[i] != '\0') {
    const char c = Format[i];
    char token = UpCase(c);
    if (token >= 'A' && token <= 'Z') {
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    ++i;
    size_t run = 1;
    switch (token) {
      case 'Y':
      case 'M':
      case 'D':
      case 'H':
      case 'N':
      case 'S':
      case 'Z':
      case 'T':
      case 'C':
        while (i < len && Format[i] == c) {
          ++run;
          ++i;
        }
        break;
      default:
        break;
    }
    switch (token) {
      case 'Y':
        if (run <= 2)
          AppendNumber(FFields.Year % 100, 2);
        else
          AppendNumber(FFields.Year, 4);
        break;
      case 'M':
        if (run <= 2)
          AppendNumber(FFields.Month, run);
        else
          AppendMonthName(run >= 4);
        break;
      case 'D':
        if (run <= 2) {
          AppendNumber(FFields.Day, run);
        } else if (run <= 4) {
          const size_t d = static_cast<size_t>(DayOfWeekIndex(dowCached, dow) - 1);
          Append(run == 3 ? FSettings.ShortDayNames[d] : FSettings.LongDayNames[d]);
        } else {
          Expand(run == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat);
        }
        break;
      case 'H': {
        // Twelve-hour look-ahead: up to the next H, or the first A outside quotes.
        bool quoted = false;
        for (size_t j = FConverter ? len : i; j < len && Format[j] != '\0'; ++j) {
          const char x = Format[j];
          if (x == '"' || x == '\'') {
            quoted = !quoted;
          } else if (x == 'H' || x == 'h') {
            break;
          } else if (!quoted && (x == 'A' || x == 'a')) {
            if (StartsWithText(Format, j, "AM/PM") || StartsWithText(Format, j, "A/P") ||
                StartsWithText(Format, j, "AMPM"))
              twelveHour = true;
            break;
          }
        }
        int32_t hour = FFields.Hour;
        if (twelveHour) {
          if (hour == 0)
            hour = 12;
          else if (hour > 12 && hour <= 23)
            hour -= 12;
        }
        AppendNumber(hour, run < 2 ? run : 2);
        FTimeWritten = true;
        break;
      }
      case 'N':
        AppendNumber(FFields.Minute, run < 2 ? run : 2);
        FTimeWritten = true;
        break;
      case 'S':
        AppendNumber(FFields.Second, run < 2 ? run : 2);
        FTimeWritten = true;
        break;
      case 'Z': {
        FTimeWritten = true;
        if (FConverter) {
          AppendNumber(FFields.Fractions / 1000000u, run == 1 ? 1 : 3);
          break;
        }
        // The leading digits of the nine-digit nanosecond fraction.
        const size_t k = run < 9 ? run : 9;
        char digits[16];
        const auto res = std::to_chars(digits, digits + sizeof(digits), FFields.Fractions);
        const size_t n = static_cast<size_t>(res.ptr - digits);
        char padded[24];
        size_t p = 0;
        for (size_t z = n; z < 9; ++z) padded[p++] = '0';
        std::memcpy(padded + p, digits, n);
        Append(padded, k);
        break;
      }
      case 'T':
        Expand(run == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat);
        break;
      case 'C':
        Expand(FSettings.ShortDateFormat);
        if (FFields.Hour != 0 || FFields.Minute != 0 || FFields.Second != 0 ||
            FFields.Fractions != 0) {
          Append(' ');
          Expand(FSettings.LongTimeFormat);
        }
        break;
      case 'F':
        if (!FConverter) {
          Append(c);
          break;
        }
        Expand(FSettings.ShortDateFormat);
        Append(' ');
        Expand(FSettings.LongTimeFormat);
        break;
      case 'A': {
        const size_t at = i - 1;
        const bool beforeNoon = FFields.Hour < 12;
        if (StartsWithText(Format, at, "AM/PM")) {
          Append(Format.data() + at + (beforeNoon ? 0 : 3), 2);
          i = at + 5;
          twelveHour = true;
        } else if (StartsWithText(Format, at, "A/P")) {
          Append(Format[at + (beforeNoon ? 0 : 2)]);
          i = at + 3;
          twelveHour = true;
        } else if (StartsWithText(Format, at, "AMPM")) {
          Append(beforeNoon ? FSettings.TimeAMString : FSettings.TimePMString);
          i = at + 4;
          twelveHour = true;
        } else if (FConverter) {
          throw EConvertError(SIllegalFormatChar);
        } else if (StartsWithText(Format, at, "AAAA")) {
          Append(FSettings.LongDayNames[static_cast<size_t>(DayOfWeekIndex(dowCached, dow) - 1)]);
          i = at + 4;
        } else if (StartsWithText(Format, at, "AAA")) {
          Append(FSettings.ShortDayNames[static_cast<size_t>(DayOfWeekIndex(dowCached, dow) - 1)]);
          i = at + 3;
        } else {
          Append(c);
        }
        break;
      }
      case '/':
        if (FSettings.DateSeparator != '\0') Append(FSettings.DateSeparator);
        break;
      case ':':
        if (FSettings.TimeSeparator != '\0') Append(FSettings.TimeSeparator);
        break;
      case '"':
      case '\'': {
        const size_t start = i;
        while (i < len && Format[i] != '\0' && Format[i] != c) ++i;
        Append(Format.data() + start, i - start);
        if (i < len && Format[i] == c) ++i;
        break;
      }
      default:
        Append(c);
        break;
    }
  }
  FTwelveHour = outerTwelveHour;
  --FDepth;
}

}  // namespace

std::string FormatDateTimeFields(std::string_view Format, const TDateTimeFields& Fields,
                                 const TFormatSettings& Settings) {
  return FormatDateTimeFields(Format, Fields, Settings, TDateTimeFormatMode::Standard);
}

std::string FormatDateTimeFields(std::string_view Format, const TDateTimeFields& Fields,
                                 const TFormatSettings& Settings, TDateTimeFormatMode Mode,
                                 bool* TimeWritten) {
  TDateTimeFormatter formatter(Fields, Settings, Mode);
  formatter.Expand(Format.empty() ? std::string_view("C") : Format);
  if (TimeWritten) *TimeWritten = formatter.TimeWritten();
  return formatter.Result();
}

std::string FormatDateTime(std::string_view Format, TDateTime DT, const TFormatSettings& Settings) {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDateTime(DT, y, m, d, h, n, s, ms);
  TDateTimeFields fields;
  fields.Year = y;
  fields.Month = m;
  fields.Day = d;
  fields.Hour = h;
  fields.Minute = n;
  fields.Second = s;
  fields.Fractions = static_cast<uint32_t>(ms) * 1000000u;
  return FormatDateTimeFields(Format, fields, Settings);
}

}  // namespace tvx
