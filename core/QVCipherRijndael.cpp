// AES key schedule, the portable table-driven block functions and the GCM authenticator.
#include "core/QVCipherRijndael.h"

#include <cstring>

#include "core/QVCipherRijndaelNI.h"
#include "core/QVCryptoConsts.h"

namespace tvx {

using namespace QVCryptoConsts;

namespace {

// The S-boxes and round tables, computed from their definitions on first use. Words hold a
// state column with row 0 in the low byte.
struct TAesTables {
  uint8_t S[256];
  uint8_t Si[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];

  // Multiplies by x in the AES field: a bit shifted out of the top is replaced by 0x1B. 0x57
  // becomes 0xAE, and 0xAE becomes 0x5C ^ 0x1B = 0x47.
  static uint8_t XTime(uint8_t B) {
    return static_cast<uint8_t>((B << 1) ^ ((B & 0x80) ? 0x1B : 0));
  }
  // Shift-and-add multiplication without carries: A doubles on each pass and is added where B has
  // a set bit. Mul(s, 3) is therefore s ^ XTime(s), and B = 0 gives 0.
  static uint8_t Mul(uint8_t A, uint8_t B) {
    uint8_t r = 0;
    while (B) {
      if (B & 1) r ^= A;
      A = XTime(A);
      B >>= 1;
    }
    return r;
  }

  TAesTables() {
    // Multiplicative inverses through powers of the generator 3.
    uint8_t pow[255], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      pow[i] = x;
      log[x] = static_cast<uint8_t>(i);
      // x ^ XTime(x) is x times 3. Its powers pass through all 255 nonzero bytes, so log gets an
      // entry for each of them.
      x = static_cast<uint8_t>(x ^ XTime(x));
    }
    for (int i = 0; i < 256; ++i) {
      // The inverse of 3^n is 3^(255 - n). The modulo matters for i = 1, whose log is 0: index 255
      // would lie past the end of pow. Zero has no inverse and maps to itself.
      uint8_t inv = i == 0 ? 0 : pow[(255 - log[i]) % 255];
      uint8_t s = inv;
      // The affine step XORs the inverse with its four left rotations, then with 0x63. For i = 1
      // that is 0x1F ^ 0x63 = 0x7C; for i = 0 it is 0x63.
      for (int k = 1; k <= 4; ++k) s ^= static_cast<uint8_t>((inv << k) | (inv >> (8 - k)));
      s ^= 0x63;
      S[i] = s;
      Si[s] = static_cast<uint8_t>(i);
    }
    // Needs a second loop because the one above fills Si in the order of S-box outputs, so Si[i]
    // is known only once that loop has ended.
    for (int i = 0; i < 256; ++i) {
      const uint8_t s = S[i], si = Si[i];
      const uint32_t te = static_cast<uint32_t>(Mul(s, 2)) | static_cast<uint32_t>(s) << 8 |
                          static_cast<uint32_t>(s) << 16 | static_cast<uint32_t>(Mul(s, 3)) << 24;
      const uint32_t td =
          static_cast<uint32_t>(Mul(si, 14)) | static_cast<uint32_t>(Mul(si, 9)) << 8 |
          static_cast<uint32_t>(Mul(si, 13)) << 16 | static_cast<uint32_t>(Mul(si, 11)) << 24;
      for (int r = 0; r < 4; ++r) {
        // One entry holds the substituted byte already multiplied by a column of the mixing
        // matrix. A byte in row r needs the same column turned down by r rows, which is a rotation
        // by 8 * r bits.
        Te[r][i] = std::rotl(te, 8 * r);
        Td[r][i] = std::rotl(td, 8 * r);
      }
    }
  }
};

const TAesTables& Tables() {
  // A function-local static is built once, on the first call, and C++ makes concurrent first calls
  // wait for it.
  static const TAesTables T;
  return T;
}

inline uint32_t SubWord(const TAesTables& T, uint32_t W) {
  return static_cast<uint32_t>(T.S[W & 0xFF]) | static_cast<uint32_t>(T.S[(W >> 8) & 0xFF]) << 8 |
         static_cast<uint32_t>(T.S[(W >> 16) & 0xFF]) << 16 |
         static_cast<uint32_t>(T.S[W >> 24]) << 24;
}

// The reduction of the four bits shifted out by a multiplication by x^4 (x^128 = x^7 + x^2 +
// x + 1), placed in the top 16 bits; bit 15 is the coefficient of x^0.
struct TGcmReduce {
  uint16_t R[16];
  constexpr TGcmReduce() : R{} {
    for (int rem = 0; rem < 16; ++rem) {
      uint32_t v = 0;
      for (int b = 0; b < 4; ++b) {
        if (!(rem & (1 << b))) continue;
        const int m = 3 - b;  // bit b of the low nibble is x^(127-b); times x^4 is x^(128+m)
        for (int d : {0, 1, 2, 7}) v ^= 1u << (15 - (m + d));
      }
      // For rem = 1, m is 3 and bits 12, 11, 10 and 5 are set, giving 0x1C20; for rem = 8, m is 0
      // and the result is 0xE100. m + d is at most 10, so no term falls off the low end.
      R[rem] = static_cast<uint16_t>(v);
    }
  }
};
constexpr TGcmReduce GcmReduce;

bool DetectHardware() {
  static const bool Have = RijndaelNI::Available();
  return Have;
}

}  // namespace

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(StaticInfo()) { Path = BestPath(); }

