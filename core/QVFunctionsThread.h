// Thread helpers: events, thread identity and calls run on the main thread.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tvx {

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// An event object: manual-reset events stay set until ResetEvent; auto-reset events let one
// waiter through and reset themselves.
class TEvent {
 public:
  TEvent(bool ManualReset, bool InitialState)
      : FManualReset(ManualReset), FSignaled(InitialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  bool IsSet() const;
  // Waits up to Timeout milliseconds (INFINITE: without limit).
  TWaitResult WaitFor(uint32_t Timeout = INFINITE);

 private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FManualReset;
  bool FSignaled;
};

// A new unnamed manual-reset event with that initial state.
std::unique_ptr<TEvent> CreateEvent(bool InitialState);

using TThreadID = pthread_t;
TThreadID GetCurrentThreadId();
// The calling thread is the process's main thread.
bool IsMainThread();
// ThreadId is the calling thread's id.
bool IsCurrentThread(TThreadID ThreadId);

using TThreadMethod = std::function<void()>;
// Runs Method on the main thread and waits for it; on the main thread it runs at once. An
// exception of Method is raised again in the caller. Another thread's call runs only when the
// main thread calls CheckSynchronize (the wake-up hook tells it to).
void Synchronize(const TThreadMethod& Method);
// On the main thread: runs the queued calls, waiting up to Timeout milliseconds for the first;
// answers whether any ran. Elsewhere it does nothing and answers False.
bool CheckSynchronize(uint32_t Timeout = 0);
// Called (from the queuing thread) whenever a call is queued for the main thread.
void SetWakeMainThread(std::function<void()> Hook);

}  // namespace tvx
