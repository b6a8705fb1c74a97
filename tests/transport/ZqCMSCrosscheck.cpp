// CMS against independent peers: the openssl CLI verifies and decrypts our messages, we
// verify and decrypt its messages and write its other recipient records back byte for byte,
// and Python's cryptography checks our Ed25519 signature over the signed attributes.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/ZqCMSTestTools.h"

namespace tvx {
namespace {

using namespace test;

class ZqCMSCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    // Each test runs as its own process, in parallel with the others: scratch files are its own.
    Dir = Scratch.Path().string();
    WriteFileBytes(Dir + "/m.txt", Content);
    TBytes chain = ReadFileBytes(P("root.pem"));
    const TBytes inter = ReadFileBytes(P("inter.pem"));
    chain.insert(chain.end(), inter.begin(), inter.end());
    WriteFileBytes(Dir + "/chain.pem", chain);
  }
  std::string P(const std::string& Name) const { return cPki + "/" + Name; }
  int Run(const std::string& Command) const {
    const TCommandResult r = RunCommand(Command + " 2>&1");
    if (r.ExitCode != 0) ADD_FAILURE() << Command << "\n" << r.Output;
    return r.ExitCode;
  }
  std::string Verify(const std::string& File, const std::string& Form,
                     const std::string& Extra = "") {
    return "openssl cms -verify -binary -purpose any -CAfile " + Dir + "/chain.pem -inform " +
           Form + " -in " + File + " -out " + Dir + "/v.out " + Extra;
  }

  TTempDir Scratch;
  std::string Dir;
  const TBytes Content = Text("Interoperable content\nline two\n");
};

TEST_F(ZqCMSCrosscheck, OpenSSLVerifiesOurSignatures) {
  struct TCase {
    const char* Signer;
    TZqCMSSubjectIdentifierType Type;
    bool Pss;
    bool Attached;
  };
  const TCase cases[] = {
      {"leaf-rsa", sitIssuerAndSerialNumber, false, true},
      {"leaf-rsa", sitIssuerAndSerialNumber, false, false},
      {"leaf-rsa", sitSubjectKeyIdentifier, false, true},
      {"leaf-rsa", sitIssuerAndSerialNumber, true, true},
      {"leaf-pss", sitIssuerAndSerialNumber, true, true},
      {"leaf-p256", sitIssuerAndSerialNumber, false, true},
      {"leaf-p384", sitSubjectKeyIdentifier, false, false},
      {"leaf-dsa", sitIssuerAndSerialNumber, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Signer) + (c.Pss ? " pss" : "") + (c.Attached ? "" : " detached"));
    auto info = TZqCMSSignerInfo::CreateForCertificateType(c.Type, Signer(c.Signer));
    if (c.Pss) info->SetSignatureAlgorithmType(TZqSignatureAlgorithm::saRSA_PSS_Encryption);
    TZqCMSSignedData sd;
    sd.InitData(Content);
    sd.Sign(info.get());
    TBytes der;
    sd.Encode(der, c.Attached);
    WriteFileBytes(Dir + "/ours.der", der);
    Run(Verify(Dir + "/ours.der", "DER", c.Attached ? "" : "-content " + Dir + "/m.txt"));
    EXPECT_EQ(ReadFileBytes(Dir + "/v.out"), Content);
  }
  // PEM, and the signing time as UTCTime.
  TZqCMSProcessor p;
  p.SetCertificate(Signer("leaf-rsa"));
  TBytes pem;
  p.Sign(pem, Content, true, TZqCMSEncoding::cePEM);
  WriteFileBytes(Dir + "/ours.pem", pem);
  Run(Verify(Dir + "/ours.pem", "PEM"));
  const TCommandResult print =
      RunCommand("openssl cms -cmsout -print -inform PEM -in " + Dir + "/ours.pem");
  EXPECT_NE(print.Output.find("UTCTIME:"), std::string::npos) << print.Output;
}

