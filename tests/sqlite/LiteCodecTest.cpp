// The page codec through the raw engine: file layout, round trips of every algorithm, wrong
// keys, no plain text in any file the engine writes, re-encryption, legacy page 1, the key
// entries and backups.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TestTools.h"
#include "sqlite/LiteCodec.h"
#include "sqlite/LiteCodecCipher.h"
#include "sqlite/engine/LiteGlue.h"
#include "tests/sqlite/LiteCodecShim.h"

namespace fs = std::filesystem;
using namespace tvx;
using namespace tvx::test;

namespace {

// ---- Helpers ----

struct TDbCloser {
  void operator()(sqlite3* Db) const { sqlite3_close_v2(Db); }
};
using TDb = std::unique_ptr<sqlite3, TDbCloser>;

const char* const cMarker = "ZQX-MARKER-7731";

class LiteCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    LiteCodecRegister();
    InstallShim();
    gShim.Marker.clear();
    gShim.MarkerWrites = 0;
    gShim.Fetches = 0;
    gShim.FailWritesAfter = -1;
    Dir = fs::temp_directory_path() /
          ("tvx-codec-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string PathOf(const std::string& Name) const { return (Dir / Name).string(); }

  // Opens Path; with Algorithm below 7 a codec with Key is attached to main.
  static TDb Open(const std::string& Path, uint8_t Algorithm = leDefault,
                  const std::string& Key = {}) {
    sqlite3* db = nullptr;
    EXPECT_EQ(
        sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    if (Algorithm < leDefault) {
      EXPECT_EQ(LiteGlueCodecAttach(db, 0, Key.data(), static_cast<int>(Key.size()), Algorithm),
                SQLITE_OK);
    }
    return TDb(db);
  }

  static int Exec(sqlite3* Db, const std::string& Sql) {
    return sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr);
  }
  static void MustExec(sqlite3* Db, const std::string& Sql) {
    ASSERT_EQ(Exec(Db, Sql), SQLITE_OK) << Sql << ": " << sqlite3_errmsg(Db);
  }
  // The first column of the first row, or the error code as "rc=N".
  static std::string Scalar(sqlite3* Db, const std::string& Sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(Db, Sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return "rc=" + std::to_string(rc);
    rc = sqlite3_step(stmt);
    std::string out;
    if (rc == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      out = t ? reinterpret_cast<const char*>(t) : "NULL";
    } else {
      out = "rc=" + std::to_string(sqlite3_extended_errcode(Db) & 0xFF);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // 1,000 rows that carry the marker.
  static void Fill(sqlite3* Db, int Rows = 1000) {
    MustExec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    MustExec(Db, "BEGIN");
    for (int i = 0; i < Rows; ++i) {
      MustExec(Db, "INSERT INTO t(v) VALUES('" + std::string(cMarker) + " row " +
                       std::to_string(i) + "')");
    }
    MustExec(Db, "COMMIT");
  }
  static std::string Digest(sqlite3* Db) {
    return Scalar(Db, "SELECT count(*) || ':' || sum(id) || ':' || sum(length(v)) FROM t");
  }

  static std::string ReadAll(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path Dir;
};

// ---- Layout ----

TEST_F(LiteCodec, PageLayoutKeepsTheHeaderPlainAndEncryptsTheRest) {
  const std::string plain = PathOf("plain.db"), enc = PathOf("enc.db"), enc2 = PathOf("enc2.db"),
                    empty = PathOf("empty.db");
  for (const auto& [path, alg, key] :
       {std::tuple{plain, leDefault, ""}, std::tuple{enc, leAES256, "secret"},
        std::tuple{enc2, leAES256, "secret"}, std::tuple{empty, leAES256, ""}}) {
    TDb db = Open(path, alg, key);
    Fill(db.get(), 50);
  }
  const std::string p = ReadAll(plain), e = ReadAll(enc);
  ASSERT_EQ(p.size(), e.size());
  ASSERT_GE(p.size(), 2u * 4096);
  EXPECT_EQ(e.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(static_cast<uint8_t>(e[16]) * 256 + static_cast<uint8_t>(e[17]), 4096);
  EXPECT_EQ(std::string(e.data() + 21, 3), "\x40\x20\x20");
  EXPECT_EQ(e.substr(0, 100), p.substr(0, 100));
  EXPECT_NE(e.substr(100, 16), p.substr(100, 16));
  EXPECT_NE(e.substr(4096, 16), p.substr(4096, 16));
  EXPECT_EQ(e.find(cMarker), std::string::npos);
  EXPECT_EQ(ReadAll(enc2), e) << "same content and key give the same bytes";
  EXPECT_EQ(ReadAll(empty), p) << "empty keys leave a plain file";
  if (HaveTool("sqlite3")) {
    auto r = RunCommand("sqlite3 " + ShellQuote(enc) + " 'SELECT count(*) FROM t' 2>&1");
    // The engine's own error on the decrypted garbage: not a database, or a malformed image.
    EXPECT_TRUE(r.Output.find("file is not a database") != std::string::npos ||
                r.Output.find("malformed") != std::string::npos)
        << r.Output;
  }
}

// ---- Round trip ----

TEST_F(LiteCodec, EveryAlgorithmRoundTrips) {
  for (uint8_t alg = leTripleDES; alg < leDefault; ++alg) {
    SCOPED_TRACE(int(alg));
    const std::string path = PathOf("rt" + std::to_string(alg) + ".db");
    std::string before;
    {
      TDb db = Open(path, alg, "pass word \xC3\xA9");
      Fill(db.get());
      before = Digest(db.get());
    }
    EXPECT_EQ(ReadAll(path).find(cMarker), std::string::npos);
    TDb db = Open(path, alg, "pass word \xC3\xA9");
    EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Digest(db.get()), before);
    EXPECT_EQ(before, "1000:500500:" + Scalar(db.get(), "SELECT sum(length(v)) FROM t"));
  }
}

// ---- Wrong key ----

TEST_F(LiteCodec, WrongKeyFailsAndChangesNothing) {
  const std::string path = PathOf("w.db");
  {
    TDb db = Open(path, leAES256, "right");
    Fill(db.get(), 100);
  }
  const std::string bytes = ReadAll(path);
  const auto listing = Listing();
  for (const auto& [alg, key] :
       {std::pair{leAES256, "wrong"}, std::pair{leBlowfish, "right"}, std::pair{leDefault, ""}}) {
    SCOPED_TRACE(key);
    TDb db = Open(path, alg, key);
    const std::string r = Scalar(db.get(), "SELECT count(*) FROM t");
    EXPECT_TRUE(r == "rc=26" || r == "rc=11") << r;
  }
  EXPECT_EQ(ReadAll(path), bytes);
  EXPECT_EQ(Listing(), listing);
}

TEST_F(LiteCodec, RightKeyAfterAWrongOneReadsTheDatabase) {
  // Pages read under the wrong key must not outlive it in the page cache.
  const std::string path = PathOf("retry.db");
  std::string digest;
  {
    TDb db = Open(path, leAES256, "right");
    Fill(db.get(), 100);
    digest = Digest(db.get());
  }
  for (const char* mode : {"NORMAL", "EXCLUSIVE"}) {
    SCOPED_TRACE(mode);
    TDb db = Open(path, leAES256, "wrong");
    MustExec(db.get(), std::string("PRAGMA locking_mode=") + mode);
    const std::string r = Scalar(db.get(), "SELECT count(*) FROM t");
    EXPECT_TRUE(r == "rc=26" || r == "rc=11") << r;
    ASSERT_EQ(sqlite3_key(db.get(), "right", 5), SQLITE_OK);
    EXPECT_EQ(Digest(db.get()), digest);
    EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
  }
}

TEST_F(LiteCodec, KeyChangeInsideAnOpenTransactionIsRefused) {
  // Pending pages written under another key than the rest of the file would corrupt it.
  const std::string path = PathOf("ktx.db");
  {
    TDb db = Open(path, leAES128, "right");
    Fill(db.get(), 100);
    MustExec(db.get(), "BEGIN");
    MustExec(db.get(), "UPDATE t SET v = 'changed' WHERE id % 2 = 0");
    EXPECT_NE(sqlite3_key(db.get(), "other", 5), SQLITE_OK);
    EXPECT_EQ(sqlite3_key(db.get(), "right", 5), SQLITE_OK) << "the same key stands";
    MustExec(db.get(), "COMMIT");
  }
  TDb db = Open(path, leAES128, "right");
  EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t WHERE v = 'changed'"), "50");
}

// ---- No plain text on disk ----

struct TJournalCase {
  const char* Mode;
  const char* TempStore;
};

TEST_F(LiteCodec, NoPlainTextReachesAnyFile) {
  // clang-format off
  const TJournalCase cases[] = {
    {"DELETE", "FILE"}, {"TRUNCATE", "FILE"}, {"PERSIST", "FILE"}, {"WAL", "FILE"},
    {"DELETE", "MEMORY"}, {"WAL", "MEMORY"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + "/" + c.TempStore);
    const std::string path = PathOf(std::string("j-") + c.Mode + c.TempStore + ".db");
    gShim.Marker = cMarker;
    gShim.MarkerWrites = 0;
    gShim.Fetches = 0;
    std::string committed;
    {
      TDb db = Open(path, leAES128, "k");
      sqlite3* d = db.get();
      MustExec(d, std::string("PRAGMA journal_mode=") + c.Mode);
      MustExec(d, std::string("PRAGMA temp_store=") + c.TempStore);
      MustExec(d, "PRAGMA cache_size=10");
      MustExec(d, "PRAGMA mmap_size=268435456");
      Fill(d, 400);
      // A rolled-back transaction that spills.
      MustExec(d, "BEGIN");
      MustExec(d, "UPDATE t SET v = v || '" + std::string(cMarker) + "'");
      MustExec(d, "ROLLBACK");
      // Savepoints: one rolled back (sub-journal playback), one kept.
      MustExec(d, "BEGIN");
      MustExec(d, "UPDATE t SET v = 'a " + std::string(cMarker) + "' WHERE id % 3 = 0");
      MustExec(d, "SAVEPOINT s1");
      MustExec(d, "UPDATE t SET v = 'b " + std::string(cMarker) + "' WHERE id % 2 = 0");
      MustExec(d, "ROLLBACK TO s1");
      MustExec(d, "RELEASE s1");
      // A statement that fails half-way rolls back through the sub-journal.
      MustExec(d, "CREATE TABLE u(x TEXT UNIQUE)");
      MustExec(d, "INSERT INTO u VALUES('dup')");
      EXPECT_NE(Exec(d, "INSERT INTO u SELECT v FROM t UNION ALL SELECT 'dup'"), SQLITE_OK);
      MustExec(d, "COMMIT");
      if (std::string(c.Mode) == "WAL") MustExec(d, "PRAGMA wal_checkpoint(TRUNCATE)");
      committed = Digest(d);
      EXPECT_EQ(Scalar(d, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(Scalar(d, "SELECT count(*) FROM t WHERE v LIKE 'b %'"), "0");
      EXPECT_EQ(Scalar(d, "SELECT count(*) FROM u"), "1");
    }
    EXPECT_EQ(gShim.MarkerWrites.load(), 0);
    EXPECT_EQ(gShim.Fetches.load(), 0);
    gShim.Marker.clear();
    TDb db = Open(path, leAES128, "k");
    EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Digest(db.get()), committed);
    EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t WHERE v LIKE 'a %'"),
              Scalar(db.get(), "SELECT count(*) FROM t WHERE id % 3 = 0"));
  }
}

TEST_F(LiteCodec, WithoutCodecTheScanFindsTheMarker) {
  // The scan itself works: a plain database writes the marker.
  gShim.Marker = cMarker;
  TDb db = Open(PathOf("p.db"));
  Fill(db.get(), 10);
  EXPECT_GT(gShim.MarkerWrites.load(), 0);
}

// ---- Re-encryption ----

TEST_F(LiteCodec, RekeyChangesRemovesAndAddsTheKey) {
  const std::string path = PathOf("r.db");
  std::string digest;
  {
    TDb db = Open(path, leCast128, "old");
    Fill(db.get(), 300);
    digest = Digest(db.get());
    ASSERT_EQ(sqlite3_rekey(db.get(), "new", 3), SQLITE_OK);
    EXPECT_EQ(Digest(db.get()), digest);
  }
  {
    TDb db = Open(path, leCast128, "old");
    EXPECT_NE(Scalar(db.get(), "SELECT count(*) FROM t").substr(0, 3), "300");
  }
  {
    TDb db = Open(path, leCast128, "new");
    EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Digest(db.get()), digest);
    ASSERT_EQ(sqlite3_rekey(db.get(), "", 0), SQLITE_OK);
    EXPECT_EQ(CodecGetCodec(db.get(), 0), nullptr);
    EXPECT_EQ(Digest(db.get()), digest);
  }
  EXPECT_NE(ReadAll(path).find(cMarker), std::string::npos);
  {
    TDb db = Open(path);
    EXPECT_EQ(Digest(db.get()), digest) << "plain again";
  }
  if (HaveTool("sqlite3")) {
    auto r = RunCommand("sqlite3 " + ShellQuote(path) + " 'PRAGMA integrity_check' 2>&1");
    EXPECT_EQ(r.Output, "ok\n");
  }
  {
    // A codec with empty keys over the plain file, re-encrypted with a key.
    TDb db = Open(path, leRC4, "");
    ASSERT_EQ(sqlite3_rekey(db.get(), "rc4key", -1), SQLITE_OK);
  }
  EXPECT_EQ(ReadAll(path).find(cMarker), std::string::npos);
  TDb db = Open(path, leRC4, "rc4key");
  EXPECT_EQ(Digest(db.get()), digest);
}

TEST_F(LiteCodec, FailedRekeyKeepsTheOldKey) {
  const std::string path = PathOf("f.db");
  std::string digest;
  {
    TDb db = Open(path, leAES192, "old");
    Fill(db.get(), 300);
    digest = Digest(db.get());
    gShim.Writes = 0;
    gShim.FailWritesAfter = 3;
    EXPECT_NE(sqlite3_rekey(db.get(), "new", 3), SQLITE_OK);
    gShim.FailWritesAfter = -1;
    TSQLiteCodec* codec = CodecGetCodec(db.get(), 0);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->GetWriteKey(), "old");
    EXPECT_EQ(codec->GetReadKey(), "old");
    EXPECT_EQ(Digest(db.get()), digest);
    MustExec(db.get(), "INSERT INTO t(v) VALUES('after')");
  }
  TDb db = Open(path, leAES192, "old");
  EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "301");
}

TEST_F(LiteCodec, RekeyInsideAnOpenTransactionIsRefusedAndLeavesItOpen) {
  // The re-encryption commits its own transaction: inside the caller's it would commit the
  // caller's changes behind the statement layer, out of reach of a later rollback.
  const std::string path = PathOf("tx.db");
  TDb db = Open(path, leAES128, "old");
  Fill(db.get(), 50);
  const std::string digest = Digest(db.get());
  for (const char* sql : {"BEGIN", "BEGIN IMMEDIATE"}) {
    SCOPED_TRACE(sql);
    MustExec(db.get(), sql);
    MustExec(db.get(), "INSERT INTO t(v) VALUES('pending')");
    EXPECT_NE(sqlite3_rekey(db.get(), "new", 3), SQLITE_OK);
    EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0);
    MustExec(db.get(), "ROLLBACK");
    EXPECT_EQ(Digest(db.get()), digest);
    EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetWriteKey(), "old");
  }
  ASSERT_EQ(sqlite3_rekey(db.get(), "new", 3), SQLITE_OK);
  db.reset();
  TDb again = Open(path, leAES128, "new");
  EXPECT_EQ(Scalar(again.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Digest(again.get()), digest);
}

TEST_F(LiteCodec, KeyAndRekeyFromInsideAWritingStatementAreRefused) {
  // A function called by an UPDATE runs inside that statement's write transaction.
  const std::string path = PathOf("stmt.db");
  TDb db = Open(path, leAES128, "old");
  Fill(db.get(), 20);
  auto rekey = [](sqlite3_context* Context, int, sqlite3_value**) {
    sqlite3_result_int(Context, sqlite3_rekey(sqlite3_context_db_handle(Context), "new", 3));
  };
  ASSERT_EQ(sqlite3_create_function(db.get(), "try_rekey", 0, SQLITE_UTF8, nullptr, rekey, nullptr,
                                    nullptr),
            SQLITE_OK);
  auto key = [](sqlite3_context* Context, int, sqlite3_value**) {
    sqlite3_result_int(Context, sqlite3_key(sqlite3_context_db_handle(Context), "new", 3));
  };
  ASSERT_EQ(
      sqlite3_create_function(db.get(), "try_key", 0, SQLITE_UTF8, nullptr, key, nullptr, nullptr),
      SQLITE_OK);
  MustExec(db.get(), "CREATE TABLE r(rc INTEGER)");
  MustExec(db.get(), "INSERT INTO r VALUES(try_rekey()), (try_key())");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM r WHERE rc = 0"), "0");
  EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetWriteKey(), "old");
  db.reset();
  TDb again = Open(path, leAES128, "old");
  EXPECT_EQ(Scalar(again.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(again.get(), "SELECT count(*) FROM r"), "2");
}

// ---- Legacy page 1 ----

TEST_F(LiteCodec, LegacyPageOneReadsAndIsRewrittenInTheCurrentLayout) {
  const std::string path = PathOf("l.db");
  std::string digest;
  {
    TDb db = Open(path, leBlowfish, "legacy");
    Fill(db.get(), 20);
    digest = Digest(db.get());
  }
  // Page 1 re-encrypted from byte 16, the legacy layout.
  std::string file = ReadAll(path);
  auto* page = reinterpret_cast<uint8_t*>(file.data());
  TLitePageCipher cipher(leBlowfish);
  cipher.SetPassword("legacy");
  cipher.Decrypt(page + 100, 4096 - 100);
  std::memcpy(page + 16, cipher.Encrypt(page + 16, 4096 - 16), 4096 - 16);
  ASSERT_NE(std::string(file.data() + 21, 3), "\x40\x20\x20");
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(), file.size());
  TDb db = Open(path, leBlowfish, "legacy");
  EXPECT_EQ(Digest(db.get()), digest);
  MustExec(db.get(), "INSERT INTO t(v) VALUES('next')");
  EXPECT_EQ(ReadAll(path).substr(21, 3), "\x40\x20\x20");
  db.reset();
  db = Open(path, leBlowfish, "legacy");
  EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "21");
}

