// The cancellation token: its shared state, callback registrations and waits.
#include "core/CLRClassesCancellation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CLRClassesExceptions.h"

namespace tvx {

namespace {

struct TRegistration {
  TZqCancellationProc Callback;
  void* Data;
  bool operator==(const TRegistration&) const = default;
};

}  // namespace

// Shared by the token and by every thread waiting on it, so that a waiter still returning
// from its wait never touches freed memory.
struct TZqCancellationToken::TState {
  std::atomic<TZqCancellationTokenState> State{ctsInited};
  std::mutex Lock;  // guards Callbacks, Notifier and the state transitions
  std::vector<TRegistration> Callbacks;
  // The thread running the callbacks while the state is ctsNotifying, and the signal that it
  // is done with them.
  std::thread::id Notifier;
  std::condition_variable Notified;
  // The manual-reset event.
  std::mutex EventLock;
  std::condition_variable EventCond;
  bool Signalled = false;
  // Counts the signals, so that a signal releases every thread waiting at that moment even
  // when one of them resets the event before the others run.
  uint64_t Generation = 0;

  void SetEvent() {
    {
      std::lock_guard<std::mutex> guard(EventLock);
      Signalled = true;
      ++Generation;
    }
    EventCond.notify_all();
  }
  void ResetEvent() {
    std::lock_guard<std::mutex> guard(EventLock);
    Signalled = false;
  }
};

TZqCancellationToken::TZqCancellationToken() : FState(std::make_shared<TState>()) {}

TZqCancellationToken::~TZqCancellationToken() { FState->SetEvent(); }

bool TZqCancellationToken::IsCancellationRequested() const {
  return FState->State.load(std::memory_order_acquire) != ctsInited;
}

TZqCancellationTokenState TZqCancellationToken::GetState() const {
  return FState->State.load(std::memory_order_acquire);
}

void TZqCancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException(SOperationCanceled);
}

void TZqCancellationToken::WaitForCancellation(uint32_t Timeout) {
  ThrowIfCancellationRequested();
  // From here on only the shared state is used: the token may be destroyed meanwhile.
  std::shared_ptr<TState> state = FState;
  bool signalled;
  {
    std::unique_lock<std::mutex> guard(state->EventLock);
    const uint64_t generation = state->Generation;
    signalled = state->EventCond.wait_for(guard, std::chrono::milliseconds(Timeout), [&] {
      return state->Signalled || state->Generation != generation;
    });
  }
  if (!signalled) return;
  if (state->State.load(std::memory_order_acquire) != ctsInited)
    throw OperationCanceledException(SOperationCanceled);
  state->ResetEvent();
}

void TZqCancellationToken::Register(TZqCancellationProc Callback, void* Data) {
  if (Callback == nullptr) return;
  bool runNow = false;
  {
    std::lock_guard<std::mutex> guard(FState->Lock);
    if (FState->State.load(std::memory_order_relaxed) != ctsInited) {
      runNow = true;
    } else {
      TRegistration reg{Callback, Data};
      bool found = false;
      for (const TRegistration& r : FState->Callbacks)
        if (r == reg) {
          found = true;
          break;
        }
      if (!found) FState->Callbacks.push_back(reg);
    }
  }
  if (runNow) Callback(Data);
}

void TZqCancellationToken::Unregister(TZqCancellationProc Callback, void* Data) {
  if (Callback == nullptr) return;
  std::shared_ptr<TState> state = FState;
  std::unique_lock<std::mutex> guard(state->Lock);
  auto& list = state->Callbacks;
  TRegistration reg{Callback, Data};
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == reg) {
      list.erase(it);
      return;
    }
  // Not listed: Cancel on another thread may be running it. The caller frees what Data points
  // to once this returns, so wait until the callbacks are done (a callback itself may
  // unregister: on Cancel's own thread there is no wait).
  state->Notified.wait(guard, [&] {
    return state->State.load(std::memory_order_relaxed) != ctsNotifying ||
           state->Notifier == std::this_thread::get_id();
  });
}

void TZqCancellationToken::Cancel() {
  // The callbacks may destroy the token: keep the state alive until the end.
  std::shared_ptr<TState> state = FState;
  std::vector<TRegistration> local;
  {
    std::lock_guard<std::mutex> guard(state->Lock);
    if (state->State.load(std::memory_order_relaxed) != ctsInited) return;
    // The state first: a waiter that sees the signal must also see the cancellation.
    state->State.store(ctsNotifying, std::memory_order_release);
    state->Notifier = std::this_thread::get_id();
    state->SetEvent();
    local.swap(state->Callbacks);
  }
  // Also when a callback raises something other than Exception: Unregister waits for this.
  struct TDone {
    TState& State;
    ~TDone() {
      {
        std::lock_guard<std::mutex> guard(State.Lock);
        State.State.store(ctsCanceled, std::memory_order_release);
        State.Notifier = std::thread::id();
      }
      State.Notified.notify_all();
    }
  };
  std::vector<std::unique_ptr<Exception>> failures;
  {
    TDone done{*state};
    for (const TRegistration& r : local) {
      try {
        r.Callback(r.Data);
      } catch (const Exception& e) {
        failures.push_back(ConvertException(&e));
      }
    }
  }
  if (!failures.empty()) throw AggregateException(std::move(failures));
}

void TZqCancellationToken::Reset() {
  {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->State.store(ctsInited, std::memory_order_release);
    FState->Callbacks.clear();
  }
  FState->ResetEvent();
}

}  // namespace tvx
