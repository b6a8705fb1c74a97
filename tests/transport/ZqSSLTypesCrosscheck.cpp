// The finite-field group primes and the suites' lowest protocols against OpenSSL: its DH
// parameters for ffdhe2048 .. ffdhe8192, and every TLS 1.2 or TLS 1.3 suite it lists.
#include <gtest/gtest.h>

#include <sstream>

#include "common/TestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/tls/ZqSSLTypes.h"

namespace tvx {
namespace {

using P = TZqSSLProtocol;

TEST(ZqSSLTypesOpenSsl, FiniteFieldPrimesEqualOpenSsl) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  const std::pair<TZqFiniteFieldGroupType, const char*> groups[] = {
      {TZqFiniteFieldGroupType::ffDHE2048, "ffdhe2048"},
      {TZqFiniteFieldGroupType::ffDHE3072, "ffdhe3072"},
      {TZqFiniteFieldGroupType::ffDHE4096, "ffdhe4096"},
      {TZqFiniteFieldGroupType::ffDHE6144, "ffdhe6144"},
      {TZqFiniteFieldGroupType::ffDHE8192, "ffdhe8192"}};
  for (const auto& [group, name] : groups) {
    SCOPED_TRACE(name);
    // The PEM parameters' first INTEGER is P, the second the generator.
    auto r =
        test::RunCommand(std::string("openssl genpkey -genparam -algorithm DH -pkeyopt group:") +
                         name + " 2>/dev/null | openssl asn1parse 2>/dev/null");
    std::istringstream in(r.Output);
    std::string line;
    std::vector<std::string> integers;
    while (std::getline(in, line)) {
      auto at = line.find("INTEGER");
      if (at == std::string::npos) continue;
      auto colon = line.find(':', at);
      if (colon != std::string::npos) integers.push_back(line.substr(colon + 1));
    }
    ASSERT_EQ(integers.size(), 2u) << r.Output;
    EXPECT_EQ(GetFiniteFieldGroupPrime(group).ToString(16), integers[0]);
    EXPECT_EQ(integers[1], "02");
    EXPECT_EQ(GetFiniteFieldGroupGenerator().ToString(16), "2");
  }
}

TEST(ZqSSLTypesOpenSsl, LowestProtocolOfTls12AndTls13Suites) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  auto r = test::RunCommand("openssl ciphers -v -stdname 'ALL:@SECLEVEL=0' 2>/dev/null");
  std::istringstream in(r.Output);
  std::string line;
  int compared = 0;
  while (std::getline(in, line)) {
    // "TLS_AES_256_GCM_SHA384 - TLS_AES_256_GCM_SHA384 TLSv1.3 Kx=any ..."
    std::istringstream f(line);
    std::string iana, dash, name, version;
    if (!(f >> iana >> dash >> name >> version)) continue;
    if (version != "TLSv1.2" && version != "TLSv1.3") continue;
    TZqSSLCipherAlgorithm suite;
    try {
      suite = TCipherSuites::NameToCipherAlgorithm(iana);
    } catch (const EZqError&) {
      continue;  // a suite this library does not offer
    }
    SCOPED_TRACE(iana);
    const auto protocols = TCipherSuites::GetCipherDefinition(suite).Protocols;
    EXPECT_EQ(TZqSSLVersionHelper::GetMinProtocol(protocols),
              version == "TLSv1.3" ? P::spTls13 : P::spTls12);
    ++compared;
  }
  // The TLS 1.2 AEAD and SHA-2 CBC suites and the three TLS 1.3 suites.
  EXPECT_GE(compared, 20);
}

}  // namespace
}  // namespace tvx
