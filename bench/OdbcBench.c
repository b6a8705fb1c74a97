/* The data path through the ODBC API against the engine's own C API: a table of cases, each
 * run on three sides on a fresh database file: the raw SQLite C API, this driver through
 * unixODBC, and Debian's libsqliteodbc through unixODBC ("not installed" when missing). Each
 * side prints its seconds and its ratio to the raw side; the rows each side wrote are checked
 * against the raw side's (count, sums of values and lengths), and the rows each side read by
 * the same sums over what arrived.
 *
 * Usage: bench_OdbcBench [rows] [case name]; the files go to TVX_BENCH_DIR, else /dev/shm. Cases
 * are added to the table at the end; a case names a table layout, a raw function and an ODBC
 * function. A reading case counts the rows each side read instead, and those counts must agree. */
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifndef TVX_DRIVER_LIBRARY
#error "TVX_DRIVER_LIBRARY names the driver library"
#endif

static const char* const cPeerLibrary = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

/* This driver's connection keys. The raw side and the peer open the file with a private page
 * cache, as sqlite3_open does; the driver shares its cache by default, which adds the engine's
 * table locking to every step, so the bench asks for a private cache as a user would. */
static const char* const cDriverOptions = "ForceCreateDatabase=True;Enable Shared Cache=False";

enum { cTextLength = 20, cBlobLength = 100, cArraySize = 1000 };

/* ---- Values ------------------------------------------------------------------------------ */

/* Row n's text (20 characters) and blob (100 bytes); the same on every side. */
static void MakeText(long Row, char* Out) {
  long V = Row;
  for (int I = cTextLength - 1; I >= 0; --I) {
    Out[I] = (char)('a' + V % 26);
    V /= 26;
  }
}

static void MakeBlob(long Row, unsigned char* Out) {
  for (int I = 0; I < cBlobLength; ++I) Out[I] = (unsigned char)(Row + I);
}

/* ---- Timing and checks ------------------------------------------------------------------- */

static double Now(void) {
  struct timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return (double)T.tv_sec + (double)T.tv_nsec / 1e9;
}

typedef struct {
  long long Count, SumI, SumText, SumBlob;
} TCheck;

