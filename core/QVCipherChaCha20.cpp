// ChaCha20 key stream and the Poly1305 authenticator of the AEAD mode.
#include "core/QVCipherChaCha20.h"

#include <bit>
#include <cstring>

#include "core/QVCipherChaCha20SIMD.h"
#include "core/QVCipherConsts.h"
#include "core/QVCryptoConsts.h"

namespace tvx {

using namespace QVCryptoConsts;
using namespace QVCipherConsts;

namespace {

// InitKey writes these into words 0 to 3 of the state; cMask26 below keeps the low 26 bits, one
// Poly1305 limb.
constexpr uint32_t cSigma[4] = {0x61707865, 0x3320646E, 0x79622D32, 0x6B206574};
constexpr uint32_t cMask26 = 0x3FFFFFF;

// Mixes four state words in place using only additions, XORs and fixed rotations, so there is no
// table lookup and no branch on the data.
inline void QuarterRound(uint32_t* X, int A, int B, int C, int D) {
  X[A] += X[B];
  X[D] = std::rotl(X[D] ^ X[A], 16);
  X[C] += X[D];
  X[B] = std::rotl(X[B] ^ X[C], 12);
  X[A] += X[B];
  X[D] = std::rotl(X[D] ^ X[A], 8);
  X[C] += X[D];
  X[B] = std::rotl(X[B] ^ X[C], 7);
}

}  // namespace

TCipher_Chacha20Poly1305::TCipher_Chacha20Poly1305() : TSymmetricAlgorithm(StaticInfo()) {
  Path = BestPath();
}

bool TCipher_Chacha20Poly1305::PathAvailable(TChaChaPath Value) {
  static const bool HaveSsse3 = ChaChaSIMD::Ssse3Available();
  // AVX2 counts only together with SSSE3, so the paths form a ladder that SetPath can walk down
  // one value at a time.
  static const bool HaveAvx2 = HaveSsse3 && ChaChaSIMD::Avx2Available();
  return Value == ccPortable || (Value == ccSSSE3 && HaveSsse3) || (Value == ccAVX2 && HaveAvx2);
}

TChaChaPath TCipher_Chacha20Poly1305::BestPath() {
  return PathAvailable(ccAVX2) ? ccAVX2 : PathAvailable(ccSSSE3) ? ccSSSE3 : ccPortable;
}

// Steps down to the next lower enum value until one is available; ccPortable is 0 and passes
// PathAvailable, so the loop ends there. Asking for ccAVX2 (2) on a CPU with SSSE3 alone gives 1.
// Keep the path fixed from AuthStart to AuthFinish: the authenticator state lives in Poly64 or in
// PolyH, PolyR and PolyS depending on it.
void TCipher_Chacha20Poly1305::SetPath(TChaChaPath Value) {
  while (!PathAvailable(Value)) Value = static_cast<TChaChaPath>(Value - 1);
  Path = Value;
}

// The qualified call names this class's Clear, which wipes the Poly1305 state too; virtual
// dispatch no longer reaches further derived classes here.
TCipher_Chacha20Poly1305::~TCipher_Chacha20Poly1305() { TCipher_Chacha20Poly1305::Clear(); }

TCipherInfo TCipher_Chacha20Poly1305::StaticInfo() {
  return TCipherInfo{64, 64, TKeySizes{256, 256, 0}};
}

void TCipher_Chacha20Poly1305::InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) {
  BeginInitKey(Key.size());
  (void)AIV;  // the state lives in the IV array itself
  // Constants fill bytes 0 to 15 and the key bytes 16 to 47. The counter and nonce in bytes 48 to
  // 63 are not written by these two steps.
  for (int i = 0; i < 4; ++i) WriteUInt32(IV.data(), i * 4, cSigma[i]);
  std::memcpy(IV.data() + 16, Key.data(), 32);
  EndInitKey(IV.data());
}

