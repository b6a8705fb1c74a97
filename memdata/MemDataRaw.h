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
inline T LoadAt(const void* Base, size_t Offset = 0) noexcept {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(Base) + Offset, sizeof(T));
  return value;
}

// Writes Value at Offset bytes after Base, whatever its alignment.
template <typename T>
requires std::is_trivially_copyable_v<T>
inline void StoreAt(void* Base, size_t Offset, T Value) noexcept {
  std::memcpy(static_cast<uint8_t*>(Base) + Offset, &Value, sizeof(T));
}

// A pointer held in packed bytes.
template <typename T = uint8_t>
inline T* LoadPtrAt(const void* Base, size_t Offset) noexcept {
  return static_cast<T*>(LoadAt<void*>(Base, Offset));
}

inline void StorePtrAt(void* Base, size_t Offset, const void* Value) noexcept {
  StoreAt<void*>(Base, Offset, const_cast<void*>(Value));
}

}  // namespace tvx
