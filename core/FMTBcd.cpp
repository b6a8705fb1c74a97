// Packed BCD conversions and the BCD variant type.
#include "core/FMTBcd.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/QVFunctionsBcd.h"
#include "core/QVFunctionsEncoding.h"

namespace tvx {

namespace {

// A decimal value as its digit characters: Int (no leading zeros) and Frac.
struct TDecimal {
  bool Neg = false;
  std::string Int;
  std::string Frac;
};

// Reads the digits of a BCD; false for a nibble above 9 or a precision above 64.
bool DecimalOf(const TBcd& b, TDecimal& d) {
  if (b.Precision > 64) return false;
  const int32_t p = b.Precision, places = BcdPlaces(b);
  std::string all;
  all.reserve(p);
  for (int32_t i = 0; i < p; ++i) {
    const uint8_t dg = BcdDigit(b, i);
    if (dg > 9) return false;
    all.push_back(char('0' + dg));
  }
  if (places >= p) {
    d.Int.clear();
    d.Frac = std::string(static_cast<size_t>(places - p), '0') + all;
  } else {
    d.Int = all.substr(0, static_cast<size_t>(p - places));
    d.Frac = all.substr(static_cast<size_t>(p - places));
  }
  const size_t nz = d.Int.find_first_not_of('0');
  d.Int.erase(0, nz == std::string::npos ? d.Int.size() : nz);
  d.Neg = BcdIsNegative(b);
  return true;
}

bool IsZeroDecimal(const TDecimal& d) {
  return d.Int.empty() && d.Frac.find_first_not_of('0') == std::string::npos;
}

// Builds a BCD from the digits (leading integer zeros already dropped).
bool BcdFromDecimal(TDecimal d, TBcd& out) {
  // trailing fraction zeros may go when there is no room for them
  while (!d.Frac.empty() && d.Frac.back() == '0' &&
         (d.Frac.size() > 63 || d.Int.size() + d.Frac.size() > 64))
    d.Frac.pop_back();
  if (d.Frac.size() > 63 || d.Int.size() + d.Frac.size() > 64) return false;
  std::string digits = d.Int + d.Frac;
  if (digits.empty()) digits = "0";
  std::memset(&out, 0, sizeof(out));
  out.Precision = static_cast<uint8_t>(digits.size());
  for (size_t i = 0; i < digits.size(); ++i) SetBcdDigit(out, static_cast<int32_t>(i), uint8_t(digits[i] - '0'));
  out.SignSpecialPlaces = static_cast<uint8_t>(d.Frac.size());
  if (d.Neg && !IsZeroDecimal(d)) out.SignSpecialPlaces |= BcdSignBit;
  return true;
}

bool ParseDecimal(std::string_view s, char sep, TDecimal& d) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.size() > 1024) return false;
  size_t i = 0;
  d = TDecimal();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.Neg = s[i++] == '-';
  bool inFrac = false, any = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      (inFrac ? d.Frac : d.Int).push_back(c);
      any = true;
    } else if (!inFrac && (c == sep || c == '.')) {
      inFrac = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    if (i >= s.size()) return false;
    int32_t e = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      e = e * 10 + (s[i] - '0');
      if (e > 1000) return false;
    }
    if (eneg) e = -e;
    std::string all = d.Int + d.Frac;
    int64_t point = static_cast<int64_t>(d.Int.size()) + e;
    if (point < 0) {
      all.insert(0, static_cast<size_t>(-point), '0');
      point = 0;
    } else if (point > static_cast<int64_t>(all.size())) {
      all.append(static_cast<size_t>(point) - all.size(), '0');
    }
    d.Int = all.substr(0, static_cast<size_t>(point));
    d.Frac = all.substr(static_cast<size_t>(point));
  }
  const size_t nz = d.Int.find_first_not_of('0');
  d.Int.erase(0, nz == std::string::npos ? d.Int.size() : nz);
  return true;
}

std::string GeneralText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

// The value rounded (or cut) to an integer, as a 128-bit number; false when out of range.
bool IntegerOf(const TBcd& b, bool truncate, __int128& out) {
  TDecimal d;
  if (!DecimalOf(b, d)) throw EBcdException(ResText(SInvalidBcdDigits));
  if (d.Int.size() > 30) return false;
  __int128 v = 0;
  for (char c : d.Int) v = v * 10 + (c - '0');
  if (!truncate && !d.Frac.empty() && d.Frac[0] >= '5') ++v;
  out = d.Neg ? -v : v;
  return true;
}

