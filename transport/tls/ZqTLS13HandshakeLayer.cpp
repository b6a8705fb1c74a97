// The TLS 1.3 protocol object.
#include "transport/tls/ZqTLS13HandshakeLayer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "transport/base/ZqRandom.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {

namespace {

using S = TZqSSLSignatureScheme;
using A = TZqAlertDescription;
using C = TZqErrorCode;

// Both strings go into the signed bytes, so they must match the peer's exactly. Each is 33
// characters long, and the differing side name keeps a server's signature from passing as a
// client's.
constexpr std::string_view cServerContext = "TLS 1.3, server CertificateVerify";
constexpr std::string_view cClientContext = "TLS 1.3, client CertificateVerify";
constexpr uint16_t cSignatureAlgorithmsCode = 13;
constexpr uint16_t cCertificateAuthoritiesCode = 47;

constexpr const char* cRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* cRsaPss = "1.2.840.113549.1.1.10";
constexpr const char* cEcPublicKey = "1.2.840.10045.2.1";

// The bytes are overwritten first because clear() just sets the size to zero and leaves the old
// contents in the heap block.
void Wipe(TBytes& Bytes) {
  WipeMemory(Bytes.data(), Bytes.size());
  Bytes.clear();
}

// The coarse kind by which a scheme and a key are compared. No scheme maps to kfNone, so a key of
// that kind matches no scheme.
enum class TKeyFamily : uint8_t { kfNone, kfRsa, kfEc, kfEd25519 };

// A key that is not ready or whose algorithm is not listed gives kfNone rather than an error;
// callers treat that as a mismatch.
TKeyFamily FamilyOf(const TZqKey& Key) {
  if (!Key.GetIsReady()) return TKeyFamily::kfNone;
  if (Key.GetIsEd25519()) return TKeyFamily::kfEd25519;
  const std::string oid = Key.GetAlgorithmOId();
  if (oid == cRsaEncryption || oid == cRsaPss) return TKeyFamily::kfRsa;
  if (oid == cEcPublicKey) return TKeyFamily::kfEc;
  return TKeyFamily::kfNone;
}

// Whatever is not listed falls to RSA, an unknown scheme value included. VerifyCertificateVerify
// therefore rejects unknown codes before it calls this, and a new scheme that is not RSA needs its
// own case here.
TKeyFamily FamilyOf(S Scheme) {
  switch (Scheme) {
    case S::ssECDSA_SECP256r1_SHA256:
    case S::ssECDSA_SECP384r1_SHA384:
    case S::ssECDSA_SECP521r1_SHA512:
    case S::ssECDSA_SHA1:
      return TKeyFamily::kfEc;
    case S::ssEd25519:
      return TKeyFamily::kfEd25519;
    default:
      return TKeyFamily::kfRsa;
  }
}

// TLS 1.3 bars these from CertificateVerify, though a peer may still list them for certificate
// signatures. SchemeFitsKey uses this to pass over them.
bool IsPkcs1(S Scheme) {
  return Scheme == S::ssRSA_PKCS1_SHA256 || Scheme == S::ssRSA_PKCS1_SHA384 ||
         Scheme == S::ssRSA_PKCS1_SHA512 || Scheme == S::ssRSA_PKCS1_SHA1;
}

bool Contains(const TTls13HandshakeProtocol::TSchemes& Schemes, S Scheme) {
  return std::find(Schemes.begin(), Schemes.end(), Scheme) != Schemes.end();
}

// Keeps the order of the extension, which matters: WriteCertificateVerify takes the first entry
// that fits.
TTls13HandshakeProtocol::TSchemes SchemesOf(const TTLSSignatureAlgorithmsExtension& E) {
  TTls13HandshakeProtocol::TSchemes v;
  for (int32_t i = 0; i < E.GetCount(); ++i) v.push_back(E.GetScheme(i));
  return v;
}

}  // namespace

// ---- Object ----

TTls13HandshakeProtocol::TTls13HandshakeProtocol(THandshakeLayer* AHandshakeLayer,
                                                 TZqSSLConnectionEnd AConnectionEnd)
    : THandshakeProtocolService(AHandshakeLayer, AConnectionEnd) {
  // The lambda holds this object's address, so the schedule reports failures through RaiseAlert of
  // exactly this object. A copied or moved schedule would still point here.
  FSchedule.OnAlert = [this](A Description, C Code) { RaiseAlert(Description, Code); };
}

