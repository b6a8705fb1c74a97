// Cross-checks of the X.509 value objects against the openssl CLI over the test PKI: subject
// and issuer names, the every-extension leaf's flags, OIDs and names, the RSASSA-PSS key's
// parameters and the intermediate's CRL extensions.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {
namespace {

using test::HaveTool;
using test::RunCommand;

const std::string cPki = TVX_PKI_DIR;

TBytes ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Openssl(const std::string& Args) {
  auto r = RunCommand("openssl " + Args + " 2>/dev/null");
  EXPECT_EQ(r.ExitCode, 0) << Args;
  return r.Output;
}

std::string Trim(std::string S) {
  while (!S.empty() && (S.back() == '\n' || S.back() == ' ' || S.back() == '\r')) S.pop_back();
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  return S.substr(i);
}

void ReplaceAll(std::string& S, std::string_view From, std::string_view To) {
  for (size_t p = S.find(From); p != std::string::npos; p = S.find(From, p + To.size()))
    S.replace(p, From.size(), To);
}

std::vector<std::string> Split(const std::string& S, std::string_view Sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p = S.find(Sep); p != std::string::npos; p = S.find(Sep, start)) {
    out.push_back(S.substr(start, p - start));
    start = p + Sep.size();
  }
  out.push_back(S.substr(start));
  return out;
}

// A parsed certificate of the fixture.
struct TCert {
  TZqASN1Compiler C;
  TZqLexemInfo* TBS = nullptr;
  explicit TCert(const std::string& Name) {
    TBytes der = ReadFile(cPki + "/" + Name + ".der");
    EXPECT_TRUE(C.Parse(asn1_TEST_CERTIFICATE_DESC, der)) << Name;
    TBS = C.GetLexem("TBSCertificate");
  }
};

class ZqCertificateExtsCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
    std::ifstream probe(cPki + "/all-extensions.der");
    if (!probe) GTEST_SKIP() << "the PKI fixture was not made (run through ctest)";
  }
};

TEST_F(ZqCertificateExtsCrosscheck, SubjectsAndIssuersMatchOpenssl) {
  for (const char* name : {"root", "inter", "inter-no-ca", "leaf-rsa", "leaf-p256", "leaf-p384",
                           "leaf-ed25519", "leaf-pss", "leaf-dsa", "client-rsa", "expired",
                           "revoked", "sha1", "critical-unknown", "all-extensions"}) {
    SCOPED_TRACE(name);
    TCert cert(name);
    std::string out = Openssl("x509 -in " + cPki + "/" + name +
                              ".pem -noout -subject -issuer -nameopt sep_semi_plus_space");
    ReplaceAll(out, " + ", ", ");
    std::map<std::string, std::string> expected;
    for (const auto& line : Split(Trim(out), "\n")) {
      auto eq = line.find('=');
      std::string text = line.substr(eq + 1);
      std::string fixed;
      for (const auto& part : Split(text, "; ")) {
        std::string p = part;
        if (p.rfind("ST=", 0) == 0) p = "S=" + p.substr(3);
        if (p.rfind("emailAddress=", 0) == 0) p = "E=" + p.substr(13);
        fixed += (fixed.empty() ? "" : "; ") + p;
      }
      expected[line.substr(0, eq)] = fixed;
    }
    for (const auto& [field, member] : {std::pair{"subject", "Subject"}, {"issuer", "Issuer"}}) {
      TZqDistinguishedName dn;
      TZqLexemInfo* lexem = cert.TBS->GetLexem(member);
      TZqASNUtils::ReadDistinguishedName(dn, lexem);
      EXPECT_EQ(dn.GetText(), expected[field]);
      // Encoding the read name gives the certificate's own bytes.
      TBytes der;
      dn.Encode(der);
      EXPECT_EQ(BytesToHex(der), BytesToHex(lexem->GetEncodedData()));
    }
  }
}

