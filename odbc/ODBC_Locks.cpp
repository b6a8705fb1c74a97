// The waiting paths of the frame's locks, taken only when another thread holds the lock.
#include "odbc/ODBC_Locks.h"

#include <pthread.h>

#include <thread>

namespace tvx {

namespace {

// Pauses before the next look at a lock word: less power, and the holder's core gets the line.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A registry section lasts tens of nanoseconds: a few looks, then the holder was descheduled.
constexpr unsigned cSpinsBeforeYield = 16;
// A call lasts long: spin only for a holder that is just leaving, then sleep.
constexpr unsigned cSpinsBeforeSleep = 64;

}  // namespace

void TSpinLock::LockContended() noexcept {
  unsigned Spins = 0;
  do {
    while (FLocked.load(std::memory_order_relaxed)) {
      if (Spins < cSpinsBeforeYield) {
        ++Spins;
        CpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
  } while (FLocked.exchange(true, std::memory_order_acquire));
}

uintptr_t TCallLock::CurrentThreadId() noexcept { return static_cast<uintptr_t>(pthread_self()); }

void TCallLock::LockContended() noexcept {
  bool Taken = false;
  for (unsigned Spin = 0; !Taken && Spin < cSpinsBeforeSleep; ++Spin) {
    CpuRelax();
    uint32_t Expected = cFree;
    Taken = FState.load(std::memory_order_relaxed) == cFree &&
            FState.compare_exchange_weak(Expected, cHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  // From here on the word says that a thread may sleep on it, so the holder's give wakes one;
  // a thread woken takes it in the same state, since others may still be asleep.
  if (!Taken)
    while (FState.exchange(cWaited, std::memory_order_acquire) != cFree)
      FState.wait(cWaited, std::memory_order_relaxed);
  FOwner.store(CurrentThread(), std::memory_order_relaxed);
  FDepth = 1;
}

void TCallLock::WakeOne() noexcept { FState.notify_one(); }

}  // namespace tvx
