// The per-value cost of a converter found once: 10^7 doubles through the kept pointer of the
// Float -> Currency converter against direct calls of the same procedure (not inlined), and,
// beside them, a lookup of the converter for every value. Prints ns per value of each and the
// extra cost of the kept pointer over the direct call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
    double direct = FNs["Convert_Direct"], kept = FNs["Convert_KeptPointer"];
    std::printf("\nns per value: direct %.2f, kept pointer %.2f (%+.2f), lookup per value %.2f\n",
                direct, kept, kept - direct, FNs["Convert_LookupPerValue"]);
    std::printf("kept pointer within 2 ns of the direct call: %s\n",
                kept - direct <= 2.0 ? "yes" : "NO");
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
