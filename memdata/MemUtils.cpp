// Value helpers and the ODBC numeric structure conversions.
#include "memdata/MemUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/QVBigInteger.h"
#include "core/QVFunctionsBcd.h"
#include "core/RtlStrings.h"
#include "memdata/MemDataConsts.h"

namespace tvx {

// ---- dates and times ---------------------------------------------------------------------

TDateTime TimeStampToDateTime(int32_t Time, int32_t Date) {
  return TimeStampToDateTime(TTimeStamp{Time, Date});
}

bool TryEncodeDateValue(int32_t Year, int32_t Month, int32_t Day, TDateTime& Value) {
  return TryEncodeDate(Year, Month, Day, Value);
}

bool TryEncodeTimeValue(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSec,
                        TDateTime& Value) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute >= 60 || Second < 0 || Second >= 60 ||
      MSec < 0 || MSec >= 1000)
    return false;
  Value = (Hour * 3600000.0 + Minute * 60000.0 + Second * 1000.0 + MSec) / 86400000.0;
  return true;
}

bool TryEncodeDateTimeValue(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute,
                            int32_t Second, int32_t MSec, TDateTime& Value) {
  TDateTime d, t;
  if (!TryEncodeDateValue(Year, Month, Day, d) ||
      !TryEncodeTimeValue(Hour, Minute, Second, MSec, t))
    return false;
  Value = d < 0 ? d - t : d + t;
  return true;
}

TDateTime EncodeDateTimeValue(int32_t Year, int32_t Month, int32_t Day, int32_t Hour,
                              int32_t Minute, int32_t Second, int32_t MSec) {
  TDateTime v;
  if (!TryEncodeDateTimeValue(Year, Month, Day, Hour, Minute, Second, MSec, v))
    throw EConvertError(SDateEncodeValueError);
  return v;
}

// ---- variants -----------------------------------------------------------------------------

bool VarEquals(const Variant& V1, const Variant& V2) {
  const Variant& a = V1.Deref();
  const Variant& b = V2.Deref();
  const TVarType ta = a.VarType(), tb = b.VarType();
  const bool wa = ta == varOleStr || ta == varUString, wb = tb == varOleStr || tb == varUString;
  const bool sa = wa || ta == varString, sb = wb || tb == varString;
  // 1. a wide string against a string
  if ((wa && sb) || (wb && sa)) return a.AsWideString() == b.AsWideString();
  // 2. nulls
  if (ta == varNull || tb == varNull) return ta == tb;
  // 3. the empty string equals only the empty string
  const bool ea = sa && (ta == varString ? a.StringView().empty() : a.OleStrView().empty());
  const bool eb = sb && (tb == varString ? b.StringView().empty() : b.OleStrView().empty());
  if (ea || eb) return ea && eb;
  // 4. byte arrays
  if (a.IsByteArray() || b.IsByteArray()) {
    if (!a.IsByteArray() || !b.IsByteArray()) return false;
    if (a.ArrayData() == b.ArrayData()) return true;
    const size_t n = a.ArrayElementCount();
    return n == b.ArrayElementCount() &&
           (n == 0 || std::memcmp(a.ArrayData(), b.ArrayData(), n) == 0);
  }
  if (sa && sb) return a.StringView() == b.StringView();
  // 5. the run time's equality
  return VarSameValue(a, b);
}

bool IsEqualGuidValue(const TGUID& G1, const TGUID& G2) {
  return std::memcmp(&G1, &G2, sizeof(TGUID)) == 0;
}

// ---- buffers and strings -------------------------------------------------------------------

void MoveBuffer(const void* Source, void* Dest, int64_t Count) {
  if (Count > 0) std::memmove(Dest, Source, static_cast<size_t>(Count));
}

void CopyFromAnsiChars(std::string_view S, void* Dest, int64_t Count) {
  if (Count <= 0) return;
  const size_t n = std::min(static_cast<size_t>(Count), S.size());
  if (n) std::memcpy(Dest, S.data(), n);
  if (n < static_cast<size_t>(Count))
    std::memset(static_cast<uint8_t*>(Dest) + n, 0, static_cast<size_t>(Count) - n);
}

void CopyFromWideChars(std::u16string_view S, void* Dest, int64_t Count) {
  if (Count <= 0) return;
  const size_t n = std::min(static_cast<size_t>(Count), S.size() * 2);
  if (n) std::memcpy(Dest, S.data(), n);
  if (n < static_cast<size_t>(Count))
    std::memset(static_cast<uint8_t*>(Dest) + n, 0, static_cast<size_t>(Count) - n);
}

void BytesFromBuffer(std::vector<uint8_t>& Bytes, const void* Source, int64_t Count) {
  if (Count <= 0) {
    Bytes.clear();
    return;
  }
  const auto* p = static_cast<const uint8_t*>(Source);
  Bytes.assign(p, p + Count);
}

