// Extension blocks of a typical ClientHello (about twenty extensions with an X25519 share):
// reading the block as a server, and writing it again (padding included, the share's key kept).
// The key generation that a first write calls is measured with the keys.
#include <benchmark/benchmark.h>

#include <memory>

#include "transport/tls/ZqSSLExtensions.h"

namespace {

using namespace tvx;

std::unique_ptr<TTLSHelloExtensions> ClientList() {
  auto l = std::make_unique<TTLSHelloExtensions>();
  l->Add(std::make_unique<TTLSGreaseExtension>());
  auto name = std::make_unique<TTLSServerNameExtension>();
  name->ServerNames = {"www.example.org"};
  l->Add(std::move(name));
  l->Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  l->Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  auto groups = std::make_unique<TTLSSupportedGroupsExtension>();
  for (auto c : {TZqECName::x25519, TZqECName::secp256r1, TZqECName::secp384r1})
    groups->AddCurve(c);
  groups->AddFiniteFieldGroup(TZqFiniteFieldGroupType::ffDHE2048);
  groups->GreaseType = TZqGreaseType::gt4A4A;
  l->Add(std::move(groups));
  l->Add(std::make_unique<TTLSEllipticCurvePointFormatsExtension>());
  l->Add(std::make_unique<TTLSSessionTicketExtension>());
  auto alpn = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
  alpn->Protocols = {"h2", "http/1.1"};
  l->Add(std::move(alpn));
  l->Add(std::make_unique<TTLSCertificateStatusRequestExtension>());
  l->Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  l->Add(std::make_unique<TTLSSignedCertificateTimestampExtension>());
  auto share = std::make_unique<TTLSKeyShareExtension>();
  share->AddCurve(TZqECName::x25519);
  share->GreaseType = TZqGreaseType::gt4A4A;
  l->Add(std::move(share));
  l->Add(std::make_unique<TTLSPskKeyExchangeModesExtension>());
  auto versions = std::make_unique<TTLSSupportedVersionsExtension>();
  versions->Versions = {TZqSSLProtocol::spTls12, TZqSSLProtocol::spTls13};
  l->Add(std::move(versions));
  auto limit = std::make_unique<TTLSRecordSizeLimitExtension>();
  limit->SetRecordSizeLimit(16385);
  l->Add(std::move(limit));
  return l;
}

void BM_WriteClientHelloBlock(benchmark::State& State) {
  auto l = ClientList();
  THandshakeMessage m;
  for (auto _ : State) {
    m.Init(TZqHandshakeType::htClientHello);
    l->WriteExtensions(m, false, TZqSSLProtocol::spTls12);
    m.Finish();
    benchmark::DoNotOptimize(m.GetEndPos());
  }
}
BENCHMARK(BM_WriteClientHelloBlock);

void BM_ReadClientHelloBlock(benchmark::State& State) {
  auto l = ClientList();
  THandshakeMessage w;
  w.Init(TZqHandshakeType::htClientHello);
  l->WriteExtensions(w, false, TZqSSLProtocol::spTls12);
  w.Finish();
  const TBytes bytes(w.GetBytes().begin(), w.GetBytes().end());
  for (auto _ : State) {
    THandshakeMessage r(bytes, 0);
    TTLSHelloExtensions read;
    read.ReadExtensions(r, true);
    benchmark::DoNotOptimize(read.GetCount());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadClientHelloBlock);

}  // namespace

BENCHMARK_MAIN();
