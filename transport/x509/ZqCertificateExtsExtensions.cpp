// The extension base, the list with its factory, and the certificate extensions.
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {

namespace {

// clang-format off
constexpr std::string_view cKeyUsageNames[] = {
  "Digital Signature", "Non-Repudiation", "Key Encipherment", "Data Encipherment",
  "Key Agreement", "Certificate Signing", "CRL Signing", "Encipher Only", "Decipher Only"};
// clang-format on

const std::string_view cCRLF = "\r\n";
// ReadQualifier and the policy text both compare against these two ids, so a further qualifier
// type needs a branch in each of them.
constexpr std::string_view cCPSQualifier = "1.3.6.1.5.5.7.2.1";
constexpr std::string_view cUserNoticeQualifier = "1.3.6.1.5.5.7.2.2";

// Parses an extension value; a value that does not fit raises seWrongExtensionData.
void ParseValue(TZqASN1Compiler& C, TZqASN1Description Description,
                std::span<const uint8_t> Value) {
  // Raising here keeps the decoders from looking up lexems after a failed parse.
  if (!C.Parse(Description, Value)) throw EZqError(TZqErrorCode::seWrongExtensionData);
}

// Maps an absent optional element to an empty string, which the text methods then treat as nothing
// to print.
std::string LexemText(TZqLexemInfo* Lexem) {
  return Lexem->GetIsNull() ? std::string() : Lexem->GetAsString();
}

// Policy and qualifier ids are stored as plain strings, so a temporary TZqOId is built to look up
// the name.
std::string NameOrOId(std::string_view OId) {
  TZqOId o(OId);
  return o.GetFriendlyName();
}

// Stops a null item with seInvalidInputArgs before a list setter hands it to SetItem.
template <typename T>
std::unique_ptr<T> CheckedItem(std::unique_ptr<T> Value) {
  if (!Value) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return Value;
}

// One qualifier's known forms; an unknown qualifier, or one whose form does not fit its id,
// is kept with its id alone (RFC 5280 4.2.1.4: unknown qualifiers are ignored).
void ReadQualifier(TZqQualifier& Q, TZqLexemInfo* Qualifier) {
  // Leaves before any parsing for other ids, so their contents cannot cause an error.
  if (Q.QualifierId != cCPSQualifier && Q.QualifierId != cUserNoticeQualifier) return;
  TZqASN1Compiler c;
  // The qualifier is parsed a second time from its encoded bytes with a description of the known
  // forms. A failure just returns, in contrast to ParseValue, so one odd qualifier does not make
  // the whole extension fail.
  if (!c.Parse(asn1_POLICY_QUALIFIER_DESC, Qualifier->GetEncodedData())) return;
  TZqLexemInfo* form = c.GetLexem("Qualifier");
  if (Q.QualifierId == cCPSQualifier) {
    // The id and the form found must agree. A CPS id that carries a user notice leaves CPSuri
    // empty.
    if (form->GetName() == "CPSuri") Q.CPSuri = form->GetAsString();
  } else if (form->GetName() == "UserNotice") {
    TZqLexemInfo* ref = form->GetLexem("NoticeRef");
    // The notice reference is optional, and its members are looked up only if it is present.
    // Otherwise Organization stays empty.
    if (!ref->GetIsNull()) Q.Organization = LexemText(ref->GetLexem("Organization"));
    Q.ExplicitText = LexemText(form->GetLexem("ExplicitText"));
  }
}

// The class table in the order extnIDs are compared.
struct TExtensionClassRow {
  std::string_view OId;
  // A function rather than a pointer to the class object, so the object is fetched when a row
  // matches and not while the table is being initialized.
  const TZqCertificateExtensionClass& (*Class)();
};

// clang-format off
const TExtensionClassRow cExtensionClasses[] = {
  {"2.5.29.10", &TZqCertBasicConstraintsExtension::StaticClass},
  {"2.5.29.19", &TZqCertBasicConstraintsExtension::StaticClass},
  {"2.5.29.15", &TZqCertKeyUsageExtension::StaticClass},
  {"2.5.29.37", &TZqCertExtendedKeyUsageExtension::StaticClass},
  {"2.5.29.14", &TZqCertSubjectKeyIdExtension::StaticClass},
  {"2.5.29.35", &TZqCertAuthorityKeyIdExtension::StaticClass},
  {"2.5.29.1", &TZqCertAuthorityKeyIdExtension::StaticClass},
  {"2.5.29.17", &TZqCertSubjectAlternativeNameExtension::StaticClass},
  {"2.5.29.18", &TZqCertIssuerAlternativeNameExtension::StaticClass},
  {"2.5.29.9", &TZqCertSubjectDirectoryAttributesExtension::StaticClass},
  {"2.5.29.32", &TZqCertPoliciesExtension::StaticClass},
  {"2.5.29.33", &TZqCertPolicyMappingsExtension::StaticClass},
  {"2.5.29.31", &TZqCertCRLDistributionPointsExtension::StaticClass},
  {"2.5.29.46", &TZqCertFreshestCRLExtension::StaticClass},
  {"1.3.6.1.5.5.7.1.1", &TZqCertAuthorityInfoAccessExtension::StaticClass},
  {"1.3.6.1.5.5.7.1.11", &TZqCertSubjectInfoAccessExtension::StaticClass},
  {"2.5.29.20", &TZqCRLNumberExtension::StaticClass},
  {"2.5.29.27", &TZqCRLDeltaIndicatorExtension::StaticClass},
  {"2.5.29.28", &TZqCRLIssuingDistributionPointExtension::StaticClass},
  {"2.5.29.21", &TZqCRLReasonCodeExtension::StaticClass},
  {"2.5.29.24", &TZqCRLInvalidityDateExtension::StaticClass},
  {"2.5.29.29", &TZqCRLCertificateIssuerExtension::StaticClass},
  {"1.3.6.1.4.1.11129.2.4.2", &TZqCertSignedCertificateTimestampListExtension::StaticClass},
};
// clang-format on

}  // namespace

// The flag is used as an unchecked index, so cKeyUsageNames must keep the order of TZqKeyUsageFlag
// and Flag must be a declared value.
std::string_view ZqKeyUsageFlagName(TZqKeyUsageFlag Flag) {
  return cKeyUsageNames[static_cast<size_t>(Flag)];
}

// ---- TZqCertificateExtension ----

void TZqCertificateExtension::Init(std::string_view AOId, bool ACritical,
                                   std::span<const uint8_t> AValue) {
  // The id has to be set before DecodeValue runs, because basic constraints and authority key
  // identifier choose their syntax by it.
  OId.SetValue(AOId);
  Critical = ACritical;
  ExtnValue.assign(AValue.begin(), AValue.end());
  // Decodes from the object's own copy, so the caller's buffer is not needed afterwards. The call
  // must reach the derived class's override, which it would not do from a base class constructor.
  DecodeValue(ExtnValue);
}

std::unique_ptr<TZqPersistent> TZqCertificateExtension::Clone() const {
  // The copy is created by the object's own class from id, critical flag and raw value. Decoded
  // fields are not handed over, so changes made to them without updating ExtnValue are not carried
  // into the clone.
  return GetClass().Create(OId.GetValue(), Critical, ExtnValue);
}

// The source may be of a different extension class, since the cast tests the base type alone. Its
// raw value is then decoded with this object's rules and raises an error if it does not fit.
void TZqCertificateExtension::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqCertificateExtension*>(Source);
  if (!src) RaiseAssignError(Source);
  if (src == this) return;
  // Copied before DecodeValue for the same reason as in Init: some decoders look at the id.
  OId.Assign(&src->OId);
  Critical = src->Critical;
  ExtnValue = src->ExtnValue;
  DecodeValue(ExtnValue);
}

