// The server handshake layer fed ClientHellos built here: the refusals with their alerts and
// codes, the record-size answer, and the HelloRetryRequest rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/tls/ZqReceiveBuffer.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqServerHandshakeLayer.h"

namespace tvx::test {
namespace {

using A = TZqAlertDescription;
using E = TZqErrorCode;
using CA = TZqSSLCipherAlgorithm;
using G = TZqKExNamedGroupType;
using P = TZqSSLProtocol;

// What a ClientHello offers.
struct THello {
  // Major and Minor go into the old version field, which stays 3.3 even when TLS 1.3 is offered;
  // 1.3 itself is announced by the supported_versions extension.
  uint8_t Major = 3;
  uint8_t Minor = 3;
  // One suite for TLS 1.2 and one for TLS 1.3, so the default hello stays usable whichever way
  // Tls13 is set.
  std::vector<CA> Suites{CA::caECDHE_RSA_AES_128_GCM_SHA256, CA::caAES_128_GCM_SHA256};
  // The number of compression methods written, each as a zero byte, the null method. With 0 the
  // list is empty, which TLS doesn't allow.
  int Compressions = 1;
  bool Tls13 = true;  // supported_versions with 1.3 and 1.2
  // False leaves the whole key_share extension out, which also makes room for a handwritten one in
  // ExtraExtensions.
  bool KeyShare = true;
  std::vector<G> Groups{G::kex_x25519, G::kex_secp256r1};
  // Groups the client sends a key for. By default P-256 is listed in Groups but has no share here,
  // and that gap is what can lead to a HelloRetryRequest.
  std::vector<G> Shares{G::kex_x25519};
  bool ExtendedMasterSecret = true;
  bool MaxFragmentAndRecordSize = false;
  // Complete extensions, each with its own type and length; BuildHello corrects just the length of
  // the block around them.
  TBytes ExtraExtensions;        // raw, after the written ones
  bool BreakSharePoint = false;  // the last byte of the (only) key share is changed
};

// A pre_shared_key of one identity and one 32-byte binder, then extended_master_secret after
// it.
TBytes PskNotLast() {
  // The 47 bytes are 12 of identities (2 of list length, 2 of name length, 4 of name, 4 of age)
  // and 35 of binders (2 of list length, 1 of binder length, 32 of binder).
  TBytes e{0x00, 0x29, 0x00, 0x2F,                                  // type 41, length 47
           0x00, 0x0A, 0x00, 0x04, 'a', 'b', 'c', 'd', 0, 0, 0, 0,  // identities
           0x00, 0x21, 0x20};
  e.insert(e.end(), 32, 0x11);
  // Type 23 with no content. TLS 1.3 requires pre_shared_key to be the last extension, so these
  // four bytes are what makes the hello invalid.
  e.insert(e.end(), {0x00, 0x17, 0x00, 0x00});
  return e;
}

// Returns a whole record, ready for TServer::Feed. The extensions are written first, then the raw
// ones are added and the block length patched, and last a share may be damaged in place, which
// changes no length.
TBytes BuildHello(const THello& H) {
  TTLSHelloExtensions ext;
  // Without this extension the server has to go by the version field, so the hello offers at most
  // TLS 1.2.
  if (H.Tls13) ext.FindOrAdd<TTLSSupportedVersionsExtension>()->Versions = {P::spTls12, P::spTls13};
  ext.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  auto* groups = ext.FindOrAdd<TTLSSupportedGroupsExtension>();
  for (G g : H.Groups) groups->AddGroup(g);
  if (H.KeyShare) {
    auto* shares = ext.FindOrAdd<TTLSKeyShareExtension>();
    for (G g : H.Shares) shares->AddGroup(g);
  }
  if (H.ExtendedMasterSecret) ext.FindOrAdd<TTLSExtendedMasterSecretExtension>();
  // The two limits differ on purpose, 2^10 = 1024 against 2048, so the result tells which of them
  // the server followed.
  if (H.MaxFragmentAndRecordSize) {
    ext.FindOrAdd<TTLSMaxFragmentLengthExtension>()->MaxFragmentLength =
        TZqMaxFragmentLengthType::mfl_2_10;
    ext.FindOrAdd<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(2048);
  }
  THandshakeMessage m;
  m.Init(TZqHandshakeType::htClientHello);
  m.WriteByte(H.Major);
  m.WriteByte(H.Minor);
  m.WriteBytes(TBytes(32, 0x5A));
  m.WriteByte(0);
  // The length is in bytes at two per suite: the two default suites give 4.
  m.WriteUInt16(static_cast<uint16_t>(2 * H.Suites.size()));
  for (CA s : H.Suites) m.WriteUInt16(TCipherSuites::CipherAlgorithmToCode(s));
  m.WriteByte(static_cast<uint8_t>(H.Compressions));
  for (int i = 0; i < H.Compressions; ++i) m.WriteByte(0);
  // Remembers where the extension block starts, which is the position of its two-byte length.
  const int32_t block = m.GetEndPos();
  ext.WriteExtensions(m, false, P::spTls13);
  if (!H.ExtraExtensions.empty()) {
    m.WriteBytes(H.ExtraExtensions);
    // The length doesn't count its own two bytes. With 40 bytes of extensions written and 10
    // added, the end lies 52 past block and the field becomes 50.
    m.SetUInt16At(static_cast<uint16_t>(m.GetEndPos() - block - 2), block);
  }
  if (H.BreakSharePoint) {
    auto* shares = ext.Find<TTLSKeyShareExtension>();
    // The key is made inside the extension, so its public point is read back and then searched for
    // in the message to learn where it was written.
    const TBytes point = shares->GetKey(0)->GetPublicPoint();
    const auto body = m.GetBytes();
    const auto at = std::search(body.begin(), body.end(), point.begin(), point.end());
    EXPECT_NE(at, body.end());
    const int32_t last =
        static_cast<int32_t>(at - body.begin()) + static_cast<int32_t>(point.size()) - 1;
    // For an uncompressed P-256 point the last byte belongs to y. Flipping its lowest bit moves y
    // by one while x stays, which takes the point off the curve and keeps its length and format
    // valid.
    m.SetByteAt(static_cast<uint8_t>(body[static_cast<size_t>(last)] ^ 1), last);
  }
  m.Finish();
  const auto bytes = m.GetBytes();
  // Sized once: g++ 12 takes an insert after a five-byte list for an overflow (-Warray-bounds).
  TBytes record(5 + bytes.size());
  // Record header: type 22 for handshake, version 3.1 as is customary for a first ClientHello,
  // then the length with the high byte first.
  record[0] = 22;
  record[1] = 3;
  record[2] = 1;
  record[3] = static_cast<uint8_t>(bytes.size() >> 8);
  record[4] = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), record.begin() + 5);
  return record;
}

