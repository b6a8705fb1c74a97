// Connection option records: defaults, copying between records, equality, and the property ids
// 50 to 79 that address them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "access/QVAccessOptions.h"
#include "common/TestTools.h"

namespace tvx {
namespace {

using test::MessageOf;

// The flags start off except ResolveDNS, which starts true. The tests below rely on these values:
// a copied or stored value proves something only where it differs from the default.
TEST(QVAccessOptionsTest, NewRecordsHoldTheirDefaults) {
  const TProxyOptions proxy;
  EXPECT_TRUE(proxy.ResolveDNS);
  EXPECT_EQ(proxy.SocksVersion, svNoSocks);
  EXPECT_FALSE(proxy.ProxyFlag);
  EXPECT_EQ(proxy.Port, 0);
  EXPECT_TRUE(proxy.Hostname.empty() && proxy.Username.empty() && proxy.Password.empty());

  const TSSHOptions ssh;
  EXPECT_FALSE(ssh.Enabled);
  EXPECT_EQ(ssh.Port, 0);
  // Pointers keep the strings from being copied into the list, and one loop covers the seven text
  // members of the SSH record.
  for (const std::string* text : {&ssh.Hostname, &ssh.Username, &ssh.Password, &ssh.ClientKey,
                                  &ssh.ClientKeyPassword, &ssh.ServerKey, &ssh.Path})
    EXPECT_TRUE(text->empty());

  const THttpOptions http;
  // A new HTTP record refers to no proxy record. Callers have to ask HasProxyOptions first,
  // because GetProxyOptions raises in this state.
  EXPECT_FALSE(http.HasProxyOptions());
  EXPECT_FALSE(http.Enabled || http.TrustServerCertificate);
}

// Gives each of the seven proxy fields a value other than its default, for example 3128 against 0
// and ResolveDNS false against true. A field that a copy leaves out then still shows its default
// and fails the test that uses this record.
TProxyOptions FilledProxy() {
  TProxyOptions p;
  p.Hostname = "proxy.local";
  p.Port = 3128;
  p.Username = "u";
  p.Password = "p";
  p.SocksVersion = svSocks4;
  p.ResolveDNS = false;
  p.ProxyFlag = true;
  return p;
}

TEST(QVAccessOptionsTest, AssigningRecordsOfTheSameKindCopiesEveryField) {
  const TProxyOptions source = FilledProxy();
  TProxyOptions proxy;
  proxy.Assign(source);
  // Compared field by field rather than with Equals, because Equals skips ResolveDNS and would
  // pass even if that field had not been copied.
  EXPECT_EQ(proxy.Hostname, "proxy.local");
  EXPECT_EQ(proxy.Port, 3128);
  EXPECT_EQ(proxy.Username, "u");
  EXPECT_EQ(proxy.Password, "p");
  EXPECT_EQ(proxy.SocksVersion, svSocks4);
  EXPECT_FALSE(proxy.ResolveDNS);
  EXPECT_TRUE(proxy.ProxyFlag);

  TSSLOptions ssl;
  ssl.Enabled = true;
  ssl.CA = "ca";
  ssl.Key = "k";
  ssl.IgnoreServerCertificateInsecurity = true;
  ssl.SSLFlag = true;
  // A field outside the published options, set so that the copy has to carry it as well.
  ssl.SSLText3 = "t3";
  TSSLOptions sslCopy;
  sslCopy.Assign(ssl);
  // One Equals call is enough for this record: it also sees the unpublished text fields, and the
  // members left unset above compare as defaults on both sides.
  EXPECT_TRUE(sslCopy.Equals(&ssl));

  TSSHOptions ssh;
  ssh.Enabled = true;
  ssh.Port = 22;
  ssh.ClientKeyPassword = "secret";
  ssh.Path = "/p";
  TSSHOptions sshCopy;
  sshCopy.Assign(ssh);
  EXPECT_TRUE(sshCopy.Enabled);
  EXPECT_EQ(sshCopy.Port, 22);
  EXPECT_EQ(sshCopy.ClientKeyPassword, "secret");
  EXPECT_EQ(sshCopy.Path, "/p");
}

// A descendant under another class name.
class TOtherProxyOptions : public TProxyOptions {
 public:
  // The message of a refused assignment shows this text as the destination's name, which is how
  // the test tells the descendant from its base.
  const char* ClassName() const noexcept override { return "TOtherProxyOptions"; }
};

class TOtherHttpOptions : public THttpOptions {
 public:
  // Derives from the HTTP record under a new name to show that, unlike a proxy descendant, it is
  // accepted as the destination of a base record.
  const char* ClassName() const noexcept override { return "TOtherHttpOptions"; }
};

// Each refused pair checks two things: the message, which names the source first and the
// destination second, and a destination field that must survive. The values set to "keep" would be
// lost if copying began before the kinds were compared.
TEST(QVAccessOptionsTest, AssigningBetweenKindsRaisesAndChangesNothing) {
  const TProxyOptions proxy = FilledProxy();
  TSSLOptions ssl;
  ssl.CA = "keep";
  EXPECT_EQ(MessageOf<EConvertError>([&] { ssl.Assign(proxy); }),
            "Cannot assign a TProxyOptions to a TSSLOptions.");
  EXPECT_EQ(ssl.CA, "keep");
  EXPECT_FALSE(ssl.Enabled);

  TSSHOptions ssh;
  ssh.Hostname = "keep";
  EXPECT_EQ(MessageOf<EConvertError>([&] { ssh.Assign(ssl); }),
            "Cannot assign a TSSLOptions to a TSSHOptions.");
  // AssignTo runs the other way round, with the source as the object and the destination as the
  // argument. The message still names source, then destination.
  EXPECT_EQ(MessageOf<EConvertError>([&] { proxy.AssignTo(ssh); }),
            "Cannot assign a TProxyOptions to a TSSHOptions.");
  EXPECT_EQ(ssh.Hostname, "keep");

  // The proxy, TLS and SSH records copy only into exactly their own class; the HTTP record
  // also into a descendant.
  TOtherProxyOptions other;
  EXPECT_EQ(MessageOf<EConvertError>([&] { other.Assign(proxy); }),
            "Cannot assign a TProxyOptions to a TOtherProxyOptions.");
  // The descendant has the same fields as its base, so a copy would have been possible. An empty
  // Hostname shows that the refusal came before any text was copied.
  EXPECT_TRUE(other.Hostname.empty());
  THttpOptions http;
  http.Url = "https://h/tunnel.php";
  TOtherHttpOptions otherHttp;
  otherHttp.Assign(http);
  EXPECT_EQ(otherHttp.Url, "https://h/tunnel.php");
}

TEST(QVAccessOptionsTest, AssigningHttpOptionsCopiesFivePropertiesAndTheReferencedProxy) {
  THttpOptions source;
  source.Enabled = true;
  source.Url = "https://h/t";
  source.Username = "wu";
  source.Password = "wp";
  source.TrustServerCertificate = true;

  // First round: neither side refers to a proxy record, so the five plain properties are all there
  // is to copy, and the assignment must not create a reference.
  THttpOptions plain;
  plain.Assign(source);
  EXPECT_TRUE(plain.Enabled);
  EXPECT_EQ(plain.Url, "https://h/t");
  EXPECT_EQ(plain.Username, "wu");
  EXPECT_EQ(plain.Password, "wp");
  EXPECT_TRUE(plain.TrustServerCertificate);
  EXPECT_FALSE(plain.HasProxyOptions());

  // Both reference proxy options: the destination's referenced record gets a copy; the
  // references stay where they were.
  TProxyOptions sourceProxy = FilledProxy();
  TProxyOptions destProxy;
  source.SetProxyOptions(&sourceProxy);
  THttpOptions dest;
  dest.SetProxyOptions(&destProxy);
  dest.Assign(source);
  // Compares addresses, not contents: the destination must still point at its own record after the
  // assignment, not at sourceProxy.
  EXPECT_EQ(&dest.GetProxyOptions(), &destProxy);
  EXPECT_TRUE(destProxy.Equals(&sourceProxy));
  // Needs its own check because Equals ignores ResolveDNS. destProxy started with true, so false
  // can only have come from sourceProxy.
  EXPECT_FALSE(destProxy.ResolveDNS);

  // Only the source references one: nothing to copy into, and the destination stays without.
  THttpOptions noRef;
  noRef.Assign(source);
  EXPECT_FALSE(noRef.HasProxyOptions());
}

TEST(QVAccessOptionsTest, GetProxyOptionsWithoutReferenceRaises) {
  const THttpOptions http;
  // The exception text is just the name of the property that has no reference.
  EXPECT_EQ(MessageOf<EArgumentException>([&] { http.GetProxyOptions(); }), "ProxyOptions");
}

TEST(QVAccessOptionsTest, ProxyEqualityIgnoresResolveDNSOnly) {
  const TProxyOptions base = FilledProxy();
  TProxyOptions same = base;
  // Flips the one field that equality leaves out; the other six stay identical, so the records
  // must still count as equal.
  same.ResolveDNS = !base.ResolveDNS;
  EXPECT_TRUE(base.Equals(&same));
  EXPECT_FALSE(base.Equals(nullptr));

  // One change for each field that equality compares. "U" against "u" and "P" against "p" differ
  // in case alone, so the text comparison has to be case-sensitive.
  const std::function<void(TProxyOptions&)> changes[] = {
      [](TProxyOptions& p) { p.Hostname = "other"; },
      [](TProxyOptions& p) { p.Port = 1; },
      [](TProxyOptions& p) { p.Username = "U"; },
      [](TProxyOptions& p) { p.Password = "P"; },
      [](TProxyOptions& p) { p.SocksVersion = svSocks5; },
      [](TProxyOptions& p) { p.ProxyFlag = false; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    // A fresh copy for each round keeps the changes from adding up, so a failure points to the
    // single field whose index is in the trace.
    TProxyOptions changed = base;
    changes[i](changed);
    EXPECT_FALSE(base.Equals(&changed));
  }
}

TEST(QVAccessOptionsTest, HttpAndSslEquality) {
  THttpOptions a;
  a.Url = "u";
  THttpOptions b;
  b.Url = "u";
  b.Enabled = true;  // not compared
  TProxyOptions proxy;
  b.SetProxyOptions(&proxy);  // not compared
  EXPECT_TRUE(a.Equals(&b));
  // Enabled and the proxy reference already differ at this point without breaking equality, so the
  // result turns on this field alone.
  b.TrustServerCertificate = true;
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));

