// The work of SQLGetDescField, SQLSetDescField, SQLGetDescRec, SQLSetDescRec, SQLCopyDesc and
// SQLFreeHandle(SQL_HANDLE_DESC): which fields each accepts for which kind of descriptor or
// record, and the widths in which values are exchanged.
#include <cstring>
#include <mutex>

#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

// Values go out in the widths of the ODBC signatures; a null target takes nothing.
template <typename T>
void StoreAs(SQLPOINTER Target, int64_t Value) noexcept {
  // The target is an untyped application address that need not be aligned for T, so the value is
  // narrowed into a local and copied as bytes. Narrowing drops the high bits without a check:
  // 70000 stored through Store16 arrives as 4464.
  if (!Target) return;
  T Narrow = static_cast<T>(Value);
  std::memcpy(Target, &Narrow, sizeof Narrow);
}
void Store16(SQLPOINTER Target, int64_t Value) noexcept { StoreAs<SQLSMALLINT>(Target, Value); }
void Store32(SQLPOINTER Target, int64_t Value) noexcept { StoreAs<SQLINTEGER>(Target, Value); }
// SQLLEN follows the platform, so this writes eight bytes in a 64-bit build and four in a 32-bit
// one. Choosing the wrong Store function for a field would overrun the caller's variable or leave
// part of it unset.
void Store64(SQLPOINTER Target, int64_t Value) noexcept { StoreAs<SQLLEN>(Target, Value); }
// What is copied is the address itself, not what it points to. A null Pointer is therefore a real
// answer that gets written, while a null Target means nothing is written.
void StorePointer(SQLPOINTER Target, const void* Pointer) noexcept {
  if (Target) std::memcpy(Target, &Pointer, sizeof Pointer);
}

// The outcome is posted whatever it is, success included, and the length is stored afterwards even
// if the text did not fit, so a caller can learn the size from a call with too small a buffer.
SQLRETURN StoreText(TODBCDescriptors& Desc, const std::string& Text, SQLPOINTER Target,
                    SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  size_t Total = 0;
  Desc.PostState(WriteOutString(Text, static_cast<SQLCHAR*>(Target), BufferLength, Total));
  StoreLength(StringLength, Total);
  return cReturnFromState;
}

// The reading step of a statement's IRD (no SQL text, deferred prepare); false ends the call.
bool PrepareRead(TODBCDescriptors& Desc) {
  // Other kinds of descriptor have nothing to prepare. For an IRD the callback must run before the
  // count or a record is looked at, which is why the getters call this ahead of GetHeaderField and
  // SelectForRead. An unset callback counts as ready, and callers turn false into a plain
  // SQL_ERROR without posting a state themselves.
  if (Desc.GetKind() != dtIRD) return true;
  const auto& Prepare = Desc.GetStatementLink().PrepareRowDescriptor;
  return !Prepare || Prepare(Desc);
}

// Whether a statement that Desc belongs to, or that uses it as its application row or
// parameter descriptor, waits for data at execution (SQLExecute, SQLExecDirect, SQLSetPos or
// SQLBulkOperations answered SQL_NEED_DATA): the run reads the bindings it started with, so
// the descriptor is neither read nor changed until the data is in or the run is cancelled.
bool IsDataPending(const TODBCDescriptors& Desc) {
  auto Waits = [](const TODBCStatement& Stmt) {
    return Stmt.GetState() == ssNeedParamData || Stmt.GetState() == ssNeedColumnData;
  };
  // A descriptor that has an owning statement is decided by that statement alone. Otherwise
  // several statements of the connection may use it at once, and one of them waiting is enough to
  // block it.
  if (const TODBCStatement* Owner = Desc.GetStatement()) return Waits(*Owner);
  bool Pending = false;
  Desc.GetConnection().ForEachChild([&](TODBCObject& Child) {
    // The handle type has to be tested before the cast below, since the connection's children are
    // visited as plain TODBCObject and need not be statements.
    if (Child.GetHandleType() != SQL_HANDLE_STMT) return;
    const auto& Stmt = static_cast<const TODBCStatement&>(Child);
    // Use is decided by address, not by content: a descriptor with equal bindings does not count.
    // Pending is only ever set to true here, so a later idle statement cannot undo the finding of
    // an earlier one.
    if ((&Stmt.GetARD() == &Desc || &Stmt.GetAPD() == &Desc) && Waits(Stmt)) Pending = true;
  });
  return Pending;
}

