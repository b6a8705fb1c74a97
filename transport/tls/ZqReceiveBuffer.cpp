// The receive buffer's block queue.
#include "transport/tls/ZqReceiveBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "transport/base/ZqUtils.h"

namespace tvx {

TReceiveBuffer::TReceiveBuffer(int32_t ABlockSize)
    : FBlockSize(ABlockSize > 0 ? ABlockSize : 16384) {
  FBlocks.push_front(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(FBlockSize)));
}

int32_t TReceiveBuffer::AvailableLocked() const {
  if (FBlocks.empty()) return 0;
  return static_cast<int32_t>(FBlocks.size() - 1) * FBlockSize + FWritePos - FReadPos;
}

void TReceiveBuffer::Write(const uint8_t* Source, int32_t Offset, int32_t Count) {
  if (Count < 1 || !Source) return;
  const uint8_t* from = Source + Offset;
  while (Count > 0) {
    uint8_t* block;
    int32_t pos;
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FWritePos == FBlockSize) {
        FBlocks.push_front(
            std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(FBlockSize)));
        FWritePos = 0;
      }
      block = FBlocks.front().get();
      pos = FWritePos;
    }
    const int32_t n = std::min(Count, FBlockSize - pos);
    std::memcpy(block + pos, from, static_cast<size_t>(n));
    from += n;
    Count -= n;
    std::lock_guard<std::mutex> guard(FLock);
    FWritePos += n;
    FDataEvent.SetEvent();
  }
  std::lock_guard<std::mutex> guard(FCallbackLock);
  if (FOnDataReceived) FOnDataReceived(this);
}

int32_t TReceiveBuffer::Read(uint8_t* Dest, int32_t Offset, int32_t Count) {
  int32_t total = 0;
  while (Count > 0) {
    const uint8_t* block;
    int32_t readable;
    int32_t pos;
    {
      std::lock_guard<std::mutex> guard(FLock);
      readable = FBlocks.size() == 1 ? FWritePos - FReadPos : FBlockSize - FReadPos;
      block = FBlocks.back().get();
      pos = FReadPos;
    }
    if (readable <= 0) break;
    const int32_t n = std::min(Count, readable);
    if (Dest) std::memcpy(Dest + Offset + total, block + pos, static_cast<size_t>(n));
    total += n;
    Count -= n;
    std::lock_guard<std::mutex> guard(FLock);
    FReadPos += n;
    if (FReadPos == FBlockSize) {
      if (FBlocks.size() >= 2) {
        FBlocks.pop_back();
        FReadPos = 0;
      } else if (FWritePos == FBlockSize) {
        // The reader caught up with the writer at the end of the only block: reuse it.
        FReadPos = FWritePos = 0;
        break;
      }
    }
  }
  return total;
}

int32_t TReceiveBuffer::ReadToStream(TStream& Stream) {
  int32_t total = 0;
  for (;;) {
    const uint8_t* block;
    int32_t readable;
    int32_t pos;
    {
      std::lock_guard<std::mutex> guard(FLock);
      readable = FBlocks.size() == 1 ? FWritePos - FReadPos : FBlockSize - FReadPos;
      block = FBlocks.back().get();
      pos = FReadPos;
    }
    if (readable <= 0) break;
    const auto written = static_cast<int32_t>(Stream.Write(block + pos, readable));
    if (written <= 0) break;
    total += written;
    std::lock_guard<std::mutex> guard(FLock);
    FReadPos += written;
    if (FReadPos == FBlockSize) {
      if (FBlocks.size() >= 2) {
        FBlocks.pop_back();
        FReadPos = 0;
      } else if (FWritePos == FBlockSize) {
        FReadPos = FWritePos = 0;
        break;
      }
    }
  }
  return total;
}

bool TReceiveBuffer::WaitForData(int32_t Count, int32_t Timeout) {
  if (Timeout == 0) return GetAvailable() >= Count;
  const auto start = std::chrono::steady_clock::now();
  const uint32_t wait = Timeout < 0 ? INFINITE : static_cast<uint32_t>(Timeout);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (AvailableLocked() >= Count) return true;
      if (FClosed) return false;
      if (Timeout > 0 &&
          std::chrono::steady_clock::now() - start > std::chrono::milliseconds(Timeout))
        return false;
      FDataEvent.ResetEvent();
    }
    if (FDataEvent.WaitFor(wait) != wrSignaled) return GetAvailable() >= Count;
  }
}

int32_t TReceiveBuffer::GetAvailable() const {
  std::lock_guard<std::mutex> guard(FLock);
  return AvailableLocked();
}

uint8_t TReceiveBuffer::PeekByte(int32_t Index) const {
  std::lock_guard<std::mutex> guard(FLock);
  if (Index < 0 || Index >= AvailableLocked()) throw EZqError(TZqErrorCode::seNotEnoughData);
  const int64_t at = int64_t{FReadPos} + Index;
  const size_t block = static_cast<size_t>(at / FBlockSize);
  return FBlocks[FBlocks.size() - 1 - block][static_cast<size_t>(at % FBlockSize)];
}

int32_t TReceiveBuffer::IndexOfByte(uint8_t Value, int32_t StartIndex) const {
  std::lock_guard<std::mutex> guard(FLock);
  if (StartIndex < 0) StartIndex = 0;
  int64_t base = 0;  // offset from the read position of the current block's first readable byte
  for (size_t b = FBlocks.size(); b-- > 0;) {
    const int32_t from = b == FBlocks.size() - 1 ? FReadPos : 0;
    const int32_t to = b == 0 ? FWritePos : FBlockSize;
    const int64_t skip = std::max<int64_t>(0, StartIndex - base);
    if (from + skip < to) {
      const uint8_t* data = FBlocks[b].get();
      const void* hit =
          std::memchr(data + from + skip, Value, static_cast<size_t>(to - from - skip));
      if (hit)
        return static_cast<int32_t>(base + (static_cast<const uint8_t*>(hit) - (data + from)));
    }
    base += to - from;
  }
  return -1;
}

void TReceiveBuffer::Close() {
  std::lock_guard<std::mutex> guard(FLock);
  FDataEvent.SetEvent();
  FClosed = true;
}

bool TReceiveBuffer::GetClosed() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FClosed;
}

void TReceiveBuffer::SetOnDataReceived(TDataReceived Callback) {
  std::lock_guard<std::mutex> guard(FCallbackLock);
  FOnDataReceived = std::move(Callback);
}

int32_t TReceiveBuffer::GetBlockCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int32_t>(FBlocks.size());
}

int32_t TReceiveBuffer::GetReadPos() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FReadPos;
}

int32_t TReceiveBuffer::GetWritePos() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FWritePos;
}

}  // namespace tvx
