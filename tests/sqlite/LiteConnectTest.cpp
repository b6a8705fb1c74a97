// The SQLite connection's connect sequence, the command and the transaction, on the built-in
// engine and on a recording client library that forwards to Debian's libsqlite3.so.0.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access/AccessFakes.h"
#include "core/QVTimeStamp.h"
#include "memdata/MemDataBlob.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteCommand.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"
#include "sqlite/LiteTransaction.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

// A connection that can be created without the rest of the data layer: record sets come from a
// fake, and a test that strays into the loader or the metadata ends with an exception. The
// constructor is protected, so instances come from Create.
class TConnectLiteConnection : public TSQLiteConnection {
 public:
  static Owned<TConnectLiteConnection> Create() {
    return Constructed(new TConnectLiteConnection());
  }
  const TQVRecordSetClass& GetRecordSetClass() const override {
    return TQVRecordSetClassOf<TFakeRecordSet>::Instance();
  }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override {
    throw Exception("no loader in the tests");
  }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("no metadata in the tests");
  }

 protected:
  TConnectLiteConnection() = default;
};

// The recording library's log since the last clear.
std::string StubLog() {
  // RTLD_NOLOAD finds the library only if it is already in the process, so this reads the log of
  // the copy the connection uses and does not load one itself. Until something has loaded it, the
  // log counts as empty. The successful dlopen still takes a reference, which dlclose gives back
  // after the text is copied.
  void* lib = dlopen(TVX_LITE_RECORDING_STUB, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return {};
  auto* log = reinterpret_cast<const char* (*)()>(dlsym(lib, "tvx_stub_log"));
  std::string text = log ? log() : "";
  dlclose(lib);
  return text;
}

void ClearStubLog() {
  void* lib = dlopen(TVX_LITE_RECORDING_STUB, RTLD_NOW | RTLD_NOLOAD);
  // With the library not loaded yet there is no log to clear, so tests may call this before their
  // first connect.
  if (!lib) return;
  if (auto* clear = reinterpret_cast<void (*)()>(dlsym(lib, "tvx_stub_clear"))) clear();
  dlclose(lib);
}

// Splits at newlines and drops whatever follows the last one: "a\nb\nc" gives "a" and "b". The
// recorded lines end with a newline, so none of them is lost.
std::vector<std::string> LogLines(const std::string& Log) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = Log.find('\n'); at != std::string::npos; at = Log.find('\n', start)) {
    lines.push_back(Log.substr(start, at - start));
    start = at + 1;
  }
  return lines;
}

// The iterator's own descriptor on the directory is counted as well. That adds the same amount to
// each call, so compare two counts with each other and don't read one as an exact number.
size_t OpenFdCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class LiteConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per process and test, emptied before use, so journals and other side files go
    // away with it in TearDown.
    Dir = fs::temp_directory_path() /
          ("tvx_liteconnect_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string File(const char* Name) const { return (Dir / Name).string(); }

  // A connection to Path, created when asked; Client uses the recording library.
  Owned<TConnectLiteConnection> Make(const std::string& Path, bool Create = true,
                                     bool Client = false) {
    // The connection is returned unconnected, so that a test can still set the options that are
    // applied during Connect.
    auto c = TConnectLiteConnection::Create();
    c->Database = Path;
    c->ForceCreateDatabase = Create;
    if (Client) {
      // Both settings are needed for the recording library: direct mode off, and the library to
      // load instead.
      c->SetProp(prDirect, Variant(false));
      c->ClientLibrary = TVX_LITE_RECORDING_STUB;
    }
    return c;
  }

  Owned<TSQLiteCommand> Command(TSQLiteConnection& C, const std::string& SQL) {
    Owned<TQVCommand> cmd = C.GetCommandClass().Create();
    // The factory hands out the base type. The cast relies on the SQLite connection's command
    // class creating a TSQLiteCommand, and release() passes the ownership on, so exactly one owner
    // remains.
    Owned<TSQLiteCommand> lite(static_cast<TSQLiteCommand*>(cmd.release()));
    lite->SetConnection(&C);
    // The parameters are built from the text here, which lets tests fill Params before they call
    // Prepare.
    lite->SetSQL(SQL);
    return lite;
  }

  // The first column of the first row of SQL as text, read through the built-in engine.
  std::string Scalar(TSQLiteConnection& C, const std::string& SQL) {
    // The sqlite3_column_text below is the one linked into the test. A statement made by the
    // client library belongs to another copy of SQLite and must not be passed to it, so such a
    // connection is reported as a test failure.
    if (!C.Direct) {
      ADD_FAILURE() << "Scalar reads through the built-in engine";
      return {};
    }
    auto cmd = Command(C, SQL);
    cmd->Prepare();
    cmd->Execute();
    std::string text;
    // No row gives an empty string and an SQL null gives "NULL". The text is copied here because
    // the column pointer belongs to the statement and dies with Unprepare.
    if (cmd->GetLastStepResult() == SQLITE_ROW) {
      const unsigned char* p = sqlite3_column_text(cmd->GetStatement(), 0);
      text = p ? reinterpret_cast<const char*>(p) : "NULL";
    }
    cmd->Unprepare();
    return text;
  }

  fs::path Dir;
};

// Gives 0 when the action throws nothing. Exceptions other than ESQLiteError pass through to the
// test, so a failure of another kind is not mistaken for an SQLite code. Message is left untouched
// unless an ESQLiteError was caught.
int32_t ErrorCodeOf(const std::function<void()>& Action, std::string* Message = nullptr) {
  try {
    Action();
  } catch (const ESQLiteError& E) {
    if (Message) *Message = E.Message;
    return E.ErrorCode;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(LiteConnect, MissingFileFailsWith14AndIsNotCreated) {
  const std::string path = File("missing.db");
  auto c = Make(path, false);
  std::string msg;
  // 14 is SQLITE_CANTOPEN. The failed attempt must leave no handle behind, because the same object
  // connects again below once creating the file is allowed.
  EXPECT_EQ(ErrorCodeOf([&] { c->Connect(""); }, &msg), 14);
  EXPECT_EQ(msg, "unable to open database file");
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetAPI().Handle, nullptr);
  EXPECT_FALSE(fs::exists(path));
  c->ForceCreateDatabase = true;
  c->Connect("");
  EXPECT_TRUE(c->GetConnected());
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(LiteConnect, OpenFlagsByMode) {
  struct TCase {
    TConnectMode Mode;
    bool Shared;
    const char* Flags;
  };
  // clang-format off
  const TCase cases[] = {
      {cmDefault, false, "open 0x40042"},
      {cmReadOnly, false, "open 0x40041"},
      {cmDefault, true, "open 0x20042"},
  };
  // clang-format on
  const std::string path = File("flags.db");
  // This temporary connection creates the file and closes at the end of the statement. The
  // connections in the loop are made with Create false and would otherwise fail to open it.
  Make(path)->Connect("");
  for (const TCase& t : cases) {
    auto c = Make(path, false, true);
    c->ConnectMode = t.Mode;
    c->EnableSharedCache = t.Shared;
    // Clearing just before the connect makes the open call the first line of the log.
    ClearStubLog();
    c->Connect("");
    c->Connect("");  // a second connect opens nothing
    const auto lines = LogLines(StubLog());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], t.Flags);
    // Searching backwards from position 0 can match only at the start of the line, so this counts
    // the lines that begin with "open ". Two Connect calls must yield one.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& L) { return L.rfind("open ", 0) == 0; }),
              1);
    EXPECT_NO_THROW(c->Disconnect());
    EXPECT_EQ(c->GetAPI().Handle, nullptr);
  }
}

