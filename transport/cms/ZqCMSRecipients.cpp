// CMS recipients and recipient infos (RFC 5652 section 6.2). Key transport takes part in
// encryption; key agreement, KEK and password records are read, kept and written back.
// The kinds other than key transport are [1] to [4] IMPLICIT alternatives, as RFC 5652
// tags them; the user keying material stays [1] EXPLICIT and is written only when present.
#include "transport/cms/ZqCMSInternal.h"

namespace tvx {

// ---- TZqCMSRecipient ----

std::unique_ptr<TZqCMSRecipient> TZqCMSRecipient::CreateForCertificateType(
    TZqCMSSubjectIdentifierType AIdentifierType, std::shared_ptr<TZqCertificate> ACertificate) {
  auto r = std::make_unique<TZqCMSRecipient>();
  r->IdentifierType = AIdentifierType;
  r->Certificate = std::move(ACertificate);
  return r;
}

std::unique_ptr<TZqCMSRecipient> TZqCMSRecipient::CreateForCertificate(
    std::shared_ptr<TZqCertificate> ACertificate) {
  return CreateForCertificateType(sitIssuerAndSerialNumber, std::move(ACertificate));
}

void TZqCMSRecipient::Init(TZqCMSSubjectIdentifierType AIdentifierType,
                           std::shared_ptr<TZqCertificate> ACertificate) {
  if (!ACertificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  IdentifierType = AIdentifierType;
  Certificate = std::move(ACertificate);
}

void TZqCMSRecipient::InitIssuerSerial(std::shared_ptr<TZqCertificate> ACertificate) {
  Init(sitIssuerAndSerialNumber, std::move(ACertificate));
}

// ---- TZqCMSRecipientInfo ----

void TZqCMSRecipientInfo::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqCMSRecipientInfo*>(Source);
  if (!src) RaiseAssignError(Source);
  if (src == this) return;
  RecipientInfoType = src->RecipientInfoType;
  KeyEncryptionAlgorithm.Assign(&src->KeyEncryptionAlgorithm);
  EncryptedKey = src->EncryptedKey;
  if (typeid(*src) == typeid(*this)) AssignOwn(*src);
}

int32_t TZqCMSRecipientInfo::GetVersion() const {
  throw EZqError(TZqErrorCode::seInvalidRecipientInfo);
}

TZqLexemInfo* TZqCMSRecipientInfo::Alternative(TZqLexemInfo* Lexem, std::string_view Name) {
  TZqLexemInfo* alt = Lexem ? Lexem->GetSelected() : nullptr;
  if (!alt || !CMSSameText(alt->GetName(), Name))
    throw EZqError(TZqErrorCode::seInvalidRecipientInfo);
  return alt;
}

void TZqCMSRecipientInfo::EncodeCommon(TZqASN1Compiler& Compiler, TZqLexemInfo* Root) const {
  (void)Compiler;
  CMSWriteAlgorithm(Root->GetLexem("KeyEncryptionAlgorithm"), KeyEncryptionAlgorithm);
}

namespace {

template <typename T>
std::unique_ptr<TZqPersistent> CloneOf(const T& Source) {
  auto r = std::make_unique<T>();
  r->Assign(&Source);
  return r;
}

}  // namespace

// ---- Key transport ----

std::unique_ptr<TZqPersistent> TZqCMSKeyTransRecipientInfo::Clone() const { return CloneOf(*this); }

void TZqCMSKeyTransRecipientInfo::AssignOwn(const TZqCMSRecipientInfo& Source) {
  RecipientIdentifier.Assign(
      &static_cast<const TZqCMSKeyTransRecipientInfo&>(Source).RecipientIdentifier);
}

int32_t TZqCMSKeyTransRecipientInfo::GetVersion() const {
  if (RecipientIdentifier.IdentifierType == sitIssuerAndSerialNumber) return 0;
  if (RecipientIdentifier.IdentifierType == sitSubjectKeyIdentifier) return 2;
  throw EZqError(TZqErrorCode::seInvalidIdentifierType);
}

void TZqCMSKeyTransRecipientInfo::InitWithKey(const TZqCMSRecipient* Recipient,
                                              std::span<const uint8_t> AEncryptedKey) {
  if (!Recipient) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  RecipientIdentifier.Init(Recipient->IdentifierType, Recipient->Certificate.get());
  KeyEncryptionAlgorithm.SetRSAEncryption();
  EncryptedKey.assign(AEncryptedKey.begin(), AEncryptedKey.end());
}

void TZqCMSKeyTransRecipientInfo::Decode(TZqLexemInfo* Lexem) {
  TZqLexemInfo* r = Alternative(Lexem, "ktri");
  RecipientIdentifier.Decode(r->GetLexem("RecipientIdentifier"));
  KeyEncryptionAlgorithm.Load(r->GetLexem("KeyEncryptionAlgorithm"));
  EncryptedKey = r->GetLexem("EncryptedKey")->GetAsBytes();
}

void TZqCMSKeyTransRecipientInfo::Encode(TBytes& Der) const {
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_KEY_TRANS_RECIPIENT_INFO_DESC);
  TZqLexemInfo* root = c.GetRoot();
  root->GetLexem("Version")->SetAsInteger(GetVersion());
  TBytes rid;
  RecipientIdentifier.Encode(rid);
  root->GetLexem("RecipientIdentifier")->SetEncodedData(rid);
  EncodeCommon(c, root);
  root->GetLexem("EncryptedKey")->SetAsBytes(EncryptedKey);
  Der = c.Build();
}

