// UTF-8 and UTF-16 conversions, bounded-buffer copies and the ANSI code page of the locale.
#include "core/QVFunctionsEncoding.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/QVCodePageConverter.h"

namespace tvx {

namespace {

inline bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C <= 0xDFFF; }
inline bool IsContinuation(unsigned char B) { return (B & 0xC0) == 0x80; }

// Length of the UTF-16 character at W[i]: 2 for a surrogate pair, else 1.
inline size_t Utf16CharLen(const char16_t* W, size_t I, size_t N) {
  return (IsHighSurrogate(W[I]) && I + 1 < N && IsLowSurrogate(W[I + 1])) ? 2 : 1;
}

// UTF-8 byte count of the UTF-16 character of `units` code units starting at W.
inline size_t Utf8CharBytes(const char16_t* W, size_t Units) {
  if (Units == 2) return 4;
  char16_t c = W[0];
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c <= 0xDFFF) return 0;  // unpaired surrogate: no bytes
  return 3;
}

// Writes the UTF-8 bytes of one character (as measured by Utf8CharBytes) to D.
inline void PutUtf8Char(char* D, const char16_t* W, size_t Units) {
  auto* d = reinterpret_cast<unsigned char*>(D);
  if (Units == 2) {
    uint32_t cp = 0x10000 + ((uint32_t(W[0]) - 0xD800) << 10) + (uint32_t(W[1]) - 0xDC00);
    d[0] = uint8_t(0xF0 | (cp >> 18));
    d[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
    d[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    d[3] = uint8_t(0x80 | (cp & 0x3F));
    return;
  }
  char16_t c = W[0];
  if (c < 0x80) {
    d[0] = uint8_t(c);
  } else if (c < 0x800) {
    d[0] = uint8_t(0xC0 | (c >> 6));
    d[1] = uint8_t(0x80 | (c & 0x3F));
  } else if (!(c >= 0xD800 && c <= 0xDFFF)) {
    d[0] = uint8_t(0xE0 | (c >> 12));
    d[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    d[2] = uint8_t(0x80 | (c & 0x3F));
  }
}

// Decodes the UTF-8 character at P (n bytes available, n >= 1) into one or two units; returns
// the bytes consumed. Malformed forms give one "?".
inline size_t DecodeUtf8Char(const unsigned char* P, size_t N, char16_t Out[2], int& Units) {
  unsigned char b = P[0];
  Units = 1;
  if (b < 0x80) {
    Out[0] = b;
    return 1;
  }
  Out[0] = u'?';
  size_t len;
  uint32_t cp;
  if (b < 0xC0) return 1;  // stray continuation byte
  if (b < 0xE0) {
    len = 2;
    cp = b & 0x1F;
  } else if (b < 0xF0) {
    len = 3;
    cp = b & 0x0F;
  } else if (b < 0xF8) {
    len = 4;
    cp = b & 0x07;
  } else if (b < 0xFC) {
    len = 5;
    cp = 0;
  } else if (b < 0xFE) {
    len = 6;
    cp = 0;
  } else if (b == 0xFE) {
    len = 7;
    cp = 0;
  } else {
    return 1;
  }
  size_t k = 1;
  while (k < len && k < N && IsContinuation(P[k])) {
    cp = (cp << 6) | (P[k] & 0x3F);
    ++k;
  }
  if (k < len || len > 4) return k;  // cut short, or a 5- to 7-byte form
  switch (len) {
    case 2:
      if (cp < 0x80) return k;
      break;
    case 3:
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0xFFFD) return k;
      break;
    default:
      if (cp < 0x10000 || cp > 0x10FFFF) return k;
      cp -= 0x10000;
      Out[0] = char16_t(0xD800 + (cp >> 10));
      Out[1] = char16_t(0xDC00 + (cp & 0x3FF));
      Units = 2;
      return k;
  }
  Out[0] = char16_t(cp);
  return k;
}

size_t Utf16UnitsNeeded(const unsigned char* P, size_t N) {
  size_t units = 0;
  char16_t tmp[2];
  int u;
  for (size_t i = 0; i < N;) {
    i += DecodeUtf8Char(P + i, N - i, tmp, u);
    units += size_t(u);
  }
  return units;
}

// Decodes P[0..n) into D while whole characters fit in Max units; Consumed gets the bytes
// decoded. Returns the units written.
uint32_t DecodeBounded(char16_t* D, uint32_t Max, const unsigned char* P, size_t N,
                       size_t& Consumed) {
  uint32_t w = 0;
  char16_t tmp[2];
  int u;
  size_t i = 0;
  while (i < N) {
    size_t k = DecodeUtf8Char(P + i, N - i, tmp, u);
    if (w + uint32_t(u) > Max) break;
    D[w++] = tmp[0];
    if (u == 2) D[w++] = tmp[1];
    i += k;
  }
  Consumed = i;
  return w;
}

// Encodes W[0..n) into D while whole characters fit in Limit bytes; Consumed gets the code
// units encoded. Returns the bytes written (no terminator).
uint32_t EncodeBounded(char* D, uint32_t Limit, const char16_t* W, size_t N, size_t& Consumed) {
  uint32_t w = 0;
  size_t i = 0;
  while (i < N) {
    size_t units = Utf16CharLen(W, i, N);
    size_t nb = Utf8CharBytes(W + i, units);
    if (w + nb > Limit) break;
    PutUtf8Char(D + w, W + i, units);
    w += uint32_t(nb);
    i += units;
  }
  Consumed = i;
  return w;
}

inline uint64_t Swap16x4(uint64_t X) {
  return ((X & 0x00FF00FF00FF00FFull) << 8) | ((X >> 8) & 0x00FF00FF00FF00FFull);
}
inline uint32_t Swap16x2(uint32_t X) { return ((X & 0x00FF00FFu) << 8) | ((X >> 8) & 0x00FF00FFu); }

const char* LocaleEnvironment() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return nullptr;
}

struct TLocaleEntry {
  const char* Key;
  int32_t CodePage;
};

// clang-format off
constexpr TLocaleEntry cLocaleCodePages[] = {
    {"ar", 1256},      {"az-cyrl", 1251}, {"az-latn", 1254}, {"be", 1251},      {"bg", 1251},
    {"cs", 1250},      {"el", 1253},      {"et", 1257},      {"fa", 1256},      {"he", 1255},
    {"hr", 1250},      {"hu", 1250},      {"ja", 932},       {"kk", 1251},      {"ko", 949},
    {"lt", 1257},      {"lv", 1257},      {"mk", 1251},      {"pa-arab", 1256}, {"pl", 1250},
    {"ro", 1250},      {"ru", 1251},      {"sk", 1250},      {"sl", 1250},      {"sq", 1250},
    {"sr-cyrl", 1251}, {"sr-latn", 1250}, {"th", 874},       {"tr", 1254},      {"uk", 1251},
    {"ur", 1256},      {"uz-arab", 1256}, {"uz-cyrl", 1251}, {"uz-latn", 1254}, {"vi", 1258},
};
// clang-format on

// clang-format off
constexpr TLocaleEntry cChineseCodePages[] = {
    {"zh_cn", 936}, {"zh_hk", 950}, {"zh-hans_hk", 936}, {"zh_mo", 950},
    {"zh-hans_mo", 936}, {"zh_sg", 936}, {"zh_tw", 950},
};
// clang-format on

}  // namespace

