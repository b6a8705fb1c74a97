// Raw engine connections for the function and collation tests: open, run SQL, read one value.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tvx::test {

struct TDbCloser {
  void operator()(sqlite3* Db) const { sqlite3_close_v2(Db); }
};
using TDb = std::unique_ptr<sqlite3, TDbCloser>;

inline TDb OpenDb(const std::string& Path = ":memory:") {
  sqlite3* Db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  return TDb(Db);
}

struct TStmtCloser {
  void operator()(sqlite3_stmt* Stmt) const { sqlite3_finalize(Stmt); }
};
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtCloser>;

inline TStmt Prepare(sqlite3* Db, const std::string& Sql) {
  sqlite3_stmt* Stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr), SQLITE_OK)
      << Sql << ": " << sqlite3_errmsg(Db);
  return TStmt(Stmt);
}

// The engine's message when preparing Sql fails, else "".
inline std::string PrepareError(sqlite3* Db, const std::string& Sql) {
  sqlite3_stmt* Stmt = nullptr;
  int Rc = sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Stmt, nullptr);
  sqlite3_finalize(Stmt);
  return Rc == SQLITE_OK ? "" : sqlite3_errmsg(Db);
}

inline void Exec(sqlite3* Db, const std::string& Sql) {
  char* Err = nullptr;
  EXPECT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Err), SQLITE_OK)
      << Sql << ": " << (Err ? Err : "");
  sqlite3_free(Err);
}

// One column of a query's rows as text ("NULL" for NULL).
inline std::vector<std::string> Column(sqlite3* Db, const std::string& Sql) {
  std::vector<std::string> Rows;
  TStmt Stmt = Prepare(Db, Sql);
  if (!Stmt) return Rows;
  int Rc;
  while ((Rc = sqlite3_step(Stmt.get())) == SQLITE_ROW) {
    auto* Text = sqlite3_column_text(Stmt.get(), 0);
    Rows.push_back(Text ? reinterpret_cast<const char*>(Text) : "NULL");
  }
  EXPECT_EQ(Rc, SQLITE_DONE) << Sql << ": " << sqlite3_errmsg(Db);
  return Rows;
}

// The first value of a one-row query, with its storage class; a failing step gives Error.
struct TValue {
  int Type = 0;  // SQLITE_INTEGER ... SQLITE_NULL, or 0 on an error
  double Real = 0;
  int64_t Int = 0;
  std::string Text;   // the value as text, or the engine's message on an error
  int ErrorCode = 0;  // the step's result code when it failed
};

inline TValue Value(sqlite3* Db, const std::string& Sql) {
  TValue V;
  TStmt Stmt = Prepare(Db, Sql);
  if (!Stmt) return V;
  int Rc = sqlite3_step(Stmt.get());
  if (Rc != SQLITE_ROW) {
    V.ErrorCode = Rc;
    V.Text = sqlite3_errmsg(Db);
    return V;
  }
  V.Type = sqlite3_column_type(Stmt.get(), 0);
  V.Real = sqlite3_column_double(Stmt.get(), 0);
  V.Int = sqlite3_column_int64(Stmt.get(), 0);
  auto* Text = sqlite3_column_text(Stmt.get(), 0);
  V.Text = Text ? std::string(reinterpret_cast<const char*>(Text),
                              static_cast<size_t>(sqlite3_column_bytes(Stmt.get(), 0)))
                : "NULL";
  return V;
}

// Doubles within Ulps units in the last place of each other.
inline bool WithinUlps(double A, double B, int64_t Ulps = 1) {
  if (A == B) return true;
  if ((A < 0) != (B < 0)) return false;
  int64_t IA, IB;
  std::memcpy(&IA, &A, 8);
  std::memcpy(&IB, &B, 8);
  return (IA > IB ? IA - IB : IB - IA) <= Ulps;
}

}  // namespace tvx::test