void BytesFromBufferZ(std::vector<uint8_t>& Bytes, const void* Source, int64_t Count) {
  BytesFromBuffer(Bytes, Source, Count < 0 ? 0 : Count + 1);
}

void TextBytesFromBuffer(std::vector<uint8_t>& Bytes, const void* Source, int64_t Count) {
  // 8-bit text is UTF-8 already: its bytes are its encoding.
  BytesFromBuffer(Bytes, Source, Count);
}

void FillBuffer(void* Dest, int64_t Count, uint8_t Value) {
  if (Count > 0) std::memset(Dest, Value, static_cast<size_t>(Count));
}

void CopyBytes(const std::vector<uint8_t>& Source, int64_t SourceIndex, std::vector<uint8_t>& Dest,
               int64_t DestIndex, int64_t Count) {
  if (Count <= 0) return;
  if (SourceIndex < 0 || DestIndex < 0 ||
      static_cast<uint64_t>(SourceIndex) + static_cast<uint64_t>(Count) > Source.size() ||
      static_cast<uint64_t>(DestIndex) + static_cast<uint64_t>(Count) > Dest.size())
    throw EArgumentOutOfRangeException(SCopyCountArg);
  std::memmove(Dest.data() + DestIndex, Source.data() + SourceIndex, static_cast<size_t>(Count));
}

void* AllocOrdinalBuffer() {
  void* p = std::calloc(1, 8);
  if (!p) RaiseOutOfMemory();
  return p;
}

void FreeOrdinalBuffer(void* P) { std::free(P); }

char16_t* StrCopyW(char16_t* Dest, const char16_t* Source) {
  char16_t* d = Dest;
  while ((*d++ = *Source++) != 0) {
  }
  return Dest;
}

char16_t* StrLCopyW(char16_t* Dest, const char16_t* Source, int64_t MaxLen) {
  int64_t i = 0;
  for (; i < MaxLen && Source[i] != 0; ++i) Dest[i] = Source[i];
  Dest[i] = 0;
  return Dest;
}

int64_t WideStrLength(const char16_t* P) {
  if (!P) return 0;
  int64_t n = 0;
  while (P[n]) ++n;
  return n;
}

int32_t TrimRightBuffer(char* Buf, int32_t Len) {
  int32_t n = Len;
  while (n > 0 && (Buf[n - 1] == 0 || Buf[n - 1] == ' ')) --n;
  if (n < Len) Buf[n] = 0;
  return n < 0 ? 0 : n;
}

void TrimRightString(std::string& S, const char* Buf, int32_t Len) {
  int64_t n = Len < 0 ? static_cast<int64_t>(std::strlen(Buf)) : Len;
  while (n > 0 && (Buf[n - 1] == 0 || Buf[n - 1] == ' ')) --n;
  S.assign(Buf, static_cast<size_t>(n));
}

int32_t TrimRightBufferW(char16_t* Buf, int32_t Len) {
  int32_t n = Len;
  while (n > 0 && (Buf[n - 1] == 0 || Buf[n - 1] == u' ')) --n;
  if (n < Len) Buf[n] = 0;
  return n < 0 ? 0 : n;
}

void TrimRightStringW(std::u16string& S, const char16_t* Buf, int32_t Len) {
  int64_t n = Len < 0 ? WideStrLength(Buf) : Len;
  while (n > 0 && (Buf[n - 1] == 0 || Buf[n - 1] == u' ')) --n;
  S.assign(Buf, static_cast<size_t>(n));
}

