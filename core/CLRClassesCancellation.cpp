// The cancellation token: its shared state, callback registrations and waits.
#include "core/CLRClassesCancellation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
  std::mutex Lock;  // guards Callbacks and the state transitions
  std::vector<TRegistration> Callbacks;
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
  std::lock_guard<std::mutex> guard(FState->Lock);
  auto& list = FState->Callbacks;
  TRegistration reg{Callback, Data};
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == reg) {
      list.erase(it);
      break;
    }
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
    state->SetEvent();
    local.swap(state->Callbacks);
  }
  std::vector<std::unique_ptr<Exception>> failures;
  for (const TRegistration& r : local) {
    try {
      r.Callback(r.Data);
    } catch (const Exception& e) {
      failures.push_back(ConvertException(&e));
    }
  }
  {
    std::lock_guard<std::mutex> guard(state->Lock);
    state->State.store(ctsCanceled, std::memory_order_release);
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