static int ReadCheck(const char* Path, TCheck* Check) {
  sqlite3* Db = NULL;
  sqlite3_stmt* Stmt = NULL;
  int Ok = 0;
  if (sqlite3_open_v2(Path, &Db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK &&
      sqlite3_prepare_v2(Db, "SELECT count(*), total(i), total(length(s)), total(length(b)) FROM t",
                         -1, &Stmt, NULL) == SQLITE_OK &&
      sqlite3_step(Stmt) == SQLITE_ROW) {
    Check->Count = sqlite3_column_int64(Stmt, 0);
    Check->SumI = (long long)sqlite3_column_double(Stmt, 1);
    Check->SumText = (long long)sqlite3_column_double(Stmt, 2);
    Check->SumBlob = (long long)sqlite3_column_double(Stmt, 3);
    Ok = 1;
  }
  sqlite3_finalize(Stmt);
  sqlite3_close(Db);
  return Ok;
}

static void Fatal(const char* What) {
  fprintf(stderr, "OdbcBench: %s\n", What);
  exit(1);
}

/* The check of a read: the rows, and sums over their values and every text and blob byte. */
static void AddRow(TCheck* Check, long long I, double R, const char* Text, long TextLength,
                   const unsigned char* Blob, long BlobLength) {
  ++Check->Count;
  Check->SumI += I + (long long)(R * 2);
  for (long K = 0; K < TextLength; ++K) Check->SumText += (unsigned char)Text[K];
  for (long K = 0; K < BlobLength; ++K) Check->SumBlob += Blob[K];
}

/* What a read case's side read. */
static TCheck gRead;

/* ---- Raw side ---------------------------------------------------------------------------- */

static sqlite3* RawOpen(const char* Path, const char* Create) {
  sqlite3* Db = NULL;
  if (sqlite3_open(Path, &Db) != SQLITE_OK) Fatal("cannot open the raw database");
  if (sqlite3_exec(Db, Create, NULL, NULL, NULL) != SQLITE_OK) Fatal(sqlite3_errmsg(Db));
  return Db;
}

/* Prepare, bind, step and reset per row in one transaction. */
static void RawInsertRows(sqlite3* Db, long Rows) {
  sqlite3_stmt* Stmt = NULL;
  char Text[cTextLength];
  unsigned char Blob[cBlobLength];
  sqlite3_exec(Db, "BEGIN", NULL, NULL, NULL);
  if (sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &Stmt, NULL) != SQLITE_OK)
    Fatal(sqlite3_errmsg(Db));
  for (long Row = 0; Row < Rows; ++Row) {
    MakeText(Row, Text);
    MakeBlob(Row, Blob);
    sqlite3_bind_int64(Stmt, 1, Row);
    sqlite3_bind_double(Stmt, 2, (double)Row * 0.5);
    sqlite3_bind_text(Stmt, 3, Text, cTextLength, SQLITE_STATIC);
    sqlite3_bind_blob(Stmt, 4, Blob, cBlobLength, SQLITE_STATIC);
    if (sqlite3_step(Stmt) != SQLITE_DONE) Fatal(sqlite3_errmsg(Db));
    sqlite3_reset(Stmt);
  }
  sqlite3_finalize(Stmt);
  if (sqlite3_exec(Db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) Fatal(sqlite3_errmsg(Db));
}

/* Step through the rows and copy each value into a row struct (text and blob copied). */
static void RawReadRows(sqlite3* Db, long Rows) {
  sqlite3_stmt* Stmt = NULL;
  struct {
    long long I;
    double R;
    char Text[cTextLength + 1];
    unsigned char Blob[cBlobLength];
    int TextLength, BlobLength;
  } Row;
  (void)Rows;
  memset(&gRead, 0, sizeof gRead);
  if (sqlite3_prepare_v2(Db, "SELECT i, r, s, b FROM t", -1, &Stmt, NULL) != SQLITE_OK)
    Fatal(sqlite3_errmsg(Db));
  while (sqlite3_step(Stmt) == SQLITE_ROW) {
    Row.I = sqlite3_column_int64(Stmt, 0);
    Row.R = sqlite3_column_double(Stmt, 1);
    const unsigned char* Text = sqlite3_column_text(Stmt, 2);
    Row.TextLength = sqlite3_column_bytes(Stmt, 2);
    if (Row.TextLength > cTextLength) Row.TextLength = cTextLength;
    memcpy(Row.Text, Text, (size_t)Row.TextLength);
    Row.Text[Row.TextLength] = 0;
    const void* Blob = sqlite3_column_blob(Stmt, 3);
    Row.BlobLength = sqlite3_column_bytes(Stmt, 3);
    if (Row.BlobLength > cBlobLength) Row.BlobLength = cBlobLength;
    memcpy(Row.Blob, Blob, (size_t)Row.BlobLength);
    AddRow(&gRead, Row.I, Row.R, Row.Text, Row.TextLength, Row.Blob, Row.BlobLength);
  }
  sqlite3_finalize(Stmt);
}

/* ---- ODBC sides -------------------------------------------------------------------------- */

static void OdbcFail(SQLSMALLINT Type, SQLHANDLE Handle, const char* What) {
  SQLCHAR State[6] = "", Message[512] = "";
  SQLINTEGER Native = 0;
  SQLSMALLINT Length = 0;
  SQLGetDiagRec(Type, Handle, 1, State, &Native, Message, sizeof Message, &Length);
  fprintf(stderr, "OdbcBench: %s: %s %s\n", What, State, Message);
  exit(1);
}

#define ODBC_CHECK(Call, Type, Handle)                          \
  do {                                                          \
    SQLRETURN Rc_ = (Call);                                     \
    if (!SQL_SUCCEEDED(Rc_)) OdbcFail((Type), (Handle), #Call); \
  } while (0)

static SQLHSTMT OdbcStatement(SQLHDBC Dbc, const char* Create) {
  SQLHSTMT Stmt = SQL_NULL_HSTMT;
  ODBC_CHECK(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_HANDLE_DBC, Dbc);
  ODBC_CHECK(SQLExecDirect(Stmt, (SQLCHAR*)Create, SQL_NTS), SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLSetConnectAttr(Dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
             SQL_HANDLE_DBC, Dbc);
  ODBC_CHECK(SQLPrepare(Stmt, (SQLCHAR*)"INSERT INTO t VALUES (?, ?, ?, ?)", SQL_NTS),
             SQL_HANDLE_STMT, Stmt);
  return Stmt;
}

static void OdbcCommit(SQLHDBC Dbc, SQLHSTMT Stmt) {
  ODBC_CHECK(SQLEndTran(SQL_HANDLE_DBC, Dbc, SQL_COMMIT), SQL_HANDLE_DBC, Dbc);
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
}

/* One SQLPrepare, four bindings, SQLExecute per row, autocommit off, one SQLEndTran. */
static void OdbcInsertRows(SQLHDBC Dbc, long Rows, const char* Create) {
  SQLHSTMT Stmt = OdbcStatement(Dbc, Create);
  SQLBIGINT I = 0;
  double R = 0;
  char Text[cTextLength];
  unsigned char Blob[cBlobLength];
  SQLLEN TextLength = cTextLength, BlobLength = cBlobLength;
  ODBC_CHECK(
      SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &I, 0, NULL),
      SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(
      SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &R, 0, NULL),
      SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindParameter(Stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, cTextLength, 0,
                              Text, cTextLength, &TextLength),
             SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindParameter(Stmt, 4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, cBlobLength, 0,
                              Blob, cBlobLength, &BlobLength),
             SQL_HANDLE_STMT, Stmt);
  for (long Row = 0; Row < Rows; ++Row) {
    I = Row;
    R = (double)Row * 0.5;
    MakeText(Row, Text);
    MakeBlob(Row, Blob);
    ODBC_CHECK(SQLExecute(Stmt), SQL_HANDLE_STMT, Stmt);
  }
  OdbcCommit(Dbc, Stmt);
}

/* SQL_ATTR_PARAMSET_SIZE 1000, column-wise arrays. */
static void OdbcInsertArrays(SQLHDBC Dbc, long Rows, const char* Create) {
  SQLHSTMT Stmt = OdbcStatement(Dbc, Create);
  static SQLBIGINT I[cArraySize];
  static double R[cArraySize];
  static char Text[cArraySize][cTextLength];
  static unsigned char Blob[cArraySize][cBlobLength];
  static SQLLEN TextLength[cArraySize], BlobLength[cArraySize];
  SQLULEN Processed = 0;
  for (int K = 0; K < cArraySize; ++K) {
    TextLength[K] = cTextLength;
    BlobLength[K] = cBlobLength;
  }
  ODBC_CHECK(SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)cArraySize, 0),
             SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &Processed, 0), SQL_HANDLE_STMT,
             Stmt);
  ODBC_CHECK(
      SQLBindParameter(Stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, I, 0, NULL),
      SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(
      SQLBindParameter(Stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, R, 0, NULL),
      SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindParameter(Stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, cTextLength, 0,
                              Text, cTextLength, TextLength),
             SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindParameter(Stmt, 4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, cBlobLength, 0,
                              Blob, cBlobLength, BlobLength),
             SQL_HANDLE_STMT, Stmt);
  for (long Row = 0; Row < Rows; Row += cArraySize) {
    long Count = Rows - Row < cArraySize ? Rows - Row : cArraySize;
    for (long K = 0; K < Count; ++K) {
      I[K] = Row + K;
      R[K] = (double)(Row + K) * 0.5;
      MakeText(Row + K, Text[K]);
      MakeBlob(Row + K, Blob[K]);
    }
    if (Count < cArraySize)
      ODBC_CHECK(SQLSetStmtAttr(Stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)Count, 0),
                 SQL_HANDLE_STMT, Stmt);
    ODBC_CHECK(SQLExecute(Stmt), SQL_HANDLE_STMT, Stmt);
    if ((long)Processed != Count) Fatal("parameter sets processed differ from the array size");
  }
  OdbcCommit(Dbc, Stmt);
}

