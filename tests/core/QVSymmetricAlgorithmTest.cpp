// The cipher base: key sizes and their messages, IV handling, the mode engines' rules,
// ICryptoTransform, random keys and IVs. Uses AES and small test ciphers with other sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCipher.h"
#include "core/QVSymmetricAlgorithm.h"

namespace tvx {
namespace {

// An invertible byte-wise block "cipher" with configurable sizes: byte i += key[i mod len].
template <int32_t Block, int32_t MinBits, int32_t MaxBits, int32_t Skip>
class TToyCipher : public TSymmetricAlgorithm {
 public:
  TToyCipher() : TSymmetricAlgorithm(StaticInfo()) {}
  static TCipherInfo StaticInfo() { return {Block, 64, TKeySizes{MaxBits, MinBits, Skip}}; }
  static const char* StaticClassName() { return "TToyCipher"; }
  const char* ClassName() const noexcept override { return StaticClassName(); }
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override {
    BeginInitKey(Key.size());
    K.assign(Key.begin(), Key.end());
    EndInitKey(AIV);
  }
  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t) override {
    for (int32_t i = 0; i < Block; ++i) Data[WordIndex * 4 + i] += K[i % K.size()] + i;
  }
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t) override {
    for (int32_t i = 0; i < Block; ++i) Data[WordIndex * 4 + i] -= K[i % K.size()] + i;
  }
  TBytes K;
};
using TToy8 = TToyCipher<8, 128, 192, 64>;
using TToySkip0 = TToyCipher<8, 64, 128, 0>;
using TToy64 = TToyCipher<64, 128, 128, 0>;

// A key-stream cipher presenting 32-byte blocks with no IV (OutputBlockSize 1); a positive
// Count processes only that many bytes.
class TToyStream : public TSymmetricAlgorithm {
 public:
  TToyStream() : TSymmetricAlgorithm({32, 0, TKeySizes{128, 40, 8}}) {}
  const char* ClassName() const noexcept override { return "TToyStream"; }
  size_t OutputBlockSize() const override { return 1; }
  void InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) override {
    BeginInitKey(Key.size());
    Pos = 0;
    EndInitKey(AIV);
  }
  void EncodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override {
    const size_t n = Count == 0 ? 32 : Count;
    for (size_t i = 0; i < n; ++i) Data[WordIndex * 4 + i] ^= static_cast<uint8_t>(Pos++ * 7 + 1);
  }
  void DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) override {
    EncodeBlock(Data, WordIndex, Count);
  }
  uint32_t Pos = 0;
};

