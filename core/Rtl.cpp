// Run-time services: named message texts and Format.
#include "core/Rtl.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace tvx {

// ---------------------------------------------------------------------------------------------
// Named message texts

namespace {

// is_transparent here and equal_to<> in the map let find take a string_view, so a lookup builds no
// temporary std::string.
struct TStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view S) const noexcept { return std::hash<std::string_view>{}(S); }
};

struct TResRegistry {
  std::shared_mutex Lock;
  std::unordered_map<std::string, std::string, TStringHash, std::equal_to<>> Texts;
};

// Set once any text was replaced; until then ResText needs no lock.
std::atomic<bool> GAnyResReplaced{false};

// A function-local static is built on first use, thread-safely, so ReplaceResText also works while
// other globals are still being initialised.
TResRegistry& ResRegistry() {
  static TResRegistry registry;
  return registry;
}

}  // namespace

// The text is copied while the shared lock is held, since a later ReplaceResText may change or
// erase the stored one. A name without a replacement falls back to Default, and a null Default
// gives an empty text.
std::string ResText(const TResString& Res) {
  if (GAnyResReplaced.load(std::memory_order_acquire)) {
    TResRegistry& reg = ResRegistry();
    std::shared_lock lock(reg.Lock);
    auto it = reg.Texts.find(std::string_view(Res.Name ? Res.Name : ""));
    if (it != reg.Texts.end()) return it->second;
  }
  return Res.Default ? std::string(Res.Default) : std::string();
}

