// The handshake protocol service base: registry, transcript, master secret, certificate
// messages, MD5+SHA-1 signatures and RFC 5077 tickets.
#include "transport/tls/ZqHandshakeProtocol.h"

#include <atomic>
#include <cstring>

#include "transport/tls/ZqMD5SHA1CSP.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {

namespace {

// Holds the handshake state that the version classes share and finds the class for a negotiated
// version. A registry maps each protocol to a static class object, and CreateFrom builds the new
// version's object from the old one, moving the transcript and master secret across so that what
// was exchanged before the choice still counts. Messages are appended to the transcript as they
// pass; its hash, the extended master secret and the CertificateVerify digest are derived from it,
// so a message must be added before the step that covers it. Certificate bodies and ticket sealing
// are passed on to helper classes.
constexpr size_t cProtocolCount = 5;

// One slot per protocol, indexed by the enumeration value. The slots are atomic, so a class can be
// registered while another thread looks one up.
struct TRegistry {
  std::atomic<const THandshakeProtocolClass*> Classes[cProtocolCount];
  // TLS 1.0 to 1.2 are in this library's core; TLS 1.3 and SSL 3.0 register from their units.
  TRegistry() {
    // A null slot is how FindProtocolClass reports a version that has no class.
    for (auto& c : Classes) c.store(nullptr);
    Classes[static_cast<size_t>(TZqSSLProtocol::spTls1)] =
        &THandshakeProtocolClassOf<TTls10HandshakeProtocol>::Instance();
    Classes[static_cast<size_t>(TZqSSLProtocol::spTls11)] =
        &THandshakeProtocolClassOf<TTls11HandshakeProtocol>::Instance();
    Classes[static_cast<size_t>(TZqSSLProtocol::spTls12)] =
        &THandshakeProtocolClassOf<TTls12HandshakeProtocol>::Instance();
  }
};

TRegistry& Registry() {
  // Built on first use, so a unit that registers its class from a static initializer finds the
  // table ready whatever the order of initialization.
  static TRegistry registry;
  return registry;
}

// Refuses a value outside the table when registering; FindProtocolClass answers null for such a
// value instead.
size_t Slot(TZqSSLProtocol Protocol) {
  const auto i = static_cast<size_t>(Protocol);
  if (i >= cProtocolCount) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return i;
}

void Wipe(TBytes& Bytes) {
  // The bytes are zeroed before clear(), which sets the size to 0 but leaves the contents in the
  // buffer.
  WipeMemory(Bytes.data(), Bytes.size());
  Bytes.clear();
}

// SSL 3.0 to TLS 1.1 sign MD5+SHA-1 with RSA keys; DSA and ECDSA keys sign the SHA-1 half
// alone (RFC 2246 section 7.4.3, RFC 4492 section 5.4).
std::span<const uint8_t> DigestForKey(const TZqCertificate& Certificate, const TBytes& Digest) {
  const auto key = Certificate.GetKey();
  const bool rsa = key && key->GetAlgorithmOId() == "1.2.840.113549.1.1.1";
  // The digest is 16 bytes of MD5 followed by 20 of SHA-1, so an RSA key gets all 36 bytes and
  // another key gets the last 20. A certificate without a key takes the second branch. The result
  // is a view into Digest, which must outlive it.
  return rsa ? std::span<const uint8_t>(Digest) : std::span<const uint8_t>(Digest).subspan(16);
}

}  // namespace

// ---- Classes and registry ----

std::unique_ptr<THandshakeProtocolService> THandshakeProtocolClass::CreateFrom(
    THandshakeProtocolService* OldService, TZqSSLConnectionEnd ConnectionEnd) const {
  if (!OldService) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  // The hash object stays behind: the new service starts with HashedLength -1 and creates its own
  // on the first GetTranscriptHash.
  auto service = Create(OldService->HandshakeLayer, ConnectionEnd);
  service->Transcript = std::move(OldService->Transcript);
  service->TranscriptLength = OldService->TranscriptLength;
  service->MasterSecret = std::move(OldService->MasterSecret);
  // A moved-from vector has no promised contents, so it is emptied explicitly. The length must
  // drop to 0 with it, or the old object's destructor would wipe TranscriptLength bytes of a
  // buffer it no longer has.
  OldService->Transcript.clear();
  OldService->TranscriptLength = 0;
  OldService->MasterSecret.clear();
  OldService->HashedLength = -1;
  return service;
}

