// AES in ECB, CBC, CTR and GCM against FIPS 197, SP 800-38A and the GCM submission's test
// cases, on the portable path and (where the CPU has them) the AES-NI and VAES paths.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCipher.h"

namespace tvx {
namespace {

// Chooses path and mode before the key, so the key is loaded under the path being tested. IV, AAD
// and expected tag are left to the caller, who owns the object.
std::unique_ptr<TCipher_Rijndael> MakeAes(TAesPath path, TCipherMode mode, const TBytes& key) {
  auto c = std::make_unique<TCipher_Rijndael>();
  c->SetPath(path);
  c->SetMode(mode);
  c->SetKey(key);
  return c;
}

// The calls in this file pass false to get a portable reference object; true would take the best
// path of the CPU. A TAesPath argument picks the overload above.
std::unique_ptr<TCipher_Rijndael> MakeAes(bool hw, TCipherMode mode, const TBytes& key) {
  return MakeAes(hw ? TCipher_Rijndael::BestPath() : apPortable, mode, key);
}

// Used as the suffix of the test names, where googletest accepts only letters, digits and
// underscores and wants each name to be unique.
const char* AesPathName(TAesPath p) {
  return p == apVaes ? "Vaes" : p == apAesNi ? "AesNi" : "Portable";
}

// Runs each test below once per code path. The portable path is a parameter too, so it faces the
// same known answers as the hardware paths.
class RijndaelPaths : public ::testing::TestWithParam<TAesPath> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test has to ask again whether the
    // CPU has the instructions.
    if (!TCipher_Rijndael::PathAvailable(GetParam()))
      GTEST_SKIP() << (GetParam() == apVaes ? "CPU has no VAES/VPCLMULQDQ/AVX2"
                                            : "CPU has no AES-NI/PCLMULQDQ");
  }
  TAesPath Hw() const { return GetParam(); }
};

TEST_P(RijndaelPaths, Fips197KnownAnswers) {
  const TBytes pt = test::HexBytes("00112233445566778899aabbccddeeff");
  struct {
    const char* Key;
    const char* Ct;
    // AES uses the number of 32-bit key words plus 6: 4 + 6 = 10, 6 + 6 = 12 and 8 + 6 = 14.
    int32_t Rounds;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    auto aes = MakeAes(Hw(), cmECB, test::HexBytes(c.Key));
    EXPECT_EQ(aes->GetRounds(), c.Rounds);
    TBytes buf = pt;
    aes->Encrypt(buf);
    EXPECT_EQ(test::ToHex(buf), c.Ct);
    aes->Decrypt(buf);
    EXPECT_EQ(buf, pt);
    // Many blocks at once (the hardware path works on several blocks in parallel).
    TBytes many;
    // 19 is not a multiple of 2, 4, 8 or 16, so after any such group of parallel blocks some are
    // left over for the code that handles the rest.
    for (int i = 0; i < 19; ++i) many.insert(many.end(), pt.begin(), pt.end());
    aes->Encrypt(many);
    // ECB encrypts equal blocks to equal results, so the single-block answer holds at each of the
    // 19 positions. A failure prints the index of the block.
    for (int i = 0; i < 19; ++i)
      EXPECT_EQ(test::ToHex(TBytes(many.begin() + 16 * i, many.begin() + 16 * i + 16)), c.Ct) << i;
  }
}

