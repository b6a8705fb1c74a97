// The connection: the internal command and record-set cache, error processing with
// reconnection, property ids, Assign, and the order of construction and destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/QVAccessConnection.h"
#include "common/TestTools.h"
#include "tests/access/AccessFakes.h"

namespace tvx {
namespace {

using test::CommandCounters;
using test::MessageOf;
using test::RecordSetCounters;
using test::TFakeCommand;
using test::TFakeConnection;
using test::TFakeRecordSet;

// Drives a fake connection whose commands and record sets carry ids and are counted, so a test can
// tell a cached object from a new one by its id and by the Created and Freed totals. The counters
// are reached through global functions and shared by the tests, so they are reset before the
// connection is made. Tests switch on failures such as FailExecute, FailClose or FailConnect, then
// read what the connection did from its counters, flags and journal. For error processing a
// scripted OnError handler is called by DoError and answers through its reference arguments
// whether to reconnect, to re-execute or to clear the failure.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandCounters().Reset();
    RecordSetCounters().Reset();
    Conn = TFakeConnection::Create();
  }
  // The downcast is unchecked: the owner must be non-null and hold a TFakeCommand.
  static int IdOf(const Owned<TQVCommand>& Command) {
    return static_cast<const TFakeCommand&>(*Command).Id;
  }
  static int IdOf(const Owned<TQVRecordSet>& RecordSet) {
    return static_cast<const TFakeRecordSet&>(*RecordSet).Id;
  }

  // Made anew for each test by SetUp. The destruction test resets it itself, so nothing there may
  // use it afterwards.
  Owned<TFakeConnection> Conn;
};

// ---------------------------------------------------------------------------------------------
// Cache

