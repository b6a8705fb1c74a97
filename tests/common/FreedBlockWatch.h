// Watches the heap's free list for a byte pattern: the including executable replaces the global
// operator new and delete, and while FreedBlocksHolding runs its body, every freed block is
// searched for the pattern. Include it from exactly one source file of an executable.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

namespace tvx::test {

inline std::atomic<bool> gWatching{false};
inline unsigned char gPattern[64];
inline size_t gPatternLength = 0;
inline std::atomic<int> gFreedWithPattern{0};

inline void CheckFreed(void* P) {
  if (P == nullptr || !gWatching.load(std::memory_order_relaxed)) return;
  const size_t n = malloc_usable_size(P);
  if (n >= gPatternLength && memmem(P, n, gPattern, gPatternLength) != nullptr)
    gFreedWithPattern.fetch_add(1, std::memory_order_relaxed);
}

// The blocks freed while Body runs that still hold Pattern (at most 64 bytes).
template <class F>
int FreedBlocksHolding(std::span<const uint8_t> Pattern, F Body) {
  gPatternLength = Pattern.size() < sizeof gPattern ? Pattern.size() : sizeof gPattern;
  std::memcpy(gPattern, Pattern.data(), gPatternLength);
  gFreedWithPattern = 0;
  gWatching = true;
  Body();
  gWatching = false;
  return gFreedWithPattern.load();
}

}  // namespace tvx::test

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  tvx::test::CheckFreed(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  tvx::test::CheckFreed(p);
  std::free(p);
}
