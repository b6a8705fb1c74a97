// The statement class of the SQLite connection.
#include "odbc/ODBC_SQLiteStatement.h"

#include "odbc/ODBC_SQLite.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteRecordSet.h"
#include "sqlite/LiteSQLGenerator.h"

namespace tvx {

const TQVRecordSetClass& TODBCSqliteStatement::GetRecordSetClass() const {
  return TQVRecordSetClassOf<TSQLiteRecordSet>::Instance();
}

const TDASQLGeneratorClass& TODBCSqliteStatement::GetSQLGeneratorClass() const {
  return TDASQLGeneratorClassOf<TCustomLiteSQLGenerator>::Instance();
}

void TODBCSqliteStatement::InitRecordSetOptions() {
  TODBCStatement::InitRecordSetOptions();
  Variant UnknownAsString = GetConnection().GetProp(prUnknownAsString);
  FRecordSet->SetProp(prUnknownAsString, UnknownAsString);
  FUpdateRecordSet->SetProp(prUnknownAsString, UnknownAsString);
  // Nothing is cut to a declared length (SQLite enforces none), and a value its column's type
  // cannot hold is reported for its row and column (22003).
  if (auto* Lite = dynamic_cast<TSQLiteRecordSet*>(FRecordSet.get()))
    Lite->SetNoteValueLimits(true);
}

void TODBCSqliteStatement::InterruptEngine() noexcept {
  // The handle of a connected database does not change while a call runs on it, and
  // sqlite3_interrupt may be called from any thread.
  if (auto* Core = dynamic_cast<TSQLiteConnection*>(GetConnection().GetCoreConnection())) {
    try {
      Core->BreakExec();
    } catch (...) {
    }
  }
}

TODBCRef<TODBCStatement> TODBCSqliteStatementClass::Create(TODBCConnection& Owner) const {
  auto Stmt = TODBCRef<TODBCStatement>::Adopt(new TODBCSqliteStatement(Owner));
  Stmt->Initialize();
  return Stmt;
}

const TODBCSqliteStatementClass& TODBCSqliteStatementClass::Instance() {
  static const TODBCSqliteStatementClass Class;
  return Class;
}

}  // namespace tvx
