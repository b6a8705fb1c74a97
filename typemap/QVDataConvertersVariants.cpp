// Converters from variants (the value a TVariantObject slot holds). Integer variants are read
// as 64-bit values in their own signedness and range-checked against the destination; floating
// and date variants round halves to even; text variants read as the String source reads text.
// Variant errors become the destination's failure status: nothing here raises.
#include <cmath>
#include <string>

#include "core/Variant.h"
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;
using C = TDataConverters;

constexpr int64_t cDateDelta = 693594;  // 1899-12-30
constexpr int64_t cMSecsPerDay = 86400000;

// Returns a reference into the object the slot points to, not a copy, so the slot must hold a live
// object during the conversion.
const Variant& SourceVariant(const TConvertInfo& Info) {
  return LoadPtrAt<const TVariantObject>(Info.Source, 0)->Value;
}

// Drops the by-reference flag, so a referenced string matches varString in the tests below. Array
// types keep all their flags and therefore match none of the scalar types.
TVarType BaseType(const Variant& V) noexcept {
  const TVarType t = V.VarType();
  return (t & varArray) ? t : static_cast<TVarType>(t & ~varByRef);
}

bool IsTextType(TVarType T) noexcept { return T == varOleStr || T == varString || T == varUString; }
// Dates and currency count as floating here, so an integer destination takes them through AsDouble
// and rounds them.
bool IsFloatType(TVarType T) noexcept {
  return T == varSingle || T == varDouble || T == varDate || T == varCurrency;
}

// The first matching return wins; the floating and decimal destinations reach the last one.
template <uint16_t D>
constexpr TConvertStatus FailureOf() {
  if constexpr (IsIntegerKind(D)) return csInvalidIntegerValue;
  if constexpr (D == fdtBoolean) return csInvalidBooleanValue;
  if constexpr (D == fdtDate || D == fdtTime || D == fdtDateTime) return csInvalidDateTimeValue;
  return csInvalidNumericValue;
}

// The zero of a destination's form, written under IgnoreConvertErrors.
template <uint16_t D>
TConvertStatus Fail(TConvertInfo& Info, TConvertStatus Status) {
  if (!Info.IgnoreConvertErrors) return Status;
  // The decimal forms get their zero from the regular Extended converters. These run on a copy of
  // Info, so the caller's Source is not left pointing at a local, and their own status is dropped
  // in favour of the one passed in.
  if constexpr (D == fdtBCD || D == fdtFMTBCD) {
    const long double zero = 0;
    TConvertInfo z = Info;
    z.Source = &zero;
    (D == fdtBCD ? C::ExtendedToBCD : C::ExtendedToFMTBCD)(z);
  } else if constexpr (D == fdtDateTime || D == fdtFloat) {
    StoreAt<double>(Info.Dest, 0, 0.0);
  } else if constexpr (D == fdtSingle) {
    StoreAt<float>(Info.Dest, 0, 0.0f);
  } else if constexpr (D == fdtExtended) {
    StoreExtended(Info.Dest, 0.0L);
  } else {
    // Integers, Boolean, Date and Time remain, for which the zero is all bytes clear.
    std::memset(Info.Dest, 0, ImageSize<D>());
  }
  return Status;
}

// A text variant through the String source's converter of the same destination.
template <uint16_t D>
TConvertStatus FromText(TConvertInfo& Info, const Variant& V) {
  const std::string text = V.AsString();
  // Working on a copy keeps the caller's source fields, but it also means that lengths the text
  // converter changes do not come back. The local text must stay alive until the call returns.
  TConvertInfo t = Info;
  t.Source = text.c_str();
  t.SourceOffset = 0;
  // The explicit length keeps the converter from measuring to a zero unit, so a zero character
  // inside the text does not shorten it.
  t.SourceLen = static_cast<int32_t>(text.size());
  return TextProcedure<false, D>()(t);
}

template <uint16_t D>
TConvertStatus ToInteger(TConvertInfo& Info, const Variant& V, TVarType T) {
  // Read unsigned, because values from 2^63 upwards would not fit the signed path below.
  if (T == varUInt64) return WriteInteger<D>(Info, V.AsUInt64());
  if (IsFloatType(T)) {
    // 2.5 gives 2 and 3.5 gives 4. No fraction status is set here, unlike the text converters,
    // which truncate 3.5 to 3 and report it.
    const double x = std::nearbyint(V.AsDouble());  // halves to even
    if (std::isnan(x)) return Fail<D>(Info, csInvalidIntegerValue);
    // The upper bound is exclusive because 2^63 is exact as a double but does not fit int64. The
    // test must precede the cast, which is undefined for values out of range.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
      return WriteIntegerBeyond<D>(Info, x < 0);
    return WriteInteger<D>(Info, static_cast<int64_t>(x));
  }
  return WriteInteger<D>(Info, V.AsInt64());
}