// ---- Key agreement ----

std::unique_ptr<TZqPersistent> TZqCMSKeyAgreeRecipientInfo::Clone() const { return CloneOf(*this); }

void TZqCMSKeyAgreeRecipientInfo::AssignOwn(const TZqCMSRecipientInfo& Source) {
  const auto& src = static_cast<const TZqCMSKeyAgreeRecipientInfo&>(Source);
  RecipientIdentifier.Assign(&src.RecipientIdentifier);
  Originator.Assign(&src.Originator);
  Ukm = src.Ukm;
}

void TZqCMSKeyAgreeRecipientInfo::Decode(TZqLexemInfo* Lexem) {
  TZqLexemInfo* r = Alternative(Lexem, "kari");
  Originator.Decode(r->GetLexem("Originator"));
  TZqLexemInfo* ukm = r->GetLexem("Ukm");
  Ukm = ukm->GetIsNull() ? TBytes{} : ukm->GetAsBytes();
  KeyEncryptionAlgorithm.Load(r->GetLexem("KeyEncryptionAlgorithm"));
  TZqLexemInfo* keys = r->GetLexem("RecipientEncryptedKeys");
  if (keys->GetCount() > 1) throw EZqError(TZqErrorCode::seWrongDataFormat);
  if (keys->GetCount() == 1) {
    RecipientIdentifier.Decode(keys->GetItem(0)->GetLexem("Rid"));
    EncryptedKey = keys->GetItem(0)->GetLexem("EncryptedKey")->GetAsBytes();
  }
}

void TZqCMSKeyAgreeRecipientInfo::Encode(TBytes& Der) const {
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_KEY_AGREE_RECIPIENT_INFO_DESC);
  TZqLexemInfo* root = c.GetRoot();
  root->GetLexem("Version")->SetAsInteger(GetVersion());
  TBytes originator;
  Originator.Encode(originator);
  root->GetLexem("Originator")->SetEncodedData(originator);
  // An absent ukm stays absent: an empty one would change the key derivation's input.
  if (!Ukm.empty()) root->GetLexem("Ukm")->SetAsBytes(Ukm);
  EncodeCommon(c, root);
  TZqLexemInfo* keys = root->GetLexem("RecipientEncryptedKeys");
  keys->SetCount(1);
  TBytes rid;
  RecipientIdentifier.Encode(rid);
  keys->GetItem(0)->GetLexem("Rid")->SetEncodedData(rid);
  keys->GetItem(0)->GetLexem("EncryptedKey")->SetAsBytes(EncryptedKey);
  Der = c.Build();
}

// ---- KEK ----

std::unique_ptr<TZqPersistent> TZqCMSKEKRecipientInfo::Clone() const { return CloneOf(*this); }

