// The last steps that the value converters share: number parsing and range checks, decimal
// text and BCD. TDataConverters derives from this class, so every helper is also reached as
// TDataConverters::Name. Problems with a value are statuses; nothing here raises for one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/FMTBcd.h"
#include "core/QVTimeStamp.h"
#include "core/RtlDateTime.h"
#include "core/Variant.h"
#include "memdata/MemDataConvert.h"

namespace tvx {

// The larger of two bytes.
inline constexpr uint8_t MaxByte(uint8_t A, uint8_t B) noexcept { return A > B ? A : B; }

class TStringHeap;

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
  // -------------------------------------------------------------------------------------------
  // Buffer, blob and GUID copies. Lengths and offsets count bytes for the 8-bit and byte types
  // and characters for the UTF-16 types. SourceLen comes back as what the source holds from
  // SourceOffset, DestLen as DestOffset plus what was copied. Without IgnoreErrors a copy that
  // does not fit is not made. A heap-held or blob destination (ExtString, ExtWideString,
  // ExtBytes, ExtVarBytes, blobs) is passed as the address of its record slot, which holds the
  // block or TBlob pointer. An offset outside the source or the room copies nothing and leaves
  // DestLen within 0 and the room.

  static TConvertStatus CopyToString(const void* Source, int32_t SourceOffset, int32_t& SourceLen,
                                     void* Dest, int32_t DestOffset, int32_t& DestLen,
                                     bool IgnoreErrors);
  static TConvertStatus CopyToExtString(TStringHeap* StringHeap, const void* Source,
                                        int32_t SourceOffset, int32_t& SourceLen, void* Dest,
                                        int32_t DestOffset, int32_t& DestLen, bool IgnoreErrors);
  static TConvertStatus CopyToWideString(const void* Source, int32_t SourceOffset,
                                         int32_t& SourceLen, void* Dest, int32_t DestOffset,
                                         int32_t& DestLen, bool IgnoreErrors);
  static TConvertStatus CopyToExtWideString(TStringHeap* StringHeap, const void* Source,
                                            int32_t SourceOffset, int32_t& SourceLen, void* Dest,
                                            int32_t DestOffset, int32_t& DestLen,
                                            bool IgnoreErrors);
  static TConvertStatus CopyToBytes(const void* Source, int32_t SourceOffset, int32_t& SourceLen,
                                    void* Dest, int32_t DestOffset, int32_t& DestLen,
                                    bool IgnoreErrors);
  static TConvertStatus CopyToVarBytes(const void* Source, int32_t SourceOffset, int32_t& SourceLen,
                                       void* Dest, int32_t DestOffset, int32_t& DestLen,
                                       bool IgnoreErrors);
  static TConvertStatus CopyToExtBytes(TStringHeap* StringHeap, const void* Source,
                                       int32_t SourceOffset, int32_t& SourceLen, void* Dest,
                                       int32_t DestOffset, int32_t& DestLen, bool IgnoreErrors);
  static TConvertStatus CopyToExtVarBytes(TStringHeap* StringHeap, const void* Source,
                                          int32_t SourceOffset, int32_t& SourceLen, void* Dest,
                                          int32_t DestOffset, int32_t& DestLen, bool IgnoreErrors);
  // The forms without offsets.
  static TConvertStatus CopyToBytes(const void* Source, int32_t SourceLen, void* Dest,
                                    int32_t DestLen, bool IgnoreErrors);
  static TConvertStatus CopyToVarBytes(const void* Source, int32_t SourceLen, void* Dest,
                                       int32_t DestLen, bool IgnoreErrors);
  static TConvertStatus CopyToExtBytes(TStringHeap* StringHeap, const void* Source,
                                       int32_t SourceLen, void* Dest, int32_t& DestLen,
                                       bool IgnoreErrors);
  static TConvertStatus CopyToExtVarBytes(TStringHeap* StringHeap, const void* Source,
                                          int32_t SourceLen, void* Dest, int32_t DestLen,
                                          bool IgnoreErrors);
  // min(SourceLen, DestLen) bytes; differing lengths answer csInvalidBinaryValue.
  static TConvertStatus CopyFixedBytes(const void* Source, int32_t SourceLen, void* Dest,
                                       int32_t DestLen, bool IgnoreErrors);
  static TConvertStatus VarBytesToFixedBytes(const void* Source, void* Dest, int32_t DestLen,
                                             bool IgnoreErrors);

