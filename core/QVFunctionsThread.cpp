// Thread helpers.
#include "core/QVFunctionsThread.h"

#include <unistd.h>

#include <chrono>
#include <deque>
#include <exception>

namespace tvx {

// ---------------------------------------------------------------------------------------------
// TEvent

void TEvent::SetEvent() {
  {
    // The flag changes under the lock so that it cannot slip between a waiter's check and its
    // going to sleep, which would lose the wake-up. The notification follows after the lock is
    // released, so a woken thread need not block on it.
    std::lock_guard<std::mutex> guard(FLock);
    FSignaled = true;
  }
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(FLock);
  FSignaled = false;
}

bool TEvent::IsSet() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSignaled;
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> guard(FLock);
  auto signaled = [this] { return FSignaled; };
  // A Timeout of 0 tests the flag and returns at once, so it works as a poll.
  if (Timeout == INFINITE)
    FCond.wait(guard, signaled);
  else if (!FCond.wait_for(guard, std::chrono::milliseconds(Timeout), signaled))
    return wrTimeout;
  // The lock is still held here, so a single waiter consumes an auto-reset signal. Two SetEvent
  // calls before any wait still let only one waiter through.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

std::unique_ptr<TEvent> CreateEvent(bool InitialState) {
  return std::make_unique<TEvent>(true, InitialState);
}

// ---------------------------------------------------------------------------------------------
// Thread identity

TThreadID GetCurrentThreadId() { return pthread_self(); }

// On Linux the process id equals the kernel thread id of the initial thread, and of no other
// thread in the process.
bool IsMainThread() { return gettid() == getpid(); }

bool IsCurrentThread(TThreadID ThreadId) { return pthread_equal(ThreadId, pthread_self()) != 0; }

// ---------------------------------------------------------------------------------------------
// Calls on the main thread

namespace {

// Lives on the stack of the thread inside Synchronize, which cannot return before Done is set; the
// pointers to it and to Method stay valid until then.
struct TSyncRequest {
  const TThreadMethod* Method;
  std::exception_ptr Failure;
  bool Done = false;
};

// Lock guards Pending, Wake and the Done flag of each request.
struct TSyncQueue {
  std::mutex Lock;
  std::condition_variable Queued;    // the main thread waits for requests
  std::condition_variable Finished;  // callers wait for their request
  std::deque<TSyncRequest*> Pending;
  std::function<void()> Wake;
};

TSyncQueue& SyncQueue() {
  static TSyncQueue queue;
  return queue;
}

}  // namespace

void Synchronize(const TThreadMethod& Method) {
  if (!Method) return;
  if (IsMainThread()) {
    Method();
    return;
  }
  TSyncQueue& q = SyncQueue();
  TSyncRequest request{&Method, nullptr, false};
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(q.Lock);
    q.Pending.push_back(&request);
    // The hook is copied under the lock and called outside it, so it may take the lock itself.
    wake = q.Wake;
  }
  q.Queued.notify_all();
  if (wake) wake();
  {
    std::unique_lock<std::mutex> guard(q.Lock);
    q.Finished.wait(guard, [&] { return request.Done; });
  }
  if (request.Failure) std::rethrow_exception(request.Failure);
}

bool CheckSynchronize(uint32_t Timeout) {
  if (!IsMainThread()) return false;
  TSyncQueue& q = SyncQueue();
  std::deque<TSyncRequest*> batch;
  {
    std::unique_lock<std::mutex> guard(q.Lock);
    if (q.Pending.empty() && Timeout > 0) {
      auto ready = [&] { return !q.Pending.empty(); };
      if (Timeout == INFINITE)
        q.Queued.wait(guard, ready);
      else
        q.Queued.wait_for(guard, std::chrono::milliseconds(Timeout), ready);
    }
    // Takes the whole queue and frees the lock while the methods run. Calls queued meanwhile wait
    // for the next CheckSynchronize.
    batch.swap(q.Pending);
  }
  for (TSyncRequest* r : batch) {
    try {
      (*r->Method)();
    } catch (...) {
      r->Failure = std::current_exception();
    }
    {
      // Once Done is visible the caller may return and destroy the request, so Failure is stored
      // before this and r is not touched afterwards.
      std::lock_guard<std::mutex> guard(q.Lock);
      r->Done = true;
    }
    // All callers share one condition, so each is woken and checks its own Done.
    q.Finished.notify_all();
  }
  return !batch.empty();
}

void SetWakeMainThread(std::function<void()> Hook) {
  TSyncQueue& q = SyncQueue();
  std::lock_guard<std::mutex> guard(q.Lock);
  q.Wake = std::move(Hook);
}

}  // namespace tvx
