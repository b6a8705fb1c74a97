// The connection handle through the connection exports: connecting by data source and by
// connection string, the completed string, transactions, attributes and settings by id.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ConnectFixture.h"
#include "access/QVAccessConnection.h"
#include "odbc/ODBC_ConnectionString.h"

namespace tvx::test {
namespace {

namespace fs = std::filesystem;

class ConnectionTest : public ConnectFixture {
 protected:
  std::string Database() const { return Conn().GetCoreConnection()->GetServer(); }
  void Exec(const std::string& SQL) const { Conn().GetCoreConnection()->ExecSQL(SQL); }
  SQLRETURN SetAttr(SQLINTEGER Attribute, intptr_t Value) const {
    return SetConnectAttrExport(Dbc, Attribute, reinterpret_cast<SQLPOINTER>(Value), 0);
  }
  int64_t GetAttr(SQLINTEGER Attribute, SQLRETURN* Rc = nullptr) const {
    SQLULEN Value = 0xA5A5A5A5A5A5A5A5u;
    SQLRETURN R = GetConnectAttrExport(Dbc, Attribute, &Value, 0, nullptr);
    if (Rc) *Rc = R;
    // 32-bit answers leave the canary in the upper half.
    if (Attribute != SQL_QUERY_TIMEOUT && Attribute != SQL_MAX_ROWS &&
        Attribute != SQL_ATTR_ASYNC_ENABLE)
      return static_cast<int32_t>(Value & 0xFFFFFFFFu);
    return static_cast<int64_t>(Value);
  }
};

TEST_F(ConnectionTest, DataSourceKeysComeBeforeTheGivenOnes) {
  WriteIni("[x]\nDriver=Torvex SQLite\nDatabase=" + File("b.db") +
           "\nForceCreateDatabase=True\nBusyTimeout=7\n");
  EXPECT_EQ(DriverConnect("DSN=x;Database=" + File("a.db")), SQL_SUCCESS) << DbcDiag();
  EXPECT_EQ(Database(), File("a.db"));
  EXPECT_TRUE(fs::exists(File("a.db")));
  EXPECT_EQ(Conn().GetProp(prBusyTimeout).AsInt64(), 7);
  EXPECT_EQ(Conn().GetDataSourceName(), "x");
  EXPECT_EQ(Conn().GetConnectKeyKind(), 1);
  EXPECT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
  EXPECT_FALSE(Conn().IsConnected());
  EXPECT_EQ(Connect("x"), SQL_SUCCESS) << DbcDiag();
  EXPECT_EQ(Database(), File("b.db"));
  EXPECT_TRUE(fs::exists(File("b.db")));
}

struct TConnectCase {
  const char* Extra;  // appended to a connection string that opens the database
  SQLRETURN Result;
  const char* Diag;  // prefix of the first record
  bool Open;
};

// clang-format off
const TConnectCase cConnectCases[] = {
    {"", SQL_SUCCESS, "", true},
    {";Foo=1", SQL_SUCCESS_WITH_INFO, "01S00|[Torvex][ODBC]Invalid connection string attribute", true},
    {";Force Create Database=maybe", SQL_ERROR, "08001|[Torvex][ODBC][SQLite]Invalid connection parameter or value:\r\n  Force Create Database=maybe", false},
    {";ODBC Behavior=5", SQL_ERROR, "08001|[Torvex][ODBC][SQLite]Invalid connection parameter or value:\r\n  ODBC Behavior=5", false},
    {";Encryption Key=s3cret-key;Encryption Algorithm=AES256;Direct=maybe", SQL_ERROR, "08001|[Torvex][ODBC][SQLite]Invalid connection parameter or value:\r\n  Direct=maybe", false},
    {";Database=/nonexistent/d/x.db", SQL_ERROR, "08001|[Torvex][ODBC][SQLite]unable to open database file", false},
    {";Busy Timeout=x", SQL_ERROR, "08001|[Torvex][ODBC][SQLite]Invalid connection parameter or value:\r\n  Busy Timeout=x", false},
};
// clang-format on

TEST_F(ConnectionTest, ConnectOutcomes) {
  for (const TConnectCase& C : cConnectCases) {
    SCOPED_TRACE(C.Extra);
    EXPECT_EQ(DriverConnect(Open("t.db") + C.Extra), C.Result);
    EXPECT_TRUE(DbcDiag().starts_with(C.Diag)) << DbcDiag();
    EXPECT_EQ(DbcDiag().find("s3cret"), std::string::npos);
    EXPECT_EQ(Conn().IsConnected(), C.Open);
    if (Conn().IsConnected()) {
      ASSERT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
    }
  }
}

TEST_F(ConnectionTest, CompletedConnectionString) {
  const std::string Text = Open("t.db") + ";Busy Timeout=3";
  SQLCHAR Small[10] = {};
  SQLSMALLINT Length = 0;
  EXPECT_EQ(DriverConnect(Text, Small, sizeof Small, &Length), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(DbcDiag().starts_with("01004|")) << DbcDiag();
  EXPECT_TRUE(Conn().IsConnected());
  const std::string Completed = Conn().GetConnectionString();
  EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Completed.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Small)), Completed.substr(0, 9));
  EXPECT_NE(Completed.find("DRIVER=Torvex SQLite"), std::string::npos) << Completed;
  EXPECT_NE(Completed.find("Busy Timeout=3"), std::string::npos) << Completed;
  ASSERT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
  // A null buffer: the length only.
  Length = 0;
  EXPECT_EQ(DriverConnect(Text, nullptr, 0, &Length), SQL_SUCCESS);
  EXPECT_EQ(Length, static_cast<SQLSMALLINT>(Completed.size()));
}