TEST_F(LiteConnect, ReadOnlyOpenRefusesWritesWith8) {
  const std::string path = File("ro.db");
  {
    // The writer lives in its own block, so it is closed before the read-only connection opens the
    // file.
    auto w = Make(path);
    w->Connect("");
    w->ExecSQL("CREATE TABLE t(a)");
  }
  auto c = Make(path, false);
  c->ConnectMode = cmReadOnly;
  c->Connect("");
  // Extended result codes keep the primary code in their low byte, so the mask accepts each
  // variant of SQLITE_READONLY: 1032 & 0xFF is 8, for instance.
  EXPECT_EQ(ErrorCodeOf([&] { c->ExecSQL("INSERT INTO t VALUES(1)"); }) & 0xFF, 8);
}

// ---------------------------------------------------------------------------------------------
// The connect statements

TEST_F(LiteConnect, ConnectSendsThePragmasInOrder) {
  auto c = Make(File("p.db"), true, true);
  ClearStubLog();
  c->Connect("");
  std::vector<std::string> seen;
  for (const std::string& line : LogLines(StubLog()))
    if (line.rfind("prepare PRAGMA", 0) == 0 || line.rfind("busy", 0) == 0) seen.push_back(line);
  const std::vector<std::string> expected = {
      "prepare PRAGMA locking_mode = NORMAL", "prepare PRAGMA synchronous = NORMAL", "busy 15",
      "prepare PRAGMA read_uncommitted = false", "prepare PRAGMA foreign_keys = ON"};
  EXPECT_EQ(seen, expected);
}

TEST_F(LiteConnect, JournalModeAndOptionsOfAnOpenConnection) {
  const std::string path = File("wal.db");
  auto c = Make(path, true, true);
  c->JournalMode = jmWAL;
  ClearStubLog();
  c->Connect("");
  EXPECT_NE(StubLog().find("prepare PRAGMA journal_mode = WAL\n"), std::string::npos);
  struct TCase {
    int32_t Prop;
    Variant Value;
    const char* Line;
  };
  const TCase cases[] = {
      {prBusyTimeout, Variant(int32_t{7}), "busy 7"},
      {prReadUncommitted, Variant(true), "prepare PRAGMA read_uncommitted = true"},
      {prForeignKeys, Variant(false), "prepare PRAGMA foreign_keys = OFF"},
      {prLockingMode, Variant(int32_t{lmExclusive}), "prepare PRAGMA locking_mode = EXCLUSIVE"},
      {prSynchronous, Variant(int32_t{smFull}), "prepare PRAGMA synchronous = FULL"},
      {prJournalMode, Variant(int32_t{jmDelete}), "prepare PRAGMA journal_mode = DELETE"},
  };
  for (const TCase& t : cases) {
    ClearStubLog();
    // On an open connection a changed option has to reach the engine at once, without a reconnect.
    // The log was cleared for this case, so the line can't stem from an earlier one.
    c->SetProp(t.Prop, t.Value);
    // The added newline makes the match run to the end of the line: "busy 7" does not match a
    // logged "busy 70".
    EXPECT_NE(StubLog().find(std::string(t.Line) + "\n"), std::string::npos) << t.Line;
  }
}

TEST_F(LiteConnect, DirectModeLimitsExpressionDepth) {
  auto c = Make(File("depth.db"));
  c->Connect("");
  std::string deep = "SELECT ";
  // 1001 nested pairs have to be refused, with any error code. The four pairs afterwards must
  // still work, which shows that the refusal does no harm to the connection.
  for (int i = 0; i < 1001; ++i) deep += "(";
  deep += "1";
  for (int i = 0; i < 1001; ++i) deep += ")";
  EXPECT_NE(ErrorCodeOf([&] { c->ExecSQL(deep); }), 0);
  EXPECT_EQ(Scalar(*c, "SELECT ((((1))))"), "1");
}

TEST_F(LiteConnect, DirectConnectRegistersMathAndUniNoCase) {
  auto c = Make(File("fn.db"));
  c->Connect("");
  // Comparing inside SQL gives a plain 1 and avoids depending on how the engine prints a real
  // number.
  EXPECT_EQ(Scalar(*c, "SELECT POWER(2, 10) = 1024"), "1");
  // Under SQLite's default binary comparison 'a' and 'A' differ, so a 1 can only come from the
  // registered collation.
  EXPECT_EQ(Scalar(*c, "SELECT 'a' = 'A' COLLATE UniNoCase"), "1");
  // SQLite keeps functions and collations per handle, and closing the handle loses them. Every
  // connect in direct mode therefore has to register them anew.
  c->Disconnect();
  EXPECT_EQ(c->GetLink().Handle, nullptr);
  c->Connect("");  // registered again on the new handle
  EXPECT_EQ(Scalar(*c, "SELECT POWER(3, 2) = 9"), "1");
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(LiteConnect, EncryptionKeyFailures) {
  {
    auto c = Make(File("k1.db"), true, true);
    c->EncryptionKey = "secret";
    c->EncryptionAlgorithm = leAES256;
    ClearStubLog();
    try {
      c->Connect("");
      ADD_FAILURE() << "connected";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message, LiteConsts::SEncryptionNotSupported.Default);
    }
    EXPECT_NE(StubLog().find("prepare PRAGMA encryption=AES256\n"), std::string::npos);
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetAPI().Handle, nullptr);
  }
  {
    auto c = Make(File("k2.db"));
    c->EncryptionKey = "secret";
    // In direct mode a key without an algorithm is refused before the file is opened. Make allows
    // creating the file here, yet none may appear.
    c->EncryptionAlgorithm = leDefault;
    try {
      c->Connect("");
      ADD_FAILURE() << "connected";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message, LiteConsts::SEncryptionKeyMustBeEmpty.Default);
    }
    EXPECT_FALSE(fs::exists(File("k2.db")));
  }
}

