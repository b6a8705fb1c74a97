// The SQLite row fetch and insert against raw engine loops: 1,000,000 rows of (i INTEGER,
// r REAL, s VARCHAR(20) with 20 characters, b BLOB of 100 bytes) on one database file with the
// same pragmas. Fetch: a uni-directional TSQLiteRecordSet walked to the end vs a raw
// sqlite3_step / sqlite3_column_* loop into a struct. Insert: a prepared TSQLiteCommand with four
// parameters in one transaction vs a raw bind / step / reset loop. Both sides of a pair must
// give the same checksum; prints rows per second and raw / ours.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "memdata/MemDataBlob.h"
#include "sqlite/LiteRecordSet.h"

namespace {

using namespace tvx;
namespace fs = std::filesystem;

constexpr int32_t cRows = 1000000;

class TBenchConnection : public TSQLiteConnection {
 public:
  static Owned<TBenchConnection> Create() { return Constructed(new TBenchConnection()); }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override { throw Exception("none"); }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("none");
  }

 protected:
  TBenchConnection() = default;
};

const std::string& DbPath() {
  static const std::string p =
      (fs::temp_directory_path() / ("tvx_litefetchbench_" + std::to_string(::getpid()) + ".db"))
          .string();
  return p;
}

std::string Text(int32_t I) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%020d", I);
  return buf;
}

const std::vector<uint8_t>& Payload() {
  static const std::vector<uint8_t> p(100, 0x5A);
  return p;
}

struct TRawRow {
  int64_t I;
  double R;
  char S[21];
  uint8_t B[100];
  int32_t BLen;
};

int64_t RowSum(int64_t I, double R, size_t SLen, int64_t BLen) {
  return I + static_cast<int64_t>(R * 2) + static_cast<int64_t>(SLen) + BLen;
}

void Raw(sqlite3* Db, const char* SQL) { sqlite3_exec(Db, SQL, nullptr, nullptr, nullptr); }

void RawInsert(sqlite3* Db, int64_t& Sum) {
  Raw(Db, "DROP TABLE IF EXISTS t; CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB)");
  Raw(Db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &st, nullptr);
  for (int32_t i = 0; i < cRows; ++i) {
    const std::string s = Text(i);
    sqlite3_bind_int64(st, 1, i);
    sqlite3_bind_double(st, 2, i * 0.5);
    sqlite3_bind_text(st, 3, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 4, Payload().data(), 100, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
    Sum += RowSum(i, i * 0.5, s.size(), 100);
  }
  sqlite3_finalize(st);
  Raw(Db, "COMMIT");
}

sqlite3* OpenRaw() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Raw(db, "PRAGMA synchronous=NORMAL");
  return db;
}

// The table once, for the fetch pair.
void EnsureTable() {
  static bool done = [] {
    sqlite3* db = OpenRaw();
    int64_t sum = 0;
    RawInsert(db, sum);
    sqlite3_close(db);
    return true;
  }();
  (void)done;
}

Owned<TBenchConnection> Connect() {
  InitQVDataTypeMap();
  LiteDataTypeMapStart();
  auto c = TBenchConnection::Create();
  c->Database = DbPath();
  c->ForceCreateDatabase = true;
  c->Synchronous = smNormal;
  c->Connect("");
  return c;
}

int64_t gFetchSum[2];
int64_t gInsertSum[2];

void BM_Fetch_Raw(benchmark::State& State) {
  EnsureTable();
  sqlite3* db = OpenRaw();
  int64_t sum = 0;
  for (auto _ : State) {
    sum = 0;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT i, r, s, b FROM t", -1, &st, nullptr);
    TRawRow row;
    while (sqlite3_step(st) == SQLITE_ROW) {
      row.I = sqlite3_column_int64(st, 0);
      row.R = sqlite3_column_double(st, 1);
      const auto* s = sqlite3_column_text(st, 2);
      const size_t n = static_cast<size_t>(sqlite3_column_bytes(st, 2));
      std::memcpy(row.S, s, n < 20 ? n : 20);
      row.S[n < 20 ? n : 20] = 0;
      const void* b = sqlite3_column_blob(st, 3);
      row.BLen = sqlite3_column_bytes(st, 3);
      std::memcpy(row.B, b, static_cast<size_t>(row.BLen < 100 ? row.BLen : 100));
      benchmark::DoNotOptimize(row);
      sum += RowSum(row.I, row.R, std::strlen(row.S), row.BLen);
    }
    sqlite3_finalize(st);
  }
  gFetchSum[1] = sum;
  State.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(cRows), benchmark::Counter::kIsIterationInvariantRate);
  sqlite3_close(db);
}

