// The converters between the ODBC C structures (date, time, numeric, GUID, bit, intervals) and
// the core data types, and their registration into the SQLite converter manager.
#pragma once

#include <sqltypes.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "memdata/MemDataTypes.h"
#include "memdata/MemUtils.h"
#include "odbc/ODBC_Common.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx {

inline constexpr std::string_view ODBCDataTypeMapUnit = "ODBC_DataTypeMap";

// Codes 160-172 hold the application's SQL_INTERVAL_STRUCT: kind at 0 (32 bits), sign at 4
// (16 bits, 1 negative), then five 32-bit slots: year or day, month or hour, minute, second,
// fraction (microseconds).
inline constexpr int32_t cODBCIntervalSize = 28;
static_assert(sizeof(SQL_INTERVAL_STRUCT) == cODBCIntervalSize);
static_assert(offsetof(SQL_INTERVAL_STRUCT, interval_type) == 0);
static_assert(sizeof(SQLINTERVAL) == 4);
static_assert(offsetof(SQL_INTERVAL_STRUCT, interval_sign) == 4);
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval.year_month.year) == 8);
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval.year_month.month) == 12);
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval.day_second.day) == 8);
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval.day_second.hour) == 12);
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval.day_second.minute) == 16);
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval.day_second.second) == 20);
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval.day_second.fraction) == 24);

// Digits of an interval's second fraction: the unit is the microsecond.
inline constexpr int32_t cIntervalFractionDigits = 6;

// The working form of an interval; Slot[0..4] as above.
struct TODBCInterval {
  uint32_t Kind = 0;
  int16_t Sign = 0;
  uint32_t Slot[5] = {0, 0, 0, 0, 0};
};

TODBCInterval LoadODBCInterval(const void* Buffer) noexcept;
// All 28 bytes, the two bytes after the sign zero.
void StoreODBCInterval(void* Buffer, const TODBCInterval& Value) noexcept;

// A record-store field keeps an interval packed in 23 bytes (TSQLIntervalStruct); these turn
// it into the working form and back.
TODBCInterval UnpackODBCInterval(const TSQLIntervalStruct& Packed) noexcept;
TSQLIntervalStruct PackODBCInterval(const TODBCInterval& Value) noexcept;

// The named steps of the converters; each returns the status of its step.
class TSQLODBCDataConverters {
 public:
  TSQLODBCDataConverters() = delete;

  // Numeric structure (sign 1 positive). The high 8 magnitude bytes must be 0; a positive scale
  // divides (a remainder gives csFractionTruncated), a negative one multiplies.
  static TConvertStatus NumericToInt64(const TSQLNumericStruct& Num, int64_t& Value) noexcept;
  static TConvertStatus NumericToUInt64(const TSQLNumericStruct& Num, uint64_t& Value) noexcept;
  // Precision 38, then the scale raised to S.
  static TConvertStatus Int64ToNumeric(int64_t Value, int32_t S, TSQLNumericStruct& Num) noexcept;
  static TConvertStatus UInt64ToNumeric(uint64_t Value, int32_t S, TSQLNumericStruct& Num) noexcept;
  // Decimal text (',' or '.' as the point) with P digits and S places at most.
  static TConvertStatus TextToNumeric(std::string_view Text, int32_t P, int32_t S,
                                      TSQLNumericStruct& Num) noexcept;
  // Digits with Sep before the last scale digits; '-' for a non-zero negative value.
  static void NumericToText(const TSQLNumericStruct& Num, char Sep, std::string& Text);

  // Trimmed; braces added when missing. False (and the zero GUID) for anything else.
  static bool TextToGuid(std::string_view Text, TSQLGuid& Guid) noexcept;

  // The literal form "{INTERVAL [-]'value' QUALIFIER}"; csValueOverflow or
  // csFractionTruncated when longer than L.
  static TConvertStatus IntervalToText(const TODBCInterval& Value, int32_t K, int32_t L,
                                       std::string& Text);
  // The literal form, with or without braces, INTERVAL and qualifier; csInvalidIntervalValue
  // for anything that is no interval of kind K (Value then holds what was read).
  static TConvertStatus TextToInterval(std::string_view Text, int32_t K,
                                       TODBCInterval& Value) noexcept;

  static TConvertStatus IntervalToInt64(const TODBCInterval& Value, int32_t K,
                                        int64_t& Result) noexcept;
  static TConvertStatus IntervalToFloat(const TODBCInterval& Value, int32_t K,
                                        double& Result) noexcept;
  // Writes only the slot of K, the kind and the sign.
  static TConvertStatus Int64ToInterval(int64_t Source, TODBCInterval& Value, int32_t K,
                                        bool IgnoreErrors) noexcept;
  // Milliseconds since midnight.
  static TConvertStatus IntervalToTimeOfDay(const TODBCInterval& Value, int32_t K,
                                            int32_t& MSecs) noexcept;
  // Day number D (693594 = 1899-12-30) and milliseconds T; false in Write: leave the
  // destination as it is.
  static TConvertStatus TimeStampToInterval(int32_t D, int32_t T, TODBCInterval& Value, int32_t K,
                                            bool IgnoreErrors, bool& Write) noexcept;
  static TConvertStatus IntervalToInterval(const TODBCInterval& Source, int32_t S,
                                           TODBCInterval& Dest, int32_t D, bool IgnoreErrors,
                                           bool& Write) noexcept;
};

// Registers the ODBC converters into a converter manager. The entries with GUID text come from
// RegisterGuidConverters, called last, so a descendant may replace either set.
class TSQLODBCConverterManager : public TSQLODBCConverterManagerClass {
 public:
  // Into the SQLite converter manager.
  void RegisterConverters() const override;
  virtual void RegisterGuidConverters(TConverterManager& Manager) const;
  void RegisterConverters(TConverterManager& Manager) const;
  static const TSQLODBCConverterManager& Instance();
};

// The number of entries RegisterConverters adds.
inline constexpr int32_t cODBCConverterCount = 831;

}  // namespace tvx
