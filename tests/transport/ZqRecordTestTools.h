// A record layer over a stub handshake layer for the record tests: it keeps the protocol
// records it is handed and counts key refreshes; keys are installed from a fixed master secret.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx::test {

class TStubHandshakeLayer final : public THandshakeLayer {
 public:
  TStubHandshakeLayer(TRecordLayer* R, TZqSecurityOptions* O) : THandshakeLayer(R, O) {
    SetHandshaking(false);
  }
  struct TRecord {
    TZqContentType Type;
    TBytes Data;
  };
  TZqSSLStatus ProcessChangeCipherSpec(TRecordMessage& M) override { return Keep(M); }
  TZqSSLStatus ProcessHandshakeRecord(TRecordMessage& M) override { return Keep(M); }
  TZqSSLStatus ProcessAlert(TRecordMessage& M) override { return Keep(M); }
  void StartHandshake() override { SetHandshaking(true); }
  void Renegotiate() override {}
  void ProcessMessage(THandshakeMessage&) override {}
  void AnswerMessage(TZqHandshakeType) override {}
  std::unique_ptr<TCipherSuite> CreateCipherSuite(TCipherPart) override { return nullptr; }
  bool ChangeCipherSpecAllowed() const override { return true; }
  void UpdateTrafficSecret(bool) override {}
  void StartKeyRefresh() override { ++Refreshes; }
  void SendCloseNotify() override {}
  void SetRefreshPending(bool Value) { FKeyRefreshPending = Value; }

  std::vector<TRecord> Records;
  int Refreshes = 0;

 private:
  TZqSSLStatus Keep(TRecordMessage& M) {
    Records.push_back({M.ContentType, TBytes(M.Plaintext(), M.Plaintext() + M.FragmentLength)});
    return TZqSSLStatus::ssContinueNeeded;
  }
};

// Records of fuzz input from Data[From]: a selector byte each (bit 0: ChangeCipherSpec, else
// handshake; bits 1-7: length) followed by that many bytes (fewer at the end).
inline TBytes SelectorRecords(const uint8_t* Data, size_t Size, size_t From) {
  TBytes wire;
  for (size_t p = From; p < Size;) {
    const uint8_t selector = Data[p++];
    const size_t n = std::min<size_t>(selector >> 1, Size - p);
    const uint8_t type = selector & 1 ? 20 : 22;
    wire.insert(wire.end(), {type, 3, 3, 0, static_cast<uint8_t>(n)});
    wire.insert(wire.end(), Data + p, Data + p + n);
    p += n;
  }
  return wire;
}

inline const THandshakeLayerClass& StubClass() {
  static const THandshakeLayerClassOf<TStubHandshakeLayer> c;
  return c;
}

// One end: options, record layer, its stub, a record buffer and a receive buffer.
struct TRecordEnd {
  explicit TRecordEnd(TZqSSLConnectionEnd End, TZqSSLProtocol Protocol = TZqSSLProtocol::spTls12,
                      const THandshakeLayerClass& Class = StubClass()) {
    Options.ConnectionEnd = End;
    Layer = std::make_unique<TRecordLayer>(&Options, Class);
    Layer->GetHandshakeLayer().SetProtocol(Protocol);
  }
  TStubHandshakeLayer& Stub() {
    return static_cast<TStubHandshakeLayer&>(Layer->GetHandshakeLayer());
  }
  // Everything written so far, taken out of the pipe.
  TBytes Drain() {
    TBytes out;
    TZqReadResult r;
    if (Layer->GetPipe().Reader().TryRead(r) && r.Buffer) {
      r.Buffer->CopyTo(out);
      Layer->GetPipe().Reader().AdvanceTo(r.Buffer->End());
    }
    return out;
  }
  TZqSSLStatus Feed(const TBytes& Bytes, int32_t& Needed) {
    Message.Append(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return Layer->ProcessRecords(Message, Received, Needed);
  }
  TBytes ReadAll() {
    TBytes out(static_cast<size_t>(Received.GetAvailable()));
    Received.Read(out.data(), 0, static_cast<int32_t>(out.size()));
    return out;
  }

  TZqSecurityOptions Options;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage Message;
  TReceiveBuffer Received;
};

// Keys of Suite for one end: TLS 1.0-1.2 from the key block of a fixed master secret; under
// TLS 1.3 the same keys with 12-byte implicit nonces.
inline std::unique_ptr<TCipherSuite> FixedKeys(TZqSSLCipherAlgorithm Suite, TZqSSLProtocol Protocol,
                                               TZqSSLConnectionEnd End) {
  const TBytes master(48, 0x4D);
  TBytes randoms(64);
  for (size_t i = 0; i < 64; ++i) randoms[i] = static_cast<uint8_t>(i);
  const auto& def = TCipherSuites::GetCipherDefinition(Suite);
  auto keys = TTls1KeySchedule::CreateCipherSuite(
      Protocol == TZqSSLProtocol::spTls13 ? TZqSSLProtocol::spTls12 : Protocol, def, master,
      randoms, End);
  if (Protocol == TZqSSLProtocol::spTls13) {
    const bool server = End == TZqSSLConnectionEnd::ceServer;
    TBytes client(12, 0xC1), serverIV(12, 0x5E);
    keys->WriteIV = server ? serverIV : client;
    keys->ReadIV = server ? client : serverIV;
  }
  return keys;
}

inline void InstallKeys(TRecordEnd& E, TZqSSLCipherAlgorithm Suite, bool Write = true,
                        bool Read = true) {
  auto keys = FixedKeys(Suite, E.Layer->GetHandshakeLayer().GetProtocol(), E.Options.ConnectionEnd);
  if (Write)
    E.Layer->SetWriteCipher(std::move(keys->WriteCipher), keys->WriteIV, std::move(keys->WriteMAC));
  if (Read)
    E.Layer->SetReadCipher(std::move(keys->ReadCipher), keys->ReadIV, std::move(keys->ReadMAC));
}

// Lengths of the records in a byte stream.
inline std::vector<int> RecordLengths(const TBytes& Stream) {
  std::vector<int> v;
  for (size_t p = 0; p + 5 <= Stream.size();
       p += 5 + static_cast<size_t>(Stream[p + 3] << 8 | Stream[p + 4]))
    v.push_back(Stream[p + 3] << 8 | Stream[p + 4]);
  return v;
}

}  // namespace tvx::test
