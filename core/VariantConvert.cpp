// Variant conversions, comparison and text forms.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/QVFunctionsEncoding.h"
#include "core/RtlDateTime.h"
#include "core/RtlStrings.h"
#include "core/Variant.h"
#include "core/VariantInternal.h"

namespace tvx {

using namespace varimpl;

// ---- type names --------------------------------------------------------------------------

std::string VarTypeAsText(TVarType Code) {
  // clang-format off
  static constexpr const char* cNames[] = {
      "Empty", "Null", "Smallint", "Integer", "Single", "Double", "Currency", "Date",
      "OleStr", "Dispatch", "Error", "Boolean", "Variant", "Unknown", "Decimal", "$000F",
      "ShortInt", "Byte", "Word", "LongWord", "Int64", "UInt64"};
  // clang-format on
  std::string prefix;
  // The two flags are independent, so a code with both reads "ByRef Array of" and then the base
  // name.
  if (Code & varByRef) prefix = "ByRef ";
  if (Code & varArray) prefix += "Array of ";
  const TVarType base = Code & varTypeMask;
  // The code itself is the index, so the table must stay in numeric order without gaps; "$000F"
  // fills slot 15 to keep "ShortInt" at 16.
  if (base < std::size(cNames)) return prefix + cNames[base];
  if (base == varString) return prefix + "String";
  if (base == varAny) return prefix + "Any";
  if (base == varUString) return prefix + "UnicodeString";
  if (TCustomVariantType* t = FindCustomVariantType(base)) return prefix + t->Name();
  // A code with no known name is shown as at least four hex digits, so 291 gives "$0123".
  return prefix + Format("$%.4x", {unsigned(base)});
}

// ---- date text ----------------------------------------------------------------------

namespace {

// Pattern "c" with the default settings; a value without a whole-day part shows its time.
std::string DateToText(double Dt) {
  // Truncation goes toward zero, so anything strictly between -1 and 1 counts as time alone; 0.5
  // shows as 12:00:00.
  return FormatDateTime(std::trunc(Dt) == 0 ? "hh:nn:ss" : "c", Dt);
}

bool TextToDate(std::string_view S, double& Dt) { return TryStrToDateTime(S, Dt); }

}  // namespace

// ---- conversion helpers ----------------------------------------------------------------

namespace {

// Being noreturn, this can end a switch branch of a function that returns a value, with no return
// after it.
[[noreturn]] void CastError(TVarType From, TVarType To) {
  throw EVariantTypeCastError(SVarTypeCouldNotConvert, {VarTypeAsText(From), VarTypeAsText(To)});
}

[[noreturn]] void RangeError(TVarType From, TVarType To) {
  throw EVariantOverflowError(SVarTypeRangeCheck2, {VarTypeAsText(From), VarTypeAsText(To)});
}

bool IsCustomCode(TVarType T) { return T >= varFirstCustom && T <= varLastCustom; }

// The value of a custom variant cast to a plain type.
Variant CustomCastTo(const TVarData& D, TVarType Target) {
  // The type object is looked up by code on each call; a code in the custom range with no
  // registered type raises a bad-type error.
  TCustomVariantType* type = FindCustomVariantType(D.VType);
  if (!type) throw EVariantBadVarTypeError(SVarBadType);
  // CastTo receives a zeroed record marked Empty, so it starts from a defined state. The filled
  // record is then attached to the Variant that callers read through Data().
  TVarData out{};
  out.VType = varEmpty;
  type->CastTo(out, D, Target);
  Variant v;
  v.Attach(out);
  return v;
}

// Strips blanks and tabs and copies nothing: the result points into the caller's text, which must
// outlive it.
std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// An exact integer: sign and magnitude.
struct TIntValue {
  // Sign plus 64-bit magnitude covers both Int64 and UInt64 in one type. The functions that build
  // it keep Neg false for zero, and CompareInt depends on that.
  bool Neg;
  uint64_t Mag;
};

// Integer text: blanks, a sign, then decimal digits, or hexadecimal after '$', "0x" or 'x',
// octal after '&', binary after '%'; nothing after the digits.
bool ParseIntText(std::string_view S, TIntValue& Out, bool& Overflow) {
  // Overflow is separate from the return value: true with Overflow set means well-formed digits
  // that are too large, so callers can raise a range error instead of a cast error. Out is then
  // not meaningful.
  Overflow = false;
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  bool neg = false;
  // The sign comes before the base prefix, so "-$1F" gives -31.
  if (!S.empty() && (S.front() == '-' || S.front() == '+')) {
    neg = S.front() == '-';
    S.remove_prefix(1);
  }
  unsigned base = 10;
  if (!S.empty() && S.front() == '$') {
    base = 16;
    S.remove_prefix(1);
  } else if (S.size() >= 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) {
    base = 16;
    S.remove_prefix(2);
  } else if (!S.empty() && (S.front() == 'x' || S.front() == 'X')) {
    base = 16;
    S.remove_prefix(1);
  } else if (!S.empty() && S.front() == '&') {
    base = 8;
    S.remove_prefix(1);
  } else if (!S.empty() && S.front() == '%') {
    base = 2;
    S.remove_prefix(1);
  }
  // A lone sign or prefix, like empty text, has no digits and is refused.
  if (S.empty()) return false;
  uint64_t v = 0;
  for (char c : S) {
    unsigned dgt;
    if (c >= '0' && c <= '9')
      dgt = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      dgt = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      dgt = unsigned(c - 'A' + 10);
    else
      return false;
    // Digits are first read as hexadecimal and then checked against the base, which refuses 'a' in
    // decimal and '8' in octal.
    if (dgt >= base) return false;
    // The test runs before the multiplication, which could wrap. With v = 1844674407370955161 and
    // a next digit of 6 the limit is 1844674407370955160, so 2^64 is caught, while a last digit of
    // 5 still fits. The loop goes on so that a bad character later still returns false.
    if (v > (UINT64_MAX - dgt) / base)
      Overflow = true;
    else
      v = v * base + dgt;
  }
  // "-0" is stored as plain zero, keeping the rule that zero has no sign.
  Out = {neg && v != 0, v};
  return true;
}

// Number text: under 256 characters, ',' removed, '.' as decimal point, optional exponent.
// A magnitude beyond the double range gives an infinity and sets Overflow.
bool ParseFloatText(std::string_view S, double& Out, bool* Overflow = nullptr) {
  if (Overflow) *Overflow = false;
  // The length is checked before trimming, so the copy below cannot run past buf.
  if (S.size() >= 256) return false;
  char buf[256];
  size_t n = 0;
  // Commas are dropped wherever they stand, with no check of the grouping: "1,234.5" reads as
  // 1234.5 and "1,2" as 12.
  for (char c : Trimmed(S))
    if (c != ',') buf[n++] = c;
  const char* p = buf;
  const char* end = buf + n;
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  // from_chars would also take "inf", "nan" and a minus sign of its own, so the first character
  // after the sign must be a digit or a point.
  if (p == end || !((*p >= '0' && *p <= '9') || *p == '.')) return false;
  double v = 0;
  auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
  // The whole text must be used, so "12abc" is not a number. On a range error ptr still marks the
  // end of the matched text, so this test also holds for that case.
  if (ptr != end) return false;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves v unset; an overflowing magnitude is infinite, an underflowing zero.
    const char* e = std::find_if(p, end, [](char C) { return C == 'e' || C == 'E'; });
    // The exponent's sign is enough to tell the two cases apart: under 256 characters, the digits
    // alone stay within the double range. "1e999" becomes infinity and "1e-999" becomes 0, which
    // is not reported.
    v = (e != end && e + 1 < end && e[1] == '-') ? 0.0 : HUGE_VAL;
    if (Overflow && v != 0) *Overflow = true;
  } else if (ec != std::errc()) {
    return false;
  }
  Out = neg ? -v : v;
  return true;
}

// Decimal text to currency with the fraction rounded to four places (halves to even).
bool ParseCurrencyText(std::string_view S, int64_t& Scaled, bool& Overflow) {
  // Works on the decimal digits and not through a double, so no binary rounding creeps in.
  // "1,234.56785" keeps 12345678 and drops "5"; that is a tie on an even number, so the result is
  // 1234.5678.
  Overflow = false;
  std::string_view t = Trimmed(S);
  if (t.size() >= 256) return false;
  std::string digits;
  bool neg = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  // -1 means that no decimal point has been seen yet. A second point ends the digit loop and is
  // refused by the end-of-text check.
  int fracDigits = -1;
  bool any = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == ',') continue;
    if (c == '.' && fracDigits < 0) {
      fracDigits = 0;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    digits.push_back(c);
    if (fracDigits >= 0) ++fracDigits;
  }
  // At least one digit is required, so "." and "-" fail.
  if (!any) return false;
  int64_t exp10 = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
    if (i == t.size()) return false;
    for (; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      // The exponent stops growing once it reaches a million, which prevents integer overflow,
      // while the remaining characters are still checked to be digits.
      if (exp10 < 1000000) exp10 = exp10 * 10 + (t[i] - '0');
    }
    if (eneg) exp10 = -exp10;
  }
  if (i != t.size()) return false;
  // value = digits * 10^(exp10 - fracDigits), exactly; scale to 4 decimals
  const size_t nz = digits.find_first_not_of('0');
  // Zero is settled before the size tests, so that "0e999" gives 0 and not an overflow.
  if (nz == std::string::npos) {
    Scaled = 0;
    return true;
  }
  digits.erase(0, nz);
  // The exponent just moves the decimal point. "1.5e3" has digits 15 and frac = 1 - 3 = -2, so two
  // zeros are appended below to make 1500.
  int64_t frac = (fracDigits < 0 ? 0 : fracDigits) - exp10;
  const int64_t intDigits = static_cast<int64_t>(digits.size()) - frac;
  // With leading zeros gone, intDigits gives the order of magnitude. Leaving here also bounds the
  // number of zeros appended below.
  if (intDigits > 20) {
    Overflow = true;
    return true;
  }                      // at least 10^20
  // This exit also keeps the later count of kept digits from going below zero, since that count is
  // intDigits + 4.
  if (intDigits < -4) {  // below 0.00001: rounds to 0
    Scaled = 0;
    return true;
  }
  if (frac < 0) {
    digits.append(static_cast<size_t>(-frac), '0');
    frac = 0;
  }
  fracDigits = static_cast<int>(frac);
  // Short fractions are padded to the fixed scale: "1.5" becomes the digits 15000.
  while (fracDigits < 4) {
    digits.push_back('0');
    ++fracDigits;
  }
  // Everything past the fourth decimal is split off for rounding. For "0.00001" nothing is kept
  // and "1" is dropped, which gives 0.
  const size_t keep = digits.size() - static_cast<size_t>(fracDigits - 4);
  std::string_view kept(digits.data(), keep), dropped(digits.data() + keep, digits.size() - keep);
  unsigned __int128 v = 0;
  for (char c : kept) {
    v = v * 10 + unsigned(c - '0');
    // Anything this large is already out of range, and stopping here keeps the 128-bit accumulator
    // from wrapping.
    if (v > (static_cast<unsigned __int128>(1) << 64)) {
      Overflow = true;
      return true;
    }
  }
  if (!dropped.empty()) {
    const char first = dropped[0];
    const bool rest = dropped.find_first_not_of('0', 1) != std::string_view::npos;
    // A tie needs a dropped '5' followed by zeros or nothing. "0.00015" has v = 1, odd, and
    // becomes 0.0002; "0.00005" has v = 0 and stays 0; "0.000051" is above the tie and becomes
    // 0.0001.
    if (first > '5' || (first == '5' && (rest || (v & 1)))) ++v;
  }
  // The limit is tested after rounding, which may add one. The negative side reaches one unit
  // further, to 2^63.
  const unsigned __int128 limit = neg ? (static_cast<unsigned __int128>(1) << 63)
                                      : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (v > limit) {
    Overflow = true;
    return true;
  }
  // The sign is applied in 128 bits because a magnitude of 2^63 has no positive int64_t form.
  Scaled = neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
  return true;
}