TVarData Detach(Variant&& v) {
  TVarData d = v.Data();
  v.Data().VType = varEmpty;
  return d;
}

class TFMTBcdVariantType : public TCustomVariantType {
 public:
  std::string Name() const override { return "FMTBcd"; }

  static const TBcd& Value(const TVarData& V) { return *static_cast<const TBcd*>(V.VPointer); }

  void Clear(TVarData& V) const override {
    delete static_cast<TBcd*>(V.VPointer);
    V.VPointer = nullptr;
    V.VType = varEmpty;
  }

  void Copy(TVarData& Dest, const TVarData& Source, bool) const override {
    Dest.VPointer = new TBcd(Value(Source));
    Dest.VType = VarType();
  }

  TVarCompareResult Compare(const TVarData& Left, const TVarData& Right) const override {
    return static_cast<TVarCompareResult>(BcdCompare(Value(Left), Value(Right)));
  }

  void CastTo(TVarData& Dest, const TVarData& Source, TVarType Target) const override {
    const TBcd& b = Value(Source);
    switch (Target) {
      case varString: Dest = Detach(Variant(BcdToStr(b))); return;
      case varOleStr: Dest = Detach(Variant(DecodeUtf8(BcdToStr(b)))); return;
      case varUString: Dest = Detach(Variant::FromUString(DecodeUtf8(BcdToStr(b)))); return;
      case varSingle: case varDouble: case varDate:
        Dest.VType = Target == varDate ? varDate : varDouble;
        Dest.VDouble = BcdToDouble(b);
        return;
      case varCurrency: {
        TCurrency c;
        if (!TryBcdToCurrency(b, c))
          throw EVariantOverflowError(Format(ResText(SVarTypeRangeCheck2), {Name(), "Currency"}));
        Dest.VType = varCurrency;
        Dest.VCurrency = c.Scaled;
        return;
      }
      case varBoolean:
        Dest.VType = varBoolean;
        Dest.VBoolean = BcdIsZero(b) || BcdPrecision(b) == 0 ? 0 : -1;
        return;
      case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
      case varLongWord: case varInt64: case varUInt64: {
        __int128 v;
        if (!IntegerOf(b, false, v) || v < INT64_MIN || v > static_cast<__int128>(UINT64_MAX))
          throw EVariantOverflowError(
              Format(ResText(SVarTypeRangeCheck2), {Name(), VarTypeAsText(Target)}));
        if (v > INT64_MAX) {
          Dest.VType = varUInt64;
          Dest.VUInt64 = static_cast<uint64_t>(v);
        } else {
          Dest.VType = varInt64;
          Dest.VInt64 = static_cast<int64_t>(v);
        }
        return;
      }
      default:
        TCustomVariantType::CastTo(Dest, Source, Target);
    }
  }

  void Cast(TVarData& Dest, const TVarData& Source) const override {
    Variant src;
    src.Data() = Source;  // borrowed; released below without clearing
    struct TRelease {
      Variant& V;
      ~TRelease() { V.Data().VType = varEmpty; }
    } release{src};
    const TBcd b = VarToBcd(src);
    Dest.VPointer = new TBcd(b);
    Dest.VType = VarType();
  }
};

TFMTBcdVariantType& FMTBcdType() {
  static TFMTBcdVariantType type;
  return type;
}

}  // namespace

TBcd NullBcd() {
  TBcd b;
  std::memset(&b, 0, sizeof(b));
  b.Precision = 1;
  return b;
}

bool TryStrToBcd(std::string_view S, TBcd& Bcd, const TFormatSettings& Settings) {
  TDecimal d;
  const char sep = Settings.DecimalSeparator ? Settings.DecimalSeparator : '.';
  if (!ParseDecimal(S, sep, d)) return false;
  TBcd out;
  if (!BcdFromDecimal(std::move(d), out)) return false;
  Bcd = out;
  return true;
}

TBcd StrToBcd(std::string_view S, const TFormatSettings& Settings) {
  TBcd b;
  if (!TryStrToBcd(S, b, Settings)) throw EBcdException(Format(ResText(SInvalidBcdValue), {S}));
  return b;
}

