// Distribution points, information access, CRL and CRL entry extensions, and the signed
// certificate timestamp list (RFC 6962, TLS encoding with big-endian lengths).
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {

namespace {

// clang-format off
constexpr std::string_view cReasonNames[] = {
  "Key Compromise", "CA Compromise", "Affiliation Changed", "Superseded",
  "Cessation Of Operation", "Certificate Hold", "Privilege Withdrawn", "AA Compromise",
  "Remove From CRL", "Unspecified"};
// clang-format on

const std::string cCRLF = "\r\n";

// Turns a false result of Parse into an exception, so the decoders below look up lexems only after
// a successful parse.
void ParseValue(TZqASN1Compiler& C, TZqASN1Description Description,
                std::span<const uint8_t> Value) {
  if (!C.Parse(Description, Value)) throw EZqError(TZqErrorCode::seWrongExtensionData);
}

// Refuses null with seInvalidInputArgs and otherwise passes ownership straight through. The list
// setters wrap their argument in it, so the check runs before SetItem is reached.
template <typename T>
std::unique_ptr<T> CheckedItem(std::unique_ptr<T> Value) {
  if (!Value) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  return Value;
}

const char* BoolText(bool Value) { return Value ? "True" : "False"; }

// The names of a DistributionPointName member: full names, or one "Relative Name" entry.
void ReadPointName(TZqLexemInfo* Point, TZqGeneralNames& Names) {
  // An absent or unselected name leaves Names as it was, so a caller that reuses a list has to
  // clear it first, as the issuing distribution point decoder does.
  if (Point->GetIsNull()) return;
  TZqLexemInfo* alt = Point->GetSelected();
  if (!alt) return;
  if (alt->GetName() == "FullName") {
    Names.Load(alt);
  } else if (alt->GetName() == "NameRelativeToCRLIssuer") {
    // A relative name is a fragment of a distinguished name, not a general name, so its text is
    // wrapped in a TZqGeneralName. Both forms then end up in the same kind of list and are printed
    // by one GetText call.
    TZqRelativeDistinguishedName rdn;
    rdn.Load(alt);
    auto g = std::make_unique<TZqGeneralName>();
    g->NameType = "Relative Name";
    g->Value = rdn.GetText();
    Names.Add(std::move(g));
  }
}

// SCT list reading: every read is bounded by the end of the data.
class TSCTReader {
 public:
  // The reader holds a view and no copy, so the bytes passed in must outlive it.
  explicit TSCTReader(std::span<const uint8_t> AData) : FData(AData) {}
  size_t Size() const { return FData.size(); }
  // The position is checked first, so the subtraction cannot wrap; testing At + Count directly
  // could overflow for a large Count. With 10 bytes, At 8 and Count 3 give 3 > 2 and raise the
  // error, while Count 2 passes.
  void Need(size_t At, size_t Count) const {
    if (At > FData.size() || Count > FData.size() - At)
      throw EZqError(TZqErrorCode::seWrongExtensionData);
  }
  // Reads a big-endian number: the bytes 01 2C give 1 << 8 | 0x2C = 300. Count must not exceed 8,
  // or the leading bytes are shifted out of the result; the callers here use 1, 2 and 8.
  uint64_t Number(size_t At, size_t Count) const {
    Need(At, Count);
    uint64_t v = 0;
    for (size_t i = 0; i < Count; ++i) v = v << 8 | FData[At + i];
    return v;
  }
  // Returns a copy, so the result does not depend on the viewed data any more.
  TBytes Bytes(size_t At, size_t Count) const {
    Need(At, Count);
    return TBytes(FData.begin() + static_cast<std::ptrdiff_t>(At),
                  FData.begin() + static_cast<std::ptrdiff_t>(At + Count));
  }

 private:
  std::span<const uint8_t> FData;
};

// Maps the one-byte TLS hash code. A code outside 1 to 6 gives haNone instead of an error, so
// decoding of the timestamp goes on.
TZqHashAlgorithm SCTHash(uint8_t Code) {
  switch (Code) {
    case 1:
      return TZqHashAlgorithm::haMD5;
    case 2:
      return TZqHashAlgorithm::haSHA1;
    case 3:
      return TZqHashAlgorithm::haSHA2_224;
    case 4:
      return TZqHashAlgorithm::haSHA2_256;
    case 5:
      return TZqHashAlgorithm::haSHA2_384;
    case 6:
      return TZqHashAlgorithm::haSHA2_512;
    default:
      return TZqHashAlgorithm::haNone;
  }
}

// Decodes one timestamp starting at P, just after its two-byte length. The layout is version (1
// byte), log id (32), time (8), extension length e (2), the extensions, hash code (1), signature
// code (1), signature length (2) and the signature, so all offsets behind the extensions are
// shifted by e.
void DecodeSCT(const TSCTReader& R, size_t P, TZqSignedCertificateTimestamp& S) {
  S.Version = static_cast<uint8_t>(R.Number(P, 1));
  // The layout below belongs to version 0. For another version just the number is stored, and the
  // other fields keep their initial values.
  if (S.Version != 0) return;
  // 47 is the size with no extensions and no signature bytes: 1 + 32 + 8 + 2 + 1 + 1 + 2. The
  // reads behind the extensions are checked again, because e moves them.
  R.Need(P, 47);
  S.LogID = R.Bytes(P + 1, 32);
  const uint64_t ms = R.Number(P + 33, 8);
  // The time arrives as milliseconds since 1970 and is stored as a day count with a fraction.
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, so 86400000 ms gives 25570 before
  // the time zone offset is added.
  S.Timestamp = static_cast<double>(ms) / 86400000.0 + 25569.0 + GetLocalTimeZoneOffset();
  // The extension bytes are skipped and not kept. With e = 0 the hash code is at P + 43, with e =
  // 4 at P + 47.
  const size_t e = static_cast<size_t>(R.Number(P + 41, 2));
  S.HashAlgorithm = SCTHash(static_cast<uint8_t>(R.Number(P + 43 + e, 1)));
  const uint8_t sig = static_cast<uint8_t>(R.Number(P + 44 + e, 1));
  S.SignatureAlgorithm = sig == 2   ? TZqAsymmetricAlgorithm::aaDSA
                         : sig == 3 ? TZqAsymmetricAlgorithm::aaEC
                                    : TZqAsymmetricAlgorithm::aaRSA;
  const size_t s = static_cast<size_t>(R.Number(P + 45 + e, 2));
  // A timestamp without signature bytes is rejected, not stored with an empty signature.
  if (s == 0) throw EZqError(TZqErrorCode::seWrongExtensionData);
  S.Signature = R.Bytes(P + 47 + e, s);
}

}  // namespace

// The enum value is used directly as an index, so cReasonNames must stay in the order of
// TZqCRLReason. The index is not checked; Reason has to be a declared value.
std::string_view ZqCRLReasonName(TZqCRLReason Reason) {
  return cReasonNames[static_cast<size_t>(Reason)];
}

// ---- Distribution points ----

std::unique_ptr<TZqPersistent> TZqCRLDistributionPoint::Clone() const {
  // Assign does the copying, so a field added to this class has to be added there to reach clones
  // too.
  auto p = std::make_unique<TZqCRLDistributionPoint>();
  p->Assign(this);
  return p;
}

void TZqCRLDistributionPoint::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqCRLDistributionPoint*>(Source);
  // The code below dereferences src, so it relies on RaiseAssignError not returning.
  if (!src) RaiseAssignError(Source);
  // Leaves before the name lists would be assigned to themselves.
  if (src == this) return;
  DistributionPointName.Assign(src->DistributionPointName);
  Reasons = src->Reasons;
  CRLIssuer.Assign(src->CRLIssuer);
}