// Data must hold a copy of the state, not plaintext: the block is permuted and the IV words are
// then added, which yields 64 bytes of key stream. Ten passes of four column and four diagonal
// quarter rounds make the 20 rounds.
void TCipher_Chacha20Poly1305::EncodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  uint8_t* p = Data + WordIndex * 4;
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadUInt32(p, i * 4);
  for (int i = 0; i < 10; ++i) {
    QuarterRound(x, 0, 4, 8, 12);
    QuarterRound(x, 1, 5, 9, 13);
    QuarterRound(x, 2, 6, 10, 14);
    QuarterRound(x, 3, 7, 11, 15);
    QuarterRound(x, 0, 5, 10, 15);
    QuarterRound(x, 1, 6, 11, 12);
    QuarterRound(x, 2, 7, 8, 13);
    QuarterRound(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) WriteUInt32(p, i * 4, x[i] + ReadUInt32(IV.data(), i * 4));
  WipeMemory(x, sizeof(x));
}

// The key stream is the same in both directions, so decoding must not invert the rounds.
void TCipher_Chacha20Poly1305::DecodeBlock(uint8_t* Data, size_t WordIndex, size_t Count) {
  EncodeBlock(Data, WordIndex, Count);
}

void TCipher_Chacha20Poly1305::SetIV(std::span<const uint8_t> AIV, size_t Offset, size_t Count) {
  if (Count < 12) throw Exception(SInvalidIV);
  // Testing Offset first keeps the subtraction from wrapping. With 16 bytes and Offset 5 only 11
  // remain, so this throws even if Count claims 12.
  if (Offset > AIV.size() || AIV.size() - Offset < 12)
    throw EArgumentOutOfRangeException(SInvalidInputArgs);
  std::memcpy(IV.data() + 52, AIV.data() + Offset, 12);
}

void TCipher_Chacha20Poly1305::IncrementCounter() {
  WriteUInt32(IV.data(), 48, ReadUInt32(IV.data(), 48) + 1u);
}

void TCipher_Chacha20Poly1305::Clear() {
  TSymmetricAlgorithm::Clear();
  WipeMemory(PolyH, sizeof(PolyH));
  WipeMemory(PolyR, sizeof(PolyR));
  WipeMemory(PolyS, sizeof(PolyS));
  Poly64.Wipe();
}

// Returns the number of bytes processed, leaving the rest to the caller: 130 bytes on a SIMD path
// give 2 blocks and a result of 128, while the portable path returns 0.
size_t TCipher_Chacha20Poly1305::TransformBlocksFast(uint8_t* Data, size_t Count, bool Encrypting) {
  if (Mode == cmECB || Mode == cmCBC) throw Exception(SChaChaModeNotSupported, {ClassName()});
  if (Path == ccPortable || Count < 64) return 0;
  const size_t blocks = Count / 64;
  const auto kernel = Path == ccAVX2 ? ChaChaSIMD::XorAVX2 : ChaChaSIMD::XorSSSE3;
  uint32_t counter = ReadUInt32(IV.data(), 48);
  if (Mode == cmCTR) {
    kernel(IV.data(), counter, Data, blocks);  // the counter moves on after each block
    counter += static_cast<uint32_t>(blocks);
  } else {
    // The counter moves on before each block; 4 KiB pieces stay in cache for Poly1305.
    const size_t piece = 64;
    for (size_t done = 0; done < blocks;) {
      const size_t k = blocks - done < piece ? blocks - done : piece;
      uint8_t* p = Data + 64 * done;
      // The MAC covers ciphertext and the kernel works in place, so decryption must authenticate
      // before the XOR and encryption after it.
      if (!Encrypting) Poly64.Blocks(p, 64 * k);
      // Here the stored counter names the last block used. AuthStart leaves it at 0, so the first
      // piece of 64 blocks uses counters 1 to 64 and stores 64.
      kernel(IV.data(), counter + 1, p, k);
      if (Encrypting) Poly64.Blocks(p, 64 * k);
      counter += static_cast<uint32_t>(k);
      done += k;
    }
  }
  WriteUInt32(IV.data(), 48, counter);
  return blocks * 64;
}

