// Locks of the run-time: a critical section that also meets the standard Lockable
// requirements, so that std::lock_guard and std::unique_lock work with it. Like the platform's
// critical section it is re-entrant: the thread that holds it may enter it again and leaves it
// once per entry.
#pragma once

#include <mutex>

namespace tvx {

class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  bool TryEnter() { return FLock.try_lock(); }
  void Acquire() { FLock.lock(); }
  void Release() { FLock.unlock(); }

  void lock() { FLock.lock(); }
  void unlock() { FLock.unlock(); }
  bool try_lock() { return FLock.try_lock(); }

 private:
  std::recursive_mutex FLock;
};

// Holds a critical section for a scope.
using TCriticalSectionGuard = std::lock_guard<TCriticalSection>;

}  // namespace tvx
