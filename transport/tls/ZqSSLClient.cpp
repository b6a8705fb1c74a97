// The TLS client component: default suites, the options bundle, the security flags, the
// client's settings, certificate checks and the security options of a handshake.
#include "transport/tls/ZqSSLClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>

#include "core/RtlStrings.h"
#include "transport/x509/ZqCertificateExts.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {

namespace {

using A = TZqSSLCipherAlgorithm;

// clang-format off
constexpr TZqSSLCipherAlgorithm cDefaultAEAD[] = {
    A::caAES_256_GCM_SHA384,              A::caAES_128_GCM_SHA256,
    A::caCHACHA20_POLY1305_SHA256,        A::caECDHE_RSA_AES_256_GCM_SHA384,
    A::caECDHE_RSA_AES_128_GCM_SHA256,    A::caECDHE_RSA_CHACHA20_POLY1305_SHA256,
    A::caECDHE_ECDSA_AES_256_GCM_SHA384,  A::caECDHE_ECDSA_AES_128_GCM_SHA256,
    A::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
    A::caDHE_RSA_AES_256_GCM_SHA384,      A::caDHE_RSA_AES_128_GCM_SHA256,
};
// CBC suites with forward secrecy; 3DES and static RSA stay out of the defaults.
constexpr TZqSSLCipherAlgorithm cDefaultCBC[] = {
    A::caECDHE_RSA_AES_256_CBC_SHA,       A::caECDHE_RSA_AES_128_CBC_SHA,
    A::caECDHE_RSA_AES_256_CBC_SHA384,    A::caECDHE_RSA_AES_128_CBC_SHA256,
    A::caECDHE_ECDSA_AES_256_CBC_SHA,     A::caECDHE_ECDSA_AES_128_CBC_SHA,
    A::caECDHE_ECDSA_AES_256_CBC_SHA384,  A::caECDHE_ECDSA_AES_128_CBC_SHA256,
    A::caDHE_RSA_AES_256_CBC_SHA,         A::caDHE_RSA_AES_128_CBC_SHA,
    A::caDHE_RSA_AES_256_CBC_SHA256,      A::caDHE_RSA_AES_128_CBC_SHA256,
};
// clang-format on

bool IsIPLiteral(const std::string& Host) {
  in6_addr buf{};
  return inet_pton(AF_INET, Host.c_str(), &buf) == 1 ||
         inet_pton(AF_INET6, Host.c_str(), &buf) == 1;
}

std::string TrimBlanks(const std::string& Value) { return std::string(Trim(Value)); }

}  // namespace

void SetDefaultCipherSuites(TZqSSLCipherSuites& Suites, bool AEADOnly) {
  for (auto a : cDefaultAEAD) Suites.Add(a);
  if (!AEADOnly)
    for (auto a : cDefaultCBC) Suites.Add(a);
}

bool IsDefaultCipherSuites(const TZqSSLCipherSuites& Suites, bool AEADOnly) {
  TZqSSLCipherSuites def(nullptr);
  SetDefaultCipherSuites(def, AEADOnly);
  if (def.Count() != Suites.Count()) return false;
  for (int32_t i = 0; i < def.Count(); ++i)
    if (def.GetItem(i)->CipherAlgorithm != Suites.GetItem(i)->CipherAlgorithm) return false;
  return true;
}

// ---- TZqStorageLink ----

void TZqStorageLink::Set(TZqStorage* Value) {
  if (Value == FStorage) return;
  TZqFreeNotification n{this, &TZqStorageLink::Freed};
  if (FStorage) FStorage->RemoveFreeNotification(n);
  FStorage = Value;
  if (FStorage) FStorage->AddFreeNotification(n);
}

void TZqStorageLink::Freed(void* Self, TZqStorage& Storage) {
  auto* link = static_cast<TZqStorageLink*>(Self);
  if (link->FStorage == &Storage) link->FStorage = nullptr;
}

// ---- TZqSSLClientOptions ----

TZqSSLClientOptions::TZqSSLClientOptions() : FCipherSuites(this) {
  SetDefaultCipherSuites(FCipherSuites, false);
}