TEST_F(LiteConnect, NotADatabaseFailsAtTheSchemaReadAndClosesTheHandle) {
  const std::string path = File("noise.db");
  {
    // The fixed seed gives the same bytes in every run, so the file can't start with a valid
    // SQLite header by chance in one run and not in another.
    std::mt19937 gen(7);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 8192; ++i) out.put(static_cast<char>(gen()));
  }
  auto c = Make(path, false);
  const size_t before = OpenFdCount();
  // 26 is SQLITE_NOTADB. SQLite opens a file without looking at its content, so the error shows up
  // at the first read, when the descriptor is already open. The equal counts before and after
  // prove that the failed connect closed it.
  EXPECT_EQ(ErrorCodeOf([&] { c->Connect(""); }), 26);
  EXPECT_EQ(OpenFdCount(), before);
  EXPECT_FALSE(c->GetConnected());
}

TEST_F(LiteConnect, ErrorHookOutcomes) {
  auto c = Make(File("hook.db"));
  c->Connect("");
  // Clearing Fail hides the original error, but the caller still must not go on as if the
  // statement had run. An EAbort is raised in place of the SQLite error.
  c->OnError = [](const Exception&, bool& Fail, bool&, bool&, int32_t, TConnLostCause&) {
    Fail = false;
  };
  try {
    c->ExecSQL("SELECT * FROM nowhere");
    ADD_FAILURE() << "no exception";
  } catch (const EAbort& E) {
    EXPECT_EQ(E.Message, "Operation aborted");
  }
  // A hook that reconnects and asks for re-execution ends a connect quietly.
  auto d = Make(File("missing.db"), false);
  int calls = 0;
  // The first call, with Attempt 0, permits creating the file and asks for another try, which then
  // succeeds. Later calls change nothing, so an error that persisted would not be retried without
  // end.
  d->OnError = [&](const Exception&, bool&, bool& Reconnect, bool& Reexecute, int32_t Attempt,
                   TConnLostCause&) {
    ++calls;
    if (Attempt == 0) {
      Reconnect = true;
      Reexecute = true;
      d->ForceCreateDatabase = true;
    }
  };
  EXPECT_NO_THROW(d->Connect(""));
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(d->GetConnected());
}

// ---------------------------------------------------------------------------------------------
// Extensions

TEST_F(LiteConnect, ExtensionItemsAreLiteralsAndAFailureCloses) {
  const std::string path = File("ext.db");
  {
    auto w = Make(path);
    w->Connect("");
    w->ExecSQL("CREATE TABLE t(a)");
  }
  auto c = Make(path, false, true);
  // The item holds a quote and a whole statement. Sent as an SQL literal its quote is doubled, so
  // "e1.so')" becomes "e1.so'')" and the DROP stays part of a file name. The load fails, the
  // connect fails with it, and table t must survive.
  c->SetProp(prExtensionList, Variant(std::string("e1.so'); DROP TABLE t; --")));
  ClearStubLog();
  EXPECT_NE(ErrorCodeOf([&] { c->Connect(""); }), 0);
  EXPECT_FALSE(c->GetConnected());
  EXPECT_NE(StubLog().find("prepare SELECT load_extension('e1.so''); DROP TABLE t; --');"),
            std::string::npos);
  // The check uses a second connection on the built-in engine, since Scalar does not read through
  // the client library.
  auto r = Make(path, false);
  r->Connect("");
  EXPECT_EQ(Scalar(*r, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), "1");

  struct TCase {
    const char* List;
    std::vector<std::string> Items;
  };
  // A comma splits items except inside double quotes, and a doubled quote inside them stands for
  // one. Blanks outside the quotes are kept, so the second item of the second case is " c.so". An
  // empty list gives no items, not one empty item.
  const TCase cases[] = {
      {"e1.so,e2.so", {"e1.so", "e2.so"}},
      {"\"a,b.so\", c.so", {"a,b.so", " c.so"}},
      {"\"q\"\"x.so\"", {"q\"x.so"}},
      {"", {}},
  };
  for (const TCase& t : cases) EXPECT_EQ(SplitExtensionList(t.List), t.Items) << t.List;
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST_F(LiteConnect, StatementsOfOneText) {
  auto c = Make(File("texts.db"));
  c->Connect("");
  // Two rows, so an UPDATE without a condition counts 2 in the cases below.
  c->ExecSQL("CREATE TABLE t(a); INSERT INTO t VALUES(5); INSERT INTO t VALUES(6)");
  // The last statement of a text decides the command type and the final step result, while the row
  // count keeps what the UPDATE changed even when a SELECT follows. Blanks after the last
  // semicolon are no statement of their own, so "SELECT 1;   " stays a cursor. A text of nothing
  // but a comment runs and ends with SQLITE_DONE.
  struct TCase {
    const char* SQL;
    TCommandType Type;
    int32_t Rows;
    int32_t Step;
  };
  // clang-format off
  const TCase cases[] = {
      {"SELECT 1;   ", ctCursor, 0, SQLITE_ROW},
      {"UPDATE t SET a = 1; SELECT * FROM t", ctCursor, 2, SQLITE_ROW},
      {"SELECT * FROM t; UPDATE t SET a = 2", ctStatement, 2, SQLITE_DONE},
      {"-- note", ctStatement, 0, SQLITE_DONE},
      {"  -- note", ctStatement, 0, SQLITE_DONE},
      {"  /* note */  ", ctStatement, 0, SQLITE_DONE},
      {"PRAGMA table_info(t)", ctCursor, 0, SQLITE_ROW},
  };
  // clang-format on
  for (const TCase& t : cases) {
    auto cmd = Command(*c, t.SQL);
    cmd->Prepare();
    cmd->Execute();
    EXPECT_EQ(cmd->CommandType, t.Type) << t.SQL;
    EXPECT_EQ(cmd->GetRowsAffected(), t.Rows) << t.SQL;
    EXPECT_EQ(cmd->GetLastStepResult(), t.Step) << t.SQL;
    cmd->Unprepare();
  }
  struct TTypeCase {
    const char* SQL;
    TParsedSQLType Type;
  };
  const TTypeCase types[] = {{"PRAGMA table_info(t)", qtCursor},
                             {"PRAGMA user_version", qtUnknown},
                             {"select 1", qtSelect},
                             {"WITH x AS (SELECT 1) SELECT * FROM x", qtSelect},
                             {"insert into t values(1)", qtInsert},
                             {"delete from t", qtDelete}};
  for (const TTypeCase& t : types) EXPECT_EQ(Command(*c, t.SQL)->GetSQLType(), t.Type) << t.SQL;
}

TEST_F(LiteConnect, PreparedTextRunsEveryStatementOnEachExecution) {
  auto c = Make(File("twice.db"));
  c->Connect("");
  c->ExecSQL("CREATE TABLE t(a)");
  auto cmd = Command(*c, "INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)");
  cmd->Prepare();
  cmd->Execute();
  // Sets the command back so that the second run starts at the first statement again. The expected
  // order 1,2,1,2 would show a run that repeated only the last statement.
  cmd->SetCursorState(csPrepared);
  cmd->Execute();
  cmd->Unprepare();
  EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "4");
  EXPECT_EQ(Scalar(*c, "SELECT group_concat(a) FROM t"), "1,2,1,2");
}

