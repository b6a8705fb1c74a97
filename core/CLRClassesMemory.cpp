// Unmanaged blocks, reads and writes at addresses, byte-array copies and binary conversions.
#include "core/CLRClassesMemory.h"

#include <cstdlib>

namespace tvx {

using namespace MemoryConsts;

// Moves raw bytes between heap blocks, plain addresses and bounds-checked byte views. Copies that
// touch a view first return on a count of zero or less, then pass the view's range through
// CheckByteRange, and only then move bytes; ranges given as plain addresses go unchecked, so the
// caller must guarantee them. The assertion holds because the extended conversions at the end copy
// exactly the 10 value bytes of a long double.
static_assert(LDBL_MANT_DIG == 64 && sizeof(long double) >= 10,
              "long double must be the x87 80-bit extended type");

// Works in 64 bits, so the sum of two widened int32_t arguments cannot overflow. With Size 10,
// offset 8 and count 4 give 12 and raise, while offset 10 and count 0 pass.
void CheckByteRange(int64_t Offset, int64_t Count, size_t Size) {
  if (Offset < 0 || Count < 0 || Offset + Count > int64_t(Size))
    throw EArgumentOutOfRangeException(SMemRangeOutOfBounds, {Offset, Count, uint64_t(Size)});
}

void* Marshal::AllocMem(size_t Size) {
  // Asking for at least one byte makes a null result mean failure only, since calloc may return
  // null for size zero.
  void* p = std::calloc(Size == 0 ? 1 : Size, 1);
  if (p == nullptr) throw EOutOfMemory(SMemOutOfMemory, {uint64_t(Size)});
  return p;
}

void* Marshal::ReallocMem(void* P, size_t Size) {
  // A size of zero must not reach realloc, which could free P. On failure the old block stays
  // valid and still belongs to the caller; bytes gained by growing are not zeroed, unlike in
  // AllocMem.
  void* p = std::realloc(P, Size == 0 ? 1 : Size);
  if (p == nullptr) throw EOutOfMemory(SMemOutOfMemory, {uint64_t(Size)});
  return p;
}

void Marshal::FreeMem(void* P) { std::free(P); }

void Marshal::CopyBytesToPointer(std::span<const uint8_t> Source, int32_t StartIndex,
                                 void* Destination, int32_t Length) {
  // Tested before the range, so an empty copy never raises, even with a bad StartIndex.
  if (Length <= 0) return;
  CheckByteRange(StartIndex, Length, Source.size());
  std::memmove(Destination, Source.data() + StartIndex, size_t(Length));
}

void Marshal::CopyPointerToBytes(const void* Source, std::span<uint8_t> Destination,
                                 int32_t StartIndex, int32_t Length) {
  if (Length <= 0) return;
  CheckByteRange(StartIndex, Length, Destination.size());
  std::memmove(Destination.data() + StartIndex, Source, size_t(Length));
}

std::string Marshal::PtrToStringAnsi(const char* P) { return P ? std::string(P) : std::string(); }

std::string Marshal::PtrToStringAnsi(const char* P, int32_t Len) {
  if (P == nullptr || Len <= 0) return {};
  // Copies exactly Len bytes, including zero bytes, so the source needs no terminator.
  return std::string(P, size_t(Len));
}

std::u16string Marshal::PtrToStringUni(const char16_t* P) {
  return P ? std::u16string(P) : std::u16string();
}

std::u16string Marshal::PtrToStringUni(const char16_t* P, int32_t Len) {
  if (P == nullptr || Len <= 0) return {};
  return std::u16string(P, size_t(Len));
}

void Buffer::BlockCopy(std::span<const uint8_t> Src, int32_t SrcOffset, std::span<uint8_t> Dst,
                       int32_t DstOffset, int32_t Count) {
  if (Count <= 0) return;
  CheckByteRange(SrcOffset, Count, Src.size());
  // Both ranges are checked before the move, so a raised exception leaves Dst untouched.
  CheckByteRange(DstOffset, Count, Dst.size());
  std::memmove(Dst.data() + DstOffset, Src.data() + SrcOffset, size_t(Count));
}

void Buffer::BlockCopyArrayToPointer(std::span<const uint8_t> Src, int32_t SrcOffset, void* Dst,
                                     int32_t DstOffset, int32_t Count) {
  if (Count <= 0) return;
  CheckByteRange(SrcOffset, Count, Src.size());
  std::memmove(static_cast<uint8_t*>(Dst) + DstOffset, Src.data() + SrcOffset, size_t(Count));
}

void Buffer::BlockCopyPointerToArray(const void* Src, int32_t SrcOffset, std::span<uint8_t> Dst,
                                     int32_t DstOffset, int32_t Count) {
  if (Count <= 0) return;
  CheckByteRange(DstOffset, Count, Dst.size());
  std::memmove(Dst.data() + DstOffset, static_cast<const uint8_t*>(Src) + SrcOffset, size_t(Count));
}

void Buffer::BlockCopyPointer(const void* Src, int32_t SrcOffset, void* Dst, int32_t DstOffset,
                              int32_t Count) {
  if (Count <= 0) return;
  std::memmove(static_cast<uint8_t*>(Dst) + DstOffset, static_cast<const uint8_t*>(Src) + SrcOffset,
               size_t(Count));
}

uint8_t Buffer::GetByte(std::span<const uint8_t> Array, int32_t Index) {
  // A count of 1 rejects Index equal to the size: index 4 of 4 bytes gives 5 > 4.
  CheckByteRange(Index, 1, Array.size());
  return Array[size_t(Index)];
}

void Buffer::SetByte(std::span<uint8_t> Array, int32_t Index, uint8_t Value) {
  CheckByteRange(Index, 1, Array.size());
  Array[size_t(Index)] = Value;
}

TBytes QVBitConverter::ExtendedToBytes(long double E) {
  TBytes r(10);
  // A long double usually occupies more than 10 bytes; the rest is padding and is left out.
  std::memcpy(r.data(), &E, 10);
  return r;
}

long double QVBitConverter::BytesToExtended(std::span<const uint8_t> B) {
  // Longer input is accepted, and bytes after the tenth are ignored.
  CheckByteRange(0, 10, B.size());
  long double e = 0;
  std::memcpy(&e, B.data(), 10);
  return e;
}

}  // namespace tvx