// Date forms from the day-fraction value: milliseconds rounded halves away from zero; a day
// below 1 or beyond int32 has no date.
template <uint16_t D>
TConvertStatus ToDayForm(TConvertInfo& Info, double X) {
  if (!std::isfinite(X)) return Fail<D>(Info, csInvalidDateTimeValue);
  double whole;
  // The fraction counts forward from midnight even for negative values: -1.25 gives whole -1 and
  // 21600000 ms, which is 1899-12-29 06:00.
  const double fraction = std::modf(X, &whole);
  int64_t ms = std::llround(std::fabs(fraction) * cMSecsPerDay);
  // Rounding can reach a full day: 0.9999999999 gives 86400000 ms, which becomes 0 ms on the next
  // whole day. Below zero the carry goes away from zero, so -1.9999999999 becomes -2.
  if (ms >= cMSecsPerDay) {
    ms -= cMSecsPerDay;
    whole += X < 0 ? -1 : 1;
  }
  const double day = whole + cDateDelta;
  // Checked on the double before the cast; the upper bound also guarantees that the int32 store
  // for Date fits.
  if (!(day >= 1 && day <= INT32_MAX)) return Fail<D>(Info, csInvalidDateTimeValue);
  const auto d = static_cast<int64_t>(day);
  TConvertStatus s = csSuccess;
  if constexpr (D == fdtDate) {
    if (ms != 0) s = csDataTruncated;
  } else if constexpr (D == fdtTime) {
    // Only 1899-12-30, the day of value 0, counts as a pure time: 0.25 succeeds as 06:00, while
    // 1.25 reports csDataTruncated.
    if (d != cDateDelta) s = csDataTruncated;
  }
  if (s != csSuccess && !Info.IgnoreConvertErrors) return s;
  if constexpr (D == fdtDate)
    StoreAt<int32_t>(Info.Dest, 0, static_cast<int32_t>(d));
  else if constexpr (D == fdtTime)
    StoreAt<int32_t>(Info.Dest, 0, static_cast<int32_t>(ms));
  else
    StoreAt<double>(Info.Dest, 0, static_cast<double>(d * cMSecsPerDay + ms));
  return s;
}

template <uint16_t D>
TConvertStatus ToValue(TConvertInfo& Info, const Variant& V) {
  const TVarType t = BaseType(V);
  // Null and text are settled before the destination is looked at, so the branches below see
  // neither.
  if (t == varNull) return Fail<D>(Info, FailureOf<D>());
  if (IsTextType(t)) return FromText<D>(Info, V);
  if constexpr (IsIntegerKind(D)) {
    return ToInteger<D>(Info, V, t);
  } else if constexpr (D == fdtBoolean) {
    WriteBoolean(Info, V.AsBoolean());
    return csSuccess;
  } else if constexpr (D == fdtDate || D == fdtTime || D == fdtDateTime) {
    return ToDayForm<D>(Info, V.AsDateTime());
  } else {
    // 64-bit integers bypass AsDouble, whose 53-bit precision would turn 9007199254740993 into
    // 9007199254740992. The gain exists where long double is wider than double.
    const long double x = t == varUInt64  ? static_cast<long double>(V.AsUInt64())
                          : t == varInt64 ? static_cast<long double>(V.AsInt64())
                                          : static_cast<long double>(V.AsDouble());
    if constexpr (D == fdtBCD || D == fdtFMTBCD) {
      // The Extended converters read their source from memory, so the value is first stored in
      // that form in a local image, and a copy of Info points to it.
      uint8_t image[16] = {};
      StoreExtended(image, x);
      TConvertInfo e = Info;
      e.Source = image;
      return (D == fdtBCD ? C::ExtendedToBCD : C::ExtendedToFMTBCD)(e);
    } else {
      WriteFloat<D>(Info, x);
      return csSuccess;
    }
  }
}

template <uint16_t D>
TConvertStatus ToText(TConvertInfo& Info, const Variant& V) {
  constexpr bool wide = D == fdtWideString || D == fdtExtWideString;
  using S = std::conditional_t<wide, std::u16string, std::string>;
  S text;
  bool ok = true;
  // Unlike in ToValue, null is not a failure: it is copied as the empty text.
  if (!V.IsNull()) {
    try {
      if constexpr (wide)
        text = V.AsWideString();
      else
        text = V.AsString();
    } catch (const Exception&) {
      ok = false;
    }
  }
  if (ok) return CopyText<D>(Info, std::basic_string_view<typename S::value_type>(text));
  if (!Info.IgnoreConvertErrors) return csInvalidDataMapping;
  // The unreadable value is replaced by an empty text. The offset is reset because it was meant
  // for the real text, and only DestLen is carried back to the caller.
  TConvertInfo empty = Info;
  empty.SourceOffset = 0;
  CopyText<D>(empty, std::basic_string_view<typename S::value_type>(text.c_str(), 0));
  Info.DestLen = empty.DestLen;
  return csInvalidDataMapping;
}

