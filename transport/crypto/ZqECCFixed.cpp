// Fixed-limb prime-field arithmetic and the complete addition formulas for a = -3 (Renes,
// Costello and Batina, "Complete addition formulas for prime order elliptic curves", 2016,
// algorithms 4 and 6) in homogeneous projective coordinates.
#include "transport/crypto/ZqECCFixed.h"

#include <algorithm>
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
                                                     const TBigInteger& B, const TBigInteger& GX,
                                                     const TBigInteger& GY,
                                                     const TBigInteger& Order) {
  if (P.IsZeroOrNegative() || !P.IsOdd()) return nullptr;
  const int32_t limbs = (P.BitCount() + 63) / 64;
  if (limbs != 3 && limbs != 4 && limbs != 6 && limbs != 9) return nullptr;
  if (!TBigInteger::Add(A, TBigInteger(3)).Equals(&P)) return nullptr;
  return std::make_unique<TZqFixedCurve>(P, B, GX, GY, Order, limbs);
}

TZqFixedCurve::TZqFixedCurve(const TBigInteger& P, const TBigInteger& B, const TBigInteger& GX,
                             const TBigInteger& GY, const TBigInteger& Order, int32_t Limbs)
    : FLimbs(Limbs),
      // Every scalar below the order takes the fixed width, also where the order is longer
      // than the field (secp160r1 and r2).
      FNibbles((std::max(P.BitCount(), Order.BitCount()) + 3) / 4),
      FGX(GX),
      FGY(GY),
      FOrderValue(Order) {
  InitField(FF, P);
  // The order's field shares the limb count, or k^-1 mod n is left to the general path.
  FHasOrderField = Order.IsOdd() && (Order.BitCount() + 63) / 64 == Limbs;
  if (FHasOrderField) InitField(FOrd, Order);
  ToElement(FB, FF, B);
}

void TZqFixedCurve::InitField(TField& F, const TBigInteger& M) const {
  const auto load = [](TElement& E, const TBigInteger& V) {
    std::memset(&E, 0, sizeof E);
    const std::vector<uint32_t> words = V.GetWords();
    for (size_t i = 0; i < words.size() && i < 2 * cMaxLimbs; ++i)
      E.L[i / 2] |= static_cast<uint64_t>(words[i]) << (32 * (i % 2));
  };
  load(F.P, M);
  // Newton's iteration for M^-1 mod 2^64: each step doubles the correct low bits.
  uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - F.P.L[0] * inv;
  F.N0 = 0 - inv;
  // R^2 mod M with R = 2^(64 Limbs), then 1 in Montgomery form.
  load(F.R2, TBigInteger::ModPow(TBigInteger(2), TBigInteger(128 * FLimbs), M));
  F.PMinus2 = TBigInteger::Subtract(M, TBigInteger(2));
  ToElement(F.One, F, TBigInteger(1));
}

