// The server handshake layer's flights: ServerHello, the TLS 1.3 and TLS 1.0-1.2 answers to
// the ClientHello, the key exchanges, the client's key exchange, the end of the handshake and
// session tickets.
#include <algorithm>
#include <cstring>

#include "transport/base/ZqRandom.h"
#include "transport/tls/ZqHandshakeProtocol.h"
#include "transport/tls/ZqSSLExtensions.h"
#include "transport/tls/ZqServerHandshakeLayer.h"

namespace tvx {

namespace {
using A = TZqAlertDescription;
using E = TZqErrorCode;
using H = TZqHandshakeType;
using P = TZqSSLProtocol;
using CA = TZqSSLCipherAlgorithm;
using G = TZqKExNamedGroupType;

// The length an RSA-encrypted secret must have: two version bytes, then 46 random ones.
constexpr int32_t cPreMasterSecretSize = 48;

// A range test, so it depends on the enumerators between these two all being DHE suites. A suite
// that neither this test nor IsEcdheSuite matches is handled as RSA key transport.
bool IsDheSuite(CA Suite) {
  return Suite >= CA::caDHE_RSA_DES_56_CBC_SHA && Suite <= CA::caDHE_RSA_CHACHA20_POLY1305_SHA256;
}
bool IsEcdheSuite(CA Suite) {
  return Suite >= CA::caECDHE_RSA_RC4_128_SHA &&
         Suite <= CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256;
}

// The client's first group of one kind (finite-field or curve) that Allowed holds; Fallback
// when the client listed none of that kind; a list of that kind with none allowed is refused.
G ChooseGroup(const TTLSSupportedGroupsExtension* Groups, bool FiniteField,
              const TZqKExNamedGroupTypes& Allowed, G Fallback, bool& Refused) {
  // Example: the client lists kex_ffDHE2048, then kex_x25519, and a curve is wanted. The first
  // entry is skipped as the wrong kind; the second is returned if Allowed holds it, else Refused
  // becomes true. With no extension at all, listed stays false and Fallback is returned without a
  // refusal.
  Refused = false;
  bool listed = false;
  if (Groups)
    for (int32_t i = 0; i < Groups->GetCount(); ++i) {
      const G g = Groups->GetGroup(i);
      if (IsFiniteFieldGroup(g) != FiniteField) continue;
      listed = true;
      if (Allowed.Contains(g)) return g;
    }
  Refused = listed;
  return Fallback;
}

TBytes Magnitude(const TBigInteger& Value) { return Value.GetBigEndianBytes(); }
}  // namespace

// ---- ClientHello answers ----

void TServerHandshakeLayer::AnswerClientHello() {
  if (GetProtocol() == P::spTls13) {
    // Comes first because it sets HelloRetryRequested, which decides the rest of this branch.
    SelectKeyShare();
    // A ticket is not carried across a HelloRetryRequest.
    if (HelloRetryRequested) Abbreviated = false;
    // SendServerHello sets Resuming at its end. While that stays set, the answer to the second
    // ClientHello after a retry does not start the hash and the early secret again.
    if (!Resuming && !Abbreviated) {
      GetProtocolService()->SaveHandshakeHash();
      GetProtocolService()->ComputeEarlySecret({});
    }
    // After a retry, the TLS 1.3 transcript holds a hash in place of the first ClientHello, ahead
    // of the retry message, so this has to precede SendServerHello.
    if (HelloRetryRequested) GetProtocolService()->ApplyHelloRetryTranscript();
    SendServerHello();
    // In TLS 1.3 this message is only for compatibility with middleboxes and switches no keys;
    // ComputeTls13ServerSecret does that.
    SendChangeCipherSpec();
    // A retry ends the flight here: there is no shared secret until the client sends a share for
    // the chosen group.
    if (HelloRetryRequested) return;
    // Ends by switching both directions to the handshake keys, so EncryptedExtensions and what
    // follows go out protected.
    ComputeTls13ServerSecret();
    SendEncryptedExtensions();
    // In a resumption the ticket's secret authenticates the server, so no certificate messages are
    // sent.
    if (!Abbreviated) {
      if (Options->RequestClientCertificate) SendCertificateRequest();
      SendCertificate(OwnCertificates);
      if (const TZqCertificate* leaf = GetOwnCertificate()) SendCertificateVerify(leaf);
    }
    SendFinished();
    // These secrets cover the transcript up to the server's Finished, hence the place after
    // SendFinished. Only the sending side changes keys now; the client's Finished still arrives
    // under the handshake keys, and FinishServerHandshake switches the receiving side.
    GetProtocolService()->ComputeApplicationSecrets();
    ChangeKeys(TCipherPart::cpLocal);
    return;
  }
  SendServerHello();
  // Below TLS 1.3 the server finishes first in a resumption. A new ticket has to go before
  // ChangeCipherSpec, and FinishServerHandshake tests FinishedSent so as not to send this ending
  // twice.
  if (Abbreviated) {
    if (Options->ServerHelloExtensions->Find<TTLSSessionTicketExtension>() &&
        Options->SessionTicketCount > 0)
      SendNewSessionTicket();
    SendChangeCipherSpec();
    SendFinished();
    return;
  }
  SendCertificate(OwnCertificates);
  SendServerKeyExchange();
  if (Options->RequestClientCertificate) SendCertificateRequest();
  SendServerHelloDone();
}

// Picks the group by the client's order of shares, limited to NamedGroups. Example: only secp256r1
// is allowed and the client lists x25519 and secp256r1 but sends a share for x25519 alone. Nothing
// matches, so secp256r1 is taken from the group list and a retry is requested; the second hello
// then brings the right share and clears the flag.
void TServerHandshakeLayer::SelectKeyShare() {
  TTLSHelloExtensions& received = *Options->ClientHelloExtensions;
  const auto* groups = received.Find<TTLSSupportedGroupsExtension>();
  const auto* shares = received.Find<TTLSKeyShareExtension>();
  if (!groups || !shares) RaiseAlert(A::adMissingExtension, E::seVerifyKeyExAlgFailed);
  bool found = false;
  G chosen = G::kex_x25519;
  for (int32_t i = 0; i < shares->GetCount() && !found; ++i)
    if (Options->NamedGroups.Contains(shares->GetGroup(i))) {
      chosen = shares->GetGroup(i);
      found = true;
    }
  if (found) {
    HelloRetryRequested = false;
  } else {
    // The flag is still set from the previous hello, so this is the second miss; one retry is the
    // limit.
    if (HelloRetryRequested) RaiseAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
    HelloRetryRequested = true;
    for (int32_t i = 0; i < groups->GetCount() && !found; ++i)
      if (Options->NamedGroups.Contains(groups->GetGroup(i))) {
        chosen = groups->GetGroup(i);
        found = true;
      }
  }
  if (!found) RaiseAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  // The entry outlives a retry, so the second hello finds the group chosen before. A share for
  // another group is refused, as the client must follow the retry.
  auto* own = Options->ServerHelloExtensions->FindOrAdd<TTLSKeyShareExtension>();
  if (own->GetCount() == 0)
    own->AddGroup(chosen);
  else if (own->GetGroup(0) != chosen)
    RaiseAlert(A::adIllegalParameter, E::seVerifyKeyExAlgFailed);
  // A retry names the group alone, without a public value.
  own->SelectedGroupOnly = HelloRetryRequested;
}

void TServerHandshakeLayer::SendServerHello() {
  if (!Options->ServerHelloExtensions) throw EZqError(E::seInvalidInputArgs);
  const P protocol = GetProtocol();
  // No session ids are issued; below TLS 1.3 a ticket resumption echoes the client's id.
  if (!Abbreviated && protocol != P::spTls13) SessionInfo.SessionId.clear();
  OutMessage.Init(H::htServerHello);
  // TLS 1.3 keeps the TLS 1.2 number 3.3 in this field; the real version travels in an extension.
  const TZqSSLVersionRec version = protocol == P::spTls13
                                       ? TZqSSLVersionRec{3, 3}
                                       : TZqSSLVersionHelper::GetVersionFromProtocol(protocol);
  OutMessage.WriteByte(version.Major);
  OutMessage.WriteByte(version.Minor);
  // The server random occupies bytes 32 to 63 of Randoms and is built there in place.
  uint8_t* random = Randoms + 32;
  // This fixed random is what tells a client that the ServerHello is a HelloRetryRequest.
  if (HelloRetryRequested) {
    std::copy(cZqHelloRetryRequestRandom.begin(), cZqHelloRetryRequestRandom.end(), random);
  } else {
    TBytes prefix;
    MakeTimePrefix(prefix);
    std::copy(prefix.begin(), prefix.end(), random);
    TBytes rest(28);
    ZqRandom().RandomBytes(rest, 0, 28);
    std::copy(rest.begin(), rest.end(), random + 4);
    // The last 8 bytes (24 to 31) are overwritten with a mark when a lower version than the
    // options allow was agreed, so a client can notice a forced downgrade. With TLS 1.2 and 1.3
    // enabled, TLS 1.1 gets the first mark and TLS 1.2 the second; with TLS 1.2 as the highest, a
    // TLS 1.2 session gets none. It must follow the random fill, which would erase it.
    const bool modern =
        Options->Protocols.Contains(P::spTls12) || Options->Protocols.Contains(P::spTls13);
    if (modern && protocol < P::spTls12)
      std::copy(cZqDowngradeTls11.begin(), cZqDowngradeTls11.end(), random + 24);
    else if (Options->Protocols.Contains(P::spTls13) && protocol == P::spTls12)
      std::copy(cZqDowngradeTls12.begin(), cZqDowngradeTls12.end(), random + 24);
  }
  OutMessage.WriteBytes(std::span<const uint8_t>(random, 32));
  OutMessage.WriteBytes8(SessionInfo.SessionId);
  OutMessage.WriteUInt16(TCipherSuites::CipherAlgorithmToCode(SessionInfo.CipherAlgorithm));
  OutMessage.WriteByte(SessionInfo.Compression == TZqCompression::csRequired ? 1 : 0);
  Options->ServerHelloExtensions->WriteExtensions(OutMessage, true, protocol);
  SendMessage(true);
  Resuming = true;
}

void TServerHandshakeLayer::SendEncryptedExtensions() {
  OutMessage.Init(H::htEncryptedExtensions);
  const int32_t before = OutMessage.GetEndPos();
  Options->ServerHelloExtensions->WriteExtensions(OutMessage, true, P::spTls13);
  // The message must carry a list even when it is empty. If WriteExtensions added nothing, the two
  // zero bytes are that list's length.
  if (OutMessage.GetEndPos() == before) OutMessage.WriteUInt16(0);
  SendMessage(true);
}

void TServerHandshakeLayer::SendCertificateRequest() {
  OutMessage.Init(H::htCertificateRequest);
  GetProtocolService()->WriteCertificateRequest(OutMessage, Options->CertificateAuthorities);
  SendMessage(true);
}

void TServerHandshakeLayer::SendServerHelloDone() {
  OutMessage.Init(H::htServerHelloDone);
  SendMessage(true);
}

void TServerHandshakeLayer::ComputeTls13ServerSecret() {
  const auto* own = Options->ServerHelloExtensions->Find<TTLSKeyShareExtension>();
  const auto* peer = Options->ClientHelloExtensions->Find<TTLSKeyShareExtension>();
  // SelectKeyShare left exactly one group in the server's entry; that group's position in the
  // client's list is searched for below.
  if (!own || own->GetCount() != 1 || !peer)
    RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  const G group = own->GetGroup(0);
  int32_t index = -1;
  for (int32_t i = 0; i < peer->GetCount() && index < 0; ++i)
    if (peer->GetGroup(i) == group) index = i;
  if (index < 0) RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
  TBytes secret;
  if (!IsFiniteFieldGroup(group)) {
    const TZqKey* key = own->GetKey(0);
    const TZqECPoint* point = peer->GetPeerPoint(index);
    if (!key || !point) RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    TBytes encoded;
    // The casts rely on curve groups having the same numbers as TZqECName. ComputeSharedSecret
    // takes an encoded point, so the parsed one is encoded again.
    TZqCustomECCryptography(static_cast<TZqECName>(group)).EncodePublicPoint(encoded, *point);
    // A point the key code rejects is the peer's error, so it becomes an alert.
    try {
      secret = key->ComputeSharedSecret(encoded);
    } catch (const EZqError&) {
      RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    }
  } else {
    const TBigInteger* x = own->GetPrivateValue(0);
    const TBigInteger* y = peer->GetPublicValue(index);
    if (!x || !y) RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    // Finite-field groups are numbered after the curves, so subtracting the curve count gives the
    // index within their own enumeration.
    const TBigInteger& p = GetFiniteFieldGroupPrime(
        static_cast<TZqFiniteFieldGroupType>(static_cast<int32_t>(group) - cZqECNameCount));
    // RFC 7919 section 5.1: 1 < y < p - 1, so the shared value is not forced.
    if (y->BitCount() < 2 || y->GreaterOrEqual(TBigInteger::Subtract(p, 1)))
      RaiseAlert(A::adIllegalParameter, E::seWrongExtensionData);
    // TLS 1.3 keeps leading zeros: a 2048-bit prime gives 256 bytes whatever the value.
    // ProcessClientKeyExchange strips them for the older versions.
    TBigInteger shared = TBigInteger::ModPowSecret(*y, *x, p);
    secret = shared.GetBigEndianBytes(p.BitCount() / 8);
    WipeBigInteger(shared);
  }
  GetProtocolService()->ComputeHandshakeSecrets(secret);
  WipeMemory(secret.data(), secret.size());
  ChangeKeys(TCipherPart::cpBoth);
}

// ---- TLS 1.0-1.2 key exchange ----

void TServerHandshakeLayer::SendServerKeyExchange() {
  const CA suite = SessionInfo.CipherAlgorithm;
  const TZqCertificate* leaf = GetOwnCertificate();
  const std::shared_ptr<TZqKey> key = leaf ? leaf->GetKey() : nullptr;
  // Tested before the suite, since RSA key transport also needs the private key, later, for
  // decryption.
  if (!key || !key->GetIsPrivate())
    RaiseAlert(A::adHandshakeFailure, E::seCertificateMustBePrivate);
  if (!IsDheSuite(suite) && !IsEcdheSuite(suite)) return;  // RSA: the client encrypts to the key
  const auto* groups = Options->ClientHelloExtensions->Find<TTLSSupportedGroupsExtension>();
  bool refused = false;
  OutMessage.Init(H::htServerKeyExchange);
  if (IsDheSuite(suite)) {
    const G group = ChooseGroup(groups, true, Options->NamedGroups, G::kex_ffDHE2048, refused);
    if (refused) RaiseAlert(A::adHandshakeFailure, E::seVerifyKeyExAlgFailed);
    // The prime and the private value stay in members until ProcessClientKeyExchange uses them.
    DHPrime = std::make_unique<TBigInteger>(GetFiniteFieldGroupPrime(
        static_cast<TZqFiniteFieldGroupType>(static_cast<int32_t>(group) - cZqECNameCount)));
    DHGenerator = std::make_unique<TBigInteger>(GetFiniteFieldGroupGenerator());
    TBytes x(DHPrime->BitCount() < 2048 ? 64 : 128);
    ZqRandom().RandomBytes(x, 0, static_cast<int32_t>(x.size()));
    // Brings the first byte into 1 to 0x7F, so the number is never zero and keeps its full byte
    // length: 0xC5 becomes 0x62 and 0 becomes 1.
    if (x[0] & 0x80) x[0] >>= 1;
    if (x[0] == 0) x[0] = 1;
    DHPrivate = std::make_unique<TBigInteger>(x);
    WipeMemory(x.data(), x.size());
    const TBigInteger ys = TBigInteger::ModPowSecret(*DHGenerator, *DHPrivate, *DHPrime);
    OutMessage.WriteBytes16(Magnitude(*DHPrime));
    OutMessage.WriteBytes16(Magnitude(*DHGenerator));
    OutMessage.WriteBytes16(Magnitude(ys));
  } else {
    const G group = ChooseGroup(groups, false, Options->NamedGroups, G::kex_x25519, refused);
    if (refused) RaiseAlert(A::adHandshakeFailure, E::seVerifyKeyExAlgFailed);
    OutMessage.WriteByte(3);  // named_curve
    OutMessage.WriteUInt16(TCipherSuites::NamedGroupToCode(group));
    ECDHKey = std::make_unique<TZqKey>();
    ECDHKey->GenerateEC(static_cast<TZqECName>(group), ZqRandom());
    OutMessage.WriteBytes8(ECDHKey->GetPublicPoint());
  }
  // The signature covers the parameters, so it is written after them.
  GetProtocolService()->WriteKeyExchangeSignature(OutMessage, leaf);
  SendMessage(true);
}

void TServerHandshakeLayer::ProcessClientKeyExchange(THandshakeMessage& Message) {
  const CA suite = SessionInfo.CipherAlgorithm;
  // Clears the old secret before a branch below replaces it, as the replacement may release the
  // old buffer.
  WipeMemory(PreMasterSecret.data(), PreMasterSecret.size());
  if (IsDheSuite(suite)) {
    if (!DHPrime || !DHPrivate) throw EZqError(E::seInternalError);
    TBytes bytes;
    Message.ReadBytes(bytes, Message.ReadUInt16());
    const TBigInteger yc(bytes);
    // 1 < Yc < p - 1 (RFC 7919 section 5.1), so the shared value is not forced.
    if (yc.BitCount() < 2 || yc.GreaterOrEqual(TBigInteger::Subtract(*DHPrime, 1)))
      RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    TBigInteger shared = TBigInteger::ModPowSecret(yc, *DHPrivate, *DHPrime);
    // Leading zero bytes are stripped (RFC 5246 section 8.1.2).
    PreMasterSecret = shared.GetBigEndianBytes();
    WipeBigInteger(shared);
    // The private value serves one exchange. With it gone, a second message of this kind ends in
    // seInternalError.
    WipeBigInteger(*DHPrivate);
    DHPrivate.reset();
    return;
  }
  if (IsEcdheSuite(suite)) {
    if (!ECDHKey) throw EZqError(E::seInternalError);
    const int32_t length = Message.ReadByte();
    if (Message.Remaining() < length) RaiseAlert(A::adDecodeError, E::seInvalidMessage);
    TBytes point;
    Message.ReadBytes(point, length);
    try {
      PreMasterSecret = ECDHKey->ComputeSharedSecret(point);
    } catch (const EZqError&) {
      RaiseAlert(A::adIllegalParameter, E::seIllegalKeyShareParameters);
    }
    ECDHKey.reset();
    return;
  }
  TBytes encrypted;
  // SSL 3.0 sends the encrypted block without a length prefix, so the rest of the message is the
  // block.
  const int32_t length = GetProtocol() == P::spSsl3 ? Message.Remaining() : Message.ReadUInt16();
  Message.ReadBytes(encrypted, length);
  const TZqCertificate* leaf = GetOwnCertificate();
  if (!leaf) RaiseAlert(A::adHandshakeFailure, E::seServerCertificateNotSpecified);
  // RFC 5246 section 7.4.7.1: the substitute is drawn first and chosen without a branch on
  // the result, and a bad block sends no alert; a forged secret fails at Finished.
  TBytes fallback(cPreMasterSecretSize);
  ZqRandom().RandomBytes(fallback, 0, cPreMasterSecretSize);
  TBytes decrypted;
  bool decryptedOk = true;
  try {
    leaf->GetKey()->Decrypt(decrypted, encrypted, TZqPaddingMode::pmPKCS2);
  } catch (const EZqError&) {
    decryptedOk = false;
  }
  // The true size is kept for the check before resize pads or cuts to 48 bytes, which keeps the
  // indexing below valid even when decryption produced nothing.
  const size_t size = decrypted.size();
  decrypted.resize(cPreMasterSecretSize);
  // The client puts the version it offered into the secret, not the agreed one, so a rollback
  // shows up here.
  const TZqSSLVersionRec expected = TZqSSLVersionHelper::GetVersionFromProtocol(ClientVersion);
  // Any failed test leaves a bit set. With bad = 1, bad | (0 - bad) has its top bit set, the shift
  // gives 1 and the mask is 0xFF; with bad = 0 the mask is 0.
  uint32_t bad = static_cast<uint32_t>(!decryptedOk) |
                 static_cast<uint32_t>(size != cPreMasterSecretSize) |
                 static_cast<uint32_t>(decrypted[0] ^ expected.Major) |
                 static_cast<uint32_t>(decrypted[1] ^ expected.Minor);
  // All ones when bad, zero otherwise.
  const uint8_t mask = static_cast<uint8_t>(0u - ((bad | (0u - bad)) >> 31));
  // A mask of 0xFF takes each byte from fallback, a mask of 0 from decrypted; both are read either
  // way.
  PreMasterSecret.assign(cPreMasterSecretSize, 0);
  for (int32_t i = 0; i < cPreMasterSecretSize; ++i)
    PreMasterSecret[static_cast<size_t>(i)] = static_cast<uint8_t>(
        (fallback[static_cast<size_t>(i)] & mask) | (decrypted[static_cast<size_t>(i)] & ~mask));
  WipeMemory(decrypted.data(), decrypted.size());
  WipeMemory(fallback.data(), fallback.size());
}

// ---- End of the handshake ----

void TServerHandshakeLayer::SendNewSessionTicket() {
  if (GetProtocol() == P::spSsl3) return;
  OutMessage.Init(H::htNewSessionTicket);
  GetProtocolService()->WriteNewSessionTicket(OutMessage, SessionInfo);
  // Below TLS 1.3 the ticket is part of the handshake that Finished covers; in TLS 1.3 it follows
  // the handshake, hence the different argument.
  SendMessage(GetProtocol() != P::spTls13);
}

void TServerHandshakeLayer::FinishServerHandshake() {
  if (GetProtocol() == P::spTls13) {
    ChangeKeys(TCipherPart::cpRemote);
    // Tickets are derived from this secret, so it has to exist before the loop. A count of zero
    // sends none.
    GetProtocolService()->ComputeResumptionSecret();
    for (int32_t i = 0; i < Options->SessionTicketCount; ++i) SendNewSessionTicket();
  } else if (!FinishedSent) {
    // Below TLS 1.3 a ticket may be sent only if the ServerHello announced it, and a single one
    // goes out whatever the count.
    if (Options->ServerHelloExtensions->Find<TTLSSessionTicketExtension>() &&
        Options->SessionTicketCount > 0)
      SendNewSessionTicket();
    SendChangeCipherSpec();
    SendFinished();
  }
  SetHandshaking(false);
  // Clearing comes last because the tickets and Finished above still need the secrets.
  ClearSecrets();
  ClearProtocolSecrets();
}

}  // namespace tvx
