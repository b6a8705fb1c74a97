// The SQLite connection-string keys against a SQLite connection.
#include <gtest/gtest.h>

#include "LiteTestConnection.h"
#include "sqlite/LiteConnectionString.h"

namespace tvx {
namespace {

using test::TTestLiteConnection;

// Runs connection-string text through a builder whose two callbacks read and write a SQLite
// connection, then checks the fields that ended up on it. Parsed values travel through the setter
// callback, and writing the text back collects them through the getter. One option bypasses the
// connection and lives in the fixture. Both callbacks capture the fixture's address, so it must
// not be copied or moved while the builder is in use. Each test builds its own fixture, so no
// setting leaks from one string into the next.
struct TKeysFixture {
  Owned<TTestLiteConnection> Connection = TTestLiteConnection::Create();
  std::unique_ptr<TLiteConnectionStringBuilder> Builder =
      TConnectionStringBuilder::Create<TLiteConnectionStringBuilder>(
          [this](int32_t Id) {
            if (Id == prUnknownAsString) return UnknownAsString;
            Variant v;
            Connection->GetProp(Id, v);
            return v;
          },
          [this](int32_t Id, const Variant& Value) {
            if (Id == prUnknownAsString)
              UnknownAsString = Value;
            else
              Connection->SetProp(Id, Value);
          });
  // A record-set option: the caller keeps it, as the ODBC layer does.
  Variant UnknownAsString;

  void Apply(const std::string& Text) {
    // Defaults go in before the text is parsed; in the other order they would overwrite what the
    // text had just set.
    Builder->InitDefaults();
    Builder->SetConnectionString(Text);
  }
};

TEST(LiteConnectionString, EmptyTextGivesTheKeysDefaults) {
  TKeysFixture f;
  f.Apply("");
  auto& c = *f.Connection;
  EXPECT_TRUE(c.Direct);
  EXPECT_TRUE(c.EnableSharedCache);
  EXPECT_EQ(c.EncryptionAlgorithm, leDefault);
  EXPECT_EQ(c.Database, "");
  EXPECT_EQ(c.JournalMode, jmDefault);
  EXPECT_EQ(c.Synchronous, smNormal);
  EXPECT_TRUE(c.RealAsDouble);
  EXPECT_EQ(c.GetUsername(), "");
  EXPECT_TRUE(f.UnknownAsString.AsBoolean());
}

TEST(LiteConnectionString, Algorithms) {
  // Spelling of a key or value may vary in spaces and letter case. A name that is not recognised,
  // as Serpent here, gives leDefault rather than an exception, and RC4 is taken whether
  // Direct=False stands before or after it.
  const struct {
    const char* Text;
    TLiteEncryptionAlgorithm Algorithm;
  } cases[] = {{"Encryption Algorithm=aes256", leAES256},
               {"EncryptionAlgorithm=Cast128", leCast128},
               {"Encryption Algorithm=Serpent", leDefault},
               {"Direct=False;Encryption Algorithm=RC4", leRC4},
               {"Encryption Algorithm=RC4;Direct=False", leRC4}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Text);
    TKeysFixture f;
    f.Apply(k.Text);
    EXPECT_EQ(f.Connection->EncryptionAlgorithm, k.Algorithm);
  }
}

TEST(LiteConnectionString, KeysAndSynonyms) {
  TKeysFixture f;
  f.Apply(
      "Data Source=/d/a b.db;PWD=s3;Connect Mode=ReadOnly;JournalMode=jmWAL;"
      "extension_list=x.so;Force Create Database=True;Integer As BigInt=True");
  auto& c = *f.Connection;
  EXPECT_EQ(c.Database, "/d/a b.db");
  EXPECT_EQ(c.EncryptionKey, "s3");
  EXPECT_EQ(c.ConnectMode, cmReadOnly);
  EXPECT_EQ(c.JournalMode, jmWAL);
  EXPECT_EQ(c.ExtensionList, "x.so");
  // The text never names this setting; it is expected to be on when an extension list is given.
  EXPECT_TRUE(c.EnableLoadExtension);
  EXPECT_TRUE(c.ForceCreateDatabase);
  EXPECT_TRUE(c.IntegerAsBigInt);
}

TEST(LiteConnectionString, UserIsIgnoredAndNotWritten) {
  TKeysFixture f;
  // Both spellings of the user key are accepted without an exception, yet the user name stays
  // empty.
  f.Apply("User=x;UID=y;Database=d.db");
  EXPECT_EQ(f.Connection->GetUsername(), "");
  const std::string text = f.Builder->GetConnectionString();
  EXPECT_EQ(text.find("User"), std::string::npos) << text;
}

TEST(LiteConnectionString, WritingBackByName) {
  TKeysFixture f;
  f.Apply("Encryption Algorithm=aes128;Database=d.db;Synchronous=Full");
  const std::string text = f.Builder->GetConnectionString();
  // The input said aes128, so the capitals show that the text is rebuilt from the stored setting
  // and not echoed.
  EXPECT_NE(text.find("Encryption Algorithm=AES128"), std::string::npos) << text;
  EXPECT_NE(text.find("Database=d.db"), std::string::npos) << text;
  EXPECT_NE(text.find("Synchronous=Full"), std::string::npos) << text;
  // What was written reads back to the same settings.
  TKeysFixture again;
  again.Apply(text);
  EXPECT_EQ(again.Connection->EncryptionAlgorithm, leAES128);
  EXPECT_EQ(again.Connection->Synchronous, smFull);
  EXPECT_EQ(again.Connection->Database, "d.db");
}

TEST(LiteConnectionString, TheKeyNeverShowsInAMessage) {
  TKeysFixture f;
  try {
    // The key comes first and the bad value second, so the secret is already in the text being
    // parsed when the exception is raised.
    f.Apply("PWD=topsecret;Enable Shared Cache=maybe");
    FAIL() << "a bad Boolean was accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(std::string(E.Message).find("topsecret"), std::string::npos) << E.Message;
  }
  EXPECT_TRUE(f.Builder->FindParamByName("PWD")->Secret);
}

}  // namespace
}  // namespace tvx
