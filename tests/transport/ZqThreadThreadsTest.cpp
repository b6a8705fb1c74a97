// The event processor and interval threads: queueing, removal, the three call modes, failure
// reporting and shutdown, all from threads other than the main one.
#include "transport/async/ZqThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <string>

#include "core/CLRClasses.h"

namespace tvx {
namespace {

using namespace std::chrono_literals;

// A gate that a queued call waits at, so that the test can fill the queue behind it.
struct TGate {
  std::promise<void> Entered;
  std::promise<void> Open;
  std::shared_future<void> OpenFuture = Open.get_future().share();
  void Run() {
    Entered.set_value();
    OpenFuture.wait_for(10s);
  }
};

struct TRecorder {
  std::mutex Lock;
  std::vector<int> Order;
  std::atomic<int> Count{0};
};

struct TNumbered {
  TRecorder* Recorder;
  int Number;
  void Run() {
    std::lock_guard<std::mutex> guard(Recorder->Lock);
    Recorder->Order.push_back(Number);
    ++Recorder->Count;
  }
};

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ZqEventProcessorThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    StartAsyncEventProcessor();
    FProcessor = GetAsyncEventProcessor();
    ASSERT_TRUE(FProcessor);
  }
  void TearDown() override {
    FProcessor.reset();
    SetAsyncExceptionHandler(nullptr);
    FinalizeAsyncEvents();
    EXPECT_FALSE(GetAsyncEventProcessor());
    EXPECT_EQ(GetPendingAsyncEventCount(), 0);
  }
  // Blocks the handler thread in a gate call; returns once it is inside.
  void Block(TGate& Gate) {
    FProcessor->Post(ZqMethod<&TGate::Run>(&Gate));
    ASSERT_EQ(Gate.Entered.get_future().wait_for(5s), std::future_status::ready);
  }
  std::shared_ptr<TZqAsyncEventProcessor> FProcessor;
};