TEST_F(ZqCertificateExtsCrosscheck, EveryExtensionLeafMatchesOpenssl) {
  TCert cert("all-extensions");
  TZqExtensions ext;
  TZqASNUtils::ReadExtensions(ext, cert.TBS->GetLexem("Extensions"));
  const std::string text = Openssl("x509 -in " + cPki + "/all-extensions.pem -noout -text");
  const std::string pem = cPki + "/all-extensions.pem";

  // Every extension heading of openssl's text, and its critical marks.
  int headings = 0, critical = 0;
  bool inside = false;
  for (const auto& line : Split(text, "\n")) {
    if (line.find("X509v3 extensions:") != std::string::npos) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.find("Signature Algorithm") != std::string::npos) break;
    if (line.rfind("            ", 0) == 0 && line[12] != ' ') {
      ++headings;
      if (line.find("critical") != std::string::npos) ++critical;
    }
  }
  int ours = 0;
  for (int32_t i = 0; i < ext.GetCount(); ++i) ours += ext.GetExtension(i)->Critical ? 1 : 0;
  EXPECT_EQ(ext.GetCount(), headings);
  EXPECT_EQ(ours, critical);
  for (int32_t i = 0; i < ext.GetCount(); ++i)
    EXPECT_STRNE(ext.GetExtension(i)->ClassName(), "TZqCertificateExtension")
        << ext.GetExtension(i)->OId.GetValue();

  auto find = [&](const TZqCertificateExtensionClass& Class) {
    auto* e = ext.FindExtensionByClass(Class);
    EXPECT_NE(e, nullptr) << Class.ClassName();
    return e;
  };

  // Key usage: the same flags, openssl's wording mapped onto ours.
  {
    auto* ku =
        static_cast<TZqCertKeyUsageExtension*>(find(TZqCertKeyUsageExtension::StaticClass()));
    std::string theirs = Trim(Split(Openssl("x509 -in " + pem + " -noout -ext keyUsage"), "\n")[1]);
    ReplaceAll(theirs, "Non Repudiation", "Non-Repudiation");
    std::set<std::string> a, b;
    for (const auto& s : Split(theirs, ", ")) a.insert(s);
    for (const auto& s : Split(ku->GetValueText(), ", ")) b.insert(s);
    EXPECT_EQ(a, b);
  }
  // Extended key usage: openssl's names as OIDs.
  {
    const std::map<std::string, std::string> oids = {
        {"TLS Web Server Authentication", "1.3.6.1.5.5.7.3.1"},
        {"TLS Web Client Authentication", "1.3.6.1.5.5.7.3.2"},
        {"Code Signing", "1.3.6.1.5.5.7.3.3"},
        {"E-mail Protection", "1.3.6.1.5.5.7.3.4"},
        {"Time Stamping", "1.3.6.1.5.5.7.3.8"},
        {"OCSP Signing", "1.3.6.1.5.5.7.3.9"}};
    auto* eku = static_cast<TZqCertExtendedKeyUsageExtension*>(
        find(TZqCertExtendedKeyUsageExtension::StaticClass()));
    std::set<std::string> a, b;
    for (const auto& s :
         Split(Trim(Split(Openssl("x509 -in " + pem + " -noout -ext extendedKeyUsage"), "\n")[1]),
               ", "))
      a.insert(oids.count(s) ? oids.at(s) : s);
    for (int32_t i = 0; i < eku->Usages.GetCount(); ++i)
      b.insert(eku->Usages.GetOId(i)->GetValue());
    EXPECT_EQ(a, b);
  }
  // Subject alternative names: the same entries, kind by kind.
  {
    auto* san = static_cast<TZqCertAlternativeNameExtension*>(
        find(TZqCertSubjectAlternativeNameExtension::StaticClass()));
    std::set<std::string> a, b;
    for (auto s :
         Split(Trim(Split(Openssl("x509 -in " + pem + " -noout -ext subjectAltName"), "\n")[1]),
               ", ")) {
      if (s.rfind("IP Address:", 0) == 0) s = "IP";  // openssl writes addresses, we hex pairs
      if (s.rfind("DirName:", 0) == 0) {
        std::string dn = s.substr(9);
        ReplaceAll(dn, "/", "; ");
        s = "Directory Address: " + dn;
      }
      if (s.rfind("othername:", 0) == 0) s = "OtherName";
      ReplaceAll(s, "DNS:", "DNSName=");
      ReplaceAll(s, "email:", "Rfc822Name=");
      ReplaceAll(s, "URI:", "URL=");
      ReplaceAll(s, "Registered ID:", "RegisteredID=");
      a.insert(s);
    }
    for (int32_t i = 0; i < san->Names.GetCount(); ++i) {
      const TZqGeneralName& g = *san->Names.GetName(i);
      std::string t = g.GetText();
      if (g.NameType == "IPAddress") t = "IP";
      if (g.NameType == "OtherName") {
        EXPECT_EQ(g.Value, "1.3.6.1.4.1.311.20.2.3=upn@example.com");
        t = "OtherName";
      }
      b.insert(t);
    }
    EXPECT_EQ(a, b);
    EXPECT_NE(san->Names.GetText().find("IPAddress=7f 00 00 01"), std::string::npos);
    EXPECT_NE(
        san->Names.GetText().find("IPAddress=00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"),
        std::string::npos);
  }
  // Policies, distribution points and access descriptions: the URIs and texts openssl shows.
  {
    auto* pol =
        static_cast<TZqCertPoliciesExtension*>(find(TZqCertPoliciesExtension::StaticClass()));
    ASSERT_EQ(pol->Policies.GetCount(), 2);
    EXPECT_EQ(pol->Policies.GetPolicy(0)->PolicyIdentifier, "2.23.140.1.2.1");
    EXPECT_NE(text.find("CPS: " + pol->Policies.GetPolicy(0)->Qualifiers.at(0).CPSuri),
              std::string::npos);
    const TZqQualifier& notice = pol->Policies.GetPolicy(1)->Qualifiers.at(0);
    EXPECT_NE(text.find("Organization: " + notice.Organization), std::string::npos);
    EXPECT_NE(text.find("Explicit Text: " + notice.ExplicitText), std::string::npos);
    EXPECT_FALSE(notice.ExplicitText.empty());

    auto* dp = static_cast<TZqCertCRLDistributionPointsExtension*>(
        find(TZqCertCRLDistributionPointsExtension::StaticClass()));
    auto* fresh = static_cast<TZqCertCRLDistributionPointsExtension*>(
        find(TZqCertFreshestCRLExtension::StaticClass()));
    EXPECT_NE(dp, fresh);
    for (auto* e : {dp, fresh}) {
      const std::string url =
          e->DistributionPoints.GetPoint(0)->DistributionPointName.GetName(0)->Value;
      EXPECT_NE(text.find("URI:" + url), std::string::npos) << url;
    }
    auto* aia = static_cast<TZqCertAuthorityInfoAccessExtension*>(
        find(TZqCertAuthorityInfoAccessExtension::StaticClass()));
    ASSERT_EQ(aia->AccessDescriptions.GetCount(), 2);
    EXPECT_NE(
        text.find("OCSP - URI:" + aia->AccessDescriptions.GetInfoAccess(0)->AccessLocation.Value),
        std::string::npos);
    EXPECT_NE(text.find("CA Issuers - URI:" +
                        aia->AccessDescriptions.GetInfoAccess(1)->AccessLocation.Value),
              std::string::npos);
    auto* sia = find(TZqCertSubjectInfoAccessExtension::StaticClass());
    EXPECT_NE(sia->GetValueText().find("URL=http://repo.example/"), std::string::npos);
    auto* map = static_cast<TZqCertPolicyMappingsExtension*>(
        find(TZqCertPolicyMappingsExtension::StaticClass()));
    EXPECT_NE(text.find(map->PolicyMappings.GetMapping(0)->IssuerDomainPolicy.GetValue() + ":" +
                        map->PolicyMappings.GetMapping(0)->SubjectDomainPolicy.GetValue()),
              std::string::npos);
    auto* ski = static_cast<TZqCertSubjectKeyIdExtension*>(
        find(TZqCertSubjectKeyIdExtension::StaticClass()));
    std::string theirs =
        Trim(Split(Openssl("x509 -in " + pem + " -noout -ext subjectKeyIdentifier"), "\n")[1]);
    ReplaceAll(theirs, ":", "");
    for (auto& c : theirs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ski->KeyIdentifier, theirs);
  }
  // The special leaves: an unknown critical extension stays the base class; no cA.
  {
    TCert unknown("critical-unknown");
    TZqExtensions u;
    u.Load(unknown.TBS->GetLexem("Extensions"));
    bool found = false;
    for (int32_t i = 0; i < u.GetCount(); ++i)
      if (u.GetExtension(i)->OId.GetValue() == "1.3.6.1.4.1.55555.1") {
        found = true;
        EXPECT_TRUE(u.GetExtension(i)->Critical);
        EXPECT_STREQ(u.GetExtension(i)->ClassName(), "TZqCertificateExtension");
        EXPECT_EQ(u.GetExtension(i)->GetValueText(), "0c07756e6b6e6f776e");
      }
    EXPECT_TRUE(found);
    TCert noCA("inter-no-ca");
    TZqExtensions n;
    n.Load(noCA.TBS->GetLexem("Extensions"));
    EXPECT_EQ(n.FindExtensionByClass(TZqCertBasicConstraintsExtension::StaticClass()), nullptr);
    TCert inter("inter");
    TZqExtensions i;
    i.Load(inter.TBS->GetLexem("Extensions"));
    auto* bc = i.FindExtensionByClass(TZqCertBasicConstraintsExtension::StaticClass());
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(bc->GetValueText(), "Subject Type=CA; Path Length Constraint=0");
  }
}

