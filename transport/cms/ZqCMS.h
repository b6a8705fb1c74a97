// CMS (RFC 5652) signed and enveloped messages: subject identifiers, attributes and the
// encapsulated content, signer infos and signatures, the transfer encodings (PEM block,
// S/MIME body, DER), signed data, recipient infos, enveloped data and the processor that
// protects byte arrays, streams and files with one stored certificate.
//
// Objects hold no locks and are used from one thread at a time. A content given as a part of
// a caller's stream is never held whole: signing hashes it in chunks, encoding writes it in
// pieces between the two halves of a DER skeleton built without it, and decryption streams
// it back, in place when the ciphertext lies in the stream that receives the plaintext.
// Content-encryption keys live in wiped memory and appear in no message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/QVSymmetricAlgorithm.h"
#include "core/RtlDateTime.h"
#include "core/RtlStreams.h"
#include "transport/asn1/ZqASN1.h"
#include "transport/base/ZqUtils.h"
#include "transport/x509/ZqCertificateExts.h"
#include "transport/x509/ZqCertificates.h"
#include "transport/x509/ZqStorage.h"

namespace tvx {

inline constexpr std::string_view cZqCMSDataOId = "1.2.840.113549.1.7.1";
inline constexpr std::string_view cZqCMSSignedDataOId = "1.2.840.113549.1.7.2";
inline constexpr std::string_view cZqCMSEnvelopedDataOId = "1.2.840.113549.1.7.3";
// Certificates that decoders create for a message's list carry this name prefix.
inline constexpr std::string_view cZqCMSDecodedCertificatePrefix =
    "{84A2AFA4-B460-41EB-8DC4-9E270B9AAF62}";

// A growable stream in memory.
class TZqMemoryStream : public TStream {
 public:
  TZqMemoryStream() = default;
  explicit TZqMemoryStream(std::span<const uint8_t> Data) : FData(Data.begin(), Data.end()) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }
  const TBytes& Bytes() const { return FData; }

 private:
  TBytes FData;
  int64_t FPosition = 0;
};

// ---- Identifiers, attributes, content info ----

enum TZqCMSSubjectIdentifierType : uint8_t {
  sitIssuerAndSerialNumber,
  sitSubjectKeyIdentifier,
  sitKeyIdentifier
};

// SignerIdentifier, RecipientIdentifier or KeyAgreeRecipientIdentifier.
class TZqCMSSubjectIdentifier {
 public:
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  void CheckReadOnly() const;
  void Init(TZqCMSSubjectIdentifierType AIdentifierType, const TZqCertificate* Certificate);
  void InitIssuerSerial(const TZqCertificate* Certificate);
  void Assign(const TZqCMSSubjectIdentifier* Source);
  bool IsMatch(const TZqCertificate* Certificate) const;
  void Decode(TZqLexemInfo* Lexem);
  void Encode(TBytes& Der) const;

  TZqCMSSubjectIdentifierType IdentifierType = sitIssuerAndSerialNumber;
  TZqDistinguishedName Issuer;
  std::string SerialNumber;
  std::string SubjectKeyIdentifier;
  TDateTime Date = 0;

 private:
  bool FReadOnly = false;
};

enum TZqCMSOriginatorIdentifierOrKeyType : uint8_t {
  oitIssuerAndSerialNumber,
  oitSubjectKeyIdentifier,
  oitPublicKeyInfo
};

class TZqCMSOriginatorIdentifierOrKey {
 public:
  void Init(TZqCMSOriginatorIdentifierOrKeyType AIdentifierType, const TZqCertificate* Certificate);
  void InitIssuerSerial(const TZqCertificate* Certificate);
  void Assign(const TZqCMSOriginatorIdentifierOrKey* Source);
  void Decode(TZqLexemInfo* Lexem);
  void Encode(TBytes& Der) const;

  TZqCMSOriginatorIdentifierOrKeyType IdentifierType = oitIssuerAndSerialNumber;
  TZqDistinguishedName Issuer;
  std::string SerialNumber;
  std::string SubjectKeyIdentifier;
  TZqASN1AlgorithmIdentifier Algorithm;
  TBytes PublicKey;
};

// The signed and unsigned attribute lists differ from the plain list only by their tag.
class TZqCMSSignedAttributes : public TZqPKCS7Attributes {
 public:
  TZqASN1Description GetDescription() const override { return asn1_SIGNED_ATTRS_DESC; }
};

