// Text encodings: conversions between 8-bit strings (UTF-8), UTF-16 strings and byte
// arrays in a named form (UTF-8, UTF-16 in both byte orders, ASCII, the locale's ANSI code
// page and numbered code pages).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/QVCodePageConverter.h"
#include "core/Rtl.h"

namespace tvx {

// Base of the encodings. Instances from the class functions are shared and never freed by
// callers; they hold no mutable state and may be used from any thread. Character indexes
// into strings count from 1, byte indexes into byte arrays from 0.
class Encoding {
 public:
  virtual ~Encoding() = default;
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  virtual TBytes GetBytes(const std::string& S) const = 0;
  virtual int32_t GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                                std::span<uint8_t> Bytes, int32_t ByteIndex) const = 0;
  virtual TBytes GetBytesWide(const std::u16string& W) const = 0;
  virtual int32_t GetBytesWideRange(const std::u16string& W, int32_t CharIndex, int32_t CharCount,
                                    std::span<uint8_t> Bytes, int32_t ByteIndex) const = 0;
  virtual std::string GetString(std::span<const uint8_t> Bytes) const = 0;
  virtual std::string GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                     int32_t Count) const = 0;
  virtual std::u16string GetWideString(std::span<const uint8_t> Bytes) const = 0;
  virtual std::u16string GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                            int32_t Count) const = 0;
  virtual int32_t GetMaxByteCount(int32_t CharCount) const { return CharCount; }
  virtual int32_t GetMaxCharCount(int32_t ByteCount) const { return ByteCount; }
  // How many leading bytes of Bytes form whole characters, so that a stream read in blocks
  // never splits one: the rest waits for the next block. A single-byte encoding answers all
  // of Bytes; a multi-byte code page the bytes up to its last blank or line break (never part
  // of a multi-byte character there), or all of Bytes when it has none.
  virtual size_t GetCompleteByteCount(std::span<const uint8_t> Bytes) const;

  std::string GetAnsiString(std::span<const uint8_t> Bytes) const { return GetString(Bytes); }
  std::string GetAnsiStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                 int32_t Count) const {
    return GetStringRange(Bytes, Index, Count);
  }

  bool IsSingleByte = false;

  // The shared instances.
  static Encoding* Default();  // the UTF-8 encoding
  static Encoding* ASCII();
  static Encoding* ANSI();
  static Encoding* Unicode();
  static Encoding* BigEndianUnicode();
  static Encoding* UTF8();
  // 1200, 1201, 20127 and 65001 give the shared instances, and so do 0 and 1 (the process
  // default code page, UTF-8); other code pages a cached CodePageEncoding (raises
  // EEncodingError for a code page the platform cannot convert).
  static Encoding* GetEncoding(int32_t CodePage);

  static TBytes Convert(const Encoding* Src, const Encoding* Dst, std::span<const uint8_t> Bytes);
  static TBytes Convert(const Encoding* Src, const Encoding* Dst, std::span<const uint8_t> Bytes,
                        int32_t Index, int32_t Count);

 protected:
  Encoding() = default;
};

// Bytes in the locale's code page; the 8-bit side is UTF-8.
class ANSIEncoding : public Encoding {
 public:
  ANSIEncoding();
  TBytes GetBytes(const std::string& S) const override;
  int32_t GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                        std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  TBytes GetBytesWide(const std::u16string& W) const override;
  int32_t GetBytesWideRange(const std::u16string& W, int32_t CharIndex, int32_t CharCount,
                            std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  std::string GetString(std::span<const uint8_t> Bytes) const override;
  std::string GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                             int32_t Count) const override;
  std::u16string GetWideString(std::span<const uint8_t> Bytes) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                    int32_t Count) const override;
};

// Converts exactly as ANSIEncoding (through the locale code page); reports single-byte.
class ASCIIEncoding : public ANSIEncoding {
 public:
  ASCIIEncoding();
};

// UTF-16 little endian.
class UnicodeEncoding : public Encoding {
 public:
  UnicodeEncoding() = default;
  TBytes GetBytes(const std::string& S) const override;
  int32_t GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                        std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  TBytes GetBytesWide(const std::u16string& W) const override;
  int32_t GetBytesWideRange(const std::u16string& W, int32_t CharIndex, int32_t CharCount,
                            std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  std::string GetString(std::span<const uint8_t> Bytes) const override;
  std::string GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                             int32_t Count) const override;
  std::u16string GetWideString(std::span<const uint8_t> Bytes) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                    int32_t Count) const override;
  int32_t GetMaxByteCount(int32_t CharCount) const override;
  int32_t GetMaxCharCount(int32_t ByteCount) const override;
  // Whole code units, less a high surrogate at the end.
  size_t GetCompleteByteCount(std::span<const uint8_t> Bytes) const override;
};

// UTF-16 big endian.
class BigEndianUnicodeEncoding : public UnicodeEncoding {
 public:
  BigEndianUnicodeEncoding() = default;
  int32_t GetBytesWideRange(const std::u16string& W, int32_t CharIndex, int32_t CharCount,
                            std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                    int32_t Count) const override;
  size_t GetCompleteByteCount(std::span<const uint8_t> Bytes) const override;
};

class UTF8Encoding : public Encoding {
 public:
  UTF8Encoding() = default;
  TBytes GetBytes(const std::string& S) const override;
  int32_t GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                        std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  TBytes GetBytesWide(const std::u16string& W) const override;
  int32_t GetBytesWideRange(const std::u16string& W, int32_t CharIndex, int32_t CharCount,
                            std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  std::string GetString(std::span<const uint8_t> Bytes) const override;
  std::string GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                             int32_t Count) const override;
  std::u16string GetWideString(std::span<const uint8_t> Bytes) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                    int32_t Count) const override;
  int32_t GetMaxByteCount(int32_t CharCount) const override;
  // Less an incomplete sequence at the end.
  size_t GetCompleteByteCount(std::span<const uint8_t> Bytes) const override;
};

// One numbered code page through its own converter.
class CodePageEncoding : public Encoding {
 public:
  explicit CodePageEncoding(int32_t CodePage);
  int32_t CodePage() const { return FConverter.CodePage(); }

  TBytes GetBytes(const std::string& S) const override;
  int32_t GetBytesRange(const std::string& S, int32_t CharIndex, int32_t CharCount,
                        std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  TBytes GetBytesWide(const std::u16string& W) const override;
  int32_t GetBytesWideRange(const std::u16string& W, int32_t CharIndex, int32_t CharCount,
                            std::span<uint8_t> Bytes, int32_t ByteIndex) const override;
  std::string GetString(std::span<const uint8_t> Bytes) const override;
  std::string GetStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                             int32_t Count) const override;
  std::u16string GetWideString(std::span<const uint8_t> Bytes) const override;
  std::u16string GetWideStringRange(std::span<const uint8_t> Bytes, int32_t Index,
                                    int32_t Count) const override;
  // UTF-32 (12000, 12001): whole four-byte units.
  size_t GetCompleteByteCount(std::span<const uint8_t> Bytes) const override;

 private:
  TCodePageConverter FConverter;
};

}  // namespace tvx