std::string EncodeUtf8(std::u16string_view W) {
  std::string r;
  r.resize(W.size() * 3);
  size_t w = 0;
  const char16_t* p = W.data();
  size_t n = W.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      r[w++] = char(p[i++]);
      continue;
    }
    size_t units = Utf16CharLen(p, i, n);
    PutUtf8Char(r.data() + w, p + i, units);
    w += Utf8CharBytes(p + i, units);
    i += units;
  }
  r.resize(w);
  return r;
}

std::u16string DecodeUtf8(std::string_view S) {
  std::u16string r;
  r.resize(S.size());
  auto* p = reinterpret_cast<const unsigned char*>(S.data());
  size_t n = S.size();
  size_t w = 0;
  char16_t tmp[2];
  int u;
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      r[w++] = p[i++];
      continue;
    }
    i += DecodeUtf8Char(p + i, n - i, tmp, u);
    r[w++] = tmp[0];
    if (u == 2) r[w++] = tmp[1];  // four bytes gave two units: never outgrows S.size()
  }
  r.resize(w);
  return r;
}

size_t Utf8CharStep(const char* P, size_t N, int& Units) {
  char16_t tmp[2];
  return DecodeUtf8Char(reinterpret_cast<const unsigned char*>(P), N, tmp, Units);
}