// Fallback for classes without a text of their own, and so also for extensions whose id is not in
// the class table.
std::string TZqCertificateExtension::GetValueText() const { return BytesToHex(ExtnValue); }

// ---- TZqExtensions ----

const TZqPersistentClass& TZqExtensions::GetItemClassType() const {
  return TZqPersistentClassOf<TZqCertificateExtension>::Instance();
}

// Replaces the whole list. A null or absent lexem, as in a certificate without extensions, leaves
// it empty.
void TZqExtensions::Load(TZqLexemInfo* Lexem) {
  Clear();
  if (!Lexem || Lexem->GetIsNull()) return;
  for (int32_t i = 0; i < Lexem->GetCount(); ++i) {
    TZqLexemInfo* e = Lexem->GetItem(i);
    const std::string oid = e->GetLexem("ExtnID")->GetAsOId();
    TZqLexemInfo* crit = e->GetLexem("Critical");
    // An omitted critical flag means false, the default in the ASN.1 definition.
    const bool critical = !crit->GetIsNull() && crit->GetAsBoolean();
    const TBytes value = e->GetLexem("ExtnValue")->GetAsBytes();
    // The base class is the starting choice, so an extension with an unlisted id is still kept
    // with its raw value and can be written out or shown as hex.
    const TZqCertificateExtensionClass* cls = &TZqCertificateExtension::StaticClass();
    for (const auto& row : cExtensionClasses)
      if (row.OId == oid) {
        cls = &row.Class();
        break;
      }
    Add(cls->Create(oid, critical, value));
  }
}