void THandshakeProtocolService::RegisterProtocolClass(TZqSSLProtocol Protocol,
                                                      const THandshakeProtocolClass* Class) {
  // The pointer is stored without ownership, so the class object must live as long as it can be
  // looked up.
  Registry().Classes[Slot(Protocol)].store(Class);
}

const THandshakeProtocolClass* THandshakeProtocolService::FindProtocolClass(
    TZqSSLProtocol Protocol) {
  const auto i = static_cast<size_t>(Protocol);
  return i < cProtocolCount ? Registry().Classes[i].load() : nullptr;
}

std::unique_ptr<THandshakeProtocolService> THandshakeProtocolService::CreateFrom(
    TZqSSLProtocol Protocol, THandshakeProtocolService* OldService,
    TZqSSLConnectionEnd ConnectionEnd) {
  // A null OldService is caught one step later, in the class's own CreateFrom.
  const THandshakeProtocolClass* c = FindProtocolClass(Protocol);
  if (!c) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return c->CreateFrom(OldService, ConnectionEnd);
}

// ---- Object ----

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer* AHandshakeLayer,
                                                     TZqSSLConnectionEnd AConnectionEnd)
    : HandshakeLayer(AHandshakeLayer), ConnectionEnd(AConnectionEnd) {
  if (!AHandshakeLayer) throw EZqError(TZqErrorCode::seInvalidInputArgs);
}

THandshakeProtocolService::~THandshakeProtocolService() {
  // The qualified name states that the base version runs: a descendant's part is already destroyed
  // here.
  THandshakeProtocolService::ClearSecrets();
}

void THandshakeProtocolService::ClearSecrets() {
  // Wiping the used prefix is enough, because AddToTranscript grows the buffer zero-filled. The
  // buffer itself is kept for reuse.
  WipeMemory(Transcript.data(), static_cast<size_t>(TranscriptLength));
  TranscriptLength = 0;
  HashedLength = -1;
  Wipe(TranscriptHash);
  Wipe(MasterSecret);
}

void THandshakeProtocolService::ResetTranscript() {
  WipeMemory(Transcript.data(), static_cast<size_t>(TranscriptLength));
  TranscriptLength = 0;
  // Without this, a new transcript that happened to reach the old length would be answered with
  // the old hash.
  HashedLength = -1;
  Wipe(TranscriptHash);
}

void THandshakeProtocolService::SetMasterSecret(std::span<const uint8_t> Bytes) {
  // The old secret is wiped before the new one is read, so Bytes must not be a view of
  // MasterSecret itself.
  Wipe(MasterSecret);
  MasterSecret.assign(Bytes.begin(), Bytes.end());
}

TZqSSLCipherAlgorithm THandshakeProtocolService::GetCipherSuite() const {
  return HandshakeLayer->GetSessionInfo().CipherAlgorithm;
}

TZqSecurityOptions& THandshakeProtocolService::GetOptions() const {
  return HandshakeLayer->GetOptions();
}

std::span<const uint8_t> THandshakeProtocolService::GetRandoms() const {
  // The cast selects the const overload of GetRandoms, which gives a read-only view.
  return static_cast<const THandshakeLayer&>(*HandshakeLayer).GetRandoms();
}

void THandshakeProtocolService::RaiseAlert(TZqAlertDescription Description, TZqErrorCode Code) {
  HandshakeLayer->RaiseAlert(Description, Code);
}

// ---- Transcript ----

void THandshakeProtocolService::AddToTranscript(const THandshakeMessage& Msg) {
  // Steps back from the body to the 4-byte header, since the transcript covers both. The message
  // need not start at offset 0 of its buffer.
  AddToTranscript(Msg.GetBytes().subspan(
      static_cast<size_t>(Msg.GetBodyStart() - THandshakeMessage::cHeaderSize)));
}