// ---- Entry points ----

TEST_F(LiteCodec, KeyV2SelectsDatabasesByExactName) {
  TDb db = Open(PathOf("k.db"), leAES256, "a");
  MustExec(db.get(), "ATTACH '" + PathOf("other.db") + "' AS other");
  struct {
    const char* Name;
    int Rc;
  } const cases[] = {{"main", 0}, {"", 0}, {nullptr, 0}, {"other", 1}, {"MAIN", 1}, {"nosuch", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name ? c.Name : "(nil)");
    EXPECT_EQ(sqlite3_key_v2(db.get(), c.Name, "b", 1), c.Rc);
  }
  // A database without a codec has no algorithm to take the key with.
  EXPECT_EQ(sqlite3_key_v2(db.get(), "other", "b", 1), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db.get()), "Encryption algorithm not specified");
  // Main has a codec and took the key; the attached database has none.
  EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetReadKey(), "b");
  EXPECT_EQ(CodecGetCodec(db.get(), 2), nullptr);
  void* key = nullptr;
  int length = -1;
  sqlite3CodecGetKey(db.get(), 0, &key, &length);
  EXPECT_STREQ(static_cast<const char*>(key), "b");
  EXPECT_EQ(length, 0);
  // Keys stop at the first zero byte and never run past a non-negative length.
  EXPECT_EQ(sqlite3_key(db.get(), "xy\0z", 4), 0);
  EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetReadKey(), "xy");
  EXPECT_EQ(sqlite3_key(db.get(), "xyz", 2), 0);
  EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetWriteKey(), "xy");
}