TCipher_Rijndael::~TCipher_Rijndael() { TCipher_Rijndael::Clear(); }

TCipherInfo TCipher_Rijndael::StaticInfo() { return TCipherInfo{16, 480, TKeySizes{256, 128, 64}}; }

bool TCipher_Rijndael::HardwarePathAvailable() { return DetectHardware(); }

bool TCipher_Rijndael::PathAvailable(TAesPath Value) {
  static const bool HaveVaes = DetectHardware() && RijndaelGCM::VaesAvailable();
  return Value == apPortable || (Value == apAesNi && DetectHardware()) ||
         (Value == apVaes && HaveVaes);
}

TAesPath TCipher_Rijndael::BestPath() {
  return PathAvailable(apVaes) ? apVaes : PathAvailable(apAesNi) ? apAesNi : apPortable;
}

// Steps down through the enum values, which must therefore stay ordered from slowest to fastest.
// The loop ends at the latest at apPortable, value 0, which PathAvailable accepts on any CPU.
void TCipher_Rijndael::SetPath(TAesPath Value) {
  while (!PathAvailable(Value)) Value = static_cast<TAesPath>(Value - 1);
  Path = Value;
}

void TCipher_Rijndael::Clear() {
  TSymmetricAlgorithm::Clear();
  WipeMemory(HTableHi, sizeof(HTableHi));
  WipeMemory(HTableLo, sizeof(HTableLo));
  WipeMemory(&HHi, sizeof(HHi));
  WipeMemory(&HLo, sizeof(HLo));
  WipeMemory(&GHashHi, sizeof(GHashHi));
  WipeMemory(&GHashLo, sizeof(GHashLo));
  WipeMemory(&HPowers, sizeof(HPowers));
}

