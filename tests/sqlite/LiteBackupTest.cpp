// The online backup between two connections and the SQLite loader's intermediate commits, on
// database files of the built-in engine.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/LiteBackup.h"
#include "sqlite/LiteError.h"
#include "sqlite/LiteRecordSet.h"
#include "tests/common/TestTools.h"
#include "tests/sqlite/LiteTestDb.h"
#include "tests/sqlite/LiteTestDbConnection.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

using TBkConnection = TLiteDbConnection;

std::string TempPath(const char* Tag) { return TempDbPath("tvx_litebackup", Tag); }

class LiteBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    SourcePath = TempPath("src");
    DestPath = TempPath("dst");
    Src = Open(SourcePath);
    Dst = Open(DestPath);
  }
  void TearDown() override {
    for (auto* c : {Src.get(), Dst.get()})
      if (c && c->Connected) c->Disconnect();
    fs::remove(SourcePath);
    fs::remove(DestPath);
  }
  static Owned<TBkConnection> Open(const std::string& Path, bool Connect = true) {
    return OpenDbConnection(Path, Connect, 0);
  }
  // A source of exactly Pages pages.
  void FillSource(int32_t Pages) {
    Src->ExecSQL("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)");
    while (PageCount(SourcePath) < Pages)
      Src->ExecSQL("INSERT INTO t (b) VALUES (randomblob(3000))");
    ASSERT_EQ(PageCount(SourcePath), Pages);
  }
  static int32_t PageCount(const std::string& Path) {
    TDb db = OpenDb(Path);
    return std::stoi(Column(db.get(), "PRAGMA page_count")[0]);
  }
  static std::string Digest(const std::string& Path) {
    TDb db = OpenDb(Path);
    return Column(db.get(),
                  "SELECT group_concat(hex(b), '') FROM (SELECT b FROM t ORDER BY id)")[0];
  }

  std::string SourcePath, DestPath;
  Owned<TBkConnection> Src, Dst;
};

TEST_F(LiteBackup, StepsAndProgress) {
  FillSource(25);
  struct TCase {
    int32_t PagesPerStep;
    std::vector<std::pair<int32_t, int32_t>> Progress;
  };
  const TCase cases[] = {{-1, {}}, {10, {{25, 15}, {25, 5}}}, {25, {}}, {30, {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.PagesPerStep);
    Dst->ExecSQL("DROP TABLE IF EXISTS t");
    TSQLiteBackup backup(Src.get(), Dst.get());
    EXPECT_EQ(backup.SourceDatabase, "main");
    EXPECT_EQ(backup.WaitDelay, 250);
    backup.PagesPerStep = c.PagesPerStep;
    std::vector<std::pair<int32_t, int32_t>> progress;
    backup.OnProgress = [&](int32_t Count, int32_t Remaining) {
      progress.emplace_back(Count, Remaining);
    };
    backup.Backup();
    EXPECT_EQ(backup.Handle, nullptr);
    EXPECT_EQ(progress, c.Progress);
    EXPECT_EQ(PageCount(DestPath), 25);
    EXPECT_EQ(Digest(DestPath), Digest(SourcePath));
  }
  // Step by hand: -1 answers false at the first step.
  TSQLiteBackup backup(Src.get(), Dst.get());
  backup.Init();
  EXPECT_EQ(backup.PageCount(), 0);  // known after the first step
  EXPECT_FALSE(backup.Step());
  EXPECT_EQ(backup.PageCount(), 25);
  EXPECT_EQ(backup.Remaining(), 0);
  backup.Finish();
}

TEST_F(LiteBackup, RefusedPairs) {
  auto closed = Open(TempPath("closed"), false);
  auto client = Open(TempPath("client"), false);
  client->Direct = false;
  client->ClientLibrary = "libsqlite3.so.0";
  client->Connect("");
  struct TCase {
    TSQLiteConnection* Source;
    TSQLiteConnection* Destination;
    const char* Message;
  };
  const TCase cases[] = {
      {Src.get(), Src.get(), "Source and destination connections are equal"},
      {nullptr, Dst.get(), "Source connection is not connected"},
      {closed.get(), Dst.get(), "Source connection is not connected"},
      {closed.get(), closed.get(), "Source connection is not connected"},
      {Src.get(), nullptr, "Destination connection is not connected"},
      {Src.get(), closed.get(), "Destination connection is not connected"},
      {Src.get(), client.get(), "Source and destination connections use different SQLite engines"},
      {client.get(), Dst.get(), "Source and destination connections use different SQLite engines"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      TSQLiteBackup backup(c.Source, c.Destination);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
  }
  client->Disconnect();
  fs::remove(TempPath("client"));
  // A connection closed after the backup was made is refused at Init.
  TSQLiteBackup backup(Src.get(), Dst.get());
  Dst->Disconnect();
  EXPECT_EQ(MessageOf([&] { backup.Backup(); }), "Destination connection is not connected");
}

TEST_F(LiteBackup, EngineErrorsAndRelease) {
  FillSource(25);
  {
    // Init fails: the destination's handle holds the reason.
    TSQLiteBackup backup(Src.get(), Dst.get());
    backup.SourceDatabase = "nosuch";
    try {
      backup.Backup();
      ADD_FAILURE();
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode, SQLITE_ERROR);
      EXPECT_EQ(e.Message, "unknown database nosuch");
    }
  }
  // A step that fails leaves no handle behind: the destination closes cleanly afterwards.
  TDb other = OpenDb(DestPath);
  Exec(other.get(), "CREATE TABLE x (a); BEGIN EXCLUSIVE; INSERT INTO x VALUES (1)");
  {
    TSQLiteBackup backup(Src.get(), Dst.get());
    try {
      backup.Backup();
      ADD_FAILURE();
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode & 0xFF, SQLITE_BUSY) << e.Message;
    }
  }
  Exec(other.get(), "COMMIT");
  other.reset();
  Dst->Disconnect();
  EXPECT_FALSE(Dst->Connected);
}

