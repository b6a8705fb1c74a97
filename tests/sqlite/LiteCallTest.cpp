// The binding table: result-code texts, Direct and client-library binding, the stubs of
// missing entries, loading failures, unloading and copies that outlive their source.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "sqlite/LiteCall.h"
#include "sqlite/LiteConsts.h"
#include "sqlite/LiteError.h"

namespace tvx {
namespace {

constexpr const char* cDebianLibrary = "libsqlite3.so.0";
const std::string cNotLinked = "SQLite function is not linked";
const std::string cNoEncryption =
    "SQLite DLL that you are using does not support SQLite database encryption. \rPlease "
    "download a new DLL or recompile the existing one with encryption support. ";

template <typename F>
std::string MessageOf(F&& Call) {
  try {
    Call();
  } catch (const Exception& E) {
    return E.Message;
  }
  return "(nothing raised)";
}

bool IsMapped(const char* Name) {
  void* handle = dlopen(Name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(LiteCall, ResultCodeTexts) {
  const struct {
    int32_t Code;
    const char* Text;
  } cases[] = {{0, "not an error"},
               {5, "The database file is locked"},
               {16, "Database is empty "},
               {26, "File opened that is not a database file"},
               {101, "sqlite3_step() has finished executing"},
               {261, "SQLite extended error: SQLITE_BUSY_RECOVERY"},
               {262, "SQLite extended error: SQLITE_LOCKED_SHAREDCACHE"},
               {5642, "SQLite extended error: SQLITE_IOERR_SEEK"},
               {27, "Unknown error"},
               {-1, "Unknown error"},
               {263, "Unknown error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    std::string text;
    GetResultCodeText(c.Code, text);
    EXPECT_EQ(text, c.Text);
  }
}

TEST(LiteCall, ErrorCarriesTheEngineCode) {
  try {
    throw ESQLiteError(262, "locked");
  } catch (const EQVError& E) {
    EXPECT_EQ(E.ErrorCode, 262);
    EXPECT_EQ(E.Message, "locked");
    EXPECT_TRUE(E.InheritsFromName("ESQLiteError"));
  }
}

TEST(LiteCall, NewTableIsAllStubs) {
  TSQLite3API api;
  EXPECT_FALSE(api.Loaded);
  EXPECT_FALSE(api.Direct);
  EXPECT_EQ(api.Handle, nullptr);
  for (int32_t i = 0; i < cLiteEntryCount; ++i) EXPECT_TRUE(api.IsEntryStub(i)) << i;
  EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), cNotLinked);
  EXPECT_EQ(MessageOf([&] { api.sqlite3_vtab_config(nullptr, 1, 2); }), cNotLinked);
  EXPECT_EQ(MessageOf([&] { api.sqlite3_rekey_v2(nullptr, "main", "k", 1); }), cNoEncryption);
  EXPECT_FALSE(api.IsMetaDataAPIAvailable());
  int32_t code = -1;
  api.GetExtendedErrorCode(code);
  EXPECT_EQ(code, 0);
}

TEST(LiteCall, DirectBindsTheBuiltInEngine) {
  TSQLite3API api;
  api.Direct = true;
  api.Load();
  ASSERT_TRUE(api.Loaded);
  EXPECT_EQ(api.LibHandle, nullptr);
  EXPECT_STREQ(api.sqlite3_libversion(), "3.42.0");
  // Every entry is the engine's, the key entries the page codec's glue.
  for (int32_t i = 0; i < cLiteEntryCount; ++i)
    EXPECT_FALSE(api.IsEntryStub(i)) << LiteEntryNames[i];
  EXPECT_TRUE(api.IsMetaDataAPIAvailable());

  // The entries work together on one engine handle, and the error code and text come back.
  ASSERT_EQ(api.sqlite3_open_v2(":memory:", &api.Handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                nullptr),
            0);
  api.sqlite3_extended_result_codes(api.Handle, 1);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_NE(api.sqlite3_prepare_v2(api.Handle, "SELECT * FROM missing", -1, &stmt, nullptr), 0);
  std::string msg;
  api.GetErrorMessage(msg);
  EXPECT_EQ(msg, "no such table: missing");
  int32_t code = 0;
  api.GetExtendedErrorCode(code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(api.sqlite3_close(api.Handle), 0);
  api.Handle = nullptr;
}

TEST(LiteCall, DebianLibraryLacksExactlyTheKeyEntries) {
  TSQLite3API api;
  api.ClientLibrary = cDebianLibrary;
  api.Load();
  ASSERT_TRUE(api.Loaded);
  EXPECT_NE(api.LibHandle, nullptr);
  EXPECT_STREQ(api.sqlite3_libversion(), "3.40.1");
  for (int32_t i = 0; i < cLiteEntryCount; ++i)
    EXPECT_EQ(api.IsEntryStub(i), i >= 80 && i <= 83) << LiteEntryNames[i];
  EXPECT_TRUE(api.IsMetaDataAPIAvailable());
  EXPECT_EQ(MessageOf([&] { api.sqlite3_key(nullptr, "k", 1); }), cNoEncryption);

  // A query runs through the library's own entries.
  ASSERT_EQ(api.sqlite3_open_v2(":memory:", &api.Handle, SQLITE_OPEN_READWRITE, nullptr), 0);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(api.sqlite3_prepare_v2(api.Handle, "SELECT sqlite_version()", -1, &stmt, nullptr), 0);
  ASSERT_EQ(api.sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(api.sqlite3_column_text(stmt, 0)), "3.40.1");
  api.sqlite3_finalize(stmt);
  api.sqlite3_close(api.Handle);
  api.Handle = nullptr;
}

TEST(LiteCall, StubLibraryLoadsAndItsMissingEntriesRaise) {
  TSQLite3API api;
  api.ClientLibrary = TVX_LITE_STUB_LIBRARY;
  api.Load();
  ASSERT_TRUE(api.Loaded);
  EXPECT_STREQ(api.sqlite3_libversion(), "0.0.0-stub");
  EXPECT_TRUE(api.IsEntryStub(91));
  EXPECT_TRUE(api.IsEntryStub(19));
  EXPECT_FALSE(api.IsEntryStub(18));
  EXPECT_FALSE(api.IsEntryStub(20));
  EXPECT_EQ(MessageOf([&] { api.sqlite3_limit(nullptr, 0, 0); }), cNotLinked);
  EXPECT_FALSE(api.IsMetaDataAPIAvailable());
  // No extended-code entry: the code is 0 and nothing is called.
  int32_t code = -1;
  api.GetExtendedErrorCode(reinterpret_cast<sqlite3*>(&code), code);
  EXPECT_EQ(code, 0);
}

TEST(LiteCall, MissingLibraryRaisesAndALaterGoodLoadWorks) {
  TSQLite3API api;
  api.ClientLibrary = "/nonexistent/x.so";
  EXPECT_EQ(MessageOf([&] { api.Load(); }), "Cannot load client library: /nonexistent/x.so");
  EXPECT_FALSE(api.Loaded);
  EXPECT_EQ(api.LibHandle, nullptr);
  EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), cNotLinked);
  api.ClientLibrary = cDebianLibrary;
  api.Load();
  EXPECT_TRUE(api.Loaded);
  EXPECT_STREQ(api.sqlite3_libversion(), "3.40.1");
}

TEST(LiteCall, UnloadClosesTheLibraryAndPutsTheStubsBack) {
  ASSERT_FALSE(IsMapped(cDebianLibrary));
  TSQLite3API api;
  api.ClientLibrary = cDebianLibrary;
  api.Load();
  void* handle = api.LibHandle;
  api.Load();  // already loaded: no second open
  EXPECT_EQ(api.LibHandle, handle);
  EXPECT_TRUE(IsMapped(cDebianLibrary));
  api.Unload();
  EXPECT_FALSE(api.Loaded);
  EXPECT_EQ(api.LibHandle, nullptr);
  EXPECT_FALSE(IsMapped(cDebianLibrary));
  for (int32_t i = 0; i < cLiteEntryCount; ++i) EXPECT_TRUE(api.IsEntryStub(i)) << i;
  EXPECT_EQ(MessageOf([&] { api.sqlite3_libversion(); }), cNotLinked);
  api.Unload();  // not loaded: nothing happens
  EXPECT_FALSE(api.Loaded);
}

TEST(LiteCall, CopyKeepsItsLibraryAfterTheSourceUnloads) {
  auto source = std::make_unique<TSQLite3API>();
  source->ClientLibrary = cDebianLibrary;
  source->Load();
  source->Handle = reinterpret_cast<sqlite3*>(source.get());
  TSQLite3API copy;
  copy.Assign(*source);
  EXPECT_FALSE(copy.Loaded);
  EXPECT_EQ(copy.LibHandle, nullptr);
  EXPECT_EQ(copy.Handle, source->Handle);
  source->Unload();
  source.reset();
  EXPECT_TRUE(IsMapped(cDebianLibrary));
  EXPECT_STREQ(copy.sqlite3_libversion(), "3.40.1");
  copy.Unload();
  EXPECT_FALSE(IsMapped(cDebianLibrary));
  EXPECT_EQ(MessageOf([&] { copy.sqlite3_libversion(); }), cNotLinked);
}

TEST(LiteCall, EncryptionAlgorithmNames) {
  const char* names[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                         "AES256",    "Cast128",  "RC4",    "Default"};
  for (int32_t i = 0; i <= leDefault; ++i) EXPECT_EQ(LiteEncryptionAlgorithmNames[i], names[i]);
}

}  // namespace
}  // namespace tvx