TEST_F(LiteCodec, BinaryKeysStayDistinct) {
  std::string files[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path = PathOf("b" + std::to_string(i) + ".db");
    const std::string key(1, i == 0 ? '\xFF' : '\xFE');
    {
      TDb db = Open(path, leAES256, key);
      Fill(db.get(), 5);
    }
    files[i] = ReadAll(path);
  }
  EXPECT_NE(files[0].substr(100), files[1].substr(100));
  // clang-format off
  const struct { const char* Bytes; std::u16string Wide; } cases[] = {
    {"abc", u"abc"},
    {"\xC3\xA9", u"\u00E9"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},
    {"\xFF", u"\xDCFF"},
    {"\xE2\x82" "A", u"\xDCE2\xDC82" "A"},
    {"\xC0\xAF", u"\xDCC0\xDCAF"},           // overlong
    {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},  // encoded surrogate
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(LiteKeyToUtf16(c.Bytes), c.Wide) << c.Bytes;
}

TEST_F(LiteCodec, PageSizeChangesResizeTheBuffer) {
  const std::string path = PathOf("ps.db");
  {
    TDb db = Open(path, leAES128, "k");
    EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetPageSize(), 4096);
    MustExec(db.get(), "PRAGMA page_size=8192");
    Fill(db.get(), 200);
    EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetPageSize(), 8192);
  }
  EXPECT_EQ(ReadAll(path).find(cMarker), std::string::npos);
  TDb db = Open(path, leAES128, "k");
  EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetPageSize(), 8192);
}

