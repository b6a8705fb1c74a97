// The SQLite connection's settings by id, versions and copies; the dialect and QuoteName.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "LiteTestConnection.h"
#include "access/QVAccessTables.h"
#include "sqlite/LiteParser.h"

namespace tvx {
namespace {

using test::TTestLiteConnection;

Variant Prop(TSQLiteConnection& C, int32_t Id) {
  Variant v;
  EXPECT_TRUE(C.GetProp(Id, v));
  return v;
}

TEST(LiteConnection, DefaultsOfANewConnection) {
  auto c = TTestLiteConnection::Create();
  EXPECT_EQ(Prop(*c, prBusyTimeout).AsInteger(), 15);
  EXPECT_TRUE(Prop(*c, prForeignKeys).AsBoolean());
  EXPECT_TRUE(Prop(*c, prDirect).AsBoolean());
  EXPECT_EQ(Prop(*c, prJournalMode).AsInteger(), jmDefault);
  EXPECT_EQ(Prop(*c, prEncryptionAlgorithm).AsInteger(), leTripleDES);
  EXPECT_FALSE(Prop(*c, prEnableSharedCache).AsBoolean());
  EXPECT_TRUE(Prop(*c, prUnixJulianDateTime).AsBoolean());
  EXPECT_TRUE(Prop(*c, prUniNoCaseCollation).AsBoolean());
  EXPECT_TRUE(Prop(*c, prRealAsDouble).AsBoolean());
  EXPECT_EQ(Prop(*c, prLastInsertId).AsInteger(), 0);
  EXPECT_FALSE(c->GetAPI().Loaded);
  EXPECT_FALSE(c->GetAPI().Direct);
}

TEST(LiteConnection, SettingsReadBack) {
  auto c = TTestLiteConnection::Create();
  const struct {
    int32_t Id;
    Variant Value;
  } cases[] = {
      {prClientLibrary, Variant("x.so")},           {prEncryptionKey, Variant("k")},
      {prBusyTimeout, Variant(int32_t(30))},        {prReadUncommitted, Variant(true)},
      {prForceCreateDatabase, Variant(true)},       {prLockingMode, Variant(int32_t(lmExclusive))},
      {prSynchronous, Variant(int32_t(smExtra))},   {prJournalMode, Variant(int32_t(jmWAL))},
      {prIntegerAsBigInt, Variant(true)},           {prUseUnicode, Variant(true)},
      {prConnectMode, Variant(int32_t(cmReadOnly))}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Id);
    EXPECT_TRUE(c->SetProp(k.Id, k.Value));
    EXPECT_EQ(Prop(*c, k.Id).AsString(), k.Value.AsString());
  }
  // Ordinals outside their enumeration are refused and nothing is stored.
  EXPECT_THROW(c->SetProp(prJournalMode, Variant(int32_t(7))), EConvertError);
  EXPECT_THROW(c->SetProp(prEncryptionAlgorithm, Variant(int32_t(264))), EConvertError);
  EXPECT_EQ(c->JournalMode, jmWAL);
}

TEST(LiteConnection, DatabaseIsAlsoTheServer) {
  auto c = TTestLiteConnection::Create();
  c->SetProp(prDatabase, Variant("/tmp/a.db"));
  EXPECT_EQ(Prop(*c, prDatabase).AsString(), "/tmp/a.db");
  EXPECT_EQ(c->GetServer(), "/tmp/a.db");
}

TEST(LiteConnection, ExtensionListSwitchesExtensionLoading) {
  auto c = TTestLiteConnection::Create();
  c->SetProp(prExtensionList, Variant("a.so"));
  EXPECT_TRUE(Prop(*c, prEnableLoadExtension).AsBoolean());
  c->SetProp(prExtensionList, Variant(""));
  EXPECT_FALSE(Prop(*c, prEnableLoadExtension).AsBoolean());
}

TEST(LiteConnection, DirectOffResetsTheAlgorithmAndUnloadsADirectTable) {
  auto c = TTestLiteConnection::Create();
  c->SetProp(prEncryptionAlgorithm, Variant(int32_t(leAES256)));
  c->GetServerVersion();
  ASSERT_TRUE(c->GetAPI().Loaded);
  c->SetProp(prDirect, Variant(false));
  EXPECT_EQ(Prop(*c, prEncryptionAlgorithm).AsInteger(), leDefault);
  EXPECT_FALSE(c->GetAPI().Loaded);
  EXPECT_EQ(c->Disconnects, 1);
}

TEST(LiteConnection, OnlyAChangeDisconnects) {
  const struct {
    int32_t Id;
    Variant Same;
    Variant Other;
  } cases[] = {{prAnsiTextEncoding, Variant(false), Variant(true)},
               {prConnectMode, Variant(int32_t(cmDefault)), Variant(int32_t(cmReadWrite))},
               {prDirect, Variant(true), Variant(false)}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Id);
    auto c = TTestLiteConnection::Create();
    c->Connected = true;
    c->SetProp(k.Id, k.Same);
    EXPECT_EQ(c->Disconnects, 0);
    EXPECT_TRUE(c->Connected);
    c->SetProp(k.Id, k.Other);
    EXPECT_EQ(c->Disconnects, 1);
  }
}

