// The connection's list of statement owners, changed by commands on several threads at once
// while their statements are prepared, executed and released.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/AccessFakes.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteCommand.h"

namespace tvx::test {
namespace {

class TThreadsLiteConnection : public TSQLiteConnection {
 public:
  static Owned<TThreadsLiteConnection> Create() {
    return Constructed(new TThreadsLiteConnection());
  }
  const TQVRecordSetClass& GetRecordSetClass() const override {
    return TQVRecordSetClassOf<TFakeRecordSet>::Instance();
  }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override {
    throw Exception("no loader in the tests");
  }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("no metadata in the tests");
  }

 protected:
  TThreadsLiteConnection() = default;
};

TEST(LiteConnectThreads, CommandsOnSeveralThreadsShareTheStatementList) {
  auto c = TThreadsLiteConnection::Create();
  c->Database = ":memory:";
  c->Connect("");
  constexpr int cThreads = 4, cRounds = 300;
  std::atomic<int> rows{0};
  std::mutex callLock;
  std::vector<std::thread> threads;
  std::vector<Owned<TQVCommand>> kept(cThreads);
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < cRounds; ++i) {
        Owned<TQVCommand> cmd = c->GetCommandClass().Create();
        cmd->SetConnection(c.get());
        cmd->SetSQL("SELECT " + std::to_string(i));
        cmd->Prepare();
        {
          // Executions on one connection are serialised by its caller (the ODBC call lock);
          // preparing, unpreparing and freeing are not.
          std::lock_guard<std::mutex> guard(callLock);
          cmd->Execute();
          auto* lite = static_cast<TSQLiteCommand*>(cmd.get());
          if (lite->GetLastStepResult() == SQLITE_ROW) ++rows;
        }
        if (i + 1 == cRounds)
          kept[t] = std::move(cmd);  // still prepared at the disconnect
        else
          cmd->Unprepare();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(rows.load(), cThreads * cRounds);
  c->Disconnect();
  EXPECT_EQ(c->GetAPI().Handle, nullptr);
  for (auto& cmd : kept) EXPECT_FALSE(cmd->GetPrepared());
}

}  // namespace
}  // namespace tvx::test
