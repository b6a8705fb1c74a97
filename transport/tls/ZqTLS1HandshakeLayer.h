// The TLS 1.0 to 1.2 key schedule: P_hash, the two PRFs, the master secret, the key block
// with the cipher objects built from it, the transcript hash and the 12-byte Finished data;
// the TLS 1.2 signature schemes, the certificate message bodies, RFC 5077 tickets, and the
// protocol objects of TLS 1.0, 1.1 and 1.2 built on them.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/QVHMAC.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqSSLMessages.h"
#include "transport/tls/ZqSSLTypes.h"
#include "transport/tls/ZqSecurityOptions.h"
#include "transport/x509/ZqCertificates.h"
#include "transport/x509/ZqKeys.h"

namespace tvx {

// P_hash of RFC 2246 section 5 as a byte stream: successive GetBytes continue one output.
class TExpansionDeriveBytes {
 public:
  // A null hash class or an empty seed raises seInvalidInputArgs.
  TExpansionDeriveBytes(const THashAlgorithmClass* AHashClass, std::span<const uint8_t> Secret,
                        std::span<const uint8_t> ASeed);
  ~TExpansionDeriveBytes();
  TExpansionDeriveBytes(const TExpansionDeriveBytes&) = delete;
  TExpansionDeriveBytes& operator=(const TExpansionDeriveBytes&) = delete;

  // The next Count bytes; a negative Count raises seInvalidInputArgs.
  void GetBytes(TBytes& Result, int32_t Count);
  // The same into Out, without allocating.
  void GetBytes(std::span<uint8_t> Out);

 private:
  void NextBlock();
  std::unique_ptr<THMAC> HMAC;
  int32_t HashSize;
  TBytes Seed;
  TBytes Block;
  int32_t BlockPosition = 0;
  TBytes A;
};

// A TLS PRF over (Secret, Label + Seed); an empty label raises seInvalidInputArgs.
class TPseudoRandomDeriveBytes {
 public:
  virtual ~TPseudoRandomDeriveBytes() = default;
  // The next Count bytes; a negative Count raises seInvalidInputArgs.
  void GetBytes(TBytes& Result, int32_t Count);
  virtual void GetBytes(std::span<uint8_t> Out) = 0;

  TZqHashAlgorithm HashAlgorithm = TZqHashAlgorithm::haNone;

 protected:
  static TBytes LabelSeed(std::string_view Label, std::span<const uint8_t> Seed);
};

// TLS 1.0 and 1.1: P_MD5 over the first half of the secret XOR P_SHA1 over the second half
// (an odd length puts the middle byte in both).
class TPseudoRandomDeriveBytes1 final : public TPseudoRandomDeriveBytes {
 public:
  TPseudoRandomDeriveBytes1(std::span<const uint8_t> Secret, std::string_view Label,
                            std::span<const uint8_t> Seed, TZqHashAlgorithm Hash);
  using TPseudoRandomDeriveBytes::GetBytes;
  void GetBytes(std::span<uint8_t> Out) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> MD5Expansion;
  std::unique_ptr<TExpansionDeriveBytes> SHA1Expansion;
};

// TLS 1.2: P_SHA384 for haSHA2_384, P_SHA256 for every other suite hash.
class TPseudoRandomDeriveBytes12 final : public TPseudoRandomDeriveBytes {
 public:
  TPseudoRandomDeriveBytes12(std::span<const uint8_t> Secret, std::string_view Label,
                             std::span<const uint8_t> Seed, TZqHashAlgorithm Hash);
  using TPseudoRandomDeriveBytes::GetBytes;
  void GetBytes(std::span<uint8_t> Out) override;

 private:
  std::unique_ptr<TExpansionDeriveBytes> Expansion;
};

// What one TLS 1.0 to 1.2 connection derives. Randoms is the client random followed by the
// server random (64 bytes).
class TTls1KeySchedule {
 public:
  TTls1KeySchedule() = delete;

