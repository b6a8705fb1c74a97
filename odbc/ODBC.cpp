// The exported entry points of the driver library: each is one call over the common frame.
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include "odbc/ODBC_Catalog.h"
#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_Connect.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_GetInfo.h"
#include "odbc/ODBC_Params.h"
#include "odbc/ODBC_SQLite.h"
#include "odbc/ODBC_SetPos.h"
#include "odbc/ODBC_Statement.h"
#include "transport/async/ZqPipe.h"
#include "transport/async/ZqThread.h"
#include "transport/http/ZqHttp.h"
#include "transport/http/ZqSecureConnection.h"
#include "transport/http/ZqVioHttp.h"
#include "transport/tls/ZqTLSCertificateChain.h"

#define TVX_EXPORT extern "C" __attribute__((visibility("default")))

// Library start and stop: run when the driver manager loads and unloads the library. Start
// sets up the driver, then the key storage's CRL download over the HTTP client and the HTTP
// tunnel channel of secure sockets.
__attribute__((constructor)) static void TvxLibraryStart() {
  tvx::StartDriver();
  tvx::ZqHttpRegisterCRLDownloader();
  tvx::TQVVioHttp::Register();
}
// Stop runs in the reverse order of start: the tunnel channel, the CRL download, the driver,
// then the transport's connection pools (validation thread stopped and joined), its event
// processor (stopped and joined), its memory pool and the system CA store.
__attribute__((destructor)) static void TvxLibraryStop() {
  tvx::TQVVioHttp::Unregister();
  tvx::ZqHttpUnregisterCRLDownloader();
  tvx::StopDriver();
  try {
    tvx::TZqConnectionPoolManager::Finalize();
    tvx::FinalizeAsyncEvents();
    tvx::FinalizeMemoryPool();
    tvx::TZqTLSCertificateChain::FinalizeSystemCAStore();
  } catch (...) {
    // Nothing may leave the unload; a processor that cannot be joined is left to the exit.
  }
}

// The driver keeps no set-up dialog: data sources are edited in odbc.ini. Always FALSE.
TVX_EXPORT BOOL INSTAPI ConfigDSN(HWND /*hwndParent*/, WORD /*Request*/, LPCSTR /*lpszDriver*/,
                                  LPCSTR /*lpszAttributes*/) {
  return 0;
}

TVX_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                                            SQLHANDLE* OutputHandle) {
  return tvx::AllocHandle(HandleType, InputHandle, OutputHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                        SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                        SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return tvx::BindColExport(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength,
                            StrLen_or_Ind);
}

TVX_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle,
                                              SQLUSMALLINT ParameterNumber, SQLSMALLINT ParamType,
                                              SQLSMALLINT CType, SQLSMALLINT SqlType,
                                              SQLULEN ColDefLength, SQLSMALLINT Scale,
                                              SQLPOINTER Value, SQLLEN ValueMaxLength,
                                              SQLLEN* ValueLength) {
  return tvx::BindParameterExport(StatementHandle, ParameterNumber, ParamType, CType, SqlType,
                                  ColDefLength, Scale, Value, ValueMaxLength, ValueLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
  return tvx::BulkOperationsExport(StatementHandle, Operation);
}

TVX_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  return tvx::CancelExport(StatementHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  return tvx::CloseCursorExport(StatementHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                             SQLUSMALLINT FieldIdentifier,
                                             SQLPOINTER CharacterAttribute,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                             SQLLEN* NumericAttribute) {
  return tvx::ColAttributeExport(StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttribute,
                                 BufferLength, StringLength, NumericAttribute);
}

TVX_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                 SQLSMALLINT CatalogNameLength, SQLCHAR* SchemaName,
                                                 SQLSMALLINT SchemaNameLength, SQLCHAR* TableName,
                                                 SQLSMALLINT TableNameLength, SQLCHAR* ColumnName,
                                                 SQLSMALLINT ColumnNameLength) {
  return tvx::ColumnPrivilegesExport(StatementHandle, CatalogName, CatalogNameLength, SchemaName,
                                     SchemaNameLength, TableName, TableNameLength, ColumnName,
                                     ColumnNameLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                        SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                        SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                        SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                        SQLSMALLINT NameLength4) {
  return tvx::ColumnsExport(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                            TableName, NameLength3, ColumnName, NameLength4);
}

TVX_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName,
                                        SQLSMALLINT NameLength1, SQLCHAR* UserName,
                                        SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                        SQLSMALLINT NameLength3) {
  return tvx::ConnectExport(ConnectionHandle, ServerName, NameLength1, UserName, NameLength2,
                            Authentication, NameLength3);
}

TVX_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  return tvx::CopyDesc(SourceDescHandle, TargetDescHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                            SQLCHAR* ColumnName, SQLSMALLINT BufferLength,
                                            SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                            SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits,
                                            SQLSMALLINT* Nullable) {
  return tvx::DescribeColExport(StatementHandle, ColumnNumber, ColumnName, BufferLength, NameLength,
                                DataType, ColumnSize, DecimalDigits, Nullable);
}

TVX_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle,
                                              SQLUSMALLINT ParameterNumber, SQLSMALLINT* SqlType,
                                              SQLULEN* ParamDefLength, SQLSMALLINT* Scale,
                                              SQLSMALLINT* Nullable) {
  return tvx::DescribeParamExport(StatementHandle, ParameterNumber, SqlType, ParamDefLength, Scale,
                                  Nullable);
}

