// MD2, MD4, MD5, SHA-1, SHA-256 and SHA-224.
#include "core/QVHash.h"

#include <cstring>

#include "core/QVHashSHANI.h"

namespace tvx {

namespace {

// RFC 1319: the permutation of 0..255 built from the digits of pi.
// clang-format off
constexpr uint8_t cMd2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20,
};
// clang-format on

// clang-format off
constexpr uint32_t cSha256Init[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};
// clang-format on
// clang-format off
constexpr uint32_t cSha224Init[8] = {
    0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
    0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u,
};
// clang-format on

inline uint32_t Rotl(uint32_t X, int N) { return std::rotl(X, N); }
inline uint32_t Rotr(uint32_t X, int N) { return std::rotr(X, N); }

}  // namespace

// ---- MD2 ----

// The destructors wipe the whole running state: after TransformFinalBlock the buffer still
// holds the message tail.
THash_MD2::~THash_MD2() {
  WipeMemory(X, sizeof(X));
  WipeMemory(Checksum, sizeof(Checksum));
}

// Needed before each message: HashFinal leaves the checksum and X as the last block made them, and
// the next message would otherwise continue from there.
void THash_MD2::Initialize() {
  FFeeder.Reset();
  std::memset(Checksum, 0, sizeof(Checksum));
  std::memset(X, 0, sizeof(X));
}

// X holds three 16-byte parts: the running state, the current block and the XOR of the two. Only
// the first part matters for the next call, since the other two are rewritten here. Checksum is
// left alone so that HashFinal can pass the checksum itself through this method.
void THash_MD2::Compress(const uint8_t* Block) {
  for (int j = 0; j < 16; ++j) {
    X[16 + j] = Block[j];
    X[32 + j] = static_cast<uint8_t>(X[16 + j] ^ X[j]);
  }
  uint32_t t = 0;
  for (uint32_t j = 0; j < 18; ++j) {
    // Each byte is changed by the table entry that the previous new byte selects, so t links all
    // 48 bytes and the loop cannot be reordered. With a zero state, t = 0 gives X[0] = 0 ^ 41 =
    // 41, and entry 41 is then used for X[1].
    for (int k = 0; k < 48; ++k) t = X[k] ^= cMd2S[t];
    // The round number is mixed in and t is carried into the next round; the mask keeps it a valid
    // index into the 256-entry table.
    t = (t + j) & 0xFF;
  }
}

void THash_MD2::Transform(const uint8_t* Blocks, size_t BlockCount) {
  for (; BlockCount > 0; --BlockCount, Blocks += 16) {
    // The checksum chains across blocks: l starts as the last checksum byte of the previous block,
    // or 0 after Initialize, and then follows each newly written byte.
    uint8_t l = Checksum[15];
    for (int j = 0; j < 16; ++j) l = Checksum[j] ^= cMd2S[Blocks[j] ^ l];
    Compress(Blocks);
  }
}

void THash_MD2::HashCore(std::span<const uint8_t> Data) {
  FFeeder.Feed(Data, [this](const uint8_t* B, size_t N) { Transform(B, N); });
}

TBytes THash_MD2::HashFinal() {
  // The padding is 1 to 16 bytes, each holding the padding length. With 5 bytes buffered, 11 bytes
  // of value 11 follow; with none buffered, a whole block of 16 bytes of value 16 is added, so a
  // message is padded even when it ends on a block boundary.
  const uint8_t pad = static_cast<uint8_t>(16 - FFeeder.Used());
  uint8_t tail[16];
  std::memset(tail, pad, sizeof(tail));
  // Feeding the padding through HashCore updates the checksum as well.
  HashCore(std::span<const uint8_t>(tail, pad));
  uint8_t sum[16];
  std::memcpy(sum, Checksum, 16);
  // The checksum is the final block and goes straight to Compress. Through HashCore it would also
  // alter Checksum and involve the feeder.
  Compress(sum);
  return TBytes(X, X + 16);
}

// ---- MD4 family ----

