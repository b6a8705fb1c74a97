// Cross-checks of certificates, CRLs, chains and the file storage against the openssl CLI:
// serials, key identifiers and subjects, the CRL's fields, `openssl verify` over the chain
// cases, and store look-ups against `openssl x509 -outform DER`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/RtlDateTime.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx {
namespace {

using namespace test;

class ZqCertificatesCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  }
  static std::string Openssl(const std::string& Args) {
    auto r = RunCommand("openssl " + Args + " 2>/dev/null");
    EXPECT_EQ(r.ExitCode, 0) << Args;
    while (!r.Output.empty() && (r.Output.back() == '\n' || r.Output.back() == '\r'))
      r.Output.pop_back();
    return r.Output;
  }
  // The text after "key=" of a one-line answer.
  static std::string After(const std::string& Line, char Sep = '=') {
    return Line.substr(Line.find(Sep) + 1);
  }
};

// "Jan  1 00:00:00 2020 GMT" as a UTC date-time.
TDateTime OpensslTime(const std::string& Text) {
  static const char* cMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[4] = {};
  int day = 0, h = 0, m = 0, s = 0, year = 0;
  EXPECT_EQ(std::sscanf(Text.c_str(), "%3s %d %d:%d:%d %d", month, &day, &h, &m, &s, &year), 6);
  const int mon =
      static_cast<int>(std::find_if(std::begin(cMonths), std::end(cMonths),
                                    [&](const char* M) { return std::string(M) == month; }) -
                       std::begin(cMonths)) +
      1;
  return EncodeDateTime(year, mon, day, h, m, s, 0);
}

TEST_F(ZqCertificatesCrosscheck, SerialValidityKeyIdentifierAndSubjectAgreeWithOpenssl) {
  for (const char* name :
       {"root", "inter", "leaf-rsa", "leaf-inter2", "revoked", "all-extensions", "leaf-p256"}) {
    SCOPED_TRACE(name);
    const std::string file = ShellQuote(cPki + "/" + name + ".pem");
    auto cert = Pki(name);
    std::string serial = After(Openssl("x509 -noout -serial -in " + file));
    if (serial[0] >= '8') serial = "00" + serial;
    EXPECT_EQ(cert->GetSerialNumber(), serial);
    EXPECT_NEAR(cert->GetNotBefore(),
                OpensslTime(After(Openssl("x509 -noout -startdate -in " + file))), 1e-6);
    EXPECT_NEAR(cert->GetNotAfter(),
                OpensslTime(After(Openssl("x509 -noout -enddate -in " + file))), 1e-6);
    std::string ski = Openssl("x509 -noout -ext subjectKeyIdentifier -in " + file);
    ski = ski.substr(ski.find('\n') + 1);
    std::string hex;
    for (char c : ski)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    EXPECT_EQ(cert->GetSubjectKeyIdentifier(), hex);
    const std::string subject = Openssl("x509 -noout -subject -nameopt multiline -in " + file);
    const size_t cn = subject.find("commonName");
    ASSERT_NE(cn, std::string::npos);
    EXPECT_EQ(cert->GetSubject(),
              subject.substr(subject.find("= ", cn) + 2,
                             subject.find('\n', cn) == std::string::npos
                                 ? std::string::npos
                                 : subject.find('\n', cn) - subject.find("= ", cn) - 2));
  }
}

TEST_F(ZqCertificatesCrosscheck, CRLFieldsAgreeWithOpenssl) {
  const std::string file = ShellQuote(cPki + "/inter.crl");
  auto crl = LoadCRL(ReadFileBytes(cPki + "/inter.crl"));
  const std::string issuer = Openssl("crl -noout -issuer -nameopt multiline -in " + file);
  EXPECT_NE(issuer.find("commonName                = " + crl->GetIssuer()), std::string::npos);
  EXPECT_NEAR(crl->GetThisUpdate(),
              OpensslTime(After(Openssl("crl -noout -lastupdate -in " + file))), 1e-6);
  EXPECT_NEAR(crl->GetNextUpdate(),
              OpensslTime(After(Openssl("crl -noout -nextupdate -in " + file))), 1e-6);
  const std::string text = Openssl("crl -noout -text -in " + file);
  std::string serial = After(text.substr(text.find("Serial Number:")), ':');
  serial = serial.substr(serial.find_first_not_of(' '));
  serial = serial.substr(0, serial.find('\n'));
  EXPECT_EQ(crl->GetEntries()[0].SerialNumber, serial);
  EXPECT_NE(text.find("Key Compromise"), std::string::npos);
}

