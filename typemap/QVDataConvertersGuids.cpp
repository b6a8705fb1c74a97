// Converters from the GUID text (38 characters in braces, normally) to text and byte
// destinations. The text's form is not checked for the text copies; the byte forms decode the
// hexadecimal digits in text order and report a non-empty text that does not give 16 bytes.
#include <string>

#include "core/QVFunctionsEncoding.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;
using C = TDataConverters;

// The GUID text in place; a negative SourceLen measures to the zero byte.
std::string_view GuidText(const TConvertInfo& Info) noexcept {
  const char* text = static_cast<const char*>(Info.Source);
  if (!text) return {};
  if (Info.SourceLen >= 0) return {text, static_cast<size_t>(Info.SourceLen)};
  size_t len = 0;
  while (text[len] != 0) ++len;
  return {text, len};
}

int HexNibble(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 GUID bytes in text order: after a leading '{' only the next 36 characters count, '-'
// is skipped, digit pairs become bytes until a non-digit or 16 bytes; the rest stays 0.
// Answers the number of bytes decoded.
int DecodeGuid(std::string_view Text, uint8_t (&Bytes)[16]) noexcept {
  std::memset(Bytes, 0, sizeof Bytes);
  if (!Text.empty() && Text[0] == '{') Text = Text.substr(1, 36);
  int count = 0, high = -1;
  for (char c : Text) {
    if (c == '-') continue;
    const int n = HexNibble(c);
    if (n < 0) break;
    if (high < 0) {
      high = n;
      continue;
    }
    Bytes[count++] = static_cast<uint8_t>(high << 4 | n);
    high = -1;
    if (count == 16) break;
  }
  return count;
}

struct TGuidSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (D == fdtString || D == fdtExtString) {
      const std::string_view text = GuidText(Info);
      int32_t len = static_cast<int32_t>(text.size());
      TConvertStatus s;
      if constexpr (D == fdtString)
        s = C::CopyToString(text.data(), Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                            Info.DestLen, ignore);
      else
        s = C::CopyToExtString(Info.StringHeap, text.data(), Info.SourceOffset, len, Info.Dest,
                               Info.DestOffset, Info.DestLen, ignore);
      Info.SourceLen = len;
      return s;
    } else if constexpr (D == fdtWideString || D == fdtExtWideString) {
      // The whole text from its start as UTF-16; SourceOffset is not used.
      const std::string_view text = GuidText(Info);
      const auto n = static_cast<uint32_t>(text.size());
      char16_t buffer[64];
      std::u16string heap;  // only for a text far longer than a GUID
      char16_t* units = buffer;
      const uint32_t need = Utf8ToUnicodeSafe(nullptr, 0, text.data(), n);
      if (need > std::size(buffer)) {
        heap.resize(need);
        units = heap.data();
      }
      int32_t len = static_cast<int32_t>(Utf8ToUnicodeSafe(units, need, text.data(), n));
      TConvertStatus s;
      if constexpr (D == fdtWideString)
        s = C::CopyToWideString(units, 0, len, Info.Dest, Info.DestOffset, Info.DestLen, ignore);
      else
        s = C::CopyToExtWideString(Info.StringHeap, units, 0, len, Info.Dest, Info.DestOffset,
                                   Info.DestLen, ignore);
      Info.SourceLen = len;
      return s;
    } else {
      static_assert(D >= fdtBytes && D <= fdtExtVarBytes);
      const std::string_view text = GuidText(Info);
      uint8_t bytes[16];
      // A non-empty text that does not give all 16 bytes is no GUID.
      const bool valid = text.empty() || DecodeGuid(text, bytes) == 16;
      if (text.empty()) std::memset(bytes, 0, sizeof bytes);
      Info.SourceLen = 16;
      if constexpr (D == fdtBytes || D == fdtVarBytes) {
        constexpr int32_t lead = D == fdtVarBytes ? 2 : 0;
        uint8_t* out = static_cast<uint8_t*>(Info.Dest) + lead;
        const int32_t room = Info.DestLen;
        TConvertStatus s = csSuccess;
        if (room < 16)
          s = csBinaryTruncated;
        else if (!valid)
          s = csInvalidGUIDValue;
        if (s == csSuccess || ignore) {
          if (room >= 16)
            std::memcpy(out, bytes, 16);
          else if (room > 0)
            std::memset(out, 0, static_cast<size_t>(room));
        }
        if constexpr (D == fdtVarBytes) {
          // The count is 16 only after success; every failure leaves it 0.
          const uint16_t count = s == csSuccess ? 16 : 0;
          std::memcpy(Info.Dest, &count, 2);
          Info.SourceLen = count;
        }
        return s;
      } else {
        if (!valid && !ignore) return csInvalidGUIDValue;
        int32_t len = 16;
        TConvertStatus s;
        if constexpr (D == fdtExtBytes)
          s = C::CopyToExtBytes(Info.StringHeap, bytes, 0, len, Info.Dest, Info.DestOffset,
                                Info.DestLen, ignore);
        else
          s = C::CopyToExtVarBytes(Info.StringHeap, bytes, 0, len, Info.Dest, Info.DestOffset,
                                   Info.DestLen, ignore);
        Info.SourceLen = 16;
        return valid ? s : csInvalidGUIDValue;
      }
    }
  }
};

}  // namespace

// clang-format off
TVX_BIND(Guid, TGuidSource, String)
TVX_BIND(Guid, TGuidSource, ExtString)
TVX_BIND(Guid, TGuidSource, WideString)
TVX_BIND(Guid, TGuidSource, ExtWideString)
TVX_BIND(Guid, TGuidSource, Bytes)
TVX_BIND(Guid, TGuidSource, VarBytes)
TVX_BIND(Guid, TGuidSource, ExtBytes)
TVX_BIND(Guid, TGuidSource, ExtVarBytes)
// clang-format on

}  // namespace tvx
