// Peer validation against `openssl verify -purpose sslserver` with -verify_hostname or
// -verify_ip: the same verdict for host names, addresses, wildcards, purposes, expiry, foreign
// roots and the cross-signed ISRG chain. Two rules differ on purpose and are left out here:
// anyExtendedKeyUsage passes ours (openssl refuses it for a server), and a leaf without
// digitalSignature fails ours (openssl accepts keyEncipherment).
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/ZqCertificateTestTools.h"
#include "transport/tls/ZqTLSCertificateChain.h"

namespace tvx {
namespace {

using namespace test;

struct TCase {
  const char* Leaf;
  std::vector<std::string> Untrusted;
  const char* Root;
  const char* Host;
};

// clang-format off
const TCase cCases[] = {
    {"leaf-rsa",        {"inter"}, "root", "localhost"},
    {"leaf-rsa",        {"inter"}, "root", "LOCALHOST"},
    {"leaf-rsa",        {"inter"}, "root", "127.0.0.1"},
    {"leaf-rsa",        {"inter"}, "root", "::1"},
    {"leaf-rsa",        {"inter"}, "root", "127.0.0.2"},
    {"leaf-rsa",        {"inter"}, "root", "other.test"},
    {"leaf-p256",       {"inter"}, "root", "localhost"},
    {"leaf-other-name", {"inter"}, "root", "localhost"},
    {"leaf-other-name", {"inter"}, "root", "other.test"},
    {"leaf-other-name", {"inter"}, "root", "127.0.0.2"},
    {"leaf-cn-only",    {"inter"}, "root", "localhost"},
    {"leaf-cn-only",    {"inter"}, "root", "127.0.0.1"},
    {"leaf-wildcard",   {"inter"}, "root", "a.example.test"},
    {"leaf-wildcard",   {"inter"}, "root", "example.test"},
    {"leaf-wildcard",   {"inter"}, "root", "a.b.example.test"},
    {"leaf-client-critical", {"inter"}, "root", "localhost"},
    {"leaf-client-plain", {"inter"}, "root", "localhost"},
    {"expired",         {"inter"}, "root", "localhost"},
    {"leaf-by-root2",   {"root2"}, "root", "localhost"},
    {"leaf-rsa",        {},        "root", "localhost"},
    {"leaf-r3",         {"r3", "isrg-cross"}, "isrg-root", "localhost"},
    {"leaf-r3",         {"isrg-cross", "r3"}, "isrg-root", "localhost"},
};
// clang-format on

TEST(ZqTLSCertificateChainCrosscheck, VerdictsAgreeWithOpensslVerify) {
  if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  for (const TCase& t : cCases) {
    SCOPED_TRACE(std::string(t.Leaf) + " as " + t.Host);
    const bool ip = !TZqTLSCertificateChain::ParseIPAddress(t.Host).empty();
    std::string args =
        "verify -purpose sslserver -CAfile " + ShellQuote(cPki + "/" + t.Root + ".pem");
    for (const auto& u : t.Untrusted) args += " -untrusted " + ShellQuote(cPki + "/" + u + ".pem");
    args += (ip ? " -verify_ip " : " -verify_hostname ") + ShellQuote(t.Host);
    args += " " + ShellQuote(cPki + "/" + t.Leaf + ".pem");
    const bool theirs = RunCommand("openssl " + args + " >/dev/null 2>&1").ExitCode == 0;

    const auto root = Pki(t.Root);
    TZqSecurityOptions o;
    o.ChainFromPeer = true;
    o.CheckedHostName = t.Host;
    o.CACertificate = root.get();
    std::vector<std::string> files{t.Leaf};
    files.insert(files.end(), t.Untrusted.begin(), t.Untrusted.end());
    TZqPeerCertificates peer = PkiList(files);
    const auto status = TZqTLSCertificateChain::VerifyChain(peer, o);
    const bool ours = TZqTLSCertificateChain::ReportedStatus(status, o) == csValid;
    EXPECT_EQ(ours, theirs) << "status bits " << status.Bits();
  }
}

}  // namespace
}  // namespace tvx
