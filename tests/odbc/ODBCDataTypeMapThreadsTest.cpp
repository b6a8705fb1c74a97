// The ODBC converters on several threads at once, each with its own connection's format
// settings: nothing process-wide leaks from one into the other.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "odbc/ODBCDataTypeMap.h"

namespace tvx {
namespace {

struct TConnectionFormats {
  TFormatSettings Settings;
  std::string Numeric;  // the text of -1.5 under these settings
  std::string Date;     // the text of 2024-05-06
};

// Converts -1.5 to text, a date to text and that text back, Rounds times; counts mismatches.
int32_t Convert(const TConverterManager& M, const TConnectionFormats& F, int Rounds) {
  int32_t bad = 0;
  TSQLNumericStruct num{};
  num.precision = 10;
  num.scale = 1;
  num.sign = 0;
  num.val[0] = 15;
  const TSQLDateStruct date{2024, 5, 6};
  TConvertProcedure toText = M.GetOnDemandConverter(153, 1)->Converter;
  TConvertProcedure dateToText = M.GetOnDemandConverter(151, 1)->Converter;
  TConvertProcedure textToDate = M.GetOnDemandConverter(1, 151)->Converter;
  TConvertProcedure textToNumeric = M.GetOnDemandConverter(1, 153)->Converter;
  for (int r = 0; r < Rounds; ++r) {
    char text[32] = {};
    TConvertInfo i;
    i.Source = &num;
    i.Dest = text;
    i.DestLen = 31;
    i.FormatSettings = &F.Settings;
    bad += toText(i) != csSuccess || F.Numeric != text;
    TSQLNumericStruct back{};
    TConvertInfo n;
    n.Source = text;
    n.SourceLen = static_cast<int32_t>(std::strlen(text));
    n.Dest = &back;
    n.DestLen = 10;
    n.DestScale = 1;
    n.FormatSettings = &F.Settings;
    bad += textToNumeric(n) != csSuccess || std::memcmp(&back, &num, sizeof num) != 0;
    char dtext[32] = {};
    TConvertInfo d;
    d.Source = &date;
    d.Dest = dtext;
    d.DestLen = 31;
    d.FormatSettings = &F.Settings;
    bad += dateToText(d) != csSuccess || F.Date != dtext;
    TSQLDateStruct parsed{};
    TConvertInfo p;
    p.Source = dtext;
    p.SourceLen = static_cast<int32_t>(std::strlen(dtext));
    p.Dest = &parsed;
    p.FormatSettings = &F.Settings;
    bad +=
        textToDate(p) != csSuccess || parsed.year != 2024 || parsed.month != 5 || parsed.day != 6;
  }
  return bad;
}

TEST(ODBCConverterThreads, TwoConnectionsWithTheirOwnSettings) {
  InitQVDataTypeMap();
  TConverterManager manager;
  TSQLODBCConverterManager::Instance().RegisterConverters(manager);
  TConnectionFormats dot, comma;
  dot.Numeric = "-1.5";
  dot.Date = "2024-05-06";
  comma.Settings.DecimalSeparator = ',';
  comma.Settings.DateSeparator = '.';
  comma.Settings.ShortDateFormat = "dd.mm.yyyy";
  comma.Numeric = "-1,5";
  comma.Date = "06.05.2024";
  std::atomic<int32_t> bad{0};
  std::thread a([&] { bad += Convert(manager, dot, 20000); });
  std::thread b([&] { bad += Convert(manager, comma, 20000); });
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tvx
