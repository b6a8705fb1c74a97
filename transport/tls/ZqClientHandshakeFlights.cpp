// The client handshake layer after the ServerHello: EncryptedExtensions, ServerKeyExchange,
// CertificateRequest, ServerHelloDone, Finished and NewSessionTicket, the ClientKeyExchange of
// the RSA, finite-field and ECDHE exchanges, and the client flights.
#include <cstring>

#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/tls/ZqClientHandshakeLayer.h"
#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {

namespace {
using H = TZqHandshakeType;
using P = TZqSSLProtocol;
using A = TZqAlertDescription;
using E = TZqErrorCode;
using CA = TZqSSLCipherAlgorithm;

// The ECCurveType byte that opens an ECDHE ServerKeyExchange: 3 means a named curve whose two-byte
// group code follows. ProcessServerKeyExchange rejects other curve types, so explicit curve
// parameters are not parsed.
constexpr uint8_t cNamedCurve = 3;
constexpr int32_t cPreMasterLength = 48;

// A length-prefixed big-endian integer (leading zeros allowed: peers may strip or keep them).
std::unique_ptr<TBigInteger> ReadInteger16(THandshakeMessage& Message) {
  // Two length bytes, then that many value bytes: 00 02 00 17 gives 23, the same number as 00 01
  // 17.
  TBytes bytes;
  Message.ReadBytes(bytes, Message.ReadUInt16());
  return std::make_unique<TBigInteger>(bytes);
}

// Zeroes a secret when the scope ends, however it ends.
struct TWipeOnExit {
  // A reference, so the bytes wiped are those the vector holds at scope end, even if it was empty
  // or had another buffer when the guard was made. A buffer replaced earlier is not covered; code
  // that reassigns a filled secret must wipe it first.
  TBytes& Bytes;
  ~TWipeOnExit() { WipeMemory(Bytes.data(), Bytes.size()); }
};
}  // namespace

// The suite tests here compare enumerator ranges, so they rest on the declaration order of
// TZqSSLCipherAlgorithm. A suite added outside its family's first and last members would take the
// wrong key exchange branch.
bool TClientHandshakeLayer::IsAnonymousSuite(CA S) {
  return S >= CA::caAnon_RC4_128_MD5 && S <= CA::caAnon_AES_256_CBC_SHA256;
}
bool TClientHandshakeLayer::IsRsaSuite(CA S) {
  return S >= CA::caRSA_RC4_128_MD5 && S <= CA::caRSA_AES_256_GCM_SHA384;
}
bool TClientHandshakeLayer::IsDheSuite(CA S) {
  return S >= CA::caDHE_RSA_DES_56_CBC_SHA && S <= CA::caDHE_RSA_CHACHA20_POLY1305_SHA256;
}
bool TClientHandshakeLayer::IsEcdheSuite(CA S) {
  return S >= CA::caECDHE_RSA_RC4_128_SHA && S <= CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256;
}
bool TClientHandshakeLayer::IsTls13Suite(CA S) {
  return S >= CA::caAES_128_GCM_SHA256 && S <= CA::caCHACHA20_POLY1305_SHA256;
}

void TClientHandshakeLayer::ProcessEncryptedExtensions(THandshakeMessage& Message) {
  TTLSHelloExtensions& received = *Options->ServerHelloExtensions;
  // An alert raised by the parser passes through with its own code; other parse failures become
  // illegal_parameter. The alert handler has to stay first, or the general one would replace its
  // code.
  try {
    received.ReadExtensions(Message, false);
  } catch (const EZqAlertError&) {
    throw;
  } catch (const Exception&) {
    RaiseAlert(A::adIllegalParameter, E::seWrongExtensionData);
  }
  bool limitSeen = false;
  for (int32_t i = 0; i < received.GetCount(); ++i) {
    const TTLSHelloExtension& e = *received.GetItem(i);
    if (const auto* u = dynamic_cast<const TTLSUnknownExtension*>(&e))
      throw EZqError(E::seUnknownExtensionClass, {std::to_string(u->ExtensionType)});
    // A server may only answer extensions the client offered, so one missing from the ClientHello
    // list ends the handshake.
    if (!Options->ClientHelloExtensions->Find(e.GetClass()))
      throw EZqError(E::seUnsupportedExtension, {e.ClassName()});
    if (dynamic_cast<const TTLSMaxFragmentLengthExtension*>(&e) ||
        dynamic_cast<const TTLSRecordSizeLimitExtension*>(&e))
      ApplyFragmentLimit(e, limitSeen, P::spTls13);
  }
}

