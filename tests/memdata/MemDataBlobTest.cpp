#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVFunctionsEncoding.h"
#include "core/Rtl.h"
#include "core/Variant.h"
#include "memdata/MemDataBlob.h"

namespace tvx {
namespace {

using P = TPieceHeader;

std::vector<int32_t> Used(const TQVBlobData& d) {
  std::vector<int32_t> r;
  for (PPieceHeader p = d.FirstPiece; p; p = P::GetNext(p)) r.push_back(P::GetUsed(p));
  return r;
}

std::vector<int32_t> Sizes(const TQVBlobData& d) {
  std::vector<int32_t> r;
  for (PPieceHeader p = d.FirstPiece; p; p = P::GetNext(p)) r.push_back(P::GetSize(p));
  return r;
}

// Appends a piece holding Text (capacity Capacity when larger, default its length).
void AddPiece(TQVBlobData& d, std::string_view text, int32_t capacity = 0) {
  PPieceHeader p = TQVBlobData::AllocPiece(std::max(capacity, static_cast<int32_t>(text.size())));
  std::memcpy(P::Data(p), text.data(), text.size());
  P::SetUsed(p, static_cast<int32_t>(text.size()));
  d.AppendPiece(p);
}

std::string Content(TBlob& b) { return b.GetAsString(); }

TEST(SharedObjectTest, CountsHandlesAndVariants) {
  auto* obj = new TVariantObject(Variant(int32_t(7)));
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(obj->AddRef(), obj);
  obj->Release();
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_NO_THROW(obj->CheckValid());
  void* h = obj->GetHandle();
  EXPECT_EQ(h, obj);
  EXPECT_EQ(TSharedObject::FromHandle(h), obj);

  Variant v;
  obj->GetAsVariant(v);
  EXPECT_EQ(v.VarType(), 0x4000);
  EXPECT_EQ(TSharedObject::FromVariant(v), obj);
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant(int32_t(3))), EAssertionFailed);
  TVarData nilRef{};
  nilRef.VType = varByRef;
  Variant nilVar;
  nilVar.Attach(nilRef);
  EXPECT_EQ(TSharedObject::FromVariant(nilVar), nullptr);
  EXPECT_EQ(static_cast<TVariantObject*>(TSharedObject::FromVariant(v))->Value.AsInteger(), 7);
  TSharedObject::Free(nullptr);
  TSharedObject::Free(obj);  // destroys it
}

// A counted reference holds exactly one count: copies add one, moves and Release hand it on,
// assignment drops the old one, and the last holder destroys the object.
TEST(SharedObjectTest, SharedRefHoldsOneCount) {
  auto a = TSharedRef<TVariantObject>::Adopt(new TVariantObject(Variant(int32_t(1))));
  TVariantObject* obj = a.Get();
  EXPECT_EQ(obj->RefCount(), 1);
  {
    TSharedRef<TVariantObject> copy = a;
    EXPECT_EQ(obj->RefCount(), 2);
    TSharedRef<TVariantObject> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(obj->RefCount(), 2);
    auto shared = TSharedRef<TVariantObject>::Share(obj);
    EXPECT_EQ(obj->RefCount(), 3);
    shared = TSharedRef<TVariantObject>::Adopt(new TVariantObject(Variant(int32_t(2))));
    EXPECT_EQ(obj->RefCount(), 2);
    EXPECT_EQ(shared->Value.AsInteger(), 2);
  }
  EXPECT_EQ(obj->RefCount(), 1);
  TVariantObject* handed = a.Release();
  EXPECT_FALSE(a);
  EXPECT_EQ(handed, obj);
  EXPECT_TRUE(obj->IsAlive());
  auto last = TSharedRef<TVariantObject>::Adopt(handed);
  TSharedRef<TVariantObject> none = TSharedRef<TVariantObject>::Share(nullptr);
  EXPECT_FALSE(none);
}

// Records what the object answers while it is being destroyed.
struct TProbeLog {
  bool Gone = false;
  std::string CheckValid, Release, FromVariant;
};

struct TProbe : TSharedObject {
  explicit TProbe(TProbeLog* log) : Log(log) {}
  const char* ClassName() const noexcept override { return "TProbe"; }
  ~TProbe() override {
    Log->Gone = true;
    try {
      CheckValid();
    } catch (const Exception& e) {
      Log->CheckValid = e.Message;
    }
    try {
      TSharedObject::Release();
    } catch (const EAssertionFailed& e) {
      Log->Release = e.Message;
    }
    Variant v;
    GetAsVariant(v);
    try {
      FromVariant(v);
    } catch (const Exception& e) {
      Log->FromVariant = e.Message;
    }
  }
  TProbeLog* Log;
};

TEST(SharedObjectTest, AnObjectBeingDestroyedIsNoLongerValid) {
  TProbeLog log;
  auto* p = new TProbe(&log);
  p->AddRef();
  p->Release();
  EXPECT_FALSE(log.Gone);
  EXPECT_EQ(p->RefCount(), 1);
  p->Release();
  EXPECT_TRUE(log.Gone);
  EXPECT_EQ(log.CheckValid, "Invalid SharedObject");
  EXPECT_EQ(log.Release, "TProbe.Free RefCount = 0 (MemData)");
  EXPECT_EQ(log.FromVariant, "Invalid SharedObject");
}