TEST_F(ZqCMSCrosscheck, OpenSSLDecryptsOurMessages) {
  const char* smimeHeader =
      "MIME-Version: 1.0\nContent-Disposition: attachment; filename=\"smime.p7m\"\n"
      "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\n"
      "Content-Transfer-Encoding: base64\n\n";
  struct TCase {
    TZqSymmetricAlgorithm Cipher;
    TZqCMSSubjectIdentifierType Type;
    TZqCMSEncoding Encoding;
    const char* Form;
  };
  const TCase cases[] = {
      {TZqSymmetricAlgorithm::saAES128_cbc, sitIssuerAndSerialNumber, TZqCMSEncoding::ceDER, "DER"},
      {TZqSymmetricAlgorithm::saAES192_cbc, sitSubjectKeyIdentifier, TZqCMSEncoding::cePEM, "PEM"},
      {TZqSymmetricAlgorithm::saAES256_cbc, sitIssuerAndSerialNumber, TZqCMSEncoding::ceSMIME,
       "SMIME"},
      {TZqSymmetricAlgorithm::saTripleDES_cbc, sitSubjectKeyIdentifier, TZqCMSEncoding::ceDER,
       "DER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Form);
    TZqCMSEnvelopedData ed;
    ed.CMSEncoding = c.Encoding;
    ed.InitData(Content, c.Cipher);
    auto r = TZqCMSRecipient::CreateForCertificateType(c.Type, Pki("leaf-rsa"));
    ed.Encrypt(r.get());
    TBytes out;
    ed.Encode(out);
    if (c.Encoding == TZqCMSEncoding::ceSMIME) {
      const TBytes h = Text(smimeHeader);
      out.insert(out.begin(), h.begin(), h.end());
    }
    WriteFileBytes(Dir + "/ours.env", out);
    Run("openssl cms -decrypt -recip " + P("leaf-rsa.pem") + " -inkey " + P("leaf-rsa.key") +
        " -inform " + c.Form + " -in " + Dir + "/ours.env -out " + Dir + "/d.out");
    EXPECT_EQ(ReadFileBytes(Dir + "/d.out"), Content);
  }
}

TEST_F(ZqCMSCrosscheck, WeVerifyOpenSSLSignatures) {
  struct TCase {
    const char* Signer;
    const char* Options;
  };
  const TCase cases[] = {
      {"leaf-rsa", "-nodetach -md sha256"},
      {"leaf-rsa", "-md sha384"},
      {"leaf-rsa", "-nodetach -md sha256 -keyid"},
      {"leaf-rsa", "-nodetach -md sha256 -keyopt rsa_padding_mode:pss"},
      {"leaf-p256", "-nodetach -md sha256"},
      {"leaf-p384", "-md sha384 -keyid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Signer) + " " + c.Options);
    Run("openssl cms -sign -binary -in " + Dir + "/m.txt -signer " +
        P(std::string(c.Signer) + ".pem") + " -inkey " + P(std::string(c.Signer) + ".key") + " " +
        c.Options + " -outform DER -out " + Dir + "/theirs.der");
    TZqCMSSignedData sd;
    sd.Decode(ReadFileBytes(Dir + "/theirs.der"));
    if (std::string(c.Options).find("-nodetach") == std::string::npos) {
      EXPECT_EQ(CodeOf([&] { sd.VerifySignature(Pki(c.Signer)); }),
                TZqErrorCode::seContentDataNotFound);
      sd.SetDetachedContent(Content);
    }
    sd.VerifySignature(Pki(c.Signer));
    EXPECT_EQ(CodeOf([&] { sd.VerifySignature(Pki("client-rsa")); }),
              TZqErrorCode::seRecipientInfoNotFound);
    sd.SetDetachedContent(Text("other"));
    EXPECT_EQ(CodeOf([&] { sd.VerifySignature(Pki(c.Signer)); }),
              TZqErrorCode::seInvalidMessageDigest);
  }
}

TEST_F(ZqCMSCrosscheck, WeDecryptOpenSSLMessagesAndKeepItsRecords) {
  struct TCase {
    std::string Options;
    std::string Form;
    bool Ours;  // a key-transport record for leaf-rsa is there
  };
  const std::string rsa = P("leaf-rsa.pem"), ec = P("leaf-p256.pem");
  const std::string kek = "-secretkey 000102030405060708090A0B0C0D0E0F -secretkeyid 0A0B";
  const std::vector<std::pair<std::string, TCase>> cases = {
      {"aes128 der", {"-aes128", "DER", true}},
      {"aes256 pem keyid", {"-aes256 -keyid", "PEM", true}},
      {"des3 smime", {"-des3", "SMIME", true}},
      {"kari beside ktri", {"-aes128 -recip " + ec, "DER", true}},
      {"kari only", {"-aes128", "DER", false}},
      {"kekri", {"-aes128", "DER", false}},
      {"pwri", {"-aes128 -pwri_password secret", "DER", false}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    std::string recipients = " -recip " + rsa;
    if (name == "kari only") recipients = " -recip " + ec;
    if (name == "kekri") recipients = " " + kek;
    if (name == "pwri") recipients = "";
    Run("openssl cms -encrypt -binary -in " + Dir + "/m.txt " + c.Options + recipients +
        " -outform " + c.Form + " -out " + Dir + "/theirs.env");
    TZqCMSProcessor p;
    p.SetCertificate(Signer("leaf-rsa"));
    TBytes plain;
    TBytes message = ReadFileBytes(Dir + "/theirs.env");
    if (!c.Ours) {
      EXPECT_EQ(CodeOf([&] { p.Decrypt(plain, message); }), TZqErrorCode::seRecipientInfoNotFound);
    } else {
      p.Decrypt(plain, message);
      EXPECT_EQ(plain, Content);
    }
    // Every record writes back to the bytes OpenSSL wrote.
    TBytes der;
    TZqCMSEncoding encoding;
    TZqCMSData::DecodeBody(der, message, encoding);
    TZqCMSEnvelopedData ed;
    ed.Decode(der);
    TZqASN1Compiler c2;
    ASSERT_TRUE(c2.Parse(asn1_ENVELOPED_DATA_DESC, der));
    TZqLexemInfo* list = c2.GetLexem("Content")->GetLexem("RecipientInfos");
    ASSERT_EQ(list->GetCount(), ed.RecipientInfos.GetCount());
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      TBytes again;
      ed.RecipientInfos.GetRecipientInfo(i)->Encode(again);
      EXPECT_EQ(again, list->GetItem(i)->GetEncodedData()) << i;
    }
  }
}

TEST_F(ZqCMSCrosscheck, PythonChecksEd25519OverSignedAttributes) {
  const std::string python = DebianPython();
  if (python.empty()) GTEST_SKIP() << "Debian's python3 is not installed";
  auto info = TZqCMSSignerInfo::CreateForCertificate(Signer("leaf-ed25519"));
  TZqCMSSignedData sd;
  sd.InitData(Content);
  sd.Sign(info.get());
  const TZqCMSSignature* s = sd.Signatures.GetSignature(0);
  TBytes attrs;
  s->SignedAttributes.Encode(attrs);
  attrs[0] = 0x31;
  WriteFileBytes(Dir + "/ed.attrs", attrs);
  WriteFileBytes(Dir + "/ed.sig", s->Signature);
  const std::string script =
      "from cryptography import x509\n"
      "c = x509.load_pem_x509_certificate(open('" +
      P("leaf-ed25519.pem") +
      "','rb').read())\n"
      "c.public_key().verify(open('" +
      Dir + "/ed.sig','rb').read(), open('" + Dir +
      "/ed.attrs','rb').read())\n"
      "print('ok')\n";
  const TCommandResult r = RunCommandWithInput(python + " - 2>&1", script);
  EXPECT_EQ(r.Output, "ok\n");
  TBytes der;
  sd.Encode(der, true);
  TZqCMSSignedData back;
  back.Decode(der);
  EXPECT_EQ(back.Signatures.GetSignature(0)->SignatureAlgorithm.GetAlgorithm().GetValue(),
            "1.3.101.112");
  back.VerifySignature(Pki("leaf-ed25519"));
}

}  // namespace
}  // namespace tvx