TZqCertificateExtension* TZqExtensions::FindExtensionByClass(
    const TZqCertificateExtensionClass& Class) const {
  // Class objects are compared by address, so the match is exact and does not extend to derived
  // classes. With several extensions of one class the first in list order is returned, and null if
  // there is none.
  for (int32_t i = 0; i < GetCount(); ++i)
    if (&GetExtension(i)->GetClass() == &Class) return GetExtension(i);
  return nullptr;
}

// ---- Basic constraints ----

void TZqCertBasicConstraintsExtension::DecodeValue(std::span<const uint8_t> Value) {
  // Two ids lead to this class, and their syntaxes differ. Both must end in the same three fields,
  // so that callers need not know which form was read.
  const bool old = OId.GetValue() == "2.5.29.10";
  TZqASN1Compiler c;
  ParseValue(c,
             old ? asn1_BASIC_CONSTRAINTS_EXTENSION_DESC : asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC,
             Value);
  TZqLexemInfo* info = c.GetLexem("Info");
  if (old) {
    TZqLexemInfo* type = info->GetLexem("SubjectType");
    TBytes bits = type->GetIsNull() ? TBytes() : type->GetAsBytes();
    // The older form states the subject type as a bit string whose top bit means CA: 0x80 gives
    // true, 0x40 or an empty string false.
    IsCA = !bits.empty() && (bits[0] & 0x80) != 0;
  } else {
    TZqLexemInfo* ca = info->GetLexem("CA");
    // The newer form has an optional boolean, and a missing one means the subject is not a CA.
    IsCA = !ca->GetIsNull() && ca->GetAsBoolean();
  }
  TZqLexemInfo* len = info->GetLexem("Len");
  // A limit of 0 is valid and differs from no limit, so presence is stored separately.
  // PathLenConstraint has a meaning only while HasPathLenConstraint is true; otherwise it is set
  // to 0 so that no old value remains.
  HasPathLenConstraint = !len->GetIsNull();
  PathLenConstraint = HasPathLenConstraint ? static_cast<int32_t>(len->GetAsInteger()) : 0;
}

std::string TZqCertBasicConstraintsExtension::GetValueText() const {
  return std::string("Subject Type=") + (IsCA ? "CA" : "End Entity") + "; Path Length Constraint=" +
         (HasPathLenConstraint ? std::to_string(PathLenConstraint) : std::string("None"));
}

