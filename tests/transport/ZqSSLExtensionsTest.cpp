// Hello extensions: the list's duplicate rule and ordering, TLS 1.3 placement and ClientHello
// padding, the bounded block reader, every extension's data in both directions and its
// checks, key shares and pre-shared-key identities.
#include "transport/tls/ZqSSLExtensions.h"

#include <gtest/gtest.h>

#include "tests/transport/ZqTlsTestTools.h"
#include "transport/base/ZqRandom.h"
#include "transport/x509/ZqKeys.h"

namespace tvx {
namespace {

using test::BlockCodes;
using test::Concat;
using test::DataOf;
using test::ExpectZqCode;
using test::Hex;
using test::OneExtension;
using test::ReadBlock;
using test::WriteBlock;
using ET = TTLSExtensionType;
using P = TZqSSLProtocol;
using HT = TZqHandshakeType;
using G = TZqKExNamedGroupType;
using Code = TZqErrorCode;

template <typename T>
T* AddNew(TTLSHelloExtensions& L) {
  auto e = std::make_unique<T>();
  T* raw = e.get();
  L.Add(std::move(e));
  return raw;
}

// ---- List rules ----

TEST(ZqTlsExtensionList, WriterPutsGreaseFirstAndPreSharedKeyLast) {
  TTLSHelloExtensions l;
  AddNew<TTLSExtendedMasterSecretExtension>(l);
  AddNew<TTLSRenegotiationIndicationExtension>(l);
  AddNew<TTLSSignatureAlgorithmsExtension>(l)->Add(TZqSSLSignatureScheme::ssEd25519);
  AddNew<TTLSServerNameExtension>(l)->ServerNames = {"example.org"};
  auto* grease = AddNew<TTLSGreaseExtension>(l);
  AddNew<TTLSKeyShareExtension>(l)->AddCurve(TZqECName::x25519);
  AddNew<TTLSPreSharedKeyExtension>(l);
  AddNew<TTLSPskKeyExchangeModesExtension>(l);

  const TBytes body = WriteBlock(l, false);
  EXPECT_EQ(BlockCodes(body),
            (std::vector<uint16_t>{grease->GreaseValue, 23, 0xFF01, 13, 0, 51, 45, 41}));
  EXPECT_EQ(l.GetCount(), 8);  // no padding beside pre_shared_key
  EXPECT_EQ(l.GetItem(0), grease);
  EXPECT_EQ(l.GetItem(7)->GetInternalType(), ET::etPreSharedKey);
  EXPECT_EQ(body.size(), 2u + (static_cast<size_t>(body[0]) << 8 | body[1]));
  EXPECT_EQ((grease->GreaseValue & 0x0F0F), 0x0A0A);
  EXPECT_EQ(grease->GreaseValue >> 8, grease->GreaseValue & 0xFF);
}

TEST(ZqTlsExtensionList, DuplicateRule) {
  TTLSHelloExtensions l;
  AddNew<TTLSServerNameExtension>(l);
  AddNew<TTLSGreaseExtension>(l);
  try {
    AddNew<TTLSServerNameExtension>(l);
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, Code::seExtensionClassDuplicated);
    EXPECT_EQ(e.Message, "Extension class is duplicated: TTLSServerNameExtension");
  }
  EXPECT_EQ(l.Add(std::make_unique<TTLSGreaseExtension>()), 0);
  // Unknown extensions collide only on the same code.
  auto u1 = std::make_unique<TTLSUnknownExtension>();
  u1->ExtensionType = 0x4444;
  EXPECT_EQ(l.Add(std::move(u1)), 2);
  auto u2 = std::make_unique<TTLSUnknownExtension>();
  u2->ExtensionType = 0x4445;
  EXPECT_EQ(l.Add(std::move(u2)), 3);
  auto u3 = std::make_unique<TTLSUnknownExtension>();
  u3->ExtensionType = 0x4444;
  ExpectZqCode([&] { l.Add(std::move(u3)); }, Code::seExtensionClassDuplicated);
  EXPECT_EQ(l.GetCount(), 4);