// h := (h + block + HighBit * 2^128) * r modulo 2^130 - 5, in 26-bit limbs.
void TCipher_Chacha20Poly1305::PolyBlock(const uint8_t* Block, uint32_t HighBit) {
  const uint32_t r0 = PolyR[0], r1 = PolyR[1], r2 = PolyR[2], r3 = PolyR[3], r4 = PolyR[4];
  // Limb products of weight 2^130 and above wrap round times 5, because 2^130 is 5 modulo p; the
  // factor is folded into r beforehand.
  const uint32_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  uint32_t h0 = PolyH[0], h1 = PolyH[1], h2 = PolyH[2], h3 = PolyH[3], h4 = PolyH[4];
  // Limb i starts at bit 26 * i: bit 26 is bit 2 of byte 3, bit 52 is bit 4 of byte 6, and so on.
  // HighBit lands at bit 104 + 24 = 128.
  h0 += ReadUInt32(Block, 0) & cMask26;
  h1 += (ReadUInt32(Block, 3) >> 2) & cMask26;
  h2 += (ReadUInt32(Block, 6) >> 4) & cMask26;
  h3 += (ReadUInt32(Block, 9) >> 6) & cMask26;
  h4 += (ReadUInt32(Block, 12) >> 8) | (HighBit << 24);
  using u64 = uint64_t;
  const u64 d0 = u64(h0) * r0 + u64(h1) * s4 + u64(h2) * s3 + u64(h3) * s2 + u64(h4) * s1;
  u64 d1 = u64(h0) * r1 + u64(h1) * r0 + u64(h2) * s4 + u64(h3) * s3 + u64(h4) * s2;
  u64 d2 = u64(h0) * r2 + u64(h1) * r1 + u64(h2) * r0 + u64(h3) * s4 + u64(h4) * s3;
  u64 d3 = u64(h0) * r3 + u64(h1) * r2 + u64(h2) * r1 + u64(h3) * r0 + u64(h4) * s4;
  u64 d4 = u64(h0) * r4 + u64(h1) * r3 + u64(h2) * r2 + u64(h3) * r1 + u64(h4) * r0;
  uint32_t c = static_cast<uint32_t>(d0 >> 26);
  h0 = static_cast<uint32_t>(d0) & cMask26;
  d1 += c;
  c = static_cast<uint32_t>(d1 >> 26);
  h1 = static_cast<uint32_t>(d1) & cMask26;
  d2 += c;
  c = static_cast<uint32_t>(d2 >> 26);
  h2 = static_cast<uint32_t>(d2) & cMask26;
  d3 += c;
  c = static_cast<uint32_t>(d3 >> 26);
  h3 = static_cast<uint32_t>(d3) & cMask26;
  d4 += c;
  c = static_cast<uint32_t>(d4 >> 26);
  h4 = static_cast<uint32_t>(d4) & cMask26;
  // The carry out of the top limb has weight 2^130 and so returns as 5 times itself. The last
  // carry stops in h1, which may stay slightly above 26 bits; the sums of the next block have room
  // for that.
  h0 += c * 5;
  c = h0 >> 26;
  h0 &= cMask26;
  h1 += c;
  PolyH[0] = h0;
  PolyH[1] = h1;
  PolyH[2] = h2;
  PolyH[3] = h3;
  PolyH[4] = h4;
}

// Derives the one-time key from key stream block 0: the first 16 bytes give r, the next 16 the
// final addend. Key and nonce must already be in the state. The counter stays at 0 afterwards, and
// the associated data are absorbed before any message data.
void TCipher_Chacha20Poly1305::AuthStart() {
  WriteUInt32(IV.data(), 48, 0);
  std::memcpy(Scratch.data(), IV.data(), 64);
  EncodeBlock(Scratch.data(), 0, 0);
  const uint8_t* k = Scratch.data();
  if (Path != ccPortable) {
    Poly64.Start(k);
    Poly64.Wide = Path == ccAVX2;
    WipeMemory(Scratch.data(), Scratch.size());
    Poly64.Update(AAD.data(), AAD.size());
    return;
  }
  PolyR[0] = ReadUInt32(k, 0) & 0x3FFFFFF;
  // These masks split r into limbs and clamp it in one step. 0x3FFFF03 clears bits 2 to 7 of this
  // limb, which are bits 28 to 33 of r.
  PolyR[1] = (ReadUInt32(k, 3) >> 2) & 0x3FFFF03;
  PolyR[2] = (ReadUInt32(k, 6) >> 4) & 0x3FFC0FF;
  PolyR[3] = (ReadUInt32(k, 9) >> 6) & 0x3F03FFF;
  PolyR[4] = (ReadUInt32(k, 12) >> 8) & 0x00FFFFF;
  for (int i = 0; i < 4; ++i) PolyS[i] = ReadUInt32(k, 16 + i * 4);
  WipeMemory(PolyH, sizeof(PolyH));
  WipeMemory(Scratch.data(), Scratch.size());
  AuthUpdate(AAD.data(), AAD.size());
}