TEST(BlobDataTest, NullEmptyAndPieceSizes) {
  auto b = TSharedRef<TBlob>::Adopt(new TBlob());
  EXPECT_TRUE(b->IsNull());
  EXPECT_TRUE(b->IsEmpty());
  b->Write(0, 0, "");
  EXPECT_FALSE(b->IsNull());
  EXPECT_TRUE(b->IsEmpty());
  b->Clear();
  EXPECT_TRUE(b->IsNull());

  std::vector<uint8_t> hundred(100, 1);
  b->Write(0, 100, hundred.data());
  EXPECT_EQ(Sizes(*b->GetData()), std::vector<int32_t>({100}));

  auto big = TSharedRef<TBlob>::Adopt(new TBlob());
  std::vector<uint8_t> data(2000000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  big->Write(0, static_cast<uint32_t>(data.size()), data.data());
  EXPECT_EQ(Sizes(*big->GetData()), std::vector<int32_t>({1114078, 1114078}));
  EXPECT_EQ(Used(*big->GetData()), std::vector<int32_t>({1114078, 885922}));
  EXPECT_EQ(big->GetAsBytes(), data);
  EXPECT_EQ(big->GetPieceSize(), 65502);
  EXPECT_EQ(big->GetLargePieceSize(), 1114078);
  // A write beyond the size appends at the end.
  big->Write(5000000, 3, "xyz");
  EXPECT_EQ(big->GetSize(), 2000003u);
  char tail[3];
  EXPECT_EQ(big->Read(2000000, 0, tail), 3u);
  EXPECT_EQ(std::string(tail, 3), "xyz");
}

TEST(BlobDataTest, ReadTruncateSetSizeDefrag) {
  auto d = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
  AddPiece(*d, "0123456789");
  AddPiece(*d, "abcdefghijklmno");
  char buf[32];
  struct TRead {
    uint32_t Pos, Count;
    std::string Expected;
  };
  const TRead reads[] = {
      {10, 0, "abcdefghijklmno"},
      {25, 0, ""},
      {26, 0, ""},
      {0, 0, "0123456789abcdefghijklmno"},
      {8, 4, "89ab"},
      {20, 100, "klmno"},
      {0, 3, "012"},
  };
  for (const TRead& r : reads) {
    SCOPED_TRACE(testing::Message() << r.Pos << "," << r.Count);
    const uint32_t n = d->Read(r.Pos, r.Count, buf);
    EXPECT_EQ(std::string(buf, n), r.Expected);
  }

  auto t = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
  AddPiece(*t, "AAAAAAAA");
  AddPiece(*t, "BBBBBBBB");
  t->Truncate(10);
  EXPECT_EQ(Used(*t), std::vector<int32_t>({8, 2}));
  t->Truncate(0);
  EXPECT_EQ(t->FirstPiece, nullptr);

  auto s = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
  AddPiece(*s, "123456789012345");
  s->SetSize(20);
  EXPECT_EQ(Used(*s), std::vector<int32_t>({15, 5}));
  EXPECT_EQ(s->Read(15, 0, buf), 5u);
  EXPECT_EQ(std::string(buf, 5), std::string(5, '\0'));
  s->SetSize(4);
  EXPECT_EQ(s->GetSize(), 4u);
  EXPECT_TRUE(s->NullFlag);  // pieces appended directly and SetSize leave the flag alone
}

// Content in one piece, as most record values are, and the first write into empty content.
TEST(BlobDataTest, OnePieceReadsAndFirstWrites) {
  auto d = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
  AddPiece(*d, "0123456789", 16);
  char buf[32];
  struct TRead {
    uint32_t Pos, Count;
    std::string Expected;
  };
  const TRead reads[] = {
      {0, 0, "0123456789"}, {10, 0, ""}, {11, 4, ""},           {3, 4, "3456"},
      {7, 100, "789"},      {9, 1, "9"}, {0, 10, "0123456789"},
  };
  for (const TRead& r : reads) {
    SCOPED_TRACE(testing::Message() << r.Pos << "," << r.Count);
    std::memset(buf, '#', sizeof buf);
    const uint32_t n = d->Read(r.Pos, r.Count, buf);
    EXPECT_EQ(std::string(buf, n), r.Expected);
    EXPECT_EQ(buf[n], '#');  // nothing past the bytes read
  }

  struct TWrite {
    int32_t PieceSize;  // both piece sizes
    uint32_t Pos;
    std::string Text;
    std::vector<int32_t> Sizes;
  };
  const TWrite writes[] = {
      {65502, 0, "abc", {3}},
      {65502, 5, "abc", {3}},           // beyond the size of empty content: at 0
      {4, 0, "abcdefghij", {4, 4, 4}},  // pieces of the largest size, the last one part-used
      {10, 0, "abcdefghij", {10}},
  };
  for (const TWrite& w : writes) {
    SCOPED_TRACE(w.Text + " at " + std::to_string(w.Pos) + " in " + std::to_string(w.PieceSize));
    auto e = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
    e->PieceSize = w.PieceSize;
    e->LargePieceSize = w.PieceSize;
    e->Write(w.Pos, static_cast<uint32_t>(w.Text.size()), w.Text.data());
    EXPECT_FALSE(e->NullFlag);
    EXPECT_EQ(Sizes(*e), w.Sizes);
    EXPECT_EQ(e->GetSize(), w.Text.size());
    const uint32_t n = e->Read(0, 0, buf);
    EXPECT_EQ(std::string(buf, n), w.Text);
    // The pieces are stamped as this content's: taking one off raises no assertion.
    PPieceHeader First = e->FirstPiece;
    EXPECT_NO_THROW(e->DeletePiece(First));
    e->FreePiece(First);
  }
}

TEST(BlobDataTest, DefragCases) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Pieces;
    int32_t MaxSize;
    std::vector<int32_t> ExpectedUsed;
    std::vector<int32_t> ExpectedSizes;
  };
  const std::vector<TCase> cases = {
      {"all into one", {"abc", "", "defgh"}, 0, {8}, {8}},
      {"only empties go", {"abc", "", "defgh"}, -1, {3, 5}, {3, 5}},
      {"pieces of four", {"ab", "cd", "", "e", "fghij"}, 4, {4, 4, 2}, {4, 4, 4}},
      // A larger piece that becomes the destination keeps its capacity.
      {"larger destination", {"ab", "cdefg", "", "h", "ijk"}, 4, {4, 5, 2}, {4, 5, 4}},
      {"full leading pieces stay", {"abcdef", "gh", "ij", "k"}, 4, {6, 4, 1}, {6, 4, 4}},
      {"max above size", {"ab", "cd"}, 100, {4}, {4}},
      {"one piece", {"abcdef"}, 2, {6}, {6}},
      {"many small", {"a", "b", "c", "d", "e", "f", "g"}, 3, {3, 3, 1}, {3, 3, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
    std::string all;
    for (const std::string& p : c.Pieces) {
      if (p.empty()) {
        PPieceHeader e = TQVBlobData::AllocPiece(5);
        d->AppendPiece(e);
      } else {
        AddPiece(*d, p);
      }
      all += p;
    }
    d->Defrag(c.MaxSize);
    EXPECT_EQ(Used(*d), c.ExpectedUsed);
    EXPECT_EQ(Sizes(*d), c.ExpectedSizes);
    std::string out(all.size(), '\0');
    EXPECT_EQ(d->Read(0, 0, out.data()), all.size());
    EXPECT_EQ(out, all);
    // The list is consistently linked both ways.
    PPieceHeader prev = nullptr;
    for (PPieceHeader p = d->FirstPiece; p; p = P::GetNext(p)) {
      EXPECT_EQ(P::GetPrev(p), prev);
      prev = p;
    }
  }
}

TEST(BlobDataTest, WriteAfterTruncateAndGrowOverwritesInPlace) {
  auto d = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
  AddPiece(*d, "AAAAAAAA");
  AddPiece(*d, "BBBBBBBB");
  AddPiece(*d, "CCCCCCCC");
  d->Truncate(10);  // Used 8, 2, 0: the middle piece has 6 bytes to spare
  d->SetSize(20);   // appends 10 zero bytes behind the empty third piece
  ASSERT_EQ(d->GetSize(), 20u);
  d->Write(10, 3, "xyz");  // must overwrite bytes 10..12, not shift the zeros
  EXPECT_EQ(d->GetSize(), 20u);
  std::string out(20, '?');
  d->Read(0, 0, out.data());
  EXPECT_EQ(out, std::string("AAAAAAAABBxyz") + std::string(7, '\0'));

  // With nothing behind it, a piece's spare capacity is still filled.
  auto e = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
  AddPiece(*e, "ab", 8);
  PPieceHeader empty = TQVBlobData::AllocPiece(4);
  e->AppendPiece(empty);
  e->Write(2, 8, "cdefghij");
  EXPECT_EQ(Used(*e), std::vector<int32_t>({8, 2}));
  std::string all(10, '?');
  e->Read(0, 0, all.data());
  EXPECT_EQ(all, "abcdefghij");
}

TEST(BlobDataTest, PieceOperations) {
  auto d = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
  auto other = TSharedRef<TQVBlobData>::Adopt(new TQVBlobData());
  EXPECT_THROW(TQVBlobData::AllocPiece(0), EAssertionFailed);
  PPieceHeader a = TQVBlobData::AllocPiece(4);
  EXPECT_EQ(P::GetOwner(a), 0);
  d->AppendPiece(a);
  EXPECT_NE(P::GetOwner(a), 0);
  EXPECT_THROW(other->DeletePiece(a), EAssertionFailed);
  std::memcpy(P::Data(a), "wxyz", 4);
  P::SetUsed(a, 4);
  AddPiece(*d, "12");
  d->ReallocPiece(a, 2);  // re-links the head
  EXPECT_EQ(d->FirstPiece, a);
  EXPECT_EQ(P::GetUsed(a), 2);
  EXPECT_EQ(P::GetPrev(P::GetNext(a)), a);
  d->CompressPieces();
  EXPECT_EQ(Sizes(*d), std::vector<int32_t>({2, 2}));
  d->DeletePiece(a);
  EXPECT_EQ(P::GetOwner(a), 0);
  EXPECT_EQ(Used(*d), std::vector<int32_t>({2}));
  d->FreePiece(a);
  EXPECT_EQ(PieceDataAddress(nullptr), nullptr);
  EXPECT_EQ(NextPiece(nullptr), nullptr);
  EXPECT_EQ(PieceUsedAddress(d->FirstPiece), d->FirstPiece + 12);
  EXPECT_EQ(PieceDataAddress(d->FirstPiece), d->FirstPiece + 34);
  PPieceHeader g = d->FirstPiece;
  d->ReallocPiece(g, 0);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(d->FirstPiece, nullptr);
}

TEST(BlobTest, CachedMode) {
  auto b = TSharedRef<TBlob>::Adopt(new TBlob());
  b->SetAsString("original");
  EXPECT_THROW(b->EnableRollback(), Exception);
  try {
    b->EnableRollback();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Blob must be in cached mode");
  }
  b->SetCached(true);
  b->SetCached(false);
  EXPECT_TRUE(b->GetCached());
  EXPECT_FALSE(b->HasRollback());
  b->Write(0, 3, "NEW");
  EXPECT_TRUE(b->HasRollback());
  EXPECT_EQ(Content(*b), "NEWginal");
  TQVBlobData* rollback = nullptr;
  b->SetUseRollback(true);
  rollback = b->GetData();
  EXPECT_EQ(Content(*b), "original");
  b->SetUseRollback(false);
  EXPECT_NE(b->GetData(), rollback);
  b->Write(8, 1, "!");  // a second change keeps the first rollback
  b->Truncate(4);
  EXPECT_EQ(Content(*b), "NEWg");
  {
    auto old = TSharedRef<TBlob>::Adopt(b->Clone(true));
    EXPECT_EQ(Content(*old), "original");
    EXPECT_FALSE(b->GetUseRollback());
    auto now = TSharedRef<TBlob>::Adopt(b->Clone(false, true));
    EXPECT_EQ(Content(*now), "NEWg");
    auto none = TSharedRef<TBlob>::Adopt(b->Clone(false, false));
    EXPECT_TRUE(none->IsNull());
    auto plain = TSharedRef<TBlob>::Adopt(b->Clone());  // a new empty blob of the same kind
    EXPECT_TRUE(plain->IsNull());
    EXPECT_NE(plain->GetData(), b->GetData());
  }
  b->Cancel();
  EXPECT_FALSE(b->HasRollback());
  EXPECT_EQ(Content(*b), "original");

  b->Clear();
  EXPECT_TRUE(b->HasRollback());
  EXPECT_TRUE(b->IsNull());
  b->Commit();
  EXPECT_FALSE(b->HasRollback());
  EXPECT_TRUE(b->IsNull());
  b->Cancel();  // nothing to restore
  EXPECT_TRUE(b->IsNull());

  // Clear of a null blob makes no rollback.
  b->Clear();
  EXPECT_FALSE(b->HasRollback());
  // Destroying a blob while its rollback is shown releases everything (AddressSanitizer).
  auto shown = TSharedRef<TBlob>::Adopt(new TBlob());
  shown->SetCached(true);
  shown->SetAsString("a");
  shown->SetAsString("b");
  shown->SetUseRollback(true);
  EXPECT_THROW(shown->SetData(b->GetData()), EAssertionFailed);
}

// The rollback of null content: every way of reading or restoring it sees null content, and
// it is made through the blob's own CreateBlobData.
TEST(BlobTest, RollbackOfNullContent) {
  class TCountingBlob : public TBlob {
   public:
    TQVBlobData* CreateBlobData() const override {
      ++Made;
      return TBlob::CreateBlobData();
    }
    mutable int Made = 0;
  };
  enum TAfter { aCancel, aShow, aClone, aCommit, aDestroy };
  for (TAfter After : {aCancel, aShow, aClone, aCommit, aDestroy}) {
    for (bool EmptyWrite : {false, true}) {
      SCOPED_TRACE(testing::Message() << After << " " << EmptyWrite);
      auto b = TSharedRef<TCountingBlob>::Adopt(new TCountingBlob());
      b->SetCached(true);
      b->Write(0, EmptyWrite ? 0 : 5, "fresh");
      EXPECT_TRUE(b->HasRollback());
      EXPECT_FALSE(b->IsNull());
      EXPECT_EQ(Content(*b), EmptyWrite ? "" : "fresh");
      const std::string Now = EmptyWrite ? "" : "fresh";
      switch (After) {
        case aCancel:
          b->Cancel();
          EXPECT_FALSE(b->HasRollback());
          EXPECT_TRUE(b->IsNull());
          EXPECT_EQ(b->Made, 1);
          b->Write(0, 1, "x");  // a new change keeps a new rollback
          EXPECT_TRUE(b->HasRollback());
          EXPECT_EQ(Content(*b), "x");
          break;
        case aShow:
          b->SetUseRollback(true);
          EXPECT_TRUE(b->GetUseRollback());
          EXPECT_TRUE(b->IsNull());
          b->Write(0, 2, "rb");  // written into the rollback while it is shown
          b->SetUseRollback(false);
          EXPECT_EQ(Content(*b), Now);
          b->SetUseRollback(true);
          EXPECT_EQ(Content(*b), "rb");
          b->SetUseRollback(false);
          break;
        case aClone: {
          auto Old = TSharedRef<TBlob>::Adopt(b->Clone(true));
          EXPECT_TRUE(Old->IsNull());
          EXPECT_FALSE(b->GetUseRollback());
          EXPECT_EQ(Content(*b), Now);
          Old->Write(0, 3, "old");
          EXPECT_EQ(Content(*b), Now) << "the clone has content of its own";
          break;
        }
        case aCommit:
          b->Commit();
          EXPECT_FALSE(b->HasRollback());
          EXPECT_EQ(b->Made, 0);
          EXPECT_EQ(Content(*b), Now);
          b->Cancel();  // nothing to restore
          EXPECT_EQ(Content(*b), Now);
          break;
        case aDestroy:
          break;  // released with the blob (AddressSanitizer)
      }
    }
  }
}

TEST(BlobTest, SharingData) {
  auto a = TSharedRef<TBlob>::Adopt(new TBlob());
  a->SetAsString("shared");
  auto b = TSharedRef<TBlob>::Adopt(new TBlob());
  b->ShareData(*a);
  EXPECT_EQ(a->GetData()->RefCount(), 2);
  EXPECT_EQ(Content(*b), "shared");
  EXPECT_THROW(b->SetData(nullptr), EAssertionFailed);
  auto c = TSharedRef<TCompressedBlob>::Adopt(new TCompressedBlob(true));
  EXPECT_TRUE(c->IsUnicode());
  EXPECT_STREQ(c->ClassName(), "TCompressedBlob");
  auto clone = TSharedRef<TBlob>::Adopt(c->CreateClone());
  EXPECT_TRUE(clone->IsUnicode());
  EXPECT_NO_THROW(c->CheckValid());
}

// A paired blob shares one allocation with its first content: whichever of the two goes last
// frees it, and content shared with another blob stays readable after the blob is gone.
TEST(BlobTest, PairedBlobAndContentEndInEitherOrder) {
  {
    // The blob goes first; its content lives on in another blob.
    TCompressedBlob* paired = TCompressedBlob::CreatePaired();
    EXPECT_STREQ(paired->ClassName(), "TCompressedBlob");
    EXPECT_FALSE(paired->IsUnicode());
    paired->SetAsString("kept");
    auto other = TSharedRef<TBlob>::Adopt(new TBlob());
    other->ShareData(*paired);
    paired->Release();
    EXPECT_EQ(Content(*other), "kept");
    EXPECT_EQ(other->GetData()->RefCount(), 1);
  }
  {
    // The content goes first: replaced by another blob's content, then by the rollback.
    auto paired = TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(true));
    EXPECT_TRUE(paired->IsUnicode());
    auto other = TSharedRef<TBlob>::Adopt(new TBlob(true));
    other->SetAsWideString(u"other");
    paired->ShareData(*other);
    EXPECT_EQ(paired->GetAsWideString(), u"other");
    paired->SetCached(true);
    paired->SetAsWideString(u"new");
    paired->Cancel();
    EXPECT_EQ(paired->GetAsWideString(), u"other");
    // The written content is still the one both blobs shared.
    EXPECT_EQ(other->GetAsWideString(), u"new");
  }
}

