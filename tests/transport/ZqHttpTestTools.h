// A connection over memory for the HTTP client's tests and fuzz targets: it serves a fixed
// input in pieces of a chosen size, records what is written, and at the input's end either
// closes (reads give 0, the channel reads as readable) or stalls like a silent peer.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "transport/vio/ZqWebHandler.h"

namespace tvx::test {

class TMemoryWebHandler : public TQVWebHandler {
 public:
  explicit TMemoryWebHandler(std::string AInput, size_t APiece = 1 << 20, bool AStallAtEnd = false)
      : Input(std::move(AInput)), Piece(APiece), StallAtEnd(AStallAtEnd) {
    ClearReadBuffer();
  }
  ~TMemoryWebHandler() override = default;

  int32_t Write(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) override {
    Written.append(reinterpret_cast<const char*>(Buffer.data()) + Offset,
                   static_cast<size_t>(Count));
    return Count;
  }
  bool GetConnected() override { return !Closed && (StallAtEnd || Pos < Input.size()); }
  void RaiseLastError() override { throw Exception("memory channel failed"); }
  int32_t ReadNoWait(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) override {
    const size_t n = std::min({Input.size() - Pos, Piece, static_cast<size_t>(Count)});
    std::memcpy(Buffer.data() + Offset, Input.data() + Pos, n);
    Pos += n;
    return static_cast<int32_t>(n);
  }
  bool WaitForData(int32_t Timeout) override {
    return TQVWebHandler::WaitForData(Timeout) || Pos < Input.size() || !StallAtEnd;
  }

  std::string Input;
  size_t Piece;
  bool StallAtEnd;
  size_t Pos = 0;
  bool Closed = false;
  std::string Written;
};

}  // namespace tvx::test