// ---------------------------------------------------------------------------------------------
// Loader

class LiteLoader : public LiteBackup {
 protected:
  void SetUp() override {
    LiteBackup::SetUp();
    Src->ExecSQL("CREATE TABLE t (a INTEGER, b TEXT)");
  }
  Owned<TQVLoader> NewLoader(bool AutoCommit, int32_t Count) {
    Owned<TQVLoader> loader = Src->GetLoaderClass().Create();
    loader->SetConnection(Src.get());
    loader->TableName = "t";
    loader->CreateColumnsFromTable();
    EXPECT_TRUE(loader->SetProp(prAutoCommit, Variant(AutoCommit)));
    EXPECT_TRUE(loader->SetProp(prAutoCommitRowCount, Variant(Count)));
    return loader;
  }
};

TEST_F(LiteLoader, IntermediateCommits) {
  struct TCase {
    bool AutoCommit;
    int32_t Count;
    std::vector<std::string> Seen;  // committed rows once rows 51, 101 and 201 are put, at the end
  };
  const TCase cases[] = {
      {true, 100, {"0", "100", "200", "250"}},
      {true, 0, {"0", "0", "0", "250"}},
      {true, -5, {"0", "0", "0", "250"}},
      {false, 100, {"50", "100", "200", "250"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.AutoCommit) + "/" + std::to_string(c.Count));
    Src->ExecSQL("DELETE FROM t");
    Owned<TQVLoader> loader = NewLoader(c.AutoCommit, c.Count);
    TDb reader = OpenDb(SourcePath);
    std::vector<std::string> seen;
    loader->Prepare();
    for (int32_t row = 1; row <= 250; ++row) {
      loader->PutColumnData(0, row, Variant(row));
      if (row == 51 || row == 101 || row == 201)
        seen.push_back(Column(reader.get(), "SELECT count(*) FROM t")[0]);
      loader->PutColumnData(1, row, Variant("r" + std::to_string(row)));
    }
    loader->Flush();
    loader->Finish();
    seen.push_back(Column(reader.get(), "SELECT count(*) FROM t")[0]);
    EXPECT_EQ(seen, c.Seen);
    EXPECT_EQ(Column(reader.get(), "SELECT sum(a) || ',' || max(b) FROM t")[0], "31375,r99");
    EXPECT_FALSE(Src->GetInternalTransaction().DetectInTransaction(true));
  }
}

TEST_F(LiteLoader, Properties) {
  Owned<TQVLoader> loader = NewLoader(true, 17);
  Variant v;
  EXPECT_TRUE(loader->GetProp(prAutoCommit, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(loader->GetProp(prAutoCommitRowCount, v));
  EXPECT_EQ(v.AsInteger(), 17);
  EXPECT_TRUE(loader->SetProp(prAutoCommit, Variant(false)));
  EXPECT_TRUE(loader->GetProp(prAutoCommit, v));
  EXPECT_FALSE(v.AsBoolean());
  EXPECT_STREQ(loader->ClassName(), "TSQLiteLoader");
  ASSERT_EQ(loader->Columns.Count(), 2);
  EXPECT_EQ(loader->Columns.Items(1)->Name, "b");
}

}  // namespace
}  // namespace tvx::test