template <int N>
struct TZqFixedCurve::TOps {
  // R := V - P when Top:V >= P, else V (V < 2P, Top the carry word above it).
  static void ReduceOnce(const TField& C, TElement& R, const uint64_t* V, uint64_t Top) {
    uint64_t diff[cMaxLimbs];
    uint64_t borrow = 0;
#pragma GCC unroll 9
    for (int32_t i = 0; i < N; ++i) {
      const u128 x = static_cast<u128>(V[i]) - C.P.L[i] - borrow;
      diff[i] = static_cast<uint64_t>(x);
      borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    // V stands only when it was below P: a borrow without a top word.
    const uint64_t keep = MaskOf(borrow & (Top ^ 1));
#pragma GCC unroll 9
    for (int32_t i = 0; i < N; ++i) R.L[i] = (V[i] & keep) | (diff[i] & ~keep);
  }

  static void Add(const TField& C, TElement& R, const TElement& A, const TElement& B) {
    constexpr int32_t n = N;
    uint64_t sum[cMaxLimbs];
    uint64_t carry = 0;
#pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) {
      const u128 x = static_cast<u128>(A.L[i]) + B.L[i] + carry;
      sum[i] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    ReduceOnce(C, R, sum, carry);
  }

  static void Sub(const TField& C, TElement& R, const TElement& A, const TElement& B) {
    constexpr int32_t n = N;
    uint64_t diff[cMaxLimbs];
    uint64_t borrow = 0;
#pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) {
      const u128 x = static_cast<u128>(A.L[i]) - B.L[i] - borrow;
      diff[i] = static_cast<uint64_t>(x);
      borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    const uint64_t addP = MaskOf(borrow);
    uint64_t carry = 0;
#pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) {
      const u128 x = static_cast<u128>(diff[i]) + (C.P.L[i] & addP) + carry;
      R.L[i] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
  }

  // Montgomery product A B R^-1 mod P (coarsely integrated operand scanning).
  static void Mul(const TField& C, TElement& R, const TElement& A, const TElement& B) {
    constexpr int32_t n = N;
    uint64_t t[cMaxLimbs + 2] = {};
#pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) {
      uint64_t carry = 0;
#pragma GCC unroll 9
      for (int32_t j = 0; j < n; ++j) {
        const u128 x = static_cast<u128>(A.L[j]) * B.L[i] + t[j] + carry;
        t[j] = static_cast<uint64_t>(x);
        carry = static_cast<uint64_t>(x >> 64);
      }
      u128 x = static_cast<u128>(t[n]) + carry;
      t[n] = static_cast<uint64_t>(x);
      t[n + 1] = static_cast<uint64_t>(x >> 64);
      const uint64_t m = t[0] * C.N0;
      x = static_cast<u128>(m) * C.P.L[0] + t[0];
      carry = static_cast<uint64_t>(x >> 64);
#pragma GCC unroll 9
      for (int32_t j = 1; j < n; ++j) {
        x = static_cast<u128>(m) * C.P.L[j] + t[j] + carry;
        t[j - 1] = static_cast<uint64_t>(x);
        carry = static_cast<uint64_t>(x >> 64);
      }
      x = static_cast<u128>(t[n]) + carry;
      t[n - 1] = static_cast<uint64_t>(x);
      t[n] = t[n + 1] + static_cast<uint64_t>(x >> 64);
    }
    ReduceOnce(C, R, t, t[n]);  // t < 2P
  }

  // A^(P - 2): the exponent is public, so its bits may steer the loop.
  static void Inverse(const TField& C, TElement& R, const TElement& A) {
    // 4-bit windows over the public exponent: powers[i] = A^i.
    TElement powers[16];
    powers[0] = C.One;
    powers[1] = A;
    for (int i = 2; i < 16; ++i) Mul(C, powers[i], powers[i - 1], A);
    TElement r = C.One;
    const int32_t top = (C.PMinus2.BitCount() + 3) / 4 * 4;
    for (int32_t bit = top - 4; bit >= 0; bit -= 4) {
      for (int s = 0; s < 4; ++s) Mul(C, r, r, r);
      int window = 0;
      for (int b = 3; b >= 0; --b) window = window * 2 + (C.PMinus2.TestBit(bit + b) ? 1 : 0);
      if (window) Mul(C, r, r, powers[window]);
    }
    R = r;
    WipeMemory(powers, sizeof powers);
  }