// Text of a double: at most 15 significant digits, '.' as decimal point, exponent as E20.
std::string DoubleText(double V) {
  if (std::isnan(V)) return "NAN";
  if (std::isinf(V)) return V < 0 ? "-INF" : "INF";
  char buf[64];
  // Fifteen digits hide binary noise, so 0.1 + 0.2 prints as 0.3.
  auto r = std::to_chars(buf, buf + sizeof(buf), V, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  const size_t e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    // to_chars writes a signed exponent of at least two digits; the plus and the leading zeros are
    // removed, so "1e+20" becomes "1E20" and "1e-05" becomes "1E-5".
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

std::string CurrencyText(int64_t Scaled) {
  const bool neg = Scaled < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, which has no
  // positive counterpart.
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(Scaled) : static_cast<uint64_t>(Scaled);
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof(buf), mag / 10000);
  // The sign is written separately because the whole part may be zero: -5000 has whole part 0 and
  // must read "-0.5".
  std::string s = neg ? "-" : "";
  s.append(buf, r.ptr);
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac) {
    // All four places are written first so that inner zeros survive, then trailing zeros are cut:
    // 10005 gives "1.0005" and 12050 gives "1.205".
    char f[5] = {char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10),
                 char('0' + frac % 10), 0};
    size_t n = 4;
    while (n > 0 && f[n - 1] == '0') --n;
    s += '.';
    s.append(f, n);
  }
  return s;
}

