// The connection's journal mode and the command's multi-statement texts and parameter values,
// read back by Debian's sqlite3 shell and Python's sqlite3 module.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "access/AccessFakes.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteCommand.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

// Gives what the command printed to stdout, without the newlines at its end. A pipe that can't be
// opened gives an empty string, just like a command that prints nothing, and the exit status is
// not passed on, so callers judge by the text alone.
std::string RunShell(const std::string& Command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(Command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class TCrossLiteConnection : public TSQLiteConnection {
 public:
  static Owned<TCrossLiteConnection> Create() { return Constructed(new TCrossLiteConnection()); }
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
  TCrossLiteConnection() = default;
};

class LiteConnectCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart the files of tests that run at the same time in
    // separate processes.
    Path = (fs::temp_directory_path() /
            ("tvx_lite_cross_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
               .string();
    fs::remove(Path);
  }
  void TearDown() override {
    // SQLite may leave these three files beside the database; removing one that does not exist is
    // no error.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(Path + suffix);
  }
  std::string Path;
};

TEST_F(LiteConnectCrosscheck, ShellReadsTheJournalMode) {
  // The shell's "command -v" prints where it found the program and prints nothing when there is
  // none.
  if (RunShell("command -v sqlite3").empty()) GTEST_SKIP() << "sqlite3 shell missing";
  auto c = TCrossLiteConnection::Create();
  c->Database = Path;
  c->ForceCreateDatabase = true;
  // WAL mode is recorded in the database file itself, so another process still sees it after this
  // connection has closed.
  c->JournalMode = jmWAL;
  c->Connect("");
  c->ExecSQL("CREATE TABLE t(a)");
  c->Disconnect();
  EXPECT_EQ(RunShell("sqlite3 '" + Path + "' 'PRAGMA journal_mode'"), "wal");
}

TEST_F(LiteConnectCrosscheck, PythonReadsWhatTheCommandWrote) {
  if (RunShell("python3 -c 'import sqlite3; print(1)'") != "1")
    GTEST_SKIP() << "python3 with sqlite3 missing";
  auto c = TCrossLiteConnection::Create();
  c->Database = Path;
  c->ForceCreateDatabase = true;
  c->Connect("");
  c->ExecSQL("CREATE TABLE t(a)");
  Owned<TQVCommand> cmd = c->GetCommandClass().Create();
  cmd->SetConnection(c.get());
  cmd->SetSQL("INSERT INTO t VALUES(?); INSERT INTO t VALUES(?)");
  ASSERT_EQ(cmd->Params.Count(), 2);
  cmd->Params.GetItem(0)->SetDataType(fdtString);
  // An empty string has to arrive as text of length 0, not as null.
  cmd->Params.GetItem(0)->SetValue(Variant(std::string()));
  cmd->Params.GetItem(1)->SetDataType(fdtBlob);
  cmd->Params.GetItem(1)->SetValue(Variant::FromBytes(std::vector<uint8_t>{0, 1, 2}));
  cmd->Prepare();
  cmd->Execute();
  // Back in the prepared state, the command runs both inserts again with the same values, which
  // gives rows 3 and 4.
  cmd->SetCursorState(csPrepared);
  cmd->Execute();
  cmd->Unprepare();
  c->Disconnect();
  // The shell gets the script in double quotes, so the script itself uses single quotes. Each row
  // becomes type, length and hex: the bytes 0, 1, 2 read "blob,3,000102" and the empty string
  // reads "text,0,".
  const std::string script =
      "import sqlite3; d = sqlite3.connect('" + Path +
      "'); print(';'.join('%s,%d,%s' % (r[0], r[1], r[2]) for r in d.execute("
      "'SELECT typeof(a), length(a), hex(a) FROM t ORDER BY rowid')))";
  EXPECT_EQ(RunShell("python3 -c \"" + script + "\""),
            "text,0,;blob,3,000102;text,0,;blob,3,000102");
}

}  // namespace
}  // namespace tvx::test
