// The code-page converter on the C library's iconv.
#include "core/QVCodePageConverter.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace tvx {

namespace {

using namespace EncodingConsts;

// Converts between UTF-16 and one code page through a pair of iconv descriptors, one per
// direction, opened by the constructor and closed with the implementation object. Public calls
// check their arguments, take the lock and run Encode or Decode, which reset the descriptor,
// convert in a loop that grows the output, and replace what cannot be converted instead of
// failing. The lock is needed because a descriptor carries conversion state from call to call.
// UTF-16LE is the form on the character side, so the units in memory must be little-endian.
const iconv_t InvalidIconv = reinterpret_cast<iconv_t>(-1);

// Builds the name passed to iconv_open. Numbers that have no case of their own become "CP" plus
// the number, so 1252 gives "CP1252"; whether such a name exists is found out only when iconv_open
// is called.
std::string IconvName(int32_t CodePage) {
  switch (CodePage) {
    case CP_UTF16LE:
      return "UTF-16LE";
    case CP_UTF16BE:
      return "UTF-16BE";
    case 12000:
      return "UTF-32LE";
    case 12001:
      return "UTF-32BE";
    case CP_USASCII:
      return "ASCII";
    case 65000:
      return "UTF-7";
    case CP_UTF8:
      return "UTF-8";
    case 10000:
      return "MACINTOSH";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 20932:
    case 51932:
      return "EUC-JP";
    case 51936:
      return "EUC-CN";
    case 51949:
      return "EUC-KR";
    case 54936:
      return "GB18030";
    case 50220:
    case 50221:
    case 50222:
      return "ISO-2022-JP";
    case 50225:
      return "ISO-2022-KR";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    default:
      break;
  }
  // The last digit comes from the distance to 28590: 28592 gives "ISO-8859-2". 28603 and 28605 lie
  // outside this range and have their own cases above.
  if (CodePage >= 28591 && CodePage <= 28599) return "ISO-8859-" + std::to_string(CodePage - 28590);
  return "CP" + std::to_string(CodePage);
}

// Code pages that are never single-byte. They are listed because testing lone high bytes, as the
// constructor does, cannot reveal shift states or escape sequences.
bool IsStatefulOrWide(int32_t CodePage) {
  switch (CodePage) {
    case CP_UTF16LE:
    case CP_UTF16BE:
    case 12000:
    case 12001:
    case 65000:
    case CP_UTF8:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 54936:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TCodePageConverter

struct TCodePageConverter::TImpl {
  std::mutex Lock;
  iconv_t ToBytes = InvalidIconv;
  iconv_t ToChars = InvalidIconv;
  std::string Substitute = "?";

  // Checks each descriptor, because the constructor may throw with only one of them open;
  // unwinding then closes that one here.
  ~TImpl() {
    if (ToBytes != InvalidIconv) iconv_close(ToBytes);
    if (ToChars != InvalidIconv) iconv_close(ToChars);
  }

  // Appends the bytes of W to Out; unmappable characters become Substitute. Lock held.
  template <typename TOut>
  void Encode(std::u16string_view W, TOut& Out) {
    // Puts the descriptor back into its initial shift state, so nothing left from an earlier call
    // affects this text.
    iconv(ToBytes, nullptr, nullptr, nullptr, nullptr);
    size_t used = Out.size();
    Out.resize(used + W.size() + 16);
    // Computed afresh at each use, since grow() may move the buffer; for the same reason the
    // position is kept as the offset used, not as a pointer.
    auto base = [&] { return reinterpret_cast<char*>(Out.data()); };
    auto grow = [&] { Out.resize(Out.size() * 2 + 16); };
    // Writes the sequence that returns the output to its initial shift state.
    auto flush = [&] {
      while (true) {
        char* out = base() + used;
        size_t outLeft = Out.size() - used;
        size_t r = iconv(ToBytes, nullptr, nullptr, &out, &outLeft);
        used = size_t(out - base());
        if (r != size_t(-1) || errno != E2BIG) return;
        grow();
      }
    };
    char* in = const_cast<char*>(reinterpret_cast<const char*>(W.data()));
    size_t inLeft = W.size() * 2;
    while (inLeft > 0) {
      char* out = base() + used;
      size_t outLeft = Out.size() - used;
      size_t r = iconv(ToBytes, &in, &inLeft, &out, &outLeft);
      used = size_t(out - base());
      if (r != size_t(-1)) break;
      // iconv has already moved in and inLeft past what it converted, so after growing the loop
      // resumes there without repeating output.
      if (errno == E2BIG) {
        grow();
        continue;
      }
      // EILSEQ or EINVAL: skip one character and put the substitute in its place.
      auto* u = reinterpret_cast<const char16_t*>(in);
      // A valid surrogate pair is one character and gets one substitute: D83D DE00 skips 4 bytes.
      // A lone surrogate or any other unit skips 2.
      size_t skip =
          (inLeft >= 4 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF) ? 4
                                                                                                : 2;
      skip = std::min(skip, inLeft);
      in += skip;
      inLeft -= skip;
      // Substitute was encoded from the initial shift state, so the output must return to that
      // state before its bytes are copied in; otherwise they could be read in another character
      // set.
      flush();
      while (Out.size() - used < Substitute.size()) grow();
      std::memcpy(base() + used, Substitute.data(), Substitute.size());
      used += Substitute.size();
    }
    flush();
    // Cuts off the spare room, leaving what Out held on entry followed by the new bytes.
    Out.resize(used);
  }

  // UTF-16 of the n bytes at P; undecodable bytes become "?". Lock held.
  std::u16string Decode(const uint8_t* P, size_t N) {
    iconv(ToChars, nullptr, nullptr, nullptr, nullptr);
    std::u16string r;
    // A first guess of one unit per byte plus slack; the E2BIG branch enlarges it when needed.
    r.resize(N + 8);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(P));
    size_t inLeft = N;
    size_t used = 0;  // in units
    while (inLeft > 0) {
      char* out = reinterpret_cast<char*>(r.data() + used);
      size_t outLeft = (r.size() - used) * 2;
      size_t res = iconv(ToChars, &in, &inLeft, &out, &outLeft);
      used = size_t(reinterpret_cast<char16_t*>(out) - r.data());
      if (res != size_t(-1)) break;
      if (errno == E2BIG) {
        r.resize(r.size() * 2 + 8);
        continue;
      }
      // The buffer may be exactly full here, so room for the "?" is made first.
      if (r.size() - used < 1) r.resize(r.size() * 2 + 8);
      r[used++] = u'?';
      // The cut-off sequence has given one "?" however many bytes it had, and no further input can
      // complete it.
      if (errno == EINVAL) break;  // incomplete sequence at the end
      ++in;                        // EILSEQ: skip one byte
      --inLeft;
    }
    // Converters that hold back a character for composition (CP1255, CP1258) release it now.
    while (true) {
      char* out = reinterpret_cast<char*>(r.data() + used);
      size_t outLeft = (r.size() - used) * 2;
      size_t res = iconv(ToChars, nullptr, nullptr, &out, &outLeft);
      used = size_t(reinterpret_cast<char16_t*>(out) - r.data());
      if (res != size_t(-1) || errno != E2BIG) break;
      r.resize(r.size() * 2 + 8);
    }
    r.resize(used);
    return r;
  }
};

TCodePageConverter::TCodePageConverter(int32_t CodePage)
    : FImpl(std::make_unique<TImpl>()), FCodePage(CodePage), FIsSingleByte(true) {
  std::string name = IconvName(CodePage);
  FImpl->ToBytes = iconv_open(name.c_str(), "UTF-16LE");
  FImpl->ToChars = iconv_open("UTF-16LE", name.c_str());
  // Either direction failing rejects the code page.
  if (FImpl->ToBytes == InvalidIconv || FImpl->ToChars == InvalidIconv)
    throw EEncodingError(SInvalidCodePage, {CodePage});
  std::string sub;
  // Encodes "?" in the target code page to get the real substitute, which for UTF-16LE is two
  // bytes. The lock is not taken, as no other thread can have the object yet.
  FImpl->Encode(u"?", sub);
  if (!sub.empty()) FImpl->Substitute = sub;
  // Single-byte when every byte value decodes on its own to one code unit.
  FIsSingleByte = !IsStatefulOrWide(CodePage);
  // Tries each high byte alone from the initial state; bytes below 0x80 are not tried.
  for (int b = 0x80; b < 0x100 && FIsSingleByte; ++b) {
    iconv(FImpl->ToChars, nullptr, nullptr, nullptr, nullptr);
    char byte = char(b);
    char* in = &byte;
    size_t inLeft = 1;
    char16_t unit[4];
    char* out = reinterpret_cast<char*>(unit);
    size_t outLeft = sizeof(unit);
    size_t r = iconv(FImpl->ToChars, &in, &inLeft, &out, &outLeft);
    // EINVAL means an incomplete sequence, so the byte is a lead byte and the code page is
    // multi-byte. An undefined byte gives EILSEQ and leaves the flag set.
    if (r == size_t(-1) && errno == EINVAL) FIsSingleByte = false;
  }
}

// Defined here because TImpl must be a complete type when it is deleted.
TCodePageConverter::~TCodePageConverter() = default;

TBytes TCodePageConverter::GetBytes(std::u16string_view W) const {
  TBytes r;
  if (W.empty()) return r;
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  FImpl->Encode(W, r);
  return r;
}

std::string TCodePageConverter::GetByteString(std::u16string_view W) const {
  std::string r;
  if (W.empty()) return r;
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  FImpl->Encode(W, r);
  return r;
}

// CharIndex counts from 1 but ByteIndex from 0. Returns the number of bytes written; when a check
// fails it throws and Bytes stays untouched.
int32_t TCodePageConverter::GetBytesRange(std::u16string_view W, int32_t CharIndex,
                                          int32_t CharCount, std::span<uint8_t> Bytes,
                                          int32_t ByteIndex) const {
  if (CharIndex < 1) throw EEncodingError(SCharIndexOutOfBounds, {CharIndex});
  // The sum is done in 64 bits, so a large CharIndex and CharCount cannot overflow past the check.
  if (CharCount < 0 || int64_t(CharIndex) - 1 + CharCount > int64_t(W.size()))
    throw EEncodingError(SInvalidCharCount, {CharCount});
  if (CharCount > 0 && Bytes.empty()) throw EEncodingError(SInvalidDestinationArray);
  if (ByteIndex < 0 || size_t(ByteIndex) > Bytes.size())
    throw EEncodingError(SInvalidDestinationIndex, {ByteIndex});
  if (CharCount == 0) return 0;
  // GetByteString takes the lock itself, and the mutex is not recursive, so it must not be held
  // here.
  std::string tmp = GetByteString(W.substr(size_t(CharIndex) - 1, size_t(CharCount)));
  // ByteIndex was checked against the size, so the subtraction cannot wrap. With 10 bytes and
  // ByteIndex 8, a 3-byte result throws.
  if (tmp.size() > Bytes.size() - size_t(ByteIndex)) throw EEncodingError(SInvalidBufferLength);
  std::memcpy(Bytes.data() + ByteIndex, tmp.data(), tmp.size());
  return int32_t(tmp.size());
}

std::u16string TCodePageConverter::GetChars(std::span<const uint8_t> Bytes, int32_t Index,
                                            int32_t Count) const {
  if (Index < 0 || Count < 0 || int64_t(Index) + Count > int64_t(Bytes.size()))
    throw EEncodingError(SIndexOutOfRange, {Index, Count});
  // An empty range returns before the lock, but only after its index has been checked.
  if (Count == 0) return {};
  std::lock_guard<std::mutex> guard(FImpl->Lock);
  return FImpl->Decode(Bytes.data() + Index, size_t(Count));
}

}  // namespace tvx
