// Fuzz target: the client handshake layer after a fixed ClientHello. Byte 0 picks the enabled
// versions (bit 0: TLS 1.3 with 1.2, bit 1: TLS 1.0 to 1.2, else TLS 1.2) and bit 2 sets
// MinDHEKeyLength to 1024. After it, each record is a selector byte (bit 0: ChangeCipherSpec,
// else handshake; bits 1-7: length) and its bytes: the server's flight as the client reads it
// (ServerHello, Certificate, ServerKeyExchange, CertificateRequest, ServerHelloDone, ...).
// The chain is trusted (key checks only). Every failure must be an EZqError; anything else
// aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/transport/ZqRecordTestTools.h"
#include "transport/tls/ZqClientHandshakeLayer.h"

namespace {

using namespace tvx;
using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  try {
    TTLSHelloExtensions hello, received;
    hello.FindOrAdd<TTLSRenegotiationIndicationExtension>();
    hello.FindOrAdd<TTLSExtendedMasterSecretExtension>();
    hello.FindOrAdd<TTLSSessionTicketExtension>();
    hello.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    test::TRecordEnd end(TZqSSLConnectionEnd::ceClient, P::spTls12, ClientHandshakeLayerClass());
    TZqSecurityOptions& o = end.Options;
    o.Protocols = Data[0] & 1   ? TZqSSLProtocols{P::spTls12, P::spTls13}
                  : Data[0] & 2 ? TZqSSLProtocols{P::spTls1, P::spTls11, P::spTls12}
                                : TZqSSLProtocols{P::spTls12};
    o.CipherSuites = {CA::caECDHE_RSA_AES_128_GCM_SHA256, CA::caECDHE_ECDSA_AES_128_CBC_SHA,
                      CA::caDHE_RSA_AES_128_GCM_SHA256,   CA::caRSA_AES_128_CBC_SHA,
                      CA::caAnon_AES_128_CBC_SHA,         CA::caAES_128_GCM_SHA256};
    o.TrustServerCertificate = true;
    if (Data[0] & 4) o.MinDHEKeyLength = 1024;
    o.ClientHelloExtensions = &hello;
    o.ServerHelloExtensions = &received;
    end.Layer->StartHandshake();
    end.Drain();
    TBytes wire = test::SelectorRecords(Data, Size, 1);
    int32_t needed = 0;
    end.Feed(wire, needed);
  } catch (const EZqError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
