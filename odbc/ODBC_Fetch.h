// The fetch path of a statement: SQLFetch of single rows, SQLGetData piece by piece, and the
// describe functions of result columns.
#pragma once

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Variant.h"

namespace tvx {

// SQLGetData's progress on one column of the current row. The value is read from the record
// once per column and kept in the form of the target (UTF-8, UTF-16 or bytes); Offset counts
// the units of that form already returned, so a cut piece continues where it stopped.
struct TODBCGetDataState {
  int32_t Column = -1;  // the column whose value is held, -1 none
  bool Done = false;    // the whole value was returned
  bool IsNull = false;
  uint8_t Form = 0;  // which of Text, Wide holds the value (0 none)
  size_t Offset = 0;
  Variant Value;
  std::string Text;  // UTF-8 text or bytes; the buffers keep their room from row to row
  std::u16string Wide;

  void Reset() noexcept {
    Column = -1;
    Done = false;
    IsNull = false;
    Form = 0;
    Offset = 0;
  }
};

SQLRETURN FetchExport(SQLHSTMT Statement) noexcept;
SQLRETURN BindColExport(SQLHSTMT Statement, SQLUSMALLINT Column, SQLSMALLINT TargetType,
                        SQLPOINTER Target, SQLLEN BufferLength, SQLLEN* StrLenOrInd) noexcept;
SQLRETURN GetDataExport(SQLHSTMT Statement, SQLUSMALLINT Column, SQLSMALLINT TargetType,
                        SQLPOINTER Target, SQLLEN BufferLength, SQLLEN* StrLenOrInd) noexcept;
SQLRETURN DescribeColExport(SQLHSTMT Statement, SQLUSMALLINT Column, SQLCHAR* Name,
                            SQLSMALLINT BufferLength, SQLSMALLINT* NameLength,
                            SQLSMALLINT* DataType, SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits,
                            SQLSMALLINT* Nullable) noexcept;
SQLRETURN ColAttributeExport(SQLHSTMT Statement, SQLUSMALLINT Column, SQLUSMALLINT Field,
                             SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength,
                             SQLSMALLINT* StringLength, SQLLEN* NumericAttribute) noexcept;

}  // namespace tvx
