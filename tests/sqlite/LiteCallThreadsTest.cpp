// Binding tables loaded and unloaded from several threads at once: the one load lock keeps
// every open and close of the shared client library whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/LiteCall.h"
#include "sqlite/LiteConsts.h"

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

// Copies taken while another thread loads and unloads the source get either the whole bound
// table with its library held open, or the stubs: a call never lands in a closed library.
TEST(LiteCallThreads, CopiesOfATableThatIsUnloadedMeanwhile) {
  TSQLite3API source;
  source.ClientLibrary = "libsqlite3.so.0";
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> bound{0};
  std::thread loader([&] {
    try {
      for (int r = 0; r < 1000; ++r) {
        source.Load();
        // Leaves the readers a moment to copy the bound table.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        source.Unload();
      }
    } catch (...) {
      ++failures;
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      TSQLite3API copy;
      while (!stop) {
        copy.Assign(source);
        try {
          if (std::string(copy.sqlite3_libversion()) == "3.40.1")
            ++bound;
          else
            ++failures;
        } catch (const Exception& E) {
          if (E.Message != "SQLite function is not linked") ++failures;
        }
        copy.Unload();
      }
    });
  }
  loader.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(bound.load(), 0);
}

}  // namespace
}  // namespace tvx