namespace {
int32_t Sign(int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

std::u16string_view Bounded(const char16_t* P, int32_t Count) {
  int32_t n = 0;
  while (n < Count && P[n] != 0) ++n;
  return std::u16string_view(P, static_cast<size_t>(n));
}
}  // namespace

int32_t CompareWideBuf(const char16_t* P1, const char16_t* P2, int32_t Count) {
  return Sign(WideCompareStr(Bounded(P1, Count), Bounded(P2, Count)));
}
int32_t CompareWideBufText(const char16_t* P1, const char16_t* P2, int32_t Count) {
  return Sign(WideCompareText(Bounded(P1, Count), Bounded(P2, Count)));
}
int32_t CompareWideStr(const char16_t* P1, const char16_t* P2) {
  return Sign(
      WideCompareStr(std::u16string_view(P1 ? P1 : u""), std::u16string_view(P2 ? P2 : u"")));
}
int32_t CompareWideStrText(const char16_t* P1, const char16_t* P2) {
  return Sign(
      WideCompareText(std::u16string_view(P1 ? P1 : u""), std::u16string_view(P2 ? P2 : u"")));
}
int32_t CompareAnsiChars(const char* P1, const char* P2) {
  return Sign(AnsiCompareStr(P1 ? P1 : "", P2 ? P2 : ""));
}
int32_t CompareAnsiCharsText(const char* P1, const char* P2) {
  return Sign(AnsiCompareText(P1 ? P1 : "", P2 ? P2 : ""));
}
int32_t CompareAnsiStr(std::string_view S1, std::string_view S2) {
  return Sign(AnsiCompareStr(S1, S2));
}
int32_t CompareAnsiStrText(std::string_view S1, std::string_view S2) {
  return Sign(AnsiCompareText(S1, S2));
}

// ---- hexadecimal -----------------------------------------------------------------------------

namespace {
constexpr char cHex[] = "0123456789ABCDEF";

// The nibble of a character in "0" to "f", or -1 outside that range.
int HexNibble(unsigned C) {
  if (C < 0x30 || C > 0x66) return -1;
  if (C <= '9') return static_cast<int>(C - '0');
  if (C >= 'A' && C <= 'F') return static_cast<int>(C - 'A' + 10);
  if (C >= 'a') return static_cast<int>(C - 'a' + 10);
  return 0;
}
}  // namespace

void BinToHexAnsi(const void* Source, char* Dest, int32_t Count) {
  const auto* p = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < Count; ++i) {
    Dest[2 * i] = cHex[p[i] >> 4];
    Dest[2 * i + 1] = cHex[p[i] & 15];
  }
}

void BinToHexWide(const void* Source, char16_t* Dest, int32_t Count) {
  const auto* p = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < Count; ++i) {
    Dest[2 * i] = static_cast<char16_t>(cHex[p[i] >> 4]);
    Dest[2 * i + 1] = static_cast<char16_t>(cHex[p[i] & 15]);
  }
}

int32_t HexToBinAnsi(const char* Source, void* Dest, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dest);
  for (int32_t j = 0; j < Count; ++j) {
    const int hi = HexNibble(static_cast<uint8_t>(Source[2 * j]));
    if (hi < 0) return j;
    const int lo = HexNibble(static_cast<uint8_t>(Source[2 * j + 1]));
    if (lo < 0) return j;
    d[j] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return Count < 0 ? 0 : Count;
}

