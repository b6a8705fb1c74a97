// The work of SQLAllocHandle, SQLFreeHandle, the environment attributes, SQLGetFunctions and
// the two diagnostic readers.
#include <sqlext.h>

#include <cstring>

#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

// Attribute 1065 is answered like SQL_ATTR_OUTPUT_NTS.
constexpr SQLINTEGER cAttrOutputNtsAlias = 1065;

SQLRETURN AllocEnvironment(SQLHANDLE* OutputHandle) noexcept {
  try {
    const TODBCEnvironmentClass* Class = GetEnvironmentClass();
    if (!Class) return SQL_ERROR;
    TODBCRef<TODBCEnvironment> Env = Class->Create();
    Env->Register();
    *OutputHandle = static_cast<TODBCObject*>(Env.Get());
    return SQL_SUCCESS;
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN AllocConnection(SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) noexcept {
  return Guarded<TODBCEnvironment>(InputHandle, [&](TODBCEnvironment& Env) -> SQLRETURN {
    if (!OutputHandle) return Fail(Env, ssHY009);
    if (Env.GetODBCVersion() == 0) return Fail(Env, ssHY010);
    try {
      *OutputHandle = static_cast<TODBCObject*>(Env.CreateConnection().Get());
    } catch (...) {
      return Fail(Env, ssHY013);
    }
    return SQL_SUCCESS;
  });
}

template <typename F>
SQLRETURN AllocConnectionChild(SQLHANDLE InputHandle, SQLHANDLE* OutputHandle,
                               F&& Create) noexcept {
  return Guarded<TODBCConnection>(InputHandle, [&](TODBCConnection& Conn) -> SQLRETURN {
    if (!OutputHandle) return Fail(Conn, ssHY009);
    if (!Conn.IsConnected()) return Fail(Conn, ss08003);
    try {
      *OutputHandle = static_cast<TODBCObject*>(Create(Conn).Get());
    } catch (...) {
      return Fail(Conn, ssHY013);
    }
    return SQL_SUCCESS;
  });
}

template <typename T>
SQLRETURN FreeOf(SQLHANDLE Handle) noexcept {
  TODBCRef<T> Obj = ValidateHandle<T>(Handle, true);
  if (!Obj) return SQL_INVALID_HANDLE;
  // Another thread freeing the same handle at once wins; this call then saw a dead handle.
  return Obj->Free() ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

// The handle of a diagnostic call, checked without clearing.
TODBCRef<TODBCObject> DiagHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) noexcept {
  TODBCRef<TODBCObject> Obj = PinHandle(Handle);
  if (!Obj || Obj->GetHandleType() != HandleType) return {};
  return Obj;
}

bool IsDiagHandleType(SQLSMALLINT HandleType) {
  return HandleType >= SQL_HANDLE_ENV && HandleType <= SQL_HANDLE_DESC;
}

template <typename T>
SQLRETURN StoreValue(SQLPOINTER Target, T Value) {
  if (!Target) return SQL_ERROR;
  std::memcpy(Target, &Value, sizeof Value);
  return SQL_SUCCESS;
}

SQLRETURN WriteDiagString(std::string_view Value, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                          SQLSMALLINT* StringLength) {
  size_t Total = 0;
  TSQLState Outcome = WriteOutString(Value, static_cast<SQLCHAR*>(DiagInfo), BufferLength, Total);
  StoreLength(StringLength, Total);
  return SQLReturnFromState(Outcome);
}

// The server text and data source name of a diagnostic's connection; empty for an environment.
TODBCConnection* ConnectionOf(TODBCObject& Obj) {
  switch (Obj.GetHandleType()) {
    case SQL_HANDLE_DBC:
      return static_cast<TODBCConnection*>(&Obj);
    case SQL_HANDLE_STMT:
    case SQL_HANDLE_DESC:
      return static_cast<TODBCConnection*>(Obj.GetOwner());
    default:
      return nullptr;
  }
}

SQLRETURN DiagHeaderField(TODBCObject& Obj, SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                          SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  if (DiagIdentifier == SQL_DIAG_NUMBER)
    return StoreValue(DiagInfo, static_cast<SQLINTEGER>(Obj.ErrorCount()));
  if (DiagIdentifier == SQL_DIAG_RETURNCODE || Obj.GetHandleType() != SQL_HANDLE_STMT)
    return SQL_ERROR;
  auto& Stmt = static_cast<TODBCStatement&>(Obj);
  switch (DiagIdentifier) {
    case SQL_DIAG_ROW_COUNT:
      return StoreValue(DiagInfo, static_cast<SQLLEN>(Stmt.GetRowCount()));
    case SQL_DIAG_DYNAMIC_FUNCTION:
      return WriteDiagString({}, DiagInfo, BufferLength, StringLength);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      return StoreValue(DiagInfo, SQLINTEGER{0});
    case SQL_DIAG_CURSOR_ROW_COUNT:
      return StoreValue(DiagInfo, static_cast<SQLLEN>(Stmt.GetCursorRowCount()));
    default:
      return SQL_ERROR;
  }
}

bool IsDiagRecordField(SQLSMALLINT DiagIdentifier) {
  switch (DiagIdentifier) {
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
      return true;
    default:
      return false;
  }
}

SQLRETURN DiagRecordField(TODBCObject& Obj, SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                          SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                          SQLSMALLINT* StringLength) {
  if (RecNumber < 1) return SQL_ERROR;
  TODBCError Record;
  if (!Obj.GetDiagRec(RecNumber, Record)) return SQL_NO_DATA;
  TODBCConnection* Conn = ConnectionOf(Obj);
  switch (DiagIdentifier) {
    case SQL_DIAG_SQLSTATE:
      return WriteDiagString(GetSQLStateText(Record.State, Obj.GetODBCVersion()), DiagInfo,
                             BufferLength, StringLength);
    case SQL_DIAG_NATIVE:
      return StoreValue(DiagInfo, SQLINTEGER{0});
    case SQL_DIAG_MESSAGE_TEXT:
      return WriteDiagString(Record.Message, DiagInfo, BufferLength, StringLength);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return WriteDiagString("ODBC 3.0", DiagInfo, BufferLength, StringLength);
    case SQL_DIAG_CONNECTION_NAME:
      return WriteDiagString(Conn ? Conn->GetServer() : std::string(), DiagInfo, BufferLength,
                             StringLength);
    case SQL_DIAG_SERVER_NAME:
      return WriteDiagString(Conn ? Conn->GetDataSourceName() : std::string(), DiagInfo,
                             BufferLength, StringLength);
    case SQL_DIAG_ROW_NUMBER:
      return StoreValue(DiagInfo, static_cast<SQLLEN>(Record.RowNumber));
    case SQL_DIAG_COLUMN_NUMBER:
      return StoreValue(DiagInfo, static_cast<SQLINTEGER>(Record.ColumnNumber));
    default:
      return SQL_ERROR;
  }
}

}  // namespace

SQLRETURN AllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                      SQLHANDLE* OutputHandle) noexcept {
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      if (!OutputHandle) return SQL_ERROR;
      *OutputHandle = SQL_NULL_HANDLE;
      return AllocEnvironment(OutputHandle);
    case SQL_HANDLE_DBC:
      if (OutputHandle) *OutputHandle = SQL_NULL_HANDLE;
      return AllocConnection(InputHandle, OutputHandle);
    case SQL_HANDLE_STMT:
      if (OutputHandle) *OutputHandle = SQL_NULL_HANDLE;
      return AllocConnectionChild(InputHandle, OutputHandle,
                                  [](TODBCConnection& Conn) { return Conn.CreateStatement(); });
    case SQL_HANDLE_DESC:
      if (OutputHandle) *OutputHandle = SQL_NULL_HANDLE;
      return AllocConnectionChild(InputHandle, OutputHandle,
                                  [](TODBCConnection& Conn) { return Conn.CreateDescriptor(); });
    default:
      return SQL_ERROR;
  }
}