// The cases list the record fields whose identifiers lie outside the contiguous block that the
// default tests. SQL_DESC_NAME (1011) passes through the range 1002 to 1013, while SQL_DESC_COUNT
// (1001) falls just below it and belongs to GetHeaderField. A field added here also needs a case
// in GetRecordField.
bool IsRecordField(SQLSMALLINT FieldIdentifier) {
  switch (FieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_DESC_UNSIGNED:
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_UPDATABLE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_SEARCHABLE:
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NUM_PREC_RADIX:
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_ROWVER:
      return true;
    default:
      return FieldIdentifier >= SQL_DESC_TYPE && FieldIdentifier <= SQL_DESC_OCTET_LENGTH;
  }
}

// The fields SQLSetDescField sets on a record.
bool IsSettableRecordField(SQLSMALLINT FieldIdentifier) {
  // This list must stay in step with SetRecordField, whose default branch accepts a field
  // silently: an identifier added here without a case there would report success and change
  // nothing. SQL_DESC_NULLABLE, for one, can be read but is absent here, so setting it is refused.
  switch (FieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE:
    case SQL_DESC_TYPE:
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
    case SQL_DESC_SCALE:
    case SQL_DESC_DATETIME_INTERVAL_CODE:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_OCTET_LENGTH:
    case SQL_DESC_DATA_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_NAME:
    case SQL_DESC_UNNAMED:
    case SQL_DESC_NUM_PREC_RADIX:
      return true;
    default:
      return false;
  }
}

// The record a getter reads: null with Result set when there is none.
TODBCBaseDescriptor* SelectForRead(TODBCDescriptors& Desc, SQLSMALLINT RecNumber,
                                   SQLRETURN& Result) {
  // Error is the preset answer, and only a record number past the end replaces it. Result has no
  // meaning when a record is returned.
  Result = SQL_ERROR;
  if (RecNumber < 0) {
    Desc.PostState(ss07009);
    return nullptr;
  }
  if (RecNumber == 0) {
    TODBCBaseDescriptor* Bookmark = nullptr;
    // Record 0 is the bookmark record, which only the two row descriptors can have. For parameter
    // descriptors Bookmark stays null, and the number is refused in the same way as a row
    // descriptor without a bookmark record.
    if (Desc.GetKind() != dtAPD && Desc.GetKind() != dtIPD)
      Bookmark = Desc.GetBookmarkRecordIfAny();
    if (!Bookmark) Desc.PostState(ss07009);
    return Bookmark;
  }
  // Reading past the end is an ordinary end of data, so no state is posted. With a count of 3,
  // record 3 is returned and record 4 gives SQL_NO_DATA, which lets an application loop until it
  // runs out.
  if (RecNumber > Desc.GetCount()) {
    Result = SQL_NO_DATA;
    return nullptr;
  }
  return &Desc.GetRecord(RecNumber);
}

// The record a setter writes, the descriptor extended to RecNumber records first.
TODBCDescriptor* SelectForWrite(TODBCDescriptors& Desc, SQLSMALLINT RecNumber) {
  TODBCBaseDescriptor* Record = nullptr;
  if (RecNumber > 0) {
    // The count only grows here. With two records, writing record 5 sets the count to 5 first,
    // whereas writing record 1 leaves it at 2. GetRecord relies on the number being within the
    // count.
    if (RecNumber > Desc.GetCount()) Desc.SetCount(RecNumber);
    Record = &Desc.GetRecord(RecNumber);
  } else if (RecNumber == 0 && Desc.GetKind() == dtARD) {
    Record = &Desc.GetBookmarkRecord();
  }
  // Negative numbers, and record 0 of anything but an ARD, arrive here with no record. Row records
  // are turned away as well, because the cast below is meant for the writable application and
  // parameter records.
  if (!Record || Record->GetRecordKind() == rkRow) {
    Desc.PostState(ss07009);
    return nullptr;
  }
  return static_cast<TODBCDescriptor*>(Record);
}

