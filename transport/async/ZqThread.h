// Asynchronous events and their delivery: events that carry one call, the process-wide event
// processor with its handler thread, PostEvent in the three call modes, and interval threads.
//
// No thread of a driver serves a main-thread queue, so the processor's own thread stands in
// for it: ecAsynchronous calls are queued and run there, ecSynchronous calls are handed to it
// while the poster blocks, ecDirectly calls run on the poster.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/QVFunctionsThread.h"
#include "core/Rtl.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

inline constexpr TResString SZqStopOnHandlerThread{
    "zqthread.sstoponhandlerthread", "The event processor cannot be stopped from its own thread"};

// A method without arguments: compared by object and code.
struct TZqMethod {
  void* Data = nullptr;
  void (*Code)(void* Data) = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  bool operator==(const TZqMethod&) const = default;
  void operator()() const { Code(Data); }
};

// A method taking the exception a side completed with (null: none).
struct TZqExceptionMethod {
  void* Data = nullptr;
  void (*Code)(void* Data, std::exception_ptr Error) = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  bool operator==(const TZqExceptionMethod&) const = default;
  void operator()(std::exception_ptr Error) const { Code(Data, std::move(Error)); }
};

// The method Fn of Self: ZqMethod<&T::Fn>(this).
template <auto Fn, typename T>
TZqMethod ZqMethod(T* Self) {
  return {Self, [](void* Data) { (static_cast<T*>(Data)->*Fn)(); }};
}
template <auto Fn, typename T>
TZqExceptionMethod ZqExceptionMethod(T* Self) {
  return {Self, [](void* Data, std::exception_ptr E) { (static_cast<T*>(Data)->*Fn)(E); }};
}

// ---- Events ----

class TZqAsyncEvent {
 public:
  TZqAsyncEvent() = default;
  // An event posted asynchronously first leaves the processor's queue.
  virtual ~TZqAsyncEvent();
  TZqAsyncEvent(const TZqAsyncEvent&) = delete;
  TZqAsyncEvent& operator=(const TZqAsyncEvent&) = delete;

  virtual void Execute() = 0;

  TZqEventCallMode CallMode = TZqEventCallMode::ecAsynchronous;
};

class TZqExecMethodAsyncEvent final : public TZqAsyncEvent {
 public:
  TZqExecMethodAsyncEvent(void* AOwner, TZqMethod AMethod) : Owner(AOwner), Method(AMethod) {}
  void Execute() override {
    if (Method) Method();
  }

  void* Owner;
  TZqMethod Method;
};

class TZqExecWithExceptionAsyncEvent final : public TZqAsyncEvent {
 public:
  TZqExecWithExceptionAsyncEvent(void* AOwner, TZqExceptionMethod AMethod,
                                 std::exception_ptr AError)
      : Owner(AOwner), Method(AMethod), Error(std::move(AError)) {}
  void Execute() override {
    if (Method) Method(Error);
  }

  void* Owner;
  TZqExceptionMethod Method;
  std::exception_ptr Error;
};

// ---- The processor ----

class TZqAsyncEventProcessor {
 public:
  // Starts the handler thread.
  TZqAsyncEventProcessor();
  // Shutdown, then frees the queue.
  ~TZqAsyncEventProcessor();
  TZqAsyncEventProcessor(const TZqAsyncEventProcessor&) = delete;
  TZqAsyncEventProcessor& operator=(const TZqAsyncEventProcessor&) = delete;

  // Queues Method unless the same method is queued already; a null method does nothing.
  void Post(TZqMethod Method);
  // Drops the first queued entry equal to Method; when Method is running on another thread,
  // waits (without holding the lock) until it has finished.
  void Remove(TZqMethod Method);
  // Runs the first queued call on the calling thread. Exceptions are reported to the
  // exception hook (EAbort never) and do not propagate.
  void ProcessOne(bool Synchronize);
  // ProcessOne until the queue is empty; a re-entered call returns at once.
  void ProcessAll();
  // Runs Call on the handler thread and waits for it (at once on that thread); its exception
  // reaches the caller. After Shutdown the caller runs it itself.
  void RunOnHandlerThread(const std::function<void()>& Call);

  // Stops and joins the handler thread; queued calls are dropped, a waiting synchronous poster
  // is released to run its call itself. Raises InvalidOperationException on the handler
  // thread, which cannot join itself.
  void Shutdown();

