// RC2 key expansion with effective key bits, and its block functions.
#include "core/QVCipherRC2.h"

#include <cstring>

#include "core/QVCipherConsts.h"

namespace tvx {

namespace {

// PITABLE of RFC 2268 section 2: a permutation of 0..255 based on the digits of pi.
// clang-format off
constexpr uint8_t cPiTable[256] = {
    0xD9, 0x78, 0xF9, 0xC4, 0x19, 0xDD, 0xB5, 0xED, 0x28, 0xE9, 0xFD, 0x79, 0x4A, 0xA0, 0xD8, 0x9D,
    0xC6, 0x7E, 0x37, 0x83, 0x2B, 0x76, 0x53, 0x8E, 0x62, 0x4C, 0x64, 0x88, 0x44, 0x8B, 0xFB, 0xA2,
    0x17, 0x9A, 0x59, 0xF5, 0x87, 0xB3, 0x4F, 0x13, 0x61, 0x45, 0x6D, 0x8D, 0x09, 0x81, 0x7D, 0x32,
    0xBD, 0x8F, 0x40, 0xEB, 0x86, 0xB7, 0x7B, 0x0B, 0xF0, 0x95, 0x21, 0x22, 0x5C, 0x6B, 0x4E, 0x82,
    0x54, 0xD6, 0x65, 0x93, 0xCE, 0x60, 0xB2, 0x1C, 0x73, 0x56, 0xC0, 0x14, 0xA7, 0x8C, 0xF1, 0xDC,
    0x12, 0x75, 0xCA, 0x1F, 0x3B, 0xBE, 0xE4, 0xD1, 0x42, 0x3D, 0xD4, 0x30, 0xA3, 0x3C, 0xB6, 0x26,
    0x6F, 0xBF, 0x0E, 0xDA, 0x46, 0x69, 0x07, 0x57, 0x27, 0xF2, 0x1D, 0x9B, 0xBC, 0x94, 0x43, 0x03,
    0xF8, 0x11, 0xC7, 0xF6, 0x90, 0xEF, 0x3E, 0xE7, 0x06, 0xC3, 0xD5, 0x2F, 0xC8, 0x66, 0x1E, 0xD7,
    0x08, 0xE8, 0xEA, 0xDE, 0x80, 0x52, 0xEE, 0xF7, 0x84, 0xAA, 0x72, 0xAC, 0x35, 0x4D, 0x6A, 0x2A,
    0x96, 0x1A, 0xD2, 0x71, 0x5A, 0x15, 0x49, 0x74, 0x4B, 0x9F, 0xD0, 0x5E, 0x04, 0x18, 0xA4, 0xEC,
    0xC2, 0xE0, 0x41, 0x6E, 0x0F, 0x51, 0xCB, 0xCC, 0x24, 0x91, 0xAF, 0x50, 0xA1, 0xF4, 0x70, 0x39,
    0x99, 0x7C, 0x3A, 0x85, 0x23, 0xB8, 0xB4, 0x7A, 0xFC, 0x02, 0x36, 0x5B, 0x25, 0x55, 0x97, 0x31,
    0x2D, 0x5D, 0xFA, 0x98, 0xE3, 0x8A, 0x92, 0xAE, 0x05, 0xDF, 0x29, 0x10, 0x67, 0x6C, 0xBA, 0xC9,
    0xD3, 0x00, 0xE6, 0xCF, 0xE1, 0x9E, 0xA8, 0x2C, 0x63, 0x16, 0x01, 0x3F, 0x58, 0xE2, 0x89, 0xA9,
    0x0D, 0x38, 0x34, 0x1B, 0xAB, 0x33, 0xFF, 0xB0, 0xBB, 0x48, 0x0C, 0x5F, 0xB9, 0xB1, 0xCD, 0x2E,
    0xC5, 0xF3, 0xDB, 0x47, 0xE5, 0xA5, 0x9C, 0x77, 0x0A, 0xA6, 0x20, 0x68, 0xFE, 0x7F, 0xC1, 0xAD,
};
// clang-format on

inline uint16_t Rol16(uint16_t X, int S) {
  // X is promoted to int before the shift, so bits pushed past bit 15 survive until the cast drops
  // them, and the right shift brings them back at the bottom. S must stay within 1 to 15.
  // Rol16(0x8001, 1) gives 0x10002 | 0x0001, cut to 0x0003.
  return static_cast<uint16_t>((X << S) | (X >> (16 - S)));
}
inline uint16_t Ror16(uint16_t X, int S) {
  return static_cast<uint16_t>((X >> S) | (X << (16 - S)));
}

// The expanded key as 64 words: K[i] = L[2i] + 256 L[2i+1].
inline uint16_t KeyWord(const uint8_t* L, int I) {
  return static_cast<uint16_t>(L[2 * I] | (L[2 * I + 1] << 8));
}

}  // namespace

TCipher_RC2::TCipher_RC2() : TSymmetricAlgorithm(StaticInfo()) {}

TCipherInfo TCipher_RC2::StaticInfo() { return TCipherInfo{8, 128, TKeySizes{1024, 8, 8}}; }

void TCipher_RC2::SetEffectiveKeyBits(int32_t Value) {
  if (Value < 0 || Value > 1024)
    throw EArgumentOutOfRangeException(QVCipherConsts::SInvalidEffectiveKeyBits,
                                       {ClassName(), 0, 1024, Value});
  EffectiveKeyBits = Value;
  // Only the next InitKey uses the new value; a key already expanded stays as it is. Zero clears
  // the flag, so that setup overwrites EffectiveKeyBits with the length of its own key.
  EffectiveKeyBitsExplicit = Value != 0;
}

void TCipher_RC2::InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) {
  BeginInitKey(Key.size());
  if (!EffectiveKeyBitsExplicit) EffectiveKeyBits = static_cast<int32_t>(Key.size() * 8);
  uint8_t* L = ContextBytes();
  const int T = static_cast<int>(Key.size());
  std::memcpy(L, Key.data(), Key.size());
  // Stretches the key to 128 bytes: each new byte is looked up from the sum, modulo 256, of the
  // byte before it and the byte T places back. A one-byte key uses the same byte twice, so L[1]
  // comes from 2 * L[0]. A 128-byte key skips the loop.
  for (int i = T; i < 128; ++i) L[i] = cPiTable[(L[i - 1] + L[i - T]) & 0xFF];
  const int T8 = (EffectiveKeyBits + 7) / 8;
  // T8 is the number of bytes that hold the effective bits, and TM masks the unused high bits of
  // the first of them. 63 bits give T8 = 8 and TM = 255 % 128 = 127; a multiple of 8 gives 255 %
  // 256 = 255, which keeps the whole byte.
  const int TM = 255 % (1 << (8 + EffectiveKeyBits - 8 * T8));
  L[128 - T8] = cPiTable[L[128 - T8] & TM];
  // Runs downward because each byte needs two higher ones that are already final. The whole
  // schedule thus depends on just the last T8 bytes, which is what limits the key strength to the
  // effective bits. With 1024 bits, i starts at -1 and nothing is rewritten.
  for (int i = 127 - T8; i >= 0; --i) L[i] = cPiTable[L[i + 1] ^ L[i + T8]];
  EndInitKey(AIV);
}

