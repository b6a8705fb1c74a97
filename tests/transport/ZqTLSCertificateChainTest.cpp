// Peer validation over the test PKI: host-name and address matching, chain ordering and the
// trust sources (CA certificate, CA folder, trusted storage, the cross-signed ISRG rule), the
// end-entity purpose checks, the ignore switches, and the alerts of a received Certificate.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/transport/ZqCertificateTestTools.h"
#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLSCertificateChain.h"

namespace tvx {
namespace {

using C = TZqTLSCertificateChain;
using S = TZqCertificateStatusSet;
using A = TZqAlertDescription;
using E = TZqErrorCode;

// Files stay in the order named, which VerifyChain then takes as the order received; the leaf
// comes first.
TZqPeerCertificates Peer(const std::vector<std::string>& Names) { return test::PkiList(Names); }

// Flattens the list to subject strings, so a test can compare the order VerifyChain left behind,
// since it rearranges the list in place.
std::vector<std::string> Subjects(const TZqPeerCertificates& List) {
  std::vector<std::string> out;
  for (const auto& c : List) out.push_back(c->GetSubject());
  return out;
}

// The system store reads the fixture's CA folder (or an empty one) for one test.
struct TStoreScope {
  // The store path is one static setting for the whole process, and the destructor sets the
  // default path rather than the one found here. Scopes must therefore follow one another and not
  // nest: after an inner scope ends, the outer one would read the machine's store.
  explicit TStoreScope(const std::string& Path = test::cPki + "/store") {
    C::SetSystemCAStorePath(Path);
  }
  ~TStoreScope() { C::SetSystemCAStorePath(cZqSystemCertificatePath); }
};

TEST(TlsHostName, MatchHostName) {
  // The two sides are not interchangeable: Host is what the caller asked for, Name is what the
  // certificate offers, and a star has meaning in Name alone.
  struct TCase {
    const char* Host;
    const char* Name;
    bool Match;
  };
  // clang-format off
  const TCase cases[] = {
      {"localhost", "localhost", true},
      {"LocalHost", "LOCALHOST", true},
      {"a.example.test", "*.example.test", true},
      {"A.EXAMPLE.test", "*.Example.TEST", true},
      {"example.test", "*.example.test", false},      // the star stands for one label
      {"a.b.example.test", "*.example.test", false},
      {"a.test", "*.test", false},                    // two labels must follow the star
      {"a.b.test", "a.*.test", false},                // only the left-most label
      {"a.x.test", "a.*.test", false},
      {"www.example.test", "w*.example.test", false}, // no partial-label wildcards
      {"w.example.test", "w*.example.test", false},
      {"a.b.test", "*.*.test", false},
      {"*.example.test", "*.example.test", false},    // a host name holds no star
      {"a..test", "a..test", false},                  // empty labels
      {"a.example.test.", "*.example.test", false},
      {"", "", false},
      {"h\xC3\xA4.test", "H\xC3\x84.test", false},    // ASCII case only
      {"example.test", "example.test", true},
      {"example.tes", "example.test", false},
  };
  // clang-format on
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.Host) + " / " + t.Name);
    EXPECT_EQ(C::MatchHostName(t.Host, t.Name), t.Match);
  }
}

// The result is the address in network byte order, 4 bytes for IPv4 and 16 for IPv6, with
// URL-style brackets dropped, so "::1" and "[::1]" give the same bytes. Short forms such as
// "127.1" are refused, though some system parsers accept them.
TEST(TlsHostName, ParseIPAddress) {
  struct TCase {
    const char* Host;
    const char* Bytes;
  };
  const TCase cases[] = {
      {"127.0.0.1", "7f000001"},
      {"::1", "00000000000000000000000000000001"},
      {"[::1]", "00000000000000000000000000000001"},
      {"[2001:db8::7]", "20010db8000000000000000000000007"},
      {"localhost", ""},
      {"127.1", ""},
      {"1.2.3.4.5", ""},
      {"256.0.0.1", ""},
      {"[", ""},
      {"[]", ""},
      {"", ""},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Host);
    // An empty result is how a caller learns that the host is a name and not an address, so
    // malformed input must end up empty too, not throw or give partial bytes.
    EXPECT_EQ(C::ParseIPAddress(t.Host), test::Hex(t.Bytes));
  }
}