// Shared by the distribution points and the issuing distribution point. Reasons is reset before
// the input is looked at, so a null, absent or empty lexem gives the empty set and callers need no
// reset of their own.
void TZqCRLDistributionPoint::DecodeReasons(TZqLexemInfo* Lexem, TZqCRLReasons& Reasons) {
  Reasons = {};
  if (!Lexem || Lexem->GetIsNull()) return;
  TBytes bits = Lexem->GetAsBytes();
  if (bits.empty()) return;
  // Bit 0 of the flags is unused, so bit b stands for enum value b - 1. The byte 0x60 has bits 1
  // and 2 set and gives key compromise and CA compromise.
  for (int b = 1; b < 8; ++b)
    if (bits[0] & (0x80 >> b)) Reasons.Include(static_cast<TZqCRLReason>(b - 1));
  // The ninth flag is the top bit of a second byte, which is absent when the encoding is short.
  if (bits.size() > 1 && (bits[1] & 0x80)) Reasons.Include(crAACompromise);
}

// Lists the names in enum order, not in the order they were included, and leaves Text empty for an
// empty set. The callers use that to drop the whole reasons line.
void TZqCRLDistributionPoint::ReasonsToText(std::string& Text, TZqCRLReasons Reasons) {
  Text.clear();
  for (uint8_t r = crKeyCompromise; r <= crUnspecified; ++r)
    if (Reasons.Contains(static_cast<TZqCRLReason>(r))) {
      if (!Text.empty()) Text += ", ";
      Text += cReasonNames[r];
    }
}