TEST_F(Connection, TwoCommandsAtOnceTheFirstReleasedFillsTheSlot) {
  Owned<TQVCommand> first = Conn->GetInternalCommand();
  // Taken while the first is still held, so the slot is empty and a second object has to be made.
  Owned<TQVCommand> second = Conn->GetInternalCommand();
  ASSERT_NE(first.get(), second.get());
  EXPECT_EQ(first->GetConnection(), Conn.get());
  const int firstId = IdOf(first);
  const int secondId = IdOf(second);

  // Release clears the caller's pointer whether the object is cached or freed. The first goes into
  // the empty slot, so Freed stays 0; the second finds the slot taken and is destroyed, so Freed
  // becomes 1.
  Conn->ReleaseInternalCommand(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(CommandCounters().Freed, 0);
  Conn->ReleaseInternalCommand(second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(CommandCounters().Freed, 1);
  EXPECT_EQ(CommandCounters().LastFreedId, secondId);

  // Comes out of the slot, so it has the first id and Created stays at 2.
  Owned<TQVCommand> again = Conn->GetInternalCommand();
  EXPECT_EQ(IdOf(again), firstId);
  EXPECT_EQ(CommandCounters().Created, 2);
  Owned<TQVCommand> none;
  Conn->ReleaseInternalCommand(none);  // nothing to release
  Conn->ReleaseInternalCommand(again);
}

TEST_F(Connection, ACommandThatCannotBeReusedIsFreedAndReplaced) {
  Owned<TQVCommand> command = Conn->GetInternalCommand();
  const int cachedId = IdOf(command);
  Conn->ReleaseInternalCommand(command);
  // From here on the cached command is refused for reuse. The next request must free it before
  // handing out a new one, or it would be lost from the slot without being destroyed.
  Conn->ReuseCommands = false;
  command = Conn->GetInternalCommand();
  EXPECT_NE(IdOf(command), cachedId);
  EXPECT_EQ(CommandCounters().Freed, 1);
  EXPECT_EQ(CommandCounters().LastFreedId, cachedId);
  Conn->ReleaseInternalCommand(command);
}

TEST_F(Connection, ExecSQLHandsTheCommandBackAlsoWhenExecuteFails) {
  Conn->ExecSQL("BEGIN");
  EXPECT_EQ(Conn->Executed, 1);
  // The failing call still counts as executed, which makes three in the end. If the command were
  // not handed back on the error, the ROLLBACK would need a new one and Created would be 2.
  Conn->FailExecute = true;
  EXPECT_EQ(MessageOf<Exception>([&] { Conn->ExecSQL("COMMIT"); }), "execute failed: COMMIT");
  Conn->FailExecute = false;
  Conn->ExecSQL("ROLLBACK");
  EXPECT_EQ(Conn->Executed, 3);
  EXPECT_EQ(CommandCounters().Created, 1);
  EXPECT_EQ(CommandCounters().Freed, 0);
}

TEST_F(Connection, OpenSQLAnswersNullForNoRowsAndCachesTheRecordSet) {
  Conn->Results["SELECT 1"] = {{Variant(int32_t{1})}};
  // This text has no entry in Results and so gives no rows. The caller gets null and has nothing
  // to release, so OpenSQL itself must put the record set back into the slot.
  EXPECT_EQ(Conn->OpenSQL("SELECT 0 WHERE 0"), nullptr);
  EXPECT_EQ(RecordSetCounters().Created, 1);
  EXPECT_EQ(RecordSetCounters().Freed, 0);

  Owned<TQVRecordSet> rows = Conn->OpenSQL("SELECT 1");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->GetRecordCount(), 1);
  EXPECT_EQ(RecordSetCounters().Created, 1);  // the cached one again
  auto& fake = static_cast<TFakeRecordSet&>(*rows);
  EXPECT_TRUE(fake.Active);
  EXPECT_EQ(fake.GetConnection(), Conn.get());
  // Set up for internal use once, when it was made.
  EXPECT_FALSE(fake.Props.at(prFlatBuffers).AsBoolean());
  EXPECT_TRUE(fake.Props.at(prLongStrings).AsBoolean());
  EXPECT_TRUE(fake.Props.at(prFetchAll).AsBoolean());

  // Release clears rows, so a raw pointer is kept to look at the record set afterwards. Reading it
  // is valid only while the object lives on in the slot, which Freed being 0 confirms.
  TFakeRecordSet* kept = &fake;
  Conn->ReleaseInternalRecordSet(rows);
  EXPECT_FALSE(kept->Active);  // closed before it went back into the slot
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(RecordSetCounters().Freed, 0);
}

TEST_F(Connection, FailingRecordSetsAreFreedAndTheErrorPasses) {
  // Close fails on release: freed, not cached.
  Owned<TQVRecordSet> rows = Conn->GetInternalRecordSet();
  // Noted before the release, because the owner is null afterwards even though Close throws.
  const int failingId = IdOf(rows);
  Conn->FailClose = true;
  EXPECT_EQ(MessageOf<Exception>([&] { Conn->ReleaseInternalRecordSet(rows); }), "close failed");
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(RecordSetCounters().Freed, 1);
  EXPECT_EQ(RecordSetCounters().LastFreedId, failingId);
  Conn->FailClose = false;

  // Open fails inside OpenSQL: freed, not cached.
  Conn->FailOpen = true;
  EXPECT_EQ(MessageOf<Exception>([&] { (void)Conn->OpenSQL("SELECT 1"); }), "open failed");
  // The first failure left the slot empty, so OpenSQL had to make a second record set, and that
  // one is freed as well.
  EXPECT_EQ(RecordSetCounters().Created, 2);
  EXPECT_EQ(RecordSetCounters().Freed, 2);
  Conn->FailOpen = false;

  // A rowless query whose Close fails: the error passes and nothing is cached.
  Conn->FailClose = true;
  // A rowless record set is closed before it is cached, and that is where this error arises. It is
  // the third one made and the third one freed.
  EXPECT_EQ(MessageOf<Exception>([&] { (void)Conn->OpenSQL("SELECT 0"); }), "close failed");
  EXPECT_EQ(RecordSetCounters().Freed, 3);
  Conn->FailClose = false;
  Owned<TQVRecordSet> fresh = Conn->GetInternalRecordSet();
  // Four requests made four objects: none of the three failures left a record set behind in the
  // slot.
  EXPECT_EQ(RecordSetCounters().Created, 4);
  Conn->ReleaseInternalRecordSet(fresh);
}

// ---------------------------------------------------------------------------------------------
// Error processing

struct THandlerScript {
  // The attempt numbers the handler was called with, in order; the first call of a DoError passes
  // 0.
  std::vector<int32_t> Attempts;
  // Reconnect is asked for while the attempt is below this.
  int32_t ReconnectUntil = 0;
  // Given as the answer on every call, also when no reconnection is asked for.
  bool Reexecute = false;
  // When false, Fail is left as the caller of DoError set it.
  bool ClearFail = false;
  TConnLostCause Cause = clUnknown;
};

// The handler keeps a reference to the script, so the script must outlive its use as OnError, and
// changes made between calls take effect. With ReconnectUntil = 1, attempt 0 asks for a
// reconnection and attempt 1 declines.
TErrorProc ScriptedHandler(THandlerScript& Script) {
  return [&Script](const Exception&, bool& Fail, bool& Reconnect, bool& Reexecute, int32_t Attempt,
                   TConnLostCause& Cause) {
    Script.Attempts.push_back(Attempt);
    Reconnect = Attempt < Script.ReconnectUntil;
    Reexecute = Script.Reexecute;
    if (Script.ClearFail) Fail = false;
    Cause = Script.Cause;
  };
}

TEST_F(Connection, DoErrorWithoutHandlerChangesNothing) {
  const Exception error("lost");
  // Both starting values are tried, so a DoError that forced Fail either way would show.
  for (bool fail : {true, false}) {
    bool f = fail;
    Conn->DoError(error, f);
    EXPECT_EQ(f, fail);
  }
  EXPECT_EQ(Conn->Connects, 0);
  EXPECT_EQ(Conn->Disconnects, 0);
}

TEST_F(Connection, DoErrorReconnectsOnceWithTheTimeoutLowered) {
  THandlerScript script;
  script.ReconnectUntil = 1;
  script.ClearFail = true;
  Conn->OnError = ScriptedHandler(script);
  int reconnected = 0;
  Conn->OnReconnected = [&] {
    ++reconnected;
    EXPECT_TRUE(Conn->Connected);
  };
  bool fail = true;
  Conn->DoError(Exception("lost"), fail);
  EXPECT_FALSE(fail);
  // The connect succeeds on attempt 0, so the handler is not asked a second time.
  EXPECT_EQ(script.Attempts, (std::vector<int32_t>{0}));
  // The timeout is 1 while disconnecting and back at 15 afterwards. Nothing was cached before the
  // error, hence freed=0,0.
  EXPECT_EQ(Conn->Journal, (std::vector<std::string>{"disconnect timeout=1 freed=0,0", "connect"}));
  EXPECT_EQ(Conn->Timeout, 15);
  EXPECT_EQ(reconnected, 1);
  EXPECT_TRUE(Conn->Reconnected);
  EXPECT_FALSE(Conn->InProcessError);
}

TEST_F(Connection, DoErrorRaisesFailOverWhenReexecutionIsAsked) {
  THandlerScript script;
  script.ReconnectUntil = 1;
  script.Reexecute = true;
  script.Cause = clExecute;
  Conn->OnError = ScriptedHandler(script);
  bool fail = true;
  try {
    Conn->DoError(Exception("lost"), fail);
    ADD_FAILURE() << "no EFailOver";
  } catch (const EFailOver& E) {
    EXPECT_EQ(E.ConnLostCause, clExecute);
    // The message is one zero byte, not an empty text. It is built with a count because a plain
    // "\0" literal would give an empty string.
    EXPECT_EQ(E.Message, std::string(1, '\0'));
  }
  // The flag must be cleared also when DoError leaves by an exception, or later calls would return
  // at once as nested ones.
  EXPECT_FALSE(Conn->InProcessError);

  // Without a successful reconnection there is nothing to re-execute.
  Conn->FailConnect = true;
  script.Attempts.clear();
  EXPECT_NO_THROW(Conn->DoError(Exception("lost"), fail));
  // Attempt 0 asks and the connect fails, attempt 1 declines. Reexecute is still true, yet no
  // EFailOver is raised.
  EXPECT_EQ(script.Attempts, (std::vector<int32_t>{0, 1}));
}

TEST_F(Connection, DoErrorRetriesUntilTheHandlerGivesUp) {
  THandlerScript script;
  script.ReconnectUntil = 2;
  Conn->OnError = ScriptedHandler(script);
  Conn->FailConnect = true;
  std::vector<bool> connectedInside;
  Conn->OnReconnectFailed = [&] {
    connectedInside.push_back(Conn->Connected);
    EXPECT_TRUE(Conn->InProcessError);
    // Thrown on purpose: an exception from this event must not reach the caller of DoError.
    throw Exception("swallowed");
  };
  bool fail = true;
  Conn->DoError(Exception("lost"), fail);
  EXPECT_TRUE(fail);
  // Attempts 0 and 1 ask and fail, attempt 2 declines. That makes two connects but a single
  // disconnect, as a retry does not disconnect again.
  EXPECT_EQ(script.Attempts, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Conn->Disconnects, 1);
  EXPECT_EQ(Conn->Connects, 2);
  // The event ran once and still saw Connected as true; only after it is the connection marked as
  // closed.
  EXPECT_EQ(connectedInside, (std::vector<bool>{true}));
  EXPECT_FALSE(Conn->Connected);
  EXPECT_FALSE(Conn->Reconnected);
  EXPECT_FALSE(Conn->InProcessError);
}

TEST_F(Connection, DoErrorNestedCallsAndFailingHandlers) {
  int calls = 0;
  Conn->OnError = [&](const Exception& E, bool& Fail, bool&, bool&, int32_t, TConnLostCause&) {
    ++calls;
    EXPECT_TRUE(Conn->InProcessError);
    // Without the InProcessError guard the handler and DoError would call each other without end.
    Conn->DoError(E, Fail);  // returns at once
  };
  bool fail = true;
  Conn->DoError(Exception("lost"), fail);
  EXPECT_EQ(calls, 1);

  // Unlike one from OnReconnectFailed, an exception from OnError passes to the caller, and
  // InProcessError is cleared on the way out.
  Conn->OnError = [](const Exception&, bool&, bool&, bool&, int32_t, TConnLostCause&) {
    throw Exception("handler failed");
  };
  EXPECT_EQ(MessageOf<Exception>([&] { Conn->DoError(Exception("lost"), fail); }),
            "handler failed");
  EXPECT_FALSE(Conn->InProcessError);
}

// ---------------------------------------------------------------------------------------------
// Properties

TEST_F(Connection, PropertiesOfTheBase) {
  // Leaves the timeout to the base class, which accepts the 30 but answers 0.
  Conn->HandleTimeout = false;
  Variant value;
  EXPECT_TRUE(Conn->SetProp(prConnectionTimeout, Variant(int32_t{30})));
  EXPECT_TRUE(Conn->GetProp(prConnectionTimeout, value));
  EXPECT_EQ(value.AsInteger(), 0);

  // Accepted on Set, refused on Get.
  for (int32_t id : {16, 19, 24, 25, 27, 28, 34}) {
    SCOPED_TRACE(id);
    // Id 24 takes a text, the other ids in the list an integer.
    const Variant v = id == 24 ? Variant("main.db") : Variant(int32_t{1});
    EXPECT_TRUE(Conn->SetProp(id, v));
    // A leftover value shows that GetProp empties its output before it throws.
    value = Variant("stale");
    EXPECT_THROW(Conn->GetProp(id, value), EAssertionFailed);
    EXPECT_TRUE(value.IsEmpty());
  }
  // Answered on Get only.
  for (int32_t id : {26, 35}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(Conn->GetProp(id, value));
    EXPECT_EQ(value.AsInteger(), 0);
    EXPECT_THROW(Conn->SetProp(id, Variant(int32_t{1})), EAssertionFailed);
  }
  // Only the first 12 characters are compared, so the rest of the message may change freely.
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { Conn->SetProp(70, Variant(true)); }).substr(0, 12),
            "70 (QVAccess");
  EXPECT_THROW(Conn->GetProp(70, value), EAssertionFailed);
  EXPECT_TRUE(Conn->SetProp(prSSLIgnoreServerCertificateInsecurity, Variant(true)));
  EXPECT_TRUE(Conn->GetOptions().SSLOptions.IgnoreServerCertificateInsecurity);
  EXPECT_TRUE(Conn->SetProp(prSSHEnabled, Variant(true)));
  EXPECT_TRUE(Conn->GetOptions().SSHOptions.Enabled);
  EXPECT_TRUE(Conn->SetProp(prProxySocksVersion, Variant(int32_t{2})));
  EXPECT_EQ(Conn->GetOptions().ProxyOptions.SocksVersion, svSocks5);
}