// A server with an RSA leaf and its own extension lists.
struct TServer {
  explicit TServer(const std::function<void(TZqSecurityOptions&)>& Setup = {}) {
    Options.ConnectionEnd = TZqSSLConnectionEnd::ceServer;
    Options.Protocols = {P::spTls1, P::spTls11, P::spTls12, P::spTls13};
    std::vector<CA> suites;
    // Starts at 1, leaving out the enumerator with value 0, and enables all the others. A test
    // that wants a narrower server changes the options in Setup.
    for (int i = 1; i < cZqSSLCipherAlgorithmCount; ++i) suites.push_back(static_cast<CA>(i));
    Options.SetCipherSuites(suites);
    // Options now points to members of this object and the certificate callback captures this, so
    // a TServer has to stay where it was built.
    Options.ClientHelloExtensions = &Received;
    Options.ServerHelloExtensions = &Answer;
    Leaf = Pki("leaf-rsa");
    Leaf->SetPrivateKey(PkiKey("leaf-rsa"));
    Options.OnCertificateRequest = [this](const TZqDistinguishedNameList*,
                                          std::vector<TZqCertificate*>& List) {
      // The list takes a plain pointer; Leaf keeps the ownership and must outlive the handshake.
      List = {Leaf.get()};
    };
    // Runs after the defaults and before the layer is created, so a test can override any of them
    // and the layer starts with the result. An empty function is skipped.
    if (Setup) Setup(Options);
    Layer = std::make_unique<TRecordLayer>(&Options, TServerHandshakeLayer::Class());
  }
  // Works on the calling thread, so a refusal comes out of this call as an exception. Message and
  // Buffer persist between calls, which lets a second Feed continue the same handshake.
  void Feed(const TBytes& Record) {
    Message.Append(Record.data(), static_cast<int32_t>(Record.size()));
    int32_t needed = 0;
    Layer->ProcessRecords(Message, Buffer, needed);
  }
  // What the server sent so far.
  TBytes Drain() {
    TBytes out;
    TZqReadResult r;
    if (Layer->GetPipe().Reader().TryRead(r) && r.Buffer) {
      r.Buffer->CopyTo(out);
      // Marks the copied bytes as consumed, so the next Drain returns just what was written after
      // this one. With nothing waiting the result is empty.
      Layer->GetPipe().Reader().AdvanceTo(r.Buffer->End());
    }
    return out;
  }
  TServerHandshakeLayer& Handshake() {
    return static_cast<TServerHandshakeLayer&>(Layer->GetHandshakeLayer());
  }

