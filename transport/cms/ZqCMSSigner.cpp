// CMS signer infos and signatures (RFC 5652 section 5.3): the signer description, the signed
// attributes that signing adds, digests of memory and stream content, signing, verifying and
// the SignerInfo DER.
#include <algorithm>

#include "core/QVHashAlgorithm.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/cms/ZqCMSInternal.h"

namespace tvx {

namespace {

constexpr std::string_view cRSAEncryptionOId = "1.2.840.113549.1.1.1";
constexpr std::string_view cEd25519OId = "1.3.101.112";

struct TSignatureOId {
  TZqAsymmetricAlgorithm Key;
  TZqHashAlgorithm Hash;
  std::string_view OId;
};

// Signature algorithms of EC and DSA signers by digest (RFC 5754, RFC 5758).
// clang-format off
constexpr TSignatureOId cSignatureOIds[] = {
  {TZqAsymmetricAlgorithm::aaEC, TZqHashAlgorithm::haSHA1, "1.2.840.10045.4.1"},
  {TZqAsymmetricAlgorithm::aaEC, TZqHashAlgorithm::haSHA2_224, "1.2.840.10045.4.3.1"},
  {TZqAsymmetricAlgorithm::aaEC, TZqHashAlgorithm::haSHA2_256, "1.2.840.10045.4.3.2"},
  {TZqAsymmetricAlgorithm::aaEC, TZqHashAlgorithm::haSHA2_384, "1.2.840.10045.4.3.3"},
  {TZqAsymmetricAlgorithm::aaEC, TZqHashAlgorithm::haSHA2_512, "1.2.840.10045.4.3.4"},
  {TZqAsymmetricAlgorithm::aaDSA, TZqHashAlgorithm::haSHA1, "1.2.840.10040.4.3"},
  {TZqAsymmetricAlgorithm::aaDSA, TZqHashAlgorithm::haSHA2_224, "2.16.840.1.101.3.4.3.1"},
  {TZqAsymmetricAlgorithm::aaDSA, TZqHashAlgorithm::haSHA2_256, "2.16.840.1.101.3.4.3.2"},
  {TZqAsymmetricAlgorithm::aaDSA, TZqHashAlgorithm::haSHA2_384, "2.16.840.1.101.3.4.3.3"},
  {TZqAsymmetricAlgorithm::aaDSA, TZqHashAlgorithm::haSHA2_512, "2.16.840.1.101.3.4.3.4"},
};
// clang-format on

// The hash a signature OID implies; haNone for hash-less ones. The DSA OIDs with SHA-384 and
// SHA-512 are not in the factory's table.
TZqHashAlgorithm SignatureOIdHash(const std::string& OId) {
  for (const auto& s : cSignatureOIds)
    if (s.OId == OId) return s.Hash;
  return CipherFactory::SignatureAlgorithmToHashAlgorithm(
      CipherFactory::OIdToSignatureAlgorithm(OId));
}

void HashStream(THashAlgorithm& Hash, TStream& Stream, int64_t Count) {
  TBytes chunk(static_cast<size_t>(std::min(Count, cCMSChunk)));
  while (Count > 0) {
    const int64_t n = std::min(Count, cCMSChunk);
    Stream.ReadBuffer(chunk.data(), n);
    Hash.TransformBlock(chunk, 0, static_cast<size_t>(n));
    Count -= n;
  }
  Hash.TransformFinalBlock(chunk, 0, 0);
}

TBytes TakeHash(THashAlgorithm& Hash) { return Hash.HashValue; }

// The NULL that rsaEncryption carries is no RSASSA-PSS parameter set: a signer info whose
// type was switched to PSS keeps it until it is given real parameters.
bool HasPSSParameters(const TBytes& Parameters) {
  return !Parameters.empty() && !(Parameters.size() == 2 && Parameters[0] == 0x05);
}

}  // namespace

// ---- TZqCMSSignerInfo ----

TZqCMSSignerInfo::TZqCMSSignerInfo() {
  DigestAlgorithm.SetAlgorithm(
      TZqOId(CipherFactory::HashAlgorithmToOId(TZqHashAlgorithm::haSHA2_256)));
  SignatureAlgorithm.SetRSAEncryption();
}

std::unique_ptr<TZqCMSSignerInfo> TZqCMSSignerInfo::CreateForCertificateType(
    TZqCMSSubjectIdentifierType IdentifierType, std::shared_ptr<TZqCertificate> ACertificate) {
  if (!ACertificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  auto info = std::make_unique<TZqCMSSignerInfo>();
  info->Certificate = ACertificate;
  info->Sid.Init(IdentifierType, ACertificate.get());
  return info;
}

std::unique_ptr<TZqCMSSignerInfo> TZqCMSSignerInfo::CreateForCertificate(
    std::shared_ptr<TZqCertificate> ACertificate) {
  return CreateForCertificateType(sitIssuerAndSerialNumber, std::move(ACertificate));
}

std::unique_ptr<TZqPersistent> TZqCMSSignerInfo::Clone() const {
  auto info = std::make_unique<TZqCMSSignerInfo>();
  info->Assign(this);
  return info;
}

void TZqCMSSignerInfo::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqCMSSignerInfo*>(Source);
  if (!src) RaiseAssignError(Source);
  if (src == this) return;
  DigestAlgorithm.Assign(&src->DigestAlgorithm);
  Sid.Assign(&src->Sid);
  SignedAttributes.Assign(src->SignedAttributes);
  UnsignedAttributes.Assign(src->UnsignedAttributes);
  SignatureAlgorithm.Assign(&src->SignatureAlgorithm);
  Certificate = src->Certificate;
  IncludedAttributes = src->IncludedAttributes;
  SMIMECapabilities.Assign(src->SMIMECapabilities);
}

void TZqCMSSignerInfo::SetReadOnly(bool Value) {
  FReadOnly = Value;
  DigestAlgorithm.SetReadOnly(Value);
  SignatureAlgorithm.SetReadOnly(Value);
  Sid.SetReadOnly(Value);
}

void TZqCMSSignerInfo::CheckReadOnly() const {
  if (FReadOnly) throw EZqError(TZqErrorCode::seChangingReadOnlyObject);
}

int32_t TZqCMSSignerInfo::GetVersion() const {
  if (Sid.IdentifierType == sitIssuerAndSerialNumber) return 1;
  if (Sid.IdentifierType == sitSubjectKeyIdentifier) return 3;
  throw EZqError(TZqErrorCode::seInvalidIdentifierType);
}

void TZqCMSSignerInfo::SetCertificate(std::shared_ptr<TZqCertificate> Value) {
  CheckReadOnly();
  Certificate = std::move(Value);
  if (Certificate) Sid.InitIssuerSerial(Certificate.get());
}

void TZqCMSSignerInfo::SetDigestAlgorithm(const TZqASN1AlgorithmIdentifier& Identifier) {
  CheckReadOnly();
  DigestAlgorithm.Assign(&Identifier);
}

TZqHashAlgorithm TZqCMSSignerInfo::GetDigestHashAlgorithm() const {
  return CipherFactory::OIdToHashAlgorithm(DigestAlgorithm.GetAlgorithm().GetValue());
}

void TZqCMSSignerInfo::SetDigestHashAlgorithm(TZqHashAlgorithm HashAlgorithm) {
  CheckReadOnly();
  DigestAlgorithm.SetAlgorithm(TZqOId(CipherFactory::HashAlgorithmToOId(HashAlgorithm)));
}

void TZqCMSSignerInfo::SetSid(const TZqCMSSubjectIdentifier& Identifier) {
  CheckReadOnly();
  Sid.Assign(&Identifier);
}

void TZqCMSSignerInfo::SetSignatureAlgorithm(const TZqASN1AlgorithmIdentifier& Identifier) {
  CheckReadOnly();
  SignatureAlgorithm.Assign(&Identifier);
}

TZqSignatureAlgorithm TZqCMSSignerInfo::GetSignatureAlgorithmType() const {
  return CipherFactory::OIdToSignatureAlgorithm(SignatureAlgorithm.GetAlgorithm().GetValue());
}

void TZqCMSSignerInfo::SetSignatureAlgorithmType(TZqSignatureAlgorithm Value) {
  CheckReadOnly();
  SignatureAlgorithm.SetAlgorithm(TZqOId(CipherFactory::SignatureAlgorithmToOId(Value)));
}

void TZqCMSSignerInfo::SetIncludedAttributes(TZqCMSIncludedAttributes Value) {
  const TZqCMSIncludedAttributes old = IncludedAttributes;
  if (Value == old) return;
  IncludedAttributes = Value;
  if (!(old.Contains(ciaContentType) && Value.Contains(ciaContentType)))
    SetContentTypeAttribute(Value.Contains(ciaContentType) ? cZqCMSDataOId : "");
  if (!Value.Contains(ciaMessageDigest)) SetMessageDigest({});
  if (!(old.Contains(ciaSigningTime) && Value.Contains(ciaSigningTime)))
    SetSigningTime(Value.Contains(ciaSigningTime) ? ZqUtcNow() : 0);
}

TZqPKCS7Attribute* TZqCMSSignerInfo::FindSignedAttribute(std::string_view OId) const {
  for (int32_t i = 0; i < SignedAttributes.GetCount(); ++i)
    if (SignedAttributes.GetAttribute(i)->OId.GetValue() == OId)
      return SignedAttributes.GetAttribute(i);
  return nullptr;
}

namespace {

// The attribute of that OID, emptied or appended; nullptr when Remove and it is removed.
TZqPKCS7Attribute* SingleValueAttribute(TZqCMSSignedAttributes& List, TZqPKCS7Attribute* Found,
                                        std::string_view OId, bool Remove) {
  if (Remove) {
    if (Found) List.Remove(Found);
    return nullptr;
  }
  if (Found) {
    Found->Clear();
    return Found;
  }
  auto a = std::make_unique<TZqPKCS7Attribute>();
  a->OId.SetValue(OId);
  TZqPKCS7Attribute* ref = a.get();
  List.Add(std::move(a));
  return ref;
}

}  // namespace

std::string TZqCMSSignerInfo::GetContentTypeAttribute() const {
  const TZqPKCS7Attribute* a = FindSignedAttribute(cZqCMSContentTypeAttrOId);
  if (!a || a->GetCount() == 0 || a->GetValue(0)->DataType != dtObjectIdentifier) return "";
  return TZqASN1Reader::ReadAsOId(a->GetValue(0)->Data);
}

void TZqCMSSignerInfo::SetContentTypeAttribute(std::string_view OId) {
  TZqPKCS7Attribute* a =
      SingleValueAttribute(SignedAttributes, FindSignedAttribute(cZqCMSContentTypeAttrOId),
                           cZqCMSContentTypeAttrOId, OId.empty());
  if (a) {
    a->AddValue(TZqASN1Writer::WriteOId(OId), dtObjectIdentifier);
    IncludedAttributes.Include(ciaContentType);
  } else {
    IncludedAttributes.Exclude(ciaContentType);
  }
}

TBytes TZqCMSSignerInfo::GetMessageDigest() const {
  const TZqPKCS7Attribute* a = FindSignedAttribute(cZqCMSMessageDigestAttrOId);
  if (!a || a->GetCount() == 0) return {};
  return a->GetValue(0)->Data;
}

void TZqCMSSignerInfo::SetMessageDigest(std::span<const uint8_t> Digest) {
  TZqPKCS7Attribute* a =
      SingleValueAttribute(SignedAttributes, FindSignedAttribute(cZqCMSMessageDigestAttrOId),
                           cZqCMSMessageDigestAttrOId, Digest.empty());
  if (a) {
    a->AddValue(Digest, dtOctetString);
    IncludedAttributes.Include(ciaMessageDigest);
  } else {
    IncludedAttributes.Exclude(ciaMessageDigest);
  }
}

TDateTime TZqCMSSignerInfo::GetSigningTime() const {
  const TZqPKCS7Attribute* a = FindSignedAttribute(cZqCMSSigningTimeAttrOId);
  if (!a || a->GetCount() == 0) return 0;
  const TZqASN1Attribute* v = a->GetValue(0);
  return TZqASN1Reader::ReadAsDateTime(v->Data, v->DataType);
}

void TZqCMSSignerInfo::SetSigningTime(TDateTime Time) {
  TZqPKCS7Attribute* a =
      SingleValueAttribute(SignedAttributes, FindSignedAttribute(cZqCMSSigningTimeAttrOId),
                           cZqCMSSigningTimeAttrOId, Time == 0);
  if (!a) {
    IncludedAttributes.Exclude(ciaSigningTime);
    return;
  }
  // RFC 5652 11.3: UTCTime for 1950 to 2049, GeneralizedTime otherwise.
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(Time, year, month, day);
  const TZqASN1DataType type = (year >= 1950 && year <= 2049) ? dtUTCTime : dtGeneralizedTime;
  a->AddValue(TZqASN1Writer::WriteDateTime(Time, type), type);
  IncludedAttributes.Include(ciaSigningTime);
}

void TZqCMSSignerInfo::ComputeDigest(TBytes& Digest, std::span<const uint8_t> Data) const {
  auto hash = CipherFactory::CreateHash(GetDigestHashAlgorithm());
  Digest = hash->ComputeHash(Data);
}

void TZqCMSSignerInfo::ComputeStreamDigest(TBytes& Digest, TStream* Stream, int64_t Count) const {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (Count <= 0) {
    Stream->SetPosition(0);
    Count = Stream->GetSize();
  }
  auto hash = CipherFactory::CreateHash(GetDigestHashAlgorithm());
  HashStream(*hash, *Stream, Count);
  Digest = TakeHash(*hash);
}

void TZqCMSSignerInfo::CompareDigest(std::span<const uint8_t> Computed) const {
  const TBytes stored = GetMessageDigest();
  if (stored.empty()) throw EZqError(TZqErrorCode::seMessageDigestNotExists);
  if (stored.size() != Computed.size() ||
      !ConstantTimeEqual(stored.data(), Computed.data(), stored.size()))
    throw EZqError(TZqErrorCode::seInvalidMessageDigest);
}

void TZqCMSSignerInfo::CheckDigest(std::span<const uint8_t> Data) const {
  TBytes digest;
  ComputeDigest(digest, Data);
  CompareDigest(digest);
}

void TZqCMSSignerInfo::CheckStreamDigest(TStream* Stream, int64_t Count) const {
  TBytes digest;
  ComputeStreamDigest(digest, Stream, Count);
  CompareDigest(digest);
}

// ---- TZqCMSSignature ----

TZqCMSSignature::TZqCMSSignature() { SetReadOnly(true); }

std::unique_ptr<TZqPersistent> TZqCMSSignature::Clone() const {
  auto s = std::make_unique<TZqCMSSignature>();
  s->SetReadOnly(false);
  s->Assign(this);
  s->SetReadOnly(true);
  return s;
}

bool TZqCMSSignature::HasContent() const {
  return ContentPresent || (ContentStream.Stream && ContentStream.Count > 0) || !Content.empty();
}

TBytes TZqCMSSignature::SignedAttributesDer() const {
  TBytes der;
  SignedAttributes.Encode(der);
  if (der.empty()) throw EZqError(TZqErrorCode::seContentDataNotFound);
  der[0] = 0x31;  // signed over as a universal SET (RFC 5652 5.4)
  return der;
}

void TZqCMSSignature::ReadContent(TBytes& Data) const {
  if (ContentStream.Stream && ContentStream.Count > 0) {
    Data.resize(static_cast<size_t>(ContentStream.Count));
    ContentStream.Stream->SetPosition(ContentStream.Position);
    ContentStream.Stream->ReadBuffer(Data.data(), ContentStream.Count);
  } else {
    if (!HasContent() && !FSigning) throw EZqError(TZqErrorCode::seContentDataNotFound);
    Data = Content;
  }
}

void TZqCMSSignature::CalcHash(TBytes& Hash, bool ContentOnly) const {
  CalcHashWith(Hash, ContentOnly, GetDigestHashAlgorithm());
}

// The signature input is hashed with the hash the signature algorithm names (RSASSA-PSS
// may name another than the digest algorithm); the message digest always uses the latter.
void TZqCMSSignature::CalcHashWith(TBytes& Hash, bool ContentOnly,
                                   TZqHashAlgorithm Algorithm) const {
  auto hash = CipherFactory::CreateHash(Algorithm);
  if (ContentOnly || SignedAttributes.GetCount() == 0) {
    if (ContentStream.Stream && ContentStream.Count > 0) {
      ContentStream.Stream->SetPosition(ContentStream.Position);
      HashStream(*hash, *ContentStream.Stream, ContentStream.Count);
      Hash = TakeHash(*hash);
      return;
    }
    if (!HasContent() && !FSigning) throw EZqError(TZqErrorCode::seContentDataNotFound);
    Hash = hash->ComputeHash(Content);
    return;
  }
  Hash = hash->ComputeHash(SignedAttributesDer());
}

// The stated parameters, else those the last Sign chose, else the key's own.
TZqPSSParams TZqCMSSignature::PSSParamsFor(const TZqKey& Key) const {
  if (HasPSSParameters(SignatureAlgorithm.GetParameters())) {
    TZqPSSParams params;
    params.Decode(SignatureAlgorithm.GetParameters());
    return params;
  }
  return FSignedPSSParams ? *FSignedPSSParams : Key.PSSParams;
}

void TZqCMSSignature::GetSignParams(TZqHashAlgorithm& HashAlgorithm,
                                    TZqPaddingMode& Padding) const {
  TZqPSSParams pss;
  GetSignParams(HashAlgorithm, Padding, pss);
}

void TZqCMSSignature::GetSignParams(TZqHashAlgorithm& HashAlgorithm, TZqPaddingMode& Padding,
                                    TZqPSSParams& PSS) const {
  const std::string& oid = SignatureAlgorithm.GetAlgorithm().GetValue();
  Padding = TZqPaddingMode::pmPKCS1;
  if (oid == CipherFactory::SignatureAlgorithmToOId(TZqSignatureAlgorithm::saRSA_PSS_Encryption)) {
    PSS = PSSParamsFor(*Certificate->GetKey());
    HashAlgorithm = PSS.HashAlgorithm;
    Padding = TZqPaddingMode::pmPSS;
  } else {
    HashAlgorithm = SignatureOIdHash(oid);
  }
  if (HashAlgorithm == TZqHashAlgorithm::haNone) HashAlgorithm = GetDigestHashAlgorithm();
  PSS.HashAlgorithm = HashAlgorithm;
}

void TZqCMSSignature::PrepareSignedAttributes() {
  const bool hasType = FindSignedAttribute(cZqCMSContentTypeAttrOId) != nullptr;
  if (IncludedAttributes.Contains(ciaContentType)) {
    if (!hasType) SetContentTypeAttribute(ContentType.empty() ? cZqCMSDataOId : ContentType);
  } else if (hasType) {
    SetContentTypeAttribute("");
  }
  const bool hasDigest = FindSignedAttribute(cZqCMSMessageDigestAttrOId) != nullptr;
  if (IncludedAttributes.Contains(ciaMessageDigest)) {
    if (!hasDigest) {
      TBytes digest;
      CalcHash(digest, true);
      SetMessageDigest(digest);
    }
  } else if (hasDigest) {
    SetMessageDigest({});
  }
  const bool hasTime = FindSignedAttribute(cZqCMSSigningTimeAttrOId) != nullptr;
  if (IncludedAttributes.Contains(ciaSigningTime)) {
    if (!hasTime) SetSigningTime(ZqUtcNow());
  } else if (hasTime) {
    SetSigningTime(0);
  }
}

// EC and DSA signers never keep the rsaEncryption default: they name their own algorithm by
// digest, without parameters, and Ed25519 names id-Ed25519 (RFC 5754, RFC 8419).
void TZqCMSSignature::SelectSignatureAlgorithm() {
  std::shared_ptr<TZqKey> key = Certificate->GetKey();
  const std::string& oid = SignatureAlgorithm.GetAlgorithm().GetValue();
  if (oid == CipherFactory::SignatureAlgorithmToOId(TZqSignatureAlgorithm::saRSA_PSS_Encryption)) {
    // A plain RSA key without stated parameters signs PSS over the digest algorithm with a
    // salt of its size, as RFC 4056 recommends; an RSASSA-PSS key keeps its own.
    FSignedPSSParams.reset();
    if (!HasPSSParameters(SignatureAlgorithm.GetParameters())) {
      TZqPSSParams params = key->PSSParams;
      if (key->GetAlgorithmOId() == cRSAEncryptionOId) {
        const TZqHashAlgorithm digest = GetDigestHashAlgorithm();
        params.HashAlgorithm = digest;
        params.MGFHashAlgorithm = digest;
        params.SaltLength = CipherFactory::GetHashSize(digest);
      }
      FSignedPSSParams = params;
    }
    return;
  }
  if (oid != cRSAEncryptionOId) return;
  const TZqAsymmetricAlgorithm algorithm = key->GetAlgorithm();
  if (algorithm == TZqAsymmetricAlgorithm::aaRSA) return;
  if (key->GetIsEd25519()) {
    SignatureAlgorithm.SetAlgorithm(TZqOId(cEd25519OId));
    SignatureAlgorithm.SetParameters({});
    return;
  }
  const TZqHashAlgorithm digest = GetDigestHashAlgorithm();
  for (const auto& s : cSignatureOIds)
    if (s.Key == algorithm && s.Hash == digest) {
      SignatureAlgorithm.SetAlgorithm(TZqOId(s.OId));
      SignatureAlgorithm.SetParameters({});
      return;
    }
  throw EZqError(TZqErrorCode::seUnknownSignatureAlgorithm);
}

void TZqCMSSignature::Sign() {
  if (!Certificate) throw EZqError(TZqErrorCode::seCertificateNotExists);
  std::shared_ptr<TZqKey> key = Certificate->GetKey();
  if (key->GetAlgorithm() != TZqAsymmetricAlgorithm::aaEC && key->GetBitCount() < 1024)
    throw EZqError(TZqErrorCode::seSmallCertificateKeyLength);
  // An empty content is signed as it is; only verifying asks for content.
  struct TSigning {
    bool& Flag;
    ~TSigning() { Flag = false; }
  } signing{FSigning};
  FSigning = true;
  PrepareSignedAttributes();
  SelectSignatureAlgorithm();
  TZqHashAlgorithm hashAlgorithm;
  TZqPaddingMode padding;
  TZqPSSParams pss;
  GetSignParams(hashAlgorithm, padding, pss);
  TBytes signature;
  if (key->GetIsEd25519()) {
    // PureEdDSA signs the message itself.
    TBytes data;
    if (SignedAttributes.GetCount() > 0)
      data = SignedAttributesDer();
    else
      ReadContent(data);
    Certificate->SignHash(signature, data, hashAlgorithm, padding);
  } else {
    TBytes hash;
    CalcHashWith(hash, false, hashAlgorithm);
    if (padding == TZqPaddingMode::pmPSS && key->GetAlgorithm() == TZqAsymmetricAlgorithm::aaRSA) {
      if (!key->GetIsPrivate()) throw EZqError(TZqErrorCode::seCannotSignData);
      key->SignHashPSS(signature, hash, pss);
    } else {
      Certificate->SignHash(signature, hash, hashAlgorithm, padding);
    }
  }
  Signature = std::move(signature);
}

void TZqCMSSignature::Verify() const {
  if (!Certificate) throw EZqError(TZqErrorCode::seCertificateNotExists);
  if (Signature.empty()) throw EZqError(TZqErrorCode::seSignatureNotFound);
  const bool attributes = SignedAttributes.GetCount() > 0;
  if (attributes) {
    // With signed attributes the digest and the content type are what the signature covers
    // (RFC 5652 5.4, 5.6): both must be there and agree with the content.
    if (!HasContent()) throw EZqError(TZqErrorCode::seContentDataNotFound);
    TBytes digest;
    CalcHash(digest, true);
    CompareDigest(digest);
    if (GetContentTypeAttribute() != ContentType) throw EZqError(TZqErrorCode::seInvalidSignature);
  }
  TZqHashAlgorithm hashAlgorithm;
  TZqPaddingMode padding;
  TZqPSSParams pss;
  GetSignParams(hashAlgorithm, padding, pss);
  const std::shared_ptr<TZqKey> key = Certificate->GetKey();
  bool good;
  if (key->GetIsEd25519()) {
    TBytes data;
    if (attributes)
      data = SignedAttributesDer();
    else
      ReadContent(data);
    good = Certificate->VerifyHash(data, Signature, hashAlgorithm, padding);
  } else {
    TBytes hash;
    CalcHashWith(hash, false, hashAlgorithm);
    good = padding == TZqPaddingMode::pmPSS && key->GetAlgorithm() == TZqAsymmetricAlgorithm::aaRSA
               ? key->VerifyHashPSS(hash, Signature, pss)
               : Certificate->VerifyHash(hash, Signature, hashAlgorithm, padding);
  }
  if (!good) throw EZqError(TZqErrorCode::seInvalidSignature);
}

void TZqCMSSignature::Encode(TBytes& Der) const {
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_SIGNER_INFO_DESC);
  TZqLexemInfo* root = c.GetRoot();
  root->GetLexem("Version")->SetAsInteger(GetVersion());
  TBytes sid;
  Sid.Encode(sid);
  root->GetLexem("Sid")->SetEncodedData(sid);
  CMSWriteAlgorithm(root->GetLexem("DigestAlgorithm"), DigestAlgorithm);
  if (SignedAttributes.GetCount() > 0) {
    TBytes attrs;
    SignedAttributes.Encode(attrs);
    root->GetLexem("SignedAttrs")->SetEncodedData(attrs);
  }
  TZqLexemInfo* sigAlg = root->GetLexem("SignatureAlgorithm");
  const std::string& oid = SignatureAlgorithm.GetAlgorithm().GetValue();
  sigAlg->GetLexem("Algorithm")->SetAsOId(oid);
  static constexpr uint8_t cNull[] = {0x05, 0x00};
  if (oid == CipherFactory::SignatureAlgorithmToOId(TZqSignatureAlgorithm::saRSA_PSS_Encryption)) {
    TBytes params = SignatureAlgorithm.GetParameters();
    if (!HasPSSParameters(params)) params.clear();
    if (params.empty() && Certificate) PSSParamsFor(*Certificate->GetKey()).Encode(params);
    sigAlg->GetLexem("Parameters")
        ->SetEncodedData(params.empty() ? TBytes(cNull, cNull + 2) : params);
  } else if (oid == cRSAEncryptionOId) {
    sigAlg->GetLexem("Parameters")->SetEncodedData(cNull);
  }
  root->GetLexem("Signature")->SetAsBytes(Signature);
  if (UnsignedAttributes.GetCount() > 0) {
    TBytes attrs;
    UnsignedAttributes.Encode(attrs);
    root->GetLexem("UnsignedAttrs")->SetEncodedData(attrs);
  }
  Der = c.Build();
}