void ReplaceResText(std::string_view Name, std::string Text) {
  TResRegistry& reg = ResRegistry();
  std::unique_lock lock(reg.Lock);
  // An empty Text takes the replacement away, so ResText answers Default again. The flag stays as
  // it is: once set, it only costs later lookups a lock.
  if (Text.empty()) {
    auto it = reg.Texts.find(Name);
    if (it != reg.Texts.end()) reg.Texts.erase(it);
    return;
  }
  auto it = reg.Texts.find(Name);
  if (it != reg.Texts.end())
    it->second = std::move(Text);
  else
    reg.Texts.emplace(std::string(Name), std::move(Text));
  GAnyResReplaced.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Format

namespace {

// Upper limit for the precision of the float conversions: %.30f gives 18 decimals. GeneralText has
// its own lower limit of 15.
constexpr int cMaxFloatDigits = 18;

// Fills in the first %s by hand instead of calling Format, so a replaced message text with a bad
// specifier cannot raise a second format error from here.
[[noreturn]] void RaiseFormat(const TResString& Res, std::string_view Specifier) {
  std::string msg = ResText(Res);
  std::string out;
  size_t pos = msg.find("%s");
  if (pos == std::string::npos) {
    out = msg;
  } else {
    out.assign(msg, 0, pos);
    out.append(Specifier);
    out.append(msg, pos + 2);
  }
  throw EConvertError(std::move(out));
}

// Characters (code points) of UTF-8 text.
size_t Utf8Length(std::string_view S) {
  size_t n = 0;
  for (unsigned char c : S)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first count characters of UTF-8 text.
std::string_view Utf8Prefix(std::string_view S, size_t Count) {
  // The cut falls just before the lead byte of the next character, so no character is split. For
  // a¤b and Count 2 the lead bytes are at 0, 1 and 3, and the first 3 bytes are returned.
  size_t chars = 0;
  for (size_t i = 0; i < S.size(); ++i) {
    if ((static_cast<unsigned char>(S[i]) & 0xC0) != 0x80) {
      if (chars == Count) return S.substr(0, i);
      ++chars;
    }
  }
  return S;
}

// MinDigits pads with zeros and never cuts: 171 in base 16 with MinDigits 4 gives 00AB, and 0 or
// less adds nothing. The 64 characters hold a uint64_t even in base 2.
void AppendUnsigned(std::string& Out, uint64_t V, int Base, int MinDigits) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, V, Base);
  size_t len = static_cast<size_t>(res.ptr - buf);
  if (Base == 16)
    for (size_t i = 0; i < len; ++i)
      if (buf[i] >= 'a' && buf[i] <= 'f') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
  if (MinDigits > 0 && static_cast<size_t>(MinDigits) > len)
    Out.append(static_cast<size_t>(MinDigits) - len, '0');
  Out.append(buf, len);
}

// The unsigned view of an integer argument: 64 bits for a 64-bit type, else 32 bits (smaller
// signed types widen to 32 bits first, as integer arguments of the format strings do).
uint64_t AsUnsigned(const TFormatArg& A) {
  if (A.Kind == TFormatArg::fkUInt) return A.UInt;
  // So -1 prints in hexadecimal as FFFFFFFF for a 32-bit or smaller type and as sixteen F digits
  // for a 64-bit one.
  if (A.Size >= 8) return static_cast<uint64_t>(A.Int);
  return static_cast<uint32_t>(static_cast<int32_t>(A.Int));
}

// Inserts "," every three digits into the integer part of a plain decimal text.
std::string GroupThousands(std::string_view Text) {
  size_t start = (!Text.empty() && Text[0] == '-') ? 1 : 0;
  size_t intEnd = Text.find('.');
  if (intEnd == std::string_view::npos) intEnd = Text.size();
  std::string out(Text.substr(0, start));
  size_t digits = intEnd - start;
  for (size_t i = 0; i < digits; ++i) {
    // A comma goes in when the number of digits still to come is a multiple of three. For
    // -1234567.5 there are 7 integer digits, so commas precede i = 1 and i = 4: -1,234,567.5.
    if (i > 0 && (digits - i) % 3 == 0) out.push_back(',');
    out.push_back(Text[start + i]);
  }
  out.append(Text.substr(intEnd));
  return out;
}

// The exact decimal digits of v (a double is a finite binary fraction, so its decimal
// expansion ends), without leading zeros, its decimal exponent (v = d1.d2d3... * 10^exp) and
// its sign. v is finite and not zero.
void DecimalDigits(double V, std::string& Digits, int& Exp, bool& Negative) {
  int e2 = 0;
  double f = std::frexp(std::fabs(V), &e2);  // |v| = f * 2^e2 with 0.5 <= f < 1
  auto mant = static_cast<uint64_t>(std::ldexp(f, 53));
  int e = e2 - 53;  // |v| = mant * 2^e exactly
  int fracDigits = 0;
  // An odd integer times 2^-k has exactly k fraction digits, so the trailing zero bits of mant are
  // taken off first. For 0.125, mant is 2^52 and e is -55, giving 3 digits. The zero test guards
  // __builtin_ctzll, which is undefined for 0.
  if (e < 0 && mant != 0) fracDigits = -(e + __builtin_ctzll(mant));
  // 4.0 gives -2 above: an integer needs no fraction digits.
  if (fracDigits < 0) fracDigits = 0;
  char buf[1500];  // up to 309 integer and 1074 fraction digits
  auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(V), std::chars_format::fixed, fracDigits);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Negative = std::signbit(V);
  size_t point = s.find('.');
  if (point == std::string_view::npos) point = s.size();
  Digits.clear();
  int leading = 0;
  bool seen = false;
  for (char c : s) {
    if (c == '.') continue;
    if (!seen && c == '0') {
      ++leading;
      continue;
    }
    seen = true;
    Digits.push_back(c);
  }
  // For 0.0625 point is 1 and two zeros are skipped, so Exp is -2 and Digits is 625: 6.25 * 10^-2.
  Exp = static_cast<int>(point) - 1 - leading;
}

// Keeps the first keep digits, rounding half away from zero as the system's number formatting
// does (2.5 -> 3, 0.125 -> 0.13; the digits are exact, so only true halves round up); a carry
// out of the first digit raises exp. keep <= 0 keeps nothing but may carry into a new leading "1".
void RoundDigits(std::string& Digits, int& Exp, int Keep) {
  if (Keep >= static_cast<int>(Digits.size())) {
    Digits.append(static_cast<size_t>(Keep) - Digits.size(), '0');
    return;
  }
  // Keep 0 still looks at the first digit, so 0.6 without decimals becomes 1. Below 0, the value
  // is under a tenth of the last wanted place and cannot round up.
  bool up = Keep >= 0 && Digits[static_cast<size_t>(Keep)] >= '5';
  Digits.resize(Keep > 0 ? static_cast<size_t>(Keep) : 0);
  if (!up) return;
  int i = Keep - 1;
  while (i >= 0 && Digits[static_cast<size_t>(i)] == '9') Digits[static_cast<size_t>(i--)] = '0';
  if (i >= 0) {
    ++Digits[static_cast<size_t>(i)];
  } else {
    // All kept digits were 9. With 9.99 and Keep 2, 99 becomes 00, then 100 with Exp 1, and the
    // last zero is dropped to leave 10.
    Digits.insert(Digits.begin(), '1');
    ++Exp;
    if (Keep > 0) Digits.pop_back();
  }
}