void THandshakeProtocolService::AddToTranscript(std::span<const uint8_t> Data) {
  if (Data.empty()) return;
  const size_t used = static_cast<size_t>(TranscriptLength);
  const size_t need = used + Data.size();
  // TranscriptLength is a 32-bit signed count, so a longer transcript is refused before the cast
  // below could overflow.
  if (need > static_cast<size_t>(INT32_MAX)) throw EZqError(TZqErrorCode::seInvalidMessageLength);
  if (need > Transcript.size()) {
    // Capacity goes 16384, 24576, 36864 and so on; if a single append needs more than the next
    // step, the buffer gets exactly the size needed.
    size_t size = Transcript.empty() ? cInitialTranscript : Transcript.size() * 3 / 2;
    if (size < need) size = need;
    TBytes grown(size);
    if (used > 0) std::memcpy(grown.data(), Transcript.data(), used);
    // The old buffer is zeroed before it is released. Data must therefore not point into
    // Transcript, as its bytes would be gone before they are copied below.
    WipeMemory(Transcript.data(), used);
    Transcript = std::move(grown);
  }
  std::memcpy(Transcript.data() + used, Data.data(), Data.size());
  TranscriptLength = static_cast<int32_t>(need);
}

const TBytes& THandshakeProtocolService::GetTranscriptHash() {
  // Created on first use because CreateHandshakeHash is pure virtual and cannot be called from the
  // base constructor.
  if (!HandshakeHash) HandshakeHash = CreateHandshakeHash();
  // HashedLength starts at -1, so even an empty transcript is hashed once. Later calls at the same
  // length return the cached value.
  if (HashedLength != TranscriptLength) {
    // The hash runs over the whole transcript again instead of continuing, because HashFinal ends
    // a computation and the transcript may still grow.
    HandshakeHash->Initialize();
    HandshakeHash->HashCore(GetTranscript());
    Wipe(TranscriptHash);
    TranscriptHash = HandshakeHash->HashFinal();
    HandshakeHash->Initialize();
    HashedLength = TranscriptLength;
  }
  return TranscriptHash;
}

void THandshakeProtocolService::ComputeMasterSecret(std::span<const uint8_t> PreMasterSecret) {
  if (HandshakeLayer->GetExtendedMasterSecret()) {
    // Taken as a copy, so the seed stays the same even if a PRF override touches the cached hash.
    // RFC 7627 wants the transcript up to and including ClientKeyExchange, so the caller must have
    // added that message first.
    const TBytes hash = GetTranscriptHash();
    PRF(PreMasterSecret, hash, "extended master secret");
  } else {
    PRF(PreMasterSecret, GetRandoms(), "master secret");
  }
  TZqSSLSessionInfo& info = HandshakeLayer->GetSessionInfo();
  const TZqSecurityOptions& options = GetOptions();
  const bool ticket = options.ServerHelloExtensions &&
                      options.ServerHelloExtensions->Find<TTLSSessionTicketExtension>();
  // The PRF has left its result in MasterSecret by now. Without a ticket extension or a session id
  // there is nothing to resume by, so the session info gets no copy.
  if (ticket || !info.SessionId.empty()) info.SetMasterSecret(MasterSecret);
}

// ---- Certificate messages ----

void THandshakeProtocolService::WriteCertificateRequest(
    THandshakeMessage& Msg, const TZqDistinguishedNameList* Authorities) {
  // The order of the three calls is the order of the fields on the wire. The base's
  // WriteSignatureAlgorithms writes nothing, so without an override the authorities follow the
  // types directly.
  TTlsCertificateMessages::WriteCertificateTypes(Msg);
  WriteSignatureAlgorithms(Msg);
  TTlsCertificateMessages::WriteAuthorities(Msg, Authorities);
}

std::unique_ptr<TZqDistinguishedNameList> THandshakeProtocolService::ReadCertificateRequest(
    THandshakeMessage& Msg) {
  // The parser calls back for the signature algorithms, so the version's override decides whether
  // that field is present in the message.
  return TTlsCertificateMessages::ReadCertificateRequest(
      *HandshakeLayer, Msg, [this](THandshakeMessage& M) { ReadSignatureAlgorithms(M); });
}

