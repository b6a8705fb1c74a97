// The protocol objects of TLS 1.0, 1.1 and 1.2.
#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {

namespace {
using S = TZqSSLSignatureScheme;
using AD = TZqAlertDescription;
using E = TZqErrorCode;

// Compared with the key's own algorithm identifier to pick a default signing scheme. The first two
// are both RSA but lead to different paddings, PKCS1 and PSS.
const char* const cRsaEncryption = "1.2.840.113549.1.1.1";
const char* const cRsassaPss = "1.2.840.113549.1.1.10";
const char* const cEcPublicKey = "1.2.840.10045.2.1";

// Randoms followed by the key-exchange parameters.
TBytes SignedParams(std::span<const uint8_t> Randoms, std::span<const uint8_t> Params) {
  // The signer and the verifier both build their input here, so the order of the parts must stay
  // the same for both. With 64 bytes of randoms and 69 of parameters the signed data is 133 bytes.
  TBytes data(Randoms.begin(), Randoms.end());
  data.insert(data.end(), Params.begin(), Params.end());
  return data;
}

// Returns shared ownership, which callers hold in a local while they use the key by reference. A
// certificate without a key raises an error here rather than giving a null to dereference.
std::shared_ptr<TZqKey> KeyOf(const TZqCertificate& Certificate) {
  auto key = Certificate.GetKey();
  if (!key) throw EZqError(E::seInvalidInputArgs);
  return key;
}
}  // namespace

// ---- TLS 1.0 to 1.2 ----

TZqHashAlgorithm TTlsCustomHandshakeProtocol::SuiteHash() const {
  // Looked up from the current cipher suite on each call, so the suite must be settled before the
  // transcript hash, the PRF or the Finished data is asked for.
  return TCipherSuites::GetCipherDefinition(GetCipherSuite()).Hash;
}

std::unique_ptr<TCipherSuite> TTlsCustomHandshakeProtocol::CreateCipherSuite(
    const TZqCipherDefinition& Definition, TCipherPart /*Part*/) {
  // Reads the stored master secret, so PRF must have run, or the secret of a resumed session been
  // set, before this is called.
  return TTls1KeySchedule::CreateCipherSuite(GetProtocol(), Definition, MasterSecret, GetRandoms(),
                                             ConnectionEnd);
}

// Derives the master secret and stores it in the session state rather than returning it. Seed
// comes before Label here but after it in CreatePRF, so take care when passing them on.
void TTlsCustomHandshakeProtocol::PRF(std::span<const uint8_t> Secret,
                                      std::span<const uint8_t> Seed, std::string_view Label) {
  TBytes master;
  CreatePRF(Secret, Label, Seed)->GetBytes(master, 48);
  SetMasterSecret(master);
  // Clears the local copy of the master secret, which would otherwise stay readable in freed
  // memory.
  WipeMemory(master.data(), master.size());
}

// Uses this side as the sender. The transcript hash must cover the messages before this Finished
// and not the Finished itself, or the peer will compute different bytes.
void TTlsCustomHandshakeProtocol::WriteFinished(THandshakeMessage& Msg) {
  TBytes data = TTls1KeySchedule::ComputeFinished(GetProtocol(), MasterSecret, ConnectionEnd,
                                                  GetTranscriptHash(), SuiteHash());
  Msg.WriteBytes(data);
  WipeMemory(data.data(), data.size());
}

// Passes this side's own end, from which the key schedule works out that the peer was the sender.
// The transcript must not yet include the received Finished.
void TTlsCustomHandshakeProtocol::VerifyFinished(std::span<const uint8_t> Data) {
  TZqAlertDescription alert{};
  TZqErrorCode code{};
  if (!TTls1KeySchedule::VerifyFinished(GetProtocol(), MasterSecret, ConnectionEnd,
                                        GetTranscriptHash(), SuiteHash(), Data, alert, code))
    RaiseAlert(alert, code);
}