// Four blocks, 64 bytes, shared by the nine key and mode combinations below.
const char* kSp800Plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc119"
    "1a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST_P(RijndaelPaths, Sp800_38A) {
  struct {
    const char* Key;
    TCipherMode Mode;
    // Empty for ECB. SetIV raises on an empty array, so the test skips the call for these rows.
    const char* IV;
    const char* Ct;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", cmECB, "",
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3"
       "ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {"2b7e151628aed2a6abf7158809cf4f3c", cmCBC, "000102030405060708090a0b0c0d0e0f",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e"
       "222295163ff1caa1681fac09120eca307586e1a7"},
      {"2b7e151628aed2a6abf7158809cf4f3c", cmCTR, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f0902"
       "0db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", cmECB, "",
       "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2f"
       "ace6444e9a4b41ba738d6c72fb16691603c18e0e"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", cmCBC,
       "000102030405060708090a0b0c0d0e0f",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac"
       "3df102e008b0e27988598881d920a9e64f5615cd"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", cmCTR,
       "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d66"
       "5620abf74f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", cmECB, "",
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1"
       "beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", cmCBC,
       "000102030405060708090a0b0c0d0e0f",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e263"
       "04231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", cmCTR,
       "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba"
       "2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  const TBytes pt = test::HexBytes(kSp800Plain);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " mode " + std::to_string(c.Mode));
    auto aes = MakeAes(Hw(), c.Mode, test::HexBytes(c.Key));
    const TBytes iv = test::HexBytes(c.IV);
    if (!iv.empty()) aes->SetIV(iv);
    TBytes buf = pt;
    aes->Encrypt(buf);
    EXPECT_EQ(test::ToHex(buf), c.Ct);
    // Encryption has moved the chain or the counter on; decryption has to start from the original
    // IV.
    if (!iv.empty()) aes->SetIV(iv);
    aes->Decrypt(buf);
    EXPECT_EQ(buf, pt);

    // Split over two calls: CBC continues from Chain, CTR from the counter in IV.
    if (!iv.empty()) aes->SetIV(iv);
    buf = pt;
    // The arguments are source, offset, byte count, destination and offset. One block and then
    // three must give the same bytes as a single call, which fails if the first call does not
    // leave the right chain or counter behind.
    aes->EncryptRange(buf, 0, 16, buf, 0);
    aes->EncryptRange(buf, 16, 48, buf, 16);
    EXPECT_EQ(test::ToHex(buf), c.Ct);
    // Output to another buffer leaves the input alone.
    if (!iv.empty()) aes->SetIV(iv);
    // 64 bytes written at offset 3 end at 67, inside the 70 bytes. The odd offset also makes the
    // destination start off a block boundary.
    TBytes out(70, 0xEE);
    aes->DecryptRange(buf, 0, 64, out, 3);
    EXPECT_EQ(TBytes(out.begin() + 3, out.begin() + 67), pt);
    EXPECT_EQ(test::ToHex(buf), c.Ct);
  }
}

struct TGcmCase {
  // The number in the GCM submission, used for messages. It is not the index in kGcmCases, and 100
  // is a number of this table's own.
  int Number;
  const char* Key;
  const char* IV;
  const char* Plain;
  const char* AAD;
  const char* Cipher;
  const char* Tag;
};

const char* kP3 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
    "49a6b525b16aedf5aa0de657ba637b391aafd255";
// kP3 without its last 4 bytes: 60 bytes, so the last block is a partial one of 12.
const char* kP4 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
    "49a6b525b16aedf5aa0de657ba637b39";
// 20 bytes, one whole GHASH block and a partial one of 4 that has to be padded with zeros.
const char* kA = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char* kK128 = "feffe9928665731c6d6a8f9467308308";
// The first 8 bytes of kK128 appended to kK128; kK256 is kK128 twice.
const char* kK192 = "feffe9928665731c6d6a8f9467308308feffe9928665731c";
const char* kK256 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";