// The 8-bit text of a string variant (no conversion for varString).
std::string StrOf(const TVarData& D) {
  if (D.VType == varString) return std::string(D.VString, BlockLength(D.VString));
  // Both wide string types are read through the VOleStr field and encoded as UTF-8.
  return EncodeUtf8(std::u16string_view(D.VOleStr, BlockLength(D.VOleStr)));
}

bool IsStrCode(TVarType T) { return T == varString || T == varOleStr || T == varUString; }

TIntValue FromSigned(int64_t V) {
  // The unsigned negation turns INT64_MIN into 2^63 without signed overflow.
  return {V < 0, V < 0 ? 0 - static_cast<uint64_t>(V) : static_cast<uint64_t>(V)};
}

// Rounds to the nearest integer, halves to even.
TIntValue FromDouble(double V, TVarType From, TVarType To) {
  // NaN and the infinities have no integer form and are reported as range errors.
  if (!std::isfinite(V)) RangeError(From, To);
  // nearbyint follows the current rounding mode; halves go to even under the default one, so 2.5
  // gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(V);
  // The check must precede the casts, since converting an out-of-range double to an integer is
  // undefined. The accepted range joins Int64 and UInt64: from -2^63 up to, but not including,
  // 2^64.
  if (r >= 18446744073709551616.0 || r < -9223372036854775808.0) RangeError(From, To);
  if (r < 0) return {true, static_cast<uint64_t>(-r)};
  return {false, static_cast<uint64_t>(r)};
}

