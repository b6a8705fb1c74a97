// TZqCancellationToken: lets one thread ask long-running work on other threads to stop.
// Included from CLRClasses.h; the exceptions it raises are in CLRClassesExceptions.h.
#pragma once

#include <cstdint>
#include <memory>

namespace tvx {

enum TZqCancellationTokenState : uint8_t { ctsInited = 0, ctsNotifying = 1, ctsCanceled = 2 };

// A registration: a procedure taking one pointer, and that pointer.
using TZqCancellationProc = void (*)(void* Data);

class TZqCancellationToken {
 public:
  TZqCancellationToken();
  // Signals the event so that every waiter wakes; waiters keep the shared state alive.
  ~TZqCancellationToken();
  TZqCancellationToken(const TZqCancellationToken&) = delete;
  TZqCancellationToken& operator=(const TZqCancellationToken&) = delete;

  // The state is not ctsInited (read without the lock).
  bool IsCancellationRequested() const;
  bool CanBeCanceled() const { return true; }
  TZqCancellationTokenState GetState() const;
  // Raises OperationCanceledException ("Operation canceled") once cancellation was requested.
  void ThrowIfCancellationRequested() const;
  // Waits up to Timeout milliseconds for the event; a time-out returns normally. A signal
  // raises when cancellation was requested, otherwise resets the event and returns.
  void WaitForCancellation(uint32_t Timeout);
  // Stores (Callback, Data) once; after cancellation calls it at once instead.
  void Register(TZqCancellationProc Callback, void* Data);
  // Removes the first registration equal to (Callback, Data). When it is no longer listed
  // because Cancel on another thread is running the callbacks, waits until they are done, so
  // that the caller may free Data on return.
  void Unregister(TZqCancellationProc Callback, void* Data);
  // Signals, runs the callbacks outside the lock in registration order and raises one
  // AggregateException with the converted failures of the callbacks; a second call is a no-op.
  void Cancel();
  // Back to ctsInited with no callbacks; the event is reset.
  void Reset();

  struct TState;

 private:
  std::shared_ptr<TState> FState;
};

}  // namespace tvx
