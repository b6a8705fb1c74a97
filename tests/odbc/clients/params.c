/* Parameter arrays and data at execution through unixODBC on the data source named on the
 * command line; prints one line per check: the return code, the set statuses, the sets
 * processed, the rows in the table, and the state and row of the first diagnostic. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>

static SQLHSTMT Stmt;

static void Report(const char* Name, SQLRETURN Rc, const SQLUSMALLINT* Status, SQLULEN Sets,
                   SQLULEN Processed) {
  SQLCHAR State[6] = "";
  SQLLEN Row = 0;
  SQLINTEGER Native = 0;
  SQLSMALLINT Length = 0;
  SQLCHAR Message[256];
  printf("%s rc=%d status=", Name, (int)Rc);
  for (SQLULEN I = 0; I < Sets; ++I) printf("%s%u", I ? "," : "", (unsigned)Status[I]);
  printf(" processed=%lu", (unsigned long)Processed);
  if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, Stmt, 1, State, &Native, Message, sizeof Message,
                                  &Length))) {
    SQLGetDiagField(SQL_HANDLE_STMT, Stmt, 1, SQL_DIAG_ROW_NUMBER, &Row, 0, NULL);
    printf(" %s@%ld", (char*)State, (long)Row);
  }
  printf("\n");
}

static long RowCount(SQLHDBC Dbc) {
  SQLHSTMT Q;
  SQLINTEGER N = -1;
  SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Q);
  SQLExecDirect(Q, (SQLCHAR*)"SELECT count(*) FROM a", SQL_NTS);
  SQLFetch(Q);
  SQLGetData(Q, 1, SQL_C_SLONG, &N, 0, NULL);
  SQLFreeHandle(SQL_HANDLE_STMT, Q);
  return N;
}

static void Fresh(SQLHDBC Dbc) {
  SQLHSTMT Q;
  SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Q);
  SQLExecDirect(Q, (SQLCHAR*)"DROP TABLE IF EXISTS a", SQL_NTS);
  SQLExecDirect(Q, (SQLCHAR*)"CREATE TABLE a (i INTEGER UNIQUE, s TEXT)", SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, Q);
}

/* Column-wise sets of (i, s); Operations may be NULL. */
static void Sets(SQLHDBC Dbc, const char* Name, SQLULEN N, const SQLINTEGER* Ints,
                 const char* const* Texts, SQLUSMALLINT* Operations) {
  char Buffer[8][48];
  SQLLEN Lengths[8];
  SQLUSMALLINT Status[8];
  SQLULEN Processed = 0;
  Fresh(Dbc);
  for (SQLULEN I = 0; I < N; ++I) {
    strcpy(Buffer[I], Texts[I]);
    Lengths[I] = SQL_NTS;
    Status[I] = 99;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
  SQLPrepare(Stmt, (SQLCHAR*)"INSERT INTO a VALUES (?, ?)", SQL_NTS);
  SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)N, 0);
  SQLSetStmtAttr(Stmt, SQL_ATTR_PARAM_STATUS_PTR, Status, 0);
  SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed, 0);
  SQLSetStmtAttr(Stmt, SQL_ATTR_PARAM_OPERATION_PTR, Operations, 0);
  SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, (SQLPOINTER)Ints, 0,
                   NULL);
  SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, Buffer, 48, Lengths);
  SQLRETURN Rc = SQLExecute(Stmt);
  Report(Name, Rc, Status, N, Processed);
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
  printf("%s rows=%ld\n", Name, RowCount(Dbc));
}

/* Data at execution: "ab", "cd", "e" for set 1, "f" for set 2. */
static void AtExecution(SQLHDBC Dbc) {
  SQLINTEGER Ints[2] = {1, 2};
  char Tokens[2][4];
  SQLLEN Lengths[2] = {SQL_LEN_DATA_AT_EXEC(10), SQL_DATA_AT_EXEC};
  SQLPOINTER Token = NULL;
  SQLRETURN Rc;
  int Asked = 0;
  Fresh(Dbc);
  SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
  SQLPrepare(Stmt, (SQLCHAR*)"INSERT INTO a VALUES (?, ?)", SQL_NTS);
  SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0);
  SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, Ints, 0, NULL);
  SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, Tokens, 4, Lengths);
  Rc = SQLExecute(Stmt);
  while (Rc == SQL_NEED_DATA) {
    Rc = SQLParamData(Stmt, &Token);
    if (Rc != SQL_NEED_DATA) break;
    ++Asked;
    if (Token == Tokens[0]) {
      SQLPutData(Stmt, "ab", 2);
      SQLPutData(Stmt, "cd", SQL_NTS);
      SQLPutData(Stmt, "e", 1);
    } else if (Token == Tokens[1]) {
      SQLPutData(Stmt, "f", 1);
    } else {
      printf("at-exec wrong token\n");
      break;
    }
  }
  printf("at-exec rc=%d asked=%d rows=%ld\n", (int)Rc, Asked, RowCount(Dbc));
  SQLHSTMT Q;
  char Joined[64] = "";
  SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Q);
  SQLExecDirect(Q, (SQLCHAR*)"SELECT group_concat(i || s, ',') FROM a", SQL_NTS);
  SQLFetch(Q);
  SQLGetData(Q, 1, SQL_C_CHAR, Joined, sizeof Joined, NULL);
  printf("at-exec values=%s\n", Joined);
  SQLFreeHandle(SQL_HANDLE_STMT, Q);
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
}

int main(int argc, char** argv) {
  SQLHENV Env;
  SQLHDBC Dbc;
  if (argc < 2) return 2;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
  SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
  if (!SQL_SUCCEEDED(SQLConnect(Dbc, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, 0))) {
    printf("connect failed\n");
    return 1;
  }
  static const SQLINTEGER Three[] = {1, 2, 3}, Five[] = {1, 2, 1, 4, 5};
  static const char* const Abc[] = {"a", "b", "c"};
  static const char* const Long[] = {"a", "0123456789012345678901234567890123456789x", "c"};
  static const char* const Abcde[] = {"a", "b", "c", "d", "e"};
  SQLUSMALLINT Skip[] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
  Sets(Dbc, "three", 3, Three, Abc, NULL);
  Sets(Dbc, "ignored", 3, Three, Abc, Skip);
  Sets(Dbc, "long", 3, Three, Long, NULL);
  Sets(Dbc, "unique", 5, Five, Abcde, NULL);
  AtExecution(Dbc);
  SQLDisconnect(Dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, Env);
  return 0;
}
