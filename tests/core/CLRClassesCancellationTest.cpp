// The cancellation token: callbacks, late registration, waits and the aggregate failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/CLRClasses.h"

namespace tvx {
namespace {

struct TLog {
  std::vector<std::string> Calls;
};

struct TCallbackData {
  TLog* Log;
  std::string Name;
  bool Raise = false;
  TZqCancellationToken* Token = nullptr;  // for re-entrant registration
};

void Record(void* Data) {
  auto* d = static_cast<TCallbackData*>(Data);
  d->Log->Calls.push_back(d->Name);
  if (d->Raise) throw InvalidOperationException("failed in " + d->Name);
}

void RecordAndRegister(void* Data) {
  auto* d = static_cast<TCallbackData*>(Data);
  d->Log->Calls.push_back(d->Name);
  // A callback may use the token: it runs outside the lock.
  d->Token->Register(Record, Data);
}

TEST(CLRClassesCancellation, CallbacksRunOnceInOrder) {
  TLog log;
  TZqCancellationToken token;
  TCallbackData a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
  EXPECT_FALSE(token.IsCancellationRequested());
  EXPECT_TRUE(token.CanBeCanceled());
  token.Register(Record, &a);
  token.Register(Record, &b);
  token.Register(Record, &a);  // the same pair is stored once
  token.Register(Record, &c);
  token.Register(nullptr, &c);  // ignored
  token.Unregister(Record, &b);
  token.Cancel();
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(token.GetState(), ctsCanceled);
  EXPECT_TRUE(token.IsCancellationRequested());
  token.Cancel();  // a second Cancel does nothing
  EXPECT_EQ(log.Calls.size(), 2u);

  // After cancellation a registration runs at once and is not stored.
  token.Register(Record, &b);
  EXPECT_EQ(log.Calls.back(), "b");
  token.Reset();
  EXPECT_EQ(token.GetState(), ctsInited);
  token.Cancel();
  EXPECT_EQ(log.Calls.size(), 3u);
}

TEST(CLRClassesCancellation, CallbackMayRegisterDuringCancel) {
  TLog log;
  TZqCancellationToken token;
  TCallbackData a{&log, "a", false, &token};
  token.Register(RecordAndRegister, &a);
  token.Cancel();
  // The nested registration saw the notifying state and ran at once.
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"a", "a"}));
}

TEST(CLRClassesCancellation, FailingCallbacksAreAggregated) {
  TLog log;
  TZqCancellationToken token;
  TCallbackData a{&log, "a", true}, b{&log, "b"}, c{&log, "c", true};
  token.Register(Record, &a);
  token.Register(Record, &b);
  token.Register(Record, &c);
  try {
    token.Cancel();
    FAIL() << "no AggregateException";
  } catch (const AggregateException& e) {
    EXPECT_EQ(e.Message, "failed in a\r\nfailed in c");
    ASSERT_EQ(e.InnerExceptions.size(), 2u);
    EXPECT_STREQ(e.InnerExceptions[0]->ClassName(), "InvalidOperationException");
    EXPECT_EQ(e.InnerExceptions[1]->Message, "failed in c");
  }
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(token.GetState(), ctsCanceled);
}

TEST(CLRClassesCancellation, ThrowIfCancellationRequested) {
  TZqCancellationToken token;
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
  token.Cancel();
  try {
    token.ThrowIfCancellationRequested();
    FAIL();
  } catch (const OperationCanceledException& e) {
    EXPECT_EQ(e.Message, "Operation canceled");
  }
  EXPECT_THROW(token.WaitForCancellation(0), OperationCanceledException);
}

