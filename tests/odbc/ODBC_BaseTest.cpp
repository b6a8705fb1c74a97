// Handles, diagnostics and the frame, through the odbc library's own functions.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "core/Rtl.h"
#include "odbc/ODBC_Base.h"
#include "odbc/ODBC_Common.h"
#include "odbc/ODBC_Descriptors.h"
#include "odbc/ODBC_SQLite.h"
#include "odbc/ODBC_Statement.h"

namespace {

using namespace tvx;

class ODBCHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartDriver());
    SQLHANDLE H = nullptr;
    ASSERT_EQ(AllocHandle(SQL_HANDLE_ENV, nullptr, &H), SQL_SUCCESS);
    Env = ValidateHandle<TODBCEnvironment>(H, false);
    Env->SetODBCVersion(SQL_OV_ODBC3);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, H, &H), SQL_SUCCESS);
    Conn = ValidateHandle<TODBCConnection>(H, false);
  }
  void TearDown() override { StopDriver(); }

  // "<state>|<message>" of record RecNumber as the exported reader gives it.
  static std::string Rec(TODBCObject& Obj, SQLSMALLINT RecNumber = 1) {
    SQLCHAR State[6], Message[256];
    SQLSMALLINT Length = 0;
    if (GetDiagRec(Obj.GetHandleType(), &Obj, RecNumber, State, nullptr, Message, sizeof Message,
                   &Length) != SQL_SUCCESS)
      return {};
    return std::string(reinterpret_cast<char*>(State)) + "|" + reinterpret_cast<char*>(Message);
  }

  TODBCRef<TODBCEnvironment> Env;
  TODBCRef<TODBCConnection> Conn;
};

TEST_F(ODBCHandles, RecordsAreOrderedBySeverityThenPostingOrder) {
  Conn->PostError(ssHY000, "first");
  Conn->PostError(ss01004, "warning");
  Conn->PostError(ssHY000, "second");
  EXPECT_EQ(Rec(*Conn, 1), "HY000|[Torvex][ODBC][SQLite]first");
  EXPECT_EQ(Rec(*Conn, 2), "HY000|[Torvex][ODBC][SQLite]second");
  EXPECT_EQ(Rec(*Conn, 3), "01004|[Torvex][ODBC][SQLite]warning");
  SQLINTEGER Number = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, Conn.Get(), 0, SQL_DIAG_NUMBER, &Number, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(Number, 3);
  EXPECT_EQ(SQLReturnFromState(Conn->GetMaxState()), SQL_ERROR);
  Conn->ClearErrors();
  EXPECT_EQ(Conn->GetMaxState(), ssSuccess);
  EXPECT_EQ(Conn->ErrorCount(), 0u);
}

