// DES tables, key schedule and block functions, and Triple DES on top of them.
#include "core/QVCipherDES.h"

#include <array>
#include <bit>

namespace tvx {

namespace {

// FIPS 46-3 tables; bit positions count from 1 at the most significant bit.
// clang-format off
constexpr uint8_t cIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// clang-format on

// clang-format off
constexpr uint8_t cP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// clang-format on

// clang-format off
constexpr uint8_t cPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// clang-format on

// clang-format off
constexpr uint8_t cPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// clang-format on

constexpr uint8_t cShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// clang-format off
constexpr uint8_t cSBox[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};
// clang-format on

using TByteTable = std::array<std::array<uint64_t, 256>, 8>;

// A 64-bit permutation as eight byte-indexed tables: output position i takes input Table[i].
constexpr TByteTable MakeByteTable(const uint8_t (&Table)[64], bool Inverse) {
  // The inverse swaps the roles of index and entry. cIP[0] is 58, so forward output 1 takes input
  // 58, and inverse output 58 takes input 1.
  uint8_t map[64] = {};  // map[out - 1] = in
  for (int i = 0; i < 64; ++i) {
    if (Inverse)
      map[Table[i] - 1] = static_cast<uint8_t>(i + 1);
    else
      map[i] = Table[i];
  }
  TByteTable t{};
  for (int out = 1; out <= 64; ++out) {
    const int in = map[out - 1];
    const int byte = (in - 1) / 8;
    // Bit 1 is the top bit of byte 0. For input 58 that gives byte 7 and mask 0x40, so each value
    // v of byte 7 with that bit set contributes the output bit.
    const int mask = 0x80 >> ((in - 1) % 8);
    for (int v = 0; v < 256; ++v)
      if (v & mask) t[byte][v] |= uint64_t(1) << (64 - out);
  }
  return t;
}

// S-box j with the permutation P applied, indexed by the 6 input bits.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSP() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int j = 0; j < 8; ++j)
    for (int v = 0; v < 64; ++v) {
      // The outer two of the six bits choose the row and the middle four the column: v = 45
      // (101101) gives row 3, column 6.
      const int row = ((v >> 4) & 2) | (v & 1);
      const int col = (v >> 1) & 15;
      // S-box 0 fills the top four bits of the word and S-box 7 the lowest four, which is the
      // order P expects its input in.
      const uint32_t s = uint32_t(cSBox[j][row][col]) << (28 - 4 * j);
      uint32_t p = 0;
      for (int i = 1; i <= 32; ++i)
        if (s & (uint32_t(1) << (32 - cP[i - 1]))) p |= uint32_t(1) << (32 - i);
      sp[j][v] = p;
    }
  return sp;
}

// Both tables and cSP are built at compile time, so nothing has to be initialised before the first
// block.
constexpr TByteTable cIPTable = MakeByteTable(cIP, false);
constexpr TByteTable cFPTable = MakeByteTable(cIP, true);
constexpr std::array<std::array<uint32_t, 64>, 8> cSP = MakeSP();

inline uint64_t Permute(const TByteTable& T, uint64_t X) {
  // Each input bit lands on its own output bit, so the eight lookups never overlap and OR can join
  // them.
  return T[0][X >> 56] | T[1][(X >> 48) & 0xFF] | T[2][(X >> 40) & 0xFF] | T[3][(X >> 32) & 0xFF] |
         T[4][(X >> 24) & 0xFF] | T[5][(X >> 16) & 0xFF] | T[6][(X >> 8) & 0xFF] | T[7][X & 0xFF];
}

// f(R, K): the 6-bit groups of the expansion of R are R's bits 4j .. 4j+5 (positions from 1,
// cyclic), XORed with the key groups held one per byte, most significant first.
inline uint32_t F(uint32_t R, uint32_t K0, uint32_t K1) {
  // Rotating right by 27 leaves bits 32, 1, 2, 3, 4, 5 of R in the low six places, the first group
  // of the expansion. Each further group starts four bits later, hence the steps of 4 down to the
  // final left rotation by 1. The mask drops the rest of the word as well as the neighbouring key
  // groups, and the results can be ORed because P sends each S-box to different bits.
  return cSP[0][(std::rotr(R, 27) ^ (K0 >> 24)) & 0x3F] |
         cSP[1][(std::rotr(R, 23) ^ (K0 >> 16)) & 0x3F] |
         cSP[2][(std::rotr(R, 19) ^ (K0 >> 8)) & 0x3F] | cSP[3][(std::rotr(R, 15) ^ K0) & 0x3F] |
         cSP[4][(std::rotr(R, 11) ^ (K1 >> 24)) & 0x3F] |
         cSP[5][(std::rotr(R, 7) ^ (K1 >> 16)) & 0x3F] |
         cSP[6][(std::rotr(R, 3) ^ (K1 >> 8)) & 0x3F] | cSP[7][(std::rotl(R, 1) ^ K1) & 0x3F];
}

inline void Rounds(const uint32_t* K, uint32_t& L, uint32_t& R) {
  uint32_t l = L, r = R;
  // Two rounds per pass, with l and r trading roles instead of being swapped; 32 words at two per
  // round make 16 rounds.
  for (int i = 0; i < 32; i += 4) {
    l ^= F(r, K[i], K[i + 1]);
    r ^= F(l, K[i + 2], K[i + 3]);
  }
  // The halves leave swapped.
  L = r;
  R = l;
}

constexpr int cScheduleWords = 32;  // 16 rounds x two words

}  // namespace

