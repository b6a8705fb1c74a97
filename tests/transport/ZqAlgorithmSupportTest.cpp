// The algorithm factory and the cipher-suite, signature-scheme and group tables.
#include "transport/base/ZqAlgorithmSupport.h"

#include <gtest/gtest.h>

#include <set>

#include "common/TestTools.h"
#include "core/QVCipher.h"

namespace tvx {
namespace {

using SA = TZqSymmetricAlgorithm;
using H = TZqHashAlgorithm;
using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;

template <typename F>
TZqErrorCode CodeOf(F&& f) {
  try {
    f();
  } catch (const EZqError& e) {
    return e.Code;
  }
  ADD_FAILURE() << "no EZqError";
  return TZqErrorCode::seInternalError;
}

TEST(CipherFactory, CipherOIdsBothWays) {
  struct TCase {
    const char* OId;
    SA Algorithm;
  };
  const TCase cases[] = {
      {"2.16.840.1.101.3.4.1.42", SA::saAES256_cbc},
      {"2.16.840.1.101.3.4.1.22", SA::saAES192_cbc},
      {"2.16.840.1.101.3.4.1.2", SA::saAES128_cbc},
      {"1.2.840.113549.3.7", SA::saTripleDES_cbc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.OId);
    EXPECT_EQ(CipherFactory::OIdToCipherAlgorithm(c.OId), c.Algorithm);
    EXPECT_EQ(CipherFactory::CipherAlgorithmToOId(c.Algorithm), c.OId);
  }
  for (const char* oid : {"1.2.840.113549.3.2", "", "2.16.840.1.101.3.4.1.2.1"})
    EXPECT_EQ(CodeOf([&] { CipherFactory::OIdToCipherAlgorithm(oid); }),
              TZqErrorCode::seCipherNotSupported)
        << oid;
  for (SA a : {SA::saAES256_ctr, SA::saBlowfish_cbc, SA::saCast128_cbc})
    EXPECT_EQ(CodeOf([&] { CipherFactory::CipherAlgorithmToOId(a); }),
              TZqErrorCode::seCipherNotSupported);
}

TEST(CipherFactory, SizesAndCreatedCiphers) {
  struct TCase {
    SA Algorithm;
    int32_t KeySize, BlockSize;
    const char* ClassName;
    TCipherMode Mode;
  };
  const TCase cases[] = {
      {SA::saAES256_cbc, 32, 16, "TCipher_Rijndael", cmCBC},
      {SA::saAES192_cbc, 24, 16, "TCipher_Rijndael", cmCBC},
      {SA::saAES128_cbc, 16, 16, "TCipher_Rijndael", cmCBC},
      {SA::saTripleDES_cbc, 24, 8, "TCipher_3DES", cmCBC},
      {SA::saBlowfish_cbc, 16, 8, "TCipher_Blowfish", cmCBC},
      {SA::saCast128_cbc, 16, 8, "TCipher_Cast128", cmCBC},
      {SA::saAES128_ctr, 16, 16, "TCipher_Rijndael", cmCTR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ClassName);
    EXPECT_EQ(CipherFactory::GetCipherKeySize(c.Algorithm), c.KeySize);
    EXPECT_EQ(CipherFactory::GetCipherBlockSize(c.Algorithm), c.BlockSize);
    std::vector<uint8_t> key(static_cast<size_t>(c.KeySize), 7),
        iv(static_cast<size_t>(c.BlockSize), 9);
    auto cipher = CipherFactory::CreateCipher(c.Algorithm, key, iv);
    EXPECT_STREQ(cipher->ClassName(), c.ClassName);
    EXPECT_EQ(cipher->GetMode(), c.Mode);
    EXPECT_EQ(cipher->GetIV(), iv);
    EXPECT_EQ(cipher->GetKeySize(), c.KeySize);
    std::vector<uint8_t> wrongKey(static_cast<size_t>(c.KeySize) + 1, 7);
    EXPECT_EQ(CodeOf([&] { CipherFactory::CreateCipher(c.Algorithm, wrongKey, iv); }),
              TZqErrorCode::seInvalidInputArgs);
  }
  EXPECT_EQ(CodeOf([] { CipherFactory::GetCipherKeySize(static_cast<SA>(200)); }),
            TZqErrorCode::seInvalidCipherAlgorithm);
}

TEST(CipherFactory, CreatedAesCbcMatchesKnownVector) {
  // NIST SP 800-38A F.2.1, first block.
  auto key = test::HexBytes("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = test::HexBytes("000102030405060708090a0b0c0d0e0f");
  auto block = test::HexBytes("6bc1bee22e409f96e93d7e117393172a");
  auto cipher = CipherFactory::CreateCipher(SA::saAES128_cbc, key, iv);
  cipher->Encrypt(std::span<uint8_t>(block));
  EXPECT_EQ(test::ToHex(block), "7649abac8119b246cee98e9b12e9197d");
}

TEST(CipherFactory, Hashes) {
  struct TCase {
    H Hash;
    int32_t Size;
    const char* OId;
    const char* Name;
  };
  const TCase cases[] = {
      {H::haSHA1, 20, "1.3.14.3.2.26", "SHA1"},
      {H::haSHA2_256, 32, "2.16.840.1.101.3.4.2.1", "SHA256"},
      {H::haSHA2_512, 64, "2.16.840.1.101.3.4.2.3", "SHA512"},
      {H::haSHA2_224, 28, "2.16.840.1.101.3.4.2.4", "SHA224"},
      {H::haSHA2_384, 48, "2.16.840.1.101.3.4.2.2", "SHA384"},
      {H::haMD5, 16, "1.2.840.113549.2.5", "MD5"},
      {H::haMD4, 16, "1.2.840.113549.2.4", "MD4"},
      {H::haMD2, 16, "1.2.840.113549.2.2", "MD2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CipherFactory::GetHashSize(c.Hash), c.Size);
    EXPECT_EQ(CipherFactory::HashAlgorithmToOId(c.Hash), c.OId);
    EXPECT_EQ(CipherFactory::OIdToHashAlgorithm(c.OId), c.Hash);
    EXPECT_EQ(CipherFactory::HashAlgorithmToName(c.Hash), c.Name);
    auto hash = CipherFactory::CreateHash(c.Hash);
    EXPECT_EQ(hash->ComputeHash({}).size(), static_cast<size_t>(c.Size));
    EXPECT_EQ(CipherFactory::GetHashClass(c.Hash).HashSize(), c.Size);
  }
  EXPECT_EQ(CipherFactory::GetHashSize(H::haNone), 0);
  EXPECT_EQ(CipherFactory::HashAlgorithmToName(H::haNone), "NONE");
  EXPECT_EQ(CodeOf([] { CipherFactory::HashAlgorithmToOId(H::haNone); }),
            TZqErrorCode::seUnknownHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::OIdToHashAlgorithm("1.2.3"); }),
            TZqErrorCode::seUnknownHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateHash(H::haNone); }),
            TZqErrorCode::seInvalidHashAlgorithm);
  auto sha256 = CipherFactory::CreateHash(H::haSHA2_256);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(test::ToHex(sha256->ComputeHash(abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CipherFactory, SignatureAlgorithms) {
  using SG = TZqSignatureAlgorithm;
  struct TCase {
    SG Algorithm;
    const char* OId;
    H Hash;
  };
  const TCase cases[] = {
      {SG::saRSA_Encryption, "1.2.840.113549.1.1.1", H::haNone},
      {SG::saSHA256_RSA_Encryption, "1.2.840.113549.1.1.11", H::haSHA2_256},
      {SG::saSHA1_RSA_Encryption, "1.2.840.113549.1.1.5", H::haSHA1},
      {SG::saMD5_RSA_Encryption, "1.2.840.113549.1.1.4", H::haMD5},
      {SG::saRSA_PSS_Encryption, "1.2.840.113549.1.1.10", H::haSHA1},
      {SG::saDSA, "1.2.840.10040.4.1", H::haNone},
      {SG::saDSA_SHA256, "2.16.840.1.101.3.4.3.2", H::haSHA2_256},
      {SG::saEC, "1.2.840.10045.2.1", H::haNone},
      {SG::saECDSA_SHA384, "1.2.840.10045.4.3.3", H::haSHA2_384},
      {SG::saECDSA_SHA1, "1.2.840.10045.4.1", H::haSHA1},
      {SG::saEd25519, "1.3.101.112", H::haNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.OId);
    EXPECT_EQ(CipherFactory::SignatureAlgorithmToOId(c.Algorithm), c.OId);
    EXPECT_EQ(CipherFactory::OIdToSignatureAlgorithm(c.OId), c.Algorithm);
    EXPECT_EQ(CipherFactory::SignatureAlgorithmToHashAlgorithm(c.Algorithm), c.Hash);
  }
  EXPECT_EQ(CodeOf([] { CipherFactory::OIdToSignatureAlgorithm("1.2.840.113549.1.1.99"); }),
            TZqErrorCode::seUnknownSignatureAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::SignatureAlgorithmToOId(SG::saUnknown); }),
            TZqErrorCode::seUnknownSignatureAlgorithm);
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToName(TZqAsymmetricAlgorithm::aaDSA), "DSA");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToName(TZqAsymmetricAlgorithm::aaRSA), "RSA");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToName(TZqAsymmetricAlgorithm::aaEC), "EC");
}

