// Our records opened by independent code: AES-GCM and ChaCha20-Poly1305 records in the TLS 1.2
// and TLS 1.3 forms by python3-cryptography, a TLS 1.2 AES-CBC record by `openssl enc` with its
// MAC by `openssl dgst -mac HMAC`.
#include <gtest/gtest.h>

#include "common/TestTools.h"
#include "tests/transport/ZqRecordTestTools.h"
#include "tests/transport/ZqTlsTestTools.h"

namespace tvx {
namespace {

using CA = TZqSSLCipherAlgorithm;
using P = TZqSSLProtocol;

// The client's write key and IV of the fixed key block (MAC keys first unless AEAD).
void ClientKeys(CA Suite, TBytes& Key, TBytes& IV, TBytes& MacKey) {
  const auto& def = TCipherSuites::GetCipherDefinition(Suite);
  TBytes randoms(64);
  for (size_t i = 0; i < 64; ++i) randoms[i] = static_cast<uint8_t>(i);
  TBytes seed(randoms.begin() + 32, randoms.end());
  seed.insert(seed.end(), randoms.begin(), randoms.begin() + 32);
  auto prf =
      TTls1KeySchedule::CreatePRF(P::spTls12, TBytes(48, 0x4D), "key expansion", seed, def.Hash);
  const int32_t mac = def.Mode == cmGCM ? 0 : CipherFactory::GetHashSize(def.Hash);
  TBytes skip;
  prf->GetBytes(MacKey, mac);
  prf->GetBytes(skip, mac);
  prf->GetBytes(Key, def.KeyLength);
  prf->GetBytes(skip, def.KeyLength);
  prf->GetBytes(IV, def.IVLength);
}

const char* kAeadScript =
    "import sys\n"
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305\n"
    "kind, key, nonce, aad, ct = sys.stdin.read().split()\n"
    "c = AESGCM if kind == 'aes' else ChaCha20Poly1305\n"
    "print(c(bytes.fromhex(key)).decrypt(bytes.fromhex(nonce), bytes.fromhex(ct), "
    "bytes.fromhex(aad)).hex())\n";

TEST(RecordLayerPeers, AeadRecordsOpenWithPythonCryptography) {
  if (!test::HavePythonModule("cryptography.hazmat.primitives.ciphers.aead"))
    GTEST_SKIP() << "Debian's python3-cryptography is not installed";
  struct TCase {
    CA Suite;
    P Protocol;
    const char* Kind;
  };
  const TCase cases[] = {{CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls12, "aes"},
                         {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls12, "chacha"},
                         {CA::caECDHE_RSA_AES_128_GCM_SHA256, P::spTls13, "aes"},
                         {CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256, P::spTls13, "chacha"}};
  const TBytes data = test::Hex("48656c6c6f2c20706565722120");
  for (const TCase& t : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(t.Suite) + " " +
                 std::to_string(static_cast<int>(t.Protocol)));
    test::TRecordEnd c(TZqSSLConnectionEnd::ceClient, t.Protocol);
    test::InstallKeys(c, t.Suite, true, false);
    TBytes key, iv, mac;
    ClientKeys(t.Suite, key, iv, mac);
    if (t.Protocol == P::spTls13) iv.assign(12, 0xC1);
    c.Layer->SendData(data.data(), 1, TZqContentType::ctApplicationData);  // sequence 0
    c.Drain();
    c.Layer->SendData(data.data(), static_cast<int32_t>(data.size()),
                      TZqContentType::ctApplicationData);  // sequence 1
    const TBytes rec = c.Drain();
    TBytes nonce = iv, aad, body(rec.begin() + 5, rec.end());
    if (t.Protocol == P::spTls13) {
      nonce[11] ^= 1;
      aad.assign(rec.begin(), rec.begin() + 5);
    } else {
      if (iv.size() == 4) {
        nonce.insert(nonce.end(), body.begin(), body.begin() + 8);
        body.erase(body.begin(), body.begin() + 8);
      } else {
        nonce[11] ^= 1;
      }
      aad = test::Hex("0000000000000001 170303");
      aad.push_back(0);
      aad.push_back(static_cast<uint8_t>(data.size()));
    }
    auto r = test::RunCommandWithInput(
        "/usr/bin/python3 -c " + test::ShellQuote(kAeadScript) + " 2>&1",
        std::string(t.Kind) + " " + test::ToHex(key) + " " + test::ToHex(nonce) + " " +
            test::ToHex(aad) + " " + test::ToHex(body));
    TBytes expected = data;
    if (t.Protocol == P::spTls13) expected.push_back(23);
    EXPECT_EQ(test::Hex(r.Output), expected) << r.Output;
  }
}

TEST(RecordLayerPeers, CbcRecordDecryptsWithOpenSsl) {
  if (!test::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
  test::TRecordEnd c(TZqSSLConnectionEnd::ceClient, P::spTls12);
  test::InstallKeys(c, CA::caECDHE_RSA_AES_128_CBC_SHA, true, false);
  TBytes key, iv, macKey;
  ClientKeys(CA::caECDHE_RSA_AES_128_CBC_SHA, key, iv, macKey);
  const TBytes data = test::Hex("000102030405060708090a0b0c0d0e0f101112");
  c.Layer->SendData(data.data(), static_cast<int32_t>(data.size()), TZqContentType::ctHandshake);
  const TBytes rec = c.Drain();
  const TBytes explicitIV(rec.begin() + 5, rec.begin() + 21), ct(rec.begin() + 21, rec.end());
  auto dec = test::RunCommandWithInput(
      "sh -c " + test::ShellQuote("openssl enc -aes-128-cbc -d -nopad -K " + test::ToHex(key) +
                                  " -iv " + test::ToHex(explicitIV) + " | od -An -v -tx1"),
      std::string(ct.begin(), ct.end()));
  const TBytes plain = test::Hex(dec.Output);
  ASSERT_EQ(plain.size(), ct.size());
  const size_t pad = plain.back();
  ASSERT_EQ(plain.size(), data.size() + 20 + pad + 1);
  EXPECT_EQ(TBytes(plain.begin(), plain.begin() + 19), data);
  // The MAC input: sequence 0, header with the plaintext length, fragment.
  TBytes macInput = test::Hex("0000000000000000 160303 0013");
  macInput.insert(macInput.end(), data.begin(), data.end());
  auto mac = test::RunCommandWithInput(
      "openssl dgst -sha1 -mac HMAC -macopt hexkey:" + test::ToHex(macKey) + " -r",
      std::string(macInput.begin(), macInput.end()));
  EXPECT_EQ(test::ToHex(std::span<const uint8_t>(plain.data() + 19, 20)), mac.Output.substr(0, 40));
}

}  // namespace
}  // namespace tvx
