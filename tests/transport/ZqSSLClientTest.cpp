// The TLS client component without a TLS peer: defaults, the suite order, connect and
// certificate checks, option writers by state, the security options a handshake gets (server
// name, time-out), the client certificate chosen for a request and session resumption set-up.
#include "transport/tls/ZqSSLClient.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/transport/LoopbackServer.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {
namespace {

using A = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;

TZqErrorCode CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EZqError& e) {
    return e.Code;
  }
  return TZqErrorCode::seInternalError;
}

const A cExpectedDefault[] = {
    A::caAES_256_GCM_SHA384,
    A::caAES_128_GCM_SHA256,
    A::caCHACHA20_POLY1305_SHA256,
    A::caECDHE_RSA_AES_256_GCM_SHA384,
    A::caECDHE_RSA_AES_128_GCM_SHA256,
    A::caECDHE_RSA_CHACHA20_POLY1305_SHA256,
    A::caECDHE_ECDSA_AES_256_GCM_SHA384,
    A::caECDHE_ECDSA_AES_128_GCM_SHA256,
    A::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
    A::caDHE_RSA_AES_256_GCM_SHA384,
    A::caDHE_RSA_AES_128_GCM_SHA256,
    A::caECDHE_RSA_AES_256_CBC_SHA,
    A::caECDHE_RSA_AES_128_CBC_SHA,
    A::caECDHE_RSA_AES_256_CBC_SHA384,
    A::caECDHE_RSA_AES_128_CBC_SHA256,
    A::caECDHE_ECDSA_AES_256_CBC_SHA,
    A::caECDHE_ECDSA_AES_128_CBC_SHA,
    A::caECDHE_ECDSA_AES_256_CBC_SHA384,
    A::caECDHE_ECDSA_AES_128_CBC_SHA256,
    A::caDHE_RSA_AES_256_CBC_SHA,
    A::caDHE_RSA_AES_128_CBC_SHA,
    A::caDHE_RSA_AES_256_CBC_SHA256,
    A::caDHE_RSA_AES_128_CBC_SHA256,
};

TEST(ZqSSLClient, Defaults) {
  TZqSSLClient c;
  EXPECT_EQ(c.GetTimeout(), 30);
  EXPECT_EQ(c.GetProtocols(), (TZqSSLProtocols{P::spTls12, P::spTls13}));
  EXPECT_EQ(c.GetMinDHEKeyLength(), 2048);
  EXPECT_EQ(c.GetEventsCallMode(), TZqEventCallMode::ecAsynchronous);
  ASSERT_EQ(c.GetCipherSuites().Count(), 23);
  for (int32_t i = 0; i < 23; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c.GetCipherSuites().GetItem(i)->CipherAlgorithm, cExpectedDefault[i]);
  }
  EXPECT_TRUE(IsDefaultCipherSuites(c.GetCipherSuites(), false));
  EXPECT_FALSE(IsDefaultCipherSuites(c.GetCipherSuites(), true));
  TZqSSLCipherSuites aead(nullptr);
  SetDefaultCipherSuites(aead, true);
  EXPECT_EQ(aead.Count(), 11);
  EXPECT_TRUE(IsDefaultCipherSuites(aead, true));
  // Order counts.
  c.GetCipherSuites().Move(0, 1);
  EXPECT_FALSE(IsDefaultCipherSuites(c.GetCipherSuites(), false));

  const TTLSHelloExtensions& ext = c.GetClientHelloExtensions();
  ASSERT_EQ(ext.GetCount(), 3);
  EXPECT_NE(dynamic_cast<TTLSExtendedMasterSecretExtension*>(ext.GetItem(0)), nullptr);
  EXPECT_NE(dynamic_cast<TTLSRenegotiationIndicationExtension*>(ext.GetItem(1)), nullptr);
  auto* sig = dynamic_cast<TTLSSignatureAlgorithmsExtension*>(ext.GetItem(2));
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->GetCount(), 13);
  EXPECT_TRUE(c.GetSecurityOptions().Flags.AllowLoadCRLByHttp);
  EXPECT_FALSE(c.GetSecurityOptions().GetUseSecureSessionResumption());

  TZqSSLClientOptions o;
  EXPECT_EQ(o.Protocols, (TZqSSLProtocols{P::spTls12, P::spTls13}));
  EXPECT_TRUE(IsDefaultCipherSuites(o.GetCipherSuites(), false));
  EXPECT_TRUE(o.Flags.AllowLoadCRLByHttp);
}

