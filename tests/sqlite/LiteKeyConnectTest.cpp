// Keys through the SQLite connection: files keyed by the connection options and by the key
// pragmas open either way, EncryptDatabase, secrets kept out of messages, and a client library
// (Debian's libsqlite3) refusing every key request instead of leaving files plain.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/AccessFakes.h"
#include "sqlite/LiteClasses.h"
#include "sqlite/LiteCodec.h"
#include "sqlite/LiteCommand.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

const char* const cMarker = "QKZ-CONNECT-9052";
const char* const cClientLibrary = "libsqlite3.so.0";

class TKeyLiteConnection : public TSQLiteConnection {
 public:
  static Owned<TKeyLiteConnection> Create() { return Constructed(new TKeyLiteConnection()); }
  const TQVRecordSetClass& GetRecordSetClass() const override {
    return TQVRecordSetClassOf<TFakeRecordSet>::Instance();
  }
  [[noreturn]] const TQVLoaderClass& GetLoaderClass() const override {
    throw Exception("no loader in the key tests");
  }
  [[noreturn]] const TQVMetaDataClass& GetMetaDataClass() const override {
    throw Exception("no metadata in the key tests");
  }

 protected:
  TKeyLiteConnection() = default;
};

class LiteKeyConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    LiteCodecRegister();
    Dir = fs::temp_directory_path() /
          ("tvx-keyconnect-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string PathOf(const std::string& Name) const { return (Dir / Name).string(); }
  std::string ReadAll(const std::string& Name) const {
    std::ifstream in(PathOf(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Owned<TKeyLiteConnection> Make(const std::string& Database, const std::string& Key = {},
                                 TLiteEncryptionAlgorithm Algorithm = leAES256,
                                 bool Client = false) {
    auto c = TKeyLiteConnection::Create();
    c->Database = Database;
    c->ForceCreateDatabase = true;
    c->EncryptionAlgorithm = Algorithm;
    c->SetProp(prEncryptionKey, Variant(Key));
    if (Client) {
      c->SetProp(prDirect, Variant(false));
      c->ClientLibrary = cClientLibrary;
    }
    return c;
  }

  // Runs SQL through the connection's command; the message of the failure, or "".
  static std::string Try(TSQLiteConnection& C, const std::string& SQL) {
    try {
      Owned<TQVCommand> cmd = C.GetCommandClass().Create();
      cmd->SetConnection(&C);
      cmd->SetSQL(SQL);
      cmd->Prepare();
      cmd->Execute();
      return {};
    } catch (const Exception& E) {
      return E.Message;
    }
  }
  static std::string ConnectError(TSQLiteConnection& C) {
    try {
      C.Connect("");
      return {};
    } catch (const Exception& E) {
      return E.Message;
    }
  }

  // A raw engine connection keyed by the pragmas.
  sqlite3* OpenWithPragma(const std::string& Name, const std::string& Key) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(PathOf(Name).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    const std::string sql = "PRAGMA encryption=AES256; PRAGMA key='" + Key + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    return db;
  }
  static std::string Count(sqlite3* Db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(Db, "SELECT count(*) FROM t", -1, &stmt, nullptr) != SQLITE_OK)
      return sqlite3_errmsg(Db);
    std::string out = sqlite3_step(stmt) == SQLITE_ROW
                          ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))
                          : sqlite3_errmsg(Db);
    sqlite3_finalize(stmt);
    return out;
  }
  static void Fill(TSQLiteConnection& C, int Rows) {
    C.ExecSQL("CREATE TABLE t(v TEXT)");
    for (int i = 0; i < Rows; ++i)
      C.ExecSQL(std::string("INSERT INTO t VALUES('") + cMarker + "')");
  }
  bool HasMarker(const std::string& Name) const {
    return ReadAll(Name).find(cMarker) != std::string::npos;
  }

  fs::path Dir;
};

TEST_F(LiteKeyConnect, OptionsAndPragmasKeyTheSameFile) {
  {
    auto c = Make(PathOf("opt.db"), "x");
    c->Connect("");
    Fill(*c, 20);
    c->Disconnect();
  }
  EXPECT_FALSE(HasMarker("opt.db"));
  sqlite3* db = OpenWithPragma("opt.db", "x");
  EXPECT_EQ(Count(db), "20");
  sqlite3_close(db);

  db = OpenWithPragma("prag.db", "x");
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(v); INSERT INTO t VALUES(1), (2)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto c = Make(PathOf("prag.db"), "x");
  c->Connect("");
  EXPECT_EQ(Count(c->GetAPI().Handle), "2");
  c->Disconnect();
}

