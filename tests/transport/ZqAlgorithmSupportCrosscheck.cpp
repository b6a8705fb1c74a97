// The cipher-suite table against OpenSSL's list: for every code both know, our code lookup and
// our lookup of OpenSSL's IANA name agree, and our lowest protocol is OpenSSL's. The RC4, DES
// and 3DES suites that OpenSSL no longer lists are checked against IANA codes kept here.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "common/TestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;

struct TOpenSslSuite {
  std::string IanaName;
  std::string MinVersion;  // "SSLv3", "TLSv1", "TLSv1.2", "TLSv1.3"
};

std::map<uint16_t, TOpenSslSuite> OpenSslSuites() {
  auto r =
      test::RunCommand("openssl ciphers -V -stdname 'ALL:COMPLEMENTOFALL:@SECLEVEL=0' 2>/dev/null");
  std::map<uint16_t, TOpenSslSuite> suites;
  std::istringstream in(r.Output);
  std::string line;
  while (std::getline(in, line)) {
    // "0xC0,0x2F - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 - ECDHE-RSA-AES128-GCM-SHA256 TLSv1.2 ..."
    std::istringstream f(line);
    std::string code, dash1, iana, dash2, name, version;
    if (!(f >> code >> dash1 >> iana >> dash2 >> name >> version)) continue;
    if (code.size() != 9 || code[4] != ',') continue;
    auto hi = std::stoi(code.substr(2, 2), nullptr, 16),
         lo = std::stoi(code.substr(7, 2), nullptr, 16);
    suites[static_cast<uint16_t>(hi << 8 | lo)] = {iana, version};
  }
  return suites;
}

P LowestProtocol(TZqSSLProtocols Set) {
  for (P p : {P::spSsl3, P::spTls1, P::spTls11, P::spTls12, P::spTls13})
    if (Set.Contains(p)) return p;
  return P::spTls13;
}

P FromOpenSslVersion(const std::string& V) {
  if (V == "SSLv3") return P::spSsl3;
  if (V == "TLSv1") return P::spTls1;
  if (V == "TLSv1.2") return P::spTls12;
  return P::spTls13;
}

TEST(CipherSuitesOpenSsl, CodesNamesAndLowestProtocols) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  auto openssl = OpenSslSuites();
  ASSERT_GT(openssl.size(), 50u);
  // IANA TLS Cipher Suites registry entries of the suites OpenSSL 3 dropped.
  const std::map<uint16_t, std::string> kept = {
      {0x0004, "TLS_RSA_WITH_RC4_128_MD5"},
      {0x0005, "TLS_RSA_WITH_RC4_128_SHA"},
      {0x0009, "TLS_RSA_WITH_DES_CBC_SHA"},
      {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA"},
      {0x0015, "TLS_DHE_RSA_WITH_DES_CBC_SHA"},
      {0x0016, "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA"},
      {0x0018, "TLS_DH_anon_WITH_RC4_128_MD5"},
      {0x001B, "TLS_DH_anon_WITH_3DES_EDE_CBC_SHA"},
      {0xC007, "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA"},
      {0xC008, "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA"},
      {0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA"},
      {0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA"},
  };
  int fromOpenSsl = 0, fromKept = 0;
  for (int32_t i = 1; i < cZqSSLCipherAlgorithmCount; ++i) {
    auto suite = static_cast<CA>(i);
    uint16_t code = TCipherSuites::CipherAlgorithmToCode(suite);
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(suite));
    EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(code), suite);
    if (auto o = openssl.find(code); o != openssl.end()) {
      ++fromOpenSsl;
      EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(o->second.IanaName), suite)
          << o->second.IanaName;
      EXPECT_EQ(LowestProtocol(TCipherSuites::GetCipherDefinition(suite).Protocols),
                FromOpenSslVersion(o->second.MinVersion))
          << o->second.MinVersion;
    } else if (auto k = kept.find(code); k != kept.end()) {
      ++fromKept;
      EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(k->second), suite);
    } else {
      ADD_FAILURE() << "code " << code << " is in neither list";
    }
  }
  EXPECT_EQ(fromOpenSsl + fromKept, cZqSSLCipherAlgorithmCount - 1);
  // OpenSSL's suites that we do not carry map to caNone.
  for (const auto& [code, suite] : openssl) {
    if (TCipherSuites::CodeToCipherAlgorithm(code) == CA::caNone) {
      EXPECT_THROW(TCipherSuites::NameToCipherAlgorithm(suite.IanaName), EZqError)
          << suite.IanaName;
    }
  }
}

}  // namespace
}  // namespace tvx
