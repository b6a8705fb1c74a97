// Owners for malloc'ed blocks and counted objects, and a scope that pairs BeginUpdate with
// EndUpdate.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

namespace tvx {

struct TFreeDeleter {
  void operator()(void* P) const noexcept { std::free(P); }
};

// Owns a malloc'ed block, page or piece until release() hands it to the list that frees it:
// release only once the block is linked, so a failure before that frees it.
template <typename T = uint8_t>
using TRawBlock = std::unique_ptr<T, TFreeDeleter>;

// Holds one count of a counted object (AddRef/Release: TSharedObject, a variant array) and
// drops it at the end of its life. Adopt takes over a count the caller holds, such as the
// first count of a new object; Share adds one.
template <typename T>
class TSharedRef {
 public:
  TSharedRef() noexcept = default;
  static TSharedRef Adopt(T* Obj) noexcept { return TSharedRef(Obj); }
  static TSharedRef Share(T* Obj) noexcept {
    if (Obj) Obj->AddRef();
    return TSharedRef(Obj);
  }
  TSharedRef(const TSharedRef& Other) noexcept : TSharedRef(Share(Other.FObj).Release()) {}
  TSharedRef(TSharedRef&& Other) noexcept : FObj(Other.Release()) {}
  TSharedRef& operator=(TSharedRef Other) noexcept {
    std::swap(FObj, Other.FObj);
    return *this;
  }
  ~TSharedRef() {
    if (FObj) FObj->Release();
  }

  T* Get() const noexcept { return FObj; }
  T* operator->() const noexcept { return FObj; }
  T& operator*() const noexcept { return *FObj; }
  explicit operator bool() const noexcept { return FObj != nullptr; }
  // Hands the count to the caller.
  T* Release() noexcept { return std::exchange(FObj, nullptr); }

 private:
  explicit TSharedRef(T* Obj) noexcept : FObj(Obj) {}
  T* FObj = nullptr;
};

// Calls BeginUpdate now and EndUpdate at the end of the scope, also when the scope raises. A
// failure of EndUpdate while another one propagates is dropped: the first failure wins.
template <typename T>
class TUpdateScope {
 public:
  explicit TUpdateScope(T& Target) : FTarget(Target), FUncaught(std::uncaught_exceptions()) {
    FTarget.BeginUpdate();
  }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;
  ~TUpdateScope() noexcept(false) {
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FTarget.EndUpdate();
      } catch (...) {
      }
    } else {
      FTarget.EndUpdate();
    }
  }

 private:
  T& FTarget;
  int FUncaught;
};

}  // namespace tvx
