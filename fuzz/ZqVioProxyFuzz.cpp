// Fuzz target: proxy replies (HTTP CONNECT, SOCKS 4/4a, SOCKS 5) read from an in-memory
// channel. The first input byte chooses the handshake and its options; the rest is what the
// proxy answers, delivered in pieces whose sizes the input also drives.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transport/vio/ZqVioProxy.h"

namespace {

using namespace tvx;

// Reads come from the input, writes are dropped; the end of the input is the peer's close.
class TMemoryVio final : public TQVVio {
 public:
  TMemoryVio(const uint8_t* Data, size_t Size, size_t Piece)
      : FData(Data), FSize(Size), FPiece(Piece) {
    Connect();
  }
  ~TMemoryVio() override { CloseChannel(); }

 protected:
  void DoConnect() override {}
  int32_t RawRead(uint8_t* Buffer, int32_t Count, int32_t) override {
    size_t n = std::min({FSize - FPos, static_cast<size_t>(Count), FPiece});
    if (n) std::memcpy(Buffer, FData + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t RawWrite(const uint8_t*, int32_t Count) override { return Count; }
  bool RawWaitReadable(int32_t) override { return FPos < FSize; }
  void DoShutdown() override {}
  void DoRelease() override {}

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  size_t FPiece;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  uint8_t mode = Data[0];
  TQVProxyRequest request;
  request.Kind = static_cast<TQVProxyKind>(mode % 3);
  request.Host = "example.test";
  request.Port = 443;
  if (mode & 0x04) request.Address = (mode & 0x08) ? "::1" : "127.0.0.1";
  if (mode & 0x10) {
    request.Username = "user";
    request.Password = "secret";
  }
  if (mode & 0x20) request.UserAgent = "fuzz";
  size_t piece = (mode & 0x40) ? 1 : 4096;
  TMemoryVio vio(Data + 1, Size - 1, piece);
  try {
    NegotiateProxy(vio, request);
    // What follows a grant stays readable.
    uint8_t rest[64];
    vio.Read(rest, 0, sizeof rest);
  } catch (const tvx::Exception&) {
    // Refusals and malformed replies are expected outcomes.
  }
  return 0;
}
