// CMS subject and originator identifiers, S/MIME capabilities, the encapsulated content info
// and the memory stream the message writers use.
#include <algorithm>
#include <cstring>

#include "core/QVFunctionsHex.h"
#include "transport/cms/ZqCMS.h"
#include "transport/cms/ZqCMSInternal.h"

namespace tvx {

// ---- TZqMemoryStream ----

int64_t TZqMemoryStream::Read(void* Buffer, int64_t Count) {
  const int64_t size = static_cast<int64_t>(FData.size());
  if (Count <= 0 || FPosition >= size) return 0;
  const int64_t n = std::min(Count, size - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TZqMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const int64_t end = FPosition + Count;
  if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = end;
  return Count;
}

int64_t TZqMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == soCurrent) base = FPosition;
  if (Origin == soEnd) base = static_cast<int64_t>(FData.size());
  const int64_t pos = base + Offset;
  if (pos < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  FPosition = pos;
  return FPosition;
}

void TZqMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  FData.resize(static_cast<size_t>(NewSize));
  FPosition = NewSize;
}

// ---- Shared helpers ----

void CMSPrepare(TZqASN1Compiler& Compiler, TZqASN1Description Description) {
  if (!Compiler.Prepare(Description)) throw EZqError(TZqErrorCode::seWrongDataFormat);
}

bool CMSSameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

TBytes CMSHexToBytes(std::string_view Hex) {
  TBytes out;
  HexToBytes(out, Hex);
  return out;
}

namespace {

void EncodeIssuerSerial(TBytes& Der, const TZqDistinguishedName& Issuer,
                        const std::string& SerialNumber) {
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_ISSUER_AND_SERIAL_NUMBER_DESC);
  TBytes name;
  Issuer.Encode(name);
  c.GetLexem("Issuer")->SetEncodedData(name);
  c.GetLexem("SerialNumber")->SetAsString(SerialNumber);
  Der = c.Build();
}

void EncodeSubjectKeyIdentifier(TBytes& Der, const std::string& Ski) {
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_SUBJECT_KEY_IDENTIFIER_DESC);
  c.GetRoot()->SetAsBytes(CMSHexToBytes(Ski));
  Der = c.Build();
}

}  // namespace

// ---- TZqCMSSubjectIdentifier ----

void TZqCMSSubjectIdentifier::CheckReadOnly() const {
  if (FReadOnly) throw EZqError(TZqErrorCode::seChangingReadOnlyObject);
}

