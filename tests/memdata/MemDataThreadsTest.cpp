// Shared state of the record store used from several threads at once: the refresh counter
// that every store filling draws its number from.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "memdata/MemDataList.h"

namespace tvx {
namespace {

class TPlainStore : public TMemData {
 public:
  explicit TPlainStore(TCreateKey Key) : TMemData(Key) {}
};

TEST(RecordStoreThreads, RefreshNumbersStayUniqueAcrossThreads) {
  constexpr int cThreads = 4;
  constexpr int cFillings = 2000;
  std::vector<std::vector<int32_t>> Seen(cThreads);
  std::vector<std::thread> Threads;
  for (int t = 0; t < cThreads; ++t)
    Threads.emplace_back([&Seen, t] {
      auto S = TData::Create<TPlainStore>();
      for (int i = 0; i < cFillings; ++i) {
        S->FreeData();
        Seen[static_cast<size_t>(t)].push_back(S->GetRefreshNumber());
      }
    });
  for (std::thread& T : Threads) T.join();
  std::set<int32_t> All;
  for (const auto& V : Seen) {
    EXPECT_TRUE(std::is_sorted(V.begin(), V.end()));
    All.insert(V.begin(), V.end());
  }
  EXPECT_EQ(All.size(), static_cast<size_t>(cThreads * cFillings));
  EXPECT_GE(CurrentRefreshCounter(), cThreads * cFillings);
}

}  // namespace
}  // namespace tvx
