// Raw memory and byte buffers: unmanaged blocks, reads and writes at addresses, copies
// between byte arrays and pointers, and binary conversions of numbers. All multi-byte values
// are little endian; no operation needs aligned addresses.
#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

using TBytes = std::vector<uint8_t>;

static_assert(std::endian::native == std::endian::little, "little-endian host required");

namespace MemoryConsts {
inline constexpr TResString SMemRangeOutOfBounds{
    "clrclasses.smemrangeoutofbounds", "Range out of bounds (offset %d, count %d, size %d)"};
inline constexpr TResString SMemOutOfMemory{"clrclasses.smemoutofmemory",
                                            "Out of memory (%d bytes)"};
}  // namespace MemoryConsts

// Raises EArgumentOutOfRangeException unless [Offset, Offset + Count) lies within Size bytes.
void CheckByteRange(int64_t Offset, int64_t Count, size_t Size);

class Marshal {
 public:
  // A new block of Size bytes (zero-filled); raises EOutOfMemory when none can be had.
  static void* AllocMem(size_t Size);
  // The block resized, content kept up to the smaller size; P may move (nil allocates).
  static void* ReallocMem(void* P, size_t Size);
  // Frees a block from AllocMem or ReallocMem; nil is allowed.
  static void FreeMem(void* P);

#define TVX_MARSHAL_RW(Name, T)                                                    \
  static T Read##Name(const void* P, int32_t Offset = 0) {                         \
    T v;                                                                           \
    std::memcpy(&v, static_cast<const uint8_t*>(P) + Offset, sizeof(T));           \
    return v;                                                                      \
  }                                                                                \
  static void Write##Name(void* P, T Value) { std::memcpy(P, &Value, sizeof(T)); } \
  static void Write##Name(void* P, int32_t Offset, T Value) {                      \
    std::memcpy(static_cast<uint8_t*>(P) + Offset, &Value, sizeof(T));             \
  }
  TVX_MARSHAL_RW(SByte, int8_t)
  TVX_MARSHAL_RW(Byte, uint8_t)
  TVX_MARSHAL_RW(Int16, int16_t)
  TVX_MARSHAL_RW(UInt16, uint16_t)
  TVX_MARSHAL_RW(Int32, int32_t)
  TVX_MARSHAL_RW(Integer, int32_t)
  TVX_MARSHAL_RW(Int64, int64_t)
  TVX_MARSHAL_RW(UInt64, uint64_t)
  TVX_MARSHAL_RW(IntPtr, intptr_t)
  TVX_MARSHAL_RW(NativeInt, int64_t)
  TVX_MARSHAL_RW(Pointer, void*)
  TVX_MARSHAL_RW(Double, double)
#undef TVX_MARSHAL_RW

  // Length bytes from Source[StartIndex] to Destination; nothing when Length <= 0. Raises
  // EArgumentOutOfRangeException for a range outside Source.
  static void CopyBytesToPointer(std::span<const uint8_t> Source, int32_t StartIndex,
                                 void* Destination, int32_t Length);
  // Length bytes from Source to Destination[StartIndex]; nothing when Length <= 0. Raises
  // EArgumentOutOfRangeException for a range outside Destination.
  static void CopyPointerToBytes(const void* Source, std::span<uint8_t> Destination,
                                 int32_t StartIndex, int32_t Length);

  // The 8-bit string up to the first zero byte ("" for nil), or of Len bytes.
  static std::string PtrToStringAnsi(const char* P);
  static std::string PtrToStringAnsi(const char* P, int32_t Len);
  // The UTF-16 string up to the first zero unit ("" for nil), or of Len units.
  static std::u16string PtrToStringUni(const char16_t* P);
  static std::u16string PtrToStringUni(const char16_t* P, int32_t Len);
  // The characters of S itself (not a copy), zero-terminated; valid while S lives unchanged.
  static const char* StringToHGlobalAnsi(const std::string& S) { return S.c_str(); }
  static const char16_t* StringToHGlobalUni(const std::u16string& W) { return W.c_str(); }
  // Pairs with the two above; nothing to release.
  static void FreeStringPointer(const void*) {}

  // Reference counting of objects with their own AddRef and Release (shared record values):
  // the object with one reference added (nil for nil), and adding or dropping one.
  template <typename T>
  static T* GetIUnknownForObject(T* Obj) {
    if (Obj != nullptr) Obj->AddRef();
    return Obj;
  }
  template <typename T>
  static void AddRef(T* Intf) {
    if (Intf != nullptr) Intf->AddRef();
  }
  template <typename T>
  static void Release(T* Intf) {
    if (Intf != nullptr) Intf->Release();
  }
};