  static void PointAdd(const TZqFixedCurve& C, TPoint& R, const TPoint& P, const TPoint& Q) {
    TElement t0, t1, t2, t3, t4, x3, y3, z3;
    Mul(C.FF, t0, P.X, Q.X);
    Mul(C.FF, t1, P.Y, Q.Y);
    Mul(C.FF, t2, P.Z, Q.Z);
    Add(C.FF, t3, P.X, P.Y);
    Add(C.FF, t4, Q.X, Q.Y);
    Mul(C.FF, t3, t3, t4);
    Add(C.FF, t4, t0, t1);
    Sub(C.FF, t3, t3, t4);
    Add(C.FF, t4, P.Y, P.Z);
    Add(C.FF, x3, Q.Y, Q.Z);
    Mul(C.FF, t4, t4, x3);
    Add(C.FF, x3, t1, t2);
    Sub(C.FF, t4, t4, x3);
    Add(C.FF, x3, P.X, P.Z);
    Add(C.FF, y3, Q.X, Q.Z);
    Mul(C.FF, x3, x3, y3);
    Add(C.FF, y3, t0, t2);
    Sub(C.FF, y3, x3, y3);
    Mul(C.FF, z3, C.FB, t2);
    Sub(C.FF, x3, y3, z3);
    Add(C.FF, z3, x3, x3);
    Add(C.FF, x3, x3, z3);
    Sub(C.FF, z3, t1, x3);
    Add(C.FF, x3, t1, x3);
    Mul(C.FF, y3, C.FB, y3);
    Add(C.FF, t1, t2, t2);
    Add(C.FF, t2, t1, t2);
    Sub(C.FF, y3, y3, t2);
    Sub(C.FF, y3, y3, t0);
    Add(C.FF, t1, y3, y3);
    Add(C.FF, y3, t1, y3);
    Add(C.FF, t1, t0, t0);
    Add(C.FF, t0, t1, t0);
    Sub(C.FF, t0, t0, t2);
    Mul(C.FF, t1, t4, y3);
    Mul(C.FF, t2, t0, y3);
    Mul(C.FF, y3, x3, z3);
    Add(C.FF, y3, y3, t2);
    Mul(C.FF, x3, t3, x3);
    Sub(C.FF, x3, x3, t1);
    Mul(C.FF, z3, z3, t4);
    Mul(C.FF, t1, t3, t0);
    Add(C.FF, z3, z3, t1);
    R.X = x3;
    R.Y = y3;
    R.Z = z3;
  }

  static void PointDouble(const TZqFixedCurve& C, TPoint& R, const TPoint& P) {
    TElement t0, t1, t2, t3, x3, y3, z3;
    Mul(C.FF, t0, P.X, P.X);
    Mul(C.FF, t1, P.Y, P.Y);
    Mul(C.FF, t2, P.Z, P.Z);
    Mul(C.FF, t3, P.X, P.Y);
    Add(C.FF, t3, t3, t3);
    Mul(C.FF, z3, P.X, P.Z);
    Add(C.FF, z3, z3, z3);
    Mul(C.FF, y3, C.FB, t2);
    Sub(C.FF, y3, y3, z3);
    Add(C.FF, x3, y3, y3);
    Add(C.FF, y3, x3, y3);
    Sub(C.FF, x3, t1, y3);
    Add(C.FF, y3, t1, y3);
    Mul(C.FF, y3, x3, y3);
    Mul(C.FF, x3, x3, t3);
    Add(C.FF, t3, t2, t2);
    Add(C.FF, t2, t2, t3);
    Mul(C.FF, z3, C.FB, z3);
    Sub(C.FF, z3, z3, t2);
    Sub(C.FF, z3, z3, t0);
    Add(C.FF, t3, z3, z3);
    Add(C.FF, z3, z3, t3);
    Add(C.FF, t3, t0, t0);
    Add(C.FF, t0, t3, t0);
    Sub(C.FF, t0, t0, t2);
    Mul(C.FF, t0, t0, z3);
    Add(C.FF, y3, y3, t0);
    Mul(C.FF, t0, P.Y, P.Z);
    Add(C.FF, t0, t0, t0);
    Mul(C.FF, z3, t0, z3);
    Sub(C.FF, x3, x3, z3);
    Mul(C.FF, z3, t0, t1);
    Add(C.FF, z3, z3, z3);
    Add(C.FF, z3, z3, z3);
    R.X = x3;
    R.Y = y3;
    R.Z = z3;
  }
};