  // Options, the extension lists and the leaf are declared ahead of Layer, so they are destroyed
  // after the layer that was given their addresses.
  TZqSecurityOptions Options;
  TTLSHelloExtensions Received, Answer;
  std::shared_ptr<TZqCertificate> Leaf;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage Message;
  TReceiveBuffer Buffer{16384};
};

// Each row starts from the acceptable default hello and changes what the refusal needs, so the
// alert and the code can be traced to that change. Hello must be set in every row, while Setup may
// be empty.
TEST(ZqServerHandshakeLayer, RefusedHellos) {
  struct TCase {
    const char* Name;
    std::function<void(THello&)> Hello;
    std::function<void(TZqSecurityOptions&)> Setup;
    A Alert;
    E Code;
  };
  const std::vector<TCase> cases = {
      {"legacy version 2.0",
       [](THello& h) { h.Major = 2; },
       {},
       A::adProtocolVersion,
       E::seNotAgreeOnProtocol},
      {"no compression method",
       [](THello& h) { h.Compressions = 0; },
       {},
       A::adDecodeError,
       E::seInvalidMessage},
      {"TLS 1.3 without key_share",
       [](THello& h) { h.KeyShare = false; },
       {},
       A::adMissingExtension,
       E::seMissingExtension},
      {"pre_shared_key not last",
       [](THello& h) {
         // PskNotLast brings its own extended_master_secret. Leaving the regular one in would put
         // the extension in twice, and the server could refuse the hello for that instead.
         h.ExtendedMasterSecret = false;  // it follows the pre_shared_key
         h.ExtraExtensions = PskNotLast();
       },
       {},
       A::adIllegalParameter,
       E::seInvalidMessage},
      {"P-256 share off the curve",
       [](THello& h) {
         // P-256 becomes the one group and the one share, so the server can't avoid the damaged
         // point, and BuildHello, which alters the first share, hits the right one.
         h.Groups = {G::kex_secp256r1};
         h.Shares = {G::kex_secp256r1};
         h.BreakSharePoint = true;
       },
       {},
       A::adIllegalParameter,
       E::seWrongECPointFormat},
      {"extended master secret required",
       [](THello& h) {
         // TLS 1.3 always binds its secrets to the transcript, so requiring the extension has a
         // meaning only below it.
         h.Tls13 = false;
         h.ExtendedMasterSecret = false;
       },
       [](TZqSecurityOptions& o) {
         o.ExtendedMasterSecretMode = TZqExtendedMasterSecretMode::emsmRequire;
       },
       A::adHandshakeFailure, E::seExtendedMasterSecretModeRequired},
      // Anonymous suites are never chosen: no ServerKeyExchange is written for them.
      {"anonymous suite only",
       [](THello& h) {
         h.Tls13 = false;
         h.Suites = {CA::caAnon_AES_128_CBC_SHA};
       },
       {},
       A::adHandshakeFailure,
       E::seVerifyEncAlgFailed},
      // An RSA leaf cannot sign for an ECDSA suite.
      {"suite that the leaf cannot sign",
       [](THello& h) {
         // A TLS 1.3 suite doesn't depend on the leaf's key type, so the mismatch can only be
         // shown with an older version.
         h.Tls13 = false;
         h.Suites = {CA::caECDHE_ECDSA_AES_128_GCM_SHA256};
       },
       {},
       A::adHandshakeFailure,
       E::seVerifyEncAlgFailed},
      {"TLS 1.2 curves none of which is allowed",
       [](THello& h) {
         // The client's one curve is the one the server excludes. The expected code names the key
         // exchange, not the suite, which tells this row from the two before it.
         h.Tls13 = false;
         h.Groups = {G::kex_secp384r1};
       },
       [](TZqSecurityOptions& o) { o.NamedGroups.Exclude(G::kex_secp384r1); },
       A::adHandshakeFailure, E::seVerifyKeyExAlgFailed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THello hello;
    c.Hello(hello);
    TServer server(c.Setup);
    // Returning normally counts as acceptance and fails the row. An exception of another type
    // isn't caught here and fails the test as well.
    try {
      server.Feed(BuildHello(hello));
      ADD_FAILURE() << "accepted";
    } catch (const EZqAlertError& e) {
      EXPECT_EQ(e.Description, c.Alert);
      EXPECT_EQ(e.Code, c.Code);
    }
  }
}

TEST(ZqServerHandshakeLayer, RecordSizeLimitWinsOverMaxFragmentLength) {
  THello hello;
  hello.Tls13 = false;
  hello.MaxFragmentAndRecordSize = true;
  // Three limits meet: the server's own 4096, the client's record limit 2048 and the 1024 of
  // max_fragment_length. The outcome has to be 2048, with the last one left unanswered.
  TServer server([](TZqSecurityOptions& o) { o.RecordSizeLimit = 4096; });
  server.Feed(BuildHello(hello));
  EXPECT_EQ(server.Answer.Find<TTLSMaxFragmentLengthExtension>(), nullptr);
  ASSERT_NE(server.Answer.Find<TTLSRecordSizeLimitExtension>(), nullptr);
  // The answer asks for no larger records than the client takes.
  EXPECT_EQ(server.Answer.Find<TTLSRecordSizeLimitExtension>()->GetRecordSizeLimit(), 2048);
  EXPECT_EQ(server.Layer->MaxFragmentLength, 2048);
  EXPECT_EQ(server.Handshake().GetProtocol(), P::spTls12);
}

TEST(ZqServerHandshakeLayer, HelloRetryRequestOnlyOnce) {
  THello hello;  // x25519 share only
  TServer server([](TZqSecurityOptions& o) { o.NamedGroups.Exclude(G::kex_x25519); });
  // The client lists P-256 too, so the hello is not refused: the server names that group and waits
  // for another ClientHello.
  server.Feed(BuildHello(hello));
  EXPECT_TRUE(server.Handshake().GetHelloRetryRequested());
  auto* share = server.Answer.Find<TTLSKeyShareExtension>();
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->GetGroup(0), G::kex_secp256r1);
  // In a HelloRetryRequest key_share holds the wanted group without a key, unlike the one in a
  // ServerHello.
  EXPECT_TRUE(share->SelectedGroupOnly);
  // The second ClientHello still offers no usable share.
  try {
    // Goes to the same server, which must remember that it has already asked once. The new hello
    // again carries just an x25519 share, so a second request would repeat without end.
    server.Feed(BuildHello(hello));
    ADD_FAILURE() << "accepted";
  } catch (const EZqAlertError& e) {
    EXPECT_EQ(e.Description, A::adIllegalParameter);
    EXPECT_EQ(e.Code, E::seVerifyKeyExAlgFailed);
  }
}