THash_MD4::~THash_MD4() { WipeMemory(Digest, sizeof(Digest)); }
// These destructors add no wiping of their own: Digest, the state shared by the family, is wiped
// by the THash_MD4 destructor, which runs after them.
THash_MD5::~THash_MD5() = default;
THash_SHA::~THash_SHA() = default;
THash_SHA1::~THash_SHA1() = default;
THash_SHA2_256::~THash_SHA2_256() = default;
THash_SHA2_224::~THash_SHA2_224() = default;

// Transform adds to Digest, so these start values must be in place before the first block. MD4 and
// MD5 use the first four words and SHA-1 also the fifth; the SHA-2 classes replace all eight after
// calling this.
void THash_MD4::Initialize() {
  FFeeder.Reset();
  std::memset(Digest, 0, sizeof(Digest));
  Digest[0] = 0x67452301u;
  Digest[1] = 0xEFCDAB89u;
  Digest[2] = 0x98BADCFEu;
  Digest[3] = 0x10325476u;
  Digest[4] = 0xC3D2E1F0u;
}

void THash_MD4::HashCore(std::span<const uint8_t> Data) { Feed(Data); }

// The feeder passes on whole 64-byte blocks, and Transform is the one of the object's own class,
// so the whole family shares this buffering.
void THash_MD4::Feed(std::span<const uint8_t> Data) {
  FFeeder.Feed(Data, [this](const uint8_t* B, size_t N) { Transform(B, N); });
}

// MD4 and MD5 end the padding with the message length in little-endian order, the SHA digests in
// big-endian order; the template argument makes that choice.
void THash_MD4::Finish() { Pad<false>(); }

void THash_SHA::Finish() {
  Pad<true>();
  // HashFinalTo writes words little endian, while SHA digests are big endian, so the words are
  // swapped first: 0x6a09e667 becomes 0x67e6096a and is written as 6a 09 e6 67. All eight words
  // are swapped, also for SHA-1, which uses five. Digest is no longer a usable running state after
  // this, so Initialize must come before the next message.
  ByteSwap32Buffer(Digest, Digest, 8);
}

// Sizes the result by the object's own digest size and leaves the padding and writing to
// HashFinalTo.
TBytes THash_MD4::HashFinal() {
  TBytes out(static_cast<size_t>(GetHashSize()));
  HashFinalTo(out);
  return out;
}

void THash_MD4::HashFinalTo(std::span<uint8_t> Out) {
  const auto size = static_cast<size_t>(GetHashSize());
  // The check comes before Finish, so a buffer it rejects does not leave the running state already
  // padded.
  CheckCryptoRange(Out.size(), 0, size);
  Finish();
  // The size alone decides how many words are written, and it must be a multiple of 4. MD5 with 16
  // bytes writes four words; SHA-224 with 28 bytes writes seven and drops Digest[7].
  for (size_t i = 0; i < size; i += 4) WriteUInt32(Out.data(), i, Digest[i / 4]);
}

// One MD4 step per macro: only the first argument is overwritten, and the callers rotate the names
// instead of moving values. The sums wrap modulo 2^32, as the algorithm demands. The first round
// picks bits of c where b is 1 and bits of d where b is 0, the second takes the majority of b, c
// and d, the third their XOR.
#define MD4_1(a, b, c, d, x, s) a = Rotl(a + ((b & c) | (~b & d)) + (x), s)
#define MD4_2(a, b, c, d, x, s) a = Rotl(a + ((b & c) | (b & d) | (c & d)) + (x) + 0x5A827999u, s)
#define MD4_3(a, b, c, d, x, s) a = Rotl(a + (b ^ c ^ d) + (x) + 0x6ED9EBA1u, s)

// The same bit choice as in MD4's first round with one operation less: where b is 1, d ^ (c ^ d)
// leaves c; where b is 0, d remains.
#define MD5_F(a, b, c, d, x, s, t) a = b + Rotl(a + (d ^ (b & (c ^ d))) + (x) + (t), s)
// Here d makes the choice: b where d is 1, c where d is 0.
#define MD5_G(a, b, c, d, x, s, t) a = b + Rotl(a + (c ^ (d & (b ^ c))) + (x) + (t), s)
#define MD5_H(a, b, c, d, x, s, t) a = b + Rotl(a + (b ^ c ^ d) + (x) + (t), s)
#define MD5_I(a, b, c, d, x, s, t) a = b + Rotl(a + (c ^ (b | ~d)) + (x) + (t), s)

