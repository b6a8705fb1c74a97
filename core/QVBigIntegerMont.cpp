// Montgomery exponentiation of TBigInteger: the modulus context, the fixed-window powers
// (plain for public exponents, masked for secret ones), the even-modulus split of the secret
// form and the choice of kernels.
#include "core/QVBigIntegerMont.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/QVBigIntegerMontKernel.h"
#include "core/QVHashAlgorithm.h"

namespace tvx::BigMont {

namespace {

template <size_t FixedS>
void GenericMul(uint64_t* Out, const uint64_t* A, const uint64_t* B, const uint64_t* N, uint64_t N0,
                size_t S, uint64_t* T) {
  MontMulT<FixedS>(Out, A, B, N, N0, S, T);
}

template <size_t FixedS>
void GenericSqr(uint64_t* Out, const uint64_t* A, const uint64_t* N, uint64_t N0, size_t S,
                uint64_t* T) {
  MontSqrT<FixedS>(Out, A, N, N0, S, T);
}

// Keeps the compiler from turning mask arithmetic back into a branch.
inline uint64_t Barrier(uint64_t V) {
  asm("" : "+r"(V));
  return V;
}

// All ones when A == B, else zero, without a branch.
inline uint64_t EqualMask(uint64_t A, uint64_t B) {
  const uint64_t d = Barrier(A ^ B);
  return uint64_t(0) - (((d | (uint64_t(0) - d)) >> 63) ^ 1);
}

void ToLimbs(std::span<const uint32_t> Words, uint64_t* Out, size_t S) {
  std::fill(Out, Out + S, uint64_t(0));
  for (size_t i = 0; i < Words.size() && i / 2 < S; ++i)
    Out[i / 2] |= uint64_t(Words[i]) << (32 * (i % 2));
}

void FromLimbs(const uint64_t* L, size_t S, std::span<uint32_t> Out) {
  for (size_t i = 0; i < Out.size(); ++i)
    Out[i] = i / 2 < S ? static_cast<uint32_t>(L[i / 2] >> (32 * (i % 2))) : 0;
}

// The window of W bits of Exp ending below bit End (bits End - W .. End - 1); bits outside
// Exp read as zero. Depends on the position only.
uint32_t Window(std::span<const uint32_t> Exp, size_t End, int W) {
  uint32_t v = 0;
  for (int k = 0; k < W && static_cast<size_t>(k) < End; ++k) {
    const size_t pos = End - 1 - static_cast<size_t>(k);
    if (pos < 32 * Exp.size()) v |= ((Exp[pos / 32] >> (pos % 32)) & 1u) << (W - 1 - k);
  }
  return v;
}

int WindowFor(size_t Bits) { return Bits >= 1024 ? 6 : Bits >= 256 ? 5 : Bits >= 64 ? 4 : 2; }

void Wipe(std::vector<uint64_t>& V) { WipeMemory(V.data(), V.size() * sizeof(uint64_t)); }

// x mod M of a number given as 32-bit words (public values only: variable time).
std::vector<uint32_t> ModWords(std::span<const uint32_t> X, std::span<const uint32_t> M) {
  TBigInteger x = TBigInteger::FromWords(std::vector<uint32_t>(X.rbegin(), X.rend()));
  TBigInteger m = TBigInteger::FromWords(std::vector<uint32_t>(M.rbegin(), M.rend()));
  return TBigInteger::Modulo(x, m).GetWords();
}

// The Montgomery context of an odd modulus of S limbs with its kernels and one scratch
// buffer for the whole exponentiation.
class TMontgomery {
 public:
  TMontgomery(std::span<const uint32_t> M, TModPowPath Path)
      : S((M.size() + 1) / 2), Buffer(4 * S + 2, 0) {
    const TModPowPath p = ResolvePath(Path);
    K = p == mpMulx ? MulxKernel(S) : GenericKernel(S);
    N = Buffer.data();
    R2 = N + S;
    T = R2 + S;  // 2S + 2 limbs
    ToLimbs(M, N, S);
    uint64_t inv = N[0];  // Newton: inv = N[0]^-1 mod 2^64
    for (int i = 0; i < 6; ++i) inv *= 2 - N[0] * inv;
    N0 = uint64_t(0) - inv;
    std::vector<uint32_t> r2(4 * S + 1, 0);
    r2.back() = 1;  // 2^(128 S)
    ToLimbs(ModWords(r2, M), R2, S);
  }

