// Chain building against the trust sources, the end-entity checks (host name, key usage,
// extended key usage), the system CA store, and the handling of a received Certificate.
#include "transport/tls/ZqTLSCertificateChain.h"

#include <arpa/inet.h>

#include <algorithm>
#include <new>

#include "core/QVFunctionsHex.h"
#include "core/RtlStrings.h"
#include "transport/tls/ZqLayers.h"

namespace tvx {

namespace {

using A = TZqAlertDescription;
using E = TZqErrorCode;

constexpr std::string_view cServerAuth = "1.3.6.1.5.5.7.3.1";
constexpr std::string_view cClientAuth = "1.3.6.1.5.5.7.3.2";
constexpr std::string_view cAnyExtendedKeyUsage = "2.5.29.37.0";
constexpr std::string_view cCommonName = "2.5.4.3";
constexpr std::string_view cCrossSignedRoot = "ISRG Root X1";
constexpr std::string_view cCrossSigningRoot = "DST Root CA X3";

// clang-format off
constexpr TZqErrorCode cStatusErrorCodes[16] = {
    E::seCertificateNotValid,    E::seCertificateNotValid,   E::seCertNotValidityPeriod,
    E::seInsecureSignature,      E::seForbiddenSignature,    E::seInvalidPolicies,
    E::seUnknownCriticalExtension, E::seCRLNotFound,         E::seCRLIsNotValid,
    E::seCertificateIsRevoked,   E::seCertCANotValid,        E::seCertKeyUsageNotValid,
    E::seIssuerNotEqualSubject,  E::seInvalidSubjectName,    E::seCertNotTrusted,
    E::seCertSignatureNotValid};
// clang-format on

template <typename T>
const T* FindExtension(const TZqExtensions& List) {
  return static_cast<const T*>(List.FindExtensionByClass(T::StaticClass()));
}

char AsciiLower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

bool AsciiSameText(std::string_view A1, std::string_view A2) {
  return A1.size() == A2.size() && std::equal(A1.begin(), A1.end(), A2.begin(), [](char X, char Y) {
           return AsciiLower(X) == AsciiLower(Y);
         });
}

// The labels of a name, empty ones kept so that "a..b" can be refused.
std::vector<std::string_view> Labels(std::string_view Name) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = Name.find('.', start);
    out.push_back(Name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// A certificate the caller keeps alive, as the shared form the X.509 chain check takes.
std::shared_ptr<TZqCertificate> Borrowed(TZqCertificate* Certificate) {
  return std::shared_ptr<TZqCertificate>(std::shared_ptr<void>(), Certificate);
}

bool HostNameMatches(const TZqCertificate& Leaf, const std::string& HostName) {
  const TBytes address = TZqTLSCertificateChain::ParseIPAddress(HostName);
  // iPAddress entries read as their bytes in hex, separated by spaces ("7f 00 00 01").
  const std::string addressText = address.empty() ? std::string() : BytesToHexSep(address, " ");
  const auto* san = FindExtension<TZqCertSubjectAlternativeNameExtension>(Leaf.GetExtensions());
  bool dnsSeen = false;
  if (san) {
    for (int32_t i = 0; i < san->Names.GetCount(); ++i) {
      const TZqGeneralName* g = san->Names.GetName(i);
      if (!address.empty()) {
        // An address literal is matched against iPAddress entries only, never a name.
        if (AsciiSameText(g->NameType, "IPAddress") && AsciiSameText(g->Value, addressText))
          return true;
      } else if (AsciiSameText(g->NameType, "DNSName")) {
        dnsSeen = true;
        if (TZqTLSCertificateChain::MatchHostName(HostName, g->Value)) return true;
      }
    }
  }
  if (!address.empty() || dnsSeen) return false;
  const std::string cn = Leaf.GetSubjectName().GetValueByOId(cCommonName);
  return !cn.empty() && TZqTLSCertificateChain::MatchHostName(HostName, cn);
}

void CheckEndEntity(const TZqCertificate& Leaf, const TZqSecurityOptions& Options,
                    TZqCertificateStatusSet& Status) {
  try {
    if (!Options.CheckedHostName.empty() && !HostNameMatches(Leaf, Options.CheckedHostName))
      Status.Include(csInvalidSubjectName);
  } catch (const Exception&) {
    Status.Include(csInvalidSubjectName);  // extensions that do not decode name nobody
  }
  try {
    const TZqExtensions& ext = Leaf.GetExtensions();
    const auto* ku = FindExtension<TZqCertKeyUsageExtension>(ext);
    if (ku && !ku->KeyUsage.Contains(kfDigitalSignature)) Status.Include(csInvalidKeyUsage);
    // Whatever its criticality, a purpose list must allow this use (RFC 5280 4.2.1.12).
    if (const auto* eku = FindExtension<TZqCertExtendedKeyUsageExtension>(ext)) {
      const std::string_view purpose =
          Options.ConnectionEnd == TZqSSLConnectionEnd::ceServer ? cClientAuth : cServerAuth;
      bool allowed = false;
      for (int32_t i = 0; i < eku->Usages.GetCount() && !allowed; ++i) {
        const std::string& oid = eku->Usages.GetOId(i)->GetValue();
        allowed = oid == purpose || oid == cAnyExtendedKeyUsage;
      }
      if (!allowed) Status.Include(csInvalidKeyUsage);
    }
  } catch (const Exception&) {
    Status.Include(csOtherError);
  }
}

struct TCAStoreHolder {
  std::mutex Lock;
  TZqFileStorage* Store = nullptr;
  std::string Path{cZqSystemCertificatePath};
};

// Never destroyed by a static destructor (FinalizeSystemCAStore frees the store).
TCAStoreHolder& CAStoreHolder() {
  alignas(TCAStoreHolder) static unsigned char storage[sizeof(TCAStoreHolder)];
  static TCAStoreHolder* holder = new (storage) TCAStoreHolder;
  return *holder;
}

std::shared_ptr<TZqCertificate> FindInSystemStore(const TZqDistinguishedName& Name) {
  return TZqTLSCertificateChain::GetSystemCAStore().GetCertificates().FindBySubjectName(Name);
}

}  // namespace

// ---- TZqTLSCertificateChain ----

bool TZqTLSCertificateChain::MatchHostName(std::string_view HostName, std::string_view Name) {
  if (HostName.find('*') != std::string_view::npos) return false;
  const auto host = Labels(HostName);
  const auto name = Labels(Name);
  if (host.size() != name.size()) return false;
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i].empty() || name[i].empty()) return false;
    if (i == 0 && name[i] == "*" && name.size() >= 3) continue;
    if (name[i].find('*') != std::string_view::npos || !AsciiSameText(host[i], name[i]))
      return false;
  }
  return true;
}