// Picks c where b is 1 and d where b is 0.
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
// The majority of the three bits: 1 when at least two of b, c and d are 1.
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))
// The 80-word schedule is kept in a ring of 16 words: modulo 16, i + 13, i + 8 and i + 2 are the
// words 3, 8 and 14 steps back, and w[i] is the one 16 steps back. For step 16, i = 0 reads w[13],
// w[8], w[2] and w[0]. It overwrites w[i], so it must be evaluated once per step and in step
// order.
#define SHA1_W(i) \
  (w[i] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[i], 1))
// Updates e and b in place; the callers rotate the five names, which stand in their first order
// again after five steps. wv may be an SHA1_W expression with a side effect, so it must appear
// only once here. The macro expands to two statements and cannot be the body of an if without
// braces.
#define SHA1_STEP(a, b, c, d, e, f, k, wv)   \
  e += Rotl(a, 5) + f(b, c, d) + (k) + (wv); \
  b = Rotl(b, 30)

void THash_MD4::Transform(const uint8_t* Blocks, size_t BlockCount) {
  for (; BlockCount > 0; --BlockCount, Blocks += 64) {
    uint32_t x[16];
    // MD4 and MD5 read the message words little endian, unlike the SHA digests below.
    for (int i = 0; i < 16; ++i) x[i] = ReadUInt32(Blocks, static_cast<size_t>(i) * 4);
    uint32_t a = Digest[0], b = Digest[1], c = Digest[2], d = Digest[3];
    MD4_1(a, b, c, d, x[0], 3);
    MD4_1(d, a, b, c, x[1], 7);
    MD4_1(c, d, a, b, x[2], 11);
    MD4_1(b, c, d, a, x[3], 19);
    MD4_1(a, b, c, d, x[4], 3);
    MD4_1(d, a, b, c, x[5], 7);
    MD4_1(c, d, a, b, x[6], 11);
    MD4_1(b, c, d, a, x[7], 19);
    MD4_1(a, b, c, d, x[8], 3);
    MD4_1(d, a, b, c, x[9], 7);
    MD4_1(c, d, a, b, x[10], 11);
    MD4_1(b, c, d, a, x[11], 19);
    MD4_1(a, b, c, d, x[12], 3);
    MD4_1(d, a, b, c, x[13], 7);
    MD4_1(c, d, a, b, x[14], 11);
    MD4_1(b, c, d, a, x[15], 19);
    // The second round takes the words by columns of a 4 x 4 layout: 0, 4, 8, 12, then 1, 5, 9, 13
    // and so on.
    MD4_2(a, b, c, d, x[0], 3);
    MD4_2(d, a, b, c, x[4], 5);
    MD4_2(c, d, a, b, x[8], 9);
    MD4_2(b, c, d, a, x[12], 13);
    MD4_2(a, b, c, d, x[1], 3);
    MD4_2(d, a, b, c, x[5], 5);
    MD4_2(c, d, a, b, x[9], 9);
    MD4_2(b, c, d, a, x[13], 13);
    MD4_2(a, b, c, d, x[2], 3);
    MD4_2(d, a, b, c, x[6], 5);
    MD4_2(c, d, a, b, x[10], 9);
    MD4_2(b, c, d, a, x[14], 13);
    MD4_2(a, b, c, d, x[3], 3);
    MD4_2(d, a, b, c, x[7], 5);
    MD4_2(c, d, a, b, x[11], 9);
    MD4_2(b, c, d, a, x[15], 13);
    // The third round takes the words in the order of their bit-reversed 4-bit index: position 1
    // (0001) uses word 8 (1000), position 3 (0011) uses word 12 (1100).
    MD4_3(a, b, c, d, x[0], 3);
    MD4_3(d, a, b, c, x[8], 9);
    MD4_3(c, d, a, b, x[4], 11);
    MD4_3(b, c, d, a, x[12], 15);
    MD4_3(a, b, c, d, x[2], 3);
    MD4_3(d, a, b, c, x[10], 9);
    MD4_3(c, d, a, b, x[6], 11);
    MD4_3(b, c, d, a, x[14], 15);
    MD4_3(a, b, c, d, x[1], 3);
    MD4_3(d, a, b, c, x[9], 9);
    MD4_3(c, d, a, b, x[5], 11);
    MD4_3(b, c, d, a, x[13], 15);
    MD4_3(a, b, c, d, x[3], 3);
    MD4_3(d, a, b, c, x[11], 9);
    MD4_3(c, d, a, b, x[7], 11);
    MD4_3(b, c, d, a, x[15], 15);
    // The block's result is added to the state it started from, not stored over it. This makes the
    // compression hard to run backwards and chains the blocks.
    Digest[0] += a;
    Digest[1] += b;
    Digest[2] += c;
    Digest[3] += d;
  }
}

