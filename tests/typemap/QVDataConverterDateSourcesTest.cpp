// Converters from Date, Time and DateTime values to the other date forms, SQL timestamps,
// texts, bytes and variants; each case runs without IgnoreConvertErrors and with it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/TestTools.h"
#include "core/QVFunctionsDate.h"
#include "core/QVFunctionsEncoding.h"
#include "core/QVTimeStamp.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "typemap/QVDataConverters.h"

namespace tvx {
namespace {

using C = TDataConverters;

template <typename T>
std::string Hex(T V) {
  return test::ToHex(&V, sizeof(T));
}
std::string Stamp(uint16_t Y, uint16_t M, uint16_t D, uint16_t H, uint16_t N, uint16_t S,
                  uint32_t F) {
  const TSQLTimeStamp t{Y, M, D, H, N, S, F};
  return test::ToHex(&t, sizeof t);
}

constexpr double cDay0 = 693594.0 * 86400000.0;

struct TCase {
  const char* Name;
  TConvertProcedure Proc;
  std::string Source;  // hex of the exchange form
  TConvertStatus Status;
  std::string Written;  // hex; under IgnoreConvertErrors for a failing case
};

#define P(name) #name, &C::name

TEST(DateSources, ExchangeFormsAndTimeStamps) {
  const TCase cases[] = {
      {P(DateToDateTime), Hex<int32_t>(1), csSuccess, Hex(86400000.0)},
      {P(DateToDateTime), Hex<int32_t>(0), csInvalidDateTimeValue, Hex(cDay0)},
      {P(TimeToDateTime), Hex<int32_t>(90000000), csSuccess, Hex(cDay0 + 90000000)},
      {P(TimeToDateTime), Hex<int32_t>(-1), csInvalidDateTimeValue, Hex(cDay0)},
      {P(DateToSQLTimeStamp), Hex<int32_t>(693594), csSuccess, Stamp(1899, 12, 30, 0, 0, 0, 0)},
      {P(DateToSQLTimeStamp), Hex<int32_t>(738890), csSuccess, Stamp(2024, 1, 5, 0, 0, 0, 0)},
      {P(DateToSQLTimeStamp), Hex<int32_t>(0), csInvalidDateTimeValue,
       Stamp(1899, 12, 30, 0, 0, 0, 0)},
      {P(TimeToSQLTimeStamp), Hex<int32_t>(45296789), csSuccess,
       Stamp(1899, 12, 30, 12, 34, 56, 789000000)},
      {P(TimeToSQLTimeStamp), Hex<int32_t>(90000000), csSuccess, Stamp(1899, 12, 31, 1, 0, 0, 0)},
      {P(DateTimeToSQLTimeStamp), Hex(738890.0 * 86400000 + 37230500), csSuccess,
       Stamp(2024, 1, 5, 10, 20, 30, 500000000)},
      {P(DateTimeToSQLTimeStamp), Hex(1.0 * 86400000), csSuccess, Stamp(1, 1, 1, 0, 0, 0, 0)},
      {P(DateTimeToSQLTimeStamp), Hex(3652060.0 * 86400000), csInvalidDateTimeValue,
       Stamp(1899, 12, 30, 0, 0, 0, 0)},  // past 9999-12-31
      {P(DateTimeToSQLTimeStamp), Hex(std::nan("")), csInvalidDateTimeValue,
       Stamp(1899, 12, 30, 0, 0, 0, 0)},
      {P(DateTimeToDate), Hex(cDay0 + 0.9), csSuccess, Hex<int32_t>(693594)},
      {P(DateTimeToDate), Hex(cDay0 + 1), csDataTruncated, Hex<int32_t>(693594)},
      {P(DateTimeToDate), Hex(-1.0), csInvalidDateTimeValue, Hex<int32_t>(0)},
      {P(DateTimeToDate), Hex(-86400001.0), csInvalidDateTimeValue, Hex<int32_t>(693594)},
      {P(DateTimeToDate), Hex(1e300), csInvalidDateTimeValue, Hex<int32_t>(693594)},
      {P(DateTimeToTime), Hex(1000.0), csSuccess, Hex<int32_t>(1000)},
      {P(DateTimeToTime), Hex(cDay0 + 5), csSuccess, Hex<int32_t>(5)},
      {P(DateTimeToTime), Hex(738890.0 * 86400000 + 5), csDataTruncated, Hex<int32_t>(5)},
      {P(DateToVarBytes), Hex<int32_t>(738890), csSuccess, "0400" + Hex<int32_t>(738890)},
      {P(DateTimeToBytes), Hex(1.5), csSuccess, Hex(1.5)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = test::FromHex(c.Source);
    for (const bool ignore : {false, true}) {
      SCOPED_TRACE(ignore ? "ignored" : "not ignored");
      uint8_t dest[40];
      std::memset(dest, 0xCC, sizeof dest);
      TConvertInfo info;
      info.Source = source.data();
      info.Dest = dest;
      info.DestLen = 8;
      info.IgnoreConvertErrors = ignore;
      EXPECT_EQ(int(c.Proc(info)), int(c.Status));
      const size_t n = c.Written.size() / 2;
      if (c.Status == csSuccess || ignore)
        EXPECT_EQ(test::ToHex(dest, n), c.Written);
      else
        EXPECT_EQ(dest[0], 0xCC);
      EXPECT_EQ(dest[n], 0xCC);
    }
  }
}

TEST(DateSources, RaisesOutsideTheDayFraction) {
  const double oneSecond = 1000;
  TSQLTimeStamp ts;
  TConvertInfo info;
  info.Source = &oneSecond;
  info.Dest = &ts;
  try {
    C::DateTimeToSQLTimeStamp(info);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.1000' is not a valid timestamp");
  }
  TVariantObject* object = new TVariantObject();
  const int32_t zero = 0;
  TConvertInfo v;
  v.Source = &zero;
  v.Dest = &object;
  try {
    C::DateToVariant(v);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.0' is not a valid timestamp");
  }
  const int32_t day = 693595;
  v.Source = &day;
  EXPECT_EQ(C::DateToVariant(v), csSuccess);
  EXPECT_EQ(object->Value.VarType(), 7);
  EXPECT_EQ(object->Value.AsDouble(), 1.0);
  object->Release();
}

// A text destination of any of the six kinds: the status and the stored text as UTF-8.
struct TTextResult {
  TConvertStatus Status;
  std::string Text;
};

TTextResult ToText(const std::string& Proc, const void* Source, const std::string& Format,
                   int32_t Scale, int32_t DestLen, bool Ignore,
                   const TFormatSettings* Settings = nullptr) {
  TConvertProcedure proc = nullptr;
  for (const TConverterProcedureInfo& p : C::ProcedureTable())
    if (Proc == p.Name) proc = p.Procedure;
  EXPECT_NE(proc, nullptr) << Proc;
  if (!proc) return {csInvalidDataMapping, ""};
  const bool ext = Proc.find("Ext") != std::string::npos;
  const bool wide = Proc.find("Wide") != std::string::npos;
  const bool memo = Proc.ends_with("Memo");
  TStringHeap heap;
  char16_t dest[512];
  std::memset(dest, 0xCC, sizeof dest);
  void* slot = nullptr;
  TBlob* blob = memo ? new TBlob(wide) : nullptr;
  const struct TRelease {
    TBlob*& Blob;
    ~TRelease() {
      if (Blob) Blob->Release();
    }
  } release{blob};  // also when the converter raises
  TConvertInfo info;
  info.StringHeap = &heap;
  info.Source = Source;
  info.SourceScale = Scale;
  info.Dest = memo ? static_cast<void*>(&blob) : ext ? static_cast<void*>(&slot) : dest;
  info.DestLen = DestLen;
  info.Format = Format;
  info.FormatSettings = Settings;
  info.IgnoreConvertErrors = Ignore;
  TTextResult r{proc(info), ""};
  if (memo) {
    r.Text = wide ? EncodeUtf8(blob->GetAsWideString()) : blob->GetAsString();
  } else if (wide) {
    const auto* out = static_cast<const char16_t*>(ext ? slot : dest);
    if (out && out[0] != 0xCCCC) r.Text = EncodeUtf8(std::u16string_view(out));
  } else {
    const auto* out = static_cast<const char*>(ext ? slot : static_cast<void*>(dest));
    if (out && static_cast<unsigned char>(out[0]) != 0xCC) r.Text = out;
  }
  return r;
}

const char* const cTextKinds[] = {"String", "ExtString", "WideString", "ExtWideString"};

TEST(DateSources, Texts) {
  const int32_t d2020 = DateTimeToTimeStamp(EncodeDate(2020, 1, 1)).Date;
  const auto at = [&](int32_t Day, int64_t H, int64_t N, int64_t S, int64_t Ms) {
    return double(d2020 + Day) * 86400000.0 + double(((H * 60 + N) * 60 + S) * 1000 + Ms);
  };
  struct TCase {
    const char* Source;  // Date, Time or DateTime
    double DateTime;     // the DateTime value, or the day number / milliseconds
    const char* Format;
    int32_t Scale, DestLen;
    TConvertStatus Status;
    const char* Text;  // written with and without IgnoreConvertErrors unless said
  };
  // clang-format off
  const TCase cases[] = {
    {"DateTime", at(0, 0, 0, 0, 0), "", 0, 64, csSuccess, "2020-01-01 00:00:00"},
    {"DateTime", at(0, 12, 0, 0, 0), "", 0, 64, csSuccess, "2020-01-01 12:00:00"},
    // c counts the milliseconds, so the time shows and nothing is appended.
    {"DateTime", at(0, 0, 0, 0, 250), "", 2, 64, csSuccess, "2020-01-01 00:00:00.25"},
    {"DateTime", at(0, 12, 0, 0, 250), "", 2, 64, csSuccess, "2020-01-01 12:00:00.25"},
    {"DateTime", at(0, 12, 0, 0, 250), "", 5, 64, csSuccess, "2020-01-01 12:00:00.250"},
    // Midnight is appended only when the format wrote no time field.
    {"DateTime", at(0, 0, 0, 0, 0), "yyyy-mm-dd hh:nn:ss", 0, 64, csSuccess, "2020-01-01 00:00:00"},
    {"DateTime", at(30, 0, 0, 0, 0), "yyyy/mm/dd", 0, 64, csSuccess, "2020-01-31 00:00:00"},
    {"DateTime", at(0, 13, 5, 7, 5), "z", 0, 64, csSuccess, "5"},
    {"DateTime", at(0, 13, 5, 7, 5), "zz", 0, 64, csSuccess, "005"},
    {"DateTime", at(0, 13, 5, 7, 5), "am/pm h:nn", 0, 64, csSuccess, "pm 1:05"},
    {"DateTime", at(0, 0, 30, 0, 0), "h:nn A/P", 0, 64, csSuccess, "12:30 A"},
    {"DateTime", at(0, 13, 5, 7, 5), "f", 0, 64, csSuccess, "2020-01-01 13:05:07"},
    {"DateTime", at(0, 13, 5, 7, 5), "'at' hh:mm", 0, 64, csSuccess, "at 13:05"},
    // Fitted to the room: the milliseconds, then the designator go.
    {"DateTime", at(0, 13, 5, 7, 5), "hh:nn:ss.zzz", 0, 8, csSuccess, "13:05:07"},
    {"DateTime", at(0, 13, 5, 7, 5), "hh:nn AM/PM", 0, 5, csSuccess, "13:05"},
    {"DateTime", at(0, 13, 5, 7, 5), "yyyy-mm-dd hh:nn", 0, 12, csValueOverflow, "2020-01-01 1"},
    {"DateTime", -1.0, "", 0, 64, csInvalidDateTimeValue, ""},
    {"Date", d2020 + 30.0, "yyyy/mm/dd", 0, 64, csSuccess, "2020-01-31"},
    {"Date", d2020 + 30.0, "", 0, 64, csSuccess, "2020-01-31"},
    {"Date", d2020 + 30.0, "", 0, 8, csValueOverflow, "2020-01-"},
    {"Date", 0, "", 0, 64, csInvalidDateTimeValue, ""},
    {"Time", 45296789, "", 3, 64, csSuccess, "12:34:56"},
    {"Time", 90000000, "yyyy-mm-dd hh:nn", 0, 64, csSuccess, "1899-12-31 01:00"},
    {"Time", -1, "hh:nn", 0, 64, csInvalidDateTimeValue, ""},
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " '" + c.Format + "' " + c.Text);
    const int32_t small = static_cast<int32_t>(c.DateTime);
    const void* src = std::string(c.Source) == "DateTime" ? static_cast<const void*>(&c.DateTime)
                                                          : static_cast<const void*>(&small);
    for (const char* kind : cTextKinds) {
      SCOPED_TRACE(kind);
      for (const bool ignore : {false, true}) {
        const TTextResult r =
            ToText(std::string(c.Source) + "To" + kind, src, c.Format, c.Scale, c.DestLen, ignore);
        EXPECT_EQ(int(r.Status), int(c.Status));
        if (c.Status == csValueOverflow && !ignore)
          EXPECT_EQ(r.Text, "");
        else
          EXPECT_EQ(r.Text, c.Text);
      }
    }
  }
}

TEST(DateSources, MemoTextsAndSettings) {
  const double value = (738890.0 + 0) * 86400000.0 + 47107005;  // 2024-01-05 13:05:07.005
  const int32_t day = 738890;
  for (const char* memo : {"DateTimeToMemo", "DateTimeToWideMemo"}) {
    SCOPED_TRACE(memo);
    // A memo without a limit keeps the whole format.
    EXPECT_EQ(ToText(memo, &value, "hh:nn:ss.zzz AM/PM", 0, 0, false).Text, "01:05:07.005 PM");
    const std::string d = std::string(memo) == "DateTimeToMemo" ? "DateToMemo" : "DateToWideMemo";
    const TTextResult cut = ToText(d, &day, "", 0, 8, true);
    EXPECT_EQ(cut.Status, csStringTruncated);
    EXPECT_EQ(cut.Text, "2024-01-");
  }
  // Without a format the call's settings apply, names included; UTF-8 names widen as text.
  TFormatSettings fs;
  fs.ShortDateFormat = "d mmmm yyyy";
  fs.LongMonthNames[0] = "J\xC3\xA4nner";
  fs.LongTimeFormat = "hh.nn";
  EXPECT_EQ(ToText("DateToWideString", &day, "", 0, 64, false, &fs).Text, "5 J\xC3\xA4nner 2024");
  EXPECT_EQ(ToText("DateToExtString", &day, "", 0, 64, false, &fs).Text, "5 J\xC3\xA4nner 2024");
  const double midnight = 738890.0 * 86400000.0;
  EXPECT_EQ(ToText("DateTimeToString", &midnight, "", 0, 64, false, &fs).Text,
            "5 J\xC3\xA4nner 2024 00.00");
  // A given format is read under the process settings, not the call's.
  EXPECT_EQ(ToText("DateToString", &day, "mmmm", 0, 64, false, &fs).Text, "January");
  // A text past the widest number text into the wide forms.
  const std::string longFormat = "'" + std::string(300, 'x') + "' yyyy";
  for (const char* kind : {"DateToExtWideString", "DateToWideMemo", "DateToExtString"})
    EXPECT_EQ(ToText(kind, &day, longFormat, 0, 1000, false).Text, std::string(300, 'x') + " 2024");
}

TEST(DateSources, TextRaises) {
  const double value = 738890.0 * 86400000.0 + 47107005;
  for (const char* format : {"hh a", "aaaa", "hh:nn ap"}) {
    SCOPED_TRACE(format);
    try {
      ToText("DateTimeToString", &value, format, 0, 64, false);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Illegal character in format string");
    }
  }
  const double oneSecond = 1000;  // day 0 has no day-fraction value
  try {
    ToText("DateTimeToWideMemo", &oneSecond, "", 0, 0, true);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.1000' is not a valid timestamp");
  }
}

// The zone label is the process's local offset; TZ=Asia/Kathmandu runs as its own entry.
TEST(DateSources, OffsetLabelsTheLocalZone) {
  const int32_t day = 738890;
  TSQLTimeStampOffset o{};
  TConvertInfo info;
  info.Source = &day;
  info.Dest = &o;
  EXPECT_EQ(C::DateToSQLTimeStampOffset(info), csSuccess);
  const int32_t m = GetUtcOffsetMinutes();
  EXPECT_EQ(o.TimeZoneHour, m / 60);
  EXPECT_EQ(std::abs(o.TimeZoneMinute), std::abs(m) % 60);
  EXPECT_EQ(o.Year, 2024);
  if (const char* tz = std::getenv("TZ"); tz && std::string(tz) == "Asia/Kathmandu") {
    EXPECT_EQ(o.TimeZoneHour, 5);
    EXPECT_EQ(o.TimeZoneMinute, 45);
  }
}

}  // namespace
}  // namespace tvx
