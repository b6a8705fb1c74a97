/*
 * Checks events, thread identity and the hand-over of calls to the main thread. Synchronize runs
 * its function at once on the main thread; from a worker it waits until the main thread calls
 * CheckSynchronize. Results written by other threads are read after join, which makes the plain
 * variables free of data races.
 */
#include "core/QVFunctionsThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/Rtl.h"

namespace tvx {
namespace {

TEST(QVFunctionsThread, ManualResetEvent) {
  std::unique_ptr<TEvent> e = CreateEvent(false);
  EXPECT_FALSE(e->IsSet());
  EXPECT_EQ(e->WaitFor(20), wrTimeout);
  std::thread setter([&] { e->SetEvent(); });
  EXPECT_EQ(e->WaitFor(INFINITE), wrSignaled);
  setter.join();
  EXPECT_EQ(e->WaitFor(0), wrSignaled);  // stays set for every waiter
  EXPECT_EQ(e->WaitFor(0), wrSignaled);
  e->ResetEvent();
  EXPECT_EQ(e->WaitFor(0), wrTimeout);
  EXPECT_TRUE(CreateEvent(true)->IsSet());
}

TEST(QVFunctionsThread, AutoResetEventReleasesOneWaiter) {
  // The first argument false selects auto-reset, the second starts the event set: the first wait
  // takes the signal and the next times out.
  TEvent e(false, true);
  EXPECT_EQ(e.WaitFor(0), wrSignaled);
  EXPECT_EQ(e.WaitFor(0), wrTimeout);
  bool passed = false;
  std::thread waiter([&] { passed = e.WaitFor(5000) == wrSignaled; });
  e.SetEvent();
  waiter.join();
  EXPECT_TRUE(passed);
  EXPECT_FALSE(e.IsSet());  // the waiter took the signal
}

TEST(QVFunctionsThread, ThreadIdentity) {
  // GoogleTest runs the cases on the process's main thread.
  EXPECT_TRUE(IsMainThread());
  TThreadID self = GetCurrentThreadId();
  EXPECT_TRUE(IsCurrentThread(self));
  // Both start as true, so a thread body that wrote nothing would fail the checks.
  bool otherMain = true, otherCurrent = true;
  std::thread t([&] {
    otherMain = IsMainThread();
    otherCurrent = IsCurrentThread(self);
  });
  t.join();
  EXPECT_FALSE(otherMain);
  EXPECT_FALSE(otherCurrent);
}

TEST(QVFunctionsThread, SynchronizeRunsOnTheMainThread) {
  bool ranOnMain = false;
  Synchronize([&] { ranOnMain = IsMainThread(); });  // from the main thread: at once
  EXPECT_TRUE(ranOnMain);

  std::atomic<int> woken{0};
  SetWakeMainThread([&] { ++woken; });
  ranOnMain = false;
  std::string failure;
  std::thread worker([&] {
    Synchronize([&] { ranOnMain = IsMainThread(); });
    try {
      // The exception is thrown on the main thread and rethrown in the waiting worker.
      Synchronize([] { throw EConvertError("in main"); });
    } catch (const EConvertError& e) {
      failure = e.Message;
    }
  });
  int runs = 0;
  // The main thread must serve both calls before join, or the worker would block forever. The loop
  // ends after about 10 seconds at most.
  for (int i = 0; i < 100 && runs < 2; ++i)
    if (CheckSynchronize(100)) ++runs;
  worker.join();
  // The callback refers to the local woken, so it is removed before that goes out of scope.
  SetWakeMainThread(nullptr);
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(failure, "in main");
  EXPECT_EQ(woken.load(), 2);
  EXPECT_FALSE(CheckSynchronize(0));  // nothing left

  bool otherRan = true;
  std::thread t([&] { otherRan = CheckSynchronize(0); });
  t.join();
  EXPECT_FALSE(otherRan);
}

}  // namespace
}  // namespace tvx
