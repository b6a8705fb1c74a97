// SQL timestamp records with and without a time-zone offset: checks, comparison, zone
// normalisation, conversions, parsing, text formatting and their variant types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/RtlDateTime.h"
#include "core/Variant.h"

namespace tvx {

// 16 bytes, little endian, no padding; Fractions in nanoseconds (0 to 999,999,999).
struct TSQLTimeStamp {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// The wall-clock time of the zone, then the offset from UTC (positive east). The sign of
// the offset is carried by TimeZoneHour; for an offset of less than an hour TimeZoneHour is
// 0 and TimeZoneMinute carries the sign (-00:30 is 0, -30), as in ODBC's offset structure.
struct TSQLTimeStampOffset {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
  int16_t TimeZoneHour;
  int16_t TimeZoneMinute;
};
static_assert(sizeof(TSQLTimeStampOffset) == 20);

inline constexpr TSQLTimeStamp NullSQLTimeStamp = {0, 0, 0, 0, 0, 0, 0};
inline constexpr TSQLTimeStampOffset NullSQLTimeStampOffset = {0, 0, 0, 0, 0, 0, 0, 0, 0};

inline constexpr TResString SInvalidSQLTimeStamp = {"qvtimestamp.sinvalidsqltimestamp",
                                                    "Invalid SQL date/time values"};
inline constexpr TResString SCouldNotParseTimeStamp = {"qvtimestamp.scouldnotparsetimestamp",
                                                       "Could not parse SQL TimeStamp string"};
inline constexpr TResString SCouldNotParseTimeStampOffset = {
    "qvtimestamp.scouldnotparsetimestampoffset", "Could not parse SQL TimeStamp Offset string"};

// Nanoseconds per millisecond: the scale between Fractions and TDateTime milliseconds.
inline constexpr uint32_t NSecsPerMSec = 1000000;

bool IsSQLTimeStampBlank(const TSQLTimeStamp& TS);
bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& TS);
// Parser validity: month 1-12, day within the month, hour <= 23, minute and second <= 59
// (offset: zone -12:00 to +14:00).
bool IsValidSQLTimeStamp(const TSQLTimeStamp& TS);
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& TS);
// Raise EConvertError unless the value is acceptable for a value object (zone -14 to +14).
void CheckSQLTimeStamp(const TSQLTimeStamp& TS);
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& TS);
// -1, 0 or 1.
int32_t CompareSQLTimeStamps(const TSQLTimeStamp& A, const TSQLTimeStamp& B);
// Negative, 0 or positive, comparing both in UTC.
int32_t CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& A, const TSQLTimeStampOffset& B);
// The time moved back by the offset (to UTC), and forward (from UTC to the zone), so that
// FromUTC(ToUTC(x)) with x's zone gives x back. A time-only value (date 0-0-0) wraps within
// the day. An invalid date raises the date encoding error.
TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& TS);
TSQLTimeStamp SQLTimeStampOffsetFromUTC(const TSQLTimeStampOffset& TS);

// Fractions = milliseconds x 1,000,000.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime DT);
// 0 for a blank value; Fractions truncated to milliseconds; raises the encoding errors.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& TS);
// With the local zone's current offset.
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime DT);
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime DT, int16_t TZHour, int16_t TZMinute);
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& TS);

// Parsing. Fraction digits are read as nanoseconds (padded to nine digits); a fraction with
// non-zero digits beyond the ninth does not parse. Digits is the minimum number of fraction
// digits of the text's unit and is kept for the callers' sake: the result is always in ns.
// The Try forms never raise; on failure the output is the null record, except for an empty
// text, which leaves it unchanged.
bool TryStrToSQLTimeStamp(std::string_view S, TSQLTimeStamp& TS, int32_t Digits = 3);
bool TryStrToSQLTimeStampFmt(std::string_view S, TSQLTimeStamp& TS, const TFormatSettings& Settings,
                             int32_t Digits = 3);
// Raises EConvertError SCouldNotParseTimeStamp.
TSQLTimeStamp StrToSQLTimeStamp(std::string_view S, int32_t Digits = 3);
// "date time [+|-]hh[:mm]"; without a zone the offset is +00:00; zone -12:00 to +14:00.
bool TryStrToSQLTimeStampOffset(std::string_view S, TSQLTimeStampOffset& TS, int32_t Digits = 3);
// The same under explicit settings (in place of changing the process defaults).
bool TryStrToSQLTimeStampOffset(std::string_view S, TSQLTimeStampOffset& TS,
                                const TFormatSettings& Settings, int32_t Digits = 3);
// Raise EConvertError SCouldNotParseTimeStampOffset.
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view S, int32_t Digits = 3);
TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view S, const TFormatSettings& Settings,
                                            int32_t Digits = 3);