void TCipher_RC2::EncodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  uint8_t* p = Data + WordIndex * 4;
  const uint8_t* L = ContextBytes();
  uint16_t r0 = static_cast<uint16_t>(p[0] | (p[1] << 8));
  uint16_t r1 = static_cast<uint16_t>(p[2] | (p[3] << 8));
  uint16_t r2 = static_cast<uint16_t>(p[4] | (p[5] << 8));
  uint16_t r3 = static_cast<uint16_t>(p[6] | (p[7] << 8));
  int j = 0;
  for (int round = 0; round < 16; ++round) {
    // The two masked terms form a bitwise choice: where r3 has a 1 the bit comes from r2,
    // elsewhere from r1. Each of the four lines reads words the lines above have just changed, so
    // their order is part of the cipher.
    r0 = Rol16(static_cast<uint16_t>(r0 + KeyWord(L, j) + (r3 & r2) + (~r3 & r1)), 1);
    r1 = Rol16(static_cast<uint16_t>(r1 + KeyWord(L, j + 1) + (r0 & r3) + (~r0 & r2)), 2);
    r2 = Rol16(static_cast<uint16_t>(r2 + KeyWord(L, j + 2) + (r1 & r0) + (~r1 & r3)), 3);
    r3 = Rol16(static_cast<uint16_t>(r3 + KeyWord(L, j + 3) + (r2 & r1) + (~r2 & r0)), 5);
    j += 4;
    // The extra data-dependent step follows the 5th and 11th rounds, splitting the sixteen into 5,
    // 6 and 5. It picks key words by the low six bits of a neighbouring word and leaves j alone,
    // so the rounds still use K[0] to K[63] once each.
    if (round == 4 || round == 10) {
      r0 = static_cast<uint16_t>(r0 + KeyWord(L, r3 & 63));
      r1 = static_cast<uint16_t>(r1 + KeyWord(L, r0 & 63));
      r2 = static_cast<uint16_t>(r2 + KeyWord(L, r1 & 63));
      r3 = static_cast<uint16_t>(r3 + KeyWord(L, r2 & 63));
    }
  }
  const uint16_t r[4] = {r0, r1, r2, r3};
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = static_cast<uint8_t>(r[i]);
    p[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
  }
}

