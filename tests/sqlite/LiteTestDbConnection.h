// For suites on real database files: the SQLite type map started once per test program, and a
// connection of the SQLite provider with all its companion classes. Include it from one .cpp.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sqlite/LiteClasses.h"
#include "sqlite/LiteDataTypeMap.h"
#include "typemap/QVDataTypeMap.h"

namespace tvx::test {

class TLiteTypeMapEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    InitQVDataTypeMap();
    LiteDataTypeMapStart();
  }
  void TearDown() override {
    LiteDataTypeMapStop();
    DoneQVDataTypeMap();
  }
};
[[maybe_unused]] inline ::testing::Environment* const gLiteTypeMapEnv =
    ::testing::AddGlobalTestEnvironment(new TLiteTypeMapEnvironment);

class TLiteDbConnection : public TSQLiteConnection {
 public:
  static Owned<TLiteDbConnection> Create() { return Constructed(new TLiteDbConnection()); }

 protected:
  TLiteDbConnection() = default;
};

// A fresh file name for the running test: Prefix, the process and the test's name, Tag.
inline std::string TempDbPath(const std::string& Prefix, const std::string& Tag = "") {
  const std::string path =
      (std::filesystem::temp_directory_path() /
       (Prefix + "_" + std::to_string(::getpid()) + "_" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + Tag + ".db"))
          .string();
  std::filesystem::remove(path);
  return path;
}

// A connection to Path, created when missing; BusyTimeout 0 makes a lock fail at once.
inline Owned<TLiteDbConnection> OpenDbConnection(const std::string& Path, bool Connect = true,
                                                 int32_t BusyTimeout = 15) {
  Owned<TLiteDbConnection> c = TLiteDbConnection::Create();
  c->Database = Path;
  c->ForceCreateDatabase = true;
  c->BusyTimeout = BusyTimeout;
  if (Connect) c->Connect("");
  return c;
}

}  // namespace tvx::test