// Fixed text with decimals digits after the point; -0.00 shows as 0.00.
std::string FixedText(double V, int Decimals) {
  std::string digits;
  int exp = 0;
  bool negative = false;
  if (V != 0) {
    DecimalDigits(V, digits, exp, negative);
    RoundDigits(digits, exp, exp + 1 + Decimals);
    // A carry added a digit in front: keep exactly the integer and fraction digits.
    int want = exp + 1 + Decimals;
    if (want < 0) want = 0;
    digits.resize(static_cast<size_t>(want), '0');
  }
  if (digits.find_first_not_of('0') == std::string::npos) {
    digits.clear();
    negative = false;
    exp = -1;
  }
  // digits now holds the value times 10^decimals, with exp + 1 integer digits.
  int intDigits = exp + 1;
  std::string out;
  if (negative) out.push_back('-');
  if (intDigits <= 0) {
    out.push_back('0');
    if (Decimals > 0) {
      out.push_back('.');
      // Zeros between the point and the first digit: 0.05 with 2 decimals has digits 5 and exp -2,
      // so intDigits is -1 and one zero goes in front.
      std::string frac(static_cast<size_t>(-intDigits), '0');
      frac += digits;
      frac.resize(static_cast<size_t>(Decimals), '0');
      out += frac;
    }
  } else {
    out.append(digits, 0, static_cast<size_t>(intDigits));
    if (Decimals > 0) {
      out.push_back('.');
      out.append(digits, static_cast<size_t>(intDigits), std::string::npos);
    }
  }
  return out;
}

// The significant digits of v rounded to precision digits and its decimal exponent, so that
// v ~ d1.d2d3... * 10^exp.
void ScientificParts(double V, int Precision, std::string& Digits, int& Exp, bool& Negative) {
  if (V == 0) {
    Digits.assign(static_cast<size_t>(Precision), '0');
    Exp = 0;
    Negative = std::signbit(V);
    return;
  }
  DecimalDigits(V, Digits, Exp, Negative);
  RoundDigits(Digits, Exp, Precision);
}

void AppendExponent(std::string& Out, int Exp, bool ForceSign, int MinDigits) {
  Out.push_back('E');
  if (Exp < 0)
    Out.push_back('-');
  else if (ForceSign)
    Out.push_back('+');
  AppendUnsigned(Out, static_cast<uint64_t>(Exp < 0 ? -static_cast<int64_t>(Exp) : Exp), 10,
                 MinDigits);
}

// "-d.ddd...E+ddd" with precision digits in all.
std::string ExponentText(double V, int Precision) {
  if (Precision < 1) Precision = 1;
  if (Precision > cMaxFloatDigits) Precision = cMaxFloatDigits;
  std::string digits;
  int exp = 0;
  bool negative = false;
  ScientificParts(V, Precision, digits, exp, negative);
  std::string out;
  bool allZero = digits.find_first_not_of('0') == std::string::npos;
  if (negative && !allZero) out.push_back('-');
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  AppendExponent(out, allZero ? 0 : exp, true, 3);
  return out;
}

// The shorter of fixed and scientific text with precision significant digits, no trailing zeros.
std::string GeneralText(double V, int Precision) {
  if (Precision < 1 || Precision > 15) Precision = 15;
  if (V == 0) return "0";
  std::string digits;
  int exp = 0;
  bool negative = false;
  ScientificParts(V, Precision, digits, exp, negative);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (negative) out.push_back('-');
  // Fixed form covers exponents from -5 up to Precision - 1. With Precision 15, 0.00001 stays
  // fixed, while 1e15 has exp 15 and becomes 1E015.
  if (exp >= -5 && exp < Precision) {
    if (exp < 0) {
      out.append("0.");
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits);
    } else {
      size_t intDigits = static_cast<size_t>(exp) + 1;
      // Trailing zeros were stripped, so those of the integer part must come back: 1200 arrives as
      // 12 with exp 3 and gets two zeros.
      if (digits.size() <= intDigits) {
        out.append(digits);
        out.append(intDigits - digits.size(), '0');
      } else {
        out.append(digits, 0, intDigits);
        out.push_back('.');
        out.append(digits, intDigits);
      }
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    AppendExponent(out, exp, false, 3);
  }
  return out;
}

