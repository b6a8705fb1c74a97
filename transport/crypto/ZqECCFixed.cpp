// Fixed-limb prime-field arithmetic and the complete addition formulas for a = -3 (Renes,
// Costello and Batina, "Complete addition formulas for prime order elliptic curves", 2016,
// algorithms 4 and 6) in homogeneous projective coordinates.
#include "transport/crypto/ZqECCFixed.h"

#include <cstring>
#include <vector>

#include "core/QVHashAlgorithm.h"

namespace tvx {

namespace {

using u128 = unsigned __int128;

// All ones when Bit is 1, else zero.
inline uint64_t MaskOf(uint64_t Bit) { return 0 - Bit; }

}  // namespace

std::unique_ptr<TZqFixedCurve> TZqFixedCurve::Create(const TBigInteger& P, const TBigInteger& A,
                                                     const TBigInteger& B) {
  if (P.IsZeroOrNegative() || !P.IsOdd()) return nullptr;
  const int32_t limbs = (P.BitCount() + 63) / 64;
  if (limbs > cMaxLimbs) return nullptr;
  if (!TBigInteger::Add(A, TBigInteger(3)).Equals(&P)) return nullptr;
  return std::make_unique<TZqFixedCurve>(P, B, limbs);
}

TZqFixedCurve::TZqFixedCurve(const TBigInteger& P, const TBigInteger& B, int32_t Limbs)
    : FLimbs(Limbs),
      FNibbles((P.BitCount() + 3) / 4),
      FPMinus2(TBigInteger::Subtract(P, TBigInteger(2))) {
  std::memset(&FP, 0, sizeof FP);
  const std::vector<uint32_t> words = P.GetWords();
  for (size_t i = 0; i < words.size(); ++i)
    FP.L[i / 2] |= static_cast<uint64_t>(words[i]) << (32 * (i % 2));
  // Newton's iteration for P^-1 mod 2^64: each step doubles the correct low bits.
  uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - FP.L[0] * inv;
  FN0 = 0 - inv;
  // R^2 mod P with R = 2^(64 Limbs), then 1 and B in Montgomery form.
  const TBigInteger r2 = TBigInteger::ModPow(TBigInteger(2), TBigInteger(128 * Limbs), P);
  std::memset(&FR2, 0, sizeof FR2);
  const std::vector<uint32_t> r2words = r2.GetWords();
  for (size_t i = 0; i < r2words.size(); ++i)
    FR2.L[i / 2] |= static_cast<uint64_t>(r2words[i]) << (32 * (i % 2));
  ToElement(FOne, TBigInteger(1));
  ToElement(FB, B);
}

// ---- Field ----

void TZqFixedCurve::Add(TElement& R, const TElement& A, const TElement& B) const {
  const int32_t n = FLimbs;
  uint64_t sum[cMaxLimbs], diff[cMaxLimbs];
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    const u128 x = static_cast<u128>(A.L[i]) + B.L[i] + carry;
    sum[i] = static_cast<uint64_t>(x);
    carry = static_cast<uint64_t>(x >> 64);
  }
  uint64_t borrow = 0;
  for (int32_t i = 0; i < n; ++i) {
    const u128 x = static_cast<u128>(sum[i]) - FP.L[i] - borrow;
    diff[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  // The difference stands unless the sum was below P (a borrow without a carry out).
  const uint64_t keepSum = MaskOf(borrow & (carry ^ 1));
  for (int32_t i = 0; i < n; ++i) R.L[i] = (sum[i] & keepSum) | (diff[i] & ~keepSum);
}

void TZqFixedCurve::Sub(TElement& R, const TElement& A, const TElement& B) const {
  const int32_t n = FLimbs;
  uint64_t diff[cMaxLimbs];
  uint64_t borrow = 0;
  for (int32_t i = 0; i < n; ++i) {
    const u128 x = static_cast<u128>(A.L[i]) - B.L[i] - borrow;
    diff[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  const uint64_t addP = MaskOf(borrow);
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    const u128 x = static_cast<u128>(diff[i]) + (FP.L[i] & addP) + carry;
    R.L[i] = static_cast<uint64_t>(x);
    carry = static_cast<uint64_t>(x >> 64);
  }
}

// Montgomery product A B R^-1 mod P (coarsely integrated operand scanning).
void TZqFixedCurve::Mul(TElement& R, const TElement& A, const TElement& B) const {
  const int32_t n = FLimbs;
  uint64_t t[cMaxLimbs + 2] = {};
  for (int32_t i = 0; i < n; ++i) {
    uint64_t carry = 0;
    for (int32_t j = 0; j < n; ++j) {
      const u128 x = static_cast<u128>(A.L[j]) * B.L[i] + t[j] + carry;
      t[j] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    u128 x = static_cast<u128>(t[n]) + carry;
    t[n] = static_cast<uint64_t>(x);
    t[n + 1] = static_cast<uint64_t>(x >> 64);
    const uint64_t m = t[0] * FN0;
    x = static_cast<u128>(m) * FP.L[0] + t[0];
    carry = static_cast<uint64_t>(x >> 64);
    for (int32_t j = 1; j < n; ++j) {
      x = static_cast<u128>(m) * FP.L[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    x = static_cast<u128>(t[n]) + carry;
    t[n - 1] = static_cast<uint64_t>(x);
    t[n] = t[n + 1] + static_cast<uint64_t>(x >> 64);
  }
  // t < 2P: subtract P once when t >= P.
  uint64_t diff[cMaxLimbs];
  uint64_t borrow = 0;
  for (int32_t i = 0; i < n; ++i) {
    const u128 x = static_cast<u128>(t[i]) - FP.L[i] - borrow;
    diff[i] = static_cast<uint64_t>(x);
    borrow = static_cast<uint64_t>(x >> 64) & 1;
  }
  const uint64_t keep = MaskOf(borrow & (t[n] ^ 1));
  for (int32_t i = 0; i < n; ++i) R.L[i] = (t[i] & keep) | (diff[i] & ~keep);
  WipeMemory(t, sizeof t);
}

// A^(P - 2): the exponent is public, so its bits may steer the loop.
void TZqFixedCurve::Inverse(TElement& R, const TElement& A) const {
  TElement r = FOne;
  for (int32_t bit = FPMinus2.BitCount() - 1; bit >= 0; --bit) {
    Mul(r, r, r);
    if (FPMinus2.TestBit(bit)) Mul(r, r, A);
  }
  R = r;
}

void TZqFixedCurve::ToElement(TElement& R, const TBigInteger& V) const {
  TElement plain;
  std::memset(&plain, 0, sizeof plain);
  const std::vector<uint32_t> words = V.GetWords();
  for (size_t i = 0; i < words.size() && i < 2 * cMaxLimbs; ++i)
    plain.L[i / 2] |= static_cast<uint64_t>(words[i]) << (32 * (i % 2));
  Mul(R, plain, FR2);
}

TBigInteger TZqFixedCurve::FromElement(const TElement& A) const {
  TElement one, plain;
  std::memset(&one, 0, sizeof one);
  one.L[0] = 1;
  Mul(plain, A, one);
  std::vector<uint8_t> bytes(static_cast<size_t>(8 * FLimbs));
  for (int32_t i = 0; i < FLimbs; ++i)
    for (int32_t b = 0; b < 8; ++b)
      bytes[static_cast<size_t>(8 * (FLimbs - 1 - i) + (7 - b))] =
          static_cast<uint8_t>(plain.L[i] >> (8 * b));
  TBigInteger r{std::span<const uint8_t>(bytes)};
  WipeMemory(bytes.data(), bytes.size());
  WipeMemory(&plain, sizeof plain);
  return r;
}

// ---- Points ----

void TZqFixedCurve::PointAdd(TPoint& R, const TPoint& P, const TPoint& Q) const {
  TElement t0, t1, t2, t3, t4, x3, y3, z3;
  Mul(t0, P.X, Q.X);
  Mul(t1, P.Y, Q.Y);
  Mul(t2, P.Z, Q.Z);
  Add(t3, P.X, P.Y);
  Add(t4, Q.X, Q.Y);
  Mul(t3, t3, t4);
  Add(t4, t0, t1);
  Sub(t3, t3, t4);
  Add(t4, P.Y, P.Z);
  Add(x3, Q.Y, Q.Z);
  Mul(t4, t4, x3);
  Add(x3, t1, t2);
  Sub(t4, t4, x3);
  Add(x3, P.X, P.Z);
  Add(y3, Q.X, Q.Z);
  Mul(x3, x3, y3);
  Add(y3, t0, t2);
  Sub(y3, x3, y3);
  Mul(z3, FB, t2);
  Sub(x3, y3, z3);
  Add(z3, x3, x3);
  Add(x3, x3, z3);
  Sub(z3, t1, x3);
  Add(x3, t1, x3);
  Mul(y3, FB, y3);
  Add(t1, t2, t2);
  Add(t2, t1, t2);
  Sub(y3, y3, t2);
  Sub(y3, y3, t0);
  Add(t1, y3, y3);
  Add(y3, t1, y3);
  Add(t1, t0, t0);
  Add(t0, t1, t0);
  Sub(t0, t0, t2);
  Mul(t1, t4, y3);
  Mul(t2, t0, y3);
  Mul(y3, x3, z3);
  Add(y3, y3, t2);
  Mul(x3, t3, x3);
  Sub(x3, x3, t1);
  Mul(z3, z3, t4);
  Mul(t1, t3, t0);
  Add(z3, z3, t1);
  R.X = x3;
  R.Y = y3;
  R.Z = z3;
}

void TZqFixedCurve::PointDouble(TPoint& R, const TPoint& P) const {
  TElement t0, t1, t2, t3, x3, y3, z3;
  Mul(t0, P.X, P.X);
  Mul(t1, P.Y, P.Y);
  Mul(t2, P.Z, P.Z);
  Mul(t3, P.X, P.Y);
  Add(t3, t3, t3);
  Mul(z3, P.X, P.Z);
  Add(z3, z3, z3);
  Mul(y3, FB, t2);
  Sub(y3, y3, z3);
  Add(x3, y3, y3);
  Add(y3, x3, y3);
  Sub(x3, t1, y3);
  Add(y3, t1, y3);
  Mul(y3, x3, y3);
  Mul(x3, x3, t3);
  Add(t3, t2, t2);
  Add(t2, t2, t3);
  Mul(z3, FB, z3);
  Sub(z3, z3, t2);
  Sub(z3, z3, t0);
  Add(t3, z3, z3);
  Add(z3, z3, t3);
  Add(t3, t0, t0);
  Add(t0, t3, t0);
  Sub(t0, t0, t2);
  Mul(t0, t0, z3);
  Add(y3, y3, t0);
  Mul(t0, P.Y, P.Z);
  Add(t0, t0, t0);
  Mul(z3, t0, z3);
  Sub(x3, x3, z3);
  Mul(z3, t0, t1);
  Add(z3, z3, z3);
  Add(z3, z3, z3);
  R.X = x3;
  R.Y = y3;
  R.Z = z3;
}

bool TZqFixedCurve::Multiply(const TBigInteger& X, const TBigInteger& Y, const TBigInteger& K,
                             TBigInteger& RX, TBigInteger& RY) const {
  // The scalar's nibbles, most significant first, in a fixed count.
  const std::vector<uint8_t> bytes = K.GetBigEndianBytes((FNibbles + 1) / 2);
  std::vector<uint8_t> nibbles(static_cast<size_t>(FNibbles));
  const size_t skip = static_cast<size_t>(FNibbles % 2);  // an odd count drops the top half
  for (size_t i = 0; i < nibbles.size(); ++i) {
    const size_t n = i + skip;
    nibbles[i] = static_cast<uint8_t>((n % 2 == 0 ? bytes[n / 2] >> 4 : bytes[n / 2]) & 0x0F);
  }

  // table[i] = i x P; table[0] is the point at infinity (0 : 1 : 0).
  TPoint table[16];
  std::memset(table, 0, sizeof table);
  table[0].Y = FOne;
  ToElement(table[1].X, X);
  ToElement(table[1].Y, Y);
  table[1].Z = FOne;
  for (int i = 2; i < 16; ++i) PointAdd(table[i], table[i - 1], table[1]);

  TPoint r = table[0], pick;
  for (size_t i = 0; i < nibbles.size(); ++i) {
    if (i > 0)
      for (int d = 0; d < 4; ++d) PointDouble(r, r);
    // Every entry is read; only the mask of the wanted one is all ones.
    std::memset(&pick, 0, sizeof pick);
    for (uint64_t e = 0; e < 16; ++e) {
      const uint64_t mask = MaskOf(static_cast<uint64_t>((e ^ nibbles[i]) == 0));
      const auto* src = reinterpret_cast<const uint64_t*>(&table[e]);
      auto* dst = reinterpret_cast<uint64_t*>(&pick);
      for (size_t w = 0; w < sizeof(TPoint) / 8; ++w) dst[w] |= src[w] & mask;
    }
    PointAdd(r, r, pick);
  }
  WipeMemory(table, sizeof table);
  WipeMemory(&pick, sizeof pick);
  WipeMemory(nibbles.data(), nibbles.size());
  WipeMemory(const_cast<uint8_t*>(bytes.data()), bytes.size());

  bool infinity = true;
  for (int32_t i = 0; i < FLimbs; ++i) infinity = infinity && r.Z.L[i] == 0;
  if (!infinity) {
    TElement zInv, x, y;
    Inverse(zInv, r.Z);
    Mul(x, r.X, zInv);
    Mul(y, r.Y, zInv);
    RX = FromElement(x);
    RY = FromElement(y);
  }
  WipeMemory(&r, sizeof r);
  return !infinity;
}

}  // namespace tvx
