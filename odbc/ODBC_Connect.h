// The work of the connection exports: connect, disconnect, transactions, SQLNativeSql and the
// connection attributes. Each runs the common frame on its handle.
#pragma once

#include <sql.h>

namespace tvx {

SQLRETURN ConnectExport(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                        SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                        SQLSMALLINT NameLength3) noexcept;
SQLRETURN DriverConnectExport(SQLHDBC ConnectionHandle, SQLCHAR* InConnectionString,
                              SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString,
                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2) noexcept;
SQLRETURN DisconnectExport(SQLHDBC ConnectionHandle) noexcept;
SQLRETURN EndTranExport(SQLSMALLINT HandleType, SQLHANDLE Handle,
                        SQLSMALLINT CompletionType) noexcept;
SQLRETURN NativeSqlExport(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText,
                          SQLINTEGER TextLength1, SQLCHAR* OutStatementText,
                          SQLINTEGER BufferLength, SQLINTEGER* TextLength2) noexcept;
SQLRETURN GetConnectAttrExport(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                               SQLINTEGER BufferLength, SQLINTEGER* StringLength) noexcept;
SQLRETURN SetConnectAttrExport(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                               SQLINTEGER StringLength) noexcept;

}  // namespace tvx