class TZqCMSUnsignedAttributes : public TZqPKCS7Attributes {
 public:
  TZqASN1Description GetDescription() const override { return asn1_UNSIGNED_ATTRS_DESC; }
};

// SMIMECapabilities (RFC 8551): capability OIDs with optional parameters.
class TZqCMSSMIMEAttributes : public TZqASN1Attributes {
 public:
  TZqCMSSMIMEAttributes() = default;
  static std::unique_ptr<TZqCMSSMIMEAttributes> CreateFromData(std::span<const uint8_t> Data);
  void Decode(std::span<const uint8_t> Data);
  void Encode(TBytes& Der) const;
};

// The encapsulated content: its type and octets, in memory or as a part of a caller's stream.
class TZqCMSContentInfo {
 public:
  TZqCMSContentInfo() : ContentType(cZqCMSDataOId) {}
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  void CheckReadOnly() const;
  void Clear();
  void SetContent(const TZqOId* AContentType, std::span<const uint8_t> Data);
  void SetContentStream(const TZqOId* AContentType, TStream* Stream);
  void SetData(std::span<const uint8_t> Data);
  void SetDataStream(TStream* Stream);
  void Assign(const TZqCMSContentInfo* Source);
  void GetContent(TBytes& Data) const;
  bool HasStream() const { return ContentStream.Stream != nullptr; }

  TZqOId ContentType;
  TBytes Content;
  TZqStreamInfo ContentStream;

 private:
  bool FReadOnly = false;
};

// ---- Signer infos ----

enum TZqCMSIncludedAttribute : uint8_t {
  ciaContentType,
  ciaMessageDigest,
  ciaSigningTime,
  ciaSMIMEAttribute
};
using TZqCMSIncludedAttributes = TZqSet<TZqCMSIncludedAttribute>;

inline constexpr std::string_view cZqCMSContentTypeAttrOId = "1.2.840.113549.1.9.3";
inline constexpr std::string_view cZqCMSMessageDigestAttrOId = "1.2.840.113549.1.9.4";
inline constexpr std::string_view cZqCMSSigningTimeAttrOId = "1.2.840.113549.1.9.5";
inline constexpr std::string_view cZqCMSSMIMECapabilitiesAttrOId = "1.2.840.113549.1.9.15";

// What a caller fills in to describe a signer.
class TZqCMSSignerInfo : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqCMSSignerInfo";
  TZqCMSSignerInfo();
  static std::unique_ptr<TZqCMSSignerInfo> CreateForCertificateType(
      TZqCMSSubjectIdentifierType IdentifierType, std::shared_ptr<TZqCertificate> ACertificate);
  static std::unique_ptr<TZqCMSSignerInfo> CreateForCertificate(
      std::shared_ptr<TZqCertificate> ACertificate);
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  void Assign(const TZqPersistent* Source) override;
  virtual void SetReadOnly(bool Value);
  bool GetReadOnly() const { return FReadOnly; }
  void CheckReadOnly() const;

  int32_t GetVersion() const;
  void SetCertificate(std::shared_ptr<TZqCertificate> Value);
  void SetDigestAlgorithm(const TZqASN1AlgorithmIdentifier& Identifier);
  TZqHashAlgorithm GetDigestHashAlgorithm() const;
  void SetDigestHashAlgorithm(TZqHashAlgorithm HashAlgorithm);
  void SetSid(const TZqCMSSubjectIdentifier& Identifier);
  void SetSignatureAlgorithm(const TZqASN1AlgorithmIdentifier& Identifier);
  TZqSignatureAlgorithm GetSignatureAlgorithmType() const;
  void SetSignatureAlgorithmType(TZqSignatureAlgorithm Value);
  TZqCMSIncludedAttributes GetIncludedAttributes() const { return IncludedAttributes; }
  void SetIncludedAttributes(TZqCMSIncludedAttributes Value);

  TZqPKCS7Attribute* FindSignedAttribute(std::string_view OId) const;
  std::string GetContentTypeAttribute() const;
  void SetContentTypeAttribute(std::string_view OId);
  TBytes GetMessageDigest() const;
  void SetMessageDigest(std::span<const uint8_t> Digest);
  // A UTC date-time; 0 when absent.
  TDateTime GetSigningTime() const;
  void SetSigningTime(TDateTime Time);

  void ComputeDigest(TBytes& Digest, std::span<const uint8_t> Data) const;
  void ComputeStreamDigest(TBytes& Digest, TStream* Stream, int64_t Count) const;
  void CheckDigest(std::span<const uint8_t> Data) const;
  void CheckStreamDigest(TStream* Stream, int64_t Count) const;

  TZqASN1AlgorithmIdentifier DigestAlgorithm;
  TZqCMSSubjectIdentifier Sid;
  TZqCMSSignedAttributes SignedAttributes;
  TZqCMSUnsignedAttributes UnsignedAttributes;
  TZqASN1AlgorithmIdentifier SignatureAlgorithm;
  std::shared_ptr<TZqCertificate> Certificate;
  TZqCertificateList* CertificateList = nullptr;
  TZqCMSIncludedAttributes IncludedAttributes{ciaContentType, ciaMessageDigest, ciaSigningTime};
  TZqCMSSMIMEAttributes SMIMECapabilities;

 protected:
  void CompareDigest(std::span<const uint8_t> Computed) const;
  bool FReadOnly = false;
};

