// CMS: identifiers and content info, signer infos, transfer encodings, signed data,
// recipient infos, enveloped data and the processor, over the test PKI.
#include <gtest/gtest.h>

#include "core/QVBase64.h"
#include "core/QVHashAlgorithm.h"
#include "tests/transport/ZqCMSTestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"

namespace tvx {
namespace {

using namespace test;

TBytes Sha256(std::span<const uint8_t> Data) {
  return CipherFactory::CreateHash(TZqHashAlgorithm::haSHA2_256)->ComputeHash(Data);
}

TBytes SignOnce(const TZqCMSSignerInfo& Info, std::span<const uint8_t> Content,
                bool IncludeContent = true) {
  TZqCMSSignedData sd;
  sd.InitData(Content);
  sd.Sign(&Info);
  TBytes der;
  sd.Encode(der, IncludeContent);
  return der;
}

// ---- Identifiers and content info ----

TEST(ZqCMSContentInfo, StreamPartAndLock) {
  TZqMemoryStream stream(Pattern(100));
  stream.SetPosition(10);
  TZqCMSContentInfo info;
  const TZqOId type(cZqCMSDataOId);
  info.SetContentStream(&type, &stream);
  EXPECT_EQ(info.ContentStream.Position, 10);
  EXPECT_EQ(info.ContentStream.Count, 90);
  stream.SetPosition(55);
  TBytes got;
  info.GetContent(got);
  const TBytes all = Pattern(100);
  EXPECT_EQ(got, TBytes(all.begin() + 10, all.end()));
  info.SetData(Text("abc"));
  EXPECT_EQ(info.ContentStream.Stream, nullptr);

  info.SetReadOnly(true);
  EXPECT_EQ(CodeOf([&] { info.SetData(Text("x")); }), TZqErrorCode::seChangingReadOnlyObject);
  info.Clear();
  info.GetContent(got);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(info.ContentType.GetValue(), cZqCMSDataOId);
}

TEST(ZqCMSSubjectIdentifier, InitMatchAndRoundTrip) {
  auto noski = ExtraSigner("noski");
  TZqCMSSubjectIdentifier id;
  auto e = ErrorOf([&] { id.Init(sitSubjectKeyIdentifier, noski.get()); });
  EXPECT_EQ(e.second, "The subject key identifier cannot be empty");
  id.Init(sitIssuerAndSerialNumber, noski.get());

  auto leaf = Pki("leaf-rsa");
  for (auto type : {sitIssuerAndSerialNumber, sitSubjectKeyIdentifier, sitKeyIdentifier}) {
    SCOPED_TRACE(static_cast<int>(type));
    TZqCMSSubjectIdentifier a;
    a.Init(type, leaf.get());
    EXPECT_TRUE(a.IsMatch(leaf.get()));
    EXPECT_FALSE(a.IsMatch(Pki("leaf-p256").get()));
  }
  // Key identifiers match ignoring case; serial numbers do not.
  TZqCMSSubjectIdentifier ski;
  ski.Init(sitSubjectKeyIdentifier, leaf.get());
  for (char& c : ski.SubjectKeyIdentifier) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(ski.IsMatch(leaf.get()));
  TZqCMSSubjectIdentifier serial;
  serial.InitIssuerSerial(Pki("inter").get());
  serial.SerialNumber = "0" + serial.SerialNumber;
  EXPECT_FALSE(serial.IsMatch(Pki("inter").get()));
}

// ---- Signer infos ----

TEST(ZqCMSSignerInfo, DefaultAttributesAndWhatIsSigned) {
  auto cert = Signer("leaf-rsa");
  const TBytes content = Text("the content");
  auto info = TZqCMSSignerInfo::CreateForCertificate(cert);
  auto own = std::make_unique<TZqPKCS7Attribute>();
  own->OId.SetValue("1.2.3.4");
  own->AddValue(Text("mine"), dtUTF8String);
  info->SignedAttributes.Add(std::move(own));

  TZqCMSSignedData sd;
  sd.InitData(content);
  sd.Sign(info.get());
  const TZqCMSSignature* s = sd.Signatures.GetSignature(0);
  ASSERT_EQ(s->SignedAttributes.GetCount(), 4);
  const char* order[] = {"1.2.3.4", "1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
                         "1.2.840.113549.1.9.5"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(s->SignedAttributes.GetAttribute(i)->OId.GetValue(), order[i]);
  EXPECT_EQ(s->GetContentTypeAttribute(), cZqCMSDataOId);
  EXPECT_EQ(s->GetMessageDigest(), Sha256(content));
  EXPECT_NEAR(s->GetSigningTime(), ZqUtcNow(), 1.0 / 86400 * 60);
  // The signer info itself is unchanged: signing works on a copy.
  EXPECT_EQ(info->SignedAttributes.GetCount(), 1);

  TBytes attrs;
  s->SignedAttributes.Encode(attrs);
  ASSERT_EQ(attrs[0], 0xA0);
  attrs[0] = 0x31;
  EXPECT_TRUE(cert->VerifyHash(Sha256(attrs), s->Signature, TZqHashAlgorithm::haSHA2_256,
                               TZqPaddingMode::pmPKCS1));

  // Without attributes the content itself is signed.
  auto bare = TZqCMSSignerInfo::CreateForCertificate(cert);
  bare->SetIncludedAttributes({});
  sd.InitData(content);
  sd.Sign(bare.get());
  const TZqCMSSignature* b = sd.Signatures.GetSignature(0);
  EXPECT_EQ(b->SignedAttributes.GetCount(), 0);
  EXPECT_TRUE(cert->VerifyHash(Sha256(content), b->Signature, TZqHashAlgorithm::haSHA2_256,
                               TZqPaddingMode::pmPKCS1));
  sd.VerifySignature(cert);
}

TEST(ZqCMSSignerInfo, IncludedAttributesAndSigningTime) {
  TZqCMSSignerInfo info;
  info.SetSigningTime(EncodeDateTime(2026, 12, 27, 17, 47, 22, 0));
  info.SetIncludedAttributes({ciaContentType, ciaMessageDigest});
  EXPECT_EQ(info.FindSignedAttribute(cZqCMSSigningTimeAttrOId), nullptr);
  info.SetIncludedAttributes({ciaContentType, ciaMessageDigest});
  EXPECT_EQ(info.GetIncludedAttributes(),
            (TZqCMSIncludedAttributes{ciaContentType, ciaMessageDigest}));

  struct TCase {
    TDateTime Time;
    TZqASN1DataType Type;
    const char* Text;
  };
  const TCase cases[] = {
      {EncodeDateTime(2026, 12, 27, 17, 47, 22, 0), dtUTCTime, "261227174722Z"},
      {EncodeDateTime(1950, 1, 1, 0, 0, 0, 0), dtUTCTime, "500101000000Z"},
      {EncodeDateTime(2050, 1, 1, 0, 0, 0, 0), dtGeneralizedTime, "20500101000000Z"},
      {EncodeDateTime(1949, 12, 31, 23, 59, 59, 0), dtGeneralizedTime, "19491231235959Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    info.SetSigningTime(c.Time);
    const TZqASN1Attribute* v = info.FindSignedAttribute(cZqCMSSigningTimeAttrOId)->GetValue(0);
    EXPECT_EQ(v->DataType, c.Type);
    EXPECT_EQ(AsText(v->Data), c.Text);
    EXPECT_NEAR(info.GetSigningTime(), c.Time, 1e-7);
  }
  info.SetSigningTime(0);
  EXPECT_EQ(info.GetSigningTime(), 0);
}

TEST(ZqCMSSignerInfo, KeySizesAndAlgorithms) {
  for (const char* name : {"rsa512"}) {
    SCOPED_TRACE(name);
    auto info = TZqCMSSignerInfo::CreateForCertificate(ExtraSigner(name));
    auto e = ErrorOf([&] { SignOnce(*info, Text("x")); });
    EXPECT_EQ(e.second,
              "The message should not be encrypted because the certificate key length should be "
              "at least 1024 bits");
  }
  struct TCase {
    const char* Name;
    TZqHashAlgorithm Digest;
    const char* OId;
  };
  const TCase cases[] = {
      {"leaf-rsa", TZqHashAlgorithm::haSHA2_256, "1.2.840.113549.1.1.1"},
      {"leaf-p256", TZqHashAlgorithm::haSHA2_256, "1.2.840.10045.4.3.2"},
      {"leaf-p384", TZqHashAlgorithm::haSHA2_384, "1.2.840.10045.4.3.3"},
      {"leaf-dsa", TZqHashAlgorithm::haSHA2_256, "2.16.840.1.101.3.4.3.2"},
      {"leaf-ed25519", TZqHashAlgorithm::haSHA2_512, "1.3.101.112"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cert = Signer(c.Name);
    auto info = TZqCMSSignerInfo::CreateForCertificate(cert);
    info->SetDigestHashAlgorithm(c.Digest);
    TZqCMSSignedData sd;
    sd.Decode(SignOnce(*info, Text("content")));
    const TZqCMSSignature* s = sd.Signatures.GetSignature(0);
    EXPECT_EQ(s->SignatureAlgorithm.GetAlgorithm().GetValue(), c.OId);
    EXPECT_EQ(s->SignatureAlgorithm.GetParameters().empty(), std::string(c.Name) != "leaf-rsa");
    sd.VerifySignature(Pki(c.Name));
  }
}

// ---- Transfer encodings ----

TEST(ZqCMSData, BodyLinesAndPieces) {
  TZqCMSData pem;
  pem.CMSEncoding = TZqCMSEncoding::cePEM;
  TBytes body;
  pem.EncodeBody(body, Pattern(48), 0, 48);
  EXPECT_EQ(body.size(), 65u);
  EXPECT_EQ(body.back(), '\n');
  pem.EncodeBody(body, Pattern(49), 0, 49);
  EXPECT_EQ(AsText(body).substr(65), AsText(TBase64::Encode(TBytes{Pattern(49)[48]})) + "\n");
  EXPECT_EQ(AsText(body).substr(67, 2), "==");
  pem.EncodeBody(body, Pattern(100), 0, 100);
  EXPECT_EQ(body.size(), 139u);

  const TBytes data = Pattern(1000);
  TBytes whole;
  pem.EncodeBody(whole, data, 0, 1000);
  TZqMemoryStream out;
  TBytes carry;
  int32_t rest = 0, offset = 0;
  for (int32_t piece : {100, 700, 200}) {
    TBytes chunk = carry;
    chunk.insert(chunk.end(), data.begin() + offset, data.begin() + offset + piece);
    offset += piece;
    pem.WriteBody(chunk, 0, static_cast<int32_t>(chunk.size()), &out, offset == 1000, rest);
    carry.assign(chunk.end() - rest, chunk.end());
  }
  EXPECT_EQ(out.Bytes(), whole);
}

TEST(ZqCMSData, DecodeBodyForms) {
  const TBytes der = Pattern(200);
  TZqCMSData pem;
  pem.CMSEncoding = TZqCMSEncoding::cePEM;
  TBytes lf;
  TZqCMSProcessor::EncodeData(lf, der, TZqCMSEncoding::cePEM);
  std::string crlf;
  for (char c : AsText(lf)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  TBytes body64;
  pem.EncodeBody(body64, der, 0, 200);
  std::string lower = AsText(lf);
  lower.replace(lower.find("-----END CMS-----"), 17, "-----end cms-----");
  std::string noFooter = AsText(lf);
  noFooter.erase(noFooter.find("-----END CMS-----"));

  struct TCase {
    std::string Input;
    bool Good;
    TZqCMSEncoding Encoding;
  };
  const TCase cases[] = {
      {AsText(lf), true, TZqCMSEncoding::cePEM},
      {crlf, true, TZqCMSEncoding::cePEM},
      {lower, true, TZqCMSEncoding::cePEM},
      {AsText(lf) + "\ntrailing text\n", true, TZqCMSEncoding::cePEM},
      {noFooter, false, TZqCMSEncoding::cePEM},
      {"-----BEGIN CMS----- \n" + AsText(body64) + "-----END CMS-----\n", false,
       TZqCMSEncoding::cePEM},
      {"mime-version: 1.0\nContent-Type: application/pkcs7-mime\n\n" + AsText(body64), true,
       TZqCMSEncoding::ceSMIME},
      {"MIME-Version: 1.0\r\n\r\n" + AsText(body64), false, TZqCMSEncoding::ceSMIME},
      {std::string(40, 'A'), false, TZqCMSEncoding::ceDER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input.substr(0, 30));
    TBytes out;
    TZqCMSEncoding enc = TZqCMSEncoding::ceDER;
    if (c.Good) {
      TZqCMSData::DecodeBody(out, Text(c.Input), enc);
      EXPECT_EQ(out, der);
      EXPECT_EQ(enc, c.Encoding);
      TZqMemoryStream in(Text(c.Input)), sout;
      TZqCMSData::DecodeBodyStream(&in, &sout, enc);
      EXPECT_EQ(sout.Bytes(), der);
    } else {
      auto e = ErrorOf([&] { TZqCMSData::DecodeBody(out, Text(c.Input), enc); });
      EXPECT_EQ(e.second, "Wrong data format");
      TZqMemoryStream in(Text(c.Input)), sout;
      EXPECT_EQ(CodeOf([&] { TZqCMSData::DecodeBodyStream(&in, &sout, enc); }),
                TZqErrorCode::seWrongDataFormat);
    }
  }
  // 41 bytes of DER come back unchanged; the stream reader leaves them in the input.
  TBytes out;
  TZqCMSEncoding enc;
  TZqCMSData::DecodeBody(out, Pattern(41), enc);
  EXPECT_EQ(out, Pattern(41));
  EXPECT_EQ(enc, TZqCMSEncoding::ceDER);
  TZqMemoryStream in(Pattern(60)), sout;
  in.SetPosition(5);
  TZqCMSData::DecodeBodyStream(&in, &sout, enc);
  EXPECT_EQ(in.GetPosition(), 5);
  EXPECT_EQ(sout.GetSize(), 0);
}

// ---- Signed data ----

TEST(ZqCMSSignedData, VersionsDigestsAndForms) {
  auto rsa = Signer("leaf-rsa");
  auto p256 = Signer("leaf-p256");
  TZqCMSSignedData sd;
  sd.InitData(Text("abc"));
  auto a = TZqCMSSignerInfo::CreateForCertificate(rsa);
  sd.Sign(a.get());
  TBytes der;
  sd.Encode(der, true);
  const TBytes v1{0x02, 0x01, 0x01, 0x31};
  EXPECT_NE(Find(der, v1), std::string::npos);

  auto b = TZqCMSSignerInfo::CreateForCertificateType(sitSubjectKeyIdentifier, p256);
  auto c = TZqCMSSignerInfo::CreateForCertificate(rsa);
  c->SetDigestHashAlgorithm(TZqHashAlgorithm::haSHA1);
  sd.Sign(b.get());
  sd.Sign(c.get());
  sd.Encode(der, false);
  EXPECT_EQ(sd.Certificates.GetCount(), 2);
  ASSERT_EQ(sd.DigestAlgorithms.size(), 2u);
  EXPECT_EQ(sd.DigestAlgorithms[0], "1.3.14.3.2.26");
  EXPECT_EQ(sd.DigestAlgorithms[1], "2.16.840.1.101.3.4.2.1");
  EXPECT_NE(Find(der, TBytes{0x02, 0x01, 0x03, 0x31}), std::string::npos);
  EXPECT_EQ(Find(der, Text("abc")), std::string::npos);  // detached

  TZqCMSSignedData back;
  back.Decode(der);
  EXPECT_EQ(back.Signatures.GetCount(), 3);
  EXPECT_EQ(back.Certificates.GetCount(), 2);
  EXPECT_EQ(back.Signatures.GetSignature(1)->Certificate->GetSerialNumber(),
            p256->GetSerialNumber());
  EXPECT_EQ(CodeOf([&] { back.VerifySignature(rsa); }), TZqErrorCode::seContentDataNotFound);
  back.SetDetachedContent(Text("abc"));
  back.VerifySignature(rsa);
  back.VerifySignature(p256);
  back.SetDetachedContent(Text("abd"));
  EXPECT_EQ(CodeOf([&] { back.VerifySignature(p256); }), TZqErrorCode::seInvalidMessageDigest);

  // Another content type gives version 3 and is what the content-type attribute says.
  TZqCMSContentInfo other;
  const TZqOId type("1.2.840.113549.1.7.5");
  other.SetContent(&type, Text("xyz"));
  sd.Init(&other);
  sd.Sign(a.get());
  sd.Encode(der, true);
  back.Decode(der);
  EXPECT_EQ(back.Signatures.GetSignature(0)->GetContentTypeAttribute(), "1.2.840.113549.1.7.5");
  back.VerifySignature(rsa);
  EXPECT_NE(Find(der, TBytes{0x02, 0x01, 0x03, 0x31}), std::string::npos);

  TZqCMSSignedData empty;
  empty.InitData(Text("x"));
  EXPECT_EQ(ErrorOf([&] { empty.Encode(der, true); }).second,
            "Data must be signed before encoding");
}

TEST(ZqCMSSignedData, VerifyFailures) {
  auto rsa = Signer("leaf-rsa");
  const TBytes content = Text("content to protect");
  auto info = TZqCMSSignerInfo::CreateForCertificate(rsa);
  const TBytes good = SignOnce(*info, content);

  TBytes tampered = good;
  tampered[Find(tampered, content)] ^= 1;
  auto digestless = TZqCMSSignerInfo::CreateForCertificate(rsa);
  digestless->SetIncludedAttributes({ciaContentType, ciaSigningTime});
  auto wrongType = TZqCMSSignerInfo::CreateForCertificate(rsa);
  wrongType->SetContentTypeAttribute("1.2.840.113549.1.7.5");
  TZqCMSSignedData sd;
  sd.Decode(good);
  const TBytes signature = sd.Signatures.GetSignature(0)->Signature;
  TBytes flipped = good;
  flipped[Find(flipped, signature) + 10] ^= 0x40;

  struct TCase {
    const char* Name;
    TBytes Message;
    std::shared_ptr<TZqCertificate> Cert;
    TZqErrorCode Code;
  };
  const TCase cases[] = {
      {"tampered content", tampered, rsa, TZqErrorCode::seInvalidMessageDigest},
      {"foreign certificate", good, Pki("leaf-p256"), TZqErrorCode::seRecipientInfoNotFound},
      {"no message digest", SignOnce(*digestless, content), rsa,
       TZqErrorCode::seMessageDigestNotExists},
      {"content type differs", SignOnce(*wrongType, content), rsa,
       TZqErrorCode::seInvalidSignature},
      {"flipped signature", flipped, rsa, TZqErrorCode::seInvalidSignature},
      {"detached", SignOnce(*info, content, false), rsa, TZqErrorCode::seContentDataNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZqCMSSignedData d;
    d.Decode(c.Message);
    EXPECT_EQ(CodeOf([&] { d.VerifySignature(c.Cert); }), c.Code);
  }
  sd.VerifySignature(rsa);
  EXPECT_EQ(
      ErrorOf([&] { sd.VerifySignature(Pki("leaf-p256")); }).second,
      "Recipient Info matching the specified certificate not found in the Recipient Infos list");

  // An attribute certificate ([1] v1AttrCert) in the certificate set.
  TBytes attrCert = good;
  attrCert[Find(attrCert, rsa->GetRawData())] = 0xA1;
  EXPECT_EQ(ErrorOf([&] { sd.Decode(attrCert); }).second, "Unknown certificate format");
}

TEST(ZqCMSSignedData, StreamedTextEqualsOnePiece) {
  auto info = TZqCMSSignerInfo::CreateForCertificate(Signer("leaf-rsa"));
  for (size_t n :
       {size_t{0}, size_t{47}, size_t{48}, size_t{64512}, size_t{64513}, size_t{200000}}) {
    SCOPED_TRACE(n);
    const TBytes content = Pattern(n);
    TZqMemoryStream source(content);
    TZqCMSSignedData sd;
    sd.CMSEncoding = TZqCMSEncoding::cePEM;
    sd.InitStream(&source);
    sd.Sign(info.get());
    TZqMemoryStream out;
    sd.EncodeToStream(&out, true);
    sd.CMSEncoding = TZqCMSEncoding::ceDER;
    TBytes der;
    sd.Encode(der, true);
    TBytes expected;
    TZqCMSProcessor::EncodeData(expected, der, TZqCMSEncoding::cePEM);
    EXPECT_EQ(out.Bytes(), expected);
    TZqCMSSignedData back;
    back.Decode(der);
    TBytes got;
    back.ContentInfo.GetContent(got);
    EXPECT_EQ(got, content);
    back.VerifySignature(info->Certificate);
  }
}

// ---- Enveloped data and recipient infos ----

// A record written as given, to put any RecipientInfo into a message.
class TRawRecipientInfo : public TZqCMSRecipientInfo {
 public:
  explicit TRawRecipientInfo(TBytes ARaw) : Raw(std::move(ARaw)) {}
  std::unique_ptr<TZqPersistent> Clone() const override {
    return std::make_unique<TRawRecipientInfo>(Raw);
  }
  int32_t GetVersion() const override { return 0; }
  void Decode(TZqLexemInfo*) override {}
  void Encode(TBytes& Der) const override { Der = Raw; }
  TBytes Raw;

 protected:
  void AssignOwn(const TZqCMSRecipientInfo&) override {}
};

TBytes Envelope(std::span<const uint8_t> Content, std::shared_ptr<TZqCertificate> Cert,
                TZqSymmetricAlgorithm Cipher = TZqSymmetricAlgorithm::saAES128_cbc,
                TZqCMSSubjectIdentifierType Type = sitIssuerAndSerialNumber) {
  TZqCMSEnvelopedData ed;
  ed.InitData(Content, Cipher);
  auto r = TZqCMSRecipient::CreateForCertificateType(Type, std::move(Cert));
  ed.Encrypt(r.get());
  TBytes der;
  ed.Encode(der);
  return der;
}

TEST(ZqCMSEnvelopedData, SizesRecordsAndVersions) {
  auto rsa = Signer("leaf-rsa");
  auto client = Signer("client-rsa");
  struct TCase {
    TZqSymmetricAlgorithm Cipher;
    size_t Plain, Cipherd;
  };
  const TCase sizes[] = {{TZqSymmetricAlgorithm::saAES128_cbc, 0, 16},
                         {TZqSymmetricAlgorithm::saAES256_cbc, 15, 16},
                         {TZqSymmetricAlgorithm::saAES192_cbc, 16, 32},
                         {TZqSymmetricAlgorithm::saTripleDES_cbc, 8, 16}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.Plain);
    TZqCMSEnvelopedData ed;
    ed.Decode(Envelope(Pattern(c.Plain), rsa, c.Cipher));
    EXPECT_EQ(ed.ContentInfo.Content.size(), c.Cipherd);
    TBytes plain;
    ed.Decrypt(plain, rsa.get());
    EXPECT_EQ(plain, Pattern(c.Plain));
  }

  TZqCMSEnvelopedData ed;
  ed.InitData(Text("shared"), TZqSymmetricAlgorithm::saAES256_cbc);
  TZqCMSRecipient r1, r2, small;
  r1.InitIssuerSerial(rsa);
  r2.InitIssuerSerial(client);
  small.InitIssuerSerial(ExtraSigner("rsa512"));
  EXPECT_EQ(CodeOf([&] { ed.Encrypt(&small); }), TZqErrorCode::seSmallCertificateKeyLength);
  EXPECT_EQ(ed.RecipientInfos.GetCount(), 0);
  ed.Encrypt(&r1);
  ed.Encrypt(&r1);
  EXPECT_EQ(ed.RecipientInfos.GetCount(), 1);
  ed.Encrypt(&r2);
  EXPECT_EQ(ed.RecipientInfos.GetCount(), 2);
  TBytes der;
  ed.Encode(der);
  EXPECT_EQ(ErrorOf([&] { ed.Encode(der); }).second, "Data must be encrypted before encoding");
  for (auto& cert : {rsa, client}) {
    TZqCMSEnvelopedData back;
    back.Decode(der);
    TBytes plain;
    back.Decrypt(plain, cert.get());
    EXPECT_EQ(AsText(plain), "shared");
  }

  // Versions: 0, 2 for a key identifier, an originator certificate or an unprotected
  // attribute, 3 with a password record.
  auto version = [](const TBytes& Der) { return Der[Find(Der, TBytes{0x02, 0x01}) + 2]; };
  EXPECT_EQ(version(Envelope(Text("v"), rsa)), 0);
  EXPECT_EQ(version(Envelope(Text("v"), rsa, TZqSymmetricAlgorithm::saAES128_cbc,
                             sitSubjectKeyIdentifier)),
            2);
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    TZqCMSEnvelopedData e;
    e.InitData(Text("v"), TZqSymmetricAlgorithm::saAES128_cbc);
    e.Encrypt(&r1);
    if (kind == 0) e.Certificates.Add(client);
    if (kind == 1) {
      auto a = std::make_unique<TZqPKCS7Attribute>();
      a->OId.SetValue("1.2.3");
      a->AddValue(Text("u"), dtUTF8String);
      e.UnprotectedAttributes.Add(std::move(a));
    }
    if (kind == 2) {
      auto p = std::make_unique<TZqCMSPasswordRecipientInfo>();
      p->KeyEncryptionAlgorithm.SetAlgorithm(TZqOId("1.2.840.113549.1.9.16.3.9"));
      p->EncryptedKey = Pattern(24);
      e.RecipientInfos.Add(std::move(p));
    }
    e.Encode(der);
    EXPECT_EQ(version(der), kind == 2 ? 3 : 2);
    TZqCMSEnvelopedData back;
    back.Decode(der);
    TBytes plain;
    back.Decrypt(plain, rsa.get());
    EXPECT_EQ(AsText(plain), "v");
    EXPECT_EQ(back.Certificates.GetCount(), kind == 0 ? 1 : 0);
    EXPECT_EQ(back.UnprotectedAttributes.GetCount(), kind == 1 ? 1 : 0);
  }
  EXPECT_EQ(CodeOf([&] { ed.Encode(der); }), TZqErrorCode::seDataNotEncrypted);
}

TEST(ZqCMSEnvelopedData, CorruptCiphertextHasOneError) {
  auto rsa = Signer("leaf-rsa");
  TZqCMSEnvelopedData ed;
  ed.InitData(Text("x"), TZqSymmetricAlgorithm::saAES128_cbc);
  TZqCMSRecipient r;
  r.InitIssuerSerial(rsa);
  ed.Encrypt(&r);
  const TBytes key = ed.ContentKey;
  const TBytes iv = ed.IV;
  TBytes der;
  ed.Encode(der);

  auto blocks = [&](TBytes Plain) {
    auto cipher = CipherFactory::CreateCipher(TZqSymmetricAlgorithm::saAES128_cbc, key, iv);
    cipher->Encrypt(Plain.data(), Plain.data(), Plain.size());
    return Plain;
  };
  TBytes fivePad(16, 5);
  fivePad[11] = 4;
  TBytes zero(16, 7);
  zero[15] = 0;
  TBytes seventeen(16, 17);
  const TBytes good = blocks(TBytes(16, 16));
  struct TCase {
    const char* Name;
    TBytes Ciphertext;
    TBytes Parameters;
    bool FlipKey;
  };
  const TBytes ivParams = [&] {
    TBytes p{0x04, 16};
    p.insert(p.end(), iv.begin(), iv.end());
    return p;
  }();
  const TBytes shortIV{0x04, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  const TCase cases[] = {
      {"4 5 5 5 5", blocks(fivePad), ivParams, false},
      {"last byte 0", blocks(zero), ivParams, false},
      {"17 under AES", blocks(seventeen), ivParams, false},
      {"15 bytes", TBytes(good.begin(), good.begin() + 15), ivParams, false},
      {"8-byte IV", good, shortIV, false},
      {"wrapped key", good, ivParams, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZqCMSEnvelopedData back;
    back.Decode(der);
    back.SetContentInfoReadOnly(false);
    back.ContentInfo.Content = c.Ciphertext;
    back.ContentEncryptionAlgorithm.SetParameters(c.Parameters);
    back.SetContentInfoReadOnly(true);
    if (c.FlipKey) back.RecipientInfos.GetRecipientInfo(0)->EncryptedKey[5] ^= 1;
    TBytes plain;
    EXPECT_EQ(ErrorOf([&] { back.Decrypt(plain, rsa.get()); }).second,
              "Invalid PKCS1 padding, data is corrupt");
    TZqMemoryStream out;
    EXPECT_EQ(CodeOf([&] { back.DecryptToStream(rsa.get(), &out); }),
              TZqErrorCode::seIPCorruptData);
  }
}

// Fails any read above 65536 bytes: a content is never taken whole.
class TPieceStream : public TZqMemoryStream {
 public:
  using TZqMemoryStream::TZqMemoryStream;
  int64_t Read(void* Buffer, int64_t Count) override {
    if (Count > 65536) throw EZqError(TZqErrorCode::seInternalError);
    return TZqMemoryStream::Read(Buffer, Count);
  }
};

TEST(ZqCMSEnvelopedData, StreamsInPlace) {
  auto rsa = Signer("leaf-rsa");
  for (auto encoding : {TZqCMSEncoding::ceDER, TZqCMSEncoding::cePEM}) {
    const TBytes content = Pattern(200000);
    TPieceStream source(content);
    TZqCMSEnvelopedData ed;
    ed.CMSEncoding = encoding;
    ed.InitStream(&source, TZqSymmetricAlgorithm::saAES256_cbc);
    TZqCMSRecipient r;
    r.InitIssuerSerial(rsa);
    ed.Encrypt(&r);
    TPieceStream message;
    ed.EncodeToStream(&message);
    message.SetPosition(0);
    TZqCMSProcessor processor;
    processor.SetCertificate(rsa);
    TPieceStream plain;
    processor.DecryptStream(&message, &plain);
    EXPECT_EQ(plain.Bytes(), content);
    EXPECT_EQ(plain.GetPosition(), 0);
    if (encoding == TZqCMSEncoding::ceDER) {
      // In place: the ciphertext and the plaintext in one stream.
      message.SetPosition(0);
      TZqCMSEnvelopedData back;
      back.DecodeFromStream(&message);
      message.SetPosition(0);
      back.DecryptToStream(rsa.get(), &message);
      EXPECT_EQ(message.Bytes(), content);
    }
  }
}

TEST(ZqCMSRecipientInfo, FormsAndRecords) {
  auto rsa = Signer("leaf-rsa");
  TZqCMSRecipient r;
  r.InitIssuerSerial(rsa);
  TZqCMSKeyTransRecipientInfo ktri;
  ktri.Init(&r);
  TBytes der;
  ktri.Encode(der);
  EXPECT_EQ(der[2], 0x02);
  EXPECT_EQ(der[4], 0x00);
  const TBytes rsaAlg{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  EXPECT_NE(Find(der, rsaAlg), std::string::npos);
  r.Init(sitSubjectKeyIdentifier, rsa);
  ktri.Init(&r);
  ktri.Encode(der);
  EXPECT_EQ(der[4], 0x02);
  EXPECT_EQ(der[5], 0x80);
  EXPECT_EQ(TZqCMSRecipient().Certificate, nullptr);
  EXPECT_EQ(CodeOf([&] { r.InitIssuerSerial(nullptr); }), TZqErrorCode::seInvalidInputArgs);

  // Records of the other kinds, RFC 5652's implicit tags, round trip through a message.
  TBytes issuerSerial;
  TZqCMSSubjectIdentifier id;
  id.InitIssuerSerial(rsa.get());
  id.Encode(issuerSerial);
  const TBytes aes{0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x05};
  const TBytes key = Tlv(0x04, Pattern(24));
  const TBytes rek = Tlv(0x30, [&] {
    TBytes b = issuerSerial;
    b.insert(b.end(), key.begin(), key.end());
    return b;
  }());
  auto cat = [](std::initializer_list<TBytes> Parts) {
    TBytes out;
    for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const TBytes originatorKey =
      Tlv(0xA0, Tlv(0xA1, cat({Tlv(0x30, Tlv(0x06, {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01})),
                               Tlv(0x03, {0x00, 0x04, 0x01, 0x02})})));
  const TBytes kari =
      Tlv(0xA1, cat({TBytes{0x02, 0x01, 0x03}, originatorKey, aes, Tlv(0x30, rek)}));
  const TBytes kariUkm = Tlv(0xA1, cat({TBytes{0x02, 0x01, 0x03}, originatorKey,
                                        Tlv(0xA1, Tlv(0x04, Pattern(8))), aes, Tlv(0x30, rek)}));
  const TBytes kariTwo =
      Tlv(0xA1, cat({TBytes{0x02, 0x01, 0x03}, originatorKey, aes, Tlv(0x30, cat({rek, rek}))}));
  const TBytes kekri =
      Tlv(0xA2, cat({TBytes{0x02, 0x01, 0x04}, Tlv(0x30, Tlv(0x04, Pattern(8))), aes, key}));
  const TBytes pwri =
      Tlv(0xA3, cat({TBytes{0x02, 0x01, 0x00},
                     Tlv(0xA0, Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C})),
                     aes, key}));
  const TBytes ori = Tlv(0xA4, cat({Tlv(0x06, {0x2A, 0x03}), Tlv(0x04, {})}));

  struct TCase {
    const char* Name;
    TBytes Raw;
    TZqErrorCode Code;  // seInternalError: decodes and re-encodes to the same bytes
  };
  const TCase cases[] = {
      {"kari", kari, TZqErrorCode::seInternalError},
      {"kari with ukm", kariUkm, TZqErrorCode::seInternalError},
      {"kekri", kekri, TZqErrorCode::seInternalError},
      {"pwri", pwri, TZqErrorCode::seInternalError},
      {"kari with two keys", kariTwo, TZqErrorCode::seWrongDataFormat},
      {"ori", ori, TZqErrorCode::seInvalidRecipientInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZqCMSEnvelopedData ed;
    ed.InitData(Text("beside"), TZqSymmetricAlgorithm::saAES128_cbc);
    ed.RecipientInfos.Add(std::make_unique<TRawRecipientInfo>(c.Raw));
    TZqCMSRecipient ours;
    ours.InitIssuerSerial(rsa);
    ed.Encrypt(&ours);
    ed.Encode(der);
    TZqCMSEnvelopedData back;
    if (c.Code != TZqErrorCode::seInternalError) {
      auto e = ErrorOf([&] { back.Decode(der); });
      EXPECT_EQ(e.first, c.Code);
      if (c.Code == TZqErrorCode::seInvalidRecipientInfo) {
        EXPECT_EQ(e.second, "Invalid recipient info type");
      }
      continue;
    }
    back.Decode(der);
    ASSERT_EQ(back.RecipientInfos.GetCount(), 2);
    TBytes again;
    back.RecipientInfos.GetRecipientInfo(0)->Encode(again);
    EXPECT_EQ(again, c.Raw);
    auto clone = back.RecipientInfos.GetRecipientInfo(0)->Clone();
    static_cast<TZqCMSRecipientInfo*>(clone.get())->Encode(again);
    EXPECT_EQ(again, c.Raw);
    TBytes plain;
    back.Decrypt(plain, rsa.get());
    EXPECT_EQ(AsText(plain), "beside");
    EXPECT_EQ(CodeOf([&] { back.Decrypt(plain, Signer("client-rsa").get()); }),
              TZqErrorCode::seRecipientInfoNotFound);
  }
}

// ---- Processor ----

TEST(ZqCMSProcessor, PropertiesAndCertificate) {
  TZqCMSProcessor p;
  EXPECT_EQ(p.GetDigestAlgorithm(), TZqHashAlgorithm::haSHA2_256);
  EXPECT_EQ(p.GetEncryptionAlgorithm(), TZqSymmetricAlgorithm::saAES192_cbc);
  EXPECT_EQ(ErrorOf([&] { p.SetEncryptionAlgorithm(TZqSymmetricAlgorithm::saAES256_ctr); }).second,
            "This cipher algorithm is not supported");
  EXPECT_EQ(p.GetEncryptionAlgorithm(), TZqSymmetricAlgorithm::saAES192_cbc);
  EXPECT_EQ(CodeOf([&] { p.SetDigestAlgorithm(TZqHashAlgorithm::haNone); }),
            TZqErrorCode::seUnknownHashAlgorithm);
  TBytes out;
  EXPECT_EQ(ErrorOf([&] { p.Sign(out, Text("x"), true, TZqCMSEncoding::ceDER); }).second,
            "Storage is no set");
  {
    TZqStorage storage;
    auto cert = Signer("leaf-rsa");
    cert->SetItemName("mine");
    storage.GetCertificates().Add(cert);
    p.SetStorage(&storage);
    p.SetCertificateName("other");
    EXPECT_EQ(ErrorOf([&] { p.Encrypt(out, Text("x"), TZqCMSEncoding::ceDER); }).second,
              "The certificate is not defined");
    p.SetCertificateName("mine");
    p.Encrypt(out, Text("by name"), TZqCMSEncoding::ceDER);
    p.Decrypt(out, out);
    EXPECT_EQ(AsText(out), "by name");
    p.SetCertificate(Signer("client-rsa"));
    EXPECT_EQ(p.GetCertificateName(), "");
  }
  EXPECT_EQ(p.GetStorage(), nullptr);  // the storage's free notification
}

TEST(ZqCMSProcessor, EncodingsAndRoundTrips) {
  auto rsa = Signer("leaf-rsa");
  TZqCMSProcessor p;
  p.SetCertificate(rsa);
  const TBytes content = Text("processor content");
  TBytes der;
  p.Encrypt(der, content, TZqCMSEncoding::ceDER);
  TZqCMSEnvelopedData ed;
  ed.Decode(der);
  EXPECT_EQ(ed.ContentEncryptionAlgorithm.GetAlgorithm().GetValue(), "2.16.840.1.101.3.4.1.22");
  EXPECT_EQ(ed.ContentEncryptionAlgorithm.GetParameters().size(), 18u);

  for (auto encoding : {TZqCMSEncoding::ceDER, TZqCMSEncoding::cePEM, TZqCMSEncoding::ceSMIME}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    TBytes message, plain;
    p.Encrypt(message, content, encoding);
    if (encoding == TZqCMSEncoding::ceSMIME) {
      EXPECT_EQ(CodeOf([&] { p.Decrypt(plain, message); }), TZqErrorCode::seWrongDataFormat);
      const TBytes header = Text("MIME-Version: 1.0\nContent-Type: application/pkcs7-mime\n\n");
      message.insert(message.begin(), header.begin(), header.end());
    }
    p.Decrypt(plain, message);
    EXPECT_EQ(plain, content);

    p.Sign(message, content, true, encoding);
    if (encoding == TZqCMSEncoding::ceSMIME) {
      const TBytes header = Text("MIME-Version: 1.0\n\n");
      message.insert(message.begin(), header.begin(), header.end());
    }
    p.Verify(message);
    TZqMemoryStream in(message), work;
    p.VerifyStream(&in, &work);
  }

  TBytes both, back;
  p.SignAndEncrypt(both, content, TZqCMSEncoding::cePEM);
  p.DecryptAndVerify(back, both);
  EXPECT_EQ(back, content);
  TZqMemoryStream source(content), dest, result;
  p.SignAndEncryptStream(&source, &dest, nullptr, TZqCMSEncoding::ceDER);
  dest.SetPosition(0);
  p.DecryptAndVerifyStream(&dest, &result, nullptr);
  EXPECT_EQ(result.Bytes(), content);

  // Encrypted for the client and signed by it: our certificate is neither.
  TZqCMSProcessor client;
  client.SetCertificate(Signer("client-rsa"));
  client.SignAndEncrypt(both, content, TZqCMSEncoding::ceDER);
  EXPECT_EQ(CodeOf([&] { p.DecryptAndVerify(back, both); }), TZqErrorCode::seRecipientInfoNotFound);
  // Encrypted for us but signed by the client.
  TBytes signedByClient;
  client.Sign(signedByClient, content, true, TZqCMSEncoding::ceDER);
  TZqCMSContentInfo info;
  const TZqOId type(cZqCMSSignedDataOId);
  info.SetContent(&type, signedByClient);
  TZqCMSEnvelopedData env;
  env.InitContent(&info, TZqSymmetricAlgorithm::saAES128_cbc);
  TZqCMSRecipient r;
  r.InitIssuerSerial(rsa);
  env.Encrypt(&r);
  env.Encode(both);
  EXPECT_EQ(CodeOf([&] { p.DecryptAndVerify(back, both); }), TZqErrorCode::seRecipientInfoNotFound);
}

TEST(ZqCMSProcessor, FilesAndPlainConversions) {
  auto rsa = Signer("leaf-rsa");
  TZqCMSProcessor p;
  p.SetCertificate(rsa);
  const TTempDir scratch;  // tests run as parallel processes
  const std::string dir = scratch.Path().string();
  const TBytes content = Pattern(70000);
  WriteFileBytes(dir + "/plain.bin", content);
  p.EncryptFile(dir + "/plain.bin", dir + "/enc.pem", TZqCMSEncoding::cePEM);
  p.DecryptFile(dir + "/enc.pem", dir + "/dec.bin");
  EXPECT_EQ(ReadFileBytes(dir + "/dec.bin"), content);
  p.SignAndEncryptFile(dir + "/plain.bin", dir + "/se.der", "", TZqCMSEncoding::ceDER);
  p.DecryptAndVerifyFile(dir + "/se.der", dir + "/dv.bin", dir + "/work.bin");
  EXPECT_EQ(ReadFileBytes(dir + "/dv.bin"), content);
  p.SignFile(dir + "/plain.bin", dir + "/signed.pem", true, TZqCMSEncoding::cePEM);
  p.VerifyFile(dir + "/signed.pem", dir + "/verify-work.der");
  TZqCMSSignedData sd;
  sd.Decode(ReadFileBytes(dir + "/verify-work.der"));

  TBytes out;
  TZqCMSProcessor::EncodeData(out, Pattern(50), TZqCMSEncoding::ceDER);
  EXPECT_EQ(out, Pattern(50));
  for (auto encoding : {TZqCMSEncoding::cePEM, TZqCMSEncoding::ceSMIME, TZqCMSEncoding::ceDER}) {
    TZqMemoryStream in(content), enc, dec;
    TZqCMSProcessor::EncodeStream(&in, &enc, encoding);
    TBytes whole;
    TZqCMSProcessor::EncodeData(whole, content, encoding);
    EXPECT_EQ(enc.Bytes(), whole);
    if (encoding == TZqCMSEncoding::ceSMIME) continue;
    enc.SetPosition(0);
    TZqCMSProcessor::DecodeStream(&enc, &dec);
    EXPECT_EQ(dec.Bytes(), content);
  }
}

}  // namespace
}  // namespace tvx
