// THandshakeProtocolService: the per-version strategy object of a handshake. It keeps the
// transcript, its hash and the master secret, answers every version-dependent question (key
// derivation, Finished, CertificateVerify, certificate and certificate-request bodies,
// key-exchange signatures, session tickets), and the registry of the version classes that the
// handshake layer selects from.
//
// The base implements what SSL 3.0 to TLS 1.1 share: the certificate messages, MD5+SHA-1
// signatures without a DigestInfo, and RFC 5077 tickets sealed under the process-wide keys.
// Operations only TLS 1.3 uses do nothing here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/QVHashAlgorithm.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqSSLMessages.h"
#include "transport/tls/ZqSSLTypes.h"
#include "transport/tls/ZqSecurityOptions.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {

class THandshakeProtocolService;
class TZqDistinguishedNameList;

// The class of a protocol object: one static instance per version class.
struct THandshakeProtocolClass {
  virtual ~THandshakeProtocolClass() = default;
  virtual std::unique_ptr<THandshakeProtocolService> Create(
      THandshakeLayer* HandshakeLayer, TZqSSLConnectionEnd ConnectionEnd) const = 0;
  // A new object on OldService's handshake layer that takes over its transcript and master
  // secret (OldService keeps neither); the transcript hash is computed anew with the new
  // object's own hash. A null OldService raises seInvalidInputArgs.
  std::unique_ptr<THandshakeProtocolService> CreateFrom(THandshakeProtocolService* OldService,
                                                        TZqSSLConnectionEnd ConnectionEnd) const;
};

template <class T>
struct THandshakeProtocolClassOf final : THandshakeProtocolClass {
  std::unique_ptr<THandshakeProtocolService> Create(
      THandshakeLayer* HandshakeLayer, TZqSSLConnectionEnd ConnectionEnd) const override {
    return std::make_unique<T>(HandshakeLayer, ConnectionEnd);
  }
  static const THandshakeProtocolClassOf& Instance() {
    static const THandshakeProtocolClassOf instance;
    return instance;
  }
};

class THandshakeProtocolService {
 public:
  using TCertificates = std::vector<std::unique_ptr<TZqCertificate>>;
  // Transcript growth: the first append reserves this much, later ones add half the size.
  static constexpr size_t cInitialTranscript = 16384;

  // HandshakeLayer is not owned; it gives the options, the randoms, the session info and the
  // extended-master-secret flag. A null layer raises seInvalidInputArgs.
  THandshakeProtocolService(THandshakeLayer* AHandshakeLayer, TZqSSLConnectionEnd AConnectionEnd);
  // Clears the base's secrets; a descendant clears its own in its destructor.
  virtual ~THandshakeProtocolService();
  THandshakeProtocolService(const THandshakeProtocolService&) = delete;
  THandshakeProtocolService& operator=(const THandshakeProtocolService&) = delete;

  // ---- Registry of version classes ----
  // The class that SelectProtocol builds for Protocol (TLS 1.0 to 1.2 are there from the
  // start; the TLS 1.3 and SSL 3.0 units add theirs). Null unregisters.
  static void RegisterProtocolClass(TZqSSLProtocol Protocol, const THandshakeProtocolClass* Class);
  // Null when no class is registered for Protocol.
  static const THandshakeProtocolClass* FindProtocolClass(TZqSSLProtocol Protocol);
  // FindProtocolClass(Protocol)->CreateFrom(OldService, ConnectionEnd); no class for Protocol
  // raises seInvalidInputArgs.
  static std::unique_ptr<THandshakeProtocolService> CreateFrom(
      TZqSSLProtocol Protocol, THandshakeProtocolService* OldService,
      TZqSSLConnectionEnd ConnectionEnd);