TEST_F(LiteCodec, PageCallbackFailsSafely) {
  TSQLiteCodec codec("k", "k", leAES256);
  uint8_t page[512] = {};
  // No page size reported yet: encryption and decryption fail rather than touch memory.
  EXPECT_EQ(CodecPageCallback(&codec, page, 2, 6), nullptr);
  EXPECT_EQ(CodecPageCallback(&codec, page, 2, 3), nullptr);
  EXPECT_EQ(CodecPageCallback(nullptr, page, 2, 6), page);
  CodecSizeCallback(&codec, 512, 0);
  void* out = CodecPageCallback(&codec, page, 2, 6);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out, page) << "the page itself stays plain";
  EXPECT_NE(std::memcmp(out, page, 512), 0);
  void* first = CodecPageCallback(&codec, page, 1, 6);
  ASSERT_EQ(first, codec.GetWriteBuffer());
  EXPECT_EQ(std::memcmp(first, page, 100), 0);
  EXPECT_NE(std::memcmp(static_cast<uint8_t*>(first) + 100, page + 100, 412), 0);
  EXPECT_EQ(CodecPageCallback(&codec, page, 2, 5), page) << "unknown operation";
}

// ---- Backup ----

TEST_F(LiteCodec, BackupIntoEncryptedDestinationWithOtherPageSizeIsRefused) {
  TDb src = Open(PathOf("src.db"));
  MustExec(src.get(), "PRAGMA page_size=1024");
  Fill(src.get(), 20);
  // A destination with content keeps its page size of 4096.
  TDb dst = Open(PathOf("dst.db"), leAES256, "k");
  MustExec(dst.get(), "CREATE TABLE keep(x)");
  sqlite3_backup* b = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_READONLY);
  sqlite3_backup_finish(b);

  TDb dst2 = Open(PathOf("dst2.db"), leAES256, "k");
  MustExec(dst2.get(), "PRAGMA page_size=1024");
  b = sqlite3_backup_init(dst2.get(), "main", src.get(), "main");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
  sqlite3_backup_finish(b);
  EXPECT_EQ(Digest(dst2.get()), Digest(src.get()));
  EXPECT_EQ(ReadAll(PathOf("dst2.db")).find(cMarker), std::string::npos);
}

