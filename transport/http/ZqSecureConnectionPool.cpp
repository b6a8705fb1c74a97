// The connection pools: one per parameter set, their manager with its validation thread, and
// the process-wide registry of the default manager and of the live pools.
#include <algorithm>
#include <chrono>
#include <map>
#include <new>

#include "core/QVFunctionsDate.h"
#include "transport/http/ZqSecureConnection.h"

namespace tvx {

namespace {

// Created on first use and never destroyed by a static destructor: the library's stop
// sequence ends the manager (TZqConnectionPoolManager::Finalize).
struct TPoolRegistry {
  std::mutex Lock;  // taken alone
  std::unique_ptr<TZqConnectionPoolManager> Default;
  TZqConnectionFactory Factory;
  // Live pools by id; a connection keeps its pool's id, so a freed pool is never called. A
  // connection calling into its pool pins it; the pool's destructor waits for the pins.
  struct TLivePool {
    const TZqConnectionPool* Pool;
    int32_t Pins = 0;
    bool Going = false;
  };
  std::mutex LiveLock;  // taken alone
  std::condition_variable Unpinned;
  std::map<uint64_t, TLivePool> Live;
  uint64_t NextId = 1;
};

// Built in static storage, not on the heap: nothing of it outlives an unloaded library (the
// stop sequence's Finalize may be its first use).
TPoolRegistry& Registry() {
  alignas(TPoolRegistry) static unsigned char storage[sizeof(TPoolRegistry)];
  static TPoolRegistry* registry = new (storage) TPoolRegistry;
  return *registry;
}

std::atomic<TZqTickSource> gTickSource{nullptr};

TZqSecureConnection* CreateConnection(const TZqSecureConnectionParameters& Parameters) {
  TZqConnectionFactory factory;
  {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    factory = Registry().Factory;
  }
  if (factory) return factory(Parameters);
  TZqSecureConnection* c = TZqSecureConnection::Create();
  try {
    c->Initialize(Parameters);
  } catch (...) {
    c->Release();
    throw;
  }
  return c;
}

}  // namespace

// ---- TZqConnectionPool ----

TZqConnectionPool::TZqConnectionPool(TZqConnectionPoolManager& Manager,
                                     const TZqSecureConnectionParameters& Parameters)
    : FManager(Manager) {
  FParameters.Assign(Parameters);
  // A capacity below one would block every request for ever.
  FCapacityCount = std::max(1, FParameters.MaxPoolSize);
  FConnections.assign(static_cast<size_t>(FCapacityCount), nullptr);
  FStamps.assign(static_cast<size_t>(FCapacityCount), 0);
  TPoolRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.LiveLock);
  FId = r.NextId++;
  r.Live.emplace(FId, TPoolRegistry::TLivePool{this});
}

TZqConnectionPool::~TZqConnectionPool() {
  {
    // No new pins; a connection still returning or closing into this pool finishes first.
    TPoolRegistry& r = Registry();
    std::unique_lock<std::mutex> lock(r.LiveLock);
    auto it = r.Live.find(FId);
    it->second.Going = true;
    r.Unpinned.wait(lock, [&] { return it->second.Pins == 0; });
    r.Live.erase(it);
  }
  Clear();
}

void TZqConnectionPool::TakeSlot() { ++FInUseCount; }

void TZqConnectionPool::GiveSlot() {
  {
    std::lock_guard<std::mutex> lock(FInUseLock);
    --FInUseCount;
  }
  FCapacity.notify_all();
}

