// The CMS processor: sign, verify, encrypt, decrypt and their combinations over byte arrays,
// streams and files with one certificate, set directly or looked up in a storage by name,
// and the plain conversions between DER and the text encodings.
#include <algorithm>

#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/cms/ZqCMSInternal.h"

namespace tvx {

namespace {

void CopyStream(TStream& Source, TStream& Dest, int64_t Count) {
  TBytes buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(Count, 1), cCMSChunk)));
  while (Count > 0) {
    const int64_t n = std::min(Count, cCMSChunk);
    Source.ReadBuffer(buffer.data(), n);
    Dest.WriteBuffer(buffer.data(), n);
    Count -= n;
  }
}

std::unique_ptr<TFileStream> OpenSource(const std::string& Name) {
  return std::make_unique<TFileStream>(Name, fmOpenRead | fmShareDenyWrite);
}

std::unique_ptr<TFileStream> CreateFile(const std::string& Name) {
  return std::make_unique<TFileStream>(Name, fmCreate);
}

std::unique_ptr<TFileStream> CreateWork(const std::string& Name) {
  return Name.empty() ? nullptr : CreateFile(Name);
}

// The caller's work stream, or a temporary one in memory.
TStream* WorkOrTemporary(TStream* WorkStream, std::unique_ptr<TZqMemoryStream>& Temporary) {
  if (WorkStream) return WorkStream;
  Temporary = std::make_unique<TZqMemoryStream>();
  return Temporary.get();
}

}  // namespace

TZqCMSProcessor::TZqCMSProcessor() = default;

TZqCMSProcessor::~TZqCMSProcessor() { SetStorage(nullptr); }

void TZqCMSProcessor::StorageFreed(void* Self, TZqStorage& Storage) {
  auto* processor = static_cast<TZqCMSProcessor*>(Self);
  if (processor->FStorage == &Storage) processor->FStorage = nullptr;
}

void TZqCMSProcessor::SetStorage(TZqStorage* Value) {
  if (Value == FStorage) return;
  const TZqFreeNotification notification{this, &TZqCMSProcessor::StorageFreed};
  if (FStorage) FStorage->RemoveFreeNotification(notification);
  FStorage = Value;
  if (FStorage) FStorage->AddFreeNotification(notification);
}

void TZqCMSProcessor::SetCertificateName(std::string_view Value) {
  if (Value == FCertificateName) return;
  FCertificateName = Value;
  FCertificate = nullptr;
}

void TZqCMSProcessor::SetCertificate(std::shared_ptr<TZqCertificate> Value) {
  if (Value == FCertificate) return;
  FCertificate = std::move(Value);
  FCertificateName.clear();
}

void TZqCMSProcessor::SetDigestAlgorithm(TZqHashAlgorithm Value) {
  CipherFactory::HashAlgorithmToOId(Value);
  FDigestAlgorithm = Value;
}

void TZqCMSProcessor::SetEncryptionAlgorithm(TZqSymmetricAlgorithm Value) {
  CipherFactory::CipherAlgorithmToOId(Value);
  FEncryptionAlgorithm = Value;
}

void TZqCMSProcessor::AssignTo(TZqCMSProcessor& Dest) const {
  Dest.SetStorage(FStorage);
  Dest.FCertificateName = FCertificateName;
  Dest.FCertificate = FCertificate;
  Dest.FDigestAlgorithm = FDigestAlgorithm;
  Dest.FEncryptionAlgorithm = FEncryptionAlgorithm;
}

std::shared_ptr<TZqCertificate> TZqCMSProcessor::GetCertificate() const {
  if (FCertificate) return FCertificate;
  if (!FStorage) throw EZqError(TZqErrorCode::seStorageNoSet);
  std::shared_ptr<TZqCertificate> cert =
      FStorage->GetCertificates().FindCertificate(FCertificateName);
  if (!cert) throw EZqError(TZqErrorCode::seCertificateNotDefined);
  return cert;
}

