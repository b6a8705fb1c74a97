// The handshake protocol service base: the class registry, CreateFrom handing over the
// transcript and master secret, the cached transcript hash, the master secret's label, seed
// and session copy, and the layer's version selection.
#include <gtest/gtest.h>

#include "core/QVHash.h"
#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqHandshakeProtocol.h"

namespace tvx {
namespace {

using P = TZqSSLProtocol;
using AD = TZqAlertDescription;
using E = TZqErrorCode;

// SHA-256 that counts the bytes fed to it.
class TCountingHash final : public THashAlgorithm {
 public:
  explicit TCountingHash(int64_t& Fed) : FFed(Fed) {}
  void HashCore(std::span<const uint8_t> Data) override {
    FFed += static_cast<int64_t>(Data.size());
    FHash.HashCore(Data);
  }
  TBytes HashFinal() override { return FHash.HashFinal(); }
  void Initialize() override { FHash.Initialize(); }

 private:
  int64_t& FFed;
  THash_SHA2_256 FHash;
};

// A version whose PRF records its arguments and whose transcript hash is SHA-256 (Kind 0) or
// SHA-1 (Kind 1).
template <int Kind>
class TProbeProtocol final : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TZqCipherDefinition&,
                                                  TCipherPart) override {
    return nullptr;
  }
  void PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed,
           std::string_view Label) override {
    PrfSecret.assign(Secret.begin(), Secret.end());
    PrfSeed.assign(Seed.begin(), Seed.end());
    PrfLabel = Label;
    SetMasterSecret(TBytes(48, 0x4D));
  }
  void WriteFinished(THandshakeMessage&) override {}
  void VerifyFinished(std::span<const uint8_t>) override {}
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override {
    if (Kind == 1) return std::make_unique<THash_SHA1>();
    return std::make_unique<TCountingHash>(Fed);
  }
  P GetProtocol() const override { return Kind == 0 ? P::spSsl3 : P::spTls13; }

  TBytes PrfSecret, PrfSeed;
  std::string PrfLabel;
  int64_t Fed = 0;
};
using TProbeA = TProbeProtocol<0>;
using TProbeB = TProbeProtocol<1>;

// Registers the probes in the SSL 3.0 and TLS 1.3 slots for one test and restores the slots.
class HandshakeProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved[0] = THandshakeProtocolService::FindProtocolClass(P::spSsl3);
    FSaved[1] = THandshakeProtocolService::FindProtocolClass(P::spTls13);
    THandshakeProtocolService::RegisterProtocolClass(
        P::spSsl3, &THandshakeProtocolClassOf<TProbeA>::Instance());
    THandshakeProtocolService::RegisterProtocolClass(
        P::spTls13, &THandshakeProtocolClassOf<TProbeB>::Instance());
  }
  void TearDown() override {
    THandshakeProtocolService::RegisterProtocolClass(P::spSsl3, FSaved[0]);
    THandshakeProtocolService::RegisterProtocolClass(P::spTls13, FSaved[1]);
  }
  const THandshakeProtocolClass* FSaved[2] = {};
};

// A stub layer with Protocols enabled, made after the probes were registered.
struct TEnd : test::TRecordEnd {
  explicit TEnd(TZqSSLProtocols Protocols = {P::spSsl3, P::spTls13})
      : TRecordEnd(TZqSSLConnectionEnd::ceClient) {
    Options.Protocols = Protocols;
    Layer->Reset();
  }
  THandshakeLayer& L() { return Layer->GetHandshakeLayer(); }
};

TEST_F(HandshakeProtocol, RegistryAndCreateFrom) {
  TEnd e;
  auto a =
      THandshakeProtocolClassOf<TProbeA>::Instance().Create(&e.L(), TZqSSLConnectionEnd::ceClient);
  // 40000 bytes in pieces: the buffer grows past its first 16384 bytes and keeps every byte.
  TBytes all;
  for (int i = 0; i < 400; ++i) {
    const TBytes piece(100, static_cast<uint8_t>(i));
    a->AddToTranscript(piece);
    all.insert(all.end(), piece.begin(), piece.end());
  }
  a->AddToTranscript(std::span<const uint8_t>());
  a->SetMasterSecret(TBytes(48, 7));
  const TBytes hashA = a->GetTranscriptHash();

  auto b =
      THandshakeProtocolService::CreateFrom(P::spTls13, a.get(), TZqSSLConnectionEnd::ceServer);
  ASSERT_NE(dynamic_cast<TProbeB*>(b.get()), nullptr);
  EXPECT_EQ(&b->GetHandshakeLayer(), &e.L());
  EXPECT_EQ(b->GetConnectionEnd(), TZqSSLConnectionEnd::ceServer);
  EXPECT_EQ(TBytes(b->GetTranscript().begin(), b->GetTranscript().end()), all);
  EXPECT_EQ(b->GetMasterSecret(), TBytes(48, 7));
  EXPECT_TRUE(a->GetTranscript().empty());
  EXPECT_TRUE(a->GetMasterSecret().empty());
  // The new object hashes with its own hash.
  THash_SHA1 sha1;
  EXPECT_EQ(b->GetTranscriptHash(), sha1.ComputeHash(all));
  EXPECT_NE(b->GetTranscriptHash(), hashA);

  b->ClearSecrets();
  EXPECT_TRUE(b->GetTranscript().empty());
  EXPECT_TRUE(b->GetMasterSecret().empty());

  test::ExpectZqCode(
      [&] {
        THandshakeProtocolClassOf<TProbeA>::Instance().CreateFrom(nullptr,
                                                                  TZqSSLConnectionEnd::ceClient);
      },
      E::seInvalidInputArgs);
  THandshakeProtocolService::RegisterProtocolClass(P::spTls13, nullptr);
  EXPECT_EQ(THandshakeProtocolService::FindProtocolClass(P::spTls13), nullptr);
  test::ExpectZqCode(
      [&] {
        THandshakeProtocolService::CreateFrom(P::spTls13, a.get(), TZqSSLConnectionEnd::ceClient);
      },
      E::seInvalidInputArgs);
}

