// Hello extensions against OpenSSL: the ClientHello of `openssl s_client` read by our server
// form, and a ClientHello built from our extension objects answered by `openssl s_server`,
// whose ServerHello (or HelloRetryRequest) our client form reads.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "common/TestTools.h"
#include "tests/transport/LoopbackServer.h"
#include "tests/transport/PeerProcess.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqSSLExtensions.h"

namespace tvx {
namespace {

using G = TZqKExNamedGroupType;
using P = TZqSSLProtocol;

// One TLS record: its content type and fragment; type 0 when none arrived.
struct TRecord {
  uint8_t Type = 0;
  TBytes Fragment;
};

TRecord ReadRecord(int Fd) {
  TRecord r;
  const std::string head = test::ReadBytes(Fd, 5, 10000);
  if (head.size() != 5) return r;
  const size_t n = static_cast<uint8_t>(head[3]) << 8 | static_cast<uint8_t>(head[4]);
  const std::string body = test::ReadBytes(Fd, n, 10000);
  if (body.size() != n) return r;
  r.Type = static_cast<uint8_t>(head[0]);
  r.Fragment.assign(body.begin(), body.end());
  return r;
}

// Reads a hello's fixed fields up to its extensions: legacy version, random, session id, then
// (ClientHello) the suites and compression methods or (ServerHello) one suite and one method.
void SkipHelloFields(THandshakeMessage& M, TBytes* Random = nullptr) {
  M.ReadUInt16();
  TBytes random;
  M.ReadBytes(random, 32);
  if (Random) *Random = random;
  M.Skip(M.ReadByte());
  if (M.GetMessageType() == TZqHandshakeType::htClientHello) {
    M.Skip(M.ReadUInt16());
    M.Skip(M.ReadByte());
  } else {
    M.ReadUInt16();
    M.ReadByte();
  }
}

// The first record that `openssl s_client <Options>` sends to a listener of ours.
TRecord ClientHelloOfOpenSsl(const std::string& Options) {
  std::mutex lock;
  TRecord got;
  test::TLoopbackServer server("127.0.0.1", [&](int Fd) {
    TRecord r = ReadRecord(Fd);
    std::lock_guard<std::mutex> g(lock);
    got = std::move(r);
  });
  test::RunCommand("timeout 20 openssl s_client -connect 127.0.0.1:" +
                   std::to_string(server.Port()) + " " + Options + " </dev/null >/dev/null 2>&1");
  for (int i = 0; i < 100 && server.Accepted() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard<std::mutex> g(lock);
  return got;
}

TEST(ZqSSLExtensionsOpenSsl, ServerFormReadsTheClientHelloOfOpenSsl) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  const TRecord r = ClientHelloOfOpenSsl(
      "-tls1_3 -servername localhost -groups X25519:P-256:ffdhe2048 "
      "-sigalgs ecdsa_secp256r1_sha256:rsa_pss_rsae_sha256:ed25519");
  ASSERT_EQ(r.Type, 22);
  THandshakeMessage m(r.Fragment, 0);
  ASSERT_EQ(m.GetMessageType(), TZqHandshakeType::htClientHello);
  SkipHelloFields(m);
  TTLSHelloExtensions l;
  l.ReadExtensions(m, true);
  EXPECT_EQ(m.Remaining(), 0);

  auto* sn = l.Find<TTLSServerNameExtension>();
  ASSERT_NE(sn, nullptr);
  EXPECT_EQ(sn->ServerNames, std::vector<std::string>{"localhost"});
  auto* sv = l.Find<TTLSSupportedVersionsExtension>();
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->Versions, TZqSSLProtocols{P::spTls13});
  auto* ks = l.Find<TTLSKeyShareExtension>();
  ASSERT_NE(ks, nullptr);
  ASSERT_EQ(ks->GetCount(), 1);
  EXPECT_EQ(ks->GetGroup(0), G::kex_x25519);
  ASSERT_NE(ks->GetPeerPoint(0), nullptr);
  EXPECT_EQ(ks->GetPeerPoint(0)->Raw.size(), 32u);
  auto* sg = l.Find<TTLSSupportedGroupsExtension>();
  ASSERT_NE(sg, nullptr);
  ASSERT_EQ(sg->GetCount(), 3);
  EXPECT_EQ(sg->GetGroup(0), G::kex_x25519);
  EXPECT_EQ(sg->GetGroup(1), G::kex_secp256r1);
  EXPECT_EQ(sg->GetGroup(2), G::kex_ffDHE2048);
  auto* sa = l.Find<TTLSSignatureAlgorithmsExtension>();
  ASSERT_NE(sa, nullptr);
  using S = TZqSSLSignatureScheme;
  ASSERT_EQ(sa->GetCount(), 3);
  EXPECT_EQ(sa->GetScheme(0), S::ssECDSA_SECP256r1_SHA256);
  EXPECT_EQ(sa->GetScheme(1), S::ssRSA_PSS_RSAE_SHA256);
  EXPECT_EQ(sa->GetScheme(2), S::ssEd25519);
  auto* modes = l.Find<TTLSPskKeyExchangeModesExtension>();
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(modes->Modes, TZqPskKeyExchangeModes{TZqPskKeyExchangeMode::kemPskWithECDHE});
  // encrypt_then_mac (22) is no extension of ours.
  for (int32_t i = 0; i < l.GetCount(); ++i)
    if (l.GetItem(i)->GetExtensionType() == 22) {
      EXPECT_EQ(l.GetItem(i)->GetInternalType(), TTLSExtensionType::etUnknown);
    }