TEST(CLRClassesCancellation, WaitTimesOutOrWakesOnCancel) {
  TZqCancellationToken token;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(token.WaitForCancellation(100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));

  std::atomic<bool> raised{false};
  std::thread waiter([&] {
    try {
      token.WaitForCancellation(10000);
    } catch (const OperationCanceledException&) {
      raised = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  token.Cancel();
  waiter.join();
  EXPECT_TRUE(raised);
}

// A waiter that enters its wait while Cancel runs raises; it never takes the signal for a
// plain wake-up because the cancelled state was not visible yet.
TEST(CLRClassesCancellation, WaiterRacingCancelRaises) {
  int normalReturns = 0;
  for (int round = 0; round < 2000; ++round) {
    TZqCancellationToken token;
    std::atomic<int> phase{0};
    bool returned = false;
    std::thread waiter([&] {
      phase = 1;
      while (phase != 2) {
      }
      try {
        token.WaitForCancellation(5000);
        returned = true;
      } catch (const OperationCanceledException&) {
      }
    });
    // Yield while the waiter starts: spinning here only takes its core on a loaded machine.
    while (phase != 1) std::this_thread::yield();
    phase = 2;
    // Vary the moment of Cancel against the waiter's entry.
    for (int spin = 0; spin < (round % 50) * 3; ++spin)
      std::atomic_signal_fence(std::memory_order_seq_cst);
    token.Cancel();
    waiter.join();
    if (returned) ++normalReturns;
  }
  EXPECT_EQ(normalReturns, 0);
}

// Destroying the token wakes its waiters; they return normally and touch only the state
// they share with it (checked under AddressSanitizer).
TEST(CLRClassesCancellation, DestroyWhileWaiting) {
  for (int round = 0; round < 10; ++round) {
    auto* token = new TZqCancellationToken;
    std::atomic<int> started{0}, returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
      waiters.emplace_back([&] {
        ++started;
        token->WaitForCancellation(10000);
        ++returned;
      });
    while (started < 4) std::this_thread::yield();
    // Time for every waiter to reach its wait (the token must be alive when a call starts).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto destroyed = std::chrono::steady_clock::now();
    delete token;
    for (auto& t : waiters) t.join();
    EXPECT_EQ(returned, 4);
    // Woken by the destruction, not by the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - destroyed, std::chrono::seconds(5));
  }
}

void CountCall(void* Data) { static_cast<std::atomic<int>*>(Data)->fetch_add(1); }

// Threads register (and some drop) callbacks while another cancels: a callback that stays
// registered runs exactly once, in Cancel or at once in Register when cancellation came first.
TEST(CLRClassesCancellation, RegisterRacingCancelRunsEachCallbackOnce) {
  constexpr int kThreads = 4, kPerThread = 8;
  for (int round = 0; round < 200; ++round) {
    TZqCancellationToken token;
    std::atomic<int> counts[kThreads][kPerThread] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        for (int i = 0; i < kPerThread; ++i) {
          token.Register(CountCall, &counts[t][i]);
          if (i % 4 == 3) token.Unregister(CountCall, &counts[t][i]);
        }
      });
    while (ready < kThreads) std::this_thread::yield();
    token.Cancel();
    for (auto& th : threads) th.join();
    EXPECT_TRUE(token.IsCancellationRequested());
    for (int t = 0; t < kThreads; ++t)
      for (int i = 0; i < kPerThread; ++i) {
        const int n = counts[t][i].load();
        // A dropped one may have run before it was dropped.
        if (i % 4 == 3)
          ASSERT_LE(n, 1) << t << "/" << i;
        else
          ASSERT_EQ(n, 1) << t << "/" << i;
      }
  }
}

struct TSlowCallback {
  std::atomic<bool> Started{false};
  std::atomic<bool> Finished{false};
  TZqCancellationToken* Token = nullptr;  // unregisters itself when set
};

void SlowCallback(void* Data) {
  auto* d = static_cast<TSlowCallback*>(Data);
  d->Started = true;
  if (d->Token) d->Token->Unregister(SlowCallback, Data);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  d->Finished = true;
}

// Unregister is how the owner of Data learns that it may free it: while Cancel runs the
// callback on another thread, Unregister returns only once the callback is done. A callback
// that unregisters itself (Cancel's own thread) does not wait for itself.
TEST(CLRClassesCancellation, UnregisterWaitsForTheRunningCallback) {
  for (bool selfUnregister : {false, true}) {
    SCOPED_TRACE(selfUnregister);
    TZqCancellationToken token;
    TSlowCallback data;
    if (selfUnregister) data.Token = &token;
    token.Register(SlowCallback, &data);
    std::thread canceller([&] { token.Cancel(); });
    while (!data.Started) std::this_thread::yield();
    token.Unregister(SlowCallback, &data);
    EXPECT_TRUE(data.Finished.load());
    canceller.join();
    EXPECT_EQ(token.GetState(), ctsCanceled);
  }
}

}  // namespace
}  // namespace tvx
