// The shared destination writers of the value converters: number text, text, byte and
// TBcd destinations, and the general text of floating values.
#include <charconv>
#include <iterator>
#include <string>

#include "core/QVFunctionsEncoding.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx::convert {

using C = TDataConverters;

namespace {

// An 8-bit text as UTF-16: ASCII up to the widest number text unit for byte on the stack,
// anything longer or beyond ASCII decoded from UTF-8 into the heap (date texts from a caller's
// format can be of any length).
struct TWideText {
  char16_t Buffer[TNumberText::cCapacity];
  std::u16string Heap;
  const char16_t* Data = Buffer;
  int32_t Len = 0;
  explicit TWideText(std::string_view Text) {
    bool ascii = Text.size() <= std::size(Buffer);
    for (size_t i = 0; ascii && i < Text.size(); ++i)
      ascii = static_cast<unsigned char>(Text[i]) < 0x80;
    if (ascii) {
      for (char c : Text) Buffer[Len++] = static_cast<char16_t>(c);
      return;
    }
    const auto bytes = static_cast<uint32_t>(Text.size());
    Heap.resize(Utf8ToUnicodeSafe(nullptr, 0, Text.data(), bytes));
    Len = static_cast<int32_t>(
        Utf8ToUnicodeSafe(Heap.data(), static_cast<uint32_t>(Heap.size()), Text.data(), bytes));
    Data = Heap.data();
  }
  std::u16string_view View() const noexcept { return {Data, static_cast<size_t>(Len)}; }
};

// The largest value of Precision digits and Scale places, all nines.
TBcd LargestBcd(int32_t Precision, int32_t Scale, bool Negative) noexcept {
  int32_t places = Scale > 0 ? Scale : 0;
  int32_t whole = Precision - Scale > 0 ? Precision - Scale : 0;
  if (places > 63) places = 63;
  if (whole + places > 64) whole = 64 - places;
  TBcd bcd{};
  for (int32_t i = 0; i < whole + places; ++i) SetBcdDigit(bcd, i, 9);
  bcd.Precision = static_cast<uint8_t>(whole + places);
  bcd.SignSpecialPlaces =
      static_cast<uint8_t>((Negative && whole + places > 0 ? BcdSignBit : 0) | places);
  return bcd;
}

}  // namespace

TConvertStatus WriteFMTBCDFromInteger(TConvertInfo& Info, const TBcd& Bcd) noexcept {
  const TBcd* value = &Bcd;
  TBcd substitute;
  TConvertStatus status = csSuccess;
  if ((Info.DestLen > 0 || Info.DestScale > 0) && Info.DestLen >= 0 &&
      Info.DestLen < SignificantDigits(Bcd)) {
    status = csValueOutOfRange;
    if (!Info.IgnoreConvertErrors) return status;
    substitute = Info.DestLen > 0 ? LargestBcd(Info.DestLen, Info.DestScale, BcdIsNegative(Bcd))
                                  : TDataConverters::DefaultFMTBCD;
    value = &substitute;
  }
  std::memcpy(Info.Dest, value, sizeof(TBcd));
  return status;
}

TConvertStatus WriteAnsiText(TConvertInfo& Info, uint16_t Kind, std::string_view Text,
                             TConvertStatus Fit, TConvertStatus Overflow) {
  const bool ignore = Info.IgnoreConvertErrors;
  int32_t sourceLen = static_cast<int32_t>(Text.size());
  TConvertStatus s = csSuccess;
  switch (Kind) {
    case fdtString:
      s = C::CopyToString(Text.data(), 0, sourceLen, Info.Dest, Info.DestOffset, Info.DestLen,
                          ignore);
      break;
    case fdtExtString:
      s = C::CopyToExtString(Info.StringHeap, Text.data(), 0, sourceLen, Info.Dest, Info.DestOffset,
                             Info.DestLen, ignore);
      break;
    case fdtWideString: {
      const TWideText wide(Text);
      sourceLen = wide.Len;
      s = C::CopyToWideString(wide.Data, 0, sourceLen, Info.Dest, Info.DestOffset, Info.DestLen,
                              ignore);
      break;
    }
    case fdtExtWideString: {
      const TWideText wide(Text);
      sourceLen = wide.Len;
      s = C::CopyToExtWideString(Info.StringHeap, wide.Data, 0, sourceLen, Info.Dest,
                                 Info.DestOffset, Info.DestLen, ignore);
      break;
    }
    case fdtMemo:
      s = C::WriteAnsiTextToBlob(Text, Info.SourceOffset, sourceLen, Info.Dest, Info.DestOffset,
                                 Info.DestLen, ignore);
      break;
    case fdtWideMemo: {
      const TWideText wide(Text);
      sourceLen = wide.Len;
      s = C::WriteWideTextToBlob(wide.View(), Info.SourceOffset, sourceLen, Info.Dest,
                                 Info.DestOffset, Info.DestLen, ignore, true);
      break;
    }
    default:
      return csInvalidDataMapping;
  }
  Info.SourceLen = sourceLen;
  if (s == csStringTruncated && !IsMemoKind(Kind)) s = Overflow;
  return Fit != csSuccess ? Fit : s;
}