TEST_F(ZqCertificateExtsCrosscheck, PSSKeyParametersDecode) {
  TCert cert("leaf-pss");
  TZqSignatureAlgorithmIdentifier id;
  id.Load(cert.TBS->GetLexem("SubjectPublicKeyInfo")->GetLexem("Algorithm"));
  EXPECT_EQ(id.Padding, TZqPaddingMode::pmPSS);
  EXPECT_EQ(id.PSSParams->HashAlgorithm, TZqHashAlgorithm::haSHA2_256);
  EXPECT_EQ(id.PSSParams->MGFHashAlgorithm, TZqHashAlgorithm::haSHA2_256);
  EXPECT_EQ(id.PSSParams->SaltLength, 32);
  // The key file names the same restrictions.
  const std::string text = Openssl("pkey -in " + cPki + "/leaf-pss.key -text");
  EXPECT_NE(text.find("Hash Algorithm: SHA2-256"), std::string::npos);
  EXPECT_NE(text.find("Mask Algorithm: MGF1 with SHA2-256"), std::string::npos);
  EXPECT_NE(text.find("Salt Length: 32"), std::string::npos);
  // openssl writes NULL hash parameters, which we omit: it reads our form as the same values.
  TBytes der;
  id.PSSParams->Encode(der);
  const std::string file = cPki + "/pss-params.der";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  const std::string parsed = Openssl("asn1parse -inform DER -in " + file);
  EXPECT_NE(parsed.find(":sha256"), std::string::npos);
  EXPECT_NE(parsed.find(":mgf1"), std::string::npos);
  EXPECT_NE(parsed.find("INTEGER           :20"), std::string::npos);
}