std::string BcdToStr(const TBcd& Bcd, const TFormatSettings& Settings) {
  TDecimal d;
  if (!DecimalOf(Bcd, d)) throw EBcdException(ResText(SInvalidBcdDigits));
  while (!d.Frac.empty() && d.Frac.back() == '0') d.Frac.pop_back();
  if (d.Int.empty() && d.Frac.empty()) return "0";
  std::string s = d.Neg ? "-" : "";
  s += d.Int.empty() ? "0" : d.Int;
  if (!d.Frac.empty()) {
    s += Settings.DecimalSeparator ? Settings.DecimalSeparator : '.';
    s += d.Frac;
  }
  return s;
}

TBcd DoubleToBcd(double Value) {
  if (!std::isfinite(Value)) throw EBcdException(Format(ResText(SInvalidBcdValue), {GeneralText(Value)}));
  TDecimal d;
  TBcd b;
  const std::string text = GeneralText(Value);
  if (!ParseDecimal(text, '.', d) || !BcdFromDecimal(std::move(d), b))
    throw EBcdOverflowException(ResText(SBcdOverflow));
  return b;
}

double BcdToDouble(const TBcd& Bcd) {
  TDecimal d;
  if (!DecimalOf(Bcd, d)) throw EBcdException(ResText(SInvalidBcdDigits));
  std::string s = (d.Int.empty() ? "0" : d.Int) + "." + (d.Frac.empty() ? "0" : d.Frac);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return d.Neg ? -v : v;
}

TBcd IntegerToBcd(int64_t Value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), Value);
  TDecimal d;
  ParseDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), '.', d);
  TBcd b;
  BcdFromDecimal(std::move(d), b);
  return b;
}

int64_t BcdToInt64(const TBcd& Bcd, bool Truncate) {
  __int128 v;
  if (!IntegerOf(Bcd, Truncate, v) || v < INT64_MIN || v > INT64_MAX)
    throw EBcdOverflowException(ResText(SBcdOverflow));
  return static_cast<int64_t>(v);
}

int32_t BcdCompare(const TBcd& A, const TBcd& B) {
  TDecimal a, b;
  if (!DecimalOf(A, a) || !DecimalOf(B, b)) throw EBcdException(ResText(SInvalidBcdDigits));
  const bool za = IsZeroDecimal(a), zb = IsZeroDecimal(b);
  const int sa = za ? 0 : (a.Neg ? -1 : 1), sb = zb ? 0 : (b.Neg ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int mag = 0;
  if (a.Int.size() != b.Int.size()) {
    mag = a.Int.size() < b.Int.size() ? -1 : 1;
  } else {
    const int c = a.Int.compare(b.Int);
    if (c != 0) {
      mag = c < 0 ? -1 : 1;
    } else {
      const size_t n = std::max(a.Frac.size(), b.Frac.size());
      a.Frac.resize(n, '0');
      b.Frac.resize(n, '0');
      const int f = a.Frac.compare(b.Frac);
      mag = f < 0 ? -1 : (f > 0 ? 1 : 0);
    }
  }
  return sa < 0 ? -mag : mag;
}

TVarType VarFMTBcd() { return FMTBcdType().VarType(); }

void VarFMTBcdCreate(Variant& Dest, const TBcd& Bcd) {
  TVarData d{};
  d.VPointer = new TBcd(Bcd);
  d.VType = VarFMTBcd();
  Dest.Attach(d);
}

Variant VarFMTBcdCreate(const TBcd& Bcd) {
  Variant v;
  VarFMTBcdCreate(v, Bcd);
  return v;
}

bool VarIsFMTBcd(const Variant& V) { return V.VarType() == VarFMTBcd(); }

TBcd VarToBcd(const Variant& V) {
  const Variant& v = V.Deref();
  const TVarData& d = v.Data();
  if (d.VType == VarFMTBcd()) return TFMTBcdVariantType::Value(d);
  switch (d.VType & ~varByRef) {
    case varEmpty: return NullBcd();
    case varString: case varOleStr: case varUString: return StrToBcd(v.AsString());
    case varSingle: case varDouble: case varDate: return DoubleToBcd(v.AsDouble());
    case varCurrency: {
      TBcd b;
      CurrencyToBcd(v.AsCurrency(), b);
      return b;
    }
    case varUInt64: {
      const uint64_t u = v.AsUInt64();
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof(buf), u);
      return StrToBcd(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean:
      return IntegerToBcd(v.AsInt64());
    default:
      throw EVariantTypeCastError(
          Format(ResText(SVarTypeCouldNotConvert), {VarTypeAsText(d.VType), "FMTBcd"}));
  }
}

}  // namespace tvx