TEST_F(HandshakeProtocol, TranscriptHashIsComputedOnlyWhenTheTranscriptGrew) {
  TEnd e;
  TProbeA a(&e.L(), TZqSSLConnectionEnd::ceClient);
  THash_SHA2_256 sha;
  EXPECT_EQ(a.GetTranscriptHash(), sha.ComputeHash(TBytes{}));  // the empty transcript
  a.AddToTranscript(TBytes(1000, 1));
  const TBytes first = a.GetTranscriptHash();
  EXPECT_EQ(a.GetTranscriptHash(), first);
  EXPECT_EQ(a.Fed, 1000);
  a.AddToTranscript(TBytes(10, 2));
  EXPECT_EQ(a.GetTranscriptHash(), sha.ComputeHash(test::Concat({TBytes(1000, 1), TBytes(10, 2)})));
  EXPECT_EQ(a.Fed, 2010);
}

TEST_F(HandshakeProtocol, MasterSecretLabelSeedAndSessionCopy) {
  struct TCase {
    bool Extended, SessionId, TicketExtension, Kept;
  };
  const TCase cases[] = {
      {false, false, false, false}, {false, true, false, true}, {false, false, true, true},
      {true, false, false, false},  {true, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Extended << c.SessionId << c.TicketExtension);
    TEnd e;
    TTLSHelloExtensions server;
    if (c.TicketExtension) server.FindOrAdd<TTLSSessionTicketExtension>();
    e.Options.ServerHelloExtensions = &server;
    THandshakeLayer& l = e.L();
    for (size_t i = 0; i < 64; ++i) l.GetRandoms()[i] = static_cast<uint8_t>(i);
    l.SetExtendedMasterSecret(c.Extended);
    if (c.SessionId) l.GetSessionInfo().SessionId = TBytes(32, 9);
    auto* a = dynamic_cast<TProbeA*>(l.GetProtocolService());
    ASSERT_NE(a, nullptr);
    a->AddToTranscript(TBytes{1, 0, 0, 0});
    a->ComputeMasterSecret(TBytes(48, 3));
    EXPECT_EQ(a->PrfSecret, TBytes(48, 3));
    if (c.Extended) {
      EXPECT_EQ(a->PrfLabel, "extended master secret");
      EXPECT_EQ(a->PrfSeed, a->GetTranscriptHash());
    } else {
      EXPECT_EQ(a->PrfLabel, "master secret");
      EXPECT_EQ(a->PrfSeed, TBytes(l.GetRandoms().begin(), l.GetRandoms().end()));
    }
    EXPECT_EQ(l.GetSessionInfo().GetMasterSecret(), c.Kept ? TBytes(48, 0x4D) : TBytes{});
    e.Options.ServerHelloExtensions = nullptr;
  }
}

TEST_F(HandshakeProtocol, LayerSelectsTheAgreedVersion) {
  // The lowest enabled version with a class gives the first object.
  TEnd e;
  THandshakeLayer& l = e.L();
  ASSERT_NE(dynamic_cast<TProbeA*>(l.GetProtocolService()), nullptr);
  EXPECT_EQ(l.GetProtocol(), P::spSsl3);
  l.AddToTranscript(TBytes{1, 0, 0, 1, 0xAA});
  l.SelectProtocol(P::spTls13);
  ASSERT_NE(dynamic_cast<TProbeB*>(l.GetProtocolService()), nullptr);
  EXPECT_EQ(l.GetProtocol(), P::spTls13);
  EXPECT_EQ(l.GetSessionInfo().Protocol, P::spTls13);
  EXPECT_EQ(l.GetTranscript(), (TBytes{1, 0, 0, 1, 0xAA}));

  // Not enabled, or another version while resuming: protocol_version.
  test::ExpectAlert(
      e, [&] { l.SelectProtocol(P::spTls12); }, AD::adProtocolVersion, E::seNotAgreeOnProtocol);
  l.SetResuming(true);
  test::ExpectAlert(
      e, [&] { l.SelectProtocol(P::spSsl3); }, AD::adProtocolVersion, E::seNotAgreeOnProtocol);
  l.SelectProtocol(P::spTls13);
  EXPECT_NE(dynamic_cast<TProbeB*>(l.GetProtocolService()), nullptr);
}

}  // namespace
}  // namespace tvx
