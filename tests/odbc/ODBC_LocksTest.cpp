// The locks and the handle registry under the entry frame, with several threads at once: the
// call lock (re-entrant, serialising), the registry's spin lock and pointer tables, pins that
// outlive a free, the frame's clearing of diagnostics under the call lock, and the unload.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "odbc/ODBC_Base.h"
#include "odbc/ODBC_Locks.h"

namespace {

using namespace tvx;

constexpr int cThreads = 8;

// A root handle that counts its destruction; with a lock it stands for a connection's handle.
class TProbe : public TODBCObject {
 public:
  static constexpr SQLSMALLINT cHandleType = SQL_HANDLE_ENV;
  explicit TProbe(std::atomic<int>& Gone, TCallLock* Lock = nullptr)
      : TODBCObject(cHandleType, nullptr), FGone(Gone), FLock(Lock) {}
  ~TProbe() override { FGone.fetch_add(1); }
  TCallLock* GetCallLock() noexcept override { return FLock; }

  static TODBCRef<TProbe> New(std::atomic<int>& Gone, TCallLock* Lock = nullptr) {
    auto Obj = TODBCRef<TProbe>::Adopt(new TProbe(Gone, Lock));
    Obj->Register();
    return Obj;
  }

 private:
  std::atomic<int>& FGone;
  TCallLock* FLock;
};

class TChildProbe : public TODBCObject {
 public:
  static constexpr SQLSMALLINT cHandleType = SQL_HANDLE_DBC;
  TChildProbe(TODBCObject& Owner, std::atomic<int>& Gone)
      : TODBCObject(cHandleType, &Owner), FGone(Gone) {}
  ~TChildProbe() override { FGone.fetch_add(1); }

