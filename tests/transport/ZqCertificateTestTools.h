// Helpers of the certificate suites: fixture files, the chain cases over the test PKI, and
// DER surgery that makes the faulty certificates and CRLs the fixture does not hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "transport/x509/ZqCertificateExts.h"
#include "transport/x509/ZqCertificates.h"

namespace tvx::test {

inline const std::string cPki = TVX_PKI_DIR;

inline TBytes ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& Path, const TBytes& Data) {
  std::ofstream out(Path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// A distribution point name holding one URL.
inline std::unique_ptr<TZqGeneralNames> UrlPoint(const std::string& Url) {
  auto names = std::make_unique<TZqGeneralNames>();
  auto n = std::make_unique<TZqGeneralName>();
  n->NameType = "URL";
  n->Value = Url;
  names->Add(std::move(n));
  return names;
}

inline std::shared_ptr<TZqCertificate> LoadCert(const TBytes& Data) {
  auto cert = std::make_shared<TZqCertificate>();
  cert->LoadFromBytes(Data);
  return cert;
}

// A fixture certificate by name ("leaf-rsa" reads leaf-rsa.pem).
inline std::shared_ptr<TZqCertificate> Pki(const std::string& Name) {
  return LoadCert(ReadFileBytes(cPki + "/" + Name + ".pem"));
}

// Fixture certificates as a received list owns them, in the order given.
inline std::vector<std::unique_ptr<TZqCertificate>> PkiList(const std::vector<std::string>& Names) {
  std::vector<std::unique_ptr<TZqCertificate>> out;
  for (const auto& n : Names) {
    auto c = std::make_unique<TZqCertificate>();
    c->LoadFromBytes(ReadFileBytes(cPki + "/" + n + ".der"));
    out.push_back(std::move(c));
  }
  return out;
}

inline std::shared_ptr<TZqKey> PkiKey(const std::string& Name) {
  auto key = std::make_shared<TZqKey>();
  key->LoadFromBytes(ReadFileBytes(cPki + "/" + Name + ".key"));
  return key;
}

// DER: a header for Length content octets, and the elements of a SEQUENCE's contents.
inline TBytes Tlv(uint8_t Tag, const TBytes& Content) {
  TBytes out{Tag};
  const size_t n = Content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else {
    TBytes len;
    for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), Content.begin(), Content.end());
  return out;
}

inline std::vector<TBytes> Elements(const TBytes& Der) {
  size_t pos = Der[1] & 0x80 ? 2 + (Der[1] & 0x7F) : 2;  // into the outer SEQUENCE
  std::vector<TBytes> out;
  while (pos < Der.size()) {
    size_t len = Der[pos + 1], header = 2;
    if (len & 0x80) {
      const size_t n = len & 0x7F;
      len = 0;
      for (size_t i = 0; i < n; ++i) len = (len << 8) | Der[pos + 2 + i];
      header += n;
    }
    out.emplace_back(Der.begin() + static_cast<std::ptrdiff_t>(pos),
                     Der.begin() + static_cast<std::ptrdiff_t>(pos + header + len));
    pos += header + len;
  }
  return out;
}

// The signed object (certificate or CRL) with its TBS signed again by Key under Hash; the
// signature algorithm in both places becomes AlgorithmDer.
inline TBytes Resign(const TBytes& Der, const TZqKey& Key, TZqHashAlgorithm Hash,
                     const TBytes& OldAlgorithmDer, const TBytes& AlgorithmDer) {
  const auto parts = Elements(Der);
  TBytes tbs = parts[0];
  const auto at =
      std::search(tbs.begin(), tbs.end(), OldAlgorithmDer.begin(), OldAlgorithmDer.end());
  EXPECT_NE(at, tbs.end());
  if (at != tbs.end() && OldAlgorithmDer.size() == AlgorithmDer.size())
    std::copy(AlgorithmDer.begin(), AlgorithmDer.end(), at);
  TBytes sig;
  Key.Sign(sig, tbs, Hash, TZqPaddingMode::pmPKCS1);
  TBytes bits{0};
  bits.insert(bits.end(), sig.begin(), sig.end());
  TBytes body = tbs;
  const TBytes alg = AlgorithmDer, bitString = Tlv(0x03, bits);
  body.insert(body.end(), alg.begin(), alg.end());
  body.insert(body.end(), bitString.begin(), bitString.end());
  return Tlv(0x30, body);
}

// sha256WithRSAEncryption and md5WithRSAEncryption with NULL parameters.
inline const TBytes cSha256Rsa = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                  0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};
inline const TBytes cMd5Rsa = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                               0xF7, 0x0D, 0x01, 0x01, 0x04, 0x05, 0x00};

// The leaf re-signed by the intermediate with MD5.
inline TBytes Md5Leaf() {
  return Resign(ReadFileBytes(cPki + "/leaf-rsa.der"), *PkiKey("inter"), TZqHashAlgorithm::haMD5,
                cSha256Rsa, cMd5Rsa);
}

// The DER with the last bit of its signature flipped.
inline TBytes FlipLastBit(TBytes Der) {
  Der.back() ^= 1;
  return Der;
}

