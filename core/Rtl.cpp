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

struct TStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct TResRegistry {
  std::shared_mutex Lock;
  std::unordered_map<std::string, std::string, TStringHash, std::equal_to<>> Texts;
};

// Set once any text was replaced; until then ResText needs no lock.
std::atomic<bool> GAnyResReplaced{false};

TResRegistry& ResRegistry() {
  static TResRegistry registry;
  return registry;
}

}  // namespace

std::string ResText(const TResString& res) {
  if (GAnyResReplaced.load(std::memory_order_acquire)) {
    TResRegistry& reg = ResRegistry();
    std::shared_lock lock(reg.Lock);
    auto it = reg.Texts.find(std::string_view(res.Name ? res.Name : ""));
    if (it != reg.Texts.end()) return it->second;
  }
  return res.Default ? std::string(res.Default) : std::string();
}

void ReplaceResText(std::string_view name, std::string text) {
  TResRegistry& reg = ResRegistry();
  std::unique_lock lock(reg.Lock);
  if (text.empty()) {
    auto it = reg.Texts.find(name);
    if (it != reg.Texts.end()) reg.Texts.erase(it);
    return;
  }
  auto it = reg.Texts.find(name);
  if (it != reg.Texts.end())
    it->second = std::move(text);
  else
    reg.Texts.emplace(std::string(name), std::move(text));
  GAnyResReplaced.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Format

namespace {

constexpr int CMaxFloatDigits = 18;

[[noreturn]] void RaiseFormat(const TResString& res, std::string_view specifier) {
  std::string msg = ResText(res);
  std::string out;
  size_t pos = msg.find("%s");
  if (pos == std::string::npos) {
    out = msg;
  } else {
    out.assign(msg, 0, pos);
    out.append(specifier);
    out.append(msg, pos + 2);
  }
  throw EConvertError(std::move(out));
}

// Characters (code points) of UTF-8 text.
size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first count characters of UTF-8 text.
std::string_view Utf8Prefix(std::string_view s, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == count) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

void AppendUnsigned(std::string& out, uint64_t v, int base, int minDigits) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  size_t len = static_cast<size_t>(res.ptr - buf);
  if (base == 16)
    for (size_t i = 0; i < len; ++i)
      if (buf[i] >= 'a' && buf[i] <= 'f') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
  if (minDigits > 0 && static_cast<size_t>(minDigits) > len)
    out.append(static_cast<size_t>(minDigits) - len, '0');
  out.append(buf, len);
}

// The unsigned view of an integer argument in its own byte size.
uint64_t AsUnsigned(const TFormatArg& a) {
  if (a.Kind == TFormatArg::fkUInt) return a.UInt;
  uint64_t v = static_cast<uint64_t>(a.Int);
  if (a.Size > 0 && a.Size < 8) v &= (uint64_t{1} << (a.Size * 8)) - 1;
  return v;
}

// Inserts "," every three digits into the integer part of a plain decimal text.
std::string GroupThousands(std::string_view text) {
  size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
  size_t intEnd = text.find('.');
  if (intEnd == std::string_view::npos) intEnd = text.size();
  std::string out(text.substr(0, start));
  size_t digits = intEnd - start;
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) out.push_back(',');
    out.push_back(text[start + i]);
  }
  out.append(text.substr(intEnd));
  return out;
}

// Drops the minus sign of a text whose digits are all zero ("-0.00" -> "0.00").
void DropNegativeZero(std::string& s) {
  if (s.empty() || s[0] != '-') return;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] >= '1' && s[i] <= '9') return;
  s.erase(0, 1);
}

std::string FixedText(double v, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s(buf, res.ptr);
  DropNegativeZero(s);
  return s;
}

// The significant digits of v rounded to precision digits and its decimal exponent, so that
// v ~ d1.d2d3... * 10^exp.
void ScientificParts(double v, int precision, std::string& digits, int& exp, bool& negative) {
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  exp = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
}

void AppendExponent(std::string& out, int exp, bool forceSign, int minDigits) {
  out.push_back('E');
  if (exp < 0)
    out.push_back('-');
  else if (forceSign)
    out.push_back('+');
  AppendUnsigned(out, static_cast<uint64_t>(exp < 0 ? -static_cast<int64_t>(exp) : exp), 10,
                 minDigits);
}

// "-d.ddd...E+ddd" with precision digits in all.
std::string ExponentText(double v, int precision) {
  if (precision < 1) precision = 1;
  if (precision > CMaxFloatDigits) precision = CMaxFloatDigits;
  std::string digits;
  int exp = 0;
  bool negative = false;
  ScientificParts(v, precision, digits, exp, negative);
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
std::string GeneralText(double v, int precision) {
  if (precision < 1 || precision > 15) precision = 15;
  if (v == 0) return "0";
  std::string digits;
  int exp = 0;
  bool negative = false;
  ScientificParts(v, precision, digits, exp, negative);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  if (negative) out.push_back('-');
  if (exp >= -5 && exp < precision) {
    if (exp < 0) {
      out.append("0.");
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits);
    } else {
      size_t intDigits = static_cast<size_t>(exp) + 1;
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

bool SpecialFloat(double v, std::string& out) {
  if (std::isnan(v)) {
    out = "NAN";
    return true;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-INF" : "INF";
    return true;
  }
  return false;
}

class TFormatter {
 public:
  TFormatter(std::string_view format, std::initializer_list<TFormatArg> args)
      : FFormat(format), FArgs(args.begin()), FCount(args.size()) {}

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
      if (v < 100000000) v = v * 10 + (FFormat[FPos] - '0');
      ++FPos;
    }
    if (FPos == start) return std::nullopt;
    return v;
  }

  void Conversion(std::string& out) {
    bool left = false;
    std::optional<int64_t> n = ReadNumber();
    if (n && FPos < FFormat.size() && FFormat[FPos] == ':') {
      ++FPos;
      if (*n < 0) Invalid();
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
    constexpr int64_t CMaxWidth = 1 << 20;
    if (width < 0 && n) {  // a negative "*" width aligns left, as in C
      left = true;
      width = -width;
    }
    if (width > CMaxWidth) width = CMaxWidth;
    int64_t prec = -1;
    if (FPos < FFormat.size() && FFormat[FPos] == '.') {
      ++FPos;
      std::optional<int64_t> p = ReadNumber();
      prec = p ? *p : 0;
      if (prec < 0) prec = -1;
    }
    if (FPos >= FFormat.size()) Invalid();
    char type = FFormat[FPos];
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    std::string text;
    switch (type) {
      case 'd': case 'u': case 'x': case 'p':
      case 'e': case 'f': case 'g': case 'n': case 'm': case 's':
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
          uint64_t mag = a.Int < 0 ? uint64_t{0} - static_cast<uint64_t>(a.Int)
                                   : static_cast<uint64_t>(a.Int);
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
        int p = static_cast<int>(prec > CMaxFloatDigits ? CMaxFloatDigits : prec);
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
    ++FPos;
    size_t len = Utf8Length(text);
    if (width > 0 && static_cast<uint64_t>(width) > len) {
      size_t pad = static_cast<size_t>(width) - len;
      if (left) {
        out.append(text);
        out.append(pad, ' ');
      } else {
        out.append(pad, ' ');
        out.append(text);
      }
    } else {
      out.append(text);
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

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args) {
  return TFormatter(format, args).Run();
}

void RaiseListIndexError(int64_t index) { throw EListError(SListIndexError, {index}); }

}  // namespace tvx
