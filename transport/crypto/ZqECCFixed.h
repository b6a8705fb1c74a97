// Constant-time scalar products on the prime curves with a = -3 (the NIST curves P-192 to
// P-521 among them): a fixed-limb Montgomery field, complete projective formulas and a
// fixed-window product that reads every table entry, so that neither branches nor memory
// addresses depend on the scalar.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/QVBigInteger.h"

namespace tvx {

class TZqFixedCurve {
 public:
  static constexpr int32_t cMaxLimbs = 9;  // 576 bits: P-521

  // The arithmetic of y^2 = x^3 - 3x + B over the prime P with generator (GX, GY); nullptr
  // when A is not P - 3 or P does not take 3, 4, 6 or 9 64-bit limbs.
  static std::unique_ptr<TZqFixedCurve> Create(const TBigInteger& P, const TBigInteger& A,
                                               const TBigInteger& B, const TBigInteger& GX,
                                               const TBigInteger& GY, const TBigInteger& Order);

  // Scalars of at most this many bits are taken (the longer of the field's and the order's
  // bit lengths, rounded up to 4).
  int32_t ScalarBits() const { return FNibbles * 4; }

  // K x (X, Y) for an affine point on the curve and 0 <= K < 2^ScalarBits(); false when the
  // product is the point at infinity (RX and RY are then left alone).
  bool Multiply(const TBigInteger& X, const TBigInteger& Y, const TBigInteger& K, TBigInteger& RX,
                TBigInteger& RY) const;
  // K x G through a table of every nibble value at every nibble position (built on first use):
  // one addition per nibble, no doubling.
  bool MultiplyBase(const TBigInteger& K, TBigInteger& RX, TBigInteger& RY) const;
  // K^-1 mod the group order for 0 < K < n, by Fermat in the same fixed limbs; false when the
  // order needs other limbs than the field or K is out of range.
  bool InverseModOrder(const TBigInteger& K, TBigInteger& Out) const;

  struct TElement {
    uint64_t L[cMaxLimbs];
  };

  struct TPoint {
    TElement X, Y, Z;
  };

  // A prime modulus in Montgomery form.
  struct TField {
    TElement P, R2, One;
    uint64_t N0;  // -P^-1 mod 2^64
    TBigInteger PMinus2;
  };

  TZqFixedCurve(const TBigInteger& P, const TBigInteger& B, const TBigInteger& GX,
                const TBigInteger& GY, const TBigInteger& Order, int32_t Limbs);

 private:
  // The operations for N limbs; the public calls pick N from FLimbs.
  template <int N>
  struct TOps;

  void Nibbles(const TBigInteger& K, std::vector<uint8_t>& Out) const;
  void InitField(TField& F, const TBigInteger& M) const;
  void ToElement(TElement& R, const TField& F, const TBigInteger& V) const;  // V < M, Montgomery
  TBigInteger FromElement(const TField& F, const TElement& A) const;
  // The affine coordinates of R; false for infinity.
  bool Finish(TPoint& R, TBigInteger& RX, TBigInteger& RY) const;

  int32_t FLimbs;
  int32_t FNibbles;
  TField FF;    // the coordinates' field
  TField FOrd;  // the group order's, for k^-1
  bool FHasOrderField = false;
  TElement FB;
  TBigInteger FGX, FGY, FOrderValue;
  mutable std::once_flag FBaseOnce;
  mutable std::vector<TPoint> FBase;  // [position * 16 + value]: value x 16^position x G
};

}  // namespace tvx
