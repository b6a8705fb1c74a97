// Value helpers shared by the record store, the converters and the ODBC layer: timestamp and
// date encoding, variant equality, buffer and string copies, right-trims, hexadecimal text,
// byte-order swaps, and the ODBC numeric structure to and from text, BCD and double. Also
// the ODBC C structures that record buffers keep.
#pragma once

#include <sqltypes.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/FMTBcd.h"
#include "core/QVFunctionsGuid.h"
#include "core/Rtl.h"
#include "core/RtlDateTime.h"
#include "core/Variant.h"

namespace tvx {

inline constexpr TResString SDateEncodeValueError{"daconsts.sdateencodeerror",
                                                  "Invalid argument to date encode"};
inline constexpr TResString SNumericOverflow{"daconsts.snumericoverflow", "Numeric overflow"};

// ---- ODBC C structures ------------------------------------------------------------------

using TSQLDateStruct = SQL_DATE_STRUCT;        // year int16, month, day uint16
using TSQLTimeStruct = SQL_TIME_STRUCT;        // hour, minute, second uint16
using TSQLNumericStruct = SQL_NUMERIC_STRUCT;  // precision, scale int8, sign (1 positive), val[16]
using TSQLGuid = SQLGUID;
using TSQLYearMonth = SQL_YEAR_MONTH_STRUCT;
using TSQLDaySecond = SQL_DAY_SECOND_STRUCT;

// As TSQLNumericStruct with an unsigned scale byte.
struct DB_NUMERIC {
  uint8_t precision;
  uint8_t scale;
  uint8_t sign;     // 1 positive, 0 negative
  uint8_t val[16];  // the magnitude, least significant byte first
};

enum TSQLInterval : uint8_t {
  SQL_IS_DUMMY = 0,
  SQL_IS_YEAR = 1,
  SQL_IS_MONTH = 2,
  SQL_IS_DAY = 3,
  SQL_IS_HOUR = 4,
  SQL_IS_MINUTE = 5,
  SQL_IS_SECOND = 6,
  SQL_IS_YEAR_TO_MONTH = 7,
  SQL_IS_DAY_TO_HOUR = 8,
  SQL_IS_DAY_TO_MINUTE = 9,
  SQL_IS_DAY_TO_SECOND = 10,
  SQL_IS_HOUR_TO_MINUTE = 11,
  SQL_IS_HOUR_TO_SECOND = 12,
  SQL_IS_MINUTE_TO_SECOND = 13
};

// The packed interval of record buffers (the application's SQL_INTERVAL_STRUCT of
// <sqltypes.h> is the aligned 28-byte form).
#pragma pack(push, 1)
struct TSQLIntervalStruct {
  TSQLInterval interval_type;
  int16_t interval_sign;
  union {
    TSQLYearMonth year_month;
    TSQLDaySecond day_second;
  } intval;
};
#pragma pack(pop)

static_assert(sizeof(TSQLDateStruct) == 6);
static_assert(sizeof(TSQLTimeStruct) == 6);
static_assert(sizeof(TSQLNumericStruct) == 19);
static_assert(offsetof(TSQLNumericStruct, val) == 3);
static_assert(sizeof(DB_NUMERIC) == 19);
static_assert(offsetof(DB_NUMERIC, val) == 3);
static_assert(sizeof(TSQLGuid) == 16);
static_assert(sizeof(TSQLYearMonth) == 8);
static_assert(sizeof(TSQLDaySecond) == 20);
static_assert(sizeof(TSQLIntervalStruct) == 23);
static_assert(offsetof(TSQLIntervalStruct, interval_sign) == 1);
static_assert(offsetof(TSQLIntervalStruct, intval) == 3);

// ---- dates and times ---------------------------------------------------------------------

// Date - 693594 + Time / 86400000 (the fraction subtracted before 1899-12-30); EConvertError
// "'%d.%d' is not a valid timestamp" (Date, Time) when Time < 0 or Date <= 0.
TDateTime TimeStampToDateTime(int32_t Time, int32_t Date);
// Years 1 to 9999; Value counts days from 1899-12-30.
bool TryEncodeDateValue(int32_t Year, int32_t Month, int32_t Day, TDateTime& Value);
bool TryEncodeTimeValue(int32_t Hour, int32_t Minute, int32_t Second, int32_t MSec,
                        TDateTime& Value);
bool TryEncodeDateTimeValue(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute,
                            int32_t Second, int32_t MSec, TDateTime& Value);
// EConvertError "Invalid argument to date encode" where TryEncodeDateTimeValue fails.
TDateTime EncodeDateTimeValue(int32_t Year, int32_t Month, int32_t Day, int32_t Hour,
                              int32_t Minute, int32_t Second, int32_t MSec);

// ---- variants -----------------------------------------------------------------------------

// Texts compare exactly (as UTF-16 when either is a wide string); two Nulls are equal, a Null
// equals nothing else; an empty string equals only an empty string; byte arrays equal byte
// arrays of the same bytes only; everything else by the run time's equality (values that do
// not compare are unequal).
bool VarEquals(const Variant& V1, const Variant& V2);
inline void VarCopyValue(Variant& Dest, const Variant& Source) { Dest = Source; }
inline Variant EmptyOleVariant() { return Variant(); }
bool IsEqualGuidValue(const TGUID& G1, const TGUID& G2);

// ---- buffers and strings -------------------------------------------------------------------

// Count bytes, overlap allowed; nothing for Count <= 0.
void MoveBuffer(const void* Source, void* Dest, int64_t Count);
// Count bytes from the characters of S; bytes beyond the string's characters are zeros.
void CopyFromAnsiChars(std::string_view S, void* Dest, int64_t Count);
void CopyFromWideChars(std::u16string_view S, void* Dest, int64_t Count);
// Count bytes from Source (empty for Count <= 0); the Z form copies Count + 1 bytes.
void BytesFromBuffer(std::vector<uint8_t>& Bytes, const void* Source, int64_t Count);
void BytesFromBufferZ(std::vector<uint8_t>& Bytes, const void* Source, int64_t Count);
// The Count 8-bit characters at Source as the bytes of the default (UTF-8) encoding.
void TextBytesFromBuffer(std::vector<uint8_t>& Bytes, const void* Source, int64_t Count);
void FillBuffer(void* Dest, int64_t Count, uint8_t Value);
// Raises EArgumentOutOfRangeException when a range lies outside its array.
void CopyBytes(const std::vector<uint8_t>& Source, int64_t SourceIndex, std::vector<uint8_t>& Dest,
               int64_t DestIndex, int64_t Count);
void* AllocOrdinalBuffer();
void FreeOrdinalBuffer(void* P);

char16_t* StrCopyW(char16_t* Dest, const char16_t* Source);
// At most MaxLen units, then always a terminating zero (Dest holds MaxLen + 1 units).
char16_t* StrLCopyW(char16_t* Dest, const char16_t* Source, int64_t MaxLen);
int64_t WideStrLength(const char16_t* P);

// Drops trailing zero bytes and blanks of Buf[0 .. Len-1]; a zero is written behind the last
// kept byte when something was dropped. Answers the kept length.
int32_t TrimRightBuffer(char* Buf, int32_t Len);
// Len -1: up to the terminating zero.
void TrimRightString(std::string& S, const char* Buf, int32_t Len);
int32_t TrimRightBufferW(char16_t* Buf, int32_t Len);
void TrimRightStringW(std::u16string& S, const char16_t* Buf, int32_t Len);

// Locale collation of the first Count units (or up to a zero unit): -1, 0 or 1.
int32_t CompareWideBuf(const char16_t* P1, const char16_t* P2, int32_t Count);
int32_t CompareWideBufText(const char16_t* P1, const char16_t* P2, int32_t Count);
int32_t CompareWideStr(const char16_t* P1, const char16_t* P2);
int32_t CompareWideStrText(const char16_t* P1, const char16_t* P2);
int32_t CompareAnsiChars(const char* P1, const char* P2);
int32_t CompareAnsiCharsText(const char* P1, const char* P2);
int32_t CompareAnsiStr(std::string_view S1, std::string_view S2);
int32_t CompareAnsiStrText(std::string_view S1, std::string_view S2);

// ---- hexadecimal and byte order --------------------------------------------------------------

// Two upper-case digits per byte, no terminator.
void BinToHexAnsi(const void* Source, char* Dest, int32_t Count);
void BinToHexWide(const void* Source, char16_t* Dest, int32_t Count);
// Up to Count bytes from the character pairs at Source; stops at the first pair with a
// character outside "0" to "f" (0x30 to 0x66), where characters that are no hex digit count
// as 0. Answers the bytes written; Dest may be Source.
int32_t HexToBinAnsi(const char* Source, void* Dest, int32_t Count);
// The same with each unit taken as one 8-bit character ('?' for units above 0x7F).
int32_t HexToBinWide(const char16_t* Source, void* Dest, int32_t Count);

inline uint16_t Swap16(uint16_t V) { return __builtin_bswap16(V); }
inline uint32_t Swap32(uint32_t V) { return __builtin_bswap32(V); }
inline uint64_t Swap64(uint64_t V) { return __builtin_bswap64(V); }

// ---- the ODBC numeric structure ---------------------------------------------------------------

// Decimal text with the default decimal separator; "-" for a non-zero value whose sign is
// not 1; the precision byte is not used.
void DBNumericToStr(std::string& S, const DB_NUMERIC& Num);
void DBNumericToStr(std::string& S, const TSQLNumericStruct& Num);
// The BCD of the value with all its digits (precision the larger of the structure's and the
// digit count). A zero magnitude gives a positive zero of precision 8 with 2 places.
// Exception "Numeric overflow" for a precision above 64 or a scale above 63.
void DBNumericToBcd(TBcd& Bcd, const DB_NUMERIC& Num);
void DBNumericToBcd(TBcd& Bcd, const TSQLNumericStruct& Num);
double DBNumericToDouble(const DB_NUMERIC& Num);
double DBNumericToDouble(const TSQLNumericStruct& Num);
// Precision and places of the BCD, its magnitude in val; Exception "Numeric overflow" when
// the magnitude needs more than 16 bytes.
void BcdToDBNumeric(DB_NUMERIC& Num, const TBcd& Bcd);
void BcdToDBNumeric(TSQLNumericStruct& Num, const TBcd& Bcd);
// Value with Scale decimals (or the shortest general form when Precision and Scale are 0),
// through BCD text; EBcdException for NaN and infinities.
void DoubleToDBNumeric(DB_NUMERIC& Num, int32_t Precision, int32_t Scale, double Value);
void DoubleToDBNumeric(TSQLNumericStruct& Num, int32_t Precision, int32_t Scale, double Value);

}  // namespace tvx