// Blobs carved from a store's runs: a run holds many pairs and goes with the last part of any
// of them, whether that is the holder, a blob, or content shared with a blob elsewhere.
TEST(BlobTest, CarvedBlobsAndTheirRunEndInAnyOrder) {
  constexpr int cBlobs = 150;  // more than two runs
  std::vector<TSharedRef<TCompressedBlob>> Blobs;
  std::vector<TSharedRef<TBlob>> Sharers;
  std::vector<std::string> Shared;
  {
    TBlobRunHolder Run;
    for (int i = 0; i < cBlobs; ++i) {
      Blobs.push_back(
          TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(false, Run)));
      Blobs.back()->SetCached(true);
      Blobs.back()->SetAsString("v" + std::to_string(i));
      if (i % 7 == 0) {
        Sharers.push_back(TSharedRef<TBlob>::Adopt(new TBlob()));
        Sharers.back()->ShareData(*Blobs.back());
        Shared.push_back("v" + std::to_string(i));
      }
    }
    EXPECT_TRUE(Blobs.back()->HasRollback());
  }
  // Every other blob goes, from the back, then the rest from the front; the shared contents
  // stay readable through their other blobs.
  for (int i = cBlobs - 1; i >= 0; i -= 2) Blobs[static_cast<size_t>(i)] = {};
  for (int i = 0; i < cBlobs; i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Content(*Blobs[static_cast<size_t>(i)]), "v" + std::to_string(i));
    Blobs[static_cast<size_t>(i)]->Cancel();
    EXPECT_TRUE(Blobs[static_cast<size_t>(i)]->IsNull());
    Blobs[static_cast<size_t>(i)] = {};
  }
  for (size_t k = 0; k < Sharers.size(); ++k) EXPECT_EQ(Content(*Sharers[k]), Shared[k]);
  Sharers.clear();
}

