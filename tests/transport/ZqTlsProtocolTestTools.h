// A client and a server end of one version with shared randoms and suite, for the tests of
// the TLS 1.0 to 1.2 protocol objects, and signing certificates from the test keys.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/transport/ZqRecordTestExpect.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx::test {

inline TBytes ReadData(const std::string& Relative) {
  std::ifstream in(std::string(TVX_TEST_DATA_DIR) + "/" + Relative, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The self-signed certificate of a test key ("rsa", "rsapss", "p256", "ed", "dsa"), with the
// private key linked when Signer.
inline std::unique_ptr<TZqCertificate> TestCertificate(const std::string& Name, bool Signer) {
  auto cert = std::make_unique<TZqCertificate>();
  cert->LoadFromBytes(ReadData("tls/" + Name + ".crt"));
  if (Signer) {
    auto key = std::make_shared<TZqKey>();
    key->LoadFromBytes(ReadData("keys/" + Name + ".pem"));
    cert->SetPrivateKey(key);
  }
  return cert;
}

struct TProtocolEnd : TRecordEnd {
  TProtocolEnd(TZqSSLConnectionEnd End, TZqSSLProtocol Protocol, TZqSSLCipherAlgorithm Suite)
      : TRecordEnd(End, Protocol) {
    THandshakeLayer& l = Layer->GetHandshakeLayer();
    for (size_t i = 0; i < 64; ++i) l.GetRandoms()[i] = static_cast<uint8_t>(0xA0 + i);
    l.GetSessionInfo().CipherAlgorithm = Suite;
  }
  THandshakeProtocolService& S() { return *Layer->GetHandshakeLayer().GetProtocolService(); }
  // A finished writer of Type whose body Write fills.
  template <typename F>
  static TBytes Written(TZqHandshakeType Type, F Write) {
    THandshakeMessage m;
    m.Init(Type);
    Write(m);
    m.Finish();
    return TBytes(m.GetBytes().begin(), m.GetBytes().end());
  }
};

// Both ends of one handshake: the same transcript and master secret.
struct TProtocolPair {
  TProtocolPair(TZqSSLProtocol Protocol, TZqSSLCipherAlgorithm Suite,
                const TBytes& Transcript = TBytes{1, 0, 0, 2, 3, 3})
      : Client(TZqSSLConnectionEnd::ceClient, Protocol, Suite),
        Server(TZqSSLConnectionEnd::ceServer, Protocol, Suite) {
    for (TProtocolEnd* e : {&Client, &Server}) {
      e->S().AddToTranscript(Transcript);
      e->S().ComputeMasterSecret(TBytes(48, 0x30));
    }
  }
  TProtocolEnd Client, Server;
};

}  // namespace tvx::test