void TZqSSLClientOptions::SetCipherSuites(const TZqSSLCipherSuites& Value) {
  if (&Value != &FCipherSuites) FCipherSuites.Assign(Value);
}

void TZqSSLClientOptions::AssignTo(TPersistent& Dest) const {
  auto* d = dynamic_cast<TZqSSLClientOptions*>(&Dest);
  if (!d) return TPersistent::AssignTo(Dest);
  if (d == this) return;
  d->SetCipherSuites(FCipherSuites);
  d->FHelloExtensions.Assign(FHelloExtensions);
  d->SetStorage(GetStorage());
  d->Protocols = Protocols;
  d->ClientCertificateName = ClientCertificateName;
  d->CACertificateName = CACertificateName;
  d->Flags = Flags;
  d->ServerName = ServerName;
  d->UseSecureSessionResumption = UseSecureSessionResumption;
  d->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  d->OnServerCertificateValidation = OnServerCertificateValidation;
  d->OnObtainCRL = OnObtainCRL;
}

bool TZqSSLClientOptions::SameSecurity(const TZqSSLClientOptions& Other) const {
  if (Protocols != Other.Protocols || !(Flags == Other.Flags) ||
      GetStorage() != Other.GetStorage() ||
      !SameText(ClientCertificateName, Other.ClientCertificateName) ||
      !SameText(CACertificateName, Other.CACertificateName) ||
      !SameText(ServerName, Other.ServerName) ||
      FCipherSuites.Count() != Other.FCipherSuites.Count())
    return false;
  // A handler can accept a certificate the checks refused, or supply revocation lists; the
  // handlers themselves cannot be compared, so a connection opened with one never serves a
  // request without one, nor the other way round.
  if (static_cast<bool>(OnServerCertificateValidation) !=
          static_cast<bool>(Other.OnServerCertificateValidation) ||
      static_cast<bool>(OnObtainCRL) != static_cast<bool>(Other.OnObtainCRL))
    return false;
  for (int32_t i = 0; i < FCipherSuites.Count(); ++i)
    if (FCipherSuites.GetItem(i)->CipherAlgorithm !=
        Other.FCipherSuites.GetItem(i)->CipherAlgorithm)
      return false;
  return true;
}

// ---- TZqSSLSecurityOptions ----

TZqSSLSecurityOptions::TZqSSLSecurityOptions(TTLSHelloExtensions* Extensions)
    : FExtensions(Extensions) {
  if (!FExtensions) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  SetUseExtendedMasterSecret(true);
  SetUseSecureSessionResumption(false);
  SetUseSecureRenegotiation(true);
  SetUseSignatureAlgorithmsExtension(true);
}

void TZqSSLSecurityOptions::Assign(const TPersistent& Source) {
  auto* s = dynamic_cast<const TZqSSLSecurityOptions*>(&Source);
  if (!s) return TPersistent::Assign(Source);
  if (s == this) return;
  SetUseExtendedMasterSecret(s->GetUseExtendedMasterSecret());
  SetUseSecureSessionResumption(s->GetUseSecureSessionResumption());
  SetUseSecureRenegotiation(s->GetUseSecureRenegotiation());
  SetUseSignatureAlgorithmsExtension(s->GetUseSignatureAlgorithmsExtension());
  Flags = s->Flags;
  ServerName = s->ServerName;
}

namespace {

// The flags that are the presence of an extension in the client's list.
template <typename T>
void SetPresent(TTLSHelloExtensions& List, bool Value) {
  if (Value)
    List.FindOrAdd<T>();
  else
    List.Remove<T>();
}

}  // namespace

