// Connections under concurrent calls: many connections at once, one connection shared by two
// threads, and data sources read while the installer library is switched.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ConnectFixture.h"

namespace tvx::test {
namespace {

class ConnectThreads : public ConnectFixture {};

TEST_F(ConnectThreads, EightConnectionsConnectAndDisconnect) {
  std::atomic<int> Failures{0};
  RunTogether(8, [&](int Index) {
    SQLHDBC Own = NewConnection(Env);
    const std::string Text = Open("db" + std::to_string(Index) + ".db");
    for (int Round = 0; Round < 100; ++Round) {
      if (DriverConnectExport(Own, (SQLCHAR*)Text.c_str(), SQL_NTS, nullptr, 0, nullptr) !=
              SQL_SUCCESS ||
          DisconnectExport(Own) != SQL_SUCCESS)
        ++Failures;
    }
    FreeHandle(SQL_HANDLE_DBC, Own);
  });
  EXPECT_EQ(Failures.load(), 0);
  EXPECT_EQ(Object<TODBCEnvironment>(Env).ConnectionCount(), 1u);
}

TEST_F(ConnectThreads, AttributesAndEndTranShareOneConnection) {
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS);
  Conn().GetCoreConnection()->ExecSQL("CREATE TABLE t (a)");
  std::atomic<int> Failures{0};
  RunTogether(2, [&](int Index) {
    for (int Round = 0; Round < 300; ++Round) {
      if (Index == 0) {
        SQLRETURN Rc = SetConnectAttrExport(
            Dbc, SQL_ATTR_AUTOCOMMIT,
            reinterpret_cast<SQLPOINTER>(
                static_cast<intptr_t>(Round % 2 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
            0);
        SQLUINTEGER Value = 0;
        if (Rc != SQL_SUCCESS ||
            GetConnectAttrExport(Dbc, SQL_ATTR_LOGIN_TIMEOUT, &Value, 0, nullptr) != SQL_SUCCESS ||
            Value != 15)
          ++Failures;
      } else {
        // Under the call lock: open a transaction when autocommit is off, then end it.
        Guarded<TODBCConnection>(Dbc, [&](TODBCConnection& C) {
          if (C.StartTransactionIfNeeded())
            C.GetCoreConnection()->ExecSQL("INSERT INTO t VALUES (1)");
          return SQL_SUCCESS;
        });
        if (EndTranExport(SQL_HANDLE_DBC, Dbc, Round % 3 ? SQL_COMMIT : SQL_ROLLBACK) !=
            SQL_SUCCESS)
          ++Failures;
      }
    }
  });
  EXPECT_EQ(Failures.load(), 0) << DbcDiag();
  EXPECT_EQ(EndTranExport(SQL_HANDLE_ENV, Env, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_FALSE(Conn().InTransaction());
  EXPECT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
}

TEST_F(ConnectThreads, ReadDSNWhileTheLoaderIsRenamed) {
  WriteIni("[x]\nDatabase=d.db\nDescription=" + std::string(6000, 'v') + "\n");
  TODBCDSN& Reader = Object<TODBCEnvironment>(Env).GetDSNReader();
  const std::string Expected = "Description=" + std::string(6000, 'v') + ";Database=d.db;";
  std::atomic<bool> Done{false};
  std::atomic<int> Wrong{0};
  RunTogether(3, [&](int Index) {
    if (Index == 0) {
      for (int Round = 0; Round < 200; ++Round)
        Reader.SetLibName(Round % 2 ? TVX_INSTALLER_STUB_A : TVX_INSTALLER_STUB_B);
      Done = true;
      return;
    }
    while (!Done) {
      std::string Pairs;
      if (!Reader.ReadDSN("x", Pairs, Conn().GetBuilder()) || Pairs != Expected) ++Wrong;
    }
  });
  EXPECT_EQ(Wrong.load(), 0);
}

}  // namespace
}  // namespace tvx::test
