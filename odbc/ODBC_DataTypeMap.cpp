// The type maps between field data-type codes and the ODBC C and SQL types.
#include "odbc/ODBC_DataTypeMap.h"

#include "core/Rtl.h"
#include "memdata/MemDataTypes.h"

namespace tvx {

namespace {

inline constexpr TResString SInvalidDataType{"odbc_common.sinvaliddatatype",
                                             "Internal error: invalid internal data type"};

constexpr bool IsIntervalDataType(uint16_t DataType) {
  return DataType >= cFirstIntervalDataType && DataType <= cLastIntervalDataType;
}

constexpr bool IsIntervalCode(int16_t Code) {
  return Code >= SQL_INTERVAL_YEAR && Code <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

[[noreturn]] void InvalidDataType() { throw Exception(SInvalidDataType); }

}  // namespace

int16_t CTypeToDataType(int16_t CType) {
  if (IsIntervalCode(CType)) return static_cast<int16_t>(CType + cIntervalTypeOffset);
  switch (CType) {
    case SQL_C_CHAR:
      return fdtString;
    case SQL_C_WCHAR:
      return fdtWideString;
    case SQL_C_NUMERIC:
      return fdtODBCNumeric;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return fdtInt32;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return fdtInt16;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return fdtInt8;
    case SQL_C_SBIGINT:
    case SQL_BIGINT:
      return fdtInt64;
    case SQL_C_UTINYINT:
      return fdtUInt8;
    case SQL_C_USHORT:
      return fdtUInt16;
    case SQL_C_ULONG:
      return fdtUInt32;
    case SQL_C_UBIGINT:
      return fdtUInt64;
    case SQL_C_FLOAT:
      return fdtSingle;
    case SQL_C_DOUBLE:
      return fdtFloat;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return fdtODBCDate;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return fdtODBCTime;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return fdtSQLTimeStamp;
    case SQL_C_BIT:
      return fdtODBCBit;
    case SQL_C_BINARY:
      return fdtBytes;
    case SQL_C_GUID:
      return fdtODBCGuid;
    case SQL_C_DEFAULT:
      return 0;
    default:
      return -1;
  }
}

int16_t DataTypeToCType(uint16_t DataType, uint16_t /*SubType*/) {
  if (IsIntervalDataType(DataType)) return static_cast<int16_t>(DataType - cIntervalTypeOffset);
  switch (DataType) {
    case fdtString:
    case fdtExtString:
    case fdtReserved5:
    case fdtMemo:
      return SQL_C_CHAR;
    case fdtWideString:
    case fdtExtWideString:
    case fdtReserved6:
    case fdtWideMemo:
      return SQL_C_WCHAR;
    case fdtInt8:
      return SQL_C_STINYINT;
    case fdtInt16:
      return SQL_C_SSHORT;
    case fdtInt32:
      return SQL_C_SLONG;
    case fdtInt64:
      return SQL_C_SBIGINT;
    case fdtUInt8:
      return SQL_C_UTINYINT;
    case fdtUInt16:
      return SQL_C_USHORT;
    case fdtUInt32:
      return SQL_C_ULONG;
    case fdtUInt64:
      return SQL_C_UBIGINT;
    case fdtSingle:
      return SQL_C_FLOAT;
    case fdtFloat:
    case fdtExtended:
    case fdtCurrency:
      return SQL_C_DOUBLE;
    case fdtBCD:
    case fdtFMTBCD:
    case fdtODBCNumeric:
    case fdtODBCDecimal:
      return SQL_C_NUMERIC;
    case fdtDate:
    case fdtODBCDate:
      return SQL_C_TYPE_DATE;
    case fdtTime:
    case fdtODBCTime:
      return SQL_C_TYPE_TIME;
    case fdtDateTime:
    case fdtSQLTimeStamp:
    case fdtSQLTimeStampOffset:
      return SQL_C_TYPE_TIMESTAMP;
    case fdtBoolean:
    case fdtODBCBit:
      return SQL_C_BIT;
    case fdtBytes:
    case fdtVarBytes:
    case fdtExtVarBytes:
    case fdtBlob:
      return SQL_C_BINARY;
    case fdtGuid:
    case fdtODBCGuid:
      return SQL_C_GUID;
    default:
      InvalidDataType();
  }
}

int16_t SQLTypeToDataType(int16_t SQLType, int16_t& SubType) {
  SubType = 0;
  if (IsIntervalCode(SQLType)) return static_cast<int16_t>(SQLType + cIntervalTypeOffset);
  switch (SQLType) {
    case SQL_CHAR:
      SubType = fdtReserved5;
      return fdtString;
    case SQL_VARCHAR:
      return fdtString;
    case SQL_LONGVARCHAR:
      return fdtMemo;
    case SQL_WCHAR:
      SubType = fdtReserved6;
      return fdtWideString;
    case SQL_WVARCHAR:
      return fdtWideString;
    case SQL_WLONGVARCHAR:
      return fdtWideMemo;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return fdtFMTBCD;
    case SQL_INTEGER:
      return fdtInt32;
    case SQL_SMALLINT:
      return fdtInt16;
    case SQL_TINYINT:
      return fdtInt8;
    case SQL_BIGINT:
      return fdtInt64;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return fdtFloat;
    case SQL_REAL:
      return fdtSingle;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return fdtDate;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return fdtTime;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return fdtSQLTimeStamp;
    case SQL_BIT:
      return fdtBoolean;
    case SQL_BINARY:
      return fdtBytes;
    case SQL_VARBINARY:
      return fdtVarBytes;
    case SQL_LONGVARBINARY:
      return fdtBlob;
    case SQL_GUID:
      return fdtGuid;
    case SQL_UNKNOWN_TYPE:
      return 0;
    default:
      return -1;
  }
}

int16_t DataTypeToSQLType(uint16_t DataType, uint16_t SubType, int32_t ODBCVersion) {
  if (IsIntervalDataType(DataType)) return static_cast<int16_t>(DataType - cIntervalTypeOffset);
  const bool FixedText = SubType == fdtReserved5 || SubType == fdtReserved6;
  switch (DataType) {
    case fdtString:
    case fdtExtString:
      return FixedText ? SQL_CHAR : SQL_VARCHAR;
    case fdtWideString:
    case fdtExtWideString:
      return FixedText ? SQL_WCHAR : SQL_WVARCHAR;
    case fdtReserved5:
      return SQL_CHAR;
    case fdtReserved6:
      return SQL_WCHAR;
    case fdtInt8:
    case fdtUInt8:
      return SQL_TINYINT;
    case fdtInt16:
    case fdtUInt16:
      return SQL_SMALLINT;
    case fdtInt32:
    case fdtUInt32:
      return SQL_INTEGER;
    case fdtInt64:
    case fdtUInt64:
      return SQL_BIGINT;
    case fdtSingle:
      return SQL_REAL;
    case fdtFloat:
      return SubType == fdtSingle ? SQL_REAL : SQL_DOUBLE;
    case fdtExtended:
    case fdtCurrency:
      return SQL_DOUBLE;
    case fdtBCD:
    case fdtFMTBCD:
    case fdtODBCDecimal:
      return SQL_DECIMAL;
    case fdtODBCNumeric:
      return SQL_NUMERIC;
    case fdtDate:
    case fdtODBCDate:
      return MapDateTimeTypeToVersion(SQL_TYPE_DATE, ODBCVersion);
    case fdtTime:
    case fdtODBCTime:
      return MapDateTimeTypeToVersion(SQL_TYPE_TIME, ODBCVersion);
    case fdtDateTime:
    case fdtSQLTimeStamp:
    case fdtSQLTimeStampOffset:
      return MapDateTimeTypeToVersion(SQL_TYPE_TIMESTAMP, ODBCVersion);
    case fdtBoolean:
    case fdtODBCBit:
      return SQL_BIT;
    case fdtBytes:
      return SQL_BINARY;
    case fdtVarBytes:
    case fdtExtVarBytes:
      return SubType == fdtBytes ? SQL_BINARY : SQL_VARBINARY;
    case fdtBlob:
      return SQL_LONGVARBINARY;
    // A memo with an ext string sub type holds a string column of unknown length whole and
    // describes as a variable-length string.
    case fdtMemo:
      return SubType == fdtExtString || SubType == fdtExtWideString ? SQL_VARCHAR : SQL_LONGVARCHAR;
    case fdtWideMemo:
      return SubType == fdtExtString || SubType == fdtExtWideString ? SQL_WVARCHAR
                                                                    : SQL_WLONGVARCHAR;
    case fdtGuid:
    case fdtODBCGuid:
      return SQL_GUID;
    default:
      InvalidDataType();
  }
}

int16_t MapDateTimeTypeToVersion(int16_t Type, int32_t ODBCVersion) {
  constexpr int16_t cVersionShift = SQL_TYPE_DATE - SQL_DATE;  // 82
  if (ODBCVersion == SQL_OV_ODBC2) {
    if (Type >= SQL_TYPE_DATE && Type <= SQL_TYPE_TIMESTAMP)
      return static_cast<int16_t>(Type - cVersionShift);
  } else if (Type >= SQL_DATE && Type <= SQL_TIMESTAMP) {
    return static_cast<int16_t>(Type + cVersionShift);
  }
  return Type;
}

void ConciseTypeToVerboseType(int16_t ConciseType, int16_t& VerboseType, Variant& IntervalCode) {
  VerboseType = ConciseType;
  IntervalCode = Null();
  if (ConciseType >= SQL_DATE && ConciseType <= SQL_TIMESTAMP) {
    VerboseType = SQL_DATETIME;
    IntervalCode = static_cast<int16_t>(ConciseType - SQL_DATE + 1);
  } else if (ConciseType >= SQL_TYPE_DATE && ConciseType <= SQL_TYPE_TIMESTAMP) {
    VerboseType = SQL_DATETIME;
    IntervalCode = static_cast<int16_t>(ConciseType - SQL_TYPE_DATE + 1);
  } else if (IsIntervalCode(ConciseType)) {
    VerboseType = SQL_INTERVAL;
    IntervalCode = static_cast<int16_t>(ConciseType - 100);
  }
}

int16_t GetCTypeSize(int16_t CType) {
  // The application's interval structure is the aligned form of <sqltypes.h>, not the packed
  // 23-byte form of record buffers: arrays of it step by 28 bytes.
  if (IsIntervalCode(CType)) return static_cast<int16_t>(sizeof(SQL_INTERVAL_STRUCT));
  switch (CType) {
    case SQL_C_NUMERIC:
    case SQL_DECIMAL:
      return static_cast<int16_t>(sizeof(SQL_NUMERIC_STRUCT));
    case SQL_C_LONG:
    case SQL_C_FLOAT:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return 4;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_BIGINT:
    case SQL_FLOAT:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return static_cast<int16_t>(sizeof(SQL_TIMESTAMP_STRUCT));
    case SQL_C_GUID:
      return static_cast<int16_t>(sizeof(SQLGUID));
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT:
      return 1;
    default:
      return 0;
  }
}

}  // namespace tvx
