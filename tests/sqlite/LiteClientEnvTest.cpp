// Client-library mode with no library name: the table loads "libsqlite3.so" from the library
// path (the test's LD_LIBRARY_PATH holds a stub of that name) and keeps the name.
#include <gtest/gtest.h>

#include <string>

#include "sqlite/LiteCall.h"

namespace tvx {
namespace {

TEST(LiteClientEnv, EmptyNameLoadsTheDefaultLibraryAndKeepsItsName) {
  TCustomSQLite3API api;
  api.Direct = false;
  api.Load();
  EXPECT_TRUE(api.Loaded);
  EXPECT_EQ(api.ClientLibrary, "libsqlite3.so");
  // The stub on the library path, not any system copy.
  EXPECT_STREQ(api.sqlite3_libversion(), "0.0.0-stub");
}

}  // namespace
}  // namespace tvx
