// Fuzz target: the TLS 1.3 message readers of the protocol object. Byte 0 picks the reader
// (bits 0-2: CertificateRequest, Certificate, CertificateVerify against the RFC 8448 server
// certificate, NewSessionTicket, a ClientHello's pre_shared_key binders with every ticket
// accepted, Finished), the side (bit 3: server) and the suite hash (bit 4: SHA-384); the rest
// is the message body. Every failure must be an EZqError; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/transport/ZqRecordTestTools.h"
#include "tests/transport/ZqTls13TraceData.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLS13HandshakeLayer.h"

namespace {

using namespace tvx;

// The DER of the trace's server certificate (after context, list and entry lengths).
const TBytes& TraceCertificate() {
  static const TBytes der = [] {
    const TBytes message = test::Hex(test::rfc8448::cCertificate);
    return TBytes(message.begin() + 11, message.begin() + 11 + 0x1b0);
  }();
  return der;
}

TZqHandshakeType TypeOf(uint8_t Op) {
  using H = TZqHandshakeType;
  static constexpr H cTypes[] = {H::htCertificateRequest, H::htCertificate, H::htCertificateVerify,
                                 H::htNewSessionTicket,   H::htClientHello, H::htFinished};
  return cTypes[Op < 6 ? Op : 5];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 0x10000) return 0;
  const uint8_t op = Data[0] & 7;
  const auto side = Data[0] & 8 ? TZqSSLConnectionEnd::ceServer : TZqSSLConnectionEnd::ceClient;
  try {
    test::TRecordEnd end(side);
    THandshakeLayer& layer = end.Layer->GetHandshakeLayer();
    layer.GetSessionInfo().CipherAlgorithm = Data[0] & 16
                                                 ? TZqSSLCipherAlgorithm::caAES_256_GCM_SHA384
                                                 : TZqSSLCipherAlgorithm::caAES_128_GCM_SHA256;
    layer.SetProtocol(std::make_unique<TTls13HandshakeProtocol>(&layer, side));
    auto& p = static_cast<TTls13HandshakeProtocol&>(*layer.GetProtocolService());
    p.AddToTranscript(test::Hex(test::rfc8448::cClientHello));

    THandshakeMessage writer;
    writer.Init(TypeOf(op));
    writer.WriteBytes(std::span<const uint8_t>(Data + 1, Size - 1));
    writer.Finish();
    const TBytes message(writer.GetBytes().begin(), writer.GetBytes().end());
    THandshakeMessage m(message, 0);
    TZqSSLSessionInfo info;
    switch (op) {
      case 0:
        p.ReadCertificateRequest(m);
        break;
      case 1: {
        THandshakeProtocolService::TCertificates certs;
        p.ReadCertificate(m, certs);
        break;
      }
      case 2: {
        TZqCertificate cert;
        cert.LoadFromBytes(TraceCertificate());
        p.VerifyCertificateVerify(m, &cert);
        break;
      }
      case 3:
        p.ReadNewSessionTicket(m, info);
        break;
      case 4: {
        // The extension reader is not under test here: input it refuses is dropped.
        TTLSHelloExtensions extensions;
        try {
          m.ReadUInt16();
          extensions.ReadExtensions(m, true);
        } catch (const Exception&) {
          return 0;
        }
        // Every ticket opens, so that the binders of the input are computed and compared.
        end.Options.OnDecodeTicket = [](void*, TZqNewSessionTicket& Ticket, TZqSSLSessionInfo& Info,
                                        bool& IsValid) {
          Ticket.CreationTime = static_cast<uint32_t>(GetLocalUnixTime());
          Ticket.AgeAdd = Ticket.Lifetime;
          Info.CipherAlgorithm = TZqSSLCipherAlgorithm::caAES_128_GCM_SHA256;
          Info.SetMasterSecret(TBytes(32, 7));
          IsValid = true;
        };
        int32_t index = 0;
        p.FindResumableTicket(m, &extensions, info, index);
        break;
      }
      default:
        p.ComputeEarlySecret({});
        p.ComputeHandshakeSecrets(TBytes(32, 1));
        p.VerifyFinished(std::span<const uint8_t>(Data + 1, Size - 1));
        break;
    }
  } catch (const EZqError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