TEST_F(LiteKeyConnect, EncryptDatabaseEncryptsAndRekeys) {
  {
    auto c = Make(PathOf("e.db"));
    c->Connect("");
    Fill(*c, 50);
    c->EncryptDatabase("first key");
    c->Disconnect();
  }
  EXPECT_FALSE(HasMarker("e.db"));
  {
    auto c = Make(PathOf("e.db"), "first key");
    c->Connect("");
    c->EncryptDatabase("second key");
    c->Disconnect();
  }
  auto old = Make(PathOf("e.db"), "first key");
  EXPECT_NE(ConnectError(*old), "");
  auto c = Make(PathOf("e.db"), "second key");
  c->Connect("");
  EXPECT_EQ(Count(c->GetAPI().Handle), "50");
  c->EncryptionAlgorithm = leDefault;
  try {
    c->EncryptDatabase("third");
    ADD_FAILURE() << "re-keyed without an algorithm";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message, "Encryption algorithm not specified");
  }
}

TEST_F(LiteKeyConnect, FailuresNameNoKey) {
  {
    auto c = Make(PathOf("s.db"), "hunter2-secret");
    c->Connect("");
    Fill(*c, 5);
  }
  // The key and its hexadecimal form.
  const std::string secrets[] = {"hunter2-secret", "68756e746572322d736563726574"};
  std::vector<std::string> messages;
  auto wrong = Make(PathOf("s.db"), "hunter2-secret-wrong");
  messages.push_back(ConnectError(*wrong));
  EXPECT_NE(messages.back(), "");
  auto right = Make(PathOf("s.db"), "hunter2-secret");
  right->Connect("");
  for (const std::string& sql : std::vector<std::string>{
           "PRAGMA key=''", "PRAGMA encryption=rc4",
           "ATTACH 'file:/nonexistent/x.db?key=hunter2-secret' AS x",
           "ATTACH 'file:/nonexistent/x.db?hexkey=68756e746572322d736563726574' AS x",
           "ATTACH '" + PathOf("b.db") + "' AS b KEY 1"}) {
    messages.push_back(Try(*right, sql));
    EXPECT_NE(messages.back(), "") << sql;
  }
  auto uri = Make("file:" + PathOf("u.db") + "?key=hunter2-secret", {}, leDefault);
  messages.push_back(ConnectError(*uri));
  EXPECT_EQ(messages.back(), "Encryption algorithm not specified");
  for (const auto& m : messages) {
    for (const auto& s : secrets) EXPECT_EQ(m.find(s), std::string::npos) << m;
  }
}

TEST_F(LiteKeyConnect, ClientLibraryRefusesEveryKeyRequest) {
  const std::string message = LiteConsts::SEncryptionNotSupported.Default;
  auto uri = Make("file:" + PathOf("x.db") + "?key=k", {}, leAES256, true);
  EXPECT_EQ(ConnectError(*uri), message);
  EXPECT_FALSE(fs::exists(PathOf("x.db")));

  auto c = Make(PathOf("c.db"), {}, leAES256, true);
  c->Connect("");
  Try(*c, "CREATE TABLE t(v)");
  c->Disconnect();
  const std::string before = ReadAll("c.db");
  c->Connect("");
  for (const std::string& sql : std::vector<std::string>{
           "PRAGMA key='k'", "PRAGMA main.rekey='k'", "  /* note */ pragma HEXKEY = '6b'",
           "PRAGMA \"textrekey\"('k')", "PRAGMA encryption=aes256",
           "ATTACH '" + PathOf("b.db") + "' AS b KEY 'k'",
           "SELECT 1; ATTACH DATABASE '" + PathOf("b.db") + "' AS \"key\" KEY x'6b'"}) {
    EXPECT_EQ(Try(*c, sql), message) << sql;
  }
  // Statements that only look alike run as usual.
  for (const std::string& sql :
       std::vector<std::string>{"ATTACH '" + PathOf("d.db") + "' AS key", "DETACH key",
                                "SELECT 'PRAGMA key' AS key", "PRAGMA keyx"}) {
    EXPECT_EQ(Try(*c, sql), "") << sql;
  }
  c->Disconnect();
  EXPECT_FALSE(fs::exists(PathOf("b.db")));
  EXPECT_EQ(ReadAll("c.db"), before);
}

}  // namespace
}  // namespace tvx::test
