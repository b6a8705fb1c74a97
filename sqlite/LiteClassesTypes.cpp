// Value texts of the SQLite layer: storage classes, date and time texts towards the engine,
// declared-type sizes and the reading of date and time column texts.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/QVFunctionsEncoding.h"
#include "core/RtlNumberText.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataBlob.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConsts.h"

namespace tvx {

namespace {

// clang-format off
constexpr std::string_view cDateFormat = "yyyy-mm-dd";
constexpr std::string_view cTimeFormat = "hh':'nn':'ss";
constexpr std::string_view cDateTimeFormat = "yyyy-mm-dd hh':'nn':'ss";
// clang-format on

// Days from 1899-12-30 to 1970-01-01, and the Julian day of 1899-12-30 00:00.
constexpr double cUnixDateDelta = 25569.0;
constexpr double cJulianDateDelta = 2415018.5;

bool ReadWholeInt32(std::string_view Text, int32_t& Value) {
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, Value);
  return ec == std::errc() && p == end && !Text.empty();
}

std::string FixedFormat(std::string_view Format, TDateTime DT) {
  return FormatDateTime(Format, DT, DefaultFormatSettings());
}

TFormatSettings ExplicitSettings(char DateSeparator, char TimeSeparator,
                                 std::string_view DateFormat, std::string_view TimeFormat) {
  TFormatSettings settings = DefaultFormatSettings();
  settings.DateSeparator = DateSeparator;
  settings.TimeSeparator = TimeSeparator;
  settings.DecimalSeparator = '.';
  settings.ShortDateFormat = std::string(DateFormat);
  settings.ShortTimeFormat = std::string(TimeFormat);
  settings.LongTimeFormat = std::string(TimeFormat);
  return settings;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSQLiteTypes

namespace {
// The blob a by-reference object Variant holds; "Cannot convert type" for any other object.
TBlob& BlobOf(const Variant& Value) {
  auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(Value));
  if (blob == nullptr) throw Exception(LiteConsts::SCannotConvertType);
  return *blob;
}
}  // namespace

std::string TSQLiteTypes::VarToText(const Variant& Value) const {
  std::string text;
  if (Value.VarType() == varByRef)
    text = FConnection.UseUnicode ? EncodeUtf8(BlobOf(Value).GetAsWideString())
                                  : BlobOf(Value).GetAsString();
  else
    text = Value.AsString();
  // Both forms are UTF-8 here; the connection picks the engine's encoding.
  return FConnection.UseUnicode ? FConnection.EncodeWideText(DecodeUtf8(text))
                                : FConnection.EncodeText(text);
}

std::vector<uint8_t> TSQLiteTypes::ValueToBlob(const Variant& Value) const {
  if (Value.IsByteArray()) return Value.AsBytes();
  if (Value.VarType() == varByRef) return BlobOf(Value).GetAsBytes();
  const std::string text = Value.AsString();
  return std::vector<uint8_t>(text.begin(), text.end());
}

int32_t TSQLiteTypes::GetStorageClass(uint16_t DataType, bool& IsDateTime) const {
  IsDateTime = false;
  switch (DataType) {
    case fdtInt8:
    case fdtInt16:
    case fdtInt32:
    case fdtInt64:
    case fdtUInt16:
    case fdtUInt32:
    case fdtBoolean:
      return cLiteInteger;
    case fdtFloat:
    case fdtCurrency:
    case fdtBCD:
    case fdtFMTBCD:
      return cLiteFloat;
    case fdtBytes:
    case fdtVarBytes:
    case fdtBlob:
      return cLiteBlob;
    case fdtDate:
    case fdtTime:
    case fdtDateTime:
    case fdtSQLTimeStamp:
    case fdtODBCDate:
    case fdtODBCTime:
      IsDateTime = true;
      return cLiteText;
    default:
      return cLiteText;
  }
}

uint16_t TSQLiteTypes::GetDataTypeByVarType(uint16_t VarType) const {
  switch (VarType) {
    // clang-format off
    case varSmallint: return fdtInt16;
    case varInteger: return fdtInt32;
    case varSingle: case varDouble: return fdtFloat;
    case varCurrency: return fdtCurrency;
    case varDate: return fdtDateTime;
    case varBoolean: return fdtBoolean;
    case varShortInt: case varByte: return fdtInt8;
    case varWord: return fdtUInt16;
    case varLongWord: return fdtUInt32;
    case varInt64: return fdtInt64;
    case 257: return fdtBytes;
    case varByteArray: case varByRef: return fdtVarBytes;
    // clang-format on
    default:
      return 0;
  }
}

std::string TSQLiteTypes::ValueToText(uint16_t DataType, int32_t Precision,
                                      const Variant& Value) const {
  auto withFraction = [&](std::string_view Format) {
    const TDateTime dt = Value.AsDouble();
    std::string text = FixedFormat(Format, dt);
    if (Precision != 0) {
      uint16_t h, n, s, ms;
      DecodeTime(dt, h, n, s, ms);
      text += FractionToText(ms, Precision);
    }
    return text;
  };
  switch (DataType) {
    case fdtDate:
    case fdtODBCDate:
      return FixedFormat(cDateFormat, Value.AsDouble());
    case fdtTime:
    case fdtODBCTime:
      return withFraction(cTimeFormat);
    case fdtDateTime:
      return withFraction(cDateTimeFormat);
    case fdtSQLTimeStamp:
    case fdtSQLTimeStampOffset: {
      TSQLTimeStamp ts;
      int16_t zoneHour = 0, zoneMinute = 0;
      if (DataType == fdtSQLTimeStamp) {
        ts = VarToSQLTimeStamp(Value);
      } else {
        const TSQLTimeStampOffset o = VarToSQLTimeStampOffset(Value);
        ts = {o.Year, o.Month, o.Day, o.Hour, o.Minute, o.Second, o.Fractions};
        zoneHour = o.TimeZoneHour;
        zoneMinute = o.TimeZoneMinute;
      }
      TDateTimeFields fields{};
      fields.Year = ts.Year;
      fields.Month = ts.Month;
      fields.Day = ts.Day;
      fields.Hour = ts.Hour;
      fields.Minute = ts.Minute;
      fields.Second = ts.Second;
      std::string text = FormatDateTimeFields(cDateTimeFormat, fields, DefaultFormatSettings());
      text += FractionToText(ts.Fractions, 9);
      if (DataType == fdtSQLTimeStampOffset)
        text += " " + TimeZoneOffsetToText(zoneHour, zoneMinute, ':');
      return text;
    }
    default:
      return Value.AsString();
  }
}

// ---------------------------------------------------------------------------------------------
// Functions of the unit

void ParseTypeSize(std::string& Name, int32_t& Length, int32_t& Scale) {
  Length = -1;
  Scale = -1;
  const size_t open = Name.find('(');
  const size_t close = Name.find(')');
  if (open == std::string::npos || close == std::string::npos) return;
  const std::string inner = close > open
                                ? Trim(std::string_view(Name).substr(open + 1, close - open - 1))
                                : std::string();
  const size_t comma = inner.find(',');
  int32_t value;
  if (comma == std::string::npos) {
    if (ReadWholeInt32(inner, value)) Length = value;
  } else {
    if (ReadWholeInt32(Trim(std::string_view(inner).substr(0, comma)), value)) Length = value;
    if (ReadWholeInt32(Trim(std::string_view(inner).substr(comma + 1)), value)) Scale = value;
  }
  Name.resize(open);
}

TDateTime TextToDateTime(uint16_t DataType, std::string_view Text, char DateSeparator,
                         char TimeSeparator, std::string_view DateFormat,
                         std::string_view TimeFormat, bool UnixJulian, uint32_t& Nanoseconds,
                         bool& Failed) {
  Nanoseconds = 0;
  Failed = false;
  if (Text.size() < 2) return 0;
  auto isSeparator = [](char c) {
    return c == ',' || c == '-' || c == '.' || c == '/' || c == ':';
  };
  int32_t count = 0;
  ptrdiff_t s1 = -1, s2 = -1, e = -1;
  for (ptrdiff_t i = static_cast<ptrdiff_t>(Text.size()) - 1; i >= 1; --i) {
    const char c = Text[static_cast<size_t>(i)];
    if (isSeparator(c)) {
      ++count;
      if (count == 1) {
        s1 = i;
      } else {
        s2 = i;
        break;
      }
    } else if (e < 0 && ((c >= '0' && c <= '9') || c == 'Z')) {
      e = i;
    }
  }

  TDateTime result = 0;
  if (count >= 2) {
    std::string text(Text);
    const char c1 = text[static_cast<size_t>(s1)];
    if ((c1 == ',' || c1 == '.') && text[static_cast<size_t>(s2)] == TimeSeparator) {
      const ptrdiff_t last = e > s1 ? e : s1;
      std::string digits = text.substr(static_cast<size_t>(s1 + 1), static_cast<size_t>(last - s1));
      text.erase(static_cast<size_t>(s1), static_cast<size_t>(last - s1 + 1));
      if (!digits.empty() && digits.back() == 'Z') digits.pop_back();
      if (!digits.empty()) {
        digits.resize(9, '0');
        uint32_t ns;
        const char* end = digits.data() + digits.size();
        auto [p, ec] = std::from_chars(digits.data(), end, ns);
        if (ec != std::errc() || p != end) {
          Failed = true;
          return 0;
        }
        Nanoseconds = ns;
      }
    }
    if (!TryStrToDateTime(text, result,
                          ExplicitSettings(DateSeparator, TimeSeparator, DateFormat, TimeFormat))) {
      Nanoseconds = 0;
      Failed = true;
      return 0;
    }
  } else if (count == 0) {
    int32_t value;
    if (!ReadWholeInt32(Text, value)) throw EConvertError(SInvalidInteger, {std::string(Text)});
    result = UnixJulian ? cUnixDateDelta + value / 86400.0 : value;
  } else {
    long double value;
    // A number beyond the double range (extended reads up to 1e4932) is no date either.
    if (!TryTextToExtended(Text, value, '.') || !std::isfinite(static_cast<double>(value)))
      throw EConvertError(LiteConsts::SInvalidFloat, {std::string(Text)});
    result =
        UnixJulian ? static_cast<double>(value) - cJulianDateDelta : static_cast<double>(value);
  }

  switch (DataType) {
    case fdtDate:
    case fdtODBCDate:
      return std::trunc(result);
    case fdtTime:
    case fdtODBCTime:
      return std::fabs(result - std::trunc(result));
    default:
      return result;
  }
}

void ParseTimeStampOffsetText(TSQLTimeStampOffset& Value, std::string_view Text, char DateSeparator,
                              char TimeSeparator, std::string_view DateFormat,
                              std::string_view TimeFormat) {
  Value = StrToSQLTimeStampOffset(
      Text, ExplicitSettings(DateSeparator, TimeSeparator, DateFormat, TimeFormat));
}

std::string FractionToText(uint32_t Fraction, int32_t Digits) {
  if (Fraction == 0) return {};
  std::string digits = std::to_string(Fraction);
  if (Digits > 0 && digits.size() < static_cast<size_t>(Digits))
    digits.insert(0, static_cast<size_t>(Digits) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

std::string TimeZoneOffsetToText(int16_t Hours, int16_t Minutes, char Separator) {
  if (Hours == 0 && Minutes == 0) return {};
  const bool negative = Hours < 0 || (Hours == 0 && Minutes < 0);
  auto twoDigits = [](int32_t v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
  };
  std::string text(1, negative ? '-' : '+');
  text += twoDigits(std::abs(int32_t(Hours)));
  text += Separator;
  text += twoDigits(std::abs(int32_t(Minutes)));
  return text;
}

}  // namespace tvx