void TZqCMSKEKRecipientInfo::AssignOwn(const TZqCMSRecipientInfo& Source) {
  const auto& src = static_cast<const TZqCMSKEKRecipientInfo&>(Source);
  KeyIdentifier = src.KeyIdentifier;
  Date = src.Date;
}

void TZqCMSKEKRecipientInfo::Decode(TZqLexemInfo* Lexem) {
  TZqLexemInfo* r = Alternative(Lexem, "kekri");
  TZqLexemInfo* id = r->GetLexem("KEKIdentifier");
  KeyIdentifier = id->GetLexem("KeyIdentifier")->GetAsBytes();
  TZqLexemInfo* date = id->GetLexem("Date");
  Date = date->GetIsNull() ? 0 : date->GetAsDateTime();
  KeyEncryptionAlgorithm.Load(r->GetLexem("KeyEncryptionAlgorithm"));
  EncryptedKey = r->GetLexem("EncryptedKey")->GetAsBytes();
}

void TZqCMSKEKRecipientInfo::Encode(TBytes& Der) const {
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_KEK_RECIPIENT_INFO_DESC);
  TZqLexemInfo* root = c.GetRoot();
  root->GetLexem("Version")->SetAsInteger(GetVersion());
  TZqLexemInfo* id = root->GetLexem("KEKIdentifier");
  id->GetLexem("KeyIdentifier")->SetAsBytes(KeyIdentifier);
  if (Date != 0) id->GetLexem("Date")->SetAsDateTime(Date);
  EncodeCommon(c, root);
  root->GetLexem("EncryptedKey")->SetAsBytes(EncryptedKey);
  Der = c.Build();
}

// ---- Password ----

std::unique_ptr<TZqPersistent> TZqCMSPasswordRecipientInfo::Clone() const { return CloneOf(*this); }

void TZqCMSPasswordRecipientInfo::AssignOwn(const TZqCMSRecipientInfo& Source) {
  KeyDerivationAlgorithm.Assign(
      &static_cast<const TZqCMSPasswordRecipientInfo&>(Source).KeyDerivationAlgorithm);
}

void TZqCMSPasswordRecipientInfo::Decode(TZqLexemInfo* Lexem) {
  TZqLexemInfo* r = Alternative(Lexem, "pwri");
  TZqLexemInfo* kdf = r->GetLexem("KeyDerivationAlgorithm");
  if (kdf->GetIsNull())
    KeyDerivationAlgorithm.Clear();
  else
    KeyDerivationAlgorithm.Load(kdf);
  KeyEncryptionAlgorithm.Load(r->GetLexem("KeyEncryptionAlgorithm"));
  EncryptedKey = r->GetLexem("EncryptedKey")->GetAsBytes();
}

void TZqCMSPasswordRecipientInfo::Encode(TBytes& Der) const {
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_PASSWORD_RECIPIENT_INFO_DESC);
  TZqLexemInfo* root = c.GetRoot();
  root->GetLexem("Version")->SetAsInteger(GetVersion());
  if (!KeyDerivationAlgorithm.GetAlgorithm().GetValue().empty())
    CMSWriteAlgorithm(root->GetLexem("KeyDerivationAlgorithm"), KeyDerivationAlgorithm);
  EncodeCommon(c, root);
  root->GetLexem("EncryptedKey")->SetAsBytes(EncryptedKey);
  Der = c.Build();
}

// ---- TZqCMSRecipientInfos ----

const TZqPersistentClass& TZqCMSRecipientInfos::GetItemClassType() const {
  return TZqPersistentClassOf<TZqCMSRecipientInfo>::Instance();
}

TZqCMSRecipientInfo* TZqCMSRecipientInfos::GetRecipientInfo(int32_t Index) const {
  auto* r = dynamic_cast<TZqCMSRecipientInfo*>(GetItem(Index));
  if (!r) throw EZqError(TZqErrorCode::seInvalidObjectClass);
  return r;
}

void TZqCMSRecipientInfos::SetRecipientInfo(int32_t Index,
                                            std::unique_ptr<TZqCMSRecipientInfo> Item) {
  SetItem(Index, std::move(Item));
}

}  // namespace tvx