TTls13HandshakeProtocol::~TTls13HandshakeProtocol() {
  // ClearSecrets leaves the traffic and resumption secrets in place, so the schedule is cleared as
  // well afterwards.
  TTls13HandshakeProtocol::ClearSecrets();
  FSchedule.Clear();
}

void TTls13HandshakeProtocol::Register() {
  RegisterProtocolClass(TZqSSLProtocol::spTls13,
                        &THandshakeProtocolClassOf<TTls13HandshakeProtocol>::Instance());
}

void TTls13HandshakeProtocol::ClearSecrets() {
  // The base part runs first and drops the transcript; computations over the handshake's messages
  // must be finished by then.
  THandshakeProtocolService::ClearSecrets();
  // What the handshake alone needed; the traffic secrets (KeyUpdate) and the resumption
  // secret (tickets after the handshake) stay until the object goes.
  Wipe(FSchedule.BinderKey);
  Wipe(FSchedule.BinderFinishedKey);
  Wipe(FSchedule.ClientHandshakeTrafficSecret);
  Wipe(FSchedule.ServerHandshakeTrafficSecret);
  // After this ApplyHelloRetryTranscript has no hash to work with.
  Wipe(SavedHandshakeHash);
}

// The methods here reach the schedule through this call when they compute, so a change of suite in
// the session takes effect at the next use. Without a suite the hash is SHA-256.
TTls13KeySchedule& TTls13HandshakeProtocol::Schedule() {
  const TZqSSLCipherAlgorithm suite = GetCipherSuite();
  const TZqHashAlgorithm hash = suite == TZqSSLCipherAlgorithm::caNone
                                    ? TZqHashAlgorithm::haSHA2_256
                                    : TCipherSuites::GetCipherDefinition(suite).Hash;
  // Two hashes are possible: SHA-384 stays, and whatever else the suite names becomes SHA-256.
  const TZqHashAlgorithm wanted =
      hash == TZqHashAlgorithm::haSHA2_384 ? hash : TZqHashAlgorithm::haSHA2_256;
  // SetHash runs on a real change alone, so repeated calls under one suite leave the schedule as
  // it is.
  if (FSchedule.GetHash() != wanted) FSchedule.SetHash(wanted);
  return FSchedule;
}

TTls13KeySchedule& TTls13HandshakeProtocol::GetSchedule() { return Schedule(); }

// Declared noreturn, so the parsers go on after a call as if the check had passed; RaiseAlert has
// to throw for that to hold.
void TTls13HandshakeProtocol::Malformed() { RaiseAlert(A::adDecodeError, C::seInvalidMessage); }

// The hash follows the suite known at the time of the call, so a hash created before the suite is
// chosen is SHA-256.
std::unique_ptr<THashAlgorithm> TTls13HandshakeProtocol::CreateHandshakeHash() {
  return Schedule().CreateHash();
}

// ---- Key schedule ----

void TTls13HandshakeProtocol::HkdfExtract(TBytes& PRK, std::span<const uint8_t> Salt,
                                          std::span<const uint8_t> IKM) {
  Schedule().HkdfExtract(PRK, Salt, IKM);
}

void TTls13HandshakeProtocol::HkdfExpand(TBytes& OKM, std::span<const uint8_t> PRK,
                                         std::span<const uint8_t> Info, int32_t Length) {
  Schedule().HkdfExpand(OKM, PRK, Info, Length);
}

void TTls13HandshakeProtocol::HkdfExpandLabel(TBytes& Result, std::span<const uint8_t> Secret,
                                              std::string_view Label,
                                              std::span<const uint8_t> Context, int32_t Length) {
  Schedule().HkdfExpandLabel(Result, Secret, Label, Context, Length);
}

void TTls13HandshakeProtocol::DeriveSecret(TBytes& Result, std::span<const uint8_t> Secret,
                                           std::string_view Label,
                                           std::span<const uint8_t> MessagesHash) {
  Schedule().DeriveSecret(Result, Secret, Label, MessagesHash);
}

const TBytes& TTls13HandshakeProtocol::GetEmptyHash() { return Schedule().GetEmptyHash(); }

