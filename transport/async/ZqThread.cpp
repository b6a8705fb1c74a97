// The event processor, PostEvent and interval threads.
#include "transport/async/ZqThread.h"

#include <algorithm>
#include <new>

#include "core/CLRClasses.h"

namespace tvx {

namespace {

// Process-wide state, created on first use and never destroyed by a static destructor:
// FinalizeAsyncEvents releases what it holds.
struct TAsyncGlobals {
  // Guards Processor. It is not held while a processor is joined, see StopAsyncEventProcessor.
  std::mutex StartLock;
  std::shared_ptr<TZqAsyncEventProcessor> Processor;
  std::mutex PendingLock;
  // Events that were posted asynchronously and not yet freed. The processor's queue holds only raw
  // pointers, so this list is what lets FinalizeAsyncEvents free events whose calls were dropped.
  std::vector<TZqAsyncEvent*> Pending;
  std::mutex HookLock;
  TZqAsyncExceptionHandler Hook;
};

// Built in static storage, not on the heap: nothing of it outlives an unloaded library.
TAsyncGlobals& Globals() {
  alignas(TAsyncGlobals) static unsigned char storage[sizeof(TAsyncGlobals)];
  static TAsyncGlobals* globals = new (storage) TAsyncGlobals;
  return *globals;
}

void Report(const Exception& E) {
  TZqAsyncExceptionHandler hook;
  {
    std::lock_guard<std::mutex> guard(Globals().HookLock);
    // The hook is copied and called after the lock is released, so it may itself call
    // SetAsyncExceptionHandler without blocking on HookLock.
    hook = Globals().Hook;
  }
  if (hook) hook(E);
}

void AddPending(TZqAsyncEvent* Event) {
  std::lock_guard<std::mutex> guard(Globals().PendingLock);
  Globals().Pending.push_back(Event);
}

void RemovePending(TZqAsyncEvent* Event) {
  std::lock_guard<std::mutex> guard(Globals().PendingLock);
  auto& list = Globals().Pending;
  auto it = std::find(list.begin(), list.end(), Event);
  if (it != list.end()) list.erase(it);
}

// Runs a queued event and frees it, also when it raised.
void ExecuteAndFree(void* Data) {
  auto* event = static_cast<TZqAsyncEvent*>(Data);
  struct TFree {
    TZqAsyncEvent* Event;
    ~TFree() {
      // Leaves the pending list before the delete, so the list never holds a freed event.
      RemovePending(Event);
      delete Event;
    }
  } freeAfter{event};
  event->Execute();
}

TZqMethod ExecuteAndFreeMethod(TZqAsyncEvent* Event) { return {Event, &ExecuteAndFree}; }

constexpr int32_t cInitialQueueLength = 32;

}  // namespace

// ---- Events ----

TZqAsyncEvent::~TZqAsyncEvent() {
  // Only asynchronous events are ever queued. When ExecuteAndFree deletes the event, its method is
  // still the current one, but Remove does not wait on the thread that runs it.
  if (CallMode != TZqEventCallMode::ecAsynchronous) return;
  try {
    RemoveAsyncCall(ExecuteAndFreeMethod(this));
  } catch (...) {
    // A destructor raises nothing; a failed removal leaves nothing queued to wait for.
  }
}

// ---- Processor ----

struct TZqAsyncEventProcessor::TSyncCall {
  // Call and the record itself live on the poster's stack, so both are valid only until the poster
  // is released by a State other than 0.
  const std::function<void()>* Call;
  std::exception_ptr Error;
  uint8_t State = 0;  // 0 waiting, 1 ran on the handler thread, 2 released to the poster
};

TZqAsyncEventProcessor::TZqAsyncEventProcessor() : FQueue(cInitialQueueLength) {
  FThread = std::thread([this] { ThreadExecute(); });
  // Kept separately because a joined std::thread no longer reports its id.
  FThreadId = FThread.get_id();
}

TZqAsyncEventProcessor::~TZqAsyncEventProcessor() {
  if (FThread.joinable()) Shutdown();
}

void TZqAsyncEventProcessor::Shutdown() {
  if (std::this_thread::get_id() == FThreadId && FThread.joinable())
    throw InvalidOperationException(SZqStopOnHandlerThread);
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTerminated = true;
    // Calls still in the list have not begun, so their posters can run them. A call RunSyncCalls
    // has already taken is no longer listed and finishes normally before the join.
    for (TSyncCall* call : FSyncCalls) call->State = 2;
    FSyncCalls.clear();
  }
  FSyncDone.notify_all();
  // Wakes the handler thread from its endless wait so that it sees FTerminated.
  FWorkEvent.SetEvent();
  if (FThread.joinable()) FThread.join();
}