TIntValue FromCurrency(int64_t S) {
  // Division truncates toward zero and the remainder keeps the sign, hence the absolute value.
  // -2.5 is q = -2 with a remainder of 5000 and stays -2; -3.5 has the odd q = -3 and moves to -4.
  int64_t q = S / 10000, r = S % 10000;
  const int64_t ar = r < 0 ? -r : r;
  if (ar > 5000 || (ar == 5000 && (q & 1))) q += S < 0 ? -1 : 1;
  return FromSigned(q);
}

// Gives the exact integer before any narrowing; ToSigned and ToUnsigned apply the limits of the
// target. Target serves the error messages here. Null has no case and ends in the cast error.
TIntValue ToIntValue(const TVarData& D0, TVarType Target) {
  const TVarData d = Resolve(D0);
  switch (d.VType) {
    case varEmpty:
      return {false, 0};
    case varSmallint:
      return FromSigned(d.VSmallInt);
    case varInteger:
      return FromSigned(d.VInteger);
    case varShortInt:
      return FromSigned(d.VShortInt);
    case varInt64:
      return FromSigned(d.VInt64);
    case varBoolean:
      // True is -1 as a number, whatever nonzero value is stored.
      return FromSigned(d.VBoolean ? -1 : 0);
    case varByte:
      return {false, d.VByte};
    case varWord:
      return {false, d.VWord};
    case varLongWord:
      return {false, d.VLongWord};
    case varUInt64:
      return {false, d.VUInt64};
    case varSingle:
      return FromDouble(d.VSingle, d.VType, Target);
    case varDouble:
    case varDate:
      return FromDouble(d.VDouble, d.VType, Target);
    case varCurrency:
      return FromCurrency(d.VCurrency);
    case varString:
    case varOleStr:
    case varUString: {
      TIntValue v;
      bool overflow;
      // Text must be in integer form: "2.5" is a cast error here and is not rounded.
      if (!ParseIntText(StrOf(d), v, overflow)) CastError(d.VType, Target);
      if (overflow) RangeError(d.VType, Target);
      return v;
    }
    default:
      // The custom value is cast to Int64 and converted again. The temporary Variant lives until
      // the full expression ends, so its record stays valid during the inner call.
      if (IsCustomCode(d.VType)) return ToIntValue(CustomCastTo(d, varInt64).Data(), Target);
      CastError(d.VType, Target);
  }
}

int64_t ToSigned(const TVarData& D, TVarType Target, int64_t Lo, int64_t Hi) {
  const TIntValue v = ToIntValue(D, Target);
  if (v.Neg) {
    // The magnitude of Lo is formed as -(Lo + 1) + 1 because -INT64_MIN would overflow. For
    // ShortInt, Lo = -128 gives 127 + 1 = 128.
    if (v.Mag > static_cast<uint64_t>(-(Lo + 1)) + 1) RangeError(Resolve(D).VType, Target);
    return static_cast<int64_t>(0 - v.Mag);
  }
  if (v.Mag > static_cast<uint64_t>(Hi)) RangeError(Resolve(D).VType, Target);
  return static_cast<int64_t>(v.Mag);
}

uint64_t ToUnsigned(const TVarData& D, TVarType Target, uint64_t Hi) {
  const TIntValue v = ToIntValue(D, Target);
  // A negative value is refused and does not wrap, so -1 does not become 255 in a Byte.
  if ((v.Neg && v.Mag != 0) || v.Mag > Hi) RangeError(Resolve(D).VType, Target);
  return v.Mag;
}

// Gives Empty as 0, True as -1 and text through ParseFloatText. Integers beyond 2^53 may lose low
// digits, which is why the comparisons below avoid this path for integer pairs.
double ToDouble(const TVarData& D0, TVarType Target) {
  const TVarData d = Resolve(D0);
  switch (d.VType) {
    case varEmpty:
      return 0;
    case varSmallint:
      return d.VSmallInt;
    case varInteger:
      return d.VInteger;
    case varShortInt:
      return d.VShortInt;
    case varInt64:
      return static_cast<double>(d.VInt64);
    case varBoolean:
      return d.VBoolean ? -1 : 0;
    case varByte:
      return d.VByte;
    case varWord:
      return d.VWord;
    case varLongWord:
      return d.VLongWord;
    case varUInt64:
      return static_cast<double>(d.VUInt64);
    case varSingle:
      return d.VSingle;
    case varDouble:
    case varDate:
      return d.VDouble;
    case varCurrency:
      return static_cast<double>(d.VCurrency) / 10000.0;
    case varString:
    case varOleStr:
    case varUString: {
      double v;
      bool overflow;
      if (!ParseFloatText(StrOf(d), v, &overflow)) CastError(d.VType, Target);
      // Text such as "1e999" is well formed but too large, so it raises a range error and does not
      // return infinity.
      if (overflow) RangeError(d.VType, Target);
      return v;
    }
    default:
      if (IsCustomCode(d.VType)) return ToDouble(CustomCastTo(d, varDouble).Data(), Target);
      CastError(d.VType, Target);
  }
}