// Takes a copy, which outlives the reset in ApplyHelloRetryTranscript. It must be taken while the
// transcript holds the first ClientHello alone.
void TTls13HandshakeProtocol::SaveHandshakeHash() { SavedHandshakeHash = GetTranscriptHash(); }

// Replaces the first ClientHello by a synthetic message that carries its hash: with SHA-256, a
// 4-byte header and 32 bytes. SaveHandshakeHash must have run before, and the HelloRetryRequest is
// added after this.
void TTls13HandshakeProtocol::ApplyHelloRetryTranscript() {
  THandshakeMessage hash;
  hash.Init(TZqHandshakeType::htMessageHash);
  hash.WriteBytes(SavedHandshakeHash);
  hash.Finish();
  ResetTranscript();
  AddToTranscript(hash);
}

void TTls13HandshakeProtocol::ComputeEarlySecret(std::span<const uint8_t> Psk) {
  Schedule().ComputeEarlySecret(Psk);
}

// The transcript must end with the ServerHello at this point, since its hash goes into both
// handshake traffic secrets. The early secret has to be computed before, also when no PSK is used.
void TTls13HandshakeProtocol::ComputeHandshakeSecrets(std::span<const uint8_t> SharedSecret) {
  Schedule().ComputeHandshakeSecrets(SharedSecret, GetTranscriptHash());
}

// Needs the transcript up to the server's Finished and no further; a later message in the hash
// would give keys the peer does not have.
void TTls13HandshakeProtocol::ComputeApplicationSecrets() {
  Schedule().ComputeApplicationSecrets(GetTranscriptHash());
}

// Needs the transcript through the client's Finished, one message more than the application
// secrets take.
void TTls13HandshakeProtocol::ComputeResumptionSecret() {
  Schedule().ComputeResumptionSecret(GetTranscriptHash());
}

void TTls13HandshakeProtocol::UpdateClientTrafficSecret() {
  Schedule().UpdateClientTrafficSecret();
}

void TTls13HandshakeProtocol::UpdateServerTrafficSecret() {
  Schedule().UpdateServerTrafficSecret();
}

std::unique_ptr<TCipherSuite> TTls13HandshakeProtocol::CreateCipherSuite(
    const TZqCipherDefinition& Definition, TCipherPart Part) {
  return Schedule().CreateCipherSuite(Definition, Part, ConnectionEnd);
}

// ---- Finished ----

void TTls13HandshakeProtocol::WriteFinished(THandshakeMessage& Msg) {
  TBytes verify;
  // The hash covers the messages before this Finished, so Msg must not have joined the transcript
  // yet.
  Schedule().ComputeFinished(verify, ConnectionEnd, GetTranscriptHash());
  Msg.WriteBytes(verify);
  Wipe(verify);
  // Comes after the computation because the verify data is keyed from this secret. A second call
  // for the same handshake would find it gone.
  FSchedule.ClearHandshakeTrafficSecret(ConnectionEnd);
}

// Passes this side's end, not the sender's, unlike the signer worked out in
// VerifyCertificateVerify. The peer's Finished must not be in the transcript yet.
void TTls13HandshakeProtocol::VerifyFinished(std::span<const uint8_t> Data) {
  Schedule().VerifyFinished(ConnectionEnd, GetTranscriptHash(), Data);
}

// ---- Certificate request and certificates ----

const TTls13HandshakeProtocol::TSchemes& TTls13HandshakeProtocol::CertificateVerifySchemes() {
  // One list serves both for what WriteCertificateRequest offers and for what OfferedSchemes
  // accepts, so a scheme added here is enabled in both. The order is the order of preference sent
  // to the peer.
  static const TSchemes schemes = {S::ssECDSA_SECP256r1_SHA256, S::ssECDSA_SECP384r1_SHA384,
                                   S::ssECDSA_SECP521r1_SHA512, S::ssRSA_PSS_RSAE_SHA256,
                                   S::ssRSA_PSS_RSAE_SHA384,    S::ssRSA_PSS_RSAE_SHA512,
                                   S::ssRSA_PSS_PSS_SHA256,     S::ssRSA_PSS_PSS_SHA384,
                                   S::ssRSA_PSS_PSS_SHA512,     S::ssEd25519};
  return schemes;
}

