// TLS 1.2 signature schemes: the list written and read back, and the scheme chosen for each
// key subtype from a peer's list (OpenSSL's default list among them).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/transport/ZqRecordTestExpect.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {
namespace {

using S = TZqSSLSignatureScheme;
using T = TTls12Signatures;

std::shared_ptr<TZqKey> LoadKey(const char* Name) {
  std::ifstream in(std::string(TVX_TEST_DATA_DIR) + "/keys/" + Name, std::ios::binary);
  TBytes pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto key = std::make_shared<TZqKey>();
  key->LoadFromBytes(pem);
  return key;
}

// The schemes of a signature_algorithms body given as hex codes.
T::TSchemes Read(std::string_view Codes) {
  const TBytes list = test::Hex(Codes);
  TBytes body{static_cast<uint8_t>(list.size() >> 8), static_cast<uint8_t>(list.size())};
  body.insert(body.end(), list.begin(), list.end());
  const TBytes msg = test::Framed(body);
  THandshakeMessage m(msg, 0);
  T::TSchemes schemes;
  T::ReadSignatureAlgorithms(m, schemes);
  return schemes;
}

TEST(Tls12Signatures, WrittenListReadsBackWithoutSha1) {
  THandshakeMessage m;
  m.Init(TZqHandshakeType::htCertificateRequest);
  T::WriteSignatureAlgorithms(m);
  m.Finish();
  const TBytes bytes(m.GetBytes().begin(), m.GetBytes().end());
  EXPECT_EQ(TBytes(bytes.begin() + 4, bytes.end()),
            test::Hex("001A 0401 0501 0601 0403 0503 0603 0804 0805 0806 0809 080A 080B 0807"));
  EXPECT_EQ(Read("0401 0501 0601 0403 0503 0603 0804 0805 0806 0809 080A 080B 0807"),
            T::Accepted());
  EXPECT_FALSE(T::Contains(T::Accepted(), S::ssRSA_PKCS1_SHA1));
  EXPECT_FALSE(T::Contains(T::Accepted(), S::ssECDSA_SHA1));
  // Unknown codes are dropped, the order is the peer's.
  EXPECT_EQ(Read("0808 0201 0603 0401"),
            (T::TSchemes{S::ssRSA_PKCS1_SHA1, S::ssECDSA_SECP521r1_SHA512, S::ssRSA_PKCS1_SHA256}));
}

TEST(Tls12Signatures, SchemeByKeySubtype) {
  const auto rsa = LoadKey("rsa.pem"), pss = LoadKey("rsapss.pem"), ec = LoadKey("p256.pem"),
             ed = LoadKey("ed.pem");
  struct TCase {
    const char* List;
    const TZqKey* Key;
    int Code;  // -1: none fits
  };
  const char* openssl = "0403 0503 0603 0807 0808 0809 080a 080b 0804 0805 0806 0401 0501 0601";
  const TCase cases[] = {
      {"0809 0804 0401", rsa.get(), 0x0804},
      {"0809 0804 0401", pss.get(), 0x0809},
      {"0809 0804 0401", ec.get(), -1},
      {"0809 0804 0401", ed.get(), -1},
      {"0809 0804 0401 0807", ed.get(), 0x0807},
      {openssl, rsa.get(), 0x0804},
      {openssl, pss.get(), 0x0809},
      {openssl, ec.get(), 0x0403},
      {openssl, ed.get(), 0x0807},
      {"0201 0203", rsa.get(), -1},  // SHA-1 only: not offered by this side
      {"", rsa.get(), -1},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(std::string(t.List) + " / " + t.Key->GetAlgorithmOId());
    S chosen{};
    const bool found = T::SelectScheme(Read(t.List), *t.Key, T::Accepted(), chosen);
    EXPECT_EQ(found, t.Code >= 0);
    if (found) {
      EXPECT_EQ(TCipherSuites::SignatureSchemeToCode(chosen), t.Code);
    }
  }
  EXPECT_EQ(T::SchemeHash(S::ssRSA_PSS_PSS_SHA384), TZqHashAlgorithm::haSHA2_384);
  EXPECT_TRUE(T::SchemeIsPSS(S::ssRSA_PSS_RSAE_SHA256));
  EXPECT_FALSE(T::SchemeIsPSS(S::ssRSA_PKCS1_SHA256));
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(Tls12Signatures, SignAndVerifyUnderTheChosenScheme) {
  for (const char* file : {"rsa.pem", "rsapss.pem", "p256.pem", "ed.pem"}) {
    SCOPED_TRACE(file);
    auto key = LoadKey(file);
    S scheme{};
    ASSERT_TRUE(T::SelectScheme(T::Accepted(), *key, T::Accepted(), scheme));
    const TBytes data = test::Hex("00112233445566778899");
    const TBytes sig = T::Sign(scheme, *key, data);
    EXPECT_TRUE(T::Verify(scheme, *key, data, sig));
    TBytes bad = sig;
    bad[bad.size() / 2] ^= 1;
    EXPECT_FALSE(T::Verify(scheme, *key, data, bad));
    EXPECT_FALSE(T::Verify(scheme, *key, test::Hex("00"), sig));
  }
}

TEST(Tls12Signatures, PeerSchemeChecks) {
  const auto rsa = LoadKey("rsa.pem");
  struct TCase {
    uint16_t Code;
    TZqAlertDescription Alert;
    TZqErrorCode Error;
  };
  const TCase cases[] = {
      {0x0999, TZqAlertDescription::adDecryptError,
       TZqErrorCode::seInvalidSignatureSchemeAlgorithm},
      {0x0809, TZqAlertDescription::adDecryptError,
       TZqErrorCode::seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {0x0201, TZqAlertDescription::adInsufficientSecurity,
       TZqErrorCode::seCertificateNotCorrespondToRequiredSignatureAlgorithms},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Code);
    test::TRecordEnd end(TZqSSLConnectionEnd::ceClient);
    test::ExpectAlert(
        end,
        [&] { T::CheckPeerScheme(end.Layer->GetHandshakeLayer(), t.Code, *rsa, T::Accepted()); },
        t.Alert, t.Error);
  }
  test::TRecordEnd end(TZqSSLConnectionEnd::ceClient);
  EXPECT_EQ(T::CheckPeerScheme(end.Layer->GetHandshakeLayer(), 0x0804, *rsa, T::Accepted()),
            S::ssRSA_PSS_RSAE_SHA256);
}

}  // namespace
}  // namespace tvx
