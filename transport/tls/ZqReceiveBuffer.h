// TReceiveBuffer: the decrypted application data of one secure connection, a first-in
// first-out queue of fixed-size blocks that one thread fills and another empties.
//
// Blocks are kept newest first: the front block is written at WritePos, the back block read
// at ReadPos. The readable count is (blocks - 1) * BlockSize + WritePos - ReadPos. Copies run
// outside the lock; every block switch and position update is made under it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/QVFunctionsThread.h"
#include "core/RtlStreams.h"

namespace tvx {

class TReceiveBuffer {
 public:
  using TDataReceived = std::function<void(TReceiveBuffer* Sender)>;

  explicit TReceiveBuffer(int32_t ABlockSize = 16384);
  TReceiveBuffer(const TReceiveBuffer&) = delete;
  TReceiveBuffer& operator=(const TReceiveBuffer&) = delete;

  // Appends Count bytes of Source from Offset (Count < 1: nothing), then calls the data
  // callback once.
  void Write(const uint8_t* Source, int32_t Offset, int32_t Count);
  // Up to Count bytes into Dest at Offset; a null Dest skips them. Returns the count read.
  int32_t Read(uint8_t* Dest, int32_t Offset, int32_t Count);
  // Everything readable into Stream; returns the count written.
  int32_t ReadToStream(TStream& Stream);
  // Whether Count bytes are (or become within Timeout ms; negative: no limit) available. A
  // closed buffer gives up at once.
  bool WaitForData(int32_t Count, int32_t Timeout);
  int32_t GetAvailable() const;
  // The byte Index positions after the read position; seNotEnoughData beyond the data.
  uint8_t PeekByte(int32_t Index) const;
  // The offset from the read position of the first byte equal to Value at or after
  // StartIndex, or -1.
  int32_t IndexOfByte(uint8_t Value, int32_t StartIndex) const;
  // Releases waiters; buffered data stays readable.
  void Close();
  bool GetClosed() const;
  void SetOnDataReceived(TDataReceived Callback);

  int32_t GetBlockSize() const { return FBlockSize; }
  int32_t GetBlockCount() const;
  int32_t GetReadPos() const;
  int32_t GetWritePos() const;

 private:
  int32_t AvailableLocked() const;

  std::deque<std::unique_ptr<uint8_t[]>> FBlocks;  // front: WriteBlock, back: ReadBlock
  int32_t FReadPos = 0;
  int32_t FWritePos = 0;
  const int32_t FBlockSize;
  TEvent FDataEvent{true, false};
  std::mutex FCallbackLock;
  mutable std::mutex FLock;
  bool FClosed = false;
  TDataReceived FOnDataReceived;
};

}  // namespace tvx
