// The server handshake layer: message acceptance, the ClientHello and the choices made from it.
#include "transport/tls/ZqServerHandshakeLayer.h"

#include <algorithm>

#include "transport/base/ZqRandom.h"
#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/tls/ZqSSL3HandshakeLayer.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqTLS13HandshakeLayer.h"
#include "transport/tls/ZqTLSCertificateChain.h"

namespace tvx {

namespace {
using A = TZqAlertDescription;
using E = TZqErrorCode;
using H = TZqHandshakeType;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;

// The two RSA key kinds are told apart by OID because a key marked for PSS may only sign, while
// static RSA key exchange needs one that may decrypt.
constexpr const char* cRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* cRsaPss = "1.2.840.113549.1.1.10";
constexpr uint16_t cRenegotiationScsv = 0x00FF;  // TLS_EMPTY_RENEGOTIATION_INFO_SCSV

// Both ends are included, and the test works on enumeration order, so First and Last must enclose
// a block of suites of one kind.
bool InRange(CA Suite, CA First, CA Last) { return Suite >= First && Suite <= Last; }
}  // namespace

// The key exchange of a suite, from its place in the suite enumeration.
enum class TServerKeyExchange : uint8_t {
  kxAnon,
  kxRSA,
  kxDHE,
  kxECDHE_RSA,
  kxECDHE_ECDSA,
  // Also the result for a suite outside the ranges tested by KeyExchangeOf.
  kxTls13
};

// The ranges rely on each family standing in one unbroken block of the enumeration. A suite added
// outside its family's block would come out as kxTls13 and be matched against the wrong kind of
// key.
static TServerKeyExchange KeyExchangeOf(CA Suite) {
  if (InRange(Suite, CA::caAnon_RC4_128_MD5, CA::caAnon_AES_256_CBC_SHA256))
    return TServerKeyExchange::kxAnon;
  if (InRange(Suite, CA::caRSA_RC4_128_MD5, CA::caRSA_AES_256_GCM_SHA384))
    return TServerKeyExchange::kxRSA;
  if (InRange(Suite, CA::caDHE_RSA_DES_56_CBC_SHA, CA::caDHE_RSA_CHACHA20_POLY1305_SHA256))
    return TServerKeyExchange::kxDHE;
  if (InRange(Suite, CA::caECDHE_RSA_RC4_128_SHA, CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256))
    return TServerKeyExchange::kxECDHE_RSA;
  if (InRange(Suite, CA::caECDHE_ECDSA_RC4_128_SHA, CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256))
    return TServerKeyExchange::kxECDHE_ECDSA;
  return TServerKeyExchange::kxTls13;
}

// Whether the leaf's key can authenticate a suite: ECDSA suites need an EC or Ed25519 key,
// the RSA-signed ones an RSA key, static RSA an rsaEncryption key (it decrypts), TLS 1.3 a key
// with a CertificateVerify scheme. Anonymous suites are never chosen: no ServerKeyExchange is
// written for them.
static bool SuiteFitsKey(CA Suite, const TZqKey* Key) {
  const TServerKeyExchange kx = KeyExchangeOf(Suite);
  if (kx == TServerKeyExchange::kxAnon) return false;
  // Without a certificate there is no key, so no suite passes and SelectCipherSuite ends in an
  // alert unless a session is being resumed.
  if (!Key) return false;
  const std::string oid = Key->GetAlgorithmOId();
  switch (kx) {
    case TServerKeyExchange::kxRSA:
      return oid == cRsaEncryption;
    case TServerKeyExchange::kxDHE:
    case TServerKeyExchange::kxECDHE_RSA:
      return oid == cRsaEncryption || oid == cRsaPss;
    case TServerKeyExchange::kxECDHE_ECDSA:
      return Key->GetAlgorithm() == TZqAsymmetricAlgorithm::aaEC;
    default: {
      // The scheme itself is not used here; only whether the key has one decides.
      TZqSSLSignatureScheme scheme;
      return TTls13HandshakeProtocol::DefaultScheme(*Key, scheme);
    }
  }
}

TServerHandshakeLayer::TServerHandshakeLayer(TRecordLayer* ARecordLayer,
                                             TZqSecurityOptions* AOptions)
    : THandshakeLayer(ARecordLayer, AOptions) {
  // Registration has to come before SetProtocol below, which can only pick among protocol classes
  // already known.
  TTls13HandshakeProtocol::Register();
  // SSL 3.0 exists only for a server that enables it.
  if (Options->Protocols.Contains(P::spSsl3)) TSsl3HandshakeProtocol::Register();
  // The base chose before these classes were known: start with the lowest enabled version.
  if (!Options->Protocols.Empty()) {
    const P lowest = TZqSSLVersionHelper::GetMinProtocol(Options->Protocols);
    if (!Protocol || GetProtocol() != lowest) SetProtocol(lowest);
  }
  // The qualified name states which Reset runs: inside a constructor a call never reaches an
  // override in a derived class.
  TServerHandshakeLayer::Reset();
}

TServerHandshakeLayer::~TServerHandshakeLayer() { TServerHandshakeLayer::ClearSecrets(); }

const THandshakeLayerClass& TServerHandshakeLayer::Class() {
  static const THandshakeLayerClassOf<TServerHandshakeLayer> instance;
  return instance;
}

// Clearing HelloRetryRequested makes the next ClientHello count as a first one. The session object
// for resumption is created once and kept, because CheckResumption dereferences it without a test.
void TServerHandshakeLayer::Reset() {
  THandshakeLayer::Reset();
  HelloRetryRequested = false;
  if (!ResumptionSessionInfo) ResumptionSessionInfo = std::make_unique<TZqSSLSessionInfo>();
}

// Wiping comes before reset or clear, since those only release or shorten the storage and would
// leave the secret bytes in memory. Empty members are fine, so it can run repeatedly, as it does
// when the destructor follows an earlier call.
void TServerHandshakeLayer::ClearSecrets() {
  THandshakeLayer::ClearSecrets();
  ECDHKey.reset();
  DHPrime.reset();
  DHGenerator.reset();
  if (DHPrivate) WipeBigInteger(*DHPrivate);
  DHPrivate.reset();
  WipeMemory(PreMasterSecret.data(), PreMasterSecret.size());
  PreMasterSecret.clear();
}

void TServerHandshakeLayer::Renegotiate() {
  // OutMessage is one buffer shared by all outgoing messages, so the lock covers building as well
  // as sending it.
  std::lock_guard<std::recursive_mutex> records(RecordLayer->RecordLock());
  OutMessage.Init(H::htHelloRequest);
  OutMessage.Finish();
  RecordLayer->SendHandshakeMessage(OutMessage);
}

// Finish comes first so that the transcript takes in the completed message, exactly the bytes that
// are sent. Pass false for messages that must stay out of the handshake hash.
void TServerHandshakeLayer::SendMessage(bool Transcript) {
  OutMessage.Finish();
  if (Transcript) AddToTranscript(OutMessage.GetBytes());
  RecordLayer->SendHandshakeMessage(OutMessage);
}

// ---- Acceptance ----

void TServerHandshakeLayer::ProcessMessage(THandshakeMessage& Message) {
  // Each case compares the message with the last accepted state, FState. An allowed message
  // returns from its case; every break ends at the alert at the bottom. A full TLS 1.2 handshake
  // with a client certificate passes through ClientHello, Certificate, ClientKeyExchange,
  // CertificateVerify, ChangeCipherSpec and Finished.
  const bool tls13 = GetProtocol() == P::spTls13;
  // A resumed handshake carries no client certificate, so none is waited for even when the options
  // request one.
  const bool clientAuth = Options->RequestClientCertificate && !Abbreviated;
  const H state = FState;
  FIgnoredHello = false;
  switch (Message.GetMessageType()) {
    case H::htClientHello:
      // TLS 1.3 has no renegotiation: a second ClientHello is accepted only as the reply to a
      // HelloRetryRequest.
      if (tls13 ? (state == H::htNothing || (state == H::htClientHello && HelloRetryRequested))
                : state == H::htNothing) {
        ProcessClientHello(Message);
        return;
      }
      // Below TLS 1.3 a ClientHello after Finished starts a renegotiation. When clients may not
      // start one, it is dropped without an alert and the flag keeps AnswerMessage silent, so the
      // connection goes on with its current keys.
      if (!tls13 && state == H::htFinished) {
        if (!Options->AllowClientRenegotiation && FinishedSent) {
          FIgnoredHello = true;
          return;
        }
        ProcessClientHello(Message);
        return;
      }
      break;
    case H::htCertificate:
      if (state == H::htClientHello) {
        ProcessCertificate(Message);
        return;
      }
      break;
    case H::htCertificateVerify:
      // The signature is checked against the peer's certificate, so the message is refused if the
      // client gave none. TLS 1.3 has no ClientKeyExchange, hence the different predecessor.
      if (PeerCertificate && state == (tls13 ? H::htCertificate : H::htClientKeyExchange)) {
        VerifyCertificateVerify(Message);
        return;
      }
      break;
    case H::htClientKeyExchange:
      // With client authentication the Certificate message must have come first, even if it held
      // no certificate.
      if (!tls13 && state == (clientAuth ? H::htCertificate : H::htClientHello)) {
        ProcessClientKeyExchange(Message);
        return;
      }
      break;
    // Up to TLS 1.2 Finished must follow ChangeCipherSpec, which switches the client to the new
    // keys. In TLS 1.3 without client authentication it is the client's next message after its
    // hello.
    case H::htFinished: {
      bool ok;
      if (!tls13)
        ok = state == H::htChangeCipherSpec;
      else if (clientAuth)
        // A client that sent a certificate must prove its key before it finishes.
        ok = state == H::htCertificateVerify || (state == H::htCertificate && !PeerCertificate);
      else
        ok = state == H::htClientHello;
      if (ok) {
        ProcessFinished(Message);
        return;
      }
      break;
    }
    case H::htKeyUpdate:
      // A key update replaces application traffic keys, which exist only once the handshake is
      // complete.
      if (tls13 && FinishedSent && !IsHandshaking()) {
        ProcessKeyUpdate(Message);
        return;
      }
      break;
    default:
      break;
  }
  RaiseAlert(A::adUnexpectedMessage, E::seUnexpectedPacketType);
}

// The second half of message handling: it acts on what ProcessMessage stored for the same message,
// so it must run after it. Message types without a case need no reply.
void TServerHandshakeLayer::AnswerMessage(TZqHandshakeType MessageType) {
  switch (MessageType) {
    case H::htClientHello:
      if (!FIgnoredHello) AnswerClientHello();
      break;
    case H::htClientKeyExchange:
      ComputeMasterSecretFromPreMaster();
      break;
    case H::htFinished:
      FinishServerHandshake();
      break;
    case H::htKeyUpdate:
      if (IsKeyUpdateRequested()) SendKeyUpdate(TZqKeyUpdateRequest::kurUpdateNotRequested);
      break;
    default:
      break;
  }
}

void TServerHandshakeLayer::ComputeMasterSecretFromPreMaster() {
  // The premaster secret is wiped as soon as the master secret is derived. If the derivation
  // throws, ClearSecrets still wipes it.
  GetProtocolService()->ComputeMasterSecret(PreMasterSecret);
  WipeMemory(PreMasterSecret.data(), PreMasterSecret.size());
  PreMasterSecret.clear();
}

// ---- ClientHello ----

void TServerHandshakeLayer::ProcessClientHello(THandshakeMessage& Message) {
  // The steps below build on each other: the fixed fields, the extensions, the version,
  // resumption, the certificate chain, then suite and compression. SessionInfo receives the suite
  // and compression only at the end, so a renegotiation can first be compared with the session in
  // force.
  if (!Options->ClientHelloExtensions || !Options->ServerHelloExtensions)
    throw EZqError(E::seInvalidInputArgs);
  // True outside a renegotiation, which runs with Resuming set.
  const bool first = !Resuming;
  SetHandshaking(true);
  FKeyRefreshPending = false;
  FinishedSent = false;

  TZqSSLCipherAlgorithmArray suites;
  bool offeredNull = false;
  bool offeredDeflate = false;
  bool scsv = false;
  // A field that runs past the end of the message surfaces as seInvalidMessage and becomes a
  // decode_error alert. Errors that already carry an alert pass through unchanged, as do other
  // error codes.
  try {
    FLegacyVersion.Major = Message.ReadByte();
    FLegacyVersion.Minor = Message.ReadByte();
    if (FLegacyVersion.Major < 3) RaiseAlert(A::adProtocolVersion, E::seNotAgreeOnProtocol);
    // TLS 1.3 clients also write 3,3 here, so this field never yields more than TLS 1.2; the
    // supported_versions extension can raise it later. For example 3,1 gives TLS 1.0 and 3,4 still
    // gives TLS 1.2.
    if (FLegacyVersion.Major > 3 || FLegacyVersion.Minor >= 3)
      ClientVersion = P::spTls12;
    else
      ClientVersion = static_cast<P>(FLegacyVersion.Minor);  // 3,0 SSL 3.0 .. 3,2 TLS 1.1
    TBytes random;
    Message.ReadBytes(random, 32);
    // The client random takes the first 32 bytes of Randoms.
    std::copy(random.begin(), random.end(), Randoms);
    const int32_t idLength = Message.ReadByte();
    if (idLength > 32) RaiseAlert(A::adDecodeError, E::seInvalidMessage);
    Message.ReadBytes(SessionInfo.SessionId, idLength);
    const int32_t suiteBytes = Message.ReadUInt16();
    if (suiteBytes < 2) RaiseAlert(A::adDecodeError, E::seInvalidMessage);
    for (int32_t i = 0; i < suiteBytes / 2; ++i) {
      const uint16_t code = Message.ReadUInt16();
      // The signalling value is only noted here, because its meaning depends on whether this is a
      // renegotiation. CheckRenegotiationAndEms evaluates it.
      scsv |= code == cRenegotiationScsv;
      suites.push_back(TCipherSuites::CodeToCipherAlgorithm(code));
    }
    // With an odd length such as 5, two suites are read and the fifth byte is skipped, so that the
    // next read starts at the compression count.
    if (suiteBytes % 2) Message.Skip(1);
    const int32_t methods = Message.ReadByte();
    if (methods == 0 || methods > 3) RaiseAlert(A::adDecodeError, E::seInvalidMessage);
    for (int32_t i = 0; i < methods; ++i) {
      const TZqCompression c = TZqCompressionHelper::MethodToCompression(Message.ReadByte());
      offeredNull |= c == TZqCompression::csNone;
      offeredDeflate |= c == TZqCompression::csRequired;
    }
  } catch (const EZqAlertError&) {
    throw;
  } catch (const EZqError& e) {
    if (e.Code != E::seInvalidMessage) throw;
    RaiseAlert(A::adDecodeError, E::seInvalidMessage);
  }

  // Everything an extension may set goes back to its default first, so that a second hello on the
  // connection inherits nothing from the one before. 16384 is the largest plaintext record of TLS.
  ExtendedMasterSecret = false;
  SignatureAlgorithmsReceived = SupportedGroupsReceived = KeyShareReceived = false;
  RecordLayer->MaxFragmentLength = 16384;
  RecordLayer->ReceiveLimit = 0;
  FClientRecordSizeLimit = 0;
  ReadHelloExtensions(Message);
  bool pskLast = false;
  CheckHelloExtensions(pskLast);
  FRenegotiationScsv = scsv;

  // The own key share of an earlier handshake is never sent again.
  if (!HelloRetryRequested && first)
    if (auto* ks = Options->ServerHelloExtensions->Find<TTLSKeyShareExtension>()) ks->Clear();

  // ClientVersion may by now come from supported_versions, so this must follow
  // CheckHelloExtensions.
  SelectProtocol(TZqSSLVersionHelper::NegotiateProtocol(Options->Protocols, ClientVersion));

  // Abbreviated is provisional until the suite and compression are chosen: a mismatch in version,
  // extended master secret, suite or compression sets it back to false and the handshake continues
  // as a full one.
  Abbreviated = false;
  if (!Resuming) CheckResumption(Message, pskLast);
  if (Abbreviated) {
    TZqSSLProtocol p;
    // The only version on offer here is that of the stored session, because a session is resumed
    // under its own version. If the client does not reach it, the session is not used.
    if (TZqSSLVersionHelper::TryNegotiateProtocol(TZqSSLProtocols{ResumptionSessionInfo->Protocol},
                                                  ClientVersion, p))
      SelectProtocol(p);
    else
      Abbreviated = false;
  }

  if (FClientRecordSizeLimit > 0) ApplyRecordSizeLimit();

  if (GetProtocol() == P::spTls13) {
    Options->ServerHelloExtensions->FindOrAdd<TTLSSupportedVersionsExtension>()->SelectedVersion =
        ClientVersion;
    // All three extensions are demanded for a resumption too, since it also runs an ECDHE
    // exchange.
    if (!SignatureAlgorithmsReceived || !SupportedGroupsReceived || !KeyShareReceived)
      RaiseAlert(A::adMissingExtension, E::seMissingExtension);
    ExtendedMasterSecret = false;
  } else {
    CheckRenegotiationAndEms();
  }

  // The chain is known before the suite is chosen, so that the suite fits the leaf's key.
  if (!Abbreviated && !HelloRetryRequested) {
    // A resumption asks for no chain, and after a HelloRetryRequest the chain picked for the first
    // hello stays, as the suite was matched to its key.
    OwnCertificates.clear();
    if (Options->OnCertificateRequest) Options->OnCertificateRequest(nullptr, OwnCertificates);
  }
  const CA suite = SelectCipherSuite(suites);
  const TZqCompression compression = SelectCompression(offeredNull, offeredDeflate);

  // A renegotiation must arrive at the suite, compression and extended master secret setting
  // already in use; any difference ends it with handshake_failure.
  if (Resuming) {
    if (SessionInfo.CipherAlgorithm != suite)
      RaiseAlert(A::adHandshakeFailure, E::seVerifyEncAlgFailed);
    if (SessionInfo.Compression != compression)
      RaiseAlert(A::adHandshakeFailure, E::seVerifyCompressAlgFailed);
    if (SessionInfo.ExtendedMasterSecret != ExtendedMasterSecret)
      RaiseAlert(A::adHandshakeFailure, E::seExtendedMasterSecretModeRequired);
  }
  SessionInfo.CipherAlgorithm = suite;
  SessionInfo.Compression = compression;
  SessionInfo.ExtendedMasterSecret = ExtendedMasterSecret;

  // The callback comes last, so the application sees the final choices and can still refuse them
  // before anything is answered.
  if (Options->OnAfterClientHelloMessage) {
    bool cancel = false;
    Options->OnAfterClientHelloMessage(this, cancel);
    if (cancel) RaiseAlert(A::adHandshakeFailure, E::seSSLNegotiationCommandFailed);
  }
}

void TServerHandshakeLayer::ReadHelloExtensions(THandshakeMessage& Message) {
  TTLSHelloExtensions& received = *Options->ClientHelloExtensions;
  received.Clear();
  // A hello may end after the compression methods. The list was cleared first, so extensions of an
  // earlier hello cannot pass for this one's.
  if (Message.Remaining() == 0) return;
  try {
    received.ReadExtensions(Message, true);
  } catch (const EZqAlertError&) {
    throw;
  } catch (const EZqError& e) {
    // Broken structure gives decode_error, while a well-formed extension with an unacceptable
    // value gives illegal_parameter. The second call is reached only because RaiseAlert throws.
    if (e.Code == E::seInvalidMessage) RaiseAlert(A::adDecodeError, E::seInvalidMessage);
    RaiseAlert(A::adIllegalParameter, e.Code);
  } catch (const Exception&) {
    RaiseAlert(A::adDecodeError, E::seInvalidMessage);
  }
}

void TServerHandshakeLayer::CheckHelloExtensions(bool& PskLast) {
  TTLSHelloExtensions& received = *Options->ClientHelloExtensions;
  TTLSHelloExtensions& own = *Options->ServerHelloExtensions;
  bool sizeLimit = false;
  const int32_t count = received.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TTLSHelloExtension* item = received.GetItem(i);
    switch (item->GetInternalType()) {
      case TTLSExtensionType::etSupportedVersions: {
        const TZqSSLProtocols common =
            Options->Protocols & static_cast<TTLSSupportedVersionsExtension*>(item)->Versions;
        if (common.Empty()) RaiseAlert(A::adProtocolVersion, E::seNotAgreeOnProtocol);
        // The list overrides the version field of the hello. With TLS 1.2 and 1.3 on both sides, a
        // hello marked 3,3 becomes TLS 1.3 here.
        ClientVersion = TZqSSLVersionHelper::GetMaxProtocol(common);
        break;
      }
      case TTLSExtensionType::etExtendedMasterSecret:
        ExtendedMasterSecret =
            Options->ExtendedMasterSecretMode != TZqExtendedMasterSecretMode::emsmDisable;
        break;
      case TTLSExtensionType::etMaxFragmentLength:
        // record_size_limit wins over max_fragment_length in either order: if it came first, this
        // branch is skipped; if it comes later, it removes the answer entered here, and
        // ApplyRecordSizeLimit replaces the length.
        if (!sizeLimit) {
          auto* m = static_cast<TTLSMaxFragmentLengthExtension*>(item);
          RecordLayer->MaxFragmentLength = m->GetMaxFragmentLengthBytes();
          own.FindOrAdd<TTLSMaxFragmentLengthExtension>()->MaxFragmentLength = m->MaxFragmentLength;
        }
        break;
      case TTLSExtensionType::etRecordSizeLimit:
        sizeLimit = true;
        own.Remove<TTLSMaxFragmentLengthExtension>();
        // Applied once the version is known (TLS 1.3 counts the content type in it).
        FClientRecordSizeLimit =
            static_cast<TTLSRecordSizeLimitExtension*>(item)->GetRecordSizeLimit();
        break;
      case TTLSExtensionType::etSignatureAlgorithms:
        SignatureAlgorithmsReceived = true;
        break;
      case TTLSExtensionType::etSupportedGroups:
        SupportedGroupsReceived = true;
        break;
      case TTLSExtensionType::etKeyShare:
        KeyShareReceived = true;
        break;
      case TTLSExtensionType::etPreSharedKey:
        // pre_shared_key must be the last extension because its binders cover the hello up to
        // themselves. With 8 extensions it has to be at index 7.
        if (i != count - 1) RaiseAlert(A::adIllegalParameter, E::seInvalidMessage);
        PskLast = true;
        break;
      default:
        break;
    }
  }
}

