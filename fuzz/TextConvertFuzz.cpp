// The text-to-number readers and converters over fuzzed text: the integer, unsigned, decimal,
// BCD and Boolean readers, and the String and WideString converters to every number type with
// and without IgnoreConvertErrors. Besides "no crash": a value read formats and reads back as
// the same value (integers through their converter text, decimals through their shortest
// text, BCD records through the FMTBCD text, timestamps through their ISO text), and the 8-bit
// and UTF-16 forms of an ASCII text convert alike; the short decimal form reads as the
// general path reads it; a text to Float is the double nearest to it where from_chars reads the
// same text.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/FMTBcd.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "typemap/QVDataConverterReaders.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "TextConvertFuzz: %s\n", What);
  std::abort();
}

using C = TDataConverters;

std::string Converted(TConvertProcedure Proc, const void* Source) {
  char text[80];
  TConvertInfo info;
  info.Source = Source;
  info.Dest = text;
  info.DestLen = 70;
  Check(Proc(info) == csSuccess, "a number did not become text");
  return std::string(text, static_cast<size_t>(info.DestLen));
}

void RoundTrips(std::string_view Text) {
  int64_t i;
  if (convert::ReadIntegerText(Text, i)) {
    int64_t back;
    Check(convert::ReadIntegerText(Converted(&C::Int64ToString, &i), back) && back == i,
          "an integer did not read back");
  }
  uint64_t u;
  if (convert::ReadUnsignedText(Text, u)) {
    uint64_t back;
    Check(convert::ReadUnsignedText(Converted(&C::UInt64ToString, &u), back) && back == u,
          "an unsigned integer did not read back");
  }
  long double x;
  if (convert::ReadDecimalText(Text, x) && x == x) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    long double back;
    Check(convert::ReadDecimalText(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), back) &&
              (back == x || (back != back && x != x)),
          "a decimal did not read back");
  }
  // The float converters' short-form reader agrees with their general path to the bit.
  if (convert::ReadShortDecimal(Text, x)) {
    std::string t(convert::TrimNumberText(Text));
    const size_t mark = t.find_first_of(",.");
    if (mark != std::string::npos) t[mark] = '.';
    long double general;
    Check(convert::ReadDecimalText(t, general) && std::memcmp(&general, &x, 10) == 0,
          "the short decimal form read apart from the general path");
  }
  // Text to Float gives the double from_chars gives for the text with its point made ".".
  double d;
  TConvertInfo info;
  info.Source = Text.data();
  info.SourceLen = static_cast<int32_t>(Text.size());
  info.Dest = &d;
  if (C::StringToFloat(info) == csSuccess && d == d) {
    std::string t(convert::TrimNumberText(Text));
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    const size_t mark = t.find_first_of(",.");
    if (mark != std::string::npos) t[mark] = '.';
    double nearest;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), nearest);
    Check(r.ec != std::errc() || r.ptr != t.data() + t.size() ||
              std::memcmp(&nearest, &d, sizeof d) == 0,
          "a text to Float is not the nearest double");
  }
  TBcd bcd;
  if (convert::ReadBcdText(Text, bcd)) {
    TBcd back;
    Check(convert::ReadBcdText(Converted(&C::FMTBCDToString, &bcd), back) &&
              std::memcmp(&back, &bcd, sizeof bcd) == 0,
          "a BCD record did not read back");
  }
  bool b;
  convert::ReadBooleanText(Text, b);
}

constexpr TConvertProcedure cNarrow[] = {&C::StringToInt8,
                                         &C::StringToUInt8,
                                         &C::StringToInt16,
                                         &C::StringToUInt16,
                                         &C::StringToInt32,
                                         &C::StringToUInt32,
                                         &C::StringToInt64,
                                         &C::StringToUInt64,
                                         &C::StringToSingle,
                                         &C::StringToFloat,
                                         &C::StringToExtended,
                                         &C::StringToBCD,
                                         &C::StringToFMTBCD,
                                         &C::StringToBoolean,
                                         &C::StringToDate,
                                         &C::StringToTime,
                                         &C::StringToDateTime,
                                         &C::StringToSQLTimeStamp,
                                         &C::StringToSQLTimeStampOffset};
