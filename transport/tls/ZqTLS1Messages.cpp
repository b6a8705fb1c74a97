// Certificate and CertificateRequest bodies of TLS 1.0 to 1.2.
#include <functional>
#include <string>

#include "transport/tls/ZqLayers.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {

namespace {
// Only these two certificate types are written into a request, and a received request counts as
// usable only if it lists at least one of them.
constexpr uint8_t cRsaSign = 1, cEcdsaSign = 64;

// Callers rely on this not returning: the readers go straight on to read the length they have just
// rejected.
[[noreturn]] void Malformed(THandshakeLayer& Layer) {
  Layer.RaiseAlert(TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage);
}
}  // namespace

// The leading 2 is the count of type bytes that follow, so it has to change together with the
// list. ReadCertificateRequest loops on the same count.
void TTlsCertificateMessages::WriteCertificateTypes(THandshakeMessage& Msg) {
  Msg.WriteByte(2);
  Msg.WriteByte(cRsaSign);
  Msg.WriteByte(cEcdsaSign);
}

// Writes a zero length first and patches it at the end, because the encoded size of the names is
// known only after they are written. A null or empty list still produces the two length bytes,
// holding 0.
void TTlsCertificateMessages::WriteAuthorities(THandshakeMessage& Msg,
                                               const TZqDistinguishedNameList* Authorities) {
  const int32_t at = Msg.WriteUInt16(0);
  // Taken after the placeholder, so the total leaves out its own two bytes. Names of 100 and 50
  // encoded bytes give (2 + 100) + (2 + 50) = 154.
  const int32_t start = Msg.GetEndPos();
  if (Authorities)
    for (int32_t i = 0; i < Authorities->GetCount(); ++i) {
      TBytes der;
      Authorities->GetName(i)->Encode(der);
      Msg.WriteBytes16(der);
    }
  const int32_t total = Msg.GetEndPos() - start;
  // Without this check the cast below would wrap: 65540 would be written as 4. The names are
  // already in Msg when this throws, so the message must then be dropped.
  if (total > 0xFFFF) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Msg.SetUInt16At(static_cast<uint16_t>(total), at);
}

void TTlsCertificateMessages::WriteCertificateRequest(THandshakeMessage& Msg, bool Tls12,
                                                      const TZqDistinguishedNameList* Authorities) {
  WriteCertificateTypes(Msg);
  if (Tls12) TTls12Signatures::WriteSignatureAlgorithms(Msg);
  WriteAuthorities(Msg, Authorities);
}

// Wraps the version difference in a callback for the general reader. Below TLS 1.2 the callback
// reads nothing, so the names directly follow the types and PeerSchemes stays as it was.
std::unique_ptr<TZqDistinguishedNameList> TTlsCertificateMessages::ReadCertificateRequest(
    THandshakeLayer& Layer, THandshakeMessage& Msg, bool Tls12,
    TTls12Signatures::TSchemes& PeerSchemes) {
  return ReadCertificateRequest(Layer, Msg, [&](THandshakeMessage& M) {
    if (Tls12) TTls12Signatures::ReadSignatureAlgorithms(M, PeerSchemes);
  });
}

std::unique_ptr<TZqDistinguishedNameList> TTlsCertificateMessages::ReadCertificateRequest(
    THandshakeLayer& Layer, THandshakeMessage& Msg,
    const std::function<void(THandshakeMessage&)>& ReadSignatureAlgorithms) {
  // Acted on only after the whole body is parsed, so malformed names raise an alert even when no
  // offered type is usable. A type count of 0 leaves it false and the result is null.
  bool usable = false;
  auto names = std::make_unique<TZqDistinguishedNameList>();
  try {
    const uint8_t count = Msg.ReadByte();
    for (uint8_t i = 0; i < count; ++i) {
      const uint8_t type = Msg.ReadByte();
      usable = usable || type == cRsaSign || type == cEcdsaSign;
    }
    // Has to run exactly here: the schemes sit between the types and the names, and all three are
    // read from one advancing position.
    ReadSignatureAlgorithms(Msg);
    if (Msg.Remaining() > 0) {
      int32_t total = Msg.ReadUInt16();
      if (total > Msg.Remaining()) Malformed(Layer);
      while (total > 0) {
        const uint16_t length = Msg.ReadUInt16();
        if (length == 0) break;
        if (length > Msg.Remaining()) Malformed(Layer);
        TBytes der;
        Msg.ReadBytes(der, length);
        auto name = std::make_unique<TZqDistinguishedName>();
        name->Decode(der);
        names->Add(std::move(name));
        // The 2 is the name's own length prefix, which the total includes. With a total of 154, a
        // 100-byte name leaves 52 and a 50-byte name then leaves 0, ending the loop.
        total -= length + 2;
      }
    }
  } catch (const EZqAlertError&) {
    // Alerts raised inside the block, by Malformed or by the scheme reader, keep their own
    // description and code. The next handler gives other exceptions, such as a failed name decode,
    // the decode error.
    throw;
  } catch (const Exception&) {
    Malformed(Layer);
  }
  if (!usable) return nullptr;
  return names;
}

// Null entries are skipped, so an empty list, or one of nulls only, gives a body of three zero
// bytes.
void TTlsCertificateMessages::WriteCertificate(THandshakeMessage& Msg,
                                               const std::vector<TZqCertificate*>& List) {
  const int32_t at = Msg.GetEndPos();
  Msg.WriteUInt24(0);
  for (const TZqCertificate* c : List)
    if (c) Msg.WriteBytes24(c->GetRawData());
  // The 3 removes the length field itself, which starts at the saved position. One 1000-byte
  // certificate moves the end by 3 + 3 + 1000 = 1006, and 1003 is stored.
  Msg.SetUInt24At(static_cast<uint32_t>(Msg.GetEndPos() - at - 3), at);
}

