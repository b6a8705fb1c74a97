// The record store's data path against a std::vector of structs: appending 1,000,000 records
// (int32, double, 20-character string, 100-byte blob), walking them forward and backward
// reading the first three fields, and sorting them by Name BIN; ID DESC (random names)
// against std::stable_sort by the same keys. Prints records per second of both and the ratio
// vector / ours per phase after the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace {

using namespace tvx;

constexpr int32_t cRecords = 1000000;

using TBenchStore = test::TSpecStore<>;

struct TRow {
  int32_t Id;
  double Price;
  std::string Name;
  std::vector<uint8_t> Data;
};

// Names in fetch order, or random ones (a fixed seed) for the sort.
std::string NameOf(int32_t i, bool Random = false) {
  std::string s;
  if (Random) {
    static std::mt19937 Rng(108);
    s.resize(1 + Rng() % 20);
    for (char& c : s) c = static_cast<char>('a' + Rng() % 26);
  } else {
    s = "name-" + std::to_string(i);
    s.resize(20, 'x');
  }
  return s;
}

const std::vector<uint8_t>& Payload() {
  static const std::vector<uint8_t> p(100, 0x5A);
  return p;
}

TDataPtr<TBenchStore> FilledStore(bool RandomNames = false) {
  auto S = TData::Create<TBenchStore>(std::vector<test::TFieldSpec>{
      {"ID", fdtInt32}, {"Price", fdtFloat}, {"Name", fdtString, 20}, {"Data", fdtBlob}});
  S->Open();
  uint8_t* Buf = S->AllocRecBuf();
  TFieldDescs& F = *S->Fields;
  for (int32_t i = 0; i < cRecords; ++i) {
    S->InitRecord(Buf);
    S->CreateComplexFields(Buf, true);
    const double Price = i * 0.5;
    const std::string Name = NameOf(i, RandomNames);
    S->PutField(F[0], Buf, &i, 0);
    S->PutField(F[1], Buf, &Price, 0, false, true);
    S->PutField(F[2], Buf, Name.data(), static_cast<uint16_t>(Name.size()));
    S->WriteBlobField(F[3], Buf, 0, 100, Payload().data());
    S->AppendRecord(Buf);
  }
  TData::FreeRecBuf(Buf);
  return S;
}

std::vector<TRow> FilledVector(bool RandomNames = false) {
  std::vector<TRow> Rows;
  for (int32_t i = 0; i < cRecords; ++i)
    Rows.push_back({i, i * 0.5, NameOf(i, RandomNames), Payload()});
  return Rows;
}

void Rate(benchmark::State& state) {
  state.counters["records_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * cRecords, benchmark::Counter::kIsRate);
}

void Append_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto S = FilledStore();
    benchmark::DoNotOptimize(S->RecordCount);
    state.PauseTiming();
    S.reset();
    state.ResumeTiming();
  }
  Rate(state);
}

void Append_Vector(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<TRow> Rows = FilledVector();
    benchmark::DoNotOptimize(Rows.data());
    state.PauseTiming();
    Rows = {};
    state.ResumeTiming();
  }
  Rate(state);
}

// Reads ID, Price and Name of the current record through GetField.
inline int64_t ReadThree(TData& S, TFieldDescs& F, uint8_t* Rec, char* Name) {
  int32_t Id = 0;
  double Price = 0;
  uint16_t Len = 0;
  bool Blank = false;
  S.GetField(F[0], Rec, &Id, Len, false, Blank);
  S.GetField(F[1], Rec, &Price, Len, false, Blank);
  S.GetField(F[2], Rec, Name, Len, false, Blank);
  return Id + static_cast<int64_t>(Price) + Len;
}

void Walk_Ours(benchmark::State& state, bool Forward) {
  static auto S = FilledStore();
  TFieldDescs& F = *S->Fields;
  char Name[32];
  for (auto _ : state) {
    int64_t Sum = 0;
    if (Forward) {
      S->SetToBegin();
      for (S->GetNextRecord(nullptr); !S->GetEof(); S->GetNextRecord(nullptr))
        Sum += ReadThree(*S, F, TMemData::ItemData(S->GetCurrentItem()), Name);
    } else {
      S->SetToEnd();
      for (S->GetPriorRecord(nullptr); !S->GetBof(); S->GetPriorRecord(nullptr))
        Sum += ReadThree(*S, F, TMemData::ItemData(S->GetCurrentItem()), Name);
    }
    benchmark::DoNotOptimize(Sum);
  }
  Rate(state);
}

void Walk_Vector(benchmark::State& state, bool Forward) {
  static const std::vector<TRow> Rows = FilledVector();
  char Name[32];
  for (auto _ : state) {
    int64_t Sum = 0;
    const size_t n = Rows.size();
    for (size_t k = 0; k < n; ++k) {
      const TRow& R = Rows[Forward ? k : n - 1 - k];
      std::memcpy(Name, R.Name.data(), R.Name.size());
      Name[R.Name.size()] = 0;
      Sum += R.Id + static_cast<int64_t>(R.Price) + static_cast<int64_t>(R.Name.size());
    }
    benchmark::DoNotOptimize(Sum);
    benchmark::DoNotOptimize(Name);
  }
  Rate(state);
}

void Sort_Ours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto S = FilledStore(true);
    state.ResumeTiming();
    S->SetIndexFieldNames("Name BIN; ID DESC");
    benchmark::DoNotOptimize(S->GetFirstItem());
    state.PauseTiming();
    S.reset();
    state.ResumeTiming();
  }
  Rate(state);
}

void Sort_Vector(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TRow> Rows = FilledVector(true);
    state.ResumeTiming();
    std::stable_sort(Rows.begin(), Rows.end(), [](const TRow& A, const TRow& B) {
      const int c = A.Name.compare(B.Name);
      return c != 0 ? c < 0 : A.Id > B.Id;
    });
    benchmark::DoNotOptimize(Rows.data());
    state.PauseTiming();
    Rows = {};
    state.ResumeTiming();
  }
  Rate(state);
}

void WalkForward_Ours(benchmark::State& s) { Walk_Ours(s, true); }
void WalkForward_Vector(benchmark::State& s) { Walk_Vector(s, true); }
void WalkBackward_Ours(benchmark::State& s) { Walk_Ours(s, false); }
void WalkBackward_Vector(benchmark::State& s) { Walk_Vector(s, false); }

BENCHMARK(Append_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Append_Vector)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WalkForward_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkForward_Vector)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkBackward_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkBackward_Vector)->Unit(benchmark::kMillisecond);
BENCHMARK(Sort_Ours)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Sort_Vector)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter Reporter(
      "records_per_second", 1e6, "M records/s",
      [](const std::string& Name) { return tvx::bench::ReplacedName(Name, "_Ours", "_Vector"); },
      "vector / ours");
  return tvx::bench::RunBenchmarks(argc, argv, Reporter);
}