bool TZqSSLSecurityOptions::GetUseExtendedMasterSecret() const {
  return FExtensions->Find<TTLSExtendedMasterSecretExtension>() != nullptr;
}
void TZqSSLSecurityOptions::SetUseExtendedMasterSecret(bool Value) {
  SetPresent<TTLSExtendedMasterSecretExtension>(*FExtensions, Value);
}
bool TZqSSLSecurityOptions::GetUseSecureSessionResumption() const {
  return FExtensions->Find<TTLSSessionTicketExtension>() != nullptr;
}
void TZqSSLSecurityOptions::SetUseSecureSessionResumption(bool Value) {
  SetPresent<TTLSSessionTicketExtension>(*FExtensions, Value);
}
bool TZqSSLSecurityOptions::GetUseSecureRenegotiation() const {
  return FExtensions->Find<TTLSRenegotiationIndicationExtension>() != nullptr;
}
void TZqSSLSecurityOptions::SetUseSecureRenegotiation(bool Value) {
  SetPresent<TTLSRenegotiationIndicationExtension>(*FExtensions, Value);
}
bool TZqSSLSecurityOptions::GetUseSignatureAlgorithmsExtension() const {
  return FExtensions->Find<TTLSSignatureAlgorithmsExtension>() != nullptr;
}
void TZqSSLSecurityOptions::SetUseSignatureAlgorithmsExtension(bool Value) {
  if (!Value)
    FExtensions->Remove<TTLSSignatureAlgorithmsExtension>();
  else if (!GetUseSignatureAlgorithmsExtension())
    FExtensions->Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
}

// ---- TZqSSLClient ----

// The client's suites: a change while the client is connected and secure is refused.
class TZqSSLClient::TClientCipherSuites : public TZqSSLCipherSuites {
 public:
  explicit TClientCipherSuites(TZqSSLClient& Client)
      : TZqSSLCipherSuites(nullptr), FClient(Client) {}
  bool Watching = false;

 protected:
  void Update(TCollectionItem* Item) override {
    TZqSSLCipherSuites::Update(Item);
    if (Watching) FClient.CheckNotSecure();
  }

 private:
  TZqSSLClient& FClient;
};

TZqSSLClient::TZqSSLClient()
    : FCipherSuitesOwner(std::make_unique<TClientCipherSuites>(*this)),
      FCipherSuites(*FCipherSuitesOwner),
      FSecurityOptions(&FClientHelloExtensions) {
  FHttpOptions.SetProxyOptions(&FProxyOptions);
  SetDefaultCipherSuites(FCipherSuites, false);
  FCipherSuitesOwner->Watching = true;
}

TZqSSLClient::~TZqSSLClient() {
  try {
    DoDisconnect();
  } catch (...) {
    // A destructor reports nothing.
  }
  try {
    RemoveAsyncCall(TZqMethod{this, &TZqSSLClient::RunAsyncReceive});
  } catch (...) {
    // No processor: nothing is queued.
  }
  // The connection refers to the extension lists and calls back into this object.
  FSecureConnection.reset();
}

void TZqSSLClient::CheckClosed() const {
  if (GetConnected()) throw EZqError(TZqErrorCode::seClientOpened);
}

void TZqSSLClient::CheckNotSecure() const {
  if (GetConnected() && GetIsSecure()) throw EZqError(TZqErrorCode::seClientOpened);
}

void TZqSSLClient::SetBindAddress(const std::string& Value) {
  std::string v = TrimBlanks(Value);
  if (v == FBindAddress) return;
  CheckClosed();
  FBindAddress = std::move(v);
}

void TZqSSLClient::SetHostName(const std::string& Value) {
  std::string v = TrimBlanks(Value);
  if (v == FHostName) return;
  CheckClosed();
  FHostName = std::move(v);
}

void TZqSSLClient::SetPort(int32_t Value) {
  if (Value == FPort) return;
  CheckClosed();
  FPort = Value;
}

void TZqSSLClient::SetIPVersion(TIPVersion Value) {
  if (Value == FIPVersion) return;
  CheckClosed();
  FIPVersion = Value;
}

void TZqSSLClient::SetEventsCallMode(TZqEventCallMode Value) {
  if (Value == FEventsCallMode) return;
  CheckClosed();
  FEventsCallMode = Value;
}

void TZqSSLClient::SetHttpOptions(const THttpOptions& Value) {
  if (&Value == &FHttpOptions) return;
  CheckClosed();
  FHttpOptions.Assign(Value);
  FHttpOptions.SetProxyOptions(&FProxyOptions);
}