/* ---- Catalog reads ----------------------------------------------------------------------- */

enum { cCatalogTables = 50, cCatalogRepeats = 100 };

/* A catalog case's sides take a tenth of a second, so each side is timed as the best of this
 * many runs of the same work, lest a scheduling hiccup decide the ratio. */
enum { cCatalogRuns = 5 };

/* Rows read by the last reading side, and the seconds of its set-up, which do not count. */
static long gRowsRead;
static double gUntimed;

/* 50 tables of 10 columns, filled in by main. */
static char gCatalogSchema[cCatalogTables * 200];

static void BuildCatalogSchema(void) {
  size_t At = 0;
  for (int T = 0; T < cCatalogTables; ++T)
    At += (size_t)snprintf(gCatalogSchema + At, sizeof gCatalogSchema - At,
                           "CREATE TABLE c%02d(k INTEGER PRIMARY KEY, a TEXT, b VARCHAR(20), "
                           "c REAL, d BLOB, e NUMERIC(10,2), f DATE, g TIMESTAMP, h INT, "
                           "i TEXT DEFAULT 'x');",
                           T);
}

/* The same answer from the engine: every column of every table, each value read. */
static void RawColumns(sqlite3* Db, long Rows) {
  (void)Rows;
  gRowsRead = 0;
  for (int Repeat = 0; Repeat < cCatalogRepeats; ++Repeat) {
    sqlite3_stmt* Stmt = NULL;
    if (sqlite3_prepare_v2(Db,
                           "SELECT m.name, p.* FROM sqlite_schema AS m, pragma_table_info(m.name) "
                           "AS p WHERE m.type = 'table'",
                           -1, &Stmt, NULL) != SQLITE_OK)
      Fatal(sqlite3_errmsg(Db));
    while (sqlite3_step(Stmt) == SQLITE_ROW) {
      for (int C = 0; C < sqlite3_column_count(Stmt); ++C) sqlite3_column_text(Stmt, C);
      ++gRowsRead;
    }
    sqlite3_finalize(Stmt);
  }
}