TEST(ZqSSLClient, ConnectChecksComeInOrder) {
  TZqSSLClient c;
  EXPECT_EQ(CodeOf([&] { c.Connect(); }), TZqErrorCode::seWrongHostname);  // port is 0 too
  c.SetHostName("  example.org ");
  EXPECT_EQ(c.GetHostName(), "example.org");
  EXPECT_EQ(CodeOf([&] { c.Connect(); }), TZqErrorCode::seWrongPort);
  c.SetPort(443);
  c.SetCACertName("ca");
  EXPECT_EQ(CodeOf([&] { c.Connect(); }), TZqErrorCode::seStorageNoSet);
  EXPECT_FALSE(c.GetConnected());
}

TEST(ZqSSLClient, WritersByState) {
  TZqSSLClient c;
  EXPECT_EQ(CodeOf([&] { c.SetIsSecure(true); }), TZqErrorCode::seClientClosed);
  try {
    c.SetIsSecure(true);
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Message, "Changing an option is not allowed when the client is closed");
  }
  // Closed: every writer works; the same value changes nothing.
  c.SetProtocols(TZqSSLProtocols{P::spTls13});
  c.SetHostName("h");
  c.SetBindAddress(" 127.0.0.1 ");
  EXPECT_EQ(c.GetBindAddress(), "127.0.0.1");
  c.SetTimeout(3000000);
  auto o = c.BuildSecurityOptions();
  EXPECT_EQ(o->Timeout, 2147483647);
  EXPECT_EQ(o->Protocols, TZqSSLProtocols{P::spTls13});
  c.SetTimeout(12);
  EXPECT_EQ(c.BuildSecurityOptions()->Timeout, 12000);
}

TEST(ZqSSLClient, ServerNameHoldsOneName) {
  struct TCase {
    const char* Host;
    const char* ServerName;
    const char* Sent;  // nullptr: no server_name
  };
  const TCase cases[] = {
      {"example.org", "", "example.org"},
      {"example.org", "alias.example.org", "alias.example.org"},
      {"127.0.0.1", "", nullptr},
      {"::1", "", nullptr},
      {"127.0.0.1", "named.example.org", "named.example.org"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.Host) + " / " + t.ServerName);
    TZqSSLClient c;
    c.SetHostName(t.Host);
    c.GetSecurityOptions().ServerName = t.ServerName;
    // Building twice (a reconnect) and after a change must not accumulate names.
    c.BuildSecurityOptions();
    auto o = c.BuildSecurityOptions();
    EXPECT_EQ(o->HostName, t.Host);
    auto* sni = c.GetClientHelloExtensions().Find<TTLSServerNameExtension>();
    if (!t.Sent) {
      EXPECT_EQ(sni, nullptr);
      continue;
    }
    ASSERT_NE(sni, nullptr);
    EXPECT_EQ(sni->ServerNames, std::vector<std::string>{t.Sent});
    c.GetSecurityOptions().ServerName = "b.example.org";
    c.BuildSecurityOptions();
    EXPECT_EQ(sni->ServerNames, std::vector<std::string>{"b.example.org"});
  }
}

