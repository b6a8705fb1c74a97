// Field data-type codes, the type predicates of a record-store class and the record layout.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

namespace tvx {

class TFieldDescs;

// Field data-type codes: the type of a field or value, shared by the whole system.
enum TFieldDataType : uint16_t {
  fdtUnknown = 0,
  fdtString = 1,
  fdtExtString = 2,
  fdtWideString = 3,
  fdtExtWideString = 4,
  fdtReserved5 = 5,
  fdtReserved6 = 6,
  fdtInt8 = 7,
  fdtInt16 = 8,
  fdtInt32 = 9,
  fdtInt64 = 10,
  fdtUInt8 = 11,
  fdtUInt16 = 12,
  fdtUInt32 = 13,
  fdtUInt64 = 14,
  fdtSingle = 15,
  fdtFloat = 16,
  fdtExtended = 17,
  fdtCurrency = 18,
  fdtBCD = 19,
  fdtFMTBCD = 20,
  fdtDate = 21,
  fdtTime = 22,
  fdtDateTime = 23,
  fdtSQLTimeStamp = 24,
  fdtSQLTimeStampOffset = 25,
  fdtBoolean = 26,
  fdtBytes = 27,
  fdtVarBytes = 28,
  fdtExtBytes = 29,
  fdtExtVarBytes = 30,
  fdtBlob = 31,
  fdtMemo = 32,
  fdtWideMemo = 33,
  fdtVariant = 34,
  fdtObject = 35,
  fdtObjectRef = 36,
  fdtArray = 37,
  fdtObjectTable = 38,
  fdtGuid = 39,
  fdtODBCDate = 151,
  fdtODBCTime = 152,
  fdtODBCNumeric = 153,
  fdtODBCDecimal = 154,
  fdtODBCGuid = 155,
  fdtODBCBit = 156,
  // The application's SQL_INTERVAL_STRUCT; 159 + the interval kind.
  fdtODBCIntervalYear = 160,
  fdtODBCIntervalMonth = 161,
  fdtODBCIntervalDay = 162,
  fdtODBCIntervalHour = 163,
  fdtODBCIntervalMinute = 164,
  fdtODBCIntervalSecond = 165,
  fdtODBCIntervalYearToMonth = 166,
  fdtODBCIntervalDayToHour = 167,
  fdtODBCIntervalDayToMinute = 168,
  fdtODBCIntervalDayToSecond = 169,
  fdtODBCIntervalHourToMinute = 170,
  fdtODBCIntervalHourToSecond = 171,
  fdtODBCIntervalMinuteToSecond = 172,
};

// A set of data-type codes below 256.
using TFieldTypeSet = std::bitset<256>;

// Exchange forms of date and time values.
enum TDateFormat : uint8_t { dfMSecs = 0, dfDateTime = 1, dfTime = 2, dfDate = 3 };

// Builds a set from a list of codes (codes of 256 and above are ignored).
TFieldTypeSet MakeFieldTypeSet(std::initializer_list<uint16_t> Codes);

// The class-level type operations of a record-store class. A provider's store class widens
// them by deriving; TDataClass::Default() answers the base store's.
struct TDataClass {
  virtual ~TDataClass() = default;
  virtual const char* ClassName() const noexcept { return "TData"; }

  // Bytes a value of DataType with Length characters or bytes takes in a record buffer,
  // including the length word and the terminating zero of the inline text types.
  virtual int32_t GetBufferSize(uint16_t DataType, int32_t Length) const;
  virtual bool IsBlobDataType(uint16_t DataType) const;
  virtual bool IsComplexDataType(uint16_t DataType) const;
  virtual bool IsBlobFieldType(uint16_t DataType) const;
  virtual bool IsSharedObjectDataType(uint16_t DataType) const;
  virtual bool HasValueLen(uint16_t DataType) const;
  // Stored date and time values (types 21 to 23) to and from their exchange forms; the base
  // stores a date-time double.
  virtual void GetDateFromBuf(const void* Buf, void* Date, bool HasParent,
                              TDateFormat Format) const;
  virtual void PutDateToBuf(void* Buf, const void* Date, bool HasParent, TDateFormat Format) const;

  static const TDataClass& Default();
};

// Field descriptor kinds.
// clang-format off
enum TFieldDescKind : uint8_t { fdkData = 0, fdkCached = 1, fdkCalculated = 2, fdkInternalCalc = 3 };
// clang-format on

// The sizes of a record layout and the layout algorithm that assigns every field its place.
class TRecordLayout {
 public:
  virtual ~TRecordLayout() = default;

  static constexpr int32_t GetIndicatorItemSize() noexcept { return 1; }
  // One indicator byte per field of the list, calculated and child fields included.
  static int32_t GetIndicatorSize(const TFieldDescs& Fields);

  // Lays out the data fields; sets DataSize and RecordSize.
  virtual void CalcRecordSize(TFieldDescs& Fields);
  // Lays out the calculated fields behind RecordSize; sets CalcDataSize and CalcAreaSize.
  void LayoutCalcFields(TFieldDescs& Fields);

  // A buffer of RecordSize bytes (not cleared), and its release.
  uint8_t* AllocRecBuf() const;
  static void FreeRecBuf(uint8_t* RecBuf) noexcept;

  int32_t DataSize = 0;
  int32_t RecordSize = 0;
  int32_t CalcDataSize = 0;
  int32_t CalcAreaSize = 0;
};

// True when some field's data type is in FieldTypes.
bool HasFields(const TFieldDescs& Fields, const TFieldTypeSet& FieldTypes);

}  // namespace tvx
