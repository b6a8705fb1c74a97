// The record list under random walks of inserts, deletes, updates, posts, filters, sorts and
// cached updates: after every step the count is the number of visible records, their record
// numbers run 1 .. n in list order, and a sorted list stays sorted.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace tvx {
namespace {

using H = TItemHeader;

// The walk writes ID alone, so ID decides filtering and sorting, while Name keeps whatever
// InitRecord leaves in it.
class TWalkStore : public test::TSpecStore<> {
 public:
  explicit TWalkStore(TCreateKey Key)
      : TSpecStore(Key, {{"ID", fdtInt32}, {"Name", fdtString, 20}}) {}
};

// Drives one store with one seeded generator. Every choice, including the apply handler's answers,
// draws from FRng in call order, so a seed and step number replay a failure. An extra draw
// anywhere changes all later steps of that walk.
class TWalk {
 public:
  explicit TWalk(uint32_t Seed) : FRng(Seed) {
    // Buf and Off are taken once, after Open, and reused for the whole walk, so no step may change
    // the field layout.
    S = TData::Create<TWalkStore>();
    S->Open();
    Buf = S->AllocRecBuf();
    Off = static_cast<size_t>(S->Fields->Items(0)->DataOffset);
    S->OnApplyRecord = [this](TUpdateRecKind, TUpdateRecAction& Action, bool) {
      static constexpr TUpdateRecAction cActions[] = {urFail, urSkip, urApplied, urSuspended};
      Action = cActions[Next(4)];
    };
  }
  ~TWalk() { TData::FreeRecBuf(Buf); }

  // One random step; answers its name for the failure message.
  const char* Step() {
    const int32_t Count = S->RecordCount;
    switch (Next(16)) {
      case 0:
      case 1:
        // One add in three goes to the end. Otherwise a random visible record is made current, and
        // an empty view falls back to the beginning because Next(0) would divide by zero.
        if (Next(3) == 0)
          S->SetToEnd();
        else if (Count > 0)
          S->SetRecNo(1 + Next(Count));
        else
          S->SetToBegin();
        S->AddRecord(Fill(Next(100)));
        return "add";
      case 2:
        if (!GotoAny()) return "none";
        S->DeleteRecord();
        return "delete";
      case 3:
        if (!GotoAny()) return "none";
        S->UpdateRecord(Fill(Next(100)));
        return "update";
      case 4:
        if (!GotoAny()) return "none";
        Post(Next(100));
        return "edit and post";
      case 5: {
        // Captured by value, since the filter outlives this block. Mod is 2 to 5: at 3, ID 6 is
        // rejected and 7 passes.
        const int32_t Mod = 2 + Next(4);
        S->FilterFunc = Next(2) ? TRecordFilter([this, Mod](uint8_t* R) {
          return LoadAt<int32_t>(R, Off) % Mod != 0;
        })
                                : nullptr;
        S->FilterUpdated();
        return "filter function";
      }
      case 6: {
        // Rejects remainder 1, so with both filters at Mod 2 one refuses even IDs and the other
        // odd ones, and no ID passes both.
        const int32_t Mod = 2 + Next(3);
        S->OnFilter = Next(2) ? TRecordFilter([this, Mod](uint8_t* R) {
          return LoadAt<int32_t>(R, Off) % Mod != 1;
        })
                              : nullptr;
        S->FilterUpdated();
        return "filter event";
      }
      case 7:
        // IDs run 0 to 99, so the drawn limit can reach "ID > 99", which no record meets.
        S->SetFilterText(Next(3) ? "ID > " + std::to_string(Next(100)) : "");
        S->FilterUpdated();
        return "filter text";
      case 8:
        if (S->FilterNoCache)
          S->ClearFilterNoCache();
        else
          S->SetFilterNoCache();
        S->FilterUpdated();
        return "answer cache";
      case 9: {
        static const char* const cTexts[] = {"", "ID", "ID DESC"};
        S->SetIndexFieldNames(cTexts[Next(3)]);
        return "sort";
      }
      case 10:
        // No step passes false here; the cases below answer "none" until this one has been drawn.
        S->SetCachedUpdates(true);
        return "cached updates on";
      case 11:
        if (!S->CachedUpdates) return "none";
        S->CancelUpdates();
        return "cancel";
      case 12:
        if (!S->CachedUpdates) return "none";
        S->ApplyUpdates(7);
        S->CommitUpdates();
        return "apply and commit";
      case 13:
        if (!S->CachedUpdates || !GotoAny()) return "none";
        S->RevertRecord();
        return "revert";
      case 14:
        if (!S->CachedUpdates) return "none";
        S->RestoreUpdates();
        return "restore";
      default:
        if (!S->CachedUpdates) return "none";
        S->SetFilterItemTypes(static_cast<TItemTypes>(1 + Next(15)));
        return "item types";
    }
  }