TEST(ZqSSLClient, SecurityOptionsCarryTheFlagsAndHooks) {
  TZqSSLClient c;
  c.SetHostName("h");
  c.GetSecurityOptions().Flags.TrustServerCertificate = true;
  c.GetSecurityOptions().Flags.IgnoreServerCertificateValidity = true;
  c.GetSecurityOptions().Flags.UseClientInitiatedRenegotiation = true;
  c.SetDisableCloseSocketOnShutdownAlert(true);
  int validations = 0;
  c.OnServerCertificateValidation = [&](void* Sender, TZqCertificate*,
                                        const std::vector<TZqCertificate*>&,
                                        TZqCertificateStatusSet&) {
    EXPECT_EQ(Sender, &c);
    ++validations;
  };
  auto o = c.BuildSecurityOptions();
  EXPECT_TRUE(o->TrustServerCertificate);
  EXPECT_TRUE(o->IgnoreServerCertificateValidity);
  EXPECT_FALSE(o->IgnoreServerCertificateConstraints);
  EXPECT_TRUE(o->UseClientInitiatedRenegotiation);
  EXPECT_TRUE(o->DisableCloseSocketOnShutdownAlert);
  EXPECT_EQ(o->MinDHEKeyLength, 2048);
  EXPECT_EQ(o->ClientHelloExtensions, &c.GetClientHelloExtensions());
  EXPECT_EQ(o->ServerHelloExtensions, &c.GetServerHelloExtensions());
  EXPECT_EQ(o->CipherSuites.size(), 23u);
  EXPECT_TRUE(static_cast<bool>(o->OnObtainCRL));
  TZqCertificateStatusSet errors;
  o->OnServerCertificateValidation(nullptr, nullptr, {}, errors);
  EXPECT_EQ(validations, 1);
  c.GetSecurityOptions().Flags.DisableCRLValidation = true;
  EXPECT_FALSE(static_cast<bool>(c.BuildSecurityOptions()->OnObtainCRL));
}

TEST(ZqSSLClient, AssignClientOptionsTakesTheRequestSettings) {
  TZqSSLClientOptions o;
  o.Protocols = TZqSSLProtocols{P::spTls12};
  o.GetCipherSuites().Clear();
  o.GetCipherSuites().Add(A::caECDHE_RSA_AES_128_GCM_SHA256);
  o.ServerName = "sni.example.org";
  o.Flags.TrustSelfSignedCertificate = true;
  o.UseSecureSessionResumption = true;
  o.CACertificateName = "ca";
  o.GetHelloExtensions().FindOrAdd<TTLSServerNameExtension>()->ServerNames = {"x"};
  TZqSSLClient c;
  c.AssignClientOptions(o);
  EXPECT_EQ(c.GetProtocols(), TZqSSLProtocols{P::spTls12});
  ASSERT_EQ(c.GetCipherSuites().Count(), 1);
  EXPECT_EQ(c.GetCACertName(), "ca");
  EXPECT_EQ(c.GetSecurityOptions().ServerName, "sni.example.org");
  EXPECT_TRUE(c.GetSecurityOptions().Flags.TrustSelfSignedCertificate);
  EXPECT_TRUE(c.GetSecurityOptions().GetUseSecureSessionResumption());
  EXPECT_NE(c.GetClientHelloExtensions().Find<TTLSServerNameExtension>(), nullptr);
}

