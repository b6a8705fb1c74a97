// Fuzz target: a server engine fed arbitrary first records. Byte 0 picks the policy: bit 0
// TLS 1.3 enabled beside 1.0-1.2, bit 1 client certificates requested, bit 2 x25519 left out
// of the groups, bit 3 extended master secret required, bit 4 the rest is raw record bytes
// (otherwise it is a ClientHello body, framed as one handshake record), bit 5 SSL 3.0 enabled
// too. Byte 1 sets the size
// of the pieces the records arrive in. The server has no certificate, so a hello that passes
// every check ends at the suite choice; parsing, extension checks and PSK binders run before.
// Every failure must be an EZqError; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqReceiveBuffer.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqServerHandshakeLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tvx;
  using P = TZqSSLProtocol;
  if (Size < 2) return 0;
  const uint8_t mode = Data[0];
  const size_t piece = Data[1] ? Data[1] * 32u : 1u;
  TBytes wire;
  if (mode & 0x10) {
    wire.assign(Data + 2, Data + Size);
  } else {
    const size_t body = std::min<size_t>(Size - 2, 16000);
    const size_t message = body + 4;
    wire = {22,
            3,
            1,
            static_cast<uint8_t>(message >> 8),
            static_cast<uint8_t>(message),
            1,
            0,
            static_cast<uint8_t>(body >> 8),
            static_cast<uint8_t>(body)};
    wire.insert(wire.end(), Data + 2, Data + 2 + body);
  }
  try {
    TZqSecurityOptions options;
    TTLSHelloExtensions received, answer;
    options.ConnectionEnd = TZqSSLConnectionEnd::ceServer;
    options.Protocols = mode & 1 ? TZqSSLProtocols{P::spTls1, P::spTls11, P::spTls12, P::spTls13}
                                 : TZqSSLProtocols{P::spTls1, P::spTls11, P::spTls12};
    std::vector<TZqSSLCipherAlgorithm> suites;
    for (int i = 1; i < cZqSSLCipherAlgorithmCount; ++i)
      suites.push_back(static_cast<TZqSSLCipherAlgorithm>(i));
    options.SetCipherSuites(suites);
    if (mode & 0x20) options.Protocols.Include(P::spSsl3);
    options.RequestClientCertificate = (mode & 2) != 0;
    if (mode & 4) options.NamedGroups.Exclude(TZqKExNamedGroupType::kex_x25519);
    if (mode & 8) options.ExtendedMasterSecretMode = TZqExtendedMasterSecretMode::emsmRequire;
    options.SessionTicketCount = 1;
    options.ClientHelloExtensions = &received;
    options.ServerHelloExtensions = &answer;
    options.OnCertificateRequest = [](const TZqDistinguishedNameList*,
                                      std::vector<TZqCertificate*>&) {};
    TRecordLayer layer(&options, TServerHandshakeLayer::Class());
    TRecordMessage message;
    TReceiveBuffer buffer(16384);
    int32_t needed = 0;
    for (size_t p = 0; p < wire.size(); p += piece) {
      const size_t n = std::min(piece, wire.size() - p);
      message.Append(wire.data() + p, static_cast<int32_t>(n));
      layer.ProcessRecords(message, buffer, needed);
    }
  } catch (const EZqError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
