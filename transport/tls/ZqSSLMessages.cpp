// THandshakeMessage: header parsing, the growing writer and the bounded readers.
#include "transport/tls/ZqSSLMessages.h"

#include <algorithm>
#include <cstring>

namespace tvx {

namespace {

[[noreturn]] void RaiseInvalidArgs() { throw EZqError(TZqErrorCode::seInvalidInputArgs); }
[[noreturn]] void RaiseInvalidMessage() { throw EZqError(TZqErrorCode::seInvalidMessage); }

constexpr int32_t cGrowStep = 8192;
constexpr int64_t cMaxBody = 0xFFFFFF;

}  // namespace

THandshakeMessage::THandshakeMessage()
    : FIsWriter(true), FBuffer(static_cast<size_t>(cInitialCapacity)) {}

THandshakeMessage::THandshakeMessage(std::span<const uint8_t> Buffer, int32_t Offset)
    : FIsWriter(false), FView(Buffer) {
  if (Offset < 0 || Buffer.size() < static_cast<size_t>(Offset) + cHeaderSize) RaiseInvalidArgs();
  const uint8_t* h = Buffer.data() + Offset;
  const size_t length = (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3];
  if (Buffer.size() - static_cast<size_t>(Offset) - cHeaderSize < length) RaiseInvalidArgs();
  // Positions are 32-bit; a reader never spans more than one 2^24-byte body past Offset.
  if (static_cast<size_t>(Offset) + cHeaderSize + length > static_cast<size_t>(INT32_MAX))
    RaiseInvalidArgs();
  FMessageType = TZqLayersHelper::HandshakeTypeFromByte(h[0]);
  FBodyStart = FReadPos = Offset + cHeaderSize;
  FEndPos = FBodyStart + static_cast<int32_t>(length);
}

void THandshakeMessage::SetReadPos(int32_t Value) {
  if (Value < FBodyStart || Value > FEndPos) RaiseInvalidMessage();
  FReadPos = Value;
}

void THandshakeMessage::SetEndPos(int32_t Value) {
  const size_t size = FIsWriter ? FBuffer.size() : FView.size();
  if (Value < FReadPos || static_cast<size_t>(Value) > size) RaiseInvalidMessage();
  FEndPos = Value;
}

// ---- Writer ----

void THandshakeMessage::Init(TZqHandshakeType MessageType) {
  if (!FIsWriter) RaiseInvalidArgs();
  FMessageType = MessageType;
  FBodyStart = FReadPos = FEndPos = cHeaderSize;
}

void THandshakeMessage::Finish() {
  if (!FIsWriter) RaiseInvalidArgs();
  const int64_t length = int64_t{FEndPos} - FBodyStart;
  if (length > cMaxBody) RaiseInvalidArgs();
  uint8_t* h = FBuffer.data() + FBodyStart - cHeaderSize;
  h[0] = TZqLayersHelper::HandshakeTypeToByte(FMessageType);
  h[1] = static_cast<uint8_t>(length >> 16);
  h[2] = static_cast<uint8_t>(length >> 8);
  h[3] = static_cast<uint8_t>(length);
}

uint8_t* THandshakeMessage::Grow(int32_t Count) {
  if (!FIsWriter || Count < 0) RaiseInvalidArgs();
  const int64_t need = int64_t{FEndPos} + Count;
  if (need > INT32_MAX) RaiseInvalidArgs();
  if (need > static_cast<int64_t>(FBuffer.size())) {
    const int64_t shortfall = need - static_cast<int64_t>(FBuffer.size());
    const int64_t grown =
        static_cast<int64_t>(FBuffer.size()) + std::max<int64_t>(shortfall, cGrowStep);
    FBuffer.resize(static_cast<size_t>(std::min<int64_t>(grown, INT32_MAX)));
  }
  uint8_t* p = FBuffer.data() + FEndPos;
  FEndPos = static_cast<int32_t>(need);
  return p;
}

void THandshakeMessage::WriteBE(uint64_t Value, int32_t Size) {
  uint8_t* p = Grow(Size);
  for (int32_t i = Size - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(Value);
    Value >>= 8;
  }
}

void THandshakeMessage::WriteByte(uint8_t Value) { *Grow(1) = Value; }

int32_t THandshakeMessage::WriteUInt16(uint16_t Value) {
  const int32_t at = FEndPos;
  WriteBE(Value, 2);
  return at;
}

void THandshakeMessage::WriteUInt24(uint32_t Value) { WriteBE(Value, 3); }
void THandshakeMessage::WriteUInt32(uint32_t Value) { WriteBE(Value, 4); }
void THandshakeMessage::WriteUInt64(uint64_t Value) { WriteBE(Value, 8); }

void THandshakeMessage::WriteBytes(std::span<const uint8_t> Bytes) {
  if (Bytes.size() > static_cast<size_t>(INT32_MAX)) RaiseInvalidArgs();
  uint8_t* p = Grow(static_cast<int32_t>(Bytes.size()));
  if (!Bytes.empty()) std::memcpy(p, Bytes.data(), Bytes.size());
}

void THandshakeMessage::WriteBytes(std::span<const uint8_t> Data, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Data.size())
    RaiseInvalidArgs();
  WriteBytes(Data.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count)));
}