  TSSLOptions s1;
  TSSLOptions s2;
  EXPECT_TRUE(s1.Equals(&s2));
  s2.SSLText2 = "x";  // the unpublished fields count too
  EXPECT_FALSE(s1.Equals(&s2));
  // Makes the two records equal again first, so that the next inequality is due to Enabled and not
  // to the leftover text.
  s2.SSLText2.clear();
  s2.Enabled = true;
  EXPECT_FALSE(s1.Equals(&s2));
  EXPECT_FALSE(s1.Equals(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Property ids

struct TIdCase {
  // The number passed to SetProp and GetProp.
  int32_t Id;
  // The value to store. Its variant type matters too, since the test expects GetProp to return the
  // same type; numbers are therefore written as int32_t.
  Variant Value;
  // Reads the member straight from the record, without GetProp. If SetProp and GetProp agreed on
  // the wrong member, a plain round trip would pass, but this reader would not.
  std::function<Variant(const TQVConnectionOptions&)> Field;
};

// The table has 29 rows: ids 50 to 69 and 71 to 79, with 70 left out because it addresses nothing.
// Values are chosen to differ from the defaults, which is why 60, ResolveDNS, stores false while
// the other Booleans store true. The static list is built on the first call and then shared, as
// the test below asks for it again in its inner loop.
const std::vector<TIdCase>& IdCases() {
  static const std::vector<TIdCase> cases = {
      {50, true, [](const auto& o) { return Variant(o.HttpOptions.Enabled); }},
      {51, "url", [](const auto& o) { return Variant(o.HttpOptions.Url); }},
      {52, "hu", [](const auto& o) { return Variant(o.HttpOptions.Username); }},
      {53, "hp", [](const auto& o) { return Variant(o.HttpOptions.Password); }},
      {54, true, [](const auto& o) { return Variant(o.HttpOptions.TrustServerCertificate); }},
      {55, "ph", [](const auto& o) { return Variant(o.ProxyOptions.Hostname); }},
      {56, int32_t{8080}, [](const auto& o) { return Variant(o.ProxyOptions.Port); }},
      {57, "pu", [](const auto& o) { return Variant(o.ProxyOptions.Username); }},
      {58, "pp", [](const auto& o) { return Variant(o.ProxyOptions.Password); }},
      {59, int32_t{2},
       [](const auto& o) { return Variant(static_cast<int32_t>(o.ProxyOptions.SocksVersion)); }},
      {60, false, [](const auto& o) { return Variant(o.ProxyOptions.ResolveDNS); }},
      {61, true, [](const auto& o) { return Variant(o.SSLOptions.Enabled); }},
      {62, "ca", [](const auto& o) { return Variant(o.SSLOptions.CA); }},
      {63, "cert", [](const auto& o) { return Variant(o.SSLOptions.Cert); }},
      {64, "key", [](const auto& o) { return Variant(o.SSLOptions.Key); }},
      {65, "cipher", [](const auto& o) { return Variant(o.SSLOptions.Cipher); }},
      {66, true,
       [](const auto& o) { return Variant(o.SSLOptions.IgnoreServerCertificateValidity); }},
      {67, true,
       [](const auto& o) { return Variant(o.SSLOptions.IgnoreServerCertificateConstraints); }},
      {68, true, [](const auto& o) { return Variant(o.SSLOptions.TrustServerCertificate); }},
      {69, true,
       [](const auto& o) { return Variant(o.SSLOptions.IgnoreServerCertificateInsecurity); }},
      {71, true, [](const auto& o) { return Variant(o.SSHOptions.Enabled); }},
      {72, "sh", [](const auto& o) { return Variant(o.SSHOptions.Hostname); }},
      {73, int32_t{2222}, [](const auto& o) { return Variant(o.SSHOptions.Port); }},
      {74, "su", [](const auto& o) { return Variant(o.SSHOptions.Username); }},
      {75, "sp", [](const auto& o) { return Variant(o.SSHOptions.Password); }},
      {76, "ck", [](const auto& o) { return Variant(o.SSHOptions.ClientKey); }},
      {77, "sk", [](const auto& o) { return Variant(o.SSHOptions.ServerKey); }},
      {78, "path", [](const auto& o) { return Variant(o.SSHOptions.Path); }},
      {79, "ckp", [](const auto& o) { return Variant(o.SSHOptions.ClientKeyPassword); }},
  };
  return cases;
}

TEST(QVAccessOptionsTest, EachOptionIdSetsAndReadsExactlyItsMember) {
  for (const TIdCase& c : IdCases()) {
    SCOPED_TRACE(c.Id);
    auto options = TQVConnectionOptions::Create();
    // Stays untouched as the reference for what the other members should still hold.
    const auto fresh = TQVConnectionOptions::Create();
    EXPECT_TRUE(options->SetProp(c.Id, c.Value));
    EXPECT_TRUE(c.Field(*options) == c.Value);
    Variant read;
    EXPECT_TRUE(options->GetProp(c.Id, read));
    // Checks the type apart from the value, so a port that came back as text, for example, would
    // fail here.
    EXPECT_EQ(read.VarType(), c.Value.VarType());
    EXPECT_TRUE(read == c.Value);
    // Goes through the other 28 ids and compares each member with the untouched record, which
    // catches a SetProp that writes to a second member as well.
    for (const TIdCase& other : IdCases()) {
      if (other.Id != c.Id) {
        EXPECT_TRUE(other.Field(*options) == other.Field(*fresh)) << other.Id;
      }
    }
  }
}

TEST(QVAccessOptionsTest, IdsOutsideTheTableFailTheAssertion) {
  auto options = TQVConnectionOptions::Create();
  // Covers the gap at 70, the neighbours on both sides of the range, 49 and 80, and two ids far
  // from it, one of them negative.
  for (const int32_t id : {70, 49, 80, 1, -1}) {
    SCOPED_TRACE(id);
    // The message goes on with a source line number that shifts with edits, so the test compares
    // the start alone, for example "70 (QVAccess, line ". A result of 0 from rfind with position 0
    // means the text begins with the prefix.
    const std::string prefix = std::to_string(id) + " (QVAccess, line ";
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { options->SetProp(id, 1); }).rfind(prefix, 0), 0u);
    Variant value = "stale";
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { options->GetProp(id, value); }).rfind(prefix, 0),
              0u);
    // The output starts as "stale", so an empty variant proves that GetProp clears it before
    // raising and leaves no old value for the caller to mistake for a result.
    EXPECT_TRUE(value.IsEmpty());
  }
}

