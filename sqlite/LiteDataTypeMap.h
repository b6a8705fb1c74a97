// SQLite database type codes 601-633, the rules from a declared type name or a storage class to
// a code, the SQLite converter manager with its fetch converters, the SQLite mapping rules and
// the number <-> date-time converters.
#pragma once

#include <cstdint>
#include <string_view>

#include "typemap/QVDataTypeMap.h"

namespace tvx {

// clang-format off
enum TLiteDBType : uint16_t {
  liteInteger = 601, liteReal = 602, liteText = 603, liteBLOB = 604, liteUnknown = 605,
  liteTinyInt = 606, liteInt2 = 607, liteSmallInt = 608, liteInt = 609, liteMediumInt = 610,
  liteBigInt = 611, liteUnsignedBigInt = 612, liteInt8 = 613, liteInt64 = 614, liteChar = 615,
  liteVarChar = 616, liteCLOB = 617, liteFloat = 618, liteDouble = 619, liteNumeric = 620,
  liteDecimal = 621, liteNumber = 622, liteMoney = 623, liteBool = 624, liteBinary = 625,
  liteVarBinary = 626, liteDate = 627, liteTime = 628, liteDateTime = 629, liteTimestamp = 630,
  liteBit = 631, liteTimestampTZ = 632, liteGUID = 633,
};
// clang-format on

inline constexpr uint16_t cLiteDBProvider = 600;
inline constexpr int32_t cLiteFetchConverterCount = 333;

// One registered type: its code, name and whether a length and a scale may be given.
struct TLiteTypeName {
  uint16_t Code;
  std::string_view Name;
  bool LengthAllowed;
  bool ScaleAllowed;
};
extern const TLiteTypeName LiteTypeNames[33];

class TLiteConverterManager : public TConverterManager {
 public:
  // The core's converters, then the SQLite fetch converters and the number <-> date-time pairs.
  TLiteConverterManager();
  uint16_t GetDBProvider() const noexcept override { return cLiteDBProvider; }

  // Code of a declared type name as prepared by the record set (upper case, no size); every
  // comparison is case-sensitive.
  static uint16_t GetDBTypeByName(std::string_view Name, bool IntegerAsBigInt) noexcept;
  // Code of an engine storage class (1-5); any other class fails an assertion.
  static uint16_t GetDBTypeByStorageClass(int32_t StorageClass, bool IntegerAsBigInt);
  static bool IsUnsignedDBType(uint16_t Code) noexcept { return Code == liteUnsignedBigInt; }
};

struct TLiteConverterManagerClass final : TConverterManagerClass {
  uint16_t GetDBProvider() const noexcept override { return cLiteDBProvider; }
  std::unique_ptr<TConverterManager> Create() const override;
  static const TLiteConverterManagerClass& Instance();
};

// The one SQLite manager, from LiteDataTypeMapStart to LiteDataTypeMapStop (assertion outside).
TLiteConverterManager& LiteConverterManager();

class TLiteMapRules;

struct TLiteMapRulesClass final : TQVMapRulesClass {
  std::unique_ptr<TQVMapRules> Create() const override;
  TConverterManager& GetConverterManager() const override { return LiteConverterManager(); }
  static const TLiteMapRulesClass& Instance();
};

class TLiteMapRules : public TQVMapRules {
 public:
  TLiteMapRules() : TQVMapRules(TLiteMapRulesClass::Instance()) {}
  const char* ClassName() const noexcept override { return "TLiteMapRules"; }
};

// The number <-> date-time converters. The date-time side is the exchange value: a double of
// milliseconds since 0001-01-01 (day 1).
class TLiteDataConverters {
 public:
  TLiteDataConverters() = delete;
  // Unix seconds (UTC, no zone shift).
  static TConvertStatus Int32ToDateTime(TConvertInfo& ConvertInfo);
  static TConvertStatus DateTimeToInt32(TConvertInfo& ConvertInfo);
  static TConvertStatus Int64ToDateTime(TConvertInfo& ConvertInfo);
  static TConvertStatus DateTimeToInt64(TConvertInfo& ConvertInfo);
  // Astronomical Julian days (2440587.5 = 1970-01-01 00:00).
  static TConvertStatus FloatToDateTime(TConvertInfo& ConvertInfo);
  static TConvertStatus DateTimeToFloat(TConvertInfo& ConvertInfo);
  static void Register(TConverterManager& Manager);
};

// Library start (after InitQVDataTypeMap): the 33 type names, then the manager. Stop frees it.
void LiteDataTypeMapStart();
void LiteDataTypeMapStop() noexcept;

}  // namespace tvx
