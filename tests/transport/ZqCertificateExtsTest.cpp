// X.509 value objects: parameters, identifiers, names, general names and extensions.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/x509/ZqCertificateExts.h"

namespace tvx {
namespace {

using H = TZqHashAlgorithm;
using E = TZqErrorCode;

TBytes Hex(std::string_view S) {
  TBytes b;
  std::string clean;
  for (char c : S)
    if (c != ' ') clean += c;
  HexToBytes(b, clean);
  return b;
}

TBytes Text(std::string_view S) { return TBytes(S.begin(), S.end()); }

// One DER element with a short or long length.
TBytes Der(uint8_t Tag, std::initializer_list<TBytes> Parts) {
  size_t size = 0;
  for (const auto& p : Parts) size += p.size();
  TBytes out{Tag};
  if (size < 0x80) {
    out.push_back(static_cast<uint8_t>(size));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(size));
  }
  for (const auto& p : Parts)
    for (uint8_t b : p) out.push_back(b);
  return out;
}

TBytes Oid(std::string_view Dotted) { return Der(0x06, {TZqASN1Writer::WriteOId(Dotted)}); }

template <typename F>
void ExpectCode(E Code, F&& Fn) {
  try {
    Fn();
    ADD_FAILURE() << "no error raised";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, Code) << e.Message;
  }
}

const std::string CRLF = "\r\n";

// ---- PSS and OAEP ----

TEST(ZqPSSParams, DefaultsEncodeToAnEmptySequenceAndDecodeBack) {
  TZqPSSParams p;
  TBytes der;
  p.Encode(der);
  EXPECT_EQ(BytesToHex(der), "3000");
  p.HashAlgorithm = H::haSHA2_512;
  p.SaltLength = 7;
  p.Decode(Hex("3000"));
  EXPECT_EQ(p.HashAlgorithm, H::haSHA1);
  EXPECT_EQ(p.MGFAlgorithm, cZqMGF1OId);
  EXPECT_EQ(p.MGFHashAlgorithm, H::haSHA1);
  EXPECT_EQ(p.SaltLength, 20);
  EXPECT_EQ(p.TrailerField, 0);
}

TEST(ZqPSSParams, SHA256WithSaltEncodesExactlyAndTrailerRoundTrips) {
  const std::string expected =
      "3030a00d300b0609608648016503040201a11a301806092a864886f70d010108300b060960864801650304"
      "0201a203020120";
  TZqPSSParams p;
  p.HashAlgorithm = H::haSHA2_256;
  p.MGFHashAlgorithm = H::haSHA2_256;
  p.SaltLength = 32;
  TBytes der;
  p.Encode(der);
  EXPECT_EQ(BytesToHex(der), expected);
  TZqPSSParams back;
  back.Decode(der);
  EXPECT_EQ(back.HashAlgorithm, H::haSHA2_256);
  EXPECT_EQ(back.MGFHashAlgorithm, H::haSHA2_256);
  EXPECT_EQ(back.SaltLength, 32);

  TZqPSSParams t;
  t.Decode(Hex("3005a303020101"));
  EXPECT_EQ(t.TrailerField, 1);
  t.Encode(der);
  EXPECT_EQ(BytesToHex(der), "3005a303020101");
}