/* SQLColumns(NULL, NULL, "%", "%") with its 18 columns bound, fetched to the end. */
static void OdbcColumns(SQLHDBC Dbc, long Rows, const char* Create) {
  SQLHSTMT Stmt = SQL_NULL_HSTMT;
  static char Values[18][256];
  static SQLLEN Lengths[18];
  (void)Rows;
  const double Start = Now();
  ODBC_CHECK(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_HANDLE_DBC, Dbc);
  ODBC_CHECK(SQLExecDirect(Stmt, (SQLCHAR*)Create, SQL_NTS), SQL_HANDLE_STMT, Stmt);
  gUntimed = Now() - Start;
  gRowsRead = 0;
  for (int Repeat = 0; Repeat < cCatalogRepeats; ++Repeat) {
    ODBC_CHECK(SQLColumns(Stmt, NULL, 0, NULL, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"%", SQL_NTS),
               SQL_HANDLE_STMT, Stmt);
    for (SQLUSMALLINT C = 0; C < 18; ++C)
      ODBC_CHECK(SQLBindCol(Stmt, C + 1, SQL_C_CHAR, Values[C], sizeof Values[C], &Lengths[C]),
                 SQL_HANDLE_STMT, Stmt);
    SQLRETURN Rc;
    while (SQL_SUCCEEDED(Rc = SQLFetch(Stmt))) ++gRowsRead;
    if (Rc != SQL_NO_DATA) OdbcFail(SQL_HANDLE_STMT, Stmt, "SQLFetch");
    SQLFreeStmt(Stmt, SQL_CLOSE);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
}

static SQLHSTMT OdbcSelect(SQLHDBC Dbc, SQLULEN ArraySize) {
  SQLHSTMT Stmt = SQL_NULL_HSTMT;
  memset(&gRead, 0, sizeof gRead);
  ODBC_CHECK(SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt), SQL_HANDLE_DBC, Dbc);
  if (ArraySize > 1)
    ODBC_CHECK(SQLSetStmtAttr(Stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)ArraySize, 0),
               SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLExecDirect(Stmt, (SQLCHAR*)"SELECT i, r, s, b FROM t", SQL_NTS), SQL_HANDLE_STMT,
             Stmt);
  return Stmt;
}