// ---- Cipher suites ----

TEST(CipherSuites, CodesAndNames) {
  struct TCase {
    uint16_t Code;
    CA Suite;
    const char* Name;
  };
  const TCase cases[] = {
      {0xC02F, CA::caECDHE_RSA_AES_128_GCM_SHA256, "ECDHE_RSA_AES_128_GCM_SHA256"},
      {0x1301, CA::caAES_128_GCM_SHA256, "AES_128_GCM_SHA256"},
      {0xCCA8, CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, "ECDHE_RSA_CHACHA20_POLY1305_SHA256"},
      {0xCCA9, CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, "ECDHE_ECDSA_CHACHA20_POLY1305_SHA256"},
      {0xCCAA, CA::caDHE_RSA_CHACHA20_POLY1305_SHA256, "DHE_RSA_CHACHA20_POLY1305_SHA256"},
      {0x0018, CA::caAnon_RC4_128_MD5, "Anon_RC4_128_MD5"},
      {0x000A, CA::caRSA_3DES_168_CBC_SHA, "RSA_3DES_168_CBC_SHA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(c.Code), c.Suite);
    EXPECT_EQ(TCipherSuites::CipherAlgorithmToCode(c.Suite), c.Code);
    EXPECT_EQ(TCipherSuites::CipherAlgorithmToName(c.Suite), c.Name);
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(c.Name), c.Suite);
  }
  for (uint16_t unknown : {0x0000, 0x00FF, 0xFFFF, 0x1304})
    EXPECT_EQ(TCipherSuites::CodeToCipherAlgorithm(unknown), CA::caNone) << unknown;
  // Every suite's own name leads back to it, and codes are unique.
  std::set<uint16_t> codes;
  for (int32_t i = 1; i < cZqSSLCipherAlgorithmCount; ++i) {
    auto suite = static_cast<CA>(i);
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(TCipherSuites::CipherAlgorithmToName(suite)),
              suite);
    EXPECT_TRUE(codes.insert(TCipherSuites::CipherAlgorithmToCode(suite)).second);
  }
}