void TCipher_Chacha20Poly1305::AuthUpdate(const uint8_t* Data, size_t Count) {
  if (Path != ccPortable) {
    Poly64.Update(Data, Count);
    return;
  }
  // On this path a short tail is padded with zeros to a full block, so 20 bytes become one whole
  // block and one of 4 bytes plus 12 zeros. A message may therefore be split between calls only at
  // multiples of 16.
  for (; Count >= 16; Data += 16, Count -= 16) PolyBlock(Data, 1);
  if (Count > 0) {
    uint8_t block[16] = {};
    std::memcpy(block, Data, Count);
    PolyBlock(block, 1);
  }
}

void TCipher_Chacha20Poly1305::AuthFinish(uint64_t DataLength) {
  uint8_t lengths[16];
  // The length is read again here, so AAD must be unchanged since AuthStart absorbed it.
  WriteUInt64(lengths, 0, AAD.size());
  WriteUInt64(lengths, 8, DataLength);
  if (Path != ccPortable) {
    Poly64.Blocks(lengths, 16);
    Poly64.Finish(Tag.data());
    return;
  }
  PolyBlock(lengths, 1);
  // Full carry, then h - p chosen without a secret-dependent branch.
  uint32_t h0 = PolyH[0], h1 = PolyH[1], h2 = PolyH[2], h3 = PolyH[3], h4 = PolyH[4];
  // Carrying starts at h1 because PolyBlock leaves only that limb possibly oversized.
  uint32_t c = h1 >> 26;
  h1 &= cMask26;
  h2 += c;
  c = h2 >> 26;
  h2 &= cMask26;
  h3 += c;
  c = h3 >> 26;
  h3 &= cMask26;
  h4 += c;
  c = h4 >> 26;
  h4 &= cMask26;
  h0 += c * 5;
  c = h0 >> 26;
  h0 &= cMask26;
  h1 += c;
  // Computes g = h + 5 - 2^130, which is h - p. If h is below p, g4 wraps, its top bit is set and
  // the mask becomes 0, keeping h. For h = p the carry runs through to g4 = 0, the mask is all
  // ones and the result is 0.
  uint32_t g0 = h0 + 5;
  c = g0 >> 26;
  g0 &= cMask26;
  uint32_t g1 = h1 + c;
  c = g1 >> 26;
  g1 &= cMask26;
  uint32_t g2 = h2 + c;
  c = g2 >> 26;
  g2 &= cMask26;
  uint32_t g3 = h3 + c;
  c = g3 >> 26;
  g3 &= cMask26;
  const uint32_t g4 = h4 + c - (uint32_t(1) << 26);
  uint32_t mask = (g4 >> 31) - 1;  // all ones when h >= p
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  h3 = (h3 & ~mask) | (g3 & mask);
  h4 = (h4 & ~mask) | (g4 & mask);
  // Repacks 26-bit limbs into 32-bit words: w0 takes 26 bits of h0 and 6 of h1, w1 the other 20
  // and 12 of h2. The top two bits of h4 fall off, which reduces modulo 2^128.
  const uint32_t w0 = h0 | (h1 << 26);
  const uint32_t w1 = (h1 >> 6) | (h2 << 20);
  const uint32_t w2 = (h2 >> 12) | (h3 << 14);
  const uint32_t w3 = (h3 >> 18) | (h4 << 8);
  // The upper half of f carries into the next word; the carry out of the last word is dropped, as
  // the tag is a sum modulo 2^128.
  uint64_t f = uint64_t(w0) + PolyS[0];
  WriteUInt32(Tag.data(), 0, static_cast<uint32_t>(f));
  f = uint64_t(w1) + PolyS[1] + (f >> 32);
  WriteUInt32(Tag.data(), 4, static_cast<uint32_t>(f));
  f = uint64_t(w2) + PolyS[2] + (f >> 32);
  WriteUInt32(Tag.data(), 8, static_cast<uint32_t>(f));
  f = uint64_t(w3) + PolyS[3] + (f >> 32);
  WriteUInt32(Tag.data(), 12, static_cast<uint32_t>(f));
  WipeMemory(PolyH, sizeof(PolyH));
}

}  // namespace tvx
