// The transaction protocol: the connection list, the state checks and their messages, the
// base's refusals, taking over another transaction's state and the property ids.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "access/QVAccessTransaction.h"
#include "common/TestTools.h"
#include "tests/access/AccessFakes.h"

namespace tvx {
namespace {

using test::MessageOf;
using test::TFakeConnection;

// A second add of the same connection returns false and leaves the list as it was, so three calls
// give a count of 2. Removing a moves b from index 1 to index 0.
TEST(Transaction, ConnectionListHoldsEachConnectionOnce) {
  Owned<TQVTransaction> transaction = TQVTransaction::Create();
  Owned<TFakeConnection> a = TFakeConnection::Create();
  Owned<TFakeConnection> b = TFakeConnection::Create();
  EXPECT_TRUE(transaction->AddConnection(a.get()));
  EXPECT_FALSE(transaction->AddConnection(a.get()));
  EXPECT_TRUE(transaction->AddConnection(b.get()));
  // A wrong count ends the test here, since the next line reads index 1.
  ASSERT_EQ(transaction->GetConnections().Count(), 2);
  EXPECT_EQ(transaction->GetConnections().GetItem(1), b.get());
  // With two items the valid indexes are 0 and 1, so one past the end and -1 both raise
  // EListError.
  EXPECT_THROW((void)transaction->GetConnections().GetItem(2), EListError);
  EXPECT_THROW((void)transaction->GetConnections().GetItem(-1), EListError);
  EXPECT_TRUE(transaction->RemoveConnection(a.get()));
  EXPECT_FALSE(transaction->RemoveConnection(a.get()));
  EXPECT_EQ(transaction->GetConnections().GetItem(0), b.get());
}

TEST(Transaction, StateChecksAndTheBasesRefusals) {
  Owned<TQVTransaction> transaction = TQVTransaction::Create();
  EXPECT_NO_THROW(transaction->CheckInactive());
  EXPECT_EQ(MessageOf<Exception>([&] { transaction->CheckActive(); }),
            "Can't perform operation on inactive transaction");
  // The flag is set by hand because StartTransaction of the base raises an assertion instead of
  // opening anything, as checked further down.
  transaction->InTransaction = true;
  EXPECT_NO_THROW(transaction->CheckActive());
  EXPECT_EQ(MessageOf<Exception>([&] { transaction->CheckInactive(); }),
            "Can't perform operation on active transaction");
  EXPECT_TRUE(transaction->DetectInTransaction(true));
  transaction->Reset();
  EXPECT_FALSE(transaction->GetInTransaction());

  const std::function<void()> unsupported[] = {
      [&] { transaction->Savepoint("s"); },           [&] { transaction->ReleaseSavepoint("s"); },
      [&] { transaction->RollbackToSavepoint("s"); }, [&] { transaction->CommitAfterStatement(); },
      [&] { transaction->RollbackAfterStatement(); },
  };
  for (const auto& call : unsupported)
    EXPECT_EQ(MessageOf<Exception>(call), "Operation is not supported by the database");

  const std::function<void()> abstract[] = {
      [&] { transaction->StartTransaction(); },
      [&] { transaction->Commit(); },
      [&] { transaction->Rollback(); },
  };
  for (const auto& call : abstract) {
    // These three fail with EAssertionFailed, unlike the refusals above. The message is compared
    // as a prefix: rfind with start 0 can match at position 0 alone, which leaves the number after
    // it free to change.
    const std::string message = MessageOf<EAssertionFailed>(call);
    EXPECT_EQ(message.rfind("Must be overrided (QVAccess, line ", 0), 0u) << message;
  }
}

TEST(Transaction, AssignConnectTakesOverAnOpenTransactionWithoutOwningIt) {
  Owned<TQVTransaction> source = TQVTransaction::Create();
  Owned<TQVTransaction> target = TQVTransaction::Create();
  // An inactive source gives nothing to take over, so the target stays inactive and native.
  target->AssignConnect(*source);
  EXPECT_FALSE(target->InTransaction);
  EXPECT_TRUE(target->NativeTransaction);

  // With an open source the target becomes active too, but it is neither native nor the owner of
  // the transaction.
  source->InTransaction = true;
  target->AssignConnect(*source);
  EXPECT_TRUE(target->GetInTransaction());
  EXPECT_FALSE(target->NativeTransaction);
  EXPECT_FALSE(target->OwnsTransaction);
}

TEST(Transaction, PropertyIds) {
  Owned<TQVTransaction> transaction = TQVTransaction::Create();
  Variant value;
  EXPECT_TRUE(transaction->GetProp(prIsolationLevel, value));
  EXPECT_EQ(value.AsInteger(), ilReadCommitted);
  // Levels travel as plain ordinals: 3 reads back as ilIsolated.
  EXPECT_TRUE(transaction->SetProp(prIsolationLevel, Variant(int32_t{3})));
  EXPECT_EQ(transaction->GetIsolationLevel(), ilIsolated);
  // Ordinal 6 is outside the enumeration. The conversion raises before the level is stored, so
  // ilIsolated from the previous call remains.
  EXPECT_THROW(transaction->SetProp(prIsolationLevel, Variant(int32_t{6})), EConvertError);
  EXPECT_EQ(transaction->GetIsolationLevel(), ilIsolated);
  EXPECT_TRUE(transaction->SetProp(prTransactionReadOnly, Variant(true)));
  EXPECT_TRUE(transaction->GetProp(prTransactionReadOnly, value));
  EXPECT_TRUE(value.AsBoolean());
  // An id the transaction does not handle raises an assertion whose text starts with that id, for
  // writing and for reading alike.
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] {
              transaction->SetProp(24, Variant("x"));
            }).rfind("24 (QVAccess, line ", 0),
            0u);
  EXPECT_THROW(transaction->GetProp(24, value), EAssertionFailed);
}

TEST(Transaction, ProviderStartNeedsAConnection) {
  // The new transaction has an empty connection list, which is what its StartTransaction refuses.
  Owned<TQVTransaction> transaction = test::TFakeTransaction::Create();
  EXPECT_EQ(MessageOf<Exception>([&] { transaction->StartTransaction(); }),
            "There are no connections in the transaction");
}

}  // namespace
}  // namespace tvx