TEST_F(Connection, EnumerationAndByteIdsAndTheirConversions) {
  Variant value;
  EXPECT_TRUE(Conn->SetProp(prIsolationLevel, Variant(int32_t{3})));
  EXPECT_EQ(Conn->GetIsolationLevel(), ilIsolated);
  EXPECT_TRUE(Conn->GetProp(prIsolationLevel, value));
  EXPECT_EQ(value.AsInteger(), 3);
  // 259 is 256 + 3, so cut to a byte it would pass as the valid level 3. The range must therefore
  // be checked before narrowing, and a refused value leaves the old level in place.
  for (const Variant& bad : {Variant(int32_t{6}), Variant(int32_t{259}), Variant("x")}) {
    EXPECT_THROW(Conn->SetProp(prIsolationLevel, bad), EConvertError);
    EXPECT_EQ(Conn->GetIsolationLevel(), ilIsolated);
  }
  EXPECT_TRUE(Conn->SetProp(prDefaultSortType, Variant(int32_t{2})));
  EXPECT_EQ(Conn->GetDefaultSortType(), 2);
  EXPECT_THROW(Conn->SetProp(prDefaultSortType, Variant(int32_t{3})), EConvertError);
  EXPECT_EQ(Conn->GetDefaultSortType(), 2);

  EXPECT_TRUE(Conn->GetProp(prConnectionByte98, value));
  EXPECT_EQ(value.AsInteger(), 0);
  // Unlike the enumerations, this id keeps the low byte: 259 becomes 3 without an error.
  EXPECT_TRUE(Conn->SetProp(prConnectionByte98, Variant(int32_t{259})));
  EXPECT_EQ(Conn->ConnectionByte98, 3);
  EXPECT_TRUE(Conn->GetProp(prConnectionFlag47, value));
  EXPECT_TRUE(value.AsBoolean());
  EXPECT_THROW(Conn->SetProp(prAutoCommit, Variant("maybe")), EConvertError);

  EXPECT_TRUE(Conn->SetProp(prUsername, Variant("u")));
  EXPECT_TRUE(Conn->SetProp(prPassword, Variant("p")));
  EXPECT_TRUE(Conn->SetProp(prServer, Variant("s")));
  // One letter each, joined in a fixed order, so two ids that wrote to each other's field would
  // change the text.
  EXPECT_EQ(Conn->GetUsername() + Conn->GetPassword() + Conn->GetServer(), "ups");
  EXPECT_TRUE(Conn->SetProp(prPassword, Variant("longer password")));
  EXPECT_TRUE(Conn->GetProp(prPassword, value));
  EXPECT_EQ(value.AsString(), "longer password");
}