const TZqPersistentClass& TZqCRLDistributionPointList::GetItemClassType() const {
  return TZqPersistentClassOf<TZqCRLDistributionPoint>::Instance();
}

void TZqCRLDistributionPointList::SetPoint(int32_t Index,
                                           std::unique_ptr<TZqCRLDistributionPoint> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

// The value is parsed before the old points are cleared, so a value that fails to parse leaves
// them in place. Each point is filled completely before it is added to the list.
void TZqCertCRLDistributionPointsExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC, Value);
  DistributionPoints.Clear();
  TZqLexemInfo* list = c.GetLexem("CRLDistributionPoints");
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TZqLexemInfo* item = list->GetItem(i);
    auto p = std::make_unique<TZqCRLDistributionPoint>();
    ReadPointName(item->GetLexem("DistributionPoint"), p->DistributionPointName);
    TZqCRLDistributionPoint::DecodeReasons(item->GetLexem("Reasons"), p->Reasons);
    p->CRLIssuer.Load(item->GetLexem("CRLIssuer"));
    DistributionPoints.Add(std::move(p));
  }
}

std::string TZqCertCRLDistributionPointsExtension::GetValueText() const {
  std::string s;
  // n counts from 1 because it is printed as the point's label; the list itself is indexed from 0.
  for (int32_t n = 1; n <= DistributionPoints.GetCount(); ++n) {
    const TZqCRLDistributionPoint& p = *DistributionPoints.GetPoint(n - 1);
    if (n > 1) s += "; " + cCRLF;
    s += "[" + std::to_string(n) + "]CRL Distribution Point " + cCRLF;
    const std::string names = p.DistributionPointName.GetText();
    if (!names.empty()) s += "Distribution Point Name: " + cCRLF + names;
    std::string reasons;
    TZqCRLDistributionPoint::ReasonsToText(reasons, p.Reasons);
    // The separator goes in front of each optional part, so a point without reasons or issuer
    // leaves no dangling one.
    if (!reasons.empty()) s += "; " + cCRLF + "CRL Reasons=" + reasons;
    const std::string issuer = p.CRLIssuer.GetText();
    if (!issuer.empty()) s += "; " + cCRLF + "CRL Issuer: " + cCRLF + issuer;
  }
  return s;
}

// ---- Information access ----

std::unique_ptr<TZqPersistent> TZqInfoAccess::Clone() const {
  auto a = std::make_unique<TZqInfoAccess>();
  a->Assign(this);
  return a;
}

void TZqInfoAccess::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqInfoAccess*>(Source);
  if (!src) RaiseAssignError(Source);
  if (src == this) return;
  // Both members are assigned by address through their own Assign, unlike the name lists of a
  // distribution point, which are passed by reference.
  AccessMethod.Assign(&src->AccessMethod);
  AccessLocation.Assign(&src->AccessLocation);
}

const TZqPersistentClass& TZqInfoAccessList::GetItemClassType() const {
  return TZqPersistentClassOf<TZqInfoAccess>::Instance();
}

