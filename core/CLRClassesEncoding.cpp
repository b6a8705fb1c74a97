// The encodings (UTF-8, UTF-16 in both orders, ASCII, ANSI, numbered code pages) and their
// shared instances.
#include "core/CLRClassesEncoding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/QVFunctionsEncoding.h"

namespace tvx {

namespace {

using namespace EncodingConsts;

// Converts between text and bytes, where std::string holds UTF-8 and UTF-16 is the common form
// between encodings. Whole-buffer decoding hands over to the range methods, which check the bounds
// themselves or leave that to the converter they call. One registry, built on first use, owns the
// shared instances and a locked cache of numbered code pages. GetCompleteByteCount tells a caller
// with partial input how many bytes can be decoded before more arrive.
bool IsBlankByte(uint8_t B) { return B == ' ' || B == '\t' || B == '\n' || B == '\r'; }

// Whole UTF-16 units of Bytes, less a high surrogate whose low half is still to come.
size_t Utf16CompleteBytes(std::span<const uint8_t> Bytes, bool BigEndian) {
  // Clearing the lowest bit leaves out an odd last byte.
  size_t n = Bytes.size() & ~size_t(1);
  if (n >= 2) {
    const uint8_t* u = Bytes.data() + n - 2;
    const auto unit = static_cast<char16_t>(BigEndian ? (u[0] << 8) | u[1] : u[0] | (u[1] << 8));
    // For the little-endian bytes 41 00 3D D8 the last unit is 0xD83D, a high surrogate, so n
    // drops from 4 to 2. A buffer holding only that unit gives 0.
    if (unit >= 0xD800 && unit <= 0xDBFF) n -= 2;
  }
  return n;
}

[[noreturn]] void RaiseRange(int64_t Index, int64_t Count) {
  throw EArgumentOutOfRangeException(SIndexOutOfRange, {int64_t(Index), int64_t(Count)});
}

// Checks that [Index, Index + Count) lies inside a buffer of Size elements.
inline void CheckRange(int64_t Index, int64_t Count, size_t Size) {
  // The 64-bit parameters keep the sum of two int32_t values from wrapping. Index equal to Size is
  // accepted with a Count of 0.
  if (Index < 0 || Count < 0 || Index + Count > int64_t(Size)) RaiseRange(Index, Count);
}

// The same for a 1-based character index.
inline void CheckCharRange(int64_t CharIndex, int64_t CharCount, size_t Size) {
  // With Size 4, CharIndex 3 and CharCount 2 reach 3 - 1 + 2 = 4 and pass; a CharCount of 3
  // reaches 5 and raises.
  if (CharIndex < 1 || CharCount < 0 || CharIndex - 1 + CharCount > int64_t(Size))
    RaiseRange(CharIndex, CharCount);
}

// Saturates instead of wrapping to a negative count: 1,000,000,000 characters at 3 bytes each give
// 2,147,483,647.
inline int32_t ClampCount(int64_t N) {
  if (N > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (N < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(N);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared instances

namespace {

// Owns every shared encoding. Cache holds pointers rather than objects, so an encoding already
// handed out stays where it is when the vector grows. CacheLock guards Cache alone; the other
// members are built with the registry.
struct TEncodingRegistry {
  ASCIIEncoding Ascii;
  UnicodeEncoding Unicode;
  BigEndianUnicodeEncoding BigEndianUnicode;
  UTF8Encoding Utf8;
  ANSIEncoding Ansi;
  std::mutex CacheLock;
  std::vector<std::unique_ptr<CodePageEncoding>> Cache;
};

// The language makes the first call build the registry exactly once, even with several threads.
// That runs the ANSIEncoding constructor, which asks for the locale encoding; that path must not
// call Registry() again, because re-entering the initialisation of a static is undefined.
TEncodingRegistry& Registry() {
  static TEncodingRegistry registry;
  return registry;
}

}  // namespace

// The registry keeps ownership, so callers must not delete the result. This is the same object as
// UTF8(), which lets Convert see the two as equal.
Encoding* Encoding::Default() { return &Registry().Utf8; }
Encoding* Encoding::ASCII() { return &Registry().Ascii; }
Encoding* Encoding::ANSI() { return &Registry().Ansi; }
Encoding* Encoding::Unicode() { return &Registry().Unicode; }
Encoding* Encoding::BigEndianUnicode() { return &Registry().BigEndianUnicode; }
Encoding* Encoding::UTF8() { return &Registry().Utf8; }

// The fallback for multi-byte encodings cuts just after the last blank byte, taking a blank as a
// character of its own: "ab cd" gives 3, and "cd" waits for more input.
size_t Encoding::GetCompleteByteCount(std::span<const uint8_t> Bytes) const {
  if (IsSingleByte) return Bytes.size();
  size_t cut = Bytes.size();
  while (cut > 0 && !IsBlankByte(Bytes[cut - 1])) --cut;
  // Without a blank the whole buffer is reported, so the result is 0 only for an empty buffer.
  return cut > 0 ? cut : Bytes.size();
}

Encoding* Encoding::GetEncoding(int32_t CodePage) {
  TEncodingRegistry& reg = Registry();
  // These pages map to the fixed instances and never enter the cache, so asking by number or by
  // name yields the same pointer.
  switch (CodePage) {
    case CP_UTF16LE:
      return &reg.Unicode;
    case CP_UTF16BE:
      return &reg.BigEndianUnicode;
    case CP_USASCII:
      return &reg.Ascii;
    case CP_UTF8:
      return &reg.Utf8;
    default:
      break;
  }
  // 0 and 1 name the process default code page, which is UTF-8.
  if (CodePage == CP_ACP || CodePage == 1 || CodePage == DefaultSystemCodePage) return &reg.Utf8;
  // The lock covers both the search and the insertion, so two threads asking for the same new page
  // get one instance.
  std::lock_guard<std::mutex> guard(reg.CacheLock);
  for (const auto& e : reg.Cache)
    if (e->CodePage() == CodePage) return e.get();
  // The encoding is built before it is added, so a constructor that raises leaves the cache
  // unchanged. Entries are not removed, which keeps returned pointers valid as long as the
  // registry lives.
  reg.Cache.push_back(std::make_unique<CodePageEncoding>(CodePage));
  return reg.Cache.back().get();
}

TBytes Encoding::Convert(const Encoding* Src, const Encoding* Dst, std::span<const uint8_t> Bytes) {
  return Convert(Src, Dst, Bytes, 0, ClampCount(int64_t(Bytes.size())));
}

TBytes Encoding::Convert(const Encoding* Src, const Encoding* Dst, std::span<const uint8_t> Bytes,
                         int32_t Index, int32_t Count) {
  // The same instance means a plain copy: nothing is decoded, so malformed bytes pass through
  // unchanged. The range is checked here because no decoder will do it.
  if (Src == Dst) {
    CheckRange(Index, Count, Bytes.size());
    return TBytes(Bytes.begin() + Index, Bytes.begin() + Index + Count);
  }
  // UTF-16 is the middle step: the UTF-8 bytes E2 82 AC become U+20AC, which little-endian UTF-16
  // writes as AC 20.
  return Dst->GetBytesWide(Src->GetWideStringRange(Bytes, Index, Count));
}

// ---------------------------------------------------------------------------------------
// UTF8Encoding

TBytes UTF8Encoding::GetBytes(const std::string& S) const { return TBytes(S.begin(), S.end()); }

// CharIndex and CharCount count bytes here, because S is already UTF-8. In "éa" the letter a is at
// index 3, whereas UnicodeEncoding, which counts UTF-16 units, finds it at 2.
int32_t UTF8Encoding::GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                                    std::span<uint8_t> Bytes, int32_t ByteIndex) const {
  // A negative count is handed back as it came, with no check of the other arguments.
  if (CharCount <= 0) return CharCount;
  CheckCharRange(CharIndex, CharCount, S.size());
  if (ByteIndex < 0) RaiseRange(ByteIndex, CharCount);
  if (int64_t(ByteIndex) + CharCount > int64_t(Bytes.size())) throw Exception(SInvalidBufferLength);
  std::memcpy(Bytes.data() + ByteIndex, S.data() + CharIndex - 1, size_t(CharCount));
  return CharCount;
}

TBytes UTF8Encoding::GetBytesWide(const std::u16string& W) const {
  std::string s = EncodeUtf8(W);
  return TBytes(s.begin(), s.end());
}

int32_t UTF8Encoding::GetBytesWideRange(const std::u16string& W, int32_t CharIndex,
                                        int32_t CharCount, std::span<uint8_t> Bytes,
                                        int32_t ByteIndex) const {
  if (CharCount < 0) RaiseRange(CharIndex, CharCount);
  std::string s;
  // An empty range skips the CharIndex check, but ByteIndex is still checked below.
  if (CharCount > 0) {
    CheckCharRange(CharIndex, CharCount, W.size());
    // The byte count is known only after encoding, so the text goes to a temporary first and
    // nothing is written when the buffer is too short. The range should not split a surrogate
    // pair, as the half would be encoded alone.
    s = EncodeUtf8(std::u16string_view(W).substr(size_t(CharIndex) - 1, size_t(CharCount)));
  }
  if (ByteIndex < 0) RaiseRange(ByteIndex, int64_t(s.size()));
  if (int64_t(ByteIndex) + int64_t(s.size()) > int64_t(Bytes.size()))
    throw Exception(SInvalidBufferLength);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!s.empty()) std::memcpy(Bytes.data() + ByteIndex, s.data(), s.size());
  return int32_t(s.size());
}

std::string UTF8Encoding::GetString(std::span<const uint8_t> Bytes) const {
  return GetStringRange(Bytes, 0, ClampCount(int64_t(Bytes.size())));
}

std::string UTF8Encoding::GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                         int32_t Count) const {
  // A zero Count returns before the check, so Index may then have any value; a negative Count
  // raises.
  if (Count == 0) return {};
  CheckRange(Index, Count, Bytes.size());
  // The bytes are copied without validation, so malformed UTF-8 stays in the result.
  return std::string(reinterpret_cast<const char*>(Bytes.data()) + Index, size_t(Count));
}

std::u16string UTF8Encoding::GetWideString(std::span<const uint8_t> Bytes) const {
  return GetWideStringRange(Bytes, 0, ClampCount(int64_t(Bytes.size())));
}

std::u16string UTF8Encoding::GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                                int32_t Count) const {
  if (Count == 0) return {};
  CheckRange(Index, Count, Bytes.size());
  // The slice is decoded on its own, so it should end on a character boundary;
  // GetCompleteByteCount finds one for input that comes in pieces.
  return DecodeUtf8(
      std::string_view(reinterpret_cast<const char*>(Bytes.data()) + Index, size_t(Count)));
}

size_t UTF8Encoding::GetCompleteByteCount(std::span<const uint8_t> Bytes) const {
  // The tail helper takes an int32_t length, so a larger buffer is reported only up to that limit
  // and the rest is left for the next round.
  const auto n = static_cast<int32_t>(std::min<size_t>(Bytes.size(), INT32_MAX));
  return static_cast<size_t>(n -
                             Utf8IncompleteTail(reinterpret_cast<const char*>(Bytes.data()), n));
}

int32_t UTF8Encoding::GetMaxByteCount(int32_t CharCount) const {
  // One UTF-16 unit needs at most 3 bytes. A surrogate pair takes 4 bytes for two units, which is
  // within the 6 allowed.
  return ClampCount(int64_t(CharCount) * 3);
}

// ---------------------------------------------------------------------------------------
// UnicodeEncoding and BigEndianUnicodeEncoding

TBytes UnicodeEncoding::GetBytes(const std::string& S) const { return GetBytesWide(DecodeUtf8(S)); }

int32_t UnicodeEncoding::GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                                       std::span<uint8_t> Bytes, int32_t ByteIndex) const {
  // S is decoded as a whole first, so CharIndex and CharCount refer to UTF-16 units and not to
  // bytes of S.
  return GetBytesWideRange(DecodeUtf8(S), CharIndex, CharCount, Bytes, ByteIndex);
}