// openssl verify's error for a case: 0 for OK.
int VerifyError(const TChainCase& Case, const std::string& Dir) {
  std::vector<std::string> files;
  for (size_t i = 0; i < Case.Files.size(); ++i) {
    const std::string path = Dir + "/" + std::to_string(i) + ".pem";
    auto cert = LoadCert(CaseCertificate(Case.Files[i]));
    const std::string der = Dir + "/" + std::to_string(i) + ".der";
    WriteFileBytes(der, cert->GetRawData());
    RunCommand("openssl x509 -inform DER -in " + der + " -out " + path);
    files.push_back(path);
  }
  std::string cmd = "openssl verify";
  const bool rooted = LoadCert(CaseCertificate(Case.Files.back()))->GetIsSelfSigned();
  cmd += rooted ? " -CAfile " + files.back() : " -no-CAfile -no-CApath";
  const size_t last = rooted ? files.size() - 1 : files.size();
  if (last > 1) {
    std::string untrusted = Dir + "/untrusted.pem";
    std::string cat = "cat";
    for (size_t i = 1; i < last; ++i) cat += " " + files[i];
    RunCommand(cat + " > " + untrusted);
    cmd += " -untrusted " + untrusted;
  }
  if (Case.CRL != TCRLUse::kNone) {
    cmd += " -crl_check";
    if (auto crl = CaseCRL(Case.CRL)) {
      WriteFileBytes(Dir + "/crl.der", crl->GetRawData());
      RunCommand("openssl crl -inform DER -in " + Dir + "/crl.der -out " + Dir + "/crl.pem");
      cmd += " -CRLfile " + Dir + "/crl.pem";
    }
  }
  const auto r = RunCommand(cmd + " " + files[0] + " 2>&1");
  if (r.ExitCode == 0) return 0;
  const size_t at = r.Output.find("error ");
  return at == std::string::npos ? -2 : std::atoi(r.Output.c_str() + at + 6);
}

TEST_F(ZqCertificatesCrosscheck, ChainVerdictsAgreeWithOpensslVerify) {
  // openssl's errors and the statuses they stand for.
  // openssl's errors and the statuses they stand for; openssl 3 reports a CA without cA and
  // one without keyCertSign alike as "invalid CA certificate".
  using S = TZqCertificateStatusSet;
  const std::map<int, std::vector<S>> meaning = {
      {0, {S{}}},
      {10, {S{csExpired}}},
      {7, {S{csInvalidSignature}}},
      {2, {S{csUntrustedRoot}}},
      {20, {S{csUntrustedRoot}}},
      {24, {S{csInvalidBasicConstraints}}},
      {25, {S{csInvalidBasicConstraints}}},
      {79, {S{csInvalidBasicConstraints}, S{csInvalidKeyUsage}}},
      {32, {S{csInvalidKeyUsage}}},
      {34, {S{csUnknownCriticalExtension}}},
      {23, {S{csCertificateIsRevoked}}},
      {3, {S{csCRLNotFound}}},
      {8, {S{csCRLIsNotValid}}},
      {12, {S{csCRLIsNotValid}}},
  };

  const std::string dir =
      (std::filesystem::temp_directory_path() / ("tvx-verify-" + std::to_string(::getpid())))
          .string();
  for (const auto& c : ChainCases()) {
    if (c.OpensslError < 0) continue;  // openssl builds its own path or refuses weak digests
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const int error = VerifyError(c, dir);
    EXPECT_EQ(error, c.OpensslError);
    const auto m = meaning.find(error);
    ASSERT_NE(m, meaning.end());
    EXPECT_NE(std::find(m->second.begin(), m->second.end(), c.Expected), m->second.end());
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ZqCertificatesCrosscheck, StoreLookupsGiveOpensslsDER) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("/etc/ssl/certs"))
    if (e.path().extension() == ".pem") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  TZqFileStorage storage;
  storage.SetPath("/etc/ssl/certs");
  storage.SetCertificateExt("0");
  const size_t step = files.size() / 10;
  for (size_t i = 0; i < 10; ++i) {
    const std::string& file = files[i * step];
    SCOPED_TRACE(file);
    auto ours = LoadCert(ReadFileBytes(file));
    auto found = storage.GetCertificates().FindBySubjectName(ours->GetSubjectName());
    ASSERT_NE(found, nullptr);
    const auto der =
        RunCommand("openssl x509 -outform DER -in " + ShellQuote(file) + " 2>/dev/null");
    EXPECT_EQ(found->GetRawData(), TBytes(der.Output.begin(), der.Output.end()));
  }
}

}  // namespace
}  // namespace tvx