int64_t ToCurrencyScaled(const TVarData& D0) {
  const TVarData d = Resolve(D0);
  switch (d.VType) {
    case varCurrency:
      return d.VCurrency;
    case varSingle:
    case varDouble:
    case varDate: {
      const double v = d.VType == varSingle ? d.VSingle : d.VDouble;
      // Rounding happens after scaling, so four decimals are kept. Testing r also catches a NaN
      // input and a product that became infinite.
      const double r = std::nearbyint(v * 10000.0);
      if (!std::isfinite(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0)
        RangeError(d.VType, varCurrency);
      return static_cast<int64_t>(r);
    }
    case varString:
    case varOleStr:
    case varUString: {
      int64_t s;
      bool overflow;
      // Text is parsed straight to scaled digits, which keeps decimals that a double could not
      // hold exactly.
      if (!ParseCurrencyText(StrOf(d), s, overflow)) CastError(d.VType, varCurrency);
      if (overflow) RangeError(d.VType, varCurrency);
      return s;
    }
    default: {
      if (IsCustomCode(d.VType)) return ToCurrencyScaled(CustomCastTo(d, varCurrency).Data());
      const TIntValue v = ToIntValue(d, varCurrency);
      // A magnitude can be close to 2^64, so the scaling needs 128 bits before the range check.
      const __int128 m = static_cast<__int128>(v.Mag) * 10000;
      const __int128 s = v.Neg ? -m : m;
      if (s > INT64_MAX || s < INT64_MIN) RangeError(d.VType, varCurrency);
      return static_cast<int64_t>(s);
    }
  }
}

bool ToBoolean(const TVarData& D0) {
  const TVarData d = Resolve(D0);
  switch (d.VType) {
    case varEmpty:
      return false;
    case varBoolean:
      return d.VBoolean != 0;
    case varString:
    case varOleStr:
    case varUString: {
      const std::string s = StrOf(d);
      double v;
      // Plain numbers are tried first, then integer forms that the float parser refuses, such as
      // "$10", and then the words. An infinity from huge text counts as true, so no overflow flag
      // is asked for.
      if (ParseFloatText(s, v)) return v != 0;
      TIntValue iv;
      bool overflow;
      // Digits too large for 64 bits are certainly not zero, so overflow means true.
      if (ParseIntText(s, iv, overflow)) return overflow || iv.Mag != 0;
      const std::string_view t = Trimmed(s);
      if (SameText(t, "true")) return true;
      if (SameText(t, "false")) return false;
      CastError(d.VType, varBoolean);
    }
    case varSingle:
      // Fractions are tested directly because ToIntValue would round 0.4 to 0 and make it false.
      // The same holds for the double and Currency cases.
      return d.VSingle != 0;
    case varDouble:
    case varDate:
      return d.VDouble != 0;
    case varCurrency:
      return d.VCurrency != 0;
    default:
      if (IsCustomCode(d.VType)) return ToBoolean(CustomCastTo(d, varBoolean).Data());
      return ToIntValue(d, varBoolean).Mag != 0;
  }
}

double ToDate(const TVarData& D0) {
  const TVarData d = Resolve(D0);
  if (IsStrCode(d.VType)) {
    double v;
    if (!TextToDate(StrOf(d), v)) CastError(d.VType, varDate);
    return v;
  }
  if (IsCustomCode(d.VType)) return ToDate(CustomCastTo(d, varDate).Data());
  return ToDouble(d, varDate);
}

// Unlike the numeric conversions, this accepts Null and gives empty text, which AsType relies on
// when it lets Null through to the string types.
std::string ToText(const TVarData& D0, TVarType Target) {
  const TVarData d = Resolve(D0);
  char buf[32];
  switch (d.VType) {
    case varEmpty:
    case varNull:
      return "";
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varInt64: {
      const TIntValue v = ToIntValue(d, Target);
      // The magnitude is turned back into a signed value so that to_chars writes the minus sign.
      auto r = v.Neg ? std::to_chars(buf, buf + 32, static_cast<int64_t>(0 - v.Mag))
                     : std::to_chars(buf, buf + 32, v.Mag);
      return std::string(buf, r.ptr);
    }
    case varByte:
    case varWord:
    case varLongWord:
    case varUInt64: {
      auto r = std::to_chars(buf, buf + 32, ToIntValue(d, Target).Mag);
      return std::string(buf, r.ptr);
    }
    case varSingle:
      // The Single is widened and then printed with 15 digits, so a stored 0.1 shows as
      // 0.100000001490116.
      return DoubleText(d.VSingle);
    case varDouble:
      return DoubleText(d.VDouble);
    case varDate:
      return DateToText(d.VDate);
    case varCurrency:
      return CurrencyText(d.VCurrency);
    case varBoolean:
      return d.VBoolean ? "True" : "False";
    case varString:
    case varOleStr:
    case varUString:
      return StrOf(d);
    default:
      if (IsCustomCode(d.VType)) return ToText(CustomCastTo(d, varString).Data(), Target);
      CastError(d.VType, Target);
  }
}

}  // namespace

