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
    for (const TPair& p : {TPair{"Int32", 1.5}, TPair{"Int64Text", 2.0}, TPair{"FloatText", 2.0}}) {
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