void TClientHandshakeLayer::ProcessServerKeyExchange(THandshakeMessage& Message) {
  const CA suite = SessionInfo.CipherAlgorithm;
  // RSA key transport takes the server key from the certificate, and TLS 1.3 carries key shares in
  // the hellos, so neither has this message.
  if (IsRsaSuite(suite) || IsTls13Suite(suite))
    throw EZqError(E::seErrorServerKeyExchangeNonExportable);
  const bool anonymous = IsAnonymousSuite(suite);
  if (!anonymous && !PeerCertificate) throw EZqError(E::seServerCertificateNotReceived);
  if (anonymous || IsDheSuite(suite)) {
    // The wire order is prime, generator, public value. All three are kept for
    // WriteFiniteFieldKeyExchange, which runs later in the client's flight.
    DHPrime = ReadInteger16(Message);
    DHGenerator = ReadInteger16(Message);
    DHServerPublic = ReadInteger16(Message);
    // The prime's size in bits decides; the public value is judged by value, since peers
    // may strip its leading zeros (RFC 7919 section 5.1: 1 < Ys < p - 1).
    if (DHPrime->BitCount() < Options->MinDHEKeyLength)
      throw EZqError(E::seErrorDiffieHelmanKeyLength);
    // A bit count below 2 means 0 or 1, and the second test excludes p - 1 and above. With p = 23,
    // the values 2 to 21 pass. The excluded values would confine the shared secret to a trivial
    // result.
    if (DHServerPublic->BitCount() < 2 ||
        DHServerPublic->GreaterOrEqual(TBigInteger::Subtract(*DHPrime, 1)))
      RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  } else if (IsEcdheSuite(suite)) {
    if (Message.ReadByte() != cNamedCurve) throw EZqError(E::seECurveDomainTypeNotSupported);
    const TZqECName curve = TCipherSuites::GroupCodeToECName(Message.ReadUInt16());
    const TZqCustomECCryptography crypto(curve);
    const int32_t length = Message.ReadByte();
    // X25519 points are 32 raw bytes. Other curves use the uncompressed form, a format byte and
    // two coordinates: 2 * 32 + 1 = 65 for a 256-bit curve.
    const int32_t expected = curve == TZqECName::x25519 ? 32 : 2 * crypto.GetCurveByteSize() + 1;
    if (length != expected || Message.Remaining() < length) throw EZqError(E::seInvalidMessage);
    TBytes point;
    Message.ReadBytes(point, length);
    // The client's ephemeral key is made on the server's curve and kept with ServerPoint until
    // WriteEcdheKeyExchange combines them.
    auto key = std::make_unique<TZqKey>();
    key->GenerateEC(curve, ZqRandom());
    ECDHKey = std::move(key);
    try {
      ServerPoint = crypto.DecodePoint(point, 0, length);
    } catch (const EZqError&) {
      RaiseAlert(A::adIllegalParameter, E::seWrongECPointFormat);  // not on the curve
    }
  }
  // The parameters have been read by now, so the message stands at the signature that follows
  // them. Reading more or less above would misplace it. Anonymous suites have no certificate and
  // no signature.
  if (!anonymous) {
    if (!Protocol) throw EZqError(E::seInternalError);
    Protocol->VerifyKeyExchangeSignature(Message, PeerCertificate.get());
  }
}

void TClientHandshakeLayer::ProcessCertificateRequest(THandshakeMessage& Message) {
  if (!Protocol) throw EZqError(E::seInternalError);
  std::unique_ptr<TZqDistinguishedNameList> names = Protocol->ReadCertificateRequest(Message);
  // Certificates from an earlier request must not linger. If the callback supplies none, the list
  // stays empty: the flight still calls SendCertificate but leaves out CertificateVerify.
  OwnCertificates.clear();
  if (names && Options->OnCertificateRequest)
    Options->OnCertificateRequest(names.get(), OwnCertificates);
  SendClientCertificate = !Abbreviated;
}

void TClientHandshakeLayer::ProcessServerHelloDone(THandshakeMessage& Message) {
  if (Message.Remaining() != 0) throw EZqError(E::seInvalidMessage);
  Abbreviated = false;
}