TEST(ZqSSLClient, ResumeSessionPreparesTheNextHandshake) {
  {
    TZqSSLClient c;
    TZqSSLSessionInfo s;
    s.Protocol = P::spTls12;
    s.CipherAlgorithm = A::caECDHE_RSA_AES_128_GCM_SHA256;
    s.SessionId = {1, 2, 3};
    c.ResumeSession(&s);
    EXPECT_EQ(c.GetProtocols(), TZqSSLProtocols{P::spTls12});
    ASSERT_EQ(c.GetCipherSuites().Count(), 1);
    EXPECT_EQ(c.GetCipherSuites().GetItem(0)->CipherAlgorithm, s.CipherAlgorithm);
    EXPECT_TRUE(c.GetSecurityOptions().GetUseSecureSessionResumption());
    auto* t = c.GetClientHelloExtensions().Find<TTLSSessionTicketExtension>();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->Ticket.empty());
    ASSERT_NE(c.GetResumeSessionInfo(), nullptr);
    EXPECT_TRUE(c.GetResumeSessionInfo()->GetResumable());
  }
  {
    TZqSSLClient c;
    TZqSSLSessionInfo s;
    s.Protocol = P::spTls13;
    s.CipherAlgorithm = A::caAES_128_GCM_SHA256;
    c.ResumeSession(&s);
    EXPECT_FALSE(c.GetSecurityOptions().GetUseSecureSessionResumption());
    EXPECT_EQ(c.GetProtocols(), TZqSSLProtocols{P::spTls13});
    EXPECT_EQ(CodeOf([&] { c.ResumeSession(nullptr); }), TZqErrorCode::seInvalidInputArgs);
    EXPECT_EQ(CodeOf([&] { c.ResumeSessionFrom(nullptr); }), TZqErrorCode::seInvalidInputArgs);
    TZqSSLClient closed;
    EXPECT_EQ(CodeOf([&] { c.ResumeSessionFrom(&closed); }),
              TZqErrorCode::seSourceConnectionNotSecure);
  }
}

// A storage with the intermediate (issued by the root) and the client certificate (issued by
// the intermediate), both with their keys, and the server leaf without its key.
struct TCertStorage {
  TCertStorage() {
    for (auto [name, file, key] :
         {std::tuple{"by-root", "inter", true}, std::tuple{"by-inter", "client-rsa", true},
          std::tuple{"no-key", "leaf-rsa", false}}) {
      auto cert = test::Pki(file);
      if (key) cert->SetPrivateKey(test::PkiKey(file));
      cert->SetItemName(name);
      Storage.GetCertificates().Add(cert);
    }
  }
  TZqStorage Storage;
};

TEST(ZqSSLClient, CertificateChecksBeforeConnecting) {
  TCertStorage s;
  TZqSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(test::ClosedPort());
  c.SetStorage(&s.Storage);
  // A name the storage does not hold is no error: the connect itself fails.
  c.SetCertName("absent");
  EXPECT_THROW(c.Connect(), SocketException);
  c.SetCertName("no-key");
  try {
    c.Connect();
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, TZqErrorCode::seCertificateMustBePrivate);
    EXPECT_EQ(e.Message, "If a certificate is specified, it must have a private key");
  }
  c.SetCertName("by-inter");
  EXPECT_THROW(c.Connect(), SocketException);
  EXPECT_FALSE(c.GetConnected());
  // The storage's end clears the link.
  {
    TZqStorage gone;
    c.SetStorage(&gone);
  }
  EXPECT_EQ(c.GetStorage(), nullptr);
}

TEST(ZqSSLClient, ClientCertificateFollowsTheIssuerOrderOfTheRequest) {
  TCertStorage s;
  TZqSSLClient c;
  c.SetStorage(&s.Storage);
  auto root = test::Pki("inter")->GetIssuerName().Clone();
  auto inter = test::Pki("inter")->GetSubjectName().Clone();
  auto request = [&](std::initializer_list<const TZqPersistent*> Names) {
    TZqDistinguishedNameList list;
    for (const TZqPersistent* n : Names) list.Add(n->Clone());
    std::vector<TZqCertificate*> chosen;
    c.ClientCertificateRequest(&list, chosen);
    return chosen.size() == 1 ? chosen[0]->GetSubject() : std::to_string(chosen.size());
  };
  EXPECT_EQ(request({inter.get(), root.get()}), "Test Client");
  EXPECT_EQ(request({root.get(), inter.get()}), "Torvex Test Intermediate");
  EXPECT_EQ(request({}), "0");
  // A named certificate goes whatever the request names, when it has its key.
  c.SetCertName("by-root");
  EXPECT_EQ(request({inter.get()}), "Torvex Test Intermediate");
  c.SetCertName("no-key");
  EXPECT_EQ(request({inter.get()}), "0");
}

}  // namespace
}  // namespace tvx