SQLRETURN GetHeaderField(TODBCDescriptors& Desc, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                         bool& Handled) {
  // Header fields that do not apply to the descriptor's kind read as zero or null instead of
  // failing. SetDescField is stricter and answers HY091 for the same combinations, so the two
  // switches are deliberately not mirror images.
  const bool App = Desc.IsApplicationKind();
  Handled = true;
  switch (FieldIdentifier) {
    case SQL_DESC_ARRAY_SIZE:
      if (Value) {
        SQLULEN Size = App ? Desc.GetArraySize() : 0;
        std::memcpy(Value, &Size, sizeof Size);
      }
      break;
    case SQL_DESC_ARRAY_STATUS_PTR:
      StorePointer(Value, Desc.ArrayStatusPointer);
      break;
    case SQL_DESC_BIND_OFFSET_PTR:
      StorePointer(Value, App ? Desc.GetBindOffsetPointer() : nullptr);
      break;
    case SQL_DESC_BIND_TYPE:
      Store32(Value, App ? Desc.GetBindType() : 0);
      break;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      StorePointer(Value, App ? nullptr : Desc.RowsProcessedPointer);
      break;
    case SQL_DESC_COUNT:
      Store16(Value, Desc.GetCount());
      break;
    case SQL_DESC_ALLOC_TYPE:
      Store16(Value, Desc.GetAllocType());
      break;
    default:
      // The caller then goes on to the record fields and disregards the return value below. Header
      // fields are recognised before RecNumber is examined, so that number has no effect on them.
      Handled = false;
  }
  return cReturnFromState;
}

SQLRETURN GetRecordField(TODBCDescriptors& Desc, TODBCBaseDescriptor& Record,
                         SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                         SQLINTEGER* StringLength) {
  // At most one of the three pointers below is set, and the cases use them to ask which kind of
  // record this is. Where a field has no meaning for the kind, the case leaves Value untouched and
  // still ends normally, without posting a state.
  const TODBCRecordKind Kind = Record.GetRecordKind();
  TIRDesc* Row = Kind == rkRow ? static_cast<TIRDesc*>(&Record) : nullptr;
  TIPDesc* Param = Kind == rkParameter ? static_cast<TIPDesc*>(&Record) : nullptr;
  TAppDesc* App = Kind == rkApplication ? static_cast<TAppDesc*>(&Record) : nullptr;
  auto Text = [&](const std::string& S) {
    return StoreText(Desc, S, Value, BufferLength, StringLength);
  };
  switch (FieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE:
      Store16(Value, Record.GetConciseType());
      break;
    case SQL_DESC_TYPE:
      Store16(Value, Record.GetType());
      break;
    case SQL_DESC_LENGTH:
      // For a result column the length is the column size, while application and parameter records
      // report the length they hold. Both go out in SQLLEN width.
      Store64(Value, Row ? Row->GetColumnSize() : Record.GetLength());
      break;
    case SQL_DESC_OCTET_LENGTH:
      Store64(Value, Record.GetOctetLength());
      break;
    case SQL_DESC_PRECISION:
      Store16(Value, Record.GetPrecision());
      break;
    case SQL_DESC_SCALE:
      Store16(Value, Record.GetScale());
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      Store16(Value, Record.GetDateTimeIntervalCode());
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      Store32(Value, Record.GetDateTimeIntervalPrecision());
      break;
    case SQL_DESC_NUM_PREC_RADIX:
      Store32(Value, Record.GetNumPrecRadix());
      break;
    case SQL_DESC_DATA_PTR:
      // Only application records hold buffer addresses, so row and parameter records answer null
      // for this pointer and the two after it.
      StorePointer(Value, App ? App->DataPointer : nullptr);
      break;
    case SQL_DESC_INDICATOR_PTR:
      StorePointer(Value, App ? App->IndicatorPointer : nullptr);
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
      StorePointer(Value, App ? App->OctetLengthPointer : nullptr);
      break;
    case SQL_DESC_UNSIGNED:
      // The record keeps signedness and ODBC asks for the opposite, hence the swapped constants: a
      // signed type answers SQL_FALSE.
      if (Row || Param) Store16(Value, Record.IsSigned() ? SQL_FALSE : SQL_TRUE);
      break;
    case SQL_DESC_FIXED_PREC_SCALE:
      if (Row) Store16(Value, Row->GetNumericAttribute(FieldIdentifier));
      if (Param) Store16(Value, Param->GetFixedPrecScale() ? SQL_TRUE : SQL_FALSE);
      break;
    case SQL_DESC_CASE_SENSITIVE:
      if (Row) Store32(Value, Row->GetNumericAttribute(FieldIdentifier));
      if (Param) Store32(Value, Param->GetTypeInfo().CaseSensitive);
      break;
    case SQL_DESC_ROWVER:
      if (Row || Param) Store16(Value, SQL_FALSE);
      break;
    case SQL_DESC_NULLABLE:
      if (Row) Store16(Value, Row->GetNullable());
      if (Param) Store16(Value, SQL_NULLABLE);
      break;
    case SQL_DESC_UNNAMED:
      if (Row) Store16(Value, Row->GetNumericAttribute(FieldIdentifier));
      if (Param) Store16(Value, Param->GetUnnamed());
      break;
    case SQL_DESC_PARAMETER_TYPE:
      if (Param) Store16(Value, Param->GetParameterType());
      break;
    case SQL_DESC_DISPLAY_SIZE:
      if (Row) Store64(Value, Row->GetDisplaySize());
      break;
    case SQL_DESC_UPDATABLE:
    case SQL_DESC_SEARCHABLE:
      if (Row) Store16(Value, Row->GetNumericAttribute(FieldIdentifier));
      break;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      if (Row) Store32(Value, Row->GetNumericAttribute(FieldIdentifier));
      break;
    case SQL_DESC_TYPE_NAME:
      // Text fields return at once through StoreText, which handles the buffer and its length. The
      // numeric cases break instead and leave StringLength alone.
      if (Row) return Text(Row->GetTextAttribute(FieldIdentifier));
      if (Param) return Text(Param->GetTypeInfo().TypeName);
      break;
    case SQL_DESC_LOCAL_TYPE_NAME:
      if (Row) return Text(Row->GetTextAttribute(FieldIdentifier));
      if (Param) return Text(Param->GetTypeInfo().LocalTypeName);
      break;
    case SQL_DESC_NAME:
      if (Row) return Text(Row->GetTextAttribute(FieldIdentifier));
      if (Param) return Text(Param->GetName());
      break;
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
      if (Row) return Text(Row->GetTextAttribute(FieldIdentifier));
      break;
    default:
      // Each field that IsRecordField lets through has a case above, so this is reached only if
      // the two lists drift apart.
      return Fail(Desc, ssHY091);
  }
  return cReturnFromState;
}

