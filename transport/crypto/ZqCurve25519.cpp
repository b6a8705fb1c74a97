#include "transport/crypto/ZqCurve25519.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "core/QVHash.h"
#include "core/QVHashAlgorithm.h"

namespace tvx::Curve25519 {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t cMask51 = (uint64_t(1) << 51) - 1;

// A field element: five limbs of 51 bits (a limb may carry a few bits more between
// reductions).
struct TFe {
  uint64_t V[5];
};

constexpr TFe FeZero() { return {{0, 0, 0, 0, 0}}; }
constexpr TFe FeOne() { return {{1, 0, 0, 0, 0}}; }

void FeCarry(TFe& H) {
  uint64_t c;
  for (int i = 0; i < 4; ++i) {
    c = H.V[i] >> 51;
    H.V[i] &= cMask51;
    H.V[i + 1] += c;
  }
  c = H.V[4] >> 51;
  H.V[4] &= cMask51;
  H.V[0] += c * 19;
  c = H.V[0] >> 51;
  H.V[0] &= cMask51;
  H.V[1] += c;
}

TFe FeFromBytes(const uint8_t* S) {
  uint64_t w[4];
  std::memcpy(w, S, 32);
  TFe h;
  h.V[0] = w[0] & cMask51;
  h.V[1] = ((w[0] >> 51) | (w[1] << 13)) & cMask51;
  h.V[2] = ((w[1] >> 38) | (w[2] << 26)) & cMask51;
  h.V[3] = ((w[2] >> 25) | (w[3] << 39)) & cMask51;
  h.V[4] = (w[3] >> 12) & cMask51;  // bit 255 dropped
  return h;
}

// The unique encoding below p.
void FeToBytes(uint8_t* S, TFe H) {
  FeCarry(H);
  FeCarry(H);
  uint64_t q = (H.V[0] + 19) >> 51;
  q = (H.V[1] + q) >> 51;
  q = (H.V[2] + q) >> 51;
  q = (H.V[3] + q) >> 51;
  q = (H.V[4] + q) >> 51;
  H.V[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    H.V[i + 1] += H.V[i] >> 51;
    H.V[i] &= cMask51;
  }
  H.V[4] &= cMask51;
  const uint64_t w[4] = {H.V[0] | (H.V[1] << 51), (H.V[1] >> 13) | (H.V[2] << 38),
                         (H.V[2] >> 26) | (H.V[3] << 25), (H.V[3] >> 39) | (H.V[4] << 12)};
  std::memcpy(S, w, 32);
}

TFe FeAdd(const TFe& A, const TFe& B) {
  TFe h;
  for (int i = 0; i < 5; ++i) h.V[i] = A.V[i] + B.V[i];
  FeCarry(h);
  return h;
}

// A - B + 4p keeps every limb positive for inputs of up to 53 bits.
TFe FeSub(const TFe& A, const TFe& B) {
  constexpr uint64_t cFourP0 = 0x1FFFFFFFFFFFB4, cFourP = 0x1FFFFFFFFFFFFC;
  TFe h;
  h.V[0] = A.V[0] + cFourP0 - B.V[0];
  for (int i = 1; i < 5; ++i) h.V[i] = A.V[i] + cFourP - B.V[i];
  FeCarry(h);
  return h;
}

TFe FeNeg(const TFe& A) { return FeSub(FeZero(), A); }

TFe FeMul(const TFe& A, const TFe& B) {
  const uint64_t a0 = A.V[0], a1 = A.V[1], a2 = A.V[2], a3 = A.V[3], a4 = A.V[4];
  const uint64_t b0 = B.V[0], b1 = B.V[1], b2 = B.V[2], b3 = B.V[3], b4 = B.V[4];
  const uint64_t b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
  u128 r0 =
      (u128)a0 * b0 + (u128)a1 * b4_19 + (u128)a2 * b3_19 + (u128)a3 * b2_19 + (u128)a4 * b1_19;
  u128 r1 = (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4_19 + (u128)a3 * b3_19 + (u128)a4 * b2_19;
  u128 r2 = (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4_19 + (u128)a4 * b3_19;
  u128 r3 = (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4_19;
  u128 r4 = (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0;
  r1 += r0 >> 51;
  r2 += r1 >> 51;
  r3 += r2 >> 51;
  r4 += r3 >> 51;
  const u128 c = (r4 >> 51) * 19 + ((uint64_t)r0 & cMask51);
  TFe h;
  h.V[0] = (uint64_t)c & cMask51;
  h.V[1] = ((uint64_t)r1 & cMask51) + (uint64_t)(c >> 51);
  h.V[2] = (uint64_t)r2 & cMask51;
  h.V[3] = (uint64_t)r3 & cMask51;
  h.V[4] = (uint64_t)r4 & cMask51;
  return h;
}

TFe FeSq(const TFe& A) { return FeMul(A, A); }

TFe FeMulSmall(const TFe& A, uint32_t N) {
  TFe h;
  u128 c = 0;
  for (int i = 0; i < 5; ++i) {
    c += (u128)A.V[i] * N;
    h.V[i] = (uint64_t)c & cMask51;
    c >>= 51;
  }
  h.V[0] += (uint64_t)c * 19;
  FeCarry(h);
  return h;
}

// A^E for a public exponent given little-endian.
TFe FePow(const TFe& A, const uint8_t E[32]) {
  TFe r = FeOne();
  for (int bit = 255; bit >= 0; --bit) {
    r = FeSq(r);
    if ((E[bit >> 3] >> (bit & 7)) & 1) r = FeMul(r, A);
  }
  return r;
}

// p - 2 and (p - 5) / 8, little-endian.
constexpr std::array<uint8_t, 32> MakeExp(uint8_t Low, uint8_t High) {
  std::array<uint8_t, 32> e{};
  for (auto& b : e) b = 0xFF;
  e[0] = Low;
  e[31] = High;
  return e;
}
constexpr auto cPMinus2 = MakeExp(0xEB, 0x7F);
constexpr auto cP58 = MakeExp(0xFD, 0x0F);

TFe FeInvert(const TFe& A) { return FePow(A, cPMinus2.data()); }

// Swaps A and B when Swap is 1, without a branch.
void FeCSwap(TFe& A, TFe& B, uint64_t Swap) {
  const uint64_t mask = 0 - Swap;
  for (int i = 0; i < 5; ++i) {
    const uint64_t x = (A.V[i] ^ B.V[i]) & mask;
    A.V[i] ^= x;
    B.V[i] ^= x;
  }
}

void FeCMov(TFe& A, const TFe& B, uint64_t Move) {
  const uint64_t mask = 0 - Move;
  for (int i = 0; i < 5; ++i) A.V[i] ^= (A.V[i] ^ B.V[i]) & mask;
}

bool FeIsZero(const TFe& A) {
  uint8_t s[32];
  FeToBytes(s, A);
  uint8_t acc = 0;
  for (uint8_t b : s) acc |= b;
  return acc == 0;
}

int FeIsNegative(const TFe& A) {
  uint8_t s[32];
  FeToBytes(s, A);
  return s[0] & 1;
}

bool FeEqual(const TFe& A, const TFe& B) { return FeIsZero(FeSub(A, B)); }

// ---- X25519 ----

void Ladder(uint8_t Result[32], const uint8_t Scalar[32], const uint8_t U[32]) {
  uint8_t k[32];
  std::memcpy(k, Scalar, 32);
  ClampScalar(k);
  const TFe x1 = FeFromBytes(U);
  TFe x2 = FeOne(), z2 = FeZero(), x3 = x1, z3 = FeOne();
  uint64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    const uint64_t kt = (k[t >> 3] >> (t & 7)) & 1;
    swap ^= kt;
    FeCSwap(x2, x3, swap);
    FeCSwap(z2, z3, swap);
    swap = kt;
    const TFe a = FeAdd(x2, z2), aa = FeSq(a), b = FeSub(x2, z2), bb = FeSq(b);
    const TFe e = FeSub(aa, bb), c = FeAdd(x3, z3), d = FeSub(x3, z3);
    const TFe da = FeMul(d, a), cb = FeMul(c, b);
    x3 = FeSq(FeAdd(da, cb));
    z3 = FeMul(x1, FeSq(FeSub(da, cb)));
    x2 = FeMul(aa, bb);
    z2 = FeMul(e, FeAdd(aa, FeMulSmall(e, 121665)));
  }
  FeCSwap(x2, x3, swap);
  FeCSwap(z2, z3, swap);
  FeToBytes(Result, FeMul(x2, FeInvert(z2)));
  WipeMemory(k, sizeof(k));
  WipeMemory(&x2, sizeof(x2));
  WipeMemory(&z2, sizeof(z2));
  WipeMemory(&x3, sizeof(x3));
  WipeMemory(&z3, sizeof(z3));
}

// ---- Edwards points in extended coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, xy = T/Z ----

struct TPoint {
  TFe X, Y, Z, T;
};

struct TCurveConsts {
  TFe D, D2, SqrtM1;
  TPoint B;
};

const TCurveConsts& Consts();

TPoint Identity() { return {FeZero(), FeOne(), FeOne(), FeZero()}; }

// The complete addition law for a = -1 (RFC 8032 5.1.4).
TPoint Add(const TPoint& P, const TPoint& Q) {
  const TFe a = FeMul(FeSub(P.Y, P.X), FeSub(Q.Y, Q.X));
  const TFe b = FeMul(FeAdd(P.Y, P.X), FeAdd(Q.Y, Q.X));
  const TFe c = FeMul(FeMul(P.T, Consts().D2), Q.T);
  const TFe d = FeMulSmall(FeMul(P.Z, Q.Z), 2);
  const TFe e = FeSub(b, a), f = FeSub(d, c), g = FeAdd(d, c), h = FeAdd(b, a);
  return {FeMul(e, f), FeMul(g, h), FeMul(f, g), FeMul(e, h)};
}

TPoint Double(const TPoint& P) {
  const TFe a = FeSq(P.X), b = FeSq(P.Y), c = FeMulSmall(FeSq(P.Z), 2);
  const TFe h = FeAdd(a, b), e = FeSub(h, FeSq(FeAdd(P.X, P.Y))), g = FeSub(a, b);
  const TFe f = FeAdd(c, g);
  return {FeMul(e, f), FeMul(g, h), FeMul(f, g), FeMul(e, h)};
}

TPoint Negate(const TPoint& P) { return {FeNeg(P.X), P.Y, P.Z, FeNeg(P.T)}; }

void PointCMov(TPoint& P, const TPoint& Q, uint64_t Move) {
  FeCMov(P.X, Q.X, Move);
  FeCMov(P.Y, Q.Y, Move);
  FeCMov(P.Z, Q.Z, Move);
  FeCMov(P.T, Q.T, Move);
}

void Encode(uint8_t S[32], const TPoint& P) {
  const TFe zi = FeInvert(P.Z);
  const TFe x = FeMul(P.X, zi), y = FeMul(P.Y, zi);
  FeToBytes(S, y);
  S[31] |= static_cast<uint8_t>(FeIsNegative(x) << 7);
}

// RFC 8032 5.1.3, refusing a non-canonical y and x = 0 with the sign bit set.
bool Decode(TPoint& P, const uint8_t S[32], const TCurveConsts& C) {
  const int sign = S[31] >> 7;
  const TFe y = FeFromBytes(S);
  uint8_t check[32];
  FeToBytes(check, y);
  check[31] |= static_cast<uint8_t>(sign << 7);
  if (std::memcmp(check, S, 32) != 0) return false;
  const TFe yy = FeSq(y);
  const TFe u = FeSub(yy, FeOne()), v = FeAdd(FeMul(C.D, yy), FeOne());
  const TFe v3 = FeMul(FeSq(v), v), v7 = FeMul(FeSq(v3), v);
  TFe x = FeMul(FeMul(u, v3), FePow(FeMul(u, v7), cP58.data()));
  const TFe vxx = FeMul(v, FeSq(x));
  if (!FeEqual(vxx, u)) {
    if (!FeEqual(vxx, FeNeg(u))) return false;
    x = FeMul(x, C.SqrtM1);
  }
  if (FeIsZero(x) && sign == 1) return false;
  if (FeIsNegative(x) != sign) x = FeNeg(x);
  P = {x, y, FeOne(), FeMul(x, y)};
  return true;
}

const TCurveConsts& Consts() {
  static const TCurveConsts c = [] {
    TCurveConsts r;
    r.D = FeMul(FeNeg(FeMulSmall(FeOne(), 121665)), FeInvert(FeMulSmall(FeOne(), 121666)));
    r.D2 = FeAdd(r.D, r.D);
    // sqrt(-1) = 2^((p - 1) / 4); (p - 1) / 4 = 2^253 - 5.
    auto e = MakeExp(0xFB, 0x1F);
    r.SqrtM1 = FePow(FeMulSmall(FeOne(), 2), e.data());
    r.B = Identity();
    uint8_t b[32];
    b[0] = 0x58;
    std::memset(b + 1, 0x66, 31);
    Decode(r.B, b, r);
    return r;
  }();
  return c;
}

// j * 16^i * B for i < 64, j < 16: a fixed-base scalar product is 64 additions of entries
// read under a mask.
using TBaseTable = std::array<std::array<TPoint, 16>, 64>;

const TBaseTable& BaseTable() {
  static const TBaseTable* table = [] {
    auto* t = new TBaseTable;
    TPoint base = Consts().B;
    for (int i = 0; i < 64; ++i) {
      (*t)[i][0] = Identity();
      for (int j = 1; j < 16; ++j) (*t)[i][j] = Add((*t)[i][j - 1], base);
      for (int k = 0; k < 4; ++k) base = Double(base);
    }
    return t;
  }();
  return *table;
}

// Scalar (32 bytes little-endian) x B in constant time.
TPoint ScalarMultBase(const uint8_t Scalar[32]) {
  const TBaseTable& table = BaseTable();
  TPoint r = Identity();
  for (int i = 0; i < 64; ++i) {
    const uint32_t nibble = (Scalar[i >> 1] >> ((i & 1) * 4)) & 15;
    TPoint pick = Identity();
    for (uint32_t j = 0; j < 16; ++j)
      PointCMov(pick, table[i][j], ((uint64_t)(j ^ nibble) - 1) >> 63);
    r = Add(r, pick);
  }
  return r;
}

// Scalar x P for public operands (verification).
TPoint ScalarMultVartime(const uint8_t Scalar[32], const TPoint& P) {
  std::array<TPoint, 16> table;
  table[0] = Identity();
  for (int j = 1; j < 16; ++j) table[j] = Add(table[j - 1], P);
  TPoint r = Identity();
  for (int i = 63; i >= 0; --i) {
    for (int k = 0; k < 4; ++k) r = Double(r);
    const uint32_t nibble = (Scalar[i >> 1] >> ((i & 1) * 4)) & 15;
    if (nibble != 0) r = Add(r, table[nibble]);
  }
  return r;
}

// ---- Scalars modulo L = 2^252 + 27742317777372353535851937790883648493 ----

constexpr uint32_t cL[8] = {0x5CF5D3ED, 0x5812631A, 0xA2F79CD6, 0x14DEF9DE,
                            0x00000000, 0x00000000, 0x00000000, 0x10000000};

// R := (R - L) when R >= L, without a branch; R has nine limbs (the top one is a carry).
void CondSubL(uint32_t R[9]) {
  uint32_t t[9];
  int64_t borrow = 0;
  for (int i = 0; i < 9; ++i) {
    const int64_t d = (int64_t)R[i] - (i < 8 ? cL[i] : 0) + borrow;
    t[i] = (uint32_t)d;
    borrow = d >> 32;
  }
  const uint32_t keep = 0 - (uint32_t)(borrow != 0);  // all ones when R < L
  for (int i = 0; i < 9; ++i) R[i] = (R[i] & keep) | (t[i] & ~keep);
}

// Reduces a little-endian number of Count bytes modulo L, one bit at a time in constant time.
void ReduceModL(uint8_t Out[32], const uint8_t* In, int32_t Count) {
  uint32_t r[9] = {};
  for (int bit = Count * 8 - 1; bit >= 0; --bit) {
    uint32_t carry = (In[bit >> 3] >> (bit & 7)) & 1;
    for (int i = 0; i < 9; ++i) {
      const uint32_t next = r[i] >> 31;
      r[i] = (r[i] << 1) | carry;
      carry = next;
    }
    CondSubL(r);
  }
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) Out[i * 4 + b] = (uint8_t)(r[i] >> (8 * b));
  }
  WipeMemory(r, sizeof(r));
}

// Out := (A + B * C) mod L for 32-byte little-endian operands.
void MulAddModL(uint8_t Out[32], const uint8_t A[32], const uint8_t B[32], const uint8_t C[32]) {
  uint32_t b[8], c[8];
  std::memcpy(b, B, 32);
  std::memcpy(c, C, 32);
  uint64_t prod[17] = {};
  for (int i = 0; i < 8; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 8; ++j) {
      const uint64_t t = (uint64_t)b[i] * c[j] + (prod[i + j] & 0xFFFFFFFF) + carry;
      prod[i + j] = t & 0xFFFFFFFF;
      carry = t >> 32;
    }
    prod[i + 8] += carry;
  }
  uint64_t carry = 0;
  for (int i = 0; i < 17; ++i) {
    const uint64_t t = prod[i] +
                       (i < 8 ? (uint64_t)(A[i * 4] | A[i * 4 + 1] << 8 | A[i * 4 + 2] << 16 |
                                           (uint32_t)A[i * 4 + 3] << 24)
                              : 0) +
                       carry;
    prod[i] = t & 0xFFFFFFFF;
    carry = t >> 32;
  }
  uint8_t bytes[68];
  for (int i = 0; i < 17; ++i) {
    for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = (uint8_t)(prod[i] >> (8 * k));
  }
  ReduceModL(Out, bytes, 68);
  WipeMemory(bytes, sizeof(bytes));
  WipeMemory(prod, sizeof(prod));
  WipeMemory(b, sizeof(b));
  WipeMemory(c, sizeof(c));
}

// S < L, compared from the top without regard for time (S is public).
bool ScalarIsCanonical(const uint8_t S[32]) {
  for (int i = 31; i >= 0; --i) {
    const uint8_t l = (uint8_t)(cL[i / 4] >> (8 * (i % 4)));
    if (S[i] != l) return S[i] < l;
  }
  return false;
}

void Sha512(uint8_t Out[64], std::initializer_list<std::span<const uint8_t>> Parts) {
  THash_SHA2_512 h;
  for (auto part : Parts) h.TransformBlock(part);
  h.TransformFinalBlock(std::span<const uint8_t>(), 0, 0);
  std::memcpy(Out, h.HashValue.data(), 64);
  WipeMemory(h.HashValue.data(), h.HashValue.size());
}

// The secret scalar a and the nonce prefix of a seed (RFC 8032 5.1.5).
void ExpandSeed(uint8_t H[64], const uint8_t Seed[32]) {
  Sha512(H, {std::span<const uint8_t>(Seed, 32)});
  H[0] &= 248;
  H[31] &= 127;
  H[31] |= 64;
}

}  // namespace