// Byte copies between byte arrays (views) and pointers; overlapping ranges are copied as if
// through a temporary. Array ranges are checked (EArgumentOutOfRangeException); a negative
// or zero Count copies nothing.
class Buffer {
 public:
  static void BlockCopy(std::span<const uint8_t> Src, int32_t SrcOffset, std::span<uint8_t> Dst,
                        int32_t DstOffset, int32_t Count);
  static void BlockCopyArrayToBytes(std::span<const uint8_t> Src, int32_t SrcOffset,
                                    std::span<uint8_t> Dst, int32_t DstOffset, int32_t Count) {
    BlockCopy(Src, SrcOffset, Dst, DstOffset, Count);
  }
  static void BlockCopyBytes(std::span<const uint8_t> Src, int32_t SrcOffset,
                             std::span<uint8_t> Dst, int32_t DstOffset, int32_t Count) {
    BlockCopy(Src, SrcOffset, Dst, DstOffset, Count);
  }
  static void BlockCopyArrayToPointer(std::span<const uint8_t> Src, int32_t SrcOffset, void* Dst,
                                      int32_t DstOffset, int32_t Count);
  static void BlockCopyBytesToPointer(std::span<const uint8_t> Src, int32_t SrcOffset, void* Dst,
                                      int32_t DstOffset, int32_t Count) {
    BlockCopyArrayToPointer(Src, SrcOffset, Dst, DstOffset, Count);
  }
  static void BlockCopyPointerToArray(const void* Src, int32_t SrcOffset, std::span<uint8_t> Dst,
                                      int32_t DstOffset, int32_t Count);
  static void BlockCopyPointerToBytes(const void* Src, int32_t SrcOffset, std::span<uint8_t> Dst,
                                      int32_t DstOffset, int32_t Count) {
    BlockCopyPointerToArray(Src, SrcOffset, Dst, DstOffset, Count);
  }
  // Plain addresses: not checked.
  static void BlockCopyPointer(const void* Src, int32_t SrcOffset, void* Dst, int32_t DstOffset,
                               int32_t Count);

  static uint8_t GetByte(std::span<const uint8_t> Array, int32_t Index);
  static void SetByte(std::span<uint8_t> Array, int32_t Index, uint8_t Value);
};

class BitConverter {
 public:
  static constexpr bool IsLittleEndian = true;

  static TBytes GetBytes(uint16_t Value) { return FromValue(Value); }
  static TBytes GetBytes(int32_t Value) { return FromValue(Value); }
  static TBytes GetBytes(int64_t Value) { return FromValue(Value); }
  static TBytes GetBytes(double Value) { return FromValue(Value); }
  static TBytes GetBytes(float Value) { return FromValue(Value); }

  static int64_t DoubleToInt64Bits(double D) { return std::bit_cast<int64_t>(D); }
  static double Int64BitsToDouble(int64_t I) { return std::bit_cast<double>(I); }

  // The value at P + Offset.
  static int16_t ToInt16(const void* P, int32_t Offset) { return At<int16_t>(P, Offset); }
  static uint16_t ToUInt16(const void* P, int32_t Offset) { return At<uint16_t>(P, Offset); }
  static int32_t ToInt32(const void* P, int32_t Offset) { return At<int32_t>(P, Offset); }
  static uint32_t ToUInt32(const void* P, int32_t Offset) { return At<uint32_t>(P, Offset); }
  static int64_t ToInt64(const void* P, int32_t Offset) { return At<int64_t>(P, Offset); }
  static float ToSingle(const void* P, int32_t Offset) { return At<float>(P, Offset); }
  static double ToDouble(const void* P, int32_t Offset) { return At<double>(P, Offset); }
  // The value at Value[Index]; raises EArgumentOutOfRangeException past the array's end.
  static uint16_t ToUInt16(std::span<const uint8_t> Value, int32_t Index) {
    return InArray<uint16_t>(Value, Index);
  }
  static int32_t ToInt32(std::span<const uint8_t> Value, int32_t Index) {
    return InArray<int32_t>(Value, Index);
  }
  static int64_t ToInt64(std::span<const uint8_t> Value, int32_t Index) {
    return InArray<int64_t>(Value, Index);
  }
  static double ToDouble(std::span<const uint8_t> Value, int32_t Index) {
    return InArray<double>(Value, Index);
  }

 private:
  template <typename T>
  static TBytes FromValue(T Value) {
    TBytes r(sizeof(T));
    std::memcpy(r.data(), &Value, sizeof(T));
    return r;
  }
  template <typename T>
  static T At(const void* P, int32_t Offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(P) + Offset, sizeof(T));
    return v;
  }
  template <typename T>
  static T InArray(std::span<const uint8_t> Value, int32_t Index) {
    CheckByteRange(Index, int64_t(sizeof(T)), Value.size());
    return At<T>(Value.data(), Index);
  }
};

class QVBitConverter {
 public:
  static float Int32BitsToSingle(int32_t I) { return std::bit_cast<float>(I); }
  static int32_t SingleToInt32Bits(float S) { return std::bit_cast<int32_t>(S); }
  // The 10 bytes of an 80-bit extended value: 64-bit mantissa, then sign and exponent.
  static TBytes ExtendedToBytes(long double E);
  // Reads such 10 bytes back; raises EArgumentOutOfRangeException for fewer than 10.
  static long double BytesToExtended(std::span<const uint8_t> B);
};

}  // namespace tvx