void TZqAsyncEventProcessor::Post(TZqMethod Method) {
  if (!Method) return;
  std::lock_guard<std::mutex> guard(FLock);
  // Only entries 0 to FCount - 1 are in use; the vector's size is the capacity. The running method
  // has left the queue, so it can be queued again while it runs.
  for (int32_t i = 0; i < FCount; ++i)
    if (FQueue[static_cast<size_t>(i)] == Method) return;
  // The queue starts with 32 slots; the 33rd waiting entry doubles it to 64.
  if (FCount == static_cast<int32_t>(FQueue.size())) FQueue.resize(FQueue.size() * 2);
  FQueue[static_cast<size_t>(FCount++)] = Method;
  FWorkEvent.SetEvent();
}

void TZqAsyncEventProcessor::Remove(TZqMethod Method) {
  std::unique_lock<std::mutex> lock(FLock);
  for (int32_t i = 0; i < FCount; ++i) {
    if (FQueue[static_cast<size_t>(i)] == Method) {
      // Closes the gap and keeps the order: removing the first of three moves entries 1 and 2 to
      // slots 0 and 1 and clears slot 2.
      std::move(FQueue.begin() + i + 1, FQueue.begin() + FCount, FQueue.begin() + i);
      FQueue[static_cast<size_t>(--FCount)] = {};
      break;
    }
  }
  // The wait releases the lock, so the running call may post or remove meanwhile.
  if (FCurrent == Method && FCurrentThreadId != std::this_thread::get_id())
    FDone.wait(lock, [&] { return !(FCurrent == Method); });
}

void TZqAsyncEventProcessor::ProcessOne(bool /*Synchronize*/) {
  // Calls always run on the calling thread: the handler thread takes the main thread's place.
  TZqMethod method;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FCount < 1) {
      // Reset under the same lock that Post holds when it sets the event, so a call queued at this
      // moment cannot lose its wake-up.
      if (FSyncCalls.empty()) FWorkEvent.ResetEvent();
      return;
    }
    method = FQueue[0];
    std::move(FQueue.begin() + 1, FQueue.begin() + FCount, FQueue.begin());
    FQueue[static_cast<size_t>(--FCount)] = {};
    // Set under the same lock as the removal from the queue, so Remove finds the method either
    // queued or running, with no gap between.
    FCurrent = method;
    FCurrentThreadId = std::this_thread::get_id();
  }
  // The destructor clears the current call on every way out, including a throwing one; otherwise a
  // thread waiting in Remove would never wake.
  struct TDone {
    TZqAsyncEventProcessor* Self;
    ~TDone() {
      {
        std::lock_guard<std::mutex> guard(Self->FLock);
        Self->FCurrent = {};
        Self->FCurrentThreadId = {};
      }
      Self->FDone.notify_all();
    }
  } done{this};
  try {
    method();
  } catch (const EAbort&) {
  } catch (const Exception& E) {
    Report(E);
  } catch (...) {
  }
}

void TZqAsyncEventProcessor::ProcessAll() {
  // exchange returns the previous value, so only the caller that changed false to true goes on;
  // TClear resets the flag even after an exception.
  if (FProcessing.exchange(true)) return;
  struct TClear {
    std::atomic<bool>& Flag;
    ~TClear() { Flag = false; }
  } clear{FProcessing};
  while (GetCount() > 0) ProcessOne(false);
}

void TZqAsyncEventProcessor::RunOnHandlerThread(const std::function<void()>& Call) {
  // Waiting here for its own thread would never end, so the call runs directly.
  if (std::this_thread::get_id() == FThreadId) {
    Call();
    return;
  }
  TSyncCall call{&Call, nullptr, 0};
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FTerminated) {
      FSyncCalls.push_back(&call);
      FWorkEvent.SetEvent();
      // The wait releases the lock, which the handler thread needs to take the call and to store
      // its result.
      FSyncDone.wait(lock, [&] { return call.State != 0; });
    } else {
      call.State = 2;
    }
  }
  if (call.State == 2) {
    Call();
    return;
  }
  if (call.Error) std::rethrow_exception(call.Error);
}