void TTls13HandshakeProtocol::WriteCertificateRequest(THandshakeMessage& Msg,
                                                      const TZqDistinguishedNameList* Authorities) {
  // Each request gets a new random context, which replaces the former one. ReadCertificate
  // compares the answer with it, so an answer to an earlier request no longer matches.
  Wipe(OwnRequestContext);
  OwnRequestContext.assign(cRequestContextSize, 0);
  ZqRandom().RandomBytes(OwnRequestContext, 0, cRequestContextSize);
  Msg.WriteBytes8(OwnRequestContext);
  // Both this length and the one of the authorities are written as 0 and patched once the contents
  // are known.
  const int32_t extensionsAt = Msg.WriteUInt16(0);
  const int32_t extensions = Msg.GetEndPos();
  // RFC 8446 section 4.3.2 requires signature_algorithms here.
  const TSchemes& schemes = CertificateVerifySchemes();
  // Two bytes a scheme: the ten schemes give a list length of 20, and the extension length is 22
  // because it also counts the list's own length field.
  const auto listLength = static_cast<uint16_t>(schemes.size() * 2);
  Msg.WriteUInt16(cSignatureAlgorithmsCode);
  Msg.WriteUInt16(static_cast<uint16_t>(listLength + 2));
  Msg.WriteUInt16(listLength);
  for (S s : schemes) Msg.WriteUInt16(TCipherSuites::SignatureSchemeToCode(s));
  // certificate_authorities (section 4.2.4): the names a client's chain should lead to, in
  // the list form of the TLS 1.2 request.
  if (Authorities && Authorities->GetCount() > 0) {
    Msg.WriteUInt16(cCertificateAuthoritiesCode);
    const int32_t lengthAt = Msg.WriteUInt16(0);
    const int32_t body = Msg.GetEndPos();
    TTlsCertificateMessages::WriteAuthorities(Msg, Authorities);
    Msg.SetUInt16At(static_cast<uint16_t>(Msg.GetEndPos() - body), lengthAt);
  }
  const int32_t total = Msg.GetEndPos() - extensions;
  // An authorities body over 65535 bytes has its own length cut by the cast above, but the total
  // is larger still, so this throw catches that case too. Msg is then left partly written.
  if (total > 0xFFFF) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Msg.SetUInt16At(static_cast<uint16_t>(total), extensionsAt);
}

std::unique_ptr<TZqDistinguishedNameList> TTls13HandshakeProtocol::ReadCertificateRequest(
    THandshakeMessage& Msg) {
  auto names = std::make_unique<TZqDistinguishedNameList>();
  try {
    // Cleared before reading, so a failed read does not leave the context of an earlier request
    // for WriteCertificate to echo.
    Wipe(PeerRequestContext);
    Msg.ReadBytes(PeerRequestContext, Msg.ReadByte());
    TTLSHelloExtensions extensions;
    extensions.ReadExtensions(Msg, ConnectionEnd == TZqSSLConnectionEnd::ceServer);
    if (auto* algorithms = extensions.Find<TTLSSignatureAlgorithmsExtension>())
      PeerSignatureSchemes = SchemesOf(*algorithms);
    for (int32_t i = 0; i < extensions.GetCount(); ++i) {
      // The names are taken from the raw data of an extension that the reader did not give a type
      // of its own; typed extensions fail the cast and are passed over.
      auto* e = dynamic_cast<TTLSUnknownExtension*>(extensions.GetItem(i));
      if (!e || e->ExtensionType != cCertificateAuthoritiesCode) continue;
      // DistinguishedName authorities<3..2^16-1>, each opaque<1..2^16-1>.
      const TBytes& d = e->Data;
      // The list length must fill the extension exactly. For the data 00 05 00 03 and three name
      // bytes, the size is 7 and the list length 5, and the loop then reads one name of 3 bytes.
      if (d.size() < 2 || static_cast<size_t>(d[0] << 8 | d[1]) != d.size() - 2) Malformed();
      for (size_t at = 2; at < d.size();) {
        if (d.size() - at < 2) Malformed();
        const size_t length = static_cast<size_t>(d[at] << 8 | d[at + 1]);
        at += 2;
        // The comparison is against the bytes left, not at + length against the size, so at cannot
        // pass the end and the subtraction above cannot wrap.
        if (length == 0 || length > d.size() - at) Malformed();
        auto name = std::make_unique<TZqDistinguishedName>();
        name->Decode(std::span<const uint8_t>(d).subspan(at, length));
        names->Add(std::move(name));
        at += length;
      }
    }
  } catch (const EZqAlertError&) {
    // An error that already carries its alert goes on unchanged. Other failures, such as a name
    // that does not decode, become a decode error below.
    throw;
  } catch (const Exception&) {
    Malformed();
  }
  return names;
}