/* Four SQLBindCol, then SQLFetch per row. */
static void OdbcFetchBound(SQLHDBC Dbc, long Rows, const char* Create) {
  SQLHSTMT Stmt = OdbcSelect(Dbc, 1);
  SQLINTEGER I = 0;
  double R = 0;
  char Text[cTextLength + 1];
  unsigned char Blob[cBlobLength];
  SQLLEN IInd = 0, RInd = 0, TextLength = 0, BlobLength = 0;
  SQLRETURN Rc;
  (void)Rows;
  (void)Create;
  ODBC_CHECK(SQLBindCol(Stmt, 1, SQL_C_SLONG, &I, 0, &IInd), SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindCol(Stmt, 2, SQL_C_DOUBLE, &R, 0, &RInd), SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindCol(Stmt, 3, SQL_C_CHAR, Text, sizeof Text, &TextLength), SQL_HANDLE_STMT,
             Stmt);
  ODBC_CHECK(SQLBindCol(Stmt, 4, SQL_C_BINARY, Blob, sizeof Blob, &BlobLength), SQL_HANDLE_STMT,
             Stmt);
  while ((Rc = SQLFetch(Stmt)) != SQL_NO_DATA) {
    if (!SQL_SUCCEEDED(Rc)) OdbcFail(SQL_HANDLE_STMT, Stmt, "SQLFetch");
    AddRow(&gRead, I, R, Text, (long)TextLength, Blob, (long)BlobLength);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
}

/* SQL_ATTR_ROW_ARRAY_SIZE 1000, column-wise arrays. */
static void OdbcFetchArrays(SQLHDBC Dbc, long Rows, const char* Create) {
  SQLHSTMT Stmt = OdbcSelect(Dbc, cArraySize);
  static SQLINTEGER I[cArraySize];
  static double R[cArraySize];
  static char Text[cArraySize][cTextLength + 1];
  static unsigned char Blob[cArraySize][cBlobLength];
  static SQLLEN IInd[cArraySize], RInd[cArraySize], TextLength[cArraySize], BlobLength[cArraySize];
  SQLULEN Fetched = 0;
  SQLRETURN Rc;
  (void)Rows;
  (void)Create;
  ODBC_CHECK(SQLSetStmtAttr(Stmt, SQL_ATTR_ROWS_FETCHED_PTR, &Fetched, 0), SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindCol(Stmt, 1, SQL_C_SLONG, I, 0, IInd), SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindCol(Stmt, 2, SQL_C_DOUBLE, R, 0, RInd), SQL_HANDLE_STMT, Stmt);
  ODBC_CHECK(SQLBindCol(Stmt, 3, SQL_C_CHAR, Text, cTextLength + 1, TextLength), SQL_HANDLE_STMT,
             Stmt);
  ODBC_CHECK(SQLBindCol(Stmt, 4, SQL_C_BINARY, Blob, cBlobLength, BlobLength), SQL_HANDLE_STMT,
             Stmt);
  while ((Rc = SQLFetch(Stmt)) != SQL_NO_DATA) {
    if (!SQL_SUCCEEDED(Rc)) OdbcFail(SQL_HANDLE_STMT, Stmt, "SQLFetch");
    for (SQLULEN K = 0; K < Fetched; ++K)
      AddRow(&gRead, I[K], R[K], Text[K], (long)TextLength[K], Blob[K], (long)BlobLength[K]);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
}

/* SQLFetch, then four SQLGetData per row. */
static void OdbcFetchGetData(SQLHDBC Dbc, long Rows, const char* Create) {
  SQLHSTMT Stmt = OdbcSelect(Dbc, 1);
  SQLINTEGER I = 0;
  double R = 0;
  char Text[cTextLength + 1];
  unsigned char Blob[cBlobLength];
  SQLLEN Ind = 0, TextLength = 0, BlobLength = 0;
  SQLRETURN Rc;
  (void)Rows;
  (void)Create;
  while ((Rc = SQLFetch(Stmt)) != SQL_NO_DATA) {
    if (!SQL_SUCCEEDED(Rc)) OdbcFail(SQL_HANDLE_STMT, Stmt, "SQLFetch");
    ODBC_CHECK(SQLGetData(Stmt, 1, SQL_C_SLONG, &I, 0, &Ind), SQL_HANDLE_STMT, Stmt);
    ODBC_CHECK(SQLGetData(Stmt, 2, SQL_C_DOUBLE, &R, 0, &Ind), SQL_HANDLE_STMT, Stmt);
    ODBC_CHECK(SQLGetData(Stmt, 3, SQL_C_CHAR, Text, sizeof Text, &TextLength), SQL_HANDLE_STMT,
               Stmt);
    ODBC_CHECK(SQLGetData(Stmt, 4, SQL_C_BINARY, Blob, sizeof Blob, &BlobLength), SQL_HANDLE_STMT,
               Stmt);
    AddRow(&gRead, I, R, Text, (long)TextLength, Blob, (long)BlobLength);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, Stmt);
}

/* ---- The cases --------------------------------------------------------------------------- */

/* What a case does: the sides compare written rows, read rows or catalog row counts. */
enum { cWrites, cReadsRows, cReadsCatalog };

typedef struct {
  const char* Name;
  const char* Create;                  /* the table a side starts with */
  void (*Raw)(sqlite3* Db, long Rows); /* the raw side on an open database */
  void (*Odbc)(SQLHDBC Dbc, long Rows, const char* Create);
  double Target; /* this driver's ratio to raw to stay within */
  int Reads;     /* cWrites, cReadsRows (the rows the raw side inserted first) or cReadsCatalog */
} TBenchCase;

#define INSERT_TABLE "CREATE TABLE t (i INTEGER, r REAL, s VARCHAR(20), b BLOB)"

static const TBenchCase cCases[] = {
    {"prepared single-row insert", INSERT_TABLE, RawInsertRows, OdbcInsertRows, 1.3, cWrites},
    {"parameter-array insert", INSERT_TABLE, RawInsertRows, OdbcInsertArrays, 1.2, cWrites},
    {"bound single-row fetch", INSERT_TABLE, RawReadRows, OdbcFetchBound, 1.3, cReadsRows},
    {"row-array fetch", INSERT_TABLE, RawReadRows, OdbcFetchArrays, 1.15, cReadsRows},
    {"SQLGetData fetch", INSERT_TABLE, RawReadRows, OdbcFetchGetData, 1.8, cReadsRows},
    /* The raw side's tables are made when its database opens, the ODBC sides' before timing. */
    {"SQLColumns 50 tables x100", gCatalogSchema, RawColumns, OdbcColumns, 2.0, cReadsCatalog},
};

/* ---- Driver manager set-up --------------------------------------------------------------- */

static char gDir[256];

/* A private odbcinst.ini naming both drivers, as the driver manager's only configuration. */
static void WriteDriverManagerIni(void) {
  char Path[300];
  /* In memory where there is room, so that the write-back of one side's file does not slow
   * the next side down. */
  const char* Base = getenv("TVX_BENCH_DIR");
  if (!Base) Base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  snprintf(gDir, sizeof gDir, "%s/tvx-odbcbench-%ld", Base, (long)getpid());
  mkdir(gDir, 0700);
  snprintf(Path, sizeof Path, "%s/odbcinst.ini", gDir);
  FILE* F = fopen(Path, "w");
  if (!F) Fatal("cannot write odbcinst.ini");
  fprintf(F, "[Torvex SQLite]\nDriver=%s\nThreading=0\n\n[SQLite3 Peer]\nDriver=%s\nThreading=0\n",
          TVX_DRIVER_LIBRARY, cPeerLibrary);
  fclose(F);
  snprintf(Path, sizeof Path, "%s/odbc.ini", gDir);
  F = fopen(Path, "w");
  if (F) fclose(F);
  setenv("ODBCSYSINI", gDir, 1);
  setenv("ODBCINI", Path, 1);
}

/* Seconds of Case on one ODBC side, or -1 when the side is not there. */
static double RunOdbcSide(const TBenchCase* Case, const char* Driver, const char* Extra,
                          const char* Path, long Rows) {
  SQLHENV Env = SQL_NULL_HENV;
  SQLHDBC Dbc = SQL_NULL_HDBC;
  char Connect[600];
  double Start, Seconds;
  if (Case->Reads != cReadsRows) unlink(Path);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
  SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
  snprintf(Connect, sizeof Connect, "DRIVER={%s};Database=%s;%s", Driver, Path, Extra);
  if (!SQL_SUCCEEDED(SQLDriverConnect(Dbc, NULL, (SQLCHAR*)Connect, SQL_NTS, NULL, 0, NULL,
                                      SQL_DRIVER_NOPROMPT)))
    OdbcFail(SQL_HANDLE_DBC, Dbc, "SQLDriverConnect");
  gUntimed = 0;
  Start = Now();
  Case->Odbc(Dbc, Rows, Case->Create);
  Seconds = Now() - Start - gUntimed;
  SQLDisconnect(Dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, Env);
  return Seconds;
}

/* The rows written (an insert case) or read (a read case) are the raw side's. */
static int SameRows(const TBenchCase* Case, const char* Path, const TCheck* Raw, long RawRead) {
  TCheck Check;
  if (Case->Reads == cReadsCatalog) return gRowsRead == RawRead;
  if (Case->Reads == cReadsRows) return memcmp(&gRead, Raw, sizeof gRead) == 0;
  return ReadCheck(Path, &Check) && memcmp(&Check, Raw, sizeof Check) == 0;
}

/* Seconds of Case on the raw side, on a fresh database file; Raw and RawRead receive what it
 * wrote or read. */
static double RunRawSide(const TBenchCase* Case, const char* Path, long Rows, TCheck* Raw,
                         long* RawRead) {
  unlink(Path);
  sqlite3* Db = RawOpen(Path, Case->Create);
  if (Case->Reads == cReadsRows) RawInsertRows(Db, Rows);
  const double Start = Now();
  Case->Raw(Db, Rows);
  const double Seconds = Now() - Start;
  sqlite3_close(Db);
  *RawRead = gRowsRead;
  if (Case->Reads == cReadsCatalog) {
    if (*RawRead != (long)cCatalogTables * 10 * cCatalogRepeats) Fatal("the raw side read wrong");
    memset(Raw, 0, sizeof *Raw);
  } else {
    if (Case->Reads == cReadsRows)
      *Raw = gRead;
    else if (!ReadCheck(Path, Raw))
      Raw->Count = -1;
    if (Raw->Count != Rows) Fatal("the raw side wrote or read the wrong rows");
  }
  return Seconds;
}

/* Keeps the best of a side's runs. */
static void KeepBest(double* Best, int Run, double Seconds) {
  if (Run == 0 || Seconds < *Best) *Best = Seconds;
}

int main(int argc, char** argv) {
  long Rows = argc > 1 ? atol(argv[1]) : 1000000;
  const char* Only = argc > 2 ? argv[2] : NULL;
  int Failed = 0;
  char Path[300];
  if (Rows < 1) Fatal("rows must be positive");
  WriteDriverManagerIni();
  BuildCatalogSchema();
  snprintf(Path, sizeof Path, "%s/bench.db", gDir);
  const int HavePeer = access(cPeerLibrary, R_OK) == 0;
  printf("%ld rows; raw is the SQLite C API on the built-in engine %s\n", Rows,
         sqlite3_libversion());
  for (size_t C = 0; C < sizeof cCases / sizeof cCases[0]; ++C) {
    const TBenchCase* Case = &cCases[C];
    TCheck Raw;
    long RawRead = 0;
    if (Only && strcmp(Only, Case->Name) != 0) continue;
    /* The runs of the three sides take turns, so that a busy moment of the machine falls on
     * each side alike. */
    const int Runs = Case->Reads == cReadsCatalog ? cCatalogRuns : 1;
    double RawSeconds = 0, DriverSeconds = 0, PeerSeconds = 0;
    int DriverSame = 1, PeerSame = 1;
    for (int Run = 0; Run < Runs; ++Run) {
      KeepBest(&RawSeconds, Run, RunRawSide(Case, Path, Rows, &Raw, &RawRead));
      KeepBest(&DriverSeconds, Run, RunOdbcSide(Case, "Torvex SQLite", cDriverOptions, Path, Rows));
      DriverSame &= SameRows(Case, Path, &Raw, RawRead);
      if (HavePeer) {
        KeepBest(&PeerSeconds, Run, RunOdbcSide(Case, "SQLite3 Peer", "", Path, Rows));
        PeerSame &= SameRows(Case, Path, &Raw, RawRead);
      }
    }
    printf("%-28s raw     %8.3f s", Case->Name, RawSeconds);
    if (Runs > 1) printf("  (each side the best of %d runs)", Runs);
    printf("\n");
    printf("%-28s driver  %8.3f s  %5.2fx raw (target %.3gx)%s\n", Case->Name, DriverSeconds,
           DriverSeconds / RawSeconds, Case->Target, DriverSame ? "" : "  ROWS DIFFER");
    Failed |= !DriverSame;
    if (HavePeer) {
      printf("%-28s peer    %8.3f s  %5.2fx raw%s\n", Case->Name, PeerSeconds,
             PeerSeconds / RawSeconds, PeerSame ? "" : "  ROWS DIFFER");
      Failed |= !PeerSame;
    } else {
      printf("%-28s peer    not installed (%s)\n", Case->Name, cPeerLibrary);
    }
  }
  unlink(Path);
  snprintf(Path, sizeof Path, "%s/odbcinst.ini", gDir);
  unlink(Path);
  snprintf(Path, sizeof Path, "%s/odbc.ini", gDir);
  unlink(Path);
  rmdir(gDir);
  return Failed;
}