  // Find matches descendants; FindOrAdd and Remove.
  TTLSHelloExtensions s;
  auto* cert = AddNew<TTLSSignatureAlgorithmsCertExtension>(s);
  EXPECT_EQ(s.Find<TTLSSignatureAlgorithmsExtension>(), cert);
  EXPECT_EQ(s.Find<TTLSCookieExtension>(), nullptr);
  auto* cookie = s.FindOrAdd<TTLSCookieExtension>();
  EXPECT_EQ(s.FindOrAdd<TTLSCookieExtension>(), cookie);
  EXPECT_EQ(s.GetCount(), 2);
  s.Remove<TTLSSignatureAlgorithmsExtension>();
  EXPECT_EQ(s.GetCount(), 1);
  EXPECT_EQ(s.GetItem(0), cookie);
}

TEST(ZqTlsExtensionList, ClientHelloPadding) {
  struct TCase {
    int32_t HelloSize;  // header included, before padding
    bool WithPsk;
    int32_t Padding;  // -1: none
  };
  const TCase cases[] = {
      {300, false, 208}, {507, false, 1}, {508, false, -1}, {600, false, -1}, {300, true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.HelloSize);
    TTLSHelloExtensions l;
    auto* unknown = AddNew<TTLSUnknownExtension>(l);
    unknown->ExtensionType = 0x4444;
    const int32_t pskSize = c.WithPsk ? 4 + 4 : 0;  // empty identities and binders
    if (c.WithPsk) AddNew<TTLSPreSharedKeyExtension>(l);
    unknown->Data.assign(static_cast<size_t>(c.HelloSize - 4 - 2 - 4 - pskSize), 0x11);
    for (int round = 0; round < 2; ++round) {  // a second write drops the old padding first
      THandshakeMessage m;
      m.Init(HT::htClientHello);
      l.WriteExtensions(m, false, P::spTls12);
      auto* padding = l.Find<TTLSClientHelloPaddingExtension>();
      if (c.Padding < 0) {
        EXPECT_EQ(m.GetEndPos(), c.HelloSize);
        EXPECT_EQ(padding, nullptr);
        continue;
      }
      EXPECT_EQ(m.GetEndPos(), 512);
      ASSERT_NE(padding, nullptr);
      EXPECT_EQ(padding->PaddingLength, c.Padding);
      EXPECT_EQ(l.GetCount(), 2);
      const uint8_t* data = m.Data() + 512 - c.Padding;
      EXPECT_EQ(data[-4] << 8 | data[-3], 21);
      EXPECT_EQ(data[-2] << 8 | data[-1], c.Padding);
      EXPECT_EQ(std::count(data, data + c.Padding, 0), c.Padding);
    }
  }
  // A server's message is never padded; an empty list writes no block at all.
  TTLSHelloExtensions l;
  AddNew<TTLSExtendedMasterSecretExtension>(l);
  EXPECT_EQ(WriteBlock(l, true), Hex("0004 0017 0000"));
  TTLSHelloExtensions empty;
  EXPECT_TRUE(WriteBlock(empty, false).empty());
}

TEST(ZqTlsExtensionList, Tls13PlacementFilter) {
  TTLSHelloExtensions l;
  AddNew<TTLSKeyShareExtension>(l)->AddCurve(TZqECName::x25519);
  AddNew<TTLSSupportedVersionsExtension>(l);
  AddNew<TTLSServerNameExtension>(l);
  AddNew<TTLSMaxFragmentLengthExtension>(l);
  struct TCase {
    P Protocol;
    HT Kind;
    std::vector<uint16_t> Codes;
  };
  const TCase cases[] = {
      {P::spTls13, HT::htServerHello, {51, 43}},
      {P::spTls13, HT::htEncryptedExtensions, {0, 1}},
      {P::spTls12, HT::htServerHello, {51, 43, 0, 1}},
      {P::spTls13, HT::htCertificateRequest, {51, 43, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    EXPECT_EQ(BlockCodes(WriteBlock(l, true, c.Protocol, c.Kind)), c.Codes);
  }
}

// ---- Reading ----

TEST(ZqTlsExtensionList, ReaderKeepsOrderAndBoundsEveryExtension) {
  {  // two GREASE extensions read as one
    TTLSHelloExtensions l;
    ReadBlock(l, Hex("000D 0A0A 0000 0017 0000 FAFA 0001 00"), true);
    ASSERT_EQ(l.GetCount(), 2);
    EXPECT_EQ(l.GetItem(0)->GetInternalType(), ET::etGrease);
    EXPECT_EQ(l.GetItem(1)->GetInternalType(), ET::etExtendedMasterSecret);
  }
  {  // two server_name extensions: the first stays, the second fails
    TTLSHelloExtensions l;
    ExpectZqCode([&] { ReadBlock(l, Hex("0008 0000 0000 0000 0000"), false); },
                 Code::seExtensionClassDuplicated);
    EXPECT_EQ(l.GetCount(), 1);
  }
  {  // a status_request with a responder list leaves the next extension intact
    TTLSHelloExtensions l;
    ReadBlock(l, Hex("0015 0005 000B 01 0004 0002 ABCD 0002 EEFF   002B 0002 0304"), false);
    ASSERT_EQ(l.GetCount(), 2);
    auto* v = l.Find<TTLSSupportedVersionsExtension>();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->SelectedVersion, P::spTls13);
  }
  {  // an unknown code is kept and written back byte for byte
    const TBytes block = Hex("0009 4444 0005 0102030405");
    TTLSHelloExtensions l;
    ReadBlock(l, block, true);
    auto* u = dynamic_cast<TTLSUnknownExtension*>(l.GetItem(0));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->GetExtensionType(), 0x4444);
    EXPECT_EQ(u->Data, Hex("0102030405"));
    EXPECT_EQ(WriteBlock(l, true), block);
  }
  {  // a message without a block reads nothing; bytes after the block stay for the caller
    TTLSHelloExtensions l;
    ReadBlock(l, {}, true);
    EXPECT_EQ(l.GetCount(), 0);
    const TBytes msg = test::Framed(Hex("0004 0017 0000 AABB"));
    THandshakeMessage r(msg, 0);
    l.ReadExtensions(r, true);
    EXPECT_EQ(r.Remaining(), 2);
  }
  // Declared lengths that run past the block or the message.
  const char* bad[] = {
      "0028 0000 012C 00",            // 300 declared bytes in a 40-byte block (and message)
      "0028 0017 0000",               // a block past its message
      "0006 0017 0000 0017 0001 00",  // the second extension ends past the block
      "0003 0017 00",                 // an extension header cut by the block's end
      "0001",                         // a block length cut short
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    TBytes body = Hex(b);
    if (std::string_view(b).starts_with("0028 0000")) body.resize(42);
    TTLSHelloExtensions l;
    ExpectZqCode([&] { ReadBlock(l, body, true); }, Code::seInvalidMessage);
  }
}

TEST(ZqTlsExtensionList, AssignMakesDeepCopiesInOrder) {
  TTLSHelloExtensions src;
  AddNew<TTLSServerNameExtension>(src)->ServerNames = {"a", "b"};
  AddNew<TTLSSupportedGroupsExtension>(src)->AddCurve(TZqECName::secp256r1);
  AddNew<TTLSCookieExtension>(src)->Cookie = {1, 2};
  TTLSHelloExtensions dst;
  AddNew<TTLSExtendedMasterSecretExtension>(dst);
  dst.Assign(src);
  ASSERT_EQ(dst.GetCount(), 3);
  EXPECT_NE(dst.GetItem(0), src.GetItem(0));
  EXPECT_EQ(dst.Find<TTLSServerNameExtension>()->ServerNames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dst.Find<TTLSSupportedGroupsExtension>()->GetGroup(0), G::kex_secp256r1);
  EXPECT_EQ(dst.Find<TTLSCookieExtension>()->Cookie, (TBytes{1, 2}));
  EXPECT_EQ(WriteBlock(dst, false), WriteBlock(src, false));
}

// ---- Extension data ----

TEST(ZqTlsExtensionTypes, ReadChecks) {
  struct TCase {
    uint16_t Code;
    const char* Data;
    bool IsServer;
    bool Fails;
  };
  const TCase cases[] = {
      {28, "003F", true, true},
      {28, "4002", true, true},
      {28, "0040", true, false},
      {28, "4001", true, false},
      {1, "00", true, true},
      {1, "05", true, true},
      {1, "01", true, false},
      {1, "04", true, false},
      {23, "00", true, true},
      {23, "", true, false},
      {42, "0000", true, true},
      {42, "", true, false},
      {42, "00000400", true, false},
      {49, "01", true, true},
      {0x0A0A, "00", true, false},
      {0x0A0A, "0000", true, true},
      {0, "0004 01 0001 61", true, true},
      {43, "0303", false, true},
      {43, "7F1C", false, false},
      {43, "0304", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " " + c.Data);
    TTLSHelloExtensions l;
    const TBytes block = OneExtension(c.Code, Hex(c.Data));
    if (c.Fails)
      ExpectZqCode([&] { ReadBlock(l, block, c.IsServer); }, Code::seWrongExtensionData);
    else
      EXPECT_NO_THROW(ReadBlock(l, block, c.IsServer));
  }
  TTLSRecordSizeLimitExtension r;
  ExpectZqCode([&] { r.SetRecordSizeLimit(16386); }, Code::seWrongExtensionData);
  r.SetRecordSizeLimit(64);
  EXPECT_EQ(DataOf(r, false), Hex("0040"));
  TTLSMaxFragmentLengthExtension mfl;
  EXPECT_EQ(mfl.GetMaxFragmentLengthBytes(), 512);
  mfl.MaxFragmentLength = TZqMaxFragmentLengthType::mfl_2_12;
  EXPECT_EQ(DataOf(mfl, false), Hex("04"));
  EXPECT_EQ(mfl.GetMaxFragmentLengthBytes(), 4096);
  mfl.MaxFragmentLength = static_cast<TZqMaxFragmentLengthType>(7);
  EXPECT_EQ(mfl.GetMaxFragmentLengthBytes(), 16384);
  ExpectZqCode([&] { DataOf(mfl, false); }, Code::seInvalidInputArgs);
}

TEST(ZqTlsExtensionTypes, VersionsModesNamesAndFormats) {
  TTLSSupportedVersionsExtension v;
  v.Versions = {P::spTls12, P::spTls13};
  EXPECT_EQ(DataOf(v, false), Hex("06 0304 7F1C 0303"));
  EXPECT_EQ(DataOf(v, true), Hex("0304"));
  TTLSHelloExtensions l;
  ReadBlock(l, OneExtension(43, Hex("04 7F1C 0303")), true);
  EXPECT_EQ(l.Find<TTLSSupportedVersionsExtension>()->Versions, TZqSSLProtocols{P::spTls12});
  l.Clear();
  ReadBlock(l, OneExtension(43, Hex("0A 0304 0302 0301 0300 0A0A")), true);
  EXPECT_EQ(l.Find<TTLSSupportedVersionsExtension>()->Versions,
            (TZqSSLProtocols{P::spTls13, P::spTls11, P::spTls1}));

  using M = TZqPskKeyExchangeMode;
  TTLSPskKeyExchangeModesExtension modes;
  EXPECT_EQ(DataOf(modes, false), Hex("02 00 01"));
  modes.Modes = {M::kemPskWithECDHE};
  EXPECT_EQ(DataOf(modes, false), Hex("01 01"));
  modes.Modes = {M::kemPskOnly};
  EXPECT_EQ(DataOf(modes, false), Hex("01 00"));
  l.Clear();
  ReadBlock(l, OneExtension(45, Hex("03 01 07 01")), true);
  EXPECT_EQ(l.Find<TTLSPskKeyExchangeModesExtension>()->Modes,
            TZqPskKeyExchangeModes{M::kemPskWithECDHE});

  TTLSServerNameExtension sn;
  EXPECT_EQ(DataOf(sn, false), Hex("0003 00 0000"));  // one empty name
  sn.ServerNames = {"localhost", "\xC3\xA9"};
  const TBytes names = DataOf(sn, false);
  EXPECT_EQ(names, Concat({Hex("0011 00 0009"), TBytes{'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't'},
                           Hex("00 0002 C3A9")}));
  EXPECT_TRUE(DataOf(sn, true).empty());
  l.Clear();
  ReadBlock(l, OneExtension(0, names), true);
  EXPECT_EQ(l.Find<TTLSServerNameExtension>()->ServerNames, sn.ServerNames);

  TTLSApplicationLayerProtocolNegotiationExtension alpn;
  alpn.Protocols = {"h2", "http/1.1"};
  const TBytes a = DataOf(alpn, false);
  EXPECT_EQ(a, Concat({Hex("000C 02"), TBytes{'h', '2'}, Hex("08"),
                       TBytes{'h', 't', 't', 'p', '/', '1', '.', '1'}}));
  l.Clear();
  ReadBlock(l, OneExtension(16, a), false);
  EXPECT_EQ(l.Find<TTLSApplicationLayerProtocolNegotiationExtension>()->Protocols, alpn.Protocols);

  TTLSEllipticCurvePointFormatsExtension pf;
  pf.Formats = {TZqECPointFormat::ecpfAnsiX962CompressedPrime};
  EXPECT_EQ(DataOf(pf, true), Hex("01 00"));
  l.Clear();
  ReadBlock(l, OneExtension(11, Hex("03 00 02 09")), false);
  EXPECT_EQ(l.Find<TTLSEllipticCurvePointFormatsExtension>()->Formats,
            (TZqECPointFormats{TZqECPointFormat::ecpfUncompressed,
                               TZqECPointFormat::ecpfAnsiX962CompressedChar2}));

  TTLSEarlyDataExtension ed;
  EXPECT_TRUE(DataOf(ed, false).empty());
  ed.MaxEarlyDataSize = 0x4000;
  EXPECT_EQ(DataOf(ed, true), Hex("00004000"));
  TTLSCertificateStatusRequestExtension sr;
  EXPECT_EQ(DataOf(sr, false), Hex("01 00000000"));
  l.Clear();
  EXPECT_NO_THROW(ReadBlock(l, OneExtension(5, {}), false));  // a server's acknowledgement
}

TEST(ZqTlsExtensionTypes, RenegotiationInfo) {
  const TBytes cvd = Hex("0102030405060708090A0B0C");
  const TBytes svd = Hex("F1F2F3F4F5F6F7F8F9FAFBFC");
  TTLSRenegotiationIndicationExtension own;
  EXPECT_EQ(DataOf(own, false), Hex("00"));
  own.SetRenegotiating();
  own.SetClientVerifyData(cvd);
  own.SetServerVerifyData(svd);
  EXPECT_EQ(DataOf(own, false), Concat({Hex("0C"), cvd}));
  EXPECT_EQ(DataOf(own, true), Concat({Hex("18"), cvd, svd}));

  // What a client reads from a server and a server from a client.
  auto read = [](const TBytes& Data, bool IsServer) {
    TTLSHelloExtensions l;
    ReadBlock(l, OneExtension(0xFF01, Data), IsServer);
    auto copy = std::make_unique<TTLSRenegotiationIndicationExtension>();
    copy->Assign(*l.Find<TTLSRenegotiationIndicationExtension>());
    return copy;
  };
  struct TCase {
    const char* Name;
    bool Renegotiating, Secure, IsServer;
    TBytes Received;
    bool Ok;
    Code Error;
  };
  const TCase cases[] = {
      {"initial, empty", false, false, false, Hex("00"), true, Code::seInternalError},
      {"initial, non-empty", false, false, false, Concat({Hex("18"), cvd, svd}), false,
       Code::seInvalidMessage},
      {"renegotiating without it", true, false, true, Concat({Hex("0C"), cvd}), false,
       Code::seRenegotiationDenied},
      {"server, right", true, true, true, Concat({Hex("0C"), cvd}), true, Code::seInternalError},
      {"server, empty", true, true, true, Hex("00"), false, Code::seInvalidMessage},
      {"server, wrong", true, true, true, Concat({Hex("0C"), svd}), false,
       Code::seInvalidRenegotiationInfo},
      {"client, right", true, true, false, Concat({Hex("18"), cvd, svd}), true,
       Code::seInternalError},
      {"client, wrong server half", true, true, false, Concat({Hex("18"), cvd, cvd}), false,
       Code::seInvalidRenegotiationInfo},
      {"client, short", true, true, false, Concat({Hex("0C"), cvd}), false,
       Code::seInvalidRenegotiationInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTLSRenegotiationIndicationExtension local;
    local.IsServer = c.IsServer;
    local.Renegotiating = c.Renegotiating;
    local.SecureRenegotiation = c.Secure;
    local.SetClientVerifyData(cvd);
    local.SetServerVerifyData(svd);
    auto received = read(c.Received, c.IsServer);
    if (c.Ok) {
      local.Check(*received);
      EXPECT_TRUE(local.SecureRenegotiation);
    } else {
      ExpectZqCode([&] { local.Check(*received); }, c.Error);
    }
  }
}

TEST(ZqTlsExtensionTypes, SignatureSchemesAndGroups) {
  using S = TZqSSLSignatureScheme;
  auto def = TTLSSignatureAlgorithmsExtension::CreateDefault();
  EXPECT_EQ(DataOf(*def, false),
            Hex("001A 0401 0501 0601 0403 0503 0603 0804 0805 0806 0809 080A 080B 0807"));
  def->Add(S::ssRSA_PKCS1_SHA1);
  EXPECT_EQ(def->GetScheme(13), S::ssRSA_PKCS1_SHA1);

  TTLSSignatureAlgorithmsExtension s;
  s.AddByHashAndSignature(TZqHashAlgorithm::haSHA2_256, TZqAsymmetricAlgorithm::aaRSA);
  s.AddByHashAndSignature(TZqHashAlgorithm::haNone, TZqAsymmetricAlgorithm::aaEC);
  EXPECT_EQ(DataOf(s, false), Hex("0004 0401 0807"));
  try {
    s.AddByHashAndSignature(TZqHashAlgorithm::haSHA2_256, TZqAsymmetricAlgorithm::aaRSA);
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Message, "KEx named group is duplicated");
  }
  ExpectZqCode(
      [&] { s.AddByHashAndSignature(TZqHashAlgorithm::haMD5, TZqAsymmetricAlgorithm::aaRSA); },
      Code::seInvalidSignatureSchemeAlgorithm);
  try {
    s.GetScheme(99);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (99)");
  }
  // Reading skips unknown codes and keeps duplicates; the cert variant has its own code.
  TTLSHelloExtensions l;
  ReadBlock(l, Concat({OneExtension(50, Hex("0008 0403 9999 0403 0201"))}), true);
  auto* cert = l.Find<TTLSSignatureAlgorithmsCertExtension>();
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->GetExtensionType(), 50);
  ASSERT_EQ(cert->GetCount(), 3);
  EXPECT_EQ(cert->GetScheme(2), S::ssRSA_PKCS1_SHA1);

  TTLSSupportedGroupsExtension g;
  g.AddCurve(TZqECName::x25519);
  g.AddFiniteFieldGroup(TZqFiniteFieldGroupType::ffDHE2048);
  g.AddGroup(G::kex_secp256r1);
  ExpectZqCode([&] { g.AddGroup(G::kex_ffDHE2048); }, Code::seDuplicateKExNamedGroup);
  EXPECT_EQ(DataOf(g, false), Hex("0006 001D 0100 0017"));
  g.GreaseType = TZqGreaseType::gt3A3A;
  EXPECT_EQ(DataOf(g, false), Hex("0008 3A3A 001D 0100 0017"));
  l.Clear();
  ReadBlock(l, OneExtension(10, Hex("000A 3A3A 001D 001D 0104 0019")), true);
  auto* read = l.Find<TTLSSupportedGroupsExtension>();
  ASSERT_EQ(read->GetCount(), 4);
  EXPECT_EQ(read->GetGroup(3), G::kex_secp521r1);
  EXPECT_THROW(read->GetGroup(4), Exception);
}

// ---- Key shares ----

TBytes ShareEntry(uint16_t Group, const TBytes& Key) {
  return Concat({TBytes{static_cast<uint8_t>(Group >> 8), static_cast<uint8_t>(Group),
                        static_cast<uint8_t>(Key.size() >> 8), static_cast<uint8_t>(Key.size())},
                 Key});
}

TBytes ClientShares(const TBytes& Entries) {
  return Concat(
      {TBytes{static_cast<uint8_t>(Entries.size() >> 8), static_cast<uint8_t>(Entries.size())},
       Entries});
}

TTLSKeyShareExtension* ReadShare(TTLSHelloExtensions& L, const TBytes& Data, bool IsServer) {
  L.Clear();
  ReadBlock(L, OneExtension(51, Data), IsServer);
  return L.Find<TTLSKeyShareExtension>();
}

TEST(ZqTlsKeyShare, ReaderForms) {
  TZqKey peer;
  peer.GenerateEC(TZqECName::x25519, ZqRandom());
  const TBytes x = peer.GetPublicPoint();
  TTLSHelloExtensions l;

  // A server reads a ClientHello's list, skipping GREASE.
  auto* s =
      ReadShare(l, ClientShares(Concat({ShareEntry(0x1A1A, Hex("00")), ShareEntry(29, x)})), true);
  ASSERT_EQ(s->GetCount(), 1);
  EXPECT_EQ(s->GetGroup(0), G::kex_x25519);
  EXPECT_EQ(s->GetPeerPoint(0)->Raw, x);
  EXPECT_EQ(s->GetKey(0), nullptr);  // a received share holds the peer's point only
  // Unknown groups are skipped too; a repeated group is refused.
  EXPECT_EQ(
      ReadShare(l, ClientShares(Concat({ShareEntry(0x0999, Hex("0102")), ShareEntry(29, x)})), true)
          ->GetCount(),
      1);
  ExpectZqCode(
      [&] {
        ReadShare(l, ClientShares(Concat({ShareEntry(29, x), ShareEntry(29, x)})), true);
      },
      Code::seDuplicateKExNamedGroup);

  // A client reads exactly one known entry.
  EXPECT_EQ(ReadShare(l, ShareEntry(29, x), false)->GetCount(), 1);
  const TBytes two = TBigInteger(2).GetBigEndianBytes(256);
  ExpectZqCode(
      [&] {
        ReadShare(l, Concat({ShareEntry(29, x), ShareEntry(256, two)}), false);
      },
      Code::seInvalidEllipticCurveName);
  ExpectZqCode([&] { ReadShare(l, ShareEntry(0x0999, x), false); },
               Code::seInvalidEllipticCurveName);
  // A HelloRetryRequest names the group alone.
  auto* hrr = ReadShare(l, Hex("0017"), false);
  ASSERT_EQ(hrr->GetCount(), 1);
  EXPECT_EQ(hrr->GetGroup(0), G::kex_secp256r1);
  EXPECT_EQ(hrr->GetPeerPoint(0), nullptr);
  // A key_exchange running past the share's data.
  ExpectZqCode([&] { ReadShare(l, Hex("001D 0021 01"), false); }, Code::seWrongExtensionData);
}

TEST(ZqTlsKeyShare, PeerPointsAreChecked) {
  TZqKey p256;
  p256.GenerateEC(TZqECName::secp256r1, ZqRandom());
  TBytes off = p256.GetPublicPoint();
  off.back() ^= 1;  // Y + 1 or Y - 1: off the curve
  TZqKey x;
  x.GenerateEC(TZqECName::x25519, ZqRandom());
  TBytes shortX = x.GetPublicPoint();
  shortX.pop_back();
  TBytes longX = x.GetPublicPoint();
  longX.push_back(0);
  const TBytes cases[] = {ShareEntry(23, off), ShareEntry(23, Hex("00")), ShareEntry(23, {}),
                          ShareEntry(29, shortX), ShareEntry(29, longX)};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i++);
    TTLSHelloExtensions l;
    ExpectZqCode([&] { ReadShare(l, c, false); }, Code::seWrongECPointFormat);
  }
  TTLSHelloExtensions l;
  EXPECT_EQ(ReadShare(l, ShareEntry(23, p256.GetPublicPoint()), false)->GetCount(), 1);
}