// ---- TLS 1.2 ----

std::unique_ptr<THashAlgorithm> TTls12HandshakeProtocol::CreateHandshakeHash() {
  return TTls1KeySchedule::CreateHandshakeHash(GetProtocol(), SuiteHash());
}

std::unique_ptr<TPseudoRandomDeriveBytes> TTls12HandshakeProtocol::CreatePRF(
    std::span<const uint8_t> Secret, std::string_view Label, std::span<const uint8_t> Seed) {
  return std::make_unique<TPseudoRandomDeriveBytes12>(Secret, Label, Seed, SuiteHash());
}

void TTls12HandshakeProtocol::WriteSignatureAlgorithms(THandshakeMessage& Msg) {
  TTls12Signatures::WriteSignatureAlgorithms(Msg);
}

// The stored list is what WriteCertificateVerify later chooses from, so the CertificateRequest has
// to be read before that call.
void TTls12HandshakeProtocol::ReadSignatureAlgorithms(THandshakeMessage& Msg) {
  TTls12Signatures::ReadSignatureAlgorithms(Msg, PeerSignatureSchemes);
}

void TTls12HandshakeProtocol::WriteSignature(THandshakeMessage& Msg, TZqSSLSignatureScheme Scheme,
                                             TZqKey& Key, std::span<const uint8_t> Data) {
  // Signing comes before any write, so a failure in Sign leaves no lone scheme code in Msg.
  const TBytes signature = TTls12Signatures::Sign(Scheme, Key, Data);
  Msg.WriteUInt16(TCipherSuites::SignatureSchemeToCode(Scheme));
  Msg.WriteBytes16(signature);
}

// The caller must already have read the scheme code, leaving Msg at the signature length.
// EmptyIsMalformed separates the two users: an empty CertificateVerify signature is a decode
// error, while an empty key exchange signature goes on to Verify like any other.
void TTls12HandshakeProtocol::CheckSignature(THandshakeMessage& Msg, TZqSSLSignatureScheme Scheme,
                                             TZqKey& Key, std::span<const uint8_t> Data,
                                             bool EmptyIsMalformed) {
  const uint16_t length = Msg.ReadUInt16();
  if (length == 0 && EmptyIsMalformed) RaiseAlert(AD::adDecodeError, E::seInvalidMessage);
  TBytes signature;
  Msg.ReadBytes(signature, length);
  if (!TTls12Signatures::Verify(Scheme, Key, Data, signature))
    RaiseAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
}

void TTls12HandshakeProtocol::WriteCertificateVerify(THandshakeMessage& Msg,
                                                     const TZqCertificate* Certificate) {
  if (!Certificate) throw EZqError(E::seInvalidInputArgs);
  const auto key = KeyOf(*Certificate);
  S scheme{};
  if (!TTls12Signatures::SelectScheme(PeerSignatureSchemes, *key, TTls12Signatures::Accepted(),
                                      scheme))
    RaiseAlert(AD::adUnsupportedCertificate, E::seCertificateNotCorrespondToCertificateRequest);
  // Signs the handshake messages themselves and not the running transcript hash, because the
  // scheme brings its own digest, which may differ from the suite's. A SHA-384 suite can go with a
  // SHA-256 signature.
  WriteSignature(Msg, scheme, *key, GetTranscript());
}

void TTls12HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage& Msg,
                                                      const TZqCertificate* Certificate) {
  if (!Certificate) throw EZqError(E::sePeerCertificateNotReceived);
  const auto key = KeyOf(*Certificate);
  // Reads the scheme code as part of the call, which moves Msg on to the signature length that
  // CheckSignature expects.
  const S scheme = TTls12Signatures::CheckPeerScheme(*HandshakeLayer, Msg.ReadUInt16(), *key,
                                                     TTls12Signatures::Accepted());
  CheckSignature(Msg, scheme, *key, GetTranscript(), true);
}

