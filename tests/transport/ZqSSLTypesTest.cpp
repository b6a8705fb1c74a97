// The TLS vocabulary: negotiation and wire-code helpers, the 47 cipher definitions against the
// naming rules, the suite collection's text form, sessions and tickets, the finite-field group
// primes and the asynchronous result.
#include "transport/tls/ZqSSLTypes.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/CLRClasses.h"
#include "transport/base/ZqAlgorithmSupport.h"

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;
using H = TZqHashAlgorithm;

TEST(ZqSSLVersionHelper, NegotiationVersionsAndBounds) {
  struct TCase {
    TZqSSLProtocols Protocols;
    P Offered;
    bool Found;
    P Expected;
  };
  const TCase cases[] = {
      {{P::spTls11, P::spTls12}, P::spTls1, false, P::spSsl3},
      {{P::spTls11, P::spTls12}, P::spTls13, true, P::spTls12},
      {{P::spTls11, P::spTls12}, P::spTls12, true, P::spTls12},
      {{P::spSsl3, P::spTls13}, P::spTls12, true, P::spSsl3},
      {{P::spSsl3}, P::spSsl3, true, P::spSsl3},
      {{P::spTls1}, P::spSsl3, false, P::spSsl3},
      {{}, P::spTls13, false, P::spSsl3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Offered));
    P got = P::spSsl3;
    EXPECT_EQ(TZqSSLVersionHelper::TryNegotiateProtocol(c.Protocols, c.Offered, got), c.Found);
    if (c.Found) {
      EXPECT_EQ(got, c.Expected);
      EXPECT_EQ(TZqSSLVersionHelper::NegotiateProtocol(c.Protocols, c.Offered), c.Expected);
    } else {
      try {
        TZqSSLVersionHelper::NegotiateProtocol(c.Protocols, c.Offered);
        ADD_FAILURE() << "no protocol should be agreed";
      } catch (const EZqError& e) {
        EXPECT_EQ(e.Code, TZqErrorCode::seNotAgreeOnProtocol);
      }
    }
  }

  const std::pair<TZqSSLVersionRec, P> versions[] = {
      {{3, 4}, P::spTls12}, {{3, 3}, P::spTls12}, {{3, 2}, P::spTls11}, {{3, 1}, P::spTls1},
      {{3, 0}, P::spSsl3},  {{2, 0}, P::spSsl3},  {{4, 0}, P::spTls12}};
  for (const auto& [v, p] : versions)
    EXPECT_EQ(TZqSSLVersionHelper::GetProtocolFromVersion(v), p)
        << int(v.Major) << "." << int(v.Minor);
  const std::pair<P, uint8_t> minors[] = {
      {P::spSsl3, 0}, {P::spTls1, 1}, {P::spTls11, 2}, {P::spTls12, 3}, {P::spTls13, 3}};
  for (const auto& [p, minor] : minors) {
    auto v = TZqSSLVersionHelper::GetVersionFromProtocol(p);
    EXPECT_EQ(v.Major, 3);
    EXPECT_EQ(v.Minor, minor);
  }

  EXPECT_EQ(TZqSSLVersionHelper::GetMinProtocol({}), P::spSsl3);
  EXPECT_EQ(TZqSSLVersionHelper::GetMaxProtocol({}), P::spSsl3);
  EXPECT_EQ(TZqSSLVersionHelper::GetMinProtocol({P::spTls13, P::spTls11}), P::spTls11);
  EXPECT_EQ(TZqSSLVersionHelper::GetMaxProtocol({P::spTls1, P::spTls12}), P::spTls12);
}