void TCipher_Rijndael::InitKey(std::span<const uint8_t> Key, const uint8_t* AIV) {
  BeginInitKey(Key.size());
  const TAesTables& t = Tables();
  const int nk = static_cast<int>(Key.size() / 4);
  // Keys of 4, 6 and 8 words give 10, 12 and 14 rounds, hence 44, 52 or 60 schedule words. The
  // largest exactly fills the space before DecKey.
  Rounds = nk + 6;
  const int total = 4 * (Rounds + 1);
  uint8_t work[32] = {};
  std::memcpy(work, Key.data(), Key.size());
  uint32_t* w = EncKey();
  for (int i = 0; i < nk; ++i) w[i] = ReadUInt32(work, static_cast<size_t>(i) * 4);
  uint8_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t tmp = w[i - 1];
    if (i % nk == 0) {
      // Rotating right by 8 moves row 1 into row 0, since row 0 is the low byte; for the same
      // reason rcon goes into the low byte. rcon doubles in the field after each use, going from
      // 0x80 to 0x1B.
      tmp = SubWord(t, std::rotr(tmp, 8)) ^ rcon;
      rcon = TAesTables::XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Only 8-word keys come here: they get an extra substitution halfway through each group,
      // without rotation or round constant.
      tmp = SubWord(t, tmp);
    }
    w[i] = w[i - nk] ^ tmp;
  }
  WipeMemory(work, sizeof(work));
  // The equivalent inverse cipher: round keys in reverse order, InvMixColumns on the inner ones.
  uint32_t* d = DecKey();
  for (int r = 0; r <= Rounds; ++r) {
    for (int j = 0; j < 4; ++j) {
      // The Td tables contain the inverse S-box, so the inner keys pass through S first; the two
      // cancel and only InvMixColumns remains. The first and last keys stay plain because no
      // column mixing is next to them.
      uint32_t k = w[4 * (Rounds - r) + j];
      if (r > 0 && r < Rounds)
        k = t.Td[0][t.S[k & 0xFF]] ^ t.Td[1][t.S[(k >> 8) & 0xFF]] ^
            t.Td[2][t.S[(k >> 16) & 0xFF]] ^ t.Td[3][t.S[k >> 24]];
      d[4 * r + j] = k;
    }
  }
  EndInitKey(AIV);
}

