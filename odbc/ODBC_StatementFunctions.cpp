// The work of the statement exports: text, execution, row count, cursor, cancel, SQLFreeStmt
// and the statement attributes, each with its state checks.
#include <sqlext.h>

#include "odbc/ODBC_Statement.h"

namespace tvx {

namespace {

// The states in which a statement waits for data or has no text.
bool IsBusy(TStatementState State) {
  return State == ssInactive || State == ssNeedParamData || State == ssParamDataAvailable ||
         State == ssNeedColumnData;
}

// SQLPrepare and SQLExecDirect: the state check, the text and its processing. False when the
// call must end with SQL_ERROR.
bool TakeText(TODBCStatement& Stmt, SQLCHAR* Text, SQLINTEGER TextLength) {
  if (Stmt.GetState() >= ssFetching) {
    Stmt.PostState(ss24000);
    return false;
  }
  std::string SQL;
  Stmt.PostState(ReadInString(Text, TextLength, SQL));
  if (Stmt.GetMaxState() != ssSuccess) return false;
  try {
    Stmt.ProcessSQL(std::move(SQL));
  } catch (...) {
    Stmt.PostState(ss42000);
    return false;
  }
  return true;
}

}  // namespace

SQLRETURN PrepareExport(SQLHSTMT Statement, SQLCHAR* Text, SQLINTEGER TextLength) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (!TakeText(Stmt, Text, TextLength)) return SQL_ERROR;
    if (Stmt.DefersPrepare())
      Stmt.DeferPrepare();
    else if (!Stmt.DoDeferredPrepare())
      return SQL_ERROR;
    return cReturnFromState;
  });
}

SQLRETURN ExecDirectExport(SQLHSTMT Statement, SQLCHAR* Text, SQLINTEGER TextLength) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (!TakeText(Stmt, Text, TextLength)) return SQL_ERROR;
    return Stmt.ExecuteStatement();
  });
}

SQLRETURN ExecuteExport(SQLHSTMT Statement) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    TStatementState State = Stmt.GetState();
    if (IsBusy(State)) return Fail(Stmt, ssHY010);
    if (State == ssFetching || State == ssBoundColumns || State == ssFetched)
      return Fail(Stmt, ss24000);
    if (Stmt.IsDeferredPrepare() && Stmt.PreparesDeferredOnExecute() && !Stmt.DoDeferredPrepare())
      return SQL_ERROR;
    return Stmt.ExecuteStatement();
  });
}

SQLRETURN NumResultColsExport(SQLHSTMT Statement, SQLSMALLINT* ColumnCount) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (IsBusy(Stmt.GetState())) return Fail(Stmt, ssHY010);
    if (Stmt.IsDeferredPrepare() && !Stmt.IsModification() && !Stmt.DoDeferredPrepare())
      return SQL_ERROR;
    if (ColumnCount) *ColumnCount = static_cast<SQLSMALLINT>(Stmt.GetIRD().GetCount());
    return cReturnFromState;
  });
}

SQLRETURN RowCountExport(SQLHSTMT Statement, SQLLEN* RowCount) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    TStatementState State = Stmt.GetState();
    if (State != ssExecuted && State != ssFetching && State != ssFetched)
      return Fail(Stmt, ssHY010);
    if (RowCount) *RowCount = static_cast<SQLLEN>(Stmt.GetRowCount());
    return cReturnFromState;
  });
}

SQLRETURN FreeStmtExport(SQLHSTMT Statement, SQLUSMALLINT Option) noexcept {
  if (Option == SQL_DROP) return FreeHandle(SQL_HANDLE_STMT, Statement);
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    switch (Option) {
      case SQL_CLOSE:
        Stmt.CloseCursor();
        break;
      case SQL_UNBIND:
        // A positioned operation waiting for columns reads the bindings it started with.
        if (IsDataDue(Stmt.GetState())) return Fail(Stmt, ssHY010);
        Stmt.GetARD().FreeBookmarkRecord();
        Stmt.GetARD().SetCount(0);
        break;
      case SQL_RESET_PARAMS:
        // The run waiting for data reads the bindings it started with.
        if (IsDataDue(Stmt.GetState())) return Fail(Stmt, ssHY010);
        Stmt.GetAPD().SetCount(0);
        break;
      default:
        return Fail(Stmt, ssHY092);
    }
    return cReturnFromState;
  });
}

// With the call lock free, the cancel acts on the statement's state. While another thread runs
// a call on the connection, waiting would defeat the purpose: the engine is interrupted (which
// is thread-safe) and the running call reports HY008.
SQLRETURN CancelExport(SQLHSTMT Statement) noexcept {
  TODBCRef<TODBCStatement> Stmt = ValidateHandle<TODBCStatement>(Statement, false);
  if (!Stmt) return SQL_INVALID_HANDLE;
  std::unique_lock<TCallLock> Lock(*Stmt->GetCallLock(), std::try_to_lock);
  if (!Lock.owns_lock()) {
    Stmt->RequestCancel();
    return SQL_SUCCESS;
  }
  Stmt->ClearErrors();
  try {
    switch (Stmt->GetState()) {
      case ssNeedParamData:
      case ssParamDataAvailable:
      case ssNeedColumnData:
        Stmt->CancelDataAtExec();
        break;
      case ssFetching:
      case ssFetched:
        Stmt->CloseCursor();
        break;
      default:
        Stmt->BreakExecution();
        break;
    }
  } catch (const EQVError& E) {
    Stmt->PostError(ssHY018, E.what());
  } catch (const std::exception& E) {
    Stmt->PostError(ssHY000, E.what());
  }
  return SQLReturnFromState(Stmt->GetMaxState());
}

SQLRETURN CloseCursorExport(SQLHSTMT Statement) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (Stmt.GetState() < ssFetching) return Fail(Stmt, ss24000);
    Stmt.CloseCursor();
    return cReturnFromState;
  });
}

SQLRETURN MoreResultsExport(SQLHSTMT Statement) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    TStatementState State = Stmt.GetState();
    if (State <= ssBoundParams) return SQL_NO_DATA;
    if (State == ssParamDataAvailable) return SQL_PARAM_DATA_AVAILABLE;
    if (!Stmt.MoreResults()) return Stmt.GetMaxState() > ss02000 ? SQL_ERROR : SQL_NO_DATA;
    return cReturnFromState;
  });
}

SQLRETURN CursorNameExport(SQLHSTMT Statement) noexcept {
  return Guarded<TODBCStatement>(Statement,
                                 [&](TODBCStatement& Stmt) { return Fail(Stmt, ssIM001); });
}

SQLRETURN GetStmtAttrExport(SQLHSTMT Statement, SQLINTEGER Attribute, SQLPOINTER Value) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    if (!Value) return Fail(Stmt, ssHY009);
    Stmt.GetAttr(Attribute, Value);
    return cReturnFromState;
  });
}

SQLRETURN SetStmtAttrExport(SQLHSTMT Statement, SQLINTEGER Attribute, SQLPOINTER Value) noexcept {
  return Guarded<TODBCStatement>(Statement, [&](TODBCStatement& Stmt) -> SQLRETURN {
    // A run waiting for data reads the attributes it started with (array sizes, offsets).
    if (IsDataDue(Stmt.GetState())) return Fail(Stmt, ssHY010);
    Stmt.SetAttr(Attribute, Value);
    return cReturnFromState;
  });
}

}  // namespace tvx