// A signer info inside a signed data: the content it covers and the signature value.
class TZqCMSSignature : public TZqCMSSignerInfo {
 public:
  static constexpr const char* StaticClassName = "TZqCMSSignature";
  TZqCMSSignature();
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;

  bool HasContent() const;
  void CalcHash(TBytes& Hash, bool ContentOnly) const;
  void CalcHashWith(TBytes& Hash, bool ContentOnly, TZqHashAlgorithm Algorithm) const;
  void GetSignParams(TZqHashAlgorithm& HashAlgorithm, TZqPaddingMode& Padding) const;
  void PrepareSignedAttributes();
  void Sign();
  void Verify() const;
  void Decode(TZqLexemInfo* Lexem);
  void Encode(TBytes& Der) const;

  TBytes Content;
  TZqStreamInfo ContentStream;
  TBytes Signature;
  // The content's type (eContentType): written into and checked against the attribute.
  std::string ContentType{cZqCMSDataOId};
  // The content is known, though it may be empty (an empty eContent is content).
  bool ContentPresent = false;

 private:
  TBytes SignedAttributesDer() const;
  bool FSigning = false;
  // RSASSA-PSS parameters chosen by the last Sign when none are stated; kept here rather than
  // in the certificate's key, which other signers may be using.
  std::optional<TZqPSSParams> FSignedPSSParams;
  void ReadContent(TBytes& Data) const;
  void SelectSignatureAlgorithm();
  TZqPSSParams PSSParamsFor(const TZqKey& Key) const;
  void GetSignParams(TZqHashAlgorithm& HashAlgorithm, TZqPaddingMode& Padding,
                     TZqPSSParams& PSS) const;
};

class TZqCMSSignatures : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqCMSSignature* GetSignature(int32_t Index) const;
  void SetSignature(int32_t Index, std::unique_ptr<TZqCMSSignature> Value);
};

// ---- Data base and transfer encodings ----

enum class TZqCMSEncoding : uint8_t { cePEM, ceSMIME, ceDER };

class TZqCMSData {
 public:
  static constexpr int32_t cWorkBufferSize = 87424;  // 1366 lines of 64 characters
  static constexpr int32_t cLineBytes = 48;          // input bytes per Base64 line
  static constexpr int32_t cStreamPiece = 64512;     // 1344 lines of 48 bytes

  TZqCMSData();
  virtual ~TZqCMSData();
  TZqCMSData(const TZqCMSData&) = delete;
  TZqCMSData& operator=(const TZqCMSData&) = delete;

  void ClearCertificates();
  void GetPEMHeader(TBytes& Bytes) const;
  void GetPEMFooter(TBytes& Bytes) const;
  void WritePEMHeader(TStream* Stream) const;
  void WritePEMFooter(TStream* Stream) const;
  void EncodeBody(TBytes& Body, std::span<const uint8_t> Data, int32_t Offset, int32_t Count) const;
  void WriteBody(std::span<const uint8_t> Data, int32_t Offset, int32_t Count, TStream* Stream,
                 bool IsLast, int32_t& Remaining);
  static void DecodeBody(TBytes& Body, std::span<const uint8_t> Data, TZqCMSEncoding& Encoding);
  static void DecodeBodyStream(TStream* InStream, TStream* OutStream, TZqCMSEncoding& Encoding);

  TZqCMSEncoding CMSEncoding = TZqCMSEncoding::ceDER;
  TZqCertificateList Certificates;

 protected:
  // Creates a decoded certificate for Certificates from one "CertificateDesc" lexem.
  void AddDecodedCertificate(TZqLexemInfo* Desc);
  TBytes WorkBuffer;
};

// ---- Signed data ----

