// Object and algorithm identifiers, the signature OID table, PSS and OAEP parameters.
#include "transport/asn1/ZqOIds.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {

namespace {

using H = TZqHashAlgorithm;
using P = TZqPaddingMode;

// Ties a signature OID to its digest and RSA padding. pmNone marks rows without RSA padding, such
// as the DSA and ECDSA ones.
struct TSignatureOId {
  std::string_view OId;
  H Hash;
  P Padding;
};

// First match wins; X25519 is accepted as a signature OID as well.
// clang-format off
constexpr TSignatureOId cSignatureOIds[] = {
  {"1.3.101.112", H::haNone, P::pmNone},
  {"1.3.101.110", H::haNone, P::pmNone},
  {"1.2.840.113549.1.1.5", H::haSHA1, P::pmPKCS1},
  {"1.2.840.10040.4.3", H::haSHA1, P::pmNone},
  {"1.2.840.10045.4.1", H::haSHA1, P::pmNone},
  {"1.2.840.113549.1.1.10", H::haSHA1, P::pmPSS},
  {"1.2.840.113549.1.1.11", H::haSHA2_256, P::pmPKCS1},
  {"2.16.840.1.101.3.4.3.2", H::haSHA2_256, P::pmNone},
  {"1.2.840.10045.4.3.2", H::haSHA2_256, P::pmNone},
  {"1.2.840.113549.1.1.14", H::haSHA2_224, P::pmPKCS1},
  {"2.16.840.1.101.3.4.3.1", H::haSHA2_224, P::pmNone},
  {"1.2.840.10045.4.3.1", H::haSHA2_224, P::pmNone},
  {"1.2.840.113549.1.1.13", H::haSHA2_512, P::pmPKCS1},
  {"1.2.840.10045.4.3.4", H::haSHA2_512, P::pmNone},
  {"1.2.840.113549.1.1.12", H::haSHA2_384, P::pmPKCS1},
  {"1.2.840.10045.4.3.3", H::haSHA2_384, P::pmNone},
  {"1.2.840.113549.1.1.4", H::haMD5, P::pmPKCS1},
  {"1.2.840.113549.1.1.3", H::haMD4, P::pmPKCS1},
  {"1.2.840.113549.1.1.2", H::haMD2, P::pmPKCS1},
};
// clang-format on

// The hash of an AlgorithmIdentifier member: haSHA1 when absent.
H HashOf(TZqLexemInfo* Identifier) {
  if (Identifier->GetIsNull()) return H::haSHA1;
  TZqLexemInfo* alg = Identifier->GetLexem("Algorithm");
  if (alg->GetIsNull()) return H::haSHA1;
  return CipherFactory::OIdToHashAlgorithm(alg->GetAsOId());
}

// Steps shared by PSS and OAEP: the hash, the mask generation function and its hash.
void DecodeHashAndMask(TZqASN1Compiler& C, std::span<const uint8_t> Data,
                       TZqASN1Description Description, H& Hash, H& MGFHash) {
  if (Data.empty()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (!C.Parse(Description, Data)) throw EZqError(TZqErrorCode::seWrongDataFormat);
  // Hash is written before the mask is checked, and the Decode methods rely on that: when a later
  // step throws, they still store the hash read so far.
  Hash = HashOf(C.GetLexem("HashAlgorithm"));
  TZqLexemInfo* mask = C.GetLexem("MaskGenAlgorithm");
  if (!mask->GetIsNull() && mask->GetLexem("Algorithm")->GetAsOId() != cZqMGF1OId)
    throw EZqError(TZqErrorCode::seUnknownMGFId);
  // MGF1 takes a hash AlgorithmIdentifier as its parameters, so HashOf can read them too. An
  // absent mask gives SHA-1, and so does a mask whose parameters are absent.
  MGFHash = mask->GetIsNull() ? H::haSHA1 : HashOf(mask->GetLexem("Parameters"));
}

// Values equal to the SHA-1 defaults are left out, since DER omits defaults and HashOf turns an
// absent member back into haSHA1. With SHA-256 as Hash and SHA-1 as MGFHash, HashAlgorithm is
// written and MaskGenAlgorithm is not.
void EncodeHashAndMask(TZqASN1Compiler& C, H Hash, std::string_view MGFAlgorithm, H MGFHash) {
  if (Hash != H::haSHA1)
    C.GetLexem("HashAlgorithm")
        ->GetLexem("Algorithm")
        ->SetAsOId(CipherFactory::HashAlgorithmToOId(Hash));
  if (MGFHash != H::haSHA1) {
    TZqLexemInfo* mask = C.GetLexem("MaskGenAlgorithm");
    mask->GetLexem("Algorithm")->SetAsOId(MGFAlgorithm);
    mask->GetLexem("Parameters")
        ->GetLexem("Algorithm")
        ->SetAsOId(CipherFactory::HashAlgorithmToOId(MGFHash));
  }
}

void PrepareOrRaise(TZqASN1Compiler& C, TZqASN1Description Description) {
  if (!C.Prepare(Description)) throw EZqError(TZqErrorCode::seWrongDataFormat);
}

}  // namespace

// ---- TZqPSSParams ----

void TZqPSSParams::SetDefaults() {
  HashAlgorithm = H::haSHA1;
  MGFAlgorithm = cZqMGF1OId;
  MGFHashAlgorithm = H::haSHA1;
  SaltLength = 20;
  // 0 stands for an absent trailer: Decode yields it for a null lexem and Encode writes nothing
  // for it.
  TrailerField = 0;
}

void TZqPSSParams::Assign(const TZqPSSParams* Source) {
  if (!Source) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  HashAlgorithm = Source->HashAlgorithm;
  MGFAlgorithm = Source->MGFAlgorithm;
  MGFHashAlgorithm = Source->MGFHashAlgorithm;
  SaltLength = Source->SaltLength;
  TrailerField = Source->TrailerField;
}

void TZqPSSParams::Decode(std::span<const uint8_t> Data) {
  TZqASN1Compiler c;
  // The locals start from the current fields, so a throw before the hash is read, as on empty
  // Data, writes the old hash back. The mask hash needs no such write in the handler, because it
  // is the last value DecodeHashAndMask sets.
  H hash = HashAlgorithm;
  H mgf = MGFHashAlgorithm;
  try {
    DecodeHashAndMask(c, Data, asn1_RSASSA_PSS_PARAMS_DESC, hash, mgf);
  } catch (...) {
    HashAlgorithm = hash;  // fields read before the failure keep their new values
    throw;
  }
  HashAlgorithm = hash;
  MGFHashAlgorithm = mgf;
  TZqLexemInfo* salt = c.GetLexem("SaltLength");
  SaltLength = salt->GetIsNull() ? 20 : static_cast<int32_t>(salt->GetAsInteger());
  TZqLexemInfo* trailer = c.GetLexem("TrailerField");
  TrailerField = trailer->GetIsNull() ? 0 : static_cast<int32_t>(trailer->GetAsInteger());
}

void TZqPSSParams::Encode(TBytes& Data) const {
  TZqASN1Compiler c;
  PrepareOrRaise(c, asn1_RSASSA_PSS_PARAMS_DESC);
  EncodeHashAndMask(c, HashAlgorithm, MGFAlgorithm, MGFHashAlgorithm);
  // A salt of 20 is omitted and Decode restores it from the absent field; a salt of 32 is written
  // out. Data is assigned last, so a throw on the way leaves the caller's buffer as it was.
  if (SaltLength != 20) c.GetLexem("SaltLength")->SetAsInteger(SaltLength);
  if (TrailerField != 0) c.GetLexem("TrailerField")->SetAsInteger(TrailerField);
  Data = c.Build();
}

// ---- TZqOAEPParams ----

void TZqOAEPParams::Assign(const TZqOAEPParams* Source) {
  if (!Source) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  // Goes through the setter so that a label hash cached for the previous hash is dropped.
  SetHashAlgorithm(Source->FHashAlgorithm);
  MGFAlgorithm = Source->MGFAlgorithm;
  MGFHashAlgorithm = Source->MGFHashAlgorithm;
}

// FLabelHash depends on this field, so a real change clears it and GetLabelHash computes it anew.
// Setting the same value keeps the cache.
void TZqOAEPParams::SetHashAlgorithm(TZqHashAlgorithm Value) {
  if (Value == FHashAlgorithm) return;
  FHashAlgorithm = Value;
  FLabelHash.clear();
}

void TZqOAEPParams::GetLabelHash(TBytes& Hash) {
  // An empty FLabelHash means not computed yet. The digest is taken over zero bytes, which is the
  // hash of an empty label, and kept for later calls.
  if (FLabelHash.empty()) {
    auto h = CipherFactory::CreateHash(FHashAlgorithm);
    FLabelHash = h->ComputeHash(std::span<const uint8_t>());
  }
  Hash = FLabelHash;
}

void TZqOAEPParams::Decode(std::span<const uint8_t> Data) {
  TZqASN1Compiler c;
  H hash = FHashAlgorithm;
  H mgf = MGFHashAlgorithm;
  try {
    DecodeHashAndMask(c, Data, asn1_RSAES_OAEP_PARAMS_DESC, hash, mgf);
  } catch (...) {
    SetHashAlgorithm(hash);
    throw;
  }
  SetHashAlgorithm(hash);
  MGFHashAlgorithm = mgf;
}

void TZqOAEPParams::Encode(TBytes& Data) const {
  TZqASN1Compiler c;
  PrepareOrRaise(c, asn1_RSAES_OAEP_PARAMS_DESC);
  EncodeHashAndMask(c, FHashAlgorithm, MGFAlgorithm, MGFHashAlgorithm);
  Data = c.Build();
}

// ---- TZqOId ----

std::unique_ptr<TZqPersistent> TZqOId::Clone() const {
  auto o = std::make_unique<TZqOId>();
  o->Assign(this);
  return o;
}

void TZqOId::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqOId*>(Source);
  // RaiseAssignError has to throw, since src is null here and is dereferenced below.
  if (!src) RaiseAssignError(Source);
  CheckReadOnly();
  if (src == this) return;
  if (OnChanging) OnChanging(*this);
  // Both fields are copied directly, so a friendly name set by hand survives the copy. SetValue
  // would look the name up again.
  FValue = src->FValue;
  FFriendlyName = src->FFriendlyName;
  if (OnChange) OnChange(*this);
}

