// Variant objects and blobs: blob content as a list of separately allocated pieces, each with
// a packed 34-byte header, shared between record buffers by reference counting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Variant.h"
#include "memdata/MemDataRaw.h"
#include "memdata/MemDataShared.h"

namespace tvx {

class TStream;

// Holds one Variant (data type fdtVariant).
class TVariantObject : public TSharedObject {
 public:
  TVariantObject() = default;
  explicit TVariantObject(Variant AValue) : Value(std::move(AValue)) {}
  const char* ClassName() const noexcept override { return "TVariantObject"; }

  Variant Value;

 protected:
  ~TVariantObject() override = default;
};

using PPieceHeader = uint8_t*;

// Piece header layout and accessors.
struct TPieceHeader {
  static constexpr size_t oOwner = 0;
  static constexpr size_t oSize = 8;
  static constexpr size_t oUsed = 12;
  static constexpr size_t oPrev = 16;
  static constexpr size_t oNext = 24;
  static constexpr size_t oReserved = 32;
  static constexpr size_t Size = 34;

  static int64_t GetOwner(const uint8_t* P) noexcept { return LoadAt<int64_t>(P, oOwner); }
  static void SetOwner(uint8_t* P, int64_t V) noexcept { StoreAt(P, oOwner, V); }
  static int32_t GetSize(const uint8_t* P) noexcept { return LoadAt<int32_t>(P, oSize); }
  static void SetSize(uint8_t* P, int32_t V) noexcept { StoreAt(P, oSize, V); }
  static int32_t GetUsed(const uint8_t* P) noexcept { return LoadAt<int32_t>(P, oUsed); }
  static void SetUsed(uint8_t* P, int32_t V) noexcept { StoreAt(P, oUsed, V); }
  static PPieceHeader GetPrev(const uint8_t* P) noexcept { return LoadPtrAt(P, oPrev); }
  static void SetPrev(uint8_t* P, const uint8_t* V) noexcept { StorePtrAt(P, oPrev, V); }
  static PPieceHeader GetNext(const uint8_t* P) noexcept { return LoadPtrAt(P, oNext); }
  static void SetNext(uint8_t* P, const uint8_t* V) noexcept { StorePtrAt(P, oNext, V); }
  static uint8_t* Data(uint8_t* P) noexcept { return P + Size; }
  static const uint8_t* Data(const uint8_t* P) noexcept { return P + Size; }
};

static_assert(TPieceHeader::oSize == TPieceHeader::oOwner + sizeof(int64_t));
static_assert(TPieceHeader::oUsed == TPieceHeader::oSize + sizeof(int32_t));
static_assert(TPieceHeader::oPrev == TPieceHeader::oUsed + sizeof(int32_t));
static_assert(TPieceHeader::oNext == TPieceHeader::oPrev + sizeof(void*));
static_assert(TPieceHeader::oReserved == TPieceHeader::oNext + sizeof(void*));
static_assert(TPieceHeader::Size == TPieceHeader::oReserved + sizeof(uint16_t) &&
              TPieceHeader::Size == 34);

// Free-standing helpers over a piece pointer (nil gives nil).
inline uint8_t* PieceDataAddress(PPieceHeader Piece) noexcept {
  return Piece ? TPieceHeader::Data(Piece) : nullptr;
}
inline PPieceHeader NextPiece(PPieceHeader Piece) noexcept {
  return Piece ? TPieceHeader::GetNext(Piece) : nullptr;
}
inline uint8_t* PieceUsedAddress(PPieceHeader Piece) noexcept {
  return Piece ? Piece + TPieceHeader::oUsed : nullptr;
}

// Module-wide initial piece sizes: 64 KiB and 1088 KiB allocations with their header.
inline constexpr int32_t DefaultPieceSize = 65536 - static_cast<int32_t>(TPieceHeader::Size);
inline constexpr int32_t DefaultLargePieceSize = 1114112 - static_cast<int32_t>(TPieceHeader::Size);
static_assert(DefaultPieceSize == 65502 && DefaultLargePieceSize == 1114078);

// The content of a blob: the Used bytes of its pieces in list order. Positions and counts are
// byte offsets.
class TQVBlobData : public TSharedObject {
 public:
  TQVBlobData() = default;
  const char* ClassName() const noexcept override { return "TQVBlobData"; }

  virtual uint32_t GetSize() const;
  uint32_t GetDataSize() const { return GetSize(); }
  // Below the size: Truncate; above it: one zero-filled piece of the missing bytes.
  virtual void SetSize(uint32_t NewSize);
  // Frees every piece; the content becomes null.
  virtual void Clear();
  virtual void Truncate(uint32_t NewSize);
  // Copies up to Count bytes (0: up to the end) from Position; answers the bytes copied.
  virtual uint32_t Read(uint32_t Position, uint32_t Count, void* Dest) const;
  // Overwrites or extends the content at Position (moved to the size when beyond it).
  virtual void Write(uint32_t Position, uint32_t Count, const void* Source);

