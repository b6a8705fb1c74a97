// SQLGetInfo answers, forms and failures, and the client-application detectors with their
// flags shared by the environment's connections.
#include <gtest/gtest.h>

#include <thread>

#include "ConnectFixture.h"
#include "odbc/ODBC_GetInfo.h"
#include "odbc/ODBC_Macros.h"

namespace tvx::test {
namespace {

class GetInfoTest : public ConnectFixture {
 protected:
  SQLRETURN Info(SQLUSMALLINT Type, void* Value, SQLSMALLINT Size, SQLSMALLINT* Length,
                 SQLHDBC Handle = nullptr) const {
    return GetInfoExport(Handle ? Handle : Dbc, Type, Value, Size, Length);
  }
  // "<length>:<value>" of an integer answer.
  std::string Number(SQLUSMALLINT Type) const {
    uint32_t Value = 0xAAAAAAAA;
    SQLSMALLINT Length = -1;
    if (Info(Type, &Value, sizeof Value, &Length) != SQL_SUCCESS) return "fail " + DbcDiag();
    if (Length == 2) Value &= 0xFFFF;
    return std::to_string(Length) + ":" + std::to_string(Value);
  }
  std::string Text(SQLUSMALLINT Type, SQLHDBC Handle = nullptr) const {
    char Buffer[4096] = {};
    SQLSMALLINT Length = -1;
    if (Info(Type, Buffer, sizeof Buffer, &Length, Handle) != SQL_SUCCESS)
      return "fail " + DbcDiag();
    EXPECT_EQ(Length, static_cast<SQLSMALLINT>(strlen(Buffer)));
    return Buffer;
  }
};

TEST_F(GetInfoTest, Answers) {
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS) << DbcDiag();
  struct NumberCase {
    SQLUSMALLINT Type;
    const char* Answer;
  } const Numbers[] = {
      {44, "4:23"},      {79, "4:31"},          {81, "4:21"},          {46, "2:3"},
      {72, "4:15"},      {167, "4:528975"},     {118, "4:4"},          {152, "4:3"},
      {0, "2:0"},        {28, "2:4"},           {92, "4:13"},          {26, "4:8"},
      {120, "4:6"},      {121, "4:2"},          {101, "2:2000"},       {97, "2:2000"},
      {106, "2:64"},     {105, "4:1000000000"}, {108, "4:1000000000"}, {158, "4:0"},
      {91, "4:0"},       {109, "4:0"},          {110, "4:0"},          {30, "2:0"},
      {23, "2:2"},       {49, "4:16777215"},    {50, "4:16744415"},    {51, "4:7"},
      {52, "4:2072447"},
  };
  for (const NumberCase& C : Numbers) EXPECT_EQ(Number(C.Type), C.Answer) << C.Type;
  // Every CONVERT source reports the same targets: text, numbers, binary, date and time.
  const std::string Convert = Number(SQL_CONVERT_INTEGER);
  for (SQLUSMALLINT Type : {53, 60, 71, 122, 126, 173}) EXPECT_EQ(Number(Type), Convert);
  EXPECT_EQ(Convert, "4:" + std::to_string(0xE7FFFF));

  struct TextCase {
    SQLUSMALLINT Type;
    const char* Answer;
  } const Texts[] = {
      {77, "03.51"},     {171, "03.51"}, {10000, "1992"},  {17, "SQLite"}, {18, "03.42.0000"},
      {7, "00.01.0000"}, {14, "\\"},     {29, "\""},       {10003, "Y"},   {21, "N"},
      {39, ""},          {41, "."},      {42, "database"}, {45, "table"},  {16, "main"},
      {10004, "BINARY"}, {94, "$"},      {47, ""},         {2, ""},        {40, ""},
      {19, "Y"},         {25, "N"},
  };
  for (const TextCase& C : Texts) EXPECT_EQ(Text(C.Type), C.Answer) << C.Type;
  EXPECT_EQ(Text(SQL_SERVER_NAME), File("t.db"));