// Must run before the digit routines, which need a finite value.
bool SpecialFloat(double V, std::string& Out) {
  if (std::isnan(V)) {
    Out = "NAN";
    return true;
  }
  if (std::isinf(V)) {
    Out = V < 0 ? "-INF" : "INF";
    return true;
  }
  return false;
}

// Walks the format once, with FPos as the cursor and FArgIndex as the next argument. It borrows
// both the format text and the argument array, so it must not outlive the call that passed them.
class TFormatter {
 public:
  TFormatter(std::string_view Format, std::initializer_list<TFormatArg> Args)
      : FFormat(Format), FArgs(Args.begin()), FCount(Args.size()) {}

  std::string Run() {
    std::string out;
    out.reserve(FFormat.size() + 16);
    size_t i = 0;
    while (i < FFormat.size()) {
      size_t pct = FFormat.find('%', i);
      if (pct == std::string_view::npos) {
        out.append(FFormat.substr(i));
        break;
      }
      out.append(FFormat.substr(i, pct - i));
      FSpecStart = pct;
      FPos = pct + 1;
      if (FPos < FFormat.size() && FFormat[FPos] == '%') {
        out.push_back('%');
        i = FPos + 1;
        continue;
      }
      Conversion(out);
      i = FPos;
    }
    return out;
  }

 private:
  // The text from the % through the character at FPos, or up to the end when the format breaks
  // off, as shown in error messages.
  std::string_view Specifier() const {
    size_t end = FPos < FFormat.size() ? FPos + 1 : FFormat.size();
    return FFormat.substr(FSpecStart, end - FSpecStart);
  }
  [[noreturn]] void Invalid() const { RaiseFormat(SInvalidFormat, Specifier()); }

  const TFormatArg& NextArg() {
    if (FArgIndex >= FCount) RaiseFormat(SArgumentMissing, Specifier());
    return FArgs[FArgIndex++];
  }

  // Digits, or "*" taking the next (integer) argument.
  std::optional<int64_t> ReadNumber() {
    if (FPos < FFormat.size() && FFormat[FPos] == '*') {
      ++FPos;
      const TFormatArg& a = NextArg();
      if (a.Kind == TFormatArg::fkInt) return a.Int;
      if (a.Kind == TFormatArg::fkUInt && a.UInt <= INT32_MAX) return static_cast<int64_t>(a.UInt);
      Invalid();
    }
    size_t start = FPos;
    int64_t v = 0;
    while (FPos < FFormat.size() && FFormat[FPos] >= '0' && FFormat[FPos] <= '9') {
      // Further digits are consumed but ignored once v reaches 100000000, so a long run of digits
      // cannot overflow. As a width, the value is then far above cMaxWidth anyway.
      if (v < 100000000) v = v * 10 + (FFormat[FPos] - '0');
      ++FPos;
    }
    if (FPos == start) return std::nullopt;
    return v;
  }