// The answer asks for records no larger than the client takes, and goes out even without a
// limit of our own, so that one value bounds both directions. It stays within the chosen
// version's largest record (RFC 8449 section 4), which a client's 16385 exceeds below TLS 1.3.
// Unprotected records stay bound by 2^14 alone.
void TServerHandshakeLayer::ApplyRecordSizeLimit() {
  const int32_t versionMax = GetProtocol() == P::spTls13 ? 16385 : 16384;
  // For example, a client limit of 16385 without a limit of our own gives 16384 in TLS 1.2 and
  // 16385 in TLS 1.3; with our own limit of 4096 it gives 4096 in both.
  const int32_t limit =
      std::min(versionMax, Options->RecordSizeLimit > 0
                               ? std::min(Options->RecordSizeLimit, FClientRecordSizeLimit)
                               : FClientRecordSizeLimit);
  Options->ServerHelloExtensions->FindOrAdd<TTLSRecordSizeLimitExtension>()->SetRecordSizeLimit(
      static_cast<uint16_t>(limit));
  RecordLayer->MaxFragmentLength =
      TTLSRecordSizeLimitExtension::PlaintextLimit(limit, GetProtocol());
  RecordLayer->ReceiveLimit = RecordLayer->MaxFragmentLength;
}

void TServerHandshakeLayer::CheckResumption(THandshakeMessage& Message, bool PskLast) {
  TTLSHelloExtensions& received = *Options->ClientHelloExtensions;
  // A negative index means no usable ticket was found. Otherwise it is the position among the
  // client's identities, which TLS 1.3 sends back, and ResumptionSessionInfo holds the session.
  int32_t index = -1;
  if (GetProtocol() == P::spTls13) {
    if (!PskLast) return;
    if (auto* modes = received.Find<TTLSPskKeyExchangeModesExtension>())
      if (!modes->Modes.Contains(TZqPskKeyExchangeMode::kemPskWithECDHE)) return;
    GetProtocolService()->FindResumableTicket(Message, &received, *ResumptionSessionInfo, index);
    if (index < 0) return;
    Options->ServerHelloExtensions->FindOrAdd<TTLSPreSharedKeyExtension>()->SelectedIdentity =
        index;
    Abbreviated = true;
    return;
  }
  // Below TLS 1.3 sessions are resumed by ticket alone, so a client without this extension gets a
  // full handshake whatever session id it sends.
  if (!received.Find<TTLSSessionTicketExtension>()) return;
  // SSL 3.0 gets no tickets, so none is promised.
  if (Options->SessionTicketCount > 0 && GetProtocol() != P::spSsl3)
    Options->ServerHelloExtensions->FindOrAdd<TTLSSessionTicketExtension>()->Ticket.clear();
  GetProtocolService()->FindResumableTicket(Message, &received, *ResumptionSessionInfo, index);
  if (index >= 0) Abbreviated = true;
}

