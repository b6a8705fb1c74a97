// Variant arithmetic.
#include <cmath>

#include "core/Variant.h"
#include "core/VariantInternal.h"

namespace tvx {

using namespace varimpl;

namespace {

enum TArithOp : uint8_t { aoAdd, aoSub, aoMul, aoDiv };

bool IsIntegral(TVarType t) {
  switch (t) {
    case varEmpty: case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean:
      return true;
    default:
      return false;
  }
}

bool IsText(TVarType t) { return t == varString || t == varOleStr || t == varUString; }

Variant DoubleOp(TArithOp op, double x, double y) {
  switch (op) {
    case aoAdd: return Variant(x + y);
    case aoSub: return Variant(x - y);
    case aoMul: return Variant(x * y);
    default: return Variant(x / y);
  }
}

Variant Arith(TArithOp op, const Variant& a0, const Variant& b0) {
  const Variant& a = a0.Deref();
  const Variant& b = b0.Deref();
  const TVarData da = Resolve(a.Data()), db = Resolve(b.Data());
  const TVarType ta = da.VType, tb = db.VType;
  if ((ta & varArray) || (tb & varArray)) throw EVariantInvalidOpError(SInvalidVarOp);
  if (ta == varNull || tb == varNull) return Variant::Null();
  if (op == aoAdd && (IsText(ta) || ta == varEmpty) && (IsText(tb) || tb == varEmpty) &&
      (IsText(ta) || IsText(tb))) {
    if (ta == varString && (tb == varString || tb == varEmpty))
      return Variant(std::string(a.StringView()) + std::string(b.StringView()));
    if (ta == varEmpty && tb == varString) return b;
    return Variant(a0.AsWideString() + b0.AsWideString());
  }
  if (op != aoDiv && IsIntegral(ta) && IsIntegral(tb) && ta != varUInt64 && tb != varUInt64) {
    const int64_t x = a0.AsInt64(), y = b0.AsInt64();
    int64_t r;
    bool overflow;
    if (op == aoAdd) overflow = __builtin_add_overflow(x, y, &r);
    else if (op == aoSub) overflow = __builtin_sub_overflow(x, y, &r);
    else overflow = __builtin_mul_overflow(x, y, &r);
    if (!overflow) return Variant(r);
    return DoubleOp(op, static_cast<double>(x), static_cast<double>(y));
  }
  const bool ca = ta == varCurrency, cb = tb == varCurrency;
  if (op != aoDiv && (ca || cb) && (ca || IsIntegral(ta)) && (cb || IsIntegral(tb))) {
    const __int128 x = a0.AsCurrency().Scaled, y = b0.AsCurrency().Scaled;
    __int128 r;
    if (op == aoAdd) {
      r = x + y;
    } else if (op == aoSub) {
      r = x - y;
    } else {  // the product of two scaled values, rounded to four places (halves to even)
      const __int128 p = x * y;
      r = p / 10000;
      const __int128 rem = p % 10000, half = rem < 0 ? -rem : rem;
      if (half > 5000 || (half == 5000 && (r & 1))) r += p < 0 ? -1 : 1;
    }
    if (r > INT64_MAX || r < INT64_MIN)
      throw EVariantOverflowError(SVarTypeRangeCheck2,
                                  {VarTypeAsText(ta), VarTypeAsText(varCurrency)});
    return Variant(TCurrency::FromScaled(static_cast<int64_t>(r)));
  }
  if ((op == aoAdd || op == aoSub) && (ta == varDate || tb == varDate)) {
    const double x = a0.AsDateTime(), y = b0.AsDateTime();
    if (op == aoSub && ta == varDate && tb == varDate) return Variant(x - y);
    return Variant::FromDate(op == aoAdd ? x + y : x - y);
  }
  return DoubleOp(op, a0.AsDouble(), b0.AsDouble());
}

}  // namespace

Variant VarAdd(const Variant& a, const Variant& b) { return Arith(aoAdd, a, b); }
Variant VarSub(const Variant& a, const Variant& b) { return Arith(aoSub, a, b); }
Variant VarMul(const Variant& a, const Variant& b) { return Arith(aoMul, a, b); }
Variant VarDiv(const Variant& a, const Variant& b) { return Arith(aoDiv, a, b); }

}  // namespace tvx
