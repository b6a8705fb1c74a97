// The texts of the ASN.1 templates: the named sub-templates that other templates include, and
// one text per TZqASN1Description.
#include "transport/asn1/ZqASN1Internal.h"

namespace tvx {

namespace {

// clang-format off
constexpr TZqASN1SubTemplateText cSubTemplates[] = {
  {"AlgorithmIdentifier", "SEQ {Algorithm OID, Parameters OPTIONAL ANY}"},
  {"Name", "SEQ OF Attrs SET OF Attr SEQ {AttrType OID, AttrValue ANY}"},
  {"GeneralName",
   "CHOICE {"
   " OtherName [0] IMPLICIT SEQ {TypeId OID, Value [0] ANY},"
   " Rfc822Name [1] IMPLICIT IA5STR,"
   " DNSName [2] IMPLICIT IA5STR,"
   " X400Address [3] IMPLICIT SEQ {ANY},"
   " DirectoryName [4] Name,"
   " EdiPartyName [5] IMPLICIT SEQ {NameAssigner OPTIONAL [0] ANY, PartyName [1] ANY},"
   " URL [6] IMPLICIT IA5STR,"
   " IPAddress [7] IMPLICIT OCTSTR,"
   " RegisteredID [8] IMPLICIT OID}"},
  // CMS (RFC 5652) building blocks.
  {"CMSAttribute", "SEQ {Type OID, Values SET OF Value ANY}"},
  {"CMSIssuerAndSerialNumber", "SEQ {Issuer Name, SerialNumber INT}"},
  {"CMSSignerIdentifier",
   "CHOICE {IssuerAndSerialNumber CMSIssuerAndSerialNumber,"
   " SubjectKeyIdentifier [0] IMPLICIT OCTSTR}"},
  {"CMSKeyId",
   "SEQ {SubjectKeyIdentifier OCTSTR, Date OPTIONAL GENTIME,"
   " OtherKeyAttribute OPTIONAL SEQ {KeyAttrId OID, KeyAttr OPTIONAL ANY}}"},
  {"CMSCertificateChoice",
   "CHOICE {Certificate SEQ {Parts ARRAY OF Part ANY},"
   " ExtendedCertificate [0] IMPLICIT SEQ {Parts ARRAY OF Part ANY},"
   " v1AttrCert [1] IMPLICIT SEQ {Parts ARRAY OF Part ANY},"
   " v2AttrCert [2] IMPLICIT SEQ {Parts ARRAY OF Part ANY},"
   " Other [3] IMPLICIT SEQ {Parts ARRAY OF Part ANY}}"},
  {"CMSCrlChoice",
   "CHOICE {Crl SEQ {Parts ARRAY OF Part ANY}, Other [1] IMPLICIT SEQ {Parts ARRAY OF Part ANY}}"},
  {"CMSSignerInfo",
   "SEQ {Version INT, Sid CMSSignerIdentifier, DigestAlgorithm AlgorithmIdentifier,"
   " SignedAttrs OPTIONAL [0] IMPLICIT SET OF Attribute CMSAttribute,"
   " SignatureAlgorithm AlgorithmIdentifier, Signature OCTSTR,"
   " UnsignedAttrs OPTIONAL [1] IMPLICIT SET OF Attribute CMSAttribute}"},
  {"CMSKeyTrans",
   "SEQ {Version INT, RecipientIdentifier CMSSignerIdentifier,"
   " KeyEncryptionAlgorithm AlgorithmIdentifier, EncryptedKey OCTSTR}"},
  {"CMSKeyAgree",
   "SEQ {Version INT,"
   " Originator [0] CHOICE {IssuerAndSerialNumber CMSIssuerAndSerialNumber,"
   "  SubjectKeyIdentifier [0] IMPLICIT OCTSTR,"
   "  PublicKey [1] IMPLICIT SEQ {Algorithm AlgorithmIdentifier, PublicKey BITSTR}},"
   " Ukm OPTIONAL [1] OCTSTR, KeyEncryptionAlgorithm AlgorithmIdentifier,"
   " RecipientEncryptedKeys SEQ OF RecipientEncryptedKey SEQ {"
   "  Rid CHOICE {IssuerAndSerialNumber CMSIssuerAndSerialNumber, KeyId [0] IMPLICIT CMSKeyId},"
   "  EncryptedKey OCTSTR}}"},
  {"CMSKEK",
   "SEQ {Version INT,"
   " KEKIdentifier SEQ {KeyIdentifier OCTSTR, Date OPTIONAL GENTIME,"
   "  OtherKeyAttribute OPTIONAL SEQ {KeyAttrId OID, KeyAttr OPTIONAL ANY}},"
   " KeyEncryptionAlgorithm AlgorithmIdentifier, EncryptedKey OCTSTR}"},
  {"CMSPassword",
   "SEQ {Version INT, KeyDerivationAlgorithm OPTIONAL [0] IMPLICIT AlgorithmIdentifier,"
   " KeyEncryptionAlgorithm AlgorithmIdentifier, EncryptedKey OCTSTR}"},
  {"CMSRecipientInfo",
   "CHOICE {ktri CMSKeyTrans, kari [1] IMPLICIT CMSKeyAgree, kekri [2] IMPLICIT CMSKEK,"
   " pwri [3] IMPLICIT CMSPassword, ori [4] IMPLICIT SEQ {OriType OID, OriValue ANY}}"},
};

// An X.509 certificate (RFC 5280 4.1); the engine's own tests use it too.
constexpr std::string_view cCertificateText =
  "SEQ {"
  " TBSCertificate SEQ {"
  "  Version OPTIONAL [0] INT,"
  "  SerialNumber INT,"
  "  Signature AlgorithmIdentifier,"
  "  Issuer Name,"
  "  Validity SEQ {NotBefore CHOICE {UTCTIME, GENTIME}, NotAfter CHOICE {UTCTIME, GENTIME}},"
  "  Subject Name,"
  "  SubjectPublicKeyInfo SEQ {Algorithm AlgorithmIdentifier, PublicKey BITSTR},"
  "  IssuerUniqueID OPTIONAL [1] IMPLICIT BITSTR,"
  "  SubjectUniqueID OPTIONAL [2] IMPLICIT BITSTR,"
  "  Extensions OPTIONAL [3] SEQ OF Extension SEQ {ExtnID OID, Critical OPTIONAL BOOL,"
  "   ExtnValue OCTSTR}},"
  " SignatureAlgorithm AlgorithmIdentifier,"
  " SignatureValue BITSTR}";

struct TDescriptionText {
  TZqASN1Description Description;
  std::string_view Text;
};

constexpr TDescriptionText cDescriptions[] = {
  {asn1_GENERIC_DESC, "ANY"},
  {asn1_TEST_CERTIFICATE_DESC, cCertificateText},
  {asn1_TEST_ATTR_AND_VALUE_DESC, "AttrType OID, AttrValue ANY"},
  {asn1_TEST_GENERAL_NAMES_DESC, "SEQ OF Name GeneralName"},
  {asn1_TEST_ALGORITHM_LIST_DESC, "[2] IMPLICIT SET OF Algorithm AlgorithmIdentifier"},
  {asn1_TEST_STREAM_CONTENT_DESC, "SEQ {ContentType OID, Content OPTIONAL [0] OCTSTR}"},
  {asn1_RSASSA_PSS_PARAMS_DESC,
   "SEQ {"
   " HashAlgorithm OPTIONAL [0] SEQ {Algorithm OID, Parameters OPTIONAL ANY},"
   " MaskGenAlgorithm OPTIONAL [1] SEQ {Algorithm OID,"
   "  Parameters OPTIONAL SEQ {Algorithm OID, Parameters OPTIONAL ANY}},"
   " SaltLength OPTIONAL [2] INT,"
   " TrailerField OPTIONAL [3] INT}"},
  {asn1_RSAES_OAEP_PARAMS_DESC,
   "SEQ {"
   " HashAlgorithm OPTIONAL [0] SEQ {Algorithm OID, Parameters OPTIONAL ANY},"
   " MaskGenAlgorithm OPTIONAL [1] SEQ {Algorithm OID,"
   "  Parameters OPTIONAL SEQ {Algorithm OID, Parameters OPTIONAL ANY}},"
   " PSourceAlgorithm OPTIONAL [2] ANY}"},
  {asn1_ATTR_AND_VALUE_DESC, "AttrType OID, AttrValue ANY"},
  {asn1_ATTRIBUTE_DESC, "SEQ {Type OID, Values SET OF Value ANY}"},
  {asn1_ATTRIBUTES_DESC, "SET OF Attribute SEQ {Type OID, Values SET OF Value ANY}"},
  {asn1_RDN_FORMAT, "SET OF Attr SEQ {AttrType OID, AttrValue ANY}"},
  {asn1_DISTINGUISHED_NAME_FORMAT, "SEQ OF Attrs SET OF Attr SEQ {AttrType OID, AttrValue ANY}"},
  {asn1_DISTINGUISHED_NAMES, "Names Name"},
  {asn1_EXTENSIONS_DESC,
   "SEQ OF Extension SEQ {ExtnID OID, Critical OPTIONAL BOOL, ExtnValue OCTSTR}"},
  {asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, "Info SEQ {CA OPTIONAL BOOL, Len OPTIONAL INT}"},
  {asn1_BASIC_CONSTRAINTS_EXTENSION_DESC,
   "Info SEQ {SubjectType OPTIONAL BITSTR, Len OPTIONAL INT}"},
  {asn1_KEY_USAGE_EXTENSION_DESC, "Data BITSTR"},
  {asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, "Usage SEQ OF ID OID"},
  {asn1_SUBJECT_KEY_ID_EXTENSION_DESC, "Data OCTSTR"},
  {asn1_AUTHORITY_KEY_ID_EXTENSION_DESC,
   "SEQ {KeyID OPTIONAL [0] IMPLICIT OCTSTR,"
   " Issuer OPTIONAL [1] IMPLICIT SEQ OF Name GeneralName,"
   " SerialNumber OPTIONAL [2] IMPLICIT INT}"},
  {asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2,
   "SEQ {KeyID OPTIONAL [0] IMPLICIT OCTSTR,"
   " Issuer OPTIONAL [1] IMPLICIT SEQ OF DirectoryName Name,"
   " SerialNumber OPTIONAL [2] IMPLICIT INT}"},
  // A qualifier is kept as ANY so that an unknown one is skipped, not fatal; its known forms
  // are read with asn1_POLICY_QUALIFIER_DESC.
  {asn1_CERTIFICATE_POLICIES_EXTENSION_DESC,
   "Policies SEQ OF PolicyInformation SEQ {Identifier OID,"
   " Qualifiers OPTIONAL SEQ OF PolicyQualifierInfo SEQ {QualifierId OID, Qualifier ANY}}"},
  {asn1_POLICY_QUALIFIER_DESC,
   "Qualifier CHOICE {CPSuri IA5STR,"
   " UserNotice SEQ {"
   "  NoticeRef OPTIONAL SEQ {Organization CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR},"
   "   NoticeNumbers SEQ OF Number INT},"
   "  ExplicitText OPTIONAL CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR}}}"},
  {asn1_POLICY_MAPPINGS_EXTENSION_DESC,
   "PolicyMappings SEQ OF Mapping SEQ {IssuerDomainPolicy OID, SubjectDomainPolicy OID}"},
  {asn1_ALTERNATIVE_NAME_EXTENSION_DESC, "GeneralNames SEQ OF Name GeneralName"},
  {asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC,
   "Attributes SEQ OF Attribute SEQ {Type OID, Values SET OF Value ANY}"},
  {asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC,
   "CRLDistributionPoints SEQ OF Point SEQ {"
   " DistributionPoint OPTIONAL [0] CHOICE {"
   "  FullName [0] IMPLICIT SEQ OF Name GeneralName,"
   "  NameRelativeToCRLIssuer [1] IMPLICIT SET OF Attr SEQ {AttrType OID, AttrValue ANY}},"
   " Reasons OPTIONAL [1] IMPLICIT BITSTR,"
   " CRLIssuer OPTIONAL [2] IMPLICIT SEQ OF Name GeneralName}"},
  {asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC,
   "AuthorityInfoAccess SEQ OF AccessDescription SEQ {AccessMethod OID,"
   " AccessLocation GeneralName}"},
  {asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC,
   "SubjectInfoAccess SEQ OF AccessDescription SEQ {AccessMethod OID,"
   " AccessLocation GeneralName}"},
  {asn1_CRL_NUMBER_EXTENSION_DESC, "CRLNumber INT"},
  {asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC,
   "IssuingDistributionPoint SEQ {"
   " DistributionPoint OPTIONAL [0] CHOICE {"
   "  FullName [0] IMPLICIT SEQ OF Name GeneralName,"
   "  NameRelativeToCRLIssuer [1] IMPLICIT SET OF Attr SEQ {AttrType OID, AttrValue ANY}},"
   " OnlyContainsUserCerts OPTIONAL [1] IMPLICIT BOOL,"
   " OnlyContainsCACerts OPTIONAL [2] IMPLICIT BOOL,"
   " OnlySomeReasons OPTIONAL [3] IMPLICIT BITSTR,"
   " IndirectCRL OPTIONAL [4] IMPLICIT BOOL,"
   " OnlyContainsAttributeCerts OPTIONAL [5] IMPLICIT BOOL}"},
  {asn1_CRL_REASON_EXTENSION_DESC, "CRLReason ENUM"},
  {asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC, "InvalidityDate CHOICE {UTCTIME, GENTIME}"},
  {asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC, "CertificateIssuer SEQ OF Name GeneralName"},
  {asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC, "OCTSTR"},
  {asn1_CERTIFICATE_DESC, cCertificateText},
  {asn1_CERTIFICATE_LIST_DESC,
   "SEQ {"
   " TBSCertList SEQ {"
   "  Version OPTIONAL INT,"
   "  Signature AlgorithmIdentifier,"
   "  Issuer Name,"
   "  ThisUpdate CHOICE {UTCTIME, GENTIME},"
   "  NextUpdate OPTIONAL CHOICE {UTCTIME, GENTIME},"
   "  RevokedCertificates OPTIONAL SEQ OF RevokedCertificate SEQ {UserCertificate INT,"
   "   RevocationDate CHOICE {UTCTIME, GENTIME},"
   "   CrlEntryExtensions OPTIONAL SEQ OF Extension SEQ {ExtnID OID, Critical OPTIONAL BOOL,"
   "    ExtnValue OCTSTR}},"
   "  CrlExtensions OPTIONAL [0] SEQ OF Extension SEQ {ExtnID OID, Critical OPTIONAL BOOL,"
   "   ExtnValue OCTSTR}},"
   " SignatureAlgorithm AlgorithmIdentifier,"
   " SignatureValue BITSTR}"},
  // CMS identifiers, attributes, signer and recipient infos, messages.
  {asn1_ISSUER_AND_SERIAL_NUMBER_DESC, "CMSIssuerAndSerialNumber"},
  {asn1_SUBJECT_KEY_IDENTIFIER_DESC, "[0] IMPLICIT OCTSTR"},
  {asn1_RECIPIENT_KEY_IDENTIFIER_DESC, "[0] IMPLICIT CMSKeyId"},
  {asn1_PUBLIC_KEY_DESC, "[1] IMPLICIT SEQ {Algorithm AlgorithmIdentifier, PublicKey BITSTR}"},
  {asn1_SMIME_ATTRIBUTE_DESC, "Attrs SEQ OF Attr SEQ {AttrType OID, AttrValue OPTIONAL ANY}"},
  {asn1_SIGNER_INFO_DESC, "CMSSignerInfo"},
  {asn1_SIGNED_DATA_DESC,
   "SEQ {ContentType OID,"
   " Content [0] SEQ {Version INT, DigestAlgorithms SET OF Algorithm AlgorithmIdentifier,"
   "  EncapContentInfo SEQ {eContentType OID, eContent OPTIONAL [0] OCTSTR},"
   "  Certificates OPTIONAL [0] IMPLICIT SET OF CertificateDesc CMSCertificateChoice,"
   "  Crls OPTIONAL [1] IMPLICIT SET OF CrlDesc CMSCrlChoice,"
   "  SignerInfos SET OF SignerInfo CMSSignerInfo}}"},
  {asn1_SIGNED_ATTRS_DESC, "[0] IMPLICIT SET OF Attribute CMSAttribute"},
  {asn1_UNSIGNED_ATTRS_DESC, "[1] IMPLICIT SET OF Attribute CMSAttribute"},
  {asn1_KEY_TRANS_RECIPIENT_INFO_DESC, "CMSKeyTrans"},
  {asn1_KEY_AGREE_RECIPIENT_INFO_DESC, "[1] IMPLICIT CMSKeyAgree"},
  {asn1_KEK_RECIPIENT_INFO_DESC, "[2] IMPLICIT CMSKEK"},
  {asn1_PASSWORD_RECIPIENT_INFO_DESC, "[3] IMPLICIT CMSPassword"},
  {asn1_ENVELOPED_DATA_DESC,
   "SEQ {ContentType OID,"
   " Content [0] SEQ {Version INT,"
   "  OriginatorInfo OPTIONAL [0] IMPLICIT SEQ {"
   "   Certificates OPTIONAL [0] IMPLICIT SET OF CertificateDesc CMSCertificateChoice,"
   "   Crls OPTIONAL [1] IMPLICIT SET OF CrlDesc CMSCrlChoice},"
   "  RecipientInfos SET OF RecipientInfo CMSRecipientInfo,"
   "  EncryptedContentInfo SEQ {ContentType OID,"
   "   ContentEncryptionAlgorithm AlgorithmIdentifier,"
   "   EncryptedContent OPTIONAL [0] IMPLICIT OCTSTR},"
   "  UnprotectedAttributes OPTIONAL [1] IMPLICIT SET OF Attribute CMSAttribute}}"},
};
// clang-format on
static_assert(std::size(cDescriptions) == static_cast<size_t>(cZqASN1DescriptionCount));

}  // namespace

std::span<const TZqASN1SubTemplateText> ZqASN1SubTemplateTexts() { return cSubTemplates; }

std::string_view ZqASN1DescriptionText(TZqASN1Description Description) {
  for (const auto& d : cDescriptions)
    if (d.Description == Description) return d.Text;
  throw EZqError(TZqErrorCode::seInvalidInputArgs);
}

}  // namespace tvx