  // The version's PRF (spTls1/spTls11: MD5+SHA-1; spTls12: by suite hash).
  static std::unique_ptr<TPseudoRandomDeriveBytes> CreatePRF(TZqSSLProtocol Protocol,
                                                             std::span<const uint8_t> Secret,
                                                             std::string_view Label,
                                                             std::span<const uint8_t> Seed,
                                                             TZqHashAlgorithm Hash);
  // 48 bytes of PRF(Secret, Label, Seed).
  static TBytes ComputeMasterSecret(TZqSSLProtocol Protocol, std::span<const uint8_t> Secret,
                                    std::string_view Label, std::span<const uint8_t> Seed,
                                    TZqHashAlgorithm Hash);
  // Both directions from the key block of RFC 5246 section 6.3; the local side is the
  // server's on a server. AEAD suites get no MACs and their IVs become the implicit nonce parts.
  static std::unique_ptr<TCipherSuite> CreateCipherSuite(TZqSSLProtocol Protocol,
                                                         const TZqCipherDefinition& Definition,
                                                         std::span<const uint8_t> MasterSecret,
                                                         std::span<const uint8_t> Randoms,
                                                         TZqSSLConnectionEnd ConnectionEnd);
  // MD5+SHA-1 below TLS 1.2; SHA-384 or SHA-256 by suite hash under it.
  static std::unique_ptr<THashAlgorithm> CreateHandshakeHash(TZqSSLProtocol Protocol,
                                                             TZqHashAlgorithm Hash);
  // The 12 verify bytes of the side Sender over the transcript hash.
  static TBytes ComputeFinished(TZqSSLProtocol Protocol, std::span<const uint8_t> MasterSecret,
                                TZqSSLConnectionEnd Sender, std::span<const uint8_t> TranscriptHash,
                                TZqHashAlgorithm Hash);
  // Checks a received Finished body from the peer of Self: a length other than 12 is
  // adDecodeError/seInvalidMessage before any compare, a difference (compared in constant
  // time) adDecryptError/seHashVerificationNotCorrespond. Returns false with the alert set.
  static bool VerifyFinished(TZqSSLProtocol Protocol, std::span<const uint8_t> MasterSecret,
                             TZqSSLConnectionEnd Self, std::span<const uint8_t> TranscriptHash,
                             TZqHashAlgorithm Hash, std::span<const uint8_t> Data,
                             TZqAlertDescription& Alert, TZqErrorCode& Code);
};

class THandshakeLayer;

// TLS 1.2 signature schemes: the list a CertificateRequest carries, the schemes this side
// accepts, and the choice of a scheme for a key. A scheme fits a key by the key's own
// subtype: rsaEncryption keys sign rsa_pss_rsae_* and rsa_pkcs1_*, RSASSA-PSS keys
// rsa_pss_pss_*, EC keys ecdsa_*, Ed25519 keys ed25519.
class TTls12Signatures {
 public:
  TTls12Signatures() = delete;
  using TSchemes = std::vector<TZqSSLSignatureScheme>;

  // Every scheme but the two SHA-1 ones, in the order written.
  static const TSchemes& Accepted();
  // A 16-bit length, then the accepted codes.
  static void WriteSignatureAlgorithms(THandshakeMessage& Msg);
  // The known schemes of a received list in the peer's order; an empty list leaves Schemes.
  static void ReadSignatureAlgorithms(THandshakeMessage& Msg, TSchemes& Schemes);
  static bool SchemeFitsKey(TZqSSLSignatureScheme Scheme, const TZqKey& Key);
  // The first of Peer's schemes that fits Key and is in Allowed; false when none does.
  static bool SelectScheme(const TSchemes& Peer, const TZqKey& Key, const TSchemes& Allowed,
                           TZqSSLSignatureScheme& Scheme);
  static bool Contains(const TSchemes& Schemes, TZqSSLSignatureScheme Scheme);
  // The digest and padding a scheme signs with (Ed25519: haNone, the data itself).
  static TZqHashAlgorithm SchemeHash(TZqSSLSignatureScheme Scheme);
  static bool SchemeIsPSS(TZqSSLSignatureScheme Scheme);
  // A signature over Data (hashed with the scheme's digest; PSS salt = digest size).
  static TBytes Sign(TZqSSLSignatureScheme Scheme, TZqKey& Key, std::span<const uint8_t> Data);
  static bool Verify(TZqSSLSignatureScheme Scheme, TZqKey& Key, std::span<const uint8_t> Data,
                     std::span<const uint8_t> Signature);
  // The scheme of a peer's signature: an unknown code or one that does not fit Key is
  // adDecryptError, one this side did not offer adInsufficientSecurity.
  static TZqSSLSignatureScheme CheckPeerScheme(THandshakeLayer& Layer, uint16_t Code,
                                               const TZqKey& Key, const TSchemes& Offered);
};

// The Certificate and CertificateRequest bodies of TLS 1.0 to 1.2. Malformed input raises
// through Layer's RaiseAlert (adDecodeError, seInvalidMessage).
class TTlsCertificateMessages {
 public:
  TTlsCertificateMessages() = delete;
  using TCertificates = std::vector<std::unique_ptr<TZqCertificate>>;

