// Variant arithmetic.
#include <cmath>

#include "core/Variant.h"
#include "core/VariantInternal.h"

namespace tvx {

using namespace varimpl;

namespace {

enum TArithOp : uint8_t { aoAdd, aoSub, aoMul, aoDiv };

// varEmpty counts as the integer 0. varUInt64 is left out because its upper half does not fit the
// int64_t path, so it goes to the double path.
bool IsIntegral(TVarType T) {
  switch (T) {
    case varEmpty:
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
      return true;
    default:
      return false;
  }
}

bool IsText(TVarType T) { return T == varString || T == varOleStr || T == varUString; }

Variant DoubleOp(TArithOp Op, double X, double Y) {
  switch (Op) {
    case aoAdd:
      return Variant(X + Y);
    case aoSub:
      return Variant(X - Y);
    case aoMul:
      return Variant(X * Y);
    default:
      return Variant(X / Y);
  }
}

// The order of the tests decides the result type: array error, Null, joined text, Int64, Currency,
// date, then double for whatever is left.
Variant Arith(TArithOp Op, const Variant& A0, const Variant& B0) {
  const Variant& a = A0.Deref();
  const Variant& b = B0.Deref();
  const TVarData da = Resolve(a.Data()), db = Resolve(b.Data());
  const TVarType ta = da.VType, tb = db.VType;
  if ((ta & varArray) || (tb & varArray)) throw EVariantInvalidOpError(SInvalidVarOp);
  if (ta == varNull || tb == varNull) return Variant::Null();
  // Text is joined when both sides are text or Empty and at least one is text. "1" + 2 falls
  // through and adds as doubles, giving 3.
  if (Op == aoAdd && (IsText(ta) || ta == varEmpty) && (IsText(tb) || tb == varEmpty) &&
      (IsText(ta) || IsText(tb))) {
    if (ta == varString && (tb == varString || tb == varEmpty))
      return Variant(std::string(a.StringView()) + std::string(b.StringView()));
    if (ta == varEmpty && tb == varString) return b;
    return Variant(A0.AsWideString() + B0.AsWideString());
  }
  // Division is kept out so that 7 / 2 gives 3.5.
  if (Op != aoDiv && IsIntegral(ta) && IsIntegral(tb) && ta != varUInt64 && tb != varUInt64) {
    const int64_t x = A0.AsInt64(), y = B0.AsInt64();
    int64_t r;
    bool overflow;
    if (Op == aoAdd)
      overflow = __builtin_add_overflow(x, y, &r);
    else if (Op == aoSub)
      overflow = __builtin_sub_overflow(x, y, &r);
    else
      overflow = __builtin_mul_overflow(x, y, &r);
    if (!overflow) return Variant(r);
    // An overflowing integer result is recomputed as a double instead of wrapping.
    return DoubleOp(Op, static_cast<double>(x), static_cast<double>(y));
  }
  const bool ca = ta == varCurrency, cb = tb == varCurrency;
  if (Op != aoDiv && (ca || cb) && (ca || IsIntegral(ta)) && (cb || IsIntegral(tb))) {
    // Two 64-bit scaled values multiply without overflow in 128 bits.
    const __int128 x = A0.AsCurrency().Scaled, y = B0.AsCurrency().Scaled;
    __int128 r;
    if (Op == aoAdd) {
      r = x + y;
    } else if (Op == aoSub) {
      r = x - y;
    } else {  // the product of two scaled values, rounded to four places (halves to even)
      // The product carries the scale twice, hence the division. 0.0003 * 0.5 is 3 * 5000 = 15000,
      // so r = 1 with remainder 5000; 1 is odd, so it rounds to 2, or 0.0002.
      const __int128 p = x * y;
      r = p / 10000;
      const __int128 rem = p % 10000, half = rem < 0 ? -rem : rem;
      if (half > 5000 || (half == 5000 && (r & 1))) r += p < 0 ? -1 : 1;
    }
    // The range must be checked before the result is narrowed to 64 bits.
    if (r > INT64_MAX || r < INT64_MIN)
      throw EVariantOverflowError(SVarTypeRangeCheck2,
                                  {VarTypeAsText(ta), VarTypeAsText(varCurrency)});
    return Variant(TCurrency::FromScaled(static_cast<int64_t>(r)));
  }
  if ((Op == aoAdd || Op == aoSub) && (ta == varDate || tb == varDate)) {
    const double x = A0.AsDateTime(), y = B0.AsDateTime();
    // The difference of two dates is a plain number of days; the other sums and differences here
    // stay dates.
    if (Op == aoSub && ta == varDate && tb == varDate) return Variant(x - y);
    return Variant::FromDate(Op == aoAdd ? x + y : x - y);
  }
  return DoubleOp(Op, A0.AsDouble(), B0.AsDouble());
}

}  // namespace

Variant VarAdd(const Variant& A, const Variant& B) { return Arith(aoAdd, A, B); }
Variant VarSub(const Variant& A, const Variant& B) { return Arith(aoSub, A, B); }
Variant VarMul(const Variant& A, const Variant& B) { return Arith(aoMul, A, B); }
Variant VarDiv(const Variant& A, const Variant& B) { return Arith(aoDiv, A, B); }

}  // namespace tvx