  TMontgomery(const TMontgomery&) = delete;
  TMontgomery& operator=(const TMontgomery&) = delete;
  ~TMontgomery() { Wipe(Buffer); }  // the scratch held intermediate values

  size_t Size() const { return S; }
  void Mul(uint64_t* Out, const uint64_t* A, const uint64_t* B) { K.Mul(Out, A, B, N, N0, S, T); }
  void Sqr(uint64_t* Out, const uint64_t* A) { K.Sqr(Out, A, N, N0, S, T); }
  // Out := the Montgomery form of the S-limb X (any value below 2^(64 S)).
  void ToMont(uint64_t* Out, const uint64_t* X) { Mul(Out, X, R2); }
  // Out := Out + X mod N (both below N), by a mask.
  void AddMod(uint64_t* Out, const uint64_t* X) {
    uint64_t* sum = T + S + 2;  // past what Mul uses
    uint64_t carry = 0;
    for (size_t j = 0; j < S; ++j) {
      const u128 v = u128(Out[j]) + X[j] + carry;
      sum[j] = Lo64(v);
      carry = Hi64(v);
    }
    FinalSubtract(Out, sum, carry, N, S);
  }
  // Out := the Montgomery form of any-length Base: S-limb pieces from the top, each step
  // multiplying by R (one Montgomery product with R^2) and adding the next piece.
  void BaseToMont(std::span<const uint32_t> Base, uint64_t* Out, uint64_t* Piece) {
    const size_t pieces = std::max<size_t>(1, (Base.size() + 2 * S - 1) / (2 * S));
    for (size_t i = pieces; i-- > 0;) {
      const size_t from = i * 2 * S;
      const size_t n = std::min(Base.size() - std::min(Base.size(), from), 2 * S);
      ToLimbs(Base.subspan(std::min(Base.size(), from), n), Piece, S);
      if (i + 1 == pieces) {
        ToMont(Out, Piece);
      } else {
        Mul(Out, Out, R2);
        ToMont(Piece, Piece);
        AddMod(Out, Piece);
      }
    }
  }

  // Base (already in Montgomery form) to the power Exp, back out of the form, into Out.
  // Secret: every window multiplies and every table entry is read under a mask.
  void Pow(const uint64_t* BaseMont, std::span<const uint32_t> Exp, size_t Bits, bool Secret,
           uint64_t* Out) {
    const int w = WindowFor(Bits);
    const size_t entries = size_t(1) << w;
    std::vector<uint64_t> work((entries + 2) * S, 0);
    uint64_t* table = work.data();
    uint64_t* acc = table + entries * S;
    uint64_t* pick = acc + S;
    uint64_t* one = Out;  // Out serves as the limb 1 until the end
    std::fill(one, one + S, uint64_t(0));
    one[0] = 1;
    ToMont(table, one);  // R mod N
    std::memcpy(table + S, BaseMont, S * 8);
    for (size_t i = 2; i < entries; ++i) {
      if (i % 2 == 0)
        Sqr(table + i * S, table + (i / 2) * S);
      else
        Mul(table + i * S, table + (i - 1) * S, table + S);
    }
    auto select = [&](uint32_t Index) -> const uint64_t* {
      if (!Secret) return table + size_t(Index) * S;
      std::fill(pick, pick + S, uint64_t(0));
      for (size_t e = 0; e < entries; ++e) {
        const uint64_t mask = EqualMask(e, Index);
        const uint64_t* row = table + e * S;
        for (size_t j = 0; j < S; ++j) pick[j] |= row[j] & mask;
      }
      return pick;
    };
    size_t pos = Bits;
    const size_t first =
        Bits % static_cast<size_t>(w) ? Bits % static_cast<size_t>(w) : static_cast<size_t>(w);
    std::memcpy(acc, select(Window(Exp, pos, static_cast<int>(first))), S * 8);
    pos -= first;
    while (pos > 0) {
      for (int k = 0; k < w; ++k) Sqr(acc, acc);
      const uint32_t idx = Window(Exp, pos, w);
      if (Secret || idx != 0) Mul(acc, acc, select(idx));
      pos -= static_cast<size_t>(w);
    }
    Mul(Out, acc, one);
    Wipe(work);
  }