// A small first value is carved from the run too: its piece can be resized, moved to another
// blob or to the rollback and freed like a piece of its own, and the run goes with the last.
TEST(BlobTest, CarvedPiecesResizeAndMoveLikeTheirOwn) {
  using P = TPieceHeader;
  auto Run = std::make_unique<TBlobRunHolder>();
  auto A = TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(false, *Run));
  A->Write(0, 5, "hello");
  PPieceHeader First = A->GetFirstPiece();
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(P::GetSize(First), 5);
  A->ReallocPiece(First, 8);
  EXPECT_EQ(A->GetFirstPiece(), First);
  EXPECT_EQ(P::GetSize(First), 8);
  EXPECT_EQ(Content(*A), "hello");
  A->Write(5, 3, "!!!");
  EXPECT_EQ(Content(*A), "hello!!!");

  // Moved to a blob of its own, which outlives the blob and the run.
  auto B = TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(false, *Run));
  B->Write(0, 3, "abc");
  PPieceHeader Q = B->GetFirstPiece();
  B->DeletePiece(Q);
  EXPECT_TRUE(B->IsEmpty());
  auto C = TSharedRef<TBlob>::Adopt(new TBlob());
  C->AppendPiece(Q);
  B = {};
  Run.reset();

  // The first change in cached mode keeps the carved piece as the rollback.
  TBlobRunHolder Other;
  auto D = TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(false, Other));
  D->SetCached(true);
  D->Write(0, 3, "old");
  D->Commit();
  D->Write(0, 3, "new");
  EXPECT_TRUE(D->HasRollback());
  D->Cancel();
  EXPECT_EQ(Content(*D), "old");
  // A value over several pieces and a tiny piece size are not carved.
  auto E = TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(false, Other));
  E->SetPieceSize(4);
  E->SetLargePieceSize(4);
  E->Write(0, 10, "0123456789");
  EXPECT_NE(P::GetNext(E->GetFirstPiece()), nullptr);
  E->Defrag();
  EXPECT_EQ(P::GetNext(E->GetFirstPiece()), nullptr);
  EXPECT_EQ(Content(*E), "0123456789");
  A = {};
  EXPECT_EQ(Content(*C), "abc");
  auto F = TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(false, Other));
  F->Write(0, 6, "abcdef");
  F->Truncate(2);
  F->CompressPieces();
  EXPECT_EQ(Content(*F), "ab");
  F->FreePiece(F->GetFirstPiece());
  EXPECT_TRUE(F->IsEmpty());
}