// The rows hold the same two suites in opposite order. A server following a preference of its own
// would choose the same suite twice and fail one of them.
TEST(ZqServerHandshakeLayer, FollowsTheClientsSuiteOrder) {
  struct TRow {
    std::vector<CA> Suites;
    CA Chosen;
  };
  const std::vector<TRow> rows = {
      {{CA::caAES_128_GCM_SHA256, CA::caAES_256_GCM_SHA384}, CA::caAES_128_GCM_SHA256},
      {{CA::caAES_256_GCM_SHA384, CA::caAES_128_GCM_SHA256}, CA::caAES_256_GCM_SHA384},
  };
  for (const TRow& r : rows) {
    THello hello;
    hello.Suites = r.Suites;
    TServer server;
    server.Feed(BuildHello(hello));
    EXPECT_EQ(server.Handshake().GetSessionInfo().CipherAlgorithm, r.Chosen);
    EXPECT_EQ(server.Handshake().GetProtocol(), P::spTls13);
  }
}

TEST(ZqServerHandshakeLayer, DheGroupFromTheClientsList) {
  struct TRow {
    std::vector<G> Groups;
    // Length of the prime in bytes: 3072 bits are 384, written as 01 80, and 2048 bits are 256,
    // written as 01 00. As the primes start alike, this length is what tells the groups apart.
    uint16_t PrimeBytes;
  };
  const std::vector<TRow> rows = {
      {{G::kex_ffDHE3072, G::kex_ffDHE2048}, 384},
      {{G::kex_x25519}, 256},  // no finite-field group listed: ffdhe2048
  };
  for (const TRow& r : rows) {
    THello hello;
    hello.Tls13 = false;
    hello.KeyShare = false;
    hello.Suites = {CA::caDHE_RSA_AES_128_GCM_SHA256};
    hello.Groups = r.Groups;
    TServer server;
    server.Feed(BuildHello(hello));
    const TBytes out = server.Drain();
    // p in the ServerKeyExchange: its length, then the RFC 7919 primes' common first bytes.
    const TBytes p = {static_cast<uint8_t>(r.PrimeBytes >> 8),
                      static_cast<uint8_t>(r.PrimeBytes),
                      0xFF,
                      0xFF,
                      0xFF,
                      0xFF,
                      0xFF,
                      0xFF,
                      0xFF,
                      0xFF,
                      0xAD,
                      0xF8,
                      0x54,
                      0x58};
    // The search can run over the raw output because the server's first flight is not encrypted in
    // TLS 1.2.
    EXPECT_NE(std::search(out.begin(), out.end(), p.begin(), p.end()), out.end()) << r.PrimeBytes;
  }
}