  const std::string Keywords = "," + Text(SQL_KEYWORDS) + ",";
  for (const char* Word : {",GLOB,", ",PRAGMA,", ",VACUUM,"})
    EXPECT_NE(Keywords.find(Word), std::string::npos) << Word;
  for (std::string_view Word : ODBCReservedWords())
    EXPECT_EQ(Keywords.find("," + std::string(Word) + ","), std::string::npos) << Word;
}

TEST_F(GetInfoTest, FormsAndFailures) {
  SQLSMALLINT Length = -1;
  uint32_t Value = 7;
  EXPECT_EQ(Info(8, &Value, sizeof Value, &Length), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("HYC00|")) << DbcDiag();
  EXPECT_EQ(Value, 7u);
  for (SQLUSMALLINT Unknown : {3, 4, 5, 10, 12, 76, 80, 135, 9999})
    EXPECT_EQ(Info(Unknown, &Value, sizeof Value, &Length), SQL_ERROR) << Unknown;

  char Small[3] = {};
  EXPECT_EQ(Info(SQL_DBMS_NAME, Small, sizeof Small, &Length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(Small, "SQ");
  EXPECT_EQ(Length, 6);
  EXPECT_TRUE(DbcDiag().starts_with("01004|")) << DbcDiag();
  Length = -1;
  EXPECT_EQ(Info(SQL_DBMS_NAME, nullptr, 0, &Length), SQL_SUCCESS);
  EXPECT_EQ(Length, 6);
  Length = -1;
  EXPECT_EQ(Info(SQL_SCROLL_OPTIONS, nullptr, 0, &Length), SQL_SUCCESS);
  EXPECT_EQ(Length, 4);
  EXPECT_EQ(Info(SQL_SCROLL_OPTIONS, &Value, 4, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Value, 23u);
  // A 16-bit answer writes two bytes only.
  uint8_t Bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(Info(SQL_TXN_CAPABLE, Bytes, 4, &Length), SQL_SUCCESS);
  EXPECT_EQ(Bytes[2], 0xEE);
  EXPECT_EQ(Info(SQL_DBMS_NAME, Small, 3, &Length, reinterpret_cast<SQLHDBC>(Env)),
            SQL_INVALID_HANDLE);
  // Before connecting the limits of the database are unknown.
  EXPECT_EQ(Number(SQL_MAX_COLUMNS_IN_TABLE), "2:0");
  EXPECT_EQ(Text(SQL_DATABASE_NAME), "");
}

TEST_F(GetInfoTest, DataSourceNameAndUser) {
  ASSERT_EQ(DriverConnect(Open("a.db")), SQL_SUCCESS) << DbcDiag();
  EXPECT_EQ(Text(SQL_DATA_SOURCE_NAME), "");
  // The SQLite keys take no user; SQLConnect's user name reaches the core connection.
  Conn().SetUserName("ann");
  EXPECT_EQ(Text(SQL_USER_NAME), "ann");
  ASSERT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
  WriteIni("[tvx]\nDriver=Torvex SQLite\nDatabase=" + File("b.db") +
           "\nForceCreateDatabase=True\n");
  ASSERT_EQ(DriverConnect("DSN=tvx;UID=;PWD="), SQL_SUCCESS) << DbcDiag();
  EXPECT_EQ(Text(SQL_DATA_SOURCE_NAME), "tvx");
  EXPECT_EQ(Text(SQL_SERVER_NAME), File("b.db"));
}

// Feeds Types to the connection's detectors through SQLGetInfo.
void Feed(SQLHDBC Dbc, std::initializer_list<SQLUSMALLINT> Types) {
  for (SQLUSMALLINT Type : Types) {
    char Buffer[512];
    SQLSMALLINT Length;
    GetInfoExport(Dbc, Type, Buffer, sizeof Buffer, &Length);
  }
}

TEST_F(GetInfoTest, DetectorsSetTheEnvironmentsFlags) {
  TODBCEnvironment& E = Object<TODBCEnvironment>(Env);
  SQLHDBC Other = NewConnection(Env);
  ASSERT_NE(Other, nullptr);
  // D2: 52, 105, 17 as the first requests; the third already answers "MySQL", and so does
  // every connection of the environment.
  Feed(Dbc, {52, 105});
  EXPECT_EQ(Text(SQL_DBMS_NAME), "MySQL");
  EXPECT_TRUE(E.GetCompatFlag(6));
  EXPECT_EQ(Text(SQL_DBMS_NAME, Other), "MySQL");

  // Any other first request leaves "SQLite".
  SQLHENV Env2 = NewEnvironment();
  SQLHDBC Dbc2 = NewConnection(Env2);
  Feed(Dbc2, {17, 52, 105, 17});
  EXPECT_FALSE(Object<TODBCEnvironment>(Env2).GetCompatFlag(6));
  // After a disconnect the strict detectors start again.
  DisconnectExport(Dbc2);
  Feed(Dbc2, {52, 105});
  EXPECT_EQ(Text(SQL_DBMS_NAME, Dbc2), "MySQL");
  FreeHandle(SQL_HANDLE_ENV, Env2);
}

TEST_F(GetInfoTest, DetectorMissRules) {
  const std::initializer_list<SQLUSMALLINT> A = {23, 24,  81,  79,  83,  78,  81,  72,  82, 44,
                                                 43, 144, 150, 167, 146, 151, 168, 111, 16};
  struct Case {
    const char* Name;
    std::vector<SQLUSMALLINT> Types;
    int Flag;
    bool Set;
  };
  std::vector<SQLUSMALLINT> A1(A), A2(A);
  A2.insert(A2.end(), {23, 24, 46, 17});
  std::vector<SQLUSMALLINT> A2Then93 = A2, A1TwoMisses;
  A2Then93.insert(A2Then93.end(), {6, 7, 93});
  // One other type between two matches is tolerated by A.
  std::vector<SQLUSMALLINT> A1WithMiss;
  for (size_t I = 0; I < A1.size(); ++I) {
    A1WithMiss.push_back(A1[I]);
    if (I == 5) A1WithMiss.push_back(999);
  }
  A1TwoMisses = A1;
  A1TwoMisses.insert(A1TwoMisses.begin() + 5, {999, 998});
  const std::vector<SQLUSMALLINT> B = {23, 24, 81, 46, 23, 17, 18, 7, 152, 118, 92};
  std::vector<SQLUSMALLINT> BOneMiss = B, BTwoMisses = B;
  BOneMiss.insert(BOneMiss.begin() + 3, 999);
  BTwoMisses.insert(BTwoMisses.begin() + 2, 999);
  BTwoMisses.insert(BTwoMisses.begin() + 9, 998);
  const Case Cases[] = {
      {"A1", A1, 2, true},
      {"A1 with one miss", A1WithMiss, 2, true},
      {"A1 with two misses in a row", A1TwoMisses, 2, false},
      {"A2 without 93", A2, 3, false},
      {"A2 then 93", A2Then93, 3, true},
      {"B with one miss", BOneMiss, 4, true},
      {"B with two misses far apart", BTwoMisses, 4, false},
      {"C2", {23, 24, 81, 1750, 6, 1, 17, 23, 24, 81}, 5, true},
      {"D1", {23, 24, 81, 52, 105, 17}, 6, true},
      {"E", {77, 1, 23, 24, 81, 6, 7}, 7, true},
      {"F", {23, 24, 81, 18, 7, 17, 6, 47}, 8, true},
      {"F broken", {23, 24, 81, 18, 17, 7, 6, 47}, 8, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    SQLHENV E = NewEnvironment();
    SQLHDBC D = NewConnection(E);
    for (SQLUSMALLINT T : C.Types) Feed(D, {T});
    EXPECT_EQ(Object<TODBCEnvironment>(E).GetCompatFlag(C.Flag), C.Set);
    FreeHandle(SQL_HANDLE_ENV, E);
  }
  // E is not re-armed by a disconnect: it stopped at the first foreign type.
  SQLHENV E = NewEnvironment();
  SQLHDBC D = NewConnection(E);
  Feed(D, {77, 18});
  DisconnectExport(D);
  Feed(D, {77, 1, 23, 24, 81, 6, 7});
  EXPECT_FALSE(Object<TODBCEnvironment>(E).GetCompatFlag(7));
  FreeHandle(SQL_HANDLE_ENV, E);
}

TEST_F(GetInfoTest, TwoConnectionsFeedTheDetectorsFromTwoThreads) {
  SQLHDBC Other = NewConnection(Env);
  ASSERT_NE(Other, nullptr);
  const auto Work = [](SQLHDBC D, bool Strict) {
    for (int Round = 0; Round < 200; ++Round) {
      if (Strict) Feed(D, {52, 105, 17});
      Feed(D, {23, 24, 81, 18, 7, 17, 6, 47, 93, 89});
      DisconnectExport(D);
    }
  };
  std::thread T1(Work, Dbc, true), T2(Work, Other, false);
  T1.join();
  T2.join();
  const TODBCEnvironment& E = Object<TODBCEnvironment>(Env);
  EXPECT_TRUE(E.GetCompatFlag(6));
  EXPECT_TRUE(E.GetCompatFlag(8));
  EXPECT_EQ(Text(SQL_DBMS_NAME), "MySQL");
}

}  // namespace
}  // namespace tvx::test
