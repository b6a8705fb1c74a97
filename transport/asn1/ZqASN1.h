// The ASN.1 template engine: a small template language compiled at run time into immutable
// element trees, lexem trees instantiated from them per use, DER parsing into a lexem tree,
// DER building from it, and the value conversions of content octets.
//
// Template language (keywords in capitals, Name an identifier [A-Za-z_][A-Za-z0-9_-]*):
//
//   template   := element | members            a top level whose first element has a name,
//                                               or several elements, is a bare member list:
//                                               its members are written without a header
//   members    := element { "," element }
//   element    := [Name] [OPTIONAL] ["[" n "]" [IMPLICIT]] type          (n from 0 to 30)
//   type       := SEQ "{" [members] "}" | SET "{" [members] "}"
//               | SEQ OF element | SET OF element
//               | ARRAY OF element               a run of elements without a header
//               | CHOICE "{" members "}"         chosen by tag
//               | ANY                            one element of any tag
//               | BOOL | INT | BITSTR | OCTSTR | NULL | OID | ENUM
//               | UTF8STR | NUMERICSTR | PRINTSTR | TELETEXSTR | VIDEOTEXSTR | IA5STR
//               | GRAPHICSTR | VISIBLESTR | GENERALSTR | UNIVERSALSTR | BMPSTR
//               | UTCTIME | GENTIME
//               | SubTemplate                    Name, GeneralName, AlgorithmIdentifier
//
// Tagging: "[n]" alone wraps the element in the constructed tag 0xA0 + n (the element keeps
// its own tag inside); "[n] IMPLICIT" replaces the tag by 0xA0 + n for SEQ, SET and their
// OF forms and by 0x80 + n otherwise. IMPLICIT on ANY, ARRAY or CHOICE, or without a tag
// number, is refused when compiling (seWrongDataFormat). Members of SEQ and SET are matched
// in template order; SET OF items are kept and written in list order (nothing sorts).
//
// Input: DER that is not well formed raises seWrongDataFormat (a length past its parent or
// the input, indefinite length, more than 4 length octets, a length of 2^31 or more, more
// than 64 nested elements, a tag of more than 5 octets, an empty or unterminated OBJECT
// IDENTIFIER, a BIT STRING without a valid unused-bits octet); well-formed DER that does not
// fit the template makes Parse answer false. Non-minimal lengths are accepted and the
// original bytes stay readable (GetEncodedData of a lexem not changed since parsing).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/QVFunctionsHex.h"
#include "core/RtlDateTime.h"
#include "core/RtlStreams.h"
#include "transport/base/ZqUtils.h"

