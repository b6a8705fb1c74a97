// Bulk bytes through the TLS plumbing against plain copies: 1 GiB in 16 KiB steps through a
// pipe (GetMemory/Advance/Flush, TryRead/AdvanceTo) and through the receive buffer
// (Write/Read), each against two memcpy calls of the same bytes in the same run. The ratio
// printed at the end is memcpy's rate divided by ours (target: at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "transport/async/ZqPipe.h"
#include "transport/tls/ZqReceiveBuffer.h"

namespace {

using namespace tvx;

constexpr size_t cStep = 16384;
constexpr size_t cTotal = size_t{1} << 30;

// The caller's source and destination, at offsets that differ from each other and from a heap
// block's by more than a cache line modulo 4 KiB (copies between addresses a multiple of 4 KiB
// apart stall on 4K aliasing). The peer's middle buffer is a 16 KiB heap block like the pipe's
// segment and the receive buffer's block, since memcpy's speed depends on where it lands.
struct TBuffers {
  static constexpr size_t cGap = cStep + 1024;
  std::vector<uint8_t> Block = std::vector<uint8_t>(4 * cGap, 0x5A);
  uint8_t* Source = Block.data() + 1024;
  std::vector<uint8_t> Heap = std::vector<uint8_t>(cStep);
  uint8_t* Middle = Heap.data();
  uint8_t* Dest = Block.data() + 2 * cGap + 3072;
};

void TwoMemcpy(benchmark::State& State) {
  TBuffers b;
  for (auto _ : State) {
    for (size_t done = 0; done < cTotal; done += cStep) {
      std::memcpy(b.Middle, b.Source, cStep);
      benchmark::ClobberMemory();
      std::memcpy(b.Dest, b.Middle, cStep);
      benchmark::DoNotOptimize(b.Dest);
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * cTotal));
}

void Pipe(benchmark::State& State) {
  TBuffers b;
  TZqPipe pipe(TZqPipeOptions{4096, 0, 0});
  for (auto _ : State) {
    for (size_t done = 0; done < cTotal; done += cStep) {
      TZqMemoryRef m = pipe.Writer().GetMemory(static_cast<int32_t>(cStep));
      std::memcpy(m.Ptr(), b.Source, cStep);
      pipe.Writer().Advance(static_cast<int32_t>(cStep));
      pipe.Writer().Flush();
      TZqReadResult r;
      pipe.Reader().TryRead(r);
      size_t at = 0;
      TZqSequencePosition pos = r.Buffer->Start();
      TZqMemoryRef piece;
      while (r.Buffer->TryGet(pos, piece)) {
        std::memcpy(b.Dest + at, piece.Ptr(), static_cast<size_t>(piece.Count));
        at += static_cast<size_t>(piece.Count);
      }
      benchmark::DoNotOptimize(b.Dest);
      pipe.Reader().AdvanceTo(r.Buffer->End());
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * cTotal));
}

void ReceiveBuffer(benchmark::State& State) {
  TBuffers b;
  TReceiveBuffer buffer(16384);
  for (auto _ : State) {
    for (size_t done = 0; done < cTotal; done += cStep) {
      buffer.Write(b.Source, 0, static_cast<int32_t>(cStep));
      buffer.Read(b.Dest, 0, static_cast<int32_t>(cStep));
      benchmark::DoNotOptimize(b.Dest);
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * cTotal));
}

BENCHMARK(TwoMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(Pipe)->Unit(benchmark::kMillisecond);
BENCHMARK(ReceiveBuffer)->Unit(benchmark::kMillisecond);

class TMemcpyRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const auto& r : Runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) FRates[r.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto peer = FRates.find("TwoMemcpy");
    if (peer == FRates.end()) return;
    std::printf("\nmemcpy / ours (MB/s ratio):\n");
    for (const char* name : {"Pipe", "ReceiveBuffer"}) {
      auto ours = FRates.find(name);
      if (ours == FRates.end() || ours->second <= 0) continue;
      std::printf("  %-16s %10.1f MB/s vs %10.1f MB/s  ratio %.2f\n", name, ours->second / 1e6,
                  peer->second / 1e6, peer->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> FRates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TMemcpyRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  FinalizeMemoryPool();
  return 0;
}
