// Handles: counted lifetime, the sharded live-handle registry, child lists and diagnostics;
// the reading and writing of string arguments.
#include "odbc/ODBC_Base.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "core/Rtl.h"

namespace tvx {

namespace {

inline constexpr TResString SOwnerBeingFreed{"odbc_base.sownerbeingfreed",
                                             "The owning handle is being freed"};

}  // namespace

// The set of live handles, split into shards by a hash of the pointer so that calls on
// different handles rarely meet on one lock. A shard is an open-addressed table of pointers
// with linear probing, kept at most half full so that every probe ends at an empty slot;
// removal moves the entries behind the hole back instead of leaving tombstones. A shard lock
// is held only for one lookup or change (and the rare resize) and never while another lock is
// taken.
//
// The registry is constant-initialised and has no destructor, so it is whole whenever the
// library's stop runs, which comes after the static destructors at an unload and at an exit.
class TLiveHandles {
 public:
  constexpr TLiveHandles() = default;

  void Add(TODBCObject* Obj) {
    const uint64_t H = Hash(Obj);
    TShard& S = ShardOf(H);
    std::lock_guard Guard(S.Lock);
    // Grown before the entry goes in: an allocation failure leaves the table as it was.
    if (!S.Slots)
      S.Rehash(NewSlots(cMinSlots), cMinSlots);
    else if ((S.Count + 1) * 2 > S.SlotCount())
      S.Rehash(NewSlots(S.SlotCount() * 2), S.SlotCount() * 2);
    TODBCObject*& Slot = S.Slots[S.Find(H, Obj)];
    if (Slot) return;
    Slot = Obj;
    ++S.Count;
    Obj->AddRef();
  }
  // True when Obj was live; the registry's reference then passes to the caller.
  bool Remove(TODBCObject* Obj) noexcept {
    const uint64_t H = Hash(Obj);
    TShard& S = ShardOf(H);
    std::lock_guard Guard(S.Lock);
    if (!S.Slots) return false;
    const size_t At = S.Find(H, Obj);
    if (!S.Slots[At]) return false;
    S.Erase(At);
    --S.Count;
    // Shrunk to half when an eighth full, so a burst of handles does not keep its table.
    const size_t Half = S.SlotCount() / 2;
    if (Half >= cMinSlots && S.Count * 8 < S.SlotCount())
      if (TODBCObject** Smaller = new (std::nothrow) TODBCObject*[Half]()) S.Rehash(Smaller, Half);
    return true;
  }
  // Handle with a reference added, or null when it is not live.
  TODBCObject* Pin(const void* Handle) noexcept {
    // The pointer is only compared, never followed, until it is found.
    if (!Handle) return nullptr;
    const uint64_t H = Hash(Handle);
    TShard& S = ShardOf(H);
    // Taken outright when free; the waiting path is a call of its own so that the common one
    // saves no registers.
    if (!S.Lock.try_lock()) [[unlikely]]
      return PinContended(S, H, Handle);
    TODBCObject* Obj = S.Lookup(H, Handle);
    S.Lock.unlock();
    return Obj;
  }
  std::vector<TODBCRef<TODBCObject>> PinRoots() {
    std::vector<TODBCRef<TODBCObject>> Roots;
    for (TShard& S : FShards) {
      std::lock_guard Guard(S.Lock);
      for (size_t I = 0; S.Slots && I < S.SlotCount(); ++I) {
        TODBCObject* Obj = S.Slots[I];
        if (!Obj || Obj->GetOwner()) continue;
        Obj->AddRef();
        Roots.push_back(TODBCRef<TODBCObject>::Adopt(Obj));
      }
    }
    return Roots;
  }
  // Frees the tables; entries still in them are forgotten (the library is going).
  void Clear() noexcept {
    for (TShard& S : FShards) {
      std::lock_guard Guard(S.Lock);
      delete[] std::exchange(S.Slots, nullptr);
      S.Mask = S.Count = 0;
    }
  }

 private:
  static constexpr unsigned cShardBits = 6;
  static constexpr size_t cMinSlots = 16;