void TZqOId::CheckReadOnly() const {
  if (FReadOnly) throw EZqError(TZqErrorCode::seChangingReadOnlyObject);
}

void TZqOId::SetValue(std::string_view AValue) {
  CheckReadOnly();
  if (AValue == FValue) return;
  if (OnChanging) OnChanging(*this);
  FValue = AValue;
  // The name follows the value. When the lookup gives nothing, GetFriendlyName falls back to the
  // OID itself.
  FFriendlyName = AValue.empty() ? std::string() : OIdToName(AValue);
  if (OnChange) OnChange(*this);
}

const std::string& TZqOId::GetFriendlyName() const {
  return FFriendlyName.empty() ? FValue : FFriendlyName;
}

void TZqOId::SetFriendlyName(std::string_view Name) {
  CheckReadOnly();
  if (Name == FFriendlyName) return;
  if (OnChanging) OnChanging(*this);
  FFriendlyName = Name;
  std::string oid = NameToOId(Name);
  // A name without a known OID changes just the name and leaves FValue as it stands.
  if (!oid.empty()) FValue = std::move(oid);
  if (OnChange) OnChange(*this);
}

const TZqPersistentClass& TZqOIds::GetItemClassType() const {
  return TZqPersistentClassOf<TZqOId>::Instance();
}

