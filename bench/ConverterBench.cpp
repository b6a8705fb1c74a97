// The per-value cost of a converter found once: 10^7 doubles through the kept pointer of the
// Float -> Currency converter against direct calls of the same procedure (not inlined), and,
// beside them, a lookup of the converter for every value. Prints ns per value of each and the
// extra cost of the kept pointer over the direct call. Then the numeric source converters in
// the caller's pattern (records filled once, Source, Dest and the lengths set per value, 4,096
// records), each beside a baseline procedure of the same signature, with their ratios.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/QVFunctionsEncoding.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "memdata/MemDataRaw.h"
#include "memdata/MemDataTypes.h"
#include "typemap/QVDataConverters.h"
#include "typemap/QVDataTypeMap.h"

namespace {

using namespace tvx;

constexpr int64_t cValues = 10'000'000;

const std::vector<double>& Values() {
  static const std::vector<double> v = [] {
    std::vector<double> r(4096);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<double>(i) * 1.25 - 1000.0;
    return r;
  }();
  return v;
}

TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// The direct call, kept out of line so that it costs a call as the kept pointer does.
[[gnu::noinline]] TConvertStatus DirectCall(TConvertInfo& ci) {
  return TDataConverters::FloatToCurrency(ci);
}

template <typename F>
void RunValues(benchmark::State& state, F&& convert) {
  const std::vector<double>& v = Values();
  double out = 0;
  TConvertInfo ci;
  ci.Dest = &out;
  for (auto _ : state) {
    int bad = 0;
    for (int64_t i = 0; i < cValues; ++i) {
      ci.Source = &v[static_cast<size_t>(i) & 4095];
      bad += convert(ci) != csSuccess;
      benchmark::DoNotOptimize(out);
    }
    if (bad) state.SkipWithError("a conversion failed");
  }
  state.counters["ns/value"] = benchmark::Counter(
      static_cast<double>(cValues),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Convert_KeptPointer(benchmark::State& state) {
  TConvertProcedure proc = Manager().GetOnDemandConverter(fdtFloat, fdtCurrency)->Converter;
  benchmark::DoNotOptimize(proc);
  RunValues(state, [proc](TConvertInfo& ci) { return proc(ci); });
}

void Convert_Direct(benchmark::State& state) {
  RunValues(state, [](TConvertInfo& ci) { return DirectCall(ci); });
}

void Convert_LookupPerValue(benchmark::State& state) {
  const TConverterManager& m = Manager();
  uint16_t source = fdtFloat;
  benchmark::DoNotOptimize(source);
  RunValues(state, [&m, source](TConvertInfo& ci) {
    return m.GetOnDemandConverter(source, fdtCurrency)->Converter(ci);
  });
}

// Records of Stride bytes: the source value at 0, the destination slot at 16.
constexpr size_t cRecords = 4096, cStride = 64, cDestAt = 16;
constexpr int64_t cRecordValues = 4'000'000;

template <typename T>
std::vector<uint8_t> FillRecords(T (*Value)(size_t)) {
  std::vector<uint8_t> r(cRecords * cStride);
  for (size_t i = 0; i < cRecords; ++i) StoreAt<T>(r.data() + i * cStride, 0, Value(i));
  return r;
}

void RunRecords(benchmark::State& state, std::vector<uint8_t> Records, TConvertProcedure Proc,
                int32_t DestLen) {
  benchmark::DoNotOptimize(Proc);
  TConvertInfo ci;
  for (auto _ : state) {
    int bad = 0;
    for (int64_t i = 0; i < cRecordValues; ++i) {
      uint8_t* rec = Records.data() + (static_cast<size_t>(i) & (cRecords - 1)) * cStride;
      ci.Source = rec;
      ci.Dest = rec + cDestAt;
      ci.SourceLen = 0;
      ci.DestLen = DestLen;
      bad += Proc(ci) != csSuccess;
    }
    benchmark::DoNotOptimize(Records.data());
    if (bad) state.SkipWithError("a conversion failed");
  }
  state.counters["ns/value"] = benchmark::Counter(
      static_cast<double>(cRecordValues),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int32_t Int32Value(size_t I) { return static_cast<int32_t>((I * 2654435761u) & 0x7FFFFFFF); }
int64_t Int64Value(size_t I) { return static_cast<int64_t>(I * 0x9E3779B97F4A7C15ull) >> (I % 40); }
double FloatValue(size_t I) { return (static_cast<double>(I) - 2000.5) * 1.37e-3 * (1 + I % 97); }

// Baselines: the same signature and call, only the copy or the plain text.
TConvertStatus Copy4(TConvertInfo& ci) {
  std::memcpy(ci.Dest, ci.Source, 4);
  return csSuccess;
}
template <typename T, typename... A>
TConvertStatus PlainText(TConvertInfo& ci, A... Args) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, LoadAt<T>(ci.Source, 0), Args...);
  const auto n = static_cast<size_t>(r.ptr - buf);
  std::memcpy(ci.Dest, buf, n);
  static_cast<char*>(ci.Dest)[n] = 0;
  ci.SourceLen = ci.DestLen = static_cast<int32_t>(n);
  return csSuccess;
}
TConvertStatus Int64Text(TConvertInfo& ci) { return PlainText<int64_t>(ci); }
TConvertStatus FloatText(TConvertInfo& ci) {
  return PlainText<double>(ci, std::chars_format::scientific, 16);
}

void Int32_Converter(benchmark::State& s) {
  RunRecords(s, FillRecords(&Int32Value), &TDataConverters::Int32ToUInt32, 0);
}
void Int32_Baseline(benchmark::State& s) { RunRecords(s, FillRecords(&Int32Value), &Copy4, 0); }
void Int32_InlineMemcpy(benchmark::State& state) {
  std::vector<uint8_t> records = FillRecords(&Int32Value);
  for (auto _ : state) {
    for (int64_t i = 0; i < cRecordValues; ++i) {
      uint8_t* rec = records.data() + (static_cast<size_t>(i) & (cRecords - 1)) * cStride;
      std::memcpy(rec + cDestAt, rec, 4);
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["ns/value"] = benchmark::Counter(
      static_cast<double>(cRecordValues),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void Int64Text_Converter(benchmark::State& s) {
  RunRecords(s, FillRecords(&Int64Value), &TDataConverters::Int64ToString, 40);
}
void Int64Text_Baseline(benchmark::State& s) {
  RunRecords(s, FillRecords(&Int64Value), &Int64Text, 40);
}
void FloatText_Converter(benchmark::State& s) {
  RunRecords(s, FillRecords(&FloatValue), &TDataConverters::FloatToString, 40);
}
void FloatText_Baseline(benchmark::State& s) {
  RunRecords(s, FillRecords(&FloatValue), &FloatText, 40);
}

// Text sources: records holding a text at 0 (its length in SourceLen), a destination at 16.
constexpr size_t cTextAt = 32;
template <typename F>
std::vector<uint8_t> FillTexts(F Text) {
  std::vector<uint8_t> r(cRecords * cStride);
  for (size_t i = 0; i < cRecords; ++i) {
    const std::string t = Text(i);
    std::memcpy(r.data() + i * cStride + cTextAt, t.data(), t.size());
  }
  return r;
}
std::string Int64TextOf(size_t I) { return std::to_string(Int64Value(I)); }
std::string FloatTextOf(size_t I) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, FloatValue(I));
  return std::string(buf, r.ptr);
}
std::string WordTextOf(size_t I) { return "w\u00f6rd " + std::to_string(I % 1000); }

void RunTexts(benchmark::State& state, std::vector<uint8_t> Records, TConvertProcedure Proc,
              int32_t DestLen) {
  benchmark::DoNotOptimize(Proc);
  TConvertInfo ci;
  for (auto _ : state) {
    int bad = 0;
    for (int64_t i = 0; i < cRecordValues; ++i) {
      uint8_t* rec = Records.data() + (static_cast<size_t>(i) & (cRecords - 1)) * cStride;
      ci.Source = rec + cTextAt;
      ci.SourceLen = static_cast<int32_t>(std::strlen(reinterpret_cast<char*>(rec + cTextAt)));
      ci.Dest = rec;
      ci.DestLen = DestLen;
      bad += Proc(ci) != csSuccess;
    }
    benchmark::DoNotOptimize(Records.data());
    if (bad) state.SkipWithError("a conversion failed");
  }
  state.counters["ns/value"] = benchmark::Counter(
      static_cast<double>(cRecordValues),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename T>
TConvertStatus PlainParse(TConvertInfo& ci) {
  const char* text = static_cast<const char*>(ci.Source);
  T v{};
  const auto r = std::from_chars(text, text + ci.SourceLen, v);
  StoreAt<T>(ci.Dest, 0, v);
  return r.ec == std::errc() ? csSuccess : csInvalidNumericValue;
}
TConvertStatus PlainWiden(TConvertInfo& ci) {
  char16_t* dest = static_cast<char16_t*>(ci.Dest);
  const uint32_t n = Utf8ToUnicodeSafe(dest, 15, static_cast<const char*>(ci.Source),
                                       static_cast<uint32_t>(ci.SourceLen));
  dest[n] = 0;
  ci.DestLen = static_cast<int32_t>(n);
  return csSuccess;
}
double DateTimeValue(size_t I) {
  return (700000.0 + static_cast<double>(I * 37 % 50000)) * 86400000.0 +
         static_cast<double>(I * 7919 % 86400000);
}
TConvertStatus PlainStamp(TConvertInfo& ci) {
  const int64_t n = static_cast<int64_t>(LoadAt<double>(ci.Source, 0));
  const int64_t day = n / 86400000, ms = n % 86400000;
  int32_t y, m, d;
  DayNumberToCivil(day, y, m, d);
  const TSQLTimeStamp ts{static_cast<uint16_t>(y),
                         static_cast<uint16_t>(m),
                         static_cast<uint16_t>(d),
                         static_cast<uint16_t>(ms / 3600000),
                         static_cast<uint16_t>(ms / 60000 % 60),
                         static_cast<uint16_t>(ms / 1000 % 60),
                         static_cast<uint32_t>(ms % 1000) * 1000000u};
  std::memcpy(ci.Dest, &ts, sizeof ts);
  return csSuccess;
}

void ParseInt64_Converter(benchmark::State& s) {
  RunTexts(s, FillTexts(&Int64TextOf), &TDataConverters::StringToInt64, 0);
}
void ParseInt64_Baseline(benchmark::State& s) {
  RunTexts(s, FillTexts(&Int64TextOf), &PlainParse<int64_t>, 0);
}
void ParseFloat_Converter(benchmark::State& s) {
  RunTexts(s, FillTexts(&FloatTextOf), &TDataConverters::StringToFloat, 0);
}
void ParseFloat_Baseline(benchmark::State& s) {
  RunTexts(s, FillTexts(&FloatTextOf), &PlainParse<double>, 0);
}
void Widen_Converter(benchmark::State& s) {
  RunTexts(s, FillTexts(&WordTextOf), &TDataConverters::StringToWideString, 15);
}
void Widen_Baseline(benchmark::State& s) { RunTexts(s, FillTexts(&WordTextOf), &PlainWiden, 15); }
void Stamp_Converter(benchmark::State& s) {
  RunRecords(s, FillRecords(&DateTimeValue), &TDataConverters::DateTimeToSQLTimeStamp, 0);
}
void Stamp_Baseline(benchmark::State& s) {
  RunRecords(s, FillRecords(&DateTimeValue), &PlainStamp, 0);
}

BENCHMARK(ParseInt64_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseInt64_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseFloat_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseFloat_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Widen_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(Widen_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Stamp_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(Stamp_Baseline)->Unit(benchmark::kMillisecond);

BENCHMARK(Int32_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(Int32_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(Int32_InlineMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(Int64Text_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(Int64Text_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(FloatText_Converter)->Unit(benchmark::kMillisecond);
BENCHMARK(FloatText_Baseline)->Unit(benchmark::kMillisecond);

BENCHMARK(Convert_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(Convert_KeptPointer)->Unit(benchmark::kMillisecond);
BENCHMARK(Convert_LookupPerValue)->Unit(benchmark::kMillisecond);

class TPerValueReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("ns/value");
      if (it != r.counters.end()) FNs[r.benchmark_name()] = it->second.value * 1e9;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (FNs.count("Convert_Direct")) {
      double direct = FNs["Convert_Direct"], kept = FNs["Convert_KeptPointer"];
      std::printf("\nns per value: direct %.2f, kept pointer %.2f (%+.2f), lookup per value %.2f\n",
                  direct, kept, kept - direct, FNs["Convert_LookupPerValue"]);
      std::printf("kept pointer within 2 ns of the direct call: %s\n",
                  kept - direct <= 2.0 ? "yes" : "NO");
    }
    struct TPair {
      const char* Name;
      double Bound;
    };
    for (const TPair& p : {TPair{"Int32", 1.5}, TPair{"Int64Text", 2.0}, TPair{"FloatText", 2.0},
                           TPair{"ParseInt64", 2.0}, TPair{"ParseFloat", 2.0}, TPair{"Widen", 2.0},
                           TPair{"Stamp", 2.0}}) {
      const std::string n = p.Name;
      const double ours = FNs[n + "_Converter"], base = FNs[n + "_Baseline"];
      if (ours <= 0 || base <= 0) continue;
      std::printf("%-10s converter %.2f ns, baseline %.2f ns, ratio %.2f (bound %.1f): %s\n",
                  p.Name, ours, base, ours / base, p.Bound, ours / base <= p.Bound ? "yes" : "NO");
    }
    if (FNs["Int32_InlineMemcpy"] > 0)
      std::printf("Int32 converter / inline memcpy: %.2f\n",
                  FNs["Int32_Converter"] / FNs["Int32_InlineMemcpy"]);
  }

 private:
  std::map<std::string, double> FNs;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TPerValueReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
