// Constant-time scalar products on the prime curves with a = -3 (the NIST curves P-192 to
// P-521 among them): a fixed-limb Montgomery field, complete projective formulas and a
// fixed-window product that reads every table entry, so that neither branches nor memory
// addresses depend on the scalar.
#pragma once

#include <cstdint>
#include <memory>

#include "core/QVBigInteger.h"

namespace tvx {

class TZqFixedCurve {
 public:
  static constexpr int32_t cMaxLimbs = 9;  // 576 bits: P-521

  // The arithmetic of y^2 = x^3 - 3x + B over the prime P; nullptr when A is not P - 3 or P
  // needs more than cMaxLimbs 64-bit limbs.
  static std::unique_ptr<TZqFixedCurve> Create(const TBigInteger& P, const TBigInteger& A,
                                               const TBigInteger& B);

  // Scalars of at most this many bits are taken (the field's bit length, rounded up to 4).
  int32_t ScalarBits() const { return FNibbles * 4; }

  // K x (X, Y) for an affine point on the curve and 0 <= K < 2^ScalarBits(); false when the
  // product is the point at infinity (RX and RY are then left alone).
  bool Multiply(const TBigInteger& X, const TBigInteger& Y, const TBigInteger& K, TBigInteger& RX,
                TBigInteger& RY) const;

  struct TElement {
    uint64_t L[cMaxLimbs];
  };

  TZqFixedCurve(const TBigInteger& P, const TBigInteger& B, int32_t Limbs);

 private:
  struct TPoint {
    TElement X, Y, Z;
  };

  void Add(TElement& R, const TElement& A, const TElement& B) const;
  void Sub(TElement& R, const TElement& A, const TElement& B) const;
  void Mul(TElement& R, const TElement& A, const TElement& B) const;
  void Inverse(TElement& R, const TElement& A) const;
  void PointAdd(TPoint& R, const TPoint& P, const TPoint& Q) const;
  void PointDouble(TPoint& R, const TPoint& P) const;
  void ToElement(TElement& R, const TBigInteger& V) const;  // V < P, into Montgomery form
  TBigInteger FromElement(const TElement& A) const;

  int32_t FLimbs;
  int32_t FNibbles;
  uint64_t FN0;  // -P^-1 mod 2^64
  TElement FP, FR2, FOne, FB;
  TBigInteger FPMinus2;
};

}  // namespace tvx
