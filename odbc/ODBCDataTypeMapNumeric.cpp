// Converters of the ODBC numeric structure (a 128-bit magnitude with precision, scale and sign),
// the 16-byte GUID and the one-byte bit.
#include <charconv>
#include <cmath>

#include "core/QVFunctionsBcd.h"
#include "memdata/MemDataBlob.h"
#include "odbc/ODBCDataTypeMapValues.h"
#include "typemap/QVDataConverterReaders.h"

namespace tvx {

namespace {

using u128 = unsigned __int128;
using C = TDataConverters;

u128 Magnitude(const TSQLNumericStruct& Num) noexcept {
  u128 m = 0;
  for (int i = 15; i >= 0; --i) m = (m << 8) | Num.val[i];
  return m;
}

void SetMagnitude(TSQLNumericStruct& Num, u128 M) noexcept {
  for (int i = 0; i < 16; ++i, M >>= 8) Num.val[i] = static_cast<SQLCHAR>(M & 0xFF);
}

// Magnitude * 10 + Digit; false when it leaves 128 bits.
bool MultiplyAdd(u128& M, unsigned Digit) noexcept {
  constexpr u128 cLimit = ~u128(0) / 10;
  constexpr unsigned cLastDigit = static_cast<unsigned>(~u128(0) % 10);
  if (M > cLimit || (M == cLimit && Digit > cLastDigit)) return false;
  M = M * 10 + Digit;
  return true;
}

// Text with '.' as the decimal point: the settings of number texts exchanged inside.
const TFormatSettings& DotSettings() {
  static const TFormatSettings Settings;
  return Settings;
}

// Low 8 bytes of the magnitude divided (or multiplied, for a negative scale) by the scale.
TConvertStatus ScaledLow(const TSQLNumericStruct& Num, uint64_t& Mag) noexcept {
  const u128 m = Magnitude(Num);
  Mag = 0;
  if ((m >> 64) != 0) return csValueOutOfRange;
  uint64_t v = static_cast<uint64_t>(m);
  TConvertStatus s = csSuccess;
  for (int i = 0; i < Num.scale && v != 0; ++i) {
    if (v % 10 != 0) s = csFractionTruncated;
    v /= 10;
  }
  for (int i = 0; i < -Num.scale && v != 0; ++i) {
    if (v > UINT64_MAX / 10) return csValueOutOfRange;
    v *= 10;
  }
  Mag = v;
  return s;
}

}  // namespace

TConvertStatus TSQLODBCDataConverters::NumericToInt64(const TSQLNumericStruct& Num,
                                                      int64_t& Value) noexcept {
  uint64_t mag;
  Value = 0;
  const TConvertStatus s = ScaledLow(Num, mag);
  if (s == csValueOutOfRange) return s;
  if (Num.sign == 1) {
    if (mag > static_cast<uint64_t>(INT64_MAX)) return csValueOutOfRange;
    Value = static_cast<int64_t>(mag);
  } else {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return csValueOutOfRange;
    Value = static_cast<int64_t>(0 - mag);
  }
  return s;
}

TConvertStatus TSQLODBCDataConverters::NumericToUInt64(const TSQLNumericStruct& Num,
                                                       uint64_t& Value) noexcept {
  Value = 0;
  if (Num.sign != 1 && Magnitude(Num) != 0) return csValueOutOfRange;
  uint64_t mag;
  const TConvertStatus s = ScaledLow(Num, mag);
  if (s == csValueOutOfRange) return s;
  Value = mag;
  return s;
}

namespace {

TConvertStatus MagnitudeToNumeric(uint64_t Mag, bool Negative, int32_t S,
                                  TSQLNumericStruct& Num) noexcept {
  std::memset(&Num, 0, sizeof Num);
  Num.precision = 38;
  Num.sign = Negative ? 0 : 1;
  u128 m = Mag;
  TConvertStatus s = csSuccess;
  while (Num.scale < S && Num.scale < 127) {
    if (!MultiplyAdd(m, 0)) {
      s = csValueOutOfRange;
      break;
    }
    ++Num.scale;
  }
  SetMagnitude(Num, m);
  return s;
}

}  // namespace

TConvertStatus TSQLODBCDataConverters::Int64ToNumeric(int64_t Value, int32_t S,
                                                      TSQLNumericStruct& Num) noexcept {
  const uint64_t mag = Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  return MagnitudeToNumeric(mag, Value < 0, S, Num);
}

TConvertStatus TSQLODBCDataConverters::UInt64ToNumeric(uint64_t Value, int32_t S,
                                                       TSQLNumericStruct& Num) noexcept {
  return MagnitudeToNumeric(Value, false, S, Num);
}

TConvertStatus TSQLODBCDataConverters::TextToNumeric(std::string_view Text, int32_t P, int32_t S,
                                                     TSQLNumericStruct& Num) noexcept {
  std::memset(&Num, 0, sizeof Num);
  if (S > 127) S = 127;
  u128 m = 0;
  int32_t digits = 0, scale = 0;
  const auto finish = [&](TConvertStatus Status) {
    SetMagnitude(Num, m);
    Num.scale = static_cast<SQLSCHAR>(scale);
    int32_t p = Status == csSuccess ? std::max(digits, P) : digits;
    Num.precision = static_cast<SQLCHAR>(std::clamp(p, 0, 255));
    return Status;
  };
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && Text[i] == ' ') ++i;
  Num.sign = 1;
  if (i < n && Text[i] == '-') {
    Num.sign = 0;
    ++i;
  } else if (i < n && Text[i] == '+') {
    ++i;
  }
  while (i < n && Text[i] == '0') ++i;
  bool point = false;
  while (i < n) {
    char c = Text[i];
    if (c == ',' || c == '.') {
      if (point) return finish(csInvalidNumericValue);
      point = true;
      if (++i >= n || Text[i] < '0' || Text[i] > '9') return finish(csInvalidNumericValue);
      c = Text[i];
    }
    if (c < '0' || c > '9') break;
    if (digits + 1 > P) return finish(csValueOutOfRange);
    if (point && scale + 1 > S) return finish(csFractionTruncated);
    if (!MultiplyAdd(m, static_cast<unsigned>(c - '0'))) return finish(csValueOutOfRange);
    ++digits;
    if (point) ++scale;
    ++i;
  }
  while (i < n && Text[i] == ' ') ++i;
  if (i < n) return finish(csInvalidNumericValue);
  while (scale < S) {
    if (digits + 1 > P || !MultiplyAdd(m, 0)) return finish(csValueOutOfRange);
    ++digits;
    ++scale;
  }
  return finish(csSuccess);
}

