// TQVWebHandler: the buffered, reference-counted channel base of the HTTP client's
// connections. Writes go out in pieces of at most 16384 bytes and nothing stays behind when a
// write returns; reads go through a 32768-byte buffer that lines are cut from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLRClasses.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

class TQVWebHandler {
 public:
  static constexpr int32_t cWriteBufferSize = 16384;
  static constexpr int32_t cReadBufferSize = 32768;
  // The longest line ReadLine accepts, without its line end.
  static constexpr int32_t cMaxLineLength = 65536;

  TQVWebHandler(const TQVWebHandler&) = delete;
  TQVWebHandler& operator=(const TQVWebHandler&) = delete;

  // The count starts at 1; the Release that finds it at 1 frees the object.
  void AddRef() { FRefCount.fetch_add(1); }
  void Release();
  int32_t GetRefCount() const { return FRefCount.load(); }

  // ---- The channel, in slot order ----
  virtual int32_t Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) = 0;
  virtual bool GetConnected() = 0;
  // Raises the channel's last failure.
  virtual void RaiseLastError() = 0;
  virtual int32_t ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) = 0;
  // True while buffered bytes remain; descendants then ask their channel.
  virtual bool WaitForData(int32_t Timeout);

  // Writes all of Buffer[Offset .. Offset+Count) in channel writes of at most 16384 bytes; a
  // short write raises through RaiseLastError.
  void WriteBuffered(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count);
  // Text in Enc (UTF-8 when null) followed by CR LF.
  void WriteLine(std::string_view Text, const Encoding* Enc = nullptr);

  // Back to an empty read buffer.
  void ClearReadBuffer();
  // Buffers until Count bytes are there (at most the buffer size), the channel has nothing
  // more within Timeout ms, or it closes; answers the buffered count. Count -1 answers what is
  // buffered without reading.
  int32_t ReadAhead(int32_t Count, int32_t Timeout);
  // Buffered bytes first, otherwise one channel read. ReadBuffered(nullptr, ...) discards.
  int32_t ReadBuffered(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  int32_t ReadBuffered(std::nullptr_t, int32_t Offset, int32_t Count);
  // The bytes up to the next LF, without it and without a CR before it; at the channel's
  // close what is left. Empty when not connected. True when the line ended with its LF, false
  // when the channel closed or had nothing more within its time-out first. A line over
  // cMaxLineLength bytes raises seInvalidMessageLength; a cancelled Token raises
  // OperationCanceledException.
  bool ReadLine(std::string& Line, const TZqCancellationToken* Token = nullptr);
  // ReadLine, decoded from Enc (UTF-8 when null).
  std::string ReadLineWithEncoding(const Encoding* Enc,
                                   const TZqCancellationToken* Token = nullptr);

  int32_t GetBufferedCount() const { return static_cast<int32_t>(FReadLen); }

 protected:
  TQVWebHandler();
  virtual ~TQVWebHandler();

 private:
  int32_t ReadInto(uint8_t* Target, int32_t Count);
  void Compact();

  std::atomic<int32_t> FRefCount{1};
  std::vector<uint8_t> FReadBuffer;
  size_t FReadPos = 0;
  size_t FReadLen = 0;
};

}  // namespace tvx