// ---- Encrypt and decrypt ----

void TZqCMSProcessor::Encrypt(TBytes& Result, std::span<const uint8_t> Data,
                              TZqCMSEncoding Encoding) {
  FEnveloped.ClearCertificates();
  FEnveloped.InitData(Data, FEncryptionAlgorithm);
  FRecipient.InitIssuerSerial(GetCertificate());
  FEnveloped.Encrypt(&FRecipient);
  FEnveloped.CMSEncoding = Encoding;
  FEnveloped.Encode(Result);
  FEnveloped.InitData({}, TZqSymmetricAlgorithm::saTripleDES_cbc);
}

void TZqCMSProcessor::EncryptStream(TStream* Source, TStream* Dest, TZqCMSEncoding Encoding) {
  FEnveloped.ClearCertificates();
  FEnveloped.InitStream(Source, FEncryptionAlgorithm);
  FRecipient.InitIssuerSerial(GetCertificate());
  FEnveloped.Encrypt(&FRecipient);
  FEnveloped.CMSEncoding = Encoding;
  FEnveloped.EncodeToStream(Dest);
}

void TZqCMSProcessor::EncryptFile(const std::string& SourceFileName,
                                  const std::string& DestFileName, TZqCMSEncoding Encoding) {
  auto source = OpenSource(SourceFileName);
  auto dest = CreateFile(DestFileName);
  EncryptStream(source.get(), dest.get(), Encoding);
}

void TZqCMSProcessor::Decrypt(TBytes& Result, std::span<const uint8_t> Data) {
  TBytes der;
  TZqCMSEncoding encoding;
  TZqCMSData::DecodeBody(der, Data, encoding);
  FEnveloped.Decode(der);
  FEnveloped.Decrypt(Result, GetCertificate().get());
}

void TZqCMSProcessor::DecryptStream(TStream* Source, TStream* Dest) {
  if (!Source || !Dest) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const int64_t start = Dest->GetPosition();
  TZqCMSEncoding encoding;
  TZqCMSData::DecodeBodyStream(Source, Dest, encoding);
  if (encoding == TZqCMSEncoding::ceDER) {
    FEnveloped.DecodeFromStream(Source);
  } else {
    Dest->SetPosition(start);
    FEnveloped.DecodeFromStream(Dest);
  }
  Dest->SetPosition(start);
  FEnveloped.DecryptToStream(GetCertificate().get(), Dest);
  Dest->SetPosition(start);
}

void TZqCMSProcessor::DecryptFile(const std::string& SourceFileName,
                                  const std::string& DestFileName) {
  auto source = OpenSource(SourceFileName);
  auto dest = CreateFile(DestFileName);
  DecryptStream(source.get(), dest.get());
}

// ---- Sign and verify ----

void TZqCMSProcessor::PrepareSigner() {
  FSignerInfo.SetCertificate(GetCertificate());
  FSignerInfo.SetDigestHashAlgorithm(FDigestAlgorithm);
}

void TZqCMSProcessor::Sign(TBytes& Result, std::span<const uint8_t> Data, bool IncludeContent,
                           TZqCMSEncoding Encoding) {
  PrepareSigner();
  FSigned.ClearCertificates();
  FSigned.InitData(Data);
  FSigned.Sign(&FSignerInfo);
  FSigned.CMSEncoding = Encoding;
  FSigned.Encode(Result, IncludeContent);
  FSigned.InitData({});
}

void TZqCMSProcessor::SignStream(TStream* Source, TStream* Dest, bool IncludeContent,
                                 TZqCMSEncoding Encoding) {
  PrepareSigner();
  FSigned.ClearCertificates();
  FSigned.InitStream(Source);
  FSigned.Sign(&FSignerInfo);
  FSigned.CMSEncoding = Encoding;
  FSigned.EncodeToStream(Dest, IncludeContent);
}