void TZqCMSSignature::Decode(TZqLexemInfo* Lexem) {
  SetReadOnly(false);
  try {
    Certificate = nullptr;
    IncludedAttributes = {};
    SMIMECapabilities.Clear();
    Sid.Decode(Lexem->GetLexem("Sid"));
    DigestAlgorithm.Load(Lexem->GetLexem("DigestAlgorithm"));
    SignatureAlgorithm.Load(Lexem->GetLexem("SignatureAlgorithm"));
    SignedAttributes.Load(Lexem->GetLexem("SignedAttrs"));
    UnsignedAttributes.Load(Lexem->GetLexem("UnsignedAttrs"));
    Signature = Lexem->GetLexem("Signature")->GetAsBytes();
    for (int32_t i = 0; i < SignedAttributes.GetCount(); ++i) {
      const TZqPKCS7Attribute* a = SignedAttributes.GetAttribute(i);
      if (a->GetCount() == 0) continue;
      const std::string& oid = a->OId.GetValue();
      if (oid == cZqCMSContentTypeAttrOId) IncludedAttributes.Include(ciaContentType);
      if (oid == cZqCMSMessageDigestAttrOId) IncludedAttributes.Include(ciaMessageDigest);
      if (oid == cZqCMSSigningTimeAttrOId) IncludedAttributes.Include(ciaSigningTime);
      if (oid == cZqCMSSMIMECapabilitiesAttrOId) {
        IncludedAttributes.Include(ciaSMIMEAttribute);
        // The capabilities are a SEQUENCE value: its content rebuilt as the whole element.
        SMIMECapabilities.Decode(a->GetValue(0)->EncodeValue());
      }
    }
    if (CertificateList) {
      for (int32_t i = 0; i < CertificateList->GetCount() && !Certificate; ++i) {
        std::shared_ptr<TZqCertificate> cert = CertificateList->GetCertificate(i);
        if (!cert) continue;
        const bool match =
            Sid.IdentifierType == sitSubjectKeyIdentifier
                ? CMSSameText(cert->GetSubjectKeyIdentifier(), Sid.SubjectKeyIdentifier)
                : cert->GetSerialNumber() == Sid.SerialNumber &&
                      cert->GetIssuerName().Equals(&Sid.Issuer);
        if (match) Certificate = cert;
      }
    }
  } catch (...) {
    SetReadOnly(true);
    throw;
  }
  SetReadOnly(true);
}

// ---- TZqCMSSignatures ----

const TZqPersistentClass& TZqCMSSignatures::GetItemClassType() const {
  return TZqPersistentClassOf<TZqCMSSignature>::Instance();
}

TZqCMSSignature* TZqCMSSignatures::GetSignature(int32_t Index) const {
  auto* s = dynamic_cast<TZqCMSSignature*>(GetItem(Index));
  if (!s) throw EZqError(TZqErrorCode::seInvalidObjectClass);
  return s;
}

void TZqCMSSignatures::SetSignature(int32_t Index, std::unique_ptr<TZqCMSSignature> Value) {
  SetItem(Index, std::move(Value));
}

}  // namespace tvx