class TZqCMSSignedData : public TZqCMSData {
 public:
  TZqCMSSignedData();
  ~TZqCMSSignedData() override;

  void SetContentInfoReadOnly(bool Value) { ContentInfo.SetReadOnly(Value); }
  void Init(const TZqCMSContentInfo* AContentInfo);
  void InitData(std::span<const uint8_t> Data);
  void InitStream(TStream* Stream);
  // The content of a detached signature after decoding; the signatures stay.
  void SetDetachedContent(std::span<const uint8_t> Data);
  void SetDetachedContentStream(TStream* Stream);
  TZqCMSSignature* FindSignature(const TZqCertificate* Certificate) const;
  void Sign(const TZqCMSSignerInfo* SignerInfo);
  void VerifySignature(std::shared_ptr<TZqCertificate> Certificate);
  void Decode(std::span<const uint8_t> Data);
  void DecodeFromStream(TStream* Stream);
  void Load(TZqASN1Compiler& Compiler, bool FromStream);
  void EncodeToStream(TStream* Stream, bool IncludeContent);
  void Encode(TBytes& Data, bool IncludeContent);
  void WriteStreamContent(TStream* Stream, std::span<const uint8_t> Data, int32_t Offset,
                          int32_t Count, TBytes& Tail);

  TZqCMSContentInfo ContentInfo;
  std::vector<std::string> DigestAlgorithms;  // sorted, no duplicates, ignoring case
  TZqCMSSignatures Signatures;

 private:
  void AddDigestAlgorithm(const std::string& OId);
  void ShareContent(TZqCMSSignature& Signature) const;
  bool FContentPresent = false;
};

// ---- Recipient infos ----

class TZqCMSRecipient {
 public:
  TZqCMSRecipient() = default;
  static std::unique_ptr<TZqCMSRecipient> CreateForCertificateType(
      TZqCMSSubjectIdentifierType AIdentifierType, std::shared_ptr<TZqCertificate> ACertificate);
  static std::unique_ptr<TZqCMSRecipient> CreateForCertificate(
      std::shared_ptr<TZqCertificate> ACertificate);
  void Init(TZqCMSSubjectIdentifierType AIdentifierType,
            std::shared_ptr<TZqCertificate> ACertificate);
  void InitIssuerSerial(std::shared_ptr<TZqCertificate> ACertificate);

  std::shared_ptr<TZqCertificate> Certificate;
  TZqCMSSubjectIdentifierType IdentifierType = sitIssuerAndSerialNumber;
};

enum TZqCMSRecipientInfoType : uint8_t {
  ritKeyTransport,
  ritKeyAgreement,
  ritKEK,
  ritPassword,
  ritUnknown
};

class TZqCMSRecipientInfo : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TZqCMSRecipientInfo";
  const char* ClassName() const noexcept override { return StaticClassName; }
  void Assign(const TZqPersistent* Source) override;
  virtual int32_t GetVersion() const;
  // Lexem: one element of a RecipientInfos SET (the RecipientInfo CHOICE).
  virtual void Decode(TZqLexemInfo* Lexem) = 0;
  virtual void Encode(TBytes& Der) const = 0;

  TZqCMSRecipientInfoType RecipientInfoType = ritUnknown;
  TZqASN1AlgorithmIdentifier KeyEncryptionAlgorithm;
  TBytes EncryptedKey;

 protected:
  // The selected alternative, checked against the kind's name.
  static TZqLexemInfo* Alternative(TZqLexemInfo* Lexem, std::string_view Name);
  virtual void AssignOwn(const TZqCMSRecipientInfo& Source) = 0;
  void EncodeCommon(TZqASN1Compiler& Compiler, TZqLexemInfo* Root) const;
};

class TZqCMSKeyTransRecipientInfo : public TZqCMSRecipientInfo {
 public:
  static constexpr const char* StaticClassName = "TZqCMSKeyTransRecipientInfo";
  TZqCMSKeyTransRecipientInfo() { RecipientInfoType = ritKeyTransport; }
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  int32_t GetVersion() const override;
  void Decode(TZqLexemInfo* Lexem) override;
  void Encode(TBytes& Der) const override;
  void Init(const TZqCMSRecipient* Recipient) { InitWithKey(Recipient, {}); }
  void InitWithKey(const TZqCMSRecipient* Recipient, std::span<const uint8_t> AEncryptedKey);

  TZqCMSSubjectIdentifier RecipientIdentifier;