  int32_t GetMaxPieceSize() const noexcept {
    return PieceSize > LargePieceSize ? PieceSize : LargePieceSize;
  }
  bool IsEmpty() const noexcept;
  bool IsNull() const noexcept { return NullFlag && IsEmpty(); }

  // Shrinks every piece to its content; empty pieces are freed.
  void CompressPieces();
  // Moves the content into pieces of MaxSize bytes (0 or above the size: the size); a
  // negative MaxSize only frees the empty pieces.
  void Defrag(int32_t MaxSize = 0);
  // Dest takes over this content's pieces; this content keeps a one-piece copy.
  void SaveTo(TQVBlobData& Dest);

  // Piece operations for fillers and the encryptor.
  static PPieceHeader AllocPiece(int32_t Size);
  static void AllocPiece(PPieceHeader& Piece, int32_t Size) { Piece = AllocPiece(Size); }
  void AppendPiece(PPieceHeader Piece);
  void DeletePiece(PPieceHeader Piece);
  void FreePiece(PPieceHeader Piece);
  void ReallocPiece(PPieceHeader& Piece, int32_t NewSize);
  void CompressPiece(PPieceHeader& Piece);

  // Text helpers. Content of UTF-16 code units: its length as UTF-8, and a UTF-8 offset
  // translated to a UTF-16 byte offset. Content of UTF-8 text: its length in UTF-16 bytes,
  // and a UTF-16 byte offset translated to a UTF-8 offset. Characters split across pieces
  // are counted whole. A position inside a character raises "Invalid BLOB position".
  uint32_t GetSizeAnsi() const;
  uint32_t GetSizeUni() const;
  uint32_t TranslatePositionToUni(uint32_t Position) const;
  uint32_t TranslatePositionToAnsi(uint32_t Position) const;
  // Line breaks: LF to CR LF, and CR LF to LF, over 8-bit or UTF-16 content.
  void AddCR();
  void RemoveCR();
  void AddCRUnicode();
  void RemoveCRUnicode();

  PPieceHeader FirstPiece = nullptr;
  int32_t PieceSize = DefaultPieceSize;
  int32_t LargePieceSize = DefaultLargePieceSize;
  bool NullFlag = true;

 protected:
  ~TQVBlobData() override;

 private:
  int64_t Stamp() const noexcept;
  PPieceHeader LastPiece() const noexcept;
  void FreeAllPieces() noexcept;
};

// A blob or memo value (data types fdtBlob, fdtMemo, fdtWideMemo).
class TBlob : public TSharedObject {
 public:
  static constexpr uint8_t LiveBlobSignature = 0xDD;

  // A null, empty blob; its content object is a plain TQVBlobData (CreateBlobData serves the
  // rollback copies).
  explicit TBlob(bool IsUnicode = false);
  const char* ClassName() const noexcept override { return "TBlob"; }
  TBlob* AsBlob() noexcept override { return this; }

  // Raises "Invalid BLOB" unless the blob is alive.
  void CheckValid() const;
  // A new empty blob of the same form.
  virtual TBlob* CreateClone() const;
  virtual TQVBlobData* CreateBlobData() const;
  // Called before the content is read or tested.
  virtual void CheckValue() {}
  // Keeps the current content as the rollback; raises unless in cached mode.
  virtual void EnableRollback();
  virtual uint32_t GetSize() const;
  virtual void SetSize(uint32_t NewSize);
  virtual void SetIsUnicode(bool Value);
  virtual uint32_t GetSizeAnsi() const;
  virtual uint32_t GetSizeUni() const;
  virtual uint32_t Read(uint32_t Position, uint32_t Count, void* Dest);
  virtual void Write(uint32_t Position, uint32_t Count, const void* Source);
  virtual void Clear();
  virtual void Truncate(uint32_t NewSize);
  virtual void Defrag(int32_t MaxSize = 0);
  virtual void LoadFromStream(TStream& Stream);
  virtual void SaveToStream(TStream& Stream);
  virtual void Commit();
  virtual void Cancel();

  // A new blob sharing this blob's rollback content (FromRollback, when there is one) or its
  // current content (CopyData), or an empty one (the default: the encryptor fills it).
  TBlob* Clone(bool FromRollback = false, bool CopyData = false);

  TQVBlobData* GetData() const noexcept { return FData; }
  void SetData(TQVBlobData* Value);
  void ShareData(const TBlob& Source) { SetData(Source.FData); }

  bool IsEmpty();
  bool IsNull();
  void CompressPieces();
  bool IsUnicode() const noexcept { return FIsUnicode; }