TEST_F(ZqCertificateExtsCrosscheck, CRLExtensionsOfTheIntermediate) {
  // openssl's own dump of the CRL gives the extension values; our classes read them.
  const std::string dump = Openssl("asn1parse -in " + cPki + "/inter.crl");
  auto valueAfter = [&](std::string_view Title) {
    size_t at = dump.find(Title);
    EXPECT_NE(at, std::string::npos) << Title;
    size_t hex = dump.find("[HEX DUMP]:", at);
    std::string h = dump.substr(hex + 11, dump.find('\n', hex) - hex - 11);
    TBytes b;
    HexToBytes(b, Trim(h));
    return b;
  };
  auto reason = TZqCRLReasonCodeExtension::StaticClass().Create(
      "2.5.29.21", false, valueAfter(":X509v3 CRL Reason Code"));
  EXPECT_EQ(static_cast<TZqCRLReasonCodeExtension&>(*reason).Reason, crKeyCompromise);
  EXPECT_EQ(reason->GetValueText(), "CRL Reason: Key Compromise");
  auto number = TZqCRLNumberExtension::StaticClass().Create("2.5.29.20", false,
                                                            valueAfter(":X509v3 CRL Number"));
  std::string theirs = Trim(Openssl("crl -in " + cPki + "/inter.crl -noout -crlnumber"));
  ASSERT_EQ(theirs.rfind("crlNumber=0x", 0), 0u);
  EXPECT_EQ(static_cast<TZqCRLNumberExtension&>(*number).CRLNumber, theirs.substr(12));

  TCert revoked("revoked");
  TZqExtensions ext;
  ext.Load(revoked.TBS->GetLexem("Extensions"));
  auto* dp = static_cast<TZqCertCRLDistributionPointsExtension*>(
      ext.FindExtensionByClass(TZqCertCRLDistributionPointsExtension::StaticClass()));
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(dp->GetValueText(),
            "[1]CRL Distribution Point \r\nDistribution Point Name: \r\n"
            "URL=http://127.0.0.1/inter.crl");
}

}  // namespace
}  // namespace tvx