void TZqSSLClient::SetProxyOptions(const TProxyOptions& Value) {
  if (&Value == &FProxyOptions) return;
  CheckClosed();
  FProxyOptions.Assign(Value);
}

void TZqSSLClient::SetSecurityOptions(const TZqSSLSecurityOptions& Value) {
  if (&Value == &FSecurityOptions) return;
  CheckNotSecure();
  FSecurityOptions.Assign(Value);
}

void TZqSSLClient::SetCipherSuites(const TZqSSLCipherSuites& Value) {
  if (&Value == &FCipherSuites) return;
  CheckNotSecure();
  FCipherSuites.Assign(Value);
}

void TZqSSLClient::SetCompression(TZqCompression Value) {
  if (Value == FCompression) return;
  CheckNotSecure();
  FCompression = Value;
}

void TZqSSLClient::SetProtocols(TZqSSLProtocols Value) {
  if (Value == FProtocols) return;
  CheckNotSecure();
  FProtocols = Value;
}

void TZqSSLClient::SetDisableInsertEmptyFragment(bool Value) {
  if (Value == FDisableInsertEmptyFragment) return;
  CheckNotSecure();
  FDisableInsertEmptyFragment = Value;
}

void TZqSSLClient::SetMinDHEKeyLength(int32_t Value) {
  if (Value == FMinDHEKeyLength) return;
  CheckNotSecure();
  FMinDHEKeyLength = Value;
}

void TZqSSLClient::SetCertName(const std::string& Value) {
  if (Value == FCertName) return;
  CheckNotSecure();
  FCertName = Value;
}

void TZqSSLClient::SetCACertName(const std::string& Value) {
  if (Value == FCACertName) return;
  CheckNotSecure();
  FCACertName = Value;
}

void TZqSSLClient::SetStorage(TZqStorage* Value) {
  if (Value == FStorage.Get()) return;
  InternalSetConnected(false, nullptr);
  FStorage.Set(Value);
}

void TZqSSLClient::AssignClientOptions(const TZqSSLClientOptions& Options) {
  CheckNotSecure();
  SetCipherSuites(Options.GetCipherSuites());
  SetProtocols(Options.Protocols);
  SetStorage(Options.GetStorage());
  SetCertName(Options.ClientCertificateName);
  SetCACertName(Options.CACertificateName);
  FSecurityOptions.Flags = Options.Flags;
  FSecurityOptions.ServerName = Options.ServerName;
  FSecurityOptions.SetUseSecureSessionResumption(Options.UseSecureSessionResumption);
  SetDisableInsertEmptyFragment(Options.DisableInsertEmptyFragment);
  OnServerCertificateValidation = Options.OnServerCertificateValidation;
  OnObtainCRL = Options.OnObtainCRL;
  const TTLSHelloExtensions& extra = Options.GetHelloExtensions();
  for (int32_t i = 0; i < extra.GetCount(); ++i) {
    TTLSHelloExtension* source = extra.GetItem(i);
    FClientHelloExtensions.FindOrAdd(source->GetClass())->Assign(*source);
  }
}

void TZqSSLClient::AssignTo(TZqSSLClient& Dest) const {
  if (&Dest == this) return;
  Dest.SetBindAddress(FBindAddress);
  Dest.SetHostName(FHostName);
  Dest.SetPort(FPort);
  Dest.SetTimeout(FTimeout);
  Dest.SetIPVersion(FIPVersion);
  Dest.SetCipherSuites(FCipherSuites);
  Dest.SetCompression(FCompression);
  Dest.SetProtocols(FProtocols);
  Dest.SetDisableInsertEmptyFragment(FDisableInsertEmptyFragment);
  Dest.SetDisableCloseSocketOnShutdownAlert(FDisableCloseSocketOnShutdownAlert);
  Dest.SetMinDHEKeyLength(FMinDHEKeyLength);
  Dest.SetEventsCallMode(FEventsCallMode);
  Dest.SetStorage(GetStorage());
  Dest.SetCertName(FCertName);
  Dest.SetCACertName(FCACertName);
  Dest.SetHttpOptions(FHttpOptions);
  Dest.SetProxyOptions(FProxyOptions);
  Dest.SetSecurityOptions(FSecurityOptions);
}

