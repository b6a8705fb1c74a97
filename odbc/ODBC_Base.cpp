// Handles: counted lifetime, the sharded live-handle registry, child lists and diagnostics;
// the reading and writing of string arguments.
#include "odbc/ODBC_Base.h"

#include <array>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "core/Rtl.h"

namespace tvx {

namespace {

inline constexpr TResString SOwnerBeingFreed{"odbc_base.sownerbeingfreed",
                                             "The owning handle is being freed"};

}  // namespace

// A set of live handles split into shards, each with its own lock, so that calls on different
// handles rarely wait for one another. A shard lock is held only for one lookup or change and
// never while another lock is taken.
class TLiveHandles {
 public:
  void Add(TODBCObject* Obj) {
    TShard& S = ShardOf(Obj);
    std::lock_guard Guard(S.Lock);
    if (S.Handles.insert(Obj).second) Obj->AddRef();
  }
  // True when Obj was live; the registry's reference then passes to the caller.
  bool Remove(TODBCObject* Obj) noexcept {
    TShard& S = ShardOf(Obj);
    std::lock_guard Guard(S.Lock);
    return S.Handles.erase(Obj) == 1;
  }
  TODBCRef<TODBCObject> Pin(const void* Handle) noexcept {
    // The pointer is only compared, never followed, until it is found.
    auto* Obj = static_cast<TODBCObject*>(const_cast<void*>(Handle));
    TShard& S = ShardOf(Obj);
    std::lock_guard Guard(S.Lock);
    if (S.Handles.find(Obj) == S.Handles.end()) return {};
    Obj->AddRef();
    return TODBCRef<TODBCObject>::Adopt(Obj);
  }
  std::vector<TODBCRef<TODBCObject>> PinRoots() {
    std::vector<TODBCRef<TODBCObject>> Roots;
    for (TShard& S : FShards) {
      std::lock_guard Guard(S.Lock);
      for (TODBCObject* Obj : S.Handles) {
        if (Obj->GetOwner()) continue;
        Obj->AddRef();
        Roots.push_back(TODBCRef<TODBCObject>::Adopt(Obj));
      }
    }
    return Roots;
  }

 private:
  struct TShard {
    std::mutex Lock;
    std::unordered_set<TODBCObject*> Handles;
  };
  static constexpr size_t cShardCount = 16;

  TShard& ShardOf(const TODBCObject* Obj) noexcept {
    // Heap blocks are 16-byte aligned: the low bits carry nothing.
    return FShards[(reinterpret_cast<uintptr_t>(Obj) >> 4) % cShardCount];
  }

