// For suites on real database files: the SQLite type map started once per test program, and a
// connection of the SQLite provider with all its companion classes. Include it from one .cpp.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace tvx::test