TEST(ZqServerHandshakeLayer, DheClientValueOutOfRange) {
  const TBigInteger& p = GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType::ffDHE2048);
  // With 1 or p - 1 the shared secret could only be 1 or p - 1, and with p it would be 0, so
  // anyone could guess it. The default groups include no finite-field one, so the server uses
  // ffdhe2048, whose prime is p.
  for (const TBigInteger& yc : {TBigInteger(1), TBigInteger::Subtract(p, 1), p}) {
    THello hello;
    hello.Tls13 = false;
    hello.KeyShare = false;
    hello.Suites = {CA::caDHE_RSA_AES_128_GCM_SHA256};
    TServer server;
    server.Feed(BuildHello(hello));
    THandshakeMessage m;
    m.Init(TZqHandshakeType::htClientKeyExchange);
    m.WriteBytes16(yc.GetBigEndianBytes());
    m.Finish();
    const auto bytes = m.GetBytes();
    TBytes record{22, 3, 3, static_cast<uint8_t>(bytes.size() >> 8),
                  static_cast<uint8_t>(bytes.size())};
    record.insert(record.end(), bytes.begin(), bytes.end());
    // The ClientHello was fed outside the try, so an alert at that stage can't pass for the
    // expected refusal of the client's value.
    try {
      server.Feed(record);
      ADD_FAILURE() << "accepted " << yc.ToString(16);
    } catch (const EZqAlertError& e) {
      EXPECT_EQ(e.Description, A::adIllegalParameter);
      EXPECT_EQ(e.Code, E::seIllegalKeyShareParameters);
    }
  }
}

// SSL 3.0 is registered by a server that enables it, not before; a server starts with the
// object of its lowest enabled version. (No other test of this suite enables SSL 3.0.)
TEST(ZqServerHandshakeLayer, Ssl3OnlyWhenEnabled) {
  TServer plain;
  // Has to run before the next server is built: the protocol registry is shared by the whole
  // process, and enabling SSL 3.0 there adds the class for good as far as this test can see.
  EXPECT_EQ(THandshakeProtocolService::FindProtocolClass(P::spSsl3), nullptr);
  EXPECT_EQ(plain.Handshake().GetProtocol(), P::spTls1);
  TServer ssl3([](TZqSecurityOptions& o) { o.Protocols = {P::spSsl3, P::spTls12}; });
  EXPECT_NE(THandshakeProtocolService::FindProtocolClass(P::spSsl3), nullptr);
  ASSERT_NE(ssl3.Handshake().GetProtocolService(), nullptr);
  EXPECT_EQ(ssl3.Handshake().GetProtocolService()->GetProtocol(), P::spSsl3);
}

// A TLS 1.3 finite-field share must lie in 1 < y < p - 1.
TEST(ZqServerHandshakeLayer, FiniteFieldShareOutOfRange) {
  const TBigInteger& p = GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType::ffDHE2048);
  for (const TBigInteger& y : {TBigInteger(1), TBigInteger::Subtract(p, 1)}) {
    THello hello;
    // Keeps BuildHello from writing a key_share of its own next to the handwritten one.
    hello.KeyShare = false;
    hello.Groups = {G::kex_ffDHE2048};
    // key_share: one ffdhe2048 (0x0100) entry of 256 bytes.
    hello.ExtraExtensions = {0x00, 0x33, 0x01, 0x06, 0x01, 0x04, 0x01, 0x00, 0x01, 0x00};
    // The fixed size pads the value 1 with 255 leading zeros, as TLS 1.3 wants a share as long as
    // the prime. It also keeps the lengths right: 2 + 2 + 256 = 260 (0x0104) for the entry, and
    // 262 (0x0106) with the list length.
    const TBytes value = y.GetBigEndianBytes(256);
    hello.ExtraExtensions.insert(hello.ExtraExtensions.end(), value.begin(), value.end());
    TServer server;
    try {
      server.Feed(BuildHello(hello));
      ADD_FAILURE() << "accepted " << y.ToString(16);
    } catch (const EZqAlertError& e) {
      EXPECT_EQ(e.Description, A::adIllegalParameter);
      EXPECT_EQ(e.Code, E::seWrongExtensionData);
    }
  }
}

}  // namespace
}  // namespace tvx::test