void TCipher_Rijndael::EncodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  uint8_t* p = Data + WordIndex * 4;
  if (Path != apPortable) {
    RijndaelNI::EncryptBlocks(EncKey(), Rounds, p, 1);
    return;
  }
  const TAesTables& t = Tables();
  const uint32_t* rk = EncKey();
  uint32_t s0 = ReadUInt32(p, 0) ^ rk[0], s1 = ReadUInt32(p, 4) ^ rk[1],
           s2 = ReadUInt32(p, 8) ^ rk[2], s3 = ReadUInt32(p, 12) ^ rk[3];
  for (int r = 1; r < Rounds; ++r) {
    rk += 4;
    // Taking row 1 from the next column, row 2 from the one after and row 3 from the third
    // performs ShiftRows. All four results are computed before s0 to s3 change, since each needs
    // every old column.
    const uint32_t t0 = t.Te[0][s0 & 0xFF] ^ t.Te[1][(s1 >> 8) & 0xFF] ^
                        t.Te[2][(s2 >> 16) & 0xFF] ^ t.Te[3][s3 >> 24] ^ rk[0];
    const uint32_t t1 = t.Te[0][s1 & 0xFF] ^ t.Te[1][(s2 >> 8) & 0xFF] ^
                        t.Te[2][(s3 >> 16) & 0xFF] ^ t.Te[3][s0 >> 24] ^ rk[1];
    const uint32_t t2 = t.Te[0][s2 & 0xFF] ^ t.Te[1][(s3 >> 8) & 0xFF] ^
                        t.Te[2][(s0 >> 16) & 0xFF] ^ t.Te[3][s1 >> 24] ^ rk[2];
    const uint32_t t3 = t.Te[0][s3 & 0xFF] ^ t.Te[1][(s0 >> 8) & 0xFF] ^
                        t.Te[2][(s1 >> 16) & 0xFF] ^ t.Te[3][s2 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The final round has no column mixing, so it uses the bare S-box instead of Te.
  auto last = [&t](uint32_t A, uint32_t B, uint32_t C, uint32_t D) {
    return static_cast<uint32_t>(t.S[A & 0xFF]) | static_cast<uint32_t>(t.S[(B >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(t.S[(C >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(t.S[D >> 24]) << 24;
  };
  WriteUInt32(p, 0, last(s0, s1, s2, s3) ^ rk[0]);
  WriteUInt32(p, 4, last(s1, s2, s3, s0) ^ rk[1]);
  WriteUInt32(p, 8, last(s2, s3, s0, s1) ^ rk[2]);
  WriteUInt32(p, 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void TCipher_Rijndael::DecodeBlock(uint8_t* Data, size_t WordIndex, size_t) {
  // Single blocks are decrypted with the tables whatever Path says; the hardware decryption is
  // reached through TransformBlocksFast.
  const TAesTables& t = Tables();
  uint8_t* p = Data + WordIndex * 4;
  const uint32_t* rk = DecKey();
  uint32_t s0 = ReadUInt32(p, 0) ^ rk[0], s1 = ReadUInt32(p, 4) ^ rk[1],
           s2 = ReadUInt32(p, 8) ^ rk[2], s3 = ReadUInt32(p, 12) ^ rk[3];
  for (int r = 1; r < Rounds; ++r) {
    rk += 4;
    // The columns are taken in the opposite direction from encryption, s0, s3, s2, s1, which
    // undoes ShiftRows. Adding the round key after the mixing is correct only because InitKey
    // transformed the inner decryption keys.
    const uint32_t t0 = t.Td[0][s0 & 0xFF] ^ t.Td[1][(s3 >> 8) & 0xFF] ^
                        t.Td[2][(s2 >> 16) & 0xFF] ^ t.Td[3][s1 >> 24] ^ rk[0];
    const uint32_t t1 = t.Td[0][s1 & 0xFF] ^ t.Td[1][(s0 >> 8) & 0xFF] ^
                        t.Td[2][(s3 >> 16) & 0xFF] ^ t.Td[3][s2 >> 24] ^ rk[1];
    const uint32_t t2 = t.Td[0][s2 & 0xFF] ^ t.Td[1][(s1 >> 8) & 0xFF] ^
                        t.Td[2][(s0 >> 16) & 0xFF] ^ t.Td[3][s3 >> 24] ^ rk[2];
    const uint32_t t3 = t.Td[0][s3 & 0xFF] ^ t.Td[1][(s2 >> 8) & 0xFF] ^
                        t.Td[2][(s1 >> 16) & 0xFF] ^ t.Td[3][s0 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  auto last = [&t](uint32_t A, uint32_t B, uint32_t C, uint32_t D) {
    return static_cast<uint32_t>(t.Si[A & 0xFF]) |
           static_cast<uint32_t>(t.Si[(B >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(t.Si[(C >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(t.Si[D >> 24]) << 24;
  };
  WriteUInt32(p, 0, last(s0, s3, s2, s1) ^ rk[0]);
  WriteUInt32(p, 4, last(s1, s0, s3, s2) ^ rk[1]);
  WriteUInt32(p, 8, last(s2, s1, s0, s3) ^ rk[2]);
  WriteUInt32(p, 12, last(s3, s2, s1, s0) ^ rk[3]);
}

// ---- GCM ----

void TCipher_Rijndael::GHashMultiply(uint64_t& Hi, uint64_t& Lo) const {
  // Four bits at a time from the last byte to the first, low nibble before high nibble.
  uint64_t zh = 0, zl = 0;
  for (int i = 15; i >= 0; --i) {
    // Byte 15 is the low byte of Lo, byte 8 its top byte, byte 7 the low byte of Hi and byte 0 its
    // top byte.
    const uint8_t byte = static_cast<uint8_t>(i >= 8 ? Lo >> (8 * (15 - i)) : Hi >> (8 * (7 - i)));
    for (int half = 0; half < 2; ++half) {
      const unsigned nib = half == 0 ? (byte & 0x0F) : (byte >> 4);
      // The four bits must be saved before the shift drops them. In this bit order a right shift
      // by 4 multiplies by x^4, and the table folds the lost bits back in at the top before the
      // next multiple of H is added.
      const unsigned rem = static_cast<unsigned>(zl & 0x0F);
      zl = (zl >> 4) | (zh << 60);
      zh = (zh >> 4) ^ (static_cast<uint64_t>(GcmReduce.R[rem]) << 48);
      zh ^= HTableHi[nib];
      zl ^= HTableLo[nib];
    }
  }
  // Stored only at the end, because the loop still reads Hi and Lo as the input.
  Hi = zh;
  Lo = zl;
}

void TCipher_Rijndael::GHashBlock(const uint8_t* Data, size_t Count) {
  uint8_t block[16] = {};
  // Count must not exceed 16. A shorter piece is padded with zeros, so it closes its section: more
  // data of the same section after it would give a different hash.
  std::memcpy(block, Data, Count);
  if (Path != apPortable) {
    RijndaelGCM::GHash(HPowers, GHashHi, GHashLo, block, 1);
    return;
  }
  GHashHi ^= ReadUInt64BE(block, 0);
  GHashLo ^= ReadUInt64BE(block, 8);
  GHashMultiply(GHashHi, GHashLo);
}

void TCipher_Rijndael::AuthSetup() {
  if (!Initialized) throw Exception(SNotInitialized, {ClassName()});
  uint8_t h[16] = {};
  // H is the encryption of the zero block, so this needs the round keys in place and must be
  // repeated for each new key.
  EncodeBlock(h, 0, 0);
  HHi = ReadUInt64BE(h, 0);
  HLo = ReadUInt64BE(h, 8);
  WipeMemory(h, sizeof(h));
  // HTable[n] = H times the nibble n placed at x^0..x^3 (bit 3 of n is x^0).
  uint64_t vh = HHi, vl = HLo;
  HTableHi[0] = HTableLo[0] = 0;
  // Entry 8 is H itself, and entries 4, 2 and 1 are H times x, x^2 and x^3. Each step is a right
  // shift by one; a bit that falls off the end returns as 0xE1 in the top byte.
  for (int bit = 8; bit >= 1; bit >>= 1) {
    HTableHi[bit] = vh;
    HTableLo[bit] = vl;
    const bool carry = vl & 1;
    vl = (vl >> 1) | (vh << 63);
    vh >>= 1;
    if (carry) vh ^= 0xE100000000000000ull;
  }
  // Depends on the CPU and not on Path, so SetPath can later move a keyed object to a hardware
  // path and find the powers ready.
  if (HardwarePathAvailable()) RijndaelGCM::ComputePowers(HHi, HLo, HPowers);
  for (int n = 1; n < 16; ++n) {
    // Isolates the lowest set bit; the other entries are sums of two earlier ones. For n = 6, low
    // is 2 and the entry is that of 2 XOR that of 4. n ^ low is below n, so it is already filled.
    const int low = n & -n;
    if (n == low) continue;
    HTableHi[n] = HTableHi[low] ^ HTableHi[n ^ low];
    HTableLo[n] = HTableLo[low] ^ HTableLo[n ^ low];
  }
}

void TCipher_Rijndael::SetIV(std::span<const uint8_t> AIV, size_t Offset, size_t Count) {
  if (Count == 0 || Count > 16) throw Exception(SInvalidIV);
  if (Mode != cmGCM) {
    TSymmetricAlgorithm::SetIV(AIV, Offset, Count);
    return;
  }
  // Compares against the remaining length instead of computing Offset + Count, which could wrap
  // around.
  if (Offset > AIV.size() || Count > AIV.size() - Offset)
    throw EArgumentOutOfRangeException(SInvalidInputArgs);
  const uint8_t* src = AIV.data() + Offset;
  if (Count == 12) {
    // memmove allows the source to overlap IV itself.
    std::memmove(IV.data(), src, 12);
    WriteUInt32BE(IV.data(), 12, 1);
    return;
  }
  if (!Initialized) throw Exception(SNotInitialized, {ClassName()});
  // J0 = GHASH(IV || zero padding || 0^64 || [len(IV) in bits]_64).
  const uint64_t saveHi = GHashHi, saveLo = GHashLo;
  // The accumulator is borrowed for the IV and restored below, so a hash in progress is not
  // disturbed.
  GHashHi = GHashLo = 0;
  GHashBlock(src, Count);
  // With at most 16 bytes the IV fits one block. The length block has a zero upper half, so XORing
  // the bit count into the low half is enough: 8 bytes give 64.
  GHashLo ^= static_cast<uint64_t>(Count) * 8;
  GHashMultiply(GHashHi, GHashLo);
  WriteUInt64BE(IV.data(), 0, GHashHi);
  WriteUInt64BE(IV.data(), 8, GHashLo);
  GHashHi = saveHi;
  GHashLo = saveLo;
}

void TCipher_Rijndael::AuthStart() {
  // IV must still hold the pre-counter block here, before any counter step. Its encryption waits
  // in Tag as a mask until AuthFinish adds the hash.
  std::memcpy(Tag.data(), IV.data(), 16);
  EncodeBlock(Tag.data(), 0, 0);
  GHashHi = GHashLo = 0;
  size_t n = AAD.size();
  const uint8_t* p = AAD.data();
  // Hashes the whole AAD blocks in one call and leaves under 16 bytes for the loop below, which on
  // the portable path takes everything. Empty AAD leaves the accumulator at zero.
  if (Path != apPortable && n >= 16) {
    RijndaelGCM::GHash(HPowers, GHashHi, GHashLo, p, n / 16);
    p += n / 16 * 16;
    n %= 16;
  }
  for (; n > 0;) {
    const size_t k = n < 16 ? n : 16;
    GHashBlock(p, k);
    p += k;
    n -= k;
  }
}

void TCipher_Rijndael::AuthUpdate(const uint8_t* Data, size_t Count) {
  // One call takes in at most one block, so longer data must come in pieces of 16 bytes.
  if (Count > 16) Count = 16;
  GHashBlock(Data, Count);
}

void TCipher_Rijndael::AuthFinish(uint64_t DataLength) {
  // Both lengths are in bits. AAD's size is read again here, so AAD must be the same as when
  // AuthStart hashed it.
  WriteUInt64BE(Scratch.data(), 0, static_cast<uint64_t>(AAD.size()) * 8);
  WriteUInt64BE(Scratch.data(), 8, DataLength * 8);
  AuthUpdate(Scratch.data(), 16);
  uint8_t g[16];
  WriteUInt64BE(g, 0, GHashHi);
  WriteUInt64BE(g, 8, GHashLo);
  // Turns the mask left by AuthStart into the finished tag.
  XorBlock(Tag.data(), 0, g, 16);
}

size_t TCipher_Rijndael::TransformBlocksFast(uint8_t* Data, size_t Count, bool Encrypting) {
  // Returns the number of bytes done, and 0 leaves them all to the caller. A Count of 40 processes
  // two blocks and returns 32, so the last 8 bytes remain.
  if (Path == apPortable || Count < 16) return 0;
  const size_t blocks = Count / 16;
  switch (Mode) {
    case cmECB:
      if (Encrypting)
        RijndaelNI::EncryptBlocks(EncKey(), Rounds, Data, blocks);
      else
        RijndaelNI::DecryptBlocks(DecKey(), Rounds, Data, blocks);
      break;
    case cmCBC:
      if (Encrypting)
        RijndaelNI::EncryptCBC(EncKey(), Rounds, Chain.data(), Data, blocks);
      else
        RijndaelNI::DecryptCBC(DecKey(), Rounds, Chain.data(), Data, blocks);
      break;
    case cmCTR:
      // Counter mode XORs the same key stream in both directions, so the encryption keys serve for
      // decryption too.
      RijndaelNI::CounterXor(EncKey(), Rounds, IV.data(), false, Data, blocks);
      break;
    case cmGCM: {
      // The hash covers the cipher text, which is the output when encrypting and the input when
      // decrypting, hence separate kernels. They receive the counter and accumulator by reference,
      // so work on the remaining bytes can continue from there.
      auto kernel = Path == apVaes
                        ? (Encrypting ? RijndaelGCM::EncryptVAES : RijndaelGCM::DecryptVAES)
                        : (Encrypting ? RijndaelGCM::EncryptNI : RijndaelGCM::DecryptNI);
      kernel(EncKey(), Rounds, HPowers, IV.data(), GHashHi, GHashLo, Data, blocks);
      break;
    }
  }
  return blocks * 16;
}

}  // namespace tvx
