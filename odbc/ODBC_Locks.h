// The two locks of the entry frame: the re-entrant call lock of a connection and the spin lock
// of a handle-registry shard. Each rests on one atomic word, so an uncontended take and give
// cost one atomic instruction each; both meet the standard Lockable requirements.
#pragma once

#include <atomic>
#include <cstdint>

namespace tvx {

// A lock for sections of a few dozen instructions (a table lookup): test-and-test-and-set,
// pausing while another thread holds it, then yielding the processor.
class TSpinLock {
 public:
  TSpinLock() = default;
  TSpinLock(const TSpinLock&) = delete;
  TSpinLock& operator=(const TSpinLock&) = delete;

  void lock() noexcept {
    if (!FLocked.exchange(true, std::memory_order_acquire)) return;
    LockContended();
  }
  bool try_lock() noexcept { return !FLocked.exchange(true, std::memory_order_acquire); }
  void unlock() noexcept { FLocked.store(false, std::memory_order_release); }

 private:
  void LockContended() noexcept;

  std::atomic<bool> FLocked{false};
};

// The lock that serialises the calls on one connection and its statements and descriptors.
// The thread that holds it may take it again (the driver calls its own exports) and gives it
// back once per take. A thread that finds it held spins briefly, then sleeps on the state word
// until the holder gives it back.
class TCallLock {
 public:
  TCallLock() = default;
  TCallLock(const TCallLock&) = delete;
  TCallLock& operator=(const TCallLock&) = delete;

  void lock() noexcept {
    if (!try_lock()) LockContended();
  }
  bool try_lock() noexcept {
    const uintptr_t Self = CurrentThread();
    if (FOwner.load(std::memory_order_relaxed) == Self) {
      ++FDepth;
      return true;
    }
    uint32_t Expected = cFree;
    if (!FState.compare_exchange_strong(Expected, cHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      return false;
    FOwner.store(Self, std::memory_order_relaxed);
    FDepth = 1;
    return true;
  }
  void unlock() noexcept {
    if (--FDepth != 0) return;
    FOwner.store(0, std::memory_order_relaxed);
    if (FState.exchange(cFree, std::memory_order_release) == cWaited) WakeOne();
  }

 private:
  enum : uint32_t { cFree, cHeld, cWaited };

  // An identity of the calling thread that no other live thread shares, never 0: the address
  // of its thread control block.
  static uintptr_t CurrentThread() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
    return CurrentThreadId();
#endif
  }
  static uintptr_t CurrentThreadId() noexcept;
  void LockContended() noexcept;
  void WakeOne() noexcept;

  // cFree, cHeld, or cWaited once a thread may sleep on it: then the give wakes one.
  std::atomic<uint32_t> FState{cFree};
  // The holder's identity, 0 when free. Only the holder writes its own identity, and clears it
  // before giving the lock back, so a thread reading its own identity here holds the lock.
  std::atomic<uintptr_t> FOwner{0};
  uint32_t FDepth = 0;  // takes by the holder; read and written only by it
};

}  // namespace tvx