TEST(ZqSSLHelpers, CompressionAndWireCodes) {
  EXPECT_EQ(TZqCompressionHelper::MethodToCompression(0), TZqCompression::csNone);
  EXPECT_EQ(TZqCompressionHelper::MethodToCompression(1), TZqCompression::csRequired);
  for (int m : {2, 64, 255}) {
    try {
      TZqCompressionHelper::MethodToCompression(static_cast<uint8_t>(m));
      ADD_FAILURE() << m;
    } catch (const EZqError& e) {
      EXPECT_EQ(e.Code, TZqErrorCode::seInvalidCompressionAlgorithm);
    }
  }
  TBytes methods{9, 9, 9};
  TZqCompressionHelper::GetCompressionMethods(methods, TZqCompression::csNone);
  EXPECT_EQ(methods, (TBytes{0}));
  TZqCompressionHelper::GetCompressionMethods(methods, TZqCompression::csAllowed);
  EXPECT_EQ(methods, (TBytes{0, 1}));
  TZqCompressionHelper::GetCompressionMethods(methods, TZqCompression::csRequired);
  EXPECT_EQ(methods, (TBytes{0, 1}));

  // Every byte: a known code maps to its value and back, everything else to the fallback.
  for (int b = 0; b < 256; ++b) {
    auto v = static_cast<uint8_t>(b);
    auto ct = TZqLayersHelper::ContentTypeFromByte(v);
    if (b >= 20 && b <= 24)
      EXPECT_EQ(TZqLayersHelper::ContentTypeToByte(ct), v);
    else
      EXPECT_EQ(ct, TZqContentType::ctUnknown) << b;
    auto ht = TZqLayersHelper::HandshakeTypeFromByte(v);
    if (ht != TZqHandshakeType::htNothing) {
      EXPECT_EQ(TZqLayersHelper::HandshakeTypeToByte(ht), v);
    }
  }
  const std::pair<uint8_t, TZqHandshakeType> handshakes[] = {
      {0, TZqHandshakeType::htHelloRequest},
      {1, TZqHandshakeType::htClientHello},
      {3, TZqHandshakeType::htNothing},
      {4, TZqHandshakeType::htNewSessionTicket},
      {20, TZqHandshakeType::htFinished},
      {24, TZqHandshakeType::htKeyUpdate},
      {204, TZqHandshakeType::htChangeCipherSpec},
      {254, TZqHandshakeType::htMessageHash},
      {255, TZqHandshakeType::htNothing},
      {100, TZqHandshakeType::htNothing}};
  for (const auto& [b, t] : handshakes)
    EXPECT_EQ(TZqLayersHelper::HandshakeTypeFromByte(b), t) << int(b);
  EXPECT_EQ(TZqLayersHelper::ContentTypeFromByte(23), TZqContentType::ctApplicationData);
  EXPECT_EQ(TZqLayersHelper::ContentTypeFromByte(21), TZqContentType::ctAlert);
  EXPECT_EQ(TZqLayersHelper::AlertDescriptionToByte(TZqAlertDescription::adNoApplicationProtocol),
            120);
  EXPECT_EQ(TZqLayersHelper::AlertDescriptionToByte(TZqAlertDescription::adDecodeError), 50);
  // RFC 8446 4.1.3: the HelloRetryRequest random is SHA-256("HelloRetryRequest").
  auto hrr = CipherFactory::CreateHash(H::haSHA2_256)
                 ->ComputeHash(std::span<const uint8_t>(
                     reinterpret_cast<const uint8_t*>("HelloRetryRequest"), 17));
  EXPECT_TRUE(std::equal(hrr.begin(), hrr.end(), cZqHelloRetryRequestRandom.begin()));
}

// The cipher definition each suite's name implies. SHA-256/384 CBC suites are TLS 1.2 only
// (RFC 5246, 5289); ECDHE suites are never SSL 3.0 (RFC 4492).
struct TExpectedDefinition {
  const char* CipherClass = nullptr;
  TCipherMode Mode = cmCBC;
  int32_t KeyLength = 0;
  int32_t IVLength = 0;
  H Hash = H::haSHA1;
  TZqSSLProtocols Protocols;
};

bool Has(const std::string& Name, const char* Part) { return Name.find(Part) != std::string::npos; }
bool EndsWith(const std::string& Name, const char* Tail) {
  std::string t(Tail);
  return Name.size() >= t.size() && Name.compare(Name.size() - t.size(), t.size(), t) == 0;
}

