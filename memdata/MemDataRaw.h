// memcpy-based access to packed record, item and piece headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tvx {

static_assert(sizeof(void*) == 8, "the packed layouts hold 8-byte pointers");

// Reads a T from Offset bytes after Base, whatever its alignment.
template <typename T>
  requires std::is_trivially_copyable_v<T>
inline T LoadAt(const void* base, size_t offset = 0) noexcept {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof(T));
  return value;
}

// Writes Value at Offset bytes after Base, whatever its alignment.
template <typename T>
  requires std::is_trivially_copyable_v<T>
inline void StoreAt(void* base, size_t offset, T value) noexcept {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof(T));
}

// A pointer held in packed bytes.
template <typename T = uint8_t>
inline T* LoadPtrAt(const void* base, size_t offset) noexcept {
  return static_cast<T*>(LoadAt<void*>(base, offset));
}

inline void StorePtrAt(void* base, size_t offset, const void* value) noexcept {
  StoreAt<void*>(base, offset, const_cast<void*>(value));
}

}  // namespace tvx
