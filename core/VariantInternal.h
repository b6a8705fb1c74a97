// Internals shared by the variant sources: counted blocks, arrays, reference resolution.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/Variant.h"

namespace tvx {

// A counted variant array in one block: header, bounds, then the elements.
class TVarArray {
 public:
  static TVarArray* Create(TVarType ElementType, std::span<const TVarArrayBound> Bounds);
  TVarArray* Clone() const;
  void AddRef() noexcept;
  void Release() noexcept;

  int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }
  TVarType ElementType() const noexcept { return FElementType; }
  uint16_t DimCount() const noexcept { return FDimCount; }
  uint32_t ElementSize() const noexcept { return FElementSize; }
  size_t Count() const noexcept { return FCount; }
  void* Data() noexcept { return FData; }
  const void* Data() const noexcept { return FData; }
  TVarArrayBound* Bounds() noexcept { return reinterpret_cast<TVarArrayBound*>(this + 1); }
  const TVarArrayBound* Bounds() const noexcept {
    return reinterpret_cast<const TVarArrayBound*>(this + 1);
  }
  // Linear element index of the given indexes; raises the bounds error.
  size_t IndexOf(std::initializer_list<int32_t> Indices) const;

 private:
  TVarArray() = default;
  ~TVarArray() = default;
  std::atomic<int32_t> FRefCount;
  TVarType FElementType;
  uint16_t FDimCount;
  uint32_t FElementSize;
  size_t FCount;
  uint8_t* FData;
};

namespace varimpl {

char* NewAnsiBlock(std::string_view S);
char16_t* NewWideBlock(std::u16string_view S);
void AddRefBlock(const void* Chars) noexcept;
void ReleaseBlock(const void* Chars) noexcept;
size_t BlockLength(const void* Chars) noexcept;

// Byte size of a plain (fixed-size) type code, 0 for others.
size_t PlainSize(TVarType Code) noexcept;
void LoadPlain(TVarData& D, TVarType Code, const void* P) noexcept;
void StorePlain(void* P, const TVarData& D) noexcept;

// The data behind references, as a non-owning copy.
TVarData Resolve(const TVarData& D);

}  // namespace varimpl
}  // namespace tvx