SQLRETURN SetRecordField(TODBCDescriptors& Desc, TODBCDescriptor& Record,
                         SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength) {
  // Integer fields travel inside the pointer argument itself and must not be dereferenced. Int
  // keeps the full width for lengths. Small takes just the low 16 bits and reads them as signed,
  // so a value passed as 65535 becomes -1, whatever the upper bits contain.
  const auto Int = reinterpret_cast<intptr_t>(Value);
  const auto Small = static_cast<int16_t>(static_cast<uint16_t>(Int));
  TAppDesc* App =
      Record.GetRecordKind() == rkApplication ? static_cast<TAppDesc*>(&Record) : nullptr;
  TIPDesc* Param = Record.GetRecordKind() == rkParameter ? static_cast<TIPDesc*>(&Record) : nullptr;
  switch (FieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE:
      if (!Record.IsValidType(Small)) return Fail(Desc, ssHY021);
      Record.SetConciseType(Small);
      break;
    case SQL_DESC_TYPE: {
      // The verbose codes: SQL_DATETIME and SQL_INTERVAL stand for their concise kinds.
      bool Concise = (Small >= SQL_TYPE_DATE && Small <= SQL_TYPE_TIMESTAMP) ||
                     (Small >= SQL_INTERVAL_YEAR && Small <= SQL_INTERVAL_MINUTE_TO_SECOND);
      // Concise date, time and interval codes are valid for SQL_DESC_CONCISE_TYPE but not as a
      // verbose type. For example, SQL_DATETIME (9) is accepted here, SQL_TYPE_TIMESTAMP (93) is
      // refused with HY021, and a type such as SQL_INTEGER is left to IsValidType.
      bool Valid =
          Small == SQL_DATETIME || Small == SQL_INTERVAL || (!Concise && Record.IsValidType(Small));
      if (!Valid) return Fail(Desc, ssHY021);
      Record.SetType(Small);
      break;
    }
    case SQL_DESC_LENGTH:
      Record.SetLength(Int);
      break;
    case SQL_DESC_PRECISION:
      Record.SetPrecision(Small);
      break;
    case SQL_DESC_SCALE:
      Record.SetScale(Small);
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      Record.SetDateTimeIntervalCode(Small);
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      Record.SetDateTimeIntervalPrecision(static_cast<int32_t>(Int));
      break;
    case SQL_DESC_OCTET_LENGTH:
      // An application buffer's length is never negative.
      if (App && Int < 0) return Fail(Desc, ssHY092);
      Record.SetOctetLength(Int);
      break;
    case SQL_DESC_DATA_PTR:
      if (!App) return Fail(Desc, ssHY091);
      if (!App->IsConsistent(Value)) return Fail(Desc, ssHY021);
      break;
    case SQL_DESC_OCTET_LENGTH_PTR:
      if (!App) return Fail(Desc, ssHY091);
      // Only the address is kept. The memory stays the application's and has to remain valid for
      // as long as the binding is used.
      App->OctetLengthPointer = Value;
      break;
    case SQL_DESC_INDICATOR_PTR:
      if (!App) return Fail(Desc, ssHY091);
      App->IndicatorPointer = Value;
      break;
    case SQL_DESC_PARAMETER_TYPE:
      if (!Param) return Fail(Desc, ssHY091);
      // Of the ODBC parameter type codes, 1, 2 and 4 pass. Others, such as SQL_PARAM_TYPE_UNKNOWN
      // (0), give HY105 and leave the record's parameter type as it was.
      if (Small != SQL_PARAM_INPUT && Small != SQL_PARAM_INPUT_OUTPUT && Small != SQL_PARAM_OUTPUT)
        return Fail(Desc, ssHY105);
      Param->SetParameterType(Small);
      break;
    case SQL_DESC_NAME: {
      if (!Param) return Fail(Desc, ssHY091);
      std::string Name;
      // The name is read into a local first, so a string that cannot be read leaves the
      // parameter's present name intact.
      TSQLState Outcome = ReadInString(static_cast<const SQLCHAR*>(Value), BufferLength, Name);
      if (Outcome != ssSuccess) return Fail(Desc, Outcome);
      Param->SetName(std::move(Name));
      break;
    }
    case SQL_DESC_UNNAMED:
      if (!Param) return Fail(Desc, ssHY091);
      // Being unnamed amounts to having an empty name. Other values change nothing here, since a
      // name is given through SQL_DESC_NAME.
      if (Small == SQL_UNNAMED) Param->SetName({});
      break;
    default:  // SQL_DESC_NUM_PREC_RADIX: accepted and ignored
      break;
  }
  return cReturnFromState;
}

}  // namespace

