// The backup and the loader against independent tools: a Debian Python process that holds the
// source locked or reads what the loader committed, and the sqlite3 shell's integrity check and
// digest of the copy.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sqlite/LiteBackup.h"
#include "sqlite/LiteError.h"
#include "sqlite/LiteRecordSet.h"
#include "tests/common/TestTools.h"
#include "tests/sqlite/LiteTestDbConnection.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

using TCrossConnection = TLiteDbConnection;

// A Python process that holds an exclusive lock on a database for Seconds, started and
// waited for by the object.
class TLockHolder {
 public:
  TLockHolder(const std::string& Python, const std::string& Path, double Seconds) {
    const std::string code =
        "import sqlite3, sys, time\n"
        "d = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "d.execute('BEGIN EXCLUSIVE')\n"
        "print('locked', flush=True)\n"
        "time.sleep(float(sys.argv[2]))\n"
        "d.execute('COMMIT')\n";
    FPipe = ::popen((Python + " -c " + ShellQuote(code) + " " + ShellQuote(Path) + " " +
                     std::to_string(Seconds))
                        .c_str(),
                    "r");
    char line[32] = {};
    Locked = FPipe && std::fgets(line, sizeof line, FPipe) && std::string(line) == "locked\n";
  }
  ~TLockHolder() {
    if (FPipe) ::pclose(FPipe);
  }
  TLockHolder(const TLockHolder&) = delete;
  TLockHolder& operator=(const TLockHolder&) = delete;

  bool Locked = false;

 private:
  FILE* FPipe = nullptr;
};

class LiteBackupCrosscheck : public ::testing::Test {
 protected:
  void SetUp() override {
    Python = DebianPython();
    if (Python.empty()) GTEST_SKIP() << "Debian's python3 is missing";
    SourcePath = TempDbPath("tvx_litebackupx", "_src");
    DestPath = TempDbPath("tvx_litebackupx", "_dst");
    Src = Open(SourcePath);
    Dst = Open(DestPath);
    Src->ExecSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB, s TEXT)");
    Src->ExecSQL(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO t (b, s) SELECT randomblob(500), 'row ' || i FROM n");
  }
  void TearDown() override {
    for (auto* c : {Src.get(), Dst.get()})
      if (c && c->Connected) c->Disconnect();
    fs::remove(SourcePath);
    fs::remove(DestPath);
  }
  static Owned<TCrossConnection> Open(const std::string& Path) {
    return OpenDbConnection(Path, true, 0);
  }
  std::string Shell(const std::string& Path, const std::string& Command) {
    const TCommandResult r =
        RunCommand("sqlite3 " + ShellQuote(Path) + " " + ShellQuote(Command) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
  }

  std::string Python, SourcePath, DestPath;
  Owned<TCrossConnection> Src, Dst;
};

TEST_F(LiteBackupCrosscheck, CopyIsIntactAndEqual) {
  if (!HaveTool("sqlite3")) GTEST_SKIP() << "the sqlite3 shell is missing";
  TSQLiteBackup backup(Src.get(), Dst.get());
  backup.PagesPerStep = 7;
  int steps = 0;
  backup.OnProgress = [&](int32_t, int32_t) { ++steps; };
  backup.Backup();
  EXPECT_GT(steps, 1);
  Dst->Disconnect();
  Src->Disconnect();
  EXPECT_EQ(Shell(DestPath, "PRAGMA integrity_check"), "ok\n");
  const std::string digest = Shell(SourcePath, ".sha3sum");
  EXPECT_EQ(digest.size(), 57u) << digest;
  EXPECT_EQ(Shell(DestPath, ".sha3sum"), digest);
}

TEST_F(LiteBackupCrosscheck, LockedSource) {
  struct TCase {
    bool Wait;
    int32_t Timeout;
    double HeldSeconds;
    bool Succeeds;
  };
  const TCase cases[] = {
      {false, 250, 2.0, false},  // fails at once
      {true, 10000, 0.6, true},  // retried until the lock is gone
      {true, 300, 3.0, false},   // retried up to the timeout, then fails
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Wait) + "/" + std::to_string(c.Timeout));
    TLockHolder holder(Python, SourcePath, c.HeldSeconds);
    ASSERT_TRUE(holder.Locked);
    TSQLiteBackup backup(Src.get(), Dst.get());
    backup.WaitWhenLocked = c.Wait;
    backup.WaitDelay = 50;
    backup.WaitTimeout = c.Timeout;
    const auto start = std::chrono::steady_clock::now();
    if (c.Succeeds) {
      EXPECT_NO_THROW(backup.Backup());
      continue;
    }
    try {
      backup.Backup();
      ADD_FAILURE() << "the backup passed over a locked source";
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_BUSY) << e.Message;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    // Retrying means at least the timeout went by; without waiting it stops before the lock
    // is given up.
    if (c.Wait)
      EXPECT_GE(waited, c.Timeout);
    else
      EXPECT_LT(waited, 1500);
  }
}

TEST_F(LiteBackupCrosscheck, PythonSeesTheLoadersCommits) {
  Src->ExecSQL("CREATE TABLE l (a INTEGER, b TEXT)");
  Owned<TQVLoader> loader = Src->GetLoaderClass().Create();
  loader->SetConnection(Src.get());
  loader->TableName = "l";
  loader->CreateColumnsFromTable();
  loader->SetProp(prAutoCommit, Variant(true));
  loader->SetProp(prAutoCommitRowCount, Variant(100));
  const auto count = [&] {
    const TCommandResult r =
        RunCommand(Python + " -c " +
                   ShellQuote("import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("
                              "'SELECT count(*) FROM l').fetchone()[0])") +
                   " " + ShellQuote(SourcePath) + " 2>&1");
    return r.Output;
  };
  std::string seen;
  loader->Prepare();
  for (int32_t row = 1; row <= 250; ++row) {
    loader->PutColumnData(0, row, Variant(row));
    if (row == 101 || row == 201) seen += count();
    loader->PutColumnData(1, row, Variant(std::string("x")));
  }
  loader->Flush();
  loader->Finish();
  seen += count();
  EXPECT_EQ(seen, "100\n200\n250\n");
}

}  // namespace
}  // namespace tvx::test
