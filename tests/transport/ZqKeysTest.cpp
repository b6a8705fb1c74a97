// TZqKey: the key file formats (keys made by openssl genpkey, rsa, ec and pkey), what each
// key answers, its signatures and encryption, key generation and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "tests/transport/ZqKeyTestTools.h"
#include "transport/base/ZqAlgorithmSupport.h"
#include "transport/base/ZqRandom.h"
#include "transport/x509/ZqKeys.h"

namespace tvx {
namespace {

std::vector<uint8_t> KeyFile(const std::string& Name) {
  std::ifstream in(std::string(TVX_TEST_DATA_DIR) + "/keys/" + Name, std::ios::binary);
  EXPECT_TRUE(in.good()) << Name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ExpectCode(TZqErrorCode Code, const std::function<void()>& Call) {
  try {
    Call();
    ADD_FAILURE() << "no exception";
  } catch (const EZqError& e) {
    EXPECT_EQ(static_cast<int>(e.Code), static_cast<int>(Code)) << e.Message;
  }
}

struct TFormatCase {
  const char* File;
  const char* OId;
  TZqAsymmetricAlgorithm Algorithm;
  int32_t Bits;
  bool Private;
};

// clang-format off
const TFormatCase cFormats[] = {
  {"rsa.pem",            "1.2.840.113549.1.1.1",  TZqAsymmetricAlgorithm::aaRSA, 2048, true},
  {"rsa_trad.pem",       "1.2.840.113549.1.1.1",  TZqAsymmetricAlgorithm::aaRSA, 2048, true},
  {"rsa_pub.pem",        "1.2.840.113549.1.1.1",  TZqAsymmetricAlgorithm::aaRSA, 2048, false},
  {"rsa_pkcs1pub.pem",   "1.2.840.113549.1.1.1",  TZqAsymmetricAlgorithm::aaRSA, 2048, false},
  {"rsapss.pem",         "1.2.840.113549.1.1.10", TZqAsymmetricAlgorithm::aaRSA, 2048, true},
  {"rsapss_pub.pem",     "1.2.840.113549.1.1.10", TZqAsymmetricAlgorithm::aaRSA, 2048, false},
  {"p256.pem",           "1.2.840.10045.2.1",     TZqAsymmetricAlgorithm::aaEC,  256,  true},
  {"p256_sec1.pem",      "1.2.840.10045.2.1",     TZqAsymmetricAlgorithm::aaEC,  256,  true},
  {"p256_with_params.pem", "1.2.840.10045.2.1",     TZqAsymmetricAlgorithm::aaEC,  256,  true},
  {"p256_nopub.pem",     "1.2.840.10045.2.1",     TZqAsymmetricAlgorithm::aaEC,  256,  true},
  {"p256_pub.pem",       "1.2.840.10045.2.1",     TZqAsymmetricAlgorithm::aaEC,  256,  false},
  {"ed.pem",             "1.3.101.112",           TZqAsymmetricAlgorithm::aaEC,  255,  true},
  {"ed_pub.pem",         "1.3.101.112",           TZqAsymmetricAlgorithm::aaEC,  255,  false},
  {"x.pem",              "1.3.101.110",           TZqAsymmetricAlgorithm::aaEC,  255,  true},
  {"x_pub.pem",          "1.3.101.110",           TZqAsymmetricAlgorithm::aaEC,  255,  false},
  {"dsa.pem",            "1.2.840.10040.4.1",     TZqAsymmetricAlgorithm::aaDSA, 2048, true},
  {"dsa_pub.pem",        "1.2.840.10040.4.1",     TZqAsymmetricAlgorithm::aaDSA, 2048, false},
};
// clang-format on

TEST(ZqKeys, FormatsLoad) {
  for (const auto& c : cFormats) {
    SCOPED_TRACE(c.File);
    TZqKey key;
    try {
      key.LoadFromBytes(KeyFile(c.File));
    } catch (const EZqError& e) {
      ADD_FAILURE() << e.Message;
      continue;
    }
    EXPECT_EQ(key.GetAlgorithmOId(), c.OId);
    EXPECT_EQ(key.GetAlgorithm(), c.Algorithm);
    EXPECT_EQ(key.GetBitCount(), c.Bits);
    EXPECT_EQ(key.GetIsPrivate(), c.Private);
  }
  // The RSASSA-PSS key carries its parameters.
  TZqKey pss;
  pss.LoadFromBytes(KeyFile("rsapss.pem"));
  EXPECT_EQ(pss.PSSParams.HashAlgorithm, TZqHashAlgorithm::haSHA2_256);
  EXPECT_EQ(pss.PSSParams.MGFHashAlgorithm, TZqHashAlgorithm::haSHA1);  // as openssl wrote it
  EXPECT_EQ(pss.PSSParams.SaltLength, 32);
  // A SEC 1 key without its public point gets the point computed.
  TZqKey full, noPub;
  full.LoadFromBytes(KeyFile("p256.pem"));
  noPub.LoadFromBytes(KeyFile("p256_nopub.pem"));
  EXPECT_EQ(full.GetPublicPoint(), noPub.GetPublicPoint());
  EXPECT_EQ(full.GetECName(), TZqECName::secp256r1);
}

TEST(ZqKeys, FormatsRefused) {
  TZqKey key;
  ExpectCode(TZqErrorCode::seECurveDomainTypeNotSupported,
             [&] { key.LoadFromBytes(KeyFile("p256_explicit.pem")); });
  ExpectCode(TZqErrorCode::seWrongDataFormat, [&] { key.LoadFromBytes(KeyFile("enc.pem")); });
  EXPECT_FALSE(key.GetIsReady());
  const std::string other = "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n";
  ExpectCode(TZqErrorCode::seWrongDataFormat,
             [&] { key.LoadFromBytes(std::vector<uint8_t>(other.begin(), other.end())); });
  // A truncated DER key and one with a trailing byte.
  auto der = KeyFile("rsa_pub.pem");
  TZqKey good;
  good.LoadFromBytes(der);
  for (size_t cut : {size_t{1}, size_t{20}}) {
    auto pem = der;
    const std::string text(pem.begin(), pem.end());
    const auto pos = text.find("-----END");
    pem.erase(pem.begin() + static_cast<std::ptrdiff_t>(pos - cut - 1),
              pem.begin() + static_cast<std::ptrdiff_t>(pos - 1));
    ExpectCode(TZqErrorCode::seWrongDataFormat, [&] { key.LoadFromBytes(pem); });
  }
}

TEST(ZqKeys, SignaturesOfEveryKind) {
  const std::vector<uint8_t> data{'k', 'e', 'y', 's'};
  struct TCase {
    const char* Private;
    const char* Public;
    TZqPaddingMode Padding;
  };
  const TCase cases[] = {{"rsa.pem", "rsa_pub.pem", TZqPaddingMode::pmPKCS1},
                         {"rsa_trad.pem", "rsa_pub.pem", TZqPaddingMode::pmPSS},
                         {"rsapss.pem", "rsapss_pub.pem", TZqPaddingMode::pmPKCS1},
                         {"p256.pem", "p256_pub.pem", TZqPaddingMode::pmNone},
                         {"ed.pem", "ed_pub.pem", TZqPaddingMode::pmNone},
                         {"dsa.pem", "dsa_pub.pem", TZqPaddingMode::pmNone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Private);
    TZqKey priv, pub;
    priv.LoadFromBytes(KeyFile(c.Private));
    pub.LoadFromBytes(KeyFile(c.Public));
    if (c.Padding == TZqPaddingMode::pmPSS) {
      priv.PSSParams.HashAlgorithm = pub.PSSParams.HashAlgorithm = TZqHashAlgorithm::haSHA2_256;
      priv.PSSParams.MGFHashAlgorithm = pub.PSSParams.MGFHashAlgorithm =
          TZqHashAlgorithm::haSHA2_256;
      priv.PSSParams.SaltLength = pub.PSSParams.SaltLength = 32;
    }
    TBytes sig;
    priv.Sign(sig, data, TZqHashAlgorithm::haSHA2_256, c.Padding);
    EXPECT_TRUE(pub.Verify(data, sig, TZqHashAlgorithm::haSHA2_256, c.Padding));
    auto other = data;
    other[0] ^= 1;
    EXPECT_FALSE(pub.Verify(other, sig, TZqHashAlgorithm::haSHA2_256, c.Padding));
    ExpectCode(TZqErrorCode::seInvalidInputArgs,
               [&] { pub.Sign(sig, data, TZqHashAlgorithm::haSHA2_256, c.Padding); });
  }
  // A PSS trailer other than 1 never verifies.
  TZqKey pss;
  pss.LoadFromBytes(KeyFile("rsapss.pem"));
  TBytes sig;
  pss.Sign(sig, data, TZqHashAlgorithm::haSHA2_256, TZqPaddingMode::pmPSS);
  pss.PSSParams.TrailerField = 2;
  EXPECT_FALSE(pss.Verify(data, sig, TZqHashAlgorithm::haSHA2_256, TZqPaddingMode::pmPSS));
}

// Per-call PSS parameters: a signature verifies under the parameters it was made with only;
// a public or non-RSA key refuses to sign.
TEST(ZqKeys, PerCallPSSParameters) {
  TZqKey priv, pub, ec;
  priv.LoadFromBytes(KeyFile("rsa.pem"));
  pub.LoadFromBytes(KeyFile("rsa_pub.pem"));
  ec.LoadFromBytes(KeyFile("p256.pem"));
  const TBytes digest = CipherFactory::CreateHash(TZqHashAlgorithm::haSHA2_384)
                            ->ComputeHash(std::vector<uint8_t>{'p', 's', 's'});
  TZqPSSParams p;
  p.HashAlgorithm = p.MGFHashAlgorithm = TZqHashAlgorithm::haSHA2_384;
  p.SaltLength = 48;
  TBytes sig;
  priv.SignHashPSS(sig, digest, p);
  EXPECT_TRUE(pub.VerifyHashPSS(digest, sig, p));
  EXPECT_FALSE(pub.VerifyHash(digest, sig, TZqHashAlgorithm::haSHA2_384, TZqPaddingMode::pmPSS));
  TZqPSSParams mgf = p;
  mgf.MGFHashAlgorithm = TZqHashAlgorithm::haSHA2_256;
  EXPECT_FALSE(pub.VerifyHashPSS(digest, sig, mgf));
  EXPECT_EQ(priv.PSSParams.SaltLength, 20);  // the key's own stay the defaults
  ExpectCode(TZqErrorCode::seInvalidInputArgs, [&] { pub.SignHashPSS(sig, digest, p); });
  ExpectCode(TZqErrorCode::seInvalidInputArgs, [&] { ec.SignHashPSS(sig, digest, p); });
}

TEST(ZqKeys, EncryptionAndItsRefusals) {
  TZqKey priv, pub, ec, dsa;
  priv.LoadFromBytes(KeyFile("rsa.pem"));
  pub.LoadFromBytes(KeyFile("rsa_pub.pem"));
  ec.LoadFromBytes(KeyFile("p256.pem"));
  dsa.LoadFromBytes(KeyFile("dsa.pem"));
  const std::vector<uint8_t> secret(48, 0x33);
  TBytes c, m;
  pub.Encrypt(c, secret, TZqPaddingMode::pmPKCS2);
  priv.Decrypt(m, c, TZqPaddingMode::pmPKCS2);
  EXPECT_EQ(m, secret);
  ExpectCode(TZqErrorCode::seCannotDecryptData,
             [&] { pub.Decrypt(m, c, TZqPaddingMode::pmPKCS2); });
  ExpectCode(TZqErrorCode::seErrorEncryptingData, [&] {
    priv.Decrypt(m, std::span<const uint8_t>(c).subspan(1), TZqPaddingMode::pmPKCS2);
  });
  auto corrupt = c;
  corrupt[10] ^= 0x01;
  ExpectCode(TZqErrorCode::seIPCorruptData,
             [&] { priv.Decrypt(m, corrupt, TZqPaddingMode::pmPKCS2); });
  ExpectCode(TZqErrorCode::seInvalidInputArgs,
             [&] { pub.Encrypt(c, secret, TZqPaddingMode::pmOAEP); });
  ExpectCode(TZqErrorCode::seECCannotEncrypt,
             [&] { ec.Encrypt(c, secret, TZqPaddingMode::pmPKCS2); });
  ExpectCode(TZqErrorCode::seDSACannotEncrypt,
             [&] { dsa.Encrypt(c, secret, TZqPaddingMode::pmPKCS2); });
}

TEST(ZqKeys, GenerateECAndAgree) {
  struct TCase {
    TZqECName Curve;
    size_t PointSize;
    int32_t Bits;
  };
  for (const TCase c :
       {TCase{TZqECName::x25519, 32, 255}, TCase{TZqECName::secp256r1, 65, 256},
        TCase{TZqECName::secp384r1, 97, 384}, TCase{TZqECName::secp521r1, 133, 521}}) {
    SCOPED_TRACE(static_cast<int>(c.Curve));
    TZqKey a, b;
    a.GenerateEC(c.Curve, ZqRandom());
    b.GenerateEC(c.Curve, ZqRandom());
    EXPECT_EQ(a.GetPublicPoint().size(), c.PointSize);
    EXPECT_EQ(a.GetBitCount(), c.Bits);
    EXPECT_TRUE(a.GetIsPrivate());
    EXPECT_EQ(a.ComputeSharedSecret(b.GetPublicPoint()), b.ComputeSharedSecret(a.GetPublicPoint()));
  }
  TZqKey x;
  x.GenerateEC(TZqECName::x25519, ZqRandom());
  ExpectCode(TZqErrorCode::seWrongECPointFormat,
             [&] { x.ComputeSharedSecret(std::vector<uint8_t>(32, 0)); });
  TZqKey p;
  p.GenerateEC(TZqECName::secp256r1, ZqRandom());
  auto bad = p.GetPublicPoint();
  bad.back() ^= 1;
  ExpectCode(TZqErrorCode::seWrongECPointFormat, [&] { p.ComputeSharedSecret(bad); });
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(ZqKeys, ECCryptographyObjects) {
  struct TCase {
    TZqECName Curve;
    int32_t ByteSize;
  };
  for (const TCase c : {TCase{TZqECName::x25519, 32}, TCase{TZqECName::secp256r1, 32},
                        TCase{TZqECName::secp521r1, 66}, TCase{TZqECName::sect571r1, 72}}) {
    SCOPED_TRACE(static_cast<int>(c.Curve));
    TZqCustomECCryptography ecc(c.Curve);
    EXPECT_EQ(ecc.GetCurveByteSize(), c.ByteSize);
    TZqKey a, b;
    a.GenerateEC(c.Curve, ZqRandom());
    b.GenerateEC(c.Curve, ZqRandom());
    // The point at an offset inside a larger buffer.
    TBytes framed{0xEE};
    const TBytes pa = a.GetPublicPoint();
    framed.insert(framed.end(), pa.begin(), pa.end());
    framed.push_back(0xEE);
    auto point = ecc.DecodePoint(framed, 1, static_cast<int32_t>(pa.size()));
    TBytes again;
    ecc.EncodePublicPoint(again, *point);
    EXPECT_EQ(again, pa);
    if (c.Curve != TZqECName::x25519) {
      ExpectCode(TZqErrorCode::seWrongECPointFormat,
                 [&] { ecc.DecodePoint(framed, 0, static_cast<int32_t>(pa.size())); });
    }
    ExpectCode(TZqErrorCode::seWrongECPointFormat,
               [&] { ecc.DecodePoint(framed, 1, static_cast<int32_t>(pa.size()) - 1); });
    ExpectCode(TZqErrorCode::seInvalidInputArgs,
               [&] { ecc.DecodePoint(framed, 3, static_cast<int32_t>(pa.size())); });
  }
  // RFC 7748 6.1 through the object.
  TZqCustomECCryptography x(TZqECName::x25519);
  const auto bobPub = test::Hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const auto alice = test::Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto shared = x.ComputeSharedPoint(*x.DecodePoint(bobPub, 0, 32), alice);
  EXPECT_EQ(test::HexOf(shared->Raw),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  ExpectCode(TZqErrorCode::seWrongECPointFormat, [&] {
    x.ComputeSharedPoint(*x.DecodePoint(std::vector<uint8_t>(32, 0), 0, 32), alice);
  });
  // P-256: d x (e G) equals e x (d G).
  TZqCustomECCryptography p(TZqECName::secp256r1);
  const TZqECCurve& c = TZqECCurve::Get(TZqECName::secp256r1);
  const auto d = TBigInteger(12345).GetBigEndianBytes(), e = TBigInteger(678).GetBigEndianBytes();
  const auto dG =
      p.DecodePoint(c.EncodePoint(c.Multiply(c.Generator(), TBigInteger(12345))), 0, 65);
  const auto eG = p.DecodePoint(c.EncodePoint(c.Multiply(c.Generator(), TBigInteger(678))), 0, 65);
  TBytes s1, s2;
  p.EncodePublicPoint(s1, *p.ComputeSharedPoint(*eG, d));
  p.EncodePublicPoint(s2, *p.ComputeSharedPoint(*dG, e));
  EXPECT_EQ(s1, s2);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(ZqKeys, LoadFromStreamReadsTheRest) {
  const std::string path = std::string(TVX_TEST_DATA_DIR) + "/keys/p256.pem";
  TFileStream stream(path, fmOpenRead);
  TZqKey fromStream, fromBytes;
  fromStream.LoadFromStream(stream);
  fromBytes.LoadFromBytes(KeyFile("p256.pem"));
  EXPECT_TRUE(fromStream.GetIsPrivate());
  EXPECT_EQ(fromStream.GetPublicPoint(), fromBytes.GetPublicPoint());
  // At its end the stream has nothing left: an empty input is malformed.
  ExpectCode(TZqErrorCode::seWrongDataFormat, [&] { fromStream.LoadFromStream(stream); });
  EXPECT_FALSE(fromStream.GetIsReady());
}

}  // namespace
}  // namespace tvx