SQLRETURN GetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                       SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                       SQLINTEGER* StringLength) noexcept {
  return Guarded<TODBCDescriptors>(DescriptorHandle, [&](TODBCDescriptors& Desc) -> SQLRETURN {
    // This check precedes PrepareRead so that nothing is prepared or read while a run is still
    // collecting its data.
    if (IsDataPending(Desc)) return Fail(Desc, ssHY010);
    if (!PrepareRead(Desc)) return SQL_ERROR;
    bool Handled = false;
    SQLRETURN Result = GetHeaderField(Desc, FieldIdentifier, Value, Handled);
    if (Handled) return Result;
    if (!IsRecordField(FieldIdentifier)) return Fail(Desc, ssHY091);
    TODBCBaseDescriptor* Record = SelectForRead(Desc, RecNumber, Result);
    if (!Record) return Result;
    return GetRecordField(Desc, *Record, FieldIdentifier, Value, BufferLength, StringLength);
  });
}

SQLRETURN SetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                       SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                       SQLINTEGER BufferLength) noexcept {
  return Guarded<TODBCDescriptors>(DescriptorHandle, [&](TODBCDescriptors& Desc) -> SQLRETURN {
    if (IsDataPending(Desc)) return Fail(Desc, ssHY010);
    // An IRD describes the result and is filled by the driver. The application may set only the
    // two addresses through which row status and row counts are reported back to it.
    if (Desc.GetKind() == dtIRD && FieldIdentifier != SQL_DESC_ARRAY_STATUS_PTR &&
        FieldIdentifier != SQL_DESC_ROWS_PROCESSED_PTR)
      return Fail(Desc, ssHY016);
    const bool App = Desc.IsApplicationKind();
    switch (FieldIdentifier) {
      case SQL_DESC_ARRAY_SIZE:
        if (!App) return Fail(Desc, ssHY091);
        Desc.SetArraySize(reinterpret_cast<uintptr_t>(Value));
        return cReturnFromState;
      case SQL_DESC_ARRAY_STATUS_PTR:
        Desc.ArrayStatusPointer = Value;
        return cReturnFromState;
      case SQL_DESC_BIND_OFFSET_PTR:
        if (!App) return Fail(Desc, ssHY091);
        Desc.SetBindOffsetPointer(static_cast<SQLLEN*>(Value));
        return cReturnFromState;
      case SQL_DESC_BIND_TYPE:
        if (!App) return Fail(Desc, ssHY091);
        Desc.SetBindType(static_cast<int32_t>(reinterpret_cast<intptr_t>(Value)));
        return cReturnFromState;
      case SQL_DESC_ROWS_PROCESSED_PTR:
        if (App) return Fail(Desc, ssHY091);
        Desc.RowsProcessedPointer = Value;
        return cReturnFromState;
      case SQL_DESC_COUNT: {
        auto Count =
            static_cast<int16_t>(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Value)));
        // The count is taken from the low 16 bits as a signed number: 65535 becomes -1 and is
        // refused, while 0 is allowed and leaves no numbered records.
        if (Count < 0) return Fail(Desc, ss07009);
        Desc.SetCount(Count);
        return cReturnFromState;
      }
      default:
        break;
    }
    // SQL_DESC_ALLOC_TYPE, the read-only fields and unknown ones, before any record is added.
    if (!IsSettableRecordField(FieldIdentifier)) return Fail(Desc, ssHY091);
    TODBCDescriptor* Record = SelectForWrite(Desc, RecNumber);
    if (!Record) return SQL_ERROR;
    return SetRecordField(Desc, *Record, FieldIdentifier, Value, BufferLength);
  });
}

