// The SQLite transaction: plain SQL statements on the first connection.
#include "sqlite/LiteTransaction.h"

#include "sqlite/LiteClasses.h"
#include "sqlite/LiteConsts.h"

namespace tvx {

namespace {
// "name" as an identifier: in double quotes, each quote inside doubled.
std::string QuoteIdentifier(const std::string& Name) {
  std::string quoted;
  quoted.reserve(Name.size() + 2);
  quoted.push_back('"');
  for (const char ch : Name) {
    if (ch == '"') quoted.push_back('"');
    quoted.push_back(ch);
  }
  quoted.push_back('"');
  return quoted;
}
}  // namespace

bool TSQLiteTransaction::AddConnection(TQVConnection* Connection) {
  FCastFrom = nullptr;
  return TQVTransaction::AddConnection(Connection);
}

bool TSQLiteTransaction::RemoveConnection(TQVConnection* Connection) {
  FCastFrom = nullptr;
  return TQVTransaction::RemoveConnection(Connection);
}

// Asked before every execution: the cast is redone only when the first connection changes.
TSQLiteConnection* TSQLiteTransaction::FirstConnection() const {
  if (GetConnections().Count() == 0) return nullptr;
  TQVConnection* first = GetConnections().GetItem(0);
  if (first != FCastFrom) {
    FCast = dynamic_cast<TSQLiteConnection*>(first);
    FCastFrom = first;
  }
  return FCast;
}

bool TSQLiteTransaction::DetectInTransaction(bool CanCheck) {
  TSQLiteConnection* connection = FirstConnection();
  if (connection && connection->GetConnected() && connection->GetAPI().Handle)
    InTransaction = connection->GetAPI().sqlite3_get_autocommit(connection->GetAPI().Handle) == 0;
  return TQVTransaction::DetectInTransaction(CanCheck);
}

void TSQLiteTransaction::StartTransaction() {
  TSQLiteConnection* connection = FirstConnection();
  if (!connection) throw Exception(DAConsts::SNoConnectionsInTransaction);
  if (!connection->GetConnected()) throw Exception(LiteConsts::SConnectionInTransactionNotActive);
  const char* mode = nullptr;
  switch (IsolationLevel) {
    case ilReadCommitted:
    case ilReadUnCommitted:
    case ilRepeatableRead:
      mode = "BEGIN DEFERRED";
      break;
    case ilIsolated:
    case ilSnapshot:
      mode = "BEGIN IMMEDIATE";
      break;
    default:
      throw Exception(LiteConsts::SUnsupportedIsolationLevel);
  }
  connection->ExecSQL(mode);
  InTransaction = true;
  OwnsTransaction = true;
}

void TSQLiteTransaction::EndTransaction(const char* SQL) {
  CheckActive();
  if (OwnsTransaction) {
    TSQLiteConnection* connection = FirstConnection();
    if (!connection) throw Exception(DAConsts::SNoConnectionsInTransaction);
    try {
      connection->ExecSQL(SQL);
    } catch (...) {
      // The engine may have ended the transaction itself (a failed COMMIT can roll back).
      DetectInTransaction();
      throw;
    }
  }
  InTransaction = false;
}

void TSQLiteTransaction::Commit() { EndTransaction("COMMIT"); }

void TSQLiteTransaction::Rollback() { EndTransaction("ROLLBACK"); }

void TSQLiteTransaction::RunSavepoint(const char* Prefix, const std::string& Name) {
  CheckActive();
  TSQLiteConnection* connection = FirstConnection();
  if (!connection) throw Exception(DAConsts::SNoConnectionsInTransaction);
  connection->ExecSQL(Prefix + QuoteIdentifier(Name));
}

void TSQLiteTransaction::Savepoint(const std::string& Name) { RunSavepoint("SAVEPOINT ", Name); }

void TSQLiteTransaction::ReleaseSavepoint(const std::string& Name) {
  RunSavepoint("RELEASE SAVEPOINT ", Name);
}

void TSQLiteTransaction::RollbackToSavepoint(const std::string& Name) {
  RunSavepoint("ROLLBACK TO SAVEPOINT ", Name);
}

}  // namespace tvx