void TClientHandshakeLayer::ProcessFinished(THandshakeMessage& Message) {
  const auto all = Message.GetBytes();
  // A view into Message, not a copy, covering the unread rest of the body, which is the server's
  // verify data.
  const auto data = all.subspan(static_cast<size_t>(Message.GetReadPos()),
                                static_cast<size_t>(Message.Remaining()));
  if (Options->ClientHelloExtensions)
    if (auto* r = Options->ClientHelloExtensions->Find<TTLSRenegotiationIndicationExtension>())
      r->SetServerVerifyData(data);
  if (!Protocol) throw EZqError(E::seInternalError);
  Protocol->VerifyFinished(data);
}

void TClientHandshakeLayer::ProcessNewSessionTicket(THandshakeMessage& Message) {
  // Before TLS 1.3 a ticket is accepted only if the ServerHello announced it with the session
  // ticket extension; TLS 1.3 needs no such announcement.
  if (GetProtocol() != P::spTls13 &&
      !Options->ServerHelloExtensions->Find<TTLSSessionTicketExtension>())
    throw EZqError(E::seSessionTicketDenied);
  if (!Protocol) throw EZqError(E::seInternalError);
  Protocol->ReadNewSessionTicket(Message, SessionInfo);
}

// ---- The client's flights ----

void TClientHandshakeLayer::SendClientFlight() {
  // The order is fixed by TLS: CertificateVerify signs the handshake so far, including
  // ClientKeyExchange, and Finished must be the first message under the new keys.
  if (SendClientCertificate) SendCertificate(OwnCertificates);
  SendClientKeyExchange();
  if (SendClientCertificate && !OwnCertificates.empty())
    SendCertificateVerify(OwnCertificates.front());
  SendChangeCipherSpec();
  SendFinished();
  // An empty record first makes the next record's IV unpredictable (the TLS 1.0 CBC attack).
  const TZqCipherDefinition& d = TCipherSuites::GetCipherDefinition(SessionInfo.CipherAlgorithm);
  if (d.Mode == cmCBC && !Options->DisableInsertEmptyFragment)
    RecordLayer->SendData(nullptr, 0, TZqContentType::ctApplicationData);
}

void TClientHandshakeLayer::WriteFiniteFieldKeyExchange(TBytes& PreMaster) {
  if (!DHPrime || !DHGenerator || !DHServerPublic) throw EZqError(E::seInternalError);
  const TBigInteger& p = *DHPrime;
  // Rounds bits up to whole bytes: a 2048-bit prime gives 256, a 1023-bit one 128.
  const int32_t length = (p.BitCount() + 7) / 8;
  TBytes x(p.BitCount() < 2048 ? 64 : 128);
  TWipeOnExit wipeX{x};
  TBigInteger exponent, yc;
  // A pre-master secret of exactly p's length, so that no leading zero is ever stripped.
  do {
    ZqRandom().RandomBytes(x, 0, static_cast<int32_t>(x.size()));
    // Keeps the top exponent byte within 1 to 127, so the number has full byte length and a clear
    // sign bit: 0xC4 becomes 0x62, and 0 becomes 1.
    if (x[0] & 0x80) x[0] = static_cast<uint8_t>(x[0] >> 1);
    if (x[0] == 0) x[0] = 1;
    exponent = TBigInteger(x);
    yc = TBigInteger::ModPowSecret(*DHGenerator, exponent, p);
    TBigInteger z = TBigInteger::ModPowSecret(*DHServerPublic, exponent, p);
    // On a retry PreMaster still holds the rejected secret, which the assignment below could
    // release unwiped.
    WipeMemory(PreMaster.data(), PreMaster.size());
    PreMaster = z.GetBigEndianBytes();
    WipeBigInteger(z);
  } while (static_cast<int32_t>(PreMaster.size()) != length);
  WipeBigInteger(exponent);
  // Unlike the secret, the public value needs no retry: it is padded to the length of p.
  OutMessage.WriteBytes16(yc.GetBigEndianBytes(length));
}

void TClientHandshakeLayer::MakeRsaPreMasterSecret(TBytes& PreMaster) {
  PreMaster.assign(cPreMasterLength, 0);
  ZqRandom().RandomBytes(PreMaster, 0, cPreMasterLength);
  // The first two bytes carry the highest enabled version, not the negotiated one, so the server
  // can detect a version rollback. The other 46 stay random.
  const TZqSSLVersionRec v = TZqSSLVersionHelper::GetVersionFromProtocol(
      TZqSSLVersionHelper::GetMaxProtocol(Options->Protocols));
  PreMaster[0] = v.Major;
  PreMaster[1] = v.Minor;
}