TZqSecureConnection* TZqConnectionPool::GetConnection(const TZqCancellationToken* Token) {
  // Cancelling wakes the wait; the wake takes the lock, so it cannot fall between the wait's
  // test and its sleep.
  struct TWake {
    TZqConnectionPool& Pool;
    TZqCancellationToken* Token;
    static void Proc(void* Data) {
      auto* pool = static_cast<TZqConnectionPool*>(Data);
      { std::lock_guard<std::mutex> lock(pool->FInUseLock); }
      pool->FCapacity.notify_all();
    }
    ~TWake() {
      if (Token) Token->Unregister(&Proc, &Pool);
    }
  } wake{*this, const_cast<TZqCancellationToken*>(Token)};
  if (wake.Token) wake.Token->Register(&TWake::Proc, this);
  {
    // Otherwise the wait has no limit: a caller waits until a connection comes back or is
    // discarded.
    std::unique_lock<std::mutex> lock(FInUseLock);
    FCapacity.wait(lock, [&] {
      return FInUseCount < FCapacityCount || (Token && Token->IsCancellationRequested());
    });
    if (FInUseCount >= FCapacityCount) Token->ThrowIfCancellationRequested();
    TakeSlot();
  }
  TZqSecureConnection* c = nullptr;
  int32_t stamp = 0;
  if (TryDequeue(c, stamp, false) && c->FPoolVersion < GetVersion() && !ValidateConnection(c))
    Discard(c, true);  // its slot passes to the replacement
  if (!c) {
    try {
      c = CreateConnection(FParameters);
    } catch (...) {
      GiveSlot();
      throw;
    }
  }
  c->FPool = this;
  c->FPoolId = FId;
  c->FPoolVersion = GetVersion();
  return c;
}

bool TZqConnectionPool::TryDequeue(TZqSecureConnection*& Connection, int32_t& Stamp,
                                   bool CountAsInUse) {
  TCriticalSectionGuard ring(FRingLock);
  std::unique_lock<std::mutex> inUse(FInUseLock, std::defer_lock);
  if (CountAsInUse) inUse.lock();
  if (FIdleCount == 0 || (CountAsInUse && FInUseCount >= FCapacityCount)) {
    Connection = nullptr;
    return false;
  }
  Connection = FConnections[static_cast<size_t>(FHeadIndex)];
  Stamp = FStamps[static_cast<size_t>(FHeadIndex)];
  FConnections[static_cast<size_t>(FHeadIndex)] = nullptr;
  FHeadIndex = (FHeadIndex + 1) % FCapacityCount;
  --FIdleCount;
  if (CountAsInUse) TakeSlot();
  return true;
}

void TZqConnectionPool::Enqueue(TZqSecureConnection* Connection, int32_t Stamp) {
  {
    TCriticalSectionGuard ring(FRingLock);
    FConnections[static_cast<size_t>(FTailIndex)] = Connection;
    FStamps[static_cast<size_t>(FTailIndex)] = Stamp;
    FTailIndex = (FTailIndex + 1) % FCapacityCount;
    ++FIdleCount;
  }
  GiveSlot();
}

void TZqConnectionPool::Discard(TZqSecureConnection*& Connection, bool KeepSlot) {
  try {
    Connection->Close();
  } catch (...) {
    // A failing close still frees the connection and its slot.
  }
  try {
    Connection->Release();
  } catch (...) {
  }
  Connection = nullptr;
  if (!KeepSlot) GiveSlot();
}

void TZqConnectionPool::Forget(TZqSecureConnection* Connection) {
  (void)Connection;
  GiveSlot();
}

bool TZqConnectionPool::CheckLifetime(const TZqSecureConnection* Connection) const {
  if (FParameters.ConnectionLifetime == 0) return true;
  uint32_t elapsed = GetTickInterval(Connection->FConnectTick, TZqConnectionPoolManager::Tick());
  return static_cast<int64_t>(elapsed) <= static_cast<int64_t>(FParameters.ConnectionLifetime);
}

bool TZqConnectionPool::ValidateConnection(TZqSecureConnection* Connection) {
  bool alive;
  try {
    alive = Connection->CheckIsAlive();
  } catch (...) {
    // A connection that cannot tell is not reused; it must not leave the ring uncounted.
    alive = false;
  }
  Connection->FPoolVersion = GetVersion();
  return alive;
}

bool TZqConnectionPool::ReturnConnection(TZqSecureConnection* Connection) {
  if (!Connection || Connection->FPool != this) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Connection->FPool = nullptr;
  if (CheckLifetime(Connection) && Connection->FIsAlive &&
      (Connection->FPoolVersion >= GetVersion() || ValidateConnection(Connection))) {
    int32_t stamp;
    {
      TCriticalSectionGuard lock(FStampLock);
      stamp = ++FReturnCounter;
    }
    Enqueue(Connection, stamp);
    return true;
  }
  Discard(Connection, false);
  return false;
}