TBytes UnicodeEncoding::GetBytesWide(const std::u16string& W) const {
  TBytes r(W.size() * 2);
  // The range method does the writing; it is the step BigEndianUnicodeEncoding replaces to change
  // the byte order.
  if (!W.empty()) GetBytesWideRange(W, 1, ClampCount(int64_t(W.size())), r, 0);
  return r;
}

int32_t UnicodeEncoding::GetBytesWideRange(const std::u16string& W, int32_t CharIndex,
                                           int32_t CharCount, std::span<uint8_t> Bytes,
                                           int32_t ByteIndex) const {
  // A negative count gives 0 here, where UTF8Encoding raises.
  if (CharCount <= 0) return 0;
  CheckCharRange(CharIndex, CharCount, W.size());
  // The count is doubled in 64 bits, and an error raised here reports bytes rather than
  // characters.
  CheckRange(ByteIndex, int64_t(CharCount) * 2, Bytes.size());
  const char16_t* src = W.data() + CharIndex - 1;
  uint8_t* dst = Bytes.data() + ByteIndex;
  for (int32_t i = 0; i < CharCount; ++i) {
    // Writing single bytes, low one first, gives little-endian output on any host and needs no
    // alignment of dst.
    dst[2 * i] = uint8_t(src[i] & 0xFF);
    dst[2 * i + 1] = uint8_t(src[i] >> 8);
  }
  return CharCount * 2;
}

