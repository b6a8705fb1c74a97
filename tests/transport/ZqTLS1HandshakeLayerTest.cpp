// The TLS 1.0 to 1.2 key schedule: PRF streaming and halves, key blocks of stream, CBC and
// AEAD suites, the transcript hash per suite and Finished checks.
#include <gtest/gtest.h>

#include "core/QVHash.h"
#include "tests/transport/ZqTlsTestTools.h"
#include "transport/tls/ZqMD5SHA1CSP.h"
#include "transport/tls/ZqTLS1HandshakeLayer.h"

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;
using H = TZqHashAlgorithm;
using test::Hex;

TBytes Randoms() {
  TBytes r(64);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 7 + 1);
  return r;
}

TEST(Tls1Prf, DrawingInPiecesEqualsDrawingAtOnce) {
  const TBytes secret = Hex("0102030405060708090a0b0c0d0e0f10 1112131415");
  const TBytes seed = Hex("a0a1a2a3");
  for (P p : {P::spTls1, P::spTls12}) {
    SCOPED_TRACE(static_cast<int>(p));
    auto whole = TTls1KeySchedule::CreatePRF(p, secret, "test label", seed, H::haSHA2_256);
    auto parts = TTls1KeySchedule::CreatePRF(p, secret, "test label", seed, H::haSHA2_256);
    TBytes all, a, b, c;
    whole->GetBytes(all, 80);
    parts->GetBytes(a, 40);
    parts->GetBytes(b, 1);
    parts->GetBytes(c, 39);
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    EXPECT_EQ(a, all);
  }
}

TEST(Tls1Prf, OddSecretShareTheMiddleByte) {
  // A 5-byte secret: P_MD5 over bytes 0..2, P_SHA1 over bytes 2..4.
  const TBytes secret = Hex("1122334455"), seed = Hex("00ff");
  TBytes labelSeed{'x'};
  labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
  TExpansionDeriveBytes md5(&HashClass<THash_MD5>(), Hex("112233"), labelSeed);
  TExpansionDeriveBytes sha1(&HashClass<THash_SHA1>(), Hex("334455"), labelSeed);
  TBytes m, s, out;
  md5.GetBytes(m, 30);
  sha1.GetBytes(s, 30);
  TPseudoRandomDeriveBytes1(secret, "x", seed, H::haMD5).GetBytes(out, 30);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(out[i], m[i] ^ s[i]) << i;
  // Changing only the middle byte changes both halves.
  TBytes other;
  TPseudoRandomDeriveBytes1(Hex("1122FF4455"), "x", seed, H::haMD5).GetBytes(other, 30);
  EXPECT_NE(other, out);
}

TEST(Tls1Prf, BadArguments) {
  const TBytes secret = Hex("01");
  test::ExpectZqCode([&] { TExpansionDeriveBytes(nullptr, secret, secret); },
                     TZqErrorCode::seInvalidInputArgs);
  test::ExpectZqCode([&] { TExpansionDeriveBytes(&HashClass<THash_MD5>(), secret, {}); },
                     TZqErrorCode::seInvalidInputArgs);
  test::ExpectZqCode([&] { TPseudoRandomDeriveBytes12(secret, "", secret, H::haSHA2_256); },
                     TZqErrorCode::seInvalidInputArgs);
  TPseudoRandomDeriveBytes12 prf(secret, "l", secret, H::haSHA2_256);
  TBytes out;
  test::ExpectZqCode([&] { prf.GetBytes(out, -1); }, TZqErrorCode::seInvalidInputArgs);
}

TEST(Tls1KeySchedule, AeadSuiteDrawsNoMacKeysAndKeepsImplicitNonces) {
  const auto& def = TCipherSuites::GetCipherDefinition(CA::caECDHE_RSA_AES_128_GCM_SHA256);
  const TBytes master(48, 0x5A), randoms = Randoms();
  auto client = TTls1KeySchedule::CreateCipherSuite(P::spTls12, def, master, randoms,
                                                    TZqSSLConnectionEnd::ceClient);
  auto server = TTls1KeySchedule::CreateCipherSuite(P::spTls12, def, master, randoms,
                                                    TZqSSLConnectionEnd::ceServer);
  EXPECT_FALSE(client->WriteMAC);
  EXPECT_FALSE(client->ReadMAC);
  ASSERT_EQ(client->WriteIV.size(), 4u);
  EXPECT_EQ(client->WriteIV, server->ReadIV);
  EXPECT_EQ(client->ReadIV, server->WriteIV);
  EXPECT_NE(client->WriteIV, client->ReadIV);
  // The key block is MACs (0 bytes), keys 16 + 16, IVs 4 + 4: the client IV sits at 32..35.
  TBytes seed(randoms.begin() + 32, randoms.end());
  seed.insert(seed.end(), randoms.begin(), randoms.begin() + 32);
  TBytes block;
  TTls1KeySchedule::CreatePRF(P::spTls12, master, "key expansion", seed, def.Hash)
      ->GetBytes(block, 40);
  EXPECT_EQ(TBytes(block.begin() + 32, block.begin() + 36), client->WriteIV);
  EXPECT_EQ(TBytes(block.begin() + 36, block.end()), server->WriteIV);
  // The IVs are not set on the ciphers, and the two directions pair up.
  EXPECT_EQ(client->WriteCipher->GetIV(), TBytes(16, 0));
  EXPECT_EQ(client->WriteCipher->GetMode(), cmGCM);
}

