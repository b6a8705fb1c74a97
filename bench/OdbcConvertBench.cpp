// The per-value cost of the ODBC converters through their kept pointers, in the caller's
// pattern (one record, Source and Dest set per value): decimal text to the numeric structure
// and back beside from_chars/to_chars of the same digits as an int64, interval text to the
// structure, and a date structure to its day number.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/ODBCDataTypeMap.h"

namespace {

using namespace tvx;

constexpr size_t cCount = 4096;

TConverterManager& Manager() {
  static TConverterManager* m = [] {
    InitQVDataTypeMap();
    auto* mm = new TConverterManager();
    TSQLODBCConverterManager::Instance().RegisterConverters(*mm);
    return mm;
  }();
  return *m;
}

const std::vector<std::string>& DecimalTexts() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> r;
    for (size_t i = 0; i < cCount; ++i) r.push_back(std::to_string(i * 7919 % 1000003) + ".25");
    return r;
  }();
  return v;
}

void TextToNumeric_Converter(benchmark::State& state) {
  const auto& texts = DecimalTexts();
  TConvertProcedure p = Manager().GetOnDemandConverter(fdtString, fdtODBCNumeric)->Converter;
  TSQLNumericStruct out{};
  TConvertInfo ci;
  ci.Dest = &out;
  ci.DestLen = 18;
  ci.DestScale = 2;
  for (auto _ : state) {
    for (const std::string& t : texts) {
      ci.Source = t.data();
      ci.SourceLen = static_cast<int32_t>(t.size());
      benchmark::DoNotOptimize(p(ci));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cCount));
}

void TextToNumeric_Baseline(benchmark::State& state) {
  const auto& texts = DecimalTexts();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      int64_t whole = 0, frac = 0;
      const auto r = std::from_chars(t.data(), t.data() + t.size(), whole);
      std::from_chars(r.ptr + 1, t.data() + t.size(), frac);
      benchmark::DoNotOptimize(whole * 100 + frac);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cCount));
}

void NumericToText_Converter(benchmark::State& state) {
  std::vector<TSQLNumericStruct> values(cCount);
  for (size_t i = 0; i < cCount; ++i)
    TSQLODBCDataConverters::TextToNumeric(DecimalTexts()[i], 18, 2, values[i]);
  TConvertProcedure p = Manager().GetOnDemandConverter(fdtODBCNumeric, fdtString)->Converter;
  char out[64];
  TFormatSettings settings;
  TConvertInfo ci;
  ci.FormatSettings = &settings;
  for (auto _ : state) {
    for (const TSQLNumericStruct& n : values) {
      ci.Source = &n;
      ci.Dest = out;
      ci.DestOffset = 0;
      ci.DestLen = 40;
      benchmark::DoNotOptimize(p(ci));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cCount));
}

void NumericToText_Baseline(benchmark::State& state) {
  char out[64];
  for (auto _ : state) {
    for (size_t i = 0; i < cCount; ++i) {
      const auto r = std::to_chars(out, out + sizeof out, static_cast<int64_t>(i * 7919 % 1000003));
      *r.ptr = '.';
      std::memcpy(r.ptr + 1, "25", 3);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cCount));
}

void TextToInterval_Converter(benchmark::State& state) {
  const std::string text = "{INTERVAL '1 2:3:4.5' DAY TO SECOND}";
  TConvertProcedure p =
      Manager().GetOnDemandConverter(fdtString, fdtODBCIntervalDayToSecond)->Converter;
  SQL_INTERVAL_STRUCT out{};
  TConvertInfo ci;
  ci.Source = text.data();
  ci.SourceLen = static_cast<int32_t>(text.size());
  ci.Dest = &out;
  ci.DestScale = 10;  // DAY TO SECOND
  for (auto _ : state) benchmark::DoNotOptimize(p(ci));
  state.SetItemsProcessed(state.iterations());
}

void DateToDay_Converter(benchmark::State& state) {
  TConvertProcedure p = Manager().GetOnDemandConverter(fdtODBCDate, fdtDate)->Converter;
  const TSQLDateStruct date{2024, 5, 6};
  int32_t day = 0;
  TConvertInfo ci;
  ci.Source = &date;
  ci.Dest = &day;
  for (auto _ : state) benchmark::DoNotOptimize(p(ci));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(TextToNumeric_Converter);
BENCHMARK(TextToNumeric_Baseline);
BENCHMARK(NumericToText_Converter);
BENCHMARK(NumericToText_Baseline);
BENCHMARK(TextToInterval_Converter);
BENCHMARK(DateToDay_Converter);
BENCHMARK_MAIN();
