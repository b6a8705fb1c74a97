// The base of every ODBC handle (owner, child list, diagnostic records), the registry of live
// handles, the string arguments and results of the exports, and the common entry frame.
#pragma once

#include <sql.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "odbc/ODBC_Errors.h"
#include "odbc/ODBC_Locks.h"

namespace tvx {

// What every diagnostic message starts with.
inline constexpr std::string_view cMessagePrefix = "[Torvex][ODBC]";

// One diagnostic record.
struct TODBCError {
  int64_t RowNumber = -1;     // 1-based row of the row set, -1 for none
  int32_t ColumnNumber = -1;  // 1-based column or parameter, -1 for none
  TSQLState State = ssSuccess;
  std::string Message;  // empty: the state's default message
};

// Holds a counted reference to a handle; the handle's memory goes with the last reference.
template <typename T>
class TODBCRef {
 public:
  TODBCRef() = default;
  // Takes over a reference the caller already holds.
  static TODBCRef Adopt(T* Obj) noexcept {
    TODBCRef R;
    R.FObj = Obj;
    return R;
  }
  TODBCRef(const TODBCRef& Other) noexcept : FObj(Other.FObj) {
    if (FObj) FObj->AddRef();
  }
  TODBCRef(TODBCRef&& Other) noexcept : FObj(std::exchange(Other.FObj, nullptr)) {}
  TODBCRef& operator=(TODBCRef Other) noexcept {
    std::swap(FObj, Other.FObj);
    return *this;
  }
  ~TODBCRef() {
    if (FObj) FObj->Release();
  }
  T* Get() const noexcept { return FObj; }
  T* operator->() const noexcept { return FObj; }
  T& operator*() const noexcept { return *FObj; }
  explicit operator bool() const noexcept { return FObj != nullptr; }
  // Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(FObj, nullptr); }

 private:
  T* FObj = nullptr;
};

// Base of every handle. The memory is counted: the registry, the owner's child list and each
// call that validated the handle hold a reference, so a handle freed by one thread stays valid
// memory for another that is still inside a call on it.
//
// Locks, outermost first: a connection's call lock (held through a call), a child list, a
// registry shard; the diagnostics lock is innermost. Each is held only for its own step and
// none is ever taken in the other direction.
class TODBCObject {
 public:
  TODBCObject(SQLSMALLINT HandleType, TODBCObject* Owner);
  virtual ~TODBCObject();
  TODBCObject(const TODBCObject&) = delete;
  TODBCObject& operator=(const TODBCObject&) = delete;

  SQLSMALLINT GetHandleType() const noexcept { return FHandleType; }
  TODBCObject* GetOwner() const noexcept { return FOwner; }

  void AddRef() noexcept { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }

  // Enters a constructed handle into LiveHandles and its owner's child list. Raises when the
  // owner is being freed; the handle is then not registered.
  void Register();
  // Frees the handle: out of LiveHandles, out of the owner's list, children freed, diagnostics
  // cleared. False when another thread freed it first. The memory goes at the last reference.
  bool Free() noexcept;

  // Children
  size_t ChildCount() const;
  TODBCRef<TODBCObject> GetChild(size_t Index) const;  // empty past the end
  void FreeChildren() noexcept;
  // A handle that outlives the freeing of its children (a connection that disconnects) takes
  // new ones again.
  void ReopenChildren() noexcept;
  // Calls Visit(child) for each child under the child-list lock; Visit takes no handle lock.
  template <typename F>
  void ForEachChild(F&& Visit) const {
    std::lock_guard Guard(FChildLock);
    for (TODBCObject* Child : FChildren) Visit(*Child);
  }

  // Diagnostics
  void AddError(int64_t RowNumber, int32_t ColumnNumber, TSQLState State,
                std::string_view Message) noexcept;
  void PostState(TSQLState State) noexcept {
    if (State != ssSuccess) AddError(-1, -1, State, {});
  }
  void PostError(TSQLState State, std::string_view Message) noexcept {
    AddError(-1, -1, State, Message);
  }
  void ClearErrors() noexcept {
    // A call on a handle without records (nearly every call) clears nothing.
    if (FHasErrors.load(std::memory_order_acquire)) ClearRecords();
  }
  // Record RecNumber (1-based) with its message completed; false when there is none.
  bool GetDiagRec(int32_t RecNumber, TODBCError& Record) const;
  TSQLState GetRowMaxState(int64_t RowNumber) const;
  size_t ErrorCount() const;
  TSQLState GetMaxState() const noexcept { return FMaxState.load(std::memory_order_acquire); }
  // "[" + the DBMS name of the root environment + "]", or empty.
  std::string GetDbmsPrefix() const;

  // The ODBC version whose SQLSTATEs the handle's diagnostics are read in.
  virtual int32_t GetODBCVersion() const;
  // The DBMS name a root handle gives its descendants' messages; empty for none.
  virtual std::string_view GetDbmsName() const { return {}; }
  // The lock that serialises calls on the handle's connection; none for an environment.
  virtual TCallLock* GetCallLock() noexcept { return nullptr; }