void THandshakeProtocolService::WriteCertificate(THandshakeMessage& Msg,
                                                 const std::vector<TZqCertificate*>& Certificates) {
  TTlsCertificateMessages::WriteCertificate(Msg, Certificates);
}

void THandshakeProtocolService::ReadCertificate(THandshakeMessage& Msg,
                                                TCertificates& Certificates) {
  TTlsCertificateMessages::ReadCertificate(*HandshakeLayer, Msg, Certificates);
}

// ---- MD5+SHA-1 signatures ----

TBytes THandshakeProtocolService::TranscriptDigest() const {
  TMD5SHA1CryptoServiceProvider csp;
  // Versions other than SSL 3.0 share one digest rule, so TLS 1.1 is also passed as spTls1.
  csp.Protocol =
      GetProtocol() == TZqSSLProtocol::spSsl3 ? TZqSSLProtocol::spSsl3 : TZqSSLProtocol::spTls1;
  // Must precede HashFinal: under SSL 3.0 the digest is keyed with the master secret.
  csp.SetMasterSecret(MasterSecret);
  csp.HashCore(GetTranscript());
  return csp.HashFinal();
}

TBytes THandshakeProtocolService::KeyExchangeDigest(std::span<const uint8_t> Params) const {
  TMD5SHA1CryptoServiceProvider csp;
  // The 64 random bytes come first and tie the parameters to this handshake, so a signature from
  // another one does not match.
  csp.HashCore(GetRandoms());
  csp.HashCore(Params);
  return csp.HashFinal();
}

void THandshakeProtocolService::WriteDigestSignature(THandshakeMessage& Msg,
                                                     const TZqCertificate& Certificate,
                                                     const TBytes& Digest) {
  TBytes signature;
  // haNone passes the digest on as already computed; for an RSA key that is the full 36 bytes.
  Certificate.SignHash(signature, DigestForKey(Certificate, Digest), TZqHashAlgorithm::haNone,
                       TZqPaddingMode::pmPKCS1);
  Msg.WriteBytes16(signature);
}

void THandshakeProtocolService::ReadDigestSignature(THandshakeMessage& Msg,
                                                    const TZqCertificate& Certificate,
                                                    const TBytes& Digest) {
  TBytes signature;
  // The 2-byte length is read first, as an argument, and then that many bytes are taken from the
  // message.
  Msg.ReadBytes(signature, Msg.ReadUInt16());
  bool valid = false;
  try {
    valid = Certificate.VerifyHash(DigestForKey(Certificate, Digest), signature,
                                   TZqHashAlgorithm::haNone, TZqPaddingMode::pmPKCS1);
  } catch (const Exception&) {
    valid = false;  // a malformed signature is a wrong one
  }
  // RaiseAlert does not return, so coming back from this method means the signature was valid.
  if (!valid)
    RaiseAlert(TZqAlertDescription::adDecryptError, TZqErrorCode::seHashVerificationNotCorrespond);
}