void TTls13HandshakeProtocol::WriteCertificate(THandshakeMessage& Msg,
                                               const std::vector<TZqCertificate*>& Certificates) {
  // An empty answer to a CertificateRequest still echoes its context.
  Msg.WriteBytes8(PeerRequestContext);
  // Remembers where the 3-byte list length stands; the final value leaves those 3 bytes out. One
  // certificate of 1000 bytes gives 3 + 1000 + 2 = 1005, and no certificates give 0.
  const int32_t at = Msg.GetEndPos();
  Msg.WriteUInt24(0);
  // Null entries are skipped, so a list of nulls is sent as an empty certificate list.
  for (const TZqCertificate* c : Certificates)
    if (c) {
      Msg.WriteBytes24(c->GetRawData());
      Msg.WriteUInt16(0);
    }
  Msg.SetUInt24At(static_cast<uint32_t>(Msg.GetEndPos() - at - 3), at);
}

void TTls13HandshakeProtocol::ReadCertificate(THandshakeMessage& Msg, TCertificates& Certificates) {
  try {
    TBytes context;
    Msg.ReadBytes(context, Msg.ReadByte());
    // The sizes are compared first, as the byte comparison reads that many bytes from both. Where
    // no request was sent, as on a client reading the server's certificate, the own context is
    // empty and the received one must be empty too.
    if (context.size() != OwnRequestContext.size() ||
        !ConstantTimeEqual(context.data(), OwnRequestContext.data(), context.size()))
      Malformed();
    const uint32_t total = Msg.ReadUInt24();
    if (total > static_cast<uint32_t>(Msg.Remaining())) Malformed();
    while (Msg.Remaining() > 0) {
      const uint32_t length = Msg.ReadUInt24();
      if (length > static_cast<uint32_t>(Msg.Remaining())) Malformed();
      TBytes der;
      Msg.ReadBytes(der, static_cast<int32_t>(length));
      auto cert = std::make_unique<TZqCertificate>();
      cert->LoadFromBytes(der);
      // The name is the position in the list: the end-entity certificate, sent first, is "0" when
      // the caller passes an empty vector.
      cert->SetItemName(std::to_string(Certificates.size()));
      // Entries are added as they are read, so a failure further on leaves the earlier ones in the
      // caller's vector. An empty list adds nothing and raises no error here.
      Certificates.push_back(std::move(cert));
      // The extensions of an entry are stepped over without being parsed.
      Msg.Skip(Msg.ReadUInt16());
    }
  } catch (const EZqAlertError&) {
    throw;
  } catch (const Exception&) {
    Malformed();
  }
}

// ---- CertificateVerify ----