  const TRecord r12 = ClientHelloOfOpenSsl("-tls1_2 -servername localhost");
  ASSERT_EQ(r12.Type, 22);
  THandshakeMessage m12(r12.Fragment, 0);
  SkipHelloFields(m12);
  TTLSHelloExtensions l12;
  l12.ReadExtensions(m12, true);
  EXPECT_EQ(l12.Find<TTLSSupportedVersionsExtension>(), nullptr);
  EXPECT_NE(l12.Find<TTLSServerNameExtension>(), nullptr);
  EXPECT_NE(l12.Find<TTLSEllipticCurvePointFormatsExtension>(), nullptr);
  EXPECT_NE(l12.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
}

// A ClientHello record built from our extensions, with the given suites.
TBytes OurClientHello(const std::vector<uint16_t>& Suites) {
  TTLSHelloExtensions l;
  l.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  l.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  l.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  auto groups = std::make_unique<TTLSSupportedGroupsExtension>();
  groups->AddCurve(TZqECName::x25519);
  groups->AddCurve(TZqECName::secp256r1);
  l.Add(std::move(groups));
  l.Add(std::make_unique<TTLSEllipticCurvePointFormatsExtension>());
  auto share = std::make_unique<TTLSKeyShareExtension>();
  share->AddCurve(TZqECName::x25519);
  l.Add(std::move(share));
  auto versions = std::make_unique<TTLSSupportedVersionsExtension>();
  versions->Versions = {P::spTls12, P::spTls13};
  l.Add(std::move(versions));
  auto name = std::make_unique<TTLSServerNameExtension>();
  name->ServerNames = {"localhost"};
  l.Add(std::move(name));

  THandshakeMessage m;
  m.Init(TZqHandshakeType::htClientHello);
  m.WriteUInt16(0x0303);
  m.Skip(32);  // a fixed random does for a hello that is never finished
  m.WriteByte(0);
  m.WriteUInt16(static_cast<uint16_t>(2 * Suites.size()));
  for (uint16_t s : Suites) m.WriteUInt16(s);
  m.WriteByte(1);
  m.WriteByte(0);
  l.WriteExtensions(m, false, P::spTls12);
  m.Finish();
  const auto body = m.GetBytes();
  TBytes record(5 + body.size());
  record[0] = 22;
  record[1] = 3;
  record[2] = 1;
  record[3] = static_cast<uint8_t>(body.size() >> 8);
  record[4] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), record.begin() + 5);
  return record;
}

struct TAnswer {
  TBytes Random;
  TTLSHelloExtensions Extensions;
};