void TZqInfoAccessList::SetInfoAccess(int32_t Index, std::unique_ptr<TZqInfoAccess> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

void TZqCertAuthorityInfoAccessExtension::DecodeAccess(std::span<const uint8_t> Value,
                                                       TZqASN1Description Description,
                                                       std::string_view Member) {
  TZqASN1Compiler c;
  ParseValue(c, Description, Value);
  AccessDescriptions.Clear();
  TZqLexemInfo* list = c.GetLexem(Member);
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TZqLexemInfo* item = list->GetItem(i);
    auto a = std::make_unique<TZqInfoAccess>();
    a->AccessMethod.SetValue(item->GetLexem("AccessMethod")->GetAsOId());
    TZqLexemInfo* location = item->GetLexem("AccessLocation");
    // GetLexem gives the selected alternative; the CHOICE itself when none was selected.
    if (location->GetName() != "AccessLocation") a->AccessLocation.Load(location);
    AccessDescriptions.Add(std::move(a));
  }
}

// Title is the one part that differs between the two extensions. The first entry starts with "[1]"
// and the title, followed by the method's name, its dotted id in parentheses and the location.
std::string TZqCertAuthorityInfoAccessExtension::AccessText(std::string_view Title) const {
  std::string s;
  for (int32_t n = 1; n <= AccessDescriptions.GetCount(); ++n) {
    const TZqInfoAccess& a = *AccessDescriptions.GetInfoAccess(n - 1);
    if (n > 1) s += "; " + cCRLF;
    s += "[" + std::to_string(n) + "]" + std::string(Title) + " " + cCRLF +
         "Access Method=" + a.AccessMethod.GetFriendlyName() + " (" + a.AccessMethod.GetValue() +
         "); " + cCRLF + "Alternative Name: " + a.AccessLocation.GetText();
  }
  return s;
}

void TZqCertAuthorityInfoAccessExtension::DecodeValue(std::span<const uint8_t> Value) {
  DecodeAccess(Value, asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC, "AuthorityInfoAccess");
}

std::string TZqCertAuthorityInfoAccessExtension::GetValueText() const {
  return AccessText("Authority Info Access");
}

// Fills the same AccessDescriptions list as the authority form, so both kinds are read through the
// same accessors.
void TZqCertSubjectInfoAccessExtension::DecodeValue(std::span<const uint8_t> Value) {
  DecodeAccess(Value, asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC, "SubjectInfoAccess");
}

std::string TZqCertSubjectInfoAccessExtension::GetValueText() const {
  return AccessText("Subject Info Access");
}

// ---- CRL extensions ----

void TZqCRLNumberExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_CRL_NUMBER_EXTENSION_DESC, Value);
  // The number is kept as text, because a CRL number may be longer than a 64-bit integer can hold.
  CRLNumber = c.GetLexem("CRLNumber")->GetAsString();
}

std::string TZqCRLNumberExtension::GetValueText() const { return "CRL Number: " + CRLNumber; }

void TZqCRLDeltaIndicatorExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  // A delta indicator has the same syntax as a CRL number, so it shares that description. That is
  // why the lexem is looked up as CRLNumber although the result is the base number.
  ParseValue(c, asn1_CRL_NUMBER_EXTENSION_DESC, Value);
  BaseCRLNumber = c.GetLexem("CRLNumber")->GetAsString();
}

std::string TZqCRLDeltaIndicatorExtension::GetValueText() const {
  return "Base CRL Number: " + BaseCRLNumber;
}

void TZqCRLIssuingDistributionPointExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC, Value);
  TZqLexemInfo* idp = c.GetLexem("IssuingDistributionPoint");
  // ReadPointName adds nothing when the name is absent, so without this call names from an earlier
  // value would remain.
  DistributionPointName.Clear();
  ReadPointName(idp->GetLexem("DistributionPoint"), DistributionPointName);
  TZqCRLDistributionPoint::DecodeReasons(idp->GetLexem("OnlySomeReasons"), OnlySomeReasons);
  // An absent flag counts as false, its default in the ASN.1 definition. The null test comes first
  // so that GetAsBoolean is called just for a flag that is present.
  auto flag = [&](std::string_view Name) {
    TZqLexemInfo* l = idp->GetLexem(Name);
    return !l->GetIsNull() && l->GetAsBoolean();
  };
  IndirectCRL = flag("IndirectCRL");
  OnlyContainsUserCerts = flag("OnlyContainsUserCerts");
  OnlyContainsCACerts = flag("OnlyContainsCACerts");
  OnlyContainsAttributeCerts = flag("OnlyContainsAttributeCerts");
}

