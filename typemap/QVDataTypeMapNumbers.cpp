// Number parsing and range checks, decimal text and BCD: the helpers of the value converters.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/QVFunctionsBcd.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataRaw.h"
#include "typemap/QVDataConverterHelpers.h"
#include "typemap/QVDataConverterReaders.h"

namespace tvx {

namespace {

template <typename T>
T Load(const void* Source) noexcept {
  return LoadAt<T>(Source, 0);
}

template <typename T>
void Store(void* Dest, T Value) noexcept {
  StoreAt<T>(Dest, 0, Value);
}

// The status with the higher enum value wins, so the order of the enum members decides which of
// two problems is reported.
TConvertStatus MaxStatus(TConvertStatus A, TConvertStatus B) noexcept { return A > B ? A : B; }

char DefaultDecimalSeparator() noexcept { return DefaultFormatSettings().DecimalSeparator; }

// Value within [Min, Max] is stored; else csValueOutOfRange and, with IgnoreErrors, the bound.
template <typename TDest, typename TValue>
TConvertStatus FitTo(TValue Value, void* Dest, bool IgnoreErrors, TValue Min, TValue Max) noexcept {
  // The test runs in the type of the source value, before any narrowing, so the cast below can't
  // wrap. For a uint8_t target, 300 fails here instead of becoming 44.
  if (Value >= Min && Value <= Max) {
    Store<TDest>(Dest, static_cast<TDest>(Value));
    return csSuccess;
  }
  // Clamps to the nearer bound, so for uint8_t 300 becomes 255 and -5 becomes 0. Without
  // IgnoreErrors the destination keeps its old content.
  if (IgnoreErrors) Store<TDest>(Dest, static_cast<TDest>(Value < Min ? Min : Max));
  return csValueOutOfRange;
}

// The floating part of ParseInt64Text / ParseUInt64Text on the trimmed text.
template <typename T>
TConvertStatus ParseFloatAsInteger(std::string_view Text, T& Value, long double Min,
                                   long double Max) noexcept {
  long double x;
  // Set before the first exit, so that callers that go on under IgnoreErrors find 0 and not an
  // undefined value.
  Value = 0;
  // NaN has no integer value.
  if (!convert::ReadDecimalText(Text, x) || std::isnan(x)) return csInvalidIntegerValue;
  // The range is tested before the fraction is dropped: -0.5 is out of range for an unsigned
  // target with Min 0, although its whole part would be 0. Infinities fail here too.
  if (!(x >= Min && x <= Max)) return csValueOutOfRange;
  // Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2. Both report csFractionTruncated together
  // with a usable value.
  const long double t = std::trunc(x);
  Value = static_cast<T>(t);
  return t != x ? csFractionTruncated : csSuccess;
}

constexpr long double cInt64Min = -9223372036854775808.0L;
// Needs the 64-bit mantissa of the 80-bit format to be exact. A 53-bit double would round it up to
// 2^63, which no longer fits int64_t.
constexpr long double cInt64Max = 9223372036854775807.0L;
constexpr long double cUInt64Max = 18446744073709551615.0L;

// The value of an integer text: trimmed, then as given, then through the float path.
template <typename T, bool (*Parse)(std::string_view, T&) noexcept>
TConvertStatus IntegerOfText(std::string_view Text, T& Value, long double Min,
                             long double Max) noexcept {
  // The integer readers go first because they avoid the detour through floating point. Whatever a
  // failed attempt leaves in Value doesn't matter, since ParseFloatAsInteger resets it.
  if (Parse(Trim(Text), Value) || Parse(Text, Value)) return csSuccess;
  return ParseFloatAsInteger(Text, Value, Min, Max);
}

// TextToInt8 .. TextToUInt32: the int64 value through the destination's range check.
template <TConvertStatus (*Fit)(int64_t, void*, bool) noexcept>
TConvertStatus TextToNarrowInteger(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept {
  // Filled in on every path of IntegerOfText, with 0 for an unreadable or too large text.
  int64_t v;
  const TConvertStatus status =
      IntegerOfText<int64_t, &convert::ReadIntegerText>(Text, v, cInt64Min, cInt64Max);
  // A lost fraction stops the conversion as well: a text worth 12.7 returns csFractionTruncated
  // and writes nothing. With IgnoreErrors, 12 is written and the same status is still returned.
  if (status != csSuccess && !IgnoreErrors) return status;
  // Under IgnoreErrors the result depends on where the range was exceeded. For int8_t, 300 fits
  // int64 and is clamped to 127 by Fit, but a number beyond int64 arrives here as 0 and 0 is
  // stored.
  return MaxStatus(status, Fit(v, Dest, IgnoreErrors));
}

// TextToInt64, TextToUInt64: the value stored unchanged.
template <typename T, bool (*Parse)(std::string_view, T&) noexcept>
TConvertStatus TextToWideInteger(std::string_view Text, void* Dest, bool IgnoreErrors,
                                 long double Min, long double Max) noexcept {
  T v;
  const TConvertStatus status = IntegerOfText<T, Parse>(Text, v, Min, Max);
  // Same rule as for the narrow types: without IgnoreErrors, any status but csSuccess leaves the
  // destination unwritten.
  if (status != csSuccess && !IgnoreErrors) return status;
  Store<T>(Dest, v);
  return status;
}

// Drops the fraction of a float and stores the whole part. MaxInclusive says whether Max itself is
// still a valid value, which depends on whether the source format can express the largest integer
// exactly. Unlike the text conversions there is no IgnoreErrors: the destination is written in
// every case.
template <typename T>
TConvertStatus TruncFloat(long double x, void* Dest, long double Min, long double Max,
                          bool MaxInclusive) noexcept {
  // The condition is phrased as a negated "in range", so NaN, for which each comparison is false,
  // lands here too and stores 0. Casting such a value to an integer would be undefined.
  if (!(x >= Min && (MaxInclusive ? x <= Max : x < Max))) {
    Store<T>(Dest, 0);
    return csValueOutOfRange;
  }
  const long double t = std::trunc(x);
  Store<T>(Dest, static_cast<T>(t));
  return t != x ? csFractionTruncated : csSuccess;
}

// Powers of two are exact in float and double, whereas 2^63 - 1 is not. Used as exclusive bounds
// they admit the largest double below 2^63, which is 2^63 - 1024, and reject 2^63 itself.
constexpr long double cTwo63 = 9223372036854775808.0L;
constexpr long double cTwo64 = 18446744073709551616.0L;

// Common path of the three text-to-float conversions. CheckSingle adds the range limit of a
// single; for the wider types this function makes no range check of its own.
template <typename T>
TConvertStatus TextToFloat(std::string_view Text, void* Dest, bool IgnoreErrors,
                           bool CheckSingle) noexcept {
  // A private copy, because the separator is replaced inside the text and the caller's view is
  // read-only.
  std::string text(Text);
  TDataConverterHelpers::SetDefaultDecimalSeparator(text);
  long double x;
  // An unreadable text gives 0 under IgnoreErrors and otherwise leaves the destination alone. For
  // the extended type 10 bytes are cleared, the same amount a successful conversion writes, so a
  // neighbouring field isn't overwritten.
  if (!convert::ReadDecimalText(text, x)) {
    if (IgnoreErrors) {
      if constexpr (sizeof(T) == sizeof(long double))
        std::memset(Dest, 0, 10);
      else
        Store<T>(Dest, 0);
    }
    return csInvalidNumericValue;
  }
  TConvertStatus status = csSuccess;
  if (CheckSingle) {
    // Slightly below the largest float, about 3.4028e38, so a value between the two already counts
    // as out of range.
    constexpr long double cBound = 3.4e38L;
    if (x < -cBound || x > cBound) {
      status = csValueOutOfRange;
      if (!IgnoreErrors) return status;
      // With IgnoreErrors the value is clamped, for example 1e39 to 3.4e38. From here on x no
      // longer agrees with text, so the store below casts x instead of calling NearestSingle,
      // which is also given the text.
      x = x < 0 ? -cBound : cBound;
    }
  }
  if constexpr (sizeof(T) == sizeof(long double))
    std::memcpy(Dest, &x, 10);  // the 80-bit value, without its padding
  else if (status != csSuccess)
    Store<T>(Dest, static_cast<T>(x));  // the single's bound
  else if constexpr (std::is_same_v<T, float>)
    Store<T>(Dest, convert::NearestSingle(x, text));
  else
    Store<T>(Dest, convert::NearestDouble(x, text));
  return status;
}

// Reads 10 bytes, although a long double usually occupies 12 or 16 in memory; copying its full
// size would read past the field. Starting from 0 gives the variable a defined value before its
// first 10 bytes are replaced.
long double LoadExtended(const void* Source) noexcept {
  long double x = 0;
  std::memcpy(&x, Source, 10);
  return x;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Number parsing

void TDataConverterHelpers::SetDecimalSeparator(std::string& Text, char Sep) noexcept {
  // Changes just the first comma or point and then returns. With Sep '.', "3,14" becomes "3.14"
  // and "1,234.5" becomes "1.234.5", so a text with grouping isn't turned into a plain number
  // here.
  for (char& c : Text)
    if (c == ',' || c == '.') {
      c = Sep;
      return;
    }
}

void TDataConverterHelpers::SetDefaultDecimalSeparator(std::string& Text) noexcept {
  SetDecimalSeparator(Text, DefaultDecimalSeparator());
}

// Reads the text as an integer first and falls back to the floating path, which cuts a fraction
// and reports it. Unlike the TextTo functions it doesn't try a trimmed form of the text itself.
TConvertStatus TDataConverterHelpers::ParseInt64Text(std::string_view Text,
                                                     int64_t& Value) noexcept {
  if (convert::ReadIntegerText(Text, Value)) return csSuccess;
  return ParseFloatAsInteger(Text, Value, cInt64Min, cInt64Max);
}

// Uses the unsigned reader, so values from 2^63 up to 2^64 - 1 keep full precision.
TConvertStatus TDataConverterHelpers::ParseUInt64Text(std::string_view Text,
                                                      uint64_t& Value) noexcept {
  if (convert::ReadUnsignedText(Text, Value)) return csSuccess;
  return ParseFloatAsInteger(Text, Value, 0.0L, cUInt64Max);
}

// This function and its siblings up to TextToUInt32 differ just in the Fit function, which
// supplies the bounds and the width written. Dest must have room for the target type.
TConvertStatus TDataConverterHelpers::TextToInt8(std::string_view Text, void* Dest,
                                                 bool IgnoreErrors) noexcept {
  return TextToNarrowInteger<&TDataConverterHelpers::FitInt64ToInt8>(Text, Dest, IgnoreErrors);
}
TConvertStatus TDataConverterHelpers::TextToUInt8(std::string_view Text, void* Dest,
                                                  bool IgnoreErrors) noexcept {
  return TextToNarrowInteger<&TDataConverterHelpers::FitInt64ToUInt8>(Text, Dest, IgnoreErrors);
}
TConvertStatus TDataConverterHelpers::TextToInt16(std::string_view Text, void* Dest,
                                                  bool IgnoreErrors) noexcept {
  return TextToNarrowInteger<&TDataConverterHelpers::FitInt64ToInt16>(Text, Dest, IgnoreErrors);
}
TConvertStatus TDataConverterHelpers::TextToUInt16(std::string_view Text, void* Dest,
                                                   bool IgnoreErrors) noexcept {
  return TextToNarrowInteger<&TDataConverterHelpers::FitInt64ToUInt16>(Text, Dest, IgnoreErrors);
}
TConvertStatus TDataConverterHelpers::TextToInt32(std::string_view Text, void* Dest,
                                                  bool IgnoreErrors) noexcept {
  return TextToNarrowInteger<&TDataConverterHelpers::FitInt64ToInt32>(Text, Dest, IgnoreErrors);
}
// int64 covers the whole uint32_t range, so the detour loses nothing: 4294967295 passes, while -1
// is out of range and becomes 0 under IgnoreErrors.
TConvertStatus TDataConverterHelpers::TextToUInt32(std::string_view Text, void* Dest,
                                                   bool IgnoreErrors) noexcept {
  return TextToNarrowInteger<&TDataConverterHelpers::FitInt64ToUInt32>(Text, Dest, IgnoreErrors);
}

TConvertStatus TDataConverterHelpers::TextToInt64(std::string_view Text, void* Dest,
                                                  bool IgnoreErrors) noexcept {
  return TextToWideInteger<int64_t, &convert::ReadIntegerText>(Text, Dest, IgnoreErrors, cInt64Min,
                                                               cInt64Max);
}

// Needs its own unsigned reader, because values above 2^63 - 1 wouldn't survive the int64 step of
// the narrow types.
TConvertStatus TDataConverterHelpers::TextToUInt64(std::string_view Text, void* Dest,
                                                   bool IgnoreErrors) noexcept {
  return TextToWideInteger<uint64_t, &convert::ReadUnsignedText>(Text, Dest, IgnoreErrors, 0.0L,
                                                                 cUInt64Max);
}

TConvertStatus TDataConverterHelpers::TextToSingle(std::string_view Text, void* Dest,
                                                   bool IgnoreErrors) noexcept {
  return TextToFloat<float>(Text, Dest, IgnoreErrors, true);
}
TConvertStatus TDataConverterHelpers::TextToDouble(std::string_view Text, void* Dest,
                                                   bool IgnoreErrors) noexcept {
  return TextToFloat<double>(Text, Dest, IgnoreErrors, false);
}
TConvertStatus TDataConverterHelpers::TextToExtended(std::string_view Text, void* Dest,
                                                     bool IgnoreErrors) noexcept {
  return TextToFloat<long double>(Text, Dest, IgnoreErrors, false);
}

// The result is a 16-bit boolean in which true is -1, all bits set, and false is 0. Dest must have
// two bytes.
TConvertStatus TDataConverterHelpers::TextToBoolean(std::string_view Text, void* Dest,
                                                    bool IgnoreErrors) noexcept {
  bool b;
  if (convert::ReadBooleanText(convert::TrimNumberText(Text), b)) {
    Store<int16_t>(Dest, b ? -1 : 0);
    return csSuccess;
  }
  // An unreadable text counts as false under IgnoreErrors, but the error status is still returned.
  if (IgnoreErrors) Store<int16_t>(Dest, 0);
  return csInvalidBooleanValue;
}

// ---------------------------------------------------------------------------------------------
// Range checks

// clang-format off
TConvertStatus TDataConverterHelpers::FitInt32ToInt8(int32_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int8_t, int32_t>(Value, Dest, IgnoreErrors, INT8_MIN, INT8_MAX); }
// The Fit functions choose the bounds for FitTo in the type of the source. Here the limits are 0
// and 255, so with IgnoreErrors -1 gives 0 and 256 gives 255.
TConvertStatus TDataConverterHelpers::FitInt32ToUInt8(int32_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint8_t, int32_t>(Value, Dest, IgnoreErrors, 0, UINT8_MAX); }
TConvertStatus TDataConverterHelpers::FitInt32ToInt16(int32_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int16_t, int32_t>(Value, Dest, IgnoreErrors, INT16_MIN, INT16_MAX); }
TConvertStatus TDataConverterHelpers::FitInt32ToUInt16(int32_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint16_t, int32_t>(Value, Dest, IgnoreErrors, 0, UINT16_MAX); }
// The upper bound is INT32_MAX because an int32_t can't be larger and UINT32_MAX wouldn't fit the
// parameter type. So just negative values are out of range.
TConvertStatus TDataConverterHelpers::FitInt32ToUInt32(int32_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint32_t, int32_t>(Value, Dest, IgnoreErrors, 0, INT32_MAX); }
TConvertStatus TDataConverterHelpers::FitInt32ToUInt64(int32_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint64_t, int32_t>(Value, Dest, IgnoreErrors, 0, INT32_MAX); }
TConvertStatus TDataConverterHelpers::FitInt64ToInt8(int64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int8_t, int64_t>(Value, Dest, IgnoreErrors, INT8_MIN, INT8_MAX); }
TConvertStatus TDataConverterHelpers::FitInt64ToUInt8(int64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint8_t, int64_t>(Value, Dest, IgnoreErrors, 0, UINT8_MAX); }
TConvertStatus TDataConverterHelpers::FitInt64ToInt16(int64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int16_t, int64_t>(Value, Dest, IgnoreErrors, INT16_MIN, INT16_MAX); }
TConvertStatus TDataConverterHelpers::FitInt64ToUInt16(int64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint16_t, int64_t>(Value, Dest, IgnoreErrors, 0, UINT16_MAX); }
TConvertStatus TDataConverterHelpers::FitInt64ToInt32(int64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int32_t, int64_t>(Value, Dest, IgnoreErrors, INT32_MIN, INT32_MAX); }
TConvertStatus TDataConverterHelpers::FitInt64ToUInt32(int64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint32_t, int64_t>(Value, Dest, IgnoreErrors, 0, UINT32_MAX); }
// As for int32_t to uint32_t, a negative value is the one case that fails.
TConvertStatus TDataConverterHelpers::FitInt64ToUInt64(int64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint64_t, int64_t>(Value, Dest, IgnoreErrors, 0, INT64_MAX); }
// An unsigned source can't be negative, so from here to FitUInt64ToInt64 the lower bound is 0 and
// just the upper one can be exceeded: 200 gives 127 under IgnoreErrors.
TConvertStatus TDataConverterHelpers::FitUInt64ToInt8(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int8_t, uint64_t>(Value, Dest, IgnoreErrors, 0, INT8_MAX); }
TConvertStatus TDataConverterHelpers::FitUInt64ToUInt8(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint8_t, uint64_t>(Value, Dest, IgnoreErrors, 0, UINT8_MAX); }
TConvertStatus TDataConverterHelpers::FitUInt64ToInt16(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int16_t, uint64_t>(Value, Dest, IgnoreErrors, 0, INT16_MAX); }
TConvertStatus TDataConverterHelpers::FitUInt64ToUInt16(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint16_t, uint64_t>(Value, Dest, IgnoreErrors, 0, UINT16_MAX); }
TConvertStatus TDataConverterHelpers::FitUInt64ToInt32(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int32_t, uint64_t>(Value, Dest, IgnoreErrors, 0, INT32_MAX); }
TConvertStatus TDataConverterHelpers::FitUInt64ToUInt32(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<uint32_t, uint64_t>(Value, Dest, IgnoreErrors, 0, UINT32_MAX); }
// Values from 2^63 up are out of range and clamp to INT64_MAX; a plain cast would turn them
// negative.
TConvertStatus TDataConverterHelpers::FitUInt64ToInt64(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept { return FitTo<int64_t, uint64_t>(Value, Dest, IgnoreErrors, 0, INT64_MAX); }

// Widening a float or double to long double is exact, so the comparison sees the true value. The
// upper bound is exclusive because 2^63 can occur in the source while 2^63 - 1 can't.
TConvertStatus TDataConverterHelpers::TruncSingleToInt64(const void* Source, void* Dest) noexcept { return TruncFloat<int64_t>(Load<float>(Source), Dest, -cTwo63, cTwo63, false); }
// A negative source, even -0.5, is out of range and stores 0.
TConvertStatus TDataConverterHelpers::TruncSingleToUInt64(const void* Source, void* Dest) noexcept { return TruncFloat<uint64_t>(Load<float>(Source), Dest, 0.0L, cTwo64, false); }
TConvertStatus TDataConverterHelpers::TruncDoubleToInt64(const void* Source, void* Dest) noexcept { return TruncFloat<int64_t>(Load<double>(Source), Dest, -cTwo63, cTwo63, false); }
TConvertStatus TDataConverterHelpers::TruncDoubleToUInt64(const void* Source, void* Dest) noexcept { return TruncFloat<uint64_t>(Load<double>(Source), Dest, 0.0L, cTwo64, false); }
// The extended format holds 2^63 - 1 exactly, so the bound is the largest integer itself and is
// inclusive. A value half a unit above it is already rejected.
TConvertStatus TDataConverterHelpers::TruncExtendedToInt64(const void* Source, void* Dest) noexcept { return TruncFloat<int64_t>(LoadExtended(Source), Dest, cInt64Min, cInt64Max, true); }
TConvertStatus TDataConverterHelpers::TruncExtendedToUInt64(const void* Source, void* Dest) noexcept { return TruncFloat<uint64_t>(LoadExtended(Source), Dest, 0.0L, cUInt64Max, true); }
// clang-format on

}  // namespace tvx