// A binder that refuses a row's values stops the command before its first step: nothing runs,
// nothing is counted, the batch event is not raised, and the next execution that binds runs
// as usual. A refusal after a step (the second statement of a text) raises instead.
class TRefusingBinder : public TSQLiteParamBinder {
 public:
  // Binds the number of the call as the value, so the rows in the table tell which calls were
  // accepted.
  bool BindRow(TSQLiteCommand&, sqlite3_stmt* Statement, int32_t, int32_t, int32_t) override {
    // Counted before the refusal, so a refused call uses up its number: refusing call 2 leaves the
    // values 1 and 3.
    ++Calls;
    if (Calls == RefuseAt) return false;
    sqlite3_bind_int64(Statement, 1, Calls);
    return true;
  }
  int32_t BoundParamCount() const override { return 2; }
  int32_t Calls = 0;
  int32_t RefuseAt = 0;  // the call that refuses, 0 for none
};

TEST_F(LiteConnect, ARefusingBinderStopsTheCommandBeforeItsStep) {
  auto c = Make(File("refuse.db"));
  c->Connect("");
  c->ExecSQL("CREATE TABLE t(a)");
  TRefusingBinder binder;
  std::vector<bool> events;
  auto cmd = Command(*c, "INSERT INTO t VALUES(?)");
  cmd->ParamBinder = &binder;
  cmd->OnBatchExecuted = [&](bool Success) { events.push_back(Success); };
  cmd->Prepare();
  const uint64_t stamp = cmd->PrepareStamp;
  EXPECT_NE(stamp, 0u);
  cmd->Execute();  // binds 1
  binder.RefuseAt = 2;
  // The refusal is silent: no exception, only ValuesRefused and a row count of 0. Whoever executes
  // with a binder has to check the flag.
  cmd->Execute();
  EXPECT_TRUE(cmd->ValuesRefused);
  EXPECT_EQ(cmd->GetRowsAffected(), 0);
  EXPECT_EQ(Scalar(*c, "SELECT group_concat(a) FROM t"), "1");
  cmd->Execute();  // binds 3
  EXPECT_FALSE(cmd->ValuesRefused);
  EXPECT_EQ(cmd->GetRowsAffected(), 1);
  EXPECT_EQ(Scalar(*c, "SELECT group_concat(a) FROM t"), "1,3");
  // Three executions but two events, from the first and the third. The refused one raises none,
  // not even with false.
  EXPECT_EQ(events, (std::vector<bool>{true, true}));
  // Compiled again, the statement has a stamp of its own.
  cmd->Unprepare();
  cmd->Prepare();
  // The stamp grows with each compilation, so a stored stamp tells whether the statement is still
  // the same one.
  EXPECT_GT(cmd->PrepareStamp, stamp);
  cmd->Unprepare();

  auto two = Command(*c, "INSERT INTO t VALUES(?); INSERT INTO t VALUES(?)");
  TRefusingBinder second;
  // This binder has its own counter. Its first call binds 1 for the first statement, and its
  // second call refuses the second statement. By then the first insert has run and is not undone,
  // hence the third row with value 1 below.
  second.RefuseAt = 2;
  two->ParamBinder = &second;
  two->Prepare();
  EXPECT_THROW(two->Execute(), Exception);
  two->Unprepare();
  EXPECT_EQ(Scalar(*c, "SELECT group_concat(a) FROM t"), "1,3,1");
}

// ---------------------------------------------------------------------------------------------
// Parameters

TEST_F(LiteConnect, ParameterNamesAndPositions) {
  auto c = Make(File("params.db"));
  c->Connect("");
  {
    auto cmd = Command(*c, "SELECT :a, :a");
    // A name used twice is one parameter with two places: Params holds the value, ParamsInfo the
    // places. Setting 9 once therefore also fills the second column, which is column 1 here.
    EXPECT_EQ(cmd->Params.Count(), 1);
    EXPECT_EQ(cmd->ParamsInfo.Count(), 2);
    cmd->Params.GetItem(0)->SetDataType(fdtInt32);
    cmd->Params.GetItem(0)->SetValue(Variant(int32_t{9}));
    cmd->Prepare();
    cmd->Execute();
    EXPECT_EQ(sqlite3_column_int(cmd->GetStatement(), 1), 9);
  }
  {
    auto cmd = Command(*c, "SELECT ?, ?");
    ASSERT_EQ(cmd->Params.Count(), 2);
    // Unnamed parameters are named by their position, counted from 1, while GetItem counts from 0.
    EXPECT_EQ(cmd->Params.GetItem(0)->GetName(), "p1");
    EXPECT_EQ(cmd->Params.GetItem(1)->GetName(), "p2");
  }
  c->ExecSQL("CREATE TABLE t(a)");
  // Positions run on through the whole text, so the second statement's only placeholder takes item
  // 1 and does not start again at item 0.
  auto cmd = Command(*c, "INSERT INTO t VALUES(?); INSERT INTO t VALUES(?)");
  ASSERT_EQ(cmd->Params.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    cmd->Params.GetItem(i)->SetDataType(fdtString);
    cmd->Params.GetItem(i)->SetValue(Variant(std::string(i == 0 ? "first" : "second")));
  }
  cmd->Prepare();
  cmd->Execute();
  cmd->Unprepare();
  EXPECT_EQ(Scalar(*c, "SELECT group_concat(a, '|') FROM t"), "first|second");

  auto bad = Command(*c, "SELECT :x");
  // Command has already created :x from the text. Turning the automatic creation off and clearing
  // the list leaves a placeholder without a parameter. Prepare accepts that; the error comes from
  // Execute, when the value is to be bound.
  bad->AutoCreateParams = false;
  bad->SetSQL("SELECT :x");
  bad->ClearParams();
  bad->Prepare();
  try {
    bad->Execute();
    ADD_FAILURE() << "bound";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "Incorrect parameter.");
  }
}