void TZqSSLClient::CheckCertificates() {
  TZqStorage* storage = GetStorage();
  if (!FCACertName.empty()) {
    if (!storage) throw EZqError(TZqErrorCode::seStorageNoSet);
    if (auto ca = storage->GetCertificates().FindCertificate(FCACertName)) ca->SetReady(true);
  }
  if (!FCertName.empty()) {
    if (!storage) throw EZqError(TZqErrorCode::seStorageNoSet);
    auto cert = storage->GetCertificates().FindCertificate(FCertName);
    if (!cert) return;
    cert->SetReady(true);
    auto key = cert->GetKey();
    if (!key || !key->GetIsPrivate()) throw EZqError(TZqErrorCode::seCertificateMustBePrivate);
  }
}

void TZqSSLClient::ClientCertificateRequest(const TZqDistinguishedNameList* AcceptableIssuers,
                                            std::vector<TZqCertificate*>& Certificates) {
  TZqStorage* storage = GetStorage();
  if (!storage) return;
  auto isPrivate = [](const std::shared_ptr<TZqCertificate>& C) {
    auto key = C ? C->GetKey() : nullptr;
    return key && key->GetIsPrivate();
  };
  TZqCertificateList& list = storage->GetCertificates();
  std::shared_ptr<TZqCertificate> chosen;
  if (!FCertName.empty()) {
    auto c = list.FindCertificate(FCertName);
    if (isPrivate(c)) chosen = c;
  } else if (AcceptableIssuers) {
    for (int32_t i = 0; i < AcceptableIssuers->GetCount() && !chosen; ++i) {
      const TZqDistinguishedName* issuer = AcceptableIssuers->GetName(i);
      for (int32_t j = 0; j < list.GetCount(); ++j) {
        auto c = list.GetCertificate(j);
        if (c && c->GetIssuerName().Equals(issuer) && isPrivate(c)) {
          chosen = c;
          break;
        }
      }
    }
  }
  if (chosen) Certificates.push_back(chosen.get());
}