// The fraction of the time in the text, in nanoseconds; 0 when there is none.
uint32_t ExtractFractionDigits(std::string_view S, const TFormatSettings& Settings,
                               int32_t Digits = 3);

// Text formatting under a date-time format string (see FormatDateTimeFields; "" means "C").
// z..zzzzzzzzz write the leading digits of the nine-digit nanosecond fraction.
std::string SQLTimeStampToStr(std::string_view Format, const TSQLTimeStamp& TS,
                              const TFormatSettings& Settings = DefaultFormatSettings());
// Byte and character positions of 8-bit text (every byte is one character here).
int32_t BytePosToCharPos(std::string_view S, int32_t BytePos);
int32_t ByteLenToCharLen(std::string_view S, int32_t ByteLen);
int32_t CharLenToByteLen(std::string_view S, int32_t CharLen);
int32_t CharPosToBytePos(std::string_view S, int32_t CharPos);

// Value objects held by the timestamp variants.
class TSQLTimeStampData {
 public:
  explicit TSQLTimeStampData(const TSQLTimeStamp& Value);  // checked
  explicit TSQLTimeStampData(const TSQLTimeStampData& Source) : TSQLTimeStampData(Source.FValue) {}
  TSQLTimeStampData& operator=(const TSQLTimeStampData&) = delete;
  const TSQLTimeStamp& Value() const { return FValue; }

 private:
  TSQLTimeStamp FValue;
};

class TSQLTimeStampOffsetData {
 public:
  explicit TSQLTimeStampOffsetData(std::string_view Text);  // StrToSQLTimeStampOffset(Text, 3)
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffset& Value);  // checked
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffsetData& Source)
      : TSQLTimeStampOffsetData(Source.FValue) {}
  TSQLTimeStampOffsetData& operator=(const TSQLTimeStampOffsetData&) = delete;
  const TSQLTimeStampOffset& Value() const { return FValue; }

 private:
  TSQLTimeStampOffset FValue;
};

// The two custom variant types; a variant of one owns its value object (VPointer).
class TSQLTimeStampVariantType : public TCustomVariantType {
 public:
  std::string Name() const override { return "SQLTimeStamp"; }
  void Clear(TVarData& V) const override;
  void Copy(TVarData& Dest, const TVarData& Source, bool Indirect) const override;
  TVarCompareResult Compare(const TVarData& Left, const TVarData& Right) const override;
  // To varDouble: the day-fraction value; to varString: the text ("c" form, then the zone for
  // the offset type). Any other type is the could-not-convert error.
  void CastTo(TVarData& Dest, const TVarData& Source, TVarType VarType) const override;
  static TSQLTimeStampData* Instance(const TVarData& V) {
    return static_cast<TSQLTimeStampData*>(V.VPointer);
  }
};

class TSQLTimeStampOffsetVariantType : public TCustomVariantType {
 public:
  std::string Name() const override { return "SQLTimeStampOffset"; }
  void Clear(TVarData& V) const override;
  void Copy(TVarData& Dest, const TVarData& Source, bool Indirect) const override;
  TVarCompareResult Compare(const TVarData& Left, const TVarData& Right) const override;
  // To varDouble: the day-fraction value; to varString: the text ("c" form, then the zone for
  // the offset type). Any other type is the could-not-convert error.
  void CastTo(TVarData& Dest, const TVarData& Source, TVarType VarType) const override;
  static TSQLTimeStampOffsetData* Instance(const TVarData& V) {
    return static_cast<TSQLTimeStampOffsetData*>(V.VPointer);
  }
};

// Registers the two variant types, timestamp first, for the library's start sequence; either
// type used first registers both in that order. They stay registered until the process ends.
void InitQVTimeStampVariantTypes();

TVarType VarSQLTimeStamp();
Variant VarSQLTimeStampCreate();
Variant VarSQLTimeStampCreate(const TSQLTimeStamp& Value);
// Dest is cleared first and left empty when the value is rejected.
void VarSQLTimeStampCreate(Variant& Dest, const TSQLTimeStamp& Value);
bool VarIsSQLTimeStamp(const Variant& V);
// Empty or Null: NullSQLTimeStamp; double or date: DateTimeToSQLTimeStamp; the timestamp
// type: its value; anything else: EVariantError "Invalid variant type cast".
TSQLTimeStamp VarToSQLTimeStamp(const Variant& V);

TVarType VarSQLTimeStampOffset();
Variant VarSQLTimeStampOffsetCreate();
Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& Value);
void VarSQLTimeStampOffsetCreate(Variant& Dest, const TSQLTimeStampOffset& Value);
bool VarIsSQLTimeStampOffset(const Variant& V);
// As VarToSQLTimeStamp; strings are parsed (StrToSQLTimeStampOffset), dates take the
// local zone.
TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& V);

}  // namespace tvx