  // Fibonacci hashing: the high bits of the product mix every bit of the pointer. The top bits
  // pick the shard, the bits below them the home slot.
  static uint64_t Hash(const void* Ptr) noexcept {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Ptr)) * 0x9E3779B97F4A7C15ull;
  }
  static size_t Home(uint64_t H, size_t Mask) noexcept {
    return static_cast<size_t>(H >> 20) & Mask;
  }
  static TODBCObject** NewSlots(size_t Count) { return new TODBCObject*[Count](); }

  struct alignas(64) TShard {
    TSpinLock Lock;
    size_t Mask = 0;  // slot count - 1, while Slots is set
    size_t Count = 0;
    TODBCObject** Slots = nullptr;  // owned; null until the first entry

    size_t SlotCount() const noexcept { return Mask + 1; }
    // The slot that holds Ptr, or the empty slot where its probe ends.
    size_t Find(uint64_t H, const void* Ptr) const noexcept {
      size_t I = Home(H, Mask);
      while (Slots[I] && Slots[I] != Ptr) I = (I + 1) & Mask;
      return I;
    }
    // Under the lock: the entry for Handle with a reference added, or null.
    TODBCObject* Lookup(uint64_t H, const void* Handle) const noexcept {
      if (!Slots) return nullptr;
      TODBCObject* Obj = Slots[Find(H, Handle)];
      if (Obj) Obj->AddRef();
      return Obj;
    }
    // Empties slot At and moves back each entry of the run behind it whose home does not lie
    // between the hole and the entry.
    void Erase(size_t At) noexcept {
      for (size_t J = At;;) {
        J = (J + 1) & Mask;
        TODBCObject* Obj = Slots[J];
        if (!Obj) break;
        const size_t K = Home(Hash(Obj), Mask);
        if (((J - K) & Mask) >= ((J - At) & Mask)) {
          Slots[At] = Obj;
          At = J;
        }
      }
      Slots[At] = nullptr;
    }
    // Moves the entries into NewSlots (zeroed, a power of two in size, room for all) and
    // frees the old table.
    void Rehash(TODBCObject** NewSlots, size_t NewCount) noexcept {
      TODBCObject** Old = std::exchange(Slots, NewSlots);
      const size_t OldCount = Old ? SlotCount() : 0;
      Mask = NewCount - 1;
      for (size_t I = 0; I < OldCount; ++I)
        if (TODBCObject* Obj = Old[I]) Slots[Find(Hash(Obj), Obj)] = Obj;
      delete[] Old;
    }
  };

  TShard& ShardOf(uint64_t H) noexcept { return FShards[H >> (64 - cShardBits)]; }

  __attribute__((noinline)) static TODBCObject* PinContended(TShard& S, uint64_t H,
                                                             const void* Handle) noexcept {
    std::lock_guard Guard(S.Lock);
    return S.Lookup(H, Handle);
  }

  std::array<TShard, size_t{1} << cShardBits> FShards;
};

namespace {

constinit TLiveHandles GLiveHandles;

// Set when the library's static objects are destroyed. Both at an unload and at a process exit
// that happens before the library's stop runs.
constinit std::atomic<bool> GStaticsGone{false};

struct TStaticsMark {
  ~TStaticsMark() { GStaticsGone.store(true, std::memory_order_relaxed); }
};

}  // namespace

TLiveHandles& LiveHandles() {
  static TStaticsMark Mark;  // made at library start, with the first static objects
  return GLiveHandles;
}

TODBCObject* PinLiveHandle(const void* Handle) noexcept { return GLiveHandles.Pin(Handle); }

void FreeLiveHandles() noexcept {
  // The handles' teardown (closing a database, a cursor) uses static objects, and at an exit
  // other threads may still be inside calls whose locks a free would wait for: once the static
  // objects are gone, the handles are left to the process.
  if (GStaticsGone.load(std::memory_order_relaxed)) return;
  try {
    for (auto& Root : GLiveHandles.PinRoots()) Root->Free();
  } catch (...) {
    // Out of memory while listing: what is left is reclaimed by the process.
  }
  GLiveHandles.Clear();
}

// TODBCObject

TODBCObject::TODBCObject(SQLSMALLINT HandleType, TODBCObject* Owner)
    : FHandleType(HandleType), FOwner(Owner) {
  if (FOwner) FOwner->AddRef();
}

TODBCObject::~TODBCObject() {
  if (FOwner) FOwner->Release();
}

void TODBCObject::Destroy() noexcept { delete this; }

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
  std::unique_lock<TCallLock> Lock;
  if (TCallLock* CallLock = GetCallLock()) Lock = std::unique_lock(*CallLock);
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

void TODBCObject::ClearRecords() noexcept {
  // Records are posted under the lock with the flag set first, so a clear racing a post
  // either sees the flag or comes before the record, as it would with the lock. The flag
  // drops last: a caller that reads it down also sees the records and the state gone.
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