// The intermediate's CRL signed by the root's key (its issuer name stays the intermediate's).
inline TBytes CRLSignedByRoot() {
  return Resign(ReadFileBytes(cPki + "/inter.crl.der"), *PkiKey("root"),
                TZqHashAlgorithm::haSHA2_256, cSha256Rsa, cSha256Rsa);
}

inline std::shared_ptr<TZqCRL> LoadCRL(const TBytes& Data) {
  auto crl = std::make_shared<TZqCRL>();
  crl->LoadFromBytes(Data);
  return crl;
}

// A callback that hands out one CRL (or none) and counts the calls and the Update flags.
struct TCRLSupplier {
  std::shared_ptr<TZqCRL> CRL;
  int Calls = 0;
  int UpdateCalls = 0;
  TZqObtainCRLEvent Event() {
    return [this](void*, const TZqGeneralNames&, bool Update, std::shared_ptr<TZqCRL>& Out) {
      ++Calls;
      UpdateCalls += Update ? 1 : 0;
      Out = CRL;
    };
  }
};

// One chain case: the certificates, leaf first, as fixture names or DER made by a maker; the
// CRL the callback supplies; the expected statuses and the openssl verify error (0: OK; -1:
// not comparable, as openssl refuses weak digests itself and builds its own path from the
// certificates it is given).
enum class TCRLUse { kNone, kFixture, kEmpty, kResigned, kStale };

struct TChainCase {
  const char* Name;
  std::vector<std::string> Files;  // "@md5" and "@flipped" name made certificates
  TCRLUse CRL;
  TZqCertificateStatusSet Expected;
  int OpensslError;
};

// clang-format off
inline std::vector<TChainCase> ChainCases() {
  using S = TZqCertificateStatusSet;
  using enum TCRLUse;
  return {
    {"valid",                   {"leaf-rsa", "inter", "root"},                    kNone,     S{}, 0},
    {"valid-ec-leaf",           {"leaf-p256", "inter", "root"},                   kNone,     S{}, 0},
    {"pss-signature",           {"leaf-pss-signed", "inter", "root"},             kNone,     S{}, 0},
    {"p256-root",               {"root-p256"},                                    kNone,     S{}, 0},
    {"ed25519-root",            {"root-ed25519"},                                 kNone,     S{}, 0},
    {"dsa-root",                {"root-dsa"},                                     kNone,     S{}, 0},
    {"expired",                 {"expired", "inter", "root"},                     kNone,     S{csExpired}, 10},
    {"flipped-signature",       {"@flipped", "inter", "root"},                    kNone,     S{csInvalidSignature}, 7},
    {"issuer-without-ca",       {"leaf-no-ca", "inter-no-ca", "root"},            kNone,     S{csInvalidBasicConstraints}, 79},
    {"path-length",             {"leaf-inter2", "inter2", "inter", "root"},       kNone,     S{csInvalidBasicConstraints}, 25},
    {"issuer-without-certsign", {"leaf-no-certsign", "inter-no-certsign", "root"}, kNone,    S{csInvalidKeyUsage}, 79},
    {"critical-unknown",        {"critical-unknown", "inter", "root"},            kNone,     S{csUnknownCriticalExtension}, 34},
    {"policy-duplicate",        {"policy-duplicate", "inter", "root"},            kNone,     S{csInvalidPolicies}, -1},
    {"policy-any-mapping",      {"policy-any-mapping", "inter", "root"},          kNone,     S{csInvalidPolicies}, -1},
    {"sha1",                    {"sha1", "inter", "root"},                        kNone,     S{csInsecureSignature}, -1},
    {"md5",                     {"@md5", "inter", "root"},                        kNone,     S{csForbiddenSignature}, -1},
    {"no-root",                 {"leaf-rsa", "inter"},                            kNone,     S{csUntrustedRoot}, 20},
    {"wrong-issuer",            {"leaf-by-root", "inter", "root"},                kNone,     S{csIssuerNotEqualSubject, csInvalidSignature}, -1},
    {"revoked",                 {"revoked", "inter", "root"},                     kFixture,  S{csCertificateIsRevoked}, 23},
    {"revoked-no-crl",          {"revoked", "inter", "root"},                     kEmpty,    S{csCRLNotFound}, 3},
    {"crl-other-key",           {"revoked", "inter", "root"},                     kResigned, S{csCRLIsNotValid}, 8},
    {"crl-stale",               {"revoked", "inter", "root"},                     kStale,    S{csCRLIsNotValid}, 12},
    {"no-distribution-point",   {"leaf-rsa", "inter", "root"},                    kFixture,  S{}, 0},
  };
}
// clang-format on

inline TBytes CaseCertificate(const std::string& File) {
  if (File == "@md5") return Md5Leaf();
  if (File == "@flipped") return FlipLastBit(ReadFileBytes(cPki + "/leaf-rsa.der"));
  return ReadFileBytes(cPki + "/" + File + ".der");
}

inline std::shared_ptr<TZqCRL> CaseCRL(TCRLUse Use) {
  switch (Use) {
    case TCRLUse::kFixture:
      return LoadCRL(ReadFileBytes(cPki + "/inter.crl"));
    case TCRLUse::kResigned:
      return LoadCRL(CRLSignedByRoot());
    case TCRLUse::kStale:
      return LoadCRL(ReadFileBytes(cPki + "/inter-stale.crl"));
    default:
      return nullptr;
  }
}

}  // namespace tvx::test