TEST_F(LiteConnect, ValuesAreBoundByDataType) {
  auto c = Make(File("values.db"));
  c->Connect("");
  // The fraction is in nanoseconds: 250000000 is a quarter of a second and is written as ".25",
  // without the zeros at the end. The two last fields of the offset type are its hours and
  // minutes, written as "+02:00".
  TSQLTimeStamp ts{2024, 1, 31, 13, 5, 9, 250000000};
  TSQLTimeStampOffset tso{2024, 1, 31, 13, 5, 9, 250000000, 2, 0};
  struct TCase {
    const char* Label;
    uint16_t DataType;
    uint16_t SubType;
    Variant Value;
    const char* Expected;  // typeof || ':' || quote(value)
  };
  // Empty text and empty blobs must stay distinct from null. The largest uint64 does not fit
  // SQLite's signed 64-bit integer and goes in as text, so no digits are lost. The subtype fdtTime
  // cuts a timestamp down to its time.
  const TCase cases[] = {
      {"null", fdtInt32, 0, Variant::Null(), "null:NULL"},
      {"empty text", fdtString, 0, Variant(std::string()), "text:''"},
      {"empty blob", fdtBlob, 0, Variant::FromBytes(std::vector<uint8_t>{}), "blob:X''"},
      {"blob", fdtVarBytes, 0, Variant::FromBytes(std::vector<uint8_t>{1, 255}), "blob:X'01FF'"},
      {"true", fdtBoolean, 0, Variant(true), "integer:1"},
      {"uint64", fdtUInt64, 0, Variant(uint64_t{18446744073709551615ull}),
       "text:'18446744073709551615'"},
      {"int64", fdtInt64, 0, Variant(int64_t{1} << 40), "integer:1099511627776"},
      {"double", fdtFloat, 0, Variant(2.5), "real:2.5"},
      {"wide", fdtWideString, 0, Variant(std::u16string(u"\u00e9t\u00e9")),
       "text:'\xc3\xa9t\xc3\xa9'"},
      {"timestamp", fdtSQLTimeStamp, 0, VarSQLTimeStampCreate(ts), "text:'2024-01-31 13:05:09.25'"},
      {"time of a timestamp", fdtSQLTimeStamp, fdtTime, VarSQLTimeStampCreate(ts),
       "text:'13:05:09.25'"},
      {"offset", fdtSQLTimeStampOffset, 0, VarSQLTimeStampOffsetCreate(tso),
       "text:'2024-01-31 13:05:09.25 +02:00'"},
  };
  for (const TCase& t : cases) {
    // Shows the storage class next to the value, because 1 and '1' would look alike as plain text.
    // Both uses of :v share item 0.
    auto cmd = Command(*c, "SELECT typeof(:v) || ':' || quote(:v)");
    cmd->Params.GetItem(0)->SetDataType(t.DataType);
    cmd->Params.GetItem(0)->SetSubDataType(t.SubType);
    cmd->Params.GetItem(0)->SetValue(t.Value);
    cmd->Prepare();
    cmd->Execute();
    const unsigned char* p = sqlite3_column_text(cmd->GetStatement(), 0);
    EXPECT_EQ(std::string(p ? reinterpret_cast<const char*>(p) : ""), t.Expected) << t.Label;
  }
}

// The values a parameter binds as they stand (integers, doubles, UTF-8 text, blobs, null of
// their data type's kind) reach the engine as BindParam's conversions send them; values of
// another form still take the conversions.
class TBindProbe : public TSQLiteCommand {
 public:
  static Owned<TBindProbe> Create() { return Constructed(new TBindProbe()); }
  // typeof || ':' || quote of the value as the command binds it, or as BindParam does.
  std::string Echo(TParamDesc& Param, bool Converted) {
    TSQLite3API& api = GetSQLiteConnection()->GetAPI();
    // Echo leaves the statement on its row, and SQLite refuses to bind to a statement that has
    // been stepped and not reset. The reset therefore has to come before either kind of binding.
    api.sqlite3_reset(GetStatement());
    const Variant& value = Param.GetItemRef(0);
    // The converting path is told separately whether the value is null, and an unset Variant
    // counts as null too. The other path gets the whole parameter and works that out for itself.
    if (Converted)
      BindParam(1, Param.GetDataType(), Param.GetSubDataType(), value.IsEmpty() || value.IsNull(),
                value);
    else
      BindParamValue(1, Param, 0);
    if (api.sqlite3_step(GetStatement()) != SQLITE_ROW) return "no row";
    const unsigned char* p = api.sqlite3_column_text(GetStatement(), 0);
    return p ? reinterpret_cast<const char*>(p) : "NULL";
  }

 protected:
  TBindProbe() = default;
};

