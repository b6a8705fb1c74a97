// TSQLiteTransaction: BEGIN, COMMIT, ROLLBACK and savepoints on the first connection, and the
// open flag read from the engine's auto-commit state.
#pragma once

#include <string>

#include "access/QVAccessTransaction.h"

namespace tvx {

class TQVConnection;
class TSQLiteConnection;

class TSQLiteTransaction : public TQVTransaction {
 public:
  static Owned<TQVTransaction> Create() { return Constructed(new TSQLiteTransaction()); }
  const char* ClassName() const noexcept override { return "TSQLiteTransaction"; }

  bool AddConnection(TQVConnection* Connection) override;
  bool RemoveConnection(TQVConnection* Connection) override;
  bool DetectInTransaction(bool CanCheck = false) override;
  void StartTransaction() override;
  // A failed COMMIT or ROLLBACK leaves the open flag as the engine reports it.
  void Commit() override;
  void Rollback() override;
  // Savepoint names are sent quoted as identifiers.
  void Savepoint(const std::string& Name) override;
  void ReleaseSavepoint(const std::string& Name) override;
  void RollbackToSavepoint(const std::string& Name) override;

 protected:
  TSQLiteTransaction() = default;

 private:
  TSQLiteConnection* FirstConnection() const;
  // The first connection as last cast.
  mutable const TQVConnection* FCastFrom = nullptr;
  mutable TSQLiteConnection* FCast = nullptr;
  void EndTransaction(const char* SQL);
  void RunSavepoint(const char* Prefix, const std::string& Name);
};

}  // namespace tvx