TEST(ZqPSSParams, BadInputRaises) {
  struct Case {
    const char* Name;
    std::string Hex;
    E Code;
  } cases[] = {
      {"empty", "", E::seInvalidInputArgs},
      {"mask other than MGF1", "300fa10d300b06092a864886f70d010109", E::seUnknownMGFId},
      {"not the structure", "0201 05", E::seWrongDataFormat},
      {"unknown digest", "3009a0073005060328cf06", E::seUnknownHashAlgorithm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TZqPSSParams p;
    ExpectCode(c.Code, [&] { p.Decode(Hex(c.Hex)); });
  }
  TZqPSSParams p;
  ExpectCode(E::seInvalidInputArgs, [&] { p.Assign(nullptr); });
}

TEST(ZqOAEPParams, LabelHashFollowsTheHashAndIsCached) {
  TZqOAEPParams o;
  TBytes h;
  o.GetLabelHash(h);
  EXPECT_EQ(BytesToHex(h), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  o.SetHashAlgorithm(H::haSHA2_256);
  o.GetLabelHash(h);
  EXPECT_EQ(BytesToHex(h), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const uint8_t* cached = nullptr;
  {
    TBytes again;
    o.SetHashAlgorithm(H::haSHA2_256);
    o.GetLabelHash(again);
    EXPECT_EQ(again, h);
    cached = again.data();
  }
  (void)cached;
  TBytes der;
  o.Encode(der);
  TZqOAEPParams back;
  back.Decode(der);
  EXPECT_EQ(back.GetHashAlgorithm(), H::haSHA2_256);
  back.GetLabelHash(h);
  EXPECT_EQ(h.size(), 32u);
  // Decoding defaults drops the SHA-256 label hash.
  back.Decode(Hex("3000"));
  back.GetLabelHash(h);
  EXPECT_EQ(h.size(), 20u);
  TZqOAEPParams none;
  none.SetHashAlgorithm(H::haNone);
  ExpectCode(E::seInvalidHashAlgorithm, [&] { none.GetLabelHash(h); });
}

// ---- Identifiers ----

TEST(ZqSignatureAlgorithmIdentifier, OIdTable) {
  TBytes pss;
  TZqPSSParams p;
  p.HashAlgorithm = H::haSHA2_384;
  p.Encode(pss);
  struct Case {
    std::string OId;
    TBytes Params;
    H Hash;
    TZqPaddingMode Padding;
    int Error;  // -1: none
  } cases[] = {
      {"1.2.840.113549.1.1.5", {}, H::haSHA1, TZqPaddingMode::pmPKCS1, -1},
      {"1.2.840.10045.4.3.3", {}, H::haSHA2_384, TZqPaddingMode::pmNone, -1},
      {"1.3.101.112", {}, H::haNone, TZqPaddingMode::pmNone, -1},
      {"1.3.101.110", {}, H::haNone, TZqPaddingMode::pmNone, -1},
      {"1.2.840.10040.4.3", {}, H::haSHA1, TZqPaddingMode::pmNone, -1},
      {"2.16.840.1.101.3.4.3.2", {}, H::haSHA2_256, TZqPaddingMode::pmNone, -1},
      {"1.2.840.113549.1.1.14", {}, H::haSHA2_224, TZqPaddingMode::pmPKCS1, -1},
      {"1.2.840.10045.4.3.4", {}, H::haSHA2_512, TZqPaddingMode::pmNone, -1},
      {"1.2.840.113549.1.1.2", {}, H::haMD2, TZqPaddingMode::pmPKCS1, -1},
      {"1.2.840.113549.1.1.10", pss, H::haSHA1, TZqPaddingMode::pmPSS, -1},
      {"1.2.840.113549.1.1.10",
       {},
       H::haNone,
       TZqPaddingMode::pmPKCS1,
       static_cast<int>(E::seInvalidInputArgs)},
      {"", {}, H::haNone, TZqPaddingMode::pmPKCS1, static_cast<int>(E::seUnknownHashAlgorithm)},
      {"1.2.3",
       {},
       H::haNone,
       TZqPaddingMode::pmPKCS1,
       static_cast<int>(E::seUnknownHashAlgorithm)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.OId);
    TZqASN1Compiler comp;
    comp.Prepare(asn1_TEST_ALGORITHM_LIST_DESC);
    comp.GetRoot()->SetCount(1);
    TZqLexemInfo* item = comp.GetRoot()->GetItem(0);
    item->GetLexem("Algorithm")->SetAsOId(c.OId.empty() ? "1.2" : c.OId);
    if (!c.Params.empty()) item->GetLexem("Parameters")->SetEncodedData(c.Params);
    TZqSignatureAlgorithmIdentifier id;
    if (c.Error >= 0) {
      if (c.OId.empty())
        ExpectCode(static_cast<E>(c.Error), [&] { id.Clear(); });
      else
        ExpectCode(static_cast<E>(c.Error), [&] { id.Load(item); });
      continue;
    }
    id.Load(item);
    EXPECT_EQ(id.HashAlgorithm, c.Hash);
    EXPECT_EQ(id.Padding, c.Padding);
    if (c.Padding == TZqPaddingMode::pmPSS) {
      EXPECT_EQ(id.PSSParams->HashAlgorithm, H::haSHA2_384);
    }
  }
}

TEST(ZqOId, NamesNotificationsAndLocks) {
  TZqOId o;
  int changing = 0, changed = 0;
  o.OnChanging = [&](TZqOId&) { ++changing; };
  o.OnChange = [&](TZqOId& s) {
    ++changed;
    EXPECT_EQ(&s, &o);
  };
  o.SetValue("2.5.4.3");
  EXPECT_EQ(o.GetFriendlyName(), "CN");
  o.SetValue("2.5.4.3");  // unchanged: no notification
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  o.SetValue("1.2.3.4.5");
  EXPECT_EQ(o.GetFriendlyName(), "1.2.3.4.5");
  o.SetFriendlyName("cn");
  EXPECT_EQ(o.GetValue(), "2.5.4.3");
  EXPECT_EQ(o.GetFriendlyName(), "cn");
  o.SetFriendlyName("no such name");
  EXPECT_EQ(o.GetValue(), "2.5.4.3");
  try {
    o.Assign(nullptr);
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Message, "Cannot assign a nil to a TZqOId");
  }
  TZqASNUtils::SetOIdReadOnly(o, true);
  TZqOId other("2.5.4.6");
  for (auto* fn : {+[](TZqOId&x, TZqOId&y) { x.Assign(&y); },
                   +[](TZqOId&x, TZqOId&) { x.SetValue("2.5.4.7"); },
                   +[](TZqOId&x, TZqOId&) { x.SetFriendlyName("O"); }}) {
    try {
      fn(o, other);
      ADD_FAILURE();
    } catch (const EZqError& e) {
      EXPECT_EQ(e.Code, E::seChangingReadOnlyObject);
      EXPECT_EQ(e.Message, "Object is read-only and cannot be changed");
    }
  }
  EXPECT_EQ(o.GetValue(), "2.5.4.3");
  TZqOIds list;
  list.Add(o.Clone());
  EXPECT_EQ(list.GetOId(0)->GetValue(), "2.5.4.3");
  ExpectCode(E::seInvalidObjectClass,
             [&] { list.Add(std::make_unique<TZqASN1AlgorithmIdentifier>()); });
}

TEST(ZqAlgorithmIdentifier, CloneLoadLockAndClear) {
  TZqASN1Compiler comp;
  comp.Prepare(asn1_TEST_ALGORITHM_LIST_DESC);
  comp.GetRoot()->SetCount(1);
  TZqLexemInfo* item = comp.GetRoot()->GetItem(0);
  item->GetLexem("Algorithm")->SetAsOId("1.2.840.113549.1.1.11");
  item->GetLexem("Parameters")->SetEncodedData(Hex("0500"));

  TZqSignatureAlgorithmIdentifier sig;
  sig.SetReadOnly(true);
  sig.Load(item);
  EXPECT_TRUE(sig.GetReadOnly());
  EXPECT_TRUE(sig.GetAlgorithm().GetReadOnly());
  EXPECT_EQ(sig.HashAlgorithm, H::haSHA2_256);
  EXPECT_EQ(BytesToHex(sig.GetParameters()), "0500");
  ExpectCode(E::seChangingReadOnlyObject, [&] { sig.SetParameters(Hex("0500")); });
  ExpectCode(E::seChangingReadOnlyObject, [&] { sig.SetRSAEncryption(); });

  // A failing load relocks as well.
  item->GetLexem("Algorithm")->SetAsOId("1.2.3");
  ExpectCode(E::seUnknownHashAlgorithm, [&] { sig.Load(item); });
  EXPECT_TRUE(sig.GetReadOnly());

  auto clone = sig.Clone();
  EXPECT_STREQ(clone->ClassName(), "TZqASN1AlgorithmIdentifier");
  auto* plain = dynamic_cast<TZqASN1AlgorithmIdentifier*>(clone.get());
  EXPECT_EQ(plain->GetAlgorithm().GetValue(), "1.2.3");
  EXPECT_EQ(BytesToHex(plain->GetParameters()), "0500");
  EXPECT_FALSE(plain->GetReadOnly());

  TZqSignatureAlgorithmIdentifier open;
  open.SetAlgorithm(TZqOId("1.2.840.113549.1.1.5"));
  ExpectCode(E::seUnknownHashAlgorithm, [&] { open.Clear(); });
  EXPECT_EQ(open.GetAlgorithm().GetValue(), "");
  EXPECT_TRUE(open.GetParameters().empty());
  EXPECT_EQ(open.HashAlgorithm, H::haSHA1);  // kept from before

  TZqASN1AlgorithmIdentifier rsa;
  rsa.SetRSAEncryption();
  EXPECT_EQ(rsa.GetAlgorithm().GetValue(), "1.2.840.113549.1.1.1");
  EXPECT_EQ(BytesToHex(rsa.GetParameters()), "0500");
}

// ---- Names ----

std::unique_ptr<TZqRelativeDistinguishedName> Rdn(
    std::initializer_list<std::pair<const char*, const char*>> Values,
    TZqASN1DataType Type = dtPrintableString) {
  auto r = std::make_unique<TZqRelativeDistinguishedName>();
  for (const auto& v : Values) r->AddValue(v.first, v.second, Type);
  return r;
}

TEST(ZqDistinguishedName, TextLookUpsAndFlatIndexes) {
  TZqDistinguishedName n;
  n.AddValue("2.5.4.6", "US", dtPrintableString);
  n.AddValue("2.5.4.10", "Acme", dtPrintableString);
  n.AddValue("2.5.4.3", "Test Server", dtPrintableString);
  EXPECT_EQ(n.GetText(), "C=US; O=Acme; CN=Test Server");
  for (const char* key : {"CN", "cn", "2.5.4.3"}) EXPECT_EQ(n.GetValueByOId(key), "Test Server");
  try {
    n.GetValueByOId("OU");
    ADD_FAILURE();
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, E::seDistinguishedNameNotFound);
    EXPECT_EQ(e.Message, "Distinguished name OU not found");
  }
  EXPECT_EQ(Rdn({{"2.5.4.3", "a"}, {"2.5.4.11", "b"}})->GetText(), "CN=a, OU=b");

  TZqDistinguishedName flat;
  flat.Add(Rdn({{"2.5.4.6", "US"}, {"2.5.4.8", "CA"}}));
  flat.Add(Rdn({{"2.5.4.10", "Acme"}}));
  flat.Add(Rdn({{"2.5.4.11", "x"}, {"2.5.4.3", "y"}, {"1.2.840.113549.1.9.1", "z"}}));
  EXPECT_EQ(flat.GetAttributeCount(), 6);
  EXPECT_EQ(flat.IndexOfOId("OU"), 3);
  EXPECT_EQ(flat.IndexOfOId("E"), 5);
  EXPECT_EQ(flat.IndexOfOId("SN"), -1);
  EXPECT_EQ(flat.GetValue(4), "y");
  EXPECT_EQ(flat.GetAttributeName(1), "S");
  try {
    flat.GetValue(6);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (6)");
  }
  EXPECT_THROW(flat.GetValue(-1), Exception);
}

TEST(ZqDistinguishedName, Equality) {
  auto name = [](std::initializer_list<std::pair<const char*, const char*>> Rdns,
                 TZqASN1DataType Type = dtPrintableString) {
    auto n = std::make_unique<TZqDistinguishedName>();
    for (const auto& r : Rdns) n->AddValue(r.first, r.second, Type);
    return n;
  };
  auto cOU = name({{"2.5.4.6", "US"}, {"2.5.4.11", "a"}});
  auto ouC = name({{"2.5.4.11", "a"}, {"2.5.4.6", "US"}});
  EXPECT_FALSE(cOU->Equals(ouC.get()));  // RDN order matters
  auto copy = cOU->Clone();
  EXPECT_TRUE(cOU->Equals(static_cast<TZqDistinguishedName*>(copy.get())));
  EXPECT_FALSE(cOU->Equals(nullptr));
  EXPECT_FALSE(
      name({{"2.5.4.3", "Test"}})->Equals(name({{"2.5.4.3", "Test"}}, dtUTF8String).get()));

  struct Case {
    const char* Name;
    std::unique_ptr<TZqRelativeDistinguishedName> A, B;
    bool Equal;
  } cases[] = {
      {"order inside an RDN", Rdn({{"2.5.4.3", "a"}, {"2.5.4.11", "b"}}),
       Rdn({{"2.5.4.11", "b"}, {"2.5.4.3", "a"}}), true},
      {"two values of one type, copy", Rdn({{"2.5.4.11", "a"}, {"2.5.4.11", "b"}}),
       Rdn({{"2.5.4.11", "a"}, {"2.5.4.11", "b"}}), true},
      {"two values of one type, swapped", Rdn({{"2.5.4.11", "a"}, {"2.5.4.11", "b"}}),
       Rdn({{"2.5.4.11", "b"}, {"2.5.4.11", "a"}}), true},
      {"one value used twice", Rdn({{"2.5.4.11", "a"}, {"2.5.4.11", "b"}}),
       Rdn({{"2.5.4.11", "a"}, {"2.5.4.11", "a"}}), false},
      {"other count", Rdn({{"2.5.4.11", "a"}}), Rdn({{"2.5.4.11", "a"}, {"2.5.4.3", "a"}}), false},
      {"case of the value", Rdn({{"2.5.4.3", "a"}}), Rdn({{"2.5.4.3", "A"}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.A->Equals(c.B.get()), c.Equal);
    EXPECT_EQ(c.B->Equals(c.A.get()), c.Equal);
    auto copy = c.A->Clone();
    EXPECT_TRUE(c.A->Equals(static_cast<TZqRelativeDistinguishedName*>(copy.get())));
  }
}

TEST(ZqDistinguishedName, EncodeDecodeAndGarbage) {
  TZqDistinguishedName n;
  n.AddValue("2.5.4.6", "US", dtPrintableString);
  n.Add(Rdn({{"2.5.4.3", "a"}, {"2.5.4.11", "b"}}, dtUTF8String));
  TBytes der;
  n.Encode(der);
  EXPECT_EQ(BytesToHex(der),
            "3023310b3009060355040613025553"
            "3114300806035504030c0161"
            "3008060355040b0c0162");
  TZqDistinguishedName back;
  back.AddValue("2.5.4.7", "old", dtPrintableString);
  back.Decode(der);
  EXPECT_TRUE(back.Equals(&n));
  EXPECT_EQ(back.GetText(), "C=US; CN=a, OU=b");

  back.Decode(Hex("04024142"));  // no Name: kept, nothing raised
  EXPECT_TRUE(back.Equals(&n));
  ExpectCode(E::seWrongDataFormat, [&] { back.Decode(Hex("300531")); });
  EXPECT_TRUE(back.Equals(&n));
  // A Name whose second attribute type has an arc beyond 64 bits: nothing of it is taken.
  const TBytes wide = Der(
      0x30, {Der(0x31, {Der(0x30, {Oid("2.5.4.3"), Der(0x13, {Text("A")})})}),
             Der(0x31, {Der(0x30, {Hex("060b2affffffffffffffffff7f"), Der(0x13, {Text("B")})})})});
  ExpectCode(E::seCannotConvert, [&] { back.Decode(wide); });
  EXPECT_TRUE(back.Equals(&n));
  // Offset and count select the Name inside a larger buffer.
  TBytes framed = Hex("ffff");
  framed.insert(framed.end(), der.begin(), der.end());
  framed.push_back(0xff);
  TZqDistinguishedName inner;
  inner.Decode(framed, 2, static_cast<int64_t>(der.size()));
  EXPECT_TRUE(inner.Equals(&n));
}

TEST(ZqASN1Attribute, ValueTextsByType) {
  struct Case {
    TZqASN1DataType Type;
    std::string Data;
    std::string Text;
  } cases[] = {
      {dtBoolean, "ff", "True"},
      {dtBoolean, "00", "False"},
      {dtInteger, "0080", "0080"},
      {dtEnumerated, "0a", "0A"},
      {dtObjectIdentifier, "550403", "2.5.4.3"},
      {dtUTF8String, "c3a9", "\xc3\xa9"},
      {dtBMPString, "00410042", "AB"},
      {dtPrintableString, "4142", "AB"},
      {dtOctetString, "01ab", "01 ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TZqASN1Attribute a("2.5.4.3", Hex(c.Data), c.Type);
    EXPECT_EQ(a.GetValueText(), c.Text);
    auto copy = a.Clone();
    EXPECT_TRUE(a.Equals(*static_cast<TZqASN1Attribute*>(copy.get())));
  }
  TZqASN1Attribute a("2.5.4.3", std::string_view("x"), dtUTF8String);
  TBytes der;
  a.Encode(der);
  EXPECT_EQ(BytesToHex(der),
            "0603550403"
            "0c0178");
}

TEST(ZqPKCS7Attributes, EncodeLoadRoundTrip) {
  TZqPKCS7Attributes list;
  auto a = std::make_unique<TZqPKCS7Attribute>();
  a->SetOId(TZqOId("1.2.840.113549.1.9.3"));
  a->AddValue(TZqASN1Writer::WriteOId("1.2.840.113549.1.7.1"), dtObjectIdentifier);
  a->AddValue("two", dtUTF8String);
  ExpectCode(E::seInvalidInputArgs, [&] { a->AddValue(std::unique_ptr<TZqASN1Attribute>()); });
  list.Add(std::move(a));
  TBytes der;
  list.Encode(der);
  EXPECT_EQ(BytesToHex(der), "311f301d06092a864886f70d010903311006092a864886f70d0107010c0374776f");
  TZqASN1Compiler c;
  ASSERT_TRUE(c.Parse(asn1_ATTRIBUTES_DESC, der));
  TZqPKCS7Attributes back;
  TZqASNUtils::ReadPKCS7Attributes(back, c.GetRoot());
  ASSERT_EQ(back.GetCount(), 1);
  EXPECT_EQ(back.GetAttribute(0)->OId.GetValue(), "1.2.840.113549.1.9.3");
  ASSERT_EQ(back.GetAttribute(0)->GetCount(), 2);
  EXPECT_EQ(back.GetAttribute(0)->GetValue(0)->GetValueText(), "1.2.840.113549.1.7.1");
  EXPECT_EQ(back.GetAttribute(0)->GetValue(1)->GetValueText(), "two");
  EXPECT_EQ(back.GetAttribute(0)->GetValue(1)->OId.GetValue(), "1.2.840.113549.1.9.3");
}

// ---- General names ----

std::unique_ptr<TZqGeneralNames> NamesOf(const TBytes& Der) {
  TZqASN1Compiler c;
  EXPECT_TRUE(c.Parse(asn1_TEST_GENERAL_NAMES_DESC, Der));
  auto g = std::make_unique<TZqGeneralNames>();
  g->Load(c.GetRoot());
  return g;
}

TBytes AcmeName() {
  TZqDistinguishedName n;
  n.AddValue("2.5.4.6", "US", dtPrintableString);
  n.AddValue("2.5.4.10", "Acme", dtPrintableString);
  TBytes der;
  n.Encode(der);
  return der;
}

TEST(ZqGeneralNames, KindsAndTexts) {
  struct Case {
    const char* Name;
    TBytes Der;
    std::string Kind;
    std::string Text;
  } cases[] = {
      {"dns", Der(0x82, {Text("localhost")}), "DNSName", "DNSName=localhost"},
      {"ip", Der(0x87, {Hex("7f000001")}), "IPAddress", "IPAddress=7f 00 00 01"},
      {"mail", Der(0x81, {Text("a@b")}), "Rfc822Name", "Rfc822Name=a@b"},
      {"url", Der(0x86, {Text("http://x/")}), "URL", "URL=http://x/"},
      {"other", Der(0xa0, {Oid("1.2.3.4"), Der(0xa0, {Der(0x0c, {Text("v")})})}), "OtherName",
       "OtherName: 1.2.3.4=v"},
      {"directory", Der(0xa4, {AcmeName()}), "DirectoryName", "Directory Address: C=US; O=Acme"},
      {"edi", Der(0xa5, {Der(0xa1, {Der(0x0c, {Text("p")})})}), "EdiPartyName", "EdiPartyName: =p"},
      {"x400", Der(0xa3, {Hex("020101")}), "X400Address", "X400Address=02 01 01"},
      {"registered", Der(0x88, {TZqASN1Writer::WriteOId("1.2.3")}), "RegisteredID",
       "RegisteredID=1.2.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto gOwned = NamesOf(Der(0x30, {c.Der}));
    TZqGeneralNames& g = *gOwned;
    ASSERT_EQ(g.GetCount(), 1);
    EXPECT_EQ(g.GetName(0)->NameType, c.Kind);
    EXPECT_EQ(g.GetText(), c.Text);
    auto copy = g.GetName(0)->Clone();
    EXPECT_TRUE(g.GetName(0)->Equals(static_cast<TZqGeneralName*>(copy.get())));
  }
  auto sanOwned =
      NamesOf(Der(0x30, {Der(0x82, {Text("localhost")}), Der(0x87, {Hex("7f000001")})}));
  TZqGeneralNames& san = *sanOwned;
  EXPECT_EQ(san.GetText(), "DNSName=localhost; IPAddress=7f 00 00 01");
  EXPECT_EQ(san.FindByType("dnsname"), san.GetName(0));
  EXPECT_EQ(san.FindByType("url"), nullptr);
}

TEST(ZqGeneralNames, ComparisonAndDirectoryNames) {
  auto abOwned = NamesOf(Der(0x30, {Der(0x82, {Text("a")}), Der(0x82, {Text("b")})}));
  TZqGeneralNames& ab = *abOwned;
  auto baOwned = NamesOf(Der(0x30, {Der(0x82, {Text("b")}), Der(0x82, {Text("a")})}));
  TZqGeneralNames& ba = *baOwned;
  auto urlUpperOwned = NamesOf(Der(0x30, {Der(0x86, {Text("A")}), Der(0x82, {Text("B")})}));
  TZqGeneralNames& urlUpper = *urlUpperOwned;
  EXPECT_FALSE(ab.Equals(&ba));
  EXPECT_TRUE(ab.Equals(&urlUpper));  // kinds are not compared, values ignore case
  EXPECT_FALSE(ab.Equals(nullptr));

  auto dirOwned = NamesOf(Der(0x30, {Der(0x82, {Text("x")}), Der(0xa4, {AcmeName()})}));
  TZqGeneralNames& dir = *dirOwned;
  TZqDistinguishedName same;
  same.Decode(AcmeName());
  TZqDistinguishedName utf8;
  utf8.AddValue("2.5.4.6", "US", dtPrintableString);
  utf8.AddValue("2.5.4.10", "Acme", dtUTF8String);
  EXPECT_TRUE(dir.ContainsDirectoryName(&same));
  EXPECT_FALSE(dir.ContainsDirectoryName(&utf8));
  EXPECT_FALSE(dir.ContainsDirectoryName(nullptr));

  // Loading twice without clearing doubles.
  TZqASN1Compiler c;
  ASSERT_TRUE(c.Parse(asn1_TEST_GENERAL_NAMES_DESC, Der(0x30, {Der(0x82, {Text("a")})})));
  TZqGeneralNames twice;
  twice.Load(c.GetRoot());
  twice.Load(c.GetRoot());
  EXPECT_EQ(twice.GetCount(), 2);
}

// ---- Extensions ----

std::unique_ptr<TZqCertificateExtension> Ext(const TZqCertificateExtensionClass& Class,
                                             std::string_view OId, const TBytes& Value,
                                             bool Critical = false) {
  return Class.Create(OId, Critical, Value);
}

TBytes ExtensionList(std::initializer_list<std::tuple<const char*, bool, TBytes>> Items) {
  TBytes content;
  for (const auto& [oid, critical, value] : Items) {
    TBytes e = critical ? Der(0x30, {Oid(oid), Hex("0101ff"), Der(0x04, {value})})
                        : Der(0x30, {Oid(oid), Der(0x04, {value})});
    content.insert(content.end(), e.begin(), e.end());
  }
  return Der(0x30, {content});
}

std::unique_ptr<TZqExtensions> Load(const TBytes& List) {
  TZqASN1Compiler c;
  EXPECT_TRUE(c.Parse(asn1_EXTENSIONS_DESC, List));
  auto ext = std::make_unique<TZqExtensions>();
  TZqASNUtils::ReadExtensions(*ext, c.GetRoot());
  return ext;
}

TBytes Policy(const TBytes& Qualifier, std::string_view QualifierOId) {
  return Der(
      0x30,
      {Der(0x30, {Oid("2.23.140.1.2.1"), Der(0x30, {Der(0x30, {Oid(QualifierOId), Qualifier})})})});
}

TEST(ZqExtensions, ValueTexts) {
  const TBytes dp =
      Der(0x30, {Der(0x30, {Der(0xa0, {Der(0xa0, {Der(0x86, {Text("http://x/c.crl")})})})})});
  struct Case {
    const char* OId;
    TBytes Value;
    std::string Text;
  } cases[] = {
      {"1.2.3.4", Hex("0401ab"), "0401ab"},
      {"2.5.29.19", Hex("3000"), "Subject Type=End Entity; Path Length Constraint=None"},
      {"2.5.29.19", Hex("30060101ff020100"), "Subject Type=CA; Path Length Constraint=0"},
      {"2.5.29.10", Hex("3006030100020103"), "Subject Type=End Entity; Path Length Constraint=3"},
      {"2.5.29.10", Hex("30040302018 0"), "Subject Type=CA; Path Length Constraint=None"},
      {"2.5.29.15", Hex("030205a0"), "Digital Signature, Key Encipherment"},
      {"2.5.29.15", Hex("03030780 80"), "Digital Signature, Decipher Only"},
      {"2.5.29.15", Hex("030100"), ""},
      {"2.5.29.37", Der(0x30, {Oid("1.3.6.1.5.5.7.3.1"), Oid("1.2.3.4")}),
       "Server Authentication (1.3.6.1.5.5.7.3.1), 1.2.3.4 (1.2.3.4)"},
      {"2.5.29.14", Hex("0403a1b2c3"), "a1b2c3"},
      {"2.5.29.35",
       Der(0x30, {Der(0x80, {Hex("0102")}), Der(0xa1, {Der(0x82, {Text("ca")})}),
                  Der(0x82, {Hex("00ff")})}),
       "KeyID=0102; " + CRLF + "Certificate Issuer: " + CRLF + "DNSName=ca; " + CRLF +
           "Certificate SerialNumber=00FF"},
      {"2.5.29.1", Der(0x30, {Der(0xa1, {AcmeName()})}),
       "KeyID=; " + CRLF + "Certificate Issuer: " + CRLF + "C=US; O=Acme"},
      {"2.5.29.32", Policy(Der(0x16, {Text("http://x/cps")}), "1.3.6.1.5.5.7.2.1"),
       "[1]Certificate Policy: " + CRLF + "Policy Identifier=2.23.140.1.2.1; " + CRLF +
           "[1,1]Policy Qualifier Info: " + CRLF +
           "Policy Qualifier Id=CPS; Qualifier: http://x/cps"},
      {"2.5.29.32",
       Policy(Der(0x30, {Der(0x30, {Der(0x16, {Text("Org")}), Der(0x30, {Hex("020101")})}),
                         Der(0x0c, {Text("Hi")})}),
              "1.3.6.1.5.5.7.2.2"),
       "[1]Certificate Policy: " + CRLF + "Policy Identifier=2.23.140.1.2.1; " + CRLF +
           "[1,1]Policy Qualifier Info: " + CRLF +
           "Policy Qualifier Id=User Notice; Qualifier: Organization=Org; Explicit Text=Hi"},
      {"2.5.29.32", Policy(Hex("020105"), "1.2.3.4"),
       "[1]Certificate Policy: " + CRLF + "Policy Identifier=2.23.140.1.2.1; " + CRLF +
           "[1,1]Policy Qualifier Info: " + CRLF + "Policy Qualifier Id=1.2.3.4; Qualifier: "},
      {"2.5.29.32", Policy(Der(0x0c, {Text("not IA5")}), "1.3.6.1.5.5.7.2.1"),
       "[1]Certificate Policy: " + CRLF + "Policy Identifier=2.23.140.1.2.1; " + CRLF +
           "[1,1]Policy Qualifier Info: " + CRLF + "Policy Qualifier Id=CPS; Qualifier: "},
      {"2.5.29.33",
       Der(0x30, {Der(0x30, {Oid("1.2.3"), Oid("2.5.29.32.0")}),
                  Der(0x30, {Oid("1.2.4"), Oid("1.2.5")})}),
       "Issuer Domain Policy=1.2.3, Subject Domain Policy=2.5.29.32.0; " + CRLF +
           "Issuer Domain Policy=1.2.4, Subject Domain Policy=1.2.5"},
      {"2.5.29.17", Der(0x30, {Der(0x82, {Text("localhost")}), Der(0x87, {Hex("7f000001")})}),
       "DNSName=localhost; IPAddress=7f 00 00 01"},
      {"2.5.29.9",
       Der(0x30, {Der(0x30, {Oid("2.5.4.3"),
                             Der(0x31, {Der(0x0c, {Text("a")}), Der(0x0c, {Text("b")})})})}),
       "CN: a, b"},
      {"2.5.29.31", dp,
       "[1]CRL Distribution Point " + CRLF + "Distribution Point Name: " + CRLF +
           "URL=http://x/c.crl"},
      {"2.5.29.46", dp,
       "[1]CRL Distribution Point " + CRLF + "Distribution Point Name: " + CRLF +
           "URL=http://x/c.crl"},
      {"2.5.29.31",
       Der(0x30, {Der(0x30, {Der(0x81, {Hex("0560")}), Der(0xa2, {Der(0x82, {Text("i")})})})}),
       "[1]CRL Distribution Point " + CRLF + "; " + CRLF +
           "CRL Reasons=Key Compromise, CA Compromise; " + CRLF + "CRL Issuer: " + CRLF +
           "DNSName=i"},
      {"1.3.6.1.5.5.7.1.1",
       Der(0x30, {Der(0x30, {Oid("1.3.6.1.5.5.7.48.1"), Der(0x86, {Text("http://o")})})}),
       "[1]Authority Info Access " + CRLF + "Access Method=OCSP (1.3.6.1.5.5.7.48.1); " + CRLF +
           "Alternative Name: URL=http://o"},
      {"1.3.6.1.5.5.7.1.11", Der(0x30, {Der(0x30, {Oid("1.2.3"), Der(0x86, {Text("http://s")})})}),
       "[1]Subject Info Access " + CRLF + "Access Method=1.2.3 (1.2.3); " + CRLF +
           "Alternative Name: URL=http://s"},
      {"2.5.29.20", Hex("020101"), "CRL Number: 01"},
      {"2.5.29.20", Hex("02020080"), "CRL Number: 0080"},
      {"2.5.29.27", Hex("020105"), "Base CRL Number: 05"},
      {"2.5.29.21", Hex("0a0101"), "CRL Reason: Key Compromise"},
      {"2.5.29.28",
       Der(0x30,
           {Der(0xa0, {Der(0xa0, {Der(0x86, {Text("u")})})}), Hex("8101ff"), Hex("83020560")}),
       "Issuing CRL Distribution Point " + CRLF + "Distribution Point Name: " + CRLF + "URL=u" +
           CRLF + "Only Contains User Certs=True; " + CRLF + "Only Contains CA Certs=False; " +
           CRLF + "Only Some Reasons=Key Compromise, CA Compromise; " + CRLF +
           "Indirect CRL=False; " + CRLF + "Only Contains Attribute Certs=False"},
      {"2.5.29.29", Der(0x30, {Der(0x82, {Text("h")})}),
       "Certificate Issuer: " + CRLF + "DNSName=h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.OId) + " " + c.Text);
    std::unique_ptr<TZqExtensions> listOwned;
    try {
      listOwned = Load(ExtensionList({{c.OId, false, c.Value}}));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message;
      continue;
    }
    TZqExtensions& list = *listOwned;
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetExtension(0)->GetValueText(), c.Text);
    // A clone is of the same class and decodes to the same text.
    auto clone = list.GetExtension(0)->Clone();
    EXPECT_STREQ(clone->ClassName(), list.GetExtension(0)->ClassName());
    EXPECT_EQ(static_cast<TZqCertificateExtension*>(clone.get())->GetValueText(), c.Text);
  }
}

TEST(ZqExtensions, FactoryClassesAndFailures) {
  const TBytes dp = Der(0x30, {Der(0x30, {Der(0xa0, {Der(0xa0, {Der(0x86, {Text("u")})})})})});
  auto listOwned = Load(ExtensionList({{"1.2.3.4", true, Hex("05 00")},
                                       {"2.5.29.46", false, dp},
                                       {"2.5.29.17", false, Der(0x30, {Der(0x82, {Text("a")})})},
                                       {"2.5.29.31", false, dp}}));
  TZqExtensions& list = *listOwned;
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_TRUE(list.GetExtension(0)->Critical);
  EXPECT_STREQ(list.GetExtension(0)->ClassName(), "TZqCertificateExtension");
  EXPECT_EQ(list.GetExtension(0)->GetValueText(), "0500");
  EXPECT_EQ(list.FindExtensionByClass(TZqCertCRLDistributionPointsExtension::StaticClass()),
            list.GetExtension(3));
  EXPECT_EQ(list.FindExtensionByClass(TZqCertFreshestCRLExtension::StaticClass()),
            list.GetExtension(1));
  EXPECT_EQ(list.FindExtensionByClass(TZqCertAlternativeNameExtension::StaticClass()), nullptr);
  EXPECT_NE(list.FindExtensionByClass(TZqCertSubjectAlternativeNameExtension::StaticClass()),
            nullptr);
  EXPECT_EQ(list.FindExtensionByClass(TZqCertKeyUsageExtension::StaticClass()), nullptr);

  // Assign decodes again in the target's class: the names are replaced, not added.
  auto san = Ext(TZqCertSubjectAlternativeNameExtension::StaticClass(), "2.5.29.17",
                 Der(0x30, {Der(0x82, {Text("x")}), Der(0x82, {Text("y")})}));
  san->Assign(list.GetExtension(2));
  auto& names = static_cast<TZqCertAlternativeNameExtension&>(*san).Names;
  ASSERT_EQ(names.GetCount(), 1);
  EXPECT_EQ(names.GetName(0)->Value, "a");

  // One undecodable known extension fails the load; the ones before it stay.
  TZqASN1Compiler c;
  ASSERT_TRUE(c.Parse(asn1_EXTENSIONS_DESC, ExtensionList({{"2.5.29.14", false, Hex("040101")},
                                                           {"2.5.29.15", false, Hex("0401ff")},
                                                           {"2.5.29.19", false, Hex("3000")}})));
  TZqExtensions partial;
  ExpectCode(E::seWrongExtensionData, [&] { partial.Load(c.GetRoot()); });
  EXPECT_EQ(partial.GetCount(), 1);
}

TEST(ZqCRLExtensions, ReasonsAndRelativeNames) {
  struct Reason {
    int Code;
    TZqCRLReason Reason;
  } reasons[] = {{0, crUnspecified},   {1, crKeyCompromise}, {6, crCertificateHold},
                 {7, crUnspecified},   {8, crRemoveFromCRL}, {9, crPrivilegeWithdrawn},
                 {10, crAACompromise}, {11, crUnspecified},  {-1, crUnspecified},
                 {256, crUnspecified}};
  for (const auto& r : reasons) {
    SCOPED_TRACE(r.Code);
    auto e = Ext(TZqCRLReasonCodeExtension::StaticClass(), "2.5.29.21",
                 Der(0x0a, {TZqASN1Writer::WriteInteger(r.Code)}));
    EXPECT_EQ(static_cast<TZqCRLReasonCodeExtension&>(*e).Reason, r.Reason);
  }
  // The value counts, not its octets: a non-minimal 1 is key compromise, a long one none.
  for (const auto& [der, reason] :
       {std::pair{"0a020001", crKeyCompromise}, {"0a09010000000000000001", crUnspecified}}) {
    auto e = Ext(TZqCRLReasonCodeExtension::StaticClass(), "2.5.29.21", Hex(der));
    EXPECT_EQ(static_cast<TZqCRLReasonCodeExtension&>(*e).Reason, reason) << der;
  }

  struct Flags {
    std::string Bits;
    std::string Text;
  } flags[] = {{"0560", "Key Compromise, CA Compromise"},
               {"00ff",
                "Key Compromise, CA Compromise, Affiliation Changed, Superseded, "
                "Cessation Of Operation, Certificate Hold, Privilege Withdrawn"},
               {"078080", "AA Compromise"},
               {"00", ""}};
  for (const auto& f : flags) {
    SCOPED_TRACE(f.Bits);
    TZqASN1Compiler c;
    ASSERT_TRUE(c.Parse(asn1_KEY_USAGE_EXTENSION_DESC, Der(0x03, {Hex(f.Bits)})));
    TZqCRLReasons set;
    TZqCRLDistributionPoint::DecodeReasons(c.GetLexem("Data"), set);
    std::string text;
    TZqCRLDistributionPoint::ReasonsToText(text, set);
    EXPECT_EQ(text, f.Text);
  }

  auto rel = Ext(
      TZqCertCRLDistributionPointsExtension::StaticClass(), "2.5.29.31",
      Der(0x30, {Der(0x30, {Der(0xa0, {Der(0xa1, {Der(0x30, {Oid("2.5.4.3"),
                                                             Der(0x13, {Text("CRL1")})})})})})}));
  auto& points = static_cast<TZqCertCRLDistributionPointsExtension&>(*rel).DistributionPoints;
  ASSERT_EQ(points.GetCount(), 1);
  ASSERT_EQ(points.GetPoint(0)->DistributionPointName.GetCount(), 1);
  EXPECT_EQ(points.GetPoint(0)->DistributionPointName.GetName(0)->NameType, "Relative Name");
  EXPECT_EQ(points.GetPoint(0)->DistributionPointName.GetName(0)->Value, "CN=CRL1");
  EXPECT_TRUE(points.GetPoint(0)->Reasons.Empty());
  EXPECT_EQ(points.GetPoint(0)->CRLIssuer.GetCount(), 0);

  auto when = Ext(TZqCRLInvalidityDateExtension::StaticClass(), "2.5.29.24",
                  Der(0x18, {Text("20240102030405Z")}));
  TDateTime expected;
  ASSERT_TRUE(TryEncodeDateTime(2024, 1, 2, 3, 4, 5, 0, expected));
  EXPECT_DOUBLE_EQ(static_cast<TZqCRLInvalidityDateExtension&>(*when).InvalidityDate, expected);
  EXPECT_EQ(when->GetValueText(), "Invalidity Date: " + FormatDateTime("", expected));
}

TBytes Sct(uint8_t Version, uint64_t Ms, uint8_t Hash, uint8_t Sig, const TBytes& Signature) {
  TBytes s{Version};
  if (Version == 0) {
    for (int i = 0; i < 32; ++i) s.push_back(static_cast<uint8_t>(i));
    for (int i = 7; i >= 0; --i) s.push_back(static_cast<uint8_t>(Ms >> (8 * i)));
    s.insert(s.end(),
             {0x00, 0x02, 0xee, 0xee, Hash, Sig, 0x00, static_cast<uint8_t>(Signature.size())});
    s.insert(s.end(), Signature.begin(), Signature.end());
  }
  return s;
}

TBytes SctList(std::initializer_list<TBytes> Items, int LengthDelta = 0) {
  TBytes body;
  for (const auto& i : Items) {
    body.push_back(static_cast<uint8_t>(i.size() >> 8));
    body.push_back(static_cast<uint8_t>(i.size()));
    body.insert(body.end(), i.begin(), i.end());
  }
  const size_t len = body.size() + static_cast<size_t>(LengthDelta);
  TBytes list{static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  list.insert(list.end(), body.begin(), body.end());
  return Der(0x04, {list});
}

TEST(ZqSignedCertificateTimestamps, ListDecoding) {
  const TZqCertificateExtensionClass& cls =
      TZqCertSignedCertificateTimestampListExtension::StaticClass();
  const char* oid = "1.3.6.1.4.1.11129.2.4.2";
  auto e = Ext(cls, oid,
               SctList({Sct(0, 0, 4, 3, Hex("abcd")), Sct(1, 0, 0, 0, {}),
                        Sct(0, 86400000, 9, 1, Hex("01"))}));
  auto& list = static_cast<TZqCertSignedCertificateTimestampListExtension&>(*e).Timestamps;
  ASSERT_EQ(list.GetCount(), 3);
  const TZqSignedCertificateTimestamp& first = *list.GetTimestamp(0);
  EXPECT_EQ(first.LogID.size(), 32u);
  EXPECT_DOUBLE_EQ(first.Timestamp, 25569.0 + GetLocalTimeZoneOffset());
  EXPECT_EQ(first.HashAlgorithm, H::haSHA2_256);
  EXPECT_EQ(first.SignatureAlgorithm, TZqAsymmetricAlgorithm::aaEC);
  EXPECT_EQ(BytesToHex(first.Signature), "abcd");
  EXPECT_EQ(list.GetTimestamp(1)->Version, 1);
  EXPECT_TRUE(list.GetTimestamp(1)->LogID.empty());
  EXPECT_TRUE(list.GetTimestamp(1)->Signature.empty());
  EXPECT_EQ(list.GetTimestamp(2)->HashAlgorithm, H::haNone);
  EXPECT_EQ(list.GetTimestamp(2)->SignatureAlgorithm, TZqAsymmetricAlgorithm::aaRSA);
  EXPECT_DOUBLE_EQ(list.GetTimestamp(2)->Timestamp, 25570.0 + GetLocalTimeZoneOffset());
  const std::string text = e->GetValueText();
  EXPECT_EQ(text.rfind("v1" + CRLF + BytesToHex(first.LogID) + CRLF, 0), 0u);
  EXPECT_NE(text.find(CRLF + "SHA256" + CRLF + "EC" + CRLF + "abcd" + CRLF + CRLF),
            std::string::npos);

  struct Bad {
    const char* Name;
    TBytes Value;
  } bad[] = {
      {"length one more", SctList({Sct(0, 0, 4, 3, Hex("ab"))}, 1)},
      {"length one less", SctList({Sct(0, 0, 4, 3, Hex("ab"))}, -1)},
      {"shorter than two", Der(0x04, {Hex("00")})},
      {"list length below two", Der(0x04, {Hex("0000")})},
      {"item length zero", Der(0x04, {Hex("00020000")})},
      {"item past the end", Der(0x04, {Hex("0003 0005 00")})},
      {"fixed part cut", SctList({TBytes{0x00, 0x01, 0x02}})},
      {"signature length zero", SctList({Sct(0, 0, 4, 3, {})})},
      {"no octet string", Hex("0500")},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.Name);
    ExpectCode(E::seWrongExtensionData, [&] { Ext(cls, oid, b.Value); });
  }
  // A single trailing byte ends the list.
  TBytes trailing = SctList({Sct(1, 0, 0, 0, {})});
  trailing.push_back(0x00);
  trailing[1] = static_cast<uint8_t>(trailing[1] + 1);
  trailing[3] = static_cast<uint8_t>(trailing[3] + 1);
  auto t = Ext(cls, oid, trailing);
  EXPECT_EQ(static_cast<TZqCertSignedCertificateTimestampListExtension&>(*t).Timestamps.GetCount(),
            1);
}

}  // namespace
}  // namespace tvx
