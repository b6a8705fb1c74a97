// Fuzz target: handshake dispatch. Records built from the input reach the handshake layer
// base of a client under TLS 1.2, 1.0 or 1.3 (byte 0: bit 0 TLS 1.3, else bit 2 TLS 1.0),
// which cuts them into messages, applies the alignment and size rules, keeps the transcript
// and runs KeyUpdate and ChangeCipherSpec records. Certificate, CertificateRequest,
// CertificateVerify, ServerKeyExchange (a 1-byte parameter length, the parameters, the
// signature) and NewSessionTicket bodies go to the version's protocol object (the first
// certificate received becomes the peer's); other bodies are walked as length-prefixed items.
// After byte 0 each record is a selector byte (bit 0: ChangeCipherSpec, else handshake; bits
// 1-7: length) and its bytes. Every failure must be an EZqError; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/transport/ZqRecordTestTools.h"
#include "transport/tls/ZqHandshakeProtocol.h"

namespace {

using namespace tvx;

class TFuzzLayer final : public THandshakeLayer {
 public:
  using THandshakeLayer::THandshakeLayer;
  void StartHandshake() override {}
  void Renegotiate() override {}
  void ProcessMessage(THandshakeMessage& M) override {
    using H = TZqHandshakeType;
    THandshakeProtocolService* service = GetProtocolService();
    switch (M.GetMessageType()) {
      case H::htKeyUpdate:
        return ProcessKeyUpdate(M);
      case H::htCertificate: {
        TTlsCertificateMessages::TCertificates list;
        if (!service) return TTlsCertificateMessages::ReadCertificate(*this, M, list);
        service->ReadCertificate(M, list);
        if (!list.empty() && !GetPeerCertificate()) SetPeerCertificate(std::move(list.front()));
        return;
      }
      case H::htCertificateRequest: {
        TTls12Signatures::TSchemes schemes;
        if (service)
          service->ReadCertificateRequest(M);
        else
          TTlsCertificateMessages::ReadCertificateRequest(
              *this, M, GetProtocol() == TZqSSLProtocol::spTls12, schemes);
        return;
      }
      case H::htCertificateVerify:
        if (service) return service->VerifyCertificateVerify(M, GetPeerCertificate());
        break;
      case H::htServerKeyExchange:
        if (service) {
          M.Skip(M.ReadByte());
          return service->VerifyKeyExchangeSignature(M, GetPeerCertificate());
        }
        break;
      case H::htNewSessionTicket:
        if (service) return service->ReadNewSessionTicket(M, GetSessionInfo());
        break;
      default:
        break;
    }
    // Other bodies: walked as length-prefixed items.
    while (M.Remaining() > 0) {
      const uint8_t kind = M.ReadByte();
      TBytes item;
      if (kind & 1)
        M.ReadBytes(item, M.ReadUInt16());
      else
        M.ReadBytes(item, static_cast<int32_t>(M.ReadUInt24()));
    }
  }
  void AnswerMessage(TZqHandshakeType) override {}
  std::unique_ptr<TCipherSuite> CreateCipherSuite(TCipherPart) override {
    return test::FixedKeys(TZqSSLCipherAlgorithm::caECDHE_RSA_CHACHA20_POLY1305_SHA256,
                           TZqSSLProtocol::spTls12, Options->ConnectionEnd);
  }
  bool ChangeCipherSpecAllowed() const override {
    return GetState() != TZqHandshakeType::htNothing;
  }
  void UpdateTrafficSecret(bool) override {}
};

const THandshakeLayerClass& FuzzClass() {
  static const THandshakeLayerClassOf<TFuzzLayer> c;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const auto protocol = Data[0] & 1   ? TZqSSLProtocol::spTls13
                        : Data[0] & 4 ? TZqSSLProtocol::spTls1
                                      : TZqSSLProtocol::spTls12;
  try {
    test::TRecordEnd end(TZqSSLConnectionEnd::ceClient, protocol, FuzzClass());
    if (Data[0] & 2) end.Layer->SetHandshaking(false);
    TBytes wire = test::SelectorRecords(Data, Size, 1);
    int32_t needed = 0;
    end.Feed(wire, needed);
  } catch (const EZqError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
