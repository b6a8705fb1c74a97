// Positioned operations on the rowset of an open cursor: SQLSetPos and SQLBulkOperations.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace tvx {

SQLRETURN SetPosExport(SQLHSTMT Statement, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                       SQLUSMALLINT LockType) noexcept;
SQLRETURN BulkOperationsExport(SQLHSTMT Statement, SQLSMALLINT Operation) noexcept;

}  // namespace tvx
