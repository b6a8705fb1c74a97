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

// Where a column's value was read from: the variant of the general path, a number, or a
// run of UTF-8 text or bytes (in the record itself, or copied out of a blob into Raw).
enum TSourceKind : uint8_t { skVariant, skSigned, skUnsigned, skDouble, skText, skBytes };

// How SQLGetData copies a column's value for one C type without the general path: a number,
// a text or a byte run read from the current row's record straight into the target.
enum TPlainCopy : uint8_t {
  pcNone,      // the general path reads and converts the value
  pcSigned,    // a signed integer into an integer or bit target
  pcUnsigned,  // an unsigned integer into an integer or bit target
  pcFloat,     // a single or double into SQL_C_FLOAT or SQL_C_DOUBLE
  pcText,      // UTF-8 text of the record into SQL_C_CHAR
  pcWide,      // UTF-8 text of the record into SQL_C_WCHAR
  pcBytes,     // bytes of the record into SQL_C_BINARY
  pcBlob       // an 8-bit blob or memo into SQL_C_BINARY or SQL_C_CHAR
};

// What SQLGetData resolved for one column and the C type asked for, kept for the open cursor:
// made again when the C type differs, or when either row descriptor changed (a new result set
// describes its columns anew, a binding touches the ARD).
struct TODBCGetDataPlan {
  SQLSMALLINT AppType = 0;  // the C type asked for (SQL_ARD_TYPE resolved); 0: no plan
  const void* ARD = nullptr;
  const void* IRD = nullptr;
  uint64_t ARDEpoch = 0;
  uint64_t IRDEpoch = 0;
  const void* Col = nullptr;     // the column's IRD record
  const void* Target = nullptr;  // the resolved C type's entry of the fetch path's table
  bool Binary = false;           // the column's SQL type is binary
  // The plain copy, for the record set it was planned on.
  TPlainCopy Copy = pcNone;
  bool Ext = false;        // text or bytes held out of the record (a pointer in its slot)
  bool HasLen = false;     // the record keeps the value's length word
  uint8_t SourceSize = 0;  // bytes of a number in the record
  uint8_t TargetSize = 0;  // bytes of a fixed-size target
  int32_t DataOffset = 0;  // of the value in the record
  int32_t LenOffset = 0;   // of its length word
  int32_t NullOffset = 0;  // of its null byte
  int64_t Min = 0;         // an integer target's range
  uint64_t Max = 0;
  const void* RecordSet = nullptr;
};

// SQLGetData's progress on one column of the current row. The value is read from the record
// once per column; a variable-length target reads the view of the value in the target's form
// (the record's text or bytes, or Text or Wide after a conversion), and Offset counts the
// units of that form already returned, so a cut piece continues where it stopped. The buffers
// keep their room from row to row.
struct TODBCGetDataState {
  int32_t Column = -1;  // the column whose value is held, -1 none
  bool Done = false;    // the whole value was returned
  bool IsNull = false;
  bool OutOfRange = false;  // the engine's value did not fit the column's type (22003)
  uint8_t Form = 0;         // the target form the view holds: 1 narrow or bytes, 2 wide, 0 none
  TSourceKind Source = skVariant;
  size_t Offset = 0;
  // Units at the start of the view that a piece may not cut: a number's whole part (its sign
  // and digits before the point), or all of it. 0: any cut is a plain truncation.
  size_t Whole = 0;
  // A number's text: data of fixed length, so a call after a cut piece has no more to give.
  bool OnePiece = false;
  int16_t Precision = 38;  // of a SQL_C_NUMERIC target
  int16_t Scale = 0;
  int64_t Signed = 0;
  uint64_t Unsigned = 0;
  double Double = 0;
  const char* SourceData = nullptr;  // skText, skBytes
  size_t SourceSize = 0;
  const char* View = nullptr;  // the value in the target's form
  size_t ViewUnits = 0;
  Variant Value;
  std::string Raw;   // a blob's content
  std::string Text;  // converted UTF-8 text or hex digits
  std::u16string Wide;
  // The record set whose value notes are read, looked up once per record set.
  const TQVRecordSet* NotesOwner = nullptr;
  const TSQLiteRecordSet* Notes = nullptr;
  // By column number: what each column's last C type resolved to. Kept from row to row.
  std::vector<TODBCGetDataPlan> Plans;

  void Reset() noexcept {
    Column = -1;
    Done = false;
    IsNull = false;
    OutOfRange = false;
    Form = 0;
    Source = skVariant;
    Offset = 0;
    Whole = 0;
    OnePiece = false;
    Precision = 38;
    Scale = 0;
  }
};

// How a fetch positions the cursor (the exports map the ODBC orientations to these).
enum TFetchKind : uint8_t { fkNext, fkPrior, fkFirst, fkLast, fkAbsolute, fkRelative, fkBookmark };