SQLRETURN FreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) noexcept {
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return FreeOf<TODBCEnvironment>(Handle);
    case SQL_HANDLE_DBC:
      return FreeOf<TODBCConnection>(Handle);
    case SQL_HANDLE_STMT:
      return FreeOf<TODBCStatement>(Handle);
    case SQL_HANDLE_DESC:
      return FreeDescriptor(Handle);
    default:
      return SQL_ERROR;
  }
}

SQLRETURN GetEnvAttr(TODBCEnvironment& Env, SQLINTEGER Attribute, SQLPOINTER Value) {
  SQLINTEGER Answer = 0;
  switch (Attribute) {
    case SQL_ATTR_ODBC_VERSION:
      Answer = Env.GetODBCVersion();
      break;
    case SQL_ATTR_CP_MATCH:
      Answer = 0;
      break;
    case cAttrOutputNtsAlias:
    case SQL_ATTR_OUTPUT_NTS:
      Answer = 1;
      break;
    default:
      return Fail(Env, ssHYC00);
  }
  if (!Value) return Fail(Env, ssHY009);
  std::memcpy(Value, &Answer, sizeof Answer);
  return cReturnFromState;
}

SQLRETURN SetEnvAttr(TODBCEnvironment& Env, SQLINTEGER Attribute, SQLPOINTER Value) {
  switch (Attribute) {
    case SQL_ATTR_ODBC_VERSION: {
      // Checked before it is stored: a refused version leaves the declared one in force.
      auto Version = static_cast<int32_t>(reinterpret_cast<intptr_t>(Value));
      if (Version != SQL_OV_ODBC2 && Version != SQL_OV_ODBC3 && Version != SQL_OV_ODBC3_80)
        return Fail(Env, ssHY024);
      Env.SetODBCVersion(Version);
      return cReturnFromState;
    }
    case SQL_ATTR_CP_MATCH:
    case SQL_ATTR_OUTPUT_NTS:
      return cReturnFromState;
    default:
      return Fail(Env, ssHYC00);
  }
}