namespace {

// The decimal text of a numeric structure into a stack buffer.
void AddNumericText(convert::TNumberText& Text, const TSQLNumericStruct& Num, char Sep) noexcept {
  u128 m = Magnitude(Num);
  char digits[40];
  int32_t n = 0;
  while ((m >> 64) != 0) {  // 128-bit division only for the digits above 64 bits
    digits[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  }
  uint64_t low = static_cast<uint64_t>(m);
  do {
    digits[n++] = static_cast<char>('0' + low % 10);
    low /= 10;
  } while (low != 0);
  const bool zero = n == 1 && digits[0] == '0';
  if (Num.sign != 1 && !zero) Text.Add('-');
  const int32_t scale = Num.scale;
  if (scale <= 0) {
    while (n > 0) Text.Add(digits[--n]);
    for (int32_t k = 0; k < -scale && !zero; ++k) Text.Add('0');
    return;
  }
  if (n <= scale) {
    Text.Add('0');
    Text.Add(Sep);
    for (int32_t k = n; k < scale; ++k) Text.Add('0');
  } else {
    while (n > scale) Text.Add(digits[--n]);
    Text.Add(Sep);
  }
  while (n > 0) Text.Add(digits[--n]);
}

}  // namespace

void TSQLODBCDataConverters::NumericToText(const TSQLNumericStruct& Num, char Sep,
                                           std::string& Text) {
  convert::TNumberText text;
  AddNumericText(text, Num, Sep);
  Text.assign(text.View());
}

bool TSQLODBCDataConverters::TextToGuid(std::string_view Text, TSQLGuid& Guid) noexcept {
  std::memset(&Guid, 0, sizeof Guid);
  const auto trim = [](std::string_view T) {
    while (!T.empty() && static_cast<unsigned char>(T.front()) <= ' ') T.remove_prefix(1);
    while (!T.empty() && static_cast<unsigned char>(T.back()) <= ' ') T.remove_suffix(1);
    return T;
  };
  Text = trim(Text);
  char buf[40];
  if (Text.size() > 1) {
    const bool open = Text.front() == '{', close = Text.back() == '}';
    const size_t len = Text.size() + (open ? 0 : 1) + (close ? 0 : 1);
    if (len != 38) return false;
    size_t k = 0;
    if (!open) buf[k++] = '{';
    std::memcpy(buf + k, Text.data(), Text.size());
    k += Text.size();
    if (!close) buf[k++] = '}';
    Text = std::string_view(buf, k);
  }
  TGUID g;
  if (!TryStrToGuid(trim(Text), g)) return false;
  std::memcpy(&Guid, &g, sizeof Guid);
  return true;
}

namespace odbcconv {

namespace {

using D = TSQLODBCDataConverters;

TSQLNumericStruct LoadNumeric(const void* P) noexcept { return LoadAt<TSQLNumericStruct>(P, 0); }

// Positional digits of the shortest text that reads back as Value.
template <typename F>
std::string_view FloatPositional(F Value, char (&Buffer)[5200]) noexcept {
  const auto r = std::to_chars(Buffer, Buffer + sizeof Buffer, Value, std::chars_format::fixed);
  if (r.ec != std::errc()) return "nan";
  return {Buffer, static_cast<size_t>(r.ptr - Buffer)};
}

// Currency values are held as doubles.
constexpr uint16_t FloatKind(uint16_t B) noexcept {
  return B == fdtCurrency ? uint16_t(fdtFloat) : B;
}

template <uint16_t F>
using TFloatOf = std::conditional_t<F == fdtSingle, float,
                                    std::conditional_t<F == fdtExtended, long double, double>>;

template <uint16_t F>
TFloatOf<F> LoadFloat(const void* P) noexcept {
  if constexpr (F == fdtExtended)
    return convert::LoadExtended(P);
  else
    return LoadAt<TFloatOf<F>>(P, 0);
}

// A decimal text into the destination numeric (P = DestLen, S = DestScale), after the fit
// status of the text itself; written when the parse succeeded or the flag is on.
TConvertStatus DecimalTextToNumeric(TConvertInfo& Info, std::string_view Text, TConvertStatus Fit) {
  TSQLNumericStruct num;
  const TConvertStatus s = D::TextToNumeric(Text, Info.DestLen, Info.DestScale, num);
  if (s == csSuccess || Info.IgnoreConvertErrors) StoreAt(Info.Dest, 0, num);
  return Worst(Fit, s);
}

struct TNumericFamily {
  template <uint16_t A, uint16_t B>
  static TConvertStatus Out(TConvertInfo& Info) {
    const TSQLNumericStruct num = LoadNumeric(Info.Source);
    const bool ignore = Info.IgnoreConvertErrors;
    if constexpr (IsBinaryCode(B)) {
      return WriteImage(Info, B, Info.Source, 19);
    } else if constexpr (IsTextCode(B)) {
      convert::TNumberText text;
      AddNumericText(text, num, convert::SettingsOf(Info).DecimalSeparator);
      return WriteTextTo(Info, B, text.View());
    } else if constexpr (IsNumericCode(B)) {
      convert::TNumberText text;
      AddNumericText(text, num, '.');
      return DecimalTextToNumeric(Info, text.View(), csSuccess);
    } else if constexpr (B == fdtUInt64) {
      uint64_t v;
      const TConvertStatus s = D::NumericToUInt64(num, v);
      if (s == csSuccess || ignore) StoreAt<uint64_t>(Info.Dest, 0, v);
      return s;
    } else if constexpr (convert::IsIntegerKind(B) || B == fdtBoolean || B == fdtODBCBit) {
      int64_t v;
      const TConvertStatus s = D::NumericToInt64(num, v);
      if (s != csSuccess && !ignore) return s;
      if constexpr (B == fdtInt64)
        StoreAt<int64_t>(Info.Dest, 0, v);
      else if constexpr (B == fdtBoolean)
        StoreAt<int16_t>(Info.Dest, 0, static_cast<int16_t>(v));
      else if constexpr (B == fdtODBCBit)
        StoreAt<uint8_t>(Info.Dest, 0, v != 0 ? 1 : 0);
      else
        return Worst(s, convert::WriteInteger<B>(Info, v));
      return s;
    } else {
      convert::TNumberText digits;
      AddNumericText(digits, num, '.');
      const std::string_view text = digits.View();
      if constexpr (B == fdtBCD || B == fdtFMTBCD) {
        TBcd bcd;
        if (!TryStrToBcd(text, bcd, DotSettings())) return csInvalidNumericValue;
        if constexpr (B == fdtBCD)
          return C::FMTBCDToBCD(bcd, Info.Dest, Info.DestLen, Info.DestScale, ignore);
        else
          return C::FitFMTBCD(Info.Dest, Info.DestLen, Info.DestScale, ignore, bcd);
      } else {
        long double v = 0;
        if (!convert::ReadDecimalText(text, v)) {
          if (ignore) convert::WriteFloat<B>(Info, 0.0);
          return csInvalidNumericValue;
        }
        if constexpr (B == fdtSingle) {
          constexpr long double cMax = 3.4e38L;
          if (v > cMax || v < -cMax) {
            if (ignore) StoreAt<float>(Info.Dest, 0, v > 0 ? 3.4e38f : -3.4e38f);
            return csValueOutOfRange;
          }
        }
        convert::WriteFloat<FloatKind(B)>(Info, v);
        return csSuccess;
      }
    }
  }