TEST(ZqTlsKeyShare, FiniteFieldShares) {
  const TBigInteger& p = GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType::ffDHE2048);
  TTLSKeyShareExtension own;
  own.AddFiniteFieldGroup(TZqFiniteFieldGroupType::ffDHE2048);
  ASSERT_NE(own.GetPrivateValue(0), nullptr);
  EXPECT_LE(own.GetPrivateValue(0)->BitCount(), 1024);
  EXPECT_TRUE(own.GetPublicValue(0)->Equals(
      TBigInteger::ModPow(TBigInteger(2), *own.GetPrivateValue(0), p)));
  const TBytes data = DataOf(own, true);  // the server form: one entry
  ASSERT_EQ(data.size(), 4u + 256u);
  EXPECT_EQ(data[0] << 8 | data[1], 256);
  EXPECT_EQ(data[2] << 8 | data[3], 256);
  EXPECT_EQ(TBytes(data.begin() + 4, data.end()), own.GetPublicValue(0)->GetBigEndianBytes(256));

  // Peer values: 1 < y < p - 1.
  struct TCase {
    TBigInteger Y;
    bool Ok;
  };
  const TCase cases[] = {{TBigInteger(0), false},
                         {TBigInteger(1), false},
                         {TBigInteger(2), true},
                         {TBigInteger::Subtract(p, 2), true},
                         {TBigInteger::Subtract(p, 1), false},
                         {p, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Y.ToString(16));
    TTLSHelloExtensions l;
    const TBytes entry = ShareEntry(256, c.Y.GetBigEndianBytes(256));
    if (c.Ok) {
      auto* s = ReadShare(l, entry, false);
      EXPECT_TRUE(s->GetPublicValue(0)->Equals(c.Y));
    } else {
      ExpectZqCode([&] { ReadShare(l, entry, false); }, Code::seWrongExtensionData);
    }
  }
  // A value of the wrong size (not left-padded).
  TTLSHelloExtensions l;
  ExpectZqCode([&] { ReadShare(l, ShareEntry(256, Hex("02")), false); },
               Code::seWrongExtensionData);
}

