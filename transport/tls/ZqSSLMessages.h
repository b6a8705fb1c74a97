// THandshakeMessage: one TLS handshake message with big-endian readers and writers.
//
// Layout: type (1 byte, the wire code), body length (3 bytes, big-endian), body. A received
// message is read in place in the record's bytes; a built message owns a growing buffer whose
// first four bytes hold the header once Finish has run.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "transport/tls/ZqSSLTypes.h"

namespace tvx {

class THandshakeMessage {
 public:
  static constexpr int32_t cInitialCapacity = 18432;
  static constexpr int32_t cHeaderSize = 4;

  // A writer: an owned buffer of 18432 bytes, body from offset 4.
  THandshakeMessage();
  // A reader over the message at Buffer[Offset]; the bytes are not copied and must outlive the
  // object. A buffer shorter than the header or the declared body raises seInvalidInputArgs.
  THandshakeMessage(std::span<const uint8_t> Buffer, int32_t Offset);
  THandshakeMessage(const THandshakeMessage&) = delete;
  THandshakeMessage& operator=(const THandshakeMessage&) = delete;

  TZqHandshakeType GetMessageType() const { return FMessageType; }
  // The bytes from the buffer's start to EndPos (for a finished writer: the whole message).
  std::span<const uint8_t> GetBytes() const { return {Data(), static_cast<size_t>(FEndPos)}; }
  const uint8_t* Data() const { return FIsWriter ? FBuffer.data() : FView.data(); }
  int32_t GetBodyStart() const { return FBodyStart; }
  int32_t GetReadPos() const { return FReadPos; }
  int32_t GetEndPos() const { return FEndPos; }
  int32_t GetCapacity() const { return static_cast<int32_t>(FBuffer.size()); }
  bool IsWriter() const { return FIsWriter; }

  // Reader: moves the cursor; outside BodyStart .. EndPos raises seInvalidMessage.
  void SetReadPos(int32_t Value);
  // Reader: limits the message's end; beyond the buffer or before the cursor raises
  // seInvalidMessage.
  void SetEndPos(int32_t Value);

  // ---- Writer ----
  void Init(TZqHandshakeType MessageType);
  // Writes the header; a body over 2^24 - 1 bytes raises seInvalidInputArgs.
  void Finish();
  void WriteByte(uint8_t Value);
  // Returns the offset of the two bytes.
  int32_t WriteUInt16(uint16_t Value);
  void WriteUInt24(uint32_t Value);
  void WriteUInt32(uint32_t Value);
  void WriteUInt64(uint64_t Value);
  void WriteBytes(std::span<const uint8_t> Bytes);
  void WriteBytes(std::span<const uint8_t> Data, int32_t Offset, int32_t Count);
  // A length prefix of 1, 2 or 3 bytes and the bytes; a length the prefix cannot hold raises
  // seInvalidInputArgs.
  void WriteBytes8(std::span<const uint8_t> Bytes);
  void WriteBytes16(std::span<const uint8_t> Bytes);
  void WriteBytes24(std::span<const uint8_t> Bytes);
  // Writer: reserves Count zero bytes. Reader: skips Count bytes. Returns the new position.
  int32_t Skip(int32_t Count);
  // Overwrite earlier bytes; a range that does not end at or before EndPos raises
  // seInvalidInputArgs.
  void SetByteAt(uint8_t Value, int32_t Pos);
  void SetUInt16At(uint16_t Value, int32_t Pos);
  void SetUInt24At(uint32_t Value, int32_t Pos);

  // ---- Reader: bytes beyond EndPos or a negative count raise seInvalidMessage ----
  uint8_t ReadByte();
  uint16_t ReadUInt16();
  uint32_t ReadUInt24();
  uint32_t ReadUInt32();
  uint64_t ReadUInt64();
  void ReadBytes(TBytes& Bytes, int32_t Count);
  void ReadBytesTo(std::span<uint8_t> Buffer, int32_t Offset, int32_t Count);
  int32_t Remaining() const { return FEndPos - FReadPos; }

 private:
  uint8_t* Grow(int32_t Count);
  const uint8_t* Need(int32_t Count);
  uint64_t ReadBE(int32_t Size);
  void WriteBE(uint64_t Value, int32_t Size);
  void SetBEAt(uint32_t Value, int32_t Pos, int32_t Size);
  void WritePrefixed(std::span<const uint8_t> Bytes, int32_t PrefixSize);

  TZqHandshakeType FMessageType = TZqHandshakeType::htNothing;
  bool FIsWriter;
  TBytes FBuffer;                  // writer
  std::span<const uint8_t> FView;  // reader
  int32_t FBodyStart = cHeaderSize;
  int32_t FReadPos = cHeaderSize;
  int32_t FEndPos = cHeaderSize;
};

// Limits a reader's end for the lifetime of the object and restores it afterwards, also when
// an exception leaves the scope.
class THandshakeMessageEndScope {
 public:
  THandshakeMessageEndScope(THandshakeMessage& Message, int32_t End)
      : FMessage(Message), FSaved(Message.GetEndPos()) {
    Message.SetEndPos(End);
  }
  ~THandshakeMessageEndScope() { FMessage.SetEndPos(FSaved); }
  THandshakeMessageEndScope(const THandshakeMessageEndScope&) = delete;
  THandshakeMessageEndScope& operator=(const THandshakeMessageEndScope&) = delete;

 private:
  THandshakeMessage& FMessage;
  int32_t FSaved;
};

}  // namespace tvx