 protected:
  void AssignOwn(const TZqCMSRecipientInfo& Source) override;
};

class TZqCMSKeyAgreeRecipientInfo : public TZqCMSRecipientInfo {
 public:
  static constexpr const char* StaticClassName = "TZqCMSKeyAgreeRecipientInfo";
  TZqCMSKeyAgreeRecipientInfo() { RecipientInfoType = ritKeyAgreement; }
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  int32_t GetVersion() const override { return 3; }
  void Decode(TZqLexemInfo* Lexem) override;
  void Encode(TBytes& Der) const override;

  TZqCMSSubjectIdentifier RecipientIdentifier;
  TZqCMSOriginatorIdentifierOrKey Originator;
  TBytes Ukm;

 protected:
  void AssignOwn(const TZqCMSRecipientInfo& Source) override;
};

class TZqCMSKEKRecipientInfo : public TZqCMSRecipientInfo {
 public:
  static constexpr const char* StaticClassName = "TZqCMSKEKRecipientInfo";
  TZqCMSKEKRecipientInfo() { RecipientInfoType = ritKEK; }
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  int32_t GetVersion() const override { return 4; }
  void Decode(TZqLexemInfo* Lexem) override;
  void Encode(TBytes& Der) const override;

  TBytes KeyIdentifier;
  TDateTime Date = 0;

 protected:
  void AssignOwn(const TZqCMSRecipientInfo& Source) override;
};

class TZqCMSPasswordRecipientInfo : public TZqCMSRecipientInfo {
 public:
  static constexpr const char* StaticClassName = "TZqCMSPasswordRecipientInfo";
  TZqCMSPasswordRecipientInfo() { RecipientInfoType = ritPassword; }
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override;
  int32_t GetVersion() const override { return 0; }
  void Decode(TZqLexemInfo* Lexem) override;
  void Encode(TBytes& Der) const override;

  TZqASN1AlgorithmIdentifier KeyDerivationAlgorithm;

 protected:
  void AssignOwn(const TZqCMSRecipientInfo& Source) override;
};

class TZqCMSRecipientInfos : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override;
  TZqCMSRecipientInfo* GetRecipientInfo(int32_t Index) const;
  void SetRecipientInfo(int32_t Index, std::unique_ptr<TZqCMSRecipientInfo> Item);
};

// ---- Enveloped data ----

class TZqCMSEnvelopedData : public TZqCMSData {
 public:
  TZqCMSEnvelopedData();
  ~TZqCMSEnvelopedData() override;

  void SetContentInfoReadOnly(bool Value);
  void ClearKeys();
  void Clear();
  void Init(const TZqCMSContentInfo* AContentInfo, const TZqASN1AlgorithmIdentifier* Algorithm);
  void InitContent(const TZqCMSContentInfo* AContentInfo, TZqSymmetricAlgorithm Cipher);
  void InitData(std::span<const uint8_t> Data, TZqSymmetricAlgorithm Cipher);
  void InitStream(TStream* Stream, TZqSymmetricAlgorithm Cipher);
  void Encrypt(const TZqCMSRecipient* Recipient);
  TZqCMSKeyTransRecipientInfo* FindRecipientInfo(const TZqCertificate* Certificate) const;
  TZqSymmetricAlgorithm GetCipherAlgorithm() const;
  int64_t GetEncryptedSize() const;
  void EncodeToStream(TStream* Stream);
  void Encode(TBytes& Data);
  void Decode(std::span<const uint8_t> Data);
  void DecodeFromStream(TStream* Stream);
  void Load(TZqASN1Compiler& Compiler, bool FromStream);
  void Decrypt(TBytes& Data, const TZqCertificate* Certificate);
  void DecryptToStream(const TZqCertificate* Certificate, TStream* Stream);
  std::unique_ptr<TSymmetricAlgorithm> CreateContentDecryptor(const TZqCertificate* Certificate);
  void EncryptContentKey(const TZqCMSRecipient* Recipient);
  void WriteEncryptedContent(TStream* Stream, std::span<const uint8_t> Prefix, int32_t PrefixOffset,
                             int32_t PrefixCount, TBytes& Rest);

  TZqASN1AlgorithmIdentifier ContentEncryptionAlgorithm;
  TZqCMSContentInfo ContentInfo;
  TZqCMSRecipientInfos RecipientInfos;
  TZqCMSUnsignedAttributes UnprotectedAttributes;
  TBytes ContentKey;
  TBytes IV;
};

// ---- Processor ----