void PadNumberText(TNumberText& Text, int32_t Scale, char Sep) noexcept {
  if (Scale <= 0) return;
  int32_t mark = -1;
  for (int32_t i = 0; i < Text.Len; ++i)
    if (Text.Data[i] == Sep) {
      mark = i;
      break;
    }
  if (mark < 0) {
    Text.Add(Sep);
    mark = Text.Len - 1;
  }
  for (int32_t have = Text.Len - mark - 1; have < Scale && Text.Len < TNumberText::cCapacity;
       ++have)
    Text.Add('0');
}

TConvertStatus FitNumberText(std::string_view Text, int32_t DestLen, char Sep) noexcept {
  if (static_cast<int64_t>(Text.size()) <= DestLen) return csSuccess;
  const size_t p = Text.find(Sep);
  if (p == std::string_view::npos || static_cast<int64_t>(p) > DestLen) return csValueOverflow;
  return csFractionTruncated;
}

TConvertStatus WriteRawBytes(TConvertInfo& Info, uint16_t Kind, const void* Bytes, int32_t Count) {
  const bool ignore = Info.IgnoreConvertErrors;
  Info.SourceLen = Count;
  switch (Kind) {
    case fdtBytes:
      return C::CopyToBytes(Bytes, Count, Info.Dest, Info.DestLen, ignore);
    case fdtVarBytes:
      return C::CopyToVarBytes(Bytes, Count, Info.Dest, Info.DestLen, ignore);
    case fdtExtBytes:
      return C::CopyToExtBytes(Info.StringHeap, Bytes, Count, Info.Dest, Info.DestLen, ignore);
    case fdtExtVarBytes:
      return C::CopyToExtVarBytes(Info.StringHeap, Bytes, Count, Info.Dest, Info.DestLen, ignore);
    case fdtBlob:
      return C::WriteBytesToBlob(Bytes, Count, Info.Dest, Info.DestLen, ignore);
    default:
      return csInvalidDataMapping;
  }
}

namespace {

// Value (finite, non-zero) rounded by to_chars to Precision + 1 digits, halves to even, then,
// when that is more than Digits, to Digits with halves away from zero; laid out in fixed
// notation for exponents -5 to Digits - 1 and in scientific notation otherwise.
template <typename F>
void AddGeneralText(TNumberText& Text, F Value, char Sep, int32_t Digits, int32_t Precision) {
  if (std::isnan(Value)) {
    Text.Add("Nan");
    return;
  }
  if (std::isinf(Value)) {
    Text.Add(Value > 0 ? "+Inf" : "-Inf");
    return;
  }
  if (Value == 0) {
    Text.Add('0');
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(Value),
                               std::chars_format::scientific, Precision);
  char d[32];
  int32_t n = 0;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.' && n < 32) d[n++] = *p;
  int32_t e = 0;
  bool negativeExp = false;
  if (p < r.ptr) ++p;  // 'e'
  if (p < r.ptr && (*p == '-' || *p == '+')) negativeExp = *p++ == '-';
  for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
  if (negativeExp) e = -e;
  if (n > Digits) {
    const bool up = d[Digits] >= '5';
    n = Digits;
    if (up) {
      int32_t i = n - 1;
      while (i >= 0 && d[i] == '9') d[i--] = '0';
      if (i < 0) {
        d[0] = '1';
        ++e;
      } else {
        ++d[i];
      }
    }
  }
  while (n > 1 && d[n - 1] == '0') --n;
  if (Value < 0) Text.Add('-');
  if (e > -6 && e < Digits) {
    if (e >= 0) {
      for (int32_t i = 0; i <= e; ++i) Text.Add(i < n ? d[i] : '0');
      if (n > e + 1) {
        Text.Add(Sep);
        for (int32_t i = e + 1; i < n; ++i) Text.Add(d[i]);
      }
    } else {
      Text.Add('0');
      Text.Add(Sep);
      for (int32_t i = 0; i < -e - 1; ++i) Text.Add('0');
      for (int32_t i = 0; i < n; ++i) Text.Add(d[i]);
    }
    return;
  }
  Text.Add(d[0]);
  if (n > 1) {
    Text.Add(Sep);
    for (int32_t i = 1; i < n; ++i) Text.Add(d[i]);
  }
  Text.Add('E');
  if (e < 0) Text.Add('-');
  AddIntegerText(Text, e < 0 ? -e : e);
}

}  // namespace

void AddFloatText(TNumberText& Text, float Value, char Sep) noexcept {
  AddGeneralText(Text, Value, Sep, 10, 9);
}
void AddFloatText(TNumberText& Text, double Value, char Sep) noexcept {
  AddGeneralText(Text, Value, Sep, 15, 16);
}
void AddFloatText(TNumberText& Text, long double Value, char Sep) noexcept {
  AddGeneralText(Text, Value, Sep, 15, 20);
}

}  // namespace tvx::convert
