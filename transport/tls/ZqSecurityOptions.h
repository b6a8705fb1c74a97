// TZqSecurityOptions: the per-connection TLS parameters the engine reads (side, versions,
// suites, trust, extension lists, server policies and the owner's event hooks).
//
// The options own nothing. Certificates, the storage, the distinguished-name list, the two
// extension lists, the resumed session and the event targets belong to the owner and must
// outlive every connection that uses the options or a copy of them; a copy (AssignTo) shares
// all of them with its source and copies only the values (the suite array, the flags, the
// numbers, the host names).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/RtlClasses.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqSSLTypes.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {

class TZqStorage;
class TZqGeneralNames;
class TZqDistinguishedNameList;

// Bit n for named group n.
using TZqKExNamedGroupTypes = TZqSet<TZqKExNamedGroupType>;

// Event hooks. Sender is the handshake layer or protocol service that raises the event.
using TZqRemoteCertificateValidationEvent = std::function<void(
    void* Sender, TZqCertificate* RemoteCertificate,
    const std::vector<TZqCertificate*>& CertificateList, TZqCertificateStatusSet& Errors)>;
// TZqObtainCRLEvent (a CRL for a distribution point) is the certificate unit's.
using TZqAfterClientHelloMessageEvent = std::function<void(void* Sender, bool& Cancel)>;
using TZqCreateNewSessionTicketEvent = std::function<void(
    void* Sender, TZqSSLSessionInfo& SessionInfo, TZqNewSessionTicket& NewSessionTicket)>;
using TZqDecodeTicketEvent = std::function<void(void* Sender, TZqNewSessionTicket& NewSessionTicket,
                                                TZqSSLSessionInfo& NewSessionInfo, bool& IsValid)>;
using TZqGetTicketNameAndPasswordEvent =
    std::function<void(void* Sender, TBytes& TicketName, TBytes& Password)>;
using TZqGetPasswordByTicketNameEvent =
    std::function<void(void* Sender, const TBytes& Ticket, TBytes& Password)>;

// 0x7FF00F01: x25519, secp256r1, secp256k1, secp384r1, secp521r1, the four sect283/409
// curves, sect571r1/k1 and every finite-field group.
inline constexpr uint64_t cZqDefaultNamedGroups = 0x7FF00F01;

class TZqSecurityOptions : public TPersistent {
 public:
  TZqSecurityOptions() = default;
  TZqSecurityOptions(const TZqSecurityOptions&) = delete;
  TZqSecurityOptions& operator=(const TZqSecurityOptions&) = delete;
  const char* ClassName() const noexcept override { return "TZqSecurityOptions"; }

  // Every field into another TZqSecurityOptions (references as references); other
  // destinations as inherited.
  void AssignTo(TPersistent& Dest) const override;
  void SetCipherSuites(std::span<const TZqSSLCipherAlgorithm> Suites);

  TZqSSLCipherAlgorithmArray CipherSuites;
  TZqCompression Compression = TZqCompression::csNone;
  TZqSSLProtocols Protocols;
  TZqSSLConnectionEnd ConnectionEnd = TZqSSLConnectionEnd::ceClient;
  TZqOnCertificateRequest OnCertificateRequest;
  TZqRemoteCertificateValidationEvent OnServerCertificateValidation;
  TZqObtainCRLEvent OnObtainCRL;
  TZqOnNeedVerifyCertificate OnNeedVerifyCertificate;
  TZqCertificate* CACertificate = nullptr;
  TZqStorage* TrustedStorage = nullptr;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  // The host this client connects to; its certificate is checked against the server_name
  // sent, else against this name.
  std::string HostName;
  std::string CheckedHostName;
  bool ChainFromPeer = false;
  bool DisableInsertEmptyFragment = false;
  bool DisableCloseSocketOnShutdownAlert = false;
  bool DisableCloseOnDestroy = false;
  bool AsyncReading = false;
  bool DeferServerHandshake = false;
  // Bits; a server's Diffie-Hellman prime and value below it are refused (BCP 195: 2048).
  int32_t MinDHEKeyLength = 2048;
  bool UseClientInitiatedRenegotiation = false;
  int32_t Timeout = 0;  // milliseconds
  TZqExtendedMasterSecretMode ExtendedMasterSecretMode = TZqExtendedMasterSecretMode::emsmAllow;
  TTLSHelloExtensions* ClientHelloExtensions = nullptr;
  TTLSHelloExtensions* ServerHelloExtensions = nullptr;
  TZqSSLSessionInfo* ResumeSessionInfo = nullptr;
  bool AllowClientRenegotiation = false;
  int32_t RecordSizeLimit = 0;
  TZqDistinguishedNameList* CertificateAuthorities = nullptr;
  bool RequestClientCertificate = false;
  int32_t SessionTicketLifetime = 600;  // seconds
  int32_t SessionTicketCount = 0;
  TZqKExNamedGroupTypes NamedGroups = TZqKExNamedGroupTypes::FromBits(cZqDefaultNamedGroups);
  TZqAfterClientHelloMessageEvent OnAfterClientHelloMessage;
  TZqCreateNewSessionTicketEvent OnCreateNewSessionTicket;
  TZqDecodeTicketEvent OnDecodeTicket;
  TZqGetTicketNameAndPasswordEvent OnGetTicketNameAndPassword;
  TZqGetPasswordByTicketNameEvent OnGetPasswordByTicketName;
};

}  // namespace tvx