// First values written into blobs carved one after another from a holder's runs read back
// whole, and every run goes with its last part. Thirteen values of the largest carved size
// leave a room in a run that one of the sizes 1 to 1,024 fills to its last byte; the pair and
// value after it go to a new run. Then values the run does not take: none, just past the
// carved limit, larger than a run, over several pieces, and a carved value that grows.
TEST(BlobTest, FirstValuesReadBackWholeAtEveryRunEnd) {
  auto ValueOf = [](size_t Size, size_t Seed) {
    std::string V(Size, ' ');
    for (size_t k = 0; k < Size; ++k) V[k] = static_cast<char>('a' + (Seed * 7 + k) % 26);
    return V;
  };
  for (size_t Last = 1; Last <= 1024; ++Last) {
    std::vector<TSharedRef<TCompressedBlob>> Blobs;
    std::vector<std::string> Values;
    {
      TBlobRunHolder Run;
      std::vector<size_t> Sizes(13, 1024);
      Sizes.push_back(Last);
      Sizes.push_back(100);
      for (size_t Size : Sizes) {
        Values.push_back(ValueOf(Size, Blobs.size() + Last));
        Blobs.push_back(
            TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(false, Run)));
        Blobs.back()->Write(0, static_cast<uint32_t>(Size), Values.back().data());
      }
    }
    int Wrong = 0;
    for (size_t i = 0; i < Blobs.size(); ++i) Wrong += Content(*Blobs[i]) != Values[i];
    EXPECT_EQ(Wrong, 0) << "after a value of " << Last << " bytes";
    // From the middle out, so that neither end of a run is the last to go.
    for (size_t i = Blobs.size() / 2; i < Blobs.size(); ++i) Blobs[i] = {};
    Blobs.clear();
  }

  struct TCase {
    const char* What;
    uint32_t Size;
    int32_t PieceSize;  // 0: the default
    const char* Then;   // appended after the first value
  };
  // clang-format off
  const TCase Cases[] = {
      {"empty", 0, 0, ""},
      {"one byte", 1, 0, ""},
      {"the largest carved", 1024, 0, ""},
      {"just past the carved limit", 1025, 0, ""},
      {"larger than a run", 20000, 0, ""},
      {"beyond the largest piece", 1200000, 0, ""},
      {"several pieces", 100, 16, ""},
      {"a carved value that grows", 40, 0, "+more"},
  };
  // clang-format on
  std::vector<TSharedRef<TCompressedBlob>> Blobs;
  std::vector<std::string> Values;
  {
    TBlobRunHolder Run;
    for (const TCase& C : Cases) {
      Values.push_back(ValueOf(C.Size, Values.size()));
      Blobs.push_back(
          TSharedRef<TCompressedBlob>::Adopt(TCompressedBlob::CreatePaired(false, Run)));
      TCompressedBlob& B = *Blobs.back();
      if (C.PieceSize > 0) {
        B.SetPieceSize(C.PieceSize);
        B.SetLargePieceSize(C.PieceSize);
      }
      B.Write(0, C.Size, Values.back().data());
      const std::string Then = C.Then;
      B.Write(C.Size, static_cast<uint32_t>(Then.size()), Then.data());
      Values.back() += Then;
    }
  }
  for (size_t i = 0; i < Blobs.size(); ++i) {
    SCOPED_TRACE(Cases[i].What);
    EXPECT_EQ(Blobs[i]->GetSize(), Values[i].size());
    EXPECT_EQ(Content(*Blobs[i]), Values[i]);
  }
  EXPECT_GT(Used(*Blobs[6]->GetData()).size(), 1u);
  EXPECT_EQ(Used(*Blobs[7]->GetData()).size(), 2u);
}

