// The code-page converter between UTF-16 and one 8-bit or multi-byte code page (through
// iconv), the code-page numbers and the encodings' message table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Rtl.h"

namespace tvx {

using TBytes = std::vector<uint8_t>;

namespace EncodingConsts {
inline constexpr TResString SInvalidBufferLength{"clrclasses.sinvalidbufferlength",
                                                 "Invalid buffer length"};
inline constexpr TResString SIndexOutOfRange{"clrclasses.sindexoutofrange",
                                             "Index or count out of range (%d, %d)"};
inline constexpr TResString SInvalidCodePage{"clrclasses.sinvalidcodepage",
                                             "Code page %d is not supported"};
inline constexpr TResString SInvalidDestinationArray{"clrclasses.sinvaliddestinationarray",
                                                     "Invalid destination array"};
inline constexpr TResString SInvalidDestinationIndex{"clrclasses.sinvaliddestinationindex",
                                                     "Invalid destination index (%d)"};
inline constexpr TResString SInvalidCharCount{"clrclasses.sinvalidcharcount", "Invalid count (%d)"};
inline constexpr TResString SCharIndexOutOfBounds{"clrclasses.scharindexoutofbounds",
                                                  "Character index out of bounds (%d)"};
}  // namespace EncodingConsts

// Raised by the code-page converters for ranges outside their arguments and for code pages
// that the platform cannot convert.
TVX_DECLARE_EXCEPTION(EEncodingError, Exception);

inline constexpr int32_t CP_ACP = 0;
inline constexpr int32_t CP_UTF16LE = 1200;
inline constexpr int32_t CP_UTF16BE = 1201;
inline constexpr int32_t CP_USASCII = 20127;
inline constexpr int32_t CP_UTF8 = 65001;

// The process default 8-bit code page: 8-bit strings hold UTF-8 throughout the driver.
inline constexpr int32_t DefaultSystemCodePage = CP_UTF8;

// A converter between UTF-16 and one code page through the C library's iconv. Usable from
// any thread (each conversion holds the converter's lock).
class TCodePageConverter {
 public:
  // Raises EEncodingError when the platform has no conversion for the code page.
  explicit TCodePageConverter(int32_t CodePage);
  ~TCodePageConverter();
  TCodePageConverter(const TCodePageConverter&) = delete;
  TCodePageConverter& operator=(const TCodePageConverter&) = delete;

  int32_t CodePage() const { return FCodePage; }
  bool IsSingleByte() const { return FIsSingleByte; }

  // The bytes of W; characters the code page cannot represent become "?".
  TBytes GetBytes(std::u16string_view W) const;
  std::string GetByteString(std::u16string_view W) const;
  // Converts CharCount units of W from the 1-based CharIndex into Bytes from ByteIndex and
  // returns the bytes written. Raises EEncodingError for a range outside W, an index outside
  // Bytes or a destination too small; nothing is written then.
  int32_t GetBytesRange(std::u16string_view W, int32_t CharIndex, int32_t CharCount,
                        std::span<uint8_t> Bytes, int32_t ByteIndex) const;
  // UTF-16 of Count bytes from Index; undecodable bytes become "?". Raises EEncodingError for
  // a range outside Bytes.
  std::u16string GetChars(std::span<const uint8_t> Bytes, int32_t Index, int32_t Count) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  int32_t FCodePage;
  bool FIsSingleByte;
};

}  // namespace tvx
