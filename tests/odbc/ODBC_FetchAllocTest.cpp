// The fetch path allocates nothing per row: a counting operator new sees no allocation while
// rows are read by SQLGetData of integer, double, text and blob columns, or into bound arrays.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ConnectFixture.h"
#include "odbc/ODBC_Fetch.h"
#include "odbc/ODBC_Statement.h"

namespace {
std::atomic<uint64_t> Allocations{0};
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
namespace {
// Out of line, so the compiler does not pair this free with a new-expression it inlined.
[[gnu::noinline]] void Release(void* P) { std::free(P); }
}  // namespace

// The counting allocator of this test program (the sanitizer build keeps its own).
void* operator new(size_t Size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept { Release(P); }
void operator delete(void* P, size_t) noexcept { Release(P); }
#endif

namespace tvx::test {
namespace {

SQLCHAR* Text(const std::string& S) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(S.c_str()));
}

class FetchAllocTest : public ConnectFixture {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the counting one";
#endif
    ConnectFixture::SetUp();
    ASSERT_EQ(DriverConnect(Open("a.db")), SQL_SUCCESS) << DbcDiag();
    ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_SUCCESS);
    ASSERT_EQ(Exec("CREATE TABLE r(i INTEGER, d REAL, t VARCHAR(21), b BLOB)"), SQL_SUCCESS);
    ASSERT_EQ(Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                   "3000) INSERT INTO r SELECT x, x * 0.5, printf('text %016d', x), "
                   "randomblob(100) FROM c"),
              SQL_SUCCESS)
        << StmtDiag();
  }
  SQLRETURN Exec(const std::string& SQL) const {
    return ExecDirectExport(Stmt, Text(SQL), SQL_NTS);
  }
  std::string StmtDiag() const { return Diag(SQL_HANDLE_STMT, Stmt); }

  SQLHSTMT Stmt = nullptr;
};

TEST_F(FetchAllocTest, GetDataOfEachRowAllocatesNothing) {
  ASSERT_EQ(Exec("SELECT i, d, t, b FROM r"), SQL_SUCCESS) << StmtDiag();
  int32_t I = 0;
  double D = 0;
  char T[32];
  uint8_t B[100];
  SQLLEN Len = 0;
  auto ReadRow = [&] {
    ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS) << StmtDiag();
    ASSERT_EQ(GetDataExport(Stmt, 1, SQL_C_SLONG, &I, 0, &Len), SQL_SUCCESS);
    ASSERT_EQ(GetDataExport(Stmt, 2, SQL_C_DOUBLE, &D, 0, &Len), SQL_SUCCESS);
    ASSERT_EQ(GetDataExport(Stmt, 3, SQL_C_CHAR, T, sizeof T, &Len), SQL_SUCCESS);
    ASSERT_EQ(GetDataExport(Stmt, 4, SQL_C_BINARY, B, sizeof B, &Len), SQL_SUCCESS);
    ASSERT_EQ(Len, 100);
  };
  for (int Row = 0; Row < 10; ++Row) ReadRow();  // buffers reach their size
  const uint64_t Before = Allocations.load();
  for (int Row = 10; Row < 3000; ++Row) ReadRow();
  EXPECT_EQ(Allocations.load() - Before, 0u);
  EXPECT_EQ(I, 3000);
  EXPECT_EQ(D, 1500.0);
  EXPECT_STREQ(T, "text 0000000000003000");
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
}

TEST_F(FetchAllocTest, BoundArraysAllocateNothingPerRow) {
  constexpr SQLULEN cRows = 100;
  ASSERT_EQ(SetStmtAttrExport(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(cRows)),
            SQL_SUCCESS);
  std::vector<int32_t> I(cRows);
  std::vector<double> D(cRows);
  std::vector<char> T(cRows * 22);
  std::vector<uint8_t> B(cRows * 100);
  std::vector<SQLLEN> IInd(cRows), DInd(cRows), TInd(cRows), BInd(cRows);
  ASSERT_EQ(BindColExport(Stmt, 1, SQL_C_SLONG, I.data(), 0, IInd.data()), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 2, SQL_C_DOUBLE, D.data(), 0, DInd.data()), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 3, SQL_C_CHAR, T.data(), 22, TInd.data()), SQL_SUCCESS);
  ASSERT_EQ(BindColExport(Stmt, 4, SQL_C_BINARY, B.data(), 100, BInd.data()), SQL_SUCCESS);
  ASSERT_EQ(Exec("SELECT i, d, t, b FROM r"), SQL_SUCCESS) << StmtDiag();
  // The first rowsets fill the record set's pool of blob objects for the rows that follow.
  for (int Rowset = 0; Rowset < 2; ++Rowset) ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS);
  const uint64_t Before = Allocations.load();
  for (int Rowset = 2; Rowset < 30; ++Rowset) ASSERT_EQ(FetchExport(Stmt), SQL_SUCCESS);
  EXPECT_EQ(Allocations.load() - Before, 0u);
  EXPECT_EQ(I[cRows - 1], 3000);
  EXPECT_EQ(D[0], 1450.5);
  EXPECT_STREQ(&T[(cRows - 1) * 22], "text 0000000000003000");
  EXPECT_EQ(BInd[0], 100);
  EXPECT_EQ(FetchExport(Stmt), SQL_NO_DATA);
}

}  // namespace
}  // namespace tvx::test