void THandshakeMessage::WritePrefixed(std::span<const uint8_t> Bytes, int32_t PrefixSize) {
  if (Bytes.size() >= (size_t{1} << (8 * PrefixSize))) RaiseInvalidArgs();
  WriteBE(Bytes.size(), PrefixSize);
  WriteBytes(Bytes);
}

void THandshakeMessage::WriteBytes8(std::span<const uint8_t> Bytes) { WritePrefixed(Bytes, 1); }
void THandshakeMessage::WriteBytes16(std::span<const uint8_t> Bytes) { WritePrefixed(Bytes, 2); }
void THandshakeMessage::WriteBytes24(std::span<const uint8_t> Bytes) { WritePrefixed(Bytes, 3); }

int32_t THandshakeMessage::Skip(int32_t Count) {
  if (FIsWriter) {
    uint8_t* p = Grow(Count);
    std::memset(p, 0, static_cast<size_t>(Count));
    return FEndPos;
  }
  Need(Count);
  return FReadPos;
}

void THandshakeMessage::SetBEAt(uint32_t Value, int32_t Pos, int32_t Size) {
  if (!FIsWriter || Pos < 0 || int64_t{Pos} + Size > FEndPos) RaiseInvalidArgs();
  for (int32_t i = Size - 1; i >= 0; --i) {
    FBuffer[static_cast<size_t>(Pos + i)] = static_cast<uint8_t>(Value);
    Value >>= 8;
  }
}

void THandshakeMessage::SetByteAt(uint8_t Value, int32_t Pos) { SetBEAt(Value, Pos, 1); }
void THandshakeMessage::SetUInt16At(uint16_t Value, int32_t Pos) { SetBEAt(Value, Pos, 2); }
void THandshakeMessage::SetUInt24At(uint32_t Value, int32_t Pos) { SetBEAt(Value, Pos, 3); }

// ---- Reader ----

const uint8_t* THandshakeMessage::Need(int32_t Count) {
  if (Count < 0 || Count > FEndPos - FReadPos) RaiseInvalidMessage();
  const uint8_t* p = Data() + FReadPos;
  FReadPos += Count;
  return p;
}

uint64_t THandshakeMessage::ReadBE(int32_t Size) {
  const uint8_t* p = Need(Size);
  uint64_t v = 0;
  for (int32_t i = 0; i < Size; ++i) v = (v << 8) | p[i];
  return v;
}

uint8_t THandshakeMessage::ReadByte() { return *Need(1); }
uint16_t THandshakeMessage::ReadUInt16() { return static_cast<uint16_t>(ReadBE(2)); }
uint32_t THandshakeMessage::ReadUInt24() { return static_cast<uint32_t>(ReadBE(3)); }
uint32_t THandshakeMessage::ReadUInt32() { return static_cast<uint32_t>(ReadBE(4)); }
uint64_t THandshakeMessage::ReadUInt64() { return ReadBE(8); }

void THandshakeMessage::ReadBytes(TBytes& Bytes, int32_t Count) {
  const uint8_t* p = Need(Count);
  Bytes.assign(p, p + Count);
}

void THandshakeMessage::ReadBytesTo(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count) {
  if (Count < 0 || Count > FEndPos - FReadPos) RaiseInvalidMessage();
  if (Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    RaiseInvalidArgs();
  const uint8_t* p = Need(Count);
  if (Count > 0) std::memcpy(Buffer.data() + Offset, p, static_cast<size_t>(Count));
}

}  // namespace tvx