TEST(BlobTest, TextForms) {
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80!";
  const std::u16string utf16 = u"Gr\u00FC\u00DFe \u20AC \U0001F600!";
  auto b = TSharedRef<TBlob>::Adopt(new TBlob());
  b->SetAsString(utf8);
  EXPECT_EQ(b->GetAsWideString(), utf16);
  EXPECT_EQ(b->GetSizeUni(), 2 * utf16.size());
  EXPECT_THROW(b->GetSizeAnsi(), EAssertionFailed);
  b->SetIsUnicode(true);
  EXPECT_EQ(b->GetSize(), 2 * utf16.size());
  EXPECT_EQ(b->GetAsWideString(), utf16);
  EXPECT_EQ(b->GetAsString(), utf8);
  EXPECT_EQ(b->GetSizeAnsi(), utf8.size());
  EXPECT_THROW(b->GetSizeUni(), EAssertionFailed);
  b->SetIsUnicode(false);
  EXPECT_EQ(b->GetAsString(), utf8);
  b->SetAsWideString(u"\u00E9t\u00E9");
  EXPECT_EQ(b->GetAsBytes(), std::vector<uint8_t>({0xC3, 0xA9, 't', 0xC3, 0xA9}));
  auto empty = TSharedRef<TBlob>::Adopt(new TBlob());
  empty->SetIsUnicode(true);
  EXPECT_TRUE(empty->IsUnicode());
  EXPECT_TRUE(empty->IsNull());

  // Positions between the forms: "a" 1, "é" 2, "€" 3, U+1F600 4 bytes of UTF-8.
  auto w = TSharedRef<TBlob>::Adopt(new TBlob(true));
  w->SetAsWideString(u"a\u00E9\u20AC\U0001F600z");
  struct TPos {
    uint32_t Ansi;
    int64_t Uni;  // -1: raises
  };
  const TPos toUni[] = {{0, 0},   {1, 2},  {3, 4},  {6, 6},  {10, 10},
                        {11, 12}, {2, -1}, {8, -1}, {12, -1}};
  for (const TPos& t : toUni) {
    SCOPED_TRACE(t.Ansi);
    if (t.Uni < 0) {
      try {
        w->TranslatePositionToUni(t.Ansi);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Invalid BLOB position");
      }
    } else {
      EXPECT_EQ(w->TranslatePositionToUni(t.Ansi), static_cast<uint32_t>(t.Uni));
    }
  }
  auto a = TSharedRef<TBlob>::Adopt(new TBlob());
  a->SetAsWideString(u"a\u00E9\u20AC\U0001F600z");
  for (const TPos& t : toUni) {
    if (t.Uni < 0) continue;
    SCOPED_TRACE(t.Uni);
    EXPECT_EQ(a->TranslatePositionToAnsi(static_cast<uint32_t>(t.Uni)), t.Ansi);
  }
  EXPECT_THROW(a->TranslatePositionToAnsi(8), Exception);   // inside the surrogate pair
  EXPECT_THROW(a->TranslatePositionToAnsi(14), Exception);  // beyond the end
}

