// The 22 math functions. Arguments become long double; every domain and range condition is
// tested before or after computing, and the floating-point environment is never touched.
#include "sqlite/LiteMath.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>
#include <random>
#include <span>

#include "core/QVFunctionsEncoding.h"
#include "core/Variant.h"
#include "sqlite/LiteFunction.h"

namespace tvx {

using namespace LiteMathConsts;

namespace {

using TArgs = std::span<const Variant>;
using Real = long double;

constexpr Real cTwo63 = 9223372036854775808.0L;
constexpr Real cPi = 3.141592653589793238462643383279502884L;
constexpr Real cDegPerRad = 57.295779513082320877L;
constexpr Real cRadPerDeg = 0.017453292519943295769L;
constexpr Real cLog10E = 0.434294481903251827651L;

[[noreturn]] void Fail(const TResString& Message, const char* Name) {
  throw EMathError(Message, {Name});
}

// An argument as a real: integers exactly, floating values as they are, text by parsing.
Real ToReal(const Variant& AValue, const char* Name) {
  const Variant& Value = AValue.Deref();
  if (Value.IsString()) {
    std::string Text =
        Value.VarType() == varString ? std::string(Value.StringView()) : Value.AsString();
    const char* P = Text.data();
    const char* End = P + Text.size();
    while (P < End && (*P == ' ' || (*P >= '\t' && *P <= '\r'))) ++P;
    while (End > P && (End[-1] == ' ' || (End[-1] >= '\t' && End[-1] <= '\r'))) --End;
    if (P < End && *P == '+') ++P;
    Real Result = 0;
    auto [Stop, Error] = std::from_chars(P, End, Result);
    if (P == End || Error != std::errc() || Stop != End || !std::isfinite(Result))
      Fail(SNotANumber, Name);
    return Result;
  }
  switch (Value.VarType()) {
    case varSmallint:
    case varInteger:
    case varBoolean:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return static_cast<Real>(Value.AsInt64());
    case varUInt64:
      return static_cast<Real>(Value.AsUInt64());
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return Value.AsDouble();
    default:
      Fail(SNotANumber, Name);
  }
}

bool AnyNull(TArgs Args) {
  for (const Variant& Arg : Args)
    if (VarIsNull(Arg)) return true;
  return false;
}

// A real result as a double; NaN is a domain failure and anything beyond the double range
// an overflow.
Variant RealResult(Real Value, const char* Name) {
  if (std::isnan(Value)) Fail(SDomainError, Name);
  if (!(std::fabs(Value) <= static_cast<Real>(std::numeric_limits<double>::max())))
    Fail(SOverflow, Name);
  return Variant(static_cast<double>(Value));
}

bool InInt64Range(Real Value) { return Value >= -cTwo63 && Value < cTwo63; }

// Nearest integer, halves to the even neighbour, without the rounding mode.
Real RoundHalfEven(Real Value) {
  Real Floor = std::floor(Value);
  Real Fraction = Value - Floor;
  if (Fraction > 0.5L) return Floor + 1;
  if (Fraction < 0.5L) return Floor;
  return std::fmod(Floor, 2.0L) == 0 ? Floor : Floor + 1;
}

int64_t ToInt64(const Variant& Value, const char* Name) {
  Real R = RoundHalfEven(ToReal(Value, Name));
  if (!InInt64Range(R)) Fail(SOverflow, Name);
  return static_cast<int64_t>(R);
}

// x to the power y: whole exponents by repeated squaring, others through exp and ln.
Real Power(Real X, Real Y, const char* Name) {
  if (Y == 0) return 1;
  if (X == 0) {
    if (Y > 0) return 0;
    Fail(SDivByZero, Name);
  }
  if (std::trunc(Y) == Y && std::fabs(Y) <= 2147483647.0L) {
    uint32_t N = static_cast<uint32_t>(std::fabs(Y));
    Real Result = 1, Base = X;
    for (;;) {
      if (N & 1) Result *= Base;
      N >>= 1;
      if (!N || std::isinf(Result)) break;
      Base *= Base;
    }
    if (std::isinf(Result)) Fail(SOverflow, Name);
    if (Y < 0) {
      if (Result == 0) Fail(SDivByZero, Name);
      Result = 1 / Result;
    }
    return Result;
  }
  if (X < 0) Fail(SDomainError, Name);
  return std::exp(Y * std::log(X));
}

template <Real (*F)(Real)>
Variant Unary(TArgs Args, const char* Name) {
  if (AnyNull(Args)) return Variant::Null();
  return RealResult(F(ToReal(Args[0], Name)), Name);
}

Real CosOf(Real X) { return std::cos(X); }
Real SinOf(Real X) { return std::sin(X); }
Real TanOf(Real X) { return std::tan(X); }
Real AtanOf(Real X) { return std::atan(X); }
Real DegreesOf(Real X) { return X * cDegPerRad; }
Real RadiansOf(Real X) { return X * cRadPerDeg; }

Variant Cot(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  Real Tan = std::tan(ToReal(Args[0], "COT"));
  if (Tan == 0) Fail(SDivByZero, "COT");
  return RealResult(1 / Tan, "COT");
}

Real UnitRoot(Real X, const char* Name) {
  if (!(std::fabs(X) <= 1)) Fail(SDomainError, Name);
  return std::sqrt((1 - X) * (1 + X));
}

Variant Acos(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  Real X = ToReal(Args[0], "ACOS");
  if (X == 1) return Variant(0.0);
  if (X == -1) return RealResult(cPi, "ACOS");
  return RealResult(std::atan2(UnitRoot(X, "ACOS"), X), "ACOS");
}

Variant Asin(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  Real X = ToReal(Args[0], "ASIN");
  return RealResult(std::atan2(X, UnitRoot(X, "ASIN")), "ASIN");
}

Variant Atan2(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  return RealResult(std::atan2(ToReal(Args[0], "ATAN2"), ToReal(Args[1], "ATAN2")), "ATAN2");
}

// TRUNCATE and ROUND: x scaled by 10^n, cut or rounded to a 64-bit integer and scaled back;
// when the scaled value leaves the 64-bit range the digits are all kept and x is the answer.
template <bool Rounded>
Variant Scaled(TArgs Args) {
  const char* Name = Rounded ? "ROUND" : "TRUNCATE";
  if (AnyNull(Args)) return Variant::Null();
  Real X = static_cast<double>(ToReal(Args[0], Name));
  Real Scale = Power(10, ToReal(Args[1], Name), Name);
  Real S = X * Scale;
  if (!InInt64Range(S)) return RealResult(X, Name);
  Real Whole = static_cast<Real>(static_cast<int64_t>(Rounded ? RoundHalfEven(S) : std::trunc(S)));
  if (Scale == 0) return RealResult(X, Name);
  return RealResult(Whole / Scale, Name);
}

// CEILING and FLOOR: a 64-bit integer, or a real when the result lies beyond that range.
template <bool Up>
Variant Bound(TArgs Args) {
  const char* Name = Up ? "CEILING" : "FLOOR";
  if (AnyNull(Args)) return Variant::Null();
  Real X = ToReal(Args[0], Name);
  Real Result = Up ? std::ceil(X) : std::floor(X);
  if (InInt64Range(Result)) return Variant(static_cast<int64_t>(Result));
  return RealResult(Result, Name);
}

Variant Mod(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  int64_t A = ToInt64(Args[0], "MOD"), B = ToInt64(Args[1], "MOD");
  if (B == 0) Fail(SDivByZero, "MOD");
  if (B == -1) return Variant(int64_t(0));  // INT64_MIN % -1 traps
  return Variant(A % B);
}

Variant PowerOf(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  return RealResult(Power(ToReal(Args[0], "POWER"), ToReal(Args[1], "POWER"), "POWER"), "POWER");
}

Variant Sqrt(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  Real X = ToReal(Args[0], "SQRT");
  if (X < 0) Fail(SDomainError, "SQRT");
  return RealResult(std::sqrt(X), "SQRT");
}

Variant Sign(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  Real X = ToReal(Args[0], "SIGN");
  return Variant(int64_t(X > 0 ? 1 : X < 0 ? -1 : 0));
}

struct TRandom {
  std::mutex Lock;
  std::mt19937 Generator;
};

TRandom& Random() {
  static TRandom Instance;
  return Instance;
}

Variant Rand(TArgs) {
  TRandom& R = Random();
  std::lock_guard Guard(R.Lock);
  return Variant(static_cast<double>(R.Generator()) * 0x1p-32);
}

Variant Exp(TArgs Args) {
  if (AnyNull(Args)) return Variant::Null();
  return RealResult(std::exp(ToReal(Args[0], "EXP")), "EXP");
}

template <bool Decimal>
Variant Log(TArgs Args) {
  const char* Name = Decimal ? "LOG10" : "LOG";
  if (AnyNull(Args)) return Variant::Null();
  Real X = ToReal(Args[0], Name);
  if (!(X > 0)) Fail(SDomainError, Name);
  Real Result = std::log(X);
  return RealResult(Decimal ? Result * cLog10E : Result, Name);
}

struct TMathFunction {
  const char* Name;
  int32_t ParamCount;
  Variant (*Body)(TArgs);
};

// clang-format off
const TMathFunction cMathFunctions[] = {
  {"COS", 1, [](TArgs A) { return Unary<CosOf>(A, "COS"); }},
  {"SIN", 1, [](TArgs A) { return Unary<SinOf>(A, "SIN"); }},
  {"TAN", 1, [](TArgs A) { return Unary<TanOf>(A, "TAN"); }},
  {"COT", 1, Cot},
  {"ACOS", 1, Acos},
  {"ASIN", 1, Asin},
  {"ATAN", 1, [](TArgs A) { return Unary<AtanOf>(A, "ATAN"); }},
  {"ATAN2", 2, Atan2},
  {"DEGREES", 1, [](TArgs A) { return Unary<DegreesOf>(A, "DEGREES"); }},
  {"RADIANS", 1, [](TArgs A) { return Unary<RadiansOf>(A, "RADIANS"); }},
  {"TRUNCATE", 2, Scaled<false>},
  {"ROUND", 2, Scaled<true>},
  {"CEILING", 1, Bound<true>},
  {"FLOOR", 1, Bound<false>},
  {"MOD", 2, Mod},
  {"POWER", 2, PowerOf},
  {"SQRT", 1, Sqrt},
  {"SIGN", 1, Sign},
  {"RAND", 0, Rand},
  {"EXP", 1, Exp},
  {"LOG", 1, Log<false>},
  {"LOG10", 1, Log<true>},
};
// clang-format on
static_assert(std::size(cMathFunctions) == 22);

}  // namespace

void SeedMathRandom(uint32_t Seed) {
  TRandom& R = Random();
  std::lock_guard Guard(R.Lock);
  R.Generator.seed(Seed);
}

void RegisterMathFunctions(TSQLiteFunctionManager& Manager) {
  for (const TMathFunction& F : cMathFunctions)
    Manager.RegisterFunction(F.Name, F.ParamCount, TLiteScalarFunction(F.Body));
  SeedMathRandom(static_cast<uint32_t>(std::time(nullptr)));
}

}  // namespace tvx