  // Types rsa_sign and ecdsa_sign, under TLS 1.2 the signature schemes, then the names.
  static void WriteCertificateRequest(THandshakeMessage& Msg, bool Tls12,
                                      const TZqDistinguishedNameList* Authorities);
  // The pieces around the signature schemes: the two types, and the names with their total.
  static void WriteCertificateTypes(THandshakeMessage& Msg);
  static void WriteAuthorities(THandshakeMessage& Msg, const TZqDistinguishedNameList* Authorities);
  // As below, with the version's reader of the signature schemes between types and names.
  static std::unique_ptr<TZqDistinguishedNameList> ReadCertificateRequest(
      THandshakeLayer& Layer, THandshakeMessage& Msg,
      const std::function<void(THandshakeMessage&)>& ReadSignatureAlgorithms);
  // The acceptable issuer names (empty when the message ends before them), or null when
  // neither rsa_sign nor ecdsa_sign is offered. Under TLS 1.2 PeerSchemes gets the list.
  static std::unique_ptr<TZqDistinguishedNameList> ReadCertificateRequest(
      THandshakeLayer& Layer, THandshakeMessage& Msg, bool Tls12,
      TTls12Signatures::TSchemes& PeerSchemes);
  static void WriteCertificate(THandshakeMessage& Msg, const std::vector<TZqCertificate*>& List);
  // Appends the certificates, leaf first, named "0", "1", ...
  static void ReadCertificate(THandshakeLayer& Layer, THandshakeMessage& Msg, TCertificates& List);
};

// RFC 5077 session tickets sealed by this library (192 bytes):
//   0 key name (16) | 16 IV (16) | encrypted with AES-128-CBC from 32 to 160: creation time
//   (4, little-endian), age add (4, little-endian), nonce (8), protocol (1), suite code (2,
//   high byte first), deflate flag (1), session id length (1) and 32 bytes, master secret
//   length (1) and 48 bytes, 26 random bytes | 160 HMAC-SHA-256 over bytes 0..159 (32).
// One 16-byte key serves the AES and the HMAC. The process-wide keys are made on first use,
// rotate every 86400 seconds (the previous pair stays valid until the next rotation), and
// are wiped when the library unloads.
class TSessionTickets {
 public:
  TSessionTickets() = delete;
  static constexpr int32_t cSealedSize = 192;
  static constexpr int64_t cKeyLifetime = 86400;

