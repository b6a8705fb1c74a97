// The handshake layer's protocol object and session: creation, version selection, the
// transcript, the messages the protocol object writes, and the default key hooks.
#include <cstring>

#include "transport/base/ZqUtils.h"
#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqTLSCertificateChain.h"

namespace tvx {

namespace {
// Keeps the handshake's protocol object in step with the negotiated version and session data, and
// frames the messages that object writes. The constructor picks a starting protocol,
// SelectProtocol checks and applies the agreed version, and SetProtocol updates FProtocol and
// SessionInfo.Protocol together. Each Send method runs the same path under the record lock: start
// OutMessage, let the protocol object fill it, finish it, add it to the transcript, pass it to the
// record layer. Without a protocol object the transcript collects in FTranscript, while sending
// and key work fail with seInternalError.
constexpr int32_t cMaxTicketLifetime = 604800;  // seven days (RFC 8446 section 4.6.1)
// Oldest first, and the constructor depends on this order: with TLS 1.2 and 1.3 both enabled and
// available, it starts with the 1.2 object.
constexpr TZqSSLProtocol cProtocolsInOrder[] = {TZqSSLProtocol::spSsl3, TZqSSLProtocol::spTls1,
                                                TZqSSLProtocol::spTls11, TZqSSLProtocol::spTls12,
                                                TZqSSLProtocol::spTls13};
}  // namespace

THandshakeLayer::THandshakeLayer(TRecordLayer* ARecordLayer, TZqSecurityOptions* AOptions)
    : RecordLayer(ARecordLayer), Options(AOptions), FHandshaking(true) {
  if (!ARecordLayer || !AOptions) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  SessionInfo.CipherAlgorithm = TZqSSLCipherAlgorithm::caNone;
  // The cap is written into the caller's own options object: a lifetime of 700000 becomes 604800
  // there as well.
  if (Options->SessionTicketLifetime > cMaxTicketLifetime)
    Options->SessionTicketLifetime = cMaxTicketLifetime;
  // A session of a version no longer enabled is not resumed: its hello would offer that version.
  if (Options->ResumeSessionInfo && Options->ResumeSessionInfo->GetResumable() &&
      Options->Protocols.Contains(Options->ResumeSessionInfo->Protocol))
    Options->ResumeSessionInfo->AssignTo(SessionInfo);
  for (TZqSSLProtocol p : cProtocolsInOrder) {
    if (!Options->Protocols.Contains(p)) continue;
    // An enabled version without a registered class is passed over. If none has one, Protocol
    // stays null after construction.
    if (const THandshakeProtocolClass* c = THandshakeProtocolService::FindProtocolClass(p)) {
      SetProtocol(c->Create(this, Options->ConnectionEnd));
      break;
    }
  }
}

void THandshakeLayer::Reset() {
  FChangeCipherSpecSent = false;
  Abbreviated = false;
}

void THandshakeLayer::ClearSecrets() {
  // sizeof covers all the random bytes only while Randoms is an array; as a pointer, just the
  // pointer's size would be wiped.
  WipeMemory(Randoms, sizeof Randoms);
  PendingCipherSuite.reset();
}

void THandshakeLayer::ClearProtocolSecrets() {
  if (Protocol) Protocol->ClearSecrets();
}

void THandshakeLayer::SetProtocol(std::unique_ptr<THandshakeProtocolService> Service) {
  if (!Service) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Protocol = std::move(Service);
  FProtocol = Protocol->GetProtocol();
  SessionInfo.Protocol = FProtocol;
}

// An object that already has the wanted version is kept along with its state. Otherwise the new
// one is built from the old, which lives until the assignment in the other overload, after
// CreateFrom has used it. For a version without a class only the two version fields change.
void THandshakeLayer::SetProtocol(TZqSSLProtocol Value) {
  if (const THandshakeProtocolClass* c = THandshakeProtocolService::FindProtocolClass(Value)) {
    if (!Protocol || Protocol->GetProtocol() != Value)
      SetProtocol(Protocol ? c->CreateFrom(Protocol.get(), Options->ConnectionEnd)
                           : c->Create(this, Options->ConnectionEnd));
    return;
  }
  FProtocol = Value;
  SessionInfo.Protocol = Value;
}

void THandshakeLayer::SelectProtocol(TZqSSLProtocol Value) {
  // A resumed session is tied to its version: when resuming with FProtocol at TLS 1.2, a choice of
  // 1.3 is refused even if 1.3 is enabled. A new session accepts any version that is both enabled
  // and has a class.
  const bool agreed = Resuming ? Value == FProtocol
                               : Options->Protocols.Contains(Value) &&
                                     THandshakeProtocolService::FindProtocolClass(Value);
  if (!agreed)
    RaiseAlert(TZqAlertDescription::adProtocolVersion, TZqErrorCode::seNotAgreeOnProtocol);
  if (Value != FProtocol || !Protocol) SetProtocol(Value);
}

void THandshakeLayer::AddToTranscript(std::span<const uint8_t> Bytes) {
  if (Protocol)
    Protocol->AddToTranscript(Bytes);
  else
    FTranscript.insert(FTranscript.end(), Bytes.begin(), Bytes.end());
}

TBytes THandshakeLayer::GetTranscript() const {
  if (!Protocol) return FTranscript;
  const auto t = Protocol->GetTranscript();
  // Returns a copy, so the result does not change when later messages join the transcript.
  return TBytes(t.begin(), t.end());
}

void THandshakeLayer::SetPeerCertificate(std::unique_ptr<TZqCertificate> Certificate) {
  PeerCertificate = std::move(Certificate);
  // SessionInfo holds only a borrowed pointer. The assignment above has just freed the previous
  // certificate, so this pointer must be renewed in the same step or it would dangle.
  SessionInfo.RemoteCertificate = PeerCertificate.get();
}

bool THandshakeLayer::PostHandshakeAuthOffered() const {
  return FProtocol == TZqSSLProtocol::spTls13 && Options->ClientHelloExtensions &&
         Options->ClientHelloExtensions->Find<TTLSPostHandshakeAuthExtension>();
}

void THandshakeLayer::MakeTimePrefix(TBytes& Bytes) {
  const auto now = static_cast<uint32_t>(GetLocalUnixTime());
  // Most significant byte first: 0x5F3A1B2C becomes 5F 3A 1B 2C. Any existing content of Bytes is
  // replaced.
  Bytes = {static_cast<uint8_t>(now >> 24), static_cast<uint8_t>(now >> 16),
           static_cast<uint8_t>(now >> 8), static_cast<uint8_t>(now)};
}

std::unique_ptr<TCipherSuite> THandshakeLayer::CreateCipherSuite(TCipherPart Part) {
  if (!Protocol) throw EZqError(TZqErrorCode::seInternalError);
  return Protocol->CreateCipherSuite(
      TCipherSuites::GetCipherDefinition(SessionInfo.CipherAlgorithm), Part);
}

void THandshakeLayer::UpdateTrafficSecret(bool Local) {
  if (!Protocol) throw EZqError(TZqErrorCode::seInternalError);
  // True when the secret belongs to the server's direction: a server updating its own, or a client
  // updating the remote one. A client with Local set gives false == true, so the client secret is
  // updated.
  const bool server = (Options->ConnectionEnd == TZqSSLConnectionEnd::ceServer) == Local;
  if (server)
    Protocol->UpdateServerTrafficSecret();
  else
    Protocol->UpdateClientTrafficSecret();
}

// Tells whether the peer's ChangeCipherSpec fits the current FState. In a full handshake a server
// expects it after ClientKeyExchange, or after CertificateVerify if the client presented a
// certificate. A client expects it after ServerHelloDone, or after ServerHello when abbreviated; a
// NewSessionTicket may come just before it in both cases.
bool THandshakeLayer::ChangeCipherSpecAllowed() const {
  using H = TZqHandshakeType;
  if (Options->ConnectionEnd == TZqSSLConnectionEnd::ceServer) {
    if (Abbreviated) return FState == H::htClientHello;
    return FState == (PeerCertificate ? H::htCertificateVerify : H::htClientKeyExchange);
  }
  if (FState == H::htNewSessionTicket) return true;
  return FState == (Abbreviated ? H::htServerHello : H::htServerHelloDone);
}

namespace {
THandshakeProtocolService& Service(const std::unique_ptr<THandshakeProtocolService>& P) {
  if (!P) throw EZqError(TZqErrorCode::seInternalError);
  return *P;
}
}  // namespace

void THandshakeLayer::SendCertificate(const std::vector<TZqCertificate*>& Certificates) {
  // OutMessage is shared by the Send methods, so the lock spans filling and sending. It also keeps
  // the transcript in the order in which messages are sent.
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  OutMessage.Init(TZqHandshakeType::htCertificate);
  Service(Protocol).WriteCertificate(OutMessage, Certificates);
  OutMessage.Finish();
  AddToTranscript(OutMessage.GetBytes());
  RecordLayer->SendHandshakeMessage(OutMessage);
}

void THandshakeLayer::SendCertificateVerify(const TZqCertificate* Certificate) {
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  OutMessage.Init(TZqHandshakeType::htCertificateVerify);
  Service(Protocol).WriteCertificateVerify(OutMessage, Certificate);
  OutMessage.Finish();
  // Added only after writing, so the transcript seen by WriteCertificateVerify ends with the
  // message before this one. A signature must not cover itself.
  AddToTranscript(OutMessage.GetBytes());
  RecordLayer->SendHandshakeMessage(OutMessage);
}

void THandshakeLayer::SendFinished() {
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  OutMessage.Init(TZqHandshakeType::htFinished);
  Service(Protocol).WriteFinished(OutMessage);
  OutMessage.Finish();
  const auto all = OutMessage.GetBytes();
  // Drops the message header and keeps the verify data: with a body start of 4 in a 16-byte
  // message, 12 bytes remain. The span points into OutMessage, so it must be used before the next
  // Init.
  const auto body = all.subspan(static_cast<size_t>(OutMessage.GetBodyStart()));
  // Each side records its own verify data in its own hello extension, because secure renegotiation
  // binds a later hello to this handshake.
  if (Options->ConnectionEnd == TZqSSLConnectionEnd::ceServer) {
    if (Options->ServerHelloExtensions)
      if (auto* e = Options->ServerHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
        e->SetServerVerifyData(body);
  } else if (Options->ClientHelloExtensions) {
    if (auto* e = Options->ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
      e->SetClientVerifyData(body);
  }
  AddToTranscript(all);
  RecordLayer->SendHandshakeMessage(OutMessage);
  FinishedSent = true;
  // Cleared so that a following handshake begins with the flag unset.
  FChangeCipherSpecSent = false;
}

void THandshakeLayer::VerifyCertificateVerify(THandshakeMessage& Message) {
  Service(Protocol).VerifyCertificateVerify(Message, PeerCertificate.get());
}

void THandshakeLayer::ProcessCertificate(THandshakeMessage& Message) {
  // The old certificate goes first, so if reading or checking the new one throws, no earlier
  // certificate is left standing as the peer's. ChangeCipherSpecAllowed also depends on whether
  // one is present.
  SetPeerCertificate(nullptr);
  TZqPeerCertificates certificates;
  Service(Protocol).ReadCertificate(Message, certificates);
  SetPeerCertificate(TZqPeerCertificateCheck::ProcessCertificate(*this, *Options, certificates));
}

}  // namespace tvx