TBytes TZqTLSCertificateChain::ParseIPAddress(std::string_view HostName) {
  if (HostName.size() >= 2 && HostName.front() == '[' && HostName.back() == ']')
    HostName = HostName.substr(1, HostName.size() - 2);
  if (HostName.empty() || HostName.size() > 45) return {};
  const std::string text(HostName);
  uint8_t buffer[16];
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return TBytes(buffer, buffer + 4);
  if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) return TBytes(buffer, buffer + 16);
  return {};
}

TZqErrorCode TZqTLSCertificateChain::StatusErrorCode(TZqCertificateStatus Status) {
  return cStatusErrorCodes[static_cast<size_t>(Status) & 15];
}

TZqCertificateStatus TZqTLSCertificateChain::ReportedStatus(TZqCertificateStatusSet Status,
                                                            const TZqSecurityOptions& Options) {
  if (Options.IgnoreServerCertificateValidity) {
    Status.Exclude(csOtherError);
    Status.Exclude(csExpired);
  }
  if (Options.IgnoreServerCertificateConstraints) {
    Status.Exclude(csInvalidBasicConstraints);
    Status.Exclude(csInvalidKeyUsage);
  }
  if (Options.IgnoreServerCertificateInsecurity) Status.Exclude(csInsecureSignature);
  for (int bit = csInvalidSignature; bit > csValid; --bit)
    if (Status.Contains(static_cast<TZqCertificateStatus>(bit)))
      return static_cast<TZqCertificateStatus>(bit);
  return csValid;
}