// The four flags are printed whatever their value, while names and reasons appear only when there
// are some. The last flag has no separator after it.
std::string TZqCRLIssuingDistributionPointExtension::GetValueText() const {
  std::string s = "Issuing CRL Distribution Point " + cCRLF;
  const std::string names = DistributionPointName.GetText();
  if (!names.empty()) s += "Distribution Point Name: " + cCRLF + names + cCRLF;
  s += std::string("Only Contains User Certs=") + BoolText(OnlyContainsUserCerts) + "; " + cCRLF;
  s += std::string("Only Contains CA Certs=") + BoolText(OnlyContainsCACerts) + "; " + cCRLF;
  std::string reasons;
  TZqCRLDistributionPoint::ReasonsToText(reasons, OnlySomeReasons);
  if (!reasons.empty()) s += "Only Some Reasons=" + reasons + "; " + cCRLF;
  s += std::string("Indirect CRL=") + BoolText(IndirectCRL) + "; " + cCRLF;
  s += std::string("Only Contains Attribute Certs=") + BoolText(OnlyContainsAttributeCerts);
  return s;
}

void TZqCRLReasonCodeExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_CRL_REASON_EXTENSION_DESC, Value);
  TBytes v = c.GetLexem("CRLReason")->GetAsBytes();
  // The two's complement value; 0, 7, values above 10, negative ones and those too long to
  // read are unspecified.
  int64_t code = -1;
  // Empty content, or more than 8 bytes, keeps code at -1 and so reaches the default case.
  if (!v.empty() && v.size() <= 8) {
    // Starting from -1 or 0 extends the sign to all 64 bits: the byte FF stays -1, while 0A and 00
    // 0A both become 10. The shift is done unsigned, so high bits simply drop out.
    code = (v[0] & 0x80) ? -1 : 0;
    for (uint8_t b : v) code = static_cast<int64_t>(static_cast<uint64_t>(code) << 8 | b);
  }
  // The encoded codes do not follow the enum order, so a cast would pick wrong reasons. Code 9,
  // for example, is crPrivilegeWithdrawn, which stands at index 6 in cReasonNames.
  switch (code) {
    case 1:
      Reason = crKeyCompromise;
      break;
    case 2:
      Reason = crCACompromise;
      break;
    case 3:
      Reason = crAffiliationChanged;
      break;
    case 4:
      Reason = crSuperseded;
      break;
    case 5:
      Reason = crCessationOfOperation;
      break;
    case 6:
      Reason = crCertificateHold;
      break;
    case 8:
      Reason = crRemoveFromCRL;
      break;
    case 9:
      Reason = crPrivilegeWithdrawn;
      break;
    case 10:
      Reason = crAACompromise;
      break;
    default:
      Reason = crUnspecified;
  }
}

std::string TZqCRLReasonCodeExtension::GetValueText() const {
  return "CRL Reason: " + std::string(cReasonNames[Reason]);
}

void TZqCRLInvalidityDateExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC, Value);
  InvalidityDate = c.GetLexem("InvalidityDate")->GetAsDateTime();
}

std::string TZqCRLInvalidityDateExtension::GetValueText() const {
  return "Invalidity Date: " + FormatDateTime("", InvalidityDate);
}

void TZqCRLCertificateIssuerExtension::DecodeValue(std::span<const uint8_t> Value) {
  TZqASN1Compiler c;
  ParseValue(c, asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC, Value);
  // The old names are dropped after the parse has succeeded, so a failed parse keeps them.
  Names.Clear();
  Names.Load(c.GetLexem("CertificateIssuer"));
}