SQLRETURN GetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                     SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                     SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                     SQLSMALLINT* Scale, SQLSMALLINT* Nullable) noexcept {
  return Guarded<TODBCDescriptors>(DescriptorHandle, [&](TODBCDescriptors& Desc) -> SQLRETURN {
    if (IsDataPending(Desc)) return Fail(Desc, ssHY010);
    if (!PrepareRead(Desc)) return SQL_ERROR;
    SQLRETURN Result = SQL_ERROR;
    TODBCBaseDescriptor* Record = SelectForRead(Desc, RecNumber, Result);
    if (!Record) return Result;
    std::string Text;
    SQLSMALLINT IsNullable = 0;
    // An application record matches neither branch and so reports an empty name and 0 for
    // nullability. A parameter is always reported as nullable, as GetRecordField does.
    if (Record->GetRecordKind() == rkRow) {
      auto& Row = static_cast<TIRDesc&>(*Record);
      Text = Row.GetTextAttribute(SQL_DESC_NAME);
      IsNullable = Row.GetNullable();
    } else if (Record->GetRecordKind() == rkParameter) {
      Text = static_cast<TIPDesc&>(*Record).GetName();
      IsNullable = SQL_NULLABLE;
    }
    size_t Total = 0;
    TSQLState Outcome = WriteOutString(Text, Name, BufferLength, Total);
    StoreLength(StringLength, Total);
    if (Outcome != ssSuccess) {
      Desc.PostState(Outcome);
      // A mere warning, such as a truncated name, is posted and the remaining values are still
      // delivered. An error stops here, after the name length but before the other outputs are
      // touched.
      if (SQLReturnFromState(Outcome) == SQL_ERROR) return SQL_ERROR;
    }
    if (Type) *Type = Record->GetType();
    if (SubType) *SubType = Record->GetDateTimeIntervalCode();
    // The length given out is the octet length, the same value as SQL_DESC_OCTET_LENGTH, not
    // SQL_DESC_LENGTH.
    if (Length) *Length = Record->GetOctetLength();
    if (Precision) *Precision = Record->GetPrecision();
    if (Scale) *Scale = Record->GetScale();
    if (Nullable) *Nullable = IsNullable;
    return cReturnFromState;
  });
}