TEST_F(Connection, AssignCopiesCredentialsFlagsHandlerAndRecords) {
  Owned<TFakeConnection> source = TFakeConnection::Create();
  source->SetServer("srv");
  source->SetUsername("usr");
  source->SetPassword("pwd");
  source->EnableBCD = true;
  source->EnableFMTBCD = true;
  source->ConnectionFlag47 = false;
  source->ConnectionByte98 = 7;
  int handled = 0;
  source->OnError = [&](const Exception&, bool&, bool&, bool&, int32_t, TConnLostCause&) {
    ++handled;
  };
  int marker = 0;
  // Only the address is copied, so both connections end up pointing at the same marker.
  source->AssignedRef = &marker;
  source->GetOptions().ProxyOptions.Hostname = "proxy";
  source->GetOptions().HttpOptions.Url = "http://tunnel";
  source->GetOptions().SSHOptions.Port = 22;
  source->GetOptions().SSLOptions.CA = "ca.pem";
  // Not copied:
  source->AutoCommit = true;
  source->ConvertEOL = true;
  // These values differ from the defaults checked at the end, so an Assign that copied them would
  // be noticed.
  source->SetIsolationLevel(ilSnapshot);
  source->SetProp(prDefaultSortType, Variant(int32_t{1}));

  Conn->Assign(*source);
  EXPECT_EQ(Conn->GetServer(), "srv");
  EXPECT_EQ(Conn->GetUsername(), "usr");
  EXPECT_EQ(Conn->GetPassword(), "pwd");
  EXPECT_TRUE(Conn->EnableBCD);
  EXPECT_TRUE(Conn->EnableFMTBCD);
  EXPECT_FALSE(Conn->ConnectionFlag47);
  EXPECT_EQ(Conn->ConnectionByte98, 7);
  EXPECT_EQ(Conn->AssignedRef, &marker);
  EXPECT_EQ(Conn->GetOptions().ProxyOptions.Hostname, "proxy");
  EXPECT_EQ(Conn->GetOptions().HttpOptions.Url, "http://tunnel");
  EXPECT_EQ(Conn->GetOptions().SSHOptions.Port, 22);
  EXPECT_EQ(Conn->GetOptions().SSLOptions.CA, "ca.pem");
  bool fail = true;
  // The copied handler asks for no reconnection, so this call does nothing but count.
  Conn->DoError(Exception("x"), fail);
  EXPECT_EQ(handled, 1);

  EXPECT_FALSE(Conn->AutoCommit);
  EXPECT_FALSE(Conn->ConvertEOL);
  EXPECT_EQ(Conn->GetIsolationLevel(), ilReadCommitted);
  EXPECT_EQ(Conn->GetDefaultSortType(), 0);
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TEST_F(Connection, CreateMakesTheProvidersCompanions) {
  EXPECT_TRUE(Conn->NativeConnection);
  EXPECT_TRUE(Conn->OwnsHandle);
  EXPECT_TRUE(Conn->ConnectSeen);
  EXPECT_FALSE(Conn->Connected);
  EXPECT_TRUE(Conn->ConnectionFlag47);
  TQVTransaction& transaction = Conn->GetInternalTransaction();
  EXPECT_STREQ(transaction.ClassName(), "TFakeTransaction");
  // The internal transaction starts out with this connection as its single member.
  ASSERT_EQ(transaction.GetConnections().Count(), 1);
  EXPECT_EQ(transaction.GetConnections().GetItem(0), Conn.get());
  transaction.StartTransaction();
  EXPECT_TRUE(transaction.GetInTransaction());
  EXPECT_FALSE(Conn->GetOptions().HttpOptions.HasProxyOptions());
  EXPECT_TRUE(Conn->GetMapRules().MappingEnabled);
  // The dialect object comes on first use, with the command class's parser class.
  TSQLInfo& info = Conn->GetSQLInfo();
  EXPECT_EQ(&info, &Conn->GetSQLInfo());
  EXPECT_EQ(info.GetParserClass(), TQVCommandClassOf<TFakeCommand>::Instance().GetParserClass());

  Conn->SetConnected(true);
  EXPECT_TRUE(Conn->GetConnected());
  Conn->SetConnected(false);
  EXPECT_FALSE(Conn->GetConnected());
}

TEST_F(Connection, DestructionFreesTheCachedObjectsBeforeDisconnecting) {
  Owned<TQVCommand> command = Conn->GetInternalCommand();
  Conn->ReleaseInternalCommand(command);
  Owned<TQVRecordSet> rows = Conn->GetInternalRecordSet();
  Conn->ReleaseInternalRecordSet(rows);
  std::vector<std::string> journal;
  // The connection's own Journal goes away with it, so its lines are also written to a vector that
  // outlives the reset.
  Conn->Echo = &journal;
  Conn.reset();
  // Disconnect ran once, with both cached objects already freed.
  EXPECT_EQ(journal, (std::vector<std::string>{"disconnect timeout=15 freed=1,1"}));
}

}  // namespace
}  // namespace tvx