  // Blob writers: a DestLen of 0 or less is no limit; DestOffset 0 clears the blob first.
  static TConvertStatus WriteBytesToBlob(const void* Source, int32_t SourceOffset,
                                         int32_t& SourceLen, void* Blob, int32_t DestOffset,
                                         int32_t& DestLen, bool IgnoreErrors);
  static TConvertStatus WriteBytesToBlob(const void* Source, int32_t SourceLen, void* Blob,
                                         int32_t DestLen, bool IgnoreErrors);
  static TConvertStatus WriteAnsiTextToBlob(std::string_view Text, int32_t SourceOffset,
                                            int32_t& SourceLen, void* Blob, int32_t DestOffset,
                                            int32_t& DestLen, bool IgnoreErrors);
  static TConvertStatus WriteWideTextToBlob(std::u16string_view Text, int32_t SourceOffset,
                                            int32_t& SourceLen, void* Blob, int32_t DestOffset,
                                            int32_t& DestLen, bool IgnoreErrors, bool MakeUnicode);
  // Blob readers.
  static TConvertStatus BlobToFixedBytes(void* Blob, void* Dest, int32_t DestLen,
                                         bool IgnoreErrors);
  static TConvertStatus ReadBlobToBytes(void* Blob, int32_t SourceOffset, int32_t& SourceLen,
                                        void* Dest, int32_t DestOffset, int32_t& DestLen,
                                        bool IgnoreErrors);
  static TConvertStatus ReadBlobToVarBytes(void* Blob, int32_t SourceOffset, int32_t& SourceLen,
                                           void* Dest, int32_t DestOffset, int32_t& DestLen,
                                           bool IgnoreErrors);
  static TConvertStatus ReadBlobToExtBytes(TStringHeap* StringHeap, void* Blob,
                                           int32_t SourceOffset, int32_t& SourceLen, void* Dest,
                                           int32_t DestOffset, int32_t& DestLen, bool IgnoreErrors);
  static TConvertStatus ReadBlobToExtVarBytes(TStringHeap* StringHeap, void* Blob,
                                              int32_t SourceOffset, int32_t& SourceLen, void* Dest,
                                              int32_t DestOffset, int32_t& DestLen,
                                              bool IgnoreErrors);
  // DestLen - DestOffset is the room, -1 none; the text is cut to it (csStringTruncated).
  static TConvertStatus ReadBlobAnsiText(void* Blob, int32_t& SourceOffset, int32_t& SourceLen,
                                         int32_t DestOffset, int32_t DestLen, std::string& Text);
  static TConvertStatus ReadBlobText(void* Blob, int32_t& SourceOffset, int32_t& SourceLen,
                                     int32_t DestOffset, int32_t DestLen, std::string& Text) {
    return ReadBlobAnsiText(Blob, SourceOffset, SourceLen, DestOffset, DestLen, Text);
  }
  static TConvertStatus ReadBlobWideText(void* Blob, int32_t& SourceOffset, int32_t& SourceLen,
                                         int32_t DestOffset, int32_t DestLen, std::u16string& Text,
                                         bool RequireUnicode);
  // The whole content as text.
  static TConvertStatus BlobAsAnsiText(void* Blob, int32_t& SourceOffset, int32_t& SourceLen,
                                       int32_t DestOffset, int32_t DestLen, std::string& Text,
                                       bool Check);
  static TConvertStatus BlobAsWideText(void* Blob, int32_t& SourceOffset, int32_t& SourceLen,
                                       int32_t DestOffset, int32_t DestLen, std::u16string& Text,
                                       bool Check);
  static TConvertStatus GetBlobText(void* Blob, int32_t& SourceOffset, int32_t& SourceLen,
                                    int32_t DestOffset, int32_t DestLen, std::string& Text,
                                    bool Check) {
    return BlobAsAnsiText(Blob, SourceOffset, SourceLen, DestOffset, DestLen, Text, Check);
  }
  static TConvertStatus GetBlobWideText(void* Blob, int32_t& SourceOffset, int32_t& SourceLen,
                                        int32_t DestOffset, int32_t DestLen, std::u16string& Text,
                                        bool Check) {
    return BlobAsWideText(Blob, SourceOffset, SourceLen, DestOffset, DestLen, Text, Check);
  }