  // Recounts from the linked list by asking OmitRecord about each item, then compares that with
  // the store's own count and numbers. A failed ASSERT leaves only this method, so the caller must
  // check for it.
  void ExpectConsistent() {
    std::vector<PItemHeader> Visible;
    for (PItemHeader P = S->FirstItem; P; P = H::GetNext(P))
      if (!S->OmitRecord(P)) Visible.push_back(P);
    ASSERT_EQ(S->RecordCount, static_cast<int32_t>(Visible.size()));
    // The stored order is relative: with a RecNoOffset of 1, the first visible record must hold
    // order 0.
    for (size_t i = 0; i < Visible.size(); ++i)
      ASSERT_EQ(H::GetOrder(Visible[i]) + S->RecNoOffset, static_cast<int32_t>(i) + 1) << i;
    const bool Descending = S->IndexFieldNames == "ID DESC";
    if (S->IndexFieldNames.empty()) return;
    for (size_t i = 1; i < Visible.size(); ++i) {
      const int32_t A = LoadAt<int32_t>(H::Data(Visible[i - 1]), Off);
      const int32_t B = LoadAt<int32_t>(H::Data(Visible[i]), Off);
      // Duplicate IDs are common, so neighbours may be equal: 5, 5, 3 is valid when descending.
      ASSERT_TRUE(Descending ? A >= B : A <= B) << i;
    }
  }

 private:
  // Bound must be above zero. The result lies in 0 to Bound - 1.
  int32_t Next(int32_t Bound) {
    return static_cast<int32_t>(FRng() % static_cast<uint32_t>(Bound));
  }
  // Returns the shared Buf, which the next call overwrites.
  uint8_t* Fill(int32_t Id) {
    S->InitRecord(Buf);
    S->PutField(S->Fields->Items(0), Buf, &Id, 0);
    return Buf;
  }
  // Goes to one of the first items, hidden or not.
  bool GotoAny() {
    // Follows at most nine links and stops at the last item: with three items, a draw of 7 lands
    // on the third. False for an empty list or when GotoItem refuses.
    PItemHeader P = S->FirstItem;
    for (int32_t k = Next(10); P && k > 0 && H::GetNext(P); --k) P = H::GetNext(P);
    return P && S->GotoItem(P);
  }
  // Needs a current item, so GotoAny comes first. The record is copied before ID is replaced,
  // which keeps its other fields.
  void Post(int32_t Id) {
    uint8_t* Edit = S->AllocRecBuf();
    S->BlockManager->GetRecord(S->CurrentItem, Edit);
    S->EditRecord(Edit);
    S->PutField(S->Fields->Items(0), Edit, &Id, 0);
    S->PostRecord(Edit);
    TData::FreeRecBuf(Edit);
  }

  std::mt19937 FRng;
  TDataPtr<TWalkStore> S;
  uint8_t* Buf = nullptr;
  size_t Off = 0;
};

TEST(RecordListWalkTest, CountNumbersAndOrderHoldAfterEveryStep) {
  for (uint32_t Seed = 1; Seed <= 400; ++Seed) {
    TWalk W(Seed);
    for (int StepNo = 0; StepNo < 200; ++StepNo) {
      const char* Name = W.Step();
      SCOPED_TRACE(testing::Message() << "seed " << Seed << ", step " << StepNo << ": " << Name);
      W.ExpectConsistent();
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tvx