// A memo in 65,502-byte pieces with multi-byte characters across every piece edge.
TEST(BlobTest, MemoCharactersSplitAcrossPieces) {
  const std::string chars[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string text;
  int which = 0;
  for (size_t edge = 65502; edge < 200 * 1024; edge += 65502) {
    const std::string& c = chars[which++ % 3];
    const size_t start = edge - 1;  // the character begins one byte before the edge
    while (text.size() < start) text += static_cast<char>('a' + text.size() % 26);
    text += c;
  }
  while (text.size() < 200 * 1024) text += "\xE2\x82\xAC";
  auto b = TSharedRef<TBlob>::Adopt(new TBlob());
  b->SetLargePieceSize(65502);
  b->SetAsString(text);
  ASSERT_EQ(b->GetData()->FirstPiece != nullptr, true);
  EXPECT_EQ(Sizes(*b->GetData())[0], 65502);
  EXPECT_GE(Sizes(*b->GetData()).size(), 4u);
  const std::u16string wide = DecodeUtf8(text);
  EXPECT_EQ(b->GetSizeUni(), 2 * wide.size());
  // Every character boundary translates; the offset after the first split character:
  const size_t afterFirst = 65502 - 1 + 2;
  const uint32_t uniAfterFirst =
      static_cast<uint32_t>(2 * DecodeUtf8(text.substr(0, afterFirst)).size());
  EXPECT_EQ(b->TranslatePositionToAnsi(uniAfterFirst), afterFirst);
  EXPECT_EQ(b->TranslatePositionToAnsi(static_cast<uint32_t>(2 * wide.size())), text.size());

  // The same text as UTF-16 in pieces whose edges split surrogate pairs and code units.
  auto w = TSharedRef<TBlob>::Adopt(new TBlob(true));
  w->SetLargePieceSize(65503);
  w->SetPieceSize(65503);
  w->SetAsWideString(wide);
  EXPECT_EQ(w->GetSizeAnsi(), text.size());
  EXPECT_EQ(w->TranslatePositionToUni(static_cast<uint32_t>(text.size())), 2 * wide.size());
  EXPECT_EQ(w->TranslatePositionToUni(static_cast<uint32_t>(afterFirst)), uniAfterFirst);
}

// Counting piece by piece gives what converting the whole content gives, wherever the piece
// edges fall, malformed forms included.
TEST(BlobTest, TextSizesDoNotDependOnPieceEdges) {
  const std::string utf8 =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82"
      "b\xFF\x80\xF0\x9F\x98"
      "c\xED\xA0\x80z";
  const std::u16string utf16 =
      u"a\u00E9\U0001F600\xD83D"
      u"b\xDE00\u20AC";
  const std::string utf16Bytes(reinterpret_cast<const char*>(utf16.data()), 2 * utf16.size());
  for (size_t first = 1; first < utf8.size(); ++first) {
    for (size_t second = first; second < utf8.size(); second += 3) {
      SCOPED_TRACE(testing::Message() << first << "," << second);
      auto b = TSharedRef<TBlob>::Adopt(new TBlob());
      AddPiece(*b->GetData(), utf8.substr(0, first));
      AddPiece(*b->GetData(), utf8.substr(first, second - first), 4);  // may stay empty
      AddPiece(*b->GetData(), utf8.substr(second));
      EXPECT_EQ(b->GetSizeUni(), 2 * DecodeUtf8(utf8).size());
    }
  }
  for (size_t first = 1; first < utf16Bytes.size(); ++first) {
    SCOPED_TRACE(first);
    auto w = TSharedRef<TBlob>::Adopt(new TBlob(true));
    AddPiece(*w->GetData(), utf16Bytes.substr(0, first));
    AddPiece(*w->GetData(), utf16Bytes.substr(first));
    EXPECT_EQ(w->GetSizeAnsi(), EncodeUtf8(utf16).size());
    EXPECT_EQ(w->TranslatePositionToUni(static_cast<uint32_t>(EncodeUtf8(utf16).size())),
              utf16Bytes.size());
  }
}

TEST(BlobTest, LineBreaks) {
  struct TCase {
    std::vector<std::string> Pieces;
    std::string Added;
    std::string Removed;
  };
  const TCase cases[] = {
      {{"a\nb\r"}, "a\r\nb\r\n", "a\nb\r"}, {{"a\r\nb"}, "a\r\nb", "a\nb"},
      {{"a\r", "\nb"}, "a\r\nb", "a\nb"},   {{"x\ry"}, "x\ry", "x\ry"},
      {{"\n\n"}, "\r\n\r\n", "\n\n"},       {{"\r", "\r", "\n"}, "\r\r\n", "\r\n"},
  };
  for (const TCase& c : cases) {
    std::string all;
    for (const std::string& p : c.Pieces) all += p;
    SCOPED_TRACE(testing::PrintToString(all));
    for (int remove = 0; remove < 2; ++remove) {
      auto b = TSharedRef<TBlob>::Adopt(new TBlob());
      for (const std::string& p : c.Pieces) AddPiece(*b->GetData(), p);
      b->SetPieceSize(3);  // forces several output pieces
      if (remove)
        b->RemoveCR();
      else
        b->AddCR();
      EXPECT_EQ(Content(*b), remove ? c.Removed : c.Added);
      for (int32_t used : Used(*b->GetData())) EXPECT_GT(used, 0);
    }
  }
  // UTF-16: the same on code units, a final CR stays.
  struct TWide {
    std::u16string Text;
    uint32_t Split;  // bytes in the first piece
    std::u16string Added;
    std::u16string Removed;
  };
  const TWide wide[] = {
      {u"a\nb\r", 0, u"a\r\nb\r", u"a\nb\r"},
      {u"a\r\nb", 4, u"a\r\nb", u"a\nb"},
      {u"a\r\nb", 3, u"a\r\nb", u"a\nb"},  // the CR's bytes are split
      {u"\u0A0D\n", 0, u"\u0A0D\r\n", u"\u0A0D\n"},
  };
  for (const TWide& c : wide) {
    for (int remove = 0; remove < 2; ++remove) {
      auto b = TSharedRef<TBlob>::Adopt(new TBlob(true));
      const auto* bytes = reinterpret_cast<const char*>(c.Text.data());
      const std::string raw(bytes, c.Text.size() * 2);
      if (c.Split) {
        AddPiece(*b->GetData(), raw.substr(0, c.Split));
        AddPiece(*b->GetData(), raw.substr(c.Split));
      } else {
        AddPiece(*b->GetData(), raw);
      }
      b->SetPieceSize(6);
      if (remove)
        b->RemoveCR();
      else
        b->AddCR();
      EXPECT_EQ(b->GetAsWideString(), remove ? c.Removed : c.Added);
    }
  }
}

// Random edits of a blob with tiny pieces, filler pieces with spare capacity and cached mode,
// checked against the same edits on a plain string.
TEST(BlobTest, RandomEditsMatchAStringModel) {
  auto addCR = [](const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
        r += "\r\n";
        ++i;
      } else if (s[i] == '\n' || (s[i] == '\r' && i + 1 == s.size())) {
        r += "\r\n";
      } else {
        r += s[i];
      }
    }
    return r;
  };
  auto removeCR = [](const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
      const bool pair = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n';
      r += pair ? '\n' : s[i];
      i += pair ? 1 : 0;
    }
    return r;
  };
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto b = TSharedRef<TBlob>::Adopt(new TBlob());
    b->SetPieceSize(static_cast<int32_t>(1 + rng() % 7));
    b->SetLargePieceSize(static_cast<int32_t>(1 + rng() % 9));
    std::string model, original;
    bool cached = false, rollback = false;
    auto change = [&] {
      if (cached && !rollback) {
        original = model;
        rollback = true;
      }
    };
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(step);
      const unsigned op = rng() % 11;
      if (op <= 2) {
        auto pos = static_cast<uint32_t>(rng() % (model.size() + 5));
        const auto count = static_cast<uint32_t>(rng() % 20);
        std::string src(count, ' ');
        for (char& c : src) c = "ab\r\n"[rng() % 4];
        change();
        b->Write(pos, count, src.data());
        pos = std::min<uint32_t>(pos, static_cast<uint32_t>(model.size()));
        if (pos + count > model.size()) model.resize(pos + count);
        model.replace(pos, count, src);
      } else if (op == 3) {
        const auto n = static_cast<uint32_t>(rng() % (model.size() + 3));
        change();
        b->Truncate(n);
        model.resize(std::min<size_t>(n, model.size()));
      } else if (op == 4) {
        const auto n = static_cast<uint32_t>(rng() % (model.size() + 10));
        b->SetSize(n);
        model.resize(n, '\0');
      } else if (op == 5) {
        change();
        b->AddCR();
        model = addCR(model);
      } else if (op == 6) {
        change();
        b->RemoveCR();
        model = removeCR(model);
      } else if (op == 7) {
        b->Defrag(static_cast<int32_t>(rng() % 12) - 2);
      } else if (op == 8 && !rollback) {
        // A filler's piece, possibly with spare capacity or empty.
        const auto capacity = static_cast<int32_t>(1 + rng() % 6);
        const auto used = static_cast<int32_t>(rng() % static_cast<unsigned>(capacity + 1));
        PPieceHeader p = TBlob::AllocPiece(capacity);
        for (int32_t i = 0; i < used; ++i) P::Data(p)[i] = static_cast<uint8_t>('A' + rng() % 26);
        P::SetUsed(p, used);
        b->AppendPiece(p);
        model.append(reinterpret_cast<const char*>(P::Data(p)), static_cast<size_t>(used));
      } else if (op == 9) {
        b->SetCached(true);
        cached = true;
      } else if (op == 10) {
        if (rng() % 2) {
          b->Commit();
        } else {
          b->Cancel();
          if (rollback) model = original;
        }
        rollback = false;
      }
      ASSERT_EQ(b->HasRollback(), rollback);
      ASSERT_EQ(Content(*b), model);
      const auto from = static_cast<uint32_t>(rng() % (model.size() + 2));
      const auto count = static_cast<uint32_t>(rng() % 10);
      std::string part(model.size() + 1, '?');
      const uint32_t got = b->Read(from, count, part.data());
      ASSERT_EQ(part.substr(0, got), from > model.size()
                                         ? std::string()
                                         : model.substr(from, count ? count : std::string::npos));
      if (rollback) {
        b->SetUseRollback(true);
        ASSERT_EQ(Content(*b), original);
        b->SetUseRollback(false);
      }
      PPieceHeader prev = nullptr;
      for (PPieceHeader p = b->GetFirstPiece(); p; p = P::GetNext(p)) {
        ASSERT_EQ(P::GetPrev(p), prev);
        ASSERT_LE(P::GetUsed(p), P::GetSize(p));
        prev = p;
      }
    }
  }
}