constexpr TConvertProcedure cWide[] = {&C::WideStringToInt8,
                                       &C::WideStringToUInt8,
                                       &C::WideStringToInt16,
                                       &C::WideStringToUInt16,
                                       &C::WideStringToInt32,
                                       &C::WideStringToUInt32,
                                       &C::WideStringToInt64,
                                       &C::WideStringToUInt64,
                                       &C::WideStringToSingle,
                                       &C::WideStringToFloat,
                                       &C::WideStringToExtended,
                                       &C::WideStringToBCD,
                                       &C::WideStringToFMTBCD,
                                       &C::WideStringToBoolean,
                                       &C::WideStringToDate,
                                       &C::WideStringToTime,
                                       &C::WideStringToDateTime,
                                       &C::WideStringToSQLTimeStamp,
                                       &C::WideStringToSQLTimeStampOffset};

void AddPadded(std::string& Text, uint32_t Value, int Width) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value);
  for (int k = static_cast<int>(r.ptr - buf); k < Width; ++k) Text += '0';
  Text.append(buf, r.ptr);
}

// A timestamp read under yyyy-mm-dd hh:nn:ss reads back from its own text.
void TimeStamps(std::string_view Text, const TFormatSettings& Settings) {
  TSQLTimeStamp ts;
  TConvertInfo info;
  info.Source = Text.data();
  info.SourceLen = static_cast<int32_t>(Text.size());
  info.Dest = &ts;
  info.FormatSettings = &Settings;
  if (C::StringToSQLTimeStamp(info) != csSuccess) return;
  std::string text;
  AddPadded(text, ts.Year, 4);
  text += '-';
  AddPadded(text, ts.Month, 2);
  text += '-';
  AddPadded(text, ts.Day, 2);
  text += ' ';
  AddPadded(text, ts.Hour, 2);
  text += ':';
  AddPadded(text, ts.Minute, 2);
  text += ':';
  AddPadded(text, ts.Second, 2);
  text += '.';
  AddPadded(text, ts.Fractions, 9);
  TSQLTimeStamp back;
  info.Source = text.data();
  info.SourceLen = static_cast<int32_t>(text.size());
  info.Dest = &back;
  Check(C::StringToSQLTimeStamp(info) == csSuccess && std::memcmp(&back, &ts, sizeof ts) == 0,
        "a timestamp did not read back");
}

void Converters(std::string_view Text, uint8_t Scale, const TFormatSettings& Settings) {
  bool ascii = true;
  for (char c : Text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::u16string wide;
  if (ascii) wide.assign(Text.begin(), Text.end());
  for (size_t k = 0; k < std::size(cNarrow); ++k) {
    for (const bool ignore : {false, true}) {
      uint8_t a[48], w[48];
      std::memset(a, 0xCC, sizeof a);
      std::memset(w, 0xCC, sizeof w);
      TConvertInfo info;
      info.Source = Text.data();
      info.SourceLen = static_cast<int32_t>(Text.size());
      info.Dest = a;
      info.DestLen = Scale >> 4;
      info.DestScale = Scale & 15;
      info.IgnoreConvertErrors = ignore;
      info.FormatSettings = &Settings;
      const TConvertStatus s = cNarrow[k](info);
      Check(a[34] == 0xCC, "a converter wrote past its value");
      if (!ascii) continue;
      info.Source = wide.data();
      info.Dest = w;
      Check(cWide[k](info) == s, "the UTF-16 form converted with another status");
      Check(std::memcmp(a, w, sizeof a) == 0, "the UTF-16 form converted to another value");
    }
  }
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  tvx::TFormatSettings settings = tvx::DefaultFormatSettings();
  settings.ShortDateFormat = Data[0] & 1 ? "dd/mm/yyyy" : "yyyy-mm-dd";
  settings.LongTimeFormat = "hh:nn:ss";
  tvx::RoundTrips(text);
  tvx::Converters(text, Data[0], settings);
  if (!(Data[0] & 1)) tvx::TimeStamps(text, settings);
  return 0;
}