void TServerHandshakeLayer::CheckRenegotiationAndEms() {
  TTLSHelloExtensions& own = *Options->ServerHelloExtensions;
  // RFC 5746 section 3.6: the signalling suite stands for an empty renegotiation_info; it
  // may not come in a renegotiation (section 3.7).
  if (FRenegotiationScsv) {
    if (Resuming) RaiseAlert(A::adHandshakeFailure, E::seRenegotiationDenied);
    Options->ClientHelloExtensions->FindOrAdd<TTLSRenegotiationIndicationExtension>();
  }
  auto* received = Options->ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>();
  auto* mine = own.Find<TTLSRenegotiationIndicationExtension>();
  // An entry already in our list stems from an earlier handshake, which makes this one a
  // renegotiation; otherwise the entry is created now and Check treats the hello as the first.
  if (received) {
    if (mine)
      mine->SetRenegotiating();
    else
      mine = own.FindOrAdd<TTLSRenegotiationIndicationExtension>();
    try {
      mine->Check(*received);
    } catch (const EZqAlertError&) {
      throw;
    } catch (const EZqError& e) {
      RaiseAlert(A::adHandshakeFailure, e.Code);
    }
  } else if (mine || Resuming) {
    // Leaving the extension out is accepted only in a first handshake. Once it has been in use, or
    // in any renegotiation, its absence could mean two different connections were spliced
    // together.
    RaiseAlert(A::adMissingExtension, E::seRenegotiationDenied);
  }
  if (GetProtocol() == P::spSsl3) {
    ExtendedMasterSecret = false;
  } else {
    if (Options->ExtendedMasterSecretMode == TZqExtendedMasterSecretMode::emsmRequire &&
        !ExtendedMasterSecret)
      RaiseAlert(A::adHandshakeFailure, E::seExtendedMasterSecretModeRequired);
    // The extension is answered only when the client sent it and the options do not disable it.
    if (ExtendedMasterSecret) own.FindOrAdd<TTLSExtendedMasterSecretExtension>();
  }
  // Without the extended master secret a session is not bound to its handshake, so it is not
  // resumed. This rules out resumption for SSL 3.0 and for emsmDisable.
  if (!ExtendedMasterSecret) Abbreviated = false;
}

