// Polynomials over GF(2) held in TBigInteger (bit i is the coefficient of x^i): reduction by a
// trinomial or pentanomial, multiplication, squaring, inversion and division modulo it.
#include <algorithm>
#include <array>
#include <utility>

#include "core/QVBigInteger.h"

namespace tvx {

namespace {

using TPoly = std::vector<uint32_t>;

[[noreturn]] void InvalidArgs() { throw Exception(SEInvalidInputArgs); }

// The spread table: the bits of a 4-bit value moved to the even positions.
constexpr uint32_t cSpread[16] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};

// Bit lengths of the byte values.
constexpr std::array<uint8_t, 256> MakeBitLengths() {
  std::array<uint8_t, 256> t{};
  for (int i = 1; i < 256; ++i) t[i] = static_cast<uint8_t>(t[i / 2] + 1);
  return t;
}
constexpr std::array<uint8_t, 256> cBitLength = MakeBitLengths();

TPoly WordsOf(const TBigInteger& A) {
  if (A.IsNegative()) InvalidArgs();
  const size_t n = static_cast<size_t>(A.WordCount());
  return TPoly(A.Words().begin(), A.Words().begin() + static_cast<std::ptrdiff_t>(n));
}

TBigInteger FromPoly(TPoly W) {
  while (W.size() > 1 && W.back() == 0) W.pop_back();
  if (W.empty()) W.push_back(0);
  const int32_t n = static_cast<int32_t>(W.size());
  W.push_back(0);
  TBigInteger r;
  r.SetWords(std::move(W), n, false);
  return r;
}

const std::vector<int32_t>& ExponentsOf(const TBigInteger& F) {
  if (!F.PolyBuilt.load(std::memory_order_acquire)) InvalidArgs();
  return F.PolyExponents;
}

// R := R mod f in place (R has at least m div 32 + 1 words).
void Reduce(TPoly& R, const std::vector<int32_t>& E) {
  const int32_t m = E[0];
  const size_t dw = static_cast<size_t>(m / 32);
  const int ms = m % 32;
  if (R.size() < dw + 2) R.resize(dw + 2, 0);
  for (size_t j = R.size() - 1; j > dw;) {
    const uint32_t w = R[j];
    if (w == 0) {
      --j;
      continue;
    }
    R[j] = 0;
    for (size_t k = 1; k < E.size(); ++k) {
      const int32_t n = m - E[k];
      const size_t off = static_cast<size_t>(n / 32);
      const int sh = n % 32;
      R[j - off] ^= w >> sh;
      if (sh != 0) R[j - off - 1] ^= w << (32 - sh);
    }
  }
  for (;;) {
    const uint32_t w = ms == 0 ? R[dw] : R[dw] >> ms;
    if (w == 0) break;
    R[dw] = ms == 0 ? 0 : R[dw] & ((uint32_t(1) << ms) - 1);
    for (size_t k = 1; k < E.size(); ++k) {
      const int32_t e = E[k];
      const size_t at = static_cast<size_t>(e / 32);
      const int sh = e % 32;
      R[at] ^= w << sh;
      if (sh != 0 && (w >> (32 - sh)) != 0) R[at + 1] ^= w >> (32 - sh);
    }
  }
}

size_t PolyBits(const TPoly& P) {
  for (size_t i = P.size(); i-- > 0;)
    if (P[i]) return 32 * i + static_cast<size_t>(BitLength32(P[i]));
  return 0;
}

}  // namespace

int32_t BitLength32(uint32_t W) {
  if (W < 0x10000u) {
    if (W < 0x100u) return cBitLength[W];
    return 8 + cBitLength[W >> 8];
  }
  if (W < 0x1000000u) return 16 + cBitLength[W >> 16];
  return 24 + cBitLength[W >> 24];
}

void CarrylessMul32(uint32_t A, uint32_t B, uint32_t& High, uint32_t& Low) {
  const uint32_t a1 = A & 0x3FFFFFFFu;
  const uint32_t a2 = a1 << 1, a4 = a1 << 2;
  const uint32_t tab[8] = {0, a1, a2, a1 ^ a2, a4, a1 ^ a4, a2 ^ a4, a1 ^ a2 ^ a4};
  uint32_t l = tab[B & 7], h = 0;
  for (int i = 1; i <= 10; ++i) {
    const uint32_t t = tab[(B >> (3 * i)) & 7];
    l ^= t << (3 * i);
    h ^= t >> (32 - 3 * i);
  }
  if (A & 0x40000000u) {
    l ^= B << 30;
    h ^= B >> 2;
  }
  if (A & 0x80000000u) {
    l ^= B << 31;
    h ^= B >> 1;
  }
  High = h;
  Low = l;
}

void CarrylessMul64(uint32_t A1, uint32_t A0, uint32_t B1, uint32_t B0, uint32_t (&Result)[4]) {
  uint32_t r3, r2, r1, r0, m1, m0;
  CarrylessMul32(A1, B1, r3, r2);
  CarrylessMul32(A0, B0, r1, r0);
  CarrylessMul32(A0 ^ A1, B0 ^ B1, m1, m0);
  Result[0] = r0;
  Result[1] = r2 ^ r1 ^ r0 ^ m0;
  Result[2] = r2 ^ m1 ^ r1 ^ r3;
  Result[3] = r3;
}