void TZqCMSSubjectIdentifier::Init(TZqCMSSubjectIdentifierType AIdentifierType,
                                   const TZqCertificate* Certificate) {
  CheckReadOnly();
  if (!Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  IdentifierType = AIdentifierType;
  Issuer.Assign(&Certificate->GetIssuerName());
  SerialNumber = Certificate->GetSerialNumber();
  SubjectKeyIdentifier = Certificate->GetSubjectKeyIdentifier();
  if (AIdentifierType != sitIssuerAndSerialNumber && SubjectKeyIdentifier.empty())
    throw EZqError(TZqErrorCode::seNullSubjectKeyIdentifier);
}

void TZqCMSSubjectIdentifier::InitIssuerSerial(const TZqCertificate* Certificate) {
  Init(sitIssuerAndSerialNumber, Certificate);
}

void TZqCMSSubjectIdentifier::Assign(const TZqCMSSubjectIdentifier* Source) {
  CheckReadOnly();
  if (!Source) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (Source == this) return;
  IdentifierType = Source->IdentifierType;
  Issuer.Assign(&Source->Issuer);
  SerialNumber = Source->SerialNumber;
  SubjectKeyIdentifier = Source->SubjectKeyIdentifier;
  Date = Source->Date;
}

bool TZqCMSSubjectIdentifier::IsMatch(const TZqCertificate* Certificate) const {
  if (!Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (IdentifierType == sitIssuerAndSerialNumber)
    return SerialNumber == Certificate->GetSerialNumber() &&
           Issuer.Equals(&Certificate->GetIssuerName());
  return CMSSameText(SubjectKeyIdentifier, Certificate->GetSubjectKeyIdentifier());
}

void TZqCMSSubjectIdentifier::Decode(TZqLexemInfo* Lexem) {
  SerialNumber.clear();
  SubjectKeyIdentifier.clear();
  Date = 0;
  Issuer.Clear();
  TZqLexemInfo* alt = Lexem ? Lexem->GetSelected() : nullptr;
  if (!alt) throw EZqError(TZqErrorCode::seWrongDataFormat);
  const std::string& name = alt->GetName();
  if (CMSSameText(name, "IssuerAndSerialNumber")) {
    IdentifierType = sitIssuerAndSerialNumber;
    Issuer.Load(alt->GetLexem("Issuer"));
    SerialNumber = alt->GetLexem("SerialNumber")->GetAsString();
  } else if (CMSSameText(name, "SubjectKeyIdentifier")) {
    IdentifierType = sitSubjectKeyIdentifier;
    SubjectKeyIdentifier = BytesToHexStr(alt->GetAsBytes());
  } else if (CMSSameText(name, "KeyId")) {
    IdentifierType = sitKeyIdentifier;
    SubjectKeyIdentifier = BytesToHexStr(alt->GetLexem("SubjectKeyIdentifier")->GetAsBytes());
    TZqLexemInfo* date = alt->GetLexem("Date");
    Date = date->GetIsNull() ? 0 : date->GetAsDateTime();
  } else {
    throw EZqError(TZqErrorCode::seWrongDataFormat);
  }
}

void TZqCMSSubjectIdentifier::Encode(TBytes& Der) const {
  switch (IdentifierType) {
    case sitIssuerAndSerialNumber:
      EncodeIssuerSerial(Der, Issuer, SerialNumber);
      return;
    case sitSubjectKeyIdentifier:
      EncodeSubjectKeyIdentifier(Der, SubjectKeyIdentifier);
      return;
    case sitKeyIdentifier: {
      TZqASN1Compiler c;
      CMSPrepare(c, asn1_RECIPIENT_KEY_IDENTIFIER_DESC);
      c.GetRoot()
          ->GetLexem("SubjectKeyIdentifier")
          ->SetAsBytes(CMSHexToBytes(SubjectKeyIdentifier));
      if (Date != 0) c.GetRoot()->GetLexem("Date")->SetAsDateTime(Date);
      Der = c.Build();
      return;
    }
  }
  throw EZqError(TZqErrorCode::seInvalidIdentifierType);
}

// ---- TZqCMSOriginatorIdentifierOrKey ----

void TZqCMSOriginatorIdentifierOrKey::Init(TZqCMSOriginatorIdentifierOrKeyType AIdentifierType,
                                           const TZqCertificate* Certificate) {
  if (!Certificate || AIdentifierType == oitPublicKeyInfo)
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  IdentifierType = AIdentifierType;
  Issuer.Assign(&Certificate->GetIssuerName());
  SerialNumber = Certificate->GetSerialNumber();
  SubjectKeyIdentifier = Certificate->GetSubjectKeyIdentifier();
}

void TZqCMSOriginatorIdentifierOrKey::InitIssuerSerial(const TZqCertificate* Certificate) {
  Init(oitIssuerAndSerialNumber, Certificate);
}

void TZqCMSOriginatorIdentifierOrKey::Assign(const TZqCMSOriginatorIdentifierOrKey* Source) {
  if (!Source) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (Source == this) return;
  IdentifierType = Source->IdentifierType;
  Issuer.Assign(&Source->Issuer);
  SerialNumber = Source->SerialNumber;
  SubjectKeyIdentifier = Source->SubjectKeyIdentifier;
  Algorithm.Assign(&Source->Algorithm);
  PublicKey = Source->PublicKey;
}

void TZqCMSOriginatorIdentifierOrKey::Decode(TZqLexemInfo* Lexem) {
  SerialNumber.clear();
  SubjectKeyIdentifier.clear();
  Algorithm.Clear();
  PublicKey.clear();
  Issuer.Clear();
  TZqLexemInfo* alt = Lexem ? Lexem->GetSelected() : nullptr;
  if (!alt) throw EZqError(TZqErrorCode::seWrongDataFormat);
  const std::string& name = alt->GetName();
  if (CMSSameText(name, "IssuerAndSerialNumber")) {
    IdentifierType = oitIssuerAndSerialNumber;
    Issuer.Load(alt->GetLexem("Issuer"));
    SerialNumber = alt->GetLexem("SerialNumber")->GetAsString();
  } else if (CMSSameText(name, "SubjectKeyIdentifier")) {
    IdentifierType = oitSubjectKeyIdentifier;
    SubjectKeyIdentifier = BytesToHexStr(alt->GetAsBytes());
  } else if (CMSSameText(name, "PublicKey")) {
    IdentifierType = oitPublicKeyInfo;
    Algorithm.Load(alt->GetLexem("Algorithm"));
    PublicKey = alt->GetLexem("PublicKey")->GetAsBytes();
  } else {
    throw EZqError(TZqErrorCode::seWrongDataFormat);
  }
}

void TZqCMSOriginatorIdentifierOrKey::Encode(TBytes& Der) const {
  if (IdentifierType == oitIssuerAndSerialNumber) {
    EncodeIssuerSerial(Der, Issuer, SerialNumber);
  } else if (IdentifierType == oitSubjectKeyIdentifier) {
    EncodeSubjectKeyIdentifier(Der, SubjectKeyIdentifier);
  } else {
    TZqASN1Compiler c;
    CMSPrepare(c, asn1_PUBLIC_KEY_DESC);
    CMSWriteAlgorithm(c.GetRoot()->GetLexem("Algorithm"), Algorithm);
    c.GetRoot()->GetLexem("PublicKey")->SetAsBytes(PublicKey);
    Der = c.Build();
  }
}

void CMSWriteAlgorithm(TZqLexemInfo* Lexem, const TZqASN1AlgorithmIdentifier& Algorithm) {
  Lexem->GetLexem("Algorithm")->SetAsOId(Algorithm.GetAlgorithm().GetValue());
  if (!Algorithm.GetParameters().empty())
    Lexem->GetLexem("Parameters")->SetEncodedData(Algorithm.GetParameters());
}

// ---- TZqCMSSMIMEAttributes ----

std::unique_ptr<TZqCMSSMIMEAttributes> TZqCMSSMIMEAttributes::CreateFromData(
    std::span<const uint8_t> Data) {
  auto list = std::make_unique<TZqCMSSMIMEAttributes>();
  list->Decode(Data);
  return list;
}

void TZqCMSSMIMEAttributes::Decode(std::span<const uint8_t> Data) {
  if (Data.empty()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  Clear();
  TZqASN1Compiler c;
  if (!c.Parse(asn1_SMIME_ATTRIBUTE_DESC, Data)) throw EZqError(TZqErrorCode::seWrongDataFormat);
  TZqLexemInfo* attrs = c.GetLexem("Attrs");
  for (int32_t i = 0; i < attrs->GetCount(); ++i) {
    TZqLexemInfo* item = attrs->GetItem(i);
    TZqLexemInfo* value = item->GetLexem("AttrValue");
    const std::string oid = item->GetLexem("AttrType")->GetAsOId();
    if (value->GetIsNull())
      Add(std::make_unique<TZqASN1Attribute>(oid, TBytes{}, dtAny));
    else
      Add(std::make_unique<TZqASN1Attribute>(oid, value->GetAsBytes(), value->GetDataType()));
  }
}

void TZqCMSSMIMEAttributes::Encode(TBytes& Der) const {
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_SMIME_ATTRIBUTE_DESC);
  TZqLexemInfo* attrs = c.GetLexem("Attrs");
  attrs->SetCount(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TZqASN1Attribute* a = GetAttribute(i);
    TZqLexemInfo* item = attrs->GetItem(i);
    item->GetLexem("AttrType")->SetAsOId(a->OId.GetValue());
    if (a->DataType == dtAny && a->Data.empty()) continue;
    item->GetLexem("AttrValue")->SetEncodedData(a->EncodeValue());
  }
  Der = c.Build();
}

// ---- TZqCMSContentInfo ----

void TZqCMSContentInfo::SetReadOnly(bool Value) {
  FReadOnly = Value;
  ContentType.SetReadOnly(Value);
}

void TZqCMSContentInfo::CheckReadOnly() const {
  if (FReadOnly) throw EZqError(TZqErrorCode::seChangingReadOnlyObject);
}

void TZqCMSContentInfo::Clear() {
  const bool locked = ContentType.GetReadOnly();
  ContentType.SetReadOnly(false);
  ContentType.SetValue(cZqCMSDataOId);
  ContentType.SetReadOnly(locked);
  Content.clear();
  ContentStream.Init();
}

void TZqCMSContentInfo::SetContent(const TZqOId* AContentType, std::span<const uint8_t> Data) {
  CheckReadOnly();
  if (!AContentType) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  ContentType.SetValue(AContentType->GetValue());
  Content.assign(Data.begin(), Data.end());
  ContentStream.Init();
}

void TZqCMSContentInfo::SetContentStream(const TZqOId* AContentType, TStream* Stream) {
  CheckReadOnly();
  if (!AContentType || !Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  ContentType.SetValue(AContentType->GetValue());
  Content.clear();
  const int64_t pos = Stream->GetPosition();
  ContentStream = TZqStreamInfo(Stream, pos, Stream->GetSize() - pos);
}

void TZqCMSContentInfo::SetData(std::span<const uint8_t> Data) {
  const TZqOId data(cZqCMSDataOId);
  SetContent(&data, Data);
}

void TZqCMSContentInfo::SetDataStream(TStream* Stream) {
  const TZqOId data(cZqCMSDataOId);
  SetContentStream(&data, Stream);
}

void TZqCMSContentInfo::Assign(const TZqCMSContentInfo* Source) {
  CheckReadOnly();
  if (!Source) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (Source == this) return;
  ContentType.SetValue(Source->ContentType.GetValue());
  Content = Source->Content;
  ContentStream = Source->ContentStream;
}

void TZqCMSContentInfo::GetContent(TBytes& Data) const {
  if (!ContentStream.Stream) {
    Data = Content;
    return;
  }
  Data.resize(static_cast<size_t>(ContentStream.Count));
  ContentStream.Stream->SetPosition(ContentStream.Position);
  ContentStream.Stream->ReadBuffer(Data.data(), ContentStream.Count);
}

}  // namespace tvx