TVX_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  return tvx::DisconnectExport(ConnectionHandle);
}

// The driver never prompts: every completion mode is treated alike.
TVX_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND /*WindowHandle*/,
                                              SQLCHAR* ConnStrIn, SQLSMALLINT ConnStrInLength,
                                              SQLCHAR* ConnStrOut, SQLSMALLINT ConnStrOutMaxLength,
                                              SQLSMALLINT* ConnStrOutLength,
                                              SQLUSMALLINT /*DriverCompletion*/) {
  return tvx::DriverConnectExport(ConnectionHandle, ConnStrIn, ConnStrInLength, ConnStrOut,
                                  ConnStrOutMaxLength, ConnStrOutLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                        SQLSMALLINT CompletionType) {
  return tvx::EndTranExport(HandleType, Handle, CompletionType);
}

TVX_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText,
                                           SQLINTEGER TextLength) {
  return tvx::ExecDirectExport(StatementHandle, StatementText, TextLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  return tvx::ExecuteExport(StatementHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchType,
                                              SQLLEN RowNumber, SQLULEN* RowCount,
                                              SQLUSMALLINT* RowStatus) {
  return tvx::ExtendedFetchExport(StatementHandle, FetchType, RowNumber, RowCount, RowStatus);
}

TVX_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return tvx::FetchExport(StatementHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                            SQLLEN FetchOffset) {
  return tvx::FetchScrollExport(StatementHandle, FetchOrientation, FetchOffset);
}

TVX_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PkCatalogName,
                                            SQLSMALLINT PkCatalogNameLength, SQLCHAR* PkSchemaName,
                                            SQLSMALLINT PkSchemaNameLength, SQLCHAR* PkTableName,
                                            SQLSMALLINT PkTableNameLength, SQLCHAR* FkCatalogName,
                                            SQLSMALLINT FkCatalogNameLength, SQLCHAR* FkSchemaName,
                                            SQLSMALLINT FkSchemaNameLength, SQLCHAR* FkTableName,
                                            SQLSMALLINT FkTableNameLength) {
  return tvx::ForeignKeysExport(StatementHandle, PkCatalogName, PkCatalogNameLength, PkSchemaName,
                                PkSchemaNameLength, PkTableName, PkTableNameLength, FkCatalogName,
                                FkCatalogNameLength, FkSchemaName, FkSchemaNameLength, FkTableName,
                                FkTableNameLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return tvx::FreeHandle(HandleType, Handle);
}

TVX_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return tvx::FreeStmtExport(StatementHandle, Option);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                               SQLPOINTER Value, SQLINTEGER BufferLength,
                                               SQLINTEGER* StringLength) {
  return tvx::GetConnectAttrExport(ConnectionHandle, Attribute, Value, BufferLength, StringLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* /*CursorName*/,
                                              SQLSMALLINT /*BufferLength*/,
                                              SQLSMALLINT* /*NameLength*/) {
  return tvx::CursorNameExport(StatementHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                        SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                        SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return tvx::GetDataExport(StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength,
                            StrLen_or_Ind);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                             SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                             SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return tvx::GetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength,
                           StringLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                           SQLCHAR* Name, SQLSMALLINT BufferLength,
                                           SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                           SQLSMALLINT* SubType, SQLLEN* Length,
                                           SQLSMALLINT* Precision, SQLSMALLINT* Scale,
                                           SQLSMALLINT* Nullable) {
  return tvx::GetDescRec(DescriptorHandle, RecNumber, Name, BufferLength, StringLength, Type,
                         SubType, Length, Precision, Scale, Nullable);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                             SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                                             SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                             SQLSMALLINT* StringLength) {
  return tvx::GetDiagField(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength,
                           StringLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                           SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                           SQLINTEGER* NativeError, SQLCHAR* MessageText,
                                           SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  return tvx::GetDiagRec(HandleType, Handle, RecNumber, Sqlstate, NativeError, MessageText,
                         BufferLength, TextLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                           SQLPOINTER Value, SQLINTEGER /*BufferLength*/,
                                           SQLINTEGER* /*StringLength*/) {
  return tvx::Guarded<tvx::TODBCEnvironment>(
      EnvironmentHandle, [&](auto& Env) { return tvx::GetEnvAttr(Env, Attribute, Value); });
}

TVX_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                             SQLUSMALLINT* Supported) {
  return tvx::Guarded<tvx::TODBCConnection>(
      ConnectionHandle, [&](auto& Conn) { return tvx::GetFunctions(Conn, FunctionId, Supported); });
}

TVX_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType,
                                        SQLPOINTER InfoValue, SQLSMALLINT BufferLength,
                                        SQLSMALLINT* StringLength) {
  return tvx::GetInfoExport(ConnectionHandle, InfoType, InfoValue, BufferLength, StringLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                            SQLPOINTER Value, SQLINTEGER /*BufferLength*/,
                                            SQLINTEGER* /*StringLength*/) {
  return tvx::GetStmtAttrExport(StatementHandle, Attribute, Value);
}

TVX_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return tvx::GetTypeInfoExport(StatementHandle, DataType);
}

TVX_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
  return tvx::MoreResultsExport(StatementHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* SqlStrIn,
                                          SQLINTEGER SqlStrInLength, SQLCHAR* SqlStr,
                                          SQLINTEGER SqlStrMaxLength, SQLINTEGER* SqlStrLength) {
  return tvx::NativeSqlExport(ConnectionHandle, SqlStrIn, SqlStrInLength, SqlStr, SqlStrMaxLength,
                              SqlStrLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParCount) {
  return tvx::NumParamsExport(StatementHandle, ParCount);
}

TVX_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
  return tvx::NumResultColsExport(StatementHandle, ColumnCount);
}

TVX_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
  return tvx::ParamDataExport(StatementHandle, Value);
}

TVX_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText,
                                        SQLINTEGER TextLength) {
  return tvx::PrepareExport(StatementHandle, StatementText, TextLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                            SQLSMALLINT CatalogNameLength, SQLCHAR* SchemaName,
                                            SQLSMALLINT SchemaNameLength, SQLCHAR* TableName,
                                            SQLSMALLINT TableNameLength) {
  return tvx::PrimaryKeysExport(StatementHandle, CatalogName, CatalogNameLength, SchemaName,
                                SchemaNameLength, TableName, TableNameLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                 SQLSMALLINT CatalogNameLength, SQLCHAR* SchemaName,
                                                 SQLSMALLINT SchemaNameLength, SQLCHAR* ProcName,
                                                 SQLSMALLINT ProcNameLength, SQLCHAR* ColumnName,
                                                 SQLSMALLINT ColumnNameLength) {
  return tvx::ProcedureColumnsExport(StatementHandle, CatalogName, CatalogNameLength, SchemaName,
                                     SchemaNameLength, ProcName, ProcNameLength, ColumnName,
                                     ColumnNameLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                           SQLSMALLINT CatalogNameLength, SQLCHAR* SchemaName,
                                           SQLSMALLINT SchemaNameLength, SQLCHAR* ProcName,
                                           SQLSMALLINT ProcNameLength) {
  return tvx::ProceduresExport(StatementHandle, CatalogName, CatalogNameLength, SchemaName,
                               SchemaNameLength, ProcName, ProcNameLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data,
                                        SQLLEN StrLen_or_Ind) {
  return tvx::PutDataExport(StatementHandle, Data, StrLen_or_Ind);
}

TVX_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
  return tvx::RowCountExport(StatementHandle, RowCount);
}

TVX_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                               SQLPOINTER Value, SQLINTEGER StringLength) {
  return tvx::SetConnectAttrExport(ConnectionHandle, Attribute, Value, StringLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* /*CursorName*/,
                                              SQLSMALLINT /*NameLength*/) {
  return tvx::CursorNameExport(StatementHandle);
}

TVX_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                             SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                             SQLINTEGER BufferLength) {
  return tvx::SetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                           SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                                           SQLSMALLINT Precision, SQLSMALLINT Scale,
                                           SQLPOINTER Data, SQLLEN* StringLength,
                                           SQLLEN* Indicator) {
  return tvx::SetDescRec(DescriptorHandle, RecNumber, Type, SubType, Length, Precision, Scale, Data,
                         StringLength, Indicator);
}

TVX_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                           SQLPOINTER Value, SQLINTEGER /*StringLength*/) {
  return tvx::Guarded<tvx::TODBCEnvironment>(
      EnvironmentHandle, [&](auto& Env) { return tvx::SetEnvAttr(Env, Attribute, Value); });
}

TVX_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber,
                                       SQLUSMALLINT Operation, SQLUSMALLINT LockType) {
  return tvx::SetPosExport(StatementHandle, RowNumber, Operation, LockType);
}

TVX_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                            SQLPOINTER Value, SQLINTEGER /*StringLength*/) {
  return tvx::SetStmtAttrExport(StatementHandle, Attribute, Value);
}

