// TQVTransaction, the provider-neutral transaction over a list of connections: its open flag,
// isolation level and read-only request, whether it opened the database transaction itself,
// and the lock a batch holds while it works inside an open transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/QVAccessTypes.h"
#include "core/RtlSync.h"

namespace tvx {

class TQVConnection;
class TQVTransaction;

// The connections of a transaction, not owned, without duplicates.
class TQVConnections {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The connection at Index; the list-index error outside.
  TQVConnection* GetItem(int32_t Index) const;
  int32_t IndexOf(const TQVConnection* Connection) const;
  void Add(TQVConnection* Connection) { FItems.push_back(Connection); }
  void Delete(int32_t Index);

 private:
  std::vector<TQVConnection*> FItems;
};

// The class of a transaction; one static instance per class.
struct TQVTransactionClass {
  virtual ~TQVTransactionClass() = default;
  virtual Owned<TQVTransaction> Create() const = 0;
};

// The class of T, which has a static Create().
template <typename T>
struct TQVTransactionClassOf final : TQVTransactionClass {
  Owned<TQVTransaction> Create() const override { return T::Create(); }
  static const TQVTransactionClassOf& Instance() {
    static const TQVTransactionClassOf instance;
    return instance;
  }
};

// The base fixes the protocol and the messages; a provider supplies Start, Commit, Rollback,
// the savepoints and the refresh of the open flag. A provider's Start sets InTransaction and
// NativeTransaction, its Commit and Rollback clear InTransaction and send their statement only
// while NativeTransaction is set. Flags are used on the caller's thread; TransactionLock is
// taken only by a batch execution inside an already open transaction.
class TQVTransaction : public TQVObject {
 public:
  static Owned<TQVTransaction> Create() { return Constructed(new TQVTransaction()); }
  const char* ClassName() const noexcept override { return "TQVTransaction"; }

  // True when added, False when it was listed already.
  virtual bool AddConnection(TQVConnection* Connection);
  // True when removed, False when it was not listed.
  virtual bool RemoveConnection(TQVConnection* Connection);
  const TQVConnections& GetConnections() const { return FConnections; }

  // Ids 22 (isolation level) and 23 (read only).
  bool SetProp(int32_t Prop, const Variant& Value) override;
  bool GetProp(int32_t Prop, Variant& Value) override;

  virtual bool GetInTransaction() const { return InTransaction; }
  // A provider refreshes InTransaction from the database first (when CanCheck), then calls
  // this.
  virtual bool DetectInTransaction(bool CanCheck = false);
  // Takes over Source's open flag; an open transaction stays Source's to end.
  virtual void AssignConnect(const TQVTransaction& Source);

  // Abstract here: an assertion "Must be overrided".
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  // Not supported by the base: "Operation is not supported by the database".
  virtual void CommitAfterStatement();
  virtual void RollbackAfterStatement();
  virtual void Savepoint(const std::string& Name);
  virtual void ReleaseSavepoint(const std::string& Name);
  virtual void RollbackToSavepoint(const std::string& Name);
  virtual void Reset() { InTransaction = false; }

  void Lock() { FTransactionLock.Enter(); }
  void Unlock() { FTransactionLock.Leave(); }
  // "Can't perform operation on inactive transaction" unless open, and the reverse.
  void CheckActive() const;
  void CheckInactive() const;

  TQVIsolationLevel GetIsolationLevel() const { return IsolationLevel; }
  bool GetReadOnly() const { return ReadOnly; }

  bool InTransaction = false;
  TQVIsolationLevel IsolationLevel = ilReadCommitted;
  bool ReadOnly = false;
  // This object opened the database transaction and ends it itself.
  bool NativeTransaction = true;
  bool& OwnsTransaction = NativeTransaction;

 protected:
  TQVTransaction() = default;

 private:
  TCriticalSection FTransactionLock;
  TQVConnections FConnections;
};

}  // namespace tvx