std::string UnicodeEncoding::GetString(std::span<const uint8_t> Bytes) const {
  return EncodeUtf8(GetWideString(Bytes));
}

std::string UnicodeEncoding::GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                            int32_t Count) const {
  return EncodeUtf8(GetWideStringRange(Bytes, Index, Count));
}

std::u16string UnicodeEncoding::GetWideString(std::span<const uint8_t> Bytes) const {
  return GetWideStringRange(Bytes, 0, ClampCount(int64_t(Bytes.size())));
}

std::u16string UnicodeEncoding::GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                                   int32_t Count) const {
  if (Count == 0) return {};
  CheckRange(Index, Count, Bytes.size());
  // Halving drops an odd last byte: a Count of 5 gives 2 units.
  std::u16string r(size_t(Count) / 2, u'\0');
  const uint8_t* p = Bytes.data() + Index;
  for (size_t i = 0; i < r.size(); ++i) r[i] = char16_t(p[2 * i] | (p[2 * i + 1] << 8));
  return r;
}

int32_t UnicodeEncoding::GetMaxByteCount(int32_t CharCount) const {
  return ClampCount(int64_t(CharCount) * 2);
}

size_t UnicodeEncoding::GetCompleteByteCount(std::span<const uint8_t> Bytes) const {
  return Utf16CompleteBytes(Bytes, false);
}