// ---- TZqASN1AlgorithmIdentifier ----

std::unique_ptr<TZqPersistent> TZqASN1AlgorithmIdentifier::Clone() const {
  auto a = std::make_unique<TZqASN1AlgorithmIdentifier>();
  a->Assign(this);
  return a;
}

void TZqASN1AlgorithmIdentifier::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqASN1AlgorithmIdentifier*>(Source);
  if (!src) RaiseAssignError(Source);
  CheckReadOnly();
  if (src == this) return;
  FAlgorithm.Assign(&src->FAlgorithm);
  FParameters = src->FParameters;
  // The hook runs after both fields are in place, because the signature identifier's version reads
  // the OID and may decode FParameters.
  AlgorithmChanged();
}

void TZqASN1AlgorithmIdentifier::SetReadOnly(bool Value) {
  FReadOnly = Value;
  // The nested OID checks its own lock in SetValue and Assign, so both flags must move together.
  FAlgorithm.SetReadOnly(Value);
}

void TZqASN1AlgorithmIdentifier::CheckReadOnly() const {
  if (FReadOnly) throw EZqError(TZqErrorCode::seChangingReadOnlyObject);
}

void TZqASN1AlgorithmIdentifier::SetAlgorithm(const TZqOId& Value) {
  CheckReadOnly();
  FAlgorithm.Assign(&Value);
  AlgorithmChanged();
}

