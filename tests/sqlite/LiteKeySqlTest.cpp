// Keys through SQL on the built-in engine: the key pragmas and "encryption", re-keying by
// pragma, ATTACH with keys and URI key parameters, VACUUM of encrypted databases, and the
// temporary files of a keyed connection, scanned for plain text on every write.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sqlite/LiteCodec.h"
#include "sqlite/engine/LiteGlue.h"
#include "tests/sqlite/LiteCodecShim.h"
#include "tests/sqlite/LiteTestDb.h"

namespace fs = std::filesystem;
using namespace tvx;
using namespace tvx::test;

namespace {

const char* const cMarker = "QKZ-PLAIN-4471";

// The rows of one statement: its first column as text, the column's name, or its error.
struct TResult {
  int Rc = SQLITE_OK;
  std::string Error;
  std::string Column;
  std::vector<std::string> Rows;
};

class LiteKeySql : public ::testing::Test {
 protected:
  void SetUp() override {
    LiteCodecRegister();
    InstallShim();
    gShim.Reset();
    Dir = fs::temp_directory_path() /
          ("tvx-keysql-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override {
    gShim.Reset();
    fs::remove_all(Dir);
  }

  std::string PathOf(const std::string& Name) const { return (Dir / Name).string(); }

  // Opens Name (a file of Dir, or a "file:" URI as given); the open's result in Rc.
  TDb Open(const std::string& Name, int* Rc = nullptr) const {
    const std::string path = Name.rfind("file:", 0) == 0 ? Name : PathOf(Name);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (Rc) {
      *Rc = rc;
    } else {
      EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
    }
    return TDb(db);
  }
  // Opens Name with "PRAGMA encryption=Algorithm" and, when Key is set, PRAGMA key.
  TDb OpenKeyed(const std::string& Name, const std::string& Key,
                const char* Algorithm = "aes256") const {
    TDb db = Open(Name);
    MustRun(db.get(), std::string("PRAGMA encryption=") + Algorithm);
    if (!Key.empty()) MustRun(db.get(), "PRAGMA key='" + Key + "'");
    return db;
  }

  static TResult Run(sqlite3* Db, const std::string& Sql) {
    TResult r;
    sqlite3_stmt* stmt = nullptr;
    r.Rc = sqlite3_prepare_v2(Db, Sql.c_str(), -1, &stmt, nullptr);
    if (r.Rc != SQLITE_OK) {
      r.Error = sqlite3_errmsg(Db);
      return r;
    }
    if (stmt == nullptr) return r;
    if (sqlite3_column_count(stmt) > 0) r.Column = sqlite3_column_name(stmt, 0);
    while ((r.Rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(stmt, 0);
      r.Rows.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    if (r.Rc == SQLITE_DONE) {
      r.Rc = SQLITE_OK;
    } else {
      r.Error = sqlite3_errmsg(Db);
    }
    sqlite3_finalize(stmt);
    return r;
  }
  static void MustRun(sqlite3* Db, const std::string& Sql) {
    const TResult r = Run(Db, Sql);
    ASSERT_EQ(r.Rc, SQLITE_OK) << Sql << ": " << r.Error;
  }
  static std::string Scalar(sqlite3* Db, const std::string& Sql) {
    const TResult r = Run(Db, Sql);
    if (r.Rc != SQLITE_OK) return "rc=" + std::to_string(r.Rc & 0xFF);
    return r.Rows.empty() ? "(none)" : r.Rows[0];
  }

  // Rows that carry the marker, in table Table.
  static void Fill(sqlite3* Db, int Rows = 200, const std::string& Table = "t") {
    MustRun(Db, "CREATE TABLE " + Table + "(id INTEGER PRIMARY KEY, v TEXT)");
    MustRun(Db, "INSERT INTO " + Table + " SELECT x, '" + cMarker + " ' || x FROM " + Series(Rows));
  }
  // The numbers 1 to N as a table of column x.
  static std::string Series(int N) {
    return "(WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < " +
           std::to_string(N) + ") SELECT x FROM s)";
  }
  static std::string Digest(sqlite3* Db, const std::string& Table = "t") {
    return Scalar(Db, "SELECT count(*) || ':' || sum(length(v)) FROM " + Table);
  }
  std::string ReadAll(const std::string& Name) const {
    std::ifstream in(PathOf(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool HasMarker(const std::string& Name) const {
    return ReadAll(Name).find(cMarker) != std::string::npos;
  }

  fs::path Dir;
};

// ---- The pragma table ----

TEST_F(LiteKeySql, PragmaTableHoldsTheKeyPragmas) {
  TDb db = Open("p.db");
  const TResult list = Run(db.get(), "PRAGMA pragma_list");
  ASSERT_EQ(list.Rc, SQLITE_OK);
  EXPECT_EQ(list.Rows.size(), 73u);
  for (const char* name :
       {"activate_extensions", "hexkey", "hexrekey", "key", "rekey", "textkey", "textrekey"}) {
    EXPECT_NE(std::find(list.Rows.begin(), list.Rows.end(), name), list.Rows.end()) << name;
  }
  // The table stays sorted: the lookup bisects it and finds every name.
  EXPECT_TRUE(std::is_sorted(list.Rows.begin(), list.Rows.end()));
  EXPECT_EQ(Scalar(db.get(), "PRAGMA page_size"), "4096");
  const TResult ext = Run(db.get(), "PRAGMA activate_extensions='x'");
  EXPECT_EQ(ext.Rc, SQLITE_OK) << ext.Error;
  EXPECT_TRUE(ext.Rows.empty());
}

// ---- Key pragmas ----

TEST_F(LiteKeySql, KeyPragmasKeyWithTheirDecodedBytes) {
  const std::string digits81 =
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      "2021222324252627f";
  std::string bytes40;
  for (int i = 0; i < 40; ++i) bytes40.push_back(static_cast<char>(i == 0 ? 0x7F : i));
  // The reference keys the same content through sqlite3_key with Key (empty: no key).
  struct TCase {
    std::string Pragma;
    bool Ok;
    std::string Key;
  };
  // clang-format off
  const TCase cases[] = {
    {"key='x'", true, "x"},
    {"hexkey='616263'", true, "abc"},
    {"HexKey='6'", false, ""},
    {"hexkey='7f" + digits81.substr(2) + "'", true, bytes40},
    {"hexkey='41zz42'", true, "A"},
    {"textkey='x'", true, "x"},
    {"key=''", false, ""},
    {"hexkey='00'", false, ""},
  };
  // clang-format on
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Pragma);
    const std::string name = "k" + std::to_string(i) + ".db", ref = "r" + std::to_string(i) + ".db";
    {
      TDb db = OpenKeyed(name, "");
      const TResult r = Run(db.get(), "PRAGMA " + c.Pragma);
      ASSERT_EQ(r.Rc, SQLITE_OK) << r.Error;
      if (c.Ok) {
        EXPECT_EQ(r.Column, "ok");
        EXPECT_EQ(r.Rows, std::vector<std::string>{"ok"});
      } else {
        EXPECT_TRUE(r.Rows.empty());
      }
      Fill(db.get());
    }
    {
      TDb db = OpenKeyed(ref, "");
      if (!c.Key.empty()) {
        ASSERT_EQ(sqlite3_key(db.get(), c.Key.data(), static_cast<int>(c.Key.size())), SQLITE_OK);
      }
      Fill(db.get());
    }
    EXPECT_EQ(ReadAll(name), ReadAll(ref));
    EXPECT_EQ(HasMarker(name), c.Key.empty());
  }
}

TEST_F(LiteKeySql, EncryptionPragmaNamesTheAlgorithmInAnyCase) {
  struct TCase {
    const char* Value;
    bool Encrypts;
  };
  const TCase cases[] = {
      {"Aes256", true}, {"aes256", true}, {"bLoWfIsH", true}, {"Serpent", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    const std::string name = std::string("a-") + c.Value + ".db";
    {
      TDb db = Open(name);
      MustRun(db.get(), std::string("PRAGMA encryption='") + c.Value + "'");
      const TResult r = Run(db.get(), "PRAGMA key='secret'");
      if (c.Encrypts) {
        EXPECT_EQ(r.Rows, std::vector<std::string>{"ok"});
      } else {
        EXPECT_EQ(r.Rc, SQLITE_ERROR);
        EXPECT_EQ(r.Error, "Encryption algorithm not specified");
      }
      Fill(db.get());
    }
    EXPECT_EQ(HasMarker(name), !c.Encrypts);
  }
}

TEST_F(LiteKeySql, EncryptionPragmaOnAKeyedDatabaseKeepsItsKeys) {
  TDb db = OpenKeyed("e.db", "k1");
  Fill(db.get());
  MustRun(db.get(), "PRAGMA encryption=AES256");
  const TResult other = Run(db.get(), "PRAGMA encryption=blowfish");
  EXPECT_EQ(other.Rc, SQLITE_ERROR);
  EXPECT_EQ(other.Error, "The database is encrypted with another algorithm");
  MustRun(db.get(), "INSERT INTO t(v) VALUES('" + std::string(cMarker) + " after')");
  EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetReadKey(), "k1");
  EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetAlgorithm(), leAES256);
  db.reset();
  EXPECT_FALSE(HasMarker("e.db"));
  TDb again = OpenKeyed("e.db", "k1");
  EXPECT_EQ(Scalar(again.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(again.get(), "SELECT count(*) FROM t"), "201");
  // A codec without keys may change its algorithm: its pages pass unchanged.
  TDb fresh = Open("f.db");
  MustRun(fresh.get(), "PRAGMA encryption=aes128");
  MustRun(fresh.get(), "PRAGMA encryption=rc4");
  EXPECT_EQ(CodecGetCodec(fresh.get(), 0)->GetAlgorithm(), leRC4);
}

TEST_F(LiteKeySql, KeysThatCannotTakeEffectFail) {
  // No codec: no algorithm to key with.
  {
    TDb db = Open("plain.db");
    Fill(db.get());
    for (const char* sql : {"PRAGMA key='x'", "PRAGMA hexkey='41'", "PRAGMA textkey='x'"}) {
      SCOPED_TRACE(sql);
      const TResult r = Run(db.get(), sql);
      EXPECT_EQ(r.Rc, SQLITE_ERROR);
      EXPECT_EQ(r.Error, "Encryption algorithm not specified");
    }
    EXPECT_EQ(sqlite3_key(db.get(), "x", 1), SQLITE_ERROR);
    EXPECT_STREQ(sqlite3_errmsg(db.get()), "Encryption algorithm not specified");
    EXPECT_EQ(sqlite3_key(db.get(), "", 0), SQLITE_OK) << "an empty key asks for nothing";
  }
  EXPECT_TRUE(HasMarker("plain.db"));
  // Keys that decode to nothing do not empty the keys of an encrypted database.
  TDb db = OpenKeyed("keyed.db", "right");
  Fill(db.get());
  const std::string digest = Digest(db.get());
  for (const char* sql : {"PRAGMA key=''", "PRAGMA hexkey='00'", "PRAGMA textkey=''"}) {
    SCOPED_TRACE(sql);
    const TResult r = Run(db.get(), sql);
    EXPECT_EQ(r.Rc, SQLITE_ERROR);
    EXPECT_EQ(r.Error, "Empty encryption key");
  }
  EXPECT_EQ(sqlite3_key(db.get(), "\0x", 2), SQLITE_ERROR);
  MustRun(db.get(), "INSERT INTO t(v) VALUES('" + std::string(cMarker) + "')");
  db.reset();
  EXPECT_FALSE(HasMarker("keyed.db"));
  TDb again = OpenKeyed("keyed.db", "right");
  EXPECT_EQ(Scalar(again.get(), "PRAGMA integrity_check"), "ok");
}

TEST_F(LiteKeySql, UriKeyAloneFailsToOpen) {
  for (const char* query : {"?key=k", "?hexkey=6b", "?textkey=k", "?mode=rwc&key=k"}) {
    SCOPED_TRACE(query);
    int rc = 0;
    TDb db = Open("file:" + PathOf("u.db") + query, &rc);
    EXPECT_EQ(rc, SQLITE_ERROR);
    EXPECT_STREQ(sqlite3_errmsg(db.get()), "Encryption algorithm not specified");
  }
  // Empty key parameters ask for no key.
  for (const char* query : {"?key=", "?hexkey=&textkey="}) {
    SCOPED_TRACE(query);
    int rc = 0;
    TDb db = Open("file:" + PathOf("u.db") + query, &rc);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db.get());
    MustRun(db.get(), "CREATE TABLE IF NOT EXISTS x(a)");
  }
}

// ---- Re-keying ----

TEST_F(LiteKeySql, RekeyPragmaEncryptsChangesAndDecrypts) {
  {
    TDb db = Open("r.db");
    Fill(db.get(), 2000);
    MustRun(db.get(), "PRAGMA encryption=cast128");
    EXPECT_EQ(Run(db.get(), "PRAGMA rekey='x'").Rows, std::vector<std::string>{"ok"});
  }
  EXPECT_FALSE(HasMarker("r.db")) << "every page is encrypted";
  std::string digest;
  {
    TDb db = OpenKeyed("r.db", "x", "cast128");
    EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
    digest = Digest(db.get());
    // One pass: each page is written to the database file once.
    const std::string pages = Scalar(db.get(), "PRAGMA page_count");
    gShim.Reset();
    EXPECT_EQ(Run(db.get(), "PRAGMA rekey='y'").Rows, std::vector<std::string>{"ok"});
    EXPECT_EQ(std::to_string(gShim.WritesTo("r.db")), pages);
    // Without a value nothing changes.
    const TResult none = Run(db.get(), "PRAGMA rekey");
    EXPECT_EQ(none.Rc, SQLITE_OK);
    EXPECT_TRUE(none.Rows.empty());
    EXPECT_EQ(CodecGetCodec(db.get(), 0)->GetReadKey(), "y");
  }
  {
    TDb db = OpenKeyed("r.db", "y", "cast128");
    EXPECT_EQ(Digest(db.get()), digest);
    const TResult r = Run(db.get(), "PRAGMA rekey=''");
    EXPECT_EQ(r.Rc, SQLITE_OK) << r.Error;
    EXPECT_TRUE(r.Rows.empty());
    EXPECT_EQ(CodecGetCodec(db.get(), 0), nullptr);
  }
  EXPECT_TRUE(HasMarker("r.db"));
  TDb db = Open("r.db");
  EXPECT_EQ(Digest(db.get()), digest);
  // No codec: nothing to re-key with.
  const TResult r = Run(db.get(), "PRAGMA rekey='z'");
  EXPECT_EQ(r.Error, "Encryption algorithm not specified");
}

TEST_F(LiteKeySql, RekeyOfAnAttachedDatabaseLeavesMainAlone) {
  {
    TDb db = OpenKeyed("m.db", "m");
    Fill(db.get());
    MustRun(db.get(), "ATTACH '" + PathOf("a.db") + "' AS aux KEY 'a'");
    Fill(db.get(), 50, "aux.t");
  }
  const std::string main = ReadAll("m.db");
  {
    TDb db = OpenKeyed("m.db", "m");
    MustRun(db.get(), "ATTACH '" + PathOf("a.db") + "' AS aux KEY 'a'");
    EXPECT_EQ(Run(db.get(), "PRAGMA aux.rekey='y'").Rows, std::vector<std::string>{"ok"});
    EXPECT_EQ(Run(db.get(), "PRAGMA nosuch.rekey='y'").Error, "unknown database nosuch");
  }
  EXPECT_EQ(ReadAll("m.db"), main);
  TDb db = OpenKeyed("m.db", "m");
  EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "200");
  MustRun(db.get(), "ATTACH '" + PathOf("a.db") + "' AS aux KEY 'y'");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM aux.t"), "50");
  EXPECT_FALSE(HasMarker("a.db"));
}

// ---- ATTACH ----

TEST_F(LiteKeySql, AttachKeysTakeMainsAlgorithm) {
  TDb db = OpenKeyed("main.db", "m", "blowfish");
  Fill(db.get());
  struct TCase {
    const char* Name;
    std::string Attach;  // text after the file name
    bool Encrypted;
  };
  // clang-format off
  const TCase cases[] = {
    {"text.db", " AS b KEY 'abc'", true},
    {"blob.db", " AS b KEY x'616263'", true},
    {"empty.db", " AS b KEY ''", false},
    {"none.db", " AS b", false},
    {"uri.db", "?key=abc' AS b", true},
    {"urihex.db", "?hexkey=616263' AS b", true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const bool uri = c.Attach[0] == '?';
    const std::string file = uri ? "'file:" + PathOf(c.Name) : "'" + PathOf(c.Name) + "'";
    MustRun(db.get(), "ATTACH " + file + c.Attach);
    Fill(db.get(), 50, "b.t");
    MustRun(db.get(), "DETACH b");
    EXPECT_EQ(HasMarker(c.Name), !c.Encrypted);
    if (!c.Encrypted) continue;
    TDb other = OpenKeyed(c.Name, "abc", "blowfish");
    EXPECT_EQ(Scalar(other.get(), "SELECT count(*) FROM t"), "50");
  }
  EXPECT_EQ(ReadAll("text.db"), ReadAll("blob.db"));
  EXPECT_EQ(ReadAll("text.db"), ReadAll("uri.db"));
  for (const char* key : {"123", "1.5"}) {
    SCOPED_TRACE(key);
    const TResult r = Run(db.get(), "ATTACH '" + PathOf("n.db") + "' AS n KEY " + std::string(key));
    EXPECT_EQ(r.Rc, SQLITE_ERROR);
    EXPECT_EQ(r.Error, "Invalid key value");
  }
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM pragma_database_list WHERE name = 'n'"), "0");
}

TEST_F(LiteKeySql, AttachKeyWithoutACodecOnMainFails) {
  TDb db = Open("plain.db");
  for (const std::string& sql : {"ATTACH '" + PathOf("b.db") + "' AS b KEY 'k'",
                                 "ATTACH 'file:" + PathOf("b.db") + "?key=k' AS b"}) {
    SCOPED_TRACE(sql);
    const TResult r = Run(db.get(), sql);
    EXPECT_EQ(r.Rc, SQLITE_ERROR);
    EXPECT_EQ(r.Error, "Encryption algorithm not specified");
  }
  MustRun(db.get(), "ATTACH '" + PathOf("b.db") + "' AS b KEY ''");
  EXPECT_EQ(CodecGetCodec(db.get(), 2), nullptr);
}

TEST_F(LiteKeySql, AttachMessagesMaskKeyValues) {
  TDb db = OpenKeyed("main.db", "m");
  // clang-format off
  const std::string cases[] = {
    "file:/nonexistent/b.db?key=secret",
    "file:/nonexistent/b.db?mode=rw&hexkey=736563726574&textkey=secret#frag",
    "file:/nonexistent/b.db?k%65y=secret",
  };
  // clang-format on
  for (const auto& uri : cases) {
    SCOPED_TRACE(uri);
    const TResult r = Run(db.get(), "ATTACH '" + uri + "' AS b");
    EXPECT_NE(r.Rc, SQLITE_OK);
    EXPECT_EQ(r.Error.find("secret"), std::string::npos) << r.Error;
    EXPECT_EQ(r.Error.find("736563726574"), std::string::npos) << r.Error;
    EXPECT_EQ(r.Error.rfind("unable to open database: file:/nonexistent/b.db?", 0), 0u) << r.Error;
  }
}

// ---- VACUUM ----

TEST_F(LiteKeySql, VacuumKeepsTheKeyAndDropsAPendingPageSize) {
  {
    TDb db = OpenKeyed("v.db", "vk");
    Fill(db.get(), 3000);
    MustRun(db.get(), "DELETE FROM t WHERE id % 3 = 0");
    // A small cache makes the copy spill to its file.
    MustRun(db.get(), "PRAGMA cache_size=10");
    gShim.Reset(cMarker);
    MustRun(db.get(), "PRAGMA page_size=8192");
    MustRun(db.get(), "VACUUM");
    EXPECT_EQ(Scalar(db.get(), "PRAGMA page_size"), "4096");
    EXPECT_TRUE(gShim.MarkerFiles.empty()) << *gShim.MarkerFiles.begin();
    // The copy went to a temporary file, under the codec.
    EXPECT_GT(gShim.WritesTo(""), 0);
    MustRun(db.get(), "VACUUM INTO '" + PathOf("out.db") + "'");
    EXPECT_EQ(gShim.MarkerFiles, std::set<std::string>{"out.db"}) << "the explicit export";
  }
  TDb db = OpenKeyed("v.db", "vk");
  EXPECT_EQ(Scalar(db.get(), "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Scalar(db.get(), "SELECT count(*) FROM t"), "2000");
  TDb out = Open("out.db");
  EXPECT_EQ(Digest(out.get()), Digest(db.get()));
}

// ---- No plain text in temporary files ----

TEST_F(LiteKeySql, TemporaryDataOfAKeyedConnectionNeverReachesAFile) {
  // The same work on a plain database writes the marker to temporary files: the scan sees
  // them.
  struct TCase {
    const char* TempStore;
    bool Keyed;
  };
  const TCase cases[] = {{"FILE", true}, {"DEFAULT", true}, {"FILE", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.TempStore) + (c.Keyed ? " keyed" : " plain"));
    const std::string name = std::string("tmp-") + c.TempStore + (c.Keyed ? "k" : "p") + ".db";
    TDb db = c.Keyed ? OpenKeyed(name, "tk") : Open(name);
    sqlite3* d = db.get();
    MustRun(d, std::string("PRAGMA temp_store=") + c.TempStore);
    MustRun(d, "PRAGMA cache_size=20");
    // About 6 MB of text without an index: the sort spills when temporary files are allowed.
    MustRun(d, "CREATE TABLE big(v TEXT)");
    MustRun(d, "INSERT INTO big SELECT printf('%s %08d %s', '" + std::string(cMarker) +
                   "', x, hex(randomblob(20))) FROM " + Series(60000));
    gShim.Reset(cMarker);
    const TResult sorted = Run(d, "SELECT v FROM big ORDER BY v DESC");
    ASSERT_EQ(sorted.Rows.size(), 60000u);
    EXPECT_NE(sorted.Rows[0].find(" 00060000 "), std::string::npos);
    MustRun(d, "CREATE TEMP TABLE tt AS SELECT v FROM big WHERE rowid % 2 = 0");
    EXPECT_EQ(Scalar(d, "SELECT count(*) FROM big WHERE v IN (SELECT v FROM tt)"), "30000");
    MustRun(d, "BEGIN");
    MustRun(d, "UPDATE big SET v = v || 'x' WHERE rowid % 5 = 0");
    MustRun(d, "SAVEPOINT s");
    MustRun(d, "UPDATE big SET v = v || 'y' WHERE rowid % 3 = 0");
    MustRun(d, "ROLLBACK TO s");
    MustRun(d, "RELEASE s");
    MustRun(d, "COMMIT");
    MustRun(d, "DELETE FROM big WHERE rowid % 4 = 0");
    MustRun(d, "VACUUM");
    EXPECT_EQ(Scalar(d, "SELECT count(*) FROM big WHERE v LIKE '%y'"), "0");
    std::lock_guard<std::mutex> guard(gShim.Lock);
    if (c.Keyed) {
      EXPECT_TRUE(gShim.MarkerFiles.empty())
          << "plain text in '" << *gShim.MarkerFiles.begin() << "'";
    } else {
      EXPECT_EQ(gShim.MarkerFiles.count(""), 1u);
    }
  }
}

}  // namespace