// ---- Variant conversions ------------------------------------------------------------------

int8_t Variant::AsShortInt() const {
  // ToSigned has already checked the limits passed in, so the narrowing cast here, as in the
  // integer conversions below, loses nothing.
  return static_cast<int8_t>(ToSigned(FData, varShortInt, INT8_MIN, INT8_MAX));
}
int16_t Variant::AsSmallInt() const {
  return static_cast<int16_t>(ToSigned(FData, varSmallint, INT16_MIN, INT16_MAX));
}
int32_t Variant::AsInteger() const {
  return static_cast<int32_t>(ToSigned(FData, varInteger, INT32_MIN, INT32_MAX));
}
int64_t Variant::AsInt64() const { return ToSigned(FData, varInt64, INT64_MIN, INT64_MAX); }
uint8_t Variant::AsByte() const {
  return static_cast<uint8_t>(ToUnsigned(FData, varByte, UINT8_MAX));
}
uint16_t Variant::AsWord() const {
  return static_cast<uint16_t>(ToUnsigned(FData, varWord, UINT16_MAX));
}
uint32_t Variant::AsLongWord() const {
  return static_cast<uint32_t>(ToUnsigned(FData, varLongWord, UINT32_MAX));
}
uint64_t Variant::AsUInt64() const { return ToUnsigned(FData, varUInt64, UINT64_MAX); }

float Variant::AsSingle() const {
  const double v = ToDouble(FData, varSingle);
  // Finite values outside the Single range raise an error before the cast, whose result would be
  // undefined. Infinities and NaN pass through unchanged.
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) RangeError(Resolve(FData).VType, varSingle);
  return static_cast<float>(v);
}

double Variant::AsDouble() const { return ToDouble(FData, varDouble); }
TCurrency Variant::AsCurrency() const { return TCurrency::FromScaled(ToCurrencyScaled(FData)); }
double Variant::AsDateTime() const { return ToDate(FData); }
bool Variant::AsBoolean() const { return ToBoolean(FData); }

std::string Variant::AsString() const { return ToText(FData, varString); }

std::u16string Variant::AsWideString() const {
  const TVarData d = Resolve(FData);
  // Wide text is copied unit for unit and skips the round trip through UTF-8.
  if (d.VType == varOleStr || d.VType == varUString)
    return std::u16string(d.VOleStr, BlockLength(d.VOleStr));
  if (IsCustomCode(d.VType)) {
    TCustomVariantType* type = FindCustomVariantType(d.VType);
    if (!type) throw EVariantBadVarTypeError(SVarBadType);
    TVarData out{};
    out.VType = varEmpty;
    // A custom type is asked for wide text directly; ToText would ask it for varString.
    type->CastTo(out, d, varOleStr);
    Variant v;
    v.Attach(out);
    return v.AsWideString();
  }
  return DecodeUtf8(ToText(d, varOleStr));
}

std::vector<uint8_t> Variant::AsBytes() const {
  const TVarData& d = Deref().FData;
  // The type must match exactly and the array must be present; no other type is converted to
  // bytes. The result is a separate copy.
  if (d.VType != varByteArray || !d.VArray) CastError(d.VType, varByteArray);
  const auto* p = static_cast<const uint8_t*>(d.VArray->Data());
  return std::vector<uint8_t>(p, p + d.VArray->Count());
}

Variant Variant::AsType(TVarType Code) const {
  const TVarData d = Resolve(FData);
  if (d.VType == Code) {
    const Variant& target = Deref();
    // Resolve may read further than Deref, so the variant that was reached can still carry another
    // code than the resolved record. It is returned whole when its own code matches.
    if (target.FData.VType == Code) return target;
    Variant plain;  // a plain value read through a reference
    plain.FData = d;
    return plain;
  }
  // Null converts to the string types, as empty text, and to varVariant, which keeps it as Null.
  // Null to Null was already answered above.
  if (d.VType == varNull && Code != varString && Code != varOleStr && Code != varUString &&
      Code != varVariant)
    CastError(d.VType, Code);
  switch (Code) {
    case varEmpty:
      // Converting to Empty discards the value.
      return Variant();
    case varNull:
      CastError(d.VType, Code);
    case varSmallint:
      return Variant(AsSmallInt());
    case varInteger:
      return Variant(AsInteger());
    case varSingle:
      return FromSingle(AsSingle());
    case varDouble:
      return Variant(AsDouble());
    case varCurrency:
      return Variant(AsCurrency());
    case varDate:
      // Dates and doubles share one C++ type, so the constructor could not mark the result as a
      // date.
      return FromDate(AsDateTime());
    case varOleStr:
      return Variant(std::u16string_view(AsWideString()));
    case varBoolean:
      return Variant(AsBoolean());
    case varVariant:
      // The target varVariant means no conversion: the value keeps its own type, with references
      // followed.
      return Deref();
    case varShortInt:
      return Variant(AsShortInt());
    case varByte:
      return Variant(AsByte());
    case varWord:
      return Variant(AsWord());
    case varLongWord:
      return Variant(AsLongWord());
    case varInt64:
      return Variant(AsInt64());
    case varUInt64:
      return Variant(AsUInt64());
    case varString:
      return Variant(std::string_view(AsString()));
    case varUString:
      return FromUString(AsWideString());
    default:
      // Any other code may be a registered custom type, which then builds its value from the
      // resolved source record.
      if (TCustomVariantType* type = FindCustomVariantType(Code)) {
        TVarData out{};
        out.VType = varEmpty;
        type->Cast(out, d);
        Variant v;
        v.Attach(out);
        return v;
      }
      CastError(d.VType, Code);
  }
}