TEST(LiteConnection, MaxCharLength) {
  auto c = TTestLiteConnection::Create();
  EXPECT_EQ(c->GetMaxCharLength(), 4);
  c->SetProp(prUseUnicode, Variant(true));
  EXPECT_EQ(c->GetMaxCharLength(), 1);
}

TEST(LiteConnection, VersionsLoadTheTableButOpenNoFile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("lite-version-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "never.db";
  auto c = TTestLiteConnection::Create();
  c->SetProp(prDatabase, Variant(file.string()));
  EXPECT_EQ(c->GetClientVersion(), "3.42.0 (direct access)");
  EXPECT_EQ(c->GetServerVersionFull(), "3.42.0");
  EXPECT_TRUE(c->GetAPI().Loaded);
  EXPECT_TRUE(c->GetAPI().Direct);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir);

  auto client = TTestLiteConnection::Create();
  client->SetProp(prDirect, Variant(false));
  client->SetProp(prClientLibrary, Variant("libsqlite3.so.0"));
  EXPECT_EQ(client->GetClientVersion(), "3.40.1");
}

TEST(LiteConnection, AssignCopiesTheListedFieldsAndTheEntries) {
  auto source = TTestLiteConnection::Create();
  source->Database = "d.db";
  source->ClientLibrary = "libsqlite3.so.0";
  source->AnsiTextEncoding = true;
  source->BusyTimeout = 99;
  source->UniNoCaseCollation = false;
  source->EncryptionKey = "k";
  source->EnableSharedCache = true;
  source->EnableLoadExtension = true;
  source->ReadUncommitted = true;
  source->UseUnicode = true;
  source->ForeignKeys = false;
  source->LockingMode = lmExclusive;
  source->Synchronous = smFull;
  source->JournalMode = jmWAL;
  // Not copied:
  source->SetProp(prDirect, Variant(false));
  source->ForceCreateDatabase = true;
  source->EncryptionAlgorithm = leRC4;
  source->ConnectMode = cmReadOnly;
  source->IntegerAsBigInt = true;
  source->RealAsDouble = false;
  source->ExtensionList = "e.so";
  source->UnixJulianDateTime = false;
  source->GetServerVersion();
  source->GetAPI().Handle = reinterpret_cast<sqlite3*>(source.get());

  auto target = TTestLiteConnection::Create();
  target->Assign(*source);
  EXPECT_EQ(target->Database, "d.db");
  EXPECT_EQ(target->ClientLibrary, "libsqlite3.so.0");
  EXPECT_TRUE(target->AnsiTextEncoding);
  EXPECT_EQ(target->BusyTimeout, 99);
  EXPECT_FALSE(target->UniNoCaseCollation);
  EXPECT_EQ(target->EncryptionKey, "k");
  EXPECT_TRUE(target->EnableSharedCache);
  EXPECT_TRUE(target->EnableLoadExtension);
  EXPECT_TRUE(target->ReadUncommitted);
  EXPECT_TRUE(target->UseUnicode);
  EXPECT_FALSE(target->ForeignKeys);
  EXPECT_EQ(target->LockingMode, lmExclusive);
  EXPECT_EQ(target->Synchronous, smFull);
  EXPECT_EQ(target->JournalMode, jmWAL);
  EXPECT_TRUE(target->Direct);
  EXPECT_FALSE(target->ForceCreateDatabase);
  EXPECT_EQ(target->EncryptionAlgorithm, leTripleDES);
  EXPECT_EQ(target->ConnectMode, cmDefault);
  EXPECT_FALSE(target->IntegerAsBigInt);
  EXPECT_TRUE(target->RealAsDouble);
  EXPECT_EQ(target->ExtensionList, "");
  EXPECT_TRUE(target->UnixJulianDateTime);
  // The entries come along without the handle, and outlive the source.
  EXPECT_EQ(target->GetAPI().Handle, nullptr);
  EXPECT_FALSE(target->GetAPI().Loaded);
  source.reset();
  EXPECT_STREQ(target->GetAPI().sqlite3_libversion(), "3.40.1");
}