 private:
  void Destroy() noexcept;
  void ClearRecords() noexcept;
  void AddChild(TODBCObject* Child);
  void RemoveChild(TODBCObject* Child) noexcept;

  const SQLSMALLINT FHandleType;
  TODBCObject* const FOwner;  // counted: an owner outlives the memory of its children
  std::atomic<int32_t> FRefCount{1};

  mutable std::mutex FChildLock;
  std::vector<TODBCObject*> FChildren;  // each entry holds a reference
  bool FChildrenClosed = false;         // set when freeing starts: no new children

  mutable std::mutex FErrorLock;
  std::vector<TODBCError> FErrors;  // by decreasing state, equal states in posting order
  std::atomic<TSQLState> FMaxState{ssSuccess};
  // Set while FErrors may hold records: a call on a handle without any clears nothing.
  std::atomic<bool> FHasErrors{false};
};

// The live-handle registry: constant-initialised, its tables freed by FreeLiveHandles.
class TLiveHandles;
TLiveHandles& LiveHandles();
// The handle with a reference added (pinned), or null when Handle is not a live handle.
TODBCObject* PinLiveHandle(const void* Handle) noexcept;
// The same, the reference held.
inline TODBCRef<TODBCObject> PinHandle(const void* Handle) noexcept {
  return TODBCRef<TODBCObject>::Adopt(PinLiveHandle(Handle));
}
// Frees the handles that are still live (at library unload; at a process exit it leaves them).
void FreeLiveHandles() noexcept;

// The handle check of the exports: live and of class T (or derived), pinned; the diagnostics
// cleared when ClearDiagnostics is set. Empty on failure; nothing is posted.
template <typename T>
TODBCRef<T> ValidateHandle(const void* Handle, bool ClearDiagnostics) noexcept {
  static_assert(std::is_base_of_v<TODBCObject, T>);
  TODBCObject* Obj = PinLiveHandle(Handle);
  if (!Obj) return {};
  if (Obj->GetHandleType() != T::cHandleType) {
    Obj->Release();
    return {};
  }
  if (ClearDiagnostics) Obj->ClearErrors();
  return TODBCRef<T>::Adopt(static_cast<T*>(Obj));
}

// SQL_SUCCESS, SQL_SUCCESS_WITH_INFO for a warning, SQL_ERROR for anything higher.
inline SQLRETURN SQLReturnFromState(TSQLState State) noexcept {
  if (State == ssSuccess) return SQL_SUCCESS;
  return State <= cLastWarning ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

// Reads a string argument: null gives ssHY009, a negative length other than SQL_NTS ssHY090.
TSQLState ReadInString(const SQLCHAR* Text, int32_t Length, std::string& Value);
// Writes a string result and its full length in bytes. Truncation (ss01004) cuts at a UTF-8
// character boundary; a null buffer writes nothing and only reports the length.
TSQLState WriteOutString(std::string_view Value, SQLCHAR* Buffer, int32_t BufferLength,
                         size_t& TotalLength) noexcept;

// Stores a length through an application pointer of the signature's width, when not null.
template <typename TLen>
void StoreLength(TLen* Target, size_t Length) noexcept {
  if (!Target) return;
  constexpr size_t Max = static_cast<size_t>(std::numeric_limits<TLen>::max());
  *Target = static_cast<TLen>(Length > Max ? Max : Length);
}

// Work that returns this has its result derived from the highest state posted.
inline constexpr SQLRETURN cReturnFromState = SHRT_MIN;

// The common frame of an export on a handle of class T: the handle check, the connection's
// call lock (unless TakeCallLock is off), the clearing of the handle's diagnostics, then Work in
// a guarded section that posts an exception as Failure with its message. The diagnostics are
// cleared under the call lock, so a call never answers with another call's records.
template <typename T, typename F>
SQLRETURN Guarded(SQLHANDLE Handle, F&& Work, TSQLState Failure = ssHY000,
                  bool TakeCallLock = true) noexcept {
  TODBCRef<T> Obj = ValidateHandle<T>(Handle, false);
  if (!Obj) return SQL_INVALID_HANDLE;
  std::unique_lock<TCallLock> Lock;
  if (TCallLock* CallLock = TakeCallLock ? Obj->GetCallLock() : nullptr)
    Lock = std::unique_lock(*CallLock);
  Obj->ClearErrors();
  try {
    SQLRETURN Result = Work(*Obj);
    if (Result != cReturnFromState) return Result;
  } catch (const std::exception& E) {
    Obj->PostError(Failure, E.what());
  } catch (...) {
    Obj->PostError(Failure, {});
  }
  return SQLReturnFromState(Obj->GetMaxState());
}

// Posts State and answers SQL_ERROR: the early exits of the frame.
inline SQLRETURN Fail(TODBCObject& Obj, TSQLState State) noexcept {
  Obj.PostState(State);
  return SQL_ERROR;
}

}  // namespace tvx
