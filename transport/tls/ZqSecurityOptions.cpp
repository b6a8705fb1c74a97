// TZqSecurityOptions: the copy into another options object.
#include "transport/tls/ZqSecurityOptions.h"

namespace tvx {

// Replaces the whole list with a copy of Suites, so the caller's array need not outlive the call;
// an empty span leaves an empty list. Suites must not point into this object's own CipherSuites,
// because assign does not accept a source range inside its target.
void TZqSecurityOptions::SetCipherSuites(std::span<const TZqSSLCipherAlgorithm> Suites) {
  CipherSuites.assign(Suites.begin(), Suites.end());
}

// Copies member by member because the copy constructor and assignment are deleted. A field added
// to the class needs a line here as well, or the destination keeps its former value for it.
void TZqSecurityOptions::AssignTo(TPersistent& Dest) const {
  auto* d = dynamic_cast<TZqSecurityOptions*>(&Dest);
  if (d == nullptr) {
    TPersistent::AssignTo(Dest);
    return;
  }
  // Copying onto itself would hand SetCipherSuites a range of the array it is about to replace.
  if (d == this) return;
  d->SetCipherSuites(CipherSuites);
  d->Compression = Compression;
  d->Protocols = Protocols;
  d->ConnectionEnd = ConnectionEnd;
  d->OnCertificateRequest = OnCertificateRequest;
  d->OnServerCertificateValidation = OnServerCertificateValidation;
  d->OnObtainCRL = OnObtainCRL;
  d->OnNeedVerifyCertificate = OnNeedVerifyCertificate;
  d->CACertificate = CACertificate;
  d->TrustedStorage = TrustedStorage;
  d->IgnoreServerCertificateConstraints = IgnoreServerCertificateConstraints;
  d->IgnoreServerCertificateInsecurity = IgnoreServerCertificateInsecurity;
  d->IgnoreServerCertificateValidity = IgnoreServerCertificateValidity;
  d->TrustSelfSignedCertificate = TrustSelfSignedCertificate;
  d->TrustServerCertificate = TrustServerCertificate;
  d->HostName = HostName;
  d->CheckedHostName = CheckedHostName;
  d->ChainFromPeer = ChainFromPeer;
  d->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  d->DisableCloseSocketOnShutdownAlert = DisableCloseSocketOnShutdownAlert;
  d->DisableCloseOnDestroy = DisableCloseOnDestroy;
  d->AsyncReading = AsyncReading;
  d->DeferServerHandshake = DeferServerHandshake;
  d->MinDHEKeyLength = MinDHEKeyLength;
  d->UseClientInitiatedRenegotiation = UseClientInitiatedRenegotiation;
  d->Timeout = Timeout;
  d->ExtendedMasterSecretMode = ExtendedMasterSecretMode;
  // Only the pointers are copied. The key share that a server handshake adds to its ServerHello
  // list is therefore seen through each options object that points to the same list.
  d->ClientHelloExtensions = ClientHelloExtensions;
  d->ServerHelloExtensions = ServerHelloExtensions;
  d->ResumeSessionInfo = ResumeSessionInfo;
  d->AllowClientRenegotiation = AllowClientRenegotiation;
  d->RecordSizeLimit = RecordSizeLimit;
  d->CertificateAuthorities = CertificateAuthorities;
  d->RequestClientCertificate = RequestClientCertificate;
  d->SessionTicketLifetime = SessionTicketLifetime;
  d->SessionTicketCount = SessionTicketCount;
  d->NamedGroups = NamedGroups;
  d->OnAfterClientHelloMessage = OnAfterClientHelloMessage;
  d->OnCreateNewSessionTicket = OnCreateNewSessionTicket;
  d->OnDecodeTicket = OnDecodeTicket;
  d->OnGetTicketNameAndPassword = OnGetTicketNameAndPassword;
  d->OnGetPasswordByTicketName = OnGetPasswordByTicketName;
}

}  // namespace tvx