int32_t TZqConnectionPool::GetTotalCount() {
  TCriticalSectionGuard ring(FRingLock);
  std::lock_guard<std::mutex> inUse(FInUseLock);
  return FInUseCount + FIdleCount;
}

int32_t TZqConnectionPool::GetIdleCount() {
  TCriticalSectionGuard ring(FRingLock);
  return FIdleCount;
}

int32_t TZqConnectionPool::GetInUseCount() {
  std::lock_guard<std::mutex> inUse(FInUseLock);
  return FInUseCount;
}

void TZqConnectionPool::Validate() {
  int32_t previous = FHistory[0];
  int32_t oldest = FHistory[7];
  for (int i = 7; i > 0; --i) FHistory[i] = FHistory[i - 1];
  {
    TCriticalSectionGuard lock(FStampLock);
    FHistory[0] = FReturnCounter;
  }
  int32_t quota = (FExcessIdle + 6) / 8;
  int32_t idle = GetIdleCount();
  FExcessIdle = idle - FParameters.MinPoolSize - quota;
  int32_t closed = 0;
  TZqSecureConnection* c = nullptr;
  int32_t stamp = 0;
  for (int32_t i = 0; i < idle && TryDequeue(c, stamp, true); ++i) {
    bool keep = stamp > oldest && CheckLifetime(c) &&
                ((stamp > previous && c->FPoolVersion >= GetVersion()) || ValidateConnection(c));
    if (keep) {
      Enqueue(c, stamp);
    } else {
      Discard(c, false);
      ++closed;
    }
  }
  for (int32_t i = closed; i < quota && TryDequeue(c, stamp, true); ++i) Discard(c, false);
}

void TZqConnectionPool::Clear() {
  TZqSecureConnection* c = nullptr;
  int32_t stamp = 0;
  while (TryDequeue(c, stamp, true)) Discard(c, false);
}

// ---- TZqConnectionPoolManager ----

uint32_t TZqConnectionPoolManager::Tick() {
  TZqTickSource source = gTickSource.load();
  return source ? source() : GetTickCount();
}

void TZqConnectionPoolManager::SetTickSource(TZqTickSource Source) { gTickSource = Source; }

void TZqConnectionPoolManager::SetConnectionFactory(TZqConnectionFactory Factory) {
  std::lock_guard<std::mutex> lock(Registry().Lock);
  Registry().Factory = std::move(Factory);
}

bool TZqConnectionPoolManager::PinPool(const TZqConnectionPool* Pool, uint64_t Id) {
  TPoolRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.LiveLock);
  auto it = r.Live.find(Id);
  if (it == r.Live.end() || it->second.Pool != Pool || it->second.Going) return false;
  ++it->second.Pins;
  return true;
}

void TZqConnectionPoolManager::UnpinPool(uint64_t Id) {
  TPoolRegistry& r = Registry();
  {
    std::lock_guard<std::mutex> lock(r.LiveLock);
    auto it = r.Live.find(Id);
    if (it == r.Live.end() || --it->second.Pins > 0) return;
  }
  r.Unpinned.notify_all();
}

TZqConnectionPoolManager::TZqConnectionPoolManager() {
  FThread = std::thread([this] { Execute(); });
}

TZqConnectionPoolManager::~TZqConnectionPoolManager() {
  Stop();
  if (FThread.joinable()) FThread.join();
  ClearPools();
}

void TZqConnectionPoolManager::Stop() {
  FTerminated = true;
  {
    std::lock_guard<std::mutex> lock(FStopLock);
    FStopped = true;
  }
  FStopWake.notify_all();
}

