// RC4 and ChaCha20-Poly1305: standard vectors, stream continuation and refused modes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCipherChaCha20.h"
#include "core/QVCipherRC4.h"

namespace tvx {
namespace {

using test::ToHex;

// A plain reference RC4 key stream.
TBytes Rc4Stream(const TBytes& key, size_t n) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[static_cast<size_t>(i) % key.size()]) & 255;
    std::swap(s[i], s[j]);
  }
  TBytes out(n);
  for (size_t k = 0, i = 0, j = 0; k < n; ++k) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[k] = s[(s[i] + s[j]) & 255];
  }
  return out;
}

TEST(QVCipherStream, Rc4Rfc6229AndStreamContinuation) {
  const TBytes key = test::HexBytes("0102030405");
  const TBytes reference = Rc4Stream(key, 400);
  EXPECT_EQ(test::ToHex(TBytes(reference.begin(), reference.begin() + 32)),
            "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
  for (size_t size : {1u, 31u, 32u, 33u, 100u}) {
    SCOPED_TRACE(size);
    TCipher_RC4 c;
    c.SetMode(cmECB);
    c.SetKey(key);
    // Two successive calls continue the stream.
    TBytes first(size, 0), second(size, 0);
    c.Encrypt(first);
    c.Encrypt(second);
    EXPECT_EQ(first, TBytes(reference.begin(), reference.begin() + size));
    EXPECT_EQ(second, TBytes(reference.begin() + size, reference.begin() + 2 * size));
    // EncryptAndReset restarts the stream each time.
    TBytes a(size, 0x11), b(size, 0x11);
    c.SetKey(key);
    c.EncryptAndReset(a.data(), a.size());
    c.EncryptAndReset(b.data(), b.size());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], reference[0] ^ 0x11);
  }
}

TEST(QVCipherStream, Rc4CbcValueRoundTrip) {
  const TBytes key = test::HexBytes("00112233445566778899aabbccddeeff");
  const TBytes iv = test::HexBytes("0102030405060708");
  TBytes value(45);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(200 - i);
  const TBytes plain = value;
  TCipher_RC4 c;
  EXPECT_EQ(c.GetMode(), cmCBC);
  c.SetKey(key);
  c.SetIV(iv, 0, iv.size());
  c.Encrypt(value);
  // CBC around the key stream: C0 = P0 ^ IV ^ K[0..32) (the IV zero-extended to 32 bytes);
  // the 13-byte tail is P1 ^ C0[0..13) ^ K[32..45).
  const TBytes ks = Rc4Stream(key, 45);
  TBytes expected = plain;
  for (size_t i = 0; i < 32; ++i) expected[i] ^= (i < iv.size() ? iv[i] : 0) ^ ks[i];
  for (size_t i = 32; i < 45; ++i) expected[i] ^= expected[i - 32] ^ ks[i];
  EXPECT_EQ(test::ToHex(value), test::ToHex(expected));
  c.SetKey(key);
  c.SetIV(iv, 0, iv.size());
  c.Decrypt(value);
  EXPECT_EQ(value, plain);
  // SetIV with no bytes is accepted and changes nothing.
  const TBytes before = c.GetIV();
  EXPECT_NO_THROW(c.SetIV(iv, 0, 0));
  EXPECT_EQ(c.GetIV(), before);
  EXPECT_EQ(c.OutputBlockSize(), 1u);
}

TEST(QVCipherStream, Rc4RefusesGcm) {
  TCipher_RC4 keyed;
  keyed.SetKey(test::HexBytes("0102030405"));
  EXPECT_THROW(keyed.SetMode(cmGCM), Exception);
  EXPECT_EQ(keyed.GetMode(), cmCBC);

  TCipher_RC4 early;
  early.SetMode(cmGCM);  // no key yet: refused at key setup and at use
  EXPECT_THROW(early.SetKey(test::HexBytes("0102030405")), Exception);
  TBytes data(40, 7);
  EXPECT_THROW(early.Encrypt(data), Exception);
  EXPECT_EQ(data, TBytes(40, 7));
  EXPECT_THROW(keyed.GetTag(), Exception);
}

const char* KSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

TBytes Text(const char* s) { return TBytes(s, s + std::char_traits<char>::length(s)); }

// RFC 8439 section 2.4.2: key 00..1f, nonce 00 00 00 00 00 00 00 4a 00 00 00 00, counter 1.
TEST(QVCipherStream, ChaCha20KeyStream) {
  TBytes key(32);
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  TCipher_Chacha20Poly1305 c;
  c.SetMode(cmCTR);
  c.SetKey(key);
  c.SetIV(test::HexBytes("000000000000004a00000000"));
  TBytes skip(64, 0);
  c.Encrypt(skip);  // block 0
  TBytes data = Text(KSunscreen);
  c.Encrypt(data);
  EXPECT_EQ(test::ToHex(data),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f59"
            "3dabcd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d"
            "16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
  // The counter moved past the skipped block, one full block and the tail.
  EXPECT_EQ(ReadUInt32(c.GetIV().data(), 48), 3u);
}

// RFC 8439 section 2.8.2.
TEST(QVCipherStream, ChaCha20Poly1305Aead) {
  TBytes key(32);
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x80 + i);
  const TBytes nonce = test::HexBytes("070000004041424344454647");
  TCipher_Chacha20Poly1305 c;
  c.SetMode(cmGCM);
  c.SetKey(key);
  c.AAD = test::HexBytes("50515253c0c1c2c3c4c5c6c7");
  // 16 bytes of IV: the first 12 are the nonce.
  TBytes longIV = nonce;
  longIV.insert(longIV.end(), {9, 9, 9, 9});
  c.SetIV(longIV);
  TBytes data = Text(KSunscreen);
  c.Encrypt(data);
  EXPECT_EQ(test::ToHex(data),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fa"
            "fb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4"
            "fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116");
  const TBytes tag = c.GetTag();
  EXPECT_EQ(test::ToHex(tag), "1ae10b594f09e26a7e902ecbd0600691");

  // Decryption with the right tag restores the text; a flipped tag byte raises.
  TBytes copy = data;
  c.SetIV(nonce);
  c.SetExpectedTag(tag);
  c.Decrypt(copy);
  EXPECT_EQ(copy, Text(KSunscreen));
  TBytes bad = tag;
  bad[5] ^= 1;
  copy = data;
  c.SetExpectedTag(bad);
  try {
    c.Decrypt(copy);
    FAIL() << "corrupt tag accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Encrypted data is corrupt");
  }
  // The object stays usable.
  copy = data;
  c.SetExpectedTag(tag);
  EXPECT_NO_THROW(c.Decrypt(copy));
}

TEST(QVCipherStream, ChaCha20RefusesOtherModesAndShortNonces) {
  TCipher_Chacha20Poly1305 c;
  c.SetKey(TBytes(32, 1));
  EXPECT_THROW(c.SetIV(TBytes(11, 0)), Exception);
  EXPECT_THROW(c.SetKey(TBytes(16, 1)), Exception);
  c.SetKey(TBytes(32, 1));
  for (TCipherMode mode : {cmECB, cmCBC}) {
    c.SetMode(mode);
    TBytes data(128, 3);
    EXPECT_THROW(c.Encrypt(data), Exception);
    EXPECT_THROW(c.Decrypt(data), Exception);
    EXPECT_EQ(data, TBytes(128, 3));
  }
  c.SetMode(cmCTR);
  TBytes data(70, 3);
  EXPECT_NO_THROW(c.Encrypt(data));
}

}  // namespace
}  // namespace tvx
