// String services of the run-time.
#include "core/RtlStrings.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

// ---------------------------------------------------------------------------------------------
// Trimming and ASCII case

namespace {

template <typename C>
std::basic_string_view<C> TrimView(std::basic_string_view<C> s, bool left, bool right) {
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && static_cast<uint32_t>(s[b]) <= 32) ++b;
  if (right)
    while (e > b && static_cast<uint32_t>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

template <typename C>
C AsciiUpper(C c) {
  return (c >= C('a') && c <= C('z')) ? static_cast<C>(c - 32) : c;
}
template <typename C>
C AsciiLower(C c) {
  return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c + 32) : c;
}

template <typename C, typename F>
std::basic_string<C> MapChars(std::basic_string_view<C> s, F f) {
  std::basic_string<C> r(s);
  for (C& c : r) c = f(c);
  return r;
}

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

template <typename C>
int CompareOrdinal(std::basic_string_view<C> a, std::basic_string_view<C> b, bool foldCase) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = static_cast<uint32_t>(foldCase ? AsciiUpper(a[i]) : a[i]);
    uint32_t y = static_cast<uint32_t>(foldCase ? AsciiUpper(b[i]) : b[i]);
    if constexpr (sizeof(C) == 1) {
      x &= 0xFF;
      y &= 0xFF;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return Sign(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
}

}  // namespace

std::string Trim(std::string_view s) { return std::string(TrimView(s, true, true)); }
std::string TrimLeft(std::string_view s) { return std::string(TrimView(s, true, false)); }
std::string TrimRight(std::string_view s) { return std::string(TrimView(s, false, true)); }
std::u16string Trim(std::u16string_view s) { return std::u16string(TrimView(s, true, true)); }
std::u16string TrimLeft(std::u16string_view s) { return std::u16string(TrimView(s, true, false)); }
std::u16string TrimRight(std::u16string_view s) {
  return std::u16string(TrimView(s, false, true));
}

std::string UpperCase(std::string_view s) { return MapChars(s, AsciiUpper<char>); }
std::string LowerCase(std::string_view s) { return MapChars(s, AsciiLower<char>); }
std::u16string UpperCase(std::u16string_view s) { return MapChars(s, AsciiUpper<char16_t>); }
std::u16string LowerCase(std::u16string_view s) { return MapChars(s, AsciiLower<char16_t>); }

int CompareStr(std::string_view s1, std::string_view s2) { return CompareOrdinal(s1, s2, false); }
int CompareText(std::string_view s1, std::string_view s2) { return CompareOrdinal(s1, s2, true); }
bool SameStr(std::string_view s1, std::string_view s2) { return s1 == s2; }
bool SameText(std::string_view s1, std::string_view s2) {
  return s1.size() == s2.size() && CompareOrdinal(s1, s2, true) == 0;
}
int CompareStr(std::u16string_view s1, std::u16string_view s2) {
  return CompareOrdinal(s1, s2, false);
}
int CompareText(std::u16string_view s1, std::u16string_view s2) {
  return CompareOrdinal(s1, s2, true);
}
bool SameText(std::u16string_view s1, std::u16string_view s2) {
  return s1.size() == s2.size() && CompareOrdinal(s1, s2, true) == 0;
}

// ---------------------------------------------------------------------------------------------
// Locale-aware comparison and case

namespace {

struct TRtlLocale {
  locale_t Locale = nullptr;
  std::string Name;
};

// A locale name from the environment for one category, "" when unset or empty.
std::string EnvLocaleName(const char* categoryVar) {
  for (const char* var : {"LC_ALL", categoryVar, "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

locale_t TryLocale(int mask, const std::string& name, locale_t base, std::string& used) {
  std::vector<std::string> names;
  if (!name.empty() && name != "C" && name != "POSIX") {
    names.push_back(name);
    size_t dot = name.find_first_of(".@");
    std::string stem = name.substr(0, dot);
    names.push_back(stem + ".UTF-8");
    names.push_back(stem + ".utf8");
  }
  names.push_back("C.UTF-8");
  names.push_back("C.utf8");
  names.push_back("C");
  for (const std::string& n : names) {
    locale_t l = newlocale(mask, n.c_str(), base);
    if (l != nullptr) {
      used = n;
      return l;
    }
  }
  return base;
}

const TRtlLocale& RtlLocale() {
  static const TRtlLocale locale = [] {
    TRtlLocale r;
    std::string ctypeName, collateName;
    locale_t l = TryLocale(LC_CTYPE_MASK, EnvLocaleName("LC_CTYPE"), nullptr, ctypeName);
    l = TryLocale(LC_COLLATE_MASK, EnvLocaleName("LC_COLLATE"), l, collateName);
    r.Locale = l;
    r.Name = ctypeName == collateName ? ctypeName : ctypeName + ";" + collateName;
    return r;
  }();
  return locale;
}

// Code points of a text as zero-terminated wchar_t; reused, so that a comparison allocates
// only while its buffers grow.
class TWideText {
 public:
  void Clear() { FBuf.assign(1, 0); }
  void Push(uint32_t cp) {
    FBuf.back() = static_cast<wchar_t>(cp);
    FBuf.push_back(0);
  }
  wchar_t* Data() { return FBuf.data(); }
  size_t Size() const { return FBuf.size() - 1; }

 private:
  std::vector<wchar_t> FBuf = std::vector<wchar_t>(1, 0);
};

// Decodes UTF-8; a malformed byte becomes U+DC00 + byte, so that distinct texts stay distinct.
void DecodeForCompare(std::string_view s, TWideText& out) {
  out.Clear();
  size_t i = 0, n = s.size();
  while (i < n) {
    uint32_t c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.Push(0xDC00 + c);
      ++i;
      continue;
    }
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      uint32_t cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.Push(0xDC00 + c);
      ++i;
      continue;
    }
    out.Push(cp);
    i += len;
  }
}

void DecodeForCompare(std::u16string_view s, TWideText& out) {
  out.Clear();
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      out.Push(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u));
      ++i;
    } else {
      out.Push(c);
    }
  }
}