// ---- Threads ----

TEST_F(LiteCodec, SharedCacheFromSeveralThreads) {
  const std::string path = PathOf("sc.db");
  {
    TDb db = Open(path, leAES256, "k");
    Fill(db.get(), 50);
  }
  const std::string uri = "file:" + path + "?cache=shared";
  sqlite3* dbs[2] = {};
  for (auto*& d : dbs) {
    ASSERT_EQ(
        sqlite3_open_v2(uri.c_str(), &d,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr),
        SQLITE_OK);
  }
  // One shared pager: the codec attached through one connection serves both.
  ASSERT_EQ(LiteGlueCodecAttach(dbs[0], 0, "k", 1, leAES256), SQLITE_OK);
  std::atomic<int> failures{0};
  RunTogether(2, [&](int i) {
    sqlite3* d = dbs[i];
    sqlite3_busy_timeout(d, 5000);
    for (int n = 0; n < 100; ++n) {
      int rc = sqlite3_exec(d, "INSERT INTO t(v) VALUES('thread')", nullptr, nullptr, nullptr);
      if (rc == SQLITE_LOCKED || rc == SQLITE_BUSY) {
        --n;
        std::this_thread::yield();
        continue;
      }
      if (rc != SQLITE_OK) ++failures;
      sqlite3_key(d, "k", 1);
    }
  });
  EXPECT_EQ(failures.load(), 0);
  for (auto* d : dbs) sqlite3_close_v2(d);
  TDb db = Open(path, leAES256, "k");
  EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "250");
}

}  // namespace

