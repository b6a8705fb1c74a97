// The client handshake layer against a scripted server: the ClientHello's shape, the
// ServerHello checks (downgrade sentinels, supported_versions, order), and the
// ServerKeyExchange checks (point sizes, off-curve points, Diffie-Hellman prime and value).
#include <gtest/gtest.h>

#include "tests/transport/ZqClientHandshakeTestTools.h"
#include "tests/transport/ZqControllerTestTools.h"
#include "tests/transport/ZqRecordTestTools.h"
#include "transport/base/ZqRandom.h"
#include "transport/tls/ZqTLS13HandshakeLayer.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {
namespace {

using namespace test;
using G = TZqKExNamedGroupType;

// A client record layer whose records are taken out of the pipe and whose input is fed as
// handshake records.
struct TScriptedClient {
  TScriptedClient(TZqSSLProtocols Protocols, std::vector<CA> Suites)
      : Setup(Protocols, Suites),
        End(TZqSSLConnectionEnd::ceClient, P::spTls12, ClientHandshakeLayerClass()) {
    Setup.Configure(End.Options, Protocols, std::move(Suites));
    End.Options.TrustServerCertificate = true;  // the chain is not under test here
  }
  TClientHandshakeLayer& L() {
    return static_cast<TClientHandshakeLayer&>(End.Layer->GetHandshakeLayer());
  }
  TZqSecurityOptions& Options() { return End.Options; }
  // The ClientHello message (without its record header).
  TBytes Hello() {
    End.Layer->StartHandshake();
    const TBytes out = End.Drain();
    EXPECT_GE(out.size(), 9u);
    EXPECT_EQ(out[0], 22);
    return TBytes(out.begin() + 5, out.end());
  }
  TBytes Drain() { return End.Drain(); }
  // One handshake message as a record of its own.
  void Feed(const TBytes& Message) {
    TBytes record{22, 3, 3, static_cast<uint8_t>(Message.size() >> 8),
                  static_cast<uint8_t>(Message.size())};
    record.insert(record.end(), Message.begin(), Message.end());
    int32_t needed = 0;
    End.Feed(record, needed);
  }
  TClientSetup Setup;
  TRecordEnd End;
};

template <typename F>
TBytes Message(H Type, F Write) {
  THandshakeMessage m;
  m.Init(Type);
  Write(m);
  m.Finish();
  return TBytes(m.GetBytes().begin(), m.GetBytes().end());
}

// A ServerHello with the given legacy version, random tail and extensions.
TBytes ServerHello(uint8_t Minor, CA Suite, const TBytes& RandomTail = {},
                   TTLSHelloExtensions* Extensions = nullptr,
                   const TBytes& SessionId = TBytes(32, 0x11)) {
  return Message(H::htServerHello, [&](THandshakeMessage& m) {
    m.WriteByte(3);
    m.WriteByte(Minor);
    TBytes random(32, 0x55);
    std::copy(RandomTail.begin(), RandomTail.end(), random.end() - RandomTail.size());
    m.WriteBytes(random);
    m.WriteBytes8(SessionId);
    m.WriteUInt16(TCipherSuites::CipherAlgorithmToCode(Suite));
    m.WriteByte(0);
    if (Extensions) Extensions->WriteExtensions(m, true, P::spTls12);
  });
}

template <typename F>
void ExpectAlert(F Run, TZqAlertDescription Description, E Code) {
  try {
    Run();
    ADD_FAILURE() << "no alert";
  } catch (const EZqAlertError& e) {
    EXPECT_EQ(e.Description, Description);
    EXPECT_EQ(e.Code, Code) << e.Message;
  }
}

// ---- ClientHello ----

// Offsets in a ClientHello body: version (2), random (32), session id (1 + n).
size_t SessionIdLength(const TBytes& Hello) { return Hello[4 + 34]; }

std::unique_ptr<TTLSHelloExtensions> ReadHelloExtensions(const TBytes& Hello) {
  THandshakeMessage m(Hello, 0);
  m.Skip(34);
  m.Skip(m.ReadByte());
  m.Skip(m.ReadUInt16());
  m.Skip(m.ReadByte());
  auto list = std::make_unique<TTLSHelloExtensions>();
  list->ReadExtensions(m, true);
  EXPECT_EQ(m.Remaining(), 0);
  return list;
}

TEST(ZqClientHandshake, DefaultHelloWithTls13) {
  TScriptedClient c({P::spTls12, P::spTls13},
                    {CA::caAES_128_GCM_SHA256, CA::caECDHE_RSA_AES_128_GCM_SHA256});
  const TBytes hello = c.Hello();
  EXPECT_EQ(hello.size(), 512u);
  EXPECT_EQ(SessionIdLength(hello), 32u);
  EXPECT_EQ(c.L().GetSessionInfo().SessionId.size(), 32u);
  const auto owned = ReadHelloExtensions(hello);
  const TTLSHelloExtensions& list = *owned;
  ASSERT_GT(list.GetCount(), 0);
  EXPECT_NE(dynamic_cast<TTLSGreaseExtension*>(list.GetItem(0)), nullptr);
  auto* versions = list.Find<TTLSSupportedVersionsExtension>();
  ASSERT_NE(versions, nullptr);
  EXPECT_TRUE(versions->Versions.Contains(P::spTls13));
  EXPECT_TRUE(versions->Versions.Contains(P::spTls12));
  auto* groups = c.Setup.Hello.Find<TTLSSupportedGroupsExtension>();
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(groups->GetGroup(0), G::kex_x25519);
  EXPECT_EQ(groups->GetCount(), 16);  // 11 curves and the 5 finite-field groups
  EXPECT_NE(groups->GreaseType, TZqGreaseType::gtNone);
  auto* shares = c.Setup.Hello.Find<TTLSKeyShareExtension>();
  ASSERT_NE(shares, nullptr);
  ASSERT_EQ(shares->GetCount(), 1);
  EXPECT_EQ(shares->GetGroup(0), G::kex_x25519);
  EXPECT_EQ(shares->GreaseType, groups->GreaseType);
  // The share went out with a GREASE entry (one byte) in front of the X25519 key.
  auto* sent = list.Find<TTLSKeyShareExtension>();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->GetGroup(0), G::kex_x25519);
}

