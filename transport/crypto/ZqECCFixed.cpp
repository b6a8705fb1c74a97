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
                                                     const TBigInteger& B, const TBigInteger& GX,
                                                     const TBigInteger& GY) {
  if (P.IsZeroOrNegative() || !P.IsOdd()) return nullptr;
  const int32_t limbs = (P.BitCount() + 63) / 64;
  if (limbs != 3 && limbs != 4 && limbs != 6 && limbs != 9) return nullptr;
  if (!TBigInteger::Add(A, TBigInteger(3)).Equals(&P)) return nullptr;
  return std::make_unique<TZqFixedCurve>(P, B, GX, GY, limbs);
}

TZqFixedCurve::TZqFixedCurve(const TBigInteger& P, const TBigInteger& B, const TBigInteger& GX,
                             const TBigInteger& GY, int32_t Limbs)
    : FLimbs(Limbs),
      FNibbles((P.BitCount() + 3) / 4),
      FPMinus2(TBigInteger::Subtract(P, TBigInteger(2))),
      FGX(GX),
      FGY(GY) {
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

template <int N>
struct TZqFixedCurve::TOps {
  static void Add(const TZqFixedCurve& C, TElement& R, const TElement& A, const TElement& B) {
    constexpr int32_t n = N;
    uint64_t sum[cMaxLimbs], diff[cMaxLimbs];
    uint64_t carry = 0;
    #pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) {
      const u128 x = static_cast<u128>(A.L[i]) + B.L[i] + carry;
      sum[i] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
    uint64_t borrow = 0;
    #pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) {
      const u128 x = static_cast<u128>(sum[i]) - C.FP.L[i] - borrow;
      diff[i] = static_cast<uint64_t>(x);
      borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    // The difference stands unless the sum was below P (a borrow without a carry out).
    const uint64_t keepSum = MaskOf(borrow & (carry ^ 1));
    #pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) R.L[i] = (sum[i] & keepSum) | (diff[i] & ~keepSum);
  }

  static void Sub(const TZqFixedCurve& C, TElement& R, const TElement& A, const TElement& B) {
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
      const u128 x = static_cast<u128>(diff[i]) + (C.FP.L[i] & addP) + carry;
      R.L[i] = static_cast<uint64_t>(x);
      carry = static_cast<uint64_t>(x >> 64);
    }
  }

  // Montgomery product A B R^-1 mod P (coarsely integrated operand scanning).
  static void Mul(const TZqFixedCurve& C, TElement& R, const TElement& A, const TElement& B) {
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
      const uint64_t m = t[0] * C.FN0;
      x = static_cast<u128>(m) * C.FP.L[0] + t[0];
      carry = static_cast<uint64_t>(x >> 64);
      #pragma GCC unroll 9
      for (int32_t j = 1; j < n; ++j) {
        x = static_cast<u128>(m) * C.FP.L[j] + t[j] + carry;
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
    #pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) {
      const u128 x = static_cast<u128>(t[i]) - C.FP.L[i] - borrow;
      diff[i] = static_cast<uint64_t>(x);
      borrow = static_cast<uint64_t>(x >> 64) & 1;
    }
    const uint64_t keep = MaskOf(borrow & (t[n] ^ 1));
    #pragma GCC unroll 9
    for (int32_t i = 0; i < n; ++i) R.L[i] = (t[i] & keep) | (diff[i] & ~keep);
  }

  // A^(P - 2): the exponent is public, so its bits may steer the loop.
  static void Inverse(const TZqFixedCurve& C, TElement& R, const TElement& A) {
    TElement r = C.FOne;
    for (int32_t bit = C.FPMinus2.BitCount() - 1; bit >= 0; --bit) {
      Mul(C, r, r, r);
      if (C.FPMinus2.TestBit(bit)) Mul(C, r, r, A);
    }
    R = r;
  }

  static void PointAdd(const TZqFixedCurve& C, TPoint& R, const TPoint& P, const TPoint& Q) {
    TElement t0, t1, t2, t3, t4, x3, y3, z3;
    Mul(C, t0, P.X, Q.X);
    Mul(C, t1, P.Y, Q.Y);
    Mul(C, t2, P.Z, Q.Z);
    Add(C, t3, P.X, P.Y);
    Add(C, t4, Q.X, Q.Y);
    Mul(C, t3, t3, t4);
    Add(C, t4, t0, t1);
    Sub(C, t3, t3, t4);
    Add(C, t4, P.Y, P.Z);
    Add(C, x3, Q.Y, Q.Z);
    Mul(C, t4, t4, x3);
    Add(C, x3, t1, t2);
    Sub(C, t4, t4, x3);
    Add(C, x3, P.X, P.Z);
    Add(C, y3, Q.X, Q.Z);
    Mul(C, x3, x3, y3);
    Add(C, y3, t0, t2);
    Sub(C, y3, x3, y3);
    Mul(C, z3, C.FB, t2);
    Sub(C, x3, y3, z3);
    Add(C, z3, x3, x3);
    Add(C, x3, x3, z3);
    Sub(C, z3, t1, x3);
    Add(C, x3, t1, x3);
    Mul(C, y3, C.FB, y3);
    Add(C, t1, t2, t2);
    Add(C, t2, t1, t2);
    Sub(C, y3, y3, t2);
    Sub(C, y3, y3, t0);
    Add(C, t1, y3, y3);
    Add(C, y3, t1, y3);
    Add(C, t1, t0, t0);
    Add(C, t0, t1, t0);
    Sub(C, t0, t0, t2);
    Mul(C, t1, t4, y3);
    Mul(C, t2, t0, y3);
    Mul(C, y3, x3, z3);
    Add(C, y3, y3, t2);
    Mul(C, x3, t3, x3);
    Sub(C, x3, x3, t1);
    Mul(C, z3, z3, t4);
    Mul(C, t1, t3, t0);
    Add(C, z3, z3, t1);
    R.X = x3;
    R.Y = y3;
    R.Z = z3;
  }

  static void PointDouble(const TZqFixedCurve& C, TPoint& R, const TPoint& P) {
    TElement t0, t1, t2, t3, x3, y3, z3;
    Mul(C, t0, P.X, P.X);
    Mul(C, t1, P.Y, P.Y);
    Mul(C, t2, P.Z, P.Z);
    Mul(C, t3, P.X, P.Y);
    Add(C, t3, t3, t3);
    Mul(C, z3, P.X, P.Z);
    Add(C, z3, z3, z3);
    Mul(C, y3, C.FB, t2);
    Sub(C, y3, y3, z3);
    Add(C, x3, y3, y3);
    Add(C, y3, x3, y3);
    Sub(C, x3, t1, y3);
    Add(C, y3, t1, y3);
    Mul(C, y3, x3, y3);
    Mul(C, x3, x3, t3);
    Add(C, t3, t2, t2);
    Add(C, t2, t2, t3);
    Mul(C, z3, C.FB, z3);
    Sub(C, z3, z3, t2);
    Sub(C, z3, z3, t0);
    Add(C, t3, z3, z3);
    Add(C, z3, z3, t3);
    Add(C, t3, t0, t0);
    Add(C, t0, t3, t0);
    Sub(C, t0, t0, t2);
    Mul(C, t0, t0, z3);
    Add(C, y3, y3, t0);
    Mul(C, t0, P.Y, P.Z);
    Add(C, t0, t0, t0);
    Mul(C, z3, t0, z3);
    Sub(C, x3, x3, z3);
    Mul(C, z3, t0, t1);
    Add(C, z3, z3, z3);
    Add(C, z3, z3, z3);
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

void TZqFixedCurve::ToElement(TElement& R, const TBigInteger& V) const {
  TElement plain;
  std::memset(&plain, 0, sizeof plain);
  const std::vector<uint32_t> words = V.GetWords();
  for (size_t i = 0; i < words.size() && i < 2 * cMaxLimbs; ++i)
    plain.L[i / 2] |= static_cast<uint64_t>(words[i]) << (32 * (i % 2));
  const auto f = [&]<int N>() { TOps<N>::Mul(*this, R, plain, FR2); };
  TVX_BY_LIMBS(f)
}

TBigInteger TZqFixedCurve::FromElement(const TElement& A) const {
  TElement one, plain;
  std::memset(&one, 0, sizeof one);
  one.L[0] = 1;
  const auto f = [&]<int N>() { TOps<N>::Mul(*this, plain, A, one); };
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
template <typename TPointT>
void Select(TPointT& Dest, const TPointT* Table, uint8_t Index) {
  std::memset(&Dest, 0, sizeof Dest);
  auto* dst = reinterpret_cast<uint64_t*>(&Dest);
  for (uint64_t e = 0; e < 16; ++e) {
    const uint64_t mask = MaskOf(static_cast<uint64_t>((e ^ Index) == 0));
    const auto* src = reinterpret_cast<const uint64_t*>(&Table[e]);
    for (size_t w = 0; w < sizeof(TPointT) / 8; ++w) dst[w] |= src[w] & mask;
  }
}

}  // namespace

bool TZqFixedCurve::Finish(TPoint& R, TBigInteger& RX, TBigInteger& RY) const {
  bool infinity = true;
  for (int32_t i = 0; i < FLimbs; ++i) infinity = infinity && R.Z.L[i] == 0;
  if (!infinity) {
    TElement zInv, x, y;
    const auto f = [&]<int N>() {
      TOps<N>::Inverse(*this, zInv, R.Z);
      TOps<N>::Mul(*this, x, R.X, zInv);
      TOps<N>::Mul(*this, y, R.Y, zInv);
    };
    [&] { TVX_BY_LIMBS(f) }();
    RX = FromElement(x);
    RY = FromElement(y);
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
  table[0].Y = FOne;
  ToElement(table[1].X, X);
  ToElement(table[1].Y, Y);
  table[1].Z = FOne;
  TPoint r = table[0], pick;
  const auto f = [&]<int N>() {
    for (int i = 2; i < 16; ++i) TOps<N>::PointAdd(*this, table[i], table[i - 1], table[1]);
    for (size_t i = 0; i < nibbles.size(); ++i) {
      if (i > 0)
        for (int d = 0; d < 4; ++d) TOps<N>::PointDouble(*this, r, r);
      Select(pick, table, nibbles[i]);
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
    ToElement(g.X, FGX);
    ToElement(g.Y, FGY);
    g.Z = FOne;
    const auto f = [&]<int N>() {
      for (int32_t pos = FNibbles - 1; pos >= 0; --pos) {  // the last nibble is 16^0
        TPoint* row = &FBase[static_cast<size_t>(pos) * 16];
        std::memset(&row[0], 0, sizeof(TPoint));
        row[0].Y = FOne;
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
  r.Y = FOne;
  const auto f = [&]<int N>() {
    for (size_t i = 0; i < nibbles.size(); ++i) {
      Select(pick, &FBase[i * 16], nibbles[i]);
      TOps<N>::PointAdd(*this, r, r, pick);
    }
  };
  [&] { TVX_BY_LIMBS(f) }();
  WipeMemory(&pick, sizeof pick);
  WipeMemory(nibbles.data(), nibbles.size());
  return Finish(r, RX, RY);
}

#undef TVX_BY_LIMBS

}  // namespace tvx
