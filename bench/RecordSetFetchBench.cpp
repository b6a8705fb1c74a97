// Block fetch through the record set against a plain vector fill: a provider delivers 1,000,000
// rows (int64, double, 20-character string, 100-byte blob in one piece) block by block, then
// the walk sums every value; the vector side copies the same rows into a reserved
// std::vector of structs and walks it. Runs at FetchRows 25 and 1,000, scrollable and
// forward-only; prints rows per second and the ratio vector / ours.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "tests/access/AccessFakes.h"

namespace {

using namespace tvx;

constexpr int32_t cRows = 1000000;

struct TRow {
  int64_t Id;
  double Price;
  std::string Name;
  std::vector<uint8_t> Data;
};

const std::string& NameOf(int32_t i) {
  static std::vector<std::string> Names = [] {
    std::vector<std::string> v(64);
    for (size_t k = 0; k < v.size(); ++k) {
      v[k] = "name-" + std::to_string(k);
      v[k].resize(20, 'x');
    }
    return v;
  }();
  return Names[static_cast<size_t>(i) & 63];
}

const std::vector<uint8_t>& Payload() {
  static const std::vector<uint8_t> p(100, 0x5A);
  return p;
}

// Writes the rows into the block's records the way a provider does, no variant per value.
class TBenchRecordSet : public test::TFakeRecordSet {
 public:
  explicit TBenchRecordSet(TCreateKey Key) : TFakeRecordSet(Key) {
    Columns = {{"ID", fdtInt64}, {"Price", fdtFloat}, {"Name", fdtString, 20}, {"Data", fdtBlob}};
  }
  static Owned<TQVRecordSet> Create() { return MakeRecordSet<TBenchRecordSet>(); }
  void InternalFetchBlock(PBlockHeader Block, bool, int32_t& ARowsFetched) override {
    const uint16_t Count = TBlockHeader::GetItemCount(Block);
    const int32_t RecSize = BlockManager->RecordSize;
    TFieldDescs& F = *Fields;
    int32_t Row = 0;
    for (; Row < Count && Produced < cRows; ++Row, ++Produced) {
      uint8_t* Rec =
          TItemHeader::Data(TBlockHeader::ItemAt(Block, static_cast<size_t>(Row), RecSize));
      InitRecord(Rec);
      CreateComplexFields(Rec, true);
      const int64_t Id = Produced;
      const double Price = Produced * 0.5;
      const std::string& Name = NameOf(Produced);
      PutField(F[0], Rec, &Id, 0);
      PutField(F[1], Rec, &Price, 0, false, true);
      PutField(F[2], Rec, Name.data(), static_cast<uint16_t>(Name.size()));
      WriteBlobField(F[3], Rec, 0, 100, Payload().data());
    }
    ARowsFetched = Row;
    if (Row < Count) FakeCommand().State = csFetched;
  }
  int32_t Produced = 0;
};

void Rate(benchmark::State& state) {
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * cRows, benchmark::Counter::kIsRate);
}

// Opens a record set, fetches every row and walks them; the record set is handed back so that
// its release can stay outside the timing.
int64_t OursPass(test::TFakeConnection* Conn, benchmark::State& state, Owned<TQVRecordSet>& Made) {
  Made = TBenchRecordSet::Create();
  auto& Rs = static_cast<TBenchRecordSet&>(*Made);
  Rs.SetConnection(Conn);
  Rs.SetProp(prFetchRows, Variant(static_cast<int32_t>(state.range(0))));
  Rs.SetProp(prUniDirectional, Variant(state.range(1) != 0));
  Rs.Open();
  TFieldDescs& F = *Rs.Fields;
  int64_t Sum = 0;
  uint8_t Blob[100];
  char Name[32];
  for (Rs.GetNextRecord(nullptr); !Rs.GetEof(); Rs.GetNextRecord(nullptr)) {
    uint8_t* Rec = TMemData::ItemData(Rs.GetCurrentItem());
    int64_t Id = 0;
    double Price = 0;
    uint16_t Len = 0;
    bool Blank = false;
    Rs.GetField(F[0], Rec, &Id, Len, false, Blank);
    Rs.GetField(F[1], Rec, &Price, Len, false, Blank);
    Rs.GetField(F[2], Rec, Name, Len, false, Blank);
    Sum += Id + static_cast<int64_t>(Price) + Len;
    Sum += Rs.ReadBlobField(F[3], Rec, 0, sizeof Blob, Blob) + Blob[99];
  }
  return Sum;
}

int64_t VectorPass(std::vector<TRow>& Rows) {
  Rows.reserve(cRows);
  for (int32_t i = 0; i < cRows; ++i) Rows.push_back({i, i * 0.5, NameOf(i), Payload()});
  int64_t Sum = 0;
  for (const TRow& R : Rows)
    Sum += R.Id + static_cast<int64_t>(R.Price) + static_cast<int64_t>(R.Name.size()) +
           static_cast<int64_t>(R.Data.size()) + R.Data[99];
  return Sum;
}

// Each side runs one untimed pass first: the first pass of a process grows the heap from empty
// (page faults for every row's memory), which would otherwise fall on whichever side runs
// first.
void Fetch_Ours(benchmark::State& state) {
  Owned<test::TFakeConnection> Conn = test::TFakeConnection::Create();
  Owned<TQVRecordSet> Made;
  benchmark::DoNotOptimize(OursPass(Conn.get(), state, Made));
  Made.reset();
  for (auto _ : state) {
    benchmark::DoNotOptimize(OursPass(Conn.get(), state, Made));
    state.PauseTiming();
    Made.reset();
    state.ResumeTiming();
  }
  Rate(state);
}

void Fetch_Vector(benchmark::State& state) {
  {
    std::vector<TRow> Rows;
    benchmark::DoNotOptimize(VectorPass(Rows));
  }
  for (auto _ : state) {
    std::vector<TRow> Rows;
    benchmark::DoNotOptimize(VectorPass(Rows));
    state.PauseTiming();
    Rows = {};
    state.ResumeTiming();
  }
  Rate(state);
}

BENCHMARK(Fetch_Ours)
    ->ArgNames({"FetchRows", "UniDirectional"})
    ->Args({25, 0})
    ->Args({1000, 0})
    ->Args({25, 1})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(Fetch_Vector)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter Reporter(
      "rows_per_second", 1e6, "M rows/s",
      [](const std::string& Name) {
        return Name.rfind("Fetch_Ours", 0) == 0 ? std::string("Fetch_Vector/iterations:3") : "";
      },
      "vector / ours");
  return tvx::bench::RunBenchmarks(argc, argv, Reporter);
}