  template <uint16_t B, uint16_t A>
  static TConvertStatus In(TConvertInfo& Info) {
    TSQLNumericStruct num;
    if constexpr (IsBinaryCode(B)) {
      return ReadImage<B>(Info, Info.Dest, 19);
    } else if constexpr (IsTextCode(B)) {
      TTextBuffer buffer;
      return DecimalTextToNumeric(Info, SourceText<B>(Info, buffer), csSuccess);
    } else if constexpr (B == fdtUInt64) {
      const TConvertStatus s =
          D::UInt64ToNumeric(LoadAt<uint64_t>(Info.Source, 0), Info.DestScale, num);
      StoreAt(Info.Dest, 0, num);
      return s;
    } else if constexpr (convert::IsIntegerKind(B) || B == fdtBoolean || B == fdtODBCBit) {
      int64_t v;
      if constexpr (B == fdtBoolean)
        v = LoadAt<int16_t>(Info.Source, 0);
      else if constexpr (B == fdtODBCBit)
        v = LoadAt<uint8_t>(Info.Source, 0);
      else
        v = LoadAt<typename convert::TIntegerOf<B>::T>(Info.Source, 0);
      const TConvertStatus s = D::Int64ToNumeric(v, Info.DestScale, num);
      StoreAt(Info.Dest, 0, num);
      return s;
    } else if constexpr (B == fdtBCD) {
      std::string text;
      const TConvertStatus fit = C::CurrencyToText(Info.Source, text, Info.DestLen, Info.DestScale);
      return DecimalTextToNumeric(Info, text, fit);
    } else if constexpr (B == fdtFMTBCD) {
      const auto bcd = LoadAt<TBcd>(Info.Source, 0);
      std::string text;
      try {
        text = BcdToStr(bcd, DotSettings());
      } catch (const Exception&) {
        return csInvalidNumericValue;  // nibbles that are no digits
      }
      const TConvertStatus fit =
          C::CheckNumericTextFits(text, Info.DestLen, Info.DestScale, DotSettings());
      return DecimalTextToNumeric(Info, text, fit);
    } else {
      char buffer[5200];
      const std::string_view text = FloatPositional(LoadFloat<FloatKind(B)>(Info.Source), buffer);
      const TConvertStatus fit =
          C::CheckNumericTextFits(text, Info.DestLen, Info.DestScale, DotSettings());
      return DecimalTextToNumeric(Info, text, fit);
    }
  }
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case digits.
std::string_view GuidText(const TSQLGuid& G, char (&Buffer)[38]) noexcept {
  static constexpr char cHex[] = "0123456789ABCDEF";
  char* p = Buffer;
  const auto hex = [&](uint64_t V, int Digits) {
    for (int k = Digits - 1; k >= 0; --k) *p++ = cHex[(V >> (4 * k)) & 15];
  };
  *p++ = '{';
  hex(G.Data1, 8);
  *p++ = '-';
  hex(G.Data2, 4);
  *p++ = '-';
  hex(G.Data3, 4);
  *p++ = '-';
  for (int k = 0; k < 8; ++k) {
    if (k == 2) *p++ = '-';
    hex(G.Data4[k], 2);
  }
  *p++ = '}';
  return {Buffer, sizeof Buffer};
}

struct TGuidFamily {
  template <uint16_t A, uint16_t B>
  static TConvertStatus Out(TConvertInfo& Info) {
    if constexpr (IsBinaryCode(B)) {
      return WriteImage(Info, B, Info.Source, 16);
    } else {
      char buffer[38];
      const std::string_view text = GuidText(LoadAt<TSQLGuid>(Info.Source, 0), buffer);
      if constexpr (B == fdtGuid) {
        int32_t len = 38;
        Info.DestLen = 38;
        const TConvertStatus s = C::CopyToString(text.data(), 0, len, Info.Dest, Info.DestOffset,
                                                 Info.DestLen, Info.IgnoreConvertErrors);
        Info.SourceLen = len;
        return s;
      } else {
        return WriteTextTo(Info, B, text);
      }
    }
  }