// The IVs cover both ways to the first counter block: 12 bytes are used directly with 00000001
// appended, while 8 or 16 bytes go through GHASH. Tests below pick rows by position, where index 3
// is case 4, so new rows belong at the end.
const TGcmCase kGcmCases[] = {
    {1, "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {2, "00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {3, kK128, "cafebabefacedbaddecaf888", kP3, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
     "ac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {4, kK128, "cafebabefacedbaddecaf888", kP4, kA,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
     "ac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {5, kK128, "cafebabefacedbad", kP4, kA,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544"
     "d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {7, "000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "cd33b28ac773f74ba00ed1f312572435"},
    {8, "000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "98e7247c07f0fe411c267e4384b0f600",
     "2ff58d80033927ab8ef4d4587514f0fb"},
    {9, kK192, "cafebabefacedbaddecaf888", kP3, "",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18"
     "c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {10, kK192, "cafebabefacedbaddecaf888", kP4, kA,
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18"
     "c84a3f4718e2448b2fe324d9ccda2710",
     "2519498e80f1478f37ba55bd6d27618c"},
    {11, kK192, "cafebabefacedbad", kP4, kA,
     "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057fddc29df9a471f75c66541d4"
     "d4dad1c9e93a19a58e8b473fa0f062f7",
     "65dcc57fcf623a24094fcca40d3533f8"},
    {13, "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {14, "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {15, kK256, "cafebabefacedbaddecaf888", kP3, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
     "56828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {16, kK256, "cafebabefacedbaddecaf888", kP4, kA,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
     "56828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {17, kK256, "cafebabefacedbad", kP4, kA,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc236"
     "3bc73f7862ac430e64abe499f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    // A 16-byte IV also goes through GHASH (checked against Python's cryptography).
    {100, kK128, "cafebabefacedbaddecaf888feedface", kP4, kA,
     "710b5746678b6ba050b7b313b4eb3eb5b4b787bc37adf97a283cf269efb1745f33f559ac93afcc71c1527aca"
     "31492c6b1a33a3ce34872f7e05f793aa",
     "8632a7ac1974d9378bc3d3ac53a2a1ab"},
};

TEST_P(RijndaelPaths, GcmReferenceTestCases) {
  for (const auto& c : kGcmCases) {
    SCOPED_TRACE("test case " + std::to_string(c.Number));
    // Mode and key may come in either order. GCM derives its hash key from the cipher key, so it
    // can be prepared only when both are known, whichever call is the second.
    for (bool modeFirst : {true, false}) {
      auto aes = std::make_unique<TCipher_Rijndael>();
      aes->SetPath(Hw());
      if (modeFirst) aes->SetMode(cmGCM);
      aes->SetKey(test::HexBytes(c.Key));
      if (!modeFirst) aes->SetMode(cmGCM);
      aes->AAD = test::HexBytes(c.AAD);
      aes->SetIV(test::HexBytes(c.IV));
      TBytes buf = test::HexBytes(c.Plain);
      aes->Encrypt(buf);
      EXPECT_EQ(test::ToHex(buf), c.Cipher);
      EXPECT_EQ(test::ToHex(aes->GetTag()), c.Tag);

      // Starts the message again for decryption. The AAD stays on the object and enters the tag a
      // second time.
      aes->SetIV(test::HexBytes(c.IV));
      // Decrypt compares with this tag and raises if it differs, so it has to be set first.
      aes->SetExpectedTag(test::HexBytes(c.Tag));
      aes->Decrypt(buf);
      EXPECT_EQ(test::ToHex(buf), c.Plain);
    }
  }
}

// The shared object keeps its key and takes new AAD and a new IV. A hash value, counter or tag
// left over from the first message would make the second differ from a fresh object.
TEST_P(RijndaelPaths, GcmTwoMessagesOnOneObjectMatchFreshObjects) {
  auto shared = MakeAes(Hw(), cmGCM, test::HexBytes(kK256));
  for (int i : {3, 4}) {
    const TGcmCase& c = kGcmCases[i];  // test cases 4 and 5 (different AAD use, IV lengths)
    shared->AAD = test::HexBytes(c.AAD);
    shared->SetIV(test::HexBytes(c.IV));
    TBytes a = test::HexBytes(c.Plain);
    shared->Encrypt(a);
    auto fresh = MakeAes(Hw(), cmGCM, test::HexBytes(kK256));
    fresh->AAD = test::HexBytes(c.AAD);
    fresh->SetIV(test::HexBytes(c.IV));
    TBytes b = test::HexBytes(c.Plain);
    fresh->Encrypt(b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(shared->GetTag(), fresh->GetTag());
  }
}

TEST_P(RijndaelPaths, GcmTagFailureZeroesTheBufferAndRaises) {
  const TGcmCase& c = kGcmCases[3];  // test case 4
  const TBytes tag = test::HexBytes(c.Tag);
  auto aes = MakeAes(Hw(), cmGCM, test::HexBytes(c.Key));
  aes->AAD = test::HexBytes(c.AAD);
  // Works with the AAD that aes holds at the time of the call, so the changed-AAD case below needs
  // no extra parameter. IV and expected tag are set each time because every attempt is a new
  // message.
  auto expectRejected = [&](const TBytes& expected, const std::string& what) {
    SCOPED_TRACE(what);
    aes->SetIV(test::HexBytes(c.IV));
    aes->SetExpectedTag(expected);
    TBytes buf = test::HexBytes(c.Cipher);
    try {
      aes->Decrypt(buf);
      // Reached only when Decrypt returns without raising. ADD_FAILURE lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Encrypted data is corrupt");
    }
    // The size must be unchanged and all bytes zero, so a caller who swallows the exception finds
    // neither plain text nor cipher text.
    EXPECT_EQ(buf, TBytes(buf.size(), 0)) << "unauthenticated plain text left in the buffer";
  };
  // Flips one bit in each of the 16 bytes, so a comparison that stops early is caught. Byte 9 gets
  // bit 9 % 8 = 1, the mask 02.
  for (size_t i = 0; i < 16; ++i) {
    TBytes forged = tag;
    forged[i] ^= static_cast<uint8_t>(1u << (i % 8));
    expectRejected(forged, "flipped byte " + std::to_string(i));
  }
  // Truncated and over-long tags, even when their bytes agree with the real tag.
  for (size_t len : {0u, 1u, 4u, 8u, 12u, 15u})
    expectRejected(TBytes(tag.begin(), tag.begin() + static_cast<ptrdiff_t>(len)),
                   "length " + std::to_string(len));
  // The first 16 bytes are right; only the length is wrong.
  TBytes longer = tag;
  longer.push_back(0);
  expectRejected(longer, "length 17");
  // Changed AAD with the right tag.
  aes->AAD.back() ^= 1;
  // The tag is correct for the original AAD, so the rejection shows that the additional data
  // really enters the tag.
  expectRejected(tag, "changed AAD");
  aes->AAD = test::HexBytes(c.AAD);
  // The object stays usable.
  aes->SetIV(test::HexBytes(c.IV));
  // After more than 20 rejected messages a new IV and the right tag are enough; key and mode are
  // not set again.
  aes->SetExpectedTag(tag);
  TBytes buf = test::HexBytes(c.Cipher);
  aes->Decrypt(buf);
  EXPECT_EQ(test::ToHex(buf), c.Plain);
}

TEST_P(RijndaelPaths, GcmCounterIncrementsLow32BitsOnly) {
  // J0 = X || FFFFFFFE: the two data blocks use X || FFFFFFFF and X || 00000000 (inc32).
  const TBytes key = test::HexBytes(kK128);
  // Starts in CBC because in GCM a 16-byte IV would go through GHASH, and the chosen counter block
  // could not be set directly.
  auto aes = MakeAes(Hw(), cmCBC, key);
  TBytes j0 = test::HexBytes("0102030405060708090a0b0cfffffffe");
  aes->SetIV(j0);  // outside GCM the IV is copied as it is
  // Changing the mode keeps both the key and the counter block set above.
  aes->SetMode(cmGCM);
  // Three zero blocks, so the output is the bare key stream.
  TBytes buf(48, 0);
  aes->Encrypt(buf);
  // The IV is left at the last counter used. The first 12 bytes are unchanged; a carry out of the
  // low 32 bits would have turned their last byte from 0c into 0d.
  EXPECT_EQ(test::ToHex(aes->GetIV()), "0102030405060708090a0b0c00000001");

  // The expected key stream is the ECB encryption of the three counter blocks, written out in
  // order and computed on the portable path.
  auto ecb = MakeAes(false, cmECB, key);
  TBytes ks = test::HexBytes(
      "0102030405060708090a0b0cffffffff0102030405060708090a0b0c000000000102030405060708"
      "090a0b0c00000001");
  ecb->Encrypt(ks);
  EXPECT_EQ(test::ToHex(buf), test::ToHex(ks));
}

TEST_P(RijndaelPaths, GcmLongMessagesMatchAcrossPaths) {
  // This path and the portable one agree on long messages with tails and long AAD.
  std::mt19937 rng(11);
  // The lengths lie around one block, then cover many blocks: 255 is 15 blocks and 15 bytes, 4099
  // leaves a tail of 3, and 70000 is exactly 4375 blocks.
  for (size_t len : {0u, 15u, 16u, 17u, 255u, 4096u, 4099u, 70000u}) {
    SCOPED_TRACE(len);
    // The AAD has 33 to 109 bytes, so it always covers at least two whole blocks. For a length of
    // 0 it is 33: two blocks and one byte.
    TBytes data(len), aad(len % 77 + 33), key(32);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (auto& b : aad) b = static_cast<uint8_t>(rng());
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    TBytes out[2];
    TBytes tags[2];
    // Index 0 is the portable path and index 1 the path under test. For the apPortable parameter
    // both runs take the same path.
    for (int hw = 0; hw < 2; ++hw) {
      auto aes = MakeAes(hw == 1 ? Hw() : apPortable, cmGCM, key);
      aes->AAD = aad;
      aes->SetIV(test::HexBytes("00112233445566778899aabb"));
      out[hw] = data;
      aes->Encrypt(out[hw]);
      tags[hw] = aes->GetTag();
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(tags[0], tags[1]);
  }
}

TEST_P(RijndaelPaths, CtrCarryMatchesIncrementCounter) {
  // The counter carries through bytes 15..1 (byte 0 never changes); the multi-block path
  // must follow IncrementCounter exactly, also across byte 8 and at the full wrap.
  const TBytes key = test::HexBytes(kK128);
  // The first IV carries out of its low six bytes, the second wraps bytes 1 to 15 to zero after
  // three increments, and the third carries once from byte 15 into byte 14.
  for (const char* iv : {"00000000000000000000fffffffffffe", "00fffffffffffffffffffffffffffffd",
                         "7f0102030405060708090a0b0c0d0eff"}) {
    SCOPED_TRACE(iv);
    auto aes = MakeAes(Hw(), cmCTR, key);
    aes->SetIV(test::HexBytes(iv));
    // 20 blocks and a tail of 5 bytes, 325 in all, which takes 21 counter values. The data is
    // zero, so the result is the key stream itself.
    TBytes buf(20 * 16 + 5, 0);
    aes->Encrypt(buf);
    // Expected: the key stream of the counter values that IncrementCounter produces.
    auto ref = MakeAes(false, cmECB, key);
    TBytes ctr = test::HexBytes(iv), ks;
    // Serves as a counter only: it is given the IV and stepped, and it encrypts nothing.
    auto step = MakeAes(false, cmCTR, key);
    step->SetIV(ctr);
    for (int i = 0; i < 21; ++i) {
      // A copy, because Encrypt below overwrites the block in place and the counter has to stay
      // intact for the next step.
      TBytes block = step->GetIV();
      ref->Encrypt(block);
      ks.insert(ks.end(), block.begin(), block.end());
      step->IncrementCounter();
    }
    // Cuts the 336 bytes of 21 whole blocks down to the 325 that were encrypted.
    ks.resize(buf.size());
    EXPECT_EQ(test::ToHex(buf), test::ToHex(ks));
    // Both have moved on by 21, so the partial last block used up a whole counter value and the IV
    // points to the next unused one.
    EXPECT_EQ(test::ToHex(aes->GetIV()), test::ToHex(step->GetIV()));
  }
}

TEST_P(RijndaelPaths, GcmLengthsBlockHas64BitCounts) {
  // Calls the authentication steps directly with a made-up data length, so the test needs no
  // buffer of 512 MiB.
  struct TProbe : TCipher_Rijndael {
    TBytes LengthsBlock(uint64_t dataLength) {
      AuthStart();
      AuthFinish(dataLength);
      // After AuthFinish, Scratch holds the block with the two bit counts, AAD first and data
      // second, both big-endian.
      return Scratch;
    }
  } probe;
  probe.SetPath(Hw());
  probe.SetMode(cmGCM);
  probe.SetKey(test::HexBytes(kK128));
  // 3 bytes are 24 bits, the 18 in hex that ends the first half of the expected block.
  probe.AAD = TBytes(3, 0);
  probe.SetIV(test::HexBytes("cafebabefacedbaddecaf888"));
  // 512 MiB of data: 2^32 bits, beyond a 32-bit bit count.
  EXPECT_EQ(test::ToHex(probe.LengthsBlock(uint64_t{1} << 29)), "00000000000000180000000100000000");
}

TEST_P(RijndaelPaths, IVRulesAndKeySizes) {
  // The object has a key, so the errors below come from the IV and not from a missing key.
  auto aes = MakeAes(Hw(), cmGCM, test::HexBytes(kK128));
  // An IV above 16 bytes (the 60-byte IV of GCM test case 6) raises in every mode.
  const TBytes iv60(60, 0xCA);
  for (TCipherMode m : {cmGCM, cmCBC, cmCTR, cmECB}) {
    aes->SetMode(m);
    try {
      aes->SetIV(iv60);
      ADD_FAILURE() << "accepted a 60-byte IV in mode " << m;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Invalid Initialization Vector");
    }
    EXPECT_THROW(aes->SetIV(TBytes{}), Exception);
  }
  // Lengths below, between and above the legal 16, 24 and 32. 17 lies inside the "16-32" range
  // that the message names and must be refused all the same.
  for (size_t len : {8u, 15u, 17u, 33u, 0u}) {
    SCOPED_TRACE(len);
    TCipher_Rijndael c;
    try {
      c.SetKey(TBytes(len, 1));
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message,
                "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be "
                "16-32 bytes");
    }
    EXPECT_FALSE(c.IsInitialized());
  }
  TCipher_Rijndael c;
  // Read before any key is set, so these are the defaults of a new object.
  EXPECT_EQ(c.GetKeySize(), 32);
  EXPECT_EQ(c.GetBlockSize(), 16);
  EXPECT_EQ(c.GetContextSize(), 480);
  // GCM authenticator setup needs a key.
  EXPECT_THROW(c.AuthSetup(), Exception);
  c.SetMode(cmGCM);  // without a key: no authenticator yet, no error
  // An 8-byte IV has to go through GHASH, which has no hash key until a cipher key is set.
  EXPECT_THROW(c.SetIV(TBytes(8, 0)), Exception);
}

TEST_P(RijndaelPaths, SameBytesAsPortableForEveryLengthAndSplit) {
  // Every mode, both directions, lengths with odd tails, messages split over several calls
  // (CBC and CTR continue across calls), counters near their carries: this path must leave
  // the same data, chain, counter and tag as the portable one.
  std::mt19937 rng(97);
  // Draws from the shared rng, so the data of a round depends on the number and order of all draws
  // before it. An added draw changes the later rounds.
  auto bytes = [&rng](size_t n) {
    TBytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
  };
  for (int round = 0; round < 400; ++round) {
    // Goes through ECB, CBC, CTR and GCM in turn, 100 rounds each.
    const auto mode = static_cast<TCipherMode>(round % 4);
    const TBytes key = bytes(16 + 8 * (rng() % 3));
    // About a third of the messages are shorter than 40 bytes, to meet empty and partial-block
    // cases often. The others go up to 699.
    size_t len = rng() % 3 == 0 ? rng() % 40 : rng() % 700;
    if (mode == cmECB) len -= len % 16;
    const TBytes data = bytes(len), aad = bytes(rng() % 90);
    TBytes iv = bytes(16);
    if (round % 3 == 0) {
      // A counter a few blocks before the carry out of its low 32 and 64 bits (and, now and
      // then, out of bytes 1..7 as well).
      WriteUInt64BE(iv.data(), 8, ~uint64_t{0} - rng() % 24);
      // With bytes 1 to 7 at FF too, the carry in CTR runs on up to byte 1 and stops before byte
      // 0. If 2 was subtracted above, the counter ends in fd and the fourth block is the first
      // after the wrap.
      if (rng() % 2) std::memset(iv.data() + 1, 0xFF, 7);
    }
    // SetIV would hash a 16-byte IV in GCM, and the counter close to its carry would be lost.
    const bool rawJ0 = mode == cmGCM && round % 3 == 0;  // the counter block set as it is
    if (mode == cmGCM && !rawJ0 && round % 2 == 0) iv.resize(12);
    // Split points: whole message, or pieces of random sizes (GCM: one call per message).
    std::vector<size_t> cuts;
    if (mode != cmGCM && mode != cmECB)
      for (size_t pos = 0; pos < len;) {
        // Pieces have 1 to 150 bytes, and a position at or past the end adds no cut. Length 100
        // with steps of 60 and 70 gives the single cut 60 and the pieces 60 and 40.
        pos += 1 + rng() % 150;
        if (pos < len) cuts.push_back(pos);
      }
    SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(mode) + " length " +
                 std::to_string(len) + " pieces " + std::to_string(cuts.size() + 1));
    // The first index is the path and the second the direction. There is one tag for all runs,
    // taken from the portable encryption.
    TBytes result[2][2], state[2][2], tag;
    // The order of the loops matters: the portable encryption runs first and supplies the cipher
    // text and the tag that both decryptions use.
    for (int hw = 0; hw < 2; ++hw) {
      for (int dir = 0; dir < 2; ++dir) {
        auto aes = MakeAes(hw == 1 ? Hw() : apPortable, mode, key);
        aes->AAD = aad;
        if (rawJ0) {
          // Outside GCM the IV is copied as it is, so a detour through CBC sets the raw counter
          // block.
          aes->SetMode(cmCBC);
          aes->SetIV(iv);
          aes->SetMode(cmGCM);
        } else if (mode != cmECB) {
          aes->SetIV(iv);
        }
        // Both paths decrypt the portable cipher text. A path that made the same mistake in both
        // directions would otherwise undo its own error.
        TBytes buf = dir == 0 ? data : result[0][0];
        if (mode == cmGCM && dir == 1) aes->SetExpectedTag(tag);
        size_t from = 0;
        // There is one piece more than there are cuts, and with no cuts one call covers the
        // message. Decryption uses the same cuts, because a cut inside a block ends that piece
        // with a partial block and so changes the cipher text.
        for (size_t i = 0; i <= cuts.size(); ++i) {
          const size_t to = i < cuts.size() ? cuts[i] : len;
          if (dir == 0)
            aes->EncryptRange(buf, from, to - from, buf, from);
          else
            aes->DecryptRange(buf, from, to - from, buf, from);
          from = to;
        }
        result[hw][dir] = buf;
        if (mode == cmGCM && hw == 0 && dir == 0) tag = aes->GetTag();
        // The tag in GCM and the chain in the other modes, followed by the IV. A path that gives
        // the right data but would continue wrongly on the next call shows up here.
        state[hw][dir] = mode == cmGCM ? aes->GetTag() : aes->GetChain();
        const TBytes& ivNow = aes->GetIV();
        state[hw][dir].insert(state[hw][dir].end(), ivNow.begin(), ivNow.end());
      }
    }
    EXPECT_EQ(test::ToHex(result[1][0]), test::ToHex(result[0][0]));
    EXPECT_EQ(test::ToHex(state[1][0]), test::ToHex(state[0][0]));
    // The portable path has to return the original data too; without this check two equally wrong
    // paths would agree.
    EXPECT_EQ(result[0][1], data);
    EXPECT_EQ(result[1][1], data);
    EXPECT_EQ(test::ToHex(state[1][1]), test::ToHex(state[0][1]));
  }
}

// Paths the CPU lacks are still listed here and then skipped by SetUp, so they show up in the test
// report.
INSTANTIATE_TEST_SUITE_P(, RijndaelPaths, ::testing::Values(apPortable, apAesNi, apVaes),
                         [](const auto& info) { return std::string(AesPathName(info.param)); });

// The first ciphers of the process are made on several threads at once: the shared tables and
// the hardware probe are built once, and every thread's cipher gives the known answer.
TEST(Rijndael, FirstUseFromSeveralThreads) {
  const TBytes key = test::HexBytes("000102030405060708090a0b0c0d0e0f");
  const TBytes pt = test::HexBytes("00112233445566778899aabbccddeeff");
  // The threads only count wrong results, and the one expectation is checked after RunTogether has
  // returned.
  std::atomic<int> bad{0};
  test::RunTogether(4, [&](int t) {
    for (int i = 0; i < 200; ++i) {
      // A new object per pass, so the threads share nothing but what the class itself shares.
      TCipher_Rijndael aes;
      // Mixes the paths: in the first pass threads 0 and 2 ask for hardware and threads 1 and 3
      // for the portable code, and each thread switches on its next pass. Without hardware support
      // all of them run portable.
      aes.SetUseHardware((t + i) % 2 == 0 && TCipher_Rijndael::HardwarePathAvailable());
      aes.SetMode(cmECB);
      aes.SetKey(key);
      TBytes buf = pt;
      aes.Encrypt(buf);
      if (test::ToHex(buf) != "69c4e0d86a7b0430d8cdb78070b4c55a") ++bad;
    }
  });
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tvx
