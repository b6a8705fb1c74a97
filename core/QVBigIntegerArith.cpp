// Arithmetic and number theory of TBigInteger: signed add, subtract, multiply, shifts,
// division, bit operations, Barrett reduction, modular exponentiation (Montgomery with a
// fixed window for odd moduli), inverse, random numbers and primality.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/QVBigInteger.h"
#include "core/QVBigIntegerMont.h"
#include "core/QVRNG.h"

namespace tvx {

namespace {

// Computes on these integers by splitting each operand into a sign and an unsigned magnitude with
// MagOf, working on plain word vectors, and rebuilding the normalized result with FromMag; only
// the bit operations stay on the two's complement words. Division underlies remainders, greatest
// common divisors, inverses and the Barrett constant. PrepareBarrett must run on a modulus before
// BarrettReduce or MulMod uses it, and the flag it publishes lets readers go without the lock.
// ModPow sends odd moduli to the Montgomery code and even ones to PowBarrett. Prime generation
// draws candidates from the caller's source, while the Miller-Rabin witnesses come from a shared
// default source guarded by its own mutex.
inline constexpr TResString SDivByZero{"rtl.sdivbyzero", "Division by zero"};

using TMag = std::vector<uint32_t>;  // magnitude, least significant first, no zero top word

[[noreturn]] void Fail(const TResString& Res) { throw Exception(Res); }

// Cmp compares lengths before words and DivModMag normalizes by the top word, so a leading zero
// word would give wrong results in both.
void Trim(TMag& M) {
  while (!M.empty() && M.back() == 0) M.pop_back();
}

TMag MagOf(const TBigInteger& A, bool& Negative) {
  const auto& w = A.Words();
  const size_t n = static_cast<size_t>(A.WordCount());
  TMag m(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(std::min(n, w.size())));
  Negative = A.IsNegative();
  if (Negative) {
    // Inverts and adds one to undo two's complement: -5 is stored as 0xFFFFFFFB, which inverts to
    // 4 and becomes 5.
    uint64_t carry = 1;
    for (auto& x : m) {
      const uint64_t v = uint64_t(~x) + carry;
      x = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    // A carry leaves the top only when the words were all zero, which makes the magnitude one word
    // longer.
    if (carry) m.push_back(1);
  }
  Trim(m);
  if (m.empty()) Negative = false;
  return m;
}

TMag MagOf(const TBigInteger& A) {
  bool neg;
  return MagOf(A, neg);
}

TBigInteger FromMag(TMag M, bool Negative) {
  Trim(M);
  TBigInteger r;
  // Zero drops the requested sign, so callers such as Negate and Multiply need no check for a
  // negative zero.
  if (M.empty()) {
    r.SetWords({0, 0}, 1, false);
    return r;
  }
  const int32_t n = static_cast<int32_t>(M.size());
  if (Negative) {
    uint64_t carry = 1;
    for (auto& x : M) {
      const uint64_t v = uint64_t(~x) + carry;
      x = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  M.push_back(Negative ? 0xFFFFFFFFu : 0);
  // Normalization may still add a word: magnitude 0x80000001 negates to 0x7FFFFFFF, whose clear
  // top bit makes SetWords keep 0xFFFFFFFF as a second word.
  r.SetWords(std::move(M), n, Negative);
  return r;
}

// Answers -1, 0 or 1. Both operands must be trimmed, as the longer one counts as larger without a
// look at its words.
int Cmp(const TMag& A, const TMag& B) {
  if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
  for (size_t i = A.size(); i-- > 0;)
    if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
  return 0;
}

TMag AddMag(const TMag& A, const TMag& B) {
  const TMag& big = A.size() >= B.size() ? A : B;
  const TMag& small = A.size() >= B.size() ? B : A;
  TMag r(big.size() + 1);
  uint64_t carry = 0;
  for (size_t i = 0; i < big.size(); ++i) {
    // The running sum is at most 2 * (2^32 - 1) + 1, so the carry passed on is 0 or 1.
    carry += uint64_t(big[i]) + (i < small.size() ? small[i] : 0);
    r[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  r[big.size()] = static_cast<uint32_t>(carry);
  Trim(r);
  return r;
}

// A - B for A >= B.
TMag SubMag(const TMag& A, const TMag& B) {
  TMag r(A.size());
  int64_t borrow = 0;
  for (size_t i = 0; i < A.size(); ++i) {
    int64_t v = int64_t(A[i]) - (i < B.size() ? int64_t(B[i]) : 0) - borrow;
    // A negative difference borrows 2^32 from the next word. For 2^32 - 1, word 0 gives -1 and is
    // stored as 0xFFFFFFFF with borrow 1; word 1 becomes 0 and is trimmed.
    borrow = v < 0;
    r[i] = static_cast<uint32_t>(v + (borrow << 32));
  }
  Trim(r);
  return r;
}

TMag MulMag(const TMag& A, const TMag& B) {
  if (A.empty() || B.empty()) return {};
  TMag r(A.size() + B.size(), 0);
  for (size_t i = 0; i < A.size(); ++i) {
    const uint64_t a = A[i];
    // A zero word adds nothing, and the slot this row would have written last still holds its
    // initial 0.
    if (a == 0) continue;
    uint64_t carry = 0;
    for (size_t j = 0; j < B.size(); ++j) {
      // Product, stored word and carry together reach at most (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64
      // - 1, which just fits.
      carry += a * B[j] + r[i + j];
      r[i + j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    // Plain assignment is enough, because earlier rows ended one slot lower.
    r[i + B.size()] = static_cast<uint32_t>(carry);
  }
  Trim(r);
  return r;
}

TMag ShlMag(const TMag& A, size_t N) {
  if (A.empty()) return {};
  const size_t words = N / 32, bits = N % 32;
  TMag r(A.size() + words + 1, 0);
  for (size_t i = 0; i < A.size(); ++i) {
    r[i + words] |= A[i] << bits;
    // Skipped for whole-word shifts, where a shift by 32 would be undefined. Shifting 0xF0000001
    // by 36 puts 0x10 in word 1 and 0xF in word 2.
    if (bits) r[i + words + 1] |= A[i] >> (32 - bits);
  }
  Trim(r);
  return r;
}

TMag ShrMag(const TMag& A, size_t N) {
  const size_t words = N / 32, bits = N % 32;
  // Here the shift drops each word of A, so the result is zero, the empty magnitude.
  if (words >= A.size()) return {};
  TMag r(A.size() - words);
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = A[i + words] >> bits;
    if (bits && i + words + 1 < A.size()) r[i] |= A[i + words + 1] << (32 - bits);
  }
  Trim(r);
  return r;
}

// Knuth's algorithm D: Q = A div B, R = A mod B; B must not be zero (checked by callers
// before any machine division).
void DivModMag(const TMag& A, const TMag& B, TMag* Q, TMag* R) {
  if (B.empty()) Fail(SDivByZero);
  if (Cmp(A, B) < 0) {
    // Q is cleared before A is copied to R, so Q must not be the same vector as A. Either pointer
    // may be null when that result is not wanted.
    if (Q) Q->clear();
    if (R) *R = A;
    return;
  }
  // One-word divisors take plain long division, since the general method below reads a second
  // divisor word.
  if (B.size() == 1) {
    const uint64_t d = B[0];
    TMag q(A.size());
    uint64_t r = 0;
    for (size_t i = A.size(); i-- > 0;) {
      const uint64_t cur = (r << 32) | A[i];
      q[i] = static_cast<uint32_t>(cur / d);
      r = cur % d;
    }
    Trim(q);
    if (Q) *Q = std::move(q);
    if (R) {
      R->assign(1, static_cast<uint32_t>(r));
      Trim(*R);
    }
    return;
  }
  const size_t n = B.size(), m = A.size() - n;
  // Shifts both operands until the divisor's top bit is set, which keeps the estimated quotient
  // digits close to the true ones. The quotient is unaffected; the remainder comes out multiplied
  // by 2^s and is shifted back at the end.
  const int s = std::countl_zero(B.back());
  TMag v = ShlMag(B, static_cast<size_t>(s));
  // The extra top word takes the bits shifted out of A and gives the first quotient digit its
  // leading word.
  TMag u(A.size() + 1, 0);
  for (size_t i = 0; i < A.size(); ++i) {
    u[i] |= A[i] << s;
    if (s) u[i + 1] |= A[i] >> (32 - s);
  }
  TMag q(m + 1, 0);
  const uint64_t vTop = v[n - 1], vNext = v[n - 2];
  for (size_t j = m + 1; j-- > 0;) {
    const uint64_t num = (uint64_t(u[j + n]) << 32) | u[j + n - 1];
    // Estimates the digit from the top two words of the current remainder; the loop below uses the
    // next divisor word to lower it when it is too large.
    uint64_t qhat = num / vTop, rhat = num % vTop;
    while (qhat >= (uint64_t(1) << 32) || qhat * vNext > ((rhat << 32) | u[j + n - 2])) {
      --qhat;
      rhat += vTop;
      // Once rhat needs more than 32 bits the test can no longer hold, and rhat << 32 would
      // overflow, so the loop has to stop here.
      if (rhat >= (uint64_t(1) << 32)) break;
    }
    // u[j .. j+n] -= qhat * v
    int64_t borrow = 0;
    // carry holds the high part of the product and borrow the subtraction's debt; they are
    // separate so that each fits its 64-bit type.
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
      carry += qhat * v[i];
      const int64_t t = int64_t(u[i + j]) - int64_t(static_cast<uint32_t>(carry)) - borrow;
      carry >>= 32;
      u[i + j] = static_cast<uint32_t>(t);
      borrow = t < 0;
    }
    const int64_t t = int64_t(u[j + n]) - int64_t(carry) - borrow;
    u[j + n] = static_cast<uint32_t>(t);
    // A negative result shows that the digit is still one too large, which the second-word test
    // does not always catch.
    if (t < 0) {
      // qhat was one too large: add v back.
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        c += uint64_t(u[i + j]) + v[i];
        u[i + j] = static_cast<uint32_t>(c);
        c >>= 32;
      }
      // The carry from adding back cancels the earlier borrow, so wrapping at 32 bits is intended.
      u[j + n] = static_cast<uint32_t>(u[j + n] + c);
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
  Trim(q);
  if (Q) *Q = std::move(q);
  if (R) {
    // The remainder occupies the low n words once the last digit is done.
    u.resize(n);
    Trim(u);
    *R = ShrMag(u, static_cast<size_t>(s));
  }
}

// Raises for an empty M, through DivModMag.
TMag ModMag(const TMag& A, const TMag& M) {
  TMag r;
  DivModMag(A, M, nullptr, &r);
  return r;
}

bool IsOne(const TMag& M) { return M.size() == 1 && M[0] == 1; }

// Barrett reduction of X (below b^(2k)) by M with Mu = b^(2k) div M; per-call scratch only.
TMag BarrettMag(const TMag& X, const TMag& M, const TMag& Mu) {
  const size_t k = M.size();
  // The estimate holds only for X below b^(2k), so longer inputs use ordinary division and remain
  // valid arguments.
  if (X.size() > 2 * k) return ModMag(X, M);
  if (Cmp(X, M) < 0) return X;
  const TMag q1 =
      X.size() >= k ? TMag(X.begin() + static_cast<std::ptrdiff_t>(k - 1), X.end()) : TMag{};
  // Dividing X by b^(k-1), multiplying by Mu and dividing by b^(k+1) estimates X div M without a
  // division. The estimate is never too large and at most 2 too small.
  TMag q2 = MulMag(q1, Mu);
  const TMag q3 =
      q2.size() > k + 1 ? TMag(q2.begin() + static_cast<std::ptrdiff_t>(k + 1), q2.end()) : TMag{};
  // The true difference X - q3 * M is below 3 * M and so fits k + 1 words; both sides need only be
  // computed modulo b^(k+1).
  TMag r1(X.begin(), X.begin() + static_cast<std::ptrdiff_t>(std::min(X.size(), k + 1)));
  Trim(r1);
  // r2 = (q3 * M) mod b^(k+1), forming only the low k + 1 words.
  TMag r2(k + 1, 0);
  for (size_t i = 0; i < q3.size() && i <= k; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < M.size() && i + j <= k; ++j) {
      carry += uint64_t(q3[i]) * M[j] + r2[i + j];
      r2[i + j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    if (i + M.size() <= k) r2[i + M.size()] = static_cast<uint32_t>(carry);
  }
  Trim(r2);
  TMag r;
  if (Cmp(r1, r2) >= 0) {
    r = SubMag(r1, r2);
  } else {
    // The low parts may compare the wrong way round after truncation; adding b^(k+1) restores the
    // difference before subtracting.
    TMag bk1(k + 2, 0);
    bk1[k + 1] = 1;
    r = SubMag(AddMag(r1, bk1), r2);
  }
  while (Cmp(r, M) >= 0) r = SubMag(r, M);
  return r;
}

TMag MuOf(const TMag& M) {
  // b^(2k) is a 1 above 2k zero words. For M = 10, k is 1 and the result is 2^64 div 10 =
  // 1844674407370955161.
  TMag b2k(2 * M.size() + 1, 0);
  b2k.back() = 1;
  TMag q;
  DivModMag(b2k, M, &q, nullptr);
  return q;
}

// The right-to-left binary method with Barrett reduction (even moduli).
TMag PowBarrett(const TMag& Base, const TMag& Exp, const TMag& M) {
  const TMag mu = MuOf(M);
  // Reducing the starting 1 makes modulus 1 give 0, even when the exponent is zero and the loop
  // never runs.
  TMag result = ModMag(TMag{1}, M);
  TMag p = ModMag(Base, M);
  const size_t bits = Exp.empty() ? 0 : 32 * (Exp.size() - 1) + (32 - std::countl_zero(Exp.back()));
  for (size_t i = 0; i < bits; ++i) {
    // p holds Base^(2^i) here. For 3^5 mod 14, bit 0 gives result 3; p goes 9, then 11; bit 2
    // gives 3 * 11 = 33, which reduces to 5.
    if ((Exp[i / 32] >> (i % 32)) & 1u) result = BarrettMag(MulMag(result, p), M, mu);
    if (i + 1 < bits) {
      p = BarrettMag(MulMag(p, p), M, mu);
      // Once p is 1, later squares stay 1 and cannot change the result.
      if (IsOne(p)) break;
    }
  }
  return result;
}

// The 303 primes below 2000.
constexpr std::array<uint16_t, 303> MakeSmallPrimes() {
  std::array<uint16_t, 303> primes{};
  bool composite[2000] = {};
  size_t n = 0;
  for (int i = 2; i < 2000; ++i) {
    if (composite[i]) continue;
    primes[n++] = static_cast<uint16_t>(i);
    // Smaller multiples of i were already marked by smaller primes. The largest square, 1999 *
    // 1999, fits an int.
    for (int j = i * i; j < 2000; j += i) composite[j] = true;
  }
  return primes;
}
// Evaluated at compile time, so a sieve that found more than 303 primes would fail to compile by
// writing past the array.
constexpr std::array<uint16_t, 303> cSmallPrimes = MakeSmallPrimes();
static_assert(cSmallPrimes[302] == 1999);

uint32_t ModSmall(const TMag& A, uint32_t D) {
  uint64_t r = 0;
  // r stays below D, so the combined value fits 64 bits. D must not be zero.
  for (size_t i = A.size(); i-- > 0;) r = ((r << 32) | A[i]) % D;
  return static_cast<uint32_t>(r);
}

// Lock guards both other fields. Released stays set once ReleaseBigIntegerRandom has run, which
// keeps a later request from creating a new source.
struct TDefaultRandom {
  std::mutex Lock;
  std::shared_ptr<IZqRandom> Source;
  bool Released = false;
};

TDefaultRandom& DefaultRandomHolder() {
  // A function-local static is built on first use, and the language makes that initialization
  // happen once even with several threads.
  static TDefaultRandom holder;
  return holder;
}

}  // namespace

std::shared_ptr<IZqRandom> BigIntegerDefaultRandom() {
  TDefaultRandom& h = DefaultRandomHolder();
  std::lock_guard<std::mutex> guard(h.Lock);
  if (!h.Source && !h.Released) h.Source = std::make_shared<TZqRandomLFSR>();
  // Hands out shared ownership, so a test already running keeps its source alive through a
  // release. After the release the pointer is null and callers must check it.
  return h.Source;
}

void ReleaseBigIntegerRandom() {
  TDefaultRandom& h = DefaultRandomHolder();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.Source.reset();
  h.Released = true;
}

// ---- Signed arithmetic ----

TBigInteger TBigInteger::Add(const TBigInteger& A, const TBigInteger& B) {
  bool na, nb;
  const TMag a = MagOf(A, na), b = MagOf(B, nb);
  if (na == nb) return FromMag(AddMag(a, b), na);
  // With opposite signs the smaller magnitude is subtracted from the larger, whose sign wins: 5 +
  // (-8) gives 8 - 5 = 3 with the sign of -8, so -3.
  if (Cmp(a, b) >= 0) return FromMag(SubMag(a, b), na);
  return FromMag(SubMag(b, a), nb);
}

TBigInteger TBigInteger::Add(const TBigInteger& A, int64_t B) { return Add(A, TBigInteger(B)); }

TBigInteger TBigInteger::Subtract(const TBigInteger& A, const TBigInteger& B) {
  return Add(A, Negate(B));
}

TBigInteger TBigInteger::Subtract(const TBigInteger& A, int64_t B) {
  return Subtract(A, TBigInteger(B));
}

TBigInteger TBigInteger::Negate(const TBigInteger& A) {
  bool neg;
  TMag a = MagOf(A, neg);
  return FromMag(std::move(a), !neg);
}

TBigInteger TBigInteger::Multiply(const TBigInteger& A, const TBigInteger& B) {
  bool na, nb;
  const TMag a = MagOf(A, na), b = MagOf(B, nb);
  return FromMag(MulMag(a, b), na != nb);
}

TBigInteger TBigInteger::Multiply(const TBigInteger& A, int64_t B) {
  return Multiply(A, TBigInteger(B));
}

TBigInteger TBigInteger::ShiftLeft(const TBigInteger& A, int32_t N) {
  if (N <= 0) return TBigInteger(A);
  bool neg;
  const TMag a = MagOf(A, neg);
  return FromMag(ShlMag(a, static_cast<size_t>(N)), neg);
}

TBigInteger TBigInteger::ShiftRight(const TBigInteger& A, int32_t N) {
  if (N <= 0) return TBigInteger(A);
  bool neg;
  const TMag a = MagOf(A, neg);
  // Rounds toward zero: -5 shifted by 1 has magnitude 2 and gives -2, where an arithmetic shift
  // would give -3.
  return FromMag(ShrMag(a, static_cast<size_t>(N)), neg);
}

TBigInteger TBigInteger::Divide(const TBigInteger& A, const TBigInteger& B) {
  bool na, nb;
  const TMag a = MagOf(A, na), b = MagOf(B, nb);
  // Tested here so that the caller gets EDivByZero; the check inside DivModMag raises a plain
  // Exception.
  if (b.empty()) throw EDivByZero(SDivByZero);
  TMag q;
  DivModMag(a, b, &q, nullptr);
  return FromMag(std::move(q), na != nb);
}

TBigInteger TBigInteger::Modulo(const TBigInteger& A, const TBigInteger& B) {
  bool na, nb;
  const TMag a = MagOf(A, na), b = MagOf(B, nb);
  if (b.empty()) throw EDivByZero(SDivByZero);
  TMag r;
  DivModMag(a, b, nullptr, &r);
  // Lifts the remainder of a negative A into range: for -7 mod 3 the magnitudes leave 1, and 3 - 1
  // = 2. A zero remainder must stay 0, not become |B|.
  if (na && !r.empty()) r = SubMag(b, r);
  return FromMag(std::move(r), false);
}

TBigInteger TBigInteger::Modulo(const TBigInteger& A, int64_t B) {
  return Modulo(A, TBigInteger(B));
}

// ---- Bit operations ----

namespace {

// Extends the shorter operand with its sign word, so the operation acts as on infinitely long
// two's complement numbers. AOp must treat each bit alike, since applying it to the two sign words
// yields the result's sign. For 2^32 | -1, word 1 is 1 | 0xFFFFFFFF and the result normalizes to
// -1.
template <typename Op>
TBigInteger BitOp(const TBigInteger& A, const TBigInteger& B, Op AOp) {
  const size_t n = static_cast<size_t>(std::max(A.WordCount(), B.WordCount()));
  const uint32_t sa = A.SignWord(), sb = B.SignWord();
  std::vector<uint32_t> w(n + 1);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = i < static_cast<size_t>(A.WordCount()) ? A.Words()[i] : sa;
    const uint32_t y = i < static_cast<size_t>(B.WordCount()) ? B.Words()[i] : sb;
    w[i] = AOp(x, y);
  }
  const uint32_t sign = AOp(sa, sb);
  w[n] = sign;
  TBigInteger r;
  r.SetWords(std::move(w), static_cast<int32_t>(n), sign != 0);
  return r;
}

}  // namespace

TBigInteger TBigInteger::Or(const TBigInteger& A, const TBigInteger& B) {
  return BitOp(A, B, [](uint32_t X, uint32_t Y) { return X | Y; });
}

TBigInteger TBigInteger::And(const TBigInteger& A, const TBigInteger& B) {
  return BitOp(A, B, [](uint32_t X, uint32_t Y) { return X & Y; });
}

TBigInteger TBigInteger::Xor(const TBigInteger& A, const TBigInteger& B) {
  return BitOp(A, B, [](uint32_t X, uint32_t Y) { return X ^ Y; });
}

void TBigInteger::XorInPlace(TBigInteger& A, const TBigInteger& B) {
  // The caches of A (a field polynomial's exponent list, a modulus's constant) stay.
  TBigInteger r = Xor(A, B);
  const bool neg = r.IsNegative();
  std::vector<uint32_t> w = r.Words();
  const int32_t n = r.WordCount();
  // Assignment would discard the caches as soon as the value differs; SetWords replaces the words
  // alone.
  A.SetWords(std::move(w), n, neg);
}

// ---- Number theory ----

TBigInteger TBigInteger::Gcd(const TBigInteger& A, const TBigInteger& B) {
  TMag a = MagOf(A), b = MagOf(B);
  // Euclid's algorithm: 48 and 36 leave 12, then 36 and 12 leave 0, so the answer is 12. If a is
  // smaller, the first round only swaps the two; if both are zero the answer is 0.
  while (!b.empty()) {
    TMag r = ModMag(a, b);
    a = std::move(b);
    b = std::move(r);
  }
  return FromMag(std::move(a), false);
}

TBigInteger TBigInteger::ModInverse(const TBigInteger& A, const TBigInteger& M) {
  const TMag m = MagOf(M);
  if (m.empty()) throw EDivByZero(SDivByZero);
  TMag a = MagOf(Modulo(A, M));
  if (IsOne(a)) return TBigInteger(1);
  // Extended Euclid on (m, a), tracking the coefficient of a with its sign.
  TMag r0 = m, r1 = a;
  TMag t0, t1 = {1};
  bool n0 = false, n1 = false;
  while (!r1.empty()) {
    TMag q, r;
    DivModMag(r0, r1, &q, &r);
    // t2 = t0 - q * t1
    const TMag qt = MulMag(q, t1);
    TMag t2;
    bool n2;
    const bool qtNeg = n1;
    // Magnitudes carry no sign, so t0 - q * t1 becomes an addition when the signs differ, and
    // otherwise a subtraction of the smaller from the larger.
    if (n0 != qtNeg) {
      t2 = AddMag(t0, qt);
      n2 = n0;
    } else if (Cmp(t0, qt) >= 0) {
      t2 = SubMag(t0, qt);
      n2 = n0;
    } else {
      t2 = SubMag(qt, t0);
      n2 = !n0;
    }
    r0 = std::move(r1);
    r1 = std::move(r);
    t0 = std::move(t1);
    n0 = n1;
    t1 = std::move(t2);
    // Keeps a zero coefficient from being marked negative.
    n1 = n2 && !t1.empty();
  }
  // r0 is now the greatest common divisor. For modulus 1 it is 1 and the answer is 0; for a zero A
  // under a larger modulus it is m, which raises.
  if (!IsOne(r0)) Fail(SEValueHasNoInverse);
  TMag t = ModMag(t0, m);
  if (n0 && !t.empty()) t = SubMag(m, t);
  return FromMag(std::move(t), false);
}

TBigInteger TBigInteger::ModPow(const TBigInteger& Base, const TBigInteger& Exponent,
                                const TBigInteger& M, TModPowPath Path) {
  if (Base.IsNegative() || Exponent.IsNegative()) Fail(SENotPositiveExponents);
  const TMag m = MagOf(M);
  if (m.empty()) throw EDivByZero(SDivByZero);
  // Comes before the zero-exponent case, because modulo 1 even x^0 is 0. Under larger moduli 0^0
  // gives 1, as the exponent is tested before the base.
  if (IsOne(m)) return FromMag({}, false);
  const TMag e = MagOf(Exponent);
  if (e.empty()) return TBigInteger(1);
  const TMag b = ModMag(MagOf(Base), m);
  if (b.empty()) return FromMag({}, false);
  // Montgomery reduction needs an odd modulus, one that is invertible modulo the word base.
  if (m[0] & 1) return FromMag(BigMont::PowOdd(b, e, m, Path), false);
  return FromMag(PowBarrett(b, e, m), false);
}

TBigInteger TBigInteger::ModPowSecret(const TBigInteger& Base, const TBigInteger& Exponent,
                                      const TBigInteger& M, TModPowPath Path) {
  if (Base.IsNegative() || Exponent.IsNegative()) Fail(SENotPositiveExponents);
  const TMag m = MagOf(M);
  if (m.empty()) throw EDivByZero(ResText(SDivByZero));
  // The significant words as stored: their count is public, their values are not read by
  // anything that branches.
  auto words = [](const TBigInteger& X) {
    return std::span<const uint32_t>(X.Words().data(), static_cast<size_t>(X.WordCount()));
  };
  TMag out(m.size());
  BigMont::PowSecret(words(Base), words(Exponent), m, out, Path);
  TBigInteger r = FromMag(out, false);
  // out is a working copy of the result; r holds its own words and zeroes them when it is
  // destroyed.
  WipeMemory(out.data(), out.size() * sizeof(uint32_t));
  return r;
}

void TBigInteger::PrepareBarrett(TBigInteger& M) {
  std::lock_guard<std::mutex> guard(M.Lock);
  // A relaxed read is enough, as the mutex already orders it after another thread's build.
  if (M.BarrettBuilt.load(std::memory_order_relaxed)) return;
  const TMag m = MagOf(M);
  if (m.empty()) throw EDivByZero(SDivByZero);
  M.BarrettMu = std::make_unique<TBigInteger>(FromMag(MuOf(m), false));
  // Stored only after BarrettMu is complete; the acquire load in BarrettReduce pairs with this, so
  // a reader that sees the flag also sees the constant.
  M.BarrettBuilt.store(true, std::memory_order_release);
  M.CacheBuilt.store(true, std::memory_order_release);
}

void TBigInteger::ClearBarrett(TBigInteger& M) {
  std::lock_guard<std::mutex> guard(M.Lock);
  // The flag goes down before the constant is freed, so later calls to BarrettReduce raise instead
  // of reading a null pointer.
  M.BarrettBuilt.store(false, std::memory_order_release);
  // An exponent list of the same object stays in use.
  M.CacheBuilt.store(M.PolyBuilt.load(std::memory_order_relaxed), std::memory_order_release);
  M.BarrettR1.reset();
  M.BarrettR2.reset();
  M.BarrettMu.reset();
}

TBigInteger TBigInteger::BarrettReduce(const TBigInteger& X, const TBigInteger& M) {
  if (!M.BarrettBuilt.load(std::memory_order_acquire)) Fail(SEInvalidInputArgs);
  // BarrettMag works on magnitudes only, so a negative X takes the general path, which gives a
  // result in 0 .. |M| - 1.
  if (X.IsNegative()) return Modulo(X, M);
  return FromMag(BarrettMag(MagOf(X), MagOf(M), MagOf(*M.BarrettMu)), false);
}

TBigInteger TBigInteger::MulMod(const TBigInteger& A, const TBigInteger& B, const TBigInteger& M) {
  // M must have been prepared. If both factors are below M, the product has at most 2k words and
  // stays on the fast path of BarrettMag.
  return BarrettReduce(Multiply(A, B), M);
}

// ---- Random numbers and primes ----

void TBigInteger::GenRandomBits(int32_t Bits, IZqRandom* Random) {
  if (Random == nullptr) Fail(SInternalError);
  // Needed because SetWords leaves caches alone, and a constant of the old value would give wrong
  // reductions.
  ClearBarrett(*this);
  if (Bits <= 0) {
    SetWords({0, 0}, 1, false);
    return;
  }
  const int32_t n = Bits / 32 + (Bits % 32 != 0 ? 1 : 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * 4);
  Random->Random(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::vector<uint32_t> w(static_cast<size_t>(n) + 1, 0);
  for (int32_t i = 0; i < n; ++i) {
    uint32_t x;
    std::memcpy(&x, bytes.data() + 4 * i, 4);
    w[static_cast<size_t>(i)] = x;
  }
  std::fill(bytes.begin(), bytes.end(), 0);
  uint32_t& top = w[static_cast<size_t>(n) - 1];
  if (Bits % 32 != 0) {
    const uint32_t bit = uint32_t(1) << (Bits % 32 - 1);
    // For 5 bits, bit is 16: the mask keeps the low four random bits and the OR sets the fifth,
    // giving 16 to 31.
    top = (top & (bit - 1)) | bit;
  } else {
    // Whole-word lengths get their top two bits set, so the value is at least 3 * 2^(Bits - 2).
    top |= 0xC0000000u;
  }
  SetWords(std::move(w), n, false);
}

bool TBigInteger::IsProbablePrime(int32_t Confidence) const {
  const TMag x = MagOf(*this);
  for (uint16_t p : cSmallPrimes) {
    // Stops before a prime could divide itself: 7 is tried against 2, 3 and 5 only. For 0 and 1 it
    // stops at once and leaves the answer to RabinMillerTest.
    if (Cmp(TMag{p}, x) >= 0) break;
    if (ModSmall(x, p) == 0) return false;
  }
  return FromMag(x, false).RabinMillerTest(Confidence);
}

bool TBigInteger::RabinMillerTest(int32_t Confidence) const {
  const std::shared_ptr<IZqRandom> random = BigIntegerDefaultRandom();
  if (!random) Fail(SInternalError);
  const TMag x = MagOf(*this);
  // Settles 0 to 3 directly. With even numbers refused next, x is at least 5 below, so x - 4
  // cannot go negative.
  if (x.size() <= 1) {
    const uint32_t v = x.empty() ? 0 : x[0];
    if (v < 2) return false;
    if (v < 4) return true;
  }
  if ((x[0] & 1) == 0) return false;
  const TMag xm1 = SubMag(x, TMag{1});
  // Splits x - 1 into 2^s * t with t odd: for x = 13, 12 gives s = 2 and t = 3. The scan ends
  // because x - 1 is not zero.
  size_t s = 0;
  while (((xm1[s / 32] >> (s % 32)) & 1u) == 0) ++s;
  const TMag t = ShrMag(xm1, s);
  if (Confidence < 1) return true;
  // Witnesses uniform in [2, x - 2]: r uniform in [0, x - 4] by rejection, a = r + 2.
  const TMag range = SubMag(x, TMag{4});
  const size_t rangeBits =
      range.empty() ? 0 : 32 * (range.size() - 1) + (32 - std::countl_zero(range.back()));
  // The four extra bytes cover rounding up to whole words, since the draw below fills r.size() * 4
  // bytes.
  std::vector<uint8_t> bytes((rangeBits + 7) / 8 + 4);
  for (int32_t round = 0; round < Confidence; ++round) {
    TMag r;
    do {
      r.assign((rangeBits + 31) / 32, 0);
      random->Random(bytes.data(), static_cast<int32_t>(r.size() * 4));
      for (size_t i = 0; i < r.size(); ++i) std::memcpy(&r[i], bytes.data() + 4 * i, 4);
      // Masking to the bit length of the range makes more than half of the draws acceptable. For x
      // = 13 the range is 9, so r is 0 to 15 and 10 to 15 are drawn again; folding them back
      // instead would favour some witnesses.
      if (rangeBits % 32) r.back() &= (uint32_t(1) << (rangeBits % 32)) - 1;
      Trim(r);
    } while (Cmp(r, range) > 0);
    const TMag a = AddMag(r, TMag{2});
    TMag y = BigMont::PowOdd(a, t, x, mpAuto);
    // A prime x requires a^t to be 1 or one of its repeated squares to be x - 1. With x = 13 and a
    // = 2, 2^3 = 8 is neither, but 8 * 8 mod 13 = 12 passes in the loop below.
    if (IsOne(y) || Cmp(y, xm1) == 0) continue;
    bool passed = false;
    for (size_t j = 1; j < s && !passed; ++j) {
      y = ModMag(MulMag(y, y), x);
      if (Cmp(y, xm1) == 0)
        passed = true;
      else if (IsOne(y))
        break;
    }
    // One failing witness proves x composite; passing all rounds only makes it probably prime.
    if (!passed) return false;
  }
  return true;
}

TBigInteger TBigInteger::GenPseudoPrime(int32_t Bits, int32_t Confidence, IZqRandom* Random) {
  // One bit (or none) leaves only the candidate 1, which never passes: refuse instead of
  // looping for ever.
  if (Bits < 2) Fail(SEInvalidInputArgs);
  TBigInteger r;
  do {
    r.GenRandomBits(Bits, Random);
    // Makes the candidate odd without changing its length, as the top bit is a different one for 2
    // bits or more. Each rejected candidate is replaced by a fresh draw.
    r.SetBit(0);
  } while (!r.IsProbablePrime(Confidence));
  return r;
}

}  // namespace tvx