void TZqCMSProcessor::SignFile(const std::string& SourceFileName, const std::string& DestFileName,
                               bool IncludeContent, TZqCMSEncoding Encoding) {
  auto source = OpenSource(SourceFileName);
  auto dest = CreateFile(DestFileName);
  SignStream(source.get(), dest.get(), IncludeContent, Encoding);
}

void TZqCMSProcessor::Verify(std::span<const uint8_t> Data) {
  TBytes der;
  TZqCMSEncoding encoding;
  TZqCMSData::DecodeBody(der, Data, encoding);
  FSigned.Decode(der);
  FSigned.VerifySignature(GetCertificate());
}

void TZqCMSProcessor::VerifyStream(TStream* Source, TStream* WorkStream) {
  std::unique_ptr<TZqMemoryStream> temporary;
  TStream* work = WorkOrTemporary(WorkStream, temporary);
  TZqCMSEncoding encoding;
  TZqCMSData::DecodeBodyStream(Source, work, encoding);
  if (encoding == TZqCMSEncoding::ceDER) {
    FSigned.DecodeFromStream(Source);
  } else {
    work->SetPosition(0);
    FSigned.DecodeFromStream(work);
  }
  FSigned.VerifySignature(GetCertificate());
}

void TZqCMSProcessor::VerifyFile(const std::string& FileName, const std::string& WorkFileName) {
  auto source = OpenSource(FileName);
  auto work = CreateWork(WorkFileName);
  VerifyStream(source.get(), work.get());
}

// ---- Sign and encrypt ----

void TZqCMSProcessor::SignAndEncrypt(TBytes& Result, std::span<const uint8_t> Data,
                                     TZqCMSEncoding Encoding) {
  TBytes signedMessage;
  Sign(signedMessage, Data, true, TZqCMSEncoding::ceDER);
  TZqCMSContentInfo info;
  info.SetContent(&FContentType, signedMessage);
  FEnveloped.ClearCertificates();
  FEnveloped.InitContent(&info, FEncryptionAlgorithm);
  FRecipient.InitIssuerSerial(GetCertificate());
  FEnveloped.Encrypt(&FRecipient);
  FEnveloped.CMSEncoding = Encoding;
  FEnveloped.Encode(Result);
  FEnveloped.InitData({}, TZqSymmetricAlgorithm::saTripleDES_cbc);
}

void TZqCMSProcessor::SignAndEncryptStream(TStream* Source, TStream* Dest, TStream* WorkStream,
                                           TZqCMSEncoding Encoding) {
  std::unique_ptr<TZqMemoryStream> temporary;
  TStream* work = WorkOrTemporary(WorkStream, temporary);
  SignStream(Source, work, true, TZqCMSEncoding::ceDER);
  work->SetPosition(0);
  TZqCMSContentInfo info;
  info.SetContentStream(&FContentType, work);
  FEnveloped.ClearCertificates();
  FEnveloped.InitContent(&info, FEncryptionAlgorithm);
  FRecipient.InitIssuerSerial(GetCertificate());
  FEnveloped.Encrypt(&FRecipient);
  FEnveloped.CMSEncoding = Encoding;
  FEnveloped.EncodeToStream(Dest);
  if (temporary) FEnveloped.InitData({}, TZqSymmetricAlgorithm::saTripleDES_cbc);
}

void TZqCMSProcessor::SignAndEncryptFile(const std::string& SourceFileName,
                                         const std::string& DestFileName,
                                         const std::string& WorkFileName, TZqCMSEncoding Encoding) {
  auto source = OpenSource(SourceFileName);
  auto work = CreateWork(WorkFileName);
  auto dest = CreateFile(DestFileName);
  SignAndEncryptStream(source.get(), dest.get(), work.get(), Encoding);
}

void TZqCMSProcessor::CheckSignedContentType() const {
  if (FEnveloped.ContentInfo.ContentType.GetValue() != cZqCMSSignedDataOId)
    throw EZqError(TZqErrorCode::seWrongDataFormat);
}

