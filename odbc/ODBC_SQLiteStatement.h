// The statement class of the SQLite connection: its record-set class, the unknown-as-string
// option and the engine interrupt of SQLCancel.
#pragma once

#include "odbc/ODBC_Statement.h"

namespace tvx {

class TODBCSqliteStatement : public TODBCStatement {
 public:
  using TODBCStatement::TODBCStatement;
  const TQVRecordSetClass& GetRecordSetClass() const override;
  const TDASQLGeneratorClass& GetSQLGeneratorClass() const override;
  // Passes the connection's "Unknown As String" to both record sets.
  void InitRecordSetOptions() override;
  // sqlite3_interrupt on the connection's database handle.
  void InterruptEngine() noexcept override;
  std::string GetLikeEscapeClause() const override { return " ESCAPE '\\'"; }
};

struct TODBCSqliteStatementClass : TODBCStatementClass {
  TODBCRef<TODBCStatement> Create(TODBCConnection& Owner) const override;
  static const TODBCSqliteStatementClass& Instance();
};

}  // namespace tvx