void BM_Fetch_Ours(benchmark::State& State) {
  EnsureTable();
  auto conn = Connect();
  int64_t sum = 0;
  for (auto _ : State) {
    sum = 0;
    Owned<TQVRecordSet> rs = TSQLiteRecordSet::Create();
    rs->SetConnection(conn.get());
    rs->SetSQL("SELECT i, r, s, b FROM t");
    rs->UniDirectional = true;
    rs->Open();
    TFieldDesc* fi = rs->Fields->Items(0);
    TFieldDesc* fr = rs->Fields->Items(1);
    TFieldDesc* fs = rs->Fields->Items(2);
    TFieldDesc* fb = rs->Fields->Items(3);
    for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
      const uint8_t* rec = TItemHeader::Data(rs->GetCurrentItem());
      const int64_t i = LoadAt<int32_t>(rec, static_cast<size_t>(fi->DataOffset));
      const double r = LoadAt<double>(rec, static_cast<size_t>(fr->DataOffset));
      const uint16_t sl = LoadAt<uint16_t>(rec, static_cast<size_t>(fs->Offset));
      auto* blob = static_cast<TBlob*>(TData::GetObjectFromBuf(rec + fb->DataOffset));
      sum += RowSum(i, r, sl, blob ? static_cast<int64_t>(blob->GetSize()) : 0);
    }
    rs->Close();
  }
  gFetchSum[0] = sum;
  State.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(cRows), benchmark::Counter::kIsIterationInvariantRate);
  if (gFetchSum[1] && gFetchSum[0] != gFetchSum[1]) State.SkipWithError("checksums differ");
  conn->Disconnect();
}

void BM_Insert_Raw(benchmark::State& State) {
  sqlite3* db = OpenRaw();
  int64_t sum = 0;
  for (auto _ : State) {
    sum = 0;
    RawInsert(db, sum);
  }
  gInsertSum[1] = sum;
  State.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(cRows), benchmark::Counter::kIsIterationInvariantRate);
  sqlite3_close(db);
}

void BM_Insert_Ours(benchmark::State& State) {
  auto conn = Connect();
  auto exec = [&](const std::string& SQL) {
    Owned<TQVCommand> cmd = conn->GetCommandClass().Create();
    cmd->SetConnection(conn.get());
    cmd->SetSQL(SQL);
    cmd->Execute();
  };
  TBlob* blob = new TBlob();
  blob->SetAsBytes(Payload());
  int64_t sum = 0;
  for (auto _ : State) {
    sum = 0;
    exec("DROP TABLE IF EXISTS t");
    exec("CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB)");
    exec("BEGIN");
    Owned<TQVCommand> cmd = conn->GetCommandClass().Create();
    cmd->SetConnection(conn.get());
    cmd->SetSQL("INSERT INTO t VALUES(?, ?, ?, ?)");
    const uint16_t types[] = {fdtInt64, fdtFloat, fdtString, fdtBlob};
    for (int32_t k = 0; k < 4; ++k) cmd->Params.GetItem(k)->SetDataType(types[k]);
    cmd->Params.GetItem(3)->SetItemObject(0, blob);
    cmd->Prepare();
    for (int32_t i = 0; i < cRows; ++i) {
      const std::string s = Text(i);
      cmd->Params.GetItem(0)->SetValue(Variant(int64_t{i}));
      cmd->Params.GetItem(1)->SetValue(Variant(i * 0.5));
      cmd->Params.GetItem(2)->SetValue(Variant(s));
      cmd->Execute();
      sum += RowSum(i, i * 0.5, s.size(), 100);
    }
    cmd->Unprepare();
    exec("COMMIT");
  }
  TSharedObject::Release(blob);
  gInsertSum[0] = sum;
  State.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(cRows), benchmark::Counter::kIsIterationInvariantRate);
  if (gInsertSum[1] && gInsertSum[0] != gInsertSum[1]) State.SkipWithError("checksums differ");
  conn->Disconnect();
}

BENCHMARK(BM_Fetch_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fetch_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Insert_Raw)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert_Ours)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  tvx::bench::TRatioReporter reporter(
      "rows/s", 1e6, "M rows/s",
      [](const std::string& Name) { return tvx::bench::ReplacedName(Name, "_Ours", "_Raw"); },
      "raw SQLite / ours");
  const int rc = tvx::bench::RunBenchmarks(argc, argv, reporter);
  std::printf("checksums: fetch %lld / %lld, insert %lld / %lld\n",
              static_cast<long long>(gFetchSum[0]), static_cast<long long>(gFetchSum[1]),
              static_cast<long long>(gInsertSum[0]), static_cast<long long>(gInsertSum[1]));
  fs::remove(DbPath());
  return rc;
}
