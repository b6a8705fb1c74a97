// A new record's null indicators and per-record objects follow the fields as they stand: after
// a descriptor's type or parent changes, a field joins the list or the record is laid out
// again, InitRecord and the object loops act on the new attributes, not on what they saw first.
//
// This executable replaces the global operator new, so that a case can make one allocation
// fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "memdata/MemDataBlob.h"
#include "memdata/MemDataList.h"
#include "tests/memdata/SpecStore.h"

namespace {
// Set: the next allocation on this thread fails.
thread_local bool tFailNextAllocation = false;
// Out of line, so the compiler does not pair this free with a new-expression it inlined.
[[gnu::noinline]] void Release(void* p) { std::free(p); }
}  // namespace

void* operator new(size_t n) {
  if (tFailNextAllocation) {
    tFailNextAllocation = false;
    throw std::bad_alloc();
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Replaced too: under AddressSanitizer the nothrow form would stay the sanitizer's, while its
// blocks come back through the delete below.
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }

namespace tvx {
namespace {

using test::TFieldSpec;
using test::TSpecStore;

class TPlanStore : public TSpecStore<> {
 public:
  using TSpecStore<>::TSpecStore;
  using TData::GetObjectFromBuf;
};

// Checks one record against the rules read from each field itself: a top-level data field
// starts null, and a top-level data field with a shared object gets one (a heap text a nil
// slot); the release takes every object again.
void ExpectRecordFollowsFields(TPlanStore& S) {
  uint8_t* Buf = S.AllocRecBuf();
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> Owner(Buf, TData::FreeRecBuf);
  std::memset(Buf, 0xA5, static_cast<size_t>(S.Layout.RecordSize));
  S.InitRecord(Buf);
  S.CreateComplexFields(Buf, true);
  for (int32_t i = 0; i < S.Fields->Count(); ++i) {
    TFieldDesc* F = S.Fields->Items(i);
    SCOPED_TRACE(F->Name);
    // A field that gave its number and slot to another is not looked at.
    if (F->FieldNo == 0) continue;
    const bool TopData = !F->HasParent() && F->FieldDescKind != fdkCalculated;
    EXPECT_EQ(Buf[S.Layout.DataSize + F->FieldNo - 1], TopData ? 1 : 0);
    // Only a slot of handle size can hold an object (a text's bytes may run into the next).
    if (!F->HasSharedObject() && (F->Size != 8 || F->HasValueLen())) continue;
    TSharedObject* Obj = S.GetObjectFromBuf(Buf + F->DataOffset);
    const uint16_t Type = F->GetDataType();
    const bool WantsObject = TopData && F->HasSharedObject() && (F->IsBlob() || Type == fdtVariant);
    EXPECT_EQ(Obj != nullptr, WantsObject);
    if (WantsObject && F->IsBlob()) {
      EXPECT_NE(Obj->AsBlob(), nullptr);
    }
  }
  S.FreeComplexFields(Buf, true);
  for (int32_t i = 0; i < S.Fields->Count(); ++i) {
    TFieldDesc* F = S.Fields->Items(i);
    SCOPED_TRACE(F->Name);
    if (F->HasSharedObject()) {
      EXPECT_EQ(S.GetObjectFromBuf(Buf + F->DataOffset), nullptr);
    }
  }
}

TEST(RecordPlanTest, NewRecordsFollowFieldChanges) {
  auto S = TData::Create<TPlanStore>(std::vector<TFieldSpec>{{"A", fdtInt32},
                                                             {"B", fdtBlob},
                                                             {"C", fdtVariant},
                                                             {"D", fdtString, 5},
                                                             {"E", fdtMemo},
                                                             {"X", fdtExtString},
                                                             {"L", fdtInt64}});
  S->Open();
  auto Field = [&S](const char* Name) { return S->Fields->FieldByName(Name); };
  struct TStep {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TStep> Steps = {
      {"as laid out", [] {}},
      // The slot keeps its room: the record is not laid out again.
      {"a blob becomes an integer", [&] { Field("B")->SetDataType(fdtInt64); }},
      {"an integer becomes a variant", [&] { Field("L")->SetDataType(fdtVariant); }},
      {"a field becomes a child", [&] { Field("D")->SetParentField(Field("C")); }},
      {"a child is top-level again", [&] { Field("D")->SetParentField(nullptr); }},
      {"a descriptor copied over a blob's",
       [&] {
         TFieldDesc* E = Field("E");
         auto Copy = S->CreateFieldDesc();
         Copy->Name = E->Name;
         Copy->SetDataType(fdtInt64);
         Copy->Size = E->Size;
         Copy->Offset = E->Offset;
         Copy->DataOffset = E->DataOffset;
         Copy->FieldNo = E->FieldNo;
         E->Assign(*Copy);
       }},
      {"a calculated field, laid out again",
       [&] {
         Field("C")->FieldDescKind = fdkCalculated;
         S->UpdateBlockRecordSize();
       }},
      {"a descriptor made earlier takes another's place",
       [&] {
         TFieldDesc* X = Field("X");
         auto F = S->CreateFieldDesc();
         F->Name = "Y";
         F->SetDataType(fdtVariant);
         F->Size = X->Size;
         F->Offset = X->Offset;
         F->DataOffset = X->DataOffset;
         F->FieldNo = X->FieldNo;
         // The plan is made after the new descriptor's last change.
         ExpectRecordFollowsFields(*S);
         S->Fields->Put(S->Fields->IndexOf(X), std::move(F));
       }},
      {"a field joins the list",
       [&] {
         // It takes the slot and number of the blob that became an integer.
         auto F = S->CreateFieldDesc();
         F->Name = "N";
         F->SetDataType(fdtBlob);
         F->Size = Field("B")->Size;
         F->Offset = Field("B")->Offset;
         F->DataOffset = Field("B")->DataOffset;
         F->FieldNo = Field("B")->FieldNo;
         Field("B")->FieldNo = 0;
         S->Fields->Add(std::move(F));
       }},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.What);
    Step.Change();
    ExpectRecordFollowsFields(*S);
  }
}

TEST(RecordPlanTest, BlobsOnlyWhenAsked) {
  auto S = TData::Create<TPlanStore>(
      std::vector<TFieldSpec>{{"B", fdtBlob}, {"V", fdtVariant}, {"W", fdtWideMemo}});
  S->Open();
  uint8_t* Buf = S->AllocRecBuf();
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> Owner(Buf, TData::FreeRecBuf);
  S->InitRecord(Buf);
  S->CreateComplexFields(Buf, false);
  TFieldDesc* B = S->Fields->Items(0);
  TFieldDesc* V = S->Fields->Items(1);
  TFieldDesc* W = S->Fields->Items(2);
  EXPECT_EQ(S->GetObjectFromBuf(Buf + B->DataOffset), nullptr);
  EXPECT_NE(S->GetObjectFromBuf(Buf + V->DataOffset), nullptr);
  EXPECT_EQ(S->GetObjectFromBuf(Buf + W->DataOffset), nullptr);
  S->FreeComplexFields(Buf, false);
  EXPECT_EQ(S->GetObjectFromBuf(Buf + V->DataOffset), nullptr);
  S->CreateComplexFields(Buf, true);
  TSharedObject* Wide = S->GetObjectFromBuf(Buf + W->DataOffset);
  ASSERT_NE(Wide, nullptr);
  ASSERT_NE(Wide->AsBlob(), nullptr);
  EXPECT_TRUE(Wide->AsBlob()->IsUnicode());
  EXPECT_NE(S->GetObjectFromBuf(Buf + V->DataOffset), nullptr);
  // Without blobs the release leaves them; with them it takes the rest.
  S->FreeComplexFields(Buf, false);
  EXPECT_EQ(S->GetObjectFromBuf(Buf + V->DataOffset), nullptr);
  EXPECT_NE(S->GetObjectFromBuf(Buf + B->DataOffset), nullptr);
  S->FreeComplexFields(Buf, true);
  EXPECT_EQ(S->GetObjectFromBuf(Buf + B->DataOffset), nullptr);
  EXPECT_EQ(S->GetObjectFromBuf(Buf + W->DataOffset), nullptr);
}

// A record made while the new plan could not be made fails; the next one still follows the
// fields, rather than a plan left half made.
TEST(RecordPlanTest, AFailedPlanIsMadeAgain) {
  auto S = TData::Create<TPlanStore>(
      std::vector<TFieldSpec>{{"A", fdtInt32}, {"B", fdtInt32}, {"V", fdtVariant}});
  S->Open();
  TFieldDesc* V = S->Fields->Items(2);
  // The plan is made for two top-level fields and no object, then must take a third.
  V->SetParentField(S->Fields->Items(0));
  ExpectRecordFollowsFields(*S);
  V->SetParentField(nullptr);
  uint8_t* Buf = S->AllocRecBuf();
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> Owner(Buf, TData::FreeRecBuf);
  tFailNextAllocation = true;
  EXPECT_THROW(S->InitRecord(Buf), std::bad_alloc);
  tFailNextAllocation = false;
  ExpectRecordFollowsFields(*S);
}

}  // namespace
}  // namespace tvx