TExpectedDefinition ExpectedFromName(const std::string& Name) {
  TExpectedDefinition d;
  if (Name == "None") return d;
  const bool tls13 = Name.rfind("AES_", 0) == 0 || Name.rfind("CHACHA20", 0) == 0;
  const bool ecdhe = Name.rfind("ECDHE_", 0) == 0;
  if (Has(Name, "RC4_128"))
    d = {"TCipher_RC4", cmECB, 16, 0, H::haSHA1, {}};
  else if (Has(Name, "3DES_168"))
    d = {"TCipher_3DES", cmCBC, 24, 8, H::haSHA1, {}};
  else if (Has(Name, "DES_56"))
    d = {"TCipher_1DES", cmCBC, 8, 8, H::haSHA1, {}};
  else if (Has(Name, "CHACHA20_POLY1305"))
    d = {"TCipher_Chacha20Poly1305", cmGCM, 32, 12, H::haSHA1, {}};
  else if (Has(Name, "AES_128"))
    d = {"TCipher_Rijndael", Has(Name, "GCM") ? cmGCM : cmCBC, 16, 16, H::haSHA1, {}};
  else if (Has(Name, "AES_256"))
    d = {"TCipher_Rijndael", Has(Name, "GCM") ? cmGCM : cmCBC, 32, 16, H::haSHA1, {}};
  if (Has(Name, "AES") && Has(Name, "GCM")) d.IVLength = tls13 ? 12 : 4;
  d.Hash = EndsWith(Name, "MD5")      ? H::haMD5
           : EndsWith(Name, "SHA256") ? H::haSHA2_256
           : EndsWith(Name, "SHA384") ? H::haSHA2_384
                                      : H::haSHA1;
  if (tls13)
    d.Protocols = {P::spTls13};
  else if (d.Mode == cmGCM || d.Hash == H::haSHA2_256 || d.Hash == H::haSHA2_384)
    d.Protocols = {P::spTls12};
  else if (d.Mode == cmECB)
    d.Protocols = ecdhe ? TZqSSLProtocols{P::spTls1} : TZqSSLProtocols{P::spSsl3, P::spTls1};
  else if (Has(Name, "_DES_56"))
    d.Protocols = {P::spSsl3, P::spTls1, P::spTls11};
  else
    d.Protocols = ecdhe ? TZqSSLProtocols{P::spTls1, P::spTls11, P::spTls12}
                        : TZqSSLProtocols{P::spSsl3, P::spTls1, P::spTls11, P::spTls12};
  return d;
}

TEST(ZqSSLCipherDefinitions, AllSuitesFollowTheNamingRules) {
  for (int32_t i = 0; i < cZqSSLCipherAlgorithmCount; ++i) {
    auto suite = static_cast<CA>(i);
    const std::string name = TCipherSuites::CipherAlgorithmToName(suite);
    SCOPED_TRACE(name);
    const auto& def = TCipherSuites::GetCipherDefinition(suite);
    const auto expected = ExpectedFromName(name);
    if (expected.CipherClass) {
      ASSERT_NE(def.CipherClass, nullptr);
      EXPECT_STREQ(def.CipherClass().ClassName(), expected.CipherClass);
    } else {
      EXPECT_EQ(def.CipherClass, nullptr);
    }
    EXPECT_EQ(def.Mode, expected.Mode);
    EXPECT_EQ(def.KeyLength, expected.KeyLength);
    EXPECT_EQ(def.IVLength, expected.IVLength);
    EXPECT_EQ(def.Hash, expected.Hash);
    EXPECT_EQ(def.Protocols.Bits(), expected.Protocols.Bits());
  }
  // The named examples, stated outright.
  const auto& gcm13 = TCipherSuites::GetCipherDefinition(CA::caAES_128_GCM_SHA256);
  EXPECT_EQ(gcm13.Mode, cmGCM);
  EXPECT_EQ(gcm13.KeyLength, 16);
  EXPECT_EQ(gcm13.IVLength, 12);
  EXPECT_EQ(gcm13.Protocols, (TZqSSLProtocols{P::spTls13}));
  EXPECT_EQ(TCipherSuites::GetCipherDefinition(CA::caECDHE_RSA_AES_128_GCM_SHA256).IVLength, 4);
  EXPECT_EQ(TCipherSuites::GetCipherDefinition(CA::caRSA_RC4_128_MD5).Protocols,
            (TZqSSLProtocols{P::spSsl3, P::spTls1}));
  EXPECT_EQ(TCipherSuites::GetCipherDefinition(CA::caDHE_RSA_AES_256_CBC_SHA256).Protocols,
            (TZqSSLProtocols{P::spTls12}));
  EXPECT_TRUE(TCipherSuites::GetCipherDefinition(CA::caNone).Protocols.Empty());
}