 private:
  std::atomic<int>& FGone;
};

// The handle an application holds: the base's address.
void* HandleOf(TODBCObject* Obj) { return Obj; }

void RunThreads(int Count, const std::function<void(int)>& Body) {
  std::vector<std::thread> Threads;
  for (int T = 0; T < Count; ++T) Threads.emplace_back(Body, T);
  for (auto& T : Threads) T.join();
}

TEST(ODBCCallLock, ReentrantForItsHolderOnly) {
  TCallLock Lock;
  Lock.lock();
  Lock.lock();
  ASSERT_TRUE(Lock.try_lock());
  auto OtherTakes = [&] {
    bool Took = false;
    std::thread([&] {
      Took = Lock.try_lock();
      if (Took) Lock.unlock();
    }).join();
    return Took;
  };
  // Held until given back once per take.
  for (int Left = 3; Left > 0; --Left) {
    EXPECT_FALSE(OtherTakes()) << Left << " takes left";
    Lock.unlock();
  }
  EXPECT_TRUE(OtherTakes());
}

TEST(ODBCCallLock, SerialisesContendingThreadsThatSleep) {
  TCallLock Lock;
  long Counter = 0;  // plain: only ever touched under the lock
  std::atomic<int> Inside{0}, Overlaps{0};
  RunThreads(cThreads, [&](int T) {
    for (int I = 0; I < 3000; ++I) {
      if (T % 2 && I % 3 == 0) {
        while (!Lock.try_lock()) std::this_thread::yield();
      } else {
        Lock.lock();
      }
      if (Inside.fetch_add(1) != 0) Overlaps.fetch_add(1);
      {
        std::lock_guard Again(Lock);  // the driver calling its own export
        ++Counter;
      }
      // Now and then the holder stays long enough for the others to go to sleep.
      if (I % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      Inside.fetch_sub(1);
      Lock.unlock();
    }
  });
  EXPECT_EQ(Overlaps.load(), 0);
  EXPECT_EQ(Counter, long{cThreads} * 3000);
}

TEST(ODBCCallLock, TwoLocksTakenTogetherInEitherOrder) {
  // Two descriptors of two connections copied both ways at once (std::lock backs off).
  TCallLock A, B;
  long Counter = 0;
  RunThreads(4, [&](int T) {
    for (int I = 0; I < 2000; ++I) {
      std::unique_lock First(T % 2 ? A : B, std::defer_lock);
      std::unique_lock Second(T % 2 ? B : A, std::defer_lock);
      std::lock(First, Second);
      ++Counter;
    }
  });
  EXPECT_EQ(Counter, 4 * 2000);
}

TEST(ODBCSpinLock, SerialisesContendingThreads) {
  TSpinLock Lock;
  long Counter = 0;
  RunThreads(cThreads, [&](int) {
    for (int I = 0; I < 20000; ++I) {
      std::lock_guard Guard(Lock);
      ++Counter;
    }
  });
  EXPECT_EQ(Counter, long{cThreads} * 20000);
  EXPECT_TRUE(Lock.try_lock());
  EXPECT_FALSE(Lock.try_lock());
  Lock.unlock();
}

// Tables grow and shrink while other threads look handles up: a live handle is always found,
// a freed one never, and a pointer that was never a handle is only compared.
TEST(ODBCLiveHandles, TablesGrowAndShrinkUnderConcurrentPins) {
  std::atomic<int> Gone{0};
  std::vector<TODBCRef<TProbe>> Live, Freed;
  for (int I = 0; I < 100; ++I) {
    Live.push_back(TProbe::New(Gone));
    Freed.push_back(TProbe::New(Gone));
    ASSERT_TRUE(Freed.back()->Free());  // the reference kept here keeps the address unused
  }
  int Local = 0;
  const void* Foreign[] = {reinterpret_cast<const void*>(uintptr_t{0x10}), &Local, nullptr};
  std::atomic<bool> Stop{false};
  std::atomic<int> Wrong{0};
  constexpr int cChurners = 2, cRounds = 12;
  std::atomic<int> Churned{0}, ChurnersDone{0};
  RunThreads(cThreads, [&](int T) {
    if (T >= cChurners) {
      while (!Stop.load()) {
        for (auto& Obj : Live)
          if (ValidateHandle<TProbe>(HandleOf(Obj.Get()), false).Get() != Obj.Get())
            Wrong.fetch_add(1);
        for (auto& Obj : Freed)
          if (PinHandle(Obj.Get())) Wrong.fetch_add(1);
        for (const void* Ptr : Foreign)
          if (PinHandle(Ptr)) Wrong.fetch_add(1);
      }
      return;
    }
    std::mt19937 Random(static_cast<unsigned>(T));
    for (int Round = 0; Round < cRounds; ++Round) {
      // From a few dozen handles to a few thousand: every shard grows, then shrinks again.
      std::vector<TODBCRef<TProbe>> Batch;
      const int Size = 40 << (Round % 7);
      for (int I = 0; I < Size; ++I) Batch.push_back(TProbe::New(Gone));
      for (auto& Obj : Batch)
        if (!PinHandle(Obj.Get())) Wrong.fetch_add(1);
      std::shuffle(Batch.begin(), Batch.end(), Random);
      for (auto& Obj : Batch)
        if (!Obj->Free() || PinHandle(Obj.Get())) Wrong.fetch_add(1);
      Churned.fetch_add(Size);
    }
    if (ChurnersDone.fetch_add(1) + 1 == cChurners) Stop.store(true);
  });
  EXPECT_EQ(Wrong.load(), 0);
  EXPECT_EQ(Gone.load(), Churned.load());
  for (auto& Obj : Live) EXPECT_TRUE(Obj->Free());
  Live.clear();
  Freed.clear();
  EXPECT_EQ(Gone.load(), Churned.load() + 200);
}

TEST(ODBCLiveHandles, AHandleFreedWhilePinnedLivesUntilThePinGoes) {
  std::atomic<int> Gone{0};
  TCallLock Lock;
  void* Handle = HandleOf(TProbe::New(Gone, &Lock).Get());  // the registry's reference only
  std::atomic<bool> Pinned{false}, Freed{false};
  std::thread User([&] {
    TODBCRef<TProbe> Pin = ValidateHandle<TProbe>(Handle, false);
    ASSERT_TRUE(Pin);
    Pinned.store(true);
    while (!Freed.load()) std::this_thread::yield();
    // Freed by the other thread, yet still this call's memory.
    EXPECT_EQ(Gone.load(), 0);
    EXPECT_EQ(Pin->GetHandleType(), SQL_HANDLE_ENV);
    EXPECT_FALSE(PinHandle(Handle));
  });
  while (!Pinned.load()) std::this_thread::yield();
  auto Obj = PinHandle(Handle);
  ASSERT_TRUE(Obj);
  EXPECT_TRUE(Obj->Free());
  EXPECT_FALSE(Obj->Free());  // a second free finds it gone
  Obj = {};
  Freed.store(true);
  User.join();
  EXPECT_EQ(Gone.load(), 1);
}

// A call answers with its own records: the next call on the same lock waits for it before it
// clears them, while a call that skips the lock (a cancel) on a sibling goes through at once.
TEST(ODBCFrame, CallsOnOneLockWaitAndKeepTheirRecords) {
  std::atomic<int> Gone{0};
  TCallLock Lock;
  auto Obj = TProbe::New(Gone, &Lock);
  auto Other = TProbe::New(Gone, &Lock);  // a statement of the same connection
  std::atomic<bool> Entered{false}, Release{false};
  SQLRETURN First = SQL_ERROR;
  std::thread Holder([&] {
    First = Guarded<TProbe>(HandleOf(Obj.Get()), [&](TProbe& P) {
      P.PostState(ss01S02);
      // The driver calling itself on the same connection.
      EXPECT_EQ(Guarded<TProbe>(HandleOf(Other.Get()), [](TProbe&) { return SQL_SUCCESS; }),
                SQL_SUCCESS);
      Entered.store(true);
      while (!Release.load()) std::this_thread::yield();
      return cReturnFromState;
    });
  });
  while (!Entered.load()) std::this_thread::yield();
  EXPECT_EQ(Guarded<TProbe>(
                HandleOf(Other.Get()), [](TProbe& P) { return Fail(P, ssHY010); }, ssHY000, false),
            SQL_ERROR);
  EXPECT_EQ(Other->ErrorCount(), 1u);
  std::atomic<bool> SecondDone{false};
  std::thread Second([&] {
    EXPECT_EQ(Guarded<TProbe>(HandleOf(Obj.Get()), [](TProbe&) { return SQL_SUCCESS; }),
              SQL_SUCCESS);
    SecondDone.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(SecondDone.load());
  Release.store(true);
  Holder.join();
  Second.join();
  EXPECT_EQ(First, SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(Obj->Free());
  EXPECT_TRUE(Other->Free());
  Obj = {};
  Other = {};
  EXPECT_EQ(Gone.load(), 2);
}

TEST(ODBCLiveHandles, UnloadFreesWhatIsLive) {
  std::atomic<int> Gone{0};
  void* Roots[3];
  for (void*& Root : Roots) {
    auto Obj = TProbe::New(Gone);
    for (int I = 0; I < 20; ++I)
      TODBCRef<TChildProbe>::Adopt(new TChildProbe(*Obj, Gone))->Register();
    Root = HandleOf(Obj.Get());
  }
  EXPECT_EQ(Gone.load(), 0);
  FreeLiveHandles();
  EXPECT_EQ(Gone.load(), 3 * 21);
  for (void* Root : Roots) EXPECT_FALSE(PinHandle(Root));
  // The registry starts over with empty tables.
  auto Obj = TProbe::New(Gone);
  EXPECT_TRUE(PinHandle(Obj.Get()));
  EXPECT_TRUE(Obj->Free());
}

}  // namespace