TEST_F(ConnectionTest, SecondConnectOnAnOpenHandle) {
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS);
  Exec("CREATE TABLE t (a)");
  EXPECT_EQ(DriverConnect(Open("other.db")), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("08002|")) << DbcDiag();
  WriteIni("[x]\nDatabase=" + File("other.db") + "\n");
  EXPECT_EQ(Connect("x"), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("08002|")) << DbcDiag();
  EXPECT_EQ(Database(), File("t.db"));
  Exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(CountRows(File("t.db"), "t"), 1);
  EXPECT_FALSE(fs::exists(File("other.db")));
  // The same text again changes nothing and keeps the connection.
  Conn().SetConnectionString(Conn().GetBuilder().SplitConnectionKeys(Open("t.db")).Rest);
  EXPECT_TRUE(Conn().IsConnected());
}

TEST_F(ConnectionTest, BadArguments) {
  EXPECT_EQ(ConnectExport(Dbc, (SQLCHAR*)"x", -7, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("HY090|")) << DbcDiag();
  EXPECT_EQ(DriverConnectExport(Dbc, nullptr, SQL_NTS, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("HY009|")) << DbcDiag();
  EXPECT_EQ(ConnectExport(nullptr, (SQLCHAR*)"x", SQL_NTS, nullptr, 0, nullptr, 0),
            SQL_INVALID_HANDLE);
  // A long text is read whole.
  const std::string Long = Open("t.db") + ";Description={" + std::string(70000, 'd') + "}";
  EXPECT_EQ(DriverConnect(Long), SQL_SUCCESS) << DbcDiag();
  EXPECT_TRUE(Conn().IsConnected());
  EXPECT_EQ(Database(), File("t.db"));
}

TEST_F(ConnectionTest, NativeSqlAnswersTheTranslatedText) {
  const char* Text = "SELECT {fn UCASE('a')}";
  const char* Translated = "SELECT upper(('a'))";
  SQLCHAR Out[64] = {};
  SQLINTEGER Length = 0;
  EXPECT_EQ(NativeSqlExport(Dbc, (SQLCHAR*)Text, SQL_NTS, Out, sizeof Out, &Length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(Out), Translated);
  EXPECT_EQ(Length, static_cast<SQLINTEGER>(strlen(Translated)));
  // Nesting beyond the limit is a syntax error, not a crash.
  std::string Deep;
  for (int I = 0; I < 100000; ++I) Deep += "{fn ";
  EXPECT_EQ(NativeSqlExport(Dbc, (SQLCHAR*)Deep.c_str(), SQL_NTS, Out, sizeof Out, &Length),
            SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("42000|")) << DbcDiag();
  EXPECT_EQ(NativeSqlExport(Dbc, (SQLCHAR*)Text, SQL_NTS, Out, 5, &Length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(Out), "SELE");
  EXPECT_EQ(NativeSqlExport(Dbc, nullptr, SQL_NTS, Out, 5, &Length), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("HY009|")) << DbcDiag();
}

TEST_F(ConnectionTest, AutoCommitOffKeepsATransactionOpen) {
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS);
  Exec("CREATE TABLE t (a)");
  EXPECT_EQ(SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_AUTOCOMMIT), 0);
  EXPECT_TRUE(Conn().StartTransactionIfNeeded());
  Exec("INSERT INTO t VALUES (1)");
  EXPECT_FALSE(Conn().StartTransactionIfNeeded()) << "already in a transaction";
  EXPECT_EQ(DisconnectExport(Dbc), SQL_ERROR);
  EXPECT_EQ(DbcDiag(), "25000|[Torvex][ODBC]Invalid transaction state");
  EXPECT_TRUE(Conn().IsConnected());
  EXPECT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(CountRows(File("t.db"), "t"), 0);
  EXPECT_TRUE(Conn().StartTransactionIfNeeded());
  Exec("INSERT INTO t VALUES (2)");
  EXPECT_EQ(CountRows(File("t.db"), "t"), 0) << "not committed yet";
  // Switching autocommit on commits the open transaction.
  EXPECT_EQ(SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  EXPECT_FALSE(Conn().InTransaction());
  EXPECT_EQ(CountRows(File("t.db"), "t"), 1);
  EXPECT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
}

TEST_F(ConnectionTest, EndTranOnTheEnvironment) {
  SQLHDBC Second = NewConnection(Env);
  ASSERT_NE(Second, nullptr);
  ASSERT_EQ(DriverConnect(Open("one.db")), SQL_SUCCESS);
  ASSERT_EQ(
      DriverConnectExport(Second, (SQLCHAR*)Open("two.db").c_str(), SQL_NTS, nullptr, 0, nullptr),
      SQL_SUCCESS);
  TODBCConnection& Other = Object<TODBCConnection>(Second);
  Exec("CREATE TABLE t (a)");
  Other.GetCoreConnection()->ExecSQL("CREATE TABLE t (a)");
  ASSERT_EQ(SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  ASSERT_TRUE(Conn().StartTransactionIfNeeded());
  Exec("INSERT INTO t VALUES (1)");
  Other.GetCoreConnection()->ExecSQL("INSERT INTO t VALUES (1)");
  EXPECT_EQ(EndTranExport(SQL_HANDLE_ENV, Env, 7), SQL_ERROR);
  EXPECT_TRUE(Diag(SQL_HANDLE_ENV, Env).starts_with("HY012|")) << Diag(SQL_HANDLE_ENV, Env);
  EXPECT_TRUE(Conn().InTransaction()) << "a bad completion type ends nothing";
  EXPECT_EQ(EndTranExport(SQL_HANDLE_ENV, Env, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_FALSE(Conn().InTransaction());
  EXPECT_EQ(CountRows(File("one.db"), "t"), 1);
  EXPECT_EQ(CountRows(File("two.db"), "t"), 1);
  EXPECT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, 7), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("HY012|")) << DbcDiag();
  EXPECT_EQ(EndTranExport(SQL_HANDLE_STMT, Dbc, SQL_COMMIT), SQL_ERROR);
}

TEST_F(ConnectionTest, IsolationLevel) {
  EXPECT_EQ(GetAttr(SQL_ATTR_TXN_ISOLATION), SQL_TXN_READ_COMMITTED);
  EXPECT_EQ(SetAttr(SQL_ATTR_TXN_ISOLATION, 3), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("HY024|")) << DbcDiag();
  EXPECT_EQ(GetAttr(SQL_ATTR_TXN_ISOLATION), SQL_TXN_READ_COMMITTED);
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS);
  Exec("CREATE TABLE t (a)");
  ASSERT_EQ(SetAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  ASSERT_TRUE(Conn().StartTransactionIfNeeded());
  EXPECT_EQ(SetAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);
  EXPECT_TRUE(DbcDiag().starts_with("HY011|")) << DbcDiag();
  EXPECT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SetAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_TXN_ISOLATION), SQL_TXN_SERIALIZABLE);
  // The level holds for the next transaction: serializable begins it IMMEDIATE.
  ASSERT_TRUE(Conn().StartTransactionIfNeeded());
  EXPECT_EQ(Conn().GetCoreConnection()->GetInternalTransaction().GetIsolationLevel(), ilIsolated);
  EXPECT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_ROLLBACK), SQL_SUCCESS);
}