  // Parses %[index:][-][width][.precision]type and appends the result. The first number may be an
  // index or a width; only a following colon decides. %1:-8.3f takes the second argument,
  // left-aligned in 8 characters, with 3 decimals.
  void Conversion(std::string& Out) {
    bool left = false;
    std::optional<int64_t> n = ReadNumber();
    if (n && FPos < FFormat.size() && FFormat[FPos] == ':') {
      ++FPos;
      if (*n < 0) Invalid();
      // Indexes count from 0, and later specifiers without an index go on from the argument after
      // this one.
      FArgIndex = static_cast<size_t>(*n);
      n.reset();
    }
    if (!n) {
      if (FPos < FFormat.size() && FFormat[FPos] == '-') {
        left = true;
        ++FPos;
      }
      n = ReadNumber();
    }
    int64_t width = n ? *n : -1;
    constexpr int64_t cMaxWidth = 1 << 20;
    if (width < 0 && n) {  // a negative "*" width aligns left, as in C
      left = true;
      width = -width;
    }
    if (width > cMaxWidth) width = cMaxWidth;
    int64_t prec = -1;
    if (FPos < FFormat.size() && FFormat[FPos] == '.') {
      ++FPos;
      std::optional<int64_t> p = ReadNumber();
      // A point without digits means 0, so %.f shows no decimals; a negative value from * counts
      // as no precision given.
      prec = p ? *p : 0;
      if (prec < 0) prec = -1;
    }
    if (FPos >= FFormat.size()) Invalid();
    char type = FFormat[FPos];
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    std::string text;
    // The letter is checked before its argument is taken, so an unknown one is reported as an
    // invalid format even when the arguments have run out.
    switch (type) {
      case 'd':
      case 'u':
      case 'x':
      case 'p':
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm':
      case 's':
        break;
      default:
        Invalid();
    }
    const TFormatArg& a = NextArg();
    int minDigits = prec > 64 ? 64 : static_cast<int>(prec);
    switch (type) {
      case 'd':
        if (a.Kind == TFormatArg::fkInt) {
          if (a.Int < 0) text.push_back('-');
          // The magnitude is formed in unsigned arithmetic because negating the lowest int64 value
          // would overflow. The sign is already written, so precision zeros follow it: -5 with
          // %.3d gives -005.
          uint64_t mag =
              a.Int < 0 ? uint64_t{0} - static_cast<uint64_t>(a.Int) : static_cast<uint64_t>(a.Int);
          AppendUnsigned(text, mag, 10, minDigits);
        } else if (a.Kind == TFormatArg::fkUInt) {
          AppendUnsigned(text, a.UInt, 10, minDigits);
        } else {
          Invalid();
        }
        break;
      case 'u':
      case 'x':
        if (a.Kind != TFormatArg::fkInt && a.Kind != TFormatArg::fkUInt) Invalid();
        AppendUnsigned(text, AsUnsigned(a), type == 'x' ? 16 : 10, minDigits);
        break;
      case 'p':
        if (a.Kind == TFormatArg::fkPointer)
          AppendUnsigned(text, reinterpret_cast<uintptr_t>(a.Ptr), 16, 2 * sizeof(void*));
        else if (a.Kind == TFormatArg::fkInt || a.Kind == TFormatArg::fkUInt)
          AppendUnsigned(text, AsUnsigned(a), 16, 2 * sizeof(void*));
        else
          Invalid();
        break;
      case 's':
        if (a.Kind != TFormatArg::fkString) Invalid();
        if (prec >= 0)
          text.assign(Utf8Prefix(a.Str, static_cast<size_t>(prec)));
        else
          text.assign(a.Str);
        break;
      default: {  // e f g n m
        double v;
        if (a.Kind == TFormatArg::fkFloat)
          v = a.Float;
        else if (a.Kind == TFormatArg::fkInt)
          v = static_cast<double>(a.Int);
        else if (a.Kind == TFormatArg::fkUInt)
          v = static_cast<double>(a.UInt);
        else
          Invalid();
        if (SpecialFloat(v, text)) break;
        int p = static_cast<int>(prec > cMaxFloatDigits ? cMaxFloatDigits : prec);
        switch (type) {
          case 'e':
            text = ExponentText(v, p < 0 ? 15 : p);
            break;
          case 'g':
            text = GeneralText(v, p < 0 ? 15 : p);
            break;
          default:  // f n m: fixed, in exponent form beyond 18 integer digits
            if (std::fabs(v) >= 1e18) {
              text = ExponentText(v, 15);
            } else {
              text = FixedText(v, p < 0 ? 2 : p);
              if (type != 'f') text = GroupThousands(text);
              if (type == 'm') {
                // Invariant currency form: "¤1,234.56", negative "(¤1,234.56)".
                if (!text.empty() && text[0] == '-')
                  text = "(\xC2\xA4" + text.substr(1) + ")";
                else
                  text = "\xC2\xA4" + text;
              }
            }
        }
      }
    }
    // Moved past the type letter only now, because Specifier needs it there for the errors raised
    // above.
    ++FPos;
    // Width counts characters, not bytes: ¤1.00 has 6 bytes but 5 characters, so width 8 adds 3
    // spaces. Text longer than the width is kept whole.
    size_t len = Utf8Length(text);
    if (width > 0 && static_cast<uint64_t>(width) > len) {
      size_t pad = static_cast<size_t>(width) - len;
      if (left) {
        Out.append(text);
        Out.append(pad, ' ');
      } else {
        Out.append(pad, ' ');
        Out.append(text);
      }
    } else {
      Out.append(text);
    }
  }

  std::string_view FFormat;
  const TFormatArg* FArgs;
  size_t FCount;
  size_t FArgIndex = 0;
  size_t FPos = 0;
  size_t FSpecStart = 0;
};

}  // namespace

std::string Format(std::string_view Format, std::initializer_list<TFormatArg> Args) {
  return TFormatter(Format, Args).Run();
}

// Callers such as the lists' Check go on to use the index after this call, so it must not return.
void RaiseListIndexError(int64_t Index) { throw EListError(SListIndexError, {Index}); }

}  // namespace tvx
