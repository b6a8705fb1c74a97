// CMS signed data (RFC 5652 section 5) in its ContentInfo: signing with signer infos,
// verifying one signer, decoding from bytes or a stream, and encoding with the content
// attached or detached. A stream content is written between the two halves of a DER
// skeleton that declares its length, in pieces that keep the Base64 line grouping.
#include <algorithm>
#include <cstring>

#include "transport/cms/ZqCMSInternal.h"

namespace tvx {

namespace {

// Relocks the content info however the operation ends.
class TUnlocked {
 public:
  explicit TUnlocked(TZqCMSContentInfo& Info) : FInfo(Info) { FInfo.SetReadOnly(false); }
  ~TUnlocked() { FInfo.SetReadOnly(true); }
  TUnlocked(const TUnlocked&) = delete;
  TUnlocked& operator=(const TUnlocked&) = delete;

 private:
  TZqCMSContentInfo& FInfo;
};

}  // namespace

TZqCMSSignedData::TZqCMSSignedData() { ContentInfo.SetReadOnly(true); }

TZqCMSSignedData::~TZqCMSSignedData() = default;

void TZqCMSSignedData::Init(const TZqCMSContentInfo* AContentInfo) {
  if (!AContentInfo) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TUnlocked unlocked(ContentInfo);
  ContentInfo.Assign(AContentInfo);
  Signatures.Clear();
  FContentPresent = true;
}

void TZqCMSSignedData::InitData(std::span<const uint8_t> Data) {
  TUnlocked unlocked(ContentInfo);
  ContentInfo.SetData(Data);
  Signatures.Clear();
  FContentPresent = true;
}

void TZqCMSSignedData::InitStream(TStream* Stream) {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TUnlocked unlocked(ContentInfo);
  ContentInfo.SetDataStream(Stream);
  Signatures.Clear();
  FContentPresent = true;
}

void TZqCMSSignedData::ShareContent(TZqCMSSignature& Signature) const {
  Signature.Content = ContentInfo.Content;
  Signature.ContentStream = ContentInfo.ContentStream;
  Signature.ContentType = ContentInfo.ContentType.GetValue();
  Signature.ContentPresent = FContentPresent;
}

void TZqCMSSignedData::SetDetachedContent(std::span<const uint8_t> Data) {
  {
    TUnlocked unlocked(ContentInfo);
    ContentInfo.Content.assign(Data.begin(), Data.end());
    ContentInfo.ContentStream.Init();
  }
  FContentPresent = true;
  for (int32_t i = 0; i < Signatures.GetCount(); ++i) ShareContent(*Signatures.GetSignature(i));
}

void TZqCMSSignedData::SetDetachedContentStream(TStream* Stream) {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  {
    TUnlocked unlocked(ContentInfo);
    ContentInfo.Content.clear();
    const int64_t pos = Stream->GetPosition();
    ContentInfo.ContentStream = TZqStreamInfo(Stream, pos, Stream->GetSize() - pos);
  }
  FContentPresent = true;
  for (int32_t i = 0; i < Signatures.GetCount(); ++i) ShareContent(*Signatures.GetSignature(i));
}

TZqCMSSignature* TZqCMSSignedData::FindSignature(const TZqCertificate* Certificate) const {
  if (!Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  for (int32_t i = 0; i < Signatures.GetCount(); ++i)
    if (Signatures.GetSignature(i)->Sid.IsMatch(Certificate)) return Signatures.GetSignature(i);
  throw EZqError(TZqErrorCode::seRecipientInfoNotFound);
}

void TZqCMSSignedData::Sign(const TZqCMSSignerInfo* SignerInfo) {
  if (!SignerInfo || !SignerInfo->Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  auto signature = std::make_unique<TZqCMSSignature>();
  signature->SetReadOnly(false);
  signature->Assign(SignerInfo);
  ShareContent(*signature);
  signature->Sign();
  signature->SetReadOnly(true);
  Signatures.Add(std::move(signature));
  const TZqCertificate& cert = *SignerInfo->Certificate;
  for (int32_t i = 0; i < Certificates.GetCount(); ++i) {
    std::shared_ptr<TZqCertificate> c = Certificates.GetCertificate(i);
    if (c && c->GetSerialNumber() == cert.GetSerialNumber() &&
        c->GetIssuerName().Equals(&cert.GetIssuerName()))
      return;
  }
  Certificates.Add(SignerInfo->Certificate);
}

void TZqCMSSignedData::VerifySignature(std::shared_ptr<TZqCertificate> Certificate) {
  if (!Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqCMSSignature* signature = FindSignature(Certificate.get());
  signature->Certificate = std::move(Certificate);
  signature->Verify();
}

void TZqCMSSignedData::Decode(std::span<const uint8_t> Data) {
  if (Data.empty()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqASN1Compiler c;
  if (!c.Parse(asn1_SIGNED_DATA_DESC, Data)) throw EZqError(TZqErrorCode::seWrongDataFormat);
  Load(c, false);
}

void TZqCMSSignedData::DecodeFromStream(TStream* Stream) {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqASN1Compiler c;
  if (!c.Compile(asn1_SIGNED_DATA_DESC, Stream)) throw EZqError(TZqErrorCode::seWrongDataFormat);
  Load(c, true);
}

void TZqCMSSignedData::Load(TZqASN1Compiler& Compiler, bool FromStream) {
  TUnlocked unlocked(ContentInfo);
  ClearCertificates();
  DigestAlgorithms.clear();
  ContentInfo.Clear();
  Signatures.Clear();
  FContentPresent = false;
  if (Compiler.GetLexem("ContentType")->GetAsOId() != cZqCMSSignedDataOId)
    throw EZqError(TZqErrorCode::seNotSignedData);
  TZqLexemInfo* content = Compiler.GetLexem("Content");
  TZqLexemInfo* algorithms = content->GetLexem("DigestAlgorithms");
  for (int32_t i = 0; i < algorithms->GetCount(); ++i)
    AddDigestAlgorithm(algorithms->GetItem(i)->GetLexem("Algorithm")->GetAsOId());
  TZqLexemInfo* encap = content->GetLexem("EncapContentInfo");
  ContentInfo.ContentType.SetValue(encap->GetLexem("eContentType")->GetAsOId());
  TZqLexemInfo* econtent = encap->GetLexem("eContent");
  FContentPresent = !econtent->GetIsNull();
  if (FContentPresent) {
    if (FromStream)
      ContentInfo.ContentStream = econtent->GetStreamPart();
    else
      ContentInfo.Content = econtent->GetAsBytes();
  }
  TZqLexemInfo* certificates = content->GetLexem("Certificates");
  for (int32_t i = 0; i < certificates->GetCount(); ++i)
    AddDecodedCertificate(certificates->GetItem(i));
  TZqLexemInfo* signers = content->GetLexem("SignerInfos");
  for (int32_t i = 0; i < signers->GetCount(); ++i) {
    auto signature = std::make_unique<TZqCMSSignature>();
    TZqCMSSignature& ref = *signature;
    ref.CertificateList = &Certificates;
    ShareContent(ref);
    Signatures.Add(std::move(signature));
    ref.Decode(signers->GetItem(i));
  }
}

void TZqCMSSignedData::AddDigestAlgorithm(const std::string& OId) {
  auto less = [](const std::string& A, const std::string& B) {
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) <
             std::tolower(static_cast<unsigned char>(y));
    });
  };
  auto at = std::lower_bound(DigestAlgorithms.begin(), DigestAlgorithms.end(), OId, less);
  if (at != DigestAlgorithms.end() && CMSSameText(*at, OId)) return;
  DigestAlgorithms.insert(at, OId);
}

void TZqCMSSignedData::EncodeToStream(TStream* Stream, bool IncludeContent) {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (Signatures.GetCount() == 0) throw EZqError(TZqErrorCode::seDataNotSigned);
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_SIGNED_DATA_DESC);
  c.GetLexem("ContentType")->SetAsOId(cZqCMSSignedDataOId);
  TZqLexemInfo* content = c.GetLexem("Content");
  const std::string& type = ContentInfo.ContentType.GetValue();
  int64_t version = type == cZqCMSDataOId ? 1 : 3;
  TZqLexemInfo* encap = content->GetLexem("EncapContentInfo");
  encap->GetLexem("eContentType")->SetAsOId(type);
  TZqLexemInfo* econtent = encap->GetLexem("eContent");
  const bool streamed =
      IncludeContent && ContentInfo.ContentStream.Stream && ContentInfo.ContentStream.Count > 0;
  if (streamed)
    econtent->SetDataSize(ContentInfo.ContentStream.Count);
  else if (IncludeContent)
    econtent->SetAsBytes(ContentInfo.Content);  // an empty content is still attached

  std::vector<TBytes> certificates;
  for (int32_t i = 0; i < Certificates.GetCount(); ++i)
    if (auto cert = Certificates.GetCertificate(i)) certificates.push_back(cert->GetRawData());
  if (!certificates.empty()) {
    TZqLexemInfo* list = content->GetLexem("Certificates");
    list->SetCount(static_cast<int32_t>(certificates.size()));
    for (size_t i = 0; i < certificates.size(); ++i)
      list->GetItem(static_cast<int32_t>(i))->SetEncodedData(certificates[i]);
  }

  DigestAlgorithms.clear();
  TZqLexemInfo* signers = content->GetLexem("SignerInfos");
  signers->SetCount(Signatures.GetCount());
  for (int32_t i = 0; i < Signatures.GetCount(); ++i) {
    const TZqCMSSignature* s = Signatures.GetSignature(i);
    AddDigestAlgorithm(s->DigestAlgorithm.GetAlgorithm().GetValue());
    version = std::max<int64_t>(version, s->GetVersion());
    TBytes der;
    s->Encode(der);
    signers->GetItem(i)->SetEncodedData(der);
  }
  TZqLexemInfo* algorithms = content->GetLexem("DigestAlgorithms");
  algorithms->SetCount(static_cast<int32_t>(DigestAlgorithms.size()));
  for (size_t i = 0; i < DigestAlgorithms.size(); ++i)
    algorithms->GetItem(static_cast<int32_t>(i))
        ->GetLexem("Algorithm")
        ->SetAsOId(DigestAlgorithms[i]);
  content->GetLexem("Version")->SetAsInteger(version);

  TBytes der = c.Build();
  WritePEMHeader(Stream);
  int32_t rest = 0;
  if (streamed) {
    const int32_t at = static_cast<int32_t>(econtent->GetOffset());
    WriteBody(der, 0, at, Stream, false, rest);
    TBytes tail;
    WriteStreamContent(Stream, der, at - rest, rest, tail);
    const int32_t k = static_cast<int32_t>(tail.size());
    if (k > at) throw EZqError(TZqErrorCode::seInternalError);
    if (k > 0) std::memcpy(der.data() + at - k, tail.data(), static_cast<size_t>(k));
    WriteBody(der, at - k, static_cast<int32_t>(der.size()) - at + k, Stream, true, rest);
  } else {
    WriteBody(der, 0, static_cast<int32_t>(der.size()), Stream, true, rest);
  }
  WritePEMFooter(Stream);
}

void TZqCMSSignedData::Encode(TBytes& Data, bool IncludeContent) {
  TZqMemoryStream stream;
  EncodeToStream(&stream, IncludeContent);
  Data = stream.Bytes();
}

void TZqCMSSignedData::WriteStreamContent(TStream* Stream, std::span<const uint8_t> Data,
                                          int32_t Offset, int32_t Count, TBytes& Tail) {
  const TZqStreamInfo& part = ContentInfo.ContentStream;
  if (!Stream || !part.Stream || Count > cLineBytes || Count < 0 || Offset < 0 ||
      static_cast<size_t>(Offset + Count) > Data.size())
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TBytes buffer(static_cast<size_t>(cStreamPiece + cLineBytes));
  if (Count > 0) std::memcpy(buffer.data(), Data.data() + Offset, static_cast<size_t>(Count));
  int32_t carried = Count;
  part.Stream->SetPosition(part.Position);
  int64_t n = part.Count + carried;
  while (n >= cStreamPiece) {
    part.Stream->ReadBuffer(buffer.data() + carried, cStreamPiece - carried);
    WriteBody(buffer, 0, cStreamPiece, Stream, false, carried);
    n -= cStreamPiece;
  }
  int32_t held = 0;
  if (n > 0) {
    part.Stream->ReadBuffer(buffer.data() + carried, n - carried);
    held = static_cast<int32_t>(n);
    WriteBody(buffer, 0, held, Stream, false, carried);
  }
  Tail.assign(buffer.begin() + (held - carried), buffer.begin() + held);
}

}  // namespace tvx