TEST(CipherSuites, NameLookupNormalises) {
  struct TCase {
    const char* Text;
    CA Suite;
  };
  const TCase cases[] = {
      {"tls-ecdhe-rsa-with-aes-128-gcm-sha256", CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", CA::caRSA_3DES_168_CBC_SHA},
      {"TLS_RSA_WITH_DES_CBC_SHA", CA::caRSA_DES_56_CBC_SHA},
      {"TLS_DH_anon_WITH_AES_256_CBC_SHA256", CA::caAnon_AES_256_CBC_SHA256},
      {"anon_aes_128_cbc_sha", CA::caAnon_AES_128_CBC_SHA},
      {"TLS_CHACHA20_POLY1305_SHA256", CA::caCHACHA20_POLY1305_SHA256},
      {"rsa_with_aes_128_cbc_sha", CA::caRSA_AES_128_CBC_SHA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(c.Text), c.Suite);
  }
  for (const char* bad : {"nope", "", "None", "TLS_", "ECDHE_RSA_AES_128_GCM_SHA256_X"})
    EXPECT_EQ(CodeOf([&] { TCipherSuites::NameToCipherAlgorithm(bad); }),
              TZqErrorCode::seInvalidCipherAlgorithm)
        << bad;
}

TEST(CipherSuites, WriteCodeChecksTheBuffer) {
  uint8_t buffer[4] = {0, 0, 0, 0};
  TCipherSuites::WriteCipherAlgorithmCode(CA::caECDHE_RSA_AES_128_GCM_SHA256, buffer, 2);
  EXPECT_EQ(test::ToHex(buffer, 4), "0000c02f");
  uint8_t one[1] = {0};
  for (int32_t offset : {0, -1, 3, 4}) {
    SCOPED_TRACE(offset);
    std::span<uint8_t> target = offset == 0 ? std::span<uint8_t>(one) : std::span<uint8_t>(buffer);
    EXPECT_EQ(CodeOf([&] {
                TCipherSuites::WriteCipherAlgorithmCode(CA::caRSA_AES_128_CBC_SHA, target, offset);
              }),
              TZqErrorCode::seInvalidInputArgs);
  }
}

TEST(CipherSuites, Definitions) {
  const TZqSSLProtocols tls12{P::spTls12};
  struct TCase {
    CA Suite;
    const char* ClassName;
    TCipherMode Mode;
    int32_t Key, IV;
    H Hash;
    TZqSSLProtocols Protocols;
  };
  const TCase cases[] = {
      {CA::caRSA_AES_128_CBC_SHA256, "TCipher_Rijndael", cmCBC, 16, 16, H::haSHA2_256, tls12},
      {CA::caECDHE_RSA_AES_256_CBC_SHA384, "TCipher_Rijndael", cmCBC, 32, 16, H::haSHA2_384, tls12},
      {CA::caAnon_AES_128_CBC_SHA256, "TCipher_Rijndael", cmCBC, 16, 16, H::haSHA2_256, tls12},
      {CA::caECDHE_RSA_AES_128_CBC_SHA,
       "TCipher_Rijndael",
       cmCBC,
       16,
       16,
       H::haSHA1,
       {P::spTls1, P::spTls11, P::spTls12}},
      {CA::caRSA_AES_128_CBC_SHA,
       "TCipher_Rijndael",
       cmCBC,
       16,
       16,
       H::haSHA1,
       {P::spSsl3, P::spTls1, P::spTls11, P::spTls12}},
      {CA::caRSA_DES_56_CBC_SHA,
       "TCipher_1DES",
       cmCBC,
       8,
       8,
       H::haSHA1,
       {P::spSsl3, P::spTls1, P::spTls11}},
      {CA::caRSA_3DES_168_CBC_SHA,
       "TCipher_3DES",
       cmCBC,
       24,
       8,
       H::haSHA1,
       {P::spSsl3, P::spTls1, P::spTls11, P::spTls12}},
      {CA::caRSA_RC4_128_MD5, "TCipher_RC4", cmECB, 16, 0, H::haMD5, {P::spSsl3, P::spTls1}},
      {CA::caECDHE_ECDSA_RC4_128_SHA, "TCipher_RC4", cmECB, 16, 0, H::haSHA1, {P::spTls1}},
      {CA::caRSA_AES_256_GCM_SHA384, "TCipher_Rijndael", cmGCM, 32, 4, H::haSHA2_384, tls12},
      {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, "TCipher_Chacha20Poly1305", cmGCM, 32, 12,
       H::haSHA2_256, tls12},
      {CA::caAES_128_GCM_SHA256, "TCipher_Rijndael", cmGCM, 16, 12, H::haSHA2_256, {P::spTls13}},
      {CA::caCHACHA20_POLY1305_SHA256,
       "TCipher_Chacha20Poly1305",
       cmGCM,
       32,
       12,
       H::haSHA2_256,
       {P::spTls13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(c.Suite));
    const TZqCipherDefinition& d = TCipherSuites::GetCipherDefinition(c.Suite);
    ASSERT_NE(d.CipherClass, nullptr);
    EXPECT_STREQ(d.CipherClass().ClassName(), c.ClassName);
    EXPECT_EQ(d.Mode, c.Mode);
    EXPECT_EQ(d.KeyLength, c.Key);
    EXPECT_EQ(d.IVLength, c.IV);
    EXPECT_EQ(d.Hash, c.Hash);
    EXPECT_EQ(d.Protocols, c.Protocols);
  }
  const TZqCipherDefinition& none = TCipherSuites::GetCipherDefinition(CA::caNone);
  EXPECT_EQ(none.CipherClass, nullptr);
  EXPECT_TRUE(none.Protocols.Empty());
  EXPECT_EQ(none.Hash, H::haSHA1);
  // No suite that names ECDHE is offered in SSL 3.0, and every real suite has a protocol.
  for (int32_t i = 1; i < cZqSSLCipherAlgorithmCount; ++i) {
    auto suite = static_cast<CA>(i);
    const auto& d = TCipherSuites::GetCipherDefinition(suite);
    EXPECT_FALSE(d.Protocols.Empty()) << i;
    if (TCipherSuites::CipherAlgorithmToName(suite).starts_with("ECDHE")) {
      EXPECT_FALSE(d.Protocols.Contains(P::spSsl3)) << i;
    }
    // The key length is one the cipher class accepts.
    std::vector<uint8_t> key(static_cast<size_t>(d.KeyLength), 1);
    EXPECT_NO_THROW(d.CipherClass().Create()->SetKey(key)) << i;
  }
}

TEST(SignatureSchemes, CodesBothWays) {
  using SS = TZqSSLSignatureScheme;
  struct TCase {
    uint16_t Code;
    SS Scheme;
  };
  const TCase cases[] = {
      {0x0807, SS::ssEd25519},
      {0x0401, SS::ssRSA_PKCS1_SHA256},
      {0x0603, SS::ssECDSA_SECP521r1_SHA512},
      {0x080B, SS::ssRSA_PSS_PSS_SHA512},
      {0x0201, SS::ssRSA_PKCS1_SHA1},
      {0x0203, SS::ssECDSA_SHA1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(TCipherSuites::CodeToSignatureScheme(c.Code), c.Scheme);
    EXPECT_EQ(TCipherSuites::SignatureSchemeToCode(c.Scheme), c.Code);
  }
  for (uint16_t unknown : {0x0000, 0x0808, 0xFFFF})
    EXPECT_EQ(static_cast<int>(TCipherSuites::CodeToSignatureScheme(unknown)), 255) << unknown;
}

TEST(NamedGroups, CodesToCurves) {
  using EC = TZqECName;
  struct TCase {
    uint16_t Code;
    EC Curve;
  };
  const TCase cases[] = {
      {29, EC::x25519},   {23, EC::secp256r1}, {24, EC::secp384r1}, {25, EC::secp521r1},
      {1, EC::sect163k1}, {13, EC::sect571k1}, {22, EC::secp256k1}, {15, EC::secp160k1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(TCipherSuites::GroupCodeToECName(c.Code), c.Curve);
    EXPECT_EQ(TCipherSuites::NamedGroupToCode(static_cast<TZqKExNamedGroupType>(c.Curve)), c.Code);
  }
  for (uint16_t bad : {256, 260, 0, 30, 0x1A1A})
    EXPECT_EQ(CodeOf([&] { TCipherSuites::GroupCodeToECName(bad); }),
              TZqErrorCode::seInvalidEllipticCurveName)
        << bad;
  EXPECT_EQ(TCipherSuites::NamedGroupToCode(TZqKExNamedGroupType::kex_ffDHE8192), 260);
}

}  // namespace
}  // namespace tvx
