// Positioned operations on the rowset of an open cursor: SQLSetPos and SQLBulkOperations.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace tvx {

class TODBCStatement;

SQLRETURN SetPosExport(SQLHSTMT Statement, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                       SQLUSMALLINT LockType) noexcept;
SQLRETURN BulkOperationsExport(SQLHSTMT Statement, SQLSMALLINT Operation) noexcept;
// SQLParamData and SQLPutData of a positioned operation waiting for columns at execution.
SQLRETURN SetPosParamData(TODBCStatement& Stmt, SQLPOINTER* Value);
SQLRETURN SetPosPutData(TODBCStatement& Stmt, SQLPOINTER Data, SQLLEN Length);

}  // namespace tvx