TEST(BlobTest, StreamsFilesAndAssign) {
  test::TTempDir dir;
  const std::string path = (dir / "blob.bin").string();
  std::string data(150000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  auto b = TSharedRef<TBlob>::Adopt(new TBlob());
  b->SetAsString(data);
  b->SaveToFile(path);
  {
    std::ifstream in(path, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, data);
  }
  auto c = TSharedRef<TBlob>::Adopt(new TBlob());
  c->LoadFromFile(path);
  EXPECT_EQ(Content(*c), data);
  EXPECT_EQ(Used(*c->GetData()), std::vector<int32_t>({65502, 65502, 18996}));

  auto u = TSharedRef<TBlob>::Adopt(new TBlob(true));
  u->SetAsWideString(u"wide text");
  auto copy = TSharedRef<TBlob>::Adopt(new TBlob());
  copy->Assign(*u);
  EXPECT_TRUE(copy->IsUnicode());
  EXPECT_EQ(copy->GetAsWideString(), u"wide text");
  EXPECT_NE(copy->GetData(), u->GetData());

  EXPECT_THROW(c->LoadFromFile((dir / "missing").string()), Exception);
}

// A filler may leave its first piece empty: the content behind it still makes the blob
// neither empty nor null, and clearing it in cached mode keeps the rollback copy.
TEST(BlobTest, EmptyFirstPieceBeforeContent) {
  auto b = TSharedRef<TBlob>::Adopt(new TBlob());
  b->AppendPiece(TBlob::AllocPiece(4));
  PPieceHeader data = TBlob::AllocPiece(4);
  P::Data(data)[0] = 'A';
  P::SetUsed(data, 1);
  b->AppendPiece(data);
  EXPECT_FALSE(b->IsEmpty());
  EXPECT_FALSE(b->IsNull());
  b->SetCached(true);
  b->SetAsString("new");
  EXPECT_TRUE(b->HasRollback());
  b->Cancel();
  EXPECT_EQ(Content(*b), "A");
}

}  // namespace
}  // namespace tvx
