// The pool under concurrent callers: gets, returns, closes and validation passes on shared
// pools keep every connection counted and never hand one connection to two callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/transport/ZqSecureConnectionTestTools.h"
#include "transport/http/ZqSecureConnection.h"

namespace tvx {
namespace {

using M = TZqConnectionPoolManager;

TEST(ZqConnectionPoolThreads, ConcurrentCallersAndPassesKeepTheCounts) {
  M::Finalize();
  M::SetConnectionFactory(
      [](const TZqSecureConnectionParameters& P) { return test::NewMemoryConnection(P); });
  constexpr int cThreads = 6;
  constexpr int cRounds = 300;
  constexpr int32_t cMax = 3;
  std::mutex heldLock;
  std::set<TZqSecureConnection*> held;
  std::atomic<bool> shared{false};
  std::atomic<int> maxOut{0};
  std::atomic<int> out{0};
  std::atomic<bool> stop{false};
  std::thread validator([&] {
    while (!stop) {
      M::RunValidationPass();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < cThreads; ++t)
    callers.emplace_back([&, t] {
      TZqSecureConnectionParameters key;
      key.Hostname = "threads.test";
      key.Port = 80 + t % 2;  // two pools
      key.MaxPoolSize = cMax;
      for (int i = 0; i < cRounds; ++i) {
        TZqSecureConnection* c = M::GetConnection(key);
        int now = ++out;
        int seen = maxOut.load();
        while (now > seen && !maxOut.compare_exchange_weak(seen, now)) {
        }
        {
          std::lock_guard<std::mutex> lock(heldLock);
          if (!held.insert(c).second) shared = true;
        }
        if (!c->GetIsAlive()) c->Connect();
        {
          std::lock_guard<std::mutex> lock(heldLock);
          held.erase(c);
        }
        --out;
        if ((i + t) % 5 == 0)
          c->Close();
        else
          c->ReturnToPool();
      }
    });
  for (auto& c : callers) c.join();
  stop = true;
  validator.join();
  EXPECT_FALSE(shared);
  EXPECT_LE(maxOut.load(), 2 * cMax);
  // Nothing is out: every pool is empty of in-use connections and holds at most cMax idle.
  for (int port : {80, 81}) {
    TZqSecureConnectionParameters key;
    key.Hostname = "threads.test";
    key.Port = port;
    key.MaxPoolSize = cMax;
    TZqSecureConnection* c = M::GetConnection(key);
    TZqConnectionPool* pool = c->GetPool();
    EXPECT_EQ(pool->GetInUseCount(), 1);
    EXPECT_LE(pool->GetTotalCount(), cMax);
    c->ReturnToPool();
  }
  M::Finalize();
  M::SetConnectionFactory({});
}

// Clearing the pools while connections come back: a connection whose pool is freed between
// the liveness check and the return must not call into the freed pool.
TEST(ZqConnectionPoolThreads, ReturnsRacingClearNeverReachAFreedPool) {
  M::Finalize();
  M::SetConnectionFactory(
      [](const TZqSecureConnectionParameters& P) { return test::NewMemoryConnection(P); });
  constexpr int cThreads = 4;
  constexpr int cRounds = 500;
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop) {
      M::Clear();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < cThreads; ++t)
    callers.emplace_back([&, t] {
      TZqSecureConnectionParameters key;
      key.Hostname = "clear.test";
      key.Port = 80 + t;  // a pool of its own: only Clear frees it
      key.MaxPoolSize = 2;
      for (int i = 0; i < cRounds; ++i) {
        TZqSecureConnection* c = M::GetConnection(key);
        if (!c->GetIsAlive()) c->Connect();
        if (i % 3 == 0)
          c->Close();
        else
          c->ReturnToPool();
      }
    });
  for (auto& c : callers) c.join();
  stop = true;
  clearer.join();
  M::Clear();
  EXPECT_EQ(M::GetPoolCount(), 0);
  M::Finalize();
  M::SetConnectionFactory({});
}

// Clearing waits for a caller blocked inside GetConnection on a full pool, and for that
// caller nothing changes: it gets the connection that comes back, then the pool goes.
TEST(ZqConnectionPoolThreads, ClearWaitsForACallerBlockedInGetConnection) {
  M::Finalize();
  M::SetConnectionFactory(
      [](const TZqSecureConnectionParameters& P) { return test::NewMemoryConnection(P); });
  TZqSecureConnectionParameters key;
  key.Hostname = "blocked.test";
  key.Port = 80;
  key.MaxPoolSize = 1;
  TZqSecureConnection* first = M::GetConnection(key);
  first->Connect();
  std::atomic<TZqSecureConnection*> second{nullptr};
  std::thread waiter([&] { second = M::GetConnection(key); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets it reach the wait
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    M::Clear();
    cleared = true;
  });
  // Another key is served meanwhile: the wait does not hold the manager's lock.
  TZqSecureConnectionParameters other;
  other.Hostname = "blocked.test";
  other.Port = 81;
  TZqSecureConnection* unrelated = M::GetConnection(other);
  unrelated->Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(second.load(), nullptr);
  EXPECT_FALSE(cleared.load());
  first->ReturnToPool();
  waiter.join();
  clearer.join();
  EXPECT_EQ(second.load(), first);
  EXPECT_EQ(M::GetPoolCount(), 0);
  second.load()->Close();  // its pool is gone: this drops the reference too
  M::Finalize();
  M::SetConnectionFactory({});
}

// A caller waiting for room in a full pool leaves when its token is cancelled, cancelled
// before or during the wait; the slot count is untouched, so the pool serves on.
TEST(ZqConnectionPoolThreads, ACancelledTokenEndsTheWaitForRoom) {
  M::Finalize();
  M::SetConnectionFactory(
      [](const TZqSecureConnectionParameters& P) { return test::NewMemoryConnection(P); });
  TZqSecureConnectionParameters key;
  key.Hostname = "cancel.test";
  key.MaxPoolSize = 1;
  TZqSecureConnection* first = M::GetConnection(key);
  first->Connect();
  for (bool before : {true, false}) {
    SCOPED_TRACE(before);
    TZqCancellationToken token;
    if (before) token.Cancel();
    std::atomic<bool> canceled{false};
    std::thread waiter([&] {
      try {
        M::GetConnection(key, &token)->Release();
      } catch (const OperationCanceledException&) {
        canceled = true;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.Cancel();
    for (int i = 0; i < 200 && !canceled; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(canceled.load());
    if (!canceled) first->ReturnToPool();  // lets the waiter go
    waiter.join();
    if (!canceled) first = M::GetConnection(key);
  }
  EXPECT_EQ(first->GetPool()->GetInUseCount(), 1);
  first->ReturnToPool();
  TZqSecureConnection* again = M::GetConnection(key);
  EXPECT_EQ(again, first);
  again->ReturnToPool();
  M::Finalize();
  M::SetConnectionFactory({});
}

}  // namespace
}  // namespace tvx
