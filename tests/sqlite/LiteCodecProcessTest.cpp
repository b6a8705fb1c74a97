// The page codec across processes: a writer or a re-encryption killed with SIGKILL at random
// points leaves a file that opens with a key it was given, with every reported commit; and
// re-encryption skips the lock page when the file reaches past the pending byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "sqlite/LiteCodec.h"
#include "sqlite/engine/LiteGlue.h"

namespace fs = std::filesystem;
using namespace tvx;

namespace {

sqlite3* OpenKeyed(const std::string& Path, const std::string& Key) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    return db;
  }
  LiteGlueCodecAttach(db, 0, Key.data(), static_cast<int>(Key.size()), leAES256);
  return db;
}

std::string Scalar(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(Db, Sql, -1, &stmt, nullptr) != SQLITE_OK) return "error";
  std::string out = "error";
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt, 0);
    out = t ? reinterpret_cast<const char*>(t) : "NULL";
  }
  sqlite3_finalize(stmt);
  return out;
}

class LiteCodecProcess : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    LiteCodecRegister();
    Dir = fs::temp_directory_path() / ("tvx-codec-p-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Path = (Dir / "k.db").string();
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Runs Body in a child that reports 32-bit values through a pipe, kills it after a random
  // delay after its first report and returns the last value it reported (-1 for none).
  int64_t RunAndKill(std::mt19937& Rng, const std::function<void(int)>& Body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      Body(fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    // Killed only after its first report, so every round makes progress, then at random.
    int64_t last = -1;
    int32_t value;
    if (::read(fds[0], &value, sizeof(value)) == sizeof(value)) last = value;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + Rng() % 60));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << WEXITSTATUS(status);
    while (::read(fds[0], &value, sizeof(value)) == sizeof(value)) last = value;
    ::close(fds[0]);
    return last;
  }

  fs::path Dir;
  std::string Path;
};

TEST_P(LiteCodecProcess, KilledWriterLosesNoReportedCommit) {
  std::mt19937 rng(7);
  {
    sqlite3* db = OpenKeyed(Path, "key");
    ASSERT_EQ(sqlite3_exec(db, (std::string("PRAGMA journal_mode=") + GetParam()).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close_v2(db);
  }
  int64_t committed = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int64_t start = committed;
    const int64_t last = RunAndKill(rng, [&](int Out) {
      sqlite3* db = OpenKeyed(Path, "key");
      sqlite3_exec(db, "PRAGMA cache_size=10", nullptr, nullptr, nullptr);
      for (int32_t id = static_cast<int32_t>(start) + 1;; ++id) {
        const std::string sql = "BEGIN; INSERT INTO t VALUES(" + std::to_string(id) +
                                ", hex(randomblob(300))); COMMIT;";
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(3);
        if (::write(Out, &id, sizeof(id)) != sizeof(id)) ::_exit(4);
      }
    });
    sqlite3* db = OpenKeyed(Path, "key");
    EXPECT_EQ(Scalar(db, "PRAGMA integrity_check"), "ok");
    const int64_t rows = std::stoll(Scalar(db, "SELECT count(*) FROM t"));
    const int64_t top = std::stoll(Scalar(db, "SELECT coalesce(max(id), 0) FROM t"));
    sqlite3_close_v2(db);
    EXPECT_EQ(rows, top) << "ids are dense";
    EXPECT_GE(top, last);
    EXPECT_LE(top, last < 0 ? start + 1 : last + 1);
    committed = top;
  }
  EXPECT_GE(committed, 20);
}

TEST_P(LiteCodecProcess, KilledRekeyLeavesOneOfItsKeys) {
  std::mt19937 rng(11);
  const std::string keys[3] = {"first", "second", "third"};
  {
    sqlite3* db = OpenKeyed(Path, keys[0]);
    ASSERT_EQ(sqlite3_exec(db, (std::string("PRAGMA journal_mode=") + GetParam()).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                           "WHERE i < 600) INSERT INTO t(v) SELECT hex(randomblob(100)) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(db);
  }
  int current = 0;
  int64_t rekeys = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int from = current;
    const int64_t last = RunAndKill(rng, [&](int Out) {
      sqlite3* db = OpenKeyed(Path, keys[from]);
      sqlite3_exec(db, "PRAGMA cache_size=10", nullptr, nullptr, nullptr);
      for (int32_t n = 1;; ++n) {
        const std::string& next = keys[(from + n) % 3];
        if (sqlite3_rekey(db, next.data(), static_cast<int>(next.size())) != SQLITE_OK) {
          ::_exit(3);
        }
        if (::write(Out, &n, sizeof(n)) != sizeof(n)) ::_exit(4);
      }
    });
    int opened = -1;
    for (int k = 0; k < 3; ++k) {
      sqlite3* db = OpenKeyed(Path, keys[k]);
      if (Scalar(db, "PRAGMA integrity_check") == "ok" &&
          Scalar(db, "SELECT count(*) FROM t") == "600") {
        opened = k;
      }
      sqlite3_close_v2(db);
      if (opened >= 0) break;
    }
    ASSERT_GE(opened, 0) << "the file opens with no key";
    // The last reported re-encryption stands, or the one in progress.
    const int reported = static_cast<int>((from + (last < 0 ? 0 : last)) % 3);
    EXPECT_TRUE(opened == reported || opened == (reported + 1) % 3)
        << "opened " << opened << ", reported " << reported;
    rekeys += last < 0 ? 0 : last;
    current = opened;
  }
  EXPECT_GE(rekeys, 20);
}

INSTANTIATE_TEST_SUITE_P(Modes, LiteCodecProcess, ::testing::Values("DELETE", "WAL"));

TEST(LiteCodecLockPage, RekeySkipsTheLockPage) {
  LiteCodecRegister();
  const fs::path dir = fs::temp_directory_path() / ("tvx-codec-l-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "l.db").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The pending byte at 64 KiB puts the lock page at page 17 of 4096-byte pages.
    sqlite3_shutdown();
    sqlite3_test_control(SQLITE_TESTCTRL_PENDING_BYTE, 0x10000);
    sqlite3_initialize();
    sqlite3* db = OpenKeyed(path, "a");
    if (sqlite3_exec(db,
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                     "WHERE i < 400) INSERT INTO t(v) SELECT hex(randomblob(200)) FROM n;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      ::_exit(2);
    }
    if (std::stoi(Scalar(db, "PRAGMA page_count")) <= 17) ::_exit(3);
    if (sqlite3_rekey(db, "b", 1) != SQLITE_OK) ::_exit(4);
    sqlite3_close_v2(db);
    db = OpenKeyed(path, "b");
    const bool ok = Scalar(db, "PRAGMA integrity_check") == "ok" &&
                    Scalar(db, "SELECT count(*) FROM t") == "400";
    sqlite3_close_v2(db);
    ::_exit(ok ? 0 : 5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(dir);
}

}  // namespace