void TBigInteger::BuildPolyExponents(TBigInteger& F) {
  std::lock_guard<std::mutex> guard(F.Lock);
  if (F.PolyBuilt.load(std::memory_order_relaxed)) return;
  F.PolyExponents.clear();
  if (!F.IsNegative())
    for (int32_t i = F.WordCount() - 1; i >= 0; --i) {
      const uint32_t w = F.Words()[static_cast<size_t>(i)];
      if (w == 0) continue;
      for (int b = 31; b >= 0; --b)
        if (w & (uint32_t(1) << b)) F.PolyExponents.push_back(32 * i + b);
    }
  const size_t n = F.PolyExponents.size();
  if ((n != 3 && n != 5) || F.PolyExponents.back() != 0) {
    F.PolyExponents.clear();
    InvalidArgs();
  }
  F.PolyBuilt.store(true, std::memory_order_release);
  F.CacheBuilt.store(true, std::memory_order_release);
}

std::vector<int32_t> TBigInteger::GetPolyExponents(TBigInteger& F) {
  BuildPolyExponents(F);
  std::lock_guard<std::mutex> guard(F.Lock);
  return F.PolyExponents;
}

TBigInteger TBigInteger::PolyReduce(const TBigInteger& A, const TBigInteger& F) {
  const std::vector<int32_t>& e = ExponentsOf(F);
  if (e[0] == 0) return FromPoly({});
  TPoly r = WordsOf(A);
  Reduce(r, e);
  return FromPoly(std::move(r));
}

TBigInteger TBigInteger::PolyMulMod(const TBigInteger& A, const TBigInteger& B,
                                    const TBigInteger& F) {
  if (&A == &B) return PolySquareMod(A, F);
  const std::vector<int32_t>& e = ExponentsOf(F);
  TPoly a = WordsOf(A), b = WordsOf(B);
  a.push_back(0);
  b.push_back(0);
  TPoly r(a.size() + b.size() + 4, 0);
  uint32_t p[4];
  for (size_t j = 0; j + 1 < b.size(); j += 2)
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
      CarrylessMul64(a[i + 1], a[i], b[j + 1], b[j], p);
      for (int k = 0; k < 4; ++k) r[i + j + k] ^= p[k];
    }
  Reduce(r, e);
  return FromPoly(std::move(r));
}

TBigInteger TBigInteger::PolySquareMod(const TBigInteger& A, const TBigInteger& F) {
  const std::vector<int32_t>& e = ExponentsOf(F);
  const TPoly a = WordsOf(A);
  TPoly r(2 * a.size() + 2, 0);
  auto spread16 = [](uint32_t H) {
    return cSpread[H & 15] | (cSpread[(H >> 4) & 15] << 8) | (cSpread[(H >> 8) & 15] << 16) |
           (cSpread[(H >> 12) & 15] << 24);
  };
  for (size_t i = 0; i < a.size(); ++i) {
    r[2 * i] = spread16(a[i] & 0xFFFF);
    r[2 * i + 1] = spread16(a[i] >> 16);
  }
  Reduce(r, e);
  return FromPoly(std::move(r));
}

TBigInteger TBigInteger::PolyInverseMod(const TBigInteger& A, const TBigInteger& F) {
  const std::vector<int32_t>& e = ExponentsOf(F);
  const TPoly f = WordsOf(F);
  const size_t n = f.size() + 1;
  TPoly u = WordsOf(A);
  Reduce(u, e);
  u.resize(std::max(u.size(), n), 0);
  u.resize(n);
  TPoly v = f, b(n, 0), c(n, 0);
  v.resize(n, 0);
  b[0] = 1;
  TPoly fw = f;
  fw.resize(n, 0);
  size_t ub = PolyBits(u), vb = PolyBits(v);
  for (;;) {
    while ((u[0] & 1) == 0 && ub >= 1) {
      // u := u / x; b := b / x modulo f.
      const bool odd = (b[0] & 1) != 0;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t next = i + 1 < n ? u[i + 1] : 0;
        u[i] = (u[i] >> 1) | (next << 31);
        const uint32_t bi = odd ? b[i] ^ fw[i] : b[i];
        const uint32_t bn = i + 1 < n ? (odd ? b[i + 1] ^ fw[i + 1] : b[i + 1]) : 0;
        b[i] = (bi >> 1) | (bn << 31);
      }
      --ub;
    }
    if (ub <= 32) {
      if (u[0] == 0 && PolyBits(u) == 0) InvalidArgs();  // A has no inverse
      if (ub == 1 && u[0] == 1) break;
    }
    if (ub < vb) {
      std::swap(u, v);
      std::swap(b, c);
      std::swap(ub, vb);
    }
    const bool same = ub == vb;
    for (size_t i = 0; i < n; ++i) {
      u[i] ^= v[i];
      b[i] ^= c[i];
    }
    if (same) ub = PolyBits(u);
  }
  return FromPoly(std::move(b));
}

TBigInteger TBigInteger::PolyDivMod(const TBigInteger& A, const TBigInteger& B,
                                    const TBigInteger& F) {
  const TBigInteger inv = PolyInverseMod(B, F);
  return PolyMulMod(A, inv, F);
}

}  // namespace tvx
