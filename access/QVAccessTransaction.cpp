// The transaction protocol: the connection list, the state checks, the base's refusals and the
// property ids 22 and 23.
#include "access/QVAccessTransaction.h"

#include <algorithm>

namespace tvx {

TQVConnection* TQVConnections::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  return FItems[static_cast<size_t>(Index)];
}

int32_t TQVConnections::IndexOf(const TQVConnection* Connection) const {
  const auto it = std::find(FItems.begin(), FItems.end(), Connection);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TQVConnections::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
  FItems.erase(FItems.begin() + Index);
}

bool TQVTransaction::AddConnection(TQVConnection* Connection) {
  if (FConnections.IndexOf(Connection) >= 0) return false;
  FConnections.Add(Connection);
  return true;
}

bool TQVTransaction::RemoveConnection(TQVConnection* Connection) {
  const int32_t index = FConnections.IndexOf(Connection);
  if (index < 0) return false;
  FConnections.Delete(index);
  return true;
}

bool TQVTransaction::SetProp(int32_t Prop, const Variant& Value) {
  switch (Prop) {
    case prIsolationLevel:
      IsolationLevel = static_cast<TQVIsolationLevel>(
          PropAsOrdinal(Value, cIsolationLevelCount, "TQVIsolationLevel"));
      return true;
    case prTransactionReadOnly:
      ReadOnly = PropAsBoolean(Value);
      return true;
    default:
      return TQVObject::SetProp(Prop, Value);
  }
}

bool TQVTransaction::GetProp(int32_t Prop, Variant& Value) {
  switch (Prop) {
    case prIsolationLevel:
      Value = Variant(static_cast<int32_t>(IsolationLevel));
      return true;
    case prTransactionReadOnly:
      Value = Variant(ReadOnly);
      return true;
    default:
      return TQVObject::GetProp(Prop, Value);
  }
}

bool TQVTransaction::DetectInTransaction(bool) { return GetInTransaction(); }

void TQVTransaction::AssignConnect(const TQVTransaction& Source) {
  InTransaction = Source.InTransaction;
  if (InTransaction) NativeTransaction = false;
}

void TQVTransaction::StartTransaction() { QVAccessAssert("Must be overrided"); }
void TQVTransaction::Commit() { QVAccessAssert("Must be overrided"); }
void TQVTransaction::Rollback() { QVAccessAssert("Must be overrided"); }

void TQVTransaction::CommitAfterStatement() { throw Exception(DAConsts::SOperationNotSupported); }
void TQVTransaction::RollbackAfterStatement() { throw Exception(DAConsts::SOperationNotSupported); }
void TQVTransaction::Savepoint(const std::string&) {
  throw Exception(DAConsts::SOperationNotSupported);
}
void TQVTransaction::ReleaseSavepoint(const std::string&) {
  throw Exception(DAConsts::SOperationNotSupported);
}
void TQVTransaction::RollbackToSavepoint(const std::string&) {
  throw Exception(DAConsts::SOperationNotSupported);
}

void TQVTransaction::CheckActive() const {
  if (!GetInTransaction()) throw Exception(DAConsts::SNotInTransaction);
}

void TQVTransaction::CheckInactive() const {
  if (GetInTransaction()) throw Exception(DAConsts::SInTransaction);
}

}  // namespace tvx