bool TTls13HandshakeProtocol::DefaultScheme(const TZqKey& Key, S& Scheme) {
  // On false, Scheme keeps whatever value it had, so callers must test the result first.
  switch (FamilyOf(Key)) {
    case TKeyFamily::kfRsa:
      // The key's OID decides between the two PSS forms: a key marked as PSS takes the PSS_PSS
      // code, a plain RSA key the RSAE one.
      Scheme =
          Key.GetAlgorithmOId() == cRsaPss ? S::ssRSA_PSS_PSS_SHA256 : S::ssRSA_PSS_RSAE_SHA256;
      return true;
    case TKeyFamily::kfEd25519:
      Scheme = S::ssEd25519;
      return true;
    case TKeyFamily::kfEc:
      // In TLS 1.3 an ECDSA scheme fixes curve and hash together, so the curve alone settles the
      // scheme. A key on another curve cannot sign here.
      switch (Key.GetECName()) {
        case TZqECName::secp256r1:
          Scheme = S::ssECDSA_SECP256r1_SHA256;
          return true;
        case TZqECName::secp384r1:
          Scheme = S::ssECDSA_SECP384r1_SHA384;
          return true;
        case TZqECName::secp521r1:
          Scheme = S::ssECDSA_SECP521r1_SHA512;
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

bool TTls13HandshakeProtocol::SchemeFitsKey(S Scheme, const TZqKey& Key) {
  if (IsPkcs1(Scheme) || Scheme == S::ssECDSA_SHA1 || !TTls12Signatures::SchemeFitsKey(Scheme, Key))
    return false;
  if (FamilyOf(Scheme) != TKeyFamily::kfEc) return true;
  S own;
  // TLS 1.2 lets a curve go with another hash, so its check is not enough for EC keys. A secp384r1
  // key has ECDSA_SECP384r1_SHA384 as its own scheme and is refused for ECDSA_SECP256r1_SHA256.
  // The order of the && matters, as own is unset when DefaultScheme fails.
  return DefaultScheme(Key, own) && own == Scheme;
}

TBytes TTls13HandshakeProtocol::SignedContent(TZqSSLConnectionEnd Signer) {
  const std::string_view context =
      Signer == TZqSSLConnectionEnd::ceServer ? cServerContext : cClientContext;
  // Signer and verifier must take this at the same point, after the Certificate message and before
  // CertificateVerify is added.
  const TBytes& hash = GetTranscriptHash();
  // The whole buffer is filled with 0x20, which leaves the first 64 bytes as the padding. With
  // SHA-256 the size is 64 + 33 + 1 + 32 = 130: the string starts at 64, the zero stands at 97 and
  // the hash at 98.
  TBytes content(64 + context.size() + 1 + hash.size(), 0x20);
  std::memcpy(content.data() + 64, context.data(), context.size());
  content[64 + context.size()] = 0;
  std::memcpy(content.data() + 65 + context.size(), hash.data(), hash.size());
  return content;
}

TTls13HandshakeProtocol::TSchemes TTls13HandshakeProtocol::OfferedSchemes() const {
  // A client holds the peer to its own ClientHello; a server, or a client whose hello has no such
  // extension, falls back to the full list. A PKCS#1 scheme in the hello is still refused by
  // SchemeFitsKey.
  if (ConnectionEnd == TZqSSLConnectionEnd::ceClient) {
    const TTLSHelloExtensions* own = GetOptions().ClientHelloExtensions;
    if (const auto* e = own ? own->Find<TTLSSignatureAlgorithmsExtension>() : nullptr)
      return SchemesOf(*e);
  }
  return CertificateVerifySchemes();
}

void TTls13HandshakeProtocol::WriteCertificateVerify(THandshakeMessage& Msg,
                                                     const TZqCertificate* Certificate) {
  // A missing certificate is a caller's error and sends no alert; a key that cannot sign in TLS
  // 1.3 does send one.
  if (!Certificate) throw EZqError(C::seInvalidInputArgs);
  const std::shared_ptr<TZqKey> key = Certificate->GetKey();
  S scheme{};
  if (!key || !DefaultScheme(*key, scheme))
    RaiseAlert(A::adUnsupportedCertificate, C::seCannotSignData);
  // The peer's list: the ClientHello's on a server, the CertificateRequest's on a client.
  TSchemes peer = PeerSignatureSchemes;
  if (ConnectionEnd == TZqSSLConnectionEnd::ceServer) {
    // On a server this option holds the hello that was received, while OfferedSchemes reads the
    // same field on a client as its own hello.
    const TTLSHelloExtensions* hello = GetOptions().ClientHelloExtensions;
    const auto* e = hello ? hello->Find<TTLSSignatureAlgorithmsExtension>() : nullptr;
    peer = e ? SchemesOf(*e) : TSchemes{};
  }
  // The peer's order decides. A plain RSA key offered PKCS1_SHA256 and then PSS_RSAE_SHA384 passes
  // over the first and signs with the second. If nothing in the list fits, the key's default
  // scheme from above stays in use.
  for (S s : peer)
    if (SchemeFitsKey(s, *key)) {
      scheme = s;
      break;
    }
  const TBytes content = SignedContent(ConnectionEnd);
  const TBytes signature = TTls12Signatures::Sign(scheme, *key, content);
  Msg.WriteUInt16(TCipherSuites::SignatureSchemeToCode(scheme));
  Msg.WriteBytes16(signature);
}

void TTls13HandshakeProtocol::VerifyCertificateVerify(THandshakeMessage& Msg,
                                                      const TZqCertificate* Certificate) {
  if (!Certificate) throw EZqError(C::sePeerCertificateNotReceived);
  const S scheme = TCipherSuites::CodeToSignatureScheme(Msg.ReadUInt16());
  // Must precede the family check, where an unknown value would count as RSA.
  if (scheme == cZqUnknownSignatureScheme)
    RaiseAlert(A::adDecryptError, C::seInvalidSignatureSchemeAlgorithm);
  const uint16_t length = Msg.ReadUInt16();
  if (length == 0) Malformed();
  TBytes signature;
  Msg.ReadBytes(signature, length);
  const std::shared_ptr<TZqKey> key = Certificate->GetKey();
  if (!key || FamilyOf(scheme) != FamilyOf(*key))
    RaiseAlert(A::adDecryptError, C::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  // SchemeFitsKey would refuse SHA-1 as well; testing it first gives it its own alert. For an RSA
  // key, PKCS1_SHA1 ends here and PKCS1_SHA256 at the next check.
  if (TTls12Signatures::SchemeHash(scheme) == TZqHashAlgorithm::haSHA1)
    RaiseAlert(A::adInsufficientSecurity, C::seInvalidHashAlgorithm);
  // PKCS#1 v1.5, a scheme of another curve or key subtype, or one never offered.
  if (!SchemeFitsKey(scheme, *key) || !Contains(OfferedSchemes(), scheme))
    RaiseAlert(A::adIllegalParameter, C::seInvalidSignatureSchemeAlgorithm);
  // The content is rebuilt with the peer's context string, since the peer signed it.
  const TZqSSLConnectionEnd signer = ConnectionEnd == TZqSSLConnectionEnd::ceServer
                                         ? TZqSSLConnectionEnd::ceClient
                                         : TZqSSLConnectionEnd::ceServer;
  if (!TTls12Signatures::Verify(scheme, *key, SignedContent(signer), signature))
    RaiseAlert(A::adDecryptError, C::seHashVerificationNotCorrespond);
}

// ---- Tickets and binders ----

void TTls13HandshakeProtocol::WriteNewSessionTicket(THandshakeMessage& Msg,
                                                    TZqSSLSessionInfo& Info) {
  // Set before sealing, because FindResumableTicket later takes the secret from the unsealed
  // session. ComputeResumptionSecret must have run by now.
  Info.SetMasterSecret(Schedule().ResumptionMasterSecret);
  const std::unique_ptr<TZqNewSessionTicketExt> ticket = SealTicket(Info);
  Msg.WriteUInt32(ticket->Lifetime);
  Msg.WriteUInt32(ticket->AgeAdd);
  Msg.WriteBytes8(ticket->Nonce);
  Msg.WriteBytes16(ticket->Ticket);
  // An empty extension list, so the ticket does not permit early data.
  Msg.WriteUInt16(0);
}

void TTls13HandshakeProtocol::ReadNewSessionTicket(THandshakeMessage& Msg,
                                                   TZqSSLSessionInfo& Info) {
  // Read whole before it joins the session, so that a malformed ticket is never offered.
  auto ticket = std::make_unique<TZqNewSessionTicketExt>();
  ticket->Lifetime = Msg.ReadUInt32();
  ticket->AgeAdd = Msg.ReadUInt32();
  Msg.ReadBytes(ticket->Nonce, Msg.ReadByte());
  Msg.ReadBytes(ticket->Ticket, Msg.ReadUInt16());
  ticket->Extensions.ReadExtensions(Msg, false);
  // The message carries a lifetime but no issue time, so the ticket's age is counted from its
  // arrival by the local clock.
  ticket->CreationTime = static_cast<uint32_t>(GetLocalUnixTime());
  Info.GetTickets().Add(std::move(ticket));
  // The session keeps the shared resumption secret, not a PSK for each ticket; ComputeBinder takes
  // the ticket's nonce beside it to tell tickets apart.
  Info.SetMasterSecret(Schedule().ResumptionMasterSecret);
}

void TTls13HandshakeProtocol::ComputeBinder(TBytes& Binder, std::span<const uint8_t> Data,
                                            int32_t Offset, int32_t Count,
                                            std::span<const uint8_t> ResumptionSecret,
                                            std::span<const uint8_t> TicketNonce) {
  // Negative values are refused before the casts, which would turn them into huge ones. The sum is
  // formed in size_t, as two large int32_t values could overflow.
  if (Offset < 0 || Count < 0 ||
      static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Data.size())
    throw EZqError(C::seInvalidInputArgs);
  Schedule().ComputeBinder(Binder, GetTranscript(),
                           Data.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count)),
                           ResumptionSecret, TicketNonce);
}

void TTls13HandshakeProtocol::WritePskBinders(THandshakeMessage& Msg,
                                              std::span<const uint8_t> ResumptionSecret,
                                              std::span<const uint8_t> TicketNonce) {
  // One identity: the binders list is 2 + 1 + Hash.length bytes at the message's end.
  const int32_t length = Schedule().HashLength();
  // The hash covers the message header too, so the length in it must already count the binders.
  const int32_t start = Msg.GetBodyStart() - THandshakeMessage::cHeaderSize;
  const int32_t end = Msg.GetEndPos();
  // With SHA-256 the binders take 35 bytes. For a 300-byte message starting at 0, the first 265
  // bytes are hashed and the binder fills 268 to 299; the three length bytes between are expected
  // to be in place already.
  const int32_t count = end - start - (length + 3);
  if (count < 0) throw EZqError(C::seInvalidInputArgs);
  TBytes binder;
  ComputeBinder(binder, Msg.GetBytes(), start, count, ResumptionSecret, TicketNonce);
  for (int32_t i = 0; i < length; ++i)
    Msg.SetByteAt(binder[static_cast<size_t>(i)], end - length + i);
}

void TTls13HandshakeProtocol::FindResumableTicket(THandshakeMessage& Hello,
                                                  TTLSHelloExtensions* Extensions,
                                                  TZqSSLSessionInfo& Info, int32_t& Index) {
  // The caller must go by Index: after a refused ticket Info may hold that ticket's data although
  // nothing was accepted.
  Index = -1;
  auto* psk = Extensions ? Extensions->Find<TTLSPreSharedKeyExtension>() : nullptr;
  if (!psk) return;
  const int32_t identities = psk->IdentityCount();
  const int32_t start = Hello.GetBodyStart() - THandshakeMessage::cHeaderSize;
  // A reference into the session, so assigning to it also switches the hash that Schedule picks
  // for the calls below.
  TZqSSLCipherAlgorithm& suite = HandshakeLayer->GetSessionInfo().CipherAlgorithm;
  const TZqSSLCipherAlgorithm negotiated = suite;
  for (int32_t i = 0; i < identities; ++i) {
    TZqNewSessionTicket& identity = *psk->GetIdentity(i);
    if (!UnsealTicket(identity, Info)) continue;
    // Only a TLS 1.3 session's resumption secret makes a PSK; an older version's ticket holds
    // a master secret of another key schedule (RFC 8446 section 4.6.1).
    if (!GetOptions().OnDecodeTicket && Info.Protocol != TZqSSLProtocol::spTls13) continue;
    // Must come before HashLength and ComputeBinder, which depend on the ticket's hash.
    suite = Info.CipherAlgorithm;
    // The binders of all identities are cut off, not just this one's: two offers with SHA-256 take
    // 2 + 2 * 33 = 68 bytes.
    const int32_t binders = 2 + identities * (Schedule().HashLength() + 1);
    const int32_t count = Hello.GetEndPos() - start - binders;
    if (count < 0) continue;
    TBytes binder;
    ComputeBinder(binder, Hello.GetBytes(), start, count, Info.GetMasterSecret(), Info.TicketNonce);
    if (binder.size() == identity.Binder.size() &&
        ConstantTimeEqual(binder.data(), identity.Binder.data(), binder.size())) {
      // The first offer whose binder matches wins. The session keeps the ticket's suite, and the
      // schedule keeps the state from its PSK.
      Index = i;
      return;
    }
    // Drops what the refused PSK left in the schedule before the next offer or the full handshake
    // uses it.
    Wipe(FSchedule.ChainSecret);
  }
  // No offer was taken: the full handshake goes on with the suite negotiated before.
  suite = negotiated;
}

}  // namespace tvx