TEST_F(ZqEventProcessorThreads, QueuesOnceGrowsAndKeepsOrder) {
  TGate gate;
  Block(gate);
  TRecorder recorder;
  std::vector<TNumbered> calls;
  calls.reserve(33);
  for (int i = 0; i < 33; ++i) calls.push_back({&recorder, i});
  EXPECT_EQ(FProcessor->GetQueueCapacity(), 32);
  for (auto& c : calls) {
    PostAsyncCall(ZqMethod<&TNumbered::Run>(&c));
    PostAsyncCall(ZqMethod<&TNumbered::Run>(&c));  // same object and code: queued once
  }
  EXPECT_EQ(FProcessor->GetCount(), 33);
  EXPECT_EQ(FProcessor->GetQueueCapacity(), 64);
  gate.Open.set_value();
  ASSERT_TRUE(WaitUntil([&] { return recorder.Count == 33; }));
  std::vector<int> expected(33);
  for (int i = 0; i < 33; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(recorder.Order, expected);
}

TEST_F(ZqEventProcessorThreads, RemoveDropsQueuedAndWaitsForRunning) {
  TGate gate;
  Block(gate);
  TRecorder recorder;
  TNumbered a{&recorder, 1}, b{&recorder, 2}, never{&recorder, 3};
  PostAsyncCall(ZqMethod<&TNumbered::Run>(&a));
  PostAsyncCall(ZqMethod<&TNumbered::Run>(&b));
  RemoveAsyncCall(ZqMethod<&TNumbered::Run>(&a));
  RemoveAsyncCall(ZqMethod<&TNumbered::Run>(&never));
  EXPECT_EQ(FProcessor->GetCount(), 1);

  // Removing the running gate call from another thread returns only after it finished.
  std::atomic<bool> removed{false};
  auto remover = std::async(std::launch::async, [&] {
    RemoveAsyncCall(ZqMethod<&TGate::Run>(&gate));
    removed = true;
  });
  EXPECT_EQ(remover.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(removed);
  gate.Open.set_value();
  ASSERT_EQ(remover.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(WaitUntil([&] { return recorder.Count == 1; }));
  EXPECT_EQ(recorder.Order, std::vector<int>{2});
}

// A running call that posts a call and removes it again while another thread waits in Remove
// for it: the waiting Remove must not hold the processor's lock.
struct TSelfPoster {
  explicit TSelfPoster(TRecorder* ARecorder) : Recorder(ARecorder) {}
  TRecorder* Recorder;
  TNumbered Child{Recorder, 7};
  std::promise<void> Entered;
  std::shared_future<void> RemoverWaiting;
  std::atomic<bool> Done{false};
  void Run() {
    Entered.set_value();
    RemoverWaiting.wait_for(5s);
    std::this_thread::sleep_for(20ms);  // the remover is inside Remove by now
    PostAsyncCall(ZqMethod<&TNumbered::Run>(&Child));
    RemoveAsyncCall(ZqMethod<&TNumbered::Run>(&Child));
    RemoveAsyncCall(ZqMethod<&TSelfPoster::Run>(this));  // itself: no wait
    Done = true;
  }
};

TEST_F(ZqEventProcessorThreads, RunningCallPostsAndRemovesWithoutDeadlock) {
  TRecorder recorder;
  std::promise<void> removerWaiting;
  TSelfPoster poster(&recorder);
  poster.RemoverWaiting = removerWaiting.get_future().share();
  auto entered = poster.Entered.get_future();
  PostAsyncCall(ZqMethod<&TSelfPoster::Run>(&poster));
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  auto remover = std::async(std::launch::async, [&] {
    removerWaiting.set_value();
    RemoveAsyncCall(ZqMethod<&TSelfPoster::Run>(&poster));
    return poster.Done.load();
  });
  ASSERT_EQ(remover.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(remover.get());  // Remove returned only after the call finished
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(recorder.Count, 0);  // the child was removed before it ran
}

struct TThreadProbe {
  std::thread::id Ran;
  bool Raise = false;
  void Run() {
    Ran = std::this_thread::get_id();
    if (Raise) throw EZqError(TZqErrorCode::seInvalidOperation);
  }
};

TEST_F(ZqEventProcessorThreads, CallModesRunOnTheirThreads) {
  const auto handler = FProcessor->GetHandlerThreadId();
  // Posters on a thread of their own; nothing serves a main-thread queue.
  auto poster = std::async(std::launch::async, [&] {
    TThreadProbe async, sync, direct, failing;
    failing.Raise = true;
    PostEvent(
        std::make_unique<TZqExecMethodAsyncEvent>(nullptr, ZqMethod<&TThreadProbe::Run>(&async)),
        TZqEventCallMode::ecAsynchronous);
    PostEvent(
        std::make_unique<TZqExecMethodAsyncEvent>(nullptr, ZqMethod<&TThreadProbe::Run>(&sync)),
        TZqEventCallMode::ecSynchronous);
    EXPECT_EQ(sync.Ran, handler);  // ran before PostEvent returned
    PostEvent(
        std::make_unique<TZqExecMethodAsyncEvent>(nullptr, ZqMethod<&TThreadProbe::Run>(&direct)),
        TZqEventCallMode::ecDirectly);
    EXPECT_EQ(direct.Ran, std::this_thread::get_id());
    try {
      PostEvent(std::make_unique<TZqExecMethodAsyncEvent>(nullptr,
                                                          ZqMethod<&TThreadProbe::Run>(&failing)),
                TZqEventCallMode::ecSynchronous);
      ADD_FAILURE() << "the synchronous call's exception reaches the poster";
    } catch (const EZqError& e) {
      EXPECT_EQ(e.Code, TZqErrorCode::seInvalidOperation);
    }
    EXPECT_EQ(failing.Ran, handler);
    EXPECT_TRUE(WaitUntil([&] { return GetPendingAsyncEventCount() == 0; }));
    EXPECT_EQ(async.Ran, handler);
  });
  ASSERT_EQ(poster.wait_for(10s), std::future_status::ready);
  poster.get();

  // A completion event carries its exception to the method.
  struct TCatcher {
    std::atomic<bool> Got{false};
    void Done(std::exception_ptr E) { Got = static_cast<bool>(E); }
  } catcher;
  PostEvent(std::make_unique<TZqExecWithExceptionAsyncEvent>(
                nullptr, ZqExceptionMethod<&TCatcher::Done>(&catcher),
                std::make_exception_ptr(EZqError(TZqErrorCode::seInternalError))),
            TZqEventCallMode::ecAsynchronous);
  EXPECT_TRUE(WaitUntil([&] { return catcher.Got.load(); }));
}

// Collects the messages the exception hook receives while it is installed.
class TReports {
 public:
  TReports() {
    SetAsyncExceptionHandler([this](const Exception& E) {
      std::lock_guard<std::mutex> guard(FLock);
      FMessages.push_back(E.Message);
    });
  }
  ~TReports() { SetAsyncExceptionHandler(nullptr); }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(FLock);
    return FMessages;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FMessages;
};

struct TThrower {
  bool Abort;
  void Run() {
    if (Abort) throw EAbort("silent");
    throw EZqError(TZqErrorCode::seConnectionClosed);
  }
};

TEST_F(ZqEventProcessorThreads, QueuedFailuresReachTheHookExceptAbort) {
  TReports reports;
  TThrower abort{true}, failure{false};
  TRecorder recorder;
  TNumbered after{&recorder, 1};
  PostAsyncCall(ZqMethod<&TThrower::Run>(&abort));
  PostAsyncCall(ZqMethod<&TThrower::Run>(&failure));
  PostAsyncCall(ZqMethod<&TNumbered::Run>(&after));
  ASSERT_TRUE(WaitUntil([&] { return recorder.Count == 1; }));  // processing went on
  const auto reported = reports.Messages();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], ZqErrorText(TZqErrorCode::seConnectionClosed).Default);
}

TEST_F(ZqEventProcessorThreads, StopDropsQueuedCallsAndReleasesSynchronousPosters) {
  TGate gate;
  Block(gate);
  TRecorder recorder;
  std::vector<TNumbered> calls;
  calls.reserve(100);
  for (int i = 0; i < 100; ++i) calls.push_back({&recorder, i});
  for (auto& c : calls) PostAsyncCall(ZqMethod<&TNumbered::Run>(&c));
  // Pending events that never run are freed by the finalisation.
  for (int i = 0; i < 3; ++i)
    PostEvent(
        std::make_unique<TZqExecMethodAsyncEvent>(nullptr, ZqMethod<&TNumbered::Run>(&calls[0])),
        TZqEventCallMode::ecAsynchronous);
  EXPECT_EQ(GetPendingAsyncEventCount(), 3);

  // A synchronous poster waiting behind the gate is released by the stop and runs its call.
  TThreadProbe sync;
  std::thread::id posterThread;
  auto poster = std::async(std::launch::async, [&] {
    posterThread = std::this_thread::get_id();
    PostEvent(
        std::make_unique<TZqExecMethodAsyncEvent>(nullptr, ZqMethod<&TThreadProbe::Run>(&sync)),
        TZqEventCallMode::ecSynchronous);
  });
  std::this_thread::sleep_for(50ms);
  auto stopper = std::async(std::launch::async, [&] { StopAsyncEventProcessor(); });
  ASSERT_EQ(poster.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(sync.Ran, posterThread);
  gate.Open.set_value();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(stopper.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(recorder.Count, 0);
  EXPECT_FALSE(GetAsyncEventProcessor());
  try {
    PostAsyncCall(ZqMethod<&TNumbered::Run>(&calls[0]));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Async event processor must be started");
  }
  FinalizeAsyncEvents();
  EXPECT_EQ(GetPendingAsyncEventCount(), 0);
}

// A queued call cannot stop the processor: the handler thread would join itself.
struct TStopper {
  std::atomic<bool> Ran{false};
  void Run() {
    Ran = true;
    StopAsyncEventProcessor();
  }
};

TEST_F(ZqEventProcessorThreads, StopFromTheHandlerThreadIsRefused) {
  TReports reports;
  TStopper stopper;
  PostAsyncCall(ZqMethod<&TStopper::Run>(&stopper));
  ASSERT_TRUE(WaitUntil([&] { return !reports.Messages().empty(); }));
  EXPECT_TRUE(GetAsyncEventProcessor());  // still running
  EXPECT_EQ(reports.Messages()[0], "The event processor cannot be stopped from its own thread");
}

TEST(ZqEventProcessorStandalone, ProcessAllRunsTheQueueOnTheCaller) {
  TZqAsyncEventProcessor processor;
  TGate gate;
  processor.Post(ZqMethod<&TGate::Run>(&gate));
  ASSERT_EQ(gate.Entered.get_future().wait_for(5s), std::future_status::ready);
  TRecorder recorder;
  TNumbered a{&recorder, 1}, b{&recorder, 2};
  processor.Post(ZqMethod<&TNumbered::Run>(&a));
  processor.Post(ZqMethod<&TNumbered::Run>(&b));
  processor.Post({});  // a null method is ignored
  processor.ProcessAll();
  EXPECT_EQ(recorder.Order, (std::vector<int>{1, 2}));
  gate.Open.set_value();
  processor.Shutdown();
}

// ---- Interval threads ----

struct TTicker {
  std::atomic<int> Ticks{0};
  static void OnTimer(void* Data, TZqIntervalThread*) { ++static_cast<TTicker*>(Data)->Ticks; }
};

TEST(ZqIntervalThreads, FiresOnlyWhenArmedAndWakesOnSetting) {
  TTicker ticker;
  TZqIntervalProcessor timer;
  timer.SetInterval(20);
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(ticker.Ticks, 0);  // no OnTimer
  timer.SetInterval(0);
  timer.SetOnTimer({&ticker, &TTicker::OnTimer});
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(ticker.Ticks, 0);  // interval 0
  timer.SetInterval(20);       // wakes the thread from its unlimited wait
  EXPECT_TRUE(WaitUntil([&] { return ticker.Ticks >= 2; }, 3000ms));
  timer.SetEnabled(false);
  std::this_thread::sleep_for(60ms);
  const int stopped = ticker.Ticks;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ticker.Ticks, stopped);
  EXPECT_EQ(timer.GetInterval(), 20u);
  EXPECT_FALSE(timer.GetEnabled());
}

TEST(ZqIntervalThreads, TimerFailureIsReportedAndEndsTheThread) {
  TReports reports;
  TZqIntervalThread thread;
  thread.SetInterval(10);
  thread.SetOnTimer({nullptr, [](void*, TZqIntervalThread*) { throw EAbort("stop"); }});
  EXPECT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }, 3000ms));
  EXPECT_EQ(reports.Messages(), std::vector<std::string>{"stop"});  // EAbort is reported here
}

TEST(ZqIntervalThreads, TimerMethodMayDestroyItsThread) {
  struct TOwner {
    TZqIntervalThread* Thread = new TZqIntervalThread;
    std::atomic<bool> Released{false};
  } owner;
  owner.Thread->SetInterval(10);
  owner.Thread->SetOnTimer({&owner, [](void* Data, TZqIntervalThread* Sender) {
                              auto* o = static_cast<TOwner*>(Data);
                              delete Sender;  // the owner lets go of its timer from the timer
                              o->Thread = nullptr;
                              o->Released = true;
                            }});
  EXPECT_TRUE(WaitUntil([&] { return owner.Released.load(); }, 3000ms));
  std::this_thread::sleep_for(100ms);  // the thread leaves after the method returned
  EXPECT_EQ(owner.Thread, nullptr);
}

}  // namespace
}  // namespace tvx
