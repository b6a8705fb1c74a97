// The last steps that the value converters share: number parsing and range checks, decimal
// text and BCD. TDataConverters derives from this class, so every helper is also reached as
// TDataConverters::Name. Problems with a value are statuses; nothing here raises for one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/FMTBcd.h"
#include "core/RtlDateTime.h"
#include "memdata/MemDataConvert.h"

namespace tvx {

// The larger of two bytes.
inline constexpr uint8_t MaxByte(uint8_t A, uint8_t B) noexcept { return A > B ? A : B; }

class TDataConverterHelpers {
 public:
  // -------------------------------------------------------------------------------------------
  // Numbers and Booleans from text (Dest: the destination's in-buffer value; IgnoreErrors: with
  // it a value that does not fit is stored in its nearest or fallback form, without it nothing
  // is written; the status is answered either way).

  // Replaces the first "," or "." of Text by Sep.
  static void SetDecimalSeparator(std::string& Text, char Sep) noexcept;
  // The same with the default settings' decimal separator.
  static void SetDefaultDecimalSeparator(std::string& Text) noexcept;

  // Integer text, else a floating text truncated toward zero; Value is always written
  // (0 with csInvalidIntegerValue or csValueOutOfRange).
  static TConvertStatus ParseInt64Text(std::string_view Text, int64_t& Value) noexcept;
  static TConvertStatus ParseUInt64Text(std::string_view Text, uint64_t& Value) noexcept;