TEST(Tls1KeySchedule, MacSuitesPairTheDirections) {
  struct TCase {
    CA Suite;
    P Protocol;
    size_t MacSize;
  };
  const TCase cases[] = {{CA::caRSA_RC4_128_MD5, P::spTls1, 16},
                         {CA::caRSA_3DES_168_CBC_SHA, P::spTls1, 20},
                         {CA::caECDHE_RSA_AES_128_CBC_SHA, P::spTls12, 20},
                         {CA::caECDHE_ECDSA_AES_256_CBC_SHA384, P::spTls12, 48}};
  const TBytes master(48, 0x33), randoms = Randoms();
  for (const auto& c : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(c.Suite));
    const auto& def = TCipherSuites::GetCipherDefinition(c.Suite);
    auto client = TTls1KeySchedule::CreateCipherSuite(c.Protocol, def, master, randoms,
                                                      TZqSSLConnectionEnd::ceClient);
    auto server = TTls1KeySchedule::CreateCipherSuite(c.Protocol, def, master, randoms,
                                                      TZqSSLConnectionEnd::ceServer);
    ASSERT_TRUE(client->WriteMAC && server->ReadMAC);
    EXPECT_EQ(client->WriteMAC->KeyValue.size(), c.MacSize);
    EXPECT_EQ(client->WriteMAC->KeyValue, server->ReadMAC->KeyValue);
    EXPECT_NE(client->WriteMAC->KeyValue, client->ReadMAC->KeyValue);
    // What the client writes, the server reads.
    TBytes data(64, 0x42), copy = data;
    client->WriteCipher->Encrypt(std::span<uint8_t>(copy));
    EXPECT_NE(copy, data);
    server->ReadCipher->Decrypt(std::span<uint8_t>(copy));
    EXPECT_EQ(copy, data);
  }
}

TEST(Tls1KeySchedule, TranscriptHashPerProtocolAndSuite) {
  const TBytes abc{'a', 'b', 'c'};
  auto tls1 = TTls1KeySchedule::CreateHandshakeHash(P::spTls11, H::haSHA2_384);
  TBytes expected = THash_MD5().ComputeHash(abc), sha1 = THash_SHA1().ComputeHash(abc);
  expected.insert(expected.end(), sha1.begin(), sha1.end());
  EXPECT_EQ(tls1->ComputeHash(abc), expected);
  EXPECT_EQ(TTls1KeySchedule::CreateHandshakeHash(P::spTls12, H::haSHA1)->ComputeHash(abc),
            THash_SHA2_256().ComputeHash(abc));
  EXPECT_EQ(TTls1KeySchedule::CreateHandshakeHash(P::spTls12, H::haSHA2_384)->ComputeHash(abc),
            THash_SHA2_384().ComputeHash(abc));
}

TEST(Tls1KeySchedule, FinishedChecks) {
  const TBytes master(48, 0x77), hash(32, 0x10);
  const TBytes sent = TTls1KeySchedule::ComputeFinished(
      P::spTls12, master, TZqSSLConnectionEnd::ceClient, hash, H::haSHA2_256);
  ASSERT_EQ(sent.size(), 12u);
  TZqAlertDescription alert{};
  TZqErrorCode code{};
  auto verify = [&](const TBytes& data) {
    return TTls1KeySchedule::VerifyFinished(P::spTls12, master, TZqSSLConnectionEnd::ceServer, hash,
                                            H::haSHA2_256, data, alert, code);
  };
  EXPECT_TRUE(verify(sent));
  TBytes longer = sent;
  longer.push_back(0);
  EXPECT_FALSE(verify(longer));
  EXPECT_EQ(alert, TZqAlertDescription::adDecodeError);
  EXPECT_EQ(code, TZqErrorCode::seInvalidMessage);
  for (size_t i : {0u, 11u}) {
    TBytes bad = sent;
    bad[i] ^= 1;
    EXPECT_FALSE(verify(bad));
    EXPECT_EQ(alert, TZqAlertDescription::adDecryptError);
    EXPECT_EQ(code, TZqErrorCode::seHashVerificationNotCorrespond);
  }
  // The client's own label does not verify as the server's.
  EXPECT_FALSE(TTls1KeySchedule::VerifyFinished(P::spTls12, master, TZqSSLConnectionEnd::ceClient,
                                                hash, H::haSHA2_256, sent, alert, code));
}

}  // namespace
}  // namespace tvx
