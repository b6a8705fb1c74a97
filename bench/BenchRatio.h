// Console output of a benchmark run followed, at the end, by the peer's rate divided by ours
// for every pair of runs (1.0: as fast as the peer; 2.0: the peer twice as fast).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tvx::bench {

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Counter names the rate counter of the runs, shown divided by Scale in Unit. PeerOf gives
  // the name of the peer's run for one of ours, or "" for a run that is not ours. Heading
  // says what the ratios compare (the work each side does per message).
  TRatioReporter(std::string Counter, double Scale, std::string Unit,
                 std::function<std::string(const std::string&)> PeerOf,
                 std::string Heading = "OpenSSL / ours")
      : FCounter(std::move(Counter)),
        FScale(Scale),
        FUnit(std::move(Unit)),
        FPeerOf(std::move(PeerOf)),
        FHeading(std::move(Heading)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find(FCounter);
      if (it != r.counters.end()) FRates[r.benchmark_name()] = it->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%s (%s ratio):\n", FHeading.c_str(), FUnit.c_str());
    for (const auto& [name, rate] : FRates) {
      const std::string peer = FPeerOf(name);
      if (peer.empty() || rate <= 0) continue;
      auto p = FRates.find(peer);
      if (p == FRates.end()) continue;
      std::printf("  %-48s %10.1f %s vs %10.1f %s  ratio %.2f\n", name.c_str(), rate / FScale,
                  FUnit.c_str(), p->second / FScale, FUnit.c_str(), p->second / rate);
    }
  }

 private:
  std::string FCounter;
  double FScale;
  std::string FUnit;
  std::function<std::string(const std::string&)> FPeerOf;
  std::string FHeading;
  std::map<std::string, double> FRates;
};

// Runs the benchmarks the command line selects with the reporter.
inline int RunBenchmarks(int argc, char** argv, TRatioReporter& Reporter) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}

// Name with the first occurrence of From replaced by To, or "" when From is absent.
inline std::string ReplacedName(const std::string& Name, const std::string& From,
                                const std::string& To) {
  const auto pos = Name.find(From);
  if (pos == std::string::npos) return "";
  std::string out = Name;
  out.replace(pos, From.size(), To);
  return out;
}

}  // namespace tvx::bench