namespace tvx {

enum TZqASN1DataType : uint8_t {
  dtAny,
  dtImplicitArray,
  dtChoice,
  dtSimpleChoice,
  dtBoolean,
  dtInteger,
  dtBit,
  dtOctetString,
  dtNull,
  dtObjectIdentifier,
  dtEnumerated,
  dtUTF8String,
  dtNumericString,
  dtPrintableString,
  dtTeletexString,
  dtVideotexString,
  dtIA5String,
  dtGraphicString,
  dtVisibleString,
  dtGeneralString,
  dtUniversalString,
  dtBMPString,
  dtUTCTime,
  dtGeneralizedTime,
  dtSequence,
  dtSet
};

// The library's templates. The units that read and write DER add theirs; the first ones are
// the generic and test templates of the engine itself.
enum TZqASN1Description : uint16_t {
  asn1_GENERIC_DESC,              // ANY: one element of any kind
  asn1_TEST_CERTIFICATE_DESC,     // an X.509 certificate with its named parts
  asn1_TEST_ATTR_AND_VALUE_DESC,  // the bare members AttrType OID, AttrValue ANY
  asn1_TEST_GENERAL_NAMES_DESC,   // SEQ OF GeneralName
  asn1_TEST_ALGORITHM_LIST_DESC,  // [2] IMPLICIT SET OF AlgorithmIdentifier
  asn1_TEST_STREAM_CONTENT_DESC,  // SEQ {ContentType OID, Content OPTIONAL [0] OCTSTR}
  // X.509 value objects: parameters, attributes, names and extension values.
  asn1_RSASSA_PSS_PARAMS_DESC,
  asn1_RSAES_OAEP_PARAMS_DESC,
  asn1_ATTR_AND_VALUE_DESC,
  asn1_ATTRIBUTE_DESC,
  asn1_ATTRIBUTES_DESC,
  asn1_RDN_FORMAT,
  asn1_DISTINGUISHED_NAME_FORMAT,
  asn1_DISTINGUISHED_NAMES,
  asn1_EXTENSIONS_DESC,
  asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC,
  asn1_BASIC_CONSTRAINTS_EXTENSION_DESC,
  asn1_KEY_USAGE_EXTENSION_DESC,
  asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC,
  asn1_SUBJECT_KEY_ID_EXTENSION_DESC,
  asn1_AUTHORITY_KEY_ID_EXTENSION_DESC,
  asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2,
  asn1_CERTIFICATE_POLICIES_EXTENSION_DESC,
  asn1_POLICY_QUALIFIER_DESC,  // the CPS and user-notice forms of one qualifier
  asn1_POLICY_MAPPINGS_EXTENSION_DESC,
  asn1_ALTERNATIVE_NAME_EXTENSION_DESC,
  asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC,
  asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC,
  asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC,
  asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC,
  asn1_CRL_NUMBER_EXTENSION_DESC,
  asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC,
  asn1_CRL_REASON_EXTENSION_DESC,
  asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC,
  asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC,
  asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC,
  // Certificates and CRLs.
  asn1_CERTIFICATE_DESC,       // Certificate with its TBSCertificate
  asn1_CERTIFICATE_LIST_DESC,  // CertificateList (CRL) with its TBSCertList
  // CMS (RFC 5652): identifiers, attributes, signer and recipient infos, messages.
  asn1_ISSUER_AND_SERIAL_NUMBER_DESC,
  asn1_SUBJECT_KEY_IDENTIFIER_DESC,
  asn1_RECIPIENT_KEY_IDENTIFIER_DESC,
  asn1_PUBLIC_KEY_DESC,
  asn1_SMIME_ATTRIBUTE_DESC,
  asn1_SIGNER_INFO_DESC,
  asn1_SIGNED_DATA_DESC,
  asn1_SIGNED_ATTRS_DESC,
  asn1_UNSIGNED_ATTRS_DESC,
  asn1_KEY_TRANS_RECIPIENT_INFO_DESC,
  asn1_KEY_AGREE_RECIPIENT_INFO_DESC,
  asn1_KEK_RECIPIENT_INFO_DESC,
  asn1_PASSWORD_RECIPIENT_INFO_DESC,
  asn1_ENVELOPED_DATA_DESC,
};
inline constexpr int32_t cZqASN1DescriptionCount = 52;

// Limits of the engine.
inline constexpr int32_t cZqASN1MaxDepth = 64;            // nested elements and template levels
inline constexpr int64_t cZqASN1MaxLength = 0x7FFFFFFF;   // largest length read or written
inline constexpr int64_t cZqASN1StreamThreshold = 65536;  // OCTET STRING contents above it stay
                                                          // in the stream

// The universal identifier octet of a type, 0 for the types without one (ANY, CHOICE, arrays).
uint8_t ZqASN1UniversalTag(TZqASN1DataType DataType);
// The type of a universal identifier octet; dtAny for any other octet.
TZqASN1DataType ZqASN1TypeOfTag(uint8_t Tag);

struct TZqASN1Node;

// A compiled template: immutable, shareable between threads.
class TZqASN1Template {
 public:
  // Compiles a template text (seWrongDataFormat on any error in it).
  static std::shared_ptr<const TZqASN1Template> Compile(std::string_view Text);
  // The compiled template of a description, compiled once per process.
  static const TZqASN1Template& ForDescription(TZqASN1Description Description);
  // The text of a description.
  static std::string_view DescriptionText(TZqASN1Description Description);

  explicit TZqASN1Template(std::shared_ptr<const TZqASN1Node> Root) : FRoot(std::move(Root)) {}
  const TZqASN1Node& Root() const { return *FRoot; }
  const std::shared_ptr<const TZqASN1Node>& RootNode() const { return FRoot; }

