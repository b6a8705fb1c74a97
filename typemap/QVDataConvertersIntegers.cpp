// Converters from the eight integer types and from Boolean.
#include "typemap/QVDataConverterTemplates.h"

namespace tvx {

namespace {

using namespace convert;

// An integer of type S read from the source's first bytes.
template <typename S>
struct TIntegerSource {
  // The calls below receive v in its own type S, so the signedness of the source is kept: a UInt64
  // of all one bits arrives as 18446744073709551615 and not as -1.
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    const S v = LoadAt<S>(Info.Source, 0);
    if constexpr (IsIntegerKind(D)) {
      return WriteInteger<D>(Info, v);
    } else if constexpr (D == fdtSingle || D == fdtFloat || D == fdtExtended) {
      // Success is returned even where the destination has too few bits for the integer: 16777217
      // has no exact Single.
      WriteFloat<D>(Info, v);
      return csSuccess;
    } else if constexpr (D == fdtBCD) {
      // BCD is an int64 of ten-thousandths, so whole numbers above 922337203685477 cannot be held.
      // That is why the helper's status is returned here and not a plain csSuccess.
      return WriteBCDFromInteger(Info, v);
    } else if constexpr (D == fdtFMTBCD) {
      return WriteFMTBCDFromInteger(Info, IntegerBcd(v));
    } else if constexpr (D == fdtBoolean) {
      WriteBoolean(Info, v != 0);
      return csSuccess;
    } else if constexpr (IsTextKind(D) || IsMemoKind(D)) {
      TNumberText text;
      AddIntegerText(text, v);
      // No fit test is made beforehand, hence csSuccess as the fit status. An integer has no
      // fraction digits to give up, and 12345 cut to "123" would be another number, so a text that
      // is too long counts as csValueOverflow and not as csStringTruncated.
      return WriteText<D>(Info, text.View(), csSuccess, csValueOverflow);
    } else if constexpr (IsBytesKind(D)) {
      // The length is the source type's own size, from 1 byte for Int8 to 8 for Int64.
      return WriteBytes<D>(Info, Info.Source, sizeof(S));
    } else {
      static_assert(D == fdtVariant);
      return WriteVariant(Info, v);
    }
  }
};

// A Boolean word: any non-zero word is true and counts as 1; only the variant keeps the kind.
struct TBooleanSource {
  template <uint16_t D>
  static TConvertStatus To(TConvertInfo& Info) {
    // The whole 16-bit word is tested: 256 has a zero low byte and is still true.
    const bool v = LoadAt<int16_t>(Info.Source, 0) != 0;
    if constexpr (IsIntegerKind(D)) {
      // The choice between 1 and 0 hands the helper an int instead of a bool, here and in the
      // numeric branches below.
      return WriteInteger<D>(Info, v ? 1 : 0);
    } else if constexpr (D == fdtSingle || D == fdtFloat || D == fdtExtended) {
      WriteFloat<D>(Info, v ? 1 : 0);
      return csSuccess;
    } else if constexpr (D == fdtBCD) {
      return WriteBCDFromInteger(Info, v ? 1 : 0);
    } else if constexpr (D == fdtFMTBCD) {
      return WriteFMTBCDFromInteger(Info, IntegerBcd(v ? 1 : 0));
    } else if constexpr (IsTextKind(D) || IsMemoKind(D)) {
      return WriteText<D>(Info, v ? "1" : "0", csSuccess, csValueOverflow);
    } else if constexpr (IsBytesKind(D)) {
      // Built from the normalised value and not copied from the source, so a true stored as -1
      // gives the bytes 1, 0 and not 255, 255.
      const uint8_t bytes[2] = {static_cast<uint8_t>(v ? 1 : 0), 0};
      return WriteBytes<D>(Info, bytes, 2);
    } else {
      static_assert(D == fdtVariant);
      // Passed as a bool, unlike in the other branches, which is how the variant keeps the Boolean
      // kind.
      return WriteVariant(Info, v);
    }
  }
};

}  // namespace

// Destinations every integer source and Boolean have.
// clang-format off
#define TVX_COMMON_DESTS(X, S, R)                                                               \
  X(S, R, Single)                                                                               \
  X(S, R, Float)                                                                                \
  X(S, R, Extended) X(S, R, BCD) X(S, R, FMTBCD) X(S, R, String) X(S, R, ExtString)             \
      X(S, R, WideString) X(S, R, ExtWideString) X(S, R, Memo) X(S, R, WideMemo) X(S, R, Bytes) \
          X(S, R, VarBytes) X(S, R, ExtBytes) X(S, R, ExtVarBytes) X(S, R, Blob) X(S, R, Variant)

// Boolean is added here and not in the common list, because that list also serves the Boolean
// source, which has no binding to itself.
#define TVX_INTEGER(S, T)                          \
  TVX_COMMON_DESTS(TVX_BIND, S, TIntegerSource<T>) \
  TVX_BIND(S, TIntegerSource<T>, Boolean)

// The first argument names the source kind in the binding and the second sets how many bytes are
// read and with which sign, so the two must agree in every line.
TVX_INTEGER(Int8, int8_t)
TVX_INTEGER(UInt8, uint8_t)
TVX_INTEGER(Int16, int16_t)
TVX_INTEGER(UInt16, uint16_t)
TVX_INTEGER(Int32, int32_t)
TVX_INTEGER(UInt32, uint32_t)
TVX_INTEGER(Int64, int64_t)
TVX_INTEGER(UInt64, uint64_t)

// Integer to integer: every ordered pair of distinct types.
#define TVX_INT_ROW(S, T, A, B, C, D, E, F, G)                                              \
  TVX_BIND(S, TIntegerSource<T>, A) TVX_BIND(S, TIntegerSource<T>, B)                      \
  TVX_BIND(S, TIntegerSource<T>, C) TVX_BIND(S, TIntegerSource<T>, D)                      \
  TVX_BIND(S, TIntegerSource<T>, E) TVX_BIND(S, TIntegerSource<T>, F)                      \
  TVX_BIND(S, TIntegerSource<T>, G)
TVX_INT_ROW(Int8, int8_t, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64)
TVX_INT_ROW(UInt8, uint8_t, Int8, Int16, UInt16, Int32, UInt32, Int64, UInt64)
TVX_INT_ROW(Int16, int16_t, Int8, UInt8, UInt16, Int32, UInt32, Int64, UInt64)
TVX_INT_ROW(UInt16, uint16_t, Int8, UInt8, Int16, Int32, UInt32, Int64, UInt64)
TVX_INT_ROW(Int32, int32_t, Int8, UInt8, Int16, UInt16, UInt32, Int64, UInt64)
TVX_INT_ROW(UInt32, uint32_t, Int8, UInt8, Int16, UInt16, Int32, Int64, UInt64)
TVX_INT_ROW(Int64, int64_t, Int8, UInt8, Int16, UInt16, Int32, UInt32, UInt64)
TVX_INT_ROW(UInt64, uint64_t, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64)

TVX_COMMON_DESTS(TVX_BIND, Boolean, TBooleanSource)
TVX_BIND(Boolean, TBooleanSource, Int8) TVX_BIND(Boolean, TBooleanSource, UInt8)
TVX_BIND(Boolean, TBooleanSource, Int16) TVX_BIND(Boolean, TBooleanSource, UInt16)
TVX_BIND(Boolean, TBooleanSource, Int32) TVX_BIND(Boolean, TBooleanSource, UInt32)
TVX_BIND(Boolean, TBooleanSource, Int64) TVX_BIND(Boolean, TBooleanSource, UInt64)
// clang-format on

}  // namespace tvx