SQLRETURN SetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                     SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision, SQLSMALLINT Scale,
                     SQLPOINTER Data, SQLLEN* StringLength, SQLLEN* Indicator) noexcept {
  return Guarded<TODBCDescriptors>(DescriptorHandle, [&](TODBCDescriptors& Desc) -> SQLRETURN {
    if (IsDataPending(Desc)) return Fail(Desc, ssHY010);
    // With the IRD refused here, SelectForWrite can only hand back an application or a parameter
    // record.
    if (Desc.GetKind() == dtIRD) return Fail(Desc, ssHY016);
    TODBCDescriptor* Record = SelectForWrite(Desc, RecNumber);
    if (!Record) return SQL_ERROR;
    if (Record->GetRecordKind() == rkApplication && Length < 0) return Fail(Desc, ssHY021);
    // The type goes first because the later values qualify it: SQL_DATETIME with subcode 3
    // (SQL_CODE_TIMESTAMP) describes a timestamp, and the subcode alone says nothing.
    Record->SetType(Type);
    Record->SetDateTimeIntervalCode(SubType);
    Record->SetOctetLength(Length);
    Record->SetPrecision(Precision);
    Record->SetScale(Scale);
    // Data, StringLength and Indicator are used for application records only. For a parameter
    // record they are ignored without an error.
    if (Record->GetRecordKind() == rkApplication) {
      auto& App = static_cast<TAppDesc&>(*Record);
      if (!App.IsConsistent(Data)) return Fail(Desc, ssHY021);
      App.IndicatorPointer = Indicator;
      App.OctetLengthPointer = StringLength;
    }
    return cReturnFromState;
  });
}

SQLRETURN CopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) noexcept {
  // Two handles are involved, so this function does its own validation, locking and exception
  // handling instead of running inside Guarded.
  TODBCRef<TODBCDescriptors> Source = ValidateHandle<TODBCDescriptors>(SourceDescHandle, false);
  if (!Source) return SQL_INVALID_HANDLE;
  TODBCRef<TODBCDescriptors> Target = ValidateHandle<TODBCDescriptors>(TargetDescHandle, false);
  if (!Target) return SQL_INVALID_HANDLE;
  try {
    // Both connections' call locks, taken together so that two copies in opposite directions
    // between two connections cannot wait for each other.
    TCallLock* TargetLock = Target->GetCallLock();
    TCallLock* SourceLock = Source->GetCallLock();
    // Both locks are built unlocked, so that std::lock can acquire the pair with its deadlock
    // avoidance. Second stays empty when the two descriptors share one call lock, which must then
    // be taken just once.
    std::unique_lock First(*TargetLock, std::defer_lock);
    std::unique_lock<TCallLock> Second;
    if (SourceLock != TargetLock) {
      Second = std::unique_lock(*SourceLock, std::defer_lock);
      std::lock(First, Second);
    } else {
      First.lock();
    }
    Source->ClearErrors();
    Target->ClearErrors();
    try {
      // Both sides' states are told on the target, where SQLCopyDesc posts its diagnostics.
      if (IsDataPending(*Target) || IsDataPending(*Source)) return Fail(*Target, ssHY010);
      // An IRD may be the source of a copy but never its target. As a source it is prepared first,
      // so that there are columns to copy.
      if (Target->GetKind() == dtIRD) return Fail(*Target, ssHY016);
      if (!PrepareRead(*Source)) return SQL_ERROR;
      if (!Target->CopyFrom(Source.Get())) return Fail(*Target, ssHY021);
      return SQL_SUCCESS;
    } catch (const std::exception& E) {
      // The locks are still held in this inner handler, so the message can be posted on the
      // target. Failures in locking or in the posting itself fall to the outer handler, because
      // nothing may escape a noexcept function.
      Target->PostError(ssHY000, E.what());
    }
  } catch (...) {
  }
  return SQL_ERROR;
}

SQLRETURN FreeDescriptor(SQLHDESC DescriptorHandle) noexcept {
  TODBCRef<TODBCDescriptors> Desc = ValidateHandle<TODBCDescriptors>(DescriptorHandle, false);
  if (!Desc) return SQL_INVALID_HANDLE;
  try {
    std::lock_guard Lock(*Desc->GetCallLock());
    Desc->ClearErrors();
    // Descriptors that came with a statement live and die with it, so only explicitly allocated
    // ones may be freed by handle.
    if (Desc->GetAllocType() == SQL_DESC_ALLOC_AUTO) return Fail(*Desc, ssHY017);
    // Statements that use it get their implicit descriptor back before it goes.
    Desc->GetConnection().ForEachChild([&](TODBCObject& Child) {
      if (Child.GetHandleType() == SQL_HANDLE_STMT)
        static_cast<TODBCStatement&>(Child).ReleaseDescriptor(*Desc);
    });
    // Another thread freeing the same handle at once wins; this call then saw a dead handle.
    return Desc->Free() ? SQL_SUCCESS : SQL_INVALID_HANDLE;
  } catch (...) {
    return SQL_ERROR;
  }
}

}  // namespace tvx