SQLRETURN GetFunctions(TODBCConnection& Conn, SQLUSMALLINT FunctionId, SQLUSMALLINT* Supported) {
  if (!Supported) return Fail(Conn, ssHY009);
  if (FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::memset(Supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
    for (const TODBCExport& E : ODBCExports())
      if (E.Supported)
        Supported[E.FunctionId >> 4] |= static_cast<SQLUSMALLINT>(1u << (E.FunctionId & 15));
  } else if (FunctionId == SQL_API_ALL_FUNCTIONS) {
    std::memset(Supported, 0, 100 * sizeof(SQLUSMALLINT));
    for (const TODBCExport& E : ODBCExports())
      if (E.Supported && E.FunctionId < 100) Supported[E.FunctionId] = SQL_TRUE;
  } else {
    *Supported = SQL_FALSE;
    for (const TODBCExport& E : ODBCExports())
      if (E.Supported && E.FunctionId == FunctionId) *Supported = SQL_TRUE;
  }
  return cReturnFromState;
}

SQLRETURN GetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                     SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText,
                     SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) noexcept {
  if (!IsDiagHandleType(HandleType)) return SQL_ERROR;
  TODBCRef<TODBCObject> Obj = DiagHandle(HandleType, Handle);
  if (!Obj) return SQL_INVALID_HANDLE;
  try {
    TODBCError Record;
    if (!Obj->GetDiagRec(RecNumber, Record)) return SQL_NO_DATA;
    if (Sqlstate) {
      std::string_view Text = GetSQLStateText(Record.State, Obj->GetODBCVersion());
      char Code[6] = {};
      std::memcpy(Code, Text.data(), std::min<size_t>(Text.size(), 5));
      std::memcpy(Sqlstate, Code, sizeof Code);
    }
    // The driver keeps no native error codes.
    if (NativeError) *NativeError = 0;
    size_t Total = 0;
    TSQLState Outcome = WriteOutString(Record.Message, MessageText, BufferLength, Total);
    StoreLength(TextLength, Total);
    return SQLReturnFromState(Outcome);
  } catch (...) {
    // Reading diagnostics never adds to them.
    return SQL_ERROR;
  }
}

SQLRETURN GetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                       SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                       SQLSMALLINT* StringLength) noexcept {
  if (!IsDiagHandleType(HandleType)) return SQL_ERROR;
  TODBCRef<TODBCObject> Obj = DiagHandle(HandleType, Handle);
  if (!Obj) return SQL_INVALID_HANDLE;
  try {
    if (IsDiagRecordField(DiagIdentifier))
      return DiagRecordField(*Obj, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
    return DiagHeaderField(*Obj, DiagIdentifier, DiagInfo, BufferLength, StringLength);
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN NotSupportedByType(SQLSMALLINT HandleType, SQLHANDLE Handle) noexcept {
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return NotSupported<TODBCEnvironment>(Handle);
    case SQL_HANDLE_DBC:
      return NotSupported<TODBCConnection>(Handle);
    default:
      return SQL_ERROR;
  }
}

}  // namespace tvx