std::unique_ptr<TZqSecurityOptions> TZqSSLClient::BuildSecurityOptions() {
  auto o = std::make_unique<TZqSecurityOptions>();
  // One host_name: the configured server name, else the host unless it is an address
  // (RFC 6066 3 allows one name of a type and no literal addresses).
  std::string sni = FSecurityOptions.ServerName;
  if (sni.empty() && !IsIPLiteral(FHostName)) sni = FHostName;
  if (!sni.empty())
    FClientHelloExtensions.FindOrAdd<TTLSServerNameExtension>()->ServerNames = {sni};
  else
    FClientHelloExtensions.Remove<TTLSServerNameExtension>();
  o->HostName = FHostName;
  o->Protocols = FProtocols;
  FCipherSuites.GetCipherAlgorithms(o->CipherSuites);
  o->Compression = FCompression;
  const TZqSSLSecurityFlags& f = FSecurityOptions.Flags;
  o->IgnoreServerCertificateConstraints = f.IgnoreServerCertificateConstraints;
  o->IgnoreServerCertificateInsecurity = f.IgnoreServerCertificateInsecurity;
  o->IgnoreServerCertificateValidity = f.IgnoreServerCertificateValidity;
  o->TrustSelfSignedCertificate = f.TrustSelfSignedCertificate;
  o->TrustServerCertificate = f.TrustServerCertificate;
  o->UseClientInitiatedRenegotiation = f.UseClientInitiatedRenegotiation;
  o->ClientHelloExtensions = &FClientHelloExtensions;
  o->ServerHelloExtensions = &FServerHelloExtensions;
  o->DisableInsertEmptyFragment = FDisableInsertEmptyFragment;
  o->DisableCloseSocketOnShutdownAlert = FDisableCloseSocketOnShutdownAlert;
  o->MinDHEKeyLength = FMinDHEKeyLength;
  int64_t ms = static_cast<int64_t>(FTimeout) * 1000;
  o->Timeout = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
  o->ResumeSessionInfo = FResumeSessionInfo.get();
  if (FResumeSessionInfo && FResumeSessionInfo->Protocol != TZqSSLProtocol::spTls13 &&
      !FSecurityOptions.GetUseSecureSessionResumption())
    FResumeSessionInfo->SetResumable(false);
  if (TZqStorage* storage = GetStorage()) {
    if (!FCertName.empty()) {
      auto cert = storage->GetCertificates().FindCertificate(FCertName);
      auto key = cert ? cert->GetKey() : nullptr;
      if (cert && (!key || !key->GetIsPrivate()))
        throw EZqError(TZqErrorCode::seCertificateMustBePrivate);
    }
    o->OnCertificateRequest = [this](const TZqDistinguishedNameList* Acceptable,
                                     std::vector<TZqCertificate*>& List) {
      ClientCertificateRequest(Acceptable, List);
    };
    auto ca = storage->GetCertificates().FindCertificate(FCACertName);
    o->CACertificate = ca.get();
    if (f.TrustStorageCertificates) o->TrustedStorage = storage;
  }
  o->OnServerCertificateValidation = [this](void*, TZqCertificate* Remote,
                                            const std::vector<TZqCertificate*>& List,
                                            TZqCertificateStatusSet& Errors) {
    if (OnServerCertificateValidation) OnServerCertificateValidation(this, Remote, List, Errors);
  };
  if (!f.DisableCRLValidation) {
    o->OnObtainCRL = [this](void*, const TZqGeneralNames& Point, bool Update,
                            std::shared_ptr<TZqCRL>& CRL) {
      TZqCRLList::GetCRL(this, GetStorage(), FSecurityOptions.Flags.AllowLoadCRLByHttp,
                         &FProxyOptions, Point, OnObtainCRL, Update, CRL);
    };
  }
  return o;
}

void TZqSSLClient::ResumeSession(const TZqSSLSessionInfo* SessionInfo) {
  if (!SessionInfo) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (!FResumeSessionInfo) FResumeSessionInfo = std::make_unique<TZqSSLSessionInfo>();
  FResumeSessionInfo->Assign(*SessionInfo);
  FResumeSessionInfo->SetResumable(true);
  FCipherSuites.Clear();
  FCipherSuites.Add(FResumeSessionInfo->CipherAlgorithm);
  FCompression = FResumeSessionInfo->Compression;
  FProtocols = TZqSSLProtocols{FResumeSessionInfo->Protocol};
  FDisableInsertEmptyFragment = FResumeSessionInfo->DisableInsertEmptyFragment;
  if (FResumeSessionInfo->Protocol == TZqSSLProtocol::spTls13) return;
  FSecurityOptions.SetUseSecureSessionResumption(true);
  auto* ticket = FClientHelloExtensions.Find<TTLSSessionTicketExtension>();
  if (!ticket) throw EZqError(TZqErrorCode::seMissingExtension);
  const TZqNewSessionTicketList& tickets = FResumeSessionInfo->GetTickets();
  if (tickets.GetCount() > 0)
    ticket->Ticket = tickets.GetItem(0)->Ticket;
  else
    ticket->Ticket.clear();
}

void TZqSSLClient::ResumeSessionFrom(const TZqSSLClient* SourceClient) {
  if (!SourceClient) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const TZqSSLSessionInfo* s = SourceClient->GetSessionInfo();
  if (!s) throw EZqError(TZqErrorCode::seSourceConnectionNotSecure);
  if (s->Protocol == TZqSSLProtocol::spTls13) {
    if (s->GetTickets().GetCount() == 0) throw EZqError(TZqErrorCode::seSourceSessionTicketAbsent);
  } else if (!SourceClient->FServerHelloExtensions.Find<TTLSSessionTicketExtension>() &&
             s->SessionId.empty()) {
    throw EZqError(TZqErrorCode::seSourceSessionTicketAbsent);
  }
  ResumeSession(s);
}

}  // namespace tvx