  // ---- Version operations (in this order) ----
  // After a HelloRetryRequest: the transcript so far becomes one message_hash message.
  virtual void ApplyHelloRetryTranscript() {}
  // The write (cpLocal), read (cpRemote) or both directions of the session's suite from the
  // current secrets.
  virtual std::unique_ptr<TCipherSuite> CreateCipherSuite(const TZqCipherDefinition& Definition,
                                                          TCipherPart Part) = 0;
  virtual void SaveHandshakeHash() {}
  virtual void ComputeEarlySecret(std::span<const uint8_t> /*Psk*/) {}
  virtual void ComputeHandshakeSecrets(std::span<const uint8_t> /*SharedSecret*/) {}
  virtual void ComputeApplicationSecrets() {}
  virtual void ComputeResumptionSecret() {}
  virtual void UpdateClientTrafficSecret() {}
  virtual void UpdateServerTrafficSecret() {}
  // MasterSecret := 48 bytes of the version's PRF(Secret, Label, Seed).
  virtual void PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed,
                   std::string_view Label) = 0;
  // Types rsa_sign and ecdsa_sign, the signature algorithms, the authorities (null: none).
  virtual void WriteCertificateRequest(THandshakeMessage& Msg,
                                       const TZqDistinguishedNameList* Authorities);
  // The acceptable issuer names (empty when the message ends before them), or null when
  // neither rsa_sign nor ecdsa_sign is offered; malformed: adDecodeError/seInvalidMessage.
  virtual std::unique_ptr<TZqDistinguishedNameList> ReadCertificateRequest(THandshakeMessage& Msg);
  virtual void WriteSignatureAlgorithms(THandshakeMessage& /*Msg*/) {}
  virtual void ReadSignatureAlgorithms(THandshakeMessage& /*Msg*/) {}
  // Null entries are skipped.
  virtual void WriteCertificate(THandshakeMessage& Msg,
                                const std::vector<TZqCertificate*>& Certificates);
  // Appends the certificates, leaf first, named "0", "1", ...; malformed: adDecodeError.
  virtual void ReadCertificate(THandshakeMessage& Msg, TCertificates& Certificates);
  // Signs the transcript with Certificate's private key (null: seInvalidInputArgs).
  virtual void WriteCertificateVerify(THandshakeMessage& Msg, const TZqCertificate* Certificate);
  // Signs the randoms and the parameters written so far (from the body's start).
  virtual void WriteKeyExchangeSignature(THandshakeMessage& Msg, const TZqCertificate* Certificate);
  // Checks the signature that follows the parameters read so far.
  virtual void VerifyKeyExchangeSignature(THandshakeMessage& Msg,
                                          const TZqCertificate* Certificate);
  // Checks a received CertificateVerify against the transcript, before it is added.
  virtual void VerifyCertificateVerify(THandshakeMessage& Msg, const TZqCertificate* Certificate);
  virtual void WriteFinished(THandshakeMessage& Msg) = 0;
  // The peer's verify data; a wrong length or value raises through the layer's alert.
  virtual void VerifyFinished(std::span<const uint8_t> Data) = 0;
  // RFC 5077: Info's master secret := MasterSecret, a sealed ticket with its lifetime.
  virtual void WriteNewSessionTicket(THandshakeMessage& Msg, TZqSSLSessionInfo& Info);
  // A received ticket joins Info's tickets; Info's master secret := MasterSecret.
  virtual void ReadNewSessionTicket(THandshakeMessage& Msg, TZqSSLSessionInfo& Info);
  // Server: a valid offered ticket fills Info (and MasterSecret); Index is its position or -1.
  virtual void FindResumableTicket(THandshakeMessage& Hello, TTLSHelloExtensions* Extensions,
                                   TZqSSLSessionInfo& Info, int32_t& Index);
  // Client: the binders of a pre-shared-key ClientHello written into Msg.
  virtual void WritePskBinders(THandshakeMessage& /*Msg*/,
                               std::span<const uint8_t> /*ResumptionSecret*/,
                               std::span<const uint8_t> /*TicketNonce*/) {}
  virtual std::unique_ptr<THashAlgorithm> CreateHandshakeHash() = 0;
  virtual TZqSSLProtocol GetProtocol() const = 0;

  // ---- Shared state ----
  // Zeroes the used transcript and the master secret and empties both. A descendant that
  // keeps more secrets extends it.
  virtual void ClearSecrets();
  void SetMasterSecret(std::span<const uint8_t> Bytes);
  const TBytes& GetMasterSecret() const { return MasterSecret; }
  // The session's suite.
  TZqSSLCipherAlgorithm GetCipherSuite() const;
  THandshakeLayer& GetHandshakeLayer() const { return *HandshakeLayer; }
  TZqSSLConnectionEnd GetConnectionEnd() const { return ConnectionEnd; }

  // A whole message (header and body); Count 0 does nothing.
  void AddToTranscript(const THandshakeMessage& Msg);
  void AddToTranscript(std::span<const uint8_t> Data);
  std::span<const uint8_t> GetTranscript() const {
    return {Transcript.data(), static_cast<size_t>(TranscriptLength)};
  }
  // The hash of the whole transcript, computed again only when it grew.
  const TBytes& GetTranscriptHash();

  // The master secret from the pre-master secret: over the transcript hash with "extended
  // master secret" when the layer uses it, else over the randoms with "master secret". A
  // session that can be resumed (ticket extension sent, or a session id) keeps a copy.
  void ComputeMasterSecret(std::span<const uint8_t> PreMasterSecret);

  // ---- Session tickets ----
  void GetTicketKeys(TBytes& KeyName, TBytes& Key);
  TBytes FindTicketKey(const TBytes& Ticket);
  std::unique_ptr<TZqNewSessionTicketExt> SealTicket(TZqSSLSessionInfo& Info);
  bool UnsealTicket(TZqNewSessionTicket& Ticket, TZqSSLSessionInfo& Info);

 protected:
  // The layer's RaiseAlert.
  [[noreturn]] void RaiseAlert(TZqAlertDescription Description, TZqErrorCode Code);
  TZqSecurityOptions& GetOptions() const;
  // The 64 bytes of client random then server random.
  std::span<const uint8_t> GetRandoms() const;
  // Empties the transcript (zeroed) and its cached hash.
  void ResetTranscript();
  // The body bytes of a writer so far, and those of a reader before its cursor.
  static std::span<const uint8_t> WrittenBody(const THandshakeMessage& Msg);
  static std::span<const uint8_t> ReadBody(const THandshakeMessage& Msg);

  THandshakeLayer* HandshakeLayer;
  TZqSSLConnectionEnd ConnectionEnd;
  TBytes Transcript;  // capacity; TranscriptLength bytes are used
  int32_t TranscriptLength = 0;
  int32_t HashedLength = -1;
  TBytes TranscriptHash;
  TBytes MasterSecret;
  std::unique_ptr<THashAlgorithm> HandshakeHash;

 private:
  // MD5+SHA-1 of the transcript (under SSL 3.0 through its handshake MAC), and of the
  // randoms and Params (key-exchange signatures).
  TBytes TranscriptDigest() const;
  TBytes KeyExchangeDigest(std::span<const uint8_t> Params) const;
  // A 2-byte length and the signature of Digest; reading checks one (adDecryptError).
  static void WriteDigestSignature(THandshakeMessage& Msg, const TZqCertificate& Certificate,
                                   const TBytes& Digest);
  void ReadDigestSignature(THandshakeMessage& Msg, const TZqCertificate& Certificate,
                           const TBytes& Digest);
  friend struct THandshakeProtocolClass;
};

}  // namespace tvx