  template <uint16_t B, uint16_t A>
  static TConvertStatus In(TConvertInfo& Info) {
    if constexpr (IsBinaryCode(B)) {
      return ReadImage<B>(Info, Info.Dest, 16);
    } else {
      TTextBuffer buffer;
      TSQLGuid g;
      const bool ok = D::TextToGuid(SourceText<B>(Info, buffer), g);
      if (ok || Info.IgnoreConvertErrors) StoreAt(Info.Dest, 0, g);
      return ok ? csSuccess : csInvalidGUIDValue;
    }
  }
};

// The core's converters from an unsigned byte.
template <uint16_t B>
TConvertProcedure UInt8Converter() {
  if constexpr (B == fdtInt16) return C::UInt8ToInt16;
  if constexpr (B == fdtUInt16) return C::UInt8ToUInt16;
  if constexpr (B == fdtInt32) return C::UInt8ToInt32;
  if constexpr (B == fdtUInt32) return C::UInt8ToUInt32;
  if constexpr (B == fdtInt64) return C::UInt8ToInt64;
  if constexpr (B == fdtUInt64) return C::UInt8ToUInt64;
  if constexpr (B == fdtSingle) return C::UInt8ToSingle;
  if constexpr (B == fdtFloat || B == fdtCurrency) return C::UInt8ToFloat;
  if constexpr (B == fdtExtended) return C::UInt8ToExtended;
  if constexpr (B == fdtBCD) return C::UInt8ToBCD;
  if constexpr (B == fdtFMTBCD) return C::UInt8ToFMTBCD;
  return nullptr;
}

// A bit from a byte source of any length: one byte decides, anything else is invalid.
TConvertStatus BitFromBytes(TConvertInfo& Info, std::basic_string_view<uint8_t> Bytes,
                            TConvertStatus Invalid) noexcept {
  // Invalid: the status of a wrong length.
  if (Bytes.size() == 1) {
    StoreAt<uint8_t>(Info.Dest, 0, Bytes[0] != 0 ? 1 : 0);
    return csSuccess;
  }
  if (Info.IgnoreConvertErrors) StoreAt<uint8_t>(Info.Dest, 0, !Bytes.empty() && Bytes[0] != 0);
  return Invalid;
}

struct TBitFamily {
  template <uint16_t A, uint16_t B>
  static TConvertStatus Out(TConvertInfo& Info) {
    const uint8_t bit = LoadAt<uint8_t>(Info.Source, 0);
    if constexpr (B == fdtBoolean) {
      StoreAt<int16_t>(Info.Dest, 0, bit != 0 ? -1 : 0);
      return csSuccess;
    } else if constexpr (B == fdtInt8 || B == fdtUInt8) {
      StoreAt<uint8_t>(Info.Dest, 0, bit);
      return csSuccess;
    } else if constexpr (IsTextCode(B)) {
      convert::TNumberText text;
      convert::AddIntegerText(text, bit);
      const TConvertStatus s = WriteTextTo(Info, B, text.View());
      return s == csStringTruncated ? csValueOverflow : s;
    } else if constexpr (IsBinaryCode(B)) {
      return WriteImage(Info, B, &bit, 1);
    } else if constexpr (B == fdtBlob) {
      return C::WriteBytesToBlob(&bit, 1, Info.Dest, Info.DestLen, Info.IgnoreConvertErrors);
    } else if constexpr (B == fdtVariant) {
      return convert::WriteVariant(Info, bit);
    } else {
      return UInt8Converter<B>()(Info);
    }
  }