// ---- Key usage ----

void TZqCertKeyUsageExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_KEY_USAGE_EXTENSION_DESC, Value);
  // Reset before the test for empty content, so an empty bit string means no usages and not those
  // of an earlier value.
  KeyUsage = {};
  TBytes bits = c.GetLexem("Data")->GetAsBytes();
  if (bits.empty()) return;
  // Bits count from the top of the byte and equal the enum values. The byte 0x06 has bits 5 and 6
  // set, which gives certificate signing and CRL signing.
  for (int b = 0; b < 8; ++b)
    if (bits[0] & (0x80 >> b)) KeyUsage.Include(static_cast<TZqKeyUsageFlag>(b));
  // Decipher only is the ninth flag and lies in a second byte that may be missing.
  if (bits.size() > 1 && (bits[1] & 0x80)) KeyUsage.Include(kfDecipherOnly);
}

std::string TZqCertKeyUsageExtension::GetValueText() const {
  std::string s;
  for (uint8_t f = kfDigitalSignature; f <= kfDecipherOnly; ++f)
    if (KeyUsage.Contains(static_cast<TZqKeyUsageFlag>(f))) {
      if (!s.empty()) s += ", ";
      s += cKeyUsageNames[f];
    }
  return s;
}

// ---- Extended key usage ----

void TZqCertExtendedKeyUsageExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, Value);
  // Clearing after the parse keeps the former usages when the new value is malformed.
  Usages.Clear();
  TZqLexemInfo* usage = c.GetLexem("Usage");
  for (int32_t i = 0; i < usage->GetCount(); ++i)
    Usages.Add(std::make_unique<TZqOId>(usage->GetItem(i)->GetAsOId()));
}

std::string TZqCertExtendedKeyUsageExtension::GetValueText() const {
  std::string s;
  for (int32_t i = 0; i < Usages.GetCount(); ++i) {
    if (i) s += ", ";
    // The dotted id follows the name in parentheses, so the usage can be identified whatever the
    // name lookup yields.
    s += Usages.GetOId(i)->GetFriendlyName() + " (" + Usages.GetOId(i)->GetValue() + ")";
  }
  return s;
}

// ---- Key identifiers ----

void TZqCertSubjectKeyIdExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_SUBJECT_KEY_ID_EXTENSION_DESC, Value);
  // The identifier is stored as hex, in the same form as in the authority key identifier, so the
  // two strings can be compared directly when looking for an issuer.
  KeyIdentifier = BytesToHex(c.GetLexem("Data")->GetAsBytes());
}

void TZqCertAuthorityKeyIdExtension::DecodeValue(std::span<const uint8_t> Value) {
  const bool current = OId.GetValue() == "2.5.29.35";
  TZqASN1Compiler c;
  ParseValue(c,
             current ? asn1_AUTHORITY_KEY_ID_EXTENSION_DESC : asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2,
             Value);
  // The three members are looked up from the root in both syntaxes, so the two descriptions must
  // give them the same names.
  TZqLexemInfo* root = c.GetRoot();
  TZqLexemInfo* key = root->GetLexem("KeyID");
  // Each of the members may be absent; an empty string then overwrites what an earlier value had
  // left.
  KeyIdentifier = key->GetIsNull() ? std::string() : BytesToHex(key->GetAsBytes());
  SerialNumber = LexemText(root->GetLexem("SerialNumber"));
  Issuer.Clear();
  TZqLexemInfo* issuer = root->GetLexem("Issuer");
  if (current) {
    Issuer.Load(issuer);
  } else if (!issuer->GetIsNull()) {
    // Each item is wrapped in a general name with its directory name set, so Issuer has one type
    // for both syntaxes. Value receives the readable form of that name.
    for (int32_t i = 0; i < issuer->GetCount(); ++i) {
      auto g = std::make_unique<TZqGeneralName>();
      g->DirectoryName.Load(issuer->GetItem(i));
      g->Value = g->DirectoryName.GetText();
      Issuer.Add(std::move(g));
    }
  }
}