TEST(LiteConnection, QuoteName) {
  auto c = TTestLiteConnection::Create();
  const struct {
    const char* Name;
    const char* Quoted;
  } cases[] = {{"t", "t"},
               {"select", "\"select\""},
               {"Index", "\"Index\""},
               {"a.b", "\"a.b\""},
               {"[x]", "x"},
               {"`y`", "y"},
               {"a b", "\"a b\""},
               {"[a b]", "\"a b\""},
               {"a\"b", "\"a\"\"b\""},
               {"\"a\"\"b\"", "\"a\"\"b\""},
               {"\"x\"", "x"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(c->QuoteName(k.Name), k.Quoted);
  }
}

TEST(LiteConnection, TextEncodingTowardsTheEngine) {
  auto c = TTestLiteConnection::Create();
  EXPECT_TRUE(c->UseUTF8());
  EXPECT_EQ(c->EncodeText("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(c->EncodeWideText(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(c->DecodeText(nullptr), "");
  c->AnsiTextEncoding = true;
  EXPECT_FALSE(c->UseUTF8());
  c->UseUnicode = true;
  EXPECT_TRUE(c->UseUTF8());
}

TEST(LiteDialect, QuotedNamesAndSplits) {
  TSQLiteInfo& info = LiteSQLInfo();
  const struct {
    const char* Name;
    bool Quoted;
  } quoted[] = {{"[my table]", true}, {"`my table`", true}, {"\"my table\"", true}, {"[a\"", true},
                {"\"", false},        {"[", false},         {"a]", false},          {"", false}};
  for (const auto& k : quoted) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(info.IsQuoted(k.Name), k.Quoted);
  }
  // Brackets escape nothing, so a name holding ']' takes the double-quoted form; each form
  // reads back as the engine reads it.
  const struct {
    const char* Name;
    const char* Quoted;
  } forms[] = {{"my col", "[my col]"},   {"a]b", "\"a]b\""},
               {"a\"]b", "\"a\"\"]b\""}, {"a\"b", "[a\"b]"},
               {"a`b", "[a`b]"},         {"[a]", "[a]"},
               {"\"a]b\"", "\"a]b\""},   {"\"a\"\"b\"", "\"a\"\"b\""}};
  for (const auto& k : forms) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(info.QuoteDefault(k.Name), k.Quoted);
  }
  const struct {
    const char* Quoted;
    const char* Name;
  } unquoted[] = {{"[my col]", "my col"},
                  {"\"a\"\"b\"", "a\"b"},
                  {"\"a]b\"", "a]b"},
                  {"`a``b`", "a`b"},
                  {"[a\"\"b]", "a\"\"b"}};
  for (const auto& k : unquoted) {
    SCOPED_TRACE(k.Quoted);
    EXPECT_EQ(info.UnQuote(k.Quoted), k.Name);
  }
  EXPECT_FALSE(info.ParamQuoteAllowed());

  const struct {
    const char* Name;
    const char* Catalog;
    const char* Object;
  } splits[] = {{"main.t", "main", "t"}, {"t", "", "t"}, {"[my db].[my t]", "[my db]", "[my t]"}};
  for (const auto& k : splits) {
    SCOPED_TRACE(k.Name);
    TSQLObjectInfo parts;
    info.SplitObjectName(k.Name, parts);
    EXPECT_EQ(parts.Catalog, k.Catalog);
    EXPECT_EQ(parts.Schema, "");
    EXPECT_EQ(parts.Name, k.Object);
  }
}

// A table item that keeps its full name, as the record set's does.
class TFullNameTable : public TQVTableInfo {
 public:
  static Owned<TQVTableInfo> Create(TQVTablesInfo* Owner) {
    return Constructed(new TFullNameTable(Owner));
  }
  void GetTableNameFull(std::string& Name) const override { Name = Full; }
  void SetTableNameFull(std::string_view Name) override { Full = Name; }
  std::string Full;

 protected:
  using TQVTableInfo::TQVTableInfo;
};

TEST(LiteDialect, TablesKeepTheirFullName) {
  auto info = TSQLiteInfo::Create(&TParserClassOf<TLiteParser>::Instance());
  auto tables = TQVTablesInfo::Create(TQVTableInfoClassOf<TFullNameTable>::Instance());
  info->ParseTablesInfo("SELECT * FROM main.t a, [other db].u", *tables);
  ASSERT_EQ(tables->Count(), 2);
  std::string full;
  tables->Items(0)->GetTableNameFull(full);
  EXPECT_EQ(full, "main.t");
  EXPECT_EQ(tables->Items(0)->GetTableName(), "t");
  EXPECT_EQ(tables->Items(0)->GetTableAlias(), "a");
  tables->Items(1)->GetTableNameFull(full);
  EXPECT_EQ(full, "[other db].u");
  EXPECT_EQ(tables->Items(1)->GetTableName(), "u");
}

}  // namespace
}  // namespace tvx