size_t Utf16CharStep(const char16_t* W, size_t N, size_t& Utf8Bytes) {
  const size_t units = Utf16CharLen(W, 0, N);
  Utf8Bytes = Utf8CharBytes(W, units);
  return units;
}

std::string AnsiToUtf8(std::string_view S) {
  if (S.empty()) return {};
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(S.data()), S.size());
  return EncodeUtf8(GetLocaleTextEncoding().GetChars(bytes, 0, int32_t(bytes.size())));
}

std::string Utf8ToAnsi(std::string_view S) {
  if (S.empty()) return {};
  return GetLocaleTextEncoding().GetByteString(DecodeUtf8(S));
}

uint32_t UnicodeToUtf8Buffer(char* Dest, uint32_t MaxDestBytes, const char16_t* Source,
                             uint32_t SourceChars) {
  if (Source == nullptr || Dest == nullptr || MaxDestBytes == 0) return 0;
  size_t consumed;
  // One byte stays free for the terminator.
  uint32_t w = EncodeBounded(Dest, MaxDestBytes - 1, Source, SourceChars, consumed);
  Dest[w] = '\0';
  return w + 1;
}

uint32_t UnicodeToUtf8Safe(char* Dest, uint32_t MaxDestBytes, const char16_t* Source,
                           uint32_t SourceChars) {
  if (Source == nullptr || SourceChars == 0) return 0;
  if (Dest == nullptr) {
    uint64_t total = 0;
    for (size_t i = 0; i < SourceChars;) {
      size_t units = Utf16CharLen(Source, i, SourceChars);
      total += Utf8CharBytes(Source + i, units);
      i += units;
    }
    return uint32_t(total);
  }
  if (MaxDestBytes == 0) return 0;
  // The last character is the unit: a surrogate pair stays whole.
  uint32_t lastUnits = (SourceChars >= 2 && IsHighSurrogate(Source[SourceChars - 2]) &&
                        IsLowSurrogate(Source[SourceChars - 1]))
                           ? 2
                           : 1;
  uint32_t head = SourceChars - lastUnits;
  // The head as UnicodeToUtf8Buffer converts it: one byte stays free, so "?" always fits.
  size_t consumed = 0;
  uint32_t w = EncodeBounded(Dest, MaxDestBytes - 1, Source, head, consumed);
  // A head cut short ends the text with "?"; the last character never follows a gap.
  if (consumed < head) {
    Dest[w++] = '?';
    return w;
  }
  uint32_t remain = MaxDestBytes - w;
  const char16_t* last = Source + head;
  size_t nb = Utf8CharBytes(last, lastUnits);
  if (nb <= remain) {
    PutUtf8Char(Dest + w, last, lastUnits);
    w += uint32_t(nb);
  } else if (remain >= 1) {
    Dest[w++] = '?';
  }
  return w;
}

