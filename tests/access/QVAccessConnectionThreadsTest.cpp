// The connection's cache of one internal command and one record set, used from several threads
// at once: no object is handed to two holders, and every object made is cached or freed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/access/AccessFakes.h"

namespace tvx {
namespace {

using test::CommandCounters;
using test::RecordSetCounters;
using test::TFakeCommand;
using test::TFakeConnection;

TEST(ConnectionThreads, CacheHandsEachObjectToOneHolderAtATime) {
  CommandCounters().Reset();
  RecordSetCounters().Reset();
  Owned<TFakeConnection> connection = TFakeConnection::Create();
  connection->Results["SELECT 1"] = {{Variant(int32_t{1})}};
  constexpr int cThreads = 4;
  constexpr int cRounds = 2000;
  std::atomic<int> sharedHandOuts{0};
  std::atomic<int> rowsSeen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < cRounds; ++i) {
        switch ((i + t) % 3) {
          case 0: {
            Owned<TQVCommand> command = connection->GetInternalCommand();
            auto& fake = static_cast<TFakeCommand&>(*command);
            if (fake.InUse.exchange(true)) ++sharedHandOuts;
            std::this_thread::yield();
            fake.InUse = false;
            connection->ReleaseInternalCommand(command);
            break;
          }
          case 1:
            connection->ExecSQL("SELECT 2");
            break;
          default: {
            Owned<TQVRecordSet> rows = connection->OpenSQL((i & 1) ? "SELECT 1" : "SELECT 0");
            if (rows) {
              rowsSeen += rows->GetRecordCount();
              connection->ReleaseInternalRecordSet(rows);
            }
            break;
          }
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sharedHandOuts, 0);
  EXPECT_GT(rowsSeen, 0);
  // One of each is left in its slot; every other one made was freed.
  EXPECT_EQ(CommandCounters().Created - CommandCounters().Freed, 1);
  EXPECT_EQ(RecordSetCounters().Created - RecordSetCounters().Freed, 1);
  connection.reset();
  EXPECT_EQ(CommandCounters().Created, CommandCounters().Freed);
  EXPECT_EQ(RecordSetCounters().Created, RecordSetCounters().Freed);
}

}  // namespace
}  // namespace tvx