TEST(QVSymmetricAlgorithm, MessagesOfTheBaseRules) {
  const TBytes key16(16, 7);
  struct {
    const char* What;
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {"encrypt before key",
       [] {
         TCipher_Rijndael c;
         TBytes b(16);
         c.Encrypt(b);
       },
       "TCipher_Rijndael is not initialized. Set Key first"},
      {"decrypt before key",
       [] {
         TToy8 c;
         TBytes b(8);
         c.Decrypt(b);
       },
       "TToyCipher is not initialized. Set Key first"},
      {"illegal key size",
       [] {
         TToy8 c;
         c.SetKey(TBytes(20, 1));
       },
       "Length from Encryption key is invalid.\r\nKeysize for TToyCipher must be 16-24 bytes"},
      {"IV of 0 bytes",
       [&] {
         TToy8 c;
         c.SetKey(key16);
         c.SetIV(TBytes{});
       },
       "Invalid Initialization Vector"},
      {"IV above the block size",
       [&] {
         TToy8 c;
         c.SetKey(key16);
         c.SetIV(TBytes(9, 1));
       },
       "Invalid Initialization Vector"},
      {"GCM on an 8-byte block",
       [] {
         TToy8 c;
         c.SetMode(cmGCM);
       },
       "GCM supports only symmetric block ciphers whose block size is 128 bits"},
      {"tag outside GCM",
       [&] {
         TCipher_Rijndael c;
         c.SetKey(key16);
         c.GetTag();
       },
       "GCM mode must be used"},
      {"GCM decryption without an expected tag",
       [&] {
         TCipher_Rijndael c;
         c.SetMode(cmGCM);
         c.SetKey(key16);
         c.SetIV(TBytes(12, 0));
         TBytes b(5);
         c.Decrypt(b);
       },
       "Encrypted data is corrupt"},
      {"ECB over a partial block of a block cipher",
       [&] {
         TCipher_Rijndael c;
         c.SetMode(cmECB);
         c.SetKey(key16);
         TBytes b(20);
         c.Encrypt(b);
       },
       "Data length for TCipher_Rijndael in ECB mode must be a multiple of 16 bytes"},
      {"transform without a direction",
       [&] {
         TCipher_Rijndael c;
         c.SetKey(key16);
         TBytes b(16);
         static_cast<ICryptoTransform&>(c).TransformBlock(b, 0, 16);
       },
       "TCipher_Rijndael has no transform direction. Call CreateEncryptor or CreateDecryptor "
       "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::MessageOf(c.Call), c.Message) << c.What;

  // The 64-byte block passes the GCM block-size rule.
  TToy64 big;
  EXPECT_NO_THROW(big.SetMode(cmGCM));
  EXPECT_EQ(big.GetMode(), cmGCM);
}

TEST(QVSymmetricAlgorithm, LegalKeySizes) {
  TToy8 c;  // 128..192 step 64
  struct {
    int32_t Bits;
    bool Legal;
  } cases[] = {{128, true}, {192, true}, {160, false}, {256, false},
               {64, false}, {0, false},  {-64, false}};
  for (const auto& k : cases) EXPECT_EQ(c.IsLegalKeySize(k.Bits), k.Legal) << k.Bits;
  TToySkip0 z;  // 64..128 step 0: only 64 (and it must not loop)
  for (const auto& k : {std::pair{64, true}, {128, false}, {96, false}, {0, false}})
    EXPECT_EQ(z.IsLegalKeySize(k.first), k.second) << k.first;
  EXPECT_NO_THROW(z.SetKey(TBytes(8, 1)));
  EXPECT_THROW(z.SetKey(TBytes(16, 1)), Exception);
  TCipher_Rijndael aes;
  for (int32_t bits : {128, 192, 256}) EXPECT_TRUE(aes.IsLegalKeySize(bits));
  for (int32_t bits : {0, 64, 160, 224, 320}) EXPECT_FALSE(aes.IsLegalKeySize(bits));
  EXPECT_EQ(aes.GetKeySize(), 32);
  aes.SetKey(TBytes(24, 1));
  EXPECT_EQ(aes.GetKeySize(), 24);

  // A failed key setup leaves the object cleared and not initialised.
  aes.SetKey(TBytes(16, 1));
  EXPECT_TRUE(aes.IsInitialized());
  EXPECT_THROW(aes.SetKey(TBytes(17, 1)), Exception);
  EXPECT_FALSE(aes.IsInitialized());
  TBytes b(16);
  EXPECT_THROW(aes.Encrypt(b), Exception);
}

TEST(QVSymmetricAlgorithm, IVHandling) {
  const TBytes key(16, 3), iv = test::HexBytes("000102030405060708090a0b0c0d0e0f");
  TCipher_Rijndael c;
  c.SetIV(iv);
  c.SetKey(key);
  EXPECT_EQ(c.GetIV(), TBytes(16, 0)) << "SetKey clears the IV";
  EXPECT_EQ(c.GetChain(), TBytes(16, 0));
  c.SetIV(iv);
  EXPECT_EQ(c.GetIV(), iv);
  EXPECT_EQ(c.GetChain(), iv);
  c.SetKey(key);
  c.SetIV(TBytes(iv.begin(), iv.begin() + 8));
  EXPECT_EQ(test::ToHex(c.GetIV()), "00010203040506070000000000000000");
  c.SetIV(test::HexBytes("ffeeddccbbaa99887766"), 2, 3);
  EXPECT_EQ(test::ToHex(c.GetIV()), "ddccbb03040506070000000000000000");
  EXPECT_THROW(c.SetIV(iv, 10, 8), EArgumentOutOfRangeException);

  // ClearIV zeroes IV, chain and tag and keeps the key.
  c.SetIV(iv);
  c.ClearIV();
  EXPECT_EQ(c.GetIV(), TBytes(16, 0));
  EXPECT_EQ(c.GetChain(), TBytes(16, 0));
  EXPECT_TRUE(c.IsInitialized());

  // A stream cipher without IV accepts an empty IV and changes nothing.
  TToyStream s;
  s.SetKey(TBytes(5, 1));
  EXPECT_NO_THROW(s.SetIV(TBytes{}));
  EXPECT_EQ(s.GetIV(), TBytes(32, 0));

  // IncrementCounter: bytes 1..15 as one big-endian number; byte 0 never changes.
  c.SetIV(TBytes(16, 0xFF));
  c.IncrementCounter();
  EXPECT_EQ(test::ToHex(c.GetIV()), "ff000000000000000000000000000000");
  c.SetIV(test::HexBytes("000000000000000000000000000000fe"));
  c.IncrementCounter();
  c.IncrementCounter();
  EXPECT_EQ(test::ToHex(c.GetIV()), "00000000000000000000000000000100");
}

// Every cipher answers GetInfo and ClassName as its class reference does.
TEST(QVSymmetricAlgorithm, InfoAndNameOfEveryCipher) {
  const TSymmetricAlgorithmClass* classes[] = {&SymmetricClass<TCipher_Rijndael>(),
                                               &SymmetricClass<TCipher_Blowfish>(),
                                               &SymmetricClass<TCipher_BlowfishLE>(),
                                               &SymmetricClass<TCipher_Cast128>(),
                                               &SymmetricClass<TCipher_Chacha20Poly1305>(),
                                               &SymmetricClass<TCipher_1DES>(),
                                               &SymmetricClass<TCipher_3DES>(),
                                               &SymmetricClass<TCipher_RC2>(),
                                               &SymmetricClass<TCipher_RC4>()};
  for (const TSymmetricAlgorithmClass* cls : classes) {
    SCOPED_TRACE(cls->ClassName());
    const TCipherInfo want = cls->GetInfo();
    std::unique_ptr<TSymmetricAlgorithm> c = cls->Create();
    int32_t block = -1, context = -1;
    TKeySizes sizes;
    c->GetInfo(block, context, sizes);
    EXPECT_GT(block, 0);
    EXPECT_EQ(block, want.BlockSize);
    EXPECT_EQ(context, want.ContextSize);
    EXPECT_EQ(sizes.MinSize, want.KeySizes.MinSize);
    EXPECT_EQ(sizes.MaxSize, want.KeySizes.MaxSize);
    EXPECT_EQ(sizes.SkipSize, want.KeySizes.SkipSize);
    EXPECT_STREQ(c->ClassName(), cls->ClassName());
  }
}

// InitKey with a pointer into the object's own IV leaves a zero IV.
TEST(QVSymmetricAlgorithm, InitKeyWithItsOwnIV) {
  TCipher_Rijndael c;
  c.SetKey(TBytes(16, 3));
  c.SetIV(test::HexBytes("000102030405060708090a0b0c0d0e0f"));
  c.InitKey(TBytes(16, 3), c.GetIV().data());
  EXPECT_EQ(c.GetIV(), TBytes(16, 0));
  EXPECT_EQ(c.GetChain(), TBytes(16, 0));
}

TEST(QVSymmetricAlgorithm, CbcPartialLastBlockRule) {
  const TBytes key = test::HexBytes("2b7e151628aed2a6abf7158809cf4f3c"),
               iv = test::HexBytes("000102030405060708090a0b0c0d0e0f");
  TBytes plain(20);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 11 + 5);

  TCipher_Rijndael cbc;
  cbc.SetKey(key);
  cbc.SetIV(iv);
  TBytes buf = plain;
  cbc.Encrypt(buf);
  const TBytes chainAfterEncrypt = cbc.GetChain();

  // Independent computation with ECB: C0 = E(P0 ^ IV); tail = P ^ E(C0); chain = C0 ^ E(C0).
  TCipher_Rijndael ecb;
  ecb.SetMode(cmECB);
  ecb.SetKey(key);
  TBytes c0(plain.begin(), plain.begin() + 16);
  for (size_t i = 0; i < 16; ++i) c0[i] ^= iv[i];
  ecb.Encrypt(c0);
  TBytes ek = c0;
  ecb.Encrypt(ek);
  TBytes expected = c0;
  for (size_t i = 0; i < 4; ++i) expected.push_back(plain[16 + i] ^ ek[i]);
  TBytes expectedChain(16);
  for (size_t i = 0; i < 16; ++i) expectedChain[i] = c0[i] ^ ek[i];
  EXPECT_EQ(test::ToHex(buf), test::ToHex(expected));
  EXPECT_EQ(test::ToHex(chainAfterEncrypt), test::ToHex(expectedChain));

  cbc.SetIV(iv);
  cbc.Decrypt(buf);
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(cbc.GetChain(), chainAfterEncrypt) << "both directions leave the same chain";

  // A tail-only message: key stream from the chain.
  TToy8 toy;
  toy.SetKey(TBytes(16, 9));
  toy.SetIV(TBytes(8, 1));
  TBytes tail = {1, 2, 3};
  toy.Encrypt(tail);
  toy.SetIV(TBytes(8, 1));
  toy.Decrypt(tail);
  EXPECT_EQ(tail, (TBytes{1, 2, 3}));
}

TEST(QVSymmetricAlgorithm, EcbAndCtrRules) {
  // ECB with whole blocks of an 8-byte block cipher; a partial block raises before any byte
  // is touched.
  TToy8 toy;
  toy.SetMode(cmECB);
  toy.SetKey(TBytes(16, 2));
  TBytes b(16, 0x10);
  toy.Encrypt(b);
  toy.Decrypt(b);
  EXPECT_EQ(b, TBytes(16, 0x10));
  TBytes odd(13, 0x10);
  EXPECT_THROW(toy.Encrypt(odd), Exception);
  EXPECT_THROW(toy.Decrypt(odd), Exception);
  EXPECT_EQ(odd, TBytes(13, 0x10));

  // A stream cipher keeps its tail rule in ECB: the tail goes through EncodeBlock with Count.
  TToyStream s;
  s.SetMode(cmECB);
  s.SetKey(TBytes(5, 1));
  TBytes stream(45, 0);
  s.Encrypt(stream);
  EXPECT_EQ(s.Pos, 45u);
  for (size_t i = 0; i < stream.size(); ++i)
    EXPECT_EQ(stream[i], static_cast<uint8_t>(i * 7 + 1)) << i;

  // CTR over 20 bytes advances the counter by two blocks and decrypts with the same IV.
  TCipher_Rijndael ctr;
  ctr.SetMode(cmCTR);
  ctr.SetKey(TBytes(16, 4));
  ctr.SetIV(TBytes(16, 0));
  TBytes data(20, 0x33);
  ctr.Encrypt(data);
  EXPECT_EQ(test::ToHex(ctr.GetIV()), "00000000000000000000000000000002");
  ctr.SetIV(TBytes(16, 0));
  ctr.Decrypt(data);
  EXPECT_EQ(data, TBytes(20, 0x33));
}

TEST(QVSymmetricAlgorithm, TransformsAndRanges) {
  const TBytes key(16, 5), iv(16, 6);
  TBytes plain(40);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  TCipher_Rijndael ref;
  ref.SetKey(key);
  ref.SetIV(iv);
  TBytes expected = plain;
  ref.Encrypt(expected);

  TCipher_Rijndael c;
  c.SetKey(key);
  c.SetIV(iv);
  ICryptoTransform& enc = c.CreateEncryptor();
  TBytes buf = plain;
  enc.TransformBlock(buf, 0, 16);
  TBytes out(30, 0);
  EXPECT_EQ(enc.TransformBlockWithOutput(buf, 16, 16, out, 2), 16u);
  enc.TransformFinalBlock(buf, 32, 8);  // no reset: CBC continues from the chain
  EXPECT_EQ(test::ToHex(buf.data(), 16), test::ToHex(expected.data(), 16));
  EXPECT_EQ(test::ToHex(out.data() + 2, 16), test::ToHex(expected.data() + 16, 16));
  EXPECT_EQ(enc.OutputBlockSize(), 16u);

  // The last CreateEncryptor/CreateDecryptor call decides for every reference.
  c.SetIV(iv);
  ICryptoTransform& dec = c.CreateDecryptor();
  TBytes cipher = expected;
  enc.TransformBlock(cipher, 0, 40);  // enc now decrypts as well
  EXPECT_EQ(cipher, plain);
  c.SetIV(iv);
  cipher = expected;
  dec.TransformFinalBlock(cipher, 0, 40);
  EXPECT_EQ(cipher, plain);
  dec.SetIV(iv, 0, 16);
  EXPECT_EQ(c.GetIV(), iv);

  // Ranges outside the buffers raise and leave them alone.
  TBytes small(8, 1);
  EXPECT_THROW(c.EncryptRange(small, 4, 8, small, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(c.DecryptRange(plain, 0, 16, small, 0), EArgumentOutOfRangeException);
  EXPECT_EQ(small, TBytes(8, 1));

  // EncryptAndReset: the next message starts from the IV again.
  c.SetIV(iv);
  TBytes a = plain, b = plain;
  c.EncryptAndReset(a.data(), a.size());
  c.EncryptAndReset(b.data(), b.size());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, expected);
  // Encrypt from one pointer to another.
  c.SetIV(iv);
  TBytes dst(40);
  c.Encrypt(plain.data(), dst.data(), plain.size());
  EXPECT_EQ(dst, expected);
}

TEST(QVSymmetricAlgorithm, GeneratedKeysAndIVs) {
  TCipher_Rijndael a, b;
  a.GenerateKey();
  b.GenerateKey();
  EXPECT_TRUE(a.IsInitialized());
  EXPECT_EQ(a.GetKeySize(), 32);
  a.GenerateIV();
  b.GenerateIV();
  EXPECT_NE(a.GetIV(), b.GetIV());
  EXPECT_NE(a.GetIV(), TBytes(16, 0));
  // Different keys give different cipher texts of the same block under the same IV.
  a.SetIV(TBytes(16, 0));
  b.SetIV(TBytes(16, 0));
  TBytes x(16, 0), y(16, 0);
  a.Encrypt(x);
  b.Encrypt(y);
  EXPECT_NE(x, y);
  // The key length follows KeySize.
  TCipher_Rijndael c;
  c.SetKey(TBytes(16, 0));
  c.GenerateKey();
  EXPECT_EQ(c.GetKeySize(), 16);
  // SystemRandomBytes fills large requests completely.
  TBytes big(100000, 0);
  SystemRandomBytes(big.data(), big.size());
  size_t zeros = 0;
  for (uint8_t v : big) zeros += v == 0;
  EXPECT_LT(zeros, 1000u);
}

}  // namespace
}  // namespace tvx