  // Cached mode: once on, it stays on.
  bool GetCached() const noexcept { return FCached; }
  void SetCached(bool Value) noexcept { FCached = FCached || Value; }
  void CheckCached() const;
  bool HasRollback() const noexcept { return FRollback != nullptr || FNullRollback; }
  bool GetUseRollback() const noexcept { return FSavedData != nullptr; }
  // Showing a rollback of null content creates its content object, which may raise.
  void SetUseRollback(bool Value);

  // Text and bytes. 8-bit text is UTF-8; UTF-16 content converts on the way.
  std::string GetAsString();
  void SetAsString(std::string_view S);
  std::string GetAsAnsiString() { return GetAsString(); }
  void SetAsAnsiString(std::string_view S) { SetAsString(S); }
  std::u16string GetAsWideString();
  void SetAsWideString(std::u16string_view W);
  std::vector<uint8_t> GetAsBytes();
  void SetAsBytes(const std::vector<uint8_t>& B);

  uint32_t TranslatePositionToUni(uint32_t Position);
  uint32_t TranslatePositionToAnsi(uint32_t Position);
  void AddCR();
  void RemoveCR();

  // Piece access.
  static PPieceHeader AllocPiece(int32_t Size) { return TQVBlobData::AllocPiece(Size); }
  static void AllocPiece(PPieceHeader& Piece, int32_t Size) {
    Piece = TQVBlobData::AllocPiece(Size);
  }
  void AppendPiece(PPieceHeader Piece) { FData->AppendPiece(Piece); }
  void ReallocPiece(PPieceHeader& Piece, int32_t NewSize) { FData->ReallocPiece(Piece, NewSize); }
  void FreePiece(PPieceHeader Piece) { FData->FreePiece(Piece); }
  void DeletePiece(PPieceHeader Piece) { FData->DeletePiece(Piece); }
  void CompressPiece(PPieceHeader& Piece) { FData->CompressPiece(Piece); }
  PPieceHeader GetFirstPiece() const noexcept { return FData->FirstPiece; }
  int32_t GetPieceSize() const noexcept { return FData->PieceSize; }
  void SetPieceSize(int32_t Value) noexcept { FData->PieceSize = Value; }
  int32_t GetLargePieceSize() const noexcept { return FData->GetMaxPieceSize(); }
  void SetLargePieceSize(int32_t Value) noexcept { FData->LargePieceSize = Value; }

  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  // Copies Source's form and content.
  void Assign(TBlob& Source);

 protected:
  // Adopts Data (one reference) as the content.
  TBlob(bool IsUnicode, TQVBlobData* Data) noexcept : FData(Data), FIsUnicode(IsUnicode) {}
  ~TBlob() override;
  // In cached mode, the first change keeps the rollback.
  void RollbackRule() {
    if (FCached && !HasRollback()) EnableRollback();
  }

 private:
  TQVBlobData* FData;
  // Creates the content object of a rollback kept as null content only (FNullRollback).
  void MakeRollback();

  TQVBlobData* FRollback = nullptr;
  TQVBlobData* FSavedData = nullptr;
  bool FIsUnicode;
  bool FCached = false;
  // The rollback is null content whose object is not made yet: the first write into a new
  // blob is usually committed at once, so its rollback is created only when it is shown or
  // restored.
  bool FNullRollback = false;
  uint8_t FSignature = LiveBlobSignature;
};

class TBlobRun;

// The run of paired blobs that a store carves its records' blobs from (CreatePaired), with
// their small first pieces. A run is one allocation for many blobs and goes with the last part
// carved from it; the holder hands its share back when it is reset or goes.
class TBlobRunHolder {
 public:
  TBlobRunHolder() = default;
  ~TBlobRunHolder() { Reset(); }
  TBlobRunHolder(const TBlobRunHolder&) = delete;
  TBlobRunHolder& operator=(const TBlobRunHolder&) = delete;
  void Reset() noexcept;

 private:
  friend class TCompressedBlob;
  TBlobRun* FRun = nullptr;
};

// The blob class of record-store blob fields; it performs no compression.
class TCompressedBlob : public TBlob {
 public:
  explicit TCompressedBlob(bool IsUnicode = false) : TBlob(IsUnicode) {}
  const char* ClassName() const noexcept override { return "TCompressedBlob"; }
  // A new blob whose first content object lives in the same allocation: a record field's blob
  // costs one allocation in place of two. The allocation goes with the later of the two
  // objects, so content still shared elsewhere outlives the blob as before.
  static TCompressedBlob* CreatePaired(bool IsUnicode = false);
  // The same pair carved from the holder's run (a new run when it has none or is full): one
  // allocation for many records' blobs. Runs are filled by one thread; the objects in them may
  // go on any.
  static TCompressedBlob* CreatePaired(bool IsUnicode, TBlobRunHolder& Run);

 protected:
  TCompressedBlob(bool IsUnicode, TQVBlobData* Data) noexcept : TBlob(IsUnicode, Data) {}
  ~TCompressedBlob() override = default;
};

}  // namespace tvx
