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

// Trims, recases, compares, slices and quotes 8-bit and UTF-16 text, and converts integers to and
// from text. The plain functions work on code units and fold ASCII letters only, while the Ansi
// and Wide comparisons and case mappings decode to code points and use one locale, chosen at first
// use and shared from then on. Malformed input is carried through decoding as surrogate values,
// which case mapping writes back unchanged. The integer parsers share one scanner and add their
// own range checks; the raising and defaulting forms wrap the Try forms.
template <typename C>
std::basic_string_view<C> TrimView(std::basic_string_view<C> S, bool Left, bool Right) {
  size_t b = 0, e = S.size();
  // Codes up to 32 count as blank, control characters included. Bytes from 0x80 up stay: where
  // char is signed they widen to huge unsigned values. A text of blanks alone ends with b equal to
  // e and gives an empty view.
  if (Left)
    while (b < e && static_cast<uint32_t>(S[b]) <= 32) ++b;
  if (Right)
    while (e > b && static_cast<uint32_t>(S[e - 1]) <= 32) --e;
  return S.substr(b, e - b);
}

// Bytes outside a to z pass unchanged, so UTF-8 sequences stay intact.
template <typename C>
C AsciiUpper(C AC) {
  return (AC >= C('a') && AC <= C('z')) ? static_cast<C>(AC - 32) : AC;
}
template <typename C>
C AsciiLower(C AC) {
  return (AC >= C('A') && AC <= C('Z')) ? static_cast<C>(AC + 32) : AC;
}

// Maps one unit to one unit, so the length never changes.
template <typename C, typename F>
std::basic_string<C> MapChars(std::basic_string_view<C> S, F AF) {
  std::basic_string<C> r(S);
  for (C& c : r) c = AF(c);
  return r;
}

