// The buffered channel base of the HTTP client's connections.
#include "transport/vio/ZqWebHandler.h"

#include <algorithm>
#include <cstring>

namespace tvx {

// Keeps one window of unread bytes, FReadLen bytes starting at FReadPos, and refills it through
// the virtual ReadNoWait when it runs dry. Line reading, read-ahead and plain buffered reads all
// take from that window, so what one leaves the next one gets. Writes bypass it and go to the
// virtual Write in pieces. Only the reference count is atomic; the window has no lock.
TQVWebHandler::TQVWebHandler() : FReadBuffer(cReadBufferSize, 0) {}

TQVWebHandler::~TQVWebHandler() = default;

void TQVWebHandler::Release() {
  // fetch_sub answers the count before the decrement, so exactly one caller sees 1 and deletes.
  if (FRefCount.fetch_sub(1) == 1) delete this;
}

bool TQVWebHandler::WaitForData(int32_t Timeout) {
  (void)Timeout;
  return FReadLen > 0;
}

void TQVWebHandler::WriteBuffered(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) {
  // Comparing with the space left avoids overflow in Offset + Count: with 10 bytes and Offset 8, a
  // Count of 3 exceeds 2 and raises.
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Buffer.size() ||
      static_cast<size_t>(Count) > Buffer.size() - static_cast<size_t>(Offset))
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  while (Count > 0) {
    int32_t piece = std::min(Count, cWriteBufferSize);
    if (Write(Buffer, Offset, piece) != piece) {
      RaiseLastError();
      // Reached only if RaiseLastError returns, so a short write cannot pass as success.
      throw EZqError(TZqErrorCode::seCannotWriteSocketData);
    }
    Offset += piece;
    Count -= piece;
  }
}

void TQVWebHandler::WriteLine(std::string_view Text, const Encoding* Enc) {
  TBytes bytes = (Enc ? Enc : Encoding::UTF8())->GetBytes(std::string(Text));
  bytes.push_back('\r');
  bytes.push_back('\n');
  WriteBuffered(bytes, 0, static_cast<int32_t>(bytes.size()));
}

void TQVWebHandler::ClearReadBuffer() {
  FReadBuffer.assign(cReadBufferSize, 0);
  FReadPos = FReadLen = 0;
}

void TQVWebHandler::Compact() {
  // The ranges may overlap, hence memmove. 100 bytes at 32668 move to 0 and leave 32668 bytes free
  // behind them.
  if (FReadPos > 0 && FReadLen > 0)
    std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadPos, FReadLen);
  FReadPos = 0;
}

int32_t TQVWebHandler::ReadAhead(int32_t Count, int32_t Timeout) {
  if (Count < 0) return GetBufferedCount();
  // Without this cap a larger Count could never be met, and the loop would go on to read into zero
  // free bytes.
  size_t wanted = std::min(static_cast<size_t>(Count), FReadBuffer.size());
  while (FReadLen < wanted) {
    if (FReadLen == 0 && !WaitForData(Timeout)) break;
    Compact();
    int32_t got = ReadNoWait(FReadBuffer, static_cast<int32_t>(FReadLen),
                             static_cast<int32_t>(FReadBuffer.size() - FReadLen));
    if (got <= 0) break;
    FReadLen += static_cast<size_t>(got);
  }
  return GetBufferedCount();
}

// Count bytes from the buffer, or one channel read; a null Target discards.
int32_t TQVWebHandler::ReadInto(uint8_t* Target, int32_t Count) {
  if (Count <= 0) return 0;
  if (FReadLen == 0) {
    // An empty buffer is bypassed: the bytes go straight to the caller, and the channel's result
    // is passed on unchanged.
    if (Target) return ReadNoWait(std::span(Target, static_cast<size_t>(Count)), 0, Count);
    FReadPos = 0;
    int32_t got = ReadNoWait(FReadBuffer, 0, static_cast<int32_t>(FReadBuffer.size()));
    if (got <= 0) return 0;
    FReadLen = static_cast<size_t>(got);
  }
  size_t n = std::min(FReadLen, static_cast<size_t>(Count));
  if (Target) std::memcpy(Target, FReadBuffer.data() + FReadPos, n);
  FReadPos += n;
  FReadLen -= n;
  return static_cast<int32_t>(n);
}

int32_t TQVWebHandler::ReadBuffered(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) > Buffer.size() ||
      static_cast<size_t>(Count) > Buffer.size() - static_cast<size_t>(Offset))
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return ReadInto(Buffer.data() + Offset, Count);
}

int32_t TQVWebHandler::ReadBuffered(std::nullptr_t, int32_t Offset, int32_t Count) {
  (void)Offset;
  return ReadInto(nullptr, Count);
}

bool TQVWebHandler::ReadLine(std::string& Line, const TZqCancellationToken* Token) {
  Line.clear();
  // Lines already buffered are still served after the channel has closed.
  if (FReadLen == 0 && !GetConnected()) return false;
  for (;;) {
    const uint8_t* start = FReadBuffer.data() + FReadPos;
    const auto* lf = static_cast<const uint8_t*>(std::memchr(start, '\n', FReadLen));
    size_t take = lf ? static_cast<size_t>(lf - start) : FReadLen;
    if (Line.size() + take > static_cast<size_t>(cMaxLineLength) + (lf ? 1 : 0))
      throw EZqError(TZqErrorCode::seInvalidMessageLength);
    Line.append(reinterpret_cast<const char*>(start), take);
    if (lf) {
      FReadPos += take + 1;
      FReadLen -= take + 1;
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (Line.size() > static_cast<size_t>(cMaxLineLength))
        throw EZqError(TZqErrorCode::seInvalidMessageLength);
      return true;
    }
    // The partial line is already copied to Line, so the whole buffer is free for the next read
    // and a line may span several.
    FReadPos = FReadLen = 0;
    if (Token) Token->ThrowIfCancellationRequested();
    int32_t got = ReadNoWait(FReadBuffer, 0, static_cast<int32_t>(FReadBuffer.size()));
    if (got <= 0) return false;
    FReadLen = static_cast<size_t>(got);
  }
}

std::string TQVWebHandler::ReadLineWithEncoding(const Encoding* Enc,
                                                const TZqCancellationToken* Token) {
  std::string raw;
  // The result is dropped, so an unfinished line is returned like a complete one. Decoding waits
  // for the joined bytes, which keeps split multi-byte characters whole.
  ReadLine(raw, Token);
  return (Enc ? Enc : Encoding::UTF8())
      ->GetString(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
}

}  // namespace tvx