TEST(QVAccessOptionsTest, ValuesThatDoNotConvertRaiseAndStoreNothing) {
  struct TCase {
    int32_t Id;
    Variant Value;
  };
  // Covers text that is no Boolean or number, a port of 2 to the power of 40, which does not fit
  // 32 bits, and socks versions outside the valid values. 3 lies just above svSocks5, which is 2,
  // and 259 is 256 + 3, so it must be refused at full width rather than cut to a byte.
  const TCase cases[] = {
      {prHttpEnabled, "abc"},
      {prSSHPort, "12x"},
      {prProxyPort, int64_t{1} << 40},
      {prProxySocksVersion, int32_t{259}},
      {prProxySocksVersion, int32_t{3}},
      {prProxySocksVersion, int32_t{-1}},
      {prProxySocksVersion, "x"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    auto options = TQVConnectionOptions::Create();
    // Stores a valid version first, so that a failed SetProp that reset or overwrote the field
    // would show up in the comparison below.
    options->SetProp(prProxySocksVersion, int32_t{1});
    Variant before;
    // Reading through the same id before and after lets one loop serve Boolean, port and socks
    // version cases alike.
    options->GetProp(c.Id, before);
    EXPECT_THROW(options->SetProp(c.Id, c.Value), EConvertError);
    Variant after;
    options->GetProp(c.Id, after);
    EXPECT_TRUE(after == before);
  }
  auto options = TQVConnectionOptions::Create();
  EXPECT_EQ(MessageOf<EConvertError>([&] { options->SetProp(prProxySocksVersion, int32_t{9}); }),
            "9 is not a valid TQVSocksVersion value");
  // Text that converts is taken: "2" is svSocks5, "true" a Boolean.
  options->SetProp(prProxySocksVersion, "2");
  EXPECT_EQ(options->ProxyOptions.SocksVersion, svSocks5);
  options->SetProp(prSSLEnabled, "true");
  EXPECT_TRUE(options->SSLOptions.Enabled);
}

}  // namespace
}  // namespace tvx
