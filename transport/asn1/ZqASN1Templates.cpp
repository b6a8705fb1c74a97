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