int32_t HexToBinWide(const char16_t* Source, void* Dest, int32_t Count) {
  auto* d = static_cast<uint8_t*>(Dest);
  auto narrow = [](char16_t U) -> unsigned { return U < 0x80 ? U : '?'; };
  for (int32_t j = 0; j < Count; ++j) {
    const int hi = HexNibble(narrow(Source[2 * j]));
    if (hi < 0) return j;
    const int lo = HexNibble(narrow(Source[2 * j + 1]));
    if (lo < 0) return j;
    d[j] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return Count < 0 ? 0 : Count;
}

// ---- the ODBC numeric structure ----------------------------------------------------------------

namespace {

// Decimal digits of the 16-byte magnitude, most significant first ("" for zero).
std::string MagnitudeDigits(const uint8_t (&Val)[16]) {
  uint32_t w[4];
  for (int i = 0; i < 4; ++i)
    w[i] = static_cast<uint32_t>(Val[4 * i]) | static_cast<uint32_t>(Val[4 * i + 1]) << 8 |
           static_cast<uint32_t>(Val[4 * i + 2]) << 16 |
           static_cast<uint32_t>(Val[4 * i + 3]) << 24;
  int top = 3;
  while (top >= 0 && w[top] == 0) --top;
  std::string rev;
  while (top >= 0) {
    uint64_t r = 0;
    for (int i = top; i >= 0; --i) {
      const uint64_t cur = (r << 32) | w[i];
      w[i] = static_cast<uint32_t>(cur / 100);
      r = cur % 100;
    }
    rev.push_back(static_cast<char>('0' + r % 10));
    rev.push_back(static_cast<char>('0' + r / 10));
    while (top >= 0 && w[top] == 0) --top;
  }
  while (!rev.empty() && rev.back() == '0') rev.pop_back();
  return std::string(rev.rbegin(), rev.rend());
}

std::string NumericText(const uint8_t (&Val)[16], uint32_t Scale, bool Negative) {
  const std::string digits = MagnitudeDigits(Val);
  const char sep =
      DefaultFormatSettings().DecimalSeparator ? DefaultFormatSettings().DecimalSeparator : '.';
  const size_t n = digits.size(), s = Scale;
  if (n == 0) return s > 0 ? "0" + std::string(1, sep) + std::string(s, '0') : "0";
  std::string out = Negative ? "-" : "";
  if (s == 0) {
    out += digits;
  } else if (s < n) {
    out += digits.substr(0, n - s);
    out += sep;
    out += digits.substr(n - s);
  } else {
    out += "0";
    out += sep;
    out.append(s - n, '0');
    out += digits;
  }
  return out;
}

void NumericToBcd(TBcd& Bcd, uint32_t Precision, uint32_t Scale, bool Negative,
                  const uint8_t (&Val)[16]) {
  const std::string digits = MagnitudeDigits(Val);
  if (digits.empty()) {
    std::memset(&Bcd, 0, sizeof(Bcd));
    Bcd.Precision = 8;
    Bcd.SignSpecialPlaces = 2;
    return;
  }
  if (Precision > 64 || Scale > 63) throw Exception(SNumericOverflow);
  // every digit is kept: the precision grows to the digit count, and to the scale so that
  // the integer part is never negative
  const uint32_t p = std::max({Precision, static_cast<uint32_t>(digits.size()), Scale});
  if (p > 64) throw Exception(SNumericOverflow);
  TBcd b;
  std::memset(&b, 0, sizeof(b));
  b.Precision = static_cast<uint8_t>(p);
  b.SignSpecialPlaces = static_cast<uint8_t>(Scale | (Negative ? BcdSignBit : 0));
  const size_t lead = p - digits.size();
  for (size_t i = 0; i < digits.size(); ++i)
    SetBcdDigit(b, static_cast<int32_t>(lead + i), static_cast<uint8_t>(digits[i] - '0'));
  Bcd = b;
}

double NumericToDouble(const uint8_t (&Val)[16], uint32_t Scale, bool Negative) {
  const std::string digits = MagnitudeDigits(Val);
  if (digits.empty()) return 0.0;
  const std::string text = digits + "e-" + std::to_string(Scale);
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return Negative ? -v : v;
}

template <typename TNum>
void FillNumeric(TNum& Num, const TBcd& Bcd) {
  const std::vector<uint8_t> bytes = TBigInteger::CreateFromBCD(Bcd).GetBytes();
  size_t n = bytes.size();
  while (n > 1 && bytes[n - 1] == 0) --n;
  if (n > 16) throw Exception(SNumericOverflow);
  TNum out;
  std::memset(&out, 0, sizeof(out));
  out.precision = Bcd.Precision;
  out.scale = static_cast<decltype(out.scale)>(BcdPlaces(Bcd));
  out.sign = BcdIsNegative(Bcd) && !BcdIsZero(Bcd) ? 0 : 1;
  std::memcpy(out.val, bytes.data(), n);
  Num = out;
}

TBcd DoubleBcd(int32_t Precision, int32_t Scale, double Value) {
  if (!std::isfinite(Value)) return DoubleToBcd(Value);  // raises the BCD error
  if (Precision != 0 || Scale != 0) {
    if (Scale < 0 || Scale > 63) throw Exception(SNumericOverflow);
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof(buf), Value, std::chars_format::fixed, Scale);
    if (r.ec != std::errc()) throw Exception(SNumericOverflow);
    TBcd b;
    if (!TryStrToBcd(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), b))
      throw Exception(SNumericOverflow);
    return b;
  }
  return DoubleToBcd(Value);
}

}  // namespace

void DBNumericToStr(std::string& S, const DB_NUMERIC& Num) {
  S = NumericText(Num.val, Num.scale, Num.sign != 1);
}
void DBNumericToStr(std::string& S, const TSQLNumericStruct& Num) {
  S = NumericText(Num.val, static_cast<uint8_t>(Num.scale), Num.sign != 1);
}

void DBNumericToBcd(TBcd& Bcd, const DB_NUMERIC& Num) {
  NumericToBcd(Bcd, Num.precision, Num.scale, Num.sign == 0, Num.val);
}
void DBNumericToBcd(TBcd& Bcd, const TSQLNumericStruct& Num) {
  NumericToBcd(Bcd, Num.precision, static_cast<uint8_t>(Num.scale), Num.sign == 0, Num.val);
}

double DBNumericToDouble(const DB_NUMERIC& Num) {
  return NumericToDouble(Num.val, Num.scale, Num.sign != 1);
}
double DBNumericToDouble(const TSQLNumericStruct& Num) {
  return NumericToDouble(Num.val, static_cast<uint8_t>(Num.scale), Num.sign != 1);
}

void BcdToDBNumeric(DB_NUMERIC& Num, const TBcd& Bcd) { FillNumeric(Num, Bcd); }
void BcdToDBNumeric(TSQLNumericStruct& Num, const TBcd& Bcd) { FillNumeric(Num, Bcd); }

void DoubleToDBNumeric(DB_NUMERIC& Num, int32_t Precision, int32_t Scale, double Value) {
  BcdToDBNumeric(Num, DoubleBcd(Precision, Scale, Value));
}
void DoubleToDBNumeric(TSQLNumericStruct& Num, int32_t Precision, int32_t Scale, double Value) {
  BcdToDBNumeric(Num, DoubleBcd(Precision, Scale, Value));
}

}  // namespace tvx
