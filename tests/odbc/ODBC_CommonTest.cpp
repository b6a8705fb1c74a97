// The SQLSTATE table, the environment's class functions, driver information, reserved words
// and the type-code checks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "core/Rtl.h"
#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_Errors.h"
#include "odbc/ODBC_SQLite.h"

namespace {

using namespace tvx;

TEST(ODBCStates, TableShape) {
  std::set<std::string> Codes;
  for (int I = 1; I < cSQLStateCount; ++I) {
    auto State = static_cast<TSQLState>(I);
    const TSQLStateInfo& Info = GetSQLStateInfo(State);
    SCOPED_TRACE(Info.ODBC3State);
    EXPECT_EQ(std::strlen(Info.ODBC3State), 5u);
    EXPECT_TRUE(Info.ODBC2State[0] == 0 || std::strlen(Info.ODBC2State) == 5);
    EXPECT_TRUE(Codes.insert(Info.ODBC3State).second) << "twice";
    // The severity ranges: warnings, no data, then errors.
    std::string_view Class(Info.ODBC3State, 2);
    if (I <= cLastWarning)
      EXPECT_EQ(Class, "01");
    else if (State == ss02000)
      EXPECT_EQ(Class, "02");
    else
      EXPECT_TRUE(Class != "01" && Class != "02");
  }
  EXPECT_STREQ(GetSQLStateInfo(ssSuccess).ODBC3State, "");
  EXPECT_EQ(GetSQLStateText(ssSuccess, 3), "");
}

TEST(ODBCStates, VersionRule) {
  struct TCase {
    TSQLState State;
    int32_t Version;
    const char* Text;
  };
  const TCase cCases[] = {
      {ssHY007, 2, "S1010"}, {ssHY010, 2, "S1010"}, {ssHY009, 2, "S1009"}, {ssHY024, 2, "S1009"},
      {ss07005, 2, "24000"}, {ssHY019, 2, "22003"}, {ss22007, 2, "22008"}, {ssHY000, 2, "S1000"},
      {ssHY000, 3, "HY000"}, {ss01004, 2, "01004"}, {ss01001, 2, "01S04"}, {ssHYC00, 380, "HYC00"},
      {ss42000, 2, "37000"}, {ssIM001, 2, "IM001"}, {ssHY018, 2, "70100"},
  };
  for (const TCase& C : cCases) EXPECT_EQ(GetSQLStateText(C.State, C.Version), C.Text);
}

TEST(ODBCEnvironmentClass, SQLiteClassFunctions) {
  const TODBCEnvironmentClass& Class = TODBCSqliteEnvironmentClass::Instance();
  EXPECT_EQ(Class.DbmsName(), "SQLite");
  EXPECT_EQ(Class.GetCompatDbmsName(), "SQLite");
  EXPECT_EQ(Class.GetAltCompatDbmsName(), "MySQL");
  EXPECT_EQ(Class.GetDriverInfoClass().GetDBMSName(), "SQLite");
  EXPECT_EQ(Class.GetDriverODBCVersion(), "03.51");
  // The project version 0.1.0.
  EXPECT_EQ(Class.GetDriverVersionText(), "00.01.0000");
  EXPECT_EQ(Class.GetDriverFileName(),
            std::filesystem::read_symlink("/proc/self/exe").filename().string());
}

TEST(ODBCEnvironmentClass, BaseDbmsNameMustBeOverridden) {
  struct TBare : TODBCEnvironmentClass {
    const TODBCConnectionClass& GetConnectionClass() const override {
      return TODBCConnectionClass::Instance();
    }
    const TODBCDriverInfoClass& GetDriverInfoClass() const override {
      return TODBCSQLiteDriverInfoClass::Instance();
    }
  } Bare;
  EXPECT_THROW(Bare.DbmsName(), EAssertionFailed);
  EXPECT_THROW(Bare.GetCompatDbmsName(), EAssertionFailed);
}

TEST(ODBCEnvironmentClass, ClientFlags) {
  auto Env = TODBCSqliteEnvironmentClass::Instance().Create();
  EXPECT_EQ(Env->GetODBCVersion(), 0);
  for (int F = 1; F <= 8; ++F) EXPECT_FALSE(Env->GetCompatFlag(F));
  Env->SetCompatFlag(6);
  Env->SetCompatFlag(6);
  for (int F = 1; F <= 8; ++F) EXPECT_EQ(Env->GetCompatFlag(F), F == 6);
  EXPECT_THROW(Env->SetCompatFlag(0), ERangeError);
  EXPECT_THROW(Env->GetCompatFlag(9), ERangeError);
}

TEST(ODBCDriverInfo, VersionText) {
  struct TCase {
    const char* Version;
    const char* Text;
  };
  const TCase cCases[] = {
      {"2.7.1", "02.07.0100"},  {"10.2.3.4", "10.02.0304"}, {"7", "07.00.0000"},
      {"1.123", "01.123.0000"}, {"1.x.2", "01.00.0200"},    {"1.2.3.4.5", "01.02.0304"},
      {"", "00.00.0000"},       {"65537.1", "01.01.0000"},  // 16 bits kept
  };
  for (const TCase& C : cCases) EXPECT_EQ(FormatDriverVersion(C.Version), C.Text) << C.Version;
  EXPECT_EQ(FormatVersionPart(5), "05");
  EXPECT_EQ(FormatVersionPart(123), "123");
  EXPECT_EQ(FormatVersionPart(-3), "-03");
}

TEST(ODBCDriverInfo, KeywordListAndReservedWords) {
  const std::string_view Words[] = {"GLOB", "SELECT", "PRAGMA"};
  EXPECT_EQ(BuildKeywordList(Words), "GLOB,PRAGMA");
  const std::string_view Lower[] = {"select"};
  EXPECT_EQ(BuildKeywordList(Lower), "select");
  const std::string_view Reserved[] = {"SELECT", "ZONE", "ABSOLUTE", "END-EXEC"};
  EXPECT_EQ(BuildKeywordList(Reserved), "");
  EXPECT_EQ(ODBCReservedWords().size(), 235u);
  std::set<std::string_view> Unique(ODBCReservedWords().begin(), ODBCReservedWords().end());
  EXPECT_EQ(Unique.size(), 235u);
  for (std::string_view W : ODBCReservedWords())
    for (char Ch : W) EXPECT_FALSE(std::islower(static_cast<unsigned char>(Ch))) << W;
  EXPECT_EQ(LenDataAtExec(0), -100);
  EXPECT_EQ(LenDataAtExec(10), -110);
}

TEST(ODBCTypeCodes, Checks) {
  for (int16_t T : {1, 2, 4, 5, 7, 11, 91, 93, 99, 101, 113, -2, -5, -8, -11, -15, -18, -25, -28})
    EXPECT_TRUE(IsValidCType(T)) << T;
  for (int16_t T : {0, 3, 6, 12, -1, -3, -4, -9, -10, -12, -14, -19, -24, -29, 100, 114})
    EXPECT_FALSE(IsValidCType(T)) << T;
  for (int16_t T : {1, 12, 91, 93, 101, 113, -1, -10, -11, -150, -152, -1000})
    EXPECT_TRUE(IsValidSQLType(T)) << T;
  for (int16_t T : {0, 13, 90, 94, 100, 114, -12, -151, -153, -999})
    EXPECT_FALSE(IsValidSQLType(T)) << T;
  for (int16_t T : {1, 12, -1, -2, -3, -4, -8, -9, -10}) EXPECT_TRUE(IsCharOrBinarySQLType(T)) << T;
  for (int16_t T : {2, 3, 4, -5, -6, -7, -11, 91}) EXPECT_FALSE(IsCharOrBinarySQLType(T)) << T;
  for (int16_t T : {7, 10, 15, 20, 153, 154}) EXPECT_TRUE(IsSignedDataType(T)) << T;
  for (int16_t T : {6, 11, 14, 21, 152, 155}) EXPECT_FALSE(IsSignedDataType(T)) << T;
}

}  // namespace