TEST(ZqTlsKeyShare, FreshPairsForCopiesAndAfterAReset) {
  TTLSKeyShareExtension own;
  own.AddCurve(TZqECName::x25519);
  own.AddCurve(TZqECName::secp256r1);
  own.GreaseType = TZqGreaseType::gt2A2A;
  const TBytes first = DataOf(own, false);
  EXPECT_EQ(first.size(), 2u + 5u + 4u + 32u + 4u + 65u);
  EXPECT_EQ(TBytes(first.begin(), first.begin() + 7), Hex("006E 2A2A 0001 00"));
  EXPECT_EQ(DataOf(own, false), first);  // the same pairs until reset

  TTLSKeyShareExtension copy;
  copy.Assign(own);
  EXPECT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.GetKey(0), nullptr);
  const TBytes copied = DataOf(copy, false);
  EXPECT_EQ(copied.size(), first.size());
  EXPECT_NE(copied, first);

  own.ResetKeys();
  EXPECT_EQ(own.GetCount(), 2);
  EXPECT_EQ(own.GetKey(1), nullptr);
  const TBytes again = DataOf(own, false);
  EXPECT_EQ(again.size(), first.size());
  EXPECT_NE(TBytes(again.begin() + 11, again.begin() + 43),
            TBytes(first.begin() + 11, first.begin() + 43));

  // The server's HelloRetryRequest form: the group only.
  TTLSKeyShareExtension hrr;
  hrr.AddCurve(TZqECName::secp384r1);
  hrr.SelectedGroupOnly = true;
  EXPECT_EQ(DataOf(hrr, true), Hex("0018"));
  hrr.SelectedGroupOnly = false;
  EXPECT_EQ(DataOf(hrr, true).size(), 4u + 97u);

  // Clear keeps SelectedGroupOnly and drops GREASE; duplicates are refused.
  own.SelectedGroupOnly = true;
  own.Clear();
  EXPECT_EQ(own.GetCount(), 0);
  EXPECT_TRUE(own.SelectedGroupOnly);
  EXPECT_EQ(own.GreaseType, TZqGreaseType::gtNone);
  hrr.AddFiniteFieldGroup(TZqFiniteFieldGroupType::ffDHE2048);
  ExpectZqCode([&] { hrr.AddGroup(G::kex_secp384r1); }, Code::seDuplicateKExNamedGroup);
  try {
    hrr.GetGroup(2);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (2)");
  }
}

