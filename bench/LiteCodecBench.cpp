// A table scan through a cold page cache with the file in the OS cache: plain, AES-256 (on the
// AES-NI path where the CPU has it), and Triple DES and Blowfish for information. The table is
// TVX_BENCH_MB megabytes (200 unless set); the files are made once in the temporary folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/QVCipherRijndael.h"
#include "sqlite/LiteCodec.h"
#include "sqlite/engine/LiteGlue.h"

namespace {

using namespace tvx;

int64_t TableMegabytes() {
  const char* v = std::getenv("TVX_BENCH_MB");
  return v ? std::atoll(v) : 200;
}

sqlite3* OpenWith(const std::string& Path, uint8_t Algorithm) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (Algorithm < leDefault) LiteGlueCodecAttach(db, 0, "bench key", -1, Algorithm);
  return db;
}

std::string PathOf(uint8_t Algorithm) {
  return (std::filesystem::temp_directory_path() /
          ("tvx-codec-bench-" + std::to_string(::getpid()) + "-" + std::to_string(Algorithm) +
           ".db"))
      .string();
}

// The file of Algorithm, made on first use.
std::string FileOf(uint8_t Algorithm) {
  const std::string path = PathOf(Algorithm);
  if (std::filesystem::exists(path)) return path;
  sqlite3* db = OpenWith(path, Algorithm);
  const int64_t rows = TableMegabytes() * 1024 * 1024 / 1000;
  const std::string sql =
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " +
      std::to_string(rows) + ") INSERT INTO t(v) SELECT randomblob(960) FROM n;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close_v2(db);
  return path;
}

void BM_Scan(benchmark::State& State) {
  const auto algorithm = static_cast<uint8_t>(State.range(0));
  LiteCodecRegister();
  const std::string path = FileOf(algorithm);
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : State) {
    // A new connection with a small page cache: every page is read and decrypted again.
    sqlite3* db = OpenWith(path, algorithm);
    sqlite3_exec(db, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT sum(length(v)) FROM t", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) != SQLITE_ROW) State.SkipWithError("scan failed");
    benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
  State.SetBytesProcessed(State.iterations() * bytes);
}

// Plain and AES-256 side by side; the two legacy ciphers for information.
BENCHMARK(BM_Scan)
    ->ArgName("algorithm")
    ->Arg(leDefault)
    ->Arg(leAES256)
    ->Arg(leTripleDES)
    ->Arg(leBlowfish)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  std::printf("AES path: %s\n",
              TCipher_Rijndael::PathAvailable(apAesNi) ? "AES-NI" : "portable (no AES-NI)");
  std::printf("Budget: the AES-256 scan (algorithm:4) within 1.3x the plain one (algorithm:7)\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (uint8_t a :
       {uint8_t{leDefault}, uint8_t{leAES256}, uint8_t{leTripleDES}, uint8_t{leBlowfish}}) {
    std::filesystem::remove(PathOf(a));
  }
  return 0;
}
