// Shared state of the record store used from several threads at once: the refresh counter
// that every store filling draws its number from, the runs that records' blobs share, and the
// descriptor generation that stores' record plans are checked against.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "memdata/MemDataBlob.h"
#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace tvx {
namespace {

class TPlainStore : public TMemData {
 public:
  explicit TPlainStore(TCreateKey Key) : TMemData(Key) {}
};

TEST(RecordStoreThreads, RefreshNumbersStayUniqueAcrossThreads) {
  constexpr int cThreads = 4;
  constexpr int cFillings = 2000;
  std::vector<std::vector<int32_t>> Seen(cThreads);
  std::vector<std::thread> Threads;
  for (int t = 0; t < cThreads; ++t)
    Threads.emplace_back([&Seen, t] {
      auto S = TData::Create<TPlainStore>();
      for (int i = 0; i < cFillings; ++i) {
        S->FreeData();
        Seen[static_cast<size_t>(t)].push_back(S->GetRefreshNumber());
      }
    });
  for (std::thread& T : Threads) T.join();
  std::set<int32_t> All;
  for (const auto& V : Seen) {
    EXPECT_TRUE(std::is_sorted(V.begin(), V.end()));
    All.insert(V.begin(), V.end());
  }
  EXPECT_EQ(All.size(), static_cast<size_t>(cThreads * cFillings));
  EXPECT_GE(CurrentRefreshCounter(), cThreads * cFillings);
}

// The blobs of one run go on several threads at once (records shared with clones that work
// on other threads): the run is freed once, with the last of them.
TEST(RecordStoreThreads, BlobsOfOneRunGoOnSeveralThreads) {
  constexpr int cThreads = 4;
  constexpr int cPerThread = 300;
  std::vector<std::vector<TBlob*>> Parts(cThreads);
  {
    TBlobRunHolder Run;
    for (int i = 0; i < cThreads * cPerThread; ++i) {
      TBlob* B = TCompressedBlob::CreatePaired(false, Run);
      B->SetAsString(std::to_string(i));
      Parts[static_cast<size_t>(i % cThreads)].push_back(B);
    }
  }
  std::atomic<int> Read{0};
  std::vector<std::thread> Threads;
  for (int t = 0; t < cThreads; ++t)
    Threads.emplace_back([&Parts, &Read, t] {
      int k = t;
      for (TBlob* B : Parts[static_cast<size_t>(t)]) {
        if (B->GetAsString() == std::to_string(k)) ++Read;
        k += cThreads;
        B->Release();
      }
    });
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(Read.load(), cThreads * cPerThread);
}

// One thread carves pairs from a run while another writes the blobs' first values (carving
// their pieces from the same run at once) and lets them go.
TEST(RecordStoreThreads, PiecesCarvedWhileTheRunIsFilled) {
  constexpr int cBlobs = 3000;
  std::vector<TBlob*> Handed(cBlobs, nullptr);
  std::atomic<int> Ready{0};
  std::atomic<int> Matched{0};
  std::thread Writer([&] {
    for (int i = 0; i < cBlobs; ++i) {
      while (Ready.load(std::memory_order_acquire) <= i) std::this_thread::yield();
      TBlob* B = Handed[static_cast<size_t>(i)];
      const std::string Value(static_cast<size_t>(1 + i % 200), static_cast<char>('a' + i % 26));
      B->SetAsString(Value);
      if (B->GetAsString() == Value) ++Matched;
      B->Release();
    }
  });
  {
    TBlobRunHolder Run;
    for (int i = 0; i < cBlobs; ++i) {
      Handed[static_cast<size_t>(i)] = TCompressedBlob::CreatePaired(false, Run);
      Ready.store(i + 1, std::memory_order_release);
    }
  }
  Writer.join();
  EXPECT_EQ(Matched.load(), cBlobs);
}

// Other threads change their stores' descriptors all along (each change moves the generation
// every store's record plan is checked against): a store whose own fields stand still keeps
// making the same records.
TEST(RecordStoreThreads, RecordPlansWhileOtherStoresChangeFields) {
  using test::TFieldSpec;
  using test::TSpecStore;
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Changers;
  for (int t = 0; t < 2; ++t)
    Changers.emplace_back([&Stop] {
      auto Other = TData::Create<TSpecStore<>>(
          std::vector<TFieldSpec>{{"A", fdtInt64}, {"B", fdtBlob}, {"V", fdtVariant}});
      Other->Open();
      TFieldDesc* B = Other->Fields->Items(1);
      uint8_t* Buf = Other->AllocRecBuf();
      while (!Stop.load(std::memory_order_relaxed)) {
        B->SetDataType(fdtInt64);
        Other->InitRecord(Buf);
        Other->CreateComplexFields(Buf, true);
        Other->FreeComplexFields(Buf, true);
        B->SetDataType(fdtBlob);
      }
      TData::FreeRecBuf(Buf);
    });
  auto S = TData::Create<TSpecStore<>>(
      std::vector<TFieldSpec>{{"I", fdtInt32}, {"B", fdtBlob}, {"V", fdtVariant}});
  S->Open();
  const TFieldDesc& I = *S->Fields->Items(0);
  const TFieldDesc& B = *S->Fields->Items(1);
  const TFieldDesc& V = *S->Fields->Items(2);
  uint8_t* Buf = S->AllocRecBuf();
  int Right = 0;
  constexpr int cRecords = 20000;
  for (int i = 0; i < cRecords; ++i) {
    std::memset(Buf, 0xA5, static_cast<size_t>(S->Layout.RecordSize));
    S->InitRecord(Buf);
    S->CreateComplexFields(Buf, true);
    const uint8_t* Null = Buf + S->Layout.DataSize;
    const bool Made = LoadAt<void*>(Buf + B.DataOffset) && LoadAt<void*>(Buf + V.DataOffset);
    const bool Marked = Null[I.FieldNo - 1] == 1 && Null[B.FieldNo - 1] == 1 &&
                        Null[V.FieldNo - 1] == 1 && LoadAt<int32_t>(Buf + I.DataOffset) == 0;
    S->FreeComplexFields(Buf, true);
    const bool Freed = !LoadAt<void*>(Buf + B.DataOffset) && !LoadAt<void*>(Buf + V.DataOffset);
    if (Made && Marked && Freed) ++Right;
  }
  Stop.store(true, std::memory_order_relaxed);
  for (std::thread& T : Changers) T.join();
  TData::FreeRecBuf(Buf);
  EXPECT_EQ(Right, cRecords);
}

// Clones of one store, each on a thread of its own, make their first records at once and go
// on while another thread keeps moving the descriptor generation: each clone makes its own
// plans from the fields it shares, and the source makes records beside them.
TEST(RecordStoreThreads, ClonesMakeRecordPlansAtOnce) {
  using test::TFieldSpec;
  using test::TSpecStore;
  const std::vector<TFieldSpec> Specs = {
      {"I", fdtInt32}, {"B", fdtBlob}, {"V", fdtVariant}, {"D", fdtString, 5}};
  auto Src = TData::Create<TSpecStore<>>(Specs);
  Src->Open();
  constexpr int cClones = 3;
  constexpr int cRecords = 3000;
  std::vector<TDataPtr<TSpecStore<>>> Clones;
  for (int c = 0; c < cClones; ++c) {
    Clones.push_back(TData::Create<TSpecStore<>>());
    Clones.back()->AttachToSource(Src.get());
  }
  // Every top-level field starts null, and the integer's bytes are cleared.
  auto NewRecordIsRight = [](TData& S, uint8_t* Buf) {
    std::memset(Buf, 0xA5, static_cast<size_t>(S.Layout.RecordSize));
    S.InitRecord(Buf);
    bool Right = LoadAt<int32_t>(Buf + S.Fields->Items(0)->DataOffset) == 0;
    for (int32_t i = 0; i < S.Fields->Count(); ++i)
      Right = Right && Buf[S.Layout.DataSize + S.Fields->Items(i)->FieldNo - 1] == 1;
    return Right;
  };
  std::atomic<bool> Go{false};
  std::atomic<bool> Stop{false};
  std::vector<int> Right(cClones, 0);
  std::vector<std::thread> Threads;
  for (int c = 0; c < cClones; ++c)
    Threads.emplace_back([&, c] {
      TData& Clone = *Clones[static_cast<size_t>(c)];
      std::vector<uint8_t> Buf(static_cast<size_t>(Clone.Layout.RecordSize));
      while (!Go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int i = 0; i < cRecords; ++i)
        if (NewRecordIsRight(Clone, Buf.data())) ++Right[static_cast<size_t>(c)];
    });
  std::thread Changer([&Stop, &Go] {
    auto Other = TData::Create<TSpecStore<>>(std::vector<TFieldSpec>{{"A", fdtInt64}});
    Other->Open();
    TFieldDesc* A = Other->Fields->Items(0);
    while (!Go.load(std::memory_order_acquire)) std::this_thread::yield();
    while (!Stop.load(std::memory_order_relaxed)) A->SetDataType(fdtInt64);
  });
  std::vector<uint8_t> Buf(static_cast<size_t>(Src->Layout.RecordSize));
  int SourceRight = 0;
  Go.store(true, std::memory_order_release);
  for (int i = 0; i < cRecords; ++i) {
    const bool Marked = NewRecordIsRight(*Src, Buf.data());
    Src->CreateComplexFields(Buf.data(), true);
    const bool Made = LoadAt<void*>(Buf.data() + Src->Fields->Items(1)->DataOffset) &&
                      LoadAt<void*>(Buf.data() + Src->Fields->Items(2)->DataOffset);
    Src->FreeComplexFields(Buf.data(), true);
    if (Marked && Made) ++SourceRight;
  }
  for (std::thread& T : Threads) T.join();
  Stop.store(true, std::memory_order_relaxed);
  Changer.join();
  EXPECT_EQ(SourceRight, cRecords);
  for (int c = 0; c < cClones; ++c) EXPECT_EQ(Right[static_cast<size_t>(c)], cRecords) << c;
}

}  // namespace
}  // namespace tvx