  std::array<TShard, cShardCount> FShards;
};

TLiveHandles& LiveHandles() {
  static TLiveHandles Handles;
  return Handles;
}

TODBCRef<TODBCObject> PinHandle(const void* Handle) noexcept {
  if (!Handle) return {};
  return LiveHandles().Pin(Handle);
}

void FreeLiveHandles() noexcept {
  try {
    for (auto& Root : LiveHandles().PinRoots()) Root->Free();
  } catch (...) {
    // Out of memory while listing: what is left is reclaimed by the process.
  }
}

// TODBCObject

TODBCObject::TODBCObject(SQLSMALLINT HandleType, TODBCObject* Owner)
    : FHandleType(HandleType), FOwner(Owner) {
  if (FOwner) FOwner->AddRef();
}

TODBCObject::~TODBCObject() {
  if (FOwner) FOwner->Release();
}

void TODBCObject::Release() noexcept {
  if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void TODBCObject::Register() {
  if (FOwner)
    FOwner->AddChild(this);
  else
    LiveHandles().Add(this);
}

void TODBCObject::AddChild(TODBCObject* Child) {
  // Under the child lock, so that an owner being freed either sees the child in its list or
  // refuses it: a child is never live without an owner that will free it.
  std::lock_guard Guard(FChildLock);
  if (FChildrenClosed) throw Exception(SOwnerBeingFreed);
  FChildren.reserve(FChildren.size() + 1);
  LiveHandles().Add(Child);
  FChildren.push_back(Child);
  Child->AddRef();
}

void TODBCObject::RemoveChild(TODBCObject* Child) noexcept {
  bool Found = false;
  {
    std::lock_guard Guard(FChildLock);
    for (auto It = FChildren.begin(); It != FChildren.end(); ++It) {
      if (*It == Child) {
        FChildren.erase(It);
        Found = true;
        break;
      }
    }
  }
  // The caller holds a reference of its own, so this never frees the child's memory.
  if (Found) Child->Release();
}

bool TODBCObject::Free() noexcept {
  // The caller holds a reference, so the memory (and the call lock in it) outlives this call.
  std::unique_lock<std::recursive_mutex> Lock;
  if (std::recursive_mutex* CallLock = GetCallLock()) {
    try {
      Lock = std::unique_lock(*CallLock);
    } catch (...) {
      return false;
    }
  }
  if (!LiveHandles().Remove(this)) return false;
  if (FOwner) FOwner->RemoveChild(this);
  FreeChildren();
  ClearErrors();
  Release();  // the registry's reference
  return true;
}

size_t TODBCObject::ChildCount() const {
  std::lock_guard Guard(FChildLock);
  return FChildren.size();
}

TODBCRef<TODBCObject> TODBCObject::GetChild(size_t Index) const {
  std::lock_guard Guard(FChildLock);
  if (Index >= FChildren.size()) return {};
  FChildren[Index]->AddRef();
  return TODBCRef<TODBCObject>::Adopt(FChildren[Index]);
}

void TODBCObject::FreeChildren() noexcept {
  std::vector<TODBCObject*> Children;
  {
    std::lock_guard Guard(FChildLock);
    FChildrenClosed = true;
    Children.swap(FChildren);
  }
  // Each entry's reference keeps the child's memory while it is freed.
  for (TODBCObject* Child : Children) {
    Child->Free();
    Child->Release();
  }
}

void TODBCObject::ReopenChildren() noexcept {
  std::lock_guard Guard(FChildLock);
  FChildrenClosed = false;
}

void TODBCObject::AddError(int64_t RowNumber, int32_t ColumnNumber, TSQLState State,
                           std::string_view Message) noexcept {
  std::lock_guard Guard(FErrorLock);
  FHasErrors.store(true, std::memory_order_relaxed);
  try {
    auto It = FErrors.begin();
    while (It != FErrors.end() && It->State >= State) ++It;
    FErrors.insert(It, TODBCError{RowNumber, ColumnNumber, State, std::string(Message)});
  } catch (...) {
    // Out of memory: the record is lost, the return code still reflects the state.
  }
  if (State > FMaxState.load(std::memory_order_relaxed))
    FMaxState.store(State, std::memory_order_release);
}

void TODBCObject::ClearErrors() noexcept {
  // Records are posted under the lock with the flag set first, so a clear racing a post
  // either sees the flag or comes before the record, as it would with the lock. The flag
  // drops last: a caller that reads it down also sees the records and the state gone.
  if (!FHasErrors.load(std::memory_order_acquire)) return;
  std::vector<TODBCError> Old;
  std::lock_guard Guard(FErrorLock);
  Old.swap(FErrors);
  FMaxState.store(ssSuccess, std::memory_order_release);
  FHasErrors.store(false, std::memory_order_release);
}

bool TODBCObject::GetDiagRec(int32_t RecNumber, TODBCError& Record) const {
  {
    std::lock_guard Guard(FErrorLock);
    if (RecNumber < 1 || static_cast<size_t>(RecNumber) > FErrors.size()) {
      Record = TODBCError{};
      return false;
    }
    Record = FErrors[static_cast<size_t>(RecNumber) - 1];
  }
  std::string Text(cMessagePrefix);
  if (Record.Message.empty()) {
    Text += GetSQLStateInfo(Record.State).DefaultMessage;
  } else {
    Text += GetDbmsPrefix();
    Text += Record.Message;
  }
  Record.Message = std::move(Text);
  return true;
}

TSQLState TODBCObject::GetRowMaxState(int64_t RowNumber) const {
  std::lock_guard Guard(FErrorLock);
  TSQLState Max = ssSuccess;
  for (const TODBCError& E : FErrors)
    if (E.RowNumber == RowNumber && E.State > Max) Max = E.State;
  return Max;
}

size_t TODBCObject::ErrorCount() const {
  std::lock_guard Guard(FErrorLock);
  return FErrors.size();
}

std::string TODBCObject::GetDbmsPrefix() const {
  const TODBCObject* Root = this;
  while (Root->FOwner) Root = Root->FOwner;
  std::string_view Name = Root->GetDbmsName();
  if (Name.empty()) return {};
  return "[" + std::string(Name) + "]";
}

int32_t TODBCObject::GetODBCVersion() const { return FOwner ? FOwner->GetODBCVersion() : 3; }

// Return codes and strings

SQLRETURN SQLReturnFromState(TSQLState State) noexcept {
  if (State == ssSuccess) return SQL_SUCCESS;
  if (State <= cLastWarning) return SQL_SUCCESS_WITH_INFO;
  return SQL_ERROR;
}

TSQLState ReadInString(const SQLCHAR* Text, int32_t Length, std::string& Value) {
  Value.clear();
  if (!Text) return ssHY009;
  const char* Chars = reinterpret_cast<const char*>(Text);
  if (Length == SQL_NTS) {
    Value.assign(Chars);
  } else if (Length < 0) {
    return ssHY090;
  } else {
    Value.assign(Chars, static_cast<size_t>(Length));
  }
  return ssSuccess;
}

TSQLState WriteOutString(std::string_view Value, SQLCHAR* Buffer, int32_t BufferLength,
                         size_t& TotalLength) noexcept {
  TotalLength = Value.size();
  if (!Buffer) return ssSuccess;
  if (BufferLength < 0) return ssHY090;
  if (BufferLength == 0) return ss01004;
  size_t Count = Value.size();
  TSQLState Outcome = ssSuccess;
  if (Count > static_cast<size_t>(BufferLength) - 1) {
    Count = static_cast<size_t>(BufferLength) - 1;
    // Back over the continuation bytes of a character that does not fit whole.
    for (int Step = 0; Step < 3 && Count > 0 && (static_cast<uint8_t>(Value[Count]) & 0xC0) == 0x80;
         ++Step)
      --Count;
    Outcome = ss01004;
  }
  if (Count) std::memcpy(Buffer, Value.data(), Count);
  Buffer[Count] = 0;
  return Outcome;
}

}  // namespace tvx