// ---- pre_shared_key ----

int64_t gNow = 0;
int64_t TestNow() { return gNow; }

TEST(ZqTlsPreSharedKey, ClientIdentitiesAgesAndBinders) {
  TTLSPreSharedKeyExtension psk;
  psk.Now = &TestNow;
  TZqNewSessionTicket t;
  t.CreationTime = 1000;
  t.Lifetime = 600;
  t.AgeAdd = 0xFFFFFF00;
  t.Ticket = Hex("AABBCC");
  psk.AddIdentity(t);
  t.Ticket = Hex("DD");
  t.AgeAdd = 5;
  psk.AddIdentity(t);
  ASSERT_EQ(psk.IdentityCount(), 2);
  EXPECT_EQ(psk.GetIdentityBytes(1), Hex("DD"));

  gNow = 1001;
  const TBytes data = DataOf(psk, false);
  // identities: (ticket, age * 1000 + AgeAdd) x 2; binders: 2 x 32 zero bytes.
  EXPECT_EQ(TBytes(data.begin(), data.begin() + 18),
            Hex("0010 0003 AABBCC 000002E8 0001 DD 000003ED"));
  EXPECT_EQ(TBytes(data.begin() + 18, data.begin() + 21), Hex("0042 20"));
  EXPECT_EQ(data.size(), 18u + 2u + 2u * 33u);
  psk.BinderHashAlgorithm = TZqHashAlgorithm::haSHA2_384;
  EXPECT_EQ(DataOf(psk, false).size(), 18u + 2u + 2u * 49u);

  gNow = 1600;  // age = lifetime: still offered
  EXPECT_NO_THROW(DataOf(psk, false));
  gNow = 1601;
  try {
    DataOf(psk, false);
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Message, "Sesion ticket time expired");
  }
  psk.SelectedIdentity = 1;
  EXPECT_EQ(DataOf(psk, true), Hex("0001"));
}