// The key identifier part is printed even when it is empty, while issuer and serial number are
// left out if missing. The separators therefore stand in front of the optional parts.
std::string TZqCertAuthorityKeyIdExtension::GetValueText() const {
  std::string s = "KeyID=" + KeyIdentifier;
  if (Issuer.GetCount() > 0)
    s += std::string("; ") + std::string(cCRLF) + "Certificate Issuer: " + std::string(cCRLF) +
         Issuer.GetText();
  if (!SerialNumber.empty())
    s += std::string("; ") + std::string(cCRLF) + "Certificate SerialNumber=" + SerialNumber;
  return s;
}

// ---- Policies ----

std::unique_ptr<TZqPersistent> TZqPolicy::Clone() const {
  auto p = std::make_unique<TZqPolicy>();
  p->Assign(this);
  return p;
}

void TZqPolicy::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqPolicy*>(Source);
  if (!src) RaiseAssignError(Source);
  // The id and the qualifier vector are copied by value, so the two policies share nothing
  // afterwards.
  PolicyIdentifier = src->PolicyIdentifier;
  Qualifiers = src->Qualifiers;
}

const TZqPersistentClass& TZqPolicyList::GetItemClassType() const {
  return TZqPersistentClassOf<TZqPolicy>::Instance();
}

void TZqPolicyList::SetPolicy(int32_t Index, std::unique_ptr<TZqPolicy> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

void TZqCertPoliciesExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_CERTIFICATE_POLICIES_EXTENSION_DESC, Value);
  Policies.Clear();
  TZqLexemInfo* list = c.GetLexem("Policies");
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TZqLexemInfo* info = list->GetItem(i);
    auto p = std::make_unique<TZqPolicy>();
    p->PolicyIdentifier = info->GetLexem("Identifier")->GetAsOId();
    TZqLexemInfo* quals = info->GetLexem("Qualifiers");
    // The null test in the loop condition covers a policy without qualifiers, which is then stored
    // with an empty vector.
    for (int32_t j = 0; !quals->GetIsNull() && j < quals->GetCount(); ++j) {
      TZqQualifier q;
      // The id must be set before ReadQualifier is called, because it decides which form is
      // accepted. The qualifier is stored even if nothing more could be read from it.
      q.QualifierId = quals->GetItem(j)->GetLexem("QualifierId")->GetAsOId();
      ReadQualifier(q, quals->GetItem(j)->GetLexem("Qualifier"));
      p->Qualifiers.push_back(std::move(q));
    }
    Policies.Add(std::move(p));
  }
}

std::string TZqCertPoliciesExtension::GetValueText() const {
  std::string s;
  const std::string crlf(cCRLF);
  // Policies and qualifiers are numbered from 1 in the text, so "[1,2]" marks the second qualifier
  // of the first policy.
  for (int32_t n = 1; n <= Policies.GetCount(); ++n) {
    const TZqPolicy& p = *Policies.GetPolicy(n - 1);
    if (n > 1) s += "; " + crlf;
    s += "[" + std::to_string(n) + "]Certificate Policy: " + crlf +
         "Policy Identifier=" + NameOrOId(p.PolicyIdentifier);
    for (size_t m = 1; m <= p.Qualifiers.size(); ++m) {
      const TZqQualifier& q = p.Qualifiers[m - 1];
      s += "; " + crlf + "[" + std::to_string(n) + "," + std::to_string(m) +
           "]Policy Qualifier Info: " + crlf + "Policy Qualifier Id=" + NameOrOId(q.QualifierId) +
           "; Qualifier: ";
      // For an unknown id nothing follows "Qualifier: ", matching what ReadQualifier keeps.
      if (q.QualifierId == cCPSQualifier) {
        s += q.CPSuri;
      } else if (q.QualifierId == cUserNoticeQualifier) {
        if (!q.Organization.empty()) s += "Organization=" + q.Organization + "; ";
        s += "Explicit Text=" + q.ExplicitText;
      }
    }
  }
  return s;
}