std::string TZqCRLCertificateIssuerExtension::GetValueText() const {
  return "Certificate Issuer: " + cCRLF + Names.GetText();
}

// ---- Signed certificate timestamps ----

std::unique_ptr<TZqPersistent> TZqSignedCertificateTimestamp::Clone() const {
  auto s = std::make_unique<TZqSignedCertificateTimestamp>();
  s->Assign(this);
  return s;
}

void TZqSignedCertificateTimestamp::Assign(const TZqPersistent* Source) {
  auto* src = dynamic_cast<const TZqSignedCertificateTimestamp*>(Source);
  if (!src) RaiseAssignError(Source);
  // These are plain member copies, so assigning an object to itself changes nothing and needs no
  // early return.
  Version = src->Version;
  LogID = src->LogID;
  Timestamp = src->Timestamp;
  HashAlgorithm = src->HashAlgorithm;
  SignatureAlgorithm = src->SignatureAlgorithm;
  Signature = src->Signature;
}

std::string TZqSignedCertificateTimestamp::GetText() const {
  // The encoded version counts from 0, so 0 is shown as "v1". For a version that DecodeSCT does
  // not read, the remaining lines show the fields' initial values.
  return "v" + std::to_string(Version + 1) + cCRLF + BytesToHex(LogID) + cCRLF +
         FormatDateTime("", Timestamp) + cCRLF + CipherFactory::HashAlgorithmToName(HashAlgorithm) +
         cCRLF + CipherFactory::PublicKeyAlgorithmToName(SignatureAlgorithm) + cCRLF +
         BytesToHex(Signature) + cCRLF;
}

const TZqPersistentClass& TZqSignedCertificateTimestampList::GetItemClassType() const {
  return TZqPersistentClassOf<TZqSignedCertificateTimestamp>::Instance();
}

void TZqSignedCertificateTimestampList::SetTimestamp(
    int32_t Index, std::unique_ptr<TZqSignedCertificateTimestamp> Value) {
  SetItem(Index, CheckedItem(std::move(Value)));
}

std::string TZqSignedCertificateTimestampList::GetText() const {
  std::string s;
  // A timestamp's text already ends in a line break, so the one added here puts an empty line
  // after each entry.
  for (int32_t i = 0; i < GetCount(); ++i) s += GetTimestamp(i)->GetText() + cCRLF;
  return s;
}

// ASN.1 is just the outer wrapper here: the root's bytes hold a TLS structure that is walked by
// hand. Unlike in the other decoders, the list is cleared before parsing, so a failed parse leaves
// it empty.
void TZqCertSignedCertificateTimestampListExtension::DecodeValue(std::span<const uint8_t> Value) {
  Timestamps.Clear();
  TZqASN1Compiler c;
  ParseValue(c, asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC, Value);
  const TBytes data = c.GetRoot()->GetAsBytes();
  // The reader views data, which therefore has to stay alive and unchanged until the loop ends.
  const TSCTReader r(data);
  if (data.size() < 2) throw EZqError(TZqErrorCode::seWrongExtensionData);
  const size_t total = static_cast<size_t>(r.Number(0, 2));
  // The length must cover exactly the bytes after itself. A 7-byte value has to begin with 00 05;
  // if it goes on with 00 03, the loop reads one entry of 3 bytes at offset 4 and stops at p = 7.
  if (total < 2 || data.size() != total + 2) throw EZqError(TZqErrorCode::seWrongExtensionData);
  size_t p = 2;
  while (p + 1 < data.size()) {
    const size_t n = static_cast<size_t>(r.Number(p, 2));
    p += 2;
    if (n == 0) throw EZqError(TZqErrorCode::seWrongExtensionData);
    r.Need(p, n);
    auto sct = std::make_unique<TZqSignedCertificateTimestamp>();
    // The reference is taken before the move, since sct is empty afterwards. The entry joins the
    // list before it is decoded, so an error in DecodeSCT leaves it there, partly filled, together
    // with the earlier ones.
    TZqSignedCertificateTimestamp& ref = *sct;
    Timestamps.Add(std::move(sct));
    DecodeSCT(r, p, ref);
    p += n;
  }
}

}  // namespace tvx