TZqCertificateStatusSet TZqTLSCertificateChain::VerifyChain(TZqPeerCertificates& Certificates,
                                                            const TZqSecurityOptions& Options) {
  if (Certificates.empty()) throw EZqError(E::seCertificateNotExists);
  for (const auto& c : Certificates)
    if (!c) throw EZqError(E::seInvalidInputArgs);
  TZqCertificate* leaf = Certificates[0].get();
  std::vector<TZqCertificate*> chain{leaf};
  TZqCertificate* current = leaf;

  if (!Options.ChainFromPeer) {
    for (size_t i = 1; i < Certificates.size(); ++i) chain.push_back(Certificates[i].get());
    current = chain.back();
  } else if (!leaf->GetIsSelfIssued()) {
    // Each issuer is moved behind its subject; a self-issued one stops the walk unused, so
    // a root always comes from a trust source.
    for (size_t i = 1; i < Certificates.size(); ++i) {
      const auto found = std::find_if(
          Certificates.begin() + static_cast<std::ptrdiff_t>(i), Certificates.end(),
          [&](const auto& c) { return c->GetSubjectName().Equals(&current->GetIssuerName()); });
      if (found == Certificates.end()) break;
      std::rotate(Certificates.begin() + static_cast<std::ptrdiff_t>(i), found, found + 1);
      TZqCertificate* next = Certificates[i].get();
      if (next->GetIsSelfIssued()) break;
      chain.push_back(next);
      current = next;
    }
  }

  // A chain that ends in the cross-signed ISRG root is judged against the store's own ISRG
  // root, not the expired root that signed the cross certificate.
  if (chain.size() > 1 && SameText(current->GetIssuer(), cCrossSigningRoot) &&
      SameText(current->GetSubject(), cCrossSignedRoot)) {
    chain.pop_back();
    current = chain.back();
  }

  TZqCertificateStatusSet status;
  if (chain.size() == 1 && leaf->GetIsSelfSigned()) {
    if (!Options.TrustSelfSignedCertificate) status = {csOtherError, csUntrustedRoot};
  } else {
    std::vector<std::shared_ptr<TZqCertificate>> full;
    for (TZqCertificate* c : chain) full.push_back(Borrowed(c));
    if (Options.CACertificate) {
      full.push_back(Borrowed(Options.CACertificate));
    } else {
      std::shared_ptr<TZqCertificate> anchor = FindInSystemStore(current->GetIssuerName());
      if (!anchor && Options.TrustedStorage) {
        anchor =
            Options.TrustedStorage->GetCertificates().FindBySubjectName(current->GetIssuerName());
        if (anchor && !anchor->GetIsSelfSigned()) {
          full.push_back(anchor);
          anchor = FindInSystemStore(anchor->GetIssuerName());
        }
      }
      if (anchor) full.push_back(std::move(anchor));
    }
    TZqCertificateChain::VerifyChain(Options.OnObtainCRL, nullptr, full, status);
  }

  CheckEndEntity(*leaf, Options, status);
  if (Options.OnServerCertificateValidation)
    Options.OnServerCertificateValidation(nullptr, leaf, chain, status);
  return status;
}

TZqFileStorage& TZqTLSCertificateChain::GetSystemCAStore() {
  TCAStoreHolder& holder = CAStoreHolder();
  std::lock_guard<std::mutex> lock(holder.Lock);
  if (!holder.Store) {
    auto store = std::make_unique<TZqFileStorage>();
    store->SetPath(holder.Path);
    store->SetCertificateExt("0");
    holder.Store = store.release();
  }
  return *holder.Store;
}

void TZqTLSCertificateChain::FinalizeSystemCAStore() {
  TCAStoreHolder& holder = CAStoreHolder();
  std::unique_ptr<TZqFileStorage> store;
  {
    std::lock_guard<std::mutex> lock(holder.Lock);
    store.reset(holder.Store);
    holder.Store = nullptr;
  }
}

