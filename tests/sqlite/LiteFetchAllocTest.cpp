// A uni-directional fetch of INTEGER, REAL and VARCHAR columns, and of a BLOB beside them,
// allocates nothing per row: a counting malloc sees the same number of allocations for 100
// rows as for 10,000.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sqlite/LiteRecordSet.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Replaces the process's malloc, calloc and realloc with counting versions and compares the counts
// for a short and a long fetch over the same table. A global flag limits counting to opening the
// record set and walking its rows. Since both runs share the same fixed cost, any difference
// between them comes from the rows. Under the address or thread sanitizer the replacements are
// left out and the test is skipped.
#define TVX_COUNT_MALLOC 0
#else
#define TVX_COUNT_MALLOC 1
#endif

#if TVX_COUNT_MALLOC
// These are glibc's own entry points. The replacements must forward to them, as calling malloc
// from inside malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
// Both counters are constant-initialised, so they are valid even for allocations made before main
// starts.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocs{0};
}  // namespace

extern "C" void* malloc(size_t Size) {
  // Relaxed order is enough because only the total matters. The block still comes from glibc's
  // heap, so free needs no replacement.
  if (gCounting.load(std::memory_order_relaxed)) gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(Size);
}
extern "C" void* calloc(size_t N, size_t Size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(N, Size);
}
extern "C" void* realloc(void* P, size_t Size) {
  // A resize counts as one allocation even if the block stays where it is, so a buffer regrown for
  // each row would show up.
  if (gCounting.load(std::memory_order_relaxed)) gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(P, Size);
}
#endif

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

// Asking for a loader or metadata class throws, so the fetch must manage without either.
class TAllocConnection : public TSQLiteConnection {
 public:
  static Owned<TAllocConnection> Create() { return Constructed(new TAllocConnection()); }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override { throw Exception("none"); }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("none");
  }

 protected:
  TAllocConnection() = default;
};

TEST(LiteFetchAlloc, NoAllocationPerRow) {
#if !TVX_COUNT_MALLOC
  GTEST_SKIP() << "the sanitizer owns malloc";
#else
  // The type maps are set up before the connection exists and taken down in reverse order after
  // the inner scope has released it.
  InitQVDataTypeMap();
  LiteDataTypeMapStart();
  // The process id keeps test processes running side by side from sharing a file. Removing a
  // leftover first matters because CREATE TABLE would fail on an existing table.
  const std::string path =
      (fs::temp_directory_path() / ("tvx_litefetchalloc_" + std::to_string(::getpid()) + ".db"))
          .string();
  fs::remove(path);
  {
    auto conn = TAllocConnection::Create();
    conn->Database = path;
    conn->ForceCreateDatabase = true;
    conn->UseUnicode = true;
    conn->Connect("");
    auto exec = [&](const std::string& SQL) {
      Owned<TQVCommand> cmd = conn->GetCommandClass().Create();
      cmd->SetConnection(conn.get());
      cmd->SetSQL(SQL);
      cmd->Execute();
    };
    exec("CREATE TABLE t(i INTEGER, r REAL, s VARCHAR(20), b BLOB)");
    // For example, row 1 has a blob of 3 bytes, row 26 one of 53 and row 51 one of 3 again, while
    // row 7 is NULL.
    exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10000) "
        // Blob sizes change from row to row, with NULLs between; each record of a 25-row
        // block meets both of its sizes within the first 100 rows.
        "INSERT INTO t SELECT n, n * 0.5, printf('%020d', n), "
        "CASE WHEN n % 7 = 0 THEN NULL ELSE randomblob(n % 50 * 2 + 1) END FROM c");
    auto allocsFor = [&](const std::string& Columns, int Rows) {
      Owned<TQVRecordSet> rs = TSQLiteRecordSet::Create();
      rs->SetConnection(conn.get());
      rs->SetSQL("SELECT " + Columns + " FROM t LIMIT " + std::to_string(Rows));
      rs->UniDirectional = true;
      // The count is reset before Open, so the opening cost is included, and it is the same
      // whatever the row limit.
      gAllocs = 0;
      gCounting = true;
      rs->Open();
      long seen = 0;
      for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) ++seen;
      // Counting ends before the check and Close, so neither of them adds to the result.
      gCounting = false;
      EXPECT_EQ(seen, Rows);
      rs->Close();
      return gAllocs.load();
    };
    for (const std::string columns : {"i, r, s", "i, r, s, b"}) {
      SCOPED_TRACE(columns);
      allocsFor(columns, 100);  // warms the engine's caches
      const long few = allocsFor(columns, 100);
      const long many = allocsFor(columns, 10000);
      // Equality is the strict form: a single allocation per row would make the long run 9,900
      // higher.
      EXPECT_EQ(many, few) << "allocations grow with the rows";
    }
    conn->Disconnect();
  }
  fs::remove(path);
  LiteDataTypeMapStop();
  DoneQVDataTypeMap();
#endif
}

}  // namespace
}  // namespace tvx::test