TEST_F(ConnectionTest, AttributeDefaultsAndRefusals) {
  EXPECT_EQ(GetAttr(SQL_ATTR_AUTOCOMMIT), 1);
  EXPECT_EQ(GetAttr(SQL_ATTR_LOGIN_TIMEOUT), 15);
  EXPECT_EQ(GetAttr(SQL_ATTR_CONNECTION_TIMEOUT), 15);
  EXPECT_EQ(GetAttr(SQL_ATTR_CONNECTION_DEAD), 1);
  EXPECT_EQ(GetAttr(SQL_MAX_ROWS), 0) << "written, not left as the canary";
  EXPECT_EQ(GetAttr(SQL_QUERY_TIMEOUT), 0);
  EXPECT_EQ(GetAttr(SQL_ATTR_ACCESS_MODE), 0);
  EXPECT_EQ(GetAttr(SQL_ATTR_METADATA_ID), 0);
  for (SQLINTEGER Attribute : {-5, 4711}) {
    SQLRETURN Rc = 0;
    GetAttr(Attribute, &Rc);
    EXPECT_EQ(Rc, SQL_ERROR);
    EXPECT_TRUE(DbcDiag().starts_with("HYC00|")) << DbcDiag();
    EXPECT_EQ(SetAttr(Attribute, 1), SQL_ERROR);
    EXPECT_TRUE(DbcDiag().starts_with("HYC00|")) << DbcDiag();
  }
  EXPECT_EQ(SetAttr(SQL_ATTR_ANSI_APP, SQL_AA_TRUE), SQL_ERROR);
  EXPECT_EQ(DiagCount(SQL_HANDLE_DBC, Dbc), 0);
  EXPECT_EQ(SetAttr(SQL_ATTR_ANSI_APP, SQL_AA_FALSE), SQL_SUCCESS);
  EXPECT_EQ(SetAttr(SQL_ATTR_LOGIN_TIMEOUT, 30), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_LOGIN_TIMEOUT), 30);
  EXPECT_EQ(SetAttr(SQL_QUERY_TIMEOUT, 9), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_QUERY_TIMEOUT), 9);
  EXPECT_EQ(Conn().GetProp(prCommandTimeout).AsInt64(), 9);
  EXPECT_EQ(SetAttr(SQL_ATTR_METADATA_ID, SQL_TRUE), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_METADATA_ID), 1);
  // Read-only access is not offered by this connection class: nothing changes.
  EXPECT_EQ(SetAttr(SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY), SQL_SUCCESS);
  EXPECT_EQ(GetAttr(SQL_ATTR_ACCESS_MODE), 0);

  EXPECT_FALSE(Object<TODBCEnvironment>(Env).GetCompatFlag(1));
  EXPECT_EQ(SetConnectAttrExport(Dbc, 30002, (SQLPOINTER) "Microsoft Access", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_FALSE(Object<TODBCEnvironment>(Env).GetCompatFlag(1));
  EXPECT_EQ(SetConnectAttrExport(Dbc, 30002, (SQLPOINTER) "Microsoft Jet", SQL_NTS), SQL_SUCCESS);
  EXPECT_TRUE(Object<TODBCEnvironment>(Env).GetCompatFlag(1));
}

TEST_F(ConnectionTest, CurrentCatalog) {
  SQLCHAR Name[16] = "canary";
  SQLINTEGER Length = -1;
  EXPECT_EQ(GetConnectAttrExport(Dbc, SQL_ATTR_CURRENT_CATALOG, Name, sizeof Name, &Length),
            SQL_SUCCESS);
  EXPECT_EQ(Length, 0);
  EXPECT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "other", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS);
  EXPECT_EQ(Database(), File("t.db")) << "the catalog never becomes the file";
  EXPECT_EQ(GetAttr(SQL_ATTR_CONNECTION_DEAD), 0);
  EXPECT_EQ(GetConnectAttrExport(Dbc, SQL_ATTR_CURRENT_CATALOG, Name, sizeof Name, &Length),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(Name), "main");
  EXPECT_EQ(Length, 4);
  EXPECT_EQ(GetConnectAttrExport(Dbc, SQL_ATTR_CURRENT_CATALOG, Name, 3, &Length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(Name), "ma");
}

TEST_F(ConnectionTest, SettingsByPropertyId) {
  TODBCConnection& C = Conn();
  EXPECT_EQ(C.GetProp(prCommandTimeout).AsInt64(), 0);
  EXPECT_EQ(C.GetProp(prODBCBehavior).AsInt64(), 0);
  EXPECT_EQ(C.GetProp(prODBCFetchRows).AsString(), "25");
  EXPECT_EQ(C.GetProp(prAllowNullStringsInMetadata).AsString(), "True");
  // The SQLite builder's default, assigned with every connection string.
  C.SetConnectionString("Database=" + File("t.db"));
  EXPECT_EQ(C.GetProp(prEmptyStringsAsNullInMetadata).AsString(), "True");
  EXPECT_EQ(C.GetProp(prBusyTimeout).AsInt64(), 15);
  EXPECT_EQ(C.GetProp(prDescription).AsString(), "");
  EXPECT_EQ(C.GetProp(prUnknownAsString).AsBoolean(), true);
  C.SetConnectionString("Database=" + File("t.db") +
                        ";Unknown As String=False;RegionalNumberSettings=1");
  EXPECT_EQ(C.GetProp(prUnknownAsString).AsBoolean(), false);
  EXPECT_EQ(C.GetProp(prRegionalNumberSettings).AsString(), "True");
  EXPECT_EQ(MessageOf([&] { C.SetProp(prODBCBehavior, Variant(1)); }), "Invalid ODBC version");
  C.SetProp(prODBCBehavior, Variant(3));
  EXPECT_EQ(C.GetODBCVersion(), 3);

  C.SetProp(prDSN, Variant("d"));
  EXPECT_EQ(C.GetConnectKeyKind(), 1);
  C.SetProp(prDriver, Variant(""));
  EXPECT_EQ(C.GetConnectKeyKind(), 1) << "an empty value leaves the kind";
  C.SetProp(prFileDSN, Variant("f.dsn"));
  EXPECT_EQ(C.GetConnectKeyKind(), 2);
  C.SetProp(prSaveFile, Variant("s.dsn"));
  EXPECT_EQ(C.GetConnectKeyKind(), 3);
}

TEST_F(ConnectionTest, ODBCBehaviorChoosesTheSQLStates) {
  SQLHENV Env2 = NewEnvironment(SQL_OV_ODBC2);
  ASSERT_NE(Env2, nullptr);
  SQLHDBC Dbc2 = NewConnection(Env2);
  Object<TODBCEnvironment>(Env2).GetDSNReader().SetLibName(TVX_INSTALLER_STUB_A);
  const std::string Bad = "DRIVER={Torvex SQLite};Database=/nonexistent/d/x.db";
  EXPECT_EQ(DriverConnectExport(Dbc2, (SQLCHAR*)"DSN=missing", SQL_NTS, nullptr, 0, nullptr),
            SQL_ERROR);
  EXPECT_TRUE(Diag(SQL_HANDLE_DBC, Dbc2).starts_with("IM002|"));
  SetConnectAttrExport(Dbc2, 4711, nullptr, 0);
  EXPECT_TRUE(Diag(SQL_HANDLE_DBC, Dbc2).starts_with("S1C00|")) << Diag(SQL_HANDLE_DBC, Dbc2);
  EXPECT_EQ(DriverConnectExport(Dbc2, (SQLCHAR*)(Bad + ";ODBC Behavior=3").c_str(), SQL_NTS,
                                nullptr, 0, nullptr),
            SQL_ERROR);
  SetConnectAttrExport(Dbc2, 4711, nullptr, 0);
  EXPECT_TRUE(Diag(SQL_HANDLE_DBC, Dbc2).starts_with("HYC00|")) << Diag(SQL_HANDLE_DBC, Dbc2);
  FreeHandle(SQL_HANDLE_ENV, Env2);
}

TEST_F(ConnectionTest, StringTypesAddTheirRules) {
  struct TCase {
    const char* Mode;
    int32_t Rules;
    uint16_t TextType;
  };
  for (TCase C :
       {TCase{"Default", 0, 0}, TCase{"Ansi", 4, fdtString}, TCase{"Unicode", 4, fdtWideString}}) {
    SCOPED_TRACE(C.Mode);
    ASSERT_EQ(DriverConnect(Open("t.db") + ";String Types=" + C.Mode), SQL_SUCCESS) << DbcDiag();
    TQVMapRules& Rules = Conn().GetCoreConnection()->GetMapRules();
    EXPECT_EQ(Rules.Count(), C.Rules);
    if (C.Rules) {
      EXPECT_EQ(Rules.FindRuleByDBType(615, -1, -1)->FieldType, C.TextType);
      EXPECT_EQ(Rules.FindRuleByDBType(617, -1, -1)->FieldType,
                C.TextType == fdtString ? fdtMemo : fdtWideMemo);
    }
    ASSERT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
  }
}

TEST_F(ConnectionTest, DisconnectFreesTheChildrenOnly) {
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS);
  SQLHANDLE Stmt = nullptr;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
  EXPECT_TRUE(ValidateHandle<TODBCStatement>(Stmt, false));
  EXPECT_NE(Conn().GetMetaData(), nullptr);
  EXPECT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
  EXPECT_FALSE(ValidateHandle<TODBCStatement>(Stmt, false));
  EXPECT_NE(Conn().GetMetaData(), nullptr) << "the catalog object is not a child";
  // The handle connects again.
  EXPECT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS);
}

TEST(ODBCSqliteConnection, ServerVersionAndCollation) {
  EXPECT_EQ(FormatServerVersion("3.42.0"), "03.42.0000");
  EXPECT_EQ(FormatServerVersion("3.9.12"), "03.09.0012");
  SQLHENV Env = NewEnvironment();
  SQLHDBC Dbc = NewConnection(Env);
  auto& C = static_cast<TODBCSqliteConnection&>(Object<TODBCConnection>(Dbc));
  EXPECT_EQ(C.GetServerVersion(), "03.42.0000");
  EXPECT_EQ(C.GetDefaultCollationSQL(), "SELECT 'BINARY'");
  FreeHandle(SQL_HANDLE_ENV, Env);
}

}  // namespace
}  // namespace tvx::test