 private:
  std::shared_ptr<const TZqASN1Node> FRoot;
};

class TZqASN1Compiler;
class TZqASN1Source;

// One element of an instantiated template.
class TZqLexemInfo {
 public:
  TZqLexemInfo(const TZqASN1Node& Node, TZqLexemInfo* Parent, TZqASN1Compiler& Owner);
  ~TZqLexemInfo();
  TZqLexemInfo(const TZqLexemInfo&) = delete;
  TZqLexemInfo& operator=(const TZqLexemInfo&) = delete;

  const std::string& GetName() const;
  // The child of that name (seLexemNotFound when there is none); a CHOICE child with a
  // selected alternative gives that alternative.
  TZqLexemInfo* GetLexem(std::string_view Name);
  // The selected alternative of a CHOICE (nullptr when none is selected); itself otherwise.
  TZqLexemInfo* GetSelected();
  TZqLexemInfo* GetParent() const { return FParent; }
  bool GetIsNull() const { return FIsNull; }

  // The element's type: an ANY's recorded type, a CHOICE's selected alternative's type.
  TZqASN1DataType GetDataType() const;
  // Sets the type an ANY is written with; on a CHOICE selects the first alternative of that
  // type. Other lexems accept only their own type (seInvalidInputArgs).
  void SetDataType(TZqASN1DataType Value);

  // The complete DER of the lexem (tag, length, contents): the original bytes when it was
  // parsed and not changed since, else as Build writes it.
  TBytes GetEncodedData() const;
  // One ready-made, well-formed DER element written in place of the lexem; an explicit tag
  // of the lexem is put around it and an implicit one replaces its identifier octet.
  void SetEncodedData(std::span<const uint8_t> Data);

  // Content octets (a BIT STRING without its unused-bits octet).
  TBytes GetAsBytes() const;
  void SetAsBytes(std::span<const uint8_t> Value);
  std::string GetAsString() const;
  void SetAsString(std::string_view Value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool Value);
  uint64_t GetAsInteger() const;
  void SetAsInteger(int64_t Value);
  std::string GetAsOId() const;
  void SetAsOId(std::string_view Value);
  TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime Value);

  // Content written outside the tree: Build writes the header with a length of Count and
  // leaves the Count octets out (negative: seInvalidInputArgs).
  void SetDataSize(int64_t Count);
  // After Build: the position of the first content octet in the built DER (-1 before).
  int64_t GetOffset() const { return FOffset; }
  // Stream, position of the first content octet and content length of a lexem parsed from a
  // stream (seInternalError otherwise).
  TZqStreamInfo GetStreamPart() const;

  // Arrays (SEQ OF, SET OF, ARRAY OF).
  bool GetIsArray() const;
  int32_t GetCount() const;
  TZqLexemInfo* GetItem(int32_t Index);
  // Adds empty items or drops the last ones (seInvalidInputArgs for a negative count or a
  // lexem that is no array).
  void SetCount(int32_t Count);

 private:
  friend class TZqASN1Compiler;
  friend class TZqASN1Parser;
  friend class TZqASN1Builder;

  void Instantiate();
  void MarkNotNull();
  void MarkChanged();
  void ClearValue();
  TBytes ContentBytes() const;
  TZqLexemInfo& Target();
  void SetContent(TBytes Value, TZqASN1DataType Natural);

  const TZqASN1Node* FNode;
  TZqLexemInfo* FParent;
  TZqASN1Compiler* FOwner;
  std::vector<std::unique_ptr<TZqLexemInfo>> FChildren;  // members, alternatives or items
  int32_t FSelected = -1;                                // CHOICE: the chosen alternative
  bool FIsNull = true;
  bool FParsed = false;  // filled by parsing and unchanged since
  TZqASN1DataType FDataType;
  TBytes FData;  // content octets (BIT STRING: without the unused-bits octet)
  uint8_t FUnusedBits = 0;
  TBytes FAnyTag;  // an ANY's identifier octets as parsed
  TBytes FRaw;     // ready-made DER from SetEncodedData
  bool FHasRaw = false;
  int64_t FDataSize = -1;
  int64_t FOffset = -1;
  // Where a parsed lexem lies in its source: the whole element and its (inner) contents.
  int64_t FElementPos = 0;
  int64_t FElementEnd = 0;
  int64_t FContentPos = 0;
  int64_t FContentLen = 0;
  bool FInSource = false;     // content left in the stream, read on demand
  bool FHasContent = false;   // content octets given whole (also for constructed types)
  int64_t FRawHeader = 0;     // header octets of FRaw
  int64_t FBuildContent = 0;  // sizes measured by the builder
  int64_t FBuildInner = 0;
};