size_t BigEndianUnicodeEncoding::GetCompleteByteCount(std::span<const uint8_t> Bytes) const {
  return Utf16CompleteBytes(Bytes, true);
}

int32_t UnicodeEncoding::GetMaxCharCount(int32_t ByteCount) const {
  // Rounds down, matching the decoder, which ignores an odd last byte: 5 bytes give 2 units.
  return int32_t(uint32_t(ByteCount) / 2);
}

int32_t BigEndianUnicodeEncoding::GetBytesWideRange(const std::u16string& W, int32_t CharIndex,
                                                    int32_t CharCount, std::span<uint8_t> Bytes,
                                                    int32_t ByteIndex) const {
  int32_t n = UnicodeEncoding::GetBytesWideRange(W, CharIndex, CharCount, Bytes, ByteIndex);
  // The base method has checked the range and written little-endian bytes, so only those n bytes
  // are swapped: AC 20 becomes 20 AC. When n is 0 the base may have returned before checking
  // ByteIndex, so no pointer is formed from it.
  if (n > 0) SwapByteOrder16(Bytes.data() + ByteIndex, size_t(n));
  return n;
}

std::u16string BigEndianUnicodeEncoding::GetWideStringRange(std::span<const uint8_t> Bytes,
                                                            int32_t Index, int32_t Count) const {
  if (Count == 0) return {};
  CheckRange(Index, Count, Bytes.size());
  std::u16string r(size_t(Count) / 2, u'\0');
  const uint8_t* p = Bytes.data() + Index;
  // The high byte comes first: 20 AC gives 0x20AC.
  for (size_t i = 0; i < r.size(); ++i) r[i] = char16_t((p[2 * i] << 8) | p[2 * i + 1]);
  return r;
}

// ---------------------------------------------------------------------------------------
// ANSIEncoding and ASCIIEncoding

ANSIEncoding::ANSIEncoding() { IsSingleByte = GetLocaleTextEncoding().IsSingleByte(); }

// Each byte is a complete character, so the base GetCompleteByteCount can accept a buffer whole.
ASCIIEncoding::ASCIIEncoding() { IsSingleByte = true; }

TBytes ANSIEncoding::GetBytes(const std::string& S) const {
  return GetLocaleTextEncoding().GetBytes(DecodeUtf8(S));
}