TEST(ZqSSLCipherSuites, TextFormRoundTrips) {
  TZqSSLCipherSuites suites(nullptr);
  suites.Add(CA::caAES_128_GCM_SHA256);
  suites.Add(CA::caRSA_AES_128_CBC_SHA);
  EXPECT_EQ(suites.GetAsString(), "AES_128_GCM_SHA256,RSA_AES_128_CBC_SHA");

  const char* texts[] = {" aes_128_gcm_sha256 , rsa_aes_128_cbc_sha ",
                         "tls_aes_128_gcm_sha256,TLS_RSA_WITH_AES_128_CBC_SHA",
                         "AES-128-GCM-SHA256,,RSA_AES_128_CBC_SHA,"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TZqSSLCipherSuites back(nullptr);
    back.SetAsString(text);
    TZqSSLCipherAlgorithmArray algorithms;
    back.GetCipherAlgorithms(algorithms);
    EXPECT_EQ(algorithms,
              (TZqSSLCipherAlgorithmArray{CA::caAES_128_GCM_SHA256, CA::caRSA_AES_128_CBC_SHA}));
  }
  try {
    suites.SetAsString("RSA_AES_128_CBC_SHA, NO_SUCH_SUITE");
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, TZqErrorCode::seInvalidCipherAlgorithm);
  }

  TZqSSLCipherSuites copy(nullptr);
  TZqSSLCipherSuites source(nullptr);
  source.Add(CA::caCHACHA20_POLY1305_SHA256);
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.GetItem(0)->CipherAlgorithm, CA::caCHACHA20_POLY1305_SHA256);
}

// A ticket class of its own, as the security options derive one.
class TTestTicket : public TZqNewSessionTicket {
 public:
  const TZqNewSessionTicketClass& GetClass() const override {
    return TZqNewSessionTicketClassOf<TTestTicket>::Instance();
  }
  void AssignTo(TPersistent& Dest) const override {
    TZqNewSessionTicket::AssignTo(Dest);
    if (auto* t = dynamic_cast<TTestTicket*>(&Dest)) t->Extra = Extra;
  }
  int Extra = 0;
};

void FillSession(TZqSSLSessionInfo& S) {
  S.SetResumable(true);
  S.CipherAlgorithm = CA::caECDHE_RSA_AES_256_GCM_SHA384;
  S.Compression = TZqCompression::csNone;
  S.Protocol = P::spTls12;
  S.SessionId = TBytes(32, 0x5A);
  S.SetMasterSecret(TBytes(48, 0xA5));
  S.ExtendedMasterSecret = true;
  S.TicketNonce = {1, 2};
  S.TicketNonceCounter = 7;
  auto plain = std::make_unique<TZqNewSessionTicket>();
  plain->CreationTime = 100;
  plain->Lifetime = 7200;
  plain->AgeAdd = 0xDEADBEEF;
  plain->Nonce = {9};
  plain->Ticket = {1, 2, 3};
  plain->Binder = {4};
  S.GetTickets().Add(std::move(plain));
  auto derived = std::make_unique<TTestTicket>();
  derived->Ticket = {7, 7};
  derived->Extra = 42;
  S.GetTickets().Add(std::move(derived));
}

TEST(ZqSSLSessionInfo, ResumableSwitchWipesSecrets) {
  TZqSSLSessionInfo s;
  FillSession(s);
  s.SetResumable(true);
  EXPECT_EQ(s.GetMasterSecret().size(), 48u);
  EXPECT_EQ(s.GetTickets().GetCount(), 2);

  s.SetResumable(false);
  s.SetResumable(true);
  EXPECT_TRUE(s.GetResumable());
  EXPECT_TRUE(s.GetMasterSecret().empty());
  EXPECT_EQ(s.GetTickets().GetCount(), 0);
  EXPECT_FALSE(s.ExtendedMasterSecret);
  EXPECT_EQ(s.SessionId.size(), 32u);  // only the secrets go

  // Replacing the secret keeps only the new bytes.
  s.SetMasterSecret(TBytes{1, 2, 3});
  s.SetMasterSecret(TBytes{4});
  EXPECT_EQ(s.GetMasterSecret(), (TBytes{4}));
}

