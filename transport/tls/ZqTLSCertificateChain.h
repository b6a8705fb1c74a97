// Trust decisions on a TLS peer's certificates: the chain built from what the peer sent and a
// trust source (the options' CA certificate, the system CA store on "/etc/ssl/certs", a
// trusted storage), RFC 6125 host-name matching, key-usage checks of the end-entity
// certificate, and what a handshake layer does with a received Certificate message.
//
// The same code judges a server's certificate on a client and a client's on a server: the
// client checks the host name and wants serverAuth, the server wants clientAuth.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/tls/ZqSecurityOptions.h"
#include "transport/x509/ZqCertificates.h"
#include "transport/x509/ZqStorage.h"

namespace tvx {

class THandshakeLayer;

// The certificates of a Certificate message, leaf first, owned by the list.
using TZqPeerCertificates = std::vector<std::unique_ptr<TZqCertificate>>;

inline constexpr std::string_view cZqSystemCertificatePath = "/etc/ssl/certs";

class TZqTLSCertificateChain {
 public:
  TZqTLSCertificateChain() = delete;

  // The statuses of the peer's chain under Options. Certificates may be reordered in place;
  // an empty list raises seCertificateNotExists.
  static TZqCertificateStatusSet VerifyChain(TZqPeerCertificates& Certificates,
                                             const TZqSecurityOptions& Options);
  // RFC 6125 section 6.4: labels equal ignoring ASCII case; "*" only as the whole left-most
  // label of a Name with at least three labels, standing for one non-empty label.
  static bool MatchHostName(std::string_view HostName, std::string_view Name);
  // The address bytes of an IPv4 or IPv6 literal (brackets allowed), empty for a name.
  static TBytes ParseIPAddress(std::string_view HostName);

  // The error code reported for a status (seCertificateNotValid for csValid, never used).
  static TZqErrorCode StatusErrorCode(TZqCertificateStatus Status);
  // The highest status of Status that no ignore switch of Options suppresses; csValid when
  // none is left.
  static TZqCertificateStatus ReportedStatus(TZqCertificateStatusSet Status,
                                             const TZqSecurityOptions& Options);

  // The process-wide store of system roots: a file storage over "/etc/ssl/certs" reading the
  // hash-named files with extension "0", made on first use.
  static TZqFileStorage& GetSystemCAStore();
  // Frees the store (library unload); the next use makes it again.
  static void FinalizeSystemCAStore();
  // Points the store at another folder (tests).
  static void SetSystemCAStorePath(std::string_view Path);
};

// The handshake layers' handling of a received Certificate message.
class TZqPeerCertificateCheck {
 public:
  TZqPeerCertificateCheck() = delete;

  // The last host name of the server_name extension in ClientHelloExtensions, or "".
  static std::string GetServerName(const TZqSecurityOptions& Options);
  // The name a client checks: the server_name sent, else the options' HostName.
  static std::string GetCheckedHostName(const TZqSecurityOptions& Options);
  // VerifyChain after setting ChainFromPeer and CheckedHostName. An empty list raises
  // adHandshakeFailure/seCertificateNotExists; a client with no name to check raises
  // adBadCertificate/seWrongHostname.
  static void VerifyPeerChain(THandshakeLayer& Layer, TZqSecurityOptions& Options,
                              TZqPeerCertificates& Certificates, TZqCertificateStatusSet& Status);
  // Judges a received list and returns its leaf, which the caller keeps as the peer
  // certificate and the session's RemoteCertificate (nullptr on a server that got an empty
  // list); the rest of the list is freed. Failures are alerts through Layer.
  static std::unique_ptr<TZqCertificate> ProcessCertificate(THandshakeLayer& Layer,
                                                            TZqSecurityOptions& Options,
                                                            TZqPeerCertificates& Certificates);
};

}  // namespace tvx
