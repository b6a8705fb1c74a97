// Transactions of the connection handle against an independent reader: Debian's Python with
// its own sqlite3 module reads the database file after each step.
#include <gtest/gtest.h>

#include <string>

#include "ConnectFixture.h"

namespace tvx::test {
namespace {

class TransactionCrosscheck : public ConnectFixture {
 protected:
  // The rows of t as Python's sqlite3 sees them, or a message.
  std::string PythonCount() const {
    auto Run = RunCommand(DebianPython() + " -c " +
                          ShellQuote("import sqlite3, sys\n"
                                     "c = sqlite3.connect(sys.argv[1], timeout=5)\n"
                                     "print(c.execute('SELECT count(*) FROM t').fetchone()[0])") +
                          " " + ShellQuote(File("t.db")) + " 2>&1");
    return Run.Output;
  }
  void Exec(const std::string& SQL) const { Conn().GetCoreConnection()->ExecSQL(SQL); }
};

TEST_F(TransactionCrosscheck, CommitRollbackAndAutocommit) {
  if (!HavePythonModule("sqlite3")) GTEST_SKIP() << "Debian's python3 is not installed";
  ASSERT_EQ(DriverConnect(Open("t.db")), SQL_SUCCESS);
  Exec("CREATE TABLE t (a)");
  ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_TRUE(Conn().StartTransactionIfNeeded());
  Exec("INSERT INTO t VALUES (1)");
  EXPECT_EQ(PythonCount(), "0\n") << "uncommitted rows are not visible";
  EXPECT_EQ(EndTranExport(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(PythonCount(), "1\n");
  ASSERT_TRUE(Conn().StartTransactionIfNeeded());
  Exec("INSERT INTO t VALUES (2)");
  EXPECT_EQ(EndTranExport(SQL_HANDLE_ENV, Env, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(PythonCount(), "1\n");
  ASSERT_TRUE(Conn().StartTransactionIfNeeded());
  Exec("INSERT INTO t VALUES (3)");
  ASSERT_EQ(SetConnectAttrExport(Dbc, SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
            SQL_SUCCESS);
  EXPECT_EQ(PythonCount(), "2\n") << "switching autocommit on commits";
  EXPECT_EQ(DisconnectExport(Dbc), SQL_SUCCESS);
}

}  // namespace
}  // namespace tvx::test
