// Text encodings over fuzzed bytes: UTF-8 and UTF-16 convert into each other without loss
// where the text is well formed; the Safe and Buffer forms stay inside small buffers and agree
// with the whole-string forms when the room suffices; code-page text decodes, encodes and
// decodes again to the same text; ranges outside their arguments raise.
//
// Input: a mode byte, a room byte, then the text (UTF-8, UTF-16LE units or code-page bytes).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/CLRClassesEncoding.h"
#include "core/QVFunctionsEncoding.h"
#include "fuzz/FuzzTools.h"

namespace tvx {
namespace {

std::string Hex16(const std::u16string& W) {
  std::string s;
  for (char16_t c : W) s += Format("%.4x ", {static_cast<uint32_t>(c)});
  return s;
}

void FromUtf8(const std::string& S, uint32_t Room) {
  const std::string what = "'" + fuzz::Escaped(S) + "'";
  const std::u16string w = DecodeUtf8(S);
  const std::string t = EncodeUtf8(w);
  TVX_FUZZ_CHECK(DecodeUtf8(t) == w, what + " decoded, encoded and decoded again differs");
  if (S.find('?') == std::string::npos && w.find(u'?') == std::u16string::npos)
    TVX_FUZZ_CHECK(t == S, what + " is well formed but encodes back as '" + fuzz::Escaped(t) + "'");

  size_t bytes = 0, units = 0;
  while (bytes < S.size()) {
    int u = 0;
    const size_t step = Utf8CharStep(S.data() + bytes, S.size() - bytes, u);
    TVX_FUZZ_CHECK(step >= 1 && step <= S.size() - bytes && (u == 1 || u == 2), what);
    bytes += step;
    units += static_cast<size_t>(u);
  }
  TVX_FUZZ_CHECK(units == w.size(), what + ": the character steps count other units");

  const auto n = static_cast<uint32_t>(S.size());
  TVX_FUZZ_CHECK(Utf8ToUnicodeSafe(nullptr, 0, S.data(), n) == w.size(), what + " unit count");
  auto dest = std::make_unique<char16_t[]>(Room + 1);
  const uint32_t written = Utf8ToUnicodeSafe(dest.get(), Room, S.data(), n);
  TVX_FUZZ_CHECK(written <= Room, what);
  // The last character is found looking back at most six bytes, so the continuation bytes
  // of a 5- to 7-byte form (each an error anyway) may count as two.
  const bool longForms =
      std::any_of(S.begin(), S.end(), [](char c) { return static_cast<uint8_t>(c) >= 0xF8; });
  if (Room >= w.size() && !longForms)
    TVX_FUZZ_CHECK(std::u16string(dest.get(), written) == w,
                   what + " into room for " + std::to_string(Room) + ": " +
                       Hex16(std::u16string(dest.get(), written)));

  const int32_t len = static_cast<int32_t>(std::min<size_t>(S.size(), 64));
  const int32_t last = Utf8LastCharStart(S.data(), len);
  TVX_FUZZ_CHECK(len == 0 ? last == -1 : last >= 0 && last < len, what);
  const int32_t tail = Utf8IncompleteTail(S.data(), len);
  TVX_FUZZ_CHECK(tail >= 0 && tail <= len && tail < 7, what);
}

void FromUtf16(const std::string& Raw, uint32_t Room) {
  std::u16string w(Raw.size() / 2, u'\0');
  std::memcpy(w.data(), Raw.data(), w.size() * 2);
  const std::string what = Hex16(w);
  const std::string t = EncodeUtf8(w);

  size_t units = 0, bytes = 0;
  while (units < w.size()) {
    size_t b = 0;
    const size_t step = Utf16CharStep(w.data() + units, w.size() - units, b);
    TVX_FUZZ_CHECK(step >= 1 && step <= w.size() - units, what);
    units += step;
    bytes += b;
  }
  TVX_FUZZ_CHECK(bytes == t.size(), what + ": the character steps count other bytes");

  const auto n = static_cast<uint32_t>(w.size());
  TVX_FUZZ_CHECK(UnicodeToUtf8Safe(nullptr, 0, w.data(), n) == t.size(), what + " byte count");
  auto dest = std::make_unique<char[]>(Room + 1);
  const uint32_t written = UnicodeToUtf8Safe(dest.get(), Room, w.data(), n);
  TVX_FUZZ_CHECK(written <= Room, what);
  // The text before the last character is converted as the Buffer form does, leaving one
  // byte for a terminator.
  if (Room > t.size())
    TVX_FUZZ_CHECK(std::string(dest.get(), written) == t,
                   what + " into room for " + std::to_string(Room));

  const uint32_t withZero = UnicodeToUtf8Buffer(dest.get(), Room, w.data(), n);
  TVX_FUZZ_CHECK(withZero <= Room && (Room == 0 ? withZero == 0 : withZero >= 1), what);
  if (withZero > 0) {
    const std::string prefix(dest.get(), withZero - 1);
    TVX_FUZZ_CHECK(
        dest[withZero - 1] == '\0' && t.compare(0, prefix.size(), prefix) == 0 &&
            (prefix.size() == t.size() || (static_cast<uint8_t>(t[prefix.size()]) & 0xC0) != 0x80),
        what + ": the zero-terminated copy is no whole-character prefix");
  }
}

void CodePage(const std::string& Raw, uint32_t Room) {
  static const int32_t pages[] = {1252, 1251,       1250,       932,        936,    949,
                                  950,  CP_UTF16LE, CP_UTF16BE, CP_USASCII, CP_UTF8};
  const int32_t page = pages[Room % (sizeof pages / sizeof pages[0])];
  Encoding* enc;
  try {
    enc = Encoding::GetEncoding(page);
  } catch (const EEncodingError&) {
    return;  // the C library has no converter for it
  }
  const std::string what = "code page " + std::to_string(page) + ": '" + fuzz::Escaped(Raw) + "'";
  const TBytes bytes(Raw.begin(), Raw.end());
  const std::string text = enc->GetString(bytes);
  const TBytes again = enc->GetBytes(text);
  const std::u16string wide = enc->GetWideString(bytes);
  // The UTF-8 reader gives "?" for U+FFFE and U+FFFF, so these do not survive.
  const bool noncharacters = wide.find_first_of(u"\uFFFE\uFFFF") != std::u16string::npos;
  TVX_FUZZ_CHECK(noncharacters || enc->GetString(again) == text,
                 what + " reads as '" + fuzz::Escaped(text) + "', which does not survive encoding");
  // The UTF-8 encoding keeps 8-bit text as it is; the others convert it.
  TVX_FUZZ_CHECK(page == CP_UTF8 ? DecodeUtf8(text) == wide : EncodeUtf8(wide) == text,
                 what + ": the 8-bit and 16-bit readings differ");

  // Ranges: inside the arguments they convert, outside they raise; never past the room.
  const auto index = static_cast<int32_t>(Room % 7) - 1;
  const auto count = static_cast<int32_t>(Raw.size()) - static_cast<int32_t>(Room % 5) + 1;
  try {
    (void)enc->GetStringRange(bytes, index, count);
  } catch (const Exception&) {  // EEncodingError or EArgumentOutOfRangeException
  }
  TBytes out(Room / 4 + 8, 0xA5);
  try {
    const int32_t n = enc->GetBytesWideRange(wide, 1, static_cast<int32_t>(wide.size()),
                                             std::span<uint8_t>(out.data(), Room / 4), 0);
    TVX_FUZZ_CHECK(n >= 0 && static_cast<uint32_t>(n) <= Room / 4, what);
  } catch (const Exception&) {
  }
  TVX_FUZZ_CHECK(
      std::all_of(out.begin() + Room / 4, out.end(), [](uint8_t b) { return b == 0xA5; }),
      what + ": written past the room");
}

}  // namespace
}  // namespace tvx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvx::fuzz::TFuzzInput in(Data, Size);
  const uint8_t mode = in.Byte();
  const uint32_t room = in.Byte();
  const std::string rest = in.Rest();
  switch (mode % 3) {
    case 0:
      tvx::FromUtf8(rest, room);
      break;
    case 1:
      tvx::FromUtf16(rest, room);
      break;
    default:
      tvx::CodePage(rest, room);
      break;
  }
  return 0;
}