TVX_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle,
                                               SQLUSMALLINT IdentifierType, SQLCHAR* CatalogName,
                                               SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                               SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                               SQLSMALLINT NameLength3, SQLUSMALLINT Scope,
                                               SQLUSMALLINT Nullable) {
  return tvx::SpecialColumnsExport(StatementHandle, IdentifierType, CatalogName, NameLength1,
                                   SchemaName, NameLength2, TableName, NameLength3, Scope,
                                   Nullable);
}

TVX_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                           SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                           SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                           SQLSMALLINT NameLength3, SQLUSMALLINT Unique,
                                           SQLUSMALLINT Reserved) {
  return tvx::StatisticsExport(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                               TableName, NameLength3, Unique, Reserved);
}

TVX_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                SQLSMALLINT CatalogNameLength, SQLCHAR* SchemaName,
                                                SQLSMALLINT SchemaNameLength, SQLCHAR* TableName,
                                                SQLSMALLINT TableNameLength) {
  return tvx::TablePrivilegesExport(StatementHandle, CatalogName, CatalogNameLength, SchemaName,
                                    SchemaNameLength, TableName, TableNameLength);
}

TVX_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                       SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                       SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                       SQLSMALLINT NameLength3, SQLCHAR* TableType,
                                       SQLSMALLINT NameLength4) {
  return tvx::TablesExport(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2,
                           TableName, NameLength3, TableType, NameLength4);
}