void ClampScalar(uint8_t Scalar[32]) {
  Scalar[0] &= 248;
  Scalar[31] &= 127;
  Scalar[31] |= 64;
}

void X25519(uint8_t Result[32], const uint8_t Scalar[32], const uint8_t U[32]) {
  Ladder(Result, Scalar, U);
}

void X25519Base(uint8_t Result[32], const uint8_t Scalar[32]) {
  uint8_t nine[32] = {9};
  Ladder(Result, Scalar, nine);
}

void Ed25519PublicKey(uint8_t Public[32], const uint8_t Seed[32]) {
  uint8_t h[64];
  ExpandSeed(h, Seed);
  TPoint a = ScalarMultBase(h);
  Encode(Public, a);
  WipeMemory(h, sizeof(h));
  WipeMemory(&a, sizeof(a));
}

void Ed25519Sign(uint8_t Signature[64], std::span<const uint8_t> Message, const uint8_t Seed[32],
                 const uint8_t Public[32]) {
  uint8_t h[64], nonce[64], r[32], k[64], kr[32];
  ExpandSeed(h, Seed);
  Sha512(nonce, {std::span<const uint8_t>(h + 32, 32), Message});
  ReduceModL(r, nonce, 64);
  TPoint rp = ScalarMultBase(r);
  Encode(Signature, rp);
  Sha512(k,
         {std::span<const uint8_t>(Signature, 32), std::span<const uint8_t>(Public, 32), Message});
  ReduceModL(kr, k, 64);
  MulAddModL(Signature + 32, r, kr, h);
  WipeMemory(h, sizeof(h));
  WipeMemory(nonce, sizeof(nonce));
  WipeMemory(r, sizeof(r));
  WipeMemory(&rp, sizeof(rp));
}

bool Ed25519Verify(std::span<const uint8_t> Signature, std::span<const uint8_t> Message,
                   const uint8_t Public[32]) {
  if (Signature.size() != 64 || !ScalarIsCanonical(Signature.data() + 32)) return false;
  const TCurveConsts& c = Consts();
  TPoint a, r;
  if (!Decode(a, Public, c) || !Decode(r, Signature.data(), c)) return false;
  uint8_t k[64], kr[32];
  Sha512(k, {Signature.subspan(0, 32), std::span<const uint8_t>(Public, 32), Message});
  ReduceModL(kr, k, 64);
  // [S]B - [k]A must encode to R.
  const TPoint check = Add(ScalarMultBase(Signature.data() + 32), Negate(ScalarMultVartime(kr, a)));
  uint8_t enc[32];
  Encode(enc, check);
  return std::memcmp(enc, Signature.data(), 32) == 0;
}

bool Ed25519ValidPublicKey(const uint8_t Public[32]) {
  TPoint a;
  return Decode(a, Public, Consts());
}

}  // namespace tvx::Curve25519