// One operation's template instance: prepare it empty or parse DER into it, then read and
// fill lexems and build.
class TZqASN1Compiler {
 public:
  TZqASN1Compiler();
  ~TZqASN1Compiler();
  TZqASN1Compiler(const TZqASN1Compiler&) = delete;
  TZqASN1Compiler& operator=(const TZqASN1Compiler&) = delete;

  // An empty lexem tree of the template; true.
  bool Prepare(TZqASN1Description Description);
  bool Prepare(const TZqASN1Template& Template);
  // Decodes DER (all of Data, or Count bytes from Offset); false when it does not fit.
  bool Parse(TZqASN1Description Description, std::span<const uint8_t> Data);
  bool Parse(TZqASN1Description Description, std::span<const uint8_t> Data, int64_t Offset,
             int64_t Count);
  bool Parse(const TZqASN1Template& Template, std::span<const uint8_t> Data);
  // Decodes DER from the stream's position to its end; without a stream, Prepare.
  bool Compile(TZqASN1Description Description, TStream* Stream);
  bool Compile(const TZqASN1Template& Template, TStream* Stream);

  // The root lexem and its children by name (nullptr before anything was compiled).
  TZqLexemInfo* GetRoot() const { return FRoot.get(); }
  TZqLexemInfo* GetLexem(std::string_view Name) const;
  // The DER of the lexem tree (seInternalError when nothing was compiled).
  TBytes Build();

 private:
  friend class TZqLexemInfo;
  void Reset(const TZqASN1Template& Template);

  std::shared_ptr<const TZqASN1Node> FTemplateRoot;  // keeps the nodes alive
  std::unique_ptr<TZqASN1Source> FSource;
  std::unique_ptr<TZqLexemInfo> FRoot;
};

// Conversions of content octets of a data type into values.
class TZqASN1Reader {
 public:
  // BOOLEAN, INTEGER, ENUMERATED: upper-case hex of every octet; OID dotted; UTF8String,
  // BMPString and UniversalString decoded to UTF-8, other strings byte for byte; times as
  // the default date-time text (the characters themselves when they are no plain time);
  // anything else lower-case hex pairs separated by one space.
  static std::string ReadAsString(std::span<const uint8_t> Data, TZqASN1DataType DataType);
  static bool ReadAsBoolean(std::span<const uint8_t> Data);
  // At most 8 octets as an unsigned big-endian number, else seCannotConvert.
  static uint64_t ReadAsInteger(std::span<const uint8_t> Data);
  // Dotted arcs of 64 bits; empty content or a final continuation octet: seWrongDataFormat,
  // an arc beyond 64 bits: seCannotConvert.
  static std::string ReadAsOId(std::span<const uint8_t> Data);
  // UTCTime "YYMMDDHHMMSSZ" (YY below 50 is 20YY) or GeneralizedTime "YYYYMMDDHHMMSSZ", as
  // written (UTC); anything else seCannotConvert.
  static TDateTime ReadAsDateTime(std::span<const uint8_t> Data, TZqASN1DataType DataType);
  // An OID content is well formed: not empty and not ending inside an arc.
  static bool IsOIdContentValid(std::span<const uint8_t> Data);
};

// Conversions of values into content octets of a data type.
class TZqASN1Writer {
 public:
  // The inverse of ReadAsString: hex digits for BOOLEAN, INTEGER and ENUMERATED, dotted text
  // for OID, UTF-8 text re-encoded for BMPString and UniversalString, date-time text for the
  // times, hex pairs for the rest (seCannotConvert for text that does not convert).
  static TBytes WriteString(std::string_view Text, TZqASN1DataType DataType);
  static TBytes WriteBoolean(bool Value);
  // Minimal two's complement.
  static TBytes WriteInteger(int64_t Value);
  static TBytes WriteOId(std::string_view Value);
  // UTCTime for 1950 to 2049, GeneralizedTime for years 1 to 9999 (else seCannotConvert).
  static TBytes WriteDateTime(TDateTime Value, TZqASN1DataType DataType);
};

}  // namespace tvx