// One row of the rowset: its record item (nil for no row) and its status.
struct TODBCRowStatus {
  const void* Item = nullptr;
  SQLUSMALLINT Status = SQL_ROW_NOROW;
};

// What a column's C type resolves to for the open cursor (0: not yet decided), and what its
// binding resolves to: made again only when a field of the binding, the bind type or the bind
// offset changed since the last fetch.
struct TODBCColumnPlan {
  SQLSMALLINT AppType = 0;
  SQLSMALLINT CType = 0;
  bool Binary = false;  // the column's SQL type is binary (its bytes go to text as hex)
  // The binding the rest was made for.
  const void* App = nullptr;  // the ARD record, nil: no plan
  const void* Col = nullptr;  // the IRD record
  const void* DataPointer = nullptr;
  const void* IndicatorPointer = nullptr;
  const void* OctetLengthPointer = nullptr;
  int64_t OctetLength = 0;
  int64_t Length = 0;
  int16_t Type = 0;
  int16_t IntervalCode = 0;
  int32_t BindType = 0;
  const void* BindOffsetPointer = nullptr;
  int64_t BindOffset = 0;
  // Row 0's buffers (the bind offset applied), the steps to the next row, the room.
  uint8_t* Data = nullptr;
  uint8_t* Indicator = nullptr;
  uint8_t* OctetLengthAt = nullptr;
  uint64_t DataStride = 0;
  uint64_t LengthStride = 0;
  int64_t Room = 0;
  SQLSMALLINT BoundCType = 0;
  const void* Target = nullptr;  // the bound C type's entry of the fetch path's table
  bool Direct = false;           // the row fetch can write it itself
  // Where a record of the arrays' record set keeps this direct column's null byte, -1 where
  // the record set answers for it (handed with the arrays).
  int32_t NullOffset = -1;
};

// A direct column whose row, once the row fetch has written it, needs at most its indicator:
// SQL_NULL_DATA from the record's null byte, or 0 in an indicator of its own.
struct TODBCDirectIndicator {
  int32_t Column = 0;
  int32_t NullOffset = 0;
  uint8_t* Indicator = nullptr;  // row 0's, nil: none bound
  uint64_t Stride = 0;
  bool Separate = false;  // the indicator is not the octet length the row fetch wrote
};

// The rowset of the last fetch. Rows keeps its room from fetch to fetch.
struct TODBCRowset {
  std::vector<TODBCRowStatus> Rows;
  uint64_t Fetched = 0;     // rows placed
  uint64_t ErrorRows = 0;   // rows with SQL_ROW_ERROR
  bool Started = false;     // a rowset was fetched on this cursor
  bool Direct = false;      // the row fetch wrote the direct bindings of this rowset itself
  uint64_t RowsBefore = 0;  // rows of the earlier block rowsets, which number the block's items
  std::vector<TODBCColumnPlan> Plans;  // by column number, for the open cursor
  // What the plans were last checked against: the row descriptors with their epochs, the bind
  // offset and the column count. While all are unchanged the plans stand without a look.
  const void* PlanARD = nullptr;
  const void* PlanIRD = nullptr;
  uint64_t PlanARDEpoch = 0;
  uint64_t PlanIRDEpoch = 0;
  int64_t PlanOffset = 0;
  int32_t PlanCount = 0;

  // The record set whose fields hold the direct arrays of these plans (nil: hand them again).
  const void* DirectHandedTo = nullptr;
  bool DirectAny = false;  // some field took an array
  // With the arrays handed: every bound column is direct with a null byte, and what each row
  // is left to set.
  bool DirectOnly = false;
  std::vector<TODBCDirectIndicator> DirectIndicators;
  // With DirectOnly and no separate indicator: the 8 record bytes at DirectNullBase hold the
  // null bytes of every direct column under DirectNullMask, so one test finds a row with none.
  bool DirectNullTest = false;
  int32_t DirectNullBase = 0;
  uint64_t DirectNullMask = 0;

  void ForgetPlanKey() noexcept {
    PlanARD = PlanIRD = nullptr;
    DirectHandedTo = nullptr;
  }
  void Clear() noexcept {
    Rows.clear();
    Plans.clear();
    ForgetPlanKey();
    Fetched = ErrorRows = RowsBefore = 0;
    Started = Direct = false;
  }
};

class TODBCStatement;

// The bound columns of row Row of the rowset, read from Item; answers the worst state posted.
enum TSQLState : uint8_t;
TSQLState WriteBoundColumns(TODBCStatement& Stmt, const void* Item, uint64_t Row, bool Direct);
// The bookmark column of row Row when it is bound; the state it posts for the row.
TSQLState WriteBookmarkColumn(TODBCStatement& Stmt, const void* Item, uint64_t Row);

// Forgets the application arrays handed to the record set's fields (before a new cursor).
void ClearDirectBuffers(TQVRecordSet& Rs) noexcept;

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
