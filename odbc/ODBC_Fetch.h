// The fetch path of a statement: rowsets of SQLFetch, SQLFetchScroll and SQLExtendedFetch,
// SQLGetData piece by piece, and the describe functions of result columns.
#pragma once

#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Variant.h"

namespace tvx {

class TQVRecordSet;
class TSQLiteRecordSet;

// SQLGetData's progress on one column of the current row. The value is read from the record
// once per column and kept in the form of the target (UTF-8, UTF-16 or bytes); Offset counts
// the units of that form already returned, so a cut piece continues where it stopped.
struct TODBCGetDataState {
  int32_t Column = -1;  // the column whose value is held, -1 none
  bool Done = false;    // the whole value was returned
  bool IsNull = false;
  bool OutOfRange = false;  // the engine's value did not fit the column's type (22003)
  uint8_t Form = 0;         // which of Text, Wide holds the value (0 none)
  size_t Offset = 0;
  Variant Value;
  std::string Text;  // UTF-8 text or bytes; the buffers keep their room from row to row
  std::u16string Wide;
  // The record set whose value notes are read, looked up once per record set.
  const TQVRecordSet* NotesOwner = nullptr;
  const TSQLiteRecordSet* Notes = nullptr;

  void Reset() noexcept {
    Column = -1;
    Done = false;
    IsNull = false;
    OutOfRange = false;
    Form = 0;
    Offset = 0;
  }
};

// How a fetch positions the cursor (the exports map the ODBC orientations to these).
enum TFetchKind : uint8_t { fkNext, fkPrior, fkFirst, fkLast, fkAbsolute, fkRelative, fkBookmark };

// One row of the rowset: its record item (nil for no row) and its status.
struct TODBCRowStatus {
  const void* Item = nullptr;
  SQLUSMALLINT Status = SQL_ROW_NOROW;
};

// The rowset of the last fetch. Rows keeps its room from fetch to fetch.
struct TODBCRowset {
  std::vector<TODBCRowStatus> Rows;
  uint64_t Fetched = 0;    // rows placed
  uint64_t ErrorRows = 0;  // rows with SQL_ROW_ERROR
  bool Started = false;    // a rowset was fetched on this cursor

  void Clear() noexcept {
    Rows.clear();
    Fetched = ErrorRows = 0;
    Started = false;
  }
};

SQLRETURN FetchExport(SQLHSTMT Statement) noexcept;
SQLRETURN FetchScrollExport(SQLHSTMT Statement, SQLSMALLINT Orientation, SQLLEN Offset) noexcept;
SQLRETURN ExtendedFetchExport(SQLHSTMT Statement, SQLUSMALLINT Orientation, SQLLEN Offset,
                              SQLULEN* RowCount, SQLUSMALLINT* RowStatus) noexcept;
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
