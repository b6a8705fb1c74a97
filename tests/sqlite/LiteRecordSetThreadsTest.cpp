// The one SQLite converter manager and type registry serve record sets on several threads at
// once: each thread describes and fetches through its own connection, and all read the same
// types and values.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/LiteRecordSet.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

class TThreadConnection : public TSQLiteConnection {
 public:
  static Owned<TThreadConnection> Create() { return Constructed(new TThreadConnection()); }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override { throw Exception("none"); }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("none");
  }

 protected:
  TThreadConnection() = default;
};

Owned<TThreadConnection> Open(const std::string& Path) {
  auto c = TThreadConnection::Create();
  c->Database = Path;
  c->ForceCreateDatabase = true;
  c->Connect("");
  return c;
}

void Exec(TSQLiteConnection& C, const std::string& SQL) {
  Owned<TQVCommand> cmd = C.GetCommandClass().Create();
  cmd->SetConnection(&C);
  cmd->SetSQL(SQL);
  cmd->Execute();
}

TEST(LiteRecordSetThreads, RecordSetsOnSeveralThreadsShareTheTypeMap) {
  InitQVDataTypeMap();
  LiteDataTypeMapStart();
  const std::string path = (fs::temp_directory_path() /
                            ("tvx_literecordset_threads_" + std::to_string(::getpid()) + ".db"))
                               .string();
  fs::remove(path);
  {
    auto setup = Open(path);
    Exec(*setup, "CREATE TABLE t(i INTEGER, n NUMERIC(10,2), s VARCHAR(8), g GUID, d TIMESTAMP)");
    Exec(
        *setup,
        "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 500) "
        "INSERT INTO t SELECT k, k * 0.25, 'r' || k, randomblob(16), '2021-01-02 03:04:05' FROM c");
    setup->Disconnect();
  }
  constexpr int cThreads = 4;
  std::vector<std::string> described(cThreads);
  std::vector<int64_t> sums(cThreads, 0);
  std::vector<std::string> errors(cThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&, t] {
      try {
        auto conn = Open(path);
        conn->EnableBCD = true;
        for (int round = 0; round < 5; ++round) {
          Owned<TQVRecordSet> rs = TSQLiteRecordSet::Create();
          rs->SetConnection(conn.get());
          rs->SetSQL("SELECT i, n, s, g, d FROM t");
          rs->Open();
          std::string types;
          for (int32_t f = 0; f < rs->Fields->Count(); ++f)
            types += std::to_string(rs->Fields->Items(f)->GetDataType()) + ",";
          described[t] = types;
          int64_t sum = 0;
          for (rs->GetNextRecord(nullptr); !rs->GetEof(); rs->GetNextRecord(nullptr)) {
            Variant v;
            rs->GetFieldAsVariant(rs->Fields->Items(0), TItemHeader::Data(rs->GetCurrentItem()), v);
            sum += v.AsInt64();
          }
          sums[t] = sum;
          rs->Close();
        }
        conn->Disconnect();
      } catch (const std::exception& E) {
        errors[t] = E.what();
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < cThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(errors[t], "");
    EXPECT_EQ(described[t], "9,19,1,39,24,");
    EXPECT_EQ(sums[t], 500 * 501 / 2);
  }
  fs::remove(path);
  LiteDataTypeMapStop();
  DoneQVDataTypeMap();
}

}  // namespace
}  // namespace tvx::test
