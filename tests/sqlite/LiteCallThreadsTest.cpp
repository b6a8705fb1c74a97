// Binding tables loaded and unloaded from several threads at once: the one load lock keeps
// every open and close of the shared client library whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/LiteCall.h"

namespace tvx {
namespace {

TEST(LiteCallThreads, ConcurrentLoadsAndUnloadsOfOneLibrary) {
  constexpr int cThreads = 8;
  constexpr int cRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        TSQLite3API api;
        TSQLite3API copy;
        for (int r = 0; r < cRounds; ++r) {
          api.Direct = (t + r) % 4 == 0;
          api.ClientLibrary = "libsqlite3.so.0";
          api.Load();
          const std::string version = api.sqlite3_libversion();
          if (version != (api.Direct ? "3.42.0" : "3.40.1")) ++failures;
          copy.Assign(api);
          api.Unload();
          if (std::string(copy.sqlite3_libversion()) != version) ++failures;
          copy.Unload();
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tvx
