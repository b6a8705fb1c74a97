// UTF-8 and UTF-16 conversions of whole strings and bounded buffers, byte-order swapping and
// the choice of the ANSI code page from the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tvx {

class TCodePageConverter;

// UTF-8 form of W; an unpaired surrogate produces no bytes.
std::string EncodeUtf8(std::u16string_view W);
// S read as UTF-8; every malformed sequence becomes one "?".
std::u16string DecodeUtf8(std::string_view S);

// One character as DecodeUtf8 reads it: the bytes it takes of P (N >= 1 available), with
// Units set to the UTF-16 code units it becomes (2 beyond U+FFFF, else 1; a malformed form is
// one "?").
size_t Utf8CharStep(const char* P, size_t N, int& Units);
// One character as EncodeUtf8 writes it: the code units it takes of W (N >= 1 available; 2
// for a surrogate pair, else 1), with Utf8Bytes set to its UTF-8 length (0 for an unpaired
// surrogate).
size_t Utf16CharStep(const char16_t* W, size_t N, size_t& Utf8Bytes);

// Bytes in the locale code page to UTF-8, and back (the result then holds locale bytes).
std::string AnsiToUtf8(std::string_view S);
std::string Utf8ToAnsi(std::string_view S);

// Converts SourceChars UTF-16 units into UTF-8 with a terminating zero byte, writing at most
// MaxDestBytes bytes in all and never part of a character; returns the bytes written
// including the terminator (0 when Source or Dest is null or MaxDestBytes is 0).
uint32_t UnicodeToUtf8Buffer(char* Dest, uint32_t MaxDestBytes, const char16_t* Source,
                             uint32_t SourceChars);
// Dest null: the UTF-8 byte count of the whole source. Otherwise converts all but the last
// character (a surrogate pair counts as one) bounded by MaxDestBytes, then the last
// character whole when it fits and else one "?"; when the text before it is cut short, one
// "?" ends the result instead. Returns the bytes written, no terminator.
uint32_t UnicodeToUtf8Safe(char* Dest, uint32_t MaxDestBytes, const char16_t* Source,
                           uint32_t SourceChars);
// Dest null: the UTF-16 unit count of the source. Otherwise converts the bytes before the
// last character bounded by MaxDestChars, then the last character whole when it fits and
// else one "?" while room remains (also in its place when the text before it is cut
// short); returns the units written.
uint32_t Utf8ToUnicodeSafe(char16_t* Dest, uint32_t MaxDestChars, const char* Source,
                           uint32_t SourceBytes);

// The 0-based index of the last byte that is no continuation byte, looking back at most six
// bytes; Len - 1 when none is found there; -1 for Len 0.
int32_t Utf8LastCharStart(const char* P, int32_t Len);
// The number of trailing bytes that form an incomplete UTF-8 sequence (0 when the buffer
// ends on a whole character).
int32_t Utf8IncompleteTail(const char* P, int32_t Len);

// Swaps the bytes of every 16-bit unit; an odd last byte is left alone.
void SwapByteOrder16(void* P, size_t ByteCount);
void SwapByteOrder16Copy(const void* Src, void* Dst, size_t ByteCount);

// The locale from the environment (LC_ALL, LC_CTYPE, then LANG; "en_US" when none is set),
// up to its first "." with ".utf8" in place of the rest when it has one.
std::string GetLocaleName();
// The ANSI code page of a locale name (1252 when the language has none of its own).
int32_t GetCodePageForLocale(std::string_view LocaleName);
// GetCodePageForLocale(GetLocaleName()).
int32_t GetLocaleCodePage();
// The converter for the locale code page, created on first use; the locale is read then.
TCodePageConverter& GetLocaleTextEncoding();

}  // namespace tvx