void TZqTLSCertificateChain::SetSystemCAStorePath(std::string_view Path) {
  TCAStoreHolder& holder = CAStoreHolder();
  std::lock_guard<std::mutex> lock(holder.Lock);
  holder.Path = Path;
  if (holder.Store) holder.Store->SetPath(Path);
}

// ---- TZqPeerCertificateCheck ----

std::string TZqPeerCertificateCheck::GetServerName(const TZqSecurityOptions& Options) {
  if (!Options.ClientHelloExtensions) return {};
  const auto* sni = Options.ClientHelloExtensions->Find<TTLSServerNameExtension>();
  return sni && !sni->ServerNames.empty() ? sni->ServerNames.back() : std::string();
}

std::string TZqPeerCertificateCheck::GetCheckedHostName(const TZqSecurityOptions& Options) {
  std::string name = GetServerName(Options);
  return name.empty() ? Options.HostName : name;
}

void TZqPeerCertificateCheck::VerifyPeerChain(THandshakeLayer& Layer, TZqSecurityOptions& Options,
                                              TZqPeerCertificates& Certificates,
                                              TZqCertificateStatusSet& Status) {
  if (Certificates.empty()) Layer.RaiseAlert(A::adHandshakeFailure, E::seCertificateNotExists);
  Options.ChainFromPeer = true;
  if (Options.ConnectionEnd == TZqSSLConnectionEnd::ceServer) {
    // A client certificate names a client, not the host the client asked for.
    Options.CheckedHostName.clear();
  } else {
    Options.CheckedHostName = GetCheckedHostName(Options);
    if (Options.CheckedHostName.empty())
      Layer.RaiseAlert(A::adCertificateUnknown, E::seWrongHostname);
  }
  Status = TZqTLSCertificateChain::VerifyChain(Certificates, Options);
}

std::unique_ptr<TZqCertificate> TZqPeerCertificateCheck::ProcessCertificate(
    THandshakeLayer& Layer, TZqSecurityOptions& Options, TZqPeerCertificates& Certificates) {
  if (Certificates.empty()) {
    if (Options.ConnectionEnd != TZqSSLConnectionEnd::ceServer)
      Layer.RaiseAlert(A::adDecodeError, E::sePeerCertificateNotReceived);
    if (Options.OnServerCertificateValidation) {
      TZqCertificateStatusSet errors;
      Options.OnServerCertificateValidation(&Layer, nullptr, {}, errors);
      if (!errors.Empty()) Layer.RaiseAlert(A::adBadCertificate, E::seCertificateNotValid);
    }
    return nullptr;
  }
  for (const auto& c : Certificates)
    if (!c) throw EZqError(E::seInvalidInputArgs);

  const auto key = Certificates[0]->GetKey();
  if (key->GetAlgorithm() == TZqAsymmetricAlgorithm::aaDSA)
    Layer.RaiseAlert(A::adHandshakeFailure, E::seInvalidPublicKeyAlgorithm);
  if (key->GetAlgorithm() == TZqAsymmetricAlgorithm::aaRSA && key->GetBitCount() < 1024)
    Layer.RaiseAlert(A::adInsufficientSecurity, E::seErrorPublicKeyLength);

  bool needVerify = true;
  if (Options.OnNeedVerifyCertificate) Options.OnNeedVerifyCertificate(needVerify);
  if (needVerify && !Options.TrustServerCertificate) {
    TZqCertificateStatusSet status;
    VerifyPeerChain(Layer, Options, Certificates, status);
    const TZqCertificateStatus reported = TZqTLSCertificateChain::ReportedStatus(status, Options);
    if (reported != csValid)
      Layer.RaiseAlert(A::adBadCertificate, TZqTLSCertificateChain::StatusErrorCode(reported));
  }
  // The walk reorders only what follows the leaf.
  std::unique_ptr<TZqCertificate> peer = std::move(Certificates[0]);
  Certificates.clear();
  return peer;
}

}  // namespace tvx
