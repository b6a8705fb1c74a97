// CMS enveloped data (RFC 5652 section 6): a random content key under AES-CBC or 3DES-CBC,
// wrapped for each key-transport recipient with RSA PKCS#1 v1.5, the ciphertext streamed
// between the halves of a DER skeleton, and decryption from bytes or in place in a stream.
// Every failure of unwrapping or of the padding check raises one error, seIPCorruptData.
#include <algorithm>
#include <cstring>

#include "core/QVHashAlgorithm.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/cms/ZqCMSInternal.h"

namespace tvx {

void CMSWipe(TBytes& Data) {
  if (!Data.empty()) WipeMemory(Data.data(), Data.size());
  Data.clear();
}

namespace {

constexpr std::string_view cTripleDESOId = "1.2.840.113549.3.7";

// Wipes a local key copy however the scope ends.
struct TKeyWiper {
  TBytes& Key;
  ~TKeyWiper() { CMSWipe(Key); }
};

class TAlgorithmUnlocked {
 public:
  explicit TAlgorithmUnlocked(TZqCMSEnvelopedData& Data) : FData(Data) {
    FData.SetContentInfoReadOnly(false);
  }
  ~TAlgorithmUnlocked() { FData.SetContentInfoReadOnly(true); }
  TAlgorithmUnlocked(const TAlgorithmUnlocked&) = delete;
  TAlgorithmUnlocked& operator=(const TAlgorithmUnlocked&) = delete;