// Four rounds of 16 steps, each step with its own additive constant. The order of words, shifts
// and constants is fixed by MD5; a single swapped entry changes nearly every digest without any
// error showing.
void THash_MD5::Transform(const uint8_t* Blocks, size_t BlockCount) {
  for (; BlockCount > 0; --BlockCount, Blocks += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadUInt32(Blocks, static_cast<size_t>(i) * 4);
    uint32_t a = Digest[0], b = Digest[1], c = Digest[2], d = Digest[3];
    MD5_F(a, b, c, d, x[0], 7, 0xd76aa478u);
    MD5_F(d, a, b, c, x[1], 12, 0xe8c7b756u);
    MD5_F(c, d, a, b, x[2], 17, 0x242070dbu);
    MD5_F(b, c, d, a, x[3], 22, 0xc1bdceeeu);
    MD5_F(a, b, c, d, x[4], 7, 0xf57c0fafu);
    MD5_F(d, a, b, c, x[5], 12, 0x4787c62au);
    MD5_F(c, d, a, b, x[6], 17, 0xa8304613u);
    MD5_F(b, c, d, a, x[7], 22, 0xfd469501u);
    MD5_F(a, b, c, d, x[8], 7, 0x698098d8u);
    MD5_F(d, a, b, c, x[9], 12, 0x8b44f7afu);
    MD5_F(c, d, a, b, x[10], 17, 0xffff5bb1u);
    MD5_F(b, c, d, a, x[11], 22, 0x895cd7beu);
    MD5_F(a, b, c, d, x[12], 7, 0x6b901122u);
    MD5_F(d, a, b, c, x[13], 12, 0xfd987193u);
    MD5_F(c, d, a, b, x[14], 17, 0xa679438eu);
    MD5_F(b, c, d, a, x[15], 22, 0x49b40821u);
    // Second round: step i, counted from 0 in the round, uses word (5i + 1) mod 16, hence 1, 6,
    // 11, 0.
    MD5_G(a, b, c, d, x[1], 5, 0xf61e2562u);
    MD5_G(d, a, b, c, x[6], 9, 0xc040b340u);
    MD5_G(c, d, a, b, x[11], 14, 0x265e5a51u);
    MD5_G(b, c, d, a, x[0], 20, 0xe9b6c7aau);
    MD5_G(a, b, c, d, x[5], 5, 0xd62f105du);
    MD5_G(d, a, b, c, x[10], 9, 0x02441453u);
    MD5_G(c, d, a, b, x[15], 14, 0xd8a1e681u);
    MD5_G(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    MD5_G(a, b, c, d, x[9], 5, 0x21e1cde6u);
    MD5_G(d, a, b, c, x[14], 9, 0xc33707d6u);
    MD5_G(c, d, a, b, x[3], 14, 0xf4d50d87u);
    MD5_G(b, c, d, a, x[8], 20, 0x455a14edu);
    MD5_G(a, b, c, d, x[13], 5, 0xa9e3e905u);
    MD5_G(d, a, b, c, x[2], 9, 0xfcefa3f8u);
    MD5_G(c, d, a, b, x[7], 14, 0x676f02d9u);
    MD5_G(b, c, d, a, x[12], 20, 0x8d2a4c8au);
    // Third round: word (3i + 5) mod 16, hence 5, 8, 11, 14, 1.
    MD5_H(a, b, c, d, x[5], 4, 0xfffa3942u);
    MD5_H(d, a, b, c, x[8], 11, 0x8771f681u);
    MD5_H(c, d, a, b, x[11], 16, 0x6d9d6122u);
    MD5_H(b, c, d, a, x[14], 23, 0xfde5380cu);
    MD5_H(a, b, c, d, x[1], 4, 0xa4beea44u);
    MD5_H(d, a, b, c, x[4], 11, 0x4bdecfa9u);
    MD5_H(c, d, a, b, x[7], 16, 0xf6bb4b60u);
    MD5_H(b, c, d, a, x[10], 23, 0xbebfbc70u);
    MD5_H(a, b, c, d, x[13], 4, 0x289b7ec6u);
    MD5_H(d, a, b, c, x[0], 11, 0xeaa127fau);
    MD5_H(c, d, a, b, x[3], 16, 0xd4ef3085u);
    MD5_H(b, c, d, a, x[6], 23, 0x04881d05u);
    MD5_H(a, b, c, d, x[9], 4, 0xd9d4d039u);
    MD5_H(d, a, b, c, x[12], 11, 0xe6db99e5u);
    MD5_H(c, d, a, b, x[15], 16, 0x1fa27cf8u);
    MD5_H(b, c, d, a, x[2], 23, 0xc4ac5665u);
    // Fourth round: word 7i mod 16, hence 0, 7, 14, 5.
    MD5_I(a, b, c, d, x[0], 6, 0xf4292244u);
    MD5_I(d, a, b, c, x[7], 10, 0x432aff97u);
    MD5_I(c, d, a, b, x[14], 15, 0xab9423a7u);
    MD5_I(b, c, d, a, x[5], 21, 0xfc93a039u);
    MD5_I(a, b, c, d, x[12], 6, 0x655b59c3u);
    MD5_I(d, a, b, c, x[3], 10, 0x8f0ccc92u);
    MD5_I(c, d, a, b, x[10], 15, 0xffeff47du);
    MD5_I(b, c, d, a, x[1], 21, 0x85845dd1u);
    MD5_I(a, b, c, d, x[8], 6, 0x6fa87e4fu);
    MD5_I(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    MD5_I(c, d, a, b, x[6], 15, 0xa3014314u);
    MD5_I(b, c, d, a, x[13], 21, 0x4e0811a1u);
    MD5_I(a, b, c, d, x[4], 6, 0xf7537e82u);
    MD5_I(d, a, b, c, x[11], 10, 0xbd3af235u);
    MD5_I(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    MD5_I(b, c, d, a, x[9], 21, 0xeb86d391u);
    Digest[0] += a;
    Digest[1] += b;
    Digest[2] += c;
    Digest[3] += d;
  }
}

// Runs 80 steps per block, written out so that no values need to be moved between the five
// variables. As 80 is a multiple of 5, the names match their Digest words again at the end.
void THash_SHA1::Transform(const uint8_t* Blocks, size_t BlockCount) {
  for (; BlockCount > 0; --BlockCount, Blocks += 64) {
    uint32_t w[16];
    // SHA-1 reads its words big endian: the bytes 61 62 63 80 give 0x61626380.
    for (int i = 0; i < 16; ++i) w[i] = ReadUInt32BE(Blocks, static_cast<size_t>(i) * 4);
    uint32_t a = Digest[0], b = Digest[1], c = Digest[2], d = Digest[3], e = Digest[4];
    SHA1_STEP(a, b, c, d, e, SHA1_F1, 0x5a827999u, w[0]);
    SHA1_STEP(e, a, b, c, d, SHA1_F1, 0x5a827999u, w[1]);
    SHA1_STEP(d, e, a, b, c, SHA1_F1, 0x5a827999u, w[2]);
    SHA1_STEP(c, d, e, a, b, SHA1_F1, 0x5a827999u, w[3]);
    SHA1_STEP(b, c, d, e, a, SHA1_F1, 0x5a827999u, w[4]);
    SHA1_STEP(a, b, c, d, e, SHA1_F1, 0x5a827999u, w[5]);
    SHA1_STEP(e, a, b, c, d, SHA1_F1, 0x5a827999u, w[6]);
    SHA1_STEP(d, e, a, b, c, SHA1_F1, 0x5a827999u, w[7]);
    SHA1_STEP(c, d, e, a, b, SHA1_F1, 0x5a827999u, w[8]);
    SHA1_STEP(b, c, d, e, a, SHA1_F1, 0x5a827999u, w[9]);
    SHA1_STEP(a, b, c, d, e, SHA1_F1, 0x5a827999u, w[10]);
    SHA1_STEP(e, a, b, c, d, SHA1_F1, 0x5a827999u, w[11]);
    SHA1_STEP(d, e, a, b, c, SHA1_F1, 0x5a827999u, w[12]);
    SHA1_STEP(c, d, e, a, b, SHA1_F1, 0x5a827999u, w[13]);
    SHA1_STEP(b, c, d, e, a, SHA1_F1, 0x5a827999u, w[14]);
    SHA1_STEP(a, b, c, d, e, SHA1_F1, 0x5a827999u, w[15]);
    // From step 16 on the message words are used up, and each step derives its word from the ring
    // just before using it.
    SHA1_STEP(e, a, b, c, d, SHA1_F1, 0x5a827999u, SHA1_W(0));
    SHA1_STEP(d, e, a, b, c, SHA1_F1, 0x5a827999u, SHA1_W(1));
    SHA1_STEP(c, d, e, a, b, SHA1_F1, 0x5a827999u, SHA1_W(2));
    SHA1_STEP(b, c, d, e, a, SHA1_F1, 0x5a827999u, SHA1_W(3));
    // Steps 20 to 39 switch to the XOR function and the second constant; the ring index is the
    // step number modulo 16, so step 20 uses 4.
    SHA1_STEP(a, b, c, d, e, SHA1_F2, 0x6ed9eba1u, SHA1_W(4));
    SHA1_STEP(e, a, b, c, d, SHA1_F2, 0x6ed9eba1u, SHA1_W(5));
    SHA1_STEP(d, e, a, b, c, SHA1_F2, 0x6ed9eba1u, SHA1_W(6));
    SHA1_STEP(c, d, e, a, b, SHA1_F2, 0x6ed9eba1u, SHA1_W(7));
    SHA1_STEP(b, c, d, e, a, SHA1_F2, 0x6ed9eba1u, SHA1_W(8));
    SHA1_STEP(a, b, c, d, e, SHA1_F2, 0x6ed9eba1u, SHA1_W(9));
    SHA1_STEP(e, a, b, c, d, SHA1_F2, 0x6ed9eba1u, SHA1_W(10));
    SHA1_STEP(d, e, a, b, c, SHA1_F2, 0x6ed9eba1u, SHA1_W(11));
    SHA1_STEP(c, d, e, a, b, SHA1_F2, 0x6ed9eba1u, SHA1_W(12));
    SHA1_STEP(b, c, d, e, a, SHA1_F2, 0x6ed9eba1u, SHA1_W(13));
    SHA1_STEP(a, b, c, d, e, SHA1_F2, 0x6ed9eba1u, SHA1_W(14));
    SHA1_STEP(e, a, b, c, d, SHA1_F2, 0x6ed9eba1u, SHA1_W(15));
    SHA1_STEP(d, e, a, b, c, SHA1_F2, 0x6ed9eba1u, SHA1_W(0));
    SHA1_STEP(c, d, e, a, b, SHA1_F2, 0x6ed9eba1u, SHA1_W(1));
    SHA1_STEP(b, c, d, e, a, SHA1_F2, 0x6ed9eba1u, SHA1_W(2));
    SHA1_STEP(a, b, c, d, e, SHA1_F2, 0x6ed9eba1u, SHA1_W(3));
    SHA1_STEP(e, a, b, c, d, SHA1_F2, 0x6ed9eba1u, SHA1_W(4));
    SHA1_STEP(d, e, a, b, c, SHA1_F2, 0x6ed9eba1u, SHA1_W(5));
    SHA1_STEP(c, d, e, a, b, SHA1_F2, 0x6ed9eba1u, SHA1_W(6));
    SHA1_STEP(b, c, d, e, a, SHA1_F2, 0x6ed9eba1u, SHA1_W(7));
    // Steps 40 to 59 use the majority function, beginning at ring index 40 mod 16 = 8.
    SHA1_STEP(a, b, c, d, e, SHA1_F3, 0x8f1bbcdcu, SHA1_W(8));
    SHA1_STEP(e, a, b, c, d, SHA1_F3, 0x8f1bbcdcu, SHA1_W(9));
    SHA1_STEP(d, e, a, b, c, SHA1_F3, 0x8f1bbcdcu, SHA1_W(10));
    SHA1_STEP(c, d, e, a, b, SHA1_F3, 0x8f1bbcdcu, SHA1_W(11));
    SHA1_STEP(b, c, d, e, a, SHA1_F3, 0x8f1bbcdcu, SHA1_W(12));
    SHA1_STEP(a, b, c, d, e, SHA1_F3, 0x8f1bbcdcu, SHA1_W(13));
    SHA1_STEP(e, a, b, c, d, SHA1_F3, 0x8f1bbcdcu, SHA1_W(14));
    SHA1_STEP(d, e, a, b, c, SHA1_F3, 0x8f1bbcdcu, SHA1_W(15));
    SHA1_STEP(c, d, e, a, b, SHA1_F3, 0x8f1bbcdcu, SHA1_W(0));
    SHA1_STEP(b, c, d, e, a, SHA1_F3, 0x8f1bbcdcu, SHA1_W(1));
    SHA1_STEP(a, b, c, d, e, SHA1_F3, 0x8f1bbcdcu, SHA1_W(2));
    SHA1_STEP(e, a, b, c, d, SHA1_F3, 0x8f1bbcdcu, SHA1_W(3));
    SHA1_STEP(d, e, a, b, c, SHA1_F3, 0x8f1bbcdcu, SHA1_W(4));
    SHA1_STEP(c, d, e, a, b, SHA1_F3, 0x8f1bbcdcu, SHA1_W(5));
    SHA1_STEP(b, c, d, e, a, SHA1_F3, 0x8f1bbcdcu, SHA1_W(6));
    SHA1_STEP(a, b, c, d, e, SHA1_F3, 0x8f1bbcdcu, SHA1_W(7));
    SHA1_STEP(e, a, b, c, d, SHA1_F3, 0x8f1bbcdcu, SHA1_W(8));
    SHA1_STEP(d, e, a, b, c, SHA1_F3, 0x8f1bbcdcu, SHA1_W(9));
    SHA1_STEP(c, d, e, a, b, SHA1_F3, 0x8f1bbcdcu, SHA1_W(10));
    SHA1_STEP(b, c, d, e, a, SHA1_F3, 0x8f1bbcdcu, SHA1_W(11));
    // Steps 60 to 79 return to the XOR function of steps 20 to 39; only the constant differs.
    SHA1_STEP(a, b, c, d, e, SHA1_F2, 0xca62c1d6u, SHA1_W(12));
    SHA1_STEP(e, a, b, c, d, SHA1_F2, 0xca62c1d6u, SHA1_W(13));
    SHA1_STEP(d, e, a, b, c, SHA1_F2, 0xca62c1d6u, SHA1_W(14));
    SHA1_STEP(c, d, e, a, b, SHA1_F2, 0xca62c1d6u, SHA1_W(15));
    SHA1_STEP(b, c, d, e, a, SHA1_F2, 0xca62c1d6u, SHA1_W(0));
    SHA1_STEP(a, b, c, d, e, SHA1_F2, 0xca62c1d6u, SHA1_W(1));
    SHA1_STEP(e, a, b, c, d, SHA1_F2, 0xca62c1d6u, SHA1_W(2));
    SHA1_STEP(d, e, a, b, c, SHA1_F2, 0xca62c1d6u, SHA1_W(3));
    SHA1_STEP(c, d, e, a, b, SHA1_F2, 0xca62c1d6u, SHA1_W(4));
    SHA1_STEP(b, c, d, e, a, SHA1_F2, 0xca62c1d6u, SHA1_W(5));
    SHA1_STEP(a, b, c, d, e, SHA1_F2, 0xca62c1d6u, SHA1_W(6));
    SHA1_STEP(e, a, b, c, d, SHA1_F2, 0xca62c1d6u, SHA1_W(7));
    SHA1_STEP(d, e, a, b, c, SHA1_F2, 0xca62c1d6u, SHA1_W(8));
    SHA1_STEP(c, d, e, a, b, SHA1_F2, 0xca62c1d6u, SHA1_W(9));
    SHA1_STEP(b, c, d, e, a, SHA1_F2, 0xca62c1d6u, SHA1_W(10));
    SHA1_STEP(a, b, c, d, e, SHA1_F2, 0xca62c1d6u, SHA1_W(11));
    SHA1_STEP(e, a, b, c, d, SHA1_F2, 0xca62c1d6u, SHA1_W(12));
    SHA1_STEP(d, e, a, b, c, SHA1_F2, 0xca62c1d6u, SHA1_W(13));
    SHA1_STEP(c, d, e, a, b, SHA1_F2, 0xca62c1d6u, SHA1_W(14));
    SHA1_STEP(b, c, d, e, a, SHA1_F2, 0xca62c1d6u, SHA1_W(15));
    Digest[0] += a;
    Digest[1] += b;
    Digest[2] += c;
    Digest[3] += d;
    Digest[4] += e;
  }
}
#undef MD4_1
#undef MD4_2
#undef MD4_3
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_W
#undef SHA1_STEP

// ---- SHA-256 and SHA-224 ----

void THash_SHA2_256::Initialize() {
  // The base call resets the feeder but also stores the MD4 start values, so the copy of the
  // SHA-256 values must come after it.
  THash_MD4::Initialize();
  std::memcpy(Digest, cSha256Init, sizeof(Digest));
}

void THash_SHA2_224::Initialize() {
  THash_MD4::Initialize();
  // SHA-224 differs from SHA-256 in these start values and in its shorter output, which
  // HashFinalTo cuts by the digest size.
  std::memcpy(Digest, cSha224Init, sizeof(Digest));
}

bool THash_SHA2_256::HardwarePathAvailable() {
  // The processor is probed on the first call only. Initialization of a local static is
  // thread-safe, so concurrent first calls are fine.
  static const bool Have = HashSHANI::Available();
  return Have;
}

void THash_SHA2_256::Transform(const uint8_t* Blocks, size_t BlockCount) {
  // Both paths must leave the same words in Digest, in native order, because Finish swaps them
  // afterwards whichever path ran. The hardware routine takes all the blocks in one call.
  if (UseHardware) {
    HashSHANI::Sha256Compress(Digest, Blocks, BlockCount);
    return;
  }
  for (; BlockCount > 0; --BlockCount, Blocks += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = ReadUInt32BE(Blocks, static_cast<size_t>(i) * 4);
    // Extends the 16 message words to 64, each from earlier ones: w[16] is built from w[0], w[1],
    // w[9] and w[14]. The last two terms of s0 and s1 are plain shifts, not rotations.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = Digest[0], b = Digest[1], c = Digest[2], d = Digest[3], e = Digest[4],
             f = Digest[5], g = Digest[6], h = Digest[7];
    for (int i = 0; i < 64; ++i) {
      // t1 and t2 are both computed from the old values before any variable moves. The term with
      // e, f and g picks f where e is 1 and g where e is 0.
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) +
                          HashSHANI::cSha256[i] + w[i];
      // The last term is the majority of a, b and c.
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));
      // The shift runs from h down to a so that each value is read before it is overwritten; e
      // must take the old d before d receives c.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // As in the other digests, the working values are added to the state from before the block,
    // which the next block then continues from.
    Digest[0] += a;
    Digest[1] += b;
    Digest[2] += c;
    Digest[3] += d;
    Digest[4] += e;
    Digest[5] += f;
    Digest[6] += g;
    Digest[7] += h;
  }
}

}  // namespace tvx