TEST_F(LiteConnect, PlainValuesBindAsTheConversionsWould) {
  auto c = Make(File("plain.db"));
  c->Connect("");
  auto probe = TBindProbe::Create();
  probe->SetConnection(c.get());
  // ?1 appears twice but is one placeholder, so a single bind at index 1 serves both.
  probe->SetSQL("SELECT typeof(?1) || ':' || quote(?1)");
  probe->Prepare();
  // The test holds a reference of its own from here on and gives it back in the last line.
  TBlob* blob = new TBlob();
  blob->SetAsBytes(std::vector<uint8_t>{0, 7, 255});
  struct TCase {
    uint16_t DataType;
    Variant Value;
    const char* Expected;
  };
  // A null Expected means that only the agreement of the two paths is checked, not the exact text.
  // Where the value's form differs from the data type, the type wins: the integer 3 in a float
  // parameter is stored as 3.0, the integer 5 in a string parameter as '5', and the integer 2 in a
  // boolean one as 1.
  const TCase cases[] = {
      {fdtInt32, Variant(int32_t{-7}), "integer:-7"},
      {fdtInt64, Variant(int64_t{1} << 40), "integer:1099511627776"},
      {fdtUInt32, Variant(int64_t{4294967295}), "integer:4294967295"},
      {fdtInt16, Variant(int32_t{INT32_MIN}), "integer:-2147483648"},
      {fdtInt64, Variant(2.5), nullptr},  // a double into an integer type: converted
      {fdtInt32, Variant("12"), "integer:12"},
      {fdtFloat, Variant(0.1), "real:0.1"},
      {fdtBCD, Variant(2.25), "real:2.25"},
      {fdtFloat, Variant(int64_t{3}), "real:3.0"},
      {fdtString, Variant("a\xe2\x82\xac"), "text:'a\xe2\x82\xac'"},
      {fdtWideString, Variant("x"), "text:'x'"},
      {fdtMemo, Variant(std::u16string(u"\u00e9")), "text:'\xc3\xa9'"},
      {fdtString, Variant(int64_t{5}), "text:'5'"},
      {fdtString, Variant(2.5), "text:'2.5'"},
      {fdtBoolean, Variant(int32_t{2}), "integer:1"},
      {fdtVarBytes, Variant::FromBytes(std::vector<uint8_t>{1, 255}), "blob:X'01FF'"},
      {fdtString, Variant::Null(), "null:NULL"},
      {fdtInt32, Variant(), "null:NULL"},
      // Edge values and the types whose values are always converted.
      {fdtInt64, Variant(INT64_MIN), "integer:-9223372036854775808"},
      {fdtInt64, Variant(INT64_MAX), "integer:9223372036854775807"},
      {fdtUInt32, Variant(uint32_t{4294967295}), "integer:4294967295"},
      {fdtFloat, Variant(std::numeric_limits<double>::quiet_NaN()), nullptr},
      {fdtFloat, Variant(-std::numeric_limits<double>::infinity()), nullptr},
      {fdtCurrency, Variant(1.5), "real:1.5"},
      {fdtFMTBCD, Variant(int64_t{7}), "real:7.0"},
      {fdtBoolean, Variant(true), "integer:1"},
      {fdtBoolean, Variant(false), "integer:0"},
      {fdtDateTime, Variant::FromDate(45000.5), nullptr},
      {fdtDate, Variant(45000.0), nullptr},
      {fdtSQLTimeStamp, Variant::FromDate(45000.25), nullptr},
      {fdtGuid, Variant("{00000000-0000-0000-0000-000000000001}"),
       "text:'{00000000-0000-0000-0000-000000000001}'"},
      {fdtString, Variant(""), "text:''"},
      {fdtExtString, Variant("e"), "text:'e'"},
      {fdtWideMemo, Variant::FromUString(u"\u00e9"), "text:'\xc3\xa9'"},
      {fdtBytes, Variant("ab"), nullptr},
      {fdtVarBytes, Variant::FromBytes(std::vector<uint8_t>{}), "blob:X''"},
      {fdtBlob, Variant::Null(), "null:NULL"},
  };
  for (const TCase& t : cases) {
    // A new parameter for each case, so that no type or value is carried over from the one before.
    Owned<TParamDesc> param = TSQLiteParamDesc::Create();
    param->SetDataType(t.DataType);
    param->SetValue(t.Value);
    const std::string plain = probe->Echo(*param, false);
    EXPECT_EQ(plain, probe->Echo(*param, true)) << t.DataType;
    if (t.Expected) {
      EXPECT_EQ(plain, t.Expected) << t.DataType;
    }
  }
  // A blob object, bound without a copy on both paths.
  Owned<TParamDesc> param = TSQLiteParamDesc::Create();
  param->SetDataType(fdtBlob);
  param->SetItemObject(0, blob);
  EXPECT_EQ(probe->Echo(*param, false), "blob:X'0007FF'");
  EXPECT_EQ(probe->Echo(*param, true), "blob:X'0007FF'");
  // The statement's hold on the blob ends here, and the parameter's in the next step. Only the
  // test's own reference is then left, so the count must be 1.
  probe->Unprepare();
  // The parameter lets its reference go before the count is read.
  param->SetItemObject(0, nullptr);
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();
}

TEST_F(LiteConnect, BlobBoundWithoutCopyIsHeldUntilReset) {
  auto c = Make(File("blob.db"));
  c->Connect("");
  auto cmd = Command(*c, "SELECT hex(:b)");
  TBlob* blob = new TBlob();
  const std::vector<uint8_t> bytes(300, 0xAB);
  blob->SetAsBytes(bytes);
  TParamDesc* param = cmd->Params.GetItem(0);
  param->SetDataType(fdtBlob);
  param->SetItemObject(0, blob);
  // This is 2. While the statement is bound the count is 3, it falls to 2 when the parameter lets
  // go, and Unprepare brings it down to 1, which is held - 1.
  const int32_t held = blob->RefCount();  // ours and the parameter's
  cmd->Prepare();
  cmd->Execute();
  // The statement holds its own reference while the bytes are bound without a copy, so the
  // parameter may let the blob go meanwhile.
  EXPECT_EQ(blob->RefCount(), held + 1);
  param->SetItemObject(0, nullptr);
  // Read after the parameter has dropped the blob: 300 bytes must still come out as 600 hex
  // digits.
  const unsigned char* p = sqlite3_column_text(cmd->GetStatement(), 0);
  ASSERT_NE(p, nullptr);
  std::string hex;
  for (int i = 0; i < 300; ++i) hex += "AB";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p)), hex);
  cmd->Unprepare();
  EXPECT_EQ(blob->RefCount(), held - 1);
  blob->Release();
}

// ---------------------------------------------------------------------------------------------
// Busy database and row ids