class TZqCMSProcessor {
 public:
  TZqCMSProcessor();
  ~TZqCMSProcessor();
  TZqCMSProcessor(const TZqCMSProcessor&) = delete;
  TZqCMSProcessor& operator=(const TZqCMSProcessor&) = delete;

  TZqStorage* GetStorage() const { return FStorage; }
  void SetStorage(TZqStorage* Value);
  const std::string& GetCertificateName() const { return FCertificateName; }
  void SetCertificateName(std::string_view Value);
  void SetCertificate(std::shared_ptr<TZqCertificate> Value);
  TZqHashAlgorithm GetDigestAlgorithm() const { return FDigestAlgorithm; }
  void SetDigestAlgorithm(TZqHashAlgorithm Value);
  TZqSymmetricAlgorithm GetEncryptionAlgorithm() const { return FEncryptionAlgorithm; }
  void SetEncryptionAlgorithm(TZqSymmetricAlgorithm Value);
  void AssignTo(TZqCMSProcessor& Dest) const;
  // The certificate set directly, else the one of that name in the storage.
  std::shared_ptr<TZqCertificate> GetCertificate() const;

  void Encrypt(TBytes& Result, std::span<const uint8_t> Data, TZqCMSEncoding Encoding);
  void EncryptStream(TStream* Source, TStream* Dest, TZqCMSEncoding Encoding);
  void EncryptFile(const std::string& SourceFileName, const std::string& DestFileName,
                   TZqCMSEncoding Encoding);
  void Decrypt(TBytes& Result, std::span<const uint8_t> Data);
  void DecryptStream(TStream* Source, TStream* Dest);
  void DecryptFile(const std::string& SourceFileName, const std::string& DestFileName);
  void Sign(TBytes& Result, std::span<const uint8_t> Data, bool IncludeContent,
            TZqCMSEncoding Encoding);
  void SignStream(TStream* Source, TStream* Dest, bool IncludeContent, TZqCMSEncoding Encoding);
  void SignFile(const std::string& SourceFileName, const std::string& DestFileName,
                bool IncludeContent, TZqCMSEncoding Encoding);
  void Verify(std::span<const uint8_t> Data);
  void VerifyStream(TStream* Source, TStream* WorkStream);
  void VerifyFile(const std::string& FileName, const std::string& WorkFileName);
  void SignAndEncrypt(TBytes& Result, std::span<const uint8_t> Data, TZqCMSEncoding Encoding);
  void SignAndEncryptStream(TStream* Source, TStream* Dest, TStream* WorkStream,
                            TZqCMSEncoding Encoding);
  void SignAndEncryptFile(const std::string& SourceFileName, const std::string& DestFileName,
                          const std::string& WorkFileName, TZqCMSEncoding Encoding);
  void DecryptAndVerify(TBytes& Result, std::span<const uint8_t> Data);
  void DecryptAndVerifyStream(TStream* Source, TStream* Dest, TStream* WorkStream);
  void DecryptAndVerifyFile(const std::string& SourceFileName, const std::string& DestFileName,
                            const std::string& WorkFileName);
  static void EncodeData(TBytes& Result, std::span<const uint8_t> Data, TZqCMSEncoding Encoding);
  static void EncodeStream(TStream* Source, TStream* Dest, TZqCMSEncoding Encoding);
  static void DecodeData(TBytes& Result, std::span<const uint8_t> Data);
  static void DecodeStream(TStream* Source, TStream* Dest);

  // The work objects.
  TZqCMSEnvelopedData& GetEnvelopedData() { return FEnveloped; }
  TZqCMSSignedData& GetSignedData() { return FSigned; }
  TZqCMSSignerInfo& GetSignerInfo() { return FSignerInfo; }

 private:
  static void StorageFreed(void* Self, TZqStorage& Storage);
  void PrepareSigner();
  void CheckSignedContentType() const;

  TZqStorage* FStorage = nullptr;
  std::string FCertificateName;
  std::shared_ptr<TZqCertificate> FCertificate;
  TZqHashAlgorithm FDigestAlgorithm = TZqHashAlgorithm::haSHA2_256;
  TZqSymmetricAlgorithm FEncryptionAlgorithm = TZqSymmetricAlgorithm::saAES192_cbc;
  TZqOId FContentType{cZqCMSSignedDataOId};
  TZqCMSEnvelopedData FEnveloped;
  TZqCMSRecipient FRecipient;
  TZqCMSSignedData FSigned;
  TZqCMSSignerInfo FSignerInfo;
};

}  // namespace tvx