// Runs F.template operator()<N>() for the curve's limb count.
#define TVX_BY_LIMBS(F)                  \
  switch (FLimbs) {                      \
    case 3:                              \
      return F.template operator()<3>(); \
    case 4:                              \
      return F.template operator()<4>(); \
    case 6:                              \
      return F.template operator()<6>(); \
    default:                             \
      return F.template operator()<9>(); \
  }

void TZqFixedCurve::ToElement(TElement& R, const TField& F, const TBigInteger& V) const {
  TElement plain;
  std::memset(&plain, 0, sizeof plain);
  std::vector<uint32_t> words = V.GetWords();
  for (size_t i = 0; i < words.size() && i < 2 * cMaxLimbs; ++i)
    plain.L[i / 2] |= static_cast<uint64_t>(words[i]) << (32 * (i % 2));
  // V may be secret (k for k^-1 mod n): its copies are wiped.
  WipeMemory(words.data(), words.size() * sizeof(uint32_t));
  const auto f = [&]<int N>() { TOps<N>::Mul(F, R, plain, F.R2); };
  [&] { TVX_BY_LIMBS(f) }();
  WipeMemory(&plain, sizeof plain);
}

TBigInteger TZqFixedCurve::FromElement(const TField& F, const TElement& A) const {
  TElement one, plain;
  std::memset(&one, 0, sizeof one);
  one.L[0] = 1;
  const auto f = [&]<int N>() { TOps<N>::Mul(F, plain, A, one); };
  [&] { TVX_BY_LIMBS(f) }();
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

// The scalar's nibbles, most significant first, in the fixed count.
void TZqFixedCurve::Nibbles(const TBigInteger& K, std::vector<uint8_t>& Out) const {
  std::vector<uint8_t> bytes = K.GetBigEndianBytes((FNibbles + 1) / 2);
  Out.assign(static_cast<size_t>(FNibbles), 0);
  const size_t skip = static_cast<size_t>(FNibbles % 2);  // an odd count drops the top half
  for (size_t i = 0; i < Out.size(); ++i) {
    const size_t n = i + skip;
    Out[i] = static_cast<uint8_t>((n % 2 == 0 ? bytes[n / 2] >> 4 : bytes[n / 2]) & 0x0F);
  }
  WipeMemory(bytes.data(), bytes.size());
}

namespace {

// Dest := Table[Index] for 16 entries, reading every entry.
template <int N, typename TPointT>
void Select(TPointT& Dest, const TPointT* Table, uint8_t Index) {
  // Only the N limbs in use of each coordinate are read and written.
  uint64_t* dst[3] = {Dest.X.L, Dest.Y.L, Dest.Z.L};
  for (uint64_t* d : dst) std::memset(d, 0, N * sizeof(uint64_t));
  for (uint64_t e = 0; e < 16; ++e) {
    const uint64_t mask = MaskOf(static_cast<uint64_t>((e ^ Index) == 0));
    const uint64_t* src[3] = {Table[e].X.L, Table[e].Y.L, Table[e].Z.L};
    for (int c = 0; c < 3; ++c)
#pragma GCC unroll 9
      for (int w = 0; w < N; ++w) dst[c][w] |= src[c][w] & mask;
  }
}

}  // namespace

bool TZqFixedCurve::Finish(TPoint& R, TBigInteger& RX, TBigInteger& RY) const {
  bool infinity = true;
  for (int32_t i = 0; i < FLimbs; ++i) infinity = infinity && R.Z.L[i] == 0;
  if (!infinity) {
    TElement zInv, x, y;
    const auto f = [&]<int N>() {
      TOps<N>::Inverse(FF, zInv, R.Z);
      TOps<N>::Mul(FF, x, R.X, zInv);
      TOps<N>::Mul(FF, y, R.Y, zInv);
    };
    [&] { TVX_BY_LIMBS(f) }();
    RX = FromElement(FF, x);
    RY = FromElement(FF, y);
    WipeMemory(&zInv, sizeof zInv);
    WipeMemory(&x, sizeof x);
    WipeMemory(&y, sizeof y);
  }
  WipeMemory(&R, sizeof R);
  return !infinity;
}

bool TZqFixedCurve::Multiply(const TBigInteger& X, const TBigInteger& Y, const TBigInteger& K,
                             TBigInteger& RX, TBigInteger& RY) const {
  std::vector<uint8_t> nibbles;
  Nibbles(K, nibbles);
  // table[i] = i x P; table[0] is the point at infinity (0 : 1 : 0).
  TPoint table[16];
  std::memset(table, 0, sizeof table);
  table[0].Y = FF.One;
  ToElement(table[1].X, FF, X);
  ToElement(table[1].Y, FF, Y);
  table[1].Z = FF.One;
  TPoint r = table[0], pick;
  const auto f = [&]<int N>() {
    for (int i = 2; i < 16; ++i) TOps<N>::PointAdd(*this, table[i], table[i - 1], table[1]);
    for (size_t i = 0; i < nibbles.size(); ++i) {
      if (i > 0)
        for (int d = 0; d < 4; ++d) TOps<N>::PointDouble(*this, r, r);
      Select<N>(pick, table, nibbles[i]);
      TOps<N>::PointAdd(*this, r, r, pick);
    }
  };
  [&] { TVX_BY_LIMBS(f) }();
  WipeMemory(table, sizeof table);
  WipeMemory(&pick, sizeof pick);
  WipeMemory(nibbles.data(), nibbles.size());
  return Finish(r, RX, RY);
}

bool TZqFixedCurve::MultiplyBase(const TBigInteger& K, TBigInteger& RX, TBigInteger& RY) const {
  // The table is public data (multiples of the generator); built once, then only read.
  std::call_once(FBaseOnce, [this] {
    FBase.resize(static_cast<size_t>(FNibbles) * 16);
    TPoint g;
    std::memset(&g, 0, sizeof g);
    ToElement(g.X, FF, FGX);
    ToElement(g.Y, FF, FGY);
    g.Z = FF.One;
    const auto f = [&]<int N>() {
      for (int32_t pos = FNibbles - 1; pos >= 0; --pos) {  // the last nibble is 16^0
        TPoint* row = &FBase[static_cast<size_t>(pos) * 16];
        std::memset(&row[0], 0, sizeof(TPoint));
        row[0].Y = FF.One;
        row[1] = g;
        for (int v = 2; v < 16; ++v) TOps<N>::PointAdd(*this, row[v], row[v - 1], g);
        for (int d = 0; d < 4; ++d) TOps<N>::PointDouble(*this, g, g);
      }
    };
    [&] { TVX_BY_LIMBS(f) }();
  });
  std::vector<uint8_t> nibbles;
  Nibbles(K, nibbles);
  TPoint r, pick;
  std::memset(&r, 0, sizeof r);
  r.Y = FF.One;
  const auto f = [&]<int N>() {
    for (size_t i = 0; i < nibbles.size(); ++i) {
      Select<N>(pick, &FBase[i * 16], nibbles[i]);
      TOps<N>::PointAdd(*this, r, r, pick);
    }
  };
  [&] { TVX_BY_LIMBS(f) }();
  WipeMemory(&pick, sizeof pick);
  WipeMemory(nibbles.data(), nibbles.size());
  return Finish(r, RX, RY);
}

bool TZqFixedCurve::InverseModOrder(const TBigInteger& K, TBigInteger& Out) const {
  if (!FHasOrderField || K.IsZeroOrNegative() || K.GreaterOrEqual(FOrderValue)) return false;
  TElement k, inv;
  ToElement(k, FOrd, K);
  const auto f = [&]<int N>() { TOps<N>::Inverse(FOrd, inv, k); };
  [&] { TVX_BY_LIMBS(f) }();
  Out = FromElement(FOrd, inv);
  WipeMemory(&k, sizeof k);
  WipeMemory(&inv, sizeof inv);
  return true;
}

#undef TVX_BY_LIMBS

}  // namespace tvx