 private:
  size_t S;
  std::vector<uint64_t> Buffer;  // N, R^2 mod N, kernel scratch
  uint64_t* N = nullptr;
  uint64_t* R2 = nullptr;
  uint64_t* T = nullptr;
  uint64_t N0 = 0;
  TKernel K{};
};

// Words of the exponent that can matter: all of them for the secret form (its length is
// public), the significant ones otherwise.
size_t BitsOf(std::span<const uint32_t> Exp) {
  size_t n = Exp.size();
  while (n > 0 && Exp[n - 1] == 0) --n;
  return n == 0 ? 0 : 32 * (n - 1) + static_cast<size_t>(32 - std::countl_zero(Exp[n - 1]));
}

// Out (L limbs) := A * B mod 2^(64 L).
void MulLow(const uint64_t* A, const uint64_t* B, uint64_t* Out, size_t L, uint64_t* T) {
  std::fill(T, T + L, uint64_t(0));
  for (size_t i = 0; i < L; ++i) {
    uint64_t c = 0;
    for (size_t j = 0; i + j < L; ++j) {
      const u128 x = u128(A[j]) * B[i] + T[i + j] + c;
      T[i + j] = Lo64(x);
      c = Hi64(x);
    }
  }
  std::memcpy(Out, T, L * 8);
}

// Out (L limbs) := Base^Exp mod 2^(64 L), fixed window, table read under a mask.
void PowLowSecret(const uint64_t* Base, std::span<const uint32_t> Exp, size_t L, uint64_t* Out) {
  const size_t bits = 32 * Exp.size();
  const int w = 4;
  const size_t entries = size_t(1) << w;
  std::vector<uint64_t> work((entries + 3) * L, 0);
  uint64_t* table = work.data();
  uint64_t* pick = table + entries * L;
  uint64_t* t = pick + L;
  uint64_t* acc = t + L;
  table[0] = 1;
  std::memcpy(table + L, Base, L * 8);
  for (size_t i = 2; i < entries; ++i) MulLow(table + (i - 1) * L, Base, table + i * L, L, t);
  std::fill(acc, acc + L, uint64_t(0));
  acc[0] = 1;
  for (size_t pos = (bits + w - 1) / w * w; pos > 0; pos -= w) {
    for (int k = 0; k < w; ++k) MulLow(acc, acc, acc, L, t);
    const uint32_t idx = Window(Exp, pos, w);
    std::fill(pick, pick + L, uint64_t(0));
    for (size_t e = 0; e < entries; ++e) {
      const uint64_t mask = EqualMask(e, idx);
      for (size_t j = 0; j < L; ++j) pick[j] |= table[e * L + j] & mask;
    }
    MulLow(acc, pick, acc, L, t);
  }
  std::memcpy(Out, acc, L * 8);
  Wipe(work);
}

}  // namespace

TKernel GenericKernel(size_t S) {
  if (S == 16) return {GenericMul<16>, GenericSqr<16>};
  if (S == 32) return {GenericMul<32>, GenericSqr<32>};
  return {GenericMul<0>, GenericSqr<0>};
}

bool PathAvailable(TModPowPath Path) { return Path != mpMulx || MulxAvailable(); }

TModPowPath ResolvePath(TModPowPath Path) {
  static const TModPowPath Best = MulxAvailable() ? mpMulx : mpGeneric;
  if (Path == mpAuto) return Best;
  return PathAvailable(Path) ? Path : mpGeneric;
}

std::vector<uint32_t> PowOdd(std::span<const uint32_t> Base, std::span<const uint32_t> Exp,
                             std::span<const uint32_t> M, TModPowPath Path) {
  TMontgomery mont(M, Path);
  const size_t s = mont.Size();
  std::vector<uint64_t> limbs(3 * s, 0);
  uint64_t* b = limbs.data();
  uint64_t* piece = b + s;
  uint64_t* out = piece + s;
  mont.BaseToMont(Base, b, piece);
  const size_t bits = BitsOf(Exp);
  std::vector<uint32_t> r(M.size());
  if (bits == 0) {
    r[0] = 1;
    return r;
  }
  mont.Pow(b, Exp, bits, false, out);
  FromLimbs(out, s, r);
  Wipe(limbs);
  while (r.size() > 1 && r.back() == 0) r.pop_back();
  return r;
}

void PowSecret(std::span<const uint32_t> Base, std::span<const uint32_t> Exp,
               std::span<const uint32_t> M, std::span<uint32_t> Out, TModPowPath Path) {
  // M = Q * 2^K with Q odd (M is public): the power modulo Q by Montgomery, modulo 2^K by
  // truncated products, joined by the Chinese remainder theorem.
  size_t k = 0;
  while (((M[k / 32] >> (k % 32)) & 1u) == 0) ++k;
  std::vector<uint32_t> q(M.size() - k / 32, 0);
  for (size_t i = 0; i < q.size(); ++i) {
    const size_t src = i + k / 32;
    uint64_t v = M[src] >> (k % 32);
    if (k % 32 && src + 1 < M.size()) v |= uint64_t(M[src + 1]) << (32 - k % 32);
    q[i] = static_cast<uint32_t>(v);
  }
  while (q.size() > 1 && q.back() == 0) q.pop_back();
  const bool qIsOne = q.size() == 1 && q[0] == 1;
  const size_t s = (q.size() + 1) / 2;
  const size_t bits = 32 * std::max<size_t>(Exp.size(), 1);
  const uint32_t zero = 0;
  if (Exp.empty()) Exp = std::span<const uint32_t>(&zero, 1);

  std::vector<uint64_t> x1(s, 0);
  if (!qIsOne) {
    TMontgomery mont(q, Path);
    std::vector<uint64_t> limbs(2 * s, 0);
    mont.BaseToMont(Base, limbs.data(), limbs.data() + s);
    mont.Pow(limbs.data(), Exp, bits, true, x1.data());
    Wipe(limbs);
  }
  std::fill(Out.begin(), Out.end(), 0u);
  if (k == 0) {
    FromLimbs(x1.data(), s, Out);
    Wipe(x1);
    return;
  }
  // x2 = Base^Exp mod 2^K over L limbs; top limb masked to K bits.
  const size_t l = (k + 63) / 64;
  const uint64_t topMask = k % 64 ? (uint64_t(1) << (k % 64)) - 1 : ~uint64_t(0);
  std::vector<uint64_t> w(6 * l, 0);
  uint64_t* b = w.data();
  uint64_t* x2 = b + l;
  uint64_t* qinv = x2 + l;
  uint64_t* ql = qinv + l;
  uint64_t* t = ql + l;  // 2 limbs of scratch per limb
  ToLimbs(Base, b, l);
  PowLowSecret(b, Exp, l, x2);
  // Q^-1 mod 2^(64 L) by Newton's iteration (Q is public).
  ToLimbs(q, ql, l);
  qinv[0] = ql[0];
  for (int i = 0; i < 6; ++i) qinv[0] *= 2 - ql[0] * qinv[0];
  for (size_t have = 64; have < 64 * l; have *= 2) {
    MulLow(ql, qinv, t + l, l, t);  // Q * y
    uint64_t borrow = 0;            // 2 - Q * y
    for (size_t j = 0; j < l; ++j) {
      const u128 d = u128(j == 0 ? 2 : 0) - t[l + j] - borrow;
      t[l + j] = Lo64(d);
      borrow = Hi64(d) & 1;
    }
    MulLow(qinv, t + l, qinv, l, t);
  }
  // h = (x2 - x1) * Q^-1 mod 2^K; result = x1 + Q * h (below M).
  std::vector<uint64_t> x1l(l, 0);
  for (size_t j = 0; j < l && j < s; ++j) x1l[j] = x1[j];
  uint64_t borrow = 0;
  for (size_t j = 0; j < l; ++j) {
    const u128 d = u128(x2[j]) - x1l[j] - borrow;
    x2[j] = Lo64(d);
    borrow = Hi64(d) & 1;
  }
  MulLow(x2, qinv, x2, l, t);
  x2[l - 1] &= topMask;
  // Q (s limbs) * h (l limbs) + x1, into s + l limbs.
  std::vector<uint64_t> r(s + l + 1, 0);
  for (size_t j = 0; j < s; ++j) r[j] = x1[j];
  std::vector<uint64_t> qs(s, 0);
  ToLimbs(q, qs.data(), s);
  for (size_t i = 0; i < l; ++i) {
    uint64_t c = 0;
    for (size_t j = 0; j < s; ++j) {
      const u128 x = u128(qs[j]) * x2[i] + r[i + j] + c;
      r[i + j] = Lo64(x);
      c = Hi64(x);
    }
    for (size_t j = i + s; j < r.size(); ++j) {
      const u128 x = u128(r[j]) + c;
      r[j] = Lo64(x);
      c = Hi64(x);
    }
  }
  FromLimbs(r.data(), r.size(), Out);
  Wipe(r);
  Wipe(w);
  Wipe(x1);
  Wipe(x1l);
}

}  // namespace tvx::BigMont
