// Known answers and behaviour of Blowfish, DES, Triple DES, CAST-128 and RC2.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCipherBlowfish.h"
#include "core/QVCipherCAST128.h"
#include "core/QVCipherDES.h"
#include "core/QVCipherRC2.h"
#include "tests/core/BcryptPbkdf.h"

namespace tvx {
namespace {

using test::BcryptPbkdf;
using test::ToHex;

// Sets mode and key on each call, so one object can be used for several keys in a row. Other
// settings, such as RC2's effective key bits, stay as the caller left them.
std::string EcbEncrypt(TSymmetricAlgorithm& c, const std::string& keyHex,
                       const std::string& ptHex) {
  c.SetMode(cmECB);
  c.SetKey(test::HexBytes(keyHex));
  TBytes data = test::HexBytes(ptHex);
  c.Encrypt(data);
  return ToHex(data.data(), data.size());
}

// Loads the key itself and so does not depend on an earlier EcbEncrypt.
std::string EcbDecrypt(TSymmetricAlgorithm& c, const std::string& keyHex,
                       const std::string& ctHex) {
  c.SetMode(cmECB);
  c.SetKey(test::HexBytes(keyHex));
  TBytes data = test::HexBytes(ctHex);
  c.Decrypt(data);
  return ToHex(data.data(), data.size());
}

struct TVector {
  const char* Name;
  // Refers to a class descriptor, so that a table row can name a cipher without holding an object;
  // the test loop calls Create on it.
  const TSymmetricAlgorithmClass& Class;
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// The same object encrypts and then decrypts, which also shows that a second SetKey on a used
// object works.
TEST(QVCipherLegacy, EcbKnownAnswers) {
  const TVector vectors[] = {
      {"Blowfish zero", SymmetricClass<TCipher_Blowfish>(), "0000000000000000", "0000000000000000",
       "4ef997456198dd78"},
      {"Blowfish ones", SymmetricClass<TCipher_Blowfish>(), "ffffffffffffffff", "ffffffffffffffff",
       "51866fd5b85ecb8a"},
      {"Blowfish 3000", SymmetricClass<TCipher_Blowfish>(), "3000000000000000", "1000000000000001",
       "7d856f9a613063f2"},
      {"DES", SymmetricClass<TCipher_1DES>(), "0123456789abcdef", "4e6f772069732074",
       "3fa40e8a984d4815"},
      {"DES 133457799bbcdff1", SymmetricClass<TCipher_1DES>(), "133457799bbcdff1",
       "0123456789abcdef", "85e813540f0ab405"},
      // Triple DES with K1 = K2 = K3 is single DES.
      {"3DES one key", SymmetricClass<TCipher_3DES>(),
       "0123456789abcdef0123456789abcdef0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      {"CAST-128 128 bits", SymmetricClass<TCipher_Cast128>(), "0123456712345678234567893456789a",
       "0123456789abcdef", "238b4fe5847e44b2"},
      {"CAST-128 80 bits", SymmetricClass<TCipher_Cast128>(), "01234567123456782345",
       "0123456789abcdef", "eb6a711a2c02271b"},
      {"CAST-128 40 bits", SymmetricClass<TCipher_Cast128>(), "0123456712", "0123456789abcdef",
       "7ac816d16e9b302e"},
  };
  for (const TVector& v : vectors) {
    SCOPED_TRACE(v.Name);
    auto c = v.Class.Create();
    EXPECT_EQ(EcbEncrypt(*c, v.Key, v.Plain), v.Cipher);
    EXPECT_EQ(EcbDecrypt(*c, v.Key, v.Cipher), v.Plain);
  }
}

TEST(QVCipherLegacy, Rc2KnownAnswers) {
  struct TRc2Vector {
    // The effective key length, which is independent of the length of Key: the same 16-byte key
    // appears below with 64 and with 128 bits and gives different results.
    int Bits;
    const char* Key;
    const char* Plain;
    const char* Cipher;
  };
  // 63 and 129 are not multiples of 8, so the key expansion has to mask a partial byte: 63 bits
  // fill 8 bytes with mask 7f, 129 bits fill 17 bytes with mask 01.
  const TRc2Vector vectors[] = {
      {63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
      {64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
      {64, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
      {64, "88", "0000000000000000", "61a8a244adacccf0"},
      {64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
      {64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
      {128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
      {129, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e",
       "0000000000000000", "5b78d3a43dfff1f1"},
  };
  for (const TRc2Vector& v : vectors) {
    SCOPED_TRACE(v.Key);
    TCipher_RC2 c;
    // Set before EcbEncrypt loads the key, because the RC2 key expansion depends on it.
    c.SetEffectiveKeyBits(v.Bits);
    EXPECT_EQ(EcbEncrypt(c, v.Key, v.Plain), v.Cipher);
    EXPECT_EQ(EcbDecrypt(c, v.Key, v.Cipher), v.Plain);
    // Loading a key must not replace an explicit value: the one-byte key "88" still reports 64,
    // not 8.
    EXPECT_EQ(c.GetEffectiveKeyBits(), v.Bits);
  }
}

// The effective key bits follow each key unless they were set explicitly.
TEST(QVCipherLegacy, Rc2EffectiveBitsPerKey) {
  const std::string key16 = "88bca90e90875a7f0f79c384627bafb2";
  TCipher_RC2 c;
  // 0 stands for "not set": no key has been loaded and no explicit value given. After the 5-byte
  // key below the getter reports 5 * 8 = 40.
  EXPECT_EQ(c.GetEffectiveKeyBits(), 0);
  EcbEncrypt(c, "0102030405", "0000000000000000");
  EXPECT_EQ(c.GetEffectiveKeyBits(), 40);
  // A 16-byte key on the same object runs with 128 bits, as a fresh object does.
  EXPECT_EQ(EcbEncrypt(c, key16, "0000000000000000"), "2269552ab0f85ca6");
  EXPECT_EQ(c.GetEffectiveKeyBits(), 128);

  // From here on the explicit value wins over the key length, so the 16-byte key gives the 64-bit
  // answer of Rc2KnownAnswers.
  c.SetEffectiveKeyBits(64);
  EXPECT_EQ(EcbEncrypt(c, key16, "0000000000000000"), "1a807d272bbe5db1");
  // There is no published answer for this combination, so a new object with the same setting
  // supplies it. Equality shows that the earlier keys left nothing behind.
  EXPECT_EQ(EcbEncrypt(c, "0102030405", "0000000000000000"), [] {
    TCipher_RC2 d;
    d.SetEffectiveKeyBits(64);
    return EcbEncrypt(d, "0102030405", "0000000000000000");
  }());
  EXPECT_EQ(c.GetEffectiveKeyBits(), 64);
  // Setting 0 returns to following the key, and the 128-bit result comes back.
  c.SetEffectiveKeyBits(0);
  EXPECT_EQ(EcbEncrypt(c, key16, "0000000000000000"), "2269552ab0f85ca6");
  // The values just outside the accepted range: 1024 bits is RC2's maximum, and 0 is valid as the
  // reset.
  EXPECT_THROW(c.SetEffectiveKeyBits(1025), EArgumentOutOfRangeException);
  EXPECT_THROW(c.SetEffectiveKeyBits(-1), EArgumentOutOfRangeException);
}

// RFC 2144 B.2: a million rounds of encrypting two keys with each other exercise every
// S-box entry.
TEST(QVCipherLegacy, Cast128MaintenanceTest) {
  TBytes a = test::HexBytes("0123456712345678234567893456789a");
  TBytes b = a;
  // Two objects keep the two key schedules apart. The mode is set once and has to survive the
  // million SetKey calls.
  TCipher_Cast128 ca, cb;
  ca.SetMode(cmECB);
  cb.SetMode(cmECB);
  // The order matters: a is encrypted under b first, and b is then encrypted under the new a. The
  // 16 bytes are two ECB blocks, written in place.
  for (int i = 0; i < 1000000; ++i) {
    cb.SetKey(b);
    cb.Encrypt(a.data(), a.data(), 16);
    ca.SetKey(a);
    ca.Encrypt(b.data(), b.data(), 16);
  }
  EXPECT_EQ(ToHex(a.data(), a.size()), "eea9d0a249fd3ba6b3436fb89d6dca92");
  EXPECT_EQ(ToHex(b.data(), b.size()), "b2c95eb00c31ad7180ac05b8e83d696e");
}

// CAST-128 uses 12 rounds for keys up to 80 bits and 16 above that. 10 bytes are exactly 80 bits;
// 11 bytes are 88 and switch to 16.
TEST(QVCipherLegacy, Cast128Rounds) {
  TCipher_Cast128 c;
  c.SetKey(test::HexBytes("01234567123456782345"));
  EXPECT_EQ(c.GetRounds(), 12);
  c.SetKey(test::HexBytes("0123456712345678234567"));
  EXPECT_EQ(c.GetRounds(), 16);
}

TEST(QVCipherLegacy, TripleDesShortKeyIsK1K2K1) {
  const std::string k1 = "0123456789abcdef", k2 = "fedcba9876543210";
  TCipher_3DES two, three;
  const std::string plain = "4e6f77206973207468652074696d6520666f7220616c6c20";
  TBytes iv = test::HexBytes("1234567890abcdef");
  // Loads key and IV before each run, so the object "three" can be used twice without the chain of
  // its first run getting into the second.
  auto run = [&](TCipher_3DES& c, const std::string& key) {
    c.SetKey(test::HexBytes(key));
    c.SetIV(iv);
    TBytes d = test::HexBytes(plain);
    c.Encrypt(d);
    return ToHex(d.data(), d.size());
  };
  const std::string a = run(two, k1 + k2), b = run(three, k1 + k2 + k1);
  EXPECT_EQ(a, b);
  // With K3 = K2 the last two steps cancel out and single DES under K1 remains. The result must
  // differ, which proves that the third key is really used.
  EXPECT_NE(a, run(three, k1 + k2 + k2));
}

// BlowfishLE is Blowfish with the bytes of each 4-byte half reversed before and after.
TEST(QVCipherLegacy, BlowfishLittleEndianHalves) {
  const TBytes key = test::HexBytes("0123456789abcdeff0e1d2c3b4a59687");
  TCipher_Blowfish be;
  TCipher_BlowfishLE le;
  be.SetMode(cmECB);
  le.SetMode(cmECB);
  be.SetKey(key);
  le.SetKey(key);
  TBytes data = test::HexBytes("00112233445566778899aabbccddeeff");
  TBytes swapped = data;
  // Turns 00 11 22 33 into 33 22 11 00. The same loop after be.Encrypt undoes the order, so both
  // buffers can be compared directly.
  for (size_t i = 0; i < swapped.size(); i += 4) ReverseBytes(swapped.data(), i, 4);
  le.Encrypt(data);
  be.Encrypt(swapped);
  for (size_t i = 0; i < swapped.size(); i += 4) ReverseBytes(swapped.data(), i, 4);
  EXPECT_EQ(data, swapped);
  le.Decrypt(data);
  EXPECT_EQ(ToHex(data.data(), data.size()), "00112233445566778899aabbccddeeff");
}

// ExpandState mixes key and salt into the tables, ExpandZeroState mixes in a key alone; both build
// on what the tables already hold.
TEST(QVCipherLegacy, BlowfishExpandState) {
  TCipher_BlowfishLE c;
  const TBytes key = test::HexBytes("70617373776f7264");
  EXPECT_THROW(c.ExpandState(key, test::HexBytes("010203040506")), Exception);
  EXPECT_THROW(c.ExpandState(key, TBytes{}), Exception);
  // Looks at the message only. That the call throws at all is already checked above, so no failure
  // branch is needed here.
  try {
    c.ExpandState(key, test::HexBytes("010203040506"));
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid Initialization Vector");
  }
  // The refused salts must not leave a half-keyed object behind.
  EXPECT_FALSE(c.IsInitialized());
  const TBytes salt = test::HexBytes("000102030405060708090a0b0c0d0e0f");
  c.ExpandState(key, salt);
  EXPECT_TRUE(c.IsInitialized());
  // The IV becomes the encryption of the zero block.
  TBytes zero(8, 0);
  c.SetMode(cmECB);
  // Encrypts in place, so zero now holds E(zero block), the value the IV is compared with.
  c.Encrypt(zero);
  EXPECT_EQ(c.GetIV(), zero);
  // Deterministic: the same expansions give the same tables.
  TCipher_BlowfishLE d;
  d.ExpandState(key, salt);
  // The key goes first and the salt second on both objects. Swapping the two on one of them would
  // give other tables, since each expansion starts from the result of the last.
  d.ExpandZeroState(key);
  d.ExpandZeroState(salt);
  c.ExpandZeroState(key);
  c.ExpandZeroState(salt);
  d.SetMode(cmECB);
  TBytes x = test::HexBytes("4f72706865616e4265686f6c64657253"), y = x;
  c.Encrypt(x);
  d.Encrypt(y);
  EXPECT_EQ(x, y);
  TCipher_BlowfishLE fresh;
  fresh.SetMode(cmECB);
  fresh.SetIV(
      test::HexBytes("0102030405060708"));  // not yet keyed: the IV still becomes E(zero block)
  // The earlier SetIV must not influence the expansion or survive it.
  fresh.ExpandState(key, salt);
  TBytes freshZero(8, 0);
  fresh.Encrypt(freshZero);
  EXPECT_EQ(fresh.GetIV(), freshZero);
  TBytes z = test::HexBytes("4f72706865616e4265686f6c64657253");
  fresh.Encrypt(z);
  // c went through two more ExpandZeroState calls than fresh, so equal output would mean that
  // those calls changed nothing.
  EXPECT_NE(z, x);
}

TEST(QVCipherLegacy, BcryptPbkdfKnownAnswer) {
  const TBytes key = BcryptPbkdf("password", TBytes{'s', 'a', 'l', 't'}, 32, 4);
  EXPECT_EQ(ToHex(key.data(), key.size()),
            "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9");
}

TEST(QVCipherLegacy, SizesAndErrors) {
  struct TSizes {
    const TSymmetricAlgorithmClass& Class;
    // MinBits and MaxBits count bits, DefaultKey counts bytes: Blowfish's 448 bits are its default
    // of 56 bytes.
    int Block, Context, MinBits, MaxBits, DefaultKey;
  };
  const TSizes sizes[] = {
      {SymmetricClass<TCipher_Blowfish>(), 8, 4168, 32, 448, 56},
      {SymmetricClass<TCipher_BlowfishLE>(), 8, 4168, 32, 448, 56},
      {SymmetricClass<TCipher_1DES>(), 8, 256, 64, 64, 8},
      {SymmetricClass<TCipher_3DES>(), 8, 768, 128, 192, 24},
      {SymmetricClass<TCipher_Cast128>(), 8, 128, 40, 128, 16},
      {SymmetricClass<TCipher_RC2>(), 8, 128, 8, 1024, 128},
  };
  for (const TSizes& s : sizes) {
    auto c = s.Class.Create();
    SCOPED_TRACE(c->ClassName());
    EXPECT_EQ(c->GetBlockSize(), s.Block);
    EXPECT_EQ(c->GetContextSize(), s.Context);
    EXPECT_EQ(c->GetLegalKeySizes().MinSize, s.MinBits);
    EXPECT_EQ(c->GetLegalKeySizes().MaxSize, s.MaxBits);
    EXPECT_EQ(c->GetKeySize(), s.DefaultKey);
    // GCM is defined for 16-byte blocks, and these ciphers have 8-byte ones.
    EXPECT_THROW(c->SetMode(cmGCM), Exception);
    // A key one byte too long is refused and leaves the object cleared.
    TBytes tooLong(static_cast<size_t>(s.MaxBits / 8 + 1), 1);
    try {
      c->SetKey(tooLong);
      ADD_FAILURE() << "long key accepted";
    } catch (const Exception& e) {
      // The message has to name the class, so that a caller can tell which cipher refused the key.
      EXPECT_NE(e.Message.find(c->ClassName()), std::string::npos) << e.Message;
    }
    EXPECT_FALSE(c->IsInitialized());
    // CBC and CTR round trips.
    for (TCipherMode mode : {cmCBC, cmCTR}) {
      c->SetMode(mode);
      // The shortest legal key, for example 1 byte for RC2 and 16 for Triple DES. It also shows
      // that the object recovers from the refused key above.
      c->SetKey(TBytes(static_cast<size_t>(s.MinBits / 8), 0x5A));
      const TBytes iv = test::HexBytes("0011223344556677");
      c->SetIV(iv);
      // 40 bytes are five whole blocks. The fill pattern wraps at 256: index 37 gives 259, stored
      // as 3.
      TBytes data(40);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
      const TBytes plain = data;
      c->Encrypt(data);
      EXPECT_NE(data, plain);
      // Only the IV is set again; the key schedule stays valid from the encryption.
      c->SetIV(iv);
      c->Decrypt(data);
      EXPECT_EQ(data, plain);
    }
  }
  TCipher_3DES des3;
  // 20 bytes lie between the two legal lengths of 16 and 24, so a check of minimum and maximum
  // alone would let them through.
  EXPECT_THROW(des3.SetKey(TBytes(20, 1)), Exception);
  TCipher_1DES des;
  EXPECT_THROW(des.SetKey(TBytes(7, 1)), Exception);
}

}  // namespace
}  // namespace tvx