void TCipher_RC2::DecodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  uint8_t* p = Data + WordIndex * 4;
  const uint8_t* L = ContextBytes();
  uint16_t r0 = static_cast<uint16_t>(p[0] | (p[1] << 8));
  uint16_t r1 = static_cast<uint16_t>(p[2] | (p[3] << 8));
  uint16_t r2 = static_cast<uint16_t>(p[4] | (p[5] << 8));
  uint16_t r3 = static_cast<uint16_t>(p[6] | (p[7] << 8));
  // Decryption walks the key words from the last to the first.
  int j = 63;
  for (int round = 15; round >= 0; --round) {
    // Undoes one encryption line: rotate back first, then subtract what was added before the
    // rotation. r3 goes first because its line ran last and saw the final r0, r1 and r2.
    // Differences may go negative as int; the cast takes them modulo 65536.
    r3 = static_cast<uint16_t>(Ror16(r3, 5) - KeyWord(L, j) - (r2 & r1) - (~r2 & r0));
    r2 = static_cast<uint16_t>(Ror16(r2, 3) - KeyWord(L, j - 1) - (r1 & r0) - (~r1 & r3));
    r1 = static_cast<uint16_t>(Ror16(r1, 2) - KeyWord(L, j - 2) - (r0 & r3) - (~r0 & r2));
    r0 = static_cast<uint16_t>(Ror16(r0, 1) - KeyWord(L, j - 3) - (r3 & r2) - (~r3 & r1));
    j -= 4;
    // Encryption did this step between rounds 4 and 5 and between 10 and 11, so it is undone once
    // rounds 11 and 5 are removed. The words again go from r3 to r0, so that each index is the
    // value encryption used.
    if (round == 5 || round == 11) {
      r3 = static_cast<uint16_t>(r3 - KeyWord(L, r2 & 63));
      r2 = static_cast<uint16_t>(r2 - KeyWord(L, r1 & 63));
      r1 = static_cast<uint16_t>(r1 - KeyWord(L, r0 & 63));
      r0 = static_cast<uint16_t>(r0 - KeyWord(L, r3 & 63));
    }
  }
  const uint16_t r[4] = {r0, r1, r2, r3};
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = static_cast<uint8_t>(r[i]);
    p[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
  }
}

}  // namespace tvx