TZqSSLCipherAlgorithm TServerHandshakeLayer::SelectCipherSuite(
    std::span<const TZqSSLCipherAlgorithm> ClientSuites) {
  const auto offered = [&](CA s) {
    return std::find(ClientSuites.begin(), ClientSuites.end(), s) != ClientSuites.end();
  };
  CA chosen = CA::caNone;
  // A resumed session keeps its suite, but the client must offer it again; if not, a full
  // handshake chooses afresh below.
  if (Abbreviated) {
    if (offered(ResumptionSessionInfo->CipherAlgorithm))
      chosen = ResumptionSessionInfo->CipherAlgorithm;
    else
      Abbreviated = false;
  }
  if (chosen == CA::caNone) {
    const TZqCertificate* leaf = GetOwnCertificate();
    const std::shared_ptr<TZqKey> key = leaf ? leaf->GetKey() : nullptr;
    const P protocol = GetProtocol();
    // The client's order decides, and our own list only filters. If the client sends A, B and the
    // options hold B, A, the result is A, provided it fits the version and the key.
    for (CA s : ClientSuites) {
      if (s == CA::caNone) continue;
      if (!TCipherSuites::GetCipherDefinition(s).Protocols.Contains(protocol)) continue;
      if (std::find(Options->CipherSuites.begin(), Options->CipherSuites.end(), s) ==
          Options->CipherSuites.end())
        continue;
      // A HelloRetryRequest fixed the suite; the second hello must keep it.
      if (HelloRetryRequested && s != SessionInfo.CipherAlgorithm) continue;
      if (!SuiteFitsKey(s, key.get())) continue;
      chosen = s;
      break;
    }
  }
  if (chosen == CA::caNone) RaiseAlert(A::adHandshakeFailure, E::seVerifyEncAlgFailed);
  const TServerKeyExchange kx = KeyExchangeOf(chosen);
  // This also covers a resumed suite. TLS 1.3 suites are left out because ProcessClientHello has
  // already demanded the groups.
  if ((kx == TServerKeyExchange::kxECDHE_RSA || kx == TServerKeyExchange::kxECDHE_ECDSA) &&
      !SupportedGroupsReceived)
    RaiseAlert(A::adMissingExtension, E::seMissingExtension);
  return chosen;
}