TEST(ZqTlsPreSharedKey, ServerReadsIdentitiesWithBinders) {
  const TBytes identities = Hex("0010 0003 AABBCC 000002E8 0001 DD 000003ED");
  TTLSHelloExtensions l;
  ReadBlock(l, OneExtension(41, Concat({identities, Hex("0006 02 0102 02 0304")})), true);
  auto* psk = l.Find<TTLSPreSharedKeyExtension>();
  ASSERT_EQ(psk->IdentityCount(), 2);
  auto* id0 = dynamic_cast<TZqNewSessionTicketExt*>(psk->GetIdentity(0));
  ASSERT_NE(id0, nullptr);
  EXPECT_EQ(id0->Ticket, Hex("AABBCC"));
  EXPECT_EQ(id0->Lifetime, 0x2E8u);
  EXPECT_EQ(id0->Binder, Hex("0102"));
  EXPECT_EQ(psk->GetIdentity(1)->Binder, Hex("0304"));

  // A copy holds its own identities of the same class.
  TTLSPreSharedKeyExtension copy;
  copy.Assign(*psk);
  EXPECT_EQ(copy.IdentityCount(), 2);
  EXPECT_NE(copy.GetIdentity(0), psk->GetIdentity(0));
  EXPECT_NE(dynamic_cast<TZqNewSessionTicketExt*>(copy.GetIdentity(0)), nullptr);
  TTLSHelloExtensions l2;
  EXPECT_THROW(
      ReadBlock(l2, OneExtension(41, Concat({identities, Hex("0009 02 0102 02 0304 02 0506")})),
                true),
      EListError);
  l2.Clear();
  ReadBlock(l2, OneExtension(41, Hex("0001")), false);
  EXPECT_EQ(l2.Find<TTLSPreSharedKeyExtension>()->SelectedIdentity, 1);
}

}  // namespace
}  // namespace tvx
