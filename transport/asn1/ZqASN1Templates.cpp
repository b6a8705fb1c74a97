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

struct TDescriptionText {
  TZqASN1Description Description;
  std::string_view Text;
};

constexpr TDescriptionText cDescriptions[] = {
  {asn1_GENERIC_DESC, "ANY"},
  {asn1_TEST_CERTIFICATE_DESC,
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
   " SignatureValue BITSTR}"},
  {asn1_TEST_ATTR_AND_VALUE_DESC, "AttrType OID, AttrValue ANY"},
  {asn1_TEST_GENERAL_NAMES_DESC, "SEQ OF Name GeneralName"},
  {asn1_TEST_ALGORITHM_LIST_DESC, "[2] IMPLICIT SET OF Algorithm AlgorithmIdentifier"},
  {asn1_TEST_STREAM_CONTENT_DESC, "SEQ {ContentType OID, Content OPTIONAL [0] OCTSTR}"},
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