  int32_t GetCount() const;
  int32_t GetQueueCapacity() const;
  std::thread::id GetHandlerThreadId() const { return FThreadId; }

 private:
  struct TSyncCall;
  void ThreadExecute();
  bool RunSyncCalls();

  mutable std::mutex FLock;
  std::condition_variable FDone;  // Current changed
  TEvent FWorkEvent{true, false};
  std::vector<TZqMethod> FQueue;
  int32_t FCount = 0;
  TZqMethod FCurrent;
  std::thread::id FCurrentThreadId;
  std::atomic<bool> FProcessing{false};
  std::vector<TSyncCall*> FSyncCalls;
  std::condition_variable FSyncDone;
  bool FTerminated = false;
  std::thread FThread;
  std::thread::id FThreadId;
};

// ---- Process-wide routines ----

// Creates the processor when none runs (under the start lock).
void StartAsyncEventProcessor();
// Stops and frees the processor; queued calls are dropped.
void StopAsyncEventProcessor();
// The running processor, or null.
std::shared_ptr<TZqAsyncEventProcessor> GetAsyncEventProcessor();
// Without a processor: Exception "Async event processor must be started".
void PostAsyncCall(TZqMethod Method);
void RemoveAsyncCall(TZqMethod Method);
// Runs or queues Event in CallMode (which it records); the event is freed after it ran.
// ecDirectly and ecSynchronous raise the event's exception to the caller.
void PostEvent(std::unique_ptr<TZqAsyncEvent> Event, TZqEventCallMode CallMode);
// Events posted asynchronously that have not run yet.
int32_t GetPendingAsyncEventCount();

// Receives the exceptions of queued calls and interval timers (not EAbort of queued calls);
// none by default, and nothing is displayed or logged.
using TZqAsyncExceptionHandler = std::function<void(const Exception& E)>;
void SetAsyncExceptionHandler(TZqAsyncExceptionHandler Handler);

// The library's finalisation of this unit: frees the pending events, then stops and joins
// the processor. Never left to a static destructor.
void FinalizeAsyncEvents();

// ---- Interval threads ----

class TZqIntervalThread;

// A timer method: Sender is the interval thread.
struct TZqTimerMethod {
  void* Data = nullptr;
  void (*Code)(void* Data, TZqIntervalThread* Sender) = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  bool operator==(const TZqTimerMethod&) const = default;
};

// Calls OnTimer every Interval ms while Interval <> 0, Enabled and OnTimer are set. An
// exception from OnTimer goes to the exception hook and ends the thread.
class TZqIntervalThread {
 public:
  TZqIntervalThread();
  // Terminates, disables, wakes and joins the thread.
  ~TZqIntervalThread();
  TZqIntervalThread(const TZqIntervalThread&) = delete;
  TZqIntervalThread& operator=(const TZqIntervalThread&) = delete;

  bool GetEnabled() const;
  void SetEnabled(bool Value);
  uint32_t GetInterval() const;
  void SetInterval(uint32_t Value);
  TZqTimerMethod GetOnTimer() const;
  void SetOnTimer(TZqTimerMethod Value);
  bool IsRunning() const { return !FFinished; }

 private:
  void Execute(const std::shared_ptr<std::atomic<bool>>& Gone);
  void WakeIfArmed();

  mutable std::mutex FLock;
  TEvent FWakeEvent{true, false};
  uint32_t FInterval = 1000;
  TZqTimerMethod FOnTimer;
  bool FEnabled = true;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  // Set when the object is destroyed from its own timer method; the thread then leaves
  // without touching it.
  std::shared_ptr<std::atomic<bool>> FGone = std::make_shared<std::atomic<bool>>(false);
  std::thread FThread;
};

class TZqIntervalProcessor {
 public:
  TZqIntervalProcessor() : FThread(std::make_unique<TZqIntervalThread>()) {}

  bool GetEnabled() const { return FThread->GetEnabled(); }
  void SetEnabled(bool Value) { FThread->SetEnabled(Value); }
  uint32_t GetInterval() const { return FThread->GetInterval(); }
  void SetInterval(uint32_t Value) { FThread->SetInterval(Value); }
  TZqTimerMethod GetOnTimer() const { return FThread->GetOnTimer(); }
  void SetOnTimer(TZqTimerMethod Value) { FThread->SetOnTimer(Value); }

 private:
  std::unique_ptr<TZqIntervalThread> FThread;
};

}  // namespace tvx