// Certificates are added to List as they are parsed, so those read before a malformed one are
// still there when the alert is raised.
void TTlsCertificateMessages::ReadCertificate(THandshakeLayer& Layer, THandshakeMessage& Msg,
                                              TCertificates& List) {
  try {
    const uint32_t total = Msg.ReadUInt24();
    if (total > static_cast<uint32_t>(Msg.Remaining())) Malformed(Layer);
    while (Msg.Remaining() > 0) {
      // A 24-bit length is at most 16777215, so the cast to int32_t below cannot turn it negative.
      const uint32_t length = Msg.ReadUInt24();
      if (length > static_cast<uint32_t>(Msg.Remaining())) Malformed(Layer);
      TBytes der;
      Msg.ReadBytes(der, static_cast<int32_t>(length));
      auto cert = std::make_unique<TZqCertificate>();
      cert->LoadFromBytes(der);
      // The name is the index the certificate is about to take, so it must be set before the
      // push_back. A list that already holds two entries continues with "2".
      cert->SetItemName(std::to_string(List.size()));
      List.push_back(std::move(cert));
    }
  } catch (const EZqAlertError&) {
    throw;
  } catch (const Exception&) {
    Malformed(Layer);
  }
}

}  // namespace tvx

namespace tvx {

namespace {
// An rsa_pss_* scheme fixes hash, MGF1 hash and salt length (RFC 8446 4.2.3). They go with
// each call rather than into the key, which connections sharing a certificate sign with at
// once; the rest (the trailer) stays the key's own.
bool SchemePSSParams(TZqSSLSignatureScheme Scheme, const TZqKey& Key, TZqPSSParams& Params) {
  // On false Params is untouched, and Sign and Verify take the ordinary path with SchemeHash and
  // SchemePadding instead.
  if (!TTls12Signatures::SchemeIsPSS(Scheme) || Key.GetAlgorithm() != TZqAsymmetricAlgorithm::aaRSA)
    return false;
  const TZqHashAlgorithm hash = TTls12Signatures::SchemeHash(Scheme);
  // The copy comes first so that the three fields set below override the key's values. A SHA-256
  // scheme ends up with SHA-256 for both hashes and a salt of 32 bytes.
  Params = Key.PSSParams;
  Params.HashAlgorithm = hash;
  Params.MGFHashAlgorithm = hash;
  Params.SaltLength = CipherFactory::GetHashSize(hash);
  return true;
}

// Every scheme that is not PSS gets pmPKCS1, the ECDSA and Ed25519 ones included.
TZqPaddingMode SchemePadding(TZqSSLSignatureScheme Scheme) {
  return TTls12Signatures::SchemeIsPSS(Scheme) ? TZqPaddingMode::pmPSS : TZqPaddingMode::pmPKCS1;
}
}  // namespace

// The PSS path hashes Data here and passes the digest on. The other path passes Data itself with
// the name of the hash, which is how an Ed25519 key, whose hash is haNone, gets the unhashed
// message.
TBytes TTls12Signatures::Sign(TZqSSLSignatureScheme Scheme, TZqKey& Key,
                              std::span<const uint8_t> Data) {
  TBytes signature;
  TZqPSSParams params;
  if (SchemePSSParams(Scheme, Key, params))
    Key.SignHashPSS(signature, CipherFactory::CreateHash(params.HashAlgorithm)->ComputeHash(Data),
                    params);
  else
    Key.Sign(signature, Data, SchemeHash(Scheme), SchemePadding(Scheme));
  return signature;
}

// Must mirror Sign in hash, padding and salt, so both take them from the same helpers. Exceptions
// become false, which lets CheckSignature answer each kind of failure with one alert.
bool TTls12Signatures::Verify(TZqSSLSignatureScheme Scheme, TZqKey& Key,
                              std::span<const uint8_t> Data, std::span<const uint8_t> Signature) {
  try {
    TZqPSSParams params;
    if (SchemePSSParams(Scheme, Key, params))
      return Key.VerifyHashPSS(CipherFactory::CreateHash(params.HashAlgorithm)->ComputeHash(Data),
                               Signature, params);
    return Key.Verify(Data, Signature, SchemeHash(Scheme), SchemePadding(Scheme));
  } catch (const Exception&) {
    return false;  // a malformed signature is a wrong one
  }
}

// The order of the checks decides the alert: a scheme that neither fits the key nor was offered is
// reported as adDecryptError, not adInsufficientSecurity. The unknown code is ruled out first, so
// the later checks see only known schemes.
TZqSSLSignatureScheme TTls12Signatures::CheckPeerScheme(THandshakeLayer& Layer, uint16_t Code,
                                                        const TZqKey& Key,
                                                        const TSchemes& Offered) {
  using E = TZqErrorCode;
  const TZqSSLSignatureScheme scheme = TCipherSuites::CodeToSignatureScheme(Code);
  if (scheme == cZqUnknownSignatureScheme)
    Layer.RaiseAlert(TZqAlertDescription::adDecryptError, E::seInvalidSignatureSchemeAlgorithm);
  if (!SchemeFitsKey(scheme, Key))
    Layer.RaiseAlert(TZqAlertDescription::adDecryptError,
                     E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  if (!Contains(Offered, scheme))
    Layer.RaiseAlert(TZqAlertDescription::adInsufficientSecurity,
                     E::seCertificateNotCorrespondToRequiredSignatureAlgorithms);
  return scheme;
}

}  // namespace tvx
