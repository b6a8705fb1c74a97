// HMAC over the digests: RFC 2202 and RFC 4231 vectors and the streaming protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestTools.h"
#include "core/QVHMAC.h"
#include "core/QVHash.h"

namespace tvx {
namespace {

// Builds THMAC objects from a digest class and a key and compares their output, as lower-case hex,
// with known strings or with a second THMAC. The two vector tests walk tables of key, message and
// expected MAC. The later ones pin how a key becomes a block, how pieces add up to one message,
// and what the in-place finish writes. When a message is streamed the order is Initialize, then
// the pieces, then the final call, after which HashValue holds the MAC.
TBytes T(std::string_view text) { return TBytes(text.begin(), text.end()); }
// The byte comes first and the count second, the reverse of the constructor it calls: Rep(0xaa,
// 131) is 131 bytes of 0xaa.
TBytes Rep(uint8_t v, size_t n) { return TBytes(n, v); }

// One key and message with the MACs expected under four digests. Rows are filled by position, so
// the field order is part of the table's format.
struct TCase {
  const char* Name;
  TBytes Key;
  TBytes Data;
  // SHA-224, SHA-256, SHA-384, SHA-512 (RFC 4231)
  const char* Mac[4];
  // Number of leading MAC bytes to compare; 0 means the whole MAC. Only case 5 sets it: 16 bytes
  // are 128 bits, or 32 hex characters.
  size_t Truncate = 0;
};

TEST(QVHMAC, Rfc4231) {
  // The order must match the columns of TCase::Mac, because the loop picks the digest and its
  // expected MAC with the same index.
  const THashAlgorithmClass* classes[4] = {
      &HashClass<THash_SHA2_224>(), &HashClass<THash_SHA2_256>(), &HashClass<THash_SHA2_384>(),
      &HashClass<THash_SHA2_512>()};
  // Keys of 4, 20 and 25 bytes fit in a block. The 131-byte keys exceed both the 64-byte block of
  // SHA-224 and SHA-256 and the 128-byte block of SHA-384 and SHA-512, so cases 6 and 7 hash the
  // key first under all four digests.
  const std::vector<TCase> cases = {
      {"case 1",
       Rep(0x0b, 20),
       T("Hi There"),
       {"896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
        "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
        "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8"
        "b2fa9cb6",
        "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274e"
        "aea3f4e4be9d914eeb61f1702e696c203a126854"}},
      {"case 2",
       T("Jefe"),
       T("what do ya want for nothing?"),
       {"a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
        "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ec"
        "fab21649",
        "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65"
        "f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"}},
      {"case 3",
       Rep(0xaa, 20),
       Rep(0xdd, 50),
       {"7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
        "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
        "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e1"
        "01a34f27",
        "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a4"
        "7e67c807b946a337bee8942674278859e13292fb"}},
      {"case 4",
       test::HexBytes("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       Rep(0xcd, 50),
       {"6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
        "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
        "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386"
        "c674cffb",
        "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275c"
        "c5788063a5f19741120c4f2de2adebeb10a298dd"}},
      {"case 5 (truncated to 128 bits)",
       Rep(0x0c, 20),
       T("Test With Truncation"),
       {"0e2aea68a90c8d37c988bcdb9fca6fa8", "a3b6167473100ee06e0c796c2955552b",
        "3abf34c3503b2a23a46efc619baef897", "415fad6271580a531d4179bc891d87a6"},
       16},
      {"case 6",
       Rep(0xaa, 131),
       T("Test Using Larger Than Block-Size Key - Hash Key First"),
       {"95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
        "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df1"
        "63f44952",
        "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd221"
        "5d6a1e5295e64f73f63f0aec8b915a985d786598"}},
      {"case 7",
       Rep(0xaa, 131),
       T("This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm."),
       {"3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
        "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
        "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e611"
        "0c46523e",
        "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55"
        "c3e4de15134676fb6de0446065c97440fa8c6a58"}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::string(c.Name) + " " + classes[i]->ClassName());
      THMAC mac(classes[i], c.Key);
      TBytes v = mac.ComputeHash(c.Data);
      // Checked before the cut below, so that case 5 also proves the MAC had its full length.
      EXPECT_EQ(v.size(), static_cast<size_t>(classes[i]->HashSize()));
      // resize keeps the front of the vector, which is the part a truncated HMAC uses: under
      // SHA-512, 64 bytes become the first 16.
      if (c.Truncate) v.resize(c.Truncate);
      EXPECT_EQ(test::ToHex(v), c.Mac[i]);
    }
  }
}

TEST(QVHMAC, Rfc2202) {
  // Some cases use a key as long as the digest, 16 bytes for MD5 and 20 for SHA-1, so those take a
  // row each with nullptr in the other column. The 80-byte keys exceed the 64-byte block of both
  // digests and are hashed first.
  struct {
    TBytes Key, Data;
    const char* Md5;
    const char* Sha1;
  } cases[] = {
      {Rep(0x0b, 16), T("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
      {Rep(0x0b, 20), T("Hi There"), nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {T("Jefe"), T("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Rep(0xaa, 16), Rep(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
      {Rep(0xaa, 20), Rep(0xdd, 50), nullptr, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {test::HexBytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), Rep(0xcd, 50),
       "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Rep(0xaa, 80), T("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Rep(0xaa, 80),
       T("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) {
    // The check must come before the comparison, since comparing a std::string with a null char
    // pointer is undefined.
    if (c.Md5) {
      EXPECT_EQ(test::ToHex(THMAC(&HashClass<THash_MD5>(), c.Key).ComputeHash(c.Data)), c.Md5);
    }
    if (c.Sha1) {
      EXPECT_EQ(test::ToHex(THMAC(&HashClass<THash_SHA1>(), c.Key).ComputeHash(c.Data)), c.Sha1);
    }
  }
}

TEST(QVHMAC, StreamingAndKeyBlock) {
  const TBytes key = T("key");
  THMAC mac(&HashClass<THash_SHA2_256>(), key);
  EXPECT_EQ(mac.GetHashSize(), 32);
  // The length depends on the digest chosen at run time, so the static call can only answer 0;
  // code that needs the real length has to ask the object.
  EXPECT_EQ(THMAC::HashSize(), 0);
  EXPECT_EQ(mac.GetBlockSizeValue(), 64);
  // KeyValue shows the short key as it was given, three bytes, without the zero padding up to the
  // block.
  EXPECT_EQ(mac.KeyValue, key);
  // The empty message (the inner pad is still part of the inner digest).
  EXPECT_EQ(test::ToHex(mac.ComputeHash({})),
            "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0");
  const TBytes msg = T("The quick brown fox jumps over the lazy dog");
  const TBytes once = mac.ComputeHash(msg);
  // Passes only if the first call left the object keyed and ready for another message.
  EXPECT_EQ(mac.ComputeHash(msg), once) << "ComputeHash twice";
  // Pieces, as the TLS record MAC feeds them.
  mac.Initialize();
  // The pieces cover bytes 0-3, 4-13, 14-33 and 34-42 of the 43-byte message with no gap or
  // overlap.
  mac.TransformBlock(msg, 0, 4);
  TBytes copy(msg.size());
  // Hashes ten bytes and copies them to the same offset in another buffer; the return value is the
  // number of bytes taken.
  EXPECT_EQ(mac.TransformBlockWithOutput(msg, 4, 10, copy, 4), 10u);
  mac.TransformBlock(msg, 14, 20);
  mac.TransformFinalBlock(msg, 34, msg.size() - 34);
  EXPECT_EQ(mac.HashValue, once);
  EXPECT_EQ(TBytes(copy.begin() + 4, copy.begin() + 14), TBytes(msg.begin() + 4, msg.begin() + 14));

  // A key of exactly the block size is used as it is; one byte longer is hashed first.
  for (const auto* cls : {&HashClass<THash_SHA1>(), &HashClass<THash_SHA2_512>()}) {
    SCOPED_TRACE(cls->ClassName());
    // Good for the two digests in this loop: SHA-1 gives 20 bytes and a 64-byte block, SHA-512
    // gives 64 bytes and a 128-byte block.
    const size_t block = cls->HashSize() > 32 ? 128 : 64;
    TBytes exact(block, 0x42), longer(block + 1, 0x42);
    TBytes hashedLonger = cls->Create()->ComputeHash(longer);
    // A key of 65 or 129 bytes and its own digest must be the same MAC key.
    EXPECT_EQ(THMAC(cls, longer).ComputeHash(msg), THMAC(cls, hashedLonger).ComputeHash(msg));
    // If a key of exactly one block were hashed too, both sides would be equal, so this catches a
    // boundary test that is off by one.
    EXPECT_NE(THMAC(cls, exact).ComputeHash(msg),
              THMAC(cls, cls->Create()->ComputeHash(exact)).ComputeHash(msg));
  }

  // A hashed long key is the real MAC key: the inner digest does not keep it as its last
  // digest once the pads are built.
  {
    const TBytes longKey(131, 0xAA);
    const TBytes hashedKey = HashClass<THash_SHA2_256>().Create()->ComputeHash(longKey);
    THMAC keyed(&HashClass<THash_SHA2_256>(), longKey);
    // Read before any message is hashed, so it shows what the constructor left behind. It is a
    // reference into the live object, and the check has to come before ComputeHash.
    const TBytes& left = keyed.GetHashAlgorithm().HashValue;
    EXPECT_TRUE(left.empty() || left != hashedKey) << "hashed key left in the inner digest";
    EXPECT_EQ(keyed.ComputeHash(msg),
              THMAC(&HashClass<THash_SHA2_256>(), hashedKey).ComputeHash(msg));
  }

  // BLAKE2b takes the 128-byte block (agrees with Python's hmac over hashlib.blake2b).
  THMAC b2(&HashClass<THash_Blake2b>(), key);
  EXPECT_EQ(b2.GetBlockSizeValue(), 128);
  EXPECT_EQ(test::ToHex(b2.ComputeHash(T("abc"))),
            "05cc4815438d5cfe68fff446b8df57828cc96189de4b4e928e3f06d815d64e5bc15124a02ffd39859b3e24"
            "76da03bc0235ca86df623af2a5631779809e9fd04a");

  // Written out instead of EXPECT_THROW because the message text is checked too. FAIL ends the
  // test if the constructor accepts the null class.
  try {
    THMAC bad(nullptr, key);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
}

// HashFinalTo, the in-place finish the record layer uses, gives what HashFinal gives, message
// after message on one object, for digests with their own (MD5, SHA-1, SHA-2) and the
// inherited (BLAKE2b) path; a short output is refused.
TEST(QVHMAC, HashFinalToMatchesHashFinal) {
  const THashAlgorithmClass* classes[] = {
      &HashClass<THash_MD5>(),      &HashClass<THash_SHA1>(),     &HashClass<THash_SHA2_256>(),
      &HashClass<THash_SHA2_384>(), &HashClass<THash_SHA2_512>(), &HashClass<THash_Blake2b>()};
  for (const THashAlgorithmClass* cls : classes) {
    SCOPED_TRACE(cls->ClassName());
    // Both objects keep one key over all lengths, so state left over from one message would spoil
    // the next result.
    THMAC inPlace(cls, T("key")), reference(cls, T("key"));
    const auto size = static_cast<size_t>(inPlace.GetHashSize());
    // Nothing, less than a block, and more than one block even at 128 bytes.
    for (size_t length : {0u, 13u, 200u}) {
      const TBytes msg(length, static_cast<uint8_t>(length));
      // One byte more than the MAC needs. The 0xEE at the end must survive, which shows that only
      // the MAC's own length is written.
      TBytes out(size + 1, 0xEE);
      // The raw steps are called directly here, so the test has to start each message itself.
      inPlace.Initialize();
      inPlace.HashCore(msg);
      inPlace.HashFinalTo(out);
      EXPECT_EQ(TBytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(size)),
                reference.ComputeHash(msg));
      EXPECT_EQ(out.back(), 0xEE);
      // The bare digest agrees too.
      auto digest = cls->Create();
      digest->HashCore(msg);
      TBytes d(size);
      digest->HashFinalTo(d);
      EXPECT_EQ(d, cls->Create()->ComputeHash(msg));
    }
    // One byte too few, for example 15 for MD5.
    TBytes shortOut(size - 1);
    EXPECT_THROW(inPlace.HashFinalTo(shortOut), Exception);
  }
}

}  // namespace
}  // namespace tvx