void TClientHandshakeLayer::WriteRsaKeyExchange(TBytes& PreMaster) {
  if (!PeerCertificate) throw EZqError(E::seServerCertificateNotReceived);
  MakeRsaPreMasterSecret(PreMaster);
  TBytes encrypted;
  PeerCertificate->GetKey()->Encrypt(encrypted, PreMaster,
                                     TZqPaddingMode::pmPKCS2);  // PKCS #1 v1.5 type 2
  // SSL 3.0 sends the ciphertext bare; TLS puts a two-byte length before it, 01 00 for a 2048-bit
  // key.
  if (GetProtocol() == P::spSsl3)
    OutMessage.WriteBytes(encrypted);
  else
    OutMessage.WriteBytes16(encrypted);
}

void TClientHandshakeLayer::WriteEcdheKeyExchange(TBytes& PreMaster) {
  if (!ECDHKey || !ServerPoint) throw EZqError(E::seInternalError);
  OutMessage.WriteBytes8(ECDHKey->GetPublicPoint());
  TBytes peer;
  // The decoded point is encoded again because ComputeSharedSecret takes the peer's point as
  // bytes.
  TZqCustomECCryptography(ECDHKey->GetECName()).EncodePublicPoint(peer, *ServerPoint);
  try {
    PreMaster = ECDHKey->ComputeSharedSecret(peer);
  } catch (const EZqError&) {
    throw EZqError(E::seIllegalKeyShareParameters);  // an all-zero X25519 result
  }
}

void TClientHandshakeLayer::SendClientKeyExchange() {
  const CA suite = SessionInfo.CipherAlgorithm;
  TBytes preMaster;
  // Declared after preMaster so that it is destroyed first, while the buffer still exists; this
  // also covers the throws below.
  TWipeOnExit wipe{preMaster};
  OutMessage.Init(H::htClientKeyExchange);
  if (IsAnonymousSuite(suite) || IsDheSuite(suite))
    WriteFiniteFieldKeyExchange(preMaster);
  else if (IsRsaSuite(suite))
    WriteRsaKeyExchange(preMaster);
  else if (IsEcdheSuite(suite))
    WriteEcdheKeyExchange(preMaster);
  else
    throw EZqError(E::seInvalidCipherAlgorithm);
  OutMessage.Finish();
  // CertificateVerify and Finished are computed over the transcript, so this message has to be in
  // it before either is made.
  AddToTranscript(OutMessage.GetBytes());
  RecordLayer->SendHandshakeMessage(OutMessage);
  if (!Protocol) throw EZqError(E::seInternalError);
  Protocol->ComputeMasterSecret(preMaster);
}

void TClientHandshakeLayer::FinishHandshake() {
  if (GetProtocol() == P::spTls13) {
    if (!Protocol) throw EZqError(E::seInternalError);
    // These secrets cover the transcript up to the server's Finished, so they are derived before
    // the client's flight extends it. ChangeKeys waits until after the flight, which still goes
    // out under the handshake keys.
    Protocol->ComputeApplicationSecrets();
    if (!FinishedSent) SendTls13ClientFlight();
    ChangeKeys(TCipherPart::cpBoth);
  } else {
    // In a resumed handshake the server finishes first, and the client answers here. After a full
    // handshake SendClientFlight has already sent these messages.
    if (!FinishedSent) {
      SendChangeCipherSpec();
      SendFinished();
    }
    SetHandshaking(false);
  }
  ClearSecrets();
  // The protocol's secrets are kept only if post-handshake authentication was offered and no
  // client certificate was requested during the handshake.
  if (SendClientCertificate || !PostHandshakeAuthOffered()) ClearProtocolSecrets();
}

void TClientHandshakeLayer::SendTls13ClientFlight() {
  if (SendClientCertificate) {
    SendCertificate(OwnCertificates);
    if (!OwnCertificates.empty()) SendCertificateVerify(OwnCertificates.front());
  }
  SendFinished();
  SetHandshaking(false);
  if (!Protocol) throw EZqError(E::seInternalError);
  // The resumption secret covers the transcript through the client's Finished, so it can only be
  // derived after SendFinished.
  Protocol->ComputeResumptionSecret();
}

}  // namespace tvx