  static TConvertStatus TextToInt8(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToUInt8(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToInt16(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToUInt16(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToInt32(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToUInt32(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToInt64(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToUInt64(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  // "," or "." as the decimal mark; Single checks the range ±3.4E38.
  static TConvertStatus TextToSingle(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToDouble(std::string_view Text, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToExtended(std::string_view Text, void* Dest,
                                       bool IgnoreErrors) noexcept;
  // Dest: a 16-bit Boolean, -1 for True.
  static TConvertStatus TextToBoolean(std::string_view Text, void* Dest,
                                      bool IgnoreErrors) noexcept;

  // Range checks: Value stored when it fits, else csValueOutOfRange and, with IgnoreErrors, the
  // nearer bound. Exactly the destination's width is written.
  static TConvertStatus FitInt32ToInt8(int32_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt32ToUInt8(int32_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt32ToInt16(int32_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt32ToUInt16(int32_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt32ToUInt32(int32_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt32ToUInt64(int32_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt64ToInt8(int64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt64ToUInt8(int64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt64ToInt16(int64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt64ToUInt16(int64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt64ToInt32(int64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt64ToUInt32(int64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitInt64ToUInt64(int64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitUInt64ToInt8(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitUInt64ToUInt8(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitUInt64ToInt16(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitUInt64ToUInt16(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitUInt64ToInt32(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitUInt64ToUInt32(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept;
  static TConvertStatus FitUInt64ToInt64(uint64_t Value, void* Dest, bool IgnoreErrors) noexcept;

  // Floating point to 64-bit integers, truncated toward zero; outside the range (or NaN) Dest
  // := 0 and csValueOutOfRange. Dest is always written.
  static TConvertStatus TruncSingleToInt64(const void* Source, void* Dest) noexcept;
  static TConvertStatus TruncSingleToUInt64(const void* Source, void* Dest) noexcept;
  static TConvertStatus TruncDoubleToInt64(const void* Source, void* Dest) noexcept;
  static TConvertStatus TruncDoubleToUInt64(const void* Source, void* Dest) noexcept;
  static TConvertStatus TruncExtendedToInt64(const void* Source, void* Dest) noexcept;
  static TConvertStatus TruncExtendedToUInt64(const void* Source, void* Dest) noexcept;

  // -------------------------------------------------------------------------------------------
  // Decimal text and BCD. fdtBCD is an int64 of ten-thousandths; fdtFMTBCD a TBcd. Len is the
  // room of a destination text, Precision the digits allowed, Scale the decimal places.

  // Divisors that leave a ten-thousandths count with 0 to 3 decimal places.
  static constexpr std::array<int32_t, 4> ScaleDivisors = {10000, 1000, 100, 10};
  // 0 with precision 8 and two places: the fallback for text that is no number.
  static const TBcd DefaultFMTBCD;

  static void BCDToText(std::string& Text, int64_t Value, const TFormatSettings& Settings);
  static TConvertStatus BCDToTextWithScale(const void* Source, int32_t Scale, std::string& Text,
                                           int32_t Len, const TFormatSettings& Settings);
  static TConvertStatus CurrencyToText(const void* Source, std::string& Text, int32_t Len,
                                       int32_t Scale);
  static TConvertStatus CheckTextFitsLength(std::string_view Text, int32_t Len,
                                            const TFormatSettings& Settings) noexcept;
  // Neither a leading "-" nor one leading zero counts as a digit.
  static TConvertStatus CheckNumericTextFits(std::string_view Text, int32_t Precision,
                                             int32_t Scale,
                                             const TFormatSettings& Settings) noexcept;
  // Pads the fraction with zeros to Scale places, then CheckTextFitsLength.
  static TConvertStatus PadFractionAndCheck(std::string& Text, int32_t Scale, int32_t Len,
                                            const TFormatSettings& Settings);
  static TConvertStatus PadAndCheckNumericText(std::string& Text, int32_t Scale, int32_t Len,
                                               const TFormatSettings& Settings) {
    return PadFractionAndCheck(Text, Scale, Len, Settings);
  }

  static void Int8ToText(std::string& Text, const void* Source);
  static void UInt8ToText(std::string& Text, const void* Source);
  static void Int16ToText(std::string& Text, const void* Source);
  static void UInt16ToText(std::string& Text, const void* Source);
  static void Int32ToText(std::string& Text, const void* Source);
  static void UInt32ToText(std::string& Text, const void* Source);
  static void Int64ToText(std::string& Text, const void* Source);
  static void UInt64ToText(std::string& Text, const void* Source);
  static TConvertStatus SingleToText(const void* Source, std::string& Text, int32_t Len,
                                     const TFormatSettings& Settings);
  static TConvertStatus DoubleToText(const void* Source, std::string& Text, int32_t Len,
                                     const TFormatSettings& Settings);
  static TConvertStatus ExtendedToText(const void* Source, std::string& Text, int32_t Len,
                                       const TFormatSettings& Settings);
  static TConvertStatus SingleToNumericText(const void* Source, std::string& Text, int32_t Len,
                                            int32_t Scale);
  static TConvertStatus DoubleToNumericText(const void* Source, std::string& Text, int32_t Len,
                                            int32_t Scale);
  static TConvertStatus ExtendedToNumericText(const void* Source, std::string& Text, int32_t Len,
                                              int32_t Scale);
  static TConvertStatus FMTBCDToTextWithScale(const void* Source, int32_t Scale, std::string& Text,
                                              int32_t Len, const TFormatSettings& Settings);
  static TConvertStatus FMTBCDToNumericText(const void* Source, std::string& Text, int32_t Len,
                                            int32_t Scale);
  // "1" for any non-zero 16-bit Boolean, "0" for zero.
  static void BooleanToText(std::string& Text, const void* Source);

  static TConvertStatus TruncBCDToInt64(const void* Source, void* Dest) noexcept;
  static TConvertStatus TruncBCDToUInt64(const void* Source, void* Dest) noexcept;
  // Extended into ten-thousandths: Exact reports any digit beyond the fourth place, Tolerant
  // only remainders above 0.09 of a ten-thousandth (binary noise is dropped).
  static TConvertStatus ExtendedToBCDExact(void* Dest, int32_t DestLen, int32_t DestScale,
                                           bool IgnoreErrors, long double Value) noexcept;
  static TConvertStatus ExtendedToBCDTolerant(void* Dest, int32_t DestLen, int32_t DestScale,
                                              bool IgnoreErrors, long double Value) noexcept;
  // Checks a ten-thousandths count against a destination scale of 0 to 3.
  static TConvertStatus ApplyDestScale(int64_t Value, void* Dest, int32_t DestLen,
                                       int32_t DestScale, bool IgnoreErrors) noexcept;
  static TConvertStatus ApplyDestScaleUnsigned(uint64_t Value, void* Dest, int32_t DestLen,
                                               int32_t DestScale, bool IgnoreErrors) noexcept;
  // Fraction dropped; beyond the range csValueOutOfRange with 0.
  static TConvertStatus TruncFMTBCDToInt64(const void* Source, void* Dest) noexcept;
  static TConvertStatus TruncFMTBCDToUInt64(const void* Source, void* Dest) noexcept;
  // A TBcd into ten-thousandths. Beyond the int64 range the clipped value is stored with
  // csValueOutOfRange whatever IgnoreErrors says.
  static TConvertStatus FMTBCDToBCD(const TBcd& Bcd, void* Dest, int32_t DestLen, int32_t DestScale,
                                    bool IgnoreErrors) noexcept;
  // A TBcd into a destination of Precision digits and Scale places (both <= 0: as it is).
  static TConvertStatus FitFMTBCD(void* Dest, int32_t Precision, int32_t Scale, bool IgnoreErrors,
                                  TBcd Bcd) noexcept;
  static TConvertStatus TextToBCD(std::string_view Text, void* Dest, int32_t DestLen,
                                  int32_t DestScale, bool IgnoreErrors) noexcept;
  static TConvertStatus TextToFMTBCD(std::string_view Text, void* Dest, int32_t DestLen,
                                     int32_t DestScale, bool IgnoreErrors) noexcept;
};

}  // namespace tvx
