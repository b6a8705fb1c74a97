// MemoryStream over a growable byte array.
#include "core/CLRClassesStream.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "core/CLRClassesMemory.h"

namespace tvx {

using namespace StreamConsts;

// A negative Capacity gives an empty buffer. FData.size() serves as the capacity throughout, while
// FSize is counted separately and starts at 0.
MemoryStream::MemoryStream(int32_t Capacity) : FData(size_t(std::max(Capacity, 0))) {}

void MemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
  FSize = 0;
}

// A buffer of 100 asked for 120 becomes 150, and asked for 400 becomes exactly 400, so a run of
// small writes reallocates rarely. The cap at the int32 maximum keeps Capacity() representable.
void MemoryStream::Grow(int32_t Value) {
  int64_t c = int64_t(FData.size());
  if (c < Value) {
    int64_t n = c + c / 2;
    if (n < Value) n = Value;
    n = std::min<int64_t>(n, std::numeric_limits<int32_t>::max());
    FData.resize(size_t(n), 0);
  }
  // Set even when Value is below the old size; Reserve passes the larger of the two so that a
  // write never lowers it.
  FSize = Value;
}

void MemoryStream::SetLength(int32_t Value) {
  if (Value > FSize) Grow(Value);
  // A smaller Value only moves the position back and leaves FSize alone. A negative one is stored
  // too, after which Read returns 0, writes are ignored and ReadByte raises.
  FPosition = Value;
}

void MemoryStream::Reserve(int64_t End) {
  if (End > std::numeric_limits<int32_t>::max())
    throw EArgumentOutOfRangeException(SStreamTooLarge, {End});
  // The size decides the growth; the capacity check keeps every write inside the buffer.
  if (End > FSize || End > int64_t(FData.size())) Grow(int32_t(std::max<int64_t>(End, FSize)));
}

int32_t MemoryStream::Read(void* Buffer, int32_t Offset, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  // The limit is the buffer length, not FSize, so zero-filled capacity beyond the size is
  // readable.
  int64_t n = std::min<int64_t>(Count, int64_t(FData.size()) - FPosition);
  if (n <= 0) return 0;
  std::memcpy(static_cast<uint8_t*>(Buffer) + Offset, FData.data() + FPosition, size_t(n));
  FPosition += int32_t(n);
  return int32_t(n);
}

int32_t MemoryStream::Read(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  int64_t n = std::min<int64_t>(Count, int64_t(FData.size()) - FPosition);
  if (n <= 0) return 0;
  // Checks the clipped n rather than Count: a request for 100 bytes with 10 left needs only 10
  // bytes of room in Buffer.
  CheckByteRange(Offset, n, Buffer.size());
  return Read(static_cast<void*>(Buffer.data()), Offset, int32_t(n));
}

uint8_t MemoryStream::ReadByte() {
  if (FPosition < 0 || size_t(FPosition) >= FData.size())
    throw EArgumentOutOfRangeException(SStreamReadPastEnd, {FPosition});
  return FData[size_t(FPosition++)];
}

void MemoryStream::Write(const void* Buffer, int32_t Offset, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return;
  const uint8_t* src = static_cast<const uint8_t*>(Buffer) + Offset;
  int64_t end = int64_t(FPosition) + Count;
  // std::less gives a total order even for pointers into unrelated arrays, where the built-in <
  // promises none.
  std::less<const uint8_t*> before;
  const uint8_t* first = FData.data();
  if (end > int64_t(FData.size()) && !before(src, first) && before(src, first + FData.size())) {
    // The bytes come from this stream's own buffer, which growing moves.
    TBytes copy(src, src + Count);
    Reserve(end);
    std::memcpy(FData.data() + FPosition, copy.data(), size_t(Count));
  } else {
    Reserve(end);
    // memmove, because the source may overlap the target inside FData when no reallocation was
    // needed.
    std::memmove(FData.data() + FPosition, src, size_t(Count));
  }
  FPosition += Count;
}

void MemoryStream::Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return;
  CheckByteRange(Offset, Count, Buffer.size());
  Write(static_cast<const void*>(Buffer.data()), Offset, Count);
}

void MemoryStream::WriteByte(uint8_t B) {
  if (FPosition < 0) return;
  Reserve(int64_t(FPosition) + 1);
  FData[size_t(FPosition++)] = B;
}

int32_t MemoryStream::Seek(int32_t Offset, int32_t Origin) {
  int64_t len = int64_t(FData.size());
  int64_t p = FPosition;
  switch (Origin) {
    case 0:
      p = Offset;
      break;
    case 1:
      p += Offset;
      break;
    case 2:
      p = len - Offset;
      break;
    default:
      // An unknown Origin keeps the position, which is still clamped below.
      break;
  }
  FPosition = int32_t(std::clamp<int64_t>(p, 0, len));
  return FPosition;
}

TBytes MemoryStream::ToArray() const {
  // A negative position yields an empty array.
  size_t n = std::min(size_t(std::max(FPosition, 0)), FData.size());
  return TBytes(FData.begin(), FData.begin() + ptrdiff_t(n));
}

}  // namespace tvx
