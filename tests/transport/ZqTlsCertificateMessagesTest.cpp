// Certificate and CertificateRequest bodies: what a request yields by its types and names,
// the round trip of a written request, and the malformed forms that give decode_error.
#include <gtest/gtest.h>

#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using M = TTlsCertificateMessages;
const char* kName = "300D310B3009060355040313024341";  // CN=CA

struct TFixture {
  test::TRecordEnd End{TZqSSLConnectionEnd::ceClient};
  THandshakeLayer& Layer() { return End.Layer->GetHandshakeLayer(); }
  TTls12Signatures::TSchemes Schemes;
  std::unique_ptr<TZqDistinguishedNameList> Request(const TBytes& Body, bool Tls12 = false) {
    const TBytes msg = test::Framed(Body);
    THandshakeMessage m(msg, 0);
    return M::ReadCertificateRequest(Layer(), m, Tls12, Schemes);
  }
  void Certificate(const TBytes& Body, M::TCertificates& List) {
    const TBytes msg = test::Framed(Body);
    THandshakeMessage m(msg, 0);
    M::ReadCertificate(Layer(), m, List);
  }
};

TEST(TlsCertificateMessages, RequestTypesAndNames) {
  const TBytes names = test::Concat({test::Hex("0011 000F"), test::Hex(kName)});
  struct TCase {
    const char* Name;
    TBytes Body;
    int Count;  // -1: null
  };
  const TCase cases[] = {
      {"dss_sign only, with a CA list", test::Concat({test::Hex("01 02"), names}), -1},
      {"rsa_sign, no CA list", test::Hex("01 01"), 0},
      {"ecdsa_sign with one name", test::Concat({test::Hex("01 40"), names}), 1},
      {"a zero-length name ends the list", test::Concat({test::Hex("01 01 0013 0000"), names}), 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TFixture f;
    auto list = f.Request(t.Body);
    if (t.Count < 0) {
      EXPECT_EQ(list, nullptr);
    } else {
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->GetCount(), t.Count);
    }
  }
  // Written under TLS 1.2 and read back: types, the scheme list and the names.
  TFixture f;
  auto authorities = std::make_unique<TZqDistinguishedNameList>();
  auto name = std::make_unique<TZqDistinguishedName>();
  name->Decode(test::Hex(kName));
  authorities->Add(std::move(name));
  THandshakeMessage w;
  w.Init(TZqHandshakeType::htCertificateRequest);
  M::WriteCertificateRequest(w, true, authorities.get());
  w.Finish();
  const TBytes written(w.GetBytes().begin(), w.GetBytes().end());
  THandshakeMessage r(written, 0);
  auto back = M::ReadCertificateRequest(f.Layer(), r, true, f.Schemes);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetCount(), 1);
  EXPECT_TRUE(back->GetName(0)->Equals(authorities->GetName(0)));
  EXPECT_EQ(f.Schemes, TTls12Signatures::Accepted());
}

TEST(TlsCertificateMessages, MalformedBodiesGiveDecodeError) {
  struct TCase {
    const char* Name;
    TBytes Body;
    bool Request;
  };
  const TCase cases[] = {
      {"CA total beyond the body", test::Hex("01 01 0040 0002 3000"), true},
      {"name beyond the body", test::Hex("01 01 0004 0010 3000"), true},
      {"name whose DER is cut short", test::Hex("01 01 0004 0002 3005"), true},
      {"certificate total beyond the body", test::Hex("000010 000003 010203"), false},
      {"certificate length beyond the body", test::Hex("000006 000009 010203"), false},
      {"certificate that does not load", test::Hex("000006 000003 300100"), false},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TFixture f;
    M::TCertificates list;
    test::ExpectAlert(
        f.End,
        [&] {
          if (t.Request)
            f.Request(t.Body);
          else
            f.Certificate(t.Body, list);
        },
        TZqAlertDescription::adDecodeError, TZqErrorCode::seInvalidMessage);
    EXPECT_TRUE(list.empty());
  }
  // An empty chain reads as no certificates.
  TFixture f;
  M::TCertificates list;
  f.Certificate(test::Hex("000000"), list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace tvx