// ---- Page sizes and journal modes under re-encryption ----

TEST_F(LiteCodec, ExtremePageSizesSurviveRollbackAndRekeyInEveryJournalMode) {
  struct TCase {
    int PageSize;
    const char* Mode;
  };
  // clang-format off
  const TCase cases[] = {
    {512, "DELETE"}, {512, "WAL"}, {512, "MEMORY"},
    {65536, "DELETE"}, {65536, "WAL"}, {65536, "MEMORY"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.PageSize) + "/" + c.Mode);
    const std::string path = PathOf("x-" + std::to_string(c.PageSize) + c.Mode + ".db");
    std::string digest;
    {
      TDb db = Open(path, leAES256, "old");
      sqlite3* d = db.get();
      MustExec(d, "PRAGMA page_size=" + std::to_string(c.PageSize));
      MustExec(d, std::string("PRAGMA journal_mode=") + c.Mode);
      MustExec(d, "PRAGMA cache_size=5");
      Fill(d, 300);
      MustExec(d, "BEGIN");
      MustExec(d, "UPDATE t SET v = v || v");
      MustExec(d, "SAVEPOINT s");
      MustExec(d, "DELETE FROM t WHERE id % 2 = 0");
      MustExec(d, "ROLLBACK TO s");
      MustExec(d, "ROLLBACK");
      digest = Digest(d);
      ASSERT_EQ(sqlite3_rekey(d, "new", 3), SQLITE_OK);
      EXPECT_EQ(Digest(d), digest);
      MustExec(d, "INSERT INTO t(v) VALUES('after')");
      MustExec(d, "DELETE FROM t WHERE id % 3 = 0");
      MustExec(d, "VACUUM");
      EXPECT_EQ(Scalar(d, "PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(ReadAll(path).find(cMarker), std::string::npos);
    TDb db = Open(path, leAES256, "new");
    EXPECT_EQ(Scalar(db.get(), "PRAGMA page_size"), std::to_string(c.PageSize));
    EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "201");
  }
}
