// Digests against their standards' vectors, the streaming protocol and the byte routines.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/TestTools.h"
#include "core/QVCryptoConsts.h"
#include "core/QVHash.h"

namespace tvx {
namespace {

using test::ToHex;

// Runs the digests through known answers, whole and in pieces, then pins the rules callers depend
// on: what restarts a message, which ranges raise, how length and key enter BLAKE2b, and what a
// destroyed object leaves in memory. ComputeHash leaves an object ready for a new message, while
// TransformFinalBlock puts the result in HashValue and needs Initialize before the next one.
// Messages are strings viewed as bytes without a copy, so a view of a temporary string is good
// only until the end of its full expression.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The digest is lower-case hex, and its length also states the expected digest size, two
// characters per byte.
struct TVector {
  const THashAlgorithmClass* Class;
  std::string Message;
  const char* Digest;
};

const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Eighty characters, more than one 64-byte block, so MD4 and MD5 run a full block before the
// padded one.
const std::string kDigits80 = [] {
  std::string s;
  for (int i = 0; i < 8; ++i) s += "1234567890";
  return s;
}();
// 56 bytes, or 448 bits. With the 0x80 byte and an 8-byte length that makes 65, one more than a
// 64-byte block holds, so padding spills into a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for 128-byte blocks: 112 bytes, the 0x80 byte and a 16-byte length make 129.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
    "pqrsmnopqrstnopqrstu";

std::vector<TVector> Vectors() {
  const auto* md2 = &HashClass<THash_MD2>();
  const auto* md4 = &HashClass<THash_MD4>();
  const auto* md5 = &HashClass<THash_MD5>();
  const auto* sha1 = &HashClass<THash_SHA1>();
  const auto* sha224 = &HashClass<THash_SHA2_224>();
  const auto* sha256 = &HashClass<THash_SHA2_256>();
  const auto* sha384 = &HashClass<THash_SHA2_384>();
  const auto* sha512 = &HashClass<THash_SHA2_512>();
  const auto* sha512_256 = &HashClass<THash_SHA2_512_256>();
  const auto* b2b = &HashClass<THash_Blake2b>();
  return {
      // RFC 1319
      {md2, "", "8350e5a3e24c153df2275c9f80692773"},
      {md2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {md2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {md2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {md2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {md2, kAlnum, "da33def2a42df13975352846c30338cd"},
      {md2, kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
      // RFC 1320
      {md4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {md4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {md4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {md4, "message digest", "d9130a8164549fe818874806e1c7014b"},
      {md4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {md4, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
      {md4, kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
      // RFC 1321
      {md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {md5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {md5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180-4 examples
      {sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {sha1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {sha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {sha224, k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {sha256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {sha384, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
       "4898b95b"},
      {sha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {sha384, k896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
       "91746039"},
      {sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
       "877eec2f63b931bd47417a81a538327af927da3e"},
      {sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
       "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {sha512, k896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
       "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {sha512_256, "", "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
      {sha512_256, "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {sha512_256, k896, "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
      // RFC 7693 appendix A
      {b2b, "abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de"
       "4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {b2b, "",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444"
       "934eb04b903a685b1448b755d56f701afe9be2ce"},
  };
}

// Feeds Message in random-sized pieces (including empty ones) and finishes.
TBytes HashInPieces(THashAlgorithm& h, std::span<const uint8_t> data, std::mt19937& rng) {
  // Drops anything an earlier, unfinished sequence left, so a used object may be passed in.
  h.Initialize();
  size_t pos = 0;
  while (pos < data.size()) {
    // Both ends are included, so a piece can be empty, part of a block, or longer than a 128-byte
    // block.
    size_t n = std::uniform_int_distribution<size_t>(0, 150)(rng);
    // Compared by subtraction, which cannot wrap because pos never passes the size.
    if (n > data.size() - pos) n = data.size() - pos;
    h.TransformBlock(data, pos, n);
    pos += n;
  }
  // The data has all been fed by now; offset equal to size with length 0 is a valid empty range.
  h.TransformFinalBlock(data, data.size(), 0);
  return h.HashValue;
}

TEST(QVHash, StandardVectorsWholeAndInPieces) {
  // One generator runs through all the vectors, so each message is cut differently.
  std::mt19937 rng(7);
  for (const auto& v : Vectors()) {
    SCOPED_TRACE(std::string(v.Class->ClassName()) + " '" + v.Message.substr(0, 20) + "'");
    auto h = v.Class->Create();
    EXPECT_EQ(test::ToHex(h->ComputeHash(Bytes(v.Message))), v.Digest);
    // A repeat on the same object, which fails if the first call leaves any state behind.
    EXPECT_EQ(test::ToHex(h->ComputeHash(Bytes(v.Message))), v.Digest) << "second ComputeHash";
    EXPECT_EQ(test::ToHex(HashInPieces(*h, Bytes(v.Message), rng)), v.Digest);
    EXPECT_EQ(h->HashValue.size() * 2, std::string(v.Digest).size());
  }
}

TEST(QVHash, OneMillionA) {
  const std::string m(1000000, 'a');
  struct {
    const THashAlgorithmClass* Class;
    const char* Digest;
  } cases[] = {
      {&HashClass<THash_SHA1>(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {&HashClass<THash_SHA2_224>(), "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {&HashClass<THash_SHA2_256>(),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {&HashClass<THash_SHA2_384>(),
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd8"
       "7f3d8985"},
      {&HashClass<THash_SHA2_512>(),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432c"
       "e577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Class->ClassName());
    auto h = c.Class->Create();
    // Odd piece lengths that never line up with a block.
    size_t pos = 0, step = 1;
    while (pos < m.size()) {
      size_t n = std::min(step, m.size() - pos);
      h->TransformBlock(Bytes(m), pos, n);
      pos += n;
      // Runs 1, 5, 17, 53, 161, 485, then wraps: 1455 mod 1009 is 446, and 2 more makes 448.
      // Adding 2 keeps the step above zero; a step of 0 would never end the loop.
      step = step * 3 % 1009 + 2;
    }
    h->TransformFinalBlock(Bytes(m), m.size(), 0);
    EXPECT_EQ(test::ToHex(h->HashValue), c.Digest);
  }
}

TEST(QVHash, PaddingBoundaries) {
  // Lengths around the length field force the extra padding block; compare whole against
  // byte-by-byte feeding and against the digest of the same data built another way.
  for (const auto* cls :
       {&HashClass<THash_MD2>(), &HashClass<THash_MD5>(), &HashClass<THash_SHA1>(),
        &HashClass<THash_SHA2_256>(), &HashClass<THash_SHA2_512>(), &HashClass<THash_Blake2b>()}) {
    // 55 bytes plus the 0x80 byte and an 8-byte length fill 64 exactly, and 56 needs another
    // block. At 128-byte blocks, with a 16-byte length, the same step lies between 111 and 112. 16
    // is the block of MD2.
    for (size_t len :
         {15u, 16u, 17u, 55u, 56u, 57u, 63u, 64u, 65u, 111u, 112u, 113u, 127u, 128u, 129u, 256u}) {
      SCOPED_TRACE(std::string(cls->ClassName()) + " " + std::to_string(len));
      std::string m(len, '\x5a');
      auto whole = cls->Create();
      auto bytewise = cls->Create();
      // One byte per call, so every block is put together in the object's buffer, while the
      // whole-message call can hand over full blocks at once.
      for (size_t i = 0; i < len; ++i) bytewise->TransformBlock(Bytes(m), i, 1);
      bytewise->TransformFinalBlock(Bytes(m), 0, 0);
      EXPECT_EQ(whole->ComputeHash(Bytes(m)), bytewise->HashValue);
    }
  }
}

TEST(QVHash, StreamingProtocol) {
  THash_SHA2_256 h;
  const std::string abc = "abc";
  const TBytes expected = h.ComputeHash(Bytes(abc));
  h.TransformBlock(Bytes("ab"), 0, 2);
  // State is 1 while a message is open and returns to 0 when it is finished.
  EXPECT_EQ(h.State, 1);
  // The second argument is a length, not an offset: as an offset, 1 would skip the only byte and
  // the digest would be that of "ab".
  h.TransformFinalBlock(Bytes("c"), 1);
  EXPECT_EQ(h.State, 0);
  EXPECT_EQ(h.HashValue, expected);

  // ComputeHash includes data fed by an unfinished TransformBlock sequence.
  h.Initialize();
  h.TransformBlock(Bytes("ab"));
  EXPECT_EQ(h.ComputeHash(Bytes("c")), expected);
  // Offset 2 and length 3 pick "abc" out of the middle. It matches only because the call before
  // left no data pending.
  EXPECT_EQ(h.ComputeHashRange(Bytes("xxabcxx"), 2, 3), expected);

  // TransformBlockWithOutput copies unless output is the input at the same offset.
  h.Initialize();
  std::vector<uint8_t> in = {'a', 'b', 'c'}, out(5, 0);
  // Three bytes written at offset 2 exactly fill the five-byte output.
  EXPECT_EQ(h.TransformBlockWithOutput(in, 0, 3, out, 2), 3u);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 'a', 'b', 'c'}));
  h.TransformFinalBlock(in, 0, 0);
  EXPECT_EQ(h.HashValue, expected);
  h.Initialize();
  // Input and output are the same bytes here, the in-place case, and the data must come out
  // unchanged.
  EXPECT_EQ(h.TransformBlockWithOutput(in, 0, 3, in, 0), 3u);
  EXPECT_EQ(in, (std::vector<uint8_t>{'a', 'b', 'c'}));

  // Empty and null data give the digest of the empty message.
  h.Initialize();
  EXPECT_EQ(test::ToHex(h.ComputeHash({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Ranges outside the buffer raise instead of reading past it.
  EXPECT_THROW(h.TransformBlock(in, 2, 2), EArgumentOutOfRangeException);
  // An offset beyond the end raises even when the length is 0. The end itself is allowed, as the
  // empty final pieces elsewhere show.
  EXPECT_THROW(h.ComputeHashRange(in, 4, 0), EArgumentOutOfRangeException);
  // Offset 4 plus 3 bytes needs 7, and the output has 5.
  EXPECT_THROW(h.TransformBlockWithOutput(in, 0, 3, out, 4), EArgumentOutOfRangeException);
  EXPECT_THROW(h.TransformBlockWithOutput(in, 0, 3, std::span<uint8_t>(), 4),
               EArgumentOutOfRangeException);

  // Class references create working objects and report their sizes.
  EXPECT_EQ(HashClass<THash_SHA2_224>().HashSize(), 28);
  EXPECT_EQ(HashClass<THash_SHA2_384>().Create()->ComputeHash({}).size(), 48u);
  // Compares the characters, since ClassName gives a C string and EXPECT_EQ would compare
  // addresses.
  EXPECT_STREQ(HashClass<THash_SHA1>().Create()->ClassName(), "THash_SHA1");
}

TEST(QVHash, Sha256PortableAndHardwarePathsAgree) {
  std::mt19937 rng(3);
  const std::string m(1000000, 'a');
  for (int hw = 0; hw < 2; ++hw) {
    SCOPED_TRACE(hw ? "hardware" : "portable");
    // The portable pass has already run by this point. The skip returns from the whole test, so
    // the random comparison below runs only where both paths exist.
    if (hw && !THash_SHA2_256::HardwarePathAvailable()) GTEST_SKIP() << "no SHA extensions";
    THash_SHA2_256 h;
    h.SetUseHardware(hw == 1);
    EXPECT_EQ(test::ToHex(h.ComputeHash(Bytes(k448))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so this exercises long runs of blocks as
    // well as a final block that holds only padding.
    EXPECT_EQ(test::ToHex(h.ComputeHash(Bytes(m))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    THash_SHA2_224 h224;
    h224.SetUseHardware(hw == 1);
    EXPECT_EQ(test::ToHex(h224.ComputeHash(Bytes(m))),
              "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67");
  }
  // a is forced onto the portable code and b keeps the path the class picks for itself.
  THash_SHA2_256 a, b;
  a.SetUseHardware(false);
  // Lengths grow by 1 to 23 bytes and stay under 700, covering empty input, part blocks and up to
  // ten full blocks.
  for (size_t len = 0; len < 700; len += 1 + rng() % 23) {
    std::string data(len, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    EXPECT_EQ(a.ComputeHash(Bytes(data)), b.ComputeHash(Bytes(data))) << len;
  }
}

// Observes the length field the MD4 family writes into the last block.
class TMD5LengthProbe : public THash_MD5 {
 public:
  // Sets the byte counter directly, so a message of over 4 GiB can be imitated without hashing
  // one.
  void SetCount(uint64_t c) { FFeeder.SetCount(c); }
  uint8_t LastBlock[64] = {};

 protected:
  // Keeps a copy of the last block of each call, then lets the real transform run. Padding comes
  // last, so after HashFinal the copy is the block with the length field. BlockCount must be at
  // least 1, or the subtraction wraps.
  void Transform(const uint8_t* Blocks, size_t BlockCount) override {
    std::memcpy(LastBlock, Blocks + (BlockCount - 1) * 64, 64);
    THash_MD5::Transform(Blocks, BlockCount);
  }
};

// The same probe for SHA-1, which stores its length field in the opposite byte order.
class TSHA1LengthProbe : public THash_SHA1 {
 public:
  void SetCount(uint64_t c) { FFeeder.SetCount(c); }
  uint8_t LastBlock[64] = {};

 protected:
  void Transform(const uint8_t* Blocks, size_t BlockCount) override {
    std::memcpy(LastBlock, Blocks + (BlockCount - 1) * 64, 64);
    THash_SHA1::Transform(Blocks, BlockCount);
  }
};

TEST(QVHash, ByteCounterIs64Bits) {
  // In bits this is 2^35 + 40, or 34359738408. A counter cut to 32 bits would leave just 40 in the
  // length field.
  const uint64_t count = (uint64_t{1} << 32) + 5;  // 4 GiB + 5 bytes
  TMD5LengthProbe md5;
  md5.SetCount(count);
  md5.HashFinal();
  // The bit length fills the last 8 bytes of the block, from offset 56: low byte first for MD5,
  // high byte first for SHA-1 below.
  EXPECT_EQ(ReadUInt64(md5.LastBlock, 56), count * 8);
  TSHA1LengthProbe sha1;
  sha1.SetCount(count);
  sha1.HashFinal();
  EXPECT_EQ(ReadUInt64BE(sha1.LastBlock, 56), count * 8);
}

// Builds digest T in a buffer of our own, finishes a short secret message with
// TransformFinalBlock (which, unlike ComputeHash, does not re-initialise), destroys the object
// and reports whether the secret's bytes are still in the object's memory.
template <class T>
bool SecretLeftAfterDestruction() {
  const std::string secret = "pw:S3cr3t!42";  // shorter than every block: stays buffered
  // The storage belongs to this function and outlives the object, so its bytes can still be looked
  // at after the destructor. alignas is needed because a plain byte array may be aligned too
  // loosely for T.
  alignas(T) unsigned char storage[sizeof(T)];
  T* h = new (storage) T();
  h->TransformFinalBlock(Bytes(secret));
  // An object made by placement new has to be destroyed by hand; delete would try to free stack
  // memory.
  h->~T();
  // Built with an explicit length, because the memory may contain zero bytes that would end a C
  // string early. Just the object's own bytes are searched, not anything it pointed to.
  const std::string mem(reinterpret_cast<const char*>(storage), sizeof(storage));
  return mem.find(secret) != std::string::npos;
}

TEST(QVHash, DestructorWipesTheBufferedMessage) {
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_MD2>());
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_MD4>());
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_MD5>());
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_SHA1>());
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_SHA2_224>());
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_SHA2_256>());
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_SHA2_384>());
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_SHA2_512>());
  EXPECT_FALSE(SecretLeftAfterDestruction<THash_Blake2b>());
}

// Fills out with the top bytes of a Fibonacci-like sequence that wraps at 32 bits. With seed 3, a
// starts as 0x9C07E307 and the sums are 0x9C07E308, 0x9C07E309 and 0x380FC611, which gives 9c 9c
// 38. The return value is always 0 and the callers ignore it.
uint8_t SelfTestSeq(uint8_t* out, size_t len, uint32_t seed) {
  uint32_t a = 0xDEAD4BADu * seed, b = 1;
  for (size_t i = 0; i < len; ++i) {
    uint32_t t = a + b;
    a = b;
    b = t;
    out[i] = static_cast<uint8_t>(t >> 24);
  }
  return 0;
}

TEST(QVHashBlake2b, Rfc7693SelfTest) {
  // RFC 7693 appendix E: digest lengths 20, 32, 48, 64, unkeyed and keyed, over six input
  // lengths, folded into one 32-byte BLAKE2b.
  THash_Blake2b grand;
  // Collects 48 digests, from four digest lengths, six input lengths and two key modes. The one
  // final value depends on their order, so the loops and the two grand calls must not be swapped.
  grand.SetDigestLength(32);
  uint8_t in[1024], key[64];
  for (int32_t md : {20, 32, 48, 64}) {
    for (size_t il : {0u, 3u, 128u, 129u, 255u, 1024u}) {
      // The length doubles as the seed, so each input length has its own content.
      SelfTestSeq(in, il, static_cast<uint32_t>(il));
      THash_Blake2b h;
      h.SetDigestLength(md);
      TBytes d = h.ComputeHash(std::span<const uint8_t>(in, il));
      ASSERT_EQ(d.size(), static_cast<size_t>(md));
      grand.TransformBlock(d);
      SelfTestSeq(key, static_cast<size_t>(md), static_cast<uint32_t>(md));
      // The key has to go in after the restart and before any data, because BLAKE2b hashes it as a
      // first block of its own. Its length equals the digest length.
      h.Initialize();
      h.SetKey(std::span<const uint8_t>(key, static_cast<size_t>(md)));
      h.TransformFinalBlock(std::span<const uint8_t>(in, il));
      grand.TransformBlock(h.HashValue);
    }
  }
  grand.TransformFinalBlock({});
  EXPECT_EQ(test::ToHex(grand.HashValue),
            "c23a7800d98123bd10f506c61e29da5603d763b8bbad2e737f5e765a7bccd475");
}

TEST(QVHashBlake2b, LengthsKeysAndBlockBoundaries) {
  std::vector<uint8_t> m(256);
  // Byte i has the value i, so a block taken from the wrong offset changes the digest.
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i);
  THash_Blake2b h;
  // Exactly one block, and two blocks fed as 100 + 156: the last full block is final.
  EXPECT_EQ(test::ToHex(h.ComputeHashRange(m, 0, 128)),
            "2319e3789c47e2daa5fe807f61bec2a1a6537fa03f19ff32e87eecbfd64b7e0e8ccff439ac333b040f1"
            "9b0c4ddd11a61e24ac1fe0f10a039806c5dcc0da3d115");
  // The 100 bytes stay buffered, and the final call completes the first block and supplies the
  // whole second one. BLAKE2b marks its last block, so a full buffer must not be compressed until
  // it is known whether more data follows.
  h.TransformBlock(m, 0, 100);
  h.TransformFinalBlock(m, 100, 156);
  EXPECT_EQ(test::ToHex(h.HashValue),
            "1ecc896f34d3f9cac484c73f75f6a5fb58ee6784be41b35f46067b9c65c63a6794d3d744112c653f73d"
            "d7deb6666204c5a9bfa5b46081fc10fdbe7884fa5cbf8");

  // The digest length is part of the parameter block.
  h.Initialize();
  const TBytes full = h.ComputeHash(Bytes("abc"));
  // Changed between messages, when no data is pending, since the length goes into the starting
  // state.
  h.SetDigestLength(32);
  const TBytes short32 = h.ComputeHash(Bytes("abc"));
  EXPECT_EQ(test::ToHex(short32),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  // A 32-byte digest is not the front of the 64-byte one, so a shorter result cannot be had by
  // cutting a longer one.
  EXPECT_NE(TBytes(full.begin(), full.begin() + 32), short32);
  // Still 64 although the digest is now 32 bytes: this reports the class's full size, and
  // GetDigestLength the length in force.
  EXPECT_EQ(h.GetHashSize(), 64);
  h.SetDigestLength(20);
  EXPECT_EQ(test::ToHex(h.ComputeHash({})), "3345524abf6bbe1809449224b5972c41790b6cf2");
  // Valid lengths are 1 to 64. These lie on both sides of that range, and after each refusal the
  // earlier setting of 20 must still stand.
  for (int32_t bad : {0, -1, 65, 1000}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(h.SetDigestLength(bad), EArgumentOutOfRangeException);
    EXPECT_EQ(h.GetDigestLength(), 20);
  }

  // Keyed, empty message: the key block is the final block with counter 128.
  THash_Blake2b k;
  const std::vector<uint8_t> key(32, 1);
  k.SetKey(key);
  k.TransformFinalBlock({});
  EXPECT_EQ(test::ToHex(k.HashValue),
            "42ea14b9de7b0049cfe4ac07d9b9c8fac424a543474e5a5c1123ee0cd09cac60b0dbf67360432e10c97"
            "8ff7a2e5689139500df5319f4048fc11ef9ad79e55ee7");
  k.Initialize();
  try {
    // One byte over the 64-byte limit for a BLAKE2b key.
    k.SetKey(std::vector<uint8_t>(65, 0));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid input arguments");
  }
  k.SetKey({});  // empty key: unkeyed
  // full came from an object that never had a key, so equality shows that an empty key adds no key
  // block.
  EXPECT_EQ(test::ToHex(k.ComputeHash(Bytes("abc"))), test::ToHex(full));
}

TEST(QVHashBytes, Routines) {
  uint8_t data[16] = {};
  const uint8_t src[7] = {1, 2, 3, 4, 5, 6, 7};
  // The offset counts 4-byte words while the length counts bytes: offset 1 starts at byte 4, and 7
  // bytes reach byte 10. Hence byte i holds i - 3, and its neighbours stay 0.
  XorBlock(data, 1, src, 7);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(data[i], (i >= 4 && i <= 10) ? i - 3 : 0) << i;
  XorBlock(nullptr, 0, src, 7);  // does nothing

  // With no buffer the state comes back unchanged, whatever the length.
  EXPECT_EQ(MixBytes(1234, nullptr, 10), 1234u);
  uint8_t mix[2] = {0, 0};
  // The state moves once per byte as state * 1664525 + 1. From 0 it becomes 1 and then 1664526,
  // and the last state is returned.
  const uint32_t s1 = 0u * 1664525u + 1u, s2 = s1 * 1664525u + 1u;
  EXPECT_EQ(MixBytes(0, mix, 2), s2);
  EXPECT_EQ(mix[0], s1 >> 24);
  EXPECT_EQ(mix[1], s2 >> 24);

  // The sign is the reverse of memcmp: 1 means the first buffer is the smaller one. Code that
  // sorts by this result must allow for that.
  EXPECT_EQ(CompareBuffers("abc", "abd", 3), 1);
  EXPECT_EQ(CompareBuffers("abd", "abc", 3), -1);
  EXPECT_EQ(CompareBuffers("abc", "abc", 3), 0);
  // Length 0 compares nothing, so different buffers count as equal.
  EXPECT_EQ(CompareBuffers("abc", "xyz", 0), 0);
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc", 3));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd", 3));
  // The bytes differ in the top bit alone, which a comparison that narrows its result to 7 bits
  // would miss.
  EXPECT_FALSE(ConstantTimeEqual("\x80", "\x00", 1));

  const uint32_t rev[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  // Entry v is v with its four bits reversed: 1 (0001) gives 8 (1000) and 3 (0011) gives 12
  // (1100). The set upper bits must be ignored.
  for (uint32_t v = 0; v < 16; ++v) EXPECT_EQ(ReverseNibbleBits(v | 0xF0u), rev[v]) << v;

  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 3u);
  // The count is taken modulo 32, so 33 turns by 1: the top bit comes round to bit 0 and the old
  // bit 0 moves to bit 1, giving 3.
  EXPECT_EQ(RotateLeft32(0x80000001u, 33), 3u);
  EXPECT_EQ(ByteSwap32(0x01020304u), 0x04030201u);
  EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
  uint32_t w[2] = {0x01020304u, 0xA0B0C0D0u};
  // Source and target are the same array, so swapping in place has to work; the count is in words,
  // not bytes.
  ByteSwap32Buffer(w, w, 2);
  EXPECT_EQ(w[0], 0x04030201u);
  EXPECT_EQ(w[1], 0xD0C0B0A0u);
  uint64_t q[1] = {0x0102030405060708ull};
  ByteSwap64Buffer(q, q, 1);
  EXPECT_EQ(q[0], 0x0807060504030201ull);

  uint8_t r[6] = {1, 2, 3, 4, 5, 6};
  // Offset 1 and count 4 turn 02 03 04 05 around and leave the first and last bytes alone.
  ReverseBytes(r, 1, 4);
  EXPECT_EQ(ToHex(r, 6), "010504030206");

  uint8_t b[12] = {};
  WriteUInt32BE(b, 0, 0x01020304u);
  WriteUInt32(b, 4, 0x01020304u);
  EXPECT_EQ(ToHex(b, 8), "0102030404030201");
  EXPECT_EQ(ReadUInt32BE(b, 0), 0x01020304u);
  EXPECT_EQ(ReadUInt32(b, 4), 0x01020304u);
  // Covers bytes 4 to 11, replacing the little-endian word there and ending exactly at the end of
  // the 12-byte buffer.
  WriteUInt64BE(b, 4, 0x1122334455667788ull);
  EXPECT_EQ(ToHex(b + 4, 8), "1122334455667788");
  EXPECT_EQ(ReadUInt64BE(b, 4), 0x1122334455667788ull);
}

// The first SHA-256 objects of the process are made on several threads at once (the hardware
// probe runs once); every digest is right.
TEST(QVHash, FirstSha256FromSeveralThreads) {
  // Atomic because four threads may add to it. The workers count wrong digests, and a single check
  // follows after their 2000 objects in all.
  std::atomic<int> bad{0};
  test::RunTogether(4, [&](int) {
    for (int i = 0; i < 500; ++i) {
      auto h = HashClass<THash_SHA2_256>().Create();
      if (test::ToHex(h->ComputeHash(Bytes("abc"))) !=
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
        ++bad;
    }
  });
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tvx