TEST(ZqSSLSessionInfo, AssignCopiesDeepAndKeepsTicketClasses) {
  TZqSSLSessionInfo copy;
  {
    TZqSSLSessionInfo source;
    FillSession(source);
    copy.Assign(source);
    ASSERT_EQ(copy.GetTickets().GetCount(), 2);
    EXPECT_NE(copy.GetTickets().GetItem(0), source.GetTickets().GetItem(0));
    EXPECT_NE(copy.GetTickets().GetItem(1), source.GetTickets().GetItem(1));
    source.GetTickets().GetItem(0)->Ticket[0] = 99;
    source.SetResumable(false);
  }
  EXPECT_TRUE(copy.GetResumable());
  EXPECT_EQ(copy.CipherAlgorithm, CA::caECDHE_RSA_AES_256_GCM_SHA384);
  EXPECT_EQ(copy.Protocol, P::spTls12);
  EXPECT_EQ(copy.GetMasterSecret(), TBytes(48, 0xA5));
  EXPECT_TRUE(copy.ExtendedMasterSecret);
  EXPECT_EQ(copy.TicketNonce, (TBytes{1, 2}));
  EXPECT_EQ(copy.TicketNonceCounter, 7u);
  auto* first = copy.GetTickets().GetItem(0);
  EXPECT_EQ(typeid(*first), typeid(TZqNewSessionTicket));
  EXPECT_EQ(first->CreationTime, 100u);
  EXPECT_EQ(first->Lifetime, 7200u);
  EXPECT_EQ(first->AgeAdd, 0xDEADBEEFu);
  EXPECT_EQ(first->Nonce, (TBytes{9}));
  EXPECT_EQ(first->Ticket, (TBytes{1, 2, 3}));
  EXPECT_EQ(first->Binder, (TBytes{4}));
  auto* second = dynamic_cast<TTestTicket*>(copy.GetTickets().GetItem(1));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Extra, 42);
  EXPECT_EQ(second->Ticket, (TBytes{7, 7}));

  // Into an unrelated class: the assign error.
  TZqNewSessionTicket ticket;
  EXPECT_THROW(ticket.Assign(copy), Exception);
  EXPECT_THROW(copy.GetTickets().GetItem(2), EListError);
  EXPECT_THROW(copy.GetTickets().Add(nullptr), EZqError);
}

TEST(ZqFiniteFieldGroups, PrimesAreSharedAndSized) {
  const std::pair<TZqFiniteFieldGroupType, int32_t> groups[] = {
      {TZqFiniteFieldGroupType::ffDHE2048, 2048},
      {TZqFiniteFieldGroupType::ffDHE3072, 3072},
      {TZqFiniteFieldGroupType::ffDHE4096, 4096},
      {TZqFiniteFieldGroupType::ffDHE6144, 6144},
      {TZqFiniteFieldGroupType::ffDHE8192, 8192}};
  for (const auto& [g, bits] : groups) {
    SCOPED_TRACE(bits);
    const TBigInteger& p = GetFiniteFieldGroupPrime(g);
    EXPECT_EQ(&p, &GetFiniteFieldGroupPrime(g));
    EXPECT_EQ(p.BitCount(), bits);
    // RFC 7919: the top and bottom 64 bits are all ones.
    const std::string hex = p.ToString(16);
    EXPECT_EQ(hex.substr(0, 16), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(hex.substr(hex.size() - 16), "FFFFFFFFFFFFFFFF");
  }
  EXPECT_EQ(GetFiniteFieldGroupGenerator().ToString(), "2");
  // Several threads asking at once see one object.
  std::vector<const TBigInteger*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back(
        [&, i] { seen[i] = &GetFiniteFieldGroupPrime(TZqFiniteFieldGroupType::ffDHE8192); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(ZqAsyncResult, CompletesOnceWithTheLockLeftForTheCallback) {
  TCriticalSection lock;
  int calls = 0;
  bool otherThreadGotLock = false;
  auto result = TZqAsyncResult::Create(
      [&](const std::shared_ptr<IZqAsyncResult>& R) {
        ++calls;
        EXPECT_TRUE(R->IsCompleted());
        // Another thread can take the starter's lock while the callback runs.
        std::thread other([&] {
          lock.Enter();
          otherThreadGotLock = true;
          lock.Leave();
        });
        other.join();
      },
      &calls, &lock);
  EXPECT_EQ(result->AsyncState(), &calls);
  EXPECT_FALSE(result->IsCompleted());
  EXPECT_FALSE(result->AsyncWaitHandle().IsSet());
  lock.Enter();
  result->Complete(std::make_exception_ptr(EZqError(TZqErrorCode::seConnectionClosed)));
  EXPECT_TRUE(lock.TryEnter());  // entered again after the callback
  lock.Leave();
  lock.Leave();
  result->Complete(std::make_exception_ptr(EZqError(TZqErrorCode::seInternalError)));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(otherThreadGotLock);
  EXPECT_TRUE(result->AsyncWaitHandle().IsSet());
  try {
    result->CheckError();
    ADD_FAILURE() << "the stored error is raised";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, TZqErrorCode::seConnectionClosed);
  }
  EXPECT_NO_THROW(result->CheckError());  // taken out once

  // A handle asked for after completion starts signalled; without a callback or lock.
  auto plain = TZqAsyncResult::Create(nullptr, nullptr, nullptr);
  plain->Complete();
  EXPECT_EQ(plain->AsyncWaitHandle().WaitFor(0), wrSignaled);
}

}  // namespace
}  // namespace tvx