// ---- TCipher_1DES ----

TCipher_1DES::TCipher_1DES() : TSymmetricAlgorithm(StaticInfo()) {}

// Lets TCipher_3DES hand its own key sizes and larger context to the base class while reusing the
// schedule and block functions here.
TCipher_1DES::TCipher_1DES(const TCipherInfo& Info) : TSymmetricAlgorithm(Info) {}

// The context holds 2 directions x 16 rounds x 2 words x 4 bytes = 256 bytes.
TCipherInfo TCipher_1DES::StaticInfo() { return TCipherInfo{8, 256, TKeySizes{64, 64, 0}}; }

void TCipher_1DES::MakeSchedule(const uint8_t* Key, uint32_t* Enc, uint32_t* Dec) {
  // Read big-endian so that bit 1 of the tables is the top bit of the first key byte.
  const uint64_t k = ReadUInt64BE(Key, 0);
  uint64_t cd = 0;  // 56 bits: C then D
  // cPC1 names no multiple of 8, so the lowest bit of each key byte (the parity bit) is ignored,
  // and keys that differ only there give the same schedule.
  for (int i = 0; i < 56; ++i)
    if (k & (uint64_t(1) << (64 - cPC1[i]))) cd |= uint64_t(1) << (55 - i);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0FFFFFFF);
  for (int round = 0; round < 16; ++round) {
    const int s = cShifts[round];
    // A rotation within 28 bits: the mask cuts off what the left shift pushes above bit 27. The
    // shifts of all 16 rounds add up to 28, and each round builds on the halves left by the one
    // before.
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
    const uint64_t x = (uint64_t(c) << 28) | d;
    uint32_t w[2] = {0, 0};
    for (int g = 0; g < 8; ++g) {
      uint32_t v = 0;
      for (int b = 0; b < 6; ++b) v = (v << 1) | uint32_t((x >> (56 - cPC2[g * 6 + b])) & 1);
      // Group g goes into the low six bits of its own byte, where F looks for it: group 5 lands in
      // w[1] shifted by 16, matching K1 >> 16 at cSP[5]. The layout here and the shifts in F must
      // change together.
      w[g / 4] |= v << (24 - 8 * (g % 4));
    }
    Enc[round * 2] = w[0];
    Enc[round * 2 + 1] = w[1];
    // Decryption runs the same rounds with the subkeys in reverse order, so round 0 goes to words
    // 30 and 31 of Dec and Crypt needs no direction flag.
    Dec[(15 - round) * 2] = w[0];
    Dec[(15 - round) * 2 + 1] = w[1];
  }
}