TEST_F(ODBCHandles, RowAndColumnOfARecord) {
  Conn->AddError(3, 2, ss22003, "row three");
  Conn->AddError(-1, -1, ss01004, {});
  EXPECT_EQ(Conn->GetRowMaxState(3), ss22003);
  EXPECT_EQ(Conn->GetRowMaxState(-1), ss01004);
  EXPECT_EQ(Conn->GetRowMaxState(4), ssSuccess);
  SQLLEN Row = 0;
  SQLINTEGER Column = 0;
  EXPECT_EQ(GetDiagField(SQL_HANDLE_DBC, Conn.Get(), 1, SQL_DIAG_ROW_NUMBER, &Row, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(
      GetDiagField(SQL_HANDLE_DBC, Conn.Get(), 1, SQL_DIAG_COLUMN_NUMBER, &Column, 0, nullptr),
      SQL_SUCCESS);
  EXPECT_EQ(Row, 3);
  EXPECT_EQ(Column, 2);
}

TEST_F(ODBCHandles, MessageTextsAndStatesByVersion) {
  struct TCase {
    TSQLState State;
    const char* Text;
    int32_t Version;
    const char* Expected;
  };
  const TCase cCases[] = {
      {ss24000, "", 3, "24000|[Torvex][ODBC]Invalid cursor state"},
      {ss42S23, "", 3, "42S23|[Torvex][ODBC]"},
      {ss02000, "", 3, "02000|[Torvex][ODBC]"},
      {ssHY108, "", 2, "S1108|[Torvex][ODBC]"},
      {ssHY010, "", 2, "S1010|[Torvex][ODBC]Function sequence error"},
      {ssHY010, "", 3, "HY010|[Torvex][ODBC]Function sequence error"},
      {ssHY000, "disk I/O error", 2, "S1000|[Torvex][ODBC][SQLite]disk I/O error"},
      {ssHY000, "disk I/O error", 380, "HY000|[Torvex][ODBC][SQLite]disk I/O error"},
      {ss01001, "", 2, "01S04|[Torvex][ODBC]Cursor operation conflict"},
      {ss07005, "", 2, "24000|[Torvex][ODBC]Prepared statement not a cursor-specification"},
      {ssHY024, "", 2, "S1009|[Torvex][ODBC]Invalid attribute value"},
      {ss01004, "", 2, "01004|[Torvex][ODBC]String data, right-truncated"},
  };
  for (const TCase& C : cCases) {
    SCOPED_TRACE(C.Expected);
    Env->SetODBCVersion(C.Version);
    Conn->ClearErrors();
    Conn->PostError(C.State, C.Text);
    EXPECT_EQ(Rec(*Conn), C.Expected);
    Env->ClearErrors();
    Env->PostError(C.State, C.Text);
    EXPECT_EQ(Rec(*Env), C.Expected);
  }
}

TEST_F(ODBCHandles, MessageBufferTruncation) {
  // 22 characters of prefix and 18 of text: 40 in all.
  Conn->PostError(ssHY000, "eighteen character");
  SQLCHAR Message[10];
  SQLSMALLINT Length = 0;
  EXPECT_EQ(
      GetDiagRec(SQL_HANDLE_DBC, Conn.Get(), 1, nullptr, nullptr, Message, sizeof Message, &Length),
      SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(Message), "[Torvex][");
  EXPECT_EQ(Length, 40);

  // A cut inside a two-byte character keeps the whole characters only.
  Conn->ClearErrors();
  Conn->PostError(ssHY000, "\xC3\xA9\xC3\xA9");
  SQLCHAR Cut[24];
  EXPECT_EQ(GetDiagRec(SQL_HANDLE_DBC, Conn.Get(), 1, nullptr, nullptr, Cut, sizeof Cut, &Length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(Cut), "[Torvex][ODBC][SQLite]");
  EXPECT_EQ(Length, 26);
}

TEST_F(ODBCHandles, StatementOnlyHeaderFields) {
  TODBCRef<TODBCStatement> Stmt = Conn->CreateStatement();
  for (SQLSMALLINT Field : {SQL_DIAG_ROW_COUNT, SQL_DIAG_CURSOR_ROW_COUNT,
                            SQL_DIAG_DYNAMIC_FUNCTION_CODE, SQL_DIAG_DYNAMIC_FUNCTION}) {
    SCOPED_TRACE(Field);
    SQLLEN Value = -5;
    SQLSMALLINT Length = -1;
    EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, Stmt.Get(), 0, Field, &Value, sizeof Value, &Length),
              SQL_SUCCESS);
    EXPECT_NE(Value, -5);
    for (TODBCObject* Other :
         {static_cast<TODBCObject*>(Conn.Get()), static_cast<TODBCObject*>(Env.Get())})
      EXPECT_EQ(
          GetDiagField(Other->GetHandleType(), Other, 0, Field, &Value, sizeof Value, &Length),
          SQL_ERROR);
  }
  // A null buffer for a number: nothing to write, no crash.
  EXPECT_EQ(GetDiagField(SQL_HANDLE_STMT, Stmt.Get(), 0, SQL_DIAG_ROW_COUNT, nullptr, 0, nullptr),
            SQL_ERROR);
}

TEST_F(ODBCHandles, FreeingAConnectionFreesItsChildrenFirst) {
  TODBCRef<TODBCStatement> Stmt = Conn->CreateStatement();
  TODBCRef<TODBCDescriptors> Desc = Conn->CreateDescriptor();
  // The statement, its four implicit descriptors and the explicit one.
  EXPECT_EQ(Conn->ChildCount(), 6u);
  EXPECT_EQ(Desc->GetAllocType(), SQL_DESC_ALLOC_USER);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, Conn.Get()), SQL_INVALID_HANDLE);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DBC, Conn.Get()), SQL_SUCCESS);
  for (TODBCObject* Obj :
       {static_cast<TODBCObject*>(Conn.Get()), static_cast<TODBCObject*>(Stmt.Get()),
        static_cast<TODBCObject*>(Desc.Get())})
    EXPECT_FALSE(PinHandle(Obj));
  EXPECT_EQ(Env->ConnectionCount(), 0u);
  // The references held here keep the memory: the freed objects are still readable.
  EXPECT_EQ(Stmt->GetOwner(), Conn.Get());
}

TEST_F(ODBCHandles, FreeingDescriptors) {
  auto Implicit = TODBCRef<TODBCDescriptors>::Adopt(new TODBCDescriptors(*Conn, dtARD));
  Implicit->Register();
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, Implicit.Get()), SQL_ERROR);
  EXPECT_EQ(Rec(*Implicit),
            "HY017|[Torvex][ODBC]Invalid use of an automatically allocated descriptor handle");
  EXPECT_TRUE(PinHandle(Implicit.Get()));
  TODBCRef<TODBCDescriptors> Explicit = Conn->CreateDescriptor();
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, Explicit.Get()), SQL_SUCCESS);
  EXPECT_FALSE(PinHandle(Explicit.Get()));
  EXPECT_EQ(Conn->ChildCount(), 1u);
}

