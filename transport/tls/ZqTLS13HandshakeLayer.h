// TTls13HandshakeProtocol: the protocol object of TLS 1.3 (RFC 8446). It runs the key schedule
// over the transcript, builds the AEAD keys, writes and checks Finished and CertificateVerify,
// the TLS 1.3 forms of Certificate, CertificateRequest and NewSessionTicket, the PSK binders of
// ticket resumption, and the message_hash transcript after a HelloRetryRequest.
//
// CertificateVerify content (RFC 8446 section 4.4.3): 64 bytes 0x20, the context string of
// the signer's side, one byte 0, the transcript hash.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/tls/ZqTLS13KeySchedule.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {

class TTls13HandshakeProtocol final : public THandshakeProtocolService {
 public:
  using TSchemes = TTls12Signatures::TSchemes;
  static constexpr int32_t cRequestContextSize = 16;
  static constexpr uint16_t cCertificateAuthoritiesCode = 47;

  TTls13HandshakeProtocol(THandshakeLayer* AHandshakeLayer, TZqSSLConnectionEnd AConnectionEnd);
  ~TTls13HandshakeProtocol() override;

  // Makes the class the one the handshake layer selects for TLS 1.3 (idempotent).
  static void Register();

  // ---- Version operations ----
  void ApplyHelloRetryTranscript() override;
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TZqCipherDefinition& Definition,
                                                  TCipherPart Part) override;
  void SaveHandshakeHash() override;
  void ComputeEarlySecret(std::span<const uint8_t> Psk) override;
  void ComputeHandshakeSecrets(std::span<const uint8_t> SharedSecret) override;
  void ComputeApplicationSecrets() override;
  void ComputeResumptionSecret() override;
  void UpdateClientTrafficSecret() override;
  void UpdateServerTrafficSecret() override;
  // TLS 1.3 keeps no PRF master secret.
  void PRF(std::span<const uint8_t>, std::span<const uint8_t>, std::string_view) override {}
  // A fresh 16-byte context and the signature schemes this side accepts; no authorities.
  void WriteCertificateRequest(THandshakeMessage& Msg,
                               const TZqDistinguishedNameList* Authorities) override;
  // Keeps the context and the signature schemes; returns the certificate_authorities names
  // (empty without the extension).
  std::unique_ptr<TZqDistinguishedNameList> ReadCertificateRequest(THandshakeMessage& Msg) override;
  void WriteSignatureAlgorithms(THandshakeMessage&) override {}
  void ReadSignatureAlgorithms(THandshakeMessage&) override {}
  // The request context received (empty on a server), then the entries, each with no
  // extensions.
  void WriteCertificate(THandshakeMessage& Msg,
                        const std::vector<TZqCertificate*>& Certificates) override;
  // The context must be the one this side sent; malformed: adDecodeError/seInvalidMessage.
  void ReadCertificate(THandshakeMessage& Msg, TCertificates& Certificates) override;
  void WriteCertificateVerify(THandshakeMessage& Msg, const TZqCertificate* Certificate) override;
  void VerifyCertificateVerify(THandshakeMessage& Msg, const TZqCertificate* Certificate) override;
  // The verify data of this side; its handshake traffic secret is then dropped.
  void WriteFinished(THandshakeMessage& Msg) override;
  void VerifyFinished(std::span<const uint8_t> Data) override;
  void WriteNewSessionTicket(THandshakeMessage& Msg, TZqSSLSessionInfo& Info) override;
  void ReadNewSessionTicket(THandshakeMessage& Msg, TZqSSLSessionInfo& Info) override;
  void FindResumableTicket(THandshakeMessage& Hello, TTLSHelloExtensions* Extensions,
                           TZqSSLSessionInfo& Info, int32_t& Index) override;
  void WritePskBinders(THandshakeMessage& Msg, std::span<const uint8_t> ResumptionSecret,
                       std::span<const uint8_t> TicketNonce) override;
  // SHA-384 for a suite hashed with SHA-384, else SHA-256.
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TZqSSLProtocol GetProtocol() const override { return TZqSSLProtocol::spTls13; }
  // The transcript and the handshake's own secrets; the traffic and resumption secrets stay
  // for KeyUpdate and later tickets until the object goes.
  void ClearSecrets() override;

  // ---- Key schedule ----
  void HkdfExtract(TBytes& PRK, std::span<const uint8_t> Salt, std::span<const uint8_t> IKM);
  void HkdfExpand(TBytes& OKM, std::span<const uint8_t> PRK, std::span<const uint8_t> Info,
                  int32_t Length);
  void HkdfExpandLabel(TBytes& Result, std::span<const uint8_t> Secret, std::string_view Label,
                       std::span<const uint8_t> Context, int32_t Length);
  void DeriveSecret(TBytes& Result, std::span<const uint8_t> Secret, std::string_view Label,
                    std::span<const uint8_t> MessagesHash);
  const TBytes& GetEmptyHash();
  // The binder of a ticket over Data[Offset, Offset + Count), a hello cut before its binders,
  // following the messages already in the transcript (a HelloRetryRequest's two).
  void ComputeBinder(TBytes& Binder, std::span<const uint8_t> Data, int32_t Offset, int32_t Count,
                     std::span<const uint8_t> ResumptionSecret,
                     std::span<const uint8_t> TicketNonce);

  // The secrets, in the suite's hash.
  TTls13KeySchedule& GetSchedule();
  const TBytes& GetSavedHandshakeHash() const { return SavedHandshakeHash; }
  const TBytes& GetOwnRequestContext() const { return OwnRequestContext; }
  const TBytes& GetPeerRequestContext() const { return PeerRequestContext; }
  // The schemes of the last CertificateRequest received, in the peer's order.
  const TSchemes& GetPeerSignatureSchemes() const { return PeerSignatureSchemes; }

  // The schemes a TLS 1.3 CertificateVerify may use, in the order this side offers them.
  static const TSchemes& CertificateVerifySchemes();
  // The scheme a key signs with by default (its own curve for EC keys); none: false.
  static bool DefaultScheme(const TZqKey& Key, TZqSSLSignatureScheme& Scheme);
  // Scheme may sign a TLS 1.3 CertificateVerify with Key: the key's subtype and curve fit and
  // the scheme is neither PKCS#1 v1.5 nor SHA-1.
  static bool SchemeFitsKey(TZqSSLSignatureScheme Scheme, const TZqKey& Key);

 private:
  // The suite's hash into the schedule.
  TTls13KeySchedule& Schedule();
  // The content a CertificateVerify of Signer signs.
  TBytes SignedContent(TZqSSLConnectionEnd Signer);
  // What this side offered for the peer's CertificateVerify.
  TSchemes OfferedSchemes() const;
  [[noreturn]] void Malformed();

  TTls13KeySchedule FSchedule;
  TBytes SavedHandshakeHash;
  TBytes OwnRequestContext;
  TBytes PeerRequestContext;
  TSchemes PeerSignatureSchemes;
};

}  // namespace tvx