  template <uint16_t B, uint16_t A>
  static TConvertStatus In(TConvertInfo& Info) {
    const bool ignore = Info.IgnoreConvertErrors;
    const auto put = [&](bool V) { StoreAt<uint8_t>(Info.Dest, 0, V ? 1 : 0); };
    if constexpr (B == fdtBoolean) {
      put(LoadAt<int16_t>(Info.Source, 0) != 0);
    } else if constexpr (convert::IsIntegerKind(B)) {
      put(LoadAt<typename convert::TIntegerOf<B>::T>(Info.Source, 0) != 0);
    } else if constexpr (B == fdtSingle || B == fdtFloat || B == fdtCurrency || B == fdtExtended) {
      put(!(LoadFloat<FloatKind(B)>(Info.Source) == 0));
    } else if constexpr (B == fdtBCD) {
      const int64_t v = LoadAt<int64_t>(Info.Source, 0);
      const TConvertStatus s = v % 10000 != 0 ? csFractionTruncated : csSuccess;
      if (s == csSuccess || ignore) put(v / 10000 != 0);
      return s;
    } else if constexpr (B == fdtFMTBCD) {
      const auto bcd = LoadAt<TBcd>(Info.Source, 0);
      const TConvertStatus s = convert::FractionDigits(bcd) != 0 ? csFractionTruncated : csSuccess;
      if (s != csSuccess && !ignore) return s;
      // The integer part decides: any non-zero digit before the places.
      const int32_t p = std::min<int32_t>(bcd.Precision, 64), places = BcdPlaces(bcd);
      bool nonzero = false;
      for (int32_t i = 0; i < p - places; ++i) nonzero = nonzero || BcdDigit(bcd, i) != 0;
      put(nonzero);
      return s;
    } else if constexpr (IsTextCode(B)) {
      TTextBuffer buffer;
      int64_t v = 0;
      const std::string_view text = convert::TrimNumberText(SourceText<B>(Info, buffer));
      if (!convert::ReadIntegerText(text, v) || v < INT32_MIN || v > INT32_MAX) {
        if (ignore) put(false);
        return csInvalidBooleanValue;
      }
      put(v != 0);
    } else if constexpr (IsBinaryCode(B)) {
      return BitFromBytes(Info, SourceBytes<B>(Info), csInvalidBinaryValue);
    } else if constexpr (B == fdtBlob) {
      TBlob* blob = LoadPtrAt<TBlob>(Info.Source, 0);
      if (!blob) throw EAssertionFailed(ODBCDataTypeMapUnit, "Blob source without a blob");
      uint8_t first = 0;
      const uint32_t size = blob->GetSize();
      if (size > 0) blob->Read(0, 1, &first);
      if (size <= 1) {
        put(first != 0);
        return csSuccess;
      }
      if (ignore) put(first != 0);
      return csInvalidBlobValue;
    } else if constexpr (B == fdtVariant) {
      try {
        put(LoadPtrAt<TVariantObject>(Info.Source, 0)->Value.AsBoolean());
      } catch (const Exception&) {
        if (ignore) put(false);
        return csInvalidBooleanValue;
      }
    }
    return csSuccess;
  }
};

}  // namespace

void RegisterNumericConverters(TConverterManager& M) {
  for (uint16_t a : {fdtODBCNumeric, fdtODBCDecimal}) {
    const bool dec = a == fdtODBCDecimal;
#define TVX_NUMERIC_PAIRS(A)                                                                      \
  AddPairs<TNumericFamily, A, fdtInt8, fdtUInt8, fdtInt16, fdtUInt16, fdtInt32, fdtUInt32,        \
           fdtInt64, fdtUInt64, fdtSingle, fdtFloat, fdtCurrency, fdtExtended, fdtBCD, fdtFMTBCD, \
           fdtBoolean, fdtODBCBit, fdtString, fdtWideString, fdtExtString, fdtExtWideString,      \
           fdtBytes, fdtVarBytes, fdtExtBytes, fdtExtVarBytes>(M)
    if (dec)
      TVX_NUMERIC_PAIRS(fdtODBCDecimal);
    else
      TVX_NUMERIC_PAIRS(fdtODBCNumeric);
#undef TVX_NUMERIC_PAIRS
  }
  // Numeric to numeric: one converter both ways.
  const TConvertProcedure same = &TNumericFamily::Out<fdtODBCNumeric, fdtODBCNumeric>;
  for (uint16_t a : {fdtODBCNumeric, fdtODBCDecimal})
    for (uint16_t b : {fdtODBCNumeric, fdtODBCDecimal}) M.AddOnDemandConverter(a, b, same, same);
}

void RegisterBitConverters(TConverterManager& M) {
  AddPairs<TBitFamily, fdtODBCBit, fdtBoolean, fdtInt8, fdtUInt8, fdtInt16, fdtUInt16, fdtInt32,
           fdtUInt32, fdtInt64, fdtUInt64, fdtSingle, fdtFloat, fdtCurrency, fdtExtended, fdtBCD,
           fdtFMTBCD, fdtString, fdtExtString, fdtWideString, fdtExtWideString, fdtBytes,
           fdtVarBytes, fdtExtBytes, fdtExtVarBytes, fdtVariant>(M);
  M.AddOnDemandConverter(fdtBlob, fdtODBCBit, &TBitFamily::In<fdtBlob, fdtODBCBit>,
                         &TBitFamily::Out<fdtODBCBit, fdtBlob>);
}

void RegisterGuidBinaryConverters(TConverterManager& M) {
  AddPairs<TGuidFamily, fdtODBCGuid, fdtGuid, fdtBytes, fdtVarBytes, fdtExtBytes, fdtExtVarBytes>(
      M);
}

void RegisterGuidTextConverters(TConverterManager& M) {
  AddPairs<TGuidFamily, fdtODBCGuid, fdtString, fdtWideString, fdtExtString, fdtExtWideString>(M);
}

}  // namespace odbcconv

}  // namespace tvx
