// The type maps between field data-type codes and the ODBC C and SQL types, the verbose form of
// a concise type, and the fixed sizes of the application's C structures.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "core/Variant.h"

namespace tvx {

// Application buffers follow <sqltypes.h>: an array of them steps by these sizes.
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28);
static_assert(offsetof(SQL_INTERVAL_STRUCT, interval_sign) == 4);
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval) == 8);
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19);
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16);
static_assert(sizeof(SQL_DATE_STRUCT) == 6);
static_assert(sizeof(SQL_TIME_STRUCT) == 6);
static_assert(sizeof(SQLGUID) == 16);
static_assert(sizeof(SQLLEN) == 8);
static_assert(sizeof(SQLWCHAR) == 2);

// The interval field types: 159 + the interval kind, SQL_IS_YEAR (160) to SQL_IS_MINUTE_TO_SECOND
// (172); C and SQL interval codes are 100 + the kind.
inline constexpr int16_t cFirstIntervalDataType = 160;
inline constexpr int16_t cLastIntervalDataType = 172;
inline constexpr int16_t cIntervalTypeOffset = 59;  // data type - interval C or SQL code

// The field type that holds a value of an ODBC C type; 0 for SQL_C_DEFAULT (decided by the
// column), -1 for a code not listed.
int16_t CTypeToDataType(int16_t CType);
// The default C type of a field type (SubType unused). Raises "Internal error: invalid internal
// data type" for a type without one.
int16_t DataTypeToCType(uint16_t DataType, uint16_t SubType);
// The field type and sub type of an SQL type; -1 (sub type 0) for a code not listed.
int16_t SQLTypeToDataType(int16_t SQLType, int16_t& SubType);
// The SQL type of a field type; the date and time kinds follow ODBCVersion
// (MapDateTimeTypeToVersion). Raises "Internal error: invalid internal data type".
int16_t DataTypeToSQLType(uint16_t DataType, uint16_t SubType, int32_t ODBCVersion);
// Under ODBC 2 (version 2) 91..93 become 9..11, otherwise 9..11 become 91..93.
int16_t MapDateTimeTypeToVersion(int16_t Type, int32_t ODBCVersion);
// The verbose type and interval code of a concise type: 91..93 give (9, 1..3), 9..11 the same,
// 101..113 give (10, 1..13); any other type stays with IntervalCode Null.
void ConciseTypeToVerboseType(int16_t ConciseType, int16_t& VerboseType, Variant& IntervalCode);
// The fixed octet size of a C type; 0 for the variable-length ones (character, binary, default).
int16_t GetCTypeSize(int16_t CType);

}  // namespace tvx