bool TZqAsyncEventProcessor::RunSyncCalls() {
  bool ran = false;
  for (;;) {
    TSyncCall* call;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FSyncCalls.empty() || FTerminated) return ran;
      call = FSyncCalls.front();
      // Taken off the list before it runs, so Shutdown cannot release the poster to run the same
      // call a second time.
      FSyncCalls.erase(FSyncCalls.begin());
    }
    std::exception_ptr error;
    try {
      (*call->Call)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(FLock);
      call->Error = error;
      // Error is stored first. Once State is 1 and the lock is free the poster may return and its
      // record vanish, so call is not touched after this block.
      call->State = 1;
    }
    FSyncDone.notify_all();
    ran = true;
  }
}

void TZqAsyncEventProcessor::ThreadExecute() {
  for (;;) {
    FWorkEvent.WaitFor(INFINITE);
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FTerminated) return;
    }
    try {
      // Waiting synchronous calls go ahead of queued ones, and just one queued call runs per
      // round, so a long queue does not hold up a blocked poster or a shutdown for more than one
      // call.
      RunSyncCalls();
      ProcessOne(true);
    } catch (...) {
      // A thread body lets nothing out.
    }
  }
}

int32_t TZqAsyncEventProcessor::GetCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCount;
}

int32_t TZqAsyncEventProcessor::GetQueueCapacity() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int32_t>(FQueue.size());
}

// ---- Process-wide routines ----

std::shared_ptr<TZqAsyncEventProcessor> GetAsyncEventProcessor() {
  std::lock_guard<std::mutex> guard(Globals().StartLock);
  // Returns a shared pointer, so the processor stays alive for the caller even if it is stopped
  // meanwhile.
  return Globals().Processor;
}

void StartAsyncEventProcessor() {
  std::lock_guard<std::mutex> guard(Globals().StartLock);
  if (!Globals().Processor) Globals().Processor = std::make_shared<TZqAsyncEventProcessor>();
}

void StopAsyncEventProcessor() {
  std::shared_ptr<TZqAsyncEventProcessor> processor;
  {
    std::lock_guard<std::mutex> guard(Globals().StartLock);
    if (Globals().Processor &&
        Globals().Processor->GetHandlerThreadId() == std::this_thread::get_id())
      throw InvalidOperationException(SZqStopOnHandlerThread);
    // Moving the pointer out under the lock makes others see no processor at once, and a later
    // start creates a new one.
    processor = std::move(Globals().Processor);
  }
  // Joins without StartLock: a call still running may need that lock, for instance through
  // RemoveAsyncCall when its event is freed, and the join would then wait forever.
  if (processor) processor->Shutdown();
}

void PostAsyncCall(TZqMethod Method) {
  auto processor = GetAsyncEventProcessor();
  if (!processor) throw Exception(SZqAsyncEventProcessorNotStarted);
  processor->Post(Method);
}

void RemoveAsyncCall(TZqMethod Method) {
  if (auto processor = GetAsyncEventProcessor()) processor->Remove(Method);
}

void PostEvent(std::unique_ptr<TZqAsyncEvent> Event, TZqEventCallMode CallMode) {
  if (!Event) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Event->CallMode = CallMode;
  switch (CallMode) {
    case TZqEventCallMode::ecAsynchronous: {
      auto processor = GetAsyncEventProcessor();
      // Checked before the release, so on this exception the unique_ptr still frees the event.
      if (!processor) throw Exception(SZqAsyncEventProcessorNotStarted);
      TZqAsyncEvent* event = Event.release();
      // Listed before it is posted: the handler thread may run and free the event at once, and
      // adding it afterwards would leave a dangling pointer. After Post the event belongs to the
      // queue.
      AddPending(event);
      processor->Post(ExecuteAndFreeMethod(event));
      return;
    }
    case TZqEventCallMode::ecSynchronous: {
      StartAsyncEventProcessor();
      auto processor = GetAsyncEventProcessor();
      TZqAsyncEvent* event = Event.get();
      // The processor may have been stopped since the line above; the poster then runs the event
      // itself.
      if (processor)
        processor->RunOnHandlerThread([event] { event->Execute(); });
      else
        event->Execute();
      return;
    }
    case TZqEventCallMode::ecDirectly:
      Event->Execute();
      return;
  }
  throw EAssertionFailed("ZqThread", "Unknown event call mode");
}