void THandshakeProtocolService::WriteCertificateVerify(THandshakeMessage& Msg,
                                                       const TZqCertificate* Certificate) {
  // A missing local certificate is a caller's error and raises without an alert, unlike the null
  // checks in the three methods below.
  if (!Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  WriteDigestSignature(Msg, *Certificate, TranscriptDigest());
}

void THandshakeProtocolService::VerifyCertificateVerify(THandshakeMessage& Msg,
                                                        const TZqCertificate* Certificate) {
  if (!Certificate)
    RaiseAlert(TZqAlertDescription::adHandshakeFailure,
               TZqErrorCode::seServerCertificateNotReceived);
  // The digest covers the transcript as it stands, so the received message must be added to it
  // after this call, not before.
  ReadDigestSignature(Msg, *Certificate, TranscriptDigest());
}

void THandshakeProtocolService::WriteKeyExchangeSignature(THandshakeMessage& Msg,
                                                          const TZqCertificate* Certificate) {
  if (!Certificate)
    RaiseAlert(TZqAlertDescription::adHandshakeFailure,
               TZqErrorCode::seServerCertificateNotSpecified);
  // The digest is computed before the signature is appended, so WrittenBody holds just the
  // parameters at that moment.
  WriteDigestSignature(Msg, *Certificate, KeyExchangeDigest(WrittenBody(Msg)));
}

void THandshakeProtocolService::VerifyKeyExchangeSignature(THandshakeMessage& Msg,
                                                           const TZqCertificate* Certificate) {
  if (!Certificate)
    RaiseAlert(TZqAlertDescription::adHandshakeFailure,
               TZqErrorCode::seServerCertificateNotReceived);
  // The read cursor must stand right behind the parameters. ReadBody is evaluated before
  // ReadDigestSignature moves the cursor over the signature.
  ReadDigestSignature(Msg, *Certificate, KeyExchangeDigest(ReadBody(Msg)));
}

std::span<const uint8_t> THandshakeProtocolService::WrittenBody(const THandshakeMessage& Msg) {
  return Msg.GetBytes().subspan(static_cast<size_t>(Msg.GetBodyStart()));
}

std::span<const uint8_t> THandshakeProtocolService::ReadBody(const THandshakeMessage& Msg) {
  // With the body at 4 and the cursor at 73, for example, the view covers the 69 bytes in between.
  return {Msg.Data() + Msg.GetBodyStart(),
          static_cast<size_t>(Msg.GetReadPos() - Msg.GetBodyStart())};
}

// ---- Session tickets ----

void THandshakeProtocolService::GetTicketKeys(TBytes& KeyName, TBytes& Key) {
  TSessionTickets::GetTicketKeys(GetOptions(), KeyName, Key);
}

TBytes THandshakeProtocolService::FindTicketKey(const TBytes& Ticket) {
  return TSessionTickets::FindTicketKey(GetOptions(), Ticket);
}

std::unique_ptr<TZqNewSessionTicketExt> THandshakeProtocolService::SealTicket(
    TZqSSLSessionInfo& Info) {
  return TSessionTickets::SealTicket(GetOptions(), Info, GetProtocol());
}

bool THandshakeProtocolService::UnsealTicket(TZqNewSessionTicket& Ticket, TZqSSLSessionInfo& Info) {
  return TSessionTickets::UnsealTicket(GetOptions(), Ticket, Info);
}

void THandshakeProtocolService::WriteNewSessionTicket(THandshakeMessage& Msg,
                                                      TZqSSLSessionInfo& Info) {
  // Must come before SealTicket, which seals Info: the ticket has to carry the secret of this
  // session.
  Info.SetMasterSecret(MasterSecret);
  const auto ticket = SealTicket(Info);
  Msg.WriteUInt32(ticket->Lifetime);
  Msg.WriteBytes16(ticket->Ticket);
}

void THandshakeProtocolService::ReadNewSessionTicket(THandshakeMessage& Msg,
                                                     TZqSSLSessionInfo& Info) {
  auto ticket = std::make_unique<TZqNewSessionTicketExt>();
  ticket->Lifetime = Msg.ReadUInt32();
  Msg.ReadBytes(ticket->Ticket, Msg.ReadUInt16());
  // The lifetime counts from receipt, so the local time is stored along with it.
  ticket->CreationTime = static_cast<uint32_t>(TSessionTickets::Clock());
  Info.GetTickets().Add(std::move(ticket));
  // A ticket is of use just with the secret it stands for, so Info takes both.
  Info.SetMasterSecret(MasterSecret);
}

void THandshakeProtocolService::FindResumableTicket(THandshakeMessage& /*Hello*/,
                                                    TTLSHelloExtensions* Extensions,
                                                    TZqSSLSessionInfo& Info, int32_t& Index) {
  // Set first, so that each early return below means that nothing is resumed and a full handshake
  // follows.
  Index = -1;
  const auto* ext = Extensions ? Extensions->Find<TTLSSessionTicketExtension>() : nullptr;
  // An empty extension says that the client supports tickets but has none to offer.
  if (!ext || ext->Ticket.empty()) return;
  TZqNewSessionTicket ticket;
  ticket.Ticket = ext->Ticket;
  if (!UnsealTicket(ticket, Info)) return;
  SetMasterSecret(Info.GetMasterSecret());
  // This extension carries a single ticket, so a match has position 0.
  Index = 0;
}

}  // namespace tvx