int32_t ANSIEncoding::GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                                    std::span<uint8_t> Bytes, int32_t ByteIndex) const {
  if (CharCount <= 0) return 0;
  // The indexes count UTF-16 units of the decoded text, and checking them is left to the locale
  // encoding.
  return GetLocaleTextEncoding().GetBytesRange(DecodeUtf8(S), CharIndex, CharCount, Bytes,
                                               ByteIndex);
}

TBytes ANSIEncoding::GetBytesWide(const std::u16string& W) const { return GetBytes(EncodeUtf8(W)); }

int32_t ANSIEncoding::GetBytesWideRange(const std::u16string& W, int32_t CharIndex,
                                        int32_t CharCount, std::span<uint8_t> Bytes,
                                        int32_t ByteIndex) const {
  // GetBytesRange decodes back to UTF-16, so for well-formed W the positions still refer to the
  // same units after the detour through UTF-8.
  return GetBytesRange(EncodeUtf8(W), CharIndex, CharCount, Bytes, ByteIndex);
}

std::string ANSIEncoding::GetString(std::span<const uint8_t> Bytes) const {
  return GetStringRange(Bytes, 0, ClampCount(int64_t(Bytes.size())));
}

std::string ANSIEncoding::GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                         int32_t Count) const {
  if (Count == 0) return {};
  // The locale encoding yields UTF-16, which is encoded as UTF-8 for the std::string result; the
  // wide methods below decode it once more.
  return EncodeUtf8(GetLocaleTextEncoding().GetChars(Bytes, Index, Count));
}

std::u16string ANSIEncoding::GetWideString(std::span<const uint8_t> Bytes) const {
  return DecodeUtf8(GetString(Bytes));
}

std::u16string ANSIEncoding::GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                                int32_t Count) const {
  return DecodeUtf8(GetStringRange(Bytes, Index, Count));
}

// ---------------------------------------------------------------------------------------
// CodePageEncoding

size_t CodePageEncoding::GetCompleteByteCount(std::span<const uint8_t> Bytes) const {
  // These two pages are cut to whole groups of four bytes, so 10 bytes give 8; the others use the
  // search for a blank.
  if (CodePage() == 12000 || CodePage() == 12001) return Bytes.size() & ~size_t(3);
  return Encoding::GetCompleteByteCount(Bytes);
}

// The flag comes from the converter, which the initialiser list has already built for this page.
CodePageEncoding::CodePageEncoding(int32_t CodePage) : FConverter(CodePage) {
  IsSingleByte = FConverter.IsSingleByte();
}

TBytes CodePageEncoding::GetBytes(const std::string& S) const {
  return GetBytesWide(DecodeUtf8(S));
}

int32_t CodePageEncoding::GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                                        std::span<uint8_t> Bytes, int32_t ByteIndex) const {
  return GetBytesWideRange(DecodeUtf8(S), CharIndex, CharCount, Bytes, ByteIndex);
}

TBytes CodePageEncoding::GetBytesWide(const std::u16string& W) const {
  // Empty text never reaches the converter.
  if (W.empty()) return {};
  return FConverter.GetBytes(W);
}

int32_t CodePageEncoding::GetBytesWideRange(const std::u16string& W, int32_t CharIndex,
                                            int32_t CharCount, std::span<uint8_t> Bytes,
                                            int32_t ByteIndex) const {
  // Zero and negative counts return 0 without looking at the indexes; for other counts the range
  // is left to the converter.
  if (CharCount <= 0) return 0;
  return FConverter.GetBytesRange(W, CharIndex, CharCount, Bytes, ByteIndex);
}

std::string CodePageEncoding::GetString(std::span<const uint8_t> Bytes) const {
  return EncodeUtf8(GetWideString(Bytes));
}

std::string CodePageEncoding::GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                             int32_t Count) const {
  return EncodeUtf8(GetWideStringRange(Bytes, Index, Count));
}

std::u16string CodePageEncoding::GetWideString(std::span<const uint8_t> Bytes) const {
  return GetWideStringRange(Bytes, 0, ClampCount(int64_t(Bytes.size())));
}

std::u16string CodePageEncoding::GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                                    int32_t Count) const {
  // A negative Count gives an empty string here, while the UTF-8 and UTF-16 classes raise for it.
  if (Count <= 0) return {};
  return FConverter.GetChars(Bytes, Index, Count);
}

}  // namespace tvx