TZqCompression TServerHandshakeLayer::SelectCompression(bool OfferedNull, bool OfferedDeflate) {
  // csAllowed serves as the mark for no match, which is why it cannot be configured itself: the
  // default branch rejects it.
  TZqCompression result = TZqCompression::csAllowed;
  switch (Options->Compression) {
    case TZqCompression::csNone:
      if (OfferedNull) result = TZqCompression::csNone;
      break;
    case TZqCompression::csRequired:
      if (OfferedDeflate) result = TZqCompression::csRequired;
      break;
    default:
      throw EZqError(E::seInternalError);
  }
  // A session with another compression is dropped in favour of a full handshake. Without any match
  // this is skipped, as an alert follows anyway.
  if (Abbreviated && result != ResumptionSessionInfo->Compression &&
      result != TZqCompression::csAllowed)
    Abbreviated = false;
  // TLS 1.3 permits only null compression. This test stands before the general one, so a missing
  // match there is reported as illegal_parameter.
  if (GetProtocol() == P::spTls13 && result != TZqCompression::csNone)
    RaiseAlert(A::adIllegalParameter, E::seVerifyCompressAlgFailed);
  if (result == TZqCompression::csAllowed)
    RaiseAlert(A::adHandshakeFailure, E::seVerifyCompressAlgFailed);
  return result;
}

// ---- The client's flight ----

void TServerHandshakeLayer::ProcessCertificate(THandshakeMessage& Message) {
  TZqPeerCertificates certificates;
  GetProtocolService()->ReadCertificate(Message, certificates);
  // The outcome steers the later states: ProcessMessage accepts a CertificateVerify only when a
  // peer certificate is set, and in TLS 1.3 lets the client finish without one only when none is.
  SetPeerCertificate(TZqPeerCertificateCheck::ProcessCertificate(*this, *Options, certificates));
}

void TServerHandshakeLayer::ProcessFinished(THandshakeMessage& Message) {
  // A view of the unread rest of the message, not a copy, so it is valid only while the message is
  // unchanged.
  const std::span<const uint8_t> body(Message.GetBytes().data() + Message.GetReadPos(),
                                      static_cast<size_t>(Message.Remaining()));
  // The client's Finished value is kept because the renegotiation_info of a later ClientHello must
  // repeat it, which CheckRenegotiationAndEms then checks.
  if (auto* r = Options->ServerHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
    r->SetClientVerifyData(body);
  GetProtocolService()->VerifyFinished(body);
}

}  // namespace tvx