// kCA hands the test root over in CACertificate and points the store at an empty folder; kStore
// does the reverse; kNone leaves both without a root. Each case thus has at most one source that
// could have made it pass.
enum class TTrust { kCA, kStore, kNone };

struct TChainCase {
  const char* Name;
  std::vector<std::string> Files;
  const char* Host;
  // The end doing the validation, which sets the purpose asked of the leaf: ceClient judges a
  // server certificate and ceServer a client one. The same leaf-client-plain gives
  // csInvalidKeyUsage for the first and csValid for the second.
  TZqSSLConnectionEnd End;
  TTrust Trust;
  TZqCertificateStatus Reported;  // csValid: accepted
};

// clang-format off
const TChainCase cChainCases[] = {
    {"ordered",                {"leaf-rsa", "inter", "root"}, "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"reordered",              {"leaf-rsa", "root", "inter"}, "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"case-insensitive name",  {"leaf-rsa", "inter"},         "LocalHost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"no intermediate",        {"leaf-rsa"},                  "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidSignature},
    {"IPv4 in iPAddress",      {"leaf-rsa", "inter"},         "127.0.0.1", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"IPv6 in iPAddress",      {"leaf-rsa", "inter"},         "[::1]",     TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"other address",          {"leaf-rsa", "inter"},         "127.0.0.2", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidSubjectName},
    {"SAN DNS wins over CN",   {"leaf-other-name", "inter"},  "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidSubjectName},
    {"SAN DNS name",           {"leaf-other-name", "inter"},  "Other.Test", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"CN without SAN",         {"leaf-cn-only", "inter"},     "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"address never by CN",    {"leaf-cn-only", "inter"},     "127.0.0.1", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidSubjectName},
    {"wildcard one label",     {"leaf-wildcard", "inter"},    "A.example.test", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"wildcard no label",      {"leaf-wildcard", "inter"},    "example.test", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidSubjectName},
    {"wildcard two labels",    {"leaf-wildcard", "inter"},    "a.b.example.test", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidSubjectName},
    {"critical clientAuth",    {"leaf-client-critical", "inter"}, "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidKeyUsage},
    {"non-critical clientAuth", {"leaf-client-plain", "inter"}, "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidKeyUsage},
    {"anyExtendedKeyUsage",    {"leaf-any-eku", "inter"},     "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csValid},
    {"no digitalSignature",    {"leaf-no-digsig", "inter"},   "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csInvalidKeyUsage},
    {"server: client cert",    {"leaf-client-plain", "inter"}, "",         TZqSSLConnectionEnd::ceServer, TTrust::kCA, csValid},
    {"server: serverAuth only", {"leaf-rsa", "inter"},        "",          TZqSSLConnectionEnd::ceServer, TTrust::kCA, csInvalidKeyUsage},
    {"expired",                {"expired", "inter"},          "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kCA, csExpired},
    {"store: ordered",         {"leaf-rsa", "inter", "root"}, "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kStore, csValid},
    {"store: foreign root",    {"leaf-by-root2", "root2"},    "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kStore, csUntrustedRoot},
    {"store: cross-signed ISRG", {"leaf-r3", "r3", "isrg-cross"}, "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kStore, csValid},
    {"store: ISRG misordered", {"leaf-r3", "isrg-cross", "r3"}, "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kStore, csValid},
    {"no trust source",        {"leaf-rsa", "inter", "root"}, "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kNone, csUntrustedRoot},
    {"self-signed alone",      {"self-signed"},               "localhost", TZqSSLConnectionEnd::ceClient, TTrust::kStore, csUntrustedRoot},
};
// clang-format on

TEST(TlsCertificateChain, VerifyChainCases) {
  // The options hold a bare pointer to this certificate, so it has to outlive the whole loop.
  const auto root = test::Pki("root");
  const std::string empty = ::testing::TempDir() + "/tvx-empty-ca";
  // Does nothing if an earlier run left the folder. Pointing the store here keeps the roots
  // installed on the machine from deciding a case.
  std::filesystem::create_directories(empty);
  for (const TChainCase& t : cChainCases) {
    SCOPED_TRACE(t.Name);
    // Built and destroyed within each round, so the path is reset before the next case picks its
    // own.
    TStoreScope store(t.Trust == TTrust::kStore ? test::cPki + "/store" : empty);
    TZqSecurityOptions o;
    o.ConnectionEnd = t.End;
    o.ChainFromPeer = true;
    o.CheckedHostName = t.Host;
    if (t.Trust == TTrust::kCA) o.CACertificate = root.get();
    auto peer = Peer(t.Files);
    const S status = C::VerifyChain(peer, o);
    // VerifyChain returns a set of findings and ReportedStatus picks one of them, so the raw bits
    // are printed to show what else was found on a mismatch.
    EXPECT_EQ(C::ReportedStatus(status, o), t.Reported) << status.Bits();
    // Validation may reorder the list but must not add or drop entries: {"leaf-rsa", "inter"}
    // verified up to the CA root still has two, as the trusted root is not appended.
    EXPECT_EQ(peer.size(), t.Files.size());
  }
}

TEST(TlsCertificateChain, OrderingAndTrustedStorage) {
  const auto root = test::Pki("root");
  TZqSecurityOptions o;
  o.ChainFromPeer = true;
  o.CheckedHostName = "localhost";
  o.CACertificate = root.get();
  // The issuer moves behind its subject; the peer's root is left after the walk.
  auto peer = Peer({"leaf-rsa", "root", "leaf-p256", "inter"});
  // An empty set is a stricter demand than a reported csValid, because no finding can hide behind
  // the choice of one status.
  EXPECT_EQ(C::VerifyChain(peer, o), S{});
  // Sent as leaf-rsa, root, leaf-p256, inter. The intermediate moves to place 1 as issuer of the
  // leaf, the root to place 2 as issuer of the intermediate, and the unrelated leaf-p256 ends
  // last. Both leaves have the subject "localhost", hence the repeated name.
  EXPECT_EQ(Subjects(peer), (std::vector<std::string>{"localhost", "Torvex Test Intermediate",
                                                      "Torvex Test Root", "localhost"}));

  // A trusted storage supplies a missing intermediate whose root the CA folder holds, or the
  // root itself.
  o.CACertificate = nullptr;
  // From here to the end of the test the fixture's store folder is the system store, as
  // CACertificate no longer supplies a root.
  TStoreScope store;
  TZqStorage trusted;
  trusted.GetCertificates().Add(test::Pki("inter"));
  o.TrustedStorage = &trusted;
  // The same lone leaf gives csInvalidSignature in the table above, where nothing supplies the
  // intermediate.
  auto alone = Peer({"leaf-rsa"});
  EXPECT_EQ(C::VerifyChain(alone, o), S{});
  TZqStorage other;
  other.GetCertificates().Add(test::Pki("root2"));
  o.TrustedStorage = &other;
  auto foreign = Peer({"leaf-by-root2"});
  EXPECT_EQ(C::VerifyChain(foreign, o), S{});
  o.TrustedStorage = nullptr;
  // The same list is judged again without the storage, which shows that the storage alone made the
  // previous call succeed.
  EXPECT_EQ(C::ReportedStatus(C::VerifyChain(foreign, o), o), csUntrustedRoot);

  // Not from a peer: the list is the chain as given.
  o.ChainFromPeer = false;
  auto given = Peer({"leaf-rsa", "root", "inter"});
  // The leaf's issuer is the intermediate, but the next entry is the root and nothing is moved, so
  // the link is broken. Contains is used because the broken link may raise further bits.
  EXPECT_TRUE(C::VerifyChain(given, o).Contains(csIssuerNotEqualSubject));

  TZqPeerCertificates none;
  // An empty list is an error of the call and throws; it does not come back as a status.
  test::ExpectZqCode([&] { C::VerifyChain(none, o); }, E::seCertificateNotExists);
}

TEST(TlsCertificateChain, SelfSignedAndTheValidationHandler) {
  TStoreScope store;
  TZqSecurityOptions o;
  o.ChainFromPeer = true;
  o.CheckedHostName = "localhost";
  auto self = Peer({"self-expired"});
  // The expected set names csOtherError for this leaf and not csExpired, so code that looks for
  // csExpired alone would miss it.
  EXPECT_EQ(C::VerifyChain(self, o), (S{csOtherError, csUntrustedRoot}));
  o.TrustSelfSignedCertificate = true;  // trusted even though expired
  EXPECT_EQ(C::VerifyChain(self, o), S{});
  o.CheckedHostName = "other.test";  // but its name is still checked
  // Trusting a self-signed certificate clears the two bits above but not the name check, so it
  // does not let the certificate stand for another host.
  EXPECT_EQ(C::VerifyChain(self, o), S{csInvalidSubjectName});

  // The handler sees the leaf and the built chain and has the last word.
  o.TrustSelfSignedCertificate = false;
  // The options carry over from step to step, so the earlier settings must be undone before the
  // handler is tried.
  o.CheckedHostName = "localhost";
  size_t chainSize = 0;
  TZqCertificate* seen = nullptr;
  // Errors is passed by reference, and what the handler leaves in it is what VerifyChain returns.
  // Removing csUntrustedRoot from a foreign chain therefore yields an empty set.
  o.OnServerCertificateValidation = [&](void* Sender, TZqCertificate* Leaf,
                                        const std::vector<TZqCertificate*>& Chain, S& Errors) {
    // VerifyChain is called directly here, with no connection behind it; through
    // ProcessCertificate the sender is the handshake layer, as the ServerSide test checks.
    EXPECT_EQ(Sender, nullptr);
    seen = Leaf;
    chainSize = Chain.size();
    Errors.Exclude(csUntrustedRoot);
  };
  auto foreign = Peer({"leaf-by-root2", "root2"});
  EXPECT_EQ(C::VerifyChain(foreign, o), S{});
  EXPECT_EQ(seen, foreign[0].get());
  // Two certificates were received but the chain has one entry, so a handler must not read
  // Chain.size() as the number received.
  EXPECT_EQ(chainSize, 1u);
}

TEST(TlsCertificateChain, ReportedStatusAndIgnoreSwitches) {
  struct TCase {
    const char* Name;
    S Status;
    // Each switch drops a group of bits before one is chosen. Validity covers csExpired and
    // csOtherError, constraints cover csInvalidBasicConstraints and csInvalidKeyUsage, and
    // insecurity covers csInsecureSignature but not csForbiddenSignature.
    bool Validity, Constraints, Insecurity;
    TZqCertificateStatus Reported;
  };
  const TCase cases[] = {
      {"highest bit", S{csExpired, csInvalidKeyUsage, csUntrustedRoot}, false, false, false,
       csUntrustedRoot},
      {"validity", S{csOtherError, csExpired}, true, false, false, csValid},
      {"validity leaves the rest", S{csExpired, csInsecureSignature}, true, false, false,
       csInsecureSignature},
      {"constraints", S{csInvalidBasicConstraints, csInvalidKeyUsage}, false, true, false, csValid},
      {"insecurity", S{csInsecureSignature}, false, false, true, csValid},
      {"insecurity is not forbidden", S{csForbiddenSignature}, false, false, true,
       csForbiddenSignature},
      {"valid bit alone", S{csValid}, false, false, false, csValid},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TZqSecurityOptions o;
    o.IgnoreServerCertificateValidity = t.Validity;
    o.IgnoreServerCertificateConstraints = t.Constraints;
    o.IgnoreServerCertificateInsecurity = t.Insecurity;
    EXPECT_EQ(C::ReportedStatus(t.Status, o), t.Reported);
  }
  // These codes are what a failed handshake raises: csUntrustedRoot becomes seCertNotTrusted, the
  // code ClientVerdicts expects for a foreign root.
  EXPECT_EQ(C::StatusErrorCode(csUntrustedRoot), E::seCertNotTrusted);
  EXPECT_EQ(C::StatusErrorCode(csInvalidBasicConstraints), E::seCertCANotValid);
  EXPECT_EQ(C::StatusErrorCode(csInvalidSignature), E::seCertSignatureNotValid);
}

// ---- A received Certificate message ----

struct TPeerFixture {
  explicit TPeerFixture(TZqSSLConnectionEnd Side = TZqSSLConnectionEnd::ceClient) : End(Side) {}
  THandshakeLayer& Layer() { return End.Layer->GetHandshakeLayer(); }
  // Hands the leaf over to the caller and leaves the list empty on success, so each call needs a
  // fresh list. It works on End.Options itself, and the tests read CheckedHostName and
  // ChainFromPeer back from there.
  std::unique_ptr<TZqCertificate> Process(TZqPeerCertificates& List) {
    return TZqPeerCertificateCheck::ProcessCertificate(Layer(), End.Options, List);
  }
  void ExpectAlert(TZqPeerCertificates& List, A Description, E Code) {
    test::ExpectAlert(
        End, [&] { Process(List); }, Description, Code);
  }
  test::TRecordEnd End;
  // Gives each fixture the test store folder. Since that path is shared by the process, two
  // fixtures must not be alive at once, which is why the tests put each in its own block or loop
  // round.
  TStoreScope Store;
};

TEST(TlsPeerCertificate, KeyChecksHoldEvenWhenTrusted) {
  struct TCase {
    const char* Leaf;
    A Description;
    E Code;
  };
  const TCase cases[] = {
      {"leaf-dsa", A::adHandshakeFailure, E::seInvalidPublicKeyAlgorithm},
      {"leaf-rsa512", A::adInsufficientSecurity, E::seErrorPublicKeyLength},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Leaf);
    TPeerFixture f;
    // This switch skips chain, trust and name checks, yet the key's algorithm and length are still
    // judged, so the handshake must fail.
    f.End.Options.TrustServerCertificate = true;
    auto list = Peer({t.Leaf, "inter"});
    f.ExpectAlert(list, t.Description, t.Code);
  }
  TPeerFixture f;
  f.End.Options.TrustServerCertificate = true;
  auto list = Peer({"leaf-by-root2", "root2"});  // nothing else is looked at
  auto peer = f.Process(list);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->GetIssuer(), "Torvex Other Root");
  EXPECT_TRUE(list.empty());
  // Nothing was written to the peer, so no alert went out.
  EXPECT_TRUE(f.End.Drain().empty());
}

TEST(TlsPeerCertificate, ClientVerdicts) {
  {
    SCOPED_TRACE("foreign root: fatal bad_certificate");
    TPeerFixture f;
    f.End.Options.HostName = "localhost";
    auto list = Peer({"leaf-by-root2", "root2"});
    f.ExpectAlert(list, A::adBadCertificate, E::seCertNotTrusted);
  }
  {
    SCOPED_TRACE("no name to check");
    TPeerFixture f;
    auto list = Peer({"leaf-rsa", "inter"});
    // Having no name to compare is kept apart from a mismatch: it gives certificate_unknown with
    // seWrongHostname, while a wrong name gives bad_certificate with seInvalidSubjectName.
    f.ExpectAlert(list, A::adCertificateUnknown, E::seWrongHostname);
  }
  {
    SCOPED_TRACE("nothing received");
    TPeerFixture f;
    TZqPeerCertificates list;
    // A client treats a missing server certificate as a failure; the server side returns null for
    // the same empty list.
    f.ExpectAlert(list, A::adDecodeError, E::sePeerCertificateNotReceived);
  }
  {
    SCOPED_TRACE("the host name of the options, then the server_name sent");
    TPeerFixture f;
    f.End.Options.HostName = "127.0.0.1";
    auto list = Peer({"leaf-rsa", "inter"});
    EXPECT_NE(f.Process(list), nullptr);
    EXPECT_EQ(f.End.Options.CheckedHostName, "127.0.0.1");
    EXPECT_TRUE(f.End.Options.ChainFromPeer);
    TTLSHelloExtensions hello;
    // The name sent in the hello outranks HostName, and of the two listed the second is the one
    // checked.
    hello.FindOrAdd<TTLSServerNameExtension>()->ServerNames = {"ignored.test", "other.test"};
    f.End.Options.ClientHelloExtensions = &hello;
    f.End.Options.HostName = "localhost";
    auto other = Peer({"leaf-other-name", "inter"});
    EXPECT_NE(f.Process(other), nullptr);
    EXPECT_EQ(f.End.Options.CheckedHostName, "other.test");
    // This leaf would match HostName "localhost", so its rejection proves that "other.test" was
    // compared.
    auto rsa = Peer({"leaf-rsa", "inter"});
    f.ExpectAlert(rsa, A::adBadCertificate, E::seInvalidSubjectName);
  }
  {
    SCOPED_TRACE("ignored and skipped checks");
    TPeerFixture f;
    f.End.Options.HostName = "localhost";
    f.End.Options.IgnoreServerCertificateValidity = true;
    auto expired = Peer({"expired", "inter"});
    EXPECT_NE(f.Process(expired), nullptr);
    // Clearing Need skips the verification, so a leaf with neither its issuer nor a trusted root
    // is accepted.
    f.End.Options.OnNeedVerifyCertificate = [](bool& Need) { Need = false; };
    auto foreign = Peer({"leaf-by-root2"});
    EXPECT_NE(f.Process(foreign), nullptr);
    EXPECT_TRUE(f.End.Drain().empty());
  }
}

TEST(TlsPeerCertificate, ServerSide) {
  TPeerFixture f(TZqSSLConnectionEnd::ceServer);
  TZqPeerCertificates none;
  EXPECT_EQ(f.Process(none), nullptr);  // no handler: nothing to say
  void* sender = nullptr;
  // The handler stays installed for the rest of the test. It adds an error only when there is no
  // leaf and no chain, so the later calls keep their own verdicts.
  f.End.Options.OnServerCertificateValidation = [&](void* Sender, TZqCertificate* Leaf,
                                                    const std::vector<TZqCertificate*>& Chain,
                                                    S& Errors) {
    sender = Sender;
    if (!Leaf && Chain.empty()) Errors.Include(csOtherError);
  };
  // With a handler set, an absent client certificate is put to it, and the csOtherError it adds
  // turns optional client authentication into a required one.
  f.ExpectAlert(none, A::adBadCertificate, E::seCertificateNotValid);
  EXPECT_EQ(sender, &f.Layer());
  // A client certificate is judged for clientAuth and without a host name, whatever SNI said.
  TTLSHelloExtensions hello;
  hello.FindOrAdd<TTLSServerNameExtension>()->ServerNames = {"server.test"};
  f.End.Options.ClientHelloExtensions = &hello;
  auto client = Peer({"leaf-client-plain", "inter"});
  EXPECT_NE(f.Process(client), nullptr);
  EXPECT_TRUE(f.End.Options.CheckedHostName.empty());
  auto server = Peer({"leaf-rsa", "inter"});
  // The chain itself reaches a trusted root; the leaf fails because it is not issued for
  // clientAuth.
  f.ExpectAlert(server, A::adBadCertificate, E::seCertKeyUsageNotValid);
}

}  // namespace
}  // namespace tvx
