// String helpers and the lookup3 hash.
#include "core/QVFunctionsStr.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "core/RtlStrings.h"

namespace tvx {

using namespace QVFunctionsStrConsts;

namespace {

// Bytes of the UTF-8 character at S[i] (0-based): the lead byte and the continuation bytes
// that follow it, up to the length the lead byte announces; 1 for any other byte.
size_t Utf8CharBytes(std::string_view S, size_t I) {
  auto c = static_cast<unsigned char>(S[I]);
  size_t len = 1;
  // C0, C1 and F5 upwards cannot begin valid UTF-8, so they keep length 1, as does a stray
  // continuation byte.
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4;
  // The result can be shorter than announced: E2 82 at the end of S gives 2, and E2 followed by
  // "A" gives 1. It is at least 1, so loops that step by it always advance.
  size_t n = 1;
  while (n < len && I + n < S.size() && (static_cast<unsigned char>(S[I + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::string LeftStr(std::string_view S, int64_t N) {
  // N counts bytes, so the cut can fall inside a multi-byte character. An N beyond the end yields
  // all of S.
  if (N <= 0) return {};
  return std::string(S.substr(0, static_cast<size_t>(N)));
}

std::string RightStr(std::string_view S, int64_t N) {
  // The start position is 1-based: 5 bytes and N = 2 give 5 - 2 + 1 = 4, the last two bytes.
  return Copy(S, static_cast<int64_t>(S.size()) - N + 1, N);
}

int32_t PosEx(std::string_view SubStr, std::string_view S, int32_t Offset) {
  if (Offset < 1) throw EArgumentOutOfRangeException(SInvalidPosExOffset, {Offset});
  if (SubStr.empty() || static_cast<size_t>(Offset) > S.size()) return 0;
  // The search starts at Offset but the result counts from the start of S: "b" in "abcabc" with
  // Offset 3 is found at index 4 and returned as 5.
  size_t p = S.find(SubStr, static_cast<size_t>(Offset - 1));
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p + 1);
}

// 1. R is the quoted text at the start of S (doubled quotes give one; without a closing
//    quote, everything to the end); '' when S does not begin with Quote.
// 2. R not empty and characters follow the closing quote: R.
// 3. Otherwise S not empty and not both beginning and ending with Quote: S unchanged.
// 4. Otherwise R.
std::string DequotedStr(std::string_view S, char Quote) {
  std::string r;
  bool closed = false;
  size_t after = S.size();
  if (!S.empty() && S[0] == Quote) {
    size_t i = 1;
    while (i < S.size()) {
      if (S[i] == Quote) {
        // A doubled quote is tested before a closing one, so 'a''b' gives a'b instead of ending
        // after the a.
        if (i + 1 < S.size() && S[i + 1] == Quote) {
          r.push_back(Quote);
          i += 2;
          continue;
        }
        closed = true;
        after = i + 1;
        break;
      }
      r.push_back(S[i]);
      ++i;
    }
  }
  if (!r.empty() && closed && after < S.size()) return r;
  // Reached with an empty R, an unclosed quote or nothing after the closing one. An unclosed 'abc
  // therefore comes back whole, with its opening quote, while 'abc' goes on to return abc.
  if (!S.empty() && !(S.front() == Quote && S.back() == Quote)) return std::string(S);
  return r;
}

int32_t IndexStr(std::string_view S, std::span<const std::string> Values) {
  // The match is exact and case-sensitive, and the first of several equal values wins.
  for (size_t i = 0; i < Values.size(); ++i)
    if (Values[i] == S) return static_cast<int32_t>(i);
  return -1;
}

int32_t IndexStr(std::string_view S, std::initializer_list<std::string_view> Values) {
  int32_t i = 0;
  for (std::string_view v : Values) {
    if (v == S) return i;
    ++i;
  }
  return -1;
}

// Index is 1-based and counts bytes. From the last character the result is S.size() + 1, which a
// further call rejects, so a loop must test the end before it calls again.
int32_t NextCharIndex(std::string_view S, int32_t Index) {
  if (Index < 1 || static_cast<size_t>(Index) > S.size())
    throw EAssertionFailed(QVFunctionsUnit, Format(ResText(SInvalidCharIndex),
                                                   {Index, static_cast<int64_t>(S.size())}));
  // 8-bit strings hold UTF-8, a multi-byte code page: step over a whole sequence. Only
  // continuation bytes that are present belong to it, so a malformed lead byte never swallows
  // the characters after it.
  return Index + static_cast<int32_t>(Utf8CharBytes(S, static_cast<size_t>(Index - 1)));
}

void AnsiStringOfChar(std::string& S, char C, int32_t Count) {
  S.assign(Count > 0 ? static_cast<size_t>(Count) : 0, C);
}

std::u16string WideStringOfChar(char16_t C, int32_t Count) {
  return std::u16string(Count > 0 ? static_cast<size_t>(Count) : 0, C);
}

bool CharInSet(char C, const TSysCharSet& Set) { return Set.Contains(C); }

bool CharInSet(char16_t C, const TSysCharSet& Set) {
  // The range test must come before the narrowing cast, which would otherwise turn U+0141 into
  // 0x41 and match it as "A".
  return C < 256 && Set.Contains(static_cast<char>(C));
}

bool CharInString(char C, std::string_view S) { return S.find(C) != std::string_view::npos; }

// Each delimiter ends a part, even an empty one: "a,,b" split at "," gives "a", "" and "b", and a
// trailing delimiter adds a final "". An empty S gives no parts at all. Parts is cleared first, so
// S must not view a string held in it.
void SplitString(std::vector<std::string>& Parts, std::string_view S, std::string_view Delimiters) {
  Parts.clear();
  if (S.empty()) return;
  bool ascii = true;
  for (char c : Delimiters)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  size_t start = 0;
  if (ascii) {  // an ASCII byte never occurs inside a multi-byte character
    TSysCharSet delims(Delimiters);
    for (size_t i = 0; i < S.size(); ++i) {
      if (delims.Contains(S[i])) {
        Parts.emplace_back(S.substr(start, i - start));
        start = i + 1;
      }
    }
  } else {  // compare whole characters
    std::vector<std::string_view> delims;
    for (size_t i = 0; i < Delimiters.size();) {
      size_t n = Utf8CharBytes(Delimiters, i);
      delims.push_back(Delimiters.substr(i, n));
      i += n;
    }
    for (size_t i = 0; i < S.size();) {
      size_t n = Utf8CharBytes(S, i);
      std::string_view ch = S.substr(i, n);
      bool split = false;
      for (std::string_view d : delims)
        if (d == ch) split = true;
      // The index moves past the character before the test, which is why the part ends at i - n
      // and the next one starts at i.
      i += n;
      if (split) {
        Parts.emplace_back(S.substr(start, i - n - start));
        start = i;
      }
    }
  }
  Parts.emplace_back(S.substr(start));
}

void ExtractFirstWord(std::string& Word, std::string& S, std::string_view Delimiter) {
  // An empty delimiter would be found at 0 and consume nothing, so a caller looping until S is
  // empty would never finish; it counts as not found.
  size_t p = Delimiter.empty() ? std::string::npos : S.find(Delimiter);
  if (p == std::string::npos) {
    Word = std::move(S);
    // A moved-from string has an unspecified value, so S is emptied explicitly.
    S.clear();
    return;
  }
  Word = S.substr(0, p);
  S.erase(0, p + Delimiter.size());
}

void TextBefore(std::string& Word, std::string_view S, std::string_view Delimiter) {
  size_t p = Delimiter.empty() ? std::string_view::npos : S.find(Delimiter);
  Word.assign(p == std::string_view::npos ? S : S.substr(0, p));
}

int64_t StringLength(std::string_view S) { return static_cast<int64_t>(S.size()); }

void SetStringLength(std::string& S, int64_t N) { S.resize(N > 0 ? static_cast<size_t>(N) : 0); }

std::string EnumValueText(int32_t Kind) {
  switch (Kind) {
    case 1:
      return "Hour";
    case 2:
      return "Day";
    case 3:
      return "Month";
    case 4:
      return "True";
    default:
      return "False";
  }
}

namespace {

std::string ModulePath() {
  Dl_info info{};
  // Looking up the function's own address finds the module that contains this code, which is the
  // shared library rather than the program when it is linked into one.
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0')
    return {};
  std::string path = info.dli_fname;
  char target[PATH_MAX];
  // readlink adds no terminator, hence the length given to the string below. It returns -1 when
  // the path is no symbolic link, and the path then stays as it is. One level of link is followed.
  ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string link(target, static_cast<size_t>(n));
    // A relative target is relative to the link's directory: /a/x.so pointing to x.so.1 becomes
    // /a/x.so.1.
    if (!link.empty() && link[0] != '/') {
      size_t slash = path.rfind('/');
      link = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
    path = link;
  }
  return path;
}

}  // namespace

std::string GetModuleFileName() {
  std::string path = ModulePath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetModuleDirectory() {
  std::string path = ModulePath();
  size_t slash = path.rfind('/');
  // The slash is kept, so the directory followed by GetModuleFileName gives the path again.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Greedy product of the factors 7, 5, 3 and 2 of A, larger ones first, each repeated while it
// divides what is left and the product stays within B. For A = 60 and B = 10 it takes 5, skips 3
// because 15 exceeds 10, then reaches 10 with 2 and stops. An A of 1 or less gives 1.
int32_t LargestSmoothFactor(int32_t A, int32_t B) {
  int64_t a = A;
  int64_t r = 1;
  const int64_t factors[] = {7, 5, 3, 2};
  size_t k = 0;
  while (a > 1 && k < 4) {
    int64_t f = factors[k];
    if (a % f == 0 && f * r < B) {
      a /= f;
      r *= f;
    } else if (a % f == 0 && f * r == B) {
      r = B;
      break;
    } else {
      ++k;
    }
  }
  return static_cast<int32_t>(r);
}

// ---------------------------------------------------------------------------------------------
// lookup3

namespace {

// K must stay within 1 to 31, because a shift by 32 is undefined.
inline uint32_t Rot(uint32_t X, int K) { return (X << K) | (X >> (32 - K)); }

inline uint32_t LoadLE32(const uint8_t* P) {
  uint32_t v;
  // memcpy allows any alignment of P, and the swap below makes big-endian machines read the same
  // number.
  std::memcpy(&v, P, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

}  // namespace

uint32_t HashLittle(const void* Data, size_t Length, uint32_t InitVal) {
  uint32_t a, b, c;
  // The length is part of the seed, so inputs that differ only in trailing zero bytes start from
  // different states although their padded tails look alike.
  a = b = c = 0xDEADBEEFu + (static_cast<uint32_t>(Length) << 2) + InitVal;
  if (Length == 0) return c;
  const auto* k = static_cast<const uint8_t*>(Data);
  // The test is > 12, not >= 12, so that 1 to 12 bytes always remain for the final step: 24 bytes
  // take one round here and leave 12.
  while (Length > 12) {
    a += LoadLE32(k);
    b += LoadLE32(k + 4);
    c += LoadLE32(k + 8);
    // The order of these steps and the rotation counts define the hash; changing one changes the
    // resulting values.
    a -= c;
    a ^= Rot(c, 4);
    c += b;
    b -= a;
    b ^= Rot(a, 6);
    a += c;
    c -= b;
    c ^= Rot(b, 8);
    b += a;
    a -= c;
    a ^= Rot(c, 16);
    c += b;
    b -= a;
    b ^= Rot(a, 19);
    a += c;
    c -= b;
    c ^= Rot(b, 4);
    b += a;
    Length -= 12;
    k += 12;
  }
  // The last 1 to 12 bytes, missing high bytes counting as zero.
  uint8_t tail[12] = {};
  // Length is 1 to 12 here, so the copy fits, and loading from the copy avoids reading past the
  // end of Data.
  std::memcpy(tail, k, Length);
  a += LoadLE32(tail);
  b += LoadLE32(tail + 4);
  c += LoadLE32(tail + 8);
  c ^= b;
  c -= Rot(b, 14);
  a ^= c;
  a -= Rot(c, 11);
  b ^= a;
  b -= Rot(a, 25);
  c ^= b;
  c -= Rot(b, 16);
  a ^= c;
  a -= Rot(c, 4);
  b ^= a;
  b -= Rot(a, 14);
  c ^= b;
  c -= Rot(b, 24);
  return c;
}

uint32_t HashAnsiString(std::string_view S, uint32_t InitVal) {
  return HashLittle(S.data(), S.size(), InitVal);
}

uint32_t HashBytes(std::span<const uint8_t> S, uint32_t InitVal) {
  return HashLittle(S.data(), S.size(), InitVal);
}

uint32_t HashWideString(std::u16string_view W, uint32_t InitVal) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  // Lays out each unit low byte first, as little-endian memory holds it, so the same text hashes
  // alike on both kinds of machine.
  std::vector<uint8_t> bytes(W.size() * 2);
  for (size_t i = 0; i < W.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(W[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(W[i] >> 8);
  }
  return HashLittle(bytes.data(), bytes.size(), InitVal);
#else
  return HashLittle(W.data(), W.size() * 2, InitVal);
#endif
}

}  // namespace tvx