void TZqASN1AlgorithmIdentifier::SetParameters(std::span<const uint8_t> Value) {
  CheckReadOnly();
  FParameters.assign(Value.begin(), Value.end());
  AlgorithmChanged();
}

void TZqASN1AlgorithmIdentifier::Clear() {
  CheckReadOnly();
  FAlgorithm.SetValue("");
  FParameters.clear();
  AlgorithmChanged();
}

void TZqASN1AlgorithmIdentifier::SetRSAEncryption() {
  CheckReadOnly();
  FAlgorithm.SetValue("1.2.840.113549.1.1.1");
  // 05 00 is the DER encoding of NULL, the parameter value that goes with rsaEncryption. It is
  // stored whole, with tag and length.
  FParameters = {0x05, 0x00};
  AlgorithmChanged();
}

void TZqASN1AlgorithmIdentifier::Load(TZqLexemInfo* Lexem) {
  if (!Lexem) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  // Loading works on a locked object too: the lock is lifted for the writes and put back on
  // success and on failure.
  const bool locked = FReadOnly;
  SetReadOnly(false);
  try {
    FAlgorithm.SetValue(Lexem->GetLexem("Algorithm")->GetAsOId());
    TZqLexemInfo* params = Lexem->GetLexem("Parameters");
    if (params->GetIsNull())
      FParameters.clear();
    else
      FParameters = params->GetEncodedData();
    AlgorithmChanged();
  } catch (...) {
    SetReadOnly(locked);
    throw;
  }
  SetReadOnly(locked);
}

const TZqPersistentClass& TZqASN1AlgorithmIdentifiers::GetItemClassType() const {
  return TZqPersistentClassOf<TZqASN1AlgorithmIdentifier>::Instance();
}

// ---- TZqSignatureAlgorithmIdentifier ----

void TZqSignatureAlgorithmIdentifier::AlgorithmChanged() {
  const std::string& oid = FAlgorithm.GetValue();
  const TSignatureOId* found = nullptr;
  for (const auto& row : cSignatureOIds)
    if (row.OId == oid) {
      found = &row;
      break;
    }
  // The lookup is settled before HashAlgorithm and Padding are written, so those two always come
  // from the same row.
  if (!found) throw EZqError(TZqErrorCode::seUnknownHashAlgorithm);
  HashAlgorithm = found->Hash;
  Padding = found->Padding;
  // For PSS the digest named by the parameters ends up in PSSParams, while HashAlgorithm keeps the
  // row's value; empty parameters make Decode throw. Other paddings reset PSSParams, so values
  // from an earlier PSS algorithm do not linger. For example, 1.2.840.113549.1.1.11 gives SHA-256,
  // PKCS#1 padding and a default salt length of 20.
  if (Padding == P::pmPSS)
    PSSParams->Decode(FParameters);
  else
    PSSParams->SetDefaults();
}

}  // namespace tvx