  // Byte and text builders.
  static void BytesToAnsiText(const void* Source, int32_t& Len, std::string& Text);
  // Len in bytes on entry, in characters on return.
  static void BytesToWideText(const void* Source, int32_t& Len, std::u16string& Text);
  static void VarBytesToAnsiText(const void* Source, std::string& Text, int32_t& Len);
  static void VarBytesToWideText(const void* Source, std::u16string& Text, int32_t& Len);
  static void SetAnsiText(std::string& Text, const void* Source, int32_t Len);
  static void CopyAnsiText(std::string& Text, std::string_view Source, int32_t Len);
  static void SetWideText(std::u16string& Text, const void* Source, int32_t Len);
  static void CopyWideText(std::u16string& Text, std::u16string_view Source, int32_t Len);

  // GUIDs: the stored form is the 38-character text in braces, letter case as given.
  static TConvertStatus TextToGUIDText(std::string_view Text, int32_t& SourceLen, void* Dest,
                                       int32_t& DestLen, bool IgnoreErrors);
  static TConvertStatus WriteGuidText(std::string_view Text, int32_t& SourceLen, void* Dest,
                                      int32_t& DestLen, bool IgnoreErrors) {
    return TextToGUIDText(Text, SourceLen, Dest, DestLen, IgnoreErrors);
  }
  // The 16 bytes in memory order as the digits.
  static TConvertStatus BytesToGUIDText(const void* Source, int32_t& SourceLen, void* Dest,
                                        int32_t& DestLen, bool IgnoreErrors);
  static TConvertStatus GUIDTextToBytes(const char* Source, int32_t SourceLen, void* Dest,
                                        int32_t DestLen, bool IgnoreErrors);
  static TConvertStatus GuidTextToBytes(const char* Source, int32_t SourceLen, void* Dest,
                                        int32_t DestLen, bool IgnoreErrors) {
    return GUIDTextToBytes(Source, SourceLen, Dest, DestLen, IgnoreErrors);
  }

  // Where a variant's value lies and its size in bytes; csInvalidDataMapping for other types.
  static TConvertStatus GetVariantData(const Variant& Value, const void*& Data, int32_t& Size);
  static TConvertStatus GetVariantBytes(const Variant& Value, const void*& Data, int32_t& Size) {
    return GetVariantData(Value, Data, Size);
  }

  static TConvertStatus Copy1Byte(TConvertInfo& ConvertInfo) noexcept;
  static TConvertStatus Copy2Bytes(TConvertInfo& ConvertInfo) noexcept;
  static TConvertStatus Copy4Bytes(TConvertInfo& ConvertInfo) noexcept;
  // -------------------------------------------------------------------------------------------
  // Dates and times. Exchange forms: fdtDate a day number (0001-01-01 = 1, 693594 is
  // 1899-12-30), fdtTime milliseconds of the day, fdtDateTime milliseconds since 0001-01-01 as
  // a double; TSQLTimeStamp Fractions in nanoseconds. Format empty: the settings' formats. The
  // parsers work on their own copy of ParseFormatSettings, so parses on several threads with
  // different formats do not meet.

