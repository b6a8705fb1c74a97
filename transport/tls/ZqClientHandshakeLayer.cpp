// The client handshake layer: message order, the ClientHello, the ServerHello and
// HelloRetryRequest, the TLS 1.3 shared secret and HelloRequest.
#include "transport/tls/ZqClientHandshakeLayer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/tls/ZqSSL3HandshakeLayer.h"
#include "transport/tls/ZqTLS13HandshakeLayer.h"

namespace tvx {

namespace {
using H = TZqHandshakeType;
using P = TZqSSLProtocol;
using A = TZqAlertDescription;
using E = TZqErrorCode;
using CA = TZqSSLCipherAlgorithm;

// Both the length of the random id sent in a fresh TLS 1.3 hello and the longest id accepted from
// the server.
constexpr int32_t cMaxSessionId = 32;
// Wanted just as error text: it names the extension when supported_versions comes with a
// ServerHello version other than TLS 1.2.
constexpr uint16_t cSupportedVersionsCode = 43;

// One shared version is enough. A suite defined for TLS 1.2 alone fits enabled versions {1.0, 1.2}
// but not {1.3}.
bool SuiteFits(CA Suite, TZqSSLProtocols Protocols) {
  return !(TCipherSuites::GetCipherDefinition(Suite).Protocols & Protocols).Empty();
}

// clang-format off
// The groups a fresh list offers: curves, then (with TLS 1.3) the RFC 7919 groups.
constexpr TZqECName cDefaultCurves[] = {
    TZqECName::x25519, TZqECName::secp384r1, TZqECName::secp256r1, TZqECName::secp521r1,
    TZqECName::sect571r1, TZqECName::sect571k1, TZqECName::sect409r1, TZqECName::sect409k1,
    TZqECName::sect283r1, TZqECName::sect283k1, TZqECName::secp256k1};
// These are offered as groups without a key share, so a server that wants one must ask for it with
// a HelloRetryRequest.
constexpr TZqFiniteFieldGroupType cDefaultFiniteFieldGroups[] = {
    TZqFiniteFieldGroupType::ffDHE2048, TZqFiniteFieldGroupType::ffDHE3072,
    TZqFiniteFieldGroupType::ffDHE4096, TZqFiniteFieldGroupType::ffDHE6144,
    TZqFiniteFieldGroupType::ffDHE8192};
// clang-format on

[[noreturn]] void RaiseUnsupported(const TTLSHelloExtension& Extension) {
  throw EZqError(E::seUnsupportedExtension, {Extension.ClassName()});
}
}  // namespace

TClientHandshakeLayer::TClientHandshakeLayer(TRecordLayer* ARecordLayer,
                                             TZqSecurityOptions* AOptions)
    : THandshakeLayer(ARecordLayer, AOptions) {
  // TLS 1.3 is offered only once its protocol class is in the registry; SSL 3.0 only for a
  // client that enables it.
  TTls13HandshakeProtocol::Register();
  if (Options->Protocols.Contains(P::spSsl3)) TSsl3HandshakeProtocol::Register();
  // The base chose before these classes were known (a first TLS 1.3-only client had no
  // protocol object); the hello goes into the transcript of the lowest enabled version's one.
  if (!Options->Protocols.Empty()) {
    const P lowest = TZqSSLVersionHelper::GetMinProtocol(Options->Protocols);
    // An object that already has the lowest version is kept; a new one is chosen only when there
    // is none or its version differs.
    if (!Protocol || GetProtocol() != lowest) SetProtocol(lowest);
  }
  // The base took the session only when its version is enabled.
  if (SessionInfo.GetResumable()) FResumeProtocol = Options->ResumeSessionInfo->Protocol;
}

TClientHandshakeLayer::~TClientHandshakeLayer() = default;

// The base clears its part first, then the key-exchange values go. The pointers end up null, so a
// repeated call does no harm to them.
void TClientHandshakeLayer::ClearSecrets() {
  THandshakeLayer::ClearSecrets();
  ECDHKey.reset();  // the key wipes its private part
  ServerPoint.reset();
  DHPrime.reset();
  DHGenerator.reset();
  DHServerPublic.reset();
}

// ---- Message order ----

bool TClientHandshakeLayer::MessageAllowed(TZqHandshakeType Type) const {
  // Until a ServerHello is processed this is the version of the provisional protocol object, not
  // an agreed one. That is why the ServerHello case below looks at the state alone.
  const bool tls13 = GetProtocol() == P::spTls13;
  const H s = FState;
  switch (Type) {
    case H::htHelloRequest:
      return !tls13 && s == H::htFinished;
    case H::htServerHello:
      return s == H::htClientHello;
    case H::htNewSessionTicket:
      // Under TLS 1.3 a post-handshake message, also after a post-handshake authentication.
      if (tls13) return FinishedSent || s == H::htFinished || s == H::htNewSessionTicket;
      // In an abbreviated handshake the server's flight goes straight from ServerHello to the
      // ticket; in a full one the last message received before it is ServerHelloDone.
      return s == (Abbreviated ? H::htServerHello : H::htServerHelloDone);
    case H::htEncryptedExtensions:
      return tls13 && s == H::htServerHello;
    case H::htCertificate:
      // TLS 1.3 puts CertificateRequest before the server's Certificate, lower versions put it
      // after. So the request is a valid predecessor here and a successor in the case for
      // htCertificateRequest.
      if (tls13) return s == H::htEncryptedExtensions || s == H::htCertificateRequest;
      return s == H::htServerHello;
    case H::htServerKeyExchange:
      if (tls13) return false;
      // An anonymous suite has no server Certificate, so its ServerKeyExchange follows the
      // ServerHello directly. The suite read here is the one ProcessServerHello stored.
      return s ==
             (IsAnonymousSuite(SessionInfo.CipherAlgorithm) ? H::htServerHello : H::htCertificate);
    case H::htCertificateRequest:
      if (!tls13) return s == H::htCertificate || s == H::htServerKeyExchange;
      // After our Finished the request is post-handshake authentication, which is allowed only if
      // we offered it, whatever the last message was.
      if (FinishedSent) return PostHandshakeAuthOffered();
      return s == H::htEncryptedExtensions;
    case H::htServerHelloDone:
      return !tls13 &&
             (s == H::htCertificate || s == H::htServerKeyExchange || s == H::htCertificateRequest);
    case H::htCertificateVerify:
      return tls13 && s == H::htCertificate;
    case H::htFinished:
      // With an accepted PSK the server sends no certificate, so Finished follows
      // EncryptedExtensions. Otherwise CertificateVerify must have come, which stops a server from
      // leaving out its proof of identity.
      if (tls13) return s == (Abbreviated ? H::htEncryptedExtensions : H::htCertificateVerify);
      // A Finished that arrives before the peer's ChangeCipherSpec is refused, since it would not
      // be under the new keys.
      return s == H::htChangeCipherSpec;
    case H::htKeyUpdate:
      return tls13 && FinishedSent;
    default:
      return false;
  }
}

void TClientHandshakeLayer::ProcessMessage(THandshakeMessage& Message) {
  const H type = Message.GetMessageType();
  // Checked before any handler parses the body, so the handlers can rely on the order and on the
  // values that earlier messages stored.
  if (!MessageAllowed(type)) RaiseAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
  switch (type) {
    case H::htHelloRequest:
      ProcessHelloRequest(Message);
      break;
    case H::htServerHello:
      ProcessServerHello(Message);
      break;
    case H::htNewSessionTicket:
      ProcessNewSessionTicket(Message);
      break;
    case H::htEncryptedExtensions:
      ProcessEncryptedExtensions(Message);
      break;
    case H::htCertificate:
      ProcessCertificate(Message);
      break;
    case H::htServerKeyExchange:
      ProcessServerKeyExchange(Message);
      break;
    case H::htCertificateRequest:
      ProcessCertificateRequest(Message);
      break;
    case H::htServerHelloDone:
      ProcessServerHelloDone(Message);
      break;
    case H::htCertificateVerify:
      VerifyCertificateVerify(Message);
      break;
    case H::htFinished:
      ProcessFinished(Message);
      break;
    case H::htKeyUpdate:
      ProcessKeyUpdate(Message);
      break;
    default:
      // MessageAllowed refuses the same types that have no case here; a type added to one switch
      // needs a case in the other.
      RaiseAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
  }
}

// The sending half of the state machine: ProcessMessage checks and stores, this method replies
// from what was stored. A type without a case gets no reply.
void TClientHandshakeLayer::AnswerMessage(TZqHandshakeType MessageType) {
  switch (MessageType) {
    case H::htHelloRequest:
      Renegotiate();
      break;
    case H::htServerHello:
      // Below TLS 1.3 the client stays silent until ServerHelloDone. The version tested is the one
      // ProcessServerHello has just selected.
      if (GetProtocol() != P::spTls13) break;
      SendChangeCipherSpec();  // the compatibility record, once per handshake
      // The groups and shares must be narrowed before StartHandshake, which writes the extensions
      // as it finds them. With a real ServerHello the key share is there and the handshake keys
      // can be made at once.
      if (HelloRetryRequested) {
        ProcessHelloRetryRequest();
        StartHandshake();
      } else {
        ComputeTls13SharedSecret();
      }
      break;
    case H::htCertificateRequest:
      // A request during the handshake is not answered here. One that comes after our Finished has
      // no later server message to wait for, so the reply goes out now.
      if (FinishedSent) {
        SendTls13ClientFlight();
        ClearProtocolSecrets();
      }
      break;
    case H::htServerHelloDone:
      SendClientFlight();
      break;
    case H::htFinished:
      FinishHandshake();
      break;
    case H::htKeyUpdate:
      // The reply asks for no update in return; otherwise two peers would keep requesting updates
      // from each other.
      if (IsKeyUpdateRequested()) SendKeyUpdate(TZqKeyUpdateRequest::kurUpdateNotRequested);
      break;
    default:
      break;
  }
}

// ---- ClientHello ----

void TClientHandshakeLayer::Renegotiate() {
  if (IsHandshaking()) return;
  // The mark has to be set before StartHandshake writes the extensions into the hello.
  if (Options->ClientHelloExtensions)
    if (auto* r = Options->ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
      r->SetRenegotiating();
  StartHandshake();
}

// Brings the group, point format and key share extensions in line with the enabled suites and
// versions. A list of plain RSA suites, for example, takes the group and point format extensions
// out again. Groups set by the caller are kept.
void TClientHandshakeLayer::PrepareKeyExchangeExtensions() {
  TTLSHelloExtensions& ext = *Options->ClientHelloExtensions;
  const bool usable =
      std::any_of(Options->CipherSuites.begin(), Options->CipherSuites.end(), [this](CA Suite) {
        // A suite counts only if an enabled version can use it: an ECDHE suite for TLS 1.2 alone
        // is no reason to offer groups when just TLS 1.0 is enabled.
        return (IsEcdheSuite(Suite) || IsTls13Suite(Suite)) && SuiteFits(Suite, Options->Protocols);
      });
  if (!usable) {
    ext.Remove<TTLSEllipticCurvePointFormatsExtension>();
    ext.Remove<TTLSSupportedGroupsExtension>();
    return;
  }
  ext.FindOrAdd<TTLSEllipticCurvePointFormatsExtension>()->Formats = {
      TZqECPointFormat::ecpfUncompressed};
  auto* groups = ext.FindOrAdd<TTLSSupportedGroupsExtension>();
  groups->GreaseType = RandomGreaseType();
  ext.FindOrAdd<TTLSGreaseExtension>();
  // A list that already has groups is left as it is, and no key share is added for it here.
  if (groups->GetCount() > 0) return;
  const bool tls13 = Options->Protocols.Contains(P::spTls13);
  for (TZqECName c : cDefaultCurves) groups->AddCurve(c);
  if (!tls13) return;
  for (TZqFiniteFieldGroupType g : cDefaultFiniteFieldGroups) groups->AddFiniteFieldGroup(g);
  auto* shares = ext.FindOrAdd<TTLSKeyShareExtension>();
  // One share keeps the hello small. x25519 is among the default curves, so the share names an
  // offered group; a server that prefers another one costs an extra round trip through
  // ProcessHelloRetryRequest.
  if (shares->GetCount() == 0) shares->AddCurve(TZqECName::x25519);
  shares->GreaseType = groups->GreaseType;
}

// Adds the ticket's identity but not its binder. The binder covers the hello itself, so
// StartHandshake has it written once the message is complete.
void TClientHandshakeLayer::OfferPreSharedKey(const TZqNewSessionTicket& Ticket) {
  TTLSHelloExtensions& ext = *Options->ClientHelloExtensions;
  ext.FindOrAdd<TTLSPskKeyExchangeModesExtension>();
  auto* psk = ext.FindOrAdd<TTLSPreSharedKeyExtension>();
  // The PSK belongs to the hash of the suite it was made under, so the hash comes from the saved
  // session's suite and not from the list now offered.
  psk->BinderHashAlgorithm = TCipherSuites::GetCipherDefinition(SessionInfo.CipherAlgorithm).Hash;
  psk->AddIdentity(Ticket);
}

// Serves three cases. A fresh hello has Resuming false throughout; a saved session sets it partway
// through; the answer to a HelloRetryRequest enters with it already true, because
// ProcessServerHello set it. The tests of Resuming below therefore depend on where they stand.
void TClientHandshakeLayer::StartHandshake() {
  if (!Options->ClientHelloExtensions) throw EZqError(E::seInvalidInputArgs);
  TTLSHelloExtensions& ext = *Options->ClientHelloExtensions;
  const bool tls13 = Options->Protocols.Contains(P::spTls13);
  // Clearing this closes the post-handshake paths of MessageAllowed, such as KeyUpdate, until the
  // new handshake gets that far.
  FinishedSent = false;
  SendClientCertificate = false;
  ExtendedMasterSecret = false;
  // A renegotiation: application data waits until it is over (or refused), since a record
  // between our hello and the server's flight ends the connection at many servers.
  if (RecordLayer->HasWriteCipher()) RecordLayer->HandshakeDoneEvent().ResetEvent();
  // After a HelloRetryRequest this is skipped, so the single group chosen by
  // ProcessHelloRetryRequest stays. A saved session still passes through here, since its Resuming
  // is set further down.
  if (!Resuming) PrepareKeyExchangeExtensions();
  if (auto* shares = ext.Find<TTLSKeyShareExtension>()) {
    // A new hello never repeats a key share; the answer to a HelloRetryRequest made its own.
    if (!HelloRetryRequested) shares->ResetKeys();
    // Every share must name an offered group (RFC 8446 4.2.8), the GREASE one too.
    const auto* groups = ext.Find<TTLSSupportedGroupsExtension>();
    if (groups && shares->GreaseType != TZqGreaseType::gtNone)
      shares->GreaseType = groups->GreaseType;
  }

  // A second hello keeps the protocol object and the values of the first exchange; running the
  // branch below again would replace them.
  if (Resuming || !SessionInfo.GetResumable()) {
    Abbreviated = false;
  } else {
    // The protocol for the saved version must be in place first, because the master secret is
    // handed to that object.
    SetProtocol(FResumeProtocol);
    if (!Protocol) throw EZqError(E::seInternalError);
    Protocol->SetMasterSecret(SessionInfo.GetMasterSecret());
    Resuming = true;
    Abbreviated = true;
  }

  TZqSSLVersionRec version;
  std::vector<CA> suites;
  TBytes methods;
  if (Resuming) {
    // With Resuming set the hello offers exactly the session's version, one suite and one
    // compression method; ProcessServerHello refuses an answer with another suite or compression.
    version = TZqSSLVersionHelper::GetVersionFromProtocol(GetProtocol());
    suites.push_back(SessionInfo.CipherAlgorithm);
    methods = {static_cast<uint8_t>(SessionInfo.Compression == TZqCompression::csNone ? 0 : 1)};
  } else {
    // A fresh hello names the highest enabled version although the protocol object is still that
    // of the lowest one.
    version = TZqSSLVersionHelper::GetVersionFromProtocol(
        TZqSSLVersionHelper::GetMaxProtocol(Options->Protocols));
    for (CA s : Options->CipherSuites)
      if (SuiteFits(s, Options->Protocols)) suites.push_back(s);
    // The list can be empty after the filter even if suites are configured: TLS 1.3 alone with
    // nothing but TLS 1.2 suites ends here, before a hello is written.
    if (suites.empty()) throw EZqError(E::seInvalidCipherAlgorithm);
    TZqCompressionHelper::GetCompressionMethods(methods, Options->Compression);
    // A cookie belongs in the answer to a HelloRetryRequest, which has Resuming set and does not
    // come this way.
    if (ext.Find<TTLSCookieExtension>()) throw EZqError(E::seCookiesInInitialClientHello);
  }

  // TLS 1.3 does not resume by session id; the random value serves middlebox compatibility and
  // must be echoed by the server. The second hello skips this and so repeats the same id, as
  // ProcessServerHello expects.
  if (!Resuming && tls13) {
    SessionInfo.SessionId.assign(cMaxSessionId, 0);
    ZqRandom().RandomBytes(SessionInfo.SessionId, 0, cMaxSessionId);
  }
  if ((!Resuming && tls13) || (Resuming && GetProtocol() == P::spTls13)) {
    auto* versions = ext.FindOrAdd<TTLSSupportedVersionsExtension>();
    // A fresh hello lists TLS 1.3 and, if enabled, TLS 1.2. With {1.0, 1.2, 1.3} enabled, 1.0 is
    // not listed. A resumed hello or a second one lists TLS 1.3 alone.
    versions->Versions = {P::spTls13};
    if (!Resuming && Options->Protocols.Contains(P::spTls12))
      versions->Versions.Include(P::spTls12);
  }

  // An identity of an earlier hello is never offered again with stale binders.
  ext.Remove<TTLSPreSharedKeyExtension>();
  const TZqNewSessionTicket* ticket = nullptr;
  // The second hello offers no ticket, so after a HelloRetryRequest the handshake continues
  // without a PSK.
  if (Resuming && !HelloRetryRequested && tls13 && SessionInfo.GetTickets().GetCount() > 0) {
    const TZqNewSessionTicket* first = SessionInfo.GetTickets().GetItem(0);
    const int64_t age = GetLocalUnixTime() - int64_t{first->CreationTime};
    // The lifetime is an exclusive bound: a ticket created at 1000 with a lifetime of 7200 is
    // offered at 8199 but no longer at 8200. The 64-bit subtraction keeps unsigned times from
    // wrapping.
    if (age < int64_t{first->Lifetime}) {
      OfferPreSharedKey(*first);
      ticket = first;
    }
  }

  OutMessage.Init(H::htClientHello);
  OutMessage.WriteByte(version.Major);
  OutMessage.WriteByte(version.Minor);
  // The second hello after a HelloRetryRequest keeps the first one's random (RFC 8446 4.1.2).
  if (!HelloRetryRequested) {
    TBytes prefix;
    MakeTimePrefix(prefix);
    // Randoms holds 64 bytes: ours in 0 to 31, the server's in 32 to 63. Ours is a 4-byte prefix
    // followed by 28 random bytes.
    std::memcpy(Randoms, prefix.data(), 4);
    ZqRandom().RandomBytes(std::span<uint8_t>(Randoms, 32), 4, 28);
  }
  OutMessage.WriteBytes(std::span<const uint8_t>(Randoms, 32));
  OutMessage.WriteBytes8(SessionInfo.SessionId);
  // The length field counts bytes and each suite code takes two, so three suites give 6.
  OutMessage.WriteUInt16(static_cast<uint16_t>(2 * suites.size()));
  for (CA s : suites) OutMessage.WriteUInt16(TCipherSuites::CipherAlgorithmToCode(s));
  OutMessage.WriteBytes8(methods);
  ext.WriteExtensions(OutMessage, false, P::spTls12);
  OutMessage.Finish();
  // The binders are computed over the finished hello, lengths included, so they come after Finish.
  // They must also come before the transcript step, which has to hash the bytes that are really
  // sent.
  if (ticket && Protocol)
    Protocol->WritePskBinders(OutMessage, SessionInfo.GetMasterSecret(), ticket->Nonce);
  AddToTranscript(OutMessage.GetBytes());
  RecordLayer->SendHandshakeMessage(OutMessage);
  // From this state MessageAllowed accepts nothing but a ServerHello; ProcessAlert reads the same
  // state to recognise an unanswered hello.
  FState = H::htClientHello;
}

// ---- ServerHello ----

void TClientHandshakeLayer::ApplyFragmentLimit(const TTLSHelloExtension& Extension, bool& LimitSeen,
                                               TZqSSLProtocol Agreed) {
  // LimitSeen is shared by both extensions, so a second limit of either kind is refused, also when
  // it has the same value.
  if (LimitSeen) RaiseAlert(A::adIllegalParameter, E::seWrongExtensionData);
  LimitSeen = true;
  if (const auto* m = dynamic_cast<const TTLSMaxFragmentLengthExtension*>(&Extension)) {
    const auto* own = Options->ClientHelloExtensions->Find<TTLSMaxFragmentLengthExtension>();
    // The server may only echo the length we asked for; it cannot choose a smaller or larger one.
    if (!own || own->MaxFragmentLength != m->MaxFragmentLength)
      RaiseAlert(A::adIllegalParameter, E::seWrongExtensionData);
    RecordLayer->MaxFragmentLength = m->GetMaxFragmentLengthBytes();
    // Drops a receive limit that an earlier record_size_limit may have left.
    RecordLayer->ReceiveLimit = 0;
  } else if (const auto* r = dynamic_cast<const TTLSRecordSizeLimitExtension*>(&Extension)) {
    // The server's limit bounds what we send; ours, what we take from it.
    const auto* own = Options->ClientHelloExtensions->Find<TTLSRecordSizeLimitExtension>();
    if (!own) RaiseAlert(A::adUnsupportedExtension, E::seWrongExtensionData);
    // The agreed version matters because the limit counts the content type byte under TLS 1.3 but
    // not below it (RFC 8449).
    RecordLayer->MaxFragmentLength =
        TTLSRecordSizeLimitExtension::PlaintextLimit(r->GetRecordSizeLimit(), Agreed);
    RecordLayer->ReceiveLimit =
        TTLSRecordSizeLimitExtension::PlaintextLimit(own->GetRecordSizeLimit(), Agreed);
  }
}

// Protocol is in and out: it arrives as the version from the ServerHello's fixed field and becomes
// TLS 1.3 if supported_versions says so. Inside this method the parameter hides the member of the
// same name.
void TClientHandshakeLayer::CheckServerHelloExtensions(TZqSSLProtocol& Protocol,
                                                       TZqSSLVersionRec Version) {
  TTLSHelloExtensions& own = *Options->ClientHelloExtensions;
  TTLSHelloExtensions& received = *Options->ServerHelloExtensions;
  bool limitSeen = false;
  for (int32_t i = 0; i < received.GetCount(); ++i) {
    TTLSHelloExtension& e = *received.GetItem(i);
    if (auto* u = dynamic_cast<TTLSUnknownExtension*>(&e))
      throw EZqError(E::seUnknownExtensionClass, {std::to_string(u->ExtensionType)});
    if (dynamic_cast<TTLSSignatureAlgorithmsExtension*>(&e) ||
        dynamic_cast<TTLSPostHandshakeAuthExtension*>(&e))
      RaiseUnsupported(e);
    // The cookie is handled before the test for unrequested extensions, since it is the one
    // extension accepted here that we did not offer. It is copied because the received list is
    // cleared at the next ServerHello.
    if (auto* c = dynamic_cast<TTLSCookieExtension*>(&e)) {
      if (!HelloRetryRequested) RaiseUnsupported(e);
      if (own.Find<TTLSCookieExtension>()) throw EZqError(E::seCookiesInInitialClientHello);
      auto copy = std::make_unique<TTLSCookieExtension>();
      copy->Cookie = c->Cookie;
      own.Add(std::move(copy));
      continue;
    }
    // A server may answer only what we sent. The branches below rely on this, so the renegotiation
    // one can use the result of Find without a null test.
    if (!own.Find(e.GetClass())) RaiseUnsupported(e);
    if (auto* v = dynamic_cast<TTLSSupportedVersionsExtension*>(&e)) {
      // TLS 1.3 is announced by this extension while the fixed version field stays at TLS 1.2
      // (bytes 3, 3). Any other pairing is refused.
      if (TZqSSLVersionHelper::GetProtocolFromVersion(Version) != P::spTls12)
        throw EZqError(E::seUnsupportedExtension, {std::to_string(cSupportedVersionsCode)});
      if (v->SelectedVersion != P::spTls13) throw EZqError(E::seWrongExtensionData);
      Protocol = P::spTls13;
    } else if (dynamic_cast<TTLSExtendedMasterSecretExtension*>(&e)) {
      ExtendedMasterSecret = true;
    } else if (dynamic_cast<TTLSMaxFragmentLengthExtension*>(&e) ||
               dynamic_cast<TTLSRecordSizeLimitExtension*>(&e)) {
      // In a ServerHello the version is below TLS 1.3, which sends it encrypted.
      ApplyFragmentLimit(e, limitSeen, P::spTls12);
    } else if (auto* r = dynamic_cast<TTLSRenegotiationIndicationExtension*>(&e)) {
      own.Find<TTLSRenegotiationIndicationExtension>()->Check(*r);
    }
  }
}

// A server that supports a higher version than it agrees to marks the end of its random. If we had
// offered that higher version, the mark means our offer was altered on the way.
void TClientHandshakeLayer::CheckDowngrade(TZqSSLProtocol Agreed) {
  // A HelloRetryRequest carries a fixed random with no room for a mark; the check is made on the
  // real ServerHello that follows.
  if (HelloRetryRequested) return;
  // The last 8 bytes of the server's random, Randoms[56] to Randoms[63].
  const uint8_t* tail = Randoms + 64 - 8;
  const bool tls12Mark = std::equal(cZqDowngradeTls12.begin(), cZqDowngradeTls12.end(), tail);
  const bool tls11Mark = std::equal(cZqDowngradeTls11.begin(), cZqDowngradeTls11.end(), tail);
  // With TLS 1.3 enabled and 1.2 agreed, either mark refuses. With 1.2 as the highest enabled
  // version and 1.1 agreed, only the TLS 1.1 mark does. The comparison with spTls12 needs the
  // versions to be enumerated in ascending order.
  const bool refused =
      Options->Protocols.Contains(P::spTls13) && Agreed != P::spTls13
          ? tls12Mark || tls11Mark
          : Options->Protocols.Contains(P::spTls12) && Agreed < P::spTls12 && tls11Mark;
  if (refused) RaiseAlert(A::adIllegalParameter, E::seIllegalRandomParameter);
}

// Reads the fixed fields, then the extensions, and only then settles the version, because an
// extension can change it. What depends on the version, such as the session id, the downgrade
// marks and the suite's version, is checked after that. A HelloRetryRequest takes the same path.
void TClientHandshakeLayer::ProcessServerHello(THandshakeMessage& Message) {
  if (!Options->ServerHelloExtensions || !Options->ClientHelloExtensions)
    throw EZqError(E::seInvalidInputArgs);
  FKeyRefreshPending = false;
  // From here on Renegotiate and a HelloRequest do nothing, and ProcessAlert no longer takes a
  // no_renegotiation warning as the end of our attempt.
  SetHandshaking(true);

  TZqSSLVersionRec version;
  version.Major = Message.ReadByte();
  version.Minor = Message.ReadByte();
  if (version.Major < 3) RaiseAlert(A::adProtocolVersion, E::seNotAgreeOnProtocol);
  TZqSSLProtocol protocol = TZqSSLVersionHelper::GetProtocolFromVersion(version);

  Message.ReadBytesTo(std::span<uint8_t>(Randoms), 32, 32);
  // A HelloRetryRequest has the message type of a ServerHello and differs by this fixed random.
  // One per handshake is allowed; a second would let a server keep the client retrying.
  if (std::equal(cZqHelloRetryRequestRandom.begin(), cZqHelloRetryRequestRandom.end(),
                 Randoms + 32)) {
    if (HelloRetryRequested) RaiseAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
    HelloRetryRequested = true;
  } else {
    HelloRetryRequested = false;
  }

  const uint8_t idLength = Message.ReadByte();
  if (idLength > cMaxSessionId) throw EZqError(E::seInvalidMessage);
  TBytes sessionId;
  Message.ReadBytes(sessionId, idLength);

  const CA suite = TCipherSuites::CodeToCipherAlgorithm(Message.ReadUInt16());
  // Being in the configured list is not enough; whether the suite suits the agreed version can be
  // tested only after the extensions are read.
  if (suite == CA::caNone || std::find(Options->CipherSuites.begin(), Options->CipherSuites.end(),
                                       suite) == Options->CipherSuites.end())
    RaiseAlert(A::adIllegalParameter, E::seVerifyEncAlgFailed);
  const TZqCompression compression = TZqCompressionHelper::MethodToCompression(Message.ReadByte());
  if (Options->Compression != TZqCompression::csAllowed && compression != Options->Compression)
    RaiseAlert(A::adIllegalParameter, E::seVerifyCompressAlgFailed);
  // Resuming is also true after a HelloRetryRequest, so the real ServerHello must repeat the suite
  // and compression that the retry named.
  if (Resuming) {
    if (suite != SessionInfo.CipherAlgorithm)
      RaiseAlert(A::adIllegalParameter, E::seVerifyEncAlgFailed);
    if (compression != SessionInfo.Compression)
      RaiseAlert(A::adIllegalParameter, E::seVerifyCompressAlgFailed);
  } else {
    SessionInfo.CipherAlgorithm = suite;
    SessionInfo.Compression = compression;
    SessionInfo.DisableInsertEmptyFragment = Options->DisableInsertEmptyFragment;
  }

  TTLSHelloExtensions& received = *Options->ServerHelloExtensions;
  // Removes the extensions of an earlier HelloRetryRequest or handshake, which would otherwise
  // count as part of this answer.
  received.Clear();
  // Servers below TLS 1.3 may leave out the extension block altogether, which is no error.
  if (Message.Remaining() > 0) {
    // An error that already carries an alert passes unchanged. A malformed block becomes
    // decode_error, another protocol error illegal_parameter with its own code, and any remaining
    // exception decode_error.
    try {
      received.ReadExtensions(Message, false);
    } catch (const EZqAlertError&) {
      throw;
    } catch (const EZqError& e) {
      if (e.Code == E::seInvalidMessage) RaiseAlert(A::adDecodeError, E::seInvalidMessage);
      RaiseAlert(A::adIllegalParameter, e.Code);
    } catch (const Exception&) {
      RaiseAlert(A::adDecodeError, E::seInvalidMessage);
    }
  }
  // Must run before SelectProtocol, as it may raise the local protocol from TLS 1.2 to TLS 1.3.
  CheckServerHelloExtensions(protocol, version);
  SelectProtocol(protocol);

  if (protocol == P::spTls13) {
    if (received.Find<TTLSRenegotiationIndicationExtension>())
      throw EZqError(E::seRenegotiationDenied);
    if (sessionId != SessionInfo.SessionId)
      RaiseAlert(A::adIllegalParameter, E::seIllegalSessionIDParameter);
    // Under TLS 1.3 the echoed session id says nothing about resumption; only a pre_shared_key
    // answer does. Without it a saved session falls back to a full handshake, and clearing
    // Resuming lets the early secret below be computed without a PSK.
    Abbreviated = received.Find<TTLSPreSharedKeyExtension>() != nullptr;
    if (SessionInfo.GetResumable() && !Abbreviated) Resuming = false;
  } else {
    SessionInfo.SessionId = std::move(sessionId);
    // TLS 1.3 alone has a retry. Clearing the flag also keeps CheckDowngrade from returning early
    // for a lower version.
    HelloRetryRequested = false;
    // A session must be resumed with the same use of extended master secret it was made with, in
    // both directions (RFC 7627).
    if (Resuming && SessionInfo.ExtendedMasterSecret != ExtendedMasterSecret)
      throw EZqError(E::seUnsupportedExtension,
                     {TTLSExtendedMasterSecretExtension::StaticClassName});
    SessionInfo.ExtendedMasterSecret = ExtendedMasterSecret;
    const auto* own = Options->ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>();
    // Once our extension is marked as secure, an answer without renegotiation_info could come from
    // a different connection spliced in, so it ends the handshake.
    if (own && own->SecureRenegotiation && !received.Find<TTLSRenegotiationIndicationExtension>())
      throw EZqError(E::seRenegotiationDenied);
  }

  if (Resuming) {
    if (protocol != SessionInfo.Protocol)
      RaiseAlert(A::adIllegalParameter, E::seNotAgreeOnProtocol);
  } else {
    SessionInfo.Protocol = protocol;
  }
  CheckDowngrade(protocol);
  if (!TCipherSuites::GetCipherDefinition(suite).Protocols.Contains(protocol))
    throw EZqError(E::seInvalidCipherAlgorithm);
  // The empty secret stands for "no PSK". In a fresh session the ServerHello after a retry finds
  // Resuming still true and skips this, since the retry already did it. The retry also replaces
  // the first hello in the transcript by its hash (RFC 8446 4.4.1).
  if (protocol == P::spTls13 && !Resuming && Protocol) {
    Protocol->SaveHandshakeHash();
    Protocol->ComputeEarlySecret({});
    if (HelloRetryRequested) Protocol->ApplyHelloRetryTranscript();
  }
  // From now on the suite, compression and version are settled; a second hello repeats them
  // instead of offering the lists again.
  Resuming = true;
}

// Accepts a group that we listed but sent no share for. With x25519 and secp384r1 listed and a
// share for x25519, a request for secp384r1 passes, while x25519 or an unlisted group is refused.
// Both extensions are then cut down to that group for the next hello.
void TClientHandshakeLayer::ProcessHelloRetryRequest() {
  TTLSHelloExtensions& own = *Options->ClientHelloExtensions;
  auto* shares = own.Find<TTLSKeyShareExtension>();
  const auto* selected = Options->ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  auto* groups = own.Find<TTLSSupportedGroupsExtension>();
  if (!shares || !selected || selected->GetCount() != 1 || !groups)
    RaiseAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  const TZqKExNamedGroupType group = selected->GetGroup(0);
  bool listed = false;
  for (int32_t i = 0; i < groups->GetCount(); ++i) listed = listed || groups->GetGroup(i) == group;
  for (int32_t i = 0; i < shares->GetCount(); ++i)
    if (shares->GetGroup(i) == group) listed = false;  // a share the server already had
  if (!listed) RaiseAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  groups->Clear();
  groups->AddGroup(group);
  shares->Clear();
  shares->AddGroup(group);
}

// Finds our private share for the group the server chose, derives the shared secret and switches
// to the handshake keys. The peer's value is checked first, and a bad one ends in
// illegal_parameter.
void TClientHandshakeLayer::ComputeTls13SharedSecret() {
  const auto* own = Options->ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  const auto* received = Options->ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  if (!own || !received || received->GetCount() != 1)
    RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  const TZqKExNamedGroupType group = received->GetGroup(0);
  int32_t index = -1;
  for (int32_t i = 0; i < own->GetCount(); ++i)
    if (own->GetGroup(i) == group) index = i;
  if (index < 0) RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);

  TBytes secret;
  if (!IsFiniteFieldGroup(group)) {
    const TZqKey* key = own->GetKey(index);
    const TZqECPoint* peer = received->GetPeerPoint(0);
    if (!key || !peer) RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    TBytes encoded;
    TZqCustomECCryptography(static_cast<TZqECName>(group)).EncodePublicPoint(encoded, *peer);
    try {
      // A peer point that the key agreement rejects is the server's fault, so the error is turned
      // into an alert.
      secret = key->ComputeSharedSecret(encoded);
    } catch (const EZqError&) {
      RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    }
  } else {
    const TBigInteger* x = own->GetPrivateValue(index);
    const TBigInteger* y = received->GetPublicValue(0);
    if (!x || !y) RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    // Group numbers list the curves first and the finite-field groups after them, so subtracting
    // the curve count gives the index: count + 1 becomes 1.
    const TBigInteger& p = GetFiniteFieldGroupPrime(
        static_cast<TZqFiniteFieldGroupType>(static_cast<int32_t>(group) - cZqECNameCount));
    // RFC 7919 section 5.1: 1 < y < p - 1.
    if (y->BitCount() < 2 || y->GreaterOrEqual(TBigInteger::Subtract(p, 1)))
      RaiseAlert(A::adIllegalParameter, E::seWrongExtensionData);
    // Padded to the full length of the prime, 256 bytes for a 2048-bit one. If leading zero bytes
    // were dropped, the two sides would now and then derive different keys.
    secret = TBigInteger::ModPowSecret(*y, *x, p).GetBigEndianBytes(p.BitCount() / 8);
  }
  if (!Protocol) throw EZqError(E::seInternalError);
  Protocol->ComputeHandshakeSecrets(secret);
  WipeMemory(secret.data(), secret.size());
  // Both directions change now, because the server's next message, EncryptedExtensions, is already
  // encrypted.
  ChangeKeys(TCipherPart::cpBoth);
}

// Only checks the request; AnswerMessage starts the renegotiation. A request during a running
// handshake is ignored, and one without secure renegotiation is refused.
void TClientHandshakeLayer::ProcessHelloRequest(THandshakeMessage& Message) {
  if (Message.Remaining() != 0) throw EZqError(E::seInvalidMessage);
  if (IsHandshaking()) return;
  const auto* own =
      Options->ClientHelloExtensions
          ? Options->ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>()
          : nullptr;
  if (!own || !own->SecureRenegotiation) throw EZqError(E::seRenegotiationDenied);
}

TZqSSLStatus TClientHandshakeLayer::ProcessAlert(TRecordMessage& Message) {
  // An alert is two bytes, level and description. The description is read before the base handles
  // the message.
  const bool refusal =
      Message.FragmentLength == 2 &&
      Message.Plaintext()[1] == TZqLayersHelper::AlertDescriptionToByte(A::adNoRenegotiation);
  const TZqSSLStatus status = THandshakeLayer::ProcessAlert(Message);
  // Only a warning gets here; our renegotiation's hello is the one message still unanswered.
  if (refusal && GetProtocol() != P::spTls13 && FState == H::htClientHello && !IsHandshaking() &&
      RecordLayer->HasWriteCipher()) {
    // HasWriteCipher tells a renegotiation from a first hello, which has no keys to fall back on.
    // The state returns to htFinished so that a later HelloRequest is accepted, and the event
    // releases the application data that StartHandshake held back.
    ClearProtocolSecrets();  // the unanswered hello leaves the transcript
    FState = H::htFinished;
    FKeyRefreshPending = false;
    RecordLayer->HandshakeDoneEvent().SetEvent();
  }
  return status;
}

const THandshakeLayerClass& ClientHandshakeLayerClass() {
  // One shared instance, created on the first call; the language makes that initialisation
  // thread-safe.
  static const THandshakeLayerClassOf<TClientHandshakeLayer> c;
  return c;
}

}  // namespace tvx