// Sets a default scheme from the key type first, then lets the client's list replace it. For an
// rsaEncryption key and a client listing ed25519 and then rsa_pss_rsae_sha256, the first does not
// fit, so the second is used instead of the PKCS1 default.
void TTls12HandshakeProtocol::WriteKeyExchangeSignature(THandshakeMessage& Msg,
                                                        const TZqCertificate* Certificate) {
  if (!Certificate) throw EZqError(E::seServerCertificateNotSpecified);
  const auto key = KeyOf(*Certificate);
  S scheme{};
  const std::string oid = key->GetAlgorithmOId();
  if (oid == cRsaEncryption)
    scheme = S::ssRSA_PKCS1_SHA256;
  else if (oid == cRsassaPss)
    scheme = S::ssRSA_PSS_PSS_SHA256;
  else if (oid == cEcPublicKey)
    scheme = S::ssECDSA_SECP256r1_SHA256;
  else if (!key->GetIsEd25519())
    RaiseAlert(AD::adUnsupportedCertificate, E::seCannotSignData);
  bool chosen = false;
  const TZqSecurityOptions& options = GetOptions();
  if (const auto* ext =
          options.ClientHelloExtensions
              ? options.ClientHelloExtensions->Find<TTLSSignatureAlgorithmsExtension>()
              : nullptr) {
    TTls12Signatures::TSchemes client;
    for (int32_t i = 0; i < ext->GetCount(); ++i) client.push_back(ext->GetScheme(i));
    chosen = TTls12Signatures::SelectScheme(client, *key, TTls12Signatures::Accepted(), scheme);
  }
  // Ed25519 has no default: a client that asks for it lists it (RFC 8422 section 5.1.3).
  if (!chosen && key->GetIsEd25519()) RaiseAlert(AD::adUnsupportedCertificate, E::seCannotSignData);
  // The body is captured while the arguments are evaluated, before WriteSignature appends the code
  // and signature, so it holds just the parameters to be signed.
  WriteSignature(Msg, scheme, *key, SignedParams(GetRandoms(), WrittenBody(Msg)));
}

void TTls12HandshakeProtocol::VerifyKeyExchangeSignature(THandshakeMessage& Msg,
                                                         const TZqCertificate* Certificate) {
  if (!Certificate) throw EZqError(E::seServerCertificateNotReceived);
  const auto key = KeyOf(*Certificate);
  // Must be taken before the scheme code is read, since the signature covers the randoms and the
  // parameters but not the code that follows them.
  const TBytes data = SignedParams(GetRandoms(), ReadBody(Msg));
  const S scheme = TCipherSuites::CodeToSignatureScheme(Msg.ReadUInt16());
  if (scheme == cZqUnknownSignatureScheme)
    RaiseAlert(AD::adDecryptError, E::seInvalidSignatureSchemeAlgorithm);
  // Makes the same three checks in the same order as CheckPeerScheme, but reports a scheme that
  // does not fit the key with a different error code.
  if (!TTls12Signatures::SchemeFitsKey(scheme, *key))
    RaiseAlert(AD::adDecryptError, E::seHashVerificationNotCorrespond);
  const TZqSecurityOptions& options = GetOptions();
  const auto* ext = options.ClientHelloExtensions
                        ? options.ClientHelloExtensions->Find<TTLSSignatureAlgorithmsExtension>()
                        : nullptr;
  // Without the extension the accepted list decides. With it this starts false and only the loop
  // can set it, so a scheme accepted here but left out of the sent extension is refused.
  bool offered = !ext && TTls12Signatures::Contains(TTls12Signatures::Accepted(), scheme);
  for (int32_t i = 0; ext && i < ext->GetCount(); ++i)
    offered = offered || ext->GetScheme(i) == scheme;
  if (!offered)
    RaiseAlert(AD::adInsufficientSecurity,
               E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  CheckSignature(Msg, scheme, *key, data, false);
}

}  // namespace tvx