TEST_F(LiteConnect, BusyRetriesFollowTheTimeout) {
  const std::string path = File("busy.db");
  auto holder = Make(path);
  holder->Connect("");
  holder->ExecSQL("CREATE TABLE t(a)");
  struct TCase {
    int32_t Timeout;
    int64_t MinMs, MaxMs;
  };
  // The timeout is in seconds, the bounds are in milliseconds. With 0 the error has to come at
  // once; with 2 the engine has to keep trying for about two seconds. The wide upper bounds leave
  // room for a slow machine.
  const TCase cases[] = {{0, 0, 500}, {2, 1900, 6000}};
  std::vector<Owned<TConnectLiteConnection>> waiting;
  for (const TCase& t : cases) {
    waiting.push_back(Make(path, false));
    waiting.back()->BusyTimeout = t.Timeout;
    // Both connect before the lock is taken, since a connect reads from the database and would
    // itself run into the lock.
    waiting.back()->Connect("");
  }
  // An exclusive transaction shuts out readers too in the default journal mode, so even the SELECT
  // below gets 5, SQLITE_BUSY.
  holder->ExecSQL("BEGIN EXCLUSIVE");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& t = cases[i];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorCodeOf([&] { waiting[i]->ExecSQL("SELECT * FROM t"); }), 5) << t.Timeout;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_GE(ms, t.MinMs);
    EXPECT_LE(ms, t.MaxMs);
  }
  Owned<TConnectLiteConnection>& waiter = waiting.back();
  // The lock goes away after 300 ms, well within the waiter's two seconds, so the insert has to
  // succeed on a later try. The thread uses only the holder's connection while this thread uses
  // the waiter's.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder->ExecSQL("COMMIT");
  });
  EXPECT_NO_THROW(waiter->ExecSQL("INSERT INTO t VALUES(1)"));
  // A std::thread must be joined before it is destroyed, and the holder has to outlive the COMMIT
  // that runs there.
  release.join();
}

TEST_F(LiteConnect, LastInsertIdKeeps64Bits) {
  auto c = Make(File("rowid.db"));
  c->Connect("");
  c->ExecSQL("CREATE TABLE t(a)");
  // The row id is 2 to the power of 40. Its low 32 bits are all zero, so an id cut to 32 bits
  // would come back as 0.
  auto cmd = Command(*c, "INSERT INTO t(rowid, a) VALUES(1099511627776, 1)");
  cmd->Prepare();
  cmd->Execute();
  Variant id;
  ASSERT_TRUE(cmd->GetProp(prLastInsertId, id));
  EXPECT_EQ(id.AsInt64(), int64_t{1099511627776});
  auto sel = Command(*c, "SELECT * FROM t");
  sel->Prepare();
  sel->Execute();
  // The engine still remembers the id of the earlier insert, but a command that inserted nothing
  // has to report 0.
  ASSERT_TRUE(sel->GetProp(prLastInsertId, id));
  EXPECT_EQ(id.AsInt64(), 0);
}

// ---------------------------------------------------------------------------------------------
// Transactions

TEST_F(LiteConnect, TransactionStatements) {
  const std::string path = File("tx.db");
  auto c = Make(path, true, true);
  c->Connect("");
  c->ExecSQL("CREATE TABLE t(a)");
  TQVTransaction& tx = c->GetInternalTransaction();
  struct TCase {
    TQVIsolationLevel Level;
    const char* Sent;
  };
  // DEFERRED takes no lock until the first access, while IMMEDIATE reserves the right to write at
  // the start. The two stricter levels therefore meet a competing writer at StartTransaction and
  // not in the middle of their work.
  const TCase cases[] = {{ilReadUnCommitted, "prepare BEGIN DEFERRED\n"},
                         {ilReadCommitted, "prepare BEGIN DEFERRED\n"},
                         {ilSnapshot, "prepare BEGIN IMMEDIATE\n"},
                         {ilIsolated, "prepare BEGIN IMMEDIATE\n"}};
  for (const TCase& t : cases) {
    tx.IsolationLevel = t.Level;
    ClearStubLog();
    tx.StartTransaction();
    EXPECT_NE(StubLog().find(t.Sent), std::string::npos);
    EXPECT_TRUE(tx.DetectInTransaction());
    // Ends the transaction so that the next level can start its own.
    tx.Rollback();
    EXPECT_FALSE(tx.DetectInTransaction());
  }
  tx.IsolationLevel = ilCustom;
  ClearStubLog();
  try {
    tx.StartTransaction();
    ADD_FAILURE() << "started";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "Unsupported transaction isolation level");
  }
  // The level is checked before anything is sent, so a refused start leaves no trace in the
  // engine.
  EXPECT_EQ(StubLog(), "");
  try {
    tx.Commit();
    ADD_FAILURE() << "committed";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "Can't perform operation on inactive transaction");
  }
  // A transaction opened by plain SQL is detected as well, although tx did not start it.
  c->ExecSQL("BEGIN");
  EXPECT_TRUE(tx.DetectInTransaction());
  c->ExecSQL("COMMIT");
  EXPECT_FALSE(tx.DetectInTransaction());

  tx.IsolationLevel = ilReadCommitted;
  tx.StartTransaction();
  // The blank in this name and the double quote in the one below would break the statement if the
  // names were not quoted as identifiers.
  tx.Savepoint("my sp");
  c->ExecSQL("INSERT INTO t VALUES(1)");
  // Rolling back to a savepoint undoes the insert but keeps the savepoint itself, so it can still
  // be released afterwards. The commit then writes no row, and the reader counts 0.
  tx.RollbackToSavepoint("my sp");
  tx.ReleaseSavepoint("my sp");
  tx.Savepoint("q\"uote");
  tx.ReleaseSavepoint("q\"uote");
  tx.Commit();
  auto reader = Make(path, false);  // the built-in engine reads the client library's file
  reader->Connect("");
  EXPECT_EQ(Scalar(*reader, "SELECT count(*) FROM t"), "0");
}