  // Format shortened to the room Len: an AM/PM part, else trailing "z"s and a ".", dropped.
  static void FitDateTimeFormat(std::string& Result, std::string_view Format, int32_t Len);
  static std::string FitDateTimeFormat(std::string_view Format, int32_t DestLen) {
    std::string result;
    FitDateTimeFormat(result, Format, DestLen);
    return result;
  }
  static TConvertStatus DateToText(const void* Source, std::string& Text, std::string_view Format,
                                   const TFormatSettings& Settings);
  static TConvertStatus TimeToText(const void* Source, int32_t FracDigits, std::string& Text,
                                   std::string_view Format, const TFormatSettings& Settings);
  static TConvertStatus DateTimeToText(const void* Source, int32_t FracDigits, std::string& Text,
                                       std::string_view Format, const TFormatSettings& Settings);
  static TConvertStatus SQLTimeStampToText(const void* Source, int32_t FracDigits,
                                           std::string& Text, std::string_view Format,
                                           const TFormatSettings& Settings);
  static TConvertStatus SQLTimeStampToText(const TSQLTimeStamp& Value, int32_t Scale,
                                           std::string_view Format, const TFormatSettings& Settings,
                                           std::string& Text) {
    return SQLTimeStampToText(&Value, Scale, Text, Format, Settings);
  }
  // The zone is written with its sign and two-digit hour and minute: +03:30, -00:30.
  static TConvertStatus SQLTimeStampOffsetToText(const void* Source, int32_t FracDigits,
                                                 std::string& Text, std::string_view Format,
                                                 const TFormatSettings& Settings);

  static bool TryParseDate(std::string_view Text, std::string_view Format, TDateTime& Value);
  static bool TryParseTime(std::string_view Text, std::string_view Format, TDateTime& Value);
  static bool TryParseDateTime(std::string_view Text, std::string_view Format, TDateTime& Value);
  // Dest: int32 day number / milliseconds of the day; a dropped time part is csDataTruncated.
  static TConvertStatus TextToDate(std::string_view Text, std::string_view Format, void* Dest,
                                   bool IgnoreErrors);
  static TConvertStatus TextToTime(std::string_view Text, std::string_view Format, void* Dest,
                                   bool IgnoreErrors);
  static TConvertStatus TextToDateTime(std::string_view Text, std::string_view Format, void* Dest,
                                       bool IgnoreErrors);
  static bool TryParseSQLTimeStamp(std::string_view Text, std::string_view Format,
                                   TSQLTimeStamp& Value);
  // A fraction of a second after a date and time ("2020-01-01 10:20:30.5": 500000000 ns);
  // digits past the ninth are dropped. False when the fraction is not all digits.
  static bool SplitFractionText(std::string_view Text, const TFormatSettings& Settings,
                                std::string& MainText, int32_t& Fraction);
  static TConvertStatus TextToSQLTimeStamp(std::string_view Text, std::string_view Format,
                                           void* Dest, bool IgnoreErrors);
  static TConvertStatus TextToSQLTimeStampOffset(std::string_view Text, std::string_view Format,
                                                 void* Dest, bool IgnoreErrors);

  // An invalid value becomes 1899-12-30 00:00:00 with csInvalidSQLTimeStampValue.
  static TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& Value);
  // The zone minute 0 to 59, or -59 to -1 when the zone hour is 0 (the sign of -00:30).
  static TConvertStatus ValidateSQLTimeStampOffset(TSQLTimeStampOffset& Value);
  static TConvertStatus CopyValidSQLTimeStamp(const TSQLTimeStamp& Source, TSQLTimeStamp& Dest);
  static TConvertStatus CopyValidSQLTimeStampOffset(const TSQLTimeStampOffset& Source,
                                                    TSQLTimeStampOffset& Dest);
  static TConvertStatus MSecsToDayTimeChecked(const void* Source, TTimeStamp& Value);
  static void DayTimeToSQLTimeStamp(const TTimeStamp& Value, TSQLTimeStamp& Dest);
  static void DayTimeToSQLTimeStampOffset(const TTimeStamp& Value, TSQLTimeStampOffset& Dest);
  static void SQLTimeStampToLocalOffset(const TSQLTimeStamp& Source, TSQLTimeStampOffset& Dest);
  static void SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& Source, TSQLTimeStamp& Dest);
  static TConvertStatus SQLTimeStampToDayTime(const TSQLTimeStamp& Source, TTimeStamp& Value);
  static TConvertStatus SQLTimeStampOffsetToDayTime(const TSQLTimeStampOffset& Source,
                                                    TTimeStamp& Value);
  static TConvertStatus SQLTimeStampToDayNumber(const TSQLTimeStamp& Source, int32_t& Dest);
  static TConvertStatus SQLTimeStampToTimeOfDay(const TSQLTimeStamp& Source, int32_t& Dest);
};

}  // namespace tvx