template <uint16_t D>
TConvertStatus ToBytes(TConvertInfo& Info, const Variant& V) {
  const void* data = nullptr;
  int32_t size = 0;
  const TConvertStatus found = C::GetVariantBytes(V, data, size);
  // With no bytes to copy, the destination is left alone, DestLen is set to the starting offset,
  // and the lookup's status is returned, be it success or failure.
  if (size <= 0) {
    Info.DestLen = Info.DestOffset;
    return found;
  }
  const bool ignore = Info.IgnoreConvertErrors;
  // Passed in as the number of bytes available and possibly changed by the copy routine; the
  // result goes back to the caller through SourceLen.
  int32_t len = size;
  TConvertStatus s;
  if constexpr (D == fdtBytes)
    s = C::CopyToBytes(data, Info.SourceOffset, len, Info.Dest, Info.DestOffset, Info.DestLen,
                       ignore);
  else if constexpr (D == fdtVarBytes)
    s = C::CopyToVarBytes(data, Info.SourceOffset, len, Info.Dest, Info.DestOffset, Info.DestLen,
                          ignore);
  else if constexpr (D == fdtExtBytes)
    s = C::CopyToExtBytes(Info.StringHeap, data, Info.SourceOffset, len, Info.Dest, Info.DestOffset,
                          Info.DestLen, ignore);
  else if constexpr (D == fdtExtVarBytes)
    s = C::CopyToExtVarBytes(Info.StringHeap, data, Info.SourceOffset, len, Info.Dest,
                             Info.DestOffset, Info.DestLen, ignore);
  else
    s = C::WriteBytesToBlob(data, Info.SourceOffset, len, Info.Dest, Info.DestOffset, Info.DestLen,
                            ignore);
  Info.SourceLen = len;
  return s;
}

struct TVariantSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const Variant& v = SourceVariant(Info);
    if constexpr (IsTextKind(D)) {
      return ToText<D>(Info, v);
    } else if constexpr (IsBytesKind(D)) {
      return ToBytes<D>(Info, v);
    } else {
      // Conversion errors of the value destinations are turned into statuses here; ToText has its
      // own handler. The overflow handler must stay ahead of the general one, since handlers are
      // tried in order.
      try {
        return ToValue<D>(Info, v);
      } catch (const EVariantOverflowError&) {
        if constexpr (IsIntegerKind(D)) {
          // The exception does not tell the sign of the value, so the non-negative side is chosen.
          // The returned status is csValueOutOfRange whatever WriteIntegerBeyond reports.
          if (Info.IgnoreConvertErrors) WriteIntegerBeyond<D>(Info, false);
          return csValueOutOfRange;
        } else {
          return Fail<D>(Info, csValueOutOfRange);
        }
      } catch (const Exception&) {
        return Fail<D>(Info, FailureOf<D>());
      }
    }
  }
};

}  // namespace

// clang-format off
TVX_BIND(Variant, TVariantSource, Boolean)
TVX_BIND(Variant, TVariantSource, Int8)
TVX_BIND(Variant, TVariantSource, UInt8)
TVX_BIND(Variant, TVariantSource, Int16)
TVX_BIND(Variant, TVariantSource, UInt16)
TVX_BIND(Variant, TVariantSource, Int32)
TVX_BIND(Variant, TVariantSource, UInt32)
TVX_BIND(Variant, TVariantSource, Int64)
TVX_BIND(Variant, TVariantSource, UInt64)
TVX_BIND(Variant, TVariantSource, Single)
TVX_BIND(Variant, TVariantSource, Float)
TVX_BIND(Variant, TVariantSource, Extended)
TVX_BIND(Variant, TVariantSource, BCD)
TVX_BIND(Variant, TVariantSource, FMTBCD)
TVX_BIND(Variant, TVariantSource, Date)
TVX_BIND(Variant, TVariantSource, Time)
TVX_BIND(Variant, TVariantSource, DateTime)
TVX_BIND(Variant, TVariantSource, String)
TVX_BIND(Variant, TVariantSource, ExtString)
TVX_BIND(Variant, TVariantSource, WideString)
TVX_BIND(Variant, TVariantSource, ExtWideString)
TVX_BIND(Variant, TVariantSource, Bytes)
TVX_BIND(Variant, TVariantSource, VarBytes)
TVX_BIND(Variant, TVariantSource, ExtBytes)
TVX_BIND(Variant, TVariantSource, ExtVarBytes)
TVX_BIND(Variant, TVariantSource, Blob)
// clang-format on

}  // namespace tvx
