// Blob data as a list of pieces, and blobs with their rollback copy.
#include "memdata/MemDataBlob.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/QVFunctionsEncoding.h"
#include "core/RtlStreams.h"
#include "memdata/MemDataConsts.h"

namespace tvx {

namespace {

using P = TPieceHeader;

void CheckBlobSize(uint64_t Size) {
  if (Size > UINT32_MAX) throw EArgumentOutOfRangeException(SBlobTooLarge);
}

// A piece's memory: its own allocation, or a share of the run it was carved from (the reserved
// word of its header counts 8-byte steps back to the run; 0 for a piece of its own).
uint16_t PieceRunSteps(const uint8_t* Piece) noexcept {
  return LoadAt<uint16_t>(Piece, P::oReserved);
}
void ReleasePieceMemory(PPieceHeader Piece) noexcept;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQVBlobData

TQVBlobData::~TQVBlobData() { FreeAllPieces(); }

int64_t TQVBlobData::Stamp() const noexcept {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
}

PPieceHeader TQVBlobData::LastPiece() const noexcept {
  PPieceHeader p = FirstPiece;
  if (!p) return nullptr;
  while (PPieceHeader next = P::GetNext(p)) p = next;
  return p;
}

void TQVBlobData::FreeAllPieces() noexcept {
  PPieceHeader p = FirstPiece;
  while (p) {
    PPieceHeader next = P::GetNext(p);
    ReleasePieceMemory(p);
    p = next;
  }
  FirstPiece = nullptr;
}

uint32_t TQVBlobData::GetSize() const {
  uint64_t size = 0;
  for (PPieceHeader p = FirstPiece; p; p = P::GetNext(p))
    size += static_cast<uint32_t>(P::GetUsed(p));
  return static_cast<uint32_t>(size);
}

// Empty pieces may stand before content (a filler's first piece), so every piece counts.
bool TQVBlobData::IsEmpty() const noexcept {
  for (PPieceHeader p = FirstPiece; p; p = P::GetNext(p))
    if (P::GetUsed(p) > 0) return false;
  return true;
}

PPieceHeader TQVBlobData::AllocPiece(int32_t Size) {
  if (Size <= 0) MemDataAssert("AllocPiece with a size of 0 or below");
  auto* p = static_cast<PPieceHeader>(std::malloc(P::Size + static_cast<size_t>(Size)));
  if (!p) RaiseOutOfMemory();
  P::SetOwner(p, 0);
  P::SetSize(p, Size);
  P::SetUsed(p, 0);
  P::SetPrev(p, nullptr);
  P::SetNext(p, nullptr);
  StoreAt<uint16_t>(p, P::oReserved, 0);
  return p;
}

void TQVBlobData::AppendPiece(PPieceHeader Piece) {
  P::SetOwner(Piece, Stamp());
  P::SetNext(Piece, nullptr);
  PPieceHeader last = LastPiece();
  P::SetPrev(Piece, last);
  if (last)
    P::SetNext(last, Piece);
  else
    FirstPiece = Piece;
}

void TQVBlobData::DeletePiece(PPieceHeader Piece) {
  if (P::GetOwner(Piece) != Stamp()) MemDataAssert("DeletePiece of a piece of another blob");
  PPieceHeader prev = P::GetPrev(Piece);
  PPieceHeader next = P::GetNext(Piece);
  if (prev)
    P::SetNext(prev, next);
  else
    FirstPiece = next;
  if (next) P::SetPrev(next, prev);
  P::SetPrev(Piece, nullptr);
  P::SetNext(Piece, nullptr);
  P::SetOwner(Piece, 0);
}

void TQVBlobData::FreePiece(PPieceHeader Piece) {
  if (!Piece) return;
  if (P::GetOwner(Piece) != 0) DeletePiece(Piece);
  ReleasePieceMemory(Piece);
}

void TQVBlobData::ReallocPiece(PPieceHeader& Piece, int32_t NewSize) {
  if (NewSize <= 0) {
    FreePiece(Piece);
    Piece = nullptr;
    return;
  }
  if (NewSize == P::GetSize(Piece)) return;
  const bool linked = P::GetOwner(Piece) != 0;
  if (linked && P::GetOwner(Piece) != Stamp())
    MemDataAssert("ReallocPiece of a piece of another blob");
  PPieceHeader p;
  if (PieceRunSteps(Piece) == 0) {
    p = static_cast<PPieceHeader>(std::realloc(Piece, P::Size + static_cast<size_t>(NewSize)));
    if (!p) RaiseOutOfMemory();
  } else {
    // A carved piece moves to an allocation of its own.
    p = AllocPiece(NewSize);
    std::memcpy(p, Piece, P::oReserved);
    const int32_t kept = std::min(P::GetUsed(Piece), NewSize);
    std::memcpy(P::Data(p), P::Data(Piece), static_cast<size_t>(kept));
    ReleasePieceMemory(Piece);
  }
  P::SetSize(p, NewSize);
  if (P::GetUsed(p) > NewSize) P::SetUsed(p, NewSize);
  if (linked) {
    if (PPieceHeader prev = P::GetPrev(p))
      P::SetNext(prev, p);
    else
      FirstPiece = p;
    if (PPieceHeader next = P::GetNext(p)) P::SetPrev(next, p);
  }
  Piece = p;
}

void TQVBlobData::CompressPiece(PPieceHeader& Piece) {
  if (P::GetUsed(Piece) < P::GetSize(Piece)) ReallocPiece(Piece, P::GetUsed(Piece));
}

uint32_t TQVBlobData::Read(uint32_t Position, uint32_t Count, void* Dest) const {
  if (!FirstPiece) return 0;
  if (!P::GetNext(FirstPiece)) {
    // One piece, as most record values are.
    const auto used = static_cast<uint32_t>(P::GetUsed(FirstPiece));
    if (Position > used) return 0;
    if (Count == 0 || Count > used - Position) Count = used - Position;
    if (Count != 0) std::memcpy(Dest, P::Data(FirstPiece) + Position, Count);
    return Count;
  }
  const uint32_t size = GetSize();
  if (Position > size) return 0;
  if (Count == 0 || Count > size - Position) Count = size - Position;
  const uint64_t end = static_cast<uint64_t>(Position) + Count;
  auto* out = static_cast<uint8_t*>(Dest);
  uint64_t offset = 0;
  uint32_t copied = 0;
  for (PPieceHeader p = FirstPiece; p && offset < end; p = P::GetNext(p)) {
    const uint64_t used = static_cast<uint32_t>(P::GetUsed(p));
    if (offset + used > Position) {
      const uint64_t from = Position > offset ? Position - offset : 0;
      const uint64_t to = std::min(used, end - offset);
      std::memcpy(out + copied, P::Data(p) + from, static_cast<size_t>(to - from));
      copied += static_cast<uint32_t>(to - from);
    }
    offset += used;
  }
  return copied;
}

void TQVBlobData::Write(uint32_t Position, uint32_t Count, const void* Source) {
  NullFlag = false;
  if (!FirstPiece && Count > 0 && static_cast<int64_t>(Count) <= GetMaxPieceSize()) {
    // The first write into empty content (any position stands for 0): one piece of its size.
    PPieceHeader p = AllocPiece(static_cast<int32_t>(Count));
    AppendPiece(p);
    std::memcpy(P::Data(p), Source, Count);
    P::SetUsed(p, static_cast<int32_t>(Count));
    return;
  }
  const uint32_t size = GetSize();
  if (Position > size) Position = size;
  const uint64_t end = static_cast<uint64_t>(Position) + Count;
  CheckBlobSize(end);
  const auto* in = static_cast<const uint8_t*>(Source);
  // A piece may take bytes into its spare capacity only when no content lies behind it;
  // otherwise the later content would be shifted.
  PPieceHeader lastContent = nullptr;
  for (PPieceHeader p = FirstPiece; p; p = P::GetNext(p))
    if (P::GetUsed(p) > 0) lastContent = p;
  bool pastContent = lastContent == nullptr;
  uint64_t offset = 0;
  PPieceHeader p = FirstPiece;
  while (end > offset) {
    if (!p) {
      p = AllocPiece(static_cast<int32_t>(std::min<uint64_t>(GetMaxPieceSize(), Count)));
      AppendPiece(p);
      pastContent = true;
    }
    if (p == lastContent) pastContent = true;
    const uint64_t used = static_cast<uint32_t>(P::GetUsed(p));
    const uint64_t room = pastContent ? static_cast<uint32_t>(P::GetSize(p)) : used;
    if (offset + room > Position) {
      const uint64_t start = Position > offset ? Position - offset : 0;
      if (start > used) MemDataAssert("Write beyond the content of a piece");
      const uint64_t stop = std::min(room, end - offset);
      if (stop > start)
        std::memcpy(P::Data(p) + start, in + (offset + start - Position),
                    static_cast<size_t>(stop - start));
      if (stop > used) P::SetUsed(p, static_cast<int32_t>(stop));
    }
    offset += static_cast<uint32_t>(P::GetUsed(p));
    p = P::GetNext(p);
  }
}

void TQVBlobData::Truncate(uint32_t NewSize) {
  if (NewSize == 0) {
    FreeAllPieces();
    return;
  }
  uint64_t offset = 0;
  for (PPieceHeader p = FirstPiece; p; p = P::GetNext(p)) {
    const uint64_t used = static_cast<uint32_t>(P::GetUsed(p));
    if (offset + used > NewSize)
      P::SetUsed(p, static_cast<int32_t>(NewSize > offset ? NewSize - offset : 0));
    offset += used;
  }
}

void TQVBlobData::SetSize(uint32_t NewSize) {
  const uint32_t size = GetSize();
  if (NewSize < size) {
    Truncate(NewSize);
  } else if (NewSize > size) {
    const uint32_t missing = NewSize - size;
    if (missing > static_cast<uint32_t>(INT32_MAX))
      throw EArgumentOutOfRangeException(SBlobTooLarge);
    PPieceHeader p = AllocPiece(static_cast<int32_t>(missing));
    std::memset(P::Data(p), 0, missing);
    P::SetUsed(p, static_cast<int32_t>(missing));
    AppendPiece(p);
  }
}

void TQVBlobData::Clear() {
  Truncate(0);
  NullFlag = true;
}

void TQVBlobData::CompressPieces() {
  PPieceHeader p = FirstPiece;
  while (p) {
    PPieceHeader next = P::GetNext(p);
    if (P::GetUsed(p) < P::GetSize(p)) ReallocPiece(p, P::GetUsed(p));
    p = next;
  }
}

void TQVBlobData::Defrag(int32_t MaxSize) {
  if (!FirstPiece) return;
  const uint32_t total = GetSize();
  if (MaxSize < 0) {
    PPieceHeader p = FirstPiece;
    while (p) {
      PPieceHeader next = P::GetNext(p);
      if (P::GetUsed(p) == 0) FreePiece(p);
      p = next;
    }
    return;
  }
  if (MaxSize == 0 || static_cast<uint32_t>(MaxSize) > total)
    MaxSize = static_cast<int32_t>(std::min<uint32_t>(total, INT32_MAX));
  // Keep the leading pieces that are full enough; the merge starts at the first other one.
  uint64_t offset = 0;
  PPieceHeader dest = FirstPiece;
  while (dest) {
    PPieceHeader next = P::GetNext(dest);
    const int32_t used = P::GetUsed(dest);
    if (used == 0) {
      FreePiece(dest);
    } else if (used >= MaxSize || offset + static_cast<uint32_t>(used) == total) {
      offset += static_cast<uint32_t>(used);
    } else {
      break;
    }
    dest = next;
  }
  if (!dest) return;
  ReallocPiece(dest, MaxSize);
  int32_t written = P::GetUsed(dest);
  PPieceHeader src = P::GetNext(dest);
  int32_t srcPos = 0;
  for (;;) {
    while (src && srcPos >= P::GetUsed(src)) {
      src = P::GetNext(src);
      srcPos = 0;
    }
    if (!src) break;
    if (written == P::GetSize(dest)) {
      P::SetUsed(dest, written);
      PPieceHeader nd = P::GetNext(dest);
      if (nd == src) {
        // The next destination still holds unread data: move it to its start first.
        const int32_t left = P::GetUsed(src) - srcPos;
        std::memmove(P::Data(src), P::Data(src) + srcPos, static_cast<size_t>(left));
        P::SetUsed(src, left);
        if (P::GetSize(src) < MaxSize) ReallocPiece(src, MaxSize);
        dest = src;
        written = left;
        src = P::GetNext(dest);
        srcPos = 0;
      } else {
        // A piece already read: reuse it.
        P::SetUsed(nd, 0);
        if (P::GetSize(nd) != MaxSize) ReallocPiece(nd, MaxSize);
        dest = nd;
        written = 0;
      }
      continue;
    }
    const int32_t n = std::min(P::GetSize(dest) - written, P::GetUsed(src) - srcPos);
    std::memcpy(P::Data(dest) + written, P::Data(src) + srcPos, static_cast<size_t>(n));
    written += n;
    srcPos += n;
  }
  P::SetUsed(dest, written);
  PPieceHeader rest = P::GetNext(dest);
  while (rest) {
    PPieceHeader next = P::GetNext(rest);
    FreePiece(rest);
    rest = next;
  }
}

void TQVBlobData::SaveTo(TQVBlobData& Dest) {
  if (&Dest == this) return;
  Dest.Truncate(0);
  Dest.NullFlag = NullFlag;
  const uint32_t size = GetSize();
  if (size == 0) return;
  // One piece holds the copy (more only when the content passes the largest piece size).
  TRawBlock<uint8_t> copies[3];
  uint32_t offset = 0;
  for (TRawBlock<uint8_t>& copy : copies) {
    if (offset == size) break;
    const auto n = static_cast<int32_t>(std::min<uint32_t>(size - offset, INT32_MAX));
    copy.reset(AllocPiece(n));
    Read(offset, static_cast<uint32_t>(n), P::Data(copy.get()));
    P::SetUsed(copy.get(), n);
    offset += static_cast<uint32_t>(n);
  }
  Dest.FirstPiece = FirstPiece;
  for (PPieceHeader p = Dest.FirstPiece; p; p = P::GetNext(p)) P::SetOwner(p, Dest.Stamp());
  FirstPiece = nullptr;
  for (TRawBlock<uint8_t>& copy : copies)
    if (copy) AppendPiece(copy.release());
}

// ---------------------------------------------------------------------------------------------
// TBlob

TBlob::TBlob(bool IsUnicode) : FData(new TQVBlobData()), FIsUnicode(IsUnicode) {}

TBlob::~TBlob() {
  SetUseRollback(false);
  FSignature = 0;
  TSharedObject::Release(FData);
  TSharedObject::Release(FRollback);
}

void TBlob::CheckValid() const {
  if (!IsAlive() || FSignature != LiveBlobSignature) throw Exception(SInvalidBlob);
}

TBlob* TBlob::CreateClone() const { return new TBlob(FIsUnicode); }

TQVBlobData* TBlob::CreateBlobData() const { return new TQVBlobData(); }

void TBlob::CheckCached() const {
  if (!FCached) throw Exception(SBlobMustBeCached);
}

void TBlob::EnableRollback() {
  CheckCached();
  if (FData->IsNull()) {
    // A copy of null content is a new content object: made when it is needed.
    TSharedObject::Release(FRollback);
    FRollback = nullptr;
    FNullRollback = true;
    return;
  }
  auto rollback = TSharedRef<TQVBlobData>::Adopt(CreateBlobData());
  FData->SaveTo(*rollback);
  TSharedObject::Release(FRollback);
  FRollback = rollback.Release();
  FNullRollback = false;
}

void TBlob::MakeRollback() {
  if (!FNullRollback) return;
  auto rollback = TSharedRef<TQVBlobData>::Adopt(CreateBlobData());
  rollback->Truncate(0);
  rollback->NullFlag = true;
  FRollback = rollback.Release();
  FNullRollback = false;
}

void TBlob::Commit() {
  TSharedObject::Release(FRollback);
  FRollback = nullptr;
  FNullRollback = false;
}

void TBlob::Cancel() {
  SetUseRollback(false);
  if (!HasRollback()) return;
  MakeRollback();
  TSharedObject::Release(FData);
  FData = FRollback;
  FRollback = nullptr;
}

void TBlob::SetUseRollback(bool Value) {
  if (Value) {
    if (!FSavedData && HasRollback()) {
      MakeRollback();
      FSavedData = FData;
      FData = FRollback;
    }
  } else if (FSavedData) {
    FData = FSavedData;
    FSavedData = nullptr;
  }
}

TBlob* TBlob::Clone(bool FromRollback, bool CopyData) {
  auto clone = TSharedRef<TBlob>::Adopt(CreateClone());
  if (FromRollback) {
    const bool shown = GetUseRollback();
    SetUseRollback(true);
    clone->SetData(FData);
    if (!shown) SetUseRollback(false);
  } else if (CopyData) {
    clone->SetData(FData);
  }
  return clone.Release();
}

void TBlob::SetData(TQVBlobData* Value) {
  if (Value == FData) return;
  if (FSavedData) MemDataAssert("SetData while the rollback is shown");
  if (!Value) MemDataAssert("SetData with nil");
  Value->AddRef();
  TSharedObject::Release(FData);
  FData = Value;
}

uint32_t TBlob::GetSize() const { return FData->GetSize(); }

void TBlob::SetSize(uint32_t NewSize) { FData->SetSize(NewSize); }

uint32_t TBlob::Read(uint32_t Position, uint32_t Count, void* Dest) {
  CheckValid();
  CheckValue();
  return FData->Read(Position, Count, Dest);
}

void TBlob::Write(uint32_t Position, uint32_t Count, const void* Source) {
  CheckValid();
  RollbackRule();
  FData->Write(Position, Count, Source);
}

void TBlob::Truncate(uint32_t NewSize) {
  RollbackRule();
  FData->Truncate(NewSize);
}

void TBlob::Clear() {
  if (FData->IsNull()) {
    if (FData->FirstPiece) FData->Clear();
    return;
  }
  RollbackRule();
  FData->Clear();
}

bool TBlob::IsEmpty() {
  CheckValue();
  return FData->IsEmpty();
}

bool TBlob::IsNull() {
  CheckValue();
  return FData->IsNull();
}

void TBlob::Defrag(int32_t MaxSize) { FData->Defrag(MaxSize); }

void TBlob::CompressPieces() { FData->CompressPieces(); }

std::string TBlob::GetAsString() {
  const uint32_t size = GetSize();
  if (FIsUnicode) return EncodeUtf8(GetAsWideString());
  std::string s(size, '\0');
  s.resize(Read(0, size, s.data()));
  return s;
}

void TBlob::SetAsString(std::string_view S) {
  if (FIsUnicode) {
    SetAsWideString(DecodeUtf8(S));
    return;
  }
  CheckBlobSize(S.size());
  Clear();
  Write(0, static_cast<uint32_t>(S.size()), S.data());
}

std::u16string TBlob::GetAsWideString() {
  if (!FIsUnicode) return DecodeUtf8(GetAsString());
  const uint32_t size = GetSize();
  std::u16string w((static_cast<size_t>(size) + 1) / 2, u'\0');
  Read(0, size, w.data());
  return w;
}

void TBlob::SetAsWideString(std::u16string_view W) {
  if (!FIsUnicode) {
    const std::string s = EncodeUtf8(W);
    SetAsBytes(std::vector<uint8_t>(s.begin(), s.end()));
    return;
  }
  CheckBlobSize(static_cast<uint64_t>(W.size()) * 2);
  Clear();
  Write(0, static_cast<uint32_t>(W.size() * 2), W.data());
}

std::vector<uint8_t> TBlob::GetAsBytes() {
  const uint32_t size = GetSize();
  std::vector<uint8_t> b(size);
  b.resize(Read(0, size, b.data()));
  return b;
}

void TBlob::SetAsBytes(const std::vector<uint8_t>& B) {
  CheckBlobSize(B.size());
  Clear();
  Write(0, static_cast<uint32_t>(B.size()), B.data());
}

void TBlob::SetIsUnicode(bool Value) {
  if (Value == FIsUnicode) return;
  if (GetSize() == 0) {
    FIsUnicode = Value;
    return;
  }
  const std::string s = GetAsString();
  FIsUnicode = Value;
  SetAsString(s);
}

uint32_t TBlob::GetSizeAnsi() const {
  if (!FIsUnicode) MemDataAssert("GetSizeAnsi of 8-bit content");
  return FData->GetSizeAnsi();
}

uint32_t TBlob::GetSizeUni() const {
  if (FIsUnicode) MemDataAssert("GetSizeUni of UTF-16 content");
  return FData->GetSizeUni();
}

uint32_t TBlob::TranslatePositionToUni(uint32_t Position) {
  if (!FIsUnicode) MemDataAssert("TranslatePositionToUni of 8-bit content");
  return FData->TranslatePositionToUni(Position);
}

uint32_t TBlob::TranslatePositionToAnsi(uint32_t Position) {
  if (FIsUnicode) MemDataAssert("TranslatePositionToAnsi of UTF-16 content");
  return FData->TranslatePositionToAnsi(Position);
}

void TBlob::AddCR() {
  CheckValid();
  CheckValue();
  RollbackRule();
  if (FIsUnicode)
    FData->AddCRUnicode();
  else
    FData->AddCR();
}

void TBlob::RemoveCR() {
  CheckValid();
  CheckValue();
  RollbackRule();
  if (FIsUnicode)
    FData->RemoveCRUnicode();
  else
    FData->RemoveCR();
}

void TBlob::LoadFromStream(TStream& Stream) {
  Clear();
  const int64_t size = Stream.GetSize();
  if (size == 0) return;
  Stream.Seek(0, soBeginning);
  const int32_t chunk = std::max<int32_t>(GetPieceSize(), 1);
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  uint64_t offset = 0;
  for (;;) {
    const int64_t n = Stream.Read(buf.data(), chunk);
    if (n <= 0) break;
    CheckBlobSize(offset + static_cast<uint64_t>(n));
    Write(static_cast<uint32_t>(offset), static_cast<uint32_t>(n), buf.data());
    offset += static_cast<uint64_t>(n);
  }
}

void TBlob::SaveToStream(TStream& Stream) {
  Stream.SetSize(0);
  const int32_t chunk = std::max<int32_t>(GetPieceSize(), 1);
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  const uint32_t size = GetSize();
  for (uint32_t offset = 0; offset < size;) {
    const uint32_t n = Read(offset, static_cast<uint32_t>(chunk), buf.data());
    if (n == 0) break;
    Stream.WriteBuffer(buf.data(), n);
    offset += n;
  }
}

void TBlob::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TBlob::SaveToFile(const std::string& FileName) {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

void TBlob::Assign(TBlob& Source) {
  if (&Source == this) return;
  Clear();
  FIsUnicode = Source.FIsUnicode;
  constexpr uint32_t chunk = 65536;
  std::vector<uint8_t> buf(chunk);
  const uint32_t size = Source.GetSize();
  for (uint32_t offset = 0; offset < size;) {
    const uint32_t n = Source.Read(offset, chunk, buf.data());
    if (n == 0) break;
    Write(offset, n, buf.data());
    offset += n;
  }
}

// ---------------------------------------------------------------------------------------------
// TCompressedBlob: a blob and its first content in one allocation

namespace {

struct TBlobPair;

// The two objects of a pair: Release ends each one as usual, and the deallocation hands the
// shared block back only when the other object has gone as well.
class TPairedBlobData final : public TQVBlobData {
 public:
  static void operator delete(void* P) noexcept;
  // The first piece of a small value is carved from the pair's run.
  void Write(uint32_t Position, uint32_t Count, const void* Source) override;
};

class TPairedBlob final : public TCompressedBlob {
 public:
  TPairedBlob(bool IsUnicode, TQVBlobData* Data) noexcept : TCompressedBlob(IsUnicode, Data) {}
  static void operator delete(void* P) noexcept;
};

struct TBlobPair {
  // The run the pair was carved from; nil for a pair allocated on its own.
  TBlobRun* Run = nullptr;
  // Objects of the pair not yet destroyed. Content may be shared with a blob of another store,
  // so the count is atomic.
  std::atomic<uint8_t> Live{2};
  alignas(TPairedBlob) unsigned char Blob[sizeof(TPairedBlob)];
  alignas(TPairedBlobData) unsigned char Data[sizeof(TPairedBlobData)];

  void Leave() noexcept;
};
static_assert(std::is_trivially_destructible_v<TBlobPair>);

void TPairedBlobData::operator delete(void* P) noexcept {
  reinterpret_cast<TBlobPair*>(static_cast<unsigned char*>(P) - offsetof(TBlobPair, Data))->Leave();
}

void TPairedBlob::operator delete(void* P) noexcept {
  reinterpret_cast<TBlobPair*>(static_cast<unsigned char*>(P) - offsetof(TBlobPair, Blob))->Leave();
}

TCompressedBlob* ConstructPair(void* Storage, TBlobRun* Run, bool IsUnicode) noexcept {
  // Default-initialised: the object storage is not cleared first.
  auto* Pair = ::new (Storage) TBlobPair;
  Pair->Run = Run;
  auto* Data = ::new (Pair->Data) TPairedBlobData();
  return ::new (Pair->Blob) TPairedBlob(IsUnicode, Data);
}

}  // namespace

// Pairs and small first pieces carved one after the other from one allocation. The state word
// holds, in its high half, the parts not yet gone plus one while a holder fills the run (the
// last to leave frees it), and in its low half the fill mark, so that a carve is one atomic
// step. A holder carves pairs on its store's thread; a first write may carve a piece on
// another thread.
class TBlobRun {
 public:
  static constexpr uint32_t cBytes = 16384 - 64;

  // Default-initialised: the carving area is not cleared.
  static TBlobRun* Create() { return ::new (::operator new(sizeof(TBlobRun))) TBlobRun; }
  // Size bytes (a multiple of 8) with their share counted, or nil when the run is full. Only
  // a holder of a share carves, so a failed try cannot end the run.
  uint8_t* Carve(uint32_t Size) noexcept {
    // Checked first, so that failed tries cannot carry the mark around.
    if (static_cast<uint32_t>(FState.load(std::memory_order_relaxed)) + Size > cBytes)
      return nullptr;
    const uint64_t Old = FState.fetch_add(cOnePart + Size, std::memory_order_relaxed);
    const auto At = static_cast<uint32_t>(Old);
    if (At + Size > cBytes) {
      FState.fetch_sub(cOnePart, std::memory_order_relaxed);
      return nullptr;
    }
    return FBytes + At;
  }
  // Not inlined: a compiler that sees a piece's realloc beside this free takes them as a pair.
  [[gnu::noinline]] void Leave() noexcept {
    if ((FState.fetch_sub(cOnePart, std::memory_order_acq_rel) >> 32) == 1) {
      this->~TBlobRun();
      ::operator delete(this);
    }
  }
  static TBlobRun* OfPiece(uint8_t* Piece) noexcept {
    return reinterpret_cast<TBlobRun*>(Piece - 8 * static_cast<size_t>(PieceRunSteps(Piece)));
  }

 private:
  static constexpr uint64_t cOnePart = uint64_t{1} << 32;

  TBlobRun() = default;
  ~TBlobRun() = default;

  std::atomic<uint64_t> FState{cOnePart};
  alignas(16) uint8_t FBytes[cBytes];
};
static_assert(sizeof(TBlobRun) / 8 <= UINT16_MAX, "a piece counts its way back in 16 bits");

constexpr uint32_t cPairBytes = (sizeof(TBlobPair) + 15) & ~15u;
// Larger first pieces are allocated on their own, as before.
constexpr int32_t cMaxCarvedPiece = 1024;

namespace {

void TBlobPair::Leave() noexcept {
  if (Live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (Run)
    Run->Leave();
  else
    ::operator delete(this);
}

void ReleasePieceMemory(PPieceHeader Piece) noexcept {
  if (PieceRunSteps(Piece) == 0)
    std::free(Piece);
  else
    TBlobRun::OfPiece(Piece)->Leave();
}

// The general write, apart so that the carved path below saves no registers for it.
[[gnu::noinline]] void WriteUncarved(TQVBlobData& Data, uint32_t Position, uint32_t Count,
                                     const void* Source) {
  Data.TQVBlobData::Write(Position, Count, Source);
}

void TPairedBlobData::Write(uint32_t Position, uint32_t Count, const void* Source) {
  TBlobRun* Run = reinterpret_cast<TBlobPair*>(reinterpret_cast<unsigned char*>(this) -
                                               offsetof(TBlobPair, Data))
                      ->Run;
  if (!Run || FirstPiece || Count == 0 || Count > static_cast<uint32_t>(cMaxCarvedPiece) ||
      static_cast<int64_t>(Count) > GetMaxPieceSize())
    return WriteUncarved(*this, Position, Count, Source);
  const uint32_t Bytes = (static_cast<uint32_t>(P::Size) + Count + 7) & ~7u;
  uint8_t* Piece = Run->Carve(Bytes);
  if (!Piece) return WriteUncarved(*this, Position, Count, Source);
  // As the first write into empty content: one piece of the value's size.
  P::SetOwner(Piece, 0);
  P::SetSize(Piece, static_cast<int32_t>(Count));
  P::SetUsed(Piece, 0);
  P::SetPrev(Piece, nullptr);
  P::SetNext(Piece, nullptr);
  StoreAt<uint16_t>(Piece, P::oReserved,
                    static_cast<uint16_t>((Piece - reinterpret_cast<uint8_t*>(Run)) / 8));
  NullFlag = false;
  AppendPiece(Piece);
  std::memcpy(P::Data(Piece), Source, Count);
  P::SetUsed(Piece, static_cast<int32_t>(Count));
}

}  // namespace

void TBlobRunHolder::Reset() noexcept {
  if (FRun) FRun->Leave();
  FRun = nullptr;
}

TCompressedBlob* TCompressedBlob::CreatePaired(bool IsUnicode) {
  return ConstructPair(::operator new(sizeof(TBlobPair)), nullptr, IsUnicode);
}

TCompressedBlob* TCompressedBlob::CreatePaired(bool IsUnicode, TBlobRunHolder& Run) {
  void* Storage = Run.FRun ? Run.FRun->Carve(cPairBytes) : nullptr;
  if (!Storage) {
    TBlobRun* Fresh = TBlobRun::Create();
    Run.Reset();
    Run.FRun = Fresh;
    Storage = Fresh->Carve(cPairBytes);
  }
  return ConstructPair(Storage, Run.FRun, IsUnicode);
}

}  // namespace tvx
