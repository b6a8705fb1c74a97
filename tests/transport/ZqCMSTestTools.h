// Helpers of the CMS suites: signers from the test PKI, the few extra certificates it does
// not hold (512-bit RSA, no subject key identifier), made once by the openssl CLI.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "common/TestTools.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/cms/ZqCMS.h"

namespace tvx::test {

// The code and text of the EZqError that F raises.
inline std::pair<TZqErrorCode, std::string> ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EZqError& e) {
    return {e.Code, e.Message};
  }
  ADD_FAILURE() << "no EZqError";
  return {TZqErrorCode::seInternalError, ""};
}

inline TZqErrorCode CodeOf(const std::function<void()>& F) { return ErrorOf(F).first; }

// A fixture certificate with its private key linked.
inline std::shared_ptr<TZqCertificate> Signer(const std::string& Name) {
  auto cert = Pki(Name);
  cert->SetPrivateKey(PkiKey(Name));
  return cert;
}

// Certificates the fixture lacks, under <pki>/cms: rsa512 and noski (RSA-2048
// without a subject key identifier), each with its key.
inline const std::string& ExtraPki() {
  static const std::string dir = [] {
    // Made once for all test processes: built in a directory of this process, then renamed
    // into place (a process that loses the race drops its copy).
    const std::string final = cPki + "/cms";
    if (std::filesystem::exists(final + "/noski.pem")) return final;
    const std::string d = final + ".tmp." + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    const std::string cnf = d + "/min.cnf";
    WriteFileBytes(cnf, TBytes{});
    {
      const std::string text = "[req]\ndistinguished_name=dn\n[dn]\n";
      WriteFileBytes(cnf, TBytes(text.begin(), text.end()));
    }
    const std::string o = "openssl ";
    const std::string req = o + "req -x509 -new -config " + cnf + " -days 30 -sha256 ";
    const std::string cmds[] = {
        o + "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out " + d + "/rsa512.key",
        req + "-key " + d + "/rsa512.key -subj /CN=rsa512 -out " + d + "/rsa512.pem",
        o + "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/noski.key",
        req + "-key " + d + "/noski.key -subj /CN=noski -out " + d + "/noski.pem",
    };
    for (const auto& c : cmds)
      if (std::system((c + " 2>/dev/null").c_str()) != 0) ADD_FAILURE() << c;
    std::error_code ec;
    std::filesystem::rename(d, final, ec);
    if (ec) std::filesystem::remove_all(d, ec);
    return final;
  }();
  return dir;
}

inline std::shared_ptr<TZqCertificate> ExtraSigner(const std::string& Name) {
  const std::string base = ExtraPki() + "/" + Name;
  auto cert = LoadCert(ReadFileBytes(base + ".pem"));
  auto key = std::make_shared<TZqKey>();
  key->LoadFromBytes(ReadFileBytes(base + ".key"));
  cert->SetPrivateKey(key);
  return cert;
}

inline TBytes Text(std::string_view S) { return TBytes(S.begin(), S.end()); }

inline std::string AsText(const TBytes& B) { return std::string(B.begin(), B.end()); }

inline TBytes Pattern(size_t Count) {
  TBytes b(Count);
  for (size_t i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

inline size_t Find(const TBytes& Hay, const TBytes& Needle) {
  auto it = std::search(Hay.begin(), Hay.end(), Needle.begin(), Needle.end());
  return it == Hay.end() ? std::string::npos : static_cast<size_t>(it - Hay.begin());
}

}  // namespace tvx::test