TEST(ZqClientHandshake, Tls12HelloWithoutEcdhe) {
  TScriptedClient c({P::spTls12}, {CA::caRSA_AES_128_GCM_SHA256, CA::caDHE_RSA_AES_128_GCM_SHA256});
  const TBytes hello = c.Hello();
  EXPECT_EQ(SessionIdLength(hello), 0u);
  const auto owned = ReadHelloExtensions(hello);
  const TTLSHelloExtensions& list = *owned;
  EXPECT_EQ(list.Find<TTLSSupportedGroupsExtension>(), nullptr);
  EXPECT_EQ(list.Find<TTLSEllipticCurvePointFormatsExtension>(), nullptr);
  EXPECT_EQ(list.Find<TTLSGreaseExtension>(), nullptr);
  EXPECT_EQ(list.Find<TTLSSupportedVersionsExtension>(), nullptr);
  EXPECT_EQ(hello[4], 3);
  EXPECT_EQ(hello[5], 3);
}

TEST(ZqClientHandshake, HelloArgumentsAndSuites) {
  {
    TScriptedClient c({P::spTls12}, {CA::caAES_128_GCM_SHA256});  // a TLS 1.3 suite only
    ExpectZq([&] { c.End.Layer->StartHandshake(); }, E::seInvalidCipherAlgorithm);
  }
  {
    TScriptedClient c({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    c.Setup.Hello.Add(std::make_unique<TTLSCookieExtension>());
    ExpectZq([&] { c.End.Layer->StartHandshake(); }, E::seCookiesInInitialClientHello);
  }
  {
    TScriptedClient c({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    c.Options().ClientHelloExtensions = nullptr;
    ExpectZq([&] { c.End.Layer->StartHandshake(); }, E::seInvalidInputArgs);
  }
}

TEST(ZqClientHandshake, EveryHandshakeSendsFreshShares) {
  TBytes first, second;
  TTLSHelloExtensions shared;
  for (TBytes* out : {&first, &second}) {
    TScriptedClient c({P::spTls12, P::spTls13}, {CA::caAES_128_GCM_SHA256});
    c.Options().ClientHelloExtensions = &shared;
    c.Hello();
    *out = shared.Find<TTLSKeyShareExtension>()->GetKey(0)->GetPublicPoint();
    // The GREASE share names the GREASE group the same hello lists.
    EXPECT_EQ(shared.Find<TTLSKeyShareExtension>()->GreaseType,
              shared.Find<TTLSSupportedGroupsExtension>()->GreaseType);
  }
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
}

// ---- ServerHello ----

TEST(ZqClientHandshake, DowngradeSentinels) {
  const TBytes to12(cZqDowngradeTls12.begin(), cZqDowngradeTls12.end());
  const TBytes to11(cZqDowngradeTls11.begin(), cZqDowngradeTls11.end());
  struct TCase {
    TZqSSLProtocols Enabled;
    uint8_t Minor;
    const TBytes* Tail;
    bool Refused;
  };
  // clang-format off
  const TCase cases[] = {
      {{P::spTls12, P::spTls13}, 3, &to12, true},
      {{P::spTls12, P::spTls13}, 3, &to11, true},
      {{P::spTls12},             3, &to12, false},
      {{P::spTls11, P::spTls12}, 2, &to11, true},
      {{P::spTls11, P::spTls12}, 2, &to12, false},
      {{P::spTls11},             2, &to11, false},
  };
  // clang-format on
  for (const TCase& t : cases) {
    SCOPED_TRACE(int(t.Minor));
    const CA suite =
        t.Minor == 3 ? CA::caECDHE_RSA_AES_128_GCM_SHA256 : CA::caECDHE_RSA_AES_128_CBC_SHA;
    TScriptedClient c(t.Enabled, {suite});
    c.Hello();
    TTLSHelloExtensions ext;
    ext.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    const TBytes sh = ServerHello(t.Minor, suite, *t.Tail, &ext);
    if (t.Refused) {
      ExpectAlert([&] { c.Feed(sh); }, TZqAlertDescription::adIllegalParameter,
                  E::seIllegalRandomParameter);
    } else {
      c.Feed(sh);
      EXPECT_EQ(c.L().GetState(), H::htServerHello);
    }
  }
}

TEST(ZqClientHandshake, ServerHelloRefusals) {
  {  // TLS 1.3 through supported_versions under legacy version 3,2
    TScriptedClient c({P::spTls12, P::spTls13}, {CA::caAES_128_GCM_SHA256});
    c.Hello();
    TTLSHelloExtensions ext;
    auto v = std::make_unique<TTLSSupportedVersionsExtension>();
    v->SelectedVersion = P::spTls13;
    ext.Add(std::move(v));
    ExpectZq([&] { c.Feed(ServerHello(2, CA::caAES_128_GCM_SHA256, {}, &ext)); },
             E::seUnsupportedExtension, "Unsupported extension: 43");
  }
  {  // a suite we did not offer
    TScriptedClient c({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    c.Hello();
    ExpectAlert([&] { c.Feed(ServerHello(3, CA::caRSA_AES_128_GCM_SHA256)); },
                TZqAlertDescription::adIllegalParameter, E::seVerifyEncAlgFailed);
  }
  {  // an extension we did not offer
    TScriptedClient c({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    c.Setup.Hello.Remove<TTLSExtendedMasterSecretExtension>();
    c.Hello();
    TTLSHelloExtensions ext;
    ext.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    ExpectZq([&] { c.Feed(ServerHello(3, CA::caECDHE_RSA_AES_128_GCM_SHA256, {}, &ext)); },
             E::seUnsupportedExtension, "Unsupported extension: TTLSExtendedMasterSecretExtension");
  }
  {  // a version we did not enable
    TScriptedClient c({P::spTls12}, {CA::caECDHE_RSA_AES_128_CBC_SHA});
    c.Hello();
    ExpectAlert([&] { c.Feed(ServerHello(2, CA::caECDHE_RSA_AES_128_CBC_SHA)); },
                TZqAlertDescription::adProtocolVersion, E::seNotAgreeOnProtocol);
  }
  {  // out of order: ServerHelloDone right after the ServerHello
    TScriptedClient c({P::spTls12}, {CA::caECDHE_RSA_AES_128_GCM_SHA256});
    c.Hello();
    c.Feed(ServerHello(3, CA::caECDHE_RSA_AES_128_GCM_SHA256));
    ExpectAlert([&] { c.Feed(Message(H::htServerHelloDone, [](THandshakeMessage&) {})); },
                TZqAlertDescription::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
}

// ---- ServerKeyExchange ----

// A client after ServerHello and the RSA leaf's Certificate; Sign signs a ServerKeyExchange
// body as the server would.
struct TAfterCertificate : TScriptedClient {
  explicit TAfterCertificate(CA Suite, int32_t MinDHE = 2048)
      : TScriptedClient({P::spTls12}, {Suite}) {
    Options().MinDHEKeyLength = MinDHE;
    Hello();
    Feed(ServerHello(3, Suite));
    Leaf = Pki("leaf-rsa");
    Key = PkiKey("leaf-rsa");
    Feed(Message(H::htCertificate, [&](THandshakeMessage& m) {
      const TBytes der = ReadFileBytes(cPki + "/leaf-rsa.der");
      m.WriteUInt24(static_cast<uint32_t>(der.size() + 3));
      m.WriteBytes24(der);
    }));
  }
  TBytes KeyExchange(const TBytes& Params) {
    return Message(H::htServerKeyExchange, [&](THandshakeMessage& m) {
      m.WriteBytes(Params);
      const auto randoms = L().GetRandoms();
      TBytes signed_(randoms.begin(), randoms.end());
      signed_.insert(signed_.end(), Params.begin(), Params.end());
      m.WriteUInt16(
          TCipherSuites::SignatureSchemeToCode(TZqSSLSignatureScheme::ssRSA_PKCS1_SHA256));
      m.WriteBytes16(
          TTls12Signatures::Sign(TZqSSLSignatureScheme::ssRSA_PKCS1_SHA256, *Key, signed_));
    });
  }
  std::shared_ptr<TZqCertificate> Leaf;
  std::shared_ptr<TZqKey> Key;
};

TBytes EcParams(uint16_t Group, const TBytes& Point) {
  THandshakeMessage m;
  m.Init(H::htServerKeyExchange);
  m.WriteByte(3);  // named_curve
  m.WriteUInt16(Group);
  m.WriteBytes8(Point);
  return TBytes(m.GetBytes().begin() + 4, m.GetBytes().end());
}

TEST(ZqClientHandshake, EcdhePointSizes) {
  TZqKey x25519, p256;
  x25519.GenerateEC(TZqECName::x25519, ZqRandom());
  p256.GenerateEC(TZqECName::secp256r1, ZqRandom());
  TBytes x = x25519.GetPublicPoint(), p = p256.GetPublicPoint();
  TBytes x33 = x, p64(p.begin(), p.end() - 1);
  x33.push_back(0);
  TBytes offCurve = p;
  offCurve.back() ^= 1;
  struct TCase {
    const char* Name;
    uint16_t Group;
    const TBytes* Point;
    int Outcome;  // 0 passes, 1 seInvalidMessage, 2 alert 47
  };
  const TCase cases[] = {{"x25519 32", 29, &x, 0},
                         {"x25519 33", 29, &x33, 1},
                         {"p256 65", 23, &p, 0},
                         {"p256 64", 23, &p64, 1},
                         {"off curve", 23, &offCurve, 2}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TAfterCertificate c(CA::caECDHE_RSA_AES_128_GCM_SHA256);
    const TBytes ske = c.KeyExchange(EcParams(t.Group, *t.Point));
    if (t.Outcome == 0) {
      c.Feed(ske);
      EXPECT_EQ(c.L().GetState(), H::htServerKeyExchange);
    } else if (t.Outcome == 1) {
      ExpectZq([&] { c.Feed(ske); }, E::seInvalidMessage);
    } else {
      ExpectAlert([&] { c.Feed(ske); }, TZqAlertDescription::adIllegalParameter,
                  E::seWrongECPointFormat);
    }
  }
}

TBytes DhParams(const TBigInteger& Prime, const TBigInteger& Ys) {
  THandshakeMessage m;
  m.Init(H::htServerKeyExchange);
  m.WriteBytes16(Prime.GetBigEndianBytes());
  m.WriteBytes16(TBytes{2});
  m.WriteBytes16(Ys.GetBigEndianBytes());
  return TBytes(m.GetBytes().begin() + 4, m.GetBytes().end());
}

TEST(ZqClientHandshake, DiffieHellmanParameters) {
  const TBigInteger& p2048 = GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType::ffDHE2048);
  // A 768-bit and a 1024-bit prime: the ffdhe2048 prime's top bits serve (only size counts
  // before the value checks).
  const TBytes bytes = p2048.GetBigEndianBytes();
  const TBigInteger p768(TBytes(bytes.begin(), bytes.begin() + 96));
  const TBigInteger p1024(TBytes(bytes.begin(), bytes.begin() + 128));
  {
    TAfterCertificate c(CA::caDHE_RSA_AES_128_GCM_SHA256, 1024);
    ExpectZq([&] { c.Feed(c.KeyExchange(DhParams(p768, TBigInteger(TBytes{5})))); },
             E::seErrorDiffieHelmanKeyLength);
  }
  {
    TAfterCertificate c(CA::caDHE_RSA_AES_128_GCM_SHA256, 1024);
    c.Feed(c.KeyExchange(DhParams(p1024, TBigInteger(TBytes{5}))));
    EXPECT_EQ(c.L().GetState(), H::htServerKeyExchange);
  }
  // Ys outside 1 < Ys < p - 1; a value with leading zero bytes stripped is judged by value.
  for (const TBigInteger& bad : {TBigInteger::Subtract(p2048, 1), TBigInteger(TBytes{1}), p2048}) {
    TAfterCertificate c(CA::caDHE_RSA_AES_128_GCM_SHA256);
    ExpectAlert([&] { c.Feed(c.KeyExchange(DhParams(p2048, bad))); },
                TZqAlertDescription::adIllegalParameter, E::seIllegalKeyShareParameters);
  }
  {
    TAfterCertificate c(CA::caDHE_RSA_AES_128_GCM_SHA256);
    c.Feed(c.KeyExchange(DhParams(p2048, TBigInteger(TBytes{0x12, 0x34}))));
    EXPECT_EQ(c.L().GetState(), H::htServerKeyExchange);
  }
}

TEST(ZqClientHandshake, ClientFlightAndServerKeyExchangeRules) {
  {
    TAfterCertificate c(CA::caRSA_AES_128_GCM_SHA256);
    ExpectZq(
        [&] {
          c.Feed(c.KeyExchange(TBytes{1, 2, 3}));
        },
        E::seErrorServerKeyExchangeNonExportable);
  }
  // A full handshake with a DHE suite: the client flight follows ServerHelloDone, and a
  // NewSessionTicket without the ServerHello's acknowledgement is refused. Under a CBC suite
  // an empty application-data record follows the Finished unless switched off.
  struct TCase {
    CA Suite;
    bool DisableEmpty;
    std::vector<uint8_t> Records;
  };
  const TCase cases[] = {{CA::caDHE_RSA_AES_128_GCM_SHA256, false, {22, 20, 22}},
                         {CA::caDHE_RSA_AES_128_CBC_SHA, false, {22, 20, 22, 23}},
                         {CA::caDHE_RSA_AES_128_CBC_SHA, true, {22, 20, 22}}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(t.Suite));
    TAfterCertificate c(t.Suite);
    c.Options().DisableInsertEmptyFragment = t.DisableEmpty;
    c.Feed(c.KeyExchange(DhParams(GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType::ffDHE2048),
                                  TBigInteger(TBytes{0x12, 0x34}))));
    c.Drain();
    c.Feed(Message(H::htServerHelloDone, [](THandshakeMessage&) {}));
    const TBytes flight = c.Drain();
    std::vector<uint8_t> types;
    for (size_t at = 0; at + 5 <= flight.size(); at += 5 + ((flight[at + 3] << 8) | flight[at + 4]))
      types.push_back(flight[at]);
    EXPECT_EQ(types, t.Records);
    // ClientKeyExchange first, Yc in exactly the prime's 256 bytes.
    ASSERT_GT(flight.size(), 11u);
    EXPECT_EQ(flight[5], 16);
    EXPECT_EQ((flight[9] << 8) | flight[10], 256);
    EXPECT_TRUE(c.L().GetFinishedSent());
    ExpectZq(
        [&] {
          c.Feed(Message(H::htNewSessionTicket, [](THandshakeMessage& m) {
            m.WriteUInt32(300);
            m.WriteBytes16(TBytes{1, 2, 3});
          }));
        },
        E::seSessionTicketDenied);
  }
}

TEST(ZqClientHandshake, CertificateRequestTypes) {
  // Types offering rsa_sign ask the owner for a chain; a list with neither rsa_sign nor
  // ecdsa_sign gets an empty Certificate without asking. No chain: no CertificateVerify.
  for (const uint8_t type : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(int(type));
    TAfterCertificate c(CA::caDHE_RSA_AES_128_GCM_SHA256);
    int asked = 0;
    c.Options().OnCertificateRequest = [&](const TZqDistinguishedNameList*,
                                           std::vector<TZqCertificate*>&) { ++asked; };
    c.Feed(c.KeyExchange(DhParams(GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType::ffDHE2048),
                                  TBigInteger(TBytes{0x12, 0x34}))));
    c.Feed(Message(H::htCertificateRequest, [&](THandshakeMessage& m) {
      m.WriteBytes8(TBytes{type});
      m.WriteBytes16(TBytes{0x04, 0x01});
      m.WriteUInt16(0);
    }));
    c.Drain();
    c.Feed(Message(H::htServerHelloDone, [](THandshakeMessage&) {}));
    const TBytes flight = c.Drain();
    EXPECT_EQ(asked, type == 1 ? 1 : 0);
    ASSERT_GT(flight.size(), 17u);
    // A Certificate with an empty list, then the ClientKeyExchange record.
    EXPECT_EQ(TBytes(flight.begin() + 5, flight.begin() + 12), (TBytes{11, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(flight[17], 16);
    EXPECT_TRUE(c.L().GetSendClientCertificate());
  }
}

// ---- HelloRetryRequest (TLS 1.3) ----

// A HelloRetryRequest naming Group, with a cookie.
TBytes HelloRetryRequest(G Group, const TBytes& SessionId) {
  TTLSHelloExtensions ext;
  auto v = std::make_unique<TTLSSupportedVersionsExtension>();
  v->SelectedVersion = P::spTls13;
  ext.Add(std::move(v));
  auto k = std::make_unique<TTLSKeyShareExtension>();
  k->SelectedGroupOnly = true;
  k->AddGroup(Group);
  ext.Add(std::move(k));
  auto cookie = std::make_unique<TTLSCookieExtension>();
  cookie->Cookie = {'c', 'o', 'o', 'k'};
  ext.Add(std::move(cookie));
  return ServerHello(3, CA::caAES_128_GCM_SHA256,
                     TBytes(cZqHelloRetryRequestRandom.begin(), cZqHelloRetryRequestRandom.end()),
                     &ext, SessionId);
}

TEST(ZqClientHandshake, HelloRetryRequest) {
  TTls13HandshakeProtocol::Register();
  {
    TScriptedClient c({P::spTls12, P::spTls13}, {CA::caAES_128_GCM_SHA256});
    c.Hello();
    c.Feed(HelloRetryRequest(G::kex_secp256r1, c.L().GetSessionInfo().SessionId));
    const TBytes out = c.Drain();
    // The compatibility ChangeCipherSpec, then the second hello.
    ASSERT_GT(out.size(), 11u);
    EXPECT_EQ(TBytes(out.begin(), out.begin() + 6), (TBytes{20, 3, 3, 0, 1, 1}));
    const TBytes second(out.begin() + 11, out.end());
    EXPECT_EQ(second[0], 1);
    const auto owned = ReadHelloExtensions(second);
    const auto* groups = owned->Find<TTLSSupportedGroupsExtension>();
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->GetCount(), 1);
    EXPECT_EQ(groups->GetGroup(0), G::kex_secp256r1);
    const auto* shares = owned->Find<TTLSKeyShareExtension>();
    ASSERT_NE(shares, nullptr);
    ASSERT_EQ(shares->GetCount(), 1);
    EXPECT_EQ(shares->GetGroup(0), G::kex_secp256r1);
    const auto* cookie = owned->Find<TTLSCookieExtension>();
    ASSERT_NE(cookie, nullptr);
    EXPECT_EQ(cookie->Cookie, (TBytes{'c', 'o', 'o', 'k'}));
    // A second HelloRetryRequest in the same handshake.
    ExpectAlert(
        [&] { c.Feed(HelloRetryRequest(G::kex_secp384r1, c.L().GetSessionInfo().SessionId)); },
        TZqAlertDescription::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
  {  // a group the first hello already had a share for
    TScriptedClient c({P::spTls12, P::spTls13}, {CA::caAES_128_GCM_SHA256});
    c.Hello();
    ExpectAlert([&] { c.Feed(HelloRetryRequest(G::kex_x25519, c.L().GetSessionInfo().SessionId)); },
                TZqAlertDescription::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  }
}

TEST(ZqClientHandshake, TicketOfferedOnlyWithinItsLifetime) {
  TTls13HandshakeProtocol::Register();
  for (const uint32_t age : {10u, 700u}) {
    SCOPED_TRACE(age);
    TZqSSLSessionInfo saved;
    saved.CipherAlgorithm = CA::caAES_128_GCM_SHA256;
    saved.Protocol = P::spTls13;
    saved.SetResumable(true);
    saved.SetMasterSecret(TBytes(32, 0x42));
    auto ticket = std::make_unique<TZqNewSessionTicketExt>();
    ticket->CreationTime = static_cast<uint32_t>(GetLocalUnixTime()) - age;
    ticket->Lifetime = 600;
    ticket->Ticket = {1, 2, 3, 4};
    ticket->Nonce = {0};
    saved.GetTickets().Add(std::move(ticket));
    TClientSetup setup({P::spTls12, P::spTls13}, {CA::caAES_128_GCM_SHA256});
    TRecordEnd end(TZqSSLConnectionEnd::ceClient, P::spTls12, ClientHandshakeLayerClass());
    setup.Configure(end.Options, {P::spTls12, P::spTls13}, {CA::caAES_128_GCM_SHA256});
    end.Options.ResumeSessionInfo = &saved;
    // The layer reads the saved session when it is made.
    end.Layer = std::make_unique<TRecordLayer>(&end.Options, ClientHandshakeLayerClass());
    end.Layer->StartHandshake();
    const TBytes out = end.Drain();
    const auto owned = ReadHelloExtensions(TBytes(out.begin() + 5, out.end()));
    EXPECT_EQ(owned->Find<TTLSPreSharedKeyExtension>() != nullptr, age < 600);
  }
}

}  // namespace
}  // namespace tvx