 private:
  TZqCMSEnvelopedData& FData;
};

// The IV that parameters name: an OCTET STRING with a one-byte length.
bool StoredIV(const TBytes& Parameters, TBytes& IV) {
  if (Parameters.size() < 3 || Parameters[0] != 0x04 || Parameters[1] > Parameters.size() - 2)
    return false;
  IV.assign(Parameters.begin() + 2, Parameters.begin() + 2 + Parameters[1]);
  return true;
}

[[noreturn]] void Corrupt() { throw EZqError(TZqErrorCode::seIPCorruptData); }

// The PKCS#7 pad length of a decrypted tail of at least one block, checked without a branch
// on its bytes: 1 <= P <= Block and the last P bytes all equal P.
size_t CheckPadding(const uint8_t* End, size_t Block) {
  const uint8_t p = End[-1];
  uint32_t bad = static_cast<uint32_t>(p == 0) | static_cast<uint32_t>(p > Block);
  for (size_t i = 1; i <= Block; ++i) {
    const uint32_t inPad = static_cast<uint32_t>(0) - static_cast<uint32_t>(i <= p);
    bad |= (static_cast<uint32_t>(End[-static_cast<std::ptrdiff_t>(i)] ^ p) & inPad) != 0;
  }
  if (bad) Corrupt();
  return p;
}

}  // namespace

TZqCMSEnvelopedData::TZqCMSEnvelopedData() {
  ContentEncryptionAlgorithm.SetAlgorithm(TZqOId(cTripleDESOId));
  SetContentInfoReadOnly(true);
}

TZqCMSEnvelopedData::~TZqCMSEnvelopedData() { ClearKeys(); }

void TZqCMSEnvelopedData::SetContentInfoReadOnly(bool Value) {
  ContentEncryptionAlgorithm.SetReadOnly(Value);
  ContentInfo.SetReadOnly(Value);
}

void TZqCMSEnvelopedData::ClearKeys() {
  CMSWipe(ContentKey);
  IV.clear();
}

void TZqCMSEnvelopedData::Clear() {
  ClearKeys();
  ContentEncryptionAlgorithm.Clear();
  RecipientInfos.Clear();
}

void TZqCMSEnvelopedData::Init(const TZqCMSContentInfo* AContentInfo,
                               const TZqASN1AlgorithmIdentifier* Algorithm) {
  if (!AContentInfo || !Algorithm) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TAlgorithmUnlocked unlocked(*this);
  Clear();
  ContentInfo.Assign(AContentInfo);
  ContentEncryptionAlgorithm.Assign(Algorithm);
}

void TZqCMSEnvelopedData::InitContent(const TZqCMSContentInfo* AContentInfo,
                                      TZqSymmetricAlgorithm Cipher) {
  if (!AContentInfo) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const std::string oid = CipherFactory::CipherAlgorithmToOId(Cipher);
  TAlgorithmUnlocked unlocked(*this);
  Clear();
  ContentInfo.Assign(AContentInfo);
  ContentEncryptionAlgorithm.SetAlgorithm(TZqOId(oid));
}

void TZqCMSEnvelopedData::InitData(std::span<const uint8_t> Data, TZqSymmetricAlgorithm Cipher) {
  TZqCMSContentInfo info;
  info.SetData(Data);
  InitContent(&info, Cipher);
}

void TZqCMSEnvelopedData::InitStream(TStream* Stream, TZqSymmetricAlgorithm Cipher) {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqCMSContentInfo info;
  info.SetDataStream(Stream);
  InitContent(&info, Cipher);
}

TZqSymmetricAlgorithm TZqCMSEnvelopedData::GetCipherAlgorithm() const {
  return CipherFactory::OIdToCipherAlgorithm(ContentEncryptionAlgorithm.GetAlgorithm().GetValue());
}

int64_t TZqCMSEnvelopedData::GetEncryptedSize() const {
  const int64_t block = CipherFactory::GetCipherBlockSize(GetCipherAlgorithm());
  const int64_t length = ContentInfo.ContentStream.Stream
                             ? ContentInfo.ContentStream.Count
                             : static_cast<int64_t>(ContentInfo.Content.size());
  return block * (length / block + 1);
}

void TZqCMSEnvelopedData::Encrypt(const TZqCMSRecipient* Recipient) {
  if (ContentKey.empty()) {
    const TZqSymmetricAlgorithm cipher = GetCipherAlgorithm();
    const int32_t keySize = CipherFactory::GetCipherKeySize(cipher);
    const int32_t block = CipherFactory::GetCipherBlockSize(cipher);
    TBytes iv;
    if (StoredIV(ContentEncryptionAlgorithm.GetParameters(), iv)) {
      if (iv.size() != static_cast<size_t>(block)) throw EZqError(TZqErrorCode::seInvalidInputArgs);
    } else {
      iv.resize(static_cast<size_t>(block));
      ZqRandom().RandomBytes(iv, 0, block);
      TBytes params{0x04, static_cast<uint8_t>(block)};
      params.insert(params.end(), iv.begin(), iv.end());
      TAlgorithmUnlocked unlocked(*this);
      ContentEncryptionAlgorithm.SetParameters(params);
    }
    ContentKey.resize(static_cast<size_t>(keySize));
    ZqRandom().RandomBytes(ContentKey, 0, keySize);
    IV = std::move(iv);
  }
  EncryptContentKey(Recipient);
}

void TZqCMSEnvelopedData::EncryptContentKey(const TZqCMSRecipient* Recipient) {
  if (!Recipient || !Recipient->Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  std::shared_ptr<TZqKey> key = Recipient->Certificate->GetKey();
  if (key->GetAlgorithm() != TZqAsymmetricAlgorithm::aaEC && key->GetBitCount() < 1024)
    throw EZqError(TZqErrorCode::seSmallCertificateKeyLength);
  TZqCMSKeyTransRecipientInfo* record = nullptr;
  for (int32_t i = 0; i < RecipientInfos.GetCount() && !record; ++i) {
    auto* r = dynamic_cast<TZqCMSKeyTransRecipientInfo*>(RecipientInfos.GetRecipientInfo(i));
    if (r && r->RecipientInfoType == ritKeyTransport &&
        r->RecipientIdentifier.IdentifierType == Recipient->IdentifierType &&
        r->RecipientIdentifier.IsMatch(Recipient->Certificate.get())) {
      if (!r->EncryptedKey.empty()) return;
      record = r;
    }
  }
  if (!record) {
    auto fresh = std::make_unique<TZqCMSKeyTransRecipientInfo>();
    fresh->Init(Recipient);
    record = fresh.get();
    RecipientInfos.Add(std::move(fresh));
  }
  Recipient->Certificate->Encrypt(record->EncryptedKey, ContentKey);
}

TZqCMSKeyTransRecipientInfo* TZqCMSEnvelopedData::FindRecipientInfo(
    const TZqCertificate* Certificate) const {
  if (!Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  for (int32_t i = 0; i < RecipientInfos.GetCount(); ++i) {
    auto* r = dynamic_cast<TZqCMSKeyTransRecipientInfo*>(RecipientInfos.GetRecipientInfo(i));
    if (r && r->RecipientInfoType == ritKeyTransport && r->RecipientIdentifier.IsMatch(Certificate))
      return r;
  }
  throw EZqError(TZqErrorCode::seRecipientInfoNotFound);
}

void TZqCMSEnvelopedData::EncodeToStream(TStream* Stream) {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (ContentKey.empty()) throw EZqError(TZqErrorCode::seDataNotEncrypted);
  TZqASN1Compiler c;
  CMSPrepare(c, asn1_ENVELOPED_DATA_DESC);
  int64_t version = 0;
  c.GetLexem("ContentType")->SetAsOId(cZqCMSEnvelopedDataOId);
  TZqLexemInfo* content = c.GetLexem("Content");
  std::vector<TBytes> certificates;
  for (int32_t i = 0; i < Certificates.GetCount(); ++i)
    if (auto cert = Certificates.GetCertificate(i)) certificates.push_back(cert->GetRawData());
  if (!certificates.empty()) {
    TZqLexemInfo* list = content->GetLexem("OriginatorInfo")->GetLexem("Certificates");
    list->SetCount(static_cast<int32_t>(certificates.size()));
    for (size_t i = 0; i < certificates.size(); ++i)
      list->GetItem(static_cast<int32_t>(i))->SetEncodedData(certificates[i]);
  }
  TZqLexemInfo* recipients = content->GetLexem("RecipientInfos");
  recipients->SetCount(RecipientInfos.GetCount());
  for (int32_t i = 0; i < RecipientInfos.GetCount(); ++i) {
    const TZqCMSRecipientInfo* r = RecipientInfos.GetRecipientInfo(i);
    if (r->RecipientInfoType == ritPassword || r->RecipientInfoType == ritUnknown)
      version = 3;
    else if (version == 0 && r->GetVersion() != 0)
      version = 2;
    TBytes der;
    r->Encode(der);
    recipients->GetItem(i)->SetEncodedData(der);
  }
  const int64_t size = GetEncryptedSize();
  TZqLexemInfo* eci = content->GetLexem("EncryptedContentInfo");
  eci->GetLexem("ContentType")->SetAsOId(ContentInfo.ContentType.GetValue());
  TZqLexemInfo* encrypted = eci->GetLexem("EncryptedContent");
  encrypted->SetDataSize(size);
  CMSWriteAlgorithm(eci->GetLexem("ContentEncryptionAlgorithm"), ContentEncryptionAlgorithm);
  if (UnprotectedAttributes.GetCount() > 0) {
    TBytes attrs;
    UnprotectedAttributes.Encode(attrs);
    content->GetLexem("UnprotectedAttributes")->SetEncodedData(attrs);
  }
  if (version == 0 && (!certificates.empty() || UnprotectedAttributes.GetCount() > 0)) version = 2;
  content->GetLexem("Version")->SetAsInteger(version);

  TBytes der = c.Build();
  const int32_t at = static_cast<int32_t>(encrypted->GetOffset());
  WritePEMHeader(Stream);
  int32_t carry = 0;
  WriteBody(der, 0, at, Stream, false, carry);
  TBytes rest;
  WriteEncryptedContent(Stream, der, at - carry, carry, rest);
  const int32_t k = static_cast<int32_t>(rest.size());
  if (k > at) throw EZqError(TZqErrorCode::seInternalError);
  if (k > 0) std::memcpy(der.data() + at - k, rest.data(), static_cast<size_t>(k));
  WriteBody(der, at - k, static_cast<int32_t>(der.size()) - at + k, Stream, true, carry);
  WritePEMFooter(Stream);
  ClearKeys();
}

void TZqCMSEnvelopedData::WriteEncryptedContent(TStream* Stream, std::span<const uint8_t> Prefix,
                                                int32_t PrefixOffset, int32_t PrefixCount,
                                                TBytes& Rest) {
  if (!Stream || PrefixCount > cLineBytes || PrefixCount < 0 || PrefixOffset < 0 ||
      static_cast<size_t>(PrefixOffset + PrefixCount) > Prefix.size())
    throw EZqError(TZqErrorCode::seInvalidInputArgs);
  if (ContentKey.empty()) throw EZqError(TZqErrorCode::seDataNotEncrypted);
  std::unique_ptr<TSymmetricAlgorithm> cipher =
      CipherFactory::CreateCipher(GetCipherAlgorithm(), ContentKey, IV);
  const size_t block = static_cast<size_t>(cipher->GetBlockSize());
  const size_t prefix = static_cast<size_t>(PrefixCount);
  const TZqStreamInfo& part = ContentInfo.ContentStream;
  TBytes buffer;
  size_t length;
  if (part.Stream) {
    buffer.resize(static_cast<size_t>(cStreamPiece + cLineBytes));
    std::memcpy(buffer.data(), Prefix.data() + PrefixOffset, prefix);
    part.Stream->SetPosition(part.Position);
    int64_t remaining = part.Count;
    int32_t carry = 0;
    while (remaining >= cStreamPiece) {
      part.Stream->ReadBuffer(buffer.data() + prefix, cStreamPiece);
      cipher->Encrypt(buffer.data() + prefix, buffer.data() + prefix,
                      static_cast<size_t>(cStreamPiece));
      // 64512 bytes are whole lines: the prefix's bytes that follow them carry over.
      WriteBody(buffer, 0, cStreamPiece, Stream, false, carry);
      std::memmove(buffer.data(), buffer.data() + cStreamPiece, prefix);
      remaining -= cStreamPiece;
    }
    const size_t r = static_cast<size_t>(remaining);
    part.Stream->ReadBuffer(buffer.data() + prefix, remaining);
    const size_t pad = block - r % block;
    std::memset(buffer.data() + prefix + r, static_cast<int>(pad), pad);
    cipher->Encrypt(buffer.data() + prefix, buffer.data() + prefix, r + pad);
    length = prefix + r + pad;
  } else {
    const size_t l = ContentInfo.Content.size();
    const size_t pad = block - l % block;
    buffer.resize(prefix + l + pad);
    std::memcpy(buffer.data(), Prefix.data() + PrefixOffset, prefix);
    if (l) std::memcpy(buffer.data() + prefix, ContentInfo.Content.data(), l);
    std::memset(buffer.data() + prefix + l, static_cast<int>(pad), pad);
    cipher->Encrypt(buffer.data() + prefix, buffer.data() + prefix, l + pad);
    length = buffer.size();
  }
  int32_t carry = 0;
  WriteBody(buffer, 0, static_cast<int32_t>(length), Stream, false, carry);
  Rest.assign(buffer.begin() + static_cast<std::ptrdiff_t>(length) - carry,
              buffer.begin() + static_cast<std::ptrdiff_t>(length));
}

void TZqCMSEnvelopedData::Encode(TBytes& Data) {
  TZqMemoryStream stream;
  EncodeToStream(&stream);
  Data = stream.Bytes();
}

void TZqCMSEnvelopedData::Decode(std::span<const uint8_t> Data) {
  if (Data.empty()) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqASN1Compiler c;
  if (!c.Parse(asn1_ENVELOPED_DATA_DESC, Data)) throw EZqError(TZqErrorCode::seWrongDataFormat);
  Load(c, false);
}

void TZqCMSEnvelopedData::DecodeFromStream(TStream* Stream) {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  TZqASN1Compiler c;
  if (!c.Compile(asn1_ENVELOPED_DATA_DESC, Stream)) throw EZqError(TZqErrorCode::seWrongDataFormat);
  Load(c, true);
}

void TZqCMSEnvelopedData::Load(TZqASN1Compiler& Compiler, bool FromStream) {
  TAlgorithmUnlocked unlocked(*this);
  ClearKeys();
  ClearCertificates();
  ContentEncryptionAlgorithm.Clear();
  ContentInfo.Clear();
  RecipientInfos.Clear();
  UnprotectedAttributes.Clear();
  if (Compiler.GetLexem("ContentType")->GetAsOId() != cZqCMSEnvelopedDataOId)
    throw EZqError(TZqErrorCode::seNotEnvelopedData);
  TZqLexemInfo* content = Compiler.GetLexem("Content");
  TZqLexemInfo* originator = content->GetLexem("OriginatorInfo");
  if (!originator->GetIsNull()) {
    TZqLexemInfo* list = originator->GetLexem("Certificates");
    for (int32_t i = 0; i < list->GetCount(); ++i) AddDecodedCertificate(list->GetItem(i));
  }
  TZqLexemInfo* recipients = content->GetLexem("RecipientInfos");
  for (int32_t i = 0; i < recipients->GetCount(); ++i) {
    TZqLexemInfo* item = recipients->GetItem(i);
    TZqLexemInfo* alt = item->GetSelected();
    const std::string name = alt ? alt->GetName() : std::string();
    std::unique_ptr<TZqCMSRecipientInfo> r;
    if (CMSSameText(name, "ktri"))
      r = std::make_unique<TZqCMSKeyTransRecipientInfo>();
    else if (CMSSameText(name, "kari"))
      r = std::make_unique<TZqCMSKeyAgreeRecipientInfo>();
    else if (CMSSameText(name, "kekri"))
      r = std::make_unique<TZqCMSKEKRecipientInfo>();
    else if (CMSSameText(name, "pwri"))
      r = std::make_unique<TZqCMSPasswordRecipientInfo>();
    else
      throw EZqError(TZqErrorCode::seInvalidRecipientInfo);
    TZqCMSRecipientInfo& ref = *r;
    RecipientInfos.Add(std::move(r));
    ref.Decode(item);
  }
  TZqLexemInfo* eci = content->GetLexem("EncryptedContentInfo");
  ContentEncryptionAlgorithm.Load(eci->GetLexem("ContentEncryptionAlgorithm"));
  ContentInfo.ContentType.SetValue(eci->GetLexem("ContentType")->GetAsOId());
  TZqLexemInfo* encrypted = eci->GetLexem("EncryptedContent");
  if (!encrypted->GetIsNull()) {
    if (FromStream)
      ContentInfo.ContentStream = encrypted->GetStreamPart();
    else
      ContentInfo.Content = encrypted->GetAsBytes();
  }
  UnprotectedAttributes.Load(content->GetLexem("UnprotectedAttributes"));
}

std::unique_ptr<TSymmetricAlgorithm> TZqCMSEnvelopedData::CreateContentDecryptor(
    const TZqCertificate* Certificate) {
  if (!Certificate) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  const TZqCMSKeyTransRecipientInfo* r = FindRecipientInfo(Certificate);
  const TZqSymmetricAlgorithm algorithm = GetCipherAlgorithm();
  TBytes key;
  TKeyWiper wiper{key};
  try {
    Certificate->Decrypt(key, r->EncryptedKey);
  } catch (const EZqError& E) {
    if (E.Code == TZqErrorCode::seCannotDecryptData) throw;
    Corrupt();
  }
  const size_t block = static_cast<size_t>(CipherFactory::GetCipherBlockSize(algorithm));
  if (key.size() != static_cast<size_t>(CipherFactory::GetCipherKeySize(algorithm))) Corrupt();
  TBytes iv;
  if (!StoredIV(ContentEncryptionAlgorithm.GetParameters(), iv)) iv.assign(block, 0);
  if (iv.size() != block) Corrupt();
  return CipherFactory::CreateCipher(algorithm, key, iv);
}

void TZqCMSEnvelopedData::Decrypt(TBytes& Data, const TZqCertificate* Certificate) {
  std::unique_ptr<TSymmetricAlgorithm> cipher = CreateContentDecryptor(Certificate);
  const size_t block = static_cast<size_t>(cipher->GetBlockSize());
  TBytes data;
  ContentInfo.GetContent(data);
  if (data.empty() || data.size() % block != 0) Corrupt();
  cipher->Decrypt(data.data(), data.data(), data.size());
  data.resize(data.size() - CheckPadding(data.data() + data.size(), block));
  Data = std::move(data);
}

void TZqCMSEnvelopedData::DecryptToStream(const TZqCertificate* Certificate, TStream* Stream) {
  if (!Stream) throw EZqError(TZqErrorCode::seInvalidInputArgs);
  std::unique_ptr<TSymmetricAlgorithm> cipher = CreateContentDecryptor(Certificate);
  const size_t block = static_cast<size_t>(cipher->GetBlockSize());
  const TZqStreamInfo part = ContentInfo.ContentStream;
  if (part.Stream) {
    if (part.Count <= 0 || part.Count % static_cast<int64_t>(block) != 0) Corrupt();
    int64_t write = Stream->GetPosition();
    int64_t read = part.Position;
    TBytes buffer(static_cast<size_t>(std::min(part.Count, cCMSChunk)));
    int64_t remaining = part.Count;
    size_t last = 0;
    // The write position never passes the read position, so one stream may hold both.
    while (remaining > 0) {
      const int64_t n = std::min(remaining, cCMSChunk);
      part.Stream->SetPosition(read);
      part.Stream->ReadBuffer(buffer.data(), n);
      read += n;
      cipher->Decrypt(buffer.data(), buffer.data(), static_cast<size_t>(n));
      Stream->SetPosition(write);
      Stream->WriteBuffer(buffer.data(), n);
      write += n;
      remaining -= n;
      last = static_cast<size_t>(n);
    }
    const size_t pad = CheckPadding(buffer.data() + last, block);
    Stream->SetPosition(write - static_cast<int64_t>(pad));
  } else if (!ContentInfo.Content.empty()) {
    TBytes data = ContentInfo.Content;
    if (data.size() % block != 0) Corrupt();
    cipher->Decrypt(data.data(), data.data(), data.size());
    const size_t pad = CheckPadding(data.data() + data.size(), block);
    Stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size() - pad));
  } else {
    Corrupt();
  }
  Stream->SetSize(Stream->GetPosition());
}

}  // namespace tvx