void TZqCMSProcessor::DecryptAndVerify(TBytes& Result, std::span<const uint8_t> Data) {
  TBytes signedMessage;
  Decrypt(signedMessage, Data);
  CheckSignedContentType();
  FSigned.Decode(signedMessage);
  FSigned.VerifySignature(GetCertificate());
  FSigned.ContentInfo.GetContent(Result);
}

void TZqCMSProcessor::DecryptAndVerifyStream(TStream* Source, TStream* Dest, TStream* WorkStream) {
  if (!Dest) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  std::unique_ptr<TZqMemoryStream> temporary;
  TStream* work = WorkOrTemporary(WorkStream, temporary);
  DecryptStream(Source, work);
  CheckSignedContentType();
  work->SetPosition(0);
  FSigned.DecodeFromStream(work);
  FSigned.VerifySignature(GetCertificate());
  const TZqStreamInfo& part = FSigned.ContentInfo.ContentStream;
  if (part.Stream) {
    part.Stream->SetPosition(part.Position);
    CopyStream(*part.Stream, *Dest, part.Count);
  }
  // A message decoded from a temporary stream must not refer to it afterwards.
  if (temporary) FSigned.InitData({});
}

void TZqCMSProcessor::DecryptAndVerifyFile(const std::string& SourceFileName,
                                           const std::string& DestFileName,
                                           const std::string& WorkFileName) {
  auto source = OpenSource(SourceFileName);
  auto work = CreateWork(WorkFileName);
  auto dest = CreateFile(DestFileName);
  DecryptAndVerifyStream(source.get(), dest.get(), work.get());
}

// ---- Plain conversions ----

void TZqCMSProcessor::EncodeData(TBytes& Result, std::span<const uint8_t> Data,
                                 TZqCMSEncoding Encoding) {
  if (Encoding == TZqCMSEncoding::ceDER) {
    Result.assign(Data.begin(), Data.end());
    return;
  }
  TZqCMSData data;
  data.CMSEncoding = Encoding;
  TBytes header, body, footer;
  data.GetPEMHeader(header);
  data.EncodeBody(body, Data, 0, static_cast<int32_t>(Data.size()));
  data.GetPEMFooter(footer);
  Result = std::move(header);
  Result.insert(Result.end(), body.begin(), body.end());
  Result.insert(Result.end(), footer.begin(), footer.end());
}

void TZqCMSProcessor::EncodeStream(TStream* Source, TStream* Dest, TZqCMSEncoding Encoding) {
  if (!Source || !Dest) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqCMSData data;
  data.CMSEncoding = Encoding;
  data.WritePEMHeader(Dest);
  int64_t n = Source->GetSize() - Source->GetPosition();
  TBytes buffer(static_cast<size_t>(TZqCMSData::cStreamPiece));
  int32_t rest = 0;
  while (n >= TZqCMSData::cStreamPiece) {
    Source->ReadBuffer(buffer.data(), TZqCMSData::cStreamPiece);
    data.WriteBody(buffer, 0, TZqCMSData::cStreamPiece, Dest, false, rest);
    n -= TZqCMSData::cStreamPiece;
  }
  if (n > 0) {
    Source->ReadBuffer(buffer.data(), n);
    data.WriteBody(buffer, 0, static_cast<int32_t>(n), Dest, true, rest);
  }
  data.WritePEMFooter(Dest);
}

void TZqCMSProcessor::DecodeData(TBytes& Result, std::span<const uint8_t> Data) {
  TZqCMSEncoding encoding;
  TZqCMSData::DecodeBody(Result, Data, encoding);
}

void TZqCMSProcessor::DecodeStream(TStream* Source, TStream* Dest) {
  TZqCMSEncoding encoding;
  TZqCMSData::DecodeBodyStream(Source, Dest, encoding);
  if (encoding == TZqCMSEncoding::ceDER)
    CopyStream(*Source, *Dest, Source->GetSize() - Source->GetPosition());
}

}  // namespace tvx