// ---- Policy mappings ----

std::unique_ptr<TZqPersistent> TZqPolicyMapping::Clone() const {
  auto m = std::make_unique<TZqPolicyMapping>();
  m->Assign(this);
  return m;
}

void TZqPolicyMapping::Assign(const TZqPersistent* Source) {
  // A source of another type ends in RaiseAssignError, which must not return because src is used
  // right after it.
  auto* src = dynamic_cast<const TZqPolicyMapping*>(Source);
  if (!src) RaiseAssignError(Source);
  IssuerDomainPolicy.Assign(&src->IssuerDomainPolicy);
  SubjectDomainPolicy.Assign(&src->SubjectDomainPolicy);
}

const TZqPersistentClass& TZqPolicyMappingList::GetItemClassType() const {
  return TZqPersistentClassOf<TZqPolicyMapping>::Instance();
}

void TZqPolicyMappingList::SetMapping(int32_t Index, std::unique_ptr<TZqPolicyMapping> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

void TZqCertPolicyMappingsExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_POLICY_MAPPINGS_EXTENSION_DESC, Value);
  // The mappings are replaced as a whole, and only once the new value has been parsed.
  PolicyMappings.Clear();
  TZqLexemInfo* list = c.GetLexem("PolicyMappings");
  // The first id of a pair is the issuer's policy and the second the subject's. Both are passed as
  // strings, so swapping them would compile and reverse the mapping.
  for (int32_t i = 0; i < list->GetCount(); ++i)
    PolicyMappings.Add(std::make_unique<TZqPolicyMapping>(
        list->GetItem(i)->GetLexem("IssuerDomainPolicy")->GetAsOId(),
        list->GetItem(i)->GetLexem("SubjectDomainPolicy")->GetAsOId()));
}

std::string TZqCertPolicyMappingsExtension::GetValueText() const {
  std::string s;
  for (int32_t i = 0; i < PolicyMappings.GetCount(); ++i) {
    const TZqPolicyMapping& m = *PolicyMappings.GetMapping(i);
    if (i) s += "; " + std::string(cCRLF);
    s += "Issuer Domain Policy=" + m.IssuerDomainPolicy.GetFriendlyName() +
         ", Subject Domain Policy=" + m.SubjectDomainPolicy.GetFriendlyName();
  }
  return s;
}

// ---- Alternative names, directory attributes ----

void TZqCertAlternativeNameExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_ALTERNATIVE_NAME_EXTENSION_DESC, Value);
  // Names of an earlier value are dropped after a successful parse and before the new ones are
  // loaded.
  Names.Clear();
  Names.Load(c.GetLexem("GeneralNames"));
}

void TZqCertSubjectDirectoryAttributesExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC, Value);
  Attributes.Load(c.GetLexem("Attributes"));
}

std::string TZqCertSubjectDirectoryAttributesExtension::GetValueText() const {
  std::string s;
  for (int32_t i = 0; i < Attributes.GetCount(); ++i) {
    const TZqPKCS7Attribute& a = *Attributes.GetAttribute(i);
    if (i) s += "; " + std::string(cCRLF);
    s += a.OId.GetFriendlyName() + ": ";
    // An attribute is itself a list of values. These are joined by commas, while attributes are
    // separated by a semicolon and a line break; an attribute without values shows just its name
    // and a colon.
    for (int32_t j = 0; j < a.GetCount(); ++j) {
      if (j) s += ", ";
      s += a.GetValue(j)->GetValueText();
    }
  }
  return s;
}

}  // namespace tvx
