// TZqCertificate: loading, the parts read at load time, the lazily built key, extensions and
// signature identifier, and the key operations; the helpers shared with CRLs and chains.
#include "transport/x509/ZqCertificates.h"

#include <cctype>
#include <cmath>
#include <ctime>

#include "core/QVBase64.h"
#include "core/QVHashAlgorithm.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/x509/ZqCertificatesInternal.h"

namespace tvx {

namespace ZqCertificatesInternal {

void Malformed() { throw EZqError(TZqErrorCode::seWrongDataFormat); }

TBytes ReadRest(TStream& Stream, size_t Limit) {
  TBytes data;
  uint8_t chunk[8192];
  for (;;) {
    const int64_t n = Stream.Read(chunk, sizeof(chunk));
    if (n <= 0) break;
    if (data.size() + static_cast<size_t>(n) > Limit) Malformed();
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

bool FindPem(std::span<const uint8_t> Data, std::initializer_list<std::string_view> Labels,
             TBytes& Der, std::string& Label) {
  const std::string_view text(reinterpret_cast<const char*>(Data.data()), Data.size());
  constexpr std::string_view cBegin = "-----BEGIN ", cDashes = "-----";
  for (size_t pos = text.find(cBegin); pos != std::string_view::npos;
       pos = text.find(cBegin, pos + 1)) {
    const size_t labelStart = pos + cBegin.size();
    const size_t labelEnd = text.find(cDashes, labelStart);
    if (labelEnd == std::string_view::npos) return false;
    const std::string_view label = text.substr(labelStart, labelEnd - labelStart);
    bool wanted = false;
    for (std::string_view l : Labels) wanted = wanted || l == label;
    if (!wanted) continue;
    const size_t bodyStart = labelEnd + cDashes.size();
    const std::string endLine = "-----END " + std::string(label) + "-----";
    const size_t bodyEnd = text.find(endLine, bodyStart);
    if (bodyEnd == std::string_view::npos) Malformed();
    const auto body = Data.subspan(bodyStart, bodyEnd - bodyStart);
    for (uint8_t ch : body)
      if (ch == ':') Malformed();  // PEM headers: nothing here is encrypted
    Der = TBase64::Decode(body);
    if (Der.empty()) Malformed();
    Label = label;
    return true;
  }
  return false;
}

size_t ElementSize(std::span<const uint8_t> Data) {
  if (Data.size() < 2) return 0;
  size_t len = Data[1];
  size_t header = 2;
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    if (n == 0 || n > 4 || Data.size() < 2 + n) return 0;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | Data[2 + i];
    header += n;
  }
  if (len > Data.size() - header) return 0;
  return header + len;
}

TBytes ElementContents(std::span<const uint8_t> Data) {
  const size_t size = ElementSize(Data);
  if (size == 0 || size != Data.size()) Malformed();
  const size_t header = (Data[1] & 0x80) ? 2 + (Data[1] & 0x7F) : 2;
  return TBytes(Data.begin() + static_cast<std::ptrdiff_t>(header), Data.end());
}

std::string UpperHex(std::span<const uint8_t> Data) {
  std::string s = BytesToHex(Data);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void ReadAlgorithm(TZqLexemInfo* Lexem, TZqSignedObject& Signed) {
  Signed.Algorithm = Lexem->GetEncodedData();
  Signed.AlgorithmOId = Lexem->GetLexem("Algorithm")->GetAsOId();
  TZqLexemInfo* params = Lexem->GetLexem("Parameters");
  Signed.AlgorithmParameters = params->GetIsNull() ? TBytes() : params->GetEncodedData();
}

namespace {

// Sets OID and parameters together, then derives hash, padding and PSS parameters once.
struct TSignatureAlgorithmLoader : TZqSignatureAlgorithmIdentifier {
  void Load(const TZqSignedObject& Signed) {
    FAlgorithm.SetValue(Signed.AlgorithmOId);
    FParameters = Signed.AlgorithmParameters;
    AlgorithmChanged();
    SetReadOnly(true);
  }
};

}  // namespace

std::unique_ptr<TZqSignatureAlgorithmIdentifier> MakeSignatureAlgorithm(
    const TZqSignedObject& Signed) {
  auto alg = std::make_unique<TSignatureAlgorithmLoader>();
  alg->Load(Signed);
  return alg;
}

namespace {

enum class TKeyKind { kRSA, kDSA, kECDSA, kEd25519, kNone };

TKeyKind KindOfAlgorithm(const TZqSignatureAlgorithmIdentifier& Algorithm) {
  const std::string& oid = Algorithm.GetAlgorithm().GetValue();
  if (oid == "1.3.101.112") return TKeyKind::kEd25519;
  if (Algorithm.Padding == TZqPaddingMode::pmPKCS1 || Algorithm.Padding == TZqPaddingMode::pmPSS)
    return TKeyKind::kRSA;
  if (oid.starts_with("1.2.840.10045.4.")) return TKeyKind::kECDSA;
  if (oid == "1.2.840.10040.4.3" || oid.starts_with("2.16.840.1.101.3.4.3.")) return TKeyKind::kDSA;
  return TKeyKind::kNone;
}

TKeyKind KindOfKey(const TZqKey& Key) {
  if (!Key.GetIsReady()) return TKeyKind::kNone;
  switch (Key.GetAlgorithm()) {
    case TZqAsymmetricAlgorithm::aaRSA:
      return TKeyKind::kRSA;
    case TZqAsymmetricAlgorithm::aaDSA:
      return TKeyKind::kDSA;
    case TZqAsymmetricAlgorithm::aaEC:
      if (Key.GetIsEd25519()) return TKeyKind::kEd25519;
      return Key.GetAlgorithmOId() == "1.2.840.10045.2.1" ? TKeyKind::kECDSA : TKeyKind::kNone;
  }
  return TKeyKind::kNone;
}

}  // namespace

bool VerifySigned(const TZqSignedObject& Signed, const TZqSignatureAlgorithmIdentifier& Algorithm,
                  const TZqKey& Key) {
  if (Signed.TBSAlgorithm != Signed.Algorithm || Signed.TBS.empty()) return false;
  const TKeyKind kind = KindOfAlgorithm(Algorithm);
  if (kind == TKeyKind::kNone || kind != KindOfKey(Key)) return false;
  try {
    if (kind == TKeyKind::kEd25519)
      return Key.Verify(Signed.TBS, Signed.Signature, TZqHashAlgorithm::haNone,
                        TZqPaddingMode::pmNone);
    if (Algorithm.Padding == TZqPaddingMode::pmPSS) {
      const TBytes digest =
          CipherFactory::CreateHash(Algorithm.PSSParams->HashAlgorithm)->ComputeHash(Signed.TBS);
      return Key.VerifyHashPSS(digest, Signed.Signature, *Algorithm.PSSParams);
    }
    const TBytes digest =
        CipherFactory::CreateHash(Algorithm.HashAlgorithm)->ComputeHash(Signed.TBS);
    return Key.VerifyHash(digest, Signed.Signature, Algorithm.HashAlgorithm, Algorithm.Padding);
  } catch (const Exception&) {
    return false;  // an unsupported hash or malformed parameters: not verified
  }
}

std::string NameDisplayText(const TZqDistinguishedName& Name) {
  // A value whose text does not decode (a broken BMPString) is passed over, so that a
  // received name never fails its display text.
  auto valueAt = [&](int32_t Index, std::string& Text) {
    try {
      Text = Name.GetValue(Index);
      return true;
    } catch (const EZqError&) {
      return false;
    }
  };
  std::string text;
  for (std::string_view oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"}) {
    const int32_t i = Name.IndexOfOId(oid);
    if (i >= 0 && valueAt(i, text)) return text;
  }
  return Name.GetAttributeCount() > 0 && valueAt(0, text) ? text : std::string();
}

bool IsUnknownCritical(const TZqCertificateExtension& Extension) {
  if (!Extension.Critical) return false;
  const TZqCertificateExtensionClass* cls = &Extension.GetClass();
  return cls != &TZqCertBasicConstraintsExtension::StaticClass() &&
         cls != &TZqCertKeyUsageExtension::StaticClass() &&
         cls != &TZqCertExtendedKeyUsageExtension::StaticClass() &&
         cls != &TZqCertSubjectAlternativeNameExtension::StaticClass() &&
         cls != &TZqCertPoliciesExtension::StaticClass() &&
         cls != &TZqCertCRLDistributionPointsExtension::StaticClass();
}

}  // namespace ZqCertificatesInternal

using namespace ZqCertificatesInternal;

TDateTime ZqUtcNow() {
  return static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;  // days since 1899-12-30
}

int64_t ZqUnixSeconds(TDateTime Value) { return std::llround((Value - 25569.0) * 86400.0); }

namespace {
// A TLS certificate message carries at most 2^24 bytes.
constexpr size_t cMaxCertificateSize = size_t{1} << 24;
}  // namespace

struct TZqCertificate::TLazy {
  std::mutex Lock;
  std::shared_ptr<TZqKey> Key;
  std::unique_ptr<TZqExtensions> Extensions;
  std::unique_ptr<TZqSignatureAlgorithmIdentifier> Algorithm;
  std::optional<bool> SelfSigned;
};

TZqCertificate::TZqCertificate() : FLazy(std::make_unique<TLazy>()) {}

TZqCertificate::~TZqCertificate() = default;

TZqCertificate::TLazy& TZqCertificate::Lazy() const { return *FLazy; }

std::shared_ptr<TZqCertificate> TZqCertificate::Create(TZqCertificateList* List) {
  auto cert = std::make_shared<TZqCertificate>();
  if (List) List->Add(cert);
  return cert;
}

void TZqCertificate::ReadData(TStream& Stream) { LoadFromStream(Stream); }

void TZqCertificate::LoadFromStream(TStream& Stream) {
  LoadFromBytes(ReadRest(Stream, cMaxCertificateSize));
}

void TZqCertificate::LoadFromBytes(std::span<const uint8_t> Data) {
  ParseOrClear(
      [&] {
        TBytes der;
        std::string label;
        if (!FindPem(Data, {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"}, der,
                     label)) {
          der.assign(Data.begin(), Data.end());
        } else if (label == "TRUSTED CERTIFICATE") {
          const size_t size = ElementSize(der);  // the certificate; trust settings follow it
          if (size == 0) Malformed();
          der.resize(size);
        }
        Parse(std::move(der));
      },
      [this] { ClearData(); });
  MarkReady(true);
}

void TZqCertificate::SetRawData(std::span<const uint8_t> Der) {
  ParseOrClear([&] { Parse(TBytes(Der.begin(), Der.end())); }, [this] { ClearData(); });
  MarkReady(true);
}

void TZqCertificate::ClearData() {
  MarkReady(false);
  FRawData.clear();
  FSigned = TZqSignedObject();
  FSerial.clear();
  FIssuerName.Clear();
  FSubjectName.Clear();
  FNotBefore = FNotAfter = 0;
  FPublicKeyInfo.clear();
  FExtensionsDer.clear();
  std::lock_guard<std::mutex> lock(Lazy().Lock);
  Lazy().Key.reset();
  Lazy().Extensions.reset();
  Lazy().Algorithm.reset();
  Lazy().SelfSigned.reset();
}

void TZqCertificate::Parse(TBytes Der) {
  TZqASN1Compiler c;
  if (!c.Parse(asn1_CERTIFICATE_DESC, Der)) Malformed();
  TZqLexemInfo* tbs = c.GetLexem("TBSCertificate");
  FSigned.TBS = tbs->GetEncodedData();
  FSerial = tbs->GetLexem("SerialNumber")->GetAsBytes();
  if (FSerial.empty()) Malformed();
  FSigned.TBSAlgorithm = tbs->GetLexem("Signature")->GetEncodedData();
  FIssuerName.Load(tbs->GetLexem("Issuer"));
  TZqLexemInfo* validity = tbs->GetLexem("Validity");
  FNotBefore = validity->GetLexem("NotBefore")->GetAsDateTime();
  FNotAfter = validity->GetLexem("NotAfter")->GetAsDateTime();
  FSubjectName.Load(tbs->GetLexem("Subject"));
  FPublicKeyInfo = tbs->GetLexem("SubjectPublicKeyInfo")->GetEncodedData();
  TZqLexemInfo* extensions = tbs->GetLexem("Extensions");
  if (!extensions->GetIsNull()) FExtensionsDer = ElementContents(extensions->GetEncodedData());
  ReadAlgorithm(c.GetLexem("SignatureAlgorithm"), FSigned);
  FSigned.Signature = c.GetLexem("SignatureValue")->GetAsBytes();
  FRawData = std::move(Der);
}

TBytes TZqCertificate::GetRawData() const {
  EnsureReady();
  return FRawData;
}

std::shared_ptr<TZqKey> TZqCertificate::GetKey() const {
  EnsureReady();
  std::lock_guard<std::mutex> lock(Lazy().Lock);
  if (!Lazy().Key) {
    if (FPublicKeyInfo.empty()) throw EZqError(TZqErrorCode::seCertificateNotExists);
    auto key = std::make_shared<TZqKey>();
    key->LoadFromBytes(FPublicKeyInfo);
    Lazy().Key = std::move(key);
  }
  return Lazy().Key;
}

void TZqCertificate::SetPrivateKey(std::shared_ptr<TZqKey> Key) {
  EnsureReady();
  if (!Key || !Key->GetIsPrivate() || FPublicKeyInfo.empty())
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqKey pub;
  pub.LoadFromBytes(FPublicKeyInfo);
  if (!pub.PublicEquals(*Key)) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  std::lock_guard<std::mutex> lock(Lazy().Lock);
  Lazy().Key = std::move(Key);
}

const TZqDistinguishedName& TZqCertificate::GetIssuerName() const {
  EnsureReady();
  return FIssuerName;
}

const TZqDistinguishedName& TZqCertificate::GetSubjectName() const {
  EnsureReady();
  return FSubjectName;
}

std::string TZqCertificate::GetIssuer() const { return NameDisplayText(GetIssuerName()); }

std::string TZqCertificate::GetSubject() const { return NameDisplayText(GetSubjectName()); }

std::string TZqCertificate::GetSerialNumber() const {
  EnsureReady();
  return UpperHex(FSerial);
}

std::string TZqCertificate::GetSubjectKeyIdentifier() const {
  const auto* ski = static_cast<const TZqCertSubjectKeyIdExtension*>(
      GetExtensions().FindExtensionByClass(TZqCertSubjectKeyIdExtension::StaticClass()));
  return ski ? ski->KeyIdentifier : std::string();
}

TDateTime TZqCertificate::GetNotBefore() const {
  EnsureReady();
  return FNotBefore;
}

TDateTime TZqCertificate::GetNotAfter() const {
  EnsureReady();
  return FNotAfter;
}

const TZqExtensions& TZqCertificate::GetExtensions() const {
  EnsureReady();
  std::lock_guard<std::mutex> lock(Lazy().Lock);
  if (!Lazy().Extensions) {
    auto list = std::make_unique<TZqExtensions>();
    if (!FExtensionsDer.empty()) {
      TZqASN1Compiler c;
      if (!c.Parse(asn1_EXTENSIONS_DESC, FExtensionsDer)) Malformed();
      list->Load(c.GetRoot());
    }
    Lazy().Extensions = std::move(list);
  }
  return *Lazy().Extensions;
}

const TZqSignatureAlgorithmIdentifier& TZqCertificate::GetSignatureAlgorithm() const {
  EnsureReady();
  std::lock_guard<std::mutex> lock(Lazy().Lock);
  if (!Lazy().Algorithm) {
    Lazy().Algorithm = MakeSignatureAlgorithm(FSigned);
  }
  return *Lazy().Algorithm;
}

bool TZqCertificate::VerifySignatureWith(const TZqKey& Key) const {
  const TZqSignatureAlgorithmIdentifier* alg;
  try {
    alg = &GetSignatureAlgorithm();
  } catch (const Exception&) {
    return false;
  }
  return VerifySigned(FSigned, *alg, Key);
}

bool TZqCertificate::GetIsSelfIssued() const {
  if (!GetReady()) {
    try {
      EnsureReady();
    } catch (const Exception&) {
      return false;
    }
  }
  return GetReady() && FIssuerName.Equals(&FSubjectName);
}

bool TZqCertificate::GetIsSelfSigned() const {
  if (!GetIsSelfIssued()) return false;
  {
    std::lock_guard<std::mutex> lock(Lazy().Lock);
    if (Lazy().SelfSigned) return *Lazy().SelfSigned;
  }
  bool result = false;
  try {
    TZqKey own;  // the public key even when a private key is linked
    own.LoadFromBytes(FPublicKeyInfo);
    result = VerifySignatureWith(own);
  } catch (const Exception&) {
    result = false;
  }
  std::lock_guard<std::mutex> lock(Lazy().Lock);
  Lazy().SelfSigned = result;
  return result;
}

void TZqCertificate::Sign(TBytes& Signature, std::span<const uint8_t> Data, TZqHashAlgorithm Hash,
                          TZqPaddingMode Padding) const {
  const auto key = GetKey();
  if (!key->GetIsPrivate()) throw EZqError(TZqErrorCode::seCannotSignData);
  key->Sign(Signature, Data, Hash, Padding);
}

bool TZqCertificate::Verify(std::span<const uint8_t> Data, std::span<const uint8_t> Signature,
                            TZqHashAlgorithm Hash, TZqPaddingMode Padding) const {
  return GetKey()->Verify(Data, Signature, Hash, Padding);
}

void TZqCertificate::SignHash(TBytes& Signature, std::span<const uint8_t> Hash,
                              TZqHashAlgorithm HashAlgorithm, TZqPaddingMode Padding) const {
  const auto key = GetKey();
  if (!key->GetIsPrivate()) throw EZqError(TZqErrorCode::seCannotSignData);
  key->SignHash(Signature, Hash, HashAlgorithm, Padding);
}

bool TZqCertificate::VerifyHash(std::span<const uint8_t> Hash, std::span<const uint8_t> Signature,
                                TZqHashAlgorithm HashAlgorithm, TZqPaddingMode Padding) const {
  return GetKey()->VerifyHash(Hash, Signature, HashAlgorithm, Padding);
}

void TZqCertificate::Encrypt(TBytes& Result, std::span<const uint8_t> Data) const {
  GetKey()->Encrypt(Result, Data, TZqPaddingMode::pmPKCS2);
}

void TZqCertificate::Decrypt(TBytes& Result, std::span<const uint8_t> Data) const {
  GetKey()->Decrypt(Result, Data, TZqPaddingMode::pmPKCS2);
}

}  // namespace tvx