TEST_F(LiteConnect, RefusedCommitStaysActiveUntilTheReaderEnds) {
  const std::string path = File("commit.db");
  auto c = Make(path);
  // Without a wait, the refused commit below returns at once.
  c->BusyTimeout = 0;
  c->Connect("");
  c->ExecSQL("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
  auto reader = Make(path, false);
  reader->Connect("");
  auto read = Command(*reader, "SELECT * FROM t");
  read->Prepare();
  read->Execute();  // holds a shared lock while on its row
  TQVTransaction& tx = c->GetInternalTransaction();
  tx.StartTransaction();
  // The insert can go ahead beside a reader, because it only reserves the write. The commit needs
  // the file to itself and gets SQLITE_BUSY while the reader stands on its row.
  c->ExecSQL("INSERT INTO t VALUES(2)");
  EXPECT_EQ(ErrorCodeOf([&] { tx.Commit(); }) & 0xFF, 5);
  // A refused commit must not be taken for the end of the transaction. It stays active with its
  // changes, so the same Commit succeeds once the reader has let go, and both rows are there.
  EXPECT_TRUE(tx.GetInTransaction());
  read->Unprepare();
  tx.Commit();
  EXPECT_FALSE(tx.GetInTransaction());
  EXPECT_EQ(Scalar(*reader, "SELECT count(*) FROM t"), "2");
}

// ---------------------------------------------------------------------------------------------
// Disconnecting

TEST_F(LiteConnect, SharedConnectionLeavesTheOwnerWorking) {
  auto owner = Make(File("share.db"));
  owner->Connect("");
  owner->ExecSQL("CREATE TABLE t(a)");
  auto shared = Make(File("other.db"));
  // Takes over the owner's handle in place of opening other.db, so the insert below goes into the
  // owner's table.
  shared->AssignConnect(owner.get());
  EXPECT_TRUE(shared->GetConnected());
  EXPECT_EQ(shared->GetAPI().Handle, owner->GetAPI().Handle);
  shared->ExecSQL("INSERT INTO t VALUES(1)");
  auto pending = Command(*shared, "SELECT * FROM t");
  pending->Prepare();
  // Ends the command prepared through this connection, but leaves the handle open, since it
  // belongs to the owner. Only the owner's Disconnect closes it.
  shared->Disconnect();
  EXPECT_FALSE(pending->GetPrepared());
  EXPECT_EQ(Scalar(*owner, "SELECT count(*) FROM t"), "1");
  owner->Disconnect();
  EXPECT_EQ(owner->GetAPI().Handle, nullptr);
}

TEST_F(LiteConnect, DisconnectFinalizesPreparedCommandsAndFreesTheLock) {
  const std::string path = File("lock.db");
  auto c = Make(path);
  c->Connect("");
  c->ExecSQL("CREATE TABLE t(a); INSERT INTO t VALUES(1)");
  auto cmd = Command(*c, "SELECT * FROM t");
  cmd->Prepare();
  cmd->Execute();  // on its row: a shared lock
  c->Disconnect();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetAPI().Handle, nullptr);
  EXPECT_FALSE(cmd->GetPrepared());
  // A plain SQLite handle, independent of the connection classes. Its exclusive transaction can
  // begin only if the disconnect left no lock behind, and with no busy timeout set it would fail
  // at once.
  sqlite3* peer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &peer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(peer, "BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(peer);
  c->Connect("");
  // The same object must be able to connect again, and the row from before the disconnect is still
  // there.
  EXPECT_EQ(Scalar(*c, "SELECT count(*) FROM t"), "1");
}

TEST_F(LiteConnect, CommandFailures) {
  auto c = Make(File("fail.db"));
  auto none = Command(*c, "SELECT 1");
  // Command has set the connection, so it is taken away again. This is checked first, before the
  // connection is even open.
  none->SetConnection(nullptr);
  try {
    none->Prepare();
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "Connection is not defined");
  }
  c->Connect("");
  // A text of blanks is refused at Prepare, unlike a text that holds just a comment, which runs
  // and does nothing.
  auto blank = Command(*c, "   ");
  try {
    blank->Prepare();
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "No SQL statement provided");
  }
  auto second = Command(*c, "SELECT 1; SELECT * FROM nowhere");
  // Prepare compiles only the first statement, so the missing table goes unnoticed until Execute
  // reaches the second one. The error, 1 for SQLITE_ERROR, also leaves the command unprepared, and
  // it has to be prepared again before use.
  second->Prepare();
  EXPECT_EQ(ErrorCodeOf([&] { second->Execute(); }), 1);
  EXPECT_FALSE(second->GetPrepared());
  std::string sql;
  // SQLite has no stored procedures, so asking for a call to one raises an exception.
  EXPECT_THROW(second->CreateProcCall(sql, "p", false, false), Exception);
}

}  // namespace
}  // namespace tvx::test

namespace tvx::test {
namespace {

TEST_F(LiteConnect, FailedCloseKeepsTheHandleOpen) {
  auto c = Make(File("close.db"));
  c->Connect("");
  // A statement the connection does not know of keeps the close from succeeding.
  sqlite3_stmt* stray = nullptr;
  // Compiled directly on the handle, so Disconnect can't finalize it. SQLite refuses to close a
  // handle with a live statement and answers 5, SQLITE_BUSY.
  ASSERT_EQ(sqlite3_prepare_v2(c->GetAPI().Handle, "SELECT 1", -1, &stray, nullptr), SQLITE_OK);
  EXPECT_EQ(ErrorCodeOf([&] { c->Disconnect(); }), 5);
  // After the refused close the connection must keep its handle and go on working. Dropping the
  // handle would leave it open with no way to close it later; this way a second Disconnect
  // succeeds once the statement is gone.
  EXPECT_TRUE(c->GetConnected());
  ASSERT_NE(c->GetAPI().Handle, nullptr);
  EXPECT_EQ(Scalar(*c, "SELECT 2"), "2");
  sqlite3_finalize(stray);
  c->Disconnect();
  EXPECT_FALSE(c->GetConnected());
  EXPECT_EQ(c->GetAPI().Handle, nullptr);
}

TEST_F(LiteConnect, OperationsOfAnOpenDatabase) {
  auto c = Make(File("ops.db"));
  c->Connect("");
  EXPECT_NO_THROW(c->Ping());
  EXPECT_EQ(c->IsDatabaseReadOnly(""), 0);
  // -1 stands for a name that no attached database has, which keeps it apart from 0 for a writable
  // one.
  EXPECT_EQ(c->IsDatabaseReadOnly("nosuch"), -1);
  EXPECT_NO_THROW(c->ReleaseDatabaseMemory());
  // In direct mode the missing algorithm is what gets reported. The client library below has no
  // encryption, and there the call fails with the message for that.
  c->EncryptionAlgorithm = leDefault;
  try {
    c->EncryptDatabase("new");
    ADD_FAILURE() << "encrypted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "Encryption algorithm not specified");
  }
  auto client = Make(File("ops2.db"), true, true);
  client->Connect("");
  try {
    client->EncryptDatabase("new");
    ADD_FAILURE() << "encrypted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, LiteConsts::SEncryptionNotSupported.Default);
  }
  // Unlike a key that fails during connect, this failure leaves the connection open.
  EXPECT_TRUE(client->GetConnected());
}

}  // namespace
}  // namespace tvx::test