void FoldUpper(TWideText& t, locale_t loc) {
  wchar_t* p = t.Data();
  for (size_t i = 0; i < t.Size(); ++i) p[i] = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(p[i]), loc));
}

// Collates two decoded texts; embedded zeros separate pieces compared one after another.
int CollateWide(TWideText& a, TWideText& b, locale_t loc) {
  const wchar_t* pa = a.Data();
  const wchar_t* pb = b.Data();
  const wchar_t* ea = pa + a.Size();
  const wchar_t* eb = pb + b.Size();
  for (;;) {
    int r = wcscoll_l(pa, pb, loc);
    if (r != 0) return r < 0 ? -1 : 1;
    size_t la = wcslen(pa), lb = wcslen(pb);
    pa += la;
    pb += lb;
    bool enda = pa >= ea, endb = pb >= eb;
    if (enda || endb) return enda == endb ? 0 : (enda ? -1 : 1);
    ++pa;  // skip the embedded zero
    ++pb;
  }
}

template <typename S>
int LocaleCompare(S s1, S s2, bool ignoreCase) {
  const TRtlLocale& l = RtlLocale();
  thread_local TWideText a, b;
  DecodeForCompare(s1, a);
  DecodeForCompare(s2, b);
  if (ignoreCase) {
    FoldUpper(a, l.Locale);
    FoldUpper(b, l.Locale);
  }
  return CollateWide(a, b, l.Locale);
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp >= 0xDC80 && cp <= 0xDCFF) {  // a malformed byte kept by DecodeForCompare
    out.push_back(static_cast<char>(cp - 0xDC00));
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string MapCase8(std::string_view s, bool upper) {
  locale_t loc = RtlLocale().Locale;
  TWideText t;
  DecodeForCompare(s, t);
  std::string out;
  out.reserve(s.size());
  const wchar_t* p = t.Data();
  for (size_t i = 0; i < t.Size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(p[i]);
    if (!(cp >= 0xDC80 && cp <= 0xDCFF))
      cp = static_cast<uint32_t>(upper ? towupper_l(static_cast<wint_t>(cp), loc)
                                       : towlower_l(static_cast<wint_t>(cp), loc));
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string MapCase16(std::u16string_view s, bool upper) {
  locale_t loc = RtlLocale().Locale;
  TWideText t;
  DecodeForCompare(s, t);
  std::u16string out;
  out.reserve(s.size());
  const wchar_t* p = t.Data();
  for (size_t i = 0; i < t.Size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(p[i]);
    bool lone = cp >= 0xD800 && cp <= 0xDFFF;
    if (!lone)
      cp = static_cast<uint32_t>(upper ? towupper_l(static_cast<wint_t>(cp), loc)
                                       : towlower_l(static_cast<wint_t>(cp), loc));
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

int AnsiCompareStr(std::string_view s1, std::string_view s2) {
  return LocaleCompare(s1, s2, false);
}
int AnsiCompareText(std::string_view s1, std::string_view s2) {
  return LocaleCompare(s1, s2, true);
}
bool AnsiSameStr(std::string_view s1, std::string_view s2) { return s1 == s2; }
bool AnsiSameText(std::string_view s1, std::string_view s2) {
  return s1 == s2 || LocaleCompare(s1, s2, true) == 0;
}
std::string AnsiUpperCase(std::string_view s) { return MapCase8(s, true); }
std::string AnsiLowerCase(std::string_view s) { return MapCase8(s, false); }
int WideCompareStr(std::u16string_view s1, std::u16string_view s2) {
  return LocaleCompare(s1, s2, false);
}
int WideCompareText(std::u16string_view s1, std::u16string_view s2) {
  return LocaleCompare(s1, s2, true);
}
bool WideSameStr(std::u16string_view s1, std::u16string_view s2) { return s1 == s2; }
bool WideSameText(std::u16string_view s1, std::u16string_view s2) {
  return s1 == s2 || LocaleCompare(s1, s2, true) == 0;
}
std::u16string WideUpperCase(std::u16string_view s) { return MapCase16(s, true); }
std::u16string WideLowerCase(std::u16string_view s) { return MapCase16(s, false); }
std::string RtlLocaleName() { return RtlLocale().Name; }

// ---------------------------------------------------------------------------------------------
// Substrings

int32_t Pos(std::string_view sub, std::string_view s) {
  if (sub.empty()) return 0;
  size_t p = s.find(sub);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

namespace {
template <typename C>
std::basic_string<C> CopyOf(std::basic_string_view<C> s, int64_t index, int64_t count) {
  if (index < 1) index = 1;
  if (count <= 0 || static_cast<uint64_t>(index) > s.size()) return {};
  size_t start = static_cast<size_t>(index - 1);
  size_t n = static_cast<size_t>(count);
  return std::basic_string<C>(s.substr(start, n));
}
}  // namespace

std::string Copy(std::string_view s, int64_t index, int64_t count) {
  return CopyOf(s, index, count);
}
std::u16string Copy(std::u16string_view s, int64_t index, int64_t count) {
  return CopyOf(s, index, count);
}

bool StartsStr(std::string_view prefix, std::string_view s) { return s.starts_with(prefix); }
bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}
bool EndsStr(std::string_view suffix, std::string_view s) { return s.ends_with(suffix); }
bool EndsText(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}
bool ContainsStr(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}
bool ContainsText(std::string_view s, std::string_view sub) {
  if (sub.empty()) return true;
  if (sub.size() > s.size()) return false;
  for (size_t i = 0; i + sub.size() <= s.size(); ++i)
    if (SameText(s.substr(i, sub.size()), sub)) return true;
  return false;
}

std::string QuotedStr(std::string_view s, char quote) {
  std::string r;
  r.reserve(s.size() + 2);
  r.push_back(quote);
  for (char c : s) {
    r.push_back(c);
    if (c == quote) r.push_back(quote);
  }
  r.push_back(quote);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Integer text

std::string IntToStr(int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string UIntToStr(uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string IntToHex(uint64_t value, int digits) {
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  std::string s(buf, r.ptr);
  for (char& c : s) c = AsciiUpper(c);
  if (digits > 64) digits = 64;
  if (digits > 0 && s.size() < static_cast<size_t>(digits))
    s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

namespace {

// Parses the text into a magnitude and a sign; false when it is no integer or the
// magnitude exceeds 64 bits.
bool ParseInteger(std::string_view s, bool& negative, uint64_t& magnitude, bool& hex) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  hex = false;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  }
  hex = base == 16;
  if (i >= s.size()) return false;
  const char* first = s.data() + i;
  const char* last = s.data() + s.size();
  if (*first == '+' || *first == '-') return false;
  auto r = std::from_chars(first, last, magnitude, base);
  return r.ec == std::errc() && r.ptr == last;
}

}  // namespace

bool TryStrToInt64(std::string_view s, int64_t& value) {
  bool negative, hex;
  uint64_t mag;
  if (!ParseInteger(s, negative, mag, hex)) return false;
  if (hex && !negative) {  // hex text may give the two's complement form
    value = static_cast<int64_t>(mag);
    return true;
  }
  if (negative) {
    if (mag > uint64_t{1} << 63) return false;
    value = mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
  } else {
    if (mag > static_cast<uint64_t>(INT64_MAX)) return false;
    value = static_cast<int64_t>(mag);
  }
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  bool negative, hex;
  uint64_t mag;
  if (!ParseInteger(s, negative, mag, hex)) return false;
  if (hex && !negative) {
    if (mag > 0xFFFFFFFFu) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(mag));
    return true;
  }
  if (negative) {
    if (mag > 0x80000000u) return false;
    value = static_cast<int32_t>(-static_cast<int64_t>(mag));
  } else {
    if (mag > 0x7FFFFFFFu) return false;
    value = static_cast<int32_t>(mag);
  }
  return true;
}

bool TryStrToUInt64(std::string_view s, uint64_t& value) {
  bool negative, hex;
  uint64_t mag;
  if (!ParseInteger(s, negative, mag, hex) || (negative && mag != 0)) return false;
  value = mag;
  return true;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(SInvalidInteger, {s});
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError(SInvalidInteger, {s});
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

}  // namespace tvx