void TCipher_1DES::Crypt(const uint32_t* Schedule, uint8_t* Data) {
  // The block is replaced in place. Big-endian reading puts the first four bytes into l, the left
  // half.
  const uint64_t b = Permute(cIPTable, ReadUInt64BE(Data, 0));
  uint32_t l = static_cast<uint32_t>(b >> 32), r = static_cast<uint32_t>(b);
  Rounds(Schedule, l, r);
  WriteUInt64BE(Data, 0, Permute(cFPTable, (uint64_t(l) << 32) | r));
}

void TCipher_1DES::Crypt3(const uint32_t* K1, const uint32_t* K2, const uint32_t* K3,
                          uint8_t* Data) {
  // The final permutation of one DES pass and the initial permutation of the next cancel out, so
  // one of each around all 48 rounds is enough. This works because Rounds leaves its halves
  // swapped, just as the next pass needs them.
  const uint64_t b = Permute(cIPTable, ReadUInt64BE(Data, 0));
  uint32_t l = static_cast<uint32_t>(b >> 32), r = static_cast<uint32_t>(b);
  Rounds(K1, l, r);
  Rounds(K2, l, r);
  Rounds(K3, l, r);
  WriteUInt64BE(Data, 0, Permute(cFPTable, (uint64_t(l) << 32) | r));
}

void TCipher_1DES::EncodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  // WordIndex counts 32-bit words, not blocks or bytes: the second block of a buffer is at
  // WordIndex 2, byte 8.
  Crypt(ContextWords(), Data + WordIndex * 4);
}

void TCipher_1DES::DecodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  // The decryption subkeys start 32 words into the context, right after the encryption ones.
  Crypt(ContextWords() + cScheduleWords, Data + WordIndex * 4);
}

void TCipher_1DES::InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) {
  BeginInitKey(Key.size());
  // MakeSchedule takes no length and reads 8 bytes, so Key must hold at least that many by the
  // time this line runs.
  MakeSchedule(Key.data(), ContextWords(), ContextWords() + cScheduleWords);
  EndInitKey(AIV);
}

// ---- TCipher_3DES ----

TCipher_3DES::TCipher_3DES() : TCipher_1DES(StaticInfo()) {}

// Six schedules of 128 bytes each, three per direction, make up the 768 bytes.
TCipherInfo TCipher_3DES::StaticInfo() { return TCipherInfo{8, 768, TKeySizes{192, 128, 64}}; }

// Context: encrypt K1, decrypt K2, encrypt K3, decrypt K3, encrypt K2, decrypt K1.
void TCipher_3DES::InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) {
  BeginInitKey(Key.size());
  const uint8_t* k1 = Key.data();
  const uint8_t* k2 = Key.data() + 8;
  // A 16-byte key has no third part, so K1 serves again as K3; reading at offset 16 would run past
  // its end.
  const uint8_t* k3 = Key.size() >= 24 ? Key.data() + 16 : k1;
  uint32_t* c = ContextWords();
  // Each call fills one slot per direction. K1 comes first when encrypting (slot 0) and last when
  // decrypting (slot 5).
  MakeSchedule(k1, c + 0 * cScheduleWords, c + 5 * cScheduleWords);
  // The middle step runs the opposite way, so the encryption subkeys of K2 go to the decrypting
  // side (slot 4) and the reversed ones to slot 1. With K1 = K2 = K3 the first two steps cancel
  // and the result equals single DES.
  MakeSchedule(k2, c + 4 * cScheduleWords, c + 1 * cScheduleWords);
  MakeSchedule(k3, c + 2 * cScheduleWords, c + 3 * cScheduleWords);
  EndInitKey(AIV);
}

void TCipher_3DES::EncodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  const uint32_t* c = ContextWords();
  Crypt3(c, c + cScheduleWords, c + 2 * cScheduleWords, Data + WordIndex * 4);
}

void TCipher_3DES::DecodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  const uint32_t* c = ContextWords();
  // Slots 3 to 5 undo the three steps last to first: decrypt with K3, encrypt with K2, decrypt
  // with K1.
  Crypt3(c + 3 * cScheduleWords, c + 4 * cScheduleWords, c + 5 * cScheduleWords,
         Data + WordIndex * 4);
}

}  // namespace tvx