TZqSecureConnection* TZqConnectionPoolManager::GetConnection(
    const TZqSecureConnectionParameters& Parameters, const TZqCancellationToken* Token) {
  TZqConnectionPoolManager* manager;
  {
    TPoolRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    if (!r.Default) r.Default = std::make_unique<TZqConnectionPoolManager>();
    manager = r.Default.get();
  }
  TZqConnectionPool* pool = manager->GetPool(Parameters);
  try {
    TZqSecureConnection* c;
    {
      TCriticalSectionGuard acquire(pool->GetAcquireLock());
      c = pool->GetConnection(Token);
    }
    manager->ReleasePool(pool);
    return c;
  } catch (...) {
    manager->ReleasePool(pool);
    throw;
  }
}

TZqConnectionPool* TZqConnectionPoolManager::GetPool(
    const TZqSecureConnectionParameters& Parameters) {
  TCriticalSectionGuard lock(FLock);
  TZqConnectionPool* pool = nullptr;
  for (auto& p : FPools)
    if (p->GetParameters().IsEqual(&Parameters)) {
      pool = p.get();
      break;
    }
  if (!pool) {
    FPools.push_back(std::make_unique<TZqConnectionPool>(*this, Parameters));
    pool = FPools.back().get();
  }
  ++pool->FRefCount;
  return pool;
}

void TZqConnectionPoolManager::ReleasePool(TZqConnectionPool* Pool) {
  TCriticalSectionGuard lock(FLock);
  --Pool->FRefCount;
  // Under the lock: once it is free, a ClearPools in the manager's destructor may return and
  // the manager, this condition with it, be gone.
  FPoolReleased.notify_all();
}

void TZqConnectionPoolManager::ClearPools() {
  std::unique_lock<TCriticalSection> lock(FLock);
  for (;;) {
    for (size_t i = FPools.size(); i-- > 0;)
      if (FPools[i]->FRefCount == 0) FPools.erase(FPools.begin() + static_cast<ptrdiff_t>(i));
    if (FPools.empty()) return;
    // Callers are still acquiring from the remaining pools, and one may wait there without
    // limit for a connection to come back: the lock is free meanwhile, and each caller that
    // leaves wakes this.
    FPoolReleased.wait(lock);
  }
}

bool TZqConnectionPoolManager::ValidatePools() {
  TCriticalSectionGuard lock(FLock);
  for (size_t i = FPools.size(); i-- > 0;) {
    if (FTerminated) return false;
    TZqConnectionPool* pool = FPools[i].get();
    try {
      pool->Validate();
    } catch (...) {
      // One pool's failure leaves the others and the later passes to run.
    }
    if (pool->FRefCount == 0 && pool->GetTotalCount() == 0)
      FPools.erase(FPools.begin() + static_cast<ptrdiff_t>(i));
  }
  return true;
}

void TZqConnectionPoolManager::Execute() {
  uint32_t elapsed = 0;
  while (!FTerminated) {
    if (elapsed < cValidateInterval) {
      std::unique_lock<std::mutex> lock(FStopLock);
      if (FStopWake.wait_for(lock, std::chrono::milliseconds(cValidateInterval - elapsed),
                             [this] { return FStopped; }))
        return;
    }
    try {
      uint32_t start = Tick();
      if (!ValidatePools()) return;
      elapsed = GetTickInterval(start, Tick());
    } catch (...) {
      // Nothing leaves the thread; the next pass comes after a full interval.
      elapsed = 0;
    }
  }
}

void TZqConnectionPoolManager::Clear() {
  TZqConnectionPoolManager* manager;
  {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    manager = Registry().Default.get();
  }
  if (manager) manager->ClearPools();
}

void TZqConnectionPoolManager::Finalize() {
  std::unique_ptr<TZqConnectionPoolManager> manager;
  {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    manager = std::move(Registry().Default);
  }
  manager.reset();
}

void TZqConnectionPoolManager::RunValidationPass() {
  TZqConnectionPoolManager* manager;
  {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    manager = Registry().Default.get();
  }
  if (manager) manager->ValidatePools();
}

int32_t TZqConnectionPoolManager::GetPoolCount() {
  TZqConnectionPoolManager* manager;
  {
    std::lock_guard<std::mutex> lock(Registry().Lock);
    manager = Registry().Default.get();
  }
  if (!manager) return 0;
  TCriticalSectionGuard lock(manager->FLock);
  return static_cast<int32_t>(manager->FPools.size());
}

}  // namespace tvx