  // The current key name and key (the options' handler replaces the built-in keys).
  static void GetTicketKeys(const TZqSecurityOptions& Options, TBytes& KeyName, TBytes& Key);
  // The key whose name starts Ticket, or empty.
  static TBytes FindTicketKey(const TZqSecurityOptions& Options, const TBytes& Ticket);
  // A new ticket for Info (whose TicketNonceCounter moves on), sealed unless the options'
  // handler fills it.
  static std::unique_ptr<TZqNewSessionTicketExt> SealTicket(const TZqSecurityOptions& Options,
                                                            TZqSSLSessionInfo& Info,
                                                            TZqSSLProtocol Protocol);
  // Fills Info from a valid, unexpired ticket; false for anything else.
  static bool UnsealTicket(const TZqSecurityOptions& Options, TZqNewSessionTicket& Ticket,
                           TZqSSLSessionInfo& Info);
  // Wipes the process-wide keys (unload; tests).
  static void ClearTicketKeys();
  // Seconds since 1970; tests replace it.
  static int64_t (*Clock)();
};

// ---- Protocol objects ----

// What TLS 1.0 to 1.2 share: the key block, the master secret, the 12-byte Finished. The
// PRF hash is the session suite's.
class TTlsCustomHandshakeProtocol : public THandshakeProtocolService {
 public:
  using THandshakeProtocolService::THandshakeProtocolService;
  // Both directions always; Part is not looked at.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(const TZqCipherDefinition& Definition,
                                                  TCipherPart Part) override;
  void PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed,
           std::string_view Label) override;
  void WriteFinished(THandshakeMessage& Msg) override;
  // A length other than 12: adDecodeError/seInvalidMessage; a difference:
  // adDecryptError/seHashVerificationNotCorrespond.
  void VerifyFinished(std::span<const uint8_t> Data) override;
  // The version's PRF over (Secret, Label + Seed).
  virtual std::unique_ptr<TPseudoRandomDeriveBytes> CreatePRF(std::span<const uint8_t> Secret,
                                                              std::string_view Label,
                                                              std::span<const uint8_t> Seed) = 0;

 protected:
  // The hash of the session suite's definition.
  TZqHashAlgorithm SuiteHash() const;
};

// TLS 1.0 and 1.1 differ here only in the version they report: MD5+SHA-1 transcript hash
// and PRF.
template <TZqSSLProtocol Version>
class TTls1xHandshakeProtocol final : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override {
    return TTls1KeySchedule::CreateHandshakeHash(Version, SuiteHash());
  }
  TZqSSLProtocol GetProtocol() const override { return Version; }
  std::unique_ptr<TPseudoRandomDeriveBytes> CreatePRF(std::span<const uint8_t> Secret,
                                                      std::string_view Label,
                                                      std::span<const uint8_t> Seed) override {
    return std::make_unique<TPseudoRandomDeriveBytes1>(Secret, Label, Seed, SuiteHash());
  }
};
using TTls10HandshakeProtocol = TTls1xHandshakeProtocol<TZqSSLProtocol::spTls1>;
using TTls11HandshakeProtocol = TTls1xHandshakeProtocol<TZqSSLProtocol::spTls11>;

// TLS 1.2: the suite's transcript hash and PRF, and signatures under a named scheme.
class TTls12HandshakeProtocol final : public TTlsCustomHandshakeProtocol {
 public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  void WriteSignatureAlgorithms(THandshakeMessage& Msg) override;
  void ReadSignatureAlgorithms(THandshakeMessage& Msg) override;
  // The first of the peer's CertificateRequest schemes that fits the key and is accepted here;
  // none: adUnsupportedCertificate/seCertificateNotCorrespondToCertificateRequest.
  void WriteCertificateVerify(THandshakeMessage& Msg, const TZqCertificate* Certificate) override;
  // The first scheme of the client's signature_algorithms that fits the key and is accepted
  // here; without that extension (or a fit) the key's default scheme.
  void WriteKeyExchangeSignature(THandshakeMessage& Msg,
                                 const TZqCertificate* Certificate) override;
  // Only schemes this side offered (its signature_algorithms, else the accepted list) pass.
  void VerifyKeyExchangeSignature(THandshakeMessage& Msg,
                                  const TZqCertificate* Certificate) override;
  void VerifyCertificateVerify(THandshakeMessage& Msg, const TZqCertificate* Certificate) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TZqSSLProtocol GetProtocol() const override { return TZqSSLProtocol::spTls12; }
  std::unique_ptr<TPseudoRandomDeriveBytes> CreatePRF(std::span<const uint8_t> Secret,
                                                      std::string_view Label,
                                                      std::span<const uint8_t> Seed) override;

  // As the peer listed them in its CertificateRequest.
  TTls12Signatures::TSchemes PeerSignatureSchemes;

 private:
  void WriteSignature(THandshakeMessage& Msg, TZqSSLSignatureScheme Scheme, TZqKey& Key,
                      std::span<const uint8_t> Data);
  // Reads the 16-bit signature and checks it over Data (adDecryptError).
  void CheckSignature(THandshakeMessage& Msg, TZqSSLSignatureScheme Scheme, TZqKey& Key,
                      std::span<const uint8_t> Data, bool EmptyIsMalformed);
};

}  // namespace tvx