int32_t GetPendingAsyncEventCount() {
  std::lock_guard<std::mutex> guard(Globals().PendingLock);
  return static_cast<int32_t>(Globals().Pending.size());
}

void SetAsyncExceptionHandler(TZqAsyncExceptionHandler Handler) {
  std::lock_guard<std::mutex> guard(Globals().HookLock);
  Globals().Hook = std::move(Handler);
}

void FinalizeAsyncEvents() {
  // The processor stops first, so no pending event is running while it is freed.
  StopAsyncEventProcessor();
  std::vector<TZqAsyncEvent*> pending;
  {
    std::lock_guard<std::mutex> guard(Globals().PendingLock);
    // Swapped out so that the events are deleted without holding PendingLock.
    pending.swap(Globals().Pending);
  }
  for (TZqAsyncEvent* event : pending) delete event;
  std::lock_guard<std::mutex> guard(Globals().HookLock);
  Globals().Hook = nullptr;
}

// ---- Interval threads ----

TZqIntervalThread::TZqIntervalThread() {
  // The thread holds its own reference to the flag, so it can still read it after the object is
  // gone. FOnTimer is unset at first, so the thread waits until SetOnTimer wakes it.
  FThread = std::thread([this, gone = FGone] { Execute(gone); });
}

TZqIntervalThread::~TZqIntervalThread() {
  // Set before the event, so the thread finds it when it wakes.
  FTerminated = true;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FEnabled = false;
  }
  FWakeEvent.SetEvent();
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own timer method: the thread ends when the method returns.
    *FGone = true;
    FThread.detach();
  } else {
    FThread.join();
  }
}

void TZqIntervalThread::Execute(const std::shared_ptr<std::atomic<bool>>& Gone) {
  try {
    while (!FTerminated) {
      bool armed;
      uint32_t interval;
      {
        std::lock_guard<std::mutex> guard(FLock);
        // Settings are copied under the lock, and the wait uses the copies so that setters are not
        // blocked meanwhile.
        armed = FInterval != 0 && FEnabled && FOnTimer;
        interval = FInterval;
      }
      if (armed) {
        // Only a timeout means the timer is due; a signal means changed settings or termination,
        // and the interval starts afresh. If 1000 ms is changed to 200 after 600 ms, the method is
        // called at about 800 ms.
        if (FWakeEvent.WaitFor(interval) == wrTimeout && !FTerminated) {
          TZqTimerMethod timer;
          {
            std::lock_guard<std::mutex> guard(FLock);
            // Read again because disabling does not wake the thread: the wait runs out and no
            // method is called.
            if (FEnabled) timer = FOnTimer;
          }
          // Called without the lock, so the method may use the setters. The next interval starts
          // after it returns.
          if (timer) timer.Code(timer.Data, this);
          if (*Gone) return;
        }
      } else {
        FWakeEvent.WaitFor(INFINITE);
      }
      // Resetting before the settings are read again loses nothing: setters store the value before
      // they signal, so the next round sees it.
      FWakeEvent.ResetEvent();
    }
  } catch (const Exception& E) {
    Report(E);
  } catch (...) {
  }
  if (!*Gone) FFinished = true;
}

// The caller holds FLock. Changes that leave the timer unarmed send no signal, as the thread then
// has nothing new to time.
void TZqIntervalThread::WakeIfArmed() {
  if (FInterval != 0 && FEnabled && FOnTimer) FWakeEvent.SetEvent();
}

bool TZqIntervalThread::GetEnabled() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FEnabled;
}

void TZqIntervalThread::SetEnabled(bool Value) {
  std::lock_guard<std::mutex> guard(FLock);
  FEnabled = Value;
  WakeIfArmed();
}

uint32_t TZqIntervalThread::GetInterval() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FInterval;
}

void TZqIntervalThread::SetInterval(uint32_t Value) {
  std::lock_guard<std::mutex> guard(FLock);
  FInterval = Value;
  WakeIfArmed();
}

TZqTimerMethod TZqIntervalThread::GetOnTimer() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOnTimer;
}

void TZqIntervalThread::SetOnTimer(TZqTimerMethod Value) {
  std::lock_guard<std::mutex> guard(FLock);
  FOnTimer = Value;
  WakeIfArmed();
}

}  // namespace tvx
