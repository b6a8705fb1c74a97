// SQLite type codes, the declared-name and storage-class rules, the fetch converter table and
// the number <-> date-time converters.
#include "sqlite/LiteDataTypeMap.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "memdata/MemDataTypes.h"

namespace tvx {

// clang-format off
const TLiteTypeName LiteTypeNames[33] = {
    {liteInteger, "Integer", false, false}, {liteReal, "Real", false, false},
    {liteText, "Text", false, false}, {liteBLOB, "BLOB", false, false},
    {liteUnknown, "Unknown", false, false}, {liteTinyInt, "TinyInt", false, false},
    {liteInt2, "Int2", false, false}, {liteSmallInt, "SmallInt", false, false},
    {liteInt, "Int", false, false}, {liteMediumInt, "MediumInt", false, false},
    {liteBigInt, "BigInt", false, false}, {liteUnsignedBigInt, "Unsigned BigInt", false, false},
    {liteInt8, "Int8", false, false}, {liteInt64, "Int64", false, false},
    {liteChar, "Char", true, false}, {liteVarChar, "VarChar", true, false},
    {liteCLOB, "CLOB", false, false}, {liteFloat, "Float", false, false},
    {liteDouble, "Double", false, false}, {liteNumeric, "Numeric", true, true},
    {liteDecimal, "Decimal", true, true}, {liteNumber, "Number", true, true},
    {liteMoney, "Money", false, false}, {liteBool, "Bool", false, false},
    {liteBinary, "Binary", true, false}, {liteVarBinary, "VarBinary", true, false},
    {liteDate, "Date", false, false}, {liteTime, "Time", false, false},
    {liteDateTime, "DateTime", false, false}, {liteTimestamp, "Timestamp", false, false},
    {liteBit, "Bit", false, false}, {liteTimestampTZ, "Timestamp with time zone", false, false},
    {liteGUID, "GUID", false, false},
};
// clang-format on

namespace {

// ---------------------------------------------------------------------------------------------
// Declared type names: the first test that holds decides.

enum TNameTest : uint8_t { ntEquals, ntStartsWith, ntContains };
// INTEGER: 601, or 611 with IntegerAsBigInt.
constexpr uint16_t cIntegerByFlag = 0;

struct TNameRule {
  TNameTest Test;
  std::string_view Text;
  uint16_t Code;
};

// clang-format off
constexpr TNameRule cNameRules[] = {
    {ntEquals, "NULL", liteUnknown},
    {ntEquals, "INT2", liteSmallInt}, {ntStartsWith, "SMALLINT", liteSmallInt},
    {ntStartsWith, "SMALL INT", liteSmallInt},
    {ntStartsWith, "TINYINT", liteTinyInt}, {ntStartsWith, "TINY INT", liteTinyInt},
    {ntStartsWith, "BIGINT", liteBigInt}, {ntStartsWith, "BIG INT", liteBigInt},
    {ntStartsWith, "UNSIGNED BIGINT", liteUnsignedBigInt},
    {ntStartsWith, "UNSIGNED BIG INT", liteUnsignedBigInt},
    {ntEquals, "INT8", liteUnsignedBigInt}, {ntEquals, "INT64", liteUnsignedBigInt},
    {ntEquals, "INTEGER", cIntegerByFlag},
    {ntEquals, "INT", liteInt},
    {ntStartsWith, "MEDIUMINT", liteMediumInt}, {ntStartsWith, "MEDIUM INT", liteMediumInt},
    {ntContains, "INT", liteInt},
    {ntContains, "VARCHAR", liteVarChar},
    {ntContains, "CHAR", liteChar},
    {ntContains, "TEXT", liteText},
    {ntStartsWith, "CLOB", liteCLOB},
    {ntContains, "BLOB", liteBLOB},
    {ntContains, "FLOA", liteFloat},
    {ntContains, "REAL", liteReal},
    {ntContains, "DOUB", liteDouble},
    {ntEquals, "NUMERIC", liteNumeric}, {ntEquals, "DECIMAL", liteDecimal},
    {ntEquals, "NUMBER", liteNumber},
    {ntEquals, "MONEY", liteMoney}, {ntEquals, "CURRENCY", liteMoney},
    {ntStartsWith, "BOOL", liteBool},
    {ntEquals, "BINARY", liteBinary}, {ntEquals, "VARBINARY", liteVarBinary},
    {ntEquals, "DATE", liteDate}, {ntEquals, "TIME", liteTime},
    {ntEquals, "DATETIME", liteDateTime}, {ntEquals, "TIMESTAMP", liteTimestamp},
    {ntEquals, "TIMESTAMPTZ", liteTimestampTZ}, {ntEquals, "BIT", liteBit},
    {ntEquals, "GUID", liteGUID},
};
// clang-format on

bool NameRuleHolds(const TNameRule& Rule, std::string_view Name) noexcept {
  switch (Rule.Test) {
    case ntEquals:
      return Name == Rule.Text;
    case ntStartsWith:
      return Name.starts_with(Rule.Text);
    case ntContains:
      return Name.find(Rule.Text) != std::string_view::npos;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Fetch converters: for each group of database types and length and scale bounds (-1 open),
// the field types a rule may map to, each with the type the column is read as.

struct TFetchTarget {
  uint16_t FieldType;
  uint16_t DataType;
};

struct TFetchGroup {
  std::array<uint16_t, 4> DBTypes;  // 0 ends the list
  int32_t LengthMin, LengthMax, ScaleMin, ScaleMax;
  std::span<const TFetchTarget> Targets;
};

// clang-format off
constexpr TFetchTarget cBlobTargets[] = {
    {fdtMemo, fdtMemo}, {fdtWideMemo, fdtWideMemo}, {fdtString, fdtMemo}, {fdtWideString, fdtWideMemo}};
constexpr TFetchTarget cCharTargets[] = {
    {fdtString, fdtString}, {fdtReserved5, fdtString}, {fdtWideString, fdtWideString}, {fdtReserved6, fdtWideString}};
constexpr TFetchTarget cLongCharTargets[] = {
    {fdtString, fdtMemo}, {fdtReserved5, fdtMemo}, {fdtWideString, fdtWideMemo}, {fdtReserved6, fdtWideMemo}};
constexpr TFetchTarget cVarCharTargets[] = {{fdtString, fdtString}, {fdtWideString, fdtWideString}};
constexpr TFetchTarget cLongVarCharTargets[] = {{fdtString, fdtMemo}, {fdtWideString, fdtWideMemo}};
constexpr TFetchTarget cTextTargets[] = {
    {fdtMemo, fdtMemo}, {fdtWideMemo, fdtWideMemo}, {fdtString, fdtMemo}, {fdtWideString, fdtWideMemo},
    {0, 0}, {fdtBoolean, fdtMemo}, {fdtInt8, fdtInt8}, {fdtInt16, fdtInt16}, {fdtUInt16, fdtUInt16},
    {fdtInt32, fdtInt32}, {fdtUInt32, fdtUInt32}, {fdtInt64, fdtInt64}, {fdtBCD, fdtBCD},
    {fdtFMTBCD, fdtFMTBCD}, {fdtFloat, fdtFloat}, {fdtCurrency, fdtCurrency}, {fdtDate, fdtDate},
    {fdtTime, fdtTime}, {fdtDateTime, fdtDateTime}, {fdtBytes, fdtBytes}, {fdtVarBytes, fdtVarBytes}};
#define TVX_LITE_INT_TAIL \
    {fdtCurrency, fdtFloat}, {fdtString, fdtString}, {fdtWideString, fdtWideString}, \
    {fdtMemo, fdtMemo}, {fdtWideMemo, fdtWideMemo}, {fdtBlob, fdtBlob}
constexpr TFetchTarget cIntegerTargets[] = {
    {fdtInt8, fdtInt32}, {fdtUInt8, fdtInt32}, {fdtInt16, fdtInt32}, {fdtUInt16, fdtInt32},
    {fdtInt32, fdtInt32}, {fdtUInt32, fdtInt32}, {fdtInt64, fdtInt64}, {fdtUInt64, fdtInt64},
    TVX_LITE_INT_TAIL};
constexpr TFetchTarget cTinyIntTargets[] = {
    {fdtInt8, fdtInt8}, {fdtUInt8, fdtInt8}, {fdtInt16, fdtInt16}, {fdtUInt16, fdtInt16},
    {fdtInt32, fdtInt32}, {fdtUInt32, fdtInt32}, {fdtInt64, fdtInt64}, {fdtUInt64, fdtInt64},
    TVX_LITE_INT_TAIL};
constexpr TFetchTarget cSmallIntTargets[] = {
    {fdtInt8, fdtInt16}, {fdtUInt8, fdtInt16}, {fdtInt16, fdtInt16}, {fdtUInt16, fdtInt16},
    {fdtInt32, fdtInt32}, {fdtUInt32, fdtInt32}, {fdtInt64, fdtInt64}, {fdtUInt64, fdtInt64},
    TVX_LITE_INT_TAIL};
constexpr TFetchTarget cBigIntTargets[] = {
    {fdtInt8, fdtInt64}, {fdtUInt8, fdtInt64}, {fdtInt16, fdtInt64}, {fdtUInt16, fdtInt64},
    {fdtInt32, fdtInt64}, {fdtUInt32, fdtInt64}, {fdtInt64, fdtInt64}, {fdtUInt64, fdtInt64},
    TVX_LITE_INT_TAIL};
#undef TVX_LITE_INT_TAIL
constexpr TFetchTarget cNumeric4Targets[] = {
    {fdtInt8, fdtInt8}, {fdtInt16, fdtInt16}, {fdtUInt16, fdtInt16}, {fdtInt32, fdtInt32},
    {fdtUInt32, fdtInt32}, {fdtInt64, fdtInt64}, {fdtUInt64, fdtInt64}};
constexpr TFetchTarget cNumeric9Targets[] = {
    {fdtInt8, fdtInt8}, {fdtInt16, fdtInt16}, {fdtUInt16, fdtUInt16}, {fdtInt32, fdtInt32},
    {fdtUInt32, fdtInt32}, {fdtInt64, fdtInt64}, {fdtUInt64, fdtInt64}};
constexpr TFetchTarget cNumericLongTargets[] = {
    {fdtInt8, fdtInt64}, {fdtInt16, fdtInt64}, {fdtUInt16, fdtInt64}, {fdtInt32, fdtInt64},
    {fdtUInt32, fdtInt64}, {fdtInt64, fdtInt64}, {fdtUInt64, fdtInt64}};
constexpr TFetchTarget cNumericScaledTargets[] = {
    {fdtFloat, fdtFloat}, {fdtCurrency, fdtCurrency}, {fdtBCD, fdtBCD}, {fdtFMTBCD, fdtFMTBCD}};
constexpr TFetchTarget cLobTargets[] = {{fdtMemo, fdtMemo}, {fdtWideMemo, fdtWideMemo}, {fdtBlob, fdtBlob}};
constexpr TFetchTarget cBinaryTargets[] = {
    {fdtString, fdtString}, {fdtWideString, fdtWideString}, {fdtMemo, fdtMemo},
    {fdtWideMemo, fdtWideMemo}, {fdtBlob, fdtBlob}};
constexpr TFetchTarget cDateTargets[] = {
    {fdtDateTime, fdtDateTime}, {fdtMemo, fdtMemo}, {fdtWideMemo, fdtWideMemo}, {fdtBlob, fdtBlob}};
constexpr TFetchTarget cDateTimeTargets[] = {
    {fdtTime, fdtTime}, {fdtDate, fdtDate}, {fdtMemo, fdtMemo}, {fdtWideMemo, fdtWideMemo}, {fdtBlob, fdtBlob}};
constexpr TFetchTarget cTimestampTargets[] = {
    {fdtTime, fdtTime}, {fdtDate, fdtDate}, {fdtDateTime, fdtDateTime}, {fdtFloat, fdtFloat},
    {fdtExtended, fdtExtended}, {fdtMemo, fdtMemo}, {fdtWideMemo, fdtWideMemo}, {fdtBlob, fdtBlob}};
constexpr TFetchTarget cGuidTargets[] = {
    {fdtString, fdtGuid}, {fdtWideString, fdtGuid}, {fdtMemo, fdtGuid}, {fdtWideMemo, fdtGuid}, {fdtBlob, fdtGuid}};
constexpr TFetchTarget cUnknownTargets[] = {
    {0, 0}, {fdtBoolean, fdtUInt16}, {fdtMemo, fdtMemo}, {fdtWideMemo, fdtWideMemo}, {fdtBlob, fdtBlob},
    {fdtString, fdtString}, {fdtWideString, fdtWideString}, {fdtInt8, fdtInt8}, {fdtInt16, fdtInt16},
    {fdtUInt16, fdtUInt16}, {fdtUInt32, fdtInt32}, {fdtInt32, fdtInt32}, {fdtInt64, fdtInt64},
    {fdtUInt64, fdtInt64}, {fdtBCD, fdtBCD}, {fdtFMTBCD, fdtFMTBCD}, {fdtFloat, fdtFloat},
    {fdtCurrency, fdtCurrency}, {fdtDate, fdtDate}, {fdtTime, fdtTime}, {fdtDateTime, fdtDateTime},
    {fdtBytes, fdtBytes}, {fdtVarBytes, fdtVarBytes}, {fdtExtended, fdtExtended}};

constexpr TFetchGroup cFetchGroups[] = {
    {{liteBLOB, liteCLOB}, -1, -1, -1, -1, cBlobTargets},
    {{liteChar}, -1, 65535, -1, -1, cCharTargets},
    {{liteChar}, 65536, -1, -1, -1, cLongCharTargets},
    {{liteVarChar}, -1, 65535, -1, -1, cVarCharTargets},
    {{liteVarChar}, 65536, -1, -1, -1, cLongVarCharTargets},
    {{liteText}, -1, -1, -1, -1, cTextTargets},
    {{liteInteger, liteInt, liteMediumInt}, -1, -1, -1, -1, cIntegerTargets},
    {{liteTinyInt}, -1, -1, -1, -1, cTinyIntTargets},
    {{liteInt2, liteSmallInt}, -1, -1, -1, -1, cSmallIntTargets},
    {{liteBigInt, liteUnsignedBigInt, liteInt8, liteInt64}, -1, -1, -1, -1, cBigIntTargets},
    {{liteNumeric, liteDecimal, liteNumber}, 1, 4, 0, 0, cNumeric4Targets},
    {{liteNumeric, liteDecimal, liteNumber}, 5, 9, 0, 0, cNumeric9Targets},
    {{liteNumeric, liteDecimal, liteNumber}, 10, -1, 0, 0, cNumericLongTargets},
    {{liteNumeric, liteDecimal, liteNumber}, -1, -1, 1, -1, cNumericScaledTargets},
    {{liteNumeric, liteDecimal, liteNumber}, -1, -1, -1, -1, cLobTargets},
    {{liteBinary, liteVarBinary}, -1, -1, -1, -1, cBinaryTargets},
    {{liteDate, liteTime}, -1, -1, -1, -1, cDateTargets},
    {{liteDateTime}, -1, -1, -1, -1, cDateTimeTargets},
    {{liteTimestamp, liteTimestampTZ}, -1, -1, -1, -1, cTimestampTargets},
    {{liteGUID}, -1, -1, -1, -1, cGuidTargets},
    {{liteUnknown}, -1, -1, -1, -1, cUnknownTargets},
};
// clang-format on

constexpr int32_t CountFetchConverters() {
  int32_t n = 0;
  for (const TFetchGroup& g : cFetchGroups)
    for (uint16_t t : g.DBTypes)
      if (t != 0) n += static_cast<int32_t>(g.Targets.size());
  return n;
}
static_assert(CountFetchConverters() == cLiteFetchConverterCount);

TLiteConverterManager* GLiteConverterManager = nullptr;

// ---------------------------------------------------------------------------------------------
// Date-time exchange values

constexpr double cMSecsPerDay = MSecsPerDay;
// Day number (0001-01-01 = 1) of 1970-01-01, and the Julian day of its midnight.
constexpr int64_t cUnixEpochDay = 719163;
constexpr double cUnixEpochJulian = 2440587.5;
constexpr int64_t cUnixEpochMSecs = cUnixEpochDay * 86400000LL;
// The exchange range: 0001-01-01 to 9999-12-31 23:59:59.999.
constexpr double cMaxExchange = (2958465.0 + DateDelta + 1) * cMSecsPerDay;

template <typename T>
T LoadSource(const TConvertInfo& CI) noexcept {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(CI.Source) + CI.SourceOffset, sizeof v);
  return v;
}

template <typename T>
void StoreDest(TConvertInfo& CI, T Value) noexcept {
  std::memcpy(static_cast<uint8_t*>(CI.Dest) + CI.DestOffset, &Value, sizeof Value);
}

TConvertStatus StoreExchange(TConvertInfo& CI, double MSecs) noexcept {
  if (!std::isfinite(MSecs) || MSecs < cMSecsPerDay || MSecs >= cMaxExchange)
    return csInvalidDateTimeValue;
  StoreDest(CI, MSecs);
  return csSuccess;
}

// The source exchange value cut towards zero to whole milliseconds, or false when it is none.
bool LoadExchange(const TConvertInfo& CI, int64_t& MSecs) noexcept {
  const double v = LoadSource<double>(CI);
  if (!std::isfinite(v) || std::fabs(v) > 9.0e15) return false;
  MSecs = static_cast<int64_t>(v);
  return true;
}

TConvertStatus UnixToDateTime(TConvertInfo& CI, int64_t Seconds) noexcept {
  return StoreExchange(
      CI, static_cast<double>(cUnixEpochMSecs) + static_cast<double>(Seconds) * 1000.0);
}

bool DateTimeToUnix(const TConvertInfo& CI, int64_t& Seconds) noexcept {
  int64_t ms;
  if (!LoadExchange(CI, ms)) return false;
  // Whole seconds: the milliseconds are dropped, not rounded.
  const int64_t rel = ms - cUnixEpochMSecs;
  Seconds = rel >= 0 ? rel / 1000 : -((-rel + 999) / 1000);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TLiteConverterManager

TLiteConverterManager::TLiteConverterManager() {
  for (const TFetchGroup& g : cFetchGroups)
    for (uint16_t dbType : g.DBTypes) {
      if (dbType == 0) break;
      for (const TFetchTarget& t : g.Targets)
        AddFetchConverterForRangeWithMethods(dbType, g.LengthMin, g.LengthMax, g.ScaleMin,
                                             g.ScaleMax, t.FieldType, t.DataType);
    }
  TLiteDataConverters::Register(*this);
}

uint16_t TLiteConverterManager::GetDBTypeByName(std::string_view Name,
                                                bool IntegerAsBigInt) noexcept {
  for (const TNameRule& rule : cNameRules) {
    if (!NameRuleHolds(rule, Name)) continue;
    if (rule.Code == cIntegerByFlag) return IntegerAsBigInt ? liteBigInt : liteInteger;
    return rule.Code;
  }
  return liteUnknown;
}

uint16_t TLiteConverterManager::GetDBTypeByStorageClass(int32_t StorageClass,
                                                        bool IntegerAsBigInt) {
  switch (StorageClass) {
    case 1:
      return IntegerAsBigInt ? liteBigInt : liteInteger;
    case 2:
      return liteFloat;
    case 3:
      return liteText;
    case 4:
      return liteBLOB;
    case 5:
      return liteUnknown;
    default:
      throw EAssertionFailed("LiteDataTypeMap", "storage class " + std::to_string(StorageClass));
  }
}

std::unique_ptr<TConverterManager> TLiteConverterManagerClass::Create() const {
  return std::make_unique<TLiteConverterManager>();
}

const TLiteConverterManagerClass& TLiteConverterManagerClass::Instance() {
  static const TLiteConverterManagerClass instance;
  return instance;
}

TLiteConverterManager& LiteConverterManager() {
  if (!GLiteConverterManager)
    throw EAssertionFailed("LiteDataTypeMap", "LiteConverterManager used before start");
  return *GLiteConverterManager;
}

std::unique_ptr<TQVMapRules> TLiteMapRulesClass::Create() const {
  return std::make_unique<TLiteMapRules>();
}

const TLiteMapRulesClass& TLiteMapRulesClass::Instance() {
  static const TLiteMapRulesClass instance;
  return instance;
}

// ---------------------------------------------------------------------------------------------
// TLiteDataConverters

TConvertStatus TLiteDataConverters::Int32ToDateTime(TConvertInfo& CI) {
  return UnixToDateTime(CI, LoadSource<int32_t>(CI));
}

TConvertStatus TLiteDataConverters::Int64ToDateTime(TConvertInfo& CI) {
  const int64_t s = LoadSource<int64_t>(CI);
  // Beyond about 3e11 seconds no date exists; the bound keeps the product exact.
  if (s > 400000000000LL || s < -400000000000LL) return csInvalidDateTimeValue;
  return UnixToDateTime(CI, s);
}

TConvertStatus TLiteDataConverters::DateTimeToInt32(TConvertInfo& CI) {
  int64_t s;
  if (!DateTimeToUnix(CI, s)) return csInvalidDateTimeValue;
  if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()) {
    if (CI.IgnoreConvertErrors)
      StoreDest(CI,
                s < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max());
    return csValueOverflow;
  }
  StoreDest(CI, static_cast<int32_t>(s));
  return csSuccess;
}

TConvertStatus TLiteDataConverters::DateTimeToInt64(TConvertInfo& CI) {
  int64_t s;
  if (!DateTimeToUnix(CI, s)) return csInvalidDateTimeValue;
  StoreDest(CI, s);
  return csSuccess;
}

TConvertStatus TLiteDataConverters::FloatToDateTime(TConvertInfo& CI) {
  const double jd = LoadSource<double>(CI);
  return StoreExchange(CI, static_cast<double>(cUnixEpochMSecs) +
                               std::round((jd - cUnixEpochJulian) * cMSecsPerDay));
}

TConvertStatus TLiteDataConverters::DateTimeToFloat(TConvertInfo& CI) {
  int64_t ms;
  if (!LoadExchange(CI, ms)) return csInvalidDateTimeValue;
  StoreDest(CI, static_cast<double>(ms - cUnixEpochMSecs) / cMSecsPerDay + cUnixEpochJulian);
  return csSuccess;
}

void TLiteDataConverters::Register(TConverterManager& Manager) {
  Manager.AddOnDemandConverter(fdtInt32, fdtDateTime, &Int32ToDateTime, &DateTimeToInt32);
  Manager.AddOnDemandConverter(fdtInt64, fdtDateTime, &Int64ToDateTime, &DateTimeToInt64);
  Manager.AddOnDemandConverter(fdtFloat, fdtDateTime, &FloatToDateTime, &DateTimeToFloat);
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void LiteDataTypeMapStart() {
  TDBTypeInfos& infos = DBTypeInfos();
  for (const TLiteTypeName& t : LiteTypeNames)
    infos.Add(t.Code, t.Name, t.LengthAllowed, t.ScaleAllowed);
  if (!GLiteConverterManager) GLiteConverterManager = new TLiteConverterManager();
}

void LiteDataTypeMapStop() noexcept { delete std::exchange(GLiteConverterManager, nullptr); }

}  // namespace tvx
