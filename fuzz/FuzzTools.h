// Shared pieces of the fuzz targets: structured choices read from the front of an input, and
// the property check, which aborts with a message so that libFuzzer keeps the input as a
// crash and the replay build fails on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tvx::fuzz {

// Reads the input front to back; past its end every read answers zeros or nothing.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Data ? Size : 0) {}

  bool Empty() const noexcept { return FPos >= FSize; }
  size_t Left() const noexcept { return FSize - FPos; }
  uint8_t Byte() noexcept { return FPos < FSize ? FData[FPos++] : 0; }
  bool Bool() noexcept { return (Byte() & 1) != 0; }
  // A value in 0 .. Max from as few bytes as Max needs.
  uint32_t Below(uint32_t Max) noexcept {
    if (Max == 0) return 0;
    uint64_t v = 0;
    for (uint64_t span = Max; span != 0; span >>= 8) v = (v << 8) | Byte();
    return static_cast<uint32_t>(v % (uint64_t{Max} + 1));
  }
  template <typename T, size_t N>
  const T& Pick(const T (&Items)[N]) noexcept {
    return Items[Below(static_cast<uint32_t>(N - 1))];
  }
  // Up to Count bytes.
  std::string Bytes(size_t Count) {
    const size_t n = Count < Left() ? Count : Left();
    std::string s(reinterpret_cast<const char*>(FData + FPos), n);
    FPos += n;
    return s;
  }
  // Bytes up to the next byte Stop (dropped) or the end.
  std::string Until(uint8_t Stop) {
    std::string s;
    while (FPos < FSize && FData[FPos] != Stop) s.push_back(static_cast<char>(FData[FPos++]));
    if (FPos < FSize) ++FPos;
    return s;
  }
  std::string Rest() { return Bytes(Left()); }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// The text with bytes outside printable ASCII as \xHH, for messages.
inline std::string Escaped(std::string_view S) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : S) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

[[noreturn]] inline void Fail(const char* File, int Line, const char* Condition,
                              const std::string& Detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n  %s\n", File, Line, Condition, Detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tvx::fuzz

// Aborts with Detail (a std::string expression, built only on failure) unless Condition holds.
#define TVX_FUZZ_CHECK(Condition, Detail)                                          \
  do {                                                                             \
    if (!(Condition)) ::tvx::fuzz::Fail(__FILE__, __LINE__, #Condition, (Detail)); \
  } while (false)