int Sign(int64_t V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

// Orders by the first differing code unit, and by length when one text is a prefix of the other:
// "ab" comes before "abc". Folding goes to upper case, which matters for the characters between
// the two letter ranges: "_" (95) sorts before "a" (97) unfolded, but after it once "a" becomes
// "A" (65).
template <typename C>
int CompareOrdinal(std::basic_string_view<C> A, std::basic_string_view<C> B, bool FoldCase) {
  size_t n = A.size() < B.size() ? A.size() : B.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = static_cast<uint32_t>(FoldCase ? AsciiUpper(A[i]) : A[i]);
    uint32_t y = static_cast<uint32_t>(FoldCase ? AsciiUpper(B[i]) : B[i]);
    // Makes bytes compare as 0 to 255 whether char is signed or not; 0xE9 counts as 233.
    if constexpr (sizeof(C) == 1) {
      x &= 0xFF;
      y &= 0xFF;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // The sizes are subtracted as signed values, since a size_t difference would wrap instead of
  // going negative.
  return Sign(static_cast<int64_t>(A.size()) - static_cast<int64_t>(B.size()));
}

}  // namespace

std::string Trim(std::string_view S) { return std::string(TrimView(S, true, true)); }
std::string TrimLeft(std::string_view S) { return std::string(TrimView(S, true, false)); }
std::string TrimRight(std::string_view S) { return std::string(TrimView(S, false, true)); }
std::u16string Trim(std::u16string_view S) { return std::u16string(TrimView(S, true, true)); }
std::u16string TrimLeft(std::u16string_view S) { return std::u16string(TrimView(S, true, false)); }
std::u16string TrimRight(std::u16string_view S) { return std::u16string(TrimView(S, false, true)); }

std::string UpperCase(std::string_view S) { return MapChars(S, AsciiUpper<char>); }
std::string LowerCase(std::string_view S) { return MapChars(S, AsciiLower<char>); }
std::u16string UpperCase(std::u16string_view S) { return MapChars(S, AsciiUpper<char16_t>); }
std::u16string LowerCase(std::u16string_view S) { return MapChars(S, AsciiLower<char16_t>); }

int CompareStr(std::string_view S1, std::string_view S2) { return CompareOrdinal(S1, S2, false); }
int CompareText(std::string_view S1, std::string_view S2) { return CompareOrdinal(S1, S2, true); }
bool SameStr(std::string_view S1, std::string_view S2) { return S1 == S2; }
bool SameText(std::string_view S1, std::string_view S2) {
  // Folding keeps the length, so texts of different size are rejected without a scan.
  return S1.size() == S2.size() && CompareOrdinal(S1, S2, true) == 0;
}
int CompareStr(std::u16string_view S1, std::u16string_view S2) {
  return CompareOrdinal(S1, S2, false);
}
int CompareText(std::u16string_view S1, std::u16string_view S2) {
  return CompareOrdinal(S1, S2, true);
}
bool SameText(std::u16string_view S1, std::u16string_view S2) {
  return S1.size() == S2.size() && CompareOrdinal(S1, S2, true) == 0;
}

// ---------------------------------------------------------------------------------------------
// Locale-aware comparison and case

namespace {

struct TRtlLocale {
  locale_t Locale = nullptr;
  std::string Name;
};

// A locale name from the environment for one category, "" when unset or empty.
std::string EnvLocaleName(const char* CategoryVar) {
  // LC_ALL overrides the category's own variable, and LANG is the fallback, as POSIX orders them.
  // An empty variable counts as unset.
  for (const char* var : {"LC_ALL", CategoryVar, "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// Loads the first available candidate into the categories of Mask and reports its name in Used. A
// successful newlocale may change or free Base, so the caller must go on with the result alone; a
// failed one leaves Base usable for the next candidate. If none loads, Base comes back and Used is
// not set.
locale_t TryLocale(int Mask, const std::string& Name, locale_t Base, std::string& Used) {
  std::vector<std::string> names;
  if (!Name.empty() && Name != "C" && Name != "POSIX") {
    names.push_back(Name);
    // Cuts off the codeset and modifier, so "de_DE.ISO-8859-1@euro" also tries "de_DE.UTF-8".
    // Without either, the whole name is the stem.
    size_t dot = Name.find_first_of(".@");
    std::string stem = Name.substr(0, dot);
    names.push_back(stem + ".UTF-8");
    names.push_back(stem + ".utf8");
  }
  // Unset, "C" and "POSIX" names start here, so a UTF-8 character table is preferred over the
  // plain C one.
  names.push_back("C.UTF-8");
  names.push_back("C.utf8");
  names.push_back("C");
  for (const std::string& n : names) {
    locale_t l = newlocale(Mask, n.c_str(), Base);
    if (l != nullptr) {
      Used = n;
      return l;
    }
  }
  return Base;
}

const TRtlLocale& RtlLocale() {
  // A function-local static is initialised once, even with several threads arriving together.
  // Later changes to the environment therefore have no effect.
  static const TRtlLocale locale = [] {
    TRtlLocale r;
    std::string ctypeName, collateName;
    locale_t l = TryLocale(LC_CTYPE_MASK, EnvLocaleName("LC_CTYPE"), nullptr, ctypeName);
    // Passing the first locale as base yields one handle that carries both categories.
    l = TryLocale(LC_COLLATE_MASK, EnvLocaleName("LC_COLLATE"), l, collateName);
    r.Locale = l;
    // Two names joined by ";" show that character and collation categories came from different
    // locales.
    r.Name = ctypeName == collateName ? ctypeName : ctypeName + ";" + collateName;
    return r;
  }();
  return locale;
}

// Code points of a text as zero-terminated wchar_t; reused, so that a comparison allocates
// only while its buffers grow.
class TWideText {
 public:
  // The last element is always the zero terminator, which Size leaves out. Assigning keeps the
  // capacity for reuse.
  void Clear() { FBuf.assign(1, 0); }
  void Push(uint32_t Cp) {
    // Overwrites the old terminator and appends a new one. The append may move the buffer, so a
    // pointer from Data does not outlive a Push.
    FBuf.back() = static_cast<wchar_t>(Cp);
    FBuf.push_back(0);
  }
  wchar_t* Data() { return FBuf.data(); }
  size_t Size() const { return FBuf.size() - 1; }

 private:
  std::vector<wchar_t> FBuf = std::vector<wchar_t>(1, 0);
};

// Decodes UTF-8; a malformed byte becomes U+DC00 + byte, so that distinct texts stay distinct.
void DecodeForCompare(std::string_view S, TWideText& Out) {
  Out.Clear();
  size_t i = 0, n = S.size();
  while (i < n) {
    uint32_t c = static_cast<unsigned char>(S[i]);
    uint32_t cp;
    size_t len;
    // The lead byte gives the length and the top bits. 0xC0, 0xC1 and 0xF5 upward can start no
    // valid sequence and go to the malformed branch, as do stray continuation bytes.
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
      Out.Push(0xDC00 + c);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text is malformed, and the loop below then reads
    // nothing past it.
    bool ok = i + len <= n;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    for (size_t k = 1; ok && k < len; ++k) {
      uint32_t cc = static_cast<unsigned char>(S[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, encoded surrogates and values above 0x10FFFF. Surrogates must not
    // pass, as they would be mistaken for the markers of malformed bytes.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      // Steps over the lead byte alone, so what follows is decoded afresh: E2 41 gives U+DCE2 and
      // then "A".
      Out.Push(0xDC00 + c);
      ++i;
      continue;
    }
    Out.Push(cp);
    i += len;
  }
}

void DecodeForCompare(std::u16string_view S, TWideText& Out) {
  Out.Clear();
  for (size_t i = 0; i < S.size(); ++i) {
    uint32_t c = S[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. A lone surrogate is kept as it is.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 &&
        S[i + 1] <= 0xDFFF) {
      Out.Push(0x10000 + ((c - 0xD800) << 10) + (S[i + 1] - 0xDC00u));
      ++i;
    } else {
      Out.Push(c);
    }
  }
}

// Maps each wide character to exactly one other in place, so the length and the terminator stay as
// they were.
void FoldUpper(TWideText& T, locale_t Loc) {
  wchar_t* p = T.Data();
  for (size_t i = 0; i < T.Size(); ++i)
    p[i] = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(p[i]), Loc));
}

// Collates two decoded texts; embedded zeros separate pieces compared one after another.
int CollateWide(TWideText& A, TWideText& B, locale_t Loc) {
  const wchar_t* pa = A.Data();
  const wchar_t* pb = B.Data();
  const wchar_t* ea = pa + A.Size();
  const wchar_t* eb = pb + B.Size();
  for (;;) {
    // Stops at the first zero, which may be an embedded one; hence the loop over pieces.
    int r = wcscoll_l(pa, pb, Loc);
    if (r != 0) return r < 0 ? -1 : 1;
    // Pieces that collate as equal may still differ in length, so each pointer moves by its own.
    size_t la = wcslen(pa), lb = wcslen(pb);
    pa += la;
    pb += lb;
    bool enda = pa >= ea, endb = pb >= eb;
    // When just one text is used up, it is the smaller: "a" comes before "a", zero, "b".
    if (enda || endb) return enda == endb ? 0 : (enda ? -1 : 1);
    ++pa;  // skip the embedded zero
    ++pb;
  }
}

template <typename S>
int LocaleCompare(S S1, S S2, bool IgnoreCase) {
  const TRtlLocale& l = RtlLocale();
  // Buffers per thread let comparisons run in parallel without a lock; each decode clears its
  // buffer first.
  thread_local TWideText a, b;
  DecodeForCompare(S1, a);
  DecodeForCompare(S2, b);
  if (IgnoreCase) {
    FoldUpper(a, l.Locale);
    FoldUpper(b, l.Locale);
  }
  return CollateWide(a, b, l.Locale);
}

void AppendUtf8(std::string& Out, uint32_t Cp) {
  // Must come before the length branches, which would encode the marker as three bytes instead of
  // restoring the original one.
  if (Cp >= 0xDC80 && Cp <= 0xDCFF) {  // a malformed byte kept by DecodeForCompare
    Out.push_back(static_cast<char>(Cp - 0xDC00));
  } else if (Cp < 0x80) {
    Out.push_back(static_cast<char>(Cp));
  } else if (Cp < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  } else if (Cp < 0x10000) {
    Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xF0 | (Cp >> 18)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 12) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
  }
}

std::string MapCase8(std::string_view S, bool Upper) {
  locale_t loc = RtlLocale().Locale;
  TWideText t;
  DecodeForCompare(S, t);
  std::string out;
  // Only an estimate, as the mapped character may need a different number of bytes.
  out.reserve(S.size());
  const wchar_t* p = t.Data();
  for (size_t i = 0; i < t.Size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(p[i]);
    // Markers of malformed bytes skip the mapping so that AppendUtf8 can restore them.
    if (!(cp >= 0xDC80 && cp <= 0xDCFF))
      cp = static_cast<uint32_t>(Upper ? towupper_l(static_cast<wint_t>(cp), loc)
                                       : towlower_l(static_cast<wint_t>(cp), loc));
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string MapCase16(std::u16string_view S, bool Upper) {
  locale_t loc = RtlLocale().Locale;
  TWideText t;
  DecodeForCompare(S, t);
  std::u16string out;
  out.reserve(S.size());
  const wchar_t* p = t.Data();
  for (size_t i = 0; i < t.Size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(p[i]);
    // Valid pairs were joined while decoding, so a surrogate value here stood alone in the input
    // and is copied through unmapped.
    bool lone = cp >= 0xD800 && cp <= 0xDFFF;
    if (!lone)
      cp = static_cast<uint32_t>(Upper ? towupper_l(static_cast<wint_t>(cp), loc)
                                       : towlower_l(static_cast<wint_t>(cp), loc));
    // Splits into a pair again: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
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

int AnsiCompareStr(std::string_view S1, std::string_view S2) {
  return LocaleCompare(S1, S2, false);
}
int AnsiCompareText(std::string_view S1, std::string_view S2) {
  return LocaleCompare(S1, S2, true);
}
bool AnsiSameStr(std::string_view S1, std::string_view S2) { return S1 == S2; }
bool AnsiSameText(std::string_view S1, std::string_view S2) {
  // Identical bytes are settled without decoding or the locale; other texts are the same when they
  // collate as equal after folding.
  return S1 == S2 || LocaleCompare(S1, S2, true) == 0;
}
std::string AnsiUpperCase(std::string_view S) { return MapCase8(S, true); }
std::string AnsiLowerCase(std::string_view S) { return MapCase8(S, false); }
int WideCompareStr(std::u16string_view S1, std::u16string_view S2) {
  return LocaleCompare(S1, S2, false);
}
int WideCompareText(std::u16string_view S1, std::u16string_view S2) {
  return LocaleCompare(S1, S2, true);
}
bool WideSameStr(std::u16string_view S1, std::u16string_view S2) { return S1 == S2; }
bool WideSameText(std::u16string_view S1, std::u16string_view S2) {
  return S1 == S2 || LocaleCompare(S1, S2, true) == 0;
}
std::u16string WideUpperCase(std::u16string_view S) { return MapCase16(S, true); }
std::u16string WideLowerCase(std::u16string_view S) { return MapCase16(S, false); }
std::string RtlLocaleName() { return RtlLocale().Name; }

// ---------------------------------------------------------------------------------------------
// Substrings

int32_t Pos(std::string_view Sub, std::string_view S) {
  // Without this, find would report an empty Sub at the start and the result would be 1.
  if (Sub.empty()) return 0;
  size_t p = S.find(Sub);
  // Positions count from 1, which leaves 0 for "not found": "b" in "abc" gives 2.
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

namespace {
template <typename C>
std::basic_string<C> CopyOf(std::basic_string_view<C> S, int64_t Index, int64_t Count) {
  // An index below 1 moves to the start without shortening Count, so Copy("abc", -1, 2) gives
  // "ab".
  if (Index < 1) Index = 1;
  // Must precede substr, which throws when the start lies beyond the end.
  if (Count <= 0 || static_cast<uint64_t>(Index) > S.size()) return {};
  size_t start = static_cast<size_t>(Index - 1);
  size_t n = static_cast<size_t>(Count);
  // substr cuts an excessive count: Copy("hello", 4, 10) gives "lo".
  return std::basic_string<C>(S.substr(start, n));
}
}  // namespace

std::string Copy(std::string_view S, int64_t Index, int64_t Count) {
  return CopyOf(S, Index, Count);
}
std::u16string Copy(std::u16string_view S, int64_t Index, int64_t Count) {
  return CopyOf(S, Index, Count);
}

bool StartsStr(std::string_view Prefix, std::string_view S) { return S.starts_with(Prefix); }
bool StartsText(std::string_view Prefix, std::string_view S) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}
bool EndsStr(std::string_view Suffix, std::string_view S) { return S.ends_with(Suffix); }
bool EndsText(std::string_view Suffix, std::string_view S) {
  // The size test keeps the subtraction from wrapping when Suffix is longer than S.
  return S.size() >= Suffix.size() && SameText(S.substr(S.size() - Suffix.size()), Suffix);
}
bool ContainsStr(std::string_view S, std::string_view Sub) {
  return S.find(Sub) != std::string_view::npos;
}
bool ContainsText(std::string_view S, std::string_view Sub) {
  // An empty Sub counts as contained, although Pos answers 0 for it.
  if (Sub.empty()) return true;
  if (Sub.size() > S.size()) return false;
  for (size_t i = 0; i + Sub.size() <= S.size(); ++i)
    if (SameText(S.substr(i, Sub.size()), Sub)) return true;
  return false;
}

std::string QuotedStr(std::string_view S, char Quote) {
  std::string r;
  r.reserve(S.size() + 2);
  r.push_back(Quote);
  for (char c : S) {
    r.push_back(c);
    // Doubles a quote inside the text: it's becomes 'it''s' with the single quote.
    if (c == Quote) r.push_back(Quote);
  }
  r.push_back(Quote);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Integer text

std::string IntToStr(int64_t Value) {
  // The longest value, INT64_MIN, takes 20 characters. to_chars writes no terminator, so r.ptr
  // marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

std::string UIntToStr(uint64_t Value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

// Digits is a minimum width, capped at 64, and never cuts: 255 with 4 gives "00FF", 4096 with 2
// gives "1000".
std::string IntToHex(uint64_t Value, int Digits) {
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, Value, 16);
  std::string s(buf, r.ptr);
  for (char& c : s) c = AsciiUpper(c);
  if (Digits > 64) Digits = 64;
  if (Digits > 0 && s.size() < static_cast<size_t>(Digits))
    s.insert(0, static_cast<size_t>(Digits) - s.size(), '0');
  return s;
}

namespace {

// Parses the text into a magnitude and a sign; false when it is no integer or the
// magnitude exceeds 64 bits.
bool ParseInteger(std::string_view S, bool& Negative, uint64_t& Magnitude, bool& Hex) {
  size_t i = 0;
  while (i < S.size() && (S[i] == ' ' || S[i] == '\t')) ++i;
  Negative = false;
  if (i < S.size() && (S[i] == '-' || S[i] == '+')) {
    Negative = S[i] == '-';
    ++i;
  }
  int base = 10;
  Hex = false;
  // Hexadecimal is the one radix with prefixes here; "&" and "%" are refused as non-digits.
  if (i < S.size() && S[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < S.size() && (S[i] == 'x' || S[i] == 'X')) {
    base = 16;
    ++i;
  }
  Hex = base == 16;
  if (i >= S.size()) return false;
  const char* first = S.data() + i;
  const char* last = S.data() + S.size();
  // One sign at most, and before the prefix: "--5" and "$-5" fail.
  if (*first == '+' || *first == '-') return false;
  auto r = std::from_chars(first, last, Magnitude, base);
  // ec reports overflow or missing digits; requiring r.ptr at the end refuses trailing characters,
  // blanks included, as in "12 ".
  return r.ec == std::errc() && r.ptr == last;
}

}  // namespace

bool TryStrToInt64(std::string_view S, int64_t& Value) {
  bool negative, hex;
  uint64_t mag;
  if (!ParseInteger(S, negative, mag, hex)) return false;
  if (hex && !negative) {  // hex text may give the two's complement form
    Value = static_cast<int64_t>(mag);
    return true;
  }
  if (negative) {
    if (mag > uint64_t{1} << 63) return false;
    // 2^63 does not fit a positive int64, so it cannot be cast and negated and INT64_MIN is given
    // directly.
    Value = mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
  } else {
    if (mag > static_cast<uint64_t>(INT64_MAX)) return false;
    Value = static_cast<int64_t>(mag);
  }
  return true;
}

bool TryStrToInt(std::string_view S, int32_t& Value) {
  bool negative, hex;
  uint64_t mag;
  if (!ParseInteger(S, negative, mag, hex)) return false;
  if (hex && !negative) {
    // Hexadecimal text may fill all 32 bits, so "$FFFFFFFF" gives -1, while decimal "4294967295"
    // fails below.
    if (mag > 0xFFFFFFFFu) return false;
    Value = static_cast<int32_t>(static_cast<uint32_t>(mag));
    return true;
  }
  if (negative) {
    if (mag > 0x80000000u) return false;
    // Negated in 64 bits, where 2147483648 still fits, before narrowing to INT32_MIN.
    Value = static_cast<int32_t>(-static_cast<int64_t>(mag));
  } else {
    if (mag > 0x7FFFFFFFu) return false;
    Value = static_cast<int32_t>(mag);
  }
  return true;
}

bool TryStrToUInt64(std::string_view S, uint64_t& Value) {
  bool negative, hex;
  uint64_t mag;
  // "-0" passes as zero; any other negative text is refused, hexadecimal included.
  if (!ParseInteger(S, negative, mag, hex) || (negative && mag != 0)) return false;
  Value = mag;
  return true;
}

int32_t StrToInt(std::string_view S) {
  int32_t v;
  // v is unset after a failure, so the raise must come before its use.
  if (!TryStrToInt(S, v)) throw EConvertError(SInvalidInteger, {S});
  return v;
}

int64_t StrToInt64(std::string_view S) {
  int64_t v;
  if (!TryStrToInt64(S, v)) throw EConvertError(SInvalidInteger, {S});
  return v;
}

int32_t StrToIntDef(std::string_view S, int32_t Def) {
  int32_t v;
  // Def stands in for numbers out of range as well as for malformed text.
  return TryStrToInt(S, v) ? v : Def;
}

int64_t StrToInt64Def(std::string_view S, int64_t Def) {
  int64_t v;
  return TryStrToInt64(S, v) ? v : Def;
}

}  // namespace tvx
