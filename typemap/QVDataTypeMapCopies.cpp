// Buffer, blob and GUID copies: the last step of the converters into the string, byte and blob
// types. Heap-held destinations get a new string-heap block per value; the old one is released.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/QVFunctionsGuid.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataBlob.h"
#include "memdata/MemDataHeap.h"
#include "memdata/MemDataRaw.h"
#include "memdata/MemUtils.h"
#include "typemap/QVDataConverterHelpers.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

namespace {

// Stands in for a value that is not a valid GUID when errors are ignored, so the destination still
// receives well-formed GUID text.
constexpr const char* cZeroGuidText = "{00000000-0000-0000-0000-000000000000}";
// Length in characters without the terminating zero: 32 hex digits, 4 dashes and 2 braces.
constexpr int32_t cGuidTextLen = 38;

// Raised when a caller breaks a precondition, such as a missing heap or a blob of the wrong text
// form. Bad or oversized data is reported through TConvertStatus instead, so the two kinds of
// failure stay apart.
[[noreturn]] void CopyAssert(const char* What) { throw EAssertionFailed(QVDataTypeMapUnit, What); }

// Slot is the address of a field that holds a blob pointer, not the blob itself. A null slot and a
// null pointer stored in the slot both raise the assertion.
TBlob& BlobOf(void* Slot) {
  auto* blob = static_cast<TBlob*>(Slot ? LoadAt<void*>(Slot, 0) : nullptr);
  if (!blob) CopyAssert("Assertion failed: no blob object");
  return *blob;
}

// Called only on the paths that store into a heap block, which is why the inline byte forms can
// pass a null heap.
TStringHeap& HeapOf(TStringHeap* StringHeap) {
  if (!StringHeap) CopyAssert("Assertion failed: no string heap");
  return *StringHeap;
}

// How much of a copy is made. SourceLen becomes what the source holds from SourceOffset and
// DestLen the room; false when nothing is to be copied: a value that does not fit without
// IgnoreErrors (DestLen the room, at least 0), or an offset outside the source or the room
// (DestLen DestOffset, within 0 and the room).
bool PlanCopy(int32_t SourceOffset, int32_t& SourceLen, int32_t DestOffset, int32_t& DestLen,
              bool IgnoreErrors, TConvertStatus Truncated, int32_t& N, TConvertStatus& Status) {
  // DestLen is overwritten below, so the room given by the caller is saved here for the clamp on
  // the out-of-range path.
  const int32_t entryRoom = DestLen > 0 ? DestLen : 0;
  // From here both lengths are counted from their offsets. With SourceLen 10, SourceOffset 2,
  // DestLen 8 and DestOffset 3, there are 8 units to copy and room for 5. IgnoreErrors then gives
  // N = 5, DestLen = 8 and the Truncated status; without it the answer is false with DestLen = 5.
  SourceLen -= SourceOffset;
  DestLen -= DestOffset;
  Status = csSuccess;
  if (SourceLen <= DestLen) {
    N = SourceLen;
  } else {
    Status = Truncated;
    if (!IgnoreErrors) {
      // The room is negative when DestOffset lies beyond the destination; callers get 0 instead. N
      // is not set on this path, so it must not be read after a false answer.
      if (DestLen < 0) DestLen = 0;
      return false;
    }
    N = DestLen;
  }
  // N is negative when SourceOffset passes the end of the source: length 3 and offset 5 give -2.
  // That is not an error in itself, so Status keeps the value found above, and a reader that runs
  // past the end gets csSuccess with nothing copied.
  if (N < 0 || SourceOffset < 0 || DestOffset < 0) {
    DestLen = std::clamp(DestOffset, 0, entryRoom);
    return false;
  }
  // Turns the count copied into the end position in the destination, so a value written in pieces
  // reports its total length so far, not the length of the last piece.
  DestLen = DestOffset + N;
  return true;
}

// A new heap block of Size bytes for the slot, keeping Keep bytes of the old block from Skip
// on (as far as the old block holds them, the rest zero); the old block is released.
uint8_t* RenewBlock(TStringHeap& Heap, void* Slot, int32_t Size, int32_t Skip, int32_t Keep) {
  // The slot must hold null or a block of this heap, because the old pointer is both read from and
  // released. An uninitialised slot would break this.
  auto* old = static_cast<uint8_t*>(LoadAt<void*>(Slot, 0));
  // The new block is taken before the old one is released, since the kept bytes are copied from
  // one to the other.
  auto* block = static_cast<uint8_t*>(Heap.NewBuf(Size));
  if (Keep > 0 && block) {
    int32_t have = 0;
    // The block's header begins with its size, which bounds the copy. An old block of 6 bytes with
    // Skip 2 and Keep 8 yields 4 copied bytes, and the other 4 are zeroed. Skip leaves out a
    // length prefix that the caller rewrites itself.
    if (old) have = std::clamp(LoadAt<int32_t>(old - TStringHeap::HeaderSize, 0) - Skip, 0, Keep);
    if (have > 0) std::memcpy(block + Skip, old + Skip, static_cast<size_t>(have));
    std::memset(block + Skip + have, 0, static_cast<size_t>(Keep - have));
  }
  // Callers copy the new value only after this release, so their source must not point into the
  // slot's old block.
  if (old) Heap.DisposeBuf(old);
  StoreAt<void*>(Slot, 0, block);
  return block;
}

// Counts units up to the terminating zero, not bytes, and so must only be used on zero-terminated
// text. Null text measures 0.
template <typename U>
int32_t MeasureText(const void* Source) {
  if (!Source) return 0;
  if constexpr (sizeof(U) == 1)
    return static_cast<int32_t>(std::strlen(static_cast<const char*>(Source)));
  else
    return static_cast<int32_t>(WideStrLength(static_cast<const char16_t*>(Source)));
}

// Inline text: N units and a zero unit at DestOffset.
template <typename U>
TConvertStatus CopyText(const void* Source, int32_t SourceOffset, int32_t& SourceLen, void* Dest,
                        int32_t DestOffset, int32_t& DestLen, bool IgnoreErrors) {
  // A negative SourceLen asks for the text to be measured. The measured length covers the whole
  // text; PlanCopy takes SourceOffset off afterwards.
  if (SourceLen < 0) SourceLen = MeasureText<U>(Source);
  int32_t n;
  TConvertStatus status;
  // When nothing is to be copied the destination stays as it was, without even a terminator being
  // written. An empty source that fits does not take this exit: it has n = 0 and ends as an empty
  // string.
  if (!PlanCopy(SourceOffset, SourceLen, DestOffset, DestLen, IgnoreErrors, csStringTruncated, n,
                status))
    return status;
  auto* d = static_cast<uint8_t*>(Dest) + sizeof(U) * static_cast<size_t>(DestOffset);
  std::memcpy(d,
              static_cast<const uint8_t*>(Source) + sizeof(U) * static_cast<size_t>(SourceOffset),
              sizeof(U) * static_cast<size_t>(n));
  // The terminator comes on top of DestLen, so the buffer needs room for DestLen + 1 units. For
  // UTF-16 text with DestOffset 3 and n = 5, the text starts at byte 6 and the terminator is at
  // bytes 16 and 17.
  std::memset(d + sizeof(U) * static_cast<size_t>(n), 0, sizeof(U));
  return status;
}

// Heap text: a new block of DestOffset + N + 1 units.
template <typename U>
TConvertStatus CopyExtText(TStringHeap* StringHeap, const void* Source, int32_t SourceOffset,
                           int32_t& SourceLen, void* Dest, int32_t DestOffset, int32_t& DestLen,
                           bool IgnoreErrors) {
  if (SourceLen < 0) SourceLen = MeasureText<U>(Source);
  int32_t n;
  TConvertStatus status;
  // The plan is made before the heap is touched, so a value that is refused leaves the slot with
  // its old block.
  if (!PlanCopy(SourceOffset, SourceLen, DestOffset, DestLen, IgnoreErrors, csStringTruncated, n,
                status))
    return status;
  // Offsets and lengths count units, while the heap counts bytes, so each size below is multiplied
  // by the unit size.
  constexpr int32_t u = sizeof(U);
  // The block is sized to the text, not to the room. The DestOffset units written by earlier calls
  // are carried over, which lets a long text be built up piece by piece at the cost of a new block
  // each time.
  uint8_t* block =
      RenewBlock(HeapOf(StringHeap), Dest, (DestOffset + n + 1) * u, 0, DestOffset * u);
  std::memcpy(block + DestOffset * u, static_cast<const uint8_t*>(Source) + SourceOffset * u,
              static_cast<size_t>(n * u));
  std::memset(block + (DestOffset + n) * u, 0, u);
  return status;
}

// The four layouts of a byte value. The Var forms put a 16-bit length before the bytes; the Heap
// forms keep a pointer to a heap block in the destination slot instead of the bytes themselves.
enum TBytesForm : uint8_t { bfInline, bfInlineVar, bfHeap, bfHeapVar };

// One body serves all four layouts; the form is chosen at compile time, so the inline forms never
// reach HeapOf. Unlike the text copies, a negative SourceLen is not measured here: bytes have no
// terminator, and PlanCopy finds nothing to copy.
template <TBytesForm Form>
TConvertStatus CopyBytesAs(TStringHeap* StringHeap, const void* Source, int32_t SourceOffset,
                           int32_t& SourceLen, void* Dest, int32_t DestOffset, int32_t& DestLen,
                           bool IgnoreErrors) {
  int32_t n;
  TConvertStatus status;
  if (!PlanCopy(SourceOffset, SourceLen, DestOffset, DestLen, IgnoreErrors, csBinaryTruncated, n,
                status))
    return status;
  uint8_t* d;
  if constexpr (Form == bfInline) {
    d = static_cast<uint8_t*>(Dest) + DestOffset;
  } else if constexpr (Form == bfInlineVar) {
    // The prefix holds the end of the value, not the size of this piece, and does not count its
    // own two bytes. With DestOffset 4 and n = 3 it becomes 7, and the new bytes go to positions 6
    // to 8 of the destination.
    StoreAt<uint16_t>(Dest, 0, static_cast<uint16_t>(DestOffset + n));
    d = static_cast<uint8_t*>(Dest) + 2 + DestOffset;
  } else if constexpr (Form == bfHeap) {
    // One byte more than the value is requested, so the block is not empty even for a value of no
    // bytes. That extra byte is not set here.
    d = RenewBlock(HeapOf(StringHeap), Dest, DestOffset + n + 1, 0, DestOffset) + DestOffset;
  } else {
    // Skip 2 makes RenewBlock keep the earlier bytes at their place behind the prefix. The prefix
    // itself is not carried over and has to be stored anew.
    uint8_t* block = RenewBlock(HeapOf(StringHeap), Dest, DestOffset + n + 2, 2, DestOffset);
    StoreAt<uint16_t>(block, 0, static_cast<uint16_t>(DestOffset + n));
    d = block + 2 + DestOffset;
  }
  if (n > 0)
    std::memcpy(d, static_cast<const uint8_t*>(Source) + SourceOffset, static_cast<size_t>(n));
  return status;
}

// Blob content as 8-bit or UTF-16 text must match what a writer or reader requires.
void CheckBlobForm(TBlob& Blob, bool Unicode) {
  // An empty blob has no content to contradict, so it takes the form about to be written. A blob
  // with content must already have that form, because its bytes are not converted here and mixing
  // the two would make the text unreadable.
  if (Blob.GetSize() == 0)
    Blob.SetIsUnicode(Unicode);
  else if (Blob.IsUnicode() != Unicode)
    CopyAssert(Unicode ? "Assertion failed: blob holds 8-bit text"
                       : "Assertion failed: blob holds UTF-16 text");
}

// The common part of the blob writers, in units of Unit bytes.
TConvertStatus WriteToBlob(const uint8_t* Source, int32_t Unit, int32_t SourceOffset,
                           int32_t& SourceLen, TBlob& Blob, int32_t DestOffset, int32_t& DestLen,
                           bool IgnoreErrors, TConvertStatus Truncated) {
  SourceLen -= SourceOffset;
  // A DestLen of 0 or less on entry means no limit, unlike in PlanCopy, and is therefore not
  // reduced by the offset.
  if (DestLen > 0) DestLen -= DestOffset;
  TConvertStatus status = csSuccess;
  // With SourceLen 10, DestLen 6 and DestOffset 2 there is room for 4 units. IgnoreErrors writes
  // those 4 and reports DestLen 6 with the truncation status; otherwise the blob is left untouched
  // and DestLen stays at 4.
  if (DestLen > 0 && DestLen < SourceLen) {
    status = Truncated;
    if (!IgnoreErrors) return status;
  } else {
    // From here DestLen is the number of units to write. It is negative if SourceOffset lies past
    // the end of the source, which the next test catches.
    DestLen = SourceLen;
  }
  if (DestLen < 0 || SourceOffset < 0 || DestOffset < 0) {  // nothing there to write
    DestLen = DestOffset > 0 ? DestOffset : 0;
    return status;
  }
  Blob.SetCached(true);
  // A write at offset 0 starts a new value, and without the clear a shorter value would leave the
  // tail of the old one behind it. Later pieces come with a larger offset and must keep what is
  // there. An empty source at offset 0 thus empties the blob.
  if (DestOffset == 0) Blob.Clear();
  // The blob is addressed in bytes. For UTF-16 text, DestOffset 3 and DestLen 4 write 8 bytes at
  // byte 6.
  Blob.Write(static_cast<uint32_t>(DestOffset * Unit), static_cast<uint32_t>(DestLen * Unit),
             Source + static_cast<size_t>(SourceOffset * Unit));
  DestLen += DestOffset;
  return status;
}

// The common part of the byte readers: N bytes from SourceOffset, DestLen the new length.
bool PlanBlobRead(TBlob& Blob, int32_t SourceOffset, int32_t& SourceLen, int32_t DestOffset,
                  int32_t& DestLen, bool IgnoreErrors, int32_t& N, TConvertStatus& Status) {
  // The caller's SourceLen is not used: the blob knows its own size, and PlanCopy then reduces it
  // to what follows SourceOffset.
  SourceLen = static_cast<int32_t>(Blob.GetSize());
  return PlanCopy(SourceOffset, SourceLen, DestOffset, DestLen, IgnoreErrors, csBinaryTruncated, N,
                  Status);
}

// Mirrors CopyBytesAs with a blob as the source, so the layouts and the handling of DestOffset
// have to stay the same in both.
template <TBytesForm Form>
TConvertStatus ReadBlobBytesAs(TStringHeap* StringHeap, void* Blob, int32_t SourceOffset,
                               int32_t& SourceLen, void* Dest, int32_t DestOffset, int32_t& DestLen,
                               bool IgnoreErrors) {
  TBlob& blob = BlobOf(Blob);
  int32_t n;
  TConvertStatus status;
  const bool copy =
      PlanBlobRead(blob, SourceOffset, SourceLen, DestOffset, DestLen, IgnoreErrors, n, status);
  // On this exit the destination, including a length prefix or a heap block already there, keeps
  // its content.
  if (!copy) return status;
  uint8_t* d;
  if constexpr (Form == bfInline) {
    d = static_cast<uint8_t*>(Dest) + DestOffset;
  } else if constexpr (Form == bfInlineVar) {
    StoreAt<uint16_t>(Dest, 0, static_cast<uint16_t>(DestOffset + n));
    d = static_cast<uint8_t*>(Dest) + 2 + DestOffset;
  } else if constexpr (Form == bfHeap) {
    // No extra byte is requested here, so the size is 0 for an empty value at offset 0. A null
    // block is therefore tolerated, both by the offset step and by the read below.
    d = RenewBlock(HeapOf(StringHeap), Dest, DestOffset + n, 0, DestOffset);
    if (d) d += DestOffset;
  } else {
    uint8_t* block = RenewBlock(HeapOf(StringHeap), Dest, DestOffset + n + 2, 2, DestOffset);
    StoreAt<uint16_t>(block, 0, static_cast<uint16_t>(DestOffset + n));
    d = block + 2 + DestOffset;
  }
  if (n > 0 && d) blob.Read(static_cast<uint32_t>(SourceOffset), static_cast<uint32_t>(n), d);
  return status;
}

// The common part of the text readers in units of Unit bytes.
template <typename S>
TConvertStatus ReadBlobTextAs(TBlob& Blob, int32_t& SourceOffset, int32_t& SourceLen,
                              int32_t DestOffset, int32_t DestLen, S& Text) {
  // The unit size follows from the string type: 1 byte for std::string and 2 for std::u16string.
  constexpr int32_t u = sizeof(typename S::value_type);
  // SourceLen reports the units left in the blob from SourceOffset on, even if fewer are read. An
  // odd last byte is not counted for UTF-16 text: 7 bytes hold 3 units.
  SourceLen = static_cast<int32_t>(Blob.GetSize() / u) - SourceOffset;
  const int32_t room = DestLen - DestOffset;
  int32_t n = SourceLen;
  TConvertStatus status = csSuccess;
  // A room of -1, as from DestLen -1 with DestOffset 0, means no limit. There is no IgnoreErrors
  // here: the text is cut to the room and the status tells the caller, who decides whether to
  // accept it.
  if (room != -1 && room < SourceLen) {
    n = room;
    status = csStringTruncated;
  }
  Text.clear();
  if (n > 0 && SourceOffset >= 0) {
    Text.resize(static_cast<size_t>(n));
    Blob.Read(static_cast<uint32_t>(SourceOffset * u), static_cast<uint32_t>(n * u), Text.data());
  }
  // Text now begins at the requested position, so the offset is reset for whatever copies Text
  // onward. Keeping the old offset would skip the same units twice.
  SourceOffset = 0;
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text and byte copies

TConvertStatus TDataConverterHelpers::CopyToString(const void* Source, int32_t SourceOffset,
                                                   int32_t& SourceLen, void* Dest,
                                                   int32_t DestOffset, int32_t& DestLen,
                                                   bool IgnoreErrors) {
  return CopyText<char>(Source, SourceOffset, SourceLen, Dest, DestOffset, DestLen, IgnoreErrors);
}

// Offsets and lengths count UTF-16 units, not bytes, and leave out the terminator.
TConvertStatus TDataConverterHelpers::CopyToWideString(const void* Source, int32_t SourceOffset,
                                                       int32_t& SourceLen, void* Dest,
                                                       int32_t DestOffset, int32_t& DestLen,
                                                       bool IgnoreErrors) {
  return CopyText<char16_t>(Source, SourceOffset, SourceLen, Dest, DestOffset, DestLen,
                            IgnoreErrors);
}

// Dest is the slot that holds the block pointer, not a text buffer; the slot ends up pointing to a
// new block.
TConvertStatus TDataConverterHelpers::CopyToExtString(TStringHeap* StringHeap, const void* Source,
                                                      int32_t SourceOffset, int32_t& SourceLen,
                                                      void* Dest, int32_t DestOffset,
                                                      int32_t& DestLen, bool IgnoreErrors) {
  return CopyExtText<char>(StringHeap, Source, SourceOffset, SourceLen, Dest, DestOffset, DestLen,
                           IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::CopyToExtWideString(TStringHeap* StringHeap,
                                                          const void* Source, int32_t SourceOffset,
                                                          int32_t& SourceLen, void* Dest,
                                                          int32_t DestOffset, int32_t& DestLen,
                                                          bool IgnoreErrors) {
  return CopyExtText<char16_t>(StringHeap, Source, SourceOffset, SourceLen, Dest, DestOffset,
                               DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::CopyToBytes(const void* Source, int32_t SourceOffset,
                                                  int32_t& SourceLen, void* Dest,
                                                  int32_t DestOffset, int32_t& DestLen,
                                                  bool IgnoreErrors) {
  return CopyBytesAs<bfInline>(nullptr, Source, SourceOffset, SourceLen, Dest, DestOffset, DestLen,
                               IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::CopyToVarBytes(const void* Source, int32_t SourceOffset,
                                                     int32_t& SourceLen, void* Dest,
                                                     int32_t DestOffset, int32_t& DestLen,
                                                     bool IgnoreErrors) {
  return CopyBytesAs<bfInlineVar>(nullptr, Source, SourceOffset, SourceLen, Dest, DestOffset,
                                  DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::CopyToExtBytes(TStringHeap* StringHeap, const void* Source,
                                                     int32_t SourceOffset, int32_t& SourceLen,
                                                     void* Dest, int32_t DestOffset,
                                                     int32_t& DestLen, bool IgnoreErrors) {
  return CopyBytesAs<bfHeap>(StringHeap, Source, SourceOffset, SourceLen, Dest, DestOffset, DestLen,
                             IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::CopyToExtVarBytes(TStringHeap* StringHeap, const void* Source,
                                                        int32_t SourceOffset, int32_t& SourceLen,
                                                        void* Dest, int32_t DestOffset,
                                                        int32_t& DestLen, bool IgnoreErrors) {
  return CopyBytesAs<bfHeapVar>(StringHeap, Source, SourceOffset, SourceLen, Dest, DestOffset,
                                DestLen, IgnoreErrors);
}

// The lengths are passed by value, so the caller learns only the status and not how many bytes
// were stored.
TConvertStatus TDataConverterHelpers::CopyToBytes(const void* Source, int32_t SourceLen, void* Dest,
                                                  int32_t DestLen, bool IgnoreErrors) {
  return CopyToBytes(Source, 0, SourceLen, Dest, 0, DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::CopyToVarBytes(const void* Source, int32_t SourceLen,
                                                     void* Dest, int32_t DestLen,
                                                     bool IgnoreErrors) {
  return CopyToVarBytes(Source, 0, SourceLen, Dest, 0, DestLen, IgnoreErrors);
}

// DestLen is a reference here, unlike in the other short forms, so the caller gets the stored
// length back.
TConvertStatus TDataConverterHelpers::CopyToExtBytes(TStringHeap* StringHeap, const void* Source,
                                                     int32_t SourceLen, void* Dest,
                                                     int32_t& DestLen, bool IgnoreErrors) {
  return CopyToExtBytes(StringHeap, Source, 0, SourceLen, Dest, 0, DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::CopyToExtVarBytes(TStringHeap* StringHeap, const void* Source,
                                                        int32_t SourceLen, void* Dest,
                                                        int32_t DestLen, bool IgnoreErrors) {
  return CopyToExtVarBytes(StringHeap, Source, 0, SourceLen, Dest, 0, DestLen, IgnoreErrors);
}

// For destinations of one exact size, where a shorter value is as wrong as a longer one. With
// IgnoreErrors the common part is copied and the status still reports the mismatch: 5 bytes into 8
// leave the last 3 bytes of Dest as they were.
TConvertStatus TDataConverterHelpers::CopyFixedBytes(const void* Source, int32_t SourceLen,
                                                     void* Dest, int32_t DestLen,
                                                     bool IgnoreErrors) {
  const int32_t n = std::max(0, std::min(SourceLen, DestLen));
  TConvertStatus status = csSuccess;
  if (SourceLen != DestLen) {
    status = csInvalidBinaryValue;
    if (!IgnoreErrors) return status;
  }
  if (n > 0) std::memcpy(Dest, Source, static_cast<size_t>(n));
  return status;
}

TConvertStatus TDataConverterHelpers::VarBytesToFixedBytes(const void* Source, void* Dest,
                                                           int32_t DestLen, bool IgnoreErrors) {
  // The first two bytes are the length prefix, read as unsigned; the value begins right after
  // them.
  return CopyFixedBytes(static_cast<const uint8_t*>(Source) + 2, LoadAt<uint16_t>(Source, 0), Dest,
                        DestLen, IgnoreErrors);
}

// ---------------------------------------------------------------------------------------------
// Blobs

TConvertStatus TDataConverterHelpers::WriteBytesToBlob(const void* Source, int32_t SourceOffset,
                                                       int32_t& SourceLen, void* Blob,
                                                       int32_t DestOffset, int32_t& DestLen,
                                                       bool IgnoreErrors) {
  // Raw bytes have no text form, so the blob's Unicode setting is neither checked nor changed, in
  // contrast to the text writers below.
  return WriteToBlob(static_cast<const uint8_t*>(Source), 1, SourceOffset, SourceLen, BlobOf(Blob),
                     DestOffset, DestLen, IgnoreErrors, csBinaryTruncated);
}

TConvertStatus TDataConverterHelpers::WriteBytesToBlob(const void* Source, int32_t SourceLen,
                                                       void* Blob, int32_t DestLen,
                                                       bool IgnoreErrors) {
  return WriteBytesToBlob(Source, 0, SourceLen, Blob, 0, DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::WriteAnsiTextToBlob(std::string_view Text,
                                                          int32_t SourceOffset, int32_t& SourceLen,
                                                          void* Blob, int32_t DestOffset,
                                                          int32_t& DestLen, bool IgnoreErrors) {
  TBlob& blob = BlobOf(Blob);
  // The form is settled before the length is checked, so an empty blob is marked as 8-bit even if
  // the text is then refused as too long.
  CheckBlobForm(blob, false);
  // SourceLen is purely a result here: it is taken from Text, and WriteToBlob then reduces it by
  // SourceOffset.
  SourceLen = static_cast<int32_t>(Text.size());
  return WriteToBlob(reinterpret_cast<const uint8_t*>(Text.data()), 1, SourceOffset, SourceLen,
                     blob, DestOffset, DestLen, IgnoreErrors, csStringTruncated);
}

TConvertStatus TDataConverterHelpers::WriteWideTextToBlob(std::u16string_view Text,
                                                          int32_t SourceOffset, int32_t& SourceLen,
                                                          void* Blob, int32_t DestOffset,
                                                          int32_t& DestLen, bool IgnoreErrors,
                                                          bool MakeUnicode) {
  TBlob& blob = BlobOf(Blob);
  // Without MakeUnicode the UTF-16 units are written as they are, and the blob's form is neither
  // checked nor set.
  if (MakeUnicode) CheckBlobForm(blob, true);
  SourceLen = static_cast<int32_t>(Text.size());
  return WriteToBlob(reinterpret_cast<const uint8_t*>(Text.data()), 2, SourceOffset, SourceLen,
                     blob, DestOffset, DestLen, IgnoreErrors, csStringTruncated);
}

TConvertStatus TDataConverterHelpers::BlobToFixedBytes(void* Blob, void* Dest, int32_t DestLen,
                                                       bool IgnoreErrors) {
  TBlob& blob = BlobOf(Blob);
  const uint32_t size = blob.GetSize();
  const uint32_t room = DestLen > 0 ? static_cast<uint32_t>(DestLen) : 0;
  // An empty blob counts as a zero value and not as a wrong size, so the whole destination is
  // cleared.
  if (size == 0) {
    if (Dest && room) std::memset(Dest, 0, room);
    return csSuccess;
  }
  if (size == room) {
    blob.Read(0, size, Dest);
    return csSuccess;
  }
  // Copies what both sides can hold: a 20-byte blob gives its first 16 bytes to a 16-byte
  // destination, while a 10-byte blob leaves the last 6 bytes unchanged. The status reports the
  // wrong size in either case.
  if (IgnoreErrors && room) blob.Read(0, std::min(size, room), Dest);
  return csInvalidBlobValue;
}

TConvertStatus TDataConverterHelpers::ReadBlobToBytes(void* Blob, int32_t SourceOffset,
                                                      int32_t& SourceLen, void* Dest,
                                                      int32_t DestOffset, int32_t& DestLen,
                                                      bool IgnoreErrors) {
  return ReadBlobBytesAs<bfInline>(nullptr, Blob, SourceOffset, SourceLen, Dest, DestOffset,
                                   DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::ReadBlobToVarBytes(void* Blob, int32_t SourceOffset,
                                                         int32_t& SourceLen, void* Dest,
                                                         int32_t DestOffset, int32_t& DestLen,
                                                         bool IgnoreErrors) {
  return ReadBlobBytesAs<bfInlineVar>(nullptr, Blob, SourceOffset, SourceLen, Dest, DestOffset,
                                      DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::ReadBlobToExtBytes(TStringHeap* StringHeap, void* Blob,
                                                         int32_t SourceOffset, int32_t& SourceLen,
                                                         void* Dest, int32_t DestOffset,
                                                         int32_t& DestLen, bool IgnoreErrors) {
  return ReadBlobBytesAs<bfHeap>(StringHeap, Blob, SourceOffset, SourceLen, Dest, DestOffset,
                                 DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::ReadBlobToExtVarBytes(TStringHeap* StringHeap, void* Blob,
                                                            int32_t SourceOffset,
                                                            int32_t& SourceLen, void* Dest,
                                                            int32_t DestOffset, int32_t& DestLen,
                                                            bool IgnoreErrors) {
  return ReadBlobBytesAs<bfHeapVar>(StringHeap, Blob, SourceOffset, SourceLen, Dest, DestOffset,
                                    DestLen, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::ReadBlobAnsiText(void* Blob, int32_t& SourceOffset,
                                                       int32_t& SourceLen, int32_t DestOffset,
                                                       int32_t DestLen, std::string& Text) {
  TBlob& blob = BlobOf(Blob);
  // Nothing is converted on this path, so a UTF-16 blob is rejected instead of being handed out as
  // 8-bit characters.
  if (blob.IsUnicode()) CopyAssert("Assertion failed: blob holds UTF-16 text");
  return ReadBlobTextAs(blob, SourceOffset, SourceLen, DestOffset, DestLen, Text);
}

TConvertStatus TDataConverterHelpers::ReadBlobWideText(void* Blob, int32_t& SourceOffset,
                                                       int32_t& SourceLen, int32_t DestOffset,
                                                       int32_t DestLen, std::u16string& Text,
                                                       bool RequireUnicode) {
  TBlob& blob = BlobOf(Blob);
  // With RequireUnicode off, the bytes are taken as UTF-16 units whatever the blob's form says.
  if (RequireUnicode && !blob.IsUnicode()) CopyAssert("Assertion failed: blob holds 8-bit text");
  return ReadBlobTextAs(blob, SourceOffset, SourceLen, DestOffset, DestLen, Text);
}

namespace {

// The whole content of the blob as text of type S.
template <typename S>
TConvertStatus WholeBlobText(void* Blob, int32_t& SourceLen, S& Text, bool Check) {
  TBlob& blob = BlobOf(Blob);
  // Only checked access is supported; a caller that passes false gets the assertion.
  if (!Check) CopyAssert("Assertion failed: unchecked blob text");
  if constexpr (sizeof(typename S::value_type) == 1)
    Text = blob.GetAsAnsiString();
  else
    Text = blob.GetAsWideString();
  // Counted in units of the resulting text, which is why it is set after the blob has delivered
  // it.
  SourceLen = static_cast<int32_t>(Text.size());
  return csSuccess;
}

}  // namespace

// The unnamed offset and length parameters are ignored: the whole text is delivered, nothing is
// cut, and limiting it is left to the next copy.
TConvertStatus TDataConverterHelpers::BlobAsAnsiText(void* Blob, int32_t&, int32_t& SourceLen,
                                                     int32_t, int32_t, std::string& Text,
                                                     bool Check) {
  return WholeBlobText(Blob, SourceLen, Text, Check);
}

TConvertStatus TDataConverterHelpers::BlobAsWideText(void* Blob, int32_t&, int32_t& SourceLen,
                                                     int32_t, int32_t, std::u16string& Text,
                                                     bool Check) {
  return WholeBlobText(Blob, SourceLen, Text, Check);
}

// ---------------------------------------------------------------------------------------------
// Builders

void TDataConverterHelpers::BytesToAnsiText(const void* Source, int32_t& Len, std::string& Text) {
  const auto* b = static_cast<const char*>(Source);
  // Len shrinks with the zeros dropped at the end, while zeros inside the value stay. The 6 bytes
  // A, B, 0, C, 0, 0 give a text of 4 characters.
  if (Len < 0) Len = 0;
  while (Len > 0 && b[Len - 1] == 0) --Len;
  Text.assign(b, static_cast<size_t>(Len));
}

void TDataConverterHelpers::BytesToWideText(const void* Source, int32_t& Len,
                                            std::u16string& Text) {
  const auto* b = static_cast<const uint8_t*>(Source);
  Text.clear();
  if (Len <= 0) {
    Len = 0;
    return;
  }
  // An odd last byte that is not zero becomes a unit of its own with a zero high byte. The bytes
  // 41 00 42 therefore give two units, 0041 and 0042, on a little-endian machine.
  if (Len % 2 == 1 && b[Len - 1] != 0) {
    Text.resize(static_cast<size_t>(Len + 1) / 2);
    std::memcpy(Text.data(), b, static_cast<size_t>(Len - 1));
    Text.back() = b[Len - 1];
  } else {
    // Here an odd last byte can only be zero and is dropped by the division; after that, whole
    // zero units are trimmed from the end. The bytes 41 00 00 00 00 start as 2 units and end as 1.
    size_t units = static_cast<size_t>(Len) / 2;
    while (units > 0 && b[2 * units - 1] == 0 && b[2 * units - 2] == 0) --units;
    Text.resize(units);
    std::memcpy(Text.data(), b, 2 * units);
  }
  // Len came in as bytes and goes out as UTF-16 units.
  Len = static_cast<int32_t>(Text.size());
}

void TDataConverterHelpers::VarBytesToAnsiText(const void* Source, std::string& Text,
                                               int32_t& Len) {
  // The prefix is read as a signed number, and a negative one counts as an empty value. Trailing
  // zeros are kept, unlike in BytesToAnsiText, because the prefix states the exact length.
  Len = std::max<int32_t>(0, LoadAt<int16_t>(Source, 0));
  Text.assign(static_cast<const char*>(Source) + 2, static_cast<size_t>(Len));
}

void TDataConverterHelpers::VarBytesToWideText(const void* Source, std::u16string& Text,
                                               int32_t& Len) {
  const int32_t bytes = std::max<int32_t>(0, LoadAt<int16_t>(Source, 0));
  // Rounds up so that an odd last byte finds room: 5 bytes need 3 units. The zero fill supplies
  // the missing second byte of the last unit.
  Text.assign(static_cast<size_t>(bytes + 1) / 2, u'\0');
  if (bytes > 0)
    std::memcpy(Text.data(), static_cast<const uint8_t*>(Source) + 2, static_cast<size_t>(bytes));
  Len = static_cast<int32_t>(Text.size());
}

void TDataConverterHelpers::SetAnsiText(std::string& Text, const void* Source, int32_t Len) {
  // Takes exactly Len characters, zeros included, so Source must hold that many. CopyAnsiText
  // below instead stops at the end of its view if Len is larger.
  Text.assign(static_cast<const char*>(Source), static_cast<size_t>(std::max(0, Len)));
}

void TDataConverterHelpers::CopyAnsiText(std::string& Text, std::string_view Source, int32_t Len) {
  Text.assign(Source.substr(0, static_cast<size_t>(std::max(0, Len))));
}

void TDataConverterHelpers::SetWideText(std::u16string& Text, const void* Source, int32_t Len) {
  // Len counts units, so twice as many bytes are read from Source. Copying them as bytes means
  // Source need not be aligned for UTF-16.
  Text.assign(static_cast<size_t>(std::max(0, Len)), u'\0');
  if (Len > 0) std::memcpy(Text.data(), Source, 2 * static_cast<size_t>(Len));
}

void TDataConverterHelpers::CopyWideText(std::u16string& Text, std::u16string_view Source,
                                         int32_t Len) {
  Text.assign(Source.substr(0, static_cast<size_t>(std::max(0, Len))));
}

// ---------------------------------------------------------------------------------------------
// GUIDs

TConvertStatus TDataConverterHelpers::TextToGUIDText(std::string_view Text, int32_t& SourceLen,
                                                     void* Dest, int32_t& DestLen,
                                                     bool IgnoreErrors) {
  std::string t = Trim(Text);
  // Adds whichever brace is missing, so 36 characters of bare GUID text become 38. Texts of one
  // character or none are left alone and go to the validity check as they are.
  if (t.size() > 1) {
    if (t.front() != '{') t.insert(t.begin(), '{');
    if (t.back() != '}') t.push_back('}');
  }
  TConvertStatus status = csSuccess;
  TGUID guid;
  // The parsed GUID serves only as a check. What gets stored is the text itself, so the case of
  // its digits is preserved.
  if (!TryStrToGuid(t, guid)) {
    status = csInvalidGUIDValue;
    if (!IgnoreErrors) return status;
    t = cZeroGuidText;
  }
  SourceLen = static_cast<int32_t>(t.size());
  // The caller's DestLen is not consulted but replaced by 38, so Dest must have room for 39 bytes
  // including the terminator.
  DestLen = cGuidTextLen;
  const TConvertStatus copied =
      CopyToString(t.data(), 0, SourceLen, Dest, 0, DestLen, IgnoreErrors);
  // A bad GUID takes precedence over whatever the copy reports, since the copy only stored the
  // substitute.
  return status != csSuccess ? status : copied;
}

// With a source of another length than 16 and IgnoreErrors, the zero GUID is stored and the
// status still reports the bad value.
TConvertStatus TDataConverterHelpers::BytesToGUIDText(const void* Source, int32_t& SourceLen,
                                                      void* Dest, int32_t& DestLen,
                                                      bool IgnoreErrors) {
  if (SourceLen != 16) {
    if (!IgnoreErrors) return csInvalidGUIDValue;
    const TConvertStatus s = TextToGUIDText(cZeroGuidText, SourceLen, Dest, DestLen, IgnoreErrors);
    // The zero text is itself valid and would report success, so the bad length is put back as the
    // status unless the copy returned a higher one.
    return s > csInvalidGUIDValue ? s : csInvalidGUIDValue;
  }
  static constexpr char cHex[] = "0123456789ABCDEF";
  const auto* b = static_cast<const uint8_t*>(Source);
  std::string t = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits. The bytes are written in
    // stored order, without swapping the first three groups: 00 to 0F give
    // {00010203-0405-0607-0809-0A0B0C0D0E0F}. GUIDTextToBytes reads them in the same order, so the
    // two must change together.
    if (i == 4 || i == 6 || i == 8 || i == 10) t += '-';
    t += cHex[b[i] >> 4];
    t += cHex[b[i] & 15];
  }
  t += '}';
  return TextToGUIDText(t, SourceLen, Dest, DestLen, IgnoreErrors);
}

// A destination below 16 bytes is csBinaryTruncated, zero-filled with IgnoreErrors.
TConvertStatus TDataConverterHelpers::GUIDTextToBytes(const char* Source, int32_t SourceLen,
                                                      void* Dest, int32_t DestLen,
                                                      bool IgnoreErrors) {
  if (DestLen < 16) {
    if (IgnoreErrors && DestLen > 0) std::memset(Dest, 0, static_cast<size_t>(DestLen));
    return csBinaryTruncated;
  }
  std::string_view s(Source ? Source : "",
                     Source && SourceLen > 0 ? static_cast<size_t>(SourceLen) : 0);
  // The 36 characters after the opening brace are the GUID without its closing brace.
  if (!s.empty() && s[0] == '{') s = s.substr(1, 36);
  std::string digits;
  for (char c : s)
    if (c != '-') digits += c;
  uint8_t bytes[16] = {};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Reads pairs of digits until 16 bytes are filled, the text ends or a character is not a hex
  // digit. The bytes not reached stay zero and the status is still csSuccess: "1234ZZ" gives 12 34
  // and 14 zero bytes.
  for (size_t i = 0; i < 16 && 2 * i + 1 < digits.size(); ++i) {
    const int hi = nibble(digits[2 * i]), lo = nibble(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // Exactly 16 bytes are written, even if DestLen is larger.
  std::memcpy(Dest, bytes, 16);
  return csSuccess;
}

// ---------------------------------------------------------------------------------------------
// Variants and plain copies

// A UTF-16 string's size is counted in its code units (2 bytes each, with the terminator).
TConvertStatus TDataConverterHelpers::GetVariantData(const Variant& Value, const void*& Data,
                                                     int32_t& Size) {
  const TVarData& d = Value.Data();
  Data = nullptr;
  Size = 0;
  // Tested before the switch, because varArray is a flag combined with the element type and the
  // switch compares whole type codes.
  if (d.VType & varArray) {
    Data = Value.ArrayData();
    // Counts elements of the first dimension: bounds 0 and 15 give 16. This equals the size in
    // bytes only for arrays of one-byte elements.
    Size = Value.ArrayHighBound(1) - Value.ArrayLowBound(1) + 1;
    return csSuccess;
  }
  switch (d.VType) {
    case varEmpty:
    // Empty and null values succeed with null Data and Size 0, so callers have to check for that
    // before reading.
    case varNull:
      return csSuccess;
    case varSmallint:
    case varWord:
      Size = 2;
      break;
    case varInteger:
    case varSingle:
    case varLongWord:
      Size = 4;
      break;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      Size = 8;
      break;
    case varBoolean:
    case varShortInt:
    case varByte:
      Size = 1;
      break;
    case varOleStr:
    case varUString:
      Data = d.VOleStr;
      // The text "AB" gives 6 bytes: two units and the terminator. A null pointer gives 2, as an
      // empty string would, but Data is then null.
      Size =
          2 *
          (static_cast<int32_t>(d.VOleStr ? std::char_traits<char16_t>::length(d.VOleStr) : 0) + 1);
      return csSuccess;
    case varString:
      Data = d.VString;
      Size = static_cast<int32_t>(d.VString ? std::strlen(d.VString) : 0) + 1;
      return csSuccess;
    default:
      return csInvalidDataMapping;
  }
  // The scalar members share one storage area, so this address serves each of them and Size tells
  // how many bytes count. Data points into Value itself and must not be used after Value changes
  // or goes away.
  Data = &d.VInt64;
  return csSuccess;
}

TConvertStatus TDataConverterHelpers::Copy1Byte(TConvertInfo& ConvertInfo) noexcept {
  // Copied as bytes, so neither side needs alignment. Both pointers must be valid for the width
  // copied, as this function and the two below check nothing.
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 1);
  return csSuccess;
}

TConvertStatus TDataConverterHelpers::Copy2Bytes(TConvertInfo& ConvertInfo) noexcept {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 2);
  return csSuccess;
}

TConvertStatus TDataConverterHelpers::Copy4Bytes(TConvertInfo& ConvertInfo) noexcept {
  std::memcpy(ConvertInfo.Dest, ConvertInfo.Source, 4);
  return csSuccess;
}

}  // namespace tvx