TEST_F(ODBCHandles, AnOwnerBeingFreedTakesNoNewChildren) {
  Env->FreeChildren();
  SQLHANDLE H = reinterpret_cast<SQLHANDLE>(1);
  EXPECT_EQ(AllocHandle(SQL_HANDLE_DBC, Env.Get(), &H), SQL_ERROR);
  EXPECT_EQ(H, nullptr);
  EXPECT_EQ(Rec(*Env), "HY013|[Torvex][ODBC]Memory management error");
  EXPECT_EQ(Env->ConnectionCount(), 0u);
}

TEST_F(ODBCHandles, TheFrameTurnsExceptionsIntoRecords) {
  auto Throwing = [](TODBCConnection&) -> SQLRETURN { throw EConvertError("bad value"); };
  EXPECT_EQ(Guarded<TODBCConnection>(Conn.Get(), Throwing), SQL_ERROR);
  EXPECT_EQ(Rec(*Conn), "HY000|[Torvex][ODBC][SQLite]bad value");
  EXPECT_EQ(Guarded<TODBCConnection>(Conn.Get(), Throwing, ss08001), SQL_ERROR);
  EXPECT_EQ(Rec(*Conn), "08001|[Torvex][ODBC][SQLite]bad value");
  EXPECT_EQ(Conn->ErrorCount(), 1u);  // the frame cleared the earlier record
  auto Warn = [](TODBCConnection& C) {
    C.PostState(ss01S02);
    return cReturnFromState;
  };
  EXPECT_EQ(Guarded<TODBCConnection>(Conn.Get(), Warn), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Guarded<TODBCConnection>(Env.Get(), Warn), SQL_INVALID_HANDLE);
  auto Special = [](TODBCConnection&) -> SQLRETURN { return SQL_NO_DATA; };
  EXPECT_EQ(Guarded<TODBCConnection>(Conn.Get(), Special), SQL_NO_DATA);
}

TEST(ODBCStrings, ReadInString) {
  struct TCase {
    const char* Text;
    int32_t Length;
    TSQLState State;
    std::string Value;
  };
  const TCase cCases[] = {
      {"abc", SQL_NTS, ssSuccess, "abc"},
      {"abc", 2, ssSuccess, "ab"},
      {"a\0b", 3, ssSuccess, std::string("a\0b", 3)},
      {"abc", 0, ssSuccess, ""},
      {"abc", -1, ssHY090, ""},
      {"abc", -4, ssHY090, ""},
      {nullptr, SQL_NTS, ssHY009, ""},
  };
  for (const TCase& C : cCases) {
    SCOPED_TRACE(C.Length);
    std::string Value = "old";
    EXPECT_EQ(ReadInString(reinterpret_cast<const SQLCHAR*>(C.Text), C.Length, Value), C.State);
    EXPECT_EQ(Value, C.Value);
  }
}

TEST(ODBCStrings, WriteOutString) {
  struct TCase {
    std::string Value;
    int32_t BufferLength;
    bool NullBuffer;
    TSQLState State;
    const char* Written;  // nullptr: the buffer is untouched
  };
  const TCase cCases[] = {
      {"twelve bytes", 12, false, ss01004, "twelve byte"},
      {"twelve bytes", 13, false, ssSuccess, "twelve bytes"},
      {"twelve bytes", 0, false, ss01004, nullptr},
      {"twelve bytes", -1, false, ssHY090, nullptr},
      {"twelve bytes", 5, true, ssSuccess, nullptr},
      {"", 5, false, ssSuccess, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, false, ss01004, "\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, false, ss01004, "\xC3\xA9\xC3\xA9"},
      {"a\xE2\x82\xAC", 4, false, ss01004, "a"},  // a three-byte character
      {"\xF0\x9F\x98\x80z", 5, false, ss01004, "\xF0\x9F\x98\x80"},
  };
  for (const TCase& C : cCases) {
    SCOPED_TRACE(C.Value + " into " + std::to_string(C.BufferLength));
    char Buffer[32];
    std::memset(Buffer, '#', sizeof Buffer);
    size_t Total = 0;
    EXPECT_EQ(WriteOutString(C.Value, C.NullBuffer ? nullptr : reinterpret_cast<SQLCHAR*>(Buffer),
                             C.BufferLength, Total),
              C.State);
    EXPECT_EQ(Total, C.Value.size());
    if (C.Written) {
      EXPECT_STREQ(Buffer, C.Written);
    } else {
      EXPECT_EQ(Buffer[0], '#');
    }
  }
}

TEST(ODBCStrings, ReturnCodeOfAState) {
  EXPECT_EQ(SQLReturnFromState(ssSuccess), SQL_SUCCESS);
  for (TSQLState S : {ss01000, ss01004, ss01S09})
    EXPECT_EQ(SQLReturnFromState(S), SQL_SUCCESS_WITH_INFO);
  for (TSQLState S : {ss02000, ss07001, ssHY000, ssIM015})
    EXPECT_EQ(SQLReturnFromState(S), SQL_ERROR);
}

}  // namespace