// ---- comparison ------------------------------------------------------------------------

namespace {

template <typename T>
TVarCompareResult Order(T A, T B) {
  // NaN would come out as equal here, because both tests fail, so callers must deal with NaN
  // first.
  return A < B ? vcLessThan : (B < A ? vcGreaterThan : vcEqual);
}

TVarCompareResult CompareInt(TIntValue A, TIntValue B) {
  // With different signs the negative side is smaller. This is valid because zero is stored
  // without a sign.
  if (A.Neg != B.Neg) return A.Neg ? vcLessThan : vcGreaterThan;
  const TVarCompareResult r = Order(A.Mag, B.Mag);
  // For two negatives the larger magnitude is the smaller value: -5 against -3 orders 5 over 3 and
  // is then reversed. The negation needs vcLessThan and vcGreaterThan to be opposite numbers
  // around a zero vcEqual.
  return A.Neg ? static_cast<TVarCompareResult>(-r) : r;
}

// varUInt64 belongs here, unlike in the arithmetic, because TIntValue holds its whole range. Empty
// compares as 0.
bool IsIntCode(TVarType T) {
  switch (T) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varBoolean:
    case varEmpty:
      return true;
    default:
      return false;
  }
}

bool IsNumCode(TVarType T) {
  return IsIntCode(T) || T == varSingle || T == varDouble || T == varDate || T == varCurrency;
}

bool IsFloatCode(TVarType T) { return T == varSingle || T == varDouble || T == varDate; }

// An exact integer against a floating value, without rounding the integer to a double.
TVarCompareResult CompareIntFloat(TIntValue A, double Y) {
  if (std::isnan(Y)) return vcGreaterThan;  // NaN sorts first
  // Beyond 2^64 on either side no TIntValue can reach Y, and removing those values first keeps the
  // cast to uint64_t below defined.
  if (Y >= 18446744073709551616.0) return vcLessThan;
  if (Y <= -18446744073709551616.0) return vcGreaterThan;
  const double t = std::trunc(Y);
  const TVarCompareResult r = CompareInt(A, TIntValue{t < 0, static_cast<uint64_t>(std::fabs(t))});
  if (r != vcEqual) return r;
  // The whole parts are equal, so the fraction decides: 3 against 3.5 is less, and -3 against -3.5
  // is greater.
  return Y > t ? vcLessThan : (Y < t ? vcGreaterThan : vcEqual);
}

TVarCompareResult CompareNumbers(const TVarData& A, const TVarData& B) {
  if (IsIntCode(A.VType) && IsIntCode(B.VType))
    return CompareInt(ToIntValue(A, varInt64), ToIntValue(B, varInt64));
  if (IsIntCode(A.VType) && IsFloatCode(B.VType))
    return CompareIntFloat(ToIntValue(A, varInt64), ToDouble(B, varDouble));
  if (IsFloatCode(A.VType) && IsIntCode(B.VType))
    return static_cast<TVarCompareResult>(
        -CompareIntFloat(ToIntValue(B, varInt64), ToDouble(A, varDouble)));
  if ((A.VType == varCurrency || IsIntCode(A.VType)) &&
      (B.VType == varCurrency || IsIntCode(B.VType))) {
    // Both sides are brought to ten-thousandths in 128 bits, so Currency and integers compare
    // exactly, even near 2^64.
    auto scaled = [](const TVarData& D) -> __int128 {
      if (D.VType == varCurrency) return D.VCurrency;
      const TIntValue v = ToIntValue(D, varCurrency);
      const __int128 m = static_cast<__int128>(v.Mag) * 10000;
      return v.Neg ? -m : m;
    };
    return Order(scaled(A), scaled(B));
  }
  const double x = ToDouble(A, varDouble), y = ToDouble(B, varDouble);
  if (std::isnan(x) || std::isnan(y)) {
    // Two NaNs are equal and one NaN is below every number, which gives sorting a consistent
    // order.
    if (std::isnan(x) && std::isnan(y)) return vcEqual;
    return std::isnan(x) ? vcLessThan : vcGreaterThan;
  }
  return Order(x, y);
}