uint32_t Utf8ToUnicodeSafe(char16_t* Dest, uint32_t MaxDestChars, const char* Source,
                           uint32_t SourceBytes) {
  if (Source == nullptr || SourceBytes == 0) return 0;
  auto* p = reinterpret_cast<const unsigned char*>(Source);
  if (Dest == nullptr) return uint32_t(Utf16UnitsNeeded(p, SourceBytes));
  if (MaxDestChars == 0) return 0;
  int32_t start = Utf8LastCharStart(Source, int32_t(SourceBytes));
  size_t consumed = 0;
  uint32_t w = DecodeBounded(Dest, MaxDestChars, p, size_t(start), consumed);
  // A head cut short ends the text with "?" while room remains; the last character never
  // follows a gap.
  if (consumed < size_t(start)) {
    if (w < MaxDestChars) Dest[w++] = u'?';
    return w;
  }
  // The last character, stored whole when it fits, else as "?" while room remains.
  char16_t tmp[2];
  int u;
  for (size_t i = size_t(start); i < SourceBytes && w < MaxDestChars;) {
    i += DecodeUtf8Char(p + i, SourceBytes - i, tmp, u);
    if (w + uint32_t(u) <= MaxDestChars) {
      Dest[w++] = tmp[0];
      if (u == 2) Dest[w++] = tmp[1];
    } else {
      Dest[w++] = u'?';
    }
  }
  return w;
}

int32_t Utf8LastCharStart(const char* P, int32_t Len) {
  if (P == nullptr || Len <= 0) return -1;
  auto* p = reinterpret_cast<const unsigned char*>(P);
  int32_t stop = Len > 6 ? Len - 6 : 0;
  for (int32_t i = Len - 1; i >= stop; --i)
    if (!IsContinuation(p[i])) return i;
  return Len - 1;
}

int32_t Utf8IncompleteTail(const char* P, int32_t Len) {
  if (P == nullptr || Len <= 0) return 0;
  auto* p = reinterpret_cast<const unsigned char*>(P);
  int32_t stop = Len > 6 ? Len - 6 : 0;
  for (int32_t i = Len - 1; i >= stop; --i) {
    unsigned char b = p[i];
    if (IsContinuation(b)) continue;
    if ((b & 0xC0) != 0xC0) return 0;  // ASCII
    int32_t seq = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 0;
    int32_t have = Len - i;
    return seq > have ? have : 0;
  }
  return 0;
}

void SwapByteOrder16Copy(const void* Src, void* Dst, size_t ByteCount) {
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  size_t i = 0;
  for (; i + 8 <= ByteCount; i += 8) {
    uint64_t x;
    std::memcpy(&x, s + i, 8);
    x = Swap16x4(x);
    std::memcpy(d + i, &x, 8);
  }
  if (i + 4 <= ByteCount) {
    uint32_t x;
    std::memcpy(&x, s + i, 4);
    x = Swap16x2(x);
    std::memcpy(d + i, &x, 4);
    i += 4;
  }
  if (i + 2 <= ByteCount) {
    uint8_t a = s[i], b = s[i + 1];
    d[i] = b;
    d[i + 1] = a;
    i += 2;
  }
  if (i < ByteCount && d != s) d[i] = s[i];
}

void SwapByteOrder16(void* P, size_t ByteCount) { SwapByteOrder16Copy(P, P, ByteCount); }

std::string GetLocaleName() {
  const char* v = LocaleEnvironment();
  if (v == nullptr) return "en_US";
  std::string name(v);
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    name.resize(dot);
    name += ".utf8";
  }
  return name;
}

int32_t GetCodePageForLocale(std::string_view LocaleName) {
  std::string name(LocaleName);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The code set and the modifier never choose the code page.
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  if (name.empty()) return 1252;
  if (name[0] == 'z') {
    for (const auto& e : cChineseCodePages)
      if (name == e.Key) return e.CodePage;
    return (name.size() >= 2 && name[1] == 'h') ? 936 : 1252;
  }
  std::string_view key(name);
  key = key.substr(0, key.find('_'));
  for (const auto& e : cLocaleCodePages)
    if (key == e.Key) return e.CodePage;
  return 1252;
}

int32_t GetLocaleCodePage() { return GetCodePageForLocale(GetLocaleName()); }

TCodePageConverter& GetLocaleTextEncoding() {
  static const std::unique_ptr<TCodePageConverter> converter = [] {
    int32_t cp = GetLocaleCodePage();
    try {
      return std::make_unique<TCodePageConverter>(cp);
    } catch (const EEncodingError&) {
      // A platform without that conversion: fall back to the Western code page.
      return std::make_unique<TCodePageConverter>(1252);
    }
  }();
  return *converter;
}

}  // namespace tvx