// Sends Hello to `openssl s_server <Options>` and reads the ServerHello's extensions.
bool AnswerOfOpenSsl(const std::string& Options, const TBytes& Hello, TAnswer& Answer) {
  const std::string pki = TVX_PKI_DIR;
  const int port = test::ClosedPort();
  // s_server ends at the end of its input: keep its input open while the test runs.
  const std::string command =
      "sleep 30 | exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
      pki + "/leaf-p256.pem -key " + pki + "/leaf-p256.key " + Options;
  const std::vector<std::string> argv{"sh", "-c", command};
  test::TPeerProcess peer(argv, port);
  if (!peer.Ready()) {
    ADD_FAILURE() << "openssl s_server did not start";
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    ADD_FAILURE() << "connect";
    return false;
  }
  test::WriteAll(fd, std::string(Hello.begin(), Hello.end()));
  const TRecord r = ReadRecord(fd);
  close(fd);
  if (r.Type != 22) {
    ADD_FAILURE() << "no handshake record, type " << int(r.Type);
    return false;
  }
  THandshakeMessage m(r.Fragment, 0);
  EXPECT_EQ(m.GetMessageType(), TZqHandshakeType::htServerHello);
  SkipHelloFields(m, &Answer.Random);
  Answer.Extensions.ReadExtensions(m, false);
  EXPECT_EQ(m.Remaining(), 0);
  return true;
}

class ZqSSLExtensionsOpenSslServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  }
};

TEST_F(ZqSSLExtensionsOpenSslServer, Tls13ServerHelloAndHelloRetryRequest) {
  const TBytes hello = OurClientHello({0x1301, 0x1302, 0x1303});
  ASSERT_EQ(hello.size(), 5u + 512u);  // padded

  TAnswer sh;
  ASSERT_TRUE(AnswerOfOpenSsl("-tls1_3", hello, sh));
  EXPECT_NE(sh.Random,
            TBytes(cZqHelloRetryRequestRandom.begin(), cZqHelloRetryRequestRandom.end()));
  auto* v = sh.Extensions.Find<TTLSSupportedVersionsExtension>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->SelectedVersion, P::spTls13);
  auto* ks = sh.Extensions.Find<TTLSKeyShareExtension>();
  ASSERT_NE(ks, nullptr);
  EXPECT_EQ(ks->GetGroup(0), G::kex_x25519);
  ASSERT_NE(ks->GetPeerPoint(0), nullptr);
  EXPECT_EQ(ks->GetPeerPoint(0)->Raw.size(), 32u);

  TAnswer hrr;
  ASSERT_TRUE(AnswerOfOpenSsl("-tls1_3 -groups P-256", hello, hrr));
  EXPECT_EQ(hrr.Random,
            TBytes(cZqHelloRetryRequestRandom.begin(), cZqHelloRetryRequestRandom.end()));
  auto* named = hrr.Extensions.Find<TTLSKeyShareExtension>();
  ASSERT_NE(named, nullptr);
  ASSERT_EQ(named->GetCount(), 1);
  EXPECT_EQ(named->GetGroup(0), G::kex_secp256r1);
  EXPECT_EQ(named->GetPeerPoint(0), nullptr);  // the group alone
}

TEST_F(ZqSSLExtensionsOpenSslServer, Tls12ServerHello) {
  TAnswer sh;
  ASSERT_TRUE(AnswerOfOpenSsl("-tls1_2", OurClientHello({0xC02B, 0xC02C, 0xC023}), sh));
  EXPECT_EQ(sh.Extensions.Find<TTLSSupportedVersionsExtension>(), nullptr);
  auto* reneg = sh.Extensions.Find<TTLSRenegotiationIndicationExtension>();
  ASSERT_NE(reneg, nullptr);
  EXPECT_TRUE(reneg->ReceivedClientVerifyData.empty());
  TTLSRenegotiationIndicationExtension own;
  own.Check(*reneg);
  EXPECT_TRUE(own.SecureRenegotiation);
  EXPECT_NE(sh.Extensions.Find<TTLSExtendedMasterSecretExtension>(), nullptr);
  auto* pf = sh.Extensions.Find<TTLSEllipticCurvePointFormatsExtension>();
  ASSERT_NE(pf, nullptr);
  EXPECT_TRUE(pf->Formats.Contains(TZqECPointFormat::ecpfUncompressed));
}

}  // namespace
}  // namespace tvx