TVarCompareResult CompareData(const TVarData& A0, const TVarData& B0) {
  const TVarData a = Resolve(A0), b = Resolve(B0);
  // custom types: both values in the type of the custom side
  if (IsCustomCode(a.VType) || IsCustomCode(b.VType)) {
    const bool left = IsCustomCode(a.VType);
    TCustomVariantType* type = FindCustomVariantType(left ? a.VType : b.VType);
    if (!type) throw EVariantBadVarTypeError(SVarBadType);
    // Two values of the same custom type need no cast.
    if (a.VType == b.VType) return type->Compare(a, b);
    const TVarData& other = left ? b : a;
    // Null sorts below a custom value, and this is settled before the custom type is asked to cast
    // it.
    if (other.VType == varNull) return left ? vcGreaterThan : vcLessThan;
    TVarData cast{};
    cast.VType = varEmpty;
    type->Cast(cast, other);
    Variant holder;
    holder.Attach(cast);
    // The operands keep their original order, so the result needs no reversal.
    return left ? type->Compare(a, holder.Data()) : type->Compare(holder.Data(), b);
  }
  if ((a.VType & varArray) || (b.VType & varArray)) throw EVariantInvalidOpError(SInvalidVarOp);
  if (a.VType == varNull || b.VType == varNull) {
    // Null equals Null and sorts below everything else that gets this far, including Empty.
    if (a.VType == b.VType) return vcEqual;
    return a.VType == varNull ? vcLessThan : vcGreaterThan;
  }
  const bool as = IsStrCode(a.VType), bs = IsStrCode(b.VType);
  if (as || bs) {
    // Next to text, Empty counts as empty text and not as the number 0.
    if ((as || a.VType == varEmpty) && (bs || b.VType == varEmpty)) {
      if (a.VType == varString && b.VType == varString) {
        const std::string_view x(a.VString, BlockLength(a.VString)),
            y(b.VString, BlockLength(b.VString));
        // Two 8-bit strings are compared byte by byte, with no locale or case folding.
        const int c = x.compare(y);
        return c < 0 ? vcLessThan : (c > 0 ? vcGreaterThan : vcEqual);
      }
      auto wide = [](const TVarData& D) -> std::u16string {
        if (D.VType == varEmpty) return {};
        if (D.VType == varString)
          return DecodeUtf8(std::string_view(D.VString, BlockLength(D.VString)));
        return std::u16string(D.VOleStr, BlockLength(D.VOleStr));
      };
      // If either side is not 8-bit text, both are compared as UTF-16 code units.
      const std::u16string x = wide(a), y = wide(b);
      const int c = x.compare(y);
      return c < 0 ? vcLessThan : (c > 0 ? vcGreaterThan : vcEqual);
    }
    // a string against a number, a date or a Boolean: the string is read as the other's type
    const TVarData& num = as ? b : a;
    const TVarData& str = as ? a : b;
    TVarData conv{};
    if (num.VType == varBoolean) {
      conv.VType = varBoolean;
      // The stored -1 matches the value that ToIntValue gives for True, so text that reads as true
      // equals a Boolean True.
      conv.VBoolean = ToBoolean(str) ? -1 : 0;
    } else if (num.VType == varDate) {
      conv.VType = varDate;
      conv.VDate = ToDate(str);
    } else if (IsIntCode(num.VType) && num.VType != varEmpty) {
      TIntValue v;
      bool overflow;
      // Integer text is compared exactly first: "9007199254740993" would lose its last digit as a
      // double. Text such as "2.5", or digits too large for 64 bits, goes on to the double below.
      if (ParseIntText(StrOf(str), v, overflow) && !overflow) {
        const TVarCompareResult r = CompareInt(v, ToIntValue(num, varInt64));
        // The result was taken with the string on the left, so it is reversed when the string is
        // operand b.
        return as ? r : static_cast<TVarCompareResult>(-r);
      }
      conv.VType = varDouble;
      conv.VDouble = ToDouble(str, varDouble);
    } else if (IsNumCode(num.VType)) {
      conv.VType = varDouble;
      conv.VDouble = ToDouble(str, varDouble);
    } else {
      throw EVariantInvalidOpError(SInvalidVarOp);
    }
    return as ? CompareNumbers(conv, num) : CompareNumbers(num, conv);
  }
  if (IsNumCode(a.VType) && IsNumCode(b.VType)) return CompareNumbers(a, b);
  throw EVariantInvalidOpError(SInvalidVarOp);
}

}  // namespace

TVarCompareResult VarCompareValue(const Variant& A, const Variant& B) {
  return CompareData(A.Data(), B.Data());
}

// Values that cannot be compared count as different, so a failed conversion or an unsupported type
// gives false. Exceptions of other kinds still reach the caller.
bool VarSameValue(const Variant& A, const Variant& B) {
  try {
    return VarCompareValue(A, B) == vcEqual;
  } catch (const EVariantError&) {
    return false;
  } catch (const EConvertError&) {  // a custom type's text that does not parse
    return false;
  }
}

}  // namespace tvx
